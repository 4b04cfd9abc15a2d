// A pull-down refresh control that plays a sequence of pictures while its
// scroll view refreshes. It sits above the content and watches the scroll
// view's content offset and pan state by itself: pulled past its height and
// let go, it opens the content inset to stay visible, plays its sequence and
// runs its action; the owner ends the refresh.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/gfx/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"

enum ReelGifState : int {
    ReelGifStateTracking = -1,
    ReelGifStateInitial = 0,
    ReelGifStatePull = 1,
    ReelGifStateRelease = 2,
    ReelGifStateRefreshing = 3,
    ReelGifStateFinished = 4,
};

class ReelGifRefreshControl : public platform::View {
    PLATFORM_DECLARE_CLASS(ReelGifRefreshControl)
public:
    using ActionHandler = std::function<void()>;

    // Use create(), which also puts the parts in place.
    explicit ReelGifRefreshControl(const platform::Rect &frame);
    static std::shared_ptr<ReelGifRefreshControl> create(const platform::Rect &frame);
    ~ReelGifRefreshControl() override;

    // The pull distance and the control's height: 82 on a pad, 52 otherwise.
    static float pullDistance();

    // Stops watching the former scroll view and watches this one (not held).
    void setScrollView(const std::shared_ptr<platform::ScrollView> &scrollView);
    std::shared_ptr<platform::ScrollView> scrollView() const { return scrollView_.lock(); }

    void beginRefreshing();
    void endRefreshing();
    bool isRefreshing() const { return state_ == ReelGifStateRefreshing; }
    ReelGifState state() const { return state_; }

    const ActionHandler &pullToRefreshActionHandler() const { return pullToRefreshActionHandler_; }
    void setPullToRefreshActionHandler(ActionHandler h) { pullToRefreshActionHandler_ = std::move(h); }
    const std::vector<platform::ImagePtr> &drawingImgs() const { return drawingImgs_; }
    void setDrawingImgs(std::vector<platform::ImagePtr> imgs) { drawingImgs_ = std::move(imgs); }
    const std::vector<platform::ImagePtr> &loadingImgs() const { return loadingImgs_; }
    void setLoadingImgs(std::vector<platform::ImagePtr> imgs) { loadingImgs_ = std::move(imgs); }
    platform::EdgeInsets originalContentInsets() const { return originalContentInsets_; }
    void setOriginalContentInsets(platform::EdgeInsets i) { originalContentInsets_ = i; }

    // The parts, for tests.
    const std::shared_ptr<platform::ImageView> &loadingView() const { return loadingView_; }
    const std::shared_ptr<platform::ImageView> &arrowView() const { return arrowView_; }
    const std::shared_ptr<platform::Label> &instructionLabel() const { return instructionLabel_; }
    const platform::ImagePtr &logoImage() const { return logoImage_; }

private:
    void observe(const std::string &keyPath, const platform::Value &value);
    void scrollViewContentOffsetChanged(platform::ScrollView &scrollView);
    void setState(ReelGifState state);
    // Opens the inset by the pull distance and scrolls to show the control,
    // then runs the action.
    void revealAndRun(platform::ScrollView &scrollView);
    void stopObserving();

    ReelGifState state_ = ReelGifStateInitial;
    bool triggered_ = false;
    std::shared_ptr<platform::ImageView> loadingView_;
    std::shared_ptr<platform::ImageView> arrowView_;
    std::shared_ptr<platform::Label> instructionLabel_;
    platform::ImagePtr logoImage_;
    std::weak_ptr<platform::ScrollView> scrollView_;
    ActionHandler pullToRefreshActionHandler_;
    std::vector<platform::ImagePtr> drawingImgs_;
    std::vector<platform::ImagePtr> loadingImgs_;
    platform::EdgeInsets originalContentInsets_;
};
