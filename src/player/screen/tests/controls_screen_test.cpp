// The player screen's controls: the buttons wired by the layout, the
// scrubber, the pickers, the title line and the open-failure box, first
// with answers given by hand (type 8 loads nothing), then on the demo's
// first title with the real player control and engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/media_driver.h"
#include "platform/ui/application.h"
#include "platform/ui/driver.h"
#include "player/screen/LumoPlayerController.h"
#include "player/screen/LumoPlayerViewController.h"
#include "player/screen/tests/screen_support.h"
#include "service/Player/LMDataPlayer.h"
#include "service/Player/LMLogicPlayer.h"

using namespace platform;

namespace controls_screen_test {

// The click reports, as the player layer would receive them.
std::vector<std::string> g_clicks;
// Grows in step with g_clicks: recordClick pushes to both, so entry i of one belongs to entry i of
// the other.
std::vector<std::string> g_clickMovieIds;
// Installed by SetUp as the click entry of g_PlayerReportFunc. It keeps its records in globals
// because it has no fixture to reach; the first argument is ignored.
bool recordClick(const Value &, const Value &movieId, const Value &clickId) {
    g_clicks.push_back(clickId.stringValue());
    g_clickMovieIds.push_back(movieId.stringValue());
    return true;
}

// The player's delegate in these tests. It counts what the player tells its host, and a filled
// ends is how the tests and TearDown learn that a close has finished.
class ControlsHost : public Object, public LumoPlayerDelegate {
    PLATFORM_DECLARE_CLASS(ControlsHost)
public:
    // Names the delegate methods on the class's runtime description. SetUp calls this before every
    // test, but the static local lets the loop run once per process.
    static void Declare() {
        static const bool once = [] {
            for (const char *s : {"playerVideoEnd:", "playerSkipHeaderButtonClick", "fullScreenInitialized"})
                staticClass().declare(s);
            return true;
        }();
        (void)once;
    }
    // One entry per end reported, with the value that came along; a close is expected to bring
    // nil.
    std::vector<Value> ends;
    int skips = 0;
    void playerVideoEnd(const Value &v) override { ends.push_back(v); }
    void playerSkipHeaderButtonClick() override { ++skips; }
};
PLATFORM_DEFINE_CLASS(ControlsHost, Object)

using player_screen_test::demoTitle;

// Sets up one player screen on a manual clock. media is built from driver, so driver has to stay
// declared before it. Tests call open() to make the player, feed answers by hand through loaded(),
// and read the results from the screen, from host and from the click records.
struct ControlsTest : ::testing::Test {
    Driver driver;
    MediaDriver media{driver};
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
    std::shared_ptr<ControlsHost> host = std::make_shared<ControlsHost>();
    std::shared_ptr<LumoPlayerController> player;
    std::shared_ptr<LMLogicPlayer> logic = std::make_shared<LMLogicPlayer>();
    // Copied when the fixture is constructed, before SetUp puts recordClick in, so TearDown can
    // restore the whole set for tests that run later in the process.
    PlayerReportFunc savedReports = g_PlayerReportFunc;

    void SetUp() override {
        player_screen_test::prepareProcess();
        ControlsHost::Declare();
        driver.window()->setRootViewController(root);
        driver.window()->makeKeyAndVisible();
        auto data = std::make_shared<LMDataPlayer>();
        data->setPlayType(2);
        logic->setPlayerData(data);
        // The records are globals and outlive a test; without clearing, counts such as
        // clicks("close_button") would include earlier tests.
        g_clicks.clear();
        g_clickMovieIds.clear();
        g_PlayerReportFunc.click = recordClick;
    }
    // Closes the player while the host still listens, then releases it, takes the screen down and
    // lets pending work run. The report functions go back last, so clicks reported during the
    // teardown still land in recordClick.
    void TearDown() override {
        if (player && player->screen()) {
            player->reqForceClose();
            // The end arrives later than the request, so the clock has to be driven until it does.
            // After a test that has already seen an end, ends is filled and the wait returns at
            // once.
            waitFor([&] { return !host->ends.empty(); }, 10);
        }
        player.reset();
        root->dismissModalViewControllerAnimated(false);
        driver.runUntilIdle();
        driver.advance(1);
        g_PlayerReportFunc = savedReports;
    }
    // Makes a new player in the order parameters, logic, delegate, plugin, and returns its screen.
    // With present false the screen is not put on the root controller, so its view stays outside
    // the window.
    std::shared_ptr<LumoPlayerViewController> open(const Array &params, bool present = true) {
        player = std::make_shared<LumoPlayerController>();
        player->initWithParams(Value(params));
        player->setPlayerLogic(logic);
        player->setDelegate(host);
        player->loadPlugin(std::make_shared<LumoPlayerPlugin>());
        if (present) root->presentModalViewController(player->viewController(), false);
        driver.runUntilIdle();
        return player->screen();
    }
    // Parameters for a file of the demo: type 2, the file's path, its name and an empty last
    // entry. For "1001_2.mp4" the second entry is demoTitle("1001_2.mp4") and the third
    // "1001_2.mp4".
    static Array fileParams(const std::string &name) {
        return Array{Value(2), Value(demoTitle(name)), Value(name), Value("")};
    }
    // A load as player control answers it (for type 8, by hand).
    static void loaded(LumoPlayerViewController &s) {
        // Pay type 0 stands for the title itself, 1 for an advertisement. The load result that
        // follows is a code and a message, where code 0 is success, and the play result then
        // starts playback.
        s.rspPlayType(Value(0));
        s.rspLoadResult(Value(Array{Value(0), Value(std::string())}));
        s.rspPlayResult(Value(0));
    }
    // Polls in real time, because the engine works on its own threads, and moves the manual clock
    // by the same 20 ms each round so the screen's timers run too. A limit of 10 gives at most
    // about 500 rounds. The condition is tried once more after the deadline, so a change during
    // the last sleep still counts.
    bool waitFor(const std::function<bool()> &done, double limit) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            driver.advance(0.02);
        }
        return done();
    }
    // How often a button or gesture was reported under this id since SetUp.
    static int clicks(const std::string &id) { return static_cast<int>(std::count(g_clicks.begin(), g_clicks.end(), id)); }
};

} // namespace controls_screen_test

