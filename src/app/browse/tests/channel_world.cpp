/*
 * Steers the running application for the channel page tests through the one shared AppWorld, so
 * the helpers keep no state of their own beyond the suite's launch result. A test launches first,
 * then acts through the root controller, the driver or the network setting. Those actions settle
 * the main loop before they return, and the reading helpers then look at the report log, the
 * requests or the box on screen. Waiting helpers poll a condition on the same loop instead of
 * sleeping.
 */
#include "channel_world.h"

#include <filesystem>

#include "platform/ui/alert_view.h"
#include "platform/ui/driver.h"

namespace channel_test {

using app_test::AppWorld;

// A launch that already failed returns early, so why_ is not overwritten with the less useful
// message about the root.
void ChannelSuite::launchForChannels(app_test::LaunchScenario s) {
    launchWith(s);
    if (!made_) return;
    if (!AppWorld::get().runUntilRootShows()) {
        made_ = false;
        why_ = "the root controller did not show";
    }
}

// At most five boxes are closed, so a box that keeps coming back cannot hang the run.
void ChannelSuite::TearDown() {
    // No box carries over into the next test.
    for (int i = 0; i < 5 && driver().alertVisible(); ++i) dismissMessageBox(0);
    settle();
}

void ChannelSuite::settle() { AppWorld::get().driver().runUntilIdle(); }

bool ChannelSuite::waitFor(const std::function<bool()> &done, double seconds) {
    return AppWorld::get().runUntil(done, seconds);
}

void ChannelSuite::setNetwork(const std::string &interfaceName) {
    AppWorld::get().media().setNetwork(interfaceName);
    settle();
    // The switch's own notices (the cellular warning) are closed.
    for (int i = 0; i < 5 && AppWorld::get().driver().alertVisible(); ++i) dismissMessageBox(0);
}

// Splits the log at newlines and matches the pieces as plain substrings, in whatever order they
// stand. A last line without a newline still counts, empty lines never do, and an empty list of
// pieces matches each non-empty line.
std::vector<std::string> ChannelSuite::reportsWith(const std::vector<std::string> &pieces) {
    std::vector<std::string> found;
    const std::string log = AppWorld::get().reportLog();
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        bool all = !line.empty();
        for (const std::string &p : pieces) all = all && line.find(p) != std::string::npos;
        if (all) found.push_back(line);
        start = end + 1;
    }
    return found;
}

bool ChannelSuite::waitForReport(const std::vector<std::string> &pieces, double seconds) {
    return waitFor([&] { return !reportsWith(pieces).empty(); }, seconds);
}

std::string ChannelSuite::messageBoxText() {
    auto box = AppWorld::get().driver().alertVisible();
    return box ? box->message : std::string();
}

std::string ChannelSuite::messageBoxTitle() {
    auto box = AppWorld::get().driver().alertVisible();
    return box ? box->title : std::string();
}

std::vector<std::string> ChannelSuite::messageBoxButtons() {
    std::vector<std::string> titles;
    if (auto box = AppWorld::get().driver().alertVisible())
        for (int64_t i = 0; i < box->numberOfButtons(); ++i) titles.push_back(box->buttonTitleAtIndex(i));
    return titles;
}

int64_t ChannelSuite::messageBoxTag() {
    auto box = AppWorld::get().driver().alertVisible();
    return box ? box->tag() : -1;
}

void ChannelSuite::dismissMessageBox(int64_t buttonIndex) {
    AppWorld::get().driver().tapAlertButton(buttonIndex);
    settle();
}

std::shared_ptr<ChannelViewController> ChannelSuite::channel(size_t index) {
    auto root = AppWorld::get().root();
    if (!root || index >= root->channelCtrls().size()) return nullptr;
    return root->channelCtrls()[index];
}

// Null means there is no such page. The result of the wait is dropped, so a page that timed out is
// returned as well and the caller must check its state.
std::shared_ptr<ChannelViewController> ChannelSuite::openChannel(size_t index, double seconds) {
    auto page = channel(index);
    if (!page) return nullptr;
    AppWorld::get().root()->swithToChannel(static_cast<int32_t>(index));
    settle();
    waitLoaded(page, seconds);
    settle();
    return page;
}

bool ChannelSuite::waitLoaded(const std::shared_ptr<ChannelViewController> &page, double seconds) {
    settle();
    // True does not prove that titles arrived: a box or the no-data view also ends the wait, which
    // spares failing loads the full timeout.
    return waitFor(
        [&] {
            const auto &noData = page->requestNoDataView();
            return page->state() == 2 || AppWorld::get().driver().alertVisible() || (noData && !noData->isHidden());
        },
        seconds);
}

std::vector<std::string> ChannelSuite::requestPaths(const std::string &match) {
    std::vector<std::string> paths;
    for (const auto &r : AppWorld::get().fake().requests(match)) paths.push_back(r.path);
    return paths;
}

void channelSnapshot(const std::string &name) {
#ifdef BROWSE_SNAPSHOT_DIR
    auto &driver = AppWorld::get().driver();
    platform::ImagePtr image = driver.snapshot();
    if (!image) return;
    // Taking the error code keeps a directory that cannot be made from throwing into the test.
    std::error_code ec;
    std::filesystem::create_directories(BROWSE_SNAPSHOT_DIR, ec);
    platform::Driver::writePng(*image, std::string(BROWSE_SNAPSHOT_DIR) + "/" + name + ".png");
#else
    (void)name;
#endif
}

} // namespace channel_test
