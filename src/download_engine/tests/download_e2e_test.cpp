// End to end: the real engine (eg_init, a task by URL, start, task
// information) downloads a file of a few MB from nginx on 127.0.0.1 and the
// finished file is compared byte for byte; a URL that answers 404 yields no
// file.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/common/os_init.h"
#include "common/common/settings.h"
#include "common/interface/os_socket.h"
#include "download_engine/build/eg_interface.h"
#include "common/asyn_frame/dns_reactor.h"
#include "common/asyn_frame/msg.h"
#include "download_engine/p2p_transfer_layer/ptl_interface.h"
#include "download_engine/socket_proxy/socket_proxy.h"
#include "test_support/test_nginx.h"

namespace download_e2e_tests {

namespace {

// A deterministic pattern that does not repeat on any power-of-two block, so
// a block written at the wrong offset shows.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 0x12345678u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

std::string make_temp_dir(const char *prefix)
{
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    return mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
}

// Large enough that a pipe runs through many receive buffers and several
// writes of the data receiver; the odd tail ends in a partial unit.
constexpr size_t kBigSize = 12 * 1024 * 1024 + 777;
const std::string &big_body()
{
    static const std::string b = pattern(kBigSize);
    return b;
}

// Smaller than one data unit: the whole file is the origin's first block.
constexpr size_t kSmallSize = 5000;

class Nginx : public test_nginx::Server {
public:
    bool start(const std::string &body)
    {
        if (!prepare("e2e_nginx_"))
            return false;
        put("data.bin", body);
        put("small.bin", body.substr(0, kSmallSize));
        put("units.bin", big_body());
        return Server::start("", {"127.0.0.1", "127.0.0.2"});
    }
    // The second loopback address, which the engine does not count as the
    // local network.
    bool serves_second_loopback() const { return test_nginx::can_connect(port(), INADDR_LOOPBACK + 1); }
};

constexpr size_t kFileSize = 3 * 1024 * 1024 + 12345;
const std::string &body()
{
    static const std::string b = pattern(kFileSize);
    return b;
}

Nginx *g_nginx = nullptr;
bool g_nginx_ok = false;

class DownloadE2eTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_nginx = new Nginx;
        g_nginx_ok = g_nginx->start(body());
    }
    static void TearDownTestSuite()
    {
        g_nginx->stop();
        delete g_nginx;
        g_nginx = nullptr;
    }

    void SetUp() override
    {
        if (!g_nginx_ok)
            FAIL() << "nginx could not be started";
        dir_ = make_temp_dir("e2e_work_");
        ASSERT_FALSE(dir_.empty());
        std::ofstream(dir_ + "/log.conf") << "logger.default.level=0\n";
        ASSERT_EQ(eg_os_init((dir_ + "/log.conf").c_str()), 0);
        mw_init_network(0, nullptr);
        mw_check_net_connection_result();
        // Index servers on a loopback port nobody serves, asked once: a task
        // outside the local network gets its hub failure at once and never
        // looks up the service's host names.
        settings_initialize();
        for (const char *name :
             {"shub", "phub", "tracker", "cdn_manager", "lumo_cdn_manager", "lumo_p2s_cdn_manager"}) {
            settings_set_str_item(("res_query_setting." + std::string(name) + "_addr").c_str(), "127.0.0.1");
            settings_set_int_item(("res_query_setting." + std::string(name) + "_port").c_str(),
                                  test_nginx::free_port());
        }
        settings_set_int_item("res_query_setting.cmd_retry_times", 0);
        configure();
        ASSERT_EQ(eg_init(nullptr), 0);
    }

