// A check control: a square check picture at the left and a text label
// beside it. Its own action (clicked, on touch-up-inside) is added while it
// is set up, before any owner's, so an owner reading checked in its handler
// of the same tap sees the state already flipped. Main thread.
#pragma once

#include <memory>

#include "platform/ui/button.h"

class CVCheckButton : public platform::Button {
    PLATFORM_DECLARE_CLASS(CVCheckButton)
public:
    // A bare button: a layout file's object, set up by initWithCoder.
    CVCheckButton();
    // A check button of frame W x H: the picture at (2, 0, H, H), the label at
    // (H + 4, 0, W - H - 4, H) in "Arial" 14, left aligned; unchecked.
    static std::shared_ptr<CVCheckButton> initWithFrame(const platform::Rect &frame);
    // The set-up with the frame the file gave; the file's properties
    // "imgChecked", "imgUnchecked" (picture names) and "checked" (its first
    // state) take effect in it.
    void initWithCoder(const platform::LayoutNode &node) override;

    bool checked() const { return checked_; }
    // Stores the state, fills pictures not set from the configuration's
    // check pictures, and shows the picture of the state.
    void setChecked(bool checked);
    // The control's own action: the opposite state.
    void clicked();

    const std::shared_ptr<platform::ImageView> &checkboxImageView() const { return checkboxImageView_; }
    // The control's text; it takes the place of the button's own title label.
    const std::shared_ptr<platform::Label> &titleLabel() const { return titleLabel_; }
    void setTitleLabel(std::shared_ptr<platform::Label> label) { titleLabel_ = std::move(label); }
    // Pictures set here show from the next setChecked or tap.
    const platform::ImagePtr &imgChecked() const { return imgChecked_; }
    void setImgChecked(platform::ImagePtr image) { imgChecked_ = std::move(image); }
    const platform::ImagePtr &imgUnchecked() const { return imgUnchecked_; }
    void setImgUnchecked(platform::ImagePtr image) { imgUnchecked_ = std::move(image); }

private:
    void setUp(const platform::Rect &frame);

    std::shared_ptr<platform::ImageView> checkboxImageView_;
    std::shared_ptr<platform::Label> titleLabel_;
    platform::ImagePtr imgChecked_, imgUnchecked_;
    bool checked_ = false;
};
