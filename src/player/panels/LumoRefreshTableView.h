// A table with pull-to-load at both ends: dragging the list down past its
// top by the header view's height, or up past its bottom by the footer
// view's height, and letting go starts a refresh at that end; the owner ends
// it with setRefreshOnHeader(false) / setRefreshOnFooter(false). The table
// only keeps its end views and measures them: it never adds them to its
// view tree. It is its own platform delegate (from its first reload) and
// passes every table-delegate call on to its refresh delegate, answering the
// plain table's defaults where that delegate is silent (44-point rows).
// Main thread.
#pragma once

#include <memory>

#include "platform/ui/table_view.h"

class LumoRefreshTableView;

// End states: 0 idle, 1 pulled past the trigger (letting go starts a
// refresh), 2 refreshing.
enum LumoRefreshState { kLumoRefreshIdle = 0, kLumoRefreshPulled = 1, kLumoRefreshLoading = 2 };

// The refresh delegate: the table delegate's methods plus five, all
// optional and declared by the implementing class
// ("tableView:refreshStateDidChangedOnHeader:",
// "tableView:refreshStateDidChangedOnFooter:", "tableViewDidScroll:",
// "tableViewDidEndDecelerating:", "tableViewDidEndDragging:willDecelerate:").
class LumoRefreshTableViewDelegate : public platform::TableViewDelegate {
public:
    virtual void tableView_refreshStateDidChangedOnHeader(LumoRefreshTableView &, int /*state*/) {}
    virtual void tableView_refreshStateDidChangedOnFooter(LumoRefreshTableView &, int /*state*/) {}
    virtual void tableViewDidScroll(LumoRefreshTableView &) {}
    virtual void tableViewDidEndDecelerating(LumoRefreshTableView &) {}
    virtual void tableViewDidEndDragging_willDecelerate(LumoRefreshTableView &, bool /*decelerate*/) {}
};

class LumoRefreshTableView : public platform::TableView, public platform::TableViewDelegate {
    PLATFORM_DECLARE_CLASS(LumoRefreshTableView)
public:
    LumoRefreshTableView();
    explicit LumoRefreshTableView(const platform::Rect &frame);

    // Itself: becomes its own platform delegate. Anything else (or nil):
    // the refresh delegate, the platform delegate staying as it was.
    void setDelegate(const platform::ObjectPtr &delegate) override;
    platform::ObjectPtr refreshDelegate() const { return refreshDelegate_.lock(); }
    // Makes itself its own delegate first, then reloads.
    void reloadData() override;
    void setFrame(const platform::Rect &frame) override;

    bool refreshHeaderEnabled() const { return refreshHeaderEnabled_; }
    void setRefreshHeaderEnabled(bool e) { refreshHeaderEnabled_ = e; }
    bool refreshFooterEnabled() const { return refreshFooterEnabled_; }
    void setRefreshFooterEnabled(bool e) { refreshFooterEnabled_ = e; }
    bool frozenWhenRefreshing() const { return frozenWhenRefreshing_; }
    void setFrozenWhenRefreshing(bool f) { frozenWhenRefreshing_ = f; }
    bool refreshOnHeader() const { return refreshOnHeader_; }
    bool refreshOnFooter() const { return refreshOnFooter_; }
    int headerState() const { return headerState_; }
    int footerState() const { return footerState_; }

    // The end views; only their heights count (none: 0 points).
    const std::shared_ptr<platform::View> &refreshHeader() const { return refreshHeader_; }
    void setRefreshHeader(const std::shared_ptr<platform::View> &v);
    const std::shared_ptr<platform::View> &refreshFooter() const { return refreshFooter_; }
    void setRefreshFooter(const std::shared_ptr<platform::View> &v);
    // Where the end views would be placed; it places nothing.
    virtual void relayoutRefreshParts() {}

    // Starts (YES) or ends (NO) a refresh at that end; the same value again
    // does nothing.
    void setRefreshOnHeader(bool on);
    void setRefreshOnFooter(bool on);
    void refreshStateDidChangedOnHeader(int state);
    void refreshStateDidChangedOnFooter(int state);

    // ---- its own scroll-view delegate ----
    void scrollViewDidScroll(platform::ScrollView &) override;
    void scrollViewDidEndDragging_willDecelerate(platform::ScrollView &, bool decelerate) override;
    void scrollViewDidEndDecelerating(platform::ScrollView &) override;

    // ---- table-delegate calls passed on ----
    std::optional<platform::IndexPath> tableView_willSelectRowAtIndexPath(platform::TableView &,
                                                                          const platform::IndexPath &p) override;
    std::optional<platform::IndexPath> tableView_willDeselectRowAtIndexPath(platform::TableView &,
                                                                            const platform::IndexPath &p) override;
    void tableView_didSelectRowAtIndexPath(platform::TableView &, const platform::IndexPath &p) override;
    void tableView_didDeselectRowAtIndexPath(platform::TableView &, const platform::IndexPath &p) override;
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::TableView &, const platform::IndexPath &p) override;
    std::shared_ptr<platform::View> tableView_viewForHeaderInSection(platform::TableView &, int64_t section) override;
    platform::CGFloat tableView_heightForHeaderInSection(platform::TableView &, int64_t section) override;
    platform::TableViewCellEditingStyle tableView_editingStyleForRowAtIndexPath(platform::TableView &,
                                                                              const platform::IndexPath &p) override;
    std::string tableView_titleForDeleteConfirmationButtonForRowAtIndexPath(platform::TableView &,
                                                                            const platform::IndexPath &p) override;

protected:
    // Moves the whole content inset to inset over 0.3 s.
    virtual void animateContentInset(const platform::EdgeInsets &inset);

private:
    // Where the bottom trigger starts: the content's overhang (none when the
    // content is shorter than the table) plus the footer's height.
    platform::CGFloat footerTrigger() const;
    platform::CGFloat headerHeight() const;
    platform::CGFloat footerHeight() const;

    std::weak_ptr<platform::Object> refreshDelegate_;
    int headerState_ = kLumoRefreshIdle, footerState_ = kLumoRefreshIdle;
    bool refreshHeaderEnabled_ = false, refreshFooterEnabled_ = false, frozenWhenRefreshing_ = false;
    bool refreshOnHeader_ = false, refreshOnFooter_ = false;
    std::shared_ptr<platform::View> refreshHeader_, refreshFooter_;
};
