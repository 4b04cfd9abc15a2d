/*
 * Runs the launch poster from its loading picture to the hand-over, driven by the logic's answers
 * that arrive through the selectors registered in create(). An advertisement answer goes through
 * loadLaunchAds, which keeps the record in launchAdInfo_ and decides from adsDictionary_ whether
 * the picture file stays; the tap, report and re-activation methods then work from that record.
 * Two flags order the end: while launchAdShowing_ is set, endShowingPoster only notes the wish in
 * endShowingPoster_, and the page's dismissal carries it out. bEnded and previousLoadingTime are
 * shared by all instances, while the dictionaries are loaded in the constructor and stored in the
 * destructor.
 */
#include "app/shell/PosterViewController.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>

#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/CVWebViewController.h"
#include "app/shell/NSDate+Extension.h"
#include "app/shell/PlayerLayer.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "framework/CVDataPump/CVDataPumpProto.h"
#include "logic/ReportManager.h"
#include "platform/foundation/date.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/perform.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/application.h"
#include "widgets/CVGifImageView.h"
#include "widgets/UIImage+CVUI.h"

PLATFORM_DEFINE_CLASS(LaunchAdInfo, MovieData)
PLATFORM_DEFINE_CLASS(PosterViewController, platform::ViewController)

using platform::Selector;
using platform::Value;
using platform::ViewController;

