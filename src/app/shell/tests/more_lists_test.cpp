// The More lists alone in a window: the popover's list of channels (its
// width, and entries that look exactly like the channel buttons they stand
// for), the two table lists (default rows, their cells, a pick with and
// without a delegate, the tap area), and the player's resource bundle they
// take their row background from.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/AppClasses.h"
#include "app/shell/CVMoreSegmentedControl.h"
#include "app/shell/CVSegmentDetailMoreViewcontroller.h"
#include "app/shell/CVSegmentMoreViewController.h"
#include "app/shell/CVSegmentTableViewController.h"
#include "platform/foundation/environment.h"
#include "platform/ui/driver.h"
#include "player/screen/NSBundle+Extension.h"

using namespace platform;

namespace {

// A list's delegate that writes down what it hears.
class ListDelegateLog : public Object, public CVSegmentTableViewDelegate {
    PLATFORM_DECLARE_CLASS(ListDelegateLog)
public:
    // Each call adds one entry to heard and one to lists, so the same position in both describes
    // one call. The list is kept as a bare address for comparing and is not owned.
    void tableView_selectRow(ViewController &list, int32_t row) override {
        heard.push_back("row " + std::to_string(row));
        lists.push_back(&list);
    }
    void tableViewControllerDidDismissPopover(ViewController &list) override {
        heard.push_back("dismiss");
        lists.push_back(&list);
    }
    std::vector<std::string> heard;
    std::vector<const ViewController *> lists;
};
PLATFORM_DEFINE_CLASS(ListDelegateLog, Object)

class MoreLists : public ::testing::Test {
protected:
    // The bundle path has to stand before the first test asks for the player's bundle, because
    // that answer is kept for the rest of the process.
    static void SetUpTestSuite() {
        Bundle::main().setBundlePath(LUMO_BUNDLE_DIR);
        lumo_app::registerClasses();
        // Only the names are declared here, with no method pointers; the calls themselves arrive
        // through the C++ overrides above.
        ListDelegateLog::staticClass().declare("tableView:selectRow:");
        ListDelegateLog::staticClass().declare("tableViewControllerDidDismissPopover:");
    }
    // n channel buttons as a bar makes them: titled "E0", ...; every second
    // one without a normal picture.
    std::vector<std::shared_ptr<CVMoreSegmentedButton>> entries(int n) {
        // The bar is exactly n segments wide, for example 368 points for four of 92, so all of
        // them fit and no More button takes a slot. That keeps position i in segments() equal to
        // entry i.
        auto bar = std::make_shared<CVMoreSegmentedControl>(Rect{0, 0, 92.0f * n, 68});
        bar->setSegmentWidth(92);
        bar->setNumberOfSegments(n);
        for (int i = 0; i < n; ++i)
            bar->setImage_selectedImage_withTitle_forSegmentAtIndex(i % 2 ? nullptr : Image::named("app_bottom_tv"),
                                                                     Image::named("app_bottom_tv_clicked"),
                                                                     "E" + std::to_string(i), i);
        // The fixture holds the bar until the test ends; the local pointer goes at the return
        // while the buttons it made live on in the list.
        bars_.push_back(bar);
        return bar->segments();
    }
    std::shared_ptr<CVSegmentDetailMoreViewcontroller> detailList(int n) {
        auto list = std::make_shared<CVSegmentDetailMoreViewcontroller>();
        // The entries go in before the caller first asks for the view, whose width depends on how
        // many there are.
        list->setSubtitlesArray(entries(n));
        return list;
    }
    // Reads only the cells on screen, from the top down, so the table must be tall enough for
    // every row a test expects.
    static std::vector<std::string> rowTexts(TableView &table) {
        std::vector<std::string> out;
        for (const auto &cell : table.visibleCells()) out.push_back(cell->textLabel()->text());
        return out;
    }

