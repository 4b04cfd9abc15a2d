// The navigation controller of a main page (the recommendation page, each
// channel page, the PC-share, cloud and local pages): its bar hidden,
// landscape only, its own delegate whatever else is offered. A pop asked
// for while a push still slides in is dropped. Before each page it shows it
// shows the root controller's bottom bar again, or hides it for an in-app
// web page that asks so; a local-media page about to show is brought up to
// date. Main thread.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/navigation_controller.h"

class ILMNavigationController : public platform::NavigationController,
                                public platform::NavigationControllerDelegate {
    PLATFORM_DECLARE_CLASS(ILMNavigationController)
public:
    explicit ILMNavigationController(const std::shared_ptr<platform::ViewController> &root);
    // A navigation controller whose root knows it as its parent, its own
    // delegate, bar hidden.
    static std::shared_ptr<ILMNavigationController> initWithRootViewController(
        const std::shared_ptr<platform::ViewController> &root);

    // From the start of a push until the page is reported shown.
    bool animating() const { return animating_; }

    // Only the controller itself is taken.
    void setDelegate(const std::weak_ptr<platform::Object> &d) override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;
    void pushViewController(const std::shared_ptr<platform::ViewController> &vc, bool animated) override;
    // Nothing is popped (and none returned) while a push is animating.
    std::shared_ptr<platform::ViewController> popViewControllerAnimated(bool animated) override;
    std::vector<std::shared_ptr<platform::ViewController>> popToRootViewControllerAnimated(bool animated) override;

    // The bottom-bar rule, and the local-media page's refresh.
    void navigationController_willShowViewController(platform::NavigationController &nav,
                                                     platform::ViewController &page, bool animated) override;
    void navigationController_didShowViewController(platform::NavigationController &nav,
                                                    platform::ViewController &page, bool animated) override;

private:
    bool animating_ = false;
};
