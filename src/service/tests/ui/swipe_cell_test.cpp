// The swipe-action cell: when a pan may begin, how a pan moves the content
// and what its end decides, the bar's build, the bounces of opening, closing
// and the delegate's timing. Pans come through the driver's touches or, for
// exact translations and velocities, through the recogniser's simulation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/ui/driver.h"
#include "service/Base/LMBaseTableViewCell.h"

using namespace platform;

namespace {

// Stands in as the cell's delegate and logs each message in order, so a test can check both what
// was told and when. Selection is logged by the state the cell already has at the time of the
// call.
class CellLog : public Object, public LMBaseTableViewCellDelegate {
    PLATFORM_DECLARE_CLASS(CellLog)
public:
    std::vector<std::string> events;
    // Where the content showed and stood when the end of a slide was told.
    float shownAtEnd = 0, modelAtEnd = 0;
    void cellDidSelected(LMBaseTableViewCell &cell) override {
        events.push_back(cell.isSelected() ? "selected" : "deselected");
    }
    void cellDidBeginPan(LMBaseTableViewCell &) override { events.push_back("begin"); }
    void cellDidEndPan(LMBaseTableViewCell &cell) override {
        events.push_back("end");
        // The presentation state is where the content appears on screen at this moment, while the
        // centre is the model value, which jumps to the target as soon as an animation is set up.
        // Reading the screen position tells a message sent before a slide from one sent after it.
        shownAtEnd = cell.contentView()->layer().presentationState().position.x;
        modelAtEnd = cell.contentView()->center().x;
    }
};
PLATFORM_DEFINE_CLASS(CellLog, Object)

constexpr CGFloat W = 320, H = 60, B = 100;

// Puts one cell in the driver's window at the left edge, from y 100 to 160, so touches at y 130
// hit its middle and window x equals cell x. The content rests with its centre at 160 and stands
// open at 60, one bar width (100) further left.
class SwipeCellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The class object is shared by all tests of the process, so its selectors are declared a
        // single time, although SetUp runs before each test.
        static bool declared = false;
        if (!declared) {
            CellLog::staticClass().declare("cellDidBeginPan:");
            CellLog::staticClass().declare("cellDidEndPan:");
            declared = true;
        }
        cell_ = LMBaseTableViewCell::make(TableViewCellStyle::Default, "swipe");
        cell_->setFrame({0, 100, W, H});
        actions_ = std::make_shared<View>(Rect{0, 0, B, H});
        cell_->setActionBarContentView(actions_);
        log_ = std::make_shared<CellLog>();
        cell_->setDelegate(log_);
        content_ = cell_->contentView();
        driver_.window()->addSubview(cell_);
        driver_.runUntilIdle();
    }
    // The device is shared by the whole process. Without this, a bar test that stops early could
    // leave version 5.1 set for the tests after it.
    void TearDown() override { Device::current().setSystemVersion("7.1"); }

    // Gives the model centre. During an animation this is already the target of the step, so
    // checks of what is on screen read the layer's presentation state instead.
    float centerX() const { return content_->center().x; }
    // A pan by simulation: began at x0, moved to x1, ended with translation
    // t and velocity v (the cell is at the window's left edge).
    void pan(float x0, float x1, float t, float v) {
        auto g = cell_->panGesture();
        g->simulate(GestureState::Began, Point{x0, 130});
        g->simulate(GestureState::Changed, Point{x1, 130});
        // Translation and velocity are set after the last move and before the end, so the cell
        // decides on exactly these numbers and not on the distance x1 - x0.
        g->setTranslation({t, 0}, cell_.get());
        g->setSimulatedVelocity({v, 0});
        g->simulate(GestureState::Ended, Point{x1, 130});
    }
    void open() {
        cell_->pushActionBarVisible(false);
        driver_.runUntilIdle();
    }

    Driver driver_;
    std::shared_ptr<LMBaseTableViewCell> cell_;
    std::shared_ptr<View> actions_, content_;
    std::shared_ptr<CellLog> log_;
};

