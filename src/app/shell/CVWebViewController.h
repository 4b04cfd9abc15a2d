// The in-app web page, in its placeholder form until the in-app web page
// work: a page that names its address and says it is not built yet. It
// keeps what its callers set; its close button (shown unless the back
// button is hidden) asks the parent delegate to dismiss it, as the page
// closes itself.
#pragma once

#include <memory>
#include <string>

#include "app/shell/NotBuiltPage.h"
#include "platform/ui/button.h"

class CVWebViewController : public NotBuiltPageController {
    PLATFORM_DECLARE_CLASS(CVWebViewController)
public:
    CVWebViewController();
    static std::shared_ptr<CVWebViewController> initWithURL(const std::string &url);

    const std::string &url() const { return url_; }
    bool needLoading() const { return needLoading_; }
    void setNeedLoading(bool n) { needLoading_ = n; }
    int topBarStyle() const { return topBarStyle_; }
    void setTopBarStyle(int s) { topBarStyle_ = s; }
    bool canGoBack() const { return canGoBack_; }
    void setCanGoBack(bool b) { canGoBack_ = b; }
    bool hideAppTabbarWhenAppear() const { return hideAppTabbarWhenAppear_; }
    void setHideAppTabbarWhenAppear(bool h) { hideAppTabbarWhenAppear_ = h; }
    bool backBtnHidden() const { return backBtnHidden_; }
    void setBackBtnHidden(bool h);
    std::shared_ptr<platform::ViewController> parentDelegate() const { return parentDelegate_.lock(); }
    void setParentDelegate(const std::shared_ptr<platform::ViewController> &p) { parentDelegate_ = p; }

    void loadView() override;
    // The close button's action: the parent delegate dismisses the page.
    void onClose();
    const std::shared_ptr<platform::Button> &closeButton() const { return close_; }

private:
    std::string url_;
    bool needLoading_ = false;
    int topBarStyle_ = 0;
    bool canGoBack_ = true;
    bool hideAppTabbarWhenAppear_ = false;
    bool backBtnHidden_ = false;
    std::weak_ptr<platform::ViewController> parentDelegate_;
    std::shared_ptr<platform::Button> close_;
};
