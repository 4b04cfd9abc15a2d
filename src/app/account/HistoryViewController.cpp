/*
 * Lists the stored play records in a panel where they can be refreshed, opened, deleted or
 * cleared. reloadData fetches the records and rebuilds two parallel lists, the rows and their
 * check marks, and asks for each title's details; rspDetailInfos later adds the latest-episode
 * line to the row with the same session. Deletions go to the record logic, and the rows follow
 * when the store reports its change to controllerDidChangeContent. That method rebuilds at once in
 * a window and otherwise marks the panel stale for show().
 */
#include "app/account/HistoryViewController.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/AssistLayer.h"
#include "app/shell/EntryPoints.h"
#include "app/shell/UILabel+CV.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "logic/ReportManager.h"
#include "platform/foundation/date.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/perform.h"
#include "platform/gfx/text.h"
#include "platform/media/os_services.h"
#include "platform/ui/gesture.h"
#include "service/Basic/LMDefinePublicDataDefModule.h"
#include "service/Basic/LMURLKit.h"
#include "service/Basic/NSNotificationCenter+LM.h"
#include "service/Deprecated/MovieData.h"
#include "service/MediaRecord/LMCDataRecord.h"
#include "service/MediaRecord/LMDataPlayRecord.h"
#include "service/MediaRecord/LMLogicPlayRecord.h"
#include "service/UserManagement/LMDataUser.h"
#include "widgets/UIImage+CVUI.h"

PLATFORM_DEFINE_CLASS(HistoryViewController, platform::ViewController)

using platform::CGFloat;
using platform::Color;
using platform::IndexPath;
using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

// The table and the time column both take their heights from this constant. The column is drawn
// separately from the rows, so its day groups line up with them only while the two agree.
constexpr CGFloat kHistoryRowHeight = 54;
constexpr CGFloat kHistoryColumnWidth = 36;
constexpr CGFloat kHistoryTitleWidth = 240;
constexpr CGFloat kHistoryEditShift = 25;
// Tells the answer to the clear question from the answers to this controller's other message
// boxes, which carry the tag 0.
constexpr int64_t kHistoryClearBoxTag = 1000;
constexpr int kHistoryModule = 7;
constexpr int kHistoryPageType = 12;

// Record fields are loosely typed: a number is written as its integer text, 12 as "12", while nil
// and other types give an empty string.
std::string historyText(const Value &v) {
    if (v.isString()) return v.stringValue();
    if (v.isNumber()) return std::to_string(v.intValue());
    return std::string();
}

// The attribute lets the compiler check the arguments against the format string.
std::string historyFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string historyFormat(const char *format, ...) {
    char buffer[512];
    // vsnprintf gets the buffer's size, so a text longer than 511 bytes is cut instead of running
    // past the end.
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

void historyReportClick(const char *clickId, const Value &movieId = Value()) {
    if (auto r = ReportManager::sharedInstance())
        r->reportClick(kHistoryPageType, Value(), movieId, Value(std::string(clickId)));
}

// A null parent, a missing tag and a view of another class all give null, so callers have one
// pointer to test.
template <class T> std::shared_ptr<T> historyTagged(const std::shared_ptr<platform::View> &in, int64_t tag) {
    return in ? std::dynamic_pointer_cast<T>(in->viewWithTag(tag)) : nullptr;
}

// The row's views of a tag: those laid in its content view and those the
// layout file puts on the row itself.
std::vector<std::shared_ptr<platform::View>> historyRowViews(platform::TableViewCell &cell, int64_t tag) {
    std::vector<std::shared_ptr<platform::View>> out;
    for (const auto &v : cell.contentView()->subviews())
        if (v->tag() == tag) out.push_back(v);
    for (const auto &v : cell.subviews())
        if (v->tag() == tag) out.push_back(v);
    return out;
}

void historyShift(const std::shared_ptr<platform::View> &v, CGFloat dx) {
    if (!v) return;
    Rect f = v->frame();
    f.origin.x += dx;
    v->setFrame(f);
}

// The title label's text in the time column: colour 0.5, system font 10,
// as many lines as characters.
std::shared_ptr<platform::Label> historyGroupLabel(const std::string &text) {
    auto label = std::make_shared<platform::Label>();
    label->setBackgroundColor(Color::clearColor());
    label->setTextColor(Color::rgba(0.5f, 0.5f, 0.5f, 1));
    label->setFont(platform::Font::systemFont(10));
    label->setNumberOfLines(3);
    label->setText(text);
    return label;
}

// The rows' pictures, decoded once: a fling configures a row every few
// frames, and decoding the bundle's PNG files again each time showed in
// every frame. Main thread only.
platform::ImagePtr historyRowImage(const std::string &name) {
    static std::map<std::string, platform::ImagePtr> decoded;
    auto &image = decoded[name];
    // An image that could not be decoded stays null in the map and is tried again at the next
    // call; a decoded one is kept until the process ends.
    if (!image) image = cv_imageNamed(name);
    return image;
}

} // namespace

// Enters the names by which the layout file, the recognisers, the protocol centre and the delayed
// calls reach this class. A selector used further down must be spelled exactly as it is here.
void HistoryViewController::registerMethods() {
    static const bool once = [] {
        platform::Class &c = HistoryViewController::staticClass();
        c.add("rspDetailInfos:", &HistoryViewController::rspDetailInfos);
        c.add("handleHistoryCellSwipe:", &HistoryViewController::handleHistoryCellSwipe);
        c.add("handleTapBg:", &HistoryViewController::handleTapBg);
        c.add("cellHistoryDeleteBtnClicked:", &HistoryViewController::cellHistoryDeleteBtnClicked);
        c.add("checkBtnClicked:", &HistoryViewController::checkBtnClicked);
        c.add("onEditBtnClick:", &HistoryViewController::onEditBtnClick);
        c.add("onDelBtnClick:", &HistoryViewController::onDelBtnClick);
        c.add("onClearBtnClick:", &HistoryViewController::onClearBtnClick);
        c.add("doneLoadingTableViewData", &HistoryViewController::doneLoadingTableViewData);
        // These delegate callbacks are entered by name alone, with no method pointer, unlike the
        // actions above.
        for (const char *sel : {"tableView:heightForRowAtIndexPath:", "tableView:didSelectRowAtIndexPath:",
                                "tableView:editingStyleForRowAtIndexPath:", "scrollViewDidScroll:",
                                "scrollViewDidEndDragging:willDecelerate:", "controllerDidChangeContent:",
                                "tugRefreshTableHeaderDidTriggerRefresh:", "tugRefreshTableHeaderDataSourceIsLoading:",
                                "tugRefreshTableHeaderDataSourceLastUpdated:", "alertView:didDismissWithButtonIndex:"})
            c.declare(sel);
        // The outlets are null until the layout has been loaded and again after viewDidUnload,
        // hence the many null tests in this class.
        c.outlet("_tableView", &HistoryViewController::tableView_);
        c.outlet("_historyFrame", &HistoryViewController::historyFrame_);
        c.outlet("_editBtn", &HistoryViewController::editBtn_);
        c.outlet("_editView", &HistoryViewController::editView_);
        c.outlet("_delBtn", &HistoryViewController::delBtn_);
        c.outlet("_clearBtn", &HistoryViewController::clearBtn_);
        c.outlet("_historyCountLabel", &HistoryViewController::historyCountLabel_);
        c.outlet("_topbackImage", &HistoryViewController::topbackImage_);
        return true;
    }();
    (void)once;
}

