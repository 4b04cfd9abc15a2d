// The share host page's searches by network state, its own time-out, and
// where a typed password may go, against the real share module on a
// loopback subnet of the test's own.
#include "app/transfer/SharePasswordInputViewController.h"
#include "app/transfer/tests/share_world.h"
#include "platform/ui/control.h"

using platform::Value;
using share_test::at;
using share_test::PcHost;
using share_test::presented;
using share_test::sharePage;

namespace {

std::unique_ptr<PcHost> g_twinA, g_twinB;

// Two computers of one name: A on the network at first, B after it left.
class ShareTwins : public app_test::LaunchedSuite {
protected:
    static void SetUpTestSuite() {
        app_test::LaunchScenario s;
        s.before = [] {
            lan_search_set_local_address_source(&share_test::subnetSource);
            g_twinA = std::make_unique<PcHost>(at(2), "-", "pw1", app_test::AppWorld::get().scratch() + "/pcs", "双胞胎");
        };
        launchWith(s);
    }
    static void TearDownTestSuite() {
        LaunchedSuite::TearDownTestSuite();
        lan_search_set_local_address_source(nullptr);
        g_twinA.reset();
        g_twinB.reset();
    }
    void SetUp() override {
        LaunchedSuite::SetUp();
        ASSERT_TRUE(g_twinA && g_twinA->ready());
        ASSERT_TRUE(world().runUntilRootShows());
    }
};

TEST_F(ShareTwins, APasswordGoesOnlyToTheComputerWhosePageAskedForIt) {
    world().driver().tap(*world().root()->shareBtn());
    auto page = sharePage();
    ASSERT_TRUE(world().runUntil([&] { return page->isSearchFinished() && page->hostsArray().size() == 2; }, 60));
    world().driver().runUntilIdle();
    world().driver().tap(*share_test::cellAt(*page->gridView(), 0));
    world().driver().advance(1);
    auto ask = presented<SharePasswordInputViewController>();
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->hostNameString(), "连接到双胞胎的电脑");
    // A leaves; B of the same name answers the next search and takes A's place.
    g_twinA->stop();
    g_twinB = std::make_unique<PcHost>(at(3), "-", "pw1", world().scratch() + "/pcs", "双胞胎");
    ASSERT_TRUE(g_twinB->ready());
    page->doSearchHost();
    ASSERT_TRUE(world().runUntil([&] { return page->isSearchFinished() && page->hostsArray().size() == 2; }, 60));
    ASSERT_EQ(page->hostsArray()[0]->hostIp, at(3));
    ASSERT_EQ(presented<SharePasswordInputViewController>(), ask) << "the page stays up over the search";
    ASSERT_TRUE(world().driver().type("pw1"));
    ask->connectButtonClicked(Value());
    world().runUntil([] { return false; }, 1.5);
    EXPECT_EQ(g_twinB->hits("/filelist.xml"), 0) << "B never asked for A's password";
    EXPECT_EQ(page->lastReqConnectHostIp(), "");
    EXPECT_EQ(share_test::shareNav()->viewControllers().size(), 1u);
}

