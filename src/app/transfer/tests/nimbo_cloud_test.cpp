// The cloud tab in the launched application against the demo service's
// cloud: the real cloud and user modules and task manager, members logged
// in through the page's own form; the gate (logged out, plain member, VIP),
// the list and its cells and screenshots, a failing list and an empty
// cloud, play and download with their messages, the BitTorrent page, the
// login events and the size text.
#include <gtest/gtest.h>

#include "app/shell/PlayerLayer.h"
#include "app/account/unionLogin/UnionLoginBarViewController.h"
#include "app/transfer/NimboCellData.h"
#include "app/transfer/ShareViewController.h"
#include "app/transfer/tests/nimbo_world.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"

using platform::Selector;
using platform::Value;

namespace nimbo_test {
namespace {

TEST(NimboSizeText, AThousandMegabytesMakeAGigabyte) {
    const struct {
        uint64_t bytes;
        const char *text;
    } cases[] = {{1000ull * 1048576, "1000.00MB"}, {1001ull * 1048576, "1.00GB"}, {1000ull * 1048576 + 1, "1000.00MB"},
                 {0, "0.00MB"},                  {3152119, "3.01MB"}};
    for (const auto &c : cases) EXPECT_EQ(nimbo_page::sizeText(c.bytes), c.text) << c.bytes;
}

TEST(NimboModels, APlayAnswerWithoutHighDefinitionGivesAnEmptyAddress) {
    const Value answer(platform::Array{Value(0), Value(""), Value(7002ull), Value("AB"), Value("t.mp4"),
                                       Value("http://n"), Value(""), Value(10ull), Value(0ull), Value("Cookie: userid=1\r\n")});
    auto movie = NimboMoiveData::fromAnswer(answer);
    EXPECT_EQ(movie->movieTaskId, 7002u);
    EXPECT_EQ(movie->s_high_vod_urlString, "");
    EXPECT_EQ(movie->s_normal_vod_urlString, "http://n");
    EXPECT_EQ(nimbo_page::playerCookie(movie->s_cookieString), "Cookie: userid=1");
}

class NimboCloud : public CloudSuite {
protected:
    static size_t cloudDownloads() { return cloudDownloadList().count(); }
};

TEST_F(NimboCloud, LoggedOutTheFormLiesBelowTheBarAndTheGridIsHidden) {
    openTab();
    auto form = page()->nimboLoginViewCtrl();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->view()->superview(), page()->view());
    EXPECT_EQ(form->view()->frame().origin.y, 54.0);
    EXPECT_EQ(form->rcRefOriginal.origin.y, 54.0);
    EXPECT_TRUE(page()->gridView()->isHidden());
    // The login state shows as a small plain mark beside the member-centre
    // button, not as a second button with a picture of its own text.
    const auto &mark = page()->personCenterButton();
    ASSERT_TRUE(mark);
    EXPECT_LE(mark->frame().width(), 16);
    EXPECT_LE(mark->frame().height(), 16);
    EXPECT_LE(mark->frame().maxX(), page()->myCenterButton()->frame().minX());
    const auto picture = mark->imageForState(platform::kControlStateNormal);
    ASSERT_TRUE(picture);
    const auto first = platform::Driver::pixelAt(*picture, {0, 0});
    for (platform::CGFloat y = 0; y < picture->size().height; ++y)
        for (platform::CGFloat x = 0; x < picture->size().width; ++x)
            ASSERT_EQ(platform::Driver::pixelAt(*picture, {x, y}), first) << "a text on the login-state mark";
    EXPECT_EQ(form->offsetWhileKeyboardShow, -80);
    ASSERT_TRUE(form->unionLoginBarController());
    EXPECT_EQ(form->unionLoginBarController()->view()->frame(), (platform::Rect{350, 356, 324, 90}));
    // An empty form asks nothing: its check shows the error and the page shows no loading.
    form->nameTextField->setText("");
    driver().tap(*form->loginBtn);
    EXPECT_FALSE(form->errorLabel->isHidden());
    EXPECT_FALSE(world().root()->view()->viewWithTag(1234321));
    // Another navigation controller's appearance changes nothing (its own
    // would make a new form).
    platform::NotificationCenter::defaultCenter().post("ilmvwaian", world().root()->shareCtrl()->navigationController());
    EXPECT_EQ(page()->nimboLoginViewCtrl(), form);
    platform::NotificationCenter::defaultCenter().post("ilmvwaian", page()->navigationController());
    EXPECT_NE(page()->nimboLoginViewCtrl(), form);
}

TEST_F(NimboCloud, APlainMemberSeesTheVipNoticeAndItsTapsAreIgnored) {
    openTab();
    ASSERT_TRUE(loginThroughForm("basic@lumo.test"));
    ASSERT_TRUE(world().runUntil([] { return page()->gridView()->tag() == NimboViewController::kNotVipTag; }, 30));
    driver().runUntilIdle();
    EXPECT_FALSE(page()->nimboLoginViewCtrl());
    EXPECT_FALSE(page()->gridView()->isHidden());
    auto notice = page()->gridView()->cellForRow_columns(0, 0);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->tag(), NimboViewController::kNotVipCellTag);
    EXPECT_TRUE(notice->viewWithTag(401));
    driver().tap(*notice);
    driver().runUntilIdle();
    EXPECT_EQ(page()->requestType(), -1);
    EXPECT_EQ(requestsWith("nbtasklist_req"), 0);
    EXPECT_NE(world().reportLog().find("nimbo_NotVIP"), std::string::npos);
}

