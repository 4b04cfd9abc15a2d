#include "widgets/CVRefreshTableView.h"

#include <algorithm>
#include <mutex>
#include <vector>

using platform::CGFloat;
using platform::IndexPath;
using platform::Rect;
using platform::Selector;
using platform::TableViewDelegate;
using platform::ViewPtr;

PLATFORM_DEFINE_CLASS(CVRefreshTableView, platform::TableView)

namespace {

const Selector kRefreshTableHeaderChanged("tableView:refreshStateDidChangedOnHeader:");
const Selector kRefreshTableFooterChanged("tableView:refreshStateDidChangedOnFooter:");
const Selector kRefreshTableDidScroll("tableViewDidScroll:");
const Selector kRefreshTableDidEndDecelerating("tableViewDidEndDecelerating:");
const Selector kRefreshTableDidEndDragging("tableViewDidEndDragging:willDecelerate:");
const Selector kRefreshTableWillSelect("tableView:willSelectRowAtIndexPath:");
const Selector kRefreshTableWillDeselect("tableView:willDeselectRowAtIndexPath:");
const Selector kRefreshTableDidSelect("tableView:didSelectRowAtIndexPath:");
const Selector kRefreshTableDidDeselect("tableView:didDeselectRowAtIndexPath:");
const Selector kRefreshTableHeightForRow("tableView:heightForRowAtIndexPath:");
const Selector kRefreshTableViewForHeader("tableView:viewForHeaderInSection:");
const Selector kRefreshTableHeightForHeader("tableView:heightForHeaderInSection:");
const Selector kRefreshTableEditingStyle("tableView:editingStyleForRowAtIndexPath:");
const Selector kRefreshTableDeleteTitle("tableView:titleForDeleteConfirmationButtonForRowAtIndexPath:");

constexpr int64_t kRefreshTableHeaderTag = 777;
constexpr int64_t kRefreshTableFooterTag = 778;

void declareRefreshTableMethods() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const Selector &s : {kRefreshTableWillSelect, kRefreshTableWillDeselect, kRefreshTableDidSelect,
                                  kRefreshTableDidDeselect, kRefreshTableHeightForRow, kRefreshTableViewForHeader,
                                  kRefreshTableHeightForHeader, kRefreshTableEditingStyle, kRefreshTableDeleteTitle})
            CVRefreshTableView::staticClass().declare(s.name());
        for (const char *s : {"scrollViewDidScroll:", "scrollViewDidEndDragging:willDecelerate:",
                              "scrollViewDidEndDecelerating:"})
            CVRefreshTableView::staticClass().declare(s);
    });
}

// Removes every direct subview carrying tag except keep.
void refreshTableRemoveTagged(platform::View &view, int64_t tag, const platform::View *keep) {
    const std::vector<platform::ViewPtr> subs = view.subviews();
    for (const auto &sub : subs)
        if (sub->tag() == tag && sub.get() != keep) sub->removeFromSuperview();
}

CGFloat refreshTablePartHeight(const ViewPtr &v) { return v ? v->frame().size.height : 0; }

} // namespace

CVRefreshTableView::CVRefreshTableView() { declareRefreshTableMethods(); }
CVRefreshTableView::CVRefreshTableView(const Rect &frame, platform::TableViewStyle style) : TableView(frame, style) {
    declareRefreshTableMethods();
}

void CVRefreshTableView::setDelegate(const platform::ObjectPtr &delegate) {
    if (delegate.get() == this) TableView::setDelegate(delegate);
    else outer_ = delegate;
}

void CVRefreshTableView::reloadData() {
    auto keep = shared_from_this();
    setDelegate(keep);
    TableView::reloadData();
    relayoutRefreshParts();
}

void CVRefreshTableView::setFrame(const Rect &frame) {
    TableView::setFrame(frame);
    relayoutRefreshParts();
}

void CVRefreshTableView::setRefreshHeader(const ViewPtr &v) {
    refreshHeader_ = v;
    relayoutRefreshParts();
}

void CVRefreshTableView::setRefreshFooter(const ViewPtr &v) {
    refreshFooter_ = v;
    relayoutRefreshParts();
}

