// The prompt the Wi-Fi transfer page lays over itself when the user leaves
// while an upload is waiting or running: stop (store the "不再提醒" box,
// which starts checked, and leave the page) or cancel (stay). A checked box
// switches the prompt off for later leaves. Main thread only.
#pragma once

#include <memory>

#include "platform/ui/view_controller.h"
#include "widgets/CVCheckButton.h"

class WifiPromptViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(WifiPromptViewController)
public:
    // From the layout file of its name.
    WifiPromptViewController();

    const std::shared_ptr<CVCheckButton> &noPromptCheckButton() const { return noPromptCheckButton_; }
    std::shared_ptr<platform::ViewController> myParentViewController() const { return parent_.lock(); }
    void setMyParentViewController(const std::shared_ptr<platform::ViewController> &p) { parent_ = p; }

    void stopButtonClicked(const platform::Value &sender);
    void cancelButtonClicked(const platform::Value &sender);

    void viewDidLoad() override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

private:
    std::shared_ptr<CVCheckButton> noPromptCheckButton_;
    std::weak_ptr<platform::ViewController> parent_;
};
