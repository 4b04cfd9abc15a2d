// The classes of the user centre, its guest page with the login form, the
// member-centre button and the partner logins, entered by name.
#include "app/account/AccountClasses.h"
#include "app/account/setting/CVLeftImageRightTextButton.h"
#include "app/account/setting/UserCenterController.h"
#include "app/account/setting/UserInfoViewController.h"
#include "app/account/setting/UserSettingController.h"
#include "app/account/unionLogin/UnionLoginViewController.h"
#include "app/account/Weibo/IconViewController.h"
#include "app/account/Weibo/MessageViewController.h"
#include "app/account/Weibo/WeiBoWebView.h"

namespace lumo_app {

void registerAccountCentreClasses() {
    using platform::Class;
    Class::registerClass<CVLeftImageRightTextButton>();
    Class::registerClass<UserCenterController>();
    Class::registerClass<UserSettingController>();
    Class::registerClass(UserInfoViewController::staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(UserInfoViewController::create());
    });
    Class::registerClass(UnionLoginViewController::staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(UnionLoginViewController::create());
    });
    // The share panel's pages.
    Class::registerClass<IconViewController>();
    Class::registerClass<MessageViewController>();
    Class::registerClass(WeiBoWebView::staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(WeiBoWebView::create(platform::Rect{0, 0, 540, 570}));
    });
}

} // namespace lumo_app
