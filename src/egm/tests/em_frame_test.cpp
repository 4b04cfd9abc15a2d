// The task-manager thread on its own: timers on the virtual clock, cancels,
// the clock going back, the 16 thread-message slots, the post gate and what
// callers get when the thread ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "common/common/os_init.h"
#include "egm/em_common/em_errcode.h"
#include "egm/tests/egm_test_support.h"
#include "common/tests/test_helpers.h"

namespace {

using egm_test::advance_clock;
using egm_test::eventually;
using egm_test::on_thread;

// The tests drive the real task-manager thread from outside and check what its handlers report.
// For timers, record_frame_event runs on that thread and appends a Call to a shared list under a
// mutex, while the test moves the virtual clock, lets the thread make some passes and reads a copy
// of the list. The posting tests instead hold the thread inside a handler, so that other callers
// pile up in a known state before it is let go. The fixture starts and stops the thread around
// each test.
struct Call {
    int32_t errcode;
    int16_t remaining;
    uint32_t elapsed;
    int32_t msgid;
};

std::mutex g_calls_lock;
// Outlives the single test, so SetUp empties it before the thread starts.
std::vector<Call> g_frame_calls;

// The handler given to the timers. The tests expect errcode -1 for a timer that came due and -2
// for one that was cancelled.
int32_t record_frame_event(const MSG_INFO *, int32_t errcode, int16_t remaining, uint32_t elapsed, int32_t msgid)
{
    std::lock_guard guard(g_calls_lock);
    g_frame_calls.push_back({errcode, remaining, elapsed, msgid});
    return 0;
}

// Returns a copy, so a test can index the calls without the lock while the thread may still add
// more.
std::vector<Call> calls()
{
    std::lock_guard guard(g_calls_lock);
    return g_frame_calls;
}

size_t call_count() { return calls().size(); }

// Gives each test a fresh thread on the virtual clock, which itself runs on from test to test and
// is never set back to its start.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(eg_os_init(nullptr), 0);
        // Set before the thread starts, so that its first reading already comes from the virtual
        // clock.
        em_set_asyn_frame_clock(egm_test::virtual_clock);
        {
            std::lock_guard guard(g_calls_lock);
            g_frame_calls.clear();
        }
        ASSERT_EQ(em_start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
    }
    void TearDown() override
    {
        // The thread is stopped first, so nothing runs on it while the clock and the critical
        // error are put back for the next test.
        em_stop_asyn_frame();
        em_set_asyn_frame_clock(nullptr);
        em_set_critical_error(0);
        eg_os_uninit();
    }

    // Lets the thread make a few passes on a standing clock.
    static void settle()
    {
        // Each round trip proves that the thread has served a call, and the sleep leaves it time
        // to deliver what has come due.
        for (int i = 0; i < 3; ++i) {
            on_thread([] { return 0; });
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    }

    // Arms the timer on the task-manager thread itself. on_thread waits for the answer, so the
    // lambda may write to the local `id`.
    static int32_t start_timer(uint32_t timeout, int16_t count)
    {
        int32_t id = 0;
        EXPECT_EQ(on_thread([&] { return em_start_timer(record_frame_event, count, timeout, 7, nullptr, &id); }), 0);
        return id;
    }
};

TEST_F(FrameTest, RepeatingTimerFiresEachSecondWithItsIdUntilCancelledThenReportsCancelOnce)
{
    const int32_t id = start_timer(1000, MSG_NOTICE_FOREVER);
    settle();
    advance_clock(990);
    settle();
    EXPECT_EQ(call_count(), 0u) << "fired before its second";
    for (size_t fired = 1; fired <= 3; ++fired) {
        // The first step brings the clock to 990 + 20 = 1010 ms after the start, just past the
        // first second; the next two reach 2010 and 3010, so each step crosses one due time.
        advance_clock(fired == 1 ? 20 : 1000);
        ASSERT_TRUE(eventually([&] { return call_count() == fired; }));
        settle();
        EXPECT_EQ(call_count(), fired) << "fired more than once in one second";
    }
    // The cancel is reported through the same handler, as the fourth call.
    ASSERT_EQ(on_thread([&] { return em_cancel_timer(id); }), 0);
    ASSERT_TRUE(eventually([] { return call_count() == 4; }));
    advance_clock(5000);
    settle();
    const std::vector<Call> seen = calls();
    ASSERT_EQ(seen.size(), 4u) << "fired after its cancel";
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].errcode, -1);
        EXPECT_EQ(seen[i].msgid, id);
        // The elapsed time is the timer's period, not the clock's distance: the first firing
        // reports 1000 although the clock has moved 1010 ms.
        EXPECT_EQ(seen[i].elapsed, 1000u);
    }
    EXPECT_EQ(seen[3].errcode, -2);
    EXPECT_EQ(seen[3].msgid, id);
}

