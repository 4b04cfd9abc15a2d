/*
 * Fills a row with cell controllers made from the title list that the protocol centre returns for
 * the row's index, and keeps them by position between reloads. reloadData compares title ids with
 * the cells it holds, turns a differing title into a record and asks the virtual
 * addViewControllerWithParent for a cell, which a kind builds and places. The index, the page and
 * the two load flags are read during the reload, so they have to be set before it. Channel jumps
 * and analytics page views also go out from here.
 */
#include "app/browse/BaseRcmmdViewController.h"

#include <cstdio>

#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLMCommon/CVLMLog.h"
#include "logic/ReportManager.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/strings.h"
#include "platform/media/os_services.h"
#include "service/Basic/LMDebug.h"

PLATFORM_DEFINE_CLASS(BaseRcmmdViewController, platform::ViewController)

using platform::Array;
using platform::Selector;
using platform::Value;

namespace {
constexpr int kRcmmdRowLogModule = 2; // PAGE_HOME

// A value of another type gives a default LMString instead of being asked for its text.
LMString rcmmdRowText(const Value &v) { return v.isString() ? LMString(v.stringValue()) : LMString(); }
} // namespace

BaseRcmmdViewController::BaseRcmmdViewController(std::optional<std::string> nibName)
    : ViewController(std::move(nibName)) {
    // The static initializer registers the action with the class at the first construction and is
    // skipped for later rows.
    static const bool once = [] {
        staticClass().add("jumpBtnClicked:", &BaseRcmmdViewController::jumpBtnClicked);
        return true;
    }();
    (void)once;
}

BaseRcmmdViewController::~BaseRcmmdViewController() {
    CVLM_logDebug(kRcmmdRowLogModule, "rcmmd table view did dealloc");
}

// Each outlet captures its own position by value, because the setter runs long after the loop has
// ended. The cast to the row type below holds as long as c is a class derived from
// BaseRcmmdViewController.
void BaseRcmmdViewController::addContainerOutlets(platform::Class &c, size_t count) {
    for (size_t i = 0; i < count; ++i)
        c.addOutlet("cellView_" + std::to_string(i),
                    [i](platform::Object &o, const std::shared_ptr<platform::Object> &v, bool apply) {
                        auto view = std::dynamic_pointer_cast<platform::View>(v);
                        // A null object passes and empties the slot; an object that is not a view
                        // is refused.
                        if (v && !view) return false;
                        // Without apply the call is a type check and leaves the row untouched.
                        if (apply) {
                            auto &row = static_cast<BaseRcmmdViewController &>(o);
                            // Outlets may connect in any order: if cellView_3 comes first, the
                            // list grows to four slots, with null in 0 to 2.
                            if (row.containers_.size() <= i) row.containers_.resize(i + 1);
                            row.containers_[i] = view;
                        }
                        return true;
                    });
}

// Parses the digits after the prefix: "cellView_12" gives 1, then 1 * 10 + 2 = 12. A different
// prefix, no digits or another character gives null, as does a position beyond the connected
// containers.
std::shared_ptr<platform::View> BaseRcmmdViewController::containerNamed(const std::string &name) const {
    static const std::string kPrefix = "cellView_";
    if (name.compare(0, kPrefix.size(), kPrefix) != 0 || name.size() == kPrefix.size()) return nullptr;
    size_t index = 0;
    for (size_t i = kPrefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return nullptr;
        index = index * 10 + static_cast<size_t>(name[i] - '0');
        // Stops a long run of digits before index can overflow.
        if (index > 1000) return nullptr;
    }
    return index < containers_.size() ? containers_[index] : nullptr;
}

// The array can hold null places for positions without a cell, hence the check.
void BaseRcmmdViewController::setParent(const std::shared_ptr<platform::ViewController> &page) {
    parent_ = page;
    for (const auto &cell : rcmmdCellArray_)
        if (cell) cell->setMyParentViewController(page);
}

bool BaseRcmmdViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeRight ||
           orientation == platform::InterfaceOrientationLandscapeLeft;
}

// A container at (100, 50) gets bounds starting at (100, 50), so a cell whose frame also starts
// there lands on the container's top left corner.
void BaseRcmmdViewController::viewDidLoad() {
    view()->setExclusiveTouch(true);
    view()->setMultipleTouchEnabled(false);
    ViewController::viewDidLoad();
    // A cell takes its container's frame in the row's coordinates and lies
    // inside the container: the container's bounds start at its own origin,
    // so that the cell covers it.
    for (const auto &container : containers_)
        if (container) container->setBounds(platform::Rect{container->frame().origin, container->frame().size});
}

