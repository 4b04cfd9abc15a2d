// The launch, one scenario per suite (each in a process of its own): what
// the delegate does in its fixed order on a first launch on Wi-Fi, on a
// later launch of an older system without network, on cellular, and when
// the logic cannot be created.
#include <gtest/gtest.h>

#include "app/shell/AssistLayer.h"
#include "app/shell/LogicLayer.h"
#include "app/shell/PlayerLayer.h"
#include "app/shell/PosterViewController.h"
#include "app/shell/RemoteNotification.h"
#include "framework/CVCommonKits/CVServices.h"
#include "logic/LMProtoCenter.h"
#include "logic/LMShellHooks.h"
#include "platform/media/os_services.h"
#include "platform/ui/alert_view.h"
#include "shell_recorders.h"
#include "test_support/app_launch.h"

using app_test::AppWorld;
using app_test::LaunchedSuite;
using app_test::LaunchScenario;
using platform::AudioSessionRecorder;
using platform::Value;
using shell_test::ModuleLoad;

namespace {

const std::vector<int32_t> kLaunchModules = {0, 9, 7, 12, 15, 10, 6};

// Waits (real time, the clock kept in step) until module 6's load was recorded.
bool allModuleLoadsRecorded(AppWorld &w) {
    return w.runUntil([] { return shell_test::loads().size() >= kLaunchModules.size(); }, 20);
}

void expectLaunchModuleLoads() {
    const std::vector<ModuleLoad> loads = shell_test::loads();
    ASSERT_EQ(loads.size(), kLaunchModules.size());
    for (size_t i = 0; i < loads.size(); ++i) {
        EXPECT_EQ(loads[i].id, kLaunchModules[i]) << i;
        // Module 6 loads on a global queue, the others on the main thread.
        EXPECT_EQ(loads[i].mainThread, loads[i].id != 6) << "module " << loads[i].id;
    }
    for (int32_t id : kLaunchModules) EXPECT_NE(CVWX::CCVModuleManager::getOBJ()->GetModule(id), nullptr) << id;
}

std::vector<platform::ServiceRecord> recordsOf(const std::string &service) {
    std::vector<platform::ServiceRecord> out;
    for (const auto &r : platform::serviceRecords())
        if (r.service == service) out.push_back(r);
    return out;
}

// ---------------------------------------------------------------------------

class FirstLaunchOnWiFi : public LaunchedSuite {
protected:
    static void SetUpTestSuite() {
        shell_test::recordModuleLoads();
        launchWith(LaunchScenario{});
    }
};

TEST_F(FirstLaunchOnWiFi, RunsItsStepsInOrderAndShowsThePoster) {
    ASSERT_TRUE(world().launched());
    auto delegate = world().delegate();

    // The first launch is recorded and kept.
    platform::UserDefaults stored;
    stored.setPath(platform::UserDefaults::standard().path());
    EXPECT_TRUE(stored.boolForKey("everLaunched"));
    EXPECT_TRUE(stored.boolForKey("firstLaunch"));

    // The analytics service: log on, the version, the key, policy 0, channel
    // "C_0", the online configuration, in that order.
    const auto analytics = recordsOf("analytics");
    ASSERT_GE(analytics.size(), 4u);
    EXPECT_EQ(analytics[0].call, "setLogEnabled");
    EXPECT_TRUE(analytics[0].values.at("on").boolValue());
    EXPECT_EQ(analytics[1].call, "setAppVersion");
    EXPECT_EQ(analytics[1].name, "1.0");
    EXPECT_EQ(analytics[2].call, "start");
    EXPECT_EQ(analytics[2].name, kAnalyticsDefaultAppKey);
    EXPECT_EQ(analytics[2].values.at("reportPolicy").intValue(), 0);
    EXPECT_EQ(analytics[2].values.at("channelId").stringValue(), "C_0");
    EXPECT_EQ(analytics[3].call, "updateOnlineConfig");

    // The audio session: a playback session that does not mix with others.
    const auto audio = world().media().audioSessionCalls();
    ASSERT_GE(audio.size(), 4u);
    using Call = AudioSessionRecorder::Call;
    EXPECT_EQ(audio[0].call, Call::Initialize);
    EXPECT_EQ(audio[1].call, Call::SetActive);
    EXPECT_EQ(audio[1].value, 1u);
    EXPECT_EQ(audio[2].call, Call::SetProperty);
    EXPECT_EQ(audio[2].property, platform::kAudioSessionProperty_AudioCategory);
    EXPECT_EQ(audio[2].value, platform::kAudioSessionCategory_MediaPlayback);
    EXPECT_EQ(audio[3].call, Call::SetProperty);
    EXPECT_EQ(audio[3].property, platform::kAudioSessionProperty_OverrideCategoryMixWithOthers);
    EXPECT_EQ(audio[3].value, 0u);
    EXPECT_EQ(AudioSessionRecorder::category(), platform::kAudioSessionCategory_MediaPlayback);
    EXPECT_FALSE(AudioSessionRecorder::mixesWithOthers());

    // The framework: the delegate's centre, services 1, 2, 4 and 5 only,
    // the five names and the alert insets, the rest of the record untouched.
    CVFramework *fw = CVFramework::getObj();
    ASSERT_TRUE(delegate->objProtoCenter());
    EXPECT_EQ(fw->protoCenter(), std::static_pointer_cast<CVProtoCenter>(delegate->objProtoCenter()));
    EXPECT_TRUE(fw->procMsgBox() && fw->messageBox() && fw->cTimer() && fw->reporter());
    EXPECT_FALSE(fw->objRegister());
    EXPECT_FALSE(fw->modalViewControl());
    const CVFrameworkConfig *config = CVFramework::getConfig();
    EXPECT_EQ(config->imgLoadingAnimateGray(), std::optional<std::string>("loading_ani_gray"));
    EXPECT_EQ(config->imgLoadingAnimateWhite(), std::optional<std::string>("loading_ani_white"));
    EXPECT_EQ(config->imgCheckButtonChecked(), std::optional<std::string>("check_down"));
    EXPECT_EQ(config->imgCheckButtonUnchecked(), std::optional<std::string>("check_normal"));
    EXPECT_EQ(config->imgAlertBK(), std::optional<std::string>("msg_wnd_bg"));
    EXPECT_FALSE(config->imgNaviBK().has_value());
    const _tagSCVValueConfig values = config->CVVC();
    EXPECT_EQ(values.sAlertInsets.top, 73.0f);
    EXPECT_EQ(values.sAlertInsets.left, 30.0f);
    EXPECT_EQ(values.sAlertInsets.bottom, 30.0f);
    EXPECT_EQ(values.sAlertInsets.right, 30.0f);
    EXPECT_EQ(values.fCVTableCellDefHeight, 44.0f);
    EXPECT_EQ(values.fBarShadowHeight, 4.0f);
    EXPECT_EQ(values.fCVActivityIndicatorViewFontSize, 13.0f);
    EXPECT_EQ(values.fNaviDefHeight, 0.0f);
    EXPECT_EQ(values.sLabelBtnInsets.top, 0.0f);

    // The push handler, local notifications, the status bar.
    ASSERT_TRUE(delegate->objRemoteNTF());
    EXPECT_EQ(delegate->objRemoteNTF()->strAccountName(), "devodavIZ");
    EXPECT_TRUE(delegate->objRemoteNTF()->dictUserInfo().isNil());
    auto app = platform::Application::sharedApplication();
    EXPECT_EQ(app->localNotificationCancelCount(), 1);
    EXPECT_EQ(app->applicationIconBadgeNumber(), 0);
    EXPECT_FALSE(app->isStatusBarHidden());
    EXPECT_EQ(app->statusBarStyle(), 0);
    EXPECT_FALSE(delegate->bIsLaunchWithURL());
    EXPECT_EQ(delegate->bgTaskIdentifier(), platform::kBackgroundTaskInvalid);

    // The peer id from the vendor identifier (system 7.1).
    EXPECT_TRUE(world().logHas("myUUIDStr is " + platform::identifierForVendor()));

    // The layers; the poster is the window's root and current screen; the
    // window is key, landscape, with the textured background.
    ASSERT_TRUE(delegate->objLogicLayer() && delegate->objAssistLayer() && delegate->objPlayerLayer());
    auto ui = world().ui();
    ASSERT_TRUE(ui);
    EXPECT_EQ(ui->window()->frame(), (platform::Rect{0, 0, 1024, 768}));
    EXPECT_TRUE(ui->window()->isKeyWindow());
    EXPECT_EQ(fw->window(), ui->window());
    ASSERT_TRUE(ui->window()->backgroundColor());
    EXPECT_TRUE(ui->window()->backgroundColor()->pattern());
    ASSERT_TRUE(ui->ctrlPoster());
    EXPECT_EQ(ui->window()->rootViewController(), std::static_pointer_cast<platform::ViewController>(ui->ctrlPoster()));
    EXPECT_EQ(ui->currentViewCtrl(), std::static_pointer_cast<platform::ViewController>(ui->ctrlPoster()));
    EXPECT_FALSE(world().driver().alertVisible()); // Wi-Fi: no box

    // The modules, then the launch report (sent while the network is up).
    ASSERT_TRUE(allModuleLoadsRecorded(world()));
    expectLaunchModuleLoads();
    EXPECT_TRUE(world().runUntil([] { return AppWorld::get().reportLog().find("ipad_launch") != std::string::npos; }))
        << world().reportLog();
}

TEST_F(FirstLaunchOnWiFi, TheLogicAsksThePlayerLayerWhetherAVideoPlays) {
    auto delegate = world().delegate();
    auto original = delegate->objPlayerLayer();
    EXPECT_EQ(lm_is_player_playing(), 0);
    auto player = std::make_shared<shell_test::RecordingPlayerLayer>();
    delegate->setObjPlayerLayer(player);
    player->playing = true;
    EXPECT_EQ(lm_is_player_playing(), 1);
    player->playing = false;
    EXPECT_EQ(lm_is_player_playing(), 0);
    delegate->setObjPlayerLayer(original);
}

TEST_F(FirstLaunchOnWiFi, TheAnalyticsKeyIsASettingWithTheApplicationsKeyAsDefault) {
    EXPECT_EQ(std::string(kAnalyticsDefaultAppKey).size(), 24u);
    platform::UserDefaults::standard().setObject(kAnalyticsAppKeySetting, Value("0123456789abcdef01234567"));
    // The launch's own records stay for the test that reads them.
    const size_t before = recordsOf("analytics").size();
    world().delegate()->startAnalytics();
    auto analytics = recordsOf("analytics");
    ASSERT_EQ(analytics.size(), before + 4);
    EXPECT_EQ(analytics[before + 2].name, "0123456789abcdef01234567");
    // An empty setting is no key: the default again.
    platform::UserDefaults::standard().setObject(kAnalyticsAppKeySetting, Value(""));
    EXPECT_EQ(AppDelegate::analyticsAppKey(), kAnalyticsDefaultAppKey);
    platform::UserDefaults::standard().removeObject(kAnalyticsAppKeySetting);
}

// ---------------------------------------------------------------------------

class LaterLaunchOnAnOlderSystemWithoutNetwork : public LaunchedSuite {
protected:
    static void SetUpTestSuite() {
        shell_test::recordModuleLoads();
        LaunchScenario s;
        s.systemVersion = "6.1";
        s.network = "";
        s.everLaunched = true;
        launchWith(s);
    }
};

TEST_F(LaterLaunchOnAnOlderSystemWithoutNetwork, SaysSoKeepsTheOldStatusBarStyleAndSetsNoPeerId) {
    ASSERT_TRUE(world().launched());
    platform::UserDefaults stored;
    stored.setPath(platform::UserDefaults::standard().path());
    EXPECT_TRUE(stored.boolForKey("everLaunched"));
    EXPECT_FALSE(stored.boolForKey("firstLaunch"));
    EXPECT_TRUE(stored.objectForKey("firstLaunch").isBool());

    auto alert = world().driver().alertVisible();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "温馨提示");
    EXPECT_EQ(alert->message, "当前网络未连接，在线点播功能将不可用，您可以继续浏览本地视频");
    // The poster is on screen under the box.
    auto ui = world().ui();
    ASSERT_TRUE(ui && ui->ctrlPoster());
    EXPECT_EQ(ui->window()->rootViewController(), std::static_pointer_cast<platform::ViewController>(ui->ctrlPoster()));
    // The screen reports portrait bounds on this system; the window is landscape.
    EXPECT_EQ(ui->window()->frame(), (platform::Rect{0, 0, 1024, 768}));

