/*
 * Shows channels as a row of buttons in a scroll strip and moves those that do not fit into a
 * popover behind a More button. setNumberOfSegments() makes the buttons, requestLayout() places
 * them, and a tap travels through onSegmentClick() to setSelectedSegmentIndex(), which updates
 * marks, decorations and popover before sending its event. Picks in the popover return through
 * tableView_selectRow(). Segment indices count the More button, which sits at visibleButtonCounts_
 * - 1, so channels from that slot on have a segment index one higher than their channel number.
 */
#include "app/shell/CVMoreSegmentedControl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/shell/CVSegmentDetailMoreViewcontroller.h"
#include "app/shell/CVSegmentMoreViewController.h"
#include "app/shell/CVSegmentTableViewController.h"
#include "platform/foundation/log.h"
#include "platform/gfx/text.h"
#include "platform/ui/layout_file.h"
#include "widgets/UIView+x.h"

PLATFORM_DEFINE_CLASS(CVMoreSegmentedButton, platform::Control)
PLATFORM_DEFINE_CLASS(CVMoreSegmentedControl, platform::Control)

using platform::Button;
using platform::CGFloat;
using platform::ImagePtr;
using platform::ImageView;
using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

void registerMoreSegmentedMethods() {
    // Runs once per process, whichever button or bar is constructed first. The two action names
    // must stay equal to the Selector strings used in adopt() and makeSegmentButton().
    static const bool once = [] {
        platform::Class &b = CVMoreSegmentedButton::staticClass();
        b.add("onBackgroundTouchUpInside:", &CVMoreSegmentedButton::onBackgroundTouchUpInside);
        platform::Class &c = CVMoreSegmentedControl::staticClass();
        c.add("onSegmentClick:", &CVMoreSegmentedControl::onSegmentClick);
        c.declare("scrollViewDidScroll:");
        c.declare("popoverControllerShouldDismissPopover:");
        c.declare("popoverControllerDidDismissPopover:");
        c.declare("tableView:selectRow:");
        c.declare("tableViewControllerDidDismissPopover:");
        c.declareConformance("CVSegmentTableViewDelegate");
        return true;
    }();
    (void)once;
}

// The buttons' trace on the console: the source file, the line and the
// method, and for set-up and layout the frames.
void moreSegmentTrace(int line, const char *method) {
    platform::appLog("CVMoreSegmentedControl.cpp:%d fun:%s start.\n", line, method);
}
void moreSegmentTraceRect(int line, const Rect &r) {
    platform::appLog("CVMoreSegmentedControl.cpp:%d rect(%f,%f,%f,%f)\n", line, static_cast<double>(r.x()),
                     static_cast<double>(r.y()), static_cast<double>(r.width()), static_cast<double>(r.height()));
}
// Macros, because __LINE__ and __func__ must name the method being traced; inside a helper
// function they would name the helper.
#define MORE_SEGMENT_TRACE() moreSegmentTrace(__LINE__, __func__)
#define MORE_SEGMENT_TRACE_RECT(r) moreSegmentTraceRect(__LINE__, (r))

// The More button's pictures and title.
constexpr const char *kMoreButtonImage = "app_bottom_more";
constexpr const char *kMoreButtonSelectedImage = "app_bottom_more_clicked";
constexpr const char *kMoreButtonTitle = "更多";

// The popover: each entry's width, its height and the most entries shown.
constexpr CGFloat kMorePopoverEntryWidth = 97;
constexpr CGFloat kMorePopoverHeight = 84;
constexpr size_t kMorePopoverMostEntries = 4;

// The highlight's slide: layout subviews (1) and user interaction allowed.
constexpr unsigned kMoreSegmentSlideOptions = 1u | platform::kViewAnimationOptionAllowUserInteraction;

// Half the picture's size at the origin (pictures are drawn at twice the points).
Rect moreSegmentHalfSizeFrame(const ImagePtr &image) {
    // No picture gives an empty frame, so callers can pass on a null image.
    if (!image) return {};
    return {0, 0, image->size().width / 2, image->size().height / 2};
}

} // namespace

void registerChannelBarClasses() {
    // The button gets its own factory so that objects made through the class registry go through
    // create() and have their parts attached from the start.
    platform::Class::registerClass(CVMoreSegmentedButton::staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(CVMoreSegmentedButton::create());
    });
    platform::Class::registerClass<CVSegmentDetailMoreViewcontroller>();
    platform::Class::registerClass<CVSegmentTableViewController>();
    platform::Class::registerClass<CVSegmentMoreViewController>();
}

// ---- the button ----

CVMoreSegmentedButton::CVMoreSegmentedButton() : CVMoreSegmentedButton(Rect{}) {}

// No shared_ptr owns the object yet at this point, so setUp() only makes the parts; attaching them
// is left to adopt().
CVMoreSegmentedButton::CVMoreSegmentedButton(const Rect &frame) : platform::Control(frame) { setUp(); }

std::shared_ptr<CVMoreSegmentedButton> CVMoreSegmentedButton::create(const Rect &frame) {
    auto b = std::make_shared<CVMoreSegmentedButton>(frame);
    b->adopt();
    return b;
}

