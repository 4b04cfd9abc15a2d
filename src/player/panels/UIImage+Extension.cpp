#include "player/panels/UIImage+Extension.h"

#include "widgets/UIImage+CVUI.h"

// The same nine pieces, in the same order and under the same conditions, as
// the widget kit's redraw: one implementation for both.
std::shared_ptr<platform::Image> lumo_stretchToImageWithCapInsets(const std::shared_ptr<platform::Image> &image,
                                                                  platform::EdgeInsets insets,
                                                                  platform::Size newSize) {
    return cv_stretchToImageWithCapInsets(image, insets, newSize);
}
