/*
 * Runs an episode chooser in two modes, play and download, chosen by canDownload_, with one grid
 * page per part. A part is a run of episodes or, in display type 2, a month, and the table
 * episodeStructArray_ turns part numbers into year and month and back. Tab bar, month slider and
 * page view show the same part; a change in one is passed on to the others, with currentTabIndex_
 * and pageChanged_ keeping it from coming back. Cells take their episodes from the parent and
 * their selection mark from downloadEpisodes_. The tab bar is set up first, since it fills the
 * table and the page count.
 */
#include "app/detail/EpisodeViewController.h"

#include <algorithm>

#include "app/shell/AppDelegate.h"
#include "app/shell/CPBlurView.h"
#include "app/shell/PlayerLayer.h"
#include "platform/foundation/strings.h"
#include "platform/ui/button.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "widgets/CVGridView.h"
#include "widgets/CVProgressView.h"
#include "widgets/CVSegmentedControl.h"
#include "widgets/UIImage+CVUI.h"
#include "widgets/UIView+CVUI.h"
#include "widgets/UIView+x.h"

PLATFORM_DEFINE_CLASS(EpisodeViewController, platform::ViewController)

using platform::Color;
using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

const Color kChooserCellGrey = Color::white(152 / 255.f);
constexpr int64_t kEmptyMonthTag = 2013;
// This tag and the next are looked up inside the month slider only. The cells use 100 and 101 for
// views of their own, which does not clash because each search starts from its own view.
constexpr int64_t kMonthLabelTag = 101;
constexpr int64_t kThumbTag = 100;

} // namespace

void EpisodeViewController::registerMethods() {
    // The constructor calls this for each controller; the static makes the registration run once
    // for the class.
    static const bool once = [] {
        platform::Class &c = EpisodeViewController::staticClass();
        // The names must match the selectors used elsewhere to the letter, colon included:
        // "hideImage" has none, here and in performAfterDelay alike.
        c.add("onTabbarSegmentChanged:", &EpisodeViewController::onTabbarSegmentChanged);
        c.add("returnButtonClick:", &EpisodeViewController::returnButtonClick);
        c.add("selectAllButtonClick:", &EpisodeViewController::selectAllButtonClick);
        c.add("displayLevelButtonClick:", &EpisodeViewController::displayLevelButtonClick);
        c.add("onDownloadConfirmBtnClick:", &EpisodeViewController::onDownloadConfirmBtnClick);
        c.add("onDisplayLevelValueChanged:", &EpisodeViewController::onDisplayLevelValueChanged);
        c.add("displayLevelTabbarClick:", &EpisodeViewController::displayLevelTabbarClick);
        c.add("longchangeBackground:", &EpisodeViewController::longchangeBackground);
        c.add("hideImage", &EpisodeViewController::hideImage);
        for (const char *sel :
             {"gapBetweenColsInGridView:", "alignLeftInGridView:", "gridView:didSelectCellAtRow:column:",
              "pageView:pageDidChanged:", "cvSliderDecorateBackground:", "cvSliderValueChanging:value:",
              "cvSliderFinishValueChanged:value:", "lmPopPanalCtrl:clickedButtonAtIndex:",
              "lmPopPanalcancelButtonClick:", "animationDidStop:finished:"})
            c.declare(sel);
        // Names by which the views of the two nibs are tied to the members. Play and download mode
        // load different nibs, so a member can stay null and is tested before use.
        c.outlet("_tabbar", &EpisodeViewController::_tabbar);
        c.outlet("_pageView", &EpisodeViewController::_pageView);
        c.outlet("episodesView", &EpisodeViewController::episodesView);
        c.outlet("episodesTopView", &EpisodeViewController::episodesTopView);
        c.outlet("episodesScrollView", &EpisodeViewController::episodesScrollView);
        c.outlet("episodesTitleLabel", &EpisodeViewController::episodesTitleLabel);
        c.outlet("movieTitleLabel", &EpisodeViewController::movieTitleLabel);
        c.outlet("returnButton", &EpisodeViewController::returnButton);
        c.outlet("blurView", &EpisodeViewController::blurView);
        c.outlet("selectAllButton", &EpisodeViewController::selectAllButton);
        c.outlet("displayLevelButton", &EpisodeViewController::displayLevelButton);
        c.outlet("_downloadConfirmView", &EpisodeViewController::_downloadConfirmView);
        c.outlet("_downloadConfrimBtn", &EpisodeViewController::_downloadConfrimBtn);
        c.outlet("_diskSpaceView", &EpisodeViewController::_diskSpaceView);
        c.outlet("_diskSpaceLabel", &EpisodeViewController::_diskSpaceLabel);
        return true;
    }();
    (void)once;
}

std::string displayLevelName(int level) {
    // The level is the index: 3 gives the fourth entry. Level 0 and levels outside 0 to 4 give an
    // empty title.
    static const char *const names[] = {"", "流畅", "标清", "高清", "全高清"};
    return level >= 0 && level <= 4 ? names[level] : std::string();
}

