/*
 * Takes one recommendation cell from record to picture and from tap to page. updateCellView looks
 * for the poster in the record, then on disk, and otherwise has requestPoster ask for it;
 * rspRcmmdPoster brings back a file path, decodes it and fades it in. The cell and its worker
 * blocks share one mutable record, whose reqThumbnail flag holds back repeated requests and whose
 * path and address show whether a finished decode still belongs to it. rspRcmmdGotAds rewrites
 * that record in place and starts the cycle again. The cell must be owned by a shared_ptr before
 * initWithNibName, and needs its record and row index before updateCellView.
 */
#include "app/browse/BaseCellRcmmdViewController.h"

#include "app/detail/VideoDetail.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AssistLayer.h"
#include "app/shell/CVWebViewController.h"
#include "app/shell/PlayerLayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVAssist/CVReporter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "framework/CVLMCommon/CVLMLog.h"
#include "logic/ReportManager.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/strings.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"

PLATFORM_DEFINE_CLASS(BaseCellRcmmdViewController, platform::ViewController)

using platform::Array;
using platform::Selector;
using platform::Value;

namespace {

constexpr int kRcmmdCellLogModule = 2; // PAGE_HOME

// Not registered in initWithNibName like the other answers: requestPoster registers it for a
// request and rspRcmmdPoster removes it after decoding.
const Selector &rcmmdCellPosterAnswer() {
    static const Selector s("rspRcmmdPoster:");
    return s;
}

// Unset and empty count alike, so a false result also means the caller may dereference s.
bool rcmmdCellAddressMissing(const LMString &s) { return !s || s->empty(); }

bool rcmmdCellEndsWithXml(const std::string &address) {
    static const std::string kXml = ".xml";
    // The length test comes first because the subtraction is unsigned: for "xml", 3 - 4 would wrap
    // to a huge offset. The match is case-sensitive and at the very end, so "a.xml" passes while
    // "a.XML" and "a.xml?p=1" do not.
    return address.size() >= kXml.size() && address.compare(address.size() - kXml.size(), kXml.size(), kXml) == 0;
}

Value rcmmdCellText(const LMString &s) { return Value(s ? *s : std::string()); }

// The low 32 bits of an id carried as an unsigned 64-bit number.
int32_t rcmmdCellLow32(const Value &v) {
    // Undoes the widening in requestPoster: id -1 travels as 18446744073709551615 and comes back
    // as -1, while 4294967297 gives 1.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v.intValue())));
}

// An advertisement's report addresses, the array ending at the first one
// not set.
Value rcmmdCellReportArray(std::initializer_list<const LMString *> addresses) {
    Array out;
    for (const LMString *a : addresses) {
        // Stopping rather than skipping keeps each address at its own index: with the first and
        // third set but not the second, the result holds the first alone. A set but empty address
        // is still added.
        if (!*a) break;
        out.push_back(Value(**a));
    }
    return Value(std::move(out));
}

// Without an application delegate or assist layer the status is 0, which doCellClicked treats as
// not connected.
int rcmmdCellNetworkStatus() {
    auto app = AppDelegate::shared();
    auto assist = app ? app->objAssistLayer() : nullptr;
    return assist ? assist->getNetworkStatus() : 0;
}

} // namespace

