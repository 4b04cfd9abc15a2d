// The player screen: one view controller per playback, made by the entry
// object (LumoPlayerController). It owns the bridge to player control
// (PlayerAdapter), sends every request through it, follows player control's
// answers (Logic2UI, on the main thread), hands its video view over as the
// render target, slides the control bars in and out with their 15 s
// auto-hide, decides how a playback ends (the end view or straight back to
// the application) and follows the application's state.
//
// The screen's views come from the layout file "LumoPlayerViewController" of
// the player's resource bundle. The groups of methods live in their own
// files: controls, volume, loading, network, side panel, gestures and the
// drag seek, the small window with the layout and the first-launch guide,
// and the external screens with the audio routes; the advertising views are
// still to come.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/CVAssist/CVReachability.h"
#include "platform/foundation/perform.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/button.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"
#include "player/control/PlayerAdapter.h"
#include "player/panels/LumoActivityIndicatorView.h"
#include "player/panels/LumoAdsPromptView.h"
#include "player/panels/LumoAlertView.h"
#include "player/panels/LumoCloseViewController.h"
#include "player/panels/LumoCoreTextLabel.h"
#include "player/panels/LumoMessageBox.h"
#include "player/panels/LumoProgressSlider.h"
#include "player/panels/LumoSubtileViewController.h"
#include "player/panels/LumoToolbar.h"
#include "player/panels/LumoVideoAdsViewController.h"
#include "player/panels/LumoVideoTypeViewController.h"
#include "player/panels/SideOptionsViewController.h"
#include "player/panels/LumoVolumeSlider.h"
#include "player/screen/LumoPlayerController.h"
#include "player/screen/LumoVideoView.h"

class LMLogicPlayer;
class LMDataPlayer;
class PanPopupViewController;

namespace platform {
class VolumeView;
class GestureRecognizer;
class PanGestureRecognizer;
} // namespace platform

// A completion handed to an object found by class name (the route
// discovery): "invoke" runs it, on whichever thread the object calls it.
class LumoPlayerBlock : public platform::Object {
    PLATFORM_DECLARE_CLASS(LumoPlayerBlock)
public:
    explicit LumoPlayerBlock(std::function<void()> fn = {});
    void invoke(const platform::Value &) {
        if (fn_) fn_();
    }

private:
    std::function<void()> fn_;
};

