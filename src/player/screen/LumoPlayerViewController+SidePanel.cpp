// The player screen's side panel: made with the view, forwarded player
// control's lists and posters, shown for the play types that offer it,
// slid with the control bars, and read for the title and episode ids of the
// click reports and of the play report sent when a title stops.
#include <cstdio>

#include "platform/foundation/log.h"
#include "player/screen/LumoPlayerViewController.h"
#include "player/screen/NSBundle+Extension.h"
#include "service/Player/LMDataPlayer.h"
#include "service/Player/LMLogicPlayer.h"
#include "service/Player/LMReportANPlayerVideoPlay.h"
#include "widgets/UIView+x.h"

using platform::Rect;
using platform::Value;

namespace {

// The screen's size in landscape: the longer side across.
platform::Size sidePanelScreenSize(const platform::View &view) {
    // A view of 768 by 1024 is returned as 1024 by 768; one already wider than high, or square, is
    // returned unchanged.
    const platform::Size s = view.frame().size;
    return s.width >= s.height ? s : platform::Size{s.height, s.width};
}

std::string sidePanelDecimal(long long v) {
    // The longest value, -9223372036854775808, takes 20 characters and the closing zero, so 24
    // bytes hold any long long.
    char text[24];
    std::snprintf(text, sizeof text, "%lld", v);
    return text;
}

} // namespace

// Computes the panel's place from the current heights of the bars. The panel must exist, since it
// is used without a test; callers check for it or have just created it.
Rect LumoPlayerViewController::sideOptionsFrame(bool shown) const {
    auto &screenView = const_cast<LumoPlayerViewController *>(this)->view();
    const platform::Size s = sidePanelScreenSize(*screenView);
    const platform::CGFloat header = lumoHeaderView ? height(*lumoHeaderView) : 0;
    const platform::CGFloat bar = lumoControlView ? height(*lumoControlView) : 0;
    const auto &panel = _sideOptionsViewController;
    const platform::CGFloat w = width(*panel->view());
    // Hidden means starting exactly at the right edge of the screen, so that the whole panel lies
    // outside it.
    platform::CGFloat x = s.width;
    if (shown) {
        // The strip is what remains of the panel beside its list container. On a screen 1024 wide
        // with a panel of 400 and a container of 300 the strip is 100: x is 924 with the list
        // closed and 624 with it open.
        const platform::CGFloat strip = w - (panel->container() ? width(*panel->container()) : 0);
        x = panel->expanView() ? s.width - w : s.width - strip;
    }
    // The 20 above the header is taken off the height as well, so the panel ends where the control
    // bar begins. With a height of 768, a header of 44 and a bar of 80 it starts at 64, is 624
    // high and ends at 688.
    return Rect{x, 20 + header, w, s.height - header - bar - 20};
}

void LumoPlayerViewController::createSideOptionsView() {
    auto panel = std::make_shared<SideOptionsViewController>();
    // The field must be set before sideOptionsFrame is called below, because that method reads the
    // panel from it and not from the local variable.
    _sideOptionsViewController = panel;
    panel->setDelegate(weak_from_this());
    auto panelView = panel->view();
    panelView->setHidden(true);
    panelView->setFrame(sideOptionsFrame(false));
    panel->setCanEpisodes(false);
    panel->setCanRelatives(false);
    panel->setFavoriteState(0);
    // State 1 is what updateSideOptionsDownloadState sets for a title that cannot be downloaded,
    // so downloading is not offered until that method has checked the title.
    panel->setDownloadState(1);
    // Over the video, not inside the background behind it: there the
    // video view would cover the panel and take its taps. The volume bar
    // stands beside its tab strip; the list the panel opens covers the bar.
    auto host = lumoBackgroundView ? lumoBackgroundView->superview() : nullptr;
    // The bar can serve as a neighbour only if it is a direct child of the same host. Otherwise
    // the panel goes just above the video view, and failing that into the background view itself.
    auto volumeBar = lumoVolumeView ? lumoVolumeView->superview() : nullptr;
    if (host && volumeBar && volumeBar->superview() == host)
        host->insertSubviewAbove(panelView, volumeBar.get());
    else if (host && lumoVideoView && lumoVideoView->superview() == host)
        host->insertSubviewAbove(panelView, lumoVideoView.get());
    else if (lumoBackgroundView)
        lumoBackgroundView->addSubview(panelView);
}

void LumoPlayerViewController::releaseSideOptionsView() {
    if (!_sideOptionsViewController) return;
    // The delegate is cut first, so that a panel still held elsewhere no longer reports to this
    // screen.
    _sideOptionsViewController->setDelegate({});
    if (_sideOptionsViewController->isViewLoaded()) _sideOptionsViewController->view()->removeFromSuperview();
    _sideOptionsViewController.reset();
}

void LumoPlayerViewController::setSideOptionsViewHidden(bool hidden) {
    if (_sideOptionsViewController && _sideOptionsViewController->isViewLoaded())
        _sideOptionsViewController->view()->setHidden(hidden);
}

bool LumoPlayerViewController::sideOptionsViewHidden() const {
    // A panel that does not exist or has not loaded its view counts as hidden, so callers need no
    // test of their own.
    return !_sideOptionsViewController || !_sideOptionsViewController->isViewLoaded() ||
           _sideOptionsViewController->view()->isHidden();
}