    EXPECT_EQ(platform::Application::sharedApplication()->statusBarStyle(), 1);
    EXPECT_FALSE(world().logHas("myUUIDStr is"));
    ASSERT_TRUE(allModuleLoadsRecorded(world()));
    expectLaunchModuleLoads();
}

// ---------------------------------------------------------------------------

class LaunchOnCellular : public LaunchedSuite {
protected:
    static void SetUpTestSuite() {
        LaunchScenario s;
        s.network = "wwan0";
        launchWith(s);
    }
};

TEST_F(LaunchOnCellular, ShowsTheCellularReminderThatTheNextNetworkChangeCloses) {
    ASSERT_TRUE(world().launched());
    EXPECT_EQ(world().delegate()->objAssistLayer()->getNetworkStatus(), 2);
    // Nothing plays and nothing downloads: the reminder, one button, no delegate.
    auto box = world().driver().alertVisible();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->objClass().name(), "CVAlertView");
    EXPECT_EQ(box->title, "温馨提示");
    EXPECT_EQ(box->message, "您当前已切换到3G网络，在线播放或下载会产生流量（流量费由所属运营商收取）");
    EXPECT_EQ(box->numberOfButtons(), 1);
    EXPECT_EQ(box->buttonTitleAtIndex(0), "知道了");
    EXPECT_EQ(box->tag(), 0);
    EXPECT_FALSE(box->delegate());
    world().media().setNetwork("eth0");
    EXPECT_TRUE(world().runUntil([&] { return !box->bIsVisible; }, 10));
    EXPECT_FALSE(world().driver().alertVisible());
}

