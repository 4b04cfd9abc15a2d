// The detail page's downloads: the download button (a title of one video
// downloads at once or through the definition panel, a title of several
// opens the episode chooser), the tasks themselves, and the button's picture
// and the title line kept in step with the playing episode.
#include <algorithm>

#include "app/detail/DetailPlayerViewController.h"
#include "app/detail/EpisodeViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/CVAlertViewManager.h"
#include "app/shell/LMPopPanalController.h"
#include "app/shell/PlayerLayer.h"
#include "app/shell/UILayer.h"
#include "app/shell/UIViewController+PopUp.h"
#include "framework/CV/CVCategories.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/strings.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/button.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image_view.h"
#include "player/panels/LumoCoreTextLabel.h"
#include "widgets/CVActivityIndicatorView.h"
#include "widgets/CVSegmentedControl.h"
#include "widgets/UIImage+CVUI.h"

using platform::Color;
using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

// Walks from the app delegate through the UI layer to the root controller. A missing link gives
// null, so callers test the result before they show or hide anything on it.
std::shared_ptr<AppViewController> pageRootController() {
    auto d = AppDelegate::shared();
    auto ui = d ? d->objUILayer() : nullptr;
    return ui ? ui->ctrlApp() : nullptr;
}

// Gives null when the delegate is not there. addDownloadController tests for this before it reads
// the playing state or pauses.
std::shared_ptr<PlayerLayer> pagePlayerLayer() {
    auto d = AppDelegate::shared();
    return d ? d->objPlayerLayer() : nullptr;
}

// A reply that is not a number counts as 0 bytes.
uint64_t pageByteCount(const Value &v) { return v.isNumber() ? static_cast<uint64_t>(v.intValue()) : 0; }

// The address a part offers for a level: that level's, else the first of
// the higher levels up to 4, else the first of the lower ones down to 1.
std::string partAddressForLevel(const platform::Dictionary &part, int level) {
    // A level counts as offered only if its key, the number as text, holds a non-empty string. A
    // missing key, another type and an empty string are all treated alike.
    auto at = [&](int l) -> std::string {
        auto it = part.find(std::to_string(l));
        return it != part.end() && it->second.isString() ? it->second.stringValue() : std::string();
    };
    if (std::string a = at(level); !a.empty()) return a;
    // Higher levels are tried before lower ones. For level 2 and a part with keys "1" and "4", the
    // search looks at 2, 3 and 4 and returns the address under "4", not the one under "1".
    for (int l = level + 1; l <= 4; ++l)
        if (std::string a = at(l); !a.empty()) return a;
    // The start is capped at 4, so that a level above 5 does not look up keys beyond the known
    // range: level 7 starts at 4, not at 6.
    for (int l = std::min(level - 1, 4); l >= 1; --l)
        if (std::string a = at(l); !a.empty()) return a;
    return {};
}

// Levels above the device's limit leave the array (a first-generation
// tablet downloads up to level 2, system 8.0 and later up to level 3).
void applyLevelLimit(platform::Array &levels, bool onlyLevel2) {
    const bool from8 = platform::floatValue(platform::Device::current().systemVersion()) >= 8.0f;
    // A device under neither limit keeps its array as it is.
    if (!onlyLevel2 && !from8) return;
    // The level 2 limit wins when both apply, so such a device stays at 2 on system 8.0 as well.
    const int64_t limit = onlyLevel2 ? 2 : 3;
    // Edits the caller's array in place and keeps the order: {1, 2, 3, 4} with limit 3 becomes {1,
    // 2, 3}. A second call changes nothing, so it can run on each click.
    levels.erase(std::remove_if(levels.begin(), levels.end(), [&](const Value &l) { return l.intValue() > limit; }),
                 levels.end());
}

} // namespace

