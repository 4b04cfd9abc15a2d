// The share tab across the application's life: the background with the add
// page up, the background with a host's file list on top, a network change
// with the file list on top, and the tab shown again after five minutes;
// one PC without a password on a loopback subnet of the test's own.
#include "app/transfer/ShareAddComputerViewController.h"
#include "app/transfer/tests/share_world.h"
#include "platform/net/http_request.h"

using platform::Value;
using share_test::at;
using share_test::PcHost;
using share_test::presented;
using share_test::sharePage;

namespace {

// Takes the share tab through background and return, a network change, a refused file list and a
// long absence, checking after each what the host page and the file list page hold. One PC host
// process serves the whole suite, so request counts are compared with a number read earlier in the
// same test. SetUp brings the tab back to one listed PC, and openFileList goes on from there.
// Throughout, advance moves the application's clock, while runUntil waits for network replies to
// bring a condition about.
std::unique_ptr<PcHost> g_lifePc;

// Null means that another page is on top or that there is no navigation controller, so the tests
// also use this to ask whether the list is open.
std::shared_ptr<ShareFileListViewController> lifeFileListOnTop() {
    auto nav = share_test::shareNav();
    return nav ? std::dynamic_pointer_cast<ShareFileListViewController>(nav->topViewController()) : nullptr;
}

class ShareLifeCycle : public app_test::LaunchedSuite {
protected:
    static void SetUpTestSuite() {
        app_test::LaunchScenario s;
        s.before = [] {
            lan_search_set_local_address_source(&share_test::subnetSource);
            g_lifePc = std::make_unique<PcHost>(at(2), "-", "", app_test::AppWorld::get().scratch() + "/pcs", "客厅电脑");
        };
        launchWith(s);
    }
    static void TearDownTestSuite() {
        // The application goes down first, while the address source and the PC it searches are
        // still in place; the reset then ends the host process and waits for it.
        LaunchedSuite::TearDownTestSuite();
        lan_search_set_local_address_source(nullptr);
        g_lifePc.reset();
    }
    void SetUp() override {
        LaunchedSuite::SetUp();
        // ready() is false when the host's script has not logged "ready" within 20 s; a failed
        // assertion here keeps the test body from running.
        ASSERT_TRUE(g_lifePc && g_lifePc->ready());
        ASSERT_TRUE(world().runUntilRootShows());
        // Every test starts on the share tab with the PC listed and no file
        // list open, whatever the test before it left.
        if (auto list = lifeFileListOnTop()) {
            list->computerListButtonClicked();
            world().driver().advance(1);
        }
        world().driver().tap(*world().root()->shareBtn());
        ASSERT_TRUE(world().runUntil(listed, 60));
        world().driver().runUntilIdle();
    }
    // The PC's file list opened by a tap on its cell.
    static std::shared_ptr<ShareFileListViewController> openFileList() {
        world().driver().tap(*share_test::cellAt(*sharePage()->gridView(), 0));
        // The page can be on top before its files arrive, so the wait is for the host's 3 files as
        // well. Null tells the caller to fail, since ASSERT cannot be used in a function that
        // returns a value.
        if (!world().runUntil([] { auto l = lifeFileListOnTop(); return l && l->fileArray().size() == 3; }, 30))
            return nullptr;
        world().driver().advance(1); // the push slides in
        return lifeFileListOnTop();
    }
    // Two entries are the PC and the entry for adding a computer. Needs the share page to exist.
    static bool listed() {
        auto page = sharePage();
        return page->isSearchFinished() && page->hostsArray().size() == 2;
    }
};

TEST_F(ShareLifeCycle, TheBackgroundWithTheAddPageUpDismissesItEmptiesTheListAndActiveSearchesAgain) {
    auto page = sharePage();
    page->showAddHostAlert();
    world().driver().advance(1);
    ASSERT_TRUE(presented<ShareAddComputerViewController>());
    ASSERT_TRUE(page->isAddHostModalViewShowed());
    world().driver().enterBackground();
    world().driver().advance(1);
    EXPECT_FALSE(presented<ShareAddComputerViewController>());
    EXPECT_FALSE(page->isAddHostModalViewShowed());
    // The entry for adding a computer is gone too, so listed() below cannot be met by the old
    // contents.
    EXPECT_TRUE(page->hostsArray().empty());
    EXPECT_TRUE(page->isActiveFromBackGround());
    const int probes = g_lifePc->hits("/cv_server_info");
    world().driver().enterForeground();
    world().driver().becomeActive();
    EXPECT_FALSE(page->isActiveFromBackGround());
    ASSERT_TRUE(world().runUntil(listed, 60));
    EXPECT_GT(g_lifePc->hits("/cv_server_info"), probes);
}

TEST_F(ShareLifeCycle, TheBackgroundWithAFileListOnTopEmptiesItAndReconnectsOnReturn) {
    auto page = sharePage();
    auto list = openFileList();
    ASSERT_TRUE(list) << "a host without a password opens at once";
    world().driver().enterBackground();
    EXPECT_TRUE(page->isActiveFromBackGround());
    EXPECT_EQ(list->fileArray().size(), 3u) << "the list stays while in the background";
    const int lists = g_lifePc->hits("/filelist.xml");
    world().driver().enterForeground();
    world().driver().becomeActive();
    // Checked before waiting: if the old 3 files were still there, the wait below would pass
    // without a reconnect.
    EXPECT_TRUE(list->fileArray().empty()) << "emptied while it reconnects";
    ASSERT_TRUE(world().runUntil([&] { return list->fileArray().size() == 3; }, 30));
    EXPECT_EQ(lifeFileListOnTop(), list);
    EXPECT_GE(g_lifePc->hits("/filelist.xml"), lists + 2) << "the connect check, then the list";
    // The flag is false although the list is still on top, so it does not tell whether that page
    // is open.
    EXPECT_FALSE(page->isFileListViewExists());
}

TEST_F(ShareLifeCycle, ANetworkChangePopsTheFileListAndSearches) {
    auto page = sharePage();
    ASSERT_TRUE(openFileList());
    const double before = page->lastUpdateDate().timeIntervalSince1970();
    // Moves the clock on, so that a new search gets a later date than the one read above.
    world().driver().advance(2);
    page->onNetworkChanged(Value(platform::Array{Value(1), Value("ReachableViaWiFi")}));
    world().driver().advance(1);
    EXPECT_FALSE(lifeFileListOnTop());
    EXPECT_EQ(share_test::shareNav()->viewControllers().size(), 1u);
    EXPECT_FALSE(page->shareFileListController());
    EXPECT_GT(page->lastUpdateDate().timeIntervalSince1970(), before) << "a new search";
    ASSERT_TRUE(world().runUntil(listed, 60));
}

TEST_F(ShareLifeCycle, AListThePcRefusesClosesTheFileListPage) {
    auto page = sharePage();
    auto list = openFileList();
    ASSERT_TRUE(list);
    auto knob = platform::HttpRequest::make("http://" + at(2) + ":1562/_ctl/status");
    knob->setTimeout(10);
    knob->setMethod("POST");
    knob->appendBody("500");
    // The 500 must be in force before the refresh, or the list would simply load again.
    ASSERT_TRUE(knob->sendSynchronously() && knob->statusCode() == 200);
    list->refreshFileList();
    ASSERT_TRUE(world().runUntil([] { return !lifeFileListOnTop(); }, 30)) << "back to the host list";
    EXPECT_TRUE(list->fileArray().empty());
    EXPECT_FALSE(page->shareFileListController());
    knob = platform::HttpRequest::make("http://" + at(2) + ":1562/_ctl/status");
    knob->setTimeout(10);
    knob->setMethod("POST");
    // The host outlives this test, so the forced status is taken back for the tests that follow.
    knob->appendBody("0");
    ASSERT_TRUE(knob->sendSynchronously());
    world().driver().advance(1);
}

TEST_F(ShareLifeCycle, ShownAgainAfterFiveMinutesTheTabSearchesAgainNotBefore) {
    auto page = sharePage();
    auto root = world().root();
    world().driver().tap(*root->localBtn());
    world().driver().advance(100);
    const double first = page->lastUpdateDate().timeIntervalSince1970();
    world().driver().tap(*root->shareBtn());
    world().driver().advance(1);
    EXPECT_EQ(page->lastUpdateDate().timeIntervalSince1970(), first) << "shown again within 300 s";
    world().driver().tap(*root->localBtn());
    // The return after 100 s started no search and left the date alone, so by now it is at least
    // 100 + 1 + 300 = 401 s old, past the limit of 300.
    world().driver().advance(300);
    world().driver().tap(*root->shareBtn());
    world().driver().advance(1);
    EXPECT_GT(page->lastUpdateDate().timeIntervalSince1970(), first);
    ASSERT_TRUE(world().runUntil(listed, 60));
}

} // namespace
