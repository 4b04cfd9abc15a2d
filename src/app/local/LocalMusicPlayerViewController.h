// The local music page: plays one audio file of the device's local media
// with the platform's audio player, full screen, with the file's name, a
// position slider with elapsed and total time, play and pause, previous and
// next (both restart the file), back, and a volume slider with a mute button
// that follow the system volume. The page closes itself when the file ends.
// While it is open the screen stays awake and the UI layer knows that local
// music plays.
//
// Views from the layout file "LocalMusicPlayerViewController"; pictures from
// the player's resource bundle. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/perform.h"
#include "platform/media/audio_player.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"
#include "player/panels/LumoProgressSlider.h"
#include "player/panels/LumoSlider.h"

class LocalMusicPlayerViewController : public platform::ViewController,
                                       public LumoSliderDelegate,
                                       public platform::AudioPlayerDelegate {
    PLATFORM_DECLARE_CLASS(LocalMusicPlayerViewController)
public:
    LocalMusicPlayerViewController();
    ~LocalMusicPlayerViewController() override;

    std::shared_ptr<platform::AudioPlayer> musicPlayer;
    std::shared_ptr<platform::Timer> mTimeObserver;
    float currentVolume = 0;
    float previousVolume = 0;
    int64_t duration = 0;
    int64_t availableDuration = 0;
    bool isMuted = false;

    // ---- outlets ----
    std::shared_ptr<LumoProgressSlider> lumoProgressSlider;
    std::shared_ptr<LumoSlider> lumoVolumeSliderH;
    std::shared_ptr<platform::Label> titleLabel, currentTimeLabel, totalTimeLabel;
    std::shared_ptr<platform::Button> backButton, playButton, pauseButton, previousButton, nextButton, muteButton;
    std::shared_ptr<platform::ImageView> headerBgImageView, bottomBgImageView;
    std::shared_ptr<platform::View> swipeView;

    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    void startPlayMusicAtPath(const std::string &path);
    void startPlayMusicAtPath_(const platform::Value &path) { startPlayMusicAtPath(path.stringValue()); }
    void syncScrubber();
    void killCurrentTimer();
    void closeLocalMusicPlayer();
    void endScrubbing(LumoSlider &slider);

    // ---- buttons (a nil sender: the end of the file) ----
    void backBtnClicked(const platform::Value &sender);
    void playBtnClicked(const platform::Value &sender);
    void pauseBtnClicked(const platform::Value &sender);
    void previousBtnClicked(const platform::Value &sender);
    void nextBtnClicked(const platform::Value &sender);
    void muteBtnClicked(const platform::Value &sender);

    // ---- sliders ----
    void lumoSliderValueChanged(LumoSlider &slider, const platform::Value &value) override;
    void lumoSliderTouchesBegan(LumoSlider &slider) override;
    void lumoSliderTouchesMoved(LumoSlider &slider) override;
    void lumoSliderTouchesEnded(LumoSlider &slider) override;
    void lumoSliderTouchesCancelled(LumoSlider &slider) override;

    void audioPlayerDidFinishPlaying_successfully(platform::AudioPlayer &player, bool ok) override;
    void volumeChanged(const platform::Value &userInfo);

    // "%02d:%02d:%02d" of whole seconds.
    static std::string timeText(int64_t seconds);

private:
    void updateMutePictures();
    void startScrubberTimer();
    std::shared_ptr<LocalMusicPlayerViewController> self();
    int observerVolume_ = 0, observerClose_ = 0;
};
