// Player records, utilities and the timer object, on a manual clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <unistd.h>

#include "platform/foundation/environment.h"
#include "platform/foundation/run_loop.h"
#include "player/control/LMCTimer.h"
#include "player/control/PlayerRecords.h"
#include "player/control/PlayerUtil.h"
#include "player/control/tests/player_support.h"

namespace {

// Checks the player's records and helpers, its calls and timers on the main run loop, and the
// preload's handling of scripted task manager answers. The loop tests share a fixture whose manual
// clock moves when advance is called, so intervals of a minute pass without waiting. Timer
// callbacks and the scripted task manager are plain functions, and they report through globals
// that the tests reset before use. Device facts, the folder root, the loop's clock and the table
// of task manager calls belong to the whole process, so a test that changes them must put them
// back for the tests that follow.
TEST(PlayerRecords, DefaultsCopiesAndBoundedTexts)
{
    _PlayerMovieInfo info;
    EXPECT_EQ(info.PrevTaskId, 0xFFFFFFFFu);
    EXPECT_EQ(info.NextTaskId, 0xFFFFFFFFu);
    EXPECT_EQ(info.OnlineSubtitleOption, -1);
    EXPECT_EQ(info.SubtitleOption, -1);
    EXPECT_EQ(info.RequestOption, 1u);
    EXPECT_EQ(info.DisplayLevel, 2u);
    EXPECT_EQ(info.CopyRight, 1);
    EXPECT_TRUE(info.Title.empty() && info.PlayUrl.empty() && info.SubtitleKey.empty() && info.PlayUrls.empty());

    info.PlayUrls.push_back({{2, "http://a/2"}, {3, "http://a/3"}});
    // The copy must own its lists: changing key 2 and adding key 4 in it leaves the original with
    // two entries and its old address.
    _PlayerMovieInfo copy = info;
    copy.PlayUrls[0][2] = "changed";
    copy.PlayUrls[0][4] = "added";
    EXPECT_EQ(info.PlayUrls[0].size(), 2u);
    EXPECT_EQ(info.PlayUrls[0][2], "http://a/2");

    _PlayerParams params;
    EXPECT_EQ(params.PlayType, 0);
    EXPECT_EQ(params.Title[0], 0);
    struct Case {
        size_t len;
        bool fits;
        size_t kept;
    };
    // 1023 characters is the longest title that fits. At 1024 the answer is false, yet the first
    // 1023 are kept and terminated, so a false result still leaves a usable, shortened text.
    for (const Case &c : {Case{0, true, 0}, Case{1023, true, 1023}, Case{1024, false, 1023}, Case{5000, false, 1023}}) {
        const std::string text(c.len, 'x');
        EXPECT_EQ(PlayerSetText(params.Title, text), c.fits) << c.len;
        EXPECT_EQ(std::strlen(params.Title), c.kept) << c.len;
    }
    // The same rule with a smaller field: 40 characters fit, and the 41st is cut off.
    for (const Case &c : {Case{40, true, 40}, Case{41, false, 40}}) {
        EXPECT_EQ(PlayerSetText(params.SubtitleKey, std::string(c.len, '7')), c.fits) << c.len;
        EXPECT_EQ(std::strlen(params.SubtitleKey), c.kept) << c.len;
    }
}

TEST(PlayerUtil, SinglePartPlayLists)
{
    GetNimboMovieInfoParams nimbo;
    // SourceUrl stays empty, so the part holds key 3 alone; an empty address gets no entry here.
    nimbo.SourceUrlHigh = "http://cloud/high";
    EXPECT_EQ(CPlayerUtil::GetNimboMovieInfo(&nimbo), 0);
    ASSERT_EQ(nimbo.PlayUrls.size(), 1u);
    EXPECT_EQ(nimbo.PlayUrls[0], (std::map<int, std::string>{{3, "http://cloud/high"}}));
    // Two addresses make one part with two keys, 2 for SourceUrl and 3 for SourceUrlHigh, not two
    // parts.
    GetNimboMovieInfoParams both;
    both.SourceUrl = "l2";
    both.SourceUrlHigh = "l3";
    CPlayerUtil::GetNimboMovieInfo(&both);
    EXPECT_EQ(both.PlayUrls[0], (std::map<int, std::string>{{2, "l2"}, {3, "l3"}}));

    GetFileLocalMovieInfoParams file;  // an empty path still gives its entry
    EXPECT_EQ(CPlayerUtil::GetFileLocalMovieInfo(&file), 0);
    EXPECT_EQ(file.PlayUrls, (PlayUrls{{{2, ""}}}));
    GetWebMovieInfoParams web;
    web.SourceUrl = "http://web/v.mp4";
    CPlayerUtil::GetWebMoveMovieInfo(&web);
    EXPECT_EQ(web.PlayUrls, (PlayUrls{{{2, "http://web/v.mp4"}}}));
}

TEST(PlayerUtil, DeviceAndSystemCapacities)
{
    struct Case {
        const char *model;
        bool capable;
    };
    // The table pins the answers around the limits of each family. Two-digit numbers answer false
    // although lower ones pass: iPhone9,2 is capable and iPhone10,3 is not. Of the names without a
    // family, i386 passes while x86_64, Linux and an empty name do not.
    for (const Case &c : {Case{"iPad3,4", true}, Case{"iPad1,1", false}, Case{"iPad2,1", true}, Case{"iPad10,1", false},
                          Case{"iPhone3,1", false}, Case{"iPhone2,1", false}, Case{"iPhone4,1", true},
                          Case{"iPhone9,2", true}, Case{"iPhone10,3", false}, Case{"iPod3,1", false},
                          Case{"iPod4,1", true}, Case{"i386", true}, Case{"x86_64", false}, Case{"Linux", false},
                          Case{"", false}})
        EXPECT_EQ(CPlayerUtil::DeviceCapacityOfModel(c.model), c.capable) << c.model;

    platform::Device &dev = platform::Device::current();
    // Copies of the current facts, as dev is the one shared device and is changed below.
    const std::string model = dev.model(), version = dev.systemVersion();
    dev.setModel("iPad3,4");
    EXPECT_TRUE(CPlayerUtil::GetDeviceCapacity());
    dev.setSystemVersion("7.1");
    for (int level = 1; level <= 4; ++level)
        EXPECT_TRUE(CPlayerUtil::GetSystemDisplayLevelCapacity(level)) << level;
    EXPECT_STREQ(pu_get_os_version(), "7.1");
    // From 7.1 to 8.0 only the answer for level 4 is seen to change; level 3 still passes.
    dev.setSystemVersion("8.0");
    EXPECT_FALSE(CPlayerUtil::GetSystemDisplayLevelCapacity(4));
    EXPECT_TRUE(CPlayerUtil::GetSystemDisplayLevelCapacity(3));
    dev.setModel(model);
    dev.setSystemVersion(version);

    const platform::ScreenFacts screen = dev.screen();
    // The screen is set upright, 768 by 1024, but the size is answered with the long side as the
    // width. The single scale of 2.0 comes back as the integer 2 in both values.
    dev.setScreen({768, 1024, 2.0});
    int w = 0, h = 0;
    pu_get_screen_size(&w, &h);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 768);
    pu_get_screen_scale(&w, &h);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    dev.setScreen(screen);

