/*
 * Keeps an in-memory copy of the favourites held by the protocol centre and draws it as table
 * rows. getCollectionDatas rebuilds that copy, and reloadData redraws it and sends detail requests
 * for series still running; rspDetailInfos matches each answer to its row by session id and writes
 * the update line. Cells carry their row number in their tag and in the check button's title, so
 * the list, the flags and the visible cells must be changed together and followed by a table
 * reload. setUp has to run on an object already owned by a shared_ptr, which create ensures.
 */
#include "app/account/setting/UserCollectionController.h"

#include <algorithm>
#include <cstdlib>

#include "app/shell/AppDelegate.h"
#include "app/shell/AssistLayer.h"
#include "app/shell/EntryPoints.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "logic/ReportManager.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/service_hosts.h"
#include "platform/ui/gesture.h"
#include "service/Deprecated/MovieData.h"

PLATFORM_DEFINE_CLASS(CollectionData, platform::Object)
PLATFORM_DEFINE_CLASS(UserCollectionCell, platform::TableViewCell)
PLATFORM_DEFINE_CLASS(UserCollectionController, platform::ViewController)

using platform::CGFloat;
using platform::Color;
using platform::IndexPath;
using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

// Set on the confirmation box by onClearBtnClick and tested again when a box is dismissed, so that
// another box with this delegate cannot empty the list.
constexpr int64_t kCollectionClearBoxTag = 100;
constexpr int kCollectionClickType = 14;
constexpr const char *kCollectionChangedNotification = "kDetailPageDeleteCollectionNotification";

void collectionReport(const char *clickId, const Value &movieId = Value()) {
    if (auto r = ReportManager::sharedInstance())
        r->reportClick(kCollectionClickType, Value(), movieId, Value(std::string(clickId)));
}

// Fields may arrive as text or as numbers, and both become text here. Nil and other kinds give an
// empty string, which callers treat as absent.
std::string collectionText(const Value &v) {
    if (v.isString()) return v.stringValue();
    if (v.isNumber()) return std::to_string(v.intValue());
    return std::string();
}

// Moves a view sideways by dx from its present position, so two calls add up. A negative width,
// the default, leaves the width as it is.
void collectionMove(const std::shared_ptr<platform::View> &v, CGFloat dx, CGFloat width = -1) {
    if (!v) return;
    Rect f = v->frame();
    if (width >= 0) f.size.width = width;
    f.origin.x += dx;
    v->setFrame(f);
}

// Looks at the direct children of both the content view and the cell itself, since a view with
// this tag may hang under either. Deeper views are not searched.
std::vector<std::shared_ptr<platform::View>> collectionRowViews(platform::TableViewCell &cell, int64_t tag) {
    std::vector<std::shared_ptr<platform::View>> out;
    for (const auto &v : cell.contentView()->subviews())
        if (v->tag() == tag) out.push_back(v);
    for (const auto &v : cell.subviews())
        if (v->tag() == tag) out.push_back(v);
    return out;
}

// Climbs from the touched control through its superviews, so it works at whatever depth the button
// sits in the row. It gives null when no cell encloses the view or when v is null to begin with.
std::shared_ptr<platform::TableViewCell> collectionCellOf(std::shared_ptr<platform::View> v) {
    for (; v; v = v->superview())
        if (auto cell = std::dynamic_pointer_cast<platform::TableViewCell>(v)) return cell;
    return nullptr;
}

// The length test comes first because size() - 4 is unsigned and would wrap round for a shorter
// string.
bool collectionEndsWithXml(const std::string &s) { return s.size() >= 4 && s.compare(s.size() - 4, 4, ".xml") == 0; }

} // namespace

// ---- the row ----

UserCollectionCell::UserCollectionCell() {
    // The static initialiser runs once for the whole class, however many cells are made, so the
    // outlets are not registered again for each row.
    static const bool once = [] {
        platform::Class &c = UserCollectionCell::staticClass();
        c.outlet("titleLabel", &UserCollectionCell::titleLabel_);
        c.outlet("introLabel", &UserCollectionCell::introLabel_);
        return true;
    }();
    (void)once;
}

