/*
 * Maps a slider's value to the frames of three image views and a drag back to a value, and paints
 * a switch straight into its context. Image setters and state changes meet in refresh, which picks
 * the pictures and asks for layout, while a new value asks for layout alone. Layout and the start
 * of a touch use the same track and thumb rectangles, so an override moves both the parts and the
 * place where a drag can begin. Value-changed is sent from the touch methods and not from the
 * setters, so code that sets a value causes no event.
 */
#include "platform/ui/slider.h"

#include <algorithm>

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(Slider, "UISlider", Control)
PLATFORM_DEFINE_CLASS_NAMED(Switch, "UISwitch", Control)

namespace {

// The plain parts a slider shows when it was given no images.
ImagePtr plainPart(int which) {
    // Shared by all sliders and drawn at first use: 0 is the minimum track, 1 the maximum track, 2
    // the thumb.
    static ImagePtr parts[3];
    if (parts[which]) return parts[which];
    if (which == 2) {
        beginImageContext({23, 23}, false, 2);
        GraphicsContext *c = currentContext();
        c->setFillColor(Color::whiteColor());
        // Insetting the circle by 1 leaves room for the half of its outline that falls outside.
        c->fillEllipseInRect({1, 1, 21, 21});
        c->setStrokeColor(Color::white(0.6f));
        c->setLineWidth(1);
        c->strokeEllipseInRect({1, 1, 21, 21});
    } else {
        beginImageContext({9, 9}, false, 2);
        GraphicsContext *c = currentContext();
        c->setFillColor(which == 0 ? Color::rgba(0, 122 / 255.0f, 1) : Color::white(0.72f));
        c->addPath(Path::roundedRect({0, 2.5f, 9, 4}, 2));
        c->fillPath();
    }
    // The image has to be taken before its context ends.
    ImagePtr img = imageFromCurrentImageContext();
    endImageContext();
    // Caps of 4 at both ends of the 9 wide picture leave one column to stretch, so the track's
    // round ends keep their shape at any length.
    parts[which] = which == 2 ? img : img->resizableImage({0, 4, 0, 4});
    return parts[which];
}

// The state is matched as a whole: a combination of flags with no entry of its own goes straight
// to the normal image, not to that of one of its flags. Null when there is neither.
ImagePtr forState(const std::map<unsigned, ImagePtr> &m, unsigned state) {
    auto it = m.find(state);
    if (it == m.end()) it = m.find(kControlStateNormal);
    return it == m.end() ? nullptr : it->second;
}

// A null image removes the entry, so that lookups fall back to the normal state and do not find an
// empty one.
void put(std::map<unsigned, ImagePtr> &m, unsigned state, ImagePtr image) {
    if (image) m[state] = std::move(image);
    else m.erase(state);
}

} // namespace

// ---- slider -------------------------------------------------------------------------------

Slider::Slider() : Slider(Rect{}) {}

Slider::Slider(const Rect &frame) : Control(frame) {}

bool Slider::ensureParts() {
    // thumbView_ stands for all three views. It is set before refresh is called below, which calls
    // this method again and must return here.
    if (thumbView_) return true;
    // Subviews join a view that is already owned (not inside its constructor).
    if (weak_from_this().expired()) return false;
    minView_ = std::make_shared<ImageView>();
    maxView_ = std::make_shared<ImageView>();
    thumbView_ = std::make_shared<ImageView>();
    // The thumb is added last so that it lies over both track halves.
    addSubview(minView_);
    addSubview(maxView_);
    addSubview(thumbView_);
    refresh();
    return true;
}

void Slider::setValue(float v, bool) {
    // clamp needs its bounds in order, hence the inner max.
    v = std::clamp(v, min_, std::max(min_, max_));
    if (v == value_) return;
    value_ = v;
    setNeedsLayout();
}

// A minimum above the maximum pulls the maximum along: 0..1 with a new minimum of 5 becomes 5..5,
// and the value goes to 5.
void Slider::setMinimumValue(float v) {
    min_ = v;
    if (max_ < min_) max_ = min_;
    setValue(value_);
    setNeedsLayout();
}

