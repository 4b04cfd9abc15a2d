// The in-app web page in a launched application against the demo service:
// the application's link schemes (what the player, the system's opener, the
// UI layer and the logic receive, the back address and the top bar, whether
// the load goes on), the top bar's looks, going back, leaving, reloading,
// blanking behind another main page, and the demo's own pages with their
// links followed by taps.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/browse/LMRcmmdViewController.h"
#include "app/local/LocalDownload/LocalDownloadViewController.h"
#include "app/shell/AppViewController.h"
#include "app/shell/CVWebViewController.h"
#include "app/shell/ILMNavigationController.h"
#include "app/shell/PlayerLayer.h"
#include "app/shell/UILayer.h"
#include "app/shell/PosterViewController.h"
#include "logic/LMProtoCenter.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/application.h"
#include "widgets/CVActivityIndicatorView.h"
#include "test_support/app_launch.h"
#include "test_support/hold_server.h"
#include "test_support/recording_player_controller.h"

using app_test::AppWorld;
using app_test::LaunchedSuite;
using app_test::LaunchScenario;
using platform::Array;
using platform::URLRequest;
using platform::Value;
using platform::ViewController;
using player_test::RecordingPlayerController;

namespace {

// What the logic's centre received for the download request, which it has
// no method for: the test gives it one that writes the parameter down.
std::vector<Value> g_webPageDownloads;

class WebPage : public LaunchedSuite {
protected:
    static void SetUpTestSuite() {
        LaunchScenario s;
        s.before = [] {
            RecordingPlayerController::install();
            LMProtoCenter::staticClass().addMethod(platform::Selector("reqDownloadVereruMovie:"),
                                                   {[](platform::Object &, const Value &v) {
                                                        g_webPageDownloads.push_back(v);
                                                        return Value();
                                                    },
                                                    false});
        };
        launchWith(s);
    }
    static void TearDownTestSuite() {
        RecordingPlayerController::made().clear();
        LaunchedSuite::TearDownTestSuite();
    }
    void SetUp() override {
        LaunchedSuite::SetUp();
        ASSERT_TRUE(world().runUntilRootShows());
        root_ = world().root();
        layer_ = world().delegate()->objPlayerLayer();
        // The last test's player has ended: it plays no more.
        if (auto player = RecordingPlayerController::last()) player->playing = false;
        root_->onRcmmdButtonClick();
        nav_ = root_->rcmmdCtrl()->navigationController();
        driver().runUntilIdle();
    }
    void TearDown() override {
        if (layer_->lumoPlayer() && layer_->bIsPlaying()) layer_->playerVideoEnd(Value());
        driver().advance(1);
        if (nav_) nav_->popToRootViewControllerAnimated(false);
        if (root_->presentedViewController()) root_->dismissModalViewControllerAnimated(false);
        root_->onRcmmdButtonClick();
        driver().runUntilIdle();
    }
    std::string demo(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(world().fake().port()) + path;
    }
    // A page for the address with its view loaded (not on screen).
    static std::shared_ptr<CVWebViewController> loadedPage(const std::string &url, int style = 0) {
        auto page = CVWebViewController::initWithURL(url);
        page->setTopBarStyle(style);
        page->view();
        return page;
    }
    // A page pushed on the recommendation page's navigation controller.
    std::shared_ptr<CVWebViewController> pushedPage(const std::string &url) {
        auto page = CVWebViewController::initWithURL(url);
        nav_->pushViewController(page, false);
        return page;
    }
    static bool offer(CVWebViewController &page, const std::string &text) {
        return page.webView_shouldStartLoadWithRequest_navigationType(*page.webView(), URLRequest(text), 5);
    }
    bool loaded(const CVWebViewController &page) {
        return world().runUntil([&] { return !page.webView()->isLoading(); }, 20);
    }
    // A tap on the link whose text begins with word.
    void tapLink(CVWebViewController &page, const std::string &word) {
        auto view = page.webView()->pageView();
        ASSERT_TRUE(view);
        auto frame = view->frameOfLink(word);
        ASSERT_TRUE(frame) << word;
        const platform::Rect r = view->convertRectTo(*frame, nullptr);
        driver().tap({r.midX(), r.midY()});
    }