TEST_F(NimboCloud, AVipLoginListsTheTasksWithOneScreenshotEachAndTheBitTorrentLook) {
    ASSERT_TRUE(vipWithList());
    EXPECT_FALSE(page()->nimboLoginViewCtrl());
    EXPECT_NE(world().reportLog().find("nimbo_logined_isvip_1_beryltype_0_username_demo@lumo.test"), std::string::npos);
    // Every file cell gets its own screenshot, asked for once.
    ASSERT_TRUE(world().runUntil(
        [] {
            for (const auto &c : page()->cellsArray())
                if (c->cellType != NimboCellData::kBtTaskType && !c->thumbnailPath) return false;
            return true;
        },
        30));
    int gcids = 0;
    for (const auto &r : world().fake().log())
        if (r.body.find("screenshot_req") != std::string::npos)
            for (size_t at = r.body.find("<Gcid "); at != std::string::npos; at = r.body.find("<Gcid ", at + 1)) ++gcids;
    EXPECT_EQ(gcids, 3);
    for (const auto &c : page()->cellsArray())
        if (c->thumbnailPath) EXPECT_TRUE(std::filesystem::exists(*c->thumbnailPath)) << c->cellName;
    // The cells: a file shows its size and download button titled with its index; the BT task neither.
    const int64_t file = indexNamed("演示云视频一.mp4"), bt = indexNamed("演示种子任务");
    ASSERT_GE(file, 0);
    ASSERT_GE(bt, 0);
    auto fileCell = cellAt(*page()->gridView(), file), btCell = cellAt(*page()->gridView(), bt);
    ASSERT_TRUE(fileCell && btCell);
    auto button = std::dynamic_pointer_cast<platform::Button>(fileCell->viewWithTag(204));
    EXPECT_FALSE(button->isHidden());
    EXPECT_EQ(button->titleForState(platform::kControlStateNormal), std::to_string(file));
    EXPECT_EQ(std::dynamic_pointer_cast<platform::Label>(fileCell->viewWithTag(203))->text(), "3.01MB");
    EXPECT_TRUE(btCell->viewWithTag(204)->isHidden());
    EXPECT_TRUE(btCell->viewWithTag(203)->isHidden());
    EXPECT_TRUE(btCell->viewWithTag(208)->isHidden());
    // Appearing again with tasks asks nothing.
    const int lists = requestsWith("nbtasklist_req");
    platform::NotificationCenter::defaultCenter().post("ilmvwaian", page()->navigationController());
    world().runUntil([] { return false; }, 0.5);
    EXPECT_EQ(requestsWith("nbtasklist_req"), lists);
}

