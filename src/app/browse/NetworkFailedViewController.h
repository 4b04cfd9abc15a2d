// The page an online page lays over its content while it has no network to
// load with: a centred content view (backgroundView) with a retry button,
// from the layout file "NetworkFailedViewController". A retry with the
// network reachable asks the owner page to reload (Networkrefresh); without
// it the user is told that the network is not connected.
//
// The owner keeps this page for its whole life, so the page holds the owner
// weakly: a strong pointer back would keep both alive for ever.
#pragma once

#include <memory>

#include "platform/gfx/geometry.h"
#include "platform/ui/view_controller.h"

class NetworkFailedDelegate {
public:
    virtual ~NetworkFailedDelegate() = default;
    // Reload the page now.
    virtual void Networkrefresh() = 0;
};

class NetworkFailedViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(NetworkFailedViewController)
public:
    NetworkFailedViewController();
    // The page whose view will take exactly frame.
    static std::shared_ptr<NetworkFailedViewController> initWithParentFrame(platform::Rect frame);

    // The view takes parentFrame; backgroundView is centred in it.
    void viewDidLoad() override;
    // The retry button's action.
    void restartButton(const platform::Value &sender);

    platform::Rect parentFrame() const { return parentFrame_; }
    // The owner page (an object adopting NetworkFailedDelegate), held weakly.
    std::shared_ptr<platform::Object> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<platform::Object> &d) { delegate_ = d; }
    const std::shared_ptr<platform::View> &backgroundView() const { return backgroundView_; }

private:
    platform::Rect parentFrame_;
    std::weak_ptr<platform::Object> delegate_;
    std::shared_ptr<platform::View> backgroundView_;
};
