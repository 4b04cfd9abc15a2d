// The player screen's ways out of the device: a television on a cable
// (the HDMI button, offered on the later tablets), a receiver that mirrors
// the screen (found through the system's route classes, looked up by name:
// without them nothing is found), the audio route back to the device or to
// its speaker, and taking the sound from other applications.
#include "player/screen/LumoPlayerViewController.h"

#include <cstdlib>

#include "framework/CV/CVCategories.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/media/audio_session.h"
#include "platform/media/volume_view.h"
#include "platform/ui/application.h"
#include "platform/ui/popover_controller.h"
#include "platform/ui/text_input.h"
#include "player/panels/LumoWeakTimerTarget.h"

using platform::Selector;
using platform::Value;

// Wraps a plain function in an object with an "invoke" method, so that it can travel in a Value to
// a system class that is reached only through selectors.
PLATFORM_DEFINE_CLASS(LumoPlayerBlock, platform::Object)

LumoPlayerBlock::LumoPlayerBlock(std::function<void()> fn) : fn_(std::move(fn)) {
    // The static initializer runs on the first construction only, so "invoke" is registered once
    // however many blocks are made, and before the first of them can be handed out.
    static const bool once = [] {
        staticClass().add("invoke", &LumoPlayerBlock::invoke);
        return true;
    }();
    (void)once;
}

namespace {

// The route classes of the system, absent unless something registers them.
constexpr const char *kAudioDeviceControllerClass = "MPAudioDeviceController";
constexpr const char *kRoutingPopoverClass = "MPAudioVideoRoutingPopoverController";
// The receiver whose name marks a route that mirrors the screen.
constexpr const char *kMirroringReceiverName = "Apple TV";

// atoi stops at the first character that is not a digit, so "5.1.1" gives 5.
int playerRoutesSystemMajorVersion() { return std::atoi(platform::Device::current().systemVersion().c_str()); }

bool playerRoutesWatchAllowed() { return deviceModel() != 9 && playerRoutesSystemMajorVersion() >= 5; }

// Returns null when no class is registered under the name, which is the ordinary case on a system
// without it; callers test the result before sending selectors.
std::shared_ptr<platform::Object> playerRoutesMake(const char *className) {
    const platform::Class *cls = platform::Class::named(className);
    return cls ? cls->create() : nullptr;
}

bool playerRoutesVisible(const std::shared_ptr<platform::View> &v) { return v && !v->isHidden(); }

} // namespace

// ---- watching for a mirroring route ----

void LumoPlayerViewController::addAirplayButton() {
    // An existing _volumeButton means watching is already set up, so a second call adds neither
    // another view nor a second set of observers. stopMonitoringAirPlay resets the field and makes
    // a new start possible.
    if (!playerRoutesWatchAllowed() || !isViewLoaded() || _volumeButton) return;
    // The view sits far outside the screen, its right edge at -900, because it is there only for
    // its route button, whose alpha tells whether a route exists. It still has to be in the view
    // tree.
    _volumeButton = std::make_shared<platform::VolumeView>(platform::Rect{-1000, -1000, 100, 100});
    _volumeButton->setShowsVolumeSlider(false);
    _volumeButton->setShowsRouteButton(true);
    view()->addSubview(_volumeButton);
    startMonitoringAirPlay();
}

void LumoPlayerViewController::startMonitoringAirPlay() {
    isAirPlayAvailable = false;
    if (_volumeButton) {
        // The observer holds both the screen and the button weakly. A strong capture would let the
        // observation keep alive the very objects it is attached to or reports to.
        std::weak_ptr<platform::Object> weak = weak_from_this();
        for (const auto &sub : _volumeButton->subviews()) {
            auto button = std::dynamic_pointer_cast<platform::Button>(sub);
            if (!button) continue;
            // With several buttons in the volume view each one is observed, and the last one found
            // stays in this field.
            _volumeViewBtn = button;
            std::weak_ptr<platform::Object> observed = button;
            button->addObserver(shared_from_this(), "alpha",
                                [weak, observed](const std::string &keyPath, const Value &value) {
                                    auto self = std::static_pointer_cast<LumoPlayerViewController>(weak.lock());
                                    if (self) self->observeValueForKeyPath(keyPath, observed.lock(), value);
                                });
        }
    }
    // Asks for the routes at once instead of waiting for the alpha to change, since a receiver may
    // already be present.
    pickAMirroredRoute();
    // A negative token means not registered. The test keeps a repeated start from adding a second
    // keyboard observer whose token would overwrite the first.
    if (keyboardToken_ < 0) {
        std::weak_ptr<platform::Object> weak = weak_from_this();
        keyboardToken_ = platform::NotificationCenter::defaultCenter().addObserver(
            platform::kKeyboardWillShowNotification, [weak](const std::string &, const Value &info) {
                if (auto self = std::static_pointer_cast<LumoPlayerViewController>(weak.lock()))
                    self->airplayKeyboardWillShow(info);
            });
    }
}