// ---- the controller ----

void UserCollectionController::registerMethods() {
    static const bool once = [] {
        platform::Class &c = UserCollectionController::staticClass();
        // Gestures, buttons and the protocol centre reach these methods by selector text. Each
        // string must therefore match, colon included, the Selector used elsewhere in this class.
        c.add("rspDetailInfos:", &UserCollectionController::rspDetailInfos);
        c.add("onCollectionDelete:", &UserCollectionController::onCollectionDelete);
        c.add("handleHistoryCellSwipe:", &UserCollectionController::handleHistoryCellSwipe);
        c.add("handleTapBg:", &UserCollectionController::handleTapBg);
        c.add("cellHistoryDeleteBtnClicked:", &UserCollectionController::cellHistoryDeleteBtnClicked);
        c.add("checkBtnClicked:", &UserCollectionController::checkBtnClicked);
        c.add("onEditBtnClick:", &UserCollectionController::onEditBtnClick);
        c.add("onDelBtnClick:", &UserCollectionController::onDelBtnClick);
        c.add("onCancelBtnClick:", &UserCollectionController::onCancelBtnClick);
        c.add("onClearBtnClick:", &UserCollectionController::onClearBtnClick);
        for (const char *sel : {"tableView:heightForRowAtIndexPath:", "tableView:didSelectRowAtIndexPath:",
                                "tableView:editingStyleForRowAtIndexPath:", "alertView:didDismissWithButtonIndex:"})
            c.declare(sel);
        c.outlet("tableView", &UserCollectionController::tableView_);
        c.outlet("normalView", &UserCollectionController::normalView_);
        c.outlet("editView", &UserCollectionController::editView_);
        c.outlet("titleLabel", &UserCollectionController::titleLabel_);
        c.outlet("hasItemsView", &UserCollectionController::hasItemsView_);
        c.outlet("nullItemView", &UserCollectionController::nullItemView_);
        c.outlet("editBtn", &UserCollectionController::editBtn_);
        c.outlet("delBtn", &UserCollectionController::delBtn_);
        c.outlet("clearBtn", &UserCollectionController::clearBtn_);
        c.outlet("cancelBtn", &UserCollectionController::cancelBtn_);
        return true;
    }();
    (void)once;
}

UserCollectionController::UserCollectionController()
    : platform::ViewController(std::optional<std::string>("UserCollectionController")) {
    registerMethods();
}

// setUp is called here and not in the constructor because it needs shared_from_this, which works
// only once make_shared has taken ownership.
std::shared_ptr<UserCollectionController> UserCollectionController::create() {
    auto c = std::make_shared<UserCollectionController>();
    c->setUp();
    return c;
}

// Runs once per object, guarded by registered_: both create and viewDidLoad call it, and a second
// pass would add a second handler and a second observer. The flag also tells the destructor
// whether there is a handler to take back.
void UserCollectionController::setUp() {
    if (registered_) return;
    registered_ = true;
    cv_protoRegHandlerOf(shared_from_this(), Selector("rspDetailInfos:"));
    getCollectionDatas();
    // Removed in the destructor, on the main thread that posts the notice.
    collectionObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kCollectionChangedNotification, nullptr, [this](const platform::Notification &) { onCollectionDelete(Value()); });
}

// Open detail sessions are given back first, since their ids live only in the rows about to be
// destroyed. The handler is unregistered through the plain this pointer, because shared_from_this
// can no longer be used during destruction.
UserCollectionController::~UserCollectionController() {
    for (const auto &data : collectionDatas_)
        if (!data->sessionId.isNil()) cv_protoCallReq(Selector("removeDetailSession:"), data->sessionId);
    if (registered_) cv_protoUnregHandlerOf(this, Selector("rspDetailInfos:"));
    if (collectionObserver_) platform::NotificationCenter::defaultCenter().removeObserver(collectionObserver_);
}

// Accepts the two landscape orientations and refuses the others.
bool UserCollectionController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

