// The connect manager: adding and refusing resources, failures sorted into
// the retry and discard lists, discarded addresses admitted again after the
// hash map clearing, the idle status, and real HTTP pipes created within the
// task's limits on a running frame (to a closed port on 127.0.0.1).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/tests/frame_test_support.h"
#include "common/asyn_frame/asyn_frame.h"
#include "common/common/critical_error.h"
#include "common/common/errcode.h"
#include "common/common/list.h"
#include "common/common/range.h"
#include "common/common/settings.h"
#include "common/interface/os_socket.h"
#include "download_engine/connect_manager/connect_manager.h"
#include "download_engine/connect_manager/global_connect_manager.h"
#include "download_engine/ftp_data_pipe/ftp_data_pipe.h"
#include "download_engine/http_data_pipe/http_data_pipe.h"
#include "download_engine/socket_proxy/socket_proxy.h"
#include "test_support/closed_port.h"

namespace connect_manager_tests {

namespace {

// Virtual time in milliseconds. It is atomic because the frame thread reads it through
// virtual_clock while the test thread may read it too. It moves only when a test adds to it and is
// not set back between tests, so checks compare with its current value, not with 5000000.
std::atomic<uint32_t> g_now{5000000};
int32_t virtual_clock(uint32_t *ms)
{
    *ms = g_now.load();
    return 0;
}

// The network module is shut down first in either case, so a call with true starts from a closed
// network even when one was already up, and a call with false is just the shutdown.
void set_wifi(bool on)
{
    mw_uninit_network();
    if (on) {
        mw_init_network(0, nullptr);
        mw_check_net_connection_result();
    }
}

// What the manager hears when it asks whether a discarded resource may go: 1 lets it be destroyed,
// 0 keeps it in the discard list until a later update asks again. PipeCreationTest does not set
// it, so a test that writes 0 must put 1 back.
int32_t g_abandon_answer = 1;
int g_abandon_calls = 0;
int32_t abandon(DATA_MANAGER *, RESOURCE *)
{
    ++g_abandon_calls;
    return g_abandon_answer;
}

// Walks the circular list by pointer identity. An empty list has its sentinel pointing to itself,
// so the loop ends at once and the answer is false.
bool listed(LIST *list, const void *data)
{
    for (LIST_NODE *n = list->sentinel.next; n != &list->sentinel; n = n->next)
        if (n->data == data)
            return true;
    return false;
}

// ---- Manager on fake pipes (no frame): the bookkeeping alone ----

// Pipes of no real kind: closing them does nothing, so the test sees only
// the manager's lists and counters.
class ManagerTest : public ::testing::Test {
protected:
    // The order matters: settings must exist before configure() writes to them, and configure()
    // must run before the manager is created so that a derived fixture's settings are in place by
    // then.
    void SetUp() override
    {
        settings_initialize();
        set_asyn_frame_clock(virtual_clock);
        set_wifi(true);
        configure();
        ASSERT_EQ(init_range_module(), 0);
        ASSERT_EQ(init_http_pipe_module(), 0);
        ASSERT_EQ(init_connect_manager_module(), 0);
        g_abandon_answer = 1;
        g_abandon_calls = 0;
        ASSERT_EQ(cm_init_connect_manager(&cm_, nullptr, abandon), 0);
    }
    // Works back through SetUp in reverse. The manager must be gone before the modules it was
    // built on.
    void TearDown() override
    {
        // Fake resources and pipes belong to the test: unlist them first.
        for (LIST *l : {&cm_->using_server_res, &cm_->retry_server_res, &cm_->discard_server_res,
                        &cm_->working_server_pipes, &cm_->connecting_server_pipes})
            for (LIST_NODE *n = l->sentinel.next; n != &l->sentinel;) {
                // The successor is read before the erase, because n cannot be followed once it has
                // left the list.
                LIST_NODE *next = n->next;
                if (is_fake(n->data))
                    list_erase(l, n);
                n = next;
            }
        // One test points this at the fixture's own res_, which the manager must not treat as its
        // own during shutdown.
        cm_->origin_res = nullptr;
        cm_uninit_connect_manager(cm_);
        uninit_connect_manager_module();
        uninit_http_pipe_module();
        uninit_range_module();
        set_wifi(false);
        set_asyn_frame_clock(nullptr);
        settings_uninitialize();
    }
    // Hook for derived fixtures, called from SetUp between settings_initialize and the creation of
    // the manager.
    virtual void configure() {}

