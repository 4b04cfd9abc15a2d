// The overlay controller: the four mask pieces from the resource bundle's
// layout file, placed by the clear rectangle in the framework's window,
// faded in and out, and taps on them.
#include <gtest/gtest.h>

#include "framework/CV/CVFramework.h"
#include "platform/ui/driver.h"
#include "platform/ui/text_input.h"
#include "widget_snapshots.h"
#include "widgets/CVOverlayViewController.h"

using namespace platform;

namespace {

// Shows and hides the overlay in a simulated window and reads back where its pieces lie, how
// opaque they are and whether they still have a superview. SetUp puts a white page in the driver's
// window and hands that window to the framework object, because showing adds the pieces to the
// framework's window and not to the controller's own view. Fades are stepped by advancing the
// driver's clock, and taps sent through the driver reach this recorder, which notes the mask's
// state at the moment of the call.
class OverlayTapRecorder : public Object, public CVOverlayViewControllerDelegate {
public:
    int taps = 0;
    // Written anew on every tap, so it tells about the latest one. It is how a test sees the order
    // of hiding and telling the delegate: false means the mask had already gone when the call
    // came.
    bool maskShownAtTap = false;
    void onOverlayViewTapped(CVOverlayViewController &c) override {
        ++taps;
        maskShownAtTap = c.topView->superview() != nullptr;
    }
};

class Overlay : public ::testing::Test {
protected:
    void SetUp() override {
        widget_tests::configureLook();
        backdrop = std::make_shared<View>(Rect{0, 0, 1024, 768});
        backdrop->setBackgroundColor(Color::whiteColor());
        driver.window()->addSubview(backdrop);
        CVFramework::getObj()->setWindow(driver.window());
        overlay = CVOverlayViewController::createObjForMe();
    }
    void TearDown() override { CVFramework::getObj()->resetForTesting(); }
    std::vector<std::shared_ptr<View>> pieces() const {
        return {overlay->topView, overlay->leftView, overlay->rightView, overlay->bottomView};
    }

    // Declared first and so destroyed last: the fixture lets go of the overlay and the page while
    // the driver still exists.
    Driver driver;
    std::shared_ptr<View> backdrop;
    std::shared_ptr<CVOverlayViewController> overlay;
};

TEST_F(Overlay, MadeFromTheResourceBundleWithATapOnEachPiece) {
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->alpha, 0.5f);
    EXPECT_EQ(overlay->tag, 0);
    ASSERT_NE(overlay->retainView(), nullptr);
    const auto &view = overlay->view();
    EXPECT_EQ(view->superview(), overlay->retainView());
    for (const auto &piece : pieces()) {
        ASSERT_NE(piece, nullptr);
        ASSERT_EQ(piece->gestureRecognizers().size(), 1u);
        EXPECT_NE(std::dynamic_pointer_cast<TapGestureRecognizer>(piece->gestureRecognizers()[0]), nullptr);
    }
    EXPECT_EQ(overlay->topTap, overlay->topView->gestureRecognizers()[0]);
    EXPECT_NE(std::dynamic_pointer_cast<CVOverlayViewController>(Class::named("CVOverlayViewController")->create()),
              nullptr);
    EXPECT_FALSE(overlay->shouldAutorotateToInterfaceOrientation(InterfaceOrientationPortrait));
}

