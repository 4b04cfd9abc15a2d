// Sizing a label to its text: the label's text measured in its font within a
// maximum width and an unlimited height.
#pragma once

#include "platform/ui/label.h"

// Sets the width to the measured width; origin and height stay.
void adjustsWidthToFitText(platform::Label &label, platform::CGFloat maxWidth);
// The same with no width limit (the largest float).
void adjustsWidthToFitText(platform::Label &label);
// Sets width and height to the measured size; the origin stays.
void adjustsSizeToFitText(platform::Label &label, platform::CGFloat maxWidth);
