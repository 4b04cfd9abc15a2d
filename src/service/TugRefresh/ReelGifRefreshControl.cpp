/*
 * Runs a pull-to-refresh control that sits above a scroll view's content, and the functions that
 * attach it to a scroll view and find it again. The control observes the scroll view's offset and
 * pan state: dragging moves it between the pull and release states, and letting go past the pull
 * distance opens the top inset and then runs the action handler. Refreshing lasts until
 * endRefreshing puts the resting insets back. The functions in GifPullToRefresh reach the control
 * through a table keyed by scroll view, which keeps neither object alive.
 */
#include "service/TugRefresh/ReelGifRefreshControl.h"

#include <cmath>
#include <cstdio>
#include <map>

#include "platform/foundation/environment.h"
#include "service/Basic/LMDebug.h"
#include "service/TugRefresh/UIScrollView+GifPullToRefresh.h"

using namespace platform;

PLATFORM_DEFINE_CLASS(ReelGifRefreshControl, View)

namespace {

constexpr CGFloat kPictureSize = 23;
constexpr int kSequenceLength = 15;
constexpr double kSequenceDuration = 0.7;
constexpr double kTurnDuration = 0.3;
constexpr double kRevealDuration = 0.2;
constexpr double kRestoreDuration = 0.4;
// Shared by the inset animations, so that touches still work while one runs and a new one starts
// from where the content currently is.
constexpr unsigned kInsetOptions = kViewAnimationOptionAllowUserInteraction | kViewAnimationOptionBeginFromCurrentState;

} // namespace

// Serves both as the control's height and as the distance past the resting top at which letting go
// refreshes, so the opened inset shows exactly the whole control.
float ReelGifRefreshControl::pullDistance() {
    return Device::current().userInterfaceIdiom() == UserInterfaceIdiom::Pad ? 82 : 52;
}

ReelGifRefreshControl::ReelGifRefreshControl(const Rect &frame) : View(frame) {
    setBackgroundColor(Color::clearColor());
    const CGFloat w = frame.size.width, h = frame.size.height;
    // In a 320 by 52 frame the picture's origin is (148.5, 14.5), and the label starts 33 to the
    // right of that, at 181.5, which leaves a gap of 10 after the picture.
    const Rect centred{(w - kPictureSize) / 2, (h - kPictureSize) / 2, kPictureSize, kPictureSize};
    loadingView_ = std::make_shared<ImageView>(centred);
    loadingView_->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    arrowView_ = std::make_shared<ImageView>(centred);
    arrowView_->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    instructionLabel_ = std::make_shared<Label>(Rect{centred.origin.x + 33, centred.origin.y + 3, 100, 16});
    instructionLabel_->setFont(Font::systemFont(14));
    instructionLabel_->setBackgroundColor(Color::clearColor());

    // The sequence plays the pictures there are; the logo is the last one
    // found.
    std::vector<ImagePtr> sequence;
    // The names run from "01.png" to "15.png". A picture that is not found is skipped, so the
    // sequence may be shorter or empty.
    for (int i = 1; i <= kSequenceLength; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%02d.png", i);
        if (ImagePtr picture = Image::named(name)) sequence.push_back(picture);
    }
    // Has to come before the sequence is moved into the view; with no pictures the logo stays
    // unset.
    if (!sequence.empty()) logoImage_ = sequence.back();
    loadingView_->setAnimationImages(std::move(sequence));
    loadingView_->setAnimationDuration(kSequenceDuration);
    loadingView_->setAnimationRepeatCount(0);
    arrowView_->setImage(Image::named("tugGrayArrow.png"));
    loadingView_->setHidden(true);
    arrowView_->setHidden(true);
}

// The parts are added here and not in the constructor, because the control is not yet owned by a
// shared_ptr while it is being constructed.
std::shared_ptr<ReelGifRefreshControl> ReelGifRefreshControl::create(const Rect &frame) {
    auto control = std::make_shared<ReelGifRefreshControl>(frame);
    control->addSubview(control->loadingView_);
    control->addSubview(control->arrowView_);
    control->addSubview(control->instructionLabel_);
    return control;
}

