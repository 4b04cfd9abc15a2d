/*
 * Places a bubble of three pictures beside a label in a scrolling grid and takes it through
 * fade-in, wait and fade-out. showView_targetView measures the title, picks the side, stacks the
 * pictures and starts the fade, whose completion schedules disappear by name;
 * dismissLongTextViewController cuts the cycle off at any stage. Both fades capture showings_, and
 * their completions do nothing once it has moved on. showView_view is a separate path that only
 * sizes and presents a popover.
 */
#include "widgets/LongTextViewController.h"

#include "platform/foundation/perform.h"
#include "platform/gfx/text.h"

using platform::CGFloat;
using platform::Rect;

PLATFORM_DEFINE_CLASS(LongTextViewController, platform::ViewController)

namespace {

// The bubble's fixed layout: text width and the height it is measured
// against, the text's x, the step right of the label, the width kept inside
// the grid, the cap next to the label and the far cap.
constexpr CGFloat kLongTextWidth = 271, kLongTextHeightLimit = 9999, kLongTextX = 20, kLongTextLabelStep = 10,
                  kLongTextBubbleWidth = 311, kLongTextNearCap = 23, kLongTextFarCap = 18;
// Below this measured height the text is one line, centred.
constexpr CGFloat kLongTextOneLine = 22;
constexpr double kLongTextFade = 0.5, kLongTextShown = 2.0;

// The delayed call finds disappear by its selector name, and the outlet names tie the layout
// file's views to the members, so the constructor registers both before the view can load.
void registerLongTextMethods() {
    static const bool once = [] {
        platform::Class &cls = LongTextViewController::staticClass();
        cls.add<LongTextViewController>("disappear", &LongTextViewController::disappear);
        cls.outlet("titleLabel", &LongTextViewController::titleLabel);
        cls.outlet("topImageView", &LongTextViewController::topImageView);
        cls.outlet("middleImageView", &LongTextViewController::middleImageView);
        cls.outlet("bottomImageView", &LongTextViewController::bottomImageView);
        return true;
    }();
    (void)once;
}

// y and height of one of the stacked pictures; x and width stay the file's.
void placeLongTextPiece(const std::shared_ptr<platform::View> &piece, CGFloat y, CGFloat height) {
    if (!piece) return;
    const Rect f = piece->frame();
    piece->setFrame({f.x(), y, f.width(), height});
}

} // namespace

LongTextViewController::LongTextViewController() { registerLongTextMethods(); }

void LongTextViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // The title is copied into the label only when the view loads, so it has to be set before the
    // first call of view().
    if (titleLabel) titleLabel->setText(title());
    view()->setUserInteractionEnabled(false);
}

void LongTextViewController::viewDidUnload() {
    ViewController::viewDidUnload();
    titleLabel = nullptr;
}