void Slider::setMaximumValue(float v) {
    max_ = v;
    if (min_ > max_) min_ = max_;
    // An unchanged value returns early from setValue, yet its place has moved: 0.5 is halfway in
    // 0..1 but a quarter of the way in 0..2. That is why layout is asked for again below.
    setValue(value_);
    setNeedsLayout();
}

void Slider::setMinimumTrackImage(ImagePtr image, unsigned state) {
    put(minTrack_, state, std::move(image));
    refresh();
}
ImagePtr Slider::minimumTrackImageForState(unsigned state) const { return forState(minTrack_, state); }
void Slider::setMaximumTrackImage(ImagePtr image, unsigned state) {
    put(maxTrack_, state, std::move(image));
    refresh();
}
ImagePtr Slider::maximumTrackImageForState(unsigned state) const { return forState(maxTrack_, state); }
void Slider::setThumbImage(ImagePtr image, unsigned state) {
    put(thumb_, state, std::move(image));
    refresh();
}
ImagePtr Slider::thumbImageForState(unsigned state) const { return forState(thumb_, state); }

// Falls back to a plain part because trackRectForBounds reads the size without a null check; the
// thumb's getter does the same for its callers.
ImagePtr Slider::currentMinimumTrackImage() const {
    if (auto i = minimumTrackImageForState(state())) return i;
    return plainPart(0);
}
ImagePtr Slider::currentMaximumTrackImage() const {
    if (auto i = maximumTrackImageForState(state())) return i;
    return plainPart(1);
}
ImagePtr Slider::currentThumbImage() const {
    if (auto i = thumbImageForState(state())) return i;
    return plainPart(2);
}

void Slider::stateChanged() { refresh(); }

void Slider::refresh() {
    // Images set before the slider is owned just wait in the maps; ensureParts calls back here
    // once the views exist.
    if (!ensureParts()) return;
    minView_->setImage(currentMinimumTrackImage());
    maxView_->setImage(currentMaximumTrackImage());
    thumbView_->setImage(currentThumbImage());
    setNeedsLayout();
}

// Empty rectangles at the two ends: no room is set aside for value images.
Rect Slider::minimumValueImageRectForBounds(const Rect &b) const { return {b.minX(), b.midY(), 0, 0}; }
Rect Slider::maximumValueImageRectForBounds(const Rect &b) const { return {b.maxX(), b.midY(), 0, 0}; }

// Both halves get the height of the taller image, centred, with 2 pt left free at each end.
Rect Slider::trackRectForBounds(const Rect &b) const {
    const CGFloat h = std::max(currentMinimumTrackImage()->size().height, currentMaximumTrackImage()->size().height);
    return {b.minX() + 2, b.midY() - h / 2, std::max<CGFloat>(0, b.width() - 4), h};
}

Rect Slider::thumbRectForBounds(const Rect &, const Rect &track, float v) const {
    const Size t = currentThumbImage()->size();
    const float f = max_ > min_ ? (v - min_) / (max_ - min_) : 0;
    return {track.minX() + f * (track.width() - t.width), track.midY() - t.height / 2, t.width, t.height};
}

void Slider::layoutSubviews() {
    if (!ensureParts()) return;
    const Rect b = bounds();
    const Rect track = trackRectForBounds(b);
    const Rect thumb = thumbRectForBounds(b, track, value_);
    // The halves meet under the thumb's centre, where the thumb covers the joint.
    const CGFloat mid = thumb.midX();
    minView_->setFrame({track.minX(), track.minY(), std::max<CGFloat>(0, mid - track.minX()), track.height()});
    maxView_->setFrame({mid, track.minY(), std::max<CGFloat>(0, track.maxX() - mid), track.height()});
    thumbView_->setFrame(thumb);
}

Size Slider::sizeThatFits(Size) const { return {bounds().width(), 23}; }

bool Slider::beginTrackingWithTouch(Touch &touch, Event *) {
    const Point p = touch.locationInView(this);
    const Rect b = bounds();
    const Rect thumb = thumbRectForBounds(b, trackRectForBounds(b), value_);
    // The thumb, with 10 pt beside it, over the slider's whole height.
    const Rect grip{thumb.minX() - 10, std::min(b.minY(), thumb.minY()), thumb.width() + 20,
                    std::max(b.maxY(), thumb.maxY()) - std::min(b.minY(), thumb.minY())};
    if (!grip.contains(p)) return false;
    // Keeping the offset stops the thumb from jumping to the finger: a touch at 80 on a thumb
    // centred at 77 stores 3.
    grab_ = p.x - thumb.midX();
    startValue_ = value_;
    return true;
}

