/*
 * Shows a web page and treats some of its link loads as commands to the application. Every load
 * the web view wants to start passes through the should-start callback, which either lets it go on
 * or carries out an action and refuses it. The optional back address preURL_ ties the parts
 * together: links set it, viewDidLoad and back use it up, and reload and the end of a video drop
 * it. The views exist only while the view is loaded, so methods check for null or for a loaded
 * view, and settings made earlier are applied in viewDidLoad.
 */
#include "app/shell/CVWebViewController.h"

#include <cstring>
#include <vector>

#include "app/shell/AppDelegate.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVCategories.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"
#include "widgets/CVActivityIndicatorView.h"
#include "widgets/UIView+CVUI.h"
#include "widgets/UIViewController+CVUI.h"

PLATFORM_DEFINE_CLASS(CVWebViewController, platform::ViewController)

using platform::Selector;
using platform::Value;

namespace {

void registerWebPageMethods() {
    // Runs once for the class, on the first page built. The add entries tie a name to a member
    // function, while the declare entries give a name alone.
    static const bool once = [] {
        platform::Class &c = CVWebViewController::staticClass();
        c.add("back:", &CVWebViewController::back);
        c.add("reload", &CVWebViewController::reload);
        c.add("exit", &CVWebViewController::exit);
        c.add("viewWillAppearFromApp:", &CVWebViewController::viewWillAppearFromApp);
        c.declare("webView:shouldStartLoadWithRequest:navigationType:");
        c.declare("webViewDidFinishLoad:");
        c.declare("webView:didFailLoadWithError:");
        c.declare("onPlayVideoEnd:");
        c.declare("onPlayThreadEnd");
        return true;
    }();
    (void)once;
}

// The loading indicator's time-out while a page loads.
constexpr double kWebPageLoadingTimeout = 5;
// The top of the web view under a shown top bar.
constexpr platform::CGFloat kWebPageTopBarHeight = 66;
// The play type of a title played from a web page.
constexpr int kWebPagePlayType = 9;

// The pieces of text between the separators, in order (empty pieces kept).
std::vector<std::string> webPageFields(const std::string &text, const std::string &separator) {
    std::vector<std::string> fields;
    size_t start = 0;
    // The search resumes right after each separator. With "///", the text "a///b" gives "a" and
    // "b", and "a//////b" gives "a", "" and "b".
    for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
        fields.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    // The tail is added even when empty, so the result has at least one field.
    fields.push_back(text.substr(start));
    return fields;
}

// Numbers count from 1. Zero or a number past the end gives empty text, so links with fewer fields
// than expected can be read without a length check.
std::string webPageField(const std::vector<std::string> &fields, size_t number) {
    return number >= 1 && number <= fields.size() ? fields[number - 1] : std::string();
}

// A title with its percent escapes decoded; one that does not decode gives
// the empty title.
std::string webPageDecoded(const std::string &text) { return cv_urlDecodedString(text).value_or(std::string()); }

// The rest of text after the first marker when it occurs anywhere, else
// after the second; nothing when neither occurs.
std::optional<std::string> webPageLinkRest(const std::string &text, const char *first, const char *second) {
    for (const char *marker : {first, second}) {
        const size_t at = text.find(marker);
        if (at != std::string::npos) return text.substr(at + std::strlen(marker));
    }
    return std::nullopt;
}

// Null when there is no application delegate, so callers test the result.
std::shared_ptr<UILayer> webPageUILayer() {
    auto delegate = AppDelegate::shared();
    return delegate ? delegate->objUILayer() : nullptr;
}

} // namespace

CVWebViewController::CVWebViewController() : platform::ViewController(std::optional<std::string>("CVWebView")) {
    // Ties the layout file's names to the members once per class. The members stay null until the
    // layout is loaded.
    static const bool outlets = [] {
        platform::Class &c = staticClass();
        c.outlet("webView", &CVWebViewController::webView_);
        c.outlet("backBtn", &CVWebViewController::backBtn_);
        c.outlet("topBar", &CVWebViewController::topBar_);
        c.outlet("topBarLabel", &CVWebViewController::topBarLabel_);
        c.outlet("topBarUnderLine", &CVWebViewController::topBarUnderLine_);
        return true;
    }();
    (void)outlets;
    registerWebPageMethods();
}

