// The pre-roll countdown bar: lies over the video while advertisements play
// and counts down the seconds of advertising left, once a second. The
// player screen feeds it when an advertisement starts and pauses it with
// playback, the application and an open advertiser's page. When the total
// has run out it asks its delegate to close it (viewControllerDidClose:,
// 0.3 s later). Main thread.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/perform.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

class LumoAdsPromptView : public platform::View {
    PLATFORM_DECLARE_CLASS(LumoAdsPromptView)
public:
    LumoAdsPromptView();
    explicit LumoAdsPromptView(const platform::Rect &frame);
    ~LumoAdsPromptView() override;
    void initWithCoder(const platform::LayoutNode &node) override;

    // Stores the advertisements still to come, the seconds left of the one
    // playing and of all of them; starts the 1 s countdown (ticking at
    // once) when none runs.
    void updateTimeLabel(int remainingAdsCount, int curAdsTime, int totalTime);
    void updateTextLabel(const std::string &text);
    bool bPause() const { return bPause_; }
    void setBPause(bool pause) { bPause_ = pause; }
    std::shared_ptr<platform::Object> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<platform::Object> &delegate) { delegate_ = delegate; }
    void willMoveToWindow(platform::Window *) override {}
    void didMoveToWindow() override {}

    // One countdown tick.
    void _timeProc(const platform::Value &timer);

    // The countdown's label (in the bar from its first use: a view takes
    // subviews only once it is held).
    const std::shared_ptr<platform::Label> &leftTimeLabel();
    void layoutSubviews() override;
    // A label for free text that the bar does not make (a layout may give one).
    std::shared_ptr<platform::Label> _textLabel;
    int count() const { return _count; }
    int curAdsTime() const { return _curAdsTime; }
    int remainingAdsCount() const { return _remainingAdsCount; }
    bool timerRunning() const { return _timer != nullptr; }

private:
    void _init();
    void attachLabel();
    void stopTimer();
    std::shared_ptr<platform::Label> _leftTimeLabel;
    std::shared_ptr<platform::Timer> _timer;
    int _count = 0, _curAdsTime = 0, _remainingAdsCount = 0;
    bool bPause_ = false;
    bool labelAttached_ = false;
    std::weak_ptr<platform::Object> delegate_;
};
