/*
 * Runs the thread, lock, event, share board and clock functions with real threads. Threads mostly
 * work on locals of the test through a pointer or reference, so a test joins them, or waits for
 * their signal, before it reads the results. To show that a thread is still blocked, a test calls
 * settle and then looks at an atomic flag; to show that it got through, it joins. A lost wake-up
 * therefore appears as a hanging test and not as a failed comparison.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "common/common/errcode.h"
#include "common/interface/os_task.h"
#include "common/interface/os_time.h"
#include "common/interface/rw_sharebrd.h"
#include "common/interface/sevent.h"

namespace {

// Waits long enough for a thread that is not meant to get past a blocking
// call to have done so had it been able to.
void settle() { mw_sleep(30); }

// A pipe whose ends are closed at the end of the test.
struct Pipe {
    // -1 marks an end that is not open; a test that closes one itself must set it so.
    int rd = -1, wr = -1;
    Pipe()
    {
        int fds[2];
        EXPECT_EQ(0, pipe(fds));
        rd = fds[0];
        wr = fds[1];
    }
    ~Pipe()
    {
        if (rd >= 0)
            close(rd);
        if (wr >= 0)
            close(wr);
    }
    // Bytes waiting in the pipe, read out.
    int drain() const
    {
        // The write end is still open, so a blocking read on the empty pipe would never return.
        // Non-blocking mode makes it fail instead, which ends the loop, and the old flags are put
        // back.
        int flags = fcntl(rd, F_GETFL);
        fcntl(rd, F_SETFL, flags | O_NONBLOCK);
        int n = 0;
        char buf[64];
        for (ssize_t r; (r = read(rd, buf, sizeof buf)) > 0;)
            n += static_cast<int>(r);
        fcntl(rd, F_SETFL, flags);
        return n;
    }
};

}  // namespace

// ---- Threads ----

TEST(Task, StackSizeOfNewThreads)
{
    // Asking for 0 gives the default of 64 KiB; 256 KiB is taken as asked.
    const struct {
        uint32_t asked;
        size_t expected;
    } cases[] = {{0, 64 * 1024}, {256 * 1024, 256 * 1024}};
    for (const auto &c : cases) {
        size_t got = 0;
        TASK_ID id{};
        auto entry = [](void *arg) -> void * {
            pthread_attr_t attr;
            // Asks the system for the running thread's real stack size. On failure got stays 0 and
            // the comparison below fails.
            if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                pthread_attr_getstacksize(&attr, static_cast<size_t *>(arg));
                pthread_attr_destroy(&attr);
            }
            return nullptr;
        };
        ASSERT_EQ(SUCCESS, mw_create_task(entry, c.asked, &got, &id));
        ASSERT_EQ(SUCCESS, mw_finish_task(id));
        EXPECT_EQ(c.expected, got) << "asked " << c.asked;
    }
}

TEST(Task, CreationErrors)
{
    auto entry = [](void *) -> void * { return nullptr; };
    TASK_ID id{};
    // The system's own error comes through unchanged here, while a null entry gets the library's
    // code.
    EXPECT_EQ(EINVAL, mw_create_task(entry, 1024, nullptr, &id)) << "below the system's minimum stack";
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_create_task(nullptr, 0, nullptr, &id));
}

TEST(Task, JoinSeesTheThreadsWorkAndItsOwnId)
{
    struct Ctx {
        TASK_ID self{};
        int value = 0;
    } ctx;
    TASK_ID id{};
    ASSERT_EQ(SUCCESS, mw_create_task(
                           [](void *arg) -> void * {
                               auto *c = static_cast<Ctx *>(arg);
                               c->self = mw_get_self_taskid();
                               c->value = 42;
                               return nullptr;
                           },
                           0, &ctx, &id));
    // The join makes the thread's writes visible, so plain fields are enough and ctx may be read
    // from here on.
    ASSERT_EQ(SUCCESS, mw_finish_task(id));
    EXPECT_EQ(42, ctx.value);
    EXPECT_TRUE(pthread_equal(id, ctx.self));
}

TEST(Task, ThreadDetachesItself)
{
    struct Ctx {
        SEVENT_HANDLE done;
        int32_t rc = -1;
        int state = -1;
    } ctx;
    ASSERT_EQ(SUCCESS, init_simple_event(&ctx.done));
    ASSERT_EQ(SUCCESS, mw_create_task(
                           [](void *arg) -> void * {
                               auto *c = static_cast<Ctx *>(arg);
                               c->rc = mw_pthread_detach();
                               pthread_attr_t attr;
                               pthread_getattr_np(pthread_self(), &attr);
                               pthread_attr_getdetachstate(&attr, &c->state);
                               pthread_attr_destroy(&attr);
                               // The thread is detached and cannot be joined, so this signal
                               // replaces the join. The results must be stored before it.
                               signal_sevent_handle(&c->done);
                               return nullptr;
                           },
                           0, &ctx, nullptr));
    wait_sevent_handle(&ctx.done);
    EXPECT_EQ(SUCCESS, ctx.rc);
    EXPECT_EQ(PTHREAD_CREATE_DETACHED, ctx.state);
    uninit_simple_event(&ctx.done);
}

TEST(Task, LockAndConditionHandOver)
{
    struct Ctx {
        TASK_LOCK lock;
        TASK_COND cond;
        int turn = 0;  // 0: main's turn, 1: the thread's
        int rounds = 0;
    } ctx;
    ASSERT_EQ(SUCCESS, mw_init_task_lock(&ctx.lock));
    ASSERT_EQ(SUCCESS, mw_init_task_cond(&ctx.cond));
    TASK_ID id{};
    ASSERT_EQ(SUCCESS, mw_create_task(
                           [](void *arg) -> void * {
                               auto *c = static_cast<Ctx *>(arg);
                               for (int i = 0; i < 200; ++i) {
                                   mw_task_lock(&c->lock);
                                   // The condition is tested again after each wake-up, since a
                                   // wait may return without a signal. Testing it before the first
                                   // wait also covers a signal sent before this thread got here.
                                   while (c->turn != 1)
                                       mw_task_cond_wait(&c->cond, &c->lock);
                                   ++c->rounds;
                                   c->turn = 0;
                                   mw_task_cond_signal(&c->cond);
                                   mw_task_unlock(&c->lock);
                               }
                               return nullptr;
                           },
                           0, &ctx, &id));
    for (int i = 0; i < 200; ++i) {
        mw_task_lock(&ctx.lock);
        while (ctx.turn != 0)
            mw_task_cond_wait(&ctx.cond, &ctx.lock);
        ctx.turn = 1;
        mw_task_cond_signal(&ctx.cond);
        mw_task_unlock(&ctx.lock);
    }
    ASSERT_EQ(SUCCESS, mw_finish_task(id));
    EXPECT_EQ(200, ctx.rounds);
    // Only after the join, since neither may be destroyed while a thread still uses it.
    EXPECT_EQ(SUCCESS, mw_uninit_task_cond(&ctx.cond));
    EXPECT_EQ(SUCCESS, mw_uninit_task_lock(&ctx.lock));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_task_lock(nullptr));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_task_cond_wait(&ctx.cond, nullptr));
}

TEST(Task, BrokenPipeIsAnErrorNotASignal)
{
    // Must come first: writing to a pipe without a reader raises SIGPIPE, which by default ends
    // the process before write can return EPIPE.
    ASSERT_EQ(SUCCESS, mw_ignore_signal());
    Pipe p;
    close(p.rd);
    p.rd = -1;
    char byte = 0;
    errno = 0;
    EXPECT_EQ(-1, write(p.wr, &byte, 1));
    EXPECT_EQ(EPIPE, errno);
}

TEST(Task, SleepLastsAtLeastTheTimeAsked)
{
    uint32_t before = 0, after = 0;
    mw_time_ms(&before);
    ASSERT_EQ(SUCCESS, mw_sleep(25));
    mw_time_ms(&after);
    // Unsigned subtraction stays right when the 32-bit counter wraps: from 4294967290 to 25 gives
    // 31. The upper limit is loose to allow for a busy machine.
    EXPECT_GE(after - before, 25u);
    EXPECT_LT(after - before, 5000u);
}

// ---- Thread-state word ----

TEST(ThreadState, WaitWakesOnlyAThreadAskedToStop)
{
    const struct {
        int32_t state;
        bool give_pipe;
        int raises;
    } cases[] = {
        {THREAD_STATE_FINISHED, true, 0},        // done: returns at the first check
        {THREAD_STATE_STOP_REQUESTED, true, 5},  // one wake-up before each of the 5 sleeps
        {THREAD_STATE_STOP_REQUESTED, false, 0},
        {THREAD_STATE_STOPPING, true, 0},
        {THREAD_STATE_RUNNING, true, 0},
    };
    for (const auto &c : cases) {
        Pipe p;
        THREAD_STATE state{c.state};
        // Nobody changes the state during the call, yet SUCCESS is expected for all the cases, so
        // the result does not tell whether the thread finished. A descriptor of 0 means no pipe.
        // Five raises leave 5 * 8 = 40 bytes.
        EXPECT_EQ(SUCCESS, wait_thread_for(&state, c.give_pipe ? p.wr : 0, 5, 1));
        // A raise is one eventfd increment: eight bytes in a pipe.
        EXPECT_EQ(c.raises * 8, p.drain()) << "state " << c.state << (c.give_pipe ? " with pipe" : "");
    }
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, wait_thread(nullptr, 0));
}

TEST(ThreadState, StopAReactorStyleThread)
{
    // The thread runs until woken through its notice pipe, then sees the stop
    // request and finishes the way runtime threads do.
    struct Ctx {
        Pipe notice;
        THREAD_STATE state{THREAD_STATE_STARTING};
    } ctx;
    TASK_ID id{};
    ASSERT_EQ(SUCCESS, mw_create_task(
                           [](void *arg) -> void * {
                               auto *c = static_cast<Ctx *>(arg);
                               c->state = THREAD_STATE_RUNNING;
                               char b;
                               // The read blocks until a wake-up arrives, and the state is looked
                               // at only after a byte was read. A stop request alone would go
                               // unnoticed, so the request needs the pipe as well.
                               while (read(c->notice.rd, &b, 1) == 1 && c->state == THREAD_STATE_RUNNING) {
                               }
                               c->state = THREAD_STATE_STOPPING;
                               finished_thread(&c->state);
                               return nullptr;
                           },
                           0, &ctx, &id));
    // The request must not be stored before the thread has stored RUNNING, or that store would
    // overwrite it and the thread would go on reading.
    while (ctx.state != THREAD_STATE_RUNNING)
        mw_sleep(1);
    ctx.state = THREAD_STATE_STOP_REQUESTED;
    uint32_t before = 0, after = 0;
    mw_time_ms(&before);
    EXPECT_EQ(SUCCESS, wait_thread(&ctx.state, ctx.notice.wr));
    mw_time_ms(&after);
    EXPECT_EQ(THREAD_STATE_FINISHED, ctx.state.load());
    EXPECT_LT(after - before, 5000u) << "returned as soon as the thread finished";
    // FINISHED is stored while the thread is still running its last lines, so the join is needed
    // before ctx goes away.
    ASSERT_EQ(SUCCESS, mw_finish_task(id));
}

// ---- Simple events ----

namespace {

// A thread blocked in wait_sevent_handle, observable from the test.
struct Waiter {
    SEVENT_HANDLE *event;
    std::atomic<bool> woke{false};
    std::thread thread;
    explicit Waiter(SEVENT_HANDLE *e) : event(e)
    {
        thread = std::thread([this] {
            wait_sevent_handle(event);
            woke = true;
        });
    }
    // Joins unless the test already did. The event must have been signalled by then, or this
    // blocks for good.
    ~Waiter()
    {
        if (thread.joinable())
            thread.join();
    }
};

class Event : public ::testing::Test {
protected:
    SEVENT_HANDLE ev{};
    void SetUp() override { ASSERT_EQ(SUCCESS, init_simple_event(&ev)); }
    // A Waiter local to the test body is joined before this runs, so no thread still waits on the
    // event.
    void TearDown() override { EXPECT_EQ(SUCCESS, uninit_simple_event(&ev)); }
};

}  // namespace

TEST_F(Event, SignalWithNobodyWaitingWakesTheNextWait)
{
    // The signal has to be remembered, or the wait below would block for good.
    ASSERT_EQ(SUCCESS, signal_sevent_handle(&ev));
    EXPECT_EQ(SUCCESS, wait_sevent_handle(&ev));
}

TEST_F(Event, TwoSignalsBeforeOneWaitWakeExactlyOneWait)
{
    ASSERT_EQ(SUCCESS, signal_sevent_handle(&ev));
    ASSERT_EQ(SUCCESS, signal_sevent_handle(&ev));
    ASSERT_EQ(SUCCESS, wait_sevent_handle(&ev));
    Waiter second(&ev);
    settle();
    // EXPECT and not ASSERT: on failure the test must go on to the signal below. Returning here
    // would leave the Waiter's destructor joining a thread that nobody wakes.
    EXPECT_FALSE(second.woke) << "the second signal must not stay pending";
    signal_sevent_handle(&ev);
    second.thread.join();
    EXPECT_TRUE(second.woke);
}

TEST_F(Event, SignalWakesABlockedWaiter)
{
    Waiter w(&ev);
    settle();
    EXPECT_FALSE(w.woke);
    signal_sevent_handle(&ev);
    w.thread.join();
    EXPECT_TRUE(w.woke);
}

// ev wakes the peer and back wakes this thread, in strict turns. At most one signal is pending on
// either event, so none may be merged away, and a lost one would block both sides.
TEST_F(Event, NoSignalIsLostInAPingPong)
{
    SEVENT_HANDLE back{};
    ASSERT_EQ(SUCCESS, init_simple_event(&back));
    EXPECT_NE(ev.creation_number, back.creation_number);
    constexpr int kRounds = 2000;
    std::thread peer([&] {
        for (int i = 0; i < kRounds; ++i) {
            wait_sevent_handle(&ev);
            signal_sevent_handle(&back);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        signal_sevent_handle(&ev);
        wait_sevent_handle(&back);
    }
    peer.join();
    EXPECT_EQ(SUCCESS, uninit_simple_event(&back));
}

TEST(EventPrivacy, SemaphoresOfTheSameNameDoNotSignalAnEvent)
{
    // Named semaphores that a predictable naming scheme would reuse, each
    // already posted: a new event must not see them.
    SEVENT_HANDLE first{};
    // Shows where the numbering stands, so the likely next names can be taken in advance: after
    // 10, the numbers 11 to 14.
    ASSERT_EQ(SUCCESS, init_simple_event(&first));
    std::vector<std::string> names;
    for (uint32_t n = first.creation_number + 1; n <= first.creation_number + 4; ++n) {
        char name[64];
        std::snprintf(name, sizeof name, "/mw_%X_%u", static_cast<unsigned>(getpid()), n);
        sem_t *s = sem_open(name, O_CREAT, 0600, 1);
        if (s != SEM_FAILED) {
            // Closes only this handle; the name and its count of 1 last until sem_unlink.
            sem_close(s);
            names.emplace_back(name);
        }
    }
    SEVENT_HANDLE ev{};
    ASSERT_EQ(SUCCESS, init_simple_event(&ev));
    {
        // The block ends the Waiter, and so joins its thread, before the events are uninitialised
        // below.
        Waiter w(&ev);
        settle();
        EXPECT_FALSE(w.woke);
        signal_sevent_handle(&ev);
    }
    for (const auto &n : names)
        sem_unlink(n.c_str());
    uninit_simple_event(&ev);
    uninit_simple_event(&first);
}

TEST(EventModule, CreationNumbersAreUniqueAcrossThreads)
{
    ASSERT_EQ(SUCCESS, init_event_module());
    constexpr int kThreads = 4, kEach = 50;
    // Each thread appends only to its own inner vector, and the outer one keeps its size, so no
    // lock is needed.
    std::vector<std::vector<uint32_t>> numbers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&numbers, t] {
            for (int i = 0; i < kEach; ++i) {
                SEVENT_HANDLE e{};
                init_simple_event(&e);
                numbers[t].push_back(e.creation_number);
                uninit_simple_event(&e);
            }
        });
    for (auto &t : threads)
        t.join();
    std::vector<uint32_t> all;
    for (auto &v : numbers)
        all.insert(all.end(), v.begin(), v.end());
    // Sorting puts equal numbers side by side, where adjacent_find sees them.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all.end(), std::adjacent_find(all.begin(), all.end()));
    EXPECT_EQ(SUCCESS, uninit_event_module());
}

// ---- Share board ----

TEST(ShareBoard, WriterIsRefusedWhileAnyReaderHolds)
{
    int record = 7;
    // The board hands out the address of record itself, not a copy.
    RW_SHAREBRD *board = nullptr;
    ASSERT_EQ(SUCCESS, init_customed_rw_sharebrd(&record, &board));
    void *data = nullptr;

    ASSERT_EQ(SUCCESS, cus_rws_begin_read_data_block(board, &data));
    EXPECT_EQ(&record, data);
    ASSERT_EQ(SUCCESS, cus_rws_begin_read_data_block(board, &data));
    EXPECT_EQ(MW_ERR_SHAREBRD_BUSY, cus_rws_begin_write_data(board, &data));
    // One reader left: still no writing.
    cus_rws_end_read_data(board);
    EXPECT_EQ(MW_ERR_SHAREBRD_BUSY, cus_rws_begin_write_data(board, &data));
    cus_rws_end_read_data(board);
    // An unmatched end leaves the board consistent.
    cus_rws_end_read_data(board);

    // Cleared so that the address seen below must come from the write call. The write also shows
    // that the extra end did not upset the reader count.
    data = nullptr;
    ASSERT_EQ(SUCCESS, cus_rws_begin_write_data(board, &data));
    EXPECT_EQ(&record, data);
    EXPECT_EQ(MW_ERR_SHAREBRD_BUSY, cus_rws_begin_write_data(board, &data));
    cus_rws_end_write_data(board);
    ASSERT_EQ(SUCCESS, cus_rws_begin_write_data(board, &data));
    cus_rws_end_write_data(board);
    EXPECT_EQ(SUCCESS, uninit_customed_rw_sharebrd(board));
}

TEST(ShareBoard, ReaderWaitsForTheWriter)
{
    int record = 1;
    // The default board needs no handle: the calls below name none.
    ASSERT_EQ(SUCCESS, init_default_rw_sharebrd(&record));
    void *data = nullptr;
    ASSERT_EQ(SUCCESS, begin_write_data(&data));
    std::atomic<bool> got{false};
    void *read_data = nullptr;
    std::thread reader([&] {
        begin_read_data_block(&read_data);
        got = true;
        end_read_data();
    });
    settle();
    EXPECT_FALSE(got);
    end_write_data();
    reader.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(&record, read_data);
    EXPECT_EQ(SUCCESS, uninit_default_rw_sharebrd());
}

TEST(ShareBoard, ReadersNeverSeeAHalfWrittenRecord)
{
    struct Slot {
        // The writer stores a first and b last, with pad between them to lengthen the write. A
        // reader let in halfway would find a new a beside an old b.
        uint64_t a = 0;
        uint64_t pad[6] = {};
        uint64_t b = 0;
    } slot;
    RW_SHAREBRD *board = nullptr;
    ASSERT_EQ(SUCCESS, init_customed_rw_sharebrd(&slot, &board));
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!done) {
                void *d = nullptr;
                cus_rws_begin_read_data_block(board, &d);
                auto *s = static_cast<Slot *>(d);
                if (s->a != s->b)
                    ++torn;
                cus_rws_end_read_data(board);
                std::this_thread::yield();  // leave the writer a window
            }
        });
    // Readers may hold the board for long stretches on a loaded machine: the
    // writer keeps trying (bounded in time) until it has made its updates.
    int written = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (uint64_t i = 1; written < 2000 && std::chrono::steady_clock::now() < deadline; ++i) {
        void *d = nullptr;
        if (cus_rws_begin_write_data(board, &d) != SUCCESS)
            continue;  // a reader holds it: skip this update
        auto *s = static_cast<Slot *>(d);
        s->a = i;
        for (auto &p : s->pad)
            p = i;
        s->b = i;
        cus_rws_end_write_data(board);
        ++written;
    }
    done = true;
    for (auto &t : readers)
        t.join();
    EXPECT_EQ(0, torn.load());
    // Without a single write the check for torn records would pass while proving nothing.
    EXPECT_GT(written, 0);
    EXPECT_EQ(SUCCESS, uninit_customed_rw_sharebrd(board));
}

// ---- Clocks ----

TEST(Clock, MillisecondsFollowTheMonotonicClock)
{
    // Widened to 64 bits before the multiplication, then cut to 32, so it wraps after about 49.7
    // days. 12 s and 345678901 ns give 12345.
    auto mono_ms = [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
    };
    // The reading is taken between two of our own. With lo 100, ms 105 and hi 107, 5 <= 7 holds;
    // an ms of 99 would wrap to 4294967295 and fail.
    uint32_t lo = mono_ms();
    uint32_t ms = 0;
    ASSERT_EQ(SUCCESS, mw_time_ms(&ms));
    uint32_t hi = mono_ms();
    // Compared by difference, as every user of the clock does.
    EXPECT_LE(ms - lo, hi - lo);
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_time_ms(nullptr));
}

TEST(Clock, SecondsSince1970)
{
    uint32_t s = 0;
    ASSERT_EQ(SUCCESS, mw_time(&s));
    // Signed, so that either side may be ahead; one second allows for a tick between the readings.
    EXPECT_LE(static_cast<int64_t>(s) - static_cast<int64_t>(time(nullptr)), 1);
    EXPECT_GE(static_cast<int64_t>(s) - static_cast<int64_t>(time(nullptr)), -1);
}

TEST(Clock, LocalTimeGivesTheCalendarYear)
{
    // Days at the turn of the year, where a week-based year would differ.
    const TIME_INFO cases[] = {
        {30, 59, 23, 31, 12, 2024, {0, 0}}, {0, 0, 12, 31, 12, 2018, {0, 0}}, {5, 0, 0, 1, 1, 2027, {0, 0}},
        {59, 59, 23, 29, 12, 2025, {0, 0}}, {1, 2, 3, 29, 2, 2024, {0, 0}},
    };
    // mktime takes local time and the call turns it back, so no time zone is assumed.
    for (const TIME_INFO &want : cases) {
        tm t{};
        t.tm_sec = want.second;
        t.tm_min = want.minute;
        t.tm_hour = want.hour;
        t.tm_mday = want.day;
        // tm counts months from 0 and years from 1900: December 2024 is 11 and 124.
        t.tm_mon = want.month - 1;
        t.tm_year = want.year - 1900;
        t.tm_isdst = -1;
        // Starts with values that differ from the expected ones, so the byte comparison also shows
        // that the trailing array was set to 0.
        TIME_INFO got{1, 1, 1, 1, 1, 1, {9, 9}};
        ASSERT_EQ(SUCCESS, mw_local_time_of(mktime(&t), &got));
        EXPECT_EQ(0, std::memcmp(&want, &got, sizeof got))
            << want.year << "-" << want.month << "-" << want.day << " gave " << got.year << "-" << got.month << "-"
            << got.day << " " << got.hour << ":" << got.minute << ":" << got.second;
    }
    // Unlike mw_time_ms, this call accepts a null pointer.
    EXPECT_EQ(SUCCESS, mw_local_time(nullptr));
    TIME_INFO now{};
    ASSERT_EQ(SUCCESS, mw_local_time(&now));
    EXPECT_GE(now.year, 2024);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12);
}
