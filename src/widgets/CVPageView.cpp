/*
 * Turns the horizontal table into a pager by acting as its data source and deriving the current
 * page from the scroll offset. The scroll callbacks first let jumpAtEnds leave a circular copy,
 * then pass the event to the table, then store the page and tell the delegate. Cell and page
 * numbers differ by one in circular mode, and the data source, cellOfPage, the jumps and the
 * resting-page check all have to agree on that shift. The auto-scroll timer only moves the offset,
 * so its steps reach the page index through the same scroll callbacks.
 */
#include "widgets/CVPageView.h"

#include <cmath>
#include <mutex>

PLATFORM_DEFINE_CLASS(CVPageView, CVRefreshHorizTableView)

namespace {

const platform::Selector kPageViewDidChange("pageView:pageDidChanged:");
const platform::Selector kPageViewScrollChanged("PageViewIndexScrollChanged:pageDidChanged:");
const platform::Selector kPageViewAutoScroll("autoScroll");

// The auto-scroll timer's target: a repeating timer holds its target, so it
// holds the view only weakly and a released view stops the ticks.
class CVPageViewTimerTarget : public platform::Object {
    PLATFORM_DECLARE_CLASS(CVPageViewTimerTarget)
public:
    explicit CVPageViewTimerTarget(std::weak_ptr<CVPageView> view) : view_(std::move(view)) {}
    void autoScroll() {
        if (auto view = view_.lock()) view->autoScroll();
    }

private:
    std::weak_ptr<CVPageView> view_;
};
PLATFORM_DEFINE_CLASS(CVPageViewTimerTarget, platform::Object)

void declarePageViewMethods() {
    // Registration runs once however many views are made. The name given to the timer target's
    // method has to match kPageViewAutoScroll, the selector the timer is scheduled with.
    static std::once_flag once;
    std::call_once(once, [] {
        CVPageViewTimerTarget::staticClass().add("autoScroll", &CVPageViewTimerTarget::autoScroll);
        CVPageView::staticClass().add("autoScroll", &CVPageView::autoScroll);
    });
}

// A width of 0 makes the quotient infinite or NaN. Infinity equals its own floor, so without the
// finite test it would pass as whole.
bool pageViewIsWhole(platform::CGFloat q) { return std::isfinite(q) && q == std::floor(q); }

} // namespace

CVPageView::CVPageView() { declarePageViewMethods(); }
CVPageView::CVPageView(const platform::Rect &frame) : CVRefreshHorizTableView(frame) { declarePageViewMethods(); }

CVPageView::~CVPageView() {
    if (scrollTimer_) scrollTimer_->invalidate();
}

std::shared_ptr<CVPageView> CVPageView::init() {
    // Set-up runs after make_shared because _page_view_init calls shared_from_this, which needs an
    // owning shared_ptr and so cannot work inside the constructor.
    auto view = std::make_shared<CVPageView>();
    view->_horiz_table_init();
    view->_page_view_init();
    return view;
}

std::shared_ptr<CVPageView> CVPageView::initWithFrame(const platform::Rect &frame) {
    auto view = std::make_shared<CVPageView>(frame);
    view->_horiz_table_init();
    view->_page_view_init();
    return view;
}

void CVPageView::initWithCoder(const platform::LayoutNode &node) {
    CVRefreshHorizTableView::initWithCoder(node);
    _page_view_init();
}

void CVPageView::_page_view_init() {
    setDataSource(shared_from_this());
    setPagingEnabled(true);
    setExclusiveTouch(true);
    setPageIndex(0);
    setPageNumber(0);
}

// ---- the table's data source ----------------------------------------------------------------

int64_t CVPageView::numberOfCellsInTableView(CVHorizTableView &) {
    // The two extra cells are added only when there are pages to copy, so an empty circular view
    // has no cells.
    return pageCircled_ && pageNumber_ > 0 ? pageNumber_ + 2 : pageNumber_;
}

platform::CGFloat CVPageView::cellWidthInTableView(CVHorizTableView &) { return frame().size.width; }

