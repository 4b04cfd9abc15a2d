/*
 * Builds a column of buttons in a scroll view and tracks which one is selected.
 * setNumberOfSegments makes the buttons and divisions; the owner then fills them in and calls
 * requestLayout, which places everything from scratch. A tap comes back through onSegmentClick to
 * setSelectedSegmentIndex, which moves the selection and the sliding picture and sends the control
 * event. Scrolling only refreshes the arrows. The scroll view is attached late, because the
 * control can hand itself out as delegate only once a shared pointer owns it.
 */
#include "player/panels/LumoSegmentedControlV.h"

#include <algorithm>

#include "platform/gfx/font.h"
#include "platform/gfx/text.h"
#include "player/panels/UIImage+Extension.h"
#include "widgets/UIView+x.h"

PLATFORM_DEFINE_CLASS(SegmentedButtonV, platform::Button)
PLATFORM_DEFINE_CLASS(LumoSegmentedControlV, platform::Control)

using platform::Rect;
using platform::Value;

namespace {

constexpr unsigned kSegmentStates[] = {platform::kControlStateNormal, platform::kControlStateHighlighted,
                                       platform::kControlStateSelected};

void lumoSegmentedControlVRegister() {
    static const bool once = [] {
        LumoSegmentedControlV::staticClass().add("onSegmentClick:", &LumoSegmentedControlV::onSegmentClick);
        LumoSegmentedControlV::staticClass().declare("scrollViewDidScroll:");
        return true;
    }();
    (void)once;
}

} // namespace

// Counts two picture pixels to a point: a button 100 points wide keeps a picture 200 or more wide,
// while one of 60 is stretched. Only the width is compared. The button must have its final frame
// before the call.
void lumo_adjustBGImageToFitSize(platform::Button &button) {
    const platform::Size size = button.frame().size;
    for (unsigned state : kSegmentStates) {
        platform::ImagePtr image = button.backgroundImageForState(state);
        if (!image || image->size().width >= size.width * 2) continue;
        button.setBackgroundImage(
            lumo_stretchToImageWithCapInsets(image, {15, 15, 15, 15}, {size.width * 2, size.height * 2}), state);
    }
}

LumoSegmentedControlV::LumoSegmentedControlV() { _init(); }

LumoSegmentedControlV::LumoSegmentedControlV(const Rect &frame) : platform::Control(frame) { _init(); }

// The constructor made the scroll view with the bounds of that moment, so it takes the decoded
// bounds here.
void LumoSegmentedControlV::initWithCoder(const platform::LayoutNode &node) {
    platform::Control::initWithCoder(node);
    if (scrollView_) scrollView_->setFrame(bounds());
    attachScrollView();
}

// Runs inside the constructors, where shared_from_this() cannot work yet, so the scroll view is
// created here but neither given its delegate nor added. An index of -1 means that nothing is
// selected.
void LumoSegmentedControlV::_init() {
    lumoSegmentedControlVRegister();
    numberOfSegments_ = 0;
    selectedSegmentIndex_ = -1;
    segmentSizeIsEqual = true;
    segmentHeight = 0;
    titleColor = platform::Color::blackColor();
    selectedTitleColor = platform::Color::blackColor();
    fontSize = 15;
    arrowGap = 0;
    showMoreArrow = false;
    sizeToFitSegments = false;
    segmentMargin = 0;
    maxVisibleSegmnetNumber = 0;
    animatedSlided = false;
    segmentClass = &SegmentedButtonV::staticClass();
    titlePadding = 3;
    scrollView_ = std::make_shared<platform::ScrollView>(bounds());
    scrollView_->setBackgroundColor(platform::Color::clearColor());
    scrollView_->setShowsVerticalScrollIndicator(false);
    scrollView_->setShowsHorizontalScrollIndicator(false);
    scrollView_->setAlwaysBounceVertical(false);
    _segments.clear();
    _divisions.clear();
}

// Called first by the methods that fill or lay out the scroll view; after the first call it
// returns at once. The flag is set before addSubview, so a layout set off by adding the view
// cannot attach it a second time.
void LumoSegmentedControlV::attachScrollView() {
    if (scrollViewAttached_) return;
    scrollViewAttached_ = true;
    scrollView_->setDelegate(shared_from_this());
    addSubview(scrollView_);
}

