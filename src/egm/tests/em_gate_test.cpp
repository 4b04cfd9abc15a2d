// The egm_ interface's gate as one table: (operation, arguments, state) ->
// result, before egm_init, once initialised, and under a critical error
// (where operations that check their arguments first still answer 1624).
// Also the start and stop rules and the identity operations.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "common/interface/device_info.h"
#include "download_engine/build/eg_interface.h"
#include "egm/tests/egm_test_support.h"

namespace {

using egm_test::TaskManagerTest;
using egm_test::TempDir;

enum State { BEFORE_INIT, INITIALISED, CRITICAL };
// No row expects 77777 in the other two states, so an answer of 77777 shows that the gate passed
// on the code given to em_set_critical_error.
constexpr int32_t CRIT = 77777;  // the critical error the table sets

// A callback that does nothing, so that the requests built in rows() have one and are refused for
// the field their row is about.
int32_t http_cb(t_egm_http_call_back *) { return 0; }
void ignore_network_count(int32_t, int32_t, uint32_t) {}
void task_cb(uint32_t, t_egm_task_info *) {}
void member_cb(int32_t, int32_t) {}

// One operation with its arguments bound in. The same call is run once in each state, so it must
// be repeatable: it may not use up its arguments or depend on running a single time. The name is
// used only in the failure message.
struct Row {
    const char *name;
    std::function<int32_t()> call;
    int32_t before;       // before egm_init
    int32_t initialised;  // after egm_init
    int32_t critical;     // under the critical error CRIT
};

// The arguments and result places live at namespace scope because the lambdas of the table use
// them long after rows() has returned. Several rows share g_id and g_buffer as output, so no row
// may rely on what another left there.
t_egm_task_info g_info;
t_egm_running_status g_status;
uint32_t g_id;
uint64_t g_u64a, g_u64b;
t_egm_create_vod_task g_vod{};
t_egm_http_get g_get_bad{};  // URL of 8 characters
t_egm_http_get_file g_file_bad{};
// The callback stays null from the value-initialisation, and that is what the http_post row tests.
t_egm_http_post g_post_bad{};
t_enb_screenshot_req g_shot_bad{};
// The create_node row passes this buffer with a name length of 512, far more than its 64 bytes. It
// counts on the length being refused before the text is read.
char g_buffer[64];
tagEGM_MEMBER_INFO g_member;
t_egm_nimbo_task_info g_nimbo;

// Fills the shared requests and returns the table. The rows are run from top to bottom, and their
// order matters: the get_network_status row expects 1 only because the create_vod_task row above
// it has run.
std::vector<Row> rows()
{
    g_get_bad.url = "http://x";
    g_get_bad.url_len = 8;
    g_get_bad.callback = http_cb;
    g_file_bad.url = "http://127.0.0.1:1/f";
    // 20 is the true length of the address (7 for the scheme, 11 for host and port, 2 for the
    // path), so the row tests the missing folder and not a wrong URL length.
    g_file_bad.url_len = 20;
    g_file_bad.folder_len = 0;  // missing folder
    g_file_bad.file_name_len = 1;
    g_file_bad.callback = http_cb;
    g_post_bad.url = "http://127.0.0.1:1/f";
    g_post_bad.url_len = 20;  // no callback
    // One gcid is announced while the array pointer is still null, so the count and the pointer
    // contradict each other.
    g_shot_bad.gcid_count = 1;  // no gcid array
    g_vod.pure_vod = 1;
    const auto bad = [](int32_t code) { return code; };
    (void)bad;
    // The row that uses this text captures it by value, because the function object outlives this
    // local. A capture by reference would dangle once rows() returns.
    const std::string url1024(1024, 'u');
    // The three numbers of a row are the answers before egm_init, initialised, and under the
    // critical error. For set_max_tasks 17 they are -1, 1624 and CRIT: the critical error hides
    // the bad argument. For create_task null the last one is 1624, because there the argument is
    // looked at first. Before egm_init even a bad argument answers -1. When an operation's checks
    // change order, the third column is the one to look at.
    return {
        // Operations whose argument check comes after the critical error.
        {"set_max_tasks 17", [] { return egm_set_max_tasks(17); }, -1, 1624, CRIT},
        {"set_max_tasks 16", [] { return egm_set_max_tasks(16); }, -1, 0, CRIT},
        {"set_max_tasks 0", [] { return egm_set_max_tasks(0); }, -1, 1624, CRIT},
        {"set_max_task_connection 2001", [] { return egm_set_max_task_connection(2001); }, -1, 1624, CRIT},
        {"set_max_task_connection 2000", [] { return egm_set_max_task_connection(2000); }, -1, 0, CRIT},
        {"set_download_limit_speed 0", [] { return egm_set_download_limit_speed(0); }, -1, 1624, CRIT},
        {"set_download_limit_speed 100", [] { return egm_set_download_limit_speed(100); }, -1, 0, CRIT},
        {"set_ui_version empty", [] { return egm_set_ui_version("", 3, 0); }, -1, 1624, CRIT},
        {"set_network_cnt_notify_callback null", [] { return egm_set_network_cnt_notify_callback(nullptr); }, -1,
         1624, CRIT},
        {"set_network_cnt_notify_callback", [] { return egm_set_network_cnt_notify_callback(ignore_network_count); }, -1, 0,
         CRIT},
        {"set_task_state_changed_callback", [] { return egm_set_task_state_changed_callback(task_cb); }, -1, 0,
         CRIT},
        {"set_default_encoding_mode", [] { return egm_set_default_encoding_mode(2); }, -1, 0, CRIT},
        {"http_report_by_url short", [] { return egm_http_report_by_url("http://a/b", 10); }, -1, 1624, CRIT},
        {"set_download_path missing", [] { return egm_set_download_path("/nonexistent-egm", 16); }, -1, 102438,
         CRIT},
        {"set_download_path 512", [] { return egm_set_download_path("/tmp", 512); }, -1, 1624, CRIT},
        {"set_cdn_mode", [] { return egm_set_cdn_mode(1, 10, 20); }, -1, 0, CRIT},
        {"set_vod_buffer_size 0", [] { return egm_set_vod_buffer_size(0); }, -1, 1624, CRIT},
        {"set_vod_buffer_size", [] { return egm_set_vod_buffer_size(1048576); }, -1, 0, CRIT},
        {"set_vod_buffer_time", [] { return egm_set_vod_buffer_time(3); }, -1, 0, CRIT},
        {"clear_vod_cache", [] { return egm_clear_vod_cache(); }, -1, 0, CRIT},
        {"pause_task 0", [] { return egm_pause_task(0); }, -1, 1624, CRIT},
        {"pause_task", [] { return egm_pause_task(5); }, -1, 102434, CRIT},
        {"resume_task", [] { return egm_resume_task(5); }, -1, 102434, CRIT},
        {"destroy_task", [] { return egm_destroy_task(5, 1); }, -1, 102434, CRIT},
        {"get_task_info null", [] { return egm_get_task_info(5, nullptr); }, -1, 1624, CRIT},
        {"get_task_info download", [] { return egm_get_task_info(5, &g_info); }, -1, 102434, CRIT},
        {"get_task_info vod", [] { return egm_get_task_info(0xA0000001u, &g_info); }, -1, 102434, CRIT},
        {"get_task_running_status", [] { return egm_get_task_running_status(5, &g_status); }, -1, 102434, CRIT},
        {"set_task_url 1024", [url1024] { return egm_set_task_url(5, url1024.c_str()); }, -1, 102439, CRIT},
        {"set_task_url empty", [] { return egm_set_task_url(5, ""); }, -1, 102439, CRIT},
        {"set_task_url", [] { return egm_set_task_url(5, "http://a/b"); }, -1, 102434, CRIT},
        {"get_task_id_by_state null count", [] { return egm_get_task_id_by_state(0, nullptr, nullptr); }, -1,
         1624, CRIT},
        {"force_run_task", [] { return egm_force_run_task(5); }, -1, 102434, CRIT},
        {"stop_vod_task", [] { return egm_stop_vod_task(0xA0000001u); }, -1, 1726, CRIT},
        {"vod_get_download_mode above range", [] { return egm_vod_get_download_mode(0xA0000001u, &g_id, &g_id); },
         -1, 1624, CRIT},
        {"open_tree empty", [] { return egm_open_tree("", 1, &g_id); }, -1, 1624, CRIT},
        {"close_tree positive id", [] { return egm_close_tree(5); }, -1, 1624, CRIT},
        {"close_tree unknown", [] { return egm_close_tree(0x8FFFFFFFu); }, -1, 103430, CRIT},
        {"delete_node root id 1", [] { return egm_delete_node(0x80000001u, 1); }, -1, 1624, CRIT},
        {"delete_node another tree id", [] { return egm_delete_node(0x80000001u, 0x80000002u); }, -1, 1624, CRIT},
        {"create_node name of 512", [] { return egm_create_node(0x80000001u, 0x80000001u, g_buffer, 512, nullptr, 0,
                                                                &g_id); },
         -1, 1624, CRIT},
        {"get_node_data no length", [] { return egm_get_node_data(0x80000001u, 2, nullptr, nullptr); }, -1, 1624,
         CRIT},
        {"nimbo_set_jumpkey empty", [] { return egm_nimbo_set_jumpkey("k", 0); }, -1, 1624, CRIT},
        {"nimbo_get_space nothing known", [] { return egm_nimbo_get_space(&g_u64a, &g_u64b); }, -1, 107529, CRIT},
        {"nimbo_get_task_info no user", [] { return egm_nimbo_get_task_info(5, &g_nimbo); }, -1, -1, CRIT},
        // Operations that check their arguments first.
        {"settings_set_str_item null key", [] { return egm_settings_set_str_item(nullptr, "v"); }, -1, 1624,
         1624},
        {"settings_get_int_item null value", [] { return egm_settings_get_int_item("k", nullptr); }, -1, 1624,
         1624},
        {"settings_set_int_item", [] { return egm_settings_set_int_item("gate.k", 1); }, -1, 0, CRIT},
        {"create_task null", [] { return egm_create_task(nullptr, &g_id); }, -1, 1624, 1624},
        {"create_vod_task null", [] { return egm_create_vod_task(nullptr, &g_id); }, -1, 1624, 1624},
        {"create_vod_task pure", [] { return egm_create_vod_task(&g_vod, &g_id); }, -1, 1726, CRIT},
        {"read_vod_file length 0", [] { return egm_read_vod_file(5, 0, 0, g_buffer, 10); }, -1, 1624, 1624},
        {"read_vod_file", [] { return egm_read_vod_file(5, 0, 10, g_buffer, 10); }, -1, 102434, CRIT},
        {"vod_get_buffer_percent null", [] { return egm_vod_get_buffer_percent(5, nullptr); }, -1, 1624, 1624},
        {"vod_get_download_position null", [] { return egm_vod_get_download_position(5, nullptr); }, -1, 1624,
         1624},
        {"http_get URL of 8", [] { return egm_http_get(&g_get_bad, &g_id); }, -1, 1624, 1624},
        {"http_get_file no folder", [] { return egm_http_get_file(&g_file_bad, &g_id); }, -1, 1624, 1624},
        {"http_post no callback", [] { return egm_http_post(&g_post_bad, &g_id); }, -1, 1624, 1624},
        {"nimbo_get_task_list null", [] { return egm_nimbo_get_task_list(nullptr, &g_id); }, -1, 1624, 1624},
        {"nimbo_get_screenshot no gcids", [] { return egm_nimbo_get_screenshot(&g_shot_bad, &g_id); }, -1, 1624,
         1624},
        {"nimbo_set_user_info 0", [] { return egm_nimbo_set_user_info(0, nullptr, nullptr, 0, "s"); }, -1, 1624,
         1624},
        {"nimbo_logout", [] { return egm_nimbo_logout(); }, -1, 0, CRIT},
        {"member_set_callback_func null", [] { return egm_member_set_callback_func(nullptr); }, -1, 1624, 1624},
        {"member_set_callback_func", [] { return egm_member_set_callback_func(member_cb); }, -1, 0, CRIT},
        {"member_encode_login null", [] { return egm_member_encode_login("u", nullptr); }, -1, 1624, 1624},
        {"member_logout not logged in", [] { return egm_member_logout(); }, -1, -106, CRIT},
        {"member_get_info not logged in", [] { return egm_member_get_info(&g_member); }, -1, -106, CRIT},
        {"multicast_client_start null", [] { return egm_multicast_client_start(nullptr, nullptr); }, -1, 1624,
         1624},
        {"proxy_http_server_send_data null", [] { return egm_proxy_http_server_send_data(1, nullptr, 1); }, -1,
         1624, 1624},
        // Results other than a code.
        // The pure VOD create above started the network check: connecting
        // until a tick completes it.
        {"get_network_status", [] { return egm_get_network_status(); }, 0, 1, 0},
        {"get_first_child", [] { return static_cast<int32_t>(egm_get_first_child(0x80000001u, 0x80000001u)); }, 0,
         0, 0},
        {"tree_exist", [] { return egm_tree_exist("no-such-tree.dat"); }, 0, 0, 0},
        {"get_all_task_need_space", [] { return static_cast<int32_t>(egm_get_all_task_need_space()); }, 0, 0, 0},
        {"get_task_url is null", [] { return egm_get_task_url(5) == nullptr ? 1 : 0; }, 1, 1, 1},
        {"get_node_name is null", [] { return egm_get_node_name(0x80000001u, 2) == nullptr ? 1 : 0; }, 1, 1, 1},
        {"get_file_name_and_size_from_url (no gate)",
         [] { return egm_get_file_name_and_size_from_url("http://a.example/b.txt", 22, nullptr, &g_id, &g_u64a); }, 102411,
         102411, 102411},
    };
}

// Fixture for tests that need to see the interface before egm_init. They call start() themselves
// at the point where they want a running manager.
class GateTest : public TaskManagerTest {
protected:
    // GoogleTest constructs the fixture before it calls SetUp, so the flag is already cleared when
    // the base class could act on it.
    GateTest() { start_ = false; }
};

// Runs the same table three times, changing only the state between the passes. The passes cannot
// be reordered: the first needs a manager that has not been started, and the critical error has to
// come after the pass that expects normal answers.
TEST_F(GateTest, EveryOperationInEveryState)
{
    // Built once, so the three passes use the same function objects and the same global arguments,
    // and a different answer comes from the state alone.
    const std::vector<Row> table = rows();
    // Most rows expect -1 here. Those that do not return a code expect 0, or 1 where the lambda
    // turns a null pointer into 1, and the URL helper without a gate gives 102411 in each pass.
    for (const Row &row : table)
        EXPECT_EQ(row.call(), row.before) << "before egm_init: " << row.name;
    // Fatal on failure, because without a started manager the next two passes would only report
    // one mismatch after another.
    ASSERT_EQ(start(), 0);
    // The answers of a started manager whose tasks have loaded (while they
    // load, the table's operations answer 102403).
    ASSERT_TRUE(egm_test::tasks_loaded());
    // Accepted calls take effect during this pass, for example the limit of 16 tasks and the
    // callbacks, and they stay set for the pass that follows.
    for (const Row &row : table)
        EXPECT_EQ(row.call(), row.initialised) << "initialised: " << row.name;
    // From here a row answers 77777 or, where the arguments are checked first, 1624. The rows
    // without a code fall back to 0 or null, so get_network_status goes from 1 to 0.
    em_set_critical_error(CRIT);
    for (const Row &row : table)
        EXPECT_EQ(row.call(), row.critical) << "under a critical error: " << row.name;
    em_set_critical_error(0);
    // egm_uninit works under a critical error, and a new start clears it.
    em_set_critical_error(CRIT);
    EXPECT_EQ(egm_uninit(), 0);
    EXPECT_EQ(start(), 0);
    // The same call answered 77777 in the last pass. The 0 shows that the new start accepts
    // operations again.
    EXPECT_EQ(egm_set_max_tasks(16), 0);
}

// The refused starts come first and are followed by an egm_uninit that answers -1, which proves
// that none of them left a manager half started.
TEST_F(GateTest, StartAndStopRules)
{
    // The folder's length is checked: 511 bytes of an existing folder start,
    // 512 are refused; a missing folder is 102438.
    std::string deep = dir_.path();
    // Each turn adds 101 characters, a slash and 100 letters, until the path has at least 410. It
    // then has at most 409 + 101 = 510, so there is still room for a slash. A start of 50
    // characters grows to 151, 252, 353 and 454.
    while (deep.size() < 511 - 101)
        deep += "/" + std::string(100, 'd');
    // Fills up to exactly 511. From 454 it adds a slash and 511 - 454 - 1 = 56 letters. No folder
    // name added here is longer than 100 characters, so only the length of the whole path is put
    // to the test.
    deep += "/" + std::string(511 - deep.size() - 1, 'e');
    ASSERT_EQ(deep.size(), 511u);
    std::filesystem::create_directories(deep);
    // The runtime is started here, so that its log configuration path (the
    // folder and "log.conf") is not the longer path.
    ASSERT_EQ(eg_os_init(dir_.file("log.conf").c_str()), 0);
    // The text is the same existing folder of 511 characters. Only the length argument is too
    // large, so the refusal comes from that number.
    EXPECT_EQ(egm_init(deep.c_str(), 512), 1624);
    EXPECT_EQ(egm_init(nullptr, 5), 1624);
    EXPECT_EQ(egm_init("", 0), 1624);
    const std::string missing = dir_.file("missing");
    EXPECT_EQ(egm_init(missing.c_str(), static_cast<uint32_t>(missing.size())), 102438);
    // The answer is the one given before any start, so the four refused calls left nothing to
    // stop.
    EXPECT_EQ(egm_uninit(), -1);
    ASSERT_EQ(egm_init(deep.c_str(), 511), 0);
    // A second start is refused with 3672 and leaves the running manager alone: the egm_uninit
    // that follows still finds it and answers 0.
    EXPECT_EQ(egm_init(deep.c_str(), 511), 3672);
    EXPECT_EQ(egm_uninit(), 0);
    EXPECT_EQ(egm_uninit(), -1);
    // Ends the runtime that this test started by hand before start() brings everything up again in
    // the fixture's own way.
    eg_os_uninit();
    ASSERT_EQ(start(), 0);
    EXPECT_TRUE(dir_.exists("egm.cfg"));
}

TEST_F(GateTest, EngineVersionRule)
{
    struct Case {
        const char *version;
        bool ok;
    } cases[] = {
        {"1.9.1.6", true}, {"2.0", true},  {"10", true},     {"1.4", true},    {"1.3.3.0", true},
        {"1.3.3", false},  {"1.3.2.9", false}, {"1.2.9.9", false}, {"1", false},  {"0.9.9", false},
        {"", false},       {"x.1", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(em_is_eg_version_ok(c.version), c.ok) << c.version;
}

// Both calls answer without egm_init. The placeholder peer id has the usual shape of sixteen
// characters ending in V, so callers can treat it like a real one.
TEST_F(GateTest, VersionAndPeerIdWithoutAStart)
{
    EXPECT_EQ(std::string(egm_get_version()), std::string("1.9.0 -- ") + eg_get_version());
    EXPECT_STREQ(egm_get_peerid(), "000000000000000V");
}

// Leaves the fixture's start_ flag as it is, unlike GateTest, because these operations need a
// running manager: the table above shows the settings calls answering -1 without one.
class IdentityTest : public TaskManagerTest {};

// A long identifier is folded into fifteen characters for the engine.
TEST_F(IdentityTest, PeerIdOfADeviceIdentifier)
{
    // The result is eight characters, then FC964FF, which are the last seven of the identifier,
    // then V. The test reads it back from the engine, the interface and the settings, since the
    // three must agree.
    ASSERT_EQ(egm_set_peerid("6F9619FF-8B86-D011-B42D-00C04FC964FF", 36), 0);
    // Sixteen characters and the terminating null.
    char engine_id[17] = {};
    ASSERT_EQ(get_peerid(engine_id, 17), 0);
    EXPECT_STREQ(engine_id, "501961F2FC964FFV");
    EXPECT_STREQ(egm_get_peerid(), "501961F2FC964FFV");
    char stored[256] = "";
    ASSERT_EQ(egm_settings_get_str_item("system.peer_id", stored), 0);
    EXPECT_STREQ(stored, "501961F2FC964FFV");
    // A missing identifier has its own code, 1925, and not the 1624 that bad arguments give in the
    // gate table. A zero length counts as missing even when there is text.
    EXPECT_EQ(egm_set_peerid(nullptr, 5), 1925);
    EXPECT_EQ(egm_set_peerid("abc", 0), 1925);
    // A short text goes to the engine as it is (16 kept, the last a V).
    ASSERT_EQ(egm_set_peerid("0123456789ABCDEF", 16), 0);
    EXPECT_STREQ(egm_get_peerid(), "0123456789ABCDEV");
}

// The id is a text of forty characters, two hex digits for each of twenty bytes. A folder or a
// missing file gives a null pointer, so callers must check before they use the text.
TEST_F(IdentityTest, FileContentIdIsFortyHexDigits)
{
    dir_.write("content.bin", std::string(100000, 'c'));
    const char *tcid = egm_get_file_tcid(dir_.file("content.bin").c_str());
    // Fatal, because strlen on a null pointer would crash the test program.
    ASSERT_NE(tcid, nullptr);
    EXPECT_EQ(std::strlen(tcid), 40u);
    EXPECT_EQ(egm_get_file_tcid("/"), nullptr);
    EXPECT_EQ(egm_get_file_tcid(dir_.file("none").c_str()), nullptr);
}

}  // namespace
