// The channel bar, in its plain form until the channel-bar work: it keeps
// the look it is given and one plain button per segment, side by side at
// the segment width; visibleButtonCounts is the number of slots that fit
// (the segments when they all fit). When more segments are set than fit,
// the last slot is the More segment, whose list is not built yet: opening
// it says so. A change of selection sends the value-changed actions, a
// selection of the selected segment its touch-up-inside actions.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/button.h"
#include "platform/ui/control.h"

class CVMoreSegmentedControl : public platform::Control {
    PLATFORM_DECLARE_CLASS(CVMoreSegmentedControl)
public:
    CVMoreSegmentedControl();
    explicit CVMoreSegmentedControl(const platform::Rect &frame);

    // ---- the look, stored ----
    float segmentWidth() const { return segmentWidth_; }
    void setSegmentWidth(float w) { segmentWidth_ = w; }
    const std::optional<platform::Color> &titleColor() const { return titleColor_; }
    void setTitleColor(const platform::Color &c) { titleColor_ = c; }
    const std::optional<platform::Color> &selectedTitleColor() const { return selectedTitleColor_; }
    void setSelectedTitleColor(const platform::Color &c) { selectedTitleColor_ = c; }
    float fontSize() const { return fontSize_; }
    void setFontSize(float s) { fontSize_ = s; }
    bool showMoreArrow() const { return showMoreArrow_; }
    void setShowMoreArrow(bool s) { showMoreArrow_ = s; }
    float arrowGap() const { return arrowGap_; }
    void setArrowGap(float g) { arrowGap_ = g; }
    bool animatedSlided() const { return animatedSlided_; }
    void setAnimatedSlided(bool a) { animatedSlided_ = a; }

    // ---- segments ----
    int numberOfSegments() const { return static_cast<int>(buttons_.size()); }
    void setNumberOfSegments(int n);
    // The slots that fit the width (all segments when they fit).
    int visibleButtonCounts() const;
    bool hasMoreSegment() const;
    void requestLayout();
    void setImage_selectedImage_withTitle_forSegmentAtIndex(platform::ImagePtr normal, platform::ImagePtr selected,
                                                           const std::string &title, int index);
    void setImage_selectedImage_forSegmentAtIndex(platform::ImagePtr normal, platform::ImagePtr selected, int index);
    // The segment's button; nil outside 0 to count - 1.
    std::shared_ptr<platform::Button> segmentAtIndex(int index) const;

    // ---- selection ----
    int selectedSegmentIndex() const { return selected_; }
    // -1 for none. The More segment opens its list (not built yet).
    void setSelectedSegmentIndex(int index);
    bool bMoreButton() const;
    bool bSelectedButtonInMoreView() const;
    // A channel below the visible count minus 1 selects its segment; a later
    // one is the More list's row (index + 1), which opens the list.
    void switchToSegmentIndex(int channelIndex);

    // A segment button's action.
    void onSegmentButton(const platform::Value &sender);

private:
    void openMoreList();
    std::vector<std::shared_ptr<platform::Button>> buttons_;
    float segmentWidth_ = 0;
    std::optional<platform::Color> titleColor_, selectedTitleColor_;
    float fontSize_ = 0;
    bool showMoreArrow_ = false;
    float arrowGap_ = 0;
    bool animatedSlided_ = false;
    int selected_ = -1;
};
