// The scroll view's side of the GIF refresh control: attaching, removing and
// driving a scroll view's control. A scroll view refers to its control
// without owning it (the control is owned as a subview); a control that has
// gone, or has left the scroll view, reads as none. A change of the
// reference is announced to the scroll view's observers of
// "UIScrollViewGifPullToRefresh".
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "service/TugRefresh/ReelGifRefreshControl.h"

namespace GifPullToRefresh {

inline constexpr const char *kObservedKey = "UIScrollViewGifPullToRefresh";

std::shared_ptr<ReelGifRefreshControl> refreshControl(const platform::ScrollView &scrollView);
void setRefreshControl(platform::ScrollView &scrollView, const std::shared_ptr<ReelGifRefreshControl> &control);

// Makes a control above the content (frame (0, -n, width, n)) and puts it in;
// callers check hasPullToRefreshView first.
void addPullToRefreshWithDrawingImgs_andLoadingImgs_andActionHandler(
    const std::shared_ptr<platform::ScrollView> &scrollView, std::vector<platform::ImagePtr> drawingImgs,
    std::vector<platform::ImagePtr> loadingImgs, ReelGifRefreshControl::ActionHandler handler);
void removePullToRefreshView(platform::ScrollView &scrollView);
bool hasPullToRefreshView(const platform::ScrollView &scrollView);
bool isRefreshing(const platform::ScrollView &scrollView);
// Hands the resting insets to the control; without one only logs.
void setOriginalContentInsets(platform::ScrollView &scrollView, platform::EdgeInsets insets);
void beginRefreshing(platform::ScrollView &scrollView);
void didFinishPullToRefresh(platform::ScrollView &scrollView);

} // namespace GifPullToRefresh