const std::shared_ptr<platform::ScrollView> &LumoSegmentedControlV::scrollView() {
    attachScrollView();
    return scrollView_;
}

void LumoSegmentedControlV::layoutSubviews() {
    attachScrollView();
    platform::Control::layoutSubviews();
}

// Title colours, segmentClass and divisionImage are read here, so they must be set before the
// number. The old buttons stay in the scroll view until requestLayout takes them off. A count of 0
// or less makes no segments.
void LumoSegmentedControlV::setNumberOfSegments(int32_t n) {
    attachScrollView();
    numberOfSegments_ = n;
    _segments.clear();
    _divisions.clear();
    for (int32_t i = 0; i < n; ++i) {
        std::shared_ptr<platform::Button> segment;
        if (segmentClass) segment = std::dynamic_pointer_cast<platform::Button>(segmentClass->create());
        if (!segment) segment = std::make_shared<SegmentedButtonV>();
        segment->setTitleColor(titleColor, platform::kControlStateNormal);
        segment->setTitleColor(selectedTitleColor, platform::kControlStateHighlighted);
        segment->setTitleColor(selectedTitleColor, platform::kControlStateSelected);
        segment->addTarget(shared_from_this(), platform::Selector("onSegmentClick:"),
                           platform::kControlEventTouchUpInside);
        _segments.push_back(segment);
        // One division fewer than segments: 4 segments give 3, and division i belongs below
        // segment i.
        if (divisionImage && i != n - 1) {
            const platform::Size s = divisionImage->size();
            auto division = std::make_shared<platform::ImageView>(Rect{0, 0, s.width / 2, s.height / 2});
            division->setImage(divisionImage);
            _divisions.push_back(division);
        }
    }
}

void LumoSegmentedControlV::setImage_selectedImage_withTitle_forSegmentAtIndex(const platform::ImagePtr &image,
                                                                               const platform::ImagePtr &selectedImage,
                                                                               const std::string &title,
                                                                               uint32_t index) {
    auto segment = segmentAtIndex(static_cast<int32_t>(index));
    if (!segment) return;
    segment->setBackgroundImage(image, platform::kControlStateNormal);
    segment->setBackgroundImage(selectedImage, platform::kControlStateHighlighted);
    segment->setBackgroundImage(selectedImage, platform::kControlStateSelected);
    segment->setTitle(title, platform::kControlStateNormal);
    segment->titleLabel()->setFont(platform::Font::systemFont(fontSize));
}

std::shared_ptr<platform::Button> LumoSegmentedControlV::segmentAtIndex(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= _segments.size()) return nullptr;
    return _segments[static_cast<size_t>(index)];
}

int32_t LumoSegmentedControlV::indexOfSegmentForTitle(const std::string &title) const {
    // Both limits are needed: clear empties the list but leaves numberOfSegments_ as it was.
    for (int32_t i = 0; i < numberOfSegments_ && static_cast<size_t>(i) < _segments.size(); ++i)
        if (_segments[static_cast<size_t>(i)]->titleForState(platform::kControlStateNormal) == title) return i;
    return -1;
}

// Creates the view in the caller's member on first use, then only swaps its picture. The frame
// goes back to the origin, so requestLayout must run again to place the arrow.
std::shared_ptr<platform::ImageView> LumoSegmentedControlV::arrowView(std::shared_ptr<platform::ImageView> &view,
                                                                      const platform::ImagePtr &image) {
    if (!view) view = std::make_shared<platform::ImageView>();
    view->setImage(image);
    const platform::Size s = image ? image->size() : platform::Size{0, 0};
    view->setFrame({0, 0, s.width / 2, s.height / 2});
    return view;
}

platform::ImagePtr LumoSegmentedControlV::upArrow() const { return _upArrowView ? _upArrowView->image() : nullptr; }
void LumoSegmentedControlV::setUpArrow(const platform::ImagePtr &image) { arrowView(_upArrowView, image); }
platform::ImagePtr LumoSegmentedControlV::downArrow() const {
    return _downArrowView ? _downArrowView->image() : nullptr;
}
void LumoSegmentedControlV::setDownArrow(const platform::ImagePtr &image) { arrowView(_downArrowView, image); }

