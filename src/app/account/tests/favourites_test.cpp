// The favourites of the user centre in the launched application against the
// demo service, over the real favourites store: the list newest first, the
// detail requests and update lines, the rows in and out of edit mode, the
// swipe, edit-mode and clear deletions (with flags that stay with their
// rows), opening a favourite, the change notice from the detail pages and
// the detail sessions the screen holds.
#include <gtest/gtest.h>

#include "account_world.h"
#include "app/account/setting/UserCollectionController.h"
#include "app/detail/VideoDetail.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CDetail.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/service_hosts.h"

using namespace platform;

namespace account_test {
namespace {

// One title as a test describes it. The tests use designated initialisers, which must follow the
// order of these members; whatever is left out stays zero, false or empty.
struct Favourite {
    int id = 0;
    int displayType = 0;
    bool finished = false;
    std::string detailUrl;
    int vip = 0;
};

class Favourites : public AccountSuite {
protected:
    // The application is launched once for the suite, so the favourites store outlives each test.
    // That is why both SetUp and TearDown empty it.
    static void SetUpTestSuite() { launchDefault(); }
    void SetUp() override {
        AccountSuite::SetUp();
        clear();
    }
    // The view leaves the root view before the page is let go, and open boxes are closed before
    // the store is emptied. Testing isViewLoaded first keeps a page that has no view from building
    // one just to have it removed.
    void TearDown() override {
        if (page_ && page_->isViewLoaded()) page_->view()->removeFromSuperview();
        page_.reset();
        dismissAllBoxes();
        clear();
    }
    // Loads the logic module before calling it. stored() makes its calls without loading, and
    // relies on SetUp having come through here.
    static void clear() {
        cv_loadLogicModule(7);
        cv_protoCallReq(Selector("removeAllPlayCollectionItems:"), Value());
    }
    // Writes one record straight into the store, past any open page. The record is positional:
    // slot 1 is the id, 7 the finished flag, 10 the display type, 11 the title, 12 the detail
    // address, 15 the score and 16 the VIP flag. The slots not set here stay 0. A page already
    // open shows the new title after its next reload.
    static void add(const Favourite &f) {
        cv_loadLogicModule(7);
        Array p(17, Value(0));
        p[1] = Value(f.id);
        p[7] = Value(f.finished ? 1 : 0);
        p[10] = Value(f.displayType);
        p[11] = Value("收藏" + std::to_string(f.id));
        p[12] = Value(f.detailUrl);
        p[13] = Value("");
        p[14] = Value("");
        p[15] = Value(7.5);
        p[16] = Value(f.vip);
        cv_protoCallGet(Selector("addPlayCollectionItem:"), Value(p));
    }
    // Reads the ids from the store itself, in the store's list order. The first call gives a list
    // of keys, and each key is then exchanged for its record, whose element 0 is the movie id.
    // Compared with shown(), it tells whether a deletion reached the store or just the screen.
    static std::vector<int32_t> stored() {
        std::vector<int32_t> out;
        const Value ids = cv_protoCallGet(Selector("getPlayCollectionList:"), Value());
        for (const Value &id : ids.arrayValue())
            out.push_back(static_cast<int32_t>(cv_protoCallGet(Selector("getPlayCollectionInfo:"), id).at(0).intValue()));
        return out;
    }
    std::vector<int32_t> shown() const {
        std::vector<int32_t> out;
        for (const auto &d : page_->collectionDatas()) out.push_back(d->movieId);
        return out;
    }
    // The page as the user centre places it.
    std::shared_ptr<UserCollectionController> open() {
        // Also kept in the fixture, so TearDown can remove the page when a failed ASSERT leaves
        // the test early.
        page_ = UserCollectionController::create();
        page_->view()->setFrame({200, 60, 700, 600});
        world().root()->view()->addSubview(page_->view());
        driver().advance(0.1);
        return page_;
    }
    std::shared_ptr<TableViewCell> cellAt(int64_t row) {
        // Layout comes first because a reload leaves the cells to be built at the next layout
        // pass. A row outside the visible part has no cell, so the result can be null.
        page_->tableView()->layoutIfNeeded();
        return page_->tableView()->cellForRowAtIndexPath(IndexPath::forRow(row, 0));
    }
    // Builds a detail answer in the layout rspDetailInfos reads: slot 0 is the session, 1 the
    // result (0 for success), 2 the movie id, 11 the version and 25 the finished flag. The page is
    // handed it directly, so a test decides the content and the moment without waiting for the
    // service.
    static Value answer(const Value &session, int movieId, const std::string &version, int finished) {
        Array a(28);
        a[0] = session;
        a[1] = Value(0);
        a[2] = Value(movieId);
        a[11] = Value(version);
        a[25] = Value(finished);
        return Value(a);
    }
    // Asks the detail module whether it still holds the session. A module that is not there also
    // counts as not live.
    static bool sessionLive(const Value &id) {
        auto m = CVWX::cv_getModule<CDetail>(10);
        return m && m->getDetailSession(static_cast<int32_t>(id.intValue())) != nullptr;
    }

