// End to end: a task created from a content id alone (no size, no URL)
// learns its size, its gcid, its block hashes and a server URL from a fake
// resource hub (tests/fake_hub.py on 127.0.0.1), downloads from nginx on
// 127.0.0.1 and checks every block against the hub's hashes: a server that
// delivers a corrupted block fails the task and yields no finished file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/common/os_init.h"
#include "common/common/settings.h"
#include "common/interface/os_socket.h"
#include "download_engine/build/eg_interface.h"
#include "download_engine/data_manager/data_manager.h"
#include "download_engine/tests/test_fake_hub.h"
#include "test_support/test_nginx.h"

namespace hub_download_e2e_tests {

namespace {

using test_hub::FakeHub;
using test_hub::Facts;
using test_hub::field;
using test_hub::hex;

constexpr size_t kFileSize = 3 * 1024 * 1024 + 12345;
constexpr uint32_t kBlockSize = 256 * 1024;

const std::string &body()
{
    static const std::string b = test_hub::pattern(kFileSize);
    return b;
}

// The same content with one byte changed in block 5, away from the samples
// of the content id: only the block hash can tell.
std::string corrupted()
{
    std::string c = body();
    c[5 * kBlockSize + 100] ^= 0x5a;
    return c;
}

Facts facts_of(const std::string &data) { return test_hub::facts_of(data, kBlockSize); }

class HubDownloadE2eTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_nginx = new test_nginx::Server;
        g_nginx_ok = g_nginx->prepare("hub_e2e_nginx_");
        if (g_nginx_ok) {
            g_nginx->put("content.bin", body());
            g_nginx->put("corrupted.bin", corrupted());
            g_nginx_ok = g_nginx->start("");
        }
    }
    static void TearDownTestSuite()
    {
        g_nginx->stop();
        delete g_nginx;
        g_nginx = nullptr;
    }

    // Starts the fake hub with one resource-hub answer naming `server_path`
    // on nginx, points every index server of the engine at it and starts the
    // engine.
    void start(const std::string &server_path)
    {
        if (!g_nginx_ok)
            FAIL() << "nginx could not be started";
        facts_ = facts_of(body());
        const std::string answer = "{\"size\": " + std::to_string(kFileSize) + ", \"tcid\": \"" + hex(facts_.tcid) +
                                   "\", \"gcid\": \"" + hex(facts_.gcid) + "\", \"block_size\": " +
                                   std::to_string(kBlockSize) + ", \"level\": 3, \"hashes\": \"" +
                                   hex(facts_.hashes) + "\", \"suffix\": \"bin\", \"servers\": [{\"url\": \"" +
                                   g_nginx->url(server_path) + "\"}]}";
        // The peer hub and the tracker know no peers.
        const std::string script = "{\"shub\": [" + answer +
                                   "], \"phub\": [{\"result\": 1}], \"tracker\": [{\"result\": 1}], "
                                   "\"default\": {\"do\": \"silent\"}}";
        ASSERT_TRUE(hub_.start(script)) << hub_.why();

        char tmpl[] = "/tmp/hub_e2e_work_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::ofstream(dir_ + "/log.conf") << "logger.default.level=0\n";
        ASSERT_EQ(eg_os_init((dir_ + "/log.conf").c_str()), 0);
        mw_init_network(0, nullptr);
        mw_check_net_connection_result();
        // The store exists before the engine starts, so the resource queries
        // read these addresses.
        settings_initialize();
        for (const char *name :
             {"shub", "phub", "tracker", "cdn_manager", "lumo_cdn_manager", "lumo_p2s_cdn_manager"}) {
            settings_set_str_item(("res_query_setting." + std::string(name) + "_addr").c_str(), "127.0.0.1");
            settings_set_int_item(("res_query_setting." + std::string(name) + "_port").c_str(), hub_.port());
        }
        ASSERT_EQ(eg_init(nullptr), 0);
        engine_ = true;
    }

    void TearDown() override
    {
        if (engine_) {
            eg_uninit();
            settings_uninitialize();
            mw_uninit_network();
            eg_os_uninit();
        }
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }

    uint32_t create_and_start(const std::string &name)
    {
        uint32_t id = 0;
        EXPECT_EQ(eg_create_new_task_by_tcid(reinterpret_cast<const uint8_t *>(facts_.tcid.data()), 0, name.c_str(),
                                             static_cast<uint32_t>(name.size()), dir_.c_str(),
                                             static_cast<uint32_t>(dir_.size()), &id),
                  0);
        EXPECT_EQ(eg_start_task(id), 0);
        return id;
    }

    // Polls the task information until the task succeeded or failed, for at
    // most `limit` (a bound against hanging only).
    static EG_TASK_INFO wait_done(uint32_t id, std::chrono::seconds limit)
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

    std::string read_file(const std::string &name) const
    {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    static test_nginx::Server *g_nginx;
    static bool g_nginx_ok;
    FakeHub hub_;
    Facts facts_;
    std::string dir_;
    bool engine_ = false;
};

test_nginx::Server *HubDownloadE2eTest::g_nginx = nullptr;
bool HubDownloadE2eTest::g_nginx_ok = false;

TEST_F(HubDownloadE2eTest, ContentIdAloneDownloadsWhatTheHubDescribes)
{
    start("/content.bin");
    const uint32_t id = create_and_start("movie.bin");
    const EG_TASK_INFO info = wait_done(id, std::chrono::seconds(60));
    ASSERT_EQ(info.state, EG_TASK_STATE_SUCCESS)
        << "state " << info.state << " failure " << info.failure_code << " downloaded " << info.downloaded_size
        << " of " << info.file_size;
    EXPECT_EQ(info.file_size, kFileSize) << "the size came from the hub";
    EXPECT_EQ(info.progress, 100u);
    const std::string got = read_file("movie.bin");
    ASSERT_EQ(got.size(), kFileSize);
    EXPECT_TRUE(got == body()) << "content differs";
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/movie.bin.gd"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/movie.bin.gd.cfg"));

    // The hub was asked once, by content id, with the placeholder URL in
    // place of the gcid it did not know yet.
    std::vector<std::string> shub;
    for (const std::string &line : hub_.requests())
        if (field(line, "kind") == "shub")
            shub.push_back(line);
    ASSERT_EQ(shub.size(), 1u);
    EXPECT_EQ(field(shub[0], "flags"), "1");
    EXPECT_EQ(field(shub[0], "first"), "http://127.0.0.1");
    EXPECT_EQ(field(shub[0], "query_seq"), "1");
}

TEST_F(HubDownloadE2eTest, BlockThatDoesNotMatchTheHubsHashFailsTheTask)
{
    start("/corrupted.bin");
    const uint32_t id = create_and_start("bad.bin");
    const EG_TASK_INFO info = wait_done(id, std::chrono::seconds(60));
    // The block fails its check against the hub's hash, and the only server
    // has no better copy.
    EXPECT_EQ(info.state, EG_TASK_STATE_FAILED);
    EXPECT_EQ(info.failure_code, static_cast<uint32_t>(DM_STATUS_BLOCK_CANNOT_CORRECT));
    EXPECT_EQ(info.file_size, kFileSize) << "the size came from the hub";
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/bad.bin")) << "no finished file with a corrupted block";
}

}  // namespace

}  // namespace hub_download_e2e_tests