EpisodeViewController::EpisodeViewController() {
    registerMethods();
    displayType_ = 3;
    episodeType_ = 0;
    // -1 matches no segment, so the first change of the tab bar is not mistaken for one made by
    // the showEpisodes methods.
    currentTabIndex_ = -1;
    hideBackground_ = false;
}

EpisodeViewController::~EpisodeViewController() {
    // The page view can outlive the controller if someone else holds it; without this it would
    // keep a delegate that is gone.
    if (_pageView) _pageView->setPageDelegate(nullptr);
}

// ---- loading ----

void EpisodeViewController::loadView() {
    // The mode picks the nib, so canDownload_ has to be set before the view is first asked for.
    // The controller is passed as owner so that its outlets are filled.
    setView(viewWithNib(canDownload_ ? "EpisodeDownloadView" : "EpisodePlayView", shared_from_this()));
}

void EpisodeViewController::viewDidLoad() {
    if (blurView) blurView->setBackgroundColorInNotSupportBlur(Color::rgba(248 / 255.f, 248 / 255.f, 248 / 255.f, 0.9f));
    // The order counts: setTabBarUI fills episodeStructArray_ and episodesPageCount_, the month
    // slider then reads the first row of the table, and the page view takes the count.
    setTabBarUI();
    if (canDownload_) setDownloadViewUI();
    if (displayType_ == 2) setMonthSliderUI();
    setPageViewUI();
    if (episodesTitleLabel) episodesTitleLabel->setText(episodesTitle_);
}

void EpisodeViewController::viewDidAppear(bool) {
    // The definition bar opens by itself each time the chooser is shown.
    if (canDownload_) displayLevelButtonClick(Value());
}

void EpisodeViewController::viewDidDisappear(bool) {
    // The player is resumed only if it was noted as playing; one that was paused stays paused.
    if (!isPlayerPlaying_) return;
    if (auto d = AppDelegate::shared())
        if (auto player = d->objPlayerLayer()) player->resumePlayer();
}

void EpisodeViewController::setTabBarUI() {
    if (!_tabbar) return;
    auto &t = *_tabbar;
    t.setBackgroundColor(Color::clearColor());
    t.setSelectedTitleColor(Color::rgba(0, 170 / 255.f, 252 / 255.f, 1));
    t.setTitleColor(Color::white(0.6f));
    t.setSegmentWidth(65);
    t.setSegmentMargin(10);
    t.setShowMoreArrow(true);
    t.setFontSize(16);
    t.setArrowGap(3);
    t.setRightArrow(cv_imageNamed("filter_wnd_triangle"));
    t.setLeftArrow(cv_imageNamed("filter_wnd_triangle2"));
    t.setMaxVisibleSegmnetNumber(canDownload_ ? 7 : 8);
    t.setSlidedImage(cv_imageNamed("detail_episode_part_mark"));
    t.setAnimatedSlided(true);
    t.addTarget(shared_from_this(), Selector("onTabbarSegmentChanged:"), platform::kControlEventValueChanged);
    std::vector<std::string> titles;
    if (displayType_ == 2) {
        // Filled afresh from the parent, one row per year: the year, its newest month and its
        // number of month pages. A row 2012, 12, 5 covers the months 12 down to 8. The page count
        // is the sum of the third numbers.
        episodeStructArray_.clear();
        episodesPageCount_ = 0;
        const Value table = parent() ? parent()->getEpisodePageCount() : Value();
        if (table.isArray()) {
            for (const Value &year : table.arrayValue()) {
                std::array<int, 3> row{static_cast<int>(year.at(0).intValue()), static_cast<int>(year.at(1).intValue()),
                                       static_cast<int>(year.at(2).intValue())};
                episodeStructArray_.push_back(row);
                episodesPageCount_ += row[2];
                titles.push_back(std::to_string(row[0]));
            }
        }
    } else {
        const int count = episodeType_ == 1 ? advanceEpisodeCount_ : updateEpisodeCount_;
        const int size = pageSize();
        // Rounded up so that a remainder gets its own page. With 120 episodes and a page size of
        // 50 there are three, titled 1-50, 51-100 and 101-120; with 101 episodes the last is
        // titled just 101.
        episodesPageCount_ = count / size + (count % size ? 1 : 0);
        for (int p = 0; p < episodesPageCount_; ++p) {
            const int first = p * size + 1, last = std::min((p + 1) * size, count);
            titles.push_back(first == last ? std::to_string(first)
                                           : std::to_string(first) + "-" + std::to_string(last));
        }
    }
    // Years may be listed without a single month page; the bar then stays empty, since no tab
    // would have a page to show.
    if (episodesPageCount_ == 0) titles.clear();
    t.setNumberOfSegments(static_cast<int>(titles.size()));
    for (size_t i = 0; i < titles.size(); ++i) t.setImage(nullptr, nullptr, titles[i], static_cast<unsigned>(i));
    t.requestLayout();
}