using namespace controls_screen_test;

// Checks the result of loading the layout before any title is open: targets and actions of the
// buttons, pictures of the sliders, and their starting ranges.
TEST_F(ControlsTest, TheLayoutWiresEveryButtonOfBothBarsAndSkinsTheSliders) {
    auto s = open(Array{Value(8)});
    const struct {
        std::shared_ptr<Button> button;
        const char *action;
    } rows[] = {
        {s->playButton, "play:"},       {s->playButtonSW, "play:"},
        {s->pauseButton, "pause:"},     {s->pauseButtonSW, "pause:"},
        {s->skipHeaderButton, "doSkipHeader:"},
        {s->nextEpisodeButton, "advanceToNextItem:"},     {s->nextEpisodeButtonSW, "advanceToNextItem:"},
        {s->previousEpisodeButton, "advanceToPreviousItem:"}, {s->previousEpisodeButtonSW, "advanceToPreviousItem:"},
        {s->movieLevelButton, "switchMovieType:"},        {s->movieLevelButtonSW, "switchMovieType:"},
        {s->movieModeButton, "switchMovieMode:"},         {s->subtitleButton, "switchMovieSubtitle:"},
        {s->fullScreenSW, "enlagerWindow:"},              {s->enlargeButtonSW, "enlagerWindow:"},
    };
    // The expected action has to be among those registered for a touch-up inside, so a button may
    // carry further actions without failing here.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.action);
        ASSERT_TRUE(r.button);
        const auto actions = r.button->actionsForTarget(s.get(), kControlEventTouchUpInside);
        EXPECT_NE(std::find(actions.begin(), actions.end(), Selector(r.action)), actions.end());
    }
    // The close button lives in the header.
    bool closeWired = false;
    // The close button is found by its action, not through a member of the screen: one button in
    // the header that sends close: is enough.
    for (const auto &v : driver.viewsKindOf(Button::staticClass(), s->lumoHeaderView)) {
        auto b = std::static_pointer_cast<Button>(v);
        const auto actions = b->actionsForTarget(s.get(), kControlEventTouchUpInside);
        closeWired |= std::find(actions.begin(), actions.end(), Selector("close:")) != actions.end();
    }
    EXPECT_TRUE(closeWired);
    ASSERT_TRUE(s->lumoProgressSlider && s->lumoProgressSliderSW && s->lumoVolumeSliderH && s->lumoMovieTitle);
    for (const auto &slider : {s->lumoProgressSlider, s->lumoProgressSliderSW}) {
        EXPECT_TRUE(slider->imageTrackBg());
        EXPECT_TRUE(slider->imageBufferBg());
        EXPECT_TRUE(slider->imageThumbHighlighted());
        EXPECT_EQ(slider->widthThumb(), 20u); // a 40-pixel thumb
        EXPECT_EQ(slider->delegate(), s);
        EXPECT_EQ(slider->maximumValue(), 0); // nothing loaded yet
    }
    EXPECT_TRUE(s->lumoVolumeSliderH->imageBg());
    EXPECT_EQ(s->lumoVolumeSliderH->maximumValue(), 100);
    // The slider counts whole percent and the cast drops the fraction: a volume of 0.505 gives 50.
    EXPECT_EQ(s->lumoVolumeSliderH->value(), static_cast<int64_t>(s->currentVolume() * 100));
    EXPECT_EQ(s->lumoVolumeSliderH->delegate(), s);
}

