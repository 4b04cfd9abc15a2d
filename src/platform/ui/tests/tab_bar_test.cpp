// Tab bars: one "UITabBarButton" per item at its slot, selection by a tap
// through the controller's overridable delegate call, the appearance calls,
// the item-setter hook, and a controller with its own bar from a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/ui/driver.h"
#include "platform/ui/layout_file.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {

using Log = std::vector<std::string>;

// Page that writes its appearance calls to a log shared by the pages of one controller, so a
// single vector shows how the calls of two pages interleave. The log is borrowed by raw pointer,
// not owned.
class TabPage : public ViewController {
public:
    // Reads name_ and not name, which has already been moved from. The title matters beyond the
    // log: it ends up as the title of the page's tab item.
    TabPage(std::string name, Log *log) : name_(std::move(name)), log_(log) { setTitle(name_); }
    void viewWillAppear(bool) override { log_->push_back(name_ + ".willAppear"); }
    void viewDidAppear(bool) override { log_->push_back(name_ + ".didAppear"); }
    void viewWillDisappear(bool) override { log_->push_back(name_ + ".willDisappear"); }
    void viewDidDisappear(bool) override { log_->push_back(name_ + ".didDisappear"); }

private:
    std::string name_;
    Log *log_;
};

// Hears the bar's call; passes it on only when asked to.
class SkinnedTabs : public TabBarController {
    PLATFORM_DECLARE_CLASS(SkinnedTabs)
public:
    // Records the title before looking at passOn, so a refused tap is heard too. The base call is
    // what changes the selection; without it the tap leaves selectedIndex() as it was.
    void tabBar_didSelectItem(TabBar &bar, TabBarItem &item) override {
        heard.push_back(item.title());
        if (passOn) TabBarController::tabBar_didSelectItem(bar, item);
    }
    Log heard;
    bool passOn = true;
};
PLATFORM_DEFINE_CLASS_NAMED(SkinnedTabs, "LMSkinnedTabs", TabBarController)

// A bar of its own height, made from a file.
class TallTabBar : public TabBar {
    PLATFORM_DECLARE_CLASS(TallTabBar)
public:
    void initWithCoder(const LayoutNode &) override { coded = true; }
    // Keeps the offered width and replaces the height, so {10, 10} gives {10, 60}.
    Size sizeThatFits(Size size) const override { return {size.width, 60}; }
    bool coded = false;
};
// The quoted name, not the C++ one, is what a layout file must give as "class".
PLATFORM_DEFINE_CLASS_NAMED(TallTabBar, "LMTallBar", TabBar)

std::vector<std::shared_ptr<ViewController>> pages(Log &log, std::initializer_list<const char *> names) {
    std::vector<std::shared_ptr<ViewController>> out;
    for (const char *n : names) out.push_back(std::make_shared<TabPage>(n, &log));
    return out;
}

TEST(TabBarTest, ButtonsAtTheirSlotsAndSelectionByTap) {
    Driver driver;
    Log log;
    auto tabs = std::make_shared<SkinnedTabs>();
    auto ps = pages(log, {"home", "films", "mine"});
    // The pages go in before the window shows the controller; the first one is then selected
    // without any call to select it.
    tabs->setViewControllers(ps);
    driver.window()->setRootViewController(tabs);
    EXPECT_EQ(tabs->selectedViewController(), ps[0]);
    EXPECT_EQ(ps[1]->tabBarController(), tabs);

    // One "UITabBarButton" per item, in order, at its slot along the bottom.
    const auto &bar = tabs->tabBar();
    EXPECT_EQ(bar->frame(), (Rect{0, 768 - 49, 1024, 49}));
    std::vector<std::shared_ptr<View>> buttons;
    for (const auto &v : bar->subviews())
        if (v->objClass().name() == "UITabBarButton") buttons.push_back(v);
    ASSERT_EQ(buttons.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // 1024 / 3 is 341.33, and a slot is 341 whole points wide: the buttons start at 0, 341 and
        // 682, which leaves one point free at the right edge.
        EXPECT_EQ(buttons[i]->frame(), (Rect{341.0f * i, 0, 341, 49})) << i;
        // The cast is unchecked and relies on the class name filter above.
        EXPECT_EQ(std::static_pointer_cast<TabBarButton>(buttons[i])->item(), bar->items()[i]);
    }
    EXPECT_EQ(bar->items()[1]->title(), "films");
    EXPECT_EQ(ps[0]->view()->superview(), tabs->view());
    EXPECT_EQ(ps[0]->view()->frame(), (Rect{0, 0, 1024, 768 - 49}));
    EXPECT_EQ(bar->sizeThatFits({500, 500}), (Size{500, 49}));

    // A tap on the second button reaches the controller, which shows its page.
    log.clear();
    driver.tap(*buttons[1]);
    EXPECT_EQ(tabs->heard, (Log{"films"}));
    EXPECT_EQ(tabs->selectedIndex(), 1u);
    EXPECT_EQ(bar->selectedItem(), bar->items()[1]);
    // The calls are nested: the new page's willAppear comes first and its didAppear last, with
    // both calls of the old page between them.
    EXPECT_EQ(log, (Log{"films.willAppear", "home.willDisappear", "home.didDisappear", "films.didAppear"}));
    EXPECT_FALSE(ps[0]->view()->superview());
    EXPECT_EQ(ps[1]->view()->superview(), tabs->view());

    // An override that does not pass the call on keeps the page.
    tabs->passOn = false;
    log.clear();
    driver.tap(*buttons[2]);
    // heard was not cleared, so "films" is still there; the new "mine" shows that the tap arrived
    // although the page stayed.
    EXPECT_EQ(tabs->heard, (Log{"films", "mine"}));
    EXPECT_EQ(tabs->selectedIndex(), 1u);
    EXPECT_TRUE(log.empty());

    // Selecting by code: a page of another controller is ignored.
    tabs->setSelectedIndex(2);
    EXPECT_EQ(tabs->selectedViewController(), ps[2]);
    tabs->setSelectedViewController(std::make_shared<ViewController>());
    EXPECT_EQ(tabs->selectedViewController(), ps[2]);
}

