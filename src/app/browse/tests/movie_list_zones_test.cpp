// The movie list's pull zones through real drags, its first- and last-page
// labels, and the hidden flags.
#include "movie_list_world.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/label.h"

using namespace browse_test;
using platform::CGFloat;
using platform::Point;

namespace {

// Drives the list's pull zones with a simulated finger and checks the text, arrow and indicator
// that each zone shows. A test shows a shelf, sets the list's head or foot flags, then reads the
// zone view back from the grid (type 0) or the table (type 1). pull() leaves the finger down so
// that the armed state can be inspected, and lift() must follow with the same touch to let the
// zone start loading. Zone parts are found by tag: 100 is the arrow, 101 the text and 102 the
// indicator.
class MovieListZones : public MovieListSuite {
protected:
    static void SetUpTestSuite() { launchForMovieList(); }

    // A finger put down at from and moved to to in ten steps over 0.3 s,
    // left down.
    static void pull(Point from, Point to) {
        auto &d = app_test::AppWorld::get().driver();
        d.touchDown(71, from);
        for (int i = 1; i <= 10; ++i) {
            d.advance(0.03);
            // The fraction of the way covered after this step: dragging from y 200 to y 500, step
            // 5 gives 0.5 and puts the finger at y 350. Step 10 gives exactly 1, so the drag ends
            // on the target.
            const float f = i / 10.0f;
            d.touchMove(71, {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
        }
        // Held still, so that the release starts no deceleration.
        d.advance(0.2);
    }
    static void lift(Point at) {
        // The touch number must match the one pull() put down, or the driver would not be ending
        // that drag.
        app_test::AppWorld::get().driver().touchUp(71, at);
        settle();
    }
    static std::string zoneText(const platform::ViewPtr &zone) { return textOf(zone, 101); }
    // True only when the indicator is both visible and animating; a part that is missing or of
    // another type counts as not spinning.
    static bool spinning(const platform::ViewPtr &zone) {
        auto indicator = std::dynamic_pointer_cast<platform::ActivityIndicatorView>(part(zone, 102));
        return indicator && !indicator->isHidden() && indicator->isAnimating();
    }
};

TEST_F(MovieListZones, TheHeadAndFootZonesFollowTheirStatesThroughRealDrags) {
    struct Row {
        const char *what;
        int32_t type;
        bool head;
        size_t items;
        const char *normal, *armed, *loading;
    };
    // Each kind of list is tried at both ends. With the shelf's default of 5 columns, 30 items ask
    // for six grid rows and 5 items for a single one, so the foot cases work on short content.
    const std::vector<Row> rows = {
        {"grid head", 0, true, 30, "下拉返回上一页", "释放加载上一页", "正在加载上一页"},
        {"grid foot", 0, false, 5, "上拉进入下一页", "释放加载下一页", "正在加载下一页"},
        {"table head", 1, true, 30, "下拉返回上一页", "释放加载上一页", "正在加载上一页"},
        {"table foot", 1, false, 3, "上拉进入下一页", "释放加载下一页", "正在加载下一页"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ShelfOptions o;
        o.type = r.type;
        o.items = demoItems(r.items);
        shelf_ = showShelf(o);
        auto list = shelf_->list;
        // Only the zone under test is switched on; the other end is left as the list starts it.
        r.head ? list->setRefreshHeaderEnabled(true) : list->setRefreshFooterEnabled(true);
        list->reloadData();
        settle();
        const platform::ViewPtr zone = r.head ? (r.type == 0 ? list->gridView()->refreshHeader() : list->tableView()->refreshHeader())
                                              : (r.type == 0 ? list->gridView()->refreshFooter() : list->tableView()->refreshFooter());
        ASSERT_NE(zone, nullptr);
        EXPECT_FALSE(shown(zone, 102));

        // Pulled past the zone: armed, the arrow turned half round.
        const Point from{512, r.head ? 200.0f : 600.0f};
        // The head is pulled 300 points down (200 to 500), the foot 400 points up (600 to 200).
        const Point to{512, r.head ? 500.0f : 200.0f};
        pull(from, to);
        EXPECT_EQ(zoneText(zone), r.armed);
        snapshot(std::string("zone_armed_") + (r.type == 0 ? "grid_" : "table_") + (r.head ? "head" : "foot"));
        // The first entry of a rotation matrix is the cosine of its angle, so half a turn reads -1
        // and an unturned arrow reads 1. The tolerance absorbs floating-point rounding.
        EXPECT_NEAR(part(zone, 100)->transform().a, -1, 1e-5);
        // Being armed is not yet loading: the finger is still down, and only the release may start
        // it.
        EXPECT_FALSE(list->isLoading());
        // Let go: loading, the page asked for once.
        lift(to);
        EXPECT_EQ(zoneText(zone), r.loading);
        EXPECT_TRUE(spinning(zone));
        EXPECT_FALSE(shown(zone, 100));
        snapshot(std::string("zone_loading_") + (r.type == 0 ? "grid_" : "table_") + (r.head ? "head" : "foot"));
        EXPECT_TRUE(list->isLoading());
        // The shelf is new for each row, so its counters start at zero. A head pull must ask for
        // the previous page and a foot pull for the next, never both.
        EXPECT_EQ(r.head ? shelf_->previousPages : shelf_->nextPages, 1);
        EXPECT_EQ(r.head ? shelf_->nextPages : shelf_->previousPages, 0);
        // The page owns the loading state until it stops it.
        app_test::AppWorld::get().driver().advance(5);
        // Five seconds is well past the two-second stop that applies when the delegate lacks the
        // page method, so this shows that the timer is not used here.
        EXPECT_EQ(zoneText(zone), r.loading);
        list->stopLoading();
        settle();
        EXPECT_EQ(zoneText(zone), r.normal);
        EXPECT_FALSE(spinning(zone));
        EXPECT_TRUE(shown(zone, 100));
        EXPECT_NEAR(part(zone, 100)->transform().a, 1, 1e-5);
        EXPECT_FALSE(list->isLoading());
        // Closed inside the loop because the next row overwrites shelf_, and the suite's own
        // clean-up would then reach only the last shelf.
        closeShelf(shelf_);
    }
}

TEST_F(MovieListZones, WithoutThePageMethodTheZoneStopsLoadingTwoSecondsLater) {
    ShelfOptions o;
    o.items = demoItems(30);
    // The shelf claims only the next-page method, so a pull at the head finds no delegate method
    // to call and the list has to end the loading by itself.
    o.answers = {"movieListCtrlForwardNextPage:"};
    shelf_ = showShelf(o);
    auto list = shelf_->list;
    list->setRefreshHeaderEnabled(true);
    list->reloadData();
    settle();
    const platform::ViewPtr zone = list->gridView()->refreshHeader();
    pull({512, 200}, {512, 500});
    lift({512, 500});
    EXPECT_EQ(zoneText(zone), "正在加载上一页");
    EXPECT_EQ(shelf_->previousPages, 0);
    auto &driver = app_test::AppWorld::get().driver();
    // The two advances bracket the two-second stop: at 1.9 s the zone must still be loading, at
    // 2.1 s it must be back to its normal text.
    driver.advance(1.9);
    EXPECT_EQ(zoneText(zone), "正在加载上一页");
    driver.advance(0.2);
    settle();
    EXPECT_EQ(zoneText(zone), "下拉返回上一页");
    EXPECT_FALSE(list->isLoading());
}

TEST_F(MovieListZones, FirstAndLastPagesShowTheirLabelsInsteadOfThePullViews) {
    struct Row {
        const char *what;
        int32_t type;
        bool head;
        const char *label;
        const char *pull;
    };
    const std::vector<Row> rows = {
        {"grid head", 0, true, "已经是第一页...", "下拉返回上一页"},
        {"table foot", 1, false, "已经是最后一页...", "上拉进入下一页"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ShelfOptions o;
        o.type = r.type;
        o.items = demoItems(6);
        shelf_ = showShelf(o);
        auto list = shelf_->list;
        // Looks the zone up afresh on each call, because changing the enabled flag replaces the
        // view and a kept pointer would show the old one.
        auto zoneNow = [&]() -> platform::ViewPtr {
            if (r.type == 0) return r.head ? list->gridView()->refreshHeader() : list->gridView()->refreshFooter();
            return r.head ? list->tableView()->refreshHeader() : list->tableView()->refreshFooter();
        };
        auto enable = [&](bool e) { r.head ? list->setRefreshHeaderEnabled(e) : list->setRefreshFooterEnabled(e); };
        auto hide = [&](bool h) { r.head ? list->setRefreshHeaderHidden(h) : list->setRefreshFooterHidden(h); };

        // No zone view yet: NO installs the page label.
        EXPECT_EQ(zoneNow(), nullptr);
        enable(false);
        auto label = std::dynamic_pointer_cast<platform::Label>(zoneNow());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), r.label);
        EXPECT_EQ(label->frame().size.height, 100);
        EXPECT_EQ(label->textAlignment(), platform::TextAlignment::Center);
        list->reloadData();
        snapshot(std::string("page_label_") + (r.head ? "first" : "last"));
        // The page flag is the reverse of the enabled flag: disabling the head means this is the
        // first page, disabling the foot means it is the last.
        EXPECT_EQ(r.head ? list->firstPage() : list->lastPage(), true);
        // The same flag again keeps the label.
        enable(false);
        EXPECT_EQ(zoneNow(), label);
        // YES: the pull view with its indicator hidden.
        enable(true);
        const platform::ViewPtr pullView = zoneNow();
        ASSERT_NE(pullView, label);
        EXPECT_EQ(zoneText(pullView), r.pull);
        EXPECT_FALSE(shown(pullView, 102));
        EXPECT_EQ(r.head ? list->firstPage() : list->lastPage(), false);
        // Repeating the flag must keep the same view object, just as it does for the label; the
        // comparison is by pointer, not by content.
        enable(true);
        EXPECT_EQ(zoneNow(), pullView);
        // Hidden hides the zone shown now; a label put in later starts visible.
        hide(true);
        EXPECT_TRUE(pullView->isHidden());
        enable(false);
        EXPECT_FALSE(zoneNow()->isHidden());
        // The hidden flag and the view's own state part here: the list still remembers hidden as
        // true while the newly installed label is visible.
        EXPECT_TRUE(r.head ? list->refreshHeaderHidden() : list->refreshFooterHidden());
        closeShelf(shelf_);
    }
}

TEST_F(MovieListZones, AReloadedViewGetsItsZonesBackAfterAMemoryWarning) {
    ShelfOptions o;
    o.type = 1;
    o.items = demoItems(6);
    shelf_ = showShelf(o);
    auto list = shelf_->list;
    list->setRefreshHeaderEnabled(true);
    list->setRefreshFooterEnabled(false);
    list->setRefreshFooterHidden(true);
    // Off screen, the warning drops the view; the next load applies the flags again.
    closeShelf(shelf_);
    app_test::AppWorld::get().driver().memoryWarning();
    // The local list pointer keeps the controller alive after the shelf is closed; only its view
    // is gone, which the rest of the test depends on.
    ASSERT_FALSE(list->isViewLoaded());
    // Asking for the table is what makes the list build its view again, so the flags have to come
    // from the controller and not from the dropped table.
    auto table = list->tableView();
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->refreshHeaderEnabled());
    EXPECT_FALSE(table->refreshFooterEnabled());
    EXPECT_EQ(zoneText(table->refreshHeader()), "下拉返回上一页");
    auto foot = std::dynamic_pointer_cast<platform::Label>(table->refreshFooter());
    ASSERT_NE(foot, nullptr);
    EXPECT_EQ(foot->text(), "已经是最后一页...");
    EXPECT_FALSE(list->firstLoaded());
}

} // namespace
