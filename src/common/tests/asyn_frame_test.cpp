// The frame with pure timers, cancels, cross-thread calls and its start and
// stop, on a virtual clock.
#include <gtest/gtest.h>

#include <thread>

#include "common/asyn_frame/asyn_frame.h"
#include "common/asyn_frame/device_handler.h"
#include "common/common/errcode.h"
#include "common/common/critical_error.h"
#include "frame_test_support.h"

using namespace frame_test;

namespace {

class AsynFrameTest : public FrameFixture {};

// Arms a timer from the test thread by running start_timer on the frame thread, since the frame
// refuses such calls from other threads. The recorder must outlive the timer's last callback.
int32_t post_timer(Recorder &rec, int16_t count, uint32_t timeout, uint32_t device_id = 0)
{
    int32_t id = 0;
    // No call here returns -100, so a lambda that never ran cannot pass for a success.
    int32_t rc = -100;
    EXPECT_TRUE(on_frame([&] { rc = start_timer(record_handler, count, timeout, device_id, &rec, &id); }));
    EXPECT_EQ(rc, 0);
    return id;
}

// Returns the frame's own result code; the cancelled message reports separately, through its
// handler.
int32_t cancel(int32_t id)
{
    int32_t rc = -100;
    EXPECT_TRUE(on_frame([&] { rc = cancel_message_by_msgid(id); }));
    return rc;
}

// Moves the virtual clock and lets the frame handle what became due.
void move_clock_to(uint32_t ms)
{
    // Setting the clock fires nothing by itself; the sync makes the frame thread do its pass
    // before the test looks at the recorder.
    set_clock(ms);
    ASSERT_TRUE(sync_frame());
}

}  // namespace

TEST_F(AsynFrameTest, TimerFiresWhenTheClockReachesTheDeadlinesTick)
{
    // The deadline 201007 + 30 = 201037 is rounded down to its 10 ms tick, 201030, so the timer
    // fires 7 ms early.
    move_clock_to(201007);
    Recorder thirty;
    const int32_t id = post_timer(thirty, 1, 30, 42);
    move_clock_to(201029);
    EXPECT_EQ(thirty.size(), 0u);
    move_clock_to(201030);  // three ticks later: 23 ms after arming
    ASSERT_TRUE(thirty.wait_for(1));
    const Callback cb = thirty.calls()[0];
    EXPECT_EQ(cb.result, MSG_RESULT_TIMEOUT);
    EXPECT_EQ(cb.remaining, 0);
    EXPECT_EQ(cb.elapsed, 30u);  // a wheel expiry reports the timeout value
    EXPECT_EQ(cb.msgid, id);
    EXPECT_EQ(cb.device_id, 42u);

    // Below 10 - (now mod 10) ms: due at once; one more millisecond waits
    // for the next tick.
    move_clock_to(201037);
    // At 201037 a timeout of 2 ends at 201039, in the tick already reached, and is due at once. A
    // timeout of 3 ends at 201040, which is the next tick.
    Recorder two, three;
    post_timer(two, 1, 2);
    post_timer(three, 1, 3);
    ASSERT_TRUE(sync_frame());
    EXPECT_EQ(two.size(), 1u);
    EXPECT_EQ(three.size(), 0u);
    move_clock_to(201039);
    EXPECT_EQ(three.size(), 0u);
    move_clock_to(201040);
    EXPECT_EQ(three.size(), 1u);
}

// A revolution is 1000 ms, so a timeout of 2500 is two full turns and a half. The wheel passes the
// slot of a at 300500 and 301500 without firing it, and fires it at 302500.
TEST_F(AsynFrameTest, LongTimersCountRevolutionsOfTheWheel)
{
    move_clock_to(300000);
    Recorder a, b;
    post_timer(a, 1, 2500);
    post_timer(b, 1, 1000);
    // The slot of b is the one the wheel stood on when b was armed, so a jump of a whole turn must
    // still visit it.
    move_clock_to(301000);  // exactly one revolution in one step
    EXPECT_EQ(b.size(), 1u);
    EXPECT_EQ(a.size(), 0u);
    move_clock_to(302490);
    EXPECT_EQ(a.size(), 0u);
    move_clock_to(302500);
    EXPECT_EQ(a.size(), 1u);
}

