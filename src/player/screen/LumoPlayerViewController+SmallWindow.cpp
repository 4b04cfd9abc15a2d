// The player screen's two sizes: the small window on the page that opened
// the player (its own compact control bar) and full screen, the switches
// between them, the layout of every overlay for the new size, and the
// first-launch guide that covers the first full-screen player.
#include "player/screen/LumoPlayerViewController.h"

#include <algorithm>
#include <cstdlib>

#include "platform/foundation/environment.h"
#include "platform/ui/application.h"
#include "platform/ui/popover_controller.h"
#include "platform/ui/screen.h"
#include "player/panels/LumoBundleImage.h"
#include "player/panels/PanPopupViewController.h"
#include "player/panels/SideOptionsViewController.h"

using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

// atof reads the leading number of the version text, so "7.1.2" compares as 7.1 and "10.3" as
// 10.3; text without a leading number gives 0 and takes the branches for systems before 7.
double playerSmallWindowSystemVersion() { return std::atof(platform::Device::current().systemVersion().c_str()); }

void playerSmallWindowReportAction(const char *name) {
    if (g_PlayerReportFunc.action) g_PlayerReportFunc.action(Value(std::string(name)), Value());
}

void playerSmallWindowSetStatusBarStyle(int style) {
    if (playerSmallWindowSystemVersion() >= 7.0)
        if (auto app = platform::Application::sharedApplication()) app->setStatusBarStyle(style);
}

void playerSmallWindowShowStatusBar() {
    if (auto app = platform::Application::sharedApplication()) app->setStatusBarHidden(false, false);
}

// The main screen's bounds held landscape (the longer side as the width).
platform::Size playerSmallWindowLandscapeSize() {
    const Rect b = platform::Screen::mainScreen()->bounds();
    return {std::max(b.size.width, b.size.height), std::min(b.size.width, b.size.height)};
}

} // namespace

// ---- the switches ----

void LumoPlayerViewController::toSmallWindow(const Value &) {
    if (!smallWindowEnabledForPlayer() || !isViewLoaded()) return;
    playerSmallWindowSetStatusBarStyle(0);
    // The flag is set before any layout: setControlHidden, setLumoVideoViewSize and
    // adjustActivityViewPosition, reached through resetFrameSizeAndVideoSize, choose their small
    // or full branch from it.
    isInSmallMode = true;
    setStatusBarTitleBlack();
    adjustStatusBarBackgound(true);
    if (lumoControlViewSW) {
        Rect f = lumoControlViewSW->frame();
        // The bar is placed one point past the window's bottom edge. In a window 372 high, a bar
        // 50 high goes to 372 - 50 + 1 = 323.
        f.origin.y = smallWindowHeight - f.size.height + 1;
        lumoControlViewSW->setFrame(f);
    }
    // smallWindowHidden slides the bar to just below the window's bottom edge; without clipping it
    // would be seen there, over the page that opened the player.
    view()->setClipsToBounds(true);
    setSmallWinControllBar(false);
    resetFrameSizeAndVideoSize(false);
    playerSmallWindowReportAction("player_small_window");
}

void LumoPlayerViewController::enlagerWindow(const Value &) {
    if (!isViewLoaded()) return;
    auto self = shared_from_this();
    playerSmallWindowSetStatusBarStyle(1);
    isInSmallMode = false;
    setStatusBarTitleWhite();
    view()->setClipsToBounds(false);
    setSmallWinControllBar(true);
    resetFrameSizeAndVideoSize(true);
    updateFavButton();
    updateDownloadButton();
    playerSmallWindowReportAction("player_enlarge_window");
    auto &defaults = platform::UserDefaults::standard();
    // The guide comes up on the first enlargement where the small window is enabled. doPause has
    // no effect until a title is open; a title that opens later is paused beneath the guide by
    // rspLoadResult. The key is stored before the guide shows, so leaving the application during
    // the guide does not bring it back.
    if (!defaults.boolForKey(kGuideShownKey) && smallWindowEnabledForPlayer()) {
        doPause();
        defaults.setObject(kGuideShownKey, Value(true));
        defaults.synchronize();
        showGuidePostersOnFirstLaunch();
    }
}

void LumoPlayerViewController::transformSmallWindowForPlayer() {
    // The order matters: showCloseView adds the end view only while isInSmallMode is set, and
    // toSmallWindow sets it. If that switch returns early and the screen is still full, no end
    // view appears.
    toSmallWindow(Value());
    showCloseView();
    if (auto app = platform::Application::sharedApplication()) app->setIdleTimerDisabled(false);
}

// ---- the small bar ----

