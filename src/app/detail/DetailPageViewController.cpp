/*
 * Creates and tears down a title's detail page, lays out its information column and keeps its
 * viewing state current. initWithMovieData obtains the session id and subscribes the page to
 * answers and notifications, viewDidLoad requests the details and makes the three episode
 * choosers, and the destructor undoes the subscriptions. The column is laid out from top to bottom
 * through the shared beginYOfnextItem_: setUpdateInfo starts it, setArtistInfoByTypeName moves it
 * on, and setIntroduction uses it to place the introduction and bottomView. Playback, login and
 * VIP events come back through handlers that refresh the buttons and episode flags.
 */
#include "app/detail/DetailPageViewController.h"

#include "app/account/Weibo/WeiBoViewController.h"
#include "app/detail/DetailPlayerViewController.h"
#include "app/detail/MovieScrollViewController.h"
#include "app/detail/ScrollPageViewController.h"
#include "app/detail/UIUnderlinedTextButton.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/UILabel+CV.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVAssist/CVReporter.h"
#include "logic/ReportManager.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/strings.h"
#include "platform/media/os_services.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "widgets/CVSegmentedControl.h"
#include "widgets/UIImage+CVUI.h"

PLATFORM_DEFINE_CLASS(DetailPageViewController, platform::ViewController)

using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

// The answers the page receives from its creation to its end.
constexpr const char *kPageAnswers[] = {"rspDetailInfos:",         "rspDetailPoster:",
                                        "rspDetailComments:",      "rspDetailEpisodes:",
                                        "rspDetailEpisodePoster:", "rspDetailRelatives:",
                                        "rspDetailRelativePoster:", "onNetworkChanged:",
                                        "rspGotBeforeBatchAdsInDetail:", "rspMovieVipResult:"};

// Counted in UTF-16 units, not bytes, so a Chinese character in the basic plane counts as one.
constexpr size_t kTitleLimit = 20;
// UTF-16 units of the introduction kept while it is folded.
constexpr size_t kIntroSectionLimit = 120;

// Changes only the y of the frame. A null view is ignored, so callers can pass outlets without
// testing them.
void moveTop(const platform::ViewPtr &v, platform::CGFloat y) {
    if (!v) return;
    Rect f = v->frame();
    f.origin.y = y;
    v->setFrame(f);
}

// An empty user id, the text "0" and an answer that is not a string all count as nobody being
// logged in.
bool nobodyLoggedIn() {
    const Value id = cv_protoCallGet(Selector("userId:"));
    const std::string text = id.isString() ? id.stringValue() : std::string();
    return text.empty() || text == "0";
}

} // namespace