TEST_F(Overlay, PiecesSurroundTheClearRectangle) {
    // The clear rectangle is given relative to this one. In the first case the top piece is 100
    // high from y 50, the sides start at 50 + 100 = 150, the right piece at 100 + 200 + 300 = 600
    // with the remaining 300 of width, and the bottom one at 150 + 40 = 190. The bottom piece
    // keeps the full height of 600, so it runs past the lower edge at 650.
    const Rect w{100, 50, 800, 600};
    struct Case {
        const char *name;
        Rect clip;
        Rect top, left, right, bottom;
    };
    // A negative offset cuts the piece on that side to size 0 but still shifts its neighbours:
    // with x -20 the right piece starts at 100 - 20 + 300 = 380 and is 900 - 380 = 520 wide.
    const Case cases[] = {
        {"inside", {200, 100, 300, 40},
         {100, 50, 800, 100}, {100, 150, 200, 40}, {600, 150, 300, 40}, {100, 190, 800, 600}},
        {"at the left edge", {0, 100, 300, 40},
         {100, 50, 800, 100}, {100, 150, 0, 40}, {400, 150, 500, 40}, {100, 190, 800, 600}},
        {"left of the rectangle", {-20, 100, 300, 40},
         {100, 50, 800, 100}, {100, 150, 0, 40}, {380, 150, 520, 40}, {100, 190, 800, 600}},
        {"above the rectangle", {200, -10, 300, 40},
         {100, 50, 800, 0}, {100, 40, 200, 40}, {600, 40, 300, 40}, {100, 80, 800, 600}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = driver.window()->subviews().size();
        overlay->showInWindowRect(w, c.clip, false);
        EXPECT_EQ(overlay->view()->frame(), w);
        EXPECT_EQ(overlay->topView->frame(), c.top);
        EXPECT_EQ(overlay->leftView->frame(), c.left);
        EXPECT_EQ(overlay->rightView->frame(), c.right);
        EXPECT_EQ(overlay->bottomView->frame(), c.bottom);
        // In the window on top of everything: left, top, right, bottom.
        const auto &subviews = driver.window()->subviews();
        ASSERT_EQ(subviews.size(), before + 4);
        EXPECT_EQ(subviews[before], overlay->leftView);
        EXPECT_EQ(subviews[before + 1], overlay->topView);
        EXPECT_EQ(subviews[before + 2], overlay->rightView);
        EXPECT_EQ(subviews[before + 3], overlay->bottomView);
        for (const auto &piece : pieces()) EXPECT_EQ(piece->alpha(), 0.5f);
        overlay->hide(false);
        for (const auto &piece : pieces()) EXPECT_EQ(piece->superview(), nullptr);
    }

    // On screen: the clear rectangle shows the white page, the pieces dim it.
    overlay->showInWindowRect(w, cases[0].clip, false);
    auto shot = driver.snapshot();
    widget_tests::writeSnapshot("overlay_mask", shot);
    EXPECT_EQ(Driver::pixelAt(*shot, {400, 170}), (Image::Pixel{255, 255, 255, 255})); // inside the clear one
    // The top piece covers y 50 to 150 here. Half opacity over white leaves 255 x 0.5 = 127.5, and
    // the tolerance of 2 takes up rounding.
    const Image::Pixel dimmed = Driver::pixelAt(*shot, {400, 120});
    EXPECT_NEAR(dimmed.r, 128, 2);
    EXPECT_EQ(Driver::pixelAt(*shot, {50, 20}), (Image::Pixel{255, 255, 255, 255})); // outside W
}

TEST_F(Overlay, FadesInAndOutInAThirdOfASecondAndRestoresItsAlpha) {
    overlay->alpha = 0.8f;
    overlay->showInWindowRect({0, 0, 1024, 768}, {100, 100, 200, 50}, true);
    for (const auto &piece : pieces()) EXPECT_EQ(piece->alpha(), 0.8f); // the model at once
    driver.advance(0.15);
    // The opacity on its way is in the presentation state, while alpha() already holds the end
    // value. The bounds are wide enough not to hang on the exact timing curve.
    const CGFloat mid = overlay->topView->layer().presentationState().opacity;
    EXPECT_GT(mid, 0.05f);
    EXPECT_LT(mid, 0.75f);
    // 0.15 + 0.2 = 0.35 seconds is just past a third of a second, so the fade must have ended.
    driver.advance(0.2);
    EXPECT_EQ(overlay->topView->layer().presentationState().opacity, 0.8f);

    overlay->hide(true);
    driver.advance(0.15);
    EXPECT_NE(overlay->topView->superview(), nullptr); // still fading
    driver.advance(0.2);
    for (const auto &piece : pieces()) {
        EXPECT_EQ(piece->superview(), nullptr);
        EXPECT_EQ(piece->alpha(), 0.8f); // ready for the next show
    }
    overlay->showInWindowRect({0, 0, 1024, 768}, {100, 100, 200, 50}, false);
    EXPECT_EQ(overlay->leftView->alpha(), 0.8f);
    EXPECT_EQ(overlay->leftView->layer().presentationState().opacity, 0.8f);
}

TEST_F(Overlay, WithoutAFrameworkWindowThePiecesGoNowhere) {
    CVFramework::getObj()->setWindow(nullptr);
    const size_t before = driver.window()->subviews().size();
    overlay->showInWindowRect({0, 0, 1024, 768}, {100, 100, 200, 50}, true);
    for (const auto &piece : pieces()) EXPECT_EQ(piece->superview(), nullptr);
    // The frames are still worked out without a window: the top piece is as high as the clear
    // rectangle's y of 100.
    EXPECT_EQ(overlay->topView->frame(), (Rect{0, 0, 1024, 100}));
    // Both ways of hiding must cope with pieces that have no superview, also when a fade's time
    // has run out.
    overlay->hide(true);
    driver.advance(1);
    overlay->hide(false);
    EXPECT_EQ(driver.window()->subviews().size(), before);
}

TEST_F(Overlay, TapResignsTheResponderAndHidesOnlyWhenThereIsOne) {
    auto field = std::make_shared<TextField>(Rect{420, 110, 160, 30});
    driver.window()->addSubview(field);
    auto recorder = std::make_shared<OverlayTapRecorder>();
    overlay->delegate = recorder;

    // Without a responder the mask stays and the delegate hears the tap.
    overlay->showInWindowRect({0, 0, 1024, 768}, {400, 100, 200, 50}, false);
    driver.tap({512, 400});
    EXPECT_EQ(recorder->taps, 1);
    EXPECT_NE(overlay->bottomView->superview(), nullptr);
    driver.advance(1);

    // With one: it resigns, the mask goes (before the delegate hears of it).
    ASSERT_TRUE(field->becomeFirstResponder());
    overlay->responder = field;
    driver.tap({50, 120}); // on the left piece
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_EQ(recorder->taps, 2);
    EXPECT_FALSE(recorder->maskShownAtTap);
    for (const auto &piece : pieces()) EXPECT_EQ(piece->superview(), nullptr);

    // Without a delegate a tap only hides.
    overlay->delegate.reset();
    overlay->showInWindowRect({0, 0, 1024, 768}, {400, 100, 200, 50}, false);
    driver.advance(1);
    // The responder is still set although it has already resigned, and that is enough for the tap
    // to hide the mask.
    driver.tap({512, 20});
    EXPECT_EQ(overlay->topView->superview(), nullptr);
}

} // namespace