    bool is_fake(const void *p) const
    {
        return p == &res_ || p == &pipe_;
    }
    // Gives the fake resource a working pipe that has failed with err.
    void fail_once(int32_t err)
    {
        // A fresh pipe for each failure, so nothing the last update wrote into it carries over.
        pipe_ = DATA_PIPE{};
        pipe_.state = PIPE_FAILURE;
        pipe_.resource = &res_;
        res_.err_code = err;
        res_.pipe_count = 1;
        // The total and the resource's own pipe_count must both include the fake pipe, since the
        // update takes one off each when it removes the failed pipe.
        ++cm_->pipe_num;
        // After an earlier failure the update has left res_ in the retry list. It must be in one
        // list at a time, so it is taken out there before it joins the list of resources in use.
        if (!listed(&cm_->using_server_res, &res_)) {
            for (LIST *l : {&cm_->retry_server_res, &cm_->idle_server_res})
                for (LIST_NODE *n = l->sentinel.next; n != &l->sentinel; n = n->next)
                    if (n->data == &res_) {
                        // The loop has to stop here, as n is no longer a valid place to continue
                        // from.
                        list_erase(l, n);
                        break;
                    }
            list_push(&cm_->using_server_res, &res_);
        }
        list_push(&cm_->working_server_pipes, &pipe_);
        // A failed ASSERT in a helper leaves only the helper, so the calling test goes on to its
        // own checks.
        ASSERT_EQ(cm_update_connect_status(cm_), 0);
    }

