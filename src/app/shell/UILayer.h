// The UI layer: the application-wide owner of the screens. It creates the
// window, the launch poster, the root controller and the desktop-player
// transfer controller, puts the poster on screen first and switches the
// window to the root controller later, ends the poster when the service's
// main frame has loaded, shows the abroad page when the service reports the
// device abroad, and is every screen's one place to present and dismiss
// modal pages, pausing a playing player while a page covers it and resuming
// it afterwards. Main-thread object.
//
// It reacts to the application state, the network, a switch to the cellular
// network, the service's answers about a new version and about the device's
// address abroad, and the member's login and logout (play records), asking
// the user through the framework's message boxes and acting on their
// buttons; and it answers whether a member is logged in and a VIP.
//
// While downloads run, a ticker (every 10 s) keeps the number of
// downloading tasks on the root controller's local badge, and the screen
// stays awake for 120 s after each tick that finds a running or waiting
// task (and while a video or local music plays). On a return to the
// foreground after half an hour it prepares a re-activation poster, shows
// it over the root controller when its advertisement can be shown, and
// takes it away after the advertisement's hold time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/object.h"
#include "platform/foundation/perform.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

class AppViewController;
class ODVTransController;
class PosterViewController;

// The transitions of a window switch.
enum UILayerAnimateType : int {
    kUILayerAnimateCurl = 0,
    kUILayerAnimateFlip = 1,
    kUILayerAnimatePush = 2,
    kUILayerAnimateFade = 3,
};

class UILayer : public platform::Object, public platform::AlertViewDelegate {
    PLATFORM_DECLARE_CLASS(UILayer)
public:
    // The layer with its window, poster and root controller, registered for
    // its answers and notifications.
    static std::shared_ptr<UILayer> create();
    UILayer();
    ~UILayer() override;

    // The poster becomes the window's root; the window is shown.
    void appUIBegin();
    // Replaces the top controller (see the types above); a nil controller
    // does nothing.
    void switchToViewCtrl(const std::shared_ptr<platform::ViewController> &vc, bool animated, int animateType,
                          float duration, bool isForward);
    void setCurrentViewCtrl(const std::shared_ptr<platform::ViewController> &vc);

    // ---- modal pages ----
    void presentModalFormSheetWith(const std::shared_ptr<platform::ViewController> &vc, bool animated);
    void presentFullScreenModalViewWith(const std::shared_ptr<platform::ViewController> &vc, bool animated);
    void dismissModalFormSheetAnimated(bool animated);
    void gotoLocalUIAnimated(bool animated);

    // ---- answers of the logic ----
    void rspEndPosterLoading(const platform::Value &arg);
    void rspGotAbroadURL(const platform::Value &address);
    void showAbroadUI();

    // ---- getters and setters ----
    const std::shared_ptr<platform::Window> &window() const { return window_; }
    void setWindow(std::shared_ptr<platform::Window> w) { window_ = std::move(w); }
    const std::shared_ptr<PosterViewController> &ctrlPoster() const { return ctrlPoster_; }
    void setCtrlPoster(std::shared_ptr<PosterViewController> p) { ctrlPoster_ = std::move(p); }
    const std::shared_ptr<AppViewController> &ctrlApp() const { return ctrlApp_; }
    void setCtrlApp(std::shared_ptr<AppViewController> a) { ctrlApp_ = std::move(a); }
    std::shared_ptr<platform::ViewController> currentViewCtrl() const { return currentViewCtrl_.lock(); }
    std::shared_ptr<platform::ViewController> lastViewCtrl() const { return lastViewCtrl_.lock(); }
    const std::shared_ptr<ODVTransController> &odvTransController() const { return odvTransCtrl_; }
    bool bIsInAbroad() const { return bIsInAbroad_; }
    const std::string &strAbroadURL() const { return strAbroadURL_; }
    bool bIsPausedSuccess() const { return bIsPausedSuccess_; }
    const std::shared_ptr<platform::Timer> &badgeTimer() const { return badgeTimer_; }
    void setBadgeTimer(std::shared_ptr<platform::Timer> t) { badgeTimer_ = std::move(t); }
    bool bIsLocalMusicPlaying() const { return bIsLocalMusicPlaying_; }
    void setBIsLocalMusicPlaying(bool b) { bIsLocalMusicPlaying_ = b; }
    double lastEnterBackgroundTime() const { return lastEnterBackgroundTime_; }
    void setLastEnterBackgroundTime(double t) { lastEnterBackgroundTime_ = t; }
    bool bNeedCheckLocalTask() const { return bNeedCheckLocalTask_; }

