/*
 * Gives a controller its view on first use, brings pages in over one another and takes them away,
 * and keeps parent and child links. A presentation links the two controllers first, then sends the
 * will-calls and moves the page; its did-calls follow at once or from a run loop timer, and look
 * at the links again because a dismissal may have come between. A full page takes the covered view
 * out of its superview and remembers the place, which the dismissal uses to put it back; a form
 * sheet leaves the presenter's view where it is.
 */
#include "platform/ui/view_controller.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/environment.h"
#include "platform/foundation/log.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/layer.h"
#include "platform/ui/screen.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/window.h"

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(BarButtonItem, "UIBarButtonItem", Object)
PLATFORM_DEFINE_CLASS_NAMED(NavigationItem, "UINavigationItem", Object)
PLATFORM_DEFINE_CLASS_NAMED(ViewController, "UIViewController", Responder)

namespace {
// Live controllers in creation order; a controller enters in its
// constructor and leaves in its destructor (main thread only).
std::vector<ViewController *> &liveControllers() {
    static std::vector<ViewController *> live;
    return live;
}
} // namespace

ViewController::ViewController() : ViewController(std::nullopt) {}

ViewController::ViewController(std::optional<std::string> nibName) : nibName_(std::move(nibName)) {
    liveControllers().push_back(this);
}

