// The base table controller: the table it makes, the GIF header and the
// load-more footer switched on and off, a footer pulled through a real drag,
// editing mode, the footer following the content, the loading flags, and
// what its destruction leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/driver.h"
#include "service/Base/LMBaseTableViewController.h"
#include "service/TugRefresh/UIScrollView+GifPullToRefresh.h"

using namespace platform;

namespace {

// A list of rows of 44 points that counts its hooks.
class ListViewController : public LMBaseTableViewController {
    PLATFORM_DECLARE_CLASS(ListViewController)
public:
    // Thirty rows of 44 points make 1320 points of content, the height the footer is first
    // expected at. Tests change the number and reload to move the footer.
    int rows = 30;
    // Has to be set before show(), since the controller asks useRefreshHeader() while its view
    // loads. The default false is why the fixture's table starts without a GIF control.
    bool header = false;
    int headerTriggers = 0, footerTriggers = 0;
    bool useRefreshHeader() override { return header; }
    void refreshHeaderTriggered() override { ++headerTriggers; }
    void refreshFooterTriggered() override { ++footerTriggers; }
    int64_t tableView_numberOfRowsInSection(TableView &, int64_t) override { return rows; }
    std::shared_ptr<TableViewCell> tableView_cellForRowAtIndexPath(TableView &table, const IndexPath &) override {
        // The same identifier is used for asking and for making, so a cell made here can come back
        // from the reuse queue later.
        auto cell = table.dequeueReusableCellWithIdentifier("row");
        return cell ? cell : std::make_shared<TableViewCell>(TableViewCellStyle::Default, "row");
    }
};
PLATFORM_DEFINE_CLASS(ListViewController, LMBaseTableViewController)

size_t gifControls(const TableView &table) {
    size_t n = 0;
    // Counts by class instead of asking for the attached control, so a second control added by
    // mistake would read as 2. isKindOf adds 0 or 1 for each direct subview.
    for (const auto &v : table.subviews()) n += v->isKindOf(ReelGifRefreshControl::staticClass());
    return n;
}

class BaseTableControllerTest : public ::testing::Test {
protected:
    void SetUp() override { show(std::make_shared<ListViewController>()); }
    void TearDown() override {
        // Some tests end with the finger still down, such as the editing one; the cancel ends that
        // touch before the driver is destroyed.
        if (fingerDown_) driver_.touchCancel(1);
    }
    void show(std::shared_ptr<ListViewController> vc) {
        vc_ = std::move(vc);
        driver_.window()->setRootViewController(vc_);
        // The controller has to be in the window and its view loaded before the table is fetched,
        // as a controller that was given its own table must hand back that one.
        driver_.runUntilIdle();
        table_ = vc_->tableView();
        table_->reloadData();
        driver_.runUntilIdle();
    }
    // A finger holds the table; the offset is then set exactly.
    void dragTo(float y) {
        // The first call puts the finger down and moves it 20 points, enough for the table to
        // start a drag. Later calls keep the same finger and change just the offset.
        if (!fingerDown_) {
            driver_.touchDown(1, {500, 300});
            driver_.touchMove(1, {500, 280});
            fingerDown_ = true;
        }
        // A failed assertion here leaves this helper but not the calling test, which would go on
        // with the old offset.
        ASSERT_TRUE(table_->isDragging());
        table_->setContentOffset({0, y});
    }
    void lift() {
        // The rest lets the finger lose its speed, so the lift starts no fling that would move the
        // offset away from the value set. The touch ends at the point of the last move for the
        // same reason.
        driver_.advance(0.2);
        driver_.touchUp(1, {500, 280});
        fingerDown_ = false;
    }
    // The offset that pulls the content p points beyond its end.
    float pulled(float p) const { return table_->contentSize().height - table_->frame().size.height + p; }

