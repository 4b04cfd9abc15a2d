// The switch preferences in a launched application: defaults from a settings
// bundle of the test's own (a default for a key that appears twice, one for
// the log switch, none for online subtitles), their road to the logic's
// settings and to the player, stored values, and the pushes that writes to
// the user defaults start, per live observer and from another thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/shell/LumoUserPreference.h"
#include "app/shell/PlayerLayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/environment.h"
#include "test_support/app_launch.h"
#include "test_support/recording_player_controller.h"

using app_test::AppWorld;
using app_test::LaunchedSuite;
using app_test::LaunchScenario;
using platform::Selector;
using platform::Value;
using player_test::RecordingPlayerController;

namespace {

namespace fs = std::filesystem;

// The application's bundle with a Settings.bundle of the test's own: every
// other entry is a link to the build's bundle.
const char *const kPreferenceTestRoot = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>PreferenceSpecifiers</key>
	<array>
		<dict><key>Type</key><string>PSGroupSpecifier</string><key>Title</key><string>Player</string></dict>
		<string>not a dictionary</string>
		<dict><key>DefaultValue</key><false/></dict>
		<dict><key>Key</key><string>enable_finger</string><key>DefaultValue</key><true/></dict>
		<dict><key>Key</key><string>enable_search_subtitle</string><key>DefaultValue</key><true/></dict>
		<dict><key>Key</key><string>enable_search_subtitle</string><key>DefaultValue</key><false/></dict>
		<dict><key>Key</key><string>enable_log</string><key>DefaultValue</key><true/></dict>
	</array>
</dict>
</plist>
)";

void makePreferenceTestBundle() {
    const fs::path dir = fs::path(AppWorld::get().scratch()) / "bundle";
    fs::create_directories(dir / "Settings.bundle");
    for (const auto &entry : fs::directory_iterator(LUMO_BUNDLE_DIR))
        if (entry.path().filename() != "Settings.bundle") fs::create_symlink(entry.path(), dir / entry.path().filename());
    std::ofstream(dir / "Settings.bundle" / "Root.plist") << kPreferenceTestRoot;
    platform::Bundle::main().setBundlePath(dir.string());
}

