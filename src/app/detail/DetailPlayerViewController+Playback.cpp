// The detail page's playback: the bookmark of the play history, the
// completion of the page's request and its hand-over to the running small
// player, and the player's reports (playing episode, a related title chosen
// in the player, a download added).
#include "app/detail/DetailPlayerViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/LMPlayerControlHelper.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/ui/button.h"
#include "player/screen/LumoPlayerController.h"
#include "service/Player/LMDataPlayer.h"
#include "widgets/UIImage+CVUI.h"

using platform::Selector;
using platform::Value;

// Returns the recorded episode index, or -1 without a record. For a television show opened from
// the history, the episode found by its sub id takes precedence. The finished flag is cleared
// first and set again only for a valid index whose record says 1, so an old value cannot survive.
int DetailPlayerViewController::getPlayEpisodeIndex() {
    const Value record =
        cv_protoCallGet(Selector("getPlayEpisodeIndex:"), Value(platform::Array{Value(movieData_->movieId()), Value(0)}));
    int e = static_cast<int>(record.isArray() && record.count() > 0 ? record.at(0).intValue() : -1);
    episodePlayFinished_ = false;
    if (isFromHistory_ && movieData_->movieType() == 3)
        if (auto found = getEpisodeDataBySubID(subIDForHistory_)) e = found->episodeIndex();
    if (e >= 0 && record.isArray() && record.count() >= 2) episodePlayFinished_ = record.at(1).intValue() == 1;
    return e;
}

// Handles a record that points past the list, such as index 35 with 30 episodes, by finding the
// episode through its sub id among episodes and trailers. An index equal to episodeCount_ is still
// accepted and changes nothing.
void DetailPlayerViewController::checkEpisodeIndexOverstep() {
    const Value record =
        cv_protoCallGet(Selector("getPlayEpisodeIndex:"), Value(platform::Array{Value(movieData_->movieId()), Value(0)}));
    if (!record.isArray() || record.at(0).intValue() <= episodeCount_) return;
    const int64_t subId = record.at(3).intValue();
    const Value all = cv_protoCallGet(Selector("getAllEpisodeDataAndTrailerList:"), Value(sessionId_));
    // Set before the search, so a sub id that is not in the list ends at index 0.
    playingEpisodeIndex_ = 0;
    if (!all.isArray()) return;
    for (const Value &item : all.arrayValue())
        if (item.at(4).intValue() == subId) {
            playingEpisodeIndex_ = static_cast<int>(item.at(0).intValue());
            return;
        }
}

// Turns the recorded position into the index stored in the episode itself. A missing or negative
// record starts at position 0, and an episode that is not loaded gives 0.
int DetailPlayerViewController::selectEpisodeIndexToPlay(int movieId) {
    const Value record = cv_protoCallGet(Selector("getPlayEpisodeIndex:"), Value(platform::Array{Value(movieId), Value(0)}));
    int p = static_cast<int>(record.isArray() ? record.at(0).intValue() : -1);
    if (p < 0) p = 0;
    auto e = getEpisodeDataAtIndex(p);
    return e ? e->episodeIndex() : 0;
}

// Fills the play information inside playerData_ and passes the same object to the small player.
// Without playerData_ nothing is played.
void DetailPlayerViewController::playMovieWithCopyrighted(bool copyrighted) {
    if (!playerData_) return;
    const auto &info = playerData_->playVodInfo();
    const auto &m = *movieData_;
    info->setMovieID(static_cast<uint32_t>(m.movieId()));
    info->setMovieType(static_cast<uint32_t>(m.movieType()));
    // Applied before the episode is looked up, so that the id, index and title below are all taken
    // after the rule.
    applyDefaultEpisodeRule();
    auto e = getEpisodeDataAtIndex(playingEpisodeIndex_);
    // An episode that is not loaded is sent with id 0 and no title; the index is sent all the
    // same.
    info->setEpisodeID(e ? static_cast<uint32_t>(e->subid()) : 0);
    info->setEpisodeIndex(static_cast<uint32_t>(playingEpisodeIndex_));
    info->setDetailURL(m.detailUrl());
    info->setVIP(isVIPChannel_ != 0);
    info->setTitle(m.name());
    info->setEpisodeTitle(e ? e->title() : std::nullopt);
    info->setBreif(m.breif());
    info->setPostURL(m.thumbnailPath());
    info->setCopyrightInWireless(copyrighted);
    // Replaces the address set above, so it has to stay after that line.
    if (!copyrighted) info->setDetailURL(m.actionUrl());
    playerData_->setPlayHistoryEnabled(true);
    LMPlayerControlHelper::playWithData(playerData_);
}

// The report holds the episode index and a flag that is 1 during an advertisement. An
// advertisement or an unchanged episode does no more than bring the current cell into view.
void DetailPlayerViewController::onPlayerUpdateCurrentPlayInfo(const Value &a) {
    const int e = static_cast<int>(a.at(0).intValue());
    const bool ad = a.at(1).intValue() == 1;
    // Corrected before the comparison below, which would otherwise use an index outside the list.
    if (playingEpisodeIndex_ > EPISODE_COUNT_OF_PAGE_) checkEpisodeIndexOverstep();
    if (e == playingEpisodeIndex_ || ad) {
        switchPlayingEpisodeToVisiable();
        return;
    }
    playingEpisodeIndex_ = e;
    applyDefaultEpisodeRule();
    switchPlayingEpisodeToVisiable();
    updateDownloadStatusAndTitle();
}

// A title chosen in the player takes the same switch as one tapped on the page, but without the
// click report of chooseRelativeAt. The values are the id, the detail address and the name.
void DetailPlayerViewController::playVodGetRelativeInfoFromDetail(const Value &a) {
    auto m = std::make_shared<MovieData>();
    m->setMovieId(static_cast<int32_t>(a.at(0).intValue()));
    m->setDetailUrl(a.at(1).isString() ? std::optional<std::string>(a.at(1).stringValue()) : std::nullopt);
    m->setName(a.at(2).isString() ? a.at(2).stringValue() : std::string());
    selectRelativeMovie(m);
}

void DetailPlayerViewController::onPlayerUpdateDownloadStatus() {
    // -1 means that no episode is playing yet.
    if (playingEpisodeIndex_ == -1) return;
    auto e = getEpisodeDataAtEpisodeIndex(playingEpisodeIndex_);
    if (!e) return;
    // Asked anew from the download tasks instead of assumed, so the button shows the real state
    // after any report.
    e->setDownloaded(isEpisodeDownloadTaskExist(e->episodeIndex()));
    if (canBeDownloaded_ && downloadButton)
        downloadButton->setImage(cv_imageNamed(e->downloaded() ? "detail_player_download_highlighted"
                                                               : "detail_player_download_normal"),
                                 platform::kControlStateNormal);
}

// The older start of playback; nothing calls it.
void DetailPlayerViewController::beginPlay() {
    auto e = getEpisodeDataAtIndex(0);
    const auto &m = *movieData_;
    const platform::Array params{Value(0),
                                 Value(m.movieId()),
                                 Value(e ? e->episodeIndex() : 0),
                                 Value(m.detailUrl().value_or("")),
                                 Value(m.name().value_or("") + (e ? e->title().value_or("") : std::string())),
                                 Value(""),
                                 Value(""),
                                 Value(sessionId_),
                                 Value(0),
                                 Value("useSamllPlayer")};
    if (auto d = AppDelegate::shared())
        if (auto player = d->objPlayerLayer()) player->playVideo(Value(params), shared_from_this(), self(), false, nullptr);
}