ViewController::~ViewController() {
    auto &live = liveControllers();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

std::shared_ptr<ViewController> ViewController::selfPtr() {
    return std::static_pointer_cast<ViewController>(shared_from_this());
}

std::string ViewController::nibName() const { return nibName_ ? *nibName_ : objClass().name(); }

const std::shared_ptr<View> &ViewController::view() {
    // view_ is set before viewDidLoad, so viewDidLoad may call view() freely; a loadView that
    // called view() would recurse. After a memory warning has cleared view_, the next call loads
    // again and viewDidLoad runs again.
    if (!view_) {
        checkMainThread("ViewController::view");
        loadView();
        if (!view_) ViewController::loadView(); // an override that set nothing
        viewDidLoad();
    }
    return view_;
}

void ViewController::loadView() {
    // The layout file of the controller's name, when the main bundle has one;
    // it gives the controller its view through the "view" outlet.
    const std::string name = nibName();
    if (!Bundle::main().pathForResource(name, "layout.json").empty()) {
        std::string error;
        Bundle::main().loadNibNamed(name, weak_from_this().lock(), {}, &error);
        if (!error.empty()) appLog("%s\n", error.c_str());
        else if (!view_) appLog("%s.layout.json: no view connected to the controller\n", name.c_str());
        if (view_) return;
    } else if (nibName_) {
        // Logged when a name was asked for; a class name with no layout file is an ordinary case.
        appLog("%s.layout.json: no such file in the main bundle\n", name.c_str());
    }
    // The screen held landscape: the longer side is the width.
    const Rect b = Screen::mainScreen()->applicationFrame();
    // An application frame of 768 by 1004 gives a view of 1004 by 768.
    const CGFloat w = std::max(b.size.width, b.size.height), h = std::min(b.size.width, b.size.height);
    setView(std::make_shared<View>(Rect{0, 0, w, h}));
}

void ViewController::setView(std::shared_ptr<View> v) {
    // The old view is unlinked only while it still names this controller; another one may have
    // taken it over since.
    if (view_ && view_->viewController().get() == this) view_->setViewController(nullptr);
    view_ = std::move(v);
    if (auto self = weak_from_this().lock(); self && view_) view_->setViewController(std::static_pointer_cast<Responder>(self));
}

void ViewController::didReceiveMemoryWarning() {
    // A view in a window stays. viewWillUnload still sees the view, viewDidUnload runs when it is
    // gone, and view() loads it again when next asked.
    if (!view_ || view_->window()) return;
    viewWillUnload();
    setView(nullptr);
    viewDidUnload();
}

void ViewController::sendMemoryWarningToAll() {
    // Held while told: a controller may release others (or itself).
    std::vector<std::shared_ptr<ViewController>> held;
    // Controllers are collected first because the calls may create or destroy some and so change
    // the list. One without a shared owner fails the lock and is skipped.
    for (ViewController *c : liveControllers())
        if (auto p = c->weak_from_this().lock()) held.push_back(std::static_pointer_cast<ViewController>(p));
    for (const auto &c : held) c->didReceiveMemoryWarning();
}

void ViewController::setTitle(const std::string &t) {
    title_ = t;
    if (navigationItem) navigationItem->title = t;
    if (tabBarItem_) tabBarItem_->setTitle(t);
}

bool ViewController::shouldAutorotateToInterfaceOrientation(int o) const {
    return o == InterfaceOrientationLandscapeLeft || o == InterfaceOrientationLandscapeRight;
}

// ---- modal presentation ------------------------------------------------------

void ViewController::presentModalViewController(const std::shared_ptr<ViewController> &vc, bool animated) {
    presentViewController(vc, animated, nullptr);
}

void ViewController::dismissModalViewControllerAnimated(bool animated) { dismissViewControllerAnimated(animated, nullptr); }

namespace {
// Runs the change animated over the presentation's time and done at its
// end, or both at once.
void transition(bool animated, const std::function<void()> &change, std::function<void()> done) {
    // Without animation done runs before this returns, so callers must have their state in order
    // first.
    if (!animated) {
        if (change) change();
        if (done) done();
        return;
    }
    if (change) View::animateWithDuration(kModalTransitionDuration, change);
    if (done) RunLoop::current().addTimer(seconds(kModalTransitionDuration), false, std::move(done));
}

// The frame a page comes in from or leaves to: below the window for the
// vertical cover; in place (faded) for the other styles.
Rect offscreenFrame(const Rect &frame, const Rect &windowBounds, int style) {
    // For windowBounds 768 high, a frame at (0, 0) goes to (0, 768): just out of sight, with x and
    // size kept.
    if (style != ModalTransitionCoverVertical) return frame;
    return {{frame.origin.x, windowBounds.size.height}, frame.size};
}
} // namespace

void ViewController::presentViewController(const std::shared_ptr<ViewController> &vc, bool animated,
                                           std::function<void()> completion) {
    checkMainThread("ViewController::presentViewController");
    if (!vc || presented_ || vc->presentingViewController()) return; // one modal page at a time
    auto self = selfPtr();
    // Both links are set before the page loads, so viewDidLoad and viewWillAppear already see the
    // presenter.
    presented_ = vc;
    vc->presenting_ = self;

    // view_ rather than view(): presenting must not load the presenter's own view. With no window
    // nothing is placed, but the appearance calls still run.
    Window *window = view_ ? view_->window() : nullptr;
    const auto &page = vc->view();
    const int style = vc->transitionStyle_;
    const bool fade = style != ModalTransitionCoverVertical;

    if (vc->presentationStyle_ == ModalPresentationFormSheet) {
        // [presenter's view, dimming view, container[backdrop, page]]; the
        // presenter stays on screen and hears nothing.
        vc->viewWillAppear(animated);
        if (window) {
            const Rect wb = window->bounds();
            vc->dimmingView_ = std::make_shared<View>(wb);
            vc->dimmingView_->setBackgroundColor(Color::white(0, 0.4f));
            const Rect sheet{std::floor((wb.size.width - kFormSheetWidth) / 2),
                             std::floor((wb.size.height - kFormSheetHeight) / 2), kFormSheetWidth, kFormSheetHeight};
            vc->sheetContainer_ = std::make_shared<View>(sheet);
            auto backdrop = std::make_shared<View>(Rect{0, 0, kFormSheetWidth, kFormSheetHeight});
            backdrop->setBackgroundColor(Color::whiteColor());
            // Backdrop and page fill the container whatever size it is given.
            const unsigned fill = kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight;
            backdrop->setAutoresizingMask(fill);
            vc->sheetContainer_->addSubview(backdrop);
            page->setFrame({0, 0, kFormSheetWidth, kFormSheetHeight});
            page->setAutoresizingMask(fill);
            vc->sheetContainer_->addSubview(page);
            window->addSubview(vc->dimmingView_);
            window->addSubview(vc->sheetContainer_);
            if (animated) {
                // The starting state is set before transition opens its animation block, so it
                // takes effect without animating and the block then moves from it to the final
                // state.
                vc->sheetContainer_->setFrame(offscreenFrame(sheet, wb, style));
                if (fade) vc->sheetContainer_->setAlpha(0);
                vc->dimmingView_->setAlpha(0);
            }
            auto container = vc->sheetContainer_, dimming = vc->dimmingView_;
            transition(animated, [container, dimming, sheet] {
                container->setFrame(sheet);
                container->setAlpha(1);
                dimming->setAlpha(1);
            }, nullptr);
        }
        // Dismissed while coming in, the page gets neither viewDidAppear nor completion. The weak
        // pointer keeps the timer from holding a dismissed controller.
        std::weak_ptr<ViewController> weakVc = vc;
        transition(animated, nullptr, [self, weakVc, animated, completion] {
            auto v = weakVc.lock();
            if (!v || self->presented_ != v) return;
            v->viewDidAppear(animated);
            if (completion) completion();
        });
        return;
    }

    vc->viewWillAppear(animated);
    viewWillDisappear(animated);
    if (window) {
        const Rect wb = window->bounds();
        page->setFrame(wb);
        window->addSubview(page);
        if (animated) {
            page->setFrame(offscreenFrame(wb, wb, style));
            if (fade) page->setAlpha(0);
        }
        transition(animated, [page, wb] {
            page->setFrame(wb);
            page->setAlpha(1);
        }, nullptr);
    }
    transition(animated, nullptr, [self, vc, animated, completion] { self->finishPresentation(vc, animated, completion); });
}

void ViewController::finishPresentation(const std::shared_ptr<ViewController> &vc, bool animated,
                                        std::function<void()> completion) {
    if (presented_ != vc) return; // dismissed while coming in
    // The covered page leaves the window.
    if (view_ && view_->window() && view_->superview()) {
        auto parent = view_->superview();
        const auto &subs = parent->subviews();
        // The place must be read before the removal. With window subviews [presenter, page] the
        // index is 0, and the dismissal puts the view back at 0, below the page.
        coveredSuperview_ = parent;
        coveredIndex_ = static_cast<size_t>(std::find(subs.begin(), subs.end(), view_) - subs.begin());
        view_->removeFromSuperview();
    }
    viewDidDisappear(animated);
    vc->viewDidAppear(animated);
    if (completion) completion();
}

void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
    checkMainThread("ViewController::dismissViewControllerAnimated");
    // The controller's own page goes first; one that presents nothing asks its presenter to
    // dismiss it. With neither, nothing happens.
    if (presented_) {
        dismissPresented(animated, std::move(completion));
    } else if (auto presenter = presentingViewController()) {
        presenter->dismissPresented(animated, std::move(completion));
    }
}

