// The player's panels and small views, headless: the nine-slice redraw by
// pixel probes, the device classes by hardware model, the toolbar that
// paints nothing, the end view (its layout, frames, buttons, delegate and
// reports, the countdown) and the form-sheet presentation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/interface/device_info.h"
#include "framework/CV/CVCategories.h"
#include "platform/foundation/environment.h"
#include "platform/ui/driver.h"
#include "player/panels/LumoCloseViewController.h"
#include "player/panels/LumoToolbar.h"
#include "player/panels/UIImage+Extension.h"
#include "player/panels/UIViewController+Lumo.h"
#include "player/screen/LumoPlayerClasses.h"
#include "player/screen/LumoPlayerController.h"
#include "player_bundle.h"

using namespace platform;

namespace {

using panels_test::usePlayerBundle;

// ---- nine-slice ----

// A 40 x 40 picture of nine flat colours: columns and rows split at 10 and
// 30 (the corners 10 x 10, the edges 20 long, the middle 20 x 20).
const Image::Pixel kNineColours[3][3] = {
    {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}},
    {{255, 255, 0, 255}, {255, 0, 255, 255}, {0, 255, 255, 255}},
    {{128, 0, 0, 255}, {0, 128, 0, 255}, {0, 0, 128, 255}},
};

// Rows are packed without padding, 40 * 4 bytes each. All nine colours have alpha 255, so their
// premultiplied and plain values are the same.
ImagePtr nineColourPicture() {
    std::vector<uint8_t> rgba(40 * 40 * 4);
    auto band = [](int v) { return v < 10 ? 0 : v < 30 ? 1 : 2; };
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            // For example, the pixel at x 35, y 5 falls in column band 2 and row band 0, so it
            // takes the blue of the top right corner.
            const Image::Pixel &c = kNineColours[band(y)][band(x)];
            uint8_t *p = &rgba[(y * 40 + x) * 4];
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
        }
    return Image::withPremultipliedRGBA(rgba.data(), 40, 40, 40 * 4);
}

// The position is in pixels of the stretched result, while row and col index kNineColours.
struct NineSliceProbe {
    int x, y;
    int row, col; // the source colour expected there
};

void expectProbes(const Image &img, const std::vector<NineSliceProbe> &probes) {
    for (const auto &p : probes) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        const Image::Pixel got = img.pixelAt(p.x, p.y);
        const Image::Pixel &want = kNineColours[p.row][p.col];
        // Resampling may shift a colour channel slightly, so a difference of 2 passes. Alpha must
        // be exactly 255: a seam or an unpainted gap between the pieces would lower it.
        EXPECT_NEAR(got.r, want.r, 2);
        EXPECT_NEAR(got.g, want.g, 2);
        EXPECT_NEAR(got.b, want.b, 2);
        EXPECT_EQ(got.a, 255);
    }
}

} // namespace

// With insets of 10 the middle of the result covers x 10 to 89 and y 10 to 49. The probes at 9 and
// 90 are thus the last corner pixels beside it, and 11,11 and 88,48 lie just inside the middle.
TEST(LumoStretch, CornersKeepTheirSizeEdgesStretchAlongOneAxis) {
    auto out = lumo_stretchToImageWithCapInsets(nineColourPicture(), EdgeInsets{10, 10, 10, 10}, Size{100, 60});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixelWidth(), 100);
    EXPECT_EQ(out->pixelHeight(), 60);
    // Each piece probed inside, and the corners right at their inner edge:
    // a corner drawn stretched would reach past 10 points.
    expectProbes(*out, {{5, 5, 0, 0},   {9, 9, 0, 0},   {50, 5, 0, 1},  {95, 5, 0, 2},  {90, 9, 0, 2},
                        {5, 30, 1, 0},  {50, 30, 1, 1}, {11, 11, 1, 1}, {88, 48, 1, 1}, {95, 30, 1, 2},
                        {5, 55, 2, 0},  {50, 55, 2, 1}, {95, 55, 2, 2}, {90, 50, 2, 2}});
}

