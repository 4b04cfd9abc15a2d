// The sectioned table controller: its model operations and their results,
// and the table it serves (heights, headers, cells and the arrow view kept
// across reuse), seen in a window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/CV/CVFramework.h"
#include "platform/foundation/environment.h"
#include "platform/ui/driver.h"
#include "widget_snapshots.h"
#include "widgets/CVTableViewController.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Tests a CVTableViewController in two ways: directly, through its model calls and delegate
// methods, and through the TableView it fills inside a Driver window. SetUp writes an arrow
// picture to a directory of this process, points the main bundle there and puts known colours and
// heights into the shared CVFramework configuration before the controller is made. show() brings
// the controller's view into the window, refreshes it and waits for idle, after which tests can
// ask for cells. Model edits reach the table through refreshView. TearDown resets the
// configuration, bundle path and named pictures, since these outlive one test.
class SectionedTable : public ::testing::Test {
protected:
    void SetUp() override {
        widget_tests::configureLook();
        // A bundle of our own with a 30 x 40 arrow picture.
        dir = fs::temp_directory_path() / ("widgets_sectioned_" + std::to_string(::getpid()));
        // The process id in the name keeps test processes that run side by side out of each
        // other's directory. A directory that already exists is accepted.
        fs::create_directories(dir);
        std::vector<uint8_t> rgba(30 * 40 * 4, 0);
        // Sets red and alpha in each four-byte pixel, so a pixel is 200, 0, 0, 255. With full
        // alpha, premultiplied and plain values are the same.
        for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = 200, rgba[i + 3] = 255;
        // A row is 30 * 4 = 120 bytes. At scale 1 the picture measures 30 x 40 points, the size
        // the arrow test reads back.
        const Bytes png = Image::withPremultipliedRGBA(rgba.data(), 30, 40, 30 * 4, 1)->pngRepresentation();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the picture can be looked up.
        std::ofstream(dir / "arrow.png", std::ios::binary)
            .write(reinterpret_cast<const char *>(png.data()), static_cast<std::streamsize>(png.size()));
        Bundle::main().setBundlePath(dir.string());
        // Cleared once the new path is set, so that a picture cached under the same name for
        // another bundle cannot stand in for this one.
        Image::clearNamedCache();

        CVFrameworkConfig *config = CVFramework::getConfig();
        config->setImgTableAccessArrow(std::string("arrow"));
        config->setClrCVTableBK(Color::hex(0xf0f0f0));
        config->setClrCVTableSep(Color::hex(0x808080));
        config->setClrCVTableSecText(Color::hex(0x336699));
        config->setClrCVTableText(Color::hex(0x202020));
        // auto makes vc a copy, so the two heights below change nothing in the configuration until
        // setCVVC hands the copy back.
        auto vc = config->CVVC();
        vc.fCVTableHeaderDefHeight = 30;
        vc.fCVTableCellDefHeight = 50;
        config->setCVVC(vc);

        driver = std::make_unique<Driver>();
        // Made after the configuration is complete, so it finds the test's values whether it reads
        // them now or later.
        controller = std::make_shared<CVTableViewController>();
    }
    void TearDown() override {
        // The window goes first, while the configuration and pictures its views were built from
        // are still in place.
        driver.reset();
        CVFramework::getObj()->resetForTesting();
        Image::clearNamedCache();
        Bundle::main().setBundlePath("");
        fs::remove_all(dir);
    }
    // Shows the model as it stands at the call. Sections and rows added afterwards need another
    // refreshView. Running until idle gives the window its layout before a test asks for cells.
    std::shared_ptr<TableView> show() {
        driver->window()->addSubview(controller->view());
        controller->refreshView();
        driver->runUntilIdle();
        return controller->tableView();
    }

    fs::path dir;
    std::unique_ptr<Driver> driver;
    std::shared_ptr<CVTableViewController> controller;
};

