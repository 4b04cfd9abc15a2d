// The main pages' navigation controller in a launched application: pops
// refused while a push slides in, its own delegate whatever is offered, the
// bottom bar hidden for web pages that ask so and shown again for any other
// page, and the local-media page brought up to date before it shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/browse/ChannelViewController.h"
#include "app/browse/LMRcmmdViewController.h"
#include "app/local/LocalDownload/LocalDownloadViewController.h"
#include "app/shell/AppViewController.h"
#include "app/transfer/NimboViewController.h"
#include "app/transfer/ShareViewController.h"
#include "app/shell/CVWebViewController.h"
#include "app/shell/ILMNavigationController.h"
#include "platform/ui/navigation_controller.h"
#include "test_support/app_launch.h"

using app_test::LaunchedSuite;
using app_test::LaunchScenario;
using platform::Value;
using platform::ViewController;

namespace {

// A page registered as the local-media page: it writes down the calls it
// gets by name.
class RecordingLocalPage : public ViewController {
    PLATFORM_DECLARE_CLASS(RecordingLocalPage)
public:
    static inline std::vector<std::string> calls;
    void clearupSubLocalViewController() { calls.push_back("clearupSubLocalViewController"); }
    void setViewDisappeared(const Value &v) { calls.push_back(std::string("setViewDisappeared: ") + (v.boolValue() ? "YES" : "NO")); }
    void refresh() { calls.push_back("refresh"); }
};
PLATFORM_DEFINE_CLASS_NAMED(RecordingLocalPage, "LocalViewController", ViewController)

class MainPageNavigation : public LaunchedSuite {
protected:
    static void SetUpTestSuite() {
        LaunchScenario s;
        s.before = [] {
            platform::Class &c = RecordingLocalPage::staticClass();
            c.add("clearupSubLocalViewController", &RecordingLocalPage::clearupSubLocalViewController);
            c.add("setViewDisappeared:", &RecordingLocalPage::setViewDisappeared);
            c.add("refresh", &RecordingLocalPage::refresh);
            platform::Class::registerClass<RecordingLocalPage>();
        };
        launchWith(s);
    }
    void SetUp() override {
        LaunchedSuite::SetUp();
        ASSERT_TRUE(world().runUntilRootShows());
        root_ = world().root();
        nav_ = std::dynamic_pointer_cast<ILMNavigationController>(root_->rcmmdCtrl()->navigationController());
        ASSERT_TRUE(nav_);
        root_->onRcmmdButtonClick();
        driver().runUntilIdle();
    }
    void TearDown() override {
        driver().advance(1);
        nav_->popToRootViewControllerAnimated(false);
        root_->setTabbarHidden(false);
    }
    static std::shared_ptr<CVWebViewController> webPage(bool hideBar) {
        auto page = CVWebViewController::initWithURL("about:blank");
        page->setHideAppTabbarWhenAppear(hideBar);
        return page;
    }
    bool barHidden() const { return root_->tabbarHidden() && root_->vBottomFrame()->isHidden(); }
    bool barShown() const { return !root_->tabbarHidden() && !root_->vBottomFrame()->isHidden(); }

    std::shared_ptr<AppViewController> root_;
    std::shared_ptr<ILMNavigationController> nav_;
};

TEST_F(MainPageNavigation, EveryMainPageSitsInOneWithItsBarHidden) {
    std::vector<std::shared_ptr<ViewController>> pages{root_->rcmmdCtrl(), root_->shareCtrl(), root_->nimboCtrl(),
                                                       root_->localCtrl()};
    for (const auto &c : root_->channelCtrls()) pages.push_back(c);
    for (const auto &page : pages) {
        SCOPED_TRACE(page->title());
        auto nav = std::dynamic_pointer_cast<ILMNavigationController>(page->navigationController());
        ASSERT_TRUE(nav);
        EXPECT_EQ(nav->rootViewController(), page);
        EXPECT_TRUE(nav->isNavigationBarHidden());
        EXPECT_EQ(nav->delegate().lock(), nav);
        EXPECT_FALSE(nav->animating());
    }
    EXPECT_TRUE(nav_->shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientationLandscapeLeft));
    EXPECT_TRUE(nav_->shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientationLandscapeRight));
    EXPECT_FALSE(nav_->shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientationPortrait));
    EXPECT_FALSE(nav_->shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientationPortraitUpsideDown));
}