namespace {

// The hand-over to the root controller happens once per process.
std::atomic<bool> bEnded{false};
// The last re-activation showing, in seconds since the reference date.
double previousLoadingTime = 0;

// 31 years of 365 days plus 8 leap days (1972 to 2000) make 11323 days, and 11323 * 86400 =
// 978307200 seconds.
constexpr double kReferenceDateSince1970 = 978307200.0; // 2001-01-01 00:00:00 UTC
constexpr int kPageTypePoster = 16;

// Binds methods to the selector texts used for delayed calls, the tap recognizer and the logic's
// answers, so a text here must match the Selector that names it. The static initialiser runs the
// block once per process, however many posters are constructed.
void registerPosterViewControllerMethods() {
    static const bool once = [] {
        platform::Class &c = PosterViewController::staticClass();
        c.add("rspStartPosterLoading:", &PosterViewController::rspStartPosterLoading);
        c.add("rspGotLaunchPosterAds:", &PosterViewController::rspGotLaunchPosterAds);
        c.add("delayEndShowingPoster:", &PosterViewController::delayEndShowingPoster);
        c.add("endShowingPoster:", &PosterViewController::endShowingPoster);
        c.add("tapOnLaunchAdPoster:", &PosterViewController::tapOnLaunchAdPoster);
        c.add("reportLaunchAdsWhenShowEnd:", &PosterViewController::reportLaunchAdsWhenShowEnd);
        return true;
    }();
    (void)once;
}

// A field may come as text or as an integer, and both become text: the integer 25 gives "25".
// Other kinds of value give an empty string, which later code takes as a missing field.
std::string adText(const Value &v) {
    if (v.isString()) return v.stringValue();
    if (v.isInt()) return std::to_string(v.intValue());
    return std::string();
}

// A stored deletion time: whole milliseconds since 1970, 0 when missing,
// empty or not a number.
int64_t deletionTime(const Value &v) {
    const std::string s = adText(v);
    if (s.empty()) return 0;
    char *end = nullptr;
    // The end pointer must reach the terminator, so "1500" gives 1500 while "1500ms" gives 0. A
    // number too large for the type is clamped by strtoll to its maximum, which loadLaunchAds then
    // reads as a time far in the future.
    const long long ms = std::strtoll(s.c_str(), &end, 10);
    return end && *end == '\0' ? static_cast<int64_t>(ms) : 0;
}

// Null when there is no delegate or it holds no layer, so callers test the result before using it.
std::shared_ptr<UILayer> uiLayer() {
    auto d = AppDelegate::shared();
    return d ? d->objUILayer() : nullptr;
}

// Blank-only text gives an empty string, since the first loop runs up to b. The casts keep isspace
// defined for bytes above 127, which a signed char would pass as negative numbers.
std::string trimmed(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

} // namespace

std::shared_ptr<LaunchAdInfo> LaunchAdInfo::fromArray(const Value &array) {
    // The fields are read by fixed index up to a[14], so the count is checked first; a longer
    // array is refused just like a shorter one.
    if (!array.isArray() || array.count() != 15) return nullptr;
    const platform::Array &a = array.arrayValue();
    auto info = std::make_shared<LaunchAdInfo>();
    info->setAction(static_cast<int32_t>(a[0].intValue()));
    info->setActionUrl(adText(a[1]));
    info->setName(adText(a[2]));
    info->setSdkProvider(static_cast<int32_t>(a[3].intValue()));
    info->setAdsReportUrl(adText(a[4]));
    info->setAdsOtherClickReportUrl(adText(a[5]));
    info->setAdsOtherReportUrl(adText(a[6]));
    info->setThumbnailPath(adText(a[7]));
    info->setAdsEndPvUrl(adText(a[8]));
    info->setAdsEndLinkUrl(adText(a[9]));
    info->setThirdClickMonitorUrl(adText(a[10]));
    info->setAdsHoldSeconds(static_cast<int32_t>(a[11].intValue()));
    info->setBAdsShowAdsInterval(a[12].boolValue());
    info->setAdsShowInternal(static_cast<int32_t>(a[13].intValue()));
    info->setAdsMaterialDelTime(adText(a[14]));
    return info;
}

// ---- creation and destruction ----

PosterViewController::PosterViewController() : ViewController(std::optional<std::string>("PosterViewController")) {
    registerPosterViewControllerMethods();
    static const bool outlets = [] {
        staticClass().outlet("ivPoster", &PosterViewController::ivPoster_);
        staticClass().outlet("ivLoadingAni", &PosterViewController::ivLoadingAni_);
        return true;
    }();
    (void)outlets;
    // Today's showings continue from the stored figure for today's key, or from 0 when there is
    // none. A default that is missing or not a dictionary leaves the empty member as it is.
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    const Value ads = defaults.objectForKey(kLaunchAdsIndexKey);
    if (ads.isDictionary()) adsDictionary_ = ads.dictionaryValue();
    const Value counts = defaults.objectForKey(kLaunchAdsShowCountsKey);
    if (counts.isDictionary()) {
        adsShowCountsDictionary_ = counts.dictionaryValue();
        auto today = adsShowCountsDictionary_.find(cv_stringFromCurrentDate());
        adsCurrentShowCounts_ = today == adsShowCountsDictionary_.end() ? 0 : static_cast<int32_t>(today->second.intValue());
    }
}

std::shared_ptr<PosterViewController> PosterViewController::create() {
    auto poster = std::make_shared<PosterViewController>();
    // Registration takes a shared pointer to the poster, which does not exist yet inside the
    // constructor, so it happens here. A poster made without create() does not get the logic's
    // answers.
    cv_protoRegHandlerOf(poster, Selector("rspStartPosterLoading:"));
    cv_protoRegHandlerOf(poster, Selector("rspGotLaunchPosterAds:"));
    return poster;
}

// Unregisters by raw pointer, because no shared pointer to the object can be had any more during
// destruction. The selectors must be the same two that create() registered.
PosterViewController::~PosterViewController() {
    cv_protoUnregHandlerOf(this, Selector("rspStartPosterLoading:"));
    cv_protoUnregHandlerOf(this, Selector("rspGotLaunchPosterAds:"));
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    defaults.setObject(kLaunchAdsIndexKey, Value(adsDictionary_));
    // The day's running count enters the dictionary only here; until then adsShowCountsDictionary_
    // holds what the constructor loaded.
    adsShowCountsDictionary_[cv_stringFromCurrentDate()] = Value(adsCurrentShowCounts_);
    defaults.setObject(kLaunchAdsShowCountsKey, Value(adsShowCountsDictionary_));
    defaults.synchronize();
}

bool PosterViewController::ended() { return bEnded.load(); }

double PosterViewController::timeIntervalSinceReferenceDate() {
    // The platform's dates count from 1970; the reference date is 2001.
    return platform::Date::now().timeIntervalSince1970() - kReferenceDateSince1970;
}

// ---- the view ----

void PosterViewController::addTapRecognizer() {
    if (!ivPoster_) return;
    if (!tap_) {
        tap_ = std::make_shared<platform::TapGestureRecognizer>();
        tap_->addTarget(shared_from_this(), Selector("tapOnLaunchAdPoster:"));
        ivPoster_->addGestureRecognizer(tap_);
    }
    ivPoster_->setUserInteractionEnabled(true);
}

void PosterViewController::viewDidLoad() {
    cv_loadLogicModule(1);
    ViewController::viewDidLoad();
    auto report = [] { ReportManager::sharedInstance()->reportPV(kPageTypePoster, Value(), Value()); };
    // A poster whose view loads during a re-activation fetch shows the advertisement already held
    // in launchAdInfo_ and skips the loading picture, the GIF and a further request.
    if (fetchedAdsWhenForground_) {
        addTapRecognizer();
        if (launchAdInfo_)
            if (auto image = platform::Image::withContentsOfFile(launchAdInfo_->thumbnailPath().value_or(""))) {
                if (ivPoster_) ivPoster_->setImage(image);
                report();
            }
        return;
    }
    cv_protoCallGet(Selector("reqLaunchPosterAds"), Value());
    // The answer is read by position: 0 is the loading picture's path, 1 the GIF's path, 2 and 3
    // the GIF's x and y, and 4 tells whether the GIF is wanted.
    const Value info = cv_protoCallGet(Selector("getPosterInfo:"), Value());
    const std::string loadingPath = info.at(0).stringValue();
    platform::ImagePtr loading = loadingPath.empty() ? nullptr : platform::Image::withContentsOfFile(loadingPath);
    report();
    if (!loading) {
        if (ivPoster_) ivPoster_->setImage(cv_imageNamed("Default-Landscape"));
        loadingAnimation_ = CVCommonKits::createWhiteLoadingAniImageView();
        // The substitute takes over the frame and the parent of ivLoadingAni_, so both must be
        // read before that view is removed below.
        if (loadingAnimation_ && ivLoadingAni_) {
            loadingAnimation_->setFrame(ivLoadingAni_->frame());
            if (auto parent = ivLoadingAni_->superview()) parent->addSubview(loadingAnimation_);
        }
        if (ivLoadingAni_) ivLoadingAni_->removeFromSuperview();
        report();
        return;
    }
    if (ivPoster_) ivPoster_->setImage(loading);
    if (info.at(4).boolValue()) {
        auto gif = CVGifImageView::initWithGIFFile(info.at(1).stringValue());
        if (gif) {
            // Framed at the configured point with the size of its first picture.
            const platform::Size size = gif->image() ? gif->image()->size() : platform::Size{};
            gif->setFrame({static_cast<float>(info.at(2).doubleValue()), static_cast<float>(info.at(3).doubleValue()),
                           size.width, size.height});
            view()->addSubview(gif);
            loadingAnimation_ = gif;
        }
    }
}

void PosterViewController::viewDidUnload() {
    ViewController::viewDidUnload();
    if (ivPoster_) ivPoster_->setImage(nullptr);
    ivPoster_.reset();
    ivLoadingAni_.reset();
    // The recognizer belongs to the view just released; dropping it lets addTapRecognizer make a
    // new one for the next view.
    tap_.reset();
}

// ---- the advertisement ----

platform::ImagePtr PosterViewController::loadLaunchAds(const Value &array) {
    Value a = array;
    if (a.count() == 0) a = cv_protoCallGet(Selector("getLocalLaunchPosterAdsInfo"), Value());
    auto info = LaunchAdInfo::fromArray(a);
    if (!info) return nullptr; // a short array keeps the previous record and loads no picture
    launchAdInfo_ = info;
    const std::string path = info->thumbnailPath().value_or("");
    platform::ImagePtr image = path.empty() ? nullptr : platform::Image::withContentsOfFile(path);
    if (!image) return nullptr;
    addTapRecognizer();
    hasGotRealAds_ = true;
    // A time in the record replaces the stored one; without it, the time stored by an earlier load
    // still decides. With a time of 2000, a load at 1000 keeps the entry and the file, while a
    // load at 3000 removes both.
    const std::string deletion = info->adsMaterialDelTime().value_or("");
    if (!deletion.empty()) adsDictionary_[path] = Value(deletion);
    auto stored = adsDictionary_.find(path);
    const int64_t when = stored == adsDictionary_.end() ? 0 : deletionTime(stored->second);
    const int64_t nowMs = static_cast<int64_t>(platform::Date::now().timeIntervalSince1970() * 1000.0);
    if (when < nowMs) {
        // Expired, or never given a time: the picture goes, and is shown
        // no more after this once.
        if (stored != adsDictionary_.end()) adsDictionary_.erase(stored);
        ::unlink(path.c_str());
    }
    return image;
}

// Answers both the launch request and a re-activation request; fetchedAdsWhenForground_ tells them
// apart. A nil answer clears that flag, so that requestLaunchAds can ask again.
void PosterViewController::rspGotLaunchPosterAds(const Value &array) {
    if (array.isNil()) {
        fetchedAdsWhenForground_ = false;
        return;
    }
    auto image = loadLaunchAds(array);
    const std::string path = launchAdInfo_ ? launchAdInfo_->thumbnailPath().value_or("") : std::string();
    // The path is still in adsDictionary_ only if loadLaunchAds did not find the picture expired,
    // so an expired one is neither set, counted nor reported here.
    if (isViewLoaded() && image && adsDictionary_.count(path)) {
        if (ivPoster_) ivPoster_->setImage(image);
        ++adsCurrentShowCounts_;
        reportLaunchAds(1);
    }
    if (!fetchedAdsWhenForground_) return;
    // The block holds the poster weakly, so a queued block does not keep it alive, and takes its
    // own copy of the path, because launchAdInfo_ may be replaced before the block runs.
    std::weak_ptr<platform::Object> weak = weak_from_this();
    platform::dispatchMain([weak, path] {
        auto self = std::static_pointer_cast<PosterViewController>(weak.lock());
        if (!self) return;
        if (!self->adsDictionary_.count(path)) {
            cv_protoCallReq(Selector("requestLaunchAdsPoster"), Value());
        } else if (auto ui = uiLayer(); ui && ui->showLoadingPosterAfterFetchedAds()) {
            ++self->adsCurrentShowCounts_;
            ui->dismissLoadingPosterAfterActiveApplication();
        }
        // Cleared last: a view that loads during the UI layer's call above must still find the
        // flag set to take the re-activation branch of viewDidLoad.
        self->fetchedAdsWhenForground_ = false;
    });
}

void PosterViewController::tapOnLaunchAdPoster(const Value &recognizer) {
    auto tap = recognizer.objectAs<platform::GestureRecognizer>();
    // A recognizer may call its target in several states; acting on Ended alone gives one opening
    // and one click report per tap.
    if (!tap || tap->state() != platform::GestureState::Ended || !launchAdInfo_) return;
    std::string url = trimmed(launchAdInfo_->actionUrl().value_or(""));
    if (url.empty()) return;
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) url = "http://" + url;
    const std::string name = launchAdInfo_->name().value_or("");
    switch (launchAdInfo_->action()) {
    case 1: {
        launchAdShowing_ = true;
        auto page = CVWebViewController::initWithURL(url);
        page->setNeedLoading(true);
        page->setTopBarStyle(2);
        page->setCanGoBack(false);
        page->setTitle(name);
        page->setParentDelegate(std::static_pointer_cast<ViewController>(shared_from_this()));
        presentModalViewController(page, true);
        launchAdCtrl_ = page;
        reportLaunchAds(0);
        break;
    }
    case 2:
    case 3:
        // The click is reported before openURL, which can send this application to the background.
        reportLaunchAds(0);
        platform::Application::sharedApplication()->openURL(url);
        break;
    case 4: {
        launchAdShowing_ = true;
        auto d = AppDelegate::shared();
        if (d && d->objPlayerLayer())
            d->objPlayerLayer()->playVideo(Value(platform::Array{Value(5), Value(url), Value(name)}), nullptr,
                                           std::static_pointer_cast<ViewController>(shared_from_this()), true, nullptr);
        reportLaunchAds(0);
        break;
    }
    default: break;
    }
}