// A closed cell accepts leftward pans, an open one rightward pans too, and the sideways part must
// be strictly larger than the vertical: (-6, 5) begins, while (-5, -6) and the tie (5, 5) on an
// open cell do not.
TEST_F(SwipeCellTest, WhenAPanMayBegin) {
    auto g = cell_->panGesture();
    struct Case {
        bool open;
        Point t;
        bool begins;
    };
    for (const Case &c : {Case{false, {5, 0}, false}, Case{false, {-5, 0}, true}, Case{false, {-5, -6}, false},
                          Case{false, {0, 0}, false}, Case{false, {-6, 5}, true}, Case{true, {5, 0}, true},
                          Case{true, {5, 5}, false}}) {
        // The answer depends on whether the bar is open, so each case sets that state itself and
        // doesn't rely on the case before it.
        if (c.open) open();
        else cell_->pushActionBarHidden(false);
        g->setTranslation(c.t, cell_->superview().get());
        EXPECT_EQ(cell_->gestureRecognizerShouldBegin(*g), c.begins)
            << (c.open ? "open " : "closed ") << c.t.x << "," << c.t.y;
    }
    auto other = std::make_shared<PanGestureRecognizer>();
    // The cell's own pan now holds a leftward translation that would be accepted on a closed cell.
    // A different recogniser must still be refused, so the answer can't come from the own pan's
    // numbers.
    g->setTranslation({-50, 0}, nullptr);
    EXPECT_FALSE(cell_->gestureRecognizerShouldBegin(*other));
}

TEST_F(SwipeCellTest, DragsThroughTheTouchPath) {
    // Rightward on a closed cell: the pan never begins.
    driver_.drag({100, 130}, {250, 130});
    EXPECT_EQ(cell_->actionBar(), nullptr);
    EXPECT_EQ(centerX(), W / 2);
    EXPECT_TRUE(log_->events.empty());

    // Leftward, far: the content follows the finger, then opens.
    driver_.touchDown(1, {300, 130});
    // The first move of 20 points gets the pan recognised and the second moves the content. Travel
    // therefore counts from 280: 280 - 200 = 80, which puts the centre at 160 - 80 = 80.
    driver_.touchMove(1, {280, 130});
    driver_.touchMove(1, {200, 130});
    ASSERT_NE(cell_->actionBar(), nullptr);
    EXPECT_EQ(log_->events, std::vector<std::string>{"begin"});
    EXPECT_FLOAT_EQ(centerX(), W / 2 - 80); // from where the pan began, at 280
    // The background covers just the strip the content has uncovered: 80 points wide, starting at
    // 320 - 80 = 240.
    EXPECT_EQ(cell_->actionBarBackgroundImageView()->frame(), (Rect{W - 80, 0, 80, H}));
    driver_.advance(0.5); // the finger rests: no speed at the lift
    driver_.touchUp(1, {200, 130});
    EXPECT_FALSE(cell_->bActionBarHidden());
    driver_.advance(0.5);
    EXPECT_FLOAT_EQ(centerX(), W / 2 - B);
}

// At the end of a pan the direction of release outweighs the distance: -100 opens when released at
// rest but closes with a rightward speed of 50. A short pan needs leftward speed to open, and
// without it even an open cell closes after a leftward pan of 10.
TEST_F(SwipeCellTest, WhatTheEndOfAPanDecides) {
    struct Case {
        const char *what;
        bool startOpen;
        float x0, x1, t, v;
        bool opens;
    };
    // 481 points per second, just over one and a half cell widths. The table fixes that 100
    // leftward is too slow to open after a short pan and that 481 is enough.
    const float fast = 1.5f * W + 1;
    for (const Case &c : {
             Case{"short slow leftward", false, 300, 270, -30, -100, false},
             Case{"short fast leftward", false, 300, 270, -30, -fast, true},
             Case{"far leftward", false, 300, 200, -100, 0, true},
             Case{"far leftward released moving right", false, 300, 200, -100, 50, false},
             Case{"fast leftward released moving right", false, 300, 200, -100, fast, false},
             Case{"short rightward on an open cell", true, 100, 120, 20, 0, false},
             Case{"far rightward on an open cell", true, 100, 200, 100, 10, false},
             Case{"far leftward on an open cell", true, 200, 130, -70, 0, true},
             Case{"fast leftward on an open cell", true, 200, 190, -10, -fast, true},
             Case{"short slow leftward on an open cell", true, 200, 190, -10, 0, false},
             Case{"nothing moved", false, 300, 300, 0, 0, false},
         }) {
        if (c.startOpen) open();
        else cell_->pushActionBarHidden(false);
        pan(c.x0, c.x1, c.t, c.v);
        // Longer than the whole opening with its bounce, which has settled 0.35 seconds after the
        // call, so the checks below see the final state.
        driver_.advance(0.5);
        EXPECT_EQ(!cell_->bActionBarHidden(), c.opens) << c.what;
        EXPECT_FLOAT_EQ(centerX(), c.opens ? W / 2 - B : W / 2) << c.what;
        // The bar exists only while the cell is open. A pan that ends closed must also take away
        // the bar it brought up, even if the finger never moved.
        EXPECT_EQ(cell_->actionBar() != nullptr, c.opens) << c.what;
    }
}