void EpisodeViewController::setMonthSliderUI() {
    const platform::CGFloat w = slotWidth();
    monthSlider_ = std::make_shared<MonthSlider>(Rect{4, 11, 12 * w, 25});
    // Twelve slots of width 1. The end value 12 itself belongs to no slot and is turned away by
    // doChangeSliderValue.
    monthSlider_->setMinimumValue(0);
    monthSlider_->setMaximumValue(12);
    // Set before decorateViews, because the background and the thumb come from the delegate method
    // cvSliderDecorateBackground. The labels follow after that, as their colour depends on where
    // the thumb is.
    monthSlider_->setDelegate(shared_from_this());
    monthSlider_->decorateViews();
    if (!episodeStructArray_.empty()) setMonthSliderNumberFromValue_toValue(episodeStructArray_[0][1], 1);
    if (episodesView) episodesView->addSubview(monthSlider_);
}

void EpisodeViewController::setPageViewUI() {
    if (!_pageView) return;
    auto p = parent();
    const int parentCount = p ? p->updateEpisodeCount() : 0;
    // With fewer than 50 episodes the page is only as high as its rows, rounded up: 23 episodes in
    // 2 columns need 12. From 50 on the fixed number of rows holds.
    auto rowsBelow50 = [&](int columns, int rows) {
        return parentCount < 50 ? parentCount / columns + (parentCount % columns ? 1 : 0) : rows;
    };
    const int type = displayType_ == 3 ? 3 : displayType_;
    platform::CGFloat top = 15;
    int rows = static_cast<int>(maxRowCount_);
    // Leaves room for the month slider, which reaches from 11 to 36.
    if (type == 2) top = 55;
    if (canDownload_) {
        if (type == 0) rows = rowsBelow50(2, 25);
        else if (type == 1) rows = rowsBelow50(10, 5);
        else if (type == 3) rows = rowsBelow50(2, 5);
    }
    Rect f = _pageView->frame();
    f.origin.y = top;
    // Each row takes 48 points, so 12 rows make the page 576 high.
    f.size.height = static_cast<platform::CGFloat>(rows) * 48;
    _pageView->setFrame(f);
    const platform::CGFloat pageBottom = f.origin.y + f.size.height;
    auto setEpisodesHeight = [&](platform::CGFloat h) {
        if (!episodesView) return;
        Rect e = episodesView->frame();
        e.size.height = h;
        episodesView->setFrame(e);
    };
    // This and setContentHeight read the frame of episodesView, so setEpisodesHeight and any move
    // of that view must come first.
    auto setViewHeight = [&] {
        if (!episodesView) return;
        Rect v = view()->frame();
        v.size.height = episodesView->frame().origin.y + episodesView->frame().size.height;
        view()->setFrame(v);
    };
    auto setContentHeight = [&] {
        if (!episodesScrollView || !episodesView) return;
        episodesScrollView->setContentSize(
            {episodesScrollView->contentSize().width, episodesView->frame().origin.y + episodesView->frame().size.height});
    };
    if (type == 0 && !canDownload_) {
        // With the tab bar hidden, the episodes move up to just below the title. This changes the
        // origin that setViewHeight adds in, hence its place before the heights.
        if (hideBackground_) {
            if (_tabbar) _tabbar->setHidden(true);
            if (episodesView && episodesTitleLabel) {
                Rect e = episodesView->frame();
                e.origin.y = episodesTitleLabel->frame().origin.y + episodesTitleLabel->frame().size.height;
                episodesView->setFrame(e);
                episodesView->setBackgroundColor(Color::clearColor());
            }
            if (episodesTopView) episodesTopView->setHidden(true);
        }
        setEpisodesHeight(top + f.size.height);
        setViewHeight();
    } else if (type == 0) {
        // In download mode the surrounding scroll view gets the full height as its content and the
        // view keeps its own size; in play mode the view itself grows.
        setEpisodesHeight(pageBottom);
        setContentHeight();
    } else if (type == 2) {
        setEpisodesHeight(top + f.size.height);
        if (canDownload_) setContentHeight();
        else setViewHeight();
    } else {
        setEpisodesHeight(pageBottom);
        if (!canDownload_) setViewHeight();
    }
    _pageView->setPageNumber(episodesPageCount_);
    _pageView->setPageDelegate(shared_from_this());
    _pageView->setShowsHorizontalScrollIndicator(false);
}

// ---- parts ----

int EpisodeViewController::partOfYear_month(int year, int month) const {
    // Parts count from the newest month backwards, and month counts from 0. If the first year
    // starts at month 8, its months 7 to 0 are parts 0 to 7, and month 9 of the second year is 8 +
    // 11 - 9 = 10. This relies on later years starting at month 12 and on each year before the
    // last having as many pages as its newest month's number.
    if (episodeStructArray_.empty() || year < 0) return 0;
    if (year == 0) return episodeStructArray_[0][1] - 1 - month;
    int part = 0;
    for (int y = 0; y < year && y < static_cast<int>(episodeStructArray_.size()); ++y) part += episodeStructArray_[y][1];
    return part + 11 - month;
}

