/*
 * Blocks pops while a push is sliding in and sets the root controller's bottom bar for the page
 * about to show. The controller acts as its own delegate, and both jobs hang on that: a push
 * raises a flag, the report that the page is shown lowers it, and the two pop methods give up
 * while it is raised. The factory method sets the delegate, not the constructor. A controller
 * built by the constructor alone must still be given itself as delegate, or the flag stays raised
 * after its first push.
 */
#include "app/shell/ILMNavigationController.h"

#include <algorithm>

#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/CVWebViewController.h"
#include "app/shell/UILayer.h"

PLATFORM_DEFINE_CLASS(ILMNavigationController, platform::NavigationController)

using platform::Selector;
using platform::Value;
using platform::ViewController;

namespace {

void registerILMNavigationMethods() {
    static const bool once = [] {
        platform::Class &c = ILMNavigationController::staticClass();
        c.declare("navigationController:willShowViewController:animated:");
        c.declare("navigationController:didShowViewController:animated:");
        return true;
    }();
    (void)once;
}

// The local-media page, by the name of its class: the shell links nothing
// of the local screens and reaches it through its method table.
constexpr const char *kLocalMediaPageClass = "LocalViewController";

// Walks from the application delegate to the root controller; if a link of that chain is absent
// the bar is left as it is.
void setAppTabbarHidden(bool hidden) {
    auto delegate = AppDelegate::shared();
    auto ui = delegate ? delegate->objUILayer() : nullptr;
    auto root = ui ? ui->ctrlApp() : nullptr;
    if (root) root->setTabbarHidden(hidden);
}

} // namespace

ILMNavigationController::ILMNavigationController(const std::shared_ptr<ViewController> &root)
    : platform::NavigationController(root) {
    registerILMNavigationMethods();
}

std::shared_ptr<ILMNavigationController> ILMNavigationController::initWithRootViewController(
    const std::shared_ptr<ViewController> &root) {
    auto nav = std::make_shared<ILMNavigationController>(root);
    if (root) root->setParentViewController(nav);
    // The qualified call goes straight to the platform's setter. This has to follow make_shared,
    // since the object has no shared owner to point at while its constructor runs.
    nav->platform::NavigationController::setDelegate(nav);
    nav->setNavigationBarHidden(true, false);
    return nav;
}

// Any other delegate is dropped silently, because a replacement would take away the report that
// ends animating_.
void ILMNavigationController::setDelegate(const std::weak_ptr<platform::Object> &d) {
    if (platform::sameObject(d, weak_from_this())) platform::NavigationController::setDelegate(d);
}

bool ILMNavigationController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

void ILMNavigationController::pushViewController(const std::shared_ptr<ViewController> &vc, bool animated) {
    // A page the platform refuses to push (none, or one already on the
    // stack) starts no animation that would end.
    const auto &stack = viewControllers();
    if (!vc || std::find(stack.begin(), stack.end(), vc) != stack.end()) return;
    // Raised before the platform's push, so that a shown report arriving during that call still
    // lowers it last.
    animating_ = true;
    platform::NavigationController::pushViewController(vc, animated);
}

std::shared_ptr<ViewController> ILMNavigationController::popViewControllerAnimated(bool animated) {
    if (animating_) return nullptr;
    return platform::NavigationController::popViewControllerAnimated(animated);
}

std::vector<std::shared_ptr<ViewController>> ILMNavigationController::popToRootViewControllerAnimated(bool animated) {
    if (animating_) return {};
    return platform::NavigationController::popToRootViewControllerAnimated(animated);
}

void ILMNavigationController::navigationController_willShowViewController(platform::NavigationController &,
                                                                          ViewController &page, bool) {
    // A web page that does not ask for a hidden bar leaves the bar in its present state; a page of
    // another kind brings it back.
    if (auto *web = dynamic_cast<CVWebViewController *>(&page)) {
        if (web->hideAppTabbarWhenAppear()) setAppTabbarHidden(true);
    } else {
        setAppTabbarHidden(false);
    }
    // The lookup gives null when no such class is registered, and the refresh is then skipped.
    const platform::Class *local = platform::Class::named(kLocalMediaPageClass);
    if (local && page.isKindOf(*local)) {
        page.perform(Selector("clearupSubLocalViewController"));
        page.perform(Selector("setViewDisappeared:"), Value(false));
        page.perform(Selector("refresh"));
    }
}

void ILMNavigationController::navigationController_didShowViewController(platform::NavigationController &,
                                                                         ViewController &, bool) {
    animating_ = false;
}
