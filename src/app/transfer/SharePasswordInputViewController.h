// The PC share host page's password form sheet, for a host that asks for
// one: the typed password goes to the host page through the delegate
// protocol with the page's title; the page reports its page view and clicks
// and dismisses itself through the UI layer.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/value.h"
#include "platform/ui/label.h"
#include "platform/ui/text_input.h"
#include "platform/ui/view_controller.h"

class SharePasswordInputViewControllerDelegate {
public:
    virtual ~SharePasswordInputViewControllerDelegate() = default;
    // [password typed, the page's title]
    virtual void connectHostByPassword(const platform::Value &passwordAndTitle) = 0;
    virtual void sharePasswordInputViewCancelButtonClicked() = 0;
};

class SharePasswordInputViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(SharePasswordInputViewController)
public:
    SharePasswordInputViewController();
    explicit SharePasswordInputViewController(const std::string &nibName);
    ~SharePasswordInputViewController() override;

    std::shared_ptr<platform::Object> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<platform::Object> &d) { delegate_ = d; }
    const std::shared_ptr<platform::Label> &hostNameLabel() const { return hostNameLabel_; }
    const std::shared_ptr<platform::TextField> &passwordInputTextField() const { return passwordInputTextField_; }
    const std::shared_ptr<platform::Label> &errorLabel() const { return errorLabel_; }
    const std::string &hostNameString() const { return hostNameString_; }
    void setHostNameString(const std::string &s) { hostNameString_ = s; }
    bool isShowError() const { return isShowError_; }
    void setIsShowError(bool e) { isShowError_ = e; }

    void viewDidLoad() override;
    // A form sheet's view reaches the window after it has loaded: the field
    // the set-up could not focus yet takes the keyboard now (from 7.0).
    void viewDidAppear(bool animated) override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    void connectButtonClicked(const platform::Value &sender);
    void cancelButtonClicked(const platform::Value &sender);
    void textFieldExit(const platform::Value &sender);
    void onConnect();

    void connectHostByPassword(const platform::Value &passwordAndTitle);
    void sharePasswordInputViewCancelButtonClicked();

    static void registerSharePasswordInputMethods();

private:
    void focusField();
    std::weak_ptr<platform::Object> delegate_;
    std::shared_ptr<platform::Label> hostNameLabel_;
    std::shared_ptr<platform::TextField> passwordInputTextField_;
    std::shared_ptr<platform::Label> errorLabel_;
    std::string hostNameString_;
    bool isShowError_ = false;
};
