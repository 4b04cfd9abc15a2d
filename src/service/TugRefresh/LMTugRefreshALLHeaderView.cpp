/*
 * Turns the drags of a scroll view into idle, release and loading states for one of its edges. The
 * factory builds, places and attaches the view; after that the owner must forward scrolling, the
 * end of each drag and the end of the load. Scrolling switches between idle and release, letting
 * go beyond the trigger line tells the delegate and starts loading, and the finish call brings
 * back the resting insets, the paging and the idle state. While the delegate reports a running
 * load, drags start no new one.
 */
#include "service/TugRefresh/LMTugRefreshALLHeaderView.h"

#include <algorithm>

#include "platform/foundation/environment.h"

using namespace platform;

PLATFORM_DEFINE_CLASS(LMTugRefreshALLHeaderView, View)

namespace {

const Selector kTriggerSel("tugRefreshALLHeaderDidTriggerRefresh:");
const Selector kLoading("tugRefreshALLHeaderDataSourceIsLoading:");
const Selector kUpdated("tugRefreshALLHeaderDataSourceLastUpdated:");
constexpr float kTrigger = 65; // beyond the current inset
constexpr float kLoadingPull = 60;

// Where the view's centre lies for an edge of a scroll view of size (w, h)
// with content (cw, ch).
Point centreFor(LMTugEdge edge, Size frame, Size content) {
    const CGFloat w = frame.width, h = frame.height;
    switch (edge) {
    case LMTugEdgeTop: return {w / 2, -h / 2};
    // Content shorter than the frame counts as frame-high, so the view starts below the visible
    // area: height 400 with content 300 gives centre 600 and an upper edge at 400.
    case LMTugEdgeBottom: return {w / 2, std::max(content.height, h) + h / 2};
    case LMTugEdgeLeft: return {-w / 2, h / 2};
    case LMTugEdgeRight: return {std::max(content.width, w) + w / 2, h / 2};
    }
    return {};
}

} // namespace

// The scroll view must not be null, since its frame gives the size. The label lies near the side
// that faces the content, so a short pull already uncovers it.
LMTugRefreshALLHeaderView::LMTugRefreshALLHeaderView(const std::shared_ptr<ScrollView> &scrollView, LMTugEdge edge,
                                                     EdgeInsets defaultInsets)
    : View(Rect{{0, 0}, scrollView->frame().size}), orientation_(edge), scrollView_(scrollView),
      defaultContentInsets_(defaultInsets) {
    setBackgroundColor(Color::clearColor());
    setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    const CGFloat w = bounds().size.width, h = bounds().size.height;
    Rect labelFrame;
    switch (edge) {
    case LMTugEdgeTop: labelFrame = {0, h - 48, w, 20}; break;
    case LMTugEdgeBottom: labelFrame = {0, 10, w, 20}; break;
    case LMTugEdgeLeft: labelFrame = {w - 48, 0, 20, h}; break;
    case LMTugEdgeRight: labelFrame = {28, 0, 20, h}; break;
    }
    statusLabel_ = std::make_shared<Label>(labelFrame);
    statusLabel_->setAutoresizingMask(kAutoresizingFlexibleWidth);
    statusLabel_->setFont(Font::boldSystemFont(13));
    statusLabel_->setTextColor(Color::grayColor());
    statusLabel_->setBackgroundColor(Color::clearColor());
    statusLabel_->setTextAlignment(TextAlignment::Center);
    // The labels of the left and right edges are 20 wide, so their text has to break into many
    // short lines.
    statusLabel_->setNumberOfLines(30);
    activityView_ = std::make_shared<ActivityIndicatorView>(ActivityIndicatorStyle::White);
    activityView_->setFrame({25, h - 38, 20, 20});
}

