// View controllers: a lazily loaded view and its life cycle, memory
// warnings, modal presentation (full screen and form sheet), child
// controllers and the navigation item a bar shows.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/object.h"
#include "platform/ui/responder.h"
#include "platform/ui/view.h"

namespace platform {

class BarButtonItem : public Object {
    PLATFORM_DECLARE_CLASS(BarButtonItem)
public:
    std::shared_ptr<View> customView;
};

class NavigationItem : public Object {
    PLATFORM_DECLARE_CLASS(NavigationItem)
public:
    std::string title;
    std::shared_ptr<BarButtonItem> leftBarButtonItem;
    std::shared_ptr<BarButtonItem> rightBarButtonItem;
};

// How a presented controller covers its presenter.
enum ModalPresentationStyle : int {
    ModalPresentationFullScreen = 0,
    ModalPresentationPageSheet = 1,
    ModalPresentationFormSheet = 2,
    ModalPresentationCurrentContext = 3,
};
// How it comes in and goes out when animated.
enum ModalTransitionStyle : int {
    ModalTransitionCoverVertical = 0,
    ModalTransitionFlipHorizontal = 1,
    ModalTransitionCrossDissolve = 2,
    ModalTransitionPartialCurl = 3,
};

// Interface orientations (the device's numbers) and their mask bits.
enum InterfaceOrientation : int {
    InterfaceOrientationPortrait = 1,
    InterfaceOrientationPortraitUpsideDown = 2,
    InterfaceOrientationLandscapeRight = 3,
    InterfaceOrientationLandscapeLeft = 4,
};
constexpr unsigned kInterfaceOrientationMaskLandscape = (1u << 3) | (1u << 4);

// Fixed geometry and timing of presentations.
constexpr double kModalTransitionDuration = 0.3;
constexpr CGFloat kFormSheetWidth = 540, kFormSheetHeight = 620;

class TabBarItem;
class TabBarController;
class NavigationController;

class ViewController : public Responder {
    PLATFORM_DECLARE_CLASS(ViewController)
public:
    // A controller whose layout file is the one named after its class.
    ViewController();
    // nibName nullopt: the class's name.
    explicit ViewController(std::optional<std::string> nibName);
    ~ViewController() override;

    // The layout file's name: the one given, else the class's platform name.
    std::string nibName() const;
    // Names the layout file before the view loads (nullopt: the class's name).
    void setNibName(std::optional<std::string> name) { nibName_ = std::move(name); }

    // The view, loaded at the first read: loadView, then viewDidLoad.
    const std::shared_ptr<View> &view();
    bool isViewLoaded() const { return view_ != nullptr; }
    // Installs v as the view (nullptr unloads it without the unload calls).
    void setView(std::shared_ptr<View> v);
    // Makes the view. The default loads the main bundle's layout file named
    // nibName() with the controller as its owner (the file connects the
    // "view" outlet); without such a file, or when it fails to load (logged),
    // it makes a plain view the size of the screen held landscape. A
    // subclass may build its own and set it.
    virtual void loadView();
    virtual void viewDidLoad() {}

    // Appearance, sent by presentations, navigation and tab bars.
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    // After the view laid out its subviews.
    virtual void viewDidLayoutSubviews() {}

    // Memory warnings: the default drops a loaded view that is not in a
    // window (viewWillUnload, then viewDidUnload).
    virtual void didReceiveMemoryWarning();
    virtual void viewWillUnload() {}
    virtual void viewDidUnload() {}
    // Every live controller hears the warning, in creation order.
    static void sendMemoryWarningToAll();

    std::string title() const { return title_; }
    virtual void setTitle(const std::string &t);
    // What a navigation bar shows for this controller; its title follows setTitle.
    std::shared_ptr<NavigationItem> navigationItem = std::make_shared<NavigationItem>();
    // What a tab bar shows for this controller, made at the first use with
    // the title; setTitle sets its title too.
    const std::shared_ptr<TabBarItem> &tabBarItem();
    void setTabBarItem(std::shared_ptr<TabBarItem> item) { tabBarItem_ = std::move(item); }
    // The nearest tab bar controller among the parents, or nullptr.
    std::shared_ptr<TabBarController> tabBarController() const;
    // The nearest navigation controller among the parents, or nullptr.
    // Virtual: a page that is shown inside another page without being one
    // of a stack's pages answers nullptr.
    virtual std::shared_ptr<NavigationController> navigationController() const;
    bool wantsFullScreenLayout() const { return wantsFullScreenLayout_; }
    void setWantsFullScreenLayout(bool w) { wantsFullScreenLayout_ = w; }

