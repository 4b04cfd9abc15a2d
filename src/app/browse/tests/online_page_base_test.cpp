// The online page base and the network-failed page, in the launched
// application: the no-network tip by status, the shared search screen and
// keyword across pages, the play-history pop-up, the click reports' page
// numbers, and the failed page's frame, centring and retry.
#include "app/browse/ChannelViewController.h"
#include "app/browse/NetworkFailedViewController.h"
#include "app/browse/VideoOnlineController.h"
#include "app/search/SearchViewControllerList.h"
#include "channel_world.h"
#include "platform/ui/button.h"
#include "platform/ui/driver.h"

using namespace channel_test;
using platform::Value;

namespace {

// An online page of a class of its own (page number 0) with a tip view.
class ProbeOnlinePage : public VideoOnlineController {
public:
    // Hands the base the same class name that makeProbePage() later passes as the nib name.
    ProbeOnlinePage() : VideoOnlineController(std::optional<std::string>("ProbeOnlinePage")) {}
    void loadView() override {
        // The base has to load first, so that view() already exists when the tip is added to it.
        VideoOnlineController::loadView();
        networkNoneTip_ = std::make_shared<platform::View>();
        view()->addSubview(networkNoneTip_);
    }
    int refreshes = 0;
};

// Builds the page in two steps, construction and then init, and leaves its view unloaded. Tests
// call view() themselves when they want it loaded, which lets them check what happens before that.
std::shared_ptr<ProbeOnlinePage> makeProbePage() {
    auto page = std::make_shared<ProbeOnlinePage>();
    page->initWithNibName(std::optional<std::string>("ProbeOnlinePage"));
    return page;
}

// Counts the refreshes a failed page asks for. Tests hold it in a shared pointer so that they can
// also check who owns it and destroy it midway.
class RecordingOwner : public platform::Object, public NetworkFailedDelegate {
public:
    int refreshes = 0;
    void Networkrefresh() override { ++refreshes; }
};

class OnlinePageBase : public ChannelSuite {
protected:
    static void SetUpTestSuite() { launchForChannels(); }
    void SetUp() override {
        ChannelSuite::SetUp();
        // The search screen and keyword are shared by all online pages and outlive a single test,
        // so each test starts by clearing them.
        VideoOnlineController::resetSharedSearch();
        // Every test starts with the network up; those that need it down switch it themselves.
        setNetwork("eth0");
    }
};

TEST_F(OnlinePageBase, TheNoNetworkTipFollowsTheStatusAtLoadAndOnEveryChange) {
    struct Row {
        const char *network;
        bool tipHidden;
    };
    // An empty network name stands for no connection and is the one case that shows the tip; both
    // named interfaces hide it.
    const std::vector<Row> rows = {{"", false}, {"eth0", true}, {"wwan0", true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.network);
        setNetwork(r.network);
        auto page = makeProbePage();
        // A change heard before the view loads changes nothing.
        page->onNetworkChanged(Value(platform::Array{Value(int64_t(0)), Value("NotReachable")}));
        // Hearing a change must not load the view as a side effect.
        EXPECT_FALSE(page->isViewLoaded());
        page->view();
        ASSERT_TRUE(page->networkNoneTip());
        EXPECT_EQ(page->networkNoneTip()->isHidden(), r.tipHidden);
        // The broadcast reaches the loaded page.
        for (const Row &to : rows) {
            // Each starting status is followed by all three, its own included, so nine changes are
            // checked, among them ones that repeat the current status.
            setNetwork(to.network);
            EXPECT_EQ(page->networkNoneTip()->isHidden(), to.tipHidden) << "to " << to.network;
        }
    }
}

TEST_F(OnlinePageBase, OnePageLoadsTheUserModuleAndCatchesTwoFingerPans) {
    auto page = makeProbePage();
    page->view();
    ASSERT_TRUE(page->panRecognizer());
    // Minimum and maximum are both two, so one finger or three will not start this pan.
    EXPECT_EQ(page->panRecognizer()->minimumNumberOfTouches(), 2u);
    EXPECT_EQ(page->panRecognizer()->maximumNumberOfTouches(), 2u);
    const auto &recognizers = page->view()->gestureRecognizers();
    // The recognizer must be attached to the page's view, not merely created, or it would receive
    // no touches.
    EXPECT_NE(std::find(recognizers.begin(), recognizers.end(), page->panRecognizer()), recognizers.end());
    EXPECT_TRUE(page->shouldAutorotateToInterfaceOrientation(3));
    EXPECT_TRUE(page->shouldAutorotateToInterfaceOrientation(4));
    EXPECT_FALSE(page->shouldAutorotateToInterfaceOrientation(1));
}

TEST_F(OnlinePageBase, TheSearchScreenAndKeywordAreSharedByEveryOnlinePage) {
    auto first = makeProbePage();
    auto second = makeProbePage();
    first->view();
    second->view();

    // No keyword yet: the screen loads its hot keywords.
    first->onSearchBtnClick(Value());
    auto screen = VideoOnlineController::sharedSearchController();
    ASSERT_TRUE(screen);
    // The argument is true when the screen opens without a keyword and false when it opens with
    // one.
    EXPECT_EQ(screen->lastShowArgument(), std::optional<bool>(true));
    EXPECT_EQ(screen->myparentViewController(), first);
    EXPECT_TRUE(screen->isShown()) << "the search page lies over the root view";

    // An empty keyword counts as none; a keyword written from one page is
    // put into the box opened from another, the same screen.
    first->setSearchPageText("");
    // The empty text is stored as an empty string, not as an absent value, yet the next tap still
    // opens the screen as if there were no keyword.
    EXPECT_EQ(VideoOnlineController::sharedSearchKeyword(), std::optional<std::string>(""));
    second->onSearchBtnClick(Value());
    EXPECT_EQ(screen->lastShowArgument(), std::optional<bool>(true));
    dismissMessageBox();
    first->setSearchPageText("长安十二时辰");
    second->onSearchBtnClick(Value());
    EXPECT_EQ(VideoOnlineController::sharedSearchController(), screen);
    EXPECT_EQ(screen->lastShowArgument(), std::optional<bool>(false));
    // One screen serves both pages, so its parent must move to whichever page opened it last.
    EXPECT_EQ(screen->myparentViewController(), second);
    EXPECT_EQ(screen->searchFiledText(), "长安十二时辰");
    dismissMessageBox();
    // The screen hands a keyword back whole to its parent page.
    const std::string longKeyword(40, 'k');
    screen->setSearchFiledText(longKeyword);
    EXPECT_EQ(VideoOnlineController::sharedSearchKeyword(), std::optional<std::string>(longKeyword));

    // A page's unload releases the screen once it is closed; the next tap
    // makes another.
    second->viewDidUnload();
    EXPECT_EQ(VideoOnlineController::sharedSearchController(), screen) << "on screen, it stays";
    screen->dismissOnTapOtherWhere();
    // Gives the dismissal a second of driver time to finish; until the screen is closed, an unload
    // would keep it.
    driver().advance(1);
    second->viewDidUnload();
    EXPECT_FALSE(VideoOnlineController::sharedSearchController());
    first->onSearchBtnClick(Value());
    EXPECT_TRUE(VideoOnlineController::sharedSearchController());
    // The local pointer still holds the old screen, so a new one cannot reuse its address and the
    // comparison is reliable.
    EXPECT_NE(VideoOnlineController::sharedSearchController(), screen);
    // Closes the second screen as well, so that it does not stay over the root view for later
    // tests.
    VideoOnlineController::sharedSearchController()->dismissOnTapOtherWhere();
    driver().advance(1);
}

TEST_F(OnlinePageBase, AnUnloadKeepsASearchScreenThatIsOnScreen) {
    auto page = makeProbePage();
    page->view();
    page->onSearchBtnClick(Value());
    dismissMessageBox();
    auto screen = VideoOnlineController::sharedSearchController();
    ASSERT_TRUE(screen);
    // Its view lies over the root controller.
    app_test::AppWorld::get().root()->view()->addSubview(screen->view());
    page->viewDidUnload();
    EXPECT_EQ(VideoOnlineController::sharedSearchController(), screen);
    // Taking the view out of its parent is enough to count as closed, without the screen's own
    // dismissal, so the second unload lets go of it.
    screen->view()->removeFromSuperview();
    page->viewDidUnload();
    EXPECT_FALSE(VideoOnlineController::sharedSearchController());
}

TEST_F(OnlinePageBase, AChannelPagesUnloadDropsItsTopBarOutlets) {
    auto page = std::make_shared<ChannelViewController>();
    page->initWithChannelIndex(3, "微电影");
    page->setShortTitle(std::string("dyy"));
    page->view();
    // All six outlets must exist first; otherwise finding them null after the unload would prove
    // nothing.
    ASSERT_TRUE(page->myCenterButton() && page->centerButton() && page->SearchPlay() && page->PlayRecord() &&
                page->SearchTextField() && page->networkNoneTip());
    page->viewDidUnload();
    // Joined with or, so a single outlet that survives the unload fails the check.
    EXPECT_FALSE(page->myCenterButton() || page->centerButton() || page->SearchPlay() || page->PlayRecord() ||
                 page->SearchTextField() || page->networkNoneTip());
}

TEST_F(OnlinePageBase, EveryHistoryTapMakesAFreshPopUp) {
    auto page = makeProbePage();
    page->view();
    page->onPlayBtnClick(Value());
    auto firstPopUp = page->historyCtrl();
    ASSERT_TRUE(firstPopUp);
    auto root = app_test::AppWorld::get().root();
    ASSERT_TRUE(root);
    // The pop-up is placed over the root controller's view and not inside the page that opened it.
    EXPECT_EQ(firstPopUp->view()->superview(), root->view());
    EXPECT_EQ(firstPopUp->view()->alpha(), 1.f);
    firstPopUp->view()->removeFromSuperview();
    page->onPlayBtnClick(Value());
    // firstPopUp keeps the earlier controller alive, so a different pointer really means a second
    // object.
    EXPECT_NE(page->historyCtrl(), firstPopUp);
    EXPECT_EQ(page->historyCtrl()->view()->superview(), root->view());
    // The root view is shared by the whole launch, so the pop-up is removed before the next test.
    page->historyCtrl()->view()->removeFromSuperview();
}

TEST_F(OnlinePageBase, TheFailedPageTakesItsParentFrameWithItsContentCentred) {
    const std::vector<platform::Rect> frames = {{0, 55, 1024, 534}, {0, 50, 1024, 490}, {10, 20, 300, 200}};
    for (const platform::Rect &f : frames) {
        auto page = NetworkFailedViewController::initWithParentFrame(f);
        EXPECT_EQ(page->view()->frame(), f);
        ASSERT_TRUE(page->backgroundView());
        // The centre is in the page's own coordinates, so the frame's origin plays no part: {10,
        // 20, 300, 200} gives (150, 100), not (160, 120).
        EXPECT_EQ(page->backgroundView()->center(), (platform::Point{f.size.width / 2, f.size.height / 2}));
    }
}

TEST_F(OnlinePageBase, ARetryAsksTheOwnerOncePerTapOnlyWithTheNetworkUp) {
    auto owner = std::make_shared<RecordingOwner>();
    auto page = NetworkFailedViewController::initWithParentFrame({0, 55, 1024, 534});
    page->setDelegate(owner);
    page->view();
    // The owner is held weakly.
    EXPECT_EQ(owner.use_count(), 1);

    setNetwork("");
    page->restartButton(Value());
    EXPECT_EQ(owner->refreshes, 0);
    EXPECT_EQ(messageBoxText(), "网络未连接！");
    dismissMessageBox();

    setNetwork("wwan0");
    page->restartButton(Value());
    page->restartButton(Value());
    // Two taps give two refreshes: they are not merged, and the refused tap made without a network
    // is not replayed.
    EXPECT_EQ(owner->refreshes, 2);
    EXPECT_EQ(messageBoxText(), "");

    // Without an owner a retry does nothing.
    owner.reset();
    page->restartButton(Value());
    EXPECT_EQ(messageBoxText(), "");
}

} // namespace