void LumoPlayerViewController::smallWindowHidden(bool hidden) {
    // Does for the small bar what setControlHidden does for the full-screen bars, and is reached
    // through it. The bar slides between its shown place and y = height, where the window's
    // clipping hides it.
    if (!isInSmallMode) return;
    if (lumoControlView) lumoControlView->setHidden(true);
    if (lumoHeaderView) lumoHeaderView->setHidden(true);
    auto bar = lumoControlViewSW;
    if (!bar) return;
    // Weak, so that a running animation does not keep a closed screen alive; the bar itself is
    // held by value and can be moved to the end either way.
    std::weak_ptr<platform::Object> weak = weak_from_this();
    const float height = smallWindowHeight;
    if (!hidden) {
        bar->setHidden(false);
        platform::View::animateWithDuration(
            0.3,
            [bar, height] {
                Rect f = bar->frame();
                f.origin.y = height - f.size.height + 1;
                bar->setFrame(f);
            },
            [](bool) { playerSmallWindowShowStatusBar(); });
        return;
    }
    platform::View::animateWithDuration(
        0.3,
        [bar, height, weak] {
            Rect f = bar->frame();
            f.origin.y = height;
            bar->setFrame(f);
            auto self = std::static_pointer_cast<LumoPlayerViewController>(weak.lock());
            if (!self) return;
            // The popover and the two pickers are closed together with the bar, so none of them is
            // left standing over the video without it.
            if (auto popover = std::dynamic_pointer_cast<platform::PopoverController>(self->lumoPopoverController))
                popover->dismissPopoverAnimated(true);
            self->lumoPopoverController.reset();
            if (self->_subtitleViewController) {
                if (self->_subtitleViewController->isViewLoaded())
                    self->_subtitleViewController->view()->removeFromSuperview();
                self->_subtitleViewController.reset();
            }
            if (self->_videoTypeViewController) {
                if (self->_videoTypeViewController->isViewLoaded())
                    self->_videoTypeViewController->view()->removeFromSuperview();
                self->_videoTypeViewController.reset();
                if (self->movieLevelButton) self->movieLevelButton->setHidden(false);
            }
            if (self->lumoSwitchMovieTypePrompt) self->lumoSwitchMovieTypePrompt->setHidden(true);
        },
        [bar](bool) {
            playerSmallWindowShowStatusBar();
            bar->setHidden(true);
        });
}

void LumoPlayerViewController::setSmallWinControllBar(bool hidden) {
    if (!lumoControlViewSW) return;
    // The argument is the state wanted: toSmallWindow passes false, enlagerWindow true. The bar
    // goes back to its shown place in both cases, because a slide in smallWindowHidden may have
    // left it below the window.
    lumoControlViewSW->setHidden(hidden);
    Rect f = lumoControlViewSW->frame();
    f.origin.x = 0;
    f.origin.y = smallWindowHeight - f.size.height + 1;
    lumoControlViewSW->setFrame(f);
}

void LumoPlayerViewController::s_showPlayButton() {
    if (playButtonSW) playButtonSW->setHidden(false);
    if (pauseButtonSW) pauseButtonSW->setHidden(true);
}

void LumoPlayerViewController::s_showPauseButton() {
    if (playButtonSW) playButtonSW->setHidden(true);
    if (pauseButtonSW) pauseButtonSW->setHidden(false);
}

void LumoPlayerViewController::s_enablePlayerButtons() {
    if (playButtonSW) playButtonSW->setEnabled(true);
    if (pauseButtonSW) pauseButtonSW->setEnabled(true);
}

void LumoPlayerViewController::s_disablePlayerButtons() {
    if (playButtonSW) playButtonSW->setEnabled(false);
    if (pauseButtonSW) pauseButtonSW->setEnabled(false);
}

void LumoPlayerViewController::updateFavButton() {
    call("updateFavState");
    if (_isShortVOD && _sideOptionsViewController) _sideOptionsViewController->setFavoriteState(0);
}

// ---- the layout ----

void LumoPlayerViewController::resetFrameSizeAndVideoSize(bool fullScreen) {
    // Both switches end here. The view's frame is set first, since the video, the background and
    // the indicator are laid out from the view's new size; the overlays follow, and the controls
    // are shown last.
    if (!isViewLoaded()) return;
    auto self = shared_from_this();
    const auto sidePanel =
        _sideOptionsViewController && _sideOptionsViewController->isViewLoaded() ? _sideOptionsViewController->view()
                                                                                 : nullptr;
    if (!fullScreen) {
        if (sidePanel && !sidePanel->isHidden()) sidePanel->setHidden(true);
        smallWindowOrigX = 0;
        // The two origins are 20 points apart, as are -20 and 0 in the full-screen branch.
        // restoreFrame uses the same values and must be changed with them.
        smallWindowOrigY = playerSmallWindowSystemVersion() >= 7.0 ? 67 : 47;
        view()->setFrame({smallWindowOrigX, smallWindowOrigY, smallWindowWidth, smallWindowHeight});
        view()->setNeedsLayout();
        // Reads the view's frame in small mode, so it must come after setFrame.
        setLumoVideoViewSize();
        if (lumoControlViewSW) {
            Rect f = lumoControlViewSW->frame();
            // One point higher than the place used elsewhere; setControlHidden(false) below ends
            // in smallWindowHidden, which animates the bar down to that place.
            f.origin.y = smallWindowHeight - f.size.height;
            lumoControlViewSW->setFrame(f);
        }
        if (headView) headView->setHidden(true);
        if (bottomView) bottomView->setHidden(true);
    } else {
        if (sidePanel && sidePanel->isHidden()) sidePanel->setHidden(false);
        setWantsFullScreenLayout(true);
        const platform::Size s = playerSmallWindowLandscapeSize();
        view()->setFrame({0, playerSmallWindowSystemVersion() < 7.0 ? -20.0f : 0.0f, s.width, s.height});
        view()->setNeedsLayout();
        setLumoVideoViewSize();
        if (headView) headView->setHidden(false);
        if (bottomView) bottomView->setHidden(false);
    }
    reDrawBackgroundView(fullScreen);
    adjustActivityViewPosition();
    adjustAdPromptViewSize();
    adjustNoNetView();
    setControlHidden(false);
    if (lumoProgressSlider) lumoProgressSlider->setNeedsDisplay();
    removePopupView();
    // The controls hide 15 s after the switch, not at an earlier request.
    cancelControlAutoHide();
    requestControlAutoHide();
}