void UserCollectionController::viewDidLoad() {
    // Does nothing when create has already set the object up; it covers a controller that was
    // built directly. The data source and delegate are set afterwards, before the first reload
    // asks them for rows.
    setUp();
    if (tableView_) {
        tableView_->setDataSource(shared_from_this());
        tableView_->setDelegate(shared_from_this());
    }
    getCollectionDatas();
    reloadData();
}

void UserCollectionController::viewDidUnload() {
    tableView_.reset();
    normalView_.reset();
    editView_.reset();
    titleLabel_.reset();
    nullItemView_.reset();
    hasItemsView_.reset();
}

// The directory is the id divided by 1000 with the remainder dropped: 12345 gives
// /ipad/detail/12/12345.xml, and 999 gives /ipad/detail/0/999.xml.
std::string UserCollectionController::detailURLForMovieID(int32_t movieId) {
    return platform::serviceBaseAddress(platform::ServiceHostKind::DataServer) + "/ipad/detail/" +
           std::to_string(movieId / 1000) + "/" + std::to_string(movieId) + ".xml";
}

// Sizes the flags to the present list, so it must run after the list has been filled or emptied.
// The button title is rewritten too, as it shows the same count.
void UserCollectionController::resetChecks() {
    collectionChecked_.assign(collectionDatas_.size(), false);
    delCount_ = 0;
    if (delBtn_) delBtn_->setTitle(std::string("删除(0)"), platform::kControlStateNormal);
}

// Rebuilds the list from the stored favourites but draws nothing; callers follow it with
// reloadData when the view should change. Update lines and session ids are lost with the old rows,
// so a later reloadData has to ask for them again.
void UserCollectionController::getCollectionDatas() {
    cv_loadLogicModule(7);
    // The sessions are released before the list is cleared, as the rows hold the only copies of
    // their ids here.
    for (const auto &data : collectionDatas_)
        if (!data->sessionId.isNil()) cv_protoCallReq(Selector("removeDetailSession:"), data->sessionId);
    collectionDatas_.clear();
    const Value ids = cv_protoCallGet(Selector("getPlayCollectionList:"), Value());
    // An answer that is not an array counts as an empty list.
    for (const Value &id : ids.isArray() ? ids.arrayValue() : platform::Array()) {
        const Value r = cv_protoCallGet(Selector("getPlayCollectionInfo:"), id);
        // Fields up to index 10 are read below, so a record needs at least 11 entries. A shorter
        // one is skipped and the remaining favourites still load.
        if (!r.isArray() || r.count() < 11) continue;
        auto data = std::make_shared<CollectionData>();
        data->collectionId = static_cast<int32_t>(id.intValue());
        data->movieId = static_cast<int32_t>(r.at(0).intValue());
        data->episodeIndex = static_cast<int32_t>(r.at(1).intValue());
        data->name = collectionText(r.at(2));
        data->finished = r.at(4).boolValue();
        data->totalEpisodeCount = static_cast<int32_t>(r.at(5).intValue());
        data->currentEpisodeCount = static_cast<int32_t>(r.at(6).intValue());
        data->detailURL = collectionText(r.at(7));
        data->displayType = static_cast<int32_t>(r.at(8).intValue());
        data->score = static_cast<float>(r.at(9).doubleValue());
        data->isVip = static_cast<int32_t>(r.at(10).intValue());
        // A record without an address gets one built from its movie id, so the update request has
        // an address to use.
        if (data->detailURL.empty()) data->detailURL = detailURLForMovieID(data->movieId);
        collectionDatas_.push_back(data);
    }
    // The flags and their count are rebuilt together: flags of the old list
    // would name other rows of the new one.
    resetChecks();
}

