// A cartoon row: six containers, the large cell at position 0 (which hides
// its title background), normal cells at 1 to 5.
#pragma once

#include <memory>

#include "app/browse/BaseRcmmdViewController.h"

class CartoonRcmmdViewController : public BaseRcmmdViewController {
    PLATFORM_DECLARE_CLASS(CartoonRcmmdViewController)
public:
    CartoonRcmmdViewController();
    std::shared_ptr<BaseCellRcmmdViewController> addViewControllerWithParent(
        const std::shared_ptr<platform::ViewController> &parent, const std::shared_ptr<MovieData> &movie,
        int64_t index) override;
};
