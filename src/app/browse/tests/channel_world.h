// What the online and channel page suites share: the application launched
// against the demo catalogue service once per suite (each suite in a
// process of its own) and shown, helpers to settle the main loop, to wait
// for statistics and requests, to set the network, and to read the message
// box on screen.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/browse/ChannelViewController.h"
#include "test_support/app_launch.h"

namespace channel_test {

// The channels' places in the channel bar of the demo catalogue.
constexpr size_t kVip = 2, kDyy = 3, kVideo = 4, kYule = 5, kMtv = 6, kAnime = 7, kDocumentary = 8, kLesson = 9;

class ChannelSuite : public app_test::LaunchedSuite {
protected:
    // Launches (Wi-Fi) and waits for the root controller; scenario.before
    // may set knobs first.
    static void launchForChannels(app_test::LaunchScenario s = {});
    void TearDown() override;

    static void settle();
    // Until done() holds, moving the virtual clock with real time; false
    // when seconds of real time passed.
    static bool waitFor(const std::function<bool()> &done, double seconds = 20);
    // "eth0" Wi-Fi, "wwan0" cellular, "" none; settles and closes the
    // boxes the change opened (the cellular warning).
    static void setNetwork(const std::string &interfaceName);
    // The statistics lines logged so far that hold every piece.
    static std::vector<std::string> reportsWith(const std::vector<std::string> &pieces);
    static bool waitForReport(const std::vector<std::string> &pieces, double seconds = 20);
    // The message box on screen: its message and title, or "" when none;
    // dismisses it by a button index.
    static std::string messageBoxText();
    static std::string messageBoxTitle();
    static std::vector<std::string> messageBoxButtons();
    static int64_t messageBoxTag();
    static void dismissMessageBox(int64_t buttonIndex = 0);

    // The root's channel page of index (0 movie, 1 tv, 2 vip, 3 dyy,
    // 4 video, 5 yule, 6 mtv, 7 anime, 8 documentary, 9 lesson).
    static std::shared_ptr<ChannelViewController> channel(size_t index);
    // Switches the root to the channel (as the bar does) and waits until
    // its page holds titles or stopped loading.
    static std::shared_ptr<ChannelViewController> openChannel(size_t index, double seconds = 20);
    // Until the page is loaded (state 2), shows its no-data view, or a
    // box is on screen.
    static bool waitLoaded(const std::shared_ptr<ChannelViewController> &page, double seconds = 20);
    // The paths of the demo service's logged requests holding match.
    static std::vector<std::string> requestPaths(const std::string &match);
};

// Writes the window as it shows now to the build's artefacts
// (artefacts/browse/NAME.png; never compared).
void channelSnapshot(const std::string &name);

} // namespace channel_test