TEST_F(AsynFrameTest, TimeoutZeroCallsBackOnceWhateverTheNoticeCount)
{
    Recorder rec;
    // Five notices are asked for, but with timeout 0 the first callback already reports none
    // remaining.
    post_timer(rec, 5, 0);
    ASSERT_TRUE(rec.wait_for(1));
    // Gives a wrongly re-armed timer a full second to show itself.
    advance_clock(1000);
    ASSERT_TRUE(sync_frame());
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec.calls()[0].result, MSG_RESULT_TIMEOUT);
    EXPECT_EQ(rec.calls()[0].elapsed, 0u);
    EXPECT_EQ(rec.calls()[0].remaining, 0);
}

TEST_F(AsynFrameTest, NoticeCountGivesThatManyCallbacksEachCountedFromTheLast)
{
    move_clock_to(400000);
    Recorder rec;
    // Callbacks are due at 400100, 400200 and 400300, with 2, 1 and 0 notices remaining. The step
    // to 400500 shows that no fourth one follows.
    const int32_t id = post_timer(rec, 3, 100);
    move_clock_to(400100);
    EXPECT_EQ(rec.size(), 1u);
    move_clock_to(400150);
    EXPECT_EQ(rec.size(), 1u);
    move_clock_to(400200);
    EXPECT_EQ(rec.size(), 2u);
    move_clock_to(400300);
    move_clock_to(400500);
    const auto calls = rec.calls();
    ASSERT_EQ(calls.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[i].remaining, 2 - i);
        EXPECT_EQ(calls[i].msgid, id);  // a re-armed message keeps its id
    }
}

TEST_F(AsynFrameTest, RepeatingTimerRunsUntilCancelledThenReportsCancelOnce)
{
    move_clock_to(500000);
    Recorder rec;
    const int32_t id = post_timer(rec, MSG_NOTICE_FOREVER, 10);
    // Moves one period at a time, so each pass has one expiry to report: 500010, 500020 and
    // 500030.
    for (uint32_t t = 500010; t <= 500030; t += 10)
        move_clock_to(t);
    ASSERT_EQ(rec.size(), 3u);
    // An endless timer reports the same marker each time; it is not counted down.
    EXPECT_EQ(rec.calls()[2].remaining, MSG_NOTICE_FOREVER);
    EXPECT_EQ(cancel(id), 0);
    ASSERT_TRUE(rec.wait_for(4));
    // Nine more periods would have ended by 500100, so a timer that survived the cancel would add
    // calls.
    move_clock_to(500100);
    const auto calls = rec.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].result, MSG_RESULT_CANCELLED);
}

TEST_F(AsynFrameTest, TimersDueInOnePassReportBySlotThenArmingOrder)
{
    // All three timers are overdue when the clock jumps to 600060. The two with timeout 30 come
    // first, in the order they were armed, and a comes last although it was armed first.
    move_clock_to(600000);
    Recorder rec;
    int32_t a = 0, b = 0, c = 0;
    ASSERT_TRUE(on_frame([&] {
        start_timer(record_handler, 1, 50, 0, &rec, &a);
        start_timer(record_handler, 1, 30, 0, &rec, &b);
        start_timer(record_handler, 1, 30, 0, &rec, &c);
    }));
    move_clock_to(600060);
    const auto calls = rec.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].msgid, b);
    EXPECT_EQ(calls[1].msgid, c);
    EXPECT_EQ(calls[2].msgid, a);
}

namespace {

// A handler that cancels another message (or itself) when first called.
struct CancelCtx {
    // Calls of both messages land in this one recorder, so their relative order can be checked.
    Recorder rec;
    // 0 can stand for the message itself because message ids are never 0.
    int32_t target = 0;
    // The cancelled message reports through this same handler, so without the flag that report
    // would cancel once more.
    bool done = false;
};

int32_t cancelling_handler(const MSG_INFO *info, int32_t result, int16_t remaining, uint32_t elapsed, int32_t msgid)
{
    auto *ctx = static_cast<CancelCtx *>(info->user_data);
    // Records the call before cancelling, so the timeout stands ahead of the cancel report it
    // causes.
    ctx->rec.add(Callback{result, remaining, elapsed, msgid, info->device_id, 0, nullptr, 0});
    if (!ctx->done) {
        ctx->done = true;
        cancel_message_by_msgid(ctx->target == 0 ? msgid : ctx->target);
    }
    return 0;
}

}  // namespace

