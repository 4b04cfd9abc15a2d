// The play-history panel that the browse pages' history button lays over the
// root page: the titles the user played online, newest first and at most
// 30, grouped on a time line at the left into today, yesterday and earlier.
// Each row shows the title, the latest episode of a running series, how far
// the user played, a VIP mark and the kind of device the title was played
// on. A tap opens the title's detail page; a pull down asks the cloud play
// history again (logged in); a touch outside the panel closes it. Rows are
// deleted one at a time (a left swipe shows a delete button), several at a
// time (edit mode with check buttons) or all at once (clear, confirmed);
// every deletion tells the browse pages through "hrdn" (one per title, the
// movie id as the notice's value) or "hrcn" (all).
//
// The rows follow the play-record store through a fetched-results
// controller. While the panel's view is not in a window it neither rebuilds
// nor alerts; it rebuilds when shown again. Each rebuild asks a new detail
// session per row for the update lines and removes the previous rebuild's
// sessions; destruction removes the last ones. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/account/HistoryData.h"
#include "app/shell/CVLMBgTouch.h"
#include "platform/foundation/value.h"
#include "platform/store/fetched_results_controller.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"
#include "widgets/TugRefreshTableHeaderView.h"

class VideoDetail;
class LMCDataRecordOnline;

// The notices of deleted history: one title (value: its movie id) and all.
inline constexpr const char *kHistoryRecordDeleteNotification = "hrdn";
inline constexpr const char *kHistoryRecordClearNotification = "hrcn";

class HistoryViewController : public platform::ViewController,
                              public platform::TableViewDataSource,
                              public platform::TableViewDelegate,
                              public platform::FetchedResultsControllerDelegate,
                              public TugRefreshTableHeaderDelegate,
                              public platform::AlertViewDelegate {
    PLATFORM_DECLARE_CLASS(HistoryViewController)
public:
    // From "HistoryView"; observes the end of cloud list loads.
    HistoryViewController();
    ~HistoryViewController() override;

    // Lays the view over the root controller's view at full opacity (a
    // panel that missed store changes while away rebuilds first).
    virtual void show();
    // Fades the view out over 0.3 s and removes it; the controller stays.
    void dismissOnTapOtherWhere();

    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;
    void touchesEnded(const platform::TouchSet &touches, platform::Event *event) override;

    // ---- the list ----
    // Rebuilds the rows from the store (the table is reloaded by the caller).
    void reloadData();
    // The played-position line of a record; nothing for one that is not an
    // online record.
    static std::string movieStatusWithRecord(const platform::ObjectPtr &record);
    static std::string detailUrlWithMovieID(int32_t movieId, const platform::Value &viewType, int32_t charge);
    // 0 today, 1 yesterday, 2 earlier, by the calendar dates of the device's
    // zone (yesterday is today's date less one day, whatever its length).
    static int checkHistoryTime(uint32_t playTime);
    void updateDateTip();

    // ---- answers and notices ----
    void rspDetailInfos(const platform::Value &answer);
    void recordListLoadFinished(const platform::Value &error);

    // ---- table ----
    int64_t tableView_numberOfRowsInSection(platform::TableView &, int64_t section) override;
    std::shared_ptr<platform::TableViewCell> tableView_cellForRowAtIndexPath(platform::TableView &table,
                                                                            const platform::IndexPath &path) override;
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::TableView &, const platform::IndexPath &) override;
    void tableView_didSelectRowAtIndexPath(platform::TableView &table, const platform::IndexPath &path) override;
    platform::TableViewCellEditingStyle tableView_editingStyleForRowAtIndexPath(platform::TableView &,
                                                                                const platform::IndexPath &) override;
    void scrollViewDidScroll(platform::ScrollView &scrollView) override;
    void scrollViewDidEndDragging_willDecelerate(platform::ScrollView &scrollView, bool decelerate) override;
    void controllerDidChangeContent(platform::FetchedResultsController &controller) override;

    // ---- pull-down refresh ----
    void tugRefreshTableHeaderDidTriggerRefresh(TugRefreshTableHeaderView &header) override;
    bool tugRefreshTableHeaderDataSourceIsLoading(TugRefreshTableHeaderView &header) override;
    platform::Date tugRefreshTableHeaderDataSourceLastUpdated(TugRefreshTableHeaderView &header) override;
    void doneLoadingTableViewData();
    void changeEditButtonWhenRefresh(bool refreshing);

    // ---- deleting ----
    void handleHistoryCellSwipe(const platform::Value &recognizer);
    void handleTapBg(const platform::Value &recognizer);
    void cancelCellDelMode(bool accessory);
    void cellHistoryDeleteBtnClicked(const platform::Value &sender);
    void checkBtnClicked(const platform::Value &sender);
    void onEditBtnClick(const platform::Value &sender);
    void onDelBtnClick(const platform::Value &sender);
    void onClearBtnClick(const platform::Value &sender);
    void alertView_didDismissWithButtonIndex(platform::AlertView &alert, int64_t index) override;
    void enterEditMode(const std::shared_ptr<platform::TableViewCell> &cell);
    void enterNoneEditMode(const std::shared_ptr<platform::TableViewCell> &cell);
    static std::shared_ptr<platform::TableViewCell> getTableViewCell(const std::shared_ptr<platform::View> &view);

    // ---- state, for the tests ----
    const std::vector<std::shared_ptr<HistoryData>> &historyDatas() const { return historyDatas_; }
    const std::vector<bool> &historyChecked() const { return historyChecked_; }
    uint32_t delCount() const { return delCount_; }
    bool isEditStyle() const { return bEditStyle_; }
    bool isRefreshing() const { return isRefreshing_; }
    bool reloading() const { return reloading_; }
    int32_t todayIndex() const { return todayIndex_; }
    int32_t yestodayIndex() const { return yestodayIndex_; }
    int32_t otherIndex() const { return otherIndex_; }
    const std::shared_ptr<platform::View> &timeContentView() const { return timeContentView_; }
    const std::shared_ptr<platform::Label> &todayLabel() const { return todayLabel_; }
    const std::shared_ptr<platform::Label> &yestodayLabel() const { return yestodayLabel_; }
    const std::shared_ptr<platform::Label> &otherDayLabel() const { return otherDayLabel_; }
    const std::shared_ptr<VideoDetail> &videoDetailInfo() const { return videoDetailInfo_; }
    const std::shared_ptr<TugRefreshTableHeaderView> &refreshHeaderView() const { return refreshHeaderView_; }
    const std::shared_ptr<CVLMBgTouch> &bgTouchBtn() const { return bgTouchBtn_; }
    const std::shared_ptr<platform::FetchedResultsController> &fetchedResultsController() const {
        return fetchedResultsController_;
    }
    const std::shared_ptr<platform::TableView> &tableView() const { return tableView_; }
    const std::shared_ptr<platform::View> &historyFrame() const { return historyFrame_; }
    const std::shared_ptr<platform::Button> &editBtn() const { return editBtn_; }
    const std::shared_ptr<platform::View> &editView() const { return editView_; }
    const std::shared_ptr<platform::Button> &delBtn() const { return delBtn_; }
    const std::shared_ptr<platform::Button> &clearBtn() const { return clearBtn_; }
    const std::shared_ptr<platform::Label> &historyCountLabel() const { return historyCountLabel_; }
    // The detail sessions of the current rows.
    const std::vector<platform::Value> &heldSessions() const { return heldSessions_; }