    // ---- state, network and service answers ----
    // 3: the background time kept; 2: the forced update again, the
    // preferences, and the re-activation poster with its hold time.
    void onAppStateChanged(const platform::Value &state);
    // Closes an informational box (one button, no delegate) unless it was
    // put up while the network already had the announced status; cellular:
    // the prompt.
    void onNetworkChanged(const platform::Value &status);
    // Every framework alert about to show: the network status it shows under.
    void cv_willShowAlertView(const platform::Value &alert);
    void rspGotUpdateVersion(const platform::Value &info);
    void rspUpdateLocalTaskNumber(const platform::Value &count);
    // Abroad while an online video plays: the player pauses and the box 125.
    void rspGotUpdateIP(const platform::Value &info);
    // Play records: upload what failed before, else fetch the list; clear on logout.
    void userLoginSucceed();
    void userLogout();
    // A failed play-record upload is tried again when the network is reachable.
    void handleNetworkChange(const platform::Value &notification);
    // The cellular prompt: pauses the downloads and asks whether to go on.
    void onGot3GNetworkProc();
    // The forced-update box again while the installed version differs.
    void showVersionForceUpdateIfNeed();
    // The buttons of the layer's boxes, by tag (110, 111, 123, 125).
    void alertView_didDismissWithButtonIndex(platform::AlertView &alert, int64_t index) override;
    void onApplicationDidReceiveMemoryWarning() {}

    // ---- the member ----
    bool isLogined();
    bool isVideoVIPForCurrentUser();
    bool isCorvaneVIPForCurrentUser();
    bool isVIPForCurrentUser();

    const std::string &strAppUpdateURL() const { return strAppUpdateURL_; }
    const std::string &latestVersion() const { return latestVersion_; }
    const std::string &uptVersionMessage() const { return uptVersionMessage_; }
    bool bIsPlayingOnlineVideo() const { return bIsPlayingOnlineVideo_; }

    // ---- badge ticker and screen-awake policy ----
    // One tick: the awake extension; unless a video or music plays, the
    // count read on a global queue, then applied on the main thread.
    void updateMovieBadgeNumberRepeatly();
    void delayUpdateMovieBadgeNumber();
    void stopUpdateMovieBadgeNumber();
    void updateShareHostNumberAtSegmentController(const platform::Value &notification);
    void hideShareHostNumberAtSegmentController(const platform::Value &notification);
    // A screen begins adding download tasks ("adtban"): the ticker stops,
    // and the layer's pending badge refresh and screen-awake end are
    // cancelled (its other delayed requests, the abroad page and the
    // poster's end, stay).
    void willAddMovieTaskNotification(const platform::Value &notification);
    void didAddMovieTaskNotification(const platform::Value &notification);
    void observeIdleTimer();
    void startIdleTimer();
    // Enables the idle timer again unless a video or local music plays.
    void stopIdleTimer();

    // ---- the re-activation poster ----
    void saveLastEnterBackgroundTime();
    void addLoadingPosterWhenForgroundApplication();
    // YES when the poster was presented over the root controller.
    bool showLoadingPosterAfterFetchedAds();
    void dismissLoadingPosterAfterActiveApplication();
    void doDismissLoadingPosterAfterActiveApplication();
    void removeLoadingPoster();
    void addLoadingPosterAfterResignApplication();
    // Step 5 of the return to the foreground, queued on the main loop.
    void scheduleLoadingPosterDismissal(const platform::Value &holdSeconds);

    // The frame of a full-screen page: the screen held landscape.
    static platform::Rect landscapeScreenFrame();

private:
    // The window, poster, root controller and transfer controller
    // (root/UILayer+Objects.cpp).
    void createObjects();
    // The root controller becomes the window's root; any other
    // controller's view goes onto the window.
    void install(const std::shared_ptr<platform::ViewController> &vc);
    static bool isAppViewController(const platform::ViewController *vc);
    // handler gets the notification's object, or its information when it
    // has no object.
    void observe(const std::string &name, std::function<void(UILayer &, const platform::Value &)> handler);
    // The poster ends, its view leaves the window and the layer lets it go.
    void dropPoster(bool animated);
    void applyDownloadingTaskNumber(int64_t count);
    void startBadgeTimer();
    bool videoOrMusicPlays();
    // The presenter of the modal table: the player's screen or the root controller.
    std::shared_ptr<platform::ViewController> modalPresenter(bool alsoInSmallWindow);

    std::shared_ptr<platform::Window> window_;
    std::shared_ptr<PosterViewController> ctrlPoster_;
    std::shared_ptr<AppViewController> ctrlApp_;
    std::weak_ptr<platform::ViewController> currentViewCtrl_, lastViewCtrl_;
    std::shared_ptr<ODVTransController> odvTransCtrl_;
    bool bIsInAbroad_ = false;
    std::string strAbroadURL_;
    bool bIsPausedSuccess_ = false;
    bool bIsPlayingOnlineVideo_ = false;
    std::string strAppUpdateURL_, latestVersion_, uptVersionMessage_;
    bool bNeedCheckLocalTask_ = true;
    bool bIsLocalMusicPlaying_ = false;
    std::shared_ptr<platform::Timer> badgeTimer_;
    double lastEnterBackgroundTime_ = 0;
    std::vector<int> observers_;
    // The boxes shown and the network status read as each showed (-1: no
    // assist layer to read it from).
    struct ShownBox {
        std::weak_ptr<platform::AlertView> box;
        int networkStatus;
    };
    std::vector<ShownBox> boxesShown_;
    bool shownUnderNetwork(const std::shared_ptr<platform::AlertView> &box, int64_t status) const;
};
