// The member-centre button of the browse pages' headers: a small picture on
// the left, a title to its right and an optional badge after the title, on
// a three-slice background that stretches to fit. It sizes its own width to
// its content at every layout and switches between its normal and selected
// looks on every tap (the background shows its highlighted pictures
// exactly while the button is selected). Pictures are drawn at half their
// pixel size.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/control.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"

class CVLeftImageRightTextButton : public platform::Control {
    PLATFORM_DECLARE_CLASS(CVLeftImageRightTextButton)
public:
    CVLeftImageRightTextButton();
    static std::shared_ptr<CVLeftImageRightTextButton> initWithFrame(const platform::Rect &frame);
    void initWithCoder(const platform::LayoutNode &node) override;

    // Each picture that is not nil sizes its background view to half its
    // pixel size (the origin stays) and becomes that view's picture.
    void setBackgroundImages(platform::ImagePtr left, platform::ImagePtr middle, platform::ImagePtr right);
    void setBackgroundHighlightedImages(platform::ImagePtr left, platform::ImagePtr middle, platform::ImagePtr right);
    void setTitle(const std::string &title);
    void setLeftImage(platform::ImagePtr image);
    // Nil drops the badge view.
    void setRightImage(platform::ImagePtr image);
    void setImage(platform::ImagePtr left, platform::ImagePtr right);

    // The views; leftImageView and rightImageView are made (zero frame,
    // added) when missing.
    const std::shared_ptr<platform::ImageView> &leftBackgroundImageView() const { return leftBackground_; }
    const std::shared_ptr<platform::ImageView> &middleBackgroundImageView() const { return middleBackground_; }
    const std::shared_ptr<platform::ImageView> &rightBackgroundImageView() const { return rightBackground_; }
    const std::shared_ptr<platform::ImageView> &leftImageView();
    const std::shared_ptr<platform::ImageView> &rightImageView();
    // The badge view without making one.
    const std::shared_ptr<platform::ImageView> &existingRightImageView() const { return rightImage_; }
    const std::shared_ptr<platform::Label> &titleField() const { return titleField_; }

    void changeState(bool selected);
    void touchUpInside(const platform::Value &sender);
    void layoutSubviews() override;

private:
    void _init();
    static void sizeToHalf(platform::ImageView &view, const platform::Image &image);

    std::shared_ptr<platform::ImageView> leftBackground_, middleBackground_, rightBackground_;
    std::shared_ptr<platform::ImageView> leftImage_, rightImage_;
    std::shared_ptr<platform::Label> titleField_;
    bool initialised_ = false;
};
