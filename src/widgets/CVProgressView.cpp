/*
 * Shows progress with three-part artwork in two different ways. CVProgressView cuts its pictures
 * into slices and paints them in drawRect, so a new fraction only needs a redraw.
 * CVTwoProgressView paints nothing itself: it adds image views as subviews, and its setters move
 * and resize them through showFraction. The second layer's layout also reads the first fraction,
 * so the order in which the two are set matters.
 */
#include "widgets/CVProgressView.h"

#include <algorithm>
#include <cmath>

#include "platform/gfx/context.h"
#include "widgets/UIView+x.h"

using platform::CGFloat;
using platform::ImageView;
using platform::Rect;

PLATFORM_DEFINE_CLASS(CVProgressView, platform::View)
PLATFORM_DEFINE_CLASS(CVTwoProgressView, platform::View)

namespace {

// The ends of the two-layer bar's artwork, in points.
constexpr CGFloat kTwoProgressEnd = 7;

void setTwoProgressPieceWidth(const std::shared_ptr<ImageView> &piece, CGFloat w) {
    if (piece) setWidth(*piece, w);
}
CGFloat twoProgressPieceWidth(const std::shared_ptr<ImageView> &piece) { return piece ? width(*piece) : 0; }

} // namespace

// ---- one fraction ----

CVProgressView::CVProgressView() : CVProgressView(Rect{}) {}

CVProgressView::CVProgressView(const Rect &frame) : View(frame) {
    setBackgroundColor(platform::Color::clearColor());
}

void CVProgressView::setProgress(float p) {
    progress_ = p >= 1 ? 1 : p;
    setNeedsDisplay();
}

void CVProgressView::drawRect(const Rect &) {
    platform::GraphicsContext *ctx = platform::currentContext();
    if (!ctx || !trackImage_) return;
    const CGFloat iw = trackImage_->size().width, ih = trackImage_->size().height;
    // The height divides the cap below, so a picture without height draws nothing.
    if (ih <= 0) return;
    const CGFloat c = cap_;
    const CGFloat W = bounds().width(), H = bounds().height();
    // Scales the cap by the picture's vertical stretch so that the ends keep their proportions. A
    // cap of 10 in artwork 20 high, drawn 40 high, becomes 20; in a view 200 wide the middle then
    // takes 160.
    const CGFloat d = c * H / ih;
    const Rect sources[3] = {{0, 0, c, ih}, {c, 0, iw - 2 * c, ih}, {iw - c, 0, c, ih}};
    const Rect targets[3] = {{0, 0, d, H}, {d, 0, W - 2 * d, H}, {W - d, 0, d, H}};
    auto drawSlices = [&](const platform::Image &picture) {
        for (int i = 0; i < 3; ++i)
            if (auto slice = picture.imageInRect(sources[i])) slice->drawInRect(*ctx, targets[i]);
    };
    drawSlices(*trackImage_);
    if (!progressImage_) return;
    ctx->saveGState();
    // The progress picture is laid out over the full width and only uncovered by the clip: at 0.25
    // of 200 its left 50 show, and its right end appears only near the full width. The saved state
    // keeps the clip from outlasting this step.
    ctx->clipToRect({0, 0, W * progress_, H});
    drawSlices(*progressImage_);
    ctx->restoreGState();
}

// ---- two fractions ----

CVTwoProgressView::CVTwoProgressView() : View(Rect{}) {
    setClipsToBounds(true);
    setProgress(0);
    setSecondProgress(0);
    layer().setCornerRadius(4);
}

CVTwoProgressView::CVTwoProgressView(const Rect &frame) : View(frame) {}

std::shared_ptr<CVTwoProgressView> CVTwoProgressView::initWithImages(const Pieces &pieces) {
    auto bar = std::make_shared<CVTwoProgressView>(Rect{});
    bar->setProgress(0); // no pieces yet: nothing moves
    bar->setSecondProgress(0);
    bar->takePieces(pieces);
    const CGFloat w = twoProgressPieceWidth(bar->backgroundLeftImage) + twoProgressPieceWidth(bar->backgroundMiddleImage) +
                      twoProgressPieceWidth(bar->backgroundRightImage);
    const CGFloat h = bar->backgroundMiddleImage ? height(*bar->backgroundMiddleImage) : 0;
    bar->setFrame({0, 0, w / 2, h / 2});
    bar->drawElements();
    return bar;
}

void CVTwoProgressView::takePieces(const Pieces &pieces) {
    // A short list leaves the remaining pieces null, which the layout code skips; entries past the
    // ninth are not used.
    auto at = [&pieces](size_t i) { return i < pieces.size() ? pieces[i] : nullptr; };
    progressLeftImage = at(0), progressMiddleImage = at(1), progressRightImage = at(2);
    secondProgressLeftImage = at(3), secondProgressMiddleImage = at(4), secondProgressRightImage = at(5);
    backgroundLeftImage = at(6), backgroundMiddleImage = at(7), backgroundRightImage = at(8);
    // The left ends' widths are noted on arrival because a fraction of 0 later sets them to 0, and
    // showFraction needs the originals to bring them back.
    firstLeftWidth_ = twoProgressPieceWidth(progressLeftImage);
    secondLeftWidth_ = twoProgressPieceWidth(secondProgressLeftImage);
}