// Both timers expire in the same pass. The first one's callback cancels the second, which is due
// but not yet reported, and the cancel wins over the timeout.
TEST_F(AsynFrameTest, CancelOfAnExpiredButUnreportedTimerReportsCancelled)
{
    move_clock_to(700000);
    CancelCtx ctx;
    int32_t first = 0, second = 0;
    ASSERT_TRUE(on_frame([&] {
        start_timer(cancelling_handler, 1, 30, 0, &ctx, &first);
        start_timer(cancelling_handler, 1, 30, 0, &ctx, &second);
        // Set within the same frame call that arms the timers, so the handler cannot run before
        // the target is known.
        ctx.target = second;
    }));
    move_clock_to(700030);
    const auto calls = ctx.rec.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].msgid, first);
    EXPECT_EQ(calls[0].result, MSG_RESULT_TIMEOUT);
    EXPECT_EQ(calls[1].msgid, second);
    EXPECT_EQ(calls[1].result, MSG_RESULT_CANCELLED);
}

TEST_F(AsynFrameTest, HandlerCancellingItsOwnRepeatingTimerStopsIt)
{
    move_clock_to(800000);
    CancelCtx ctx;  // target 0: the handler cancels itself
    int32_t id = 0;
    ASSERT_TRUE(on_frame([&] { start_timer(cancelling_handler, MSG_NOTICE_FOREVER, 20, 0, &ctx, &id); }));
    // The first expiry calls the handler, which cancels its own id; the second call is the cancel
    // report. The move to 800100 covers four further periods, none of which may fire.
    move_clock_to(800020);
    move_clock_to(800100);
    const auto calls = ctx.rec.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].result, MSG_RESULT_TIMEOUT);
    EXPECT_EQ(calls[1].result, MSG_RESULT_CANCELLED);
}

// Cancelling an id not yet given out succeeds, and must not be remembered against the message that
// later receives that id.
TEST_F(AsynFrameTest, CancelOfUnknownIdChangesNothing)
{
    move_clock_to(900000);
    Recorder rec;
    int32_t first = 0, later = 0, cancel_rc = -100;
    // Everything runs in one frame call, so no other message can take the id first + 1 in between.
    ASSERT_TRUE(on_frame([&] {
        start_timer(record_handler, 1, 10, 0, &rec, &first);
        cancel_rc = cancel_message_by_msgid(first + 1);  // the id the next message gets
        start_timer(record_handler, 1, 10, 0, &rec, &later);
    }));
    EXPECT_EQ(cancel_rc, 0);
    EXPECT_EQ(later, first + 1);
    move_clock_to(900010);
    const auto calls = rec.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].result, MSG_RESULT_TIMEOUT);
    EXPECT_EQ(calls[1].result, MSG_RESULT_TIMEOUT);
    EXPECT_EQ(is_asyn_frame_running(), 1);
}

// A critical error takes the place of MSG_RESULT_TIMEOUT as the result that an expired timer
// reports.
TEST_F(AsynFrameTest, TimeoutsCarryTheCriticalErrorWhileOneIsSet)
{
    set_critical_error(7777);
    Recorder rec;
    post_timer(rec, 1, 0);
    ASSERT_TRUE(rec.wait_for(1));
    EXPECT_EQ(rec.calls()[0].result, 7777);
    // Cleared so that the error does not outlast this test.
    set_critical_error(0);
}

TEST_F(AsynFrameTest, MessageIdsAreNonZeroAndIncrease)
{
    Recorder rec;
    int32_t ids[3] = {};
    // Arming all three in a single frame call keeps other messages from taking an id between them.
    ASSERT_TRUE(on_frame([&] {
        for (int32_t &id : ids)
            start_timer(record_handler, 1, 1000, 0, &rec, &id);
    }));
    EXPECT_NE(ids[0], 0);
    EXPECT_EQ(ids[1], ids[0] + 1);
    EXPECT_EQ(ids[2], ids[1] + 1);
}

