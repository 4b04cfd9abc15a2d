// The player screen's advertising: the pre-roll countdown bar's place, the
// advertiser's pages a tap on an advertisement opens, the pause
// advertisement, and the click-through address with the device's
// advertising identifier.
#include "player/screen/LumoPlayerViewController.h"

#include "platform/foundation/log.h"
#include "platform/foundation/service_hosts.h"
#include "platform/foundation/strings.h"
#include "platform/media/os_services.h"
#include "platform/ui/application.h"

using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

// Escaped beyond the characters never legal in an address when the
// rewritten value goes back into the click-through address.
constexpr std::string_view kRedirectValueEscapes = "!*';:@&=+$,/?%#[]";

} // namespace

// Each advertising page follows one path. A request checks the playing state, asks for its
// parameters by selector, builds an address, and puts a page controller's view over the video with
// this screen as its delegate. When the page reports its close, advertisingViewDidClose tells by
// the sender's class what to undo. The pay type keeps the two uses apart: the pause advertisement
// needs 0, a tap on a running advertisement needs another value. The countdown bar is held while a
// tapped page is open and released when it closes.
void LumoPlayerViewController::registerAdsMethods() {
    // The initialiser of the static runs on the first call only, so the names are registered once
    // however often this is called.
    static const bool once = [] {
        auto &c = staticClass();
        c.outlet("lumoAdsPromptView", &LumoPlayerViewController::lumoAdsPromptView);
        // The countdown bar delivers its close as a delayed request.
        c.add("viewControllerDidClose:", &LumoPlayerViewController::viewControllerDidClose);
        return true;
    }();
    (void)once;
}

void LumoPlayerViewController::pauseAdsPrompt(bool pause) {
    if (lumoAdsPromptView) lumoAdsPromptView->setBPause(pause);
}

// ---- the pause advertisement ----

void LumoPlayerViewController::addAdsPauseViewController() {
    // Any one of these conditions ends the method before a report is sent or an earlier page is
    // removed.
    if (_isNetworkDisconnect || _enableSkipAds || _movieType != 0 || _payType != 0) return;
    const Value params = call("getPauseAdsParams:");
    // A missing or non-text element becomes empty text, so the request still goes out, with an
    // empty pid or movieid.
    const std::string peer =
        params.isArray() && params.count() > 0 && params.at(0).isString() ? params.at(0).stringValue() : std::string();
    const std::string movie =
        params.isArray() && params.count() > 1 && params.at(1).isString() ? params.at(1).stringValue() : std::string();
    const std::string address =
        platform::serviceBaseAddress(platform::ServiceHostKind::AdList) +
        platform::format("/adlistrequest?positionid=%@&ipadpause=%@&pid=%@&movieid=%@",
                         {Value("1649"), Value("1"), Value(peer), Value(movie)});
    if (address.empty()) return;
    call("reportWhenClickAds:");
    // The old page goes first: once the pointer is overwritten, nothing here could take its view
    // off the screen.
    removeAdsPauseViewController();
    _adsPauseViewController = std::make_shared<LumoPauseAdsViewController>();
    // The screen owns the page, so it hands over a weak reference to itself; a strong one kept by
    // the page would form a cycle.
    _adsPauseViewController->setLumoDelegate(weak_from_this());
    _adsPauseViewController->setUrl(address);
    view()->addSubview(_adsPauseViewController->view());
    // Comes last because it needs the controller stored above, and it places the view just added.
    adjustVideoAdViewSize();
}

void LumoPlayerViewController::removeAdsPauseViewController() {
    if (!_adsPauseViewController) return;
    if (_adsPauseViewController->isViewLoaded()) _adsPauseViewController->view()->removeFromSuperview();
    _adsPauseViewController.reset();
}

void LumoPlayerViewController::adjustVideoAdViewSize() {
    if (!_adsPauseViewController || !isViewLoaded()) return;
    const Rect b = view()->bounds();
    // Only the centre moves, the page keeps its size. Bounds of 1024 by 768 at origin 0 give the
    // centre (512, 384).
    _adsPauseViewController->view()->setCenter({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2});
}

// ---- the advertiser's pages ----

void LumoPlayerViewController::removeAdView() {
    // Both kinds of page are checked, since the screen may have changed between small and full
    // mode after one was opened.
    if (_adsViewController) {
        if (_adsViewController->isViewLoaded()) _adsViewController->view()->removeFromSuperview();
        _adsViewController.reset();
    }
    if (_adsViewSmallCtrl) {
        if (_adsViewSmallCtrl->isViewLoaded()) _adsViewSmallCtrl->view()->removeFromSuperview();
        _adsViewSmallCtrl.reset();
    }
}