    // Digits with a decimal point pass; an empty text, a letter or a minus sign does not. A null
    // pointer is checked apart, since it cannot be streamed as the failure message.
    for (auto [text, ok] : {std::pair<const char *, bool>{"12", true}, {"1.5", true}, {"", false}, {"1a", false},
                            {"-1", false}})
        EXPECT_EQ(pu_check_value(text), ok) << text;
    EXPECT_FALSE(pu_check_value(nullptr));
}

TEST(PlayerUtil, TemporaryPathIsCreatedAndBounded)
{
    // A home of this process's own: copies of the suite side by side would
    // remove each other's folder while it is being made.
    const std::string root =
        std::filesystem::current_path().string() + "/player_util_home_" + std::to_string(getpid());
    // Clears what an earlier process with the same id may have left, so the folder found below was
    // made by the call under test.
    std::filesystem::remove_all(root);
    const std::string old = platform::AppFolders::root();
    platform::AppFolders::setRoot(root);
    const std::string want = root + "/Library/Caches/tmp/";
    char buf[1024] = {};
    EXPECT_EQ(CPlayerUtil::GetTemporaryPath(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), want);
    EXPECT_TRUE(std::filesystem::is_directory(want));
    char exact[1024] = {};
    // A size equal to the path's length leaves no room for the terminating zero and is refused;
    // one byte more is enough.
    EXPECT_EQ(CPlayerUtil::GetTemporaryPath(exact, static_cast<int>(want.size())), -1);
    EXPECT_EQ(CPlayerUtil::GetTemporaryPath(exact, static_cast<int>(want.size()) + 1), 0);
    platform::AppFolders::setRoot(old);
    std::filesystem::remove_all(root);
}

