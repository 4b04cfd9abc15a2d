// The chooser's download side: the selection and its size, the definition
// bar, select all, the disk-space bar and its text, the confirmation, the
// answer of the page's download request and the poster's flight to the
// downloads tab.
#include <algorithm>

#include "app/detail/EpisodeViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/LMPopPanalUtility.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVCategories.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/log.h"
#include "platform/foundation/perform.h"
#include "platform/foundation/strings.h"
#include "platform/gfx/context.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "widgets/CVProgressView.h"
#include "widgets/CVSegmentedControl.h"
#include "widgets/UIImage+CVUI.h"

using platform::Color;
using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

const Color kDiskTextGrey = Color::white(116 / 255.f);
// Marks the flying poster among the root view's children, so that hideImage and animationDidStop
// can find it without keeping a pointer to it.
constexpr int64_t kFlyImageTag = 1001;

// Null as soon as one link of the chain is absent; callers then leave out the poster's flight
// instead of failing.
std::shared_ptr<platform::View> rootControllerView() {
    auto d = AppDelegate::shared();
    auto ui = d ? d->objUILayer() : nullptr;
    auto root = ui ? ui->ctrlApp() : nullptr;
    return root ? root->view() : nullptr;
}

// An answer that is not a number counts as 0 bytes. For the total disk size, updateLocalDiskSpace
// takes 0 as unknown.
uint64_t chooserByteCount(const Value &v) { return v.isNumber() ? static_cast<uint64_t>(v.intValue()) : 0; }

} // namespace

void EpisodeViewController::setDownloadViewUI() {
    if (_downloadConfirmView) _downloadConfirmView->setBackgroundColor(Color::clearColor());
    if (_diskSpaceView) {
        // Nine pieces in a fixed order: blue, yellow, black, and within each colour left, middle,
        // right. setImages gets them as one flat list, so the order of the names matters.
        CVTwoProgressView::Pieces pieces;
        for (const char *name :
             {"local_wnd_disk_info_blue_left", "local_wnd_disk_info_blue_mid", "local_wnd_disk_info_blue_right",
              "local_wnd_disk_info_yellow_left", "local_wnd_disk_info_yellow_mid", "local_wnd_disk_info_yellow_right",
              "local_wnd_disk_info_black_left", "local_wnd_disk_info_black_mid", "local_wnd_disk_info_black_right"}) {
            auto part = std::make_shared<platform::ImageView>();
            part->setImage(cv_imageNamed(name));
            pieces.push_back(part);
        }
        _diskSpaceView->setImages(pieces);
        _diskSpaceView->setBackgroundColor(Color::clearColor());
    }
    // The total is asked for once and kept, while the free space is asked for at each update. It
    // must be known before updateLocalDiskSpace, which divides by it.
    totalLocalSize_ = chooserByteCount(cv_protoCallGet(Selector("getTotalSpaceSize:")));
    updateLocalDiskSpace();
    pageChanged_ = false;
    if (movieTitleLabel) movieTitleLabel->setText(movieTitle_);
    setDisplayLevelButton();
}

void EpisodeViewController::setDisplayLevelButton() {
    auto p = parent();
    if (!p) return;
    // A reference to the parent's own array: levels removed below are gone for the definition bar
    // and for the parent as well.
    platform::Array &levels = p->chooserDisplayLevelArray();
    const bool from8 = platform::floatValue(platform::Device::current().systemVersion()) >= 8.0f;
    if (p->onlySupportDownloadLevel2() || from8) {
        // From system version 8 on, levels above 3 go; on older systems levels above 2 go, and
        // only if the parent asks for it. With 1, 2, 3, 4 on version 8 the array becomes 1, 2, 3
        // and the last entry, 3, is the one chosen at the start.
        const int64_t limit = from8 ? 3 : 2;
        levels.erase(std::remove_if(levels.begin(), levels.end(), [&](const Value &l) { return l.intValue() > limit; }),
                     levels.end());
    }
    if (levels.empty()) return;
    selectedDisplayLevel_ = static_cast<int>(levels.back().intValue());
    if (displayLevelButton)
        displayLevelButton->setTitle(displayLevelName(selectedDisplayLevel_), platform::kControlStateNormal);
}

