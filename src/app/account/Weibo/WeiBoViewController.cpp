/*
 * Runs the share panel as three pages swapped inside one content view: state 0 shows the service
 * icons, 1 the web page for authorisation and 2 the compose page. ChangeWndState makes each page
 * on first use, keeps it for later and sets the title and buttons to suit. Sina's authorisation
 * address is ready at once, whereas Tencent must first obtain a request token, so its web page is
 * loaded from loginSuccess. The state may be set before the view exists; viewDidLoad then draws
 * it.
 */
#include "app/account/Weibo/WeiBoViewController.h"

#include "app/account/Weibo/IconViewController.h"
#include "app/account/Weibo/MessageViewController.h"
#include "app/account/Weibo/WeiBoWebView.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/UILayer.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "logic/ReportManager.h"
#include "platform/foundation/perform.h"
#include "platform/foundation/run_loop.h"
#include "widgets/CVActivityIndicatorView.h"

PLATFORM_DEFINE_CLASS(WeiBoViewController, platform::ViewController)

using platform::Value;

namespace {
// The title and the return button have no outlet and are found by these tags, so the values must
// match those in the nib.
constexpr int kTitleTag = 2;
constexpr int kReturnTag = 100;
} // namespace

WeiBoViewController::WeiBoViewController() : platform::ViewController(std::optional<std::string>("WeiBoViewController")) {
    // Registered once per class. The strings are what the nib and performOnMainThread look up, so
    // renaming one here means renaming it there too.
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.outlet("contentView", &WeiBoViewController::contentView_);
        c.outlet("cancelBtn", &WeiBoViewController::cancelBtn_);
        c.add<WeiBoViewController>("cancelClicked:", &WeiBoViewController::cancelClicked);
        c.add<WeiBoViewController>("returnClicked:", &WeiBoViewController::returnClicked);
        c.add<WeiBoViewController>("tencentLogin:", &WeiBoViewController::tencentLogin);
        c.add<WeiBoViewController>("loginSuccess:", &WeiBoViewController::loginSuccess);
        c.add<WeiBoViewController>("loginFailed:", &WeiBoViewController::loginFailed);
        c.add<WeiBoViewController>("exitWeiboController", &WeiBoViewController::exitWeiboControllerAction);
        return true;
    }();
    (void)once;
    sinaWeibo_ = std::make_shared<SinaWeibo>();
    tencentWeibo_ = std::make_shared<TencentWeibo>();
}

std::shared_ptr<WeiBoViewController> WeiBoViewController::initWithNibName(const std::string &nibName) {
    auto panel = std::make_shared<WeiBoViewController>();
    // Replaces the name given by the constructor before anything here has asked for the view.
    panel->setNibName(nibName);
    return panel;
}

// Only records the film; the share text is put together from these fields each time
// defaultShareMessage is called.
void WeiBoViewController::initMovieInfo(const std::string &title, const std::optional<std::string> &intro,
                                        const std::optional<std::string> &posterPath, const std::string &playUrl,
                                        bool isLocal) {
    movieTitle_ = title;
    movieIntro_ = intro;
    posterPath_ = posterPath;
    playUrl_ = playUrl;
    isMovieLocal_ = isLocal;
}

std::string WeiBoViewController::defaultShareMessage(bool isLocal, const std::string &title,
                                                     const std::optional<std::string> &intro,
                                                     const std::string &playUrl) {
    // A local film's text has neither title nor address. Otherwise title "A", intro "B" and
    // address "u" give 《A》,B,u, and a missing or empty intro drops out with its comma: 《A》,u.
    if (isLocal) return "我正通过ipadCorvaneLumoHD观看影片,";
    if (intro && !intro->empty()) return "我正在使用ipadCorvaneLumoHD观看《" + title + "》," + *intro + "," + playUrl;
    return "我正在使用ipadCorvaneLumoHD观看《" + title + "》," + playUrl;
}

std::string WeiBoViewController::defaultShareMessage() const {
    return defaultShareMessage(isMovieLocal_, movieTitle_, movieIntro_, playUrl_);
}

