/*
 * Measures a label's text in its own font and line-break mode and writes the result back into its
 * frame, leaving the origin alone. The sizing calls share one measuring helper.
 */
#include "app/shell/UILabel+CV.h"

#include "platform/gfx/text.h"

namespace {
platform::Size labelCVMeasured(const platform::Label &label, platform::CGFloat maxWidth) {
    // Empty text is not measured: the label shrinks to zero width, or to zero size.
    if (label.text().empty()) return platform::Size{0, 0};
    return platform::measureText(label.text(), label.font(), platform::Size{maxWidth, platform::kUnlimited},
                                 label.lineBreakMode());
}
} // namespace

void adjustsWidthToFitText(platform::Label &label, platform::CGFloat maxWidth) {
    platform::Rect f = label.frame();
    f.size.width = labelCVMeasured(label, maxWidth).width;
    label.setFrame(f);
}

void adjustsWidthToFitText(platform::Label &label) { adjustsWidthToFitText(label, platform::kUnlimited); }

void adjustsSizeToFitText(platform::Label &label, platform::CGFloat maxWidth) {
    platform::Rect f = label.frame();
    f.size = labelCVMeasured(label, maxWidth);
    label.setFrame(f);
}
