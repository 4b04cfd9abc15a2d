// The UI layer: the application-wide owner of the screens. It creates the
// window, the launch poster, the root controller and the desktop-player
// transfer controller, puts the poster on screen first and switches the
// window to the root controller later, ends the poster when the service's
// main frame has loaded, shows the abroad page when the service reports the
// device abroad, and is every screen's one place to present and dismiss
// modal pages, pausing a playing player while a page covers it and resuming
// it afterwards. Main-thread object.
//
// Its answers to application state, network and service answers, and its
// badge ticker, screen-awake policy and re-activation poster come with the
// player-layer and badge-ticker work: those operations say they are not
// available until then.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/object.h"
#include "platform/foundation/perform.h"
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

class UILayer : public platform::Object {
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

    // ---- state, network and service answers (not available yet) ----
    void onAppStateChanged(const platform::Value &state);
    void onNetworkChanged(const platform::Value &status);
    void rspGotUpdateVersion(const platform::Value &info);
    void rspUpdateLocalTaskNumber(const platform::Value &count);
    void rspGotUpdateIP(const platform::Value &info);
    void userLoginSucceed();
    void userLogout();
    void handleNetworkChange(const platform::Value &notification);
    // The cellular prompt at launch.
    void onGot3GNetworkProc();

    // ---- badge ticker and re-activation poster (not available yet) ----
    void updateMovieBadgeNumberRepeatly();
    void delayUpdateMovieBadgeNumber();
    void stopUpdateMovieBadgeNumber();
    void updateShareHostNumberAtSegmentController(const platform::Value &notification);
    void hideShareHostNumberAtSegmentController(const platform::Value &notification);
    void willAddMovieTaskNotification(const platform::Value &notification);
    void didAddMovieTaskNotification(const platform::Value &notification);
    void removeLoadingPoster();
    // NO: no re-activation poster is presented.
    bool showLoadingPosterAfterFetchedAds();
    void dismissLoadingPosterAfterActiveApplication();

    // The frame of a full-screen page: the screen held landscape.
    static platform::Rect landscapeScreenFrame();

private:
    void createObjects();
    // The root controller becomes the window's root; any other
    // controller's view goes onto the window.
    void install(const std::shared_ptr<platform::ViewController> &vc);
    static bool isAppViewController(const platform::ViewController *vc);
    void observe(const std::string &name, void (UILayer::*handler)(const platform::Value &));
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
};