std::shared_ptr<LMTugRefreshALLHeaderView>
LMTugRefreshALLHeaderView::initWithScrollView_orientation_scroolViewContentInset(const std::shared_ptr<ScrollView> &scrollView,
                                                                                 LMTugEdge edge, EdgeInsets defaultInsets) {
    auto view = std::make_shared<LMTugRefreshALLHeaderView>(scrollView, edge, defaultInsets);
    view->addSubview(view->statusLabel_);
    // Done here and not in the constructor, because the idle state calls shared_from_this, which
    // needs an owning shared pointer.
    view->setState(LMTugStateIdle);
    view->setCenter(centreFor(edge, scrollView->frame().size, scrollView->contentSize()));
    scrollView->addSubview(view);
    return view;
}

// Call this when the content size changes: the bottom and right positions depend on it. Once the
// scroll view is gone it does nothing.
void LMTugRefreshALLHeaderView::adjustPosition() {
    if (auto scroll = scrollView_.lock()) setCenter(centreFor(orientation_, scroll->frame().size, scroll->contentSize()));
}

void LMTugRefreshALLHeaderView::showText(const char *text) {
    // The Chinese text itself is the key into the string table.
    statusLabel_->setText(Bundle::main().localizedStringForKey(text, ""));
    statusLabel_->setNumberOfLines(30);
}

void LMTugRefreshALLHeaderView::setState(LMTugState state) {
    switch (state) {
    case LMTugStateRelease:
        showText(refreshTexts() ? "松开以刷新" : "松开以加载更多");
        break;
    case LMTugStateIdle:
        showText(refreshTexts() ? "拖动以刷新" : "拖动以加载更多");
        activityView_->stopAnimating();
        refreshLastUpdatedDate();
        break;
    case LMTugStateLoading:
        showText("加载中");
        activityView_->startAnimating();
        break;
    }
    // Written last, so a delegate that reads the state while idle asks it for the date still sees
    // the previous one.
    state_ = state;
}

void LMTugRefreshALLHeaderView::refreshLastUpdatedDate() {
    // Keeps the view alive through the call, even if the delegate drops the last other reference
    // to it.
    auto keep = shared_from_this();
    tell<LMTugRefreshALLHeaderDelegate>(delegate_, kUpdated, [&](LMTugRefreshALLHeaderDelegate &d) {
        (void)d.tugRefreshALLHeaderDataSourceLastUpdated(*this);
    });
}

bool LMTugRefreshALLHeaderView::isLoading() {
    return ask<LMTugRefreshALLHeaderDelegate>(delegate_, kLoading, false, [&](LMTugRefreshALLHeaderDelegate &d) {
        return d.tugRefreshALLHeaderDataSourceIsLoading(*this);
    });
}

// Positive beyond the edge and negative inside the content: at the bottom edge, offset 650, frame
// 400 and content 1000 give 50.
float LMTugRefreshALLHeaderView::pull(const ScrollView &s) const {
    const Point o = s.contentOffset();
    const Size f = s.frame().size, c = s.contentSize();
    switch (orientation_) {
    case LMTugEdgeTop: return -o.y;
    case LMTugEdgeBottom: return o.y + f.height - c.height;
    case LMTugEdgeLeft: return -o.x;
    case LMTugEdgeRight: return o.x + f.width - c.width;
    }
    return 0;
}