TEST_F(FrameTest, OnTheSystemClockTheThreadSleepsBetweenItsTimersAndEachFiresOnTime)
{
    em_set_asyn_frame_clock(nullptr);
    pid_t tid = 0;
    // The id has to be taken on the thread itself, since its waits are counted per thread below.
    ASSERT_EQ(on_thread([&] {
        tid = ::gettid();
        return 0;
    }), 0);
    // One timer beyond the wheel's turn of one second.
    const std::vector<uint32_t> timeouts{300, 700, 1500};
    std::vector<int32_t> ids;
    const uint64_t waits_before = common_test::thread_waits(tid);
    const auto armed = std::chrono::steady_clock::now();
    for (uint32_t t : timeouts)
        ids.push_back(start_timer(t, 1));
    std::vector<int64_t> at_ms;
    // Takes the time as soon as one more call is seen. eventually() polls every millisecond, so
    // the times include that small delay.
    while (at_ms.size() < timeouts.size()) {
        ASSERT_TRUE(eventually([&] { return call_count() > at_ms.size(); })) << "a timer never fired";
        at_ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - armed)
                            .count());
    }
    // The limit at the end grows with the time taken: with the last timer seen at 1500 ms, fewer
    // than 1500 / 30 = 50 waits are allowed.
    const uint64_t waits = common_test::thread_waits(tid) - waits_before;
    const std::vector<Call> seen = calls();
    ASSERT_EQ(seen.size(), timeouts.size());
    for (size_t i = 0; i < timeouts.size(); ++i) {
        EXPECT_EQ(seen[i].msgid, ids[i]) << "out of order";
        // The wheel counts whole ticks of the clock: due up to a tick before.
        EXPECT_GE(at_ms[i] + EM_WHEEL_TICK_MS, timeouts[i]) << "fired early";
        // Late by no more than a loaded machine's scheduling: a wrong wait
        // makes it a tick short of a second or a whole turn late.
        EXPECT_LT(at_ms[i], timeouts[i] + 400) << "fired late";
    }
    // Waking every 10 ms, the thread would have waited a hundred times and
    // more by the last timer; sleeping until each timer it waits a few times.
    EXPECT_LT(waits, static_cast<uint64_t>(at_ms.back() / 30)) << "woke " << waits << " times in " << at_ms.back() << " ms";
}

// The timer fires without the clock being moved at all, and the later jump of 3000 ms must not
// bring it a second time.
TEST_F(FrameTest, TimeoutZeroIsDeliveredOnceOnTheNextPassWithElapsedZero)
{
    int32_t id = 0;
    ASSERT_EQ(on_thread([&] { return em_start_timer(record_frame_event, 1, 0, 0, nullptr, &id); }), 0);
    ASSERT_TRUE(eventually([] { return call_count() == 1; }));
    settle();
    advance_clock(3000);
    settle();
    const std::vector<Call> seen = calls();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].errcode, -1);
    EXPECT_EQ(seen[0].elapsed, 0u);
    EXPECT_EQ(seen[0].remaining, 0);
    EXPECT_EQ(seen[0].msgid, id);
}

TEST_F(FrameTest, CancellingAnUnknownIdDoesNothingAndAOneShotTimerFiresOnce)
{
    const int32_t id = start_timer(200, 1);
    // Cancelling an id that no timer has is answered with 0 and must leave the running 200 ms
    // timer alone.
    ASSERT_EQ(on_thread([] { return em_cancel_timer(0x7FFFFF00); }), 0);
    settle();
    advance_clock(210);
    ASSERT_TRUE(eventually([] { return call_count() == 1; }));
    advance_clock(1000);
    settle();
    ASSERT_EQ(call_count(), 1u);
    EXPECT_EQ(calls()[0].msgid, id);
    EXPECT_EQ(calls()[0].errcode, -1);
    // A cancel after the one shot has fired finds nothing.
    ASSERT_EQ(on_thread([&] { return em_cancel_timer(id); }), 0);
    settle();
    EXPECT_EQ(call_count(), 1u);
}

