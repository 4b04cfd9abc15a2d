// The title page's play, favourite, share and introduction actions.
#include "app/account/Weibo/WeiBoViewController.h"
#include "app/detail/DetailPageViewController.h"
#include "app/detail/ScrollPageViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/LMPopPanalController.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/service_hosts.h"
#include "platform/foundation/strings.h"
#include "platform/ui/button.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "widgets/UIImage+CVUI.h"

using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

// Sets the normal and pressed pictures together, so that the button never shows the pressed
// picture of another state. A null button is ignored, which spares the callers a check.
void setImagePair(const std::shared_ptr<platform::Button> &button, const char *normal, const char *highlighted) {
    if (!button) return;
    button->setImage(cv_imageNamed(normal), platform::kControlStateNormal);
    button->setImage(cv_imageNamed(highlighted), platform::kControlStateHighlighted);
}

// Changes one vertical measure of a view: with height true the top edge stays and the bottom
// moves, otherwise the view moves whole. A negative dy shrinks it or moves it up, which is how
// folding undoes unfolding. A null view is ignored.
void growBy(const platform::ViewPtr &v, platform::CGFloat dy, bool height) {
    if (!v) return;
    Rect f = v->frame();
    if (height) f.size.height += dy;
    else f.origin.y += dy;
    v->setFrame(f);
}

} // namespace

// ---- play ----

void DetailPageViewController::playButtonClick(const Value &) { doPlay(true); }

// Same path as the play button; only the name in the click report differs.
void DetailPageViewController::onPosterFrameClick(const Value &) { doPlay(false); }

// Runs after every successful episode answer, so the posterTap_ check keeps a repeated answer from
// adding a second recognizer, which would start playback twice for one tap.
void DetailPageViewController::posterAddGestureRecognizer() {
    if (!posterFrameImageView || posterTap_) return;
    posterTap_ = std::make_shared<platform::TapGestureRecognizer>(shared_from_this(), Selector("onPosterFrameClick:"));
    posterFrameImageView->setUserInteractionEnabled(true);
    posterFrameImageView->addGestureRecognizer(posterTap_);
}

void DetailPageViewController::doPlay(bool fromPlayButton) {
    std::shared_ptr<EpisodeData> episode;
    if (isTrailer_) {
        episode = getAdvanceEpisodeDataAtIndex(0);
    } else {
        int index = episodeSeenIndex_;
        // Nothing seen yet (-1) starts at the first episode, and so does a last episode played to
        // its end. Of 12 episodes, index 11 finished gives 0, while index 11 unfinished or index 5
        // is kept.
        if (index < 0 || (index == episodeCount_ - 1 && episodePlayFinished_)) index = 0;
        // For this display type the positions run the other way: of 12 episodes, index 0 becomes
        // position 11 and index 11 becomes position 0. The turn must come after the reset to 0
        // above.
        if (displayType_ == 2) index = episodeCount_ - 1 - index;
        episode = getEpisodeDataAtIndex(index);
    }
    // The report goes out before playback is tried, so a click that leads nowhere is counted too,
    // with zeros when there is no episode record.
    const platform::Array ids{Value(episode ? episode->movieId() : 0), Value(episode ? episode->episodeIndex() : 0)};
    reportClick(Value(ids), fromPlayButton ? "play_button" : "poster_click");
    playMovieEpisode(episode);
}

// Looks an episode up by its own index, where getEpisodeDataAtIndex takes a position in the list.
// Each call builds a new record outside the cache, and its downloaded mark is not looked up. Gives
// null when the answer is no array.
std::shared_ptr<EpisodeData> DetailPageViewController::getEpisodeDataAtEpisodeIndex(int episodeIndex) {
    const Value item = cv_protoCallGet(Selector("getEpisodeDataAtEpisodeIndex:"),
                                       Value(platform::Array{Value(sessionId_), Value(episodeIndex)}));
    if (!item.isArray()) return nullptr;
    auto e = std::make_shared<EpisodeData>();
    e->setMovieId(movieId_);
    e->setEpisodeIndex(static_cast<int32_t>(item.at(0).intValue()));
    e->setTitle(item.at(1).isString() ? item.at(1).stringValue() : std::string());
    e->setBreif(item.at(2).isString() ? item.at(2).stringValue() : std::string());
    e->setIsTrailer(item.at(3).intValue() == 1);
    e->setSubid(static_cast<int32_t>(item.at(4).intValue()));
    return e;
}

