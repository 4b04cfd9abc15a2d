// The detail page of one title beside the small embedded player: the header
// (back, title with the playing episode, download, favourite, share), the
// information (score, director and artist, genre, area and year, the update
// state), the episode area (tabs and grids, or the scroll area of videos and
// related titles), and the synopsis-and-comments table. Everything it shows
// comes from one detail session of the catalogue logic; loading runs in
// stages, each started by the answer of the one before: information, then
// episodes, poster and comments, then related titles and posters. The
// episode answer starts playback of the episode the play history names.
//
// The methods are split over files by concern: this file's .cpp (set-up,
// information stage, header, favourite, share, back), +Loading (follow-up
// stages), +Episodes (episode area), +Related (related titles, comments)
// and +Playback (the player's side). Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/detail/EpisodeViewController.h"
#include "app/shell/PlayerLayer.h"
#include "platform/foundation/perform.h"
#include "platform/foundation/value.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"
#include "service/Deprecated/MovieData.h"
#include "widgets/CVGridView.h"
#include "widgets/CVHorizTableView.h"

// Runs a title's page as one controller that is its own data source and delegate: the grids, the
// strip, the comments table, the alert, the episode chooser and the player call back into the same
// object and read the same fields. The req methods pair with rsp methods, which take the answer as
// a single Value. Views draw from the stored fields through the callbacks, so data has to be in
// place before a view is told to reload. Episodes are passed around by plain int, either a
// position, an episode index or a sub id, and the three must not be mixed.
class CVGridView2;
class CVSegmentedControl;
class CommentData;
class LMDataPlayer;
class LumoCoreTextLabel;
class ReportManager;
class WeiBoViewController;
namespace platform {
// These views are held through shared_ptr or passed by reference here, and neither needs the
// complete type. Code that creates one or calls its methods has to include the matching header
// itself.
class ActivityIndicatorView;
class Button;
class ImageView;
class Label;
class ScrollView;
} // namespace platform

// What the page asks of its presenter when its back button closes it.
class videoDetailWillDismissDelegate {
public:
    // Virtual so that a presenter destroyed through this interface runs its own destructor. The
    // page itself keeps just a weak reference and does not prolong the presenter's life.
    virtual ~videoDetailWillDismissDelegate() = default;
    virtual void removeVideoDetailPage() = 0;
};