TEST_F(NimboCloud, AFailingListSaysSoAndAnEmptyCloudShowsTheEmptyPageWhosePullAsksAgain) {
    ASSERT_TRUE(vipWithList());
    Json::Value failing;
    failing["status"] = 500;
    ASSERT_TRUE(world().fake().knob("/nimbo/nbtasklist_req", failing));
    page()->refreshTaskList();
    ASSERT_TRUE(waitForBox("拉取文件列表失败", 30));
    EXPECT_TRUE(page()->cellsArray().empty());
    EXPECT_EQ(page()->gridView()->cellForRow_columns(0, 0), nullptr);
    dismissAllBoxes();

    Json::Value empty;
    empty["file"] = "scenarios/nimbo_tasklist_empty.xml";
    ASSERT_TRUE(world().fake().knob("/nimbo/nbtasklist_req", empty));
    page()->refreshTaskList();
    ASSERT_TRUE(world().runUntil(
        [] {
            auto e = page()->nimboNoFileViewController();
            return e && e->isViewLoaded() && e->view()->superview() == page()->view();
        },
        30));
    auto emptyPage = page()->nimboNoFileViewController();
    EXPECT_EQ(emptyPage->view()->frame().origin.y, 54.0);
    const int before = requestsWith("nbtasklist_req");
    emptyPage->refreshStateDidChangedOnHeader_state(emptyPage->gridView->refreshHeader(), 2);
    ASSERT_TRUE(world().runUntil([&] { return requestsWith("nbtasklist_req") > before; }, 30));
    // Still empty: the same page again.
    ASSERT_TRUE(world().runUntil([&] { return emptyPage->view()->superview() == page()->view(); }, 30));
    EXPECT_EQ(page()->nimboNoFileViewController(), emptyPage);
}

TEST_F(NimboCloud, PlayingSendsTheMembersCookieAndTheNotReadyFileSaysSo) {
    ASSERT_TRUE(vipWithList());
    driver().tap(*cellAt(*page()->gridView(), indexNamed("demo_cloud_transcoding.mp4")));
    EXPECT_TRUE(waitForBox("转码未完成"));
    EXPECT_EQ(page()->requestType(), -1);
    dismissAllBoxes();
    // The address's answer held, so that the tap's own turns of the run loop
    // cannot take it in: the play request is seen pending.
    Json::Value hold;
    hold["hold"] = true;
    ASSERT_TRUE(world().fake().knob("/nimbo/getplayurl_req", hold));
    driver().tap(*cellAt(*page()->gridView(), indexNamed("Demo Cloud Two.mp4")));
    EXPECT_EQ(page()->requestType(), 0);
    ASSERT_TRUE(world().fake().release("/nimbo/getplayurl_req"));
    // The demo answers the address only with the member's cookie.
    ASSERT_TRUE(world().runUntil([] { return mediaSeen("/media/cloud/7002/normal.mp4", "userid=10001"); }, 40))
        << "the player asks for the cloud address with the member's cookie";
    EXPECT_EQ(page()->requestType(), -1);
}

TEST_F(NimboCloud, DownloadsAddATaskRefuseTheSameFileAgainAndATooLargeOne) {
    ASSERT_TRUE(vipWithList());
    const size_t tasks = cloudDownloads();
    const int64_t index = indexNamed("Demo Cloud Two.mp4");
    auto button = cellAt(*page()->gridView(), index)->viewWithTag(204);
    // The address is held, so that its answer cannot come during the tap's
    // own turns of the main loop: the page waits for a download's answer.
    Json::Value hold;
    hold["hold"] = true;
    ASSERT_TRUE(world().fake().knob("/nimbo/getplayurl_req", hold));
    driver().tap(*button);
    EXPECT_EQ(page()->requestType(), 1);
    ASSERT_TRUE(world().fake().release("/nimbo/getplayurl_req"));
    ASSERT_TRUE(world().runUntil([&] { return page()->cellsArray()[static_cast<size_t>(index)]->downloadStatus; }, 30));
    EXPECT_EQ(cloudDownloads(), tasks + 1);
    dismissAllBoxes();
    world().ui()->dismissModalFormSheetAnimated(false);
    driver().runUntilIdle();
    driver().tap(*cellAt(*page()->gridView(), index)->viewWithTag(204));
    EXPECT_TRUE(waitForBox("任务已经存在"));
    dismissAllBoxes();
    // A file larger than the free space.
    Json::Value huge;
    huge["file"] = "scenarios/nimbo_playurl_huge.xml";
    ASSERT_TRUE(world().fake().knob("/nimbo/getplayurl_req", huge));
    driver().tap(*cellAt(*page()->gridView(), indexNamed("演示云视频一.mp4"))->viewWithTag(204));
    EXPECT_TRUE(waitForBox("剩余空间不足！"));
    EXPECT_EQ(page()->requestType(), -1);
    EXPECT_EQ(cloudDownloads(), tasks + 1);
}

