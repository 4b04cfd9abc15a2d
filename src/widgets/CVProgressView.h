// The kit's skinned progress bars, drawn from three-part artwork (left end,
// stretchable middle, right end) so that a bar of any width keeps its ends.
//
// CVProgressView draws one fraction: the track across the view and the
// progress picture over it, revealed from the left up to the fraction.
// CVTwoProgressView shows two fractions as two layers of three image views
// over a three-piece background, the first layer on top. Main thread.
#pragma once

#include <memory>
#include <vector>

#include "platform/gfx/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view.h"

class CVProgressView : public platform::View {
    PLATFORM_DECLARE_CLASS(CVProgressView)
public:
    CVProgressView();
    explicit CVProgressView(const platform::Rect &frame);

    float progress() const { return progress_; }
    // Stores 1 for 1 or more (no lower bound) and redraws.
    void setProgress(float p);
    // The ends' width in the artwork, in picture units.
    float cap() const { return cap_; }
    void setCap(float c) { cap_ = c; }
    const platform::ImagePtr &trackImage() const { return trackImage_; }
    void setTrackImage(platform::ImagePtr image) { trackImage_ = std::move(image); }
    // Cut with the track picture's measures.
    const platform::ImagePtr &progressImage() const { return progressImage_; }
    void setProgressImage(platform::ImagePtr image) { progressImage_ = std::move(image); }

    // The track's three slices, the ends drawn cap x height / track height
    // wide, then the progress's slices clipped to the fraction of the
    // width; upright. Nothing without a track picture.
    void drawRect(const platform::Rect &rect) override;

private:
    float progress_ = 0;
    float cap_ = 0;
    platform::ImagePtr trackImage_, progressImage_;
};

class CVTwoProgressView : public platform::View {
    PLATFORM_DECLARE_CLASS(CVTwoProgressView)
public:
    using Pieces = std::vector<std::shared_ptr<platform::ImageView>>;

    // Clipping, a corner radius of 4, both fractions 0.
    CVTwoProgressView();
    // Neither; the form layout files make.
    explicit CVTwoProgressView(const platform::Rect &frame);
    // Nine pieces (first layer left, middle, right; second layer; background)
    // taken as they are: the bar's frame is (0, 0, half the background's
    // widths summed, half its middle's height), the pieces chained edge to
    // edge without width changes.
    static std::shared_ptr<CVTwoProgressView> initWithImages(const Pieces &pieces);

    // Replaces the pieces: each piece's frame size halved, the pieces
    // chained edge to edge, the background's middle filling the width.
    void setImages(const Pieces &pieces);
    void drawElements();

    float progress() const { return progress_; }
    float secondProgress() const { return secondProgress_; }
    void setProgress(float p, float s);
    // The first layer's middle t - 14 wide (t = width x p, none below 0),
    // its right end 7 wide past 0.98. A fraction of 0 hides the layer; the
    // next non-zero one gives its left end back the width it came with.
    void setProgress(float p);
    // The second layer the same, one point longer unless the fractions are
    // equal, its right end shown only when it is the longer one; a longer
    // second layer hides the first one's right end.
    void setSecondProgress(float s);
    // The fractions differ by less than 0.0001.
    bool isEqual() const;

    // The pieces: nullptr where none was given.
    std::shared_ptr<platform::ImageView> progressLeftImage, progressMiddleImage, progressRightImage;
    std::shared_ptr<platform::ImageView> secondProgressLeftImage, secondProgressMiddleImage, secondProgressRightImage;
    std::shared_ptr<platform::ImageView> backgroundLeftImage, backgroundMiddleImage, backgroundRightImage;

private:
    void takePieces(const Pieces &pieces);
    // Adds a layer's three pieces, each one's x moved past its left neighbour.
    void chain(const std::shared_ptr<platform::ImageView> &l, const std::shared_ptr<platform::ImageView> &m,
               const std::shared_ptr<platform::ImageView> &r, bool fillWidth);
    void showFraction(float f, bool first);

    float progress_ = 0, secondProgress_ = 0;
    // The left ends' widths as the pieces came.
    platform::CGFloat firstLeftWidth_ = 0, secondLeftWidth_ = 0;
};