// ---- definition bar ----

std::shared_ptr<CVSegmentedControl> makeDisplayLevelBar(const platform::Array &levels, int64_t lowestLevel,
                                                        const platform::ObjectPtr &target) {
    // Segment i stands for levels[i], so a selected index can be used directly on the array. A
    // level out of range is only logged and still gets its segment, so that the two stay in step;
    // above 4 its title is empty.
    auto bar = std::make_shared<CVSegmentedControl>(Rect{0, 0, 200, 32});
    bar->setBackgroundColor(Color::clearColor());
    bar->setSelectedTitleColor(Color::white(88 / 255.f));
    bar->setTitleColor(Color::whiteColor());
    bar->setSegmentWidth(65);
    bar->setFontSize(16);
    bar->setArrowGap(15);
    bar->setMaxVisibleSegmnetNumber(4);
    bar->setAnimatedSlided(false);
    bar->setNumberOfSegments(static_cast<int>(levels.size()));
    for (size_t i = 0; i < levels.size(); ++i) {
        const int64_t level = levels[i].intValue();
        if (level < lowestLevel || level > 4) platform::appLog("Error in display level");
        bar->setImage(nullptr, cv_imageNamed("detail_display_level_selected"),
                      displayLevelName(static_cast<int>(level)), static_cast<unsigned>(i));
    }
    bar->addTarget(target, Selector("onDisplayLevelValueChanged:"), platform::kControlEventValueChanged);
    bar->requestLayout();
    // Index 0 puts the background beneath the segments, which would otherwise be covered by it.
    auto background = std::make_shared<platform::ImageView>(bar->bounds());
    background->setImage(cv_imageNamed("detail_display_level_background"));
    bar->insertSubview(background, 0);
    return bar;
}

// Opens the definition bar over the button. The argument is not used, so viewDidAppear can call
// this with an empty value. With fewer than two levels there is nothing to choose and no bar is
// made.
void EpisodeViewController::displayLevelButtonClick(const Value &) {
    auto p = parent();
    if (!p || !displayLevelButton) return;
    const platform::Array &levels = p->chooserDisplayLevelArray();
    if (levels.size() < 2) return;
    auto button = displayLevelButton;
    // The bar is made at the first opening and used again later, so its segments are those of the
    // levels at that time. It goes into the button's superview because its centre is set from
    // button->center(), which is in that view's coordinates.
    if (!displayLevelTabbar_) {
        auto bar = makeDisplayLevelBar(levels, 0, shared_from_this());
        bar->addTarget(shared_from_this(), Selector("displayLevelTabbarClick:"), platform::kControlEventTouchUpInside);
        if (auto holder = button->superview()) holder->addSubview(bar);
        displayLevelTabbar_ = bar;
        // Needs displayLevelTabbar_ to be set already; called any earlier it would return without
        // selecting anything.
        selectProperDisplayLevel();
    }
    auto bar = displayLevelTabbar_;
    bar->setAlpha(0);
    bar->setCenter(button->center());
    bar->setTransform(platform::AffineTransform::scale(0.1f, 1));
    // Half the difference in width moves the bar from centred on the button to flush with its
    // right edge. With a button 80 wide and a bar 200 wide dx is -60, and the bar's right edge
    // ends 40 right of the button's centre, where the button ends too.
    const platform::CGFloat dx = (button->frame().size.width - bar->bounds().size.width) / 2;
    platform::View::animateWithDuration(
        0.2, 0, platform::kViewAnimationOptionCurveEaseIn,
        [bar, dx] {
            bar->setAlpha(1);
            bar->setTransform(platform::AffineTransform::translation(dx, 0));
        },
        nullptr);
}

void EpisodeViewController::selectProperDisplayLevel() {
    auto p = parent();
    if (!p || !displayLevelTabbar_) return;
    const platform::Array &levels = p->chooserDisplayLevelArray();
    // Picks level 3 where the levels run upwards without gaps: index 2 of 1, 2, 3 or of 1, 2, 3,
    // 4, index 1 of 2, 3 and index 0 of 3, 4. For 1, 2 it picks the higher one. With other counts
    // the bar stays as it is.
    if (levels.size() == 3 || levels.size() == 4) displayLevelTabbar_->setSelectedSegmentIndex(2);
    else if (levels.size() == 2) displayLevelTabbar_->setSelectedSegmentIndex(levels[0].intValue() == 3 ? 0 : 1);
}