void LumoPlayerViewController::stopMonitoringAirPlay() {
    // The keyboard observer goes before the early return below, so it is removed even when there
    // is no volume view.
    if (keyboardToken_ >= 0) {
        platform::NotificationCenter::defaultCenter().removeObserver(keyboardToken_);
        keyboardToken_ = -1;
    }
    if (!_volumeButton) return;
    for (const auto &sub : _volumeButton->subviews())
        if (auto button = std::dynamic_pointer_cast<platform::Button>(sub)) {
            // The observers must come off while the subviews can still be reached through
            // _volumeButton, which is released a few lines further down.
            button->removeObserver(this, "alpha");
            _volumeViewBtn = button;
        }
    _volumeButton->removeFromSuperview();
    _volumeButton.reset();
}

void LumoPlayerViewController::observeValueForKeyPath(const std::string &keyPath,
                                                      const std::shared_ptr<platform::Object> &object,
                                                      const Value &newValue) {
    if (keyPath != "alpha" || !object || !object->isKindOf(platform::Button::staticClass())) return;
    // Only a fully opaque button counts as available: an alpha of 0.5 during a fade gives false,
    // 1.0 gives true.
    isAirPlayAvailable = newValue.doubleValue() == 1.0;
    if (lumoVideoView) lumoVideoView->setIsMirror(isAirPlayAvailable);
    if (!isAirPlayAvailable) {
        if (airPlayBtn) airPlayBtn->setHidden(true);
        return;
    }
    // The alpha tells that some route exists, not that it mirrors. The route list is therefore
    // read again, and it is mirroredRoutesDetermined that shows airPlayBtn if a fitting receiver
    // is found.
    pickAMirroredRoute();
    if (hmdiButton && (playerRoutesVisible(airPlayBtn) || isAirPlayAvailable || playerRoutesVisible(airplayImageView)))
        hmdiButton->setHidden(true);
}

void LumoPlayerViewController::pickAMirroredRoute() {
    // Cleared first, so the answer stays false if the controller class is absent or no listed
    // route matches.
    bCanPickAirplay = false;
    auto controller = playerRoutesMake(kAudioDeviceControllerClass);
    if (!controller) return;
    controller->perform(Selector("setRouteDiscoveryEnabled:"), Value(true));
    std::weak_ptr<platform::Object> weak = weak_from_this();
    // The completion keeps the controller until it has run; off the main
    // thread it moves there first.
    auto completion = std::make_shared<LumoPlayerBlock>([weak, controller] {
        // The controller is captured strongly and the screen weakly: the routes can still be read
        // when the answer comes late, while a screen closed in the meantime is skipped.
        auto run = [weak, controller] {
            if (auto self = std::static_pointer_cast<LumoPlayerViewController>(weak.lock()))
                self->mirroredRoutesDetermined(controller);
        };
        // The answer changes views and screen flags, which belong to the main thread, so it runs
        // directly there and is dispatched from elsewhere.
        if (platform::RunLoop::isMainThread()) run();
        else platform::dispatchMain(run);
    });
    // The field holds the block for the length of the call below and is then released, so the
    // screen does not go on holding the controller through it.
    _airplayCompletionHandler = completion;
    controller->perform(Selector("determinePickableRoutesWithCompletionHandler:"), Value(completion));
    _airplayCompletionHandler.reset();
}

