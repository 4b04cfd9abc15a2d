// The movie list's three forms: switching between them in place, the
// table's sections, the cells' parts, the strip's advertisement reports and
// poster places, and what the list does with an embedding page's faults.
#include "movie_list_world.h"
#include "platform/gfx/text.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "widgets/CVToast.h"

using namespace browse_test;
using platform::Array;
using platform::CGFloat;
using platform::Value;

namespace {

// The application is launched once for the whole suite, so a test must build its own items and
// lists and not rely on what an earlier one left.
class MovieListForms : public MovieListSuite {
protected:
    static void SetUpTestSuite() { launchForMovieList(); }
    // The number in each name is the item's index, counted from 0, so a cell's title tells which
    // item it was filled from: "第3部" is items[3].
    static std::vector<std::shared_ptr<MovieData>> named(size_t n) {
        auto items = demoItems(n);
        for (size_t i = 0; i < n; ++i) items[i]->setName("第" + std::to_string(i) + "部");
        return items;
    }
    // Works for whichever form is current, because the cast goes to the scroll view that the grid,
    // the table and the strip share. The view is fetched anew on each call, as a switch replaces
    // it.
    static CGFloat offsetY(const std::shared_ptr<MovieListViewController> &list) {
        return std::dynamic_pointer_cast<platform::ScrollView>(list->view())->contentOffset().y;
    }
};

TEST_F(MovieListForms, SwitchingTheFormKeepsTheFirstVisibleItemInPlace) {
    struct Row {
        const char *what;
        size_t items;
        int32_t from;
        CGFloat fromOffset;
        int32_t to;
        CGFloat toOffset;
        const platform::Class &viewClass;
    };
    // Offsets are in points: a grid row is 240 high with five items, a table row 192 with one. The
    // strip moves sideways, so its vertical offset is expected to be 0.
    const std::vector<Row> rows = {
        // 1,000 / 240 x 5 = 20.8: item 20, at 20 x 192 in the table.
        {"grid to table", 60, 0, 1000, 1, 3840, CVRefreshTableView::staticClass()},
        // 22 rows end at 4,224: the table stops at 4,224 - 600.
        {"grid to table near the end", 22, 0, 1000, 1, 3624, CVRefreshTableView::staticClass()},
        // 3,840 / 192 = item 20: grid row 4.
        {"table to grid", 60, 1, 3840, 0, 960, CVRefreshGridView::staticClass()},
        {"grid to strip", 60, 0, 1000, 2, 0, CVHorizTableView::staticClass()},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ShelfOptions o;
        o.type = r.from;
        o.items = named(r.items);
        shelf_ = showShelf(o);
        auto list = shelf_->list;
        // Keeping the old view alive lets the test compare it with the new one and see that it has
        // left its parent.
        const platform::ViewPtr old = list->view();
        std::dynamic_pointer_cast<platform::ScrollView>(old)->setContentOffset({0, r.fromOffset});
        settle();
        list->setType(r.to);
        settle();
        const platform::ViewPtr fresh = list->view();
        ASSERT_NE(fresh, old);
        EXPECT_TRUE(fresh->isMemberOf(r.viewClass));
        EXPECT_EQ(old->superview(), nullptr);
        // The new form must take over the old frame and the same place among the three subviews;
        // put on top instead, it would cover the sibling that follows it.
        EXPECT_EQ(fresh->frame(), o.listFrame);
        ASSERT_EQ(shelf_->view()->subviews().size(), 3u);
        EXPECT_EQ(shelf_->view()->subviews()[1], fresh);
        EXPECT_EQ(offsetY(list), r.toOffset);
        snapshot(std::string("form_switch_") + std::to_string(r.from) + "_to_" + std::to_string(r.to) + "_" +
                 std::to_string(r.items));
        closeShelf(shelf_);
    }
}

// The calls stand in a fixed order: isViewLoaded() has to be asked before view(), because view()
// loads the view. Of the two forms stored before that, the last one counts, hence a table.
TEST_F(MovieListForms, TheSameFormChangesNothingAndBeforeTheViewLoadsTheFormIsOnlyStored) {
    auto list = MovieListViewController::init();
    EXPECT_EQ(list->type(), -1);
    list->setType(0);
    list->setType(1);
    EXPECT_FALSE(list->isViewLoaded());
    EXPECT_TRUE(list->view()->isMemberOf(CVRefreshTableView::staticClass()));
    const platform::ViewPtr table = list->view();
    // The same pointer afterwards shows that the view was not rebuilt.
    list->setType(1);
    EXPECT_EQ(list->view(), table);
    // No form chosen: the strip.
    EXPECT_TRUE(MovieListViewController::init()->view()->isMemberOf(CVHorizTableView::staticClass()));
}

// A section's row has to be turned into an index in the flat item list. With sections of 3 and 4
// rows, row 0 of section 1 is 3 + 0 = item 3 and row 1 is item 4; leaving out the earlier section
// would show items 0 and 1.
TEST_F(MovieListForms, TableRowsCountTheRowsOfEveryEarlierSection) {
    ShelfOptions o;
    o.type = 1;
    o.items = named(7);
    o.answers = Shelf::everyMethod();
    // The embedding page must also claim these two methods, so that the list takes its sections
    // from o.sections.
    o.answers.insert({"numberOfSectionsInTableView:", "movieListCtrl:numberOfRowsInSection:"});
    o.sections = {3, 4};
    o.listFrame = {0, 40, 1024, 660};
    shelf_ = showShelf(o);
    auto table = shelf_->list->tableView();
    ASSERT_EQ(table->numberOfSections(), 2);
    // Three rows of 192 are 576 points, which brings the first row of section 1 to the top. All
    // seven rows are 1,344 high and the view 660, so the offset stays within the limit of 684.
    table->setContentOffset({0, 3 * 192});
    settle();
    auto cell = table->cellForRowAtIndexPath({1, 0});
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(textOf(cell, 101), "第3部");
    EXPECT_EQ(textOf(table->cellForRowAtIndexPath({1, 1}), 101), "第4部");
    snapshot("table_two_sections");
    app_test::AppWorld::get().driver().tap(*cell);
    settle();
    ASSERT_EQ(shelf_->selected.size(), 1u);
    // Compares pointers, so the page must be handed the very item and not an equal copy.
    EXPECT_EQ(shelf_->selected[0], o.items[3]);
    // The row does not stay selected once the tap has been passed on.
    EXPECT_FALSE(table->indexPathForSelectedRow().has_value());
}

// Two faults are tried: a column count of zero, and sections whose rows add up to more than the
// items. Both must end in empty places, with no division by zero and no read past the item list.
TEST_F(MovieListForms, AnEmbeddingPagesFaultsShowEmptyPlacesAndNeverCrash) {
    {
        SCOPED_TRACE("a grid of no columns");
        ShelfOptions o;
        o.columns = 0;
        o.items = named(10);
        shelf_ = showShelf(o);
        auto grid = shelf_->list->gridView();
        EXPECT_EQ(grid->numberOfRowsInSection(0), 0);
        // An offset of 500 would lie in grid row 2, but 2 rows x 0 columns is item 0, so the table
        // is expected to start at the top.
        grid->setContentOffset({0, 500});
        shelf_->list->setType(1);
        settle();
        EXPECT_EQ(offsetY(shelf_->list), 0);
        // Closed here because shelf_ is assigned again for the second fault.
        closeShelf(shelf_);
    }
    SCOPED_TRACE("sections that report more rows than there are items");
    ShelfOptions o;
    o.type = 1;
    o.items = named(5);
    o.answers = Shelf::everyMethod();
    o.answers.insert({"numberOfSectionsInTableView:", "movieListCtrl:numberOfRowsInSection:"});
    o.sections = {3, 4}; // rows 5 and 6 have no item
    o.listFrame = {0, 40, 1024, 660};
    shelf_ = showShelf(o);
    auto table = shelf_->list->tableView();
    table->setContentOffset({0, 4 * 192});
    settle();
    auto filled = table->cellForRowAtIndexPath({1, 1});
    // Section 1 starts at item 3, so its row 1 is item 4, the last of five, and its row 2 would be
    // item 5, the first that does not exist. The cell is still made, with blank texts and no seen
    // mark.
    auto empty = table->cellForRowAtIndexPath({1, 2});
    ASSERT_NE(filled, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(textOf(filled, 101), "第4部");
    EXPECT_EQ(textOf(empty, 101), "");
    EXPECT_EQ(textOf(empty, 102), "");
    EXPECT_FALSE(shown(empty, 112));
    // Tapping a row without an item must neither choose anything nor send a message.
    app_test::AppWorld::get().driver().tap(*empty);
    settle();
    EXPECT_TRUE(shelf_->selected.empty());
    EXPECT_TRUE(heard().empty());
}

// ---- cells ----

class FixedMetrics {
public:
    // The metrics are global to the platform, so the destructor puts the typeface's own back even
    // when an ASSERT leaves the test early. It does not restore an earlier fixed setting, so two
    // of these must not be nested.
    FixedMetrics(CGFloat advance, CGFloat line) { platform::useFixedAdvanceMetrics(advance, line); }
    ~FixedMetrics() { platform::useTypefaceMetrics(); }
};

// The button appears when the measured title is higher than its label allows and the toast is on.
// In landscape the limit is 40 points: 40 characters fill 15 + 15 + 10, three lines or 60 points,
// so the button shows. Two taller lines measure 41 and exceed the limit by one point.
TEST_F(MovieListForms, TitlesThatDoNotFitGetTheMoreButtonWhileTheToastIsOn) {
    // 16-point titles: 8 points a character; a landscape line holds 15
    // characters (121 points) and is 20 points high (or 20.5 with the
    // taller line), rounded up.
    struct Row {
        const char *what;
        int32_t picMode;
        CGFloat lineHeight;
        size_t characters;
        bool toast;
        // Above 20 points the expected height is 40, so a single taller line of 21 gets 40 without
        // needing the button. Portrait rows do not use these two values for their check, as their
        // label keeps 136 x 20.
        CGFloat labelWidth, labelHeight; // landscape: the label takes the measured size
        bool more;
    };
    const std::vector<Row> rows = {
        {"one line", 1, 1.25f, 10, true, 80, 20, false},
        {"two lines (40)", 1, 1.25f, 20, true, 120, 40, false},
        {"three lines", 1, 1.25f, 40, true, 120, 40, true},
        {"three lines, toast off", 1, 1.25f, 40, false, 120, 40, false},
        {"two taller lines (41)", 1, 1.28125f, 20, true, 120, 40, true},
        {"two taller lines (41), toast off", 1, 1.28125f, 20, false, 120, 40, false},
        {"one taller line (21)", 1, 1.28125f, 10, true, 80, 40, false},
        // Portrait: the 136-point label holds 17 characters on its line.
        {"portrait, fits", 0, 1.25f, 17, true, 136, 20, false},
        {"portrait, one character too many", 0, 1.25f, 18, true, 136, 20, true},
        {"portrait, too long, toast off", 0, 1.25f, 18, false, 136, 20, false},
    };
    // One list serves all rows, so each row sets both the picture mode and the toast switch again.
    auto list = MovieListViewController::init();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        FixedMetrics metrics(0.5f, r.lineHeight);
        list->setPicMode(r.picMode);
        list->setTitleToastEnabled(r.toast);
        // A copy, so that the long name does not reach the demo titles that other tests read.
        auto movie = copyOf(*demoTitles().front());
        movie->setName(std::string(r.characters, 'x'));
        platform::ViewPtr cell = list->gridViewCellForMovie_reused(movie, nullptr);
        ASSERT_NE(cell, nullptr);
        auto title = std::dynamic_pointer_cast<platform::Label>(part(cell, 101));
        ASSERT_NE(title, nullptr);
        // The expected sizes hold for a 16-point font only, and the label exists only once the
        // cell has been made. The first call therefore builds the cell, and the second fills the
        // same cell again so that the title is measured with this font.
        title->setFont(platform::Font::systemFont(16));
        list->gridViewCellForMovie_reused(movie, cell);
        if (r.picMode == 1) {
            EXPECT_EQ(title->frame().size.width, r.labelWidth);
            EXPECT_EQ(title->frame().size.height, r.labelHeight);
        } else {
            EXPECT_EQ(title->frame().size, (platform::Size{136, 20}));
        }
        EXPECT_EQ(shown(cell, 107), r.more);
        // The labels take touches exactly while the button shows.
        EXPECT_EQ(title->isUserInteractionEnabled(), r.more);
        EXPECT_EQ(part(cell, 102)->isUserInteractionEnabled(), r.more);
    }
}

// The same film goes through the grid, the table and the strip in each row. Of the values tried,
// only soukan 1 shows its badge, and it hides the version badge; only payType 1 shows the paid
// mark. A score of 8.46 is rounded to one decimal, 8.5, while 0 and -1 leave the text empty.
TEST_F(MovieListForms, BadgesScoresPaidAndSeenMarksInEveryForm) {
    struct Row {
        const char *what;
        int32_t soukan;
        // May hold no value at all. Missing and empty text are separate rows, and both must leave
        // the badge hidden.
        LMString versionTag;
        float score;
        int32_t payType;
        bool seen;
        // expected
        bool soukanBadge, versionBadge;
        std::string gridScore, tableScore;
    };
    const std::vector<Row> rows = {
        {"soukan wins over the version", 1, "高清", 8.46f, 1, true, true, false, "8.5", "8.5分"},
        {"a version badge", 0, "高清", 7.0f, 0, false, false, true, "7.0", "7.0分"},
        {"an empty version", 0, std::string(), 0.0f, 2, true, false, false, "", ""},
        {"no version", 2, std::nullopt, -1.0f, 1, false, false, false, "", ""},
    };
    auto grid = MovieListViewController::init();
    auto strip = MovieListViewController::init();
    strip->setType(2);
    auto table = MovieListViewController::init();
    table->setType(1);
    // The table gets a size before it is reloaded, so that row 0 lies in its visible part when the
    // cell is asked for.
    table->view()->setFrame({0, 0, 1024, 600});
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        auto movie = copyOf(*demoTitles().front());
        movie->setSoukan(r.soukan);
        movie->setVersionTag(r.versionTag);
        movie->setScore(r.score);
        movie->setPayType(r.payType);
        movie->setSeen(r.seen);

        platform::ViewPtr cell = grid->gridViewCellForMovie_reused(movie, nullptr);
        EXPECT_EQ(shown(cell, 109), r.soukanBadge);
        EXPECT_EQ(shown(cell, 103), r.versionBadge);
        EXPECT_EQ(shown(cell, 104), r.versionBadge);
        // The tag is read only when a badge is expected, since in other rows it may have no value
        // to read.
        if (r.versionBadge) EXPECT_EQ(textOf(cell, 104), *r.versionTag);
        EXPECT_EQ(textOf(cell, 105), r.gridScore);
        EXPECT_EQ(shown(cell, 106), r.payType == 1);
        EXPECT_EQ(shown(cell, 110), r.seen);
        EXPECT_TRUE(shown(cell, 108));
        EXPECT_EQ(textOf(cell, 101), *movie->name());
        EXPECT_EQ(textOf(cell, 102), *movie->breif());

        table->setMovies({movie});
        table->reloadData();
        auto row = table->tableView()->cellForRowAtIndexPath({0, 0});
        ASSERT_NE(row, nullptr);
        // Tags are not shared between the forms. In a grid cell 109 is the soukan badge and 106
        // the paid mark; in a table row 109 is the paid mark, 106 the score and 111 the soukan
        // badge.
        EXPECT_EQ(shown(row, 111), r.soukanBadge);
        EXPECT_EQ(shown(row, 107), r.versionBadge);
        EXPECT_EQ(shown(row, 108), r.versionBadge);
        EXPECT_EQ(textOf(row, 106), r.tableScore);
        EXPECT_EQ(shown(row, 109), r.payType == 1);
        EXPECT_EQ(shown(row, 112), r.seen);
        EXPECT_EQ(textOf(row, 102), "上映时间: " + *movie->date());
        EXPECT_EQ(textOf(row, 103), "导演: " + *movie->director());
        EXPECT_EQ(textOf(row, 104), "主演: " + *movie->actors());
        EXPECT_FALSE(row->isSelected());

        // The strip shows neither the seen mark nor the view tagged 108.
        auto htable = strip->htableView();
        strip->setMovies({movie});
        // The cell is asked for directly with nothing to reuse, so the strip needs no window or
        // layout here.
        platform::ViewPtr stripCell = strip->tableView_cellForIndex_reused(*htable, 0, nullptr);
        EXPECT_FALSE(shown(stripCell, 110));
        EXPECT_FALSE(shown(stripCell, 108));
        EXPECT_EQ(shown(stripCell, 109), r.soukanBadge);
    }
}

