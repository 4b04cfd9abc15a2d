// The player screen's volume, loading indicator and observers, network
// changes and its answers to the pickers, the side panel's requests (through
// the entry object), download and sharing. Type-8 requests load nothing, so
// player control's answers are given by hand; the subtitle switch plays the
// demo's first title as a handed-over file with the real engine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "logic/CDetail.h"
#include "logic/IMovieInfoHost.h"
#include "platform/foundation/notification_center.h"
#include "platform/media/audio_session.h"
#include "platform/media/media_driver.h"
#include "platform/ui/application.h"
#include "platform/ui/driver.h"
#include "player/panels/LumoBundleImage.h"
#include "player/panels/LumoMovieData.h"
#include "player/screen/LumoPlayerController.h"
#include "player/screen/LumoPlayerViewController.h"
#include "player/screen/tests/screen_support.h"
#include "service/Player/LMDataPlayer.h"
#include "service/Player/LMLogicPlayer.h"

using namespace platform;

namespace volume_network_test {

// One report as the screen sent it. The hook's middle argument is not kept, so tests can check
// only the ids and the click id.
struct Click {
    std::vector<std::string> ids;
    std::string clickId;
};
// Filled by the hook below and read by the fixture's clicks() and lastClick(). SetUp empties it,
// so counts start from zero in each test but add up over several screens opened within one test.
std::vector<Click> g_volumeNetworkClicks;
// Stands in for the click hook of g_PlayerReportFunc. Ids that do not come as an array leave the
// list empty, so a comparison with expected ids fails instead of the recorder.
bool volumeNetworkRecordClick(const Value &ids, const Value &, const Value &clickId) {
    Click c;
    if (ids.isArray())
        for (const auto &v : ids.arrayValue()) c.ids.push_back(v.stringValue());
    c.clickId = clickId.stringValue();
    g_volumeNetworkClicks.push_back(c);
    return true;
}

// The player layer's part; a second kind declares neither the share nor the
// download call.
class VolumeNetworkHost : public Object, public LumoPlayerDelegate {
    PLATFORM_DECLARE_CLASS(VolumeNetworkHost)
public:
    // SetUp calls this for each test, but the static local runs the declarations only the first
    // time in the process. Without them this class would look like QuietHost, which overrides the
    // calls but declares no selector.
    static void Declare() {
        static const bool once = [] {
            for (const char *s : {"playerVideoEnd:", "playerTwitterButtonClick:", "playerDownloadButtonClick:"})
                staticClass().declare(s);
            return true;
        }();
        (void)once;
    }
    // The arguments of the calls in order of arrival; tests use the sizes to tell whether and how
    // often the delegate was reached.
    std::vector<Value> ends, shares, downloads;
    void playerVideoEnd(const Value &v) override { ends.push_back(v); }
    void playerTwitterButtonClick(const Value &v) override { shares.push_back(v); }
    void playerDownloadButtonClick(const Value &v) override { downloads.push_back(v); }
};
PLATFORM_DEFINE_CLASS(VolumeNetworkHost, Object)

class QuietHost : public Object, public LumoPlayerDelegate {
public:
    // Counts both calls together. It must stay 0: overriding the method is not enough, since the
    // screen goes by the declared selectors.
    int reached = 0;
    void playerTwitterButtonClick(const Value &) override { ++reached; }
    void playerDownloadButtonClick(const Value &) override { ++reached; }
};

// Player control's modules for an online title whose download runs: the
// detail session holds a title that may be downloaded (its one episode no
// preview), the advertising module keeps its answer (so nothing opens and
// the test gives the load answer), the local module reports the download.
class DownloadingTitleModules : public IMovieInfoHost {
public:
    // Public and changeable, so that a test can alter the next answer between two ticks of the
    // download observer without building new modules.
    int state = 2, percent = 37;
    DetailEpisode episode; // index 0, not an advance episode
    // Holds the address of the member above, so the object must stay where it is: a copy's list
    // would still point to the first object's episode.
    std::vector<DetailEpisode *> episodes{&episode};
    // Fills the caller's struct with title 1001, one episode and the permission to download, then
    // returns 0. These match the title id in the parameters of the test that uses it.
    int GetVodMovieInfo(GetVodMovieInfoParams *q) override {
        q->MovieId = 1001;
        q->EpisodeCount = 1;
        q->CanBeDownloaded = 1;
        return 0;
    }
    std::vector<DetailEpisode *> *GetDetailEpisodesByPlayer(int) override { return &episodes; }
    // Ignores which title and episode is asked about and leaves the string untouched, so the state
    // set by the test is the answer for whatever is playing.
    int GetCanBeDownload(int, int, std::string *) override { return state; }
    int GetDownloadedPercent(int, int) override { return percent; }
};

// Compares by encoded content, so two images loaded separately from the same resource count as
// equal. A missing image on either side gives false, so two missing ones cannot pass as a match.
bool samePicture(const ImagePtr &a, const ImagePtr &b) {
    return a && b && a->pngRepresentation() == b->pngRepresentation();
}

struct VolumeNetworkTest : ::testing::Test {
    // Declared first because the media driver is built on it. Members are destroyed in reverse
    // order, so the player, the root and the media driver go before the driver they ran on.
    Driver driver;
    MediaDriver media{driver};
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
    std::shared_ptr<VolumeNetworkHost> host = std::make_shared<VolumeNetworkHost>();
    std::shared_ptr<LumoPlayerController> player;
    std::shared_ptr<LMLogicPlayer> logic = std::make_shared<LMLogicPlayer>();
    // Taken when the fixture is built, before SetUp puts the recorder in, so that TearDown can
    // give back the hooks as they were.
    PlayerReportFunc savedReports = g_PlayerReportFunc;

