// The window: the root of the view tree shown on a screen. Its root view
// controller's view is its first subview; views added later go above it. A
// window whose interaction is off takes no touches at all.
#pragma once

#include <memory>

#include "platform/ui/view.h"

namespace platform {

class ViewController;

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

    void makeKeyAndVisible();
    bool isKeyWindow() const { return keyWindow() == this; }
    static Window *keyWindow();

private:
    std::shared_ptr<ViewController> root_;
};

} // namespace platform
