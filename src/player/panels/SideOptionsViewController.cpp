/*
 * Fills a sliding side panel with a title's episodes and related titles and turns taps into calls
 * on the delegate. Arrays delivered from outside become records in episodes_ and relatives_; both
 * rebuild paths end in afterAddDetailsAndRelatives, which refreshes the lists, the tab buttons and
 * the open tab. The two list controllers hold no source of their own here: they ask this class for
 * items, and it tells them apart by type(). playType_ decides whether a picked episode is named by
 * its episode index (0) or its local task id (1). State setters store first and draw if the button
 * exists, so they may run before the view loads.
 */
#include "player/panels/SideOptionsViewController.h"

#include <cmath>
#include <cstdio>

#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/perform.h"
#include "player/panels/LumoBundleImage.h"
#include "player/panels/UIView+LumoAnimation.h"
#include "player/screen/LumoPlayerController.h"
#include "player/screen/NSBundle+Extension.h"
#include "widgets/UIView+x.h"

PLATFORM_DEFINE_CLASS(SideOptionsViewController, platform::ViewController)

using platform::Selector;
using platform::Value;

namespace {

// Binds the action and the outlet names to this class. The static initialiser makes it run once
// however many panels are built, and the constructor calls it so that the names are known before
// the layout loads.
void sideOptionsRegister() {
    static const bool once = [] {
        auto &c = SideOptionsViewController::staticClass();
        c.add("onTabbarButtonChanged:", &SideOptionsViewController::onTabbarButtonChanged);
        // These selectors are declared by name without a method being bound to them here; the
        // lists reach the panel through the EpisodeViewDelegate overrides.
        for (const char *sel : {"movieListCtrl:", "movieListCtrl:aIndex:", "movieListCtrl:movieDidSelected:aIndex:",
                                "reqEpisodePoster:", "reqRelativePoster:"})
            c.declare(sel);
        c.outlet("_episodeButton", &SideOptionsViewController::_episodeButton);
        c.outlet("_relativeButton", &SideOptionsViewController::_relativeButton);
        c.outlet("_favoriteButton", &SideOptionsViewController::_favoriteButton);
        c.outlet("_downloadButton", &SideOptionsViewController::_downloadButton);
        c.outlet("_downloadPercentLabel", &SideOptionsViewController::_downloadPercentLabel);
        // Both spellings lead to the same field, so a layout may name the outlet either way.
        c.outlet("container", &SideOptionsViewController::_container);
        c.outlet("_container", &SideOptionsViewController::_container);
        return true;
    }();
    (void)once;
}

// A picture of the player's bundle at half its pixel size, as the skins are
// drawn.
platform::ImagePtr sideOptionsPicture(const char *name) {
    auto image = lumoBundleImage(name);
    // A null picture, or one without a surface, goes back unchanged, since there is nothing to
    // rescale.
    if (!image || !image->surface()) return image;
    return platform::Image::withSurface(image->surface(), 2);
}

// Sets one picture per control state. A null button is accepted because the state setters can run
// before the layout has connected the outlets.
void sideOptionsSkin(const std::shared_ptr<platform::Button> &button, const char *normal, const char *highlighted,
                     const char *disabled) {
    if (!button) return;
    button->setImage(sideOptionsPicture(normal), platform::kControlStateNormal);
    button->setImage(sideOptionsPicture(highlighted), platform::kControlStateHighlighted);
    button->setImage(sideOptionsPicture(disabled), platform::kControlStateDisabled);
}

// Number or nil at a position of an array value.
int64_t sideOptionsInt(const Value &array, size_t i) { return array.at(i).intValue(); }

// Anything but a string becomes nullopt, so an absent text stays distinguishable from an empty
// one.
std::optional<std::string> sideOptionsText(const Value &array, size_t i) {
    const Value v = array.at(i);
    if (v.isString()) return v.stringValue();
    return std::nullopt;
}

} // namespace

SideOptionsViewController::SideOptionsViewController() : platform::ViewController(std::string("SideOptionsView")) {
    sideOptionsRegister();
    episodes_.reserve(20);
    relatives_.reserve(20);
}