// Fills the class's table of selectors and outlets. The static initialiser makes this happen once,
// however many pages are constructed. Selectors are matched by text, so a name here must equal the
// one used in Selector(...) elsewhere, including its colon.
void DetailPageViewController::registerMethods() {
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.add("rspDetailInfos:", &DetailPageViewController::rspDetailInfos);
        c.add("rspDetailEpisodes:", &DetailPageViewController::rspDetailEpisodes);
        c.add("rspDetailPoster:", &DetailPageViewController::rspDetailPoster);
        c.add("rspDetailRelatives:", &DetailPageViewController::rspDetailRelatives);
        c.add("rspDetailRelativePoster:", &DetailPageViewController::rspDetailRelativePoster);
        c.add("rspGotBeforeBatchAdsInDetail:", &DetailPageViewController::rspGotBeforeBatchAdsInDetail);
        c.add("rspMovieVipResult:", &DetailPageViewController::rspMovieVipResult);
        c.add("onNetworkChanged:", &DetailPageViewController::onNetworkChanged);
        c.add("onPlayVideoEnd:", &DetailPageViewController::onPlayVideoEnd);
        c.add("retryDetailInfos:", &DetailPageViewController::retryDetailInfos);
        c.add("enableClickedAgain:", &DetailPageViewController::enableClickedAgain);
        c.add("hideImage", &DetailPageViewController::hideImage);
        c.add("addNextBatchTask:", &DetailPageViewController::addNextBatchTask);
        c.add("downloadButtonClick:", &DetailPageViewController::downloadButtonClick);
        c.add("playButtonClick:", &DetailPageViewController::playButtonClick);
        c.add("onWeiboShareBtnClick:", &DetailPageViewController::onWeiboShareBtnClick);
        c.add("onFavoriteBtnClick:", &DetailPageViewController::onFavoriteBtnClick);
        c.add("unfoldIntroTextButtonClick:", &DetailPageViewController::unfoldIntroTextButtonClick);
        c.add("vipLoginBtnClicked:", &DetailPageViewController::vipLoginBtnClicked);
        c.add("onPosterFrameClick:", &DetailPageViewController::onPosterFrameClick);
        c.add("onDisplayLevelValueChanged:", &DetailPageViewController::onDisplayLevelValueChanged);
        // These names are declared without a member function being bound to them here.
        for (const char *sel : {"alertView:clickedButtonAtIndex:", "tableView:didSelectCellAtIndex:",
                                "animationDidStart:", "animationDidStop:finished:", "downloadViewDismiss",
                                "lmPopPanalCtrl:clickedButtonAtIndex:", "lmPopPanalcancelButtonClick:"})
            c.declare(sel);
        // Each outlet ties a text name to a member pointer. The layout methods below test these
        // pointers, so a view that was not connected is passed over.
        c.outlet("titleLabel", &DetailPageViewController::titleLabel);
        c.outlet("scoreLabel", &DetailPageViewController::scoreLabel);
        c.outlet("directorTypeLabel", &DetailPageViewController::directorTypeLabel);
        c.outlet("directorValueLabel", &DetailPageViewController::directorValueLabel);
        c.outlet("yearLabel", &DetailPageViewController::yearLabel);
        c.outlet("areaLabel", &DetailPageViewController::areaLabel);
        c.outlet("typeLabel", &DetailPageViewController::typeLabel);
        c.outlet("baseInfoView", &DetailPageViewController::baseInfoView);
        c.outlet("updateInfoView", &DetailPageViewController::updateInfoView);
        c.outlet("updateInfoLabel1", &DetailPageViewController::updateInfoLabel1);
        c.outlet("updateInfoLabel2", &DetailPageViewController::updateInfoLabel2);
        c.outlet("updateInfoLabel3", &DetailPageViewController::updateInfoLabel3);
        c.outlet("artistTypeLabel", &DetailPageViewController::artistTypeLabel);
        c.outlet("artistValueLabel", &DetailPageViewController::artistValueLabel);
        c.outlet("introInfoView", &DetailPageViewController::introInfoView);
        c.outlet("introLabel", &DetailPageViewController::introLabel);
        c.outlet("introTextButton", &DetailPageViewController::introTextButton);
        c.outlet("bottomView", &DetailPageViewController::bottomView);
        c.outlet("posterImageView", &DetailPageViewController::posterImageView);
        c.outlet("posterFrameImageView", &DetailPageViewController::posterFrameImageView);
        c.outlet("posterCornerView", &DetailPageViewController::posterCornerView);
        c.outlet("playButton", &DetailPageViewController::playButton);
        c.outlet("downloadButton", &DetailPageViewController::downloadButton);
        c.outlet("shareButton", &DetailPageViewController::shareButton);
        c.outlet("favButton", &DetailPageViewController::favButton);
        c.outlet("vipLoginBtn", &DetailPageViewController::vipLoginBtn);
        c.outlet("relativeLabel", &DetailPageViewController::relativeLabel);
        return true;
    }();
    (void)once;
}

// The nib name given here is a default that initWithNibName replaces.
DetailPageViewController::DetailPageViewController()
    : platform::ViewController(std::optional<std::string>("DetailPageView")) {
    registerMethods();
}