TEST_F(NimboCloud, DownloadResultsAsTheCategoryPostsThemShowTheirMessages) {
    ASSERT_TRUE(vipWithList());
    const struct {
        int32_t result;
        const char *text;
    } cases[] = {{102444, "文件名过长，下载任务添加失败！"}, {102409, "任务已经存在"}};
    for (const auto &c : cases) {
        dismissAllBoxes();
        auto *record = new int32_t(c.result);
        ASSERT_NE(cv_protoCallRspRecord_C("rspReqNimboDownloadFile:", record), 0);
        EXPECT_TRUE(waitForBox(c.text, 5)) << c.result;
    }
    dismissAllBoxes();
    cv_protoCallRsp(Selector("rspReqNimboDownloadFile:"), Value());
    EXPECT_TRUE(waitForBox("下载任务添加失败！", 5));
}

TEST_F(NimboCloud, ATapWhileADownloadAddressIsPendingTurnsItIntoAPlay) {
    ASSERT_TRUE(vipWithList());
    const size_t tasks = cloudDownloads();
    Json::Value hold;
    hold["hold"] = true;
    ASSERT_TRUE(world().fake().knob("/nimbo/getplayurl_req", hold));
    const int64_t index = indexNamed("演示云视频一.mp4");
    driver().tap(*cellAt(*page()->gridView(), index)->viewWithTag(204));
    ASSERT_TRUE(world().runUntil([] { return requestsWith("getplayurl_req") == 1; }, 20));
    driver().tap(*cellAt(*page()->gridView(), index));
    EXPECT_EQ(page()->requestType(), 0);
    world().fake().release("/nimbo/getplayurl_req");
    ASSERT_TRUE(world().runUntil([] { return mediaSeen("/media/cloud/7001/normal.mp4", "userid=10001"); }, 40));
    EXPECT_EQ(cloudDownloads(), tasks);
}

TEST_F(NimboCloud, TheBitTorrentPageListsItsFilesAndGoesQuietAfterBack) {
    ASSERT_TRUE(vipWithList());
    driver().tap(*cellAt(*page()->gridView(), indexNamed("演示种子任务")));
    ASSERT_TRUE(world().runUntil([] { auto bt = btPage(); return bt && bt->btCellsArray().size() == 3; }, 30));
    auto bt = btPage();
    ASSERT_TRUE(slideEnded(page(), bt));
    EXPECT_FALSE(page()->responseIsValidate());
    // A cloud list answer meanwhile keeps the cloud page's cells.
    const auto cells = page()->cellsArray();
    cv_protoCallReq(Selector("reqNimboTaskList:"), Value());
    const int lists = requestsWith("nbtasklist_req");
    world().runUntil([&] { return requestsWith("nbtasklist_req") >= lists; }, 5);
    world().runUntil([] { return false; }, 1.0);
    EXPECT_EQ(page()->cellsArray(), cells);
    auto button = cellAt(*bt->gridView(), 0)->viewWithTag(204);
    // A second download tap while one is pending is ignored, and reported all the same.
    Json::Value hold;
    hold["hold"] = true;
    ASSERT_TRUE(world().fake().knob("/nimbo/getplayurl_req", hold));
    driver().tap(*button);
    ASSERT_EQ(bt->requestType(), 1) << messageBoxText();
    const auto reports = [] {
        size_t n = 0;
        const std::string log = world().reportLog();
        for (size_t at = log.find("download_button"); at != std::string::npos; at = log.find("download_button", at + 1)) ++n;
        return n;
    };
    ASSERT_TRUE(world().runUntil([&] { return reports() >= 1; }, 10));
    const size_t before = reports();
    driver().tap(*button);
    EXPECT_TRUE(world().runUntil([&] { return reports() > before; }, 10));
    EXPECT_EQ(requestsWith("getplayurl_req"), 1);
    world().fake().release("/nimbo/getplayurl_req");
    world().runUntil([&] { return bt->requestType() == -1; }, 20);
    dismissAllBoxes();
    // Back: the cloud page acts again; a late list answer is dropped.
    bt->backButtonClicked();
    driver().runUntilIdle();
    EXPECT_TRUE(page()->responseIsValidate());
    EXPECT_NE(btPage(), bt);
    EXPECT_FALSE(bt->btResponseIsValidate());
    bt->rspRequestNimboFileList(Value(platform::Array{Value(0), Value(""), Value(platform::Array{Value(7101ull)})}));
    EXPECT_TRUE(bt->btCellsArray().empty());
}

