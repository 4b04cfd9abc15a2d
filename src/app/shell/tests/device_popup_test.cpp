// The device questions (model codes, AirPlay, version, screen shape, disk
// sizes), the pop-up presentation on the manual clock (frames by the
// version rule, the slide and the mask's fade, the appearance calls and the
// completion's order, refusals, the three ways out, the mask variants, the
// motion effects) and the blur view made from a layout file. No launch:
// a driver with its window and the build's bundle.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/shell/CPBlurView.h"
#include "app/shell/ShellServices.h"
#include "app/shell/UIDevice+CP.h"
#include "app/shell/UIViewController+PopUp.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"
#include "platform/media/media_driver.h"
#include "platform/ui/driver.h"
#include "platform/ui/image_view.h"
#include "platform/ui/screen.h"
#include "platform/ui/toolbar.h"
#include "platform/ui/window.h"
#include "widgets/CVWidgets.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// The console's lines while a test runs.
class ConsoleLines {
public:
    // The sink holds this, so the object must stay where it is while installed, and the destructor
    // has to take the sink away before the members go.
    ConsoleLines() {
        setAppLogSink([this](const std::string &l) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(l);
        });
    }
    ~ConsoleLines() { setAppLogSink(nullptr); }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        // The exchange empties the list in the same step, under the lock the sink also takes. Each
        // call thus returns just the lines since the last one, and a line logged from another
        // thread is not lost in between.
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Shared ground for the three suites below. The aliases give the same fixture different suite
// names, and the pop-up suite derives from it.
class ShellDeviceWorld : public ::testing::Test {
protected:
    // gtest runs this once per suite, so the registrations repeat within one process when several
    // suites run. The layout test needs them: its file names CPBlurView as a string.
    static void SetUpTestSuite() {
        Bundle::main().setBundlePath(LUMO_BUNDLE_DIR);
        lumo_widgets::registerClasses();
        registerShellServiceClasses();
    }
    void SetUp() override {
        // The device object is shared by the whole process, so its screen is kept here and put
        // back in TearDown; otherwise the screens set by one test would leak into the next.
        savedScreen_ = Device::current().screen();
        // The process id in the name keeps test processes running side by side out of each other's
        // folders.
        scratch_ = (fs::temp_directory_path() / ("lumo_shell_device_" + std::to_string(getpid()))).string();
        AppFolders::setRoot(scratch_);
        AppFolders::create();
    }
    void TearDown() override {
        Device::current().setScreen(savedScreen_);
        std::error_code ec;
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail the test.
        fs::remove_all(scratch_, ec);
    }

    Driver driver;
    // The media driver is built from the driver, so it has to be declared after it; members are
    // destroyed in reverse, so it also goes first.
    MediaDriver media{driver};
    ConsoleLines console;
    ScreenFacts savedScreen_;
    std::string scratch_;
};

// ---- device questions ----

using DeviceUtilities = ShellDeviceWorld;

TEST_F(DeviceUtilities, TheMachineNameGivesItsModelCodeAndAirPlay) {
    // Code 0 alone does not mean an unknown model: the two simulator names also give 0 but log no
    // second line, which is why the rows carry a separate flag.
    const struct {
        const char *machine;
        int32_t code;
        bool airPlay;
        bool unknown; // the "add the model" line
    } rows[] = {
        {"iPad2,5", 53, true, false},    {"iPad2,7", 53, true, false},   {"iPad3,2", 52, true, false},
        {"iPad3,4", 54, true, false},    {"iPad4,1", 54, true, false},   {"iPad4,2", 0, false, true},
        {"iPad1,1", 50, false, false},   {"iPad2,1", 51, true, false},   {"iPhone3,3", 33, false, false},
        {"iPhone4,1", 34, true, false},  {"iPhone6,2", 36, true, false}, {"iPhone2,1", 32, false, false},
        {"iPhone2,2", 0, false, true},   {"iPod5,1", 14, true, false},   {"iPod4,1", 13, false, false},
        {"iPod6,1", 0, false, true},     {"x86_64", 0, false, false},    {"i386", 0, false, false},
        {"iPad", 0, false, true},        {"", 0, false, true},
    };
    for (const auto &r : rows) {
        media.setMachine(r.machine);
        // Lines left from the previous row, whose AirPlay question comes after its log check, are
        // thrown away so that the count below belongs to this one call.
        console.take();
        EXPECT_EQ(UIDeviceCP::enumDeviceModel(), r.code) << r.machine;
        const auto lines = console.take();
        // The first line is indexed next, so an empty log must stop the test here.
        ASSERT_FALSE(lines.empty()) << r.machine;
        EXPECT_EQ(lines[0], std::string("+[UIDevice(CP) enumDeviceModel],model:") + r.machine);
        EXPECT_EQ(lines.size(), r.unknown ? 2u : 1u) << r.machine;
        if (r.unknown && lines.size() == 2) EXPECT_EQ(lines[1], "没有找到对应的型号！补充！");
        EXPECT_EQ(UIDeviceCP::airPlayMirroringEnable(), r.airPlay) << r.machine;
    }
}

