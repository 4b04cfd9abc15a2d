// The player screen's gestures, small window, layout, external screens and
// first-launch guide: touches through the driver, drag values through the
// recognisers' low-level path, answers given by hand (type 8 loads
// nothing), and the guide on the demo's first title with the real player
// control.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/interface/device_info.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/media/media_driver.h"
#include "platform/media/volume_view.h"
#include "platform/ui/application.h"
#include "platform/ui/driver.h"
#include "platform/ui/gesture.h"
#include "platform/ui/popover_controller.h"
#include "player/control/UserPropertyList.h"
#include "player/panels/LumoToolbar.h"
#include "player/panels/PanPopupViewController.h"
#include "player/screen/LumoPlayerController.h"
#include "player/screen/LumoPlayerViewController.h"
#include "player/screen/tests/screen_support.h"
#include "service/Player/LMDataPlayer.h"
#include "service/Player/LMLogicPlayer.h"

using namespace platform;

namespace gestures_screen_test {

// The two lists hold what the screen reports through g_PlayerReportFunc: action names in the
// first, click lines in the second. They are globals because the hooks are free functions without
// a fixture to write to. SetUp empties both, so a test that loops over rows adds up its counts
// unless it clears the list itself.
std::vector<std::string> g_actions, g_gestureClicks;
bool recordAction(const Value &action, const Value &) {
    g_actions.push_back(action.stringValue());
    return true;
}
// Flattens a click into one searchable line, the click id followed by its ids. Click id
// "side_options_episode_cell_button" with the ids [0] becomes "side_options_episode_cell_button
// 0". Ids that are no array, or an empty one, leave the bare click id, as in "play_button".
bool recordGestureClick(const Value &ids, const Value &, const Value &clickId) {
    std::string line = clickId.stringValue();
    if (ids.isArray())
        for (const auto &id : ids.arrayValue()) line += " " + id.stringValue();
    g_gestureClicks.push_back(line);
    return true;
}

// A series' episode records as player control hands them to the screen.
Value seriesEpisodes(int n) {
    // Each record is {index, title, empty string}. The index counts from 0 and the title from 1,
    // so seriesEpisodes(3) gives the indexes 0 to 2 with the titles 第1集 to 第3集, and 0 gives an
    // empty array.
    Array a;
    for (int i = 0; i < n; ++i) a.push_back(Value(Array{Value(i), Value("第" + std::to_string(i + 1) + "集"), Value("")}));
    return Value(a);
}

// Plays the owner of the player. The end of a player reaches the tests through this object:
// playerVideoEnd appends to ends, and closing code waits for that list to fill. A test that opens
// several players must empty ends between them, or the next wait returns at once on the old entry.
class GesturesHost : public Object, public LumoPlayerDelegate {
    PLATFORM_DECLARE_CLASS(GesturesHost)
public:
    static void Declare() {
        // SetUp calls Declare before each test, but the class object lives as long as the process.
        // The static's initialiser runs on the first call alone, so the selectors are declared a
        // single time.
        static const bool once = [] {
            for (const char *s : {"playerVideoEnd:", "fullScreenInitialized"}) staticClass().declare(s);
            return true;
        }();
        (void)once;
    }
    // The answer to fullScreenInitialized. open() turns it to false for a small-window player and
    // nothing turns it back within the test, so a test should not open a full-screen player after
    // a small one.
    bool fullScreen = true;
    std::vector<Value> ends;
    void playerVideoEnd(const Value &v) override { ends.push_back(v); }
    bool fullScreenInitialized() override { return fullScreen; }
};
PLATFORM_DEFINE_CLASS(GesturesHost, Object)

// The system's route classes as the tests play them: a discovery that
// answers the routes it is given, on the main thread or on another one.
struct FakeRoutes {
    // Static, because the tests register the fake class and do not hold an instance of it. These
    // members are their way to feed it routes and read its counters; SetUp puts them back to their
    // starting values.
    static inline std::vector<Value> routes;
    static inline bool offMainThread = false;
    static inline int handsetPicks = 0;
    static inline int discoveries = 0;
};

class FakeAudioDeviceController : public Object {
    PLATFORM_DECLARE_CLASS(FakeAudioDeviceController)
public:
    FakeAudioDeviceController() {
        // The selectors are bound to the member functions when the first instance is built, and
        // the static keeps later instances from binding them again.
        static const bool once = [] {
            auto &c = staticClass();
            c.add("setRouteDiscoveryEnabled:", &FakeAudioDeviceController::setEnabled);
            c.add("determinePickableRoutesWithCompletionHandler:", &FakeAudioDeviceController::determine);
            c.add("clearCachedRoutes", &FakeAudioDeviceController::clear);
            c.add("routeDescriptionAtIndex:", &FakeAudioDeviceController::routeAt);
            c.add("pickHandsetRoute", &FakeAudioDeviceController::pickHandset);
            return true;
        }();
        (void)once;
    }
    void setEnabled(const Value &) {}
    void determine(const Value &block) {
        ++FakeRoutes::discoveries;
        // The completion block arrives as an object that answers "invoke". An argument that holds
        // no object ends the discovery here, already counted but without a completion.
        auto b = block.objectAs<Object>();
        if (!b) return;
        // On this path the completion runs inside the call, before determine returns, so the
        // caller must already be in a state to receive it.
        if (!FakeRoutes::offMainThread) {
            b->perform(Selector("invoke"));
            return;
        }
        // The thread is joined at once: the completion runs off the main thread but is over when
        // determine returns, which keeps the test's order fixed. The lambda copies b and so holds
        // the block for the thread's life.
        std::thread([b] { b->perform(Selector("invoke")); }).join();
    }
    void clear(const Value &) {}
    Value routeAt(const Value &index) {
        // The cast to size_t turns a negative index into a huge one, so the single comparison
        // below refuses both ends. With two routes, the indexes 0 and 1 give a route, while 2 and
        // -1 give an empty Value.
        const auto i = static_cast<size_t>(index.intValue());
        return i < FakeRoutes::routes.size() ? FakeRoutes::routes[i] : Value();
    }
    void pickHandset(const Value &) { ++FakeRoutes::handsetPicks; }
};
// The runtime name differs from the C++ name. The class is registered and unregistered under the
// system's name, so code that looks the system class up by that name finds the fake.
PLATFORM_DEFINE_CLASS_NAMED(FakeAudioDeviceController, "MPAudioDeviceController", Object)

class FakeRoutingPopover : public PopoverController {
    PLATFORM_DECLARE_CLASS(FakeRoutingPopover)
public:
    // The base class takes a content controller, so an empty one is handed over; the tests look at
    // the picker's arguments and visibility, not at its content.
    FakeRoutingPopover() : PopoverController(std::make_shared<ViewController>()) {
        static const bool once = [] {
            staticClass().add("initWithType:includeMirroring:", &FakeRoutingPopover::initWithType);
            return true;
        }();
        (void)once;
    }
    // Keeps the arguments as they came, so that the test can compare the picker's type and
    // mirroring flag with the expected pair.
    void initWithType(const Value &args) { made = args; }
    Value made;
};
PLATFORM_DEFINE_CLASS_NAMED(FakeRoutingPopover, "MPAudioVideoRoutingPopoverController", PopoverController)

// The two route classes registered for one test's life.
struct FakeRouteClasses {
    // Registration is tied to a local object's life, so the classes are also taken away when a
    // failed ASSERT leaves the test early. Otherwise a later test that expects no route classes,
    // such as the route watch test, would find the fakes. Make the object before opening a player.
    FakeRouteClasses() {
        Class::registerClass<FakeAudioDeviceController>();
        Class::registerClass<FakeRoutingPopover>();
    }
    ~FakeRouteClasses() {
        Class::unregisterClass("MPAudioDeviceController");
        Class::unregisterClass("MPAudioVideoRoutingPopoverController");
    }
};

void setMachine(const char *machine) {
    // The current facts are read first and written back with a new machine name, so the other
    // facts keep their values. snprintf cuts a name that is too long and still terminates it. The
    // tests here call this before open(), so that the screen is built for the named device.
    MW_DEVICE_FACTS facts{};
    mw_get_device_facts(&facts);
    std::snprintf(facts.machine, sizeof facts.machine, "%s", machine);
    mw_set_device_facts(&facts);
}

using player_screen_test::demoTitle;

struct GesturesTest : ::testing::Test {
    // The order of the members matters: media is constructed from driver, so driver must be
    // declared before it, and as members are destroyed in reverse it also outlives media.
    Driver driver;
    MediaDriver media{driver};
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
    std::shared_ptr<GesturesHost> host = std::make_shared<GesturesHost>();
    std::shared_ptr<LumoPlayerController> player;
    std::shared_ptr<LMLogicPlayer> logic = std::make_shared<LMLogicPlayer>();
    std::shared_ptr<LMDataPlayer> data = std::make_shared<LMDataPlayer>();
    // Copied while the fixture is constructed, which is before SetUp installs the recorders.
    // TearDown writes the copy back, so the recorders do not stay installed for later tests.
    PlayerReportFunc savedReports = g_PlayerReportFunc;