void UserCollectionController::askUpdate(CollectionData &data) {
    // The favourite's previous session is done with once it gets a new one.
    if (!data.sessionId.isNil()) cv_protoCallReq(Selector("removeDetailSession:"), data.sessionId);
    // The new id is stored in the row before the request goes out, because rspDetailInfos finds
    // the row by comparing this id with the one in the answer.
    data.sessionId = cv_protoCallGet(Selector("getGeneratedSessionId:"), Value());
    cv_protoCallReq(Selector("reqDetailInfos:"), Value(platform::Array{Value(data.detailURL), data.sessionId}));
}

// Chooses between the empty notice and the list, starts the update requests and redraws. Each call
// opens new sessions for the running series, so code that only needs a redraw calls the table's
// own reloadData instead.
void UserCollectionController::reloadData() {
    if (collectionDatas_.empty()) {
        if (nullItemView_) nullItemView_->setHidden(false);
        if (hasItemsView_) hasItemsView_->setHidden(true);
    } else {
        if (titleLabel_) titleLabel_->setText(std::to_string(collectionDatas_.size()));
        if (nullItemView_) nullItemView_->setHidden(true);
        if (hasItemsView_) hasItemsView_->setHidden(false);
        // Issues (type 2) are asked about in every case, numbered episodes (type 1) only while
        // unfinished. A finished series of type 1 sends no request and keeps no update line.
        for (const auto &data : collectionDatas_)
            if (data->displayType == 2 || (data->displayType == 1 && !data->finished)) askUpdate(*data);
    }
    if (tableView_) tableView_->reloadData();
}

// Reads the session from entry 0, the status from entry 1 and the movie id from entry 2. A
// non-zero status or fewer than 10 entries drops the answer and leaves the rows as they were.
void UserCollectionController::rspDetailInfos(const Value &answer) {
    if (!answer.isArray() || answer.count() < 10 || answer.at(1).intValue() != 0) return;
    const int64_t session = answer.at(0).intValue();
    const int64_t movieId = answer.at(2).intValue();
    for (const auto &data : collectionDatas_) {
        // Session and movie id must both match. An answer to a session replaced by a newer
        // request, or one whose row has been deleted, thus finds no row and is ignored.
        if (data->sessionId.isNil() || data->sessionId.intValue() != session || data->movieId != movieId) continue;
        data->introLabel = Value(std::string());
        // Entries 11 and 25 lie beyond the minimum length checked above, so each is tested for
        // separately. A missing version becomes empty text and a missing finished mark counts as
        // 0, still running.
        const std::string version = answer.count() > 11 ? collectionText(answer.at(11)) : std::string();
        const int64_t finished = answer.count() > 25 ? answer.at(25).intValue() : 0;
        // With version 12, type 2 shows 更新至12期 and an unfinished type 1 shows 更新至第12集. If the
        // answer reports the series finished, the line stays empty and the cell hides it. Only the
        // table is reloaded: this class's reloadData would send the requests again, and each
        // answer would start another round.
        if (data->displayType == 2) {
            data->introLabel = Value("更新至" + version + "期");
            if (tableView_) tableView_->reloadData();
        } else if (data->displayType == 1 && finished != 1) {
            data->introLabel = Value("更新至第" + version + "集");
            if (tableView_) tableView_->reloadData();
        }
        return;
    }
}

// Reads the whole list again, since the notice's content is not used to tell which favourite
// changed. Check flags set before it are cleared on the way.
void UserCollectionController::onCollectionDelete(const Value &) {
    getCollectionDatas();
    reloadData();
}

// ---- table ----

int64_t UserCollectionController::tableView_numberOfRowsInSection(platform::TableView &, int64_t) {
    return static_cast<int64_t>(collectionDatas_.size());
}

CGFloat UserCollectionController::tableView_heightForRowAtIndexPath(platform::TableView &, const IndexPath &) { return 54; }

platform::TableViewCellEditingStyle UserCollectionController::tableView_editingStyleForRowAtIndexPath(platform::TableView &,
                                                                                                     const IndexPath &) {
    // Turns off the table's built-in editing control; deletion goes through the row's own button
    // and the check buttons.
    return platform::TableViewCellEditingStyle::None;
}