// Takes down the page this controller presents. With A presenting B and B presenting C, A's call
// first removes C without animation, C's did-calls included, then B with the animation asked for.
void ViewController::dismissPresented(bool animated, std::function<void()> completion) {
    auto vc = presented_;
    if (!vc) return;
    auto self = selfPtr();
    // Pages presented above go at once.
    if (vc->presented_) vc->dismissPresented(false, nullptr);
    // Unlinked before anything moves: a pending finishPresentation then sees the mismatch and
    // stops, and this controller can present again while the old page leaves. The local vc keeps
    // the page's controller alive.
    presented_.reset();
    vc->presenting_.reset();

    const int style = vc->transitionStyle_;
    const bool fade = style != ModalTransitionCoverVertical;
    if (vc->sheetContainer_ || vc->dimmingView_) {
        vc->viewWillDisappear(animated);
        // Moved out so the leaving views belong to this dismissal; a new presentation of vc
        // meanwhile gets its own pair.
        auto container = std::move(vc->sheetContainer_), dimming = std::move(vc->dimmingView_);
        Window *window = container ? container->window() : nullptr;
        const Rect wb = window ? window->bounds() : Rect{};
        if (container && window) {
            const Rect sheet = container->frame();
            transition(animated, [container, dimming, sheet, wb, style, fade] {
                container->setFrame(offscreenFrame(sheet, wb, style));
                if (fade) container->setAlpha(0);
                if (dimming) dimming->setAlpha(0);
            }, nullptr);
        }
        transition(animated, nullptr, [vc, container, dimming, animated, completion] {
            if (container) container->removeFromSuperview();
            if (dimming) dimming->removeFromSuperview();
            if (vc->view_ && vc->view_->superview() == container) vc->view_->removeFromSuperview();
            vc->viewDidDisappear(animated);
            if (completion) completion();
        });
        return;
    }

    // The covered page comes back where it was, below the leaving one
    // (loaded again when a memory warning took its view).
    auto back = coveredSuperview_.lock();
    coveredSuperview_.reset();
    // Empty, for one, when the covered view was not taken out, as in a dismissal while the page
    // was coming in; the view is then left alone.
    if (back) {
        const auto &v = view();
        if (!v->superview()) {
            v->setFrame(back->bounds());
            // Clamped because the superview may have lost subviews: index 2 with one left becomes
            // 1, the end.
            back->insertSubview(v, std::min(coveredIndex_, back->subviews().size()));
        }
    }
    viewWillAppear(animated);
    vc->viewWillDisappear(animated);
    auto page = vc->view_;
    if (page && page->window()) {
        const Rect wb = page->window()->bounds();
        const Rect f = page->frame();
        transition(animated, [page, f, wb, style, fade] {
            page->setFrame(offscreenFrame(f, wb, style));
            if (fade) page->setAlpha(0);
        }, nullptr);
    }
    transition(animated, nullptr, [self, vc, page, animated, completion] {
        // A page presented again while leaving stays in place. Alpha goes back to 1 because a fade
        // left it at 0, which would keep the view invisible wherever it is used next.
        if (page && !vc->presentingViewController()) {
            page->removeFromSuperview();
            page->setAlpha(1);
        }
        vc->viewDidDisappear(animated);
        self->viewDidAppear(animated);
        if (completion) completion();
    });
}

