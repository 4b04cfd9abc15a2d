// The engine interface on the real engine thread: start and stop with the
// module order, the gate and argument checks, posting and waiting, and the
// calls answered on the caller's thread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/common/settings.h"
#include "download_engine/build/eg_engine.h"
#include "download_engine/build/tm_post.h"
#include "download_engine/connect_manager/connect_manager.h"
#include "download_engine/http_data_pipe/mini_http.h"
#include "download_engine/tests/eg_test_support.h"

namespace eg_interface_tests {

namespace {

using eg_test::EngineTest;
using eg_test::TempDir;
using eg_test::wait_until;

// Fixture for tests that call eg_init themselves. The inherited start_engine_ flag is turned off,
// so each test decides when the engine starts and can also look at the state before that.
class EgLifecycleTest : public EngineTest {
protected:
    // The flag is set in the constructor because gtest constructs the fixture before it calls
    // SetUp; set in a test body, it would come too late to hold back the engine start.
    EgLifecycleTest() { start_engine_ = false; }
};

// ---- Module order ----

std::mutex g_hook_lock;
// Names in the order in which record_module was called. The hook appends under g_hook_lock; the
// tests read and clear the lists without it, which works because they do so only after eg_init or
// eg_uninit has returned, or before the hook is installed.
std::vector<std::string> g_started_modules;
std::vector<std::string> g_stopped_modules;
// Module whose start record_module refuses. It has to be set before eg_init, and while it is clear
// no module name matches it.
std::string g_failing_module;
// eg_init has to hand back exactly this value, which shows that the failing module's own code
// reaches the caller instead of a general error.
constexpr int32_t kInjectedFailure = 4444;

// Hook called with a module's name for its start (starting not 0) and for its stop (starting 0). A
// return other than 0 makes that start fail, so a test can inject a failure at any module without
// preparing a real fault in it.
int32_t record_module(const char *module, int32_t starting)
{
    std::lock_guard guard(g_hook_lock);
    // The failing module returns before the push below, so it never shows up in g_started_modules.
    // Stops are not affected by g_failing_module, so a wrongly stopped failing module would still
    // be recorded.
    if (starting != 0 && module == g_failing_module)
        return kInjectedFailure;
    (starting != 0 ? g_started_modules : g_stopped_modules).push_back(module);
    return 0;
}

// Records the start and stop order of the modules through the hook. It builds on EgLifecycleTest
// because the hook has to be in place before eg_init runs; an engine started by the fixture would
// already have passed its module starts.
class EgModuleOrderTest : public EgLifecycleTest {
protected:
    void SetUp() override
    {
        // The base prepares first, then the lists of the previous test are emptied, and the hook
        // goes in last, so the first name recorded comes from the test's own eg_init.
        EgLifecycleTest::SetUp();
        g_started_modules.clear();
        g_stopped_modules.clear();
        g_failing_module.clear();
        tm_set_module_hook(record_module);
    }
    void TearDown() override
    {
        // The hook is removed before the base cleans up. FailedStartStopsWhatStartedInReverse ends
        // with a running engine, and stopping that one is no longer recorded.
        tm_set_module_hook(nullptr);
        EgLifecycleTest::TearDown();
    }
};

// The complete start order, spelled exactly as the hook receives the names. The tests compare
// whole vectors, so a module that is added, renamed or moved in the engine needs the same change
// here; the expected stop order is derived from this list too.
const std::vector<std::string> kStartOrder = {
    "settings store", "range lists",      "dispatcher",       "connect manager", "data manager",
    "file manager",   "socket proxy",     "peer module",      "resource queries", "transfer layer",
    "HTTP pipes",     "FTP pipes",        "reporter",         "P2SP task module", "mini HTTP client",
    "VOD data manager", "proxy HTTP server", "command proxy",
};

// Takes its argument by value and reverses that copy, so kStartOrder itself keeps its order for
// the next comparison.
std::vector<std::string> reversed(std::vector<std::string> v)
{
    std::reverse(v.begin(), v.end());
    return v;
}

// The stop list is checked twice: empty after eg_init, so a successful start stops nothing on the
// way, and the full reverse order after eg_uninit.
TEST_F(EgModuleOrderTest, ModulesStartInOrderAndStopInReverse)
{
    ASSERT_EQ(eg_init(nullptr), 0);
    EXPECT_EQ(g_started_modules, kStartOrder);
    EXPECT_TRUE(g_stopped_modules.empty());
    ASSERT_EQ(eg_uninit(), 0);
    EXPECT_EQ(g_stopped_modules, reversed(kStartOrder));
}

// A start that fails halfway has to undo itself. With "socket proxy" failing, the six modules from
// "settings store" to "file manager" have started, and the same six are stopped from "file
// manager" back to "settings store"; the failing module is in neither list.
TEST_F(EgModuleOrderTest, FailedStartStopsWhatStartedInReverse)
{
    // The failing modules are spread from the second to the last position. "proxy HTTP server" is
    // left out because its failure does not fail eg_init; EngineRunsOnWithoutProxyHttpServer
    // covers it.
    for (const char *failing : {"range lists", "socket proxy", "peer module", "mini HTTP client",
                                "VOD data manager", "command proxy"}) {
        SCOPED_TRACE(failing);
        // All rounds share the global lists, so without clearing them the names of the previous
        // failed start would stand in front of this round's.
        g_started_modules.clear();
        g_stopped_modules.clear();
        g_failing_module = failing;
        EXPECT_EQ(eg_init(nullptr), kInjectedFailure);
        // A failed eg_init must leave no half-started engine: it does not count as running, and
        // the eg_uninit at the end of the round finds nothing to stop.
        EXPECT_EQ(eg_check_running(), 0);
        // Everything in front of the failing name is what should have started. For "range lists"
        // that is just "settings store".
        const auto at = std::find(kStartOrder.begin(), kStartOrder.end(), std::string(failing));
        std::vector<std::string> before(kStartOrder.begin(), at);
        // The proxy HTTP server starts before the command proxy.
        EXPECT_EQ(g_started_modules, before);
        EXPECT_EQ(g_stopped_modules, reversed(before));
        EXPECT_EQ(eg_uninit(), EG_ERR_NOT_INIT);
    }
    // After six failed starts a normal one has to succeed, which shows that the rollbacks left
    // nothing behind that blocks a new engine. This engine is left running for TearDown.
    g_failing_module.clear();
    EXPECT_EQ(eg_init(nullptr), 0);
}

// The proxy HTTP server is optional: its injected failure is not passed on, eg_init answers 0 and
// the command proxy after it still starts.
TEST_F(EgModuleOrderTest, EngineRunsOnWithoutProxyHttpServer)
{
    g_failing_module = "proxy HTTP server";
    ASSERT_EQ(eg_init(nullptr), 0);
    EXPECT_EQ(eg_check_running(), 1);
    std::vector<std::string> expected = kStartOrder;
    // erase needs a valid position, so the name has to be spelled as in kStartOrder; a search that
    // found nothing would return end(), which must not be erased.
    expected.erase(std::find(expected.begin(), expected.end(), std::string("proxy HTTP server")));
    EXPECT_EQ(g_started_modules, expected);
    ASSERT_EQ(eg_uninit(), 0);
    // A module that did not start is not stopped either, so the expected stop order lacks the same
    // name.
    EXPECT_EQ(g_stopped_modules, reversed(expected));
}

// ---- Start and stop ----

TEST_F(EgLifecycleTest, InitTwiceThenUninitThenFreshEngine)
{
    // Without an engine eg_uninit reports that there is none, while the two query calls simply
    // answer 0.
    EXPECT_EQ(eg_uninit(), EG_ERR_NOT_INIT);
    EXPECT_EQ(eg_check_running(), 0);
    EXPECT_EQ(eg_check_critical_error(), 0);

    ASSERT_EQ(eg_init(nullptr), 0);
    EXPECT_EQ(eg_check_running(), 1);
    // This task marks the first engine. If the second eg_init restarted or reset anything, the
    // task table would be empty and the listing below would answer EG_ERR_TASK_TABLE_EMPTY.
    create_lan_task("kept.bin");
    EXPECT_EQ(eg_init(nullptr), EG_ERR_ALREADY_INIT);
    EXPECT_EQ(eg_check_running(), 1);
    uint32_t ids[4] = {};
    // The count goes in as the capacity of the array and comes back as the number of ids.
    uint32_t count = 4;
    EXPECT_EQ(eg_get_all_task_id(&count, ids), 0) << "the running engine was left untouched";

    ASSERT_EQ(eg_uninit(), 0);
    EXPECT_EQ(eg_check_running(), 0);
    ASSERT_EQ(eg_init(nullptr), 0);
    // The earlier listing overwrote the count with the number of tasks, so the capacity is set
    // again before the next call.
    count = 4;
    // The new engine does not take over "kept.bin": tasks live no longer than the engine that held
    // them.
    EXPECT_EQ(eg_get_all_task_id(&count, ids), EG_ERR_TASK_TABLE_EMPTY);
}

// A plain TEST without the fixture, because here the runtime has to be down at first so that
// eg_init starts it itself and eg_uninit takes it down again. The first assertion also means that
// tests run earlier in the same process must have stopped their runtime.
TEST(EgRuntimeTest, RuntimeStartedByEngineIsStoppedWithIt)
{
    ASSERT_EQ(eg_os_is_initialized(), 0);
    ASSERT_EQ(eg_init(nullptr), 0);
    EXPECT_EQ(eg_os_is_initialized(), 1);
    ASSERT_EQ(eg_uninit(), 0);
    EXPECT_EQ(eg_os_is_initialized(), 0);
}

// The proxy passed to eg_init is copied to the settings under "proxy.*", except for the password.
// The test reads back each stored field and then checks that the password's key does not exist.
TEST_F(EgLifecycleTest, ProxyPasswordStaysOutOfTheSettingsStore)
{
    EG_PROXY_INFO proxy{};
    std::strcpy(proxy.host, "proxy.example");
    std::strcpy(proxy.user, "bob");
    std::strcpy(proxy.password, "s3cret");
    proxy.port = 8080;
    proxy.type = 1;
    ASSERT_EQ(eg_init(&proxy), 0);
    char text[SETTINGS_TEXT_SIZE] = "";
    settings_get_str_item("proxy.host", text);
    EXPECT_STREQ(text, "proxy.example");
    // The buffer still holds the host, so it is emptied first; otherwise a lookup that stored
    // nothing would leave old text to compare with.
    std::strcpy(text, "");
    settings_get_str_item("proxy.user", text);
    EXPECT_STREQ(text, "bob");
    int32_t number = 0;
    settings_get_int_item("proxy.port", &number);
    EXPECT_EQ(number, 8080);
    // Reset for the same reason: a missing "proxy.type" would otherwise leave the port number
    // standing.
    number = 0;
    settings_get_int_item("proxy.type", &number);
    EXPECT_EQ(number, 1);
    // settings_get_str_item leaves the buffer alone when the key is missing, so a marker text that
    // survives the call proves that nothing was stored under this key.
    std::strcpy(text, "absent");
    settings_get_str_item("proxy.password", text);
    EXPECT_STREQ(text, "absent");
}

// eg_uninit has to cope with tasks in different states: one that was started, one LAN task that
// never was, and one URL task that never was. The fresh engine's empty table shows that none of
// them carried over.
TEST_F(EngineTest, UninitStopsAndReleasesTasksStillPresent)
{
    const uint32_t running = create_lan_task("a.bin");
    create_lan_task("b.bin");
    create_url_task("http://example.com/c.bin", "c.bin");
    ASSERT_EQ(eg_start_task(running), 0);
    ASSERT_EQ(eg_uninit(), 0);
    ASSERT_EQ(eg_init(nullptr), 0);
    uint32_t ids[4] = {};
    uint32_t count = 4;
    EXPECT_EQ(eg_get_all_task_id(&count, ids), EG_ERR_TASK_TABLE_EMPTY);
}

// Tasks left in the table when the engine thread stops (here: the frame is
// stopped without eg_uninit's own clearing) are released by the stop itself
// (the leak checker watches the records).
TEST_F(EngineTest, EngineThreadStopReleasesTasksLeftInTable)
{
    create_lan_task("a.bin");
    create_url_task("http://example.com/b.bin", "b.bin");
    // Ends the engine thread directly, so the tasks are still in the table when the thread goes
    // down.
    ASSERT_EQ(stop_asyn_frame(), 0);
    EXPECT_EQ(eg_check_running(), 0);
    // eg_uninit still answers 0 and not EG_ERR_NOT_INIT, although eg_check_running already says 0.
    // The running check follows the engine thread, while eg_uninit goes by an eg_init that has not
    // been undone yet.
    EXPECT_EQ(eg_uninit(), 0);
}

// ---- Gate and arguments ----

struct Case {
    // Printed when the row fails, as the loop over the table gives no other hint of which call it
    // was.
    const char *name;
    // The call is stored and made later by the test loop, so whatever it refers to has to live
    // until then.
    std::function<int32_t()> call;
    int32_t expected;
};

// Arguments for the table of calls. The lambdas reach these members through this, so they stay
// valid as long as the fixture, also after cases() has returned. The engine is running, so a row
// sees the argument check itself and not the -1 of the gate.
class EgArgumentTest : public EngineTest {
protected:
    const uint8_t tcid_[20] = {1, 2, 3};
    const uint8_t gcid_[20] = {4, 5, 6};
    uint32_t id_ = 0;
    char buffer_[64] = {};
    // Capacity of buffer_, 64, for the rows in which the size is in order and another argument is
    // the wrong one; zero_size_ is its counterpart for the rows that test a size or count of 0.
    uint32_t size_ = sizeof(buffer_);
    uint32_t zero_size_ = 0;
    EG_TASK_INFO info_{};
    EG_TASK_RESOURCE resource_{};