// With no top or bottom inset the three source bands grow from 40 to 60 high, so the colours
// change at y 15 and 45. The probes at 3, 30 and 57 each fall well inside one band.
TEST(LumoStretch, SideInsetsOnlyStretchTheWholeHeight) {
    auto out = lumo_stretchToImageWithCapInsets(nineColourPicture(), EdgeInsets{0, 12, 0, 12}, Size{100, 60});
    ASSERT_TRUE(out);
    // Left edge: the source's first 12 columns over the full height, so its
    // top holds the top-left colour and its bottom the bottom-left one.
    expectProbes(*out, {{5, 3, 0, 0}, {5, 30, 1, 0}, {5, 57, 2, 0},     // left edge
                        {94, 3, 0, 2}, {94, 30, 1, 2}, {94, 57, 2, 2},  // right edge
                        {50, 3, 0, 1}, {50, 30, 1, 1}, {50, 57, 2, 1}}); // centre
    // A null picture gives a null result, even with usable insets and size.
    EXPECT_FALSE(lumo_stretchToImageWithCapInsets(nullptr, EdgeInsets{1, 1, 1, 1}, Size{10, 10}));
}

// ---- device classes ----

TEST(LumoDeviceModel, HardwareModelsByPrefixOrWholeName) {
    // The device facts are shared by the whole process, so the real ones are kept here and put
    // back after the loop.
    MW_DEVICE_FACTS saved{};
    ASSERT_EQ(mw_get_device_facts(&saved), 0);
    // iPhone1,1 is known but iPhone1,3 is not, so the start of the name alone does not decide that
    // family. iPad4,1 gives the same model as iPad3,4, and a machine that matches no entry gives
    // the unknown model.
    const struct {
        const char *machine;
        int32_t model;
    } rows[] = {
        {"iPod1,1", LumoDeviceModeliPod1}, {"iPod4,1", LumoDeviceModeliPod4},   {"iPhone1,1", LumoDeviceModeliPhone},
        {"iPhone1,3", LumoDeviceModelUnknown}, {"iPhone2,1", LumoDeviceModeliPhone3GS},
        {"iPhone3,1", LumoDeviceModeliPhone4}, {"iPad2,5", LumoDeviceModeliPad2}, {"iPad3,4", LumoDeviceModeliPad3},
        {"iPad4,1", LumoDeviceModeliPad3},     {"x86_64", LumoDeviceModelSimulator},
        {"i386", LumoDeviceModelSimulator},    {"iPhone5,2", LumoDeviceModelUnknown},
        {"aarch64", LumoDeviceModelUnknown},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.machine);
        // Starting from the saved facts changes only the machine name and leaves the other fields
        // as they were.
        MW_DEVICE_FACTS f = saved;
        // The copy stops one byte short of the field. For a shorter name strncpy fills the rest of
        // that length with zeros, so no tail of the real machine name remains behind it.
        std::strncpy(f.machine, r.machine, sizeof f.machine - 1);
        ASSERT_EQ(mw_set_device_facts(&f), 0);
        // deviceModel() must read the facts anew on each call: a model remembered from the first
        // row would fail the rows after it.
        EXPECT_EQ(deviceModel(), r.model);
    }
    mw_set_device_facts(&saved);
}

// ---- the toolbar ----

