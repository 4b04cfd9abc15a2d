/*
 * Puts the name hint picture back on whichever of the two tagged image views the cell has; both
 * constructors register that method under its selector name.
 */
#include "app/local/LocalGridViewCell.h"

#include "platform/ui/image_view.h"
#include "widgets/UIImage+CVUI.h"

PLATFORM_DEFINE_CLASS(LocalGridViewCell, platform::View)

namespace {

void registerLocalGridViewCellMethods() {
    static const bool once = [] {
        LocalGridViewCell::staticClass().add("titleImageRestore", &LocalGridViewCell::titleImageRestore);
        return true;
    }();
    (void)once;
}

} // namespace

LocalGridViewCell::LocalGridViewCell() { registerLocalGridViewCellMethods(); }

LocalGridViewCell::LocalGridViewCell(const platform::Rect &frame) : platform::View(frame) {
    registerLocalGridViewCellMethods();
}

void LocalGridViewCell::titleImageRestore() {
    // A tag that finds no view, or a view that is no image view, is skipped.
    for (int64_t tag : {109, 1109})
        if (auto hint = std::dynamic_pointer_cast<platform::ImageView>(viewWithTag(tag)))
            hint->setImage(cv_imageNamed("local_folder_wnd_title.png"));
}