platform::ViewPtr CVPageView::tableView_cellForIndex_reused(CVHorizTableView &, int64_t index,
                                                            const platform::ViewPtr &reused) {
    // With three circular pages, cells 0 to 4 ask for pages 2, 0, 1, 2 and 0.
    int64_t page = index;
    if (pageCircled_) {
        if (index == 0)
            page = pageNumber_ - 1;
        else if (index == pageNumber_ + 1)
            page = 0;
        else
            page = index - 1;
    }
    // The locked pointer keeps the delegate alive until its call returns.
    auto held = pageDelegate_.lock();
    if (held) {
        if (auto *d = dynamic_cast<CVPageViewDelegate *>(held.get()))
            return d->pageView_pageForIndex_reused(*this, page, reused);
    }
    return reused ? reused : std::make_shared<platform::View>();
}

// ---- loading and moving -------------------------------------------------------------------------

int64_t CVPageView::cellOfPage(int64_t page) const { return pageCircled_ ? page + 1 : page; }

void CVPageView::reloadData() {
    auto keep = shared_from_this();
    // Offset 0 is the copy of the last page, so a circular view starts one width in, at cell 1,
    // which shows page 0.
    if (pageCircled_ && contentOffset().x <= 0) setContentOffset({frame().size.width, 0});
    CVRefreshHorizTableView::reloadData();
}

void CVPageView::reloadPageAtIndex(int64_t page) {
    auto keep = shared_from_this();
    if (!pageCircled_) {
        reloadCellAtIndex(page);
        return;
    }
    // With three pages, page 0 is in cells 1 and 4, page 2 in cells 3 and 0, and page 1 in cell 2
    // alone.
    const int64_t n = pageNumber_;
    if (page == 0) {
        reloadCellAtIndex(1);
        reloadCellAtIndex(n + 1);
    } else if (page == n - 1) {
        reloadCellAtIndex(n);
        reloadCellAtIndex(0);
    } else {
        reloadCellAtIndex(page + 1);
    }
}

void CVPageView::setPageIndex_animated(int64_t page, bool animated) {
    auto keep = shared_from_this();
    const platform::CGFloat w = frame().size.width;
    setContentOffset({w * static_cast<platform::CGFloat>(cellOfPage(page)), 0}, animated);
    // While the content has no width, scrollViewDidScroll returns early and cannot record the
    // page, so it is stored here.
    if (contentSize().width <= 0) pageIndex_ = page;
}

platform::ViewPtr CVPageView::page() const { return visibleCellForIndex(cellOfPage(pageIndex_)); }

// ---- scrolling ------------------------------------------------------------------------------

bool CVPageView::jumpAtEnds() {
    // Without pages there is nothing to wrap around.
    if (!pageCircled_ || pageNumber_ <= 0) return false;
    // With w = 320 and three pages, an offset of 0 or less goes to 960 (cell 3, page 2) and one of
    // 1280 or more goes to 320 (cell 1, page 0). Each target cell asks for the same page as the
    // copy it replaces. For a positive width both targets lie strictly between the two limits, so
    // the scroll callback that the jump sets off does not jump again.
    const platform::CGFloat w = cellWidthInTableView(*this);
    const platform::CGFloat n = static_cast<platform::CGFloat>(pageNumber_);
    const platform::CGFloat x = contentOffset().x;
    if (x <= 0) {
        setContentOffset({w * n, 0});
        return true;
    }
    if (x >= w * (n + 1)) {
        setContentOffset({w, 0});
        return true;
    }
    return false;
}

void CVPageView::scrollViewDidScroll(platform::ScrollView &sv) {
    if (contentSize().width <= 0) return;
    auto keep = shared_from_this();
    if (jumpAtEnds()) return; // the jump ran this handler again
    CVRefreshHorizTableView::scrollViewDidScroll(sv);
    const platform::CGFloat w = cellWidthInTableView(*this);
    const platform::CGFloat q = contentOffset().x / w;
    // Converting an infinite or NaN quotient to an integer is undefined, so a zero width stops
    // here.
    if (!std::isfinite(q)) return;
    const auto whole = static_cast<int64_t>(q);
    const int64_t i = whole - (pageCircled_ ? 1 : 0);
    // The index follows the cell at the left edge, and only while less than half of it is scrolled
    // away. In circular mode with w = 320, offset 700 gives q = 2.19 and page 1; offset 900 gives
    // 2.81 and changes nothing until 960 is reached. Truncation towards zero lets a slight pull
    // past the left edge, such as q = -0.2, still count as cell 0.
    if (whole >= 0 && q - static_cast<platform::CGFloat>(whole) < 0.5f && i >= 0) {
        pageIndex_ = i;
        platform::tell<CVPageViewDelegate>(pageDelegate_, kPageViewScrollChanged, [&](CVPageViewDelegate &d) {
            d.PageViewIndexScrollChanged_pageDidChanged(*this, i);
        });
    }
}