    CONNECT_MANAGER *cm_ = nullptr;
    RESOURCE res_{};
    DATA_PIPE pipe_{};
};

// Each row drives one resource through repeated failures with the same error. The error code picks
// the retry limit: with 9217, failures 1 and 2 put it in the retry list with intervals 2 and 4,
// and failure 3 sets interval 6 and discards it.
TEST_F(ManagerTest, FailuresRetryThenDiscardByErrorKind)
{
    struct Case {
        int32_t err;
        uint32_t failures_to_discard;  // 0: never discarded
        uint32_t max_retry;
        std::vector<uint32_t> intervals;
    } cases[] = {
        {9217, 3, 3, {2, 4, 6}},                    // any other error
        {9262, 9, 9, {2, 4, 6, 8}},                 // 502 / 503
        {11271, 0, RES_RETRY_UNLIMITED, {2, 2, 2}}, // peer busy: no limit
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        res_ = RESOURCE{};
        // The default limit is the starting value; the update replaces it with the limit that
        // belongs to the error, which is checked after each failure.
        res_.max_retry_times = RES_DEFAULT_MAX_RETRY_TIMES;
        // A resource that is never discarded has no natural end, so 12 rounds are run, more than
        // the highest finite limit of 9.
        const uint32_t rounds = c.failures_to_discard != 0 ? c.failures_to_discard : 12;
        for (uint32_t i = 1; i <= rounds; ++i) {
            fail_once(c.err);
            EXPECT_FALSE(listed(&cm_->working_server_pipes, &pipe_));
            EXPECT_EQ(res_.pipe_count, 0u);
            EXPECT_EQ(res_.max_retry_times, c.max_retry);
            // Only the listed intervals are checked: for 9262 the first four of nine failures, for
            // 11271 the first three of twelve.
            if (i <= c.intervals.size()) {
                EXPECT_EQ(res_.retry_interval, c.intervals[i - 1]) << "failure " << i;
            }
            EXPECT_EQ(res_.last_failure_time, g_now.load());
            const bool discarded = c.failures_to_discard != 0 && i == c.failures_to_discard;
            EXPECT_EQ(listed(&cm_->discard_server_res, &res_), discarded) << "failure " << i;
            EXPECT_EQ(listed(&cm_->retry_server_res, &res_), !discarded) << "failure " << i;
            EXPECT_FALSE(listed(&cm_->using_server_res, &res_));
        }
        // Busy answers are not counted as retries, which is why the count is still 0 after 12
        // failures and the interval stays at 2.
        if (c.err == 11271) {
            EXPECT_EQ(res_.retry_times, 0u);
        }
        // res_ is reused by the next row. Left in the discard list, it would be offered for
        // destruction by the next update and would also upset the list checks from the first
        // failure on.
        list_clear(&cm_->discard_server_res);
        list_clear(&cm_->retry_server_res);
    }
    // Every fail_once added one pipe and every update took it away again, so the total is back at
    // zero.
    EXPECT_EQ(cm_->pipe_num, 0u);
}

TEST_F(ManagerTest, FirstDefaultFailureLeavesRetryState)
{
    fail_once(9217);
    EXPECT_EQ(res_.retry_times, 1u);
    EXPECT_EQ(res_.max_retry_times, 3u);
    EXPECT_EQ(res_.retry_interval, 2u);
    EXPECT_EQ(res_.retry_score, 2000u);
}

// The same error that discards an ordinary server after 3 failures allows the origin 10. The tenth
// failure still moves it to the discard list, but a further update leaves it there.
TEST_F(ManagerTest, OriginGetsTenTriesAndIsNeverDestroyed)
{
    cm_->origin_res = &res_;
    res_.max_retry_times = RES_DEFAULT_MAX_RETRY_TIMES;
    for (int i = 0; i < 10; ++i)
        fail_once(9217);
    EXPECT_EQ(res_.max_retry_times, 10u);
    ASSERT_TRUE(listed(&cm_->discard_server_res, &res_));
    ASSERT_EQ(cm_update_connect_status(cm_), 0);
    EXPECT_TRUE(listed(&cm_->discard_server_res, &res_));
    // The abandon callback would have answered 1, so zero calls shows that the origin is passed
    // over before the question is even asked.
    EXPECT_EQ(g_abandon_calls, 0);
}

// Sets up one connecting pipe by hand, with matching counters, then changes only the pipe's state
// and lets the update move it between the connecting and working lists.
TEST_F(ManagerTest, PipeLeavingConnectingMakesResourceValidOnce)
{
    res_.retry_times = 0;
    res_.retry_interval = 4;
    res_.pipe_count = 1;
    res_.connecting_pipe_count = 1;
    pipe_.state = PIPE_DOWNLOADING;
    pipe_.resource = &res_;
    cm_->pipe_num = 1;
    list_push(&cm_->using_server_res, &res_);
    list_push(&cm_->connecting_server_pipes, &pipe_);
    ASSERT_EQ(cm_update_connect_status(cm_), 0);
    EXPECT_TRUE(listed(&cm_->working_server_pipes, &pipe_));
    EXPECT_EQ(res_.state, RES_VALID);
    EXPECT_EQ(res_.connecting_pipe_count, 0u);
    // A successful connection wipes the interval of 4 left from earlier failures.
    EXPECT_EQ(res_.retry_interval, 0u);
    // File index -1 stands for the manager itself and not for an entry in its file table.
    EXPECT_EQ(cm_get_report_para(cm_, -1)->server_res_valid, 1u);
    // Reconnecting moves it back; leaving again counts nothing more.
    pipe_.state = PIPE_CONNECTING;
    ASSERT_EQ(cm_update_connect_status(cm_), 0);
    EXPECT_TRUE(listed(&cm_->connecting_server_pipes, &pipe_));
    EXPECT_EQ(res_.connecting_pipe_count, 1u);
    pipe_.state = PIPE_DOWNLOADING;
    ASSERT_EQ(cm_update_connect_status(cm_), 0);
    EXPECT_EQ(cm_get_report_para(cm_, -1)->server_res_valid, 1u);
}

// Follows one address through its whole life: added, refused as a duplicate, discarded, destroyed,
// still refused, and finally admitted again. The refusal depends on remembered hashes, so it
// outlasts the resource.
TEST_F(ManagerTest, DuplicatesRefusedUntilDiscardedHashesAreCleared)
{
    const std::string url = "http://127.0.0.1:1/file.bin";
    ASSERT_EQ(cm_add_server_resource(cm_, -1, url.c_str(), url.size(), nullptr, 0, 0), 0);
    EXPECT_EQ(cm_add_server_resource(cm_, -1, url.c_str(), url.size(), nullptr, 0, 0), CM_ERR_RESOURCE_EXISTS);
    // Differs only in the case of the scheme, and must count as the same resource.
    const std::string upper = "HTTP://127.0.0.1:1/file.bin";
    EXPECT_EQ(cm_add_server_resource(cm_, -1, upper.c_str(), upper.size(), nullptr, 0, 0), CM_ERR_RESOURCE_EXISTS);
    ASSERT_EQ(list_size(&cm_->idle_server_res), 1u);
    EXPECT_EQ(cm_->res_num, 1u);
    EXPECT_EQ(cm_get_report_para(cm_, -1)->server_res_added, 1u);

    // The data manager first holds on to it, then lets it go.
    RESOURCE *r = static_cast<RESOURCE *>(cm_->idle_server_res.sentinel.next->data);
    // Moves the resource by hand: clearing drops the list node, while r still points to the
    // resource, which then goes into the discard list.
    list_clear(&cm_->idle_server_res);
    list_push(&cm_->discard_server_res, r);
    g_abandon_answer = 0;
    ASSERT_EQ(cm_update_connect_status(cm_), 0);
    EXPECT_EQ(list_size(&cm_->discard_server_res), 1u);
    g_abandon_answer = 1;
    ASSERT_EQ(cm_update_connect_status(cm_), 0);
    EXPECT_EQ(list_size(&cm_->discard_server_res), 0u);
    // The resource is gone and the count is back to 0, yet the add below is refused, because the
    // discarded address is still remembered.
    EXPECT_EQ(cm_->res_num, 0u);
    EXPECT_EQ(cm_add_server_resource(cm_, -1, url.c_str(), url.size(), nullptr, 0, 0), CM_ERR_RESOURCE_EXISTS);

    // Low speed against the best seen for more than 10 updates clears the
    // discarded hashes.
    cm_->best_server_speed = 100000;
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(cm_update_connect_status(cm_), 0);
    EXPECT_EQ(cm_add_server_resource(cm_, -1, url.c_str(), url.size(), nullptr, 0, 0), CM_ERR_RESOURCE_EXISTS);
    ASSERT_EQ(cm_update_connect_status(cm_), 0);
    EXPECT_EQ(cm_add_server_resource(cm_, -1, url.c_str(), url.size(), nullptr, 0, 0), 0);
    EXPECT_EQ(list_size(&cm_->idle_server_res), 1u);
}

// An unsupported scheme is treated in two ways: as an ordinary server it is ignored with a success
// code, as the origin it is an error. The return value alone therefore does not tell whether
// anything was added.
TEST_F(ManagerTest, RefusedAndIgnoredResources)
{
    const std::string mms = "mms://127.0.0.1/a.wmv";
    EXPECT_EQ(cm_add_server_resource(cm_, -1, mms.c_str(), mms.size(), nullptr, 0, 0), 0);
    // A non-null start value, so that finding null afterwards proves the failed call cleared the
    // output.
    RESOURCE *origin = reinterpret_cast<RESOURCE *>(1);
    EXPECT_EQ(cm_add_origin_server_resource(cm_, -1, mms.c_str(), mms.size(), nullptr, 0, &origin),
              CM_ERR_UNSUPPORTED_ORIGIN);
    EXPECT_EQ(origin, nullptr);
    EXPECT_EQ(cm_add_active_peer_resource(cm_, -1, "0123456789ABCDEF", nullptr, 100, 0, 0x0100007f, 80, 0, 1, 6),
              0);
    // Both the mms server and the peer were answered with 0, but neither was stored.
    EXPECT_EQ(cm_->res_num, 0u);
    EXPECT_EQ(cm_add_server_resource(nullptr, -1, mms.c_str(), mms.size(), nullptr, 0, 0),
              CM_ERR_NO_CONNECT_MANAGER);
    EXPECT_EQ(cm_add_server_resource(cm_, -1, nullptr, 0, nullptr, 0, 0), MW_ERR_INVALID_ARGUMENT);

    const std::string url = "ftp://127.0.0.1/dir/file.bin";
    ASSERT_EQ(cm_add_origin_server_resource(cm_, -1, url.c_str(), url.size(), nullptr, 0, &origin), 0);
    ASSERT_NE(origin, nullptr);
    EXPECT_EQ(origin->type, FTP_RESOURCE);
    EXPECT_EQ(origin->level, 255u);
    EXPECT_EQ(cm_get_origin_resource(cm_), origin);
}

// Index 2 was never set up. Some calls report an error for it, while adds succeed without storing
// anything and the queries answer as if it were idle and needed nothing.
TEST_F(ManagerTest, UnknownFileIndexTable)
{
    const std::string url = "http://127.0.0.1:1/x.bin";
    uint32_t info[5] = {};
    EXPECT_EQ(cm_set_cdn_mode(cm_, 2, 1), CM_ERR_NO_CONNECT_MANAGER);
    EXPECT_EQ(cm_get_nimbo_info(cm_, 2, info), CM_ERR_NO_CONNECT_MANAGER);
    EXPECT_EQ(cm_is_need_more_cdn_res(cm_, 2), CM_ERR_NO_CONNECT_MANAGER);
    EXPECT_EQ(cm_add_server_resource(cm_, 2, url.c_str(), url.size(), nullptr, 0, 0), 0);
    EXPECT_EQ(cm_add_server_resource(cm_, 2, url.c_str(), url.size(), nullptr, 0, CM_CDN_SERVER_RESOURCE_KIND), 0);
    EXPECT_EQ(cm_get_server_resource_num(cm_) + cm_get_cdn_resource_num(cm_), 0u);
    EXPECT_EQ(cm_is_idle_status(cm_, 2), 1);
    EXPECT_EQ(cm_is_need_more_server_res(cm_, 2), 0);
    EXPECT_EQ(cm_is_need_more_peer_res(cm_, 2), 0);
    // Callers must check for null before reading the report of a file index.
    EXPECT_EQ(cm_get_report_para(cm_, 2), nullptr);
    // The manager itself.
    EXPECT_EQ(cm_is_need_more_server_res(cm_, -1), 1);
    EXPECT_EQ(cm_is_need_more_cdn_res(cm_, -1), 1);
    EXPECT_EQ(cm_get_nimbo_info(cm_, -1, info), 0);
    EXPECT_EQ(info[0], 1u);
}

// The flag needs more ticks than the limit. Starting at limit - 1, the first update reaches the
// limit and leaves the flag at 0; the second goes past it and sets the flag.
TEST_F(ManagerTest, IdleFlagAfterMoreThanTheTicksAndKept)
{
    const uint32_t limit = cm_status_idle_ticks();
    cm_->idle_ticks = limit - 1;
    ASSERT_EQ(cm_update_connect_status(cm_), 0);
    EXPECT_EQ(cm_is_idle_status(cm_, -1), 0);
    ASSERT_EQ(cm_update_connect_status(cm_), 0);
    EXPECT_EQ(cm_is_idle_status(cm_, -1), 1);
    // An idle resource resets the ticks but not the flag.
    const std::string url = "http://127.0.0.1:1/y.bin";
    ASSERT_EQ(cm_add_server_resource(cm_, -1, url.c_str(), url.size(), nullptr, 0, 0), 0);
    ASSERT_EQ(cm_update_connect_status(cm_), 0);
    EXPECT_EQ(cm_->idle_ticks, 0u);
    EXPECT_EQ(cm_is_idle_status(cm_, -1), 1);
    // The flag outlives the reset of the ticks, and this explicit call is what takes it down.
    ASSERT_EQ(cm_set_not_idle_status(cm_, -1), 0);
    EXPECT_EQ(cm_is_idle_status(cm_, -1), 0);
}

// With a max speed of 35000 the base is 3 * 10240 = 30720. Only full 20 s steps count: 19999 ms
// takes off nothing, 40000 ms takes off 20480 and leaves 10240, and 60000 ms takes off all of it.
TEST_F(ManagerTest, ChokeScoreDecays)
{
    // A server pipe is proven: its max speed rounded down to 10240, less
    // 10240 per 20 s.
    DATA_PIPE pipe{};
    pipe.type = HTTP_PIPE;
    pipe.max_speed = 35000;
    pipe.state_change_time = 1000;
    EXPECT_EQ(cm_get_choke_pipe_score(&pipe, 1000), 30720u);
    EXPECT_EQ(cm_get_choke_pipe_score(&pipe, 1000 + 19999), 30720u);
    EXPECT_EQ(cm_get_choke_pipe_score(&pipe, 1000 + 40000), 10240u);
    EXPECT_EQ(cm_get_choke_pipe_score(&pipe, 1000 + 60000), 0u);
    // Taken as unsigned, 500 - 1000 would wrap to a huge elapsed time and bring the score to 0.
    EXPECT_EQ(cm_get_choke_pipe_score(&pipe, 500), 30720u);  // clock behind: no time elapsed
}

class OriginOnlyTest : public ManagerTest {
protected:
    // Written before the manager is created, so the manager starts in origin mode.
    void configure() override { settings_set_bool_item("connect_manager.is_only_using_origin_server", 1); }
};

TEST_F(OriginOnlyTest, SettingKeepsOriginMode)
{
    EXPECT_EQ(cm_get_origin_mode(cm_), 1u);
    // The call reports success even though the setting overrides it, so the mode has to be read
    // back.
    ASSERT_EQ(cm_set_origin_mode(cm_, 0), 0);
    EXPECT_EQ(cm_get_origin_mode(cm_), 1u);
}

TEST_F(ManagerTest, OriginModeCanBeTurnedOff)
{
    EXPECT_EQ(cm_get_origin_mode(cm_), 0u);
    cm_set_origin_mode(cm_, 1);
    EXPECT_EQ(cm_get_origin_mode(cm_), 1u);
    cm_set_origin_mode(cm_, 0);
    EXPECT_EQ(cm_get_origin_mode(cm_), 0u);
}

// ---- Real HTTP pipes on a running frame ----

// Runs body on the frame thread; a post that fails or a body that does not
// run in time fails the test.
void on_frame(std::function<void()> body) { ASSERT_TRUE(frame_test::on_frame(std::move(body))); }

// Runs the manager with its real pipe modules. Manager calls go through on_frame so that they
// share the thread on which the pipes' socket work is handled.
class PipeCreationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_critical_error(0);
        settings_initialize();
        set_wifi(true);
        set_asyn_frame_clock(virtual_clock);
        ASSERT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
        // Starts as a failure, so a body that never ran is not mistaken for a good setup.
        int32_t rc = -1;
        on_frame([&] {
            // Each step runs only if the one before gave 0, so rc keeps the first error.
            rc = init_range_module();
            if (rc == 0)
                rc = init_connect_manager_module();
            if (rc == 0)
                rc = init_socket_proxy_module();
            if (rc == 0)
                rc = init_http_pipe_module();
            if (rc == 0)
                rc = init_ftp_pipe_module();
            if (rc == 0)
                rc = cm_init_connect_manager(&cm_, nullptr, abandon);
        });
        ASSERT_EQ(rc, 0);
    }
    // The manager goes first, which closes its pipes; then the frame is drained, and only then are
    // the modules stopped, in the reverse of their start order. The clock is removed after the
    // frame has stopped using it.
    void TearDown() override
    {
        on_frame([&] {
            // Still null when an earlier module failed to start and the manager was never created.
            if (cm_ != nullptr)
                cm_uninit_connect_manager(cm_);
            cm_ = nullptr;
        });
        // Cancelled socket operations come back before the modules stop.
        EXPECT_TRUE(frame_test::drain_frame());
        on_frame([&] {
            uninit_ftp_pipe_module();
            uninit_http_pipe_module();
            uninit_socket_proxy_module();
            uninit_connect_manager_module();
            uninit_range_module();
        });
        stop_asyn_frame();
        set_asyn_frame_clock(nullptr);
        set_wifi(false);
        settings_uninitialize();
    }
    // The path differs for each i, so the addresses are not refused as duplicates although they
    // share one host and port.
    std::string url(int i) const
    {
        return "http://127.0.0.1:" + std::to_string(closed_.port()) + "/f" + std::to_string(i) + ".bin";
    }

