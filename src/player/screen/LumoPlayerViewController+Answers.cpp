// The player screen's answers to the panels beside and over the video: the
// definition and subtitle pickers, the side panel's episode, related-title,
// download, favourite and poster requests (reached through the entry object
// until the side panel is built), the download button's state, the
// download request and sharing.
#include "player/screen/LumoPlayerViewController.h"

#include <algorithm>
#include <string>

#include "platform/foundation/notification_center.h"
#include "player/panels/LumoMovieData.h"

using platform::Selector;
using platform::Value;

namespace {

// Choices made in the panels become requests sent by selector, and the screen's own controls are
// then brought in line with them. Starting another episode or title first clears the
// end-of-episodes state and the buffering time, and a new title also closes the old one and
// empties the display before the load. Favourite and download messages share the tagged parts of
// one hub view and one delayed hide, so a newer message restarts the delay of an older one. Most
// user choices end with a click report that carries the chosen number where there is one.
Value playerAnswersIds(long long id) { return Value(platform::Array{Value(std::to_string(id))}); }

// Levels run from 1 to 4; any other number gives empty text, never null, so the result can go
// straight to the activity view.
const char *playerAnswersLevelPrompt(int level) {
    switch (level) {
    case 1: return "切换至流畅";
    case 2: return "切换至标清";
    case 3: return "切换至高清";
    case 4: return "切换至全高清";
    default: return "";
    }
}

// Looks at direct subviews only and returns the first match. A missing hub or tag gives null, so
// callers test each part before using it.
std::shared_ptr<platform::View> playerAnswersHubPart(const std::shared_ptr<platform::View> &hub, int64_t tag) {
    if (!hub) return nullptr;
    for (const auto &s : hub->subviews())
        if (s->tag() == tag) return s;
    return nullptr;
}

} // namespace

// ---- the pickers ----

void LumoPlayerViewController::tableView_selectRow(platform::ViewController &controller, int row) {
    // Keeps the screen alive until the method returns, even if a request made on the way releases
    // its last other owner.
    auto self = shared_from_this();
    if (dynamic_cast<LumoVideoTypeViewController *>(&controller)) {
        // A level of 0 or less counts as 1, so choosing row 1 in that state is no change.
        const int current = std::max(static_cast<int>(call("getCurrentDisplayLevel:").intValue()), 1);
        if (row != current) {
            _switchedMovieLevel = true;
            // Both the full-screen and the small-window slider are locked, so the viewer cannot
            // seek during the switch.
            for (const auto &slider : {lumoProgressSlider, lumoProgressSliderSW})
                if (slider) slider->setUserInteractionEnabled(false);
            call("setPlayerMovieLevel:", Value(static_cast<long long>(row)));
            showActivityView(playerAnswersLevelPrompt(row));
            if (movieLevelButton) movieLevelButton->setEnabled(false);
            _previousTimeWhenBuffering = 0;
            removePlayerTimeObserver();
        }
        // The picker closes and the click is reported even when the chosen level was already in
        // use.
        if (controller.isViewLoaded()) controller.view()->removeFromSuperview();
        reportControlClick("switch_level_cell_button", playerAnswersIds(row));
        return;
    }
    // The subtitle picker is known by identity, not by type, so only the one currently held is
    // answered.
    if (&controller == _subtitleViewController.get()) {
        // The sign is tested before the cast: -1 would turn into a huge unsigned index that
        // differs from the current one and be taken as a new choice.
        if (row >= 0 && static_cast<unsigned>(row) != _subtitleSelectIndex) {
            _subtitleSelectIndex = static_cast<unsigned>(row);
            call("SelectPlayerMovieSubtitle:", Value(static_cast<long long>(row)));
        }
        if (controller.isViewLoaded()) controller.view()->removeFromSuperview();
        // This may destroy the object that controller refers to, so nothing may use controller
        // after this line.
        _subtitleViewController.reset();
        reportControlClick("switch_subtitle_cell_button");
    }
}

