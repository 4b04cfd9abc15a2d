// The kit's tab bar controller and bar: tab lists, the item views over the
// bar's item buttons, selection and its pictures, the item feedback, the
// reselection on appearing, the bar's background and height, the items'
// ignored setters and the resource bundle's file.
#include <gtest/gtest.h>

#include "bar_fixtures.h"
#include "framework/CV/CVFramework.h"
#include "platform/foundation/environment.h"
#include "platform/ui/driver.h"
#include "platform/ui/navigation_controller.h"
#include "widgets/CVTabBar.h"
#include "widgets/CVTabBarController.h"
#include "widgets/CVWidgets.h"

using namespace platform;

namespace {

// A page that logs its appearance calls.
class TabLoggingPage : public ViewController {
public:
    // Pages made with the same log write to one vector, so the order of calls across pages can be
    // compared, not just the calls of a single page.
    TabLoggingPage(std::vector<std::string> *log, std::string name) : log_(log), name_(std::move(name)) {}
    void viewWillAppear(bool) override { log_->push_back("appear " + name_); }
    void viewWillDisappear(bool) override { log_->push_back("disappear " + name_); }

private:
    std::vector<std::string> *log_;
    std::string name_;
};

// The two pictures have to differ: showsSelected tells a selected tab from an unselected one by
// its picture alone.
const std::string kTabUnselected = "check_normal", kTabSelected = "check_down"; // pictures of the bundle

// Saves the shared configuration around a test and supplies the driver whose window shows the
// controller. Tests that need tabs on screen build them with withTabs and then call refreshView
// themselves.
class TabBars : public ::testing::Test {
protected:
    void SetUp() override {
        lumo_widgets::registerClasses();
        Bundle::main().setBundlePath("");
        // The remembered indexes are static and would carry over from an earlier test; the fade
        // test counts on the index picked before being 0.
        CVTabBarController::resetRememberedIndexes();
        // A copy by value, taken before the height changes below, so that TearDown can put back
        // the whole configuration, including a background name set by a test.
        saved = *CVFramework::getConfig();
        // `v` is a copy too: a changed field takes effect only once setCVVC hands the struct back.
        auto v = saved.CVVC();
        v.fTabBarDefHeight = 49;
        CVFramework::getConfig()->setCVVC(v);
    }
    void TearDown() override { *CVFramework::getConfig() = saved; }

    // The bundle's controller with n titled pages, on screen.
    std::shared_ptr<CVTabBarController> withTabs(size_t n, std::vector<std::shared_ptr<ViewController>> *pages,
                                                 std::vector<std::string> *log = nullptr) {
        auto tabs = CVTabBar::createControllerForMe();
        EXPECT_NE(tabs, nullptr);
        // ASSERT_NE can't be used here because it returns without a value, which a function with a
        // result doesn't allow; hence the expectation followed by a null return.
        if (!tabs) return nullptr;
        // An uneven size on purpose: 301 / 3 is 100.33, so truncation to 100 shows, and 49.5
        // leaves half a point over the configured height of 49, so the bottom alignment shows.
        tabs->tabBar()->setFrame({0, 0, 301, 49.5f});
        for (size_t i = 0; i < n; ++i) {
            std::shared_ptr<ViewController> p = log ? std::make_shared<TabLoggingPage>(log, std::to_string(i))
                                                    : std::make_shared<ViewController>();
            p->setTitle("tab " + std::to_string(i));
            // Appended in tab order, so with a vector that starts empty pages[i] is the page of
            // tab i.
            pages->push_back(p);
            tabs->addViewController(p, &kTabUnselected, &kTabSelected);
        }
        driver.window()->setRootViewController(tabs);
        driver.runUntilIdle();
        // Set again because showing the controller may lay the bar out anew, and the expected item
        // frames are worked out from this size.
        tabs->tabBar()->setFrame({0, 0, 301, 49.5f});
        // refreshView is left to the caller, since one test checks what selection does before it.
        return tabs;
    }
    // False for a missing picture as well, so a false result doesn't prove that the unselected
    // picture is shown.
    static bool showsSelected(const std::shared_ptr<ImageView> &v) { return v->image() == Image::named(kTabSelected); }

