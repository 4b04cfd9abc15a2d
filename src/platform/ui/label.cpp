/*
 * Draws one string with an optional shadow, and measures it for layout. Setters store a value and
 * leave the work to the next draw, where fittingFont picks the font, textSize measures the block
 * and drawText paints it. sizeThatFits shares textSize but passes the label's own font, unshrunk.
 * A single line is measured, broken and shrunk by other rules than wrapped text.
 */
#include "platform/ui/label.h"

#include <algorithm>
#include <cmath>

#include "platform/gfx/context.h"

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(Label, "UILabel", View)

Label::Label() : Label(Rect{}) {}

Label::Label(const Rect &frame) : View(frame) {
    setUserInteractionEnabled(false);
    setOpaque(false);
}

void Label::setText(const std::string &text) {
    if (text == text_) return;
    text_ = text;
    setNeedsDisplay();
}

void Label::setFont(const Font &font) {
    font_ = font;
    setNeedsDisplay();
}

void Label::setTextColor(const Color &c) {
    textColor_ = c;
    setNeedsDisplay();
}

void Label::setTextAlignment(TextAlignment a) {
    alignment_ = a;
    setNeedsDisplay();
}

void Label::setLineBreakMode(LineBreakMode m) {
    lineBreak_ = m;
    setNeedsDisplay();
}

void Label::setNumberOfLines(int n) {
    // A negative count becomes 0, which textSize takes as no limit on the height.
    lines_ = std::max(0, n);
    setNeedsDisplay();
}

void Label::setShadowColor(std::optional<Color> c) {
    shadowColor_ = std::move(c);
    setNeedsDisplay();
}

void Label::setShadowOffset(Size s) {
    shadowOffset_ = s;
    setNeedsDisplay();
}

void Label::setAdjustsFontSizeToFitWidth(bool a) {
    adjusts_ = a;
    setNeedsDisplay();
}

Size Label::textSize(const Font &font, CGFloat width) const {
    // One line is measured unwrapped and its width then capped, so text too long for the label
    // reports the width it was given.
    if (lines_ == 1) {
        const Size one = measureText(text_, font);
        return {std::min(one.width, width), one.height};
    }
    // Rounded up to keep room for the last line: 3 lines of 20.4 make 61.2, so the limit is 62.
    const CGFloat height = lines_ == 0 ? kUnlimited : std::ceil(font.lineHeight() * lines_);
    const LineBreakMode mode = lineBreak_ == LineBreakMode::CharWrap ? LineBreakMode::CharWrap : LineBreakMode::WordWrap;
    return measureText(text_, font, {width, height}, mode);
}

Font Label::fittingFont(CGFloat width) const {
    if (!adjusts_ || lines_ != 1 || text_.empty()) return font_;
    const CGFloat floor = std::max<CGFloat>(1, minimumFontSize_);
    Font f = font_;
    // Shrinks a point at a time and lands exactly on the floor: from 12.5 with a floor of 12 the
    // next size is 12, not 11.5. A font already at or below the floor is returned unchanged.
    while (f.pointSize() > floor && measureText(text_, f).width > width)
        f = f.withSize(std::max(floor, f.pointSize() - 1));
    return f;
}

void Label::drawTextInRect(const Rect &rect) {
    GraphicsContext *ctx = currentContext();
    if (!ctx || text_.empty()) return;
    // The font is settled before measuring, so the text is centred by the height of the shrunk
    // font.
    const Font f = fittingFont(rect.width());
    const Size s = textSize(f, rect.width());
    // Centred vertically; one line uses the label's break mode, more lines wrap.
    const Rect r{rect.minX(), rect.minY() + std::floor((rect.height() - s.height) / 2), rect.width(), s.height};
    const LineBreakMode mode = lines_ == 1 ? (lineBreak_ == LineBreakMode::WordWrap || lineBreak_ == LineBreakMode::CharWrap
                                                  ? LineBreakMode::Clip
                                                  : lineBreak_)
                                           : (lineBreak_ == LineBreakMode::CharWrap ? LineBreakMode::CharWrap
                                                                                    : LineBreakMode::WordWrap);
    // The shadow goes first so that the text covers it.
    if (shadowColor_) {
        ctx->setFillColor(*shadowColor_);
        drawText(*ctx, text_, r.offsetBy(shadowOffset_.width, shadowOffset_.height), f, mode, alignment_);
    }
    ctx->setFillColor(textColor_);
    drawText(*ctx, text_, r, f, mode, alignment_);
}

void Label::drawRect(const Rect &rect) { drawTextInRect(rect); }

Size Label::sizeThatFits(Size size) const {
    if (text_.empty()) return {0, 0};
    // One line ignores the offered width and reports its natural one. For wrapped text a width of
    // 0 or less counts as unlimited.
    return textSize(font_, lines_ == 1 ? kUnlimited : (size.width > 0 ? size.width : kUnlimited));
}

} // namespace platform
