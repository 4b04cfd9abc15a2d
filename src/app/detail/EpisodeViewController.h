// The episode chooser: every episode of a title in pages of a grid, one page
// a part (a range of episodes, or one month of dated issues) with a tab
// strip of parts above and, for dated issues, a month slider. In download
// mode the user marks episodes, picks one definition and has the page that
// opened it add their download tasks; in play mode the episodes are only
// shown, with the mark of the last one seen.
//
// The chooser owns no episode data: it asks its parent page for every
// episode, count, size and download (EpisodeChooserParent). Its pages,
// cells and navigation are in EpisodeViewController.cpp, the download side
// (selection, definition bar, disk-space bar, confirmation, the poster's
// flight) in EpisodeViewController+Download.cpp. Main thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/detail/MonthSlider.h"
#include "app/shell/LMPopPanalController.h"
#include "platform/foundation/value.h"
#include "platform/ui/animation.h"
#include "platform/ui/view_controller.h"
#include "service/Deprecated/MovieData.h"
#include "widgets/CVGridView.h"
#include "widgets/CVPageView.h"

class CPBlurView;
class CVGridView;
class CVSegmentedControl;
class CVTwoProgressView;
namespace platform {
class Button;
class ImageView;
class Label;
class LongPressGestureRecognizer;
class ScrollView;
} // namespace platform

using EpisodeList = std::vector<std::shared_ptr<EpisodeData>>;

// What the chooser asks of the page that opened it.
class EpisodeChooserParent {
public:
    virtual ~EpisodeChooserParent() = default;
    virtual std::shared_ptr<EpisodeData> getSingleEpisodeDataAtIndex(int position) = 0;
    virtual std::shared_ptr<EpisodeData> getAdvanceEpisodeDataAtIndex(int position) = 0;
    // The year table: per year [year, begin month, months with pages].
    virtual platform::Value getEpisodePageCount() = 0;
    virtual int getEpisodeCountAtYear_month(int year, int month) = 0;
    virtual int getEpisodeBeginIndexOfPartAtYear_month(int year, int month) = 0;
    virtual int updateEpisodeCount() const = 0;
    virtual int episodeSeenIndex() { return -1; }
    virtual bool haveBookmark() { return false; }
    // The levels offered, ascending; the chooser removes levels above the
    // device's limit from it.
    virtual platform::Array &chooserDisplayLevelArray() = 0;
    virtual bool onlySupportDownloadLevel2() = 0;
    // [total size, size already in tasks] at that level.
    virtual platform::Array getEpisodeDownloadSize_displayLevel(EpisodeData &episode, int level) = 0;
    // The episodes whose task was refused.
    virtual EpisodeList downloadMovieEpisodes(const EpisodeList &episodes) = 0;
    // Answers later with the chooser's rspDownloadTasksAddFinished.
    virtual void asyncDownloadMovieEpisodes(const EpisodeList &episodes) = 0;
};

// Told when the user leaves the chooser.
class downloadViewDismissDelegate {
public:
    virtual ~downloadViewDismissDelegate() = default;
    virtual void downloadViewDismiss() = 0;
};

// The name of a definition level (1 to 4; 0 and others empty).
std::string displayLevelName(int level);

class CVSegmentedControl;
// A download panel's definition bar: a segment a level, named as above, over
// the bar's background picture, telling the target "onDisplayLevelValueChanged:";
// a level below lowestLevel or above 4 is logged.
std::shared_ptr<CVSegmentedControl> makeDisplayLevelBar(const platform::Array &levels, int64_t lowestLevel,
                                                        const platform::ObjectPtr &target);

