/*
 * Runs the detail page of a video title, from the first information request to the header,
 * favourite and share actions. A page is built by initWithMovieData, and viewDidLoad sends the
 * request through the protocol centre. The reply reaches rspDetailInfos, which fills movieData_
 * and the page's state, draws the labels and then starts the comment, episode and poster stages.
 * Replies are matched to the page by sessionId_ and the movie id. Most outlets are tested for null
 * before use, because viewDidUnload drops many of them while the page object lives on.
 */
#include "app/detail/DetailPlayerViewController.h"

#include <cmath>

#include "app/account/Weibo/WeiBoViewController.h"
#include "app/detail/CommentData.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/LMPopPanalController.h"
#include "app/shell/UILabel+CV.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "logic/ReportManager.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/service_hosts.h"
#include "platform/foundation/strings.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/layout_file.h"
#include "player/panels/LumoCoreTextLabel.h"
#include "player/screen/NSBundle+Extension.h"
#include "service/Basic/NSString+Utilities.h"
#include "service/Player/LMDataPlayer.h"
#include "widgets/CVGridView2.h"
#include "widgets/CVSegmentedControl.h"
#include "widgets/UIImage+CVUI.h"

PLATFORM_DEFINE_CLASS(DetailPlayerViewController, platform::ViewController)

using platform::Color;
using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

// These three colours serve the update row built in setUpdateInfo: grey for the words and the
// version tag, orange for a number that is still growing, light grey for a final episode count.
const Color kDetailInfoGrey = Color::rgba(128 / 255.f, 128 / 255.f, 128 / 255.f, 1);
const Color kDetailInfoOrange = Color::rgba(1, 132 / 255.f, 0, 1);
const Color kDetailInfoLightGrey = Color::rgba(178 / 255.f, 178 / 255.f, 178 / 255.f, 1);

// Reply fields are loosely typed, so a field that is not a string reads as empty text instead of
// being converted.
std::string detailText(const Value &v) { return v.isString() ? v.stringValue() : std::string(); }
// Differs from detailText in that callers can leave a label or a name untouched when the field is
// missing or empty.
bool detailPresent(const Value &v) { return v.isString() && !v.stringValue().empty(); }

float detailSystemVersion() { return platform::floatValue(platform::Device::current().systemVersion()); }

// Returns null when the resource bundle or the picture is missing, so callers hand a possibly null
// image on to the views.
platform::ImagePtr detailBundlePicture(const std::string &name) {
    auto bundle = myResourcesBundle();
    if (!bundle) return nullptr;
    const std::string path = bundle->pathForResource(name, "png");
    return path.empty() ? nullptr : platform::Image::withContentsOfFile(path);
}

} // namespace