void LumoPlayerViewController::reDrawBackgroundView(bool) {
    if (!lumoBackgroundView || !isViewLoaded()) return;
    lumoBackgroundView->setFrame(view()->bounds());
    lumoBackgroundView->setNeedsLayout();
    lumoBackgroundView->layoutIfNeeded();
}

void LumoPlayerViewController::adjustActivityViewPosition() {
    if (!_bufferActivityIndicatorView || !isViewLoaded()) return;
    const Rect b = view()->bounds();
    const float w = b.size.width, h = b.size.height;
    _bufferActivityIndicatorView->setFont(platform::Font::systemFont(isInSmallMode ? 13 : 17));
    // The indicator sits below the middle, by half as much in the small window: 660 x 372 puts its
    // centre at (330, 261), 1024 x 768 at (512, 534).
    _bufferActivityIndicatorView->setCenter({w / 2, h / 2 + (isInSmallMode ? 75.0f : 150.0f)});
}

// ---- the first-launch guide ----

void LumoPlayerViewController::showGuidePostersOnFirstLaunch() {
    // Prepares the screen much as viewDidLoadAfter does, with the controls off and the video
    // hidden, but sends no load request. One button of full-screen size then covers everything,
    // and its tap runs onGuideBtnClick.
    if (!isViewLoaded()) return;
    if (pauseImageView) pauseImageView->setHidden(true);
    setControlHidden(false);
    disableControlView();
    enableAllControls(false);
    setVideoViewHidden(true);
    playerSmallWindowShowStatusBar();
    if (auto app = platform::Application::sharedApplication()) app->setIdleTimerDisabled(true);
    updateMuteButton();
    showPauseButton();
    enableHMDI(call("playerDetectHmdi:").boolValue());
    setButtonsHide();

    const platform::Size size = playerSmallWindowLandscapeSize();
    auto guide = platform::Button::buttonWithType(platform::ButtonType::Custom);
    guide->setFrame({0, 0, size.width, size.height});
    guide->setBackgroundImage(lumoBundleImage("player_guide_1"), platform::kControlStateNormal);
    guide->addTarget(shared_from_this(), Selector("onGuideBtnClick:"), platform::kControlEventTouchUpInside);
    view()->addSubview(guide);
    guide->setCenter({size.width / 2, size.height / 2});
    const std::pair<const char *, platform::Point> hints[] = {
        {"player_guide_vol", {288, 256}}, {"player_guide_seek", {538, 256}}, {"player_guide_screen", {932, 651}}};
    for (const auto &[name, origin] : hints) {
        auto picture = lumoBundleImage(name);
        auto layer = std::make_shared<platform::Layer>();
        // Drawn at half the size the picture reports; a picture that was not found gives a layer
        // of size 0, which shows nothing.
        const platform::Size half = picture ? platform::Size{picture->size().width / 2, picture->size().height / 2}
                                            : platform::Size{0, 0};
        layer->setFrame({origin.x, origin.y, half.width, half.height});
        layer->setContents(picture);
        // Sublayers of the button, so the hints fade and go away with it, and taps on them reach
        // the button.
        guide->layer().addSublayer(layer);
    }
    // Kept as the fallback for the tap; applicationDidEnterBackground also tests it to learn that
    // a guide has been shown.
    finish_btn = guide;
}

void LumoPlayerViewController::onGuideBtnClick(const Value &sender) {
    auto guide = sender.objectAs<platform::Button>();
    if (!guide) guide = finish_btn;
    if (!guide) return;
    std::weak_ptr<platform::Object> weak = weak_from_this();
    platform::View::animateWithDuration(
        0.4, [guide] { guide->setAlpha(0); },
        [guide, weak](bool) {
            guide->removeFromSuperview();
            auto self = std::static_pointer_cast<LumoPlayerViewController>(weak.lock());
            if (!self) return;
            // Without the small window the guide came from viewDidLoad, which returned before
            // viewDidLoadAfter, so the loading starts now. Otherwise the title was already asked
            // for, and it is shown and played; doPlay does nothing if it has not opened yet.
            if (!self->smallWindowEnabledForPlayer()) {
                self->viewDidLoadAfter(true);
            } else {
                self->setVideoViewHidden(false);
                self->doPlay();
                self->enableControlView();
            }
        });
}