// Each case breaks one rule of post_message, and the code returned must name that rule. A refused
// message must not reach its handler either.
TEST_F(AsynFrameTest, PostingRejectsBadDescriptions)
{
    struct Case {
        const char *what;
        uint16_t device_type;
        uint16_t operation_type;
        // False leaves the operation parameter null. The cases about operation types pass a
        // record, so a missing one cannot be the cause of their refusal.
        bool with_record;
        int32_t expected;
    };
    const Case cases[] = {
        {"TCP device with a file operation", DEVICE_TYPE_TCP, OP_TYPE_FS_READ, true, MW_ERR_BAD_OPERATION_TYPE},
        {"operation number above 11", DEVICE_TYPE_NONE, 12, true, MW_ERR_BAD_OPERATION_TYPE},
        {"socket device without an operation", DEVICE_TYPE_TCP, OP_TYPE_TIMER, true, MW_ERR_BAD_OPERATION_TYPE},
        {"UDP device with a TCP receive", DEVICE_TYPE_UDP, OP_TYPE_RECV, true, MW_ERR_BAD_OPERATION_TYPE},
        {"lookup without its record", DEVICE_TYPE_NONE, OP_TYPE_DNS, false, MW_ERR_INVALID_ARGUMENT},
    };
    Recorder rec;
    OP_PARA_FS_RW rw{};
    for (const Case &c : cases) {
        MSG_INFO info{};
        info.device_type = c.device_type;
        info.operation_type = c.operation_type;
        info.operation_parameter = c.with_record ? &rw : nullptr;
        info.user_data = &rec;
        int32_t rc = -100;
        // Posted on the frame thread, because from another thread each case would return
        // MW_ERR_INTERNAL instead.
        ASSERT_TRUE(on_frame([&] { rc = post_message(&info, record_handler, 1, 1000, nullptr); }));
        EXPECT_EQ(rc, c.expected) << c.what;
    }
    // A zeroed description is a plain timer, which leaves the null handler as the one thing wrong.
    MSG_INFO timer{};
    int32_t rc = -100;
    ASSERT_TRUE(on_frame([&] { rc = post_message(&timer, nullptr, 1, 10, nullptr); }));
    EXPECT_EQ(rc, MW_ERR_NULL_HANDLER);
    EXPECT_EQ(post_message_from_other_thread(nullptr, nullptr), MW_ERR_NULL_HANDLER);

    // Frame-thread functions refuse other threads.
    EXPECT_EQ(post_message(&timer, record_handler, 1, 10, nullptr), MW_ERR_INTERNAL);
    EXPECT_EQ(cancel_message_by_msgid(1), MW_ERR_INTERNAL);
    EXPECT_EQ(rec.size(), 0u);
}

TEST_F(AsynFrameTest, DeviceCancelAndPeekRefuseNonSocketTypesWithoutEndingTheFrame)
{
    int32_t cancel_rc = -100, peek_rc = -100;
    // Starts at 99 to prove that the refused peek still writes its output: it must come back as 0.
    uint32_t count = 99;
    ASSERT_TRUE(on_frame([&] {
        cancel_rc = cancel_message_by_device_id(5, DEVICE_TYPE_FILE);
        peek_rc = peek_operation_count_by_device_id(5, DEVICE_TYPE_FILE, &count);
    }));
    EXPECT_EQ(cancel_rc, MW_ERR_BAD_DEVICE_TYPE);
    EXPECT_EQ(peek_rc, MW_ERR_BAD_DEVICE_TYPE);
    EXPECT_EQ(count, 0u);
    // The frame must still answer after both refusals and carry no critical error; a bad device
    // type is the caller's error alone.
    ASSERT_TRUE(sync_frame());
    EXPECT_EQ(is_asyn_frame_running(), 1);
    EXPECT_EQ(get_critical_error(), 0);
}

// The fixture has the frame running already, so a second start must be refused without disturbing
// it. After the stop, the state is finished and cross-thread posts are turned away until the next
// start.
TEST_F(AsynFrameTest, StartWhileRunningIsRefusedAndAStoppedFrameStartsAgain)
{
    EXPECT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), MW_ERR_FRAME_RUNNING);
    EXPECT_EQ(stop_asyn_frame(), 0);
    EXPECT_EQ(get_asyn_frame_state(), ASYN_FRAME_FINISHED);
    EXPECT_EQ(is_asyn_frame_running(), 0);
    EXPECT_EQ(post_message_from_other_thread(run_frame_call, nullptr), MW_ERR_INTERNAL);
    ASSERT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
    Recorder rec;
    // A timer that reports proves that the restarted frame handles messages, not just that the
    // start returned 0.
    post_timer(rec, 1, 0);
    EXPECT_TRUE(rec.wait_for(1));
}

namespace {

// Observes the start and stop callbacks of a frame. The counters are atomic because the test
// thread reads what the callbacks write.
struct Lifecycle {
    std::atomic<int> inits{0};
    std::atomic<int> uninits{0};
    std::atomic<bool> init_on_frame{false};
    Recorder rec;
    // What lifecycle_init returns; set it before the start, since a value other than 0 makes the
    // start fail.
    int32_t init_result = 0;
};

int32_t lifecycle_init(void *arg)
{
    auto *l = static_cast<Lifecycle *>(arg);
    ++l->inits;
    // The init callback runs on the frame thread: it may arm timers.
    int32_t id = 0;
    // start_timer refuses other threads, so a result of 0 proves that this runs on the frame
    // thread. The 60000 ms period keeps the timer armed and silent for the whole test.
    l->init_on_frame = start_timer(record_handler, MSG_NOTICE_FOREVER, 60000, 0, &l->rec, &id) == 0;
    return l->init_result;
}

int32_t lifecycle_uninit(void *arg)
{
    ++static_cast<Lifecycle *>(arg)->uninits;
    return 0;
}

}  // namespace