ReelGifRefreshControl::~ReelGifRefreshControl() {
    stopObserving();
    LM_DEBUG_LINE();
    LMLog("ReelGifRefreshControl dealloc");
    LMLog("-------");
}

// Passes the plain this pointer because the destructor calls it too, when shared_from_this can no
// longer be used. It does nothing once the scroll view has gone.
void ReelGifRefreshControl::stopObserving() {
    if (auto old = scrollView_.lock()) {
        old->removeObserver(this, "contentOffset");
        old->removeObserver(this, "pan.state");
    }
}

// Moves the observation from the old scroll view to the new one; null just ends it. The control
// must already be owned by a shared_ptr, as create() arranges.
void ReelGifRefreshControl::setScrollView(const std::shared_ptr<ScrollView> &scrollView) {
    stopObserving();
    scrollView_ = scrollView;
    if (!scrollView) return;
    // The callbacks hold the control weakly, so the observation's own closures do not keep it
    // alive.
    std::weak_ptr<ReelGifRefreshControl> weak = std::static_pointer_cast<ReelGifRefreshControl>(shared_from_this());
    auto forward = [weak](const std::string &keyPath, const Value &value) {
        if (auto self = weak.lock()) self->observe(keyPath, value);
    };
    scrollView->addObserver(shared_from_this(), "contentOffset", forward);
    scrollView->addObserver(shared_from_this(), "pan.state", forward);
}

void ReelGifRefreshControl::observe(const std::string &keyPath, const Value &value) {
    auto scroll = scrollView_.lock();
    if (!scroll) return;
    // With a resting top inset of 64, an offset of -64 sums to 0 and is handled, while -60 sums to
    // 4 and is ignored. This applies to pan changes as well as to offsets.
    const float top = originalContentInsets_.top;
    // Only while the content is at or beyond its top.
    if (scroll->contentOffset().y + top > 0) return;
    // Keeps the control alive to the end of this call, whatever the state change or the animations
    // set off.
    auto keep = shared_from_this();
    if (keyPath == "pan.state") {
        const auto panState = static_cast<GestureState>(value.intValue());
        // A new drag leaves a running refresh alone. After a finished one, it is the move to
        // Tracking that lets offset changes count again.
        if (panState == GestureState::Began && state_ != ReelGifStateRefreshing) {
            setState(ReelGifStateTracking);
        } else if (panState == GestureState::Ended) {
            if (triggered_) {
                setState(ReelGifStateRefreshing);
                revealAndRun(*scroll);
            } else {
                const EdgeInsets rest = originalContentInsets_;
                View::animateWithDuration(kRestoreDuration, 0, kInsetOptions, [scroll, rest] { scroll->setContentInset(rest); },
                                          nullptr);
            }
        }
    } else if (keyPath == "contentOffset") {
        scrollViewContentOffsetChanged(*scroll);
    }
}

// Turns the pull into Pull or Release. After Finished it stays inactive, so the content sliding
// back does not bring the arrow up again.
void ReelGifRefreshControl::scrollViewContentOffsetChanged(ScrollView &scroll) {
    if (state_ == ReelGifStateRefreshing || state_ == ReelGifStateFinished) return;
    // Offsets that change without a finger dragging, such as during deceleration, neither arm nor
    // disarm the trigger.
    if (!scroll.isDragging()) return;
    const float n = pullDistance();
    const float y = scroll.contentOffset().y + originalContentInsets_.top;
    // With a distance of 52 and a resting top of 64, an offset of -120 gives y = -56 and arms the
    // trigger; -100 gives -36 and disarms it. At exactly -116, y is -52 and neither branch runs,
    // so the state stays as it was.
    if (y < -n && !triggered_) {
        triggered_ = true;
        setState(ReelGifStateRelease);
    } else if (y > -n) {
        triggered_ = false;
        setState(ReelGifStatePull);
    }
}