TEST_F(NimboCloud, ADownloadWhoseBitTorrentListWasEmptiedMeanwhileTakesTheAnswersTitle) {
    ASSERT_TRUE(vipWithList());
    driver().tap(*cellAt(*page()->gridView(), indexNamed("演示种子任务")));
    ASSERT_TRUE(world().runUntil([] { auto bt = btPage(); return bt && bt->btCellsArray().size() == 3; }, 30));
    auto bt = btPage();
    ASSERT_TRUE(slideEnded(page(), bt));
    const size_t tasks = cloudDownloads();
    Json::Value hold;
    hold["hold"] = true;
    ASSERT_TRUE(world().fake().knob("/nimbo/getplayurl_req", hold));
    Json::Value empty;
    empty["file"] = "scenarios/nimbo_btlist_empty.xml";
    ASSERT_TRUE(world().fake().knob("/nimbo/getbtlist_req", empty));
    // The last file: the BitTorrent test before downloads the first.
    driver().tap(*cellAt(*bt->gridView(), 2)->viewWithTag(204));
    ASSERT_EQ(bt->requestType(), 1) << messageBoxText() << " network " << nimbo_page::networkStatus();
    ASSERT_TRUE(world().runUntil([] { return requestsWith("getplayurl_req") == 1; }, 20));
    bt->refreshStateDidChangedOnHeader_state(bt->gridView()->refreshHeader(), 2);
    EXPECT_TRUE(bt->btCellsArray().empty());
    world().fake().release("/nimbo/getplayurl_req");
    ASSERT_TRUE(world().runUntil([&] { return cloudDownloads() == tasks + 1; }, 30));
    EXPECT_EQ(bt->requestType(), -1);
}

TEST_F(NimboCloud, AFailedLoginIsReportedAndALogoutEmptiesTheListAndShowsTheForm) {
    openTab();
    auto form = page()->nimboLoginViewCtrl();
    ASSERT_TRUE(form);
    form->nameTextField->setText("demo@lumo.test");
    form->passwordTextField->setText("wrong-password");
    driver().tap(*form->loginBtn);
    EXPECT_TRUE(world().runUntil([] { return world().reportLog().find("user_login_failed") != std::string::npos; }, 30));
    EXPECT_FALSE(logined());
    ASSERT_TRUE(loginThroughForm("demo@lumo.test"));
    ASSERT_TRUE(world().runUntil([] { return page()->cellsArray().size() == 4; }, 30));
    // The screenshots first (a logout cancels the requests still out).
    world().runUntil(
        [] {
            for (const auto &c : page()->cellsArray())
                if (c->reqThumbnail && !c->thumbnailPath) return false;
            return true;
        },
        20);
    cv_protoCallGet(Selector("logout:"));
    platform::NotificationCenter::defaultCenter().post(
        kMyCenterLoginedNotification, nullptr, Value(platform::Dictionary{{kMyCenterLoginedState, Value(int64_t{1})}}));
    driver().runUntilIdle();
    EXPECT_TRUE(page()->cellsArray().empty());
    EXPECT_TRUE(page()->taskIdsArray().empty());
    EXPECT_TRUE(page()->gridView()->isHidden());
    ASSERT_TRUE(page()->nimboLoginViewCtrl());
    EXPECT_EQ(page()->nimboLoginViewCtrl()->view()->superview(), page()->view());
}