void CVMoreSegmentedButton::setUp() {
    registerMoreSegmentedMethods();
    MORE_SEGMENT_TRACE();
    MORE_SEGMENT_TRACE_RECT(frame());
    backgroundView_ = Button::buttonWithType(platform::ButtonType::Custom);
    backgroundView_->setFrame(bounds());
    imageView_ = std::make_shared<ImageView>();
    imageView_->setHidden(bOnlyImage_);
    titleLabel_ = std::make_shared<platform::Label>();
    titleLabel_->setBackgroundColor(platform::Color::clearColor());
    titleLabel_->setTextAlignment(platform::TextAlignment::Center);
    // The label's default font is remembered because each layout sets the font again. The selected
    // one is 4 points smaller, so 17 becomes 13, to suit the low title line under the picture.
    normalFont_ = titleLabel_->font();
    selectedFont_ = normalFont_.withSize(normalFont_.pointSize() - 4);
}

// The parts go into the button, and the background button's touches reach
// this button's targets: both need the button's own reference, which its
// constructor cannot hand out. The first use does it (the creation, a
// layout, the move into a window).
void CVMoreSegmentedButton::adopt() {
    if (adopted_) return;
    // Set before the views are added, so a layout or window move triggered by adding them returns
    // at once instead of attaching everything twice.
    adopted_ = true;
    // The background goes in first so that the picture and the title are drawn over it.
    addSubview(backgroundView_);
    addSubview(imageView_);
    addSubview(titleLabel_);
    backgroundView_->addTarget(shared_from_this(), Selector("onBackgroundTouchUpInside:"),
                               platform::kControlEventTouchUpInside);
}

void CVMoreSegmentedButton::didMoveToWindow() {
    Control::didMoveToWindow();
    adopt();
}

void CVMoreSegmentedButton::onBackgroundTouchUpInside(const Value &) {
    // Sent again from this control, so the bar receives the whole segment button as the sender,
    // which onSegmentClick() looks up in its list, and not the inner background button.
    sendActionsForControlEvents(platform::kControlEventTouchUpInside);
}

void CVMoreSegmentedButton::setBOnlyImage(bool b) {
    bOnlyImage_ = b;
    layoutSubviews();
}

void CVMoreSegmentedButton::setBMoreButton(bool b) {
    bMoreButton_ = b;
    layoutSubviews();
}

// One title serves every state; the state argument is ignored here and in titleForState().
void CVMoreSegmentedButton::setTitle_forState(const std::string &title, unsigned) {
    MORE_SEGMENT_TRACE();
    title_ = title;
    titleLabel_->setText(title);
    layoutSubviews();
}

std::string CVMoreSegmentedButton::titleForState(unsigned) const { return title_; }

void CVMoreSegmentedButton::setTitleColor_forState(const platform::Color &color, unsigned state) {
    MORE_SEGMENT_TRACE();
    if (state == platform::kControlStateNormal) titleLabel_->setTextColor(color);
    else highlightedTitleColor_ = color;
}

void CVMoreSegmentedButton::setBackgroundImage_forState(ImagePtr image, unsigned state) {
    MORE_SEGMENT_TRACE();
    if (state == platform::kControlStateNormal) {
        backgroundView_->setBackgroundImage(std::move(image), platform::kControlStateNormal);
    } else {
        // Any state but normal fills both the selected and the highlighted slot, so a pressed
        // button already looks selected. The first call copies the pointer because the second one
        // moves it away.
        backgroundView_->setBackgroundImage(image, platform::kControlStateSelected);
        backgroundView_->setBackgroundImage(std::move(image), platform::kControlStateHighlighted);
    }
    // In picture-only mode the title's visibility depends on whether a normal background exists,
    // so a new picture needs a new layout.
    layoutSubviews();
}

ImagePtr CVMoreSegmentedButton::backgroundImageForState(unsigned state) const {
    // Reads the selected slot for every state but normal, matching where the setter stores it.
    return backgroundView_->backgroundImageForState(state == platform::kControlStateNormal ? platform::kControlStateNormal
                                                                                          : platform::kControlStateSelected);
}

void CVMoreSegmentedButton::setImage_forState(ImagePtr image, unsigned) {
    MORE_SEGMENT_TRACE();
    imageView_->setImage(std::move(image));
    layoutSubviews();
}

std::optional<platform::Color> CVMoreSegmentedButton::titleColorForState(unsigned) const { return std::nullopt; }
std::optional<platform::Color> CVMoreSegmentedButton::titleShadowColorForState(unsigned) const { return std::nullopt; }
ImagePtr CVMoreSegmentedButton::imageForState(unsigned) const { return nullptr; }
void CVMoreSegmentedButton::setTitleShadowColor_forState(const platform::Color &, unsigned) {}

void CVMoreSegmentedButton::setSelected(bool selected) {
    Control::setSelected(selected);
    // Selection changes the frames and fonts as well as the picture, so it is laid out at once.
    layoutSubviews();
}