void PosterViewController::reportLaunchAds(int32_t kind) {
    // Once an end is pending behind an open page, shows and clicks are no longer reported.
    if (endShowingPoster_ || !launchAdInfo_) return;
    auto reporter = ReportManager::sharedInstance();
    const LaunchAdInfo &ad = *launchAdInfo_;
    if (kind == 1) {
        reporter->reportAdManually(ad.adsReportUrl().value_or(""), 0);
        reporter->reportAdUrl(ad.adsOtherReportUrl().value_or(""), ad.sdkProvider());
    } else if (kind == 0) {
        reporter->reportAdManually(ad.adsOtherClickReportUrl().value_or(""), 0);
        reporter->reportAdUrl(ad.thirdClickMonitorUrl().value_or(""), ad.sdkProvider());
    }
}

void PosterViewController::reportLaunchAdsWhenShowEnd(const Value &) {
    if (!launchAdInfo_) return;
    auto reporter = ReportManager::sharedInstance();
    reporter->reportAdManually(launchAdInfo_->adsEndPvUrl().value_or(""), 0);
    reporter->reportAdUrl(launchAdInfo_->adsEndLinkUrl().value_or(""), launchAdInfo_->sdkProvider());
}

// ---- the end ----

void PosterViewController::rspStartPosterLoading(const Value &) {
    // The end waits one second and passes true as the animated argument; endShowingPoster cancels
    // this pending call if it runs earlier.
    platform::performAfterDelay(shared_from_this(), Selector("delayEndShowingPoster:"), Value(true), 1.0);
}

