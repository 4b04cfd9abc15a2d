/*
 * Keeps alerts in a stack and draws the last one as a box over a full-screen background. show()
 * pushes an alert, then prepareAlertToDisplay() builds the box and showAlertViewWithAnimation()
 * attaches it to the chosen host view. A tapped button comes back through onButtonTapped() to
 * dismiss(), which pops the alert, runs its block and redraws the new top. The two views are
 * shared by all alerts, so the old box must be detached before a new one is built.
 */
#include "app/shell/CVAlertViewManager.h"

#include <algorithm>
#include <mutex>

#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/PlayerLayer.h"
#include "app/shell/UILayer.h"
#include "platform/gfx/image.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/screen.h"

PLATFORM_DEFINE_CLASS(CVAlertViewManager, platform::Object)

using platform::Rect;

namespace {

std::mutex g_alertManagerMutex;
std::shared_ptr<CVAlertViewManager> g_alertManager;

void registerAlertManagerMethods() {
    // The static's initialiser runs once per process, at the first manager's construction. The
    // name has to match the Selector string given to the buttons in prepareAlertToDisplay().
    static const bool once = [] {
        CVAlertViewManager::staticClass().add("onButtonTapped:", &CVAlertViewManager::onButtonTapped);
        return true;
    }();
    (void)once;
}

} // namespace

Rect CVScreenBounds() {
    Rect b = platform::Screen::mainScreen()->bounds();
    // A portrait 320 x 480 becomes 480 x 320; the origin is left as it is.
    if (b.size.height > b.size.width) std::swap(b.size.width, b.size.height);
    return b;
}

CVAlertViewManager::CVAlertViewManager() { registerAlertManagerMethods(); }

CVAlertViewManager::~CVAlertViewManager() { alertViewQueue_.clear(); }

std::shared_ptr<CVAlertViewManager> CVAlertViewManager::sharedAlertViewManager() {
    std::lock_guard<std::mutex> lock(g_alertManagerMutex);
    // The manager is constructed with the lock held, so its constructor must not call
    // sharedAlertViewManager(): the mutex is not recursive.
    if (!g_alertManager) g_alertManager = std::make_shared<CVAlertViewManager>();
    return g_alertManager;
}

void CVAlertViewManager::deleteAlertViewManager() {
    std::shared_ptr<CVAlertViewManager> gone;
    {
        std::lock_guard<std::mutex> lock(g_alertManagerMutex);
        // Only the swap happens under the lock. The view work, and the destructor if this was the
        // last reference, run after it is released.
        gone.swap(g_alertManager);
    }
    if (gone) gone->takeViewsOffScreen();
}

void CVAlertViewManager::show(const std::shared_ptr<CVAlertView2> &alert) {
    if (!alert) return;
    // This is reached when the block of an alert below the top shows another one. With A, B
    // stacked and A dismissed, a C shown by A's block gives C, B: B stays on screen and C follows
    // it. The empty check keeps end() - 1 valid.
    if (isDismissing_ && !alertViewQueue_.empty()) {
        alertViewQueue_.insert(alertViewQueue_.end() - 1, alert);
        return;
    }
    alertViewQueue_.push_back(alert);
    // prepareAlertToDisplay() replaces alertView_, so the old box must leave the screen while the
    // pointer still reaches it.
    takeViewsOffScreen();
    prepareAlertToDisplay(alert);
    showAlertViewWithAnimation(alert);
}

std::shared_ptr<CVAlertView2> CVAlertViewManager::showAlertView(const std::string &message) {
    auto alert = CVAlertView2::alertViewWithTitle("注意", message, {"确定"}, nullptr);
    show(alert);
    return alert;
}

void CVAlertViewManager::dismiss(const std::shared_ptr<CVAlertView2> &alert) { dismiss(alert, 0); }