void LongTextViewController::showView_targetView(const std::shared_ptr<platform::ScrollView> &grid,
                                                  const std::shared_ptr<platform::View> &label) {
    if (!grid || !label) return;
    platform::cancelPreviousPerformRequests(this);
    // Every fade started earlier now carries an older number, so its completion leaves this
    // showing alone.
    const uint64_t showing = ++showings_;
    hasShowed_ = true;
    // The first view() loads the layout, so the label's font and the pictures can only be read
    // below this line.
    const std::shared_ptr<platform::View> bubble = view();
    grid->addSubview(bubble);

    const platform::Font font = titleLabel ? titleLabel->font() : platform::Font::systemFont(17);
    const CGFloat h =
        platform::measureText(title(), font, {kLongTextWidth, kLongTextHeightLimit}, platform::LineBreakMode::WordWrap)
            .height;
    if (titleLabel)
        titleLabel->setTextAlignment(h < kLongTextOneLine ? platform::TextAlignment::Center
                                                          : platform::TextAlignment::Left);

    // The label's top-left corner in the grid's content, a step to the right.
    platform::Point p = label->convertRectTo(label->bounds(), grid.get()).origin;
    p.x += kLongTextLabelStep;
    const platform::Point offset = grid->contentOffset();

    CGFloat y, textOffset;
    // Visible space above the label must exceed the text height plus 36. With p.y 200, offset 100
    // and h 60, 100 > 96 puts the bubble above, at y 104; with offset 110 only 90 are left and it
    // goes below.
    if (p.y - offset.y > h + 36) {
        // Room above the label: the near cap at the bubble's bottom.
        placeLongTextPiece(topImageView, 0, kLongTextFarCap);
        // The middle overlaps the bottom cap by 10 points: with h 60 it spans 18 to 88 and the cap
        // 78 to 101.
        placeLongTextPiece(middleImageView, kLongTextFarCap, h + 10);
        placeLongTextPiece(bottomImageView, h + kLongTextFarCap, kLongTextNearCap);
        textOffset = kLongTextFarCap;
        // The stack is h + 41 tall, so starting h + 36 higher lets the near cap reach 5 points
        // over the label's top edge.
        y = p.y - (h + 36);
    } else {
        // Below the label the caps swap heights, 23 on top and 18 at the bottom, and the bubble
        // starts at the label's bottom edge.
        placeLongTextPiece(topImageView, 0, kLongTextNearCap);
        placeLongTextPiece(middleImageView, kLongTextNearCap, h + 10);
        placeLongTextPiece(bottomImageView, h + kLongTextNearCap, kLongTextFarCap);
        textOffset = kLongTextNearCap;
        y = p.y + label->frame().height();
    }
    // Keeps the right edge inside the grid: at a grid width of 1024, p.x 800 would end at 1111, so
    // it becomes 713.
    if (p.x + kLongTextBubbleWidth > grid->frame().width()) p.x = grid->frame().width() - kLongTextBubbleWidth;
    if (titleLabel) titleLabel->setFrame({kLongTextX, textOffset + 5, kLongTextWidth, h});

    bubble->setFrame({p.x, y, bubble->frame().width(), bubble->frame().height()});
    bubble->setAlpha(0);
    auto self = std::static_pointer_cast<LongTextViewController>(shared_from_this());
    platform::View::animateWithDuration(
        kLongTextFade, [bubble] { bubble->setAlpha(1); },
        [self, showing](bool) {
            if (showing != self->showings_) return; // shown again or dismissed meanwhile
            // Scheduled from the completion, so the two seconds count from the end of the fade-in.
            platform::performAfterDelay(self, platform::Selector("disappear"), platform::Value(), kLongTextShown);
        });
}

void LongTextViewController::disappear() {
    // Called early, it replaces the pending fade-out rather than adding one.
    platform::cancelPreviousPerformRequests(this, platform::Selector("disappear"), platform::Value());
    if (parentView) parentView->perform(platform::Selector("titleImageRestore"));
    // Only read here: a new showing or a dismissal during the fade-out raises the counter, and the
    // completion then leaves the bubble as it is.
    const uint64_t showing = showings_;
    const std::shared_ptr<platform::View> bubble = view();
    auto self = std::static_pointer_cast<LongTextViewController>(shared_from_this());
    platform::View::animateWithDuration(
        kLongTextFade, [bubble] { bubble->setAlpha(0); },
        [self, bubble, showing](bool) {
            if (showing != self->showings_) return; // shown again or dismissed meanwhile
            bubble->removeFromSuperview();
            bubble->setAlpha(1);
            self->hasShowed_ = false;
            // Told last, when the bubble has left the grid and hasShowed() already answers false.
            platform::tell<LongTextViewControllerDelegate>(self->m_delegate, platform::Selector("longTextViewDisappear"),
                                                           [](LongTextViewControllerDelegate &d) {
                                                               d.longTextViewDisappear();
                                                           });
        });
}

void LongTextViewController::dismissLongTextViewController() {
    platform::cancelPreviousPerformRequests(this);
    // Makes the completion of a fade still running do nothing, so it neither schedules a fade-out
    // nor tells the delegate.
    ++showings_;
    hasShowed_ = false;
    // Tested first because view() would load the layout just to remove it.
    if (isViewLoaded()) {
        view()->removeFromSuperview();
        view()->setAlpha(1);
    }
}

void LongTextViewController::showView_view(const std::shared_ptr<platform::PopoverController> &popover,
                                            const std::shared_ptr<platform::Label> &label) {
    if (!popover || !label) return;
    const platform::Size size = platform::measureText(title(), label->font(), {kLongTextWidth, kLongTextHeightLimit},
                                                      platform::LineBreakMode::CharWrap);
    view(); // the outlets
    // The label must use the font the title was measured in, or the text would not match the
    // popover's size.
    if (titleLabel) titleLabel->setFont(label->font());
    popover->setPopoverContentSize(size);
    // The label's frame is in its superview's coordinates, so that view is the one to present in;
    // a label without a superview shows no popover.
    if (auto host = label->superview())
        popover->presentPopoverFromRect(label->frame(), *host, platform::kPopoverArrowDirectionAny, true);
}