// Ties selector names to members, so that a call by name finds its method. The tap recognizer of
// the definition panel, for one, names "removeTabbar:", so the strings must stay the same on both
// sides.
void DetailPlayerViewController::registerDownloadMethods() {
    platform::Class &c = DetailPlayerViewController::staticClass();
    c.add("onDisplayLevelValueChanged:", &DetailPlayerViewController::onDisplayLevelValueChanged);
    c.add("removeTabbar:", &DetailPlayerViewController::removeTabbar);
    c.add("hideImage", &DetailPlayerViewController::hideImage);
    c.add("downloadViewDismiss", &DetailPlayerViewController::downloadViewDismiss);
}

bool DetailPlayerViewController::onlySupportDownloadLevel2() { return deviceModel() == 9; }

// The checks run from general to specific: network, then region, then the title itself. Each
// failed check shows its message and returns, so nothing below it runs. What remains is either the
// direct path for one video or the episode chooser.
void DetailPlayerViewController::downloadButtonClick(const Value &) {
    if (networkNotReachable_) {
        const std::string ok = "确定";
        auto alert = std::make_shared<platform::AlertView>("提示", "网络未连接！", nullptr, &ok, std::vector<std::string>{});
        alert->show();
        return;
    }
    if (cv_protoCallGet(Selector("getIsAboardIp:")).boolValue()) {
        CVAlertViewManager::sharedAlertViewManager()->showAlertView("本视频仅限中国大陆范围下载");
        return;
    }
    // Both conditions must hold for the direct path. A title with one episode but another display
    // type still gets the chooser.
    if (updateEpisodeCount_ < 2 && displayType_ == 0) {
        // The record may be null when the episode list is empty. That case is reported further
        // down together with an empty level array.
        auto e = getEpisodeDataAtIndex(0);
        if (e && e->downloaded()) {
            LMPopPanalController::defautPopPanalWithMessage("下载任务已存在！", view());
            return;
        }
        // The limit has to come before the size is tested, because the shortened array decides the
        // path. With levels {2, 3} and limit 2 only {2} is left, so the download starts at once
        // and no panel opens.
        applyLevelLimit(displayLevelArray_, onlySupportDownloadLevel2());
        // A title whose episode list is empty has nothing to download.
        if (displayLevelArray_.empty() || !e) {
            LMPopPanalController::defautPopPanalWithMessage("下载失败！", view());
        } else if (displayLevelArray_.size() == 1) {
            downloadMovieOnDisplayLevel(static_cast<int>(displayLevelArray_[0].intValue()));
        } else {
            addDisplayLevelPannel();
        }
        return;
    }
    auto chooser = std::make_shared<EpisodeViewController>();
    // The member is set before addDownloadController, which takes the chooser from there. The end
    // of an asynchronous run of tasks reports to the same member.
    downloadController_ = chooser;
    chooser->setParent(self());
    chooser->setCanDownload(true);
    // The chooser gets its counts, display type and title before it is shown, since
    // addDownloadController goes straight on to reload it and to choose its first page.
    chooser->setDownloadViewDelegate(self());
    chooser->setUpdateEpisodeCount(updateEpisodeCount_);
    chooser->setAdvanceEpisodeCount(advanceEpisodeCount_);
    chooser->setDisplayType(displayType_);
    chooser->setMaxRowCount(maxRowCount_);
    chooser->setMovieTitle(movieData_ ? movieData_->name().value_or("") : std::string());
    chooser->setMovieId(movieId_);
    chooser->setPosterImage(posterImage_);
    addDownloadController();
}

// ---- the definition panel ----

