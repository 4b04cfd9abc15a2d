/*
 * Shows a text with the seconds of advertising left and counts it down with a repeating one-second
 * timer. updateTimeLabel stores the counts and starts the timer if none runs; each tick, reached
 * by selector, writes the label and lowers both counts until one of them ends the countdown. A
 * null timer pointer is the sign that no countdown runs, so stopping always clears it.
 */
#include "player/panels/LumoAdsPromptView.h"

#include "platform/foundation/strings.h"
#include "player/panels/LumoWeakTimerTarget.h"

PLATFORM_DEFINE_CLASS(LumoAdsPromptView, platform::View)

using platform::Value;

namespace {

// Both constructors call this, since the timer's perform finds the tick by its selector name; the
// static makes the registration happen once.
void lumoAdsPromptViewRegister() {
    static const bool once = [] {
        LumoAdsPromptView::staticClass().add("_timeProc:", &LumoAdsPromptView::_timeProc);
        LumoAdsPromptView::staticClass().outlet("_textLabel", &LumoAdsPromptView::_textLabel);
        return true;
    }();
    (void)once;
}

} // namespace

LumoAdsPromptView::LumoAdsPromptView() {
    lumoAdsPromptViewRegister();
    _init();
}

LumoAdsPromptView::LumoAdsPromptView(const platform::Rect &frame) : platform::View(frame) {
    lumoAdsPromptViewRegister();
    _init();
}

LumoAdsPromptView::~LumoAdsPromptView() {
    delegate_.reset();
    stopTimer();
}

void LumoAdsPromptView::initWithCoder(const platform::LayoutNode &node) {
    // The base class reads the layout first; before that bounds() would still give the old size.
    platform::View::initWithCoder(node);
    // The label takes the bounds the layout gave the bar.
    if (_leftTimeLabel) _leftTimeLabel->setFrame(bounds());
    attachLabel();
}

void LumoAdsPromptView::_init() {
    bPause_ = false;
    _leftTimeLabel = std::make_shared<platform::Label>(bounds());
    _leftTimeLabel->setTextAlignment(platform::TextAlignment::Center);
    _leftTimeLabel->setBackgroundColor(platform::Color::clearColor());
    _leftTimeLabel->setTextColor(platform::Color::whiteColor());
    setBackgroundColor(platform::Color::clearColor());
}

// Called from each place that first needs the label, as the constructors cannot add subviews; the
// flag makes repeats harmless.
void LumoAdsPromptView::attachLabel() {
    if (labelAttached_) return;
    labelAttached_ = true;
    addSubview(_leftTimeLabel);
    bringSubviewToFront(_leftTimeLabel.get());
}

const std::shared_ptr<platform::Label> &LumoAdsPromptView::leftTimeLabel() {
    attachLabel();
    return _leftTimeLabel;
}

void LumoAdsPromptView::layoutSubviews() {
    attachLabel();
    platform::View::layoutSubviews();
}

void LumoAdsPromptView::stopTimer() {
    if (_timer) _timer->invalidate();
    _timer.reset();
}

void LumoAdsPromptView::updateTimeLabel(int remainingAdsCount, int curAdsTime, int totalTime) {
    attachLabel();
    _remainingAdsCount = remainingAdsCount;
    _curAdsTime = curAdsTime;
    _count = totalTime;
    // A running timer picks up the new counts at its next tick, so a second one would count twice
    // as fast.
    if (_timer) return;
    // The timer holds the bar only weakly, so a bar whose screen goes is
    // not kept alive by its own countdown.
    std::weak_ptr<platform::Object> weak = weak_from_this();
    _timer = LumoWeakTimerTarget::schedule(1.0, true, [weak] {
        if (auto self = weak.lock()) self->perform(platform::Selector("_timeProc:"), Value());
    });
    _timer->fire();
}

void LumoAdsPromptView::updateTextLabel(const std::string &text) {
    if (_textLabel) _textLabel->setText(text);
}

void LumoAdsPromptView::_timeProc(const Value &) {
    // The timer keeps running through a pause; the counts simply stay where they are.
    if (bPause_) return;
    // With a total of 2 and 5 s left of the current advertisement, the ticks show 2, 1 and 0, and
    // the fourth finds -1 and closes the bar.
    if (_count < 0) {
        stopTimer();
        // The delegate hears of the close 0.3 s later, when it answers.
        auto d = delegate_.lock();
        if (d && d->respondsTo(platform::Selector("viewControllerDidClose:")))
            platform::performAfterDelay(d, platform::Selector("viewControllerDidClose:"), Value(shared_from_this()),
                                        0.3);
        return;
    }
    if (_leftTimeLabel)
        _leftTimeLabel->setText(platform::format("当前广告剩余%d秒，登陆会员去广告", {Value(_count)}));
    // With 2 s left of this advertisement and a total of 10, the ticks show 10, 9 and 8, then the
    // timer stops without a close. The next updateTimeLabel starts a new one.
    if (_curAdsTime < 1) {
        stopTimer();
    } else {
        --_count;
        --_curAdsTime;
    }
}
