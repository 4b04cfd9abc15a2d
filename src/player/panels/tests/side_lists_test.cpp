// The side panel's building blocks, headless: the view animations of the
// player's category, the refreshable table's end states and insets (by
// code and by a dragged finger), the rows' pressed look and the episode
// list with a recording parent (kinds, row contents, posters asked while
// rows are built and when scrolling stops, the playing row, the page ends).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/foundation/perform.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/driver.h"
#include "platform/ui/window.h"
#include "player/panels/LumoEpisodeCells.h"
#include "player/panels/LumoEpisodeViewController.h"
#include "player/panels/LumoMovieData.h"
#include "player/panels/LumoRefreshTableView.h"
#include "player/panels/UIView+LumoAnimation.h"
#include "player/screen/LumoPlayerClasses.h"

using namespace platform;

namespace side_lists_test {

// Sets the main bundle path before registering the player's classes. The episode list suite runs
// it once from SetUpTestSuite, since its rows draw pictures from the bundle; the animation and
// table tests do without it.
void useBundle() {
    Bundle::main().setBundlePath(LUMO_BUNDLE_DIR);
    lumo_player_ui::registerClasses();
}

// ---- category ----

TEST(LumoViewAnimations, FadeReplacesUnderItsKeyAndANilKeyDoesNothing) {
    Driver driver;
    auto v = std::make_shared<View>(Rect{0, 0, 100, 100});
    driver.window()->addSubview(v);
    // A null key must add no animation at all, not even one without a name, so the layer's key
    // list stays empty.
    lumo_applyFadeAnimationWithKey(*v, nullptr);
    EXPECT_TRUE(v->layer().animationKeys().empty());
    lumo_applyFadeAnimationWithKey(*v, "LumoFade");
    // Holding the first animation here keeps it alive after the layer replaces it, so its duration
    // can still be read below. That duration, 0.3, is what a call without one gets.
    auto first = v->layer().animationForKey("LumoFade");
    lumo_applyFadeAnimationWithKey(*v, "LumoFade", 0.5);
    auto second = std::dynamic_pointer_cast<Transition>(v->layer().animationForKey("LumoFade"));
    ASSERT_TRUE(second);
    // A different object under an unchanged key count shows a replacement, rather than the old
    // animation altered in place or a second one added beside it.
    EXPECT_NE(first, second);
    EXPECT_EQ(v->layer().animationKeys().size(), 1u);
    EXPECT_EQ(second->type(), "fade");
    EXPECT_DOUBLE_EQ(second->duration(), 0.5);
    EXPECT_DOUBLE_EQ(std::dynamic_pointer_cast<Transition>(first)->duration(), 0.3);
    // Removing with a null key must not be taken as "remove everything": the one animation stays
    // until its own key is given.
    lumo_removeFadeAnimationWithKey(*v, nullptr);
    EXPECT_EQ(v->layer().animationKeys().size(), 1u);
    lumo_removeFadeAnimationWithKey(*v, "LumoFade");
    EXPECT_TRUE(v->layer().animationKeys().empty());
}

// For the ends (100, 500) and (301, 20) the control point's x is the mean, 401 / 2 = 200.5, cut to
// a whole number. Its y of 0 lies above both ends, which makes the path rise in either direction.
TEST(LumoViewAnimations, TheCurveRisesThroughItsWholeNumberControlPointAndKeepsTheModel) {
    Driver driver;
    auto v = std::make_shared<View>(Rect{50, 450, 100, 100}); // centre (100, 500)
    driver.window()->addSubview(v);
    EXPECT_EQ(lumoCurveControlPoint({100, 500}, {301, 20}), (Point{200, 0})); // 200.5 cut to 200
    EXPECT_EQ(lumoCurveControlPoint({301, 20}, {100, 500}), (Point{200, 0})); // 200.5 cut toward zero
    startCurveAnimation(*v, {301, 20}, nullptr, 1.0);
    // The animation is stored under the name of the function that starts it. The cast gives null
    // for another kind of animation, so the assertion below also checks the type.
    auto flight = std::dynamic_pointer_cast<KeyframeAnimation>(v->layer().animationForKey("startCurveAnimation"));
    ASSERT_TRUE(flight);
    EXPECT_EQ(flight->keyPath(), "position");
    // Half-way along the quadratic: (100 + 2 x 200 + 301) / 4, (500 + 0 + 20) / 4.
    LayerState state, model;
    ASSERT_TRUE(flight->evaluate(0.5, state, model));
    EXPECT_NEAR(state.position.x, 200.25, 0.01);
    EXPECT_NEAR(state.position.y, 130, 0.01);
    // The flight is drawn by the animation alone. The view's own centre is still the starting
    // point, so a caller that wants the view to stay at the target has to move it there.
    EXPECT_EQ(v->center(), (Point{100, 500}));

    startFlipAnimation(*v, nullptr, 0.4);
    auto flip = std::dynamic_pointer_cast<BasicAnimation>(v->layer().animationForKey("startFlipAnimation"));
    ASSERT_TRUE(flip);
    EXPECT_EQ(flip->keyPath(), "transform");
    // The target is half a turn about the y axis. The comparison is exact, so the angle is built
    // with the same cast to CGFloat; the layer's own transform stays the identity.
    EXPECT_EQ(std::get<Transform3D>(flip->toValue()), Transform3D::rotation(static_cast<CGFloat>(M_PI), 0, 1, 0));
    EXPECT_TRUE(v->layer().transform().isIdentity());
}

// The index is the place in the order of adding, so b, added second, has 1. A view that isn't a
// child and a null pointer both give 2147483647, which callers must compare with instead of
// looking for a negative number.
TEST(LumoViewAnimations, AStrangerHasTheSigned32BitNotFoundIndex) {
    auto parent = std::make_shared<View>(Rect{0, 0, 10, 10});
    auto a = std::make_shared<View>(), b = std::make_shared<View>(), stranger = std::make_shared<View>();
    parent->addSubview(a);
    parent->addSubview(b);
    EXPECT_EQ(lumo_indexOfView(*parent, b.get()), 1);
    EXPECT_EQ(lumo_indexOfView(*parent, stranger.get()), 2147483647);
    EXPECT_EQ(lumo_indexOfView(*parent, nullptr), 2147483647);
    auto image = genImageView(nullptr, Rect{1, 2, 3, 4});
    EXPECT_EQ(image->frame(), (Rect{1, 2, 3, 4}));
}

// ---- refreshable table ----

// Rows for a table: n rows of one section.
class RowsSource : public Object, public TableViewDataSource {
    PLATFORM_DECLARE_CLASS(RowsSource)
public:
    // A test that changes the count has to reload the table afterwards, since the table's geometry
    // is worked out from the count it was given.
    int64_t rows = 3;
    int64_t tableView_numberOfRowsInSection(TableView &, int64_t) override { return rows; }
    // Builds a new plain cell at each call without asking the table for a used one; these tests
    // look at offsets and heights, not at what the rows show.
    std::shared_ptr<TableViewCell> tableView_cellForRowAtIndexPath(TableView &, const IndexPath &) override {
        return std::make_shared<TableViewCell>(TableViewCellStyle::Default, "row");
    }
};
PLATFORM_DEFINE_CLASS(RowsSource, Object)

// A refresh delegate that declares nothing.
class SilentRefreshDelegate : public Object, public LumoRefreshTableViewDelegate {
    // The delegate's methods have default bodies, so this class compiles without overriding one.
    // Which methods a delegate implements is told by the names declared on its class, and here
    // there are none.
    PLATFORM_DECLARE_CLASS(SilentRefreshDelegate)
};
PLATFORM_DEFINE_CLASS(SilentRefreshDelegate, Object)

// Records the end states and the calls passed on; rows 30 points high.
class RefreshRecorder : public Object, public LumoRefreshTableViewDelegate {
    PLATFORM_DECLARE_CLASS(RefreshRecorder)
public:
    // The names go on the class, not on the instance, so a static initialiser declares them once,
    // when the first recorder is made. The list matches the five overrides below and has to be
    // kept in step with them.
    RefreshRecorder() {
        static const bool once = [] {
            for (const char *s : {"tableView:refreshStateDidChangedOnHeader:", "tableView:refreshStateDidChangedOnFooter:",
                                  "tableViewDidScroll:", "tableViewDidEndDragging:willDecelerate:",
                                  "tableView:heightForRowAtIndexPath:"})
                staticClass().declare(s);
            return true;
        }();
        (void)once;
    }
    // Keeps the order of state changes and lifts, which tests compare as a whole. Scroll calls are
    // counted apart, as their number would swamp that order.
    std::vector<std::string> events;
    int scrolls = 0;
    void tableView_refreshStateDidChangedOnHeader(LumoRefreshTableView &, int s) override {
        events.push_back("head " + std::to_string(s));
    }
    void tableView_refreshStateDidChangedOnFooter(LumoRefreshTableView &, int s) override {
        events.push_back("foot " + std::to_string(s));
    }
    void tableViewDidScroll(LumoRefreshTableView &) override { ++scrolls; }
    // Notes whether the head was refreshing at the moment the lift was passed on, which shows that
    // the table starts the refresh before it tells its delegate about the lift.
    void tableViewDidEndDragging_willDecelerate(LumoRefreshTableView &t, bool) override {
        events.push_back(std::string("lift ") + (t.refreshOnHeader() ? "head-on" : "head-off"));
    }
    // Differs from the table's own 44, so a row's rectangle tells who answered the height.
    CGFloat tableView_heightForRowAtIndexPath(TableView &, const IndexPath &) override { return 30; }
};
PLATFORM_DEFINE_CLASS(RefreshRecorder, Object)

// Counts the inset animations.
class CountingRefreshTable : public LumoRefreshTableView {
public:
    using LumoRefreshTableView::LumoRefreshTableView;
    int insetAnimations = 0;

protected:
    // Counts and then calls the base, so the inset really moves and a test can check both the
    // number of animations and the result.
    void animateContentInset(const EdgeInsets &inset) override {
        ++insetAnimations;
        LumoRefreshTableView::animateContentInset(inset);
    }
};

// The table sits at (100, 100) in the window and is 200 points high; the offsets in the tests and
// the drag's window points are chosen for that frame. The driver is declared first and so is
// destroyed last, after the fixture's pointers to the table and source.
struct RefreshTableTest : ::testing::Test {
    Driver driver;
    std::shared_ptr<RowsSource> source = std::make_shared<RowsSource>();
    std::shared_ptr<CountingRefreshTable> table = std::make_shared<CountingRefreshTable>(Rect{100, 100, 300, 200});

