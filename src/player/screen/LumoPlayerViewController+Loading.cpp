// The player screen's loading indicator (a title loading, an episode
// loading, a definition change, a stall with its percentage), its four
// observers (buffer 1 s, speed 1 s, download 4 s, buffer count 5 s) and the
// small prompt over the video (slow network, too high a definition, online
// subtitles found).
#include "player/screen/LumoPlayerViewController.h"

#include <cstdio>
#include <functional>

#include "platform/foundation/date.h"
#include "player/panels/LumoWeakTimerTarget.h"

using platform::Selector;
using platform::Value;

namespace {

// Seconds with fractions, so the difference of two calls is a duration in seconds.
double playerLoadingNow() { return platform::Date::now().timeIntervalSince1970(); }

// The start pattern of every observer: a repeating timer when there is
// none, then one tick at once (a running observer only gets that tick).
void playerLoadingStartObserver(std::shared_ptr<platform::Timer> &field, double interval,
                                const std::weak_ptr<platform::Object> &screen,
                                void (LumoPlayerViewController::*tick)(const Value &)) {
    if (!field) {
        // The block holds the screen weakly: an observer left running does not keep a closed
        // player alive, and its ticks then do nothing.
        field = LumoWeakTimerTarget::schedule(interval, true, [screen, tick] {
            if (auto s = std::static_pointer_cast<LumoPlayerViewController>(screen.lock())) ((*s).*tick)(Value());
        });
    }
    // The tick may stop its own observer and empty the field, as speedObserverTimerProc does; this
    // copy keeps the timer alive until fire returns.
    auto held = field;
    held->fire();
}

void playerLoadingStopObserver(std::shared_ptr<platform::Timer> &field) {
    if (field && field->isValid()) {
        // The field must be emptied too, since a start that finds a timer there only fires it and
        // schedules none.
        field->invalidate();
        field.reset();
    }
}

} // namespace

// ---- the indicator ----

void LumoPlayerViewController::showActivityView(const std::string &prompt) {
    if (!isViewLoaded()) return;
    // An indicator already showing is reused, and only its text, font and place change.
    if (!_bufferActivityIndicatorView) {
        const platform::Rect frame{0, 0, 200, 40};
        // No time-out, so the screen needs to hear nothing from it.
        _bufferActivityIndicatorView = std::make_shared<LumoActivityIndicatorView2>(
            frame, std::weak_ptr<LumoActivityIndicatorDelegate>(), 0, std::string());
        _bufferActivityIndicatorView->setFrame(frame);
        view()->addSubview(_bufferActivityIndicatorView);
        _bufferActivityIndicatorView->setBackgroundWithImage(nullptr);
    }
    auto indicator = _bufferActivityIndicatorView;
    indicator->start();
    indicator->setFont(platform::Font::systemFont(isInSmallMode ? 13 : 17));
    const platform::Rect b = view()->bounds();
    const float w = b.size.width, h = b.size.height, d = isInSmallMode ? 75 : 150;
    std::string text;
    // Below the middle by default: in a view 768 high the text sits at 384 + 150 = 534, in the
    // small window only 75 under the middle.
    float y = h / 2 + d;
    // The four definition-change prompts are whole sentences: they are shown as they are, in the
    // middle of the view. These strings must match those of the callers exactly.
    if (prompt == "切换至流畅" || prompt == "切换至标清" || prompt == "切换至高清" || prompt == "切换至全高清") {
        text = prompt;
        y = h / 2;
    } else if (prompt.empty()) {
        text = "视频加载中";
        // The moment the title began to load; only the empty prompt sets it.
        dateForInterval = playerLoadingNow();
        _sidePanelHiddenForLoading = true; // the side panel's view hides while a title loads
    } else if (prompt == "episode") {
        text = "正在缓冲";
    } else {
        // Any other prompt is put before the buffering text, so "30%" reads "30% 正在缓冲".
        text = prompt + " 正在缓冲";
    }
    indicator->updateActivityViewText(text);
    indicator->setCenter(platform::Point{w / 2, y});
}

