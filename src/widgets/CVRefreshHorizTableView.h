// The horizontal table with pull parts beyond its two ends. The owner gives
// a view for each end; the table places it just outside the content (the
// left one tagged 777, the right one 778), tracks how far the content is
// pulled past that end and tells a table delegate that declares
// CVRefreshHorizTableViewDelegate. Releasing the content at least the left
// part's width past the left end holds the part in view and starts a left
// refresh (state 2), which the owner ends with setRefreshOnLeft(false). The
// right end reports pulling (0 normal, 1 past its part) but never refreshes.
#pragma once

#include "widgets/CVHorizTableView.h"

class CVRefreshHorizTableView;

// Both required; sent only to a table delegate whose class declares
// conformance to "CVRefreshHorizTableViewDelegate".
class CVRefreshHorizTableViewDelegate {
public:
    virtual ~CVRefreshHorizTableViewDelegate() = default;
    virtual void tableView_refreshStateDidChangedOnLeft(CVRefreshHorizTableView &table, int64_t state) = 0;
    virtual void tableView_refreshStateDidChangedOnRight(CVRefreshHorizTableView &table, int64_t state) = 0;
};

class CVRefreshHorizTableView : public CVHorizTableView {
    PLATFORM_DECLARE_CLASS(CVRefreshHorizTableView)
public:
    CVRefreshHorizTableView();
    explicit CVRefreshHorizTableView(const platform::Rect &frame);
    static std::shared_ptr<CVRefreshHorizTableView> init();
    static std::shared_ptr<CVRefreshHorizTableView> initWithFrame(const platform::Rect &frame);

    // Setting a part does not place it (reloadData and setFrame do).
    const platform::ViewPtr &refreshLeft() const { return refreshLeft_; }
    void setRefreshLeft(const platform::ViewPtr &v) { refreshLeft_ = v; }
    const platform::ViewPtr &refreshRight() const { return refreshRight_; }
    void setRefreshRight(const platform::ViewPtr &v) { refreshRight_ = v; }
    bool refreshLeftEnabled() const { return refreshLeftEnabled_; }
    void setRefreshLeftEnabled(bool e) { refreshLeftEnabled_ = e; }
    bool refreshRightEnabled() const { return refreshRightEnabled_; }
    void setRefreshRightEnabled(bool e) { refreshRightEnabled_ = e; }
    bool frozenWhenRefreshing() const { return frozenWhenRefreshing_; }
    void setFrozenWhenRefreshing(bool f) { frozenWhenRefreshing_ = f; }
    int64_t leftState() const { return leftState_; }
    int64_t rightState() const { return rightState_; }

    bool refreshOnLeft() const { return refreshOnLeft_; }
    // Starts (state 2, touches off when frozen) or ends (state 0, touches
    // on, offset back to (0, 0)) the left refresh; the same value again does
    // nothing.
    void setRefreshOnLeft(bool on);
    void setRefreshOnLeftYes() { setRefreshOnLeft(true); }
    bool refreshOnRight() const { return refreshOnRight_; }
    // The right end has no refreshing state: this changes nothing.
    void setRefreshOnRight(bool) {}

    // Places both parts again: the left one at x = -its width, the right
    // one at the larger of the content and frame widths, both the frame's
    // height, on top of the other subviews.
    void relayoutRefreshParts();

    void reloadData() override;
    void setFrame(const platform::Rect &frame) override;
    void scrollViewDidScroll(platform::ScrollView &sv) override;
    void scrollViewWillBeginDecelerating(platform::ScrollView &sv) override;

protected:
    void notifyLeft();
    void notifyRight();

private:
    int64_t leftState_ = 0, rightState_ = 0;
    bool refreshLeftEnabled_ = false, refreshRightEnabled_ = false;
    bool refreshOnLeft_ = false, refreshOnRight_ = false;
    bool frozenWhenRefreshing_ = false;
    platform::ViewPtr refreshLeft_, refreshRight_;
};
