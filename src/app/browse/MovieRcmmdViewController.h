// A movie row on a green ground: nine containers, large cells at positions
// 0 to 2, normal cells from 3.
#pragma once

#include <memory>

#include "app/browse/BaseRcmmdViewController.h"

class MovieRcmmdViewController : public BaseRcmmdViewController {
    PLATFORM_DECLARE_CLASS(MovieRcmmdViewController)
public:
    MovieRcmmdViewController();
    void viewDidLoad() override;
    std::shared_ptr<BaseCellRcmmdViewController> addViewControllerWithParent(
        const std::shared_ptr<platform::ViewController> &parent, const std::shared_ptr<MovieData> &movie,
        int64_t index) override;
};
