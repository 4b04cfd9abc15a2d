// The view helpers: shadows, keyed fades, frame geometry by edge, subviews by
// index, the centred row, the tap recogniser, views from layout files, and
// the scroll-view and web-view helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/CV/CVFramework.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/strings.h"
#include "platform/ui/driver.h"
#include "platform/ui/table_view.h"
#include "widgets/UIView+CVUI.h"
#include "widgets/UIView+x.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Googletest builds a new fixture object for each test, so every test has its own Driver. Tests
// that need a window, a tap, rendered pixels or the passing of time go through it, and time moves
// forward when they call advance, which keeps the animation checks independent of real time.
class ViewCategories : public ::testing::Test {
protected:
    Driver driver;
};

// ---- shadows and fades ----

TEST_F(ViewCategories, BarShadowRemovalKeepsTheColourAndDefaultShadow) {
    auto view = std::make_shared<View>(Rect{0, 0, 100, 40});
    // Starts from red so that the black found afterwards can only come from the bar shadow call.
    view->layer().setShadowColor(Color::redColor());
    cv_applyBarShadow(view.get());
    EXPECT_EQ(view->layer().shadowColor(), Color::blackColor());
    EXPECT_FLOAT_EQ(view->layer().shadowOpacity(), 0.4f);
    // The expected height is read from the framework's configuration, so the check follows that
    // setting instead of fixing a number here.
    EXPECT_EQ(view->layer().shadowOffset(), (Size{0, CVFramework::getConfig()->CVVC().fBarShadowHeight}));

    cv_removeBarShadow(view.get());
    EXPECT_EQ(view->layer().shadowOffset(), (Size{0, 0}));
    EXPECT_EQ(view->layer().shadowOpacity(), 0);
    EXPECT_EQ(view->layer().shadowColor(), Color::blackColor()); // left as the bar shadow set it

    // The colour is black by now, so a removal that reset it to black would go unnoticed. Setting
    // red again tells "leaves the colour alone" apart from "sets it to black".
    view->layer().setShadowColor(Color::redColor());
    cv_removeBarShadow(view.get());
    EXPECT_EQ(view->layer().shadowColor(), Color::redColor());

    cv_applyDefaultShadow(view.get());
    EXPECT_EQ(view->layer().shadowColor(), Color::blackColor());
    EXPECT_EQ(view->layer().shadowOffset(), (Size{1, 1}));
    EXPECT_FLOAT_EQ(view->layer().shadowOpacity(), 0.2f);

    cv_applyBarShadow(nullptr); // no view: nothing happens
    cv_removeBarShadow(nullptr);
    cv_applyDefaultShadow(nullptr);
}

TEST_F(ViewCategories, AFadeReplacesTheAnimationUnderItsKeyAndCrossFadesTheNextChange) {
    auto view = std::make_shared<View>(Rect{0, 0, 200, 200});
    // The red view is put on screen and settled before any fade is added, so the later switch to
    // blue is a change from a picture already shown.
    view->setBackgroundColor(Color::redColor());
    driver.window()->addSubview(view);
    driver.runUntilIdle();

    cv_applyFadeAnimationWithKey(view.get(), "CVFade");
    auto first = std::dynamic_pointer_cast<Transition>(view->layer().animationForKey("CVFade"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->type(), kTransitionFade);
    EXPECT_EQ(first->duration(), static_cast<double>(0.3f)); // the float widened, not 0.3
    ASSERT_TRUE(first->timingFunction().has_value());
    EXPECT_EQ(first->timingFunction()->controlPoint(1), MediaTimingFunction::defaultFunction().controlPoint(1));

    // Adding under a key already in use replaces the transition: the object differs from the first
    // and carries the new duration of one second.
    cv_applyFadeAnimationWithKey(view.get(), "CVFade", 1.0f);
    auto second = view->layer().animationForKey("CVFade");
    EXPECT_NE(second, first);
    EXPECT_EQ(second->duration(), 1.0);
    cv_applyFadeAnimationWithKey(view.get(), "Fade", 0.5f);
    // The keys are sorted before comparing, so the test does not depend on the order in which the
    // layer lists them.
    std::vector<std::string> keys = view->layer().animationKeys();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"CVFade", "Fade"}));
    // Removing one key leaves the other in place. The one-second "CVFade" is what animates the
    // colour change below, and the advances are chosen for its length, not for the half second of
    // "Fade".
    cv_removeFadeAnimationWithKey(view.get(), "Fade");
    EXPECT_EQ(view->layer().animationForKey("Fade"), nullptr);

    // The next change shows gradually: half-way through the second fade
    // the picture is between red and blue.
    view->setBackgroundColor(Color::blueColor());
    driver.advance(0.5);
    const Image::Pixel mid = Driver::pixelAt(*driver.snapshot(), {100, 100});
    // The bounds are loose on purpose: the default timing curve is not linear, so half the time
    // does not mean an equal mix of the two colours. It is enough that both are still visible.
    EXPECT_GT(mid.r, 10);
    EXPECT_GT(mid.b, 10);
    // Together with the first advance this makes 1.1 seconds, past the end of the one-second fade,
    // so only pure blue may remain.
    driver.advance(0.6);
    const Image::Pixel end = Driver::pixelAt(*driver.snapshot(), {100, 100});
    EXPECT_EQ(end.r, 0);
    EXPECT_EQ(end.b, 255);

    cv_applyFadeAnimationWithKey(nullptr, "CVFade"); // no view: nothing happens
    cv_removeFadeAnimationWithKey(nullptr, "CVFade");
}

