// The scheduler with the real engine, driven through the runtime: the
// network states from the runtime's connection check, the lazy engine start
// and its restart guard, the tick's handling of the engine's errors and of
// an engine stopped behind the task manager's back, the free-space rule at
// start, and the settings copied into the engine.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "common/common/critical_error.h"
#include "common/common/settings.h"
#include "download_engine/build/eg_interface.h"
#include "egm/tests/egm_test_support.h"

namespace {

using egm_test::on_thread;
using egm_test::TaskManagerTest;
using egm_test::tick;

std::atomic<int32_t> g_cb_result{99};
std::atomic<int32_t> g_cb_iap{99};
void net_cb(int32_t iap, int32_t result, uint32_t)
{
    g_cb_iap = iap;
    g_cb_result = result;
}

int32_t net_state() { return on_thread([] { return em_get_net_state(); }); }

class SchedulerTest : public TaskManagerTest {
protected:
    void SetUp() override
    {
        TaskManagerTest::SetUp();
        g_cb_result = 99;
        g_cb_iap = 99;
    }
    // Connects the network and starts the engine through a "starts" operation.
    void run_engine()
    {
        ASSERT_EQ(egm_init_network(0), 0);
        ASSERT_TRUE(egm_test::eventually([] { return net_state() == EM_NET_CONNECTING; }));
        tick();
        ASSERT_EQ(net_state(), EM_NET_CONNECTED);
        EXPECT_EQ(eg_check_running(), 0) << "the engine starts only when something needs it";
        ASSERT_EQ(egm_clean_host(), 0);
        ASSERT_EQ(eg_check_running(), 1);
    }
};

// The result of the runtime's connection check decides the state; the
// network-change callback hears (0, type) only when connected.
TEST_F(SchedulerTest, NetworkStatesFromTheConnectionCheck)
{
    struct Case {
        int32_t check_result;
        int32_t state;
        int32_t callback;
    } cases[] = {{0, EM_NET_CONNECTED, 0}, {1727, EM_NET_FAILED, -1}, {1726, EM_NET_NONE, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.check_result);
        ASSERT_EQ(restart(), 0);
        ASSERT_EQ(egm_set_network_cnt_notify_callback(net_cb), 0);
        ASSERT_EQ(egm_settings_set_int_item("system.ui_iap_id", 4), 0);
        mw_set_next_net_check_result(c.check_result);
        ASSERT_EQ(egm_init_network(4), 0);
        // The network starts before the init returns; the check completes at a tick.
        EXPECT_TRUE(egm_test::eventually([] { return net_state() == EM_NET_CONNECTING; }));
        tick();
        EXPECT_EQ(net_state(), c.state);
        EXPECT_EQ(g_cb_result.load(), c.callback);
        EXPECT_EQ(g_cb_iap.load(), 4);
        EXPECT_EQ(egm_get_network_status(), c.state == EM_NET_CONNECTED ? 2 : 0);
    }
    // A network already up refuses a second start, but the call itself is 0.
    EXPECT_EQ(egm_init_network(1), 0);
}

TEST_F(SchedulerTest, TheEngineStartsLazilyAndOnlyOnceConnected)
{
    EXPECT_EQ(eg_check_running(), 0);
    // Without network the start waits; the request starts the network.
    EXPECT_EQ(egm_clean_host(), -1);
    EXPECT_EQ(eg_check_running(), 0);
    EXPECT_EQ(net_state(), EM_NET_CONNECTING);
    tick();  // connected and notified: the pending start is carried out
    EXPECT_EQ(net_state(), EM_NET_CONNECTED);
    EXPECT_EQ(eg_check_running(), 1);
}

TEST_F(SchedulerTest, TwoEngineStartsWithinASecondAreRefused)
{
    run_engine();
    EXPECT_EQ(on_thread([] { return em_start_eg_sub_step(); }), 0);
    EXPECT_EQ(on_thread([] { return em_start_eg_sub_step(); }), EGM_ERR_RESTART_TOO_SOON);
    egm_test::advance_clock(999);
    EXPECT_EQ(on_thread([] { return em_start_eg_sub_step(); }), EGM_ERR_RESTART_TOO_SOON);
    egm_test::advance_clock(1);
    EXPECT_EQ(on_thread([] { return em_start_eg_sub_step(); }), 0);
    egm_test::g_virtual_ms.fetch_sub(5000);  // the clock went back
    EXPECT_EQ(on_thread([] { return em_start_eg_sub_step(); }), EGM_ERR_RESTART_TOO_SOON);
}

// 1726 from the engine: the network is started again and the engine
// restarts at the first tick after the connection.
TEST_F(SchedulerTest, EngineWithoutNetworkRestartsAfterTheNextConnection)
{
    run_engine();
    mw_uninit_network();  // the runtime's network went away
    ASSERT_EQ(eg_check_critical_error(), 1726);
    tick();
    EXPECT_EQ(eg_check_running(), 0);
    EXPECT_EQ(net_state(), EM_NET_CONNECTING);
    tick();
    EXPECT_EQ(net_state(), EM_NET_CONNECTED);
    EXPECT_EQ(eg_check_running(), 1);
}

// 1727: the network is torn down and the engine stays stopped.
TEST_F(SchedulerTest, EngineNetworkFailureTearsTheNetworkDown)
{
    run_engine();
    set_critical_error(1727);
    tick();
    EXPECT_EQ(eg_check_running(), 0);
    EXPECT_EQ(net_state(), EM_NET_NONE);
    EXPECT_EQ(egm_get_network_status(), 0);
    set_critical_error(0);
    tick();
    tick();
    EXPECT_EQ(eg_check_running(), 0);
}

// The init starts the network before it returns, except shortly after a
// teardown: then the start waits a second of the thread's clock.
TEST_F(SchedulerTest, TheInitStartsTheNetworkAtOnceExceptASecondAfterATeardown)
{
    const auto advance = [](uint32_t ms) {
        egm_test::advance_clock(ms);
        on_thread([] { return 0; });  // the thread sees the clock
        on_thread([] { return 0; });  // and has handled what fell due
    };
    ASSERT_EQ(egm_init_network(0), 0);
    EXPECT_EQ(net_state(), EM_NET_CONNECTING);
    tick();
    ASSERT_EQ(net_state(), EM_NET_CONNECTED);
    ASSERT_EQ(egm_clean_host(), 0);
    ASSERT_EQ(eg_check_running(), 1);
    set_critical_error(1727);
    tick();
    ASSERT_EQ(net_state(), EM_NET_NONE);
    set_critical_error(0);

    ASSERT_EQ(egm_init_network(0), 0);
    EXPECT_EQ(net_state(), EM_NET_NONE);
    advance(900);
    EXPECT_EQ(net_state(), EM_NET_NONE) << "started before its second was over";
    advance(200);  // the scheduler's tick may fall due with it and complete the check
    EXPECT_TRUE(egm_test::eventually([] { return net_state() != EM_NET_NONE; }));
}

// 1728: the engine stops, the default network starts again, and the engine
// with it at the next tick.
TEST_F(SchedulerTest, EngineNetworkLostRestartsTheDefaultNetwork)
{
    run_engine();
    set_critical_error(1728);
    tick();
    EXPECT_EQ(eg_check_running(), 0);
    EXPECT_EQ(net_state(), EM_NET_CONNECTING);
    tick();
    EXPECT_EQ(eg_check_running(), 1);
    EXPECT_EQ(get_critical_error(), 0) << "a new engine start clears the runtime's error";
}

// Any other engine error restarts the engine in the same tick.
TEST_F(SchedulerTest, AnotherEngineErrorRestartsTheEngine)
{
    run_engine();
    egm_test::advance_clock(2000);
    set_critical_error(5555);
    tick();
    EXPECT_EQ(eg_check_running(), 1);
    EXPECT_EQ(get_critical_error(), 0);
    EXPECT_EQ(net_state(), EM_NET_CONNECTED);
}

// An engine whose frame ended behind the task manager's back is found by
// the next operation that needs it, told on standard output and restarted.
TEST_F(SchedulerTest, ADeadEngineFrameIsRestartedByTheNextOperation)
{
    run_engine();
    egm_test::advance_clock(2000);
    ASSERT_EQ(eg_uninit(), 0);
    ASSERT_EQ(eg_check_running(), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(egm_clean_host(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\n\n ***** em_is_eg_running:critical error !!! **** \n"), std::string::npos) << out;
    EXPECT_EQ(eg_check_running(), 1);
}

// Settings copied into the engine at its start, with their conversions.
TEST_F(SchedulerTest, SettingsReachTheEngineAtItsStart)
{
    ASSERT_EQ(egm_settings_set_int_item("system.download_piece_size", 32768), 0);
    ASSERT_EQ(egm_set_ui_version("4.1.0", 3, 7), 0);
    ASSERT_EQ(egm_set_cdn_mode(0, 11, 22), 0);
    run_engine();
    int32_t value = 0;
    ASSERT_EQ(settings_get_int_item("system.max_cmwap_range", &value), 0);
    EXPECT_EQ(value, 2048);
    char text[256] = "";
    ASSERT_EQ(settings_get_str_item("system.ui_version", text), 0);
    EXPECT_STREQ(text, "4.1.0");
    value = 0;
    ASSERT_EQ(settings_get_int_item("system.ui_product", &value), 0);
    EXPECT_EQ(value, 3);
    ASSERT_EQ(settings_get_int_item("system.ui_partner_id", &value), 0);
    EXPECT_EQ(value, 7);
    value = 1;
    ASSERT_EQ(settings_get_bool_item("system.enable_cdn_mode", &value), 0);
    EXPECT_EQ(value, 0);
    ASSERT_EQ(settings_get_int_item("system.enable_cdn_speed", &value), 0);
    EXPECT_EQ(value, 11);
    ASSERT_EQ(settings_get_int_item("system.disable_cdn_speed", &value), 0);
    EXPECT_EQ(value, 22);
    // With the engine running, a new version reaches it at once.
    ASSERT_EQ(egm_set_ui_version("4.2.0", 3, 7), 0);
    ASSERT_EQ(settings_get_str_item("system.ui_version", text), 0);
    EXPECT_STREQ(text, "4.2.0");
    // The task manager's own defaults were stored by the first reads.
    ASSERT_EQ(egm_settings_get_int_item("system.max_task_connection", &value), 0);
    EXPECT_EQ(value, 64);
}

class FreeSpaceTest : public TaskManagerTest {
protected:
    FreeSpaceTest() { start_ = false; }
    static int32_t one_mib_free(const char *, uint64_t *kb)
    {
        *kb = 1024;
        return 0;
    }
    static int32_t unreadable(const char *, uint64_t *) { return 5; }
};

TEST_F(FreeSpaceTest, WithoutSpaceTheReserveFileIsGivenUpOrTheStartFails)
{
    mw_set_free_disk_fn(one_mib_free);
    EXPECT_EQ(start(), EGM_ERR_NO_SPACE);
    EXPECT_EQ(egm_set_max_tasks(3), -1);
    dir_.write("egm_disk_cache_file.dat", std::string(1048576, '\0'));
    ASSERT_EQ(start(), 0);
    EXPECT_FALSE(dir_.exists("egm_disk_cache_file.dat"));
    egm_uninit();
    mw_set_free_disk_fn(unreadable);
    EXPECT_EQ(start(), 5);
    mw_set_free_disk_fn(nullptr);
    EXPECT_EQ(start(), 0);
}

}  // namespace