HistoryViewController::HistoryViewController()
    : platform::ViewController(std::optional<std::string>("HistoryView")) {
    registerMethods();
    auto &centre = platform::NotificationCenter::defaultCenter();
    // The observers live exactly as long as the controller: they are removed
    // in the destructor, on the main thread that posts the notices.
    listObserver_ = centre.addObserver(kLMLogicPlayRecordDidFinishLoadRecordList, nullptr,
                                       [this](const platform::Notification &n) { recordListLoadFinished(parameter(n)); });
    // A deletion the cloud refused changes nothing in the store, so no
    // rebuild would bring the rows back from the edit layout: rebuild then.
    auto refused = [this](const platform::Notification &n) {
        // A nil parameter means that the deletion went through, and that change arrives through
        // controllerDidChangeContent instead.
        if (parameter(n).isNil() || !inWindow()) return;
        reloadData();
        if (tableView_) tableView_->reloadData();
    };
    deleteObserver_ = centre.addObserver(kLMLogicPlayRecordDidFinishDeleteRecord, nullptr, refused);
    deleteAllObserver_ = centre.addObserver(kLMLogicPlayRecordDidFinishDeleteAllRecord, nullptr, refused);
}

HistoryViewController::~HistoryViewController() {
    auto &centre = platform::NotificationCenter::defaultCenter();
    for (int token : {listObserver_, deleteObserver_, deleteAllObserver_})
        if (token) centre.removeObserver(token);
    platform::cancelPreviousPerformRequests(this);
    // Gives back the detail sessions of the rows still listed, since no later rebuild will do it.
    removeHeldSessions();
    // The handler is taken off by raw pointer because shared_from_this no longer works once
    // destruction has begun.
    if (registered_) cv_protoUnregHandlerOf(this, Selector("rspDetailInfos:"));
    videoDetailInfo_.reset();
}

bool HistoryViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

// The loaded test comes first because view() would load the layout just to answer the question.
// The cast is there because view() is not a const method.
bool HistoryViewController::inWindow() const { return isViewLoaded() && const_cast<HistoryViewController *>(this)->view()->window(); }

// Returns the objects of the last fetch in a vector of their own, so the caller's list keeps its
// length and order when a deletion changes the store. It is empty until viewDidLoad has made the
// results controller.
std::vector<platform::ObjectPtr> HistoryViewController::fetchedRecords() const {
    std::vector<platform::ObjectPtr> out;
    if (!fetchedResultsController_) return out;
    for (const auto &o : fetchedResultsController_->fetchedObjects()) out.push_back(o);
    return out;
}

// ---- showing and closing ----

void HistoryViewController::show() {
    auto delegate = AppDelegate::shared();
    auto ui = delegate ? delegate->objUILayer() : nullptr;
    auto root = ui ? ui->ctrlApp() : nullptr;
    if (!root) return;
    auto v = view();
    // Store changes that came while the panel was out of the window only set this flag. One
    // rebuild here covers them all, before the panel becomes visible. Asking for the view above
    // has already loaded it, so the table exists by now.
    if (stale_) {
        stale_ = false;
        reloadData();
        if (tableView_) tableView_->reloadData();
    }
    root->view()->addSubview(v);
    // The fade in dismissOnTapOtherWhere leaves the view at alpha 0, and the same view is shown
    // again.
    v->setAlpha(1);
}

void HistoryViewController::dismissOnTapOtherWhere() {
    if (!isViewLoaded()) return;
    auto v = view();
    // The blocks hold the view and not the controller. Only the view leaves the screen after 0.3
    // seconds; the rows stay as they are for the next show().
    platform::View::animateWithDuration(
        0.3, [v] { v->setAlpha(0); }, [v](bool) { v->removeFromSuperview(); });
}

void HistoryViewController::touchesEnded(const platform::TouchSet &touches, platform::Event *event) {
    if (touches.empty() || !historyFrame_) return platform::ViewController::touchesEnded(touches, event);
    // The point is converted to the frame's own coordinates, so it is compared with the bounds and
    // not with the frame's place in its parent. Only the first touch decides.
    const platform::Point p = touches.front()->locationInView(historyFrame_.get());
    const Rect b = historyFrame_->bounds();
    if (!b.contains(p)) dismissOnTapOtherWhere();
}

// ---- life cycle ----

void HistoryViewController::viewDidLoad() {
    cv_loadLogicModule(kHistoryModule);
    registered_ = cv_protoRegHandlerOf(shared_from_this(), Selector("rspDetailInfos:")) || registered_;
    registered_ = true;
    if (tableView_) {
        tableView_->setDataSource(shared_from_this());
        tableView_->setDelegate(shared_from_this());
    }
    // Must come before reloadData below, which lists nothing without the results controller. As
    // its delegate, this object hears of later store changes.
    if (auto logic = LMLogicPlayRecord::sharedInstance()) {
        fetchedResultsController_ = logic->fetchResultsContollerForPlayRecord();
        if (fetchedResultsController_)
            fetchedResultsController_->setDelegate(
                std::dynamic_pointer_cast<platform::FetchedResultsControllerDelegate>(shared_from_this()));
    }
    if (!refreshHeaderView_ && tableView_) {
        const Rect b = tableView_->bounds();
        // The header lies directly above the first row: in a table 300 wide and 400 high it starts
        // at y -400, out of sight until the table is pulled down.
        refreshHeaderView_ = TugRefreshTableHeaderView::initWithFrame({1, -b.size.height, b.size.width, b.size.height});
        refreshHeaderView_->setDelegate(shared_from_this());
        tableView_->addSubview(refreshHeaderView_);
    }
    if (refreshHeaderView_) refreshHeaderView_->refreshLastUpdatedDate();
    // The column and its labels must exist before reloadData runs: updateDateTip returns at once
    // without the column, and drawGroup uses the label it is given without a test.
    timeContentView_ = std::make_shared<platform::View>();
    timeContentView_->setBackgroundColor(Color::clearColor());
    todayLabel_ = historyGroupLabel("今\n天");
    yestodayLabel_ = historyGroupLabel("昨\n天");
    otherDayLabel_ = historyGroupLabel("更\n早");
    reloadData();
    if (delBtn_) delBtn_->setTitle(historyFormat("删除(%u)", delCount_), platform::kControlStateNormal);
    if (historyFrame_) {
        if (auto tagged = historyFrame_->viewWithTag(200))
            tagged->setHidden(std::strtof(platform::Device::current().systemVersion().c_str(), nullptr) >= 7.0f);
    }
    if (auto r = ReportManager::sharedInstance()) r->reportPV(kHistoryPageType, Value(), Value());
}