    // Sets neither a delegate nor reloads: each test does both itself, because the first reload is
    // what makes the table its own platform delegate.
    void SetUp() override {
        table->setDataSource(source);
        driver.window()->addSubview(table);
    }
    // The height is what counts: it sets how far the end has to be pulled and how large the inset
    // is while it refreshes.
    static std::shared_ptr<View> endView(CGFloat h) { return std::make_shared<View>(Rect{0, 0, 300, h}); }
    // Calls the table's end-of-drag callback directly, without touches. The outcome depends on the
    // offset set beforehand, which has already put the ends in state 0 or 1.
    void lift() { table->scrollViewDidEndDragging_willDecelerate(*table, false); }
};

TEST_F(RefreshTableTest, BothEndsOffItIsAPlainTableOf44PointRowsThatBecomesItsOwnDelegateAtReload) {
    auto silent = std::make_shared<SilentRefreshDelegate>();
    table->setDelegate(silent);
    EXPECT_EQ(table->delegate(), nullptr); // no platform delegate before the first reload
    EXPECT_EQ(table->refreshDelegate(), silent);
    table->setRowHeight(70); // overruled once the table answers the heights
    table->reloadData();
    EXPECT_EQ(table->delegate(), table);
    // Row 2 starts at 2 x 44 = 88. Had the row height of 70 counted, it would start at 140.
    EXPECT_EQ(table->rectForRowAtIndexPath(IndexPath::forRow(2, 0)), (Rect{0, 88, 300, 44}));
    EXPECT_EQ(table->tableView_editingStyleForRowAtIndexPath(*table, {}), TableViewCellEditingStyle::None);
    EXPECT_EQ(table->tableView_titleForDeleteConfirmationButtonForRowAtIndexPath(*table, {}), "");
    EXPECT_EQ(table->tableView_willSelectRowAtIndexPath(*table, IndexPath::forRow(1, 0)), IndexPath::forRow(1, 0));
    // Well past the top, but with the head off neither the scroll nor the lift may change its
    // state or move the inset.
    table->setContentOffset({0, -80});
    lift();
    EXPECT_EQ(table->headerState(), 0);
    EXPECT_FALSE(table->refreshOnHeader());
    EXPECT_EQ(table->insetAnimations, 0);
    // Another object as delegate leaves the platform delegate alone.
    auto recorder = std::make_shared<RefreshRecorder>();
    table->setDelegate(recorder);
    EXPECT_EQ(table->delegate(), table);
    table->reloadData();
    // This delegate declares the height method, so the table hands the question on and 30 replaces
    // its own 44.
    EXPECT_EQ(table->rectForRowAtIndexPath(IndexPath::forRow(2, 0)).size.height, 30);
}

TEST_F(RefreshTableTest, AnEndWithoutAViewTriggersAtItsRestingPosition) {
    auto recorder = std::make_shared<RefreshRecorder>();
    table->setDelegate(recorder);
    table->reloadData();
    table->setRefreshHeaderEnabled(true);
    // The offset already is 0, so going to 5 and back gives the table a real change to react to.
    table->setContentOffset({0, 5});
    table->setContentOffset({0, 0});
    // Without a view the head's height counts as 0, so offset 0 already reaches the trigger. For
    // the same reason the inset stays 0 when the refresh starts.
    EXPECT_EQ(table->headerState(), 1);
    lift();
    EXPECT_TRUE(table->refreshOnHeader());
    EXPECT_EQ(table->contentInset().top, 0);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"head 1", "head 2", "lift head-on"}));
}

