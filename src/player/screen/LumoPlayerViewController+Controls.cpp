// The player screen's controls: the playback buttons and switches, the
// scrubber (the 1 s timer behind the progress sliders and time labels, and
// seeking by slider), the two pickers, and the open-failure box.
#include "player/screen/LumoPlayerViewController.h"

#include <algorithm>
#include <cstdio>

#include "platform/foundation/log.h"
#include "platform/ui/application.h"
#include "player/panels/LumoBundleImage.h"
#include "player/panels/LumoPopoverView.h"
#include "player/panels/UIViewController+Lumo.h"
#include "service/Player/LMDataPlayer.h"

using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

// With no shared application the request is dropped. While the idle timer is disabled the device
// does not dim or lock by itself; close() turns it back on.
void playerControlsSetIdleTimerDisabled(bool disabled) {
    if (auto app = platform::Application::sharedApplication()) app->setIdleTimerDisabled(disabled);
}

// A bundle picture shown at half its pixel size, as the skins are drawn.
platform::ImagePtr playerControlsHalfSizePicture(const std::string &name) {
    // A missing picture, or one without a surface, goes back as it came. Otherwise the same
    // surface is wrapped again at scale 2, so that 88 pixels measure 44 points.
    auto image = lumoBundleImage(name);
    if (!image || !image->surface()) return image;
    return platform::Image::withSurface(image->surface(), 2);
}

// The normal picture for the normal and disabled states, the highlighted
// one for the highlighted state.
void playerControlsSetButtonPictures(const std::shared_ptr<platform::Button> &button, const std::string &normal,
                                     const std::string &highlighted) {
    // Callers pass their outlets unchecked, so a screen laid out without one of the buttons is
    // accepted here.
    if (!button) return;
    auto n = playerControlsHalfSizePicture(normal);
    button->setImage(n, platform::kControlStateNormal);
    button->setImage(n, platform::kControlStateDisabled);
    button->setImage(playerControlsHalfSizePicture(highlighted), platform::kControlStateHighlighted);
}

// The scrubber timer's target: it holds the screen weakly, so that a
// running scrubber never keeps a closed player alive (a timer holds its
// target until it is invalidated).
class LumoScrubberTicker : public platform::Object {
    PLATFORM_DECLARE_CLASS(LumoScrubberTicker)
public:
    explicit LumoScrubberTicker(std::weak_ptr<platform::Object> screen = {}) : screen_(std::move(screen)) {
        // Runs at the first construction only, and so before the first timer can send "tick:" to a
        // ticker.
        static const bool once = [] {
            staticClass().add("tick:", &LumoScrubberTicker::tick);
            return true;
        }();
        (void)once;
    }
    void tick(const Value &) {
        // Once the screen is gone the lock fails and the tick does nothing. The cast is unchecked:
        // whoever builds a ticker must pass a LumoPlayerViewController, as
        // playerControlsScrubberTimer's callers do.
        if (auto s = std::static_pointer_cast<LumoPlayerViewController>(screen_.lock())) s->syncScrubber();
    }

private:
    std::weak_ptr<platform::Object> screen_;
};
PLATFORM_DEFINE_CLASS(LumoScrubberTicker, platform::Object)

std::shared_ptr<platform::Timer> playerControlsScrubberTimer(const std::weak_ptr<platform::Object> &screen) {
    // Repeats every second until invalidated. The ticker has no other owner than the timer, and
    // the caller keeps the returned timer in _mTimeObserver so that removePlayerTimeObserver can
    // stop it.
    return platform::Timer::scheduled(1.0, std::make_shared<LumoScrubberTicker>(screen), Selector("tick:"), Value(),
                                      true);
}

} // namespace