// The poster ends here only when the logic already has a main frame. Otherwise it asks for the
// default one and schedules nothing itself, so the end must come from another call.
void PosterViewController::delayEndShowingPoster(const Value &animated) {
    if (cv_protoCallGet(Selector("hasGotMainFrame:"), Value()).boolValue()) endShowingPoster(animated);
    else cv_protoCallGet(Selector("useDefaultMainFrame:"), Value());
}

// Ends the poster, or postpones the end while a page or video covers it. Calls still waiting from
// performAfterDelay are cancelled first, so that a delayed end does not follow this one.
void PosterViewController::endShowingPoster(const Value &animated) {
    platform::cancelPreviousPerformRequests(this);
    if (launchAdShowing_) {
        endShowingPoster_ = true; // the page's dismissal ends the poster
        return;
    }
    if (hasGotRealAds_ && !endShowingPoster_) reportLaunchAdsWhenShowEnd(Value());
    // exchange returns the former value, so just the first caller in the process gets past this
    // line, even with two posters alive.
    if (bEnded.exchange(true)) return;
    if (ivPoster_) ivPoster_->setImage(nullptr);
    auto delegate = AppDelegate::shared();
    auto ui = uiLayer();
    if (!delegate || !ui) return;
    ui->ctrlApp()->appInit();
    // When the application was launched with a URL and its video is already playing, the root
    // controller is initialised but not switched to, which leaves the player in front.
    if (delegate->bIsLaunchWithURL() && delegate->objPlayerLayer() && delegate->objPlayerLayer()->isPlaying()) return;
    ui->switchToViewCtrl(ui->ctrlApp(), animated.boolValue(), kUILayerAnimateFade, 0.5f, true);
    cv_protoCallReq(Selector("requestLoadingPics"), Value());
}

