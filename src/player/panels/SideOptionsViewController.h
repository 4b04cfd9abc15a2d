// The side panel at the right edge of the player screen: four buttons
// (episodes tab 100, related-titles tab 101, favourite 102, download 103)
// and, when a tab is chosen, its list beside them. Collapsed only the
// buttons show; a tab slides the panel out to the left by the list area's
// width, the same tab slides it back, the other tab cross-fades the list.
// The panel builds its items from the arrays player control hands the
// screen, shows them in two LumoEpisodeViewControllers, and tells the screen
// every wish through SideOptionsViewDelegate; it never talks to player
// control. Layout "SideOptionsView" of the player's bundle. Main thread.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"
#include "player/panels/LumoEpisodeViewController.h"
#include "player/panels/LumoMovieData.h"

class SideOptionsViewController;

// The screen's side of the panel. Every operation is required of the
// screen; the bodies here do nothing, for a screen that leaves one out.
class SideOptionsViewDelegate {
public:
    virtual ~SideOptionsViewDelegate() = default;
    // An episode picked: its episode index (online) or local task id.
    virtual void playVodEpisodeBySideOptionsView(int) {}
    // A related title (a LumoMovieData) to play in the screen; sent by the
    // player's entry object, never by the panel.
    virtual void playVodRelativeBySideOptionsView(const platform::Value &) {}
    virtual void downloadMovieBySideOptionsView() {}
    // [added (bool), title id (unsigned)].
    virtual void favoriteMovieBySideOptionsView(const platform::Value &) {}
    virtual void reqEpisodePosterBySideOptionsView(int) {}
    virtual void reqRelativePosterBySideOptionsView(int) {}
    // At the start of every rebuild of the lists, with the panel.
    virtual void onTabbarTouched(const platform::Value &) {}
    // A related title picked: [title id, detail address, name].
    virtual void playVodGetRelativeInfoFromDetail(const platform::Value &) {}
};

// The buttons' tags.
enum SideOptionsButtonTag {
    kSideOptionsEpisodeTab = 100,
    kSideOptionsRelativeTab = 101,
    kSideOptionsFavorite = 102,
    kSideOptionsDownload = 103
};

class SideOptionsViewController : public platform::ViewController, public EpisodeViewDelegate {
    PLATFORM_DECLARE_CLASS(SideOptionsViewController)
public:
    // initWithNibName:bundle: with "SideOptionsView" of the player's bundle.
    SideOptionsViewController();
    ~SideOptionsViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;
    void didReceiveMemoryWarning() override;

    // ---- states ----
    int downloadState() const { return downloadState_; }
    void setDownloadState(int state);
    int favoriteState() const { return favoriteState_; }
    void setFavoriteState(int state);
    int downloadPercent() const { return downloadPercent_; }
    void setDownloadPercent(int p) { downloadPercent_ = p; }
    bool canEpisodes() const { return canEpisodes_; }
    void setCanEpisodes(bool can);
    bool canRelatives() const { return canRelatives_; }
    void setCanRelatives(bool can);
    bool expanView() const { return expanView_; }
    void setExpanView(bool e) { expanView_ = e; }
    int expanViewTag() const { return expanViewTag_; }
    int32_t movieId = 0;
    int playType() const { return playType_; }
    void setDelegate(const std::weak_ptr<platform::Object> &d) { delegate_ = d; }
    std::shared_ptr<platform::Object> delegate() const { return delegate_.lock(); }

    // ---- what player control delivers (through the screen) ----
    void setVodDetailInfo(const platform::Value &info);
    void setVodDetailsAndRelatives(const platform::Value &details, const platform::Value &relatives,
                                   const platform::Value &params);
    void setLocalVodDetails(const platform::Value &details, unsigned index);
    void rspEpisodePoster(const platform::Value &answer);
    void rspRelativePoster(const platform::Value &answer);
    void hideExpanView();
    void letEpisodeCtrlSelectRowVisible();
    // The selected episode's index (online) or local task id (downloaded); 0
    // when none.
    int episodeId();

    // ---- the buttons ----
    void onTabbarButtonChanged(const platform::Value &sender);
    void setButtonHighlighted();
    void afterAddDetailsAndRelatives(unsigned index);

    // ---- the lists' parent ----
    std::vector<platform::ObjectPtr> movieListCtrl(LumoEpisodeViewController &list) override;
    platform::ObjectPtr movieListCtrl_aIndex(LumoEpisodeViewController &list, int index) override;
    void movieListCtrl_movieDidSelected_aIndex(LumoEpisodeViewController &list, const platform::ObjectPtr &item,
                                               int row) override;
    void reqEpisodePoster(int index) override;
    void reqRelativePoster(int movieId) override;

    const std::vector<std::shared_ptr<LumoEpisodeData>> &episodes() const { return episodes_; }
    const std::vector<std::shared_ptr<LumoMovieData>> &relatives() const { return relatives_; }
    const std::shared_ptr<LumoEpisodeViewController> &episodeMovieCtrl() const { return _episodeMovieCtrl; }
    const std::shared_ptr<LumoEpisodeViewController> &relativeMovieCtrl() const { return _relativeMovieCtrl; }
    const std::shared_ptr<platform::View> &container() const { return _container; }

    // ---- outlets ----
    std::shared_ptr<platform::Button> _episodeButton, _relativeButton, _favoriteButton, _downloadButton;
    std::shared_ptr<platform::Label> _downloadPercentLabel;
    std::shared_ptr<platform::View> _container;

    // The "no item selected" index.
    static constexpr unsigned kNoEpisode = 0xFFFFFFFFu;

private:
    void reportClick(const char *clickId);
    void buttonAction(int tag);
    void selectEpisodeIndex(unsigned index);
    SideOptionsViewDelegate *screen(std::shared_ptr<platform::Object> &hold) const;

    std::shared_ptr<LumoEpisodeViewController> _episodeMovieCtrl, _relativeMovieCtrl;
    std::vector<std::shared_ptr<LumoEpisodeData>> episodes_;
    std::vector<std::shared_ptr<LumoMovieData>> relatives_;
    int playType_ = 12;
    bool expanView_ = false;
    int expanViewTag_ = -1;
    bool canEpisodes_ = false, canRelatives_ = false;
    int downloadState_ = 1, favoriteState_ = 0, downloadPercent_ = 0;
    int episodeStyle_ = kLumoEpisodeOneLine;
    bool shortVOD_ = false;
    std::weak_ptr<platform::Object> delegate_;
};
