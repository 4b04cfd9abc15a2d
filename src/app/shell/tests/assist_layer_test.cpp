// The assist layer's network broadcast, in a process of its own (the last
// status broadcast is the process's): the first notification always
// broadcasts, a repeat does not, a status without a name gets "".
#include <gtest/gtest.h>

#include "app/shell/AssistLayer.h"
#include "framework/CV/CVFramework.h"
#include "logic/LMProtoCenter.h"
#include "platform/foundation/notification_center.h"
#include "platform/media/media_driver.h"
#include "platform/ui/driver.h"
#include "shell_recorders.h"

using platform::Value;

namespace {

// A layer whose watcher answers what the test says.
class ToldAssistLayer : public AssistLayer {
public:
    int told = 0;
    int getNetworkStatus() const override { return told; }
    void startWatching() { start(); }
};

TEST(AssistLayerBroadcast, SendsTheFirstStatusAndThenOnlyChangesWithTheirNamesOnTheMainThread) {
    platform::Driver driver;
    platform::MediaDriver media(driver);
    media.setNetwork(""); // the watcher sees no network
    CVFramework::getObj()->setProtoCenter(std::make_shared<LMProtoCenter>());
    auto listener = shell_test::Listener::listenTo({"onNetworkChanged:"});
    EXPECT_EQ(AssistLayer::lastBroadcastStatus(), -1);

    auto layer = AssistLayer::create();
    ASSERT_TRUE(layer->objReachability());
    EXPECT_EQ(layer->getNetworkStatus(), 0);
    struct Step {
        std::string network;
        std::vector<std::pair<int64_t, std::string>> heard; // broadcasts this step adds
    } steps[] = {
        {"", {{0, "NotReachable"}}}, // the first notification, even for status 0
        {"", {}},                    // the same status again: nothing
        {"eth0", {{1, "ReachableViaWiFi"}}},
        {"eth0", {}},
        {"wwan0", {{2, "ReachableViaWWAN"}}},
        {"", {{0, "NotReachable"}}},
    };
    for (const Step &s : steps) {
        listener->clear();
        // A notification from the watcher, as the system posts one.
        platform::NotificationCenter::defaultCenter().post(kCVNetworkReachabilityChangedNotification,
                                                           std::static_pointer_cast<platform::Object>(layer->objReachability()));
        media.setNetwork(s.network);
        driver.runUntilIdle();
        const auto heard = listener->heard();
        // setNetwork announces the change as well: at most one broadcast per status.
        ASSERT_EQ(heard.size(), s.heard.size()) << "network '" << s.network << "'";
        for (size_t i = 0; i < heard.size(); ++i) {
            EXPECT_TRUE(heard[i].mainThread);
            const auto &a = heard[i].value.arrayValue();
            ASSERT_EQ(a.size(), 2u);
            EXPECT_EQ(a[0].intValue(), s.heard[i].first);
            EXPECT_EQ(a[1].stringValue(), s.heard[i].second);
        }
    }

    // A status outside 0 to 2 is broadcast with an empty name.
    auto told = std::make_shared<ToldAssistLayer>();
    told->startWatching();
    told->told = 7;
    listener->clear();
    told->handleNetworkChange(Value());
    driver.runUntilIdle();
    ASSERT_EQ(listener->heard().size(), 1u);
    EXPECT_EQ(listener->heard()[0].value.at(0).intValue(), 7);
    EXPECT_EQ(listener->heard()[0].value.at(1).stringValue(), "");
    EXPECT_EQ(AssistLayer::lastBroadcastStatus(), 7);

    told.reset();
    layer.reset();
    CVFramework::getObj()->resetForTesting();
}

} // namespace