void EpisodeViewController::onDisplayLevelValueChanged(const Value &) {
    auto p = parent();
    if (!p || !displayLevelTabbar_) return;
    const platform::Array &levels = p->chooserDisplayLevelArray();
    const int s = displayLevelTabbar_->selectedSegmentIndex();
    if (s >= 0 && s < static_cast<int>(levels.size())) {
        const int level = static_cast<int>(levels[s].intValue());
        if (level != selectedDisplayLevel_) {
            selectedDisplayLevel_ = level;
            if (displayLevelButton) displayLevelButton->setTitle(displayLevelName(level), platform::kControlStateNormal);
            // File sizes depend on the level, so each chosen episode is sized again and the total
            // is summed from zero. needDownloadSize_ has to stay the sum over downloadEpisodes_,
            // or the space check would use the old level's figures.
            needDownloadSize_ = 0;
            for (const auto &e : downloadEpisodes_) {
                e->setFileSize(sizeOf(*e, level));
                needDownloadSize_ += e->fileSize();
            }
            updateLocalDiskSpace();
        }
    }
    dismissDisplayLevelTabbar();
}

// A touch-up closes the bar and leaves the level alone, so a tap that changes no value can close
// it too.
void EpisodeViewController::displayLevelTabbarClick(const Value &) { dismissDisplayLevelTabbar(); }

// The bar is only faded out and squeezed; it stays in its superview and in displayLevelTabbar_ for
// the next opening. The animation block holds its own pointer to it.
void EpisodeViewController::dismissDisplayLevelTabbar() {
    auto bar = displayLevelTabbar_;
    if (!bar) return;
    platform::View::animateWithDuration(
        0.2, 0, platform::kViewAnimationOptionCurveEaseInOut,
        [bar] {
            bar->setAlpha(0);
            bar->setTransform(platform::AffineTransform::scale(0.1f, 1));
        },
        nullptr);
}

// ---- the selection ----

uint64_t EpisodeViewController::sizeOf(EpisodeData &e, int level) {
    // Only the first entry of the parent's answer is used. No parent or an empty answer gives 0,
    // which the deselecting code takes as a size not yet known and asks for again.
    auto p = parent();
    if (!p) return 0;
    const platform::Array sizes = p->getEpisodeDownloadSize_displayLevel(e, level);
    return sizes.empty() ? 0 : chooserByteCount(sizes[0]);
}

bool EpisodeViewController::selectAllFlag(int part) const {
    // A part never touched counts as not selected. find is used because operator[] would add an
    // entry and cannot be called in a const method.
    auto it = selectAllFlagDict_.find(part);
    return it != selectAllFlagDict_.end() && it->second;
}

void EpisodeViewController::setSelectAllFlag(int part, bool flag) { selectAllFlagDict_[part] = flag; }

void EpisodeViewController::toggleEpisode(const std::shared_ptr<EpisodeData> &e, const platform::ViewPtr &cell) {
    auto mark = cell ? cell->viewWithTag(102) : nullptr;
    // Episodes are matched by index, not by pointer, so a different object for the same episode
    // still finds the earlier choice.
    auto it = std::find_if(downloadEpisodes_.begin(), downloadEpisodes_.end(),
                           [&](const auto &d) { return d->episodeIndex() == e->episodeIndex(); });
    // The mark shows the selection: the selection decides, so a cell not
    // yet redrawn cannot turn a choice round.
    const bool nowShown = it == downloadEpisodes_.end();
    if (mark) mark->setHidden(!nowShown);
    if (nowShown) {
        if (it == downloadEpisodes_.end()) downloadEpisodes_.push_back(e);
        e->setFileSize(sizeOf(*e, selectedDisplayLevel_));
        needDownloadSize_ += e->fileSize();
        updateLocalDiskSpace();
        return;
    }
    // The object in the list carries the size that was added to the total, so that one is
    // subtracted, not the size of the one passed in. It is copied out first because erase makes
    // the iterator invalid.
    std::shared_ptr<EpisodeData> selected = it != downloadEpisodes_.end() ? *it : e;
    if (it != downloadEpisodes_.end()) downloadEpisodes_.erase(it);
    if (selected->fileSize() == 0) selected->setFileSize(sizeOf(*selected, selectedDisplayLevel_));
    // The total is unsigned: taking 500 from 300 would wrap round to a huge number, so at most the
    // whole total is taken off.
    needDownloadSize_ -= std::min(needDownloadSize_, selected->fileSize());
    updateLocalDiskSpace();
    // With one episode taken out the part is no longer fully selected. The reverse is not tracked:
    // choosing the last missing episode by hand does not switch the button over.
    setSelectAllButtonStatus(false);
    setSelectAllFlag(selectedPart(), false);
}

