/*
 * Shows a picture at its own aspect ratio inside the view. setImage gets the inner image view from
 * imageView(), which makes it on first use, then hides it or sets its frame from the view's
 * current size.
 */
#include "widgets/CVImageView.h"

#include "widgets/UIView+x.h"

using platform::CGFloat;

PLATFORM_DEFINE_CLASS(CVImageView, platform::View)

CVImageView::CVImageView() : View() {}

CVImageView::CVImageView(const platform::Rect &frame) : View(frame) {}

const std::shared_ptr<platform::ImageView> &CVImageView::imageView() {
    if (!imageView_) {
        imageView_ = std::make_shared<platform::ImageView>();
        imageView_->setBackgroundColor(platform::Color::clearColor());
        addSubview(imageView_);
    }
    return imageView_;
}

void CVImageView::setImage(platform::ImagePtr picture) {
    const std::shared_ptr<platform::ImageView> &inner = imageView();
    inner->setImage(picture);
    // No picture, or one without an area, has no aspect to fit: nothing shows.
    if (!picture || !(picture->size().width > 0) || !(picture->size().height > 0)) {
        inner->setHidden(true);
        return;
    }
    inner->setHidden(false);
    // Artwork is made at twice its size in points.
    const CGFloat iw = picture->size().width / 2, ih = picture->size().height / 2;
    const CGFloat W = ::width(*this), H = ::height(*this);
    // In a 100 x 100 view, a 200 x 100 picture is halved to 100 x 50 and lands at y = 25, while a
    // 100 x 200 one becomes 50 x 100 at x = 25.
    if (iw / ih < W / H) {
        const CGFloat w = iw * H / ih;
        inner->setFrame({(W - w) / 2, 0, w, H});
    } else {
        const CGFloat h = ih * W / iw;
        inner->setFrame({0, (H - h) / 2, W, h});
    }
}