    // Passes its arguments on unchanged and in the same order, just to keep the table rows short.
    int32_t by_url(const char *url, uint32_t url_len, const char *ref, uint32_t ref_len, const char *cookie,
                   uint32_t cookie_len, const char *p, uint32_t p_len, const char *name, uint32_t name_len,
                   uint32_t *id)
    {
        return eg_create_new_task_by_url(url, url_len, ref, ref_len, cookie, cookie_len, p, p_len, name, name_len,
                                         id);
    }

    // Builds the table of calls and expected codes. A task creation row starts from acceptable
    // arguments and spoils one of them, so the code can be traced to that argument. Some limits
    // are tested from both sides: 17 tasks are refused and 16 accepted, 2001 connections are
    // refused and 2000 accepted.
    std::vector<Case> cases()
    {
        const char *url = "http://example.com/f.bin";
        const uint32_t ul = static_cast<uint32_t>(std::strlen(url));
        const std::string long_url = "http://example.com/" + std::string(1024 - 19, 'a');
        const std::string long_path(512, 'p');
        const std::string long_name(504, 'n');
        const char *p = path();
        const uint32_t pl = path_len();
        return {
            {"url missing", [=, this] { return by_url(nullptr, ul, nullptr, 0, nullptr, 0, p, pl, "", 0, &id_); },
             EG_ERR_INVALID_URL},
            {"url len 0", [=, this] { return by_url(url, 0, nullptr, 0, nullptr, 0, p, pl, "", 0, &id_); },
             EG_ERR_INVALID_URL},
            {"url len 1024",
             [=, this] { return by_url(long_url.c_str(), 1024, nullptr, 0, nullptr, 0, p, pl, "", 0, &id_); },
             EG_ERR_INVALID_URL},
            {"url empty", [=, this] { return by_url("", 1, nullptr, 0, nullptr, 0, p, pl, "", 0, &id_); },
             EG_ERR_INVALID_URL},
            {"referrer len 1024", [=, this] { return by_url(url, ul, url, 1024, nullptr, 0, p, pl, "", 0, &id_); },
             EG_ERR_INVALID_ARGUMENT},
            {"path missing", [=, this] { return by_url(url, ul, nullptr, 0, nullptr, 0, nullptr, 3, "", 0, &id_); },
             EG_ERR_INVALID_PATH},
            {"path len 0", [=, this] { return by_url(url, ul, nullptr, 0, nullptr, 0, p, 0, "", 0, &id_); },
             EG_ERR_INVALID_PATH},
            {"path len 512",
             [=, this] { return by_url(url, ul, nullptr, 0, nullptr, 0, long_path.c_str(), 512, "", 0, &id_); },
             EG_ERR_INVALID_PATH},
            {"path empty", [=, this] { return by_url(url, ul, nullptr, 0, nullptr, 0, "", 1, "", 0, &id_); },
             EG_ERR_INVALID_PATH},
            {"name len 504",
             [=, this] { return by_url(url, ul, nullptr, 0, nullptr, 0, p, pl, long_name.c_str(), 504, &id_); },
             EG_ERR_INVALID_FILE_NAME},
            {"name len differs", [=, this] { return by_url(url, ul, nullptr, 0, nullptr, 0, p, pl, "a.bin", 3, &id_); },
             EG_ERR_INVALID_FILE_NAME},
            {"task id out missing",
             [=, this] { return by_url(url, ul, nullptr, 0, nullptr, 0, p, pl, "", 0, nullptr); },
             EG_ERR_INVALID_ARGUMENT},
            {"CR LF decoded in url",
             [=, this] {
                 // The text has no raw control characters, just the escapes %0D%0A. It is refused
                 // only if the check looks at the decoded form, in which the rest of the address
                 // would begin a new header line of the request.
                 const char *bad = "http://example.com/a%0D%0AHost:%20evil";
                 return by_url(bad, static_cast<uint32_t>(std::strlen(bad)), nullptr, 0, nullptr, 0, p, pl, "", 0,
                               &id_);
             },
             EG_ERR_INVALID_URL},
            {"LF decoded in referrer",
             [=, this] { return by_url(url, ul, "http://r/%0Ax", 13, nullptr, 0, p, pl, "", 0, &id_); },
             EG_ERR_INVALID_URL},
            {"DEL in url",
             [=, this] { return by_url("http://e.com/\x7F", 14, nullptr, 0, nullptr, 0, p, pl, "", 0, &id_); },
             EG_ERR_INVALID_URL},
            {"CR LF in cookie",
             [=, this] { return by_url(url, ul, nullptr, 0, "Cookie: a\r\nX: y", 15, p, pl, "", 0, &id_); },
             EG_ERR_INVALID_ARGUMENT},
            {"continue: name missing",
             [=, this] {
                 // A continued task needs its file name: a null pointer is refused here, and
                 // length 0 in the next row, although the rows for new tasks pass length 0 as an
                 // ordinary value.
                 return eg_create_continue_task_by_url(url, ul, nullptr, 0, nullptr, 0, p, pl, nullptr, 0, &id_);
             },
             EG_ERR_INVALID_FILE_NAME},
            {"continue: name len 0",
             [=, this] { return eg_create_continue_task_by_url(url, ul, nullptr, 0, nullptr, 0, p, pl, "", 0, &id_); },
             EG_ERR_INVALID_FILE_NAME},
            {"tcid missing", [=, this] { return eg_create_new_task_by_tcid(nullptr, 1, "a", 1, p, pl, &id_); },
             EG_ERR_INVALID_TCID},
            {"tcid: path len 512",
             [=, this] { return eg_create_new_task_by_tcid(tcid_, 1, "a", 1, long_path.c_str(), 512, &id_); },
             EG_ERR_INVALID_PATH},
            {"tcid: name missing", [=, this] { return eg_create_new_task_by_tcid(tcid_, 1, nullptr, 1, p, pl, &id_); },
             EG_ERR_INVALID_FILE_NAME},
            {"tcid: name empty", [=, this] { return eg_create_new_task_by_tcid(tcid_, 1, "", 1, p, pl, &id_); },
             EG_ERR_INVALID_FILE_NAME},
            {"tcid: id out missing", [=, this] { return eg_create_new_task_by_tcid(tcid_, 1, "a", 1, p, pl, nullptr); },
             EG_ERR_INVALID_ARGUMENT},
            {"continue tcid missing",
             [=, this] { return eg_create_continue_task_by_tcid(nullptr, "a", 1, p, pl, &id_); }, EG_ERR_INVALID_TCID},
            {"continue tcid: name len 504",
             [=, this] { return eg_create_continue_task_by_tcid(tcid_, long_name.c_str(), 504, p, pl, &id_); },
             EG_ERR_INVALID_FILE_NAME},
            {"gcid missing",
             [=, this] { return eg_create_task_by_tcid_file_size_gcid(tcid_, 1, nullptr, "a", 1, p, pl, &id_); },
             EG_ERR_INVALID_ARGUMENT},
            {"size 0", [=, this] { return eg_create_task_by_tcid_file_size_gcid(tcid_, 0, gcid_, "a", 1, p, pl, &id_); },
             EG_ERR_INVALID_ARGUMENT},
            {"gcid task: path empty",
             [=, this] { return eg_create_task_by_tcid_file_size_gcid(tcid_, 1, gcid_, "a", 1, "", 1, &id_); },
             EG_ERR_INVALID_ARGUMENT},
            {"start id 0", [] { return eg_start_task(0); }, EG_ERR_INVALID_TASK_ID},
            {"stop id 0", [] { return eg_stop_task(0); }, EG_ERR_INVALID_TASK_ID},
            {"delete id 0", [] { return eg_delete_task(0); }, EG_ERR_INVALID_TASK_ID},
            {"no disk id 0", [] { return eg_set_task_no_disk(0); }, EG_ERR_INVALID_TASK_ID},
            {"check data id 0", [] { return eg_vod_set_task_check_data(0); }, EG_ERR_INVALID_TASK_ID},
            {"write mode id 0", [] { return eg_set_task_write_mode(0, 1); }, EG_ERR_INVALID_TASK_ID},
            {"info id 0", [this] { return eg_get_task_info(0, &info_); }, EG_ERR_INVALID_TASK_ID},
            {"info out missing", [] { return eg_get_task_info(1, nullptr); }, EG_ERR_INVALID_ARGUMENT},
            {"name id 0", [this] { return eg_get_task_file_name(0, buffer_, &size_); }, EG_ERR_INVALID_TASK_ID},
            {"name buffer missing", [this] { return eg_get_task_file_name(1, nullptr, &size_); },
             EG_ERR_INVALID_ARGUMENT},
            {"name size missing", [this] { return eg_get_task_file_name(1, buffer_, nullptr); },
             EG_ERR_INVALID_ARGUMENT},
            {"name size 0", [this] { return eg_get_task_file_name(1, buffer_, &zero_size_); }, EG_ERR_INVALID_ARGUMENT},
            {"tcid id 0", [this] { return eg_get_task_tcid(0, reinterpret_cast<uint8_t *>(buffer_)); },
             EG_ERR_INVALID_TASK_ID},
            {"tcid out missing", [] { return eg_get_task_tcid(1, nullptr); }, EG_ERR_INVALID_ARGUMENT},
            {"resource id 0", [this] { return eg_add_task_resource(0, &resource_); }, EG_ERR_INVALID_TASK_ID},
            {"resource missing", [] { return eg_add_task_resource(1, nullptr); }, EG_ERR_INVALID_ARGUMENT},
            {"all ids: count missing", [this] { return eg_get_all_task_id(nullptr, &id_); }, EG_ERR_INVALID_ARGUMENT},
            {"all ids: count 0", [this] { return eg_get_all_task_id(&zero_size_, &id_); }, EG_ERR_INVALID_ARGUMENT},
            {"all ids: array missing", [this] { return eg_get_all_task_id(&size_, nullptr); }, EG_ERR_INVALID_ARGUMENT},
            {"max tasks 0", [] { return eg_set_max_tasks(0); }, EG_ERR_INVALID_ARGUMENT},
            {"max tasks 17", [] { return eg_set_max_tasks(17); }, EG_ERR_INVALID_ARGUMENT},
            {"max tasks 16", [] { return eg_set_max_tasks(16); }, 0},
            {"limit speed: download 0", [] { return eg_set_limit_speed(0, 5); }, EG_ERR_INVALID_ARGUMENT},
            {"limit speed: upload 0", [] { return eg_set_limit_speed(5, 0); }, EG_ERR_INVALID_ARGUMENT},
            {"connections 0", [] { return eg_set_max_task_connection(0); }, EG_ERR_INVALID_ARGUMENT},
            {"connections 2001", [] { return eg_set_max_task_connection(2001); }, EG_ERR_INVALID_ARGUMENT},
            {"connections 2000", [] { return eg_set_max_task_connection(2000); }, 0},
            {"vod read id 0", [this] { return eg_vod_read_file(0, 0, 1, buffer_, 10); }, EG_ERR_INVALID_TASK_ID},
            {"vod read length 0", [this] { return eg_vod_read_file(1, 0, 0, buffer_, 10); }, EG_ERR_INVALID_ARGUMENT},
            {"vod read buffer missing", [] { return eg_vod_read_file(1, 0, 1, nullptr, 10); },
             EG_ERR_INVALID_ARGUMENT},
            {"stop vod id 0", [] { return eg_stop_vod(0, 0); }, EG_ERR_INVALID_TASK_ID},
            {"buffer percent out missing", [] { return eg_vod_get_buffer_percent(1, nullptr); },
             EG_ERR_INVALID_ARGUMENT},
            {"position out missing", [] { return eg_vod_get_download_position(1, nullptr); }, EG_ERR_INVALID_ARGUMENT},
            {"bitrate out missing", [] { return eg_vod_get_bitrate(1, 0, nullptr); }, EG_ERR_INVALID_ARGUMENT},
            {"finished flag missing", [] { return eg_vod_is_download_finished(1, nullptr); }, EG_ERR_INVALID_ARGUMENT},
            {"finished id 0", [] { int32_t f = 0; return eg_vod_is_download_finished(0, &f); }, EG_ERR_INVALID_TASK_ID},
            {"vod report missing", [] { return eg_vod_report(1, nullptr); }, EG_ERR_INVALID_ARGUMENT},
            {"vod read passes the checks",
             [this] {
                 // No task with id 1 exists, so the read may well fail for another reason. The row
                 // is only about the argument checks: their two codes are passed on and fail the
                 // row, any other result is turned into 0.
                 const int32_t rc = eg_vod_read_file(1, 0, 1, buffer_, 10);
                 return rc == EG_ERR_INVALID_ARGUMENT || rc == EG_ERR_INVALID_TASK_ID ? rc : 0;
             },
             0},
            {"reporter version missing", [] { return eg_reporter_set_version(nullptr, 1, 2); },
             EG_ERR_INVALID_ARGUMENT},
            {"http close id 0", [] { return eg_http_close(0); }, EG_ERR_INVALID_ARGUMENT},
            {"bt task", [] { return eg_create_bt_task("seed", 4); }, EG_ERR_NOT_SUPPORTED},
            {"emule task", [] { return eg_create_emule_task("ed2k://", 7); }, EG_ERR_NOT_SUPPORTED},
            {"bt file info", [] { return eg_get_bt_file_info(); }, EG_ERR_NOT_SUPPORTED},
            {"record path", [] { return eg_set_download_record_file_path("/tmp"); }, EG_ERR_NOT_SUPPORTED},
            {"seed switch", [] { return eg_set_seed_switch_type(1); }, EG_ERR_NOT_SUPPORTED},
        };
    }
};

// All rows run in order against one engine, so a row that succeeds, such as "max tasks 16",
// changes the settings for those after it. The empty table at the end shows that no refused
// creation left a task behind.
TEST_F(EgArgumentTest, EveryCheckAnswersItsCode)
{
    for (const Case &c : cases())
        EXPECT_EQ(c.call(), c.expected) << c.name;
    uint32_t count = 4;
    uint32_t ids[4] = {};
    EXPECT_EQ(eg_get_all_task_id(&count, ids), EG_ERR_TASK_TABLE_EMPTY) << "no failed check created a task";
}

// A listening socket on 127.0.0.1 that never answers: requests to it stay
// running until they are closed.
class SilentServer {
public:
    // The address starts zeroed, so bind gets port 0 and the system picks a free one; getsockname
    // then reads it back. accept is never called: the system completes connections for the listen
    // queue by itself, so a client connects and then waits for an answer. If any step fails, port_
    // stays 0, which the test checks.
    SilentServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), len) == 0 && ::listen(fd_, 8) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    // Closing the listening socket also drops the connections that nobody accepted. A socket that
    // could not be created is still -1 and is skipped.
    ~SilentServer()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// First spoils one field of a good request at a time, for GET and POST alike, then sends the good
// request to a server that never answers. Because of that silence the request is still open when
// eg_http_close is called, so the result of the close does not depend on timing.
TEST_F(EgArgumentTest, HttpRequestChecksAndRoundTrip)
{
    SilentServer server;
    ASSERT_NE(server.port(), 0);
    // The request below only points into this string, so it has to stay alive and unchanged as
    // long as good is used.
    const std::string address = "http://127.0.0.1:" + std::to_string(server.port()) + "/doc";
    auto callback = [](MINI_HTTP_EVENT *) { return 0; };
    MINI_HTTP_REQUEST good{};
    good.url = address.c_str();
    good.url_len = static_cast<uint32_t>(address.size());
    good.callback = callback;
    // With -1 the request leaves the downloads alone; the last request of the test sets 0 to have
    // them paused.
    good.pause = -1;
    uint32_t request = 0;
    struct HttpCase {
        const char *name;
        std::function<void(MINI_HTTP_REQUEST *)> change;
    };
    const HttpCase cases[] = {
        {"address missing", [](MINI_HTTP_REQUEST *r) { r->url = nullptr; }},
        {"address len 0", [](MINI_HTTP_REQUEST *r) { r->url_len = 0; }},
        {"callback missing", [](MINI_HTTP_REQUEST *r) { r->callback = nullptr; }},
        {"CR LF in address", [](MINI_HTTP_REQUEST *r) { r->url = "http://e.com/\r\nX: y"; r->url_len = 19; }},
        {"LF in referrer", [](MINI_HTTP_REQUEST *r) { r->ref_url = "http://r/\n"; r->ref_len = 10; }},
        {"CR in cookie", [](MINI_HTTP_REQUEST *r) { r->cookie = "a=b\r"; r->cookie_len = 4; }},
        {"empty line in extra header lines",
         [](MINI_HTTP_REQUEST *r) { r->extra_header = "A: 1\r\n\r\nB"; r->extra_header_len = 11; }},
    };
    for (const HttpCase &c : cases) {
        // Each case changes a fresh copy, so the faults do not add up and the cases can be
        // reordered freely.
        MINI_HTTP_REQUEST r = good;
        c.change(&r);
        EXPECT_EQ(eg_http_get(&r, &request), EG_ERR_INVALID_ARGUMENT) << c.name;
        EXPECT_EQ(eg_http_post(&r, &request), EG_ERR_INVALID_ARGUMENT) << c.name;
    }
    EXPECT_EQ(eg_http_get(nullptr, &request), EG_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(eg_http_get(&good, nullptr), EG_ERR_INVALID_ARGUMENT);

    // A sound request reaches the mini HTTP client and gets its id back.
    ASSERT_EQ(eg_http_get(&good, &request), 0);
    EXPECT_NE(request, 0u);
    // The first close ends the request and gives up its id, so the second close with the same id
    // finds nothing and answers -1.
    EXPECT_EQ(eg_http_close(request), 0);
    EXPECT_EQ(eg_http_close(request), -1) << "already closed";
    // One that pauses the downloads while it runs.
    good.pause = 0;
    ASSERT_EQ(eg_http_get(&good, &request), 0);
    EXPECT_EQ(eg_http_close(request), 0);
    // A closed request's pipe is released when the cancel of its socket
    // reports; the engine stop waits for no such report, so the test lets
    // it arrive first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Before eg_init the gate answers -1, even though the arguments are in order; 24 is the real
// length of the address. The calls after that have no gate and get -1 because posting to the
// engine fails. eg_create_bt_task answers EG_ERR_NOT_SUPPORTED whether or not an engine runs.
TEST_F(EgLifecycleTest, GatedCallsAnswerMinusOneBeforeInit)
{
    uint32_t id = 0;
    EG_TASK_INFO info{};
    char buffer[8];
    const char *url = "http://example.com/f.bin";
    EXPECT_EQ(eg_create_new_task_by_url(url, 24, nullptr, 0, nullptr, 0, path(), path_len(), "", 0, &id), -1);
    EXPECT_EQ(eg_start_task(1), -1);
    EXPECT_EQ(eg_get_task_info(1, &info), -1);
    EXPECT_EQ(eg_set_limit_speed(10, 10), -1);
    EXPECT_EQ(eg_vod_read_file(1, 0, 8, buffer, 10), -1);
    EXPECT_EQ(eg_proxy_http_server_close(1), -1);
    EXPECT_EQ(eg_clear_host_ip(), -1);
    // The calls without gate cannot reach an engine that does not run.
    EXPECT_EQ(eg_delete_task(1), -1);
    uint32_t count = 1;
    EXPECT_EQ(eg_get_all_task_id(&count, &id), -1);
    EXPECT_EQ(eg_create_bt_task(), EG_ERR_NOT_SUPPORTED);
}

TEST_F(EgLifecycleTest, StopTaskWarnsWhenEngineIsNotRunning)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(eg_stop_task(3), -1);
    // GetCapturedStdout also ends the capture and so is called once. Only part of the output is
    // searched for, so a time stamp or other text around the message does no harm.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("eg_stop_task:critical error !!!"), std::string::npos);
}

// ---- Critical error ----

TEST_F(EngineTest, CriticalErrorIsAnsweredWithoutPosting)
{
    const char *url = "http://example.com/f.bin";
    uint32_t id = 0;
    EG_TASK_INFO info{};
    // From here on the gated calls answer this value instead of doing their work. The creation
    // below has valid arguments, so if it reached the engine, it would leave a task that the last
    // check of the test finds.
    set_critical_error(2151);
    EXPECT_EQ(eg_create_new_task_by_url(url, 24, nullptr, 0, nullptr, 0, path(), path_len(), "", 0, &id), 2151);
    EXPECT_EQ(eg_start_task(1), 2151);
    EXPECT_EQ(eg_get_task_info(1, &info), 2151);
    EXPECT_EQ(eg_check_critical_error(), 2151);

    // The runtime's internal value reads as -1, except for the task
    // information, which answers it as it stands.
    set_critical_error(0x0FFFFFFF);
    EXPECT_EQ(eg_start_task(1), -1);
    EXPECT_EQ(eg_get_task_info(1, &info), 0x0FFFFFFF);

    // Whatever the critical error, a network that is down reads as 1726.
    mw_uninit_network();
    EXPECT_EQ(eg_check_critical_error(), EG_ERR_NETWORK_DOWN);
    // With the critical error cleared the answer stays the same, so the network state alone is
    // enough for it.
    set_critical_error(0);
    EXPECT_EQ(eg_check_critical_error(), EG_ERR_NETWORK_DOWN);
    // Brings the network back up in two calls, the second taking over the result of the first;
    // only after both does the check answer 0 again.
    mw_init_network(0, nullptr);
    mw_check_net_connection_result();
    EXPECT_EQ(eg_check_critical_error(), 0);

    // The engine thread was never stopped, so it answers normally as soon as the critical error is
    // cleared.
    uint32_t count = 1;
    EXPECT_EQ(eg_get_all_task_id(&count, &id), EG_ERR_TASK_TABLE_EMPTY) << "nothing was posted";
}

// ---- Posting and waiting ----

std::atomic<bool> g_swallowed{false};

// A handler that keeps its block and never answers.
int32_t swallow_block(void *)
{
    // Tells the test that the block has arrived on the engine thread. The handler never signals
    // the block as done, so the poster keeps waiting.
    g_swallowed.store(true);
    return 0;
}

// The parameter is the critical error set before the engine thread ends, 0 for none.
class EgPendingCallTest : public EngineTest, public testing::WithParamInterface<int32_t> {};

// A caller waiting for a handler that never answers must be let go when the engine thread ends.
// With parameter 2050 it gets 2050; with 0 there is no cause to report and it gets -1.
TEST_P(EgPendingCallTest, PendingWaitEndsWhenEngineThreadEnds)
{
    const int32_t critical = GetParam();
    // The flag is global and still true from the previous parameter; left so, the wait below would
    // end before the new block was handled.
    g_swallowed.store(false);
    int32_t result = 12345;
    std::thread caller([&] {
        // The block is on the caller's stack and so lives only until tm_post_function returns,
        // which is why the handler must not touch it later.
        TM_PARA_BLOCK block{};
        result = tm_post_function(swallow_block, &block);
    });
    // The stop has to come after the block was taken. If it came first, posting would fail at once
    // and the test would no longer cover a wait in progress.
    ASSERT_TRUE(wait_until([] { return g_swallowed.load(); }));
    // Set before the stop, so the value is already there when the waiting caller wakes up and
    // reads it.
    set_critical_error(critical);
    stop_asyn_frame();
    // Only after the join may result be read, as the other thread writes it without a lock.
    caller.join();
    EXPECT_EQ(result, critical != 0 ? critical : -1);
    // New waiting calls do not wait either.
    EXPECT_EQ(eg_start_task(1), critical != 0 ? critical : -1);
    // Without the critical error the ended engine thread alone still gives -1, so new calls keep
    // returning instead of waiting.
    set_critical_error(0);
    EXPECT_EQ(eg_start_task(1), -1);
}

INSTANTIATE_TEST_SUITE_P(CriticalOrNot, EgPendingCallTest, testing::Values(0, 2050));

// Three threads post at the same time and expect three different answers: 0, EG_ERR_TASK_STARTED
// and a list of two ids. A result handed to the wrong caller therefore shows. Five rounds give the
// threads more chances to overlap.
TEST_F(EngineTest, ConcurrentCallersEachGetTheirOwnResult)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const uint32_t fresh = create_lan_task("fresh" + std::to_string(round));
        const uint32_t started = create_lan_task("started" + std::to_string(round));
        // Started beforehand, so that the second start from thread b has to be refused while the
        // one from thread a succeeds.
        ASSERT_EQ(eg_start_task(started), 0);
        // None of the calls is expected to answer -7, so a result that was never written is
        // noticed.
        int32_t fresh_rc = -7;
        int32_t started_rc = -7;
        int32_t list_rc = -7;
        uint32_t ids[16] = {};
        uint32_t count = 16;
        std::thread a([&] { fresh_rc = eg_start_task(fresh); });
        std::thread b([&] { started_rc = eg_start_task(started); });
        std::thread c([&] { list_rc = eg_get_all_task_id(&count, ids); });
        a.join();
        b.join();
        c.join();
        EXPECT_EQ(fresh_rc, 0);
        EXPECT_EQ(started_rc, EG_ERR_TASK_STARTED);
        EXPECT_EQ(list_rc, 0);
        // Exactly the two tasks of this round, because each round stops and deletes its own tasks
        // at the end.
        EXPECT_EQ(count, 2u);
        for (uint32_t id : {fresh, started}) {
            EXPECT_EQ(eg_stop_task(id), 0);
            // Deleting a stopped task is confirmed with EG_ERR_TASK_DELETED here, not with 0.
            EXPECT_EQ(eg_delete_task(id), EG_ERR_TASK_DELETED);
        }
    }
}