// Fills the class's table of selectors and outlets. The static initialiser makes this happen on
// the first construction only, however many pages are created later, and C++ guarantees that it
// runs once even with concurrent callers.
void DetailPlayerViewController::registerMethods() {
    static const bool once = [] {
        platform::Class &c = DetailPlayerViewController::staticClass();
        c.add("rspDetailInfos:", &DetailPlayerViewController::rspDetailInfos);
        c.add("rspDetailPoster:", &DetailPlayerViewController::rspDetailPoster);
        c.add("rspDetailComments:", &DetailPlayerViewController::rspDetailComments);
        c.add("rspDetailEpisodes:", &DetailPlayerViewController::rspDetailEpisodes);
        c.add("rspDetailEpisodePoster:", &DetailPlayerViewController::rspDetailEpisodePoster);
        c.add("rspDetailRelatives:", &DetailPlayerViewController::rspDetailRelatives);
        c.add("rspDetailRelativePoster:", &DetailPlayerViewController::rspDetailRelativePoster);
        c.add("onNetworkChanged:", &DetailPlayerViewController::onNetworkChanged);
        c.add("backButtonClick:", &DetailPlayerViewController::backButtonClick);
        c.add("favoriteButtonClick:", &DetailPlayerViewController::favoriteButtonClick);
        c.add("shareButtonClick:", &DetailPlayerViewController::shareButtonClick);
        c.add("downloadButtonClick:", &DetailPlayerViewController::downloadButtonClick);
        c.add("cancelLoadingActivator:", &DetailPlayerViewController::cancelLoadingActivator);
        c.add("onEpisodeSegmentChanged:", &DetailPlayerViewController::onEpisodeSegmentChanged);
        c.add("onPlayerUpdateCurrentPlayInfo:", &DetailPlayerViewController::onPlayerUpdateCurrentPlayInfo);
        c.add("playVodGetRelativeInfoFromDetail:", &DetailPlayerViewController::playVodGetRelativeInfoFromDetail);
        // These selectors are declared by name alone, without a member pointer. The body of
        // alertView:clickedButtonAtIndex:, for example, is the C++ method
        // alertView_clickedButtonAtIndex further down.
        for (const char *sel :
             {"gridView:willSelectCellAtRow:column:", "gridView:didSelectCellAtRow:column:", "gridViewCancelSelectCell:",
              "tableView:willSelectCellAtIndex:", "tableView:didSelectCellAtIndex:", "tableViewCancelSelectCell:",
              "numberOfSectionsInTableView:", "tableView:heightForRowAtIndexPath:",
              "tableView:heightForHeaderInSection:", "tableView:viewForHeaderInSection:", "scrollViewDidScroll:",
              "alertView:clickedButtonAtIndex:"})
            c.declare(sel);
        // Each outlet string ties a view of the layout to a member. The compiler cannot check the
        // strings, so a rename has to be made in the layout and here together.
        c.outlet("headBackgroundImageView", &DetailPlayerViewController::headBackgroundImageView);
        c.outlet("backButton", &DetailPlayerViewController::backButton);
        c.outlet("topTitleLabel", &DetailPlayerViewController::topTitleLabel);
        c.outlet("downloadButton", &DetailPlayerViewController::downloadButton);
        c.outlet("favButton", &DetailPlayerViewController::favButton);
        c.outlet("shareButton", &DetailPlayerViewController::shareButton);
        c.outlet("playerPlaceholder", &DetailPlayerViewController::playerPlaceholder);
        c.outlet("labelCollection", &DetailPlayerViewController::labelCollection);
        c.outlet("directorTypeLabel", &DetailPlayerViewController::directorTypeLabel);
        c.outlet("directorValueLabel", &DetailPlayerViewController::directorValueLabel);
        c.outlet("artistTypeLabel", &DetailPlayerViewController::artistTypeLabel);
        c.outlet("artistValueLabel", &DetailPlayerViewController::artistValueLabel);
        c.outlet("scoreNameLabel", &DetailPlayerViewController::scoreNameLabel);
        c.outlet("scoreValueLabel1", &DetailPlayerViewController::scoreValueLabel1);
        c.outlet("scoreValueLabel2", &DetailPlayerViewController::scoreValueLabel2);
        c.outlet("videoDuration", &DetailPlayerViewController::videoDuration);
        c.outlet("videoGenre", &DetailPlayerViewController::videoGenre);
        c.outlet("updateInfoView", &DetailPlayerViewController::updateInfoView);
        c.outlet("relatedRecommendationTitle", &DetailPlayerViewController::relatedRecommendationTitle);
        c.outlet("relatedLabel", &DetailPlayerViewController::relatedLabel);
        c.outlet("episodeSegment", &DetailPlayerViewController::episodeSegment);
        c.outlet("episodeGridView", &DetailPlayerViewController::episodeGridView);
        c.outlet("movieGridView", &DetailPlayerViewController::movieGridView);
        c.outlet("relatedGridView", &DetailPlayerViewController::relatedGridView);
        c.outlet("mScrollView", &DetailPlayerViewController::mScrollView);
        c.outlet("horizTableView", &DetailPlayerViewController::horizTableView);
        c.outlet("commentTableView", &DetailPlayerViewController::commentTableView);
        c.outlet("tabView", &DetailPlayerViewController::tabView);
        c.outlet("episodeCoverImageView", &DetailPlayerViewController::episodeCoverImageView);
        c.outlet("leftTabCoverImageView", &DetailPlayerViewController::leftTabCoverImageView);
        c.outlet("rightTabCoverImageView", &DetailPlayerViewController::rightTabCoverImageView);
        c.outlet("noCommentImageView", &DetailPlayerViewController::noCommentImageView);
        c.outlet("noRelativeImageView", &DetailPlayerViewController::noRelativeImageView);
        // Kept inside the once-only block so that the download selectors are also added a single
        // time.
        registerDownloadMethods();
        return true;
    }();
    (void)once;
}

// Only the class table is prepared here. Handlers and observers wait for baseInit, because they
// need a shared pointer to the page and none exists while the constructor is running.
DetailPlayerViewController::DetailPlayerViewController()
    : platform::ViewController(std::optional<std::string>("DetailPlayerView")) {
    registerMethods();
}

