// A label that draws a title and an optional subtitle on one line through
// the platform's typesetter: the subtitle follows after a space in a font 8
// points smaller, centred and truncated in the middle; with
// adjustsFontSizeToFitWidth the font size is searched in half-point steps
// and kept in the label's font. The player's title bar and the detail pages
// use it.
#pragma once

#include <string>

#include "platform/gfx/core_text.h"
#include "platform/ui/label.h"

class LumoCoreTextLabel : public platform::Label {
    PLATFORM_DECLARE_CLASS(LumoCoreTextLabel)
public:
    LumoCoreTextLabel();
    explicit LumoCoreTextLabel(const platform::Rect &frame);
    ~LumoCoreTextLabel() override;

    const std::string &title() const { return _title; }
    const std::string &subTitle() const { return _subTitle; }
    void setTitle(const std::string &t);
    void setSubTitle(const std::string &s);
    void setTitle(const std::string &t, const std::string &s);
    float minFontSize() const { return _minFontSize; }
    void setMinFontSize(float s) { _minFontSize = s; }

    // Draws the whole bounds (the rectangle is not used).
    void drawRect(const platform::Rect &rect) override;
    // The line as drawRect lays it out: the composed text (also stored as
    // the label's text), colour, font (after the size search, which updates
    // the label's font) and the smaller subtitle part.
    platform::AttributedString attributedLine();

    // The size the search ends at for text in a box of size, starting from
    // startSize (the search alone, without the long-title rule).
    static float searchFontSize(const std::string &text, const std::string &fontName, float startSize,
                                float minFontSize, platform::Size size);

private:
    void _init();
    std::string _title, _subTitle;
    float _minFontSize = 22.0f;
};
