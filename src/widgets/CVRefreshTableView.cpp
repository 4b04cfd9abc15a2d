/*
 * A table with pull-to-refresh parts that stands between the platform table and the owner's
 * delegate. It installs itself as the platform's delegate and keeps the owner's in outer_, so
 * scrolling and row calls arrive here first; scrolling drives the refresh states, and the calls
 * are then passed on to outer_. The refresh setters change state, touch handling and inset
 * together, and the owner ends a refresh by calling them with false. relayoutRefreshParts keeps
 * both parts just outside the content and has to run whenever the frame, the content or a part
 * changes.
 */
#include "widgets/CVRefreshTableView.h"

#include <algorithm>
#include <mutex>

#include "widgets/RefreshParts.h"

PLATFORM_DEFINE_CLASS(CVRefreshTableView, platform::TableView)

namespace {

// Each selector goes to tell or ask together with a lambda that calls the matching C++ method. The
// two are paired by hand, so a changed name has to be changed in both places.
const platform::Selector kRefreshTableHeaderChanged("tableView:refreshStateDidChangedOnHeader:");
const platform::Selector kRefreshTableFooterChanged("tableView:refreshStateDidChangedOnFooter:");
const platform::Selector kRefreshTableDidScroll("tableViewDidScroll:");
const platform::Selector kRefreshTableDidEndDecelerating("tableViewDidEndDecelerating:");
const platform::Selector kRefreshTableDidEndDragging("tableViewDidEndDragging:willDecelerate:");
const platform::Selector kRefreshTableWillSelect("tableView:willSelectRowAtIndexPath:");
const platform::Selector kRefreshTableWillDeselect("tableView:willDeselectRowAtIndexPath:");
const platform::Selector kRefreshTableDidSelect("tableView:didSelectRowAtIndexPath:");
const platform::Selector kRefreshTableDidDeselect("tableView:didDeselectRowAtIndexPath:");
const platform::Selector kRefreshTableHeightForRow("tableView:heightForRowAtIndexPath:");
const platform::Selector kRefreshTableViewForHeader("tableView:viewForHeaderInSection:");
const platform::Selector kRefreshTableHeightForHeader("tableView:heightForHeaderInSection:");
const platform::Selector kRefreshTableEditingStyle("tableView:editingStyleForRowAtIndexPath:");
const platform::Selector kRefreshTableDeleteTitle("tableView:titleForDeleteConfirmationButtonForRowAtIndexPath:");

// relayoutRefreshParts removes other views found under these tags, so the owner's own subviews
// must not use 777 or 778.
constexpr int64_t kRefreshTableHeaderTag = 777;
constexpr int64_t kRefreshTableFooterTag = 778;

void declareRefreshTableMethods() {
    static std::once_flag once;
    // Registers the delegate methods this class answers for itself: nine table calls, using the
    // same constants that later pass them to outer_, and three scroll calls. A forward added below
    // needs its selector in this list too.
    std::call_once(once, [] {
        for (const platform::Selector &s :
             {kRefreshTableWillSelect, kRefreshTableWillDeselect, kRefreshTableDidSelect, kRefreshTableDidDeselect,
              kRefreshTableHeightForRow, kRefreshTableViewForHeader, kRefreshTableHeightForHeader,
              kRefreshTableEditingStyle, kRefreshTableDeleteTitle})
            CVRefreshTableView::staticClass().declare(s.name());
        for (const char *s :
             {"scrollViewDidScroll:", "scrollViewDidEndDragging:willDecelerate:", "scrollViewDidEndDecelerating:"})
            CVRefreshTableView::staticClass().declare(s);
    });
}

} // namespace

CVRefreshTableView::CVRefreshTableView() { declareRefreshTableMethods(); }
CVRefreshTableView::CVRefreshTableView(const platform::Rect &frame, platform::TableViewStyle style)
    : TableView(frame, style) {
    declareRefreshTableMethods();
}

