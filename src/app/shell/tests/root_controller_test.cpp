// The hand-over from the launch poster to the root controller, and the
// root controller's pages, tabs, reports and announcements, in a launched
// application against the demo service.
#include <gtest/gtest.h>

#include "app/browse/ChannelViewController.h"
#include "app/browse/LMRcmmdViewController.h"
#include "app/local/LocalDownload/LocalDownloadViewController.h"
#include "app/shell/CVMoreSegmentedControl.h"
#include "app/shell/ILMNavigationController.h"
#include "app/shell/PosterViewController.h"
#include "app/shell/NotBuiltPage.h"
#include "app/transfer/NimboViewController.h"
#include "app/transfer/ShareViewController.h"
#include "shell_recorders.h"
#include "test_support/app_launch.h"

using app_test::AppWorld;
using app_test::LaunchedSuite;
using app_test::LaunchScenario;
using platform::Value;
using platform::ViewController;

namespace {

// The PC-share page (which adopts the root controller's delegate protocol)
// with a veto the test sets.
class VetoingSharePage : public ShareViewController {
    PLATFORM_DECLARE_CLASS(VetoingSharePage)
public:
    static inline bool veto = false;
    static inline int asked = 0;
    bool shouldPopToRootViewController(AppViewController &) override {
        ++asked;
        return !veto;
    }
};

shell_test::NotificationLog *g_notes = nullptr;

// What the hand-over left, taken once the root controller showed and before
// any test tapped a tab.
struct HandOver {
    std::vector<platform::Notification> notes;
    std::shared_ptr<ViewController> selected;
    bool rcmmdButtonSelected = false;
    std::shared_ptr<platform::View> rcmmdSuperview;
    bool rcmmdFillsContainer = false;
};
HandOver *g_handOver = nullptr;

class RootControllerAfterTheHandOver : public LaunchedSuite {
protected:
    static void SetUpTestSuite() {
        g_notes = new shell_test::NotificationLog({"ilmvwaian", "ilmddfan", "ilmApplicationAlreayLanched"});
        LaunchScenario s;
        s.before = [] {
            VetoingSharePage::staticClass().declareConformance("AppViewControllerDelegate");
            platform::Class::registerClass(VetoingSharePage::staticClass(), [] {
                return std::static_pointer_cast<platform::Object>(std::make_shared<VetoingSharePage>());
            });
        };
        launchWith(s);
        if (made_ && !world().runUntilRootShows(60)) made_ = false, why_ = "the root page never showed";
        g_handOver = new HandOver;
        if (!made_) return;
        auto r = root();
        g_handOver->notes = g_notes->seen();
        g_handOver->selected = r->selectedPageCtrl();
        g_handOver->rcmmdButtonSelected = r->rcmmdBtn()->isSelected();
        auto rcmmdView = nav(r->rcmmdCtrl())->view();
        g_handOver->rcmmdSuperview = rcmmdView->superview();
        g_handOver->rcmmdFillsContainer = rcmmdView->frame() == r->container()->bounds();
    }
    static void TearDownTestSuite() {
        LaunchedSuite::TearDownTestSuite();
        delete g_notes;
        delete g_handOver;
    }
    // Every test starts on the recommendation page, as the hand-over left
    // it, with the share page's veto off and switches unanimated.
    void SetUp() override {
        LaunchedSuite::SetUp();
        auto r = root();
        ASSERT_TRUE(r && r->isViewLoaded());
        VetoingSharePage::veto = false;
        r->setBEnableSwitchAnimation(false);
        if (r->selectedPageCtrl() != std::static_pointer_cast<ViewController>(r->rcmmdCtrl())) r->onRcmmdButtonClick();
        ASSERT_EQ(r->selectedPageCtrl(), std::static_pointer_cast<ViewController>(r->rcmmdCtrl()));
        g_notes->clear();
    }
    static std::shared_ptr<AppViewController> root() { return world().root(); }
    static std::shared_ptr<platform::NavigationController> nav(const std::shared_ptr<ViewController> &page) {
        return page->navigationController();
    }
    // Waits for a click report past `from` in the report log (its size
    // before the tap). The wait moves the clock along with real time, so
    // what lasts only a while on the clock (the bottom bar's fade) is
    // checked before it.
    static bool reported(const std::string &clickId, size_t from) {
        return world().runUntil([&] { return world().reportLog().find(clickId, from) != std::string::npos; }, 20);
    }
};

PLATFORM_DEFINE_CLASS_NAMED(VetoingSharePage, "ShareViewController", ShareViewController)

TEST_F(RootControllerAfterTheHandOver, ThePosterHandsOverOnceToTheRecommendationPage) {
    ASSERT_TRUE(world().launched());
    auto ui = world().ui();
    auto r = root();
    EXPECT_TRUE(PosterViewController::ended());
    EXPECT_EQ(ui->window()->rootViewController(), std::static_pointer_cast<ViewController>(r));
    EXPECT_EQ(ui->lastViewCtrl(), nullptr); // the poster that was current has gone
    // The logic's end of the poster released it.
    EXPECT_TRUE(world().runUntil([&] { return !ui->ctrlPoster(); }));

    // The pages: recommendation, one per channel of the main frame, share,
    // cloud, local; each in a navigation controller of its own.
    ASSERT_TRUE(r->rcmmdCtrl() && r->shareCtrl() && r->nimboCtrl() && r->localCtrl() && r->movieScrollViewCtrl());
    ASSERT_FALSE(r->channelCtrls().empty());
    EXPECT_EQ(r->pages().size(), r->channelCtrls().size() + 4);
    EXPECT_TRUE(std::dynamic_pointer_cast<ILMNavigationController>(nav(r->rcmmdCtrl())));
    EXPECT_TRUE(std::dynamic_pointer_cast<VetoingSharePage>(r->shareCtrl())) << "created by class name";
    const auto channels = r->channelList();
    ASSERT_EQ(channels.size(), r->channelCtrls().size());
    for (size_t i = 0; i < channels.size(); ++i) {
        EXPECT_EQ(r->channelCtrls()[i]->channelIndex(), static_cast<int32_t>(i));
        EXPECT_EQ(r->channelCtrls()[i]->title(), channels[i].title);
        EXPECT_EQ(r->channelCtrls()[i]->shortTitle(), channels[i].shortTitle);
    }
    EXPECT_FALSE(r->rcmmdCtrl()->title().empty());

    // The recommendation page showed, its button selected, announced once.
    const HandOver &h = *g_handOver;
    EXPECT_EQ(h.selected, std::static_pointer_cast<ViewController>(r->rcmmdCtrl()));
    EXPECT_TRUE(h.rcmmdButtonSelected);
    EXPECT_EQ(h.rcmmdSuperview, r->container());
    EXPECT_TRUE(h.rcmmdFillsContainer);
    const auto notesNamed = [&h](const std::string &name) {
        std::vector<platform::Notification> out;
        for (const auto &n : h.notes)
            if (n.name == name) out.push_back(n);
        return out;
    };
    EXPECT_EQ(notesNamed("ilmApplicationAlreayLanched").size(), 1u);
    const auto appearing = notesNamed("ilmvwaian");
    ASSERT_EQ(appearing.size(), 1u);
    EXPECT_EQ(appearing[0].object, std::static_pointer_cast<platform::Object>(nav(r->rcmmdCtrl())));
    EXPECT_TRUE(notesNamed("ilmddfan").empty());

    // The first launch has no loading picture yet: "Default-Landscape" and
    // the page view reported twice; after the hand-over the loading
    // pictures are asked for the next launch.
    ASSERT_TRUE(world().runUntil([] {
        const std::string log = AppWorld::get().reportLog();
        size_t n = 0;
        for (size_t at = log.find("ipad_pv"); at != std::string::npos; at = log.find("ipad_pv", at + 1))
            if (log.substr(at, log.find('\n', at) - at).find("u7=16") != std::string::npos) ++n;
        return n == 2;
    }));
    EXPECT_TRUE(world().runUntil([] { return AppWorld::get().fake().hits("/image/loading") > 0; }));

    // The install report, once, after "guide_shown_3.11" was kept.
    EXPECT_TRUE(platform::UserDefaults::standard().boolForKey("guide_shown_3.11"));
    ASSERT_TRUE(world().runUntil([] { return AppWorld::get().reportLog().find("ipadLumo_install") != std::string::npos; }));
    const std::string log = world().reportLog();
    EXPECT_EQ(log.find("ipadLumo_install"), log.rfind("ipadLumo_install"));
}

TEST_F(RootControllerAfterTheHandOver, TheFourTabsSwitchPagesAnnounceThemAndReportTheirClicks) {
    auto r = root();
    struct Case {
        std::shared_ptr<platform::Button> button;
        std::shared_ptr<ViewController> page;
        const char *clickId;
    } cases[] = {
        {r->shareBtn(), r->shareCtrl(), "share_button"},
        {r->nimboBtn(), r->nimboCtrl(), "nimbo_button"},
        {r->localBtn(), r->localCtrl(), "local_button"},
        {r->rcmmdBtn(), r->rcmmdCtrl(), "recommend_button"},
    };
    for (const Case &c : cases) {
        auto before = r->selectedPageCtrl();
        g_notes->clear();
        const size_t reportsBefore = world().reportLog().size();
        world().driver().tap(*c.button);
        // The bottom bar cross-fades.
        EXPECT_TRUE(r->vBottomFrame()->layer().animationForKey("CVFade")) << c.clickId;
        ASSERT_TRUE(reported(c.clickId, reportsBefore)) << c.clickId;
        EXPECT_EQ(r->selectedPageCtrl(), c.page) << c.clickId;
        for (const auto &b : {r->rcmmdBtn(), r->shareBtn(), r->nimboBtn(), r->localBtn()})
            EXPECT_EQ(b->isSelected(), b == c.button) << c.clickId;
        EXPECT_EQ(r->channelTabbar()->selectedSegmentIndex(), -1);
        // Immediate switch: the old page left, the new one fills the container.
        EXPECT_EQ(nav(c.page)->view()->superview(), r->container()) << c.clickId;
        EXPECT_EQ(nav(before)->view()->superview(), nullptr) << c.clickId;
        const auto seen = g_notes->seen();
        ASSERT_EQ(seen.size(), 2u) << c.clickId;
        EXPECT_EQ(seen[0].name, "ilmddfan");
        EXPECT_EQ(seen[0].object, std::static_pointer_cast<platform::Object>(nav(before)));
        EXPECT_EQ(seen[1].name, "ilmvwaian");
        EXPECT_EQ(seen[1].object, std::static_pointer_cast<platform::Object>(nav(c.page)));
    }
}

TEST_F(RootControllerAfterTheHandOver, ReselectingATabPopsItsStackUnlessThePageVetoes) {
    auto r = root();
    auto shareNav = nav(r->shareCtrl());
    world().driver().tap(*r->shareBtn());
    ASSERT_EQ(r->selectedPageCtrl(), std::static_pointer_cast<ViewController>(r->shareCtrl()));

    // At the root nothing is popped or announced.
    g_notes->clear();
    VetoingSharePage::asked = 0;
    world().driver().tap(*r->shareBtn());
    EXPECT_TRUE(g_notes->seen().empty());
    EXPECT_EQ(VetoingSharePage::asked, 0);

    // A vetoing page keeps its stack.
    shareNav->pushViewController(std::make_shared<NotBuiltPageController>(), false);
    VetoingSharePage::veto = true;
    world().driver().tap(*r->shareBtn());
    EXPECT_EQ(VetoingSharePage::asked, 1);
    EXPECT_EQ(shareNav->viewControllers().size(), 2u);
    EXPECT_TRUE(g_notes->seen().empty());

    // Without the veto the stack pops to its root, announced as leaving.
    VetoingSharePage::veto = false;
    world().driver().tap(*r->shareBtn());
    world().driver().advance(0.5);
    EXPECT_EQ(shareNav->viewControllers().size(), 1u);
    const auto left = g_notes->of("ilmddfan");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].object, std::static_pointer_cast<platform::Object>(shareNav));
    EXPECT_TRUE(g_notes->of("ilmvwaian").empty());
    EXPECT_EQ(r->selectedPageCtrl(), std::static_pointer_cast<ViewController>(r->shareCtrl()));
}

