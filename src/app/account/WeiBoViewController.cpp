#include "app/account/WeiBoViewController.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/UILayer.h"

PLATFORM_DEFINE_CLASS(WeiBoViewController, platform::ViewController)

using platform::Selector;
using platform::Value;

WeiBoViewController::WeiBoViewController() {
    static const bool once = [] {
        WeiBoViewController::staticClass().add<WeiBoViewController>("closeButtonClick:",
                                                                    &WeiBoViewController::closeButtonClick);
        return true;
    }();
    (void)once;
}

std::shared_ptr<WeiBoViewController> WeiBoViewController::initWithNibName(const std::string &nibName) {
    auto panel = std::make_shared<WeiBoViewController>();
    panel->setNibName(nibName);
    return panel;
}

void WeiBoViewController::initMovieInfo(const std::string &title, const std::string &intro,
                                        const std::string &posterPath, const std::string &playUrl, bool isLocal) {
    title_ = title;
    intro_ = intro;
    posterPath_ = posterPath;
    playUrl_ = playUrl;
    isLocal_ = isLocal;
}

void WeiBoViewController::loadView() {
    const platform::Rect frame{0, 0, 540, 620};
    auto page = std::make_shared<platform::View>(frame);
    page->setBackgroundColor(platform::Color::whiteColor());
    auto heading = std::make_shared<platform::Label>();
    heading->setText(title_);
    heading->setFont(platform::Font::boldSystemFont(20));
    heading->setTextAlignment(platform::TextAlignment::Center);
    heading->setFrame({20, 200, frame.width() - 40, 30});
    page->addSubview(heading);
    auto notice = std::make_shared<platform::Label>();
    notice->setText(std::string("Sharing is not built yet."));
    notice->setFont(platform::Font::systemFont(18));
    notice->setTextAlignment(platform::TextAlignment::Center);
    notice->setFrame({20, 250, frame.width() - 40, 30});
    page->addSubview(notice);
    closeButton_ = platform::Button::buttonWithType(platform::ButtonType::RoundedRect);
    closeButton_->setTitle(std::string("Close"), platform::kControlStateNormal);
    closeButton_->setFrame({frame.width() / 2 - 60, 320, 120, 44});
    closeButton_->addTarget(shared_from_this(), Selector("closeButtonClick:"), platform::kControlEventTouchUpInside);
    page->addSubview(closeButton_);
    setView(page);
}

void WeiBoViewController::closeButtonClick(const Value &) {
    auto delegate = AppDelegate::shared();
    if (delegate && delegate->objUILayer()) delegate->objUILayer()->dismissModalFormSheetAnimated(true);
    else dismissModalViewControllerAnimated(true);
}
