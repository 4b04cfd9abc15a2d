// The kit's horizontal segmented control: segment buttons in a horizontally
// scrolling strip, with optional edge arrows that show that more segments
// lie beyond the visible part, dividers between segments, a sliding
// highlight that follows the selection, an underline and a small index badge
// under the selected segment.
//
// The owner sets the properties, makes the segments (setNumberOfSegments),
// titles them and calls requestLayout; the control never lays itself out in
// the platform's layout pass. Style settings (colours, font size, divider,
// segment class) apply to segments made or titled afterwards only. The
// control sends value-changed (4096) on every change of the selection and
// touch-up-inside (64) when the selected index is selected again.
//
// The strip is the control's first subview; segments, dividers, the sliding
// view, the underline and the badge live in it in content coordinates; the
// arrows live in the control over the strip's ends. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/image.h"
#include "platform/ui/button.h"
#include "platform/ui/control.h"
#include "platform/ui/image_view.h"
#include "platform/ui/scroll_view.h"

// A segment: a button that never shows its highlighted state.
class SegmentedButton : public platform::Button {
    PLATFORM_DECLARE_CLASS(SegmentedButton)
public:
    SegmentedButton();
    // Set by owners on a segment standing for "more" entries; the control
    // never reads it.
    bool bMoreButton = false;
    // Always passes NO on.
    void setHighlighted(bool highlighted) override;
};

// The background images of the normal, highlighted and selected states
// (each state's own, in that order) that are narrower than twice the
// button's width are redrawn at twice the button's size with caps of 15 on
// every side; wider ones stay.
void adjustBGImageToFitSize(platform::Button &button);

class CVSegmentedControl : public platform::Control, public platform::ScrollViewDelegate {
    PLATFORM_DECLARE_CLASS(CVSegmentedControl)
public:
    CVSegmentedControl();
    explicit CVSegmentedControl(const platform::Rect &frame);
    void initWithCoder(const platform::LayoutNode &node) override;

    // ---- plain properties ----
    int numberOfSegments() const { return numberOfSegments_; }
    int selectedSegmentIndex() const { return selectedSegmentIndex_; }
    bool segmentSizeIsEqual() const { return segmentSizeIsEqual_; }
    void setSegmentSizeIsEqual(bool v) { segmentSizeIsEqual_ = v; }
    float segmentWidth() const { return segmentWidth_; }
    void setSegmentWidth(float v) { segmentWidth_ = v; }
    const platform::Color &titleColor() const { return titleColor_; }
    void setTitleColor(const platform::Color &c) { titleColor_ = c; }
    const platform::Color &selectedTitleColor() const { return selectedTitleColor_; }
    void setSelectedTitleColor(const platform::Color &c) { selectedTitleColor_ = c; }
    float fontSize() const { return fontSize_; }
    void setFontSize(float v) { fontSize_ = v; }
    const std::optional<platform::Color> &segmentItemBackgroundColor() const { return segmentItemBackgroundColor_; }
    void setSegmentItemBackgroundColor(std::optional<platform::Color> c) { segmentItemBackgroundColor_ = c; }
    bool enabledIndexButton() const { return enabledIndexButton_; }
    float arrowGap() const { return arrowGap_; }
    void setArrowGap(float v) { arrowGap_ = v; }
    bool showMoreArrow() const { return showMoreArrow_; }
    void setShowMoreArrow(bool v) { showMoreArrow_ = v; }
    bool sizeToFitSegments() const { return sizeToFitSegments_; }
    void setSizeToFitSegments(bool v) { sizeToFitSegments_ = v; }
    // Stored and returned only: no layout step reads it (the fitted layout
    // is the one that shares the control's width).
    bool sizeToFitFrame() const { return sizeToFitFrame_; }
    void setSizeToFitFrame(bool v) { sizeToFitFrame_ = v; }
    float segmentMargin() const { return segmentMargin_; }
    void setSegmentMargin(float v) { segmentMargin_ = v; }
    const platform::ImagePtr &divisionImage() const { return divisionImage_; }
    void setDivisionImage(platform::ImagePtr image) { divisionImage_ = std::move(image); }
    int maxVisibleSegmnetNumber() const { return maxVisibleSegmnetNumber_; }
    void setMaxVisibleSegmnetNumber(int v) { maxVisibleSegmnetNumber_ = v; }
    bool animatedSlided() const { return animatedSlided_; }
    void setAnimatedSlided(bool v) { animatedSlided_ = v; }
    // The class of the buttons setNumberOfSegments makes (a Button kind;
    // another class makes SegmentedButtons).
    const platform::Class *segmentClass() const { return segmentClass_; }
    void setSegmentClass(const platform::Class *cls) { segmentClass_ = cls; }
    float titlePadding() const { return titlePadding_; }
    void setTitlePadding(float v) { titlePadding_ = v; }
    float beginBlackWidth() const { return beginBlackWidth_; }
    void setBeginBlackWidth(float v) { beginBlackWidth_ = v; }
    float endBlackWidth() const { return endBlackWidth_; }
    void setEndBlackWidth(float v) { endBlackWidth_ = v; }

