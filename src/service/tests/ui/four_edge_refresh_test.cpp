// The four-edge refresh view: where it sits for each edge (also below a
// short content), its texts from the string table, the arming and trigger
// tests beyond the current inset, the delegate's order, the insets while
// loading and after, the paging restored, and the scroll view it does not
// keep alive.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/ui/driver.h"
#include "service/TugRefresh/LMTugRefreshALLHeaderView.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

class EdgeLog : public Object, public LMTugRefreshALLHeaderDelegate {
    PLATFORM_DECLARE_CLASS(EdgeLog)
public:
    int triggers = 0, dates = 0;
    bool loading = false;
    // Starts with a state that the trigger must not see, so that a Release read later can have
    // come just from the callback.
    LMTugState stateAtTrigger = LMTugStateLoading;
    bool pagingAtTrigger = false;
    // A strong reference, read in the trigger callback. It has to be dropped by hand before the
    // scroll view can go, in TearDown and in the lifetime test.
    std::shared_ptr<ScrollView> scroll;
    void tugRefreshALLHeaderDidTriggerRefresh(LMTugRefreshALLHeaderView &v) override {
        ++triggers;
        stateAtTrigger = v.state();
        pagingAtTrigger = scroll->isPagingEnabled();
    }
    // The answer is set by the tests; true plays a screen that is already loading.
    bool tugRefreshALLHeaderDataSourceIsLoading(LMTugRefreshALLHeaderView &) override { return loading; }
    std::optional<Date> tugRefreshALLHeaderDataSourceLastUpdated(LMTugRefreshALLHeaderView &) override {
        ++dates;
        return Date::now();
    }
};
PLATFORM_DEFINE_CLASS(EdgeLog, Object)

class FourEdgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        static bool declared = false;
        // The selectors belong to the class, which all tests of the process share, while SetUp
        // runs for each test; the flag keeps them from being declared again.
        if (!declared) {
            for (const char *s : {"tugRefreshALLHeaderDidTriggerRefresh:", "tugRefreshALLHeaderDataSourceIsLoading:",
                                  "tugRefreshALLHeaderDataSourceLastUpdated:"})
                EdgeLog::staticClass().declare(s);
            declared = true;
        }
        scroll_ = std::make_shared<ScrollView>(Rect{0, 0, 320, 700});
        scroll_->setContentSize({320, 1000});
        scroll_->setAlwaysBounceVertical(true);
        // The content is exactly as wide as the view, so without this bounce a drag could not pull
        // past the left or right edge.
        scroll_->setAlwaysBounceHorizontal(true);
        driver_.window()->addSubview(scroll_);
        log_ = std::make_shared<EdgeLog>();
        log_->scroll = scroll_;
    }
    void TearDown() override {
        if (fingerDown_) driver_.touchCancel(1);
        log_->scroll.reset();
    }
    std::shared_ptr<LMTugRefreshALLHeaderView> make(LMTugEdge edge, EdgeInsets rest = {}) {
        // The last argument is the resting inset, the one the view goes back to when a load ends.
        // The delegate is set after creation, so it hears nothing of the first idle state.
        auto v = LMTugRefreshALLHeaderView::initWithScrollView_orientation_scroolViewContentInset(scroll_, edge, rest);
        v->setDelegate(log_);
        return v;
    }
    // A finger holds the content; the offset is then set exactly.
    void dragTo(LMTugRefreshALLHeaderView &v, Point offset) {
        if (!fingerDown_) {
            driver_.touchDown(1, {160, 300});
            // The move goes 30 points along both axes, so one helper can start a drag for all four
            // edges.
            driver_.touchMove(1, {190, 330});
            fingerDown_ = true;
        }
        ASSERT_TRUE(scroll_->isDragging());
        scroll_->setContentOffset(offset);
        // The view is told of scrolling by its owner, so the test passes the notice on itself
        // after setting the offset.
        v.tugRefreshScrollViewDidScroll(*scroll_);
    }
    void release(LMTugRefreshALLHeaderView &v, Point offset) {
        dragTo(v, offset);
        // Sent while the finger still holds the offset, since the view decides on the trigger from
        // where the content is now. The touch is cancelled afterwards and the next dragTo() starts
        // a new one.
        v.tugRefreshScrollViewDidEndDragging(*scroll_);
        driver_.touchCancel(1);
        fingerDown_ = false;
    }
    Driver driver_;
    std::shared_ptr<ScrollView> scroll_;
    std::shared_ptr<EdgeLog> log_;
    bool fingerDown_ = false;
};

