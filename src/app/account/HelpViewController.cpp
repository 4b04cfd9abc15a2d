/*
 * Shows one bundled HTML page in a web view and leaves it again in the way it was shown. The
 * caller sets the file name and the presentation type first; viewDidLoad reads the name, starts
 * the load and fades the header cover away. The web view holds the page as its delegate until the
 * destructor takes it off.
 */
#include "app/account/HelpViewController.h"

#include "platform/foundation/environment.h"
#include "platform/foundation/strings.h"
#include "platform/gfx/image.h"
#include "platform/ui/application.h"
#include "widgets/UIColor+CVUI.h"

PLATFORM_DEFINE_CLASS(HelpViewController, platform::ViewController)

// How long the header cover takes to fade out once the page loads.
static constexpr double kHelpHeaderFadeSeconds = 0.5;

HelpViewController::HelpViewController() : platform::ViewController(std::optional<std::string>("HelpViewController")) {
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.outlet("_helpWebView", &HelpViewController::_helpWebView);
        c.outlet("_fakeHeader", &HelpViewController::_fakeHeader);
        c.add("backButtonClicked:", &HelpViewController::backButtonClicked);
        c.add("setFileName:", &HelpViewController::setFileName_);
        c.declare("webView:shouldStartLoadWithRequest:navigationType:");
        return true;
    }();
    (void)once;
}

HelpViewController::~HelpViewController() {
    // Another owner may keep the web view longer than this page, so it must not go on calling a
    // destroyed delegate.
    if (_helpWebView) _helpWebView->setDelegate(nullptr);
}

std::shared_ptr<HelpViewController> HelpViewController::initWithNibName(const std::string &) {
    return std::make_shared<HelpViewController>();
}

void HelpViewController::setFileName_(const platform::Value &name) { fileName_ = name.stringValue(); }

std::string HelpViewController::helpFileAddress(const std::string &fileName) {
    const std::string path = platform::Bundle::main().bundlePath() + "/Resource/app_help/" + fileName;
    // The whole path is escaped, as a space is not allowed in an address: "a b.html" becomes
    // "a%20b.html".
    return "file://" + platform::addingPercentEscapes(path);
}

void HelpViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    view()->setBackgroundColor(cv_colorByR(246, 246, 246, 1));
    if (_helpWebView) {
        _helpWebView->setDelegate(shared_from_this());
        _helpWebView->setBackgroundColor(platform::Color::patternImage(platform::Image::named("view_background.jpg")));
        _helpWebView->setOpaque(false);
    }
    if (auto app = platform::Application::sharedApplication()) app->setStatusBarHidden(false);
    if (fileName_.empty()) return; // nothing to show: the header stays
    if (_helpWebView) _helpWebView->loadRequest(platform::URLRequest(helpFileAddress(fileName_)));
    if (auto header = _fakeHeader) {
        // The blocks hold the header and not the page, so the fade can finish after the page is
        // gone.
        platform::View::animateWithDuration(
            kHelpHeaderFadeSeconds, [header] { header->setAlpha(0); },
            [header](bool) { header->removeFromSuperview(); });
    }
}

void HelpViewController::backButtonClicked(const platform::Value &) {
    // Removing or dismissing the view may drop the last outside reference; this one keeps the
    // object alive until the method returns.
    const auto keep = shared_from_this();
    if (viewPresentationType_ == 0) {
        if (isViewLoaded()) view()->removeFromSuperview();
        return;
    }
    dismissModalViewControllerAnimated(true);
}

bool HelpViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}