void EpisodeViewController::selectAllButtonClick(const Value &) {
    auto p = parent();
    if (!p) return;
    int part = -1, first = 0, count = 0;
    if (displayType_ == 2) {
        const int y = _tabbar ? _tabbar->selectedSegmentIndex() : -1;
        if (y < 0 || y >= static_cast<int>(episodeStructArray_.size())) return;
        // Slot 0 of the slider is the year's newest month, and m counts from 0. If the year starts
        // at month 8 and the thumb is in slot 2, m is 8 - 2 - 1 = 5, the month labelled 6.
        const int m = episodeStructArray_[y][1] - getMonthSliderIndex() - 1;
        part = partOfYear_month(y, m);
        first = p->getEpisodeBeginIndexOfPartAtYear_month(y, m);
        count = p->getEpisodeCountAtYear_month(y, m);
    } else {
        part = _tabbar ? _tabbar->selectedSegmentIndex() : -1;
        if (part < 0) return;
        first = part * 50;
        const int total = episodeType_ == 1 ? advanceEpisodeCount_ : p->updateEpisodeCount();
        // The last part may be shorter: with 120 episodes, part 2 starts at 100 and has 20. A part
        // past the end gives a negative count and the loop does not run.
        count = std::min(50, total - first);
    }
    // Works on the page on screen only; if that page is not found, selection, flag and button stay
    // unchanged.
    auto grid = visiblePageOfPart(part);
    if (!grid) return;
    // The flag from before the click decides the direction for the whole part: not set adds what
    // is missing, set takes out what is chosen. Downloaded episodes are passed over, and those
    // already in the wanted state are not counted twice.
    const bool f = selectAllFlag(part);
    const int columns = static_cast<int>(numberColumnsOfRowInGridView(*grid));
    for (int k = 0; k < count; ++k) {
        auto e = p->getSingleEpisodeDataAtIndex(first + k);
        if (!e || e->downloaded()) continue;
        auto cell = grid->cellForRow_columns(k / columns, k % columns);
        auto it = std::find_if(downloadEpisodes_.begin(), downloadEpisodes_.end(),
                               [&](const auto &d) { return d->episodeIndex() == e->episodeIndex(); });
        if (!f && it == downloadEpisodes_.end()) {
            downloadEpisodes_.push_back(e);
            e->setFileSize(sizeOf(*e, selectedDisplayLevel_));
            needDownloadSize_ += e->fileSize();
        } else if (f && it != downloadEpisodes_.end()) {
            auto selected = *it;
            downloadEpisodes_.erase(it);
            if (selected->fileSize() == 0) selected->setFileSize(sizeOf(*selected, selectedDisplayLevel_));
            needDownloadSize_ -= std::min(needDownloadSize_, selected->fileSize());
        }
        // Without a cell only the mark is left out; the choice itself counts, and fillCell derives
        // the mark from downloadEpisodes_ when the cell is next filled.
        if (cell)
            if (auto mark = cell->viewWithTag(102)) mark->setHidden(f);
        updateLocalDiskSpace();
    }
    setSelectAllButtonStatus(!f);
    setSelectAllFlag(part, !f);
}