TEST_F(RefreshTableTest, ShortContentPutsTheFootTriggerAtTheFooterHeight) {
    auto recorder = std::make_shared<RefreshRecorder>();
    table->setDelegate(recorder);
    // The content is 140 points shorter than the table, but that shortfall counts as 0. Were it
    // used as it is, the trigger would lie at -140 + 50 = -90 and the table would be past it while
    // at rest.
    source->rows = 2; // 60 points in a 200-point table
    table->reloadData();
    table->setRefreshFooterEnabled(true);
    table->setRefreshFooter(endView(50));
    // The trigger itself belongs to state 1: 49 is short of it, 50 reaches it. The step back to
    // 49.5 shows that state 1 is given up again as long as the finger hasn't lifted.
    const struct {
        CGFloat y;
        int state;
    } steps[] = {{49, 0}, {50, 1}, {49.5f, 0}, {80, 1}};
    for (const auto &s : steps) {
        SCOPED_TRACE(s.y);
        table->setContentOffset({0, s.y});
        EXPECT_EQ(table->footerState(), s.state);
    }
    // Lifted at 80, in state 1, so the refresh starts and the bottom inset becomes the footer's
    // 50.
    lift();
    EXPECT_TRUE(table->refreshOnFooter());
    EXPECT_EQ(table->contentInset(), (EdgeInsets{0, 0, 50, 0}));
    // Long content: the trigger lies past the overhang.
    source->rows = 10; // 300 points: 100 beyond the table
    // Ends the running refresh first, so that the foot's state follows the offset again. After the
    // reload the trigger is 300 - 200 + 50 = 150.
    table->setRefreshOnFooter(false);
    table->reloadData();
    table->setContentOffset({0, 149});
    EXPECT_EQ(table->footerState(), 0);
    table->setContentOffset({0, 150});
    EXPECT_EQ(table->footerState(), 1);
}