TEST_F(SwipeCellTest, ContentMovesOnlyInsideTheCell) {
    auto g = cell_->panGesture();
    // The beginning stores the finger's x and the content's centre. The expected places below are
    // all offsets from this pair: a finger at 250 gives 160 + (250 - 300) = 110.
    g->simulate(GestureState::Began, Point{300, 130});
    EXPECT_EQ(cell_->fBeginTouchPointX(), 300);
    EXPECT_EQ(cell_->fBeginCellCenterX(), W / 2);
    struct Case {
        float x;        // the finger
        float centre;   // where the content stands after
        // 1 when the finger is right of where the pan began, otherwise 0. It isn't measured from
        // the previous move: going from -20 to 21 is a step to the right, yet still gives 0
        // because 21 is left of 300.
        int direction;
    };
    for (const Case &c : {Case{250, W / 2 - 50, 0}, Case{310, W / 2, 1} /* never right of rest */, Case{300, W / 2, 0},
                          Case{300 - W, W / 2, 0} /* exactly -W/2: stays */, Case{21, W / 2 - 279, 0},
                          Case{350, W / 2, 1}}) {
        // Back to rest before each move, so that a refused move shows as an unchanged 160. A
        // finger at -20 would put the centre at exactly -160, which is already outside the allowed
        // range, while 21 gives -119 and is accepted.
        content_->setCenter({W / 2, content_->center().y});
        g->simulate(GestureState::Changed, Point{c.x, 130});
        EXPECT_FLOAT_EQ(centerX(), c.centre) << c.x;
        EXPECT_EQ(cell_->eLastPanDirection(), c.direction) << c.x;
        if (c.centre < W / 2) {
            const Rect f = content_->frame();
            EXPECT_EQ(cell_->actionBarBackgroundImageView()->frame(), (Rect{W + f.origin.x, f.origin.y, -f.origin.x, H}))
                << c.x;
        }
    }
    // The state possible and the like change nothing.
    g->simulate(GestureState::Possible, Point{10, 130});
    // The last real move, to 350, left 1. Handling the point at 10 would have turned it to 0.
    EXPECT_EQ(cell_->eLastPanDirection(), 1);
}

TEST_F(SwipeCellTest, TheBarIsBuiltOnceBelowTheContent) {
    struct Case {
        const char *version;
        bool capInsets;
    };
    for (const Case &c : {Case{"5.1", false}, Case{"6.0", true}, Case{"7.1", true}}) {
        // The version must be set before the bar is built, since it decides how the background
        // image is made stretchable: with cap widths on 5.1, with cap insets from 6.0.
        Device::current().setSystemVersion(c.version);
        // The cell keeps its background from one bar to the next, so it is dropped here. Otherwise
        // the second case would meet the image made for the first version.
        cell_->setActionBarBackgroundImageView(nullptr);
        cell_->pushActionBarHidden(false);
        cell_->ensureActionBarExist();
        auto bar = cell_->actionBar();
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->frame(), (Rect{0, 0, W, H}));
        auto background = cell_->actionBarBackgroundImageView();
        ASSERT_NE(background->image(), nullptr);
        if (c.capInsets) {
            EXPECT_TRUE(background->image()->isResizable()) << c.version;
            EXPECT_EQ(background->image()->capInsets(), (EdgeInsets{15, 15, 15, 15})) << c.version;
        } else {
            EXPECT_EQ(background->image()->leftCapWidth(), 15) << c.version;
            EXPECT_EQ(background->image()->topCapHeight(), 15) << c.version;
        }
        // Subviews are drawn in list order: the background lies at the bottom, the vein above it
        // and the action view on top.
        ASSERT_EQ(bar->subviews().size(), 3u);
        EXPECT_EQ(bar->subviews()[0], background);
        auto vein = std::dynamic_pointer_cast<ImageView>(bar->subviews()[1]);
        ASSERT_NE(vein, nullptr);
        EXPECT_EQ(vein->frame(), (Rect{{0, 0}, Image::named("cell_action_bar_vein")->size()}));
        EXPECT_EQ(bar->subviews()[2], actions_);
        // The action view was created at x 0. Building the bar moves it to the right edge, 320 -
        // 100 = 220, and keeps its size.
        EXPECT_EQ(actions_->frame(), (Rect{W - B, 0, B, H}));
        const auto &siblings = cell_->subviews();
        auto at = std::find(siblings.begin(), siblings.end(), content_);
        // Stops the test if the content is the first subview, because at - 1 would then step
        // before the start of the list.
        ASSERT_NE(at, siblings.begin());
        EXPECT_EQ(*(at - 1), bar);
        cell_->ensureActionBarExist();
        EXPECT_EQ(cell_->actionBar(), bar);
    }
    // The background goes into the next bar.
    auto background = cell_->actionBarBackgroundImageView();
    cell_->pushActionBarHidden(false);
    cell_->ensureActionBarExist();
    EXPECT_EQ(cell_->actionBarBackgroundImageView(), background);
}