    std::shared_ptr<AppViewController> root_;
    std::shared_ptr<PlayerLayer> layer_;
    std::shared_ptr<platform::NavigationController> nav_;
};

// ---- the link schemes ----

struct LinkRow {
    const char *text;
    int styleBefore;
    bool allowed;
    std::optional<std::string> back;
    int styleAfter;
    std::optional<Array> played;
    std::optional<std::string> opened;
    std::optional<Array> download;
    bool local;
};

TEST_F(WebPage, LinksOfTheApplicationsSchemesAct) {
    const std::string t = "%E7%A4%BA%E4%BE%8B%E7%94%B5%E5%BD%B1"; // 示例电影
    const std::string played = "http://h.test/v.mp4";
    const LinkRow rows[] = {
        // A back address and the top bar; the load goes on.
        {"total://preurl//http://h.test/p///showtop", 0, true, "http://h.test/p", 1, {}, {}, {}, false},
        {"total://preurl//http://h.test/p", 1, true, "http://h.test/p", 0, {}, {}, {}, false},
        {"total://preurl//http://h.test/p///showtop", 2, true, "http://h.test/p", 2, {}, {}, {}, false},
        {"total://preurl://http://h.test/p", 1, true, "http://h.test/p", 0, {}, {}, {}, false},
        {"total://preurl//", 1, true, "", 0, {}, {}, {}, false},
        // Not at the beginning: nothing.
        {"http://h.test/?next=total://preurl//http://h.test/p", 1, true, {}, 1, {}, {}, {}, false},
        // Refused.
        {"vodlumo://http//h.test/v", 0, false, {}, 0, {}, {}, {}, false},
        {"http://x.test/vodlumo://http://h.test/v", 0, false, {}, 0, {}, {}, {}, false},
        // Opened by the system.
        {"appstore://http//apps.test/app?id=1", 0, false, {}, 0, {}, "http://apps.test/app?id=1", {}, false},
        {"appstore://http://apps.test/a", 0, false, {}, 0, {}, "http://apps.test/a", {}, false},
        // Both schemes: the opener only.
        {"x://appstore://http//apps.test/a///playergale://http//h.test/v.mp4", 0, false, {}, 0, {},
         "http://apps.test/a///playergale://http//h.test/v.mp4", {}, false},
        // Played: four fields, five with and without a back address, none,
        // the second marker, an undecodable title.
        {"playergale://http//h.test/v.mp4///%E7%A4%BA%E4%BE%8B%E7%94%B5%E5%BD%B1///0///0", 0, false, {}, 0,
         Array{Value(9), Value(played), Value("示例电影")}, {}, {}, false},
        {"playergale://http//h.test/v.mp4///t///0///0///preurl=http://h.test/back", 0, false, "http://h.test/back", 0,
         Array{Value(9), Value(played), Value("t")}, {}, {}, false},
        {"playergale://http//h.test/v.mp4///t///0///0///other=1", 0, false, {}, 0,
         Array{Value(9), Value(played), Value("t")}, {}, {}, false},
        {"playergale://http//h.test/v.mp4", 0, false, {}, 0, Array{Value(9), Value(played), Value("")}, {}, {}, false},
        {"playergale://http://h.test/v.mp4///%E7%A4%BA", 0, false, {}, 0, Array{Value(9), Value(played), Value("示")},
         {}, {}, false},
        {"playergale://http//h.test/v.mp4///%FF%FE", 0, false, {}, 0, Array{Value(9), Value(played), Value("")}, {}, {},
         false},
        // A download request; missing fields are empty.
        {"downloadmovie://http//h.test/m.mp4///%E7%A4%BA%E4%BE%8B///1002///1", 0, false, {}, 0, {}, {},
         Array{Value("示例"), Value("1002"), Value("http://h.test/m.mp4"), Value("1")}, false},
        {"downloadmovie://http://h.test/m.mp4", 0, false, {}, 0, {}, {},
         Array{Value(""), Value(""), Value("http://h.test/m.mp4"), Value("")}, false},
        // The local downloads page.
        {"localgale://local_file", 0, false, {}, 0, {}, {}, {}, true},
        {"file://local_file", 0, false, {}, 0, {}, {}, {}, true},
        // Anything else loads.
        {"http://127.0.0.1:9/plain", 0, true, {}, 0, {}, {}, {}, false},
    };
    auto app = platform::Application::sharedApplication();
    for (const LinkRow &row : rows) {
        SCOPED_TRACE(row.text);
        root_->onRcmmdButtonClick();
        auto page = loadedPage("about:blank", row.styleBefore);
        const size_t opened = app->openedURLs().size();
        const size_t players = RecordingPlayerController::made().size();
        g_webPageDownloads.clear();

        EXPECT_EQ(offer(*page, row.text), row.allowed);
        EXPECT_EQ(page->preURL(), row.back);
        EXPECT_EQ(page->topBarStyle(), row.styleAfter);
        EXPECT_EQ(page->topBar()->isHidden(), row.styleAfter == 0);
        if (row.played) {
            ASSERT_EQ(RecordingPlayerController::made().size(), players + 1);
            EXPECT_EQ(RecordingPlayerController::last()->initParams, (std::vector<Value>{Value(*row.played)}));
            EXPECT_EQ(layer_->callBackTarget(), std::static_pointer_cast<platform::Object>(page));
            layer_->playerVideoEnd(Value());
            driver().advance(1);
        } else {
            EXPECT_EQ(RecordingPlayerController::made().size(), players);
        }
        if (row.opened) {
            ASSERT_EQ(app->openedURLs().size(), opened + 1);
            EXPECT_EQ(app->openedURLs().back(), *row.opened);
        } else {
            EXPECT_EQ(app->openedURLs().size(), opened);
        }
        if (row.download) EXPECT_EQ(g_webPageDownloads, (std::vector<Value>{Value(*row.download)}));
        else EXPECT_TRUE(g_webPageDownloads.empty());
        EXPECT_EQ(root_->selectedPageCtrl() == std::static_pointer_cast<ViewController>(root_->localCtrl()), row.local);
    }
}

TEST_F(WebPage, TheEndOfAVideoThePageStartedForgetsTheBackAddress) {
    auto page = loadedPage("about:blank");
    offer(*page, "playergale://http//h.test/v.mp4///t///0///0///preurl=http://h.test/back");
    EXPECT_EQ(page->preURL(), std::optional<std::string>("http://h.test/back"));
    layer_->playerVideoEnd(Value());
    EXPECT_EQ(page->preURL(), std::nullopt);
}

TEST_F(WebPage, TheLocalLinkClosesTheFormSheetFirst) {
    auto sheet = CVWebViewController::initWithURL(demo("/ad/winter"));
    world().ui()->presentModalFormSheetWith(sheet, false);
    driver().advance(1);
    ASSERT_EQ(root_->presentedViewController(), sheet);
    offer(*sheet, "localgale://local_file");
    driver().advance(1);
    EXPECT_FALSE(root_->presentedViewController());
    EXPECT_EQ(root_->selectedPageCtrl(), std::static_pointer_cast<ViewController>(root_->localCtrl()));
}

// ---- the top bar ----

TEST_F(WebPage, TopBarStylesApplyWhenTheViewIsLoaded) {
    struct Row {
        int style;
        bool barHidden;
        std::optional<platform::Color> colour;
        float alpha;
        bool textsHidden;
        platform::CGFloat webTop;
    } rows[] = {
        {0, true, {}, 1, true, 0},
        {1, false, platform::Color::blackColor(), 0.5f, true, 0},
        {2, false, platform::Color::white(0.9f, 1), 1, false, 66},
    };
    for (const Row &row : rows) {
        for (bool before : {true, false}) {
            SCOPED_TRACE(std::to_string(row.style) + (before ? " set before the view loads" : " set after"));
            auto page = CVWebViewController::initWithURL("about:blank");
            if (before) {
                page->setTopBarStyle(row.style);
                EXPECT_FALSE(page->isViewLoaded()) << "storing the style loads nothing";
            }
            const platform::Rect bounds = page->view()->bounds();
            if (!before) page->setTopBarStyle(row.style);
            EXPECT_EQ(page->topBar()->isHidden(), row.barHidden);
            if (row.colour) EXPECT_EQ(page->topBar()->backgroundColor(), row.colour);
            EXPECT_FLOAT_EQ(page->topBar()->alpha(), row.alpha);
            EXPECT_EQ(page->topBarLabel()->isHidden(), row.textsHidden);
            EXPECT_EQ(page->topBarUnderLine()->isHidden(), row.textsHidden);
            EXPECT_EQ(page->webView()->frame(),
                      (platform::Rect{0, row.webTop, bounds.width(), bounds.height() - row.webTop}));
        }
    }
    // Another value is stored and changes nothing on screen.
    auto page = loadedPage("about:blank", 2);
    page->setTopBarStyle(7);
    EXPECT_EQ(page->topBarStyle(), 7);
    EXPECT_FALSE(page->topBar()->isHidden());
    EXPECT_EQ(page->webView()->frame().y(), 66);
    // The title is the bar's text too, before and after the view loads.
    auto titled = CVWebViewController::initWithURL("about:blank");
    titled->setTitle("冬季广告");
    titled->view();
    EXPECT_EQ(titled->topBarLabel()->text(), "冬季广告");
    titled->setTitle("春季");
    EXPECT_EQ(titled->topBarLabel()->text(), "春季");
    EXPECT_EQ(titled->title(), "春季");
}

// The back button over the page: its picture carries no text of its own
// under the title "返回", and the page's title starts below it, for every
// style that leaves the button over the page; with the opaque bar, or with
// the button hidden (the More page's pages), the page starts at its top.
TEST_F(WebPage, TheBackButtonCoversNeitherItsTitleNorThePagesTitle) {
    auto page = pushedPage(demo("/web/ad.html"));
    ASSERT_TRUE(loaded(*page));
    driver().advance(1);
    const auto &back = page->backBtn();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->titleForState(platform::kControlStateNormal), "返回");
    // The picture is plain: one colour all over.
    const auto picture = back->backgroundImageForState(platform::kControlStateNormal);
    ASSERT_TRUE(picture);
    const auto first = platform::Driver::pixelAt(*picture, {0, 0});
    int differing = 0;
    for (platform::CGFloat y = 0; y < picture->size().height; y += 2)
        for (platform::CGFloat x = 0; x < picture->size().width; x += 2)
            if (platform::Driver::pixelAt(*picture, {x, y}) != first) ++differing;
    EXPECT_EQ(differing, 0) << "the back button's picture carries a text of its own";
    // The page's title, drawn in bold, lies below the button.
    auto pageView = page->webView()->pageView();
    ASSERT_TRUE(pageView);
    ASSERT_FALSE(pageView->words().empty());
    const auto &title = pageView->words().front();
    ASSERT_TRUE(title.bold);
    const platform::Rect titleInWindow = pageView->convertRectTo(title.frame, nullptr);
    const platform::Rect backInWindow = back->convertRectTo(back->bounds(), nullptr);
    EXPECT_GE(titleInWindow.minY(), backInWindow.maxY()) << "the back button covers the page's title";
    // With the opaque bar the page starts at its top, under the bar.
    page->setTopBarStyle(2);
    EXPECT_EQ(page->webView()->scrollView()->contentInset().top, 0);
    page->setTopBarStyle(0);
    EXPECT_EQ(page->webView()->scrollView()->contentInset().top, back->frame().maxY());
    // A page whose back button is hidden starts at its top.
    auto hidden = CVWebViewController::initWithURL(demo("/web/ad.html"));
    hidden->setBackBtnHidden(true);
    hidden->view();
    EXPECT_EQ(hidden->webView()->scrollView()->contentInset().top, 0);
}

