/*
 * Plays one file and keeps the sliders, time texts and buttons in step with it. The view must be
 * loaded before startPlayMusicAtPath runs, because viewDidLoad sets the progress range back to
 * zero and the outlets are filled by then. From there a one-second timer drives syncScrubber,
 * which copies the player's position to the screen; dragging the progress slider stops that timer
 * and letting go starts it again. Volume changes come from the slider, the mute button or the
 * system and meet in currentVolume, from 0 to 1. The timer holds the page, so leaving it has to
 * stop the timer.
 */
#include "app/local/LocalMusicPlayerViewController.h"

#include <cmath>

#include "app/shell/AppDelegate.h"
#include "app/shell/UILayer.h"
#include "framework/CVLMCommon/CVLMLog.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/strings.h"
#include "platform/media/audio_session.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"
#include "player/screen/NSBundle+Extension.h"

PLATFORM_DEFINE_CLASS(LocalMusicPlayerViewController, platform::ViewController)

using platform::Selector;
using platform::Value;

namespace {

bool musicPageSystemAtLeast7() { return platform::floatValue(platform::Device::current().systemVersion()) >= 7.0f; }

// A picture of the player's resource bundle by name, type "png".
std::shared_ptr<platform::Image> musicPagePicture(const std::string &name) {
    // Null when the bundle or the picture is missing.
    auto bundle = myResourcesBundle();
    if (!bundle) return nullptr;
    const std::string path = bundle->pathForResource(name, "png");
    return path.empty() ? nullptr : platform::Image::withContentsOfFile(path);
}

void musicPageButtonPictures(const std::shared_ptr<platform::Button> &b, const std::string &normal,
                       const std::string &highlighted) {
    // Outlets the layout does not fill stay null; here and in the methods below they are skipped.
    if (!b) return;
    b->setImage(musicPagePicture(normal), platform::kControlStateNormal);
    b->setImage(musicPagePicture(highlighted), platform::kControlStateHighlighted);
}

void musicPageUILayerFlag(bool playing) {
    auto app = AppDelegate::shared();
    if (auto ui = app ? app->objUILayer() : nullptr) ui->setBIsLocalMusicPlaying(playing);
}

void musicPageIdleTimerDisabled(bool disabled) {
    if (const auto &app = platform::Application::sharedApplication()) app->setIdleTimerDisabled(disabled);
}

// Cuts to whole seconds, so 61.9 gives 61. A length that is infinite or not a number becomes 0,
// since casting it to an integer is undefined; a length of 0 in turn makes lumoSliderValueChanged
// refuse to seek.
int64_t musicPageWholeSeconds(double s) { return std::isfinite(s) ? static_cast<int64_t>(s) : 0; }

} // namespace