// Changes the button's images only. The state behind it is kept per part by setSelectAllFlag, so a
// caller that changes one has to see to the other.
void EpisodeViewController::setSelectAllButtonStatus(bool allSelected) {
    if (!selectAllButton) return;
    const std::string base = allSelected ? "detail_cancel_selectall_" : "detail_selectall_";
    selectAllButton->setImage(cv_imageNamed(base + "normal"), platform::kControlStateNormal);
    selectAllButton->setImage(cv_imageNamed(base + "highlighted"), platform::kControlStateHighlighted);
}

// ---- disk space ----

uint64_t EpisodeViewController::getLocalRemainSize() {
    return chooserByteCount(cv_protoCallGet(Selector("getRemainSpaceSize:")));
}

// Redraws label, confirm button and bars from the current selection and total, so it must run
// after each change to either. The button needs at least one chosen episode and enough room; a
// download that fills the disk exactly is allowed.
void EpisodeViewController::updateLocalDiskSpace() {
    const uint64_t r = getLocalRemainSize(), t = totalLocalSize_, n = needDownloadSize_;
    if (_diskSpaceLabel) {
        if (downloadEpisodes_.empty()) {
            _diskSpaceLabel->setText(platform::format("剩余空间:%@", {Value(cv_stringWithFileSize(r))}));
            _diskSpaceLabel->setTextColor(kDiskTextGrey);
        } else {
            _diskSpaceLabel->setText(platform::format(
                "当前下载需%@,剩余空间:%@", {Value(cv_stringWithFileSize(n)), Value(cv_stringWithFileSize(r))}));
            _diskSpaceLabel->setTextColor(n <= r ? kDiskTextGrey : Color::redColor());
        }
    }
    if (_downloadConfrimBtn) _downloadConfrimBtn->setEnabled(!downloadEpisodes_.empty() && n <= r);
    if (_diskSpaceView) {
        // A disk whose total is unknown shows empty bars rather than a
        // division by zero.
        const double total = static_cast<double>(t);
        // The comparison comes before the unsigned subtraction, which would wrap if more were free
        // than the total. With total 100, free 40 and needed 30 the bars stand at 0.6 and 0.9;
        // with 50 needed the second would be 1.1 and is held at 1.
        const double used = t > r ? static_cast<double>(t - r) : 0;
        const float first = t ? static_cast<float>(used / total) : 0;
        const float second = t ? static_cast<float>(std::min(1.0, (used + static_cast<double>(n)) / total)) : 0;
        _diskSpaceView->setProgress(first, second);
    }
}

// ---- confirmation and its answer ----

void EpisodeViewController::onDownloadConfirmBtnClick(const Value &) {
    // Free space is asked for again, since it can have shrunk after the button was last enabled.
    if (needDownloadSize_ > getLocalRemainSize()) {
        CVCommonKits::MessageBox("磁盘空间不足！");
        return;
    }
    auto p = parent();
    if (!p || downloadEpisodes_.empty()) return;
    auto keep = self();
    // A copy, because the direct answer ends in retSetDownloadStatus, which empties
    // downloadEpisodes_.
    const EpisodeList selection = downloadEpisodes_;
    // Up to three episodes are added within this call and the failures handled at once. From four
    // on the parent works asynchronously, and the selection stays as it is here until
    // rspDownloadTasksAddFinished is called.
    if (selection.size() < 4) rspDownloadTasksAddFinished(p->downloadMovieEpisodes(selection));
    else p->asyncDownloadMovieEpisodes(selection);
}