TEST(TabBarTest, TheSetterHookSilencesEveryItem) {
    Driver driver;
    // Made before the hooks are set, so its title is stored; it later shows that the hooks also
    // catch items that already exist.
    auto before = std::make_shared<TabBarItem>("old", nullptr, 1);
    // The hooks take the place of the setters' own storing, and these do nothing, so titles and
    // images are dropped. They are static and act on items wherever they were made, the
    // constructor's title and image included.
    TabBarItem::setSetterHooks({[](TabBarItem &, const std::string &) {}, [](TabBarItem &, const ImagePtr &) {}});
    const uint8_t pixel[4] = {0, 0, 0, 255};
    auto picture = Image::withPremultipliedRGBA(pixel, 1, 1, 4);
    ASSERT_TRUE(picture);
    auto after = std::make_shared<TabBarItem>("new", picture, 2);
    before->setTitle("changed");
    auto vc = std::make_shared<ViewController>();
    vc->setTitle("page");
    const auto vcItem = vc->tabBarItem(); // made with the page's title while the hook holds
    // An empty set brings back normal storing. The values dropped in between were not kept for
    // later, so the checks below still find empty titles.
    TabBarItem::setSetterHooks({});
    EXPECT_EQ(before->title(), "old");
    EXPECT_EQ(after->title(), "");
    EXPECT_FALSE(after->image());
    EXPECT_EQ(vcItem->title(), "");
    before->setTitle("back");
    EXPECT_EQ(before->title(), "back");
}

TEST(TabBarTest, AControllerAndItsBarFromAFile) {
    Driver driver;
    // The loader finds classes by registered name, so both must be known before the file is read.
    Class::registerClass<SkinnedTabs>();
    Class::registerClass<TallTabBar>();
    const auto dir = std::filesystem::temp_directory_path() / ("tab_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The stream is a temporary: it is closed at the end of this statement, so the file is
    // complete before the load.
    std::ofstream(dir / "Tabs.layout.json") << R"({ "format": 1, "objects": [
        { "id": "tabs", "class": "LMSkinnedTabs", "tabBar": { "class": "LMTallBar", "frame": [0, 0, 1024, 60] },
          "viewControllers": [ { "class": "UIViewController", "props": { "title": "one" } },
                               { "class": "UIViewController", "props": { "title": "two" } } ] } ] })";
    // The main bundle is shared by the whole process, so its path is put back before the first
    // assertion can end the test.
    const std::string old = Bundle::main().bundlePath();
    Bundle::main().setBundlePath(dir.string());
    std::string error;
    auto top = Bundle::main().loadNibNamed("Tabs", nullptr, {}, &error);
    Bundle::main().setBundlePath(old);
    std::filesystem::remove_all(dir);
    ASSERT_EQ(top.size(), 1u) << error;
    auto tabs = std::dynamic_pointer_cast<SkinnedTabs>(top[0]);
    ASSERT_TRUE(tabs);
    auto bar = std::dynamic_pointer_cast<TallTabBar>(tabs->tabBar());
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->coded);
    EXPECT_EQ(bar->sizeThatFits({10, 10}), (Size{10, 60}));
    ASSERT_EQ(bar->items().size(), 2u);
    EXPECT_EQ(bar->items()[1]->title(), "two");
    // Two items share 1024 points, so the second starts at 512; the height is the bar's own 60
    // instead of 49.
    EXPECT_EQ(bar->buttons()[1]->frame(), (Rect{512, 0, 512, 60}));
    EXPECT_EQ(tabs->view()->bounds().size.height - bar->frame().origin.y, 60);
}

} // namespace