// Undoes what outlives the page elsewhere: notification observers, the timer, the detail session
// and the protocol handlers. The handlers are removed through the raw this pointer, since a shared
// pointer can no longer be obtained during destruction.
DetailPlayerViewController::~DetailPlayerViewController() {
    auto &center = platform::NotificationCenter::defaultCenter();
    for (int token : observerTokens_) center.removeObserver(token);
    // Kept apart from observerTokens_ because getDetailInfos adds it later, and perhaps not at
    // all; -1 or another negative value means it was not added.
    if (playingObserver_ >= 0) center.removeObserver(playingObserver_);
    if (timer_) timer_->invalidate();
    // The session is closed here only for data source 2. initWithMovieData sets 1, so a page that
    // stays on that value sends no request at this point.
    if (dataSource_ == 2) cv_protoCallReq(Selector("removeDetailSession:"), Value(sessionId_));
    for (const char *sel : {"rspDetailInfos:", "rspDetailPoster:", "rspDetailComments:", "rspDetailEpisodes:",
                            "rspDetailEpisodePoster:", "rspDetailRelatives:", "rspDetailRelativePoster:",
                            "onNetworkChanged:"})
        cv_protoUnregHandlerOf(this, Selector(sel));
}

// Resets the state and connects the page to the protocol centre and the notification centre. It
// must run after make_shared has taken ownership, as self() depends on it, and once per page,
// since a second call would add the two observers again.
void DetailPlayerViewController::baseInit() {
    gridViewOfROW_ = 10;
    // -1 keeps "not known yet" apart from a real count of zero comments.
    commentCount_ = -1;
    isShowingRelative_ = false;
    commentDict_.clear();
    episodesDict_.clear();
    varietySegmentDict_.clear();
    // Negative means that no episode is playing; the share code falls back to episode 0 in that
    // case.
    playingEpisodeIndex_ = -1;
    auto page = self();
    for (const char *sel : {"rspDetailInfos:", "rspDetailPoster:", "rspDetailComments:", "rspDetailEpisodePoster:",
                            "rspDetailRelatives:", "rspDetailRelativePoster:", "onNetworkChanged:"})
        cv_protoRegHandlerOf(page, Selector(sel));
    // The observers capture a weak pointer. A shared one would be held by the notification centre
    // and keep the page alive, so the destructor that removes the observers would not run.
    std::weak_ptr<DetailPlayerViewController> weak = page;
    auto &center = platform::NotificationCenter::defaultCenter();
    observerTokens_.push_back(center.addObserver("player_download_update", nullptr, [weak](const platform::Notification &) {
        if (auto p = weak.lock()) p->onPlayerUpdateDownloadStatus();
    }));
    observerTokens_.push_back(center.addObserver("player_favorite_update", nullptr, [weak](const platform::Notification &) {
        if (auto p = weak.lock()) p->setFavState();
    }));
}

// Creates a page without a title: movieData_ is still null afterwards. Code that can run in that
// state, such as setFavState, has to test for it.
std::shared_ptr<DetailPlayerViewController> DetailPlayerViewController::initWithNibName(const std::string &nib) {
    auto page = std::make_shared<DetailPlayerViewController>();
    page->setNibName(std::optional<std::string>(nib));
    page->baseInit();
    return page;
}

// Builds a page for one title. The fields are copied into a MovieData owned by the page, so the
// name, type and summary that rspDetailInfos writes later do not alter the caller's object. A null
// movie still gives a page, with an empty record.
std::shared_ptr<DetailPlayerViewController>
DetailPlayerViewController::initWithMovieData(const std::shared_ptr<MovieData> &movie, int vipType) {
    auto page = initWithNibName("DetailPlayerView");
    if (!page) return nullptr;
    // The id is fetched before a request is made, so that replies meant for another page can be
    // told apart in rspDetailInfos.
    page->sessionId_ = static_cast<int>(cv_protoCallGet(Selector("getGeneratedSessionId:")).intValue());
    page->isVIPChannel_ = vipType;
    page->movieData_ = std::make_shared<MovieData>();
    auto &m = *page->movieData_;
    if (movie) {
        m.setVersionTag(movie->versionTag());
        int id = movie->movieId();
        // Without an id, the number is taken from the file name of the detail address. An address
        // ending in /20512.xml has the last component 20512.xml, which gives 20512. If the address
        // does not end in xml, the id stays 0.
        if (id == 0) {
            const std::string url = movie->detailUrl().value_or("");
            if (url.size() >= 3 && url.compare(url.size() - 3, 3, "xml") == 0)
                id = static_cast<int>(platform::intValue(platform::lastPathComponent(url)));
        }
        // The id is kept twice: movieId_ goes into reports and the bookmark query, while
        // movieData_ holds the copy that replies are compared with. Both have to be set together.
        page->movieId_ = id;
        m.setMovieId(id);
        m.setDetailUrl(movie->detailUrl());
        m.setActionUrl(movie->actionUrl());
        m.setName(movie->name());
        m.setThumbnailPath(movie->thumbnailPath());
        m.setScore(movie->score());
        m.setMovieType(movie->movieType());
    }
    page->dataSource_ = 1;
    page->relativeLoaded_ = false;
    page->episodesDict_.clear();
    return page;
}