    Driver driver;
    std::vector<std::shared_ptr<CVMoreSegmentedControl>> bars_;
};

TEST_F(MoreLists, ThePopoversListTakesTheWidthOfFewerThanSixEntries) {
    // Two entries give 196 points and five give 484, but from six on the width falls back to 388,
    // which is four entries of 96 and the same 4 points over. Five entries therefore make a wider
    // list than six.
    struct Row {
        int entries;
        CGFloat viewWidth;
    } rows[] = {
        {2, 96 * 2 + 4},
        {5, 96 * 5 + 4},
        {6, 388}, // the layout's own width
        {9, 388},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.entries);
        auto list = detailList(row.entries);
        // Asking for the view loads it, and the inner bar is read only after that.
        const auto &view = list->view();
        auto inner = list->segmentedControl();
        ASSERT_TRUE(inner);
        EXPECT_EQ(inner->segmentWidth(), 96) << "four to the inner bar's 384 points";
        EXPECT_EQ(view->frame(), (Rect{0, 0, row.viewWidth, 84}));
        EXPECT_EQ(list->imageView()->layer().cornerRadius(), 5);
        // Every entry on the inner bar, which scrolls through them.
        EXPECT_FALSE(inner->hasMoreButton());
        // The count covers entries outside the visible part too: nine make a strip of 864 points
        // inside a view of 388, and the rest is reached by scrolling.
        EXPECT_EQ(inner->visibleButtonCounts(), row.entries);
        EXPECT_TRUE(inner->scrollView()->isScrollEnabled());
        EXPECT_EQ(inner->scrollView()->contentSize(), (Size{96.0f * row.entries, 68}));
    }
}

TEST_F(MoreLists, EntriesLookExactlyLikeTheChannelButtons) {
    auto list = detailList(4);
    list->view();
    auto inner = list->segmentedControl();
    // The taps further down go through the driver's window, so the list has to be in it and laid
    // out first.
    driver.window()->addSubview(list->view());
    driver.runUntilIdle();
    // These are the source buttons themselves; the inner bar has buttons of its own, compared with
    // them one by one.
    const auto &source = list->subtitlesArray();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        auto b = inner->segmentAtIndex(i);
        const auto &e = source[static_cast<size_t>(i)];
        EXPECT_EQ(b->titleForState(kControlStateNormal), e->titleForState(kControlStateNormal));
        EXPECT_EQ(b->backgroundImageForState(kControlStateNormal), e->backgroundImageForState(kControlStateNormal));
        EXPECT_EQ(b->backgroundImageForState(kControlStateSelected), e->backgroundImageForState(kControlStateSelected));
        // An entry without a normal picture shows its title.
        EXPECT_EQ(b->titleLabel()->isHidden(), i % 2 == 0);
        EXPECT_EQ(b->frame(), (Rect{96.0f * i, 0, 96, 68}));
    }
    // entries() gives its bar no colours and no font size, so these three values cannot have been
    // taken over from the source buttons.
    EXPECT_EQ(inner->titleColor(), Color::white(116.0f / 255.0f, 1));
    EXPECT_EQ(inner->selectedTitleColor(), Color::whiteColor());
    EXPECT_EQ(inner->fontSize(), 18);

    // A tapped entry reaches the delegate with its index, once; the same
    // entry again sends no value change and reaches nothing.
    auto log = std::make_shared<ListDelegateLog>();
    list->setMyDelegate(log);
    driver.tap(*inner->segmentAtIndex(2));
    driver.tap(*inner->segmentAtIndex(2));
    EXPECT_EQ(log->heard, (std::vector<std::string>{"row 2"}));
    EXPECT_EQ(log->lists.at(0), list.get());
    // reset selects nothing, and tells nobody.
    list->reset();
    // An index of -1 stands for no selection. The log still holding one line afterwards shows that
    // the change was made silently.
    EXPECT_EQ(inner->selectedSegmentIndex(), -1);
    EXPECT_FALSE(inner->segmentAtIndex(2)->isSelected());
    EXPECT_EQ(log->heard.size(), 1u);
    // An explicit layout overrides the width worked out from the entries: four would ask for 388
    // points, yet both the view and the inner bar take the 300 given.
    list->layout({10, 20, 300, 60});
    EXPECT_EQ(list->view()->frame(), (Rect{10, 20, 300, 60}));
    EXPECT_EQ(inner->frame(), (Rect{10, 20, 300, 60}));
}

