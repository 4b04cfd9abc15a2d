// The connect manager settings block (store values, fixed per-task limits,
// slow-network values), the low-speed test, the task filter over a list of
// pipes, the ordering helper and the global filter.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/list.h"
#include "common/common/settings.h"
#include "common/common/url.h"
#include "common/interface/os_socket.h"
#include "download_engine/connect_manager/connect_manager.h"
#include "download_engine/connect_manager/connect_manager_setting.h"
#include "download_engine/connect_manager/global_connect_manager.h"

namespace connect_manager_setting_tests {

namespace {

// No test moves this clock. Its start of 1000000 leaves room for the tests to place a state change
// up to 10000 ms back without the unsigned subtraction wrapping below zero.
std::atomic<uint32_t> g_now{1000000};
int32_t virtual_clock(uint32_t *ms)
{
    *ms = g_now.load();
    return 0;
}

// Drops whatever network state the previous call left before setting up the new one, so it can be
// called repeatedly. With on false the network simply stays uninitialised, which is the state the
// slow-network tests rely on.
void set_wifi(bool on)
{
    mw_uninit_network();
    if (on) {
        mw_init_network(0, nullptr);
        mw_check_net_connection_result();
    }
}

class SettingTest : public ::testing::Test {
protected:
    // Does not read the connect manager settings: the values are taken from the store and the
    // network state when cm_init_connect_manager_setting runs, so a test first writes its keys and
    // picks its network, then calls it.
    void SetUp() override
    {
        settings_initialize();
        set_asyn_frame_clock(virtual_clock);
        set_wifi(true);
    }
    void TearDown() override
    {
        cm_uninit_connect_manager_setting();
        set_wifi(false);
        set_asyn_frame_clock(nullptr);
        settings_uninitialize();
    }
};

TEST_F(SettingTest, EmptyStoreGivesFixedTaskLimitsAndStoresDefaults)
{
    ASSERT_EQ(cm_init_connect_manager_setting(), 0);
    EXPECT_EQ(cm_max_pipe_num(), 6u);
    EXPECT_EQ(cm_max_server_pipe_num(), 6u);
    EXPECT_EQ(cm_max_peer_pipe_num(), 6u);
    EXPECT_EQ(cm_max_connecting_pipe_num(), 6u);
    EXPECT_EQ(cm_max_connecting_server_pipe_num(), 6u);
    EXPECT_EQ(cm_max_connecting_peer_pipe_num(), 6u);
    EXPECT_EQ(cm_pipes_num_low_limit(), 2u);
    EXPECT_EQ(cm_is_use_global_strategy(), 0u);
    EXPECT_EQ(cm_global_test_speed_pipe_num(), 1u);
    // Wi-Fi values.
    EXPECT_EQ(cm_global_max_pipe_num(), 64u);
    EXPECT_EQ(cm_pipe_speed_test_time(), 8000u);
    EXPECT_EQ(cm_status_idle_ticks(), 999999u);
    EXPECT_EQ(cm_global_max_filter_pipe_num(), 21u);
    EXPECT_EQ(cm_filt_speed(), 40960u);
    EXPECT_EQ(cm_is_enable_p2p_tcp_broker(), 1u);
    // A missing key stores its default.
    int32_t stored = 0;
    ASSERT_EQ(settings_get_int_item("connect_manager.max_res_retry_times", &stored), 0);
    EXPECT_EQ(stored, 3);
    // Set back to 0 so that the value of the previous key cannot pass for this one. The store
    // receives 15 here although the limit in force, checked above, is 6.
    stored = 0;
    settings_get_int_item("connect_manager.max_pipe_num", &stored);
    EXPECT_EQ(stored, 15);
}

// The stored 20 and 3 lie on either side of the fixed limit of 6 and neither changes it, and the
// stored global strategy switch is ignored as well. The retry count of 7 does get through, so the
// store is being read.
TEST_F(SettingTest, StoreCannotRaiseTaskLimitsButLowersFilterFloor)
{
    settings_set_int_item("connect_manager.max_pipe_num", 20);
    settings_set_int_item("connect_manager.max_connecting_num", 3);
    settings_set_bool_item("connect_manager.is_use_global_strategy", 1);
    settings_set_int_item("connect_manager.max_res_retry_times", 7);
    ASSERT_EQ(cm_init_connect_manager_setting(), 0);
    EXPECT_EQ(cm_max_pipe_num(), 6u);
    EXPECT_EQ(cm_max_connecting_pipe_num(), 6u);
    EXPECT_EQ(cm_is_use_global_strategy(), 0u);
    EXPECT_EQ(cm_max_res_retry_times(), 7u);
    // min(5, 20 / 3, 3 / 3) as read.
    EXPECT_EQ(cm_pipes_num_low_limit(), 1u);
}

TEST_F(SettingTest, SlowNetworkForcesItsValues)
{
    // Has to come before the settings are read, because SetUp left the fast network on. The four
    // switches below are stored as 1, so the zeros expected later can only come from the slow
    // network overriding the store.
    set_wifi(false);
    settings_set_bool_item("connect_manager.enable_p2p_tcp_broker", 1);
    settings_set_bool_item("connect_manager.enable_p2p_udp_broker", 1);
    settings_set_bool_item("connect_manager.enable_p2p_udt", 1);
    settings_set_bool_item("connect_manager.enable_p2p_punch_hole", 1);
    ASSERT_EQ(cm_init_connect_manager_setting(), 0);
    EXPECT_EQ(cm_is_enable_p2p_tcp_broker(), 0u);
    EXPECT_EQ(cm_is_enable_p2p_udp_broker(), 0u);
    EXPECT_EQ(cm_is_enable_p2p_udt(), 0u);
    EXPECT_EQ(cm_is_enable_punch_hole(), 0u);
    // Plain peer TCP is not among the switches forced off.
    EXPECT_EQ(cm_is_enable_p2p_tcp(), 1u);
    EXPECT_EQ(cm_global_max_pipe_num(), 10u);
    EXPECT_EQ(cm_global_task_test_time(), 600000u);
    EXPECT_EQ(cm_pipe_speed_test_time(), 200000u);
    EXPECT_EQ(cm_filt_speed(), 2048u);
    EXPECT_EQ(cm_refuse_more_res_speed_limit(), 15360u);
    EXPECT_EQ(cm_excellent_choke_res_speed(), 6144u);
    EXPECT_EQ(cm_status_idle_ticks(), 9999999u);
    EXPECT_EQ(cm_global_max_filter_pipe_num(), 3u);
}

TEST_F(SettingTest, P2pModeSwitchesPeerDownload)
{
    struct Case {
        int32_t mode;
        bool wifi;
        // Mode 0 enables peer download even on the slow network, mode 2 disables it even on Wi-Fi,
        // and mode 1 follows the network: 1 with Wi-Fi, 0 without.
        uint32_t enabled;
    } cases[] = {{0, false, 1}, {2, true, 0}, {1, true, 1}, {1, false, 0}};
    for (const Case &c : cases) {
        // Both the network and the mode must be in place before the init call, which is repeated
        // for each row with no uninit in between and has to replace the earlier result.
        set_wifi(c.wifi);
        settings_set_int_item("system.p2p_mode", c.mode);
        ASSERT_EQ(cm_init_connect_manager_setting(), 0);
        EXPECT_EQ(cm_is_enable_p2p_download(), c.enabled) << "mode " << c.mode << " wifi " << c.wifi;
    }
}

TEST_F(SettingTest, SettersChangeLimitsAndFilterFloor)
{
    ASSERT_EQ(cm_init_connect_manager_setting(), 0);
    // Lowers the total, server and peer limits together and writes to the store, but leaves the
    // connecting limit at 6. The filter floor follows the smaller limit: 3 / 3 gives 1.
    ASSERT_EQ(cm_set_settings_max_pipe(3), 0);
    EXPECT_EQ(cm_max_pipe_num(), 3u);
    EXPECT_EQ(cm_max_server_pipe_num(), 3u);
    EXPECT_EQ(cm_max_peer_pipe_num(), 3u);
    EXPECT_EQ(cm_max_connecting_pipe_num(), 6u);
    EXPECT_EQ(cm_pipes_num_low_limit(), 1u);
    int32_t stored = 0;
    settings_get_int_item("connect_manager.max_peer_pipe_num", &stored);
    EXPECT_EQ(stored, 3);

    // A connecting limit of 0 also pulls the filter floor down to 0, so the floor no longer keeps
    // a last pipe. Unlike the setter above, this one leaves the stored max_connecting_num alone.
    ASSERT_EQ(cm_set_normal_dispatch_pipe(0), 0);
    EXPECT_EQ(cm_max_connecting_server_pipe_num(), 0u);
    EXPECT_EQ(cm_pipes_num_low_limit(), 0u);
    stored = 0;
    settings_get_int_item("connect_manager.max_connecting_num", &stored);
    EXPECT_EQ(stored, 15);  // the store keeps what it had
}

TEST_F(SettingTest, ServerAddressSwitches)
{
    settings_set_bool_item("connect_manager.enable_ftp_download", 0);
    ASSERT_EQ(cm_init_connect_manager_setting(), 0);
    EXPECT_EQ(cm_is_enable_server_res(nullptr, MW_URL_TYPE_HTTP), 1);
    EXPECT_EQ(cm_is_enable_server_res(nullptr, MW_URL_TYPE_HTTPS), 1);
    EXPECT_EQ(cm_is_enable_server_res(nullptr, MW_URL_TYPE_FTP), 0);
    EXPECT_EQ(cm_is_enable_server_res(nullptr, MW_URL_TYPE_MMS), 1);  // the adders refuse it
    // The general server switch overrides the per-protocol ones: HTTP was allowed a moment ago and
    // is now refused. The change counts only after the settings are read again.
    settings_set_bool_item("connect_manager.enable_server_download", 0);
    ASSERT_EQ(cm_init_connect_manager_setting(), 0);
    EXPECT_EQ(cm_is_enable_server_res(nullptr, MW_URL_TYPE_HTTP), 0);
}

// ---- The low-speed test ----

class FilterTest : public SettingTest {
protected:
    void SetUp() override
    {
        // The base fixture must run first, since it opens the store and brings up Wi-Fi; the
        // values read afterwards are the ones the filter tests compute with.
        SettingTest::SetUp();
        ASSERT_EQ(cm_init_connect_manager_setting(), 0);
    }
};

TEST_F(FilterTest, LowSpeedTestTable)
{
    // Wi-Fi: filt_speed 40960, filt_max_speed 10240, 3 grace passes, ratio 90.
    struct Case {
        // The first four columns are inputs, the last two the verdict and the grace count left in
        // the pipe. A pipe is slow when the total without it still exceeds 90 percent of the
        // total. In the row with 1000000 and 50000 that share test alone would say slow (950000 >
        // 900000), but the pipe's own speed lies above 40960 and spares it.
        uint32_t total, speed, max_speed, grace;
        int32_t slow;
        uint32_t grace_after;
    } cases[] = {
        {100000, 0, 0, 0, 1, 0},          // brings nothing
        {0, 0, 0, 0, 1, 0},               // nothing at all: still slow
        {100000, 5000, 5000, 0, 1, 0},    // 95000 > 90000 without it
        {100000, 10000, 10000, 2, 0, 0},  // exactly the unprotected share: kept, grace reset
        {100000, 20000, 20000, 0, 0, 0},
        {1000000, 50000, 50000, 0, 0, 0}, // above filt_speed: never slow
        {100000, 5000, 20000, 0, 0, 1},   // once fast: spared
        {100000, 5000, 20000, 2, 0, 3},
        {100000, 5000, 20000, 3, 1, 3},   // grace used up
    };
    for (const Case &c : cases) {
        // Filter and pipe are built afresh for each row, so no total or grace count carries over
        // from one row to the next.
        FILTER_MANAGER filter{};
        cm_init_filter_para(&filter, c.total);
        DATA_PIPE pipe{};
        pipe.speed = c.speed;
        pipe.max_speed = c.max_speed;
        pipe.filter_grace_count = c.grace;
        EXPECT_EQ(cm_is_lower_speed_pipe(&filter, &pipe), c.slow) << c.total << "/" << c.speed;
        EXPECT_EQ(pipe.filter_grace_count, c.grace_after) << c.total << "/" << c.speed;
    }
}

TEST_F(FilterTest, OnceFastPipeSurvivesThreePassesThenFails)
{
    // The same pipe goes through all four calls because its grace count is kept in the pipe
    // itself. It is slow by share (99000 > 90000), but its peak of 30000 is above 10240, so three
    // calls use up the grace and the fourth reports it slow.
    FILTER_MANAGER filter{};
    cm_init_filter_para(&filter, 100000);
    DATA_PIPE pipe{};
    pipe.speed = 1000;
    pipe.max_speed = 30000;
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_EQ(cm_is_lower_speed_pipe(&filter, &pipe), 0) << pass;
    EXPECT_EQ(cm_is_lower_speed_pipe(&filter, &pipe), 1);
}

// ---- The task filter over a manager's working pipes ----

// Pipes and resources of no real kind: closing them does nothing, so the
// test sees exactly what the filter takes out of the lists.
struct FakePipes {
    std::vector<RESOURCE> resources;
    std::vector<DATA_PIPE> pipes;
};

class TaskFilterTest : public FilterTest {
protected:
    void SetUp() override
    {
        FilterTest::SetUp();
        // The global structure is set up before the manager and taken down after it.
        ASSERT_EQ(gcm_init_struct(), 0);
        ASSERT_EQ(cm_init_connect_manager(&cm_, nullptr, nullptr), 0);
    }
    void TearDown() override
    {
        // The fakes are the test's: empty the lists before the manager goes.
        list_clear(&cm_->working_server_pipes);
        list_clear(&cm_->using_server_res);
        list_clear(&cm_->candidate_server_res);
        // The counts are zeroed along with the lists, so the manager does not go down with numbers
        // for pipes and resources it no longer holds.
        cm_->pipe_num = 0;
        cm_->res_num = 0;
        cm_uninit_connect_manager(cm_);
        gcm_uninit_struct();
        FilterTest::TearDown();
    }
    // Working server pipes with these speeds, downloading long enough to be
    // tested.
    void add_pipes(const std::vector<uint32_t> &speeds, const std::vector<uint32_t> &scores = {})
    {
        // Both vectors get their full size before any address is taken. The lists and the pipes'
        // resource pointers refer to the elements, so a later resize could leave them dangling;
        // call this once per test.
        fakes_.resources.resize(speeds.size());
        fakes_.pipes.resize(speeds.size());
        uint32_t total = 0;
        for (size_t i = 0; i < speeds.size(); ++i) {
            RESOURCE &r = fakes_.resources[i];
            // With a single pipe per resource, a pipe closed by the filter shows up as its
            // resource arriving on candidate_server_res.
            r.pipe_count = 1;
            DATA_PIPE &p = fakes_.pipes[i];
            p.state = PIPE_DOWNLOADING;
            // The peak equals the current speed, so the slow pipes of these tests stay under 10240
            // and get no grace passes.
            p.speed = p.max_speed = speeds[i];
            // Scores decide the order of the walk and speeds the verdict. Giving them separately
            // lets a test put a fast pipe at the bottom of the order.
            p.score = scores.empty() ? speeds[i] : scores[i];
            // 9000 ms in the state is past the 8000 ms a pipe must have been downloading before it
            // is tested.
            p.state_change_time = g_now.load() - 9000;
            p.resource = &r;
            list_push(&cm_->working_server_pipes, &p);
            list_push(&cm_->using_server_res, &r);
            total += speeds[i];
        }
        cm_->pipe_num = static_cast<uint32_t>(speeds.size());
        // The filter takes its total from here, so it must match the sum of the speeds given to
        // the pipes.
        cm_->server_speed = total;
    }
    std::vector<uint32_t> working_speeds()
    {
        std::vector<uint32_t> out;
        LIST *l = &cm_->working_server_pipes;
        for (LIST_NODE *n = l->sentinel.next; n != &l->sentinel; n = n->next)
            out.push_back(static_cast<DATA_PIPE *>(n->data)->speed);
        return out;
    }