namespace {

// At rest on a page boundary: the page there, or -1.
int64_t pageViewRestingPage(CVPageView &view) {
    const platform::CGFloat q = view.contentOffset().x / view.frame().size.width;
    if (!pageViewIsWhole(q)) return -1;
    const int64_t i = static_cast<int64_t>(q) - (view.pageCircled() ? 1 : 0);
    return i >= 0 ? i : -1;
}

} // namespace

void CVPageView::scrollViewDidEndDragging_willDecelerate(platform::ScrollView &sv, bool decelerate) {
    if (contentSize().width <= 0) return;
    auto keep = shared_from_this();
    if (jumpAtEnds()) return;
    CVRefreshHorizTableView::scrollViewDidEndDragging_willDecelerate(sv, decelerate);
    // A drag released between pages gives -1, which leaves the report to
    // scrollViewDidEndDecelerating; a release exactly on a boundary is reported here.
    const int64_t i = pageViewRestingPage(*this);
    if (i < 0) return;
    pageIndex_ = i;
    platform::tell<CVPageViewDelegate>(pageDelegate_, kPageViewDidChange,
                                       [&](CVPageViewDelegate &d) { d.pageView_pageDidChanged(*this, i); });
}

void CVPageView::scrollViewDidEndDecelerating(platform::ScrollView &sv) {
    if (contentSize().width <= 0) return;
    auto keep = shared_from_this();
    if (jumpAtEnds()) return;
    CVRefreshHorizTableView::scrollViewDidEndDecelerating(sv);
    const int64_t i = pageViewRestingPage(*this);
    if (i < 0) return;
    pageIndex_ = i;
    platform::tell<CVPageViewDelegate>(pageDelegate_, kPageViewDidChange,
                                       [&](CVPageViewDelegate &d) { d.pageView_pageDidChanged(*this, i); });
}

// ---- auto-scroll ----------------------------------------------------------------------------

void CVPageView::stopTimer() {
    if (scrollTimer_) scrollTimer_->invalidate();
    scrollTimer_.reset();
}

void CVPageView::setAutoScrollInterval(double seconds) {
    autoScrollInterval_ = seconds;
    // The old timer goes first, so at most one runs and a restart waits a full period.
    stopTimer();
    if (seconds > 0) {
        auto target = std::make_shared<CVPageViewTimerTarget>(std::static_pointer_cast<CVPageView>(shared_from_this()));
        scrollTimer_ = platform::Timer::scheduled(seconds, target, kPageViewAutoScroll, platform::Value(), true);
    }
}

void CVPageView::autoScroll() {
    auto keep = shared_from_this();
    const platform::CGFloat x = contentOffset().x;
    const platform::CGFloat w = cellWidthInTableView(*this);
    const platform::CGFloat q = x / w;
    // A drag or an animation is under way: skip this tick.
    if (!pageViewIsWhole(q) || q < 0) return;
    // Without circular mode the last page stays where it is.
    if (!pageCircled_ && x + w > contentSize().width - frame().size.width) return;
    setContentOffset({x + w, 0}, true);
}

void CVPageView::touchesBegan(const platform::TouchSet &touches, platform::Event *event) {
    auto keep = shared_from_this();
    CVRefreshHorizTableView::touchesBegan(touches, event);
    // autoScrollInterval_ keeps its value here, which is what lets the end of the touch restart
    // the timer.
    stopTimer();
}

void CVPageView::touchesEnded(const platform::TouchSet &touches, platform::Event *event) {
    auto keep = shared_from_this();
    CVRefreshHorizTableView::touchesEnded(touches, event);
    setAutoScrollInterval(autoScrollInterval_);
}

void CVPageView::touchesCancelled(const platform::TouchSet &touches, platform::Event *event) {
    auto keep = shared_from_this();
    CVRefreshHorizTableView::touchesCancelled(touches, event);
    // A cancelled touch does not arrive as an ended one, so the timer has to be restarted here
    // too.
    setAutoScrollInterval(autoScrollInterval_);
}
