// The name bubble of the local pages: a transparent view as large as the
// page's view that holds an arrow and a box with the full name while it is
// shown, and that any touch removes.
#pragma once

#include <string>

#include "platform/ui/view.h"

class PopView : public platform::View {
    PLATFORM_DECLARE_CLASS(PopView)
public:
    PopView();
    explicit PopView(const platform::Rect &frame);

    // Shows text in view with the arrow's tip at point, the box kept within
    // the band [left, left + maxWidth]. Nothing while the bubble already
    // lies in view, when point.x < left + 5, or when maxWidth < 9.
    void showText_inView_atPoint_leftPosition_maxWidth(const std::string &text, const platform::ViewPtr &view,
                                                       platform::Point point, platform::CGFloat left,
                                                       platform::CGFloat maxWidth);
    // Removes the bubble's views and the pop view itself.
    void dismiss();

    void touchesBegan(const platform::TouchSet &touches, platform::Event *event) override;
};