TEST_F(RefreshTableTest, ARefreshStartsAndEndsOnceAndTheLastStartedEndOwnsTheInset) {
    auto recorder = std::make_shared<RefreshRecorder>();
    table->setDelegate(recorder);
    table->reloadData();
    table->setRefreshHeaderEnabled(true);
    table->setRefreshFooterEnabled(true);
    table->setFrozenWhenRefreshing(true);
    table->setRefreshHeader(endView(60));
    table->setRefreshFooter(endView(40));
    // Started by code, the head goes straight from 0 to 2 and state 1 is never reported. The
    // second call finds it already refreshing, so there is no further event or inset animation.
    table->setRefreshOnHeader(true);
    table->setRefreshOnHeader(true);
    EXPECT_EQ(table->insetAnimations, 1);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"head 2"}));
    EXPECT_EQ(table->contentInset(), (EdgeInsets{60, 0, 0, 0}));
    EXPECT_FALSE(table->isUserInteractionEnabled());
    // Released past the head again while it refreshes: nothing changes.
    table->setContentOffset({0, -120});
    lift();
    EXPECT_EQ(table->headerState(), 2);
    EXPECT_EQ(table->insetAnimations, 1);
    // The foot started last takes the whole inset.
    table->setRefreshOnFooter(true);
    EXPECT_EQ(table->contentInset(), (EdgeInsets{0, 0, 40, 0}));
    EXPECT_TRUE(table->refreshOnHeader());
    table->setRefreshOnHeader(false);
    EXPECT_TRUE(table->isUserInteractionEnabled());
    EXPECT_EQ(table->contentInset(), (EdgeInsets{0, 0, 0, 0}));
    EXPECT_EQ(recorder->events.back(), "head 0");
}

// Changing states and moving the inset are the table's own work; the delegate is merely told. A
// delegate without the callbacks must therefore not stop a refresh.
TEST_F(RefreshTableTest, ADelegateImplementingNothingStillGetsStatesAndInsetsMoved) {
    auto silent = std::make_shared<SilentRefreshDelegate>();
    table->setDelegate(silent);
    table->reloadData();
    table->setRefreshHeaderEnabled(true);
    table->setRefreshHeader(endView(60));
    // The head's trigger is -60: -70 is past it, -59 one point short, which takes the state back
    // to 0, and -61 arms it again for the lift.
    table->setContentOffset({0, -70});
    EXPECT_EQ(table->headerState(), 1);
    table->setContentOffset({0, -59});
    EXPECT_EQ(table->headerState(), 0);
    table->setContentOffset({0, -61});
    lift();
    EXPECT_EQ(table->headerState(), 2);
    EXPECT_EQ(table->contentInset().top, 60);
}

TEST_F(RefreshTableTest, AFingerPulledPastTheHeadStartsTheRefreshAtItsLift) {
    auto recorder = std::make_shared<RefreshRecorder>();
    table->setDelegate(recorder);
    // 20 rows of 30 points make 600 in a 200-point table, so the content is longer than the table,
    // as in ordinary scrolling.
    source->rows = 20;
    table->reloadData();
    table->setRefreshHeaderEnabled(true);
    table->setRefreshHeader(endView(60));
    // Past the ends the content follows at half the finger's rate: 260
    // points of finger give about 125 past the top.
    driver.drag({250, 120}, {250, 380}, 0.6, 20);
    driver.runUntilIdle();
    EXPECT_TRUE(table->refreshOnHeader());
    EXPECT_EQ(table->headerState(), 2);
    // Looks for this one entry instead of comparing the whole list, because a real drag may leave
    // further events while the table settles.
    const auto lift = std::find(recorder->events.begin(), recorder->events.end(), "lift head-on");
    EXPECT_NE(lift, recorder->events.end());
    // The pull itself reports state 1, before the finger lifts.
    EXPECT_EQ(recorder->events.front(), "head 1");
    EXPECT_GT(recorder->scrolls, 5);
}

// ---- the episode list ----

// The list's parent: items, and a record of what the list sends.
class ListParent : public Object, public EpisodeViewDelegate {
    PLATFORM_DECLARE_CLASS(ListParent)
public:
    // Declares what this parent answers, once for the class. The call for a previous page is not
    // among the names, and the paging test relies on that to see what the list does by itself.
    ListParent() {
        static const bool once = [] {
            for (const char *s : {"movieListCtrl:", "movieListCtrl:aIndex:", "movieListCtrl:movieDidSelected:aIndex:",
                                  "reqEpisodePoster:", "reqRelativePoster:"})
                staticClass().declare(s);
            return true;
        }();
        (void)once;
    }
    // Held as plain objects because episodes and related movies both go in here. The list gets a
    // copy of the vector but the same objects, so a picture it stores in an item is seen here too.
    std::vector<ObjectPtr> items;
    // Ids in the order asked, repeats included; tests check both the order and that a row is asked
    // again or not.
    std::vector<int> posterAsks;
    std::vector<std::pair<ObjectPtr, int>> picks;
    std::vector<ObjectPtr> movieListCtrl(LumoEpisodeViewController &) override { return items; }
    // An index outside the items gives null instead of reading past the vector.
    ObjectPtr movieListCtrl_aIndex(LumoEpisodeViewController &, int i) override {
        return i >= 0 && i < static_cast<int>(items.size()) ? items[static_cast<size_t>(i)] : nullptr;
    }
    void movieListCtrl_movieDidSelected_aIndex(LumoEpisodeViewController &, const ObjectPtr &item, int row) override {
        picks.emplace_back(item, row);
    }
    // Left unrecorded, so posterAsks speaks of related rows alone.
    void reqEpisodePoster(int) override {}
    void reqRelativePoster(int id) override { posterAsks.push_back(id); }
};
PLATFORM_DEFINE_CLASS(ListParent, Object)

