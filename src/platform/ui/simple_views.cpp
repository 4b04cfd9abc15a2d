// The small views: activity indicator, progress bar, toolbar, progress ring.
#include <algorithm>
#include <cmath>

#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/progress_ring_view.h"
#include "platform/ui/progress_view.h"
#include "platform/ui/toolbar.h"

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(ActivityIndicatorView, "UIActivityIndicatorView", View)
PLATFORM_DEFINE_CLASS_NAMED(ProgressView, "UIProgressView", View)
PLATFORM_DEFINE_CLASS_NAMED(Toolbar, "UIToolbar", View)
PLATFORM_DEFINE_CLASS(ProgressRingView, View)

namespace {
// Used by the constructor and setStyle alike, so the size follows the style: 37 x 37 for
// WhiteLarge, 20 x 20 for the others.
Size styleSize(ActivityIndicatorStyle s) {
    return s == ActivityIndicatorStyle::WhiteLarge ? Size{37, 37} : Size{20, 20};
}
constexpr float kPi = 3.14159265f;
} // namespace

// ---- activity indicator -----------------------------------------------------

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorStyle style)
    : View(Rect{{0, 0}, styleSize(style)}), style_(style) {
    setOpaque(false);
    setHidden(true); // stopped
}

void ActivityIndicatorView::setStyle(ActivityIndicatorStyle s) {
    style_ = s;
    // The origin stays and the size is replaced, so a size set by the caller is lost and the
    // centre moves: going from 20 to 37 shifts it by 8.5 each way.
    const Rect f = frame();
    setFrame({f.origin, styleSize(s)});
    setNeedsDisplay();
}

void ActivityIndicatorView::setColor(std::optional<Color> c) {
    color_ = std::move(c);
    setNeedsDisplay();
}

void ActivityIndicatorView::setHidesWhenStopped(bool h) {
    hidesWhenStopped_ = h;
    // While animating only the flag is stored; stopAnimating reads it later.
    if (!animating_) setHidden(h);
}

void ActivityIndicatorView::startAnimating() {
    // A second start must not reset started_, or the bright spoke would jump back to the top.
    if (animating_) return;
    animating_ = true;
    started_ = RunLoop::main().clock().now();
    setHidden(false);
    setNeedsDisplay();
}

void ActivityIndicatorView::stopAnimating() {
    if (!animating_) return;
    animating_ = false;
    if (hidesWhenStopped_) setHidden(true);
    setNeedsDisplay();
}

// The picture depends on the time since started_ and not on a count of draws, so a late or skipped
// draw still shows the right spoke. When stopped, the lead stays at spoke 0.
void ActivityIndicatorView::drawLayer(Layer &, GraphicsContext &ctx) {
    const Rect b = bounds();
    // An explicit colour wins over the style's.
    const Color base = color_ ? *color_ : (style_ == ActivityIndicatorStyle::Gray ? Color::grayColor() : Color::whiteColor());
    // Twelve spokes; the brightest one moves a step every twelfth of a second.
    int lead = 0;
    if (animating_) {
        const double t = std::chrono::duration<double>(RunLoop::main().clock().now() - started_).count();
        // For example 1.3 s gives floor(15.6) = 15, and 15 % 12 puts the lead at spoke 3.
        lead = static_cast<int>(std::floor(t * 12)) % 12;
    }
    const CGFloat cx = b.midX(), cy = b.midY(), r = std::min(b.width(), b.height()) / 2;
    ctx.saveGState();
    // The width grows with the view but not below 2: a radius of 10 would give 1.8 and gets 2, a
    // radius of 18.5 gets 3.33.
    ctx.setLineWidth(std::max<CGFloat>(2, r * 0.18f));
    ctx.setLineCap(LineCap::Round);
    for (int i = 0; i < 12; ++i) {
        // Taking off a quarter turn puts spoke 0 at twelve o'clock; spoke 3 then has angle 0 and
        // points right.
        const float a = kPi * 2 * i / 12 - kPi / 2;
        // How many steps ago spoke i was the lead. Adding 12 keeps the remainder from going
        // negative: lead 3 and spoke 5 give 10.
        const int age = (lead - i + 12) % 12;
        // Dividing by 14 and not 12 keeps the oldest spoke visible: age 11 still has about 0.21 of
        // the base alpha.
        ctx.setStrokeColor(base.withAlpha(base.alpha() * (1.0f - age / 14.0f)));
        ctx.beginPath();
        ctx.moveToPoint(cx + std::cos(a) * r * 0.5f, cy + std::sin(a) * r * 0.5f);
        ctx.addLineToPoint(cx + std::cos(a) * r * 0.9f, cy + std::sin(a) * r * 0.9f);
        ctx.strokePath();
    }
    ctx.restoreGState();
}

// ---- progress bar -----------------------------------------------------------

ProgressView::ProgressView(ProgressViewStyle style) : View(Rect{0, 0, 150, 2}), style_(style) { setOpaque(false); }

void ProgressView::setProgress(float p, bool) {
    // NaN needs its own case: its comparisons are all false, so clamp would pass it on and the
    // width of the filled part would be NaN too.
    p = std::isnan(p) ? 0 : std::clamp(p, 0.0f, 1.0f);
    // Compared after clamping, so going from 1.2 to 1.5 asks for no second redraw.
    if (p == progress_) return;
    progress_ = p;
    setNeedsDisplay();
}

