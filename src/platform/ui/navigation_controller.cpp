/*
 * Keeps a stack of pages under a shared bar and moves between them by push, pop and a swipe from
 * the left edge. The stack decides everything: the bar's items are rebuilt or extended from it,
 * and the top page's view is the one put on screen. Each push or pop changes the stack first, then
 * the bar, and then runs one common transition that places views, sends appearance calls and tells
 * the delegate. Bar and views are made late, so the stack may change before either exists;
 * whichever is made later reads the stack as it then stands.
 */
#include "platform/ui/navigation_controller.h"

#include <algorithm>

#include "platform/foundation/run_loop.h"
#include "platform/ui/gesture.h"

namespace platform {

// The search starts at the parent, so a navigation controller does not find itself, and the
// nearest enclosing one wins when they are nested. A page held by some other container inside the
// stack is still found, since every ancestor is tried.
std::shared_ptr<NavigationController> ViewController::navigationController() const {
    for (auto p = parentViewController(); p; p = p->parentViewController())
        if (auto n = std::dynamic_pointer_cast<NavigationController>(p)) return n;
    return nullptr;
}


PLATFORM_DEFINE_CLASS_NAMED(NavigationBar, "UINavigationBar", View)
PLATFORM_DEFINE_CLASS_NAMED(NavigationController, "UINavigationController", ViewController)

// ---- the bar -------------------------------------------------------------------

void NavigationBar::setItems(std::vector<std::shared_ptr<NavigationItem>> items) {
    items_ = std::move(items);
    setNeedsLayout();
}

void NavigationBar::pushNavigationItem(const std::shared_ptr<NavigationItem> &item) {
    if (!item) return;
    items_.push_back(item);
    setNeedsLayout();
}

// Changes the bar's own list only; the controller's stack is not touched, and its pops go through
// setItems instead.
std::shared_ptr<NavigationItem> NavigationBar::popNavigationItem() {
    if (items_.empty()) return nullptr;
    auto top = items_.back();
    items_.pop_back();
    setNeedsLayout();
    return top;
}

// The item below the top one, so it needs at least two: with items A, B, C it is B.
std::shared_ptr<NavigationItem> NavigationBar::backItem() const {
    return items_.size() < 2 ? nullptr : items_[items_.size() - 2];
}

void NavigationBar::layoutSubviews() {
    // Subviews cannot be added while the bar is being made, so the title
    // label comes at the first layout.
    if (!title_) {
        title_ = std::make_shared<Label>();
        title_->setTextAlignment(TextAlignment::Center);
        title_->setBackgroundColor(Color::clearColor());
        addSubview(title_);
    }
    const Rect b = bounds();
    auto top = topItem();
    // Custom views of the top item alone; they are compared with shown_, the set placed by the
    // previous layout.
    std::vector<std::shared_ptr<View>> now;
    if (top && top->leftBarButtonItem && top->leftBarButtonItem->customView) now.push_back(top->leftBarButtonItem->customView);
    if (top && top->rightBarButtonItem && top->rightBarButtonItem->customView)
        now.push_back(top->rightBarButtonItem->customView);
    // A view that has since moved to another parent is left there, hence the superview check
    // before removal.
    for (const auto &v : shown_)
        if (std::find(now.begin(), now.end(), v) == now.end() && v->superview().get() == this) v->removeFromSuperview();
    shown_ = now;

    // left and right bound the free space between the custom views. Without any, a bar 320 wide
    // gives 5 and 315.
    CGFloat left = 5, right = b.size.width - 5;
    auto place = [&](const std::shared_ptr<BarButtonItem> &item, bool atLeft) {
        if (!item || !item->customView) return;
        const auto &v = item->customView;
        // The view keeps its own size and is only positioned: 30 high in a bar of 44 puts it at y
        // 7.
        const Size s = v->frame().size;
        const CGFloat x = atLeft ? 5 : b.size.width - 5 - s.width;
        v->setFrame({{x, (b.size.height - s.height) / 2}, s});
        if (v->superview().get() != this) addSubview(v);
        if (atLeft)
            left = x + s.width + 5;
        else
            right = x - 5;
    };
    if (top) {
        place(top->leftBarButtonItem, true);
        place(top->rightBarButtonItem, false);
    }
    // The title centred in the bar, kept clear of the custom views.
    const CGFloat inset = std::max(left, b.size.width - right);
    title_->setText(top ? top->title : std::string());
    title_->setFrame({inset, 0, std::max<CGFloat>(0, b.size.width - 2 * inset), b.size.height});
}

// ---- the controller ------------------------------------------------------------

namespace {
void registerNavigationMethods() {
    // The static's initialiser runs once, at the first construction, however many controllers are
    // made. It enters the method under the same selector that loadView hands to the pan
    // recogniser.
    static const bool once = [] {
        auto &cls = NavigationController::staticClass();
        cls.add<NavigationController>("handleInteractivePop:", &NavigationController::handleInteractivePop);
        cls.declare("gestureRecognizerShouldBegin:");
        return true;
    }();
    (void)once;
}
} // namespace

// The root's parent cannot be set here, because shared_from_this needs an owning shared_ptr that
// does not exist during construction. create() sets it afterwards, and loadView does so for
// controllers made another way.
NavigationController::NavigationController(const std::shared_ptr<ViewController> &root, const Class *barClass)
    : barClass_(barClass) {
    registerNavigationMethods();
    if (root) stack_.push_back(root);
}

std::shared_ptr<NavigationController> NavigationController::create(const std::shared_ptr<ViewController> &root,
                                                                   const Class *barClass) {
    auto nav = std::make_shared<NavigationController>(root, barClass);
    if (root) root->setParentViewController(nav);
    return nav;
}

// Looks one level deep: the controller presented by the top page, or else the top page itself.
std::shared_ptr<ViewController> NavigationController::visibleViewController() const {
    auto top = topViewController();
    if (top && top->presentedViewController()) return top->presentedViewController();
    return top;
}

// Makes the bar on first use. A barClass_ that is not a NavigationBar subclass, or whose instance
// fails the cast, falls back to the plain bar. Pages pushed and a hidden state set before this
// point are carried over here.
const std::shared_ptr<NavigationBar> &NavigationController::navigationBar() {
    if (!bar_) {
        if (barClass_ && barClass_->isSubclassOf(NavigationBar::staticClass()))
            bar_ = std::dynamic_pointer_cast<NavigationBar>(barClass_->create());
        if (!bar_) bar_ = std::make_shared<NavigationBar>();
        bar_->setAutoresizingMask(kAutoresizingFlexibleWidth);
        bar_->setHidden(barHidden_);
        std::vector<std::shared_ptr<NavigationItem>> items;
        for (const auto &vc : stack_) items.push_back(vc->navigationItem);
        bar_->setItems(std::move(items));
    }
    return bar_;
}

Rect NavigationController::pageFrame() const {
    const Rect b = ViewController::isViewLoaded() ? const_cast<NavigationController *>(this)->view()->bounds() : Rect{};
    const CGFloat top = barHidden_ ? 0 : kNavigationBarHeight;
    return {0, top, b.size.width, b.size.height - top};
}

void NavigationController::loadView() {
    ViewController::loadView();
    auto self = std::static_pointer_cast<NavigationController>(shared_from_this());
    const auto &v = view();
    const auto &bar = navigationBar();
    bar->setFrame({0, 0, v->bounds().size.width, bar->frame().size.height});
    v->addSubview(bar);
    // Repeats what create() and push do, for a root that was given to the constructor directly.
    for (const auto &vc : stack_) vc->setParentViewController(self);
    if (auto top = topViewController()) {
        const auto &page = top->view();
        page->setFrame(pageFrame());
        page->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
        // Index 0 puts the page beneath the bar added above.
        v->insertSubview(page, 0);
    }
    auto pan = std::make_shared<PanGestureRecognizer>(self, Selector("handleInteractivePop:"));
    pan->setDelegate(self);
    v->addGestureRecognizer(pan);
}

void NavigationController::pushViewController(const std::shared_ptr<ViewController> &vc, bool animated) {
    checkMainThread("NavigationController::pushViewController");
    // A controller can be in the stack only once; pushing one already there does nothing.
    if (!vc || std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) return;
    // Read before the stack changes, since show() takes the new top from the stack itself.
    auto from = topViewController();
    stack_.push_back(vc);
    vc->setParentViewController(std::static_pointer_cast<ViewController>(shared_from_this()));
    if (bar_) bar_->pushNavigationItem(vc->navigationItem);
    show(from, true, animated);
}

std::shared_ptr<ViewController> NavigationController::popViewControllerAnimated(bool animated) {
    if (stack_.size() < 2) return nullptr;
    auto popped = popTo(stack_.size() - 1, animated);
    return popped.empty() ? nullptr : popped.front();
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewControllerAnimated(bool animated) {
    return popTo(1, animated);
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(
    const std::shared_ptr<ViewController> &vc, bool animated) {
    auto it = std::find(stack_.begin(), stack_.end(), vc);
    if (it == stack_.end()) return {};
    // Turns a position into a count to keep: in A, B, C, popping to B finds index 1 and keeps 2,
    // so C goes.
    return popTo(static_cast<size_t>(it - stack_.begin()) + 1, animated);
}

// Keeps the lowest `keep` pages and returns the removed ones from bottom to top. Nothing happens,
// and the delegate hears nothing, when there is nothing above them.
std::vector<std::shared_ptr<ViewController>> NavigationController::popTo(size_t keep, bool animated) {
    checkMainThread("NavigationController::popViewController");
    if (keep == 0 || stack_.size() <= keep) return {};
    auto from = topViewController();
    std::vector<std::shared_ptr<ViewController>> popped(stack_.begin() + static_cast<long>(keep), stack_.end());
    stack_.resize(keep);
    for (const auto &p : popped) p->setParentViewController(nullptr);
    if (bar_) {
        std::vector<std::shared_ptr<NavigationItem>> items;
        for (const auto &vc : stack_) items.push_back(vc->navigationItem);
        bar_->setItems(std::move(items));
    }
    show(from, false, animated);
    return popped;
}

// Runs the change from `from` to the page now on top; the stack must already be updated. The order
// is willShow, the will-appear calls, the slide, the did-appear calls, then didShow. Off screen
// only the two delegate messages are sent, and the new page's view is not loaded.
void NavigationController::show(const std::shared_ptr<ViewController> &from, bool forward, bool animated) {
    auto self = std::static_pointer_cast<NavigationController>(shared_from_this());
    auto to = topViewController();
    if (!to) return;
    const Selector willShow("navigationController:willShowViewController:animated:");
    const Selector didShow("navigationController:didShowViewController:animated:");
    tell<NavigationControllerDelegate>(delegate_, willShow, [&](NavigationControllerDelegate &d) {
        d.navigationController_willShowViewController(*self, *to, animated);
    });

    const bool visible = isViewLoaded() && view()->window();
    std::shared_ptr<View> fromView = visible && from && from->isViewLoaded() ? from->view() : nullptr;
    std::shared_ptr<View> toView;
    if (visible) {
        toView = to->view();
        const Rect f = pageFrame();
        toView->setFrame(f);
        toView->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
        const auto &subs = view()->subviews();
        if (forward || !fromView) {
            // Just below the bar: a new page covers the old one while the bar stays in front.
            const auto barAt = std::find(subs.begin(), subs.end(), bar_);
            view()->insertSubview(toView, static_cast<size_t>(barAt - subs.begin()));
        } else {
            // Going back, the page below comes in under the leaving one.
            const auto fromAt = std::find(subs.begin(), subs.end(), fromView);
            view()->insertSubview(toView, static_cast<size_t>(fromAt - subs.begin()));
        }
        to->viewWillAppear(animated);
        if (from) from->viewWillDisappear(animated);
        if (animated) {
            const CGFloat w = f.size.width;
            // The starting place is set outside the animation, so only the move to f is animated.
            // With a width of 320, a push brings the new page from 320 to 0 while the old goes to
            // -320; a pop mirrors this.
            toView->setFrame(f.offsetBy(forward ? w : -w, 0));
            View::animateWithDuration(kNavigationTransitionDuration, [toView, fromView, f, w, forward] {
                toView->setFrame(f);
                if (fromView) fromView->setFrame(f.offsetBy(forward ? -w : w, 0));
            });
        }
    }

    // Lets finish notice that a later transition has begun; an outdated one then removes no view
    // but still sends its did-calls.
    const int serial = ++transitionSerial_;
    // Holds self and both controllers by shared_ptr, so a popped page lives until its transition
    // ends even if the caller drops it.
    auto finish = [self, from, to, fromView, visible, animated, serial, didShow] {
        // The covered page leaves the window (unless it came back meanwhile).
        if (fromView && serial == self->transitionSerial_ && fromView->superview() == self->view() &&
            (!to->isViewLoaded() || fromView != to->view()))
            fromView->removeFromSuperview();
        if (visible) {
            if (from) from->viewDidDisappear(animated);
            to->viewDidAppear(animated);
        }
        tell<NavigationControllerDelegate>(self->delegate_, didShow, [&](NavigationControllerDelegate &d) {
            d.navigationController_didShowViewController(*self, *to, animated);
        });
    };
    // The timer waits as long as the slide lasts. Without animation finish runs at once, before
    // push or pop returns.
    if (animated)
        RunLoop::current().addTimer(seconds(kNavigationTransitionDuration), false, finish);
    else
        finish();
}

// The flag is kept even without a bar, which takes it when made. Only the top page is resized
// here; others get their frame from show() when they come up.
void NavigationController::setNavigationBarHidden(bool hidden, bool /*animated*/) {
    barHidden_ = hidden;
    if (bar_) bar_->setHidden(hidden);
    if (isViewLoaded())
        if (auto top = topViewController(); top && top->isViewLoaded() && top->view()->superview() == view())
            top->view()->setFrame(pageFrame());
}

bool NavigationController::gestureRecognizerShouldBegin(GestureRecognizer &g) {
    // Only a rightward pan from the left edge, with a page to go back to.
    if (!popEnabled_ || stack_.size() < 2 || !isViewLoaded() || g.view() != view()) return false;
    auto *pan = dynamic_cast<PanGestureRecognizer *>(&g);
    if (!pan) return false;
    const View *v = view().get();
    const Point at = pan->locationInView(v), moved = pan->translationInView(v);
    // Location less translation is where the finger went down: now at 50 after moving 40 means it
    // started at 10.
    return at.x - moved.x <= kInteractivePopEdge && moved.x > 0;
}

// Acts only when the pan ends; the page does not follow the finger. It pops after more than a
// quarter of the width (over 80 in a view 320 wide) or on a rightward speed above 500, so a short
// quick flick is enough.
void NavigationController::handleInteractivePop(const Value &recognizer) {
    auto pan = recognizer.objectAs<PanGestureRecognizer>();
    if (!pan || !isViewLoaded() || pan->state() != GestureState::Ended) return;
    const View *v = view().get();
    if (pan->translationInView(v).x > v->bounds().size.width / 4 || pan->velocityInView(v).x > 500)
        popViewControllerAnimated(true);
}

} // namespace platform