void CVMoreSegmentedButton::layoutSubviews() {
    // A button built without create() may get its first layout before it enters a window, so the
    // parts are attached here too.
    adopt();
    Control::layoutSubviews();
    MORE_SEGMENT_TRACE();
    const Rect b = bounds();
    MORE_SEGMENT_TRACE_RECT(b);
    if (backgroundView_->frame() != b) backgroundView_->setFrame(b);
    // In picture-only mode the background shows the selection and the separate image view stays
    // hidden. The title appears only on a button that has no normal background, which would
    // otherwise be blank.
    if (bOnlyImage_) {
        imageView_->setHidden(true);
        backgroundView_->setSelected(isSelected());
        titleLabel_->setFont(isSelected() ? selectedFont_ : normalFont_);
        if (bMoreButton_) {
            // The More button shows its pictures only.
            titleLabel_->setHidden(true);
        } else if (!backgroundView_->backgroundImageForState(platform::kControlStateNormal)) {
            titleLabel_->setFrame(b);
            titleLabel_->setHidden(false);
        } else {
            // The pictures carry the channel's name.
            titleLabel_->setHidden(true);
        }
        return;
    }
    const CGFloat h = b.height();
    if (isSelected()) {
        const CGFloat side = h - 21;
        imageView_->setHidden(false);
        imageView_->setFrame({(b.width() - side) / 2, 1, side, side});
        titleLabel_->setFrame({0, h - 21, b.width(), 21});
        titleLabel_->setFont(selectedFont_);
    } else {
        imageView_->setHidden(true);
        imageView_->setFrame(b);
        titleLabel_->setFrame(b);
        titleLabel_->setFont(normalFont_);
    }
    // Runs after both looks, so the More button hides its title in this mode as well.
    titleLabel_->setHidden(bMoreButton_);
}

// ---- the bar: set-up ----

CVMoreSegmentedControl::CVMoreSegmentedControl() : CVMoreSegmentedControl(Rect{}) {}

CVMoreSegmentedControl::CVMoreSegmentedControl(const Rect &frame) : platform::Control(frame) { init(); }

void CVMoreSegmentedControl::init() {
    registerMoreSegmentedMethods();
    // The strip is made with the bounds of this moment, which are empty for a bar built without a
    // frame; initWithCoder() and requestLayout() correct them. Scrolling is off until
    // scrollEnabled() turns it on.
    scrollView_ = std::make_shared<platform::ScrollView>(bounds());
    scrollView_->setBackgroundColor(platform::Color::clearColor());
    scrollView_->setShowsHorizontalScrollIndicator(false);
    scrollView_->setShowsVerticalScrollIndicator(false);
    scrollView_->setAlwaysBounceVertical(false);
    scrollView_->setScrollEnabled(false);
    scrollView_->setClipsToBounds(true);
}

void CVMoreSegmentedControl::initWithCoder(const platform::LayoutNode &node) {
    Control::initWithCoder(node);
    // The file gave the frame after the strip was made.
    scrollView_->setFrame(bounds());
}

// The strip goes into the bar with the bar as its delegate, which needs the
// bar's own reference that a constructor cannot hand out: the first use (any
// operation, or the move into a window) does it.
void CVMoreSegmentedControl::adoptStrip() {
    if (stripAdopted_) return;
    // Set first, so that a call coming back here while the strip is being inserted does nothing.
    stripAdopted_ = true;
    // Index 0 keeps the strip beneath anything else the bar holds, the arrows included.
    insertSubview(scrollView_, 0);
    scrollView_->setDelegate(shared_from_this());
}

const std::shared_ptr<platform::ScrollView> &CVMoreSegmentedControl::scrollView() {
    // Callers from outside get a strip that is already in the bar with its delegate set.
    adoptStrip();
    return scrollView_;
}

void CVMoreSegmentedControl::didMoveToWindow() {
    Control::didMoveToWindow();
    adoptStrip();
}

std::shared_ptr<CVSegmentDetailMoreViewcontroller> CVMoreSegmentedControl::moreList() const {
    // Null until makeMorePopover() has run, so callers must check the result.
    if (!morePopoverController_) return nullptr;
    return std::dynamic_pointer_cast<CVSegmentDetailMoreViewcontroller>(morePopoverController_->contentViewController());
}

bool CVMoreSegmentedControl::bMoreButton() const {
    // With nothing selected the index is -1, the lookup gives null and the answer is false.
    auto b = segmentAtIndex(selectedSegmentIndex_);
    return b && b->bMoreButton();
}

// ---- segments ----

std::shared_ptr<CVMoreSegmentedButton> CVMoreSegmentedControl::makeSegmentButton() {
    auto b = CVMoreSegmentedButton::create();
    // The colours are those the bar holds now, so they have to be set before setNumberOfSegments()
    // makes the buttons.
    b->setTitleColor_forState(titleColor_, platform::kControlStateNormal);
    b->setTitleColor_forState(selectedTitleColor_, platform::kControlStateHighlighted);
    b->setTitleColor_forState(selectedTitleColor_, platform::kControlStateSelected);
    b->addTarget(shared_from_this(), Selector("onSegmentClick:"), platform::kControlEventTouchUpInside);
    return b;
}

