// What the refresh table, the refresh grid and the refresh horizontal table
// share: their parts are direct subviews found by tag, and a part arms
// while the content is pulled past it and disarms when it comes back.
#pragma once

#include <cstdint>

#include "platform/ui/scroll_view.h"

// Removes every direct subview of view carrying tag, except keep, going
// over a copy of the list.
void cvRefreshRemoveTagged(platform::View &view, int64_t tag, const platform::View *keep = nullptr);

// A part's height or width; 0 without a part.
platform::CGFloat cvRefreshPartHeight(const platform::ViewPtr &part);
platform::CGFloat cvRefreshPartWidth(const platform::ViewPtr &part);

// The offset y at or beyond which the footer part is pulled into sight:
// where the content's end meets the view's bottom edge (never above 0),
// plus the part's height.
platform::CGFloat cvRefreshFooterPullOffset(const platform::ScrollView &view, const platform::ViewPtr &footer);

// One step of a part's pull state: normal becomes armed when the content is
// past the part, armed becomes normal when it is not; any other state
// (refreshing) stays. True when the state changed.
bool cvRefreshStepPull(int64_t &state, bool past);