LocalMusicPlayerViewController::LocalMusicPlayerViewController()
    : platform::ViewController(std::string("LocalMusicPlayerViewController")) {
    // These names are looked up as text, so they must stay as they are when a C++ member is
    // renamed. "syncScrubber", for one, is the name startScrubberTimer gives to its timer.
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.outlet("lumoProgressSlider", &LocalMusicPlayerViewController::lumoProgressSlider);
        c.outlet("lumoVolumeSliderH", &LocalMusicPlayerViewController::lumoVolumeSliderH);
        c.outlet("titleLabel", &LocalMusicPlayerViewController::titleLabel);
        c.outlet("currentTimeLabel", &LocalMusicPlayerViewController::currentTimeLabel);
        c.outlet("totalTimeLabel", &LocalMusicPlayerViewController::totalTimeLabel);
        c.outlet("backButton", &LocalMusicPlayerViewController::backButton);
        c.outlet("playButton", &LocalMusicPlayerViewController::playButton);
        c.outlet("pauseButton", &LocalMusicPlayerViewController::pauseButton);
        c.outlet("previousButton", &LocalMusicPlayerViewController::previousButton);
        c.outlet("nextButton", &LocalMusicPlayerViewController::nextButton);
        c.outlet("muteButton", &LocalMusicPlayerViewController::muteButton);
        c.outlet("headerBgImageView", &LocalMusicPlayerViewController::headerBgImageView);
        c.outlet("bottomBgImageView", &LocalMusicPlayerViewController::bottomBgImageView);
        c.outlet("swipeView", &LocalMusicPlayerViewController::swipeView);
        c.add("backBtnClicked:", &LocalMusicPlayerViewController::backBtnClicked);
        c.add("playBtnClicked:", &LocalMusicPlayerViewController::playBtnClicked);
        c.add("pauseBtnClicked:", &LocalMusicPlayerViewController::pauseBtnClicked);
        c.add("previousBtnClicked:", &LocalMusicPlayerViewController::previousBtnClicked);
        c.add("nextBtnClicked:", &LocalMusicPlayerViewController::nextBtnClicked);
        c.add("muteBtnClicked:", &LocalMusicPlayerViewController::muteBtnClicked);
        c.add("startPlayMusicAtPath:", &LocalMusicPlayerViewController::startPlayMusicAtPath_);
        c.add("syncScrubber", &LocalMusicPlayerViewController::syncScrubber);
        c.add("killCurrentTimer", &LocalMusicPlayerViewController::killCurrentTimer);
        for (const char *sel : {"lumoSliderValueChanged:value:", "lumoSliderTouchesBegan:", "lumoSliderTouchesMoved:",
                                "lumoSliderTouchesEnded:", "lumoSliderTouchesCancelled:",
                                "audioPlayerDidFinishPlaying:successfully:"})
            c.declare(sel);
        return true;
    }();
    (void)once;
    // Main-thread observers, removed when the page goes.
    auto &centre = platform::NotificationCenter::defaultCenter();
    // The callbacks hold a bare this, because self() cannot work before a shared pointer owns the
    // page. Both ids are kept for the destructor: a callback left behind would run on a freed
    // page.
    observerVolume_ = centre.addObserver(platform::kSystemVolumeDidChangeNotification, nullptr,
                                         [this](const platform::Notification &n) { volumeChanged(n.userInfo); });
    observerClose_ = centre.addObserver("closeLocalMusicPlayer", nullptr,
                                        [this](const platform::Notification &) { closeLocalMusicPlayer(); });
    // backBtnClicked sets the style back to 0 under the same version check; keep the two together.
    if (musicPageSystemAtLeast7())
        if (const auto &app = platform::Application::sharedApplication()) app->setStatusBarStyle(1);
}

// Undoes what would outlive the page: the idle timer setting, the observers, the timer and the
// sound. The notification is posted last, so whoever hears it finds the music stopped. Nothing
// here may call self(), as no shared pointer owns the page any more.
LocalMusicPlayerViewController::~LocalMusicPlayerViewController() {
    musicPageIdleTimerDisabled(false);
    auto &centre = platform::NotificationCenter::defaultCenter();
    centre.removeObserver(observerVolume_);
    centre.removeObserver(observerClose_);
    if (mTimeObserver) mTimeObserver->invalidate();
    if (musicPlayer) musicPlayer->stop();
    centre.post("returnFromLocalMusicPlayer");
}

// Works only while a shared pointer owns the page, so neither the constructor nor the destructor
// can use it.
std::shared_ptr<LocalMusicPlayerViewController> LocalMusicPlayerViewController::self() {
    return std::static_pointer_cast<LocalMusicPlayerViewController>(shared_from_this());
}

bool LocalMusicPlayerViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == 3 || orientation == 4;
}

void LocalMusicPlayerViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    if (auto nav = navigationController()) nav->setNavigationBarHidden(true, false);
    if (headerBgImageView) headerBgImageView->setImage(musicPagePicture("player_headbar_bg"));
    if (bottomBgImageView) bottomBgImageView->setImage(musicPagePicture("controlbar_bg_middle"));
    // The back button has the same picture in both states, so pressing it does not change its
    // look.
    musicPageButtonPictures(backButton, "headbar_return_normal", "headbar_return_normal");
    musicPageButtonPictures(playButton, "controlbar_play_normal_big", "controlbar_play_hover_big");
    musicPageButtonPictures(pauseButton, "controlbar_pause_normal_big", "controlbar_pause_hover_big");
    musicPageButtonPictures(previousButton, "switch_left_btn_normal_big", "switch_left_btn_hover_big");
    musicPageButtonPictures(nextButton, "switch_right_btn_normal_big", "switch_right_btn_hover_big");
    auto me = self();
    if (lumoProgressSlider) {
        lumoProgressSlider->setImageTrackBg(musicPagePicture("progress_track_bg"));
        lumoProgressSlider->setImageBufferBg(musicPagePicture("progress_buffer_bg"));
        lumoProgressSlider->setImageThumbNormal(musicPagePicture("progress_btn_normal"));
        lumoProgressSlider->setImageThumbHighlighted(musicPagePicture("progress_btn_hover"));
        lumoProgressSlider->setImageThumbDisable(musicPagePicture("progress_btn_normal"));
        lumoProgressSlider->setDelegate(me);
        lumoProgressSlider->setMinimumValue(0);
        // With no file open yet the range is 0 to 0; startPlayMusicAtPath sets the real length.
        lumoProgressSlider->setMaximumValue(0);
        lumoProgressSlider->setValue(0);
        lumoProgressSlider->setUserInteractionEnabled(true);
    }
    currentVolume = platform::MusicPlayerController::applicationMusicPlayer()->volume();
    if (lumoVolumeSliderH) {
        lumoVolumeSliderH->setImageBg(musicPagePicture("volumeH_bg"));
        lumoVolumeSliderH->setImageTrackBg(musicPagePicture("volumeH_track_bg"));
        lumoVolumeSliderH->setImageThumbNormal(musicPagePicture("progress_btn_normal"));
        lumoVolumeSliderH->setImageThumbHighlighted(musicPagePicture("progress_btn_hover"));
        lumoVolumeSliderH->setImageThumbDisable(musicPagePicture("progress_btn_normal"));
        lumoVolumeSliderH->setDelegate(me);
        lumoVolumeSliderH->setMinimumValue(0);
        // The slider counts whole percent and the player volume runs from 0 to 1, hence the factor
        // of 100 wherever the two meet. The cast cuts the rest off: 0.375 shows as 37.
        lumoVolumeSliderH->setMaximumValue(100);
        lumoVolumeSliderH->setValue(static_cast<int64_t>(currentVolume * 100));
    }
    // Read again after the slider is set up, so the mute picture goes by the volume as it stands
    // now.
    currentVolume = platform::MusicPlayerController::applicationMusicPlayer()->volume();
    updateMutePictures();
    musicPageIdleTimerDisabled(true);
    musicPageUILayerFlag(true);
}

void LocalMusicPlayerViewController::updateMutePictures() {
    // Three pictures: exactly 0, above 0 but below 0.6, and 0.6 or more. The exact test works
    // because muting stores a plain 0 and a slider at 0 gives 0 / 100.
    if (currentVolume == 0) musicPageButtonPictures(muteButton, "volume_wnd_btn_0_normal", "volume_wnd_btn_0_hover");
    else if (currentVolume < 0.6f) musicPageButtonPictures(muteButton, "volume_wnd_btn_1_normal", "volume_wnd_btn_1_hover");
    else musicPageButtonPictures(muteButton, "volume_wnd_btn_2_normal", "volume_wnd_btn_2_hover");
}

std::string LocalMusicPlayerViewController::timeText(int64_t s) {
    // For 3725 seconds: 3725 / 3600 is 1 hour, the remaining 125 seconds hold 2 minutes, and 3725
    // % 60 leaves 5, so the text is "01:02:05".
    const std::string text = platform::format(
        "%02d:%02d:%02d", {Value(static_cast<int>(s / 3600)), Value(static_cast<int>((s % 3600) / 60)),
                           Value(static_cast<int>(s % 60))});
    return platform::format("%@", {Value(text)});
}

void LocalMusicPlayerViewController::startScrubberTimer() {
    // mTimeObserver doubles as the sign that a timer runs, so calling this twice does not start a
    // second one. The repeating timer targets self() and so keeps the page alive until
    // killCurrentTimer.
    if (!mTimeObserver) mTimeObserver = platform::Timer::scheduled(1.0, self(), Selector("syncScrubber"), Value(), true);
}

void LocalMusicPlayerViewController::startPlayMusicAtPath(const std::string &path) {
    if (titleLabel) {
        titleLabel->setText(platform::lastPathComponent(path));
        titleLabel->setTextColor(platform::Color::whiteColor());
    }
    platform::AudioSessionInitialize();
    // The playback category lets the music sound even with the ring switch on silent. It is set
    // before the session is made active, and the session is activated only if this succeeded. A
    // failure of either call is just logged and the file is still opened.
    const platform::OSStatus category = platform::AudioSessionSetProperty(
        platform::kAudioSessionProperty_AudioCategory, platform::kAudioSessionCategory_MediaPlayback);
    if (category != 0) {
        CVLM_logUIDebug(0x20, "the error is %@", Value(static_cast<int64_t>(category)));
    } else {
        const platform::OSStatus active = platform::AudioSessionSetActive(true);
        if (active != 0) CVLM_logUIDebug(0x20, "the activationError is %@", Value(static_cast<int64_t>(active)));
    }
    // "#", "?", ";" and "%" are escaped too, so the address names exactly
    // this file (a "#" would cut the name, a "%20" in it would name another).
    const std::string url = "file://" + platform::addingPercentEscapes(path, "#?;%");
    // No error object is asked for, so a file that cannot be opened shows only as a null
    // musicPlayer, with a duration of 0. This is why the uses of musicPlayer are guarded.
    musicPlayer = platform::AudioPlayer::initWithContentsOfURL(url, nullptr);
    if (musicPlayer) musicPlayer->setDelegate(self());
    // Kept for the total time text, which syncScrubber writes again on each tick. The slider takes
    // the same whole seconds as its maximum, so one step of it is one second of music.
    duration = musicPlayer ? musicPageWholeSeconds(musicPlayer->duration()) : 0;
    if (lumoProgressSlider) lumoProgressSlider->setMaximumValue(duration);
    availableDuration = musicPlayer ? musicPageWholeSeconds(musicPlayer->currentTime()) : 0;
    startScrubberTimer();
    if (musicPlayer) musicPlayer->play();
    if (playButton) playButton->setHidden(true);
    if (pauseButton) pauseButton->setHidden(false);
}