// Timers, buttons and delegates reach the screen by selector name, so a name here must match the
// string its sender uses. add ties a name to a method, declare gives the name alone, and outlet
// ties a layout name to a member.
void LumoPlayerViewController::registerControlMethods() {
    auto &c = staticClass();
    c.add("play:", &LumoPlayerViewController::play);
    c.add("pause:", &LumoPlayerViewController::pause);
    c.add("close:", &LumoPlayerViewController::close);
    c.add("doSkipHeader:", &LumoPlayerViewController::doSkipHeader);
    c.add("advanceToNextItem:", &LumoPlayerViewController::advanceToNextItem);
    c.add("advanceToPreviousItem:", &LumoPlayerViewController::advanceToPreviousItem);
    c.add("switchMovieType:", &LumoPlayerViewController::switchMovieType);
    c.add("switchMovieMode:", &LumoPlayerViewController::switchMovieMode);
    c.add("switchMovieSubtitle:", &LumoPlayerViewController::switchMovieSubtitle);
    c.add("showAlertViewWhenLoadingLater:", &LumoPlayerViewController::showAlertViewWhenLoadingLater);
    // The alerts' calls, the sliders' and the pickers' the screen answers.
    for (const char *s : {"alertView:clickedButtonAtIndex:", "alertView:shouldDismissWithButtonIndex:",
                          "lumoSliderValueChanged:value:", "lumoSliderTouchesBegan:", "lumoSliderTouchesMoved:",
                          "lumoSliderTouchesEnded:", "lumoSliderTouchesCancelled:",
                          "tableViewControllerDidDismissPopover:"})
        c.declare(s);
    c.outlet("lumoProgressSlider", &LumoPlayerViewController::lumoProgressSlider);
    c.outlet("lumoProgressSliderSW", &LumoPlayerViewController::lumoProgressSliderSW);
    c.outlet("lumoVolumeSliderH", &LumoPlayerViewController::lumoVolumeSliderH);
    c.outlet("lumoMovieTitle", &LumoPlayerViewController::lumoMovieTitle);
}

// Every click report of the screen carries the playing title's id, the side
// panel's.
void LumoPlayerViewController::reportControlClick(const char *clickId, const Value &ids) {
    // The report hook is optional: with none installed the click is dropped. The hook takes the
    // ids first, then the title's id, then the click's name.
    if (!g_PlayerReportFunc.click) return;
    g_PlayerReportFunc.click(ids, Value(sideOptionsMovieIdText()), Value(std::string(clickId)));
}

// ---- the view's set-up ----

void LumoPlayerViewController::skinSliders() {
    // The sliders get the screen as a weak delegate, so the controls do not own the screen that
    // owns them.
    auto self = weak_from_this();
    for (const auto &slider : {lumoProgressSlider, lumoProgressSliderSW}) {
        if (!slider) continue;
        slider->setImageTrackBg(lumoBundleImage("progress_track_bg"));
        slider->setImageBufferBg(lumoBundleImage("progress_buffer_bg"));
        slider->setImageThumbNormal(lumoBundleImage("progress_btn_normal"));
        slider->setImageThumbHighlighted(lumoBundleImage("progress_btn_hover"));
        slider->setImageThumbDisable(lumoBundleImage("progress_btn_normal"));
        // The range goes in before the value, so that the value is set against this title's length
        // and not against an earlier range.
        slider->setMinimumValue(0);
        slider->setMaximumValue(_duration);
        slider->setValue(_availableDuration);
        slider->setDelegate(self);
    }
    if (lumoVolumeSliderH) {
        lumoVolumeSliderH->setImageBg(lumoBundleImage("volumeH_bg"));
        lumoVolumeSliderH->setImageTrackBg(lumoBundleImage("volumeH_track_bg"));
        lumoVolumeSliderH->setImageThumbNormal(lumoBundleImage("progress_btn_normal"));
        lumoVolumeSliderH->setImageThumbHighlighted(lumoBundleImage("progress_btn_hover"));
        lumoVolumeSliderH->setImageThumbDisable(lumoBundleImage("progress_btn_normal"));
        lumoVolumeSliderH->setMinimumValue(0);
        lumoVolumeSliderH->setMaximumValue(100);
        // The volume is kept as a fraction and the slider counts from 0 to 100. The cast cuts off
        // the rest: 0.456 becomes 45.
        lumoVolumeSliderH->setValue(static_cast<int64_t>(_currentVolume * 100));
        lumoVolumeSliderH->setDelegate(self);
    }
}