// One object answers for several views of the same kind, so a callback has to look at the view it
// was handed before it picks the data. A new grid or table attached to this page needs its own
// case in each of the matching callbacks, or it is answered with another view's numbers.
class DetailPlayerViewController : public platform::ViewController,
                                   public CVGridViewDataSource,
                                   public CVGridViewDelegate,
                                   public CVHorizTableViewDataSource,
                                   public CVHorizTableViewDelegate,
                                   public platform::TableViewDataSource,
                                   public platform::TableViewDelegate,
                                   public platform::AlertViewDelegate,
                                   public PlayerCallBackDelegate,
                                   public EpisodeChooserParent,
                                   public downloadViewDismissDelegate {
    PLATFORM_DECLARE_CLASS(DetailPlayerViewController)
public:
    // Frames the page sets itself.
    static constexpr platform::Rect kEpisodeGridFrame{10, 488, 640, 280};

    // self() works only once a shared_ptr owns the page, so neither the constructor nor a page
    // built on the stack may reach it. Create pages through the init functions below, which hand
    // back that ownership.
    DetailPlayerViewController();
    ~DetailPlayerViewController() override;

    // Base initialisation with a layout name: the defaults, the answers it
    // receives and the notifications it observes.
    static std::shared_ptr<DetailPlayerViewController> initWithNibName(const std::string &nib);
    // The designated way in: the page of the record, a session of its own.
    static std::shared_ptr<DetailPlayerViewController> initWithMovieData(const std::shared_ptr<MovieData> &movie,
                                                                         int vipType);

    // ---- life cycle ----
    void viewDidLoad() override;
    // The outlets are strong references, so a view stays in memory after the page lets go of its
    // view tree unless its outlet is reset too. The data fields are separate from the views and
    // can outlive them.
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // ---- information stage ----
    void getDetailInfos();
    // First answer of the chain: the later stages depend on it, so a failure here leaves the page
    // without episodes, comments and related titles until the information is asked for again.
    void rspDetailInfos(const platform::Value &answer);
    void alertView_clickedButtonAtIndex(platform::AlertView &alert, int64_t index) override;
    void onNetworkChanged(const platform::Value &status);
    void videoLoadComplete(const platform::Value &);
    // The follow-up requests run on the same session, so no request may be issued for this page
    // after the session has been destroyed.
    void destroyDetailSession();

    // ---- header and information ----
    void initHeader();
    void setScore();
    void setBaseInfo(const platform::Value &answer);
    void setUpdateInfo();

    // ---- favourite, share, back ----
    void backButtonClick(const platform::Value &sender);
    void favoriteButtonClick(const platform::Value &sender);
    void setFavState();
    void favouriteToast(const std::string &message);
    static constexpr platform::CGFloat kPlayerControlsHeight = 44; // the bar along the picture's foot
    bool getMovieFavInfo();
    void shareButtonClick(const platform::Value &sender);
    bool getBookmarkStatus();
    // The address the share page gets, by the title (empty when none).
    std::string shareAddress();

    // ---- downloads (+Download) ----
    void downloadButtonClick(const platform::Value &sender);
    void updateDownloadStatusAndTitle();
    // Takes an episode index, not a cell position. The two are both int, so the compiler does not
    // notice a swap.
    bool isEpisodeDownloadTaskExist(int episodeIndex);
    bool onlySupportDownloadLevel2() override;
    void addDisplayLevelPannel();
    void onDisplayLevelValueChanged(const platform::Value &sender);
    void removeTabbar(const platform::Value &gesture);
    void downloadMovieOnDisplayLevel(int level);
    platform::Array getEpisodeDownloadSize_displayLevel(EpisodeData &episode, int level) override;
    // Hands its result back to the caller directly, whereas asyncDownloadMovieEpisodes returns
    // nothing and leaves its progress to be read from asyncAddingDownloadTasks().
    EpisodeList downloadMovieEpisodes(const EpisodeList &episodes) override;
    void asyncDownloadMovieEpisodes(const EpisodeList &episodes) override;
    void addDownloadController();
    void downloadViewDismiss() override;
    void hideImage(const platform::Value &);
    platform::Value getEpisodeDataIndexInArray(int episodeIndex);
    // Returns the page's own array by mutable reference, so whatever the chooser writes is at once
    // what displayLevelArray() reports. The reference is good only as long as the page lives.
    platform::Array &chooserDisplayLevelArray() override { return displayLevelArray_; }
    const std::shared_ptr<CVSegmentedControl> &tabbar() const { return tabbar_; }
    const std::shared_ptr<platform::View> &tabbarMaskView() const { return tabbarMaskView_; }
    const std::shared_ptr<EpisodeViewController> &downloadController() const { return downloadController_; }
    bool asyncAddingDownloadTasks() const { return asyncAddingDownloadTasks_; }

    // ---- follow-up loading ----
    void getEpisodeInfo();
    void reqDetailPoster();
    void reqDetailComments();
    void reqDetailRelatives();
    // Asks by position in the episode list, while reqDetailRelativePoster asks by movie id.
    // Passing one where the other is expected compiles and fetches the wrong picture or none.
    void reqDetailEpisodePoster(int position);
    void reqDetailRelativePoster(int movieId);
    // The Value parameter gives it the same shape as the answer methods, so a timer can call it in
    // the way a request delivers its answer.
    void cancelLoadingActivator(const platform::Value &timer);
    void rspDetailEpisodes(const platform::Value &answer);
    void rspDetailPoster(const platform::Value &answer);
    void rspDetailComments(const platform::Value &answer);
    void rspDetailRelatives(const platform::Value &answer);
    void rspDetailEpisodePoster(const platform::Value &answer);
    void rspDetailRelativePoster(const platform::Value &answer);

    // ---- episode area ----
    void showEpisodeInfos();
    void showEpisodeInfos1();
    void initEpisodeSegment();
    void onEpisodeSegmentChanged(const platform::Value &sender);
    void showOrHiddenEpisodeVidew(bool hidden);
    void switchPlayingEpisodeToVisiable();
    bool isShortVideo() const;
    void applyDefaultEpisodeRule();
    // Looks up by position in the list. The lookups below use other keys:
    // getEpisodeDataAtEpisodeIndex takes the episode's own index and getEpisodeDataBySubID its sub
    // id. The result is a shared_ptr, so check it for null before use.
    std::shared_ptr<EpisodeData> getEpisodeDataAtIndex(int position);
    std::shared_ptr<EpisodeData> getSingleEpisodeDataAtIndex(int position) override;
    std::shared_ptr<EpisodeData> getAdvanceEpisodeDataAtIndex(int position) override;
    std::shared_ptr<EpisodeData> getEpisodeDataAtEpisodeIndex(int episodeIndex);
    std::shared_ptr<EpisodeData> getEpisodeDataBySubID(int subId);
    // Translates where a cell sits into an episode index. Go through it when handling a tap, since
    // a tab showing part of the list starts again at cell 0 while the episodes keep their numbers.
    int getEpisodeIndexForTableView(int cellPosition);
    int getEpisodeCountAtYear_month(int year, int month) override;
    // Forms a range with getEpisodeCountAtYear_month for the same year and month. A begin of 12
    // with a count of 4 covers indexes 12 to 15, so both must be worked out from the same list.
    int getEpisodeBeginIndexOfPartAtYear_month(int year, int month) override;
    platform::Value getEpisodePageCount() override;

    // grids (episode, movie and related grids)
    int64_t numberCellsInGridView(platform::TableView &grid) override;
    int64_t numberColumnsOfRowInGridView(platform::TableView &grid) override;
    // Ignores its argument, so every grid gets the same 15 between rows: four rows have three
    // gaps, 45 in all. Include them when working out how many rows fit a frame.
    platform::CGFloat gapBetweenRowsInGridView(platform::TableView &) override { return 15; }
    platform::Size cellSizeInGridView(platform::TableView &grid) override;
    // The reused view may still show another item's text, picture or highlight. Each part of the
    // cell therefore has to be set again, including those that are empty for the new item.
    platform::ViewPtr gridView_cellForRow_columns_reused(platform::TableView &grid, int64_t row, int64_t column,
                                                         const platform::ViewPtr &reused) override;
    void gridView_willSelectCellAtRow_column(platform::TableView &grid, int64_t row, int64_t column) override;
    void gridView_didSelectCellAtRow_column(platform::TableView &grid, int64_t row, int64_t column) override;
    void gridViewCancelSelectCell(platform::TableView &grid) override;

    // ---- related titles and comments ----
    void getRelativeMovies();
    void showRelativeMovie();
    void selectRelativeMovie(const std::shared_ptr<MovieData> &movie);
    std::shared_ptr<CommentData> getCommentDataAtIndex(int position);
    // strip
    int64_t numberOfCellsInTableView(CVHorizTableView &table) override;
    platform::CGFloat cellWidthInTableView(CVHorizTableView &table) override;
    platform::ViewPtr tableView_cellForIndex_reused(CVHorizTableView &table, int64_t index,
                                                    const platform::ViewPtr &reused) override;
    void tableView_willSelectCellAtIndex(CVHorizTableView &table, int64_t index) override;
    void tableView_didSelectCellAtIndex(CVHorizTableView &table, int64_t index) override;
    void tableViewCancelSelectCell(CVHorizTableView &table) override;
    // comments table
    int64_t numberOfSectionsInTableView(platform::TableView &table) override;
    int64_t tableView_numberOfRowsInSection(platform::TableView &table, int64_t section) override;
    std::shared_ptr<platform::TableViewCell> tableView_cellForRowAtIndexPath(platform::TableView &table,
                                                                             const platform::IndexPath &path) override;
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::TableView &table,
                                                        const platform::IndexPath &path) override;
    platform::CGFloat tableView_heightForHeaderInSection(platform::TableView &table, int64_t section) override;
    std::shared_ptr<platform::View> tableView_viewForHeaderInSection(platform::TableView &table,
                                                                     int64_t section) override;
    // The page has more than one scrolling view, so the argument must be checked before the
    // movement is taken to be the comments table's.
    void scrollViewDidScroll(platform::ScrollView &scrollView) override;
    // The measures of the comments table (system version 7.0 and later).
    static platform::CGFloat summaryRowHeight(const std::string &summary);
    // Static, so the height can depend only on the text passed in and can be measured before a
    // cell exists. The cell's layout has to use the same font and width, or long comments are cut
    // off.
    static platform::CGFloat commentRowHeight(const std::string &content);
    bool hasSummarySection() const;

    // ---- playback ----
    int getPlayEpisodeIndex();
    void checkEpisodeIndexOverstep();
    int selectEpisodeIndexToPlay(int movieId);
    void playMovieWithCopyrighted(bool copyrighted);
    void onPlayerUpdateCurrentPlayInfo(const platform::Value &info) override;
    void playVodGetRelativeInfoFromDetail(const platform::Value &info) override;
    void onPlayerUpdateDownloadStatus();
    void beginPlay();

    // ---- properties ----
    int playingEpisodeIndex() const { return playingEpisodeIndex_; }
    // Only stores the number: it checks no range, redraws no grid and does not move the player.
    // The caller has to do whatever of that it needs.
    void setPlayingEpisodeIndex(int i) { playingEpisodeIndex_ = i; }
    const std::shared_ptr<LMDataPlayer> &playerData() const { return playerData_; }
    void setPlayerData(const std::shared_ptr<LMDataPlayer> &d) { playerData_ = d; }
    bool isFromHistory() const { return isFromHistory_; }
    void setIsFromHistory(bool b) { isFromHistory_ = b; }
    int subIDForHistory() const { return subIDForHistory_; }
    // Stores the id without acting on it, so set it before the episode to play is chosen. A later
    // call does not by itself switch playback.
    void setSubIDForHistory(int s) { subIDForHistory_ = s; }
    std::shared_ptr<videoDetailWillDismissDelegate> videoDetailWillDismissDelegatePtr() const {
        // Gives null once the presenter is gone, or if none was set, so test the result before
        // calling removeVideoDetailPage().
        return dismissDelegate_.lock();
    }
    void setVideoDetailWillDismissDelegate(const std::shared_ptr<videoDetailWillDismissDelegate> &d) {
        dismissDelegate_ = d;
    }
    int updateEpisodeCount() const override { return updateEpisodeCount_; }
    int totalEpisodeCount() const { return totalEpisodeCount_; }
    int episodeCount() const { return episodeCount_; }
    int advanceEpisodeCount() const { return advanceEpisodeCount_; }
    bool isFinished() const { return isFinished_; }
    bool episodePlayFinished() const { return episodePlayFinished_; }
    const platform::Array &displayLevelArray() const { return displayLevelArray_; }

    // ---- state, for the page's readers ----
    int sessionId() const { return sessionId_; }
    int movieId() const { return movieId_; }
    int dataSource() const { return dataSource_; }
    int displayType() const { return displayType_; }
    int isVIPChannel() const { return isVIPChannel_; }
    int commentCount() const { return commentCount_; }
    unsigned maxRowCount() const { return maxRowCount_; }
    int episodeCountOfPage() const { return EPISODE_COUNT_OF_PAGE_; }
    bool isFaved() const { return isFaved_; }
    bool canBeDownloaded() const { return canBeDownloaded_; }
    bool hasCopyright() const { return hasCopyright_; }
    bool hasWirelessCopyright() const { return hasWirelessCopyright_; }
    bool networkNotReachable() const { return networkNotReachable_; }
    bool isShowingRelative() const { return isShowingRelative_; }
    bool relativeLoaded() const { return relativeLoaded_; }
    const std::string &videoSummaryText() const { return videoSummaryText_; }
    const std::string &versionInfo() const { return versionInfo_; }
    const std::shared_ptr<MovieData> &movieData() const { return movieData_; }
    // Refers to the live list, not a copy. Keep no reference or iterator to its elements across an
    // answer that refills it, since that can move them.
    const std::vector<std::shared_ptr<MovieData>> &relativeMovieArray() const { return relativeMovieArray_; }
    const std::map<int64_t, std::vector<std::shared_ptr<EpisodeData>>> &varietySegmentDict() const {
        return varietySegmentDict_;
    }
    const std::map<int64_t, std::shared_ptr<EpisodeData>> &episodesDict() const { return episodesDict_; }
    const std::string &posterURL() const { return posterURL_; }
    const platform::ImagePtr &posterImage() const { return posterImage_; }
    const std::shared_ptr<platform::Timer> &timer() const { return timer_; }
    const std::shared_ptr<WeiBoViewController> &weiboShareController() const { return weiboShareController_; }
    const std::shared_ptr<platform::AlertView> &failureAlert() const { return failureAlert_; }
    const std::shared_ptr<platform::ActivityIndicatorView> &activityIndicator1() const { return activityIndicator1_; }
    const std::shared_ptr<platform::ActivityIndicatorView> &activityIndicator2() const { return activityIndicator2_; }

    // ---- outlets ----
    std::shared_ptr<platform::ImageView> headBackgroundImageView;
    std::shared_ptr<platform::Button> backButton;
    std::shared_ptr<LumoCoreTextLabel> topTitleLabel;
    std::shared_ptr<platform::Button> downloadButton, favButton, shareButton;
    std::shared_ptr<platform::ImageView> playerPlaceholder;
    std::shared_ptr<platform::View> labelCollection;
    std::shared_ptr<platform::Label> directorTypeLabel, directorValueLabel, artistTypeLabel, artistValueLabel,
        scoreNameLabel, scoreValueLabel1, scoreValueLabel2;
    std::shared_ptr<platform::Label> videoDuration, videoGenre;
    std::shared_ptr<platform::View> updateInfoView;
    std::shared_ptr<platform::Label> relatedRecommendationTitle, relatedLabel;
    std::shared_ptr<CVSegmentedControl> episodeSegment;
    std::shared_ptr<CVGridView2> episodeGridView, movieGridView, relatedGridView;
    std::shared_ptr<platform::ScrollView> mScrollView;
    std::shared_ptr<CVHorizTableView> horizTableView;
    std::shared_ptr<platform::TableView> commentTableView;
    std::shared_ptr<platform::View> tabView;
    std::shared_ptr<platform::ImageView> episodeCoverImageView, leftTabCoverImageView, rightTabCoverImageView;
    std::shared_ptr<platform::ImageView> noCommentImageView, noRelativeImageView;