// A parent that loads pages.
class PagingParent : public ListParent {
    PLATFORM_DECLARE_CLASS(PagingParent)
public:
    // The base constructor has already declared the five common names on its class; this adds the
    // page call for the subclass, with its own once-flag.
    PagingParent() {
        static const bool once = [] {
            staticClass().declare("movieListCtrlBackPreviousPage:");
            return true;
        }();
        (void)once;
    }
    int previousPages = 0;
    void movieListCtrlBackPreviousPage(LumoEpisodeViewController &) override { ++previousPages; }
};
PLATFORM_DEFINE_CLASS(PagingParent, ListParent)

std::shared_ptr<LumoEpisodeData> episode(int index, const std::string &title, const std::string &brief = "") {
    // The index counts from 1 in these tests while rows count from 0, so row 2 shows episode 3.
    auto e = std::make_shared<LumoEpisodeData>();
    e->episodeIndex = index;
    e->title = title;
    e->breif = brief;
    return e;
}

std::shared_ptr<LumoMovieData> related(int id, float score = 0, std::optional<std::string> version = std::nullopt,
                                       int payType = 0, const std::string &poster = "") {
    auto m = std::make_shared<LumoMovieData>();
    m->movieId = id;
    // The name is made from the id, so a test can work out the text a row must show from its
    // number.
    m->name = "相关" + std::to_string(id);
    m->score = score;
    m->versionTag = std::move(version);
    m->payType = payType;
    m->thumbnailPath = poster;
    return m;
}

struct EpisodeListTest : ::testing::Test {
    Driver driver;
    std::shared_ptr<ListParent> parent = std::make_shared<ListParent>();
    std::shared_ptr<LumoEpisodeViewController> list = std::make_shared<LumoEpisodeViewController>();

    // Runs before the first test's fixture is made, so the bundle is in place when a list first
    // needs its pictures.
    static void SetUpTestSuite() { useBundle(); }
    // The list's view at (100, 100), 300 x height in the window.
    std::shared_ptr<LumoRefreshTableView> show(int kind, CGFloat height = 460) {
        // Parent and kind are set before the table is fetched and reloaded, so the first rows are
        // built from them. The run until idle lets layout finish, after which visible cells can be
        // read.
        list->setParent(parent);
        list->setType(kind);
        auto table = list->tableView();
        table->setFrame(Rect{100, 100, 300, height});
        driver.window()->addSubview(table);
        list->reloadData();
        driver.runUntilIdle();
        return table;
    }
    void episodes(int n) {
        for (int i = 0; i < n; ++i) parent->items.push_back(episode(i + 1, "第" + std::to_string(i + 1) + "集",
                                                                      "简介" + std::to_string(i + 1)));
    }
    // Gives null when the cell has no view with this tag or when that view isn't an image view, so
    // callers can also use it to check that a row has no background.
    std::shared_ptr<ImageView> rowBackground(TableViewCell &cell) {
        return std::dynamic_pointer_cast<ImageView>(cell.viewWithTag(888));
    }
};

TEST_F(EpisodeListTest, EachKindBuildsItsRowsAtItsHeight) {
    episodes(120);
    // Kind 5 is one the list has no cell for: the rows keep their height, yet none is built and no
    // background picture is loaded. The font size is compared for kind 0 alone, so the others
    // carry 0.
    const struct {
        int kind;
        bool shortVideo;
        CGFloat height;
        const char *cellClass;
        CGFloat fontSize;
    } rows[] = {{0, false, 70, "LumoEpisodeCell1", 18},
                {0, true, 70, "LumoEpisodeCell1", 16},
                {1, false, 70, "LumoEpisodeCell2", 0},
                {5, false, 70, nullptr, 0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.kind) + (r.shortVideo ? " short" : ""));
        // A new list for each case, so that no rows, pictures or playing row carry over from the
        // case before.
        list = std::make_shared<LumoEpisodeViewController>();
        list->setIsShortVOD(r.shortVideo);
        auto table = show(r.kind);
        EXPECT_EQ(list->title(), "列表");
        EXPECT_EQ(table->rectForRowAtIndexPath(IndexPath::forRow(3, 0)).size.height, r.height);
        EXPECT_EQ(table->separatorStyle(), TableViewCellSeparatorStyle::None);
        EXPECT_EQ(table->indicatorStyle(), ScrollViewIndicatorStyle::White);
        ASSERT_TRUE(table->tableFooterView());
        const auto cells = table->visibleCells();
        if (!r.cellClass) {
            EXPECT_TRUE(cells.empty());
            EXPECT_FALSE(list->imageSelectNormal());
            // The table has to leave the window here as well, since continue skips the removal at
            // the end of the loop.
            table->removeFromSuperview();
            continue;
        }
        // 460 / 70 is about 6.6, so the seventh row shows in part and counts as visible. The
        // assertion stops the test before cells[2] is read from too short a list.
        ASSERT_EQ(cells.size(), 7u); // 460 / 70
        EXPECT_EQ(cells[2]->objClass().name(), r.cellClass);
        EXPECT_EQ(cells[2]->tag(), 2);
        EXPECT_EQ(cells[2]->reuseIdentifier(), r.cellClass);
        EXPECT_EQ(cells[2]->selectionStyle(), TableViewCellSelectionStyle::None);
        ASSERT_TRUE(list->imageSelectNormal());
        // No playing row has been set, so the row has the normal background.
        EXPECT_EQ(rowBackground(*cells[2])->image(), list->imageSelectNormal());
        if (r.kind == 0) {
            auto c = std::static_pointer_cast<LumoEpisodeCell1>(cells[2]);
            EXPECT_EQ(c->titleLabel->text(), "第3集");
            EXPECT_EQ(c->titleLabel->font().pointSize(), r.fontSize);
            // The cell refers to its list weakly, so cells do not keep the list alive.
            EXPECT_EQ(c->parent.lock(), list);
        } else {
            auto c = std::static_pointer_cast<LumoEpisodeCell2>(cells[2]);
            // This kind puts the brief in the title label and the episode's title in the time
            // label.
            EXPECT_EQ(c->titleLabel->text(), "简介3");
            EXPECT_EQ(c->timeLabel->text(), "第3集");
        }
        table->removeFromSuperview();
    }
}