TEST_F(DeviceUtilities, VersionScreenShapeAndScale) {
    // 10.3 catches a comparison made as text, where "10.3" would sort before "7.0". 6.9.9 and 7.0
    // sit on the two sides of the limit.
    for (const auto &[version, seven] : std::vector<std::pair<std::string, bool>>{
             {"7.0.4", true}, {"7.0", true}, {"6.1.3", false}, {"8.0", true}, {"10.3", true}, {"6.9.9", false}}) {
        media.setSystemVersion(version);
        EXPECT_EQ(UIDeviceCP::systemVersionBeyondSeven(), seven) << version;
    }
    // Below 8.0 the bounds are reported portrait: the larger side is the height.
    media.setSystemVersion("7.1");
    const struct {
        double width, height, scale;
        bool fourInch, retina;
    } screens[] = {
        {1024, 768, 1, false, false}, // 1024 high: 1024 % 568 = 456
        {320, 568, 2, true, true},
        {640, 1136, 1, true, false},
        {1024, 768, 2, false, true},
        {1024, 768, 3, false, false},
    };
    for (const auto &s : screens) {
        Device::current().setScreen({s.width, s.height, s.scale});
        // The shape depends on the height being a multiple of 568, not on the scale: 568 and 1136
        // both leave no remainder, so the third row is four-inch although its scale is 1.
        EXPECT_EQ(UIDeviceCP::fourInchScreen(), s.fourInch) << s.width << "x" << s.height;
        // Only a scale of exactly 2 counts; the last row, with 3, is expected to say no.
        EXPECT_EQ(UIDeviceCP::isRetina(), s.retina) << s.scale;
    }
}

TEST_F(DeviceUtilities, DiskSizesAreTheDocumentsFileSystemsExactly) {
    struct statvfs st {};
    ASSERT_EQ(statvfs(AppFolders::documents().c_str(), &st), 0);
    // The cast comes before the multiplication so that the product is formed in 64 bits even where
    // the block count's type is narrower.
    const uint64_t total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    EXPECT_EQ(UIDeviceCP::getTotalDiskSpace(), total); // every digit, not seven of them
    const uint64_t free = UIDeviceCP::getFreeDiskSpace();
    // f_bavail counts the blocks open to ordinary processes, without those reserved for the
    // superuser, so the answer is compared with what an app could really use.
    const uint64_t expectedFree = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    // Other processes write meanwhile: the free size moves by a little.
    EXPECT_LT(free > expectedFree ? free - expectedFree : expectedFree - free, 64ull << 20);
    EXPECT_TRUE(console.take().empty());

    // A home that does not exist makes the file system query fail. Both questions then answer 0
    // and log one line each, hence the two lines below.
    AppFolders::setRoot(scratch_ + "/no/such/home");
    EXPECT_EQ(UIDeviceCP::getTotalDiskSpace(), 0u);
    EXPECT_EQ(UIDeviceCP::getFreeDiskSpace(), 0u);
    const auto lines = console.take();
    ASSERT_EQ(lines.size(), 2u);
    // rfind with position 0 matches only at the start of the line, so this is a prefix test; the
    // text after the prefix is left open.
    for (const auto &l : lines) EXPECT_EQ(l.rfind("Error Obtaining File System Info:", 0), 0u) << l;
}

// ---- the pop-up ----