// ---------------------------------------------------------------------------

void expectNoUIAndNoModules(AppWorld &w) {
    EXPECT_FALSE(w.launched());
    auto delegate = w.delegate();
    EXPECT_FALSE(delegate->objUILayer());
    EXPECT_FALSE(delegate->objPlayerLayer());
    EXPECT_FALSE(CVFramework::getObj()->window());
    // The logic and assist layers exist; no later module was asked for,
    // also not on the global queue.
    EXPECT_TRUE(delegate->objLogicLayer() && delegate->objAssistLayer());
    w.driver().runUntilIdle();
    for (int32_t id : {9, 7, 12, 15, 10, 6}) EXPECT_EQ(CVWX::CCVModuleManager::getOBJ()->GetModule(id), nullptr) << id;
    EXPECT_EQ(platform::Application::sharedApplication()->localNotificationCancelCount(), 1);
}

class LaunchWithoutModuleCentre : public LaunchedSuite {
protected:
    static void SetUpTestSuite() {
        shell_test::recordModuleLoads();
        LogicLayer::setCentreCreatorForTesting([]() -> int32_t { return -1; });
        launchWith(LaunchScenario{});
    }
};

TEST_F(LaunchWithoutModuleCentre, EndsTheLaunchWithNoWindowAndLoadsNothing) {
    expectNoUIAndNoModules(world());
    EXPECT_TRUE(shell_test::loads().empty());
}

class LaunchWithoutApplicationModule : public LaunchedSuite {
protected:
    static void SetUpTestSuite() {
        shell_test::recordModuleLoads();
        shell_test::g_failingModule = 0;
        launchWith(LaunchScenario{});
    }
};

TEST_F(LaunchWithoutApplicationModule, EndsTheLaunchWithNoWindowAndLoadsNoOtherModule) {
    expectNoUIAndNoModules(world());
    const auto loads = shell_test::loads();
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].id, 0);
    EXPECT_FALSE(world().logHas("myUUIDStr is"));
}

} // namespace
