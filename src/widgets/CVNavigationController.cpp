/*
 * Wraps the base class's push and pop with a transition lock, back buttons and a tappable title
 * area. Each of these calls first runs adopt, gives up if bIsAnimating_ is set, lets the base
 * class change the stack, and then fits the title area to the new top page. The lock is driven by
 * the base class's show notices, which arrive here because this controller is its delegate; they
 * are then passed on to internalDelegate_, the outside delegate.
 */
#include "widgets/CVNavigationController.h"

#include "platform/ui/scroll_view.h"
#include "widgets/CVNavigationBar.h"
#include "widgets/UIView+CVUI.h"

using platform::Selector;
using platform::ViewController;

PLATFORM_DEFINE_CLASS(CVNavigationController, platform::NavigationController)

namespace {

// The static initialiser runs once, at the first construction. The two button actions are bound to
// their members by name; the show notices are declared so that this controller counts as answering
// them as the base class's delegate.
void registerNavigationControllerMethods() {
    static const bool once = [] {
        auto &cls = CVNavigationController::staticClass();
        cls.add<CVNavigationController>("backBtnPressed:", &CVNavigationController::backBtnPressed);
        cls.add<CVNavigationController>("onNaviTitleViewTapped:", &CVNavigationController::onNaviTitleViewTapped);
        cls.declare("navigationController:willShowViewController:animated:");
        cls.declare("navigationController:didShowViewController:animated:");
        return true;
    }();
    (void)once;
}

const Selector kNaviWillPop("controller:willPopFromNavigationController:");
const Selector kNaviTitleTapped("onNaviTitleViewTapped:");

// The navigation controller a page belongs to: the nearest among its parents.
std::shared_ptr<platform::NavigationController> naviControllerOf(const ViewController &page) {
    // The walk starts at the parent, so a page that is itself a navigation controller is not its
    // own answer.
    for (auto p = page.parentViewController(); p; p = p->parentViewController())
        if (auto n = std::dynamic_pointer_cast<platform::NavigationController>(p)) return n;
    return nullptr;
}

} // namespace

CVNavigationController::CVNavigationController() : NavigationController(nullptr) {
    registerNavigationControllerMethods();
    // Without size or superview until updateFakeTitleView places it on the bar.
    fakeTitleView_ = std::make_shared<platform::Button>(platform::Rect{});
}

void CVNavigationController::initWithCoder(const platform::LayoutNode &node) {
    NavigationController::initWithCoder(node);
    adopt();
}

// The title area's target and the base class's delegate are this
// controller, which needs its own reference: done at the first use.
void CVNavigationController::adopt() {
    // A second run would also make this controller the base class's delegate again and so undo a
    // setDelegate with nil.
    if (adopted_) return;
    adopted_ = true;
    bIsAnimating_ = false;
    auto self = shared_from_this();
    fakeTitleView_->addTarget(self, kNaviTitleTapped, platform::kControlEventTouchDown);
    // The qualified call goes round the override, which would store this controller as its own
    // outside delegate; the show notices would then be relayed to themselves without end.
    NavigationController::setDelegate(self);
}

void CVNavigationController::loadView() {
    adopt();
    NavigationController::loadView();
}

void CVNavigationController::setDelegate(const std::weak_ptr<platform::Object> &d) {
    // Adoption comes first because it sets the base class's delegate too: run later, it would
    // overwrite the choice made below.
    adopt();
    internalDelegate_ = d;
    // An expired reference counts as nil, as the test is whether the object exists now.
    if (d.lock())
        NavigationController::setDelegate(shared_from_this());
    else
        NavigationController::setDelegate(std::weak_ptr<platform::Object>());
}

void CVNavigationController::pushViewController(const std::shared_ptr<ViewController> &vc, bool animated) {
    adopt();
    if (bIsAnimating_ || !vc) return;
    auto other = naviControllerOf(*vc);
    // Done without animation and before the push, so the page can leave its old stack first. If
    // that stack is of this class, its pop also clears the page's left item, and the page gets a
    // new back button here.
    if (other && other.get() != this) other->popViewControllerAnimated(false);
    // The base push comes first: the back item and the page count read below must already include
    // the new page.
    NavigationController::pushViewController(vc, animated);

    // The title of the page now below, as the bar's back item has it.
    auto back = navigationBar()->backItem();
    const std::string backTitle = back && !back->title.empty() ? back->title : "返回";
    auto &left = vc->navigationItem->leftBarButtonItem;
    if (!left) {
        // The first page has nothing below it and gets no back button. The title is not empty
        // here, thanks to the fallback, so the factory does return an item.
        if (viewControllers().size() >= 2)
            left = CVNavigationBar::createBackButtonForMe(backTitle, shared_from_this(), Selector("backBtnPressed:"));
    } else {
        // A page that brings its own left item keeps it and its action; the title changes if the
        // item's view is a button.
        CVNavigationBar::setBackButtonTitle(backTitle, left);
    }
    updateFakeTitleView(topViewController());
}