void LumoPlayerViewController::slideSideOptionsView(bool hidden) {
    if (!_sideOptionsViewController || !isViewLoaded()) return;
    // Only the frame moves; the hidden flag is a separate state kept by setSideOptionsViewHidden.
    // A panel hidden by its play type therefore stays invisible even when it is slid in.
    _sideOptionsViewController->view()->setFrame(sideOptionsFrame(!hidden));
}

void LumoPlayerViewController::sideOptionsViewDidSlide(bool hidden) {
    if (!_sideOptionsViewController) return;
    // Closing the list after sliding out matters for the next showing, because sideOptionsFrame
    // picks the wide or the narrow position by expanView.
    if (hidden) _sideOptionsViewController->hideExpanView();
    else if (_sideOptionsViewController->expanView()) _sideOptionsViewController->letEpisodeCtrlSelectRowVisible();
}

void LumoPlayerViewController::updateSideOptionsDownloadState() {
    if (!_sideOptionsViewController) return;
    // All three conditions must hold, and the player is asked last, only for movie type 0 and pay
    // type 0. Its answer 1 means not downloadable and gives state 1; another answer gives 0.
    const bool downloadable =
        _movieType == 0 && _payType == 0 && call("getCurrentMovieCanBeDownload:").intValue() != 1;
    _sideOptionsViewController->setDownloadState(downloadable ? 0 : 1);
}

std::string LumoPlayerViewController::sideOptionsMovieIdText() const {
    return sidePanelDecimal(_sideOptionsViewController ? _sideOptionsViewController->movieId : 0);
}

// ---- player control's lists and posters ----

void LumoPlayerViewController::RspEpisodePoster(const Value &answer) {
    if (_sideOptionsViewController) _sideOptionsViewController->rspEpisodePoster(answer);
}

void LumoPlayerViewController::RspRelativePoster(const Value &answer) {
    if (_sideOptionsViewController) _sideOptionsViewController->rspRelativePoster(answer);
}

void LumoPlayerViewController::setLocalVodDetails(const Value &details, uint32_t index) {
    if (_sideOptionsViewController) _sideOptionsViewController->setLocalVodDetails(details, index);
}

void LumoPlayerViewController::forwardVodDetailInfo(const Value &info) {
    if (_sideOptionsViewController) _sideOptionsViewController->setVodDetailInfo(info);
}

void LumoPlayerViewController::forwardVodDetailsAndRelatives(const Value &details, const Value &relatives,
                                                             const Value &params) {
    if (_sideOptionsViewController) _sideOptionsViewController->setVodDetailsAndRelatives(details, relatives, params);
}

void LumoPlayerViewController::forwardVodFavoriteState(const Value &state) {
    // For a short video the state passed in is ignored and the panel gets 0.
    if (_sideOptionsViewController)
        _sideOptionsViewController->setFavoriteState(_isShortVOD ? 0 : static_cast<int>(static_cast<unsigned>(state.intValue())));
}

void LumoPlayerViewController::showSideOptionsViewForType() {
    if (!_sideOptionsViewController) return;
    // Type 0 leaves the panel as it is. Type 1 shows it if it has episodes or related titles, one
    // of them being enough, and the remaining types hide it.
    if (_movieType == 0) return;
    if (_movieType == 1)
        setSideOptionsViewHidden(!_sideOptionsViewController->canEpisodes() &&
                                 !_sideOptionsViewController->canRelatives());
    else
        setSideOptionsViewHidden(true);
}

// ---- the play report ----

void LumoPlayerViewController::reportVV() {
    // Only pay type 0 is reported, but the counters at the end are cleared for every type.
    if (_payType == 0) {
        const int playType = static_cast<int>(_videoParams.at(0).intValue());
        const std::string movieId = sideOptionsMovieIdText();
        const std::string episodeId =
            sidePanelDecimal(_sideOptionsViewController ? _sideOptionsViewController->episodeId() : 0);
        int level = getDisplayLevel();
        // The reported level is at least 1, so 0 or a negative answer is sent as 1; the same value
        // goes into the player data below.
        if (level < 1) level = 1;
        const std::string playTime = _formatTime(static_cast<double>(_availableDuration));
        // The first buffering after the load is not an interruption.
        if (interruptCount > 0) --interruptCount;
        // The player's own play type is asked for only when playType is 0; otherwise 0 is sent.
        const int authType = playType == 0 ? getMoviePlayType() : 0;
        if (g_PlayerReportFunc.moviePlay)
            g_PlayerReportFunc.moviePlay(playType, Value(movieId), Value(episodeId), level, Value(playTime),
                                         Value(firstCache), Value(sidePanelDecimal(interruptCount)),
                                         Value(sidePanelDecimal(seekCount)), Value(totalSeekBufferTime), authType);
        // The data held by the player logic is preferred, and the screen's own copy serves only
        // when there is no logic object. If the chosen one is null, this second report is left
        // out.
        auto data = _playerLogic ? _playerLogic->playerData() : _playerData;
        if (data) {
            data->setCurrentDefinition(level);
            LMReportANPlayerVideoPlay::reportWithPlayerData(data);
        }
    }
    // Cleared after the reports have read them, so the next title counts from zero. Without this,
    // 3 seeks in one title and 2 in the next would be reported as 5.
    dateForInterval = 0;
    interruptCount = 0;
    firstCache = 0;
    seekCount = 0;
    totalSeekBufferTime = 0;
}
