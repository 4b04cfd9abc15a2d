// The text view with highlighted key words, until the detail screens build
// it: it keeps the whole text with its font and colour and each group of
// key words with theirs, and shows the text in one label, without the
// highlights.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/color.h"
#include "platform/gfx/font.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

class DetailTextView : public platform::View {
    PLATFORM_DECLARE_CLASS(DetailTextView)
public:
    struct KeyWords {
        std::vector<std::string> words;
        platform::Font font;
        platform::Color color;
    };

    DetailTextView();
    explicit DetailTextView(const platform::Rect &frame);

    // The whole text in one font and colour; forgets the key words.
    void setText_WithFont_AndColor(const std::string &text, const platform::Font &font, const platform::Color &color);
    // Every occurrence of each word would be drawn in the font and colour.
    void setKeyWordTextArray_WithFont_AndColor(const std::vector<std::string> &words, const platform::Font &font,
                                               const platform::Color &color);

    const std::string &text() const { return text_; }
    const platform::Font &textFont() const { return font_; }
    const platform::Color &textColor() const { return color_; }
    const std::vector<KeyWords> &keyWords() const { return keyWords_; }
    const std::shared_ptr<platform::Label> &label() const { return label_; }

    void setFrame(const platform::Rect &frame) override;

private:
    void makeLabel();
    std::string text_;
    platform::Font font_;
    platform::Color color_;
    std::vector<KeyWords> keyWords_;
    std::shared_ptr<platform::Label> label_;
};