    // The root must be in a visible window before open() presents the player on it, and the
    // recorder must be in place before a screen can report a click.
    void SetUp() override {
        player_screen_test::prepareProcess();
        VolumeNetworkHost::Declare();
        driver.window()->setRootViewController(root);
        driver.window()->makeKeyAndVisible();
        logic->setPlayerData(std::make_shared<LMDataPlayer>());
        g_volumeNetworkClicks.clear();
        g_PlayerReportFunc.click = volumeNetworkRecordClick;
        // The default for these tests, at which the volume is the device's. Tests of older
        // behaviour set their own version before they open a screen.
        media.setSystemVersion("7.1");
    }
    // Closes the screen while the player still holds it, then lets queued work and up to a second
    // of delayed work run out. The report hooks come back last, so clicks sent during closing
    // still go to the recorder.
    void TearDown() override {
        if (player && player->screen()) player->screen()->reqForceClose();
        player.reset();
        root->dismissModalViewControllerAnimated(false);
        driver.runUntilIdle();
        driver.advance(1);
        g_PlayerReportFunc = savedReports;
    }
    // Builds the player in the order its parts need: parameters, logic, delegate, plugin, and only
    // then the presentation. It overwrites the player member, so a test that opens a second screen
    // closes and dismisses the first one beforehand.
    std::shared_ptr<LumoPlayerViewController> open(const Array &params,
                                                   std::shared_ptr<Object> delegate = nullptr,
                                                   std::shared_ptr<LumoPlayerPlugin> plugin = nullptr) {
        player = std::make_shared<LumoPlayerController>();
        player->initWithParams(Value(params));
        player->setPlayerLogic(logic);
        if (delegate) player->setDelegate(delegate);
        else player->setDelegate(host);
        // A plugin without handles is used unless the test brings its own, as the download test
        // does to supply its modules.
        player->loadPlugin(plugin ? plugin : std::make_shared<LumoPlayerPlugin>());
        // Presented without animation, so that one run until idle is enough for the screen to be
        // up when it is returned.
        root->presentModalViewController(player->viewController(), false);
        driver.runUntilIdle();
        return player->screen();
    }
    // Plays player control's part for a successful load: the play type, then the load result, then
    // the play result, each carrying 0. Tests look at the screen before this call to see its
    // loading state and after it to see it playing.
    static void loaded(LumoPlayerViewController &s) {
        s.rspPlayType(Value(0));
        s.rspLoadResult(Value(Array{Value(0), Value(std::string())}));
        s.rspPlayResult(Value(0));
    }
    // The volume set through the upright slider, as a drag leaves it.
    static void slideTo(LumoPlayerViewController &s, float v) {
        // Setting the value is only half of a drag; the event sent next is what runs the screen's
        // sliderVolumeChanged: action.
        s.lumoVolumeSlider->setValue(v);
        s.lumoVolumeSlider->sendActionsForControlEvents(kControlEventValueChanged);
    }
    // Puts a question without arguments to player control through the screen's own adapter, so a
    // test can compare the screen with the actual answer and not with a fixed number.
    Value ask(LumoPlayerViewController &s, const char *selector) {
        return playerAdapterCallFunc(selector, Value(), s.playerAdapter());
    }
    // Adds the comparison itself, 1 for a match and 0 otherwise, over the reports since SetUp.
    static int clicks(const std::string &id) {
        int n = 0;
        for (const auto &c : g_volumeNetworkClicks) n += c.clickId == id;
        return n;
    }
    // Searches from the newest report back and gives nullptr when there is none, so callers assert
    // before they read it. The pointer leads into the vector and may dangle once another click is
    // recorded.
    static const Click *lastClick(const std::string &id) {
        for (auto it = g_volumeNetworkClicks.rbegin(); it != g_volumeNetworkClicks.rend(); ++it)
            if (it->clickId == id) return &*it;
        return nullptr;
    }
};

} // namespace volume_network_test

using namespace volume_network_test;

// ---- volume ----

TEST_F(VolumeNetworkTest, TheVolumeBarIsWiredToItsActions) {
    // A type-8 request answers nothing by itself, so the screen stays in its loading state until
    // loaded() is called further down.
    auto s = open(Array{Value(8)});
    ASSERT_TRUE(s->lumoVolumeSlider);
    EXPECT_TRUE(s->lumoVolumeSlider->isDescendantOf(s->lumoVolumeView.get()));
    EXPECT_FLOAT_EQ(s->lumoVolumeSlider->maximumValue(), 1);
    // The slider must start at the volume the screen already has; otherwise the first touch would
    // make it jump.
    EXPECT_FLOAT_EQ(s->lumoVolumeSlider->value(), s->currentVolume());
    // Both mute buttons, the upright layout's and the horizontal one's, share one action, so they
    // cannot drift apart in what they do.
    const struct {
        std::shared_ptr<Control> control;
        unsigned event;
        const char *action;
    } rows[] = {
        {s->plusVolumeButton, kControlEventTouchUpInside, "increaseVolume:"},
        {s->minusVolumeButton, kControlEventTouchUpInside, "decreaseVolume:"},
        {s->muteVolumeButton, kControlEventTouchUpInside, "mute:"},
        {s->muteVolumeButtonH, kControlEventTouchUpInside, "mute:"},
        {s->lumoVolumeSlider, kControlEventValueChanged, "sliderVolumeChanged:"},
        {s->twitterButton, kControlEventTouchUpInside, "sendMessageToTwitter:"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.action);
        ASSERT_TRUE(r.control);
        const auto actions = r.control->actionsForTarget(s.get(), r.event);
        // Looks for the selector among the control's actions and does not demand that it be the
        // only one.
        EXPECT_NE(std::find(actions.begin(), actions.end(), Selector(r.action)), actions.end());
    }
    // While the title loads the bar takes no touches; the load gives them.
    EXPECT_FALSE(s->lumoVolumeView->isUserInteractionEnabled());
    EXPECT_FALSE(s->twitterButton->isEnabled());
    loaded(*s);
    EXPECT_TRUE(s->lumoVolumeView->isUserInteractionEnabled());
    EXPECT_TRUE(s->twitterButton->isEnabled());
    // A real tap on plus moves the volume.
    driver.advance(0.5);
    // A known start of 0.5, so that one step of 0.1 must end at 0.6 whatever the device volume was
    // before.
    slideTo(*s, 0.5f);
    driver.tap(*s->plusVolumeButton);
    EXPECT_FLOAT_EQ(s->currentVolume(), 0.6f);
}

TEST_F(VolumeNetworkTest, StepsMuteAndTheSliderKeepTwoDecimalsOnBothOutputs) {
    enum Op { Plus, Minus, Mute, Slide };
    // Each row sets a start through the slider, runs its steps and gives the volume, the label and
    // whether the mute mark shows. Steps are 0.1 and stop at the ends: 0.95 goes to 1.0 and 0.05
    // to 0. In the long row two mutes return to 0.4, four minus steps reach 0, and the last mute
    // brings back 0.4, not the 0.1 before the final step.
    const struct {
        const char *what;
        float start;
        std::vector<Op> ops;
        float end;
        const char *label;
        bool mark;
    } rows[] = {
        {"plus at 0.95", 0.95f, {Plus}, 1.0f, "100%", false},
        {"minus at 0.05", 0.05f, {Minus}, 0, "0%", true},
        {"two minus from 1.0", 1.0f, {Minus, Minus}, 0.8f, "80%", false},
        {"five minus from 0.5", 0.5f, {Minus, Minus, Minus, Minus, Minus}, 0, "0%", true},
        {"mute at 0.7", 0.7f, {Mute}, 0, "0%", true},
        {"mute twice at 0.7", 0.7f, {Mute, Mute}, 0.7f, "70%", false},
        {"minus to 0 then mute restores 0.4", 0.4f, {Mute, Mute, Minus, Minus, Minus, Minus, Mute}, 0.4f, "40%",
         false},
        {"slider at 0.333", 0.333f, {Slide}, 0.33f, "33%", false},
    };
    // One version on each side of 7.0, because the volume goes to a different output there. Each
    // gets a new screen, opened after the version is set.
    for (const char *version : {"7.1", "6.1"}) {
        media.setSystemVersion(version);
        auto s = open(Array{Value(8)});
        for (const auto &r : rows) {
            SCOPED_TRACE(std::string(version) + ": " + r.what);
            // Carries out the Slide row completely, which is why the loop below has no branch for
            // Slide.
            slideTo(*s, r.start);
            for (Op op : r.ops) {
                if (op == Plus) s->increaseVolume(Value());
                if (op == Minus) s->decreaseVolume(Value());
                if (op == Mute) s->mute(Value());
            }
            // Repeated float steps would leave a small remainder; five times minus from 0.5 must
            // be 0 itself, or the mute mark would not show.
            EXPECT_FLOAT_EQ(s->currentVolume(), r.end);
            EXPECT_EQ(s->percentVolumeLabel->text(), r.label);
            EXPECT_EQ(!s->muteImageView->isHidden(), r.mark);
            EXPECT_FLOAT_EQ(s->lumoVolumeSlider->value(), r.end);
            // This slider counts in whole percent, so 0.8 is expected as 80. The Slide row is left
            // out, as it works only the upright slider.
            if (r.ops.front() != Slide) EXPECT_EQ(s->lumoVolumeSliderH->value(), static_cast<int64_t>(r.end * 100));
            // From 7.0 the device volume, before it the player's own output.
            if (std::string(version) == "7.1") EXPECT_FLOAT_EQ(SystemVolume::get(), r.end);
            else EXPECT_NEAR(ask(*s, "getPlayerVolume:").doubleValue(), r.end, 1e-6);
        }
        // The table holds six mutes: one, two and three in its three mute rows. The record is not
        // emptied between versions, so the second pass expects twelve.
        EXPECT_EQ(clicks("mute_volume_button"), 6 * (std::string(version) == "7.1" ? 1 : 2));
        // The first version's screen has to be gone before the next pass opens one on the same
        // root.
        s->reqForceClose();
        player.reset();
        root->dismissModalViewControllerAnimated(false);
        driver.runUntilIdle();
    }
    EXPECT_GT(clicks("increase_volume_button"), 0);
    EXPECT_GT(clicks("decrease_volume_button"), 0);
}

