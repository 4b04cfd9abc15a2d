// Navigation: a stack of pages under a bar. The bar shows the top page's
// navigation item (title, left and right custom views); pushing and popping
// slide the pages over 0.35 s when animated.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/gesture.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"

namespace platform {

class NavigationController;

constexpr CGFloat kNavigationBarHeight = 44;
constexpr double kNavigationTransitionDuration = 0.35;
// A pan starting this close to the left edge may pop the top page.
constexpr CGFloat kInteractivePopEdge = 20;

class NavigationBar : public View {
    PLATFORM_DECLARE_CLASS(NavigationBar)
public:
    NavigationBar() : NavigationBar(Rect{0, 0, 1024, kNavigationBarHeight}) {}
    explicit NavigationBar(const Rect &frame) : View(frame) {}

    const std::vector<std::shared_ptr<NavigationItem>> &items() const { return items_; }
    void setItems(std::vector<std::shared_ptr<NavigationItem>> items);
    void pushNavigationItem(const std::shared_ptr<NavigationItem> &item);
    std::shared_ptr<NavigationItem> popNavigationItem();
    std::shared_ptr<NavigationItem> topItem() const { return items_.empty() ? nullptr : items_.back(); }
    // The item below the top one.
    std::shared_ptr<NavigationItem> backItem() const;
    // The title label, made at the first layout.
    const std::shared_ptr<Label> &titleLabel() const { return title_; }

    // Shows the top item: its left custom view at x 5, its right one at
    // width - 5 - its width, both centred vertically, the title between.
    void layoutSubviews() override;
    // The bar's height whatever the width asked.
    Size sizeThatFits(Size size) const override { return {size.width, kNavigationBarHeight}; }

private:
    std::vector<std::shared_ptr<NavigationItem>> items_;
    std::shared_ptr<Label> title_;
    std::vector<std::shared_ptr<View>> shown_; // custom views placed by the last layout
};

// What the delegate hears ("navigationController:willShowViewController:animated:",
// "navigationController:didShowViewController:animated:", declared by its class).
class NavigationControllerDelegate {
public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void navigationController_willShowViewController(NavigationController &, ViewController &, bool) {}
    virtual void navigationController_didShowViewController(NavigationController &, ViewController &, bool) {}
};

class NavigationController : public ViewController, public GestureRecognizerDelegate {
    PLATFORM_DECLARE_CLASS(NavigationController)
public:
    // barClass: the bar's class (a NavigationBar kind; nullptr: NavigationBar).
    explicit NavigationController(const std::shared_ptr<ViewController> &root, const Class *barClass = nullptr);
    // A navigation controller whose root knows it as its parent.
    static std::shared_ptr<NavigationController> create(const std::shared_ptr<ViewController> &root,
                                                        const Class *barClass = nullptr);

    std::shared_ptr<ViewController> rootViewController() const { return stack_.empty() ? nullptr : stack_.front(); }
    std::shared_ptr<ViewController> topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
    std::shared_ptr<ViewController> visibleViewController() const;
    const std::vector<std::shared_ptr<ViewController>> &viewControllers() const { return stack_; }

    virtual void pushViewController(const std::shared_ptr<ViewController> &vc, bool animated);
    // The popped page, or nullptr at the root.
    virtual std::shared_ptr<ViewController> popViewControllerAnimated(bool animated);
    // The popped pages, bottom first.
    virtual std::vector<std::shared_ptr<ViewController>> popToRootViewControllerAnimated(bool animated);
    virtual std::vector<std::shared_ptr<ViewController>> popToViewController(const std::shared_ptr<ViewController> &vc,
                                                                             bool animated);

    const std::shared_ptr<NavigationBar> &navigationBar();
    // The bar's class, for a bar not made yet (a layout file names it for a
    // subclass made by its factory).
    void setNavigationBarClass(const Class *barClass) { barClass_ = barClass; }
    const Class *navigationBarClass() const { return barClass_; }
    bool isNavigationBarHidden() const { return barHidden_; }
    virtual void setNavigationBarHidden(bool hidden, bool animated);

    std::weak_ptr<Object> delegate() const { return delegate_; }
    virtual void setDelegate(const std::weak_ptr<Object> &d) { delegate_ = d; }

    // The left-edge pan that pops the top page (on while enabled).
    bool interactivePopEnabled() const { return popEnabled_; }
    void setInteractivePopEnabled(bool e) { popEnabled_ = e; }
    // The pan's action: lifted past a quarter of the width (or flung
    // right) it pops the top page.
    void handleInteractivePop(const Value &recognizer);
    bool gestureRecognizerShouldBegin(GestureRecognizer &g) override;

    void loadView() override;

private:
    Rect pageFrame() const;
    // Replaces the shown page by the new top: calls, slide and delegate.
    void show(const std::shared_ptr<ViewController> &from, bool forward, bool animated);
    std::vector<std::shared_ptr<ViewController>> popTo(size_t keep, bool animated);

    std::vector<std::shared_ptr<ViewController>> stack_;
    const Class *barClass_;
    std::shared_ptr<NavigationBar> bar_;
    bool barHidden_ = false;
    bool popEnabled_ = true;
    std::weak_ptr<Object> delegate_;
    int transitionSerial_ = 0;
};

} // namespace platform
