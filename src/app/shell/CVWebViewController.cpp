#include "app/shell/CVWebViewController.h"

#include "app/shell/NotAvailable.h"

PLATFORM_DEFINE_CLASS(CVWebViewController, NotBuiltPageController)

using platform::Color;
using platform::Rect;

CVWebViewController::CVWebViewController() {
    static const bool once = [] {
        staticClass().add("onClose", &CVWebViewController::onClose);
        return true;
    }();
    (void)once;
}

std::shared_ptr<CVWebViewController> CVWebViewController::initWithURL(const std::string &url) {
    auto page = std::make_shared<CVWebViewController>();
    page->url_ = url;
    page->setNotice(url + "\nThe in-app web page is not built yet.");
    shellNotAvailable("CVWebViewController (in-app web pages)");
    return page;
}

void CVWebViewController::setBackBtnHidden(bool h) {
    backBtnHidden_ = h;
    if (close_) close_->setHidden(h);
}

void CVWebViewController::loadView() {
    NotBuiltPageController::loadView();
    close_ = std::make_shared<platform::Button>(Rect{16, 16, 96, 40});
    close_->setTitle("关闭", platform::kControlStateNormal);
    close_->setTitleColor(Color::whiteColor(), platform::kControlStateNormal);
    close_->setBackgroundColor(Color::hex(0x3a4250));
    close_->setHidden(backBtnHidden_);
    close_->addTarget(shared_from_this(), platform::Selector("onClose"), platform::kControlEventTouchUpInside);
    view()->addSubview(close_);
}

void CVWebViewController::onClose() {
    if (auto parent = parentDelegate()) parent->dismissModalViewControllerAnimated(true);
}
