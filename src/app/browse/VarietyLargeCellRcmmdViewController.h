// A variety row's large cell (position 0): name, brief, score and the VIP corner over a
// poster with rounded corners.
// The view comes from the layout file named after the class and takes
// exactly the frame given at creation.
#pragma once

#include <memory>

#include "app/browse/BaseCellRcmmdViewController.h"

class VarietyLargeCellRcmmdViewController : public BaseCellRcmmdViewController {
    PLATFORM_DECLARE_CLASS(VarietyLargeCellRcmmdViewController)
public:
    VarietyLargeCellRcmmdViewController();
    ~VarietyLargeCellRcmmdViewController() override;
    void didReceiveMemoryWarning() override;
    // A registered cell that will take frame.
    static std::shared_ptr<VarietyLargeCellRcmmdViewController> initWithFrame(const platform::Rect &frame);

    const platform::Rect &cellFrame() const { return cellFrame_; }
    const std::shared_ptr<platform::Label> &movieNameLabel() const { return movieNameLabel_; }
    const std::shared_ptr<platform::Label> &shortIntroductionLabel() const { return shortIntroductionLabel_; }
    const std::shared_ptr<platform::Label> &scroeLabel() const { return scroeLabel_; }

    void viewDidLoad() override;
    void updateCellView() override;

private:
    platform::Rect cellFrame_;
    std::shared_ptr<platform::Label> movieNameLabel_, shortIntroductionLabel_, scroeLabel_;
};