SideOptionsViewController::~SideOptionsViewController() {
    // A delayed reloadData may still be waiting for the related list, and both lists point back at
    // this panel as their parent, so the requests are cancelled and the link cut before the panel
    // goes.
    for (const auto &list : {_episodeMovieCtrl, _relativeMovieCtrl})
        if (list) {
            platform::cancelPreviousPerformRequests(list.get());
            list->setParent({});
        }
}

void SideOptionsViewController::loadView() {
    auto bundle = myResourcesBundle();
    std::string error;
    // Success needs both a non-empty result from the layout and a view connected by it. The panel
    // is passed as owner through shared_from_this, so it must already be held by a shared_ptr when
    // its view loads.
    if (bundle && !bundle->loadNibNamed("SideOptionsView", shared_from_this(), {}, &error).empty() && isViewLoaded())
        return;
    platform::appLog("SideOptionsViewController: the layout SideOptionsView did not load: %s\n", error.c_str());
    // The fallback is a bare view without buttons, label or container, which is one reason the
    // outlets are tested for null before use.
    setView(std::make_shared<platform::View>(platform::Rect{0, 0, 80, 500}));
}

void SideOptionsViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    auto self = weak_from_this();
    _episodeMovieCtrl = std::make_shared<LumoEpisodeViewController>();
    _episodeMovieCtrl->setParent(self);
    // The style and the short flag may have arrived before this list existed; setVodDetailInfo
    // keeps them in members so they can be applied here.
    _episodeMovieCtrl->setType(episodeStyle_);
    _episodeMovieCtrl->setIsShortVOD(shortVOD_);
    _relativeMovieCtrl = std::make_shared<LumoEpisodeViewController>();
    _relativeMovieCtrl->setParent(self);
    _relativeMovieCtrl->setType(kLumoRelativeList);
    // The buttons of a reloaded view show the states kept.
    setDownloadState(downloadState_);
    // Each setter is given its own stored value: the state does not change, but the freshly loaded
    // button gets its pictures and enabled flag.
    setFavoriteState(favoriteState_);
    setCanEpisodes(canEpisodes_);
    setCanRelatives(canRelatives_);
}

void SideOptionsViewController::viewDidUnload() {
    platform::ViewController::viewDidUnload();
    for (auto *list : {&_episodeMovieCtrl, &_relativeMovieCtrl})
        if (*list) {
            // Pending calls are cancelled while the pointer is still valid, then the parent link
            // is cut and the list released. The next viewDidLoad creates new lists.
            platform::cancelPreviousPerformRequests(list->get());
            (*list)->setParent({});
            list->reset();
        }
    _episodeButton.reset();
    _relativeButton.reset();
    _favoriteButton.reset();
    _downloadButton.reset();
    _downloadPercentLabel.reset();
}

void SideOptionsViewController::didReceiveMemoryWarning() {
    platform::ViewController::didReceiveMemoryWarning();
    // Drops the decoded pictures but keeps the records and their thumbnailPath.
    for (const auto &movie : relatives_) movie->thumbnailImage.reset();
}

// ---- states ----

