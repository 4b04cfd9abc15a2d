// The player layer: the one bridge between the screens and the player. A
// screen hands it a play-parameter array (element 0 the play type) and,
// when it has one, its player data; the layer makes a new player controller
// (through the class registry, under "LumoPlayerController") for every
// playback, gives it the logic-module handles and the player settings, and
// shows it full screen over the presenting screen or as a small window
// embedded in it. It hears the player's callbacks, tells the screen of the
// video's end and of the playing item, closes the player window when a
// video ends, pauses the player while a kit alert is on screen, and serves
// the playing player: downloads, sharing, the login and no-copyright
// overlays, usage reports and play history. Main-thread object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/object.h"
#include "platform/foundation/value.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/view_controller.h"
#include "player/screen/LumoPlayerController.h"

class UILayer;
class LMDataPlayer;
class LMLogicPlayer;
class LMPlayerLoginViewController;
class LMPlayerNoCopyrightViewController;

// What a screen hears of the playback it started; each call only when the
// screen's class declares it.
class PlayerCallBackDelegate {
public:
    virtual ~PlayerCallBackDelegate() = default;
    // The play-parameter array of the ended playback.
    virtual void onPlayVideoEnd(const platform::Value &) {}
    virtual void onPlayThreadEnd() {}
    virtual void onPlayerUpdateCurrentPlayInfo(const platform::Value &) {}
    virtual void playVodGetRelativeInfoFromDetail(const platform::Value &) {}
};

// Told when a forced quit of the player has finished.
class ForceQuitPlayer {
public:
    virtual ~ForceQuitPlayer() = default;
    virtual void playerAlreadyEnded() = 0;
};

// The episode the last online play record was written for; 0xFFFFFFFF none.
extern uint32_t uNewestVODEpisode;

class PlayerLayer : public platform::Object, public LumoPlayerDelegate, public platform::AlertViewDelegate {
    PLATFORM_DECLARE_CLASS(PlayerLayer)
public:
    static std::shared_ptr<PlayerLayer> initWithUILayer(const std::shared_ptr<UILayer> &uiLayer);
    PlayerLayer();
    ~PlayerLayer() override;

    // ---- opening and closing ----
    // Opens a player for the array (see the file comment); playerData is an
    // LMDataPlayer or nil (the previous data stays).
    virtual void playVideo(const platform::Value &params, const platform::ObjectPtr &callBackTarget,
                           const std::shared_ptr<platform::ViewController> &presenter, bool animated,
                           const platform::ObjectPtr &playerData);
    // The same from the root controller, animated, without player data.
    void playVideo(const platform::Value &params, const platform::ObjectPtr &callBackTarget);
    // New parameters in the running player.
    virtual void playWithParams(const platform::Value &params, const platform::ObjectPtr &playerData);
    void playVodEpisodeByDetailWithIndex(int index);
    void playVodRelativeByDetailWithMovieData(const platform::Value &movieData);
    // NO without an open player; YES without asking while the layer holds
    // the player paused for an alert; else the controller's answer.
    virtual bool pausePlayer();
    virtual void resumePlayer();
    virtual void resumePlayerWhen3G(bool agreed);
    // Closes the player; the window closes when the player reports the end.
    virtual void quitPlayerAnimated(bool animated);
    // Hides the no-copyright overlay, forces the player closed and drops the
    // player logic.
    virtual void removePlayer();
    virtual bool isPlaying();
    // A player is open with play type 0, 5, 6 or 9.
    virtual bool isPlayingOnlineVideo();
    virtual bool isSmallWindow();
    void showSmallWindowButton(bool show);
    int getDisplayLevel();
    void setForceQuitTarget(const platform::ObjectPtr &target) { forceQuitTarget_ = target; }
    const platform::ObjectPtr &forceQuitTarget() const { return forceQuitTarget_; }
    void onPlayerSettingsChanged(unsigned type, bool enabled);
    // The player screen's view controller (nil without a player).
    virtual std::shared_ptr<platform::ViewController> ctrlPlayer();

    // ---- the player's callbacks ----
    void playerVideoEnd(const platform::Value &appStore) override;
    void playerThreadEnd() override;
    void playerTwitterButtonClick(const platform::Value &info) override;
    void playerDownloadButtonClick(const platform::Value &params) override;
    void playerSkipHeaderButtonClick() override;
    void updateCurrentPlayingInfo(const platform::Value &info) override;
    void playVodGetRelativeInfoFromDetail(const platform::Value &info) override;
    void finishPlayAllEpisodesInSmallWidMode() override;
    bool fullScreenInitialized() override;
    void playerViewDidDisappear() override;