BaseCellRcmmdViewController::BaseCellRcmmdViewController(std::optional<std::string> nibName)
    : ViewController(std::move(nibName)) {
    // The class table is shared by all cells, so the static initialiser fills it when the first
    // cell is constructed and later constructions skip it. The names must match the selectors
    // registered elsewhere here and the outlet names in the layout files.
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.add("rspRcmmdPoster:", &BaseCellRcmmdViewController::rspRcmmdPoster);
        c.add("rspRcmmdBigPoster:", &BaseCellRcmmdViewController::rspRcmmdBigPoster);
        c.add("rspRcmmdGotAds:", &BaseCellRcmmdViewController::rspRcmmdGotAds);
        c.add("onNetworkChanged:", &BaseCellRcmmdViewController::onNetworkChanged);
        c.add("doCellClicked:", &BaseCellRcmmdViewController::doCellClicked);
        c.add("clickedCellView:", &BaseCellRcmmdViewController::clickedCellView);
        c.declare("gestureRecognizerShouldBegin:");
        c.outlet("posterImageView", &BaseCellRcmmdViewController::posterImageView_);
        c.outlet("titleBackgroundView", &BaseCellRcmmdViewController::titleBackgroundView_);
        c.outlet("updateInfoBackgroundView", &BaseCellRcmmdViewController::updateInfoBackgroundView_);
        c.outlet("updateInfoLabel", &BaseCellRcmmdViewController::updateInfoLabel_);
        c.outlet("selectedImageView", &BaseCellRcmmdViewController::selectedImageView_);
        c.outlet("cornerInfoImageView", &BaseCellRcmmdViewController::cornerInfoImageView_);
        c.outlet("defaultImageView", &BaseCellRcmmdViewController::defaultImageView_);
        c.outlet("updateInfoImageView", &BaseCellRcmmdViewController::updateInfoImageView_);
        c.outlet("activityIndicatorView", &BaseCellRcmmdViewController::activityIndicatorView_);
        return true;
    }();
    (void)once;
}

BaseCellRcmmdViewController::~BaseCellRcmmdViewController() {
    // "rspRcmmdPoster:" is included because a request still without its answer leaves it
    // registered. The raw this is used since shared_from_this no longer works in a destructor.
    for (const char *sel : {"rspRcmmdBigPoster:", "rspRcmmdPoster:", "rspRcmmdGotAds:", "onNetworkChanged:"})
        cv_protoUnregHandlerOf(this, Selector(sel));
    // Zero means initWithNibName never ran and there is no observer to remove.
    if (pageObserver_) platform::NotificationCenter::defaultCenter().removeObserver(pageObserver_);
}

std::shared_ptr<BaseCellRcmmdViewController> BaseCellRcmmdViewController::self() {
    return std::static_pointer_cast<BaseCellRcmmdViewController>(shared_from_this());
}

void BaseCellRcmmdViewController::initWithNibName() {
    bHiddenTitleBackgroundView_ = false;
    bScrollingEnd_ = true;
    // shared_from_this needs an existing shared_ptr owner, which is why this work cannot move into
    // the constructor.
    const auto me = shared_from_this();
    for (const char *sel : {"rspRcmmdBigPoster:", "rspRcmmdGotAds:", "onNetworkChanged:"})
        cv_protoRegHandlerOf(me, Selector(sel));
    // The paging notice of a paged home page: recorded only.
    std::weak_ptr<BaseCellRcmmdViewController> weak = self();
    // The block holds the cell weakly: a strong reference would keep the cell alive through its
    // own observer, and the destructor that removes the observer would not run.
    pageObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        "PAGEVIEWCHANGEDNOTIFICATION", nullptr, [weak](const platform::Notification &n) {
            auto cell = weak.lock();
            if (!cell) return;
            cell->pageIsCurrent_ = n.userInfo["PAGEVIEWCURRENTINDEX"].intValue() == cell->rcmmdIndex_;
            cell->pageScrollEnd_ = n.userInfo["PAGEVIEWSCROLLEND"].boolValue();
        });
}

bool BaseCellRcmmdViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeRight ||
           orientation == platform::InterfaceOrientationLandscapeLeft;
}

// ---- the view ----------------------------------------------------------------------------------

