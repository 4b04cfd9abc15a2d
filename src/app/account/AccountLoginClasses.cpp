// The classes of the stacked login and registration pages, the partner-login
// bar and the logged-in information page, entered by name. The pages made by
// name are registered for their answers as they are made.
#include "app/account/AccountClasses.h"
#include "app/account/setting/UserInfoLoginedViewController.h"
#include "app/account/setting/UserLoginViewController.h"
#include "app/account/setting/UserRegisterViewController.h"
#include "app/account/unionLogin/UnionLoginBarViewController.h"

namespace lumo_app {

void registerAccountLoginClasses() {
    using platform::Class;
    Class::registerClass<LoginViewController>();
    Class::registerClass<UnionLoginBarViewController>();
    Class::registerClass(UserLoginViewController::staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(UserLoginViewController::init());
    });
    Class::registerClass(UserRegisterViewController::staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(UserRegisterViewController::init());
    });
    Class::registerClass(UserInfoLoginedViewController::staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(UserInfoLoginedViewController::init());
    });
}

} // namespace lumo_app
