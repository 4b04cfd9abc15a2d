// The share panel and the play settings page in the launched application
// against the demo's two microblog services (keys configured on both
// sides): the default message and the length rule, the account page's
// styles, a Sina link caught from its redirect and awaited, a post with the
// poster, failures and wrong redirects ignored, the user-centre links of
// the play settings page with one dismissal, the switches and clearing.
#include <gtest/gtest.h>

#include <fstream>

#include "account_world.h"
#include "app/account/Weibo/IconViewController.h"
#include "app/account/Weibo/MessageViewController.h"
#include "app/account/Weibo/WeiBoViewController.h"
#include "app/account/Weibo/WeiBoWebView.h"
#include "app/account/WeiboCredentialStore.h"
#include "app/account/setting/UserSettingController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AssistLayer.h"
#include "app/shell/UILayer.h"
#include "egm/build_em/egm_interface.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/slider.h"
#include "widgets/CVActivityIndicatorView.h"
#include "widgets/UIImage+CVUI.h"

using platform::Value;

TEST(WeiboMessages, DefaultMessageTable) {
    struct Row {
        bool local;
        const char *title;
        std::optional<std::string> intro;
        const char *url, *want;
    } rows[] = {
        {true, "任意", std::string("简介"), "http://a", "我正通过ipadCorvaneLumoHD观看影片,"},
        {false, "片名", std::string("简介"), "http://a", "我正在使用ipadCorvaneLumoHD观看《片名》,简介,http://a"},
        {false, "片名", std::string(""), "http://a", "我正在使用ipadCorvaneLumoHD观看《片名》,http://a"},
        {false, "片名", std::nullopt, "http://a", "我正在使用ipadCorvaneLumoHD观看《片名》,http://a"},
        {false, "片名", std::nullopt, "", "我正在使用ipadCorvaneLumoHD观看《片名》,"},
    };
    for (const Row &r : rows) EXPECT_EQ(WeiBoViewController::defaultShareMessage(r.local, r.title, r.intro, r.url), r.want);
}

TEST(WeiboMessages, WeightsCutsAndTheSuffix) {
    const std::pair<std::string, int> weights[] = {
        {"中文中文中文中文中文中文中文中文中文中文", 20}, {std::string(20, 'a'), 10}, {"abc", 2}, {" ", 1},
        {MessageViewController::kSuffix, 16}, {"", 0}, {"😀", 2}, {"a\tb", 2},
    };
    for (const auto &[text, w] : weights) EXPECT_EQ(MessageViewController::getWeiboLen(text), w) << text;
    // With the suffix: 123 others (139) go whole; 124 (140) are cut.
    std::string t123, t124;
    for (int i = 0; i < 123; ++i) t123 += "字";
    t124 = t123 + "字";
    EXPECT_EQ(MessageViewController::composedMessage(t123), t123 + MessageViewController::kSuffix);
    const std::string cut = MessageViewController::composedMessage(t124);
    EXPECT_EQ(cut, platform::substringToIndex(t124, 123) + "..." + MessageViewController::kSuffix);
    EXPECT_LT(MessageViewController::getWeiboLen(platform::substringToIndex(t124, 123)), 124);
    // An emoji across the cut: the whole character goes, never half of it.
    const std::string emoji = platform::substringToIndex(t124, 123) + "😀😀";
    EXPECT_EQ(MessageViewController::get_utf8_limited_char_nstring(emoji, 124), 123u);
    EXPECT_TRUE(platform::isValidUtf8(MessageViewController::composedMessage(emoji)));
    const std::string emoji2 = platform::substringToIndex(t124, 122) + "😀字";
    EXPECT_EQ(MessageViewController::get_utf8_limited_char_nstring(emoji2, 124), 122u);
}

