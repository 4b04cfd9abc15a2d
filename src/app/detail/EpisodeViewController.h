// The episode chooser as the title page of a stacked page uses it: the
// settings its parent gives before showing it, the parts it is asked to
// show, the result of a batch of download tasks, and the return button that
// tells the dismiss delegate. The chooser's own pages, tabs and selection
// are not part of this build: its view says that the episode list is not
// available, and it starts nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/value.h"
#include "platform/gfx/image.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"

// Told when the user leaves the chooser by its return button.
class downloadViewDismissDelegate {
public:
    virtual ~downloadViewDismissDelegate() = default;
    virtual void downloadViewDismiss() = 0;
};

class EpisodeViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(EpisodeViewController)
public:
    EpisodeViewController();
    static std::shared_ptr<EpisodeViewController> init();

    void loadView() override;

    // ---- what the parent sets ----
    std::shared_ptr<platform::Object> parent() const { return parent_.lock(); }
    void setParent(const std::shared_ptr<platform::Object> &p) { parent_ = p; }
    bool canDownload() const { return canDownload_; }
    void setCanDownload(bool b) { canDownload_ = b; }
    int displayType() const { return displayType_; }
    void setDisplayType(int t) { displayType_ = t; }
    int episodeType() const { return episodeType_; }
    void setEpisodeType(int t) { episodeType_ = t; }
    unsigned maxRowCount() const { return maxRowCount_; }
    void setMaxRowCount(unsigned n);
    const std::string &episodesTitle() const { return episodesTitle_; }
    void setEpisodesTitle(const std::string &t);
    const std::string &movieTitle() const { return movieTitle_; }
    void setMovieTitle(const std::string &t) { movieTitle_ = t; }
    int movieId() const { return movieId_; }
    void setMovieId(int id) { movieId_ = id; }
    bool hideBackground() const { return hideBackground_; }
    void setHideBackground(bool b) { hideBackground_ = b; }
    const platform::ImagePtr &posterImage() const { return posterImage_; }
    void setPosterImage(const platform::ImagePtr &i) { posterImage_ = i; }
    std::shared_ptr<downloadViewDismissDelegate> downloadViewDelegate() const { return dismissDelegate_.lock(); }
    void setDownloadViewDelegate(const std::shared_ptr<downloadViewDismissDelegate> &d) { dismissDelegate_ = d; }

    // ---- what the parent asks ----
    void reloadCurrentEpisodes();
    void showEpisodesAtIndex(int position);
    void showEpisodesAtYear_Month(int year, int month);
    // The episodes of a batch whose task was not added.
    void rspDownloadTasksAddFinished(const platform::Value &failed);

    // The return button's action.
    void returnButtonClick(const platform::Value &sender);

    // ---- what was asked, for the parent's readers ----
    int reloadCount() const { return reloadCount_; }
    int shownIndex() const { return shownIndex_; }
    int shownYear() const { return shownYear_; }
    int shownMonth() const { return shownMonth_; }
    const platform::Value &lastFailedList() const { return lastFailed_; }
    const std::shared_ptr<platform::Button> &returnButton() const { return returnButton_; }
    const std::shared_ptr<platform::Label> &episodesTitleLabel() const { return titleLabel_; }

private:
    void layoutPlaceholder();

    std::weak_ptr<platform::Object> parent_;
    std::weak_ptr<downloadViewDismissDelegate> dismissDelegate_;
    bool canDownload_ = false, hideBackground_ = false;
    int displayType_ = 3, episodeType_ = 0, movieId_ = 0;
    unsigned maxRowCount_ = 0;
    std::string movieTitle_, episodesTitle_;
    platform::ImagePtr posterImage_;
    int reloadCount_ = 0, shownIndex_ = -1, shownYear_ = 0, shownMonth_ = 0;
    platform::Value lastFailed_;
    std::shared_ptr<platform::Label> titleLabel_, notice_;
    std::shared_ptr<platform::Button> returnButton_;
};