TEST_F(EpisodeListTest, RelatedRowsShowScoreVersionChargeAndPoster) {
    const std::string dir = ::testing::TempDir() + "side_lists_posters";
    std::filesystem::create_directories(dir);
    const std::string poster = dir + "/poster.png";
    {
        // Every byte is 200, alpha included, so no colour exceeds its alpha, as premultiplied
        // pixels require. The size of 60 x 80 differs from the bundle picture's, which lets the
        // checks below tell the two apart by size.
        std::vector<uint8_t> rgba(60 * 80 * 4, 200);
        ASSERT_TRUE(Driver::writePng(*Image::withPremultipliedRGBA(rgba.data(), 60, 80, 60 * 4), poster));
    }
    // The rows cover a full item, a zero score with an empty version, a negative score with no
    // version, and a poster path that doesn't load with pay type 2. Just pay type 1 shows the
    // charge mark here; an empty version hides its label as a missing one does.
    parent->items = {related(11, 8, std::string("HD"), 1, poster), related(12, 0, std::string()),
                     related(13, -2.5f), related(14, 7.25f, std::nullopt, 2, dir + "/missing.jpg")};
    auto table = show(2, 800); // all four rows on screen
    EXPECT_EQ(table->rectForRowAtIndexPath(IndexPath::forRow(1, 0)).size.height, 200);
    // Scores get one decimal, and zero or less shows nothing. 7.25 is held exactly in a float and
    // lies half-way, and it comes out as 7.2, not 7.3.
    const struct {
        int row;
        const char *score;
        bool version, charge;
        bool ownPoster;
    } rows[] = {{0, "8.0分", true, true, true}, {1, "", false, false, false}, {2, "", false, false, false},
                {3, "7.2分", false, false, false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.row);
        auto cell = std::dynamic_pointer_cast<LumoRelativeCell>(table->cellForRowAtIndexPath(IndexPath::forRow(r.row, 0)));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->nameLabel->text(), "相关" + std::to_string(11 + r.row));
        EXPECT_EQ(cell->scoreLabel->text(), r.score);
        EXPECT_EQ(cell->versionView->isHidden(), !r.version);
        EXPECT_EQ(cell->versionLabel->isHidden(), !r.version);
        EXPECT_EQ(cell->chargeView->isHidden(), !r.charge);
        EXPECT_FALSE(rowBackground(*cell) && rowBackground(*cell)->image());
        auto shown = cell->thumbnailView->image();
        ASSERT_TRUE(shown);
        if (r.ownPoster) {
            EXPECT_EQ(shown->size(), (Size{60, 80}));
        } else {
            EXPECT_EQ(shown->size(), (Size{125, 175})); // the bundle's JPEG
        }
    }
    auto first = std::static_pointer_cast<LumoMovieData>(parent->items[0]);
    EXPECT_TRUE(first->thumbnailImage); // kept for the next build
    // Only the rows without a poster file that loads were asked, once.
    EXPECT_EQ(parent->posterAsks, (std::vector<int>{12, 13, 14}));
    // Building the same rows again must not repeat the asks, so the count stays at 3.
    list->reloadData();
    driver.runUntilIdle();
    EXPECT_EQ(parent->posterAsks.size(), 3u);
}

