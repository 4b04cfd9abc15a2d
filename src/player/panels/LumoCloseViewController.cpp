/*
 * Runs the end panel from layout loading to dismissal. The constructor registers the actions and
 * outlets by name, so that loading the layout can fill closeButton and backgroundView; both may
 * stay null, and the code checks them before use. Either button, or a countdown that runs out,
 * stops the timer, takes the view off screen, tells the delegate and then reports the click.
 */
#include "player/panels/LumoCloseViewController.h"

#include <cstdio>

#include "platform/foundation/log.h"
#include "player/screen/LumoPlayerController.h"
#include "player/screen/LumoVideoView.h"
#include "player/screen/NSBundle+Extension.h"

PLATFORM_DEFINE_CLASS(LumoCloseViewController, platform::ViewController)

using platform::Selector;
using platform::Value;

namespace {

// The static's initializer runs once however many panels are built, so each name is added a single
// time.
void lumoCloseViewControllerRegister() {
    static const bool once = [] {
        auto &c = LumoCloseViewController::staticClass();
        c.add("close:", &LumoCloseViewController::close);
        c.add("gotoAppStore:", &LumoCloseViewController::gotoAppStore);
        c.add("timerProc:", &LumoCloseViewController::timerProc);
        c.outlet("closeButton", &LumoCloseViewController::closeButton);
        c.outlet("backgroundView", &LumoCloseViewController::backgroundView);
        return true;
    }();
    (void)once;
}

// The report hook is optional; with none set, the click is dropped.
void lumoCloseViewReportClick(const char *clickId) {
    if (g_PlayerReportFunc.click) g_PlayerReportFunc.click(Value(), Value(), Value(std::string(clickId)));
}

} // namespace

LumoCloseViewController::LumoCloseViewController() : platform::ViewController(std::string("LumoCloseViewController")) {
    lumoCloseViewControllerRegister();
}

LumoCloseViewController::~LumoCloseViewController() {
    stopTimer();
    delegate_.reset();
}

void LumoCloseViewController::loadView() {
    auto bundle = myResourcesBundle();
    std::string error;
    // Success needs a view as well as loaded objects; a layout that leaves the view unset falls
    // through to the plain one below.
    if (bundle && !bundle->loadNibNamed("LumoCloseViewController", shared_from_this(), {}, &error).empty() &&
        isViewLoaded())
        return;
    platform::appLog("LumoCloseViewController: the layout did not load: %s\n", error.c_str());
    setView(std::make_shared<platform::View>(platform::Rect{0, 0, 1024, 768}));
}

void LumoCloseViewController::viewDidLoad() {
    if (backgroundView) backgroundView->layer().setCornerRadius(5);
}

void LumoCloseViewController::setBackgroundViewFrame(bool fullScreen) {
    if (!backgroundView) return;
    platform::Rect f = backgroundView->frame();
    f.origin = fullScreen ? platform::Point{313, 208} : platform::Point{131, 10};
    backgroundView->setFrame(f);
}

void LumoCloseViewController::setDelegate(const std::weak_ptr<platform::Object> &delegate) {
    delegate_ = delegate;
    // True for nil and also for a delegate that has already been destroyed.
    if (delegate.expired()) stopTimer();
}

void LumoCloseViewController::stopTimer() {
    if (_closeTimer) _closeTimer->invalidate();
    _closeTimer.reset();
}

void LumoCloseViewController::close(const Value &) {
    auto self = shared_from_this(); // the delegate may drop this panel
    stopTimer();
    if (isViewLoaded()) view()->removeFromSuperview();
    // The delegate is forgotten only when tell returns true, so a second close does not notify it
    // again. gotoAppStore keeps it, so a close after that can still reach it.
    if (platform::tell<LumoViewControllerDelegate>(delegate_, Selector("viewControllerDidClose:"),
                                                   [&](LumoViewControllerDelegate &d) {
                                                       d.viewControllerDidClose(Value(self));
                                                   }))
        delegate_.reset();
    lumoCloseViewReportClick("eof_dialog_close_button");
}

void LumoCloseViewController::gotoAppStore(const Value &) {
    auto self = shared_from_this();
    stopTimer();
    if (isViewLoaded()) view()->removeFromSuperview();
    platform::tell<LumoViewControllerDelegate>(delegate_, Selector("viewControllerDidGotoAppStore:"),
                                               [&](LumoViewControllerDelegate &d) {
                                                   d.viewControllerDidGotoAppStore(Value(self));
                                               });
    lumoCloseViewReportClick("eof_dialog_goto_appstore_button");
}

void LumoCloseViewController::timerProc(const Value &) {
    ++_repeatCount;
    if (_repeatCount <= 10) {
        char title[64];
        // The count is raised before this, so the third tick shows 10 - 3, "返回列表(7)".
        std::snprintf(title, sizeof title, "%s(%d)", "返回列表", 10 - static_cast<int>(_repeatCount));
        if (closeButton) {
            closeButton->setTitle(std::string(title), platform::kControlStateNormal);
            // Both states get the text, so a press does not bring up a different number.
            closeButton->setTitle(std::string(title), platform::kControlStateHighlighted);
        }
        return;
    }
    stopTimer();
    // Goes through the button's own path, so running out is reported with the same click id as a
    // tap.
    close(Value());
}
