// A label: text in one font and colour, drawn in its drawRect (which
// subclasses replace), vertically centred. Interaction is off by default.
#pragma once

#include <optional>
#include <string>

#include "platform/gfx/font.h"
#include "platform/gfx/text.h"
#include "platform/ui/view.h"

namespace platform {

class Label : public View {
    PLATFORM_DECLARE_CLASS(Label)
public:
    Label();
    explicit Label(const Rect &frame);

    const std::string &text() const { return text_; }
    virtual void setText(const std::string &text);
    const Font &font() const { return font_; }
    virtual void setFont(const Font &font);
    const Color &textColor() const { return textColor_; }
    virtual void setTextColor(const Color &c);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a);
    LineBreakMode lineBreakMode() const { return lineBreak_; }
    void setLineBreakMode(LineBreakMode m);
    int numberOfLines() const { return lines_; } // 0: as many as fit
    void setNumberOfLines(int n);
    const std::optional<Color> &shadowColor() const { return shadowColor_; }
    void setShadowColor(std::optional<Color> c);
    Size shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(Size s);
    bool adjustsFontSizeToFitWidth() const { return adjusts_; }
    void setAdjustsFontSizeToFitWidth(bool a);
    CGFloat minimumFontSize() const { return minimumFontSize_; }
    void setMinimumFontSize(CGFloat s) { minimumFontSize_ = s; }

    // The font the text is drawn in: the label's font, shrunk for a
    // one-line label that adjusts its font size until the text fits the
    // width (not below minimumFontSize, and not below 1 point).
    Font fittingFont(CGFloat width) const;
    virtual void drawTextInRect(const Rect &rect);
    void drawRect(const Rect &rect) override;
    Size sizeThatFits(Size size) const override;

private:
    Size textSize(const Font &font, CGFloat width) const;

    std::string text_;
    Font font_ = Font::systemFont(17);
    Color textColor_ = Color::blackColor();
    TextAlignment alignment_ = TextAlignment::Left;
    LineBreakMode lineBreak_ = LineBreakMode::TruncateTail;
    int lines_ = 1;
    std::optional<Color> shadowColor_;
    Size shadowOffset_{0, -1};
    bool adjusts_ = false;
    CGFloat minimumFontSize_ = 0;
};

} // namespace platform