class SwitchPreferences : public LaunchedSuite {
protected:
    static void SetUpTestSuite() {
        LaunchScenario s;
        s.before = [] {
            makePreferenceTestBundle();
            RecordingPlayerController::install();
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
        // A player to hear the settings: the layer passes them to it.
        auto layer = world().delegate()->objPlayerLayer();
        if (!layer->lumoPlayer())
            layer->playVideo(Value(platform::Array{Value(5), Value("http://127.0.0.1:9/v.mp4"), Value("t")}), nullptr);
        player_ = RecordingPlayerController::last();
        ASSERT_TRUE(player_);
        // The launched application's own pages hold instances too (the
        // member-centre base page makes one): a write pushes once for each.
        auto &defaults = platform::UserDefaults::standard();
        player_->settings.clear();
        defaults.setObject("switch_test_probe", Value(1));
        driver().runUntilIdle();
        others_ = player_->settings.size() / 3;
        defaults.removeObject("switch_test_probe");
        driver().runUntilIdle();
        player_->settings.clear();
    }
    static bool logicSwitch(const char *getter) { return cv_protoCallGet(Selector(getter)).boolValue(); }
    static void setLogicSwitches(bool on) {
        for (const char *setter : {"setPlayerOnlineSubtitle:", "setPlayerGesture:", "setPlayerSubtitle:"})
            cv_protoCallReq(Selector(setter), Value(on));
    }
    using Settings = std::vector<std::pair<unsigned, bool>>;
    static Settings times(const Settings &once, size_t n) {
        Settings all;
        for (size_t i = 0; i < n; ++i) all.insert(all.end(), once.begin(), once.end());
        return all;
    }
    std::shared_ptr<RecordingPlayerController> player_;
    size_t others_ = 0;
};

TEST_F(SwitchPreferences, TheBundleDefaultsReachTheLogicAndThePlayerInOrder) {
    // The launch registered the bundle's defaults: the last entry of a key
    // wins, a key without an entry has none.
    EXPECT_EQ(LumoUserPreference::getAndSetupPreference("enable_finger"), Value(true));
    EXPECT_EQ(LumoUserPreference::getAndSetupPreference("enable_search_subtitle"), Value(false));
    EXPECT_TRUE(LumoUserPreference::getAndSetupPreference("enable_online_subtitle").isNil());
    EXPECT_TRUE(LumoUserPreference::getAndSetupPreference("no_such_switch").isNil());

    for (bool before : {true, false}) {
        setLogicSwitches(before);
        player_->settings.clear();
        LumoUserPreference::setupByPreferences();
        EXPECT_FALSE(logicSwitch("getPlayerOnlineSubtitle:")) << "an absent value counts as NO";
        EXPECT_TRUE(logicSwitch("getPlayerGesture:"));
        EXPECT_FALSE(logicSwitch("getPlayerSubtitle:"));
        EXPECT_EQ(player_->settings, (Settings{{1, false}, {0, true}, {2, false}}));
    }
}

TEST_F(SwitchPreferences, AStoredValueWinsOverTheBundleDefault) {
    LumoUserPreference::setSwitchPreference_forKey(false, "enable_finger");
    EXPECT_EQ(LumoUserPreference::getAndSetupPreference("enable_finger"), Value(false));
    EXPECT_FALSE(LumoUserPreference::getSwitchPreferenceForKey("enable_finger"));
    // Synchronised at once: the file holds it.
    platform::UserDefaults::standard().reload();
    EXPECT_EQ(platform::UserDefaults::standard().objectForKey("enable_finger"), Value(false));
    LumoUserPreference::setSwitchPreference_forKey(true, "enable_online_subtitle");
    player_->settings.clear();
    LumoUserPreference::setupByPreferences();
    EXPECT_TRUE(logicSwitch("getPlayerOnlineSubtitle:"));
    EXPECT_FALSE(logicSwitch("getPlayerGesture:"));
    EXPECT_EQ(player_->settings, (Settings{{1, true}, {0, false}, {2, false}}));
    platform::UserDefaults::standard().removeObject("enable_finger");
    platform::UserDefaults::standard().removeObject("enable_online_subtitle");
}

TEST_F(SwitchPreferences, ReadingASwitchRegistersNoDefault) {
    // The bundle says YES for the log switch, but nothing registered it yet.
    EXPECT_FALSE(LumoUserPreference::getSwitchPreferenceForKey("enable_log"));
    EXPECT_FALSE(LumoUserPreference::getSwitchPreferenceForKey("enable_log"));
    // Once registered for the run, the plain read finds it.
    EXPECT_EQ(LumoUserPreference::getAndSetupPreference("enable_log"), Value(true));
    EXPECT_TRUE(LumoUserPreference::getSwitchPreferenceForKey("enable_log"));
    EXPECT_TRUE(platform::UserDefaults::standard().objectForKey("enable_log").isBool());
}

TEST_F(SwitchPreferences, EveryWritePushesOncePerLiveInstance) {
    auto &defaults = platform::UserDefaults::standard();
    // No instance of the test's: a write pushes only the application's.
    defaults.setObject("unrelated_key", Value(1));
    EXPECT_EQ(player_->settings, times({{1, false}, {0, true}, {2, false}}, others_));
    player_->settings.clear();

    auto first = std::make_shared<LumoUserPreference>();
    auto second = std::make_shared<LumoUserPreference>();
    LumoUserPreference::setSwitchPreference_forKey(true, "enable_search_subtitle");
    const Settings once{{1, false}, {0, true}, {2, true}};
    EXPECT_EQ(player_->settings, times(once, 2 + others_));
    EXPECT_TRUE(logicSwitch("getPlayerSubtitle:"));

    second.reset();
    player_->settings.clear();
    defaults.setObject("unrelated_key", Value(2)); // any key counts
    EXPECT_EQ(player_->settings, times(once, 1 + others_));

    first.reset();
    player_->settings.clear();
    defaults.removeObject("enable_search_subtitle");
    EXPECT_EQ(player_->settings, times({{1, false}, {0, true}, {2, false}}, others_));
    defaults.removeObject("unrelated_key");
}

TEST_F(SwitchPreferences, AWriteOnAnotherThreadPushesOnTheMainThread) {
    auto observer = std::make_shared<LumoUserPreference>();
    std::thread writer([] { platform::UserDefaults::standard().setObject("enable_search_subtitle", Value(true)); });
    writer.join();
    // Queued, not run on the writing thread.
    EXPECT_TRUE(player_->settings.empty());
    driver().runUntilIdle();
    EXPECT_EQ(player_->settings, times({{1, false}, {0, true}, {2, true}}, 1 + others_));

    // An instance gone before the queued push runs pushes nothing.
    player_->settings.clear();
    std::thread again([] { platform::UserDefaults::standard().removeObject("enable_search_subtitle"); });
    again.join();
    observer.reset();
    driver().runUntilIdle();
    EXPECT_EQ(player_->settings, times({{1, false}, {0, true}, {2, false}}, others_));
}

} // namespace