TEST(LumoToolbarLook, PaintsNothingOfItsOwn) {
    usePlayerBundle();
    Driver driver;
    auto under = std::make_shared<View>(Rect{0, 0, 200, 100});
    // Pure red beneath both bars gives a known colour, so anything a bar paints over it shows up
    // in the snapshot.
    under->setBackgroundColor(Color::rgba(1, 0, 0, 1));
    driver.window()->addSubview(under);
    auto bar = std::make_shared<LumoToolbar>(Rect{0, 0, 200, 44});
    driver.window()->addSubview(bar);
    auto plain = std::make_shared<Toolbar>(Rect{0, 50, 200, 44});
    driver.window()->addSubview(plain);
    auto shot = driver.snapshot();
    ASSERT_TRUE(shot);
    // The middle of the 44-point bar. Pure red here means that the view beneath shows through
    // unchanged.
    const Image::Pixel inBar = Driver::pixelAt(*shot, {100, 22});
    EXPECT_EQ(inBar.r, 255);
    EXPECT_EQ(inBar.g, 0);
    EXPECT_EQ(inBar.b, 0);
    // The platform's own bar does paint: the probe would catch a fill.
    const Image::Pixel inPlain = Driver::pixelAt(*shot, {100, 72});
    EXPECT_FALSE(inPlain.r == 255 && inPlain.g == 0 && inPlain.b == 0);
    // Made from a layout file, it is clear too.
    auto coded = std::dynamic_pointer_cast<LumoToolbar>(Class::named("LumoToolbar")->create());
    // The name must lead to a LumoToolbar or a class derived from it. For any other class the cast
    // gives null and the test stops.
    ASSERT_TRUE(coded);
    EXPECT_TRUE(Class::named("LumoTouchView"));
}

// ---- the end view ----

namespace {

// A delegate of the end view that records its calls; it implements
// exactly the calls it declares.
class EndViewListener : public Object, public LumoViewControllerDelegate {
    // Gives the listener a class record of its own, which Declare() fills with the calls it
    // answers.
    PLATFORM_DECLARE_CLASS(EndViewListener)
public:
    // The end view calls a delegate method only if the delegate's class declares its selector, so
    // overriding the method is not enough. The static local makes the declaration run once per
    // process, although every test's SetUp calls this.
    static void Declare() {
        static const bool once = [] {
            staticClass().declare("viewControllerDidClose:");
            staticClass().declare("viewControllerDidGotoAppStore:");
            return true;
        }();
        (void)once;
    }
    // calls and senders grow together: the sender at an index belongs to the call at the same
    // index.
    std::vector<std::string> calls;
    std::vector<ObjectPtr> senders;
    void viewControllerDidClose(const Value &sender) override {
        calls.push_back("close");
        senders.push_back(sender.objectValue());
    }
    void viewControllerDidGotoAppStore(const Value &sender) override {
        calls.push_back("store");
        senders.push_back(sender.objectValue());
    }
};
PLATFORM_DEFINE_CLASS(EndViewListener, Object)

// A listener that declares nothing.
class SilentListener : public Object, public LumoViewControllerDelegate {
public:
    // Counts calls that arrive although no selector was declared. It must stay 0 even though the
    // method below is overridden.
    int heard = 0;
    void viewControllerDidClose(const Value &) override { ++heard; }
};

// recordClick is a free function and cannot reach the fixture, so the ids are collected here.
// SetUp empties the list so that no test sees another's clicks.
std::vector<std::string> g_clickIds;
// The end view's reports carry only a click id. The other two arguments must be nil, which is
// checked on every report.
bool recordClick(const Value &ids, const Value &movieId, const Value &clickId) {
    EXPECT_TRUE(ids.isNil());
    EXPECT_TRUE(movieId.isNil());
    g_clickIds.push_back(clickId.stringValue());
    return true;
}

// Fixture for the end view: a recording delegate, a recording click report and the view placed in
// the driver's window. The current report functions are saved while the fixture is constructed,
// before SetUp replaces them, and TearDown restores them for later tests.
struct EndViewTest : ::testing::Test {
    Driver driver;
    std::shared_ptr<EndViewListener> listener = std::make_shared<EndViewListener>();
    std::shared_ptr<LumoCloseViewController> end = std::make_shared<LumoCloseViewController>();
    PlayerReportFunc saved = g_PlayerReportFunc;
    void SetUp() override {
        // The bundle and the class names must be in place before view() is asked for below, since
        // the end view is built from its layout file.
        usePlayerBundle();
        EndViewListener::Declare();
        g_clickIds.clear();
        PlayerReportFunc f;
        f.click = recordClick;
        player_set_report_func(&f);
        end->setDelegate(listener);
        driver.window()->addSubview(end->view());
    }
    void TearDown() override { g_PlayerReportFunc = saved; }
    std::string closeTitle() const { return end->closeButton->titleForState(kControlStateNormal); }
};

} // namespace

