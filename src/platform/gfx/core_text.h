// The subset of the platform's typesetter the screens use: attributed
// strings with per-range font, colour and paragraph style, framesetters that
// report how much of a string fits a size, frames laid out in a rectangle,
// and lines. Ranges count UTF-16 units.
//
// The typesetter draws in y-up space, as the platform's does: a frame's
// first line sits at the top (largest y) of its rectangle and glyphs grow
// towards larger y. Inside a view's y-down drawing the caller flips first
// (translate by the height, scale y by -1); unflipped, the text comes out
// mirrored.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/strings.h"
#include "platform/gfx/color.h"
#include "platform/gfx/font.h"
#include "platform/gfx/text.h"

namespace platform {

class GraphicsContext;

// The typesetter's own alignment numbers, distinct from the views' ones.
enum class CTTextAlignment { Left = 0, Right = 1, Center = 2, Justified = 3, Natural = 4 };

struct ParagraphStyle {
    CTTextAlignment alignment = CTTextAlignment::Natural;
    LineBreakMode lineBreakMode = LineBreakMode::WordWrap;
};

class AttributedString {
public:
    explicit AttributedString(std::string text = {}) : text_(std::move(text)) {}
    const std::string &string() const { return text_; }
    size_t length() const { return utf16Length(text_); }

    // Later settings win over earlier ones where ranges overlap. Ranges past
    // the end are clamped.
    void setFont(Range r, const Font &font);
    void setForegroundColor(Range r, const Color &color);
    void setParagraphStyle(Range r, const ParagraphStyle &style);

    struct Attributes {
        Font font;                    // Helvetica 12 when none was set
        Color color;                  // black when none was set
        ParagraphStyle paragraph;
    };
    Attributes attributesAt(size_t index) const;

    // Runs of equal attributes, in order (the typesetter's input).
    struct Run {
        Range range;
        std::optional<Font> font;
        std::optional<Color> color;
        std::optional<ParagraphStyle> paragraph;
    };
    const std::vector<Run> &settings() const { return runs_; }

private:
    std::string text_;
    std::vector<Run> runs_; // in the order they were set
};

struct TextLayoutData; // the laid-out text, shared by a frame and its lines

class Line {
public:
    Range stringRange() const { return range_; }
    // The width, and the ascent, descent and leading through the pointers.
    double typographicBounds(CGFloat *ascent, CGFloat *descent, CGFloat *leading) const;
    // Draws the line with its baseline origin at the context's text position.
    void draw(GraphicsContext &ctx) const;
    // A line of the whole string, unwrapped.
    static Line withAttributedString(const AttributedString &s);

private:
    friend class Frame;
    friend class Framesetter;
    std::shared_ptr<const TextLayoutData> layout_;
    int index_ = 0;
    Range range_;
};

class Frame {
public:
    Range stringRange() const { return range_; }
    Range visibleStringRange() const { return visible_; }
    const std::vector<Line> &lines() const { return lines_; }
    // Baseline origins of the lines, relative to the rectangle's bottom-left (y up).
    std::vector<Point> lineOrigins() const;
    const Rect &pathRect() const { return rect_; }
    void draw(GraphicsContext &ctx) const;

private:
    friend class Framesetter;
    std::shared_ptr<const TextLayoutData> layout_;
    Rect rect_;
    Range range_, visible_;
    std::vector<Line> lines_;
};

class Framesetter {
public:
    explicit Framesetter(AttributedString s) : string_(std::move(s)) {}
    // The size the range needs within constraints, and through fitRange the
    // part of it that fits (whole lines within the height). A length of 0
    // means to the end of the string.
    Size suggestFrameSize(Range range, Size constraints, Range *fitRange) const;
    Frame createFrame(Range range, const Rect &rect) const;

private:
    AttributedString string_;
};

// How much of one text fits one box in one font after another, for a search
// over font sizes: the text is laid out once and only its font changes
// between measurements. Each answer is the length of the fit range that a
// framesetter of the text, with the font and the paragraph style over its
// whole length, gives for the box.
class FitMeasure {
public:
    FitMeasure(std::string text, const ParagraphStyle &paragraph, Size box);
    ~FitMeasure();
    FitMeasure(const FitMeasure &) = delete;
    FitMeasure &operator=(const FitMeasure &) = delete;
    size_t fitLength(const Font &font);
    // Whether fitLength(font) is the whole text. Where the answer shows
    // without it (every line fits the width as it stands, or a line that
    // must break cannot fit its second part in the height), the text is not
    // laid out at the box's width, which costs the most.
    bool fitsWhole(const Font &font);

private:
    struct Data;
    std::unique_ptr<Data> d_;
};

} // namespace platform