// ---- the scrubber ----

std::string LumoPlayerViewController::_formatTime(double seconds) { return LumoProgressSlider::formatTime(seconds); }

// Called when a title's length can be known: it sets the range of both bars, writes the first time
// text and starts the 1 s timer. Without a positive length it returns before touching anything, so
// an earlier range and timer stay as they were.
void LumoPlayerViewController::initScrubberTimer() {
    const int64_t length = call("getPlayerMovieTotalTime:").intValue();
    if (length <= 0) return;
    _duration = length;
    for (const auto &slider : {lumoProgressSlider, lumoProgressSliderSW})
        if (slider) {
            slider->setMinimumValue(0);
            slider->setMaximumValue(_duration);
        }
    // A remembered position may belong to a longer title. With 5000 remembered and a length of
    // 3600 the text starts at 3600, never past the end.
    _availableDuration = std::clamp<int64_t>(_availableDuration, 0, _duration);
    const std::string text = _formatTime(static_cast<double>(_availableDuration)) + "/" +
                             _formatTime(static_cast<double>(_duration));
    // The timer started below is not fired here, so this text is what the labels show until its
    // first tick a second later.
    if (timeLabel) timeLabel->setText(text);
    if (timeLabelSW) timeLabelSW->setText(text);
    // The old timer goes first: replacing the pointer alone would leave it scheduled, and two
    // timers would then update the bar.
    removePlayerTimeObserver();
    _mTimeObserver = playerControlsScrubberTimer(weak_from_this());
}

void LumoPlayerViewController::removePlayerTimeObserver() {
    // The timer must be invalidated before the pointer is dropped, since a scheduled timer goes on
    // ticking without it. The empty field afterwards is what tells endScrubbing that a timer has
    // to be started.
    if (_mTimeObserver && _mTimeObserver->isValid()) _mTimeObserver->invalidate();
    _mTimeObserver.reset();
}

// One tick of the scrubber: it asks player control for length and position and copies them to the
// bar and label of the window now showing.
void LumoPlayerViewController::syncScrubber() {
    // During a definition change, or with a non-zero _payType, the bar and the labels keep what
    // they last showed.
    if (_switchedMovieLevel || _payType != 0) return;
    const int64_t length = call("getPlayerMovieTotalTime:").intValue();
    // A negative length leaves everything alone, while a length of 0 further down collapses the
    // visible bar's range to 0..0 and keeps the label's text.
    if (length < 0) return;
    const auto &slider = isInSmallMode ? lumoProgressSliderSW : lumoProgressSlider;
    const auto &label = isInSmallMode ? timeLabelSW : timeLabel;
    if (length == 0) {
        if (slider) {
            slider->setMinimumValue(0);
            slider->setMaximumValue(0);
        }
        return;
    }
    // Player control can answer a start or seek position the title does not
    // reach (a resume point beyond a shorter file) until the engine settles:
    // the bar never shows a place past the end.
    const int64_t position = std::clamp<int64_t>(call("getPlayerCurrentTime:").intValue(), 0, length);
    if (slider) slider->setValue(position);
    // Remembered for skinSliders and initScrubberTimer, which start the bars and labels from this
    // position.
    _availableDuration = position;
    if (label)
        label->setText(_formatTime(static_cast<double>(position)) + "/" + _formatTime(static_cast<double>(_duration)));
    // The full-screen bar stays current while the small window shows.
    if (isInSmallMode && lumoProgressSlider) lumoProgressSlider->setValue(position);
    // The skip button is only looked after while the bars are visible, the title plays and the
    // opening has not been skipped already; doSkipHeader sets _enableSkipHeader to end this.
    if (!_enableSkipHeader && isPlaying() && !_controlHidden && skipHeaderButton) {
        const long long opening = call("getPlayerMovieTrailerTime:").intValue();
        // No known opening, or one already passed, hides the button. With an opening of 90 s it
        // shows at 89 and is hidden from 90 on.
        skipHeaderButton->setHidden(opening <= 0 || position >= opening);
    }
}

