// The player's login and no-copyright overlays in a launched application
// against the demo service, with the real player layer (and a recording
// player controller in the registry) and the task manager pointed at the
// member servers' fake, so that a user logs in for real: the login button
// only for a user who is not logged in, the login page it opens, the replay
// after a login with VIP rights and its flags, nothing without them; the
// no-copyright overlay's web page on Wi-Fi and cellular, and its alert
// without a network.
#include <cstdio>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/detail/MovieScrollViewController.h"
#include "app/shell/AppViewController.h"
#include "app/shell/LMPlayerLoginViewController.h"
#include "app/shell/LMPlayerNoCopyrightViewController.h"
#include "app/shell/PlayerLayer.h"
#include "app/shell/UILayer.h"
#include "egm/tests/egm_fake_server.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/service_hosts.h"
#include "platform/foundation/url_opener.h"
#include "platform/ui/alert_view.h"
#include "service/Player/LMDataPlayer.h"
#include "service/Player/LMLogicPlayer.h"
#include "test_support/app_launch.h"
#include "test_support/recording_player_controller.h"

using app_test::LaunchedSuite;
using app_test::LaunchScenario;
using platform::Array;
using platform::Value;
using player_test::RecordingPlayerController;

namespace {

egm_fake::Server &overlayMemberFake() {
    static auto *server = new egm_fake::Server;
    return *server;
}

// The online array of a title as the detail page hands it: element 8 the
// VIP-play flag, 9 the play-history flag.
Array vipTitleParams() {
    return Array{Value(0), Value(1003), Value(0), Value("d"), Value("会员影片"), Value("简介"), Value("poster"),
                 Value(7), Value(0),    Value(0), Value(true), Value(2),       Value(true),  Value(false)};
}

class PlayerOverlays : public LaunchedSuite {
protected:
    static void SetUpTestSuite() {
        LaunchScenario s;
        s.before = [] {
            RecordingPlayerController::install();
            // The member fake on two ports, named in the task manager's
            // configuration before the application starts it.
            auto &member = overlayMemberFake();
            if (!member.start("fake_member.py", R"({"ports": 2, "answers": {}, "vip": ["isvip=1"], "shop": ["{}"]})")) {
                std::fprintf(stderr, "the member servers' fake did not start: %s\n", member.why().c_str());
                return;
            }
            const auto ports = egm_fake::numbers(egm_fake::field(member.info(), "ports"));
            if (ports.size() < 2) return;
            const std::string p0 = std::to_string(ports[0]), p1 = std::to_string(ports[1]);
            const std::string home = platform::AppFolders::documents() + "/.config/";
            std::filesystem::create_directories(home);
            std::ofstream(home + "egm.cfg")
                << "member.main_server_host=127.0.0.1\nmember.main_server_port=" << p0
                << "\nmember.portal_server_host=127.0.0.1\nmember.portal_server_port=" << p1
                << "\nmember.vip_main_server_host=127.0.0.1\nmember.vip_main_server_port=" << p0
                << "\nmember.vip_portal_server_host=127.0.0.1\nmember.vip_portal_server_port=" << p1
                << "\nmember.vip_cache_endpoint=http://127.0.0.1\nmember.vip_cache_port=" << p0
                << "\nmember.shop_endpoint=http://127.0.0.1:" << p0
                << "\nmember.rsa_modulus=" << egm_fake::field(member.info(), "modulus")
                << "\nmember.rsa_exponent=" << egm_fake::field(member.info(), "exponent") << "\n";
            memberReady() = true;
        };
        launchWith(s);
    }
    static void TearDownTestSuite() {
        RecordingPlayerController::made().clear();
        LaunchedSuite::TearDownTestSuite();
        overlayMemberFake().stop();
    }
    static bool &memberReady() {
        static bool ready = false;
        return ready;
    }
    void SetUp() override {
        LaunchedSuite::SetUp();
        ASSERT_TRUE(memberReady());
        ASSERT_TRUE(world().runUntilRootShows());
        layer_ = world().delegate()->objPlayerLayer();
        ui_ = world().ui();
        world().media().setNetwork("eth0");
        driver().runUntilIdle();
        platform::setURLOpener([this](const std::string &url) {
            opened_.push_back(url);
            return true;
        });
        while (auto a = driver().alertVisible()) a->dismissWithClickedButtonIndex(0, false);
        // Every test starts with nobody logged in; those that need a member
        // log in themselves, with the VIP answer they set.
        ASSERT_NO_FATAL_FAILURE(logOut());
    }
    void TearDown() override {
        platform::setURLOpener(nullptr);
        if (layer_->lumoPlayer() && layer_->bIsPlaying()) layer_->playerVideoEnd(Value());
        driver().advance(1);
        while (auto a = driver().alertVisible()) a->dismissWithClickedButtonIndex(0, false);
        world().fake().reset();
    }
    // A player (the recording controller's screen) with the title's array
    // and data, and the login overlay over it; by the application's player
    // layer unless another is given.
    std::shared_ptr<LMPlayerLoginViewController> overlayOver(const Array &params,
                                                             const std::shared_ptr<LMDataPlayer> &data,
                                                             std::shared_ptr<PlayerLayer> layer = nullptr) {
        if (!layer) layer = layer_;
        presenter_ = std::make_shared<platform::ViewController>();
        presenter_->view()->setFrame({0, 0, 1024, 768});
        ui_->window()->addSubview(presenter_->view());
        layer->playVideo(Value(params), nullptr, presenter_, false, data);
        layer->showPlayerLoginView();
        driver().runUntilIdle();
        return layer->playerLoginViewController();
    }
    std::shared_ptr<platform::Button> button(const LMPlayerLoginViewController &overlay) const {
        return overlay.loginButton.lock();
    }
    static std::shared_ptr<LMDataPlayer> title(bool vip, bool history) {
        auto d = std::make_shared<LMDataPlayer>();
        d->setPlayType(0);
        d->playVodInfo()->setVIP(vip);
        d->setPlayHistoryEnabled(history);
        return d;
    }
    // Logs alice in through the user module; the VIP information follows.
    void logIn() {
        if (ui_->isLogined()) return;
        cv_protoCallReq(platform::Selector("reqLogin:"), Value(Array{Value("alice"), Value("secret")}));
        ASSERT_TRUE(world().runUntil([&] { return ui_->isLogined(); }, 30)) << "the login was not answered";
        ASSERT_TRUE(world().runUntil([&] { return world().fake().hits("/mobile/getUserInfo") >= 1; }, 30));
        world().runUntil([] { return false; }, 0.5);
    }
    void logOut() {
        if (!ui_->isLogined()) return;
        cv_protoCallReq(platform::Selector("logout:"), Value());
        ASSERT_TRUE(world().runUntil([&] { return !ui_->isLogined(); }, 30)) << "the logout did not end";
    }
    // The movie VIP information asked again, with or without VIP rights
    // (a knob's document is new when the knob is set, so the client's
    // conditional request gets it whole).
    void vipRights(bool rights) {
        world().fake().reset();
        Json::Value answer;
        answer["file"] = rights ? "member/vip_info.xml" : "scenarios/vip_info_lapsed.xml";
        ASSERT_TRUE(world().fake().knob("/mobile/getUserInfo", answer));
        cv_protoCallReq(platform::Selector("requestMovieVipInfo:"), Value());
        ASSERT_TRUE(world().runUntil([&] { return ui_->isVideoVIPForCurrentUser() == rights; }, 30));
    }
    static void loginSucceeded() {
        platform::NotificationCenter::defaultCenter().post("ilmLoginSuccess", Value());
    }
    size_t replays() const {
        auto c = RecordingPlayerController::last();
        return c ? c->playParams.size() : 0;
    }

