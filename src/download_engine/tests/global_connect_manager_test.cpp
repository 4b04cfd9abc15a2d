// Global connect manager: resource count, the dispatch tick schedule, pause
// and resume, admission after the test time, levels, and the sharing of the
// pipe budget among tasks. Managers are real connect managers; resources
// placed in their lists by the test are plain records that no pipe is ever
// opened on.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/list.h"
#include "common/common/range.h"
#include "common/common/settings.h"
#include "common/tests/frame_test_support.h"
#include "download_engine/connect_manager/connect_manager.h"
#include "download_engine/connect_manager/global_connect_manager.h"
#include "download_engine/connect_manager/resource.h"

namespace global_connect_manager_tests {

namespace {

class GlobalConnectManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame_test::set_clock(1000000);
        set_asyn_frame_clock(frame_test::virtual_clock);
        settings_initialize();
        ASSERT_EQ(init_range_module(), 0);
        ASSERT_EQ(init_connect_manager_module(), 0);
        gcm_ = gcm_get_ptr();
        ASSERT_NE(gcm_, nullptr);
    }
    void TearDown() override
    {
        for (CONNECT_MANAGER *m : managers_) {
            // The test's resources are not the manager's to destroy.
            for (LIST *l : {&m->idle_server_res, &m->idle_peer_res, &m->using_server_res, &m->using_peer_res,
                            &m->candidate_server_res, &m->candidate_peer_res, &m->retry_server_res,
                            &m->retry_peer_res})
                list_clear(l);
            cm_uninit_connect_manager(m);
        }
        uninit_connect_manager_module();
        uninit_range_module();
        settings_uninitialize();
        set_asyn_frame_clock(nullptr);
    }

    CONNECT_MANAGER *manager()
    {
        CONNECT_MANAGER *m = nullptr;
        EXPECT_EQ(cm_init_connect_manager(&m, nullptr, nullptr), 0);
        managers_.push_back(m);
        return m;
    }
    RESOURCE *resource(uint32_t max_speed = 0)
    {
        resources_.push_back(std::make_unique<RESOURCE>());
        RESOURCE *r = resources_.back().get();
        init_resource_info(r, HTTP_RESOURCE);
        r->max_speed = max_speed;
        return r;
    }
    void push(LIST *list, int count)
    {
        for (int i = 0; i < count; ++i)
            list_push(list, resource());
    }
    void strategy_on() { gcm_->is_use_global_strategy = 1; }

    GLOBAL_CONNECT_MANAGER *gcm_ = nullptr;
    std::vector<CONNECT_MANAGER *> managers_;
    std::vector<std::unique_ptr<RESOURCE>> resources_;
};

