// Measuring and drawing plain text (the platform's string-drawing forms).
//
// Sizes are rounded up to whole points. Truncating and clipping modes lay the
// text out on one line; the wrapping modes wrap at the given width. Layouts
// are cached, and measuring is safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/gfx/color.h"
#include "platform/gfx/font.h"
#include "platform/gfx/geometry.h"

namespace platform {

class GraphicsContext;

enum class LineBreakMode { WordWrap = 0, CharWrap = 1, Clip = 2, TruncateHead = 3, TruncateTail = 4, TruncateMiddle = 5 };
// The view classes' alignment numbers (0 left, 1 centre, 2 right).
enum class TextAlignment { Left = 0, Center = 1, Right = 2 };

inline constexpr CGFloat kUnlimited = 3.4028235e38f; // the largest float, as callers pass it

// The size of text on one line.
Size measureText(std::string_view text, const Font &font);
// The size of text laid out within constraint (width to wrap at, height that
// limits the lines counted; at least one line).
Size measureText(std::string_view text, const Font &font, Size constraint, LineBreakMode mode);

// Draws text into rect of ctx in the context's fill colour, from the top of
// rect, and returns the size drawn.
Size drawText(GraphicsContext &ctx, std::string_view text, const Rect &rect, const Font &font, LineBreakMode mode,
              TextAlignment alignment);
// Draws one line of text with its top left at p.
Size drawText(GraphicsContext &ctx, std::string_view text, Point p, const Font &font);

// Geometry tests can replace the typeface's measurements with fixed ones:
// every character advances advance x the point size, every line is
// lineHeight x the point size. Drawing is unchanged. Off by default.
void useFixedAdvanceMetrics(CGFloat advance = 0.5f, CGFloat lineHeight = 1.25f);
void useTypefaceMetrics();

// The layout cache, for tests and benchmarks.
struct TextCacheStats {
    size_t entries = 0;
    uint64_t hits = 0, misses = 0;
};
TextCacheStats textCacheStats();
void clearTextCache();

} // namespace platform