TEST_F(VolumeNetworkTest, TheMuteButtonsShowTheLoudnessAndTheMarkJoinsTheStateBar) {
    auto s = open(Array{Value(8)});
    // The rows sit on both sides of each change of picture: step 0 is exact silence, step 1 runs
    // from 0.01 to 0.59, and step 2 begins at 0.6.
    const struct {
        float volume;
        int step;
    } rows[] = {{0, 0}, {0.01f, 1}, {0.59f, 1}, {0.6f, 2}, {1, 2}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.volume);
        slideTo(*s, r.volume);
        char normal[40], hover[40];
        std::snprintf(normal, sizeof normal, "volume_wnd_btn_%d_normal", r.step);
        std::snprintf(hover, sizeof hover, "volume_wnd_btn_%d_hover", r.step);
        // The two layouts' buttons must show the same step, in the normal and in the pressed state
        // alike.
        for (const auto &b : {s->muteVolumeButton, s->muteVolumeButtonH}) {
            EXPECT_TRUE(samePicture(b->imageForState(kControlStateNormal), lumoBundleImage(normal)));
            EXPECT_TRUE(samePicture(b->imageForState(kControlStateHighlighted), lumoBundleImage(hover)));
            EXPECT_EQ(b->imageForState(kControlStateNormal)->size().width, 44); // drawn at half size
        }
        EXPECT_EQ(s->muteImageView->isHidden(), r.volume != 0);
    }
    // The mark takes its place in the state bar at 0 and leaves it after.
    slideTo(*s, 0.5f);
    // Brings the bar up to date at a volume above 0, so that the count taken next is the one
    // without the mark.
    s->updateStateButton();
    const size_t before = s->stateToolbar->items().size();
    s->mute(Value());
    // Muting has to rebuild the bar by itself; the test does not call updateStateButton() again.
    EXPECT_EQ(s->stateToolbar->items().size(), before + 1);
    s->mute(Value());
    EXPECT_EQ(s->stateToolbar->items().size(), before);
}

TEST_F(VolumeNetworkTest, TheDeviceVolumeMovesBothSlidersButARouteChangeOnlyTheValue) {
    auto s = open(Array{Value(8)});
    slideTo(*s, 0.5f);
    // From 0.5 this gives 0.5625. The screen keeps the device's value as it is and does not round
    // it to 0.56; only the label and the horizontal slider drop to whole percent, 56.
    media.pressVolumeKey(+1); // a step of 1/16
    EXPECT_NEAR(s->currentVolume(), 0.5625f, 1e-4);
    EXPECT_NEAR(s->lumoVolumeSlider->value(), 0.5625f, 1e-4);
    EXPECT_EQ(s->lumoVolumeSliderH->value(), 56);
    EXPECT_EQ(s->percentVolumeLabel->text(), "56%");
    // The volume the screen reports follows to 0, while both sliders, the label and the mark stay
    // as they were at 56%.
    media.setSystemVolume(0, "RouteChange");
    EXPECT_FLOAT_EQ(s->currentVolume(), 0);
    EXPECT_NEAR(s->lumoVolumeSlider->value(), 0.5625f, 1e-4);
    EXPECT_EQ(s->lumoVolumeSliderH->value(), 56);
    EXPECT_EQ(s->percentVolumeLabel->text(), "56%");
    EXPECT_TRUE(s->muteImageView->isHidden());
    // A notification without a value reads 0.
    NotificationCenter::defaultCenter().post(kSystemVolumeDidChangeNotification, Value(Dictionary{}));
    EXPECT_FLOAT_EQ(s->currentVolume(), 0);
    // Unlike the route change above, this counts as an ordinary volume change to 0, so the mark
    // appears.
    EXPECT_FALSE(s->muteImageView->isHidden());
    // The horizontal slider's value is the volume in percent.
    s->lumoSliderValueChanged(*s->lumoVolumeSliderH, Value(42));
    EXPECT_FLOAT_EQ(s->currentVolume(), 0.42f);
    EXPECT_EQ(s->percentVolumeLabel->text(), "42%");
}

TEST_F(VolumeNetworkTest, TheAudioSessionFollowsTheApplication) {
    // The recorder is shared by the whole process, so what earlier tests left in it must go before
    // the states are read.
    AudioSessionRecorder::reset();
    media.setSystemVersion("4.3");
    auto s = open(Array{Value(8)});
    loaded(*s);
    // Resigning comes before the background, and the foreground before becoming active, in the
    // order the platform sends them. The session must be down once the application is in the
    // background.
    driver.resignActive();
    driver.enterBackground();
    EXPECT_FALSE(AudioSessionRecorder::isActive());
    driver.enterForeground();
    driver.becomeActive();
    EXPECT_TRUE(AudioSessionRecorder::isInitialized());
    EXPECT_TRUE(AudioSessionRecorder::isActive()); // below 5 the screen starts it itself
    // Called directly on the screen: a real termination would end the test's application as well.
    s->applicationWillTerminate(Value());
    EXPECT_FALSE(AudioSessionRecorder::isActive());
}

// ---- the loading indicator ----