// Guards the layout of the small bar: each part has to lie inside the bar, and no two may overlap,
// since an overlap would let one control take the touches meant for another.
TEST_F(ControlsTest, NothingOfTheSmallBarLiesOverAnother) {
    auto s = open(Array{Value(8)});
    // Play and pause share their place: one of them shows at a time.
    const struct {
        const char *name;
        std::shared_ptr<View> view;
    } parts[] = {{"play", s->playButtonSW},           {"previous", s->previousEpisodeButtonSW},
                 {"next", s->nextEpisodeButtonSW},    {"time", s->timeLabelSW},
                 {"speed", s->speedLabelSW},          {"level", s->movieLevelButtonSW},
                 {"full screen", s->fullScreenSW},    {"enlarge", s->enlargeButtonSW},
                 {"progress", s->lumoProgressSliderSW}};
    const Rect bar = s->lumoControlViewSW->bounds();
    for (size_t i = 0; i < std::size(parts); ++i) {
        ASSERT_TRUE(parts[i].view) << parts[i].name;
        // Frames can be compared with one another only in the same coordinate system, so each part
        // must sit directly in the bar.
        ASSERT_EQ(parts[i].view->superview(), s->lumoControlViewSW) << parts[i].name;
        const Rect a = parts[i].view->frame();
        // The intersection equals the part's own frame just when the part lies wholly inside. A
        // part from 640 to 680 in a bar 660 wide would be cut to a width of 20 and fail.
        EXPECT_EQ(bar.intersection(a), a) << parts[i].name << " reaches out of the bar";
        // Starting at i + 1 takes each pair once: the 9 parts make 36 pairs.
        for (size_t j = i + 1; j < std::size(parts); ++j) {
            EXPECT_TRUE(a.intersection(parts[j].view->frame()).isEmpty())
                << parts[i].name << " lies over " << parts[j].name;
        }
    }
}

TEST_F(ControlsTest, PauseKeepsTheBarsAndPlayHidesThemFifteenSecondsLater) {
    auto s = open(Array{Value(8)});
    loaded(*s);
    driver.advance(0.5); // the bars' slide-in takes no touches
    driver.tap(*s->pauseButton);
    EXPECT_FALSE(s->isPlaying());
    EXPECT_FALSE(s->pauseImageView->isHidden());
    EXPECT_FALSE(s->playButton->isHidden());
    // One second more than the auto-hide delay, which shows that a paused title holds the bars
    // open.
    driver.advance(16);
    EXPECT_FALSE(s->controlHidden());
    driver.tap(*s->playButton);
    EXPECT_TRUE(s->isPlaying());
    // The two steps close in on the delay from both sides: 14.5 s after the play tap the bars
    // still show, and at 15.5 s they are gone.
    driver.advance(14.5);
    EXPECT_FALSE(s->controlHidden());
    driver.advance(1);
    EXPECT_TRUE(s->controlHidden());
    EXPECT_EQ(g_clicks, (std::vector<std::string>{"pause_button", "play_button"}));
    EXPECT_EQ(g_clickMovieIds[0], "0"); // the side panel's id, 0 until it exists
}

TEST_F(ControlsTest, CloseInFullScreenClosesThePlayer) {
    auto s = open(Array{Value(8)});
    loaded(*s);
    s->close(Value());
    // Looked at before any waiting: the device may sleep again as soon as close: returns, while
    // the host hears of the end later.
    EXPECT_FALSE(Application::sharedApplication()->isIdleTimerDisabled());
    ASSERT_TRUE(waitFor([&] { return !host->ends.empty(); }, 10));
    EXPECT_TRUE(host->ends[0].isNil());
    EXPECT_EQ(clicks("close_button"), 1);
}

TEST_F(ControlsTest, TheEpisodeButtonsFollowTheAdjacentAnswer) {
    auto s = open(Array{Value(8)});
    loaded(*s);
    // Nothing open: player control answers (0, 0): no next, no previous.
    s->nextEpisodeButton->setEnabled(true);
    s->nextEpisodeButtonSW->setEnabled(true);
    s->previousEpisodeButton->setEnabled(true);
    // With no adjacent episode the call greys out both next buttons and sends no click report. The
    // buttons were enabled by hand first, since otherwise finding them disabled would prove
    // nothing.
    s->advanceToNextItem(Value());
    EXPECT_FALSE(s->nextEpisodeButton->isEnabled());
    EXPECT_FALSE(s->nextEpisodeButtonSW->isEnabled());
    EXPECT_TRUE(s->previousEpisodeButton->isEnabled()); // only next's pair
    s->advanceToPreviousItem(Value());
    EXPECT_FALSE(s->previousEpisodeButton->isEnabled());
    EXPECT_EQ(clicks("next_button") + clicks("previous_button"), 0);
    // The picture of the definition button by display level.
    const struct {
        long long level;
        size_t index;
    } levels[] = {{0, 0}, {1, 0}, {2, 1}, {4, 3}, {5, 3}, {-1, 0}, {4294967297LL, 3}};
    // The index is the level less one, held within 0 to 3: level 2 gives 1, level 5 gives 4 and is
    // held at 3, level -1 is held at 0. The last row is 2^32 + 1; cut to 32 bits it would be level
    // 1 and give 0, so the expected 3 shows that the full 64-bit value is used.
    for (const auto &r : levels)
        EXPECT_EQ(LumoPlayerViewController::movieLevelPictureIndex(Value(r.level)), r.index) << r.level;
}