TEST_F(EngineTest, NonWaitingSettersApplyEachCallsValues)
{
    // These calls return once their block is posted, so 0 says nothing yet about the setting. Each
    // call has its own pair, from 1 and 101 up to 20 and 120, and the blocks have to be handled in
    // order for the last pair to remain.
    for (uint32_t i = 1; i <= 20; ++i)
        ASSERT_EQ(eg_set_limit_speed(i, 100 + i), 0);
    // The engine thread applies the values later, so the settings are polled. Both limits have to
    // match in the same look, which ties them to the same call.
    EXPECT_TRUE(wait_until([] {
        int32_t download = 0;
        int32_t upload = 0;
        settings_get_int_item("system.download_limit_speed", &download);
        settings_get_int_item("system.upload_limit_speed", &upload);
        return download == 20 && upload == 120;
    }));
    EXPECT_EQ(eg_vod_set_buffer_time(30), 0);
    EXPECT_EQ(eg_vod_set_vod_buffer_size(4194304), 0);
    // Blocks posted right before the stop are released whether or not the
    // engine handled them (the leak checker watches this).
    for (uint32_t i = 1; i <= 10; ++i)
        eg_set_limit_speed(i, i);
    EXPECT_EQ(eg_uninit(), 0);
}

TEST_F(EngineTest, ServiceCallsReturnThePostingError)
{
    PROXY_HTTP_SERVER *server = nullptr;
    MULTICAST_CLIENT *client = nullptr;
    char url[64];
    // With the engine running the (missing) modules answer for themselves.
    EXPECT_EQ(eg_proxy_http_server_start(nullptr, &server), -1);
    // Id 1 belongs to no connection, yet closing it answers 0 while the engine runs. The same call
    // at the end of the test gives -1, so there the -1 can only come from posting.
    EXPECT_EQ(eg_proxy_http_server_close(1), 0);
    // With the engine thread gone a posting failure is not read as success.
    ASSERT_EQ(stop_asyn_frame(), 0);
    EXPECT_EQ(eg_multicast_client_start(nullptr, &client), -1);
    EXPECT_EQ(eg_multicast_client_stop(client), -1);
    EXPECT_EQ(eg_proxy_http_server_start(nullptr, &server), -1);
    EXPECT_EQ(eg_proxy_http_server_stop(server), -1);
    EXPECT_EQ(eg_proxy_http_server_get_url(server, url, sizeof(url)), -1);
    EXPECT_EQ(eg_proxy_http_server_send_data(1, "x", 1), -1);
    EXPECT_EQ(eg_proxy_http_server_close(1), -1);
}