void LumoPlayerViewController::lumoSliderValueChanged(LumoSlider &slider, const Value &value) {
    // A slider moved by hand ends the "all played" state, so the next play() goes on from the
    // chosen place and does not start over.
    isAllEpisodesPlayed = false;
    // The sliders share this one delegate method and are told apart by address; a slider that is
    // none of the outlets causes no seek and no volume change.
    if (&slider == lumoProgressSlider.get() || &slider == lumoProgressSliderSW.get()) {
        const int64_t length = call("getPlayerMovieTotalTime:").intValue();
        const int64_t to = value.intValue();
        // Without a known length, or with a target past the end, no seek is sent and no counter
        // moves. A target equal to the length is still accepted.
        if (length <= 0 || to > length) return;
        call("setPlayerSeek:", Value(static_cast<long long>(to)));
        // Only a title that is not local can stall on unloaded data. With 600 buffered, a seek to
        // 900 sets the flag and one to 500 does not. startBufferObserverTimer and
        // stopBufferObserverTimer use the flag to time the stall the seek causes.
        if (!isLocalType() && lumoProgressSlider && to > lumoProgressSlider->bufferValue()) isWillBufferAfterSeek = true;
        ++seekCount;
        _previousTimeWhenBuffering = 0;
    }
    if (&slider == lumoVolumeSliderH.get()) horizontalVolumeSliderChanged(value);
}

void LumoPlayerViewController::lumoSliderTouchesBegan(LumoSlider &slider) {
    // Only the full-screen bar has the time pop-up and this held state; touches on the other
    // sliders pass by.
    if (&slider != lumoProgressSlider.get()) return;
    lumoProgressSlider->positionAndUpdatePopupTimeView();
    lumoProgressSlider->fadePopupTimeViewInAndOut(true);
    // The rate is put aside for endScrubbing to give back, and _rate stays 0 while the finger is
    // down.
    _restoreAfterScrubbingRate = _rate;
    _rate = 0;
    // A tick during the drag would set the thumb back to the playing position under the finger.
    removePlayerTimeObserver();
}

void LumoPlayerViewController::lumoSliderTouchesMoved(LumoSlider &slider) {
    if (&slider != lumoProgressSlider.get()) return;
    lumoProgressSlider->positionAndUpdatePopupTimeView();
}

void LumoPlayerViewController::lumoSliderTouchesEnded(LumoSlider &slider) {
    // The volume has already followed the finger through lumoSliderValueChanged, so lifting it
    // only sends the report, one for each drag.
    if (&slider == lumoVolumeSliderH.get()) {
        reportControlClick("volume_end_scrubbing");
        return;
    }
    if (&slider != lumoProgressSlider.get()) return;
    // The local copy keeps the slider alive while endScrubbing works on a reference to it,
    // whatever happens to the outlet meanwhile.
    auto held = lumoProgressSlider;
    held->positionAndUpdatePopupTimeView();
    held->fadePopupTimeViewInAndOut(false);
    endScrubbing(*held);
    reportControlClick("progress_end_scrubbing");
}

void LumoPlayerViewController::lumoSliderTouchesCancelled(LumoSlider &slider) {
    if (&slider != lumoProgressSlider.get()) return;
    lumoProgressSlider->fadePopupTimeViewInAndOut(false);
}