TEST_F(VolumeNetworkTest, TheIndicatorsTextsAndPlaces) {
    auto s = open(Array{Value(8)});
    // An empty prompt stands for loading and "episode" for buffering. The four switching prompts
    // are shown as they stand, in the middle of the view; other text gets the buffering words
    // after a space and sits lower, by 150 in full size and 75 in the small window.
    const struct {
        const char *prompt, *text;
        float yFull, ySmall;
    } rows[] = {
        {"", "视频加载中", 384 + 150, 186 + 75},
        {"episode", "正在缓冲", 384 + 150, 186 + 75},
        {"切换至流畅", "切换至流畅", 384, 186},
        {"切换至标清", "切换至标清", 384, 186},
        {"切换至高清", "切换至高清", 384, 186},
        {"切换至全高清", "切换至全高清", 384, 186},
        {"00%", "00% 正在缓冲", 384 + 150, 186 + 75},
        {"切换至高清 ", "切换至高清  正在缓冲", 384 + 150, 186 + 75}, // exact equality only
    };
    // Full size comes first because the small pass changes the view's frame for good. The middle
    // is (512, 384) in full size and (330, 186) in the 660 by 372 window.
    for (bool small : {false, true}) {
        s->isInSmallMode = small;
        if (small) s->view()->setFrame(Rect{0, 67, 660, 372});
        for (const auto &r : rows) {
            SCOPED_TRACE(std::string(r.prompt) + (small ? " (small)" : ""));
            s->showActivityView(r.prompt);
            auto indicator = s->bufferActivityIndicatorView();
            ASSERT_TRUE(indicator);
            EXPECT_EQ(indicator->getTitle(), r.text);
            EXPECT_EQ(indicator->frame().size, (Size{200, 40}));
            EXPECT_EQ(indicator->center(), (Point{small ? 330.0f : 512.0f, small ? r.ySmall : r.yFull}));
            EXPECT_EQ(indicator->progressLabel()->font().pointSize(), small ? 13 : 17);
            EXPECT_TRUE(indicator->isDescendantOf(s->view().get()));
        }
    }
    // The loading prompt records the moment of the load.
    s->dateForInterval = 0;
    s->showActivityView("");
    EXPECT_GT(s->dateForInterval, 0);
    // Kept by the test because the screen forgets its indicator at once on hiding, while the view
    // itself has left its parent only when checked half a second later.
    auto indicator = s->bufferActivityIndicatorView();
    s->hideActivityView();
    EXPECT_FALSE(s->bufferActivityIndicatorView());
    driver.advance(0.5);
    EXPECT_FALSE(indicator->superview());
}

TEST_F(VolumeNetworkTest, AStallShowsTheIndicatorWhichPlayAndTheStallsEndTakeAway) {
    auto s = open(Array{Value(0), Value(1001)}); // an online title, answered by hand
    s->showAlertViewWhenLoading();
    EXPECT_EQ(s->bufferActivityIndicatorView()->getTitle(), "视频加载中");
    loaded(*s);
    EXPECT_FALSE(s->bufferActivityIndicatorView());
    // An answer of 1 begins a stall and 0 ends it. The beginning both shows the indicator and
    // starts the buffer observer.
    s->rspPlayerBufferringState(Value(1));
    ASSERT_TRUE(s->bufferActivityIndicatorView());
    // The buffer observer's first tick replaced "00% 正在缓冲" at once.
    EXPECT_EQ(s->bufferActivityIndicatorView()->getTitle(), "0% 正在缓冲");
    EXPECT_TRUE(s->bufferObserverRunning());
    EXPECT_EQ(s->bufferCounts, 1u);
    // The extra 0.05 s puts the check safely behind the third tick: one tick at the start and
    // three timed ones make 4.
    driver.advance(3.05);
    EXPECT_EQ(s->bufferCounts, 4u); // then one tick a second
    s->rspPlayerBufferringState(Value(0));
    EXPECT_FALSE(s->bufferActivityIndicatorView());
    EXPECT_FALSE(s->bufferObserverRunning());
    // A pause answer takes the indicator away too.
    s->showActivityView("episode");
    s->rspPauseResult(Value(0));
    EXPECT_FALSE(s->bufferActivityIndicatorView());
}

TEST_F(VolumeNetworkTest, TheObserversTickAtOnceThenByTheirIntervals) {
    auto s = open(Array{Value(0), Value(1001)});
    loaded(*s);
    int ticks = 0;
    // The download observer's tick asks player control for the download
    // state; its answer is the button's state, so ticks are counted by a
    // state changed between them.
    const struct {
        // Start, stop and the running state as callables, so that one loop can check both
        // observers by the same rules.
        const char *name;
        double interval;
        std::function<void()> start, stop;
        std::function<bool()> running;
    } rows[] = {
        {"buffer", 1, [&] { s->startBufferObserverTimer(); }, [&] { s->stopBufferObserverTimer(); },
         [&] { return s->bufferObserverRunning(); }},
        {"buffer count", 5, [&] { s->startBufferCountsObserverTimer(); }, [&] { s->stopBufferCountsObserverTimer(); },
         [&] { return s->bufferCountsObserverRunning(); }},
    };
    (void)ticks;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // Loading may already have started the observer; stopping it first makes the following
        // start a fresh one with its immediate tick.
        r.stop();
        EXPECT_FALSE(r.running());
        s->bufferCounts = 0;
        r.start();
        EXPECT_TRUE(r.running());
        if (std::string(r.name) == "buffer") {
            EXPECT_EQ(s->bufferCounts, 1u); // at once
            // One tick at the start and three after it make 4. The second start adds one at once,
            // 5, and the next second only one more, 6; a second timer running alongside would have
            // made it 7.
            driver.advance(r.interval * 3 + 0.05);
            EXPECT_EQ(s->bufferCounts, 4u);
            r.start(); // a running observer only gets one more tick
            EXPECT_EQ(s->bufferCounts, 5u);
            driver.advance(1.0);
            EXPECT_EQ(s->bufferCounts, 6u);
        } else {
            // This observer clears the count, so it needs a value other than 0 to show a tick. At
            // 4.95 s the count is set again, and crossing 5 s in the next 0.1 s must bring it to
            // 0.
            s->bufferCounts = 3;
            driver.advance(r.interval - 0.05); // the first tick reset the count already
            s->bufferCounts = 3;
            driver.advance(0.1);
            EXPECT_EQ(s->bufferCounts, 0u);
        }
        r.stop();
        EXPECT_FALSE(r.running());
    }
    // The speed observer stops itself at its first tick for titles on the device.
    for (int type : {1, 2, 4, 10}) {
        SCOPED_TRACE(type);
        s->setMovieType(static_cast<unsigned>(type));
        s->startSpeedObserverTimer();
        EXPECT_FALSE(s->speedObserverRunning());
    }
    // Type 0 is an online title, for which the observer must survive its first tick, in contrast
    // to the types above.
    s->setMovieType(0);
    s->startSpeedObserverTimer();
    EXPECT_TRUE(s->speedObserverRunning());
    // The title is not on the device: the label shows the rate.
    EXPECT_FALSE(s->speedLabel->isHidden());
    EXPECT_EQ(s->speedLabel->text(), "0KB/s");
    EXPECT_EQ(s->speedLabelSW->text(), "0KB/s");
}

TEST(PlayerSpeedText, KilobytesBelowOneMegabyte) {
    // The rate is taken in kilobytes. From 1024 on it is divided by 1024 and shown with one
    // decimal, so 2560 becomes 2.5; 1023 is the last value shown in kilobytes.
    const struct {
        long long rate;
        const char *text;
    } rows[] = {{0, "0KB/s"}, {1023, "1023KB/s"}, {1024, "1.0MB/s"}, {2560, "2.5MB/s"}};
    for (const auto &r : rows) EXPECT_EQ(LumoPlayerViewController::speedText(r.rate), r.text);
}