void DetailPlayerViewController::addDisplayLevelPannel() {
    // The panel is placed from the button's frame and hung into the page's view, so neither can be
    // missing.
    if (!downloadButton || !isViewLoaded()) return;
    // Segment i stands for entry i of displayLevelArray_. onDisplayLevelValueChanged uses the
    // selected index on that same array, so the array must not be reordered while the bar is up.
    auto bar = makeDisplayLevelBar(displayLevelArray_, 1, shared_from_this());
    tabbar_ = bar;

    // The clear mask lies under the bar and catches taps beside it, which close the panel through
    // removeTabbar. It starts at the view's origin, so frames inside it equal frames in the page's
    // view.
    auto mask = std::make_shared<platform::View>(Rect{0, 0, 1024, 1024});
    mask->setBackgroundColor(Color::clearColor());
    mask->setUserInteractionEnabled(true);
    mask->addGestureRecognizer(
        std::make_shared<platform::TapGestureRecognizer>(shared_from_this(), Selector("removeTabbar:")));
    mask->addSubview(bar);
    view()->addSubview(mask);
    tabbarMaskView_ = mask;

    const Rect b = downloadButton->frame();
    const auto holder = downloadButton->superview();
    // The button's y counts from its holder, so the holder's own y is added to bring the bar to
    // the button's height on the page.
    const platform::CGFloat top = b.origin.y + (holder ? holder->frame().origin.y : 0);
    const platform::CGFloat cx = b.origin.x + b.size.width / 2;
    bar->setFrame(Rect{cx - 100, top, 200, 32});
    bar->setAlpha(0);
    // The bar starts invisible and at a tenth of its width, and the animation below unfolds it.
    bar->setTransform(platform::AffineTransform::scale(0.1f, 1));
    // Half the difference in width. The bar is centred on the button first, and the shift to the
    // left then lines up the right edges: for a button 60 wide dx is 70, and the bar's edge moves
    // from cx + 100 to cx + 30, which is the button's edge.
    const platform::CGFloat dx = (200 - b.size.width) / 2;
    platform::View::animateWithDuration(
        0.2, 0, platform::kViewAnimationOptionCurveEaseIn,
        [bar, dx] {
            bar->setAlpha(1);
            bar->setTransform(platform::AffineTransform::translation(-dx, 0));
        },
        nullptr);
}

// Folds the panel and takes it off the page when the animation ends. Until then tabbar_ and
// tabbarMaskView_ stay set. Without a panel the call does nothing.
void DetailPlayerViewController::closeDisplayLevelPannel(double duration, unsigned options) {
    auto bar = tabbar_;
    auto mask = tabbarMaskView_;
    if (!bar) return;
    // The mask stops taking taps at once: the page is reachable while the
    // panel folds.
    if (mask) mask->setUserInteractionEnabled(false);
    // The completion holds the page weakly, so a fold still running does not keep a closed page
    // alive. The bar and the mask are held strongly, so they can be removed even when the page is
    // gone.
    std::weak_ptr<DetailPlayerViewController> weak = self();
    platform::View::animateWithDuration(
        duration, 0, options,
        [bar] {
            bar->setAlpha(0);
            bar->setTransform(platform::AffineTransform::scale(0.1f, 1));
        },
        [weak, bar, mask](bool) {
            bar->removeFromSuperview();
            if (mask) mask->removeFromSuperview();
            auto page = weak.lock();
            if (!page) return;
            // The members are cleared only if they still point to this panel. Since the page takes
            // taps during the fold, a new panel may have been opened, and its pointers must
            // survive.
            if (page->tabbar_ == bar) page->tabbar_.reset();
            if (page->tabbarMaskView_ == mask) page->tabbarMaskView_.reset();
        });
}

void DetailPlayerViewController::onDisplayLevelValueChanged(const Value &) {
    if (!tabbar_) return;
    const int s = tabbar_->selectedSegmentIndex();
    // Covers both no selection (a negative index) and an index past the end of the array.
    if (s < 0 || s >= static_cast<int>(displayLevelArray_.size())) return;
    downloadMovieOnDisplayLevel(static_cast<int>(displayLevelArray_[s].intValue()));
}

// Closes the panel without starting a download.
void DetailPlayerViewController::removeTabbar(const Value &) {
    closeDisplayLevelPannel(0.2, platform::kViewAnimationOptionCurveEaseInOut);
}

