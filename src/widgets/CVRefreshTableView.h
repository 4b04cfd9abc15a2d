// A table view with two optional refresh parts: the header part hangs above
// the first row (tag 777), the footer part below the last row or at the
// table's bottom edge (tag 778). The table tracks how far the content is
// pulled past each part (states 0 normal, 1 armed, 2 refreshing), starts a
// part's refresh when a drag ends beyond it, keeps a refreshing part in
// sight with an animated content inset, and can block touches while a
// refresh runs. What the parts show is the owner's business; it ends a
// refresh by switching the flag off.
//
// The table becomes its own platform delegate in reloadData (or when it is
// handed to setDelegate itself); any other object given to setDelegate is
// the outer delegate, held weakly, which hears the state changes and the
// nine table delegate calls the table passes on, with the table's answers
// where it is silent. No other table delegate call reaches it.
#pragma once

#include "platform/ui/table_view.h"

class CVRefreshTableView;

// CVRefreshState: the state of a refresh part of the refresh table and grid.
enum CVRefreshState : int64_t {
    CVRefreshStateNormal = 0,
    CVRefreshStateArmed = 1, // pulled past the part: letting go starts a refresh
    CVRefreshStateRefreshing = 2,
};

// All optional, declared by the implementing class
// ("tableView:refreshStateDidChangedOnHeader:",
// "tableView:refreshStateDidChangedOnFooter:", "tableViewDidScroll:",
// "tableViewDidEndDecelerating:", "tableViewDidEndDragging:willDecelerate:"),
// with the table delegate's methods the table passes on.
class CVRefreshTableViewDelegate : public platform::TableViewDelegate {
public:
    virtual void tableView_refreshStateDidChangedOnHeader(CVRefreshTableView &, int64_t /*state*/) {}
    virtual void tableView_refreshStateDidChangedOnFooter(CVRefreshTableView &, int64_t /*state*/) {}
    virtual void tableViewDidScroll(CVRefreshTableView &) {}
    virtual void tableViewDidEndDecelerating(CVRefreshTableView &) {}
    virtual void tableViewDidEndDragging_willDecelerate(CVRefreshTableView &, bool /*decelerate*/) {}
};

class CVRefreshTableView : public platform::TableView, public platform::TableViewDelegate {
    PLATFORM_DECLARE_CLASS(CVRefreshTableView)
public:
    CVRefreshTableView();
    explicit CVRefreshTableView(const platform::Rect &frame,
                                platform::TableViewStyle style = platform::TableViewStyle::Plain);

    // The table itself: the platform's delegate. Another object: only
    // stored as the outer delegate.
    void setDelegate(const platform::ObjectPtr &delegate) override;
    platform::ObjectPtr outerDelegate() const { return outer_.lock(); }
    void reloadData() override;
    void setFrame(const platform::Rect &frame) override;

    bool refreshHeaderEnabled() const { return refreshHeaderEnabled_; }
    void setRefreshHeaderEnabled(bool e) { refreshHeaderEnabled_ = e; }
    bool refreshFooterEnabled() const { return refreshFooterEnabled_; }
    void setRefreshFooterEnabled(bool e) { refreshFooterEnabled_ = e; }
    bool frozenWhenRefreshing() const { return frozenWhenRefreshing_; }
    void setFrozenWhenRefreshing(bool f) { frozenWhenRefreshing_ = f; }
    int64_t headerState() const { return headerState_; }
    int64_t footerState() const { return footerState_; }
    // Each lays the parts out at once.
    const platform::ViewPtr &refreshHeader() const { return refreshHeader_; }
    void setRefreshHeader(const platform::ViewPtr &v);
    const platform::ViewPtr &refreshFooter() const { return refreshFooter_; }
    void setRefreshFooter(const platform::ViewPtr &v);

    bool refreshOnHeader() const { return refreshOnHeader_; }
    // Starts or ends the header's refresh: the state, the touches when
    // frozen, the whole inset animated to (part height or 0, 0, 0, 0) over
    // 0.3 s, then the report. The same value again does nothing.
    void setRefreshOnHeader(bool on);
    bool refreshOnFooter() const { return refreshOnFooter_; }
    // The same with the inset (0, 0, part height or 0, 0).
    void setRefreshOnFooter(bool on);

    // Places the parts (re-adding one only when the tagged subview is
    // another view) and makes the content at least the table's height.
    void relayoutRefreshParts();
    void refreshStateDidChangedOnHeader(int64_t state);
    void refreshStateDidChangedOnFooter(int64_t state);

    // ---- as its own platform delegate ----
    void scrollViewDidScroll(platform::ScrollView &) override;
    void scrollViewDidEndDragging_willDecelerate(platform::ScrollView &, bool decelerate) override;
    void scrollViewDidEndDecelerating(platform::ScrollView &) override;
    std::optional<platform::IndexPath> tableView_willSelectRowAtIndexPath(platform::TableView &,
                                                                         const platform::IndexPath &p) override;
    std::optional<platform::IndexPath> tableView_willDeselectRowAtIndexPath(platform::TableView &,
                                                                           const platform::IndexPath &p) override;
    void tableView_didSelectRowAtIndexPath(platform::TableView &, const platform::IndexPath &p) override;
    void tableView_didDeselectRowAtIndexPath(platform::TableView &, const platform::IndexPath &p) override;
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::TableView &, const platform::IndexPath &p) override;
    platform::ViewPtr tableView_viewForHeaderInSection(platform::TableView &, int64_t section) override;
    platform::CGFloat tableView_heightForHeaderInSection(platform::TableView &, int64_t section) override;
    platform::TableViewCellEditingStyle tableView_editingStyleForRowAtIndexPath(platform::TableView &,
                                                                               const platform::IndexPath &p) override;
    // Without an answer of the outer delegate the platform's own title.
    std::string tableView_titleForDeleteConfirmationButtonForRowAtIndexPath(platform::TableView &,
                                                                           const platform::IndexPath &p) override;

private:
    int64_t headerState_ = CVRefreshStateNormal, footerState_ = CVRefreshStateNormal;
    std::weak_ptr<platform::Object> outer_;
    bool refreshHeaderEnabled_ = false, refreshFooterEnabled_ = false;
    bool refreshOnHeader_ = false, refreshOnFooter_ = false;
    bool frozenWhenRefreshing_ = false;
    platform::ViewPtr refreshHeader_, refreshFooter_;
};
