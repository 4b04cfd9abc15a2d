/*
 * Launches the app for home page tests with the video detail presenter and the URL opener replaced
 * by recorders, and gives the tests ways to find, scroll to and wait on rows. The recorders are
 * installed after the launch but before the wait for the root controller. What they capture sits
 * in function-level statics shared by all tests, so SetUp empties them before each one.
 */
#include "rcmmd_world.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/UILayer.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/application.h"

PLATFORM_DEFINE_CLASS(browse_test::RecordingVideoDetail, VideoDetail)

namespace browse_test {

void RecordingVideoDetail::showVideoDetailWithMovieData(const std::shared_ptr<MovieData> &movie,
                                                        const std::shared_ptr<platform::View> &sender) {
    // A null movie is recorded as id 0 with an empty name, and a movie without a name also gets an
    // empty one.
    shown().push_back({source(), movie ? movie->movieId() : 0, movie && movie->name() ? *movie->name() : "", sender});
}

std::vector<RecordingVideoDetail::Shown> &RecordingVideoDetail::shown() {
    // Allocated once and never deleted, so the list stays usable even while other statics are
    // being destroyed at exit.
    static auto *s = new std::vector<Shown>;
    return *s;
}

std::vector<std::string> &openedURLs() {
    static auto *u = new std::vector<std::string>;
    return *u;
}

void HomePageSuite::launchForHomePage(const app_test::LaunchScenario &given) {
    launchWith(given);
    if (!made_) return;
    // "VideoDetail" names the recording presenter from now on.
    platform::Class::registerClass(VideoDetail::staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(std::make_shared<RecordingVideoDetail>());
    });
    platform::Application::sharedApplication()->setURLOpener([](const std::string &url) {
        openedURLs().push_back(url);
        return true;
    }, nullptr);
    // Running the app only now means that a detail page or URL opened while the root comes up
    // already reaches the recorders.
    if (!app_test::AppWorld::get().runUntilRootShows()) {
        made_ = false;
        why_ = "the root controller did not show";
        return;
    }
    recordWorld();
}

void HomePageSuite::TearDownTestSuite() {
    platform::Application::sharedApplication()->setURLOpener(nullptr, nullptr);
    restoreWorld();
    app_test::LaunchedSuite::TearDownTestSuite();
}

void HomePageSuite::SetUp() {
    app_test::LaunchedSuite::SetUp();
    heard().clear();
    openedURLs().clear();
    RecordingVideoDetail::shown().clear();
}

void HomePageSuite::TearDown() {}

std::shared_ptr<LMRcmmdViewController> HomePageSuite::page() {
    auto root = app_test::AppWorld::get().root();
    return root ? std::dynamic_pointer_cast<LMRcmmdViewController>(root->rcmmdCtrl()) : nullptr;
}

std::shared_ptr<BaseRcmmdViewController> HomePageSuite::row(int64_t index) {
    auto p = page();
    if (!p || !p->tableViewVC() || !p->tableViewVC()->tableView()) return nullptr;
    // Searches visible cells only, so a row that is scrolled out of view yields null; showRow
    // scrolls to it first.
    for (const auto &cell : p->tableViewVC()->tableView()->visibleCells())
        if (auto rowCell = std::dynamic_pointer_cast<BaseRcmmdCell>(cell))
            if (rowCell->baseRcmmdVC() && rowCell->baseRcmmdVC()->rcmmdIndex() == index) return rowCell->baseRcmmdVC();
    return nullptr;
}

std::shared_ptr<BaseRcmmdViewController> HomePageSuite::showRow(int64_t index) {
    auto p = page();
    if (!p || !p->tableViewVC() || !p->tableViewVC()->tableView()) return nullptr;
    p->tableViewVC()->tableView()->scrollToRowAtIndexPath(platform::IndexPath::forRow(index, 0),
                                                         platform::TableViewScrollPosition::Top, false);
    settle();
    return row(index);
}

std::shared_ptr<BaseCellRcmmdViewController> HomePageSuite::cellAt(int64_t rowIndex, size_t position) {
    auto r = row(rowIndex);
    if (!r || position >= r->rcmmdCellArray().size()) return nullptr;
    return r->rcmmdCellArray()[position];
}

void HomePageSuite::settle() {
    auto &driver = app_test::AppWorld::get().driver();
    // Work run by the driver can queue more dispatches, so both are drained in turn. The cap of 50
    // rounds keeps endlessly re-queued work from hanging the test.
    for (int i = 0; i < 50; ++i) {
        driver.runUntilIdle();
        if (platform::dispatchPendingCount() == 0) break;
        platform::RunLoop::main().runOnce(std::chrono::milliseconds(5));
    }
    driver.runUntilIdle();
}

bool HomePageSuite::runUntil(const std::function<bool()> &done, double seconds) {
    return app_test::AppWorld::get().runUntil(done, seconds);
}

int HomePageSuite::reloads() {
    auto p = page();
    // -1 means there is no page or table, which keeps it distinct from a table that has reloaded 0
    // times.
    return p && p->tableViewVC() ? p->tableViewVC()->reloadCount() : -1;
}

void HomePageSuite::setNetwork(int status) {
    // 1 selects eth0, and any value other than 0 or 1, such as 2, selects wwan0.
    app_test::AppWorld::get().media().setNetwork(status == 0 ? "" : status == 1 ? "eth0" : "wwan0");
    settle();
}

} // namespace browse_test