    std::shared_ptr<PlayerLayer> layer_;
    std::shared_ptr<UILayer> ui_;
    std::shared_ptr<platform::ViewController> presenter_;
    std::vector<std::string> opened_;
};

} // namespace

// ---- the login overlay ----

TEST_F(PlayerOverlays, TheButtonOpensTheLoginPageAndOnlyItsLoginIsHeard) {
    ASSERT_FALSE(ui_->isLogined());
    auto overlay = overlayOver(vipTitleParams(), title(true, false));
    ASSERT_TRUE(overlay);
    ASSERT_TRUE(button(*overlay));
    EXPECT_FALSE(button(*overlay)->isHidden()); // nobody is logged in
    // A login heard before the button was pressed changes nothing.
    loginSucceeded();
    EXPECT_EQ(replays(), 0u);
    EXPECT_FALSE(overlay->observingLogin());
    // The button listens and opens the login page on the page scroller.
    auto scroller = world().root()->movieScrollViewCtrl();
    ASSERT_TRUE(scroller);
    const size_t pages = scroller->pageCtrlArray().size();
    button(*overlay)->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
    EXPECT_TRUE(overlay->observingLogin());
    EXPECT_EQ(scroller->pageCtrlArray().size(), pages + 1);
    // Pressed twice, it still listens once: one login, one answer.
    button(*overlay)->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
    // A login notice while nobody is logged in (no VIP rights): the overlay
    // stays with its button, nothing plays, the listening ends.
    loginSucceeded();
    EXPECT_EQ(replays(), 0u);
    EXPECT_FALSE(overlay->observingLogin());
    EXPECT_EQ(overlay->parentViewController(), RecordingPlayerController::last()->screen);
    EXPECT_FALSE(button(*overlay)->isHidden());
    // The login page leaves again.
    world().runUntil([] { return false; }, 1.5);
    if (auto page = scroller->currentPageCtrl()) page->closeButtonClicked(Value());
    world().runUntil([&] { return scroller->pageCtrlArray().size() == pages; }, 10);
}