    void TearDown() override
    {
        if (dir_.empty())
            return;
        eg_uninit();
        settings_uninitialize();
        mw_uninit_network();
        eg_os_uninit();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Settings of a derived suite, stored before the engine starts.
    virtual void configure() {}

    uint32_t create_and_start(const std::string &url, const std::string &name)
    {
        uint32_t id = 0;
        EXPECT_EQ(eg_create_new_task_by_url(url.c_str(), static_cast<uint32_t>(url.size()), nullptr, 0, nullptr, 0,
                                            dir_.c_str(), static_cast<uint32_t>(dir_.size()), name.c_str(),
                                            static_cast<uint32_t>(name.size()), &id),
                  0);
        EXPECT_NE(id, 0u);
        EXPECT_EQ(eg_start_task(id), 0);
        return id;
    }

    // Polls the task information until the task succeeded or failed, for at
    // most `limit`.
    EG_TASK_INFO wait_done(uint32_t id, std::chrono::seconds limit)
    {
        EG_TASK_INFO info{};
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (eg_get_task_info(id, &info) == 0 &&
                (info.state == EG_TASK_STATE_SUCCESS || info.state == EG_TASK_STATE_FAILED))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return info;
    }

    std::string dir_;
};

// A file of a few MB and one smaller than a data unit (whose size the data
// manager takes only once it knows no resource hub will answer).
TEST_F(DownloadE2eTest, DownloadsFileByteForByte)
{
    struct Case {
        const char *name;
        size_t size;
    };
    for (const Case &c : {Case{"data.bin", kFileSize}, Case{"small.bin", kSmallSize}}) {
        SCOPED_TRACE(c.name);
        const uint32_t id = create_and_start(g_nginx->url(std::string("/") + c.name), c.name);
        const EG_TASK_INFO info = wait_done(id, std::chrono::seconds(60));
        ASSERT_EQ(info.state, EG_TASK_STATE_SUCCESS)
            << "state " << info.state << " failure " << info.failure_code << " downloaded " << info.downloaded_size
            << " of " << info.file_size;
        EXPECT_EQ(info.file_size, c.size);
        EXPECT_EQ(info.progress, 100u);

        std::ifstream in(dir_ + "/" + c.name, std::ios::binary);
        ASSERT_TRUE(in.good());
        const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(got.size(), c.size);
        EXPECT_TRUE(got == body().substr(0, c.size)) << "content differs";
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + c.name + ".gd"));
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + c.name + ".gd.cfg"));
    }
}

// An address outside the local network (127.0.0.2 counts as such) makes the
// task one that queries for more resources; when no index server answers it
// still downloads from its origin, a file smaller than one data unit
// included.
TEST_F(DownloadE2eTest, TaskOutsideLocalNetworkDownloadsFromOrigin)
{
    if (!g_nginx->serves_second_loopback())
        GTEST_SKIP() << "127.0.0.2 is not reachable";
    struct Case {
        const char *path;
        size_t size;
    };
    for (const Case &c : {Case{"/data.bin", kFileSize}, Case{"/small.bin", kSmallSize}}) {
        SCOPED_TRACE(c.path);
        const std::string name = std::string("host") + (c.path + 1);
        const uint32_t id = create_and_start(g_nginx->url(c.path, "127.0.0.2"), name);
        const EG_TASK_INFO info = wait_done(id, std::chrono::seconds(60));
        ASSERT_EQ(info.state, EG_TASK_STATE_SUCCESS)
            << "state " << info.state << " failure " << info.failure_code << " downloaded " << info.downloaded_size
            << " pipes " << info.server_pipe_num << " connecting " << info.connecting_server_pipe_num;
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(got == body().substr(0, c.size)) << "content differs, size " << got.size();
    }
}

// A 404 never becomes the file: no data is counted and no final or work
// file with the error page appears. The task itself stays running (its
// origin resource is retried and then discarded); the engine fails a task on
// the local network with the origin's error code only after 299 idle seconds
// of the wall clock, which is too long to wait for here.
TEST_F(DownloadE2eTest, MissingFileDownloadsNothing)
{
    const uint32_t id = create_and_start(g_nginx->url("/missing.bin"), "missing.bin");
    const EG_TASK_INFO info = wait_done(id, std::chrono::seconds(2));
    EXPECT_NE(info.state, EG_TASK_STATE_SUCCESS);
    if (info.state == EG_TASK_STATE_FAILED) {
        EXPECT_NE(info.failure_code, 0u);
    }
    EXPECT_EQ(info.downloaded_size, 0u);
    EXPECT_EQ(info.file_size, 0u);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing.bin"));
}

// The HTTP pipe may receive several data units per receive
// ("http_data_pipe.receive_ranges_number"). Each value must bring the whole
// file down unchanged, also when its download range is longer than the
// pool's largest data buffer ("data_buffer.max_block", 5 units by default).
struct ReceiveUnits {
    int receive_units;
    int max_block;  // 0: the default
};