void BaseCellRcmmdViewController::viewDidLoad() {
    const auto &v = view();
    v->setExclusiveTouch(true);
    v->setMultipleTouchEnabled(false);
    if (selectedImageView_) selectedImageView_->setHidden(true);
    tap_ = std::make_shared<platform::TapGestureRecognizer>(shared_from_this(), Selector("doCellClicked:"));
    tap_->setDelegate(shared_from_this());
    // Touches reach the cell without waiting for the recogniser, so the highlight from
    // touchesBegan appears as soon as the finger is down.
    tap_->setDelaysTouchesBegan(false);
    v->addGestureRecognizer(tap_);
    ViewController::viewDidLoad();
    if (bHiddenTitleBackgroundView_ && titleBackgroundView_) titleBackgroundView_->setHidden(true);
    // The badge starts hidden and appears only when updateVersionBadge finds a tag to show.
    if (updateInfoBackgroundView_) updateInfoBackgroundView_->setHidden(true);
}

void BaseCellRcmmdViewController::touchesBegan(const platform::TouchSet &touches, platform::Event *event) {
    if (selectedImageView_) selectedImageView_->setHidden(false);
    ViewController::touchesBegan(touches, event);
}

void BaseCellRcmmdViewController::touchesEnded(const platform::TouchSet &touches, platform::Event *event) {
    if (selectedImageView_) selectedImageView_->setHidden(true);
    ViewController::touchesEnded(touches, event);
}

void BaseCellRcmmdViewController::touchesCancelled(const platform::TouchSet &touches, platform::Event *event) {
    if (selectedImageView_) selectedImageView_->setHidden(true);
    ViewController::touchesCancelled(touches, event);
}

bool BaseCellRcmmdViewController::gestureRecognizerShouldBegin(platform::GestureRecognizer &) {
    // Shows the highlight for a tap being recognised; doCellClicked hides it again as its first
    // step.
    if (selectedImageView_) selectedImageView_->setHidden(false);
    return true;
}

// ---- showing the record ------------------------------------------------------------------------

void BaseCellRcmmdViewController::showPoster(const platform::ImagePtr &image) {
    if (posterImageView_) posterImageView_->setImage(image);
}

// Hides the badge when soukan is 1 or the record has no version tag, and otherwise shows the tag.
// Must run on the main thread, as it touches views and the record.
void BaseCellRcmmdViewController::updateVersionBadge() {
    if (!movieData_ || !updateInfoBackgroundView_) return;
    if (movieData_->soukan() == 1) {
        updateInfoBackgroundView_->setHidden(true);
        return;
    }
    if (rcmmdCellAddressMissing(movieData_->versionTag())) {
        updateInfoBackgroundView_->setHidden(true);
        return;
    }
    // Leaves the badge as it stands, which is hidden since viewDidLoad, even though the record has
    // a tag.
    if (bHiddenTitleBackgroundView_) return;
    updateInfoBackgroundView_->setHidden(false);
    if (updateInfoLabel_) updateInfoLabel_->setText(*movieData_->versionTag());
}

void BaseCellRcmmdViewController::updateCellView() {
    // The local copy keeps this record alive for the block even if setMovieData gives the cell
    // another one meanwhile.
    const auto movie = movieData_;
    if (!movie) return;
    const auto me = self();
    // What the block needs, taken here on the main thread.
    const platform::ImagePtr held = movie->thumbnailImage();
    const std::string path = movie->thumbnailPath() ? *movie->thumbnailPath() : std::string();
    const LMString address = movie->thumbnailURL();
    // Capturing me keeps the cell alive until the block has finished, so the hop to the main
    // thread can use its members.
    platform::dispatchAsync(platform::DispatchPriority::Default, [me, movie, held, path, address] {
        platform::ImagePtr image = held, decoded;
        if (!image && !path.empty()) {
            decoded = platform::Image::withContentsOfFile(path);
            image = decoded;
        }
        // Called from the worker and before the hop below, because requestPoster makes its own
        // synchronous hop to the main thread.
        if (!image) me->requestPoster(movie);
        // The hop is synchronous, so capturing the block's locals by reference is valid: they
        // outlive the call.
        platform::dispatchMainSync([&] {
            const bool sameRecord = me->movieData_ == movie && movie->thumbnailURL() == address;
            // A decoded picture is stored in its record even when the cell has moved on to another
            // one, so the work is not lost; showing it also requires sameRecord. A picture without
            // width or height is not stored.
            if (decoded && movie->thumbnailURL() == address && movie->thumbnailPath() == LMString(path) &&
                decoded->size().width > 0 && decoded->size().height > 0)
                movie->setThumbnailImage(decoded);
            // With no picture the badge waits too; rspRcmmdPoster updates it once the requested
            // poster has arrived.
            if (!image || !sameRecord) return;
            me->showPoster(image);
            me->updateVersionBadge();
        });
    });
    if (movie->isAds())
        cv_reportCVAction_Ads(me, 1,
                              rcmmdCellReportArray({&movie->adsReportUrl(), &movie->adsOtherReportUrl(),
                                                    &movie->adsOtherClickReportUrl()}));
}

