// The title page a stacked page frames: one title's information (title,
// score, director, year, area, genre, update line, artists, introduction,
// poster with its corner badge), its episode choosers for playing and for
// trailers, its related titles, and the buttons to play, download, share
// and keep the title as a favourite. It embeds no player: playing opens the
// detail page with the embedded player over the root controller.
//
// Everything comes from one detail session of the catalogue logic, loaded
// in stages, each started by the answer of the one before: information,
// then episodes and poster, then related titles and their posters.
//
// The methods are split over files by concern: this file's .cpp (set-up,
// life cycle, information column, the member's VIP state), +Loading
// (requests, answers, episode data, starting the player), +Actions (play,
// favourite, share, introduction), +Downloads (the download button, the
// definition panel, the animations) and +Related (the related-title strip
// and the download operations). Main thread only, except where a batch of
// download tasks is added, which still sends its requests on the main
// thread, one per pass of the run loop.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/detail/EpisodeViewController.h"
#include "app/shell/LMPopPanalController.h"
#include "app/shell/PlayerLayer.h"
#include "platform/foundation/value.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/animation.h"
#include "platform/ui/view_controller.h"
#include "service/Deprecated/MovieData.h"
#include "widgets/CVHorizTableView.h"

class CVSegmentedControl;
class DetailPlayerViewController;
class ReportManager;
class ScrollPageViewController;
class UIUnderlinedTextButton;
class WeiBoViewController;
namespace platform {
class Button;
class ImageView;
class Label;
class TapGestureRecognizer;
} // namespace platform

