/*
 * Shows a row of buttons in a horizontal scroll view, the strip, and keeps track of the selected
 * one. makeSegments builds the buttons, the picture setters fill them by index, and requestLayout
 * places them in the strip, so the count comes first and the layout last. A tap travels through
 * onSegmentClick to setSelectedSegmentIndex, which moves the marker and reports by control events.
 * The strip's scrolling comes back through its delegate call and only updates the arrows. The
 * arrows are subviews of the control, while the buttons, divisions, sliding picture, underline and
 * index button live in the strip.
 */
#include "widgets/CVSegmentedControl.h"

#include <algorithm>
#include <cstdio>

#include "platform/gfx/text.h"
#include "platform/ui/layout_file.h"
#include "widgets/UIImage+CVUI.h"
#include "widgets/UIView+x.h"

using platform::Button;
using platform::CGFloat;
using platform::ImagePtr;
using platform::ImageView;
using platform::Rect;

PLATFORM_DEFINE_CLASS(SegmentedButton, platform::Button)
PLATFORM_DEFINE_CLASS(CVSegmentedControl, platform::Control)

namespace {

void registerSegmentedControlMethods() {
    // Runs once for the class, however many controls are made.
    static const bool once = [] {
        auto &cls = CVSegmentedControl::staticClass();
        cls.add<CVSegmentedControl>("onSegmentClick:", &CVSegmentedControl::onSegmentClick);
        cls.declare("scrollViewDidScroll:");
        return true;
    }();
    (void)once;
}

// The slide's options: layout subviews (1) and allow user interaction (2).
constexpr unsigned kSegmentedSlideOptions = 1u | platform::kViewAnimationOptionAllowUserInteraction;

// The picture's half size: artwork is drawn at half its pixel size.
Rect segmentedHalfSizeFrame(const ImagePtr &image) {
    // No picture gives an empty rectangle; a 60 by 40 picture gives one of 30 by 20 at the origin.
    if (!image) return {};
    return {0, 0, image->size().width / 2, image->size().height / 2};
}

} // namespace

// ---- SegmentedButton and the button category ----

SegmentedButton::SegmentedButton() = default;

// The argument is dropped and false is passed on, so a press does not bring up the highlighted
// look on these buttons.
void SegmentedButton::setHighlighted(bool) { Button::setHighlighted(false); }

// Reads the button's frame, so that must be set first. The target is twice the frame because
// artwork is drawn at half its size: a button of 80 by 30 needs 160 by 60. A background 100 wide
// is stretched to that with its 15-wide edges kept, one 160 wide or more stays as it is, and the
// height alone never causes a stretch.
void adjustBGImageToFitSize(Button &button) {
    const platform::Size target{2 * button.frame().width(), 2 * button.frame().height()};
    const platform::EdgeInsets caps{15, 15, 15, 15};
    for (unsigned state : {platform::kControlStateNormal, platform::kControlStateHighlighted,
                           platform::kControlStateSelected}) {
        ImagePtr bg = button.backgroundImageForState(state);
        if (bg && bg->size().width < target.width)
            button.setBackgroundImage(cv_stretchToImageWithCapInsets(bg, caps, target), state);
    }
}

// ---- set-up ----

CVSegmentedControl::CVSegmentedControl() : CVSegmentedControl(Rect{}) {}

CVSegmentedControl::CVSegmentedControl(const Rect &frame) : Control(frame) { init(); }

void CVSegmentedControl::initWithCoder(const platform::LayoutNode &node) {
    Control::initWithCoder(node);
    adoptStrip();
    // The file gave the frame after the strip was made with the old one.
    strip_->setFrame(frame());
}

// Called from the constructor, so it only makes and configures the strip; whatever needs the
// control's shared reference waits for adoptStrip.
void CVSegmentedControl::init() {
    registerSegmentedControlMethods();
    segmentClass_ = &SegmentedButton::staticClass();
    strip_ = std::make_shared<platform::ScrollView>(frame());
    strip_->setBackgroundColor(platform::Color::clearColor());
    strip_->setShowsHorizontalScrollIndicator(false);
    strip_->setShowsVerticalScrollIndicator(false);
    strip_->setAlwaysBounceVertical(false);
    strip_->setClipsToBounds(true);
}