// Animates the content down to uncover the control and calls the handler from the animation's
// completion, not before. With a resting top of 64 and a distance of 52, the inset's top becomes
// 116 and the offset -116.
void ReelGifRefreshControl::revealAndRun(ScrollView &scrollView) {
    auto scroll = std::static_pointer_cast<ScrollView>(scrollView.shared_from_this());
    const float n = pullDistance();
    EdgeInsets open = originalContentInsets_;
    const float top = open.top;
    open.top += n;
    std::weak_ptr<ReelGifRefreshControl> weak = std::static_pointer_cast<ReelGifRefreshControl>(shared_from_this());
    View::animateWithDuration(
        kRevealDuration, 0, kInsetOptions,
        [scroll, open, n, top] {
            scroll->setContentOffset({0, -n - top});
            scroll->setContentInset(open);
        },
        [weak](bool) {
            auto self = weak.lock();
            if (!self) return;
            // The handler is copied first, so it may replace the control's handler while it is
            // running.
            if (auto handler = self->pullToRefreshActionHandler_) handler();
        });
}

// Updates the label, arrow and pictures for the new state. Repeated states return at once, so the
// stream of offset changes does not restart the arrow's turn each time.
void ReelGifRefreshControl::setState(ReelGifState state) {
    if (state == state_) return;
    auto turnArrow = [this](CGFloat angle) {
        // The animation holds the arrow view itself rather than the control.
        auto arrow = arrowView_;
        View::animateWithDuration(kTurnDuration, [arrow, angle] { arrow->setTransform(AffineTransform::rotation(angle)); });
    };
    switch (state) {
    case ReelGifStateTracking:
        // Changes no view: what was showing stays until the first offset change of the drag picks
        // Pull or Release.
        break;
    case ReelGifStateInitial:
        instructionLabel_->setText("");
        arrowView_->setHidden(true);
        loadingView_->setHidden(true);
        break;
    case ReelGifStatePull:
        instructionLabel_->setText("下拉刷新");
        arrowView_->setHidden(false);
        loadingView_->setHidden(true);
        turnArrow(0);
        break;
    case ReelGifStateRelease:
        instructionLabel_->setText("释放刷新");
        arrowView_->setHidden(false);
        loadingView_->setHidden(true);
        turnArrow(static_cast<CGFloat>(M_PI));
        break;
    case ReelGifStateRefreshing:
        instructionLabel_->setText("正在刷新");
        arrowView_->setHidden(true);
        loadingView_->setHidden(false);
        // Undoes the half turn from Release without animation, while the arrow is hidden.
        arrowView_->setTransform(AffineTransform::identity());
        loadingView_->setImage(nullptr);
        loadingView_->startAnimating();
        break;
    case ReelGifStateFinished:
        instructionLabel_->setText("刷新完成");
        loadingView_->stopAnimating();
        // The loading view is still visible from Refreshing, so the logo takes the place of the
        // stopped sequence.
        loadingView_->setImage(logoImage_);
        break;
    }
    state_ = state;
}

// Starts a refresh from code, going through the same reveal as a released pull. Without a scroll
// view the state still changes, but the handler is not called, since revealAndRun is what leads to
// it.
void ReelGifRefreshControl::beginRefreshing() {
    if (state_ == ReelGifStateRefreshing) return;
    auto scroll = scrollView_.lock();
    triggered_ = true;
    setState(ReelGifStateRefreshing);
    if (scroll) revealAndRun(*scroll);
}

void ReelGifRefreshControl::endRefreshing() {
    if (state_ != ReelGifStateRefreshing) return;
    triggered_ = false;
    // Set before the inset is animated back, so that the offset changes this causes are ignored.
    setState(ReelGifStateFinished);
    if (auto scroll = scrollView_.lock()) {
        const EdgeInsets rest = originalContentInsets_;
        View::animateWithDuration(kRestoreDuration, 0, kInsetOptions, [scroll, rest] { scroll->setContentInset(rest); },
                                  nullptr);
    }
}

// ---- the scroll view's side ----------------------------------------------------------------------

