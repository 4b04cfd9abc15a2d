/*
 * Holds the data of one alert and leaves queueing and drawing to the shared manager. show() and
 * dismiss() pass the alert itself to that manager, which reads the texts and styles while building
 * the box and calls runBlockAfterDismiss() once the alert has left its stack. Both need the alert
 * to be owned by a shared_ptr, as alertViewWithTitle() makes it.
 */
#include "app/shell/CVAlertView2.h"

#include "app/shell/CVAlertViewManager.h"

PLATFORM_DEFINE_CLASS(CVAlertView2, platform::Object)

CVAlertView2::CVAlertView2(const std::string &title, const std::string &message,
                           const std::vector<std::string> &buttons, AfterDismiss afterDismiss) {
    setTitle(title);
    setMessage(message);
    setButtons(buttons);
    setBlockAfterDismiss(std::move(afterDismiss));
}

std::shared_ptr<CVAlertView2> CVAlertView2::alertViewWithTitle(const std::string &title, const std::string &message,
                                                               const std::vector<std::string> &buttons,
                                                               AfterDismiss afterDismiss) {
    return std::make_shared<CVAlertView2>(title, message, buttons, std::move(afterDismiss));
}

void CVAlertView2::setButtons(const std::vector<std::string> &buttons) {
    buttons_ = buttons;
    buttonsStyle_.assign(buttons.size(), 2);
}

void CVAlertView2::setButtonStyle(int64_t style, int64_t index) {
    // The titles and the styles can differ in length after setButtonsStyle(), so the index has to
    // fit both lists.
    if (index < 0 || static_cast<size_t>(index) >= buttons_.size() || static_cast<size_t>(index) >= buttonsStyle_.size())
        return;
    buttonsStyle_[static_cast<size_t>(index)] = style;
}

void CVAlertView2::runBlockAfterDismiss(int64_t index) {
    // Emptying the member first means a block that dismisses this alert again cannot run twice.
    AfterDismiss block = std::move(afterDismiss_);
    afterDismiss_ = nullptr;
    if (block) block(index);
}

void CVAlertView2::show() {
    CVAlertViewManager::sharedAlertViewManager()->show(std::static_pointer_cast<CVAlertView2>(shared_from_this()));
}

void CVAlertView2::dismiss(int64_t index) {
    CVAlertViewManager::sharedAlertViewManager()->dismiss(std::static_pointer_cast<CVAlertView2>(shared_from_this()),
                                                          index);
}