void CVMoreSegmentedControl::setNumberOfSegments(int32_t n) {
    adoptStrip();
    numberOfSegments_ = n;
    // The strip itself is emptied by the next layout.
    segments_.clear();
    divisions_.clear();
    hasMoreButton_ = false;

    // How many buttons fit; the rest of the width widens each of them. A bar
    // narrower than one segment, or a segment width not above 0, counts as
    // one slot and widens nothing.
    const CGFloat w = frame().width();
    int32_t fit = 1;
    if (segmentWidth_ > 0 && w >= segmentWidth_) {
        // With a bar of 320 and a segment width of 70, 4 fit, 40 points remain, and each segment
        // grows by 10 to 80. The share is cut to whole points: a bar of 330 gives 12, not 12.5.
        // The widened value replaces segmentWidth_, so requestLayout() and a later call here start
        // from it.
        fit = static_cast<int32_t>(w / segmentWidth_);
        const int32_t extra = static_cast<int32_t>((w - static_cast<CGFloat>(fit) * segmentWidth_) / static_cast<CGFloat>(fit));
        segmentWidth_ += static_cast<float>(extra);
    }

    for (int32_t i = 0; i < n; ++i) {
        segments_.push_back(makeSegmentButton());
        // A division belongs between two segments, so the last one gets none.
        if (divisionImage_ && i != n - 1) {
            auto d = std::make_shared<ImageView>(divisionImage_);
            d->setFrame(moreSegmentHalfSizeFrame(divisionImage_));
            divisions_.push_back(d);
        }
    }

    if (bDisableMoreButton_) {
        // Counting every segment as visible keeps all valid indices below visibleButtonCounts_, so
        // no selection is treated as part of the More list.
        visibleButtonCounts_ = static_cast<int32_t>(segments_.size());
    } else if (fit < n) {
        auto more = makeSegmentButton();
        more->setBMoreButton(true);
        // The More button takes the last fitting slot and pushes the other channels one place on.
        // With 6 channels and room for 4, the list holds 7 buttons: channels 0 to 2, More at index
        // 3, then channels 3 to 5 at indices 4 to 6. numberOfSegments_ stays 6, as it counts
        // channels.
        segments_.insert(segments_.begin() + (fit - 1), more);
        hasMoreButton_ = true;
        visibleButtonCounts_ = fit;
    } else {
        visibleButtonCounts_ = fit;
    }
}

void CVMoreSegmentedControl::setSegments(const std::vector<std::shared_ptr<CVMoreSegmentedButton>> &buttons) {
    segments_.insert(segments_.end(), buttons.begin(), buttons.end());
    numberOfSegments_ = static_cast<int32_t>(buttons.size());
}

void CVMoreSegmentedControl::setImage_selectedImage_withTitle_forSegmentAtIndex(ImagePtr normal, ImagePtr selected,
                                                                               const std::string &title,
                                                                               int32_t index) {
    auto b = segmentAtIndex(index);
    if (!b) return;
    b->setBackgroundImage_forState(std::move(normal), platform::kControlStateNormal);
    b->setBackgroundImage_forState(std::move(selected), platform::kControlStateSelected);
    // The index counts the More button. Filling in the first segment behind it also gives the More
    // button its own pictures and title, so a caller going upwards through the indices, which has
    // just given the More slot a channel's pictures, ends with the right ones.
    if (index == visibleButtonCounts_ && hasMoreButton_) {
        if (auto more = segmentAtIndex(visibleButtonCounts_ - 1)) {
            more->setBackgroundImage_forState(platform::Image::named(kMoreButtonImage), platform::kControlStateNormal);
            more->setBackgroundImage_forState(platform::Image::named(kMoreButtonSelectedImage),
                                              platform::kControlStateSelected);
            more->setTitle_forState(kMoreButtonTitle, platform::kControlStateNormal);
        }
    }
    b->setTitle_forState(b->bMoreButton() ? std::string() : title, platform::kControlStateNormal);
    // The button's next layout puts its own font back.
    b->titleLabel()->setFont(platform::Font::systemFont(fontSize_));
}

void CVMoreSegmentedControl::setImage_selectedImage_forSegmentAtIndex(ImagePtr normal, ImagePtr selected,
                                                                     int32_t index) {
    auto b = segmentAtIndex(index);
    if (!b) return;
    // A null picture leaves the present one in place, unlike the method above, which passes both
    // on as given.
    if (normal) b->setBackgroundImage_forState(std::move(normal), platform::kControlStateNormal);
    if (selected) b->setBackgroundImage_forState(std::move(selected), platform::kControlStateSelected);
}

std::shared_ptr<CVMoreSegmentedButton> CVMoreSegmentedControl::segmentAtIndex(int32_t index) const {
    // Null for anything out of range, -1 included; callers rely on this when nothing is selected.
    if (index < 0 || static_cast<size_t>(index) >= segments_.size()) return nullptr;
    return segments_[static_cast<size_t>(index)];
}

int32_t CVMoreSegmentedControl::indexOfSegmentForTitle(const std::string &title) const {
    for (int32_t i = 0; i < numberOfSegments_; ++i) {
        auto b = segmentAtIndex(i);
        if (b && b->titleForState(platform::kControlStateNormal) == title) return i;
    }
    return -1;
}

