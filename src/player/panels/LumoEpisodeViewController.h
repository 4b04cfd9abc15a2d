// The scrolling list of the player's side panel: the playing title's
// episodes (kind 0 one-line rows, kind 1 two-line rows) with the playing one
// marked, or related titles with their posters (kind 2). The list owns no
// items: it asks its parent (EpisodeViewDelegate) for them and tells it of a
// pick, of a poster wanted and, when paging is on, of a pull for the
// previous or next page. Its view is a LumoRefreshTableView whose end views
// it dresses (texts, arrow, spinner). Landscape only; main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"
#include "player/panels/LumoRefreshTableView.h"

class LumoEpisodeViewController;

// What the list asks of its parent. The first five are required; the
// others optional, each sent only when the parent's class declares it
// ("movieListCtrlForwardNextPage:", "movieListCtrlBackPreviousPage:",
// "scrollViewDidScroll:", "scrollViewDidEndDecelerating:",
// "scrollViewDidEndDragging:willDecelerate:",
// "numberOfSectionsInTableView:", "movieListCtrl:numberOfRowsInSection:",
// "movieListCtrl:viewForHeaderInSection:",
// "movieListCtrl:heightForHeaderInSection:"), with the defaults below. The
// parent declares the required ones too ("movieListCtrl:",
// "movieListCtrl:aIndex:", "movieListCtrl:movieDidSelected:aIndex:",
// "reqEpisodePoster:", "reqRelativePoster:").
class EpisodeViewDelegate {
public:
    virtual ~EpisodeViewDelegate() = default;
    // Every item of the list (LumoEpisodeData or LumoMovieData).
    virtual std::vector<platform::ObjectPtr> movieListCtrl(LumoEpisodeViewController &list) = 0;
    // The item at an index counted over all sections, or nil.
    virtual platform::ObjectPtr movieListCtrl_aIndex(LumoEpisodeViewController &list, int index) = 0;
    virtual void movieListCtrl_movieDidSelected_aIndex(LumoEpisodeViewController &list,
                                                       const platform::ObjectPtr &item, int row) = 0;
    virtual void reqEpisodePoster(int index) = 0;
    virtual void reqRelativePoster(int movieId) = 0;

    virtual void movieListCtrlForwardNextPage(LumoEpisodeViewController &) {}
    virtual void movieListCtrlBackPreviousPage(LumoEpisodeViewController &) {}
    virtual void scrollViewDidScroll(platform::TableView &) {}
    virtual void scrollViewDidEndDecelerating(platform::TableView &) {}
    virtual void scrollViewDidEndDragging_willDecelerate(platform::TableView &, bool) {}
    // Sent with the list, not the table.
    virtual int64_t numberOfSectionsInTableView(LumoEpisodeViewController &) { return 1; }
    virtual int64_t movieListCtrl_numberOfRowsInSection(LumoEpisodeViewController &list, int64_t) {
        return static_cast<int64_t>(movieListCtrl(list).size());
    }
    virtual std::shared_ptr<platform::View> movieListCtrl_viewForHeaderInSection(LumoEpisodeViewController &, int64_t) {
        return nullptr;
    }
    virtual platform::CGFloat movieListCtrl_heightForHeaderInSection(LumoEpisodeViewController &, int64_t) {
        return 0;
    }
};

// The list kinds.
enum LumoEpisodeListKind { kLumoEpisodeOneLine = 0, kLumoEpisodeTwoLine = 1, kLumoRelativeList = 2 };

