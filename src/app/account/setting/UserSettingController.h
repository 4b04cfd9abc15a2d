// The user centre's play settings: a fixed table of three sections (the
// player switches, the microblog binding, clearing caches and bookmarks).
// A switch writes the logic setting, then the user default (none for
// skipping the opening credits), then tells the running player. The Sina
// Weibo button binds through the share panel in its user-centre mode or
// unbinds at once; the Tencent Weibo button is hidden. Clearing asks first;
// clearing the bookmarks posts "SETTINGCLEARBOOKMARKNOTIFICATION".
#pragma once

#include <memory>

#include "platform/ui/alert_view.h"
#include "platform/ui/button.h"
#include "platform/ui/slider.h"
#include "platform/ui/table_view.h"

class WeiBoViewController;

class UserSettingController : public platform::TableViewController, public platform::AlertViewDelegate {
    PLATFORM_DECLARE_CLASS(UserSettingController)
public:
    UserSettingController();
    ~UserSettingController() override;
    // From the layout file "UserSettingController".
    static std::shared_ptr<UserSettingController> create();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidUnload() override;

    int64_t numberOfSectionsInTableView(platform::TableView &) override { return 3; }
    int64_t tableView_numberOfRowsInSection(platform::TableView &, int64_t) override { return 1; }
    std::shared_ptr<platform::TableViewCell> tableView_cellForRowAtIndexPath(platform::TableView &table,
                                                                             const platform::IndexPath &path) override;
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::TableView &, const platform::IndexPath &path) override;
    platform::CGFloat tableView_heightForHeaderInSection(platform::TableView &, int64_t) override { return 45; }
    std::shared_ptr<platform::View> tableView_viewForHeaderInSection(platform::TableView &table,
                                                                     int64_t section) override;
    void tableView_didSelectRowAtIndexPath(platform::TableView &, const platform::IndexPath &) override {}

    std::shared_ptr<platform::TableViewCell> configurePlayerInfoCell(platform::TableView &table, int64_t row);
    std::shared_ptr<platform::TableViewCell> configureShareInfoCell(platform::TableView &table, int64_t row);
    std::shared_ptr<platform::TableViewCell> configureSystemInfoCell(platform::TableView &table, int64_t row);

    void playerMatchOnlineSwitchedSegment(const platform::Value &sender);
    void playerMatchSwitchedSegment(const platform::Value &sender);
    void playerJumpSwitchedSegment(const platform::Value &sender);
    void playerGestureSwitchedSegment(const platform::Value &sender);
    void playerSequencePlaySwitchedSegment(const platform::Value &sender);
    void sinaButton(const platform::Value &sender);
    void tencentButton(const platform::Value &sender);
    void clearRestoreInCell(const platform::Value &sender);
    void clearBookMarkInCell(const platform::Value &sender);
    void alertView_didDismissWithButtonIndex(platform::AlertView &alert, int64_t index) override;
    void twitterRegisteredNotification(const platform::Value &userInfo);
    void applicationDidBecomeActive(const platform::Value &);

    const std::shared_ptr<WeiBoViewController> &weiBoViewController() const { return weiBoViewController_; }
    const std::shared_ptr<platform::Button> &sinaButtonView() const { return sinaButton_; }
    const std::shared_ptr<platform::Button> &tencentButtonView() const { return tencentButton_; }

    static constexpr const char *kClearBookmarkNotification = "SETTINGCLEARBOOKMARKNOTIFICATION";
    static constexpr const char *kBoundImage = "mycenter_setting_weibo_btn_down";
    static constexpr const char *kUnboundImage = "mycenter_setting_weibo_btn_normal";

private:
    void switched(const platform::Value &sender, int tag);
    void bindingPressed(const platform::Value &sender, int service, const char *clickId);
    void stopObserving();
    std::shared_ptr<WeiBoViewController> weiBoViewController_;
    std::shared_ptr<platform::Button> sinaButton_, tencentButton_;
    int activeObserver_ = 0, loginObserver_ = 0;
};
