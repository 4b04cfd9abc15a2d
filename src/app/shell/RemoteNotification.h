// The application's push-notification handler, one for the process. It asks
// the platform for remote notifications, registers the device token with
// the push server by one GET (only when no registration ever completed, the
// application's version changed, or the last one is more than a day old;
// at most once per run), and turns a received payload into the detail page
// of the announced title over the recommendation tab, closing a playing
// video first and waiting for the player layer to report its end. Every
// handled message is reported to the usage statistics. Main thread.
//
// The push server is the "server" of the bundle's "remoteNotification"
// property list with its host replaced by the push service-host setting.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/shell/PlayerLayer.h"
#include "platform/foundation/date.h"
#include "platform/foundation/error.h"
#include "platform/foundation/object.h"
#include "platform/foundation/value.h"
#include "platform/net/url_connection.h"

namespace platform {
class Application;
}
class VideoDetail;

class RemoteNotification : public platform::Object,
                           public ForceQuitPlayer,
                           public platform::URLConnectionDelegate {
    PLATFORM_DECLARE_CLASS(RemoteNotification)
public:
    // Asks for badge, sound and alert notifications (7) and observes the
    // application's becoming active; the account name "CVRemoteNotification".
    RemoteNotification();
    ~RemoteNotification() override;

    const std::string &strAccountName() const { return accountName_; }
    void setStrAccountName(const std::string &name) { accountName_ = name; }
    // The payload waiting to be handled (nil when none).
    const platform::Value &dictUserInfo() const { return userInfo_; }
    void setDictUserInfo(const platform::Value &payload) { userInfo_ = payload; }
    // YES: the next payload is handled even while the application is active.
    bool forceRecieveRemoteNotification() const { return force_; }
    void setForceRecieveRemoteNotification(bool f) { force_ = f; }
    bool bRegistering() const { return bRegistering_; }
    const std::shared_ptr<platform::URLConnection> &theConncetion() const { return theConncetion_; }
    const std::shared_ptr<VideoDetail> &videoDetailInfo() const { return videoDetailInfo_; }

    // The application's badge to 0; when it is 0 already, first to 1 and
    // then to 0 (setting an unchanged badge clears nothing).
    void removeAllRemoteNotifications();

    // ---- the platform's token callbacks ----
    // Stores the token's description under "device_token_id_new", then
    // registers it when the decision says so.
    void application_didRegisterForRemoteNotificationsWithDeviceToken(platform::Application &,
                                                                     const platform::Bytes &token);
    // Nothing (the error's code goes to regesterPushNotificationFailed).
    void application_didFailToRegisterForRemoteNotificationsWithError(platform::Application &,
                                                                     const platform::ErrorPtr &error);
    // Every becoming active: the stored token, registered when the decision says so.
    void applicationDidBecomeActive(const platform::Value &notification);

    // ---- payloads ----
    // Handles dictUserInfo: nothing while active unless forced; while a
    // video plays the player is closed first and the payload waits for
    // playerAlreadyEnded; otherwise at once.
    virtual void didReceiveRemoteNotification(platform::Application &application);
    // The forced quit has finished: the stored payload is handled.
    void playerAlreadyEnded() override;
    // The recommendation tab, the detail page of the payload's title
    // (source 11), the payload cleared, the report [message id, movie id].
    int32_t processRemoteNotification(const platform::Value &payload);

    // ---- registration ----
    // The five steps: not while registering; YES when never registered,
    // when the version changed, or when the last registration is more than
    // 86400 s old; else NO.
    bool getShouldRegisterDeviceToken() const;
    // Sends the registration GET for the token text (5 s time-out); no
    // server, no request. Answers 0.
    int32_t regesterPushNotificationSuccess(const std::string &token);
    int32_t regesterPushNotificationFailed(int64_t code);
    // The push server's address, or nothing.
    std::optional<std::string> getRemoteNotificationServer() const;
    std::string getCurrentAppVersion() const;
    std::string getCurrentOSVersion() const;
    // The version parameter of a bundle version: its first two parts, with
    // "0" between them when the second has fewer than two characters ("3.7"
    // 307, "3.15" 315, "4.0.1" 400); a version without a second part counts
    // it as "0" ("4" 400).
    static std::string versionParameter(const std::string &bundleVersion);
    // The first 64 characters of the token text other than "<", ">" and blanks.
    static std::string tokenDigits(const std::string &token);

    // ---- the user defaults ----
    std::string getDeviceTokenFromSetting() const;
    void setDeviceTokenToSetting(const std::string &token);
    bool getPushServerRegistered() const;
    void setPushServerRegistered(bool registered);
    std::optional<std::string> getAppVersionFrameSetting() const;
    void setAppVersionToSetting(const std::string &version);
    std::optional<platform::Date> getLastRegistered() const;
    void setLastRegistered(platform::Date date);

    // ---- the registration's answer ----
    void connection_didReceiveResponse(platform::URLConnection &, const platform::URLResponse &response) override;
    // Only a 2xx answer counts as a registration: the date, the version and
    // YES are stored then. Any other answer, like a failure, stores nothing.
    void connectionDidFinishLoading(platform::URLConnection &) override;
    void connection_didFailWithError(platform::URLConnection &, const platform::Error &) override;

private:
    void registerIfDue(const std::string &token);

    bool bRegistering_ = false;
    std::shared_ptr<platform::URLConnection> theConncetion_;
    int responseStatus_ = 0;
    std::shared_ptr<VideoDetail> videoDetailInfo_;
    bool force_ = false;
    std::string accountName_;
    platform::Value userInfo_;
    int activeObservation_ = 0;
};