// Compares the button's pictures with the bundle's files, first with the pay type of an
// advertisement and then with that of a title, where the picture follows the display level.
TEST_F(ControlsTest, TheDefinitionPictureIsTheStandardOneWhileAnAdvertisementPlays) {
    auto s = open(Array{Value(8)});
    auto bundleImage = [](const std::string &name) {
        return Image::withContentsOfFile(std::string(LUMO_BUNDLE_DIR) + "/LumoPlayer.bundle/" + name + ".png");
    };
    // Compares the size and two pixels near the middle of the 140 x 88 picture, not the whole of
    // it. A missing picture makes it false, so a failed load does not pass as a match.
    auto same = [](const ImagePtr &a, const ImagePtr &b) {
        return a && b && a->pixelWidth() == b->pixelWidth() && a->pixelAt(70, 44) == b->pixelAt(70, 44) &&
               a->pixelAt(60, 40) == b->pixelAt(60, 40);
    };
    s->setPayType(1);
    s->updateMovieLevelButton();
    EXPECT_TRUE(same(s->movieLevelButton->imageForState(kControlStateNormal), bundleImage("movie_standard_no")));
    EXPECT_TRUE(same(s->movieLevelButton->imageForState(kControlStateHighlighted), bundleImage("movie_standard_no")));
    s->setPayType(0);
    s->updateMovieLevelButton();
    // The expected names are looked up by the level the screen reports, through the same index
    // function the level table above tests, so this holds at whatever level the screen starts.
    const size_t level = LumoPlayerViewController::movieLevelPictureIndex(Value(s->getDisplayLevel()));
    const std::string normal = LumoVideoTypeViewController::enableNormalImageNames()->at(level);
    const std::string hover = LumoVideoTypeViewController::enableHighlightImageNames()->at(level);
    for (const auto &b : {s->movieLevelButton, s->movieLevelButtonSW}) {
        EXPECT_TRUE(same(b->imageForState(kControlStateNormal), bundleImage(normal)));
        EXPECT_TRUE(same(b->imageForState(kControlStateDisabled), bundleImage(normal)));
        EXPECT_TRUE(same(b->imageForState(kControlStateHighlighted), bundleImage(hover)));
        EXPECT_FALSE(same(b->imageForState(kControlStateNormal), bundleImage("movie_standard_no")));
        // Shown at half its pixel size: the 140 x 88 picture fills the 70 x 44 button.
        EXPECT_EQ(b->imageForState(kControlStateNormal)->size(), (Size{70, 44}));
    }
}

// Walks through a drag while the length is 0. The start of the touch stops playback as usual, but
// its end has no position to return to: the rate stays 0 and the saved rate of 1 is kept for
// later.
TEST_F(ControlsTest, WithNothingOpenTheScrubberNeitherStartsNorRestoresTheRate) {
    auto s = open(Array{Value(8)});
    loaded(*s);
    EXPECT_FALSE(s->scrubberRunning()); // length 0: nothing to follow
    EXPECT_FLOAT_EQ(s->rate(), 1);
    s->lumoSliderTouchesBegan(*s->lumoProgressSlider);
    EXPECT_FLOAT_EQ(s->rate(), 0);
    s->lumoSliderTouchesEnded(*s->lumoProgressSlider);
    EXPECT_FALSE(s->scrubberRunning());
    EXPECT_FLOAT_EQ(s->rate(), 0);
    EXPECT_FLOAT_EQ(s->restoreAfterScrubbingRate(), 1);
    EXPECT_EQ(clicks("progress_end_scrubbing"), 1);
    // A seek beyond a length of 0 is not sent.
    const unsigned seeks = s->seekCount;
    // 3 lies beyond a length of 0, so seekCount must stay where it was.
    s->lumoSliderValueChanged(*s->lumoProgressSlider, Value(3));
    EXPECT_EQ(s->seekCount, seeks);
    // The volume slider's end of a drag is reported, nothing else.
    s->lumoSliderTouchesEnded(*s->lumoVolumeSliderH);
    EXPECT_EQ(clicks("volume_end_scrubbing"), 1);
    // Fractions of a second are dropped: 3725.9 is 1 h, 2 min and 5.9 s, shown as 01:02:05. The
    // hours grow past two digits where needed, as 360000 s is 100 h.
    const struct {
        double seconds;
        const char *text;
    } times[] = {{3725.9, "01:02:05"}, {0, "00:00:00"}, {360000, "100:00:00"}};
    for (const auto &r : times) EXPECT_EQ(LumoPlayerViewController::_formatTime(r.seconds), r.text);
}

