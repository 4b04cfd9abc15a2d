/*
 * Fills a second channel bar from the buttons in subtitlesArray_ and turns a pick on it into a row
 * index for a weakly held delegate. The entries must be set before the view loads, since
 * viewDidLoad copies their pictures and titles into the bar then. Segment and entry share one
 * index, so the number the delegate gets is the position in the array.
 */
#include "app/shell/CVSegmentDetailMoreViewcontroller.h"

#include "widgets/UIView+x.h"

PLATFORM_DEFINE_CLASS(CVSegmentDetailMoreViewcontroller, platform::ViewController)

using platform::Value;

namespace {

// Below this many entries the view narrows to its entries.
constexpr size_t kDetailMoreFullWidthEntries = 6;

void registerSegmentDetailMoreMethods() {
    static const bool once = [] {
        platform::Class &c = CVSegmentDetailMoreViewcontroller::staticClass();
        c.add("segmentButtonClick:", &CVSegmentDetailMoreViewcontroller::segmentButtonClick);
        c.add("reset", &CVSegmentDetailMoreViewcontroller::reset);
        return true;
    }();
    (void)once;
}

} // namespace

CVSegmentDetailMoreViewcontroller::CVSegmentDetailMoreViewcontroller()
    : platform::ViewController(std::optional<std::string>("CVSegmentDetailMoreViewcontroller")) {
    // Outlets are registered once per process, before the first view can load and look them up by
    // name.
    static const bool outlets = [] {
        platform::Class &c = staticClass();
        c.outlet("imageView", &CVSegmentDetailMoreViewcontroller::imageView_);
        c.outlet("segmentedControl", &CVSegmentDetailMoreViewcontroller::segmentedControl_);
        return true;
    }();
    (void)outlets;
    registerSegmentDetailMoreMethods();
}

void CVSegmentDetailMoreViewcontroller::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    if (imageView_) imageView_->layer().setCornerRadius(5);
    auto bar = segmentedControl_;
    if (!bar) return;
    bar->setSegmentWidth(92);
    bar->setTitleColor(platform::Color::white(116.0f / 255.0f, 1));
    bar->setSelectedTitleColor(platform::Color::whiteColor());
    bar->setFontSize(18);
    bar->setShowMoreArrow(false);
    bar->setArrowGap(22);
    bar->setClipsToBounds(true);
    bar->setAnimatedSlided(false);
    bar->setBDisableMoreButton(true);
    bar->scrollEnabled(true);

    const int32_t n = static_cast<int32_t>(subtitlesArray_.size());
    bar->setNumberOfSegments(n);
    for (int32_t i = 0; i < n; ++i) {
        const auto &entry = subtitlesArray_[static_cast<size_t>(i)];
        // A null entry keeps its segment, just without pictures or title, so the entries after it
        // do not shift and picks still match the array.
        if (!entry) continue;
        bar->setImage_selectedImage_withTitle_forSegmentAtIndex(
            entry->backgroundImageForState(platform::kControlStateNormal),
            entry->backgroundImageForState(platform::kControlStateSelected),
            entry->titleForState(platform::kControlStateNormal), i);
    }
    // Three entries at the width of 92 set above give 92 * 3 + 4 = 280. From six entries on the
    // view keeps the width of its layout file, and the bar scrolls to what does not fit.
    if (subtitlesArray_.size() < kDetailMoreFullWidthEntries)
        setWidth(*view(), bar->segmentWidth() * static_cast<float>(n) + 4);
    bar->requestLayout();
}

void CVSegmentDetailMoreViewcontroller::segmentButtonClick(const Value &) {
    if (!segmentedControl_) return;
    // The index is read from the bar and not from the sender. -1 means that nothing is selected,
    // the state reset leaves behind, and is not reported.
    const int32_t index = segmentedControl_->selectedSegmentIndex();
    if (index == -1) return;
    platform::tell<CVSegmentTableViewDelegate>(myDelegate_, platform::Selector("tableView:selectRow:"),
                                               [&](CVSegmentTableViewDelegate &d) { d.tableView_selectRow(*this, index); });
}

void CVSegmentDetailMoreViewcontroller::reset() {
    if (segmentedControl_) segmentedControl_->setSelectedSegmentIndex(-1);
}

void CVSegmentDetailMoreViewcontroller::layout(const platform::Rect &rect) {
    view()->setFrame(rect);
    if (segmentedControl_) segmentedControl_->setFrame(rect);
}