void BaseCellRcmmdViewController::requestPoster(const std::shared_ptr<MovieData> &movie) {
    if (!movie) return;
    const auto me = self();
    bool send = false;
    Value param;
    // The record is read and written on the main thread only.
    platform::dispatchMainSync([&] {
        // Test and set happen in one main-thread hop, so two workers holding the same record
        // cannot both send: the second finds the flag already true.
        if (movie->reqThumbnail() || rcmmdCellAddressMissing(movie->thumbnailURL())) return;
        movie->setReqThumbnail(true);
        // Removing the handler before adding it keeps a repeated request from registering the cell
        // twice.
        cv_protoUnregHandlerOf(me.get(), rcmmdCellPosterAnswer());
        cv_protoRegHandlerOf(me, rcmmdCellPosterAnswer());
        // Widened through int64_t so that a negative id keeps its low 32 bits, which
        // rcmmdCellLow32 reads back from the answer.
        const uint64_t id = static_cast<uint64_t>(static_cast<int64_t>(movie->movieId()));
        param = Value(Array{Value(me->rcmmdIndex_), Value(static_cast<unsigned long long>(id)),
                            Value(*movie->thumbnailURL())});
        send = true;
    });
    // Sent from the calling thread after the hop, so the main thread is not held up by the
    // request.
    if (send) cv_protoCallReq(Selector("reqRcmmdPoster:"), param);
}

// ---- answers -----------------------------------------------------------------------------------

void BaseCellRcmmdViewController::rspRcmmdPoster(const Value &answer) {
    const auto movie = movieData_;
    // The answer is row index, status, movie id and file path, with status 0 for success.
    if (!movie || answer.count() < 4 || !answer.isArray()) return;
    // Both row and id must match. A late answer for a title since replaced by an advertisement
    // with another id is dropped here.
    if (answer.at(0).intValue() != rcmmdIndex_ || rcmmdCellLow32(answer.at(2)) != movie->movieId()) return;
    if (answer.at(1).intValue() != 0) {
        // Clearing the flag lets a later updateCellView or onNetworkChanged ask again. After a
        // success it stays set.
        movie->setReqThumbnail(false);
        return;
    }
    const std::string path = answer.at(3).stringValue();
    movie->setThumbnailPath(path);
    const LMString address = movie->thumbnailURL();
    const auto me = self();
    platform::dispatchAsync(platform::DispatchPriority::Default, [me, movie, path, address] {
        const platform::ImagePtr image = platform::Image::withContentsOfFile(path);
        platform::dispatchMainSync([&] {
            // Removed only once decoding is over; the next requestPoster registers it again.
            cv_protoUnregHandlerOf(me.get(), rcmmdCellPosterAnswer());
            // An advertisement may have rewritten the record during decoding. The pointer would
            // still be equal, so path and address are compared instead.
            const bool current = movie->thumbnailPath() == LMString(path) && movie->thumbnailURL() == address;
            if (current) movie->setThumbnailImage(image);
            if (current && image && me->movieData_ == movie && me->posterImageView_) {
                me->showPoster(image);
                // Only a freshly fetched poster fades in, ending at full alpha; pictures from
                // memory or disk are set directly by updateCellView.
                platform::View::beginAnimations("");
                me->posterImageView_->setAlpha(0.1f);
                platform::View::setAnimationDuration(1.0);
                me->posterImageView_->setAlpha(1.0f);
                platform::View::commitAnimations();
            }
            // Runs even when the picture was outdated or could not be decoded, since the badge
            // depends only on the cell's current record.
            me->updateVersionBadge();
        });
    });
}