// Main-thread calls and timers on the main loop, with a manual clock.
class MainLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RecordingAdapter::Register();
        platform::RunLoop::main().setClock(clock);
        adapter = std::make_shared<RecordingAdapter>();
        owner = PlayerOwners::Add(adapter);
    }
    // The order matters: the owner and the adapter go first, then work still queued runs without
    // them, and last the system clock returns. The loop refers to the fixture's clock, which is
    // destroyed with the fixture and must not stay set.
    void TearDown() override
    {
        PlayerOwners::Remove(owner);
        adapter.reset();
        platform::RunLoop::main().runUntilIdle();
        platform::RunLoop::main().setClock(platform::Clock::system());
    }
    // Moves the clock in one jump and then runs what has become due on the calling thread, so
    // callbacks are finished when it returns.
    void advance(double s)
    {
        clock.advanceSeconds(s);
        platform::RunLoop::main().runUntilIdle();
    }

    platform::ManualClock clock;
    // PlayerOwners holds no share of the adapter: resetting this pointer is enough to destroy it,
    // which the test of a gone owner relies on.
    std::shared_ptr<RecordingAdapter> adapter;
    int owner = 0;
};

TEST_F(MainLoopTest, CallsAreRefusedPostedInOrderAndDroppedForAGoneOwner)
{
    PlayerResponse r{7, 3, nullptr};
    // An owner of 0, a null name and a name the adapter does not have are each refused with -1.
    // The turn of the loop afterwards shows that a refused call leaves nothing queued.
    EXPECT_EQ(CPlayerUtil::CallMainThreadFunc(0, "rspPlayResult:", &r, sizeof r, false), -1);
    EXPECT_EQ(CPlayerUtil::CallMainThreadFunc(owner, nullptr, &r, sizeof r, false), -1);
    EXPECT_EQ(CPlayerUtil::CallMainThreadFunc(owner, "rspNothing:", &r, sizeof r, false), -1);
    EXPECT_EQ(CPlayerUtil::DirectCallFunc(owner, "rspNothing:", &r, sizeof r), -1);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(adapter->calls().empty());

    // From another thread: queued, never inline, and run in order.
    std::thread t([&] {
        for (int i = 0; i < 3; ++i) {
            // This response is gone from the thread's stack before the loop runs, so the values
            // checked later prove that the call took a copy of it.
            PlayerResponse x{1, i, nullptr};
            EXPECT_EQ(CPlayerUtil::CallMainThreadFunc(owner, "rspPlayResult:", &x, sizeof x, false), 0);
        }
        // Null data with a size, and data with a size of 0, are both accepted and reach the
        // adapter as a nil argument.
        EXPECT_EQ(CPlayerUtil::CallMainThreadFunc(owner, "rspPlayResult:", nullptr, 5, false), 0);
        EXPECT_EQ(CPlayerUtil::CallMainThreadFunc(owner, "rspPlayResult:", &r, 0, false), 0);
    });
    // Joining first means that all five calls have been posted while the loop stood still; an
    // empty list then shows that none ran inline.
    t.join();
    EXPECT_TRUE(adapter->calls().empty());
    platform::RunLoop::main().runUntilIdle();
    auto calls = adapter->calls();
    ASSERT_EQ(calls.size(), 5u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(response_of(calls[i].arg).Value, i);
        EXPECT_EQ(calls[i].thread, std::this_thread::get_id());
    }
    EXPECT_TRUE(calls[3].arg.isNil());
    EXPECT_TRUE(calls[4].arg.isNil());

    // On the main thread a waiting call runs at once; a direct call runs on
    // the caller's thread.
    EXPECT_EQ(CPlayerUtil::CallMainThreadFunc(owner, "rspPlayResult:", &r, sizeof r, true), 0);
    // The count went from 5 to 6 without a turn of the loop.
    EXPECT_EQ(adapter->calls().size(), 6u);
    std::thread d([&] { EXPECT_EQ(CPlayerUtil::DirectCallFunc(owner, "rspPlayResult:", &r, sizeof r), 0); });
    d.join();
    calls = adapter->calls();
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_NE(calls[6].thread, std::this_thread::get_id());
    EXPECT_EQ(response_of(calls[6].arg).ElmHandle, 7);

    // A call queued for an adapter that goes before it runs is dropped.
    EXPECT_EQ(CPlayerUtil::CallMainThreadFunc(owner, "rspPlayResult:", &r, sizeof r, false), 0);
    // A queued call must not keep the adapter alive, so the weak pointer expires although one is
    // still waiting.
    std::weak_ptr<RecordingAdapter> weak = adapter;
    adapter.reset();
    EXPECT_TRUE(weak.expired());
    platform::RunLoop::main().runUntilIdle();
    // The owner's number is still registered here, but its adapter has gone, and that alone makes
    // a new call fail.
    EXPECT_EQ(CPlayerUtil::CallMainThreadFunc(owner, "rspPlayResult:", &r, sizeof r, false), -1);
}