    CONNECT_MANAGER *cm_ = nullptr;
    FakePipes fakes_;
};

TEST_F(TaskFilterTest, ClosesSlowPipesFromTheBottomDownToTheFloor)
{
    // Total 100000, line 90000: a pipe below 10000 is slow.
    add_pipes({1000, 60000, 30000, 0, 9000});
    ASSERT_EQ(cm_filter_pipes(cm_), 0);
    // Ordered 60000, 30000, 9000, 1000, 0: the last three are slow and the
    // floor of 2 pipes stops the walk at 30000.
    EXPECT_EQ(working_speeds(), (std::vector<uint32_t>{60000, 30000}));
    EXPECT_EQ(list_size(&cm_->candidate_server_res), 3u);
    // The speeds of the closed pipes leave the total as well: 100000 - 0 - 1000 - 9000.
    EXPECT_EQ(cm_->server_speed, 90000u);
}

TEST_F(TaskFilterTest, NotSlowLowestPipeProtectsTheList)
{
    // Scores from the last update: the two higher-scored pipes now bring
    // nothing (slow), the lowest-scored one carries the task (not slow).
    add_pipes({0, 0, 25000}, {90000, 50000, 10000});
    // The walk starts at the lowest score, which is the pipe with 25000. Without it the total
    // would be 0, not above the line of 22500, so it is not slow and the walk ends there. The
    // floor is not what saves the others: with three pipes and a floor of 2, one could still have
    // been closed.
    EXPECT_EQ(cm_filter_pipes(cm_), 0);
    EXPECT_EQ(working_speeds(), (std::vector<uint32_t>{0, 0, 25000}));
    EXPECT_EQ(list_size(&cm_->candidate_server_res), 0u);
}

TEST_F(TaskFilterTest, YoungOrNotDownloadingPipesAreSkipped)
{
    add_pipes({60000, 0, 0, 0});
    // Pipes 1 to 3 all have speed 0 and would count as slow. This state and the recent change time
    // below are the only things that keep two of them; they are set after add_pipes, which fills
    // both fields.
    fakes_.pipes[1].state = PIPE_CHOKED;
    fakes_.pipes[2].state_change_time = g_now.load() - 100;  // below 8000 ms
    ASSERT_EQ(cm_filter_pipes(cm_), 0);
    // Only the fourth pipe goes.
    EXPECT_EQ(working_speeds().size(), 3u);
    EXPECT_EQ(list_size(&cm_->candidate_server_res), 1u);
    // Compared by address, since the speeds of the three idle pipes are equal and could not tell
    // which one was closed.
    EXPECT_EQ(cm_->candidate_server_res.sentinel.next->data, &fakes_.resources[3]);
}

// ---- Ordering ----

uint32_t score_of(void *e) { return *static_cast<uint32_t *>(e); }
int32_t not_zero(void *e) { return *static_cast<uint32_t *>(e) != 0 ? 1 : 0; }
// The ordering helper takes plain functions that receive only the element, so the dropped ones are
// collected in a global, which the test empties before use.
std::vector<void *> g_dropped;
int32_t drop(void *e)
{
    g_dropped.push_back(e);
    return 0;
}

// The elements are told apart by address, which makes the order of the two fives visible: 9 first,
// then v[0] before v[3] as in the source, then 1. The 0 fails the validity function and goes to
// drop instead of the result. The source ends up empty, so elements are moved, not copied.
TEST(OrderListTest, OrdersHighestFirstKeepsTiesAndDropsInvalid)
{
    uint32_t v[] = {5, 0, 9, 5, 1};
    LIST src, dst;
    list_init(&src);
    list_init(&dst);
    for (uint32_t &x : v)
        list_push(&src, &x);
    g_dropped.clear();
    ASSERT_EQ(cm_get_order_list(&src, &dst, score_of, not_zero, drop), 0);
    EXPECT_EQ(list_size(&src), 0u);
    std::vector<void *> order;
    for (LIST_NODE *n = dst.sentinel.next; n != &dst.sentinel; n = n->next)
        order.push_back(n->data);
    EXPECT_EQ(order, (std::vector<void *>{&v[2], &v[0], &v[3], &v[4]}));
    EXPECT_EQ(g_dropped, (std::vector<void *>{&v[1]}));
    list_clear(&dst);
}

// ---- Global filter ----

TEST_F(FilterTest, GlobalFilterMarksWithinBudget)
{
    // Four pipes ordered by score; global pipe count 45 over 64 - 21 = 43:
    // budget 2, no idle resources.
    DATA_PIPE pipes[5]{};
    PIPE_WRAP wraps[5]{};
    // Listed from the highest score down, because the walk relies on that order and starts at the
    // tail.
    const uint32_t speeds[5] = {80000, 9000, 5000, 3000, 1000};
    LIST list;
    list_init(&list);
    uint32_t total = 0;
    for (int i = 0; i < 5; ++i) {
        pipes[i].state = PIPE_DOWNLOADING;
        pipes[i].speed = pipes[i].score = pipes[i].max_speed = speeds[i];
        pipes[i].state_change_time = g_now.load() - 10000;
        // Starting from 1 makes a later 0 proof that the walk examined the pipe, while a pipe it
        // did not reach keeps 1.
        pipes[i].low_speed_mark = 1;  // cleared by the walk
        wraps[i].pipe = &pipes[i];
        list_push(&list, &wraps[i]);
        total += speeds[i];
    }
    FILTER_MANAGER filter{};
    cm_init_filter_para(&filter, total);
    // The global pipe count is passed in and is not the length of the list, so five pipes can
    // stand for a load of 45.
    ASSERT_EQ(gcm_do_global_filter_dispatch(&filter, &list, nullptr, 45), 0);
    EXPECT_EQ(pipes[4].low_speed_mark, 1u);
    EXPECT_EQ(pipes[3].low_speed_mark, 1u);
    EXPECT_EQ(pipes[2].low_speed_mark, 0u);  // budget spent: the walk stops here
    EXPECT_EQ(pipes[1].low_speed_mark, 1u);  // never reached, its old mark stays
    EXPECT_EQ(pipes[0].low_speed_mark, 1u);  // the first is never examined
    // The marks of pipes 3 and 4 were 1 from the start; this total shows they were really judged
    // slow, as their 3000 and 1000 have been taken off.
    EXPECT_EQ(filter.total_speed, total - 4000);

    // Within the pipe limit and without idle resources, only zero-score
    // pipes may be marked.
    pipes[4].score = pipes[4].speed = 0;
    // Filled again because the first walk took 4000 off the total.
    cm_init_filter_para(&filter, total);
    ASSERT_EQ(gcm_do_global_filter_dispatch(&filter, &list, nullptr, 10), 0);
    EXPECT_EQ(pipes[4].low_speed_mark, 1u);
    // Its mark from the first walk is cleared: the speed is still low, but the score is not zero.
    EXPECT_EQ(pipes[3].low_speed_mark, 0u);
    list_clear(&list);
}

}  // namespace

}  // namespace connect_manager_setting_tests