// The strip is the control's first subview and has the control as its
// delegate, which need the control's own reference that a constructor
// cannot hand out: the first use (any operation, or the move into a window)
// puts it in.
void CVSegmentedControl::adoptStrip() {
    if (stripAdopted_) return;
    // Set before the two calls below, so that anything they trigger which comes back here returns
    // at once.
    stripAdopted_ = true;
    insertSubview(strip_, 0);
    strip_->setDelegate(shared_from_this());
}

const std::shared_ptr<platform::ScrollView> &CVSegmentedControl::scrollView() {
    adoptStrip();
    return strip_;
}

void CVSegmentedControl::didMoveToWindow() {
    Control::didMoveToWindow();
    adoptStrip();
}

// ---- views made on first use ----

void CVSegmentedControl::setLeftArrow(ImagePtr image) {
    adoptStrip();
    if (!leftArrowView_) leftArrowView_ = std::make_shared<ImageView>();
    leftArrowView_->setImage(image);
    leftArrowView_->setFrame(segmentedHalfSizeFrame(image));
}

void CVSegmentedControl::setRightArrow(ImagePtr image) {
    adoptStrip();
    if (!rightArrowView_) rightArrowView_ = std::make_shared<ImageView>();
    rightArrowView_->setImage(image);
    rightArrowView_->setFrame(segmentedHalfSizeFrame(image));
}

ImagePtr CVSegmentedControl::leftArrow() const { return leftArrowView_ ? leftArrowView_->image() : nullptr; }
ImagePtr CVSegmentedControl::rightArrow() const { return rightArrowView_ ? rightArrowView_->image() : nullptr; }

// Only stores the picture. requestLayout gives the view its place in the strip, and its frame
// follows the selected segment.
void CVSegmentedControl::setSlidedImage(ImagePtr image) {
    adoptStrip();
    if (!slidedImageView_) {
        slidedImageView_ = std::make_shared<ImageView>();
        slidedImageView_->setBackgroundColor(platform::Color::clearColor());
    }
    slidedImageView_->setImage(std::move(image));
}

ImagePtr CVSegmentedControl::slidedImage() const { return slidedImageView_ ? slidedImageView_->image() : nullptr; }

void CVSegmentedControl::setSegmentControlUnderline(ImagePtr image) {
    adoptStrip();
    if (!underlineImageView_) {
        underlineImageView_ = std::make_shared<ImageView>();
        underlineImageView_->setBackgroundColor(platform::Color::clearColor());
        // The size comes from the picture given first; a later picture is shown in the frame the
        // view has by then.
        Rect f = segmentedHalfSizeFrame(image);
        f.origin = strip_->frame().origin;
        underlineImageView_->setFrame(f);
    }
    underlineImageView_->setImage(std::move(image));
}

void CVSegmentedControl::setEnabledIndexButton(bool enabled) {
    adoptStrip();
    // Made even when the flag comes in as false. Once the flag has been switched on here the
    // button therefore exists, which setIndexButtonImage relies on without a check.
    if (!indexButton_) {
        indexButton_ = Button::buttonWithType(platform::ButtonType::Custom);
        indexButton_->setTitle("1", platform::kControlStateNormal);
        indexButton_->setFrame({0, 0, 24, 24});
        indexButton_->setBackgroundColor(platform::Color::redColor());
        indexButton_->setTitleColor(platform::Color::blackColor(), platform::kControlStateNormal);
    }
    enabledIndexButton_ = enabled;
}

void CVSegmentedControl::setIndexButtonImage(ImagePtr image, ImagePtr selectedImage) {
    if (!enabledIndexButton_) return;
    indexButton_->setImage(std::move(image), platform::kControlStateNormal);
    indexButton_->setImage(std::move(selectedImage), platform::kControlStateSelected);
}

// The strip has its own clipping, switched on in init(). Both must be off before something hanging
// below the segments, such as the index button, can show.
void CVSegmentedControl::setClipsToBounds(bool clips) {
    adoptStrip();
    Control::setClipsToBounds(clips);
    strip_->setClipsToBounds(clips);
}