int g_fired[4];
std::vector<uint32_t> g_fired_ids;
// data must point to an int that lives as long as the timer can fire; the tests pass elements of
// g_fired.
void count_fire(uint32_t id, void *data)
{
    g_fired_ids.push_back(id);
    ++*static_cast<int *>(data);
}

// Points at a timer local to one test, so rearm may run only while that timer exists.
LMCTimer *g_rearm_timer;
int g_rearm_calls;
// The first call sets a new one-shot under the id that is firing at that moment; the second sets
// nothing, so the chain ends after two calls.
void rearm(uint32_t id, void *)
{
    ++g_rearm_calls;
    if (g_rearm_calls == 1)
        g_rearm_timer->setTimer(id, 1.0, false, rearm, nullptr);
}

TEST_F(MainLoopTest, TimerRequestsReachTheAdapterFromAnyThread)
{
    std::fill(std::begin(g_fired), std::end(g_fired), 0);
    g_fired_ids.clear();
    // Without an owner nothing is asked.
    CPlayerUtil::SetTimer(0, 6100000, 200, 1, count_fire, &g_fired[0]);
    EXPECT_TRUE(adapter->calls().empty());

    // From an engine thread: the request waits until the main loop ran it.
    std::thread t([&] { CPlayerUtil::SetTimer(owner, 6100000, 200, 1, count_fire, &g_fired[0]); });
    // The loop must turn before the join: the thread is blocked in SetTimer until the main loop
    // has run its request, so joining first would wait forever.
    while (adapter->calls().empty())
        platform::RunLoop::main().runOnce(std::chrono::milliseconds(10));
    t.join();
    EXPECT_TRUE(adapter->timer.hasTimer(6100000));
    // The interval of 200 is in milliseconds: the timer fires at 0.2 s and 0.4 s, and the last
    // step to 0.5 s is too short for a third time.
    advance(0.2);
    advance(0.2);
    advance(0.1);
    EXPECT_EQ(g_fired[0], 2);
    CPlayerUtil::KillTimer(owner, 6100000);
    // Asked from the main thread, the kill has taken effect on return, with no turn of the loop.
    EXPECT_FALSE(adapter->timer.hasTimer(6100000));
    advance(1.0);
    EXPECT_EQ(g_fired[0], 2);
    EXPECT_EQ(g_fired_ids, (std::vector<uint32_t>{6100000, 6100000}));
}