void CVTwoProgressView::chain(const std::shared_ptr<ImageView> &l, const std::shared_ptr<ImageView> &m,
                              const std::shared_ptr<ImageView> &r, bool fillWidth) {
    if (l) addSubview(l);
    if (m) {
        // The neighbour's right edge is added to the piece's own x, so pieces that arrive at x = 0
        // sit edge to edge. The middle gets its final width before the right piece is placed,
        // since that one reads the middle's right edge.
        if (l) setLeft(*m, left(*m) + right(*l));
        if (fillWidth) setWidth(*m, width(*this) - twoProgressPieceWidth(l) - twoProgressPieceWidth(r));
        addSubview(m);
    }
    if (r) {
        if (m) setLeft(*r, left(*r) + right(*m));
        addSubview(r);
    }
}

void CVTwoProgressView::setImages(const Pieces &pieces) {
    clearSubviews(*this);
    // Halving comes before takePieces so that the remembered left widths are the halved ones.
    for (const auto &p : pieces)
        if (p) setSize(*p, {width(*p) / 2, height(*p) / 2});
    takePieces(pieces);
    // Later subviews lie on top, so the background goes in first and the first layer last.
    chain(backgroundLeftImage, backgroundMiddleImage, backgroundRightImage, true);
    chain(secondProgressLeftImage, secondProgressMiddleImage, secondProgressRightImage, false);
    chain(progressLeftImage, progressMiddleImage, progressRightImage, false);
}

void CVTwoProgressView::drawElements() {
    if (backgroundLeftImage) chain(backgroundLeftImage, backgroundMiddleImage, backgroundRightImage, false);
    if (secondProgressLeftImage)
        chain(secondProgressLeftImage, secondProgressMiddleImage, secondProgressRightImage, false);
    if (progressLeftImage) chain(progressLeftImage, progressMiddleImage, progressRightImage, false);
}

void CVTwoProgressView::setProgress(float p, float s) {
    progress_ = p;
    secondProgress_ = s;
    // The first fraction is laid out before the second, whose layout compares itself with
    // progress_ and may hide the right end just shown: with 0.99 and 1, the first layer's end is
    // set to 7 and then to 0.
    setProgress(p);
    setSecondProgress(s);
}

void CVTwoProgressView::setProgress(float p) {
    progress_ = p;
    showFraction(p, true);
}

void CVTwoProgressView::setSecondProgress(float s) {
    secondProgress_ = s;
    showFraction(s, false);
    if (progress_ < s) setTwoProgressPieceWidth(progressRightImage, 0);
}

// One layer's pieces for fraction f.
void CVTwoProgressView::showFraction(float f, bool first) {
    const auto &l = first ? progressLeftImage : secondProgressLeftImage;
    const auto &m = first ? progressMiddleImage : secondProgressMiddleImage;
    const auto &r = first ? progressRightImage : secondProgressRightImage;
    if (f == 0) {
        setTwoProgressPieceWidth(l, 0);
        setTwoProgressPieceWidth(m, 0);
        setTwoProgressPieceWidth(r, 0);
        return;
    }
    // A layer hidden by a fraction of 0 gets its left end back.
    setTwoProgressPieceWidth(l, first ? firstLeftWidth_ : secondLeftWidth_);
    CGFloat t = width(*this) * f;
    if (!first && !isEqual()) t += 1; // a longer second bar shows at least a point past the first
    // On a bar 200 wide, a first fraction of 0.5 gives t = 100 and a middle of 86. A second
    // fraction of 0.6 gives t = 121 and a middle of 107; with a left end of 7, its right end spans
    // 114 to 121. Small fractions stop at a middle of 0 instead of going negative.
    const CGFloat mid = std::max<CGFloat>(t - 2 * kTwoProgressEnd, 0);
    const CGFloat mx = twoProgressPieceWidth(l);
    if (m) {
        setLeft(*m, mx);
        setWidth(*m, mid);
    }
    if (r) {
        setLeft(*r, mx + mid);
        if (first)
            setWidth(*r, static_cast<double>(f) > 0.98 ? kTwoProgressEnd : 0);
        else
            setWidth(*r, progress_ < secondProgress_ ? kTwoProgressEnd : 0);
    }
}

// A tolerance is used because float fractions meant to be equal can differ in their last digits.
bool CVTwoProgressView::isEqual() const { return std::fabs(static_cast<double>(progress_ - secondProgress_)) < 0.0001; }