namespace {

class WeiboScreens : public account_test::AccountSuite {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/lumo_weibo_screens_XXXXXX";
        if (!mkdtemp(pattern)) return;
        dir() = pattern;
        const std::string file = dir() + "/accounts.json";
        std::ofstream(file) << R"({"accounts": [], "weibo": {"sina": {"key": "1234567890", "secret": )"
                               R"("0123456789abcdef0123456789abcdef"}, "tencent": {"key": "801234567", )"
                               R"("secret": "fedcba9876543210fedcba9876543210"}}})";
        app_test::LaunchScenario s;
        s.serviceArgs = {"--accounts", file, "--media", LUMO_DEMO_MEDIA_DIR};
        launchWith(s);
        if (made_ && !world().runUntilRootShows(60)) made_ = false, why_ = "the root page never showed";
        if (made_) dismissAllBoxes();
    }
    static void TearDownTestSuite() {
        AccountSuite::TearDownTestSuite();
        std::error_code ec;
        std::filesystem::remove_all(dir(), ec);
    }
    static std::string &dir() {
        static std::string d;
        return d;
    }

    void SetUp() override {
        AccountSuite::SetUp();
        ASSERT_TRUE(world().fake().reset());
        const std::string host = "127.0.0.1:" + std::to_string(world().fake().port());
        platform::setServiceHost(platform::ServiceHostKind::SinaWeiboApi, host);
        platform::setServiceHost(platform::ServiceHostKind::TencentWeiboOpen, host);
        for (const char *k : {"sina_login_key", "tencent_login_key", "tencent_login_secret"}) WeiboCredentialStore::set(k, "");
        WeiboCredentialStore::set("sina_app_key", "1234567890");
        WeiboCredentialStore::set("sina_app_secret", "0123456789abcdef0123456789abcdef");
        WeiboCredentialStore::set("tencent_app_key", "801234567");
        WeiboCredentialStore::set("tencent_app_secret", "fedcba9876543210fedcba9876543210");
        egm_settings_set_str_item("weibo_pic_checkBox", "");
        dismissAllBoxes();
    }
    void TearDown() override {
        if (auto ui = AppDelegate::shared()->objUILayer()) ui->dismissModalFormSheetAnimated(false);
        dismissAllBoxes();
        driver().advance(1);
    }

    static std::shared_ptr<UILayer> ui() { return AppDelegate::shared()->objUILayer(); }
    static bool waitFor(const std::function<bool()> &done, double s = 20) { return world().runUntil(done, s); }
    static std::string poster() { return std::string(LUMO_BUNDLE_DIR) + "/default_movie_image_125x175.jpg"; }

    static std::shared_ptr<WeiBoViewController> presentPanel() {
        auto panel = WeiBoViewController::initWithNibName("WeiBoViewController");
        panel->initMovieInfo("三段旅程", std::string("三段旅程 的简介。"), poster(), "http://video.test/v/1.shtml", false);
        ui()->presentModalFormSheetWith(panel, true);
        driver().advance(1);
        return panel;
    }
    // The authorisation page loaded and showing the service's link.
    static bool pageShowsLink(const std::shared_ptr<WeiBoViewController> &panel) {
        return waitFor([&] {
            auto web = panel->weiboWebView();
            return web && !web->isLoading() && web->pageView() && !web->pageView()->links().empty();
        });
    }
    static void tapGrant(const std::shared_ptr<WeiBoViewController> &panel) {
        auto web = panel->weiboWebView();
        web->followLink(web->pageView()->links().front());
    }
    // The button shows the named picture (the pictures are told apart by colour).
    static bool shows(const std::shared_ptr<platform::Button> &b, const char *name) {
        auto shown = b ? b->imageForState(platform::kControlStateNormal) : nullptr;
        auto wanted = cv_imageNamed(name);
        return shown && wanted && shown->size() == wanted->size() && shown->pixelAt(4, 4) == wanted->pixelAt(4, 4);
    }
    static bool hasIndicator(const std::shared_ptr<platform::View> &v) {
        return v && v->viewWithTag(kCVActivityIndicatorViewTag) != nullptr;
    }
};

