// The help page of the folder-based screen: its three rows, the two Wi-Fi
// ways only on Wi-Fi, each row's page (the Wi-Fi transfer page and the help
// page entered under their class names for the test), the usage report, and
// the ways the page closes.
#include "app/local/LocalHelpViewController.h"
#include "platform/foundation/environment.h"
#include "platform/ui/table_view.h"
#include "local_world.h"

namespace local_test {
namespace {

// What the rows open, recorded.
std::vector<std::string> &opened() {
    // Built at the first call and never deleted, so a page that records late still finds a live
    // list. Both recording pages append to it and the tests compare it whole, so an extra or
    // repeated call fails them too.
    static auto *o = new std::vector<std::string>;
    return *o;
}

// Takes the place of the page the two Wi-Fi rows open. It has no view of its own and only notes
// which of the two actions was sent to it.
class RecordingWifiPage : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(RecordingWifiPage)
public:
    RecordingWifiPage() {
        // The initializer of a function's static runs once, so the selectors are added at the
        // first construction and not again for later pages. Until one page has been built the
        // class does not answer to them.
        static const bool once = [] {
            staticClass().add("galeButtonClicked:", &RecordingWifiPage::gale);
            staticClass().add("webButtonClicked:", &RecordingWifiPage::web);
            return true;
        }();
        (void)once;
    }
    // The suffix tells whether the sender carried an object. The tests expect "wifi gale button",
    // so a call with an empty value, which records "wifi gale nil", fails.
    void gale(const Value &sender) { opened().push_back(std::string("wifi gale ") + (sender.objectValue() ? "button" : "nil")); }
    void web(const Value &sender) { opened().push_back(std::string("wifi web ") + (sender.objectValue() ? "button" : "nil")); }
};
// The quoted name is the one the class goes by at run time, and a test reads it back through
// objClass().name(). The C++ name differs, so it does not clash with the real page's type.
PLATFORM_DEFINE_CLASS_NAMED(RecordingWifiPage, "ShareWifiTransferViewController", platform::ViewController)

class RecordingHelpPage : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(RecordingHelpPage)
public:
    RecordingHelpPage() {
        static const bool once = [] {
            // Added under the setter's selector, so the file name given to the page lands in the
            // record instead of loading a document.
            staticClass().add("setFileName:", &RecordingHelpPage::setFileName);
            return true;
        }();
        (void)once;
    }
    void setFileName(const Value &name) { opened().push_back("help " + name.stringValue()); }
};
PLATFORM_DEFINE_CLASS_NAMED(RecordingHelpPage, "HelpViewController", platform::ViewController)

class LocalHelpPage : public LocalSuite {
protected:
    // The recording classes are registered after the launch and before a test opens a row, so the
    // rows' pages are built from them.
    static void SetUpTestSuite() {
        launchLocal([] {});
        platform::Class::registerClass<RecordingWifiPage>();
        platform::Class::registerClass<RecordingHelpPage>();
    }
    // Each test starts with an empty record and on a network that counts as Wi-Fi. A test that
    // needs another network sets it itself, before opening the screen.
    void SetUp() override {
        LocalSuite::SetUp();
        opened().clear();
        world().media().setNetwork("eth0");
        settle();
    }
    // A page still presented would be found by the next test as its own, so it is dismissed here.
    // The system version goes back to 7.1 because one test lowers it to 6.1 and another expects
    // the looks of 7.1.
    void TearDown() override {
        if (auto presented = world().root()->presentedViewController()) {
            presented->dismissModalViewControllerAnimated(false);
            settle();
        }
        world().media().setSystemVersion("7.1");
    }
    // The screen's help button: the page over the root controller's view.
    static std::shared_ptr<LocalHelpViewController> openHelp(std::shared_ptr<LocalViewController> s) {
        // Calls the button's action directly, with no sender. The page is read from the screen's
        // own field, so a second call returns whatever page the screen holds by then.
        s->transferFormComputerButtonAction(Value());
        settle();
        return s->localHelpViewController;
    }
    // The order of the conditions matters: a null page or one without a loaded view ends the check
    // before view() is asked for its parent.
    static bool onScreen(const std::shared_ptr<LocalHelpViewController> &h) {
        return h && h->isViewLoaded() && h->view()->superview() == world().root()->view();
    }
    static std::shared_ptr<platform::TableViewCell> row(const std::shared_ptr<LocalHelpViewController> &h, int64_t r) {
        return h->helpTableView->cellForRowAtIndexPath(platform::IndexPath::forRow(r, 0));
    }
};