void CVSegmentedControl::setSegments(const platform::Array &) {}

// ---- segments ----

void CVSegmentedControl::setNumberOfSegments(int n) { makeSegments(n, false); }

void CVSegmentedControl::setNumberOfSegments(int n, bool) { makeSegments(n, true); }

// Replaces all buttons and divisions but places none of them; that takes a requestLayout. The
// colours are read from the fields as they stand now, and the selected index is left alone.
void CVSegmentedControl::makeSegments(int n, bool custom) {
    adoptStrip();
    numberOfSegments_ = n;
    // The old buttons stay in the strip until the next layout clears it.
    segments_.clear();
    divisions_.clear();
    auto self = shared_from_this();
    for (int i = 0; i < n; ++i) {
        std::shared_ptr<Button> b;
        if (custom) {
            b = std::make_shared<SegmentedButton>();
        } else if (segmentClass_) {
            // A class whose objects are not buttons fails the cast, and the fallback below makes a
            // SegmentedButton instead.
            b = std::dynamic_pointer_cast<Button>(segmentClass_->create());
        }
        if (!b) b = std::make_shared<SegmentedButton>();
        b->setBackgroundColor(segmentItemBackgroundColor_);
        b->setTitleColor(titleColor_, platform::kControlStateNormal);
        b->setTitleColor(selectedTitleColor_, platform::kControlStateHighlighted);
        b->setTitleColor(selectedTitleColor_, platform::kControlStateSelected);
        b->addTarget(self, platform::Selector("onSegmentClick:"), platform::kControlEventTouchUpInside);
        segments_.push_back(b);
        // Divisions stand between segments only, so four segments get three, and divisions_[i]
        // belongs after segment i.
        if (divisionImage_ && i != n - 1) {
            auto d = std::make_shared<ImageView>(divisionImage_);
            d->setFrame(segmentedHalfSizeFrame(divisionImage_));
            divisions_.push_back(d);
        }
    }
}

// The pictures become the button's background, the layer adjustBGImageToFitSize may stretch during
// layout. setBackgroundImage below sets the button's foreground image instead, which is not
// stretched there.
void CVSegmentedControl::setImage(ImagePtr image, ImagePtr selectedImage, const std::string &title,
                                  unsigned index) {
    auto b = segmentAtIndex(static_cast<int>(index));
    // An index above INT32_MAX cannot keep its value in the cast to int, so it is refused
    // explicitly.
    if (!b || index > static_cast<unsigned>(INT32_MAX)) return;
    b->setBackgroundImage(image, platform::kControlStateNormal);
    b->setBackgroundImage(selectedImage, platform::kControlStateHighlighted);
    b->setBackgroundImage(selectedImage, platform::kControlStateSelected);
    b->setTitle(title, platform::kControlStateNormal);
    b->titleLabel()->setFont(platform::Font::systemFont(fontSize_));
}

void CVSegmentedControl::setBackgroundImage(ImagePtr image, ImagePtr selectedImage, const std::string &title,
                                            unsigned index) {
    auto b = segmentAtIndex(static_cast<int>(index));
    if (!b || index > static_cast<unsigned>(INT32_MAX)) return;
    b->setImage(image, platform::kControlStateNormal);
    b->setImage(selectedImage, platform::kControlStateHighlighted);
    b->setImage(selectedImage, platform::kControlStateSelected);
    b->setTitle(title, platform::kControlStateNormal);
    b->titleLabel()->setFont(platform::Font::systemFont(fontSize_));
}

// The range check that the other methods lean on: -1, for no selection, and indexes past the end
// give nullptr, so callers test the result instead of the index.
std::shared_ptr<Button> CVSegmentedControl::segmentAtIndex(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= segments_.size()) return nullptr;
    return segments_[static_cast<size_t>(index)];
}

