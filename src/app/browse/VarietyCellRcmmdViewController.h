// A variety row's normal cell (positions 1 on): name, brief, score and the VIP corner.
// The view comes from the layout file named after the class and takes
// exactly the frame given at creation.
#pragma once

#include <memory>

#include "app/browse/BaseCellRcmmdViewController.h"

class VarietyCellRcmmdViewController : public BaseCellRcmmdViewController {
    PLATFORM_DECLARE_CLASS(VarietyCellRcmmdViewController)
public:
    VarietyCellRcmmdViewController();
    ~VarietyCellRcmmdViewController() override;
    void didReceiveMemoryWarning() override;
    // A registered cell that will take frame.
    static std::shared_ptr<VarietyCellRcmmdViewController> initWithFrame(const platform::Rect &frame);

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
