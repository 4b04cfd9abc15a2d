/*
 * Adds pull parts to the left and right of a horizontal table. scrollViewDidScroll follows the
 * pull and reports it; a release past the left part goes through scrollViewWillBeginDecelerating,
 * which slides the part into view and then reaches setRefreshOnLeft by selector. The part is held
 * by the content offset, not by an inset, so ending the refresh resets the offset. leftState_
 * turns 2 at the release, while refreshOnLeft_ turns true only when the selector runs.
 */
#include "widgets/CVRefreshHorizTableView.h"

#include <algorithm>
#include <mutex>

#include "platform/foundation/perform.h"
#include "widgets/RefreshParts.h"

PLATFORM_DEFINE_CLASS(CVRefreshHorizTableView, CVHorizTableView)

namespace {

constexpr int64_t kRefreshHorizLeftTag = 777;
constexpr int64_t kRefreshHorizRightTag = 778;

void declareRefreshHorizMethods() {
    static std::once_flag once;
    // Both constructors come here, but the class is shared by all instances, so the methods are
    // registered once. The name added for setRefreshOnLeftYes must match the selector text in
    // scrollViewWillBeginDecelerating, or the refresh would not start.
    std::call_once(once, [] {
        auto &cls = CVRefreshHorizTableView::staticClass();
        cls.declare("scrollViewWillBeginDecelerating:");
        cls.add("setRefreshOnLeftYes", &CVRefreshHorizTableView::setRefreshOnLeftYes);
    });
}

} // namespace

CVRefreshHorizTableView::CVRefreshHorizTableView() { declareRefreshHorizMethods(); }
CVRefreshHorizTableView::CVRefreshHorizTableView(const platform::Rect &frame) : CVHorizTableView(frame) {
    declareRefreshHorizMethods();
}

std::shared_ptr<CVRefreshHorizTableView> CVRefreshHorizTableView::init() {
    auto table = std::make_shared<CVRefreshHorizTableView>();
    table->_horiz_table_init();
    return table;
}

std::shared_ptr<CVRefreshHorizTableView> CVRefreshHorizTableView::initWithFrame(const platform::Rect &frame) {
    auto table = std::make_shared<CVRefreshHorizTableView>(frame);
    table->_horiz_table_init();
    return table;
}

void CVRefreshHorizTableView::relayoutRefreshParts() {
    auto keep = shared_from_this();
    const platform::Rect f = frame();
    cvRefreshRemoveTagged(*this, kRefreshHorizLeftTag);
    if (refreshLeft_) {
        platform::Rect r = refreshLeft_->frame();
        // A part 50 wide covers x from -50 to 0, just outside the content; only its height follows
        // the frame.
        r.origin.x = -r.size.width;
        r.size.height = f.size.height;
        refreshLeft_->setFrame(r);
        refreshLeft_->setTag(kRefreshHorizLeftTag);
        addSubview(refreshLeft_);
    }
    cvRefreshRemoveTagged(*this, kRefreshHorizRightTag);
    if (refreshRight_) {
        platform::Rect r = refreshRight_->frame();
        // Content 200 wide in a frame of 320 puts the part at x = 320, so it stays out of sight
        // even when the content is short.
        r.origin.x = std::max(contentSize().width, f.size.width);
        r.size.height = f.size.height;
        refreshRight_->setFrame(r);
        refreshRight_->setTag(kRefreshHorizRightTag);
        addSubview(refreshRight_);
    }
}

void CVRefreshHorizTableView::reloadData() {
    CVHorizTableView::reloadData();
    relayoutRefreshParts();
}

void CVRefreshHorizTableView::setFrame(const platform::Rect &frame) {
    CVHorizTableView::setFrame(frame);
    relayoutRefreshParts();
}

void CVRefreshHorizTableView::notifyLeft() {
    auto del = tableDelegate();
    // The delegate must both declare conformance and be of the C++ type; otherwise the change goes
    // unreported.
    if (!del || !del->conformsTo("CVRefreshHorizTableViewDelegate")) return;
    if (auto *d = dynamic_cast<CVRefreshHorizTableViewDelegate *>(del.get()))
        d->tableView_refreshStateDidChangedOnLeft(*this, leftState_);
}

void CVRefreshHorizTableView::notifyRight() {
    auto del = tableDelegate();
    if (!del || !del->conformsTo("CVRefreshHorizTableViewDelegate")) return;
    if (auto *d = dynamic_cast<CVRefreshHorizTableViewDelegate *>(del.get()))
        d->tableView_refreshStateDidChangedOnRight(*this, rightState_);
}

void CVRefreshHorizTableView::scrollViewDidScroll(platform::ScrollView &sv) {
    auto keep = shared_from_this();
    CVHorizTableView::scrollViewDidScroll(sv);
    const platform::CGFloat p = contentOffset().x + contentInset().left;
    if (refreshLeftEnabled_) {
        cvRefreshStepPull(leftState_, p <= -cvRefreshPartWidth(refreshLeft_));
        if (leftState_ != 2) notifyLeft(); // changed or not, on every step but while refreshing
    }
    if (refreshRightEnabled_) {
        // base is the furthest offset at rest. Content 1000 in a frame of 320 gives 680, so a
        // right part 50 wide needs p of at least 730; content narrower than the frame gives 0, so
        // it needs 50.
        const platform::CGFloat base = std::max(contentSize().width - frame().size.width, platform::CGFloat(0));
        if (cvRefreshStepPull(rightState_, p >= base + cvRefreshPartWidth(refreshRight_))) notifyRight();
    }
}

void CVRefreshHorizTableView::scrollViewWillBeginDecelerating(platform::ScrollView &) {
    auto keep = shared_from_this();
    const platform::CGFloat x = contentOffset().x;
    const platform::CGFloat leftWidth = cvRefreshPartWidth(refreshLeft_);
    if (refreshLeftEnabled_ && x <= -leftWidth) {
        // Set before the offset moves, because scrollViewDidScroll sends no left notice while the
        // state is 2. setRefreshOnLeft still sends one later, since refreshOnLeft_ is false until
        // then.
        leftState_ = 2;
        // Stops the motion the release would start.
        setContentOffset(contentOffset(), false);
        beginAnimations("");
        setAnimationDelegate(keep);
        setAnimationDidStopSelector(platform::Selector("setRefreshOnLeftYes"));
        setAnimationDuration(0.3);
        setContentOffset({-leftWidth, 0});
        commitAnimations();
        // The same selector is also sent when the 0.3 second animation stops. Whichever call comes
        // second returns at once while the refresh is still on, so the delegate is told of the
        // start once.
        platform::performAfterDelay(keep, platform::Selector("setRefreshOnLeftYes"), platform::Value(), 0.4);
        return;
    }
    const platform::CGFloat base = std::max(contentSize().width - frame().size.width, platform::CGFloat(0));
    if (refreshRightEnabled_ && x >= base + cvRefreshPartWidth(refreshRight_)) setRefreshOnRight(true);
}

void CVRefreshHorizTableView::setRefreshOnLeft(bool on) {
    if (on == refreshOnLeft_) return;
    auto keep = shared_from_this();
    refreshOnLeft_ = on;
    if (on) {
        leftState_ = 2;
        if (frozenWhenRefreshing_) setUserInteractionEnabled(false);
        notifyLeft();
    } else {
        leftState_ = 0;
        if (frozenWhenRefreshing_) setUserInteractionEnabled(true);
        // The delegate hears state 0 before the content jumps back to the start.
        notifyLeft();
        setContentOffset({0, 0}, false);
    }
}
