#include "app/shell/ILMNavigationController.h"

PLATFORM_DEFINE_CLASS(ILMNavigationController, platform::NavigationController)

ILMNavigationController::ILMNavigationController(const std::shared_ptr<platform::ViewController> &root)
    : platform::NavigationController(root) {}

std::shared_ptr<ILMNavigationController> ILMNavigationController::initWithRootViewController(
    const std::shared_ptr<platform::ViewController> &root) {
    auto nav = std::make_shared<ILMNavigationController>(root);
    if (root) root->setParentViewController(nav);
    nav->setNavigationBarHidden(true, false);
    return nav;
}