void LocalMusicPlayerViewController::syncScrubber() {
    // At 65.4 seconds the slider goes to 65 and the elapsed text to "00:01:05". Without a player
    // both fall back to zero.
    availableDuration = musicPlayer ? musicPageWholeSeconds(musicPlayer->currentTime()) : 0;
    if (lumoProgressSlider) lumoProgressSlider->setValue(availableDuration);
    if (totalTimeLabel) totalTimeLabel->setText(timeText(duration));
    if (currentTimeLabel) currentTimeLabel->setText(timeText(availableDuration));
}

// Another application hands over a file the video player is about to open:
// the scrubber stops and the music pauses (else it would play on under the
// video); the page stays open.
void LocalMusicPlayerViewController::closeLocalMusicPlayer() {
    // A page taken off the screen some other way than its back button is
    // held by its scrubber timer alone: stopping the timer must not free
    // the page before this method is done with it.
    const auto keep = self();
    // Stopped before the player is paused, so no further tick moves the slider.
    killCurrentTimer();
    if (playButton) playButton->setHidden(false);
    if (pauseButton) pauseButton->setHidden(true);
    if (musicPlayer) musicPlayer->pause();
}

void LocalMusicPlayerViewController::killCurrentTimer() {
    // Invalidating ends the ticks and releases the page; the reset then lets startScrubberTimer
    // make a new timer, as it does nothing while the pointer is set. The timer may hold the last
    // reference, so a caller that goes on using the page must hold self() first.
    if (mTimeObserver) mTimeObserver->invalidate();
    mTimeObserver.reset();
}

// ---- sliders ----

void LocalMusicPlayerViewController::lumoSliderTouchesBegan(LumoSlider &slider) {
    // This page is the delegate of both sliders. The popup and the timer belong to the progress
    // slider alone, so touches on the volume slider end here, as in the other touch methods.
    if (&slider != lumoProgressSlider.get()) return;
    lumoProgressSlider->positionAndUpdatePopupTimeView();
    lumoProgressSlider->fadePopupTimeViewInAndOut(true);
    // A tick during the drag would pull the thumb back from the finger to the playing position.
    // lumoSliderTouchesEnded starts the timer again through endScrubbing.
    killCurrentTimer();
}

void LocalMusicPlayerViewController::lumoSliderTouchesMoved(LumoSlider &slider) {
    if (&slider != lumoProgressSlider.get()) return;
    lumoProgressSlider->positionAndUpdatePopupTimeView();
}

void LocalMusicPlayerViewController::lumoSliderTouchesEnded(LumoSlider &slider) {
    if (&slider != lumoProgressSlider.get()) return;
    // Moves the popup to the final position before it fades out.
    lumoProgressSlider->positionAndUpdatePopupTimeView();
    lumoProgressSlider->fadePopupTimeViewInAndOut(false);
    endScrubbing(slider);
}

void LocalMusicPlayerViewController::lumoSliderTouchesCancelled(LumoSlider &slider) {
    if (&slider != lumoProgressSlider.get()) return;
    lumoProgressSlider->fadePopupTimeViewInAndOut(false);
}

void LocalMusicPlayerViewController::endScrubbing(LumoSlider &) {
    // Restarts the ticks only if none are running and the file lasts at least one whole second;
    // without a player or a length there is no position to follow.
    if (!mTimeObserver && musicPlayer && musicPageWholeSeconds(musicPlayer->duration()) > 0) startScrubberTimer();
}