void ProgressView::setProgressTintColor(std::optional<Color> c) {
    progressTint_ = std::move(c);
    setNeedsDisplay();
}
void ProgressView::setTrackTintColor(std::optional<Color> c) {
    trackTint_ = std::move(c);
    setNeedsDisplay();
}
void ProgressView::setProgressImage(ImagePtr i) {
    progressImage_ = std::move(i);
    setNeedsDisplay();
}
void ProgressView::setTrackImage(ImagePtr i) {
    trackImage_ = std::move(i);
    setNeedsDisplay();
}

// The track covers the whole bounds and the done part is painted over its left end: at 0.4 a bar
// 150 wide fills 60. An image, where set, takes the place of the tint for its part.
void ProgressView::drawRect(const Rect &) {
    GraphicsContext *ctx = currentContext();
    if (!ctx) return;
    const Rect b = bounds();
    const Rect done{b.minX(), b.minY(), b.width() * progress_, b.height()};
    if (trackImage_) {
        trackImage_->drawInRect(*ctx, b);
    } else {
        ctx->setFillColor(trackTint_ ? *trackTint_ : Color::rgba(0.72f, 0.72f, 0.72f, 1));
        ctx->fillRect(b);
    }
    // The track is already drawn, so zero progress shows the bare track and no image is squeezed
    // into an empty rectangle.
    if (done.width() <= 0) return;
    if (progressImage_) {
        progressImage_->drawInRect(*ctx, done);
    } else {
        ctx->setFillColor(progressTint_ ? *progressTint_ : Color::rgba(0, 0.478f, 1, 1));
        ctx->fillRect(done);
    }
}

// ---- toolbar ----------------------------------------------------------------

Toolbar::Toolbar() : Toolbar(Rect{0, 0, 320, 44}) {}

Toolbar::Toolbar(const Rect &frame) : View(frame) { setOpaque(false); }

void Toolbar::setTranslucent(bool t) {
    translucent_ = t;
    setNeedsDisplay();
}

void Toolbar::setBarTintColor(std::optional<Color> c) {
    barTint_ = std::move(c);
    setNeedsDisplay();
}

void Toolbar::drawRect(const Rect &) {
    GraphicsContext *ctx = currentContext();
    if (!ctx) return;
    const Rect b = bounds();
    Color fill = barTint_ ? *barTint_ : Color::white(0.97f);
    // Scales the colour's own alpha, so a tint at 0.5 ends at 0.425 and one that is already
    // see-through stays so.
    if (translucent_) fill = fill.withAlpha(fill.alpha() * 0.85f);
    ctx->setFillColor(fill);
    ctx->fillRect(b);
    ctx->setFillColor(Color::white(0, 0.3f));
    // The hairline along the top edge goes over the fill, so it has to come second.
    ctx->fillRect({b.minX(), b.minY(), b.width(), 0.5f});
}

// ---- progress ring ----------------------------------------------------------

ProgressRingView::ProgressRingView() : ProgressRingView(Rect{}) {}

ProgressRingView::ProgressRingView(const Rect &frame) : View(frame) { setOpaque(false); }

// The total comes first. Both are stored as given; the fraction is limited to 0..1 only when
// drawing.
void ProgressRingView::setProgress(float total, float done) {
    total_ = total;
    done_ = done;
    setNeedsDisplay();
}

void ProgressRingView::setFillColor(const Color &c) {
    fill_ = c;
    setNeedsDisplay();
}
void ProgressRingView::setStrokeColor(const Color &c) {
    stroke_ = c;
    setNeedsDisplay();
}
void ProgressRingView::setBackgroundStrokeColor(const Color &c) {
    backgroundStroke_ = c;
    setNeedsDisplay();
}
// The hole's share of the filled part's radius: 0 fills a whole wedge, and at 1 the inner and
// outer edges meet, leaving no area to fill.
void ProgressRingView::setRadiusFraction(float f) {
    radiusFraction_ = std::clamp(f, 0.0f, 1.0f);
    setNeedsDisplay();
}

void ProgressRingView::drawRect(const Rect &) {
    GraphicsContext *ctx = currentContext();
    if (!ctx) return;
    const Rect b = bounds();
    // The 1 pt off leaves room for the outer half of the circle's line: in a 40 x 40 view the
    // radius is 19 and the line reaches 19.5.
    const CGFloat r = std::min(b.width(), b.height()) / 2 - 1;
    if (r <= 0) return;
    const Point c{b.midX(), b.midY()};
    ctx->setLineWidth(1);
    ctx->setStrokeColor(backgroundStroke_);
    ctx->strokeEllipseInRect({c.x - r, c.y - r, 2 * r, 2 * r});
    ctx->setStrokeColor(stroke_);
    ctx->strokeEllipseInRect({c.x - r, c.y - r, 2 * r, 2 * r});
    const float f = std::clamp(fraction(), 0.0f, 1.0f);
    if (f <= 0) return;
    // Clockwise on the screen from twelve o'clock: increasing angles in y-down space.
    const CGFloat inner = (r - 2) * radiusFraction_, outer = r - 2;
    // A fraction of 0.25 runs from -pi/2 to 0, the upper right quarter.
    const CGFloat a0 = -kPi / 2, a1 = a0 + 2 * kPi * f;
    ctx->beginPath();
    // The outline goes out along the outer arc and back along the inner one, from a1 to a0, so it
    // encloses just the band. Without a hole, a line to the centre closes it as a wedge.
    ctx->addArc(c.x, c.y, outer, a0, a1, false);
    if (inner > 0) ctx->addArc(c.x, c.y, inner, a1, a0, true);
    else ctx->addLineToPoint(c.x, c.y);
    ctx->closePath();
    ctx->setFillColor(fill_);
    ctx->fillPath();
}

} // namespace platform