// The choosers and the strip are detached before they are released: one that is still held
// elsewhere must not keep pointing at a page that is going away.
DetailPageViewController::~DetailPageViewController() {
    for (const auto &chooser : {playController_, downloadController_, advanceController_})
        if (chooser) chooser->setParent(nullptr);
    playController_.reset();
    downloadController_.reset();
    advanceController_.reset();
    if (relativeTableView_) {
        relativeTableView_->setDataSource(nullptr);
        relativeTableView_->setTableDelegate(nullptr);
        relativeTableView_.reset();
    }
    playerViewController_.reset();
    auto &center = platform::NotificationCenter::defaultCenter();
    // These are the tokens stored by initWithMovieData; an observer left behind would stay in the
    // centre for nothing.
    for (int token : observerTokens_) center.removeObserver(token);
    // Ends the session whose id was obtained in initWithMovieData.
    cv_protoCallReq(Selector("removeDetailSession:"), Value(sessionId_));
    // Handlers are removed by raw pointer, because no shared pointer to the page can be obtained
    // in its destructor. Using the same list as the registration keeps the two in step.
    for (const char *sel : kPageAnswers) cv_protoUnregHandlerOf(this, Selector(sel));
    // No strong reference to the page is left here: the reporter drops the
    // nodes of objects that are gone, this page's among them.
    cv_unregCVReporterObj(nullptr);
}

// Handlers are registered here and not in the constructor, since registration is given a shared
// pointer, which exists only after make_shared has returned.
std::shared_ptr<DetailPageViewController> DetailPageViewController::initWithNibName(const std::string &nib) {
    auto page = std::make_shared<DetailPageViewController>();
    page->setNibName(std::optional<std::string>(nib));
    // Lets the first tap on a related title through; tableView_didSelectCellAtIndex clears it for
    // a short time after opening a page.
    page->anotherClickedEnabled_ = true;
    for (const char *sel : kPageAnswers) cv_protoRegHandlerOf(page, Selector(sel));
    return page;
}

// Prepares a page with only the address and score known; title, poster path and introduction start
// empty. A null movie gives an empty address and a score of 0.
std::shared_ptr<DetailPageViewController>
DetailPageViewController::initWithMovieData(const std::shared_ptr<MovieData> &movie) {
    auto page = initWithNibName("DetailPageView");
    if (!page) return nullptr;
    page->detailUrl_ = movie ? movie->detailUrl().value_or("") : std::string();
    page->score_ = movie ? movie->score() : 0;
    page->posterPath_.clear();
    // The id goes out with requests and is compared when answers return, which lets several open
    // pages tell their answers apart.
    page->sessionId_ = static_cast<int>(cv_protoCallGet(Selector("getGeneratedSessionId:")).intValue());
    page->movieTitle_.clear();
    page->movieShortIntro_.clear();
    page->isVipMovie_ = 0;
    page->canBeDownloaded_ = true;
    page->episodesDict_.clear();
    page->introIsFolded_ = true;
    page->networkNotReachable_ = false;
    // The observers capture a weak pointer. A strong one held by the notification centre would
    // keep the page alive, and the destructor that removes the observers would not run.
    std::weak_ptr<DetailPageViewController> weak = page;
    auto &center = platform::NotificationCenter::defaultCenter();
    page->observerTokens_.push_back(center.addObserver("mvsn", nullptr, [weak](const platform::Notification &n) {
        if (auto p = weak.lock()) p->onMovieSeenFromPlayer(n.userInfo);
    }));
    page->observerTokens_.push_back(
        center.addObserver("ilmLoginSuccess", nullptr, [weak](const platform::Notification &n) {
            if (auto p = weak.lock()) p->userLoginSuccessNotication(n.userInfo);
        }));
    return page;
}

// ---- life cycle ----

void DetailPageViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    reqDetailInfos();
    auto page = self();
    // The three choosers differ only in whether they can download. The lambda captures by
    // reference and is used only within this method.
    auto make = [&](bool download) {
        auto chooser = std::make_shared<EpisodeViewController>();
        chooser->setParent(page);
        chooser->setCanDownload(download);
        return chooser;
    };
    playController_ = make(false);
    downloadController_ = make(true);
    advanceController_ = make(false);
    if (introTextButton) introTextButton->setHidden(true);
    // Any value but 1 would do as a start here for telling it apart from grantVipViewing, which
    // sets 1.
    canSee_ = -1;
    reportManager_ = ReportManager::sharedInstance();
}

void DetailPageViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // The page name has to match the one in viewWillDisappear, since the two calls mark the start
    // and end of the same page view.
    platform::AnalyticsService::beginLogPageView("PageDetail");
}

void DetailPageViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    platform::AnalyticsService::endLogPageView("PageDetail");
}

// Releases what viewDidLoad and rspDetailRelatives created, cutting the links back to the page
// first. Clearing relativeTableView_ also matters for later: rspDetailRelatives builds no strip
// while it is set.
void DetailPageViewController::viewDidUnload() {
    for (const auto &chooser : {playController_, downloadController_, advanceController_})
        if (chooser) chooser->setParent(nullptr);
    playController_.reset();
    downloadController_.reset();
    advanceController_.reset();
    if (relativeTableView_) {
        relativeTableView_->setDataSource(nullptr);
        relativeTableView_->setTableDelegate(nullptr);
        relativeTableView_.reset();
    }
}

// Accepts the two landscape orientations and refuses the rest.
bool DetailPageViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeRight ||
           orientation == platform::InterfaceOrientationLandscapeLeft;
}

// The empty body ends the touch here; it is not passed to the base class.
void DetailPageViewController::touchesEnded(const platform::TouchSet &, platform::Event *) {}

// ---- events ----

void DetailPageViewController::onNetworkChanged(const Value &status) {
    // A first entry of 0 means no connection. The flag is read when a related title is tapped, and
    // the alert is then shown instead of a page.
    networkNotReachable_ = status.at(0).intValue() == 0;
}

// The notification reaches every page that observes it, so only a numeric id equal to this page's
// movie is acted on.
void DetailPageViewController::onMovieSeenFromPlayer(const Value &movieId) {
    if (!movieId.isNumber() || movieId.intValue() != movieId_) return;
    onPlayVideoEnd(Value());
}

// Brings the page up to date after playback. The seen index and bookmark are read again before the
// play button is set and the episodes are shown, so both follow the new values.
void DetailPageViewController::onPlayVideoEnd(const Value &) {
    setFavState();
    episodeSeenIndex_ = getPlayEpisodeIndex();
    haveBookmark_ = getBookmarkStatus();
    setPlayButtonStatus();
    if (playController_) playController_->reloadCurrentEpisodes();
    showProperEpisodes();
    // Compares each cached episode's flag with whether its download task exists and corrects it
    // when they differ. The dictionary can have gaps, so an index without an entry is skipped.
    for (int i = 0; i < episodeCount_; ++i) {
        auto it = episodesDict_.find(i);
        if (it == episodesDict_.end() || !it->second) continue;
        auto episode = it->second;
        const bool exists = isEpisodeDownloadTaskExist(episode);
        if (exists != episode->downloaded()) {
            episode->setDownloaded(exists);
            episodesDict_[i] = episode;
        }
    }
    // Only a title with a single episode and display type 0 has its download button refreshed
    // here.
    if (episodeCount_ == 1 && displayType_ == 0) setDownloadButtonStatus();
}

void DetailPageViewController::userLoginSuccessNotication(const Value &) {
    // The login can still leave no usable user id, so the button's visibility follows the id and
    // not the mere arrival of the notification.
    if (vipLoginBtn) vipLoginBtn->setHidden(!nobodyLoggedIn());
    checkVipRights();
}