// Shared by the full-screen bar and by panEnded, which passes the bar of the current window. It
// starts the timer that the drag took away and gives back the saved rate.
void LumoPlayerViewController::endScrubbing(LumoSlider &slider) {
    if (&slider != lumoProgressSlider.get() && &slider != lumoProgressSliderSW.get()) return;
    // A timer that still runs is kept. A new one is fired at once, so that the bar and label catch
    // up without waiting a second.
    if (!_mTimeObserver) {
        if (call("getPlayerMovieTotalTime:").intValue() <= 0) return;
        _mTimeObserver = playerControlsScrubberTimer(weak_from_this());
        _mTimeObserver->fire();
    }
    // Zero means that no rate was put aside. The one-finger pan saves none, so after it _rate
    // stays as it is.
    if (_restoreAfterScrubbingRate != 0) {
        _rate = _restoreAfterScrubbingRate;
        _restoreAfterScrubbingRate = 0;
    }
}

// ---- buttons ----

void LumoPlayerViewController::play(const Value &) {
    if (isAllEpisodesPlayed) {
        // The small window stopped after the last episode (and may have been
        // enlarged since): a title with episodes starts again with its first
        // one, a single title from its start. Played on where it stands, the
        // ended title would only end again and go back to the small window.
        isAllEpisodesPlayed = false;
        // An index of 0 stands for a title with episodes to start again; any other answer is
        // handled as a single title.
        if (getRightPlayIndexAfterFinish() == 0) {
            playVodEpisodeBySideOptionsView(0);
        } else {
            // Set before doPlay, so that the start it asks for already finds the wish to begin at
            // zero.
            _seekToZeroBeforePlay = true;
            doPlay();
        }
    } else {
        doPlay();
    }
    // Cancelled before it is requested again, so that the time until the bars hide counts from
    // this press and not from an earlier one.
    cancelControlAutoHide();
    requestControlAutoHide();
    reportControlClick("play_button");
}

void LumoPlayerViewController::pause(const Value &) {
    doPause();
    // No new countdown is requested, unlike in play(), so this press does not set the bars to hide
    // over a paused picture.
    cancelControlAutoHide();
    removeAdsPauseViewController();
    reportControlClick("pause_button");
}

void LumoPlayerViewController::close(const Value &) {
    // Closing may drop the last outside owner of the screen; this reference keeps it alive for the
    // report and the calls after it.
    auto self = shared_from_this();
    // A request that did not start full screen goes back to its small window.
    if (smallWindowEnabledForPlayer() && _playerData && !_playerData->fullScreenInitialized())
        transformSmallWindowForPlayer();
    else
        doClose();
    reportControlClick("close_button");
    // Both ways out pass here, the small window and the real close: the status bar comes back and
    // the idle timer runs again.
    if (auto app = platform::Application::sharedApplication()) app->setStatusBarHidden(false, false);
    playerControlsSetIdleTimerDisabled(false);
}

void LumoPlayerViewController::doSkipHeader(const Value &) {
    if (skipHeaderButton) skipHeaderButton->setHidden(true);
    // Keeps syncScrubber from showing the button again on its next tick, while the position may
    // still lie inside the opening.
    _enableSkipHeader = true;
    call("skipMovieHeader:", Value(true));
    platform::tell<LumoPlayerDelegate>(delegate_, Selector("playerSkipHeaderButtonClick"),
                                       [](LumoPlayerDelegate &d) { d.playerSkipHeaderButtonClick(); });
    // The opening's length is also the place where the title proper begins: with an opening of 90
    // s the seek goes to 90.
    const long long opening = call("getPlayerMovieTrailerTime:").intValue();
    call("setPlayerSeek:", Value(opening));
    reportControlClick("skip_header_button");
}

// Sets the next or the previous button in both windows and tells the caller whether there is such
// an episode.
bool LumoPlayerViewController::setPreviousNextAdvanceButton(bool next) {
    const Value adjacent = call("getCurrentAdjacentInfo:");
    // An empty answer, or one that is no array, counts as "no episode" but leaves the buttons in
    // their present state.
    if (!adjacent.isArray() || adjacent.count() == 0) return false;
    const size_t at = next ? 1 : 0;
    // Entry 0 speaks for the previous episode, entry 1 for the next, and non-zero means there is
    // one: [0, 1] disables previous and enables next. A one-entry answer disables next.
    const bool enabled = adjacent.count() > at && adjacent.at(at).intValue() != 0;
    const auto &full = next ? nextEpisodeButton : previousEpisodeButton;
    const auto &small = next ? nextEpisodeButtonSW : previousEpisodeButtonSW;
    if (full) full->setEnabled(enabled);
    if (small) small->setEnabled(enabled);
    return enabled;
}

