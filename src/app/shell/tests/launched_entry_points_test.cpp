// The channel bar and the push entry point in a launched application
// against the demo service and the real logic: the main frame's channels
// with their titles and icon requests, and a push payload of the launch
// acted on (forced) only once the root controller has loaded.
#include <gtest/gtest.h>

#include "app/shell/CVMoreSegmentedControl.h"
#include "app/shell/RemoteNotification.h"
#include "shell_recorders.h"
#include "test_support/app_launch.h"

using app_test::AppWorld;
using app_test::LaunchedSuite;
using app_test::LaunchScenario;
using platform::Value;

namespace {

// The push handler of this launch: records the force flag at each receipt
// and whether the root controller had loaded by then.
class LaunchPushRecorder : public RemoteNotification {
    PLATFORM_DECLARE_CLASS(LaunchPushRecorder)
public:
    struct Receipt {
        bool forced;
        bool rootLoaded;
    };
    static inline std::vector<Receipt> receipts;
    void didReceiveRemoteNotification(platform::Application &) override {
        auto ui = AppWorld::get().ui();
        receipts.push_back({forceRecieveRemoteNotification(), ui && ui->ctrlApp() && ui->ctrlApp()->isViewLoaded()});
    }
};
PLATFORM_DEFINE_CLASS_NAMED(LaunchPushRecorder, "RemoteNotification", RemoteNotification)

shell_test::NotificationLog *g_launchNotes = nullptr;

class EntryPointsAtLaunch : public LaunchedSuite {
protected:
    static void SetUpTestSuite() {
        g_launchNotes = new shell_test::NotificationLog({"ilmApplicationAlreayLanched"});
        LaunchScenario s;
        s.options[platform::kApplicationLaunchOptionsRemoteNotificationKey] =
            Value(platform::Dictionary{{"type", Value(1)}, {"movieId", Value(1002)}});
        s.before = [] {
            platform::Class::registerClass(LaunchPushRecorder::staticClass(), [] {
                return std::static_pointer_cast<platform::Object>(std::make_shared<LaunchPushRecorder>());
            });
        };
        launchWith(s);
    }
    static void TearDownTestSuite() {
        LaunchedSuite::TearDownTestSuite();
        delete g_launchNotes;
    }
};

TEST_F(EntryPointsAtLaunch, ThePayloadOfTheLaunchIsActedOnOnceTheRootControllerLoaded) {
    ASSERT_TRUE(world().launched());
    auto push = std::dynamic_pointer_cast<LaunchPushRecorder>(world().delegate()->objRemoteNTF());
    ASSERT_TRUE(push);
    // Stored at launch, not acted on while the poster shows.
    EXPECT_EQ(push->dictUserInfo(), Value(platform::Dictionary{{"type", Value(1)}, {"movieId", Value(1002)}}));
    ASSERT_TRUE(world().runUntilRootShows()) << world().driver().dumpTree();
    ASSERT_TRUE(world().runUntil([] { return !LaunchPushRecorder::receipts.empty(); }, 10));
    ASSERT_EQ(LaunchPushRecorder::receipts.size(), 1u);
    EXPECT_TRUE(LaunchPushRecorder::receipts[0].forced);
    EXPECT_TRUE(LaunchPushRecorder::receipts[0].rootLoaded);
    EXPECT_EQ(g_launchNotes->of("ilmApplicationAlreayLanched").size(), 1u);
    EXPECT_FALSE(push->forceRecieveRemoteNotification());
}

TEST_F(EntryPointsAtLaunch, TheBarShowsTheMainFramesChannelsAndAsksForTheirIcons) {
    ASSERT_TRUE(world().runUntilRootShows());
    auto root = world().root();
    auto bar = root->channelTabbar();
    ASSERT_TRUE(bar);
    const auto channels = root->channelList();
    ASSERT_GE(channels.size(), 10u);
    EXPECT_EQ(bar->numberOfSegments(), static_cast<int>(channels.size()));
    for (size_t i = 0; i < channels.size(); ++i) {
        auto segment = bar->segmentAtIndex(root->segmentOfChannel(static_cast<int>(i)));
        if (!segment) continue; // the last channel's segment lies past this bar's segments
        EXPECT_EQ(segment->titleForState(platform::kControlStateNormal), channels[i].title) << i;
    }
    // Every icon address was asked of the service through the logic, both
    // states (the demo's "tv" and "vip" channels have none).
    size_t withIcons = 0;
    for (const auto &channel : channels) {
        for (const std::string &address : {channel.normalImage, channel.selectedImage}) {
            if (address.empty()) continue;
            ++withIcons;
            const std::string path = address.substr(address.find('/', address.find("//") + 2));
            EXPECT_TRUE(world().runUntil([&] { return world().fake().hits(path) > 0; }, 20)) << path;
        }
    }
    EXPECT_GE(withIcons, 16u);
}

} // namespace