// The counterpart to the -1 that GatedCallsAnswerMinusOneBeforeInit expects from the same call:
// with a running engine the request gets through.
TEST_F(EngineTest, ClearHostIpIsAnsweredByTheSocketProxy) { EXPECT_EQ(eg_clear_host_ip(), 0); }

// ---- Calls answered on the caller's thread ----

TEST(EgHeaderValueTest, FieldsAsText)
{
    // Zeroed, so the content encoding starts out empty and index 3 answers a null pointer until
    // the field is filled further down.
    MINI_HTTP_HEADER header{};
    header.status = 206;
    std::strcpy(header.last_modified, "Mon, 01 Jan 2024 00:00:00 GMT");
    std::strcpy(header.cookie, "Cookie: a=b");
    // Larger than 32 bits can hold: cut down to 32 bits it would read as 705032704, and the text
    // at index 4 would show it.
    header.content_length = 5000000000ULL;
    EXPECT_STREQ(eg_get_http_header_value(&header, 0), "206");
    EXPECT_STREQ(eg_get_http_header_value(&header, 1), "Mon, 01 Jan 2024 00:00:00 GMT");
    EXPECT_STREQ(eg_get_http_header_value(&header, 2), "Cookie: a=b");
    EXPECT_EQ(eg_get_http_header_value(&header, 3), nullptr) << "empty value";
    EXPECT_STREQ(eg_get_http_header_value(&header, 4), "5000000000");
    EXPECT_EQ(eg_get_http_header_value(&header, 5), nullptr);
    EXPECT_EQ(eg_get_http_header_value(nullptr, 0), nullptr);
    // A text that fills its field without terminator is not read past it.
    std::memset(header.content_encoding, 'g', sizeof(header.content_encoding));
    // With every byte of the field in use there is no terminator to stop at, so the field counts
    // as having no value, just like an empty one.
    EXPECT_EQ(eg_get_http_header_value(&header, 3), nullptr);
}

