// The player's vertical segmented control: a column of equally wide segment
// buttons in a vertical scroll view, one of them selected, with an optional
// division picture between segments, arrows at the top and the bottom while
// more segments lie beyond the visible part, and a sliding picture behind
// the selected segment. A change of selection sends value-changed; choosing
// the selected segment again sends touch-up-inside. The owner lays it out
// (requestLayout) after changing its number, pictures, sizes or margins.
// Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/color.h"
#include "platform/ui/button.h"
#include "platform/ui/control.h"
#include "platform/ui/image_view.h"
#include "platform/ui/scroll_view.h"

// The default segment: never shows its highlighted state.
class SegmentedButtonV : public platform::Button {
    PLATFORM_DECLARE_CLASS(SegmentedButtonV)
public:
    using platform::Button::Button;
    void setHighlighted(bool) override { platform::Button::setHighlighted(false); }
};

// The player's button helper (the widget kit has one of its own): for the
// normal, highlighted and selected states, a background picture narrower
// than twice the button becomes one twice the button's size, stretched with
// 15-point caps kept unscaled.
void lumo_adjustBGImageToFitSize(platform::Button &button);

class LumoSegmentedControlV : public platform::Control, public platform::ScrollViewDelegate {
    PLATFORM_DECLARE_CLASS(LumoSegmentedControlV)
public:
    LumoSegmentedControlV();
    explicit LumoSegmentedControlV(const platform::Rect &frame);
    void initWithCoder(const platform::LayoutNode &node) override;

    int32_t numberOfSegments() const { return numberOfSegments_; }
    // Stores the number and makes the segments (and the divisions between
    // them); the owner lays them out.
    void setNumberOfSegments(int32_t n);
    int32_t selectedSegmentIndex() const { return selectedSegmentIndex_; }
    void setSelectedSegmentIndex(int32_t index);
    void setImage_selectedImage_withTitle_forSegmentAtIndex(const platform::ImagePtr &image,
                                                            const platform::ImagePtr &selectedImage,
                                                            const std::string &title, uint32_t index);
    // nullptr below 0 or beyond the segments made.
    std::shared_ptr<platform::Button> segmentAtIndex(int32_t index) const;
    // The first segment with that normal title, or -1.
    int32_t indexOfSegmentForTitle(const std::string &title) const;
    void requestLayout();
    void checkIfShowMoreArrow();
    void clear();
    void scrollToSegmentIndex_animated(int32_t index, bool animated);
    // A segment's touch-up-inside.
    void onSegmentClick(const platform::Value &sender);
    void scrollViewDidScroll(platform::ScrollView &) override { checkIfShowMoreArrow(); }

    bool segmentSizeIsEqual = true;
    float segmentHeight = 0;
    platform::Color titleColor = platform::Color::blackColor();
    platform::Color selectedTitleColor = platform::Color::blackColor();
    float fontSize = 15;
    platform::ImagePtr upArrow() const;
    void setUpArrow(const platform::ImagePtr &image);
    platform::ImagePtr downArrow() const;
    void setDownArrow(const platform::ImagePtr &image);
    float arrowGap = 0;
    bool showMoreArrow = false;
    bool sizeToFitSegments = false;
    float segmentMargin = 0;
    platform::ImagePtr divisionImage;
    int32_t maxVisibleSegmnetNumber = 0;
    bool animatedSlided = false;
    platform::ImagePtr slidedImage() const;
    void setSlidedImage(const platform::ImagePtr &image);
    const platform::Class *segmentClass;
    // The scroll view (in the control from its first use: a view takes
    // subviews only once it is held).
    const std::shared_ptr<platform::ScrollView> &scrollView();
    void layoutSubviews() override;
    float titlePadding = 3;

    const std::vector<std::shared_ptr<platform::Button>> &segments() const { return _segments; }
    const std::vector<std::shared_ptr<platform::ImageView>> &divisions() const { return _divisions; }
    const std::shared_ptr<platform::ImageView> &upArrowView() const { return _upArrowView; }
    const std::shared_ptr<platform::ImageView> &downArrowView() const { return _downArrowView; }
    const std::shared_ptr<platform::ImageView> &slidedImageView() const { return _slidedImageView; }

private:
    void _init();
    void attachScrollView();
    std::shared_ptr<platform::ImageView> arrowView(std::shared_ptr<platform::ImageView> &view,
                                                   const platform::ImagePtr &image);
    bool scrollViewAttached_ = false;
    int32_t numberOfSegments_ = 0;
    int32_t selectedSegmentIndex_ = -1;
    std::shared_ptr<platform::ScrollView> scrollView_;
    std::vector<std::shared_ptr<platform::Button>> _segments;
    std::vector<std::shared_ptr<platform::ImageView>> _divisions;
    std::shared_ptr<platform::ImageView> _upArrowView, _downArrowView, _slidedImageView;
};