// Follows the two pickers from opening to removal: one goes by a tap outside it, and whatever is
// still open goes when the bars are hidden.
TEST_F(ControlsTest, PickersOpenOverTheScreenAndGoWithTheBars) {
    auto s = open(Array{Value(8)});
    loaded(*s);
    // The files come as full paths, and the picker lists just their last part: "/x/1001_2.srt" is
    // shown as "1001_2.srt".
    s->setPlayerSubtitleInfo(Value(Array{Value(1), Value(0), Value("/x/1001_2.srt"), Value("/x/1001_2.en.srt")}));
    driver.advance(0.5);
    driver.tap(*s->subtitleButton);
    auto subtitles = s->subtitleViewController();
    ASSERT_TRUE(subtitles);
    EXPECT_EQ(subtitles->view()->superview().get(), s->view().get());
    EXPECT_EQ(subtitles->subtitlesArray(), (std::vector<std::string>{"1001_2.srt", "1001_2.en.srt"}));
    EXPECT_EQ(subtitles->selectIndex(), 1);
    // A row is chosen with the coordination part; a tap outside takes the picker away.
    driver.tap(Point{100, 300});
    EXPECT_FALSE(subtitles->view()->superview());
    s->movieLevelButton->setHidden(false);
    // Called directly with the button as sender, because the picker takes its place from that
    // button's frame and tells the large bar from the small one.
    s->switchMovieType(Value(s->movieLevelButton));
    auto levels = s->videoTypeViewController();
    ASSERT_TRUE(levels);
    EXPECT_FALSE(levels->isSmall());
    EXPECT_EQ(levels->levelButtonFrame(), s->movieLevelButton->frame());
    // The lowest level the picker can mark is 1, so a display level of 0 or less is raised to it.
    EXPECT_EQ(levels->movieLevel(), static_cast<unsigned>(std::max(s->getDisplayLevel(), 1)));
    EXPECT_EQ(levels->view()->superview().get(), s->view().get());
    // Opens the subtitle picker as well, so the hiding of the bars below has to clear both pickers
    // from the screen.
    s->switchMovieSubtitle(Value());
    s->setControlHidden(true);
    driver.advance(0.5);
    EXPECT_FALSE(levels->view()->superview());
    EXPECT_FALSE(s->subtitleViewController());
    EXPECT_FALSE(s->videoTypeViewController());
    EXPECT_EQ(clicks("switch_level_button"), 1);
    // Two reports, one for the tap at the start and one for the direct call: the method itself
    // reports, whichever way it is reached.
    EXPECT_EQ(clicks("switch_subtitle_button"), 2);
}

TEST_F(ControlsTest, TheTitleLineTakesTheSubtitleAloneAsTitle) {
    auto s = open(Array{Value(8)});
    const struct {
        // In the first row the title is empty, so the subtitle moves up into its place and the
        // lower line stays empty; with a title present both keep their places.
        const char *title, *sub, *shownTitle, *shownSub;
    } rows[] = {{"", "第2集", "第2集", ""}, {"山间小路", "第2集", "山间小路", "第2集"}, {"山间小路", "", "山间小路", ""}};
    for (const auto &r : rows) {
        s->updateMovieTitle(r.title, r.sub);
        EXPECT_EQ(s->lumoMovieTitle->title(), r.shownTitle);
        EXPECT_EQ(s->lumoMovieTitle->subTitle(), r.shownSub);
    }
    // These parameters carry no title, so the new request has to wipe the last row's title and put
    // the time line back to zero.
    s->playVodWithParams(Value(Array{Value(8)}));
    EXPECT_EQ(s->lumoMovieTitle->title(), "");
    EXPECT_EQ(s->timeLabel->text(), "00:00:00/00:00:00");
}

// A load code other than 0 is a failure, and its message becomes the text of the box. The test
// then follows the box's only button through to the end of the player.
TEST_F(ControlsTest, AFailureShowsOneBoxWhoseButtonClosesThePlayerLater) {
    auto s = open(Array{Value(8)});
    s->rspLoadResult(Value(Array{Value(5), Value(std::string("文件打开失败"))}));
    auto box = driver.alertVisible();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title, "提示");
    EXPECT_EQ(box->message, "文件打开失败");
    EXPECT_EQ(box->tag(), 100);
    EXPECT_EQ(box->numberOfButtons(), 1);
    EXPECT_EQ(box->buttonTitleAtIndex(0), "确定");
    EXPECT_TRUE(s->isOpenMovieFailedAlertViewShow());
    EXPECT_EQ(visibleAlerts().size(), 1u);
    ASSERT_TRUE(driver.tapAlertButton(0));
    // The flag falls at the tap, but the player's end is put off: after 0.1 s the host has heard
    // nothing, and the wait below drives the clock until it has.
    EXPECT_FALSE(s->isOpenMovieFailedAlertViewShow());
    driver.advance(0.1);
    EXPECT_TRUE(host->ends.empty());
    ASSERT_TRUE(waitFor([&] { return !host->ends.empty(); }, 10));
    EXPECT_TRUE(host->ends[0].isNil());
}

// Same failure answer as in the test before, but the screen was never presented. Its view is
// loaded by the call to view() and belongs to no window, so the box must not appear and its flag
// must not stay set.
TEST_F(ControlsTest, AFailureOffWindowShowsNoBoxAndLeavesTheAnswersOpen) {
    auto s = open(Array{Value(8)}, false);
    (void)s->view();
    driver.runUntilIdle();
    s->rspLoadResult(Value(Array{Value(5), Value(std::string("文件打开失败"))}));
    EXPECT_FALSE(driver.alertVisible());
    EXPECT_FALSE(s->isOpenMovieFailedAlertViewShow());
    EXPECT_FALSE(s->messageBox());
}

