// The share tab's host page and file list against the real share module:
// the engine's LAN search scans a /29 loopback subnet of the test's own,
// where PC hosts (tools/demo_catalogue/pc_host.py) share the demo media.
// Each suite is one launch in a process of its own. A test of ShareHosts
// starts on the listed tab with nothing over it; what can be seen only once
// in a launch (the badge before the tab first opens, the first password a
// host asks for) has a suite, and so a launch, of its own.
#include <functional>
#include "app/shell/AppDelegate.h"
#include "app/shell/AssistLayer.h"
#include "app/shell/PlayerLayer.h"
#include "app/transfer/ShareAddComputerViewController.h"
#include "app/transfer/SharePasswordInputViewController.h"
#include "app/transfer/tests/share_world.h"
#include "platform/media/eagl.h"
#include "player/control/PlayerAdapter.h"
#include "player/screen/LumoPlayerController.h"
#include "player/screen/LumoPlayerViewController.h"
#include "player/screen/LumoVideoView.h"
#include "framework/CV/CVFramework.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/environment.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "widgets/CVToast.h"

using platform::Value;
using share_test::at;
using share_test::cellAt;
using share_test::labelText;
using share_test::PcHost;
using share_test::presented;
using share_test::replyOf;
using share_test::sharePage;

namespace {

// These live at file scope because the launch hook, a lambda without captures, creates them, the
// tests read their request counts, and the suite's teardown ends them.
std::unique_ptr<PcHost> g_demo, g_open99, g_big, g_zero;

// Gives the position in hostsArray, which the tests also use as the grid index, or -1 when no
// entry has the name. The hostName check comes first because an entry may have none.
int64_t indexOfName(const std::string &name) {
    const auto &hosts = sharePage()->hostsArray();
    for (size_t i = 0; i < hosts.size(); ++i)
        if (hosts[i]->hostName && *hosts[i]->hostName == name) return static_cast<int64_t>(i);
    return -1;
}

// Null both when there is no navigation stack and when another page is on top, so callers can poll
// it while a push is still under way.
std::shared_ptr<ShareFileListViewController> fileListOnTop() {
    auto nav = share_test::shareNav();
    return nav ? std::dynamic_pointer_cast<ShareFileListViewController>(nav->topViewController()) : nullptr;
}

// Four PCs: one asks for a password and shares three files, the others
// share none but report 99, 100 and 0 files.
class ShareHosts : public app_test::LaunchedSuite {
protected:
    static void SetUpTestSuite() {
        // OpenAL Soft reads this variable when it picks its output; the null driver lets playback
        // run on a machine without a sound device. It therefore has to be set before the app
        // launches.
        setenv("ALSOFT_DRIVERS", "null", 1);
        app_test::LaunchScenario s;
        // The search gets the test's subnet and the four PCs are created in this hook, so the
        // app's first search has something to find.
        s.before = [] {
            lan_search_set_local_address_source(&share_test::subnetSource);
            const std::string dir = app_test::AppWorld::get().scratch() + "/pcs";
            g_demo = std::make_unique<PcHost>(at(2), "-", "abc123", dir, "演示用户");
            // The three PCs without a password answer with a prepared reply that carries their
            // file count. 99 and 100 lie on either side of the point where the badge changes to
            // 99+, and 0 is the case without a badge.
            g_open99 = std::make_unique<PcHost>(at(3), replyOf("Open PC", at(3), 99, false), "", dir);
            g_big = std::make_unique<PcHost>(at(4), replyOf("Big PC", at(4), 100, false), "", dir);
            g_zero = std::make_unique<PcHost>(at(5), replyOf("Zero PC", at(5), 0, false), "", dir);
        };
        launchWith(s);
        if (world().launched()) world().media().setWantsFrames(true);
    }
    // The app is taken down first, while its hosts and address source still exist; then the source
    // is cleared and the PCs end.
    static void TearDownTestSuite() {
        LaunchedSuite::TearDownTestSuite();
        lan_search_set_local_address_source(nullptr);
        g_demo.reset();
        g_open99.reset();
        g_big.reset();
        g_zero.reset();
    }
    // Each test inherits whatever the one before left in the shared launch, so this walks back to
    // the host page: sheet, then player, then file list, and lastly a tap on the share button.
    void SetUp() override {
        LaunchedSuite::SetUp();
        ASSERT_TRUE(g_demo && g_demo->ready() && g_open99->ready() && g_big->ready() && g_zero->ready());
        ASSERT_TRUE(world().runUntilRootShows());
        if (!startsOnTheTab()) return;
        // Back to the host page: no form sheet, no file list, no player.
        world().ui()->dismissModalFormSheetAnimated(false);
        // Quitting the player takes time, so the test waits up to 20 s for the playing flag to
        // drop before it touches the pages beneath.
        if (auto layer = world().delegate()->objPlayerLayer(); layer && layer->bIsPlaying()) {
            layer->quitPlayerAnimated(false);
            world().runUntil([&] { return !layer->bIsPlaying(); }, 20);
        }
        if (auto list = fileListOnTop()) list->computerListButtonClicked();
        world().driver().advance(1);
        world().driver().tap(*world().root()->shareBtn());
        // Both conditions are needed: the entries may all be there while the search is still
        // running, and a late answer would then change the list under a test.
        ASSERT_TRUE(world().runUntil([] { return sharePage()->isSearchFinished() && allFourListed(); }, 60));
        world().driver().advance(1); // a tap's half-second guard is over
        world().driver().runUntilIdle();
    }
    // A suite that must see the app before the tab opens overrides this with false, and SetUp then
    // stops once the root shows.
    virtual bool startsOnTheTab() const { return true; }
    // The demo PC's file list on top, its password typed when it asks.
    static std::shared_ptr<ShareFileListViewController> openDemoList() {
        // Works in whatever order the tests run. A demo PC not yet connected asks for its password
        // and gets it; one already connected opens its list directly. Null means that the PC is
        // not listed, the typing failed or the three files never came.
        auto page = sharePage();
        const int64_t demo = indexOfName("演示用户");
        if (demo < 0) return nullptr;
        world().driver().tap(*cellAt(*page->gridView(), demo));
        world().driver().advance(1);
        if (auto ask = presented<SharePasswordInputViewController>()) {
            if (!world().driver().type("abc123")) return nullptr;
            ask->connectButtonClicked(Value());
        }
        if (!world().runUntil([] { auto l = fileListOnTop(); return l && l->fileArray().size() == 3; }, 30)) return nullptr;
        world().driver().advance(1); // the push slides in
        return fileListOnTop();
    }
    // The count covers the whole launch, so tests compare it with a value taken beforehand and do
    // not expect a fixed number.
    static size_t pcShareTasks() {
        return cv_protoCallGet(platform::Selector("getLocalMovieList:"), Value(platform::Array{Value(6), Value(0)})).count();
    }
    // The file just tapped plays from the PC: its first picture within a
    // generous limit, then pictures keep coming and the position advances;
    // the player is closed again.
    static void expectPlaysFromThePc(const ShareFileData &file) {
        auto layer = world().delegate()->objPlayerLayer();
        // Looked up afresh at each call, because the player is absent before the file opens and
        // again after it quits; null stands for both.
        const auto screen = [&] { return layer->lumoPlayer() ? layer->lumoPlayer()->screen() : nullptr; };
        // A failed ASSERT leaves this helper alone; the calling test goes on with its next line.
        ASSERT_TRUE(world().runUntil([&] { return screen() && screen()->isLoadFileSuccess(); }, 40))
            << "the PC's file never opened; its log:\n" << g_demo->log();
        auto s = screen();
        auto glLayer = s->lumoVideoView->glLayer();
        EXPECT_TRUE(world().runUntil([&] { return glLayer->framesShown() >= 1; }, 20)) << "no first picture";
        const auto position = [&] {
            return playerAdapterCallFunc("getPlayerCurrentTime:", Value(), s->playerAdapter()).intValue();
        };
        // The starting values are taken after the first picture. If 3 frames have been shown by
        // then, the wait ends at 8 or more, and only when the position has moved too, so a frozen
        // picture or a stalled clock fails.
        const uint64_t frames = glLayer->framesShown();
        const int64_t at = position();
        EXPECT_TRUE(world().runUntil([&] { return glLayer->framesShown() >= frames + 5 && position() > at; }, 30))
            << "frames " << glLayer->framesShown() << " position " << position();
        EXPECT_TRUE(layer->isPlaying());
        EXPECT_GE(g_demo->hits("/" + file.fileCID + "_"), 1) << "the bytes came from the PC";
        layer->quitPlayerAnimated(false);
        // Waits for the screen to go as well as the playing flag, so the next test finds no player
        // left over.
        world().runUntil([&] { return !layer->bIsPlaying() && !screen(); }, 20);
    }
    // Five entries are the four PCs plus the add-computer entry, which has to be last. The size is
    // compared before back() is called, so an empty list is never read.
    static bool allFourListed() {
        auto page = sharePage();
        return page && page->hostsArray().size() == 5 && page->hostsArray().back()->isAddComputerEntry();
    }
};

// The badge and the toast as the home page shows them before the share tab
// has ever opened.
class ShareHostsBeforeTheTab : public ShareHosts {
protected:
    bool startsOnTheTab() const override { return false; }
};

// The demo PC as it is first tapped in a launch, its password not yet known.
class ShareHostsFirstPassword : public ShareHosts {};

TEST_F(ShareHostsBeforeTheTab, TheBadgeCountsTheHostsAndTheToastIsMadeOnce) {
    // The first main page's appearance loads the share page, which searches.
    ASSERT_TRUE(world().runUntil(allFourListed, 60)) << sharePage()->hostsArray().size();
    // Five entries are listed but the badge says 4, since the add-computer entry is left out.
    EXPECT_EQ(world().root()->shareBadgeNumber(), 4) << "posted with each host merged off screen";
    auto page = sharePage();
    // A host answering again after the search ended (its saved password
    // checked, or a second search) keeps the count of computers: the
    // add-computer entry listed last is not one.
    ASSERT_TRUE(page->isSearchFinished());
    // Hands the page an answer directly, as the search would: an array of addresses. This one
    // belongs to the demo PC, so it must merge into the existing entry, leaving 5 entries and a
    // badge of 4.
    page->rspSearchShareHosts(Value(platform::Array{Value(share_test::at(2))}));
    EXPECT_EQ(page->hostsArray().size(), 5u);
    EXPECT_EQ(world().root()->shareBadgeNumber(), 4);
    ASSERT_TRUE(page->toastView());
    EXPECT_EQ(page->toastView()->superview(), world().root()->view()) << "over the home page, its stack at its root";
    // The toast view already exists here while the number stored under this key is 0.
    EXPECT_EQ(platform::UserDefaults::standard().objectForKey(ShareViewController::kToastShowTimesKey), Value(0));
}

TEST_F(ShareHosts, TheTabListsEveryHostBeforeTheAddEntryWithItsFileCount) {
    auto page = sharePage();
    EXPECT_TRUE(world().root()->shareBadge()->isHidden()) << "hidden on the first appearance on Wi-Fi";
    EXPECT_FALSE(page->isFirstAppear());
    world().driver().runUntilIdle();
    // The file count becomes text in three ways: up to 99 as it is, 100 as 99+, and 0 as an empty
    // label with its badge view hidden. The demo PC's 3 is the number of files it really shares.
    const struct {
        const char *name;
        const char *count;
        bool badgeShown;
    } cases[] = {{"演示用户", "3", true}, {"Open PC", "99", true}, {"Big PC", "99+", true}, {"Zero PC", "", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cells are found by name because the test does not count on the order in which the PCs
        // answered.
        const int64_t i = indexOfName(c.name);
        ASSERT_GE(i, 0);
        auto cell = cellAt(*page->gridView(), i);
        ASSERT_TRUE(cell);
        EXPECT_EQ(labelText(cell->viewWithTag(300)), c.name);
        EXPECT_EQ(labelText(cell->viewWithTag(302)), c.count);
        EXPECT_EQ(!cell->viewWithTag(305)->isHidden(), c.badgeShown);
    }
    // Index 4 is the fifth cell, right after the four PCs.
    auto add = cellAt(*page->gridView(), 4);
    EXPECT_EQ(labelText(add->viewWithTag(300)), "添加电脑");
    // A host answering again keeps its one entry.
    page->rspSearchShareHosts(Value(platform::Array{Value(at(3))}));
    EXPECT_EQ(page->hostsArray().size(), 5u);
    EXPECT_TRUE(page->hostsArray().back()->isAddComputerEntry());
}

TEST_F(ShareHostsFirstPassword, AWrongPasswordMarksTheHostAndAsksAgainTheRightOneOpensItsFiles) {
    auto page = sharePage();
    const int64_t demo = indexOfName("演示用户");
    ASSERT_GE(demo, 0);
    world().driver().tap(*cellAt(*page->gridView(), demo));
    world().driver().advance(1);
    auto ask = presented<SharePasswordInputViewController>();
    ASSERT_TRUE(ask);
    // The sheet's title is the host's name set between 连接到 and 的电脑.
    EXPECT_EQ(ask->hostNameString(), "连接到演示用户的电脑");
    EXPECT_TRUE(ask->errorLabel()->isHidden());
    ASSERT_TRUE(world().driver().type("wrong1"));
    ask->connectButtonClicked(Value());
    // The refused password brings up a new page object, so the wait asks for one that differs from
    // the first. The view must be loaded before its error label can be read.
    ASSERT_TRUE(world().runUntil([&] {
        auto again = presented<SharePasswordInputViewController>();
        return again && again != ask && again->isViewLoaded() && !again->errorLabel()->isHidden();
    }, 30));
    // The index is looked up again in case the list changed while the password was being checked.
    const int64_t i = indexOfName("演示用户");
    EXPECT_EQ(page->hostsArray()[static_cast<size_t>(i)]->connectStatusNumber, 1);
    EXPECT_EQ(labelText(cellAt(*page->gridView(), i)->viewWithTag(301)), "未连接");
    auto again = presented<SharePasswordInputViewController>();
    // The new sheet needs time to come up and take the keyboard, or the typed text would not land
    // in its field.
    world().driver().advance(1);
    ASSERT_TRUE(world().driver().type("abc123"));
    again->connectButtonClicked(Value());
    ASSERT_TRUE(world().runUntil([] { auto l = fileListOnTop(); return l && l->fileArray().size() == 3; }, 30));
    auto list = fileListOnTop();
    world().driver().advance(1); // the push slides in
    EXPECT_EQ(labelText(list->hostNameLabel()), "演示用户的电脑");
    // Posters: asked once each and shown.
    ASSERT_TRUE(world().runUntil([&] {
        for (const auto &f : list->fileArray())
            if (!f->posterPath) return false;
        return true;
    }, 30));
    world().driver().runUntilIdle();
    // Three files and exactly three requests: a poster fetched again when the grid redraws would
    // push the count higher.
    EXPECT_EQ(g_demo->hits("/poster/"), 3);
    auto poster = std::dynamic_pointer_cast<platform::ImageView>(cellAt(*list->gridView(), 0)->viewWithTag(200));
    ASSERT_TRUE(poster && poster->image());
    // The width tells the two pictures apart, as the check for an image alone would also pass with
    // the default one.
    EXPECT_EQ(poster->image()->size().width, 250) << "the PC's poster, not the default";
    // 3152119 bytes divided by 1048576 is about 3.006, so the label reads 3.01MB.
    EXPECT_EQ(labelText(cellAt(*list->gridView(), 0)->viewWithTag(203)), ShareFileListViewController::sizeText(3152119));
}

TEST_F(ShareHosts, DownloadAddsAPcShareTaskAndMarksTheFileTheSameAgainSaysItExists) {
    auto list = openDemoList();
    ASSERT_TRUE(list);
    // Other tests in this launch may have added tasks already, hence the count taken before the
    // tap.
    const size_t tasksBefore = pcShareTasks();
    auto cell = cellAt(*list->gridView(), 1);
    auto button = std::dynamic_pointer_cast<platform::Button>(cell->viewWithTag(204));
    ASSERT_TRUE(button && !button->isHidden());
    EXPECT_TRUE(button->isExclusiveTouch());
    world().driver().tap(*button);
    world().driver().advance(1);
    EXPECT_EQ(list->fileArray()[1]->statusNumber, 1);
    // The cell is fetched again because the grid may have replaced it when the file's status
    // changed. The status label now takes the place of the download button.
    cell = cellAt(*list->gridView(), 1);
    EXPECT_FALSE(cell->viewWithTag(201)->isHidden());
    EXPECT_EQ(labelText(cell->viewWithTag(201)), "已创建");
    EXPECT_TRUE(cell->viewWithTag(204)->isHidden());
    EXPECT_EQ(pcShareTasks(), tasksBefore + 1) << "a PC-share download task on the local module";
    // On Wi-Fi, with nothing ever ticked: not the network-advice panel,
    // whose text would say the download uses the cellular network, but the
    // plain message in the page.
    EXPECT_FALSE(world().root()->presentedViewController());
    EXPECT_TRUE(list->isDownloadModalShowed());
    auto message = list->view()->viewWithTag(7000);
    ASSERT_TRUE(message);
    // The search calls itself through the captured reference, which is why it is a std::function
    // with a name. It walks the whole subview tree, so the test does not depend on how the message
    // is nested.
    std::function<bool(const platform::ViewPtr &)> says = [&](const platform::ViewPtr &v) {
        if (labelText(v) == "添加任务成功！") return true;
        for (const auto &sub : v->subviews())
            if (says(sub)) return true;
        return false;
    };
    EXPECT_TRUE(says(message));
    // With the second already spent after the tap, 3.5 s have passed, well beyond the message's 2
    // s.
    world().driver().advance(2.5);
    EXPECT_FALSE(list->view()->viewWithTag(7000)) << "gone after its 2 s";
    // The same file again, through a button titled with its index.
    auto again = platform::Button::buttonWithType(platform::ButtonType::Custom);
    // downloadButtonClicked takes the file's index from the button's title. The cell's own button
    // is hidden by now, so a loose one titled 1 stands for the file downloaded above.
    again->setTitle(std::string("1"), platform::kControlStateNormal);
    list->downloadButtonClicked(Value(again));
    world().driver().runUntilIdle();
    auto alert = world().driver().alertVisible();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, "任务已经存在");
    // The alert has to be closed here, since the last check expects none to be visible.
    world().driver().tapAlertButton(0);
    // A title naming no listed file does nothing.
    again->setTitle(std::string("7"), platform::kControlStateNormal);
    // The list has three files, indexes 0 to 2, so 7 is out of range and must raise neither an
    // alert nor a task message.
    list->downloadButtonClicked(Value(again));
    world().driver().runUntilIdle();
    EXPECT_FALSE(world().driver().alertVisible());
}

TEST_F(ShareHosts, SizeTexts) {
    // Up to 1000 MB the text stays in MB. At 1001 MB it changes to GB with a divisor of 1024: 1001
    // / 1024 is 0.9775, shown as 0.98GB. Zero bytes still give two decimals.
    const struct {
        uint64_t bytes;
        const char *text;
    } cases[] = {{1000ull * 1048576, "1000.00MB"}, {1001ull * 1048576, "0.98GB"}, {3152119, "3.01MB"}, {0, "0.00MB"}};
    for (const auto &c : cases) EXPECT_EQ(ShareFileListViewController::sizeText(c.bytes), c.text) << c.bytes;
}

TEST_F(ShareHosts, AddingAListedAddressSaysSoAnAddressWithoutAPcFails) {
    auto list = openDemoList();
    ASSERT_TRUE(list);
    list->computerListButtonClicked();
    world().driver().advance(1);
    auto page = sharePage();
    // One controller left on the stack means the file list was popped and the host page is
    // showing.
    EXPECT_EQ(share_test::shareNav()->viewControllers().size(), 1u);
    // This is the demo PC's own address. The refusal is there as soon as the call returns, and
    // nAddHostType stays 0 because no attempt was started.
    page->addComputerByIpAddress(at(2));
    EXPECT_EQ(page->addComputerStatusLabel()->text(), "添加的电脑已存在");
    EXPECT_FALSE(page->addComputerStatusLabel()->isHidden());
    EXPECT_EQ(page->nAddHostType(), 0);
    // No PC of this suite listens at at(6), so the attempt starts, shown by the 2 and the adding
    // text, and can only end in failure.
    page->addComputerByIpAddress(at(6));
    EXPECT_EQ(page->nAddHostType(), 2);
    EXPECT_EQ(page->descriptionLabel()->text(), ShareViewController::kAddingText);
    // The return to 0 marks the end of the attempt; the failure text is read after that.
    ASSERT_TRUE(world().runUntil([&] { return page->nAddHostType() == 0; }, 60));
    EXPECT_EQ(page->addComputerStatusLabel()->text(), "添加电脑失败");
    EXPECT_FALSE(page->addComputerStatusLabel()->isHidden());
}

TEST_F(ShareHosts, APasswordWithOtherCharactersIsNotSentAndThePageComesBackWithItsError) {
    auto page = sharePage();
    // Earlier tests may have fetched the list already, so the proof that nothing was sent is that
    // this count has not changed by the end.
    const int filelists = g_demo->hits("/filelist.xml");
    const std::string name = "演示用户";
    page->showPasswordInputAlertView_showError(&name, false);
    world().driver().advance(1);
    ASSERT_TRUE(presented<SharePasswordInputViewController>());
    // The exclamation mark is the offending character. The array has the layout the password form
    // sends, password first and title second.
    page->connectHostByPassword(Value(platform::Array{Value("abc!"), Value("连接到演示用户的电脑")}));
    world().driver().advance(0.2);
    EXPECT_FALSE(presented<SharePasswordInputViewController>()) << "dismissed";
    // At 0.2 s the first sheet is gone; at 0.35 s in all the next one must be up. Checking both
    // moments shows that the page really went and came back.
    world().driver().advance(0.15);
    auto again = presented<SharePasswordInputViewController>();
    ASSERT_TRUE(again);
    world().driver().advance(1);
    EXPECT_FALSE(again->errorLabel()->isHidden());
    world().ui()->dismissModalFormSheetAnimated(false);
    world().driver().advance(1);
    EXPECT_EQ(g_demo->hits("/filelist.xml"), filelists);
}

TEST_F(ShareHosts, TwoTapsWithinHalfASecondAreHandledOnce) {
    auto page = sharePage();
    // The add entry is last. With five entries it is index 4, which the five-column grid turns
    // into row 0, column 4.
    const int64_t add = static_cast<int64_t>(page->hostsArray().size()) - 1;
    ASSERT_TRUE(page->hostsArray().back()->isAddComputerEntry());
    platform::TableView &grid = *page->gridView();
    page->gridView_didSelectCellAtRow_column(grid, add / 5, add % 5);
    EXPECT_FALSE(page->isCanPressCellAgain());
    auto first = presented<ShareAddComputerViewController>();
    EXPECT_TRUE(first);
    // The first sheet is removed so that a second one, if the repeated tap were handled, could not
    // be mistaken for it.
    world().ui()->dismissModalFormSheetAnimated(false);
    world().driver().advance(0.2);
    page->gridView_didSelectCellAtRow_column(grid, add / 5, add % 5);
    EXPECT_FALSE(presented<ShareAddComputerViewController>()) << "the second tap is ignored";
    // 0.2 s plus 0.4 s is 0.6 s since the first tap, past the half-second guard.
    world().driver().advance(0.4);
    EXPECT_TRUE(page->isCanPressCellAgain());
    EXPECT_TRUE(page->isAddHostModalViewShowed());
    // The sheet was dismissed through the UI layer, so the page was not told and still counts its
    // form as shown. This call delivers the cancel it missed.
    page->shareAddComputerViewCancelButtonClicked();
}

TEST_F(ShareHosts, AFileTappedPlaysFromThePcWithItsPassword) {
    auto page = sharePage();
    // Opening the list once makes sure the PC is connected, even if this test runs first in its
    // launch. The way back and the second tap then check the path without a password.
    ASSERT_TRUE(openDemoList());
    // Once its password is known, the host opens at once.
    ASSERT_TRUE(share_test::shareNav()->viewControllers().size() > 1);
    fileListOnTop()->computerListButtonClicked();
    world().driver().advance(1);
    const int64_t demo = indexOfName("演示用户");
    ASSERT_GE(demo, 0);
    EXPECT_TRUE(page->hostsArray()[static_cast<size_t>(demo)]->isConnected());
    world().driver().tap(*cellAt(*page->gridView(), demo));
    ASSERT_TRUE(world().runUntil([] { auto l = fileListOnTop(); return l && l->fileArray().size() == 3; }, 30))
        << "a connected host opens at once";
    EXPECT_FALSE(presented<SharePasswordInputViewController>());
    auto list = fileListOnTop();
    world().driver().advance(1); // the push slides in
    world().driver().tap(*cellAt(*list->gridView(), 0));
    // The player layer keeps the parameters of the latest request: four values, with the address
    // at 1, the file name at 2 and the file's CID at 3.
    const platform::Array &params = world().delegate()->objPlayerLayer()->callBackVideoParams();
    ASSERT_EQ(params.size(), 4u);
    const auto &file = list->fileArray()[0];
    EXPECT_EQ(params[0], Value(3));
    // rfind with position 0 can match only at the very start, so this is a prefix check. The
    // password typed for the PC has to be part of the address, or the PC could not tell that the
    // player may read the file.
    EXPECT_EQ(params[1].stringValue().rfind("http://ipadlumo:abc123@" + at(2) + ":1562/" + file->fileCID + "_", 0), 0u)
        << params[1].stringValue();
    EXPECT_EQ(params[2], Value(file->fileName));
    EXPECT_EQ(params[3], Value(file->fileCID));
    EXPECT_EQ(list->currentSeletedIndex(), 0);

    expectPlaysFromThePc(*file);
}

TEST_F(ShareHosts, AFileWhoseDownloadIsUnderWayPlaysThroughThatDownload) {
    // The PC sends slowly, so the file's download is still running when
    // the file is tapped: the player reads it through that download.
    auto list = openDemoList();
    ASSERT_TRUE(list);
    const size_t tasksBefore = pcShareTasks();
    // The slower rate is set before the download starts, and it is put back at the end because the
    // later tests of this launch use the same PC.
    ASSERT_TRUE(g_demo->knob("/_ctl/rate", "400000"));
    auto button = std::dynamic_pointer_cast<platform::Button>(cellAt(*list->gridView(), 2)->viewWithTag(204));
    ASSERT_TRUE(button && !button->isHidden());
    world().driver().tap(*button);
    world().driver().advance(1);
    // Clears any sheet the download may have brought up, so that the next tap reaches the cell.
    world().ui()->dismissModalFormSheetAnimated(false);
    world().driver().advance(1);
    const auto &file = list->fileArray()[2];
    EXPECT_EQ(file->statusNumber, 1);
    // The task must exist before the file is tapped, otherwise this would be the same case as
    // plain playback from the PC.
    ASSERT_EQ(pcShareTasks(), tasksBefore + 1);
    world().driver().tap(*cellAt(*list->gridView(), 2));
    const platform::Array &params = world().delegate()->objPlayerLayer()->callBackVideoParams();
    ASSERT_EQ(params.size(), 4u);
    EXPECT_EQ(params[1].stringValue().rfind("http://ipadlumo:abc123@", 0), 0u)
        << "the download had not finished: " << params[1].stringValue();
    expectPlaysFromThePc(*file);
    EXPECT_TRUE(g_demo->knob("/_ctl/rate", "0"));
}

TEST_F(ShareHosts, ReleasingThePageUnregistersItsFiveAnswers) {
    auto centre = CVFramework::getObj()->protoCenter();
    const char *answers[] = {"rspSearchShareHosts:", "rspSearchShareFinished:", "rspCheckSharePass:", "onNetworkChanged:",
                             "onAppStateChanged:"};
    // The app's own share page is already registered for these answers, so the counts do not start
    // from zero and the test compares against them.
    std::vector<size_t> before;
    for (const char *a : answers) before.push_back(centre->receiverCount(a));
    {
        // The page lives only inside this block. Each count rises by one on creation and must be
        // back at its old value after the closing brace; one that stays higher would mean a
        // receiver outlived its page.
        auto page = ShareViewController::create();
        for (size_t i = 0; i < std::size(answers); ++i) EXPECT_EQ(centre->receiverCount(answers[i]), before[i] + 1);
    }
    for (size_t i = 0; i < std::size(answers); ++i) EXPECT_EQ(centre->receiverCount(answers[i]), before[i]) << answers[i];
}

} // namespace
