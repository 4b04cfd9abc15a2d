// A row of pages one view-width wide that snaps to whole pages: the
// edge-refresh table as its own data source, each cell one page from a
// page delegate. In circular mode the last page shows again before the
// first and the first again after the last (n + 2 cells: cell 0 shows page
// n - 1, cell n + 1 page 0), and the view jumps from those copies to the
// real pages. It can advance by itself on a repeating timer, which a touch
// pauses until it ends.
//
// The timer holds the view weakly, so a view that is released stops
// ticking; the view invalidates the timer when it goes.
#pragma once

#include "platform/foundation/perform.h"
#include "widgets/CVRefreshHorizTableView.h"

class CVPageView;

// "pageView:pageForIndex:reused:" is required; the class of a delegate that
// implements "pageView:pageDidChanged:" or
// "PageViewIndexScrollChanged:pageDidChanged:" declares it.
class CVPageViewDelegate {
public:
    virtual ~CVPageViewDelegate() = default;
    virtual platform::ViewPtr pageView_pageForIndex_reused(CVPageView &view, int64_t page,
                                                           const platform::ViewPtr &reused) = 0;
    // Scrolling came to rest on a page boundary (also when the page is unchanged).
    virtual void pageView_pageDidChanged(CVPageView &, int64_t /*page*/) {}
    // During scrolling, on every step that shows the page's left part.
    virtual void PageViewIndexScrollChanged_pageDidChanged(CVPageView &, int64_t /*page*/) {}
};

class CVPageView : public CVRefreshHorizTableView, public CVHorizTableViewDataSource {
    PLATFORM_DECLARE_CLASS(CVPageView)
public:
    CVPageView();
    explicit CVPageView(const platform::Rect &frame);
    ~CVPageView() override;
    static std::shared_ptr<CVPageView> init();
    static std::shared_ptr<CVPageView> initWithFrame(const platform::Rect &frame);
    void initWithCoder(const platform::LayoutNode &node) override;

    // None of these reloads.
    int64_t pageNumber() const { return pageNumber_; }
    void setPageNumber(int64_t n) { pageNumber_ = n; }
    bool pageCircled() const { return pageCircled_; }
    void setPageCircled(bool c) { pageCircled_ = c; }
    platform::ObjectPtr pageDelegate() const { return pageDelegate_.lock(); }
    void setPageDelegate(const platform::ObjectPtr &d) { pageDelegate_ = d; }

    int64_t pageIndex() const { return pageIndex_; }
    void setPageIndex(int64_t page) { setPageIndex_animated(page, false); }
    // Scrolls to the page; before the first load (no content yet) the index
    // is stored at once, afterwards it follows the scrolling.
    void setPageIndex_animated(int64_t page, bool animated);
    // The held view of the current page, or nil.
    platform::ViewPtr page() const;

    double autoScrollInterval() const { return autoScrollInterval_; }
    // Stores the period and starts the timer again (none for 0 or less).
    void setAutoScrollInterval(double seconds);
    // A tick: one page further from a resting position, animated.
    void autoScroll();
    // The running timer, or nil.
    const std::shared_ptr<platform::Timer> &scrollTimer() const { return scrollTimer_; }

    void reloadData() override;
    // Reloads every cell that shows the page (two for the first and last
    // pages in circular mode).
    void reloadPageAtIndex(int64_t page);

    // ---- its own table data source ----
    int64_t numberOfCellsInTableView(CVHorizTableView &) override;
    platform::CGFloat cellWidthInTableView(CVHorizTableView &) override;
    platform::ViewPtr tableView_cellForIndex_reused(CVHorizTableView &, int64_t index,
                                                    const platform::ViewPtr &reused) override;

    void scrollViewDidScroll(platform::ScrollView &sv) override;
    void scrollViewDidEndDragging_willDecelerate(platform::ScrollView &sv, bool decelerate) override;
    void scrollViewDidEndDecelerating(platform::ScrollView &sv) override;
    void touchesBegan(const platform::TouchSet &touches, platform::Event *event) override;
    void touchesEnded(const platform::TouchSet &touches, platform::Event *event) override;
    void touchesCancelled(const platform::TouchSet &touches, platform::Event *event) override;

private:
    void _page_view_init();
    int64_t cellOfPage(int64_t page) const;
    // The circular end jumps; true when one was made.
    bool jumpAtEnds();
    void stopTimer();

    std::shared_ptr<platform::Timer> scrollTimer_;
    bool pageCircled_ = false;
    int64_t pageNumber_ = 0;
    int64_t pageIndex_ = 0;
    std::weak_ptr<platform::Object> pageDelegate_;
    double autoScrollInterval_ = 0;
};