void LumoPlayerViewController::stillOperatingOnPopoverView(platform::ViewController &controller) {
    if (&controller != _subtitleViewController.get()) return;
    // The pending hide is cancelled before a new one is asked for, so the delay counts from the
    // latest touch. With the controls already hidden, none is started.
    cancelControlAutoHide();
    if (!_controlHidden) requestControlAutoHide();
}

// ---- the side panel's requests ----

void LumoPlayerViewController::playVodEpisodeBySideOptionsView(int index) {
    leaveTheEndOfAllEpisodes();
    // The delayed call finds its method by name, through the entry made in
    // registerVolumeNetworkMethods.
    platform::performAfterDelay(shared_from_this(), Selector("showAlertViewWhenEpisodeLater:"), Value(), 0.3);
    if (isInSmallMode) removeAdView();
    _previousTimeWhenBuffering = 0;
    showPauseButton();
    // The request takes a pair, the flag first: index 4 is sent as {true, 4}.
    call("setPlayerEspisode:", Value(platform::Array{Value(true), Value(static_cast<long long>(index))}));
    reportControlClick("side_options_episode_cell_button", playerAnswersIds(index));
}

void LumoPlayerViewController::playVodRelativeBySideOptionsView(const Value &movie) {
    auto m = movie.objectAs<LumoMovieData>();
    // Anything but a movie record is ignored before the running title is touched.
    if (!m) return;
    auto self = shared_from_this();
    leaveTheEndOfAllEpisodes();
    setMovieType(_movieType);
    showActivityView(std::string());
    _previousTimeWhenBuffering = 0;
    showPauseButton();
    // The load reads its arguments by position, so the ten places must keep their order: movie id
    // at 1, episode at 2, detail address at 3, session at 7. The episode passes through an
    // unsigned type, so -1 would be sent as 4294967295.
    _videoParams = Value(platform::Array{
        Value(0), Value(static_cast<long long>(m->movieId)),
        Value(static_cast<long long>(static_cast<uint32_t>(m->episodeIndex))), Value(m->detailUrl.value_or("")),
        Value(std::string()), Value(std::string()), Value(std::string()),
        Value(static_cast<long long>(m->sessionId)), Value(0), Value(1)});
    // The old title is closed before the display is emptied and before the new load is asked for
    // below.
    call("reqPlayerClose:");
    updateMovieTitle(std::string(), std::string());
    if (timeLabel) timeLabel->setText(std::string("00:00:00/00:00:00"));
    if (timeLabelSW) timeLabelSW->setText(std::string("00:00:00/00:00:00"));
    if (speedLabel) speedLabel->setHidden(true);
    if (speedLabelSW) speedLabelSW->setHidden(true);
    for (const auto &slider : {lumoProgressSlider, lumoProgressSliderSW})
        if (slider) {
            // The range shrinks to 0 along with the value and the buffer, so nothing of the old
            // title's position or length stays on either slider.
            slider->setMinimumValue(0);
            slider->setMaximumValue(0);
            slider->setValue(0);
            slider->setBufferValue(0);
        }
    // The stored lengths are cleared before syncScrubber runs below, so it cannot work from those
    // of the old title.
    _duration = 0;
    _availableDuration = 0;
    if (pauseImageView) pauseImageView->setHidden(true);
    disableControlView();
    enableAllControls(false);
    setVideoViewHidden(true);
    setMovieType(_movieType);
    initScrubberTimer();
    showPauseButton();
    syncScrubber();
    // Asked for only after the reset; in the other order, the reset could wipe out what the load
    // had already set.
    call("reqPlayerLoad:", _videoParams);
    setButtonsHide();
    updateDownloadButton();
    updateStateButton();
    // Stopping first restarts the observation for the new title instead of adding to one already
    // running.
    stopSpeedObserverTimer();
    startSpeedObserverTimer();
    reportControlClick("side_options_relative_cell_button", playerAnswersIds(m->movieId));
}