void SideOptionsViewController::setDownloadState(int state) {
    // State 0 is the one state that enables the button. The state is stored before drawing so that
    // viewDidLoad can repeat the call on a new view.
    downloadState_ = state;
    auto &b = _downloadButton;
    auto hidePercent = [&] {
        if (_downloadPercentLabel) _downloadPercentLabel->setHidden(true);
    };
    switch (state) {
    case 0:
        sideOptionsSkin(b, "side_options_download_normal", "side_options_dowload_hover", "side_options_download_normal");
        if (b) b->setEnabled(true);
        hidePercent();
        break;
    case 1:
        sideOptionsSkin(b, "side_options_dowload_disable", "side_options_dowload_disable", "side_options_dowload_disable");
        if (b) b->setEnabled(false);
        hidePercent();
        break;
    case 2:
        sideOptionsSkin(b, "side_options_downloading_normal", "side_options_downloading_normal",
                        "side_options_downloading_normal");
        if (b) b->setEnabled(false);
        if (_downloadPercentLabel) {
            // The label takes downloadPercent_ as it is at this moment, and setDownloadPercent
            // alone redraws nothing. To show 42%, set the percentage to 42 first and then call
            // setDownloadState(2), again for each new figure.
            char text[24];
            std::snprintf(text, sizeof text, "%d%%", downloadPercent_);
            _downloadPercentLabel->setText(text);
            _downloadPercentLabel->setHidden(false);
        }
        break;
    case 3:
    case 4:
    case 5: {
        static const char *const names[] = {"side_options_download_success_normal",
                                            "side_options_download_failed_normal",
                                            "side_options_download_pause_normal"};
        // States 3 to 5 map to entries 0 to 2: state 4 gives names[1], the failed picture. Another
        // case label here needs another entry in the array.
        const char *name = names[state - 3];
        sideOptionsSkin(b, name, name, name);
        if (b) b->setEnabled(false);
        hidePercent();
        break;
    }
    default:
        // Player control answers 6 when it has no title: nothing to download.
        sideOptionsSkin(b, "side_options_dowload_disable", "side_options_dowload_disable", "side_options_dowload_disable");
        if (b) b->setEnabled(false);
        break;
    }
}

void SideOptionsViewController::setFavoriteState(int state) {
    favoriteState_ = state;
    auto &b = _favoriteButton;
    if (state == 2)
        sideOptionsSkin(b, "side_options_bg_favarite2_normal", "side_options_bg_favarite2_hover",
                        "side_options_bg_favarite2_normal");
    else
        sideOptionsSkin(b, "side_options_bg_favarite1_normal", "side_options_bg_favarite1_hover",
                        "side_options_bg_favarite1_disable");
    // States 1 (not yet a favourite) and 2 (a favourite) can be toggled; any other value leaves
    // the button disabled.
    if (b) b->setEnabled(state == 1 || state == 2);
}

void SideOptionsViewController::setCanEpisodes(bool can) {
    canEpisodes_ = can;
    if (_episodeButton) _episodeButton->setEnabled(can);
}

void SideOptionsViewController::setCanRelatives(bool can) {
    canRelatives_ = can;
    if (_relativeButton) _relativeButton->setEnabled(can);
}

// ---- the buttons ----

SideOptionsViewDelegate *SideOptionsViewController::screen(std::shared_ptr<platform::Object> &hold) const {
    // The delegate is held weakly, so the caller's hold keeps it alive while the raw pointer is in
    // use. The result is null when the delegate is gone or does not implement
    // SideOptionsViewDelegate.
    hold = delegate_.lock();
    return dynamic_cast<SideOptionsViewDelegate *>(hold.get());
}

void SideOptionsViewController::reportClick(const char *clickId) {
    if (!g_PlayerReportFunc.click) return;
    // The longest int, -2147483648, takes 11 characters and a terminator, so it fits in 16.
    char id[16];
    std::snprintf(id, sizeof id, "%d", movieId);
    g_PlayerReportFunc.click(Value(), Value(std::string(id)), Value(std::string(clickId)));
}

void SideOptionsViewController::onTabbarButtonChanged(const Value &sender) {
    auto button = sender.objectAs<platform::View>();
    if (button) buttonAction(static_cast<int>(button->tag()));
}