// ---- going back, leaving, reloading ----

TEST_F(WebPage, BackStepsThroughTheHistoryOrLeaves) {
    auto page = pushedPage(demo("/help/"));
    ASSERT_TRUE(loaded(*page));
    page->webView()->loadRequest(URLRequest(demo("/ad/winter")));
    ASSERT_TRUE(loaded(*page));
    // A back address is not used while the history serves.
    offer(*page, "total://preurl//" + demo("/help/playback.html"));
    page->back(Value());
    ASSERT_TRUE(loaded(*page));
    EXPECT_EQ(page->webView()->request().URL(), demo("/help/"));
    EXPECT_EQ(nav_->topViewController(), page);
    // Nothing left behind: the page leaves, its web view blank.
    page->back(Value());
    EXPECT_EQ(page->webView()->request().URL(), "about:blank");
    driver().advance(0.5);
    EXPECT_NE(nav_->topViewController(), page);
}

TEST_F(WebPage, WithoutHistoryBackUsesTheBackAddressOnce) {
    struct Row {
        const char *link; // sets the back address; empty: none
        bool leaves;
    } rows[] = {{"total://preurl//", true}, {"total://preurl//  \t", true}, {"", true}, {"total://preurl//BACK", false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.link);
        auto page = pushedPage(demo("/help/"));
        page->setCanGoBack(false);
        ASSERT_TRUE(loaded(*page));
        std::string link = row.link;
        const std::string back = demo("/ad/winter");
        if (auto at = link.find("BACK"); at != std::string::npos) link.replace(at, 4, back);
        if (!link.empty()) offer(*page, link);
        page->back(Value());
        if (row.leaves) {
            driver().advance(0.5);
            EXPECT_NE(nav_->topViewController(), page);
            continue;
        }
        EXPECT_EQ(page->webView()->request().URL(), back);
        EXPECT_EQ(page->preURL(), std::nullopt);
        EXPECT_EQ(nav_->topViewController(), page);
        ASSERT_TRUE(loaded(*page));
        page->back(Value()); // forgotten: now it leaves
        driver().advance(0.5);
        EXPECT_NE(nav_->topViewController(), page);
    }
}

