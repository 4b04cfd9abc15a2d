// The title page's requests and answers, the episode data it hands to its
// choosers, and the start of playback.
#include <algorithm>

#include "app/detail/DetailPageViewController.h"
#include "app/detail/DetailPlayerViewController.h"
#include "app/detail/MovieScrollViewController.h"
#include "app/detail/ScrollPageViewController.h"
#include "app/detail/UIUnderlinedTextButton.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "logic/ReportManager.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/perform.h"
#include "platform/foundation/service_hosts.h"
#include "platform/foundation/strings.h"
#include "platform/foundation/url_opener.h"
#include "platform/gfx/image.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "widgets/UIImage+CVUI.h"

using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

// The shortest successful answers the page can read.
constexpr size_t kDetailAnswerItems = 28, kEpisodeAnswerItems = 5, kPosterAnswerItems = 3;
// Upper limit for the rows of the play chooser at display type 0 and of the trailer chooser.
constexpr int kMaxChooserRows = 10;
// The first chooser's place below the top of the bottom view, and the space between two choosers.
constexpr platform::CGFloat kChooserTop = 142, kChooserGap = 20;
// Seconds before a retry is sent, and seconds for which further clicks on the login button are
// ignored.
constexpr double kRetryDelay = 0.5, kClickLockDelay = 0.3;

// A value of another type counts as empty text, so one odd position does not spoil the rest of an
// answer.
std::string answerText(const Value &v) { return v.isString() ? v.stringValue() : std::string(); }
int answerInt(const Value &v) { return static_cast<int>(v.intValue()); }

// An answer starts with the session number and the result code, and only one with this page's
// number is taken, as another detail page may have asked for it. At least two items are required
// so that the code can be read.
bool answerOfSession(const Value &answer, int sessionId) {
    return answer.isArray() && answer.count() >= 2 && answer.at(0).intValue() == sessionId;
}

// Follows the chain from the application to the stacked pages and gives null as soon as a link is
// missing.
std::shared_ptr<MovieScrollViewController> stackedPageScroller() {
    auto d = AppDelegate::shared();
    auto ui = d ? d->objUILayer() : nullptr;
    auto root = ui ? ui->ctrlApp() : nullptr;
    return root ? root->movieScrollViewCtrl() : nullptr;
}

} // namespace

// ---- requests ----

void DetailPageViewController::reqDetailInfos() {
    // The only request here that carries the title's address; the others name the session alone or
    // with a movie id.
    cv_protoCallReq(Selector("reqDetailInfos:"), Value(platform::Array{Value(detailUrl_), Value(sessionId_)}));
}

void DetailPageViewController::reqDetailEpisodes() { cv_protoCallReq(Selector("reqDetailEpisodes:"), Value(sessionId_)); }

void DetailPageViewController::reqDetailPoster() { cv_protoCallReq(Selector("reqDetailPoster:"), Value(sessionId_)); }

void DetailPageViewController::reqDetailRelatives() {
    cv_protoCallReq(Selector("reqDetailRelatives:"), Value(sessionId_));
}

void DetailPageViewController::reqDetailRelativePoster(int movieId) {
    cv_protoCallReq(Selector("reqDetailRelativePoster:"), Value(platform::Array{Value(sessionId_), Value(movieId)}));
}

// ---- the detail answer ----

