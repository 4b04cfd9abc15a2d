/*
 * Handles the two buttons of the leave prompt. Both take the prompt's view off the screen; stop
 * first stores the box and afterwards asks the parent to close. The parent is held weakly and
 * reached by selector, so this code does not depend on the page's class.
 */
#include "app/transfer/WifiPromptViewController.h"

#include "app/shell/LMPopPanalUtility.h"
#include "widgets/UIImage+CVUI.h"

PLATFORM_DEFINE_CLASS(WifiPromptViewController, platform::ViewController)

using platform::Selector;
using platform::Value;

WifiPromptViewController::WifiPromptViewController()
    : ViewController(std::optional<std::string>("WifiPromptViewController")) {
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.add("stopButtonClicked:", &WifiPromptViewController::stopButtonClicked);
        c.add("cancelButtonClicked:", &WifiPromptViewController::cancelButtonClicked);
        c.outlet("noPromptCheckButton", &WifiPromptViewController::noPromptCheckButton_);
        return true;
    }();
    (void)once;
}

void WifiPromptViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // Everything below dresses the box, so a layout without it needs no more.
    if (!noPromptCheckButton_) return;
    if (const auto &title = noPromptCheckButton_->titleLabel()) title->setText("不再提醒");
    noPromptCheckButton_->setImgChecked(cv_imageNamed("nimbo_checkbox_select.png"));
    noPromptCheckButton_->setImgUnchecked(cv_imageNamed("nimbo_checkbox_unselect.png"));
    noPromptCheckButton_->setChecked(true);
    if (const auto &title = noPromptCheckButton_->titleLabel())
        title->setTextColor(platform::Color::rgba(0.6f, 0.6f, 0.6f, 1.0f));
}

void WifiPromptViewController::viewDidUnload() {
    ViewController::viewDidUnload();
    noPromptCheckButton_.reset();
}

bool WifiPromptViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

void WifiPromptViewController::stopButtonClicked(const Value &) {
    // Read before the view is removed, since viewDidUnload drops the button. A missing box counts
    // as unchecked.
    LMPopPanalUtility::updatePanalShowDefaultsWithValue(noPromptCheckButton_ && noPromptCheckButton_->checked(), 1);
    // The page may let the prompt go with its view: hold it for the call.
    auto keep = shared_from_this();
    if (isViewLoaded()) view()->removeFromSuperview();
    auto parent = parent_.lock();
    // If the page is already gone or lacks the selector, only the prompt disappears.
    if (parent && parent->respondsTo(Selector("dismissViewController:")))
        parent->perform(Selector("dismissViewController:"), Value());
}

void WifiPromptViewController::cancelButtonClicked(const Value &) {
    // Nothing is stored here, so a changed box has no effect on later leaves.
    if (isViewLoaded()) view()->removeFromSuperview();
}
