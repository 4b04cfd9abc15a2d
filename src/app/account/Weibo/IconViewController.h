// The share panel's account page: the two services' icons (pick a service:
// a linked one goes to the compose page, another to its authorisation
// page) and their link buttons (tag 1 Sina Weibo, tag 2 Tencent Weibo),
// whose titles show and record whether each account is linked.
#pragma once

#include <memory>

#include "platform/ui/button.h"
#include "platform/ui/view_controller.h"

class WeiBoViewController;

class IconViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(IconViewController)
public:
    IconViewController();
    void setWeiboViewController(const std::shared_ptr<WeiBoViewController> &panel) { weiboViewController_ = panel; }
    std::shared_ptr<WeiBoViewController> weiboViewController() const { return weiboViewController_.lock(); }

    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    void SinaIconClicked(const platform::Value &);
    void TencentIconClicked(const platform::Value &);
    void SinaConnectClicked(const platform::Value &);
    void TencentConnectClicked(const platform::Value &);

    // The link button of a service (1 or 2), nil before the view loads.
    std::shared_ptr<platform::Button> linkButton(int service);
    // The two styles of a link button.
    static void styleLinked(platform::Button &button);
    static void styleNotLinked(platform::Button &button);

    static constexpr const char *kLinkTitle = "关联";
    static constexpr const char *kUnlinkTitle = "取消关联";

private:
    bool networkMissing() const;
    void connectClicked(int service);
    std::weak_ptr<WeiBoViewController> weiboViewController_;
};