// The content overshoots by 7 points in the direction it travels, then returns. From 30 it moves
// right to 60 and on to 67, from 120 it moves left to 60 and on to 53.
TEST_F(SwipeCellTest, OpeningBouncesTowardsItsTravel) {
    struct Case {
        const char *what;
        float dragTo; // content centre before opening
        float bounce;
    };
    for (const Case &c : {Case{"past the open position", W / 2 - B - 30, 7}, Case{"short of it", W / 2 - 40, -7}}) {
        cell_->pushActionBarHidden(false);
        auto g = cell_->panGesture();
        g->simulate(GestureState::Began, Point{300, 130});
        // Turns the wanted centre into a finger position: for 30 the finger goes to 300 - (160 -
        // 30) = 170.
        g->simulate(GestureState::Changed, Point{300 - (W / 2 - c.dragTo), 130});
        log_->events.clear();
        cell_->pushActionBarVisible(true);
        // Told at the start, before the content reached its place.
        EXPECT_EQ(log_->events, std::vector<std::string>{"end"}) << c.what;
        EXPECT_FLOAT_EQ(log_->shownAtEnd, c.dragTo) << c.what;
        EXPECT_FALSE(cell_->bActionBarHidden());
        // The checks fall 0.05, 0.15, 0.25 and 0.35 seconds after the call. The first three read
        // the target of the step then under way, the last one what is on screen.
        driver_.advance(0.05);
        EXPECT_FLOAT_EQ(centerX(), W / 2 - B) << c.what;
        driver_.advance(0.1);
        EXPECT_FLOAT_EQ(centerX(), W / 2 - B + c.bounce) << c.what;
        // The background follows the bounce so that no gap opens beside the content: at +7 it
        // starts at 227 and is 93 wide, at -7 it starts at 213 and is 107 wide.
        EXPECT_EQ(cell_->actionBarBackgroundImageView()->frame(), (Rect{W - B + c.bounce, 0, B - c.bounce, H})) << c.what;
        driver_.advance(0.1);
        EXPECT_FLOAT_EQ(centerX(), W / 2 - B) << c.what;
        driver_.advance(0.1);
        EXPECT_FLOAT_EQ(content_->layer().presentationState().position.x, W / 2 - B) << c.what;
        EXPECT_EQ(cell_->actionBarBackgroundImageView()->frame(), (Rect{W - B, 0, B, H})) << c.what;
    }
}

TEST_F(SwipeCellTest, ClosingRemovesTheBarAtTheEnd) {
    open();
    log_->events.clear();
    cell_->pushActionBarHidden(true);
    EXPECT_EQ(log_->events, std::vector<std::string>{"end"});
    // The flag changes at once, but the bar stays until the slide is over, because the content
    // still uncovers it on the way. Code that asks for the bar while closing can thus find one
    // although the flag says hidden.
    EXPECT_TRUE(cell_->bActionBarHidden());
    EXPECT_FLOAT_EQ(log_->shownAtEnd, W / 2 - B);
    EXPECT_NE(cell_->actionBar(), nullptr);
    driver_.advance(0.05);
    EXPECT_NE(cell_->actionBar(), nullptr);
    const float midway = content_->layer().presentationState().position.x;
    EXPECT_GT(midway, W / 2 - B);
    EXPECT_LT(midway, W / 2);
    driver_.advance(0.1);
    EXPECT_EQ(cell_->actionBar(), nullptr);
    EXPECT_FLOAT_EQ(centerX(), W / 2);
}

// Without an action view there is no width to open by: the content stays at 160, yet the bar is
// built and the cell counts as open.
TEST_F(SwipeCellTest, WithoutActionViewAndDelegateMessages) {
    cell_->setActionBarContentView(nullptr);
    cell_->pushActionBarVisible(true);
    driver_.advance(0.5);
    EXPECT_FLOAT_EQ(centerX(), W / 2);
    EXPECT_NE(cell_->actionBar(), nullptr);
    EXPECT_FALSE(cell_->bActionBarHidden());

    log_->events.clear();
    cell_->setSelected(true, false);
    cell_->setSelected(false, false);
    EXPECT_EQ(log_->events, (std::vector<std::string>{"selected", "deselected"}));

    // Without its pan the cell no longer slides.
    cell_->pushActionBarHidden(false);
    cell_->removePanGesture();
    EXPECT_TRUE(cell_->gestureRecognizers().empty());
    // A leftward drag of 200 points, which would bring up the bar if the pan were still attached.
    driver_.drag({300, 130}, {100, 130});
    EXPECT_EQ(cell_->actionBar(), nullptr);
    cell_->resetPanGesture();
    EXPECT_EQ(cell_->gestureRecognizers().size(), 1u);
}

} // namespace