// Compares the titles of the normal state; of equal titles the lowest index wins, and -1 means
// none matched. The count can exceed the buttons after clear(), hence the null test.
int CVSegmentedControl::indexOfSegmentForTitle(const std::string &title) const {
    for (int i = 0; i < numberOfSegments_; ++i) {
        auto b = segmentAtIndex(i);
        if (b && b->titleForState(platform::kControlStateNormal) == title) return i;
    }
    return -1;
}

// Drops the buttons and the selection without sending an event. The count stays as it was.
void CVSegmentedControl::clear() {
    adoptStrip();
    selectedSegmentIndex_ = -1;
    clearSubviews(*strip_);
    segments_.clear();
    divisions_.clear();
    removeArrows();
    if (slidedImageView_) slidedImageView_->removeFromSuperview();
}

// ---- layout ----

void CVSegmentedControl::removeArrows() {
    if (leftArrowView_) leftArrowView_->removeFromSuperview();
    if (rightArrowView_) rightArrowView_->removeFromSuperview();
}

// Both arrows centred on the control's ends, over the strip.
void CVSegmentedControl::placeArrows() {
    const Rect b = bounds();
    if (leftArrowView_) {
        leftArrowView_->setCenter({leftArrowView_->frame().width() / 2, b.height() / 2});
        addSubview(leftArrowView_);
    }
    if (rightArrowView_) {
        rightArrowView_->setCenter({width(*this) - rightArrowView_->frame().width() / 2, b.height() / 2});
        addSubview(rightArrowView_);
    }
}

// Rebuilds the strip from empty, so it can be called again after any change. With 10 before and
// after, three segments of 80 and a margin of 5, the segments start at 10, 95 and 180 and the
// content is 270 wide. If two may be visible, the visible width is 80 + 5 + 80 = 165, without the
// leading space.
void CVSegmentedControl::requestLayout() {
    adoptStrip();
    const CGFloat h = bounds().height();
    clearSubviews(*strip_);
    removeArrows();
    if (slidedImageView_) slidedImageView_->removeFromSuperview();
    if (indexButton_) indexButton_->removeFromSuperview();

    CGFloat x = beginBlackWidth_;
    CGFloat visible = 0;
    for (int i = 0; i < numberOfSegments_; ++i) {
        auto b = segmentAtIndex(i);
        CGFloat w = segmentWidth_;
        if (!segmentSizeIsEqual_) {
            CGFloat t = 0;
            if (b) {
                const std::string title = b->titleForState(platform::kControlStateNormal);
                if (!title.empty()) t = platform::measureText(title, b->titleLabel()->font()).width;
            }
            // segmentWidth_ is the least width here: with 60 and a padding of 10, a title of 50
            // gives 70 and a title of 30 stays at 60.
            w = std::max(segmentWidth_, t + 2 * titlePadding_);
        }
        if (b) {
            b->setFrame({x, 0, w, h});
            // Must follow setFrame, since the stretch target is taken from the frame.
            if (!segmentSizeIsEqual_) adjustBGImageToFitSize(*b);
            strip_->addSubview(b);
        }
        x += w;
        if (i < maxVisibleSegmnetNumber_) visible += w;
        if (static_cast<size_t>(i) < divisions_.size()) {
            const auto &d = divisions_[static_cast<size_t>(i)];
            // x already stands at the segment's right edge, so half a margin further is the middle
            // of the gap: 90 + 2.5 = 92.5 after the first segment above.
            d->setCenter({x + segmentMargin_ / 2, h / 2});
            strip_->addSubview(d);
        }
        if (i < numberOfSegments_ - 1) x += segmentMargin_;
        if (i < maxVisibleSegmnetNumber_ - 1) visible += segmentMargin_;
    }
    strip_->setContentSize({x + endBlackWidth_, h});

    // Here the control keeps its size and the strip fills it; arrows appear only when the content
    // is wider.
    if (sizeToFitSegments_) {
        strip_->setFrame(bounds());
        if (strip_->contentSize().width <= strip_->bounds().width())
            removeArrows();
        else
            placeArrows();
    } else {
        const bool arrows =
            showMoreArrow_ && maxVisibleSegmnetNumber_ > 0 && maxVisibleSegmnetNumber_ < numberOfSegments_;
        // Here the control takes its width from the visible segments, plus a gap on each side for
        // the arrows: 165 with gaps of 20 gives 205.
        if (maxVisibleSegmnetNumber_ > 0) setWidth(*this, visible + (arrows ? 2 * arrowGap_ : 0));
        // Read after the width change, so the strip gets the new measure: x 20 and width 165 in
        // that case.
        Rect r = bounds();
        if (arrows) {
            r.origin.x = arrowGap_;
            r.size.width = bounds().width() - 2 * arrowGap_;
            placeArrows();
        } else {
            removeArrows();
        }
        strip_->setFrame(r);
    }

    if (animatedSlided_ && numberOfSegments_ > 0) {
        if (underlineImageView_) setWidth(*underlineImageView_, strip_->frame().width());
        // Without a selection the first segment lends its frame, so the marker has a place, but it
        // stays hidden.
        const bool selected = selectedSegmentIndex_ != -1;
        auto b = segmentAtIndex(selected ? selectedSegmentIndex_ : 0);
        if (b) {
            if (enabledIndexButton_) {
                adjustIndexButtonWithRect(b->frame(), !selected);
                if (underlineImageView_)
                    underlineImageView_->setCenter({underlineImageView_->center().x, indexButton_->center().y});
            } else if (slidedImageView_) {
                Rect f = b->frame();
                if (!selected) f.size.height += 2;
                slidedImageView_->setFrame(f);
                strip_->insertSubview(slidedImageView_, 0);
                slidedImageView_->setHidden(!selected);
            }
        }
        // Goes in last at index 0, which puts the underline beneath the buttons and the marker.
        if (underlineImageView_) strip_->insertSubview(underlineImageView_, 0);
    }
    // Has to come last, as it compares the content size and the strip's frame set above.
    checkIfShowMoreArrow();
}