// ---- frame geometry ----

TEST_F(ViewCategories, EdgeSettersMoveOrResizeTheFrame) {
    // One edge setter with the whole frame expected after it. Comparing all four numbers also
    // catches a setter that disturbs a part it should leave alone.
    struct Case {
        const char *what;
        std::function<void(View &)> change;
        Rect frame;
    };
    // Each result starts from the frame {10, 20, 100, 50}. A right edge of 300 gives x = 300 - 100
    // = 200, a bottom edge of 300 gives y = 300 - 50 = 250, and the offset gives 10 - 4 = 6 and 20
    // + 6 = 26.
    const Case cases[] = {
        {"setLeft", [](View &v) { setLeft(v, 5); }, {5, 20, 100, 50}},
        {"setTop", [](View &v) { setTop(v, 7); }, {10, 7, 100, 50}},
        {"setRight subtracts the width", [](View &v) { setRight(v, 300); }, {200, 20, 100, 50}},
        {"setBottom subtracts the height", [](View &v) { setBottom(v, 300); }, {10, 250, 100, 50}},
        {"setPosition", [](View &v) { setPosition(v, {1, 2}); }, {1, 2, 100, 50}},
        {"offset", [](View &v) { offset(v, {-4, 6}); }, {6, 26, 100, 50}},
        {"setWidth", [](View &v) { setWidth(v, 30); }, {10, 20, 30, 50}},
        {"setHeight", [](View &v) { setHeight(v, 30); }, {10, 20, 100, 30}},
        {"setSize", [](View &v) { setSize(v, {3, 4}); }, {10, 20, 3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new view for each case keeps one change from adding to the next.
        View view(Rect{10, 20, 100, 50});
        c.change(view);
        EXPECT_EQ(view.frame(), c.frame);
    }

    View view(Rect{10, 20, 100, 50});
    EXPECT_EQ(left(view), 10);
    EXPECT_EQ(top(view), 20);
    EXPECT_EQ(right(view), 110);
    EXPECT_EQ(bottom(view), 70);
    EXPECT_EQ(width(view), 100);
    EXPECT_EQ(height(view), 50);
    EXPECT_EQ(size(view), (Size{100, 50}));

    // The centre of the bounds leaves their origin out.
    view.setBounds({30, 40, 100, 50});
    // Half of 100 by 50 is {50, 25}; adding the bounds origin of {30, 40} would give {80, 65}.
    EXPECT_EQ(boundsCenter(view), (Point{50, 25}));
}

// ---- subviews ----

class RemovalRecorder : public View {
public:
    // The log is borrowed, not owned, so it must still exist whenever an attached view is removed.
    RemovalRecorder(int id, std::vector<int> *log) : View(Rect{0, 0, 10, 10}), id_(id), log_(log) {}
    // Notes the id only while the view still has a parent, and does so before the base call
    // detaches it. A repeated call on a detached view therefore leaves no entry, and the log holds
    // real removals in their order.
    void removeFromSuperview() override {
        if (superview()) log_->push_back(id_);
        View::removeFromSuperview();
    }

private:
    int id_;
    std::vector<int> *log_;
};

TEST_F(ViewCategories, SubviewsByIndexAndClearing) {
    auto holder = std::make_shared<View>(Rect{0, 0, 100, 100});
    View &parent = *holder;
    std::vector<int> removed;
    std::vector<std::shared_ptr<View>> subs;
    for (int i = 0; i < 5; ++i) {
        subs.push_back(std::make_shared<RemovalRecorder>(i, &removed));
        parent.addSubview(subs.back());
    }
    EXPECT_EQ(viewAtIndex(parent, 0), subs[0]);
    EXPECT_EQ(viewAtIndex(parent, 4), subs[4]);
    // An index below zero or equal to the count gives null instead of reaching outside the list.
    EXPECT_EQ(viewAtIndex(parent, -1), nullptr);
    EXPECT_EQ(viewAtIndex(parent, 5), nullptr);
    EXPECT_EQ(indexOfView(parent, subs[3].get()), 3u);
    View stranger;
    EXPECT_EQ(indexOfView(parent, &stranger), kNotFound);

    // Every subview goes, each once and in order, although each removal
    // shortens the live list.
    clearSubviews(parent);
    EXPECT_TRUE(parent.subviews().empty());
    // Walking the live list by a rising index would remove 0, then 2, then 4, because each removal
    // shifts the rest down by one. The full sequence rules that out.
    EXPECT_EQ(removed, (std::vector<int>{0, 1, 2, 3, 4}));
    // Clearing a view that has no subviews does nothing, so the log keeps its five entries.
    clearSubviews(parent);
    EXPECT_EQ(removed.size(), 5u);
}

TEST_F(ViewCategories, CentredRowPlacesSubviewsEdgeToEdge) {
    struct Case {
        const char *what;
        CGFloat parentWidth;
        std::vector<CGFloat> widths;
        std::vector<CGFloat> lefts;
    };
    // The first left edge is (parent width - total width) / 2, and each next one adds the width
    // before it. For 100 and 10 + 20 + 30 that is 20, 30, 50; for 40 and 30 + 30 it is -10, 20.
    const Case cases[] = {
        {"fits", 100, {10, 20, 30}, {20, 30, 50}},
        {"wider than the view: overflows both sides equally", 40, {30, 30}, {-10, 20}},
        {"no subviews", 100, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The row's own origin is not zero, so positions computed in the superview's coordinates
        // instead of the row's would come out 5 too large.
        auto holder = std::make_shared<View>(Rect{5, 5, c.parentWidth, 40});
        View &row = *holder;
        std::vector<std::shared_ptr<View>> subs;
        for (CGFloat w : c.widths) {
            // The starting x of 77 must be overwritten, and the differing heights show that the
            // subviews share a vertical centre, not a top edge.
            subs.push_back(std::make_shared<View>(Rect{77, 3, w, 10 + w}));
            row.addSubview(subs.back());
        }
        layoutSubviewsInCenter(row);
        for (size_t i = 0; i < subs.size(); ++i) {
            EXPECT_EQ(subs[i]->frame().origin.x, c.lefts[i]);
            EXPECT_EQ(subs[i]->center().y, 20); // half the row's height
            EXPECT_EQ(subs[i]->frame().size, (Size{c.widths[i], 10 + c.widths[i]}));
        }
    }
}

// Counts the taps it receives. It is a registered Object class because the recogniser is given a
// selector name and not a C++ function.
class TapTarget : public Object {
    PLATFORM_DECLARE_CLASS(TapTarget)
public:
    int taps = 0;
    void onTap(const Value &) { ++taps; }
};
PLATFORM_DEFINE_CLASS(TapTarget, Object)

TEST_F(ViewCategories, TapRecogniserCallsTheTarget) {
    // Ties the selector name to the C++ method; this has to be done before the tap is delivered.
    TapTarget::staticClass().add("onTap:", &TapTarget::onTap);
    auto target = std::make_shared<TapTarget>();
    auto view = std::make_shared<View>(Rect{0, 0, 100, 100});
    driver.window()->addSubview(view);
    auto tap = addTapGestureRecognizer(*view, target, Selector("onTap:"));
    ASSERT_NE(tap, nullptr);
    EXPECT_EQ(tap->numberOfTapsRequired(), 1);
    EXPECT_EQ(view->gestureRecognizers(), (std::vector<std::shared_ptr<GestureRecognizer>>{tap}));
    driver.tap(*view);
    EXPECT_EQ(target->taps, 1);
}

// Stands as the owner of a layout file, whose outlet fills in the title while the file is loaded.
class NibOwner : public Object {
    PLATFORM_DECLARE_CLASS(NibOwner)
public:
    std::shared_ptr<Label> title;
};
PLATFORM_DEFINE_CLASS(NibOwner, Object)

TEST_F(ViewCategories, ViewFromALayoutFileIsItsFirstObject) {
    // The outlet name must be registered before loading, since the layout file refers to the
    // member by that string.
    NibOwner::staticClass().outlet("title", &NibOwner::title);
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    const fs::path dir = fs::temp_directory_path() / ("widgets_nib_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Two top-level objects show that the first is the one returned, and the outlet points at a
    // label nested inside it, not at a top-level object.
    std::ofstream(dir / "Panel.layout.json") << R"({ "format": 1,
      "objects": [ { "id": "panel", "class": "UIView", "frame": [0, 0, 300, 80],
                     "subviews": [ { "id": "t", "class": "UILabel", "frame": [4, 4, 200, 20],
                                     "props": { "text": "hello" } } ] },
                   { "id": "other", "class": "UIView", "frame": [0, 0, 1, 1] } ],
      "outlets": [ { "from": "owner", "name": "title", "to": "t" } ] })";
    std::ofstream(dir / "Controller.layout.json") << R"({ "format": 1,
      "objects": [ { "id": "c", "class": "UIViewController" } ] })";
    // The main bundle is shared by the whole process, so its path is kept here and put back at the
    // end for the tests that follow.
    const std::string old = Bundle::main().bundlePath();
    Bundle::main().setBundlePath(dir.string());

    auto owner = std::make_shared<NibOwner>();
    auto panel = viewWithNib("Panel", owner);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->frame(), (Rect{0, 0, 300, 80}));
    ASSERT_NE(owner->title, nullptr);
    EXPECT_EQ(owner->title->superview(), panel);
    EXPECT_EQ(owner->title->text(), "hello");
    EXPECT_EQ(viewWithNib("Missing", owner), nullptr);
    EXPECT_EQ(viewWithNib("Controller", nullptr), nullptr); // the first object is no view

    Bundle::main().setBundlePath(old);
    fs::remove_all(dir);
}