TEST_F(FrameTest, AClockGoingBackFiresNothingEarlyAndCountingResumesFromTheNewReading)
{
    // The time counted before the jump back is kept: 300 ms, then 150 makes 450, still short of
    // 500, and 60 more makes 510.
    start_timer(500, 1);
    settle();
    advance_clock(300);
    settle();
    egm_test::g_virtual_ms.fetch_sub(10000);  // the clock goes back ten seconds
    settle();
    EXPECT_EQ(call_count(), 0u);
    advance_clock(150);
    settle();
    EXPECT_EQ(call_count(), 0u) << "300 + 150 ms counted: not yet 500";
    advance_clock(60);
    ASSERT_TRUE(eventually([] { return call_count() == 1; }));
}

TEST_F(FrameTest, ANeverExpiringMessageReportsOnlyItsCancel)
{
    const int32_t id = start_timer(MSG_TIMEOUT_NEVER, 1);
    // More than 27 hours on the virtual clock, which an ordinary timeout of that count would not
    // outlast.
    advance_clock(100000000);
    settle();
    EXPECT_EQ(call_count(), 0u);
    ASSERT_EQ(on_thread([&] { return em_cancel_timer(id); }), 0);
    ASSERT_TRUE(eventually([] { return call_count() == 1; }));
    EXPECT_EQ(calls()[0].errcode, -2);
}

TEST_F(FrameTest, PostMessageRefusesAMissingHandlerAndMismatchedTypes)
{
    MSG_INFO info{};
    // Everything in `info` is still zero here, so the missing handler is the only reason for the
    // refusal.
    EXPECT_EQ(on_thread([&] { return em_post_message(&info, nullptr, 1, 0, nullptr); }), EGM_ERR_NULL_HANDLER);
    info.device_type = 512;
    info.operation_type = 1024;
    EXPECT_EQ(on_thread([&] { return em_post_message(&info, record_frame_event, 1, 0, nullptr); }),
              EGM_ERR_BAD_OPERATION_TYPE);
    EXPECT_EQ(em_post_message_from_other_thread(nullptr, nullptr), EGM_ERR_NULL_HANDLER);
}