class LumoEpisodeViewController : public platform::ViewController,
                                  public platform::TableViewDataSource,
                                  public LumoRefreshTableViewDelegate {
    PLATFORM_DECLARE_CLASS(LumoEpisodeViewController)
public:
    LumoEpisodeViewController();
    ~LumoEpisodeViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override {
        return orientation == 3 || orientation == 4;
    }
    // The view, as the table (loads it).
    std::shared_ptr<LumoRefreshTableView> tableView();

    // ---- links and content ----
    void setParent(const std::weak_ptr<platform::Object> &p) { parent_ = p; }
    std::shared_ptr<platform::Object> parent() const { return parent_.lock(); }
    int type() const { return type_; }
    // Stores the kind and reads its row backgrounds (kinds 0 and 1).
    void setType(int type);
    bool isShortVOD() const { return isShortVOD_; }
    void setIsShortVOD(bool s) { isShortVOD_ = s; }
    const std::shared_ptr<platform::Image> &imageSelectNormal() const { return imageSelectNormal_; }
    const std::shared_ptr<platform::Image> &imageSelectHover() const { return imageSelectHover_; }
    void reloadData();
    void reloadDataAtSection(int64_t section, int64_t row);
    platform::ObjectPtr tableView_movieDataAtIndexPath(platform::TableView &table, const platform::IndexPath &path);
    static std::string dateStr(const std::string &text) { return text; }
    void setEmptyView(const std::shared_ptr<platform::View> &v);

    // ---- the playing row ----
    int selectIndex() const { return selectIndex_; }
    void resetSelectIndex() { selectIndex_ = -1; }
    void setSelectIndex(int row);
    void resetSelectImage(int previous);
    void letSelectRowVisible();

    // ---- scrolling ----
    void scrollsToTop();
    void scrollViewToTop(bool animated);
    void resumeViewLastPosition();
    platform::CGFloat offyStep() const { return offyStep_; }

    // ---- page ends ----
    bool refreshHeaderEnabled() const { return refreshHeaderEnabled_; }
    void setRefreshHeaderEnabled(bool e);
    bool refreshFooterEnabled() const { return refreshFooterEnabled_; }
    void setRefreshFooterEnabled(bool e);
    bool refreshHeaderHidden() const { return refreshHeaderHidden_; }
    void setRefreshHeaderHidden(bool h);
    bool refreshFooterHidden() const { return refreshFooterHidden_; }
    void setRefreshFooterHidden(bool h);
    bool frozenWhenRefreshing() const { return frozenWhenRefreshing_; }
    void setFrozenWhenRefreshing(bool f) { frozenWhenRefreshing_ = f; }
    bool firstPage() const { return firstPage_; }
    void setFirstPage(bool first);
    bool lastPage() const { return lastPage_; }
    void setLastPage(bool last);
    void stopLoading();
    bool isLoading();
    void refreshStateDidChangedOnHeader(const std::shared_ptr<platform::View> &end, int state);
    void refreshStateDidChangedOnFooter(const std::shared_ptr<platform::View> &end, int state);

    // ---- the table's data source ----
    int64_t numberOfSectionsInTableView(platform::TableView &) override;
    int64_t tableView_numberOfRowsInSection(platform::TableView &, int64_t section) override;
    std::shared_ptr<platform::TableViewCell> tableView_cellForRowAtIndexPath(platform::TableView &table,
                                                                           const platform::IndexPath &path) override;
    std::shared_ptr<platform::TableViewCell> tableView_TextOneLine(platform::TableView &table,
                                                                  const platform::IndexPath &path);
    std::shared_ptr<platform::TableViewCell> tableView_TextTwoLine(platform::TableView &table,
                                                                  const platform::IndexPath &path);
    std::shared_ptr<platform::TableViewCell> tableView_Relative(platform::TableView &table,
                                                               const platform::IndexPath &path);

    // ---- the refresh delegate ----
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::TableView &, const platform::IndexPath &) override;
    std::shared_ptr<platform::View> tableView_viewForHeaderInSection(platform::TableView &, int64_t section) override;
    platform::CGFloat tableView_heightForHeaderInSection(platform::TableView &, int64_t section) override;
    void tableView_didSelectRowAtIndexPath(platform::TableView &table, const platform::IndexPath &path) override;
    void tableView_refreshStateDidChangedOnHeader(LumoRefreshTableView &table, int state) override;
    void tableView_refreshStateDidChangedOnFooter(LumoRefreshTableView &table, int state) override;
    void tableViewDidScroll(LumoRefreshTableView &table) override;
    void tableViewDidEndDecelerating(LumoRefreshTableView &table) override;
    void tableViewDidEndDragging_willDecelerate(LumoRefreshTableView &table, bool decelerate) override;
    // Asks the poster of every visible related row (kind 2 only).
    void reqVisibleCellPostersIfNeed();

    // Fast scroll steps (this many points or more) ask for no posters.
    static constexpr platform::CGFloat kPosterStepLimit = 12;

private:
    std::shared_ptr<LumoRefreshTableView> loadedTable() const;
    int64_t itemCount();
    bool visibleCellTagged(int64_t row);
    void dressEnd(const std::shared_ptr<platform::View> &end, int state, bool top);
    std::shared_ptr<platform::View> makeEndView(bool top, bool noMorePages);
    const std::shared_ptr<platform::Image> &defaultPoster();

    std::weak_ptr<platform::Object> parent_;
    int type_ = kLumoEpisodeOneLine;
    int selectIndex_ = -1;
    bool isShortVOD_ = false;
    bool refreshHeaderEnabled_ = false, refreshFooterEnabled_ = false, frozenWhenRefreshing_ = false;
    bool refreshHeaderHidden_ = false, refreshFooterHidden_ = false;
    bool firstPage_ = false, lastPage_ = false;
    bool firstLoaded_ = true;
    std::shared_ptr<platform::Bundle> myBundle_;
    std::shared_ptr<platform::Image> imageSelectNormal_, imageSelectHover_, defaultPoster_;
    platform::CGFloat lastOffx_ = 0, lastOffy_ = 0, offyStep_ = 0;
};