TEST_F(MainLoopTest, TimerReplacementOneShotsAndRelease)
{
    std::fill(std::begin(g_fired), std::end(g_fired), 0);
    {
        LMCTimer timer;
        // Setting an id again replaces the timer: it fires at the second interval.
        timer.setTimer(6100001, 60.0, true, count_fire, &g_fired[0]);
        advance(30);
        timer.setTimer(6100001, 60.0, true, count_fire, &g_fired[1]);
        EXPECT_EQ(timer.count(), 1u);
        // The first timer would have fired at 60 s. Set again at 30 s, it is due at 90 s: this
        // step reaches 75 s with no call, and the next 15 s bring the one call, made with the
        // second data pointer.
        advance(45);
        EXPECT_EQ(g_fired[0] + g_fired[1], 0);
        advance(15);
        EXPECT_EQ(g_fired[1], 1);
        EXPECT_EQ(g_fired[0], 0);

        // A one-shot fires once and is then forgotten.
        timer.setTimer(6100002, 10.0, false, count_fire, &g_fired[2]);
        advance(10);
        advance(10);
        EXPECT_EQ(g_fired[2], 1);
        EXPECT_FALSE(timer.hasTimer(6100002));
        timer.killTimer(6100002);

        // A one-shot whose call sets a new timer under its own id keeps that one.
        g_rearm_timer = &timer;
        g_rearm_calls = 0;
        timer.setTimer(7, 1.0, false, rearm, nullptr);
        advance(1);
        // The timer object must not forget the id after the callback returns, as it now belongs to
        // the new one-shot. That one fires a second later, and then the id is gone.
        EXPECT_TRUE(timer.hasTimer(7));
        advance(1);
        EXPECT_EQ(g_rearm_calls, 2);
        EXPECT_FALSE(timer.hasTimer(7));

        // The target form sends its selector and holds its target.
        auto target = std::make_shared<RecordingAdapter>();
        std::weak_ptr<RecordingAdapter> weak = target;
        timer.setTimer(9, 5.0, target, platform::Selector("rspPlayResult:"), platform::Value(42), true);
        // After this the timer holds the target alone, and it still does once it has fired.
        target.reset();
        EXPECT_FALSE(weak.expired());
        advance(5);
        ASSERT_FALSE(weak.expired());
        EXPECT_EQ(weak.lock()->calls().size(), 1u);

        timer.setTimer(11, 3.0, false, count_fire, &g_fired[3]);
    }
    // Released with timers set: none fires, the target is let go.
    EXPECT_EQ(platform::RunLoop::main().timerCount(), 0u);
    // The scope ended at 117 s on the manual clock. A jump of 100 s passes the one-shot due at 120
    // s and the next turn of the 60 s timer at 150 s, so the unchanged counters show that both
    // were cancelled.
    advance(100);
    EXPECT_EQ(g_fired[3], 0);
    EXPECT_EQ(g_fired[1], 1);
}

} // namespace

