// Placeholder of the More page (settings, feedback and about tabs): a
// sheet saying the More page is not built yet, with a close button that
// dismisses it through the UI layer.
#pragma once

#include <memory>

#include "platform/ui/button.h"
#include "platform/ui/view_controller.h"

class MoreViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(MoreViewController)
public:
    MoreViewController();

    void loadView() override;
    void closeButtonClick(const platform::Value &sender);
    std::shared_ptr<platform::Button> closeButton() const { return closeButton_; }

private:
    std::shared_ptr<platform::Button> closeButton_;
};