std::pair<int, int> EpisodeViewController::yearMonthOfPart(int part) const {
    // The reverse of partOfYear_month. For part 10 and years starting at 8 and 12, the first year
    // takes off 8, and the 2 left over gives year index 1 and month 11 - 2 = 9. A part past the
    // table gives -1, -1, so callers test the year.
    int p = part;
    for (size_t y = 0; y < episodeStructArray_.size(); ++y) {
        const int begin = episodeStructArray_[y][1];
        if (p >= begin) {
            p -= begin;
            continue;
        }
        return {static_cast<int>(y), y == 0 ? begin - p - 1 : 11 - p};
    }
    return {-1, -1};
}

// Outside the year view the segment is the part. In the year view it only names the year, and the
// thumb's slot supplies the month. -1 means that nothing is selected.
int EpisodeViewController::selectedPart() const {
    const int s = _tabbar ? _tabbar->selectedSegmentIndex() : -1;
    if (displayType_ != 2) return s;
    if (s < 0 || s >= static_cast<int>(episodeStructArray_.size())) return -1;
    return partOfYear_month(s, episodeStructArray_[s][1] - getMonthSliderIndex() - 1);
}

int EpisodeViewController::firstPositionOfPart(int part) const {
    // Pages have a fixed size except in the year view, where months differ in length and the
    // parent has to say where each one begins. An unknown part gives 0.
    if (displayType_ != 2) return part * pageSize();
    const auto [y, m] = yearMonthOfPart(part);
    auto p = parent();
    return p && y >= 0 ? p->getEpisodeBeginIndexOfPartAtYear_month(y, m) : 0;
}

int EpisodeViewController::partOfGrid(const platform::TableView &grid) const { return static_cast<int>(grid.tag()); }

std::shared_ptr<EpisodeData> EpisodeViewController::episodeAt(int part, int64_t row, int64_t column) {
    auto p = parent();
    if (!p) return nullptr;
    const int columns = displayType_ == 1 ? 10 : 2;
    // The position counts from 0 over all parts. With 2 columns and a page size of 50, row 3,
    // column 1 of part 1 is 3 * 2 + 1 + 50 = 57.
    const int position = static_cast<int>(row * columns + column) + firstPositionOfPart(part);
    return episodeType_ == 1 ? p->getAdvanceEpisodeDataAtIndex(position) : p->getSingleEpisodeDataAtIndex(position);
}

// ---- showing a part ----

void EpisodeViewController::showEpisodesAtIndex(int position) {
    if (displayType_ == 2 || !_tabbar || !_pageView) return;
    const int part = position / pageSize();
    // The part is already showing, so there is nothing to do; going on would leave
    // currentTabIndex_ set with no change of the tab bar to clear it.
    if (part == _tabbar->selectedSegmentIndex()) return;
    _pageView->setPageIndex_animated(part, false);
    // Set before the segment, so that onTabbarSegmentChanged recognises the change as made here
    // and does not turn the page again.
    currentTabIndex_ = part;
    _tabbar->setSelectedSegmentIndex(part);
}

void EpisodeViewController::showEpisodesAtYear_Month(int year, int month) {
    if (displayType_ != 2 || episodeStructArray_.empty() || !_tabbar || !_pageView) return;
    int y = 0;
    for (size_t i = 0; i < episodeStructArray_.size(); ++i)
        if (episodeStructArray_[i][0] == year) {
            y = static_cast<int>(i);
            break;
        }
    // -1, -1 (and a year not in the table) show the newest month of the year.
    const int m = (year == -1 || episodeStructArray_[y][0] != year || month < 1 || month > 12)
                      ? episodeStructArray_[y][1] - 1
                      : month - 1;
    // The slider is placed here because onTabbarSegmentChanged returns before that step when
    // currentTabIndex_ equals the new segment. y and m are a row index and a month from 0, while
    // the arguments are a calendar year and a month from 1.
    setMonthSliderByYearIndex_monthIndex(y, m);
    _pageView->setPageIndex_animated(partOfYear_month(y, m), false);
    currentTabIndex_ = y;
    _tabbar->setSelectedSegmentIndex(y);
}

void EpisodeViewController::reloadCurrentEpisodes() {
    if (_pageView) _pageView->reloadData();
}

void EpisodeViewController::reloadEpisodeAtIndex(int position) {
    if (!_pageView) return;
    const int columns = displayType_ == 1 ? 10 : 2;
    // Only pages on screen are touched; others are filled from current data when they are next
    // asked for. Position 57 on a page starting at 50 is cell 7, in 2 columns row 3, column 1.
    for (const auto &v : _pageView->visibleCells()) {
        auto grid = std::dynamic_pointer_cast<CVGridView>(v);
        if (!grid) continue;
        const int part = partOfGrid(*grid);
        const int first = firstPositionOfPart(part);
        const int k = position - first;
        if (displayType_ != 2 && part != position / pageSize()) continue;
        // Positions before or after this page's episodes are passed over. In the year view this is
        // the only test that tells the months apart.
        if (k < 0 || k >= numberCellsInGridView(*grid)) continue;
        grid->reloadCellForRow_columns(k / columns, k % columns);
    }
}

std::shared_ptr<CVGridView> EpisodeViewController::visiblePageOfPart(int part) const {
    if (!_pageView) return nullptr;
    // Pages carry their part as tag, set in pageView_pageForIndex_reused. Null means that the part
    // is not on screen.
    for (const auto &v : _pageView->visibleCells())
        if (auto grid = std::dynamic_pointer_cast<CVGridView>(v); grid && grid->tag() == part) return grid;
    return nullptr;
}