std::shared_ptr<platform::TableViewCell> UserCollectionController::tableView_cellForRowAtIndexPath(platform::TableView &table,
                                                                                                  const IndexPath &path) {
    auto cell = table.dequeueReusableCellWithIdentifier("Cell");
    if (!cell) {
        // The cell is taken from the last object of the layout. If the layout yields no table
        // cell, a bare UserCollectionCell stands in, and the tag lookups below simply find nothing
        // to fill.
        auto objects = platform::Bundle::main().loadNibNamed("UserCollectionCell", shared_from_this());
        if (!objects.empty()) cell = std::dynamic_pointer_cast<platform::TableViewCell>(objects.back());
        if (!cell) cell = std::make_shared<UserCollectionCell>();
        cell->setReuseIdentifier("Cell");
        cell->contentView()->setBackgroundColor(Color::clearColor());
        auto selected = std::make_shared<platform::View>(cell->frame());
        selected->setBackgroundColor(Color::rgba(0.7f, 0.7f, 0.7f, 1));
        cell->setSelectedBackgroundView(selected);
        // Added only when a cell is created. A reused cell keeps its recogniser, and adding one on
        // each pass would pile them up.
        auto swipe = std::make_shared<platform::SwipeGestureRecognizer>(shared_from_this(),
                                                                        Selector("handleHistoryCellSwipe:"));
        swipe->setDirection(platform::kSwipeDirectionLeft);
        cell->addGestureRecognizer(swipe);
    }
    const size_t row = static_cast<size_t>(std::max<int64_t>(path.row, 0));
    cell->setBackgroundColor(Color::clearColor());
    // The swipe and delete handlers read the row back from this tag, so it is renewed each time
    // the cell is used for another row.
    cell->setTag(path.row);
    if (row >= collectionDatas_.size()) return cell;
    const auto &data = collectionDatas_[row];
    auto check = std::dynamic_pointer_cast<platform::Button>(cell->viewWithTag(103));
    if (check) {
        check->setSelected(row < collectionChecked_.size() && collectionChecked_[row]);
        // A reused cell already carries this target, so it is taken off before being added and one
        // tap toggles the flag once.
        check->removeTarget(this, Selector("checkBtnClicked:"), platform::kControlEventTouchUpInside);
        check->addTarget(shared_from_this(), Selector("checkBtnClicked:"), platform::kControlEventTouchUpInside);
        // The row number rides on the title (drawn clear), so that the title
        // label carries it in every state of the button.
        check->setTitle(std::to_string(row), platform::kControlStateNormal);
        check->setTitleColor(Color::clearColor(), platform::kControlStateNormal);
    }
    if (auto c = std::dynamic_pointer_cast<UserCollectionCell>(cell)) {
        if (c->titleLabel()) c->titleLabel()->setText(data->name);
        if (c->introLabel()) {
            const std::string intro = collectionText(data->introLabel);
            c->introLabel()->setHidden(intro.empty());
            if (!intro.empty()) c->introLabel()->setText(intro);
        }
    }
    if (auto del = std::dynamic_pointer_cast<platform::Button>(cell->viewWithTag(110))) {
        del->removeTarget(this, Selector("cellHistoryDeleteBtnClicked:"), platform::kControlEventTouchUpInside);
        del->addTarget(shared_from_this(), Selector("cellHistoryDeleteBtnClicked:"), platform::kControlEventTouchUpInside);
    }
    if (check) {
        // The check button's visibility records which layout the cell has now. Switching only when
        // it differs from the controller's mode matters because changeEditMode shifts by 25
        // relative to the current position: a second switch to edit mode would move the labels by
        // 50.
        if (check->isHidden() && bEditStyle_) changeEditMode(true, cell);
        else if (!check->isHidden() && !bEditStyle_) changeEditMode(false, cell);
    }
    // Besides setting the badge for this row, this brings back one that a swipe had hidden once
    // the table is reloaded.
    if (auto vip = cell->viewWithTag(104)) vip->setHidden(data->isVip == 0);
    return cell;
}