// ---- with the real engine ----

namespace controls_screen_test {

// Adds real files and the real engine to the fixture. Answers now come from player control in
// their own time, so these tests wait for a state instead of feeding answers in.
struct ControlsRoadTest : ControlsTest {
    void SetUp() override {
        ControlsTest::SetUp();
        media.setWantsFrames(true);
    }
    // Returns once the file is loaded and the scrubber runs, which needs a known length. The wait
    // uses EXPECT because gtest's ASSERT works only in functions returning void: after a failure
    // here the test goes on.
    std::shared_ptr<LumoPlayerViewController> openTitle(const std::string &name) {
        auto s = open(fileParams(name));
        EXPECT_TRUE(waitFor([&] { return s->isLoadFileSuccess() && s->scrubberRunning(); }, 30));
        driver.advance(0.5); // the bars' slide-in takes no touches
        return s;
    }
    // The position in seconds as player control gives it, read past the screen, so that a test can
    // tell a seek that happened from a slider that merely moved.
    int64_t position(LumoPlayerViewController &s) {
        return playerAdapterCallFunc("getPlayerCurrentTime:", Value(), s.playerAdapter()).intValue();
    }
};

} // namespace controls_screen_test

TEST_F(ControlsRoadTest, TheScrubberShowsThePositionAndTheSliderSeeks) {
    auto s = openTitle("1001_2.mp4");
    EXPECT_EQ(s->duration(), 20);
    EXPECT_EQ(s->lumoProgressSlider->maximumValue(), 20);
    ASSERT_TRUE(waitFor([&] { return s->lumoProgressSlider->value() >= 1; }, 10));
    // The text has a fixed shape such as "00:00:01/00:00:20": the first 8 characters are the
    // position, the rest is the length. The position's seconds are left open because the title is
    // playing.
    const std::string text = s->timeLabel->text();
    EXPECT_EQ(text.substr(8), "/00:00:20");
    EXPECT_EQ(text.substr(0, 6), "00:00:");
    // A value beyond the length is not sent; one within it is.
    unsigned seeks = s->seekCount;
    // The length is 20, so 21 is refused, 12 is sent, and 20 further down is sent too: the upper
    // limit is part of the range.
    s->lumoSliderValueChanged(*s->lumoProgressSlider, Value(21));
    EXPECT_EQ(s->seekCount, seeks);
    s->lumoSliderValueChanged(*s->lumoProgressSlider, Value(12));
    EXPECT_EQ(s->seekCount, seeks + 1);
    EXPECT_DOUBLE_EQ(s->previousTimeWhenBuffering(), 0);
    EXPECT_TRUE(waitFor([&] { return position(*s) >= 12; }, 10));
    EXPECT_TRUE(waitFor([&] { return s->lumoProgressSlider->value() >= 12; }, 20));
    EXPECT_FALSE(s->isWillBufferAfterSeek); // a file on the device never buffers
    // The length itself is a position to seek to.
    s->lumoSliderValueChanged(*s->lumoProgressSlider, Value(20));
    EXPECT_EQ(s->seekCount, seeks + 2);
}

TEST_F(ControlsRoadTest, APositionBeyondTheEndIsShownAsTheEnd) {
    // A resume point past the end of a shorter file, as player control is
    // told to go there: until the engine settles it may answer that point,
    // and the bar and the time line never show it.
    auto s = openTitle("1001_2.mp4");
    ASSERT_EQ(s->duration(), 20);
    // Goes straight to player control, because the slider's own path would refuse 90 for a length
    // of 20.
    playerAdapterCallFunc("setPlayerSeek:", Value(90LL), s->playerAdapter());
    bool answeredBeyond = false;
    // 40 rounds of 0.02 s cover 0.8 s of the manual clock. syncScrubber is called by hand in each,
    // so the display is checked right after every position read and does not depend on when the
    // timer fires.
    for (int i = 0; i < 40; ++i) {
        answeredBeyond = answeredBeyond || position(*s) > 20;
        s->syncScrubber();
        const std::string text = s->timeLabel->text();
        ASSERT_LE(s->lumoProgressSlider->value(), 20) << i;
        // Comparing as text is sound here because the fields are padded with zeros to equal width:
        // "00:00:21" sorts after "00:00:20".
        ASSERT_LE(text.substr(0, 8), "00:00:20") << text;
        EXPECT_EQ(text.substr(8), "/00:00:20");
        driver.advance(0.02);
    }
    // The scrubber's restart shows the last position it kept, within the
    // length too.
    s->initScrubberTimer();
    EXPECT_LE(s->timeLabel->text().substr(0, 8), "00:00:20");
    // Whether the engine is caught answering past the end depends on timing, so it is noted in the
    // test's report and not required.
    RecordProperty("engineAnsweredBeyond", answeredBeyond ? 1 : 0);
}

