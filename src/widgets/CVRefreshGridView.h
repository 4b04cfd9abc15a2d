// The grid view with two optional refresh parts, like the refresh table:
// the header part above the first row (tag 777), the footer part below the
// last row or at the bottom edge (tag 778), states 0 normal, 1 armed, 2
// refreshing. The grid's own handling of scrolling and of the end of a drag
// runs first. State changes go to the grid delegate only when its class
// declares conformance to "CVRefreshGridViewDelegate", before the inset
// changes. A new part shows from the next reloadData or setFrame on, and
// every layout takes both parts out and adds them again on top; the content
// size is left alone. Ending a footer refresh zeroes the whole inset at
// once; ending a header refresh animates the whole inset to zero.
#pragma once

#include "widgets/CVGridView.h"
#include "widgets/CVRefreshTableView.h"

class CVRefreshGridView;

// Both required.
class CVRefreshGridViewDelegate : public CVGridViewDelegate {
public:
    virtual void gridView_refreshStateDidChangedOnHeader(CVRefreshGridView &grid, int64_t state) = 0;
    virtual void gridView_refreshStateDidChangedOnFooter(CVRefreshGridView &grid, int64_t state) = 0;
};

class CVRefreshGridView : public CVGridView {
    PLATFORM_DECLARE_CLASS(CVRefreshGridView)
public:
    using CVGridView::CVGridView;
    static std::shared_ptr<CVRefreshGridView> init();
    static std::shared_ptr<CVRefreshGridView> initWithFrame(const platform::Rect &frame);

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
    // Only stored: shown from the next layout on.
    const platform::ViewPtr &refreshHeader() const { return refreshHeader_; }
    void setRefreshHeader(const platform::ViewPtr &v) { refreshHeader_ = v; }
    const platform::ViewPtr &refreshFooter() const { return refreshFooter_; }
    void setRefreshFooter(const platform::ViewPtr &v) { refreshFooter_ = v; }

    bool refreshOnHeader() const { return refreshOnHeader_; }
    void setRefreshOnHeader(bool on);
    bool refreshOnFooter() const { return refreshOnFooter_; }
    void setRefreshOnFooter(bool on);
    void relayoutRefreshParts();

    void scrollViewDidScroll(platform::ScrollView &sv) override;
    void scrollViewDidEndDragging_willDecelerate(platform::ScrollView &sv, bool decelerate) override;

private:
    void notifyHeader();
    void notifyFooter();

    int64_t headerState_ = CVRefreshStateNormal, footerState_ = CVRefreshStateNormal;
    bool refreshHeaderEnabled_ = false, refreshFooterEnabled_ = false;
    bool refreshOnHeader_ = false, refreshOnFooter_ = false;
    bool frozenWhenRefreshing_ = false;
    platform::ViewPtr refreshHeader_, refreshFooter_;
};