void EpisodeViewController::onTabbarSegmentChanged(const Value &) {
    if (!_tabbar) return;
    const int s = _tabbar->selectedSegmentIndex();
    if (s < 0) return;
    int part = s, month = 0;
    if (displayType_ == 2) {
        if (s >= static_cast<int>(episodeStructArray_.size())) return;
        const int b = episodeStructArray_[s][1];
        // The labels are renewed for the new year even when the method returns early below, since
        // the year has changed in any case. A row with newest month 12 and 5 pages gives 12 down
        // to 8.
        setMonthSliderNumberFromValue_toValue(b, b - episodeStructArray_[s][2] + 1);
        month = b - 1;
        part = partOfYear_month(s, month);
    }
    _tabbar->scrollSegmentToVisible(s, true);
    // The change came from one of the showEpisodes methods, which turn the page themselves. Back
    // to -1, so that a later tap on the same segment is not swallowed.
    if (currentTabIndex_ == s) {
        currentTabIndex_ = -1;
        return;
    }
    // The change came from pageView_pageDidChanged: the page is already in place, and turning it
    // again from here would send the two round in a circle. In the year view it would also jump to
    // the newest month.
    if (pageChanged_) {
        pageChanged_ = false;
        return;
    }
    // A tap by the user shows the newest month of the year, which is slot 0.
    if (displayType_ == 2) setMonthSliderByYearIndex_monthIndex(s, month);
    if (_pageView) _pageView->setPageIndex_animated(part, false);
    if (canDownload_) setSelectAllButtonStatus(selectAllFlag(part));
}

void EpisodeViewController::pageView_pageDidChanged(CVPageView &, int64_t page) {
    const int p = static_cast<int>(page);
    if (displayType_ == 2) {
        const auto [y, m] = yearMonthOfPart(p);
        if (y < 0) return;
        if (_tabbar && y != _tabbar->selectedSegmentIndex()) {
            // Set only when the segment is about to change, and before it does. Set without a
            // change, the flag would stay and swallow the user's next tap.
            pageChanged_ = true;
            _tabbar->setSelectedSegmentIndex(y);
        }
        // Comes after the segment change, whose handler renews the month labels; the slider then
        // colours the one under the thumb.
        setMonthSliderByYearIndex_monthIndex(y, m);
    } else if (_tabbar && p != _tabbar->selectedSegmentIndex()) {
        pageChanged_ = true;
        _tabbar->setSelectedSegmentIndex(p);
    }
    if (canDownload_) setSelectAllButtonStatus(selectAllFlag(p));
}

void EpisodeViewController::returnButtonClick(const Value &) {
    // Keeps the controller alive to the end of the method, as the delegate may let go of it when
    // told to dismiss.
    auto keep = self();
    // Puts the definition bar back to its usual choice for the next opening. The selection is
    // cleared as well, so leaving the chooser drops what was chosen but not confirmed.
    if (displayLevelTabbar_) selectProperDisplayLevel();
    retSetDownloadStatus();
    dismissDisplayLevelTabbar();
    platform::tell<downloadViewDismissDelegate>(downloadViewDelegate_, Selector("downloadViewDismiss"),
                                                [](downloadViewDismissDelegate &d) { d.downloadViewDismiss(); });
}

// ---- month slider ----

void EpisodeViewController::cvSliderDecorateBackground(MonthSlider &slider) {
    const platform::CGFloat w = slotWidth();
    auto background = std::make_shared<platform::ImageView>(Rect{0, 4, 12 * w, 26});
    background->setImage(cv_imageNamed(canDownload_ ? "detail_month_background_long" : "detail_month_background_short"));
    // The order of adding is the order of stacking: background, then thumb, and later the month
    // labels above both, so the number under the thumb stays readable.
    slider.addSubview(background);
    auto thumb = std::make_shared<platform::ImageView>(Rect{0, 4, w, 26});
    thumb->setTag(kThumbTag);
    thumb->setImage(cv_imageNamed(canDownload_ ? "detail_month_slider_big" : "detail_month_slider_small"));
    slider.addSubview(thumb);
}

void EpisodeViewController::setMonthSliderNumberFromValue_toValue(int from, int to) {
    if (!monthSlider_) return;
    // Removing a label changes the slider's children, so the loop runs over a copy. Old labels go
    // first, or the months of two years would lie on top of each other.
    const std::vector<platform::ViewPtr> old = monthSlider_->subviews();
    for (const auto &v : old)
        if (v->tag() == kMonthLabelTag) v->removeFromSuperview();
    const platform::CGFloat w = slotWidth();
    const int thumb = getMonthSliderIndex();
    // Slots run from the newest month on the left to older ones on the right: from 8 to 6 gives 8,
    // 7, 6 in slots 0, 1, 2.
    for (int i = 0; i <= from - to; ++i) {
        auto label = std::make_shared<platform::Label>(Rect{w * static_cast<platform::CGFloat>(i), 3, w, 25});
        label->setText(std::to_string(from - i));
        label->setTextAlignment(platform::TextAlignment::Center);
        label->setBackgroundColor(Color::clearColor());
        label->setTag(kMonthLabelTag);
        label->setTextColor(i == thumb ? Color::whiteColor() : kChooserCellGrey);
        monthSlider_->addSubview(label);
    }
}

