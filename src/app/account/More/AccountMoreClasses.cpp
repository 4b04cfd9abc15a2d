// The classes of the More page and the feedback form, entered by name.
#include "app/AppClasses.h"
#include "app/account/More/CheckButton.h"
#include "app/account/More/FeedbackViewController.h"

namespace lumo_app {

void registerAccountMoreClasses() {
    using platform::Class;
    Class::registerClass<CheckButton>();
    Class::registerClass<RadioGroup>();
    Class::registerClass(FeedbackViewController::staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(FeedbackViewController::create());
    });
}

} // namespace lumo_app