private:
    static void registerMethods();
    void baseInit();
    std::shared_ptr<DetailPlayerViewController> self() {
        // The cast is unchecked but holds because the object is of this class. It returns an
        // owning pointer: a stored callback that captures it keeps the page alive until the
        // callback is dropped, so capture a weak_ptr where that is not wanted.
        return std::static_pointer_cast<DetailPlayerViewController>(shared_from_this());
    }
    void showFailureAlert();
    void fillEpisodeCache();
    void fillEpisodeCell(const platform::ViewPtr &cell, const std::shared_ptr<EpisodeData> &e, bool numberCell);
    void fillClipCell(const platform::ViewPtr &cell, int position);
    void fillRelatedCell(const platform::ViewPtr &cell, int position);
    void chooseRelativeAt(int position);
    // Takes the position beside the episode because poster requests are keyed by position, which
    // the episode alone may not supply.
    platform::ImagePtr posterOf(const std::shared_ptr<EpisodeData> &e, int position);
    bool networkMissing() const;
    void startEpisodeIndicator(const std::shared_ptr<platform::View> &holder);
    // Takes the member itself by reference, so the pointer can be cleared along with stopping the
    // spinner. Passing a copy would leave the member set.
    void stopIndicator(std::shared_ptr<platform::ActivityIndicatorView> &indicator);
    bool isEpisodeGrid(const platform::TableView &grid) const;

    // session and title
    int sessionId_ = 0;
    int isVIPChannel_ = 0;
    std::shared_ptr<MovieData> movieData_;
    int movieId_ = 0;
    int dataSource_ = 0;
    // information
    int displayType_ = 0;
    int updateEpisodeCount_ = 0, totalEpisodeCount_ = 0;
    int episodeCount_ = 0, advanceEpisodeCount_ = 0;
    // Zero until filled in, so nothing may divide by it before then. With 50 to a page, 120
    // episodes need three pages, the last holding 20.
    int EPISODE_COUNT_OF_PAGE_ = 0;
    int gridViewOfROW_ = 10;
    // Unsigned, so take care when mixing it with int. Subtracting 1 from 0 wraps to a huge number,
    // and an int of -1 compares as greater than it.
    unsigned maxRowCount_ = 0;
    std::string versionInfo_;
    std::string videoSummaryText_;
    bool canBeDownloaded_ = false, hasCopyright_ = false, hasWirelessCopyright_ = false, isFinished_ = false,
         isTrailer_ = false;
    bool isFaved_ = false;
    // Starts at -1, which no real count can be, so a count not yet known can be told from a title
    // with zero comments.
    int commentCount_ = -1;
    // An empty related list cannot show whether the answer is still to come or brought nothing, so
    // the loaded state is kept on its own.
    bool relativeLoaded_ = false, isShowingRelative_ = false;
    std::vector<std::shared_ptr<MovieData>> relativeMovieArray_;
    // Read it with find(): operator[] on a missing key would insert a null episode, which then
    // counts as an entry.
    std::map<int64_t, std::shared_ptr<EpisodeData>> episodesDict_;
    // A year's issues with their positions in the combined list.
    std::map<int64_t, std::vector<std::shared_ptr<EpisodeData>>> varietySegmentDict_;
    // Runs parallel to varietySegmentDict_: same year key, same order within the year. If a year
    // holds positions 4 and 5, its second issue is at 5 in the combined list. Add, remove or sort
    // entries in both maps together.
    std::map<int64_t, std::vector<int>> varietyPositions_;
    std::map<int64_t, std::shared_ptr<CommentData>> commentDict_;
    std::string posterURL_;
    platform::ImagePtr posterImage_;
    platform::Array displayLevelArray_;
    bool networkNotReachable_ = false;
    std::shared_ptr<platform::Timer> timer_;
    std::shared_ptr<platform::ActivityIndicatorView> activityIndicator1_, activityIndicator2_;
    std::shared_ptr<platform::AlertView> failureAlert_;
    std::shared_ptr<WeiBoViewController> weiboShareController_;
    bool commentTableMoved_ = false;
    // playback
    int playingEpisodeIndex_ = -1;
    bool episodePlayFinished_ = false;
    std::shared_ptr<LMDataPlayer> playerData_;
    bool isFromHistory_ = false;
    int subIDForHistory_ = 0;
    std::weak_ptr<videoDetailWillDismissDelegate> dismissDelegate_;
    std::shared_ptr<ReportManager> reportManager_;
    // downloads
    std::shared_ptr<CVSegmentedControl> tabbar_;
    std::shared_ptr<platform::View> tabbarMaskView_;
    // The page owns the chooser, so the chooser's way back to its parent must not own the page, or
    // neither would ever be freed.
    std::shared_ptr<EpisodeViewController> downloadController_;
    bool asyncAddingDownloadTasks_ = false;
    std::shared_ptr<platform::View> hiddenPlayerScreen_;
    static void registerDownloadMethods();
    void closeDisplayLevelPannel(double duration, unsigned options);
    // Handles the list step by step, with next as the position to take up. The lists are passed as
    // shared_ptr by value so that they outlive the caller when a step runs later, and all steps
    // add to the same failed list. Compare next with the size before indexing: it equals the size
    // when the list is done, and at once for an empty list.
    void addNextDownloadTask(std::shared_ptr<EpisodeList> episodes, size_t next, std::shared_ptr<EpisodeList> failed);
    // observers
    std::vector<int> observerTokens_;
    int playingObserver_ = -1;
};
