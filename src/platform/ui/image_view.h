// An image view: shows its picture by its content mode, or plays a list of
// pictures (frame k of n shows for duration / n; a repeat count of 0 or less
// repeats for ever) on the main loop's clock. Interaction is off by default.
#pragma once

#include <vector>

#include "platform/foundation/run_loop.h"
#include "platform/ui/view.h"

namespace platform {

class ImageView : public View {
    PLATFORM_DECLARE_CLASS(ImageView)
public:
    ImageView();
    explicit ImageView(const Rect &frame);
    // A view the size of the picture.
    explicit ImageView(ImagePtr image);
    ~ImageView() override;

    const ImagePtr &image() const { return image_; }
    virtual void setImage(ImagePtr image);

    // The picture shown while the view is highlighted (nil: the normal one).
    const ImagePtr &highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(ImagePtr image);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);

    const std::vector<ImagePtr> &animationImages() const { return frames_; }
    void setAnimationImages(std::vector<ImagePtr> frames);
    double animationDuration() const { return duration_; }
    void setAnimationDuration(double s) { duration_ = s; }
    int animationRepeatCount() const { return repeat_; }
    void setAnimationRepeatCount(int n) { repeat_ = n; }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }

    // The picture showing now: the animation's frame while it plays, else
    // the highlighted picture while highlighted (when there is one), else
    // the picture.
    ImagePtr currentImage() const;

    // The part of the picture that stretches, in unit coordinates of the
    // picture: outside it the picture keeps its size (borders and corners),
    // inside it stretches to fill the view. The default (0, 0, 1, 1)
    // stretches the whole picture; a picture with caps of its own keeps them.
    const Rect &contentStretch() const { return contentStretch_; }
    void setContentStretch(const Rect &r);
    void drawLayer(Layer &layer, GraphicsContext &ctx) override;
    Rect drawingExtent(const Layer &layer) const override;

private:
    double effectiveDuration() const;
    // Where the picture goes in the bounds, by the content mode.
    Rect pictureRect(const Image &img) const;
    // currentImage with the content stretch applied as its caps.
    ImagePtr shownImage() const;

    ImagePtr image_;
    ImagePtr highlightedImage_;
    bool highlighted_ = false;
    Rect contentStretch_{0, 0, 1, 1};
    // The picture with the stretch's caps, kept while picture and stretch stay.
    mutable ImagePtr stretched_, stretchedFrom_;
    std::vector<ImagePtr> frames_;
    double duration_ = 0;
    int repeat_ = 0;
    bool animating_ = false;
    TimePoint started_{};
    TimerId endTimer_ = 0;
    // The picture scaled to the size it is drawn at, kept while the picture,
    // that size and the scale stay (a still picture is then only copied).
    ImagePtr scaled_;
    ImagePtr scaledFrom_;
    Size scaledSize_;
    CGFloat scaledScale_ = 0;
};

} // namespace platform
