/*
 * Carries a list cell from the first touch of a pan to its resting place. The pan handler records
 * where finger and content started, moves the content with the finger, and on release hands over
 * to pushActionBarVisible or pushActionBarHidden, which can also be called directly. The action
 * bar is built on demand and dropped on closing, so gestureRecognizerShouldBegin reads its
 * presence as a sign that there is something to close. setUp has to run after a shared_ptr owns
 * the cell, because it and the pan notifications use shared_from_this.
 */
#include "service/Base/LMBaseTableViewCell.h"

#include <cmath>
#include <cstdlib>

#include "platform/foundation/environment.h"

using namespace platform;

namespace {

const Selector kDidBeginPan("cellDidBeginPan:");
const Selector kDidEndPan("cellDidEndPan:");
const Selector kDidSelected("cellDidSelected:");
constexpr CGFloat kCapSize = 15;
constexpr double kStepDuration = 0.1;
constexpr CGFloat kBounce = 7;

// The pan names its action by selector, so panGestureHandle is added together with its method
// pointer, while the should-begin question is only declared.
struct Registration {
    Registration() {
        LMBaseTableViewCell::staticClass().add("panGestureHandle:", &LMBaseTableViewCell::panGestureHandle);
        LMBaseTableViewCell::staticClass().declare("gestureRecognizerShouldBegin:");
    }
};

} // namespace

PLATFORM_DEFINE_CLASS(LMBaseTableViewCell, TableViewCell)

LMBaseTableViewCell::LMBaseTableViewCell() { static Registration once; }

LMBaseTableViewCell::LMBaseTableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : TableViewCell(style, std::move(reuseIdentifier)) {
    static Registration once;
}

// Cannot be called from a constructor: shared_from_this needs an owning shared_ptr, which is why
// make and the registered factory call it after make_shared.
void LMBaseTableViewCell::setUp() {
    auto self = std::static_pointer_cast<LMBaseTableViewCell>(shared_from_this());
    panGesture_ = std::make_shared<PanGestureRecognizer>(self, Selector("panGestureHandle:"));
    panGesture_->setDelegate(self);
    addGestureRecognizer(panGesture_);
    fBeginTouchPointX_ = 0;
    bActionBarHidden_ = true;
}

void LMBaseTableViewCell::awakeFromNib() {
    TableViewCell::awakeFromNib();
    setUp();
}

void LMBaseTableViewCell::setSelected(bool selected, bool animated) {
    TableViewCell::setSelected(selected, animated);
    if (auto d = delegate_.lock())
        if (auto *p = dynamic_cast<LMBaseTableViewCellDelegate *>(d.get())) p->cellDidSelected(*this);
}

// Lets the pan start only when it is more horizontal than vertical, which leaves vertical drags to
// the list. A translation of (-30, 20) gives 1.5 and begins; (-20, 20) gives exactly 1 and is
// refused.
bool LMBaseTableViewCell::gestureRecognizerShouldBegin(GestureRecognizer &recognizer) {
    if (&recognizer != panGesture_.get()) return false;
    auto super = superview();
    const Point t = panGesture_->translationInView(super.get());
    if (t.x > 0 && !actionBar_) return false; // a rightward pan on a closed cell
    // Handled apart to avoid dividing by zero; a pan that has not moved at all is refused.
    if (t.y == 0) return t.x != 0;
    return std::fabs(t.x) / std::fabs(t.y) > 1;
}