// Lets go of the views only; the rows, the check marks and the results controller stay. The
// refresh header has to be dropped with them, because viewDidLoad makes a new one only when the
// pointer is null.
void HistoryViewController::viewDidUnload() {
    tableView_.reset();
    historyFrame_.reset();
    editBtn_.reset();
    editView_.reset();
    delBtn_.reset();
    clearBtn_.reset();
    historyCountLabel_.reset();
    topbackImage_.reset();
    timeContentView_.reset();
    todayLabel_.reset();
    yestodayLabel_.reset();
    otherDayLabel_.reset();
    refreshHeaderView_.reset();
    curSelectCell_.reset();
    videoDetailInfo_.reset();
}

// The begin and end calls are paired by the page name, so both must use the same text.
void HistoryViewController::viewWillAppear(bool) { platform::AnalyticsService::beginLogPageView("PageHistory"); }
void HistoryViewController::viewWillDisappear(bool) { platform::AnalyticsService::endLogPageView("PageHistory"); }

// ---- the rows ----

std::string HistoryViewController::detailUrlWithMovieID(int32_t movieId, const Value &viewType, int32_t charge) {
    // A missing address becomes an empty string, so the row's field can be used without a test for
    // an absent value.
    return LMURLKit::detailURLWithMovieID(static_cast<uint32_t>(movieId), viewType, charge).value_or("");
}

// Builds the played-position line from the position in seconds, worded by an issue date, a chapter
// name or neither. 4,500 seconds give 1 hour and 15 minutes, while 45 seconds give the text for
// less than a minute. An object that is not an online record gives an empty string.
std::string HistoryViewController::movieStatusWithRecord(const platform::ObjectPtr &object) {
    auto record = std::dynamic_pointer_cast<LMCDataRecordOnline>(object);
    if (!record) return std::string();
    const int64_t t = record->movieTiming().intValue();
    const int hours = static_cast<int>(t / 3600);
    const int minutes = static_cast<int>((t % 3600) / 60);
    const std::string date = historyText(record->dateOnShow());
    const std::string chapter = historyText(record->chapterName());
    enum { Issue, Chapter, None } kind = None;
    std::string label;
    // The issue date wins over the chapter name when both are there. 1970-01-01 is what a zero
    // time stamp looks like as a date, so it counts as no date.
    if (!record->dateOnShow().isNil() && date != "1970-01-01") kind = Issue, label = date;
    else if (!chapter.empty()) kind = Chapter, label = chapter;
    const char *l = label.c_str();
    // A finished title is worded without its position, so this test has to come before those on
    // hours and minutes.
    if (record->isFinished().intValue() != 0) {
        if (kind == Issue) return historyFormat("第%s期已播完", l);
        if (kind == Chapter) return historyFormat("%s已播完", l);
        return "已播完";
    }
    // From one hour up the minutes are always written, even when they are 0: 3,600 seconds read
    // 1小时0分钟.
    if (hours >= 1) {
        if (kind == Issue) return historyFormat("播放至第%s期%d小时%d分钟", l, hours, minutes);
        if (kind == Chapter) return historyFormat("播放至%s%d小时%d分钟", l, hours, minutes);
        return historyFormat("播放至%d小时%d分钟", hours, minutes);
    }
    if (minutes >= 1) {
        if (kind == Issue) return historyFormat("播放至第%s期%d分钟", l, minutes);
        if (kind == Chapter) return historyFormat("播放至%s%d分钟", l, minutes);
        return historyFormat("播放至%d分钟", minutes);
    }
    if (kind == Issue) return historyFormat("播放至第%s期少于1分钟", l);
    if (kind == Chapter) return historyFormat("播放至%s少于1分钟", l);
    return "播放少于1分钟";
}

// Appends one row and one unticked mark together, which keeps both lists the same length with the
// same index for a title. It then asks for the title's details; the row is usable without them and
// merely lacks its latest-episode line.
void HistoryViewController::buildRow(const std::shared_ptr<LMCDataRecordOnline> &record) {
    auto row = std::make_shared<HistoryData>();
    row->movieId = static_cast<int32_t>(record->movieID().intValue());
    row->episodeIndex = static_cast<int32_t>(record->episodeIndex().intValue());
    row->time = static_cast<int32_t>(record->playTime().intValue());
    row->finished = record->isFinished().intValue() != 0;
    row->name = historyText(record->movieTitle());
    row->detailUrl = detailUrlWithMovieID(row->movieId, record->viewType(),
                                          static_cast<int32_t>(record->charge().intValue()));
    row->playUrl = historyText(record->playURL());
    row->status = movieStatusWithRecord(record);
    row->displayType = static_cast<int32_t>(record->playType().intValue());
    row->posterPath = historyText(record->posterURL());
    row->isVip = record->charge().boolValue();
    row->movieType = historyText(record->movieType());
    row->deviceType = historyText(record->deviceType());
    row->subId = record->subMovieID().isNil() ? 0 : static_cast<int32_t>(record->subMovieID().intValue());
    historyDatas_.push_back(row);
    historyChecked_.push_back(false);
    // The row is in the list and has its session before the request goes out, so even an answer
    // given during the call would find it.
    row->sessionId = cv_protoCallGet(Selector("getGeneratedSessionId:"), Value());
    // The sessions have a list of their own because reloadData empties the rows before it gives
    // the sessions back.
    if (!row->sessionId.isNil()) heldSessions_.push_back(row->sessionId);
    cv_protoCallReq(Selector("reqDetailInfos:"), Value(platform::Array{Value(row->detailUrl), row->sessionId}));
}

void HistoryViewController::removeHeldSessions() {
    for (const Value &id : heldSessions_) cv_protoCallReq(Selector("removeDetailSession:"), id);
    // Emptying the list keeps an id from being given back twice, by the next rebuild and then by
    // the destructor.
    heldSessions_.clear();
}