std::shared_ptr<platform::Button> WeiBoViewController::returnBtn() {
    // Asking for view() would load it, so an unloaded panel answers null instead. The cast also
    // gives null if the tag belongs to another kind of view, and callers test for that.
    if (!isViewLoaded()) return nullptr;
    return std::dynamic_pointer_cast<platform::Button>(view()->viewWithTag(kReturnTag));
}

std::shared_ptr<platform::Label> WeiBoViewController::titleLabel() {
    if (!isViewLoaded()) return nullptr;
    return std::dynamic_pointer_cast<platform::Label>(view()->viewWithTag(kTitleTag));
}

void WeiBoViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    if (cancelBtn_) cancelBtn_->setTitle(std::string("取消"), platform::kControlStateNormal);
    // Applies a state requested before the view was loaded. ChangeWndState(2) called early only
    // records 2, and the compose page is put in place here.
    ChangeWndState(wndState_);
    ReportManager::sharedInstance()->reportPV(11, Value(), Value());
}

void WeiBoViewController::viewWillDisappear(bool animated) {
    platform::ViewController::viewWillDisappear(animated);
    // The compose page outlives one showing of the panel, so its text is put back to the default
    // for the film now set.
    if (messageViewController_) messageViewController_->resetMessage(defaultShareMessage());
}

void WeiBoViewController::viewDidDisappear(bool animated) {
    platform::ViewController::viewDidDisappear(animated);
    // Done once the panel is off screen, so the user does not see the swap and the panel is left
    // on the icon page.
    ChangeWndState(0);
}

bool WeiBoViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

bool WeiBoViewController::isWeiboLogin(int service) {
    // Service 1 is Sina and every other number means Tencent, the same rule disconnectWeibo and
    // the page title follow.
    return service == 1 ? sinaWeibo_->isLogin() : tencentWeibo_->isLogin();
}

void WeiBoViewController::disconnectWeibo(int service) {
    if (service == 1) sinaWeibo_->disconnect();
    else tencentWeibo_->disconnect();
}

void WeiBoViewController::userCenterLogin(int service) {
    isUserCenterLogin_ = true;
    wndState_ = 1;
    companyIndex_ = service;
    if (service == 1) {
        sWebUrl_ = sinaWeibo_->prepare();
        ChangeWndState(1);
    } else if (service == 2) {
        sWebUrl_.clear();
        ChangeWndState(1);
        // view() loads the panel if needed, and viewDidLoad then draws state 1 with the empty
        // address. The loading view covers it until loginSuccess or loginFailed takes it away.
        cv_showLoadingView(view().get());
        startTencentLogin();
    }
}

void WeiBoViewController::ChangeWndState(int state) {
    wndState_ = state;
    // Without a view there is nothing to rearrange; the recorded state is enough for viewDidLoad.
    if (!isViewLoaded()) return;
    auto title = titleLabel();
    auto back = returnBtn();
    if (contentView_)
        for (const auto &v : std::vector<std::shared_ptr<platform::View>>(contentView_->subviews())) v->removeFromSuperview();
    // Needs the panel to be owned by a shared_ptr already, so this function must not be reached
    // from the constructor with a loaded view.
    auto self = std::static_pointer_cast<WeiBoViewController>(shared_from_this());
    const std::string serviceTitle = companyIndex_ == 1 ? "分享到新浪微博" : "分享到腾讯微博";
    // Cancel and return are never shown together: cancel closes the panel, return leads back to
    // the icon page.
    auto showCancel = [&](bool cancel) {
        if (cancelBtn_) cancelBtn_->setHidden(!cancel);
        if (back) back->setHidden(cancel);
    };
    // The content view is already empty here, so a state other than 0, 1 or 2 leaves it blank with
    // the old title and buttons.
    if (state == 2) {
        if (!messageViewController_) {
            messageViewController_ = std::make_shared<MessageViewController>();
            messageViewController_->setWeiboViewController(self);
        }
        messageViewController_->view(); // loads the page before it is told it appears
        messageViewController_->viewWillAppear(false);
        // The page is reused, so a cancel from its last use must be cleared before the next
        // message.
        messageViewController_->setIsClickedCancel(false);
        if (contentView_) contentView_->addSubview(messageViewController_->view());
        if (title) title->setText(serviceTitle);
        showCancel(false);
    } else if (state == 1) {
        if (!weiboWebView_) {
            // 540 by 570 stands in for the page size only when there is no content view to
            // measure.
            const platform::Size size = contentView_ ? contentView_->bounds().size : platform::Size{540, 570};
            weiboWebView_ = WeiBoWebView::create(platform::Rect{{0, 0}, size});
            weiboWebView_->setBackgroundColor(platform::Color::whiteColor());
            weiboWebView_->setWeiboViewController(self);
        }
        // Runs on every entry to state 1, not just the first, so sWebUrl_ must be set before the
        // change of state.
        weiboWebView_->loadAddress(sWebUrl_);
        if (contentView_) contentView_->addSubview(weiboWebView_);
        if (title) title->setText(serviceTitle);
        // A login begun from the user centre did not pass through the icon page, so it offers
        // cancel instead of a way back there.
        showCancel(isUserCenterLogin_);
    } else if (state == 0) {
        if (!iconViewController_) {
            iconViewController_ = std::make_shared<IconViewController>();
            iconViewController_->setWeiboViewController(self);
        }
        if (contentView_) contentView_->addSubview(iconViewController_->view());
        if (title) title->setText(std::string("分享"));
        showCancel(true);
    }
}