// ---- one video ----

void DetailPlayerViewController::downloadMovieOnDisplayLevel(int level) {
    // The downloaded mark is tested again here, because time passes between the click that opened
    // the panel and the choice of a level.
    auto e = getEpisodeDataAtIndex(0);
    if (!e) return;
    if (e->downloaded()) {
        LMPopPanalController::defautPopPanalWithMessage("下载任务已存在！", view());
        return;
    }
    // This call does more than measure: it also stores the addresses for the level in the record,
    // and downloadMovieEpisodes sends those. It must therefore run before the task is added.
    const platform::Array sizes = getEpisodeDownloadSize_displayLevel(*e, level);
    // Entry 0 is the full size and entry 1 the part already covered. A missing entry counts as 0.
    const uint64_t total = sizes.size() > 0 ? pageByteCount(sizes[0]) : 0;
    const uint64_t present = sizes.size() > 1 ? pageByteCount(sizes[1]) : 0;
    const uint64_t freeSpace = pageByteCount(cv_protoCallGet(Selector("getRemainSpaceSize:")));
    // Bytes already covered by tasks are not needed again (never below 0).
    const uint64_t needed = total > present ? total - present : 0;
    // Compares only what is still to come: with a total of 900 and 300 present, 600 are needed, so
    // 600 free bytes are enough and 599 are not.
    if (needed > freeSpace) {
        CVCommonKits::MessageBox(platform::format("下载需要%@空间，剩余空间只有%@，不能进行下载。",
                                                  {Value(cv_stringWithFileSize(total)),
                                                   Value(cv_stringWithFileSize(freeSpace))}));
        return;
    }
    // Holds the page until the method returns, even if one of the calls below lets go of its last
    // other owner.
    auto keep = self();
    // The result lists the refused episodes, so an empty list means success.
    if (downloadMovieEpisodes({e}).empty()) {
        LMPopPanalController::defautPopPanalWithMessage("已添加到下载队列!", view());
        // With a single level the download starts without a panel, and there is nothing to close.
        if (tabbar_) closeDisplayLevelPannel(0.2, platform::kViewAnimationOptionCurveEaseInOut);
        updateDownloadStatusAndTitle();
    } else {
        CVCommonKits::MessageBox("下载任务添加失败！");
    }
}

platform::Array DetailPlayerViewController::getEpisodeDownloadSize_displayLevel(EpisodeData &episode, int level) {
    // Gets the parts of the episode, picks one address per part for the level, stores the list in
    // the record and then asks for the sizes of exactly these addresses.
    const Value parts = cv_protoCallGet(Selector("getDetailEpisodeDownloadUrls:"),
                                        Value(platform::Array{Value(sessionId_), Value(episode.episodeIndex())}));
    auto urls = std::make_shared<platform::Array>();
    if (parts.isArray()) {
        for (const Value &part : parts.arrayValue()) {
            // Unusable parts are passed over, and so is a part without an address at any level.
            // The list can thus be shorter than the number of parts.
            if (!part.isDictionary() || part.dictionaryValue().empty()) continue;
            std::string address = partAddressForLevel(part.dictionaryValue(), level);
            if (!address.empty()) urls->push_back(Value(std::move(address)));
        }
    }
    // Replaces the addresses of an earlier choice, also when the new list is empty, so that
    // addresses of two levels do not mix.
    episode.setUrlsArray(urls);
    const Value sizes = cv_protoCallGet(Selector("getFileSizeFromUrls:"), Value(*urls));
    // Keeps the two-entry form the caller reads, with both sizes as 0.
    if (!sizes.isArray()) return platform::Array{Value(0), Value(0)};
    return sizes.arrayValue();
}

// ---- tasks ----

