// A row of stars drawn from three pictures (full, half, empty) showing a
// rating; while canRating, touching or dragging along the row sets it. The
// delegate hears of every setRating and of the end of every touch. The
// subviews are the stars, left to right, and nothing else. Main thread.
#pragma once

#include <memory>

#include "platform/ui/view.h"

class CVRatingView;

// Both are sent without asking: a delegate implements both.
class CVRatingViewDelegate {
public:
    virtual ~CVRatingViewDelegate() = default;
    // After every setRating, also one that changed nothing.
    virtual void onRatingChanged(CVRatingView &view) = 0;
    // At the end of every touch sequence, also while rating is off.
    virtual void onRatingChangeFinished(CVRatingView &view) = 0;
};

class CVRatingView : public platform::View {
    PLATFORM_DECLARE_CLASS(CVRatingView)
public:
    CVRatingView();
    explicit CVRatingView(const platform::Rect &frame);

    platform::ImagePtr imageOne, imageHalf, imageZero; // full, half and empty star
    platform::CGFloat gap = 0;                         // between two stars
    bool canRating = false;
    std::weak_ptr<CVRatingViewDelegate> delegate;

    int64_t number() const { return number_; }
    // Replaces the subviews by n empty stars (each the empty picture's size);
    // the rating is neither changed nor shown again.
    void setNumber(int64_t n);
    float rating() const { return rating_; }
    // r >= number (or not a number): number, every star full; r >= 0: r,
    // floor(r) full stars, then a half star when the fraction is at least
    // 0.5, else empty ones; r < 0: nothing changes. Then onRatingChanged.
    void setRating(float r);

    // One row: star i at ((s + gap) * i, 0, s, height), s = (width - gap *
    // (count - 1)) / count.
    void layoutSubviews() override;
    // (imageOne's width / 2) * number + gap * (number - 1) by imageOne's
    // height / 2, the origin kept; then a new layout.
    void sizeToFit() override;

    // While canRating: the rating x / width * number of a touch's place. A
    // row of width 0 takes no rating from touches.
    void touchesMoved(const platform::TouchSet &touches, platform::Event *event) override;
    // As a move, then onRatingChangeFinished.
    void touchesEnded(const platform::TouchSet &touches, platform::Event *event) override;

private:
    int64_t number_ = 0;
    float rating_ = 0;
};
