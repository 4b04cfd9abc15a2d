/*
 * Lets the user pick a microblog service to post to, or link and unlink its account; service 1 is
 * Sina and 2 is Tencent throughout. Login state is read from the share panel's two clients, and
 * the page acts through the panel: it sets the chosen service, loads the authorisation page and
 * switches the panel's state. The panel is held weakly, so the handlers return without acting on
 * it once it is gone.
 */
#include "app/account/Weibo/IconViewController.h"

#include "app/account/Weibo/WeiBoViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AssistLayer.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "logic/ReportManager.h"
#include "platform/gfx/image.h"
#include "widgets/CVActivityIndicatorView.h"
#include "widgets/UIImage+CVUI.h"

PLATFORM_DEFINE_CLASS(IconViewController, platform::ViewController)

using platform::Color;
using platform::Value;

IconViewController::IconViewController() : platform::ViewController(std::optional<std::string>("IconViewController")) {
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.add<IconViewController>("SinaIconClicked:", &IconViewController::SinaIconClicked);
        c.add<IconViewController>("TencentIconClicked:", &IconViewController::TencentIconClicked);
        c.add<IconViewController>("SinaConnectClicked:", &IconViewController::SinaConnectClicked);
        c.add<IconViewController>("TencentConnectClicked:", &IconViewController::TencentConnectClicked);
        return true;
    }();
    (void)once;
}

namespace {
// Highlighted and selected look alike, a white title over the down image; the two link styles
// differ in title, normal colour and images.
void styleButton(platform::Button &b, const char *title, const Color &normal, const char *image, const char *down) {
    b.setTitle(std::string(title), platform::kControlStateNormal);
    b.setTitleColor(normal, platform::kControlStateNormal);
    b.setTitleColor(Color::whiteColor(), platform::kControlStateHighlighted);
    b.setTitleColor(Color::whiteColor(), platform::kControlStateSelected);
    b.setBackgroundImage(cv_imageNamed(image), platform::kControlStateNormal);
    b.setBackgroundImage(cv_imageNamed(down), platform::kControlStateHighlighted);
    b.setBackgroundImage(cv_imageNamed(down), platform::kControlStateSelected);
}

void report(const char *clickId) {
    ReportManager::sharedInstance()->reportClick(11, Value(), Value(), Value(std::string(clickId)));
}
} // namespace

// The title set here is also what connectClicked tests to choose between linking and unlinking, so
// a style must be applied whenever the link state changes.
void IconViewController::styleLinked(platform::Button &button) {
    styleButton(button, kUnlinkTitle, Color::rgba(0.2f, 0.2f, 0.2f, 1), "page_weibo_cancel_btn_normal",
                "page_weibo_cancel_btn_down");
}

void IconViewController::styleNotLinked(platform::Button &button) {
    // Channels run from 0 to 1. The f suffix matters: 18 / 255 in integers would give 0.
    styleButton(button, kLinkTitle, Color::rgba(18 / 255.0f, 162 / 255.0f, 245 / 255.0f, 1), "page_weibo_btn_back_normal",
                "page_weibo_btn_back_down");
}

std::shared_ptr<platform::Button> IconViewController::linkButton(int service) {
    if (!isViewLoaded()) return nullptr;
    // A service other than 1 falls to tag 2. The cast yields null if the tagged view is not a
    // button, so callers test the result.
    return std::dynamic_pointer_cast<platform::Button>(view()->viewWithTag(service == 1 ? 1 : 2));
}

void IconViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    // The panel has to be set before the view loads; without it the buttons keep the look the
    // layout gave them.
    auto panel = weiboViewController();
    if (!panel) return;
    if (auto b = linkButton(1)) panel->sinaWeibo()->isLogin() ? styleLinked(*b) : styleNotLinked(*b);
    if (auto b = linkButton(2)) panel->tencentWeibo()->isLogin() ? styleLinked(*b) : styleNotLinked(*b);
}

bool IconViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

bool IconViewController::networkMissing() const {
    auto d = AppDelegate::shared();
    auto assist = d ? d->objAssistLayer() : nullptr;
    // Only a status of 0 that was really read counts as missing. With no delegate or assist layer
    // the click goes ahead.
    return assist && assist->getNetworkStatus() == 0;
}

void IconViewController::SinaIconClicked(const Value &) {
    // Tested before anything changes, so a refused click leaves the panel's chosen service as it
    // was and sends no report.
    if (networkMissing()) {
        CVCommonKits::MessageBox(std::string("无网络连接!"));
        return;
    }
    auto panel = weiboViewController();
    if (!panel) return;
    // The compose page reads this index when it sends, so it is set before the panel switches to
    // that page.
    panel->setCompanyIndex(1);
    if (panel->sinaWeibo()->isLogin()) {
        panel->ChangeWndState(2);
    } else {
        // The client prepares the authorisation address; the panel is given it before it switches
        // to the web page.
        panel->pageWebLoadURL(panel->sinaWeibo()->prepare());
        panel->ChangeWndState(1);
    }
    report("sina_button");
}

void IconViewController::TencentIconClicked(const Value &) {
    if (networkMissing()) {
        CVCommonKits::MessageBox(std::string("无网络连接!"));
        return;
    }
    auto panel = weiboViewController();
    if (!panel) return;
    panel->setCompanyIndex(2);
    if (panel->tencentWeibo()->isLogin()) {
        panel->ChangeWndState(2);
    } else {
        // Unlike the Sina branch, this one neither loads an address nor changes the state itself:
        // it puts up the loading view and leaves the login to the panel.
        if (auto indicator = cv_showLoadingView(view().get())) indicator->setFrozen(false);
        panel->startTencentLogin();
    }
    report("tencent_button");
}

void IconViewController::connectClicked(int service) {
    auto panel = weiboViewController();
    auto button = linkButton(service);
    if (!panel || !button) return;
    panel->setCompanyIndex(service);
    // The two clients have different types, so both sides are cast to the common base for the
    // conditional to compile. The reference stays valid because the local panel pointer keeps the
    // panel alive.
    WeiboBase &client = service == 1 ? static_cast<WeiboBase &>(*panel->sinaWeibo())
                                     : static_cast<WeiboBase &>(*panel->tencentWeibo());
    // The button's title chooses the action. Only linking checks the network; unlinking goes ahead
    // offline.
    if (button->titleForState(platform::kControlStateNormal) == kLinkTitle) {
        if (networkMissing()) {
            CVCommonKits::MessageBox(std::string("无网络连接!"));
            return;
        }
        if (client.isLogin()) {
            CVCommonKits::MessageBox(std::string("登陆失败!"));
        } else if (service == 1) {
            panel->pageWebLoadURL(panel->sinaWeibo()->prepare());
            panel->ChangeWndState(1);
        } else {
            panel->startTencentLogin();
        }
    } else {
        client.disconnect();
        // Puts the link title back, so the next click takes the linking branch.
        styleNotLinked(*button);
    }
    // Linking and unlinking send the same report; only the early returns above skip it.
    report(service == 1 ? "sina_connect_button" : "tencent_connect_button");
}

void IconViewController::SinaConnectClicked(const Value &) { connectClicked(1); }
void IconViewController::TencentConnectClicked(const Value &) { connectClicked(2); }