void CVMoreSegmentedControl::clear() {
    adoptStrip();
    // -1 means no selection throughout this class. No event is sent for the change.
    selectedSegmentIndex_ = -1;
    clearSubviews(*scrollView_);
    segments_.clear();
    divisions_.clear();
    removeArrows();
    if (slidedImageView_) slidedImageView_->removeFromSuperview();
}

// ---- layout ----

void CVMoreSegmentedControl::removeArrows() {
    if (leftArrowView_) leftArrowView_->removeFromSuperview();
    if (rightArrowView_) rightArrowView_->removeFromSuperview();
}

// Both arrows centred on the bar's ends, over the strip.
void CVMoreSegmentedControl::placeArrows() {
    const CGFloat h = bounds().height();
    if (leftArrowView_) {
        // Half the arrow's own width in from the edge: an arrow 20 wide covers 0 to 20 on the left
        // and, in a bar of 320, 300 to 320 on the right.
        leftArrowView_->setCenter({leftArrowView_->frame().width() / 2, h / 2});
        addSubview(leftArrowView_);
    }
    if (rightArrowView_) {
        rightArrowView_->setCenter({bounds().width() - rightArrowView_->frame().width() / 2, h / 2});
        addSubview(rightArrowView_);
    }
}

void CVMoreSegmentedControl::requestLayout() {
    // Starts from an empty strip and puts everything back, so repeated calls do not pile up views.
    adoptStrip();
    clearSubviews(*scrollView_);
    removeArrows();
    if (slidedImageView_) slidedImageView_->removeFromSuperview();
    if (indexButton_) indexButton_->removeFromSuperview();

    const CGFloat h = bounds().height();
    CGFloat x = 0, visible = 0;
    for (int32_t i = 0; i < numberOfSegments_; ++i) {
        auto b = segmentAtIndex(i);
        CGFloat w = segmentWidth_;
        if (!segmentSizeIsEqual_ && b) {
            const std::string title = b->titleForState(platform::kControlStateNormal);
            const CGFloat t = title.empty() ? 0 : platform::measureText(title, b->titleLabel()->font()).width;
            // The segment width is a minimum when sizes may differ: at a minimum of 70 and a
            // padding of 10, a title 60 wide gives 80, while one 30 wide stays at 70.
            w = std::max<CGFloat>(segmentWidth_, t + 2 * titlePadding_);
        }
        if (b) {
            b->setFrame({x, 0, w, h});
            scrollView_->addSubview(b);
        }
        x += w;
        // x measures the whole content, visible only the first maxVisibleSegmnetNumber_ segments
        // and the margins between them. Three visible segments of 80 with a margin of 2 give 244:
        // three widths and two margins.
        if (i < maxVisibleSegmnetNumber_) visible += w;
        if (static_cast<size_t>(i) < divisions_.size()) {
            const auto &d = divisions_[static_cast<size_t>(i)];
            // x is already past the segment but not yet past the margin, so this is the middle of
            // the gap: 81 after a first segment of 80 with a margin of 2.
            d->setCenter({x + segmentMargin_ / 2, h / 2});
            scrollView_->addSubview(d);
        }
        if (i < numberOfSegments_ - 1) x += segmentMargin_;
        if (i < maxVisibleSegmnetNumber_ - 1) visible += segmentMargin_;
    }
    scrollView_->setContentSize({x, h});

    if (sizeToFitSegments_) {
        // The bar grows or shrinks to its content, which leaves nothing to scroll, so no arrows
        // are placed.
        setWidth(*this, x);
        scrollView_->setFrame(bounds());
    } else {
        const bool arrows = showMoreArrow_ && maxVisibleSegmnetNumber_ > 0 && maxVisibleSegmnetNumber_ < numberOfSegments_;
        // The arrows get room outside the visible segments: 244 with a gap of 15 makes the bar
        // 274, and the strip inset by 15 on both sides is 244 again. With a limit of 0 the bar
        // keeps its width. The bounds must be read after this change.
        if (maxVisibleSegmnetNumber_ > 0) setWidth(*this, visible + (arrows ? 2 * arrowGap_ : 0));
        Rect r = bounds();
        if (arrows) {
            r.origin.x += arrowGap_;
            r.size.width -= 2 * arrowGap_;
            scrollView_->setFrame(r);
            placeArrows();
        } else {
            scrollView_->setFrame(r);
            removeArrows();
        }
    }
    // These two come last because the underline takes its width from the strip's final frame, and
    // the arrows compare that frame with the content size.
    placeDecorations();
    checkIfShowMoreArrow();
}

