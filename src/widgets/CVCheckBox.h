// A button whose normal, pressed and disabled pictures come from one of two
// sets, unchecked or checked; each tap flips the set. Toggling never
// changes whether the button is enabled. Main thread.
#pragma once

#include "platform/ui/button.h"

class CVCheckBox : public platform::Button {
    PLATFORM_DECLARE_CLASS(CVCheckBox)
public:
    CVCheckBox();
    explicit CVCheckBox(const platform::Rect &frame);

    // Adds the box's own toggle for touch-up-inside, keeps the six pictures
    // and shows the current state's set.
    void initImages(platform::ImagePtr uncheckedNormal, platform::ImagePtr uncheckedDown,
                    platform::ImagePtr uncheckedDisabled, platform::ImagePtr checkedNormal,
                    platform::ImagePtr checkedDown, platform::ImagePtr checkedDisabled);
    bool isChecked() const { return isChecked_; }
    // Stores the state and gives the button the state's pictures for its
    // normal, highlighted and disabled states.
    void setIsChecked(bool checked);
    // The opposite state (the touch-up-inside action).
    void toggleCheckState(const platform::Value &sender);

private:
    platform::ImagePtr imgUncheckedNormal_, imgUncheckedDown_, imgUncheckedDisabled_;
    platform::ImagePtr imgCheckedNormal_, imgCheckedDown_, imgCheckedDisabled_;
    bool isChecked_ = false;
};