void DetailPageViewController::rspDetailInfos(const Value &answer) {
    if (!answerOfSession(answer, sessionId_)) return;
    // A successful answer without all its positions cannot fill the page:
    // it is told as a failure.
    if (answer.at(1).intValue() != 0 || answer.count() < kDetailAnswerItems) {
        showDetailFailure();
        return;
    }
    // Stored first, because the viewing record, the report and the episode records built later all
    // use it.
    movieId_ = answerInt(answer.at(2));
    movieTitle_ = answerText(answer.at(3));
    setMovieTitle();
    setMovieScore();
    const std::string director = answerText(answer.at(4));
    // Without a director the whole entry is hidden, so no bare colon is left standing.
    if (director.empty()) {
        hideDirectorInfo();
    } else {
        if (directorTypeLabel) directorTypeLabel->setText(director + "：");
        if (directorValueLabel) directorValueLabel->setText(answerText(answer.at(5)));
    }
    if (yearLabel) yearLabel->setText(answerText(answer.at(6)));
    if (areaLabel) areaLabel->setText(answerText(answer.at(7)));
    if (typeLabel) typeLabel->setText(answerText(answer.at(8)));
    movieType_ = answerInt(answer.at(9));
    displayType_ = answerInt(answer.at(10));
    versionInfo_ = answerText(answer.at(11));
    episodeCount_ = answerInt(answer.at(12));
    totalEpisodeCount_ = answerInt(answer.at(13));
    // Read ahead of its position so that the flag is current when setUpdateInfo runs, as are the
    // two counts above.
    isFinished_ = answer.at(25).intValue() == 1;
    setUpdateInfo();
    setArtistInfoByTypeName(answerText(answer.at(14)), answerText(answer.at(15)));
    movieFullIntro_ = answerText(answer.at(16));
    setIntroduction();
    movieShortIntro_ = answerText(answer.at(17));
    setPosterCorner(answerText(answer.at(18)));
    isVipMovie_ = answerInt(answer.at(22));
    const Value userId = cv_protoCallGet(Selector("userId:"));
    const std::string id = answerText(userId);
    // An empty id and "0" both mean that nobody is logged in; only then, and only for a member
    // title, does the login button appear.
    if (isVipMovie_ != 0 && (id.empty() || id == "0") && vipLoginBtn) vipLoginBtn->setHidden(false);
    setFavState();
    canBeDownloaded_ = answer.at(23).intValue() == 1;
    // This switch and the one for sharing only go off: a later answer that allows the action does
    // not enable the button again.
    if (!canBeDownloaded_ && downloadButton) downloadButton->setEnabled(false);
    hasCopyright_ = answer.at(24).intValue() == 1;
    if (!hasCopyright_ && shareButton) shareButton->setEnabled(false);
    isTrailer_ = answer.at(26).intValue() == 1;
    hasWirelessCopyright_ = answer.at(27).intValue() == 1;
    if (!reportManager_) reportManager_ = ReportManager::sharedInstance();
    if (reportManager_) reportManager_->reportPV(8, Value(), Value(movieId_));
    // Has to precede the episode request, since the handling of its answer uses the index for the
    // play button and for the part of the list to open.
    episodeSeenIndex_ = getPlayEpisodeIndex();
    reqDetailEpisodes();
    reqDetailPoster();
    checkVipRights();
}

// The retry is the second button, index 1, and this page is the delegate, so the choice arrives in
// alertView_clickedButtonAtIndex.
void DetailPageViewController::showDetailFailure() {
    CVCommonKits::MessageBox(std::string("获取详情页数据失败，是否重试？"), std::nullopt, kDetailRetryTag,
                             shared_from_this(), std::vector<std::string>{"取消", "重试"});
    if (!reportManager_) reportManager_ = ReportManager::sharedInstance();
    if (reportManager_)
        reportManager_->reportAction(Value("app_xml_failed"),
                                     Value(platform::format("movie id:%d detail xml failed", {Value(movieId_)})));
}

void DetailPageViewController::alertView_clickedButtonAtIndex(platform::AlertView &, int64_t index) {
    // Any alert of the page: its second button retries.
    if (index != 1) return;
    // Drops a retry that is still waiting, so that two quick choices lead to one request and not
    // to two.
    platform::cancelPreviousPerformRequests(this, Selector("retryDetailInfos:"), Value());
    platform::performAfterDelay(shared_from_this(), Selector("retryDetailInfos:"), Value(), kRetryDelay);
}

void DetailPageViewController::retryDetailInfos(const Value &) { reqDetailInfos(); }

// ---- the episode answer ----

void DetailPageViewController::showEpisodeFailure() {
    CVCommonKits::MessageBox(std::string("获取分集数据失败！"));
    if (!reportManager_) reportManager_ = ReportManager::sharedInstance();
    if (reportManager_)
        reportManager_->reportAction(Value("app_xml_failed"),
                                     Value(platform::format("movie id:%d episode xml failed", {Value(movieId_)})));
}