// Takes the same four-part answer as rspRcmmdPoster but decodes in place, without a worker, so the
// record needs no second check before the picture is shown. Its handler stays registered for the
// cell's life.
void BaseCellRcmmdViewController::rspRcmmdBigPoster(const Value &answer) {
    const auto movie = movieData_;
    if (!movie || answer.count() < 4 || !answer.isArray()) return;
    if (answer.at(0).intValue() != rcmmdIndex_ || rcmmdCellLow32(answer.at(2)) != movie->movieId()) return;
    if (answer.at(1).intValue() != 0) {
        movie->setReqThumbnail(false);
        CVLM_logDebug(kRcmmdCellLogModule, "request big poster failed, movie id: %d", rcmmdCellLow32(answer.at(2)));
        return;
    }
    const std::string path = answer.at(3).stringValue();
    movie->setThumbnailPath(path);
    movie->setThumbnailImage(platform::Image::withContentsOfFile(path));
    showPoster(movie->thumbnailImage());
}

void BaseCellRcmmdViewController::rspRcmmdGotAds(const Value &flags) {
    // There is one flag per row: row 2 reads flags.at(2) and needs at least three flags. A
    // negative index is refused before the cast to size_t.
    if (rcmmdIndex_ < 0 || static_cast<size_t>(rcmmdIndex_) >= flags.count() || !flags.isArray()) return;
    if (!flags.at(static_cast<size_t>(rcmmdIndex_)).boolValue() || !isViewLoaded() || !movieData_) return;
    const Value record = cv_protoCallReq(Selector("getRcmmdAds:"), Value(Array{Value(rcmmdIndex_), Value(cellIndex_)}));
    // A usable record has ten entries, and a true entry 9 leaves the present title in place.
    if (!record.isArray() || record.count() < 10 || record.at(9).boolValue()) return;
    // The fields are overwritten in the shared object, not in a new record, so other holders of
    // this MovieData see the advertisement too.
    MovieData &m = *movieData_;
    m.setMovieId(rcmmdCellLow32(record.at(0)));
    m.setName(record.at(1).stringValue());
    m.setBreif(record.at(2).stringValue());
    m.setAction(static_cast<int32_t>(record.at(3).intValue()));
    m.setDetailUrl(record.at(4).stringValue());
    m.setAdsReportUrl(record.at(5).stringValue());
    m.setAdsOtherReportUrl(record.at(6).stringValue());
    m.setAdsOtherClickReportUrl(record.at(7).stringValue());
    // Picture, path and request flag all describe the old title. Cleared, they make updateCellView
    // find nothing and request the new address; a flag left true would block that request, and an
    // old path would bring back the old poster.
    m.setThumbnailImage(nullptr);
    m.setThumbnailPath(std::string());
    m.setReqThumbnail(false);
    m.setThumbnailURL(record.at(8).stringValue());
    updateCellView();
}

void BaseCellRcmmdViewController::onNetworkChanged(const Value &status) {
    if (status.at(0).intValue() == 0 || !isViewLoaded()) return;
    const auto me = self();
    const auto movie = movieData_;
    // Goes through the global queue because requestPoster waits for the main thread. It does
    // nothing for a null record or one whose request flag is still set.
    platform::dispatchAsync(platform::DispatchPriority::Default, [me, movie] { me->requestPoster(movie); });
}