// The two branches must stay exact opposites. Going in, view 100 moves 25 right and narrows to 138
// to make room for the check button; coming out, it moves 25 left and widens to 158. View 101
// shifts by the same 25 with its width unchanged.
void UserCollectionController::changeEditMode(bool edit, const std::shared_ptr<platform::TableViewCell> &cell) {
    if (edit) {
        if (auto v = cell->viewWithTag(102)) v->setHidden(true);
        collectionMove(cell->viewWithTag(100), 25, 138);
        collectionMove(cell->viewWithTag(101), 25);
        if (auto check = cell->viewWithTag(103)) check->setHidden(false);
        cell->setSelectionStyle(platform::TableViewCellSelectionStyle::None);
    } else {
        if (auto v = cell->viewWithTag(102)) v->setHidden(false);
        collectionMove(cell->viewWithTag(100), -25, 158);
        collectionMove(cell->viewWithTag(101), -25);
        if (auto check = cell->viewWithTag(103)) check->setHidden(true);
        cell->setSelectionStyle(platform::TableViewCellSelectionStyle::Gray);
    }
}

void UserCollectionController::tableView_didSelectRowAtIndexPath(platform::TableView &table, const IndexPath &path) {
    const size_t row = static_cast<size_t>(std::max<int64_t>(path.row, 0));
    // In edit mode a tap anywhere on the row acts like a tap on its check button, and no detail
    // page opens.
    if (bEditStyle_) {
        auto cell = table.cellForRowAtIndexPath(path);
        if (auto check = cell ? std::dynamic_pointer_cast<platform::Button>(cell->viewWithTag(103)) : nullptr)
            toggleCheck(check);
        return;
    }
    auto delegate = AppDelegate::shared();
    auto assist = delegate ? delegate->objAssistLayer() : nullptr;
    // A missing assist layer is handled like network status 0: the user sees the message, and
    // neither the page nor the click report follows.
    if (!assist || assist->getNetworkStatus() == 0) {
        CVCommonKits::MessageBox(std::string("网络未连接，请检查网络！"), std::string("提示"));
        return;
    }
    if (row >= collectionDatas_.size()) return;
    // The shared pointer is copied, so the favourite stays alive even if the list is rebuilt while
    // the page is being opened.
    const auto data = collectionDatas_[row];
    const std::string url = data->detailURL.empty() ? detailURLForMovieID(data->movieId) : data->detailURL;
    auto movie = std::make_shared<MovieData>();
    movie->setDetailUrl(url);
    movie->setScore(data->score);
    movie->setMovieId(data->movieId);
    // Only an address ending in .xml opens the detail page. The click report below is sent in
    // either case.
    if (collectionEndsWithXml(url)) {
        lumo_app::openVideoDetail(videoDetailInfo_, movie, 7);
    }
    collectionReport("collection_cell_button", Value(std::to_string(data->movieId)));
}

// ---- the swipe-delete state ----

void UserCollectionController::handleHistoryCellSwipe(const Value &recognizer) {
    // Edit mode has its own way of deleting, so the swipe is ignored there. It is also ignored
    // below when the row's delete button is already showing.
    if (bEditStyle_) return;
    auto swipe = recognizer.objectAs<platform::GestureRecognizer>();
    auto cell = swipe ? std::dynamic_pointer_cast<platform::TableViewCell>(swipe->view()) : nullptr;
    if (!cell) return;
    auto del = cell->viewWithTag(110);
    if (!del || !del->isHidden()) return;
    curSelectCell_ = cell;
    for (const auto &v : collectionRowViews(*cell, 110)) v->setHidden(false);
    cell->setAccessoryType(platform::TableViewCellAccessoryType::None);
    if (bgTouchBtn_) bgTouchBtn_->removeFromSuperview();
    // The touch catcher is tied to the delete button and ends the delete state on a tap or a
    // sideways swipe. Its tag of 0 makes handleTapBg pass false, so no disclosure arrow is put on
    // the row afterwards.
    bgTouchBtn_ = CVLMBgTouch::initWithParentView(view(), del);
    bgTouchBtn_->setTag(0);
    auto self = shared_from_this();
    bgTouchBtn_->addGestureRecognizer(std::make_shared<platform::TapGestureRecognizer>(self, Selector("handleTapBg:")));
    auto sideways = std::make_shared<platform::SwipeGestureRecognizer>(self, Selector("handleTapBg:"));
    sideways->setDirection(platform::kSwipeDirectionLeft | platform::kSwipeDirectionRight);
    bgTouchBtn_->addGestureRecognizer(sideways);
    // The badge gives way while the delete button is shown; the table reload in handleTapBg sets
    // it again from isVip.
    const auto row = static_cast<size_t>(std::max<int64_t>(cell->tag(), 0));
    if (row < collectionDatas_.size() && collectionDatas_[row]->isVip != 0)
        if (auto vip = cell->viewWithTag(104)) vip->setHidden(true);
}