// A pop-up that records what it is told, in order.
class RecordingPopup : public ViewController {
public:
    // The log is borrowed, not copied, so that several pop-ups and the completions can write into
    // one sequence. It must outlive every pop-up that may still be told something.
    explicit RecordingPopup(std::vector<std::string> &log) : log_(log) {}
    // All expected frames below rest on this 400 x 300 size: half of it, 200 and 150, is the
    // distance from a frame's corner to its centre.
    void loadView() override { setView(std::make_shared<View>(Rect{0, 0, 400, 300})); }
    void viewWillAppear(bool animated) override { log_.push_back(std::string("willAppear ") + (animated ? "YES" : "NO")); }
    void viewDidAppear(bool) override { log_.push_back("didAppear"); }
    void viewWillDisappear(bool animated) override {
        log_.push_back(std::string("willDisappear ") + (animated ? "YES" : "NO"));
    }
    void viewDidDisappear(bool) override { log_.push_back("didDisappear"); }
    void willMoveToParentViewController(const std::shared_ptr<ViewController> &p) override {
        // A null parent means the controller is being taken out. Any other parent is logged as the
        // presenter, so the tests check the parent's identity separately.
        log_.push_back(p ? "willMove presenter" : "willMove nil");
    }
    void didMoveToParentViewController(const std::shared_ptr<ViewController> &p) override {
        log_.push_back(p ? "didMove presenter" : "didMove nil");
    }

private:
    std::vector<std::string> &log_;
};

class PopUpPresentation : public ShellDeviceWorld {
protected:
    void SetUp() override {
        // The base set-up comes first because it saves the screen and makes the scratch folders;
        // the version set next is the default that single tests override.
        ShellDeviceWorld::SetUp();
        media.setSystemVersion("7.1");
        presenter = std::make_shared<ViewController>();
        presenter->setView(std::make_shared<View>(Rect{0, 0, 1024, 768}));
        driver.window()->setRootViewController(presenter);
        popup = std::make_shared<RecordingPopup>(log);
    }
    std::function<void()> completion(const char *name) {
        // The name is captured as a bare pointer, so it must be a string literal or something else
        // that lives until the callback runs.
        return [this, name] { log.push_back(name); };
    }
    // Reads the position the layer shows at this instant of an animation. The view's frame already
    // holds the target value and would hide the slide.
    static Point presentedCenter(const View &v) { return v.layer().presentationState().position; }

    std::vector<std::string> log;
    std::shared_ptr<ViewController> presenter;
    std::shared_ptr<RecordingPopup> popup;
};

TEST_F(PopUpPresentation, TheFinalFrameCentresOnTheLongSideByTheVersionRule) {
    // The frame is x = (1024 - 400) / 2 = 312 and y = 64, each plus the offset. An offset of {-12,
    // 0} therefore gives 300 and 64. Both versions must agree although they report the bounds
    // turned differently.
    const struct {
        const char *version;
        Point offset;
        Rect expected;
    } rows[] = {
        {"7.1", {0, 0}, {312, 64, 400, 300}},   // bounds 768 x 1024: the width is the bounds height
        {"8.0", {0, 0}, {312, 64, 400, 300}},   // bounds 1024 x 768: the width is the bounds width
        {"7.1", {10, 20}, {322, 84, 400, 300}}, // 10 right of centre, 84 below the top
        {"8.0", {-12, 0}, {300, 64, 400, 300}},
    };
    for (const auto &r : rows) {
        media.setSystemVersion(r.version);
        setPopupOffset(presenter, r.offset);
        // The offset belongs to the presenter and stays until set again, so each row sets its own,
        // zeros included.
        EXPECT_EQ(popupOffset(presenter), r.offset);
        EXPECT_EQ(getFrameForViewController(presenter, popup), r.expected) << r.version;
    }
}