bool DetailPlayerViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

// ---- life cycle ----

void DetailPlayerViewController::viewDidLoad() {
    // The content stays hidden at first, as nothing has been loaded to show in it.
    if (mScrollView) mScrollView->setHidden(true);
    initHeader();
    getDetailInfos();
    // From system version 7 the title and back button sit 20 points lower and the comment table is
    // 25 points shorter. The changes are relative to the current frames, so running them twice on
    // the same views would shift them twice.
    if (detailSystemVersion() >= 7.0f) {
        if (commentTableView) {
            Rect f = commentTableView->frame();
            f.size.height -= 25;
            commentTableView->setFrame(f);
        }
        for (const platform::ViewPtr &v : {platform::ViewPtr(topTitleLabel), platform::ViewPtr(backButton)}) {
            if (!v) continue;
            Rect f = v->frame();
            f.origin.y += 20;
            v->setFrame(f);
        }
    }
    videoSummaryText_.clear();
    reportManager_ = ReportManager::sharedInstance();
    if (commentTableView) {
        commentTableView->setDataSource(self());
        commentTableView->setDelegate(self());
    }
}

// Releases the page's references to these views. After this the listed outlets are null until a
// layout is loaded again, which is why late replies and notifications must test them before use.
void DetailPlayerViewController::viewDidUnload() {
    topTitleLabel.reset();
    directorTypeLabel.reset();
    directorValueLabel.reset();
    artistTypeLabel.reset();
    artistValueLabel.reset();
    scoreNameLabel.reset();
    scoreValueLabel1.reset();
    scoreValueLabel2.reset();
    videoDuration.reset();
    videoGenre.reset();
    updateInfoView.reset();
    backButton.reset();
    headBackgroundImageView.reset();
    downloadButton.reset();
    favButton.reset();
    shareButton.reset();
    noCommentImageView.reset();
    noRelativeImageView.reset();
    episodeCoverImageView.reset();
    tabView.reset();
    leftTabCoverImageView.reset();
    rightTabCoverImageView.reset();
    episodeSegment.reset();
    episodeGridView.reset();
    horizTableView.reset();
    commentTableView.reset();
}

// ---- information stage ----

void DetailPlayerViewController::getDetailInfos() {
    // Observed once: the handler only switches the buttons on.
    if (playingObserver_ < 0) {
        std::weak_ptr<DetailPlayerViewController> weak = self();
        playingObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
            "LMPlayerVideoDidBeginPlayingNotification", nullptr, [weak](const platform::Notification &) {
                if (auto p = weak.lock()) p->videoLoadComplete(Value());
            });
    }
    // Download and share ignore touches until playback begins, when videoLoadComplete lets them
    // through again. This uses the interaction flag and leaves the enabled state free for the
    // rights checks in rspDetailInfos.
    if (downloadButton) downloadButton->setUserInteractionEnabled(false);
    if (shareButton) shareButton->setUserInteractionEnabled(false);
    if (playerPlaceholder) playerPlaceholder->setHidden(false);
    const std::string url = movieData_ ? movieData_->detailUrl().value_or("") : std::string();
    // The request carries the session id next to the address; the reply brings it back in slot 0.
    cv_protoCallReq(Selector("reqDetailInfos:"), Value(platform::Array{Value(url), Value(sessionId_)}));
}