// Cells are 159 points apart and the view is 1,024 wide. At offset 0 the last visible cell is 6,
// at 954; at 500 the range is 500 / 159 = 3 to 1,524 / 159 = 9; at 700 it is 4 to 10.
TEST_F(MovieListForms, TheStripReportsAnAdvertisementEachTimeItComesIntoView) {
    ShelfOptions o;
    o.type = 2;
    o.items = named(20);
    o.listFrame = {0, 40, 1024, 240};
    // Changes the items through o, so it has to run before showShelf, whose first layout already
    // reports the item at 2.
    auto ad = [&](size_t i, LMString a, LMString b, LMString c) {
        o.items[i]->setIsAds(true);
        o.items[i]->setAdsReportUrl(a);
        o.items[i]->setAdsOtherReportUrl(b);
        o.items[i]->setAdsOtherClickReportUrl(c);
    };
    ad(2, "http://ads.test/r2", "http://ads.test/o2", "http://ads.test/c2");
    ad(9, "http://ads.test/r9", "http://ads.test/o9", "http://ads.test/c9");
    ad(10, "http://ads.test/r10", std::nullopt, "http://ads.test/c10");
    // Item 8 has an address but is not marked as an advertisement. It comes into view together
    // with item 9 and must add no report.
    o.items[8]->setAdsReportUrl("http://ads.test/not-an-ad");
    shelf_ = showShelf(o);
    auto strip = shelf_->list->htableView();
    // Reloading places the cells 0 to 6: the advertisement at 2 is seen.
    auto reports = heardOf("Ads");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].action, 1);
    EXPECT_EQ(reports[0].value, Value(Array{Value("http://ads.test/r2"), Value("http://ads.test/o2"), Value("http://ads.test/c2")}));
    // Emptied before each move, so that the next count holds only what that move caused. Item 9 is
    // still in view at 700 and must not be reported a second time.
    heard().clear();
    strip->setContentOffset({500, 0}); // 3 to 9 in view
    settle();
    reports = heardOf("Ads");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].value, Value(Array{Value("http://ads.test/r9"), Value("http://ads.test/o9"), Value("http://ads.test/c9")}));
    heard().clear();
    strip->setContentOffset({700, 0}); // 4 to 10: only 10 comes in, its list ends at the first missing address
    settle();
    reports = heardOf("Ads");
    ASSERT_EQ(reports.size(), 1u);
    // Item 10 has a click address too, but it stands after the missing second one and is left out,
    // so the values that follow never move up into the wrong position.
    EXPECT_EQ(reports[0].value, Value(Array{Value("http://ads.test/r10")}));
}