    void SetUp() override {
        player_screen_test::prepareProcess();
        GesturesHost::Declare();
        driver.window()->setRootViewController(root);
        driver.window()->makeKeyAndVisible();
        data->setPlayType(2);
        logic->setPlayerData(data);
        g_actions.clear();
        g_gestureClicks.clear();
        g_PlayerReportFunc.action = recordAction;
        g_PlayerReportFunc.click = recordGestureClick;
        // Marks the first-launch guide as already shown, so that it does not cover the screen in
        // ordinary tests. The guide tests remove this key before they open a player.
        UserDefaults::standard().setObject(LumoPlayerViewController::kGuideShownKey, Value(true));
        FakeRoutes::routes.clear();
        FakeRoutes::offMainThread = false;
        FakeRoutes::handsetPicks = FakeRoutes::discoveries = 0;
    }
    void TearDown() override {
        // Closing is asynchronous: the request goes out first, and the player is released once the
        // host has heard of the end or 10 s have passed. Tests that loop over rows close and reset
        // their own player, so after their last row this block is skipped.
        if (player && player->screen()) {
            player->reqForceClose();
            waitFor([&] { return !host->ends.empty(); }, 10);
        }
        player.reset();
        root->dismissModalViewControllerAnimated(false);
        driver.runUntilIdle();
        // One more second of driver time lets delayed work run out while the recorders are still
        // installed; the saved report functions come back after that.
        driver.advance(1);
        g_PlayerReportFunc = savedReports;
        mw_set_device_facts(nullptr);
        // A guide test may have removed the key or failed halfway, so it is set again here and the
        // next test does not inherit a fresh home.
        UserDefaults::standard().setObject(LumoPlayerViewController::kGuideShownKey, Value(true));
    }
    // Presented full screen, or (small) added to the root's view as the
    // player layer adds a small-window player to its page.
    std::shared_ptr<LumoPlayerViewController> open(const Array &params, bool small = false) {
        // Builds a player in a fixed order: parameters, logic, delegate and plugin go in before
        // the view controller is first asked for, so the view is made by a fully equipped player.
        // The previous player must be closed and reset first when a test calls this again, because
        // the member is simply replaced.
        player = std::make_shared<LumoPlayerController>();
        player->initWithParams(Value(params));
        player->setPlayerLogic(logic);
        player->setDelegate(host);
        player->loadPlugin(std::make_shared<LumoPlayerPlugin>());
        if (small) {
            // The host's answer and the data's flag must agree that the player is small, and both
            // are set before the view is taken, since the screen opens straight into its small
            // layout.
            host->fullScreen = false;
            data->setFullScreenInitialized(false);
            // The view is a plain subview here, not a presented one. Dismissing the root's modal
            // controller does not take it away, so a test that opens several small players removes
            // the view itself.
            root->view()->addSubview(player->viewController()->view());
        } else {
            root->presentModalViewController(player->viewController(), false);
        }
        driver.runUntilIdle();
        return player->screen();
    }
    // A load as player control answers it (for type 8, by hand).
    static void loaded(LumoPlayerViewController &s) {
        // The three answers come in the order play type, load result, play result. Play type 0 is
        // the ordinary title, where 1 would start advertising, and the load answer is the pair {0,
        // empty text}. Afterwards the screen counts as loaded and playing, which most gestures
        // need.
        s.rspPlayType(Value(0));
        s.rspLoadResult(Value(Array{Value(0), Value(std::string())}));
        s.rspPlayResult(Value(0));
    }
    bool waitFor(const std::function<bool()> &done, double limit) {
        // The limit is real time, while every round also moves the driver's clock by 0.02 s.
        // Worker threads thus get real time to finish and the driver's timers fire too. A limit of
        // 10 s allows at most about 500 rounds, so the driver's clock does not outrun the real
        // one.
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            driver.advance(0.02);
        }
        // Asks once more, because the condition may have come true during the last sleep or
        // advance, after the loop's own test.
        return done();
    }
    // Finds the pan recogniser by its type and not by its place, so it does not depend on the
    // order that the first test checks. The result is null when the view has none; the callers use
    // it directly and so need an opened screen.
    static std::shared_ptr<PanGestureRecognizer> panOf(LumoPlayerViewController &s) {
        for (const auto &g : s.lumoSwipableView->gestureRecognizers())
            if (auto p = std::dynamic_pointer_cast<PanGestureRecognizer>(g)) return p;
        return nullptr;
    }
    // One drag through the recogniser's low-level path: each event is a
    // whole translation (tx, ty) since the drag began and a velocity.
    struct Event {
        float tx, ty, vx;
    };
    static void dragEvents(LumoPlayerViewController &s, const std::vector<Event> &events, bool end = true) {
        // Began is sent before any translation is set, so a drag starts without a direction. With
        // end set to false the recogniser stays in the middle of the drag, which lets a test look
        // at the state before Ended clears it.
        auto pan = panOf(s);
        pan->simulate(GestureState::Began);
        for (const auto &e : events) {
            // Translation and velocity must be in place before Changed is sent, because the screen
            // handles the event during that call. setTranslation replaces the old value, so the
            // events {10, 0} and {20, 0} describe a drag of 20 points, not 30.
            pan->setTranslation({e.tx, e.ty}, s.lumoSwipableView.get());
            pan->setSimulatedVelocity({e.vx, 0});
            pan->simulate(GestureState::Changed);
        }
        if (end) pan->simulate(GestureState::Ended);
    }
    static int actions(const std::string &name) {
        // Counts exact names since g_actions was last cleared, which means over earlier rows too
        // when a loop does not clear it.
        return static_cast<int>(std::count(g_actions.begin(), g_actions.end(), name));
    }
};

} // namespace gestures_screen_test

using namespace gestures_screen_test;

// ---- the recognisers and the touch filter ----