// ---- the tap -----------------------------------------------------------------------------------

void BaseCellRcmmdViewController::doCellClicked(const Value &) {
    if (selectedImageView_) selectedImageView_->setHidden(true);
    // The connection is checked only on this path; a direct call to clickedCellView skips it.
    if (rcmmdCellNetworkStatus() == 0) {
        CVCommonKits::MessageBox(std::string("网络未连接"), std::string("提示"));
        return;
    }
    clickedCellView(Value());
}

// Routes by action: 2 and 3 open the address through the application, 1 pushes a web page, and
// other values use detailUrl. No branch returns early, so the click is reported even when the
// address was missing and nothing opened.
void BaseCellRcmmdViewController::clickedCellView(const Value &) {
    const auto movie = movieData_;
    if (!movie) return;
    const auto me = self();
    const int32_t action = movie->action();
    if (action == 2 || action == 3) {
        const LMString address = movie->actionUrl();
        if (rcmmdCellAddressMissing(address)) CVLM_logDebug(kRcmmdCellLogModule, "the action url is empty !");
        else platform::Application::sharedApplication()->openURL(*address);
    } else if (action == 1) {
        const LMString address = movie->actionUrl();
        if (rcmmdCellAddressMissing(address)) {
            CVLM_logDebug(kRcmmdCellLogModule, "the action url is empty !");
        } else if (movie->sdkCompany() != 1) {
            auto page = CVWebViewController::initWithURL(*address);
            page->setCanGoBack(false);
            page->setHideAppTabbarWhenAppear(true);
            page->setNeedLoading(true);
            if (movie->isAds()) {
                page->setTopBarStyle(2);
                page->setTitle(rcmmdCellText(movie->name()).stringValue());
            }
            auto parent = myParent_.lock();
            // The parent is held weakly; if it is gone or has no navigation controller, the page
            // is simply dropped.
            if (auto navi = parent ? parent->navigationController() : nullptr) navi->pushViewController(page, true);
        }
    } else {
        const LMString &address = movie->detailUrl();
        if (rcmmdCellAddressMissing(address)) {
            CVLM_logDebug(kRcmmdCellLogModule, "the action url is empty !");
        } else if (rcmmdCellEndsWithXml(*address)) {
            // Kept in a member so the detail object outlives this call; the next such tap replaces
            // it.
            videoDetailInfo_ = VideoDetail::create();
            videoDetailInfo_->setSource(1);
            videoDetailInfo_->showVideoDetailWithMovieData(movie, posterImageView_);
        } else {
            auto app = AppDelegate::shared();
            if (auto player = app ? app->objPlayerLayer() : nullptr)
                player->playVideo(Value(Array{Value(5), Value(*address), rcmmdCellText(movie->name())}), nullptr);
        }
    }
    if (movie->isAds()) {
        Array report{Value("")};
        // Tests whether the address is set, not whether it has text. It lands at index 1, the
        // place it has in updateCellView's report; when unset, the array keeps a single element.
        if (const LMString &other = movie->adsOtherReportUrl()) {
            report.push_back(Value(*other));
            report.push_back(Value(""));
        }
        cv_reportCVAction_Ads(me, 0, Value(std::move(report)));
        // Advertisements stop here, so a tap yields either this report or the title report below,
        // not both.
        return;
    }
    const Value info = cv_protoCallGet(Selector("getRcmmdInfosByIndex:"), Value(rcmmdIndex_));
    Array ids;
    // If entry 6 is not a string the list stays empty and the click is still reported.
    if (info.at(6).isString()) ids.push_back(info.at(6));
    const std::string id = platform::format("%d", {Value(movie->movieId())});
    ReportManager::sharedInstance()->reportClick(1, Value(std::move(ids)), Value(id), Value(id));
}