// Viewing is granted only if the third entry is 1 and the title itself is marked as VIP. Shorter
// answers are ignored.
void DetailPageViewController::rspMovieVipResult(const Value &answer) {
    if (!answer.isArray() || answer.count() < 3) return;
    if (answer.at(2).intValue() == 1 && isVipMovie_ == 1) grantVipViewing();
}

// ---- information column ----

void DetailPageViewController::setMovieTitle() {
    // A title of 25 units shows its first 20 followed by three dots; one of exactly 20 is shown
    // whole. The label is then fitted to its text, and setMovieScore reads that width, so the
    // title has to be set first.
    if (!titleLabel) return;
    if (platform::utf16Length(movieTitle_) <= kTitleLimit) titleLabel->setText(movieTitle_);
    else titleLabel->setText(platform::substringToIndex(movieTitle_, kTitleLimit) + "...");
    adjustsWidthToFitText(*titleLabel);
}

void DetailPageViewController::setMovieScore() {
    if (!scoreLabel) return;
    Rect f = scoreLabel->frame();
    // The score follows the title with a gap of 20: a title at x 30 that is 200 wide puts it at
    // 250.
    if (titleLabel) f.origin.x = titleLabel->frame().origin.x + titleLabel->frame().size.width + 20;
    scoreLabel->setFrame(f);
    // The score is single precision: a stored 0.1 lies just above the double
    // 0.1 and is shown.
    if (static_cast<double>(score_) > 0.1)
        scoreLabel->setText(platform::format("%.1f", {Value(static_cast<double>(score_))}));
}

// Hides the director row and moves baseInfoView up to that row's y, so that no empty line remains.
void DetailPageViewController::hideDirectorInfo() {
    if (directorTypeLabel) directorTypeLabel->setHidden(true);
    if (directorValueLabel) directorValueLabel->setHidden(true);
    if (baseInfoView && directorTypeLabel) moveTop(baseInfoView, directorTypeLabel->frame().origin.y);
}

// Starts the column at the artist row's y and writes the update line by display type: 2 shows an
// issue, 1 shows episode counts, and the others hide the line. It must run before
// setArtistInfoByTypeName and setIntroduction, which continue from beginYOfnextItem_.
void DetailPageViewController::setUpdateInfo() {
    beginYOfnextItem_ = artistTypeLabel ? artistTypeLabel->frame().origin.y : 0;
    auto text = [](const std::shared_ptr<platform::Label> &l, const std::string &t) {
        if (l) l->setText(t);
    };
    bool three = false;
    if (displayType_ == 2) {
        text(updateInfoLabel1, "更新至");
        text(updateInfoLabel2, versionInfo_);
        text(updateInfoLabel3, " 期");
        three = true;
    } else if (displayType_ == 1) {
        // Stays -1 while the series is incomplete. With 24 of 24 episodes it becomes 24; with a
        // total of 0, the finished flag set and 12 episodes it becomes 12. With 10 of 24 it stays
        // -1 and the three labels read "更新至第", "10" and " 集 / 共24集".
        int whole = -1;
        if (episodeCount_ == totalEpisodeCount_) whole = totalEpisodeCount_;
        else if (totalEpisodeCount_ == 0 && isFinished_) whole = episodeCount_;
        if (whole >= 0) {
            text(updateInfoLabel1, platform::format("%d集全", {Value(whole)}));
            // The complete form fits in the first label, so the other two are hidden.
            if (updateInfoLabel2) updateInfoLabel2->setHidden(true);
            if (updateInfoLabel3) updateInfoLabel3->setHidden(true);
        } else {
            text(updateInfoLabel1, "更新至第");
            text(updateInfoLabel2, platform::format("%d", {Value(episodeCount_)}));
            // Movie type 4 leaves out the total and shows only the episode unit.
            text(updateInfoLabel3,
                 movieType_ == 4 ? std::string(" 集") : platform::format(" 集 / 共%d集", {Value(totalEpisodeCount_)}));
            three = true;
        }
    } else {
        if (updateInfoView) updateInfoView->setHidden(true);
        // The hidden line gives its space back: an artist row at y 100 makes the next item start
        // at 82.
        beginYOfnextItem_ -= 18;
        return;
    }
    // Only the three-label form needs placing side by side.
    if (!three || !updateInfoLabel1 || !updateInfoLabel2 || !updateInfoLabel3) return;
    updateInfoLabel2->setHidden(false);
    updateInfoLabel3->setHidden(false);
    // The first two labels are fitted before their widths are read. With the first at x 10 and
    // widths of 60 and 20, the second starts at 70 and the third at 90.
    adjustsWidthToFitText(*updateInfoLabel1);
    adjustsWidthToFitText(*updateInfoLabel2);
    Rect f2 = updateInfoLabel2->frame();
    f2.origin.x = updateInfoLabel1->frame().origin.x + updateInfoLabel1->frame().size.width;
    updateInfoLabel2->setFrame(f2);
    Rect f3 = updateInfoLabel3->frame();
    f3.origin.x = f2.origin.x + f2.size.width;
    updateInfoLabel3->setFrame(f3);
}