void LumoPlayerViewController::advanceToNextItem(const Value &) {
    // The neighbours are asked for afresh at each press, so a button still enabled from before
    // does nothing on the last episode but turn itself off.
    if (!setPreviousNextAdvanceButton(true)) return;
    _previousTimeWhenBuffering = 0;
    showPauseButton();
    // The second entry gives the direction, true for the next episode and false for the previous
    // one; the first is false for both.
    call("setPlayerEspisode:", Value(platform::Array{Value(false), Value(true)}));
    reportControlClick("next_button");
}

void LumoPlayerViewController::advanceToPreviousItem(const Value &) {
    if (!setPreviousNextAdvanceButton(false)) return;
    _previousTimeWhenBuffering = 0;
    showPauseButton();
    call("setPlayerEspisode:", Value(platform::Array{Value(false), Value(false)}));
    reportControlClick("previous_button");
}

size_t LumoPlayerViewController::movieLevelPictureIndex(const Value &level) {
    // Levels count from 1 and pictures from 0: level 3 takes picture 2. Level 0 or less falls back
    // to picture 0, and a level above 4 to picture 3.
    return static_cast<size_t>(std::clamp<long long>(level.intValue() - 1, 0, 3));
}

void LumoPlayerViewController::updateMovieLevelButton() {
    std::string normal, highlighted;
    if (_payType == 0) {
        const size_t level = movieLevelPictureIndex(call("getCurrentDisplayLevel:"));
        // Both name lists need an entry for each index movieLevelPictureIndex can give, 0 to 3.
        normal = LumoVideoTypeViewController::enableNormalImageNames()->at(level);
        highlighted = LumoVideoTypeViewController::enableHighlightImageNames()->at(level);
    } else {
        // With a non-zero _payType one picture serves all states, so a press shows no highlight.
        normal = highlighted = LumoVideoTypeViewController::disableStandardImageName();
    }
    playerControlsSetButtonPictures(movieLevelButton, normal, highlighted);
    playerControlsSetButtonPictures(movieLevelButtonSW, normal, highlighted);
}

void LumoPlayerViewController::switchMovieType(const Value &sender) {
    // An earlier picker still on screen is taken off first, or two would lie over the player.
    // isViewLoaded is asked before view(), so that no view is built just to be removed.
    if (_videoTypeViewController && _videoTypeViewController->isViewLoaded())
        _videoTypeViewController->view()->removeFromSuperview();
    auto picker = std::make_shared<LumoVideoTypeViewController>(isInSmallMode);
    // A sender that is no view gives no frame, and the picker then keeps its own default.
    if (auto button = sender.objectAs<platform::View>()) picker->setLevelButtonFrame(button->frame());
    picker->setDelegate(weak_from_this());
    picker->setMovieLevelsArray(call("getMovieDisplayLevelInfo:"));
    // Raised to at least 1 before the cast: a 0 becomes level 1, and a negative answer cannot turn
    // into a huge unsigned number.
    picker->setMovieLevel(static_cast<unsigned>(std::max<long long>(call("getCurrentDisplayLevel:").intValue(), 1)));
    if (isViewLoaded()) view()->addSubview(picker->view());
    // The screen owns the picker while the picker knows the screen only weakly, so they do not
    // keep each other alive.
    _videoTypeViewController = picker;
    reportControlClick("switch_level_button");
}

void LumoPlayerViewController::switchMovieMode(const Value &) {
    // Goes round 0, 1, 2 and back to 0. Player control must hear of it before
    // updateMovieModeButton, which asks player control for the mode and does not read _movieMode.
    _movieMode = (_movieMode + 1) % 3;
    call("setPlayerMovieMode:", Value(static_cast<long long>(_movieMode)));
    updateMovieModeButton();
    // The picture follows the new mode at once, not at some later layout.
    setLumoVideoViewSize();
    reportControlClick("switch_mode_button");
}

