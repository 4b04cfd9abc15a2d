/*
 * Drives the pull-up strip below a scroll view's last row: it places the strip's parts, and
 * decides from the content offset when to arm, fall back to normal or start a refresh. The owner
 * has to forward the scrolls and the ends of drags. Both handlers measure against pullingOffset
 * and switch the state through setState, which the base class turns into tip, arrow and loading
 * view.
 */
#include "widgets/TugRefreshTableFooterView.h"

#include "framework/CV/CVFramework.h"

using namespace platform;

PLATFORM_DEFINE_CLASS(TugRefreshTableFooterView, TugRefreshTableEdgeView)

namespace {

const Selector kTugFooterTrigger("tugRefreshTableFooterDidTriggerRefresh:");
const Selector kTugFooterIsLoading("tugRefreshTableFooterDataSourceIsLoading:");
const Selector kTugFooterLastUpdated("tugRefreshTableFooterDataSourceLastUpdated:");

} // namespace

// With fromBottom false the values count from the strip's top, so the parts stay beside the
// content whatever the strip's height.
TugRefreshTableFooterView::TugRefreshTableFooterView(const Rect &frame)
    : TugRefreshTableEdgeView(frame,
                              Placement{.fromBottom = false,
                                        .lastUpdatedY = 10,
                                        .statusYWithDate = 28,
                                        .statusYWithoutDate = 23,
                                        .loadingY = 13,
                                        .arrowY = 5,
                                        .backgroundImage = &TugRefreshTableFooterView::createBackgroundImage},
                              CVFramework::getConfig()->imgTugFooterDefaultArrow()) {}

std::shared_ptr<TugRefreshTableFooterView> TugRefreshTableFooterView::initWithFrame(const Rect &frame) {
    // The protected constructor is out of reach of std::make_shared, and build() needs the shared
    // pointer to exist already.
    std::shared_ptr<TugRefreshTableFooterView> view(new TugRefreshTableFooterView(frame));
    view->build();
    return view;
}

ImagePtr TugRefreshTableFooterView::createBackgroundImage(Size size) {
    return gradientImage(size, stripWhite(), stripGrey());
}

CGFloat TugRefreshTableFooterView::pullingOffset(const ScrollView &scrollView) const {
    // Content 1000 high in bounds of 480 with T 65 gives 585; content of only 200 gives -215.
    return scrollView.contentSize().height - scrollView.bounds().size.height + fTriggerHeight();
}

void TugRefreshTableFooterView::startAnimating() {
    if (!loadingAni()) return;
    loadingAni()->stopAnimating();
    loadingAni()->startAnimating();
}

bool TugRefreshTableFooterView::delegateIsLoading() {
    return ask<TugRefreshTableFooterDelegate>(delegate_, kTugFooterIsLoading, false,
                                              [&](TugRefreshTableFooterDelegate &d) {
                                                  return d.tugRefreshTableFooterDataSourceIsLoading(*this);
                                              });
}

void TugRefreshTableFooterView::delegateDidTriggerRefresh() {
    tell<TugRefreshTableFooterDelegate>(delegate_, kTugFooterTrigger, [&](TugRefreshTableFooterDelegate &d) {
        d.tugRefreshTableFooterDidTriggerRefresh(*this);
    });
}

std::optional<Date> TugRefreshTableFooterView::delegateLastUpdated() {
    return ask<TugRefreshTableFooterDelegate>(delegate_, kTugFooterLastUpdated, std::optional<Date>(),
                                              [&](TugRefreshTableFooterDelegate &d) {
                                                  return std::optional<Date>(
                                                      d.tugRefreshTableFooterDataSourceLastUpdated(*this));
                                              });
}

void TugRefreshTableFooterView::tugRefreshScrollViewDidScroll(ScrollView &scrollView) {
    // Holds the strip until the method returns, even if the delegate drops it during a call.
    auto keep = shared_from_this();
    const CGFloat t = fTriggerHeight();
    if (state() == TugRefreshStateLoading) {
        scrollView.setContentInset({0, 0, t - 5, 0});
        return;
    }
    if (!scrollView.isDragging()) return;
    const CGFloat y = scrollView.contentOffset().y, p = pullingOffset(scrollView);
    const bool loading = delegateIsLoading();
    // Both comparisons are strict: with P = 585, an offset of 586 arms, 584 goes back to normal
    // and 585 changes nothing.
    if (state() == TugRefreshStateArmed && y < p && y > 0 && !loading) setState(TugRefreshStateNormal);
    else if (state() == TugRefreshStateNormal && y > p && !loading) setState(TugRefreshStateArmed);
    if (scrollView.contentInset().bottom != 0) scrollView.setContentInset({0, 0, 0, 0});
}

void TugRefreshTableFooterView::tugRefreshScrollViewDidEndDragging(ScrollView &scrollView) {
    auto keep = shared_from_this();
    const bool loading = delegateIsLoading();
    const CGFloat t = fTriggerHeight();
    // Unlike arming, this includes P itself and does not look at the state, so letting go at
    // exactly 585 refreshes from normal too.
    if (scrollView.contentOffset().y >= pullingOffset(scrollView) && !loading) {
        // Loading is set before the delegate is told, so a delegate that finishes within the call
        // leaves the strip normal, not loading.
        setState(TugRefreshStateLoading);
        View::animateWithDuration(0.2, [&scrollView, t] { scrollView.setContentInset({0, 0, t - 5, 0}); });
        delegateDidTriggerRefresh();
    }
}

void TugRefreshTableFooterView::customTriggerLoading(ScrollView &scrollView) {
    auto keep = shared_from_this();
    if (delegateIsLoading()) return;
    delegateDidTriggerRefresh();
    setState(TugRefreshStateLoading);
    const Point now = scrollView.contentOffset();
    // With content 1000, bounds 480 and T 65 the target is 580, 5 short of pullingOffset. No inset
    // is set here; that is left to the loading branch of tugRefreshScrollViewDidScroll.
    scrollView.setContentOffset(
        {now.x, scrollView.contentSize().height - scrollView.bounds().size.height + (fTriggerHeight() - 5)}, true);
}
