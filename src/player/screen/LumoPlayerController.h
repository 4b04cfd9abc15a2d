// The player's entry object: the one object through which the application
// opens and drives a playback, and the record of usage-report functions the
// application installs for the player component.
//
// The player screen itself is not built yet: the controller's screen is a
// full-screen page saying so, whose close button ends the video road
// (playerVideoEnd: with nil to the delegate); it never plays, so pause and
// isPlaying answer NO, and the other requests do nothing. Every operation is
// virtual: the application makes the controller through the class registry
// under its name, so tests enter a recording controller in its place.
#pragma once

#include <memory>

#include "platform/foundation/object.h"
#include "platform/foundation/value.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"

class LMLogicPlayer;
class LumoPlayerPlugin;

// What the player tells the application (the player layer). The calls the
// delegate implements are declared in its class, so that respondsTo answers.
class LumoPlayerDelegate {
public:
    virtual ~LumoPlayerDelegate() = default;
    // nil: the video ended or was closed; a YES number: the user left for
    // the application store from the end view.
    virtual void playerVideoEnd(const platform::Value &) {}
    virtual void playerThreadEnd() {}
    virtual void playerTwitterButtonClick(const platform::Value &) {}
    virtual void playerDownloadButtonClick(const platform::Value &) {}
    virtual void playerSkipHeaderButtonClick() {}
    virtual void updateCurrentPlayingInfo(const platform::Value &) {}
    virtual void playVodGetRelativeInfoFromDetail(const platform::Value &) {}
    // Optional calls.
    virtual void finishPlayAllEpisodesInSmallWidMode() {}
    virtual bool fullScreenInitialized() { return true; }
    virtual void playerViewDidDisappear() {}
};

// The placeholder page of the player screen.
class LumoPlayerNotBuiltViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(LumoPlayerNotBuiltViewController)
public:
    LumoPlayerNotBuiltViewController();
    void loadView() override;
    // The close button's action.
    void closeButtonClick(const platform::Value &sender);

    std::weak_ptr<platform::Object> owner; // the entry object, told of the close
    std::shared_ptr<platform::Label> noticeLabel() const { return noticeLabel_; }
    std::shared_ptr<platform::Button> closeButton() const { return closeButton_; }

private:
    std::shared_ptr<platform::Label> noticeLabel_;
    std::shared_ptr<platform::Button> closeButton_;
};

class LumoPlayerController : public platform::Object {
    PLATFORM_DECLARE_CLASS(LumoPlayerController)
public:
    LumoPlayerController();
    ~LumoPlayerController() override;

    // Creates the screen for the play-parameter array; without the element
    // "useSamllPlayer" the screen is prepared for a full-screen modal
    // presentation with a horizontal-flip transition.
    virtual void initWithParams(const platform::Value &params);
    virtual void setDelegate(const std::weak_ptr<platform::Object> &delegate);
    virtual void loadPlugin(const std::shared_ptr<LumoPlayerPlugin> &plugin);
    virtual void setPlayerLogic(const std::shared_ptr<LMLogicPlayer> &logic);
    virtual void playWithParams(const platform::Value &params);
    virtual void playVodEpisodeAtIndex(int index);
    virtual void playVodRelativeWihtMovieData(const platform::Value &movieData);
    // YES when it was playing and is now paused: never here.
    virtual bool pause();
    virtual void play();
    virtual bool isPlaying();
    // Closes the playing title: the screen ends the video road 0.1 s later.
    virtual void close();
    // Closes the player at once.
    virtual void reqForceClose();
    virtual void resumePlayerWhen3GNetwork(bool agreed);
    virtual void configureSettings(unsigned type, bool enable);
    virtual void showSmallWindowButton(bool show);
    virtual void startDownloadMovie(const platform::Value &start);
    virtual int getDisplayLevel();
    // The screen (nil before initWithParams and after the video end).
    virtual std::shared_ptr<platform::ViewController> viewController();
    std::shared_ptr<platform::ViewController> controller() { return viewController(); }

    const platform::Value &videoParams() const { return videoParams_; }
    std::shared_ptr<platform::Object> delegate() const { return delegate_.lock(); }
    const std::shared_ptr<LMLogicPlayer> &playerLogic() const { return playerLogic_; }

    // The screen's close: relays playerVideoEnd: with nil, then drops the screen.
    void screenClosed(const platform::Value &);

private:
    platform::Value videoParams_;
    std::weak_ptr<platform::Object> delegate_;
    std::shared_ptr<LMLogicPlayer> playerLogic_;
    std::shared_ptr<LumoPlayerNotBuiltViewController> screen_;
};

// ---- the usage-report functions of the player component ----
using PlayerReportClickFunc = bool (*)(const platform::Value &ids, const platform::Value &movieId,
                                       const platform::Value &clickId);
using PlayerReportActionFunc = bool (*)(const platform::Value &action, const platform::Value &userData);
using PlayerReportMoviePlayFunc = bool (*)(int playType, const platform::Value &movieId,
                                           const platform::Value &subId, int displayLevel,
                                           const platform::Value &playTime, const platform::Value &firstCache,
                                           const platform::Value &interruptionNumber,
                                           const platform::Value &seekTimes,
                                           const platform::Value &totalBufferTime, int authType);
struct PlayerReportFunc {
    PlayerReportClickFunc click = nullptr;
    PlayerReportActionFunc action = nullptr;
    PlayerReportMoviePlayFunc moviePlay = nullptr;
};
// The one record the player component calls; copied, unchecked, from the
// caller's record (nothing for a null record).
extern PlayerReportFunc g_PlayerReportFunc;
void player_set_report_func(const PlayerReportFunc *funcs);
