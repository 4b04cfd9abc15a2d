// Enters the stacked pages' classes in the class registry.
#include "app/detail/DetailClasses.h"
#include "app/detail/DetailPageViewController.h"
#include "app/detail/LayerInfo.h"
#include "app/detail/MovieScrollViewController.h"
#include "app/detail/ScrollPageViewController.h"
#include "app/detail/UIUnderlinedTextButton.h"
#include "app/detail/VideoAdsViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/LMPlayerLoginViewController.h"
#include "app/shell/UILayer.h"

namespace {

// The player's login overlay asks the stacked-page scroller for the login
// page with its login button ("loginAction"); the overlay's replay after a
// login is the overlay's own.
platform::Value stackedPageOverlayLoginAction(platform::Object &, const platform::Value &) {
    auto app = AppDelegate::shared();
    auto ui = app ? app->objUILayer() : nullptr;
    auto root = ui ? ui->ctrlApp() : nullptr;
    if (root && root->movieScrollViewCtrl()) root->movieScrollViewCtrl()->addPageInitWithLoginView();
    return platform::Value();
}

} // namespace

namespace lumo_app {

void registerStackedPageClasses() {
    using platform::Class;
    Class::registerClass<ScrollPageViewController>();
    Class::registerClass<LayerInfo>();
    Class::registerClass<DetailPageViewController>();
    Class::registerClass<VideoAdsViewController>();
    if (!LMPlayerLoginViewController::staticClass().findMethod(platform::Selector("loginAction")))
        LMPlayerLoginViewController::staticClass().addMethod(platform::Selector("loginAction"),
                                                             {stackedPageOverlayLoginAction, false});
    // The title page's layout file names its link button.
    Class::registerClass<UIUnderlinedTextButton>();
}

} // namespace lumo_app