    CONNECT_MANAGER *cm_ = nullptr;
    // Where nothing listens: every connection is refused.
    ClosedPort closed_;
};

// Ten servers compete for six places. Failures are made by setting pipe states by hand and time by
// moving g_now, so the counts do not depend on when the real refusals arrive.
TEST_F(PipeCreationTest, PassRespectsTaskLimitsAndRetriesServersAfterTheirInterval)
{
    on_frame([&] {
        for (int i = 0; i < 10; ++i) {
            const std::string u = url(i);
            ASSERT_EQ(cm_add_server_resource(cm_, -1, u.c_str(), u.size(), nullptr, 0, 0), 0);
        }
        ASSERT_EQ(cm_create_pipes(cm_), 0);
        // Six pipes at most, all connecting.
        EXPECT_EQ(cm_get_connecting_server_pipe_num(cm_), 6u);
        EXPECT_EQ(cm_->pipe_num, 6u);
        EXPECT_EQ(list_size(&cm_->idle_server_res), 4u);
        EXPECT_EQ(list_size(&cm_->using_server_res), 6u);
        EXPECT_EQ(cm_get_server_pipe_budget(cm_), 0u);
        // With the budget at 0 a further pass changes nothing.
        ASSERT_EQ(cm_create_pipes(cm_), 0);
        EXPECT_EQ(cm_->pipe_num, 6u);

        // Two pipes fail: their resources wait in the retry list and the
        // next pass fills the two places from the idle list first.
        LIST_NODE *n = cm_->connecting_server_pipes.sentinel.next;
        DATA_PIPE *a = static_cast<DATA_PIPE *>(n->data);
        DATA_PIPE *b = static_cast<DATA_PIPE *>(n->next->data);
        // Remembered now, because the pass below removes the failed pipe, while its resource lives
        // on in the retry list.
        RESOURCE *ra = a->resource;
        a->state = PIPE_FAILURE;
        b->state = PIPE_FAILURE;
        ASSERT_EQ(cm_create_pipes(cm_), 0);
        // 6 - 2 failed + 2 from the idle list = 6, which leaves 4 - 2 = 2 idle.
        EXPECT_EQ(cm_->pipe_num, 6u);
        EXPECT_EQ(list_size(&cm_->idle_server_res), 2u);
        EXPECT_EQ(list_size(&cm_->retry_server_res), 2u);
        EXPECT_EQ(ra->retry_times, 1u);

        // Four more fail: the last two idle servers take two places; the
        // failed servers wait out their retry interval (2 s after a first
        // failure), so the other places stay empty until then.
        LIST_NODE *m = cm_->connecting_server_pipes.sentinel.next;
        // Only the states are changed here, so the list stays intact while it is walked; the pass
        // below does the moving.
        for (int i = 0; i < 4; ++i, m = m->next)
            static_cast<DATA_PIPE *>(m->data)->state = PIPE_FAILURE;
        ASSERT_EQ(cm_create_pipes(cm_), 0);
        // 6 - 4 failed + the last 2 idle = 4 pipes, and 2 + 4 = 6 resources now wait for a retry.
        EXPECT_EQ(cm_->pipe_num, 4u);
        EXPECT_EQ(list_size(&cm_->idle_server_res), 0u);
        EXPECT_EQ(list_size(&cm_->retry_server_res), 6u);
        // One millisecond short of the 2 s interval: nobody is due yet.
        g_now += 1999;
        ASSERT_EQ(cm_create_pipes(cm_), 0);
        EXPECT_EQ(cm_->pipe_num, 4u);
        g_now += 1;
        ASSERT_EQ(cm_create_pipes(cm_), 0);
        // At exactly 2000 ms all six are due, as they failed at the same virtual time, but only
        // two places are free: 4 + 2 = 6 pipes and 6 - 2 = 4 still waiting.
        EXPECT_EQ(cm_->pipe_num, 6u);
        EXPECT_EQ(list_size(&cm_->retry_server_res), 4u);
        // The lowest retry score comes back first.
        EXPECT_TRUE(listed(&cm_->using_server_res, ra));
        // No resource was lost on the way: 6 in use and 4 waiting for a retry.
        EXPECT_EQ(cm_->res_num, 10u);
    });
}