    // The strip (its delegate is the control).
    const std::shared_ptr<platform::ScrollView> &scrollView();

    // ---- views made on first use ----
    // The arrow views: made at the first set, framed (0, 0, half the
    // picture's size).
    void setLeftArrow(platform::ImagePtr image);
    void setRightArrow(platform::ImagePtr image);
    platform::ImagePtr leftArrow() const;
    platform::ImagePtr rightArrow() const;
    void setSlidedImage(platform::ImagePtr image);
    platform::ImagePtr slidedImage() const;
    // The underline: made at the first set at the strip's origin, half the
    // picture's size.
    void setSegmentControlUnderline(platform::ImagePtr image);
    // The badge: made by the first call (a red custom button "1", 24 x 24,
    // black title) whatever the flag.
    void setEnabledIndexButton(bool enabled);
    // Only while the badge is enabled: its normal and selected images.
    void setIndexButtonImage(platform::ImagePtr image, platform::ImagePtr selectedImage);
    // The control and the strip.
    void setClipsToBounds(bool clips);
    // Accepted and not used.
    void setSegments(const platform::Array &segments);

    // Inner views, for owners and tests (nullptr until made).
    const std::shared_ptr<platform::ImageView> &leftArrowView() const { return leftArrowView_; }
    const std::shared_ptr<platform::ImageView> &rightArrowView() const { return rightArrowView_; }
    const std::shared_ptr<platform::ImageView> &slidedImageView() const { return slidedImageView_; }
    const std::shared_ptr<platform::ImageView> &underlineImageView() const { return underlineImageView_; }
    const std::shared_ptr<platform::Button> &indexButton() const { return indexButton_; }
    const std::vector<std::shared_ptr<platform::ImageView>> &divisions() const { return divisions_; }

    // ---- segments ----
    void setNumberOfSegments(int n);
    // Always SegmentedButtons of the custom type; the flag has no effect.
    void setNumberOfSegments(int n, bool custom);
    // The segment's BACKGROUND images (normal; highlighted and selected),
    // normal title and the system font of fontSize.
    void setImage(platform::ImagePtr image, platform::ImagePtr selectedImage, const std::string &title,
                  unsigned index);
    // The same with the segment's foreground images.
    void setBackgroundImage(platform::ImagePtr image, platform::ImagePtr selectedImage, const std::string &title,
                            unsigned index);
    // nullptr for a negative index or one not below the buttons made.
    std::shared_ptr<platform::Button> segmentAtIndex(int index) const;
    // The first index below numberOfSegments whose normal title is title, else -1.
    int indexOfSegmentForTitle(const std::string &title) const;
    // Deselects, empties the strip and the lists, takes the arrows and the
    // sliding view away; numberOfSegments stays.
    void clear();

    // ---- layout, selection, scrolling ----
    void requestLayout();
    void setSelectedSegmentIndex(int index);
    // A valid index: deselected, no selection, no event.
    void unselectSegmentAtIndex(int index);
    // The segments' touch-up-inside action ("onSegmentClick:").
    void onSegmentClick(const platform::Value &sender);
    void scrollToSegmentIndex(int index, bool animated);
    void scrollSegmentToVisible(int index, bool animated);
    void checkIfShowMoreArrow();
    void adjustIndexButtonWithRect(const platform::Rect &r, bool hidden);

    void scrollViewDidScroll(platform::ScrollView &scrollView) override;
    void didMoveToWindow() override;

private:
    void init();
    void adoptStrip();
    void makeSegments(int n, bool custom);
    void placeArrows();
    void removeArrows();

    int numberOfSegments_ = 0;
    int selectedSegmentIndex_ = -1;
    bool segmentSizeIsEqual_ = true;
    float segmentWidth_ = 0;
    platform::Color titleColor_ = platform::Color::blackColor();
    platform::Color selectedTitleColor_ = platform::Color::blackColor();
    float fontSize_ = 15;
    std::optional<platform::Color> segmentItemBackgroundColor_;
    bool enabledIndexButton_ = false;
    float arrowGap_ = 0;
    bool showMoreArrow_ = false;
    bool sizeToFitSegments_ = false;
    bool sizeToFitFrame_ = false;
    float segmentMargin_ = 0;
    platform::ImagePtr divisionImage_;
    int maxVisibleSegmnetNumber_ = 0;
    bool animatedSlided_ = false;
    const platform::Class *segmentClass_ = nullptr;
    float titlePadding_ = 3;
    float beginBlackWidth_ = 0, endBlackWidth_ = 0;

    std::shared_ptr<platform::ScrollView> strip_;
    bool stripAdopted_ = false;
    std::vector<std::shared_ptr<platform::Button>> segments_;
    std::vector<std::shared_ptr<platform::ImageView>> divisions_;
    std::shared_ptr<platform::ImageView> leftArrowView_, rightArrowView_, slidedImageView_, underlineImageView_;
    std::shared_ptr<platform::Button> indexButton_;
};