// Rebuilds the rows from a fresh fetch, then everything that depends on their number: the count,
// the empty picture, the edit button, the time column and the refresh header. All check marks
// start unticked again. The table is not told to reload; callers that need that do it afterwards.
void HistoryViewController::reloadData() {
    cv_loadLogicModule(kHistoryModule);
    historyDatas_.clear();
    historyChecked_.clear();
    removeHeldSessions();
    if (fetchedResultsController_) {
        platform::ErrorPtr error;
        // A failed fetch is only logged; the loop below then lists whatever objects the controller
        // holds.
        if (!fetchedResultsController_->performFetch(&error))
            platform::appLog("Unresolved error %s, %s", error ? error->description().c_str() : "(null)",
                             error ? Value(error->userInfo()).description().c_str() : "(null)");
        for (const auto &o : fetchedResultsController_->fetchedObjects())
            if (auto record = std::dynamic_pointer_cast<LMCDataRecordOnline>(o)) buildRow(record);
    }
    if (historyCountLabel_) {
        historyCountLabel_->setText(historyFormat("共 %d 条记录", static_cast<int>(historyDatas_.size())));
        historyCountLabel_->setHidden(bEditStyle_);
    }
    if (tableView_) {
        if (historyDatas_.empty()) {
            Rect b = tableView_->bounds();
            b.origin.y -= 40;
            auto back = std::make_shared<platform::View>(b);
            back->setBackgroundColor(Color::clearColor());
            auto picture = cv_imageNamed("history_no_record_bg");
            auto image = std::make_shared<platform::ImageView>(picture);
            const platform::Size s = picture ? picture->size() : platform::Size{0, 0};
            // The picture is drawn at half its reported size and centred 30 points above the
            // middle: one of 200 by 100 takes up 100 by 50. A missing picture gets an empty frame.
            image->setFrame({0, 0, s.width / 2, s.height / 2});
            image->setCenter({b.size.width / 2, b.size.height / 2 - 30});
            back->addSubview(image);
            tableView_->setBackgroundView(back);
            if (editBtn_) editBtn_->setHidden(true);
        } else {
            tableView_->setBackgroundView(nullptr);
            if (editBtn_) editBtn_->setHidden(false);
        }
    }
    updateDateTip();
    if (refreshHeaderView_ && tableView_) {
        // The header goes back on the table only outside edit mode, so a rebuild during editing
        // does not bring pull-to-refresh back.
        refreshHeaderView_->removeFromSuperview();
        if (!bEditStyle_) tableView_->addSubview(refreshHeaderView_);
    }
}

// Gives 0 for today, 1 for yesterday and 2 for any other day, a future one included. It compares
// calendar dates and not elapsed time: a title played at 23:50 is yesterday's at 00:10, although
// only 20 minutes have passed.
int HistoryViewController::checkHistoryTime(uint32_t playTime) {
    const platform::DateComponents now = platform::Calendar::components(platform::Date::now());
    const platform::DateComponents played =
        platform::Calendar::components(platform::Date::fromTimeIntervalSince1970(playTime));
    auto same = [&](const platform::DateComponents &a) {
        return a.year == played.year && a.month == played.month && a.day == played.day;
    };
    if (same(now)) return 0;
    // Today's calendar date less one day: the day before, however long the
    // day was (a daylight-saving change makes it 23 or 25 hours).
    platform::DateComponents noon = now;
    // On the first of a month this gives day 0, so the result relies on dateFromComponents
    // carrying it back to the last day of the month before.
    noon.day -= 1;
    // Noon keeps clear of the night hours that a clock change can skip or repeat.
    noon.hour = 12;
    noon.minute = noon.second = 0;
    if (same(platform::Calendar::components(platform::Calendar::dateFromComponents(noon)))) return 1;
    return 2;
}

// Draws one day group beside the rows from first up to, but not including, end. For rows 0 to 3
// the group runs from y 0 to 162: the label takes 12 to 48, the line fills 0 to 12 and 48 to 162,
// and the separator lies at 161.
void HistoryViewController::drawGroup(const std::shared_ptr<platform::Label> &label, int32_t first, int32_t end) {
    const CGFloat top = static_cast<CGFloat>(first) * kHistoryRowHeight;
    const CGFloat bottom = static_cast<CGFloat>(end) * kHistoryRowHeight;
    // This comes to 16, so the line, 3 points wide, runs from 16 to 19 behind the middle of the
    // label, which spans 10 to 26.
    const CGFloat lineX = kHistoryColumnWidth / 2 - 2;
    label->setFrame({10, top + 12, 16, 36});
    timeContentView_->addSubview(label);
    auto line = [&](CGFloat y, CGFloat h) {
        auto v = std::make_shared<platform::ImageView>(cv_imageNamed("history_time_line.png"));
        v->setFrame({lineX, y, 3, h});
        timeContentView_->addSubview(v);
    };
    line(top, 12);
    // Even a group of one row leaves 54 - 48 = 6 points of line below its label.
    if (bottom - (top + 48) > 0) line(top + 48, bottom - (top + 48));
    auto separator = std::make_shared<platform::ImageView>(cv_imageNamed("history_mid_line.png"));
    // The separator starts at x 24 and is 301 wide, far beyond the 36 points of the column. It
    // shows across the rows only as long as the column does not clip its subviews.
    separator->setFrame({lineX + 8, bottom - 1, 301, 1});
    timeContentView_->addSubview(separator);
}

// Splits the list into day groups and redraws the time column. It needs the rows newest first,
// because a group is taken to be one unbroken run. The column is a subview of the table, so it
// scrolls with the rows.
void HistoryViewController::updateDateTip() {
    if (!timeContentView_) return;
    timeContentView_->setFrame({0, 0, kHistoryColumnWidth, static_cast<CGFloat>(historyDatas_.size()) * kHistoryRowHeight});
    if (tableView_ && timeContentView_->superview().get() != tableView_.get()) tableView_->addSubview(timeContentView_);
    todayIndex_ = yestodayIndex_ = otherIndex_ = 0;
    int32_t p = 0;
    // Each index ends as the 1-based position of the last row of its kind, which is also the
    // excluded end of its group. Two rows of today, one of yesterday and two older ones give 2, 3
    // and 5, so the groups are 0 to 2, 2 to 3 and 3 to 5.
    for (const auto &row : historyDatas_) {
        ++p;
        switch (checkHistoryTime(static_cast<uint32_t>(row->time))) {
        case 0: todayIndex_ = p; break;
        case 1: yestodayIndex_ = p; break;
        default: otherIndex_ = p; break;
        }
    }
    // The loop walks a copy, because each removal changes the subview list it would otherwise be
    // reading.
    for (const auto &v : std::vector<std::shared_ptr<platform::View>>(timeContentView_->subviews())) v->removeFromSuperview();
    if (todayIndex_ > 0) drawGroup(todayLabel_, 0, todayIndex_);
    // A day without rows keeps the index 0, fails its test and is not drawn.
    if (todayIndex_ < yestodayIndex_) drawGroup(yestodayLabel_, todayIndex_, yestodayIndex_);
    // Older rows begin after the last newer group, whichever that is: with two rows of today, none
    // of yesterday and three older ones, the group runs from 2 to 5.
    if (todayIndex_ < otherIndex_ && yestodayIndex_ < otherIndex_)
        drawGroup(otherDayLabel_, std::max(todayIndex_, yestodayIndex_), otherIndex_);
    timeContentView_->setHidden(bEditStyle_);
}

