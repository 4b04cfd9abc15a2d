// The kit's transient message bubble: a background picture (the image
// view's own) with a centred, wrapping white text, shown at a point of a
// view, fading in over 0.5 s, staying for duration seconds and fading out
// over 0.5 s by itself. A screen keeps one toast, configures it once and per
// message sets the text, calls layoutText and showAbove. Main thread.
//
// A new show always wins: a hide still fading out when a show comes no
// longer takes the toast away (its completion removes the toast only when
// no show began after that hide), and a fade-in cut short by a newer show
// schedules no hide of its own.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/image_view.h"
#include "platform/ui/label.h"

class CVToast : public platform::ImageView {
    PLATFORM_DECLARE_CLASS(CVToast)
public:
    CVToast();
    explicit CVToast(const platform::Rect &frame);

    // The text's label, made by the first setText (nullptr before): white,
    // clear, the 13-point system font, as many lines as needed, centred.
    const std::shared_ptr<platform::Label> &textLabel() const { return textLabel_; }
    void setText(const std::string &text);

    // Seconds the toast stays fully shown.
    double duration() const { return duration_; }
    void setDuration(double d) { duration_ = d; }
    // Space between the toast's edge and the text.
    const platform::EdgeInsets &textInsets() const { return textInsets_; }
    void setTextInsets(const platform::EdgeInsets &insets) { textInsets_ = insets; }
    // The toast's width, and its least height.
    platform::Size preferredSize() const { return preferredSize_; }
    void setPreferredSize(platform::Size size) { preferredSize_ = size; }

    // Stretches only the background's inside of the insets, sizes the label
    // to its text at the preferred width less the insets, and sizes the
    // toast: the preferred width, at least the preferred height. A preferred
    // size with no width or height stretches the whole background.
    void layoutText();
    // Lays out, puts the toast's top-left at point in view (on top, from
    // opacity 0), fades it in, and hides it duration seconds later.
    void showAbove(const std::shared_ptr<platform::View> &view, platform::Point point);
    // Fades out, then leaves the view at full opacity again.
    void disappear();

private:
    std::shared_ptr<platform::Label> textLabel_;
    double duration_ = 0;
    platform::EdgeInsets textInsets_;
    platform::Size preferredSize_;
    // Counts shows: a completion that sees a later show leaves the toast alone.
    uint64_t shows_ = 0;
};
