// The player's entry object: the one object through which the application
// opens and drives a playback. It creates the player screen
// (LumoPlayerViewController), forwards every request to it, relays the
// screen's callbacks to its own delegate (the player layer) when that
// delegate implements them, and opens the application's store page when the
// end view asks for it. Also here: the delegate protocol of the player and
// the record of usage-report functions the application installs.
//
// Every operation is virtual: the application makes the controller through
// the class registry under its name, so tests enter a recording controller
// in its place.
#pragma once

#include <memory>

#include "platform/foundation/object.h"
#include "platform/foundation/value.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

class LMLogicPlayer;
class LumoPlayerPlugin;
class LumoPlayerViewController;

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

class LumoPlayerController : public platform::Object, public LumoPlayerDelegate {
    PLATFORM_DECLARE_CLASS(LumoPlayerController)
public:
    LumoPlayerController();
    ~LumoPlayerController() override;

    // Creates the screen for the play-parameter array; without the element
    // "useSamllPlayer" the screen gets the full-screen modal presentation
    // (0) with the horizontal-flip transition (1).
    virtual void initWithParams(const platform::Value &params);
    virtual void setDelegate(const std::weak_ptr<platform::Object> &delegate);
    virtual void loadPlugin(const std::shared_ptr<LumoPlayerPlugin> &plugin);
    virtual void setPlayerLogic(const std::shared_ptr<LMLogicPlayer> &logic);
    // Replaces the playing title in the open screen.
    virtual void playWithParams(const platform::Value &params);
    virtual void playVodEpisodeAtIndex(int index);
    virtual void playVodRelativeWihtMovieData(const platform::Value &movieData);
    // YES when it was playing and is now paused.
    virtual bool pause();
    virtual void play();
    virtual bool isPlaying();
    virtual void close();
    virtual void reqForceClose();
    // Waits at most `seconds` for the engine to finish a close asked for
    // (the application's end): true once no engine object runs.
    static bool waitForEngineClosed(double seconds);
    virtual void resumePlayerWhen3GNetwork(bool agreed);
    virtual void configureSettings(unsigned type, bool enable);
    virtual void showSmallWindowButton(bool show);
    virtual void startDownloadMovie(const platform::Value &start);
    virtual void transformSmallWindowForPlayer();
    virtual int getDisplayLevel();
    virtual void stop() {}
    virtual void closePlayerView() {}
    // The screen (nil before initWithParams and after the video end).
    virtual std::shared_ptr<platform::ViewController> viewController();
    std::shared_ptr<platform::ViewController> controller() { return viewController(); }
    const std::shared_ptr<LumoPlayerViewController> &screen() const { return _lumoPlayerViewController; }

    std::shared_ptr<platform::Object> delegate() const { return delegate_.lock(); }
    const std::shared_ptr<LMLogicPlayer> &playerLogic() const { return playerLogic_; }

    // Opens address through the application, or the preferred address when
    // the system can open it; always NO.
    bool beginAppStore(const std::string *preferred, const std::string &address);

    // ---- the screen's callbacks, relayed when the delegate implements them ----
    void playerVideoEnd(const platform::Value &flag) override;
    void playerThreadEnd() override;
    void playerTwitterButtonClick(const platform::Value &info) override;
    void playerDownloadButtonClick(const platform::Value &params) override;
    void playerSkipHeaderButtonClick() override;
    void updateCurrentPlayingInfo(const platform::Value &params) override;
    void playVodGetRelativeInfoFromDetail(const platform::Value &obj) override;
    void finishPlayAllEpisodesInSmallWidMode() override;
    // NO when the delegate does not implement it.
    bool fullScreenInitialized() override;
    void playerViewDidDisappear() override;

    // The two store addresses: the application's page and its review page.
    static std::string appStorePageAddress();
    static std::string appStoreReviewAddress();

private:
    void _clear();
    std::weak_ptr<platform::Object> delegate_;
    std::shared_ptr<LMLogicPlayer> playerLogic_;
    std::shared_ptr<LumoPlayerViewController> _lumoPlayerViewController;
};

// A view nothing creates, with a delegate of an empty protocol; it keeps
// nothing of the moves to and from a window.
class LumoMovieViewDelegate {
public:
    virtual ~LumoMovieViewDelegate() = default;
};

class LumoMovieView : public platform::View {
    PLATFORM_DECLARE_CLASS(LumoMovieView)
public:
    std::weak_ptr<platform::Object> delegate;
    void willMoveToWindow(platform::Window *) override {}
    void didMoveToWindow() override {}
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
// The one record the player component calls; copied from the caller's
// record (nothing for a null record). A function never installed is null,
// and callers skip it.
extern PlayerReportFunc g_PlayerReportFunc;
void player_set_report_func(const PlayerReportFunc *funcs);