// Three servers stay under the limit of six, so each one has a pipe before the pause and the
// counts compare directly.
TEST_F(PipeCreationTest, PauseMovesResourcesToCandidatesAndResumeReopens)
{
    on_frame([&] {
        for (int i = 0; i < 3; ++i) {
            const std::string u = url(i);
            ASSERT_EQ(cm_add_server_resource(cm_, -1, u.c_str(), u.size(), nullptr, 0, 0), 0);
        }
        ASSERT_EQ(cm_create_pipes(cm_), 0);
        EXPECT_EQ(cm_->pipe_num, 3u);
        ASSERT_EQ(cm_pause_pipes(cm_), 0);
        EXPECT_EQ(cm_is_pause_pipes(cm_), 1);
        EXPECT_EQ(cm_->pipe_num, 0u);
        EXPECT_EQ(list_size(&cm_->candidate_server_res), 3u);
        ASSERT_EQ(cm_create_pipes(cm_), 0);  // paused: nothing
        EXPECT_EQ(cm_->pipe_num, 0u);
        // Resuming opens the pipes itself; the count is checked without another creation pass in
        // between.
        ASSERT_EQ(cm_resume_pipes(cm_), 0);
        EXPECT_EQ(cm_->pipe_num, 3u);
        EXPECT_EQ(list_size(&cm_->candidate_server_res), 0u);
    });
}