// Does nothing unless placeArrows has put the left arrow in place; both arrows are handled from
// that one test.
void CVSegmentedControl::checkIfShowMoreArrow() {
    if (!leftArrowView_ || !leftArrowView_->superview()) return;
    // The width that does not fit: content of 270 in a strip of 165 leaves 105. At offset 0 the
    // left arrow hides, from 105 on the right one, and in between both show.
    const CGFloat d = strip_->contentSize().width - strip_->frame().width();
    if (d <= 0) {
        leftArrowView_->setHidden(true);
        if (rightArrowView_) rightArrowView_->setHidden(true);
        return;
    }
    const CGFloat o = strip_->contentOffset().x;
    const bool leftHidden = o <= 0;
    const bool rightHidden = o >= d;
    leftArrowView_->setHidden(leftHidden);
    if (rightArrowView_) rightArrowView_->setHidden(rightHidden);
    const Rect b = bounds();
    if (!leftHidden) setLeft(*strip_, b.x() + arrowGap_);
    // A control 300 wide with gaps of 20 leaves the strip 280 when only the right arrow shows and
    // 260 when both do.
    if (!rightHidden) setWidth(*strip_, leftHidden ? b.width() - arrowGap_ : b.width() - 2 * arrowGap_);
    if (leftHidden && rightHidden) strip_->setFrame(b);
}

void CVSegmentedControl::scrollViewDidScroll(platform::ScrollView &) { checkIfShowMoreArrow(); }

// ---- selection ----