TEST_F(WebPage, ExitLeavesThroughWhatShowsThePage) {
    auto app = platform::Application::sharedApplication();
    // Pushed: popped, animated.
    auto pushed = pushedPage(demo("/help/"));
    app->setStatusBarHidden(true);
    pushed->exit();
    EXPECT_EQ(pushed->webView()->request().URL(), "about:blank");
    EXPECT_FALSE(app->isStatusBarHidden());
    driver().advance(0.5);
    EXPECT_EQ(nav_->viewControllers().size(), 1u);

    // Presented: dismissed through its parent delegate, or else through the
    // controller that presented it.
    for (bool withParent : {true, false}) {
        SCOPED_TRACE(withParent ? "parent delegate" : "presenting controller");
        auto page = CVWebViewController::initWithURL(demo("/help/"));
        if (withParent) page->setParentDelegate(root_);
        root_->presentModalViewController(page, false);
        driver().runUntilIdle();
        ASSERT_EQ(root_->presentedViewController(), page);
        app->setStatusBarHidden(true);
        page->exit();
        driver().advance(1);
        EXPECT_FALSE(root_->presentedViewController());
        EXPECT_FALSE(app->isStatusBarHidden());
    }
}

TEST_F(WebPage, ReloadStartsAgainFromTheRootAddress) {
    // Not loaded: nothing happens (the view stays unloaded).
    auto idle = CVWebViewController::initWithURL(demo("/help/"));
    idle->reload();
    EXPECT_FALSE(idle->isViewLoaded());

    for (int style : {0, 2}) {
        SCOPED_TRACE(style);
        auto page = pushedPage(demo("/help/"));
        page->setTopBarStyle(style);
        ASSERT_TRUE(loaded(*page));
        page->webView()->loadRequest(URLRequest(demo("/ad/winter")));
        ASSERT_TRUE(loaded(*page));
        offer(*page, "total://preurl//" + demo("/help/playback.html") + "///showtop");
        page->reload();
        EXPECT_EQ(page->preURL(), std::nullopt);
        EXPECT_EQ(page->topBarStyle(), style == 2 ? 2 : 0);
        EXPECT_EQ(page->webView()->request().URL(), demo("/help/"));
        nav_->popToRootViewControllerAnimated(false);
    }
}

