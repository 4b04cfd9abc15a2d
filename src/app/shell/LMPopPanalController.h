// Three small panels for the screens: the network-advice panel (a
// "不再提醒" check button and OK), the Wi-Fi panel (a check button, cancel
// and OK), both shown as the UI layer's form sheet and telling a delegate
// which button was pressed, and a plain message panel placed in the middle
// of a view that takes itself away after its time-out. OK stores the check
// button's state in a user-default flag (LMPopPanalUtility) so a screen can
// decide whether to show the panel again. Landscape only; main thread.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/perform.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"

class LMPopPanalController;

// What a panel's delegate hears; both required.
class LMPopPanalDelegate {
public:
    virtual ~LMPopPanalDelegate() = default;
    // OK was pressed; the index is always 0.
    virtual void lmPopPanalCtrl_clickedButtonAtIndex(LMPopPanalController &panel, int64_t index) = 0;
    // Cancel was pressed.
    virtual void lmPopPanalcancelButtonClick(LMPopPanalController &panel) = 0;
};

class LMPopPanalController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(LMPopPanalController)
public:
    // The plain message panel (its layout file is named after the class);
    // nibName names another panel's file.
    LMPopPanalController();
    explicit LMPopPanalController(const std::string &nibName);
    // Stops a running time-out.
    ~LMPopPanalController() override;

    // Build and present the panels (see the file comment); the panel is
    // returned for the caller's userData and tag.
    static std::shared_ptr<LMPopPanalController> showNetAdvicePopPanalWithDelegate(const platform::ObjectPtr &delegate);
    static std::shared_ptr<LMPopPanalController> showWifiPopPanalWithDelegate(const platform::ObjectPtr &delegate);
    // The plain panel with the message in view, for 2 s.
    static std::shared_ptr<LMPopPanalController> defautPopPanalWithMessage(const std::string &message,
                                                                           const std::shared_ptr<platform::View> &view);

    // The panels built as above, with their buttons acting on them, without
    // a delegate and not presented.
    static std::shared_ptr<LMPopPanalController> initWithNetAdviceStyle();
    static std::shared_ptr<LMPopPanalController> initWithWifiStyle();

    // Presented and ended through the UI layer's form sheet, animated.
    void show();
    void dismiss();

    void setMessage(const std::string &message);
    double timeout() const { return timeout_; }
    void setTimeout(double seconds) { timeout_ = seconds; }
    // The plain panel: replaces a message (tag 7000) the view holds, centres
    // this one in it and starts the time-out when there is one.
    void showInView(const std::shared_ptr<platform::View> &view);
    // The time-out: the timer stops and the panel's view leaves its parent.
    void dismissIfTimeout(const platform::Value &timer);

    // The buttons' actions (the sender is the pressed button).
    void onOkButtonClicked(const platform::Value &sender);
    void onCancelBtnClick(const platform::Value &sender);

    // Not retained.
    platform::ObjectPtr delegate() const { return delegate_.lock(); }
    void setDelegate(const platform::ObjectPtr &d) { delegate_ = d; }
    const platform::Value &userData() const { return userData_; }
    void setUserData(const platform::Value &v) { userData_ = v; }
    const std::shared_ptr<platform::Label> &messageLabel() const { return messageLabel_; }
    const std::shared_ptr<platform::Timer> &timer() const { return timer_; }

private:
    static void registerMethods();
    void stopTimer();
    void connect(int64_t tag, const char *selector);

    std::shared_ptr<platform::Label> messageLabel_;
    std::shared_ptr<platform::Timer> timer_;
    double timeout_ = 0;
    std::weak_ptr<platform::Object> delegate_;
    platform::Value userData_;
};
