// A variety row: nine containers and the section title, the large cell at
// position 0, normal cells from 1.
#pragma once

#include <memory>

#include "app/browse/BaseRcmmdViewController.h"
#include "platform/ui/label.h"

class VarietyRcmmdViewController : public BaseRcmmdViewController {
    PLATFORM_DECLARE_CLASS(VarietyRcmmdViewController)
public:
    VarietyRcmmdViewController();
    std::shared_ptr<platform::Label> lbSectionTitle() const { return lbSectionTitle_.lock(); }
    std::shared_ptr<BaseCellRcmmdViewController> addViewControllerWithParent(
        const std::shared_ptr<platform::ViewController> &parent, const std::shared_ptr<MovieData> &movie,
        int64_t index) override;

private:
    std::weak_ptr<platform::Label> lbSectionTitle_;
};
