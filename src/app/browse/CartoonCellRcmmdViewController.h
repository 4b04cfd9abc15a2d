// A cartoon row's normal cell (positions 1 on): name, brief, score and the
// two-part title.
// The view comes from the layout file named after the class and takes
// exactly the frame given at creation.
#pragma once

#include <memory>

#include "app/browse/BaseCellRcmmdViewController.h"
#include "app/shell/CVSingleLineTwoLabel.h"

class CartoonCellRcmmdViewController : public BaseCellRcmmdViewController {
    PLATFORM_DECLARE_CLASS(CartoonCellRcmmdViewController)
public:
    CartoonCellRcmmdViewController();
    // A registered cell that will take frame.
    static std::shared_ptr<CartoonCellRcmmdViewController> initWithFrame(const platform::Rect &frame);

    const platform::Rect &cellFrame() const { return cellFrame_; }
    const std::shared_ptr<platform::Label> &movieNameLabel() const { return movieNameLabel_; }
    const std::shared_ptr<platform::Label> &shortIntroductionLabel() const { return shortIntroductionLabel_; }
    const std::shared_ptr<platform::Label> &scoreLabel() const { return scoreLabel_; }
    const std::shared_ptr<CVSingleLineTwoLabel> &titleCoreTextLabel() const { return titleCoreTextLabel_; }

    void viewDidLoad() override;
    void updateCellView() override;

private:
    platform::Rect cellFrame_;
    std::shared_ptr<platform::Label> movieNameLabel_, shortIntroductionLabel_, scoreLabel_;
    std::shared_ptr<CVSingleLineTwoLabel> titleCoreTextLabel_;
};