// Places the row at the current position and moves on by 14 for the next item. An empty caption
// hides both labels and leaves the position alone, and setIntroduction checks for that hidden
// state.
void DetailPageViewController::setArtistInfoByTypeName(const std::string &caption, const std::string &names) {
    if (caption.empty()) {
        if (artistTypeLabel) artistTypeLabel->setHidden(true);
        if (artistValueLabel) artistValueLabel->setHidden(true);
        return;
    }
    moveTop(artistTypeLabel, beginYOfnextItem_);
    moveTop(artistValueLabel, beginYOfnextItem_);
    beginYOfnextItem_ += 14;
    if (artistTypeLabel) artistTypeLabel->setText(caption + "：");
    if (artistValueLabel) artistValueLabel->setText(names);
}

// Shows the introduction folded or whole and places bottomView beneath it, or closes the gap when
// there is no text.
void DetailPageViewController::setIntroduction() {
    std::string intro;
    // Line breaks are removed byte by byte, which cannot split a character in UTF-8, where these
    // two values occur only as themselves. The cleaned text is stored back, so text made only of
    // line breaks counts as empty.
    for (char ch : movieFullIntro_)
        if (ch != '\r' && ch != '\n') intro += ch;
    movieFullIntro_ = intro;
    if (intro.empty()) {
        if (introInfoView) introInfoView->setHidden(true);
        // With the artist row hidden as well, bottomView moves up a further 15.
        if (artistTypeLabel && artistTypeLabel->isHidden()) beginYOfnextItem_ -= 15;
        moveTop(bottomView, beginYOfnextItem_);
        return;
    }
    if (introInfoView) {
        moveTop(introInfoView, beginYOfnextItem_);
        introInfoView->setHidden(false);
        // Read after introInfoView has been moved, so bottomView starts exactly at its new lower
        // edge.
        moveTop(bottomView, introInfoView->frame().origin.y + introInfoView->frame().size.height);
    }
    if (!introLabel) return;
    // The whole text is set and measured first, because only its fitted height tells whether
    // folding is needed.
    introLabel->setText(std::string(kIntroIndent) + intro);
    fitIntroLabel();
    if (introLabel->frame().size.height > kFoldedIntroHeight) {
        // Text that is too tall is cut to its first 120 units and marked with an ellipsis, then
        // the label is fitted again for the shorter text. Text that fits stays whole and needs no
        // unfold button.
        movieIntroSection_ = platform::substringToIndex(intro, kIntroSectionLimit);
        introLabel->setText(std::string(kIntroIndent) + movieIntroSection_ + "……");
        fitIntroLabel();
        if (introTextButton) introTextButton->setHidden(false);
        // Keeps the flag in agreement with the shortened text now on screen.
        introIsFolded_ = true;
    } else if (introTextButton) {
        introTextButton->setHidden(true);
    }
}