TEST_F(RootControllerAfterTheHandOver, AnimatedSwitchesCrossFadeAndPopTheOldPageAfterItLeft) {
    auto r = root();
    world().driver().tap(*r->shareBtn());
    auto shareNav = nav(r->shareCtrl());
    shareNav->pushViewController(std::make_shared<NotBuiltPageController>(), false);
    r->setBEnableSwitchAnimation(true);
    g_notes->clear();
    world().driver().tap(*r->localBtn());
    auto localView = nav(r->localCtrl())->view();
    // Both pages are in the container while they cross-fade.
    EXPECT_EQ(shareNav->view()->superview(), r->container());
    EXPECT_EQ(localView->superview(), r->container());
    EXPECT_EQ(localView->alpha(), 1.0f); // the model value; the presentation fades in
    EXPECT_TRUE(g_notes->of("ilmddfan").empty());
    EXPECT_EQ(shareNav->viewControllers().size(), 2u);
    world().driver().advance(0.3);
    EXPECT_EQ(shareNav->view()->superview(), nullptr);
    EXPECT_EQ(shareNav->viewControllers().size(), 1u);
    ASSERT_EQ(g_notes->of("ilmddfan").size(), 1u);
    EXPECT_EQ(g_notes->of("ilmddfan")[0].object, std::static_pointer_cast<platform::Object>(shareNav));
    r->setBEnableSwitchAnimation(false);
    shareNav->view()->setAlpha(1);
}