TEST_F(WeiboScreens, SinaLinkIsAwaitedThenTheComposedPostGoesOutWithThePoster) {
    auto panel = presentPanel();
    ASSERT_TRUE(panel->isViewLoaded());
    EXPECT_EQ(panel->titleLabel()->text(), "分享");
    EXPECT_FALSE(panel->cancelBtn()->isHidden());
    EXPECT_TRUE(panel->returnBtn()->isHidden());
    auto icons = panel->iconViewController();
    ASSERT_TRUE(icons);
    EXPECT_EQ(icons->linkButton(1)->titleForState(platform::kControlStateNormal), "关联");
    EXPECT_EQ(icons->linkButton(2)->titleForState(platform::kControlStateNormal), "关联");
    writeShot("weibo-account-page");

    // The Sina icon, tapped as a user does.
    std::shared_ptr<platform::View> sinaIcon;
    for (const auto &v : icons->view()->subviews())
        if (std::dynamic_pointer_cast<platform::Button>(v) && v->tag() == 0 && !sinaIcon) sinaIcon = v;
    ASSERT_TRUE(sinaIcon);
    driver().tap(*sinaIcon);
    EXPECT_EQ(panel->wndState(), 1);
    EXPECT_EQ(panel->titleLabel()->text(), "分享到新浪微博");
    EXPECT_TRUE(panel->cancelBtn()->isHidden());
    EXPECT_FALSE(panel->returnBtn()->isHidden());
    ASSERT_TRUE(pageShowsLink(panel));
    writeShot("weibo-sina-authorise");
    tapGrant(panel);
    // The exchange is awaited: the compose page comes with the token.
    ASSERT_TRUE(waitFor([&] { return panel->wndState() == 2; }));
    EXPECT_FALSE(WeiboCredentialStore::get("sina_login_key").empty());
    EXPECT_EQ(icons->linkButton(1)->titleForState(platform::kControlStateNormal), "取消关联");
    EXPECT_FALSE(hasIndicator(panel->view()));
    EXPECT_EQ(panel->weiboWebView()->request().URL(), "about:blank");
    EXPECT_EQ(world().fake().hits("/oauth2/access_token"), 1);

    auto compose = panel->messageViewController();
    ASSERT_TRUE(compose);
    const std::string typed = compose->textView()->text();
    EXPECT_EQ(typed, "我正在使用ipadCorvaneLumoHD观看《三段旅程》,三段旅程 的简介。,http://video.test/v/1.shtml");
    EXPECT_TRUE(compose->checkBox()->isSelected()); // a missing option means on
    writeShot("weibo-compose");
    driver().tap(*compose->sendButton());
    ASSERT_TRUE(waitForBox());
    EXPECT_EQ(boxMessage(), "发送成功!");
    EXPECT_FALSE(panel->isPresentedSheet());
    EXPECT_TRUE(compose->sendButton()->isEnabled());
    const Json::Value posts = world().fake().weiboPosts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["path"].asString(), "/2/statuses/upload.json");
    EXPECT_EQ(posts[0]["fields"]["status"].asString(), typed + MessageViewController::kSuffix);
    EXPECT_TRUE(posts[0]["file"]["png"].asBool());
    // The box closes by itself after three seconds.
    driver().advance(3.5);
    EXPECT_FALSE(driver().alertVisible());

    // Shown again: the account page, Sina linked; unlinking needs no network.
    ui()->presentModalFormSheetWith(panel, true);
    driver().advance(1);
    EXPECT_EQ(panel->wndState(), 0);
    world().media().setNetwork("");
    driver().runUntilIdle();
    icons->SinaConnectClicked(Value());
    EXPECT_FALSE(driver().alertVisible());
    EXPECT_EQ(icons->linkButton(1)->titleForState(platform::kControlStateNormal), "关联");
    EXPECT_EQ(WeiboCredentialStore::get("sina_login_key"), "");
    // Linking does need it.
    icons->SinaConnectClicked(Value());
    EXPECT_EQ(boxMessage(), "无网络连接!");
    closeBox();
    icons->SinaIconClicked(Value());
    EXPECT_EQ(boxMessage(), "无网络连接!");
    closeBox();
    EXPECT_EQ(panel->wndState(), 0);
    world().media().setNetwork("eth0");
    driver().runUntilIdle();
}

