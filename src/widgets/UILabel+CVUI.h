// Sizing a label to its text: the text measured in the label's font within
// (maximum width, the largest float) with word wrapping. A label without
// text measures as zero size.
#pragma once

#include "platform/gfx/text.h"
#include "platform/ui/label.h"

// The frame's width becomes the measured width; origin and height stay.
void cv_adjustsWidthToFitText(platform::Label &label, platform::CGFloat maxWidth = platform::kUnlimited);
// The frame's size becomes the measured size; the origin stays.
void cv_adjustsSizeToFitText(platform::Label &label, platform::CGFloat maxWidth);