bool Slider::continueTrackingWithTouch(Touch &touch, Event *) {
    const Rect b = bounds();
    const Rect track = trackRectForBounds(b);
    const CGFloat tw = currentThumbImage()->size().width;
    const CGFloat span = track.width() - tw;
    const CGFloat centre = touch.locationInView(this).x - grab_;
    // The inverse of thumbRectForBounds. With that track and thumb, a touch at 111.75 grabbed at 3
    // gives a centre of 108.75 and (108.75 - 2 - 11.5) / 127 = 0.75. A track no wider than the
    // thumb gives the minimum.
    const float f = span > 0 ? std::clamp((centre - track.minX() - tw / 2) / span, 0.0f, 1.0f) : 0;
    const float before = value_;
    setValue(min_ + f * (max_ - min_));
    // value_ is read back because setValue clamps and can be overridden; a move that changes
    // nothing sends nothing.
    if (value_ != before) {
        // Layout comes first so that a handler finds the thumb at its new place.
        layoutIfNeeded();
        if (continuous_) sendActionsForControlEvents(kControlEventValueChanged);
    }
    return true;
}

void Slider::endTrackingWithTouch(Touch *, Event *) {
    // A drag that returns to its starting value sends no event.
    if (!continuous_ && value_ != startValue_) sendActionsForControlEvents(kControlEventValueChanged);
}

// ---- switch -------------------------------------------------------------------------------

Switch::Switch() : Switch(Rect{}) {}

// The base constructor takes the frame as given, so it is set again here to force the size.
Switch::Switch(const Rect &frame) : Control(frame) { Switch::setFrame(frame); }

void Switch::setFrame(const Rect &f) { Control::setFrame({f.origin, {51, 31}}); }

void Switch::setOn(bool on, bool) {
    if (on == on_) return;
    on_ = on;
    setNeedsDisplay();
}

void Switch::setOnTintColor(std::optional<Color> c) {
    onTint_ = std::move(c);
    setNeedsDisplay();
}
void Switch::setTintColor(std::optional<Color> c) {
    tint_ = std::move(c);
    setNeedsDisplay();
}
void Switch::setThumbTintColor(std::optional<Color> c) {
    thumbTint_ = std::move(c);
    setNeedsDisplay();
}

void Switch::endTrackingWithTouch(Touch *, Event *) {
    // Lifting the finger outside the switch leaves it as it was.
    if (!isTouchInside()) return;
    // Toggled before the event goes out, so handlers read the new state.
    setOn(!on_, true);
    sendActionsForControlEvents(kControlEventValueChanged);
}

void Switch::drawRect(const Rect &) {
    GraphicsContext *c = currentContext();
    if (!c) return;
    // Half a point in on each side keeps the 1 pt outline inside the view and leaves a 50 x 30
    // track.
    const Rect b = bounds().insetBy(0.5f, 0.5f);
    const Path track = Path::roundedRect(b, b.height() / 2);
    c->addPath(track);
    c->setFillColor(on_ ? onTint_.value_or(Color::rgba(0.3f, 0.85f, 0.39f)) : Color::whiteColor());
    c->fillPath();
    c->addPath(track);
    c->setStrokeColor(tint_.value_or(Color::white(0.9f)));
    c->setLineWidth(1);
    c->strokePath();
    const CGFloat d = b.height() - 2;
    // With d = 28 the knob's left edge is at 1.5 when off and 21.5 when on, 1 pt from the track's
    // edge either way.
    const Rect knob{on_ ? b.maxX() - d - 1 : b.minX() + 1, b.minY() + 1, d, d};
    c->setFillColor(thumbTint_.value_or(Color::whiteColor()));
    c->fillEllipseInRect(knob);
    c->setStrokeColor(Color::white(0.8f));
    c->strokeEllipseInRect(knob);
}

} // namespace platform