// ---- table ----

int64_t HistoryViewController::tableView_numberOfRowsInSection(platform::TableView &, int64_t) {
    return static_cast<int64_t>(historyDatas_.size());
}

CGFloat HistoryViewController::tableView_heightForRowAtIndexPath(platform::TableView &, const IndexPath &) {
    return kHistoryRowHeight;
}

platform::TableViewCellEditingStyle HistoryViewController::tableView_editingStyleForRowAtIndexPath(platform::TableView &,
                                                                                                  const IndexPath &) {
    // Keeps the table's own delete control away; the rows bring their own delete button and check
    // box.
    return platform::TableViewCellEditingStyle::None;
}

std::shared_ptr<platform::TableViewCell> HistoryViewController::tableView_cellForRowAtIndexPath(platform::TableView &table,
                                                                                               const IndexPath &path) {
    static const std::string kIdentifier = "history_cell";
    auto cell = table.dequeueReusableCellWithIdentifier(kIdentifier);
    if (!cell) {
        auto objects = platform::Bundle::main().loadNibNamed("HistoryCell", shared_from_this());
        if (!objects.empty()) cell = std::dynamic_pointer_cast<platform::TableViewCell>(objects.front());
        // A plain row stands in when the layout file gives none. It has none of the tagged views,
        // so configureRow finds nothing to fill and the row stays blank.
        if (!cell) cell = std::make_shared<platform::TableViewCell>(platform::TableViewCellStyle::Default, kIdentifier);
        // Without this identifier the dequeue call above would not find the row again.
        cell->setReuseIdentifier(kIdentifier);
        // One swipe recogniser per row, attached when the row is made: a
        // reused row keeps it.
        auto swipe = std::make_shared<platform::SwipeGestureRecognizer>(shared_from_this(),
                                                                        Selector("handleHistoryCellSwipe:"));
        swipe->setDirection(platform::kSwipeDirectionLeft);
        cell->addGestureRecognizer(swipe);
    }
    auto selected = std::make_shared<platform::ImageView>(historyRowImage("history_item_select_bk"));
    cell->setSelectedBackgroundView(selected);
    cell->setBackgroundColor(Color::clearColor());
    cell->contentView()->setBackgroundColor(Color::clearColor());
    // The swipe and delete handlers start from a cell and read the row number from this tag, so it
    // has to be set again at each reuse.
    cell->setTag(path.row);
    configureRow(cell, static_cast<size_t>(std::max<int64_t>(path.row, 0)));
    return cell;
}

// Fills the tagged views of a new or reused row. A reused row still looks like its last title, so
// hidden states, widths and pictures are set both ways. The latest-episode label comes before the
// title, because the title gets the width it leaves.
void HistoryViewController::configureRow(const std::shared_ptr<platform::TableViewCell> &cell, size_t row) {
    if (row >= historyDatas_.size()) return;
    const auto &data = historyDatas_[row];
    auto check = historyTagged<platform::Button>(cell, 103);
    if (check)
        check->setBackgroundImage(historyRowImage(historyChecked_[row] ? "history_check" : "history_checkbox"),
                                  platform::kControlStateNormal);
    auto update = historyTagged<platform::Label>(cell, 104);
    bool updateShown = false;
    if (update) {
        if (data->updateInfo.empty()) {
            update->setHidden(true);
            Rect f = update->frame();
            f.size.width = 0;
            update->setFrame(f);
        } else {
            update->setHidden(false);
            update->setText("(" + data->updateInfo + ")");
            // The label must have its final width here, as the title's width and the label's own
            // position are worked out from it below.
            adjustsWidthToFitText(*update);
            updateShown = true;
        }
    }
    if (auto title = historyTagged<platform::Label>(cell, 100)) {
        // Title and latest-episode label share 240 points. If the label takes 80, a title of 150
        // gets 152 and the label follows directly, while a title of 200 is cut to 160 with its end
        // truncated.
        const CGFloat w = platform::measureText(data->name, platform::Font::systemFont(14)).width;
        Rect f = title->frame();
        if (!updateShown) {
            f.size.width = kHistoryTitleWidth;
            title->setLineBreakMode(platform::LineBreakMode::TruncateTail);
        } else if (w + 2 <= kHistoryTitleWidth - update->frame().size.width) {
            f.size.width = w + 2;
            title->setLineBreakMode(platform::LineBreakMode::Clip);
        } else {
            f.size.width = kHistoryTitleWidth - update->frame().size.width;
            title->setLineBreakMode(platform::LineBreakMode::TruncateTail);
        }
        // Only the width has changed; x is kept as found, since edit mode may have shifted the
        // title.
        title->setFrame(f);
        title->setText(data->name);
        if (update) {
            Rect u = update->frame();
            u.origin.x = f.origin.x + f.size.width;
            update->setFrame(u);
        }
    }
    if (auto status = historyTagged<platform::Label>(cell, 101)) status->setText(data->status);
    if (check) {
        // The target is removed before it is added, so a reused row does not collect it twice and
        // tick and untick on a single tap.
        check->removeTarget(this, Selector("checkBtnClicked:"), platform::kControlEventTouchUpInside);
        check->addTarget(shared_from_this(), Selector("checkBtnClicked:"), platform::kControlEventTouchUpInside);
        // The row number rides on the title (drawn clear), so that the title
        // label carries it in every state of the button.
        check->setTitle(std::to_string(row), platform::kControlStateNormal);
        check->setTitleColor(Color::clearColor(), platform::kControlStateNormal);
    }
    if (auto del = historyTagged<platform::Button>(cell, 110)) {
        del->removeTarget(this, Selector("cellHistoryDeleteBtnClicked:"), platform::kControlEventTouchUpInside);
        del->addTarget(shared_from_this(), Selector("cellHistoryDeleteBtnClicked:"), platform::kControlEventTouchUpInside);
    }
    // The check box's hidden state records which layout the row is in. Comparing it with the
    // panel's mode shifts the row once per change, and not again each time it is configured.
    if (check) {
        if (bEditStyle_ && check->isHidden()) enterEditMode(cell);
        else if (!bEditStyle_ && !check->isHidden()) enterNoneEditMode(cell);
    }
    if (auto vip = cell->viewWithTag(105)) vip->setHidden(!data->isVip);
    if (auto device = historyTagged<platform::ImageView>(cell, 111)) {
        const std::string &d = data->deviceType;
        const char *icon = nullptr;
        if (d == "tv") icon = "icon_history_tv";
        else if (d == "pad" || d == "iPad") icon = "icon_history_pad";
        else if (d == "phone" || d == "iPhone") icon = "icon_history_phone";
        else if (d == "pc") icon = "icon_history_computer";
        // A device type not named above hides the icon, so a reused row does not keep that of its
        // last title.
        device->setHidden(!icon);
        if (icon) device->setImage(historyRowImage(icon));
    }
}

