/*
 * Makes a table that starts a refresh when it is pulled past its top or bottom. The table acts as
 * its own delegate: scroll callbacks arrive here, update one state for the header and one for the
 * footer, and are then passed to refreshDelegate_, the delegate set from outside. Scrolling moves
 * a state between idle and pulled, and ending a drag beyond the trigger starts loading. Calling
 * setRefreshOnHeader or setRefreshOnFooter with false ends it. Row and section callbacks are
 * forwarded too, with a default answer where a value is needed.
 */
#include "player/panels/LumoRefreshTableView.h"

#include <algorithm>

#include "widgets/UIView+x.h"

PLATFORM_DEFINE_CLASS(LumoRefreshTableView, platform::TableView)

using platform::CGFloat;
using platform::IndexPath;
using platform::Selector;

namespace {

// Declares on the class the selectors of the delegate callbacks implemented below. The static's
// initialiser runs once, at the first construction, and later calls cost only a check. A callback
// added to this class belongs in this list as well.
void lumoRefreshTableRegister() {
    static const bool once = [] {
        auto &c = LumoRefreshTableView::staticClass();
        for (const char *sel :
             {"scrollViewDidScroll:", "scrollViewDidEndDragging:willDecelerate:", "scrollViewDidEndDecelerating:",
              "tableView:willSelectRowAtIndexPath:", "tableView:willDeselectRowAtIndexPath:",
              "tableView:didSelectRowAtIndexPath:", "tableView:didDeselectRowAtIndexPath:",
              "tableView:heightForRowAtIndexPath:", "tableView:viewForHeaderInSection:",
              "tableView:heightForHeaderInSection:", "tableView:editingStyleForRowAtIndexPath:",
              "tableView:titleForDeleteConfirmationButtonForRowAtIndexPath:"})
            c.declare(sel);
        return true;
    }();
    (void)once;
}

} // namespace

LumoRefreshTableView::LumoRefreshTableView() { lumoRefreshTableRegister(); }

LumoRefreshTableView::LumoRefreshTableView(const platform::Rect &frame) : platform::TableView(frame) {
    lumoRefreshTableRegister();
}

void LumoRefreshTableView::setDelegate(const platform::ObjectPtr &delegate) {
    // Only the table itself goes to the base class; any other delegate is kept aside as the
    // receiver of forwarded calls. An outside delegate therefore never displaces the table from
    // its own callbacks, and passing null just clears the receiver.
    if (delegate.get() == static_cast<platform::Object *>(this)) {
        platform::TableView::setDelegate(delegate);
        return;
    }
    refreshDelegate_ = delegate;
}

void LumoRefreshTableView::reloadData() {
    // shared_from_this needs a shared_ptr that already owns the table, so this cannot move into a
    // constructor. It comes before the base reload so that the reload finds the table as its
    // delegate.
    setDelegate(shared_from_this());
    platform::TableView::reloadData();
    relayoutRefreshParts();
}

void LumoRefreshTableView::setFrame(const platform::Rect &frame) {
    // The base call comes first, so the relayout works with the new frame.
    platform::TableView::setFrame(frame);
    relayoutRefreshParts();
}

void LumoRefreshTableView::setRefreshHeader(const std::shared_ptr<platform::View> &v) {
    refreshHeader_ = v;
    relayoutRefreshParts();
}

void LumoRefreshTableView::setRefreshFooter(const std::shared_ptr<platform::View> &v) {
    refreshFooter_ = v;
    relayoutRefreshParts();
}

// Without a header view the height is 0, which puts the header's trigger at the resting position.
CGFloat LumoRefreshTableView::headerHeight() const { return refreshHeader_ ? height(*refreshHeader_) : 0; }
CGFloat LumoRefreshTableView::footerHeight() const { return refreshFooter_ ? height(*refreshFooter_) : 0; }

// The offset at which the footer is fully in view: content 1000 high in a table of 400 with a
// footer of 50 gives 600 + 50 = 650. Content shorter than the table counts as 0 + 50, so it still
// takes a pull of the footer's height.
CGFloat LumoRefreshTableView::footerTrigger() const {
    return std::max<CGFloat>(contentSize().height - height(*this), 0) + footerHeight();
}

void LumoRefreshTableView::refreshStateDidChangedOnHeader(int state) {
    // Goes to the outside delegate, which may release the table while handling it; each caller
    // holds a reference across this call.
    platform::tell<LumoRefreshTableViewDelegate>(refreshDelegate_, Selector("tableView:refreshStateDidChangedOnHeader:"),
                                                 [&](LumoRefreshTableViewDelegate &d) {
                                                     d.tableView_refreshStateDidChangedOnHeader(*this, state);
                                                 });
}

void LumoRefreshTableView::refreshStateDidChangedOnFooter(int state) {
    platform::tell<LumoRefreshTableViewDelegate>(refreshDelegate_, Selector("tableView:refreshStateDidChangedOnFooter:"),
                                                 [&](LumoRefreshTableViewDelegate &d) {
                                                     d.tableView_refreshStateDidChangedOnFooter(*this, state);
                                                 });
}