TEST_F(MovieListForms, AStripItemKeepsWhereItsPosterStandsWhenChosen) {
    ShelfOptions o;
    o.type = 2;
    o.items = named(20);
    o.listFrame = {0, 40, 1024, 240};
    // The embedding page answers no method here, and the choice is then expected to show up as one
    // "play" message.
    o.answers = {};
    shelf_ = showShelf(o);
    auto strip = shelf_->list->htableView();
    strip->setContentOffset({100, 0});
    settle();
    auto cell = strip->visibleCellForIndex(3);
    ASSERT_NE(cell, nullptr);
    auto &driver = app_test::AppWorld::get().driver();
    // Measured in window coordinates and before the tap, so the strip's offset of 100 is already
    // included. Only the origin is moved: a poster at (400, 200) would be kept as (264, 137), with
    // its size unchanged.
    const platform::Rect poster = driver.frameInWindow(*part(cell, 100));
    driver.tap(*part(cell, 100));
    settle();
    // The poster's place on screen, moved by (-136, -63); then played.
    EXPECT_EQ(o.items[3]->thumbnailRect(),
              (platform::Rect{poster.origin.x - 136, poster.origin.y - 63, poster.size.width, poster.size.height}));
    EXPECT_EQ(heardOf("play").size(), 1u);
}

