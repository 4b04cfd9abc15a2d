/*
 * Stateless helpers for edge parts of scrolling views: removal by tag, sizes that count a missing
 * part as 0, the footer's pull threshold, and the switch between normal and armed, whose state the
 * caller owns.
 */
#include "widgets/RefreshParts.h"

#include <algorithm>
#include <vector>

#include "widgets/CVRefreshTableView.h"

void cvRefreshRemoveTagged(platform::View &view, int64_t tag, const platform::View *keep) {
    const std::vector<platform::ViewPtr> subs = view.subviews();
    for (const auto &sub : subs)
        if (sub->tag() == tag && sub.get() != keep) sub->removeFromSuperview();
}

platform::CGFloat cvRefreshPartHeight(const platform::ViewPtr &part) { return part ? part->frame().size.height : 0; }
platform::CGFloat cvRefreshPartWidth(const platform::ViewPtr &part) { return part ? part->frame().size.width : 0; }

platform::CGFloat cvRefreshFooterPullOffset(const platform::ScrollView &view, const platform::ViewPtr &footer) {
    // Content 1000 high in a view of 400 with a footer of 60 gives 660; content of 300 gives 60,
    // the footer alone.
    return std::max(view.contentSize().height - view.frame().size.height, platform::CGFloat(0)) +
           cvRefreshPartHeight(footer);
}

bool cvRefreshStepPull(int64_t &state, bool past) {
    if (past && state == CVRefreshStateNormal) {
        state = CVRefreshStateArmed;
        return true;
    }
    if (!past && state == CVRefreshStateArmed) {
        state = CVRefreshStateNormal;
        return true;
    }
    return false;
}
