#include "app/detail/DetailTextView.h"

PLATFORM_DEFINE_CLASS(DetailTextView, platform::View)

DetailTextView::DetailTextView() = default;

DetailTextView::DetailTextView(const platform::Rect &frame) : View(frame) {}

// Made with the first text (a view cannot take subviews while it is built).
void DetailTextView::makeLabel() {
    if (label_) return;
    label_ = std::make_shared<platform::Label>(platform::Rect{{0, 0}, frame().size});
    label_->setBackgroundColor(platform::Color::clearColor());
    label_->setNumberOfLines(0);
    addSubview(label_);
}

void DetailTextView::setFrame(const platform::Rect &frame) {
    View::setFrame(frame);
    if (label_) label_->setFrame({{0, 0}, frame.size});
}

void DetailTextView::setText_WithFont_AndColor(const std::string &text, const platform::Font &font,
                                               const platform::Color &color) {
    text_ = text;
    font_ = font;
    color_ = color;
    keyWords_.clear();
    makeLabel();
    label_->setText(text);
    label_->setFont(font);
    label_->setTextColor(color);
}

void DetailTextView::setKeyWordTextArray_WithFont_AndColor(const std::vector<std::string> &words,
                                                           const platform::Font &font, const platform::Color &color) {
    keyWords_.push_back({words, font, color});
}