// ---- scroll views and web views ----

TEST_F(ViewCategories, ScrollToTopShowsTheContentsTopLeft) {
    for (bool animated : {false, true}) {
        SCOPED_TRACE(animated);
        auto scroll = std::make_shared<ScrollView>(Rect{0, 0, 300, 200});
        driver.window()->addSubview(scroll);
        scroll->setContentSize({600, 2000});
        // Within the scrollable range, which ends at 600 - 300 = 300 across and 2000 - 200 = 1800
        // down, and away from zero on both axes, so both have to move.
        scroll->setContentOffset({250, 900});
        cv_scrollToTopAnimated(scroll.get(), animated);
        if (animated) {
            // An animated scroll must not have arrived as soon as the call returns; the offset
            // reaches zero once the animation's duration has passed.
            EXPECT_NE(scroll->contentOffset(), (Point{0, 0}));
            driver.advance(kScrollAnimationDuration);
        }
        // The smallest move that shows (0, 0, 10, 10).
        EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
        scroll->removeFromSuperview();
    }
    cv_scrollToTopAnimated(nullptr, true);
}

TEST_F(ViewCategories, WebViewScrollViewIsItsFirstScrollViewSubview) {
    auto web = std::make_shared<WebView>(Rect{0, 0, 400, 300});
    // Holding this pointer keeps the scroll view alive after it is taken out of the web view
    // below.
    auto own = web->scrollView();
    ASSERT_NE(own, nullptr);
    web->insertSubview(std::make_shared<View>(Rect{0, 0, 10, 10}), 0); // a plain view before it
    EXPECT_EQ(cv_getScrollView(web.get()), own);
    auto table = std::make_shared<TableView>(Rect{0, 0, 10, 10}); // a scroll view's subclass counts
    // The order is now plain view, table, own scroll view, so the table is met first. The result
    // depends on subview order and not on which scroll view the web view created.
    web->insertSubview(table, 1);
    EXPECT_EQ(cv_getScrollView(web.get()), table);
    table->removeFromSuperview();
    own->removeFromSuperview();
    // Only the plain view is left of those handled here, and it does not count as a scroll view,
    // so the search ends with null.
    EXPECT_EQ(cv_getScrollView(web.get()), nullptr);
    EXPECT_EQ(cv_getScrollView(nullptr), nullptr);
}

} // namespace