TEST(PlayerBufferCounts, FrequentStallsChooseAPrompt) {
    using P = LumoPlayerViewController::StallPrompt;
    // Levels 3 and 4 need more than 10 stalls for their prompt. Levels 1 and 2 get the bad network
    // prompt from 6 to 10 stalls and none from 11 on. The rows with 5, 6, 10 and 11 hold these
    // borders.
    const struct {
        unsigned n;
        long long level;
        P prompt;
    } rows[] = {
        {11, 3, P::HighDefinition}, {30, 4, P::HighDefinition}, {10, 3, P::None},  {6, 1, P::BadNetwork},
        {10, 2, P::BadNetwork},     {5, 1, P::None},            {6, 3, P::None},   {10, 4, P::None},
        {11, 1, P::None},           {11, 2, P::None},           {0, 0, P::None},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.n) + " at " + std::to_string(r.level));
        EXPECT_EQ(LumoPlayerViewController::stallPromptFor(r.n, r.level), r.prompt);
    }
}

TEST_F(VolumeNetworkTest, TheBufferCountTickShowsTheLabelAndStartsAgainFromZero) {
    auto s = open(Array{Value(0), Value(1001)});
    loaded(*s);
    // Hidden by hand, so that finding it shown afterwards is the tick's doing.
    s->lumoPromptBadNetwork->setHidden(true);
    // Seven lies within the 6 to 10 stalls that call for the bad network prompt at a low level.
    s->bufferCounts = 7; // player control reports level 0: below 3
    // Called directly, which spares the wait of 5 s and keeps other ticks from changing the count
    // in between.
    s->bufferCountsObserverTimerProc(Value());
    EXPECT_EQ(s->bufferCounts, 0u);
    EXPECT_FALSE(s->lumoPromptBadNetwork->isHidden());
    EXPECT_TRUE(s->lumoPromptHightLevelMovie->isHidden());
    EXPECT_FALSE(s->lumoSwitchMovieTypePrompt->isHidden());
}

TEST_F(VolumeNetworkTest, ASecondPromptRestartsTheFadeAndTheThreeSeconds) {
    auto s = open(Array{Value(8)});
    auto prompt = s->lumoSwitchMovieTypePrompt;
    // Time runs from here. The first request would hide the prompt at 4 s, after 1 s of fade and 3
    // s of showing; the second, at 3.05 s, moves that to 7.05 s. The checks fall at 4.15, 6.95 and
    // 7.15 s, and only the last finds it hidden.
    s->showMovieTypePrompt(true);
    EXPECT_FALSE(prompt->isHidden());
    // Already the final value, although the fade has only begun: the property holds the target of
    // the animation.
    EXPECT_FLOAT_EQ(prompt->alpha(), 1); // fading in
    driver.advance(3.05);
    s->showMovieTypePrompt(true); // 3.05 s after the first request
    driver.advance(1.1); // the first request's hiding would have come here
    EXPECT_FALSE(prompt->isHidden());
    driver.advance(2.8);
    EXPECT_FALSE(prompt->isHidden());
    driver.advance(0.2); // 1 s of fade and 3 s after the second request
    EXPECT_TRUE(prompt->isHidden());
}

TEST_F(VolumeNetworkTest, TheObserversStopForTheBackgroundAndComeBackByTheirBits) {
    auto s = open(Array{Value(0), Value(1001)});
    loaded(*s);
    // Three are started by hand; the download observer has been running since the load, which the
    // assertion below makes sure of.
    s->startSpeedObserverTimer();
    s->startBufferObserverTimer();
    s->startBufferCountsObserverTimer();
    ASSERT_TRUE(s->downloadObserverRunning());
    driver.resignActive();
    driver.enterBackground();
    // The screen remembers in these four bits which observers to bring back. The mask leaves out
    // other bits, which this test says nothing about.
    EXPECT_EQ(s->timerFlags() & (1 | 4 | 8 | 16), 1 | 4 | 8 | 16);
    EXPECT_FALSE(s->speedObserverRunning() || s->downloadObserverRunning() || s->bufferObserverRunning() ||
                 s->bufferCountsObserverRunning());
    driver.enterForeground();
    driver.becomeActive();
    EXPECT_TRUE(s->speedObserverRunning() && s->downloadObserverRunning() && s->bufferObserverRunning() &&
                s->bufferCountsObserverRunning());
    // Closing stops them all.
    s->clearPlayerViewController();
    EXPECT_FALSE(s->speedObserverRunning() || s->downloadObserverRunning() || s->bufferObserverRunning() ||
                 s->bufferCountsObserverRunning());
}

// ---- network ----

TEST_F(VolumeNetworkTest, CellularPausesAndStopsDownloadingWifiResumes) {
    // Set before the screen opens, so that the later change to cellular is a real change of
    // status.
    media.setNetwork("wlan0");
    auto s = open(Array{Value(0), Value(1001)});
    loaded(*s);
    ASSERT_TRUE(s->isPlaying());
    // Gives consent to cellular playback beforehand, to show that the change of network withdraws
    // it: the user has to be asked anew.
    s->doPlayWhen3G(true);
    ASSERT_TRUE(s->isAgree3G());
    media.setNetwork("wwan0");
    EXPECT_TRUE(s->is3G());
    EXPECT_FALSE(s->isAgree3G());
    EXPECT_FALSE(s->isPlaying());
    // The status numbers used in these tests are 1 for Wi-Fi and 2 for cellular. The value belongs
    // to the class, not to one screen, so it outlives the screen.
    EXPECT_EQ(LumoPlayerViewController::lastNetworkStatus(), 2);
    // The same status again changes nothing.
    s->doPlay();
    NotificationCenter::defaultCenter().post(kCVNetworkReachabilityChangedNotification, Value());
    EXPECT_TRUE(s->isPlaying());
    // The resumption on Wi-Fi can be seen only from a paused state.
    s->doPause();
    // Back to Wi-Fi while active: playback resumes.
    media.setNetwork("wlan0");
    EXPECT_FALSE(s->is3G());
    EXPECT_TRUE(s->isPlaying());
    // While inactive it does not.
    s->doPause();
    driver.resignActive();
    // A full change there and back, since Wi-Fi to Wi-Fi would be the same status and prove
    // nothing about being inactive.
    media.setNetwork("wwan0");
    media.setNetwork("wlan0");
    EXPECT_FALSE(s->isPlaying());
    driver.becomeActive();
}

TEST_F(VolumeNetworkTest, PlayingWhenTheApplicationResignedCellularDoesNotPause) {
    media.setNetwork("wlan0");
    auto s = open(Array{Value(0), Value(1001)});
    loaded(*s);
    driver.resignActive(); // paused, remembering it played
    s->doPlay();           // as if playing on in the background
    media.setNetwork("wwan0");
    // Only the pause is left out; the screen still notes that it is on cellular, as the next line
    // checks.
    EXPECT_TRUE(s->isPlaying());
    EXPECT_TRUE(s->is3G());
    driver.becomeActive();
}

