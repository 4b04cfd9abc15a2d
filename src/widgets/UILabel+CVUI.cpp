/*
 * Measures a label's text in its own font and writes the result into the label's frame.
 */
#include "widgets/UILabel+CVUI.h"

namespace {
platform::Size measured(const platform::Label &label, platform::CGFloat maxWidth) {
    if (label.text().empty()) return {0, 0};
    return platform::measureText(label.text(), label.font(), {maxWidth, platform::kUnlimited},
                                 platform::LineBreakMode::WordWrap);
}
} // namespace

void cv_adjustsWidthToFitText(platform::Label &label, platform::CGFloat maxWidth) {
    platform::Rect f = label.frame();
    // The height is left alone, so text that wraps at maxWidth keeps the old one.
    f.size.width = measured(label, maxWidth).width;
    label.setFrame(f);
}

void cv_adjustsSizeToFitText(platform::Label &label, platform::CGFloat maxWidth) {
    platform::Rect f = label.frame();
    // Text that wraps grows the frame downwards from its origin.
    f.size = measured(label, maxWidth);
    label.setFrame(f);
}