TEST_F(PopUpPresentation, AnAnimatedPresentationSlidesUpOverAFadingMaskThenCompletes) {
    setPopupOffset(presenter, {10, 20});
    PopupViewController(presenter, popup, true, completion("completion"));
    EXPECT_EQ(popupViewController(presenter), popup);
    EXPECT_EQ(popup->parentViewController(), presenter);
    // The two "will" calls arrive within the call itself, before the clock moves; the "did" calls
    // and the completion have to wait for the slide.
    EXPECT_EQ(log, (std::vector<std::string>{"willMove presenter", "willAppear YES"}));

    // The mask under the pop-up: black, full screen, taking touches.
    auto mask = popupMaskView(presenter);
    ASSERT_TRUE(mask);
    const auto &subviews = presenter->view()->subviews();
    // The order matters twice: the mask must lie under the pop-up to dim only what is behind it,
    // and a touch on the pop-up must not land on the mask.
    ASSERT_EQ(subviews.size(), 2u);
    EXPECT_EQ(subviews[0], mask);
    EXPECT_EQ(subviews[1], popup->view());
    EXPECT_EQ(mask->frame(), (Rect{0, 0, 1024, 768}));
    EXPECT_EQ(mask->backgroundColor(), Color::blackColor());
    EXPECT_TRUE(mask->isUserInteractionEnabled());
    EXPECT_FALSE(popup->view()->autoresizesSubviews());
    EXPECT_EQ(popup->view()->autoresizingMask(), kAutoresizingNone);

    // Below the screen at the start (its top at the reported bounds height,
    // 1024 here, plus half the view's height), at the final frame after 0.5 s.
    EXPECT_FLOAT_EQ(presentedCenter(*popup->view()).y, 1024 + 150 + 150);
    // The horizontal position is final from the start, 322 + 200 = 522, so the slide is purely
    // vertical, from a centre of 1324 up to 234.
    EXPECT_FLOAT_EQ(presentedCenter(*popup->view()).x, 322 + 200);
    EXPECT_FLOAT_EQ(mask->layer().presentationState().opacity, 0.0f);
    driver.advance(0.25);
    // Half of the 0.5 s has passed, so the opacity is half of its final 0.6.
    EXPECT_NEAR(mask->layer().presentationState().opacity, 0.3f, 0.01f);
    EXPECT_GT(presentedCenter(*popup->view()).y, 84 + 150);
    // The clock now stands at 0.49 s, just short of the end; the next step takes it to 0.51 s.
    // Together they pin the duration without resting on an exact instant.
    driver.advance(0.24);
    EXPECT_EQ(log.size(), 2u); // nothing ends before the slide
    driver.advance(0.02);
    EXPECT_FLOAT_EQ(mask->layer().presentationState().opacity, 0.6f);
    EXPECT_EQ(popup->view()->frame(), (Rect{322, 84, 400, 300}));
    EXPECT_FLOAT_EQ(presentedCenter(*popup->view()).y, 84 + 150);
    // The controller is told first and the caller last, so a completion may rely on the pop-up
    // having appeared.
    EXPECT_EQ(log, (std::vector<std::string>{"willMove presenter", "willAppear YES", "didMove presenter", "didAppear",
                                             "completion"}));
}