TEST_F(ShareTwins, CellularAndNoNetworkShowTheirViewsAndProbeNothing) {
    // Whichever twin is on the network: B once the test above sent A away.
    PcHost *const twin = g_twinB ? g_twinB.get() : g_twinA.get();
    ASSERT_TRUE(twin->ready());
    world().driver().tap(*world().root()->shareBtn());
    auto page = sharePage();
    ASSERT_TRUE(world().runUntil([&] { return page->isSearchFinished() && page->hostsArray().size() == 2; }, 60));
    world().media().setNetwork("wwan0");
    ASSERT_TRUE(world().runUntil([&] { return page->view()->viewWithTag(201) != nullptr; }, 20));
    const int probes = twin->hits("/cv_server_info");
    world().runUntil([] { return false; }, 1.5);
    EXPECT_EQ(twin->hits("/cv_server_info"), probes) << "no search on a cellular network";
    EXPECT_TRUE(page->hostsArray().empty());
    EXPECT_FALSE(page->view()->viewWithTag(700));

    world().media().setNetwork("");
    ASSERT_TRUE(world().runUntil([&] { return page->view()->viewWithTag(700) != nullptr; }, 20));
    auto notFound = page->view()->viewWithTag(700);
    for (int64_t tag : {701, 702, 703}) {
        auto button = std::dynamic_pointer_cast<platform::Control>(notFound->viewWithTag(tag));
        ASSERT_TRUE(button) << tag;
        EXPECT_FALSE(button->isEnabled()) << tag;
    }
    EXPECT_FALSE(page->networkImageView()->isHidden());
    EXPECT_FALSE(page->view()->viewWithTag(201)) << "the cellular view goes";
    world().runUntil([] { return false; }, 1.5);
    EXPECT_EQ(twin->hits("/cv_server_info"), probes);

    // Back on Wi-Fi the search finds the twin again, listed before the add entry.
    world().media().setNetwork("eth0");
    ASSERT_TRUE(world().runUntil([&] { return page->isSearchFinished() && page->hostsArray().size() == 2; }, 60));
    EXPECT_EQ(page->hostsArray()[0]->hostIp, twin->address());
    EXPECT_TRUE(page->hostsArray()[1]->isAddComputerEntry());
    EXPECT_FALSE(page->view()->viewWithTag(700));
}

// No PC on the subnet: every search ends with the not-found view; the page's
// own time-out acts only 120 to 123 s after the latest search began.
class ShareTimeOut : public app_test::LaunchedSuite {
protected:
    static void SetUpTestSuite() {
        app_test::LaunchScenario s;
        s.before = [] { lan_search_set_local_address_source(&share_test::subnetSource); };
        launchWith(s);
    }
    static void TearDownTestSuite() {
        LaunchedSuite::TearDownTestSuite();
        lan_search_set_local_address_source(nullptr);
    }
    void SetUp() override {
        LaunchedSuite::SetUp();
        ASSERT_TRUE(world().runUntilRootShows());
        ASSERT_TRUE(sharePage()) << "made with the first main page";
    }
};

TEST_F(ShareTimeOut, AnEarlierSearchesTimeOutDoesNothingTheLatestOneActs) {
    world().driver().tap(*world().root()->shareBtn());
    auto page = sharePage();
    auto notFoundAfterItsEnd = [&] {
        EXPECT_TRUE(world().runUntil([&] { return page->isSearchFinished() && page->view()->viewWithTag(700); }, 30));
        return page->view()->viewWithTag(700);
    };
    page->doSearchHost(); // T
    ASSERT_TRUE(notFoundAfterItsEnd());
    world().driver().advance(60);
    page->doSearchHost(); // T + 60
    const platform::ViewPtr shown = notFoundAfterItsEnd();
    ASSERT_TRUE(shown);
    world().driver().advance(60.5); // T + 120: the first time-out, 60 s after the latest start
    EXPECT_EQ(page->view()->viewWithTag(700), shown) << "nothing made a new not-found view";
    world().driver().advance(60); // T + 180: the latest search's time-out
    const platform::ViewPtr after = page->view()->viewWithTag(700);
    ASSERT_TRUE(after);
    EXPECT_NE(after, shown) << "the time-out showed the not-found view anew";
    EXPECT_TRUE(page->hostsArray().empty());
}

TEST_F(ShareTimeOut, APasswordWithNoEntryTappedSendsNothing) {
    auto page = sharePage();
    ASSERT_TRUE(page->hostsArray().empty());
    ASSERT_EQ(page->currentSelectIndex(), -1);
    // Index -1 lies below an empty list's count: no entry to read.
    page->connectHostByPassword(Value(platform::Array{Value("abc123"), Value("连接到电脑")}));
    EXPECT_EQ(page->currentSelectIndex(), -1);
    EXPECT_EQ(page->lastReqConnectHostIp(), "");
    EXPECT_TRUE(page->isCanPressCellAgain());
}

} // namespace