namespace GifPullToRefresh {

namespace {

// The scroll views' references to their controls, neither held.
struct Reference {
    // Tells a living scroll view from a later one allocated at the same address, which the map's
    // raw pointer key cannot do.
    std::weak_ptr<Object> scrollView;
    std::weak_ptr<ReelGifRefreshControl> control;
};
std::map<const ScrollView *, Reference> &references() {
    static std::map<const ScrollView *, Reference> table;
    return table;
}

} // namespace

// Returns the control only if the entry's scroll view is still this one, the control is alive, and
// it is still a subview here. The first two failures also drop the entry.
std::shared_ptr<ReelGifRefreshControl> refreshControl(const ScrollView &scrollView) {
    auto &table = references();
    auto it = table.find(&scrollView);
    if (it == table.end()) return nullptr;
    auto owner = it->second.scrollView.lock();
    auto control = it->second.control.lock();
    if (owner.get() != &scrollView || !control) {
        table.erase(it); // a former scroll view at this address, or a control that has gone
        return nullptr;
    }
    // A control that has left the scroll view another way is none.
    if (control->superview().get() != &scrollView) return nullptr;
    return control;
}

void setRefreshControl(ScrollView &scrollView, const std::shared_ptr<ReelGifRefreshControl> &control) {
    auto &table = references();
    // Entries of destroyed scroll views are cleared on each call, so they do not pile up when
    // nobody looks them up.
    std::erase_if(table, [](const auto &entry) { return entry.second.scrollView.expired(); });
    if (control) table[&scrollView] = {scrollView.shared_from_this(), control};
    else table.erase(&scrollView);
    // Announced after the table is changed, so an observer that asks for the control gets the new
    // answer; removal is announced with an empty value.
    scrollView.announceChange(kObservedKey, control ? Value(std::static_pointer_cast<Object>(control)) : Value());
}

void addPullToRefreshWithDrawingImgs_andLoadingImgs_andActionHandler(const std::shared_ptr<ScrollView> &scrollView,
                                                                     std::vector<ImagePtr> drawingImgs,
                                                                     std::vector<ImagePtr> loadingImgs,
                                                                     ReelGifRefreshControl::ActionHandler handler) {
    const float n = ReelGifRefreshControl::pullDistance();
    // On a 320 wide scroll view with a distance of 52 the frame is (0, -52, 320, 52), directly
    // above the content's origin.
    auto control = ReelGifRefreshControl::create({0, -n, scrollView->bounds().size.width, n});
    control->setScrollView(scrollView);
    control->setPullToRefreshActionHandler(std::move(handler));
    control->setDrawingImgs(std::move(drawingImgs));
    control->setLoadingImgs(std::move(loadingImgs));
    scrollView->addSubview(control);
    // Follows addSubview because refreshControl checks the superview; an observer told earlier
    // would find no control.
    setRefreshControl(*scrollView, control);
    // Takes the insets at this moment as the resting ones, which every restore returns to and
    // every pull is measured from.
    control->setOriginalContentInsets(scrollView->contentInset());
}

// The control is looked up before its entry is erased. The entry is cleared and the change
// announced even if no control was found.
void removePullToRefreshView(ScrollView &scrollView) {
    if (auto control = refreshControl(scrollView)) control->removeFromSuperview();
    setRefreshControl(scrollView, nullptr);
}

bool hasPullToRefreshView(const ScrollView &scrollView) { return refreshControl(scrollView) != nullptr; }

bool isRefreshing(const ScrollView &scrollView) {
    auto control = refreshControl(scrollView);
    return control && control->isRefreshing();
}

void setOriginalContentInsets(ScrollView &scrollView, EdgeInsets insets) {
    if (auto control = refreshControl(scrollView)) {
        control->setOriginalContentInsets(insets);
        return;
    }
    LM_DEBUG_LINE();
    LMLog("refreshControl is nil! You MUST call setOriginalContentInsets before calling addPullToRefreshWithDrawingImgs");
    LMLog("-------");
}

void beginRefreshing(ScrollView &scrollView) {
    if (auto control = refreshControl(scrollView)) control->beginRefreshing();
}

void didFinishPullToRefresh(ScrollView &scrollView) {
    if (auto control = refreshControl(scrollView)) control->endRefreshing();
}

} // namespace GifPullToRefresh