TEST_F(MoreLists, TheTableListsStartWithTenDefaultRowsOnThePlayersHoverPicture) {
    auto bundle = myResourcesBundle();
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundlePath(), Bundle::main().bundlePath() + "/LumoPlayer.bundle");
    EXPECT_EQ(myResourcesBundle(), bundle) << "looked up once";
    const std::string hoverPath = bundle->pathForResource("subtitle_item_btn_hover", "png");
    ASSERT_FALSE(hoverPath.empty());
    // The picture is loaded separately as a reference. The cells may hold another image object of
    // the same file, so the loop below compares size and one pixel instead of identity.
    const auto hover = Image::withContentsOfFile(hoverPath);
    ASSERT_TRUE(hover);

    std::vector<std::string> defaults;
    // The spelling must match the lists' default rows letter for letter, from "Subtile 0" to
    // "Subtile 9".
    for (int i = 0; i < 10; ++i) defaults.push_back("Subtile " + std::to_string(i));

    auto plain = std::make_shared<CVSegmentTableViewController>();
    EXPECT_EQ(plain->selectedIndex(), -1);
    auto more = std::make_shared<CVSegmentMoreViewController>();
    EXPECT_EQ(more->selectIndex(), -1);
    // This list has its table only while its view is loaded, so the view is asked for before
    // rows[] copies the table pointer. Without this the copy would be null and stay so.
    more->view();
    struct Row {
        std::shared_ptr<ViewController> controller;
        std::shared_ptr<TableView> table;
        Color text;
    } rows[] = {
        {plain, plain->tableView(), Color::grayColor()},
        {more, more->tableView(), Color::whiteColor()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.controller->objClass().name());
        ASSERT_TRUE(row.table);
        // With 600 points of height, ten rows are all visible as long as none is taller than 60;
        // rowTexts would miss any row below the edge.
        row.controller->view()->setFrame({0, 0, 320, 600});
        row.table->setFrame({0, 0, 320, 600});
        driver.window()->addSubview(row.controller->view());
        // The view is put straight into the window with no controller presenting it, so the
        // appearance call is made by hand.
        row.controller->viewWillAppear(false);
        row.table->reloadData();
        driver.runUntilIdle();
        EXPECT_EQ(rowTexts(*row.table), defaults);
        for (const auto &cell : row.table->visibleCells()) {
            EXPECT_EQ(cell->reuseIdentifier(), "Cell");
            EXPECT_EQ(cell->textLabel()->textColor(), row.text);
            EXPECT_EQ(cell->textLabel()->font(), Font::systemFont(14));
            EXPECT_EQ(cell->textLabel()->numberOfLines(), 2);
            EXPECT_EQ(cell->accessoryType(), TableViewCellAccessoryType::None);
            EXPECT_EQ(cell->contentView()->backgroundColor(), Color::clearColor());
            auto selected = std::dynamic_pointer_cast<ImageView>(cell->selectedBackgroundView());
            ASSERT_TRUE(selected && selected->image());
            EXPECT_EQ(selected->image()->size(), hover->size());
            EXPECT_EQ(Driver::pixelAt(*selected->image(), {5, 5}), Driver::pixelAt(*hover, {5, 5}));
        }
        // Takes this list away so that the next one is alone in the window.
        row.controller->view()->removeFromSuperview();
    }
    EXPECT_FALSE(plain->tableView()->showsVerticalScrollIndicator());
    EXPECT_EQ(more->tableView()->backgroundColor(), Color::clearColor());
    EXPECT_EQ(more->tableView()->separatorColor(), Color::clearColor());
    EXPECT_EQ(more->tableView()->indicatorStyle(), ScrollViewIndicatorStyle::White);
}

TEST_F(MoreLists, APickReachesTheDelegateAndNothingChangesWithoutOne) {
    auto list = std::make_shared<CVSegmentTableViewController>();
    // Set before the list appears, these three titles replace the ten default rows.
    list->setSubtitlesArray({"电影", "电视剧", "综艺"});
    list->view()->setFrame({0, 0, 320, 300});
    driver.window()->addSubview(list->view());
    list->viewWillAppear(false);
    driver.runUntilIdle();
    auto table = list->tableView();
    EXPECT_EQ(rowTexts(*table), (std::vector<std::string>{"电影", "电视剧", "综艺"}));

    // The arguments are row, then section: this is the second title in the only section used here.
    driver.tap(*table->cellForRowAtIndexPath(IndexPath::forRow(1, 0)));
    EXPECT_EQ(list->selectedIndex(), -1) << "no delegate: not even the selection moves";

    auto log = std::make_shared<ListDelegateLog>();
    // The list keeps its delegate weakly, so this local pointer is the log's only owner and
    // resetting it later really destroys the log.
    list->setMyDelegate(log);
    driver.tap(*table->cellForRowAtIndexPath(IndexPath::forRow(2, 0)));
    EXPECT_EQ(list->selectedIndex(), 2);
    EXPECT_EQ(log->heard, (std::vector<std::string>{"row 2"}));
    EXPECT_EQ(log->lists.at(0), list.get());

    // Shown again, the selected row is selected in the table.
    table->deselectRowAtIndexPath(IndexPath::forRow(2, 0), false);
    // Deselecting in the table left the controller's selectedIndex at 2; appearing again copies
    // that index back into the table.
    list->viewWillAppear(false);
    EXPECT_EQ(table->indexPathForSelectedRow(), std::optional<IndexPath>(IndexPath::forRow(2, 0)));

    // A delegate that has gone hears nothing and moves nothing.
    log.reset();
    // The weak reference is now empty, which is handled like having no delegate: the tap on row 0
    // leaves the index at 2.
    driver.tap(*table->cellForRowAtIndexPath(IndexPath::forRow(0, 0)));
    EXPECT_EQ(list->selectedIndex(), 2);
}

