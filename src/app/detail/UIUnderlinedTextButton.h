// A text button whose title is underlined: a link-style button (the title
// page's VIP login link). The title is drawn by the title label as for any
// button; the button itself draws one line under it.
#pragma once

#include "platform/ui/button.h"

class UIUnderlinedTextButton : public platform::Button {
    PLATFORM_DECLARE_CLASS(UIUnderlinedTextButton)
public:
    using platform::Button::Button;

    // One line under the title, at the title label's baseline less the
    // font's descent (the descender is negative), across the title label's
    // width, in the title's colour at the context's default width.
    void drawRect(const platform::Rect &rect) override;
};