class EpisodeViewController : public platform::ViewController,
                              public CVGridViewDataSource,
                              public CVGridViewColumnLayout,
                              public CVGridViewDelegate,
                              public CVPageViewDelegate,
                              public CVSliderDelegate,
                              public LMPopPanalDelegate,
                              public platform::AnimationDelegate {
    PLATFORM_DECLARE_CLASS(EpisodeViewController)
public:
    // Display type 3, episode type 0, no part remembered, the background
    // shown, an empty selection.
    EpisodeViewController();
    ~EpisodeViewController() override;

    // ---- what the parent sets ----
    std::shared_ptr<EpisodeChooserParent> parent() const { return parent_.lock(); }
    void setParent(const std::shared_ptr<EpisodeChooserParent> &p) { parent_ = p; }
    bool canDownload() const { return canDownload_; }
    void setCanDownload(bool b) { canDownload_ = b; }
    platform::ObjectPtr downloadViewDelegate() const { return downloadViewDelegate_.lock(); }
    void setDownloadViewDelegate(const platform::ObjectPtr &d) { downloadViewDelegate_ = d; }
    int updateEpisodeCount() const { return updateEpisodeCount_; }
    void setUpdateEpisodeCount(int n) { updateEpisodeCount_ = n; }
    int advanceEpisodeCount() const { return advanceEpisodeCount_; }
    void setAdvanceEpisodeCount(int n) { advanceEpisodeCount_ = n; }
    int displayType() const { return displayType_; }
    void setDisplayType(int t) { displayType_ = t; }
    int episodeType() const { return episodeType_; }
    void setEpisodeType(int t) { episodeType_ = t; }
    unsigned maxRowCount() const { return maxRowCount_; }
    void setMaxRowCount(unsigned n) { maxRowCount_ = n; }
    const std::string &movieTitle() const { return movieTitle_; }
    void setMovieTitle(const std::string &t) { movieTitle_ = t; }
    const std::string &episodesTitle() const { return episodesTitle_; }
    void setEpisodesTitle(const std::string &t) { episodesTitle_ = t; }
    const platform::ImagePtr &posterImage() const { return posterImage_; }
    void setPosterImage(const platform::ImagePtr &i) { posterImage_ = i; }
    bool hideBackground() const { return hideBackground_; }
    void setHideBackground(bool b) { hideBackground_ = b; }
    bool isPlayerPlaying() const { return isPlayerPlaying_; }
    void setIsPlayerPlaying(bool b) { isPlayerPlaying_ = b; }
    int movieId() const { return movieId_; }
    void setMovieId(int id) { movieId_ = id; }
    int totalEpisodeCount() const { return totalEpisodeCount_; }
    void setTotalEpisodeCount(int n) { totalEpisodeCount_ = n; }

    // ---- what the parent calls ----
    void showEpisodesAtIndex(int position);
    void showEpisodesAtYear_Month(int year, int month);
    void reloadCurrentEpisodes();
    void reloadEpisodeAtIndex(int position);
    void retSetDownloadStatus();
    void rspDownloadTasksAddFinished(const EpisodeList &failed);

    // ---- life cycle ----
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // ---- navigation ----
    void setTabBarUI();
    void setMonthSliderUI();
    void setPageViewUI();
    void onTabbarSegmentChanged(const platform::Value &sender);
    void returnButtonClick(const platform::Value &sender);
    void longchangeBackground(const platform::Value &gesture);
    void setMonthSliderNumberFromValue_toValue(int from, int to);
    int getMonthSliderIndex() const;
    void setMonthSliderIndex(int slot);
    void setMonthSliderByYearIndex_monthIndex(int year, int month);
    void doChangeSliderValue(float value);

    // Parts: the part of (year position, month index) and back; the page size.
    int partOfYear_month(int year, int month) const;
    std::pair<int, int> yearMonthOfPart(int part) const;
    int pageSize() const { return canDownload_ ? 50 : 20; }
    int episodesPageCount() const { return episodesPageCount_; }
    const std::vector<std::array<int, 3>> &episodeStructArray() const { return episodeStructArray_; }
    int currentTabIndex() const { return currentTabIndex_; }
    bool pageChanged() const { return pageChanged_; }
    // The part shown by the tab strip (display types other than 2) or the
    // year under it and the month under the thumb (2).
    int selectedPart() const;
    // The episode at a cell of the grid of a part.
    std::shared_ptr<EpisodeData> episodeAt(int part, int64_t row, int64_t column);
    int firstPositionOfPart(int part) const;

    // ---- download side ----
    void setDisplayLevelButton();
    void displayLevelButtonClick(const platform::Value &sender);
    void onDisplayLevelValueChanged(const platform::Value &sender);
    void displayLevelTabbarClick(const platform::Value &sender);
    void dismissDisplayLevelTabbar();
    void selectProperDisplayLevel();
    void selectAllButtonClick(const platform::Value &sender);
    void setSelectAllButtonStatus(bool allSelected);
    void onDownloadConfirmBtnClick(const platform::Value &sender);
    void updateLocalDiskSpace();
    uint64_t getLocalRemainSize();
    std::shared_ptr<platform::ImageView> genImageView_Frame(const platform::ImagePtr &image, const platform::Rect &frame);
    void startCurveAnimation_Delegate_Duration_View(platform::Point end, const platform::ObjectPtr &delegate,
                                                    double duration, const std::shared_ptr<platform::View> &view);
    void hideImage(const platform::Value &);
    void animationDidStop(platform::Animation &animation, bool finished) override;
    void lmPopPanalCtrl_clickedButtonAtIndex(LMPopPanalController &, int64_t) override {}
    void lmPopPanalcancelButtonClick(LMPopPanalController &) override {}

    const EpisodeList &downloadEpisodes() const { return downloadEpisodes_; }
    bool selectAllFlag(int part) const;
    int selectedDisplayLevel() const { return selectedDisplayLevel_; }
    uint64_t needDownloadSize() const { return needDownloadSize_; }
    uint64_t totalLocalSize() const { return totalLocalSize_; }
    const std::shared_ptr<CVSegmentedControl> &displayLevelTabbar() const { return displayLevelTabbar_; }
    const std::shared_ptr<MonthSlider> &monthSlider() const { return monthSlider_; }

    // ---- grids, pages, slider ----
    int64_t numberCellsInGridView(platform::TableView &grid) override;
    int64_t numberColumnsOfRowInGridView(platform::TableView &grid) override;
    platform::CGFloat gapBetweenRowsInGridView(platform::TableView &) override { return 15; }
    platform::Size cellSizeInGridView(platform::TableView &grid) override;
    platform::CGFloat gapBetweenColsInGridView(platform::TableView &grid) override;
    platform::CGFloat alignLeftInGridView(platform::TableView &grid) override;
    platform::ViewPtr gridView_cellForRow_columns_reused(platform::TableView &grid, int64_t row, int64_t column,
                                                         const platform::ViewPtr &reused) override;
    void gridView_didSelectCellAtRow_column(platform::TableView &grid, int64_t row, int64_t column) override;
    platform::ViewPtr pageView_pageForIndex_reused(CVPageView &view, int64_t page,
                                                   const platform::ViewPtr &reused) override;
    void pageView_pageDidChanged(CVPageView &view, int64_t page) override;
    void cvSliderDecorateBackground(MonthSlider &slider) override;
    void cvSliderValueChanging_value(MonthSlider &slider, float value) override;
    void cvSliderFinishValueChanged_value(MonthSlider &slider, float value) override;

    // ---- outlets ----
    std::shared_ptr<CVSegmentedControl> _tabbar;
    std::shared_ptr<CVPageView> _pageView;
    std::shared_ptr<platform::View> episodesView;
    std::shared_ptr<platform::ImageView> episodesTopView;
    std::shared_ptr<platform::ScrollView> episodesScrollView;
    std::shared_ptr<platform::Label> episodesTitleLabel, movieTitleLabel;
    std::shared_ptr<platform::Button> returnButton;
    std::shared_ptr<CPBlurView> blurView;
    std::shared_ptr<platform::Button> selectAllButton, displayLevelButton;
    std::shared_ptr<platform::View> _downloadConfirmView;
    std::shared_ptr<platform::Button> _downloadConfrimBtn;
    std::shared_ptr<CVTwoProgressView> _diskSpaceView;
    std::shared_ptr<platform::Label> _diskSpaceLabel;

private:
    static void registerMethods();
    std::shared_ptr<EpisodeViewController> self() {
        return std::static_pointer_cast<EpisodeViewController>(shared_from_this());
    }
    platform::CGFloat slotWidth() const { return canDownload_ ? 55 : 46; }
    int partOfGrid(const platform::TableView &grid) const;
    void fillCell(const platform::ViewPtr &cell, const std::shared_ptr<EpisodeData> &e, int64_t tag);
    std::shared_ptr<CVGridView> visiblePageOfPart(int part) const;
    void setDownloadViewUI();
    void toggleEpisode(const std::shared_ptr<EpisodeData> &e, const platform::ViewPtr &cell);
    uint64_t sizeOf(EpisodeData &e, int level);
    void setSelectAllFlag(int part, bool flag);

    std::weak_ptr<EpisodeChooserParent> parent_;
    bool canDownload_ = false;
    std::weak_ptr<platform::Object> downloadViewDelegate_;
    int updateEpisodeCount_ = 0, advanceEpisodeCount_ = 0;
    int displayType_ = 3, episodeType_ = 0;
    unsigned maxRowCount_ = 0;
    std::string movieTitle_, episodesTitle_;
    platform::ImagePtr posterImage_;
    bool hideBackground_ = false, isPlayerPlaying_ = false;
    int movieId_ = 0, totalEpisodeCount_ = 0;

    int episodesPageCount_ = 0;
    std::vector<std::array<int, 3>> episodeStructArray_;
    int currentTabIndex_ = -1;
    bool pageChanged_ = false;
    std::shared_ptr<MonthSlider> monthSlider_;

    EpisodeList downloadEpisodes_;
    std::map<int64_t, bool> selectAllFlagDict_;
    int selectedDisplayLevel_ = 0;
    uint64_t needDownloadSize_ = 0, totalLocalSize_ = 0;
    std::shared_ptr<CVSegmentedControl> displayLevelTabbar_;
};