TEST_F(GesturesTest, SixRecognisersInOrderOnTheSwipableViewAllSimultaneous) {
    auto s = open(Array{Value(8)});
    const auto &g = s->lumoSwipableView->gestureRecognizers();
    ASSERT_EQ(g.size(), 6u);
    // A cast to the wrong class gives null, so these casts check kind and position together. The
    // ASSERT below must stop the test on a null, as the lines after it dereference the pointers.
    auto single = std::dynamic_pointer_cast<TapGestureRecognizer>(g[0]);
    auto twice = std::dynamic_pointer_cast<TapGestureRecognizer>(g[1]);
    auto up = std::dynamic_pointer_cast<SwipeGestureRecognizer>(g[3]);
    auto down = std::dynamic_pointer_cast<SwipeGestureRecognizer>(g[4]);
    auto pan = std::dynamic_pointer_cast<PanGestureRecognizer>(g[5]);
    ASSERT_TRUE(single && twice && up && down && pan);
    EXPECT_TRUE(std::dynamic_pointer_cast<PinchGestureRecognizer>(g[2]));
    EXPECT_EQ(single->numberOfTapsRequired(), 1);
    EXPECT_EQ(twice->numberOfTapsRequired(), 2);
    EXPECT_EQ(up->numberOfTouchesRequired(), 4u);
    EXPECT_EQ(up->direction(), kSwipeDirectionUp);
    EXPECT_EQ(down->direction(), kSwipeDirectionDown);
    EXPECT_EQ(pan->maximumNumberOfTouches(), 1u);
    // The screen has to be the delegate of each recogniser, as it is the delegate that is asked
    // whether two of them may work at once. The next line asks that for the single tap and the
    // pan.
    for (const auto &r : g) EXPECT_EQ(r->delegate(), s);
    EXPECT_TRUE(s->gestureRecognizer_shouldRecognizeSimultaneouslyWithGestureRecognizer(*g[0], *g[5]));
}

TEST_F(GesturesTest, TapsToggleTheBarsOnlyAfterTheFirstLoadAndNotWhileBuffering) {
    auto s = open(Array{Value(8)});
    driver.advance(0.5);
    s->setVideoViewHidden(false);
    // The middle of the 1024 by 768 screen, away from the bars at the top and bottom.
    const Point picture{512, 384};
    // Before any successful load a tap does nothing.
    driver.tap(picture);
    driver.advance(0.5);
    EXPECT_FALSE(s->controlHidden());
    EXPECT_EQ(actions("player_single_tap"), 0);

    loaded(*s);
    EXPECT_TRUE(s->isFirstLoading());
    driver.tap(picture);
    driver.advance(0.5); // the single tap waits for the double tap to fail
    EXPECT_TRUE(s->controlHidden());
    driver.tap(picture);
    driver.advance(0.5);
    EXPECT_FALSE(s->controlHidden());
    // Two, not three: the tap before the load was neither acted on nor reported.
    EXPECT_EQ(actions("player_single_tap"), 2);

    // Buffering with the bars shown: nothing; with them hidden: shown.
    s->setMovieType(0);
    s->rspPlayerBufferringState(Value(1));
    ASSERT_TRUE(s->isBuffering());
    driver.tap(picture);
    driver.advance(0.5);
    EXPECT_FALSE(s->controlHidden());
    // The bars are hidden by hand because a tap cannot hide them while buffering. The next tap
    // then has to bring them back, so a viewer is not left without controls during a stall.
    s->setControlHidden(true);
    driver.advance(0.5);
    driver.tap(picture);
    driver.advance(0.5);
    EXPECT_FALSE(s->controlHidden());
}

TEST_F(GesturesTest, TouchesOnTheBarsPostponeTheAutoHideAndATouchViewShowsHiddenBars) {
    auto s = open(Array{Value(8)});
    loaded(*s);
    driver.advance(0.5);
    // Cancelling and asking again starts the countdown at a known moment. After 10 s the tap
    // restarts it; 14 s later 24 s have passed since the request but 14 since the tap, so the bars
    // still show. Another 1.5 s makes 15.5 and passes the 15 s delay.
    s->cancelControlAutoHide();
    s->requestControlAutoHide();
    driver.advance(10);
    // The time label takes no touches: the control bar under it gets this one.
    driver.tap(*s->timeLabel);
    driver.advance(14);
    EXPECT_FALSE(s->controlHidden());
    driver.advance(1.5);
    EXPECT_TRUE(s->controlHidden());

    auto touchView = std::make_shared<LumoTouchView>(Rect{0, 300, 200, 200});
    s->lumoSwipableView->addSubview(touchView);
    // There is no advance between this tap and the check: the touch view shows the bars at once,
    // without the wait that a single tap needs to rule out a double one.
    driver.tap(*touchView);
    EXPECT_FALSE(s->controlHidden());
    driver.advance(30); // no auto-hide was asked
    EXPECT_FALSE(s->controlHidden());
}

TEST_F(GesturesTest, DoubleTapsAlternateFitAndFillInFullScreenOnly) {
    // The marker is passed so that the same player can become small in the second half of the
    // test; without it toSmallWindow would do nothing.
    auto s = open(Array{Value(8), Value("useSamllPlayer")});
    loaded(*s);
    driver.advance(0.5);
    ASSERT_EQ(s->movieMode(), 1u);
    driver.doubleTap(Point{512, 384});
    EXPECT_EQ(s->movieMode(), 2u);
    EXPECT_EQ(actions("player_double_tap_zoom_out"), 0); // after the 0.3 s resize
    driver.advance(0.4);
    EXPECT_EQ(actions("player_double_tap_zoom_out"), 1);
    driver.doubleTap(Point{512, 384});
    driver.advance(0.4);
    EXPECT_EQ(s->movieMode(), 1u);
    EXPECT_EQ(actions("player_double_tap_zoom_in"), 1);
    // A double tap must not count as single taps as well, or the bars would flicker with every
    // change of the picture mode.
    EXPECT_EQ(actions("player_single_tap"), 0);

    s->toSmallWindow(Value());
    driver.advance(0.5);
    ASSERT_TRUE(s->isInSmallMode);
    // The small window lies at (0, 67) and is 660 by 372, so this point is in its middle across
    // and 150 points below its top. The mode and the count must both stay as the full-screen part
    // left them.
    driver.doubleTap(Point{330, 67 + 150});
    driver.advance(0.4);
    EXPECT_EQ(s->movieMode(), 1u);
    EXPECT_EQ(actions("player_double_tap_zoom_out"), 1);
}

TEST_F(GesturesTest, FourFingerSwipesPauseAndPlay) {
    auto s = open(Array{Value(8)});
    loaded(*s);
    driver.advance(0.5);
    ASSERT_TRUE(s->isPlaying());
    driver.swipe(Point{512, 384}, kSwipeDirectionUp, 4);
    // The pause shows without advancing the driver: four-finger swipes act as soon as they are
    // recognised.
    EXPECT_FALSE(s->isPlaying());
    driver.swipe(Point{512, 384}, kSwipeDirectionDown, 4);
    EXPECT_TRUE(s->isPlaying());
    // One finger is not the gesture.
    driver.swipe(Point{512, 384}, kSwipeDirectionUp, 1);
    driver.advance(0.5);
    EXPECT_TRUE(s->isPlaying());
}

TEST_F(GesturesTest, APinchOpensTheSmallWindowOnlyForAnOnlineTitleThatAllowsIt) {
    const struct {
        const char *name;
        unsigned type;
        bool marker;
        bool small;
    } rows[] = {{"local file", 2, true, false}, {"online, no marker", 0, false, false}, {"online", 0, true, true}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        Array params{Value(8)};
        // The rows part the two conditions. The local file has the marker but the wrong movie
        // type, the second row has the right type without the marker, and the third has both and
        // is the one that shrinks.
        if (r.marker) params.push_back(Value("useSamllPlayer"));
        auto s = open(params);
        loaded(*s);
        s->setMovieType(r.type);
        driver.advance(0.5);
        const Rect before = s->view()->frame();
        driver.pinch(Point{512, 384}, 400, 160); // to 0.4
        driver.advance(0.5);
        EXPECT_EQ(s->isInSmallMode, r.small);
        if (!r.small) EXPECT_EQ(s->view()->frame(), before);
        if (r.small) {
            // The pinch is centred on the small window: 330 is half of 660, and 186 is half of
            // 372, added to the top at 67. A pinch at the middle of the full screen would fall
            // outside the part that is being tested.
            driver.pinch(Point{330, 67 + 186}, 100, 200); // to 2.0
            driver.advance(0.5);
            EXPECT_FALSE(s->isInSmallMode);
        }
        // Every row needs a fresh player, so the row does TearDown's work itself: close, wait for
        // the end, forget it, release the player. Clearing ends is what makes the next row's wait
        // a real one.
        player->reqForceClose();
        waitFor([&] { return !host->ends.empty(); }, 10);
        host->ends.clear();
        player.reset();
        root->dismissModalViewControllerAnimated(false);
        driver.runUntilIdle();
    }
}