EpisodeList DetailPlayerViewController::downloadMovieEpisodes(const EpisodeList &episodes) {
    // Sends one request per episode and collects those that were refused. A refusal does not stop
    // the rest. Both the direct path and the asynchronous one go through here.
    EpisodeList failed;
    const std::string name = movieData_ ? movieData_->name().value_or("") : std::string();
    const int id = movieData_ ? movieData_->movieId() : movieId_;
    for (const auto &e : episodes) {
        const auto &urls = e->urlsArray();
        // The receiver gets the fields by position, so their order must not change. The episode
        // title is filled only for titles of two or more episodes, and an episode without stored
        // addresses sends an empty array.
        const platform::Array task{Value(id),
                                   Value(e->episodeIndex()),
                                   Value(name),
                                   Value(updateEpisodeCount_ >= 2 ? e->title().value_or("") : std::string()),
                                   Value(""),
                                   Value(urls ? *urls : platform::Array{})};
        const bool added = cv_protoCallReq(Selector("reqDownloadMovieEpisode:"), Value(task)).boolValue();
        // The mark follows the reply both ways: a refusal also clears a mark set earlier.
        e->setDownloaded(added);
        if (!added) failed.push_back(e);
    }
    return failed;
}

// The tasks of a long selection are added one per pass of the main run loop
// (the local module is used from the main thread only), so the loading view
// keeps turning while they go in.
void DetailPlayerViewController::asyncDownloadMovieEpisodes(const EpisodeList &episodes) {
    auto root = pageRootController();
    if (root) cv_showLoadingView(root->view().get());
    // The flag and the "adtban" notification come before the first task. The last pass of
    // addNextDownloadTask posts "adtean", removes the loading view and clears the flag again.
    asyncAddingDownloadTasks_ = true;
    platform::NotificationCenter::defaultCenter().post("adtban", platform::ObjectPtr(), Value());
    // The list is copied into shared storage because the passes run after this method has
    // returned, when the caller's list may be gone.
    addNextDownloadTask(std::make_shared<EpisodeList>(episodes), 0, std::make_shared<EpisodeList>());
}

void DetailPlayerViewController::addNextDownloadTask(std::shared_ptr<EpisodeList> episodes, size_t next,
                                                     std::shared_ptr<EpisodeList> failed) {
    // A strong reference is passed from pass to pass, so the page lives until the whole list is
    // done. Three episodes take four passes: next is 0, 1 and 2 for the tasks, and at 3 the
    // closing steps run.
    auto page = self();
    platform::dispatchMain([page, episodes, next, failed] {
        if (next < episodes->size()) {
            const EpisodeList refused = page->downloadMovieEpisodes({(*episodes)[next]});
            failed->insert(failed->end(), refused.begin(), refused.end());
            page->addNextDownloadTask(episodes, next + 1, failed);
            return;
        }
        platform::NotificationCenter::defaultCenter().post("adtean", platform::ObjectPtr(), Value());
        // The chooser may have been dismissed while tasks were still going in; then there is
        // nobody to tell about the refused ones.
        if (page->downloadController_) page->downloadController_->rspDownloadTasksAddFinished(*failed);
        if (auto root = pageRootController()) cv_hideLoadingView(root->view().get());
        page->asyncAddingDownloadTasks_ = false;
    });
}

// ---- the chooser ----

void DetailPlayerViewController::addDownloadController() {
    auto chooser = downloadController_;
    if (!chooser) return;
    auto player = pagePlayerLayer();
    // Must be read before pausePlayer below, or the chooser would not learn that the player had
    // been running.
    chooser->setIsPlayerPlaying(player && player->isPlaying());
    if (auto root = pageRootController()) PopupViewController(root, chooser, true, nullptr);
    chooser->reloadCurrentEpisodes();
    if (player) player->pausePlayer();
    // The embedded player's screen lies above the root controller's view:
    // it steps aside while the chooser is up, so that the chooser is seen
    // and takes the touches (the player stays paused).
    auto screen = player && player->ctrlPlayer() && player->ctrlPlayer()->isViewLoaded() ? player->ctrlPlayer()->view()
                                                                                        : nullptr;
    // A screen that was already hidden is not remembered, so the dismissal does not bring it back
    // by mistake.
    if (screen && !screen->isHidden()) {
        screen->setHidden(true);
        hiddenPlayerScreen_ = screen;
    }
    // Dated issues open by year and month, the other types by page, beginning with the first.
    if (displayType_ == 2) chooser->showEpisodesAtYear_Month(-1, -1);
    else chooser->showEpisodesAtIndex(0);
}