// The page only ever grows here: with a page of 700, a bottom view ending at 900 makes it 900, and
// one ending at 600 leaves it. The parent is told the height in both cases.
void DetailPageViewController::growToBottomView() {
    if (!bottomView) return;
    auto &v = view();
    const platform::CGFloat bottom = bottomView->frame().origin.y + bottomView->frame().size.height;
    if (v->frame().size.height < bottom) {
        Rect f = v->frame();
        f.size.height = bottom;
        v->setFrame(f);
    }
    if (auto p = parent_.lock()) p->setContentSizeHeight(v->frame().size.height);
}

// Puts a chooser into the bottom view and ends that view exactly at the chooser's lower edge.
// Choosers must therefore be placed from top to bottom: one 300 high at 142 gives 442, the next
// one 200 high at 462 gives 662.
void DetailPageViewController::placeChooser(const std::shared_ptr<EpisodeViewController> &chooser,
                                            platform::CGFloat y) {
    auto &cv = chooser->view();
    Rect f = cv->frame();
    f.origin = {0, y};
    cv->setFrame(f);
    if (!bottomView) return;
    Rect b = bottomView->frame();
    b.size.height = f.origin.y + f.size.height;
    bottomView->setFrame(b);
    bottomView->addSubview(cv);
    growToBottomView();
}

// Lays out the lower half of the page: the play chooser first, the trailer chooser under it, and
// at last the request for related titles. After a failure none of this happens and the bottom view
// is not shown.
void DetailPageViewController::rspDetailEpisodes(const Value &answer) {
    if (!answerOfSession(answer, sessionId_)) return;
    // A successful answer without its counts (a session the detail module
    // no longer holds) is told as a failure.
    if (answer.at(1).intValue() != 0 || answer.count() < kEpisodeAnswerItems) {
        showEpisodeFailure();
        return;
    }
    // Replaces the count from the detail answer. Zero episodes are accepted only for a trailer,
    // which plays from its advance episodes.
    episodeCount_ = answerInt(answer.at(2));
    if (episodeCount_ < 1 && !isTrailer_) {
        showEpisodeFailure();
        return;
    }
    haveBookmark_ = getBookmarkStatus();
    setPlayButtonStatus();
    if (!chooserShown()) {
        // A title without a chooser has its download mark on the button itself, taken from its
        // first episode.
        setDownloadButtonStatus();
    } else if (playController_) {
        playController_->setDisplayType(displayType_);
        // The chooser counts its parts on these: without them its lists
        // would stay empty.
        playController_->setUpdateEpisodeCount(episodeCount_);
        int rows = 1;
        std::string caption = "剧集列表";
        if (displayType_ == 0) {
            // Two episodes to a row, rounded up and capped: 7 episodes give 4 rows, 25 would give
            // 13 and are held at 10.
            rows = std::min((episodeCount_ + 1) / 2, kMaxChooserRows);
        } else if (displayType_ == 2) {
            // The row count comes from the number this call returns, not from the total of
            // episodes: 9 gives 5 rows. No upper limit applies here.
            const int busiest = answerInt(cv_protoCallReq(Selector("buildEpisodeDateStruct:"), Value(sessionId_)));
            rows = (busiest + 1) / 2;
            caption = "节目列表";
        } else {
            // Up to 10 episodes take one row, 11 or more take two.
            rows = episodeCount_ < 11 ? 1 : 2;
        }
        // Negative rows are raised to 0 before the conversion, which would otherwise make a huge
        // unsigned number of them.
        playController_->setMaxRowCount(static_cast<unsigned>(std::max(rows, 0)));
        playController_->setEpisodesTitle(caption);
        // Follows the row count and the caption, because placeChooser reads the height of the
        // chooser's view.
        placeChooser(playController_, kChooserTop);
        playController_->setMovieId(movieId_);
        playController_->reloadCurrentEpisodes();
        // Comes after the reload, so that the part with the last seen episode is opened on fresh
        // lists.
        showProperEpisodes();
        if (downloadButton)
            downloadButton->setImage(cv_imageNamed("detail_download_highlighted"), platform::kControlStateHighlighted);
    }
    if (bottomView) bottomView->setHidden(false);
    advanceEpisodeCount_ = answerInt(answer.at(3));
    displayLevelArray_ = answer.at(4).isArray() ? answer.at(4).arrayValue() : platform::Array{};
    // Trailers get a chooser of their own, always laid out as display type 0 whatever the title's
    // type, and with downloads switched off.
    if (advanceEpisodeCount_ > 0 && advanceController_) {
        platform::CGFloat y = kChooserTop;
        if (chooserShown() && playController_ && playController_->isViewLoaded()) {
            const Rect pf = playController_->view()->frame();
            // Placed under the play chooser if that one is on the page: with its top at 142 and a
            // height of 300 the trailers start at 462. Otherwise they take the first place.
            y = pf.origin.y + pf.size.height + kChooserGap;
        }
        advanceController_->setMaxRowCount(
            static_cast<unsigned>(std::min((advanceEpisodeCount_ + 1) / 2, kMaxChooserRows)));
        advanceController_->setDisplayType(0);
        advanceController_->setEpisodeType(1);
        advanceController_->setAdvanceEpisodeCount(advanceEpisodeCount_);
        advanceController_->setCanDownload(false);
        if (displayType_ == 0) {
            advanceController_->setEpisodesTitle("预告片花");
        } else {
            advanceController_->setEpisodesTitle("精彩预告");
            advanceController_->setHideBackground(true);
        }
        placeChooser(advanceController_, y);
        advanceController_->setMovieId(movieId_);
        advanceController_->reloadCurrentEpisodes();
        advanceController_->showEpisodesAtIndex(0);
    }
    // The poster answers taps only from here on, when there are episodes to play.
    posterAddGestureRecognizer();
    reqDetailRelatives();
}