// ---- the drag seek and the volume drag ----

TEST_F(GesturesTest, DragTargetsFollowTheDirectionTheKindAndTheLength) {
    const struct {
        const char *name;
        // The slow rows fit a share of the 1024-point width. On 600 s a full width is worth 480 s:
        // 512 / 1024 * 480 = 240, so 100 goes to 340. On 300 s it is worth the whole 300: 150 more
        // gives 250. From 250 the sum would be 400, and the target is held at the end, 300.
        int64_t length, begin;
        // In the fast rows, with a speed of 900, an event moves the target by one second in the
        // direction of its velocity, whatever its translation. The speeds 900, 900, -900 take 100
        // to 101, 102 and back to 101, although the translation grows to 30 throughout.
        std::vector<Event> events;
        // A translation of {50, 40} is too close to the diagonal to choose an axis, so it makes no
        // seek. When {200, 40} follows, the drag becomes horizontal and the whole 200 points
        // count: 200 / 1024 * 480 = 93.75, which lands on 94. The slow -10 points are worth -4.69
        // and land on -5, so 95.
        int64_t target; // -1: no seek
        // An event that only confirms a limit is counted too: eleven fast steps back from 10 s
        // reach 0 with the tenth, and the eleventh is still a seek.
        unsigned seeks;
    } rows[] = {
        {"undecided stays", 600, 100, {{50, 40, 0}}, -1, 0},
        {"decided by the next event", 600, 100, {{50, 40, 0}, {200, 40, 0}}, 100 + 94, 1},
        {"slow +512 on 600 s", 600, 100, {{512, 0, 100}}, 340, 1},
        {"slow +512 on 300 s", 300, 100, {{512, 0, 100}}, 250, 1},
        {"slow -10 floors", 600, 100, {{-10, 0, -100}}, 95, 1},
        {"slow beyond the end", 300, 250, {{512, 0, 100}}, 300, 1},
        {"fast steps of 1 s", 600, 100, {{10, 0, 900}, {20, 0, 900}, {30, 0, -900}}, 101, 3},
        {"fast from 10 s ends at 0", 600, 10, std::vector<Event>(11, Event{-30, 0, -900}), 0, 11},
        {"vertical is no seek", 600, 100, {{0, 50, 0}}, -1, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        auto s = open(Array{Value(8)});
        loaded(*s);
        // Without the observer the playing position can no longer move the slider, so its value is
        // the row's begin plus what the drag adds.
        s->removePlayerTimeObserver();
        s->setDuration(r.length);
        s->lumoProgressSlider->setValue(r.begin);
        const unsigned seeks = s->seekCount;
        // The drag is left open here, since Ended resets the direction and the start position. The
        // target, the pop-up and the seek count are read first, and the end is sent by hand below.
        dragEvents(*s, r.events, false);
        if (r.target < 0) {
            EXPECT_FALSE(s->panPopupViewController());
            EXPECT_EQ(s->seekCount, seeks);
        } else {
            EXPECT_EQ(s->lumoProgressSlider->value(), r.target);
            ASSERT_TRUE(s->panPopupViewController());
            EXPECT_EQ(s->panPopupViewController()->value(), static_cast<uint64_t>(r.target));
            EXPECT_EQ(s->seekCount, seeks + r.seeks);
            // Seeking by dragging must leave the slider's own timer stopped, or that timer could
            // write another position over the target.
            EXPECT_FALSE(s->scrubberRunning());
        }
        panOf(*s)->simulate(GestureState::Ended);
        // Direction 0 and start -1 mean that no drag is under way. The next drag must find them
        // so, otherwise it would keep the old axis and count from the old position.
        EXPECT_EQ(s->panDirection, 0);
        EXPECT_EQ(s->beginDuration(), -1);
        player->reqForceClose();
        waitFor([&] { return !host->ends.empty(); }, 10);
        host->ends.clear();
        player.reset();
        root->dismissModalViewControllerAnimated(false);
        driver.runUntilIdle();
    }
}

TEST_F(GesturesTest, TheDragSeekShowsThePopUpUntilTwoSecondsAfterTheEnd) {
    auto s = open(Array{Value(8)});
    loaded(*s);
    s->removePlayerTimeObserver();
    s->setDuration(600);
    dragEvents(*s, {{100, 0, 100}});
    auto popup = s->panPopupViewController();
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->view()->frame().origin, (Point{427, 304}));
    EXPECT_EQ(popup->view()->superview(), s->view());
    EXPECT_EQ(popup->maximumValue(), 600u);
    driver.advance(1.5);
    // A new drag within the 2 s takes the same pop-up over.
    dragEvents(*s, {{-50, 0, -100}});
    EXPECT_EQ(s->panPopupViewController(), popup);
    driver.advance(1.5);
    // Now 3 s have passed since the first drag ended but 1.5 since the second, so the second drag
    // must have restarted the countdown. The next 0.6 s bring it to 2.1 and past the 2 s limit.
    EXPECT_TRUE(s->panPopupViewController());
    driver.advance(0.6);
    EXPECT_FALSE(s->panPopupViewController());
    EXPECT_FALSE(popup->view()->superview());
}

TEST_F(GesturesTest, NoDragSeekWhileAnAdvertisementPlaysOrWithoutALength) {
    auto s = open(Array{Value(8)});
    loaded(*s);
    s->removePlayerTimeObserver();
    s->setDuration(600);
    // The play answer of an advertisement (pay type 1) starts the advertising.
    s->rspPlayType(Value(1));
    s->rspPlayResult(Value(0));
    ASSERT_TRUE(s->isPlayingAds());
    // The length is still 600 here, so the advertisement is the one thing that can refuse the
    // drag. Further down the advertisement is over and the length becomes 0, which tests the other
    // condition by itself.
    dragEvents(*s, {{300, 0, 100}});
    EXPECT_FALSE(s->panPopupViewController());
    EXPECT_EQ(s->lumoProgressSlider->value(), 0);
    s->rspPlayType(Value(0));
    s->rspPlayResult(Value(0));
    ASSERT_FALSE(s->isPlayingAds());
    s->setDuration(0);
    dragEvents(*s, {{300, 0, 100}});
    EXPECT_FALSE(s->panPopupViewController());
}

TEST_F(GesturesTest, AVerticalDragChangesTheVolumeByEachEventsOwnMovement) {
    auto s = open(Array{Value(8)});
    loaded(*s);
    const float before = s->currentVolume();
    // The drag lowers the volume by about 0.1, so the start must be high enough that the lower
    // limit of 0 does not hide part of the change.
    ASSERT_GE(before, 0.2f);
    auto pan = panOf(*s);
    pan->simulate(GestureState::Began);
    for (int i = 0; i < 10; ++i) {
        pan->setTranslation({0, 10}, s->lumoSwipableView.get());
        pan->simulate(GestureState::Changed);
        // The screen sets the translation back to zero after using it, so the next event carries
        // its own movement alone.
        EXPECT_EQ(pan->translationInView(s->lumoSwipableView.get()), (Point{0, 0}));
    }
    pan->simulate(GestureState::Ended);
    // Ten events of 10 points are 100 points down, worth 0.1, or 0.01 an event. The tolerance of
    // 0.011 leaves room for about one event.
    EXPECT_NEAR(s->currentVolume(), before - 0.1f, 0.011f);
}