// Shared path for taps and for the panel's own changes of tab. Download and favourite return
// early; a tab goes on to put its list into the container, then either swaps tabs, slides out or
// slides back.
void SideOptionsViewController::buttonAction(int tag) {
    auto self = shared_from_this(); // the screen may let the panel go
    std::shared_ptr<platform::Object> hold;
    if (tag == kSideOptionsDownload) {
        if (auto *d = screen(hold)) d->downloadMovieBySideOptionsView();
        reportClick("side_options_download_button");
        return;
    }
    if (tag == kSideOptionsFavorite) {
        // Repeats the button's enabled rule for calls that do not come from a tap.
        if (favoriteState_ != 1 && favoriteState_ != 2) return;
        const bool added = favoriteState_ == 1;
        // The button flips before the screen is told. From state 1, added is true, the state
        // becomes 2 and the screen receives [true, title id]; from state 2 it receives [false,
        // title id].
        setFavoriteState(added ? 2 : 1);
        if (auto *d = screen(hold))
            d->favoriteMovieBySideOptionsView(Value(platform::Array{Value(added), Value(static_cast<unsigned>(movieId))}));
        reportClick("side_options_favorite_button");
        platform::NotificationCenter::defaultCenter().post("kDetailPageDeleteCollectionNotification");
        return;
    }
    if (tag != kSideOptionsEpisodeTab && tag != kSideOptionsRelativeTab) return;
    if (!isViewLoaded()) return;
    if (_container) {
        clearSubviews(*_container);
        const auto &list = tag == kSideOptionsEpisodeTab ? _episodeMovieCtrl : _relativeMovieCtrl;
        if (list) {
            auto listView = list->view();
            _container->addSubview(listView);
            // The container's frame is expressed in its parent's coordinates, so it supplies the
            // right size but not the right origin; the centre set next places the list within the
            // container.
            listView->setFrame(_container->frame());
            listView->setCenter(boundsCenter(*_container));
        }
    }
    reportClick(tag == kSideOptionsEpisodeTab ? "side_options_episode_button" : "side_options_relative_button");

    // Already open on the other tab: the panel stays where it is and the content fades. The tag
    // must change before setButtonHighlighted, which reads it to choose the selected button.
    if (expanView_ && expanViewTag_ != tag) {
        if (expanViewTag_ == kSideOptionsRelativeTab && tag == kSideOptionsEpisodeTab && _episodeMovieCtrl)
            _episodeMovieCtrl->letSelectRowVisible();
        expanViewTag_ = tag;
        if (_container) lumo_applyFadeAnimationWithKey(*_container, "LumoFade");
        setButtonHighlighted();
        return;
    }
    // Both directions use the same truncated width, so the slides cancel out: a container 200.6
    // wide moves the panel by -200 and later by +200. Without a container the width is 0 and just
    // the state changes.
    const platform::CGFloat width = _container ? std::trunc(::width(*_container)) : 0;
    auto panel = view();
    if (!expanView_) {
        // A finger may land on the list while it slides in: it scrolls the
        // list, not the video behind the panel.
        platform::View::animateWithDuration(0.25, 0, platform::kViewAnimationOptionAllowUserInteraction,
                                            [panel, width] { offset(*panel, {-width, 0}); }, nullptr);
        // The state changes as soon as the slide starts, not when it ends, so a second tap during
        // the animation already takes the opposite branch.
        expanViewTag_ = tag;
        expanView_ = true;
    } else {
        platform::View::animateWithDuration(0.25, 0, platform::kViewAnimationOptionAllowUserInteraction,
                                            [panel, width] { offset(*panel, {width, 0}); }, nullptr);
        expanViewTag_ = -1;
        expanView_ = false;
    }
    setButtonHighlighted();
}

void SideOptionsViewController::setButtonHighlighted() {
    const bool episodes = expanView_ && expanViewTag_ == kSideOptionsEpisodeTab;
    const bool relatives = expanView_ && expanViewTag_ == kSideOptionsRelativeTab;
    if (_episodeButton) _episodeButton->setSelected(episodes);
    if (_relativeButton) _relativeButton->setSelected(relatives);
}

void SideOptionsViewController::hideExpanView() {
    if (!expanView_) return;
    // Passing the tag that is already open leads buttonAction to its closing branch, the same path
    // as a tap on that tab, click report included.
    buttonAction(expanViewTag_);
}

void SideOptionsViewController::letEpisodeCtrlSelectRowVisible() {
    if (_episodeMovieCtrl) _episodeMovieCtrl->letSelectRowVisible();
}

// ---- records ----

