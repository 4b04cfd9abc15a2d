// The pull-to-refresh header and footer: their parts and texts, the state
// changes the forwarded scroll events make (with the scroll view really
// dragged by a finger), the insets while loading, finishing, the delegate's
// order and answers, the last-update line in the user defaults.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/foundation/date.h"
#include "platform/foundation/environment.h"
#include "platform/ui/driver.h"
#include "platform/ui/table_view.h"
#include "service/TugRefresh/LMTugRefreshTableView.h"

using namespace platform;

namespace {

// Records the delegate's calls for both views; TugLog adds the last-updated
// methods, TugLogNoDate lacks them.
class TugLogBase : public Object, public LMTugRefreshTableHeaderDelegate, public LMTugRefreshTableFooterDelegate {
    PLATFORM_DECLARE_CLASS(TugLogBase)
public:
    // Holds triggers alone. The loading and date questions are answered without a record, so an
    // empty list means that no refresh was started, not that the delegate was left alone.
    std::vector<std::string> calls;
    // The answer to the loading question of both views. While it is true, neither may start a
    // refresh.
    bool loading = false;
    std::optional<Date> date;
    // The view's state when the trigger was told.
    LMTugState stateAtTrigger = LMTugStateIdle;
    void tugRefreshTableHeaderDidTriggerRefresh(LMTugRefreshTableHeaderView &v) override { trigger(v); }
    bool tugRefreshTableHeaderDataSourceIsLoading(LMTugRefreshTableHeaderView &) override { return loading; }
    std::optional<Date> tugRefreshTableHeaderDataSourceLastUpdated(LMTugRefreshTableHeaderView &) override { return date; }
    void tugRefreshTableFooterDidTriggerRefresh(LMTugRefreshTableFooterView &v) override { trigger(v); }
    bool tugRefreshTableFooterDataSourceIsLoading(LMTugRefreshTableFooterView &) override { return loading; }
    std::optional<Date> tugRefreshTableFooterDataSourceLastUpdated(LMTugRefreshTableFooterView &) override { return date; }

private:
    // Header and footer share this path through their common base. The state is taken during the
    // call, which shows whether the view changed before or after telling its delegate.
    void trigger(LMTugRefreshEdgeView &v) {
        calls.push_back("trigger");
        stateAtTrigger = v.state();
    }
};
PLATFORM_DEFINE_CLASS(TugLogBase, Object)
class TugLog : public TugLogBase {
    PLATFORM_DECLARE_CLASS(TugLog)
};
PLATFORM_DEFINE_CLASS(TugLog, TugLogBase)
class TugLogNoDate : public TugLogBase {
    PLATFORM_DECLARE_CLASS(TugLogNoDate)
};
PLATFORM_DEFINE_CLASS(TugLogNoDate, TugLogBase)

struct Declare {
    // The views go by the declared selectors, not by the C++ methods, which both logs inherit. The
    // date selectors are declared on TugLog alone, so TugLogNoDate counts as a delegate without
    // them.
    Declare() {
        for (const char *s : {"tugRefreshTableHeaderDidTriggerRefresh:", "tugRefreshTableHeaderDataSourceIsLoading:",
                              "tugRefreshTableFooterDidTriggerRefresh:", "tugRefreshTableFooterDataSourceIsLoading:"})
            TugLogBase::staticClass().declare(s);
        for (const char *s : {"tugRefreshTableHeaderDataSourceLastUpdated:", "tugRefreshTableFooterDataSourceLastUpdated:"})
            TugLog::staticClass().declare(s);
    }
};

// Header and footer store their last-update line under this same key, so the later write replaces
// the earlier one.
const char *const kKey = "LMTugRefreshTableView_LastRefresh";

// A scroll view 500 high holds content 1000 high, with the header directly above the content and
// the footer directly below it. The views don't follow the scroll view by themselves here: the
// helpers forward each event.
class TugRefreshTest : public ::testing::Test {
protected:
    void SetUp() override {
        static Declare once;
        scroll_ = std::make_shared<ScrollView>(Rect{0, 0, 320, 500});
        scroll_->setContentSize({320, 1000});
        // Allows vertical dragging even when the content is shorter than the view, which the
        // footer test needs once it cuts the content to 300.
        scroll_->setAlwaysBounceVertical(true);
        driver_.window()->addSubview(scroll_);
        log_ = std::make_shared<TugLog>();
        header_ = LMTugRefreshTableHeaderView::create(Rect{0, -500, 320, 500});
        header_->setDelegate(log_);
        scroll_->addSubview(header_);
        footer_ = LMTugRefreshTableFooterView::create(Rect{0, 1000, 320, 500});
        footer_->setDelegate(log_);
        scroll_->addSubview(footer_);
        driver_.runUntilIdle();
    }
    void TearDown() override {
        // A test may end with the finger still down. The touch is cancelled so that the driver
        // isn't torn down in the middle of a drag.
        if (fingerDown_) driver_.touchCancel(1);
    }
    // A finger holds the content, so the scroll view is dragging; the
    // offset is then set exactly and the event forwarded.
    void dragTo(LMTugRefreshEdgeView &view, float y) {
        // One touch serves several calls in a row. The move of 30 points makes the scroll view
        // start dragging, and later calls just set a new offset under the same finger.
        if (!fingerDown_) {
            driver_.touchDown(1, {160, 200});
            driver_.touchMove(1, {160, 230});
            fingerDown_ = true;
        }
        // Leaves this helper only, not the calling test. The state checks after it rely on a real
        // drag, since the views don't arm without one.
        ASSERT_TRUE(scroll_->isDragging());
        scroll_->setContentOffset({0, y});
        view.tugRefreshScrollViewDidScroll(*scroll_);
    }
    void release(LMTugRefreshEdgeView &view, float y) {
        dragTo(view, y);
        // The end is forwarded while the finger is still down and the offset still at y. Lifting
        // first could let the scroll view move back before the view has read the offset.
        view.tugRefreshScrollViewDidEndDragging(*scroll_);
        driver_.touchCancel(1);
        fingerDown_ = false;
    }
    Driver driver_;
    std::shared_ptr<ScrollView> scroll_;
    std::shared_ptr<TugLog> log_;
    std::shared_ptr<LMTugRefreshTableHeaderView> header_;
    std::shared_ptr<LMTugRefreshTableFooterView> footer_;
    bool fingerDown_ = false;
};

// Both views are 500 high. The header's parts sit near its bottom edge and the footer's near its
// top, each beside the content: the header's update line is at 470, 30 above its end, the footer's
// at 10.
TEST_F(TugRefreshTest, PartsAndTextsAtCreation) {
    struct Case {
        LMTugRefreshEdgeView *view;
        float updateY, statusY, statusYNoDate;
        Rect arrow;
        const char *idle, *armed, *loading, *head;
    };
    for (const Case &c : {Case{header_.get(), 470, 452, 457, {25, 444, 25, 45}, "下拉可以刷新...", "松开即可刷新...",
                               "正在刷新...", "上次刷新: "},
                          Case{footer_.get(), 10, 28, 23, {25, 5, 25, 45}, "上拉可以加载...", "松开即可加载...", "正在加载...",
                               "上次加载: "}}) {
        EXPECT_EQ(c.view->state(), LMTugStateIdle);
        EXPECT_EQ(c.view->fTriggerHeight(), 65);
        EXPECT_EQ(c.view->lastUpdatedLabel()->frame(), (Rect{0, c.updateY, 320, 20}));
        EXPECT_EQ(c.view->statusLabel()->frame(), (Rect{0, c.statusY, 320, 20}));
        EXPECT_EQ(c.view->arrowLayer()->frame(), c.arrow);
        EXPECT_EQ(c.view->statusLabel()->text(), c.idle);
        EXPECT_EQ(c.view->strTipCanRefresh(), std::string(c.armed));
        EXPECT_EQ(c.view->strTipRefreshing(), std::string(c.loading));
        EXPECT_EQ(c.view->strTipUpdateHead(), std::string(c.head));
        EXPECT_EQ(c.view->statusLabel()->font().pointSize(), 13);
        EXPECT_EQ(c.view->lastUpdatedLabel()->font().pointSize(), 12);
        EXPECT_EQ(c.view->statusLabel()->textColor(), Color::darkGrayColor());
        EXPECT_EQ(c.view->autoresizingMask(), kAutoresizingFlexibleWidth);
        // Without the date the update line is hidden and the status line moves 5 points into the
        // free space: down from 452 to 457 in the header, up from 28 to 23 in the footer. Turning
        // it on again restores the place.
        c.view->setDateEnabled(false);
        EXPECT_EQ(c.view->statusLabel()->frame().origin.y, c.statusYNoDate);
        EXPECT_TRUE(c.view->lastUpdatedLabel()->isHidden());
        c.view->setDateEnabled(true);
        EXPECT_EQ(c.view->statusLabel()->frame().origin.y, c.statusY);
        c.view->setTextColor(Color::whiteColor());
        EXPECT_EQ(c.view->lastUpdatedLabel()->textColor(), Color::whiteColor());
    }
    EXPECT_TRUE(header_->spaceSizeLabel()->isHidden());
    EXPECT_EQ(header_->spaceSizeLabel()->frame(), (Rect{0, 405, 320, 20}));
    EXPECT_EQ(header_->strCurrentSpaceSize(), std::string("没有取到空间大小"));
}

// The two limits differ at the exact distance. Arming during the drag needs an offset beyond -65,
// a release already triggers at -65, so a release at exactly 65 starts loading from a header that
// never showed itself armed.
TEST_F(TugRefreshTest, HeaderReleaseAtTheTriggerDistance) {
    struct Case {
        float y;
        bool armedWhileDragging, triggers;
    };
    for (const Case &c : {Case{-64.9f, false, false}, Case{-65, false, true}, Case{-65.1f, true, true}, Case{-100, true, true}}) {
        log_->calls.clear();
        // Brings the header back to idle after a case that triggered. The wait below lets the
        // inset animation finish, so it can't disturb the next drag.
        header_->tugRefreshScrollViewDataSourceDidFinishedLoading(*scroll_);
        driver_.advance(0.5);
        dragTo(*header_, c.y);
        EXPECT_EQ(header_->state() == LMTugStateRelease, c.armedWhileDragging) << c.y;
        release(*header_, c.y);
        EXPECT_EQ(header_->state() == LMTugStateLoading, c.triggers) << c.y;
        EXPECT_EQ(log_->calls.size(), c.triggers ? 1u : 0u) << c.y;
        if (c.triggers) {
            // A release changes the state before telling the delegate.
            EXPECT_EQ(log_->stateAtTrigger, LMTugStateLoading);
            EXPECT_EQ(header_->statusLabel()->text(), "正在刷新...");
            EXPECT_TRUE(header_->arrowLayer()->isHidden());
            driver_.advance(0.25);
            // A release holds the header open by 60, which is 5 less than the trigger height of
            // 65.
            EXPECT_EQ(scroll_->contentInset(), (EdgeInsets{60, 0, 0, 0}));
        }
    }
}

TEST_F(TugRefreshTest, ArmingTurnsTheArrowAndBack) {
    dragTo(*header_, -80);
    EXPECT_EQ(header_->state(), LMTugStateRelease);
    EXPECT_EQ(header_->statusLabel()->text(), "松开即可刷新...");
    // Half a turn about the z axis, so the arrow points the other way while armed.
    EXPECT_EQ(header_->arrowLayer()->transform(), Transform3D::rotation(static_cast<CGFloat>(M_PI), 0, 0, 1));
    auto keys = header_->arrowLayer()->animationKeys();
    // front() on an empty list would be undefined, so the test must stop here if no animation was
    // added.
    ASSERT_FALSE(keys.empty());
    EXPECT_DOUBLE_EQ(header_->arrowLayer()->animationForKey(keys.front())->duration(), 0.18);
    // -30 is short of the trigger distance again, so pulling back before the release disarms the
    // header and undoes the turn.
    dragTo(*header_, -30);
    EXPECT_EQ(header_->state(), LMTugStateIdle);
    EXPECT_EQ(header_->statusLabel()->text(), "下拉可以刷新...");
    EXPECT_TRUE(header_->arrowLayer()->transform().isIdentity());
    // Nothing changes without a finger.
    driver_.touchCancel(1);
    // Tells TearDown that the touch is already gone. The offset of -100 below would arm the header
    // during a drag, so the idle state shows that the finger is what counts.
    fingerDown_ = false;
    scroll_->setContentOffset({0, -100});
    header_->tugRefreshScrollViewDidScroll(*scroll_);
    EXPECT_EQ(header_->state(), LMTugStateIdle);
}

TEST_F(TugRefreshTest, HeaderInsetWhileLoading) {
    header_->customTriggerLoading(*scroll_);
    ASSERT_EQ(header_->state(), LMTugStateLoading);
    driver_.advance(0.5);
    // A start from code opens the full trigger height of 65. As soon as a scroll event arrives,
    // the inset follows the offset instead.
    EXPECT_EQ(scroll_->contentInset(), (EdgeInsets{65, 0, 0, 0}));
    struct Case {
        float y, top;
    };
    // While loading, the top inset is the pulled distance, held between 0 and 60: -100 is cut to
    // 60, -30 gives 30 and 20 gives 0. No finger is needed for this.
    for (const Case &c : {Case{-100, 60}, Case{-30, 30}, Case{20, 0}, Case{-60, 60}}) {
        scroll_->setContentOffset({0, c.y});
        header_->tugRefreshScrollViewDidScroll(*scroll_);
        EXPECT_EQ(scroll_->contentInset(), (EdgeInsets{c.top, 0, 0, 0})) << c.y;
    }
}

// A delegate that is already loading stops each way in: arming by drag, release and the start from
// code, for which the footer is tried as well.
TEST_F(TugRefreshTest, ALoadingDelegateBlocksEveryTrigger) {
    log_->loading = true;
    dragTo(*header_, -100);
    EXPECT_EQ(header_->state(), LMTugStateIdle);
    EXPECT_TRUE(header_->arrowLayer()->transform().isIdentity());
    release(*header_, -100);
    header_->customTriggerLoading(*scroll_);
    footer_->customTriggerLoading(*scroll_);
    EXPECT_EQ(header_->state(), LMTugStateIdle);
    EXPECT_EQ(footer_->state(), LMTugStateIdle);
    EXPECT_TRUE(log_->calls.empty());
}

TEST_F(TugRefreshTest, CustomTriggerTellsTheDelegateFirst) {
    footer_->customTriggerLoading(*scroll_);
    EXPECT_EQ(log_->calls, std::vector<std::string>{"trigger"});
    // The reverse of a release, where the state is already loading when the delegate is told. A
    // delegate that reads the state in its callback gets a different answer for each way in.
    EXPECT_EQ(log_->stateAtTrigger, LMTugStateIdle);
    EXPECT_EQ(footer_->state(), LMTugStateLoading);
    driver_.advance(0.5); // the footer scrolls to (0, 5 - 65)
    EXPECT_EQ(scroll_->contentOffset(), (Point{0, -60}));
}

TEST_F(TugRefreshTest, FooterThresholdsAndShortContent) {
    // Content 1000 in 500: P = 565.
    EXPECT_EQ(footer_->pullingOffset(*scroll_), 565);
    // Arming needs an offset beyond P, so 565 itself leaves the footer idle and 566 arms it.
    dragTo(*footer_, 565);
    EXPECT_EQ(footer_->state(), LMTugStateIdle);
    dragTo(*footer_, 566);
    EXPECT_EQ(footer_->state(), LMTugStateRelease);
    dragTo(*footer_, 500);
    EXPECT_EQ(footer_->state(), LMTugStateIdle);
    release(*footer_, 564.9f);
    EXPECT_EQ(footer_->state(), LMTugStateIdle);

    // Content 300 in 500: P = -135; the first drag arms at once.
    scroll_->setContentSize({320, 300});
    // 300 - 500 + 65 = -135. With P below zero even the resting offset 0 lies beyond it.
    EXPECT_EQ(footer_->pullingOffset(*scroll_), -135);
    dragTo(*footer_, 0);
    EXPECT_EQ(footer_->state(), LMTugStateRelease);
    dragTo(*footer_, 10); // 0 < y < P cannot hold
    EXPECT_EQ(footer_->state(), LMTugStateRelease);
    release(*footer_, 10);
    EXPECT_EQ(footer_->state(), LMTugStateLoading);
    EXPECT_EQ(log_->stateAtTrigger, LMTugStateLoading);
    driver_.advance(0.25);
    EXPECT_EQ(scroll_->contentInset(), (EdgeInsets{0, 0, 60, 0}));
    // Unlike the header, the footer keeps its inset of 60 while loading, wherever the content is
    // scrolled.
    scroll_->setContentOffset({0, -200});
    footer_->tugRefreshScrollViewDidScroll(*scroll_);
    EXPECT_EQ(scroll_->contentInset(), (EdgeInsets{0, 0, 60, 0}));
}

TEST_F(TugRefreshTest, FinishingResetsInsetsAndWritesTheLastUpdate) {
    DateComponents at;
    // 15:12 is an afternoon time, so the text must show both the 12-hour form 03:12 and the mark
    // for the afternoon.
    at.year = 2013, at.month = 5, at.day = 1, at.hour = 15, at.minute = 12;
    log_->date = Calendar::dateFromComponents(at);
    header_->customTriggerLoading(*scroll_);
    driver_.advance(0.5);
    scroll_->setContentInset({10, 5, 10, 5}); // the screen's own
    // Clears what an earlier write may have left, so the value read below must come from the
    // finish.
    UserDefaults::standard().removeObject(kKey);
    header_->tugRefreshScrollViewDataSourceDidFinishedLoading(*scroll_);
    EXPECT_EQ(header_->state(), LMTugStateIdle);
    driver_.advance(0.5);
    // Finishing sets all four edges to zero, including the values put in above. A screen with
    // insets of its own has to set them again afterwards.
    EXPECT_EQ(scroll_->contentInset(), EdgeInsets{});
    EXPECT_EQ(header_->lastUpdatedLabel()->text(), "上次刷新: 2013-05-01 下午 03:12");
    EXPECT_EQ(UserDefaults::standard().stringForKey(kKey), "上次刷新: 2013-05-01 下午 03:12");
    // A second defaults object on the same path reads the file and not the memory of the standard
    // one, which shows that the line was written out.
    UserDefaults probe;
    probe.setPath(UserDefaults::standard().path());
    EXPECT_EQ(probe.stringForKey(kKey), "上次刷新: 2013-05-01 下午 03:12"); // saved at once

    at.hour = 9;
    log_->date = Calendar::dateFromComponents(at);
    footer_->refreshLastUpdatedDate();
    EXPECT_EQ(footer_->lastUpdatedLabel()->text(), "上次加载: 2013-05-01 上午 09:12");

    // No last-updated method: the line is emptied and nothing stored.
    auto plain = std::make_shared<TugLogNoDate>();
    footer_->setDelegate(plain);
    footer_->refreshLastUpdatedDate();
    EXPECT_EQ(footer_->lastUpdatedLabel()->text(), "");
    // Still the footer's last line: a delegate without a date empties the label but leaves the
    // stored text alone.
    EXPECT_EQ(UserDefaults::standard().stringForKey(kKey), "上次加载: 2013-05-01 上午 09:12");
}

TEST_F(TugRefreshTest, TextsWhileLoadingAndANewTriggerHeight) {
    header_->customTriggerLoading(*scroll_);
    // A new idle text given while loading is kept and leaves the label as it is. Finishing brings
    // it up, and in the idle state a further change shows at once.
    header_->setStrTipBeforeRefresh(std::string("拉"));
    EXPECT_EQ(header_->statusLabel()->text(), "正在刷新...");
    header_->tugRefreshScrollViewDataSourceDidFinishedLoading(*scroll_);
    EXPECT_EQ(header_->statusLabel()->text(), "拉");
    header_->setStrTipBeforeRefresh(std::string("拉拉"));
    EXPECT_EQ(header_->statusLabel()->text(), "拉拉");
    // In the idle state the space size takes the place of the tip in the status line.
    header_->setStrCurrentSpaceSize(std::string("1 GB"));
    EXPECT_EQ(header_->statusLabel()->text(), "1 GB");
    driver_.advance(0.5);

    const Rect arrow = header_->arrowLayer()->frame();
    // A new trigger height moves the limits but not the parts: the arrow stays, a release at -70
    // no longer triggers and one at -80 does.
    header_->setFTriggerHeight(80);
    EXPECT_EQ(header_->arrowLayer()->frame(), arrow);
    release(*header_, -70);
    EXPECT_EQ(header_->state(), LMTugStateIdle);
    release(*header_, -80);
    EXPECT_EQ(header_->state(), LMTugStateLoading);
    scroll_->setContentOffset({0, -100});
    header_->tugRefreshScrollViewDidScroll(*scroll_);
    // The cap while loading follows the trigger height, again 5 less: 80 - 5 = 75, and the pulled
    // 100 is cut to that.
    EXPECT_EQ(scroll_->contentInset().top, 75);
}

// Both gradients are white (255) at the edge that meets the content and darken to 192 away from
// it, so the footer's is the header's upside down.
TEST_F(TugRefreshTest, BackgroundGradientsAndTheControllerHeader) {
    struct Case {
        ImagePtr image;
        int topGrey, bottomGrey;
    };
    for (const Case &c : {Case{LMTugRefreshTableHeaderView::createBackgroundImage({10, 100}), 192, 255},
                          Case{LMTugRefreshTableFooterView::createBackgroundImage({10, 100}), 255, 192}}) {
        ASSERT_NE(c.image, nullptr);
        EXPECT_EQ(c.image->size(), (Size{10, 100}));
        EXPECT_NEAR(c.image->pixelAt(5, 0).r, c.topGrey, 2);
        EXPECT_NEAR(c.image->pixelAt(5, 99).g, c.bottomGrey, 2);
        // Halfway down the grey is the mean, 447 / 2 = 223 in whole numbers. Red, green and blue
        // are each sampled at a different height, so a tinted gradient would fail as well.
        EXPECT_NEAR(c.image->pixelAt(5, 50).b, (192 + 255) / 2, 4);
    }

    auto ctrl = std::make_shared<TableViewController>();
    auto table = ctrl->tableView();
    // Must come before the header is made, because the header takes its size from the table: 600
    // by 400, placed at -400 so that it ends where the content begins.
    table->setFrame({0, 0, 600, 400});
    auto header = LMTugRefreshTableHeaderView::createForTableViewCtrl(ctrl);
    EXPECT_EQ(header->frame(), (Rect{0, -400, 600, 400}));
    EXPECT_EQ(header->superview(), table);
    EXPECT_EQ(header->delegate(), ctrl);
    EXPECT_EQ(header->lastUpdatedLabel()->text(), ""); // a controller gives no date
}

} // namespace
