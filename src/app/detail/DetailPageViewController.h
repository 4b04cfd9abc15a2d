// The legacy detail page of a title framed by a stacked page, until its own
// screen is built: a page saying the title's page is not available. It keeps
// the title and its frame (parent) as the stacked page hands them over.
#pragma once

#include <memory>

#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"

class MovieData;
class ScrollPageViewController;

class DetailPageViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(DetailPageViewController)
public:
    DetailPageViewController();
    static std::shared_ptr<DetailPageViewController> initWithMovieData(const std::shared_ptr<MovieData> &movie);

    const std::shared_ptr<MovieData> &movieData() const { return movie_; }
    std::shared_ptr<ScrollPageViewController> parent() const { return parent_.lock(); }
    void setParent(const std::shared_ptr<ScrollPageViewController> &p) { parent_ = p; }

    // The notice, 794 x 594 (the stacked page's inner size).
    void loadView() override;
    const std::shared_ptr<platform::Label> &noticeLabel() const { return notice_; }

private:
    std::shared_ptr<MovieData> movie_;
    std::weak_ptr<ScrollPageViewController> parent_;
    std::shared_ptr<platform::Label> notice_;
};