TEST_F(ControlsRoadTest, DraggingTheThumbShowsThePopUpAndRestartsTheScrubberAtTheEnd) {
    auto s = openTitle("1001_2.mp4");
    auto slider = s->lumoProgressSlider;
    const Rect f = driver.frameInWindow(*slider);
    // Half of the 20-point thumb in from its left edge, so the touch lands on the thumb and not on
    // the track.
    const Point from{f.origin.x + slider->thumbRect().origin.x + 10, f.origin.y + 10};
    driver.touchDown(1, from);
    EXPECT_FALSE(s->scrubberRunning());
    EXPECT_FLOAT_EQ(s->rate(), 0);
    // The middle of the track stands for half the length, 10 of 20 seconds, which is the value
    // expected after the touch ends.
    driver.touchMove(1, {f.origin.x + f.size.width / 2, from.y});
    driver.advance(0.6);
    EXPECT_EQ(slider->popupTimeView()->alpha(), 1);
    driver.touchUp(1, {f.origin.x + f.size.width / 2, from.y});
    // The pop-up hears each move before the value follows it; the end of
    // the touch shows the value reached.
    EXPECT_EQ(slider->popupTimeView()->text(), LumoPlayerViewController::_formatTime(double(slider->value())));
    EXPECT_EQ(slider->value(), 10);
    EXPECT_TRUE(s->scrubberRunning());
    EXPECT_FLOAT_EQ(s->rate(), 1);
    EXPECT_EQ(clicks("progress_end_scrubbing"), 1);
    driver.advance(0.6);
    EXPECT_EQ(slider->popupTimeView()->alpha(), 0);
    EXPECT_TRUE(waitFor([&] { return position(*s) >= 9; }, 10));
    // A cancelled drag leaves the scrubber stopped.
    driver.touchDown(2, from);
    // The start of the touch stopped the scrubber, and only the end of a touch starts it again; a
    // cancel does not count as one.
    driver.touchCancel(2);
    EXPECT_FALSE(s->scrubberRunning());
}

// The steps run 1, 2, 0, 1. For 1280 x 720 in a 1024 x 768 screen, mode 1 fits the width: 720 x
// 0.8 = 576. Mode 2 fills the height: 1280 x 768 / 720 = 1365.33, taken up to 1366. Mode 0
// stretches to the whole screen. The picture's centre stays at 512, 384 throughout.
TEST_F(ControlsRoadTest, TheModeButtonStepsThroughThreeModesAndThePictureFollows) {
    auto s = openTitle("1001_3.mp4"); // 1280 x 720
    EXPECT_EQ(s->lumoVideoView->frame().size, (Size{1024, 576}));
    auto mode = [&] { return playerAdapterCallFunc("getPlayerMovieMode:", Value(), s->playerAdapter()).intValue(); };
    const struct {
        unsigned mode;
        Size frame;
    } steps[] = {{2, {1366, 768}}, {0, {1024, 768}}, {1, {1024, 576}}};
    for (const auto &st : steps) {
        SCOPED_TRACE(st.mode);
        driver.tap(*s->movieModeButton);
        EXPECT_EQ(s->movieMode(), st.mode);
        EXPECT_EQ(mode(), st.mode);
        EXPECT_EQ(s->lumoVideoView->frame().size, st.frame);
        EXPECT_EQ(s->lumoVideoView->center(), (Point{512, 384}));
    }
    EXPECT_EQ(clicks("switch_mode_button"), 3);
    // The type-2 title plays at the middle level: the standard picture.
    auto picture = s->movieLevelButton->imageForState(kControlStateNormal);
    auto standard = Image::withContentsOfFile(std::string(LUMO_BUNDLE_DIR) + "/LumoPlayer.bundle/movie_standard_normal.png");
    ASSERT_TRUE(picture && standard);
    // One pixel near the corner is compared, enough to tell that the button carries this picture's
    // background.
    EXPECT_EQ(picture->pixelAt(5, 5), standard->pixelAt(5, 5));
}

TEST_F(ControlsRoadTest, TheModeButtonNamesThePictureModeADoubleTapChose) {
    auto s = openTitle("1001_3.mp4");
    // The button's picture as PNG bytes, so that whole pictures are compared. A button without one
    // gives an empty result, which fails the comparison instead of stopping the run.
    auto shown = [&] {
        auto p = s->movieModeButton->imageForState(kControlStateNormal);
        return p ? p->pngRepresentation() : decltype(p->pngRepresentation()){};
    };
    auto named = [](const std::string &name) {
        return Image::withContentsOfFile(std::string(LUMO_BUNDLE_DIR) + "/LumoPlayer.bundle/" + name + ".png")
            ->pngRepresentation();
    };
    ASSERT_EQ(shown(), named("controlbar_expand_normal")); // fit
    const struct {
        unsigned mode;
        const char *picture;
    } taps[] = {{2, "controlbar_original_normal"}, {1, "controlbar_expand_normal"}};
    // Double taps switch between modes 1 and 2 and leave out mode 0, which the mode button also
    // visits; the button's picture has to follow this second way of changing the mode.
    for (const auto &t : taps) {
        SCOPED_TRACE(t.mode);
        driver.doubleTap(Point{512, 384});
        driver.advance(0.4);
        EXPECT_EQ(s->movieMode(), t.mode);
        EXPECT_EQ(shown(), named(t.picture));
    }
    // The button names the mode also once the next load has asked again.
    driver.doubleTap(Point{512, 384});
    driver.advance(0.4);
    s->updateMovieModeButton();
    EXPECT_EQ(shown(), named("controlbar_original_normal"));
}