// Handles the reply, an array read purely by position: slot 0 is the session, 1 the result code, 2
// the movie id, and the details follow. The order of steps matters, because the drawing methods
// called here read members that the lines before them have just stored.
void DetailPlayerViewController::rspDetailInfos(const Value &answer) {
    if (!answer.isArray()) return;
    const int sid = static_cast<int>(answer.at(0).intValue());
    // A reply for another session is dropped silently. When the page has no positive id yet, any
    // session is accepted, and the page adopts its id below.
    if (sessionId_ >= 1 && sid != sessionId_) return;
    // A non-zero code, or an array with nothing after the movie id, counts as failure and leads to
    // the retry alert.
    if (answer.at(1).intValue() != 0 || answer.count() <= 2) {
        showFailureAlert();
        return;
    }
    if (reportManager_ || (reportManager_ = ReportManager::sharedInstance()))
        reportManager_->reportPV(8, Value(), Value(movieId_));
    // Guards against a reply for a different title under the same session. Nothing of the page's
    // title data has been changed up to this point.
    if (answer.at(2).intValue() != movieData_->movieId()) return;
    // An empty name in the reply keeps the one copied from the list entry, so the header still has
    // a title.
    if (detailPresent(answer.at(3))) movieData_->setName(answer.at(3).stringValue());
    if (topTitleLabel) topTitleLabel->setTitle(movieData_->name().value_or(""));
    sessionId_ = sid;
    // Has to be stored before setBaseInfo runs, which chooses its captions by movie type.
    movieData_->setMovieType(static_cast<int32_t>(answer.at(9).intValue()));
    movieData_->setBreif(detailText(answer.at(17)));
    displayType_ = static_cast<int>(answer.at(10).intValue());
    updateEpisodeCount_ = static_cast<int>(answer.at(12).intValue());
    totalEpisodeCount_ = static_cast<int>(answer.at(13).intValue());
    versionInfo_ = detailText(answer.at(11));
    EPISODE_COUNT_OF_PAGE_ = totalEpisodeCount_;
    if (videoGenre) videoGenre->setText(detailText(answer.at(8)));
    videoSummaryText_ = trim(detailText(answer.at(16)));
    // Display type 1, the one whose update row counts episodes, gets 10 here; the other types get
    // 2.
    gridViewOfROW_ = displayType_ == 1 ? 10 : 2;
    if (videoDuration) videoDuration->setText(detailText(answer.at(7)) + "/" + detailText(answer.at(6)));
    setScore();
    setBaseInfo(answer);
    setUpdateInfo();
    reqDetailComments();
    // Short videos have no favourite, score, director or artist display, so those controls are
    // disabled or hidden; other titles reveal the label collection instead.
    if (!isShortVideo()) {
        if (labelCollection) labelCollection->setHidden(false);
    } else {
        if (favButton) favButton->setEnabled(false);
        for (const auto &l : {scoreNameLabel, directorTypeLabel, directorValueLabel, artistTypeLabel, artistValueLabel})
            if (l) l->setHidden(true);
    }
    canBeDownloaded_ = answer.at(23).intValue() == 1;
    // Rights only ever switch a button off here. Since videoLoadComplete touches the interaction
    // flag alone, a button disabled at this point stays disabled once playback starts.
    if (!canBeDownloaded_ && downloadButton) downloadButton->setEnabled(false);
    hasCopyright_ = answer.at(24).intValue() == 1;
    if (!hasCopyright_ && shareButton) shareButton->setEnabled(false);
    hasWirelessCopyright_ = answer.at(27).intValue() == 1;
    isFinished_ = answer.at(25).intValue() == 1;
    isTrailer_ = answer.at(26).intValue() == 1;
    // Set before the episode stage starts, and also what the share address is built from later.
    playingEpisodeIndex_ = getPlayEpisodeIndex();
    setFavState();
    getEpisodeInfo();
    reqDetailPoster();
}

// Offers cancel and retry. The alert is stored in failureAlert_ so that the click handler can
// recognise it, and the page itself is its delegate.
void DetailPlayerViewController::showFailureAlert() {
    const std::string cancel = "取消";
    failureAlert_ = std::make_shared<platform::AlertView>("提示", "获取视频信息失败!", shared_from_this(), &cancel,
                                                          std::vector<std::string>{"重试"});
    failureAlert_->show();
}

// Index 0 is cancel and closes the page; index 1 is retry and sends the request again. Clicks from
// any other alert are ignored by comparing addresses. The failure is reported after either choice.
void DetailPlayerViewController::alertView_clickedButtonAtIndex(platform::AlertView &alert, int64_t index) {
    if (&alert != failureAlert_.get()) return;
    auto keep = self(); // closing may release the page's last holder
    // Cleared before acting, because a retry may fail and store a new alert in the same member,
    // which a later reset would throw away. The alert reference must not be used below this line,
    // as its last owner may be gone.
    failureAlert_.reset();
    if (index == 0) backButtonClick(Value());
    else if (index == 1) getDetailInfos();
    if (auto r = ReportManager::sharedInstance())
        r->reportAction(Value("app_xml_failed"), Value("movie id:" + std::to_string(movieId_) + " detail xml failed"));
}

void DetailPlayerViewController::onNetworkChanged(const Value &status) {
    // The first element is the network state, and 0 means that there is no connection.
    networkNotReachable_ = status.at(0).intValue() == 0;
}

// Runs when the player announces that a video has begun. The argument is unused; the observer
// passes an empty value.
void DetailPlayerViewController::videoLoadComplete(const Value &) {
    if (downloadButton) downloadButton->setUserInteractionEnabled(true);
    if (shareButton) shareButton->setUserInteractionEnabled(true);
}

// Closes the session at the caller's request, whatever the data source is, whereas the destructor
// does so only for data source 2.
void DetailPlayerViewController::destroyDetailSession() {
    cv_protoCallReq(Selector("removeDetailSession:"), Value(sessionId_));
}