platform::ImagePtr LumoSegmentedControlV::slidedImage() const {
    return _slidedImageView ? _slidedImageView->image() : nullptr;
}

void LumoSegmentedControlV::setSlidedImage(const platform::ImagePtr &image) {
    if (!_slidedImageView) {
        _slidedImageView = std::make_shared<platform::ImageView>();
        _slidedImageView->setBackgroundColor(platform::Color::clearColor());
    }
    _slidedImageView->setImage(image);
}

// Starts from an empty scroll view, so it can be repeated after any change. With 5 segments of
// height 40, segmentMargin 10, maxVisibleSegmnetNumber 3 and arrowGap 8, the content is 5 * 40 + 4
// * 10 = 240 high and the visible part 3 * 40 + 2 * 10 = 140; the control becomes 156 high, its
// scroll view starting at 8.
void LumoSegmentedControlV::requestLayout() {
    attachScrollView();
    const float W = bounds().size.width;
    // 1. Everything comes off.
    for (const auto &v : std::vector(scrollView_->subviews())) v->removeFromSuperview();
    for (const auto &v : {_upArrowView, _downArrowView, _slidedImageView})
        if (v) v->removeFromSuperview();
    // 2. The segments down the column, with the divisions between them.
    float y = 0, visible = 0;
    for (int32_t i = 0; i < numberOfSegments_ && static_cast<size_t>(i) < _segments.size(); ++i) {
        const auto &segment = _segments[static_cast<size_t>(i)];
        // The height of equal segments, and the least height otherwise. With 30, a padding of 3
        // and a title measured at 28, the segment gets 34; a title of 20 leaves it at 30.
        float h = segmentHeight;
        if (!segmentSizeIsEqual) {
            const std::string title = segment->titleForState(platform::kControlStateNormal);
            const float measured =
                title.empty() ? 0.0f : platform::measureText(title, segment->titleLabel()->font()).height;
            h = std::max(segmentHeight, measured + titlePadding * 2);
        }
        segment->setFrame({0, y, W, h});
        // Follows setFrame because the picture is fitted to the button's new frame.
        if (!segmentSizeIsEqual) lumo_adjustBGImageToFitSize(*segment);
        scrollView_->addSubview(segment);
        y += h;
        if (i < maxVisibleSegmnetNumber) visible += h;
        if (static_cast<size_t>(i) < _divisions.size()) {
            // y is the segment's lower edge here, before the margin is added, so the division sits
            // in the middle of the gap: an edge at 40 and a margin of 10 put its centre at 45.
            _divisions[static_cast<size_t>(i)]->setCenter({W / 2, y + segmentMargin / 2});
            scrollView_->addSubview(_divisions[static_cast<size_t>(i)]);
        }
        if (i != numberOfSegments_ - 1) {
            y += segmentMargin;
            if (i < maxVisibleSegmnetNumber - 1) visible += segmentMargin;
        }
    }
    // 3. The content.
    scrollView_->setContentSize({W, y});
    if (sizeToFitSegments) {
        // 4. The control as high as its segments.
        setHeight(*this, y);
        scrollView_->setFrame(bounds());
    } else {
        // 5. The arrows, when more segments lie beyond the visible ones.
        const bool arrows =
            showMoreArrow || (maxVisibleSegmnetNumber > 0 && maxVisibleSegmnetNumber < numberOfSegments_);
        // Without a maximum the control keeps its height, and arrows only shrink the scroll view
        // inside it.
        if (maxVisibleSegmnetNumber > 0) setHeight(*this, visible + (arrows ? arrowGap * 2 : 0));
        Rect b = bounds();
        if (!arrows) {
            if (_upArrowView) _upArrowView->removeFromSuperview();
            if (_downArrowView) _downArrowView->removeFromSuperview();
        } else {
            b.size.height -= arrowGap * 2;
            b.origin.y = arrowGap;
            const float controlHeight = bounds().size.height;
            if (_upArrowView) {
                _upArrowView->setCenter({b.size.width / 2, _upArrowView->frame().size.height / 2});
                addSubview(_upArrowView);
            }
            if (_downArrowView) {
                _downArrowView->setCenter(
                    {b.size.width / 2, controlHeight - _downArrowView->frame().size.height / 2});
                addSubview(_downArrowView);
            }
        }
        scrollView_->setFrame(b);
    }
    // 6. The sliding picture behind the selected segment.
    if (animatedSlided && !_segments.empty() && _slidedImageView) {
        const auto selected = segmentAtIndex(selectedSegmentIndex_ < 0 ? 0 : selectedSegmentIndex_);
        _slidedImageView->setFrame(selected ? selected->frame() : _segments.front()->frame());
        scrollView_->insertSubview(_slidedImageView, 0);
        _slidedImageView->setHidden(selectedSegmentIndex_ == -1);
    }
    // 7. The arrows for the offset shown.
    checkIfShowMoreArrow();
}

