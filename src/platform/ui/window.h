// The window: the root of the view tree shown on a screen. Its root view
// controller's view is its first subview; views added later go above it,
// but below the window's levels: popovers above the pages, alerts above
// them. A window whose interaction is off takes no touches at all.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/view.h"

namespace platform {

class Screen;
class ViewController;

// One raw touch change as a window backend (or the test driver) reports it:
// a finger by its id, its phase and its place in window coordinates.
struct TouchInput {
    int id = 0;
    TouchPhase phase = TouchPhase::Began;
    Point location;
};

class Window : public View {
    PLATFORM_DECLARE_CLASS(Window)
public:
    Window();
    explicit Window(const Rect &frame);
    ~Window() override;

    const std::shared_ptr<ViewController> &rootViewController() const { return root_; }
    // Puts the controller's view (when it has one) first among the
    // subviews, filling the window; the old root's view leaves.
    virtual void setRootViewController(std::shared_ptr<ViewController> vc);

    // The containers above the pages, made at the first use: each fills the
    // window and is hidden while it holds nothing; a shown one takes every
    // touch outside what it holds.
    enum class Level { Popovers = 0, Alerts = 1 };
    const std::shared_ptr<View> &level(Level l);
    // Hides an empty level, shows one that holds something.
    void updateLevel(Level l);
    // Keeps the levels above every view added to the window.
    void insertSubview(const std::shared_ptr<View> &view, size_t index) override;

    // The screen the window shows on (the main one unless set).
    std::shared_ptr<Screen> screen() const;
    void setScreen(const std::shared_ptr<Screen> &screen) { screen_ = screen; }

    void makeKeyAndVisible();
    bool isKeyWindow() const { return keyWindow() == this; }
    static Window *keyWindow();

    // Delivers the changes of one moment of the touch screen: hit-testing
    // of new touches, the gesture recognisers, then the views' touch methods.
    void handleTouches(const std::vector<TouchInput> &inputs);
    // The application, once it exists.
    std::shared_ptr<Responder> nextResponder() const override { return applicationResponder(); }

private:
    std::shared_ptr<ViewController> root_;
    std::shared_ptr<View> levels_[2];
    std::shared_ptr<Screen> screen_;
};

} // namespace platform