// ---- presentation over the poster ----

void PosterViewController::presentModalViewController(const std::shared_ptr<ViewController> &vc, bool animated) {
    auto shown = presentedViewController();
    // The base version is called on purpose: this class's own override would clear the
    // advertisement flags and could carry out a pending end in the middle of a presentation.
    if (shown && shown != vc) ViewController::dismissModalViewControllerAnimated(false);
    auto ui = uiLayer();
    if (showLoadingPosterWhenActivieApp_ && ui) {
        // The root controller already presents this poster and takes one page
        // at a time: the page goes over the top of its presentations, so that
        // it shows above the poster instead of being refused under it.
        std::shared_ptr<ViewController> top = ui->ctrlApp();
        while (top->presentedViewController()) top = top->presentedViewController();
        // If this poster is itself the topmost controller, calling through top would enter this
        // override again without end, so the base version presents the page.
        if (top.get() == this) ViewController::presentModalViewController(vc, animated);
        else top->presentModalViewController(vc, animated);
    } else {
        ViewController::presentModalViewController(vc, animated);
    }
    launchAdShowing_ = true;
}

void PosterViewController::dismissModalViewControllerAnimated(bool animated) {
    auto ui = uiLayer();
    if (showLoadingPosterWhenActivieApp_ && ui) {
        // The page closes from this poster, which presents it over the root
        // controller; the poster itself goes with the pending end below or
        // with its hold time.
        if (presentedViewController()) ViewController::dismissModalViewControllerAnimated(false);
        else ui->ctrlApp()->dismissModalViewControllerAnimated(false);
    } else {
        ViewController::dismissModalViewControllerAnimated(false);
    }
    // The flag must fall before endShowingPoster is called below; while it is set, that method
    // would merely postpone the end again.
    launchAdShowing_ = false;
    showLoadingPosterWhenActivieApp_ = false;
    launchAdCtrl_.reset();
    if (endShowingPoster_) {
        endShowingPoster(Value(animated));
        if (ui) ui->removeLoadingPoster();
    }
}