// The network goes away while a file cell is being tapped: the tap reads the
// network as it now is and puts up its box before the notice of the change,
// which is queued to the main loop, comes. The notice leaves that box up;
// the notice of the network's return takes it away.
TEST_F(NimboCloud, ABoxPutUpAsTheNetworkGoesAwayOutlastsTheNoticeOfThatChange) {
    ASSERT_TRUE(vipWithList());
    ASSERT_NE(nimbo_page::networkStatus(), 0);
    dismissAllBoxes();
    const int asked = requestsWith("getplayurl_req");
    auto fileCell = cellAt(*page()->gridView(), indexNamed("Demo Cloud Two.mp4"));
    const platform::Point at = driver().centerOf(*fileCell);
    constexpr int kFinger = 1107;
    driver().touchDown(kFinger, at);
    driver().advance(0.1);
    world().media().setNetwork("", false);
    driver().touchUp(kFinger, at);
    ASSERT_TRUE(world().runUntil([] { return AssistLayer::lastBroadcastStatus() == 0; }, 10));
    driver().runUntilIdle();
    auto box = CVCommonKits::getCurrentMessageBox();
    EXPECT_EQ(messageBoxText(), "网络未连接！");
    EXPECT_TRUE(box && box->bIsVisible);
    EXPECT_EQ(page()->requestType(), -1);
    EXPECT_EQ(requestsWith("getplayurl_req"), asked);
    world().media().setNetwork("eth0");
    ASSERT_TRUE(world().runUntil([] { return AssistLayer::lastBroadcastStatus() == 1; }, 10));
    driver().runUntilIdle();
    if (box) EXPECT_FALSE(box->bIsVisible) << "the box outlived the network's return";
    EXPECT_EQ(messageBoxText(), "");
}

// Last: the network goes away and comes back.
TEST_F(NimboCloud, WithoutNetworkTapsSaySoAndAskNothing) {
    ASSERT_TRUE(vipWithList());
    driver().tap(*cellAt(*page()->gridView(), indexNamed("演示种子任务")));
    ASSERT_TRUE(world().runUntil([] { auto bt = btPage(); return bt && bt->btCellsArray().size() == 3; }, 30));
    auto bt = btPage();
    ASSERT_TRUE(slideEnded(page(), bt));
    // The screenshots first: a request the network change cuts never answers.
    ASSERT_TRUE(world().runUntil(
        [&] {
            for (const auto &c : bt->btCellsArray())
                if (!c->thumbnailPath) return false;
            return true;
        },
        20));
    world().media().setNetwork("");
    ASSERT_TRUE(world().runUntil([] { return nimbo_page::networkStatus() == 0; }, 10));
    dismissAllBoxes();
    const int asked = requestsWith("getplayurl_req");
    // Each tap's failure says what the tap met before it.
    auto button = cellAt(*bt->gridView(), 0)->viewWithTag(204);
    std::string before = tapReport(*button);
    driver().tap(*button);
    EXPECT_EQ(messageBoxText(), "请检查网络并重试") << before;
    EXPECT_EQ(bt->requestType(), -1);
    dismissAllBoxes();
    auto btCell = cellAt(*bt->gridView(), 0);
    before = tapReport(*btCell);
    driver().tap(*btCell);
    EXPECT_EQ(messageBoxText(), "网络未连接！") << before;
    EXPECT_EQ(bt->requestType(), -1);
    dismissAllBoxes();
    bt->backButtonClicked();
    ASSERT_TRUE(slideEnded(bt, page()));
    auto fileCell = cellAt(*page()->gridView(), indexNamed("Demo Cloud Two.mp4"));
    before = tapReport(*fileCell);
    driver().tap(*fileCell);
    EXPECT_EQ(messageBoxText(), "网络未连接！") << before << "\nafter the tap: " << tapReport(*fileCell);
    EXPECT_EQ(page()->requestType(), -1);
    world().runUntil([] { return false; }, 0.5);
    EXPECT_EQ(requestsWith("getplayurl_req"), asked);
    world().media().setNetwork("eth0");
    world().runUntil([] { return nimbo_page::networkStatus() != 0; }, 10);
}

} // namespace
} // namespace nimbo_test