void LumoPlayerViewController::mirroredRoutesDetermined(const std::shared_ptr<platform::Object> &controller) {
    if (!controller) return;
    controller->perform(Selector("clearCachedRoutes"));
    std::vector<Value> routes;
    // The number of routes is not asked for; the first nil description ends the list. With two
    // routes, indexes 0 and 1 are stored and index 2 stops the loop.
    for (long long i = 0;; ++i) {
        const Value d = controller->perform(Selector("routeDescriptionAtIndex:"), Value(i));
        if (d.isNil()) break;
        routes.push_back(d);
    }
    for (const Value &d : routes) {
        if (!d.isDictionary() || !d["RouteSupportsAirPlayScreen"].boolValue()) continue;
        const Value name = d["AirPlayPortExtendedInfo"]["name"];
        // The name is searched for a part, not compared whole, so "Living Room Apple TV" passes. A
        // route without a text name is skipped.
        if (!name.isString() || name.stringValue().find(kMirroringReceiverName) == std::string::npos) continue;
        bCanPickAirplay = true;
        isAirPlayAvailable = true;
        if (lumoVideoView) lumoVideoView->setIsMirror(true);
        // Both flags were set just above, so what decides here is playerRoutesWatchAllowed: on a
        // device where watching is not allowed the button stays hidden.
        if (airPlayBtn) airPlayBtn->setHidden(!(isAirPlayAvailable && bCanPickAirplay && playerRoutesWatchAllowed()));
    }
}

void LumoPlayerViewController::pickHandsetRoute() {
    auto controller = playerRoutesMake(kAudioDeviceControllerClass);
    if (!controller) return;
    controller->perform(Selector("setRouteDiscoveryEnabled:"), Value(true));
    controller->perform(Selector("pickHandsetRoute"));
}

void LumoPlayerViewController::airPlayClicked(const Value &sender) {
    auto button = sender.objectAs<platform::View>();
    auto picker = playerRoutesMake(kRoutingPopoverClass);
    // Needs both the popover class and a view as sender, since the popover is anchored to that
    // view's bounds.
    if (!picker || !button) return;
    // The selector takes two arguments, which travel as one array in the order of the selector's
    // parts: type 0, then mirroring true.
    picker->perform(Selector("initWithType:includeMirroring:"), Value(platform::Array{Value(0LL), Value(true)}));
    // Kept in a field so that the popover outlives this call and the keyboard handler and
    // dismissAirplayPopover can find it.
    _airplayPopoverController = picker;
    if (auto popover = std::dynamic_pointer_cast<platform::PopoverController>(picker))
        popover->presentPopoverFromRect(button->bounds(), *button, platform::kPopoverArrowDirectionDown, true);
}

// Closes the popover at once but keeps the object in its field; dismissAirplayPopover is the one
// that also releases it.
void LumoPlayerViewController::airplayKeyboardWillShow(const Value &) {
    if (auto popover = std::dynamic_pointer_cast<platform::PopoverController>(_airplayPopoverController))
        popover->dismissPopoverAnimated(false);
}

void LumoPlayerViewController::dismissAirplayPopover(bool animated) {
    if (auto popover = std::dynamic_pointer_cast<platform::PopoverController>(_airplayPopoverController))
        popover->dismissPopoverAnimated(animated);
    _airplayPopoverController.reset();
}

// ---- the HDMI button and external screens ----

void LumoPlayerViewController::enableHMDI(bool enable) {
    const int model = deviceModel();
    // Only models 10 and 11 offer the button. On another model even enable = true asks for hidden;
    // on model 10 it asks for shown, which setHmdiHide may still overrule.
    setHmdiHide((model != 10 && model != 11) || !enable);
}

void LumoPlayerViewController::setHmdiHide(bool hidden) {
    if (!hmdiButton) return;
    // Any sign of AirPlay wins over the caller's wish: the HDMI button stays hidden while the
    // AirPlay button or picture is visible or a route is available.
    if (playerRoutesVisible(airPlayBtn) || isAirPlayAvailable || playerRoutesVisible(airplayImageView))
        hmdiButton->setHidden(true);
    else
        hmdiButton->setHidden(hidden);
}