TEST_F(GlobalConnectManagerTest, DefaultsKeepTheStrategyOffAndCountResources)
{
    EXPECT_EQ(gcm_is_global_strategy(), 0u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(gcm_do_connect_dispatch(), 0);
    EXPECT_EQ(gcm_->tick_counter, 0u);  // the global dispatch never acts

    // The resource count limits all tasks together (400 by default).
    ASSERT_EQ(cm_max_res_num(), 400u);
    for (int i = 0; i < 399; ++i)
        gcm_add_res_num();
    EXPECT_EQ(gcm_is_need_more_res(), 1);
    gcm_add_res_num();
    EXPECT_EQ(gcm_is_need_more_res(), 0);
    gcm_sub_res_num();
    EXPECT_EQ(gcm_is_need_more_res(), 1);
    for (int i = 0; i < 500; ++i)
        gcm_sub_res_num();
    EXPECT_EQ(gcm_->res_num, 0u);  // never below 0
}

TEST_F(GlobalConnectManagerTest, DispatchActsAtTheSecondTickThenEveryFourth)
{
    strategy_on();
    ASSERT_EQ(cm_global_dispatch_period(), 4u);
    std::vector<uint32_t> acted;
    for (uint32_t tick = 1; tick <= 12; ++tick) {
        const uint32_t before = gcm_->select_counter;
        ASSERT_EQ(gcm_do_connect_dispatch(), 0);
        if (gcm_->select_counter != before)
            acted.push_back(tick);
    }
    EXPECT_EQ(acted, (std::vector<uint32_t>{2, 6, 10}));
}

TEST_F(GlobalConnectManagerTest, PauseAndResumeAreIdempotent)
{
    CONNECT_MANAGER *m = manager();
    RESOURCE *idle_using = resource();
    RESOURCE *kept = resource();
    kept->pipe_count = 1;  // still has a pipe (a local HTTP source)
    list_push(&m->using_server_res, idle_using);
    list_push(&m->using_server_res, kept);

    EXPECT_EQ(resume_global_pipes(), 0);  // no pause: nothing
    EXPECT_EQ(is_pause_global_pipes(), 0);
    ASSERT_EQ(pause_global_pipes(), 0);
    EXPECT_EQ(is_pause_global_pipes(), 1);
    EXPECT_EQ(list_size(&m->candidate_server_res), 1u);
    EXPECT_EQ(m->candidate_server_res.sentinel.next->data, idle_using);
    ASSERT_EQ(list_size(&m->using_server_res), 1u);
    EXPECT_EQ(m->using_server_res.sentinel.next->data, kept);

    // A second pause changes nothing; while paused the global dispatch rests.
    list_push(&m->using_server_res, resource());
    ASSERT_EQ(pause_global_pipes(), 0);
    EXPECT_EQ(list_size(&m->using_server_res), 2u);
    strategy_on();
    for (int i = 0; i < 4; ++i)
        gcm_do_connect_dispatch();
    EXPECT_EQ(gcm_->tick_counter, 0u);

    // Resuming runs a connect pass: leave it nothing to open pipes on.
    for (LIST *l : {&m->using_server_res, &m->candidate_server_res})
        list_clear(l);
    ASSERT_EQ(resume_global_pipes(), 0);
    EXPECT_EQ(is_pause_global_pipes(), 0);
    ASSERT_EQ(resume_global_pipes(), 0);
    EXPECT_EQ(is_pause_global_pipes(), 0);
}

TEST_F(GlobalConnectManagerTest, TaskIsAdmittedAfterItsTestTime)
{
    strategy_on();
    CONNECT_MANAGER *m = manager();
    RESOURCE *candidate = resource();
    list_push(&m->candidate_server_res, candidate);
    ASSERT_EQ(gcm_check_cm_level(), 0);
    EXPECT_EQ(m->global_level, GCM_LEVEL_NOT_ADMITTED);
    EXPECT_EQ(list_size(&gcm_->res_wraps), 0u);

    frame_test::advance_clock(cm_global_task_test_time() - 1);
    ASSERT_EQ(gcm_check_cm_level(), 0);
    EXPECT_EQ(m->global_level, GCM_LEVEL_NOT_ADMITTED);
    frame_test::advance_clock(1);
    ASSERT_EQ(gcm_check_cm_level(), 0);
    EXPECT_EQ(m->global_level, GCM_LEVEL_ADMITTED);
    // Its candidate resources now take part in the global selection.
    ASSERT_EQ(list_size(&gcm_->res_wraps), 1u);
    EXPECT_NE(candidate->res_wrap, nullptr);
    // A second registration of the same resource keeps its one wrap.
    ASSERT_EQ(gcm_register_candidate_res(m, candidate), 0);
    EXPECT_EQ(list_size(&gcm_->res_wraps), 1u);
}

struct LevelCase {
    uint32_t speed;
    uint32_t level;
};

TEST_F(GlobalConnectManagerTest, LevelsFollowSpeedAroundTheAverage)
{
    strategy_on();
    // Average 1000 with the default ratio of 20 %: above 1200 fast, below
    // 800 slow.
    const LevelCase cases[] = {{1000, GCM_LEVEL_NORMAL}, {1201, GCM_LEVEL_FAST}, {1200, GCM_LEVEL_NORMAL},
                               {799, GCM_LEVEL_SLOW},    {800, GCM_LEVEL_NORMAL}};
    std::vector<CONNECT_MANAGER *> ms;
    for (const LevelCase &c : cases) {
        CONNECT_MANAGER *m = manager();
        m->global_level = GCM_LEVEL_ADMITTED;
        m->server_speed = c.speed / 2;
        m->peer_speed = c.speed - c.speed / 2;
        ms.push_back(m);
    }
    CONNECT_MANAGER *newcomer = manager();  // not admitted: gets the fair share
    gcm_->filter.total_speed = 5000;
    gcm_->admitted_num = 5;
    gcm_->max_pipe_num = 60;
    ASSERT_EQ(gcm_calc_global_connect_level(), 0);
    for (size_t i = 0; i < ms.size(); ++i)
        EXPECT_EQ(ms[i]->global_level, cases[i].level) << cases[i].speed;
    EXPECT_EQ(newcomer->global_level, GCM_LEVEL_NOT_ADMITTED);
    EXPECT_EQ(cm_max_pipe_num(), 10u);  // 60 pipes / 6 managers
    EXPECT_EQ(gcm_->available_pipe_num, 50u);
}

TEST_F(GlobalConnectManagerTest, IdleAssignmentsShareTheBudgetInListOrder)
{
    strategy_on();
    CONNECT_MANAGER *few = manager();
    CONNECT_MANAGER *outsider = manager();
    CONNECT_MANAGER *many = manager();
    few->global_level = GCM_LEVEL_NORMAL;
    many->global_level = GCM_LEVEL_FAST;
    push(&few->idle_server_res, 3);
    push(&outsider->idle_server_res, 5);
    push(&many->idle_server_res, 15);
    push(&many->idle_peer_res, 5);
    gcm_->available_pipe_num = 10;
    ASSERT_EQ(gcm_set_global_idle_res_num(), 0);
    EXPECT_EQ(few->global_idle_assign, 3u);   // min(10 / 2, 3)
    EXPECT_EQ(many->global_idle_assign, 7u);  // min(7 / 1, 20)
    EXPECT_EQ(outsider->global_idle_assign, 0u);
    EXPECT_EQ(gcm_->available_pipe_num, 0u);
}

TEST_F(GlobalConnectManagerTest, RetryAssignmentsGoToFasterTasksFirst)
{
    strategy_on();
    CONNECT_MANAGER *slow = manager();
    CONNECT_MANAGER *fast = manager();
    slow->global_level = GCM_LEVEL_SLOW;
    fast->global_level = GCM_LEVEL_FAST;
    push(&slow->retry_server_res, 4);
    push(&fast->retry_server_res, 2);
    push(&fast->retry_peer_res, 1);
    gcm_->available_pipe_num = 5;
    ASSERT_EQ(gcm_set_global_retry_res_num(), 0);
    EXPECT_EQ(fast->global_retry_assign, 3u);
    EXPECT_EQ(slow->global_retry_assign, 2u);
    EXPECT_EQ(gcm_->available_pipe_num, 0u);
}

TEST_F(GlobalConnectManagerTest, CandidateSelectionPrefersFastResourcesAndDropsGoneWraps)
{
    strategy_on();
    CONNECT_MANAGER *m = manager();
    m->global_level = GCM_LEVEL_ADMITTED;
    RESOURCE *slow = resource(100);
    RESOURCE *fast = resource(900);
    RESOURCE *middle = resource(500);
    RESOURCE *gone = resource(5000);
    for (RESOURCE *r : {slow, fast, middle, gone})
        ASSERT_EQ(gcm_register_candidate_res(m, r), 0);
    gone->res_wrap->is_gone = 1;  // destroyed meanwhile
    gone->res_wrap = nullptr;
    gcm_->available_pipe_num = 2;
    ASSERT_EQ(gcm_select_candidate_res_to_create_pipe(), 0);
    EXPECT_EQ(fast->global_selected, 1u);
    EXPECT_EQ(middle->global_selected, 1u);
    EXPECT_EQ(slow->global_selected, 0u);
    EXPECT_EQ(gone->global_selected, 0u);
    EXPECT_EQ(fast->res_wrap, nullptr);
    EXPECT_NE(slow->res_wrap, nullptr);
    EXPECT_EQ(list_size(&gcm_->res_wraps), 1u);
    EXPECT_EQ(gcm_->available_pipe_num, 0u);
}

TEST_F(GlobalConnectManagerTest, SelectionKeepsTestPipesForNewResources)
{
    strategy_on();
    CONNECT_MANAGER *m = manager();
    m->global_level = GCM_LEVEL_NORMAL;
    push(&m->idle_server_res, 10);
    gcm_->test_pipe_num = 4;
    // The budget is spent, yet the test pipes are handed out.
    gcm_->available_pipe_num = 3;
    gcm_->pipe_num = 3;
    gcm_->select_counter = 1;
    ASSERT_EQ(gcm_select_pipe_to_create(), 0);
    EXPECT_EQ(m->global_idle_assign, 4u);
    EXPECT_EQ(gcm_->select_counter, 2u);
    // Over budget: nothing is selected.
    m->global_idle_assign = 0;
    gcm_->available_pipe_num = 2;
    gcm_->pipe_num = 3;
    ASSERT_EQ(gcm_select_pipe_to_create(), 0);
    EXPECT_EQ(m->global_idle_assign, 0u);
    EXPECT_EQ(gcm_->select_counter, 2u);
}

TEST_F(GlobalConnectManagerTest, MaxPipeLimitAdjustsTestAndFilterPipes)
{
    gcm_->test_pipe_num = 5;
    ASSERT_EQ(gcm_set_max_pipe_num(30), 0);
    EXPECT_EQ(gcm_->max_pipe_num, 30u);
    EXPECT_EQ(gcm_->test_pipe_num, 5u);
    EXPECT_EQ(gcm_->max_filter_pipe_num, 10u);
    int32_t stored = 0;
    settings_get_int_item("connect_manager.global_max_pipe_num", &stored);
    EXPECT_EQ(stored, 30);
    ASSERT_EQ(gcm_set_max_pipe_num(5), 0);
    EXPECT_EQ(gcm_->test_pipe_num, 1u);
    EXPECT_EQ(gcm_->max_filter_pipe_num, 1u);
}

TEST_F(GlobalConnectManagerTest, PipeCountOnlyForAdmittedTasksWithTheStrategyOn)
{
    CONNECT_MANAGER *m = manager();
    DATA_PIPE pipe{};
    gcm_register_pipe(m, &pipe);
    EXPECT_EQ(gcm_->pipe_num, 0u);  // strategy off
    strategy_on();
    gcm_register_pipe(m, &pipe);
    EXPECT_EQ(gcm_->pipe_num, 0u);  // not admitted
    m->global_level = GCM_LEVEL_ADMITTED;
    gcm_register_pipe(m, &pipe);
    EXPECT_EQ(gcm_->pipe_num, 1u);
    gcm_unregister_pipe(m, &pipe);
    gcm_unregister_pipe(m, &pipe);
    EXPECT_EQ(gcm_->pipe_num, 0u);

    // A working pipe is wrapped once; its destroyed wrap stays listed until
    // the next ordering drops it.
    ASSERT_EQ(gcm_register_working_pipe(m, &pipe), 0);
    ASSERT_EQ(gcm_register_working_pipe(m, &pipe), 0);
    ASSERT_EQ(list_size(&gcm_->pipe_wraps), 1u);
    pipe.pipe_wrap->is_gone = 1;
    pipe.pipe_wrap = nullptr;
    EXPECT_EQ(list_size(&gcm_->pipe_wraps), 1u);
    ASSERT_EQ(gcm_order_global_using_pipes(&gcm_->pipe_wraps), 0);
    EXPECT_EQ(list_size(&gcm_->pipe_wraps), 0u);
}

}  // namespace

}  // namespace global_connect_manager_tests