void CVRefreshTableView::relayoutRefreshParts() {
    const Rect f = frame();
    // A part already in place keeps its place among the subviews; any other
    // view under its tag goes.
    auto place = [&](const ViewPtr &part, int64_t tag) {
        refreshTableRemoveTagged(*this, tag, part && part->superview().get() == this ? part.get() : nullptr);
        if (part && part->superview().get() != this) {
            part->setTag(tag);
            addSubview(part);
        }
    };
    place(refreshHeader_, kRefreshTableHeaderTag);
    if (refreshHeader_) {
        const CGFloat h = refreshHeader_->frame().size.height;
        refreshHeader_->setFrame({refreshHeader_->frame().origin.x, -h, f.size.width, h});
    }
    place(refreshFooter_, kRefreshTableFooterTag);
    const CGFloat contentHeight = std::max(contentSize().height, f.size.height);
    if (refreshFooter_) {
        const CGFloat h = refreshFooter_->frame().size.height;
        refreshFooter_->setFrame({refreshFooter_->frame().origin.x, contentHeight, f.size.width, h});
    }
    setContentSize({contentSize().width, contentHeight});
}

void CVRefreshTableView::refreshStateDidChangedOnHeader(int64_t state) {
    platform::tell<CVRefreshTableViewDelegate>(outer_, kRefreshTableHeaderChanged, [&](CVRefreshTableViewDelegate &d) {
        d.tableView_refreshStateDidChangedOnHeader(*this, state);
    });
}

void CVRefreshTableView::refreshStateDidChangedOnFooter(int64_t state) {
    platform::tell<CVRefreshTableViewDelegate>(outer_, kRefreshTableFooterChanged, [&](CVRefreshTableViewDelegate &d) {
        d.tableView_refreshStateDidChangedOnFooter(*this, state);
    });
}

// ---- pulling ------------------------------------------------------------------------------------

void CVRefreshTableView::scrollViewDidScroll(platform::ScrollView &) {
    auto keep = shared_from_this();
    const CGFloat p = contentOffset().y + contentInset().top;
    if (refreshHeaderEnabled_) {
        const CGFloat h = refreshTablePartHeight(refreshHeader_);
        if (p <= -h && headerState_ == CVRefreshStateNormal) {
            headerState_ = CVRefreshStateArmed;
            refreshStateDidChangedOnHeader(headerState_);
        } else if (p > -h && headerState_ == CVRefreshStateArmed) {
            headerState_ = CVRefreshStateNormal;
            refreshStateDidChangedOnHeader(headerState_);
        }
    }
    if (refreshFooterEnabled_) {
        const CGFloat q = std::max(contentSize().height - frame().size.height, CGFloat(0)) +
                          refreshTablePartHeight(refreshFooter_);
        if (p >= q && footerState_ == CVRefreshStateNormal) {
            footerState_ = CVRefreshStateArmed;
            refreshStateDidChangedOnFooter(footerState_);
        } else if (p < q && footerState_ == CVRefreshStateArmed) {
            footerState_ = CVRefreshStateNormal;
            refreshStateDidChangedOnFooter(footerState_);
        }
    }
    platform::tell<CVRefreshTableViewDelegate>(outer_, kRefreshTableDidScroll,
                                               [&](CVRefreshTableViewDelegate &d) { d.tableViewDidScroll(*this); });
}

void CVRefreshTableView::scrollViewDidEndDragging_willDecelerate(platform::ScrollView &, bool decelerate) {
    auto keep = shared_from_this();
    const CGFloat y = contentOffset().y;
    if (refreshHeaderEnabled_ && y <= -refreshTablePartHeight(refreshHeader_)) {
        setRefreshOnHeader(true);
    } else if (refreshFooterEnabled_ && y >= std::max(contentSize().height - frame().size.height, CGFloat(0)) +
                                                 refreshTablePartHeight(refreshFooter_)) {
        setRefreshOnFooter(true);
    }
    platform::tell<CVRefreshTableViewDelegate>(outer_, kRefreshTableDidEndDragging, [&](CVRefreshTableViewDelegate &d) {
        d.tableViewDidEndDragging_willDecelerate(*this, decelerate);
    });
}

void CVRefreshTableView::scrollViewDidEndDecelerating(platform::ScrollView &) {
    platform::tell<CVRefreshTableViewDelegate>(outer_, kRefreshTableDidEndDecelerating,
                                               [&](CVRefreshTableViewDelegate &d) { d.tableViewDidEndDecelerating(*this); });
}

void CVRefreshTableView::setRefreshOnHeader(bool on) {
    if (on == refreshOnHeader_) return;
    auto keep = std::static_pointer_cast<CVRefreshTableView>(shared_from_this());
    refreshOnHeader_ = on;
    headerState_ = on ? CVRefreshStateRefreshing : CVRefreshStateNormal;
    if (frozenWhenRefreshing_) setUserInteractionEnabled(!on);
    const CGFloat v = on ? refreshTablePartHeight(refreshHeader_) : 0;
    animateWithDuration(0.3, [keep, v] { keep->setContentInset({v, 0, 0, 0}); }, [](bool) {});
    refreshStateDidChangedOnHeader(headerState_);
}