CVWebViewController::~CVWebViewController() {
    // The web view is shared and may outlive the page, so it must not keep calling a delegate that
    // is gone.
    if (webView_) webView_->setDelegate(nullptr);
    // A token of 0 means no observer: only initWithURL registers one, not the plain constructor.
    if (appearToken_) platform::NotificationCenter::defaultCenter().removeObserver(appearToken_);
}

std::shared_ptr<CVWebViewController> CVWebViewController::initWithURL(const std::string &url) {
    auto page = std::make_shared<CVWebViewController>();
    page->rootURL_ = url;
    page->canGoBack_ = true;
    page->topBarStyle_ = 0;
    // The observer holds the page weakly. A strong pointer would keep the page alive through its
    // own registration, and the destructor that removes the observer would never run.
    std::weak_ptr<CVWebViewController> weak = page;
    page->appearToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        "ilmvwaian", nullptr, [weak](const platform::Notification &n) {
            if (auto self = weak.lock()) self->viewWillAppearFromApp(Value(n.object));
        });
    return page;
}

void CVWebViewController::setTitle(const std::string &title) {
    platform::ViewController::setTitle(title);
    // Before the view loads there is no label; viewDidLoad copies the title into it later.
    if (topBarLabel_) topBarLabel_->setText(title);
}

void CVWebViewController::setTopBarStyle(int style) {
    topBarStyle_ = style;
    if (isViewLoaded()) applyTopBarStyle();
}

bool CVWebViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

// ---- the view ----

void CVWebViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    if (webView_) webView_->setDelegate(shared_from_this());
    // The back address first, once; else the page's own address.
    std::string address = rootURL_;
    if (preURL_) {
        address = *preURL_;
        // Cleared on use, so if the view is unloaded and loaded again the page starts from
        // rootURL_, unless a link has set a new back address.
        preURL_.reset();
    }
    if (webView_) webView_->loadRequest(platform::URLRequest(address));
    // Must come before applyTopBarStyle, which leaves room for the button only when it is not
    // hidden.
    if (backBtn_ && backBtnHidden_) backBtn_->setHidden(true);
    if (webView_)
        if (auto scroll = cv_getScrollView(webView_.get())) {
            scroll->setAlwaysBounceVertical(false);
            scroll->setBounces(false);
        }
    applyTopBarStyle();
    if (topBarLabel_) topBarLabel_->setText(title());
    if (needLoading_) showLoadingIndicator();
}

void CVWebViewController::viewDidUnload() {
    platform::ViewController::viewDidUnload();
    // The delegate is cleared before the pointer is dropped, in case the web view has another
    // owner. The addresses and style stay, so a later viewDidLoad can build the page again.
    if (webView_) webView_->setDelegate(nullptr);
    webView_.reset();
    backBtn_.reset();
    topBar_.reset();
    topBarLabel_.reset();
    topBarUnderLine_.reset();
}