TEST_F(PopUpPresentation, ThePresentersOtherQuestionsWaitWhileAPopUpIsShownOrLeaving) {
    auto second = std::make_shared<RecordingPopup>(log);
    PopupViewController(presenter, popup, true, completion("first"));
    driver.advance(0.6);
    PopupViewController(presenter, second, true, completion("second"));
    driver.advance(0.6);
    EXPECT_EQ(popupViewController(presenter), popup);
    // Either half is enough: a refused pop-up may not have loaded its view at all, and asking for
    // the view when it has not would load it.
    EXPECT_FALSE(second->isViewLoaded() && second->view()->superview());

    // During an animated removal the pop-up is still the presenter's.
    log.clear();
    removePopupViewControllerAnimated(presenter, true, completion("removed"));
    EXPECT_EQ(log, (std::vector<std::string>{"willMove nil", "willDisappear YES"}));
    // The removal is halfway, so the old pop-up still occupies the presenter and the next request
    // is refused, even though it is not animated.
    driver.advance(0.25);
    PopupViewController(presenter, second, false, completion("second"));
    EXPECT_EQ(popupViewController(presenter), popup);
    driver.advance(0.3);
    EXPECT_EQ(log, (std::vector<std::string>{"willMove nil", "willDisappear YES", "didMove nil", "didDisappear",
                                             "removed"}));
    EXPECT_EQ(popupViewController(presenter), nullptr);
    EXPECT_EQ(popup->view()->superview(), nullptr);
    // The view keeps the frame the slide ended on: its top is at 1024 + 150 = 1174, the same place
    // below the screen where an animated presentation starts.
    EXPECT_EQ(popup->view()->frame(), (Rect{312, 1024 + 150, 400, 300})); // slid out below the screen
    EXPECT_EQ(popup->parentViewController(), nullptr);
    EXPECT_TRUE(presenter->childViewControllers().empty());
    // The mask stays attached, off the screen, until the next presentation.
    ASSERT_TRUE(popupMaskView(presenter));
    EXPECT_EQ(popupMaskView(presenter)->superview(), nullptr);
    EXPECT_EQ(popupMaskView(presenter)->layer().presentationState().opacity, 0.0f);
    // A refused presentation drops its completion as well, so a caller must not count on being
    // called back.
    EXPECT_EQ(std::count(log.begin(), log.end(), "second"), 0);

    // Nothing shown: the completion still runs (animated: once the empty
    // slide ends; at once otherwise), and removePopup does nothing.
    log.clear();
    removePopupViewControllerAnimated(presenter, false, completion("plain"));
    // Without animation the completion runs inside the call, so it is already logged with no time
    // passed.
    EXPECT_EQ(log, (std::vector<std::string>{"plain"}));
    removePopupViewControllerAnimated(presenter, true, completion("animated"));
    driver.advance(0.6);
    EXPECT_EQ(log, (std::vector<std::string>{"plain", "animated"}));
    removePopup(presenter);
    driver.advance(0.6);
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(PopUpPresentation, TheMasksTapAndTheNoticeRemoveWithoutACompletion) {
    const char *ways[] = {"tap", "notice", "selector"};
    // One presenter and one pop-up go through all three rounds, so each way out must also leave
    // them fit to be presented again.
    for (const char *way : ways) {
        log.clear();
        PopupViewController(presenter, popup, true, completion("in"));
        driver.advance(0.6);
        ASSERT_EQ(popupViewController(presenter), popup) << way;
        auto mask = popupMaskView(presenter);
        // The pop-up covers x from 312 to 712 and y from 64 to 364, so this point lies well
        // outside it and hits the mask.
        if (std::string(way) == "tap") driver.tap(Point{40, 700}); // the mask, beside the pop-up
        else if (std::string(way) == "notice") NotificationCenter::defaultCenter().post(kRemovePopUpNotificationName);
        else presenter->perform(Selector("removePopup")); // the presenter's class answers it
        // A removal begun in any of these ways is animated, and 0.6 s outlasts its 0.5 s slide.
        driver.advance(0.6);
        EXPECT_EQ(popupViewController(presenter), nullptr) << way;
        // The mask was fetched before the removal, so this checks the very view that was on
        // screen.
        EXPECT_EQ(mask->superview(), nullptr) << way;
        EXPECT_EQ(log.back(), "didDisappear") << way; // heard only through the pop-up's own calls
    }
    // The notice is no longer observed once the pop-up has gone.
    NotificationCenter::defaultCenter().post(kRemovePopUpNotificationName);
    driver.advance(0.6);
    EXPECT_EQ(log.back(), "didDisappear");
}

TEST_F(PopUpPresentation, WithoutAnimationThePopUpIsInPlaceAtOnceOverAMaskThatDimsAndTakesTheTap) {
    PopupViewController(presenter, popup, false, completion("completion"));
    // The same five entries as in the animated case, in the same order, but all within the call
    // and with NO as the flag.
    EXPECT_EQ(log, (std::vector<std::string>{"willMove presenter", "willAppear NO", "didMove presenter", "didAppear",
                                             "completion"}));
    EXPECT_EQ(popup->view()->frame(), (Rect{312, 64, 400, 300}));
    EXPECT_FLOAT_EQ(popupMaskView(presenter)->alpha(), 0.6f);
    // The tap must work on this path too, although no slide has ended here; the removal it starts
    // is animated, so time has to pass.
    driver.tap(Point{40, 700});
    driver.advance(0.6);
    EXPECT_EQ(popupViewController(presenter), nullptr);
}

TEST_F(PopUpPresentation, SystemBlurChoosesTheMaskBelowTheTopBarAndNeedsSevenPointZero) {
    media.setSystemVersion("6.1");
    console.take();
    setUseSystemBlur(presenter, true);
    // The setter refuses the value below 7.0 and logs why, so the flag reads back false instead of
    // being kept for later.
    EXPECT_FALSE(useSystemBlur(presenter));
    EXPECT_EQ(console.take(), (std::vector<std::string>{"ERROR: Blur unavailable prior to iOS 7"}));
    // No tilt before 7.0.
    PopupViewController(presenter, popup, false, nullptr);
    EXPECT_TRUE(popup->view()->motionEffects().empty());
    EXPECT_EQ(popupMaskView(presenter)->frame(), (Rect{0, 0, 1024, 768}));
    // The presenter takes no second pop-up while one is shown, so this one must go, at once,
    // before the blurred case can start.
    removePopupViewControllerAnimated(presenter, false, nullptr);

    media.setSystemVersion("7.1");
    setUseSystemBlur(presenter, true);
    EXPECT_TRUE(useSystemBlur(presenter));
    EXPECT_TRUE(console.take().empty());
    auto other = std::make_shared<RecordingPopup>(log);
    PopupViewController(presenter, other, true, nullptr);
    auto mask = popupMaskView(presenter);
    // The mask is moved down but not shortened: it runs from 64 to 832, that is 64 points past the
    // bottom of the view.
    EXPECT_EQ(mask->frame(), (Rect{0, 64, 1024, 768})); // the top 64 points stay uncovered
    // With system blur the fade starts at 0.3 and not at 0 as with the plain mask; both end at
    // 0.6.
    EXPECT_FLOAT_EQ(mask->layer().presentationState().opacity, 0.3f);
    driver.advance(0.6);
    EXPECT_FLOAT_EQ(mask->alpha(), 0.6f);
    const auto &effects = other->view()->motionEffects();
    // One effect per axis, the horizontal one first: type 0 goes with center.x and type 1 with
    // center.y, and the order is part of what is checked.
    ASSERT_EQ(effects.size(), 2u);
    EXPECT_EQ(effects[0].keyPath, "center.x");
    EXPECT_EQ(effects[0].type, 0);
    EXPECT_EQ(effects[1].keyPath, "center.y");
    EXPECT_EQ(effects[1].type, 1);
    for (const auto &e : effects) {
        EXPECT_EQ(e.minimumRelativeValue, -10);
        EXPECT_EQ(e.maximumRelativeValue, 10);
    }
    // Another presenter keeps its own values.
    auto another = std::make_shared<ViewController>();
    // A presenter that was never given values answers with the defaults, false and null, whatever
    // the others hold.
    EXPECT_FALSE(useSystemBlur(another));
    EXPECT_EQ(popupViewController(another), nullptr);
}

TEST_F(PopUpPresentation, APresentersValuesGoWithIt) {
    // A weak pointer watches the pop-up without keeping it alive. When the block ends, the test's
    // own references are gone, so it expires only if the presenter's stored entry lets go as well.
    std::weak_ptr<RecordingPopup> weakPopup;
    {
        auto gone = std::make_shared<ViewController>();
        gone->setView(std::make_shared<View>(Rect{0, 0, 1024, 768}));
        auto shown = std::make_shared<RecordingPopup>(log);
        weakPopup = shown;
        PopupViewController(gone, shown, false, nullptr);
    }
    // Asking about any presenter drops the entries of presenters that went.
    (void)popupViewController(presenter);
    EXPECT_TRUE(weakPopup.expired());
    // A leftover observer would be called here for a presenter that no longer exists.
    NotificationCenter::defaultCenter().post(kRemovePopUpNotificationName); // no observer left behind
}

// ---- the blur view ----

using BlurView = ShellDeviceWorld;

TEST_F(BlurView, FromALayoutFileItBlursWhereTheModelAndSystemCan) {
    const std::string folder = scratch_ + "/bundle";
    fs::create_directories(folder);
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before the bundle reads it.
    std::ofstream(folder + "/BlurPanel.layout.json")
        << R"({ "format": 1, "objects": [ { "id": "blur", "class": "CPBlurView", "frame": [0, 0, 300, 200],
               "subviews": [ { "id": "label", "class": "UILabel", "frame": [10, 10, 100, 20] } ] } ] })";
    const Bundle bundle(folder);
    const Color panel = Color::rgba(248.0f / 255, 248.0f / 255, 248.0f / 255, 0.9f);
    // Model and system must both allow it: code 53 blurs on 7.1 but not on 6.1, while codes 50 and
    // 52 do not on 7.1. The simulator name blurs on 7.0 although its model code is 0.
    const struct {
        const char *machine, *version;
        bool blur;
    } rows[] = {
        {"iPad2,5", "7.1", true},  // code 53
        {"iPad1,1", "7.1", false}, // code 50
        {"iPad3,1", "7.1", false}, // code 52
        {"iPhone4,1", "7.1", false},
        {"iPad2,5", "6.1", false},
        {"x86_64", "7.0", true},
    };
    for (const auto &r : rows) {
        media.setMachine(r.machine);
        media.setSystemVersion(r.version);
        EXPECT_EQ(CPBlurView::isSupportBlur(), r.blur) << r.machine << " " << r.version;
        std::string error;
        // The view is loaded anew for each row, because it chooses its backdrop while being set up
        // from the file; changing the machine afterwards would come too late.
        auto objects = bundle.loadNibNamed("BlurPanel", nullptr, {}, &error);
        // Only the outermost object is returned; the label arrives as its subview.
        ASSERT_EQ(objects.size(), 1u) << error;
        auto view = std::dynamic_pointer_cast<CPBlurView>(objects[0]);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->backgroundColor(), Color::clearColor());
        const auto &sublayers = view->layer().sublayers();
        if (r.blur) {
            auto toolbar = std::dynamic_pointer_cast<Toolbar>(view->backgroundView());
            ASSERT_TRUE(toolbar) << r.machine;
            EXPECT_EQ(toolbar->frame(), (Rect{0, 0, 300, 200}));
            EXPECT_TRUE(toolbar->clipsToBounds());
            // One layer is the toolbar's and one the label's. Index 0 is drawn first, so the blur
            // stays behind the content; without blur the label's layer is alone.
            ASSERT_EQ(sublayers.size(), 2u);
            EXPECT_EQ(sublayers[0], toolbar->layerPtr()); // under the label's layer
            EXPECT_EQ(toolbar->superview(), nullptr);      // a layer only, not a subview
        } else {
            EXPECT_EQ(view->backgroundView(), nullptr) << r.machine;
            EXPECT_EQ(sublayers.size(), 1u);
        }
        view->setBackgroundColorInNotSupportBlur(panel);
        // The given colour is a substitute for the blur: where blur works the setter leaves the
        // background clear, so the colour cannot cover the toolbar.
        EXPECT_EQ(view->backgroundColor(), r.blur ? Color::clearColor() : panel) << r.machine << " " << r.version;
    }
    // Made in code: no set-up at all.
    media.setMachine("iPad2,5");
    media.setSystemVersion("7.1");
    auto plain = std::make_shared<CPBlurView>(Rect{0, 0, 50, 50});
    EXPECT_EQ(plain->backgroundView(), nullptr);
    // The background is unset here, which differs from the clear colour a view from the layout
    // file gets.
    EXPECT_FALSE(plain->backgroundColor().has_value());
    // The older backdrop: the placeholder picture over the bounds.
    plain->initBackgroundForIOS6();
    auto image = std::dynamic_pointer_cast<ImageView>(plain->backgroundView());
    ASSERT_TRUE(image);
    // Unlike the toolbar, which lends only its layer, this backdrop is a true subview.
    EXPECT_EQ(image->superview(), plain);
    EXPECT_EQ(image->frame(), (Rect{0, 0, 50, 50}));
    ASSERT_TRUE(image->image());
    // The picture keeps its own 64 x 64 while the view showing it is 50 x 50: the frame follows
    // the bounds, not the picture.
    EXPECT_EQ(image->image()->size(), (Size{64, 64}));
    EXPECT_EQ(plain->backgroundColor(), Color::clearColor());
    plain->setBarStyle(1);
    plain->setBackgroundImageName("x");
    EXPECT_EQ(plain->barStyle(), 1);
    EXPECT_EQ(plain->backgroundImageName(), "x");
}

} // namespace
