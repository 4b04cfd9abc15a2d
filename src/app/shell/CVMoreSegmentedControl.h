// The channel bar: one button per channel along the bottom of the root
// controller, drawn by the normal and selected pictures the root controller
// gives each one. When the channels do not fit, the last slot that fits
// holds a More button, which opens a popover with the channels that did not
// fit (CVSegmentDetailMoreViewcontroller, itself a second bar of this class
// with the More button disabled and scrolling on).
//
// Segments are addressed in segment order, the More button included:
// without a More button channel c is segment c; with one, segments 0 to
// visibleButtonCounts - 2 are the first channels, segment
// visibleButtonCounts - 1 is the More button and the channels from
// visibleButtonCounts - 1 on are segments visibleButtonCounts onwards (the
// More list). Only switchToSegmentIndex takes a channel.
//
// The bar sends value changed after every change of its selection and
// touch-up-inside when the selection is set to the index it has,
// synchronously, so the receiver runs inside setSelectedSegmentIndex; it
// reads selectedSegmentIndex, bMoreButton and bSelectedButtonInMoreView.
// Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/font.h"
#include "platform/ui/button.h"
#include "platform/ui/control.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/popover_controller.h"
#include "platform/ui/scroll_view.h"

class CVSegmentDetailMoreViewcontroller;

// Enters the bar's button and the More lists' controllers in the class
// registry (the bar itself is entered with the shell's classes).
void registerChannelBarClasses();

// How a More list reports to its owner (both required; a list holds its
// delegate without owning it). list is the list's controller.
class CVSegmentTableViewDelegate {
public:
    virtual ~CVSegmentTableViewDelegate() = default;
    // The user picked entry row.
    virtual void tableView_selectRow(platform::ViewController &list, int32_t row) = 0;
    // The list asks to be dismissed.
    virtual void tableViewControllerDidDismissPopover(platform::ViewController &list) = 0;
};

// One button of the bar. A background button fills it, carries the normal
// and selected pictures and takes the touches (its touch-up-inside becomes
// this button's own); the title shows over the whole button only when there
// is no normal picture (the pictures carry the channel's name), and never on
// the More button.
class CVMoreSegmentedButton : public platform::Control {
    PLATFORM_DECLARE_CLASS(CVMoreSegmentedButton)
public:
    CVMoreSegmentedButton();
    explicit CVMoreSegmentedButton(const platform::Rect &frame);
    // A button whose background button's touches reach its own targets.
    static std::shared_ptr<CVMoreSegmentedButton> create(const platform::Rect &frame = {});

    bool bOnlyImage() const { return bOnlyImage_; }
    void setBOnlyImage(bool b);
    bool bMoreButton() const { return bMoreButton_; }
    void setBMoreButton(bool b);
    const std::shared_ptr<platform::Button> &backgroundView() const { return backgroundView_; }
    const std::shared_ptr<platform::ImageView> &imageView() const { return imageView_; }
    const std::shared_ptr<platform::Label> &titleLabel() const { return titleLabel_; }
    const platform::Font &normalFont() const { return normalFont_; }
    const platform::Font &selectedFont() const { return selectedFont_; }

    // The same title for every state.
    void setTitle_forState(const std::string &title, unsigned state);
    std::string titleForState(unsigned state) const;
    // The normal state (0) sets the label's colour, any other state its
    // highlighted colour, which the label never shows.
    void setTitleColor_forState(const platform::Color &color, unsigned state);
    const std::optional<platform::Color> &highlightedTitleColor() const { return highlightedTitleColor_; }
    // The normal state sets the background button's normal picture, any
    // other its selected and highlighted ones.
    void setBackgroundImage_forState(platform::ImagePtr image, unsigned state);
    // The normal picture for state 0, the selected one for any other.
    platform::ImagePtr backgroundImageForState(unsigned state) const;
    // The icon, for every state.
    void setImage_forState(platform::ImagePtr image, unsigned state);
    // These answer nil and do nothing.
    std::optional<platform::Color> titleColorForState(unsigned state) const;
    std::optional<platform::Color> titleShadowColorForState(unsigned state) const;
    platform::ImagePtr imageForState(unsigned state) const;
    void setTitleShadowColor_forState(const platform::Color &color, unsigned state);
    void adjustBGImageToFitSize() {}

    void setSelected(bool selected) override;
    void layoutSubviews() override;
    void didMoveToWindow() override;

    // The background button's touch-up-inside.
    void onBackgroundTouchUpInside(const platform::Value &sender);

private:
    void setUp();
    void adopt();
    bool adopted_ = false;
    bool bOnlyImage_ = true;
    bool bMoreButton_ = false;
    platform::Font normalFont_, selectedFont_;
    std::string title_;
    std::optional<platform::Color> highlightedTitleColor_;
    std::shared_ptr<platform::Button> backgroundView_;
    std::shared_ptr<platform::ImageView> imageView_;
    std::shared_ptr<platform::Label> titleLabel_;
};