void LumoPlayerViewController::updateMovieModeButton() {
    long long mode = call("getPlayerMovieMode:").intValue();
    const auto &normal = *LumoMovieModeResource::enableNormalImageNames();
    const auto &highlighted = *LumoMovieModeResource::enableHighlightImageNames();
    // Keeps the index inside the picture list: with three pictures a mode of 5 shows the last one
    // and -1 the first. The list must not be empty, and the highlighted list must be at least as
    // long.
    mode = std::clamp<long long>(mode, 0, static_cast<long long>(normal.size()) - 1);
    playerControlsSetButtonPictures(movieModeButton, normal[static_cast<size_t>(mode)],
                                    highlighted[static_cast<size_t>(mode)]);
}

void LumoPlayerViewController::switchMovieSubtitle(const Value &) {
    if (_subtitleViewController && _subtitleViewController->isViewLoaded())
        _subtitleViewController->view()->removeFromSuperview();
    auto picker = std::make_shared<LumoSubtileViewController>("LumoSubtitleView");
    _subtitleViewController = picker;
    picker->setDelegate(weak_from_this());
    auto pickerView = picker->view();
    // The picker's view is asked for before this, and the list goes in before the index that
    // points into it.
    picker->setSubtitlesArray(_arraySubtitleInfo);
    picker->setSelectIndex(static_cast<int>(_subtitleSelectIndex));
    if (isViewLoaded()) view()->addSubview(pickerView);
    reportControlClick("switch_subtitle_button");
}

// A tap outside the subtitle list takes the picker away.
void LumoPlayerViewController::tableViewControllerDidDismissPopover(platform::ViewController &controller) {
    if (controller.isViewLoaded()) controller.view()->removeFromSuperview();
    // Only the current picker empties the field; a late message from a replaced one leaves its
    // successor alone. The reset may destroy the controller, so nothing may use it after this
    // line.
    if (&controller == _subtitleViewController.get()) _subtitleViewController.reset();
}

void LumoPlayerViewController::showAlertViewWhenLoading() {
    if (_movieType == 0 || _movieType == 3 || _movieType == 5 || _movieType == 7) {
        // The old indicator is removed so that a new one is built. The empty prompt makes
        // showActivityView choose the title-loading text, note the start time and mark the side
        // panel as hidden.
        hideActivityView();
        showActivityView(std::string());
        // While this is set, handleSingleTap leaves visible bars where they are.
        _isBuffering = true;
    }
}

void LumoPlayerViewController::showAlertViewWhenEpisode() {
    hideActivityView();
    showActivityView("episode");
    // A local title shows the same text but is not marked as buffering, so a tap can still hide
    // the bars.
    if (!isLocalType()) _isBuffering = true;
}

// ---- the open-failure box ----

void LumoPlayerViewController::showOpenFailedBox(const std::string &message) {
    // With the screen out of sight no box appears and the flag at the end stays unset; otherwise
    // load answers would be held back with no button to release them.
    if (!lumo_isCurrentVisible(*this)) return;
    // One box for the screen: a second failure answer while it shows would
    // put a second box over the player, left there after the first one's
    // button closed it.
    if (_messageBox && _messageBox->getCurrentMessageBox() && _messageBox->getCurrentMessageBox()->tag() == 100 &&
        _messageBox->getCurrentMessageBox()->isVisible())
        return;
    _messageBox = std::make_shared<LumoMessageBox>();
    // The tag 100 is what the check above looks for to recognise a box still showing, so the two
    // numbers must stay equal.
    _messageBox->MessageBox(message, std::string("提示"), 100, shared_from_this(),
                            std::vector<std::string>{"确定"}, 0);
    // Player control holds back every load answer while this is set; only
    // the box's button clears it, so it is set only for a box on screen.
    _isOpenMovieFailedAlertViewShow = true;
}