void LumoPlayerViewController::hideActivityView() {
    if (_bufferActivityIndicatorView) {
        // Moved out first, so that the field is already empty when stop() runs and the next
        // showActivityView builds a new indicator.
        auto indicator = std::move(_bufferActivityIndicatorView);
        indicator->stop();
    }
    // Only a title load hides the side panel, so only then is it brought back. With a non-zero
    // _payType the mark stays set for a later call.
    if (_sidePanelHiddenForLoading && _payType == 0) {
        _sidePanelHiddenForLoading = false;
        handleSideOptionViewForLocalPlaying();
    }
}

// ---- the observers ----

void LumoPlayerViewController::startBufferObserverTimer() {
    // Taken before the first tick, so the time spent buffering after a seek is measured from here
    // to stopBufferObserverTimer.
    if (isWillBufferAfterSeek) dateForTotalBuffer = playerLoadingNow();
    playerLoadingStartObserver(_mtimeBufferObserver, 1, weak_from_this(),
                               &LumoPlayerViewController::bufferObserverTimerProc);
}

void LumoPlayerViewController::stopBufferObserverTimer() {
    if (isWillBufferAfterSeek) {
        // Adds up over all seeks: started at 100.0 and stopped at 102.5, the total grows by 2.5 s.
        // Clearing the flag keeps a second stop from adding the same stall again.
        totalSeekBufferTime += playerLoadingNow() - dateForTotalBuffer;
        isWillBufferAfterSeek = false;
    }
    playerLoadingStopObserver(_mtimeBufferObserver);
}

void LumoPlayerViewController::bufferObserverTimerProc(const Value &) {
    const long long percent = call("getPlayerBufferedPercent:").intValue();
    if (_bufferActivityIndicatorView) {
        char text[64];
        std::snprintf(text, sizeof text, "%d%% 正在缓冲", static_cast<int>(percent));
        _bufferActivityIndicatorView->updateActivityViewText(text);
    }
    // One for each tick, the immediate first one included, so it roughly counts the seconds of
    // stalling. bufferCountsObserverTimerProc judges the number and sets it back to 0.
    ++bufferCounts;
}

void LumoPlayerViewController::startSpeedObserverTimer() {
    playerLoadingStartObserver(_mTimerSpeedObserver, 1, weak_from_this(),
                               &LumoPlayerViewController::speedObserverTimerProc);
}

void LumoPlayerViewController::stopSpeedObserverTimer() { playerLoadingStopObserver(_mTimerSpeedObserver); }

void LumoPlayerViewController::speedObserverTimerProc(const Value &) {
    // Returns without stopping the timer, so the display goes on by itself once another title
    // plays.
    if (isAllEpisodesPlayed) return;
    // The observer ends itself for titles that do not buffer online. This can happen inside the
    // start's own first tick.
    if (!isOnlineBufferingType()) {
        stopSpeedObserverTimer();
        return;
    }
    if (call("getMovieIsDownloaded:").boolValue()) {
        if (speedLabel) speedLabel->setHidden(true);
        if (speedLabelSW) speedLabelSW->setHidden(true);
    } else {
        const std::string text = speedText(call("getPlayerDownloadRate:").intValue());
        for (const auto &label : {speedLabel, speedLabelSW})
            if (label) {
                label->setHidden(false);
                label->setText(text);
            }
    }
    // The buffered part of the bar has no timer of its own and is refreshed along with the speed,
    // once a second.
    startPreviewDownload();
}

void LumoPlayerViewController::startPreviewDownload() {
    if (!isOnlineBufferingType() || _payType != 0) return;
    const long long total = call("getPlayerMovieTotalTime:").intValue();
    if (total <= 0) return;
    const long long buffered = call("getPlayerMovieBufferedSize:").intValue();
    const auto &slider = isInSmallMode ? lumoProgressSliderSW : lumoProgressSlider;
    if (slider) slider->setBufferValue(buffered);
    // Asks for the preload only when the whole title is buffered, and not on a 3G connection. It
    // is asked again on each tick while the two numbers stay equal.
    if (!_is3G && buffered == total) call("preLoadMovie:");
}

void LumoPlayerViewController::startDownloadObserverTimer() {
    playerLoadingStartObserver(_nTimerMovieDowloadObserver, 4, weak_from_this(),
                               &LumoPlayerViewController::downloadObserverTimerProc);
}

void LumoPlayerViewController::stopDownloadObserverTimer() { playerLoadingStopObserver(_nTimerMovieDowloadObserver); }