TEST_F(FourEdgeTest, PlacementAndLabelPerEdge) {
    struct Case {
        LMTugEdge edge;
        Size content;
        Rect frame, label;
        const char *idle;
    };
    // Each view has the scroll view's size and sits just outside its edge. Content of 300 in a
    // height of 700 puts the bottom view at 700, and a width of 100 in 320 puts the right one at
    // 320. The labels keep near the content: 700 - 48 = 652 for the top, 320 - 48 = 272 for the
    // left.
    for (const Case &c : {Case{LMTugEdgeTop, {320, 1000}, {0, -700, 320, 700}, {0, 652, 320, 20}, "拖动以刷新"},
                          Case{LMTugEdgeBottom, {320, 1000}, {0, 1000, 320, 700}, {0, 10, 320, 20}, "拖动以加载更多"},
                          Case{LMTugEdgeBottom, {320, 300}, {0, 700, 320, 700}, {0, 10, 320, 20}, "拖动以加载更多"},
                          Case{LMTugEdgeLeft, {320, 1000}, {-320, 0, 320, 700}, {272, 0, 20, 700}, "拖动以刷新"},
                          Case{LMTugEdgeRight, {1500, 700}, {1500, 0, 320, 700}, {28, 0, 20, 700}, "拖动以加载更多"},
                          Case{LMTugEdgeRight, {100, 700}, {320, 0, 320, 700}, {28, 0, 20, 700}, "拖动以加载更多"}}) {
        // Set before the view is made, because the position is worked out at creation and not
        // followed afterwards.
        scroll_->setContentSize(c.content);
        auto v = make(c.edge);
        EXPECT_EQ(v->frame(), c.frame) << c.edge;
        EXPECT_EQ(v->superview(), scroll_);
        EXPECT_EQ(v->statusLabel()->frame(), c.label) << c.edge;
        EXPECT_EQ(v->statusLabel()->text(), c.idle);
        // The side labels are 20 points wide and 700 high, so their text has to break over many
        // lines; the same limit holds for the top and bottom ones.
        EXPECT_EQ(v->statusLabel()->numberOfLines(), 30);
        EXPECT_EQ(v->state(), LMTugStateIdle);
        // The busy indicator is kept but never shown.
        EXPECT_EQ(v->activityView()->superview(), nullptr);
        // Removed so that the next case starts with no refresh view in the scroll view.
        v->removeFromSuperview();
    }
    // Appended content moves a bottom view only when asked.
    scroll_->setContentSize({320, 1000});
    auto v = make(LMTugEdgeBottom);
    scroll_->setContentSize({320, 1500});
    EXPECT_EQ(v->frame().origin.y, 1000);
    v->adjustPosition();
    EXPECT_EQ(v->frame().origin.y, 1500);
}

TEST_F(FourEdgeTest, BottomTriggersBeyondSixtyFive) {
    auto v = make(LMTugEdgeBottom);
    scroll_->setPagingEnabled(true);
    struct Case {
        float y;
        bool triggers;
    };
    // The content ends at 1000 and the view is 700 high, so the end is reached at offset 300.
    // Offset 365 is 65 beyond it and does nothing; 366 is 66 beyond and triggers.
    for (const Case &c : {Case{365, false}, Case{366, true}}) {
        release(*v, {0, c.y});
        EXPECT_EQ(log_->triggers, c.triggers ? 1 : 0) << c.y;
    }
    // The delegate is told first (still armed), with the paging still the screen's.
    EXPECT_EQ(log_->stateAtTrigger, LMTugStateRelease);
    EXPECT_TRUE(log_->pagingAtTrigger);
    EXPECT_EQ(v->state(), LMTugStateLoading);
    EXPECT_EQ(v->statusLabel()->text(), "加载中");
    EXPECT_TRUE(v->activityView()->isAnimating());
    // Enough for the inset animation to end; the bottom inset of 60 then keeps room for the
    // loading text.
    driver_.advance(0.25);
    EXPECT_EQ(scroll_->contentInset(), (EdgeInsets{0, 0, 60, 0}));

    // The screen switches paging off during the load; the end restores it.
    scroll_->setPagingEnabled(false);
    // An inset the view did not set itself, to show that the end of the load puts the resting
    // inset back, here zero, whatever it finds.
    scroll_->setContentInset({5, 5, 90, 5});
    v->tugRefreshScrollViewDataSourceDidFinishedLoading(*scroll_);
    driver_.advance(0.5);
    EXPECT_EQ(scroll_->contentInset(), EdgeInsets{});
    // The view noted paging as on when it triggered, so it comes back on although it was switched
    // off in between.
    EXPECT_TRUE(scroll_->isPagingEnabled());
    EXPECT_EQ(v->state(), LMTugStateIdle);
    EXPECT_FALSE(v->activityView()->isAnimating());
}