TEST_F(FrameTest, ASecondStartIsRefusedAndAStartAfterTheStopSucceeds)
{
    // The refused start leaves the running thread as it was: the stop that follows still succeeds.
    EXPECT_EQ(em_start_asyn_frame(nullptr, nullptr, nullptr, nullptr), EGM_ERR_ALREADY_INIT);
    EXPECT_EQ(em_stop_asyn_frame(), 0);
    EXPECT_EQ(em_get_asyn_frame_state(), EM_FRAME_STOPPED);
    EXPECT_EQ(em_start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
    // A call that comes back with its own answer shows that the new thread is serving, not merely
    // marked as started.
    EXPECT_EQ(on_thread([] { return 5; }), 5);
}

// Seventeen posters at once while the thread is held: sixteen take a slot,
// the seventeenth waits until one comes back.
TEST_F(FrameTest, SeventeenPostersSixteenProceedAndTheSeventeenthWaitsForASlot)
{
    // Locked by the test before the first post, so the blocker stops at it as soon as the thread
    // runs it.
    std::mutex hold;
    hold.lock();
    std::atomic<int> ran{0};
    struct Ctx {
        std::mutex *hold;
        std::atomic<int> *ran;
    } ctx{&hold, &ran};
    // The handlers capture nothing because they are passed as plain functions; what they need
    // comes through the pointer to `ctx`.
    auto blocker = [](void *arg) -> int32_t {
        auto *c = static_cast<Ctx *>(arg);
        c->hold->lock();  // the thread stays here until the test lets go
        c->hold->unlock();
        c->ran->fetch_add(1);
        return 0;
    };
    auto counter = [](void *arg) -> int32_t {
        static_cast<Ctx *>(arg)->ran->fetch_add(1);
        return 0;
    };
    // The first one occupies the thread (its slot comes back before it runs).
    ASSERT_EQ(em_post_message_from_other_thread(blocker, &ctx), 0);
    // Time for the thread to take up the blocker, whose slot must be free again before the
    // seventeen posters start.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::atomic<int> posted{0};
    std::vector<std::thread> posters;
    for (int i = 0; i < 17; ++i)
        posters.emplace_back([&] {
            em_post_message_from_other_thread(counter, &ctx);
            // Counted only after the post has returned, so a poster still waiting for a slot is
            // missing from the number.
            posted.fetch_add(1);
        });
    ASSERT_TRUE(eventually([&] { return posted.load() == 16; }));
    // Leaves the last poster time to get through wrongly before the count is checked again.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(posted.load(), 16) << "a seventeenth poster found a slot";
    hold.unlock();
    for (std::thread &t : posters)
        t.join();
    EXPECT_EQ(posted.load(), 17);
    // Seventeen counters and the blocker make 18. Waiting for all of them also keeps `ctx` alive
    // until the last handler has used it.
    ASSERT_TRUE(eventually([&] { return ran.load() == 18; }));
}

// Two callers of em_post_function at once: the second waits for the first's
// answer; neither is refused with 102403.
TEST_F(FrameTest, TwoConcurrentWaitingCallersAreServedOneAfterTheOther)
{
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    auto handler = [](void *arg) -> int32_t {
        auto *para = static_cast<EM_POST_PARA *>(arg);
        auto *in = static_cast<std::atomic<int> *>(para->arg[0].ptr);
        auto *max = static_cast<std::atomic<int> *>(para->arg[1].ptr);
        const int now = in->fetch_add(1) + 1;
        int seen = max->load();
        // Raises the maximum without a lock. When the exchange fails, `seen` is loaded with the
        // current value and the loop ends once that is no smaller than `now`.
        while (now > seen && !max->compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        in->fetch_sub(1);
        // The result is stored before the signal, because the caller may go on and give up its
        // block as soon as it is signalled.
        para->result = static_cast<int32_t>(para->arg[2].i64);
        em_post_para_signal(para);
        return 0;
    };
    std::vector<int32_t> results(2, 0);
    std::vector<std::thread> callers;
    for (int i = 0; i < 2; ++i)
        callers.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                EM_POST_PARA para{};
                para.arg[0].ptr = &inside;
                para.arg[1].ptr = &most;
                para.arg[2].i64 = 100 + i;
                const int32_t rc = em_post_function(handler, &para);
                // Each caller expects its own number, 100 or 101, so an answer given to the wrong
                // caller is noticed. A result left at 0 means that all five rounds matched.
                if (rc != 100 + i)
                    results[i] = rc;
            }
        });
    for (std::thread &t : callers)
        t.join();
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(most.load(), 1);
}

// A caller whose calls follow one another without a pause (the player's
// reader waiting for data) does not keep out a caller that came to the gate
// meanwhile: that one is served next.
TEST_F(FrameTest, ACallerWaitingAtTheGateIsServedBeforeTheNextCallOfTheOneInside)
{
    std::mutex lock;
    // One letter for each handler run, in the order served; this is what the test judges at the
    // end.
    std::vector<char> order;
    std::atomic<bool> first_inside{false};
    std::atomic<bool> let_go{false};
    std::atomic<bool> other_done{false};
    struct Args {
        std::mutex *lock;
        std::vector<char> *order;
        char who;
        std::atomic<bool> *inside;
        std::atomic<bool> *let_go;
    };
    auto handler = [](void *arg) -> int32_t {
        auto *para = static_cast<EM_POST_PARA *>(arg);
        auto *a = static_cast<Args *>(para->arg[0].ptr);
        {
            std::lock_guard g(*a->lock);
            a->order->push_back(a->who);
        }
        if (a->inside != nullptr) {
            // The first call holds the gate until the test lets it go.
            a->inside->store(true);
            // Keeps the task-manager thread inside the first call, so the gate stays taken while
            // the other caller arrives.
            while (!a->let_go->load())
                std::this_thread::yield();
        }
        para->result = 0;
        em_post_para_signal(para);
        return 0;
    };
    std::thread busy([&] {
        // Calls without a pause until the other caller has been served; the limit of 2000 ends the
        // loop even if that never happens.
        for (int call = 0; call < 2000 && !other_done.load(); ++call) {
            // Only the first call gets the flag to hold on; the later ones pass a null pointer and
            // return at once.
            Args a{&lock, &order, 'a', call == 0 ? &first_inside : nullptr, &let_go};
            EM_POST_PARA para{};
            para.arg[0].ptr = &a;
            em_post_function(handler, &para);
        }
    });
    // The other caller starts only now, which makes 'a' certain to be the first letter.
    ASSERT_TRUE(eventually([&] { return first_inside.load(); }));
    std::thread other([&] {
        Args a{&lock, &order, 'b', nullptr, nullptr};
        EM_POST_PARA para{};
        para.arg[0].ptr = &a;
        em_post_function(handler, &para);
        other_done.store(true);
    });
    // The first call is let go only when the other caller is counted at the gate; released
    // earlier, the busy caller could fairly come first again.
    ASSERT_TRUE(eventually([] { return em_post_gate_waiting() == 1; }));
    let_go.store(true);
    other.join();
    busy.join();
    std::lock_guard g(lock);
    ASSERT_GE(order.size(), 2u);
    const auto b = std::find(order.begin(), order.end(), 'b');
    ASSERT_NE(b, order.end());
    // The order must begin a, b. With a, a, b the index would be 2 and the message would report
    // one further call.
    EXPECT_EQ(b - order.begin(), 1) << "the other caller waited for " << (b - order.begin() - 1)
                                     << " further calls of the busy one";
}