void HistoryViewController::tableView_didSelectRowAtIndexPath(platform::TableView &table, const IndexPath &path) {
    const size_t row = static_cast<size_t>(std::max<int64_t>(path.row, 0));
    // While editing, a tap anywhere on the row counts as a tap on its check box and opens nothing.
    if (bEditStyle_) {
        auto cell = table.cellForRowAtIndexPath(path);
        if (auto check = historyTagged<platform::Button>(cell, 103)) checkBtnClicked(Value(check));
        return;
    }
    auto delegate = AppDelegate::shared();
    auto assist = delegate ? delegate->objAssistLayer() : nullptr;
    // A missing assist layer is treated like no network: the message appears and the title is not
    // opened.
    if (!assist || assist->getNetworkStatus() == 0) {
        CVCommonKits::MessageBox(std::string("网络未连接，请检查网络！"), std::string("提示"));
        return;
    }
    if (row >= historyDatas_.size()) return;
    // This copies the pointer. The row therefore outlives a rebuild of the list during the calls
    // below and can still be read for the click report.
    const auto data = historyDatas_[row];
    auto movie = std::make_shared<MovieData>();
    movie->setDetailUrl(data->detailUrl);
    movie->setMovieId(data->movieId);
    movie->setName(data->name);
    movie->setThumbnailPath(data->posterPath);
    movie->setMovieType(static_cast<int32_t>(LMDefinePublicDataDefModule::convertToMovieTypeWithModuleName(data->movieType)));
    if (data->isVip) movie->setPayType(1);
    lumo_app::openVideoDetail(videoDetailInfo_, movie, 6, nullptr, static_cast<int64_t>(data->subId));
    dismissOnTapOtherWhere();
    historyReportClick("history_cell_button", Value(historyFormat("%d", data->movieId)));
}

void HistoryViewController::controllerDidChangeContent(platform::FetchedResultsController &) {
    // Out of the window only the flag is set. A rebuild asks for the details of each row, so
    // several changes in a row cost one rebuild at the next show() and not one each.
    if (!inWindow()) {
        stale_ = true;
        return;
    }
    reloadData();
    if (tableView_) tableView_->reloadData();
}

// Takes a detail answer, an array read by position, and writes the latest-episode line into the
// row that asked. Anything but an array, or an answer with a status other than 0 at position 1, is
// dropped.
void HistoryViewController::rspDetailInfos(const Value &answer) {
    if (!answer.isArray() || answer.count() < 10 || answer.at(1).intValue() != 0) return;
    const int64_t session = answer.at(0).intValue();
    const int64_t movieId = answer.at(2).intValue();
    const int64_t displayType = answer.at(10).intValue();
    const int64_t movieType = answer.at(9).intValue();
    bool reload = false;
    for (const auto &row : historyDatas_) {
        // Session and movie id must both match. A rebuild gives the rows new sessions, so a late
        // answer to the old list finds no row.
        if (row->sessionId.isNil() || row->sessionId.intValue() != session || row->movieId != movieId) continue;
        if (displayType == 2) {
            row->updateInfo = historyFormat("更新至第%s期", historyText(answer.at(11)).c_str());
            reload = true;
        } else if (displayType == 1 && (movieType == 2 || movieType == 4 || movieType == 5)) {
            // Fields beyond the end of a shorter answer count as 0. 12 episodes of 24 read 更新至第12集
            // and 24 of 24 read 24集全; with an unknown total of 0, the finished flag turns 30
            // episodes into 30集全.
            const int episodes = answer.count() > 12 ? static_cast<int>(answer.at(12).intValue()) : 0;
            const int total = answer.count() > 13 ? static_cast<int>(answer.at(13).intValue()) : 0;
            const int finishedFlag = answer.count() > 25 ? static_cast<int>(answer.at(25).intValue()) : 0;
            if (episodes == total) row->updateInfo = historyFormat("%d集全", total);
            else if (total == 0 && finishedFlag == 1) row->updateInfo = historyFormat("%d集全", episodes);
            else row->updateInfo = historyFormat("更新至第%d集", episodes);
            reload = true;
        }
    }
    // One reload after the loop serves all changed rows; configureRow then works out the label
    // widths anew.
    if (reload && tableView_) tableView_->reloadData();
}

// ---- pull-down refresh ----

void HistoryViewController::scrollViewDidScroll(platform::ScrollView &scrollView) {
    // The refresh header is off the table during editing, so it must not follow the scrolling
    // then.
    if (!bEditStyle_ && refreshHeaderView_) refreshHeaderView_->tugRefreshScrollViewDidScroll(scrollView);
}

void HistoryViewController::scrollViewDidEndDragging_willDecelerate(platform::ScrollView &scrollView, bool) {
    if (!bEditStyle_ && refreshHeaderView_) refreshHeaderView_->tugRefreshScrollViewDidEndDragging(scrollView);
}

// Keeps refreshing and editing apart, because a list that arrives during editing would be rebuilt
// and lose its check marks. onEditBtnClick tests the same flag.
void HistoryViewController::changeEditButtonWhenRefresh(bool refreshing) {
    isRefreshing_ = refreshing;
    if (!editBtn_) return;
    editBtn_->setEnabled(!refreshing);
    editBtn_->setAlpha(refreshing ? 0.4f : 1.0f);
}

void HistoryViewController::tugRefreshTableHeaderDidTriggerRefresh(TugRefreshTableHeaderView &) {
    changeEditButtonWhenRefresh(true);
    // The loading flag is read on the main thread; it is set there too.
    reloading_ = true;
    // The 0.4 seconds pass before anything is requested; the delayed call is what starts the
    // refresh.
    platform::performAfterDelay(shared_from_this(), Selector("doneLoadingTableViewData"), Value(), 0.4);
}