void SideOptionsViewController::setVodDetailInfo(const Value &info) {
    // Cleared first, so an answer that is not an array leaves no id of the previous title behind.
    // Online episodes copy movieId when they are built, so this call has to precede
    // setVodDetailsAndRelatives.
    movieId = 0;
    if (!info.isArray()) return;
    movieId = static_cast<int32_t>(sideOptionsInt(info, 0));
    // Position 14 picks the row style: 2 means two lines, any other number one line.
    episodeStyle_ = sideOptionsInt(info, 14) == 2 ? kLumoEpisodeTwoLine : kLumoEpisodeOneLine;
    shortVOD_ = info.at(18).boolValue();
    if (_episodeMovieCtrl) {
        _episodeMovieCtrl->setType(episodeStyle_);
        _episodeMovieCtrl->setIsShortVOD(shortVOD_);
    }
}

void SideOptionsViewController::selectEpisodeIndex(unsigned index) {
    // Looks up the episode's own index, not its row. With episodes numbered 5, 6 and 7, index 6
    // selects row 1. The first match wins, and an unknown index leaves the selection alone.
    for (size_t i = 0; i < episodes_.size(); ++i)
        if (static_cast<unsigned>(episodes_[i]->episodeIndex) == index) {
            if (_episodeMovieCtrl) _episodeMovieCtrl->setSelectIndex(static_cast<int>(i));
            return;
        }
}

void SideOptionsViewController::setVodDetailsAndRelatives(const Value &details, const Value &relatives,
                                                          const Value &params) {
    // params holds the episode index, the from-download flag, the details-fetched flag and
    // optionally a select-only flag. An index of -1 becomes 0xFFFFFFFF here, which equals
    // kNoEpisode.
    const unsigned index = static_cast<unsigned>(params.at(0).intValue());
    const bool fromDownload = params.at(1).boolValue(), downloadDetailsFetched = params.at(2).boolValue();
    // Both early returns come before the lists are cleared, so the items on show survive. The
    // fourth flag just moves the selection within them.
    if (fromDownload && !downloadDetailsFetched) return;
    if (params.count() > 3 && params.at(3).boolValue()) {
        selectEpisodeIndex(index);
        return;
    }
    episodes_.clear();
    relatives_.clear();
    playType_ = 0;
    if (details.isArray())
        for (const Value &record : details.arrayValue()) {
            auto episode = std::make_shared<LumoEpisodeData>();
            episode->movieId = movieId;
            episode->episodeIndex = static_cast<int32_t>(sideOptionsInt(record, 0));
            episode->title = sideOptionsText(record, 1);
            episode->breif = sideOptionsText(record, 2);
            episodes_.push_back(std::move(episode));
        }
    if (relatives.isArray())
        for (const Value &record : relatives.arrayValue()) {
            auto movie = std::make_shared<LumoMovieData>();
            movie->movieId = static_cast<int32_t>(sideOptionsInt(record, 0));
            movie->name = sideOptionsText(record, 1);
            movie->breif = sideOptionsText(record, 2);
            movie->detailUrl = sideOptionsText(record, 3);
            movie->score = static_cast<float>(record.at(4).doubleValue());
            relatives_.push_back(std::move(movie));
        }
    afterAddDetailsAndRelatives(index);
}

void SideOptionsViewController::setLocalVodDetails(const Value &details, unsigned index) {
    episodes_.clear();
    relatives_.clear();
    // Play type 1 makes episodeId and the selection callback use localTaskId. The related list
    // stays empty, so its tab ends up disabled.
    playType_ = 1;
    episodeStyle_ = kLumoEpisodeOneLine;
    if (_episodeMovieCtrl) _episodeMovieCtrl->setType(kLumoEpisodeOneLine);
    movieId = 0;
    if (details.isArray())
        for (const Value &record : details.arrayValue()) {
            auto episode = std::make_shared<LumoEpisodeData>();
            episode->movieId = static_cast<int32_t>(sideOptionsInt(record, 0));
            // Each record overwrites the panel's id, so it ends as the title id of the last
            // record, or 0 when there are none.
            movieId = episode->movieId;
            episode->episodeIndex = static_cast<int32_t>(sideOptionsInt(record, 1));
            episode->localTaskId = static_cast<uint32_t>(sideOptionsInt(record, 2));
            episode->title = sideOptionsText(record, 5);
            episodes_.push_back(std::move(episode));
        }
    afterAddDetailsAndRelatives(index);
}

