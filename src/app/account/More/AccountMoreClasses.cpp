// The classes of the More page, the feedback form and the user centre's
// report, about and update pages, entered by name.
#include "app/account/AccountClasses.h"
#include "app/account/More/CheckButton.h"
#include "app/account/More/FeedbackViewController.h"
#include "app/account/setting/UserAboutController.h"
#include "app/account/setting/UserReportController.h"
#include "app/account/setting/UserUpdateController.h"

namespace lumo_app {

void registerAccountMoreClasses() {
    using platform::Class;
    Class::registerClass<CheckButton>();
    Class::registerClass<RadioGroup>();
    Class::registerClass(FeedbackViewController::staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(FeedbackViewController::create());
    });
    Class::registerClass<UserReportController>();
    Class::registerClass<UserAboutController>();
    Class::registerClass(UserUpdateController::staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(UserUpdateController::create());
    });
}

} // namespace lumo_app