TEST_F(GesturesTest, AHorizontalDragOnThePictureSeeksThroughTheDriver) {
    auto s = open(Array{Value(8)});
    loaded(*s);
    s->removePlayerTimeObserver();
    s->setDuration(600);
    s->setVideoViewHidden(false);
    // Real touches, 300 points in 20 steps over a second, have to pass hit testing and the
    // recognisers before the seek starts. The speed comes from the driver's timing, so the check
    // is merely that the slider moved forward, not where it landed.
    driver.drag(Point{300, 384}, Point{600, 384}, 1.0, 20);
    EXPECT_GT(s->lumoProgressSlider->value(), 0);
    EXPECT_TRUE(s->panPopupViewController());
}

// ---- the small window and the layout ----

TEST_F(GesturesTest, WithoutTheMarkerNothingBecomesSmall) {
    auto s = open(Array{Value(8)});
    const Rect before = s->view()->frame();
    EXPECT_FALSE(s->smallWindowEnabledForPlayer());
    // The switch is called directly, past the pinch, which shows that the screen itself refuses
    // it: no mode change, no new frame and no report.
    s->toSmallWindow(Value());
    EXPECT_FALSE(s->isInSmallMode);
    EXPECT_EQ(s->view()->frame(), before);
    EXPECT_EQ(actions("player_small_window"), 0);
}

TEST_F(GesturesTest, TheTwoLayoutsOnEachSystem) {
    // Both expected tops are 20 points lower in value on 6.1 than on 7.1, 67 against 47 and 0
    // against -20. The sizes are the same on the two systems.
    const struct {
        const char *version;
        float smallY, fullY;
    } rows[] = {{"7.1", 67, 0}, {"6.1", 47, -20}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.version);
        // The version has to be set before open(), because the screen's layout depends on it.
        media.setSystemVersion(r.version);
        auto s = open(Array{Value(8), Value("useSamllPlayer")});
        loaded(*s);
        s->toSmallWindow(Value());
        driver.advance(0.5);
        EXPECT_EQ(s->view()->frame(), (Rect{0, r.smallY, 660, 372}));
        EXPECT_TRUE(s->view()->clipsToBounds());
        EXPECT_TRUE(s->headView->isHidden());
        EXPECT_TRUE(s->bottomView->isHidden());
        EXPECT_FALSE(s->lumoControlViewSW->isHidden());
        EXPECT_EQ(s->lumoControlViewSW->frame().origin.y, 329); // 372 - 44 + 1
        EXPECT_EQ(actions("player_small_window"), 1);
        // Hidden, the bar slides just below the window.
        s->setControlHidden(true);
        driver.advance(0.5);
        // The window is 372 high and clips its content, so a bar whose top is at 372 lies wholly
        // outside the visible part even before it is marked hidden.
        EXPECT_EQ(s->lumoControlViewSW->frame().origin.y, 372);
        EXPECT_TRUE(s->lumoControlViewSW->isHidden());

        s->enlagerWindow(Value());
        driver.advance(0.5);
        EXPECT_EQ(s->view()->frame(), (Rect{0, r.fullY, 1024, 768}));
        EXPECT_FALSE(s->view()->clipsToBounds());
        EXPECT_TRUE(s->lumoControlViewSW->isHidden());
        EXPECT_FALSE(s->headView->isHidden());
        EXPECT_FALSE(s->controlHidden());
        EXPECT_EQ(actions("player_enlarge_window"), 1);
        // Shown after the switch, hidden 15 s later.
        driver.advance(14);
        EXPECT_FALSE(s->controlHidden());
        driver.advance(1.5);
        EXPECT_TRUE(s->controlHidden());
        // The counts above expect exactly one switch each way, so the first system's reports must
        // be gone before the second row starts.
        g_actions.clear();
        player->reqForceClose();
        waitFor([&] { return !host->ends.empty(); }, 10);
        host->ends.clear();
        player.reset();
        root->dismissModalViewControllerAnimated(false);
        driver.runUntilIdle();
    }
}

TEST_F(GesturesTest, HidingTheSmallBarRemovesADefinitionPicker) {
    auto s = open(Array{Value(8), Value("useSamllPlayer")});
    loaded(*s);
    s->toSmallWindow(Value());
    driver.advance(0.5);
    s->switchMovieType(Value(s->movieLevelButtonSW));
    auto picker = s->videoTypeViewController();
    ASSERT_TRUE(picker);
    // Hides the full-screen button by hand so that the check below can prove that removing the
    // picker shows it again.
    s->movieLevelButton->setHidden(true);
    s->setControlHidden(true);
    driver.advance(0.5);
    EXPECT_FALSE(s->videoTypeViewController());
    // The test's own pointer keeps the picker alive after the screen lets go of it. This makes it
    // possible to check that its view was really taken out, and not just forgotten.
    EXPECT_FALSE(picker->view()->superview());
    EXPECT_FALSE(s->movieLevelButton->isHidden());
    // Absent overlays stay absent across the switches.
    EXPECT_FALSE(s->networkDisconnectImageView());
    EXPECT_FALSE(s->panPopupViewController());
}

TEST_F(GesturesTest, OverlaysTakeTheSmallWindowsPlaces) {
    auto s = open(Array{Value(8), Value("useSamllPlayer")});
    s->toSmallWindow(Value());
    driver.advance(0.5);
    s->showActivityView(std::string());
    ASSERT_TRUE(s->bufferActivityIndicatorView());
    s->adjustActivityViewPosition();
    // The prompt sits below the middle of the window: 75 points in the small one, whose middle is
    // (330, 186), and 150 points in the full one, around (512, 384).
    EXPECT_EQ(s->bufferActivityIndicatorView()->center(), (Point{330, 186 + 75}));
    s->doShowNetworkImageView("网络不可用，请检查网络");
    ASSERT_TRUE(s->networkDisconnectImageView());
    s->adjustNoNetView();
    EXPECT_EQ(s->networkDisconnectImageView()->center(), (Point{330, 186}));
    s->enlagerWindow(Value());
    driver.advance(0.5);
    EXPECT_EQ(s->networkDisconnectImageView()->center(), (Point{512, 384}));
    // The loading prompt may be gone by the time the window has grown, so its place is checked
    // only while it exists. The network picture must exist.
    if (s->bufferActivityIndicatorView())
        EXPECT_EQ(s->bufferActivityIndicatorView()->center(), (Point{512, 384 + 150}));
}

TEST_F(GesturesTest, ASmallWindowPlayerOpensSmallAndItsCloseReturnsThere) {
    auto s = open(Array{Value(8), Value("useSamllPlayer")}, true);
    EXPECT_TRUE(s->isInSmallMode);
    EXPECT_EQ(s->view()->frame(), (Rect{0, 67, 660, 372}));
    loaded(*s);
    s->enlagerWindow(Value());
    driver.advance(0.5);
    ASSERT_FALSE(s->isInSmallMode);
    // In a player that opened small, closing the enlarged screen is a step back to the small
    // window and not the end of playback. The host must therefore hear nothing, which the last
    // line checks.
    s->close(Value());
    driver.advance(0.5);
    EXPECT_TRUE(s->isInSmallMode);
    EXPECT_TRUE(host->ends.empty());
}