TEST_F(RootControllerAfterTheHandOver, AChannelIsSelectedByIndexAndReportedByItsShortTitle) {
    auto r = root();
    const size_t count = r->channelCtrls().size();
    ASSERT_GT(count, 0u);
    auto before = r->selectedPageCtrl();
    r->swithToChannel(static_cast<int32_t>(count)); // at the count: nothing
    r->swithToChannel(-1);
    EXPECT_EQ(r->selectedPageCtrl(), before);

    const auto &page = r->channelCtrls()[0];
    ASSERT_TRUE(page->shortTitle());
    const size_t reportsBefore = world().reportLog().size();
    r->swithToChannel(0);
    EXPECT_EQ(r->selectedPageCtrl(), std::static_pointer_cast<ViewController>(page));
    for (const auto &b : {r->rcmmdBtn(), r->shareBtn(), r->nimboBtn(), r->localBtn()}) EXPECT_FALSE(b->isSelected());
    EXPECT_EQ(nav(page)->view()->superview(), r->container());
    ASSERT_TRUE(reported(*page->shortTitle() + "_button", reportsBefore));
    // Back to the recommendation page by its button.
    world().driver().tap(*r->rcmmdBtn());
    EXPECT_EQ(r->channelTabbar()->selectedSegmentIndex(), -1);
    EXPECT_EQ(r->selectedPageCtrl(), std::static_pointer_cast<ViewController>(r->rcmmdCtrl()));
}

TEST_F(RootControllerAfterTheHandOver, TheBottomBarHidesAndTheLocalPageOpensFromOtherScreens) {
    auto r = root();
    r->setTabbarHidden(true);
    EXPECT_TRUE(r->tabbarHidden());
    EXPECT_TRUE(r->vBottomFrame()->isHidden());
    r->setTabbarHidden(false);
    EXPECT_FALSE(r->vBottomFrame()->isHidden());
    r->showLocalViewCtrl();
    EXPECT_EQ(r->selectedPageCtrl(), std::static_pointer_cast<ViewController>(r->localCtrl()));
    EXPECT_TRUE(r->localBtn()->isSelected());
    r->onRcmmdButtonClick();
    EXPECT_EQ(r->selectedPageCtrl(), std::static_pointer_cast<ViewController>(r->rcmmdCtrl()));
    EXPECT_TRUE(r->rcmmdBtn()->isSelected());
    EXPECT_FALSE(r->localBtn()->isSelected());
}

} // namespace