private:
    static void registerMethods();
    void buildRow(const std::shared_ptr<LMCDataRecordOnline> &record);
    void removeHeldSessions();
    void drawGroup(const std::shared_ptr<platform::Label> &label, int32_t first, int32_t end);
    void configureRow(const std::shared_ptr<platform::TableViewCell> &cell, size_t row);
    void leaveEditMode();
    bool inWindow() const;
    std::vector<platform::ObjectPtr> fetchedRecords() const;

    std::vector<std::shared_ptr<HistoryData>> historyDatas_;
    std::vector<bool> historyChecked_;
    uint32_t delCount_ = 0;
    bool bEditStyle_ = false;
    int32_t todayIndex_ = 0, yestodayIndex_ = 0, otherIndex_ = 0;
    std::shared_ptr<platform::View> timeContentView_;
    std::shared_ptr<platform::Label> todayLabel_, yestodayLabel_, otherDayLabel_;
    std::shared_ptr<VideoDetail> videoDetailInfo_;
    std::shared_ptr<platform::TableViewCell> curSelectCell_;
    std::shared_ptr<TugRefreshTableHeaderView> refreshHeaderView_;
    bool reloading_ = false;
    std::shared_ptr<platform::FetchedResultsController> fetchedResultsController_;
    bool isRefreshing_ = false;
    std::shared_ptr<CVLMBgTouch> bgTouchBtn_;
    // A store change arrived while the view was away: rebuild when shown.
    bool stale_ = false;
    std::vector<platform::Value> heldSessions_;
    int listObserver_ = 0;
    int deleteObserver_ = 0;
    int deleteAllObserver_ = 0;
    bool registered_ = false;

    // Outlets of "HistoryView".
    std::shared_ptr<platform::TableView> tableView_;
    std::shared_ptr<platform::View> historyFrame_;
    std::shared_ptr<platform::Button> editBtn_;
    std::shared_ptr<platform::View> editView_;
    std::shared_ptr<platform::Button> delBtn_;
    std::shared_ptr<platform::Button> clearBtn_;
    std::shared_ptr<platform::Label> historyCountLabel_;
    std::shared_ptr<platform::ImageView> topbackImage_;
};
