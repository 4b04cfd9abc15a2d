// The end view: the small panel laid over the video when a title has ended,
// with a button back to the list and one to the application's store page.
// It does neither itself: it removes its view, tells its delegate
// (LumoViewControllerDelegate, which the advertising views use too) and
// reports the click.
#pragma once

#include <memory>

#include "platform/foundation/perform.h"
#include "platform/ui/button.h"
#include "platform/ui/view_controller.h"

// What the end view and the advertising views tell the player screen; both
// calls are optional and sent only when the delegate declares them.
class LumoViewControllerDelegate {
public:
    virtual ~LumoViewControllerDelegate() = default;
    virtual void viewControllerDidClose(const platform::Value & /*sender*/) {}
    virtual void viewControllerDidGotoAppStore(const platform::Value & /*sender*/) {}
};

class LumoCloseViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(LumoCloseViewController)
public:
    // initWithNibName:bundle: ignores both: the layout is always
    // "LumoCloseViewController" of the player's resource bundle.
    LumoCloseViewController();
    ~LumoCloseViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override {
        return orientation == 3 || orientation == 4;
    }

    // The panel's origin: (313, 208) full screen, (131, 10) in the small
    // window; its size stays.
    void setBackgroundViewFrame(bool fullScreen);
    // Held weakly; nil also stops the countdown.
    void setDelegate(const std::weak_ptr<platform::Object> &delegate);
    std::shared_ptr<platform::Object> delegate() const { return delegate_.lock(); }

    // The buttons' actions.
    void close(const platform::Value &sender);
    void gotoAppStore(const platform::Value &sender);
    // One countdown tick: the back button counts 9 down to 0, the eleventh
    // tick closes as the button does.
    void timerProc(const platform::Value &timer);

    std::shared_ptr<platform::Button> closeButton;
    std::shared_ptr<platform::View> backgroundView;
    unsigned repeatCount() const { return _repeatCount; }
    const std::shared_ptr<platform::Timer> &closeTimer() const { return _closeTimer; }
    // Nothing in the application starts the countdown; a caller may.
    void setCloseTimer(std::shared_ptr<platform::Timer> t) { _closeTimer = std::move(t); }

private:
    void stopTimer();
    std::weak_ptr<platform::Object> delegate_;
    std::shared_ptr<platform::Timer> _closeTimer;
    unsigned _repeatCount = 0;
};
