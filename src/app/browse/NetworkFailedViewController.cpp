/*
 * Keeps the frame given at creation until the view loads, then sizes the view to it and centres
 * the content. A retry tap ends either in a message or in a reload call on the owner, which has to
 * be set with setDelegate first.
 */
#include "app/browse/NetworkFailedViewController.h"

#include "app/browse/VideoOnlineController.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/ui/view.h"

PLATFORM_DEFINE_CLASS(NetworkFailedViewController, platform::ViewController)

NetworkFailedViewController::NetworkFailedViewController()
    : platform::ViewController(std::optional<std::string>("NetworkFailedViewController")) {
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.add("restartButton:", &NetworkFailedViewController::restartButton);
        c.outlet("backgroundView", &NetworkFailedViewController::backgroundView_);
        return true;
    }();
    (void)once;
}

std::shared_ptr<NetworkFailedViewController> NetworkFailedViewController::initWithParentFrame(platform::Rect frame) {
    auto page = std::make_shared<NetworkFailedViewController>();
    page->parentFrame_ = frame;
    return page;
}

void NetworkFailedViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    view()->setFrame(parentFrame_);
    // The centre comes from the bounds, so the page's own offset plays no part: a 320 by 480 page
    // gives (160, 240) wherever it lies.
    if (backgroundView_) {
        const platform::Rect b = view()->bounds();
        backgroundView_->setCenter({b.midX(), b.midY()});
    }
}

void NetworkFailedViewController::restartButton(const platform::Value &) {
    if (VideoOnlineController::networkStatus() == 0) {
        CVCommonKits::MessageBox(std::string("网络未连接！"));
        return;
    }
    // The lock keeps the owner alive during the call; if it is gone or does not implement
    // NetworkFailedDelegate, the tap does nothing.
    if (auto owner = delegate_.lock())
        if (auto d = std::dynamic_pointer_cast<NetworkFailedDelegate>(owner)) d->Networkrefresh();
}
