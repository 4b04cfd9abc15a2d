// The text engine behind fonts, string drawing and the typesetter: one pango
// font map over a private fontconfig configuration that holds only the
// shipped typeface, and one pango context with fixed font options (no
// hinting, so sizes do not depend on where a text is drawn). Pango is not
// thread-safe: every use holds the engine's lock.
#pragma once

#include <pango/pangocairo.h>

#include <mutex>

#include "platform/gfx/font.h"

namespace platform::text_engine {

std::mutex &lock();
PangoContext *context();                          // with lock() held
PangoFontDescription *describe(const Font &font); // free with pango_font_description_free
// Pango units to points and back.
inline double points(int units) { return static_cast<double>(units) / PANGO_SCALE; }
inline int units(double points) { return static_cast<int>(points * PANGO_SCALE + (points >= 0 ? 0.5 : -0.5)); }

} // namespace platform::text_engine