TEST_F(VolumeNetworkTest, ANewScreenOnWifiHearsCellularAfterAnEarlierOneEndedOnIt) {
    media.setNetwork("wwan0");
    auto first = open(Array{Value(0), Value(1001)});
    loaded(*first);
    EXPECT_EQ(LumoPlayerViewController::lastNetworkStatus(), 2);
    first->reqForceClose();
    player.reset();
    // The test's own pointer must go too, or the first screen would live on and could still hear
    // the network.
    first.reset();
    root->dismissModalViewControllerAnimated(false);
    driver.runUntilIdle();
    media.setNetwork("wlan0");
    // Nothing heard the change to Wi-Fi: the new screen reads it itself.
    LumoPlayerViewController::setLastNetworkStatus(2);
    auto s = open(Array{Value(0), Value(1001)});
    loaded(*s);
    EXPECT_EQ(LumoPlayerViewController::lastNetworkStatus(), 1);
    media.setNetwork("wwan0");
    EXPECT_FALSE(s->isPlaying());
    EXPECT_TRUE(s->is3G());
}

TEST_F(VolumeNetworkTest, ALostNetworkDuringAStallShowsThePicture) {
    media.setNetwork("wlan0");
    auto s = open(Array{Value(0), Value(1001)});
    loaded(*s);
    // The stall has to come before the loss: without one, losing the network shows no picture by
    // itself.
    s->rspPlayerBufferringState(Value(1));
    ASSERT_TRUE(s->bufferActivityIndicatorView());
    media.setNetwork("");
    EXPECT_TRUE(s->isNetworkDisconnect());
    EXPECT_FALSE(s->bufferActivityIndicatorView());
    auto picture = s->networkDisconnectImageView();
    ASSERT_TRUE(picture);
    // 256 by 69 around the middle of the full screen, (512, 384), which puts the corner at (384,
    // 349.5).
    EXPECT_EQ(picture->frame(), (Rect{512 - 128, 384 - 34.5f, 256, 69}));
    auto label = std::dynamic_pointer_cast<Label>(picture->viewWithTag(10000));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "网络不可用，请检查网络");
    EXPECT_EQ(label->frame(), (Rect{64, 0, 256, 69}));
    // The last subview is drawn on top, so the picture must be added after the video and the
    // controls or be brought forward.
    EXPECT_EQ(s->view()->subviews().back(), picture);
    // The network back: the next buffering answer hides it.
    media.setNetwork("wlan0");
    EXPECT_FALSE(s->networkDisconnectImageView());
    // In the small window the picture sits at its centre.
    media.setNetwork("");
    // The picture from before must go first, so that the forced one is placed anew under the small
    // window's rule.
    s->hideNetworkImageView();
    s->isInSmallMode = true;
    s->handleNetWorkError(true);
    ASSERT_TRUE(s->networkDisconnectImageView());
    EXPECT_EQ(s->networkDisconnectImageView()->center(), (Point{330, 186}));
    s->isInSmallMode = false;
}

TEST_F(VolumeNetworkTest, WithoutAPositionThePictureShowsOnlyWhenForced) {
    media.setNetwork("wlan0");
    auto s = open(Array{Value(0), Value(1001)});
    loaded(*s);
    media.setNetwork(""); // not stalled: nothing yet
    EXPECT_FALSE(s->networkDisconnectImageView());
    // The argument forces the picture. Without force it depends on a position in the title, and
    // nothing has played here.
    s->handleNetWorkError(false); // position 0
    EXPECT_FALSE(s->networkDisconnectImageView());
    s->handleNetWorkError(true);
    EXPECT_TRUE(s->networkDisconnectImageView());
    // A title on the device never shows it.
    s->handleNetWorkError(false);
    s->setMovieType(2);
    s->rspPlayerBufferringState(Value(1));
    EXPECT_FALSE(s->networkDisconnectImageView());
}

TEST_F(VolumeNetworkTest, AnOnlineTitleOpenedWithoutNetworkShowsThePictureAtOnce) {
    media.setNetwork("");
    // Neither Wi-Fi nor cellular, so no status from an earlier test can stand in for the reading
    // this screen makes on opening.
    LumoPlayerViewController::setLastNetworkStatus(-1);
    auto online = open(Array{Value(0), Value(1001)});
    EXPECT_TRUE(online->networkDisconnectImageView());
    online->reqForceClose();
    player.reset();
    root->dismissModalViewControllerAnimated(false);
    driver.runUntilIdle();
    // A missing file fails to load, but for a title on the device that is no matter of the
    // network, so the picture stays away.
    auto local = open(Array{Value(2), Value("/no/such/file.mp4"), Value("missing"), Value("")});
    EXPECT_FALSE(local->networkDisconnectImageView());
}

TEST_F(VolumeNetworkTest, ALoadThatNeverAnswersShowsThePictureUnlessTheLoadComesFirst) {
    auto s = open(Array{Value(8)});
    // Just past the 30 s allowed for a load. Nothing answers a type-8 request, so the time runs
    // out and the picture appears with its own text, not the one for a lost network.
    driver.advance(30.1);
    ASSERT_TRUE(s->networkDisconnectImageView());
    auto label = std::dynamic_pointer_cast<Label>(s->networkDisconnectImageView()->viewWithTag(10000));
    EXPECT_EQ(label->text(), "加载失败，请检查网络！");
    // A new title arms it again; its load before 30 s cancels it.
    s->playVodWithParams(Value(Array{Value(8)}));
    EXPECT_FALSE(s->networkDisconnectImageView());
    // 20 s before the load and 20 s after it make 40 s, well past the limit; had the load not
    // cancelled the wait, the picture would show by then.
    driver.advance(20);
    loaded(*s);
    driver.advance(20);
    EXPECT_FALSE(s->networkDisconnectImageView());
}

// ---- the answers ----

TEST_F(VolumeNetworkTest, TheDefinitionPickerSwitchesOnlyToAnotherLevel) {
    auto s = open(Array{Value(8)});
    loaded(*s);
    // The level playing (an answer of 0 counts as 1) does not switch.
    const int current = std::max<int>(static_cast<int>(ask(*s, "getCurrentDisplayLevel:").intValue()), 1);
    // Picks a level that differs from the current one: 3 normally, or 4 when 3 is playing. The
    // expected prompt below depends on which it is.
    const int other = current == 3 ? 4 : 3;
    const struct {
        int row;
        bool switches;
        const char *prompt;
    } rows[] = {{current, false, nullptr}, {other, true, other == 3 ? "切换至高清" : "切换至全高清"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.row);
        // A switch leaves the controls disabled, the scrubber stopped and the indicator up, so
        // each round first restores what it will check.
        s->hideActivityView();
        s->setSwitchedMovieLevel(false);
        s->movieLevelButton->setEnabled(true);
        s->lumoProgressSlider->setUserInteractionEnabled(true);
        // Started so that finding the scrubber stopped after a switch has a meaning.
        s->initScrubberTimer();
        s->switchMovieType(Value(s->movieLevelButton));
        auto picker = s->videoTypeViewController();
        ASSERT_TRUE(picker);
        s->tableView_selectRow(*picker, r.row);
        // The picker closes for both rows, even when there is nothing to switch.
        EXPECT_FALSE(picker->view()->superview());
        EXPECT_EQ(s->switchedMovieLevel(), r.switches);
        EXPECT_EQ(s->movieLevelButton->isEnabled(), !r.switches);
        EXPECT_EQ(s->lumoProgressSlider->isUserInteractionEnabled(), !r.switches);
        EXPECT_EQ(s->lumoProgressSliderSW->isUserInteractionEnabled(), !r.switches);
        if (r.switches) {
            ASSERT_TRUE(s->bufferActivityIndicatorView());
            EXPECT_EQ(s->bufferActivityIndicatorView()->getTitle(), r.prompt);
            // The place of the switching prompts, in the middle of the screen and not below it
            // like the buffering text.
            EXPECT_EQ(s->bufferActivityIndicatorView()->center(), (Point{512, 384}));
            EXPECT_FALSE(s->scrubberRunning());
            EXPECT_DOUBLE_EQ(s->previousTimeWhenBuffering(), 0);
        } else {
            EXPECT_FALSE(s->bufferActivityIndicatorView());
        }
        // The report is sent for a tap on the current level as well, so it counts taps and not
        // switches.
        const Click *c = lastClick("switch_level_cell_button");
        ASSERT_TRUE(c);
        EXPECT_EQ(c->ids, std::vector<std::string>{std::to_string(r.row)});
    }
}