class ReceiveUnitsE2eTest : public DownloadE2eTest, public ::testing::WithParamInterface<ReceiveUnits> {
protected:
    void configure() override
    {
        settings_set_int_item("http_data_pipe.receive_ranges_number", GetParam().receive_units);
        if (GetParam().max_block != 0)
            settings_set_int_item("data_buffer.max_block", GetParam().max_block);
    }
};

TEST_P(ReceiveUnitsE2eTest, DownloadsByteForByte)
{
    const std::string name = "units.bin";
    const uint32_t id = create_and_start(g_nginx->url("/" + name), name);
    // Only tells a stalled download from a finished one.
    const EG_TASK_INFO info = wait_done(id, std::chrono::seconds(120));
    ASSERT_EQ(info.state, EG_TASK_STATE_SUCCESS)
        << "state " << info.state << " failure " << info.failure_code << " downloaded " << info.downloaded_size
        << " of " << info.file_size;
    EXPECT_EQ(info.file_size, kBigSize);
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(got.size(), kBigSize);
    EXPECT_TRUE(got == big_body()) << "content differs";
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + name + ".gd"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + name + ".gd.cfg"));
}

INSTANTIATE_TEST_SUITE_P(Units, ReceiveUnitsE2eTest,
                         ::testing::Values(ReceiveUnits{1, 0}, ReceiveUnits{2, 0}, ReceiveUnits{8, 0},
                                           ReceiveUnits{32, 0}, ReceiveUnits{32, 32}));

// An engine with no index, statistics or net server configured (their host
// settings empty) and peer downloading off: a task by host name outside the
// local network downloads from its origin, and the only name ever looked up
// is the origin's host; the peer listener and UDP socket take only loopback
// traffic.
std::mutex g_looked_up_lock;
std::vector<std::string> g_looked_up;

int32_t recording_resolver(const char *host, uint32_t *addresses, uint32_t capacity, uint32_t *count)
{
    {
        std::lock_guard guard(g_looked_up_lock);
        g_looked_up.emplace_back(host);
    }
    *count = 0;
    if (std::string(host) != "files.test" || capacity == 0)
        return MW_ERR_DNS_FAILED;
    addresses[0] = htonl(INADDR_LOOPBACK + 1);
    *count = 1;
    return 0;
}

// Whether /proc/net/<table> lists a socket bound to 127.0.0.1 on port and
// none on another address with that port.
bool bound_to_loopback_only(const char *table, uint16_t port)
{
    std::ifstream in(std::string("/proc/net/") + table);
    std::string line;
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    bool loopback = false;
    bool other = false;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos || line.size() < colon + 16)
            continue;
        const std::string local = line.substr(colon + 2, 13);  // address:port
        if (local.substr(8) != wanted)
            continue;
        (local.substr(0, 8) == "0100007F" ? loopback : other) = true;
    }
    return loopback && !other;
}

class NoServersE2eTest : public DownloadE2eTest {
protected:
    void configure() override
    {
        for (const SOCKET_PROXY_SERVER_HOST &server : SOCKET_PROXY_SERVER_HOSTS)
            settings_set_str_item(server.key, "");
        settings_set_bool_item("connect_manager.enable_peer_download", 0);
        {
            std::lock_guard guard(g_looked_up_lock);
            g_looked_up.clear();
        }
        set_dns_resolver(recording_resolver);
    }
    void TearDown() override
    {
        DownloadE2eTest::TearDown();
        set_dns_resolver(nullptr);
    }
};

TEST_F(NoServersE2eTest, AsksNoServerAndTakesPeerTrafficOnlyFromLoopback)
{
    if (!g_nginx->serves_second_loopback())
        GTEST_SKIP() << "127.0.0.2 is not reachable here";
    const uint32_t id = create_and_start(g_nginx->url("/data.bin", "files.test"), "data.bin");
    const EG_TASK_INFO info = wait_done(id, std::chrono::seconds(60));
    ASSERT_EQ(info.state, EG_TASK_STATE_SUCCESS) << "failure " << info.failure_code;
    {
        std::lock_guard guard(g_looked_up_lock);
        EXPECT_EQ(g_looked_up, std::vector<std::string>{"files.test"});
    }
    EXPECT_TRUE(bound_to_loopback_only("tcp", ptl_get_local_tcp_port()));
    EXPECT_TRUE(bound_to_loopback_only("udp", ptl_get_local_udp_port()));
}

}  // namespace

}  // namespace download_e2e_tests
