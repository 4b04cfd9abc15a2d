#include "app/shell/RemoteNotification.h"

#include "app/shell/NotAvailable.h"
#include "platform/ui/application.h"

PLATFORM_DEFINE_CLASS(RemoteNotification, platform::Object)

void RemoteNotification::removeAllRemoteNotifications() {
    auto app = platform::Application::sharedApplication();
    if (app->applicationIconBadgeNumber() == 0) app->setApplicationIconBadgeNumber(1);
    app->setApplicationIconBadgeNumber(0);
}

void RemoteNotification::didReceiveRemoteNotification(platform::Application &) {
    shellNotAvailable("RemoteNotification didReceiveRemoteNotification: (push payloads are not acted on)");
}

void RemoteNotification::application_didRegisterForRemoteNotificationsWithDeviceToken(platform::Application &,
                                                                                    const platform::Bytes &) {
    shellNotAvailable("RemoteNotification push registration");
}

void RemoteNotification::application_didFailToRegisterForRemoteNotificationsWithError(platform::Application &,
                                                                                    const platform::ErrorPtr &) {
    shellNotAvailable("RemoteNotification push registration");
}