void UserCollectionController::handleTapBg(const Value &) {
    // A local copy is kept because cancelCellDelMode clears the member, while the catcher is still
    // needed on the lines after it.
    auto catcher = bgTouchBtn_;
    cancelCellDelMode(catcher ? catcher->tag() != 0 : false);
    if (catcher) catcher->removeFromSuperview();
    if (tableView_) tableView_->reloadData();
}

// Removes the catcher and hides the delete button of the last swiped row. It may be called when
// neither exists, and it leaves the list alone.
void UserCollectionController::cancelCellDelMode(bool accessory) {
    if (bgTouchBtn_) {
        bgTouchBtn_->removeFromSuperview();
        bgTouchBtn_.reset();
    }
    if (!curSelectCell_) return;
    for (const auto &v : collectionRowViews(*curSelectCell_, 110)) v->setHidden(true);
    if (accessory) curSelectCell_->setAccessoryType(platform::TableViewCellAccessoryType::DisclosureIndicator);
}

void UserCollectionController::cellHistoryDeleteBtnClicked(const Value &sender) {
    auto cell = collectionCellOf(sender.objectAs<platform::View>());
    if (!cell) return;
    const int64_t row = cell->tag();
    // The tag is checked against the present list, since the button's cell may carry a row number
    // that no longer exists.
    if (row < 0 || static_cast<size_t>(row) >= collectionDatas_.size()) return;
    const size_t r = static_cast<size_t>(row);
    cv_protoCallReq(Selector("removePlayCollectionItem:"), Value(collectionDatas_[r]->movieId));
    cancelCellDelMode(false);
    // The row's flag leaves with its row, so that the later flags keep
    // naming their own rows.
    if (r < collectionChecked_.size()) {
        if (collectionChecked_[r] && delCount_ > 0) --delCount_;
        collectionChecked_.erase(collectionChecked_.begin() + static_cast<std::ptrdiff_t>(r));
    }
    collectionDatas_.erase(collectionDatas_.begin() + static_cast<std::ptrdiff_t>(r));
    // Later rows move up by one: after row 1 of three is deleted, the former row 2 is row 1. The
    // reload renews the tags and check titles that still hold the old numbers.
    reloadData();
}

// ---- edit mode ----

void UserCollectionController::onEditBtnClick(const Value &) {
    if (normalView_) normalView_->setHidden(true);
    if (editView_) editView_->setHidden(false);
    bEditStyle_ = true;
    // The cells are not changed here: the reload passes them through
    // tableView_cellForRowAtIndexPath, which sees bEditStyle_ and shifts each one. The flag must
    // therefore be set first.
    if (tableView_) tableView_->reloadData();
    collectionReport("edit_button");
}