    CVFrameworkConfig saved;
    Driver driver;
};

TEST_F(TabBars, TabsAreAddedOnlyToAControllerFromItsFile) {
    auto plain = std::make_shared<CVTabBarController>();
    // A controller made directly refuses the page with -1; one from createControllerForMe returns
    // the tab's index.
    EXPECT_EQ(plain->addViewController(std::make_shared<ViewController>(), &kTabUnselected, &kTabSelected), -1);

    auto tabs = CVTabBar::createControllerForMe();
    ASSERT_NE(tabs, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<CVTabBar>(tabs->tabBar()), nullptr);
    auto a = std::make_shared<ViewController>(), b = std::make_shared<ViewController>();
    EXPECT_EQ(tabs->addViewController(a, &kTabUnselected, &kTabSelected), 0);
    EXPECT_EQ(tabs->addViewController(b, nullptr, nullptr), 1); // missing names kept as ""
    // Adding a known page returns its old index, 0, and replaces its names instead of making a
    // third tab.
    EXPECT_EQ(tabs->addViewController(a, &kTabSelected, &kTabUnselected), 0); // again: names swapped
    tabs->refreshView();
    EXPECT_EQ(tabs->getItemView(0)->image(), Image::named(kTabUnselected)); // selected: the new "selected" name
    EXPECT_EQ(tabs->getItemView(1)->image(), nullptr);
    tabs->removeViewController(std::make_shared<ViewController>()); // no tab: nothing
    tabs->removeViewController(a);
    tabs->refreshView();
    // Had the second addition of `a` made its own tab, one removal could have left it in this
    // list.
    EXPECT_EQ(tabs->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{b}));
}

TEST_F(TabBars, ItemViewsCoverTheItemButtonsAndTheFirstTabStartsSelected) {
    std::vector<std::shared_ptr<ViewController>> pages;
    auto tabs = withTabs(3, &pages);
    // Before the first refreshView selection does nothing, not even the base's.
    tabs->setSelectedViewController(pages[2]);
    EXPECT_NE(tabs->selectedViewController(), pages[2]);
    tabs->refreshView();
    EXPECT_EQ(tabs->selectedViewController(), pages[0]);
    // Fetched after refreshView and compared by position: button i has to hold the item view of
    // tab i.
    const auto buttons = driver.viewsOfClass("UITabBarButton", tabs->tabBar());
    ASSERT_EQ(buttons.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        auto v = tabs->getItemView(i);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->superview(), buttons[static_cast<size_t>(i)]);
        // One item's whole width (301 / 3 truncated) and the bar's height (49),
        // bottom-aligned on the 100 x 49.5 button.
        EXPECT_EQ(v->frame(), (Rect{0, 0.5f, 100, 49})) << i;
        EXPECT_EQ(showsSelected(v), i == 0) << i;
    }
    // Both sides of the valid range 0 to 2 give null rather than a failure.
    EXPECT_EQ(tabs->getItemView(-1), nullptr);
    EXPECT_EQ(tabs->getItemView(3), nullptr);
    EXPECT_TRUE(tabs->labels().empty()); // no sample label, no titles
    barWriteSnapshot(driver, *tabs->tabBar(), "tab_bar");

    // Selecting swaps the pictures of the new and the last selected tab.
    tabs->setSelectedViewController(pages[2]);
    EXPECT_EQ(tabs->selectedViewController(), pages[2]);
    EXPECT_TRUE(showsSelected(tabs->getItemView(2)));
    EXPECT_FALSE(showsSelected(tabs->getItemView(0)));
    EXPECT_EQ(CVTabBarController::lastSelectedIndex(), 2);
    // Selection by index swaps pictures as well: tab 2, the last selected, goes back and tab 1
    // takes the selected picture.
    tabs->setSelectedIndex(1);
    EXPECT_TRUE(showsSelected(tabs->getItemView(1)));
    EXPECT_FALSE(showsSelected(tabs->getItemView(2)));
    tabs->setSelectedViewController(std::make_shared<ViewController>()); // no tab: nothing
    EXPECT_EQ(tabs->selectedViewController(), pages[1]);
}