// True means that a page now covers the video inside the application. Every other outcome,
// including a link opened outside, gives false.
bool LumoPlayerViewController::handleSingleTapOnAdvertisement() {
    if (_payType == 0 || !_isPlayingAds) return false;
    const Value related = call("getAdRelatedUrl:");
    // Without a usable array the type is 0, which matches no branch below.
    const unsigned type =
        related.isArray() && related.count() > 0 ? static_cast<unsigned>(related.at(0).intValue()) : 0;
    const std::string link = handleRedirectUrl(
        related.isArray() && related.count() > 1 && related.at(1).isString() ? related.at(1).stringValue()
                                                                             : std::string());
    // An empty link stops here, before the click is reported and before playback is paused.
    if (link.empty()) return false;
    call("reportWhenClickAds:");
    // These types leave through the system, so playback is paused first and false says that no
    // page was placed over the video.
    if (type == 2 || type == 3) {
        doPause();
        if (auto app = platform::Application::sharedApplication()) app->openURL(link);
        return false;
    }
    if (type != 1) return false;
    doPause();
    if (isInSmallMode) {
        // The assignment below drops this controller, so its view must leave the hierarchy before
        // that.
        if (_adsViewSmallCtrl && _adsViewSmallCtrl->isViewLoaded()) _adsViewSmallCtrl->view()->removeFromSuperview();
        _adsViewSmallCtrl = std::make_shared<LumoAd_Small>();
        _adsViewSmallCtrl->setLumoDelegate(weak_from_this());
        _adsViewSmallCtrl->setUrl(link);
        view()->addSubview(_adsViewSmallCtrl->view());
    } else {
        if (_adsViewController && _adsViewController->isViewLoaded()) _adsViewController->view()->removeFromSuperview();
        _adsViewController = std::make_shared<LumoVideoAdsViewController>();
        _adsViewController->setLumoDelegate(weak_from_this());
        _adsViewController->setUrl(link);
        view()->addSubview(_adsViewController->view());
    }
    // Holds the countdown while the viewer reads the page; advertisingViewDidClose lets it run
    // again.
    pauseAdsPrompt(true);
    return true;
}

// ---- the countdown bar ----

void LumoPlayerViewController::adjustAdPromptViewSize() {
    if (!lumoAdsPromptView || lumoAdsPromptView->isHidden()) return;
    if (!isInSmallMode) {
        // Full-screen mode restores the whole stored frame, whatever small mode did to it.
        lumoAdsPromptView->setFrame(_adBigFrame);
        return;
    }
    Rect f = lumoAdsPromptView->frame();
    // Half the width less 160 centres a bar 320 wide: a view 480 wide gives x = 80, leaving 80 on
    // each side.
    f.origin.x = view()->frame().size.width / 2 - 160;
    f.origin.y -= 20;
    lumoAdsPromptView->setFrame(f);
}

// ---- closes ----

bool LumoPlayerViewController::advertisingViewDidClose(const Value &sender) {
    auto object = sender.objectAs<platform::Object>();
    if (!object) return false;
    if (object->isKindOf(LumoVideoAdsViewController::staticClass()) ||
        object->isKindOf(LumoAd_Small::staticClass())) {
        // Undoes the tap in turn: the countdown runs again, the page goes, and playback resumes
        // once nothing covers it.
        pauseAdsPrompt(false);
        removeAdView();
        doPlay();
        return true;
    }
    if (object->isKindOf(LumoPauseAdsViewController::staticClass())) {
        _adsPauseViewController.reset();
        return true;
    }
    if (object->isKindOf(LumoAdsPromptView::staticClass())) {
        // The countdown ran out: the advertising ends and the title follows.
        if (_payType != 0 && _isPlayingAds) call("playerCloseAds:");
        // The close counts as handled even when no advertisement was playing and nothing was asked
        // for.
        return true;
    }
    return false;
}

// ---- the click-through address ----

std::string LumoPlayerViewController::handleRedirectUrl(const std::string &url) {
    static const std::string kLocation = "location=";
    const size_t at = url.find(kLocation);
    if (at == std::string::npos) return url;
    const size_t start = at + kLocation.size();
    // The value ends at the next "&" (a character without case, so the
    // search without regard to case is the plain one) or with the address.
    const size_t amp = url.find('&', start);
    const size_t end = amp == std::string::npos ? url.size() : amp;
    const std::string value = url.substr(start, end - start);
    const std::optional<std::string> decoded = platform::replacingPercentEscapes(value);
    // A value that cannot be decoded leaves the address exactly as it came.
    if (!decoded) return url;
    // The search runs on the decoded value because the brackets may arrive escaped, as %5BIDFA%5D.
    // Without the marker the original is returned, so its escapes are not rewritten.
    const size_t idfa = decoded->find("[IDFA]");
    if (idfa == std::string::npos) return url;
    std::string rewritten = *decoded;
    // 6 is the length of "[IDFA]"; only the first occurrence is replaced.
    rewritten.replace(idfa, 6, platform::advertisingIdentifier());
    // With the identifier X, "location=a%3Fid%3D%5BIDFA%5D&x=1" decodes to "a?id=[IDFA]", becomes
    // "a?id=X" and is escaped again, giving "location=a%3Fid%3DX&x=1". Unescaped, an "&" inside
    // the value would cut it short.
    const std::string encoded = platform::addingPercentEscapes(rewritten, kRedirectValueEscapes);
    return url.substr(0, start) + encoded + url.substr(end);
}
