// A one-line label that draws a title and, after one space, a smaller
// subtitle in a colour of its own, through the typesetter: the title in the
// label's font and titleColor, the subtitle textSubFontSizeDelta points
// smaller in subtitleColor, truncated at the tail. With the label's
// adjusts-font-size-to-fit-width switch on it searches the point size in
// half-point steps for the largest one at which the line fits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/gfx/core_text.h"
#include "platform/ui/label.h"

class CVSingleLineTwoLabel : public platform::Label {
    PLATFORM_DECLARE_CLASS(CVSingleLineTwoLabel)
public:
    CVSingleLineTwoLabel();
    explicit CVSingleLineTwoLabel(const platform::Rect &frame);
    void initWithCoder(const platform::LayoutNode &node) override;

    const std::string &title() const { return title_; }
    const std::string &subTitle() const { return subTitle_; }
    // Store the text(s) and ask for a redraw.
    void setTitle(const std::string &t);
    void setSubTitle(const std::string &s);
    void setTitle(const std::string &t, const std::string &s);

    // Plain accessors: no redraw.
    uint8_t textAlignmentMode() const { return textAlignmentMode_; } // the typesetter's numbers: 0 left, 1 right, 2 centre
    void setTextAlignmentMode(uint8_t m) { textAlignmentMode_ = m; }
    uint8_t fontSize() const { return fontSize_; } // stored only: the label's font is drawn
    void setFontSize(uint8_t s) { fontSize_ = s; }
    uint8_t subFontSizeDelta() const { return subFontSizeDelta_; }
    void setSubFontSizeDelta(uint8_t d) { subFontSizeDelta_ = d; }
    const platform::Color &titleColor() const { return titleColor_; }
    void setTitleColor(const platform::Color &c) { titleColor_ = c; }
    const platform::Color &subtitleColor() const { return subtitleColor_; }
    void setSubtitleColor(const platform::Color &c) { subtitleColor_ = c; }

    // The attributed line as the last drawing laid it out (empty before).
    const platform::AttributedString &lastLine() const { return lastLine_; }
    // The point size the title was drawn at (after the fit search).
    platform::CGFloat lastPointSize() const { return lastPointSize_; }

    void drawRect(const platform::Rect &rect) override;

private:
    void setDefaults();

    std::string title_, subTitle_;
    uint8_t textAlignmentMode_ = 0;
    uint8_t fontSize_ = 15;
    uint8_t subFontSizeDelta_ = 3;
    platform::Color titleColor_;
    platform::Color subtitleColor_;
    platform::AttributedString lastLine_;
    platform::CGFloat lastPointSize_ = 0;
};
