// A movie row's normal cell (positions 3 on): name, brief and score.
// The view comes from the layout file named after the class and takes
// exactly the frame given at creation.
#pragma once

#include <memory>

#include "app/browse/BaseCellRcmmdViewController.h"

class MovieCellRcmmdViewController : public BaseCellRcmmdViewController {
    PLATFORM_DECLARE_CLASS(MovieCellRcmmdViewController)
public:
    MovieCellRcmmdViewController();
    // A registered cell that will take frame.
    static std::shared_ptr<MovieCellRcmmdViewController> initWithFrame(const platform::Rect &frame);

    const platform::Rect &cellFrame() const { return cellFrame_; }
    const std::shared_ptr<platform::Label> &movieNameLabel() const { return movieNameLabel_; }
    const std::shared_ptr<platform::Label> &shortIntroductionLabel() const { return shortIntroductionLabel_; }
    const std::shared_ptr<platform::Label> &scoreLabel() const { return scoreLabel_; }

    void viewDidLoad() override;
    void updateCellView() override;

private:
    platform::Rect cellFrame_;
    std::shared_ptr<platform::Label> movieNameLabel_, shortIntroductionLabel_, scoreLabel_;
};