class LumoPlayerViewController : public platform::ViewController,
                                 public Logic2UI,
                                 public LumoViewControllerDelegate,
                                 public LumoAlertViewDelegate,
                                 public LumoSliderDelegate,
                                 public LumoTableViewDelegate,
                                 public SideOptionsViewDelegate,
                                 public platform::GestureRecognizerDelegate {
    PLATFORM_DECLARE_CLASS(LumoPlayerViewController)
public:
    // initWithNibName:bundle: (and init): both arguments are ignored; the
    // layout is "LumoPlayerViewController" of the player's bundle. _init
    // runs when the object is first held (make()).
    LumoPlayerViewController();
    ~LumoPlayerViewController() override;
    // A screen, made and set up (_init).
    static std::shared_ptr<LumoPlayerViewController> make();

    // ---- links ----
    void setDelegate(const std::weak_ptr<platform::Object> &d) { delegate_ = d; }
    std::shared_ptr<platform::Object> delegate() const { return delegate_.lock(); }
    void setPlayerLogic(const std::shared_ptr<LMLogicPlayer> &logic);
    const std::shared_ptr<LMLogicPlayer> &playerLogic() const { return _playerLogic; }
    const std::shared_ptr<LMDataPlayer> &playerData() const { return _playerData; }
    const std::shared_ptr<PlayerAdapter> &playerAdapter() const { return _playerAdapter; }

    // ---- view life cycle ----
    void loadView() override;
    void viewDidLoad() override;
    void viewDidLoadBefore();
    void viewDidLoadAfter(bool keepControlsHidden);
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewDidUnload() override;
    void didReceiveMemoryWarning() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;
    void didRotateFromInterfaceOrientation(int) {}
    void setStatusBarTitleWhite();
    void setStatusBarTitleBlack();
    void killRenderTimer();
    void enableRenderVideo();
    void playerViewDidDisappearLater(const platform::Value &);

    // ---- the application's state ----
    void registerNotifictaion();
    void unregisterNotification();
    void applicationWillResignActiveNotification(const platform::Value &);
    void applicationDidBecomeActiveNotification(const platform::Value &);
    void applicationDidEnterBackground(const platform::Value &);
    void applicationWillEnterForeground(const platform::Value &);
    void applicationWillTerminate(const platform::Value &);
    void restoreFrame();
    void stopAllTimersBeforeBackground();
    void resumeTimersBeforeForground();
    void clearPlayerViewController();
    // The render timer's action.
    void renderTimerFired(const platform::Value &) { enableRenderVideo(); }

    // ---- play requests ----
    void setVideoParams(const platform::Value &params);
    const platform::Value &videoParams() const { return _videoParams; }
    unsigned movieType() const { return _movieType; }
    void setMovieType(unsigned type);
    void playVodWithParams(const platform::Value &params);
    void doPlay();
    void doPause();
    void doClose();
    void reqForceClose();
    void doPlayWhen3G(bool agreed);
    void doLoadPlugin(const std::shared_ptr<LumoPlayerPlugin> &plugin);
    void doConfigureSettings(unsigned type, bool enable);
    int getDisplayLevel();
    // A display-level answer of player control clamped to 0-4.
    static int displayLevelOf(const platform::Value &answer);
    int getMoviePlayType();
    bool isPlaying();
    void setVideoViewHidden(bool hidden);
    void hanleTimeoutForStartLoading();
    void hanleTimeoutForEndLoading();
    // The network picture of the load time-out (shown by the network part).
    void showNetworkImageView(const platform::Value &message);
    void hideNetworkImageView();
    void doCloseLater(const platform::Value &) { doClose(); }
    void playVodGetRelativeInfoFromDetail(const platform::Value &obj) override;
    void playerThreadEnd();

    // ---- answers of player control ----
    void rspLoadResult(const platform::Value &result) override;
    void rspPlayResult(const platform::Value &code) override;
    void rspPauseResult(const platform::Value &code) override;
    void rspEOFResult(const platform::Value &code) override;
    void rspCloseResult(const platform::Value &code) override;
    void rspPlayerBufferringState(const platform::Value &state) override;
    void rspPlayType(const platform::Value &type) override;
    void updateMovieTitle(const std::string &title, const std::string &subTitle) override;
    void setPlayerSubtitleInfo(const platform::Value &info) override;
    void setVodDetailInfo(const platform::Value &info) override;
    void setVodDetailsAndRelatives(const platform::Value &details, const platform::Value &relatives,
                                   const platform::Value &params) override;
    void setVodFavoriteState(const platform::Value &state) override;
    bool isOpenMovieFailedAlertViewShow() override { return _isOpenMovieFailedAlertViewShow; }
    void handleSideOptionViewForLocalPlaying() override;
    bool playerState() override { return isPlaying(); }
    bool isInSmallWidMode() override { return isInSmallMode; }
    bool canSmallWidMode() override;
    void finishPlayAllEpisodesInSmallWidMode() override;

    // ---- the end ----
    void playerVideoEnd(const platform::Value &flag);
    void playerVideoEndLater(const platform::Value &flag);
    void finishPlayAllEpisodesLater(const platform::Value &);
    void showCloseView();
    void viewControllerDidClose(const platform::Value &sender) override;
    void viewControllerDidGotoAppStore(const platform::Value &sender) override;
    void showSmallWindowButton(bool show);
    void closePlayerView() {}
    void alertView_clickedButtonAtIndex(platform::AlertView &alert, int64_t index) override;
    bool alertView_shouldDismissWithButtonIndex(platform::AlertView &, int64_t) override { return true; }

    // ---- control bars ----
    void setControlHidden(bool hidden);
    bool controlHidden() const { return _controlHidden; }
    void _playerControlAutoHidden(const platform::Value &);
    void _playerHubAutoHidden(const platform::Value &);
    // Asks for the auto-hide in 15 s, replacing a pending one; and cancels it.
    void requestControlAutoHide();
    void cancelControlAutoHide();
    void adjustStatusBarBackgound(bool hidden);
    void enableControlView();
    void disableControlView();
    void enableControlsWhenAds(bool enable);
    void setButtonsHide();
    void enablePlayerButtons();
    void disablePlayerButtons();
    void showPlayButton();
    void showPauseButton();
    void updateStateButton();
    void setLumoVideoViewSize();
    // The video view's frame for a video of w x h in area: mode 1 (and the
    // small window) fits, mode 2 fills from the fitted size (currentBounds),
    // any other mode takes the whole area.
    static platform::Rect videoViewFrameFor(float w, float h, platform::Rect area, unsigned mode, bool small,
                                            platform::Rect currentBounds);

    // ---- player controls: buttons, scrubber, pickers, failure box ----
    void play(const platform::Value &sender);
    void pause(const platform::Value &sender);
    void close(const platform::Value &sender);
    void doSkipHeader(const platform::Value &sender);
    void advanceToNextItem(const platform::Value &sender);
    void advanceToPreviousItem(const platform::Value &sender);
    void switchMovieType(const platform::Value &sender);
    void switchMovieMode(const platform::Value &sender);
    void switchMovieSubtitle(const platform::Value &sender);
    // Enables the previous (NO) or next (YES) buttons of both bars from
    // player control's adjacent-episode answer; NO for an empty answer.
    bool setPreviousNextAdvanceButton(bool next);
    void updateMovieLevelButton();
    // The picture index (level - 1, within 0-3) for a display-level answer.
    static size_t movieLevelPictureIndex(const platform::Value &level);
    void updateMovieModeButton();
    void showAlertViewWhenLoading();
    void showAlertViewWhenLoadingLater(const platform::Value &) { showAlertViewWhenLoading(); }
    void showAlertViewWhenEpisode();
    // The slider skins and delegates of the view's set-up.
    void skinSliders();
    // The scrubber: the 1 s timer that shows the playing position.
    void initScrubberTimer();
    void removePlayerTimeObserver();
    void syncScrubber();
    bool scrubberRunning() const { return _mTimeObserver != nullptr; }
    static std::string _formatTime(double seconds);
    void endScrubbing(LumoSlider &slider);
    void lumoSliderValueChanged(LumoSlider &slider, const platform::Value &value) override;
    void lumoSliderTouchesBegan(LumoSlider &slider) override;
    void lumoSliderTouchesMoved(LumoSlider &slider) override;
    void lumoSliderTouchesEnded(LumoSlider &slider) override;
    void lumoSliderTouchesCancelled(LumoSlider &slider) override;
    // The pickers' answers.
    void tableView_selectRow(platform::ViewController &controller, int row) override;
    void tableViewControllerDidDismissPopover(platform::ViewController &controller) override;
    // The open-failure box (tag 100), shown while the view is in a window.
    void showOpenFailedBox(const std::string &message);
    const std::shared_ptr<LumoMessageBox> &messageBox() const { return _messageBox; }
    const std::shared_ptr<LumoVideoTypeViewController> &videoTypeViewController() const {
        return _videoTypeViewController;
    }
    const std::shared_ptr<LumoSubtileViewController> &subtitleViewController() const {
        return _subtitleViewController;
    }
    int64_t duration() const { return _duration; }
    // The title's length as the scrubber learns it, with both sliders' range.
    void setDuration(int64_t length) {
        _duration = length;
        for (const auto &slider : {lumoProgressSlider, lumoProgressSliderSW})
            if (slider) slider->setMaximumValue(length);
    }
    int64_t availableDuration() const { return _availableDuration; }
    float restoreAfterScrubbingRate() const { return _restoreAfterScrubbingRate; }
    double previousTimeWhenBuffering() const { return _previousTimeWhenBuffering; }
    std::shared_ptr<LumoProgressSlider> lumoProgressSlider, lumoProgressSliderSW;
    std::shared_ptr<LumoSlider> lumoVolumeSliderH;
    std::shared_ptr<LumoCoreTextLabel> lumoMovieTitle;

    // ---- outlets of the layout file ----
    std::shared_ptr<LumoVideoBackgroundView> lumoBackgroundView;
    std::shared_ptr<platform::View> lumoSwipableView;
    std::shared_ptr<LumoVideoView> lumoVideoView;
    std::shared_ptr<platform::ImageView> lumoVideoLogoImageView;
    std::shared_ptr<LumoHeaderView> lumoHeaderView;
    std::shared_ptr<LumoControlView> lumoControlView, lumoControlViewSW;
    std::shared_ptr<platform::View> lumoVolumeView;
    std::shared_ptr<platform::View> lumoHubPromptView;
    std::shared_ptr<platform::View> lumoSwitchMovieTypePrompt;
    std::shared_ptr<platform::Label> lumoPromptBadNetwork, lumoPromptHightLevelMovie, lumoPromptFindOnlineSubtitle;
    std::shared_ptr<platform::Button> twitterButton, localButton, skipHeaderButton, playButton, pauseButton,
        nextEpisodeButton, previousEpisodeButton, subtitleButton, movieLevelButton, movieModeButton, hmdiButton,
        plusVolumeButton, minusVolumeButton, muteVolumeButton, muteVolumeButtonH;
    std::shared_ptr<platform::Button> playButtonSW, pauseButtonSW, fullScreenSW, movieLevelButtonSW,
        nextEpisodeButtonSW, previousEpisodeButtonSW, enlargeButtonSW;
    std::shared_ptr<platform::Label> timeLabel, speedLabel, timeLabelSW, speedLabelSW, percentVolumeLabel;
    std::shared_ptr<platform::ImageView> pauseImageView, muteImageView;
    std::shared_ptr<LumoToolbar> stateToolbar;
    std::shared_ptr<platform::View> headView, bottomView;

    // ---- state, read by the player's parts and tests ----
    unsigned payType() const { return _payType; }
    unsigned movieMode() const { return _movieMode; }
    void setMovieMode(unsigned m) { _movieMode = m; }
    bool isLoadFileSuccess() const { return _isLoadFileSuccess; }
    bool autoClosedFlag() const { return _autoClosedFlag; }
    bool viewUnloaded() const { return _viewUnloaded; }
    bool isAgree3G() const { return _isAgree3G; }
    bool isBuffering() const { return _isBuffering; }
    float rate() const { return _rate; }
    int timerFlags() const { return _mTimerFlags; }
    int interruptCount = 0;
    double firstCache = 0;
    double dateForInterval = 0; // run-loop seconds of the title's load
    unsigned seekCount = 0;
    double totalSeekBufferTime = 0;
    bool isWillBufferAfterSeek = false;
    bool isInSmallMode = false;
    bool isAllEpisodesPlayed = false;
    float smallWindowWidth = 660, smallWindowHeight = 372, smallWindowOrigX = 0, smallWindowOrigY = 0;
    bool enableGesture() const { return _enableGesture; }
    bool enableOnlineSubtitle() const { return _enableOnlineSubtitle; }
    bool enableSkipHeader() const { return _enableSkipHeader; }
    bool enableSkipAds() const { return _enableSkipAds; }
    unsigned subtitleSelectIndex() const { return _subtitleSelectIndex; }
    const std::vector<std::string> &arraySubtitleInfo() const { return _arraySubtitleInfo; }
    float currentVolume() const { return _currentVolume; }
    const std::shared_ptr<LumoCloseViewController> &closeViewController() const { return _closeViewController; }
    const std::shared_ptr<CVReachability> &networkReachAbility() const { return _networkReachAbility; }
    bool switchedHMDI() const { return _switchedHMDI; }
    void setSwitchedHMDI(bool s) { _switchedHMDI = s; }
    bool switchedMovieLevel() const { return _switchedMovieLevel; }
    void setSwitchedMovieLevel(bool s) { _switchedMovieLevel = s; }
    void setPayType(unsigned t) { _payType = t; }
    // ---- the side panel (LumoPlayerViewController+SidePanel.cpp) ----
    // Made hidden beyond the right edge with the view, dropped with it.
    void createSideOptionsView();
    void releaseSideOptionsView();
    const std::shared_ptr<SideOptionsViewController> &sideOptionsViewController() const {
        return _sideOptionsViewController;
    }
    void setSideOptionsViewHidden(bool hidden);
    bool sideOptionsViewHidden() const;
    // The panel's frame with the controls shown (only its tab strip when
    // collapsed) or hidden (beyond the right edge).
    platform::Rect sideOptionsFrame(bool shown) const;
    // Inside the control bars' slide, and when it completes.
    void slideSideOptionsView(bool hidden);
    void sideOptionsViewDidSlide(bool hidden);
    // Downloadable (0) for an online title while no advertisement plays and
    // player control does not refuse it, else 1.
    void updateSideOptionsDownloadState();
    // Play type 1 shows the panel only with episodes or related titles;
    // type 0 leaves it; the other types hide it.
    void showSideOptionsViewForType();
    // The playing title's id as the click reports carry it ("%d").
    std::string sideOptionsMovieIdText() const;
    void RspEpisodePoster(const platform::Value &answer) override;
    void RspRelativePoster(const platform::Value &answer) override;
    void setLocalVodDetails(const platform::Value &details, uint32_t index) override;
    void forwardVodDetailInfo(const platform::Value &info);
    void forwardVodDetailsAndRelatives(const platform::Value &details, const platform::Value &relatives,
                                       const platform::Value &params);
    void forwardVodFavoriteState(const platform::Value &state);
    // The play report of the title that stops; the counters start again.
    void reportVV();
    std::shared_ptr<SideOptionsViewController> _sideOptionsViewController;

    // Every video view handed over to player control (kept until the
    // player control is gone: it draws into them from its render thread).
    size_t videoViewsHandedOver() const { return handedVideoViews_.size(); }

    // ---- volume ----
    void increaseVolume(const platform::Value &sender);
    void decreaseVolume(const platform::Value &sender);
    void mute(const platform::Value &sender);
    void sliderVolumeChanged(const platform::Value &sender);
    void doChangeVolume(float step);
    void doSetVolume();
    void updateMuteButton();
    void volumeChanged(const platform::Value &info);
    void initSystemVolume();
    void unitSystemVolume();
    // The vertical slider's range and value (the view's set-up).
    void skinVolumeSlider();
    // The horizontal slider's value (0-100) becomes the volume.
    void horizontalVolumeSliderChanged(const platform::Value &value);
    float previousVolume() const { return _previousVolume; }
    std::shared_ptr<LumoVolumeSlider> lumoVolumeSlider;

    // ---- loading indicator, observers, prompt ----
    void showActivityView(const std::string &prompt);
    void hideActivityView();
    void activityIndicator_loadingTimeout(LumoActivityIndicatorView &, double) {}
    const std::shared_ptr<LumoActivityIndicatorView2> &bufferActivityIndicatorView() const {
        return _bufferActivityIndicatorView;
    }
    void startBufferObserverTimer();
    void stopBufferObserverTimer();
    void bufferObserverTimerProc(const platform::Value &);
    void startSpeedObserverTimer();
    void stopSpeedObserverTimer();
    void speedObserverTimerProc(const platform::Value &);
    void startPreviewDownload();
    void startDownloadObserverTimer();
    void stopDownloadObserverTimer();
    void downloadObserverTimerProc(const platform::Value &);
    void startBufferCountsObserverTimer();
    void stopBufferCountsObserverTimer();
    void bufferCountsObserverTimerProc(const platform::Value &);
    void showMovieTypePrompt(bool);
    void disapperNetworkSlowPrompt(const platform::Value &);
    bool bufferObserverRunning() const { return _mtimeBufferObserver != nullptr; }
    bool speedObserverRunning() const { return _mTimerSpeedObserver != nullptr; }
    bool downloadObserverRunning() const { return _nTimerMovieDowloadObserver != nullptr; }
    bool bufferCountsObserverRunning() const { return _mTimeBufferCountsObserver != nullptr; }
    // The speed labels' text for a rate in kilobytes a second.
    static std::string speedText(long long rate);
    // What the buffer-count tick shows for n stall ticks at a display level.
    enum class StallPrompt { None, HighDefinition, BadNetwork };
    static StallPrompt stallPromptFor(unsigned n, long long level);
    unsigned bufferCounts = 0;
    double dateForTotalBuffer = 0; // run-loop seconds of the stall's start after a seek

    // ---- network ----
    void handleNetworkChange(const platform::Value &);
    void handleNetWorkError(bool force);
    void doShowNetworkImageView(const std::string &text);
    void adjustNoNetView();
    void enableAllControls(bool enable);
    void disableAllControls() {}
    const std::shared_ptr<platform::ImageView> &networkDisconnectImageView() const { return _networkDisconnectImageView; }
    bool is3G() const { return _is3G; }
    bool isNetworkDisconnect() const { return _isNetworkDisconnect; }
    // The last network status any player screen handled (-1 before the first).
    static int lastNetworkStatus();
    static void setLastNetworkStatus(int status);

    // ---- the answers to the pickers, the side panel, download and sharing ----
    void stillOperatingOnPopoverView(platform::ViewController &controller) override;
    void popoverControllerDidDismissPopover(const platform::Value &) { lumoPopoverController.reset(); }
    bool popoverControllerShouldDismissPopover(const platform::Value &) { return true; }
    void playVodEpisodeBySideOptionsView(int index) override;
    void playVodRelativeBySideOptionsView(const platform::Value &movie) override;
    void downloadMovieBySideOptionsView() override { downloadMovieToLocal(platform::Value()); }
    void favoriteMovieBySideOptionsView(const platform::Value &change) override;
    void reqEpisodePosterBySideOptionsView(int index) override;
    void reqRelativePosterBySideOptionsView(int movieId) override;
    void onTabbarTouched(const platform::Value &) override { removeAdsPauseViewController(); }
    void startDownloadMovie(const platform::Value &start);
    void updateDownloadButton();
    void downloadMovieToLocal(const platform::Value &sender);
    void sendMessageToTwitter(const platform::Value &sender);
    void updateSDownloadState(const platform::Value &) { startPreviewDownload(); }
    int getRightPlayIndexAfterFinish();
    void leaveTheEndOfAllEpisodes();
    void showAlertViewWhenEpisodeLater(const platform::Value &) { showAlertViewWhenEpisode(); }
    std::shared_ptr<platform::Object> lumoPopoverController;

    // ---- advertising (LumoPlayerViewController+Ads.cpp) ----
    // The pre-roll countdown bar of the layout file.
    std::shared_ptr<LumoAdsPromptView> lumoAdsPromptView;
    // The pause advertisement: opened only when the network is up, skipping
    // is off, an online title (type 0) is loaded and no advertisement plays;
    // nothing in the screen opens it.
    void addAdsPauseViewController();
    void removeAdsPauseViewController();
    void adjustVideoAdViewSize();
    // The advertiser's pages opened by a tap on an advertisement go.
    void removeAdView();
    // The countdown bar for full screen (its layout frame) or the small
    // window (centred 160 points left of the middle, 20 points up).
    void adjustAdPromptViewSize();
    // An advertiser's click-through address with the device's advertising
    // identifier put in place of "[IDFA]" inside its "location=" value;
    // anything that cannot be rewritten comes back as given.
    static std::string handleRedirectUrl(const std::string &url);
    // What a single tap does while an advertisement plays: the link of the
    // advertisement opens outside (types 2 and 3) or in an advertiser's page
    // over the video (type 1, full screen or small window). True when a page
    // opened, so the tap does not toggle the controls.
    bool handleSingleTapOnAdvertisement();
    bool isPlayingAds() const { return _isPlayingAds; }
    const std::shared_ptr<LumoPauseAdsViewController> &adsPauseViewController() const { return _adsPauseViewController; }
    const std::shared_ptr<LumoVideoAdsViewController> &adsViewController() const { return _adsViewController; }
    const std::shared_ptr<LumoAd_Small> &adsViewSmallCtrl() const { return _adsViewSmallCtrl; }
    platform::Rect adBigFrame() const { return _adBigFrame; }
    // Which advertising view reported its close, and what follows.
    bool advertisingViewDidClose(const platform::Value &sender);

    // ---- gestures and the drag seek (LumoPlayerViewController+Gestures.cpp) ----
    // The six recognisers on the swipable view, the screen their delegate.
    void addGestureRecoginzer();
    bool gestureRecognizer_shouldReceiveTouch(platform::GestureRecognizer &g, platform::Touch &touch) override;
    bool gestureRecognizer_shouldRecognizeSimultaneouslyWithGestureRecognizer(platform::GestureRecognizer &,
                                                                              platform::GestureRecognizer &) override {
        return true;
    }
    void handleSingleTap(const platform::Value &sender);
    void handleDoubleTap(const platform::Value &sender);
    void handlePinch(const platform::Value &sender);
    void handleSwipe(const platform::Value &sender);
    void handlePan(const platform::Value &sender);
    // The drag seek's steps on the values of one pan event (translation and
    // velocity in the swipable view); the handler reads them from the pan.
    void panChanged(platform::PanGestureRecognizer *pan, platform::Point translation, platform::Point velocity);
    void panEnded();
    // Both progress sliders have a length and no advertisement plays.
    bool dragSeekAllowed() const;
    void addPopupView();
    void removePopupView();
    // The pop-up's removal 2 s after a drag, cancelled by a new drag.
    void cancelPopupRemoval();
    const std::shared_ptr<PanPopupViewController> &panPopupViewController() const { return _panPopupViewController; }
    int panDirection = 0, panType = 0;
    int64_t beginDuration() const { return _beginDuration; }
    int64_t changedDuration() const { return _changedDuration; }
    bool isFirstLoading() const { return _isFirstLoading; }

    // ---- small window, layout, guide (LumoPlayerViewController+SmallWindow.cpp) ----
    bool smallWindowEnabledForPlayer() const { return containsSmallPlayerMarker(); }
    void toSmallWindow(const platform::Value &sender);
    void enlagerWindow(const platform::Value &sender);
    void transformSmallWindowForPlayer();
    void smallWindowHidden(bool hidden);
    void setSmallWinControllBar(bool hidden);
    void s_showPlayButton();
    void s_showPauseButton();
    void s_enablePlayerButtons();
    void s_disablePlayerButtons();
    void updateFavButton();
    void resetFrameSizeAndVideoSize(bool fullScreen);
    void reDrawBackgroundView(bool);
    void adjustActivityViewPosition();
    void showGuidePostersOnFirstLaunch();
    void onGuideBtnClick(const platform::Value &sender);
    const std::shared_ptr<platform::Button> &finishButton() const { return finish_btn; }
    // The guide is on screen (its button has a superview).
    bool guideOnScreen() const { return finish_btn && finish_btn->superview(); }
    // The first-launch guide's user default.
    static constexpr const char *kGuideShownKey = "guide_shown_4.0_player";

    // ---- external screens and audio routes (LumoPlayerViewController+Routes.cpp) ----
    void addAirplayButton();
    void startMonitoringAirPlay();
    void observeValueForKeyPath(const std::string &keyPath, const std::shared_ptr<platform::Object> &object,
                                const platform::Value &newValue);
    void pickAMirroredRoute();
    // What the discovery's completion does with the controller's routes.
    void mirroredRoutesDetermined(const std::shared_ptr<platform::Object> &controller);
    void pickHandsetRoute();
    void airPlayClicked(const platform::Value &sender);
    void airplayKeyboardWillShow(const platform::Value &notification);
    void enableHMDI(bool enable);
    void setHmdiHide(bool hidden);
    void screenDidConnect(const platform::Value &notification);
    void screenDidDisconnect(const platform::Value &notification);
    void switchHMDI(const platform::Value &sender);
    void doSwitchHMDI();
    void forceOutputAudioWhenHmdiConnected(bool speaker);
    void stopOtherPlayerAudio();
    // The one-shot timer (1.2 s) that takes the sound from other applications.
    void scheduleStopOtherPlayerAudio();
    void killStopOtherPlayerAudioTimer();
    // Ends the route button's observation and drops the volume view.
    void stopMonitoringAirPlay();
    void dismissAirplayPopover(bool animated);
    const std::shared_ptr<platform::VolumeView> &volumeButton() const { return _volumeButton; }
    const std::shared_ptr<platform::Object> &airplayPopoverController() const { return _airplayPopoverController; }
    const std::shared_ptr<platform::Timer> &stopOtherPlayerAudioTimer() const { return _mTimerStopOtherPlayerAudio; }
    bool isAirPlayAvailable = false, bCanPickAirplay = false, isShowEnlargeButton = false;
    std::shared_ptr<platform::Button> airPlayBtn;
    std::shared_ptr<platform::ImageView> airplayImageView;

private:
    static void registerVolumeNetworkMethods();
    std::shared_ptr<LumoActivityIndicatorView2> _bufferActivityIndicatorView;
    std::shared_ptr<platform::Timer> _mtimeBufferObserver, _mTimerSpeedObserver, _nTimerMovieDowloadObserver,
        _mTimeBufferCountsObserver;
    std::shared_ptr<platform::ImageView> _networkDisconnectImageView;
    float _previousVolume = 0;
    bool _sidePanelHiddenForLoading = false;
    unsigned promptRequests_ = 0;

private:
    void _init();
    void registerScreenMethods();
    static void registerControlMethods();
    void reportControlClick(const char *clickId, const platform::Value &ids = platform::Value());
    platform::Value call(const char *selector, const platform::Value &param = platform::Value());
    bool isLocalType() const;
    bool isOnlineBufferingType() const;
    bool containsSmallPlayerMarker() const;
    int reachabilityStatus() const;

    std::weak_ptr<platform::Object> delegate_;
    std::shared_ptr<PlayerAdapter> _playerAdapter;
    std::shared_ptr<LMLogicPlayer> _playerLogic;
    std::shared_ptr<LMDataPlayer> _playerData;
    platform::Value _videoParams;
    std::shared_ptr<CVReachability> _networkReachAbility;

    unsigned _movieType = 0, _payType = 0;
    bool _isLoadFileSuccess = false, _isPlayingAds = false, _isBuffering = false, _autoClosedFlag = true,
         _isOpenMovieFailedAlertViewShow = false, _seekToZeroBeforePlay = false, _isShortVOD = false,
         _switchedMovieLevel = false, _switchedHMDI = false;
    float _rate = 1.0f, _restoreAfterScrubbingRate = 0;
    unsigned _movieMode = 1;
    int64_t _duration = 0, _availableDuration = 0, _changedDuration = 0, _beginDuration = -1;
    double _lastSeekTime = 0;
    unsigned _subtitleSelectIndex = 0;
    std::vector<std::string> _arraySubtitleInfo;
    double _previousTimeWhenBuffering = 0;
    // When the last stall ended (0: none yet).
    double _previousBufferingEnd = 0;
    bool _hasBufferedBefore = false;
    bool _enableGesture = true, _enableSkipAds = false, _enableSkipHeader = false, _enableOnlineSubtitle = false;
    bool _appEnterBackgroundIsPlay = false, _appResignActiveIsPlay = false, _isWillForeground = false,
         _isAppInActive = true, _viewUnloaded = false, _is3G = false, _isNetworkDisconnect = false,
         _isAgree3G = false;
    std::shared_ptr<platform::Timer> _mTimerRender;
    int _mTimerFlags = 0;
    bool _controlHidden = false;
    float _currentVolume = 0;
    std::shared_ptr<LumoCloseViewController> _closeViewController;
    std::shared_ptr<platform::Timer> _mTimeObserver;
    std::shared_ptr<LumoMessageBox> _messageBox;
    std::shared_ptr<LumoVideoTypeViewController> _videoTypeViewController;
    std::shared_ptr<LumoSubtileViewController> _subtitleViewController;
    std::vector<std::shared_ptr<LumoVideoView>> handedVideoViews_;
    std::vector<int> notificationTokens_;
    bool inited_ = false;
    // Advertising.
    static void registerAdsMethods();
    void pauseAdsPrompt(bool pause);
    std::shared_ptr<LumoPauseAdsViewController> _adsPauseViewController;
    std::shared_ptr<LumoVideoAdsViewController> _adsViewController;
    std::shared_ptr<LumoAd_Small> _adsViewSmallCtrl;
    platform::Rect _adBigFrame;

    // Gestures, the small window, the guide and the routes.
    static void registerGestureRouteMethods();
    bool _isFirstLoading = false;
    std::shared_ptr<PanPopupViewController> _panPopupViewController;
    std::shared_ptr<platform::Button> finish_btn;
    std::shared_ptr<platform::VolumeView> _volumeButton;
    std::shared_ptr<platform::Button> _volumeViewBtn;
    std::shared_ptr<platform::Object> _airplayCompletionHandler, _airplayPopoverController;
    // Timers of this screen's own delays hold it weakly: a closed screen goes at once.
    std::shared_ptr<platform::Timer> _mTimerStopOtherPlayerAudio, _panPopupRemovalTimer, _switchHMDITimer;
    int keyboardToken_ = -1;
    std::weak_ptr<platform::Object> lastFilteredTouch_;
};