void LocalMusicPlayerViewController::lumoSliderValueChanged(LumoSlider &slider, const Value &value) {
    // What the number means depends on the slider: seconds into the file for the progress slider,
    // percent for the volume slider.
    const int64_t v = value.intValue();
    if (&slider == lumoProgressSlider.get()) {
        const int64_t length = musicPlayer ? musicPageWholeSeconds(musicPlayer->duration()) : 0;
        // A value past the end is dropped, not cut to the length, and without a player the length
        // is 0, so musicPlayer is not null inside this branch. In a file of 200 seconds, 200 still
        // seeks and 201 does nothing.
        if (length > 0 && v <= length) {
            musicPlayer->setCurrentTime(static_cast<double>(v));
            availableDuration = v;
        }
    } else if (&slider == lumoVolumeSliderH.get()) {
        // A slider at 25 gives 0.25, which is set as the volume, picks the middle mute picture and
        // goes back to the slider as 25.
        currentVolume = static_cast<float>(v) / 100;
        platform::MusicPlayerController::applicationMusicPlayer()->setVolume(currentVolume);
        updateMutePictures();
        lumoVolumeSliderH->setValue(static_cast<int64_t>(currentVolume * 100));
    }
}

void LocalMusicPlayerViewController::volumeChanged(const Value &userInfo) {
    // Only shows a volume that was changed elsewhere. It sets none itself, since that could raise
    // the same notification again.
    currentVolume = static_cast<float>(userInfo[platform::kAudioVolumeNotificationParameter].doubleValue());
    updateMutePictures();
    if (lumoVolumeSliderH) lumoVolumeSliderH->setValue(static_cast<int64_t>(currentVolume * 100));
}

// ---- buttons ----

void LocalMusicPlayerViewController::muteBtnClicked(const Value &) {
    // At volume 0.5 the first tap stores 0.5 in previousVolume and sets 0; the second brings 0.5
    // back. The old value must be saved before currentVolume is cleared.
    if (!isMuted) {
        previousVolume = currentVolume;
        currentVolume = 0;
    } else {
        currentVolume = previousVolume;
    }
    isMuted = !isMuted;
    updateMutePictures();
    platform::MusicPlayerController::applicationMusicPlayer()->setVolume(currentVolume);
    if (lumoVolumeSliderH) lumoVolumeSliderH->setValue(static_cast<int64_t>(currentVolume * 100));
}

void LocalMusicPlayerViewController::playBtnClicked(const Value &) {
    // Undoes what pauseBtnClicked does: the screen may go to sleep while the music is paused, but
    // not while it plays.
    musicPageIdleTimerDisabled(true);
    if (playButton) playButton->setHidden(true);
    if (pauseButton) pauseButton->setHidden(false);
    if (musicPlayer) musicPlayer->play();
}

void LocalMusicPlayerViewController::pauseBtnClicked(const Value &) {
    musicPageIdleTimerDisabled(false);
    if (playButton) playButton->setHidden(false);
    if (pauseButton) pauseButton->setHidden(true);
    if (musicPlayer) musicPlayer->pause();
}

void LocalMusicPlayerViewController::previousBtnClicked(const Value &) {
    // Rewinds without starting or pausing, so a paused file stays paused at its beginning. The
    // slider is not touched here; it follows with the next tick of the timer.
    if (musicPlayer) musicPlayer->setCurrentTime(0);
    availableDuration = 0;
}

void LocalMusicPlayerViewController::nextBtnClicked(const Value &) {
    // The page holds a single file, so this does the same as previousBtnClicked.
    if (musicPlayer) musicPlayer->setCurrentTime(0);
    availableDuration = 0;
}

void LocalMusicPlayerViewController::backBtnClicked(const Value &sender) {
    const auto keep = self(); // as in closeLocalMusicPlayer: the timer may hold the last reference
    // A nil sender comes from audioPlayerDidFinishPlaying, when the player has already ended by
    // itself, so it is stopped only for a real tap.
    if (!sender.isNil() && musicPlayer) musicPlayer->stop();
    musicPageUILayerFlag(false);
    // The timer goes before the page is dismissed; a scheduled one would keep the page alive and
    // ticking after it left the screen.
    killCurrentTimer();
    dismissModalViewControllerAnimated(true);
    if (musicPageSystemAtLeast7())
        if (const auto &app = platform::Application::sharedApplication()) app->setStatusBarStyle(0);
}

void LocalMusicPlayerViewController::audioPlayerDidFinishPlaying_successfully(platform::AudioPlayer &, bool) {
    // The success flag is not looked at: the page closes in the same way whether the file played
    // through or broke off. The nil value tells backBtnClicked that no button was tapped.
    backBtnClicked(Value());
}