void LMTugRefreshALLHeaderView::tugRefreshScrollViewDidScroll(ScrollView &s) {
    if (state_ == LMTugStateLoading) {
        const float e = std::clamp(pull(s), 0.0f, kLoadingPull);
        // Starts from the resting insets, not the current ones, so repeated scroll calls do not
        // add up. A pull of 35 adds 35, one of 90 adds 60.
        EdgeInsets inset = defaultContentInsets_;
        switch (orientation_) {
        case LMTugEdgeTop: inset.top += e; break;
        case LMTugEdgeBottom: inset.bottom += e; break;
        case LMTugEdgeLeft: inset.left += e; break;
        case LMTugEdgeRight: inset.right += e; break;
        }
        s.setContentInset(inset);
        return;
    }
    // Movement without a finger, such as deceleration, leaves the state alone.
    if (!s.isDragging()) return;
    const bool loading = isLoading();
    const Point o = s.contentOffset();
    const Size f = s.frame().size, c = s.contentSize();
    const EdgeInsets i = s.contentInset();
    bool idleTest = false, armedTest = false;
    switch (orientation_) {
    case LMTugEdgeTop:
        // The line moves out with the current inset. With a top inset of 20 it lies at -85: offset
        // -50 passes the idle test, -90 arms, and exactly -85 does neither.
        idleTest = -kTrigger - i.top < o.y && o.y < 0;
        armedTest = o.y < -kTrigger - i.top;
        break;
    case LMTugEdgeBottom:
        idleTest = c.height < o.y + f.height && o.y + f.height < c.height + kTrigger + i.bottom;
        armedTest = o.y + f.height > c.height + kTrigger + i.bottom;
        break;
    case LMTugEdgeLeft:
        idleTest = -kTrigger - i.left < o.x && o.x < 0;
        armedTest = o.x < -kTrigger - i.left;
        break;
    case LMTugEdgeRight:
        idleTest = c.width < o.x + f.width && o.x + f.width < c.width + kTrigger + i.right;
        armedTest = o.x + f.width > c.width + kTrigger + i.right;
        break;
    }
    if (state_ == LMTugStateRelease && idleTest && !loading) setState(LMTugStateIdle);
    else if (state_ == LMTugStateIdle && armedTest && !loading) setState(LMTugStateRelease);
}

// Decides from the offset at release and does not consult state_.
void LMTugRefreshALLHeaderView::tugRefreshScrollViewDidEndDragging(ScrollView &s) {
    const bool loading = isLoading();
    const Point o = s.contentOffset();
    const Size f = s.frame().size, c = s.contentSize();
    EdgeInsets inset = s.contentInset();
    bool trigger = false;
    switch (orientation_) {
    case LMTugEdgeTop:
        trigger = o.y <= -kTrigger - inset.top;
        // Widens the local copy; the scroll view gets it further down, once the trigger and
        // loading tests have passed.
        inset.top += kLoadingPull;
        break;
    case LMTugEdgeBottom:
        trigger = o.y + f.height - c.height > inset.bottom + kTrigger;
        inset.bottom += kLoadingPull;
        break;
    case LMTugEdgeLeft:
        trigger = o.x <= -kTrigger - inset.left;
        inset.left += kLoadingPull;
        break;
    case LMTugEdgeRight:
        trigger = o.x + f.width - c.width > inset.right + kTrigger;
        inset.right += kLoadingPull;
        break;
    }
    if (!trigger || loading) return;
    auto keep = shared_from_this();
    tell<LMTugRefreshALLHeaderDelegate>(delegate_, kTriggerSel,
                                        [&](LMTugRefreshALLHeaderDelegate &d) { d.tugRefreshALLHeaderDidTriggerRefresh(*this); });
    // Kept until the finish call, which puts this value back.
    pagingEnabled_ = s.isPagingEnabled();
    setState(LMTugStateLoading);
    // The block owns the scroll view through this pointer, so the view cannot vanish during the
    // animation.
    auto scroll = std::static_pointer_cast<ScrollView>(s.shared_from_this());
    View::animateWithDuration(0.2, [scroll, inset] { scroll->setContentInset(inset); });
}

// Belongs after a load started by a drag, because pagingEnabled_ stays false until such a load has
// saved the real value.
void LMTugRefreshALLHeaderView::tugRefreshScrollViewDataSourceDidFinishedLoading(ScrollView &s) {
    auto scroll = std::static_pointer_cast<ScrollView>(s.shared_from_this());
    const EdgeInsets rest = defaultContentInsets_;
    View::animateWithDuration(0.3, [scroll, rest] { scroll->setContentInset(rest); });
    s.setPagingEnabled(pagingEnabled_);
    setState(LMTugStateIdle);
}
