/*
 * Drives the pull-down strip above a scroll view's first row, where pulling makes the content
 * offset negative. Forwarded scrolls switch between normal and armed, and the end of a drag past
 * the trigger height, or a call from code, starts loading and tells the delegate. The top inset
 * keeps the strip in view while it loads, and the base class takes the inset away when the owner
 * reports the end of its reload.
 */
#include "widgets/TugRefreshTableHeaderView.h"

#include <algorithm>

#include "framework/CV/CVFramework.h"

using namespace platform;

PLATFORM_DEFINE_CLASS(TugRefreshTableHeaderView, TugRefreshTableEdgeView)

namespace {

const Selector kTugHeaderTrigger("tugRefreshTableHeaderDidTriggerRefresh:");
const Selector kTugHeaderIsLoading("tugRefreshTableHeaderDataSourceIsLoading:");
const Selector kTugHeaderLastUpdated("tugRefreshTableHeaderDataSourceLastUpdated:");

} // namespace

// With fromBottom true a part's y is the strip's height minus its value. The arrow's value is 65 -
// 9 = 56, so a strip 480 high has it at y 424.
TugRefreshTableHeaderView::TugRefreshTableHeaderView(const Rect &frame)
    : TugRefreshTableEdgeView(frame,
                              Placement{.fromBottom = true,
                                        .lastUpdatedY = 30,
                                        .statusYWithDate = 48,
                                        .statusYWithoutDate = 43,
                                        .loadingY = 43,
                                        .arrowY = kDefaultTriggerHeight - 9,
                                        .backgroundImage = &TugRefreshTableHeaderView::createBackgroundImage},
                              CVFramework::getConfig()->imgTugHeaderDefaultArrow()) {}

std::shared_ptr<TugRefreshTableHeaderView> TugRefreshTableHeaderView::initWithFrame(const Rect &frame) {
    std::shared_ptr<TugRefreshTableHeaderView> view(new TugRefreshTableHeaderView(frame));
    // Has to follow the shared pointer's creation, which build() relies on.
    view->build();
    return view;
}

std::shared_ptr<TugRefreshTableHeaderView>
TugRefreshTableHeaderView::createForTableViewCtrl(TableViewController &controller) {
    auto table = controller.tableView();
    // Without a table both sizes are zero, and the header is returned without a superview, held by
    // the caller alone. A table 320 wide and 480 high gives the frame (0, -480, 320, 480), which
    // ends where the content begins.
    const CGFloat b = table ? table->bounds().size.height : 0, f = table ? table->frame().size.width : 0;
    auto header = TugRefreshTableHeaderView::initWithFrame(Rect{0, -b, f, b});
    header->setDelegate(controller.shared_from_this());
    if (table) table->addSubview(header);
    // The date comes from the delegate, which was not yet set when build() ran, so the line is
    // built again here.
    header->refreshLastUpdatedDate();
    return header;
}

ImagePtr TugRefreshTableHeaderView::createBackgroundImage(Size size) {
    return gradientImage(size, stripGrey(), stripWhite());
}

bool TugRefreshTableHeaderView::delegateIsLoading() {
    return ask<TugRefreshTableHeaderDelegate>(delegate_, kTugHeaderIsLoading, false,
                                              [&](TugRefreshTableHeaderDelegate &d) {
                                                  return d.tugRefreshTableHeaderDataSourceIsLoading(*this);
                                              });
}

void TugRefreshTableHeaderView::delegateDidTriggerRefresh() {
    tell<TugRefreshTableHeaderDelegate>(delegate_, kTugHeaderTrigger, [&](TugRefreshTableHeaderDelegate &d) {
        d.tugRefreshTableHeaderDidTriggerRefresh(*this);
    });
}

std::optional<Date> TugRefreshTableHeaderView::delegateLastUpdated() {
    return ask<TugRefreshTableHeaderDelegate>(delegate_, kTugHeaderLastUpdated, std::optional<Date>(),
                                              [&](TugRefreshTableHeaderDelegate &d) {
                                                  return std::optional<Date>(
                                                      d.tugRefreshTableHeaderDataSourceLastUpdated(*this));
                                              });
}

void TugRefreshTableHeaderView::tugRefreshScrollViewDidScroll(ScrollView &scrollView) {
    auto keep = shared_from_this();
    const CGFloat y = scrollView.contentOffset().y, t = fTriggerHeight();
    if (state() == TugRefreshStateLoading) {
        // With T = 65 an offset of -30 gives an inset of 30, -100 is capped at 60, and 20 gives 0.
        // The literal is a float because std::max needs both arguments to be of one type.
        const CGFloat top = std::min(std::max(-y, 0.0f), t - 5);
        scrollView.setContentInset({top, 0, 0, 0});
        return;
    }
    if (!scrollView.isDragging()) return;
    const bool loading = delegateIsLoading();
    // With T = 65, -66 arms and -64 goes back to normal, while -65 itself changes nothing. An
    // offset of 0 or more leaves an armed strip armed.
    if (state() == TugRefreshStateArmed && y > -t && y < 0 && !loading) setState(TugRefreshStateNormal);
    else if (state() == TugRefreshStateNormal && y < -t && !loading) setState(TugRefreshStateArmed);
    // Assigns all four sides, so a bottom inset is cleared along with the top one.
    if (scrollView.contentInset().top != 0) scrollView.setContentInset({0, 0, 0, 0});
}

void TugRefreshTableHeaderView::tugRefreshScrollViewDidEndDragging(ScrollView &scrollView) {
    auto keep = shared_from_this();
    const bool loading = delegateIsLoading();
    const CGFloat t = fTriggerHeight();
    if (scrollView.contentOffset().y <= -t && !loading) {
        // The state changes before the delegate hears of it, so a reload that finishes inside that
        // call can still put the strip back to normal.
        setState(TugRefreshStateLoading);
        View::animateWithDuration(0.2, [&scrollView, t] { scrollView.setContentInset({t - 5, 0, 0, 0}); });
        delegateDidTriggerRefresh();
    }
}

void TugRefreshTableHeaderView::customTriggerLoading(ScrollView &scrollView) {
    auto keep = shared_from_this();
    if (delegateIsLoading()) return;
    delegateDidTriggerRefresh();
    setState(TugRefreshStateLoading);
    const CGFloat t = fTriggerHeight();
    // This is the full T, 65 by default, where a drag leaves 60. A scroll forwarded while loading
    // cuts it to T - 5 at most.
    View::animateWithDuration(0.3, [&scrollView, t] { scrollView.setContentInset({t, 0, 0, 0}); });
}