TEST_F(GesturesTest, ATitleStartedInTheSmallWindowTakesAwayTheLastEpisodesEndView) {
    Bundle::main().setInfoValue("CFBundleVersion", Value("9.9.8"));
    setting_set_str_value("", "PlayerShowCloseView", "iLumoSetting.xml");
    auto s = open(Array{Value(8), Value("useSamllPlayer")}, true);
    ASSERT_TRUE(s->isInSmallMode);
    s->setMovieType(0);
    loaded(*s);
    // The last episode ended: the small window shows the end view and stays.
    s->finishPlayAllEpisodesInSmallWidMode();
    // Keeping a pointer to the end view's controller allows the later check that its view has no
    // superview, after the screen has dropped the controller.
    auto end = s->closeViewController();
    ASSERT_TRUE(end);
    ASSERT_TRUE(end->view()->isDescendantOf(s->view().get()));
    ASSERT_TRUE(s->isAllEpisodesPlayed);
    // A title started in the open screen (a replay, another episode) plays
    // without it.
    s->playVodWithParams(Value(Array{Value(8), Value("useSamllPlayer")}));
    // The end view must be gone as soon as the new title is asked for. No load has been answered
    // and no driver time has passed at this point.
    EXPECT_FALSE(s->closeViewController());
    EXPECT_FALSE(end->view()->superview());
    EXPECT_FALSE(s->isAllEpisodesPlayed);
    loaded(*s);
    EXPECT_TRUE(s->isPlaying());
    EXPECT_TRUE(host->ends.empty()); // the player stays open
}

TEST_F(GesturesTest, PlayAfterTheLastEpisodeInTheSmallWindowStartsASeriesAtItsFirstEpisode) {
    // Enlarged after the end (放大 or 全屏 of the ended small window), the
    // full-screen 播放 starts the title again as the small one does.
    const struct {
        const char *what;
        int episodes;
        bool firstEpisode;
        bool enlarged;
    } rows[] = {{"a series", 3, true, false},
                {"a single title", 1, false, false},
                {"a series, enlarged after its end", 3, true, true},
                {"a single title, enlarged after its end", 1, false, true}};
    // With real loading out of the way, the states below result from the answers that loaded()
    // gives, and not from a race with player control.
    data->setLazyLoaded(true); // nothing is loaded: the answers come from the test
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // The search for the episode click below must see this row's clicks alone; a series row
        // before it would otherwise make a single title look as if it had chosen an episode.
        g_gestureClicks.clear();
        auto s = open(Array{Value(8), Value("useSamllPlayer")}, true);
        ASSERT_TRUE(s->isInSmallMode);
        s->setMovieType(0);
        // The index handed over is that of the last episode, 2 for a series of three and 0 for a
        // single title, so finishing it leaves nothing to follow. The next index is then 0, back
        // to the start, for the series and -1, no episode to choose, for the single title.
        s->setVodDetailsAndRelatives(seriesEpisodes(r.episodes), Value(),
                                     Value(Array{Value(r.episodes - 1), Value(false), Value(false)}));
        loaded(*s);
        EXPECT_EQ(s->getRightPlayIndexAfterFinish(), r.firstEpisode ? 0 : -1);
        s->finishPlayAllEpisodesInSmallWidMode();
        ASSERT_TRUE(s->isAllEpisodesPlayed);
        if (r.enlarged) {
            s->enlagerWindow(Value());
            driver.advance(0.5);
            ASSERT_FALSE(s->isInSmallMode);
            // Enlarging must keep the mark that everything was played, because the play button
            // relies on it to start again from the beginning.
            ASSERT_TRUE(s->isAllEpisodesPlayed);
        }
        s->play(Value());
        EXPECT_FALSE(s->isAllEpisodesPlayed);
        const bool episodeChosen = std::find(g_gestureClicks.begin(), g_gestureClicks.end(),
                                             "side_options_episode_cell_button 0") != g_gestureClicks.end();
        EXPECT_EQ(episodeChosen, r.firstEpisode);
        EXPECT_NE(std::find(g_gestureClicks.begin(), g_gestureClicks.end(), "play_button"), g_gestureClicks.end());
        // The loading prompt comes with a short delay, so looking for it straight after play would
        // miss it.
        driver.advance(0.4);
        // The first episode loads with its prompt; a single title plays on.
        EXPECT_EQ(s->bufferActivityIndicatorView() != nullptr, r.firstEpisode);
        EXPECT_TRUE(s->isPlaying());
        player->reqForceClose();
        waitFor([&] { return !host->ends.empty(); }, 10);
        host->ends.clear();
        // This player was added as a subview, so its view has to be taken out here before the next
        // row adds another.
        s->view()->removeFromSuperview();
        player.reset();
        driver.runUntilIdle();
    }
}

TEST_F(GesturesTest, AnEpisodeThatPlaysAtOnceLeavesNoLoadingPromptAndNoEndView) {
    Bundle::main().setInfoValue("CFBundleVersion", Value("9.9.7"));
    setting_set_str_value("", "PlayerShowCloseView", "iLumoSetting.xml");
    data->setLazyLoaded(true); // nothing is loaded: the answers come from the test
    auto s = open(Array{Value(8), Value("useSamllPlayer")}, true);
    s->setMovieType(0);
    loaded(*s);
    // The last episode ended in the small window: paused, its end view shown.
    s->finishPlayAllEpisodesInSmallWidMode();
    s->rspPauseResult(Value(0));
    auto end = s->closeViewController();
    ASSERT_TRUE(end);
    // The episode playing is chosen again (the detail page's episode button):
    // player control restarts it, and its play answer comes before the
    // episode's loading prompt is due.
    player->playVodEpisodeAtIndex(0);
    // Choosing the episode already clears the end view and the played-out mark, before any answer
    // comes.
    EXPECT_FALSE(s->closeViewController());
    EXPECT_FALSE(end->view()->superview());
    EXPECT_FALSE(s->isAllEpisodesPlayed);
    // No driver time passes between the choice and this answer, so the prompt is still waiting.
    // Advancing 0.5 s afterwards shows that the answer has called it off; if it had not, the
    // prompt would appear over a playing picture and stay.
    s->rspPlayResult(Value(0));
    driver.advance(0.5);
    EXPECT_FALSE(s->bufferActivityIndicatorView());
    EXPECT_TRUE(s->pauseImageView->isHidden());
    EXPECT_TRUE(s->isPlaying());
    // A later pause and play go on where the title stands.
    s->pause(Value());
    // If the played-out mark had survived, this play would start the title from the beginning
    // instead of going on.
    s->play(Value());
    EXPECT_TRUE(s->isPlaying());
    EXPECT_FALSE(s->isAllEpisodesPlayed);
}

// ---- external screens and routes ----

TEST_F(GesturesTest, TheRouteWatchNeedsALaterDeviceAndSystemFive) {
    // The first row fails by its device and the second by its system, while 5.0 is the lowest
    // version here that passes. The simulator's machine name counts as a later device for the
    // route watch, though not for the HDMI button tested further down.
    const struct {
        const char *machine, *version;
        bool watched;
    } rows[] = {{"iPad1,1", "7.1", false}, {"iPad2,1", "4.3", false}, {"iPad2,1", "5.0", true}, {"x86_64", "7.1", true}};
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.machine) + " " + r.version);
        setMachine(r.machine);
        media.setSystemVersion(r.version);
        auto s = open(Array{Value(8)});
        EXPECT_EQ(s->volumeButton() != nullptr, r.watched);
        if (r.watched) {
            // The volume view serves to hear about routes and is not meant to be seen, so it is
            // placed far outside the screen and shows no slider.
            EXPECT_EQ(s->volumeButton()->frame(), (Rect{-1000, -1000, 100, 100}));
            EXPECT_FALSE(s->volumeButton()->showsVolumeSlider());
        }
        // Without the system's route classes nothing is found.
        media.setRoutesAvailable(true);
        // Two separate facts: routes are available, yet no receiver for the picture was found, so
        // the button stays hidden. The flag follows the volume view and the button follows the
        // discovery.
        EXPECT_TRUE(s->airPlayBtn->isHidden());
        EXPECT_EQ(s->isAirPlayAvailable, r.watched);
        media.setRoutesAvailable(false);
        EXPECT_FALSE(s->isAirPlayAvailable);
        player->reqForceClose();
        waitFor([&] { return !host->ends.empty(); }, 10);
        host->ends.clear();
        player.reset();
        root->dismissModalViewControllerAnimated(false);
        driver.runUntilIdle();
    }
}