void SideOptionsViewController::afterAddDetailsAndRelatives(unsigned index) {
    auto self = shared_from_this();
    std::shared_ptr<platform::Object> hold;
    if (auto *d = screen(hold)) d->onTabbarTouched(Value(std::static_pointer_cast<platform::Object>(self)));
    if (_episodeMovieCtrl) _episodeMovieCtrl->reloadData();
    // A single episode offers no choice, so the tab needs at least two; one related title is
    // enough for the other tab.
    setCanEpisodes(episodes_.size() > 1);
    if (_relativeMovieCtrl) {
        _relativeMovieCtrl->resetSelectIndex();
        // The related list reloads 2 s later. Cancelling the earlier request first means several
        // rebuilds in quick succession leave one reload pending, counted from the last.
        platform::cancelPreviousPerformRequests(_relativeMovieCtrl.get(), Selector("reloadData"), Value());
        platform::performAfterDelay(_relativeMovieCtrl, Selector("reloadData"), Value(), 2.0);
    }
    setCanRelatives(!relatives_.empty());
    if (canRelatives_ && _relativeMovieCtrl) _relativeMovieCtrl->scrollsToTop();
    if (index != kNoEpisode) selectEpisodeIndex(index);
    if (!expanView_) return;
    // If the open tab has lost its content, switch to the other tab when that one has some,
    // otherwise close. With tab 101 open, no related titles and one episode, buttonAction(101)
    // meets its own tag and slides the panel back.
    if (expanViewTag_ == kSideOptionsRelativeTab && !canRelatives_)
        buttonAction(canEpisodes_ ? kSideOptionsEpisodeTab : kSideOptionsRelativeTab);
    else if (expanViewTag_ == kSideOptionsEpisodeTab && !canEpisodes_)
        buttonAction(canRelatives_ ? kSideOptionsRelativeTab : kSideOptionsEpisodeTab);
}

// ---- posters ----

void SideOptionsViewController::rspEpisodePoster(const Value &answer) {
    if (!answer.isArray() || answer.at(1).intValue() != 0) return;
    const int64_t position = answer.at(2).intValue();
    // The answer names a row, and the list may have been rebuilt with fewer rows since the
    // request, so the position is checked before use.
    if (position < 0 || position >= static_cast<int64_t>(episodes_.size())) return;
    episodes_[static_cast<size_t>(position)]->thumbnailPath = sideOptionsText(answer, 3);
    if (_episodeMovieCtrl) _episodeMovieCtrl->reloadData();
}

void SideOptionsViewController::rspRelativePoster(const Value &answer) {
    if (!answer.isArray() || answer.at(1).intValue() != 0) return;
    const int64_t id = answer.at(2).intValue();
    // Matched by title id rather than row, so an answer for a title no longer listed changes
    // nothing. Just the first match is updated, and just its row is reloaded.
    for (size_t i = 0; i < relatives_.size(); ++i) {
        if (relatives_[i]->movieId != id) continue;
        relatives_[i]->thumbnailPath = sideOptionsText(answer, 3);
        if (_relativeMovieCtrl && _relativeMovieCtrl->isViewLoaded())
            _relativeMovieCtrl->reloadDataAtSection(0, static_cast<int64_t>(i));
        relatives_[i]->reqThumbnail = false;
        return;
    }
}

int SideOptionsViewController::episodeId() {
    if (!_episodeMovieCtrl) return 0;
    const int i = _episodeMovieCtrl->selectIndex();
    if (i < 0 || i >= static_cast<int>(episodes_.size())) return 0;
    // Online the result is the episode index, for local files the task id. Before any list has
    // been delivered playType_ is 12, which falls through to 0.
    if (playType_ == 0) return episodes_[static_cast<size_t>(i)]->episodeIndex;
    if (playType_ == 1) return static_cast<int>(episodes_[static_cast<size_t>(i)]->localTaskId);
    return 0;
}

