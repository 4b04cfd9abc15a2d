/*
 * Builds result_ when the text is set, restyles parts of it for key words and paints it in
 * drawRect. Key words are looked up in the label's own text but styled in result_, so both must
 * hold the same string.
 */
#include "app/detail/DetailTextView.h"

#include "platform/foundation/strings.h"
#include "platform/gfx/context.h"

PLATFORM_DEFINE_CLASS(DetailTextView, platform::Label)

DetailTextView::DetailTextView() = default;

DetailTextView::DetailTextView(const platform::Rect &frame) : Label(frame) {}

void DetailTextView::setText_WithFont_AndColor(const std::string &text, const platform::Font &font,
                                               const platform::Color &color) {
    // The label keeps the text too, because the key-word search reads text().
    setText(text);
    platform::AttributedString s(text);
    const platform::Range whole{0, s.length()};
    s.setForegroundColor(whole, color);
    s.setFont(whole, platform::Font(font.fontName(), font.pointSize()));
    result_ = std::move(s);
    hasText_ = true;
    font_ = font;
    color_ = color;
    keyWords_.clear();
    setNeedsDisplay();
}

void DetailTextView::setKeyWordTextArray_WithFont_AndColor(const std::vector<std::string> &words,
                                                           const platform::Font &font, const platform::Color &color) {
    keyWords_.push_back({words, font, color});
    std::vector<platform::Range> found;
    for (const std::string &word : words) {
        const platform::Range r = platform::rangeOfString(text(), word);
        if (r.length == 0 || r.location == platform::kNotFound) continue;
        found.push_back(r);
    }
    const platform::Font keyFont(font.fontName(), font.pointSize());
    for (const platform::Range &r : found) {
        result_.setForegroundColor(r, color);
        result_.setFont(r, keyFont);
    }
    setNeedsDisplay();
}

void DetailTextView::drawRect(const platform::Rect &) {
    if (!hasText_) return;
    platform::GraphicsContext *ctx = platform::currentContext();
    if (!ctx) return;
    const platform::Size size = bounds().size;
    ctx->saveGState();
    // Text is laid out with y growing upwards, while the view's y grows downwards. The two calls
    // turn y into height - y: in a view 100 high, layout y 100, the top, lands at 0. restoreGState
    // undoes this for whatever is drawn next.
    ctx->scaleCTM(1, -1);
    ctx->translateCTM(0, -size.height);
    const platform::Framesetter setter(result_);
    const platform::Frame frame = setter.createFrame({0, 0}, platform::Rect{0, 0, size.width, size.height});
    ctx->setTextPosition(0, 0);
    frame.draw(*ctx);
    ctx->restoreGState();
}
