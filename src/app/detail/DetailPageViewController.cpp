#include "app/detail/DetailPageViewController.h"

#include "app/shell/NotAvailable.h"
#include "service/Deprecated/MovieData.h"

PLATFORM_DEFINE_CLASS(DetailPageViewController, platform::ViewController)

DetailPageViewController::DetailPageViewController() = default;

std::shared_ptr<DetailPageViewController>
DetailPageViewController::initWithMovieData(const std::shared_ptr<MovieData> &movie) {
    auto page = std::make_shared<DetailPageViewController>();
    page->movie_ = movie;
    shellNotAvailable("The title's page in a stacked page");
    return page;
}

void DetailPageViewController::loadView() {
    auto v = std::make_shared<platform::View>(platform::Rect{0, 0, 794, 594});
    v->setBackgroundColor(platform::Color::white(0.96f));
    notice_ = std::make_shared<platform::Label>(platform::Rect{20, 267, 754, 60});
    notice_->setText("The title's page is not available.");
    notice_->setTextAlignment(platform::TextAlignment::Center);
    notice_->setFont(platform::Font::systemFont(22));
    notice_->setTextColor(platform::Color::white(0.3f));
    notice_->setBackgroundColor(platform::Color::clearColor());
    v->addSubview(notice_);
    setView(v);
}
