// The player's small views: a toolbar that paints no bar of its own (only its
// items show) and a plain view whose class alone marks where a touch shows
// the hidden controls again.
#pragma once

#include "platform/ui/toolbar.h"
#include "platform/ui/view.h"

class LumoToolbar : public platform::Toolbar {
    PLATFORM_DECLARE_CLASS(LumoToolbar)
public:
    LumoToolbar();
    explicit LumoToolbar(const platform::Rect &frame);
    void initWithCoder(const platform::LayoutNode &node) override;
    // Draws nothing: the bar has a clear background and no fill.
    void drawRect(const platform::Rect &rect) override;

private:
    void _init();
};

class LumoTouchView : public platform::View {
    PLATFORM_DECLARE_CLASS(LumoTouchView)
public:
    LumoTouchView() = default;
    explicit LumoTouchView(const platform::Rect &frame) : platform::View(frame) {}
};