TEST_F(EpisodeListTest, PostersAreAskedForEveryVisibleRowWhenScrollingStopsButNotDuringFastSteps) {
    // The id is 100 plus the row, so an ask for 109 means row 9.
    for (int i = 0; i < 30; ++i) parent->items.push_back(related(100 + i, 6));
    auto table = show(2); // 3 rows on screen (460 / 200)
    EXPECT_EQ(parent->posterAsks, (std::vector<int>{100, 101, 102}));
    parent->posterAsks.clear();
    // Steps of 20 points: the rows built after the first step (rows 3 to 8)
    // ask nothing.
    for (int y = 20; y <= 1320; y += 20) table->setContentOffset({0, static_cast<CGFloat>(y)});
    // The step is the distance between the last two offsets. At 20 it is large enough to hold back
    // the asks of rows built on the way.
    EXPECT_EQ(list->offyStep(), 20);
    EXPECT_TRUE(parent->posterAsks.empty());
    // Slow steps of 11 points: row 9 comes in (past 1340) and asks.
    table->setContentOffset({0, 1331});
    table->setContentOffset({0, 1342});
    EXPECT_EQ(parent->posterAsks, (std::vector<int>{109}));
    parent->posterAsks.clear();
    // A drag that stops: every visible row again, asked before or not.
    driver.drag({250, 500}, {250, 420}, 0.5, 10);
    driver.advance(5);
    // Where the list comes to rest depends on the drag and its slowing down, so the expected ids
    // are read from the table instead of being fixed.
    std::vector<int> visible;
    for (const auto &p : table->indexPathsForVisibleRows()) visible.push_back(100 + static_cast<int>(p.row));
    ASSERT_FALSE(visible.empty());
    // There may be more asks than visible rows, since rows built during the drag can ask too.
    // There must not be fewer, or the iterator arithmetic below would start before the vector.
    ASSERT_GE(parent->posterAsks.size(), visible.size());
    // The last asks, when the list came to rest, are exactly the visible rows.
    EXPECT_EQ(std::vector<int>(parent->posterAsks.end() - static_cast<long>(visible.size()), parent->posterAsks.end()),
              visible);
    EXPECT_EQ(list->offyStep(), 0);
}

TEST_F(EpisodeListTest, ThePlayingRowIsNotPickedAgainAndTheHighlightFollowsAPick) {
    episodes(20);
    auto table = show(0);
    list->setSelectIndex(2);
    auto cell2 = table->cellForRowAtIndexPath(IndexPath::forRow(2, 0));
    auto cell4 = table->cellForRowAtIndexPath(IndexPath::forRow(4, 0));
    EXPECT_EQ(rowBackground(*cell2)->image(), list->imageSelectHover());
    // A tap on the row that is already playing must not reach the parent as a new pick.
    driver.tap(*cell2);
    driver.runUntilIdle();
    EXPECT_TRUE(parent->picks.empty());
    driver.tap(*cell4);
    driver.runUntilIdle();
    ASSERT_EQ(parent->picks.size(), 1u);
    EXPECT_EQ(parent->picks[0].first, parent->items[4]);
    EXPECT_EQ(parent->picks[0].second, 4);
    EXPECT_EQ(list->selectIndex(), 4);
    EXPECT_EQ(rowBackground(*cell4)->image(), list->imageSelectHover());
    // Both cells were fetched before the tap, so this shows the backgrounds changing on the
    // existing cells, the old row's as well as the new one's.
    EXPECT_EQ(rowBackground(*cell2)->image(), list->imageSelectNormal());
    // The same row again changes nothing, not even the backgrounds.
    rowBackground(*cell4)->setImage(nullptr);
    list->setSelectIndex(4);
    EXPECT_FALSE(rowBackground(*cell4)->image());
}

TEST_F(EpisodeListTest, ARowChosenBeforeTheViewLoadsIsSelectedAtTheTopAndKeptInView) {
    episodes(120);
    // The index is merely remembered at this point and doesn't make the view load. The selection
    // and the scroll to 50 x 70 = 3500 follow once the table is shown.
    list->setSelectIndex(50);
    EXPECT_FALSE(list->isViewLoaded());
    auto table = show(0);
    ASSERT_TRUE(table->indexPathForSelectedRow());
    EXPECT_EQ(table->indexPathForSelectedRow()->row, 50);
    EXPECT_EQ(table->contentOffset().y, 50 * 70);
    // On screen: letSelectRowVisible leaves the list where it is.
    table->setContentOffset({0, 50 * 70 - 140});
    list->letSelectRowVisible();
    EXPECT_EQ(table->contentOffset().y, 50 * 70 - 140);
    // Off screen: the row comes to the middle.
    table->setContentOffset({0, 0});
    list->letSelectRowVisible();
    // The row's middle, 3500 + 35, is placed at half the table's height, 230, which gives an
    // offset of 3305.
    EXPECT_EQ(table->contentOffset().y, 50 * 70 + 35 - 230);
    // No playing row: nothing.
    list->resetSelectIndex();
    table->setContentOffset({0, 0});
    list->letSelectRowVisible();
    EXPECT_EQ(table->contentOffset().y, 0);
}