class DetailPageViewController : public platform::ViewController,
                                 public CVHorizTableViewDataSource,
                                 public CVHorizTableViewDelegate,
                                 public platform::AlertViewDelegate,
                                 public LMPopPanalDelegate,
                                 public PlayerCallBackDelegate,
                                 public platform::AnimationDelegate,
                                 public EpisodeChooserParent,
                                 public downloadViewDismissDelegate {
    PLATFORM_DECLARE_CLASS(DetailPageViewController)
public:
    // Tags and measures the page uses.
    static constexpr int64_t kFlyingPosterTag = 1001;
    static constexpr int64_t kDetailRetryTag = 2013;
    static constexpr int kNotInList = 2147483647;
    static constexpr platform::CGFloat kFoldedIntroHeight = 86;
    static constexpr const char *kIntroIndent = "           ";

    DetailPageViewController();
    ~DetailPageViewController() override;

    // ---- creation and life cycle ----
    static std::shared_ptr<DetailPageViewController> initWithNibName(const std::string &nib);
    // A page of the record's title with a session of its own; nil when the
    // page cannot be made.
    static std::shared_ptr<DetailPageViewController> initWithMovieData(const std::shared_ptr<MovieData> &movie);
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;
    // Touches that end on the page are not passed on.
    void touchesEnded(const platform::TouchSet &touches, platform::Event *event) override;

    // ---- events ----
    void onNetworkChanged(const platform::Value &status);
    void onPlayVideoEnd(const platform::Value &params) override;
    void onMovieSeenFromPlayer(const platform::Value &movieId);
    void userLoginSuccessNotication(const platform::Value &);
    void rspMovieVipResult(const platform::Value &answer);

    // ---- information column ----
    void setMovieTitle();
    void setMovieScore();
    void hideDirectorInfo();
    void setUpdateInfo();
    void setArtistInfoByTypeName(const std::string &caption, const std::string &names);
    void setIntroduction();
    void setPosterCorner(const std::string &badge);
    void setFavState();

    // ---- the member's VIP state ----
    void checkVipRights();
    void grantVipViewing();

    // ---- requests and answers ----
    void reqDetailInfos();
    void reqDetailEpisodes();
    void reqDetailPoster();
    void reqDetailRelatives();
    void reqDetailRelativePoster(int movieId);
    void rspDetailInfos(const platform::Value &answer);
    void rspDetailEpisodes(const platform::Value &answer);
    void rspDetailPoster(const platform::Value &answer);
    void rspGotBeforeBatchAdsInDetail(const platform::Value &answer);
    void rspDetailRelatives(const platform::Value &answer);
    void rspDetailRelativePoster(const platform::Value &answer);
    void alertView_clickedButtonAtIndex(platform::AlertView &alert, int64_t index) override;
    // The retry's delayed call.
    void retryDetailInfos(const platform::Value &);

    // ---- episode data (also what the choosers ask of their parent) ----
    std::shared_ptr<EpisodeData> getEpisodeDataAtIndex(int position);
    std::shared_ptr<EpisodeData> getSingleEpisodeDataAtIndex(int position) override {
        return getEpisodeDataAtIndex(position);
    }
    std::shared_ptr<EpisodeData> getAdvanceEpisodeDataAtIndex(int position) override;
    std::shared_ptr<EpisodeData> getEpisodeDataAtEpisodeIndex(int episodeIndex);
    platform::Value getEpisodePageCount() override;
    int getEpisodeCountAtYear_month(int year, int month) override;
    int getEpisodeBeginIndexOfPartAtYear_month(int year, int month) override;
    platform::Value getEpisodeDataIndexInArray(int episodeIndex);
    int getPlayEpisodeIndex();
    bool getBookmarkStatus();
    bool isEpisodeDownloadTaskExist(const std::shared_ptr<EpisodeData> &episode);
    bool getMovieFavInfo();
    void showProperEpisodes();
    int updateEpisodeCount() const override { return episodeCount_; }

    // ---- playing ----
    void playMovieEpisode(const std::shared_ptr<EpisodeData> &episode);
    void playMovieAfterAds(const std::shared_ptr<EpisodeData> &episode);
    void vipLoginBtnClicked(const platform::Value &sender);
    void enableClickedAgain(const platform::Value &);

    // ---- play, favourite, share, introduction ----
    void playButtonClick(const platform::Value &sender);
    void onPosterFrameClick(const platform::Value &recognizer);
    void posterAddGestureRecognizer();
    void doPlay(bool fromPlayButton);
    void setPlayButtonStatus();
    void onFavoriteBtnClick(const platform::Value &sender);
    void onWeiboShareBtnClick(const platform::Value &sender);
    // The shared address of the title (with the first episode's sub id).
    std::string shareAddress(int subId) const;
    void unfoldIntroTextButtonClick(const platform::Value &sender);

    // ---- downloads ----
    void downloadButtonClick(const platform::Value &sender);
    void addDisplayLevelPannel();
    void onDisplayLevelValueChanged(const platform::Value &panel);
    void downloadMovieOnDisplayLevel(int level);
    void addDownloadController();
    void startFlipAnimation(const platform::ObjectPtr &delegate, float duration, const platform::ViewPtr &view);
    void startCurveAnimation(platform::Point end, const platform::ObjectPtr &delegate, float duration,
                             const platform::ViewPtr &view);
    static std::shared_ptr<platform::ImageView> genImageView(const platform::ImagePtr &image, platform::Rect frame);
    void hideImage();
    void animationDidStart(platform::Animation &animation) override;
    void animationDidStop(platform::Animation &animation, bool finished) override;
    void setDownloadButtonStatus();
    // The download chooser's return button: the information side again.
    void downloadViewDismiss() override;
    // The name of a definition level ("" outside 1 to 4).
    static std::string displayLevelName(int level);

    // ---- related titles ----
    int64_t numberOfCellsInTableView(CVHorizTableView &table) override;
    platform::CGFloat cellWidthInTableView(CVHorizTableView &table) override;
    platform::ViewPtr tableView_cellForIndex_reused(CVHorizTableView &table, int64_t index,
                                                    const platform::ViewPtr &reused) override;
    void tableView_updateForIndex_reused(CVHorizTableView &, int64_t, const platform::ViewPtr &) override {}
    void tableView_didSelectCellAtIndex(CVHorizTableView &table, int64_t index) override;

    // ---- download operations ----
    bool onlySupportDownloadLevel2() override;
    // The address per part for a level (up first, then down); sets the
    // episode's urlsArray and answers the sizes [total, already tasked].
    platform::Value getEpisodeDownloadSize_displayLevel(const std::shared_ptr<EpisodeData> &episode, int level);
    platform::Array getEpisodeDownloadSize_displayLevel(EpisodeData &episode, int level) override;
    // The level chosen for one part's addresses: the wanted one, else the
    // first present going up to the limit, else going down to 1; 0 none.
    static int chooseDownloadLevel(const std::map<int, std::string> &addresses, int wanted, bool onlyLevel2);
    EpisodeList downloadMovieEpisodes(const EpisodeList &eps) override;
    void asyncDownloadMovieEpisodes(const EpisodeList &eps) override;
    // One task request of a running batch, then the next pass.
    void addNextBatchTask(const platform::Value &);
    void lmPopPanalCtrl_clickedButtonAtIndex(LMPopPanalController &, int64_t) override {}
    void lmPopPanalcancelButtonClick(LMPopPanalController &) override {}

    // ---- properties ----
    std::shared_ptr<ScrollPageViewController> parent() const { return parent_.lock(); }
    void setParent(const std::shared_ptr<ScrollPageViewController> &p) { parent_ = p; }
    int episodeCount() const { return episodeCount_; }
    int advanceEpisodeCount() const { return advanceEpisodeCount_; }
    bool isFinished() const { return isFinished_; }
    int episodeSeenIndex() override { return episodeSeenIndex_; }
    bool haveBookmark() override { return haveBookmark_; }
    platform::Array &displayLevelArray() { return displayLevelArray_; }
    platform::Array &chooserDisplayLevelArray() override { return displayLevelArray_; }

    // ---- state, for the page's readers ----
    const std::string &detailUrl() const { return detailUrl_; }
    float score() const { return score_; }
    int sessionId() const { return sessionId_; }
    int movieId() const { return movieId_; }
    const std::string &movieTitle() const { return movieTitle_; }
    const std::string &movieFullIntro() const { return movieFullIntro_; }
    const std::string &movieIntroSection() const { return movieIntroSection_; }
    const std::string &movieShortIntro() const { return movieShortIntro_; }
    const std::string &posterPath() const { return posterPath_; }
    int movieType() const { return movieType_; }
    int displayType() const { return displayType_; }
    const std::string &versionInfo() const { return versionInfo_; }
    int totalEpisodeCount() const { return totalEpisodeCount_; }
    int isVipMovie() const { return isVipMovie_; }
    int canSee() const { return canSee_; }
    bool canBeDownloaded() const { return canBeDownloaded_; }
    bool hasCopyright() const { return hasCopyright_; }
    bool hasWirelessCopyright() const { return hasWirelessCopyright_; }
    bool isTrailer() const { return isTrailer_; }
    bool episodePlayFinished() const { return episodePlayFinished_; }
    bool introIsFolded() const { return introIsFolded_; }
    bool heightIncreased() const { return heightIncreased_; }
    platform::CGFloat changedHeight() const { return changedHeight_; }
    platform::CGFloat beginYOfnextItem() const { return beginYOfnextItem_; }
    bool networkNotReachable() const { return networkNotReachable_; }
    bool isFaved() const { return isFaved_; }
    int adSdkCompany() const { return ad_sdkCompany_; }
    bool anotherClickedEnabled() const { return anotherClickedEnabled_; }
    bool asyncAddingDownloadTasks() const { return asyncAddingDownloadTasks_; }
    const std::map<int64_t, std::shared_ptr<EpisodeData>> &episodesDict() const { return episodesDict_; }
    const std::vector<std::shared_ptr<MovieData>> &relativeMovies() const { return relativeMovies_; }
    const std::shared_ptr<EpisodeViewController> &playController() const { return playController_; }
    const std::shared_ptr<EpisodeViewController> &downloadController() const { return downloadController_; }
    const std::shared_ptr<EpisodeViewController> &advanceController() const { return advanceController_; }
    const std::shared_ptr<CVSegmentedControl> &tabbar() const { return tabbar_; }
    const std::shared_ptr<WeiBoViewController> &weiboShareController() const { return weiboShareController_; }
    const std::shared_ptr<DetailPlayerViewController> &playerViewController() const { return playerViewController_; }
    const std::shared_ptr<CVHorizTableView> &relativeTableView() const { return relativeTableView_; }

    // ---- views of the layout file ----
    std::shared_ptr<platform::Label> titleLabel, scoreLabel, directorTypeLabel, directorValueLabel, yearLabel,
        areaLabel, typeLabel, updateInfoLabel1, updateInfoLabel2, updateInfoLabel3, artistTypeLabel,
        artistValueLabel, introLabel, relativeLabel;
    std::shared_ptr<platform::View> baseInfoView, updateInfoView, introInfoView, bottomView;
    std::shared_ptr<platform::Button> introTextButton, playButton, downloadButton, shareButton, favButton;
    std::shared_ptr<platform::ImageView> posterImageView, posterFrameImageView, posterCornerView;
    std::shared_ptr<UIUnderlinedTextButton> vipLoginBtn;

private:
    static void registerMethods();
    std::shared_ptr<DetailPageViewController> self() {
        return std::static_pointer_cast<DetailPageViewController>(shared_from_this());
    }
    void reportClick(const platform::Value &ids, const std::string &clickId);
    void showNoNetworkAlert();
    void showDetailFailure();
    void showEpisodeFailure();
    // The page's view grows to hold bottomView; the stacked page's scroll
    // height follows the page's view.
    void growToBottomView();
    void placeChooser(const std::shared_ptr<EpisodeViewController> &chooser, platform::CGFloat y);
    bool chooserShown() const { return episodeCount_ > 1 || displayType_ != 0; }
    std::shared_ptr<platform::View> parentView() const;
    // The introduction label fitted to its text at the block's width.
    void fitIntroLabel();
    void finishBatch();

    std::weak_ptr<ScrollPageViewController> parent_;
    std::shared_ptr<ReportManager> reportManager_;
    std::string detailUrl_;
    float score_ = 0;
    int sessionId_ = 0;
    int movieId_ = 0;
    std::string movieTitle_;
    std::string movieFullIntro_, movieIntroSection_, movieShortIntro_;
    std::string posterPath_;
    int movieType_ = 0, displayType_ = 0;
    std::string versionInfo_;
    int totalEpisodeCount_ = 0;
    int isVipMovie_ = 0;
    int canSee_ = -1;
    bool canBeDownloaded_ = true;
    bool hasCopyright_ = false, hasWirelessCopyright_ = false, isTrailer_ = false;
    bool episodePlayFinished_ = false;
    bool introIsFolded_ = true, heightIncreased_ = false;
    platform::CGFloat changedHeight_ = 0, beginYOfnextItem_ = 0;
    bool networkNotReachable_ = false;
    bool isFaved_ = false;
    int ad_sdkCompany_ = 0;
    bool anotherClickedEnabled_ = true;
    bool asyncAddingDownloadTasks_ = false;
    int episodeCount_ = 0, advanceEpisodeCount_ = 0;
    bool isFinished_ = false;
    int episodeSeenIndex_ = -1;
    bool haveBookmark_ = false;
    platform::Array displayLevelArray_;
    std::map<int64_t, std::shared_ptr<EpisodeData>> episodesDict_;
    std::vector<std::shared_ptr<MovieData>> relativeMovies_;
    std::shared_ptr<CVHorizTableView> relativeTableView_;
    std::shared_ptr<EpisodeViewController> playController_, downloadController_, advanceController_;
    std::shared_ptr<CVSegmentedControl> tabbar_;
    std::shared_ptr<WeiBoViewController> weiboShareController_;
    std::shared_ptr<DetailPlayerViewController> playerViewController_;
    std::shared_ptr<platform::TapGestureRecognizer> posterTap_;
    // A batch of download tasks being added: the episodes, the next one,
    // and those refused so far.
    std::vector<std::shared_ptr<EpisodeData>> batch_, batchFailed_;
    size_t batchNext_ = 0;
    // The page's views that the flip to the download chooser hid.
    std::vector<std::weak_ptr<platform::View>> flipHidden_;
    std::vector<int> observerTokens_;
};