void LumoPlayerViewController::downloadObserverTimerProc(const Value &) { updateDownloadButton(); }

void LumoPlayerViewController::startBufferCountsObserverTimer() {
    playerLoadingStartObserver(_mTimeBufferCountsObserver, 5, weak_from_this(),
                               &LumoPlayerViewController::bufferCountsObserverTimerProc);
}

void LumoPlayerViewController::stopBufferCountsObserverTimer() { playerLoadingStopObserver(_mTimeBufferCountsObserver); }

void LumoPlayerViewController::bufferCountsObserverTimerProc(const Value &) {
    // Judges the stall ticks gathered since the last look. The prompts share one frame, so showing
    // one hides the other two.
    const StallPrompt prompt = stallPromptFor(bufferCounts, call("getCurrentDisplayLevel:").intValue());
    if (prompt == StallPrompt::HighDefinition) {
        if (lumoPromptBadNetwork) lumoPromptBadNetwork->setHidden(true);
        if (lumoPromptFindOnlineSubtitle) lumoPromptFindOnlineSubtitle->setHidden(true);
        if (lumoPromptHightLevelMovie) lumoPromptHightLevelMovie->setHidden(false);
        showMovieTypePrompt(true);
    }
    if (prompt == StallPrompt::BadNetwork) {
        if (lumoPromptBadNetwork) lumoPromptBadNetwork->setHidden(false);
        if (lumoPromptHightLevelMovie) lumoPromptHightLevelMovie->setHidden(true);
        if (lumoPromptFindOnlineSubtitle) lumoPromptFindOnlineSubtitle->setHidden(true);
        showMovieTypePrompt(true);
    }
    // Reset whether or not a prompt was shown, so each period of 5 s is judged by itself and short
    // stalls do not add up.
    bufferCounts = 0;
}

std::string LumoPlayerViewController::speedText(long long rate) {
    char text[32];
    // The rate comes in KB/s: 1536 gives "1.5MB/s", 1023 gives "1023KB/s" without decimals.
    if (rate >= 1024) std::snprintf(text, sizeof text, "%.1fMB/s", static_cast<double>(rate) / 1024);
    else std::snprintf(text, sizeof text, "%.fKB/s", static_cast<double>(rate));
    return text;
}

LumoPlayerViewController::StallPrompt LumoPlayerViewController::stallPromptFor(unsigned n, long long level) {
    // 12 ticks at level 3 suggest a lower definition; 8 ticks at level 2 blame the network. Five
    // ticks or fewer never bring a prompt.
    if (n > 10 && level > 2) return StallPrompt::HighDefinition;
    if (n > 5 && n < 11 && level < 3) return StallPrompt::BadNetwork;
    return StallPrompt::None;
}

// ---- the prompt ----

void LumoPlayerViewController::showMovieTypePrompt(bool) {
    if (!lumoSwitchMovieTypePrompt) return;
    auto prompt = lumoSwitchMovieTypePrompt;
    prompt->setHidden(false);
    // Made visible but transparent first, so that the fade below starts from nothing.
    prompt->setAlpha(0);
    // A hiding still pending from an earlier prompt would take this one away too soon.
    platform::cancelPreviousPerformRequests(this, Selector("disapperNetworkSlowPrompt:"), Value());
    // Only the latest request's fade asks for the hiding, 3 s after it ends.
    const unsigned request = ++promptRequests_;
    std::weak_ptr<platform::Object> weak = weak_from_this();
    platform::View::animateWithDuration(
        1.0, [prompt] { prompt->setAlpha(1.0f); },
        [weak, request](bool) {
            auto self = std::static_pointer_cast<LumoPlayerViewController>(weak.lock());
            // If a second request comes during the first one's fade, the first finds 2 where it
            // holds 1 and leaves the hiding to the second. So a prompt is hidden about 4 s after
            // its latest request.
            if (!self || self->promptRequests_ != request) return;
            platform::performAfterDelay(self, Selector("disapperNetworkSlowPrompt:"), Value(), 3.0);
        });
}

void LumoPlayerViewController::disapperNetworkSlowPrompt(const Value &) {
    if (lumoSwitchMovieTypePrompt) lumoSwitchMovieTypePrompt->setHidden(true);
}