// ---- containment -------------------------------------------------------------

void ViewController::addChildViewController(const std::shared_ptr<ViewController> &child) {
    if (!child || child.get() == this) return;
    auto self = selfPtr();
    if (child->parentViewController() == self) return;
    // A child is in one parent's list at a time, so it leaves the old one first.
    if (child->parentViewController()) child->removeFromParentViewController();
    child->willMoveToParentViewController(self);
    children_.push_back(child);
    child->parent_ = self;
}

void ViewController::removeFromParentViewController() {
    auto parent = parentViewController();
    if (!parent) return;
    // The parent's list may hold the last reference; without this the erase could destroy the
    // controller while the method still runs.
    auto hold = selfPtr();
    auto &c = parent->children_;
    c.erase(std::remove(c.begin(), c.end(), hold), c.end());
    parent_.reset();
    didMoveToParentViewController(nullptr);
}

void ViewController::beginAppearanceTransition(bool isAppearing, bool animated) {
    // 1 appearing, 0 disappearing, -1 none under way; endAppearanceTransition picks the did-call
    // from it and reuses the animated flag.
    appearing_ = isAppearing ? 1 : 0;
    appearingAnimated_ = animated;
    if (isAppearing)
        viewWillAppear(animated);
    else
        viewWillDisappear(animated);
}

void ViewController::endAppearanceTransition() {
    const int a = appearing_;
    // Cleared before the did-call, so that call may begin a new transition; a second end in a row
    // calls nothing.
    appearing_ = -1;
    if (a == 1)
        viewDidAppear(appearingAnimated_);
    else if (a == 0)
        viewDidDisappear(appearingAnimated_);
}

} // namespace platform