void CVWebViewController::applyTopBarStyle() {
    if (!isViewLoaded()) return;
    const platform::Rect page = view()->bounds();
    // Puts the web view's top at the given height and stretches it to the bottom of the page: with
    // top 66 in a page 320 high it becomes 254 high.
    auto placeWebView = [&](platform::CGFloat top) {
        if (!webView_) return;
        platform::Rect f = webView_->frame();
        f.origin.y = top;
        f.size.height = page.height() - top;
        webView_->setFrame(f);
        // Without the opaque bar the back button floats over the page: the
        // page starts below it, and scrolls under it.
        if (auto scroll = webView_->scrollView()) {
            const bool floating = top == 0 && backBtn_ && !backBtn_->isHidden();
            const platform::CGFloat band = floating ? backBtn_->frame().maxY() : 0;
            // Only the change from the present inset is applied. With a button ending at 44 and no
            // inset yet, shift is 44 and the offset moves from 0 to -44, so the page's top shows
            // below the button. A second call finds shift 0 and leaves the user's scroll position
            // alone. When the band goes away, shift is -44 and the offset moves back.
            const platform::CGFloat shift = band - scroll->contentInset().top;
            if (shift != 0) {
                platform::EdgeInsets inset = scroll->contentInset();
                inset.top = band;
                scroll->setContentInset(inset);
                scroll->setContentOffset({scroll->contentOffset().x, scroll->contentOffset().y - shift});
            }
        }
    };
    auto showBarTexts = [&](bool shown) {
        if (topBarLabel_) topBarLabel_->setHidden(!shown);
        if (topBarUnderLine_) topBarUnderLine_->setHidden(!shown);
    };
    // A value other than 0, 1 or 2 changes nothing on screen.
    switch (topBarStyle_) {
    case 0:
        if (topBar_) topBar_->setHidden(true);
        showBarTexts(false);
        placeWebView(0);
        break;
    case 1:
        // Translucent: the page shows through.
        if (topBar_) {
            topBar_->setHidden(false);
            topBar_->setBackgroundColor(platform::Color::blackColor());
            topBar_->setAlpha(0.5f);
        }
        showBarTexts(false);
        placeWebView(0);
        break;
    case 2:
        if (topBar_) {
            topBar_->setHidden(false);
            topBar_->setBackgroundColor(platform::Color::white(0.9f, 1));
            topBar_->setOpaque(true);
            // Undoes the half transparency that style 1 may have left on the same view.
            topBar_->setAlpha(1.0f);
        }
        showBarTexts(true);
        placeWebView(kWebPageTopBarHeight);
        break;
    default: break;
    }
}

// Over the web view, without a target: at the time-out it only stops.
void CVWebViewController::showLoadingIndicator() {
    if (webView_) cv_showLoadingViewWithTarget(webView_.get(), std::weak_ptr<CVActivityIndicatorDelegate>(),
                                               kWebPageLoadingTimeout);
}

void CVWebViewController::hideLoadingIndicator() {
    // Reached after a finished load as well as a failed one.
    if (webView_) cv_hideLoadingView(webView_.get());
}

void CVWebViewController::loadAddress(const std::string &address) {
    // Does nothing before the view is loaded; the address is not kept for later.
    if (webView_) webView_->loadRequest(platform::URLRequest(address));
}

// ---- actions ----

void CVWebViewController::back(const Value &) {
    // In this mode the web view's own history decides alone: preURL_ is not looked at, and an
    // empty history leaves the page.
    if (canGoBack_) {
        if (webView_ && webView_->canGoBack()) webView_->goBack();
        else exit();
        return;
    }
    if (preURL_ && !cv_isEmptyString(Value(*preURL_))) {
        // Copied first, because the reset destroys the string. With the address cleared, the next
        // press leaves the page unless a link has set a new one.
        const std::string address = *preURL_;
        preURL_.reset();
        loadAddress(address);
        return;
    }
    exit();
}

void CVWebViewController::exit() {
    // Popping or dismissing may release the last other owner, so this pointer keeps the page alive
    // to the end of the method.
    auto keep = shared_from_this();
    // Replaces the content before leaving, so the old page does not run on while the controller
    // goes away. The load callback lets this address through.
    if (webView_) loadAddress("about:blank");
    // The first way out that exists is taken: the navigation stack, then the stored presenter,
    // then the controller found to be showing the page. With none of them, just the status bar
    // below comes back.
    if (auto nav = navigationController()) {
        nav->popViewControllerAnimated(true);
    } else if (auto parent = parentDelegate()) {
        parent->dismissModalViewControllerAnimated(true);
    } else if (auto shower = cv_parentViewController(*this)) {
        shower->dismissModalViewControllerAnimated(true);
    }
    platform::Application::sharedApplication()->setStatusBarHidden(false);
}

void CVWebViewController::reload() {
    if (!isViewLoaded()) return;
    // Starts over from the root: the back address goes, and a bar that a link made translucent is
    // hidden again. Style 2 is kept, since links do not change it either.
    preURL_.reset();
    if (topBarStyle_ != 2) setTopBarStyle(0);
    loadAddress(rootURL_);
    if (needLoading_) showLoadingIndicator();
}