void CVMoreSegmentedControl::placeDecorations() {
    if (!animatedSlided_ || numberOfSegments_ <= 0) return;
    if (underlineImageView_) setWidth(*underlineImageView_, scrollView_->frame().width());
    const bool selected = selectedSegmentIndex_ != -1;
    // Without a selection the first segment serves as the place, and the index button or slide
    // picture is put there hidden.
    auto b = segmentAtIndex(selected ? selectedSegmentIndex_ : 0);
    if (b) {
        if (enabledIndexButton_) {
            adjustIndexButtonWithRect(b->frame(), !selected);
            if (underlineImageView_ && indexButton_)
                underlineImageView_->setCenter({underlineImageView_->center().x, indexButton_->center().y});
        } else if (slidedImageView_) {
            Rect f = b->frame();
            if (!selected) f.size.height += 2;
            slidedImageView_->setFrame(f);
            // Index 0 puts the picture behind the buttons. The underline is inserted at 0 after it
            // and so ends up lowest.
            scrollView_->insertSubview(slidedImageView_, 0);
            slidedImageView_->setHidden(!selected);
        }
    }
    if (underlineImageView_) scrollView_->insertSubview(underlineImageView_, 0);
}

void CVMoreSegmentedControl::checkIfShowMoreArrow() {
    if (!leftArrowView_ || !leftArrowView_->superview()) return;
    // The distance the strip can scroll. With content of 640 in a strip of 244 it is 396: the left
    // arrow hides at offset 0 or less, the right one from 396 on, so overscrolling at either end
    // keeps the same state.
    const CGFloat s = scrollView_->contentSize().width - scrollView_->frame().width();
    if (s <= 0) {
        leftArrowView_->setHidden(true);
        if (rightArrowView_) rightArrowView_->setHidden(true);
        return;
    }
    const CGFloat offset = scrollView_->contentOffset().x;
    leftArrowView_->setHidden(offset <= 0);
    if (rightArrowView_) rightArrowView_->setHidden(offset >= s);
}

void CVMoreSegmentedControl::scrollViewDidScroll(platform::ScrollView &) { checkIfShowMoreArrow(); }

// ---- selection ----

void CVMoreSegmentedControl::setSelectedSegmentIndex(int32_t s) {
    adoptStrip();
    const int32_t old = selectedSegmentIndex_;
    if (s == old) {
        auto current = segmentAtIndex(old);
        // Choosing the More button again toggles its popover. Choosing the same segment sends
        // touch-up instead of value-changed, so listeners can tell a repeat from a change.
        if (current && current->bMoreButton()) showPopoverViewController(s);
        sendActionsForControlEvents(platform::kControlEventTouchUpInside);
        return;
    }
    selectedSegmentIndex_ = s;
    // With 4 visible buttons, index 5 is row 1 of the More list.
    bSelectedButtonInMoreView_ = s >= visibleButtonCounts_;
    auto b = segmentAtIndex(s);
    if (b && b->bMoreButton()) {
        // The previous channel stays shown selected while the list is open.
        selectedIndexBeforeMoreButton_ = old;
    } else if (bSelectedButtonInMoreView_) {
        // A channel of the More list: only the More button is marked.
        if (auto more = segmentAtIndex(visibleButtonCounts_ - 1)) more->setSelected(true);
        if (auto before = segmentAtIndex(selectedIndexBeforeMoreButton_)) before->setSelected(false);
        // The old selection too, when it was a button of the strip (reached
        // without the list being opened, by switchToSegmentIndex): else it
        // would stay shown selected beside the More button.
        if (auto previous = segmentAtIndex(old); previous && !previous->bMoreButton()) previous->setSelected(false);
        selectedIndexBeforeMoreButton_ = -1;
        // Records that the mark sits on the More button. The next pick from the strip then clears
        // that button instead of the old index, and a closing popover leaves the new selection
        // alone.
        bSelectedMoreButton_ = true;
    } else {
        if (b) b->setSelected(true);
        std::shared_ptr<CVMoreSegmentedButton> unselect = segmentAtIndex(old);
        if (bSelectedMoreButton_) {
            unselect = segmentAtIndex(visibleButtonCounts_ - 1);
            bSelectedMoreButton_ = false;
        }
        // The comparison keeps the button selected just above from being cleared again.
        if (unselect && unselect != b) unselect->setSelected(false);
    }
    if (animatedSlided_) moveDecorationsTo(b, old);
    if (b && b->bMoreButton()) showPopoverViewController(s);
    // Only a pick left of the More slot resets the list. A pick made in the list comes through
    // here too, with an index of at least visibleButtonCounts_, and must not undo itself.
    if (s < visibleButtonCounts_ - 1 && morePopoverController_ && !morePopoverController_->isPopoverVisible())
        if (auto list = moreList()) list->reset();
    // Sent last, so a listener reads marks and index that are already up to date. It is sent for
    // the More button too; bMoreButton() tells that case apart.
    sendActionsForControlEvents(platform::kControlEventValueChanged);
}

void CVMoreSegmentedControl::moveDecorationsTo(const std::shared_ptr<CVMoreSegmentedButton> &b, int32_t previous) {
    if (!b) {
        if (slidedImageView_) slidedImageView_->setHidden(true);
        return;
    }
    if (enabledIndexButton_) {
        adjustIndexButtonWithRect(b->frame(), false);
        return;
    }
    if (!slidedImageView_) return;
    Rect f = b->frame();
    f.size.height += 2;
    slidedImageView_->setHidden(false);
    // With no earlier selection there is no place to slide from, so the picture is put there
    // directly.
    if (previous == -1) {
        slidedImageView_->setFrame(f);
        return;
    }
    // The animation holds its own reference to the view and does not depend on the bar's member.
    auto slide = slidedImageView_;
    platform::View::animateWithDuration(0.15, 0, kMoreSegmentSlideOptions, [slide, f] { slide->setFrame(f); },
                                        [](bool) {});
}