// The positions are fixed by the list's format, so a change in the order of the title array must
// be followed here.
std::shared_ptr<MovieData> BaseRcmmdViewController::movieFromTitle(const Value &t) {
    auto m = std::make_shared<MovieData>();
    // Keeps the low 32 bits: 3000000000 becomes -1294967296. reloadData narrows the id in the same
    // way, and the two must stay alike for its comparison to work.
    m->setMovieId(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(t.at(0).intValue()))));
    m->setMovieType(static_cast<int32_t>(t.at(1).intValue()));
    m->setName(rcmmdRowText(t.at(2)));
    m->setBreif(rcmmdRowText(t.at(3)));
    m->setAction(static_cast<int32_t>(t.at(4).intValue()));
    m->setDetailUrl(rcmmdRowText(t.at(5)));
    m->setVersionTag(rcmmdRowText(t.at(6)));
    m->setScore(static_cast<float>(t.at(7).doubleValue()));
    // The fraction is cut off, so 2.9 is stored as 2.
    m->setPayType(static_cast<int32_t>(static_cast<float>(t.at(8).doubleValue())));
    m->setIsAds(t.at(9).boolValue());
    m->setAdsReportUrl(rcmmdRowText(t.at(10)));
    m->setAdsOtherReportUrl(rcmmdRowText(t.at(11)));
    m->setAdsOtherClickReportUrl(rcmmdRowText(t.at(12)));
    m->setAutoplay(static_cast<int32_t>(t.at(13).intValue()));
    m->setSoukan(static_cast<int32_t>(t.at(14).intValue()));
    m->setThumbnailURL(rcmmdRowText(t.at(15)));
    m->setCornerInfo(rcmmdRowText(t.at(16)));
    m->setSdkCompany(static_cast<int32_t>(t.at(17).intValue()));
    // A title without an id gets the hash of its poster address in its place, so that titles with
    // different posters can still be told apart.
    if (m->movieId() == 0)
        m->setMovieId(static_cast<int32_t>(platform::stringHash(m->thumbnailURL() ? *m->thumbnailURL() : std::string())));
    return m;
}

void BaseRcmmdViewController::reloadData() {
    // An answer that is not an array counts as an empty list, and the loop at the end then removes
    // the cells of the row.
    const Value list = cv_protoCallGet(Selector("getRcmmdMovieList:"), Value(rcmmdIndex_));
    const size_t count = list.isArray() ? list.count() : 0;
    const auto page = parent_.lock();
    // The kept positions' lines go out in one write, in their order.
    LMLogBatch lines;
    for (size_t i = 0; i < count; ++i) {
        const Value title = list.at(i);
        // A malformed entry leaves its position as it is.
        if (!title.isArray()) continue;
        const int32_t id = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(title.at(0).intValue())));
        std::shared_ptr<BaseCellRcmmdViewController> existing = i < rcmmdCellArray_.size() ? rcmmdCellArray_[i] : nullptr;
        if (existing && existing->movieData() && existing->movieData()->movieId() == id) {
            LM_DEBUG_LINE();
            LMLog("不需要刷新 cellViewcontroller");
            LMLog("-------");
            continue;
        }
        auto movie = movieFromTitle(title);
        std::shared_ptr<BaseCellRcmmdViewController> made;
        if (!existing) {
            made = addViewControllerWithParent(page, movie, static_cast<int64_t>(i));
            if (made) {
                // A position past a missing container keeps its place.
                if (rcmmdCellArray_.size() < i) rcmmdCellArray_.resize(i);
                rcmmdCellArray_.push_back(made);
            }
        } else {
            // view() would load a view that was never needed, so the loaded state is asked first.
            if (existing->isViewLoaded()) existing->view()->removeFromSuperview();
            made = addViewControllerWithParent(page, movie, static_cast<int64_t>(i));
            if (made) rcmmdCellArray_[i] = made;
        }
        // No cell was made, for instance because the position has no container.
        if (!made) continue;
        // Flags and title go in before reloadData, so that the cell can work from them.
        made->setBLoadData(bLoadData_);
        made->setBScrollingEnd(bScrollingEnd_);
        made->setMovieData(movie);
        made->reloadData();
    }
    // The cells past the end of a shorter list go, with their titles and
    // advertisements.
    while (rcmmdCellArray_.size() > count) {
        if (const auto &cell = rcmmdCellArray_.back(); cell && cell->isViewLoaded()) cell->view()->removeFromSuperview();
        rcmmdCellArray_.pop_back();
    }
}

std::shared_ptr<BaseCellRcmmdViewController> BaseRcmmdViewController::addViewControllerWithParent(
    const std::shared_ptr<platform::ViewController> &, const std::shared_ptr<MovieData> &, int64_t) {
    return nullptr;
}

// A sender that is not a view counts as tag 0.
void BaseRcmmdViewController::jumpBtnClicked(const Value &sender) {
    const auto button = sender.objectAs<platform::View>();
    jumpToChannel(button ? button->tag() : 0);
}

void BaseRcmmdViewController::jumpToChannel(int64_t tag) {
    auto app = AppDelegate::shared();
    auto ui = app ? app->objUILayer() : nullptr;
    // The channel is switched if the whole chain down to the root controller exists; the click is
    // reported in either case, with "channelID = 3" for tag 3.
    if (auto root = ui ? ui->ctrlApp() : nullptr) root->swithToChannel(static_cast<int32_t>(tag));
    ReportManager::sharedInstance()->reportClick(
        1, Value(Array{Value(platform::format("channelID = %i", {Value(tag)}))}), Value(), Value("more_btn"));
}

// The name is asked for again at each call. The begin and end of a page view carry the same name
// as long as the row's index and the tab's information do not change in between.
std::string BaseRcmmdViewController::analyticsPageName() const {
    const Value info = cv_protoCallGet(Selector("getRcmmdInfosByIndex:"), Value(rcmmdIndex_));
    return platform::format("PageHome_%@", {info.at(6)});
}

void BaseRcmmdViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    platform::AnalyticsService::beginLogPageView(analyticsPageName());
}

void BaseRcmmdViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    platform::AnalyticsService::endLogPageView(analyticsPageName());
}

bool BaseRcmmdViewController::isMovieSeen(uint64_t movieId) const {
    return cv_protoCallGet(Selector("movieHasBookmark:"),
                           Value(Array{Value(static_cast<unsigned long long>(movieId)), Value(0)}))
        .boolValue();
}