TEST_F(EpisodeListTest, PagingWithoutAPageOperationSpinsTwoSecondsAndSpringsBack) {
    episodes(30);
    auto table = show(0);
    EXPECT_FALSE(table->refreshHeader()); // never enabled: no end view
    // Setting the head to off is not the same as never setting it: the list now puts up a label
    // saying that this is the first page.
    list->setRefreshHeaderEnabled(false);
    auto noPage = std::dynamic_pointer_cast<Label>(table->refreshHeader());
    ASSERT_TRUE(noPage);
    EXPECT_EQ(noPage->text(), "已经是第一页...");
    list->setRefreshHeaderEnabled(true);
    auto head = table->refreshHeader();
    ASSERT_TRUE(head);
    // The end view's parts are found by tag: 100 is the arrow, 101 the status text and 102 the
    // spinner.
    auto status = std::dynamic_pointer_cast<Label>(head->viewWithTag(101));
    auto spinner = std::dynamic_pointer_cast<ActivityIndicatorView>(head->viewWithTag(102));
    auto arrow = head->viewWithTag(100);
    ASSERT_TRUE(status && spinner && arrow);
    EXPECT_TRUE(spinner->isHidden());
    // One point past the head's own height, whatever that is, so the text changes to the one for
    // letting go.
    table->setContentOffset({0, -head->frame().size.height - 1});
    EXPECT_EQ(status->text(), "释放加载上一页");
    table->scrollViewDidEndDragging_willDecelerate(*table, false);
    EXPECT_EQ(status->text(), "正在加载上一页");
    EXPECT_TRUE(list->isLoading());
    EXPECT_FALSE(spinner->isHidden());
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_TRUE(arrow->isHidden());
    // This parent declares no page call, so the list ends the loading by itself. The checks at 1.9
    // and 2.1 seconds enclose the two-second wait.
    driver.advance(1.9);
    EXPECT_TRUE(list->isLoading());
    driver.advance(0.2);
    EXPECT_FALSE(list->isLoading());
    EXPECT_EQ(status->text(), "下拉返回上一页");
    EXPECT_TRUE(spinner->isHidden());
    EXPECT_FALSE(arrow->isHidden());
    EXPECT_EQ(table->contentInset().top, 0);

    // A parent with the page operation is asked, and the list keeps loading.
    auto paging = std::make_shared<PagingParent>();
    paging->items = parent->items;
    list->setParent(paging);
    table->setRefreshOnHeader(true);
    // Longer than the two-second wait, so a timer still at work would have ended the loading by
    // now. With a parent that loads pages, the loading lasts until stopLoading is called.
    driver.advance(3);
    EXPECT_EQ(paging->previousPages, 1);
    EXPECT_TRUE(list->isLoading());
    list->stopLoading();
    EXPECT_FALSE(list->isLoading());
}

TEST_F(EpisodeListTest, AListLetGoWithItsViewDetachesFromTheTable) {
    episodes(3);
    auto table = show(0);
    EXPECT_EQ(table->dataSource(), list);
    EXPECT_EQ(table->refreshDelegate(), list);
    // Drops the fixture's pointer, the last one that owns the list; the table, still in the
    // window, must not keep it alive or go on pointing to it.
    list.reset();
    EXPECT_EQ(table->dataSource(), nullptr);
    EXPECT_EQ(table->refreshDelegate(), nullptr);
}

// ---- rows' pressed look ----

TEST_F(EpisodeListTest, ThePlayingRowKeepsItsLookWhileTouchedAndARelatedRowAlwaysTakesIt) {
    episodes(5);
    auto table = show(0);
    list->setSelectIndex(1);
    auto playing = std::static_pointer_cast<LumoEpisodeCell1>(table->cellForRowAtIndexPath(IndexPath::forRow(1, 0)));
    auto other = std::static_pointer_cast<LumoEpisodeCell1>(table->cellForRowAtIndexPath(IndexPath::forRow(3, 0)));
    // The playing row has to come first. Touching the other row and letting go picks it, which
    // moves the playing row to 3, and row 1 would then show the pressed look as well.
    const struct {
        std::shared_ptr<LumoPressableCell> cell;
        bool pressed;
    } rows[] = {{playing, false}, {other, true}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.cell->tag());
        const Point p = driver.centerOf(*r.cell);
        driver.touchDown(1, p);
        // The two backgrounds swap: a pressed row hides the normal one and shows the selected one,
        // while the playing row leaves both as they were.
        EXPECT_EQ(r.cell->normalImageView->isHidden(), r.pressed);
        EXPECT_EQ(r.cell->selectImageView->isHidden(), !r.pressed);
        driver.touchUp(1, p);
        driver.runUntilIdle();
        EXPECT_FALSE(r.cell->normalImageView->isHidden());
        EXPECT_TRUE(r.cell->selectImageView->isHidden());
    }
    // A related row: pressed even when it is the last one tapped; a cancel
    // restores it.
    parent->items = {related(1), related(2)};
    // The kind differs, so a new list is made; the old one goes away and its table is taken out of
    // the window before the new one is shown in the same place.
    list = std::make_shared<LumoEpisodeViewController>();
    table->removeFromSuperview();
    auto relatedTable = show(2);
    auto cell = std::static_pointer_cast<LumoRelativeCell>(relatedTable->cellForRowAtIndexPath(IndexPath::forRow(0, 0)));
    driver.tap(*cell);
    driver.runUntilIdle();
    // Row 0 is now the chosen row, the very case in which an episode row would keep its look. The
    // touch that follows shows that a related row doesn't make this exception.
    EXPECT_EQ(list->selectIndex(), 0);
    driver.touchDown(1, driver.centerOf(*cell));
    EXPECT_TRUE(cell->normalImageView->isHidden());
    EXPECT_FALSE(cell->selectImageView->isHidden());
    // A cancelled touch never lifts, so the look has to be restored by the cancel itself; it is
    // checked at once, without running the driver.
    driver.touchCancel(1);
    EXPECT_FALSE(cell->normalImageView->isHidden());
    EXPECT_TRUE(cell->selectImageView->isHidden());
}

} // namespace side_lists_test