void CVAlertViewManager::dismiss(const std::shared_ptr<CVAlertView2> &given, int64_t buttonIndex) {
    if (alertViewQueue_.empty()) return;
    // Held for the whole call: the caller's reference may be the stack's own
    // element, which goes, and the block may drop the manager.
    const std::shared_ptr<CVAlertView2> alert = given;
    auto self = std::static_pointer_cast<CVAlertViewManager>(shared_from_this());
    isDismissing_ = true;
    // Alerts are compared by identity, not by content. One that is not in the stack changes
    // nothing there and its block does not run, but the player step below still applies.
    if (alert == alertViewQueue_.back()) {
        dismissAlertViewWithAnimation(alert, buttonIndex);
    } else {
        auto it = std::find(alertViewQueue_.begin(), alertViewQueue_.end(), alert);
        if (it != alertViewQueue_.end()) {
            // Erased before its block runs, so the block sees a stack without this alert.
            alertViewQueue_.erase(it);
            if (alert) alert->runBlockAfterDismiss(buttonIndex);
        }
        // The dismissal has ended: later alerts come on screen again rather
        // than under the top one.
        isDismissing_ = false;
    }
    if (bIsPausedSuccess_) {
        // Cleared before resuming, so one successful pause gives at most one resume.
        bIsPausedSuccess_ = false;
        auto delegate = AppDelegate::shared();
        if (delegate && delegate->objPlayerLayer()) delegate->objPlayerLayer()->resumePlayer();
    }
}

void CVAlertViewManager::onButtonTapped(const platform::Value &sender) {
    auto button = sender.objectAs<platform::View>();
    if (!button || alertViewQueue_.empty()) return;
    // The tag is the button's place in the title list, set in prepareAlertToDisplay(), and becomes
    // the index the alert's block receives.
    dismiss(alertViewQueue_.back(), button->tag());
}

std::shared_ptr<platform::Image> CVAlertViewManager::buttonImageByStyle(int64_t style, int state) {
    if (style == 2) return platform::Image::named(state == 0 ? "msg_wnd_green_nomarl" : "msg_wnd_green_hover");
    return platform::Image::named(state == 0 ? "msg_wnd_gray_nomarl" : "msg_wnd_gray_hover");
}

void CVAlertViewManager::cleanupAllViews() {
    takeViewsOffScreen();
    alertViewQueue_.clear();
}

void CVAlertViewManager::prepareAlertToDisplay(const std::shared_ptr<CVAlertView2> &alert) {
    using namespace platform;
    const Rect screen = CVScreenBounds();
    const CGFloat sw = screen.size.width, sh = screen.size.height;
    // The background is built once and reused with the frame it got then, while the box is built
    // anew for each alert.
    if (!blackBG_) {
        blackBG_ = std::make_shared<View>(Rect{0, 0, sw, sh});
        blackBG_->setBackgroundColor(Color::clearColor());
        blackBG_->setOpaque(false);
        blackBG_->setUserInteractionEnabled(true);
    }
    // The box: the picture at half its size, centred.
    const ImagePtr boxImage = Image::named("msg_wnd_bg2");
    // Without the picture the box has no size, but it is still built with its label and buttons.
    const Size boxSize = boxImage ? Size{boxImage->size().width / 2, boxImage->size().height / 2} : Size{0, 0};
    alertView_ = std::make_shared<ImageView>(Rect{0, 0, boxSize.width, boxSize.height});
    alertView_->setImage(boxImage);
    alertView_->setUserInteractionEnabled(true);
    alertView_->setCenter({sw / 2, sh / 2});
    const CGFloat boxWidth = boxSize.width;

    // The label keeps 34 points free on each side: a box 300 wide gives a label of 232.
    auto label = std::make_shared<Label>(Rect{34, 30, boxWidth - 68, 60});
    label->setTextAlignment(TextAlignment::Center);
    label->setBackgroundColor(Color::clearColor());
    label->setTextColor(Color::rgba(219.0f / 255, 219.0f / 255, 219.0f / 255, 1));
    label->setFont(Font::boldSystemFont(20));
    label->setLineBreakMode(LineBreakMode::WordWrap);
    label->setNumberOfLines(2);
    label->setText(alert ? alert->message() : std::string());
    alertView_->addSubview(label);

    if (!alert) return;
    const auto &titles = alert->buttons();
    const size_t n = titles.size();
    for (size_t i = 0; i < n; ++i) {
        // A style list shorter than the titles, possible through setButtonsStyle(), gives the
        // remaining buttons style 2.
        const int64_t style = i < alert->buttonsStyle().size() ? alert->buttonsStyle()[i] : 2;
        auto button = Button::buttonWithType(ButtonType::Custom);
        button->setTitle(titles[i], kControlStateNormal);
        button->titleLabel()->setFont(Font::boldSystemFont(18));
        button->setTitleColor(Color::whiteColor(), kControlStateNormal);
        const ImagePtr normal = buttonImageByStyle(style, 0);
        button->setBackgroundImage(normal, kControlStateNormal);
        button->setBackgroundImage(buttonImageByStyle(style, 1), kControlStateHighlighted);
        const CGFloat w = normal ? normal->size().width / 2 : 0, h = normal ? normal->size().height / 2 : 0;
        button->setFrame({0, 0, w, h});
        // Each button is centred in an equal share of the box: at width 300 two buttons get 150
        // each and sit at 75 and 225. Adding h / 2 to the vertical centre puts every top edge at
        // 107, whatever the picture's height.
        const CGFloat share = boxWidth / static_cast<CGFloat>(n);
        button->setCenter({share * static_cast<CGFloat>(i) + share / 2, 107 + h / 2});
        button->setTag(static_cast<int64_t>(i));
        button->addTarget(shared_from_this(), Selector("onButtonTapped:"), kControlEventTouchUpInside);
        alertView_->addSubview(button);
    }
}