TEST_F(EndViewTest, LayoutGivesThePanelAndItsButtonsWithRoundedCorners) {
    ASSERT_TRUE(end->backgroundView);
    ASSERT_TRUE(end->closeButton);
    EXPECT_FLOAT_EQ(end->backgroundView->layer().cornerRadius(), 5);
    // Taken before the moves: switching between the two modes may change only the panel's origin,
    // never its size.
    const Size size = end->backgroundView->frame().size;
    const struct {
        bool fullScreen;
        Point origin;
    } rows[] = {{false, {131, 10}}, {true, {313, 208}}};
    for (const auto &r : rows) {
        end->setBackgroundViewFrame(r.fullScreen);
        EXPECT_EQ(end->backgroundView->frame().origin.x, r.origin.x);
        EXPECT_EQ(end->backgroundView->frame().origin.y, r.origin.y);
        EXPECT_EQ(end->backgroundView->frame().size.width, size.width);
        EXPECT_EQ(end->backgroundView->frame().size.height, size.height);
    }
    EXPECT_TRUE(end->shouldAutorotateToInterfaceOrientation(3));
    EXPECT_TRUE(end->shouldAutorotateToInterfaceOrientation(4));
    EXPECT_FALSE(end->shouldAutorotateToInterfaceOrientation(1));
}

TEST_F(EndViewTest, TheBackButtonTellsTheDelegateOnceAndReportsEveryPress) {
    // A tap through the driver goes by way of the window and the button's own action, so it also
    // proves that the layout connects the button to close().
    driver.tap(*end->closeButton);
    EXPECT_FALSE(end->view()->superview());
    // Stops the test if no call was recorded, since the next line reads the first sender.
    ASSERT_EQ(listener->calls, std::vector<std::string>{"close"});
    EXPECT_EQ(listener->senders[0], end);
    // Closing lets go of the delegate after telling it. That is why the second close() below adds
    // no call, though it still reports a click.
    EXPECT_FALSE(end->delegate());
    end->close(Value());
    EXPECT_EQ(listener->calls.size(), 1u);
    EXPECT_EQ(g_clickIds, (std::vector<std::string>{"eof_dialog_close_button", "eof_dialog_close_button"}));
}

TEST_F(EndViewTest, TheStoreButtonKeepsTheDelegate) {
    // Going to the store also removes the view but, unlike closing, keeps the delegate, so the
    // delegate can still hear a later call.
    end->gotoAppStore(Value());
    EXPECT_EQ(listener->calls, std::vector<std::string>{"store"});
    EXPECT_EQ(end->delegate(), listener);
    EXPECT_FALSE(end->view()->superview());
    EXPECT_EQ(g_clickIds, std::vector<std::string>{"eof_dialog_goto_appstore_button"});
}

TEST_F(EndViewTest, ADelegateThatDeclaresNothingHearsNothing) {
    auto silent = std::make_shared<SilentListener>();
    // Replaces the fixture's listener, so both calls below go to a delegate whose class declares
    // no selectors.
    end->setDelegate(silent);
    end->close(Value());
    end->gotoAppStore(Value());
    EXPECT_EQ(silent->heard, 0);
    // Without report functions nothing is called and nothing fails.
    PlayerReportFunc none;
    // Installs an empty set of functions in place of the recording one. The third call is
    // therefore not recorded, and the count stays at the two clicks made before.
    player_set_report_func(&none);
    end->close(Value());
    EXPECT_EQ(g_clickIds.size(), 2u);
}

