#include "framework/CVCommonKits/CVWidgetSeams.h"

#include "framework/CV/CVFramework.h"
#include "framework/CV/CVProtoCenter.h"

PLATFORM_DEFINE_CLASS(CVAlertView, platform::AlertView)
PLATFORM_DEFINE_CLASS(CVGifImageView, platform::ImageView)

void CVAlertView::show() {
    cv_protoCallRspDirectly(platform::Selector("cv_willShowAlertView:"),
                            platform::Value(std::static_pointer_cast<platform::Object>(shared_from_this())));
    platform::AlertView::show();
}

std::shared_ptr<platform::NavigationController> CVNavigationBar::createControllerForMe(
    const std::shared_ptr<platform::ViewController> &vc) {
    return platform::NavigationController::create(vc);
}

std::shared_ptr<platform::BarButtonItem> CVNavigationBar::createBackButtonForMe(const std::string &title,
                                                                               const platform::ObjectPtr &target,
                                                                               platform::Selector action) {
    if (title.empty()) return nullptr;
    auto button = std::make_shared<platform::Button>();
    button->setTitle(title, platform::kControlStateNormal);
    button->addTarget(target, action, platform::kControlEventTouchUpInside);
    auto item = std::make_shared<platform::BarButtonItem>();
    item->customView = button;
    return item;
}

std::shared_ptr<CVGifImageView> CVGifImageView::initWithGIFFile(const std::optional<std::string> &path) {
    auto view = std::make_shared<CVGifImageView>();
    view->file_ = path;
    return view;
}

void cv_applyBarShadow(platform::View *view) {
    if (!view) return;
    platform::Layer &layer = view->layer();
    layer.setShadowColor(platform::Color::blackColor());
    layer.setShadowOpacity(0.4f);
    layer.setShadowOffset({0, CVFramework::getConfig()->CVVC().fBarShadowHeight});
}
