// The few widget-kit parts the framework's services stand on, in their
// smallest form until the widget kit is built: the framework alert view,
// which announces itself through the protocol centre before it shows, and
// the navigation-bar factories of the modal control.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/ui_models.h"

class CVAlertView : public platform::AlertView {
    PLATFORM_DECLARE_CLASS(CVAlertView)
public:
    using platform::AlertView::AlertView;
    // Sends cv_willShowAlertView: with the box at once on the calling thread
    // through the protocol centre, then marks the box visible and shows it.
    void show() override;
};

class CVNavigationBar {
public:
    // A navigation controller with vc as its root.
    static std::shared_ptr<platform::NavigationController> createControllerForMe(
        const std::shared_ptr<platform::ViewController> &vc);
    // nullptr for an empty title; otherwise a bar button item whose custom
    // view is a button with that title and the target-action pair.
    static std::shared_ptr<platform::BarButtonItem> createBackButtonForMe(const std::string &title,
                                                                         const platform::ObjectPtr &target,
                                                                         platform::Selector action);
};
