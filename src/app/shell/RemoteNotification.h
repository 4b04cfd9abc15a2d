// The push-notification handler. What the launch asks of it is here: it
// keeps the account name and the payload, and clears delivered
// notifications through the badge. Acting on a payload comes with the push
// work: until then didReceiveRemoteNotification says it is not available.
#pragma once

#include <string>

#include "platform/foundation/error.h"
#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

namespace platform {
class Application;
}

class RemoteNotification : public platform::Object {
    PLATFORM_DECLARE_CLASS(RemoteNotification)
public:
    const std::string &strAccountName() const { return accountName_; }
    void setStrAccountName(const std::string &name) { accountName_ = name; }
    const platform::Value &dictUserInfo() const { return userInfo_; }
    void setDictUserInfo(const platform::Value &payload) { userInfo_ = payload; }
    bool forceRecieveRemoteNotification() const { return force_; }
    void setForceRecieveRemoteNotification(bool f) { force_ = f; }

    // The application's badge to 0; when it is 0 already, first to 1 and
    // then to 0 (setting an unchanged badge clears nothing).
    void removeAllRemoteNotifications();
    // Not available yet: logs so and acts on nothing.
    virtual void didReceiveRemoteNotification(platform::Application &application);
    void application_didRegisterForRemoteNotificationsWithDeviceToken(platform::Application &, const platform::Bytes &);
    void application_didFailToRegisterForRemoteNotificationsWithError(platform::Application &,
                                                                     const platform::ErrorPtr &);

private:
    std::string accountName_;
    platform::Value userInfo_;
    bool force_ = false;
};