void LumoRefreshTableView::animateContentInset(const platform::EdgeInsets &inset) {
    // The block owns a reference, so the table stays alive for as long as the block is kept.
    auto self = std::static_pointer_cast<LumoRefreshTableView>(shared_from_this());
    platform::View::animateWithDuration(0.3, [self, inset] { self->setContentInset(inset); });
}

void LumoRefreshTableView::setRefreshOnHeader(bool on) {
    // A repeated call starts no second animation and sends no second report. Drags that end while
    // a refresh is running depend on this.
    if (on == refreshOnHeader_) return;
    auto hold = shared_from_this(); // the delegate may let the table go
    refreshOnHeader_ = on;
    // Set before the report, so the delegate sees the new state. While loading, scrolling changes
    // nothing, because its tests look for idle or pulled.
    headerState_ = on ? kLumoRefreshLoading : kLumoRefreshIdle;
    if (frozenWhenRefreshing_) setUserInteractionEnabled(!on);
    // While loading, a header of 60 gives a top inset of 60, which keeps it in view above the
    // rows; an inset of 0 lets it slide away again.
    animateContentInset(platform::EdgeInsets{on ? headerHeight() : 0, 0, 0, 0});
    refreshStateDidChangedOnHeader(headerState_);
}

// The footer's counterpart of setRefreshOnHeader, with the same order of steps and the inset at
// the bottom.
void LumoRefreshTableView::setRefreshOnFooter(bool on) {
    if (on == refreshOnFooter_) return;
    auto hold = shared_from_this();
    refreshOnFooter_ = on;
    footerState_ = on ? kLumoRefreshLoading : kLumoRefreshIdle;
    if (frozenWhenRefreshing_) setUserInteractionEnabled(!on);
    animateContentInset(platform::EdgeInsets{0, 0, on ? footerHeight() : 0, 0});
    refreshStateDidChangedOnFooter(footerState_);
}

// ---- scrolling ----

void LumoRefreshTableView::scrollViewDidScroll(platform::ScrollView &) {
    // Several delegate calls follow, and any of them may drop the last outside reference to the
    // table.
    auto hold = shared_from_this();
    // Adding the inset measures from the resting position: a table resting at offset -60 under a
    // top inset of 60 gives y = 0, so a running refresh does not look like a pull.
    const CGFloat y = contentOffset().y + contentInset().top;
    if (refreshHeaderEnabled_) {
        const CGFloat t = -headerHeight();
        // With a header of 60, y = -70 turns idle into pulled and y = -40 turns it back. Testing
        // the state as well as the offset reports each crossing once, not on every scroll step.
        if (y <= t && headerState_ == kLumoRefreshIdle) {
            headerState_ = kLumoRefreshPulled;
            refreshStateDidChangedOnHeader(headerState_);
        } else if (y > t && headerState_ == kLumoRefreshPulled) {
            headerState_ = kLumoRefreshIdle;
            refreshStateDidChangedOnHeader(headerState_);
        }
    }
    if (refreshFooterEnabled_) {
        // Worked out on each scroll, since the content size and the table's height can change
        // between calls.
        const CGFloat b = footerTrigger();
        if (y >= b && footerState_ == kLumoRefreshIdle) {
            footerState_ = kLumoRefreshPulled;
            refreshStateDidChangedOnFooter(footerState_);
        } else if (y < b && footerState_ == kLumoRefreshPulled) {
            footerState_ = kLumoRefreshIdle;
            refreshStateDidChangedOnFooter(footerState_);
        }
    }
    platform::tell<LumoRefreshTableViewDelegate>(refreshDelegate_, Selector("tableViewDidScroll:"),
                                                 [&](LumoRefreshTableViewDelegate &d) { d.tableViewDidScroll(*this); });
}

void LumoRefreshTableView::scrollViewDidEndDragging_willDecelerate(platform::ScrollView &, bool decelerate) {
    auto hold = shared_from_this();
    // The offset alone here: the inset of a running refresh is not added.
    const CGFloat y = contentOffset().y;
    // The header is tested first and the footer only if that fails, so one drag starts at most one
    // refresh. The offset decides here, not the pulled state: with a header of 60, letting go at
    // -60 or beyond starts loading.
    if (refreshHeaderEnabled_ && y <= -headerHeight())
        setRefreshOnHeader(true);
    else if (refreshFooterEnabled_ && y >= footerTrigger())
        setRefreshOnFooter(true);
    // Passed on after a refresh has been started, so the delegate already finds the table loading.
    platform::tell<LumoRefreshTableViewDelegate>(
        refreshDelegate_, Selector("tableViewDidEndDragging:willDecelerate:"),
        [&](LumoRefreshTableViewDelegate &d) { d.tableViewDidEndDragging_willDecelerate(*this, decelerate); });
}