void WeiBoViewController::startTencentLogin() {
    // The work holds the client; the panel is reached only while it lives.
    std::weak_ptr<WeiBoViewController> weak = std::static_pointer_cast<WeiBoViewController>(shared_from_this());
    std::shared_ptr<TencentWeibo> client = tencentWeibo_;
    platform::dispatchAsync(platform::DispatchPriority::Default, [weak, client] {
        const int result = client->login();
        // The handlers touch views, so they run on the main thread. The weak pointer is locked
        // there too, so if it holds the last reference, the panel is also destroyed on that
        // thread.
        platform::dispatchMainSync([weak, result] {
            if (auto self = weak.lock()) {
                if (result == 0) self->loginSuccess(Value());
                else self->loginFailed(Value());
            }
        });
    });
}

// Unlike startTencentLogin, this logs in on the calling thread and holds the panel strongly until
// the handler has run on the main thread.
void WeiBoViewController::tencentLogin(const Value &) {
    const int result = tencentWeibo_->login();
    auto self = shared_from_this();
    platform::performOnMainThread(self, platform::Selector(result == 0 ? "loginSuccess:" : "loginFailed:"), Value(),
                                  true);
}

void WeiBoViewController::loginSuccess(const Value &) {
    if (isViewLoaded()) cv_hideLoadingView(view().get());
    // The login may have been started from the icon page, so its loading view is hidden as well;
    // the loaded test avoids building the page just for that.
    if (iconViewController_ && iconViewController_->isViewLoaded()) cv_hideLoadingView(iconViewController_->view().get());
    // tokenUrl is read only after login has returned 0, and it must be in place before state 1
    // loads it.
    sWebUrl_ = tencentWeibo_->tokenUrl();
    ChangeWndState(1);
}

// Leaves the state as it was, so the user stays on the current page after the message.
void WeiBoViewController::loginFailed(const Value &) {
    if (isViewLoaded()) cv_hideLoadingView(view().get());
    if (iconViewController_ && iconViewController_->isViewLoaded()) cv_hideLoadingView(iconViewController_->view().get());
    CVCommonKits::MessageBox(std::string("登陆失败!"));
}

void WeiBoViewController::exitWeiboController() {
    if (!isPresentedSheet()) return;
    if (auto d = AppDelegate::shared())
        if (auto ui = d->objUILayer()) {
            // The UI layer is preferred when the application has one; the panel dismisses itself
            // only if the delegate or the layer is absent. The return keeps it from being
            // dismissed twice.
            ui->dismissModalFormSheetAnimated(true);
            return;
        }
    dismissModalViewControllerAnimated(true);
}

void WeiBoViewController::blankWebView() {
    // The web view is kept after it leaves the screen, so a blank page replaces the authorisation
    // page that would otherwise stay loaded. A panel that never made one does nothing.
    if (weiboWebView_) weiboWebView_->loadAddress("about:blank");
}

void WeiBoViewController::cancelClicked(const Value &) {
    blankWebView();
    exitWeiboController();
}

void WeiBoViewController::returnClicked(const Value &) {
    blankWebView();
    ChangeWndState(0);
}
