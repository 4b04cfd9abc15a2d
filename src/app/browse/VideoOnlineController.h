// The base of the online pages (the channel pages and the recommendation
// home page): the parts of the top bar they share (search button and field,
// play-history button, no-network tip), the reaction to network changes, a
// catcher for two-finger pans and the landscape-only rule. All online pages
// share one search screen and one search keyword, kept at file level: the
// screen is made by the first search tap and released by a page's unload
// (only while it is not on screen); the keyword is written only by
// setSearchPageText. Pages are never made as plain VideoOnlineControllers.
// The search screen stands above the online pages: the search tap and the
// release of the screen are defined on the top floor
// (root/VideoOnlineController+Search.cpp). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/account/HistoryViewController.h"
#include "app/account/setting/MyCenterCommonViewController.h"
#include "platform/ui/button.h"
#include "platform/ui/gesture.h"
#include "platform/ui/text_input.h"
#include "widgets/CVActivityIndicatorView.h"

class SearchViewControllerList;

class VideoOnlineController : public MyCenterCommonViewController, public CVActivityIndicatorDelegate {
    PLATFORM_DECLARE_CLASS(VideoOnlineController)
public:
    VideoOnlineController();
    explicit VideoOnlineController(std::optional<std::string> nibName);
    ~VideoOnlineController() override;

    // ---- the view ----
    // Loads the user module, registers for onNetworkChanged:, shows the
    // no-network tip by the current status, runs the bases' viewDidLoad and
    // adds the two-finger pan catcher.
    void viewDidLoad() override;
    // Drops the top bar's outlets, runs the base's, drops the tip and
    // releases the shared search screen unless it is on screen.
    void viewDidUnload() override;
    // The top bar's field shows the shared keyword.
    void viewWillAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // ---- actions ----
    void onSearchBtnClick(const platform::Value &sender);
    void onPlayBtnClick(const platform::Value &sender);
    // Two-finger pans are caught here and go no further.
    void onPanningView(const platform::Value &) {}

    // ---- answers and callbacks ----
    // [status, name]: with a loaded view the tip shows for status 0 only.
    virtual void onNetworkChanged(const platform::Value &answer);
    // The shared keyword; nil or empty store "". The top bar's field shows it.
    void setSearchPageText(const std::string &text);
    // The top bar's field's editing-changed action: its text becomes the
    // shared keyword.
    void searchFieldChanged(const platform::Value &sender);
    void activityIndicator_loadingTimeout(CVActivityIndicatorView &, double) override {}

    // The click reports' page number: 2 a channel page, 1 the
    // recommendation home page, 0 any other page.
    int32_t onlinePageNumber() const;
    // The network status of the assist layer: 0 none, 1 Wi-Fi, 2 cellular
    // (0 without an application).
    static int networkStatus();

    // ---- the shared search screen and keyword ----
    static std::shared_ptr<SearchViewControllerList> sharedSearchController();
    // Absent until setSearchPageText wrote it.
    static std::optional<std::string> sharedSearchKeyword();
    // Forgets both (tests).
    static void resetSharedSearch();

    // ---- fields ----
    const std::shared_ptr<HistoryViewController> &historyCtrl() const { return historyCtrl_; }
    const std::shared_ptr<platform::View> &networkNoneTip() const { return networkNoneTip_; }
    const std::shared_ptr<platform::Button> &SearchPlay() const { return SearchPlay_; }
    const std::shared_ptr<platform::Button> &PlayRecord() const { return PlayRecord_; }
    const std::shared_ptr<platform::TextField> &SearchTextField() const { return SearchTextField_; }
    const std::shared_ptr<platform::PanGestureRecognizer> &panRecognizer() const { return panRecognizer_; }

protected:
    std::shared_ptr<HistoryViewController> historyCtrl_;
    std::shared_ptr<platform::View> networkNoneTip_;
    std::shared_ptr<platform::Button> SearchPlay_;
    std::shared_ptr<platform::Button> PlayRecord_;
    std::shared_ptr<platform::TextField> SearchTextField_;
    std::shared_ptr<platform::PanGestureRecognizer> panRecognizer_;
private:
    static void registerMethods();
    void showSharedKeyword();
    // The shared search screen (none until the first search tap).
    static std::shared_ptr<SearchViewControllerList> &searchScreen();
    // Drops the shared search screen unless it is on screen.
    static void releaseSearchScreenUnlessShown();
};
