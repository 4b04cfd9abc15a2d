// The pull-up-to-refresh strip below the last row of a scroll view: the
// header turned upside down. Its parts sit at its top, next to the content
// above it, and it reads the pull against P = content height - bounds height
// + T (pullingOffset), the offset at which it has been pulled T beyond the
// end of the content.
//
// While loading, every scroll sets the bottom inset T - 5 again and nothing
// else happens; otherwise, only while the user drags, armed turns back to
// normal strictly inside (0, P), normal arms strictly above P, and a bottom
// inset left by anyone is cleared. A drag that ends at y >= P starts a
// refresh (unless the delegate is loading): loading, the bottom inset T - 5
// in 0.2 s, then the delegate is told. Main thread only.
#pragma once

#include <memory>
#include <optional>

#include "widgets/TugRefreshTableEdgeView.h"

class TugRefreshTableFooterView;

// The footer's delegate, asked as the header's ("tugRefreshTableFooterDidTriggerRefresh:",
// "tugRefreshTableFooterDataSourceIsLoading:", optionally
// "tugRefreshTableFooterDataSourceLastUpdated:", each declared by the implementing class).
class TugRefreshTableFooterDelegate {
public:
    virtual ~TugRefreshTableFooterDelegate() = default;
    virtual void tugRefreshTableFooterDidTriggerRefresh(TugRefreshTableFooterView &footer) = 0;
    virtual bool tugRefreshTableFooterDataSourceIsLoading(TugRefreshTableFooterView &footer) = 0;
    virtual platform::Date tugRefreshTableFooterDataSourceLastUpdated(TugRefreshTableFooterView &) {
        return platform::Date::now();
    }
};

class TugRefreshTableFooterView : public TugRefreshTableEdgeView {
    PLATFORM_DECLARE_CLASS(TugRefreshTableFooterView)
public:
    // The strip for a frame of width W: the gradient (W, T + 20) at the top,
    // the date line at y 10, the tip at 28, the arrow at (25, 5, 25, 45), the
    // loading view at (25, 13, 27, 27); the arrow is the configuration's
    // imgTugFooterDefaultArrow.
    static std::shared_ptr<TugRefreshTableFooterView> initWithFrame(const platform::Rect &frame);

    // Content height - bounds height + the trigger height.
    platform::CGFloat pullingOffset(const platform::ScrollView &scrollView) const;
    // Stops the loading view's animation and starts it again.
    void startAnimating();

    void tugRefreshScrollViewDidScroll(platform::ScrollView &scrollView);
    void tugRefreshScrollViewDidEndDragging(platform::ScrollView &scrollView);
    // A refresh from code, unless the delegate is loading: the delegate is
    // told, the footer loads and the content scrolls, animated, to where the
    // loading footer shows (content height - bounds height + T - 5).
    void customTriggerLoading(platform::ScrollView &scrollView);

    // White at the top, next to the content, to grey (192/255) at the bottom.
    static platform::ImagePtr createBackgroundImage(platform::Size size);

protected:
    explicit TugRefreshTableFooterView(const platform::Rect &frame);
    bool delegateIsLoading() override;
    void delegateDidTriggerRefresh() override;
    std::optional<platform::Date> delegateLastUpdated() override;
};
