// The pull-down-to-refresh strip above the first row of a scroll view. It
// sits with its bottom edge at the top of the content (frame y = -height)
// and does not observe the scroll view: its owner forwards every scroll,
// the end of every drag and the end of its own reload.
//
// With T the trigger height and y the content offset: while loading, the
// top inset follows the pull (min(max(-y, 0), T - 5)) and nothing else
// happens; otherwise, only while the user drags, armed turns back to normal
// strictly inside (-T, 0), normal arms strictly below -T, and a top inset
// left by anyone is cleared. A drag that ends at y <= -T starts a refresh
// (unless the delegate is loading): loading, the top inset T - 5 in 0.2 s,
// then the delegate is told. Main thread only.
#pragma once

#include <memory>
#include <optional>

#include "platform/ui/table_view.h"
#include "widgets/TugRefreshTableEdgeView.h"

class TugRefreshTableHeaderView;

// The header's delegate. Each method is called only when the delegate
// responds to it: the implementing class declares the selectors it
// implements, the two required ones too ("tugRefreshTableHeaderDidTriggerRefresh:",
// "tugRefreshTableHeaderDataSourceIsLoading:", and optionally
// "tugRefreshTableHeaderDataSourceLastUpdated:").
class TugRefreshTableHeaderDelegate {
public:
    virtual ~TugRefreshTableHeaderDelegate() = default;
    // A refresh has started: the delegate begins reloading.
    virtual void tugRefreshTableHeaderDidTriggerRefresh(TugRefreshTableHeaderView &header) = 0;
    // Whether the delegate is already reloading.
    virtual bool tugRefreshTableHeaderDataSourceIsLoading(TugRefreshTableHeaderView &header) = 0;
    // The time of the last successful update.
    virtual platform::Date tugRefreshTableHeaderDataSourceLastUpdated(TugRefreshTableHeaderView &) {
        return platform::Date::now();
    }
};

class TugRefreshTableHeaderView : public TugRefreshTableEdgeView {
    PLATFORM_DECLARE_CLASS(TugRefreshTableHeaderView)
public:
    // The strip for a frame of width W and height H: the gradient (W, T + 20)
    // at the bottom, the date line at H - 30, the tip at H - 48, the arrow at
    // (25, H - T + 9, 25, 45), the loading view at (25, H - 43, 27, 27); the
    // arrow is the configuration's imgTugHeaderDefaultArrow.
    static std::shared_ptr<TugRefreshTableHeaderView> initWithFrame(const platform::Rect &frame);

    // A header at (0, -B, F, B) (B the table's bounds height, F its frame
    // width) with the controller as its delegate, added to the table, its
    // date line built. The table holds it.
    static std::shared_ptr<TugRefreshTableHeaderView> createForTableViewCtrl(platform::TableViewController &controller);

    void tugRefreshScrollViewDidScroll(platform::ScrollView &scrollView);
    void tugRefreshScrollViewDidEndDragging(platform::ScrollView &scrollView);
    // A refresh from code, unless the delegate is loading: the delegate is
    // told first, then loading and the top inset T in 0.3 s.
    void customTriggerLoading(platform::ScrollView &scrollView);

    // Grey (192/255) at the top to white at the bottom, next to the content.
    static platform::ImagePtr createBackgroundImage(platform::Size size);

protected:
    explicit TugRefreshTableHeaderView(const platform::Rect &frame);
    bool delegateIsLoading() override;
    void delegateDidTriggerRefresh() override;
    std::optional<platform::Date> delegateLastUpdated() override;
};