    // Orientation: landscape only.
    virtual bool shouldAutorotateToInterfaceOrientation(int orientation) const;
    virtual bool shouldAutorotate() const { return true; }
    virtual unsigned supportedInterfaceOrientations() const { return kInterfaceOrientationMaskLandscape; }
    int interfaceOrientation() const { return InterfaceOrientationLandscapeRight; }

    // ---- modal presentation ----
    int modalPresentationStyle() const { return presentationStyle_; }
    // Whether the keyboard stays when a field of this presented page gives
    // it up: yes for a form sheet by default.
    virtual bool disablesAutomaticKeyboardDismissal() const {
        return presentationStyle_ == ModalPresentationFormSheet;
    }
    void setModalPresentationStyle(int s) { presentationStyle_ = s; }
    int modalTransitionStyle() const { return transitionStyle_; }
    void setModalTransitionStyle(int s) { transitionStyle_ = s; }
    // The old calls go through the new ones, so an override of either
    // new call sees both.
    virtual void presentModalViewController(const std::shared_ptr<ViewController> &vc, bool animated);
    virtual void dismissModalViewControllerAnimated(bool animated);
    virtual void presentViewController(const std::shared_ptr<ViewController> &vc, bool animated,
                                       std::function<void()> completion = nullptr);
    // Sent to a presenter it dismisses what it presented (with everything
    // presented above that); sent to a presented controller that presents
    // nothing, it dismisses that controller.
    virtual void dismissViewControllerAnimated(bool animated, std::function<void()> completion = nullptr);
    std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
    std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }
    std::shared_ptr<ViewController> modalViewController() const { return presented_; }

    // ---- containment ----
    std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }
    // Virtual: a page that must act when it leaves its container (popped,
    // or removed with its parent) overrides it.
    virtual void setParentViewController(const std::shared_ptr<ViewController> &p) { parent_ = p; }
    const std::vector<std::shared_ptr<ViewController>> &childViewControllers() const { return children_; }
    // Adds child (sending it willMoveToParentViewController(this)); the
    // caller places its view and sends didMoveToParentViewController.
    virtual void addChildViewController(const std::shared_ptr<ViewController> &child);
    // Leaves the parent (sending didMoveToParentViewController(nullptr));
    // the caller sends willMove… first.
    virtual void removeFromParentViewController();
    virtual void willMoveToParentViewController(const std::shared_ptr<ViewController> & /*parent*/) {}
    virtual void didMoveToParentViewController(const std::shared_ptr<ViewController> & /*parent*/) {}
    // Explicit appearance transitions of a child: begin sends the will-call,
    // end the matching did-call.
    void beginAppearanceTransition(bool isAppearing, bool animated);
    void endAppearanceTransition();

    // The view's superview.
    std::shared_ptr<Responder> nextResponder() const override { return view_ ? view_->superview() : nullptr; }

private:
    std::shared_ptr<ViewController> selfPtr();
    void finishPresentation(const std::shared_ptr<ViewController> &vc, bool animated, std::function<void()> completion);
    void dismissPresented(bool animated, std::function<void()> completion);

    std::optional<std::string> nibName_;
    std::shared_ptr<View> view_;
    std::string title_;
    std::shared_ptr<TabBarItem> tabBarItem_;
    bool wantsFullScreenLayout_ = false;
    int presentationStyle_ = ModalPresentationFullScreen;
    int transitionStyle_ = ModalTransitionCoverVertical;
    std::shared_ptr<ViewController> presented_;
    std::weak_ptr<ViewController> presenting_, parent_;
    std::vector<std::shared_ptr<ViewController>> children_;
    // Where the presenter's view was in its window while covered.
    std::weak_ptr<View> coveredSuperview_;
    size_t coveredIndex_ = 0;
    // The form sheet's views, kept by the presented controller.
    std::shared_ptr<View> dimmingView_, sheetContainer_;
    int appearing_ = -1; // -1 none, 0 disappearing, 1 appearing
    bool appearingAnimated_ = false;
};

} // namespace platform
