/*
 * Chooses one picture to show and paints it into the view's layer. Setters store state and ask for
 * a redraw; drawLayer and drawingExtent then both take the picture from shownImage and its place
 * from pictureRect. Playing keeps no frame counter: the frame follows from the time since
 * startAnimating, and a timer is set only to end a limited number of repeats. Two derived pictures
 * are cached, one with caps and one scaled to its drawn size, each beside the picture it was made
 * from.
 */
#include "platform/ui/image_view.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(ImageView, "UIImageView", View)

ImageView::ImageView() : ImageView(Rect{}) {}

ImageView::ImageView(const Rect &frame) : View(frame) {
    setUserInteractionEnabled(false);
    setOpaque(false);
}

// The size is read by the delegated constructor before image is moved from. A null picture gives
// an empty frame.
ImageView::ImageView(ImagePtr image) : ImageView(image ? Rect{{0, 0}, image->size()} : Rect{}) {
    image_ = std::move(image);
}

ImageView::~ImageView() {
    if (endTimer_) RunLoop::main().cancelTimer(endTimer_);
}

void ImageView::setImage(ImagePtr image) {
    image_ = std::move(image);
    // A cleared scaledFrom_ matches no picture, so the next still draw makes a new copy.
    // stretched_ can stay: stretchedFrom_ keeps its source alive, so a new picture cannot reuse
    // that address.
    scaled_.reset();
    scaledFrom_.reset();
    setNeedsDisplay();
}

void ImageView::setHighlightedImage(ImagePtr image) {
    highlightedImage_ = std::move(image);
    scaled_.reset();
    scaledFrom_.reset();
    setNeedsDisplay();
}

void ImageView::setHighlighted(bool highlighted) {
    if (highlighted_ == highlighted) return;
    highlighted_ = highlighted;
    setNeedsDisplay();
}

void ImageView::setAnimationImages(std::vector<ImagePtr> frames) {
    frames_ = std::move(frames);
    // Replacing the list during play keeps started_ and the end timer, so the new frames carry on
    // from the time already elapsed.
    if (frames_.empty()) stopAnimating();
    setNeedsDisplay();
}

// Length of one pass: 15 frames without a duration take 15 / 30 = 0.5 s.
double ImageView::effectiveDuration() const {
    // Without a duration each frame shows for a thirtieth of a second.
    return duration_ > 0 ? duration_ : static_cast<double>(frames_.size()) / 30.0;
}

void ImageView::startAnimating() {
    checkMainThread("ImageView::startAnimating");
    if (frames_.empty()) return;
    // The timer of an earlier run would otherwise end the new run too soon.
    if (endTimer_) RunLoop::main().cancelTimer(endTimer_);
    endTimer_ = 0;
    animating_ = true;
    started_ = RunLoop::main().clock().now();
    if (repeat_ > 0) {
        // A strong reference would keep the view alive until the timer fires.
        std::weak_ptr<Object> weak = shared_from_this();
        // The end is fixed here: 10 frames without a duration, repeated 3 times, stop after 1 s. A
        // later change of duration or count does not move it.
        endTimer_ = RunLoop::main().addTimer(seconds(effectiveDuration() * repeat_), false, [weak] {
            if (auto self = std::static_pointer_cast<ImageView>(weak.lock())) {
                // Cleared first, so stopAnimating does not cancel the timer that is just firing.
                self->endTimer_ = 0;
                self->stopAnimating();
            }
        });
    }
    setNeedsDisplay();
}

void ImageView::stopAnimating() {
    if (endTimer_) RunLoop::main().cancelTimer(endTimer_);
    endTimer_ = 0;
    if (!animating_) return;
    animating_ = false;
    setNeedsDisplay();
}

ImagePtr ImageView::currentImage() const {
    if (!animating_ || frames_.empty()) return highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
    const double elapsed = std::chrono::duration<double>(RunLoop::main().clock().now() - started_).count();
    const double perFrame = effectiveDuration() / static_cast<double>(frames_.size());
    if (perFrame <= 0) return frames_.front();
    // Four frames over 2 s show for 0.5 s each; at 2.6 s k is 5, and 5 % 4 picks frame 1. The max
    // stops a negative time from being converted to size_t.
    const auto k = static_cast<size_t>(std::floor(std::max(0.0, elapsed) / perFrame));
    return frames_[k % frames_.size()];
}