int EpisodeViewController::getMonthSliderIndex() const {
    if (!monthSlider_) return 0;
    auto thumb = monthSlider_->viewWithTag(kThumbTag);
    // The thumb's position is the only record of the chosen month; there is no separate field.
    // Dividing by the slot width and cutting off the fraction gives the slot, and 0 stands in when
    // slider or thumb is absent.
    return thumb ? static_cast<int>(thumb->frame().origin.x / slotWidth()) : 0;
}

void EpisodeViewController::setMonthSliderIndex(int slot) {
    if (!monthSlider_) return;
    const platform::CGFloat w = slotWidth();
    const platform::CGFloat x = w * static_cast<platform::CGFloat>(slot);
    if (auto thumb = std::dynamic_pointer_cast<platform::ImageView>(monthSlider_->viewWithTag(kThumbTag))) {
        Rect f = thumb->frame();
        f.origin.x = x;
        thumb->setFrame(f);
        // In play mode the first and last slots have images of their own; download mode uses one
        // image for all slots.
        std::string image = "detail_month_slider_big";
        if (!canDownload_)
            image = slot == 0 ? "detail_month_slider_small_left"
                    : slot == 11 ? "detail_month_slider_small_right"
                                 : "detail_month_slider_small";
        thumb->setImage(cv_imageNamed(image));
    }
    // The exact comparison of positions works because labels and thumb get their x from the same
    // product, slot width times slot number. Computing one of them differently could leave no
    // label white.
    for (const auto &v : monthSlider_->subviews()) {
        if (v->tag() != kMonthLabelTag) continue;
        if (auto label = std::dynamic_pointer_cast<platform::Label>(v))
            label->setTextColor(label->frame().origin.x == x ? Color::whiteColor() : kChooserCellGrey);
    }
}

void EpisodeViewController::setMonthSliderByYearIndex_monthIndex(int year, int month) {
    if (year < 0 || year >= static_cast<int>(episodeStructArray_.size())) return;
    // Turns a month counted from 0 into a slot: with newest month 8, month 5 lands in slot 8 - 5 -
    // 1 = 2.
    setMonthSliderIndex(episodeStructArray_[year][1] - month - 1);
}

// Dragging and letting go are handled alike, so the page follows the thumb while it is still being
// moved.
void EpisodeViewController::cvSliderValueChanging_value(MonthSlider &, float value) { doChangeSliderValue(value); }

void EpisodeViewController::cvSliderFinishValueChanged_value(MonthSlider &, float value) { doChangeSliderValue(value); }

void EpisodeViewController::doChangeSliderValue(float value) {
    // The fraction is cut off, so 2.7 means slot 2.
    const int i = static_cast<int>(value);
    if (i >= 12 || i < 0 || !_tabbar) return;
    const int y = _tabbar->selectedSegmentIndex();
    if (y < 0 || y >= static_cast<int>(episodeStructArray_.size())) return;
    // Slots beyond the year's last month page have no page; the thumb stays where it was. With 5
    // pages, slots 0 to 4 are accepted.
    if (i >= episodeStructArray_[y][2]) return;
    setMonthSliderIndex(i);
    // The year stays the same, so only the page and the select-all button need to follow, not the
    // tab bar.
    const int part = partOfYear_month(y, episodeStructArray_[y][1] - i - 1);
    if (_pageView) _pageView->setPageIndex_animated(part, false);
    if (canDownload_) setSelectAllButtonStatus(selectAllFlag(part));
}

// ---- pages and cells ----

platform::ViewPtr EpisodeViewController::pageView_pageForIndex_reused(CVPageView &view, int64_t page,
                                                                      const platform::ViewPtr &reused) {
    auto grid = std::dynamic_pointer_cast<CVGridView>(reused);
    // Settings are made once per grid, and a reused one keeps them. Its own scrolling is off
    // because the page is made high enough for its rows.
    if (!grid) {
        grid = CVGridView::initWithFrame(Rect{{0, 0}, view.bounds().size});
        grid->setBackgroundColor(Color::clearColor());
        grid->setGridDataSource(shared_from_this());
        grid->setGridDelegate(shared_from_this());
        grid->setBounces(false);
        grid->setScrollEnabled(false);
        grid->setUserSetColumnGap(true);
    }
    // Must come before reloadData: the cell count and the episodes are worked out from the part in
    // the tag, and a reused grid still carries its former one.
    grid->setTag(page);
    grid->reloadData();
    if (displayType_ == 2) {
        // The notice stays with the grid once made and is only shown or hidden afterwards, as a
        // reused grid can go from an empty month to a full one and back.
        auto label = std::dynamic_pointer_cast<platform::Label>(grid->viewWithTag(kEmptyMonthTag));
        if (!label) {
            label = std::make_shared<platform::Label>(Rect{150, 10, 200, 22});
            label->setTag(kEmptyMonthTag);
            label->setText("无节目子集信息");
            label->setTextColor(Color::white(0.6f));
            label->setTextAlignment(platform::TextAlignment::Center);
            label->setBackgroundColor(Color::clearColor());
            grid->addSubview(label);
        }
        label->setHidden(numberCellsInGridView(*grid) > 0);
    }
    return grid;
}