void DetailPlayerViewController::downloadViewDismiss() {
    // The screen is taken out of the member first and held weakly. It is shown again only after
    // the chooser has gone, and not at all if it was destroyed in the meantime.
    std::weak_ptr<platform::View> screen = hiddenPlayerScreen_;
    hiddenPlayerScreen_.reset();
    if (auto root = pageRootController())
        removePopupViewControllerAnimated(root, true, [screen] {
            if (auto s = screen.lock()) s->setHidden(false);
        });
    downloadController_.reset();
}

// ---- state of the playing episode ----

bool DetailPlayerViewController::isEpisodeDownloadTaskExist(int episodeIndex) {
    // Uses the id of the loaded movie, or the page's own id while no movie data is there. The
    // first field of the reply tells whether a task exists.
    const int id = movieData_ ? movieData_->movieId() : movieId_;
    const Value info =
        cv_protoCallGet(Selector("getVODMovieDownloadInfo:"), Value(platform::Array{Value(id), Value(episodeIndex)}));
    return info.at(0).boolValue();
}

void DetailPlayerViewController::updateDownloadStatusAndTitle() {
    // Brings title line, button and downloaded marks in line with playingEpisodeIndex_. Callers
    // set that member first; at -1 no episode is known and nothing changes.
    if (playingEpisodeIndex_ == -1) return;
    auto e = getEpisodeDataAtEpisodeIndex(playingEpisodeIndex_);
    if (!e) return;
    const bool downloaded = isEpisodeDownloadTaskExist(e->episodeIndex());
    e->setDownloaded(downloaded);
    // The record above is a fresh one and not the cached one, so the mark is copied into the cache
    // as well. The trailer flag is compared too, so that a trailer and a normal video with equal
    // index do not share a mark.
    for (auto &[position, cached] : episodesDict_)
        if (cached && cached->episodeIndex() == e->episodeIndex() && cached->isTrailer() == e->isTrailer())
            cached->setDownloaded(downloaded);
    if (topTitleLabel) {
        // Other titles show movie and episode names, while a short video shows just its own title
        // and leaves the second text empty.
        if (!isShortVideo()) topTitleLabel->setTitle(movieData_->name().value_or(""), e->title().value_or(""));
        else topTitleLabel->setTitle(e->title().value_or(""), "");
    }
    // Stands after the title update, so the title follows the episode even where downloading is
    // not offered.
    if (!canBeDownloaded_ || !downloadButton) return;
    if (e->isTrailer()) {
        downloadButton->setEnabled(false);
        return;
    }
    // Enables the button again after a trailer had disabled it, then picks the picture by the
    // fresh answer about the task.
    downloadButton->setEnabled(true);
    downloadButton->setImage(
        cv_imageNamed(downloaded ? "detail_player_download_highlighted" : "detail_player_download_normal"),
        platform::kControlStateNormal);
}

void DetailPlayerViewController::hideImage(const Value &) {
    if (!isViewLoaded()) return;
    // Looks only at direct children of the page's view, not deeper.
    for (const auto &v : view()->subviews())
        if (v->tag() == 1001) v->setHidden(true);
}

Value DetailPlayerViewController::getEpisodeDataIndexInArray(int episodeIndex) {
    return cv_protoCallGet(Selector("getEpisodeDataIndexInArray:"),
                           Value(platform::Array{Value(sessionId_), Value(episodeIndex)}));
}