// ---- the poster and the pre-roll answers ----

void DetailPageViewController::rspDetailPoster(const Value &answer) {
    // A missing poster is not told to the user; the picture already shown stays.
    if (!answerOfSession(answer, sessionId_) || answer.at(1).intValue() != 0 || answer.count() < kPosterAnswerItems)
        return;
    const std::string path = answerText(answer.at(2));
    auto image = path.empty() ? nullptr : platform::Image::withContentsOfFile(path);
    // The path is stored only after the file has proved readable as an image, so the favourite
    // record, the share and the player are not given one that failed to load.
    if (!image) return;
    posterPath_ = path;
    if (posterImageView) posterImageView->setImage(image);
}

// This answer carries no session number and is matched by movie id instead. An answer for another
// title leaves ad_sdkCompany_ alone, while a result other than 0 or 304 for this title resets it
// to 0.
void DetailPageViewController::rspGotBeforeBatchAdsInDetail(const Value &answer) {
    if (!answer.isArray() || answer.count() < 3 || answer.at(2).intValue() != movieId_) return;
    const int64_t result = answer.at(0).intValue();
    ad_sdkCompany_ = (result == 0 || result == 304) ? answerInt(answer.at(1)) : 0;
}

// ---- episode data ----

std::shared_ptr<EpisodeData> DetailPageViewController::getEpisodeDataAtIndex(int position) {
    auto cached = episodesDict_.find(position);
    if (cached != episodesDict_.end() && cached->second) return cached->second;
    const Value item =
        cv_protoCallGet(Selector("getEpisodeData:"), Value(platform::Array{Value(sessionId_), Value(position)}));
    if (!item.isArray()) return nullptr;
    auto e = std::make_shared<EpisodeData>();
    e->setMovieId(movieId_);
    e->setEpisodeIndex(answerInt(item.at(0)));
    e->setTitle(answerText(item.at(1)));
    e->setBreif(answerText(item.at(2)));
    e->setSubid(answerInt(item.at(3)));
    // Follows setEpisodeIndex, because the download lookup goes by the episode's index.
    e->setDownloaded(isEpisodeDownloadTaskExist(e));
    episodesDict_[position] = e;
    return e;
}

// Trailers are not cached: each call gives a new record, so a change made to one is not seen by
// the next caller. They never count as downloaded.
std::shared_ptr<EpisodeData> DetailPageViewController::getAdvanceEpisodeDataAtIndex(int position) {
    const Value item =
        cv_protoCallGet(Selector("getAdvanceEpisodeData:"), Value(platform::Array{Value(sessionId_), Value(position)}));
    if (!item.isArray()) return nullptr;
    auto e = std::make_shared<EpisodeData>();
    e->setMovieId(movieId_);
    e->setEpisodeIndex(answerInt(item.at(0)));
    e->setTitle(answerText(item.at(1)));
    e->setBreif(answerText(item.at(2)));
    e->setSubid(answerInt(item.at(3)));
    e->setDownloaded(false);
    return e;
}