    // Declared first and so destroyed last: the fixture's references to the table and the
    // controller are dropped while the driver still exists.
    Driver driver_;
    std::shared_ptr<ListViewController> vc_;
    std::shared_ptr<LMBaseTableView> table_;
    bool fingerDown_ = false;
};

TEST_F(BaseTableControllerTest, TheTableItMakes) {
    ASSERT_NE(table_, nullptr);
    EXPECT_EQ(table_->superview(), vc_->view());
    EXPECT_EQ(table_->frame(), vc_->view()->bounds());
    EXPECT_EQ(table_->autoresizingMask(), kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    EXPECT_EQ(table_->dataSource(), vc_);
    EXPECT_EQ(table_->delegate(), vc_);
    EXPECT_EQ(table_->style(), TableViewStyle::Plain);
    EXPECT_EQ(table_->contentSize().height, 30 * 44);
    EXPECT_EQ(gifControls(*table_), 0u);

    // A subclass that uses the header gets it at viewDidLoad, and a table
    // set before is kept.
    auto other = std::make_shared<ListViewController>();
    other->header = true;
    auto own = std::make_shared<LMBaseTableView>(Rect{0, 0, 300, 300});
    // Bouncing is switched off here so that the check at the end shows the controller switching it
    // on.
    own->setAlwaysBounceVertical(false);
    // Given before show() loads the view; from then on the controller has to set up this table and
    // make none of its own.
    other->setTableView(own);
    show(other);
    EXPECT_EQ(table_, own);
    EXPECT_EQ(own->dataSource(), other);
    EXPECT_EQ(gifControls(*own), 1u);
    EXPECT_TRUE(own->alwaysBounceVertical());
}

TEST_F(BaseTableControllerTest, HeaderSwitchAndRefresh) {
    vc_->setBRrefreshHeaderEnable(false); // none attached: nothing
    vc_->setBRrefreshHeaderEnable(true);
    // Switching on twice must leave one control, hence the count of 1 below.
    vc_->setBRrefreshHeaderEnable(true);
    EXPECT_EQ(gifControls(*table_), 1u);
    EXPECT_TRUE(vc_->bRrefreshHeaderEnable());

    vc_->setBRefreshHeaderLoading(true); // stored only
    EXPECT_FALSE(vc_->bRefreshHeaderLoading());
    // Starts the refresh from code. The getter turns true at once, while the trigger hook is
    // called later, when the opening animation has ended, so the counter is still 0 here.
    vc_->forceRefresh();
    EXPECT_TRUE(vc_->bRefreshHeaderLoading());
    EXPECT_EQ(vc_->headerTriggers, 0);
    driver_.advance(0.3);
    EXPECT_EQ(vc_->headerTriggers, 1);
    // Completion puts the control in its finished state, not back in the initial one, and leaves
    // it attached until the header is switched off.
    vc_->refreshHeaderCompleted();
    EXPECT_FALSE(vc_->bRefreshHeaderLoading());
    EXPECT_EQ(GifPullToRefresh::refreshControl(*table_)->state(), ReelGifStateFinished);

    vc_->setBRrefreshHeaderEnable(false);
    // Two separate things have to go: the control among the subviews and the table's own reference
    // to it.
    EXPECT_EQ(gifControls(*table_), 0u);
    EXPECT_FALSE(GifPullToRefresh::hasPullToRefreshView(*table_));
}

TEST_F(BaseTableControllerTest, FooterTriggersOnceUntilCompleted) {
    vc_->setBRrefreshFooterEnable(true);
    auto footer = vc_->refreshFooterView();
    ASSERT_NE(footer, nullptr);
    EXPECT_EQ(footer->delegate(), vc_);
    // Thirty rows of 44 points end at 1320, and the footer starts right there.
    EXPECT_EQ(footer->frame().origin.y, 30 * 44);

    // The pull has to be more than 65 points past the end of the content: 65 does nothing, 66
    // below triggers.
    dragTo(pulled(65));
    lift();
    EXPECT_EQ(vc_->footerTriggers, 0);
    // Gives the bounce back time to settle, so the next drag starts from a table at rest.
    driver_.advance(1);
    dragTo(pulled(66));
    lift();
    EXPECT_EQ(vc_->footerTriggers, 1);
    EXPECT_TRUE(vc_->bRefreshFooterLoading());
    driver_.advance(0.3);
    // While loading, a bottom inset of 60 keeps room for the footer below the last row.
    EXPECT_EQ(table_->contentInset(), (EdgeInsets{0, 0, 60, 0}));
    // Two more long pulls during the load must not count; the trigger stays at 1 until
    // refreshFooterCompleted() is called.
    for (int i = 0; i < 2; ++i) {
        dragTo(pulled(120));
        lift();
        driver_.advance(0.5);
    }
    EXPECT_EQ(vc_->footerTriggers, 1);

    vc_->refreshFooterCompleted();
    // Completion takes effect after a short delay: the footer still reads as loading after 0.05
    // seconds and no longer does after 0.15 in all.
    driver_.advance(0.05);
    EXPECT_TRUE(vc_->bRefreshFooterLoading());
    driver_.advance(0.1);
    EXPECT_FALSE(vc_->bRefreshFooterLoading());
    driver_.advance(0.5);
    EXPECT_EQ(table_->contentInset(), EdgeInsets{});
    // Once the load is over and the inset is back at zero, a pull of 70 triggers again, which
    // shows that the block was lifted.
    dragTo(pulled(70));
    lift();
    EXPECT_EQ(vc_->footerTriggers, 2);
}

TEST_F(BaseTableControllerTest, EditingModeHidesTheFooter) {
    vc_->setBRrefreshFooterEnable(true);
    auto footer = vc_->refreshFooterView();
    table_->setEditing(true, false);
    // A pull of 100 is far enough to arm the footer, as the second half of the test shows; in
    // editing mode the same pull leaves it hidden and idle.
    dragTo(pulled(100));
    EXPECT_TRUE(footer->isHidden());
    EXPECT_EQ(footer->state(), LMTugStateIdle);
    lift();
    EXPECT_EQ(vc_->footerTriggers, 0);
    driver_.advance(1);
    table_->setEditing(false, false);
    // The same pull after editing mode shows the footer again and arms it. The finger stays down
    // and TearDown cancels it.
    dragTo(pulled(100));
    EXPECT_FALSE(footer->isHidden());
    EXPECT_EQ(footer->state(), LMTugStateRelease);
}

TEST_F(BaseTableControllerTest, FooterSwitchedOffAndOnAndFollowingTheRows) {
    vc_->setBRefreshFooterLoading(true);
    EXPECT_FALSE(vc_->bRefreshFooterLoading()); // no footer: no
    vc_->setBRrefreshFooterEnable(true);
    // Held weakly, so the test itself does not keep the footer alive and its expiry below means
    // that the controller and the table have both let go.
    std::weak_ptr<LMTugRefreshALLHeaderView> first = vc_->refreshFooterView();
    EXPECT_EQ(first.lock()->defaultContentInsets(), EdgeInsets{});
    vc_->setBRrefreshFooterEnable(true); // one footer
    EXPECT_EQ(vc_->refreshFooterView(), first.lock());
    vc_->setBRrefreshFooterEnable(false);
    EXPECT_EQ(vc_->refreshFooterView(), nullptr);
    EXPECT_TRUE(first.expired());
    // The footer's observation of the table has to go with it, or a later change of the content
    // size would reach a destroyed view.
    EXPECT_EQ(table_->observerCount(), 0u);

    // Set before the footer is made, which takes the top inset as part of the insets it goes back
    // to after a load.
    vc_->setTopInsets(44);
    vc_->setBRrefreshFooterEnable(true);
    auto footer = vc_->refreshFooterView();
    EXPECT_EQ(footer->defaultContentInsets(), (EdgeInsets{44, 0, 0, 0}));

    // More rows: the footer moves with the content size, unasked.
    vc_->rows = 40;
    // The table alone is reloaded, without asking the controller for anything, and the footer
    // still moves to 40 * 44 = 1760.
    table_->reloadData();
    EXPECT_EQ(footer->frame().origin.y, 40 * 44);
    vc_->rows = 2; // shorter than the table: below the visible area
    vc_->reloadTableViewData();
    // Two rows make 88 points, less than the table's height. The footer then starts at the lower
    // edge of the table and not at 88, where it would be in view without a pull.
    EXPECT_EQ(footer->frame().origin.y, table_->frame().size.height);
}

TEST_F(BaseTableControllerTest, DestructionLeavesNothingBehind) {
    vc_->setBRrefreshHeaderEnable(true);
    vc_->setBRrefreshFooterEnable(true);
    std::weak_ptr<ListViewController> weakVc = vc_;
    std::weak_ptr<LMTugRefreshALLHeaderView> weakFooter = vc_->refreshFooterView();
    std::weak_ptr<LMBaseTableView> weakTable = table_;
    // The window holds the controller as well, so it has to let go before the fixture's reference
    // can be the last one.
    driver_.window()->setRootViewController(nullptr);
    vc_.reset();
    EXPECT_TRUE(weakVc.expired());
    // The table outlives the controller here; it is left clean.
    EXPECT_EQ(table_->dataSource(), nullptr);
    EXPECT_EQ(table_->delegate(), nullptr);
    EXPECT_FALSE(GifPullToRefresh::hasPullToRefreshView(*table_));
    EXPECT_EQ(table_->observerCount(), 0u);
    // Changes what the footer observed: an observation left behind would call into the destroyed
    // controller's footer here.
    table_->setContentSize({100, 5000});
    table_->removeFromSuperview();
    // With the superview gone this is the last outside reference, so a table that survives it
    // would be held by its own footer or control.
    table_.reset();
    // No cycle keeps the table and its footer.
    EXPECT_TRUE(weakTable.expired());
    EXPECT_TRUE(weakFooter.expired());
}

} // namespace