void EpisodeViewController::rspDownloadTasksAddFinished(const EpisodeList &failed) {
    auto keep = self();
    if (failed.empty()) {
        // The poster flies only if no episode failed. Without a root view or button there is no
        // flight, and so no animationDidStop and no success panel from it.
        auto root = rootControllerView();
        if (root && _downloadConfrimBtn) {
            const Rect b = _downloadConfrimBtn->frame();
            auto fly = genImageView_Frame(posterImage_, Rect{b.origin.x + 180, b.origin.y + 600, 50, 70});
            fly->setTag(kFlyImageTag);
            root->addSubview(fly);
            startCurveAnimation_Delegate_Duration_View({1024, 768}, shared_from_this(), 0.8, fly);
            // Hides the poster at 0.63 of the 0.8 seconds, before it reaches the end point;
            // animationDidStop then takes it out of the view tree.
            platform::performAfterDelay(shared_from_this(), Selector("hideImage"), Value(), 0.63);
        }
    } else {
        CVCommonKits::MessageBox("下载任务添加失败！");
    }
    // Must come before retSetDownloadStatus, which empties the list and then reloads the cells:
    // the accepted episodes are by then marked as downloaded and are drawn that way.
    for (const auto &e : downloadEpisodes_) {
        const bool refused = std::any_of(failed.begin(), failed.end(), [&](const auto &f) {
            return f.get() == e.get() || f->episodeIndex() == e->episodeIndex();
        });
        if (!refused) e->setDownloaded(true);
    }
    retSetDownloadStatus();
}

// Ends a selection, after an answer as well as on leaving the chooser. The list and the total are
// cleared before the disk text is redrawn, and the pages are reloaded last so that their marks
// follow the empty list.
void EpisodeViewController::retSetDownloadStatus() {
    downloadEpisodes_.clear();
    selectAllFlagDict_.clear();
    setSelectAllButtonStatus(false);
    needDownloadSize_ = 0;
    if (canDownload_) updateLocalDiskSpace();
    reloadCurrentEpisodes();
}

// ---- the poster's flight ----

std::shared_ptr<platform::ImageView> EpisodeViewController::genImageView_Frame(const platform::ImagePtr &image,
                                                                               const Rect &frame) {
    auto view = std::make_shared<platform::ImageView>(frame);
    view->setImage(image);
    return view;
}

void EpisodeViewController::startCurveAnimation_Delegate_Duration_View(platform::Point end,
                                                                       const platform::ObjectPtr &delegate,
                                                                       double duration,
                                                                       const std::shared_ptr<platform::View> &view) {
    if (!view) return;
    const platform::Point c = view->center();
    platform::Path path;
    path.moveTo(c);
    // Halfway across and 100 above the start, so the path rises first and then falls. From (225,
    // 665) to (1024, 768) the control point is (624, 565), with the x of 624.5 cut to a whole
    // number.
    const platform::Point control{static_cast<platform::CGFloat>(static_cast<int>((end.x - c.x) / 2 + c.x)), c.y - 100};
    path.quadCurveTo(control, end);
    auto animation = std::make_shared<platform::KeyframeAnimation>("position");
    animation->setPath(path);
    animation->setDuration(duration);
    animation->setDelegate(delegate);
    // The animation does not move the view's real position. Removed at its end, it would let the
    // poster jump back to the start before animationDidStop takes it away.
    animation->setRemovedOnCompletion(false);
    animation->setFillMode(platform::FillMode::Forwards);
    // animationDidStop reads this value to recognise the flight; the two strings have to stay the
    // same.
    animation->setValue("id", Value("startCurveAnimation"));
    view->layer().addAnimation(animation, "startCurveAnimation");
}

// Only hides the poster, as the flight is still running; removal is left to animationDidStop.
void EpisodeViewController::hideImage(const Value &) {
    if (auto root = rootControllerView())
        for (const auto &v : root->subviews())
            if (v->tag() == kFlyImageTag) v->setHidden(true);
}

void EpisodeViewController::animationDidStop(platform::Animation &animation, bool finished) {
    const Value id = animation.valueForKey("id");
    if (!id.isString() || id.stringValue() != "startCurveAnimation") return;
    if (auto root = rootControllerView()) {
        // The list is copied because removeFromSuperview changes the root's children during the
        // loop.
        const std::vector<platform::ViewPtr> views = root->subviews();
        for (const auto &v : views)
            if (v->tag() == kFlyImageTag) {
                v->setHidden(true);
                v->removeFromSuperview();
            }
    }
    // The poster is cleared away even after a broken-off flight, but the panel comes only after a
    // complete one.
    if (finished && LMPopPanalUtility::isNeedToShowDownloadSuccessPopPanal())
        LMPopPanalController::showNetAdvicePopPanalWithDelegate(shared_from_this());
}