// ---- header and information ----

void DetailPlayerViewController::initHeader() {
    // The same picture serves the highlighted and the selected state, so the button looks alike
    // while pressed and while selected.
    auto normal = detailBundlePicture("headbar_return_normal");
    auto hover = detailBundlePicture("headbar_return_hover");
    auto background = detailBundlePicture("player_headbar_bg");
    if (backButton) {
        backButton->setImage(normal, platform::kControlStateNormal);
        backButton->setImage(hover, platform::kControlStateHighlighted);
        backButton->setImage(hover, platform::kControlStateSelected);
    }
    if (headBackgroundImageView) headBackgroundImageView->setImage(background);
}

// Shows the score in two labels, the whole part and one decimal. The score is multiplied by ten
// and cut, not rounded: 8.75 becomes 87, shown as "8" and ".7".
void DetailPlayerViewController::setScore() {
    const int t = static_cast<int>(movieData_->score() * 10);
    if (scoreValueLabel1) {
        scoreValueLabel1->setText(std::to_string(t / 10));
        // Must come before the second label is placed, since that label starts at the right edge
        // of this one, and the edge depends on the width of the digits.
        scoreValueLabel1->sizeToFit();
        scoreValueLabel1->setHidden(false);
    }
    if (scoreValueLabel2) {
        Rect f = scoreValueLabel2->frame();
        if (scoreValueLabel1) f.origin.x = scoreValueLabel1->frame().origin.x + scoreValueLabel1->frame().size.width;
        scoreValueLabel2->setFrame(f);
        scoreValueLabel2->setText("." + std::to_string(t % 10));
        scoreValueLabel2->setHidden(false);
    }
}

// Fills two caption and value lines according to the movie type. Slots 4 and 5 hold the first
// caption and value, slots 14 and 15 the second. Types outside 1 to 7 leave the labels as they
// are.
void DetailPlayerViewController::setBaseInfo(const Value &answer) {
    auto setLine = [](const std::shared_ptr<platform::Label> &type, const std::shared_ptr<platform::Label> &value,
                      const std::string &caption, const std::string &text) {
        if (type) type->setText(caption);
        if (value) value->setText(text);
    };
    const int type = movieData_->movieType();
    const bool director = detailPresent(answer.at(4)), artist = detailPresent(answer.at(14));
    switch (type) {
    case 1:
    case 2:
    case 7:
        // For these types a line whose caption is missing is skipped, so its labels keep their
        // present text.
        if (director)
            setLine(directorTypeLabel, directorValueLabel, answer.at(4).stringValue() + ":", detailText(answer.at(5)));
        if (artist)
            setLine(artistTypeLabel, artistValueLabel, answer.at(14).stringValue() + ":", detailText(answer.at(15)));
        break;
    case 3:
    case 6:
        if (director)
            setLine(directorTypeLabel, directorValueLabel, answer.at(4).stringValue() + ":", detailText(answer.at(5)));
        // These types have no second line. It is blanked explicitly so that text from the layout
        // or from an earlier title does not remain.
        setLine(artistTypeLabel, artistValueLabel, "", "");
        break;
    case 4:
        // Types 4 and 5 use a fixed caption, director and region respectively, and take only the
        // value from the reply.
        setLine(directorTypeLabel, directorValueLabel, "导演:", detailText(answer.at(5)));
        setLine(artistTypeLabel, artistValueLabel, "", "");
        break;
    case 5:
        setLine(directorTypeLabel, directorValueLabel, "地区:", detailText(answer.at(5)));
        setLine(artistTypeLabel, artistValueLabel, "", "");
        break;
    default:
        break;
    }
}