TEST_F(WebPage, ALoadedPageBehindAnotherMainPageIsBlanked) {
    auto page = pushedPage(demo("/help/"));
    ASSERT_TRUE(loaded(*page));
    // Its own main page announced again: nothing.
    platform::NotificationCenter::defaultCenter().post("ilmvwaian", nav_);
    EXPECT_EQ(page->webView()->request().URL(), demo("/help/"));
    // Another main page: blank.
    root_->onTabbarBtnClick(Value(root_->shareBtn()));
    EXPECT_EQ(page->webView()->request().URL(), "about:blank");
    // A page whose view never loaded stays so.
    auto idle = CVWebViewController::initWithURL(demo("/help/"));
    root_->onRcmmdButtonClick();
    EXPECT_FALSE(idle->isViewLoaded());
}

// ---- the loading indicator ----

TEST_F(WebPage, TheLoadingIndicatorGoesWithTheLoadOrAfterFiveSeconds) {
    auto indicator = [](const CVWebViewController &page) {
        return page.webView()->viewWithTag(kCVActivityIndicatorViewTag);
    };
    // A page, an error status and a refused connection all end it.
    for (const std::string &url : {demo("/help/"), demo("/no/such/page"), std::string("http://127.0.0.1:9/x")}) {
        SCOPED_TRACE(url);
        auto page = CVWebViewController::initWithURL(url);
        page->setNeedLoading(true);
        nav_->pushViewController(page, false);
        ASSERT_TRUE(indicator(*page));
        EXPECT_TRUE(page->webView()->isLoading());
        ASSERT_TRUE(loaded(*page));
        driver().advance(1);
        EXPECT_FALSE(indicator(*page));
        nav_->popToRootViewControllerAnimated(false);
    }
    // Without needLoading there is none.
    auto plain = pushedPage(demo("/help/"));
    EXPECT_FALSE(indicator(*plain));
    nav_->popToRootViewControllerAnimated(false);

    // An answer that never comes: the indicator stops after 5 s by itself,
    // and a reload shows it again.
    test_hold::HoldServer server;
    ASSERT_TRUE(server.start());
    auto held = CVWebViewController::initWithURL(server.url("/hold/page"));
    held->setNeedLoading(true);
    nav_->pushViewController(held, false);
    ASSERT_TRUE(server.waitFor("GET /hold/page"));
    driver().advance(4.9);
    EXPECT_TRUE(indicator(*held));
    driver().advance(0.2);
    EXPECT_FALSE(indicator(*held));
    EXPECT_TRUE(held->webView()->isLoading());
    held->reload();
    EXPECT_TRUE(indicator(*held));
    server.release();
    ASSERT_TRUE(loaded(*held));
    driver().advance(1);
    EXPECT_FALSE(indicator(*held));
}