class CVMoreSegmentedControl : public platform::Control,
                               public platform::ScrollViewDelegate,
                               public platform::PopoverControllerDelegate,
                               public CVSegmentTableViewDelegate {
    PLATFORM_DECLARE_CLASS(CVMoreSegmentedControl)
public:
    CVMoreSegmentedControl();
    explicit CVMoreSegmentedControl(const platform::Rect &frame);
    void initWithCoder(const platform::LayoutNode &node) override;

    // ---- the look and the plain properties ----
    bool segmentSizeIsEqual() const { return segmentSizeIsEqual_; }
    void setSegmentSizeIsEqual(bool v) { segmentSizeIsEqual_ = v; }
    bool showMoreArrow() const { return showMoreArrow_; }
    void setShowMoreArrow(bool v) { showMoreArrow_ = v; }
    bool sizeToFitSegments() const { return sizeToFitSegments_; }
    void setSizeToFitSegments(bool v) { sizeToFitSegments_ = v; }
    bool animatedSlided() const { return animatedSlided_; }
    void setAnimatedSlided(bool v) { animatedSlided_ = v; }
    bool enabledIndexButton() const { return enabledIndexButton_; }
    bool bDisableMoreButton() const { return bDisableMoreButton_; }
    void setBDisableMoreButton(bool v) { bDisableMoreButton_ = v; }
    float segmentWidth() const { return segmentWidth_; }
    void setSegmentWidth(float v) { segmentWidth_ = v; }
    // (Always set: black and blue at creation.)
    std::optional<platform::Color> titleColor() const { return titleColor_; }
    void setTitleColor(const platform::Color &c) { titleColor_ = c; }
    std::optional<platform::Color> selectedTitleColor() const { return selectedTitleColor_; }
    void setSelectedTitleColor(const platform::Color &c) { selectedTitleColor_ = c; }
    float fontSize() const { return fontSize_; }
    void setFontSize(float v) { fontSize_ = v; }
    float arrowGap() const { return arrowGap_; }
    void setArrowGap(float v) { arrowGap_ = v; }
    float segmentMargin() const { return segmentMargin_; }
    void setSegmentMargin(float v) { segmentMargin_ = v; }
    const platform::ImagePtr &divisionImage() const { return divisionImage_; }
    void setDivisionImage(platform::ImagePtr image) { divisionImage_ = std::move(image); }
    int32_t maxVisibleSegmnetNumber() const { return maxVisibleSegmnetNumber_; }
    void setMaxVisibleSegmnetNumber(int32_t v) { maxVisibleSegmnetNumber_ = v; }
    float titlePadding() const { return titlePadding_; }
    void setTitlePadding(float v) { titlePadding_ = v; }
    int32_t visibleButtonCounts() const { return visibleButtonCounts_; }
    void setVisibleButtonCounts(int32_t v) { visibleButtonCounts_ = v; }
    int32_t numberOfSegments() const { return numberOfSegments_; }
    int32_t selectedSegmentIndex() const { return selectedSegmentIndex_; }
    bool bSelectedButtonInMoreView() const { return bSelectedButtonInMoreView_; }
    bool hasMoreButton() const { return hasMoreButton_; }
    bool bSelectedMoreButton() const { return bSelectedMoreButton_; }
    int32_t selectedIndexBeforeMoreButton() const { return selectedIndexBeforeMoreButton_; }
    // Whether the selected segment is the More button (NO with none selected).
    bool bMoreButton() const;

    // The strip that holds the buttons (its delegate is the bar).
    const std::shared_ptr<platform::ScrollView> &scrollView();
    const std::vector<std::shared_ptr<CVMoreSegmentedButton>> &segments() const { return segments_; }
    const std::vector<std::shared_ptr<platform::ImageView>> &divisions() const { return divisions_; }
    // The More popover and its list, once made.
    const std::shared_ptr<platform::PopoverController> &morePopoverController() const { return morePopoverController_; }
    std::shared_ptr<CVSegmentDetailMoreViewcontroller> moreList() const;

    // ---- segments ----
    // Makes one button per channel, and the More button when they do not fit.
    void setNumberOfSegments(int32_t n);
    // Appends the buttons; numberOfSegments becomes their count.
    void setSegments(const std::vector<std::shared_ptr<CVMoreSegmentedButton>> &buttons);
    // The segment's normal and selected background pictures (nil clears),
    // its title (none on the More button) and the system font of fontSize;
    // the first segment past the More button also gives the More button its
    // look. Nothing for an index outside the segments.
    void setImage_selectedImage_withTitle_forSegmentAtIndex(platform::ImagePtr normal, platform::ImagePtr selected,
                                                           const std::string &title, int32_t index);
    // Only the pictures given (nil keeps the segment's).
    void setImage_selectedImage_forSegmentAtIndex(platform::ImagePtr normal, platform::ImagePtr selected,
                                                 int32_t index);
    // nil for a negative index or one not below the buttons.
    std::shared_ptr<CVMoreSegmentedButton> segmentAtIndex(int32_t index) const;
    // The first of segments 0 to numberOfSegments - 1 with that title, else -1.
    int32_t indexOfSegmentForTitle(const std::string &title) const;
    // Places the buttons in the strip.
    void requestLayout();
    // No selection; the strip, the buttons, the dividers, the arrows and the
    // highlight go.
    void clear();

    // ---- selection ----
    void setSelectedSegmentIndex(int32_t index);
    // A channel: the strip's button, or the More list's entry (the channel
    // selected, the More button marked, the popover closed).
    void switchToSegmentIndex(int32_t channelIndex);
    // Any button's touch-up-inside.
    void onSegmentClick(const platform::Value &sender);
    // Opens the More popover from the segment's frame, or closes it.
    void showPopoverViewController(int32_t segmentIndex);

    // ---- scrolling and clipping ----
    void scrollToSegmentIndex(int32_t index, bool animated);
    void scrollEnabled(bool enabled);
    void setClipsToBounds(bool clips);

    // ---- the optional decorations (nothing of the application turns them on) ----
    void setLeftArrow(platform::ImagePtr image);
    void setRightArrow(platform::ImagePtr image);
    platform::ImagePtr leftArrow() const;
    platform::ImagePtr rightArrow() const;
    void setSlidedImage(platform::ImagePtr image);
    platform::ImagePtr slidedImage() const;
    void setSegmentControlUnderline(platform::ImagePtr image);
    void setEnabledIndexButton(bool enabled);
    void setIndexButtonImage_selectedImage(platform::ImagePtr image, platform::ImagePtr selectedImage);
    void checkIfShowMoreArrow();
    const std::shared_ptr<platform::ImageView> &leftArrowView() const { return leftArrowView_; }
    const std::shared_ptr<platform::ImageView> &rightArrowView() const { return rightArrowView_; }
    const std::shared_ptr<platform::ImageView> &slidedImageView() const { return slidedImageView_; }
    const std::shared_ptr<platform::ImageView> &underlineImageView() const { return underlineImageView_; }
    const std::shared_ptr<platform::Button> &indexButton() const { return indexButton_; }

    // ---- delegates ----
    void scrollViewDidScroll(platform::ScrollView &scrollView) override;
    bool popoverControllerShouldDismissPopover(platform::PopoverController &popover) override;
    void popoverControllerDidDismissPopover(platform::PopoverController &popover) override;
    void tableView_selectRow(platform::ViewController &list, int32_t row) override;
    void tableViewControllerDidDismissPopover(platform::ViewController &list) override;

    void didMoveToWindow() override;

private:
    void init();
    void adoptStrip();
    std::shared_ptr<CVMoreSegmentedButton> makeSegmentButton();
    void makeMorePopover();
    void placeArrows();
    void removeArrows();
    void placeDecorations();
    void moveDecorationsTo(const std::shared_ptr<CVMoreSegmentedButton> &button, int32_t previous);
    void adjustIndexButtonWithRect(const platform::Rect &r, bool hidden);

    bool segmentSizeIsEqual_ = true;
    bool showMoreArrow_ = false;
    bool sizeToFitSegments_ = false;
    bool animatedSlided_ = false;
    bool enabledIndexButton_ = false;
    bool bDisableMoreButton_ = false;
    bool bSelectedButtonInMoreView_ = false;
    bool hasMoreButton_ = false;
    bool bSelectedMoreButton_ = false;
    int32_t selectedIndexBeforeMoreButton_ = 0;
    int32_t numberOfSegments_ = 0;
    int32_t selectedSegmentIndex_ = -1;
    int32_t maxVisibleSegmnetNumber_ = 0;
    int32_t visibleButtonCounts_ = 0;
    float segmentWidth_ = 0;
    float fontSize_ = 15;
    float arrowGap_ = 0;
    float segmentMargin_ = 0;
    float titlePadding_ = 3;
    platform::Color titleColor_ = platform::Color::blackColor();
    platform::Color selectedTitleColor_ = platform::Color::blueColor();
    platform::ImagePtr divisionImage_;

    std::shared_ptr<platform::ScrollView> scrollView_;
    bool stripAdopted_ = false;
    std::vector<std::shared_ptr<CVMoreSegmentedButton>> segments_;
    std::vector<std::shared_ptr<platform::ImageView>> divisions_;
    std::shared_ptr<platform::ImageView> leftArrowView_, rightArrowView_, slidedImageView_, underlineImageView_;
    std::shared_ptr<platform::Button> indexButton_;
    std::shared_ptr<platform::PopoverController> morePopoverController_;
};