void CVMoreSegmentedControl::onSegmentClick(const Value &sender) {
    auto button = sender.objectAs<CVMoreSegmentedButton>();
    auto it = std::find(segments_.begin(), segments_.end(), button);
    // A sender that is not one of this bar's segments is ignored. The position found counts the
    // More button, as setSelectedSegmentIndex() expects.
    if (!button || it == segments_.end()) return;
    setSelectedSegmentIndex(static_cast<int32_t>(it - segments_.begin()));
}

void CVMoreSegmentedControl::switchToSegmentIndex(int32_t c) {
    // c counts channels without the More button. Below its slot both numberings agree; from there
    // on the channel lives in the list. With 4 visible buttons, channel 2 is segment 2, while
    // channel 3 is row 0 of the list and segment 4.
    if (!hasMoreButton_ || c < visibleButtonCounts_ - 1) {
        setSelectedSegmentIndex(c);
        return;
    }
    makeMorePopover();
    auto list = moreList();
    if (!list) return;
    // Asked for before segmentedControl() is read, since a view controller makes its view only
    // when it is first requested.
    list->view();
    // The list reports the pick back (tableView:selectRow:), which selects
    // segment c + 1 as a user's pick would and toggles the popover open;
    // the popover is then closed again.
    if (list->segmentedControl()) list->segmentedControl()->setSelectedSegmentIndex(c + 1 - visibleButtonCounts_);
    // The popover is known to be open, so this call closes it and the index is not used.
    if (morePopoverController_->isPopoverVisible()) showPopoverViewController(0);
}

// ---- the More popover ----

void CVMoreSegmentedControl::makeMorePopover() {
    // Made at the first need and kept, so the segments must exist before the list is first opened.
    if (morePopoverController_) return;
    auto list = std::make_shared<CVSegmentDetailMoreViewcontroller>();
    list->setMyDelegate(std::static_pointer_cast<CVMoreSegmentedControl>(shared_from_this()));
    std::vector<std::shared_ptr<CVMoreSegmentedButton>> entries;
    // The entries start right behind the More button: with 7 segments and 4 visible, segments 4 to
    // 6 become rows 0 to 2. The max() keeps a negative count from turning into a huge unsigned
    // index.
    for (size_t i = static_cast<size_t>(std::max(visibleButtonCounts_, 0)); i < segments_.size(); ++i)
        entries.push_back(segments_[i]);
    list->setSubtitlesArray(entries);
    morePopoverController_ = std::make_shared<platform::PopoverController>(list);
    morePopoverController_->setDelegate(shared_from_this());
    platform::PopoverContainerLook look;
    look.backgroundImageName.clear();
    look.backgroundMargins = {13, 13, 13, 13};
    look.leftBackgroundCapSize = 31;
    look.topBackgroundCapSize = 31;
    look.contentMargins = {-1, -1, -1, -2}; // top, left, bottom, right
    look.arrowMargin = 4;
    morePopoverController_->setContainerLook(look);
    // The width follows the number of entries up to the limit: 3 entries give 291, and 4 or more
    // give 388.
    const size_t shown = std::min(entries.size(), kMorePopoverMostEntries);
    morePopoverController_->setPopoverContentSize({static_cast<CGFloat>(shown) * kMorePopoverEntryWidth, kMorePopoverHeight});
}

void CVMoreSegmentedControl::showPopoverViewController(int32_t index) {
    makeMorePopover();
    // Works as a toggle: an open popover is closed and the index ignored. Only when opening does
    // the index choose the button the arrow points at.
    if (morePopoverController_->isPopoverVisible()) {
        morePopoverController_->dismissPopoverAnimated(false);
        return;
    }
    auto b = segmentAtIndex(index);
    morePopoverController_->presentPopoverFromRect(b ? b->frame() : Rect{}, *this, platform::kPopoverArrowDirectionAny,
                                                   false);
}

void CVMoreSegmentedControl::tableView_selectRow(platform::ViewController &, int32_t row) {
    // Selecting comes before closing. It sets bSelectedMoreButton_, so the dismissal notice does
    // not put the earlier index back over the new pick.
    setSelectedSegmentIndex(visibleButtonCounts_ + row);
    showPopoverViewController(0);
}

void CVMoreSegmentedControl::tableViewControllerDidDismissPopover(platform::ViewController &) {}

bool CVMoreSegmentedControl::popoverControllerShouldDismissPopover(platform::PopoverController &) { return true; }

void CVMoreSegmentedControl::popoverControllerDidDismissPopover(platform::PopoverController &) {
    // A dismissal without a pick: the earlier selection comes back, silently.
    if (bSelectedMoreButton_) return;
    // The earlier button kept its mark while the list was open, so the index is restored without
    // touching it. With channel 2 selected and More at index 3, opening and closing the list takes
    // the index from 2 to 3 and back to 2.
    selectedSegmentIndex_ = selectedIndexBeforeMoreButton_;
    selectedIndexBeforeMoreButton_ = -1;
}