int64_t EpisodeViewController::numberCellsInGridView(platform::TableView &grid) {
    const int part = partOfGrid(grid);
    if (displayType_ == 2) {
        const auto [y, m] = yearMonthOfPart(part);
        auto p = parent();
        return p && y >= 0 ? std::max(0, p->getEpisodeCountAtYear_month(y, m)) : 0;
    }
    const int count = episodeType_ == 1 ? advanceEpisodeCount_ : updateEpisodeCount_;
    // The last page takes what is left: with 120 episodes and a page size of 50, part 2 has 20
    // cells. A part past the end would come out negative and is held at 0.
    return std::max(0, std::min(pageSize(), count - part * pageSize()));
}

int64_t EpisodeViewController::numberColumnsOfRowInGridView(platform::TableView &) { return displayType_ == 1 ? 10 : 2; }

// Cell width, gap and left margin belong together. Ten columns in play mode take 7 + 10 * 43 + 9 *
// 16 = 581 points, two columns 13 + 2 * 273 + 16 = 575, so changing one value means checking the
// others.
platform::Size EpisodeViewController::cellSizeInGridView(platform::TableView &) {
    if (displayType_ == 1) return canDownload_ ? platform::Size{60, 33} : platform::Size{43, 33};
    return canDownload_ ? platform::Size{318, 33} : platform::Size{273, 33};
}

platform::CGFloat EpisodeViewController::gapBetweenColsInGridView(platform::TableView &) {
    if (!canDownload_) return 16;
    return displayType_ == 1 ? 12 : 25;
}

platform::CGFloat EpisodeViewController::alignLeftInGridView(platform::TableView &) {
    if (displayType_ == 1) return canDownload_ ? 5 : 7;
    return canDownload_ ? 30 : 13;
}

platform::ViewPtr EpisodeViewController::gridView_cellForRow_columns_reused(platform::TableView &grid, int64_t row,
                                                                           int64_t column,
                                                                           const platform::ViewPtr &reused) {
    platform::ViewPtr cell = reused;
    if (!cell) {
        const char *file = canDownload_ ? (displayType_ == 1 ? "EpisodeDownloadCell2" : "EpisodeDownloadCell")
                                        : (displayType_ == 1 ? "EpisodePlayCell2" : "EpisodePlayCell");
        cell = viewWithNib(file, nullptr);
        // If the nib gives no cell, an empty view of the right size keeps the grid's layout
        // intact; it is returned without being filled.
        if (!cell) return std::make_shared<platform::View>(Rect{{0, 0}, cellSizeInGridView(grid)});
        if (displayType_ == 1) {
            if (auto shadowed = cell->viewWithTag(105)) cv_applyDefaultShadow(shadowed.get());
        } else {
            cv_applyDefaultShadow(cell.get());
        }
        // Added only when a cell is made, so a reused cell does not collect a second recogniser.
        // In play mode this press does the choosing, through longchangeBackground.
        if (!canDownload_) {
            auto press = std::make_shared<platform::LongPressGestureRecognizer>(shared_from_this(),
                                                                                Selector("longchangeBackground:"));
            press->setMinimumPressDuration(0.05);
            // Where the finger is lifted decides, not how far it moved.
            press->setAllowableMovement(10000);
            cell->addGestureRecognizer(press);
        }
    }
    const int columns = static_cast<int>(numberColumnsOfRowInGridView(grid));
    // Row and column packed into one number, which longchangeBackground takes apart again: with 2
    // columns, row 3, column 1 is 7, and 7 / 2 and 7 % 2 give 3 and 1.
    const int64_t tag = row * columns + column;
    fillCell(cell, episodeAt(partOfGrid(grid), row, column), tag);
    return cell;
}