TEST_F(PlayerOverlays, ALoginWithoutVipRightsLeavesTheOverlayWithoutItsButton) {
    auto overlay = overlayOver(vipTitleParams(), title(true, false));
    ASSERT_TRUE(overlay);
    overlay->registerLoginNotification(); // as its button does
    // The demo member's VIP has lapsed.
    Json::Value lapsed;
    lapsed["file"] = "scenarios/vip_info_lapsed.xml";
    ASSERT_TRUE(world().fake().knob("/mobile/getUserInfo", lapsed));
    ASSERT_NO_FATAL_FAILURE(logIn());
    ASSERT_FALSE(ui_->isVideoVIPForCurrentUser());
    loginSucceeded(); // as the login page posts it
    EXPECT_EQ(replays(), 0u);
    EXPECT_TRUE(button(*overlay)->isHidden());
    EXPECT_EQ(overlay->view()->superview(), RecordingPlayerController::last()->screen->view());
    world().runUntil([] { return false; }, 1.5);
}

// The first time a player layer shows its login overlay, the overlay's
// view loads as it appears: the button and the notice already follow the
// user of the moment (a layer of its own, whose overlay was never shown).
TEST_F(PlayerOverlays, TheFirstShowingOfTheOverlayFollowsTheUserOfTheMoment) {
    const struct {
        const char *why;
        bool logined;
        const char *notice;
    } rows[] = {
        {"a member logged in", true, "本片为会员专享影片，当前帐号不是会员，开通会员后即可观看"},
        {"nobody logged in", false, "本片为会员专享影片，登录会员帐号后即可继续观看"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        if (r.logined) ASSERT_NO_FATAL_FAILURE(logIn());
        else ASSERT_NO_FATAL_FAILURE(logOut());
        auto fresh = PlayerLayer::initWithUILayer(ui_);
        ASSERT_FALSE(fresh->playerLoginViewController()) << "this layer has shown no overlay yet";
        auto overlay = overlayOver(vipTitleParams(), title(true, false), fresh);
        ASSERT_TRUE(overlay);
        ASSERT_TRUE(button(*overlay));
        EXPECT_EQ(button(*overlay)->isHidden(), r.logined);
        ASSERT_TRUE(overlay->noticeLabel.lock());
        EXPECT_EQ(overlay->noticeLabel.lock()->text(), r.notice);
        fresh->playerVideoEnd(Value());
        driver().advance(1);
    }
}

TEST_F(PlayerOverlays, WithVipRightsTheTitlePlaysAgainWithItsFlagsAndTheOverlayGoes) {
    ASSERT_NO_FATAL_FAILURE(logIn());
    ASSERT_NO_FATAL_FAILURE(vipRights(true));
    const struct {
        const char *why;
        bool vip, history;
        Value vipPlay, historyFlag;
    } rows[] = {
        {"a VIP title", true, false, Value(1), Value(true)},
        {"a title not marked VIP, without history", false, false, Value(0), Value(false)},
        {"a title not marked VIP, with history", false, true, Value(0), Value(true)},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        auto data = title(r.vip, r.history);
        auto overlay = overlayOver(vipTitleParams(), data);
        ASSERT_TRUE(overlay);
        EXPECT_TRUE(button(*overlay)->isHidden()); // a logged-in user sees no button
        const Array before = layer_->callBackVideoParams();
        overlay->loginAction();
        loginSucceeded();
        auto c = RecordingPlayerController::last();
        ASSERT_EQ(c->playParams.size(), 1u);
        const Array played = c->playParams[0].arrayValue();
        ASSERT_EQ(played.size(), before.size() + 1); // the layer adds the advertising span again
        EXPECT_EQ(played[8], r.vipPlay);
        EXPECT_TRUE(played[9].isBool());
        EXPECT_EQ(played[9], r.historyFlag);
        for (size_t i = 0; i < before.size(); ++i)
            if (i != 8 && i != 9) EXPECT_EQ(played[i], before[i]) << i;
        EXPECT_EQ(data->playHistoryEnabled(), r.vip || r.history);
        EXPECT_EQ(layer_->playerLogic()->playerData(), data); // the data stays
        EXPECT_FALSE(overlay->parentViewController());
        EXPECT_FALSE(overlay->view()->superview());
        layer_->playerVideoEnd(Value());
        driver().advance(1);
    }
    // An array without the two flags is not played again: the overlay stays.
    auto overlay = overlayOver(Array{Value(1), Value(3u), Value("t")}, title(true, false));
    overlay->loginAction();
    loginSucceeded();
    EXPECT_TRUE(RecordingPlayerController::last()->playParams.empty());
    EXPECT_TRUE(overlay->view()->superview());
}

// The login page announces a login as soon as it is answered; the member's
// VIP information is asked for at that moment and comes later. The overlay
// decides when it comes: a title the new member may watch plays, one he may
// not stays covered, and a player gone meanwhile plays nothing.
TEST_F(PlayerOverlays, AFreshLoginsVipRightsDecideWhenTheyArrive) {
    const struct {
        const char *why;
        const char *vipInfo;
        bool playerGoesFirst, replays;
    } rows[] = {
        {"VIP rights", "member/vip_info.xml", false, true},
        {"a lapsed VIP", "scenarios/vip_info_lapsed.xml", false, false},
        {"VIP rights after the player went", "member/vip_info.xml", true, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        ASSERT_NO_FATAL_FAILURE(logOut());
        world().fake().reset();
        Json::Value held;
        held["file"] = r.vipInfo;
        held["hold"] = true;
        ASSERT_TRUE(world().fake().knob("/mobile/getUserInfo", held));
        auto overlay = overlayOver(onlineParams(), title(true, false));
        ASSERT_TRUE(overlay);
        ASSERT_FALSE(button(*overlay)->isHidden());
        overlay->registerLoginNotification(); // as its button does
        cv_protoCallReq(platform::Selector("reqLogin:"), Value(Array{Value("alice"), Value("secret")}));
        ASSERT_TRUE(world().runUntil([&] { return ui_->isLogined(); }, 30)) << "the login was not answered";
        ASSERT_TRUE(world().runUntil([&] { return world().fake().hits("/mobile/getUserInfo") >= 1; }, 30));
        // The login page's notice, while the VIP answer is still held.
        loginSucceeded();
        EXPECT_EQ(replays(), 0u);
        EXPECT_TRUE(button(*overlay)->isHidden());
        EXPECT_EQ(overlay->parentViewController(), RecordingPlayerController::last()->screen);
        if (r.playerGoesFirst) layer_->playerViewDidDisappear();
        ASSERT_TRUE(world().fake().release("/mobile/getUserInfo"));
        ASSERT_TRUE(world().runUntil([&] { return !overlay->awaitingVipAnswer(); }, 30)) << "no VIP answer";
        if (r.replays) {
            auto c = RecordingPlayerController::last();
            ASSERT_EQ(c->playParams.size(), 1u);
            const Array played = c->playParams[0].arrayValue();
            ASSERT_GT(played.size(), 9u);
            EXPECT_EQ(played[8], Value(1));
            EXPECT_EQ(played[9], Value(true));
            EXPECT_FALSE(overlay->parentViewController());
            EXPECT_FALSE(overlay->view()->superview());
        } else {
            EXPECT_EQ(replays(), 0u);
            EXPECT_TRUE(button(*overlay)->isHidden());
            if (!r.playerGoesFirst)
                EXPECT_EQ(overlay->parentViewController(), RecordingPlayerController::last()->screen);
        }
        // A later VIP answer is not this login's: nothing more plays.
        const size_t played = replays();
        cv_protoCallReq(platform::Selector("requestMovieVipInfo:"), Value());
        ASSERT_TRUE(world().runUntil([&] { return world().fake().hits("/mobile/getUserInfo") >= 2; }, 30));
        world().runUntil([] { return false; }, 0.5);
        EXPECT_EQ(replays(), played);
        layer_->playerVideoEnd(Value());
        driver().advance(1);
    }
    ASSERT_NO_FATAL_FAILURE(logOut());
}

// ---- the no-copyright overlay ----

TEST_F(PlayerOverlays, TheNoCopyrightButtonOpensTheTitlesWebPageWithAnyNetworkAndAlertsWithoutOne) {
    auto data = std::make_shared<LMDataPlayer>();
    data->setPlayType(0);
    data->playVodInfo()->setMovieID(123456);
    data->playVodInfo()->setEpisodeID(7);
    presenter_ = std::make_shared<platform::ViewController>();
    ui_->window()->addSubview(presenter_->view());
    layer_->playVideo(Value(vipTitleParams()), nullptr, presenter_, false, nullptr);
    layer_->showPlayerNoCopyrightViewWithData(data);
    auto overlay = layer_->playerNoCopyrightViewController();
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->view()->superview(), RecordingPlayerController::last()->screen->view());
    const std::string page =
        platform::serviceBaseAddress(platform::ServiceHostKind::MobileWebSite) + "/a/123/123456/7.shtml?d=ipad";
    const struct {
        const char *network;
        bool opens;
    } rows[] = {{"eth0", true}, {"wwan0", true}, {"", false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.network);
        opened_.clear();
        world().media().setNetwork(r.network);
        driver().runUntilIdle();
        // The application's own notices of a network change go first.
        while (auto a = driver().alertVisible()) a->dismissWithClickedButtonIndex(0, false);
        overlay->gotoWebAction();
        if (r.opens) {
            EXPECT_EQ(opened_, std::vector<std::string>{page});
            EXPECT_FALSE(driver().alertVisible()); // no cellular prompt
        } else {
            EXPECT_TRUE(opened_.empty());
            auto alert = driver().alertVisible();
            ASSERT_TRUE(alert);
            EXPECT_EQ(alert->title, "提示");
            EXPECT_EQ(alert->message, "网络未连接！");
            ASSERT_EQ(alert->numberOfButtons(), 1);
            EXPECT_EQ(alert->buttonTitleAtIndex(0), "确定");
            EXPECT_FALSE(alert->delegate());
            alert->dismissWithClickedButtonIndex(0, false);
            EXPECT_TRUE(opened_.empty());
            EXPECT_EQ(overlay->view()->superview(), RecordingPlayerController::last()->screen->view());
        }
    }
    world().media().setNetwork("eth0");
}