TEST_F(WeiboScreens, OnlyTheRedirectWithTheStateAskedForIsTakenAndAFailedExchangeKeepsTheAccountUnlinked) {
    auto panel = presentPanel();
    panel->iconViewController()->SinaIconClicked(Value());
    ASSERT_TRUE(pageShowsLink(panel));
    auto web = panel->weiboWebView();
    const std::string state = panel->sinaWeibo()->state();
    struct Row {
        std::string url;
        bool allowed;
    } rows[] = {
        {"http://?code=abc&state=WRONG", false},
        {"http://?code=abc", false},
        {"http://127.0.0.1:1/page?code=abc&state=" + state, true},
        {"", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.url);
        EXPECT_EQ(web->webView_shouldStartLoadWithRequest_navigationType(*web, platform::URLRequest(r.url), 0), r.allowed);
        EXPECT_FALSE(panel->sinaWeibo()->exchangeRunning());
    }
    // While Tencent is chosen, a Sina redirect is nothing.
    panel->setCompanyIndex(2);
    EXPECT_TRUE(web->webView_shouldStartLoadWithRequest_navigationType(
        *web, platform::URLRequest("http://?code=abc&state=" + state), 0));
    EXPECT_FALSE(panel->sinaWeibo()->exchangeRunning());
    panel->setCompanyIndex(1);
    EXPECT_EQ(world().fake().hits("/oauth2/access_token"), 0);

    // The service refuses the exchange: "登陆失败!", not linked, still here.
    Json::Value k;
    k["status"] = 500;
    world().fake().knob("/oauth2/access_token", k);
    tapGrant(panel);
    ASSERT_TRUE(waitForBox());
    EXPECT_EQ(boxMessage(), "登陆失败!");
    closeBox();
    EXPECT_EQ(panel->wndState(), 1);
    EXPECT_EQ(panel->iconViewController()->linkButton(1)->titleForState(platform::kControlStateNormal), "关联");
    EXPECT_EQ(WeiboCredentialStore::get("sina_login_key"), "");
    EXPECT_FALSE(hasIndicator(panel->view()));
    // Return blanks the page and goes back to the account page.
    panel->returnClicked(Value());
    EXPECT_EQ(panel->wndState(), 0);
    EXPECT_EQ(web->request().URL(), "about:blank");
}

TEST_F(WeiboScreens, ComposeOptionPersistsAndCancelDuringAPostShowsNothing) {
    WeiboCredentialStore::set("sina_login_key", "token-the-demo-did-not-issue");
    auto panel = presentPanel();
    panel->iconViewController()->SinaIconClicked(Value()); // linked: straight to compose
    ASSERT_EQ(panel->wndState(), 2);
    auto compose = panel->messageViewController();
    auto counter = std::dynamic_pointer_cast<platform::Label>(compose->view()->viewWithTag(5));
    compose->textView()->setText("");
    compose->updateCounter();
    EXPECT_EQ(counter->text(), "剩余124字");
    compose->checkBoxClicked(Value());
    EXPECT_FALSE(compose->checkBox()->isSelected());
    char buffer[256] = {0};
    egm_settings_get_str_item("weibo_pic_checkBox", buffer);
    EXPECT_STREQ(buffer, "Yes");
    // A token the service does not know: "发送失败!".
    driver().tap(*compose->sendButton());
    ASSERT_TRUE(waitForBox());
    EXPECT_EQ(boxMessage(), "发送失败!");
    closeBox();
    // A new panel's compose page shows the option as it was left.
    auto second = presentPanel();
    second->iconViewController()->SinaIconClicked(Value());
    auto compose2 = second->messageViewController();
    EXPECT_FALSE(compose2->checkBox()->isSelected());
    // Cancel while the post is held: the panel closes, the outcome shows
    // nothing, and the page is left usable.
    Json::Value hold;
    hold["hold"] = true;
    world().fake().knob("/2/statuses/", hold);
    driver().tap(*compose2->sendButton());
    EXPECT_TRUE(hasIndicator(compose2->view()));
    compose2->cancelClicked(Value());
    EXPECT_FALSE(second->isPresentedSheet());
    world().fake().release("/2/statuses/");
    ASSERT_TRUE(waitFor([&] { return !hasIndicator(compose2->view()); }));
    driver().advance(1);
    EXPECT_FALSE(driver().alertVisible()) << boxMessage();
    EXPECT_TRUE(compose2->sendButton()->isEnabled());
}