TEST_F(GesturesTest, AMirroringReceiverShowsTheRouteButtonAndHidesHdmi) {
    FakeRouteClasses fakes;
    setMachine("iPad2,1");
    for (bool offMain : {false, true}) {
        SCOPED_TRACE(offMain ? "completion off the main thread" : "completion on the main thread");
        FakeRoutes::offMainThread = offMain;
        // The first route has no screen support and must be passed over, so the search may not
        // stop at index 0. The second one, at index 1, is what makes the button appear.
        FakeRoutes::routes = {
            Value(Dictionary{{"RouteSupportsAirPlayScreen", Value(false)},
                             {"AirPlayPortExtendedInfo", Value(Dictionary{{"name", Value("Apple TV (no screen)")}})}}),
            Value(Dictionary{{"RouteSupportsAirPlayScreen", Value(true)},
                             {"AirPlayPortExtendedInfo", Value(Dictionary{{"name", Value("Living room Apple TV")}})}}),
        };
        auto s = open(Array{Value(8)});
        media.setRoutesAvailable(true);
        // A completion from another thread cannot touch the views there, so its result has to
        // reach the main run loop first. Running until idle gives both variants the same state to
        // check.
        driver.runUntilIdle();
        EXPECT_TRUE(s->isAirPlayAvailable);
        EXPECT_TRUE(s->bCanPickAirplay);
        EXPECT_FALSE(s->airPlayBtn->isHidden());
        EXPECT_TRUE(s->lumoVideoView->isMirror());
        // This device would offer the HDMI button, as the device table below shows; with a
        // mirroring receiver present the request must not show it.
        s->enableHMDI(true);
        EXPECT_TRUE(s->hmdiButton->isHidden());
        // The button opens the system's picker from itself, arrow down.
        s->airPlayClicked(Value(s->airPlayBtn));
        auto picker = std::dynamic_pointer_cast<FakeRoutingPopover>(s->airplayPopoverController());
        ASSERT_TRUE(picker);
        EXPECT_EQ(picker->made, Value(Array{Value(0LL), Value(true)}));
        EXPECT_TRUE(picker->isPopoverVisible());
        // The keyboard notification closes the picker, so the popover and the keyboard are not on
        // the screen together.
        NotificationCenter::defaultCenter().post("UIKeyboardWillShowNotification");
        EXPECT_FALSE(picker->isPopoverVisible());
        // Routes going away hide the button again.
        media.setRoutesAvailable(false);
        EXPECT_TRUE(s->airPlayBtn->isHidden());
        EXPECT_FALSE(s->isAirPlayAvailable);
        player->reqForceClose();
        waitFor([&] { return !host->ends.empty(); }, 10);
        host->ends.clear();
        player.reset();
        root->dismissModalViewControllerAnimated(false);
        driver.runUntilIdle();
    }
}

TEST_F(GesturesTest, ACableScreenOnALaterDeviceKeepsTheControlsAndOffersHdmi) {
    setMachine("iPad2,1");
    auto s = open(Array{Value(8)});
    loaded(*s);
    driver.advance(0.5);
    EXPECT_TRUE(s->hmdiButton->isHidden());
    auto tv = media.connectScreen({1920, 1080});
    driver.runUntilIdle();
    EXPECT_TRUE(s->switchedHMDI());
    EXPECT_FALSE(s->hmdiButton->isHidden());
    driver.advance(30);
    EXPECT_FALSE(s->controlHidden()); // no auto-hide while the output is external
    // Two taps within 0.2 s switch once: off, in picture mode 2.
    s->setMovieMode(2);
    // The second tap comes 0.1 s after the first and restarts the 0.2 s wait. After another 0.15 s
    // the first tap is 0.25 s old but the second only 0.15, so nothing has switched. The next 0.1
    // s bring the second to 0.25 and the output switches once.
    s->switchHMDI(Value(s->hmdiButton));
    driver.advance(0.1);
    s->switchHMDI(Value(s->hmdiButton));
    driver.advance(0.15);
    EXPECT_TRUE(s->switchedHMDI());
    driver.advance(0.1);
    EXPECT_FALSE(s->switchedHMDI());
    // Both taps are reported as clicks, although they lead to one switch: the report comes before
    // the wait.
    EXPECT_EQ(std::count(g_gestureClicks.begin(), g_gestureClicks.end(), "switch_hdmi_button"), 2);
    driver.advance(0.35);
    // With the picture back on the device, picture mode 2 is applied again, and it reports the
    // same action as a double tap does once its resize is over. This is why the extra 0.35 s are
    // needed.
    EXPECT_EQ(actions("player_double_tap_zoom_out"), 1);
    EXPECT_EQ(AudioSessionRecorder::routeOverride(), kAudioSessionOverrideAudioRoute_Speaker);
    EXPECT_EQ(AudioSessionRecorder::category(), kAudioSessionCategory_PlayAndRecord);
    media.disconnectScreen(tv);
    driver.runUntilIdle();
    EXPECT_FALSE(s->switchedHMDI());
    EXPECT_TRUE(s->hmdiButton->isHidden());
}

TEST_F(GesturesTest, TheHdmiButtonOnlyOnTheLaterDevices) {
    const struct {
        const char *machine;
        bool offered;
    } rows[] = {{"iPad1,1", false}, {"iPad2,5", true}, {"iPad3,4", true}, {"x86_64", false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.machine);
        setMachine(r.machine);
        auto s = open(Array{Value(8)});
        // The request is the same on each device, so the difference in the result comes from the
        // machine name alone. Taking it back must hide the button everywhere.
        s->enableHMDI(true);
        EXPECT_EQ(s->hmdiButton->isHidden(), !r.offered);
        s->enableHMDI(false);
        EXPECT_TRUE(s->hmdiButton->isHidden());
        player->reqForceClose();
        waitFor([&] { return !host->ends.empty(); }, 10);
        host->ends.clear();
        player.reset();
        root->dismissModalViewControllerAnimated(false);
        driver.runUntilIdle();
    }
}

TEST_F(GesturesTest, TheAudioSessionCallsInTheirOrder) {
    auto s = open(Array{Value(8)});
    // Opening the player may already have made audio session calls. The reset drops them, so the
    // list below holds just those of the call under test.
    AudioSessionRecorder::reset();
    s->stopOtherPlayerAudio();
    std::vector<std::pair<AudioSessionRecorder::Call, uint32_t>> got;
    // Reads change nothing in the session and are left out, so that the comparison covers the
    // calls that have an effect, in their order.
    for (const auto &e : media.audioSessionCalls())
        if (e.call != AudioSessionRecorder::Call::GetProperty) got.emplace_back(e.call, e.value);
    // The property calls in between: category, duck, category, duck.
    const std::vector<std::pair<AudioSessionRecorder::Call, uint32_t>> want = {
        {AudioSessionRecorder::Call::Initialize, 0},
        {AudioSessionRecorder::Call::SetActive, 1},
        {AudioSessionRecorder::Call::SetProperty, kAudioSessionCategory_SoloAmbientSound},
        {AudioSessionRecorder::Call::SetProperty, 1},
        {AudioSessionRecorder::Call::SetProperty, kAudioSessionCategory_MediaPlayback},
        {AudioSessionRecorder::Call::SetProperty, 1},
    };
    EXPECT_EQ(got, want);
    // Back from the background: once, 1.2 s after becoming active.
    driver.enterBackground();
    driver.enterForeground();
    driver.becomeActive();
    ASSERT_TRUE(s->stopOtherPlayerAudioTimer());
    // The reset empties the recorder after the return to the foreground, so the category found
    // below must have been set by the timer. The advance of 1.3 s takes it just past its 1.2 s.
    AudioSessionRecorder::reset();
    driver.advance(1.3);
    EXPECT_FALSE(s->stopOtherPlayerAudioTimer());
    EXPECT_EQ(AudioSessionRecorder::category(), kAudioSessionCategory_MediaPlayback);
}