TEST_F(MainPageNavigation, APopWhileAPushSlidesInIsDropped) {
    auto page = webPage(false);
    nav_->pushViewController(page, true);
    EXPECT_TRUE(nav_->animating());
    const auto stack = nav_->viewControllers();
    EXPECT_EQ(nav_->popViewControllerAnimated(false), nullptr);
    EXPECT_TRUE(nav_->popToRootViewControllerAnimated(false).empty());
    EXPECT_EQ(nav_->viewControllers(), stack);
    // The left-edge pan pops through the same call.
    driver().advance(0.34);
    EXPECT_TRUE(nav_->animating());
    EXPECT_EQ(nav_->popViewControllerAnimated(true), nullptr);
    driver().advance(0.02);
    EXPECT_FALSE(nav_->animating());
    EXPECT_EQ(nav_->popViewControllerAnimated(true), page);
    // Only pushes set the flag: a pop sliding out guards nothing.
    EXPECT_FALSE(nav_->animating());
    EXPECT_EQ(nav_->viewControllers().size(), 1u);
    driver().advance(0.5);

    // An unanimated push is shown at once.
    nav_->pushViewController(page, false);
    EXPECT_FALSE(nav_->animating());
    EXPECT_EQ(nav_->popToRootViewControllerAnimated(false), (std::vector<std::shared_ptr<ViewController>>{page}));
    // A page already on the stack starts nothing.
    nav_->pushViewController(nav_->rootViewController(), true);
    EXPECT_FALSE(nav_->animating());
}

TEST_F(MainPageNavigation, ItStaysItsOwnDelegate) {
    auto other = std::make_shared<ILMNavigationController>(nullptr);
    nav_->setDelegate(other);
    EXPECT_EQ(nav_->delegate().lock(), nav_);
    nav_->setDelegate(std::weak_ptr<platform::Object>());
    EXPECT_EQ(nav_->delegate().lock(), nav_);
    // And keeps acting as one: a push still ends its animation.
    nav_->pushViewController(webPage(false), true);
    driver().advance(0.5);
    EXPECT_FALSE(nav_->animating());
}

TEST_F(MainPageNavigation, WebPagesThatAskHideTheBottomBarAndOtherPagesShowIt) {
    ASSERT_TRUE(barShown());
    auto hiding = webPage(true);
    nav_->pushViewController(hiding, false);
    EXPECT_TRUE(barHidden());
    nav_->popViewControllerAnimated(false);
    EXPECT_TRUE(barShown()) << "back on the main page";

    // A page that does not ask leaves the bar as it is, shown or hidden.
    auto keeping = webPage(false);
    nav_->pushViewController(keeping, false);
    EXPECT_TRUE(barShown());
    nav_->pushViewController(hiding, false);
    EXPECT_TRUE(barHidden());
    auto keeping2 = webPage(false);
    nav_->pushViewController(keeping2, false);
    EXPECT_TRUE(barHidden());
    nav_->popViewControllerAnimated(false); // back to the hiding page
    EXPECT_TRUE(barHidden());
    nav_->popViewControllerAnimated(false); // back to the keeping page: as it was
    EXPECT_TRUE(barHidden());
    nav_->popViewControllerAnimated(false); // the main page
    EXPECT_TRUE(barShown());

    // Any other page shows it, animated pushes too (the rule runs before
    // the page shows).
    root_->setTabbarHidden(true);
    auto plain = std::make_shared<ViewController>();
    nav_->pushViewController(plain, true);
    EXPECT_TRUE(barShown());
}

TEST_F(MainPageNavigation, TheLocalMediaPageIsBroughtUpToDateBeforeItShows) {
    RecordingLocalPage::calls.clear();
    auto local = std::make_shared<RecordingLocalPage>();
    nav_->pushViewController(local, false);
    const std::vector<std::string> once{"clearupSubLocalViewController", "setViewDisappeared: NO", "refresh"};
    EXPECT_EQ(RecordingLocalPage::calls, once);
    EXPECT_TRUE(barShown());
    // Shown again when the page above it goes.
    nav_->pushViewController(webPage(true), false);
    EXPECT_EQ(RecordingLocalPage::calls, once);
    nav_->popViewControllerAnimated(false);
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(RecordingLocalPage::calls, twice);
    // Other pages get none of it.
    nav_->popViewControllerAnimated(false);
    EXPECT_EQ(RecordingLocalPage::calls, twice);
}

} // namespace