// ---- the title toast ----

TEST_F(MovieListForms, TheTitleToastStaysInsideTheVisiblePart) {
    ShelfOptions o;
    o.type = 2;
    o.items = named(20);
    // Long names throughout, so that the cells tested have a more button to start the toast from.
    for (auto &m : o.items) m->setName("一个很长很长很长很长很长的片名");
    o.listFrame = {0, 40, 1024, 240};
    shelf_ = showShelf(o);
    auto list = shelf_->list;
    auto strip = list->htableView();
    struct Row {
        const char *what;
        CGFloat offset;
        int64_t index;
        // Counted in the strip's content, not on the screen. Cell 3 gives 477 + 148 - 150 = 475
        // and fits. Cell 1 gives 157, left of the visible part that begins at 300, so it moves to
        // 300. Cell 6 gives 952, which would end at 1,152, so it moves back to 824.
        CGFloat x;
    };
    // The more button of cell i stands at 159 i + 136 .. + 160; the toast
    // is 200 wide and starts 150 left of the button's centre.
    const std::vector<Row> rows = {
        {"in the middle", 0, 3, 159 * 3 + 148 - 150},
        {"near the left edge of the visible part", 300, 1, 300},
        {"near the right edge", 0, 6, 1024 - 200},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        strip->setContentOffset({r.offset, 0});
        settle();
        auto cell = strip->visibleCellForIndex(r.index);
        ASSERT_NE(cell, nullptr);
        ASSERT_TRUE(shown(cell, 107));
        // Only the button is passed in; the title and the position expected below have to be found
        // from it.
        list->showTitleToast(Value(part(cell, 107)));
        auto toast = list->toastView();
        ASSERT_NE(toast, nullptr);
        // As a child of the strip the toast scrolls with the cells, which is why the offset is
        // part of the expected x.
        EXPECT_EQ(toast->superview(), strip);
        EXPECT_EQ(toast->frame().size.width, 200);
        EXPECT_FLOAT_EQ(toast->frame().origin.x, r.x);
        // The bottom edge is fixed at 182, so a higher toast grows upwards.
        EXPECT_FLOAT_EQ(toast->frame().origin.y, 182 - toast->frame().size.height);
        EXPECT_EQ(toast->textLabel()->text(), "一个很长很长很长很长很长的片名");
        app_test::AppWorld::get().driver().advance(0.6); // faded in
        snapshot(std::string("title_toast_at_") + std::to_string(static_cast<int>(r.offset)) + "_" + std::to_string(r.index));
        // Virtual time passes here, so the next row does not begin right after this toast has
        // faded in.
        app_test::AppWorld::get().driver().advance(3);
    }
}

// Whether a tap on a title reaches the label depends on the title's length: the long one's label
// takes the touch and shows the toast, and the item must not be chosen as well.
TEST_F(MovieListForms, ATapOnALongTitleShowsTheToastAndAShortOneChoosesTheItem) {
    ShelfOptions o;
    o.items = named(10);
    o.items[0]->setName("一个很长很长很长很长很长的片名");
    o.listFrame = {0, 40, 1024, 600};
    shelf_ = showShelf(o);
    auto &driver = app_test::AppWorld::get().driver();
    auto grid = shelf_->list->gridView();
    driver.tap(*part(grid->cellForRow_columns(0, 0), 101));
    settle();
    ASSERT_NE(shelf_->list->toastView(), nullptr);
    // A toast view that exists could still be off screen, so its parent is checked too.
    EXPECT_NE(shelf_->list->toastView()->superview(), nullptr);
    EXPECT_TRUE(shelf_->selected.empty());
    // The short title's label takes no touches: the tap chooses the cell.
    driver.tap(*part(grid->cellForRow_columns(0, 1), 101));
    settle();
    ASSERT_EQ(shelf_->selected.size(), 1u);
    EXPECT_EQ(shelf_->selected[0], o.items[1]);
}

} // namespace