TEST_F(FourEdgeTest, ArmingTestsPerEdge) {
    struct Case {
        LMTugEdge edge;
        // Three offsets for each edge: beyond the arming distance, between the edge and that
        // distance, and on the content's side of the edge.
        Point armed, idle, neither;
        const char *armedText;
    };
    // For the bottom the edge is at offset 300: 366 is 66 beyond it, 320 is 20 beyond, and 200 is
    // inside the content. For the right the content is as wide as the view, so the edge is at 0
    // and 66, 30 and -10 count from there. Top and left are the same with the sign turned.
    for (const Case &c : {Case{LMTugEdgeTop, {0, -66}, {0, -30}, {0, 10}, "松开以刷新"},
                          Case{LMTugEdgeBottom, {0, 366}, {0, 320}, {0, 200}, "松开以加载更多"},
                          Case{LMTugEdgeLeft, {-66, 0}, {-30, 0}, {10, 0}, "松开以刷新"},
                          Case{LMTugEdgeRight, {66, 0}, {30, 0}, {-10, 0}, "松开以加载更多"}}) {
        scroll_->setContentSize({320, 1000});
        if (c.edge == LMTugEdgeRight) scroll_->setContentSize({320, 700});
        auto v = make(c.edge);
        dragTo(*v, c.neither);
        EXPECT_EQ(v->state(), LMTugStateIdle) << c.edge;
        dragTo(*v, c.armed);
        EXPECT_EQ(v->state(), LMTugStateRelease) << c.edge;
        EXPECT_EQ(v->statusLabel()->text(), c.armedText);
        dragTo(*v, c.neither); // outside the idle test: stays armed
        EXPECT_EQ(v->state(), LMTugStateRelease) << c.edge;
        // An armed view is disarmed just by passing through the zone between the edge and the
        // arming distance, not by a jump back into the content.
        dragTo(*v, c.idle);
        EXPECT_EQ(v->state(), LMTugStateIdle) << c.edge;
        // Cancelled without the end-of-drag notice, so the case ends with no trigger and the next
        // one puts a new finger down.
        driver_.touchCancel(1);
        fingerDown_ = false;
        v->removeFromSuperview();
    }
}

TEST_F(FourEdgeTest, TopWithARestingInset) {
    scroll_->setContentInset({44, 0, 0, 0});
    auto v = make(LMTugEdgeTop, {44, 0, 0, 0});
    // The distance counts from the resting inset of 44, so the limit is 44 + 65 = 109: -108 is 64
    // beyond and stays idle, -110 is 66 beyond and arms.
    dragTo(*v, {0, -108});
    EXPECT_EQ(v->state(), LMTugStateIdle);
    dragTo(*v, {0, -110});
    EXPECT_EQ(v->state(), LMTugStateRelease);
    // 64.9 points beyond the inset, just short of the limit: the view goes back to idle and
    // nothing is triggered.
    release(*v, {0, -108.9f});
    EXPECT_EQ(log_->triggers, 0);
    // Exactly 65 beyond the inset is enough to trigger here, whereas the bottom edge needs more
    // than 65.
    release(*v, {0, -109});
    EXPECT_EQ(log_->triggers, 1);
    driver_.advance(0.25);
    // The resting 44 plus the 60 points of the loading view.
    EXPECT_EQ(scroll_->contentInset(), (EdgeInsets{104, 0, 0, 0}));
    scroll_->setContentOffset({0, -100});
    v->tugRefreshScrollViewDidScroll(*scroll_);
    EXPECT_EQ(scroll_->contentInset(), (EdgeInsets{104, 0, 0, 0}));
    // While loading, the top inset follows the offset up to 60 points: -100 gives 60 + 44 = 104,
    // -20 gives 20 + 44 = 64.
    scroll_->setContentOffset({0, -20});
    v->tugRefreshScrollViewDidScroll(*scroll_);
    EXPECT_EQ(scroll_->contentInset(), (EdgeInsets{64, 0, 0, 0}));
    v->tugRefreshScrollViewDataSourceDidFinishedLoading(*scroll_);
    driver_.advance(0.5);
    EXPECT_EQ(scroll_->contentInset(), (EdgeInsets{44, 0, 0, 0}));
}

