/*
 * Turns touches on a row of image views into a rating and redraws the row to match. touchesMoved
 * scales the touch's x to the star count and hands it to setRating, which picks a picture for each
 * star and tells the delegate; touchesEnded takes the same path first. Call setNumber before
 * setRating, since number_ caps the rating and the subviews it makes are what setRating redraws.
 */
#include "widgets/CVRatingView.h"

#include <cmath>

#include "platform/ui/image_view.h"
#include "widgets/UIView+x.h"

using namespace platform;

PLATFORM_DEFINE_CLASS(CVRatingView, platform::View)

CVRatingView::CVRatingView() = default;

CVRatingView::CVRatingView(const Rect &frame) : View(frame) {}

void CVRatingView::setNumber(int64_t n) {
    number_ = n;
    clearSubviews(*this);
    for (int64_t i = 0; i < n; ++i) addSubview(std::make_shared<ImageView>(imageZero));
}

void CVRatingView::setRating(float r) {
    auto keep = shared_from_this();
    const float n = static_cast<float>(number_);
    const auto &stars = subviews();
    auto show = [&stars](size_t i, const ImagePtr &image) {
        if (i >= stars.size()) return;
        if (auto star = std::dynamic_pointer_cast<ImageView>(stars[i])) star->setImage(image);
    };
    if (!(r < n)) {
        rating_ = n;
        for (size_t i = 0; i < stars.size(); ++i) show(i, imageOne);
    } else if (r >= 0) {
        rating_ = r;
        // With r = 2.5 and five stars k is 2: stars 0 and 1 are full, star 2 is half, stars 3 and
        // 4 are empty.
        const auto k = static_cast<size_t>(std::floor(r));
        for (size_t i = 0; i < stars.size(); ++i) {
            if (i < k) show(i, imageOne);
            else if (i == k) show(i, r - static_cast<float>(k) >= 0.5f ? imageHalf : imageZero);
            else show(i, imageZero);
        }
    }
    if (auto d = delegate.lock()) d->onRatingChanged(*this);
}

void CVRatingView::layoutSubviews() {
    const auto &stars = subviews();
    if (stars.empty()) return;
    const Rect b = bounds();
    const CGFloat c = static_cast<CGFloat>(stars.size());
    // Five stars with gap 5 in a width of 120 share 120 - 20 = 100, so s is 20 and star 1 starts
    // at 25.
    const CGFloat s = (b.size.width - gap * (c - 1)) / c;
    for (size_t i = 0; i < stars.size(); ++i)
        stars[i]->setFrame({(s + gap) * static_cast<CGFloat>(i), 0, s, b.size.height});
}

void CVRatingView::sizeToFit() {
    const Size one = imageOne ? imageOne->size() : Size{};
    const CGFloat n = static_cast<CGFloat>(number_);
    setSize(*this, {one.width / 2 * n + gap * (n - 1), one.height / 2});
    setNeedsLayout();
}

void CVRatingView::touchesMoved(const TouchSet &touches, Event *) {
    if (!canRating || touches.empty()) return;
    const CGFloat w = frame().size.width;
    if (w == 0) return;
    const Point p = (*touches.begin())->locationInView(this);
    setRating(p.x / w * static_cast<float>(number_));
}

void CVRatingView::touchesEnded(const TouchSet &touches, Event *event) {
    // touchesMoved can reach the delegate, which may let go of this view, yet delegate is still
    // read afterwards.
    auto keep = shared_from_this();
    touchesMoved(touches, event);
    if (auto d = delegate.lock()) d->onRatingChangeFinished(*this);
}