TEST_F(VolumeNetworkTest, TheEntryObjectsRequestsReachTheScreen) {
    // By position: the type, the title's id, the episode's index and the detail address; the
    // eighth value is the session, here 5. The related title below must replace these.
    auto s = open(Array{Value(0), Value(1001), Value(0), Value("/detail/1001"), Value(""), Value(""), Value(""),
                        Value(5), Value(0), Value(1)});
    loaded(*s);
    // An episode: the prompt 0.3 s later, and the report.
    player->playVodEpisodeAtIndex(1);
    EXPECT_FALSE(s->bufferActivityIndicatorView());
    driver.advance(0.35);
    ASSERT_TRUE(s->bufferActivityIndicatorView());
    EXPECT_EQ(s->bufferActivityIndicatorView()->getTitle(), "正在缓冲");
    ASSERT_TRUE(lastClick("side_options_episode_cell_button"));
    EXPECT_EQ(lastClick("side_options_episode_cell_button")->ids, std::vector<std::string>{"1"});
    // A related title replaces the request in the open screen.
    for (int session : {7, 0}) {
        SCOPED_TRACE(session);
        auto m = std::make_shared<LumoMovieData>();
        m->movieId = 1002;
        m->episodeIndex = 2;
        m->detailUrl = "/detail/1002";
        m->sessionId = session;
        player->playVodRelativeWihtMovieData(Value(m));
        const Array expected{Value(0), Value(1002), Value(2), Value("/detail/1002"), Value(""), Value(""),
                             Value(""), Value(session), Value(0), Value(1)};
        // Stops here on a different length, since the loop below reads each expected position.
        ASSERT_EQ(s->videoParams().count(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(s->videoParams().at(i).description(), expected[i].description());
        }
        EXPECT_EQ(s->bufferActivityIndicatorView()->getTitle(), "视频加载中");
        // The screen must fall back to its state before a load: no video, no sharing, times at
        // zero and the loading prompt up.
        EXPECT_TRUE(s->lumoVideoView->isHidden());
        EXPECT_FALSE(s->twitterButton->isEnabled());
        EXPECT_EQ(s->timeLabel->text(), "00:00:00/00:00:00");
        EXPECT_TRUE(s->speedObserverRunning());
        ASSERT_TRUE(lastClick("side_options_relative_cell_button"));
        EXPECT_EQ(lastClick("side_options_relative_cell_button")->ids, std::vector<std::string>{"1002"});
    }
}

TEST_F(VolumeNetworkTest, FavouriteMessagesAndTheNotice) {
    auto s = open(Array{Value(8)});
    int notices = 0;
    // The observer writes to a local variable of this test, so it has to be removed before the
    // test returns; otherwise a later notice would write to memory that is gone.
    const int token = NotificationCenter::defaultCenter().addObserver(
        "player_favorite_update", [&](const std::string &, const Value &) { ++notices; });
    auto hub = s->lumoHubPromptView;
    // The hub holds its messages as three subviews found by tag: 100 for a started download, 101
    // for added and 102 for removed. Only one of them may show at a time.
    auto A = hub->viewWithTag(100), B = hub->viewWithTag(101), C = hub->viewWithTag(102);
    for (bool added : {true, false}) {
        SCOPED_TRACE(added);
        s->favoriteMovieBySideOptionsView(Value(Array{Value(added), Value(1001)}));
        EXPECT_FALSE(hub->isHidden());
        // Behind the 1 s fade-in. The next checks then fall at 2.95 s, just before the fade-out,
        // and at 4.05 s, just after it.
        driver.advance(1.05);
        EXPECT_EQ(B->isHidden(), !added);
        EXPECT_EQ(C->isHidden(), added);
        EXPECT_TRUE(A->isHidden());
        EXPECT_FLOAT_EQ((added ? B : C)->alpha(), 1);
        driver.advance(1.9); // the fade-out begins 3 s after the request
        EXPECT_FALSE(hub->isHidden());
        driver.advance(1.1); // and takes 1 s
        EXPECT_TRUE(hub->isHidden());
    }
    EXPECT_EQ(notices, 2);
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(VolumeNetworkTest, TheDownloadButtonAndTheDownloadObserver) {
    auto s = open(Array{Value(0), Value(1001)});
    // Before the load the button cannot download, whatever the answer.
    EXPECT_EQ(s->sideOptionsViewController()->downloadState(), 1);
    loaded(*s);
    EXPECT_TRUE(s->downloadObserverRunning());
    // A loaded type-0 title passes player control's state on.
    EXPECT_EQ(s->sideOptionsViewController()->downloadState(), ask(*s, "getCurrentMovieCanBeDownload:").intValue());
    s->setMovieType(1);
    s->updateDownloadButton();
    EXPECT_EQ(s->sideOptionsViewController()->downloadState(), 1);
    s->setMovieType(0);
    // A started download shows its message and restarts the observer.
    s->stopDownloadObserverTimer();
    player->startDownloadMovie(Value(false));
    EXPECT_FALSE(s->downloadObserverRunning());
    player->startDownloadMovie(Value(true));
    EXPECT_TRUE(s->downloadObserverRunning());
    EXPECT_FALSE(s->lumoHubPromptView->isHidden());
    driver.advance(1.05);
    EXPECT_FALSE(s->lumoHubPromptView->viewWithTag(100)->isHidden());
    EXPECT_TRUE(s->lumoHubPromptView->viewWithTag(101)->isHidden());
    // The message says what happened: words, not a bare mark.
    auto message = std::dynamic_pointer_cast<Label>(s->lumoHubPromptView->viewWithTag(100));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), "已加入下载");
}

