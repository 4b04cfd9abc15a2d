// The application delegate: the object the platform hands the
// application's life to. It runs the launch in its fixed order, owns the
// protocol centre and the logic, assist, UI and player layers and the push
// handler for the life of the process, turns the platform's life-cycle
// events into the app-state broadcast onAppStateChanged: (0 became active,
// 1 will resign active, 2 will enter foreground, 3 entered background), and
// keeps the audio session and a background task in step with the life
// cycle. Screens reach the layers through AppDelegate::shared().
//
// Every method runs on the main thread. State 2 is broadcast on the main
// thread too, inside applicationWillEnterForeground, before state 0: its
// receivers open message boxes and touch views.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/shell/PlayerLayer.h"
#include "platform/ui/application.h"
#include "platform/ui/responder.h"

class AssistLayer;
class LMProtoCenter;
class LogicLayer;
class PlayerLayer;
class RemoteNotification;
class UILayer;
class VideoDetail;

// The user-defaults setting holding the analytics service's application key.
inline constexpr const char *kAnalyticsAppKeySetting = "analytics.app_key";
// Its default: this application's key with the analytics service.
inline constexpr const char *kAnalyticsDefaultAppKey = "5f2a9c41e07b3d68a1c4e29b";
// The size above which the log file starts again on a return to the foreground.
inline constexpr int64_t kCVLMLogSizeLimit = 10485760;

// The delegate is also the callback target of a playback it started (a
// handed-over file) and the player's force-quit target while a detail link
// waits for the playing video to close.
class AppDelegate : public platform::Responder,
                    public platform::ApplicationDelegate,
                    public PlayerCallBackDelegate,
                    public ForceQuitPlayer {
    PLATFORM_DECLARE_CLASS(AppDelegate)
public:
    AppDelegate();
    ~AppDelegate() override;

    // The application's delegate when it is an AppDelegate, else nullptr.
    static std::shared_ptr<AppDelegate> shared();

    // ---- the application-wide objects ----
    bool bIsLaunchWithURL() const { return bIsLaunchWithURL_; }
    const std::shared_ptr<LMProtoCenter> &objProtoCenter() const { return objProtoCenter_; }
    void setObjProtoCenter(std::shared_ptr<LMProtoCenter> c) { objProtoCenter_ = std::move(c); }
    const std::shared_ptr<UILayer> &objUILayer() const { return objUILayer_; }
    void setObjUILayer(std::shared_ptr<UILayer> l) { objUILayer_ = std::move(l); }
    const std::shared_ptr<LogicLayer> &objLogicLayer() const { return objLogicLayer_; }
    void setObjLogicLayer(std::shared_ptr<LogicLayer> l) { objLogicLayer_ = std::move(l); }
    const std::shared_ptr<AssistLayer> &objAssistLayer() const { return objAssistLayer_; }
    void setObjAssistLayer(std::shared_ptr<AssistLayer> l) { objAssistLayer_ = std::move(l); }
    const std::shared_ptr<PlayerLayer> &objPlayerLayer() const { return objPlayerLayer_; }
    void setObjPlayerLayer(std::shared_ptr<PlayerLayer> l) { objPlayerLayer_ = std::move(l); }
    const std::shared_ptr<RemoteNotification> &objRemoteNTF() const { return objRemoteNTF_; }
    void setObjRemoteNTF(std::shared_ptr<RemoteNotification> r) { objRemoteNTF_ = std::move(r); }
    const std::string &detailUrlInfo() const { return detailUrlInfo_; }
    void setDetailUrlInfo(const std::string &d) { detailUrlInfo_ = d; }
    // The detail-page presenter of the last link opened.
    const std::shared_ptr<VideoDetail> &videoDetailInfo() const { return videoDetailInfo_; }
    // The background task held while in the background (for tests and
    // diagnostics; invalid when none).
    platform::BackgroundTaskIdentifier bgTaskIdentifier() const { return bgTaskIdentifier_; }

    // ---- the platform's calls ----
    bool application_didFinishLaunchingWithOptions(platform::Application &app,
                                                   const platform::Dictionary &options) override;
    void applicationWillResignActive(platform::Application &app) override;
    void applicationDidEnterBackground(platform::Application &app) override;
    void applicationWillEnterForeground(platform::Application &app) override;
    void applicationDidBecomeActive(platform::Application &app) override;
    void applicationWillTerminate(platform::Application &app) override;
    // A handed-over file (a "file:" address) plays as a local file unless a
    // video plays; a detail link ("lumo://detail?type=T&movieId=N") shows
    // the recommendation tab and opens the title's detail page, closing a
    // playing video first. Any other address does nothing. Always YES.
    bool application_openURL(platform::Application &app, const std::string &url, const std::string &source,
                             const platform::Value &annotation) override;
    // Opens the detail page of a detail link's title (only for a detail
    // address ending in ".xml"); any other text does nothing.
    void processClockNotification(const std::string &link);
    // The forced quit of the player ended: the pending detail link opens.
    void playerAlreadyEnded() override;
    // The handed-over video ended: the root controller again (once the
    // launch poster has gone), and the abroad page when abroad.
    void onPlayVideoEnd(const platform::Value &params) override;
    void application_didReceiveRemoteNotification(platform::Application &app,
                                                  const platform::Dictionary &payload) override;
    void application_didRegisterForRemoteNotificationsWithDeviceToken(platform::Application &app,
                                                                      const platform::Bytes &token) override;
    void application_didFailToRegisterForRemoteNotificationsWithError(platform::Application &app,
                                                                      const platform::ErrorPtr &error) override;
    // The root controller's "ilmApplicationAlreayLanched": a stored push
    // payload is acted on now, although the application is active.
    void iLMApplicationAlreayLanched(const platform::Value &notification);

    // ---- background task ----
    void beginBackgroundTask(platform::Application &app);
    void endBackgroundTask(platform::Application &app);

    // ---- audio session ----
    void stopOtherPlayerAudio();
    void initSystemVolume();
    void unitSystemVolume();
    void pickHandsetRoute();
    void installUncaughtExceptionHandler() {}

    // ---- framework, log and analytics ----
    void configCVFramework();
    void initCVLMLog();
    void uninitLog();
    // On a return to the foreground: a log file larger than the limit
    // starts again (closed, then opened anew).
    void restartLogWhenTooLarge();
    void startAnalytics();
    // The advertising-measurement notice of a life-cycle event ("background",
    // "foreground", "terminate"), when the reporter may use that service.
    void noticeAdMeasurement(const std::string &what);
    // The temporary folder joined with "CVLMLog.log".
    static std::string logFilePath();
    // The analytics key: the setting, or its default.
    static std::string analyticsAppKey();

    // The app-state broadcast: the centre's onAppStateChanged: with the
    // state, then every receiver, at once on the calling thread.
    static void broadcastAppState(int state);

private:
    platform::BackgroundTaskIdentifier bgTaskIdentifier_ = platform::kBackgroundTaskInvalid;
    bool bIsLaunchWithURL_ = false;
    std::shared_ptr<LMProtoCenter> objProtoCenter_;
    std::shared_ptr<UILayer> objUILayer_;
    std::shared_ptr<LogicLayer> objLogicLayer_;
    std::shared_ptr<AssistLayer> objAssistLayer_;
    std::shared_ptr<PlayerLayer> objPlayerLayer_;
    std::shared_ptr<RemoteNotification> objRemoteNTF_;
    std::string detailUrlInfo_;
    std::shared_ptr<VideoDetail> videoDetailInfo_;
    int launchedObserver_ = -1;
};