void LumoPlayerViewController::screenDidConnect(const Value &) {
    // With AirPlay available the new screen is taken as the mirrored one. The controls are kept
    // up, the AirPlay picture is shown, and the return leaves the HDMI state alone.
    if (isAirPlayAvailable) {
        cancelControlAutoHide();
        if (_controlHidden) setControlHidden(false);
        if (airplayImageView) airplayImageView->setHidden(false);
        // Remembered before the button is hidden on the next line; in the other order the answer
        // would be false each time and screenDidDisconnect would not bring the button back.
        isShowEnlargeButton = playerRoutesVisible(enlargeButtonSW);
        if (enlargeButtonSW) enlargeButtonSW->setHidden(true);
        return;
    }
    // The player decides whether the screen is a cable output. Only then is _switchedHMDI set, so
    // that the next press of the button switches back instead of on.
    if (call("playerDetectHmdi:").boolValue()) {
        _switchedHMDI = true;
        cancelControlAutoHide();
        if (_controlHidden) setControlHidden(false);
    }
    enableHMDI(true);
}

void LumoPlayerViewController::screenDidDisconnect(const Value &) {
    if (airplayImageView) airplayImageView->setHidden(true);
    if (isShowEnlargeButton && enlargeButtonSW) enlargeButtonSW->setHidden(false);
    // While AirPlay is still available the HDMI state is left as it is, matching the connect path,
    // which does not set it in that case.
    if (!isAirPlayAvailable) {
        _switchedHMDI = false;
        enableHMDI(false);
    }
}

void LumoPlayerViewController::switchHMDI(const Value &) {
    // Quick repeated taps switch once, 0.2 s after the last.
    if (_switchHMDITimer && _switchHMDITimer->isValid()) _switchHMDITimer->invalidate();
    // The pending timer must not keep a closed screen alive, so it reaches the screen through a
    // weak pointer.
    std::weak_ptr<platform::Object> weak = weak_from_this();
    _switchHMDITimer = LumoWeakTimerTarget::schedule(0.2, false, [weak] {
        if (auto self = std::static_pointer_cast<LumoPlayerViewController>(weak.lock())) self->doSwitchHMDI();
    });
    // Sent for each tap and not for each switch: three quick taps make three reports but one
    // doSwitchHMDI.
    reportControlClick("switch_hdmi_button");
}

void LumoPlayerViewController::doSwitchHMDI() {
    // The flag is flipped first, because the player is told the new state and the branches below
    // act on it.
    _switchedHMDI = !_switchedHMDI;
    call("setPlayerHMDI:", Value(_switchedHMDI));
    if (_switchedHMDI) {
        // On the external screen the controls stay up: the auto-hide is cancelled and hidden bars
        // are brought back. Switching off restarts the auto-hide, but only if the bars are
        // visible.
        cancelControlAutoHide();
        if (_controlHidden) setControlHidden(false);
        forceOutputAudioWhenHmdiConnected(false);
        return;
    }
    if (!_controlHidden) requestControlAutoHide();
    forceOutputAudioWhenHmdiConnected(true);
    std::weak_ptr<platform::Object> weak = weak_from_this();
    platform::View::animateWithDuration(
        0.3,
        [weak] {
            if (auto self = std::static_pointer_cast<LumoPlayerViewController>(weak.lock())) self->setLumoVideoViewSize();
        },
        [weak](bool) {
            auto self = std::static_pointer_cast<LumoPlayerViewController>(weak.lock());
            // Runs after the resize animation, so _movieMode is read as it stands then. Modes
            // other than 1 and 2 send nothing, and without a report function the step is skipped.
            if (!self || !g_PlayerReportFunc.action) return;
            if (self->_movieMode == 1) g_PlayerReportFunc.action(Value(std::string("player_double_tap_zoom_in")), Value());
            else if (self->_movieMode == 2)
                g_PlayerReportFunc.action(Value(std::string("player_double_tap_zoom_out")), Value());
        });
}

// ---- the audio session ----