bool HistoryViewController::tugRefreshTableHeaderDataSourceIsLoading(TugRefreshTableHeaderView &) { return reloading_; }

platform::Date HistoryViewController::tugRefreshTableHeaderDataSourceLastUpdated(TugRefreshTableHeaderView &) {
    return platform::Date::now();
}

// Despite its name this begins the loading. When a request goes out, the edit button and the
// refresh header are restored later by recordListLoadFinished.
void HistoryViewController::doneLoadingTableViewData() {
    reloading_ = false;
    auto user = LMDataUser::sharedInstance();
    if (!user || !user->isLogined()) {
        // Without a login no request is sent and no notice will follow, so the button and the
        // header are restored right here.
        changeEditButtonWhenRefresh(false);
        CVCommonKits::MessageBox(std::string("您还没有登录，请先登录"), std::string("提示"), 0, shared_from_this());
        if (refreshHeaderView_ && tableView_) refreshHeaderView_->tugRefreshScrollViewDataSourceDidFinishedLoading(*tableView_);
        return;
    }
    auto logic = LMLogicPlayRecord::sharedInstance();
    if (!logic) return;
    auto record = LMDataPlayRecord::sharedInstance();
    // Records whose upload failed are sent again in place of asking for the list.
    if (record && record->uploadFailed()) logic->uploadPlayRecordsCache();
    else logic->requestPlayRecordList(150);
}

// Runs on each list notice, whoever started the load. The message is therefore held back while the
// panel is out of the window, but the button and the header are restored either way.
void HistoryViewController::recordListLoadFinished(const Value &error) {
    if (!error.isNil() && inWindow())
        CVCommonKits::MessageBox(std::string("获取数据失败或网络异常"), std::string("提示"), 0, shared_from_this());
    changeEditButtonWhenRefresh(false);
    if (refreshHeaderView_ && tableView_) refreshHeaderView_->tugRefreshScrollViewDataSourceDidFinishedLoading(*tableView_);
}

// ---- the swipe-delete state ----

std::shared_ptr<platform::TableViewCell> HistoryViewController::getTableViewCell(const std::shared_ptr<platform::View> &view) {
    // The climb starts at the view itself, so a cell passed in is returned as it is; a view
    // outside any row gives null.
    for (auto v = view; v; v = v->superview())
        if (auto cell = std::dynamic_pointer_cast<platform::TableViewCell>(v)) return cell;
    return nullptr;
}

// Shows the swiped row's delete button and lays a touch catcher over the panel. The next tap or
// sideways swipe on the catcher goes to handleTapBg, which ends this state.
void HistoryViewController::handleHistoryCellSwipe(const Value &recognizer) {
    if (bEditStyle_) return;
    auto swipe = recognizer.objectAs<platform::GestureRecognizer>();
    auto cell = swipe ? std::dynamic_pointer_cast<platform::TableViewCell>(swipe->view()) : nullptr;
    if (!cell) return;
    curSelectCell_ = cell;
    auto del = cell->viewWithTag(110);
    if (del && !del->isHidden()) return;
    for (const auto &v : historyRowViews(*cell, 110)) v->setHidden(false);
    cell->setAccessoryType(platform::TableViewCellAccessoryType::None);
    // A catcher left from an earlier swipe goes first, so only one lies over the panel.
    if (bgTouchBtn_) bgTouchBtn_->removeFromSuperview();
    bgTouchBtn_ = CVLMBgTouch::initWithParentView(view(), del);
    // handleTapBg reads this tag as a flag for giving the row its disclosure arrow back; 0 means
    // no arrow.
    bgTouchBtn_->setTag(0);
    auto self = shared_from_this();
    bgTouchBtn_->addGestureRecognizer(std::make_shared<platform::TapGestureRecognizer>(self, Selector("handleTapBg:")));
    auto sideways = std::make_shared<platform::SwipeGestureRecognizer>(self, Selector("handleTapBg:"));
    sideways->setDirection(platform::kSwipeDirectionLeft | platform::kSwipeDirectionRight);
    bgTouchBtn_->addGestureRecognizer(sideways);
    const auto row = static_cast<size_t>(std::max<int64_t>(cell->tag(), 0));
    // The VIP mark gives way to the delete button. The table reload in handleTapBg brings it back
    // through configureRow.
    if (row < historyDatas_.size() && historyDatas_[row]->isVip)
        if (auto vip = cell->viewWithTag(105)) vip->setHidden(true);
}

void HistoryViewController::handleTapBg(const Value &) {
    // cancelCellDelMode clears the member, so this reference keeps the catcher alive while its own
    // recogniser's call is still running.
    auto catcher = bgTouchBtn_;
    cancelCellDelMode(catcher ? catcher->tag() != 0 : false);
    if (catcher) catcher->removeFromSuperview();
    if (tableView_) tableView_->reloadData();
}

void HistoryViewController::cancelCellDelMode(bool accessory) {
    if (bgTouchBtn_) {
        bgTouchBtn_->removeFromSuperview();
        bgTouchBtn_.reset();
    }
    if (!curSelectCell_) return;
    for (const auto &v : historyRowViews(*curSelectCell_, 110)) v->setHidden(true);
    if (accessory) curSelectCell_->setAccessoryType(platform::TableViewCellAccessoryType::DisclosureIndicator);
}

void HistoryViewController::cellHistoryDeleteBtnClicked(const Value &sender) {
    auto cell = getTableViewCell(sender.objectAs<platform::View>());
    if (!cell) return;
    const int64_t row = cell->tag();
    // Both lists are read before anything is deleted, and the row number must lie inside each of
    // them.
    const auto records = fetchedRecords();
    if (row < 0 || static_cast<size_t>(row) >= historyDatas_.size() || static_cast<size_t>(row) >= records.size()) return;
    // The id is taken now because the deletion may rebuild the rows before the notice below is
    // posted, and the same index would then belong to another title.
    const int32_t movieId = historyDatas_[static_cast<size_t>(row)]->movieId;
    cancelCellDelMode(false);
    if (auto logic = LMLogicPlayRecord::sharedInstance()) logic->deletePlayRecords({records[static_cast<size_t>(row)]});
    platform::NotificationCenter::defaultCenter().post(kHistoryRecordDeleteNotification, Value(static_cast<int64_t>(movieId)));
}

// ---- edit mode ----