TEST_F(ControlsRoadTest, ATitleWithoutEpisodesDisablesNextAndSkippingSeeksToItsOpening) {
    auto s = openTitle("1001_2.mp4");
    EXPECT_FALSE(s->nextEpisodeButton->isEnabled()); // set after the load
    EXPECT_FALSE(s->previousEpisodeButton->isEnabled());
    // Enabled by hand so that the tap reaches the action; the action then finds no next episode,
    // disables the button again and reports no click.
    s->nextEpisodeButton->setEnabled(true);
    driver.tap(*s->nextEpisodeButton);
    EXPECT_FALSE(s->nextEpisodeButton->isEnabled());
    EXPECT_EQ(clicks("next_button"), 0);
    // Playback has to be past 2 s first, or the position of at most 1 below could be reached
    // without any seek.
    ASSERT_TRUE(waitFor([&] { return position(*s) >= 2; }, 10));
    s->doSkipHeader(Value());
    EXPECT_TRUE(s->enableSkipHeader());
    EXPECT_TRUE(s->skipHeaderButton->isHidden());
    EXPECT_EQ(host->skips, 1);
    // No opening: the seek goes to 0.
    EXPECT_TRUE(waitFor([&] { return position(*s) <= 1; }, 10));
    EXPECT_EQ(clicks("skip_header_button"), 1);
}

TEST_F(ControlsRoadTest, AFileThatIsNoVideoShowsTheBoxAndItsButtonClosesThePlayer) {
    auto s = open(fileParams("not_a_video.mp4"));
    ASSERT_TRUE(waitFor([&] { return driver.alertVisible() != nullptr; }, 30));
    auto box = driver.alertVisible();
    EXPECT_EQ(box->title, "提示");
    // The wording comes with the engine's failure answer, so the test asks only that there is
    // some.
    EXPECT_FALSE(box->message.empty());
    EXPECT_EQ(box->tag(), 100);
    ASSERT_TRUE(driver.tapAlertButton(0));
    ASSERT_TRUE(waitFor([&] { return !host->ends.empty(); }, 10));
    EXPECT_TRUE(host->ends[0].isNil());
}

// Tries three files that cannot be opened, each with a new player, and then asks the same player
// for a good title. A failure that found no window for its box must not keep the screen from
// taking the next load's answers.
TEST_F(ControlsRoadTest, AFailureOffWindowLeavesTheNextTitleHeard) {
    for (const char *name : {"no_such_title.mp4", "empty.mp4", "not_a_video.mp4"}) {
        SCOPED_TRACE(name);
        // Made anew each round and before open(), so the counts start at zero and an early answer
        // is not missed.
        player_screen_test::LogCapture log;
        auto s = open(fileParams(name), false);
        (void)s->view();
        // The failure answer comes; nothing shows: the view is in no window.
        ASSERT_TRUE(waitFor([&] { return log.count("rspLoadResult") > 0; }, 30));
        // Makes sure that the answer waited for above was a failure, as code 0 would mean the file
        // had loaded.
        EXPECT_EQ(log.count("rspLoadResult 0"), 0);
        EXPECT_FALSE(driver.alertVisible());
        EXPECT_FALSE(s->isOpenMovieFailedAlertViewShow());
        // The next title is asked for at once, while player control closes
        // the failed medium.
        s->playVodWithParams(Value(fileParams("1001_2.mp4")));
        EXPECT_TRUE(waitFor([&] { return s->isLoadFileSuccess(); }, 30));
        player->reqForceClose();
        ASSERT_TRUE(waitFor([&] { return !host->ends.empty(); }, 20));
        // A leftover entry would satisfy the next round's wait at once, before that round's player
        // had closed.
        host->ends.clear();
        player.reset();
        driver.runUntilIdle();
    }
}

TEST_F(ControlsRoadTest, AScreenReleasedWhileItsScrubberRunsGoes) {
    // Watches the screen without keeping it alive; it expires when the last owner lets go.
    std::weak_ptr<LumoPlayerViewController> weak;
    {
        // The inner block ends the test's own hold on the screen. Dismissing it and resetting the
        // player then release the other two, so anything still holding it afterwards is a timer or
        // a delayed request.
        auto s = openTitle("1001_2.mp4");
        ASSERT_TRUE(s->scrubberRunning());
        weak = s;
    }
    root->dismissModalViewControllerAnimated(false);
    player.reset(); // without a close: only the screen's own teardown stops its timers
    driver.runUntilIdle();
    // Delayed requests hold their target until they run (the bars' 15 s
    // auto-hide); the scrubber's repeating timer must not hold it at all.
    driver.advance(16);
    EXPECT_TRUE(weak.expired());
}