// The badge must equal one of the listed texts exactly. An empty or unknown one leaves the corner
// picture as it was.
void DetailPageViewController::setPosterCorner(const std::string &badge) {
    if (badge.empty() || !posterCornerView) return;
    static const std::pair<const char *, const char *> kBadges[] = {{"720P", "movie_poster_corner_720p"},
                                                                     {"1080P", "movie_poster_corner_1080p"},
                                                                     {"片花", "movie_poster_corner_trailer"},
                                                                     {"付费", "vip_movie_type"}};
    for (const auto &[text, picture] : kBadges)
        if (badge == text) {
            posterCornerView->setImage(cv_imageNamed(picture));
            return;
        }
}

void DetailPageViewController::setFavState() {
    // The state is read again instead of being toggled, so the button also follows changes made
    // outside this page.
    isFaved_ = getMovieFavInfo();
    if (favButton)
        favButton->setImage(cv_imageNamed(isFaved_ ? "detail_fav_highlighed" : "detail_fav_normal"),
                            platform::kControlStateNormal);
}

// ---- the member's VIP state ----

void DetailPageViewController::checkVipRights() {
    // Titles not marked as VIP need no check and keep their buttons as they are.
    if (isVipMovie_ == 0) return;
    const Value login = cv_protoCallGet(Selector("isLogined:"));
    // Without a login only the play button is refreshed; the VIP information is not asked for.
    if (login.at(0).intValue() != 1) {
        setPlayButtonStatus();
        return;
    }
    const Value vip = cv_protoCallGet(Selector("getUserMovieVipInfo"));
    if (vip.at(1).intValue() == 1) {
        // A missing link in this chain merely skips the removal of the other pages;
        // grantVipViewing below runs either way.
        if (auto d = AppDelegate::shared())
            if (auto ui = d->objUILayer())
                if (auto root = ui->ctrlApp())
                    if (auto scroller = root->movieScrollViewCtrl()) scroller->removeAllExceptFirstDetailViewController();
        grantVipViewing();
    }
}

// Shared by checkVipRights and rspMovieVipResult. canSee_ is set before the play button is
// refreshed, so that the refresh happens with the granted state in place.
void DetailPageViewController::grantVipViewing() {
    if (vipLoginBtn) vipLoginBtn->setHidden(true);
    canSee_ = 1;
    setPlayButtonStatus();
}

// ---- shared helpers ----

void DetailPageViewController::reportClick(const Value &ids, const std::string &clickId) {
    // The manager is fetched here if it has not been set yet, and without one the click goes
    // unreported.
    if (!reportManager_) reportManager_ = ReportManager::sharedInstance();
    if (reportManager_) reportManager_->reportClick(8, ids, Value(std::to_string(movieId_)), Value(clickId));
}

void DetailPageViewController::showNoNetworkAlert() {
    // The button text is a named local because the alert's constructor takes its address.
    const std::string ok = "确定";
    auto alert = std::make_shared<platform::AlertView>("提示", "网络未连接！", nullptr, &ok, std::vector<std::string>{});
    alert->show();
}

// Locks the weak link to the parent for the length of the call; null means the parent is gone.
std::shared_ptr<platform::View> DetailPageViewController::parentView() const {
    auto p = parent_.lock();
    return p ? p->view() : nullptr;
}

void DetailPageViewController::fitIntroLabel() {
    if (!introLabel) return;
    // The width is restored before each fit, since sizeToFit may have narrowed the label for an
    // earlier text. An introInfoView 600 wide with the label at x 20 gives 580 to wrap in.
    if (introInfoView) {
        Rect f = introLabel->frame();
        f.size.width = introInfoView->frame().size.width - f.origin.x;
        introLabel->setFrame(f);
    }
    introLabel->sizeToFit();
}