// ---- the lists' parent ----

std::vector<platform::ObjectPtr> SideOptionsViewController::movieListCtrl(LumoEpisodeViewController &list) {
    // The result shares ownership of the records, so a list can go on using them after episodes_
    // or relatives_ is cleared.
    std::vector<platform::ObjectPtr> items;
    if (list.type() == kLumoEpisodeOneLine || list.type() == kLumoEpisodeTwoLine)
        items.assign(episodes_.begin(), episodes_.end());
    else if (list.type() == kLumoRelativeList)
        items.assign(relatives_.begin(), relatives_.end());
    return items;
}

platform::ObjectPtr SideOptionsViewController::movieListCtrl_aIndex(LumoEpisodeViewController &list, int index) {
    // A row outside the current records gives null. This can happen in ordinary use: the related
    // list redraws 2 s after relatives_ changes and may still ask for an old row.
    if (index < 0) return nullptr;
    const size_t i = static_cast<size_t>(index);
    if (list.type() == kLumoEpisodeOneLine || list.type() == kLumoEpisodeTwoLine)
        return i < episodes_.size() ? episodes_[i] : nullptr;
    if (list.type() == kLumoRelativeList) return i < relatives_.size() ? relatives_[i] : nullptr;
    return nullptr;
}

void SideOptionsViewController::movieListCtrl_movieDidSelected_aIndex(LumoEpisodeViewController &list,
                                                                      const platform::ObjectPtr &item, int) {
    auto self = shared_from_this();
    std::shared_ptr<platform::Object> hold;
    const bool episodeList = list.type() == kLumoEpisodeOneLine || list.type() == kLumoEpisodeTwoLine;
    if (playType_ == 0 && episodeList) {
        auto episode = std::dynamic_pointer_cast<LumoEpisodeData>(item);
        if (!episode) return;
        if (auto *d = screen(hold)) d->playVodEpisodeBySideOptionsView(episode->episodeIndex);
    } else if (playType_ == 0 && list.type() == kLumoRelativeList) {
        // This shared pointer keeps the picked title alive when relatives_ is cleared below; its
        // id, address and name are read after that.
        auto movie = std::dynamic_pointer_cast<LumoMovieData>(item);
        if (!movie) return;
        if (_episodeMovieCtrl) _episodeMovieCtrl->resetSelectIndex();
        setCanEpisodes(false);
        setCanRelatives(false);
        setFavoriteState(0);
        setDownloadState(1);
        episodes_.clear();
        relatives_.clear();
        // Everything of the old title is emptied and disabled before the screen is told, so data
        // the screen delivers during that call is not wiped. With both tabs now disabled, an open
        // panel closes as well.
        afterAddDetailsAndRelatives(kNoEpisode);
        if (auto *d = screen(hold))
            d->playVodGetRelativeInfoFromDetail(Value(platform::Array{
                Value(static_cast<int>(movie->movieId)), Value(movie->detailUrl.value_or(std::string())),
                Value(movie->name.value_or(std::string()))}));
    } else if (playType_ == 1 && episodeList) {
        auto episode = std::dynamic_pointer_cast<LumoEpisodeData>(item);
        if (!episode) return;
        if (_episodeMovieCtrl) _episodeMovieCtrl->resetSelectIndex();
        // For local files the same delegate call carries the task id in place of the episode
        // index.
        if (auto *d = screen(hold)) d->playVodEpisodeBySideOptionsView(static_cast<int>(episode->localTaskId));
    }
}

void SideOptionsViewController::reqEpisodePoster(int index) {
    std::shared_ptr<platform::Object> hold;
    if (auto *d = screen(hold)) d->reqEpisodePosterBySideOptionsView(index);
}

void SideOptionsViewController::reqRelativePoster(int id) {
    std::shared_ptr<platform::Object> hold;
    if (auto *d = screen(hold)) d->reqRelativePosterBySideOptionsView(id);
}