void LMBaseTableViewCell::panGestureHandle(const Value &) {
    auto pan = panGesture_;
    if (!pan) return;
    auto content = contentView();
    const CGFloat w = bounds().size.width, h = bounds().size.height;
    switch (pan->state()) {
    case GestureState::Began: {
        fBeginTouchPointX_ = pan->locationInView(this).x;
        ensureActionBarExist();
        bActionBarHidden_ = true;
        fBeginCellCenterX_ = content->center().x;
        // Holds the cell for the length of the call, in case the delegate drops the last other
        // reference to it.
        auto keep = shared_from_this();
        tell<LMBaseTableViewCellDelegate>(delegate_, kDidBeginPan,
                                          [&](LMBaseTableViewCellDelegate &d) { d.cellDidBeginPan(*this); });
        break;
    }
    case GestureState::Changed: {
        // Measured in the cell, which stays put, and not in the content, which moves under the
        // finger and would distort the distance.
        const float dx = pan->locationInView(this).x - fBeginTouchPointX_;
        const float x = fBeginCellCenterX_ + dx;
        // The centre rests at w / 2, so the content can go neither right of its rest position nor
        // a full width to the left. Moves outside the range are ignored, leaving the content where
        // it was.
        if (-w / 2 < x && x < w / 2) {
            content->setCenter({x, content->center().y});
            if (actionBarBackgroundImageView_) {
                // The background fills just the uncovered strip: with a width of 320 and the
                // content at x = -50, it starts at 270 and is 50 wide.
                const Rect c = content->frame();
                actionBarBackgroundImageView_->setFrame({w + c.origin.x, c.origin.y, -c.origin.x, h});
            }
        }
        // 1 means right of the starting touch, 0 means left of it or level with it; the release
        // below relies on this.
        eLastPanDirection_ = dx > 0 ? 1 : 0;
        break;
    }
    case GestureState::Ended:
    case GestureState::Cancelled: {
        const Point t = pan->translationInView(this);
        const Point v = pan->velocityInView(this);
        const CGFloat wf = frame().size.width;
        const bool flick = std::fabs(v.x) > 1.5f * wf;
        // On a cell 320 wide, a speed above 480 points a second or a distance above 64 points
        // settles the slide. The distance must agree with the last direction: -70 with direction 0
        // counts, -40 needs the speed.
        const bool far = (eLastPanDirection_ == 0 && t.x < -wf / 5) || (eLastPanDirection_ == 1 && t.x > wf / 5);
        bool decided = flick || far;
        // The finger was moving back when it let go.
        if ((v.x > 0 && eLastPanDirection_ == 0) || (v.x < 0 && eLastPanDirection_ == 1)) decided = false;
        // Direction 0 opens and 1 closes. Began set the hidden flag, so an undecided release
        // closes the cell unless something opened it during the pan.
        if (decided) {
            if (eLastPanDirection_ == 0) pushActionBarVisible(true);
            else pushActionBarHidden(true);
        } else if (bActionBarHidden_) {
            pushActionBarHidden(true);
        } else {
            pushActionBarVisible(true);
        }
        break;
    }
    default:
        break;
    }
}

void LMBaseTableViewCell::ensureActionBarExist() {
    if (actionBar_) return;
    const CGFloat w = bounds().size.width, h = bounds().size.height;
    actionBar_ = std::make_shared<View>(Rect{0, 0, w, h});
    if (!actionBarBackgroundImageView_)
        actionBarBackgroundImageView_ = std::make_shared<ImageView>(Image::named("cell_action_bar_background"));
    // The caps keep a 15-point border undistorted while the background's width follows the slide.
    if (ImagePtr picture = actionBarBackgroundImageView_->image()) {
        // The version text read as a number ("7.1" is 7.1).
        const double version = std::strtod(Device::current().systemVersion().c_str(), nullptr);
        if (version < 6.0)
            actionBarBackgroundImageView_->setImage(picture->stretchableImage(kCapSize, kCapSize));
        else
            actionBarBackgroundImageView_->setImage(picture->resizableImage({kCapSize, kCapSize, kCapSize, kCapSize}));
    }
    actionBar_->addSubview(actionBarBackgroundImageView_);
    auto vein = std::make_shared<ImageView>(Image::named("cell_action_bar_vein"));
    vein->setFrame({{0, 0}, vein->frame().size});
    actionBar_->addSubview(vein);
    if (actionBarContentView_) {
        const Rect f = actionBarContentView_->frame();
        // Only x changes, putting the action view against the right edge: 80 wide in a 320 cell,
        // it starts at 240.
        actionBarContentView_->setFrame({w - f.size.width, f.origin.y, f.size.width, f.size.height});
        actionBar_->addSubview(actionBarContentView_);
    }
    auto content = contentView();
    // Inserted below the content, so the bar shows only where the content has slid away.
    if (auto holder = content->superview()) holder->insertSubviewBelow(actionBar_, content.get());
}