TEST_F(MoreLists, TheMoreViewsTapAreaAndRowsReachItsDelegate) {
    auto more = std::make_shared<CVSegmentMoreViewController>();
    auto log = std::make_shared<ListDelegateLog>();
    more->setDelegate(log);
    driver.window()->addSubview(more->view());
    driver.runUntilIdle();
    ASSERT_TRUE(more->tapView());
    driver.tap(*more->tapView());
    driver.tap(*more->tableView()->cellForRowAtIndexPath(IndexPath::forRow(3, 0)));
    // The order matters as well as the content: the tap area reports first, then the row, and both
    // calls pass this same list as the sender.
    EXPECT_EQ(log->heard, (std::vector<std::string>{"dismiss", "row 3"}));
    EXPECT_EQ(log->lists, (std::vector<const ViewController *>{more.get(), more.get()}));

    // The selection mark moves; the same row again changes nothing.
    more->setSelectIndex(4);
    EXPECT_EQ(more->selectIndex(), 4);
    EXPECT_EQ(more->tableView()->indexPathForSelectedRow(), std::optional<IndexPath>(IndexPath::forRow(4, 0)));
    // Passing -1 clears the table's mark instead of being taken as a row.
    more->setSelectIndex(-1);
    EXPECT_FALSE(more->tableView()->indexPathForSelectedRow());

    // The channel bar as its delegate does nothing with the tap area.
    auto bar = std::make_shared<CVMoreSegmentedControl>(Rect{0, 700, 644, 68});
    driver.window()->addSubview(bar);
    // Three segments of 92 points fit easily in 644, so there is no More button and segment 1 is
    // an ordinary channel. Its selection is the known state that the tap below must leave alone.
    bar->setSegmentWidth(92);
    bar->setNumberOfSegments(3);
    bar->setSelectedSegmentIndex(1);
    // The bar takes the log's place, so the next dismissal goes to the bar alone.
    more->setDelegate(bar);
    driver.tap(*more->tapView());
    EXPECT_EQ(bar->selectedSegmentIndex(), 1);

    // Landscape only; an unloaded view drops both views.
    EXPECT_TRUE(more->shouldAutorotateToInterfaceOrientation(InterfaceOrientationLandscapeLeft));
    EXPECT_FALSE(more->shouldAutorotateToInterfaceOrientation(InterfaceOrientationPortrait));
    // A memory warning unloads a view only when it is out of the view hierarchy, so it is removed
    // first. Reading the two accessors afterwards does not load it again.
    more->view()->removeFromSuperview();
    more->didReceiveMemoryWarning();
    EXPECT_FALSE(more->isViewLoaded());
    EXPECT_FALSE(more->tableView());
    EXPECT_FALSE(more->tapView());
}

// The player's bundle missing at the first question stays missing: a suite
// of its own (its own process), asked before anything else asks.
TEST(PlayerBundleLookUp, AMissingBundleIsAnsweredNilEverAfter) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test processes running side by side out of each other's
    // directory.
    const fs::path empty = fs::temp_directory_path() / ("lumo_no_player_bundle_" + std::to_string(::getpid()));
    // The directory exists but holds nothing, so the main bundle's path is valid and only the
    // player's bundle inside it is absent.
    fs::create_directories(empty);
    Bundle::main().setBundlePath(empty.string());
    EXPECT_EQ(myResourcesBundle(), nullptr);
    Bundle::main().setBundlePath(LUMO_BUNDLE_DIR);
    // The good path is back, yet the answer stays null. The lookup must remember that it was made,
    // not just its result: a cache that retried whenever its pointer was null would find the
    // bundle here.
    EXPECT_EQ(myResourcesBundle(), nullptr);
    // With an error code, a failed clean-up is ignored instead of throwing and failing the test.
    std::error_code ec;
    fs::remove_all(empty, ec);
}

} // namespace