void EpisodeViewController::fillCell(const platform::ViewPtr &cell, const std::shared_ptr<EpisodeData> &e,
                                     int64_t tag) {
    if (!cell) return;
    // The tag is set before the test for an episode, so that a reused cell does not keep the place
    // it had before.
    if (!canDownload_) cell->setTag(tag);
    if (!e) return;
    const bool trailer = episodeType_ == 1;
    const bool shortCell = displayType_ == 1;
    if (auto bg = std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(100))) {
        if (canDownload_) {
            const std::string kind = shortCell ? "short" : "long";
            bg->setImage(cv_imageNamed("detail_episode_back_" + kind + (e->downloaded() ? "_highlighted" : "_normal")));
        }
        bg->setBackgroundColor(Color::clearColor());
    }
    auto first = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(101));
    auto second = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(106));
    if (first && (displayType_ == 1 || displayType_ == 2)) first->setText(e->title().value_or(""));
    if (second) {
        // The year view puts the short text into the second label beside the title in the first.
        // In the other two-column views the title goes into the second label, which is widened to
        // start at 10: in a cell 273 wide it becomes 263.
        if (displayType_ == 2 && !trailer) {
            second->setText(e->breif().value_or(""));
        } else if (displayType_ == 0 || displayType_ == 3 || trailer) {
            second->setText(e->title().value_or(""));
            Rect f = second->frame();
            f.origin.x = 10;
            f.size.width = cell->frame().size.width - 10;
            second->setFrame(f);
        }
    }
    // Trailers keep the colours they have. For other episodes the colour is set either way, since
    // a reused cell may still have the white of a downloaded one.
    if (!trailer) {
        const Color color = canDownload_ && e->downloaded() ? Color::whiteColor() : kChooserCellGrey;
        if (first) first->setTextColor(color);
        if (second) second->setTextColor(color);
    }
    // Worked out from the selection at each filling, so the mark is right after reuse, a reload or
    // a cleared selection.
    if (auto mark = cell->viewWithTag(102)) {
        bool selected = false;
        for (const auto &d : downloadEpisodes_)
            if (d->episodeIndex() == e->episodeIndex()) selected = true;
        mark->setHidden(!selected);
    }
    // Shown only in download mode, for episodes that can still be downloaded.
    if (auto mark = cell->viewWithTag(103)) mark->setHidden(!(canDownload_ && !e->downloaded()));
    if (auto mark = cell->viewWithTag(104)) {
        auto p = parent();
        // Marks the bookmarked episode, in play mode only and not among trailers, whose indexes
        // are not compared with the bookmark.
        const bool seen =
            !canDownload_ && !trailer && p && p->haveBookmark() && p->episodeSeenIndex() == e->episodeIndex();
        mark->setHidden(!seen);
    }
}

void EpisodeViewController::longchangeBackground(const Value &sender) {
    auto press = sender.objectAs<platform::LongPressGestureRecognizer>();
    if (!press) return;
    auto cell = press->view();
    if (!cell) return;
    const std::string kind = displayType_ == 1 ? "short" : "long";
    auto bg = std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(100));
    auto first = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(101));
    auto second = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(106));
    const platform::GestureState state = press->state();
    // The press lights the cell up as long as the finger is down; nothing is chosen yet.
    if (state == platform::GestureState::Began) {
        if (bg) bg->setImage(cv_imageNamed("detail_episode_back_" + kind + "_highlighted"));
        if (first) first->setTextColor(Color::whiteColor());
        if (second) second->setTextColor(Color::whiteColor());
        return;
    }
    // Intermediate states leave the highlight alone. A cancelled press restores the normal look
    // like a finished one, but goes no further than that.
    if (state != platform::GestureState::Ended && state != platform::GestureState::Cancelled) return;
    if (bg) bg->setImage(cv_imageNamed("detail_episode_back_" + kind + "_normal"));
    if (first) first->setTextColor(kChooserCellGrey);
    if (second) second->setTextColor(kChooserCellGrey);
    if (state != platform::GestureState::Ended) return;
    // A release within 8 points around the cell still counts as a choice.
    const platform::Point at = press->locationInView(cell.get());
    // For a cell of 273 by 33 the finger may be lifted anywhere from -8 to 281 across and from -8
    // to 41 down.
    const Rect b = cell->bounds();
    if (at.x < b.origin.x - 8 || at.x > b.origin.x + b.size.width + 8 || at.y < b.origin.y - 8 ||
        at.y > b.origin.y + b.size.height + 8)
        return;
    std::shared_ptr<CVGridView> grid;
    // The grid need not be the cell's direct parent, so the search climbs until it meets one or
    // runs out of views.
    for (auto v = cell->superview(); v && !grid; v = v->superview()) grid = std::dynamic_pointer_cast<CVGridView>(v);
    if (!grid || !_pageView) return;
    // The grid is given the current page as its part, since in the year view the selection method
    // reads the part from this tag.
    grid->setTag(_pageView->pageIndex());
    const int64_t columns = numberColumnsOfRowInGridView(*grid);
    gridView_didSelectCellAtRow_column(*grid, cell->tag() / columns, cell->tag() % columns);
}

void EpisodeViewController::gridView_didSelectCellAtRow_column(platform::TableView &grid, int64_t row,
                                                               int64_t column) {
    // In the year view the tab bar knows only the year, so the part comes from the grid's tag;
    // otherwise the selected segment is the part.
    const int part = displayType_ == 2 ? partOfGrid(grid) : (_tabbar ? _tabbar->selectedSegmentIndex() : 0);
    auto e = episodeAt(part, row, column);
    if (!e) return;
    // Play mode: the choice is the pair (movie id, episode index); nobody
    // takes it.
    if (!canDownload_ || e->downloaded()) return;
    // A table that is not a CVGridView gives no cell; toggleEpisode then changes the selection and
    // leaves the mark alone.
    auto *g = dynamic_cast<CVGridView *>(&grid);
    toggleEpisode(e, g ? g->cellForRow_columns(row, column) : nullptr);
}