// The thread cannot wait for a handler that only it could run, so the inner call is refused and
// its -1 comes back through on_thread.
TEST_F(FrameTest, AWaitingCallFromTheThreadItselfAnswersMinusOneAtOnce)
{
    EXPECT_EQ(on_thread([] {
                  EM_POST_PARA inner{};
                  return em_post_function([](void *) -> int32_t { return 0; }, &inner);
              }),
              -1);
}

// A call queued when the thread stops is answered with the critical error
// (or -1), never left waiting; a posted block is released; later calls get
// the same answer at once.
TEST_F(FrameTest, CallsStillQueuedWhenTheThreadEndsAreAnsweredWithTheCriticalError)
{
    std::mutex hold;
    hold.lock();
    // Holds the thread so that both posts below are still in the queue when the stop is requested.
    ASSERT_EQ(em_post_message_from_other_thread(
                  [](void *arg) -> int32_t {
                      auto *m = static_cast<std::mutex *>(arg);
                      m->lock();
                      m->unlock();
                      return 0;
                  },
                  &hold),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::atomic<int32_t> answer{0};
    std::atomic<bool> handler_ran{false};
    // Needs a thread of its own, since em_post_function does not return until the call is
    // answered.
    std::thread caller([&] {
        EM_POST_PARA para{};
        para.arg[0].ptr = &handler_ran;
        answer = em_post_function(
            [](void *arg) -> int32_t {
                auto *p = static_cast<EM_POST_PARA *>(arg);
                static_cast<std::atomic<bool> *>(p->arg[0].ptr)->store(true);
                p->result = 0;
                em_post_para_signal(p);
                return 0;
            },
            &para);
    });
    // Static so that the release function, which captures nothing, can reach it; set to 0 again in
    // case the test is repeated in one process.
    static std::atomic<int> released{0};
    released = 0;
    int block = 0;
    ASSERT_EQ(em_post_function_unlock([](void *) -> int32_t { return 0; }, &block,
                                      [](void *) { released.fetch_add(1); }),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Set before the stop, so that the queued call is answered with 4242 rather than -1.
    em_set_critical_error(4242);
    // The stop runs beside the test, which still has to unlock `hold` before the thread can end.
    std::thread stopper([] { em_stop_asyn_frame(); });
    // The thread is let go only after the request is in place; otherwise it could run the queued
    // calls in the normal way.
    ASSERT_TRUE(eventually([] { return em_get_asyn_frame_state() == EM_FRAME_STOP_REQUESTED; }));
    hold.unlock();
    stopper.join();
    caller.join();
    EXPECT_FALSE(handler_ran.load());
    EXPECT_EQ(answer.load(), 4242);
    // The block is released exactly once although its handler's turn never came.
    EXPECT_EQ(released.load(), 1);
    EXPECT_EQ(em_post_message_from_other_thread([](void *) -> int32_t { return 0; }, nullptr), 4242);
    EM_POST_PARA late{};
    // With the thread gone, a waiting call must return the same code and not block, or the test
    // would hang here.
    EXPECT_EQ(em_post_function([](void *) -> int32_t { return 0; }, &late), 4242);
}

}  // namespace
