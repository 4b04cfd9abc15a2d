// The PC share host page's add-computer form sheet: the user types the
// address of a computer the search did not find; the page checks it and
// hands it to the host page through its delegate protocol, reports its page
// view and clicks, and dismisses itself through the UI layer.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/value.h"
#include "platform/ui/label.h"
#include "platform/ui/text_input.h"
#include "platform/ui/view_controller.h"

class ShareAddComputerViewControllerDelegate {
public:
    virtual ~ShareAddComputerViewControllerDelegate() = default;
    virtual void addComputerByIpAddress(const std::string &address) = 0;
    virtual void shareAddComputerViewCancelButtonClicked() = 0;
};

// The layout file of a page by system version: "<name>1" below 7.0.
std::string shareInputPageNibName(const std::string &name);
// Below 7.0: the "…1" layout files and the keyboard shown 0.5 s late.
bool shareInputPageIsOldSystem();

class ShareAddComputerViewController : public platform::ViewController, public platform::TextFieldDelegate {
    PLATFORM_DECLARE_CLASS(ShareAddComputerViewController)
public:
    ShareAddComputerViewController();
    // From "ShareAddComputerViewController" (or its "…1" form below 7.0).
    explicit ShareAddComputerViewController(const std::string &nibName);
    ~ShareAddComputerViewController() override;

    std::shared_ptr<platform::Object> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<platform::Object> &d) { delegate_ = d; }
    const std::shared_ptr<platform::TextField> &ipInputTextField() const { return ipInputTextField_; }
    const std::shared_ptr<platform::Label> &errorLabel() const { return errorLabel_; }

    // 1 when the text is not a dotted IPv4 address the page accepts, else 0.
    static int checkHostIpFormat(const std::string &text);

    void viewDidLoad() override;
    // A form sheet's view reaches the window after it has loaded: the field
    // the set-up could not focus yet takes the keyboard now (from 7.0).
    void viewDidAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    void addButtonClicked(const platform::Value &sender);
    void cancelButtonClicked(const platform::Value &sender);
    void textFieldExit(const platform::Value &sender);
    void onAddComputer();

    // Forwarded to the delegate when it is set and answers.
    void addComputerByIpAddress(const std::string &address);
    void shareAddComputerViewCancelButtonClicked();

    bool textField_shouldChangeCharactersInRange_replacementString(platform::TextField &, platform::Range,
                                                                   const std::string &) override;
    void textFieldDidBeginEditing(platform::TextField &) override {}

    static void registerShareAddComputerMethods();

private:
    void focusField();
    std::weak_ptr<platform::Object> delegate_;
    std::shared_ptr<platform::TextField> ipInputTextField_;
    std::shared_ptr<platform::Label> errorLabel_;
};