TEST_F(FourEdgeTest, LeftEdgeWhileLoadingAndABusyDelegate) {
    const EdgeInsets rest{0, 10, 20, 0};
    auto v = make(LMTugEdgeLeft, rest);
    // Set directly, so the inset is tested without a drag and without a trigger.
    v->setState(LMTugStateLoading);
    struct Case {
        float x, left;
    };
    // The left inset is the resting 10 plus the pull, held between 0 and 60: -30 gives 40, -100
    // gives 70 and 15 gives 10. The other sides keep their resting values, here 20 at the bottom.
    for (const Case &c : {Case{-30, 40}, Case{-100, 70}, Case{15, 10}}) {
        scroll_->setContentOffset({c.x, 0});
        v->tugRefreshScrollViewDidScroll(*scroll_);
        EXPECT_EQ(scroll_->contentInset(), (EdgeInsets{0, c.left, 20, 0})) << c.x;
    }
    v->setState(LMTugStateIdle);
    // The loading inset is cleared by hand, since setting the state back does not do it and the
    // next pull is measured from the inset.
    scroll_->setContentInset({});
    log_->loading = true;
    // A pull of 100 would arm the view, but a delegate that reports a load in progress prevents
    // both the arming and the trigger.
    dragTo(*v, {-100, 0});
    EXPECT_EQ(v->state(), LMTugStateIdle);
    release(*v, {-100, 0});
    EXPECT_EQ(v->state(), LMTugStateIdle);
    EXPECT_EQ(log_->triggers, 0);
}

TEST_F(FourEdgeTest, TextsFromTheStringTable) {
    const fs::path dir = fs::temp_directory_path() / ("four_edge_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Covers what the reader of the table has to cope with: both kinds of comment and quotes
    // escaped inside a value. The text for the armed state is left out on purpose.
    std::ofstream(dir / "Localizable.strings") << "/* the refresh views */\n"
                                                  "\"拖动以刷新\" = \"Pull to refresh\";\n"
                                                  "// loading\n"
                                                  "\"加载中\" = \"Loading \\\"more\\\"\";\n";
    const std::string old = Bundle::main().bundlePath();
    Bundle::main().setBundlePath(dir.string());
    // Made after the bundle was switched, as the idle text is looked up at creation.
    auto v = make(LMTugEdgeTop);
    EXPECT_EQ(v->statusLabel()->text(), "Pull to refresh");
    v->setState(LMTugStateRelease);
    EXPECT_EQ(v->statusLabel()->text(), "松开以刷新"); // no entry: unchanged
    v->setState(LMTugStateLoading);
    EXPECT_EQ(v->statusLabel()->text(), "Loading \"more\"");
    // The bundle is shared by the whole process, so it goes back before the folder is removed.
    Bundle::main().setBundlePath(old);
    fs::remove_all(dir);
    // Still 0: the first idle state came before make() had set the delegate, and the armed and
    // loading states do not ask for a date.
    EXPECT_EQ(log_->dates, 0);
    v->setState(LMTugStateIdle);
    EXPECT_EQ(log_->dates, 1); // asked at every return to idle
}

TEST_F(FourEdgeTest, TheViewDoesNotKeepItsScrollViewAlive) {
    std::weak_ptr<ScrollView> weakScroll = scroll_;
    // The pointer make() returns is dropped at the end of this statement, so the scroll view's
    // list of subviews is what keeps the view alive.
    std::weak_ptr<LMTugRefreshALLHeaderView> weakView = make(LMTugEdgeBottom);
    ASSERT_FALSE(weakView.expired());
    EXPECT_EQ(weakView.lock()->scrollView(), scroll_);
    // Three strong references are dropped in turn: the window's, the fixture's and the log's. If
    // the refresh view held one too, the pair would keep each other alive.
    scroll_->removeFromSuperview();
    scroll_.reset();
    log_->scroll.reset();
    EXPECT_TRUE(weakScroll.expired());
    EXPECT_TRUE(weakView.expired());
}

} // namespace
