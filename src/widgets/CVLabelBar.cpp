/*
 * Lays out short texts in a row, in two ways. The bar turns a text into a disabled button styled
 * from the framework configuration and scrolls when the row outgrows it. The group takes ready
 * labels, fits them to their text and widens itself to hold them.
 */
#include "widgets/CVLabelBar.h"

#include "framework/CV/CVFramework.h"
#include "widgets/UIImage+CVUI.h"
#include "widgets/UILabel+CVUI.h"
#include "widgets/UIView+x.h"

using platform::CGFloat;
using platform::Rect;

PLATFORM_DEFINE_CLASS(CVLabelBar, platform::ScrollView)
PLATFORM_DEFINE_CLASS(CVLabelGroup, platform::View)

namespace {
constexpr CGFloat kLabelBarGap = 4;
constexpr CGFloat kLabelBarFontSize = 12;
} // namespace

// ---- the bar ----

CVLabelBar::CVLabelBar() : CVLabelBar(Rect{}) {}

CVLabelBar::CVLabelBar(const Rect &frame) : ScrollView(frame) {
    setAlwaysBounceHorizontal(true);
    setShowsHorizontalScrollIndicator(false);
}

std::shared_ptr<platform::Button> CVLabelBar::createLabelBtn(const std::string &text) {
    const CVFrameworkConfig &config = *CVFramework::getConfig();
    const _tagSCVValueConfig values = config.CVVC();
    const platform::Font font = platform::Font::systemFont(kLabelBarFontSize);
    // The left inset is the only padding added: a text 30 wide with a left inset of 10 gives a
    // button 40 wide.
    const CGFloat w = platform::measureText(text, font).width + values.sLabelBtnInsets.left;
    const CGFloat h = values.fLabelBtnHeight;
    auto button = std::make_shared<platform::Button>(Rect{0, 0, w, h});
    // Stays null when the configuration names no image, and the button then gets no background
    // picture.
    platform::ImagePtr background;
    if (config.imgLabelBtnBK()) {
        const CVInsets &in = values.sLabelBtnInsets;
        background = cv_stretchToImageWithCapInsets(platform::Image::named(*config.imgLabelBtnBK()),
                                                    {in.top, in.left, in.bottom, in.right}, {w, h});
    }
    button->setTitle(text, platform::kControlStateNormal);
    button->setBackgroundImage(background, platform::kControlStateNormal);
    if (config.clrLabelBarText()) button->setTitleColor(*config.clrLabelBarText(), platform::kControlStateNormal);
    button->titleLabel()->setFont(font);
    button->setEnabled(false);
    return button;
}

void CVLabelBar::addLabel(const std::string &text) {
    auto button = createLabelBtn(text);
    CGFloat x = 0;
    // After buttons 40 and 50 wide the next one starts at 40 + 4 + 50 + 4 = 98.
    for (const auto &b : labelArray_) x += width(*b) + kLabelBarGap;
    setLeft(*button, x);
    labelArray_.push_back(button);
    addSubview(button);
    setContentSize({x + width(*button), height(*button)});
}

// Emptying the array also makes the next addLabel start at x = 0 again.
void CVLabelBar::clearLabels() {
    while (!labelArray_.empty()) {
        labelArray_.back()->removeFromSuperview();
        labelArray_.pop_back();
    }
}

// ---- the group ----

CVLabelGroup::CVLabelGroup() : CVLabelGroup(Rect{}) {}

CVLabelGroup::CVLabelGroup(const Rect &frame) : View(frame) {}

void CVLabelGroup::addLabel(const std::shared_ptr<platform::Label> &label, CGFloat maxWidth) {
    if (!label) return;
    cv_adjustsWidthToFitText(*label, maxWidth);
    const CGFloat w = width(*label);
    // The group's width so far is the label's left edge, so it must be read before the group
    // grows: in an empty group of width 0, labels 30 and 20 wide land at 0 and 30, and the group
    // ends 50 wide.
    label->setFrame({width(*this), 0, w, height(*this)});
    setWidth(*this, width(*this) + w);
    addSubview(label);
}

void CVLabelGroup::addLabel(const std::shared_ptr<platform::Label> &label) { addLabel(label, platform::kUnlimited); }

void CVLabelGroup::addText(const std::string &text, const platform::Font &font, const platform::Color &color) {
    auto label = std::make_shared<platform::Label>();
    label->setBackgroundColor(platform::Color::clearColor());
    label->setText(text);
    label->setFont(font);
    label->setTextColor(color);
    // Comes last because the width is fitted to the text and font set above.
    addLabel(label);
}