// Origin and three servers have one pipe each. Switching mode closes the other three pipes at
// once, 4 - 3 = 1, but their resources stay in the discard list until the next update.
TEST_F(PipeCreationTest, OriginDownloadModeDiscardsTheOthers)
{
    on_frame([&] {
        RESOURCE *origin = nullptr;
        const std::string o = url(99);
        ASSERT_EQ(cm_add_origin_server_resource(cm_, -1, o.c_str(), o.size(), nullptr, 0, &origin), 0);
        for (int i = 0; i < 3; ++i) {
            const std::string u = url(i);
            ASSERT_EQ(cm_add_server_resource(cm_, -1, u.c_str(), u.size(), nullptr, 0, 0), 0);
        }
        ASSERT_EQ(cm_create_pipes(cm_), 0);
        EXPECT_EQ(cm_->pipe_num, 4u);
        ASSERT_EQ(cm_set_origin_download_mode(cm_, origin), 0);
        EXPECT_EQ(cm_get_origin_mode(cm_), 1u);
        EXPECT_EQ(cm_->pipe_num, 1u);
        EXPECT_EQ(list_size(&cm_->discard_server_res), 3u);
        // The next update destroys the discarded ones, never the origin.
        ASSERT_EQ(cm_create_pipes(cm_), 0);
        EXPECT_EQ(list_size(&cm_->discard_server_res), 0u);
        EXPECT_EQ(cm_->res_num, 1u);
        EXPECT_EQ(cm_get_origin_resource(cm_), origin);
    });
}

}  // namespace

}  // namespace connect_manager_tests
