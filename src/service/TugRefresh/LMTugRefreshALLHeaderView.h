// A pull-to-refresh view beyond any of the four edges of a scroll view:
// above the content (pull down to refresh), below it (pull up to load
// more), or beside it for horizontal lists. It places itself from the scroll
// view's frame and content size, turns the forwarded drags into the refresh
// states, keeps itself visible while loading by widening the inset of its
// edge on top of the scroll view's resting insets, and saves and restores
// the scroll view's paging around a load. Its texts come from the main
// bundle's string table.
//
// The view refers to its scroll view without owning it: the scroll view
// holds the view as a subview, so an owner that goes away without removing
// the view releases both.
#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/date.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "service/TugRefresh/LMTugRefreshTableView.h"

enum LMTugEdge : int {
    LMTugEdgeTop = 0,
    LMTugEdgeBottom = 1,
    LMTugEdgeLeft = 2,
    LMTugEdgeRight = 3,
};

class LMTugRefreshALLHeaderView;

// Called only when the delegate's class declares the method
// ("tugRefreshALLHeaderDidTriggerRefresh:",
// "tugRefreshALLHeaderDataSourceIsLoading:",
// "tugRefreshALLHeaderDataSourceLastUpdated:").
class LMTugRefreshALLHeaderDelegate {
public:
    virtual ~LMTugRefreshALLHeaderDelegate() = default;
    virtual void tugRefreshALLHeaderDidTriggerRefresh(LMTugRefreshALLHeaderView &) = 0;
    virtual bool tugRefreshALLHeaderDataSourceIsLoading(LMTugRefreshALLHeaderView &) = 0;
    virtual std::optional<platform::Date> tugRefreshALLHeaderDataSourceLastUpdated(LMTugRefreshALLHeaderView &) {
        return std::nullopt;
    }
};

class LMTugRefreshALLHeaderView : public platform::View {
    PLATFORM_DECLARE_CLASS(LMTugRefreshALLHeaderView)
public:
    // Use initWithScrollView, which places the view and adds it to the scroll view.
    LMTugRefreshALLHeaderView(const std::shared_ptr<platform::ScrollView> &scrollView, LMTugEdge edge,
                              platform::EdgeInsets defaultInsets);
    // A view the size of the scroll view's frame, just beyond its edge, in it.
    static std::shared_ptr<LMTugRefreshALLHeaderView>
    initWithScrollView_orientation_scroolViewContentInset(const std::shared_ptr<platform::ScrollView> &scrollView,
                                                          LMTugEdge edge, platform::EdgeInsets defaultInsets);

    // Places the view again from the scroll view's frame and content size.
    void adjustPosition();

    LMTugState state() const { return state_; }
    void setState(LMTugState state);
    std::shared_ptr<platform::Object> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<platform::Object> &d) { delegate_ = d; }
    platform::EdgeInsets defaultContentInsets() const { return defaultContentInsets_; }
    void setDefaultContentInsets(platform::EdgeInsets i) { defaultContentInsets_ = i; }
    LMTugEdge orientation() const { return orientation_; }
    std::shared_ptr<platform::ScrollView> scrollView() const { return scrollView_.lock(); }
    const std::shared_ptr<platform::Label> &statusLabel() const { return statusLabel_; }
    // Started while loading, stopped when idle; never shown.
    const std::shared_ptr<platform::ActivityIndicatorView> &activityView() const { return activityView_; }

    void tugRefreshScrollViewDidScroll(platform::ScrollView &scrollView);
    void tugRefreshScrollViewDidEndDragging(platform::ScrollView &scrollView);
    void tugRefreshScrollViewDataSourceDidFinishedLoading(platform::ScrollView &scrollView);
    // Asks the delegate for the date of the last update (the view shows no
    // last-update line).
    void refreshLastUpdatedDate();

private:
    bool refreshTexts() const { return orientation_ == LMTugEdgeTop || orientation_ == LMTugEdgeLeft; }
    void showText(const char *text);
    // How far the content is pulled beyond the view's edge.
    float pull(const platform::ScrollView &scrollView) const;
    bool isLoading();

    LMTugEdge orientation_;
    std::weak_ptr<platform::ScrollView> scrollView_;
    bool pagingEnabled_ = false;
    std::shared_ptr<platform::Label> statusLabel_;
    std::shared_ptr<platform::ActivityIndicatorView> activityView_;
    LMTugState state_ = LMTugStateIdle;
    std::weak_ptr<platform::Object> delegate_;
    platform::EdgeInsets defaultContentInsets_;
};
