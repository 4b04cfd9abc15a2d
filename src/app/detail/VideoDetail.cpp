#include "app/detail/VideoDetail.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/NotAvailable.h"
#include "app/shell/UILayer.h"
#include "platform/foundation/strings.h"

PLATFORM_DEFINE_CLASS(VideoDetail, platform::ViewController)

using platform::Color;
using platform::Rect;

VideoDetail::VideoDetail() {
    static const bool once = [] {
        staticClass().add("onClose", &VideoDetail::onClose);
        return true;
    }();
    (void)once;
}

std::shared_ptr<VideoDetail> VideoDetail::create() {
    if (const platform::Class *cls = platform::Class::named("VideoDetail"))
        if (auto presenter = std::dynamic_pointer_cast<VideoDetail>(cls->create())) return presenter;
    return std::make_shared<VideoDetail>();
}

void VideoDetail::showVideoDetailWithMovieData(const std::shared_ptr<MovieData> &movie,
                                               const std::shared_ptr<platform::View> &) {
    shellNotAvailable("VideoDetail (the detail page)");
    movie_ = movie;
    auto delegate = AppDelegate::shared();
    auto ui = delegate ? delegate->objUILayer() : nullptr;
    if (!ui || !ui->window()) return;
    if (page_ && page_->isViewLoaded()) page_->view()->removeFromSuperview();
    page_ = std::make_shared<NotBuiltPageController>();
    page_->setTitle("详情");
    page_->setNotice("The detail page of title " + std::to_string(movie ? movie->movieId() : 0) + " is not built yet.");
    const auto &view = page_->view();
    view->setFrame(UILayer::landscapeScreenFrame());
    close_ = std::make_shared<platform::Button>(Rect{16, 16, 96, 40});
    close_->setTitle("关闭", platform::kControlStateNormal);
    close_->setTitleColor(Color::whiteColor(), platform::kControlStateNormal);
    close_->setBackgroundColor(Color::hex(0x3a4250));
    close_->addTarget(shared_from_this(), platform::Selector("onClose"), platform::kControlEventTouchUpInside);
    view->addSubview(close_);
    ui->window()->addSubview(view);
    self_ = std::static_pointer_cast<VideoDetail>(shared_from_this());
}

void VideoDetail::onClose() {
    if (page_ && page_->isViewLoaded()) page_->view()->removeFromSuperview();
    page_.reset();
    close_.reset();
    self_.reset();
}