// ---- re-activation ----

void PosterViewController::requestLaunchAds() {
    // One fetch at a time: the flag stays set until rspGotLaunchPosterAds has dealt with the
    // answer.
    if (fetchedAdsWhenForground_) return;
    fetchedAdsWhenForground_ = true;
    platform::dispatchAsync(platform::DispatchPriority::Default, [] {
        // Discarding by owner first drops an earlier request under the same tag, leaving one
        // outstanding.
        cv_protoDiscardReqByOwner(kLaunchAdsRequestOwner);
        cv_protoCallReq(Selector("reqLaunchPosterAds"), Value(), kLaunchAdsRequestOwner);
    });
}

// A true answer also changes state: it stores the hold time and starts a new five-second interval.
// After a showing at 100 a call at 104 gives false and one at 106 can give true, so it should be
// asked once per intended showing.
bool PosterViewController::canShowBigPoster(bool) {
    if (!launchAdInfo_ || !launchAdInfo_->bAdsShowAdsInterval()) return false;
    const double now = timeIntervalSinceReferenceDate();
    // The interval is tested first, so the picture file is not read while a showing is still
    // recent.
    if (now - previousLoadingTime > 5.0 &&
        platform::Image::withContentsOfFile(launchAdInfo_->thumbnailPath().value_or(""))) {
        holdSeconds_ = launchAdInfo_->adsHoldSeconds();
        previousLoadingTime = now;
        return true;
    }
    return false;
}

// True from 1800 seconds, half an hour, after the application last entered the background. Without
// a UI layer the background time counts as 0, which makes the answer true.
bool PosterViewController::isBeyondLastLaunchAdsTime() const {
    auto ui = uiLayer();
    const double background = ui ? ui->lastEnterBackgroundTime() : 0;
    return platform::Date::now().timeIntervalSince1970() - background >= 1800.0;
}
