// A label that draws its text as one attributed string: the whole text in
// one font and colour, and chosen key words of it in another font and
// colour. The label's own drawing (its font, colour and alignment) is not
// used: only the attributed string is drawn, from the top-left corner of the
// view, wrapped to its width; text that does not fit its height is not
// drawn. Ranges are UTF-16 units.
//
// Call setText_WithFont_AndColor first, then
// setKeyWordTextArray_WithFont_AndColor as often as needed: each call adds
// its highlights to those of the earlier ones. Both mark the view for
// redrawing.
#pragma once

#include <string>
#include <vector>

#include "platform/gfx/color.h"
#include "platform/gfx/core_text.h"
#include "platform/gfx/font.h"
#include "platform/ui/label.h"

class DetailTextView : public platform::Label {
    PLATFORM_DECLARE_CLASS(DetailTextView)
public:
    // One highlighting call as it was made.
    struct KeyWords {
        std::vector<std::string> words;
        platform::Font font;
        platform::Color color;
    };

    DetailTextView();
    explicit DetailTextView(const platform::Rect &frame);

    // The whole text and its normal style; earlier highlights are gone.
    void setText_WithFont_AndColor(const std::string &text, const platform::Font &font, const platform::Color &color);
    // The first occurrence of each key word (plain, case-sensitive) in the
    // key-word style; words not in the text are skipped, and where ranges
    // overlap the later word wins.
    void setKeyWordTextArray_WithFont_AndColor(const std::vector<std::string> &words, const platform::Font &font,
                                               const platform::Color &color);

    // Draws the attributed string; nothing while the text was never set.
    void drawRect(const platform::Rect &rect) override;

    const platform::AttributedString &resultAttributedString() const { return result_; }
    // The normal style and the highlighting calls since the last text.
    const platform::Font &textFont() const { return font_; }
    const platform::Color &textColor() const { return color_; }
    const std::vector<KeyWords> &keyWords() const { return keyWords_; }

private:
    platform::AttributedString result_;
    bool hasText_ = false;
    platform::Font font_;
    platform::Color color_;
    std::vector<KeyWords> keyWords_;
};
