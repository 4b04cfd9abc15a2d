/*
 * Adds pull-to-refresh at the top and bottom of a grid. Scrolling moves headerState_ and
 * footerState_ between their pulled and unpulled values; releasing a drag far enough out calls
 * setRefreshOnHeader or setRefreshOnFooter, which hold the part in view through the content inset.
 * The owner ends a refresh by calling the same setter with false. Both parts are placed by
 * relayoutRefreshParts, which runs after each reload and each change of frame.
 */
#include "widgets/CVRefreshGridView.h"

#include <algorithm>

#include "widgets/RefreshParts.h"

PLATFORM_DEFINE_CLASS(CVRefreshGridView, CVGridView)

namespace {

constexpr int64_t kRefreshGridHeaderTag = 777;
constexpr int64_t kRefreshGridFooterTag = 778;

} // namespace

std::shared_ptr<CVRefreshGridView> CVRefreshGridView::init() {
    auto grid = std::make_shared<CVRefreshGridView>();
    // Runs after make_shared because shared_from_this does not work inside a constructor; a grid
    // built directly through its constructor misses this step.
    grid->_grid_view_init();
    return grid;
}

std::shared_ptr<CVRefreshGridView> CVRefreshGridView::initWithFrame(const platform::Rect &frame) {
    auto grid = std::make_shared<CVRefreshGridView>(frame);
    grid->_grid_view_init();
    return grid;
}

void CVRefreshGridView::reloadData() {
    auto keep = shared_from_this();
    // The footer's place comes from contentSize, so the base class reloads first.
    CVGridView::reloadData();
    relayoutRefreshParts();
}

void CVRefreshGridView::setFrame(const platform::Rect &frame) {
    CVGridView::setFrame(frame);
    relayoutRefreshParts();
}

void CVRefreshGridView::relayoutRefreshParts() {
    const platform::Rect f = frame();
    // Removing by tag also takes out a former header that refreshHeader_ no longer points to after
    // setRefreshHeader.
    cvRefreshRemoveTagged(*this, kRefreshGridHeaderTag);
    if (refreshHeader_) {
        const platform::CGFloat h = refreshHeader_->frame().size.height;
        refreshHeader_->setFrame({refreshHeader_->frame().origin.x, -h, f.size.width, h});
        refreshHeader_->setTag(kRefreshGridHeaderTag);
        addSubview(refreshHeader_);
    }
    cvRefreshRemoveTagged(*this, kRefreshGridFooterTag);
    if (refreshFooter_) {
        const platform::CGFloat h = refreshFooter_->frame().size.height;
        // Content 300 high in a frame of 480 puts the footer at y = 480; content 900 high puts it
        // at 900.
        refreshFooter_->setFrame(
            {refreshFooter_->frame().origin.x, std::max(contentSize().height, f.size.height), f.size.width, h});
        refreshFooter_->setTag(kRefreshGridFooterTag);
        addSubview(refreshFooter_);
    }
}

void CVRefreshGridView::notifyHeader() {
    auto del = gridDelegate();
    if (!del || !del->conformsTo("CVRefreshGridViewDelegate")) return;
    if (auto *d = dynamic_cast<CVRefreshGridViewDelegate *>(del.get()))
        d->gridView_refreshStateDidChangedOnHeader(*this, headerState_);
}

void CVRefreshGridView::notifyFooter() {
    auto del = gridDelegate();
    if (!del || !del->conformsTo("CVRefreshGridViewDelegate")) return;
    if (auto *d = dynamic_cast<CVRefreshGridViewDelegate *>(del.get()))
        d->gridView_refreshStateDidChangedOnFooter(*this, footerState_);
}

void CVRefreshGridView::scrollViewDidScroll(platform::ScrollView &sv) {
    auto keep = shared_from_this();
    CVGridView::scrollViewDidScroll(sv);
    // Adding the inset measures the pull from the resting place: with a header of 60 held open,
    // offset -60 and inset 60 give p = 0.
    const platform::CGFloat p = contentOffset().y + contentInset().top;
    if (refreshHeaderEnabled_ && cvRefreshStepPull(headerState_, p <= -cvRefreshPartHeight(refreshHeader_)))
        notifyHeader();
    if (refreshFooterEnabled_ && cvRefreshStepPull(footerState_, p >= cvRefreshFooterPullOffset(*this, refreshFooter_)))
        notifyFooter();
}

void CVRefreshGridView::scrollViewDidEndDragging_willDecelerate(platform::ScrollView &sv, bool decelerate) {
    auto keep = shared_from_this();
    CVGridView::scrollViewDidEndDragging_willDecelerate(sv, decelerate);
    // This test uses the bare offset. During a header refresh the content can rest at -60 and pass
    // it again, but the setter returns early when the value is unchanged.
    const platform::CGFloat y = contentOffset().y;
    if (refreshHeaderEnabled_ && y <= -cvRefreshPartHeight(refreshHeader_))
        setRefreshOnHeader(true);
    else if (refreshFooterEnabled_ && y >= cvRefreshFooterPullOffset(*this, refreshFooter_))
        setRefreshOnFooter(true);
}

void CVRefreshGridView::setRefreshOnHeader(bool on) {
    if (on == refreshOnHeader_) return;
    auto keep = std::static_pointer_cast<CVRefreshGridView>(shared_from_this());
    refreshOnHeader_ = on;
    headerState_ = on ? CVRefreshStateRefreshing : CVRefreshStateNormal;
    if (frozenWhenRefreshing_) setUserInteractionEnabled(!on);
    notifyHeader();
    // Measured after notifyHeader, so a height the delegate gives the header in its callback
    // counts. The animation block then uses this fixed value.
    const platform::CGFloat v = on ? cvRefreshPartHeight(refreshHeader_) : 0;
    animateWithDuration(
        0.3,
        [keep, v] {
            keep->setContentInset({v, 0, 0, 0});
        },
        [](bool) {});
}

void CVRefreshGridView::setRefreshOnFooter(bool on) {
    if (on == refreshOnFooter_) return;
    auto keep = std::static_pointer_cast<CVRefreshGridView>(shared_from_this());
    refreshOnFooter_ = on;
    footerState_ = on ? CVRefreshStateRefreshing : CVRefreshStateNormal;
    if (frozenWhenRefreshing_) setUserInteractionEnabled(!on);
    notifyFooter();
    if (on) {
        // The part's height as it is when the animation block runs.
        animateWithDuration(
            0.3,
            [keep] {
                keep->setContentInset({0, 0, cvRefreshPartHeight(keep->refreshFooter()), 0});
            },
            [](bool) {});
    } else {
        setContentInset({0, 0, 0, 0});
    }
}
