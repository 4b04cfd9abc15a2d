// The progress ring of the local download cells: a closed ring (outline in
// the stroke colour over a background stroke) with the done part as a
// filled sector from twelve o'clock, clockwise. radiusFraction sets the hole
// in the middle of the sector (0: a full pie).
#pragma once

#include "platform/ui/view.h"

namespace platform {

class ProgressRingView : public View {
    PLATFORM_DECLARE_CLASS(ProgressRingView)
public:
    ProgressRingView();
    explicit ProgressRingView(const Rect &frame);

    // done of total (total 0 shows nothing done).
    virtual void setProgress(float total, float done);
    float fraction() const { return total_ > 0 ? done_ / total_ : 0; }
    void setFillColor(const Color &c);
    void setStrokeColor(const Color &c);
    void setBackgroundStrokeColor(const Color &c);
    void setRadiusFraction(float f);
    const Color &fillColor() const { return fill_; }
    const Color &strokeColor() const { return stroke_; }

    void drawRect(const Rect &rect) override;

private:
    float total_ = 0, done_ = 0;
    Color fill_ = Color::blackColor(), stroke_ = Color::blackColor(), backgroundStroke_ = Color::lightGrayColor();
    float radiusFraction_ = 0;
};

} // namespace platform
