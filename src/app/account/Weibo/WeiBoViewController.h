// The share panel: posts the title being watched to Sina Weibo or Tencent
// Weibo, and links or unlinks the two accounts for the play settings page.
// Presented as a form sheet by the UI layer; its content area (tag 5) shows
// the account page (state 0), the service's authorisation page (1) or the
// compose page (2). It owns one client per service.
//
// Work that leaves the main thread (the Tencent request token) holds the
// client it uses and the panel only weakly, so a panel closed meanwhile is
// never touched; the panel is dismissed only while it is still presented.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/account/Weibo/SinaWeibo.h"
#include "app/account/Weibo/TencentWeibo.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"

class IconViewController;
class MessageViewController;
class WeiBoWebView;

class WeiBoViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(WeiBoViewController)
public:
    WeiBoViewController();
    static std::shared_ptr<WeiBoViewController> initWithNibName(const std::string &nibName);
    void initMovieInfo(const std::string &title, const std::optional<std::string> &intro,
                       const std::optional<std::string> &posterPath, const std::string &playUrl, bool isLocal);

    // The starting text of the compose page.
    static std::string defaultShareMessage(bool isLocal, const std::string &title,
                                           const std::optional<std::string> &intro, const std::string &playUrl);
    std::string defaultShareMessage() const;

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // ---- for the play settings page (1 Sina Weibo, any other Tencent) ----
    bool isWeiboLogin(int service);
    void disconnectWeibo(int service);
    void userCenterLogin(int service);

    // ---- for the pages ----
    void ChangeWndState(int state);
    void pageWebLoadURL(const std::string &url) { sWebUrl_ = url; }
    // Starts the Tencent request-token step on a background thread.
    void startTencentLogin();
    void tencentLogin(const platform::Value &);
    void loginSuccess(const platform::Value &);
    void loginFailed(const platform::Value &);
    // Closes the panel through the UI layer, only while it is presented.
    void exitWeiboController();
    void exitWeiboControllerAction(const platform::Value &) { exitWeiboController(); }
    bool isPresentedSheet() const { return presentingViewController() != nullptr; }
    // Loads "about:blank" into the web view when there is one.
    void blankWebView();

    void cancelClicked(const platform::Value &);
    void returnClicked(const platform::Value &);

    int wndState() const { return wndState_; }
    int companyIndex() const { return companyIndex_; }
    void setCompanyIndex(int c) { companyIndex_ = c; }
    const std::string &sWebUrl() const { return sWebUrl_; }
    const std::shared_ptr<SinaWeibo> &sinaWeibo() const { return sinaWeibo_; }
    const std::shared_ptr<TencentWeibo> &tencentWeibo() const { return tencentWeibo_; }
    const std::shared_ptr<IconViewController> &iconViewController() const { return iconViewController_; }
    const std::shared_ptr<WeiBoWebView> &weiboWebView() const { return weiboWebView_; }
    const std::shared_ptr<MessageViewController> &messageViewController() const { return messageViewController_; }
    const std::string &movieTitle() const { return movieTitle_; }
    const std::optional<std::string> &movieIntroText() const { return movieIntro_; }
    std::string movieIntro() const { return movieIntro_.value_or(""); }
    std::string posterPath() const { return posterPath_.value_or(""); }
    const std::optional<std::string> &posterPathText() const { return posterPath_; }
    const std::string &playUrl() const { return playUrl_; }
    bool isMovieLocal() const { return isMovieLocal_; }
    bool isLocal() const { return isMovieLocal_; }
    bool isUserCenterLogin() const { return isUserCenterLogin_; }
    const std::shared_ptr<platform::View> &contentView() const { return contentView_; }
    const std::shared_ptr<platform::Button> &cancelBtn() const { return cancelBtn_; }
    std::shared_ptr<platform::Button> returnBtn();
    std::shared_ptr<platform::Label> titleLabel();

private:
    int wndState_ = 0;
    int companyIndex_ = 1;
    std::string sWebUrl_;
    std::string movieTitle_;
    std::optional<std::string> movieIntro_, posterPath_;
    std::string playUrl_;
    bool isMovieLocal_ = false;
    bool isUserCenterLogin_ = false;
    std::shared_ptr<SinaWeibo> sinaWeibo_;
    std::shared_ptr<TencentWeibo> tencentWeibo_;
    std::shared_ptr<IconViewController> iconViewController_;
    std::shared_ptr<WeiBoWebView> weiboWebView_;
    std::shared_ptr<MessageViewController> messageViewController_;
    std::shared_ptr<platform::View> contentView_;
    std::shared_ptr<platform::Button> cancelBtn_;
};
