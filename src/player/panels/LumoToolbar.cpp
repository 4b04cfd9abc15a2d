/*
 * Gives the toolbar a clear background and an empty drawRect, so only its items show.
 */
#include "player/panels/LumoToolbar.h"

#include "platform/gfx/color.h"

PLATFORM_DEFINE_CLASS(LumoToolbar, platform::Toolbar)
PLATFORM_DEFINE_CLASS(LumoTouchView, platform::View)

LumoToolbar::LumoToolbar() { _init(); }

LumoToolbar::LumoToolbar(const platform::Rect &frame) : platform::Toolbar(frame) { _init(); }

// _init follows the base's reading of the layout, so the clear background replaces one set there.
void LumoToolbar::initWithCoder(const platform::LayoutNode &node) {
    platform::Toolbar::initWithCoder(node);
    _init();
}

void LumoToolbar::_init() { setBackgroundColor(platform::Color::clearColor()); }

void LumoToolbar::drawRect(const platform::Rect &) {}