void CVWebViewController::viewWillAppearFromApp(const Value &navigationController) {
    if (!isViewLoaded()) return;
    // The notification carries the navigation controller about to appear. If it is the one this
    // page sits on, the content stays; a page pushed on another one goes blank.
    if (navigationController.objectValue() == std::static_pointer_cast<platform::Object>(this->navigationController()))
        return;
    loadAddress("about:blank");
}

// ---- the links ----

bool CVWebViewController::webView_shouldStartLoadWithRequest_navigationType(platform::WebView &,
                                                                            const platform::URLRequest &request, int) {
    const std::string text = request.URL();

    // A back address, and the top bar's look; the load goes on.
    const std::string preurl = text.find("total://preurl//") != std::string::npos ? "total://preurl//"
                                                                                   : "total://preurl://";
    // This marker counts only at the very start of the address, unlike the later ones, which may
    // stand anywhere.
    if (text.rfind(preurl, 0) == 0) {
        std::string rest = text.substr(preurl.size());
        const size_t showtop = rest.find("///showtop");
        if (showtop != std::string::npos) rest = rest.substr(0, showtop);
        preURL_ = rest;
        if (topBarStyle_ != 2) setTopBarStyle(showtop != std::string::npos ? 1 : 0);
    }

    if (webPageLinkRest(text, "vodlumo://http//", "vodlumo://http://")) return false;

    if (auto rest = webPageLinkRest(text, "appstore://http//", "appstore://http://")) {
        platform::Application::sharedApplication()->openURL("http://" + *rest);
        return false;
    }

    if (auto rest = webPageLinkRest(text, "playergale://http//", "playergale://http://")) {
        const std::vector<std::string> fields = webPageFields(*rest, "///");
        const std::string back = webPageField(fields, 5);
        // The 7 is the length of "preurl=". A fifth field without that prefix leaves the old back
        // address in place.
        if (fields.size() >= 5 && back.rfind("preurl=", 0) == 0) preURL_ = back.substr(7);
        const platform::Array params{Value(kWebPagePlayType), Value("http://" + webPageField(fields, 1)),
                                     Value(webPageDecoded(webPageField(fields, 2)))};
        auto delegate = AppDelegate::shared();
        // The page passes itself along to receive the player's callbacks. Without a player nothing
        // is played, yet the link is still refused.
        if (auto player = delegate ? delegate->objPlayerLayer() : nullptr) player->playVideo(Value(params), shared_from_this());
        return false;
    }

    if (auto rest = webPageLinkRest(text, "downloadmovie://http//", "downloadmovie://http://")) {
        const std::vector<std::string> fields = webPageFields(*rest, "///");
        const platform::Array params{Value(webPageDecoded(webPageField(fields, 2))), Value(webPageField(fields, 3)),
                                     Value("http://" + webPageField(fields, 1)), Value(webPageField(fields, 4))};
        cv_protoCallReq(Selector("reqDownloadVereruMovie:"), Value(params));
        return false;
    }

    if (webPageLinkRest(text, "localgale://local_file", "://local_file")) {
        if (auto ui = webPageUILayer()) {
            // The form sheet is dismissed before the local page is opened, both without animation.
            // With no UI layer the link is refused and nothing else happens.
            ui->dismissModalFormSheetAnimated(false);
            ui->gotoLocalUIAnimated(false);
        }
        return false;
    }
    // Ordinary addresses load as usual, and so do back-address links and the blank page used when
    // leaving.
    return true;
}

void CVWebViewController::webViewDidFinishLoad(platform::WebView &) { hideLoadingIndicator(); }

void CVWebViewController::webView_didFailLoadWithError(platform::WebView &, const platform::Error &) {
    hideLoadingIndicator();
}

// ---- the player ----

void CVWebViewController::onPlayVideoEnd(const Value &) {
    // A page still loaded is on its content already and needs no back address. If the view was
    // unloaded during playback the address is kept, and the next viewDidLoad starts from it.
    if (isViewLoaded()) preURL_.reset();
}

// The page holds nothing that depends on the player's thread, so there is nothing to do.
void CVWebViewController::onPlayThreadEnd() {}
