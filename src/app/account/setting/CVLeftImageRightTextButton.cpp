/*
 * Builds a tappable header button out of separate views and sizes it to its content. Both creation
 * paths end in _init, which makes the views and registers the button as the target of its own
 * taps. The setters store pictures and text and give picture views half their pixel size;
 * layoutSubviews later reads those sizes to place everything and to set the button's own width. A
 * tap flips the selected state and hands the new value to changeState.
 */
#include "app/account/setting/CVLeftImageRightTextButton.h"

#include <algorithm>

#include "platform/gfx/image.h"
#include "platform/gfx/text.h"
#include "platform/ui/layer.h"

PLATFORM_DEFINE_CLASS(CVLeftImageRightTextButton, platform::Control)

using platform::ImagePtr;
using platform::ImageView;
using platform::Rect;

// The selector is registered once for the whole class, on the first construction, so the name is
// known before _init uses it in addTarget.
CVLeftImageRightTextButton::CVLeftImageRightTextButton() {
    static const bool once = [] {
        staticClass().add<CVLeftImageRightTextButton>("touchUpInside:", &CVLeftImageRightTextButton::touchUpInside);
        return true;
    }();
    (void)once;
}

std::shared_ptr<CVLeftImageRightTextButton> CVLeftImageRightTextButton::initWithFrame(const Rect &frame) {
    auto button = std::make_shared<CVLeftImageRightTextButton>();
    button->setFrame(frame);
    // _init calls shared_from_this, so it can run only once make_shared owns the button; the
    // constructor would be too early.
    button->_init();
    return button;
}

void CVLeftImageRightTextButton::initWithCoder(const platform::LayoutNode &node) {
    platform::Control::initWithCoder(node);
    _init();
}

void CVLeftImageRightTextButton::_init() {
    // A second run would add a second set of views and a second tap target.
    if (initialised_) return;
    initialised_ = true;
    setBackgroundColor(platform::Color::clearColor());
    leftBackground_ = std::make_shared<ImageView>(Rect{});
    middleBackground_ = std::make_shared<ImageView>(Rect{});
    rightBackground_ = std::make_shared<ImageView>(Rect{});
    leftImage_ = std::make_shared<ImageView>(Rect{});
    titleField_ = std::make_shared<platform::Label>();
    titleField_->setFrame(Rect{});
    titleField_->setBackgroundColor(platform::Color::clearColor());
    titleField_->setTextAlignment(platform::TextAlignment::Left);
    titleField_->setTextColor(platform::Color::darkGrayColor());
    // The backgrounds are added first so that the picture and title lie over them. The badge is
    // not made here; rightImageView makes it on demand.
    for (const auto &v : {leftBackground_, middleBackground_, rightBackground_, leftImage_})
        addSubview(v);
    addSubview(titleField_);
    leftImage_->layer().setBorderColor(platform::Color::lightGrayColor());
    leftImage_->layer().setBorderWidth(0);
    addTarget(shared_from_this(), platform::Selector("touchUpInside:"), platform::kControlEventTouchUpInside);
}

// A picture of 58 by 88 pixels gives a frame of 29 by 44.
void CVLeftImageRightTextButton::sizeToHalf(ImageView &view, const platform::Image &image) {
    Rect f = view.frame();
    f.size = {static_cast<platform::CGFloat>(image.pixelWidth()) / 2,
              static_cast<platform::CGFloat>(image.pixelHeight()) / 2};
    view.setFrame(f);
}

void CVLeftImageRightTextButton::setBackgroundImages(ImagePtr left, ImagePtr middle, ImagePtr right) {
    const std::pair<ImagePtr, ImageView *> slices[] = {
        {left, leftBackground_.get()}, {middle, middleBackground_.get()}, {right, rightBackground_.get()}};
    for (const auto &[image, view] : slices) {
        // A null picture leaves that slice's present picture and size alone.
        if (!image || !view) continue;
        sizeToHalf(*view, *image);
        view->setImage(image);
    }
}

// These pictures resize the same three views as setBackgroundImages, so whichever setter ran last
// decides the cap size the layout uses.
void CVLeftImageRightTextButton::setBackgroundHighlightedImages(ImagePtr left, ImagePtr middle, ImagePtr right) {
    const std::pair<ImagePtr, ImageView *> slices[] = {
        {left, leftBackground_.get()}, {middle, middleBackground_.get()}, {right, rightBackground_.get()}};
    for (const auto &[image, view] : slices) {
        if (!image || !view) continue;
        sizeToHalf(*view, *image);
        view->setHighlightedImage(image);
    }
}