void ImageView::setContentStretch(const Rect &r) {
    contentStretch_ = r;
    stretched_.reset();
    stretchedFrom_.reset();
    setNeedsDisplay();
}

ImagePtr ImageView::shownImage() const {
    ImagePtr img = currentImage();
    if (!img || img->isResizable() || contentStretch_ == Rect{0, 0, 1, 1}) return img;
    if (stretchedFrom_ != img) {
        const Size s = img->size();
        const Rect u = contentStretch_;
        EdgeInsets caps;
        // Unit coordinates become caps in points: for a picture 40 wide, x 0.25 and width 0.5 give
        // left 10 and right 40 - 30 = 10, so the middle 20 stretches.
        caps.left = u.x() * s.width;
        caps.top = u.y() * s.height;
        caps.right = s.width - (u.x() + u.width()) * s.width;
        caps.bottom = s.height - (u.y() + u.height()) * s.height;
        stretched_ = img->resizableImage(caps);
        stretchedFrom_ = img;
    }
    return stretched_;
}

Rect ImageView::pictureRect(const Image &img) const {
    const Rect b = bounds();
    ContentsGravity g = ContentsGravity::Resize;
    switch (contentMode()) {
    case ContentMode::ScaleAspectFit: g = ContentsGravity::ResizeAspect; break;
    case ContentMode::ScaleAspectFill: g = ContentsGravity::ResizeAspectFill; break;
    case ContentMode::Center: g = ContentsGravity::Center; break;
    case ContentMode::Top: g = ContentsGravity::Top; break;
    case ContentMode::Bottom: g = ContentsGravity::Bottom; break;
    case ContentMode::Left: g = ContentsGravity::Left; break;
    case ContentMode::Right: g = ContentsGravity::Right; break;
    case ContentMode::TopLeft: g = ContentsGravity::TopLeft; break;
    case ContentMode::TopRight: g = ContentsGravity::TopRight; break;
    case ContentMode::BottomLeft: g = ContentsGravity::BottomLeft; break;
    case ContentMode::BottomRight: g = ContentsGravity::BottomRight; break;
    default: break;
    }
    // A stretchable picture fills the bounds by its caps.
    return img.isResizable() ? b : placeContent(g, img.size(), b);
}

// An aspect-filled or large centred picture can reach past the bounds, hence the union.
Rect ImageView::drawingExtent(const Layer &) const {
    const ImagePtr img = shownImage();
    return img ? pictureRect(*img).unionWith(bounds()) : bounds();
}

void ImageView::drawLayer(Layer &, GraphicsContext &ctx) {
    const ImagePtr img = shownImage();
    if (!img) return;
    const Rect r = pictureRect(*img);
    const CGFloat scale = ctx.scale();
    // Playing frames would replace the copy again and again, and a picture at its own size and
    // scale needs no scaling. The limit of 4096 pixels a side keeps a copy within 64 MiB at 4
    // bytes a pixel.
    if (animating_ || (r.size == img->size() && scale == img->scale()) || r.width() * scale > 4096 ||
        r.height() * scale > 4096) {
        img->drawInRect(ctx, r);
        return;
    }
    // The origin is not part of the key, so a picture that only moves keeps its copy.
    if (scaledFrom_ != img || scaledSize_ != r.size || scaledScale_ != scale) {
        // Rounded up so that no part of a pixel is lost: 33.4 points at scale 2 need 67 pixels.
        // The max gives an empty rectangle a valid surface.
        const int w = std::max(1, static_cast<int>(std::ceil(r.width() * scale)));
        const int h = std::max(1, static_cast<int>(std::ceil(r.height() * scale)));
        cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        {
            GraphicsContext c(s, scale);
            img->drawInRect(c, {0, 0, r.width(), r.height()});
        }
        scaled_ = std::make_shared<Image>(s, scale);
        scaledFrom_ = img;
        scaledSize_ = r.size;
        scaledScale_ = scale;
    }
    // Drawn at the copy's own size, which rounding may have made slightly larger than r; fitting
    // it to r would scale it a second time.
    scaled_->drawInRect(ctx, {r.origin, scaled_->size()});
}

} // namespace platform