TEST_F(TabBars, TitlesComeFromTheTabOrItsFirstPageInTheSampleStyle) {
    auto tabs = CVTabBar::createControllerForMe();
    ASSERT_NE(tabs, nullptr);
    tabs->tabBar()->setFrame({0, 0, 300, 49});
    auto titled = std::make_shared<ViewController>();
    titled->setTitle("Home");
    auto first = std::make_shared<ViewController>();
    first->setTitle("Films");
    // The navigation controller gets no title of its own here, so "Films" can only come from the
    // page inside it.
    auto nav = NavigationController::create(first);
    auto untitled = std::make_shared<ViewController>();
    for (const auto &p : std::vector<std::shared_ptr<ViewController>>{titled, nav, untitled})
        tabs->addViewController(p, &kTabUnselected, &kTabSelected);
    // The samples are set before refreshView, which makes the labels from them. The two differ in
    // frame, colour and font, so a label's frame alone tells which style it took.
    tabs->sampleLabel = std::make_shared<Label>(Rect{0, 30, 100, 15});
    tabs->sampleLabel->setTextColor(Color::grayColor());
    tabs->sampleLabel->setFont(Font::systemFont(11));
    tabs->sampleLabelSelected = std::make_shared<Label>(Rect{0, 28, 100, 17});
    tabs->sampleLabelSelected->setTextColor(Color::whiteColor());
    tabs->sampleLabelSelected->setFont(Font::boldSystemFont(12));
    tabs->refreshView();
    const auto &labels = tabs->labels();
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0]->text(), "Home");
    EXPECT_EQ(labels[1]->text(), "Films");
    // A page without a title still gets a label, an empty one, so label indexes stay in step with
    // tab indexes.
    EXPECT_EQ(labels[2]->text(), "");
    EXPECT_EQ(labels[0]->frame(), (Rect{0, 28, 100, 17})); // selected style
    EXPECT_EQ(labels[0]->textColor(), Color::whiteColor());
    EXPECT_EQ(labels[1]->frame(), (Rect{0, 30, 100, 15}));
    EXPECT_EQ(labels[1]->font().pointSize(), 11);
    // The sample sets no alignment in this test.
    EXPECT_EQ(labels[1]->textAlignment(), TextAlignment::Center);
    // Above the item view in the same button.
    const auto &button = labels[1]->superview();
    // The last subview is drawn on top, so the title isn't covered by the item's picture.
    EXPECT_EQ(button->subviews().back(), labels[1]);
    // Without a selected template the selected tab takes the plain one.
    tabs->sampleLabelSelected = nullptr;
    tabs->setSelectedIndex(2);
    EXPECT_EQ(labels[2]->frame(), (Rect{0, 30, 100, 15}));
}

TEST_F(TabBars, APickedItemFadesItsViewAndTheOnePickedBeforeAndKeepsThePage) {
    std::vector<std::shared_ptr<ViewController>> pages;
    auto tabs = withTabs(3, &pages);
    tabs->refreshView();
    // Taps the third button as a user would, which takes the item feedback path instead of calling
    // a selection setter.
    driver.tap(*driver.viewsOfClass("UITabBarButton", tabs->tabBar())[2]);
    EXPECT_NE(tabs->getItemView(2)->layer().animationForKey("FadeAnimation"), nullptr);
    EXPECT_NE(tabs->getItemView(0)->layer().animationForKey("FadeAnimation"), nullptr); // T was 0
    EXPECT_EQ(tabs->getItemView(1)->layer().animationForKey("FadeAnimation"), nullptr);
    EXPECT_EQ(CVTabBarController::lastReportedIndex(), 2);
    // The reported index moves to 2 while the selected page stays the first: the two are separate
    // state.
    EXPECT_EQ(tabs->selectedViewController(), pages[0]); // not passed to the base class
}

