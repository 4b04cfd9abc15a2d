// The player's message box: shows one LumoAlertView at a time with a
// message, a title, a row of buttons, a tag, a delegate, an optional offset
// from the centre and an optional time-out, and refuses a request identical
// to the box on screen.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/panels/LumoAlertView.h"

class LumoMessageBox : public platform::Object {
    PLATFORM_DECLARE_CLASS(LumoMessageBox)
public:
    LumoMessageBox() = default;
    // Releases the current box without closing it.
    ~LumoMessageBox() override = default;

    // The message first, the title second (nullopt: no text, which differs
    // from an empty one). The first button title is the cancel button
    // (index 0), the rest follow in order; nullopt buttons are no buttons.
    void MessageBox(const std::optional<std::string> &message, const std::optional<std::string> &title, int64_t tag,
                    const platform::ObjectPtr &delegate, const std::optional<std::vector<std::string>> &buttons,
                    platform::Point offset, double timeOut);
    void MessageBox(const std::optional<std::string> &message, const std::optional<std::string> &title, int64_t tag,
                    const platform::ObjectPtr &delegate, const std::optional<std::vector<std::string>> &buttons,
                    double timeOut) {
        MessageBox(message, title, tag, delegate, buttons, platform::Point{0, 0}, timeOut);
    }
    // A box with the title, no message and no time-out, with view placed
    // under its last label (2 points apart) and the buttons moved down.
    void MessageBox(const std::string &title, const std::shared_ptr<platform::View> &customView, int64_t tag,
                    const platform::ObjectPtr &delegate, const std::optional<std::vector<std::string>> &buttons);

    const std::shared_ptr<LumoAlertView> &getCurrentMessageBox() const { return _alertView; }
    // Closes the current box with index 0, unanimated, with no delegate to
    // hear it or refuse, and forgets it.
    void killCurrentMessageBox();
    void letCurrentMessageBoxResign();

private:
    bool isDuplicate(const std::optional<std::string> &message, const std::optional<std::string> &title, int64_t tag,
                     const platform::ObjectPtr &delegate,
                     const std::optional<std::vector<std::string>> &buttons) const;
    std::shared_ptr<LumoAlertView> _alertView;
};