void CVRefreshTableView::setRefreshOnFooter(bool on) {
    if (on == refreshOnFooter_) return;
    auto keep = std::static_pointer_cast<CVRefreshTableView>(shared_from_this());
    refreshOnFooter_ = on;
    footerState_ = on ? CVRefreshStateRefreshing : CVRefreshStateNormal;
    if (frozenWhenRefreshing_) setUserInteractionEnabled(!on);
    const CGFloat v = on ? refreshTablePartHeight(refreshFooter_) : 0;
    animateWithDuration(0.3, [keep, v] { keep->setContentInset({0, 0, v, 0}); }, [](bool) {});
    refreshStateDidChangedOnFooter(footerState_);
}

// ---- the table delegate calls passed on ---------------------------------------------------------

std::optional<IndexPath> CVRefreshTableView::tableView_willSelectRowAtIndexPath(platform::TableView &,
                                                                               const IndexPath &p) {
    return platform::ask<TableViewDelegate>(outer_, kRefreshTableWillSelect, std::optional<IndexPath>(p),
                                            [&](TableViewDelegate &d) { return d.tableView_willSelectRowAtIndexPath(*this, p); });
}

std::optional<IndexPath> CVRefreshTableView::tableView_willDeselectRowAtIndexPath(platform::TableView &,
                                                                                 const IndexPath &p) {
    return platform::ask<TableViewDelegate>(outer_, kRefreshTableWillDeselect, std::optional<IndexPath>(p),
                                            [&](TableViewDelegate &d) { return d.tableView_willDeselectRowAtIndexPath(*this, p); });
}

void CVRefreshTableView::tableView_didSelectRowAtIndexPath(platform::TableView &, const IndexPath &p) {
    platform::tell<TableViewDelegate>(outer_, kRefreshTableDidSelect,
                                      [&](TableViewDelegate &d) { d.tableView_didSelectRowAtIndexPath(*this, p); });
}

void CVRefreshTableView::tableView_didDeselectRowAtIndexPath(platform::TableView &, const IndexPath &p) {
    platform::tell<TableViewDelegate>(outer_, kRefreshTableDidDeselect,
                                      [&](TableViewDelegate &d) { d.tableView_didDeselectRowAtIndexPath(*this, p); });
}

CGFloat CVRefreshTableView::tableView_heightForRowAtIndexPath(platform::TableView &, const IndexPath &p) {
    return platform::ask<TableViewDelegate>(outer_, kRefreshTableHeightForRow, CGFloat(44),
                                            [&](TableViewDelegate &d) { return d.tableView_heightForRowAtIndexPath(*this, p); });
}

ViewPtr CVRefreshTableView::tableView_viewForHeaderInSection(platform::TableView &, int64_t section) {
    return platform::ask<TableViewDelegate>(outer_, kRefreshTableViewForHeader, ViewPtr(), [&](TableViewDelegate &d) {
        return d.tableView_viewForHeaderInSection(*this, section);
    });
}

CGFloat CVRefreshTableView::tableView_heightForHeaderInSection(platform::TableView &, int64_t section) {
    return platform::ask<TableViewDelegate>(outer_, kRefreshTableHeightForHeader, CGFloat(0), [&](TableViewDelegate &d) {
        return d.tableView_heightForHeaderInSection(*this, section);
    });
}

platform::TableViewCellEditingStyle CVRefreshTableView::tableView_editingStyleForRowAtIndexPath(platform::TableView &,
                                                                                               const IndexPath &p) {
    return platform::ask<TableViewDelegate>(outer_, kRefreshTableEditingStyle, platform::TableViewCellEditingStyle::None,
                                            [&](TableViewDelegate &d) {
                                                return d.tableView_editingStyleForRowAtIndexPath(*this, p);
                                            });
}

std::string CVRefreshTableView::tableView_titleForDeleteConfirmationButtonForRowAtIndexPath(platform::TableView &t,
                                                                                           const IndexPath &p) {
    return platform::ask<TableViewDelegate>(outer_, kRefreshTableDeleteTitle,
                                            TableViewDelegate::tableView_titleForDeleteConfirmationButtonForRowAtIndexPath(t, p),
                                            [&](TableViewDelegate &d) {
                                                return d.tableView_titleForDeleteConfirmationButtonForRowAtIndexPath(*this, p);
                                            });
}