void CVLeftImageRightTextButton::setTitle(const std::string &title) {
    if (titleField_) titleField_->setText(title);
    setNeedsLayout();
}

const std::shared_ptr<ImageView> &CVLeftImageRightTextButton::leftImageView() {
    if (!leftImage_) {
        leftImage_ = std::make_shared<ImageView>(Rect{});
        addSubview(leftImage_);
    }
    return leftImage_;
}

const std::shared_ptr<ImageView> &CVLeftImageRightTextButton::rightImageView() {
    if (!rightImage_) {
        rightImage_ = std::make_shared<ImageView>(Rect{});
        addSubview(rightImage_);
    }
    return rightImage_;
}

void CVLeftImageRightTextButton::setLeftImage(ImagePtr image) {
    const auto &view = leftImageView();
    // The size is read before the move empties the pointer. A null picture clears the view but
    // keeps it.
    if (image) sizeToHalf(*view, *image);
    view->setImage(std::move(image));
    setNeedsLayout();
}

void CVLeftImageRightTextButton::setRightImage(ImagePtr image) {
    if (!image) {
        // Dropping the view, and not just its picture, makes the layout stop reserving width for
        // the badge.
        if (rightImage_) rightImage_->removeFromSuperview();
        rightImage_.reset();
    } else {
        const auto &view = rightImageView();
        sizeToHalf(*view, *image);
        view->setImage(std::move(image));
    }
    setNeedsLayout();
}

void CVLeftImageRightTextButton::setImage(ImagePtr left, ImagePtr right) {
    setLeftImage(std::move(left));
    setRightImage(std::move(right));
}

// The backgrounds are toggled while the title colour is assigned from selected, so call this
// exactly once per change of the selected state; a repeated call with the same value would flip
// only the backgrounds.
void CVLeftImageRightTextButton::changeState(bool selected) {
    for (const auto &v : {leftBackground_, middleBackground_, rightBackground_})
        if (v) v->setHighlighted(!v->isHighlighted());
    if (titleField_)
        titleField_->setTextColor(selected ? platform::Color::grayColor() : platform::Color::darkGrayColor());
}

void CVLeftImageRightTextButton::touchUpInside(const platform::Value &) {
    setSelected(!isSelected());
    changeState(isSelected());
    setNeedsDisplay();
}

// With height 30, a title 50 wide, a 10 by 10 badge and caps 12 wide: the title starts at 30, the
// badge sits at (80, 10), and the total width is 90 + 8 = 98. The middle slice is then 98 - 24 =
// 74 wide and the right cap starts at 86.
void CVLeftImageRightTextButton::layoutSubviews() {
    platform::Control::layoutSubviews();
    const platform::CGFloat h = frame().size.height;
    if (leftImage_) leftImage_->setFrame({4, 4, h - 8, h - 8});
    platform::CGFloat titleWidth = 0;
    if (titleField_ && !titleField_->text().empty()) {
        const platform::Size s =
            platform::measureText(titleField_->text(), titleField_->font(), {999, 21}, platform::LineBreakMode::WordWrap);
        titleWidth = std::min<platform::CGFloat>(s.width, 999);
    }
    if (titleField_) titleField_->setFrame({h, 0, titleWidth, h});
    // The square of side h on the left is reserved even when no left picture is set.
    platform::CGFloat x = h + titleWidth;
    if (rightImage_) {
        const platform::Size s = rightImage_->frame().size;
        rightImage_->setFrame({x, s.height < h ? (h - s.height) / 2 : 0, s.width, s.height});
        x += s.width;
    }
    x += 8;
    if (leftBackground_ && middleBackground_ && rightBackground_) {
        // The left cap's size serves all three slices, so the pictures are expected to share its
        // height and the right cap its width.
        const platform::Size cap = leftBackground_->frame().size;
        leftBackground_->setFrame({0, 0, cap.width, cap.height});
        // A content narrower than the two caps gets no middle rather than
        // one of negative width.
        middleBackground_->setFrame({cap.width, 0, std::max<platform::CGFloat>(0, x - 2 * cap.width), cap.height});
        rightBackground_->setFrame({x - cap.width, 0, cap.width, cap.height});
    }
    // The new width comes from the content and not from the old width, so another pass over the
    // same content gives the same frame.
    Rect f = frame();
    f.size = {x, h};
    setFrame(f);
}