void LumoRefreshTableView::scrollViewDidEndDecelerating(platform::ScrollView &) {
    auto hold = shared_from_this();
    platform::tell<LumoRefreshTableViewDelegate>(
        refreshDelegate_, Selector("tableViewDidEndDecelerating:"),
        [&](LumoRefreshTableViewDelegate &d) { d.tableViewDidEndDecelerating(*this); });
}

// ---- table-delegate calls passed on ----

std::optional<IndexPath> LumoRefreshTableView::tableView_willSelectRowAtIndexPath(platform::TableView &,
                                                                                  const IndexPath &p) {
    // Without an answer the row itself is returned, which lets the selection go ahead; nullopt
    // would refuse it. The delegate gets this table as the sender.
    return platform::ask<platform::TableViewDelegate>(
        refreshDelegate_, Selector("tableView:willSelectRowAtIndexPath:"), std::optional<IndexPath>(p),
        [&](platform::TableViewDelegate &d) { return d.tableView_willSelectRowAtIndexPath(*this, p); });
}

std::optional<IndexPath> LumoRefreshTableView::tableView_willDeselectRowAtIndexPath(platform::TableView &,
                                                                                    const IndexPath &p) {
    // The default again is the row, so deselection is allowed unless the delegate says otherwise.
    return platform::ask<platform::TableViewDelegate>(
        refreshDelegate_, Selector("tableView:willDeselectRowAtIndexPath:"), std::optional<IndexPath>(p),
        [&](platform::TableViewDelegate &d) { return d.tableView_willDeselectRowAtIndexPath(*this, p); });
}

void LumoRefreshTableView::tableView_didSelectRowAtIndexPath(platform::TableView &, const IndexPath &p) {
    // Nothing is returned, so tell is enough and no default is needed.
    platform::tell<platform::TableViewDelegate>(
        refreshDelegate_, Selector("tableView:didSelectRowAtIndexPath:"),
        [&](platform::TableViewDelegate &d) { d.tableView_didSelectRowAtIndexPath(*this, p); });
}

void LumoRefreshTableView::tableView_didDeselectRowAtIndexPath(platform::TableView &, const IndexPath &p) {
    platform::tell<platform::TableViewDelegate>(
        refreshDelegate_, Selector("tableView:didDeselectRowAtIndexPath:"),
        [&](platform::TableViewDelegate &d) { d.tableView_didDeselectRowAtIndexPath(*this, p); });
}

CGFloat LumoRefreshTableView::tableView_heightForRowAtIndexPath(platform::TableView &, const IndexPath &p) {
    // As its own delegate the table has to return some height, so rows are 44 high when the
    // outside delegate gives none.
    return platform::ask<platform::TableViewDelegate>(
        refreshDelegate_, Selector("tableView:heightForRowAtIndexPath:"), CGFloat(44),
        [&](platform::TableViewDelegate &d) { return d.tableView_heightForRowAtIndexPath(*this, p); });
}

std::shared_ptr<platform::View> LumoRefreshTableView::tableView_viewForHeaderInSection(platform::TableView &,
                                                                                      int64_t section) {
    // The null view here and the height 0 below go together: without an answer from the delegate a
    // section has no header.
    return platform::ask<platform::TableViewDelegate>(
        refreshDelegate_, Selector("tableView:viewForHeaderInSection:"), std::shared_ptr<platform::View>(),
        [&](platform::TableViewDelegate &d) { return d.tableView_viewForHeaderInSection(*this, section); });
}

CGFloat LumoRefreshTableView::tableView_heightForHeaderInSection(platform::TableView &, int64_t section) {
    return platform::ask<platform::TableViewDelegate>(
        refreshDelegate_, Selector("tableView:heightForHeaderInSection:"), CGFloat(0),
        [&](platform::TableViewDelegate &d) { return d.tableView_heightForHeaderInSection(*this, section); });
}

platform::TableViewCellEditingStyle LumoRefreshTableView::tableView_editingStyleForRowAtIndexPath(platform::TableView &,
                                                                                                const IndexPath &p) {
    // Rows offer no editing control unless the outside delegate asks for one.
    return platform::ask<platform::TableViewDelegate>(
        refreshDelegate_, Selector("tableView:editingStyleForRowAtIndexPath:"), platform::TableViewCellEditingStyle::None,
        [&](platform::TableViewDelegate &d) { return d.tableView_editingStyleForRowAtIndexPath(*this, p); });
}

std::string LumoRefreshTableView::tableView_titleForDeleteConfirmationButtonForRowAtIndexPath(platform::TableView &,
                                                                                            const IndexPath &p) {
    // The title matters for rows with the delete style, which only a delegate answering the
    // editing-style callback can give.
    return platform::ask<platform::TableViewDelegate>(
        refreshDelegate_, Selector("tableView:titleForDeleteConfirmationButtonForRowAtIndexPath:"), std::string(),
        [&](platform::TableViewDelegate &d) {
            return d.tableView_titleForDeleteConfirmationButtonForRowAtIndexPath(*this, p);
        });
}