// ---- scrolling and clipping ----

void CVMoreSegmentedControl::scrollToSegmentIndex(int32_t index, bool animated) {
    // An index without a segment scrolls nowhere.
    if (auto b = segmentAtIndex(index)) scrollView()->scrollRectToVisible(b->frame(), animated);
}

void CVMoreSegmentedControl::scrollEnabled(bool enabled) { scrollView()->setScrollEnabled(enabled); }

void CVMoreSegmentedControl::setClipsToBounds(bool clips) {
    Control::setClipsToBounds(clips);
    // The strip clips on its own, so turning clipping off for the bar alone would still cut the
    // segments at the strip's edge.
    scrollView_->setClipsToBounds(clips);
}

// ---- the optional decorations ----

void CVMoreSegmentedControl::setLeftArrow(ImagePtr image) {
    if (!leftArrowView_) leftArrowView_ = std::make_shared<ImageView>();
    leftArrowView_->setImage(image);
    // Only the size matters here; the arrow gets its position and enters the bar at the next
    // requestLayout() that shows arrows.
    leftArrowView_->setFrame(moreSegmentHalfSizeFrame(image));
}

void CVMoreSegmentedControl::setRightArrow(ImagePtr image) {
    if (!rightArrowView_) rightArrowView_ = std::make_shared<ImageView>();
    rightArrowView_->setImage(image);
    rightArrowView_->setFrame(moreSegmentHalfSizeFrame(image));
}

ImagePtr CVMoreSegmentedControl::leftArrow() const { return leftArrowView_ ? leftArrowView_->image() : nullptr; }
ImagePtr CVMoreSegmentedControl::rightArrow() const { return rightArrowView_ ? rightArrowView_->image() : nullptr; }

void CVMoreSegmentedControl::setSlidedImage(ImagePtr image) {
    if (!slidedImageView_) {
        slidedImageView_ = std::make_shared<ImageView>();
        slidedImageView_->setBackgroundColor(platform::Color::clearColor());
    }
    // The picture has no frame yet; it is placed by the next layout or selection change, and only
    // when animatedSlided_ is set.
    slidedImageView_->setImage(std::move(image));
}

ImagePtr CVMoreSegmentedControl::slidedImage() const { return slidedImageView_ ? slidedImageView_->image() : nullptr; }

void CVMoreSegmentedControl::setSegmentControlUnderline(ImagePtr image) {
    if (!underlineImageView_) {
        underlineImageView_ = std::make_shared<ImageView>();
        underlineImageView_->setBackgroundColor(platform::Color::clearColor());
        // Measured before the image is moved into the view below. Only the first picture sets the
        // frame: a later one keeps it, and placeDecorations() replaces the width with the strip's.
        Rect f = moreSegmentHalfSizeFrame(image);
        f.origin = scrollView_->frame().origin;
        underlineImageView_->setFrame(f);
    }
    underlineImageView_->setImage(std::move(image));
}

void CVMoreSegmentedControl::setEnabledIndexButton(bool enabled) {
    // The button is made at the first call, even one that passes false, and then kept. Its title
    // is a placeholder until adjustIndexButtonWithRect() writes the number.
    if (!indexButton_) {
        indexButton_ = Button::buttonWithType(platform::ButtonType::Custom);
        indexButton_->setFrame({0, 0, 24, 24});
        indexButton_->setTitle("1", platform::kControlStateNormal);
        indexButton_->setTitleColor(platform::Color::blackColor(), platform::kControlStateNormal);
        indexButton_->setBackgroundColor(platform::Color::redColor());
    }
    enabledIndexButton_ = enabled;
}

void CVMoreSegmentedControl::setIndexButtonImage_selectedImage(ImagePtr image, ImagePtr selectedImage) {
    // The pictures are dropped unless setEnabledIndexButton(true) came first.
    if (!enabledIndexButton_ || !indexButton_) return;
    indexButton_->setImage(std::move(image), platform::kControlStateNormal);
    indexButton_->setImage(std::move(selectedImage), platform::kControlStateSelected);
}

void CVMoreSegmentedControl::adjustIndexButtonWithRect(const Rect &r, bool hidden) {
    if (!enabledIndexButton_ || !indexButton_) return;
    char text[16];
    // Shown counting from 1, so segment 0 reads as 1. The buffer holds any 32-bit number with its
    // sign and terminator.
    std::snprintf(text, sizeof text, "%d", selectedSegmentIndex_ + 1);
    indexButton_->setTitle(std::string(text), platform::kControlStateNormal);
    scrollView_->insertSubview(indexButton_, 0);
    // Also inserted at 0 and after the button, so the underline lies beneath it.
    if (underlineImageView_) scrollView_->insertSubview(underlineImageView_, 0);
    indexButton_->setHidden(hidden);
    // Centred under the segment with its top touching the segment's bottom edge: for a segment at
    // x 80, 80 wide and 40 high, a button 24 high gets its centre at (120, 52).
    indexButton_->setCenter({r.x() + r.width() / 2, r.y() + r.height() + indexButton_->frame().height() / 2});
}
