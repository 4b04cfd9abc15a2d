// A cartoon row's large cell (position 0): name, brief and the two-part title in
// light greys over a poster with rounded corners; no score.
// The view comes from the layout file named after the class and takes
// exactly the frame given at creation.
#pragma once

#include <memory>

#include "app/browse/BaseCellRcmmdViewController.h"
#include "app/shell/CVSingleLineTwoLabel.h"

class CartoonLargeCellRcmmdViewController : public BaseCellRcmmdViewController {
    PLATFORM_DECLARE_CLASS(CartoonLargeCellRcmmdViewController)
public:
    CartoonLargeCellRcmmdViewController();
    // A registered cell that will take frame.
    static std::shared_ptr<CartoonLargeCellRcmmdViewController> initWithFrame(const platform::Rect &frame);

    const platform::Rect &cellFrame() const { return cellFrame_; }
    const std::shared_ptr<platform::Label> &movieNameLabel() const { return movieNameLabel_; }
    const std::shared_ptr<platform::Label> &shortIntroductionLabel() const { return shortIntroductionLabel_; }
    const std::shared_ptr<platform::Label> &scroeLabel() const { return scroeLabel_; }
    const std::shared_ptr<CVSingleLineTwoLabel> &titleCoreTextLabel() const { return titleCoreTextLabel_; }

    void viewDidLoad() override;
    void updateCellView() override;

private:
    platform::Rect cellFrame_;
    std::shared_ptr<platform::Label> movieNameLabel_, shortIntroductionLabel_, scroeLabel_;
    std::shared_ptr<CVSingleLineTwoLabel> titleCoreTextLabel_;
};
