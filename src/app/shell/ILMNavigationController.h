// The navigation controller of a main page, in its plain form until the
// main-page navigation work: a navigation controller with its bar hidden.
#pragma once

#include <memory>

#include "platform/ui/navigation_controller.h"

class ILMNavigationController : public platform::NavigationController {
    PLATFORM_DECLARE_CLASS(ILMNavigationController)
public:
    explicit ILMNavigationController(const std::shared_ptr<platform::ViewController> &root);
    // A navigation controller whose root knows it as its parent, bar hidden.
    static std::shared_ptr<ILMNavigationController> initWithRootViewController(
        const std::shared_ptr<platform::ViewController> &root);
};