// The owner's delegate never reaches the base class: it is stored in outer_, and only the table
// itself is handed on. Passing null therefore clears outer_ and leaves the table installed as its
// own delegate.
void CVRefreshTableView::setDelegate(const platform::ObjectPtr &delegate) {
    if (delegate.get() == this)
        TableView::setDelegate(delegate);
    else
        outer_ = delegate;
}

void CVRefreshTableView::reloadData() {
    auto keep = shared_from_this();
    // Comes before the base reload so that the row heights and headers the reload asks for are
    // asked of this class, which passes them to outer_. Without it the calls below would not be
    // reached through the platform delegate.
    setDelegate(keep);
    TableView::reloadData();
    relayoutRefreshParts();
}

void CVRefreshTableView::setFrame(const platform::Rect &frame) {
    // The base class takes the new frame first, because relayoutRefreshParts reads frame() for the
    // width of the parts and for the least content height.
    TableView::setFrame(frame);
    relayoutRefreshParts();
}

void CVRefreshTableView::setRefreshHeader(const platform::ViewPtr &v) {
    // The new part is placed at once, without waiting for a reload. The old one goes because it
    // still carries the tag; null just removes it.
    refreshHeader_ = v;
    relayoutRefreshParts();
}

void CVRefreshTableView::setRefreshFooter(const platform::ViewPtr &v) {
    refreshFooter_ = v;
    relayoutRefreshParts();
}

void CVRefreshTableView::relayoutRefreshParts() {
    const platform::Rect f = frame();
    // A part already in place keeps its place among the subviews; any other
    // view under its tag goes.
    auto place = [&](const platform::ViewPtr &part, int64_t tag) {
        // The part is spared only if it is already a subview of this table. With a null part
        // nothing is spared, so whatever holds the tag is removed.
        cvRefreshRemoveTagged(*this, tag, part && part->superview().get() == this ? part.get() : nullptr);
        // A part that sits in another view, or in none, is tagged and added here. The tag is what
        // lets a later call find and remove it once it has been replaced.
        if (part && part->superview().get() != this) {
            part->setTag(tag);
            addSubview(part);
        }
    };
    place(refreshHeader_, kRefreshTableHeaderTag);
    if (refreshHeader_) {
        const platform::CGFloat h = refreshHeader_->frame().size.height;
        // A header 60 high lies from y = -60 to 0, so it shows only when the content is pulled
        // down or inset. Its x and height are kept, and its width follows the frame.
        refreshHeader_->setFrame({refreshHeader_->frame().origin.x, -h, f.size.width, h});
    }
    place(refreshFooter_, kRefreshTableFooterTag);
    const platform::CGFloat contentHeight = std::max(contentSize().height, f.size.height);
    if (refreshFooter_) {
        const platform::CGFloat h = refreshFooter_->frame().size.height;
        refreshFooter_->setFrame({refreshFooter_->frame().origin.x, contentHeight, f.size.width, h});
    }
    // Content 200 high in a frame of 480 is raised to 480, the same value the footer was placed
    // at. The footer's own height is not added, so it stays beyond the end of the content and is
    // reached by pulling. This happens with or without a footer.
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
    // Up to three calls to the delegate follow, and each may drop the owner's last reference to
    // the table.
    auto keep = shared_from_this();
    // With no inset p is the offset itself, so a header 60 high counts as pulled from y = -60 on.
    // While an inset of 60 holds it open, the same offset gives p = 0.
    const platform::CGFloat p = contentOffset().y + contentInset().top;
    if (refreshHeaderEnabled_ && cvRefreshStepPull(headerState_, p <= -cvRefreshPartHeight(refreshHeader_)))
        refreshStateDidChangedOnHeader(headerState_);
    if (refreshFooterEnabled_ && cvRefreshStepPull(footerState_, p >= cvRefreshFooterPullOffset(*this, refreshFooter_)))
        refreshStateDidChangedOnFooter(footerState_);
    // Sent on every scroll step, after any state change, so the delegate already sees the new
    // headerState_ and footerState_.
    platform::tell<CVRefreshTableViewDelegate>(outer_, kRefreshTableDidScroll,
                                               [&](CVRefreshTableViewDelegate &d) { d.tableViewDidScroll(*this); });
}