// ---- the demo's pages ----

TEST_F(WebPage, TheAdvertisingPagesLinksWorkByTaps) {
    auto page = pushedPage(demo("/ad/winter"));
    page->setCanGoBack(false);
    ASSERT_TRUE(loaded(*page));
    EXPECT_EQ(page->webView()->document().title, "演示广告 Demo advertising");
    const std::string cat = world().fake().hostPort("cat");

    // Played, with the page as the player's target.
    const size_t players = RecordingPlayerController::made().size();
    tapLink(*page, "在应用里播放");
    ASSERT_EQ(RecordingPlayerController::made().size(), players + 1);
    EXPECT_EQ(RecordingPlayerController::last()->initParams,
              (std::vector<Value>{Value(Array{Value(9), Value("http://" + cat + "/media/titles/1001_2.mp4"), Value("示例电影")})}));
    EXPECT_EQ(layer_->callBackTarget(), std::static_pointer_cast<platform::Object>(page));
    layer_->playerVideoEnd(Value());
    driver().advance(1);

    // A download request to the logic; the page stays.
    g_webPageDownloads.clear();
    tapLink(*page, "下载");
    EXPECT_EQ(g_webPageDownloads, (std::vector<Value>{Value(Array{Value("示例剧集"), Value("1002"),
                                                                   Value("http://" + cat + "/media/titles/1002_2.mp4"),
                                                                   Value("1")})}));
    EXPECT_EQ(page->webView()->request().URL(), demo("/ad/winter"));

    // A back address and the translucent bar; the load goes on (and fails:
    // the web view has no such scheme).
    tapLink(*page, "带返回地址的帮助");
    EXPECT_EQ(page->preURL(), std::optional<std::string>("http://" + cat + "/help/"));
    EXPECT_EQ(page->topBarStyle(), 1);
    driver().runUntilIdle();

    // The plain link loads.
    tapLink(*page, "帮助");
    EXPECT_EQ(page->webView()->request().URL(), "http://" + cat + "/help/");
    loaded(*page);

    // The local downloads page.
    auto again = pushedPage(demo("/ad/winter"));
    ASSERT_TRUE(loaded(*again));
    tapLink(*again, "本地下载");
    EXPECT_EQ(root_->selectedPageCtrl(), std::static_pointer_cast<ViewController>(root_->localCtrl()));
}

// The re-activation poster, presented over the root controller, shows the
// advertisement's page above itself, and the page's exit leaves the poster
// to its hold time.
TEST_F(WebPage, TheReactivationPostersPageShowsAboveThePosterAndClosesAlone) {
    auto poster = PosterViewController::create();
    poster->setShowLoadingPosterWhenActivieApp(true);
    root_->presentModalViewController(poster, false);
    auto page = CVWebViewController::initWithURL(demo("/ad/winter"));
    page->setParentDelegate(std::static_pointer_cast<ViewController>(poster));
    poster->presentModalViewController(page, false);
    driver().runUntilIdle();
    EXPECT_EQ(poster->presentedViewController(), std::static_pointer_cast<ViewController>(page));
    ASSERT_TRUE(page->view()->window());
    EXPECT_TRUE(poster->launchAdShowing());

    poster->dismissModalViewControllerAnimated(true);
    driver().runUntilIdle();
    EXPECT_FALSE(page->view()->window());
    EXPECT_FALSE(poster->launchAdShowing());
    EXPECT_EQ(root_->presentedViewController(), std::static_pointer_cast<ViewController>(poster));
    root_->dismissModalViewControllerAnimated(false);
}

} // namespace