// Zero without an action view, in which case opening leaves the content at its rest position.
float LMBaseTableViewCell::openingDistance() const {
    return actionBarContentView_ ? actionBarContentView_->frame().size.width : 0;
}

void LMBaseTableViewCell::tellEndPan() {
    auto keep = shared_from_this();
    tell<LMBaseTableViewCellDelegate>(delegate_, kDidEndPan, [&](LMBaseTableViewCellDelegate &d) { d.cellDidEndPan(*this); });
}

void LMBaseTableViewCell::pushActionBarVisible(bool animated) {
    ensureActionBarExist();
    const CGFloat b = openingDistance();
    const CGFloat w = bounds().size.width, h = bounds().size.height;
    auto content = contentView();
    auto background = actionBarBackgroundImageView_;
    const CGFloat y = content->frame().origin.y;
    const CGFloat cy = content->center().y;
    // Sets content and background for the open position plus an offset, so the two stay joined
    // through the bounce. With w = 320 and b = 80, shift 0 puts the centre at 80 and the
    // background at 240, 80 wide.
    auto place = [content, background, w, h, b, y, cy](CGFloat shift) {
        content->setCenter({w / 2 - b + shift, cy});
        if (background) background->setFrame({w - b + shift, y, b - shift, h});
    };
    if (!animated) {
        place(0);
    } else {
        // The overshoot continues the way the content is already travelling. Dragged past the open
        // position (background at 200, target 240) it returns rightward and overshoots by +7;
        // otherwise it moves left and overshoots by -7. Three chained steps of 0.1 seconds reach
        // the target, overshoot and settle.
        const CGFloat bounce = background && background->frame().origin.x < w - b ? kBounce : -kBounce;
        View::animateWithDuration(kStepDuration, 0, kViewAnimationOptionCurveEaseOut, [place] { place(0); },
                                  [place, bounce](bool) {
            View::animateWithDuration(kStepDuration, 0, kViewAnimationOptionCurveEaseOut, [place, bounce] { place(bounce); },
                                      [place](bool) {
                View::animateWithDuration(kStepDuration, 0, kViewAnimationOptionCurveEaseIn, [place] { place(0); },
                                          nullptr);
            });
        });
    }
    // Set before the delegate is told, so the delegate reads the new state even though the
    // animation may still be running.
    bActionBarHidden_ = false;
    tellEndPan();
}

void LMBaseTableViewCell::pushActionBarHidden(bool animated) {
    auto content = contentView();
    const CGFloat w = bounds().size.width;
    const CGFloat cy = content->center().y;
    if (!animated) {
        content->setCenter({w / 2, cy});
        if (actionBar_) actionBar_->removeFromSuperview();
        actionBar_.reset();
    } else {
        // The completion holds the cell weakly, so a cell released during the animation is not
        // kept alive for it. The bar stays until then, since the closing content still uncovers
        // it.
        std::weak_ptr<LMBaseTableViewCell> weak = std::static_pointer_cast<LMBaseTableViewCell>(shared_from_this());
        View::animateWithDuration(kStepDuration, 0, kViewAnimationOptionCurveEaseOut,
                                  [content, w, cy] { content->setCenter({w / 2, cy}); },
                                  [weak](bool) {
            auto self = weak.lock();
            if (!self) return;
            if (self->actionBar_) self->actionBar_->removeFromSuperview();
            // Clearing the pointer lets the next opening build a new bar, which picks up the
            // action view set by then.
            self->actionBar_.reset();
        });
    }
    bActionBarHidden_ = true;
    tellEndPan();
}

void LMBaseTableViewCell::resetPanGesture() {
    if (panGesture_) addGestureRecognizer(panGesture_);
}

// Detaches the recogniser but keeps panGesture_, so resetPanGesture can attach the same one again.
void LMBaseTableViewCell::removePanGesture() {
    if (panGesture_) removeGestureRecognizer(panGesture_.get());
}