TEST_F(AsynFrameTest, InitFailureEndsStartUpWithItsCodeAndUninitRunsAtStop)
{
    // A start is refused while the frame runs, so the fixture's frame has to go first.
    stop_asyn_frame();
    Lifecycle bad;
    bad.init_result = 4321;
    // The init result 4321 comes back from the start and also becomes the critical error. Uninit
    // is not called for an init that failed.
    EXPECT_EQ(start_asyn_frame(lifecycle_init, &bad, lifecycle_uninit, &bad), 4321);
    EXPECT_EQ(get_asyn_frame_state(), ASYN_FRAME_FINISHED);
    EXPECT_EQ(get_critical_error(), 4321);
    EXPECT_EQ(bad.uninits.load(), 0);
    set_critical_error(0);

    Lifecycle good;
    ASSERT_EQ(start_asyn_frame(lifecycle_init, &good, lifecycle_uninit, &good), 0);
    EXPECT_TRUE(good.init_on_frame.load());
    EXPECT_EQ(stop_asyn_frame(), 0);
    EXPECT_EQ(good.inits.load(), 1);
    EXPECT_EQ(good.uninits.load(), 1);
    EXPECT_EQ(good.rec.size(), 0u);  // still armed at the stop: no callback
    // Leaves a frame running again, as the test found it.
    ASSERT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
}

namespace {

// Shared by the test thread and the calls on the frame thread; lock guards the three plain fields.
// One condition variable serves all the waits, so each change is announced with notify_all.
struct CrossCtx {
    std::mutex lock;
    std::condition_variable cv;
    bool entered = false;
    bool release = false;
    int ran = 0;
};

// Occupies the frame thread, and with it a call slot, until the test sets release. The wait gives
// up after 5 seconds, so a failed test cannot hang the frame.
int32_t blocking_call(void *arg)
{
    auto *ctx = static_cast<CrossCtx *>(arg);
    std::unique_lock guard(ctx->lock);
    ctx->entered = true;
    ctx->cv.notify_all();
    ctx->cv.wait_for(guard, std::chrono::seconds(5), [&] { return ctx->release; });
    ++ctx->ran;
    ctx->cv.notify_all();
    return 0;
}

// Counts its run; while blocking_call holds the frame thread, these calls stay queued in their
// slots.
int32_t counting_call(void *arg)
{
    auto *ctx = static_cast<CrossCtx *>(arg);
    std::lock_guard guard(ctx->lock);
    ++ctx->ran;
    ctx->cv.notify_all();
    return 0;
}

}  // namespace

// Posting returns once the call has a slot, not once it has run. With 16 slots, one of them held
// by the blocked call, 15 posters return and the last one must wait.
TEST_F(AsynFrameTest, SeventeenthConcurrentCallerWaitsForAFreeSlot)
{
    CrossCtx ctx;
    ASSERT_EQ(post_message_from_other_thread(blocking_call, &ctx), 0);
    {
        std::unique_lock guard(ctx.lock);
        // Until the blocking call has been entered, the frame thread is not known to be occupied
        // and the slot count below would be open.
        ASSERT_TRUE(ctx.cv.wait_for(guard, std::chrono::seconds(5), [&] { return ctx.entered; }));
    }
    // The running call still holds its slot: 15 of 16 more callers get one.
    std::atomic<int> returned{0};
    std::vector<std::thread> posters;
    for (int i = 0; i < 16; ++i) {
        posters.emplace_back([&] {
            EXPECT_EQ(post_message_from_other_thread(counting_call, &ctx), 0);
            ++returned;
        });
    }
    // Polls for up to about 500 ms until the 15 posters that find a slot have returned.
    for (int i = 0; i < 500 && returned.load() < 15; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Gives the sixteenth poster time to return wrongly before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(returned.load(), 15);
    {
        std::lock_guard guard(ctx.lock);
        ctx.release = true;
        ctx.cv.notify_all();
    }
    // The waiting poster can return only after the release lets the frame free a slot, so joining
    // earlier would block.
    for (auto &t : posters)
        t.join();
    std::unique_lock guard(ctx.lock);
    // One blocking call and 16 counting calls make 17. The wait also keeps ctx alive until the
    // last of them has used it.
    EXPECT_TRUE(ctx.cv.wait_for(guard, std::chrono::seconds(5), [&] { return ctx.ran == 17; }));
}