void LumoPlayerViewController::favoriteMovieBySideOptionsView(const Value &change) {
    // The first element tells added from removed; a value that is no array, or an empty one,
    // counts as removed.
    const bool added = change.isArray() && change.count() > 0 && change.at(0).boolValue();
    auto hub = lumoHubPromptView;
    auto A = playerAnswersHubPart(hub, 100), B = playerAnswersHubPart(hub, 101), C = playerAnswersHubPart(hub, 102);
    // The part to be shown is made visible at alpha 0 first, because a view still hidden would not
    // be seen fading in.
    if (added && B) {
        B->setHidden(false);
        B->setAlpha(0);
    } else if (!added && C) {
        C->setHidden(false);
        C->setAlpha(0);
    }
    if (hub) hub->setHidden(false);
    // The blocks capture the shared pointers by copy, so the parts stay alive until the animation
    // has ended, even if the hub is replaced meanwhile.
    platform::View::animateWithDuration(
        1.0,
        [=] {
            if (B) B->setAlpha(added ? 1.0f : 0);
            if (C) C->setAlpha(added ? 0 : 1.0f);
            if (A) A->setAlpha(0);
        },
        [=](bool) {
            // Parts faded to alpha 0 are then really hidden, which leaves only the one matching
            // the change.
            if (A) A->setHidden(true);
            if (B) B->setHidden(!added);
            if (C) C->setHidden(added);
        });
    // Without the cancel, the hide left from an earlier message could remove this one too soon.
    // The 3 seconds include the 1-second fade, leaving about 2 at full strength.
    platform::cancelPreviousPerformRequests(this, Selector("_playerHubAutoHidden:"), Value());
    platform::performAfterDelay(shared_from_this(), Selector("_playerHubAutoHidden:"), Value(), 3.0);
    call("addOrDeleteVodFavoriteToHistory:", change);
    // Posted after the change was requested, so listeners are not told before it has been passed
    // on.
    platform::NotificationCenter::defaultCenter().post("player_favorite_update", Value());
}

void LumoPlayerViewController::reqEpisodePosterBySideOptionsView(int index) {
    call("reqEpisodePoster:", Value(static_cast<long long>(index)));
}

void LumoPlayerViewController::reqRelativePosterBySideOptionsView(int movieId) {
    call("reqRelativePoster:", Value(static_cast<long long>(movieId)));
}

// ---- download and sharing ----

void LumoPlayerViewController::startDownloadMovie(const Value &start) {
    // A NO value leaves the hub and the observer timer as they are.
    if (!start.boolValue()) return;
    auto hub = lumoHubPromptView;
    auto A = playerAnswersHubPart(hub, 100), B = playerAnswersHubPart(hub, 101), C = playerAnswersHubPart(hub, 102);
    // Tag 100 is the download message; it starts transparent so that it fades in while the two
    // favourite messages fade out.
    if (A) {
        A->setHidden(false);
        A->setAlpha(0);
    }
    if (hub) hub->setHidden(false);
    platform::View::animateWithDuration(
        1.0,
        [=] {
            if (B) B->setAlpha(0);
            if (C) C->setAlpha(0);
            if (A) A->setAlpha(1.0f);
        },
        [=](bool) {
            if (A) A->setHidden(false);
            if (B) B->setHidden(true);
            if (C) C->setHidden(true);
        });
    platform::cancelPreviousPerformRequests(this, Selector("_playerHubAutoHidden:"), Value());
    platform::performAfterDelay(shared_from_this(), Selector("_playerHubAutoHidden:"), Value(), 3.0);
    // The observer is stopped before it is started, so repeated downloads do not pile up timers.
    stopDownloadObserverTimer();
    startDownloadObserverTimer();
}