TEST(EgVersionTest, VersionIsTheEngineVersion)
{
    const std::string version = eg_get_version();
    // rfind with start position 0 can match only at the very beginning, so this tests for a
    // prefix; more text may follow the number.
    EXPECT_EQ(version.rfind("1.9.1.6", 0), 0u) << version;
    EXPECT_LT(version.size(), 64u);
}

// Runs without an engine. One call removes a finished file, the other the ".gd" and ".gd.cfg"
// files of an unfinished one, and work files of another name have to survive.
TEST(EgRemoveTmpFileTest, RemovesTheFileOrItsWorkFiles)
{
    TempDir dir;
    dir.touch("done.bin");
    dir.touch("part.bin.gd");
    dir.touch("part.bin.gd.cfg");
    dir.touch("other.bin.gd");
    ASSERT_EQ(eg_remove_tmp_file(dir.path().c_str(), "done.bin"), 0);
    // The same directory with a slash at the end, so both ways of writing the path have to lead to
    // the right file.
    ASSERT_EQ(eg_remove_tmp_file((dir.path() + "/").c_str(), "part.bin"), 0);
    // The removal need not be finished when the call returns, so the test polls until all three
    // files are gone before it looks at the one that has to stay.
    EXPECT_TRUE(wait_until([&] {
        return !dir.exists("done.bin") && !dir.exists("part.bin.gd") && !dir.exists("part.bin.gd.cfg");
    }));
    EXPECT_TRUE(dir.exists("other.bin.gd"));

    // The same lengths at which the task creation calls refuse a path (512) and a name (504); here
    // both give EG_ERR_INVALID_ARGUMENT instead of a code of their own.
    const std::string long_path(512, 'p');
    const std::string long_name(504, 'n');
    EXPECT_EQ(eg_remove_tmp_file(nullptr, "a"), EG_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(eg_remove_tmp_file(dir.path().c_str(), nullptr), EG_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(eg_remove_tmp_file(long_path.c_str(), "a"), EG_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(eg_remove_tmp_file(dir.path().c_str(), long_name.c_str()), EG_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(eg_remove_tmp_file((dir.path() + "/missing").c_str(), "a"), EG_ERR_INVALID_ARGUMENT);
    // A name with "../" would lead out of the given directory, so it is refused as an argument
    // before any file is looked for.
    EXPECT_EQ(eg_remove_tmp_file(dir.path().c_str(), "../other.bin.gd"), EG_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(eg_remove_tmp_file(dir.path().c_str(), ""), EG_ERR_INVALID_ARGUMENT);
}

}  // namespace

}  // namespace eg_interface_tests