void DetailPageViewController::setPlayButtonStatus() {
    if (!playButton) return;
    // The same test as in doPlay, so the picture agrees with what a click does: of 10 episodes,
    // index 9 finished shows the play-now picture, index 9 unfinished shows the continue picture.
    const bool continuing = episodeSeenIndex_ >= 0 && !(episodeSeenIndex_ == episodeCount_ - 1 && episodePlayFinished_);
    auto seenPair = [&] {
        if (continuing) setImagePair(playButton, "detail_continue_play_normal", "detail_continue_play_highlighted");
        else setImagePair(playButton, "detail_play_immediately_normal", "detail_play_immediately_highlighted");
    };
    if (isVipMovie_ == 0) {
        if (!hasWirelessCopyright_) setImagePair(playButton, "detail_web_play_normal", "detail_web_play_highlighted");
        else seenPair();
        return;
    }
    const Value login = cv_protoCallGet(Selector("isLogined:"));
    // Without a login the button is brought back even if an earlier call hid it, and the viewing
    // record plays no part in its picture.
    if (login.at(0).intValue() == 0) {
        playButton->setHidden(false);
        setImagePair(playButton, "vip_detail_look_btn_normal.png", "vip_detail_look_btn_down.png");
    } else if (canSee_ == -1) {
        // Only -1 hides the button and only 1 shows it again; with another value of canSee_ the
        // button stays as it was.
        playButton->setHidden(true);
    } else if (canSee_ == 1) {
        playButton->setHidden(false);
        seenPair();
    }
}

// ---- favourite ----

void DetailPageViewController::onFavoriteBtnClick(const Value &) {
    // Works as a switch on isFaved_: each click adds or removes the title, changes the picture and
    // the flag together, and shows a message over the parent view.
    auto holder = parentView();
    if (!isFaved_) {
        // The values carry no names, so their order is the agreement with the receiver: an item
        // added, dropped or moved here shifts the meaning of those after it. The movie id stands
        // at position 1, the title at 11 and the member flag at 16.
        const platform::Array record{Value(0),
                                     Value(movieId_),
                                     Value(0),
                                     Value(episodeCount_),
                                     Value(totalEpisodeCount_),
                                     Value(0),
                                     Value(0),
                                     Value(isFinished_ ? 1 : 0),
                                     Value(0),
                                     Value(0),
                                     Value(displayType_),
                                     Value(movieTitle_),
                                     Value(detailUrl_),
                                     Value(movieShortIntro_),
                                     Value(posterPath_),
                                     Value(static_cast<double>(score_)),
                                     Value(isVipMovie_)};
        cv_protoCallReq(Selector("addPlayCollectionItem:"), Value(record));
        if (favButton) favButton->setImage(cv_imageNamed("detail_fav_highlighed"), platform::kControlStateNormal);
        isFaved_ = true;
        LMPopPanalController::defautPopPanalWithMessage("成功收藏，请到个人中心查看", holder);
        reportClick(Value(), "fav_button");
    } else {
        cv_protoCallReq(Selector("removePlayCollectionItem:"), Value(movieId_));
        if (favButton) favButton->setImage(cv_imageNamed("detail_fav_normal"), platform::kControlStateNormal);
        isFaved_ = false;
        LMPopPanalController::defautPopPanalWithMessage("已取消收藏", holder);
        reportClick(Value(), "unFav_button");
    }
    // Posted after both branches, so observers hear of an added favourite as well as of a removed
    // one.
    platform::NotificationCenter::defaultCenter().post("kDetailPageDeleteCollectionNotification", platform::ObjectPtr(),
                                                       Value(0));
}

// ---- share ----