// Each row is read through view tags: 100 is the icon, 101 the title and 102 the detail text. Tag
// 200 belongs to the page's own view and depends on the system version.
TEST_F(LocalHelpPage, OnWiFiTheThreeRowsShowTheirIconsAndTexts) {
    auto s = openScreen();
    auto h = openHelp(s);
    ASSERT_TRUE(onScreen(h));
    ASSERT_EQ(h->helpTableView->numberOfRowsInSection(0), 3);
    struct Row {
        const char *icon, *title, *detail;
    } rows[] = {{"local_help_gale.png", "Gale 7", "使用Gale 7移动中心传输视频"},
                {"local_help_web.png", "网页传输", "通过web浏览器传输视频"},
                {"local_help_usb.png", "USB传输", "使用usb连接电脑上的itunes传输视频"}};
    for (int64_t r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        auto cell = row(h, r);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->reuseIdentifier(), "LocalHelpCellIdentifier");
        EXPECT_EQ(h->helpTableView->rectForRowAtIndexPath(platform::IndexPath::forRow(r, 0)).height(), 54);
        EXPECT_TRUE(isPicture(std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(100))->image(), rows[r].icon));
        auto title = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(101));
        auto detail = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(102));
        EXPECT_EQ(title->text(), rows[r].title);
        EXPECT_EQ(detail->text(), rows[r].detail);
        EXPECT_EQ(title->textColor(), platform::Color::white(133 / 255.0f));
        EXPECT_EQ(detail->textColor(), platform::Color::white(146 / 255.0f));
        EXPECT_TRUE(cell->isUserInteractionEnabled());
    }
    EXPECT_TRUE(h->view()->viewWithTag(200)->isHidden()); // 7.1
    writeSnapshot("help-page-on-wifi");
    // The page is a subview of the root view and not a presented controller, so TearDown would not
    // take it away; the test closes it itself.
    h->removeCurrentView(Value());
}

TEST_F(LocalHelpPage, WithoutWiFiTheTwoWiFiWaysAreGreyAndTakeNoTouchesWhileUsbStillOpens) {
    // Replaces the network chosen in SetUp before the screen and its page are built, so the rows
    // are configured without Wi-Fi from the start.
    world().media().setNetwork("");
    settle();
    auto s = openScreen();
    auto h = openHelp(s);
    ASSERT_TRUE(onScreen(h));
    for (int64_t r : {0, 1}) {
        auto cell = row(h, r);
        EXPECT_TRUE(isPicture(std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(100))->image(),
                              r == 0 ? "local_help_gale_disable.png" : "local_help_web_disable.png"));
        EXPECT_FALSE(cell->isUserInteractionEnabled());
        // A tap is stopped by the cell's disabled interaction and may never reach the table's
        // delegate, so it proves nothing about the delegate.
        driver().tap(*cell);
        settle();
        // Calls the selection handler directly, past the disabled cell, to show that the handler
        // refuses the row as well: the page stays and nothing is recorded.
        h->tableView_didSelectRowAtIndexPath(*h->helpTableView, platform::IndexPath::forRow(r, 0));
        settle();
        EXPECT_TRUE(onScreen(h));
    }
    EXPECT_TRUE(opened().empty());
    writeSnapshot("help-page-without-wifi");
    driver().tap(*row(h, 2));
    settle();
    EXPECT_EQ(opened(), std::vector<std::string>{"help help_usb.html"});
    EXPECT_FALSE(onScreen(h));
}

TEST_F(LocalHelpPage, OnWiFiTheFirstRowsOpenTheWiFiPageInTheirWayAndThePageGoes) {
    auto s = openScreen();
    // The page goes away once a row is chosen, so each pass opens a new one from the same screen.
    for (int64_t r : {0, 1}) {
        SCOPED_TRACE(r);
        opened().clear();
        auto h = openHelp(s);
        driver().tap(*row(h, r));
        settle();
        EXPECT_EQ(opened(), std::vector<std::string>{r == 0 ? "wifi gale button" : "wifi web button"});
        auto presented = world().root()->presentedViewController();
        ASSERT_TRUE(presented);
        EXPECT_EQ(presented->objClass().name(), "ShareWifiTransferViewController");
        EXPECT_EQ(presented->modalPresentationStyle(), 0);
        EXPECT_FALSE(onScreen(h));
        // Dismissed before the next pass, which must find its own presented page and not this one.
        presented->dismissModalViewControllerAnimated(false);
        settle();
    }
    // The USB row on Wi-Fi: the help page and the usage report.
    opened().clear();
    auto h = openHelp(s);
    driver().tap(*row(h, 2));
    settle();
    EXPECT_EQ(opened(), std::vector<std::string>{"help help_usb.html"});
    EXPECT_FALSE(onScreen(h));
    // The report reaches the log some time after the tap, so the test waits for it, up to the
    // limit, instead of reading the log once.
    EXPECT_TRUE(world().runUntil([] { return world().reportLog().find("usb_button") != std::string::npos; }, 20));
}

TEST_F(LocalHelpPage, ATapOnTheBackgroundClosesThePageAndANewOneReplacesTheOld) {
    // Set before the page is opened, since the view tagged 200 is checked on the page as it was
    // built.
    world().media().setSystemVersion("6.1");
    auto s = openScreen();
    auto h = openHelp(s);
    ASSERT_TRUE(onScreen(h));
    EXPECT_FALSE(h->view()->viewWithTag(200)->isHidden()); // below 7.0
    auto again = openHelp(s);
    // The variable h keeps the first page alive, so the second cannot have been given the same
    // address and the comparison really tells two pages apart.
    EXPECT_NE(again, h);
    // A tap at a point, not on a named view, so what receives it is decided by the layout. The
    // point lies outside the rows; the empty record below confirms that none was chosen.
    driver().tap(platform::Point{100, 600});
    settle();
    EXPECT_FALSE(onScreen(again));
    EXPECT_TRUE(opened().empty());
}

} // namespace
} // namespace local_test