    std::shared_ptr<UserCollectionController> page_;
};

TEST_F(Favourites, TheListIsNewestFirstAndOnlyRunningSeriesAskForUpdates) {
    add({.id = 3, .displayType = 1, .finished = true, .detailUrl = "http://x/ipad/detail/0/3.xml"});
    add({.id = 7, .displayType = 2, .finished = true, .detailUrl = "http://x/ipad/detail/0/7.xml"});
    add({.id = 9, .displayType = 1, .finished = false, .detailUrl = "http://x/ipad/detail/0/9.xml"});
    add({.id = 123456, .displayType = 0});
    auto page = open();
    EXPECT_EQ(shown(), (std::vector<int32_t>{123456, 9, 7, 3}));
    EXPECT_EQ(page->titleLabel()->text(), "4");
    EXPECT_TRUE(page->nullItemView()->isHidden());
    EXPECT_FALSE(page->hasItemsView()->isHidden());
    const auto &d = page->collectionDatas();
    // This title was added without an address, so the page builds one: the folder is the id
    // without its last three digits, 123 for 123456.
    EXPECT_EQ(d[0]->detailURL,
              serviceBaseAddress(ServiceHostKind::DataServer) + "/ipad/detail/123/123456.xml");
    // A row gets a session id when its detail request is made, so nil here means that nothing was
    // asked for that title.
    EXPECT_TRUE(d[0]->sessionId.isNil()) << "display type 0 has no update line";
    EXPECT_FALSE(d[1]->sessionId.isNil()) << "an unfinished series";
    EXPECT_FALSE(d[2]->sessionId.isNil()) << "issues, finished or not";
    EXPECT_TRUE(d[3]->sessionId.isNil()) << "a finished series";
    EXPECT_FLOAT_EQ(d[1]->score, 7.5f);
}

TEST_F(Favourites, AnEmptyStoreShowsTheEmptyPanelAndAsksNothing) {
    auto page = open();
    EXPECT_FALSE(page->nullItemView()->isHidden());
    EXPECT_TRUE(page->hasItemsView()->isHidden());
    EXPECT_EQ(page->tableView()->numberOfRowsInSection(0), 0);
    writeShot("favourites-empty");
}

TEST_F(Favourites, UpdateLinesByDisplayTypeAndTheFinishedFlag) {
    add({.id = 21, .displayType = 1, .detailUrl = "http://x/21.xml"});
    add({.id = 22, .displayType = 2, .detailUrl = "http://x/22.xml"});
    auto page = open();
    // 22 was added last and is therefore row 0; 21 is row 1.
    auto issues = page->collectionDatas()[0];
    auto episodes = page->collectionDatas()[1];
    struct Case {
        std::shared_ptr<CollectionData> row;
        std::string version;
        int finished;
        std::string want;
    } cases[] = {
        {episodes, "12", 0, "更新至第12集"},
        {episodes, "12", 1, ""},
        {issues, "20240301", 1, "更新至20240301期"},
        {issues, "20240308", 0, "更新至20240308期"},
    };
    // The order of the cases matters. Each answer overwrites the line of its row, and the last one
    // for the episodes leaves it empty, which the rejected answers below are checked against. The
    // finished flag empties the line for display type 1 but makes no difference to type 2.
    for (const Case &c : cases) {
        page->rspDetailInfos(answer(c.row->sessionId, c.row->movieId, c.version, c.finished));
        ASSERT_TRUE(c.row->introLabel.isString());
        EXPECT_EQ(c.row->introLabel.stringValue(), c.want) << c.row->movieId << " " << c.version;
    }
    // Only the matching session and title; a failure changes nothing.
    page->rspDetailInfos(answer(Value(episodes->sessionId.intValue() + 999), 21, "99", 0));
    Array failed = answer(episodes->sessionId, 21, "99", 0).arrayValue();
    // Session and title match here, so the result code alone must make the page ignore the answer.
    failed[1] = Value(2);
    page->rspDetailInfos(Value(failed));
    EXPECT_EQ(episodes->introLabel.stringValue(), "");
    // A good answer after the rejected ones still gets through, and this time the text is followed
    // as far as the visible cell.
    page->rspDetailInfos(answer(episodes->sessionId, 21, "13", 0));
    auto cell = std::dynamic_pointer_cast<UserCollectionCell>(cellAt(1));
    ASSERT_TRUE(cell && cell->introLabel());
    EXPECT_FALSE(cell->introLabel()->isHidden());
    EXPECT_EQ(cell->introLabel()->text(), "更新至第13集");
    writeShot("favourites-rows");
}

TEST_F(Favourites, RowsKeepTheirPlaceInAndOutOfEditModeTwice) {
    add({.id = 31, .vip = 1});
    auto page = open();
    auto cell = cellAt(0);
    const Rect name = cell->viewWithTag(100)->frame();
    const Rect facts = cell->viewWithTag(101)->frame();
    EXPECT_FALSE(cell->viewWithTag(104)->isHidden());
    // Two rounds show that the shift is undone and does not add up: a name that kept its 25 points
    // would stand 50 points to the right in the second round.
    for (int round = 0; round < 2; ++round) {
        page->onEditBtnClick(Value());
        cell = cellAt(0);
        // Edit mode moves the name 25 points right to make room for the check button (tag 103) and
        // narrows it to 138. Leaving edit mode restores the place and a width of 158.
        EXPECT_EQ(cell->viewWithTag(100)->frame(), (Rect{name.origin.x + 25, name.origin.y, 138, name.size.height}));
        EXPECT_EQ(cell->viewWithTag(101)->frame().origin.x, facts.origin.x + 25);
        EXPECT_TRUE(cell->viewWithTag(102)->isHidden());
        EXPECT_FALSE(cell->viewWithTag(103)->isHidden());
        EXPECT_TRUE(page->normalView()->isHidden());
        EXPECT_FALSE(page->editView()->isHidden());
        page->onCancelBtnClick(Value());
        cell = cellAt(0);
        EXPECT_EQ(cell->viewWithTag(100)->frame(), (Rect{name.origin.x, name.origin.y, 158, name.size.height}));
        EXPECT_EQ(cell->viewWithTag(101)->frame().origin.x, facts.origin.x);
        EXPECT_FALSE(cell->viewWithTag(102)->isHidden());
        EXPECT_TRUE(cell->viewWithTag(103)->isHidden());
    }
}

TEST_F(Favourites, CheckedRowsAreDeletedAndCancelLeavesEverything) {
    for (int id : {41, 42, 43, 44, 45}) add({.id = id});
    auto page = open();
    ASSERT_EQ(shown(), (std::vector<int32_t>{45, 44, 43, 42, 41}));
    page->onEditBtnClick(Value());
    // Cancel after checking two rows: nothing goes, the checks are gone.
    for (int row : {0, 2}) page->tableView_didSelectRowAtIndexPath(*page->tableView(), IndexPath::forRow(row, 0));
    // In edit mode selecting a row checks it instead of opening it, and the delete button's title
    // carries the count.
    EXPECT_EQ(page->delBtn()->titleForState(kControlStateNormal), "删除(2)");
    page->onCancelBtnClick(Value());
    EXPECT_EQ(page->delBtn()->titleForState(kControlStateNormal), "删除(0)");
    EXPECT_EQ(page->collectionChecked(), std::vector<bool>(5, false));
    EXPECT_EQ(stored().size(), 5u);
    // Delete rows 0 and 2.
    page->onEditBtnClick(Value());
    for (int row : {0, 2}) {
        // The other way to check a row: its own check button is passed as the sender, and the page
        // has to find the row from it.
        auto check = std::dynamic_pointer_cast<Button>(cellAt(row)->viewWithTag(103));
        page->checkBtnClicked(Value(check));
        EXPECT_TRUE(check->isSelected());
    }
    // Rows 0 and 2 are 45 and 43. Once 45 is gone, index 2 would mean 42, so the deletion must not
    // use the old indexes on the shortened list.
    page->onDelBtnClick(Value());
    EXPECT_EQ(stored(), (std::vector<int32_t>{44, 42, 41}));
    EXPECT_EQ(shown(), (std::vector<int32_t>{44, 42, 41}));
    EXPECT_FALSE(page->isEditStyle());
    EXPECT_FALSE(page->normalView()->isHidden());
    EXPECT_EQ(page->delCount(), 0);
    // The delete button with nothing checked does nothing.
    page->onEditBtnClick(Value());
    page->onDelBtnClick(Value());
    // With nothing checked the press does not even leave edit mode, unlike the deletion above.
    EXPECT_TRUE(page->isEditStyle());
    EXPECT_EQ(stored().size(), 3u);
}

TEST_F(Favourites, AChecksFlagStaysWithItsRowThroughASwipeDeletionAndAReload) {
    for (int id : {51, 52, 53, 54}) add({.id = id});
    auto page = open();
    page->onEditBtnClick(Value());
    page->tableView_didSelectRowAtIndexPath(*page->tableView(), IndexPath::forRow(2, 0)); // 52
    page->onCancelBtnClick(Value());
    // Cancel cleared it; check 52 again and leave edit mode by the swipe road.
    page->onEditBtnClick(Value());
    page->tableView_didSelectRowAtIndexPath(*page->tableView(), IndexPath::forRow(2, 0));
    page->onCancelBtnClick(Value());
    EXPECT_EQ(page->delCount(), 0);
    page->onEditBtnClick(Value());
    page->tableView_didSelectRowAtIndexPath(*page->tableView(), IndexPath::forRow(2, 0)); // 52 checked
    ASSERT_EQ(page->delCount(), 1);
    // The row above goes by its own delete button.
    auto cell = cellAt(0);
    // Deletes 54, which is row 0, while 52 is checked at row 2.
    page->cellHistoryDeleteBtnClicked(Value(cell->viewWithTag(110)));
    EXPECT_EQ(shown(), (std::vector<int32_t>{53, 52, 51}));
    // The flags lose their first entry together with the rows, so the check moves from index 2 to
    // index 1 and still belongs to 52. Flags left in place would have marked 51.
    EXPECT_EQ(page->collectionChecked(), (std::vector<bool>{false, true, false}));
    page->onDelBtnClick(Value());
    EXPECT_EQ(stored(), (std::vector<int32_t>{53, 51})) << "only the checked favourite goes";
    // A reload from a change elsewhere clears flags and count together.
    page->onEditBtnClick(Value());
    page->tableView_didSelectRowAtIndexPath(*page->tableView(), IndexPath::forRow(0, 0));
    add({.id = 55});
    // The page learns of 55 through this notice, since add() went straight to the store. The new
    // title becomes row 0, where the check for 53 was, so a flag that survived the reload would
    // now point at 55.
    NotificationCenter::defaultCenter().post("kDetailPageDeleteCollectionNotification");
    EXPECT_EQ(shown(), (std::vector<int32_t>{55, 53, 51}));
    EXPECT_EQ(page->delCount(), 0);
    EXPECT_EQ(page->collectionChecked(), std::vector<bool>(3, false));
    // Both count and flags are clear, so this press must delete nothing and all three titles stay.
    page->onDelBtnClick(Value());
    EXPECT_EQ(stored().size(), 3u);
}

TEST_F(Favourites, ASwipeShowsTheDeleteButtonUntilATapElsewhere) {
    add({.id = 61, .vip = 1});
    add({.id = 62});
    auto page = open();
    auto cell = cellAt(1); // 61, the VIP title
    driver().swipe(driver().centerOf(*cell), kSwipeDirectionLeft);
    // Gives the slide time to finish before the cell is looked at.
    driver().advance(0.3);
    ASSERT_FALSE(cell->viewWithTag(110)->isHidden());
    EXPECT_TRUE(cell->viewWithTag(104)->isHidden());
    // While the delete button is out, this extra button waits for a tap elsewhere. It exists just
    // for that time, so its presence also tells whether a row is open.
    ASSERT_TRUE(page->bgTouchBtn());
    // The page covers x 200 to 900 and y 60 to 660, so this point lies inside it but is not aimed
    // at the delete button.
    driver().tap(Point{500, 300});
    driver().advance(0.3);
    EXPECT_FALSE(page->bgTouchBtn());
    EXPECT_TRUE(cellAt(1)->viewWithTag(110)->isHidden());
    EXPECT_FALSE(cellAt(1)->viewWithTag(104)->isHidden());
    EXPECT_EQ(stored().size(), 2u);
    // The cell is fetched again because the one held from before may no longer be the one shown
    // for this row.
    cell = cellAt(1);
    driver().swipe(driver().centerOf(*cell), kSwipeDirectionLeft);
    driver().advance(0.3);
    // A real tap, not a direct call: the delete button must receive it although the button that
    // closes the row is present as well.
    driver().tap(*cell->viewWithTag(110));
    driver().advance(0.3);
    EXPECT_EQ(stored(), (std::vector<int32_t>{62}));
    EXPECT_EQ(shown(), (std::vector<int32_t>{62}));
}

TEST_F(Favourites, ClearAsksFirst) {
    for (int id : {71, 72}) add({.id = id});
    auto page = open();
    page->onEditBtnClick(Value());
    page->onClearBtnClick(Value());
    EXPECT_EQ(boxMessage(), "清空后无法恢复，你确定要清空吗？");
    EXPECT_EQ(boxTag(), 100);
    // Button 0 declines and leaves the store and edit mode as they were; button 1, used further
    // down, confirms.
    driver().tapAlertButton(0);
    driver().advance(0.5);
    EXPECT_EQ(stored().size(), 2u);
    EXPECT_TRUE(page->isEditStyle());
    page->onClearBtnClick(Value());
    driver().tapAlertButton(1);
    driver().advance(0.5);
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(page->collectionDatas().empty());
    EXPECT_FALSE(page->nullItemView()->isHidden());
    EXPECT_FALSE(page->isEditStyle());
    EXPECT_FALSE(page->normalView()->isHidden());
}

TEST_F(Favourites, ATapOpensTheDetailPageAndIsReportedEvenWithoutOne) {
    add({.id = 81, .detailUrl = "http://x/detail/81.html"});
    add({.id = 123456});
    auto page = open();
    // An empty name stands for no network. Running until idle lets the application take in the
    // change before the row is selected.
    world().media().setNetwork("");
    driver().runUntilIdle();
    // Row 0 is 123456, added last and without an address, so the page builds one ending in .xml.
    // Row 1 is 81, whose address ends in .html.
    page->tableView_didSelectRowAtIndexPath(*page->tableView(), IndexPath::forRow(0, 0));
    EXPECT_EQ(boxMessage(), "网络未连接，请检查网络！");
    EXPECT_FALSE(page->videoDetailInfo());
    closeBox();
    world().media().setNetwork("eth0");
    driver().runUntilIdle();
    page->tableView_didSelectRowAtIndexPath(*page->tableView(), IndexPath::forRow(0, 0));
    auto detail = page->videoDetailInfo();
    ASSERT_TRUE(detail && detail->movie());
    EXPECT_EQ(detail->source(), 7u);
    EXPECT_TRUE(detail->movie()->detailUrl().value_or("").ends_with("/ipad/detail/123/123456.xml"));
    detail->onClose();
    page->tableView_didSelectRowAtIndexPath(*page->tableView(), IndexPath::forRow(1, 0));
    // The page still holds the detail object of the first opening, so the same pointer means that
    // no new one was made for 81.
    EXPECT_EQ(page->videoDetailInfo(), detail) << "an address not ending in .xml opens nothing";
    // Reports arrive some time after the selection. Waiting for the one about 81, the later of the
    // two, lets the log be read once for both.
    world().runUntil([] { return world().reportLog().find("u9=81&") != std::string::npos; }, 10);
    const std::string log = world().reportLog();
    EXPECT_NE(log.find("u7=14&u9=123456&u11=collection_cell_button"), std::string::npos);
    EXPECT_NE(log.find("u7=14&u9=81&u11=collection_cell_button"), std::string::npos);
}

TEST_F(Favourites, SessionsAreReplacedOnRefreshAndRemovedWithThePage) {
    add({.id = 91, .displayType = 2, .detailUrl = "http://x/91.xml"});
    auto page = open();
    const Value first = page->collectionDatas()[0]->sessionId;
    ASSERT_TRUE(sessionLive(first));
    page->reloadData();
    // The reload makes a new session for the row, and the one it replaces must be gone from the
    // module, otherwise each refresh would leave one behind.
    const Value second = page->collectionDatas()[0]->sessionId;
    EXPECT_FALSE(sessionLive(first));
    EXPECT_TRUE(sessionLive(second));
    // The change notice takes the same road as a direct reload: one session out, one in.
    NotificationCenter::defaultCenter().post("kDetailPageDeleteCollectionNotification");
    const Value third = page->collectionDatas()[0]->sessionId;
    EXPECT_FALSE(sessionLive(second));
    EXPECT_TRUE(sessionLive(third));
    page->view()->removeFromSuperview();
    // The fixture and the test each hold a reference, so both have to be dropped before the page
    // can go and take its last session with it.
    page_.reset();
    page.reset();
    EXPECT_FALSE(sessionLive(third));
}

} // namespace
} // namespace account_test