void CVRefreshTableView::scrollViewDidEndDragging_willDecelerate(platform::ScrollView &, bool decelerate) {
    auto keep = shared_from_this();
    const platform::CGFloat y = contentOffset().y;
    // One release starts at most one refresh, and the header is tried first. A release during a
    // running refresh may pass the test again, but the setter ignores a value it already has.
    if (refreshHeaderEnabled_ && y <= -cvRefreshPartHeight(refreshHeader_))
        setRefreshOnHeader(true);
    else if (refreshFooterEnabled_ && y >= cvRefreshFooterPullOffset(*this, refreshFooter_))
        setRefreshOnFooter(true);
    // The delegate hears of the release after the refresh has started, so refreshOnHeader and
    // refreshOnFooter already tell it the outcome.
    platform::tell<CVRefreshTableViewDelegate>(outer_, kRefreshTableDidEndDragging, [&](CVRefreshTableViewDelegate &d) {
        d.tableViewDidEndDragging_willDecelerate(*this, decelerate);
    });
}

void CVRefreshTableView::scrollViewDidEndDecelerating(platform::ScrollView &) {
    platform::tell<CVRefreshTableViewDelegate>(
        outer_, kRefreshTableDidEndDecelerating,
        [&](CVRefreshTableViewDelegate &d) { d.tableViewDidEndDecelerating(*this); });
}

void CVRefreshTableView::setRefreshOnHeader(bool on) {
    // Repeated calls stop here, so they neither restart the animation nor tell the delegate twice.
    if (on == refreshOnHeader_) return;
    auto keep = std::static_pointer_cast<CVRefreshTableView>(shared_from_this());
    refreshOnHeader_ = on;
    // The state is set directly, whatever the pull was, so the owner can also start a refresh from
    // code with no drag.
    headerState_ = on ? CVRefreshStateRefreshing : CVRefreshStateNormal;
    if (frozenWhenRefreshing_) setUserInteractionEnabled(!on);
    const platform::CGFloat v = on ? cvRefreshPartHeight(refreshHeader_) : 0;
    // The block sets the whole inset, not just the top, so any other inset the owner had is
    // replaced. Holding keep in the block keeps the table alive until the animation is done with
    // it.
    animateWithDuration(
        0.3,
        [keep, v] {
            keep->setContentInset({v, 0, 0, 0});
        },
        [](bool) {});
    // Told last on purpose of order: if the delegate ends the refresh inside this call, its
    // animation to 0 starts after the one to v and the inset ends at 0. Told earlier, the opening
    // animation would come second and leave the header open.
    refreshStateDidChangedOnHeader(headerState_);
}

void CVRefreshTableView::setRefreshOnFooter(bool on) {
    if (on == refreshOnFooter_) return;
    auto keep = std::static_pointer_cast<CVRefreshTableView>(shared_from_this());
    refreshOnFooter_ = on;
    footerState_ = on ? CVRefreshStateRefreshing : CVRefreshStateNormal;
    if (frozenWhenRefreshing_) setUserInteractionEnabled(!on);
    // Measured now and fixed for the animation; a footer resized later does not change the inset.
    // Turning the refresh off animates the bottom inset back to 0.
    const platform::CGFloat v = on ? cvRefreshPartHeight(refreshFooter_) : 0;
    animateWithDuration(
        0.3,
        [keep, v] {
            keep->setContentInset({0, 0, v, 0});
        },
        [](bool) {});
    refreshStateDidChangedOnFooter(footerState_);
}

// ---- the table delegate calls passed on ---------------------------------------------------------

std::optional<platform::IndexPath>
CVRefreshTableView::tableView_willSelectRowAtIndexPath(platform::TableView &, const platform::IndexPath &p) {
    // The third argument is the answer when outer_ gives none: the same path, which lets the
    // selection go ahead. An empty optional from outer_ is returned as it is.
    return platform::ask<platform::TableViewDelegate>(
        outer_, kRefreshTableWillSelect, std::optional<platform::IndexPath>(p),
        [&](platform::TableViewDelegate &d) { return d.tableView_willSelectRowAtIndexPath(*this, p); });
}