void CVAlertViewManager::showAlertViewWithAnimation(const std::shared_ptr<CVAlertView2> &) {
    auto delegate = AppDelegate::shared();
    // When a link of this chain is missing nothing is drawn, yet the alert stays in the stack and
    // can still be dismissed.
    if (!delegate || !delegate->objUILayer() || !delegate->objUILayer()->ctrlApp()) return;
    std::shared_ptr<platform::View> host = delegate->objUILayer()->ctrlApp()->view();
    auto player = delegate->objPlayerLayer();
    if (player && player->isPlaying()) {
        if (auto controller = player->ctrlPlayer()) host = controller->view();
        // The result of the pause is kept, so dismiss() resumes only a player that this manager
        // really stopped.
        bIsPausedSuccess_ = player->pausePlayer();
    }
    if (!host) return;
    // The background goes in first so that the box lies above it and its buttons get the touches.
    host->addSubview(blackBG_);
    host->addSubview(alertView_);
}

void CVAlertViewManager::dismissAlertViewWithAnimation(const std::shared_ptr<CVAlertView2> &given,
                                                       int64_t buttonIndex) {
    const std::shared_ptr<CVAlertView2> alert = given; // the stack's element goes below
    takeViewsOffScreen();
    // dismiss() has checked that the stack is not empty and that this alert is its last element.
    // The pop and the cleared flag come before the block, so an alert shown by the block goes
    // straight on top: from A, B, dismissing B whose block shows C leaves A, C, and the last call
    // draws C again.
    alertViewQueue_.pop_back();
    isDismissing_ = false;
    if (alert) alert->runBlockAfterDismiss(buttonIndex);
    checkoutInStackAlertView();
}

void CVAlertViewManager::checkoutInStackAlertView() {
    if (alertViewQueue_.empty()) return;
    const std::shared_ptr<CVAlertView2> top = alertViewQueue_.back();
    takeViewsOffScreen();
    prepareAlertToDisplay(top);
    showAlertViewWithAnimation(top);
}

void CVAlertViewManager::takeViewsOffScreen() {
    // The views are only detached; the pointers stay, which lets the background be used again.
    if (alertView_) alertView_->removeFromSuperview();
    if (blackBG_) blackBG_->removeFromSuperview();
}