TEST_F(WeiboScreens, PlaySettingsLinkTencentAndSinaInUserCentreModeWithOneDismissal) {
    auto settings = UserSettingController::create();
    auto root = world().root();
    root->view()->addSubview(settings->view());
    settings->view()->layoutIfNeeded();
    driver().advance(0.5);
    ASSERT_TRUE(settings->sinaButtonView());
    ASSERT_TRUE(settings->tencentButtonView());
    EXPECT_TRUE(settings->tencentButtonView()->isHidden());
    EXPECT_TRUE(shows(settings->sinaButtonView(), UserSettingController::kUnboundImage));
    writeShot("play-settings");

    // Tencent: the empty page with the indicator until the request token.
    Json::Value delay;
    delay["delay"] = 1;
    world().fake().knob("/cgi-bin/request_token", delay);
    settings->tencentButton(Value(std::static_pointer_cast<platform::Object>(settings->tencentButtonView())));
    auto panel = settings->weiBoViewController();
    EXPECT_TRUE(hasIndicator(panel->view()));
    driver().advance(1);
    EXPECT_TRUE(panel->isPresentedSheet());
    EXPECT_EQ(panel->wndState(), 1);
    EXPECT_FALSE(panel->cancelBtn()->isHidden());
    EXPECT_TRUE(panel->returnBtn()->isHidden());
    ASSERT_TRUE(pageShowsLink(panel));
    EXPECT_FALSE(hasIndicator(panel->view()));
    int heard = 0;
    const int observer = platform::NotificationCenter::defaultCenter().addObserver(
        WeiBoWebView::kLoginFinishedEvent, [&](const std::string &, const Value &info) {
            EXPECT_EQ(info["PAGE_WEIBO_COMPANY_TYPE"].intValue(), heard == 0 ? 2 : 1);
            ++heard;
        });
    tapGrant(panel);
    ASSERT_TRUE(waitFor([&] { return heard == 1; }));
    EXPECT_FALSE(panel->isPresentedSheet());
    EXPECT_TRUE(shows(settings->tencentButtonView(), UserSettingController::kBoundImage));
    EXPECT_FALSE(WeiboCredentialStore::get("tencent_login_key").empty());
    EXPECT_TRUE(panel->isWeiboLogin(2));
    driver().advance(1);

    // Sina: its panel closes itself half a second later; a sheet presented
    // meanwhile stays.
    settings->sinaButton(Value(std::static_pointer_cast<platform::Object>(settings->sinaButtonView())));
    driver().advance(1);
    ASSERT_TRUE(pageShowsLink(panel));
    tapGrant(panel);
    ASSERT_TRUE(waitFor([&] { return heard == 2; }));
    EXPECT_FALSE(panel->isPresentedSheet());
    auto other = std::make_shared<platform::ViewController>();
    other->setView(std::make_shared<platform::View>(platform::Rect{0, 0, 300, 300}));
    ui()->presentModalFormSheetWith(other, false);
    driver().advance(1);
    EXPECT_TRUE(other->presentingViewController());
    EXPECT_TRUE(shows(settings->sinaButtonView(), UserSettingController::kBoundImage));
    ui()->dismissModalFormSheetAnimated(false);
    platform::NotificationCenter::defaultCenter().removeObserver(observer);

    // Bound: pressing unbinds at once and presents nothing.
    settings->sinaButton(Value(std::static_pointer_cast<platform::Object>(settings->sinaButtonView())));
    EXPECT_TRUE(shows(settings->sinaButtonView(), UserSettingController::kUnboundImage));
    EXPECT_EQ(WeiboCredentialStore::get("sina_login_key"), "");
    EXPECT_FALSE(panel->isPresentedSheet());
    // A finished notice for another service changes no image.
    platform::NotificationCenter::defaultCenter().post(
        WeiBoWebView::kLoginFinishedEvent, Value(platform::Dictionary{{"PAGE_WEIBO_COMPANY_TYPE", Value(int64_t(9))}}));
    EXPECT_TRUE(shows(settings->sinaButtonView(), UserSettingController::kUnboundImage));
    settings->view()->removeFromSuperview();
}