std::shared_ptr<ViewController> CVNavigationController::popViewControllerAnimated(bool animated) {
    adopt();
    if (bIsAnimating_) return nullptr;
    auto self = std::static_pointer_cast<CVNavigationController>(shared_from_this());
    // Both notices go out before the base class acts, so hearing one does not prove that a page
    // was popped; the result may still be null.
    if (auto top = topViewController())
        platform::tell<CVNavigationControllerDelegate>(std::weak_ptr<ViewController>(top), kNaviWillPop,
                                                       [&](CVNavigationControllerDelegate &d) {
                                                           d.controller_willPopFromNavigationController(*top, *self);
                                                       });
    // The top page is looked up again because the page's own handler may have changed the stack.
    if (auto top = topViewController())
        platform::tell<CVNavigationControllerDelegate>(internalDelegate_, kNaviWillPop,
                                                       [&](CVNavigationControllerDelegate &d) {
                                                           d.controller_willPopFromNavigationController(*top, *self);
                                                       });
    auto popped = NavigationController::popViewControllerAnimated(animated);
    updateFakeTitleView(topViewController());
    // A page pushed again later gets a fresh back button.
    if (popped) popped->navigationItem->leftBarButtonItem = nullptr;
    return popped;
}

std::vector<std::shared_ptr<ViewController>> CVNavigationController::popToRootViewControllerAnimated(bool animated) {
    adopt();
    if (bIsAnimating_) return {};
    auto popped = NavigationController::popToRootViewControllerAnimated(animated);
    updateFakeTitleView(topViewController());
    return popped;
}

void CVNavigationController::backBtnPressed(const platform::Value &) { popViewControllerAnimated(true); }

void CVNavigationController::onNaviTitleViewTapped(const platform::Value &) {
    auto self = std::static_pointer_cast<CVNavigationController>(shared_from_this());
    auto top = topViewController();
    if (top) {
        // Applies when the page's view is itself a scroll view; one nested inside it is not
        // searched for.
        if (auto scroll = std::dynamic_pointer_cast<platform::ScrollView>(top->view()))
            cv_scrollToTopAnimated(scroll.get(), true);
        platform::tell<CVNavigationControllerDelegate>(std::weak_ptr<ViewController>(top), kNaviTitleTapped,
                                                       [&](CVNavigationControllerDelegate &d) {
                                                           d.onNaviTitleViewTapped(*self);
                                                       });
    }
    platform::tell<CVNavigationControllerDelegate>(internalDelegate_, kNaviTitleTapped,
                                                   [&](CVNavigationControllerDelegate &d) {
                                                       d.onNaviTitleViewTapped(*self);
                                                   });
}

void CVNavigationController::updateFakeTitleView(const std::shared_ptr<ViewController> &page) {
    const auto &bar = navigationBar();
    // The bar places the page's bar buttons first.
    bar->setNeedsLayout();
    bar->layoutIfNeeded();
    // On a bar 320 x 44, a left button at x = 5 and 50 wide puts the start at 65; a right button
    // at x = 260 makes the width 260 - 65 - 20 = 175, so the area ends at 240. The height becomes
    // 39. Items without a custom view do not count.
    platform::Rect r = bar->bounds();
    if (page) {
        const auto &item = page->navigationItem;
        if (item->leftBarButtonItem && item->leftBarButtonItem->customView) {
            const platform::Rect f = item->leftBarButtonItem->customView->frame();
            r.origin.x = f.x() + f.width() + 10;
        }
        if (item->rightBarButtonItem && item->rightBarButtonItem->customView)
            r.size.width = item->rightBarButtonItem->customView->frame().x() - r.x() - 20;
    }
    r.size.height -= 5;
    fakeTitleView_->setFrame(r);
    if (!fakeTitleView_->superview()) bar->addSubview(fakeTitleView_);
    // Repeated at each update, so that the bar's other views stay in front and get their touches
    // first.
    bar->sendSubviewToBack(fakeTitleView_.get());
    // Bar buttons a caller gives the page after this (a modal page's back
    // button) are placed by the bar's next layout.
    bar->setNeedsLayout();
}

void CVNavigationController::navigationController_willShowViewController(platform::NavigationController &nav,
                                                                         ViewController &vc, bool animated) {
    // Set before the relay, so a push or pop from the delegate's will-show handler is already
    // refused during an animated transition. An unanimated one does not set the lock.
    if (animated) bIsAnimating_ = true;
    platform::tell<platform::NavigationControllerDelegate>(
        internalDelegate_, Selector("navigationController:willShowViewController:animated:"),
        [&](platform::NavigationControllerDelegate &d) { d.navigationController_willShowViewController(nav, vc, animated); });
}

void CVNavigationController::navigationController_didShowViewController(platform::NavigationController &nav,
                                                                        ViewController &vc, bool animated) {
    // Cleared before the relay, so the delegate may push or pop from its did-show handler.
    bIsAnimating_ = false;
    platform::tell<platform::NavigationControllerDelegate>(
        internalDelegate_, Selector("navigationController:didShowViewController:animated:"),
        [&](platform::NavigationControllerDelegate &d) { d.navigationController_didShowViewController(nav, vc, animated); });
}