void UserCollectionController::toggleCheck(const std::shared_ptr<platform::Button> &button) {
    // The row comes from the button's title, written when the cell was filled. An empty title or a
    // number outside the flags changes nothing and sends no report.
    const std::string text = button->titleLabel() ? button->titleLabel()->text() : std::string();
    if (text.empty()) return;
    const long row = std::strtol(text.c_str(), nullptr, 10);
    if (row < 0 || static_cast<size_t>(row) >= collectionChecked_.size()) return;
    const size_t r = static_cast<size_t>(row);
    // Button state, flag and count change together, so that delCount_ equals the number of set
    // flags. onDelBtnClick relies on this when it takes a count of 0 to mean nothing is checked.
    if (!collectionChecked_[r]) {
        button->setSelected(true);
        collectionChecked_[r] = true;
        ++delCount_;
    } else {
        button->setSelected(false);
        collectionChecked_[r] = false;
        --delCount_;
    }
    if (delBtn_) delBtn_->setTitle("删除(" + std::to_string(delCount_) + ")", platform::kControlStateNormal);
    collectionReport("check_button");
}

void UserCollectionController::checkBtnClicked(const Value &sender) {
    if (auto button = sender.objectAs<platform::Button>()) toggleCheck(button);
}

void UserCollectionController::onDelBtnClick(const Value &) {
    // With nothing checked the button has no effect, and edit mode stays on.
    if (delCount_ == 0) return;
    // Runs from the last row to the first so that an erase does not shift rows still to be
    // visited. With rows 1 and 3 checked, row 3 goes first and row 1 keeps its index. The
    // condition i-- > 0 tests before it decrements, so an empty list ends the loop at once without
    // wrapping.
    for (size_t i = collectionDatas_.size(); i-- > 0;) {
        if (i >= collectionChecked_.size() || !collectionChecked_[i]) continue;
        cv_protoCallReq(Selector("removePlayCollectionItem:"), Value(collectionDatas_[i]->movieId));
        collectionDatas_.erase(collectionDatas_.begin() + static_cast<std::ptrdiff_t>(i));
        collectionChecked_.erase(collectionChecked_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    delCount_ = 0;
    if (delBtn_) delBtn_->setTitle(std::string("删除(0)"), platform::kControlStateNormal);
    if (normalView_) normalView_->setHidden(false);
    if (editView_) editView_->setHidden(true);
    bEditStyle_ = false;
    // The list is read again after the removals, so the rows show what the store now holds, and
    // the flags are rebuilt at the new size.
    getCollectionDatas();
    reloadData();
    collectionReport("del_button");
}

void UserCollectionController::onCancelBtnClick(const Value &) {
    if (normalView_) normalView_->setHidden(false);
    if (editView_) editView_->setHidden(true);
    bEditStyle_ = false;
    // Cancelling drops the checks but deletes nothing. The reload that follows moves the cells
    // back to their normal layout and redraws the check buttons unselected.
    if (delCount_ != 0) resetChecks();
    if (tableView_) tableView_->reloadData();
    collectionReport("cancel_button");
}

// Only asks; the clearing happens in alertView_didDismissWithButtonIndex after the user confirms.
// The report counts the press on the button, whatever the user then answers.
void UserCollectionController::onClearBtnClick(const Value &) {
    CVCommonKits::MessageBox(std::string("清空后无法恢复，你确定要清空吗？"), std::nullopt, kCollectionClearBoxTag,
                             shared_from_this(), CVButtons(std::vector<std::string>{"取消", "确定"}));
    collectionReport("clear_button");
}

void UserCollectionController::alertView_didDismissWithButtonIndex(platform::AlertView &alert, int64_t index) {
    // Index 1 is 确定, the second button handed to the box; 取消 at index 0 leaves everything as it
    // was.
    if (alert.tag() != kCollectionClearBoxTag || index != 1) return;
    cv_protoCallReq(Selector("removeAllPlayCollectionItems:"), Value());
    for (const auto &data : collectionDatas_)
        if (!data->sessionId.isNil()) cv_protoCallReq(Selector("removeDetailSession:"), data->sessionId);
    // The list is emptied directly instead of being read again. reloadData then shows the empty
    // notice, and resetChecks below brings the flags down to size 0 to match.
    collectionDatas_.clear();
    reloadData();
    if (normalView_) normalView_->setHidden(false);
    if (editView_) editView_->setHidden(true);
    bEditStyle_ = false;
    resetChecks();
}