void CVSegmentedControl::setSelectedSegmentIndex(int n) {
    adoptStrip();
    const int p = selectedSegmentIndex_;
    // Choosing the current segment again sends the touch event instead of the value change, so a
    // listener can tell a repeated tap from a new choice.
    if (n == p) {
        sendActionsForControlEvents(platform::kControlEventTouchUpInside);
        return;
    }
    // Stored before anything else, because the index button's number is made from it and listeners
    // of the event at the end read the new value. An index without a button is stored too; the old
    // button is still deselected.
    selectedSegmentIndex_ = n;
    if (auto old = segmentAtIndex(p)) old->setSelected(false);
    auto b = segmentAtIndex(n);
    if (b) b->setSelected(true);
    if (animatedSlided_) {
        if (!b) {
            if (slidedImageView_) slidedImageView_->setHidden(true);
        } else if (enabledIndexButton_) {
            adjustIndexButtonWithRect(b->frame(), false);
        } else if (slidedImageView_) {
            Rect f = b->frame();
            f.size.height += 2;
            slidedImageView_->setHidden(false);
            strip_->bringSubviewToFront(slidedImageView_.get());
            // With no earlier segment to slide from, the picture is put in place directly;
            // otherwise it slides there in 0.15 s.
            if (p == -1) {
                slidedImageView_->setFrame(f);
            } else {
                // The block holds its own reference to the view, so the view outlives the
                // animation even if the control lets go of it.
                auto slide = slidedImageView_;
                platform::View::animateWithDuration(0.15, 0, kSegmentedSlideOptions,
                                                    [slide, f] { slide->setFrame(f); }, [](bool) {});
            }
        }
    }
    sendActionsForControlEvents(platform::kControlEventValueChanged);
}

// Sends no event, unlike setSelectedSegmentIndex, and changes nothing when the index has no
// button.
void CVSegmentedControl::unselectSegmentAtIndex(int index) {
    auto b = segmentAtIndex(index);
    if (!b) return;
    b->setSelected(false);
    selectedSegmentIndex_ = -1;
}

void CVSegmentedControl::onSegmentClick(const platform::Value &sender) {
    auto button = sender.objectAs<Button>();
    // Looks the button up by identity. Buttons of an earlier makeSegments can remain in the strip
    // until the next layout; they are not found here, so their taps are ignored.
    auto it = std::find(segments_.begin(), segments_.end(), button);
    if (!button || it == segments_.end()) return;
    setSelectedSegmentIndex(static_cast<int>(it - segments_.begin()));
}

// Shows the selected index counted from 1, so index 0 reads "1". The caller decides on hiding;
// without a selection the number would be 0, and requestLayout hides the button then.
void CVSegmentedControl::adjustIndexButtonWithRect(const Rect &r, bool hidden) {
    if (!enabledIndexButton_ || !indexButton_) return;
    char text[16];
    std::snprintf(text, sizeof text, "%d", selectedSegmentIndex_ + 1);
    indexButton_->setTitle(std::string(text), platform::kControlStateNormal);
    strip_->insertSubview(indexButton_, 0);
    // Inserted after the button at the same index, so the underline lies beneath it.
    if (underlineImageView_) strip_->insertSubview(underlineImageView_, 0);
    indexButton_->setHidden(hidden);
    // Centred under the segment, touching its lower edge: for a segment at x 95, 80 wide and 40
    // high, a button 24 high has its centre at (135, 52).
    indexButton_->setCenter({r.x() + r.width() / 2, r.y() + r.height() + indexButton_->frame().height() / 2});
}

// ---- scrolling ----

void CVSegmentedControl::scrollToSegmentIndex(int index, bool animated) {
    if (auto b = segmentAtIndex(index)) strip_->scrollRectToVisible(b->frame(), animated);
}

// Scrolls only when the segment starts left of the offset or ends beyond the width of the
// control's superview; without a superview, 10000 stands in, so the right-hand test hardly ever
// holds.
void CVSegmentedControl::scrollSegmentToVisible(int index, bool animated) {
    auto b = segmentAtIndex(index);
    if (!b) return;
    const CGFloat o = strip_->contentOffset().x;
    auto sup = superview();
    const CGFloat W = sup ? width(*sup) : 10000;
    const Rect f = b->frame();
    // At offset 0 and a width of 320, a segment at 300 that is 80 wide ends at 380, so the strip
    // scrolls. The rectangle asked for is wider than the segment by endBlackWidth_ + 30, which
    // brings some of what follows into view.
    if (f.x() > o && f.x() + f.width() - o > W)
        strip_->scrollRectToVisible({f.x(), f.y(), f.width() + endBlackWidth_ + 30, f.height()}, animated);
    else if (f.x() < o)
        strip_->scrollRectToVisible({f.x() - beginBlackWidth_ - 35, f.y(), f.width() + beginBlackWidth_, f.height()},
                                    animated);
}
