// The application's alert queue, in its first form: each message shows at
// once in a kit alert of its own with the single button "确定"; messages are
// not queued yet.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/object.h"
#include "platform/ui/alert_view.h"

class CVAlertViewManager : public platform::Object {
    PLATFORM_DECLARE_CLASS(CVAlertViewManager)
public:
    static std::shared_ptr<CVAlertViewManager> sharedAlertViewManager();
    // Shows the message and returns its alert.
    std::shared_ptr<platform::AlertView> showAlertView(const std::string &message);
};
