// One alert of the application's alert queue: a title (kept, not drawn), the
// message shown in the box, the button titles left to right with a look
// each (2 green, anything else grey), and a block run once with the pressed
// button's index after the alert has been dismissed. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/object.h"

class CVAlertView2 : public platform::Object {
    PLATFORM_DECLARE_CLASS(CVAlertView2)
public:
    using AfterDismiss = std::function<void(int64_t buttonIndex)>;

    CVAlertView2() = default;
    // Sets title, message, buttons and block, in that order.
    CVAlertView2(const std::string &title, const std::string &message, const std::vector<std::string> &buttons,
                 AfterDismiss afterDismiss);
    static std::shared_ptr<CVAlertView2> alertViewWithTitle(const std::string &title, const std::string &message,
                                                            const std::vector<std::string> &buttons,
                                                            AfterDismiss afterDismiss);

    const std::string &title() const { return title_; }
    void setTitle(const std::string &t) { title_ = t; }
    const std::string &message() const { return message_; }
    void setMessage(const std::string &m) { message_ = m; }
    const std::vector<std::string> &buttons() const { return buttons_; }
    // Stores the titles; every button's style becomes 2.
    void setButtons(const std::vector<std::string> &buttons);
    const std::vector<int64_t> &buttonsStyle() const { return buttonsStyle_; }
    void setButtonsStyle(const std::vector<int64_t> &styles) { buttonsStyle_ = styles; }
    // One button's style; an index at or past the end is ignored.
    void setButtonStyle(int64_t style, int64_t index);
    const AfterDismiss &blockAfterDismiss() const { return afterDismiss_; }
    void setBlockAfterDismiss(AfterDismiss block) { afterDismiss_ = std::move(block); }
    // Runs the block with index, once: the block is given up first.
    void runBlockAfterDismiss(int64_t index);

    // Hands the alert to the shared manager's show: and dismiss:button:.
    void show();
    void dismiss(int64_t index);

private:
    std::string title_, message_;
    std::vector<std::string> buttons_;
    std::vector<int64_t> buttonsStyle_;
    AfterDismiss afterDismiss_;
};