TEST_F(GesturesTest, DisconnectingAMirroredScreenBringsBackTheEnlargeButtonOnlyWhenItWasShown) {
    for (bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown" : "hidden");
        auto s = open(Array{Value(8), Value("useSamllPlayer")});
        // The flag is set by hand to make the new screen count as a mirrored one. A cable screen
        // would turn switchedHMDI on, as the cable test shows; here it must stay off and the
        // mirroring picture appears instead.
        s->isAirPlayAvailable = true;
        s->enlargeButtonSW->setHidden(!shown);
        auto tv = media.connectScreen({1920, 1080});
        driver.runUntilIdle();
        EXPECT_FALSE(s->airplayImageView->isHidden());
        EXPECT_TRUE(s->enlargeButtonSW->isHidden());
        EXPECT_FALSE(s->switchedHMDI());
        media.disconnectScreen(tv);
        driver.runUntilIdle();
        EXPECT_TRUE(s->airplayImageView->isHidden());
        // The button returns to the state it had before the screen was connected. A disconnect
        // that always showed it would pass the first round and fail the second, where it was
        // hidden from the start.
        EXPECT_EQ(s->enlargeButtonSW->isHidden(), !shown);
        s->isAirPlayAvailable = false;
        player->reqForceClose();
        waitFor([&] { return !host->ends.empty(); }, 10);
        host->ends.clear();
        player.reset();
        root->dismissModalViewControllerAnimated(false);
        driver.runUntilIdle();
    }
}

// ---- the first-launch guide ----

TEST_F(GesturesTest, AFreshHomeShowsTheGuideBeforeAnyLoad) {
    UserDefaults::standard().removeObject(LumoPlayerViewController::kGuideShownKey);
    media.setSystemVersion("7.1"); // bounds are reported portrait below 8.0
    ASSERT_LT(Screen::mainScreen()->bounds().size.width, Screen::mainScreen()->bounds().size.height);
    auto s = open(Array{Value(2), Value(demoTitle("1001_2.mp4")), Value("1001_2.mp4"), Value("")});
    // The key is written when the guide appears, not when it is tapped away, so a guide left
    // without a tap does not come again.
    EXPECT_TRUE(UserDefaults::standard().boolForKey(LumoPlayerViewController::kGuideShownKey));
    auto guide = s->finishButton();
    ASSERT_TRUE(guide);
    EXPECT_EQ(guide->superview(), s->view());
    EXPECT_EQ(guide->frame(), (Rect{0, 0, 1024, 768}));
    EXPECT_EQ(guide->center(), (Point{512, 384}));
    EXPECT_TRUE(guide->backgroundImageForState(kControlStateNormal));
    // The three hints at half their pictures' sizes, in their order.
    std::vector<Rect> hints;
    // The guide's layer has other sublayers besides the hints; those without contents are passed
    // over, and the rest are compared in drawing order.
    for (const auto &layer : guide->layer().sublayers())
        if (layer->contents()) hints.push_back(layer->frame());
    EXPECT_EQ(hints, (std::vector<Rect>{{288, 256, 100, 60}, {538, 256, 100, 60}, {932, 651, 88, 60}}));
    // No load until the tap.
    waitFor([] { return false; }, 1.0);
    EXPECT_FALSE(s->isLoadFileSuccess());
    driver.tap(Point{512, 384});
    driver.advance(0.5);
    EXPECT_FALSE(guide->superview());
    // This is a real file loaded by the real player control, so the wait is generous; it ends as
    // soon as the load has succeeded.
    EXPECT_TRUE(waitFor([&] { return s->isLoadFileSuccess(); }, 30));
}

TEST_F(GesturesTest, TheFirstEnlargementOfASmallWindowShowsTheGuideOnce) {
    UserDefaults::standard().removeObject(LumoPlayerViewController::kGuideShownKey);
    auto s = open(Array{Value(8), Value("useSamllPlayer")}, true);
    ASSERT_TRUE(s->isInSmallMode);
    EXPECT_FALSE(s->finishButton()); // a small-window player never shows it itself
    loaded(*s);
    ASSERT_TRUE(s->isPlaying());
    s->enlagerWindow(Value());
    // Paused under the guide (its preparation shows the pause button).
    EXPECT_EQ(s->rate(), 0);
    ASSERT_TRUE(s->finishButton());
    EXPECT_FALSE(s->lumoControlView->isUserInteractionEnabled());
    EXPECT_TRUE(s->lumoVideoView->isHidden());
    // Calls the tap's handler directly with the guide as sender, so this test does not depend on
    // where the touch lands.
    s->onGuideBtnClick(Value(s->finishButton()));
    driver.advance(0.5);
    // The guide leaves the view but the screen keeps the button object, so finishButton() stays
    // set after the guide is over. Whether it is showing must be read from its superview.
    EXPECT_FALSE(s->finishButton()->superview());
    EXPECT_TRUE(s->isPlaying());
    EXPECT_FALSE(s->lumoVideoView->isHidden());
    EXPECT_TRUE(s->lumoControlView->isUserInteractionEnabled());
    // The second enlargement shows no guide.
    auto first = s->finishButton();
    s->toSmallWindow(Value());
    s->enlagerWindow(Value());
    // The same object as before means that no second guide was built. A check for null would not
    // do here, since the first one is still kept.
    EXPECT_EQ(s->finishButton(), first);
    EXPECT_TRUE(s->isPlaying());
}

TEST_F(GesturesTest, NothingPlaysBeneathTheGuide) {
    UserDefaults::standard().removeObject(LumoPlayerViewController::kGuideShownKey);
    auto s = open(Array{Value(8), Value("useSamllPlayer")}, true);
    loaded(*s);
    s->enlagerWindow(Value());
    ASSERT_TRUE(s->guideOnScreen());
    ASSERT_EQ(s->rate(), 0);
    // The next episode opening beneath it (sequence play) stays paused:
    // player control asks whether to play once the load is answered (the
    // guide's preparation shows the pause button).
    s->rspEOFResult(Value(0));
    s->rspLoadResult(Value(Array{Value(0), Value(std::string())}));
    // The false answer tells player control not to start the episode that has just loaded, so the
    // picture stays still under the guide.
    EXPECT_FALSE(s->playerState());
    EXPECT_FALSE(s->pauseImageView->isHidden());
    // A play that reaches the guide (a return to Wi-Fi, to the foreground)
    // is paused again.
    s->doPlay();
    // Here the play has really been answered, so refusing it beforehand is no longer possible. The
    // screen has to pause again in response, which leaves the rate at 0 and the pause picture
    // showing.
    s->rspPlayResult(Value(0));
    EXPECT_EQ(s->rate(), 0);
    EXPECT_FALSE(s->pauseImageView->isHidden());
    EXPECT_FALSE(s->isPlaying());
    // The guide's tap plays.
    s->onGuideBtnClick(Value(s->finishButton()));
    driver.advance(0.5);
    EXPECT_TRUE(s->isPlaying());
}
