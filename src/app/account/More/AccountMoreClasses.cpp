// The classes of the More page, the feedback form and the user centre's
// report page, entered by name.
#include "app/AppClasses.h"
#include "app/account/More/CheckButton.h"
#include "app/account/More/FeedbackViewController.h"
#include "app/account/setting/UserReportController.h"

namespace lumo_app {

void registerAccountMoreClasses() {
    using platform::Class;
    Class::registerClass<CheckButton>();
    Class::registerClass<RadioGroup>();
    Class::registerClass(FeedbackViewController::staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(FeedbackViewController::create());
    });
    Class::registerClass<UserReportController>();
}

} // namespace lumo_app