void HistoryViewController::enterEditMode(const std::shared_ptr<platform::TableViewCell> &cell) {
    // Call this only on a row whose check box is hidden, as configureRow does: the shift is
    // relative, and a second call would move the row another 25 points.
    if (auto v = cell->viewWithTag(102)) v->setHidden(true);
    for (int64_t tag : {100, 104, 101, 111}) historyShift(cell->viewWithTag(tag), kHistoryEditShift);
    if (auto check = cell->viewWithTag(103)) check->setHidden(false);
    // A tap now toggles the check box, so the row shows no selection of its own.
    cell->setSelectionStyle(platform::TableViewCellSelectionStyle::None);
}

void HistoryViewController::enterNoneEditMode(const std::shared_ptr<platform::TableViewCell> &cell) {
    if (auto v = cell->viewWithTag(102)) v->setHidden(false);
    // Takes back exactly what enterEditMode added: a title at x 50 went to 75 and returns to 50.
    for (int64_t tag : {100, 104, 101, 111}) historyShift(cell->viewWithTag(tag), -kHistoryEditShift);
    if (auto check = cell->viewWithTag(103)) check->setHidden(true);
    cell->setSelectionStyle(platform::TableViewCellSelectionStyle::Gray);
}

// Resets the flag, the count and the controls around the table, but neither the rows nor the check
// marks. The rows move back when the table next reloads and configureRow sees the changed flag.
void HistoryViewController::leaveEditMode() {
    bEditStyle_ = false;
    if (timeContentView_) timeContentView_->setHidden(false);
    if (historyCountLabel_) historyCountLabel_->setHidden(false);
    if (editView_) editView_->setHidden(true);
    delCount_ = 0;
    if (delBtn_) delBtn_->setTitle(historyFormat("删除(%u)", delCount_), platform::kControlStateNormal);
    if (editBtn_) editBtn_->setTitle(std::string("编辑"), platform::kControlStateNormal);
}

void HistoryViewController::onEditBtnClick(const Value &) {
    if (isRefreshing_) return;
    // Marks are dropped both on entering and on leaving, so no tick from an earlier round
    // survives.
    std::fill(historyChecked_.begin(), historyChecked_.end(), false);
    // The button's title serves as the mode test, so this text must stay the same as the one set
    // further down.
    if (editBtn_ && editBtn_->titleForState(platform::kControlStateNormal) == "取消") {
        if (refreshHeaderView_ && tableView_ && refreshHeaderView_->superview().get() != tableView_.get())
            tableView_->addSubview(refreshHeaderView_);
        leaveEditMode();
        if (tableView_) tableView_->reloadData();
        return;
    }
    // With the header gone, no refresh can be pulled down while editing.
    if (refreshHeaderView_) refreshHeaderView_->removeFromSuperview();
    if (timeContentView_) timeContentView_->setHidden(true);
    if (historyCountLabel_) historyCountLabel_->setHidden(true);
    if (editView_) editView_->setHidden(false);
    if (editBtn_) editBtn_->setTitle(std::string("取消"), platform::kControlStateNormal);
    // Must be set before the reload, because configureRow reads it to choose the row's layout.
    bEditStyle_ = true;
    if (tableView_) tableView_->reloadData();
    historyReportClick("edit_button");
}

// Toggles one mark, called by the check box itself and by a tap on the row during editing. The
// picture is changed directly on the button, so the table need not reload.
void HistoryViewController::checkBtnClicked(const Value &sender) {
    auto button = sender.objectAs<platform::Button>();
    if (!button) return;
    const std::string text = button->titleLabel() ? button->titleLabel()->text() : std::string();
    char *end = nullptr;
    // Reads back the row number that configureRow wrote as the button's clear title. A number
    // outside the mark list is ignored.
    const long row = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || row < 0 || static_cast<size_t>(row) >= historyChecked_.size()) return;
    const size_t r = static_cast<size_t>(row);
    if (!historyChecked_[r]) {
        button->setBackgroundImage(historyRowImage("history_check"), platform::kControlStateNormal);
        historyChecked_[r] = true;
        ++delCount_;
    } else {
        button->setBackgroundImage(historyRowImage("history_checkbox"), platform::kControlStateNormal);
        historyChecked_[r] = false;
        if (delCount_ > 0) --delCount_;
    }
    // The number follows the ticks: marking rows 0 and 3 shows 删除(2), and unticking one shows
    // 删除(1).
    if (delBtn_) delBtn_->setTitle(historyFormat("删除(%u)", delCount_), platform::kControlStateNormal);
}

void HistoryViewController::onDelBtnClick(const Value &) {
    if (delCount_ == 0) return;
    const auto records = fetchedRecords();
    std::vector<platform::ObjectPtr> doomed;
    for (size_t i = 0; i < historyDatas_.size() && i < historyChecked_.size(); ++i) {
        // Row, mark and record are matched by index, so a mark without a record at its index is
        // passed over.
        if (!historyChecked_[i] || i >= records.size()) continue;
        doomed.push_back(records[i]);
        platform::NotificationCenter::defaultCenter().post(kHistoryRecordDeleteNotification,
                                                           Value(static_cast<int64_t>(historyDatas_[i]->movieId)));
    }
    // The doomed records are collected by now. Leaving edit mode before the deletion means that a
    // rebuild it sets off already shows the count, the time column and the refresh header.
    leaveEditMode();
    if (auto logic = LMLogicPlayRecord::sharedInstance()) logic->deletePlayRecords(doomed);
    historyReportClick("del_button");
}

// Deletes nothing itself; the answer arrives in alertView_didDismissWithButtonIndex. The click is
// reported whatever the user then chooses.
void HistoryViewController::onClearBtnClick(const Value &) {
    CVCommonKits::MessageBox(std::string("清空后无法恢复，你确定要清空吗？"), std::nullopt, kHistoryClearBoxTag,
                             shared_from_this(), CVButtons(std::vector<std::string>{"取消", "确定"}));
    historyReportClick("clear_button");
}

void HistoryViewController::alertView_didDismissWithButtonIndex(platform::AlertView &alert, int64_t index) {
    // The buttons are numbered in the order given to the box: 0 is 取消 and 1 is 确定, and only the
    // second goes on.
    if (alert.tag() != kHistoryClearBoxTag || index != 1) return;
    // Cleared before the deletion, so that a rebuild it causes already lays the rows out in their
    // normal form.
    bEditStyle_ = false;
    if (editView_) editView_->setHidden(true);
    if (editBtn_) editBtn_->setTitle(std::string("编辑"), platform::kControlStateNormal);
    if (auto logic = LMLogicPlayRecord::sharedInstance()) logic->deleteAllPlayRecords();
    platform::NotificationCenter::defaultCenter().post(kHistoryRecordClearNotification);
}