Value DetailPageViewController::getEpisodePageCount() {
    return cv_protoCallReq(Selector("getEpisodePageCount:"), Value(sessionId_));
}

int DetailPageViewController::getEpisodeCountAtYear_month(int year, int month) {
    return answerInt(cv_protoCallReq(Selector("getEpisodeCountByYearAndMonth:"),
                                   Value(platform::Array{Value(sessionId_), Value(year), Value(month)})));
}

int DetailPageViewController::getEpisodeBeginIndexOfPartAtYear_month(int year, int month) {
    return answerInt(cv_protoCallReq(Selector("getEpisodeBeginIndexOfPartByYearAndMonth:"),
                                   Value(platform::Array{Value(sessionId_), Value(year), Value(month)})));
}

// Translates an episode's own index into its place in the lists: position, year and month, in that
// order, as showProperEpisodes reads them.
Value DetailPageViewController::getEpisodeDataIndexInArray(int episodeIndex) {
    return cv_protoCallGet(Selector("getEpisodeDataIndexInArray:"),
                           Value(platform::Array{Value(sessionId_), Value(episodeIndex)}));
}

// Returns the index last played, or -1 without a record, and also sets episodePlayFinished_. The
// flag is cleared first, so it cannot keep the value of an earlier record.
int DetailPageViewController::getPlayEpisodeIndex() {
    const Value record =
        cv_protoCallGet(Selector("getPlayEpisodeIndex:"), Value(platform::Array{Value(movieId_), Value(0)}));
    const int index = record.isArray() && record.count() > 0 ? answerInt(record.at(0)) : -1;
    episodePlayFinished_ = false;
    if (index >= 0 && record.count() > 1) episodePlayFinished_ = record.at(1).intValue() == 1;
    return index;
}

bool DetailPageViewController::getBookmarkStatus() {
    return cv_protoCallGet(Selector("movieHasBookmark:"), Value(platform::Array{Value(movieId_), Value(0)}))
        .boolValue();
}

// Asks by movie id and episode index, so both must be set. No record counts as not downloaded.
bool DetailPageViewController::isEpisodeDownloadTaskExist(const std::shared_ptr<EpisodeData> &episode) {
    if (!episode) return false;
    return cv_protoCallGet(Selector("getVODMovieDownloadInfo:"),
                           Value(platform::Array{Value(movieId_), Value(episode->episodeIndex())}))
        .at(0)
        .boolValue();
}

// The title is a favourite if the collection returns something for it; the contents are not looked
// at.
bool DetailPageViewController::getMovieFavInfo() {
    const Value params = cv_protoCallReq(Selector("getCollectionPlayParamsByMovieAndEpisodeId:"),
                                         Value(platform::Array{Value(movieId_), Value(-1)}));
    return !params.isNil();
}

// Opens the play chooser at the last seen episode, by month for display type 2 and by position for
// the others.
void DetailPageViewController::showProperEpisodes() {
    const Value place = getEpisodeDataIndexInArray(episodeSeenIndex_);
    int position = 0, year = -1, month = -1;
    if (!place.isArray() || place.at(0).intValue() == kNotInList) {
        // For an episode not in the list, a title of type 1 that is still running opens at its
        // newest part: 30 episodes give position 29. Other titles open at 0, and year and month
        // stay -1.
        position = (!isFinished_ && displayType_ == 1) ? episodeCount_ - 1 : 0;
    } else {
        position = answerInt(place.at(0));
        year = answerInt(place.at(1));
        month = answerInt(place.at(2));
    }
    if (!playController_) return;
    if (displayType_ == 2) playController_->showEpisodesAtYear_Month(year, month);
    else playController_->showEpisodesAtIndex(position);
}

// ---- playing ----

