/*
 * Keeps a two-state button's flag and pictures in step. Code and taps both change the state
 * through setIsChecked, which hands the button the matching three pictures. The tap action is
 * looked up by name, so the constructors register it with the class before initImages adds it as a
 * target.
 */
#include "widgets/CVCheckBox.h"

using namespace platform;

PLATFORM_DEFINE_CLASS(CVCheckBox, platform::Button)

namespace {

void registerCVCheckBoxMethods() {
    static const bool once = [] {
        CVCheckBox::staticClass().add<CVCheckBox>("toggleCheckState:", &CVCheckBox::toggleCheckState);
        return true;
    }();
    (void)once;
}

} // namespace

CVCheckBox::CVCheckBox() { registerCVCheckBoxMethods(); }

CVCheckBox::CVCheckBox(const Rect &frame) : Button(frame) { registerCVCheckBoxMethods(); }

void CVCheckBox::initImages(ImagePtr uncheckedNormal, ImagePtr uncheckedDown, ImagePtr uncheckedDisabled,
                            ImagePtr checkedNormal, ImagePtr checkedDown, ImagePtr checkedDisabled) {
    // shared_from_this needs a shared_ptr that already owns the box, so this cannot move into a
    // constructor.
    addTarget(shared_from_this(), Selector("toggleCheckState:"), kControlEventTouchUpInside);
    imgUncheckedNormal_ = std::move(uncheckedNormal);
    imgUncheckedDown_ = std::move(uncheckedDown);
    imgUncheckedDisabled_ = std::move(uncheckedDisabled);
    imgCheckedNormal_ = std::move(checkedNormal);
    imgCheckedDown_ = std::move(checkedDown);
    imgCheckedDisabled_ = std::move(checkedDisabled);
    // A state set before the pictures arrived is kept, and its set shows now.
    setIsChecked(isChecked_);
}

void CVCheckBox::setIsChecked(bool checked) {
    isChecked_ = checked;
    setImage(checked ? imgCheckedNormal_ : imgUncheckedNormal_, kControlStateNormal);
    setImage(checked ? imgCheckedDown_ : imgUncheckedDown_, kControlStateHighlighted);
    setImage(checked ? imgCheckedDisabled_ : imgUncheckedDisabled_, kControlStateDisabled);
}

void CVCheckBox::toggleCheckState(const Value &) { setIsChecked(!isChecked_); }