// Builds the update row from separate labels, because each piece has its own colour. With display
// type 1, 12 of 40 episodes gives 更新至第, 12, 集/共, 40, 集, while 40 of 40 gives 40, 集全. Display type
// 2 shows the version text as an issue, and other types show the version tag if there is one.
void DetailPlayerViewController::setUpdateInfo() {
    if (!updateInfoView) return;
    // A title loaded after another (a related title) starts on an empty row.
    const std::vector<platform::ViewPtr> old = updateInfoView->subviews();
    // Works through a copy of the child list, since removing a view changes the list that the
    // parent holds.
    for (const auto &v : old) v->removeFromSuperview();
    platform::CGFloat left = 0;
    // Appends one piece to the row. The lambda captures left by reference, and each label moves it
    // to its own right edge, so the order of the calls is the order on screen.
    auto add = [&](const std::string &text, const Color &color) {
        auto label = std::make_shared<platform::Label>(Rect{0, 0, 20, 28});
        label->setBackgroundColor(Color::clearColor());
        label->setTextColor(color);
        label->setText(text);
        // The width has to be fitted before the frame is read, or the next piece would be placed
        // by the starting width of 20.
        adjustsWidthToFitText(*label);
        Rect f = label->frame();
        f.origin.x = left;
        label->setFrame(f);
        left = f.origin.x + f.size.width;
        updateInfoView->addSubview(label);
    };
    if (displayType_ == 2) {
        add("更新至", kDetailInfoGrey);
        add(versionInfo_, kDetailInfoOrange);
        add("期", kDetailInfoGrey);
    } else if (displayType_ == 1) {
        if (updateEpisodeCount_ == totalEpisodeCount_ || isFinished_) {
            add("", kDetailInfoGrey);
            add(std::to_string(updateEpisodeCount_), kDetailInfoLightGrey);
            add("集全", kDetailInfoGrey);
        } else if (movieData_->movieType() == 4) {
            // Movie type 4 shows the current episode without the total.
            add("更新至第", kDetailInfoGrey);
            add(std::to_string(updateEpisodeCount_), kDetailInfoOrange);
            add("集", kDetailInfoGrey);
        } else {
            add("更新至第", kDetailInfoGrey);
            add(std::to_string(updateEpisodeCount_), kDetailInfoOrange);
            add("集/共", kDetailInfoGrey);
            add(std::to_string(totalEpisodeCount_), kDetailInfoLightGrey);
            add("集", kDetailInfoGrey);
        }
    } else {
        const std::string tag = movieData_->versionTag().value_or("");
        if (!tag.empty()) add(tag, kDetailInfoGrey);
    }
}

// ---- favourite, share, back ----

void DetailPlayerViewController::backButtonClick(const Value &) {
    // The presenter may hold the last reference, so this local one keeps the object alive until
    // the method returns.
    auto keep = self();
    if (auto d = AppDelegate::shared())
        if (auto player = d->objPlayerLayer()) player->removePlayer();
    if (auto presenter = dismissDelegate_.lock()) {
        if (isViewLoaded()) view()->removeFromSuperview();
        presenter->removeVideoDetailPage();
    }
}

// The favourite's message in the page, over the middle of the player's
// picture: the page's centre would put it over the player's controls and
// across the information pane beside the player.
void DetailPlayerViewController::favouriteToast(const std::string &message) {
    auto panel = LMPopPanalController::defautPopPanalWithMessage(message, view());
    if (panel && playerPlaceholder) {
        const platform::Rect picture = playerPlaceholder->frame();
        // The controls' height is taken off before halving. With a picture at y 100 that is 400
        // high and controls of 50, the centre lies at 100 + 350 / 2 = 275.
        panel->view()->setCenter({picture.midX(), picture.minY() + (picture.height() - kPlayerControlsHeight) / 2});
    }
}

// Toggles the favourite according to isFaved_. Adding depends on the module's answer, whereas
// removing takes effect on the page without looking at it.
void DetailPlayerViewController::favoriteButtonClick(const Value &) {
    if (!isFaved_) {
        const auto &m = *movieData_;
        // The record has no keys: a value's meaning rests on its position, so the order and the
        // zero placeholders must stay in step with what the receiver of addPlayCollectionItem:
        // expects.
        const platform::Array record{Value(0),
                                     Value(m.movieId()),
                                     Value(0),
                                     Value(episodeCount_),
                                     Value(totalEpisodeCount_),
                                     Value(0),
                                     Value(0),
                                     Value(isFinished_),
                                     Value(0),
                                     Value(0),
                                     Value(static_cast<unsigned>(displayType_)),
                                     Value(m.name().value_or("")),
                                     Value(m.detailUrl().value_or("")),
                                     Value(m.breif().value_or("")),
                                     Value(m.thumbnailPath().value_or("")),
                                     Value(m.score()),
                                     Value(isVIPChannel_)};
        const Value result = cv_protoCallReq(Selector("addPlayCollectionItem:"), Value(record));
        // A refused favourite (or a module that did not answer) keeps the
        // button as it was and says so.
        if (result.isNumber() && result.intValue() == 0) {
            if (favButton) favButton->setImage(cv_imageNamed("detail_player_fav_highlighted"), platform::kControlStateNormal);
            favouriteToast("成功收藏，请到个人中心查看");
            isFaved_ = true;
        } else {
            CVCommonKits::MessageBox("收藏失败！");
        }
    } else {
        cv_protoCallReq(Selector("removePlayCollectionItem:"), Value(movieData_->movieId()));
        if (favButton) favButton->setImage(cv_imageNamed("detail_player_fav_normal"), platform::kControlStateNormal);
        favouriteToast("已取消收藏");
        isFaved_ = false;
    }
    if (auto r = ReportManager::sharedInstance())
        r->reportClick(8, Value(), Value(std::to_string(movieData_->movieId())), Value("side_options_favorite_button"));
    // Despite its name, this is posted after adding, after a refused attempt and after removing
    // alike, so observers cannot conclude from it that a favourite was deleted.
    platform::NotificationCenter::defaultCenter().post("kDetailPageDeleteCollectionNotification", platform::ObjectPtr(),
                                                       Value(0));
}