std::string DetailPageViewController::shareAddress(int subId) const {
    using platform::ServiceHostKind;
    // The member flag is tested before the movie type, so a member title gets this form whatever
    // its type, and subId is not used.
    if (isVipMovie_ != 0)
        return platform::serviceBaseAddress(ServiceHostKind::VipVodSite) +
               platform::format("/vod/%d.html", {Value(movieId_)});
    // The folder is the id divided by 1000 without remainder: with subId 123456, type 101 gives
    // /vod/123/123456.shtml.
    switch (movieType_) {
    case 101:
        return platform::serviceBaseAddress(ServiceHostKind::EntertainmentSite) +
               platform::format("/vod/%d/%d.shtml", {Value(subId / 1000), Value(subId)});
    case 102:
        return platform::serviceBaseAddress(ServiceHostKind::NewsVideoSite) +
               platform::format("/news/vod/%d/%d.shtml", {Value(subId / 1000), Value(subId)});
    case 103: return platform::serviceBaseAddress(ServiceHostKind::MainSite) + "/";
    default:
        // Here the folder comes from the movie id: movie 54321 with subId 777 gives
        // /v/54/54321/777.shtml.
        return platform::serviceBaseAddress(ServiceHostKind::VideoSite) +
               platform::format("/v/%d/%d/%d.shtml", {Value(movieId_ / 1000), Value(movieId_), Value(subId)});
    }
}

void DetailPageViewController::onWeiboShareBtnClick(const Value &) {
    if (networkNotReachable_) {
        showNoNetworkAlert();
        return;
    }
    // The link names the episode with index 0, not the one last seen. Without a record the sub id
    // is 0.
    auto first = getEpisodeDataAtEpisodeIndex(0);
    const std::string link = shareAddress(first ? first->subid() : 0);
    // The share controller is built at the first share and kept; its title, text, poster and link
    // are filled in anew each time, as the poster may arrive between two shares.
    if (!weiboShareController_) weiboShareController_ = WeiBoViewController::initWithNibName("WeiBoViewController");
    weiboShareController_->initMovieInfo(movieTitle_, movieShortIntro_, posterPath_, link, false);
    if (auto d = AppDelegate::shared())
        if (auto ui = d->objUILayer()) ui->presentModalFormSheetWith(weiboShareController_, true);
    reportClick(Value(), "share_button");
}

// ---- introduction ----

void DetailPageViewController::unfoldIntroTextButtonClick(const Value &) {
    if (!introLabel) return;
    auto &page = view();
    auto parent = parent_.lock();
    // Unfolding and folding move the same three views by the same distance in opposite directions,
    // so a view moved in one branch must be moved in the other.
    if (introIsFolded_) {
        introLabel->setText(std::string(kIntroIndent) + movieFullIntro_);
        fitIntroLabel();
        // Measured after fitIntroLabel has given the label its new height, and kept in
        // changedHeight_ because folding needs the same amount. A label 120 taller than the folded
        // height gives dy 145 here and -145 on folding.
        changedHeight_ = introLabel->frame().size.height - kFoldedIntroHeight;
        const platform::CGFloat dy = changedHeight_ + 25;
        growBy(introInfoView, dy, true);
        growBy(introTextButton, dy, false);
        setImagePair(introTextButton, "detail_fold_normal", "detail_fold_highlighted");
        growBy(bottomView, dy, false);
        if (bottomView) {
            const platform::CGFloat bottom = bottomView->frame().origin.y + bottomView->frame().size.height;
            // The page grows only when the bottom view now ends below it: with a page of 700, an
            // end at 795 makes the page 795, while an end at 690 changes nothing. heightIncreased_
            // remembers which case it was.
            if (page->frame().size.height < bottom) {
                Rect f = page->frame();
                f.size.height = bottom;
                page->setFrame(f);
                // The scrolling parent keeps its own content height; without this the added text
                // could not be scrolled to.
                if (parent) parent->setContentSizeHeight(page->frame().size.height);
                heightIncreased_ = true;
            }
        }
        introIsFolded_ = false;
        reportClick(Value(), "unfold_intro");
    } else {
        introLabel->setText(std::string(kIntroIndent) + movieIntroSection_ + "……");
        fitIntroLabel();
        const platform::CGFloat dy = -(changedHeight_ + 25);
        growBy(introInfoView, dy, true);
        growBy(introTextButton, dy, false);
        setImagePair(introTextButton, "detail_unfold_normal", "detail_unfold_highlighted");
        growBy(bottomView, dy, false);
        // Shrinks the page only if unfolding made it grow. The new height is read from the bottom
        // view's frame, so this has to follow the move above.
        if (heightIncreased_ && bottomView) {
            Rect f = page->frame();
            f.size.height = bottomView->frame().origin.y + bottomView->frame().size.height;
            page->setFrame(f);
            if (parent) parent->setContentSizeHeight(page->frame().size.height);
            heightIncreased_ = false;
        }
        introIsFolded_ = true;
        reportClick(Value(), "fold_intro");
    }
}