TEST_F(SectionedTable, ModelOperationsAnswerIndexesOrFailures) {
    auto &c = *controller;
    EXPECT_EQ(c.addSection("first"), 0);
    EXPECT_EQ(c.addSection("second"), 1);
    EXPECT_EQ(c.addItemOnSec(0, "a", false), 0);
    EXPECT_EQ(c.addItemOnSec(0, "c", true), 1);
    // Moves "c" from row 1 to row 2. The failure cases below count on these three rows: a, b, c.
    EXPECT_EQ(c.insertItemOnSec(0, 1, "b", false), 1);

    struct Case {
        const char *what;
        int64_t got, expected;
    };
    // The calls run here, in the listed order, while the array is being filled; the loop
    // afterwards only compares. Failed adds and inserts answer -1, failed deletes and clears
    // answer 0, so one integer field holds both kinds. Row index 4 is one beyond the count of
    // three, and section index 3 one beyond the count of two.
    const Case cases[] = {
        {"row on section 5 of two", c.addItemOnSec(5, "x", false), -1},
        {"row on section -1", c.addItemOnSec(-1, "x", false), -1},
        {"insert row past the end", c.insertItemOnSec(0, 4, "x", false), -1},
        {"insert row at -1", c.insertItemOnSec(0, -1, "x", false), -1},
        {"insert row into no section", c.insertItemOnSec(2, 0, "x", false), -1},
        {"insert section past the end", c.inserSection("x", 3), -1},
        {"insert section at -1", c.inserSection("x", -1), -1},
        {"delete section -1", c.deleteSection(-1), 0},
        {"delete section at the count", c.deleteSection(2), 0},
        {"delete row past the end", c.deleteItemOnSec(0, 3), 0},
        {"delete row -1", c.deleteItemOnSec(0, -1), 0},
        {"delete row of no section", c.deleteItemOnSec(9, 0), 0},
        {"clear rows of no section", c.clearItemsOnSec(2), 0},
    };
    for (const Case &k : cases) EXPECT_EQ(k.got, k.expected) << k.what;
    // None of the failures changed the model.
    ASSERT_EQ(c.arSections().size(), 2u);
    ASSERT_EQ(c.getSectionInfoAtIndex(0)->arSectionCells.size(), 3u);
    EXPECT_EQ(c.getCellInfoAtSection(0, 0)->strText, "a");
    EXPECT_EQ(c.getCellInfoAtSection(0, 1)->strText, "b");
    EXPECT_EQ(c.getCellInfoAtSection(0, 2)->strText, "c");
    EXPECT_TRUE(c.getCellInfoAtSection(0, 2)->bHasArrow);
    EXPECT_TRUE(c.getSectionInfoAtIndex(1)->arSectionCells.empty());
    // Lookups out of range answer null: section 2 of two, row 0 of an empty section and row -1.
    EXPECT_EQ(c.getSectionInfoAtIndex(2), nullptr);
    EXPECT_EQ(c.getCellInfoAtSection(1, 0), nullptr);
    EXPECT_EQ(c.getCellInfoAtSection(0, -1), nullptr);

    // Insertion at the count appends; deletion shifts the rest.
    EXPECT_EQ(c.inserSection("zero", 0), 0);
    // "zero" has made the count three, so index 3 is now allowed; with two sections the same index
    // failed above.
    EXPECT_EQ(c.inserSection("last", 3), 3);
    EXPECT_EQ(*c.getSectionInfoAtIndex(1)->strTitle, "first");
    // Section 1 is "first" by now. Removing its row 1, "b", brings "c" down from row 2 to row 1.
    EXPECT_TRUE(c.deleteItemOnSec(1, 1));
    EXPECT_EQ(c.getCellInfoAtSection(1, 1)->strText, "c");
    EXPECT_TRUE(c.deleteSection(0));
    EXPECT_EQ(*c.getSectionInfoAtIndex(0)->strTitle, "first");
    // Of the four sections only "zero" is gone, leaving "first", "second" and "last".
    EXPECT_EQ(c.arSections().size(), 3u);
    EXPECT_TRUE(c.clearItemsOnSec(0));
    EXPECT_TRUE(c.getSectionInfoAtIndex(0)->arSectionCells.empty());
    c.clearAllSections();
    EXPECT_TRUE(c.arSections().empty());
    c.clearAllSections(); // empty: nothing
    // Indexes start again at 0 after clearing, and a section may have no title.
    EXPECT_EQ(c.addSection(std::nullopt), 0);
}

