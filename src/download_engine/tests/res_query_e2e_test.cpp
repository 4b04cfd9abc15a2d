// End to end: the real engine asks a fake resource hub (tests/fake_hub.py on
// 127.0.0.1) about a task's URL; the hub answers with the file's content ids,
// block hashes and a second server URL, and the file comes down from nginx
// through the origin and the server the hub named, byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "common/common/cid.h"
#include "common/common/os_init.h"
#include "common/common/settings.h"
#include "common/interface/os_socket.h"
#include "download_engine/build/eg_interface.h"
#include "download_engine/data_manager/file_info.h"
#include "download_engine/reporter/reporter.h"
#include "download_engine/tests/test_fake_hub.h"
#include "test_support/test_nginx.h"

namespace res_query_e2e_tests {

namespace {

using test_hub::FakeHub;
using test_hub::hex;
using test_hub::pattern;

std::string make_temp_dir(const char *prefix)
{
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    return mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Above 10 MiB: a task leaves origin-only mode once the hub confirms the size.
constexpr size_t kFileSize = 11 * 1024 * 1024 + 4321;

TEST(ResQueryE2eTest, HubServersDownloadFromNginx)
{
    const std::string body = pattern(kFileSize);
    test_nginx::Server nginx;
    ASSERT_TRUE(nginx.prepare("hub_e2e_nginx_"));
    nginx.put("data.bin", body);
    nginx.put("mirror/data.bin", body);
    const std::string work = make_temp_dir("hub_e2e_work_");
    ASSERT_FALSE(work.empty());
    std::filesystem::permissions(work, std::filesystem::perms::all);
    // The origin is slow; the server the hub names is not, and its requests
    // are logged.
    ASSERT_TRUE(nginx.start(" location /data.bin { limit_rate 200k; }\n location /mirror/ { access_log " + work +
                                "/mirror.log; }\n",
                            {"127.0.0.1", "127.0.0.2"}));
    if (!test_nginx::can_connect(nginx.port(), INADDR_LOOPBACK + 1))
        GTEST_SKIP() << "127.0.0.2 is not reachable";

    // The content ids of the file as the hub would know them.
    const uint32_t block_size = compute_block_size(kFileSize);
    const test_hub::Facts facts = test_hub::facts_of(body, block_size);
    uint8_t tcid[CID_SIZE];
    ASSERT_EQ(mw_calc_file_cid((nginx.www() + "/data.bin").c_str(), tcid), 0);
    ASSERT_EQ(std::string(reinterpret_cast<const char *>(tcid), CID_SIZE), facts.tcid);

    const std::string mirror = nginx.url("/mirror/data.bin");
    FakeHub hub;
    ASSERT_TRUE(hub.start(R"({"shub":[{"do":"answer","size":)" + std::to_string(kFileSize) + R"(,"tcid":")" +
                          hex(facts.tcid) + R"(","gcid":")" + hex(facts.gcid) + R"(","block_size":)" +
                          std::to_string(block_size) + R"(,"level":1,"hashes":")" + hex(facts.hashes) +
                          R"(","servers":[{"url":")" + mirror + R"("}]}],"default":{"do":"silent"}})"))
        << hub.why();

    std::ofstream(work + "/log.conf") << "logger.default.level=0\n";
    ASSERT_EQ(eg_os_init((work + "/log.conf").c_str()), 0);
    mw_init_network(0, nullptr);
    mw_check_net_connection_result();
    settings_initialize();
    for (const char *name : {"shub", "phub", "tracker", "cdn_manager", "lumo_cdn_manager", "lumo_p2s_cdn_manager"}) {
        settings_set_str_item(("res_query_setting." + std::string(name) + "_addr").c_str(), "127.0.0.1");
        settings_set_int_item(("res_query_setting." + std::string(name) + "_port").c_str(), hub.port());
    }
    // The statistics report goes to a loopback port nobody serves.
    settings_set_str_item(REPORTER_KEY_REPORT_HOST, "127.0.0.1");
    settings_set_int_item(REPORTER_KEY_REPORT_PORT, test_nginx::free_port());
    ASSERT_EQ(eg_init(nullptr), 0);

    // 127.0.0.2 is outside the local network: the task asks the hub.
    const std::string url = nginx.url("/data.bin", "127.0.0.2");
    const std::string dir = work + "/out";
    std::filesystem::create_directories(dir);
    uint32_t id = 0;
    ASSERT_EQ(eg_create_new_task_by_url(url.c_str(), static_cast<uint32_t>(url.size()), nullptr, 0, nullptr, 0,
                                        dir.c_str(), static_cast<uint32_t>(dir.size()), "data.bin", 8, &id),
              0);
    ASSERT_EQ(eg_start_task(id), 0);
    EG_TASK_INFO info{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        if (eg_get_task_info(id, &info) == 0 &&
            (info.state == EG_TASK_STATE_SUCCESS || info.state == EG_TASK_STATE_FAILED))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    eg_uninit();
    settings_uninitialize();
    mw_uninit_network();
    eg_os_uninit();
    hub.stop();

    EXPECT_EQ(info.state, EG_TASK_STATE_SUCCESS) << "failure " << info.failure_code << " downloaded "
                                                 << info.downloaded_size;
    EXPECT_TRUE(read_file(dir + "/data.bin") == body) << "content differs";
    std::string hub_log;
    for (const std::string &line : hub.requests())
        hub_log += line + "\n";
    EXPECT_NE(hub_log.find("\"first\": \"" + url + "\""), std::string::npos) << hub_log.substr(0, 300);
    EXPECT_NE(read_file(work + "/mirror.log").find("GET /mirror/data.bin"), std::string::npos);
    nginx.stop();
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
}

}  // namespace

}  // namespace res_query_e2e_tests