// Acts only while the up arrow is on the control. With content 240 high in a frame of 140 the
// overflow is 100: offset 0 hides the up arrow, offset 100 the down arrow, and in between both
// show. Offsets past either end count as that end.
void LumoSegmentedControlV::checkIfShowMoreArrow() {
    if (!_upArrowView || !_upArrowView->superview()) return;
    const float overflow = scrollView_->contentSize().height - scrollView_->frame().size.height;
    const float offset = scrollView_->contentOffset().y;
    if (overflow > 0) {
        _upArrowView->setHidden(offset <= 0);
        if (_downArrowView) _downArrowView->setHidden(offset >= overflow);
    } else {
        _upArrowView->setHidden(true);
        if (_downArrowView) _downArrowView->setHidden(true);
    }
}

// Sends no control event. The arrow and sliding views are taken off but not released, so a later
// requestLayout can show them again with their pictures.
void LumoSegmentedControlV::clear() {
    attachScrollView();
    selectedSegmentIndex_ = -1;
    // The loop runs over a copy, since each removal changes the scroll view's own list.
    for (const auto &v : std::vector(scrollView_->subviews())) v->removeFromSuperview();
    _segments.clear();
    _divisions.clear();
    for (const auto &v : {_upArrowView, _downArrowView, _slidedImageView})
        if (v) v->removeFromSuperview();
}

// The index is stored before any event goes out, so a listener reads the new selection. An index
// without a segment is stored too: no button is then selected and the sliding picture is hidden.
void LumoSegmentedControlV::setSelectedSegmentIndex(int32_t index) {
    if (index == selectedSegmentIndex_) {
        sendActionsForControlEvents(platform::kControlEventTouchUpInside);
        return;
    }
    const int32_t previous = selectedSegmentIndex_;
    selectedSegmentIndex_ = index;
    if (auto old = segmentAtIndex(previous)) old->setSelected(false);
    auto segment = segmentAtIndex(index);
    if (segment) segment->setSelected(true);
    if (animatedSlided && _slidedImageView) {
        if (!segment) {
            _slidedImageView->setHidden(true);
        } else if (previous == -1) {
            // Nothing was selected before, so there is no old place to slide from and the picture
            // jumps to the segment.
            _slidedImageView->setHidden(false);
            _slidedImageView->setFrame(segment->frame());
        } else {
            _slidedImageView->setHidden(false);
            auto slided = _slidedImageView;
            const Rect to = segment->frame();
            platform::View::animateWithDuration(0.3, [slided, to] { slided->setFrame(to); });
        }
    }
    sendActionsForControlEvents(platform::kControlEventValueChanged);
}

// Uses the frame that requestLayout gave the segment, so the layout must come first.
void LumoSegmentedControlV::scrollToSegmentIndex_animated(int32_t index, bool animated) {
    auto segment = segmentAtIndex(index);
    if (segment) scrollView_->scrollRectToVisible(segment->frame(), animated);
}

// Buttons are matched by identity, so a tap from one that setNumberOfSegments has since replaced
// finds no match and is ignored.
void LumoSegmentedControlV::onSegmentClick(const Value &sender) {
    auto tapped = sender.objectAs<platform::Button>();
    for (size_t i = 0; i < _segments.size(); ++i)
        if (_segments[i] == tapped) {
            setSelectedSegmentIndex(static_cast<int32_t>(i));
            return;
        }
}