TEST_F(SectionedTable, TableShowsTheModelOnlyAfterRefresh) {
    controller->addSection("Titled");
    controller->addSection("");
    controller->addSection(std::nullopt);
    for (int i = 0; i < 3; ++i) controller->addItemOnSec(0, "row " + std::to_string(i), i == 1);
    controller->addItemOnSec(1, "a row with a rather longer text than the others", false);
    controller->addItemOnSec(2, "last", true);
    auto table = show();
    ASSERT_NE(table, nullptr);
    // The controller's view is the table itself, with no container around it.
    EXPECT_EQ(std::static_pointer_cast<View>(table), controller->view());
    EXPECT_EQ(table->backgroundColor(), Color::hex(0xf0f0f0));
    EXPECT_EQ(table->separatorColor(), Color::hex(0x808080));
    EXPECT_EQ(table->separatorStyle(), TableViewCellSeparatorStyle::SingleLine);
    widget_tests::writeSnapshot("sectioned_table", driver->snapshot());

    // Heights: headers 30 except the empty title (none), nil titled too; rows 50.
    struct Section {
        CGFloat top, height;
    };
    // Each top is the sum of the heights before it: 30 + 3 * 50 = 180, then 180 + 50 = 230.
    const Section sections[] = {{0, 30 + 3 * 50}, {180, 0 + 50}, {230, 30 + 50}};
    for (int s = 0; s < 3; ++s) {
        const Rect r = table->rectForSection(s);
        EXPECT_EQ(r.origin.y, sections[s].top) << "section " << s;
        EXPECT_EQ(r.size.height, sections[s].height) << "section " << s;
    }
    // This is the row with the long text: the height comes from the configuration and does not
    // grow with the title.
    EXPECT_EQ(table->rectForRowAtIndexPath(IndexPath::forRow(0, 1)).size.height, 50);

    // The header view: container and one bold label in the section colour.
    auto header = controller->tableView_viewForHeaderInSection(*table, 0);
    EXPECT_EQ(header->frame(), (Rect{0, 0, 1024, 30}));
    ASSERT_EQ(header->subviews().size(), 1u);
    auto label = std::dynamic_pointer_cast<Label>(header->subviews()[0]);
    ASSERT_NE(label, nullptr);
    // The label reaches the header's right edge, 10 + 1014 = 1024, and keeps 4 free above and
    // below: 4 + 22 + 4 = 30.
    EXPECT_EQ(label->frame(), (Rect{10, 4, 1014, 22}));
    EXPECT_EQ(label->text(), "Titled");
    EXPECT_EQ(label->textColor(), Color::hex(0x336699));
    EXPECT_EQ(label->font(), Font::boldSystemFont(17));
    auto nilHeader = controller->tableView_viewForHeaderInSection(*table, 2);
    EXPECT_EQ(std::dynamic_pointer_cast<Label>(nilHeader->subviews()[0])->text(), "");
    // A section index beyond the model gives no rows and no title, so the delegate methods must
    // check the index before using it.
    EXPECT_EQ(controller->tableView_numberOfRowsInSection(*table, 7), 0);
    EXPECT_EQ(controller->tableView_titleForHeaderInSection(*table, 7), std::nullopt);

    // Cells: "Cell", text and colour, grey selection.
    auto cell = table->cellForRowAtIndexPath(IndexPath::forRow(0, 0));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->reuseIdentifier(), "Cell");
    EXPECT_EQ(cell->style(), TableViewCellStyle::Default);
    EXPECT_EQ(cell->textLabel()->text(), "row 0");
    EXPECT_EQ(cell->textLabel()->textColor(), Color::hex(0x202020));
    EXPECT_EQ(cell->selectionStyle(), TableViewCellSelectionStyle::Gray);

    // Changes wait for refreshView.
    controller->addItemOnSec(0, "row 3", false);
    // Writes into the model in place through the returned pointer. The cell on screen keeps the
    // text it was filled with.
    controller->getCellInfoAtSection(0, 0)->strText = "changed";
    driver->runUntilIdle();
    EXPECT_EQ(table->numberOfRowsInSection(0), 3);
    EXPECT_EQ(table->cellForRowAtIndexPath(IndexPath::forRow(0, 0))->textLabel()->text(), "row 0");
    controller->refreshView();
    // Read without running the driver again: the new count and cells are there as soon as
    // refreshView returns.
    EXPECT_EQ(table->numberOfRowsInSection(0), 4);
    EXPECT_EQ(table->cellForRowAtIndexPath(IndexPath::forRow(0, 0))->textLabel()->text(), "changed");
}

TEST_F(SectionedTable, ArrowViewIsHalfTheArtTaggedAndKeptByReusedCells) {
    controller->addSection("s");
    controller->addItemOnSec(0, "with arrow", true);
    auto table = show();
    auto cell = table->cellForRowAtIndexPath(IndexPath::forRow(0, 0));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->accessoryType(), TableViewCellAccessoryType::DisclosureIndicator);
    auto arrow = std::dynamic_pointer_cast<ImageView>(cell->accessoryView());
    ASSERT_NE(arrow, nullptr);
    // Half of 30 x 40. Only the view is smaller; the image it holds keeps its full size, as
    // checked below.
    EXPECT_EQ(arrow->frame().size, (Size{15, 20}));
    EXPECT_EQ(arrow->tag(), CVTableViewController::kCVTableArrowTag);
    ASSERT_NE(arrow->image(), nullptr);
    EXPECT_EQ(arrow->image()->size(), (Size{30, 40}));

    // Reloaded, the same cell comes back with its arrow view kept.
    controller->refreshView();
    auto again = table->cellForRowAtIndexPath(IndexPath::forRow(0, 0));
    EXPECT_EQ(again, cell);
    // Compares pointers, so an equal but newly made arrow view would fail here.
    EXPECT_EQ(again->accessoryView(), arrow);

    // A cell whose accessory view is someone else's gets a fresh arrow.
    auto foreign = std::make_shared<View>(Rect{0, 0, 5, 5});
    again->setAccessoryView(foreign);
    controller->refreshView();
    // Reads the cell without asking the table for it again. This works because the table has a
    // single row and refills the same cell on each refresh.
    EXPECT_NE(again->accessoryView(), foreign);
    EXPECT_EQ(again->accessoryView()->tag(), CVTableViewController::kCVTableArrowTag);

    // The row loses its arrow: the reused cell has no accessory at all.
    controller->getCellInfoAtSection(0, 0)->bHasArrow = false;
    controller->refreshView();
    auto plain = table->cellForRowAtIndexPath(IndexPath::forRow(0, 0));
    EXPECT_EQ(plain, cell);
    EXPECT_EQ(plain->accessoryType(), TableViewCellAccessoryType::None);
    EXPECT_EQ(plain->accessoryView(), nullptr);
    widget_tests::writeSnapshot("sectioned_table_arrow_gone", driver->snapshot());
}

} // namespace
