// The kit's navigation stack: a navigation controller that refuses push and
// pop requests while a transition animates, gives every page pushed above
// another a styled back button titled after the page below ("返回" when
// that has no title), takes the button away again when the page is popped,
// and turns the free part of the bar between the bar buttons into a
// tappable title area. It is its own base class's delegate, and relays the
// show notices to the outside delegate. Made from the layout file
// "CVNavigationBar" of the framework's resource bundle
// (CVNavigationBar::createControllerForMe). Main thread.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/button.h"
#include "platform/ui/navigation_controller.h"

class CVNavigationController;

// What the outside delegate and the top page may hear, all optional
// ("navigationController:willShowViewController:animated:",
// "navigationController:didShowViewController:animated:",
// "onNaviTitleViewTapped:", "controller:willPopFromNavigationController:",
// declared by the implementing class).
class CVNavigationControllerDelegate : public platform::NavigationControllerDelegate {
public:
    virtual void onNaviTitleViewTapped(CVNavigationController &) {}
    virtual void controller_willPopFromNavigationController(platform::ViewController & /*page*/,
                                                           CVNavigationController &) {}
};

class CVNavigationController : public platform::NavigationController,
                               public platform::NavigationControllerDelegate {
    PLATFORM_DECLARE_CLASS(CVNavigationController)
public:
    // Without a page, with the platform's bar until a layout file names
    // another class.
    CVNavigationController();
    void initWithCoder(const platform::LayoutNode &node) override;

    // Dropped while a transition animates. A page of another navigation
    // controller makes that one pop its top page first.
    void pushViewController(const std::shared_ptr<platform::ViewController> &vc, bool animated) override;
    // nullptr while a transition animates. The top page, then the delegate,
    // hear will-pop; the popped page loses its left bar button item.
    std::shared_ptr<platform::ViewController> popViewControllerAnimated(bool animated) override;
    // Nothing while a transition animates; no will-pop, left items kept.
    std::vector<std::shared_ptr<platform::ViewController>> popToRootViewControllerAnimated(bool animated) override;

    // The outside delegate (not retained); the base class's delegate
    // becomes this controller for an object and nobody for nil.
    void setDelegate(const std::weak_ptr<platform::Object> &d) override;
    std::weak_ptr<platform::Object> delegate() const { return internalDelegate_; }
    // Only the outside delegate; the base class's delegate is not touched.
    std::weak_ptr<platform::Object> internalDelegate() const { return internalDelegate_; }
    void setInternalDelegate(const std::weak_ptr<platform::Object> &d) { internalDelegate_ = d; }

    bool bIsAnimating() const { return bIsAnimating_; }
    // The invisible button behind the bar's other views.
    const std::shared_ptr<platform::Button> &fakeTitleView() const { return fakeTitleView_; }

    // The back buttons' action ("backBtnPressed:"): an animated pop.
    void backBtnPressed(const platform::Value &sender);
    // The title area's touch-down action ("onNaviTitleViewTapped:"): a
    // scroll-view page scrolls to its top, then the page and the delegate hear it.
    void onNaviTitleViewTapped(const platform::Value &sender);
    // The title area for page: the bar's bounds between its bar buttons
    // (10 after the left one, 20 before the right one), 5 less high.
    void updateFakeTitleView(const std::shared_ptr<platform::ViewController> &page);

    void navigationController_willShowViewController(platform::NavigationController &nav,
                                                     platform::ViewController &vc, bool animated) override;
    void navigationController_didShowViewController(platform::NavigationController &nav,
                                                    platform::ViewController &vc, bool animated) override;
    void loadView() override;

private:
    // The set-up that needs the controller's own reference.
    void adopt();

    std::shared_ptr<platform::Button> fakeTitleView_;
    bool bIsAnimating_ = false;
    bool adopted_ = false;
    std::weak_ptr<platform::Object> internalDelegate_;
};