void LumoPlayerViewController::updateDownloadButton() {
    const int state = static_cast<int>(call("getCurrentMovieCanBeDownload:").intValue());
    auto panel = _sideOptionsViewController;
    // The percentage first: the panel's label shows it when the state is set.
    if (state == 2 && panel)
        panel->setDownloadPercent(static_cast<int>(call("getVODMovieDownloadedPercent:").intValue()));
    // The real state reaches the panel only for a loaded file with movie type and pay type 0;
    // otherwise the panel gets 1. State 3 with another pay type is thus shown as 1.
    if (panel) panel->setDownloadState(_isLoadFileSuccess && _movieType == 0 && _payType == 0 ? state : 1);
    // Tests the state as answered, not the one given to the panel, so observation ends at 3 even
    // when the panel shows 1.
    if (state == 3) stopDownloadObserverTimer();
}

void LumoPlayerViewController::downloadMovieToLocal(const Value &) {
    auto d = delegate_.lock();
    // Checked before the parameters are asked for, so nothing is gathered for a delegate that is
    // gone or does not implement the call.
    if (!d || !d->respondsTo(Selector("playerDownloadButtonClick:"))) return;
    const Value params = call("getDownloadParams:");
    platform::tell<LumoPlayerDelegate>(delegate_, Selector("playerDownloadButtonClick:"),
                                       [&](LumoPlayerDelegate &p) { p.playerDownloadButtonClick(params); });
}

void LumoPlayerViewController::sendMessageToTwitter(const Value &) {
    const Value info = call("getMovieEspisodeInfo:");
    platform::tell<LumoPlayerDelegate>(delegate_, Selector("playerTwitterButtonClick:"),
                                       [&](LumoPlayerDelegate &p) { p.playerTwitterButtonClick(info); });
    // The click is reported whether or not a delegate took the request.
    reportControlClick("twitter_button");
}

// The episode to start when the small window's play button is pressed after
// the last episode: the first one when the side panel offers episodes, else
// none (-1: the title plays again from its start).
int LumoPlayerViewController::getRightPlayIndexAfterFinish() {
    return _sideOptionsViewController && _sideOptionsViewController->canEpisodes() ? 0 : -1;
}

// ---- the selectors of this screen's later parts ----

void LumoPlayerViewController::registerVolumeNetworkMethods() {
    // Delayed and named calls find their methods through these entries, so each name must match
    // the text used by the sender, including its colon.
    auto &c = staticClass();
    c.add("increaseVolume:", &LumoPlayerViewController::increaseVolume);
    c.add("decreaseVolume:", &LumoPlayerViewController::decreaseVolume);
    c.add("mute:", &LumoPlayerViewController::mute);
    c.add("sliderVolumeChanged:", &LumoPlayerViewController::sliderVolumeChanged);
    c.add("volumeChanged:", &LumoPlayerViewController::volumeChanged);
    c.add("handleNetworkChange:", &LumoPlayerViewController::handleNetworkChange);
    c.add("disapperNetworkSlowPrompt:", &LumoPlayerViewController::disapperNetworkSlowPrompt);
    c.add("showAlertViewWhenEpisodeLater:", &LumoPlayerViewController::showAlertViewWhenEpisodeLater);
    c.add("sendMessageToTwitter:", &LumoPlayerViewController::sendMessageToTwitter);
    c.add("downloadMovieToLocal:", &LumoPlayerViewController::downloadMovieToLocal);
    c.add("startDownloadMovie:", &LumoPlayerViewController::startDownloadMovie);
    c.add("updateSDownloadState:", &LumoPlayerViewController::updateSDownloadState);
    // These names are declared without a function: the class answers that it responds to them,
    // while the work is done in ordinary methods such as tableView_selectRow.
    for (const char *s : {"tableView:selectRow:", "stillOperatingOnPopoverView:", "activityIndicator:loadingTimeout:"})
        c.declare(s);
    // Ties the member to the name, so the slider can be set from outside by that name.
    c.outlet("lumoVolumeSlider", &LumoPlayerViewController::lumoVolumeSlider);
}