TEST_F(WeiboScreens, PlaySettingsSwitchesWriteTheLogicAndTheDefaultsAndClearingAsksFirst) {
    auto settings = UserSettingController::create();
    world().root()->view()->addSubview(settings->view());
    settings->view()->layoutIfNeeded();
    driver().advance(0.5);
    auto table = settings->tableView();
    ASSERT_TRUE(table);
    EXPECT_FALSE(table->isScrollEnabled());
    EXPECT_EQ(table->frame(), (platform::Rect{15, 0, 374, 680}));
    struct Row {
        int tag;
        const char *getter, *defaultsKey;
    } rows[] = {
        {100, "getPlayerOnlineSubtitle:", "enable_online_subtitle"},
        {101, "getPlayerSubtitle:", "enable_search_subtitle"},
        {102, "getSkipMovieHeader:", nullptr},
        {104, "getPlayerGesture:", "enable_finger"},
        {103, "getPlayerSequencePlay:", "enable_sequence_play"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.tag);
        auto sw = std::dynamic_pointer_cast<platform::Switch>(table->viewWithTag(r.tag));
        ASSERT_TRUE(sw);
        const bool before = cv_protoCallGet(platform::Selector(r.getter)).boolValue();
        EXPECT_EQ(sw->isOn(), before);
        if (r.defaultsKey) platform::UserDefaults::standard().removeObject(r.defaultsKey);
        sw->setOn(!before);
        sw->sendActionsForControlEvents(platform::kControlEventValueChanged);
        EXPECT_EQ(cv_protoCallGet(platform::Selector(r.getter)).boolValue(), !before);
        if (r.defaultsKey) {
            EXPECT_EQ(platform::UserDefaults::standard().objectForKey(r.defaultsKey).boolValue(), !before);
        }
    }
    // Clearing the bookmarks: "取消" does nothing, "确定" posts once.
    int posted = 0;
    const int observer = platform::NotificationCenter::defaultCenter().addObserver(
        UserSettingController::kClearBookmarkNotification, [&](const std::string &, const Value &) { ++posted; });
    auto marks = std::dynamic_pointer_cast<platform::Button>(table->viewWithTag(302));
    auto caches = std::dynamic_pointer_cast<platform::Button>(table->viewWithTag(301));
    ASSERT_TRUE(marks && caches);
    driver().tap(*marks);
    ASSERT_TRUE(waitForBox());
    EXPECT_EQ(boxMessage(), "清除所有书签！");
    EXPECT_EQ(boxTitle(), "提示");
    EXPECT_EQ(boxTag(), 101);
    driver().tapAlertButton(0);
    driver().advance(0.5);
    EXPECT_EQ(posted, 0);
    driver().tap(*marks);
    ASSERT_TRUE(waitForBox());
    driver().tapAlertButton(1);
    driver().advance(0.5);
    EXPECT_EQ(posted, 1);
    driver().tap(*caches);
    ASSERT_TRUE(waitForBox());
    EXPECT_EQ(boxMessage(), "清除所有缓存！");
    EXPECT_EQ(boxTag(), 100);
    driver().tapAlertButton(1);
    driver().advance(0.5);
    EXPECT_EQ(posted, 1);
    platform::NotificationCenter::defaultCenter().removeObserver(observer);
    settings->view()->removeFromSuperview();
}

} // namespace