std::optional<platform::IndexPath>
CVRefreshTableView::tableView_willDeselectRowAtIndexPath(platform::TableView &, const platform::IndexPath &p) {
    return platform::ask<platform::TableViewDelegate>(
        outer_, kRefreshTableWillDeselect, std::optional<platform::IndexPath>(p),
        [&](platform::TableViewDelegate &d) { return d.tableView_willDeselectRowAtIndexPath(*this, p); });
}

void CVRefreshTableView::tableView_didSelectRowAtIndexPath(platform::TableView &, const platform::IndexPath &p) {
    // The delegate is given *this rather than the table argument, so it can compare the sender
    // with the refresh table it owns.
    platform::tell<platform::TableViewDelegate>(outer_, kRefreshTableDidSelect, [&](platform::TableViewDelegate &d) {
        d.tableView_didSelectRowAtIndexPath(*this, p);
    });
}

void CVRefreshTableView::tableView_didDeselectRowAtIndexPath(platform::TableView &, const platform::IndexPath &p) {
    platform::tell<platform::TableViewDelegate>(outer_, kRefreshTableDidDeselect, [&](platform::TableViewDelegate &d) {
        d.tableView_didDeselectRowAtIndexPath(*this, p);
    });
}

platform::CGFloat CVRefreshTableView::tableView_heightForRowAtIndexPath(platform::TableView &,
                                                                        const platform::IndexPath &p) {
    // Because this class answers for the row height itself, it must return a number even when
    // outer_ has no such method; rows are then 44 high.
    return platform::ask<platform::TableViewDelegate>(
        outer_, kRefreshTableHeightForRow, platform::CGFloat(44),
        [&](platform::TableViewDelegate &d) { return d.tableView_heightForRowAtIndexPath(*this, p); });
}

platform::ViewPtr CVRefreshTableView::tableView_viewForHeaderInSection(platform::TableView &, int64_t section) {
    // Without an answer from outer_ the section gets a null header view, which goes with the
    // height of 0 returned by the next method.
    return platform::ask<platform::TableViewDelegate>(
        outer_, kRefreshTableViewForHeader, platform::ViewPtr(),
        [&](platform::TableViewDelegate &d) { return d.tableView_viewForHeaderInSection(*this, section); });
}

platform::CGFloat CVRefreshTableView::tableView_heightForHeaderInSection(platform::TableView &, int64_t section) {
    return platform::ask<platform::TableViewDelegate>(
        outer_, kRefreshTableHeightForHeader, platform::CGFloat(0),
        [&](platform::TableViewDelegate &d) { return d.tableView_heightForHeaderInSection(*this, section); });
}

platform::TableViewCellEditingStyle
CVRefreshTableView::tableView_editingStyleForRowAtIndexPath(platform::TableView &, const platform::IndexPath &p) {
    // Rows offer no editing control unless outer_ asks for one.
    return platform::ask<platform::TableViewDelegate>(
        outer_, kRefreshTableEditingStyle, platform::TableViewCellEditingStyle::None,
        [&](platform::TableViewDelegate &d) { return d.tableView_editingStyleForRowAtIndexPath(*this, p); });
}

std::string
CVRefreshTableView::tableView_titleForDeleteConfirmationButtonForRowAtIndexPath(platform::TableView &t,
                                                                                const platform::IndexPath &p) {
    // The fallback title comes from the base implementation. The qualified name is essential: a
    // plain call would dispatch back to this override and recurse without end. As an argument it
    // is worked out on every call, even when outer_ supplies its own title.
    return platform::ask<platform::TableViewDelegate>(
        outer_, kRefreshTableDeleteTitle,
        platform::TableViewDelegate::tableView_titleForDeleteConfirmationButtonForRowAtIndexPath(t, p),
        [&](platform::TableViewDelegate &d) {
            return d.tableView_titleForDeleteConfirmationButtonForRowAtIndexPath(*this, p);
        });
}