void LumoPlayerViewController::forceOutputAudioWhenHmdiConnected(bool speaker) {
    platform::AudioSessionInitialize();
    platform::AudioSessionSetActive(true);
    // The category comes before the route override, because the speaker override applies only
    // under PlayAndRecord.
    platform::AudioSessionSetProperty(platform::kAudioSessionProperty_AudioCategory,
                                      platform::kAudioSessionCategory_PlayAndRecord);
    platform::AudioSessionSetProperty(platform::kAudioSessionProperty_OverrideAudioRoute,
                                      speaker ? platform::kAudioSessionOverrideAudioRoute_Speaker
                                              : platform::kAudioSessionOverrideAudioRoute_None);
}

void LumoPlayerViewController::stopOtherPlayerAudio() {
    platform::AudioSessionInitialize();
    platform::AudioSessionSetActive(true);
    // The session passes through SoloAmbientSound, which does not mix with other applications, and
    // ends in MediaPlayback for the video's own sound. The order matters, since the last category
    // set is the one that stays.
    platform::AudioSessionSetProperty(platform::kAudioSessionProperty_AudioCategory,
                                      platform::kAudioSessionCategory_SoloAmbientSound);
    platform::AudioSessionSetProperty(platform::kAudioSessionProperty_OtherMixableAudioShouldDuck, 1);
    platform::AudioSessionSetProperty(platform::kAudioSessionProperty_AudioCategory,
                                      platform::kAudioSessionCategory_MediaPlayback);
    platform::AudioSessionSetProperty(platform::kAudioSessionProperty_OtherMixableAudioShouldDuck, 1);
    // Drops a pending timer too, so a direct call is not followed by a second run from an earlier
    // scheduleStopOtherPlayerAudio.
    killStopOtherPlayerAudioTimer();
}

void LumoPlayerViewController::scheduleStopOtherPlayerAudio() {
    // Each call restarts the wait: calls at 0 s and 1.0 s lead to one run, at 2.2 s.
    killStopOtherPlayerAudioTimer();
    std::weak_ptr<platform::Object> weak = weak_from_this();
    _mTimerStopOtherPlayerAudio = LumoWeakTimerTarget::schedule(1.2, false, [weak] {
        if (auto self = std::static_pointer_cast<LumoPlayerViewController>(weak.lock())) self->stopOtherPlayerAudio();
    });
}

void LumoPlayerViewController::killStopOtherPlayerAudioTimer() {
    if (_mTimerStopOtherPlayerAudio && _mTimerStopOtherPlayerAudio->isValid()) _mTimerStopOtherPlayerAudio->invalidate();
    _mTimerStopOtherPlayerAudio.reset();
}

// ---- the selectors of this file and of the gestures, the small window and the guide ----

void LumoPlayerViewController::registerGestureRouteMethods() {
    // Callers reach these methods by the text of the selector, so a spelling such as
    // "enlagerWindow:" must match on both sides; changing it here alone breaks the lookup at run
    // time. The two declared names are given without a function, and the outlets expose fields by
    // name.
    auto &c = staticClass();
    c.add("handleSingleTap:", &LumoPlayerViewController::handleSingleTap);
    c.add("handleDoubleTap:", &LumoPlayerViewController::handleDoubleTap);
    c.add("handlePinch:", &LumoPlayerViewController::handlePinch);
    c.add("handleSwipe:", &LumoPlayerViewController::handleSwipe);
    c.add("handlePan:", &LumoPlayerViewController::handlePan);
    c.add("toSmallWindow:", &LumoPlayerViewController::toSmallWindow);
    c.add("enlagerWindow:", &LumoPlayerViewController::enlagerWindow);
    c.add("onGuideBtnClick:", &LumoPlayerViewController::onGuideBtnClick);
    c.add("airPlayClicked:", &LumoPlayerViewController::airPlayClicked);
    c.add("switchHMDI:", &LumoPlayerViewController::switchHMDI);
    c.add("screenDidConnect:", &LumoPlayerViewController::screenDidConnect);
    c.add("screenDidDisconnect:", &LumoPlayerViewController::screenDidDisconnect);
    c.declare("gestureRecognizer:shouldReceiveTouch:");
    c.declare("gestureRecognizer:shouldRecognizeSimultaneouslyWithGestureRecognizer:");
    c.outlet("airPlayBtn", &LumoPlayerViewController::airPlayBtn);
    c.outlet("airplayImageView", &LumoPlayerViewController::airplayImageView);
}