void DetailPageViewController::playMovieEpisode(const std::shared_ptr<EpisodeData> &episode) {
    if (networkNotReachable_) {
        showNoNetworkAlert();
        return;
    }
    // Without an episode record there is nothing to play (the episodes have
    // not arrived): neither the web page nor the player opens.
    if (!episode) return;
    if (!hasWirelessCopyright_) {
        // Movie 54321 with sub id 777 gives /a/54/54321/777.shtml?d=ipad; the division drops the
        // remainder.
        const std::string address = platform::serviceBaseAddress(platform::ServiceHostKind::MobileWebSite) +
                                    platform::format("/a/%d/%d/%d.shtml?d=ipad",
                                                     {Value(movieId_ / 1000), Value(movieId_), Value(episode->subid())});
        platform::openURL(address);
        return;
    }
    playMovieAfterAds(episode);
}

// Works out the member rights, builds the player's controller, puts it on screen and starts the
// player layer. Network and record are checked here too, so the method can be called directly.
void DetailPageViewController::playMovieAfterAds(const std::shared_ptr<EpisodeData> &episode) {
    if (networkNotReachable_) {
        showNoNetworkAlert();
        return;
    }
    if (!episode) return;
    const std::string playTitle = movieTitle_ + episode->title().value_or("");
    // These values hold for a title open to everyone: playing is allowed and no member right is
    // used.
    int memberVipType = 0, vipPlay = 0, playAllowed = 1;
    bool vip = false;
    if (isVipMovie_ != 0) {
        const Value info = cv_protoCallGet(Selector("getUserMovieVipInfo"));
        if (info.isArray() && info.count() > 1) memberVipType = answerInt(info.at(1));
        // One of three grounds is enough: the account's member type, item 4 of the answer, or a
        // right to this title found earlier.
        if (memberVipType == 1 || info.at(4).intValue() == 1 || canSee_ == 1) {
            vipPlay = 1;
            vip = true;
        } else {
            // The player still opens without the right; it is told through this 0 that playing is
            // not allowed.
            playAllowed = 0;
        }
    }
    // Read by position like the favourite record, so the order must stay: session number at 7,
    // member play at 8, permission at 9.
    const platform::Array params{Value(0),
                                 Value(episode->movieId()),
                                 Value(episode->episodeIndex()),
                                 Value(detailUrl_),
                                 Value(playTitle),
                                 Value(movieShortIntro_),
                                 Value(posterPath_),
                                 Value(sessionId_),
                                 Value(vipPlay),
                                 Value(playAllowed),
                                 Value("useSamllPlayer"),
                                 Value(vip)};
    auto record = std::make_shared<MovieData>();
    record->setDetailUrl(detailUrl_);
    record->setMovieId(movieId_);
    record->setName(movieTitle_);
    record->setThumbnailPath(posterPath_);
    // Lets go of the former controller before the next one is built; plain assignment would keep
    // both alive during the construction.
    playerViewController_.reset();
    playerViewController_ = DetailPlayerViewController::initWithMovieData(record, memberVipType);
    if (!playerViewController_) return;
    // Set before view() is called for the first time here, so the index is known when the view is
    // built.
    playerViewController_->setPlayingEpisodeIndex(episode->episodeIndex());
    // From system version 7 on the view is given the full landscape screen explicitly; on older
    // ones it keeps its own frame.
    if (platform::floatValue(platform::Device::current().systemVersion()) >= 7.0f)
        playerViewController_->view()->setFrame({0, 0, 1024, 768});
    auto d = AppDelegate::shared();
    // The view is put over the root view before the player is started with the same controller.
    if (auto ui = d ? d->objUILayer() : nullptr)
        if (auto root = ui->ctrlApp()) root->view()->addSubview(playerViewController_->view());
    if (auto player = d ? d->objPlayerLayer() : nullptr)
        player->playVideo(Value(params), playerViewController_, nullptr, false, nullptr);
}

void DetailPageViewController::vipLoginBtnClicked(const Value &) {
    // A second click within 0.3 seconds is dropped, as it would put another login page on the
    // stack.
    if (!anotherClickedEnabled_) return;
    if (auto scroller = stackedPageScroller()) scroller->addPageInitWithLoginView();
    anotherClickedEnabled_ = false;
    platform::performAfterDelay(shared_from_this(), Selector("enableClickedAgain:"), Value(), kClickLockDelay);
}

// Called by the delayed selector set in vipLoginBtnClicked; until then the login button stays
// without effect.
void DetailPageViewController::enableClickedAgain(const Value &) { anotherClickedEnabled_ = true; }