TEST_F(TabBars, AppearingReselectsThroughTheBaseOnlyWithSeveralTabs) {
    for (size_t n : {1u, 2u}) {
        SCOPED_TRACE(n);
        std::vector<std::shared_ptr<ViewController>> pages;
        std::vector<std::string> log;
        auto tabs = withTabs(n, &pages, &log);
        tabs->refreshView();
        // Lets pending work finish first, so that appearance calls from the set-up are dropped by
        // the clear below and don't mix with those of viewWillAppear.
        driver.runUntilIdle();
        auto before = tabs->getItemView(0)->image();
        log.clear();
        tabs->viewWillAppear(false);
        if (n == 1)
            EXPECT_TRUE(log.empty());
        else
            EXPECT_EQ(log, (std::vector<std::string>{"appear 1", "disappear 0", "appear 0", "disappear 1"}));
        // With two tabs the selection goes to tab 1 and back to 0, the incoming page hearing
        // before the outgoing one, and ends where it began. With one tab there is nowhere to go
        // and the log stays empty.
        EXPECT_EQ(tabs->selectedViewController(), pages[0]);
        EXPECT_EQ(tabs->getItemView(0)->image(), before); // the custom views stay
    }
}

TEST_F(TabBars, TheBarIsTheConfiguredHeightAndDrawsItsBackgroundUpright) {
    CVFramework::getConfig()->setImgTabBarBK(std::string("tab_bk"));
    auto v = CVFramework::getConfig()->CVVC();
    // Fractions show that caps are cut, not rounded: 5.9 becomes 5 and 3.2 becomes 3.
    v.fTabBarBKLeftCap = 5.9f;
    v.fTabBarBKTopCap = 3.2f;
    CVFramework::getConfig()->setCVVC(v);
    // Declared outside because the bar is made inside the callback, while the picture can be found
    // under its name, and is checked after it.
    std::shared_ptr<CVTabBar> bar;
    barWithBundlePicture("tab_bk",
                         barThreePartImage(4, 4, 4, 20, Color::redColor(), Color::greenColor(), Color::blueColor()),
                         [&] { bar = std::make_shared<CVTabBar>(Rect{0, 0, 300, 49}); });
    ASSERT_NE(bar->imgBK(), nullptr);
    EXPECT_EQ(bar->imgBK()->leftCapWidth(), 5);
    EXPECT_EQ(bar->imgBK()->topCapHeight(), 3);
    // The asked size has no influence: the answer is the bar's width, 300, with the configured
    // height, 49, even for zero or oversized requests.
    for (Size asked : {Size{10, 10}, Size{0, 0}, Size{5000, 300}}) EXPECT_EQ(bar->sizeThatFits(asked), (Size{300, 49}));
    driver.window()->addSubview(bar);
    auto shot = driver.snapshot(*bar);
    // x 150 lies in the stretched green middle. A picture drawn upside down would put its
    // half-transparent part at y 3 and fail here.
    EXPECT_EQ(Driver::pixelAt(*shot, {150, 3}), (Image::Pixel{0, 255, 0, 255})); // the opaque half on top
    EXPECT_NE(Driver::pixelAt(*shot, {150, 45}), (Image::Pixel{0, 255, 0, 255})); // the half-transparent one below
}

TEST_F(TabBars, ItemsIgnoreTheirSetters) {
    TabBarItem item;
    item.setTitle("b");
    item.setImage(barSolidImage(2, 2, Color::redColor()));
    EXPECT_EQ(item.title(), "");
    EXPECT_EQ(item.image(), nullptr);
    TabBarItem made("a", barSolidImage(2, 2, Color::redColor()), 3); // made through the same setters
    EXPECT_EQ(made.title(), "");
    EXPECT_EQ(made.image(), nullptr);
    // The tag is kept, so the constructor drops just the title and picture.
    EXPECT_EQ(made.tag(), 3);
    auto page = std::make_shared<ViewController>();
    // Asked for before the title is set, so that an item is already there for setTitle to reach.
    page->tabBarItem();
    page->setTitle("later");
    EXPECT_EQ(page->tabBarItem()->title(), "");
}

} // namespace