    // ---- answers ----
    void onAppStateChanged(const platform::Value &state);
    void cv_willShowAlertView(const platform::Value &alert);
    void cv_willDismissClickedAlertView(const platform::Value &alertAndIndex);
    // The layer's own abroad alert: its button closes the window.
    void alertView_clickedButtonAtIndex(platform::AlertView &alert, int64_t index) override;

    // ---- services to the playing player ----
    void onDownloadButtonClicked(const platform::Value &params);
    bool performDownloadMovie();
    // The share screen over the player (root/PlayerLayer+Sharing.cpp).
    void onWeiboBtnPressed(const platform::Value &info);
    void showPlayerLoginView();
    void hidePlayerLoginView();
    void showPlayerNoCopyrightViewWithData(const platform::ObjectPtr &playerData);
    void hidePlayerNoCopyrightView();
    void initPlayerLoginViewController();
    void initPlayerNoCopyrightViewController();
    int setMovieInfoToHistory(int playType, const platform::Value &record);
    int getMovieInfoFromHistory(int playType, const platform::Value &record);
    // For each part (a dictionary of display level → address) the address
    // of the level; when no part has it, each part's largest level.
    static platform::Array getDownloadURLsByParts(const platform::Array &parts, int displayLevel);
    void testGot3GNetwork();
    void changeVideoParamsToPlayerData() {}

    // ---- state ----
    const std::shared_ptr<LumoPlayerController> &lumoPlayer() const { return lumoPlayer_; }
    std::shared_ptr<UILayer> uiLayer() const { return objUILayer_; }
    const platform::Array &callBackVideoParams() const { return callBackVideoParams_; }
    const std::shared_ptr<LMLogicPlayer> &playerLogic() const { return playerLogic_; }
    void setPlayerLogic(std::shared_ptr<LMLogicPlayer> logic) { playerLogic_ = std::move(logic); }
    platform::ObjectPtr callBackTarget() const { return callBackTarget_.lock(); }
    std::shared_ptr<platform::ViewController> presenter() const { return ctrlPresenter_.lock(); }
    const platform::Array &downloadParams() const { return downloadParams_; }
    bool bIsPlaying() const { return bIsPlaying_; }
    bool bIsPausedSuccess() const { return bIsPausedSuccess_; }
    bool animateQuit() const { return animateQuit_; }
    bool bAboardIp() const { return bAboardIp_; }
    const std::shared_ptr<LMPlayerLoginViewController> &playerLoginViewController() const { return loginCtrl_; }
    const std::shared_ptr<LMPlayerNoCopyrightViewController> &playerNoCopyrightViewController() const {
        return noCopyrightCtrl_;
    }
    // The abroad alert of the last open that found the device abroad.
    const std::shared_ptr<platform::AlertView> &abroadAlert() const { return abroadAlert_; }

    // Delayed steps (performed by selector).
    void removeOpeningFade(const platform::Value &params);
    void pauseForAlert(const platform::Value &alert);
    void resumeAfterAlert(const platform::Value &);

private:
    void setPlayerLogicData(const std::shared_ptr<LMDataPlayer> &data);
    void initPlayerSettings();
    void loadModules(int playType);
    void appendAdsSpan(platform::Array &params);
    void dismissPlayerWnd();
    void backStep(const std::shared_ptr<platform::ViewController> &presenter);
    bool embeddedSmallWindow() const;
    int playType() const;
    std::shared_ptr<LMDataPlayer> currentPlayerData() const;

    std::shared_ptr<LumoPlayerController> lumoPlayer_;
    std::shared_ptr<UILayer> objUILayer_;
    std::weak_ptr<platform::ViewController> ctrlPresenter_;
    platform::WeakObjectPtr callBackTarget_, vodCallBackTarget_;
    platform::Array downloadParams_;
    platform::ObjectPtr forceQuitTarget_;
    bool bIsPlaying_ = false;
    bool endedSinceOpen_ = false;
    bool bIsPausedSuccess_ = false;
    bool animateQuit_ = true;
    bool bAboardIp_ = false;
    bool isSmallWindow_ = false;
    platform::Array callBackVideoParams_;
    std::shared_ptr<LMLogicPlayer> playerLogic_;
    std::shared_ptr<LMPlayerLoginViewController> loginCtrl_;
    std::shared_ptr<LMPlayerNoCopyrightViewController> noCopyrightCtrl_;
    std::shared_ptr<platform::AlertView> abroadAlert_;
};