bool DetailPlayerViewController::getMovieFavInfo() {
    const Value answer = cv_protoCallReq(Selector("getCollectionPlayParamsByMovieAndEpisodeId:"),
                                         Value(platform::Array{Value(movieData_->movieId()), Value(4294967295ull)}));
    // The title counts as a favourite if the collection returns anything at all; the contents of
    // the answer are not read.
    return !answer.isNil();
}

// Takes the state from the collection module instead of the local flag, so that changes made
// outside the page show up too. It runs with the information reply and on each
// player_favorite_update notification.
void DetailPlayerViewController::setFavState() {
    // The observer is installed in baseInit, before initWithMovieData creates the record, so a
    // notification can arrive with none present.
    if (!movieData_) return;
    isFaved_ = getMovieFavInfo();
    if (favButton)
        favButton->setImage(cv_imageNamed(isFaved_ ? "detail_player_fav_highlighted" : "detail_player_fav_normal"),
                            platform::kControlStateNormal);
}

bool DetailPlayerViewController::getBookmarkStatus() {
    return cv_protoCallReq(Selector("movieHasBookmark:"), Value(platform::Array{Value(movieId_), Value(0)})).boolValue();
}

// Chooses the address to share. The VIP channel is tested first and wins over the movie type.
// Types 101 to 103 lead to a general page without the movie id, and everything else gets an
// address for one episode.
std::string DetailPlayerViewController::shareAddress() {
    const int id = movieData_->movieId();
    if (isVIPChannel_ == 1)
        return platform::serviceBaseAddress(platform::ServiceHostKind::MobileVipPlaySite) + "/play.html?movieid=" +
               std::to_string(id) + "&fref=ipad";
    const std::string mobile = platform::serviceBaseAddress(platform::ServiceHostKind::MobileWebSite);
    switch (movieData_->movieType()) {
    case 101: return mobile + "/ent.html";
    case 102: return mobile + "/news.html";
    case 103: return mobile + "/mtv.html";
    default: break;
    }
    // The path groups titles by thousands: id 123456 with sub id 789 gives
    // /v/123/123456/789.shtml. Without a playing episode the first one is used, and if it cannot
    // be found the sub id is 0.
    auto e = getEpisodeDataAtEpisodeIndex(playingEpisodeIndex_ < 0 ? 0 : playingEpisodeIndex_);
    return platform::serviceBaseAddress(platform::ServiceHostKind::VideoSite) + "/v/" + std::to_string(id / 1000) +
           "/" + std::to_string(id) + "/" + std::to_string(e ? e->subid() : 0) + ".shtml";
}

// Opens the share sheet for the current title. It reads movieData_ without a test, so the page
// must have been made by initWithMovieData.
void DetailPlayerViewController::shareButtonClick(const Value &) {
    const int index = playingEpisodeIndex_ < 0 ? 0 : playingEpisodeIndex_;
    auto episode = getEpisodeDataAtEpisodeIndex(index);
    const std::string address = shareAddress();
    // A new controller is made for every share and replaces the previous one, so no text is
    // carried over from an earlier sheet.
    weiboShareController_ = WeiBoViewController::initWithNibName("WeiBoViewController");
    const auto &m = *movieData_;
    // Ordinary titles share their name, summary and thumbnail. A short video shares text only: the
    // title of the playing episode, or the movie's name when nothing is playing.
    if (!isShortVideo()) {
        weiboShareController_->initMovieInfo(m.name().value_or(""), m.breif().value_or(""),
                                             m.thumbnailPath().value_or(""), address, false);
    } else if (playingEpisodeIndex_ < 0) {
        weiboShareController_->initMovieInfo(m.name().value_or(""), "", "", address, false);
    } else {
        auto playing = getEpisodeDataAtEpisodeIndex(playingEpisodeIndex_);
        weiboShareController_->initMovieInfo(playing ? playing->title().value_or("") : std::string(), "", "", address,
                                             false);
    }
    if (auto d = AppDelegate::shared())
        if (auto ui = d->objUILayer()) ui->presentModalFormSheetWith(weiboShareController_, true);
    if (auto r = ReportManager::sharedInstance())
        r->reportClick(8, Value(), Value(std::to_string(m.movieId())), Value("share_button"));
}
