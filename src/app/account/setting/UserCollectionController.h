// The favourites of the user centre: the titles the user marked on this
// device, newest first (at most 100), each with the latest episode or issue
// of a series still running, asked again from the title's detail document
// whenever the rows are refreshed (when the view loads, when a favourite
// changes elsewhere, after deletions). A tap opens the title's detail page.
// Favourites are deleted one at a time (a left swipe shows a delete
// button), several at a time (edit mode with check buttons) or all at once
// (clear, confirmed). Click reports of type 14. Main thread only.
//
// The check flags and their count always describe the rows on screen: a
// reload clears both, and a row's flag leaves with its row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/CVLMBgTouch.h"
#include "platform/foundation/value.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"

class VideoDetail;

// One favourite.
class CollectionData : public platform::Object {
    PLATFORM_DECLARE_CLASS(CollectionData)
public:
    platform::Value sessionId;  // the detail session of the last update request; nil until asked
    int32_t collectionId = 0;
    int32_t movieId = 0;
    int32_t episodeIndex = 0;
    std::string name;
    platform::Value introLabel; // the update line; nil when none was composed
    std::string detailURL;
    bool finished = false;
    int32_t totalEpisodeCount = 0;
    int32_t currentEpisodeCount = 0;
    int32_t displayType = 0;    // 1 numbered episodes, 2 issues
    float score = 0;
    int32_t isVip = 0;
};

// A row of the favourites ("UserCollectionCell", reuse identifier "Cell").
class UserCollectionCell : public platform::TableViewCell {
    PLATFORM_DECLARE_CLASS(UserCollectionCell)
public:
    UserCollectionCell();
    const std::shared_ptr<platform::Label> &titleLabel() const { return titleLabel_; }
    const std::shared_ptr<platform::Label> &introLabel() const { return introLabel_; }

private:
    std::shared_ptr<platform::Label> titleLabel_, introLabel_;
};

class UserCollectionController : public platform::ViewController,
                                 public platform::TableViewDataSource,
                                 public platform::TableViewDelegate,
                                 public platform::AlertViewDelegate {
    PLATFORM_DECLARE_CLASS(UserCollectionController)
public:
    // From "UserCollectionController": registers for the detail answers,
    // loads the list and observes "kDetailPageDeleteCollectionNotification".
    static std::shared_ptr<UserCollectionController> create();
    UserCollectionController();
    ~UserCollectionController() override;

    void viewDidLoad() override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // ---- the list ----
    void getCollectionDatas();
    void reloadData();
    void rspDetailInfos(const platform::Value &answer);
    void onCollectionDelete(const platform::Value &);
    // <data server>/ipad/detail/<id / 1000>/<id>.xml
    static std::string detailURLForMovieID(int32_t movieId);

    // ---- table ----
    int64_t tableView_numberOfRowsInSection(platform::TableView &, int64_t section) override;
    std::shared_ptr<platform::TableViewCell> tableView_cellForRowAtIndexPath(platform::TableView &table,
                                                                            const platform::IndexPath &path) override;
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::TableView &, const platform::IndexPath &) override;
    void tableView_didSelectRowAtIndexPath(platform::TableView &table, const platform::IndexPath &path) override;
    platform::TableViewCellEditingStyle tableView_editingStyleForRowAtIndexPath(platform::TableView &,
                                                                                const platform::IndexPath &) override;

    // ---- editing ----
    void changeEditMode(bool edit, const std::shared_ptr<platform::TableViewCell> &cell);
    void handleHistoryCellSwipe(const platform::Value &recognizer);
    void handleTapBg(const platform::Value &recognizer);
    void cancelCellDelMode(bool accessory);
    void cellHistoryDeleteBtnClicked(const platform::Value &sender);
    void checkBtnClicked(const platform::Value &sender);
    void onEditBtnClick(const platform::Value &sender);
    void onDelBtnClick(const platform::Value &sender);
    void onCancelBtnClick(const platform::Value &sender);
    void onClearBtnClick(const platform::Value &sender);
    void alertView_didDismissWithButtonIndex(platform::AlertView &alert, int64_t index) override;

    // ---- state, for the tests ----
    const std::vector<std::shared_ptr<CollectionData>> &collectionDatas() const { return collectionDatas_; }
    const std::vector<bool> &collectionChecked() const { return collectionChecked_; }
    int32_t delCount() const { return delCount_; }
    bool isEditStyle() const { return bEditStyle_; }
    const std::shared_ptr<VideoDetail> &videoDetailInfo() const { return videoDetailInfo_; }
    const std::shared_ptr<CVLMBgTouch> &bgTouchBtn() const { return bgTouchBtn_; }
    const std::shared_ptr<platform::TableView> &tableView() const { return tableView_; }
    const std::shared_ptr<platform::View> &normalView() const { return normalView_; }
    const std::shared_ptr<platform::View> &editView() const { return editView_; }
    const std::shared_ptr<platform::Label> &titleLabel() const { return titleLabel_; }
    const std::shared_ptr<platform::View> &hasItemsView() const { return hasItemsView_; }
    const std::shared_ptr<platform::View> &nullItemView() const { return nullItemView_; }
    const std::shared_ptr<platform::Button> &editBtn() const { return editBtn_; }
    const std::shared_ptr<platform::Button> &delBtn() const { return delBtn_; }
    const std::shared_ptr<platform::Button> &clearBtn() const { return clearBtn_; }
    const std::shared_ptr<platform::Button> &cancelBtn() const { return cancelBtn_; }

private:
    static void registerMethods();
    void setUp();
    void resetChecks();
    void askUpdate(CollectionData &data);
    void toggleCheck(const std::shared_ptr<platform::Button> &button);

    std::vector<std::shared_ptr<CollectionData>> collectionDatas_;
    std::vector<bool> collectionChecked_;
    int32_t delCount_ = 0;
    bool bEditStyle_ = false;
    std::shared_ptr<platform::TableViewCell> curSelectCell_;
    std::shared_ptr<VideoDetail> videoDetailInfo_;
    std::shared_ptr<CVLMBgTouch> bgTouchBtn_;
    int collectionObserver_ = 0;
    bool registered_ = false;

    std::shared_ptr<platform::TableView> tableView_;
    std::shared_ptr<platform::View> normalView_, editView_;
    std::shared_ptr<platform::Label> titleLabel_;
    std::shared_ptr<platform::View> hasItemsView_, nullItemView_;
    std::shared_ptr<platform::Button> editBtn_, delBtn_, clearBtn_, cancelBtn_;
};