namespace {

// A thin layer in front of the task manager: answers the create and resume
// calls from a script and counts every call.
struct EgmScript {
    // Used up from the front, one for each create or resume. The field order matters, as the cases
    // fill this struct by position.
    std::vector<int32_t> answers;
    int creates = 0, resumes = 0, clears = 0, forced = 0;
    bool existing = false;
};
EgmScript g_script;

int32_t script_answer()
{
    // A script that has run out answers 0.
    if (g_script.answers.empty())
        return 0;
    const int32_t a = g_script.answers.front();
    g_script.answers.erase(g_script.answers.begin());
    return a;
}

TEST(PlayerUtil, PreLoadRetriesOnceAfterADiskFullAnswer)
{
    // The table is put back at the end. The checks in between are EXPECTs, which do not return
    // early, so that line is reached after a failed check too.
    const PlayerEgmOps saved = g_player_egm;
    g_player_egm.get_task_id_by_eigenvalue = [](const t_egm_eigenvalue *key, uint32_t *id) -> int32_t {
        EXPECT_EQ(key->type, 0u);
        EXPECT_EQ(std::string(key->url, key->url_len), "http://127.0.0.1/next.mp4");
        *id = g_script.existing ? 55 : 0;
        return g_script.existing ? 0 : EGM_ERR_NO_SUCH_EIGENVALUE;
    };
    // The id is written before the answer is chosen, so the caller sees 0xA0000001 even when the
    // create fails with 3173; the id check below relies on it.
    g_player_egm.create_vod_task = [](const t_egm_create_vod_task *t, uint32_t *id) -> int32_t {
        EXPECT_EQ(t->source_type, 0u);
        EXPECT_EQ(std::string(t->url, t->url_len), "http://127.0.0.1/next.mp4");
        ++g_script.creates;
        *id = 0xA0000001u;
        return script_answer();
    };
    // The id must be the 55 that the look-up gave.
    g_player_egm.vod_resume_task = [](uint32_t id) -> int32_t {
        EXPECT_EQ(id, 55u);
        ++g_script.resumes;
        return script_answer();
    };
    g_player_egm.clear_vod_cache = []() -> int32_t { return ++g_script.clears, 0; };
    g_player_egm.force_run_task = [](uint32_t) -> int32_t { return ++g_script.forced, 0; };

    struct Case {
        bool existing;
        std::vector<int32_t> answers;
        int32_t result;
        int creates, resumes, clears, forced;
    };
    // In the second row the create answers 3173, the cache is cleared, the next create answers 0
    // and the task is forced to run: 2 creates, 1 clear, 1 forced. A second 3173 is passed on with
    // no further try and no forced run. Another error, 1624, is not retried and is returned, but
    // the task is still forced. The last two rows find an existing task, so resumes take the place
    // of creates.
    const Case cases[] = {
        {false, {0}, 0, 1, 0, 0, 1},
        {false, {3173, 0}, 0, 2, 0, 1, 1},
        {false, {3173, 3173}, 3173, 2, 0, 1, 0},
        {false, {1624}, 1624, 1, 0, 0, 1},
        {true, {0}, 0, 0, 1, 0, 1},
        {true, {3173, 3173}, 3173, 0, 2, 1, 0},
    };
    for (const Case &c : cases) {
        // Starts each case with fresh counters and its own answers, so nothing left unused by one
        // case reaches the next.
        g_script = EgmScript{c.answers, 0, 0, 0, 0, c.existing};
        uint32_t id = 0;
        EXPECT_EQ(CPlayerUtil::PreLoad("http://127.0.0.1/next.mp4", &id), c.result);
        EXPECT_EQ(id, c.existing ? 55u : 0xA0000001u);
        EXPECT_EQ(g_script.creates, c.creates);
        EXPECT_EQ(g_script.resumes, c.resumes);
        EXPECT_EQ(g_script.clears, c.clears);
        EXPECT_EQ(g_script.forced, c.forced);
    }
    g_player_egm = saved;
}

} // namespace