TEST_F(VolumeNetworkTest, TheSidePanelsDownloadButtonFollowsTheDownload) {
    // Player control may reach its modules until the screen has gone, after
    // the test's end: they live on.
    static DownloadingTitleModules modules;
    // The object is static and keeps its values when the test is repeated in one process, so both
    // are set again.
    modules.state = 2;
    modules.percent = 37;
    auto plugin = std::make_shared<LumoPlayerPlugin>();
    // One object serves as all three modules; each handle is the same pointer passed as a number.
    plugin->detailHandle = plugin->adsHandle = plugin->localHandle =
        Value(static_cast<long long>(MovieInfoHostHandle(&modules)));
    auto s = open(Array{Value(0), Value(1001), Value(0), Value("/detail/1001"), Value(""), Value(""), Value(""),
                        Value(5), Value(0), Value(1)},
                  nullptr, plugin);
    auto panel = s->sideOptionsViewController();
    ASSERT_TRUE(panel);
    // Until the title has loaded the button cannot download, whatever the
    // answer.
    panel->setDownloadState(0);
    s->updateDownloadButton();
    EXPECT_EQ(panel->downloadState(), 1);
    EXPECT_TRUE(panel->_downloadPercentLabel->isHidden());
    // Loaded: downloading, with its percentage.
    loaded(*s);
    EXPECT_EQ(panel->downloadState(), 2);
    EXPECT_EQ(panel->downloadPercent(), 37);
    EXPECT_FALSE(panel->_downloadPercentLabel->isHidden());
    EXPECT_EQ(panel->_downloadPercentLabel->text(), "37%");
    // The observer's ticks, every 4 s, follow it: further on, paused,
    // failed, and downloaded, which ends the observer.
    const struct {
        int state, percent;
        const char *label; // nullptr: hidden
    } ticks[] = {{2, 80, "80%"}, {5, 80, nullptr}, {4, 80, nullptr}, {3, 100, nullptr}};
    for (const auto &t : ticks) {
        SCOPED_TRACE(t.state);
        modules.state = t.state;
        modules.percent = t.percent;
        // One tick falls in each round. The 0.05 s over add up to only 0.2 s after four rounds, so
        // no round sees a second tick.
        driver.advance(4.05);
        EXPECT_EQ(panel->downloadState(), t.state);
        EXPECT_EQ(panel->_downloadPercentLabel->isHidden(), t.label == nullptr);
        if (t.label) EXPECT_EQ(panel->_downloadPercentLabel->text(), t.label);
    }
    EXPECT_FALSE(s->downloadObserverRunning());
    // An advertisement playing shows no download.
    s->setPayType(1);
    s->updateDownloadButton();
    EXPECT_EQ(panel->downloadState(), 1);
}

TEST_F(VolumeNetworkTest, ShareAndDownloadGoToADelegateThatAnswers) {
    auto s = open(Array{Value(8)});
    s->sendMessageToTwitter(Value());
    s->downloadMovieToLocal(Value());
    EXPECT_EQ(host->shares.size(), 1u);
    EXPECT_EQ(host->downloads.size(), 1u);
    EXPECT_EQ(clicks("twitter_button"), 1);
    s->reqForceClose();
    player.reset();
    root->dismissModalViewControllerAnimated(false);
    driver.runUntilIdle();
    // Passed in place of the usual host. It overrides both calls without declaring them, so the
    // screen must find that it does not answer.
    auto quiet = std::make_shared<QuietHost>();
    auto t = open(Array{Value(8)}, quiet);
    t->sendMessageToTwitter(Value());
    // The side panel's way to the same request, which must ask the delegate first just as the
    // button's does.
    t->downloadMovieBySideOptionsView();
    EXPECT_EQ(quiet->reached, 0);
    EXPECT_EQ(clicks("twitter_button"), 2); // reported all the same
}

TEST_F(VolumeNetworkTest, WorkingOnTheSubtitlePickerPostponesTheAutoHide) {
    auto s = open(Array{Value(8)});
    loaded(*s);
    s->switchMovieSubtitle(Value());
    auto picker = s->subtitleViewController();
    ASSERT_TRUE(picker);
    // Starts the wait after which the controls hide; the picker's activity below must begin it
    // anew.
    s->requestControlAutoHide();
    driver.advance(10);
    // The controls are still there 10 s after this and gone 15.5 s after it, so the wait ends
    // between the two and is counted from here, not from the first request.
    s->stillOperatingOnPopoverView(*picker);
    driver.advance(10); // 20 s after the first request
    EXPECT_FALSE(s->controlHidden());
    driver.advance(5.5);
    EXPECT_TRUE(s->controlHidden());
}

// ---- the subtitle switch on a real title ----

namespace volume_network_test {

// Adds decoded frames and waiting in real time, for a title that the engine really plays; the
// tests above need neither.
struct SubtitleRoadTest : VolumeNetworkTest {
    void SetUp() override {
        VolumeNetworkTest::SetUp();
        media.setWantsFrames(true);
    }
    // Moves two clocks together: the engine's threads need real time, while the screen's timers
    // run only when the driver is advanced. Each round gives both 20 ms. The limit is in real
    // seconds, and the condition is asked once more at the end in case the last round fulfilled
    // it.
    bool waitFor(const std::function<bool()> &done, double limit) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            driver.advance(0.02);
        }
        return done();
    }
};

} // namespace volume_network_test

TEST_F(SubtitleRoadTest, AnotherSubtitleRowReplacesTheShownLineTheSameRowOnlyCloses) {
    const std::string file = std::string(LUMO_DEMO_MEDIA_DIR) + "/titles/1001_2.mp4";
    // The player layer's setting: subtitles beside a local file load. The
    // rows: "无字幕" (none), then the two files.
    player = std::make_shared<LumoPlayerController>();
    player->initWithParams(Value(Array{Value(2), Value(file), Value("1001_2.mp4"), Value("")}));
    player->setPlayerLogic(logic);
    player->setDelegate(host);
    player->loadPlugin(std::make_shared<LumoPlayerPlugin>());
    // Must come before the presentation, which starts the load. This is why the player is put
    // together here and not by open().
    player->configureSettings(2, true);
    root->presentModalViewController(player->viewController(), false);
    driver.runUntilIdle();
    auto s = player->screen();
    ASSERT_TRUE(waitFor([&] { return s->isLoadFileSuccess() && s->arraySubtitleInfo().size() >= 3; }, 30));
    const unsigned first = s->subtitleSelectIndex();
    // Row 0 is "none", so at least 1 means that a subtitle file was chosen without the user's
    // doing.
    ASSERT_GE(first, 1u);
    // Gives an empty string when there is no label or it is hidden, so gaps between two subtitles
    // count as no line. The label is fetched anew on each call.
    auto line = [&] {
        auto label = s->lumoVideoView->subtitleLabel();
        return label && !label->isHidden() ? label->text() : std::string();
    };
    ASSERT_TRUE(waitFor([&] { return !line().empty(); }, 15));
    const std::string before = line();
    // The same row: the picker goes, nothing switches.
    s->switchMovieSubtitle(Value());
    // Choosing the row already in use must still close the picker, or the user would be left with
    // it open.
    s->tableView_selectRow(*s->subtitleViewController(), static_cast<int>(first));
    EXPECT_FALSE(s->subtitleViewController());
    EXPECT_EQ(s->subtitleSelectIndex(), first);
    // The other row: the other file's line shows.
    s->switchMovieSubtitle(Value());
    // Held here because the screen lets go of its picker on a choice, and the test still has to
    // see that the view has left the screen.
    auto picker = s->subtitleViewController();
    const unsigned other = first == 1 ? 2 : 1;
    s->tableView_selectRow(*picker, static_cast<int>(other));
    EXPECT_FALSE(picker->view()->superview());
    EXPECT_EQ(s->subtitleSelectIndex(), other);
    EXPECT_TRUE(waitFor([&] { return !line().empty() && line() != before; }, 15)) << before;
    // Both taps are reported, the one on the same row included.
    EXPECT_EQ(clicks("switch_subtitle_cell_button"), 2);
}