TEST_F(EndViewTest, TheCountdownShowsTenToZeroThenClosesAsTheButtonDoes) {
    // A repeating timer with the end view as its target. Handing it over with setCloseTimer lets
    // the end view stop it when the countdown runs out.
    auto timer = Timer::scheduled(1.0, end, Selector("timerProc:"), Value(), true);
    end->setCloseTimer(timer);
    for (int tick = 1; tick <= 10; ++tick) {
        // Each advance of one second fires the timer once, so the steps can be checked one by one
        // without real waiting.
        driver.advance(1.0);
        EXPECT_EQ(end->repeatCount(), unsigned(tick));
        // The title shows what is left after the tick: the first tick gives 9 and the tenth gives
        // 0.
        EXPECT_EQ(closeTitle(), "返回列表(" + std::to_string(10 - tick) + ")");
        // Both states must carry the same title, or holding the button down would show an outdated
        // number.
        EXPECT_EQ(end->closeButton->titleForState(kControlStateHighlighted), closeTitle());
    }
    // At 0 the view is still open. It takes the eleventh tick to close it.
    EXPECT_TRUE(listener->calls.empty());
    driver.advance(1.0);
    EXPECT_EQ(listener->calls, std::vector<std::string>{"close"});
    // The automatic close must also end the repeating timer and drop it, or it would go on firing
    // after the view has gone.
    EXPECT_FALSE(timer->isValid());
    EXPECT_FALSE(end->closeTimer());
    EXPECT_EQ(g_clickIds, std::vector<std::string>{"eof_dialog_close_button"});
}

TEST_F(EndViewTest, ClearingTheDelegateStopsTheCountdown) {
    auto timer = Timer::scheduled(1.0, end, Selector("timerProc:"), Value(), true);
    end->setCloseTimer(timer);
    // Without a delegate nobody is left to be told of the close, and the timer is stopped at once
    // rather than at its next tick.
    end->setDelegate({});
    EXPECT_FALSE(timer->isValid());
    driver.advance(3);
    // Three seconds pass without one tick being counted, so the timer really is dead and not
    // merely forgotten.
    EXPECT_EQ(end->repeatCount(), 0u);
}

// ---- the form sheet ----

TEST(LumoFormSheet, TheSheetTakesThePresentedSizeCentredInWholePoints) {
    usePlayerBundle();
    Driver driver;
    auto presenter = std::make_shared<ViewController>();
    driver.window()->setRootViewController(presenter);
    presenter->view()->setFrame({0, 0, 1024, 768});
    auto sheet = std::make_shared<ViewController>();
    // The sheet takes its size from the frame that the page has before it is presented.
    sheet->view()->setFrame({0, 0, 541, 621});
    lumo_presentModalViewControllerWithFormSheet(*presenter, sheet, false);
    // Lets the presentation finish, so that the container and the frames read below are the final
    // ones.
    driver.runUntilIdle();
    EXPECT_EQ(sheet->modalPresentationStyle(), 2);
    EXPECT_EQ(sheet->modalTransitionStyle(), 0);
    auto container = sheet->view()->superview();
    ASSERT_TRUE(container);
    const Rect f = container->frame();
    // (1024 - 541) / 2 is 241.5 and (768 - 621) / 2 is 73.5. Both lose the half point, which keeps
    // the page on whole points.
    EXPECT_EQ(f.origin.x, 241);
    EXPECT_EQ(f.origin.y, 73);
    EXPECT_EQ(f.size.width, 541);
    EXPECT_EQ(f.size.height, 621);
    // The sheet's backdrop went: the page is its only subview.
    ASSERT_EQ(container->subviews().size(), 1u);
    EXPECT_EQ(container->subviews()[0], sheet->view());
    EXPECT_TRUE(lumo_isCurrentVisible(*sheet));
    EXPECT_EQ(lumo_parentViewController(*sheet), presenter);

    auto full = std::make_shared<ViewController>();
    // Starts with the form sheet's style on purpose: the full-screen helper has to overwrite it
    // with 0.
    full->setModalPresentationStyle(2);
    // The sheet is dismissed, and the driver run until idle, before the same presenter is used to
    // present the next controller.
    sheet->dismissModalViewControllerAnimated(false);
    driver.runUntilIdle();
    lumo_presentFullScreenModalViewController(*presenter, full, false);
    EXPECT_EQ(full->modalPresentationStyle(), 0);
    EXPECT_EQ(presenter->presentedViewController(), full);
    auto unloaded = std::make_shared<ViewController>();
    // A controller whose view was never asked for and never placed in a window does not count as
    // visible.
    EXPECT_FALSE(lumo_isCurrentVisible(*unloaded));
}
