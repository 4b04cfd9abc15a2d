// The root controller: the main pages, each in its own navigation
// controller, one of them shown at a time in the container above the bottom
// bar (the recommendation, PC share, Nimbo cloud and local buttons and the
// channel bar). It switches pages, pops a re-selected page to its root,
// refuses the online pages while the device is abroad, sends the click
// reports of the tabs and announces pages appearing ("ilmvwaian") and
// leaving ("ilmddfan"). Its views come from the layout file "AppView".
// It also dresses the channel bar (look, titles, icons cached as files and
// fetched anew through the logic), shows the number badges over the local
// and share buttons, opens the More page from its version button, keeps its
// own More popover (which nothing opens) and can lay the two guide
// pictures over everything.
//
// The parts that name the screens (which pages it makes, switching among
// them, the More page, the stacked login pages) are defined on the top
// floor, in root/AppViewController+Pages.cpp; the rest here in the shell.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/button.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/popover_controller.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"

class AppViewController;
class ChannelViewController;
class CVMoreSegmentedControl;
class CVSegmentMoreViewController;
class LMRcmmdViewController;
class LocalDownloadViewController;
class MovieScrollViewController;
class NimboViewController;
class ShareViewController;

// What a page adopts (declaring the conformance "AppViewControllerDelegate")
// to veto popping its navigation stack.
class AppViewControllerDelegate {
public:
    virtual ~AppViewControllerDelegate() = default;
    virtual bool shouldPopToRootViewController(AppViewController &root) = 0;
};

// The refusal of an online page abroad.
inline constexpr const char *kAbroadRefusal = "抱歉，该功能仅在IP地址属中国大陆范围使用！";

class AppViewController : public platform::ViewController, public platform::PopoverControllerDelegate {
    PLATFORM_DECLARE_CLASS(AppViewController)
public:
    // The controller of "AppView", registered for rspChannelTitlePoster:.
    static std::shared_ptr<AppViewController> create();
    AppViewController();
    ~AppViewController() override;

    // One channel of the bar: from the logic, or of the built-in list used
    // abroad without one (image names and no short title).
    struct Channel {
        std::string title;
        std::string normalImage, selectedImage;
        std::optional<std::string> shortTitle;
    };
    // The logic's channel list; abroad without one, the built-in six
    // (fromLogic, when given, tells which).
    std::vector<Channel> channelList(bool *fromLogic = nullptr) const;
    static const std::vector<Channel> &builtInChannels();

    // Creates the pages; once, when the launch poster ends.
    void appInit();
    void viewDidLoad() override;
    void viewDidUnload() override;

    void switchToPageCtrl(const std::shared_ptr<platform::ViewController> &page, bool animated);
    bool popToRootViewControllerIfNeed(const std::shared_ptr<platform::ViewController> &page, bool animated);
    void onTabbarBtnClick(const platform::Value &sender);
    void onRcmmdButtonClick();
    void onTabbarSegmentClick(const platform::Value &sender);
    void onTabbarSegmentChanged(const platform::Value &sender);
    // A channel index at or above the number of channel pages does nothing.
    void swithToChannel(int32_t channelIndex);
    void showLocalViewCtrl();
    void resumeLastUIState();
    bool tabbarHidden() const { return tabbarHidden_; }
    void setTabbarHidden(bool hidden);

    // ---- the channel bar ----
    // The bar's look, each channel's titles and icons at its segment, the
    // badges' shadow and stored numbers; on every load of the view.
    void configChannelBar();
    // A channel's icon: the cached picture of the address (the logic is
    // asked for it anew in any case), else the resource picture named
    // defaultImage; nil when neither exists.
    platform::ImagePtr initChannelBarImage(const std::string &url, const std::string &defaultImage, int index,
                                           bool selected);
    // The logic's answer [segment, selected, result, path]: a fetched icon
    // replaces the normal or the selected picture of its segment.
    void rspChannelTitlePoster(const platform::Value &answer);
    // The channel's segment on the bar: i below the visible count minus 1,
    // else i + 1 (the More segment lies between).
    int segmentOfChannel(int channelIndex) const;
    // The cache file of a channel icon's address.
    static std::string channelIconCachePath(const std::string &url);

    // ---- badges ----
    // 100 and more show "99+", below 1 hide the badge, else the number.
    void setLocalBadgeNumber(int32_t n);
    void setShareBadgeNumber(int32_t n);

    // ---- what the shell and the screens ask of the pages ----
    // The stacked login page, registration page, or registration page that
    // is the first of the stack, over what is on screen; nothing before the
    // pages are made.
    void addLoginPage();
    void addRegisterPage();
    void addRegisterPageFirstIn();
    // The local tab's page lists its files anew (a transfer added some).
    void refreshLocalPage();

    // ---- the version button, the More popover ----
    void onCopyrightBtnClick(const platform::Value &sender);
    void initPopoverViewController();
    // Dismisses the popover when it shows, else shows it from segment s.
    void showPopoverViewController(int segment);
    const std::shared_ptr<platform::PopoverController> &popoverMoreViewController() const { return popover_; }
    void setPopoverMoreViewController(std::shared_ptr<platform::PopoverController> p) { popover_ = std::move(p); }
    bool popoverControllerShouldDismissPopover(platform::PopoverController &) override { return true; }
    void popoverControllerDidDismissPopover(platform::PopoverController &) override {}
    // Made on the first call.
    const std::shared_ptr<CVSegmentMoreViewController> &segmentMoreViewController();
    void setSegmentMoreViewController(std::shared_ptr<CVSegmentMoreViewController> c) {
        segmentMoreViewController_ = std::move(c);
    }

    // ---- the guide pictures ----
    void showGuidePostersOnFirstLaunch();
    void onGuideBtnClick(const platform::Value &sender);
    // The guide's scroll view while it shows.
    std::shared_ptr<platform::ScrollView> guideScrollView() const { return guide_.lock(); }

    // ---- accessors ----
    const std::shared_ptr<LMRcmmdViewController> &rcmmdCtrl() const { return rcmmdCtrl_; }
    const std::vector<std::shared_ptr<ChannelViewController>> &channelCtrls() const { return channelCtrls_; }
    const std::shared_ptr<ShareViewController> &shareCtrl() const { return shareCtrl_; }
    const std::shared_ptr<NimboViewController> &nimboCtrl() const { return nimboCtrl_; }
    const std::shared_ptr<LocalDownloadViewController> &localCtrl() const { return localCtrl_; }
    const std::shared_ptr<MovieScrollViewController> &movieScrollViewCtrl() const { return movieScrollViewCtrl_; }
    std::shared_ptr<platform::ViewController> selectedPageCtrl() const { return selectedPageCtrl_; }
    const std::vector<std::shared_ptr<platform::NavigationController>> &pages() const { return pages_; }
    bool bEnableSwitchAnimation() const { return bEnableSwitchAnimation_; }
    void setBEnableSwitchAnimation(bool b) { bEnableSwitchAnimation_ = b; }
    bool isFirstLaunch() const { return isFirstLaunch_; }
    int32_t localBadgeNumber() const { return localBadgeNumber_; }
    int32_t shareBadgeNumber() const { return shareBadgeNumber_; }

    // ---- the layout file's views ----
    const std::shared_ptr<platform::Button> &rcmmdBtn() const { return rcmmdBtn_; }
    const std::shared_ptr<platform::Button> &shareBtn() const { return shareBtn_; }
    const std::shared_ptr<platform::Button> &nimboBtn() const { return nimboBtn_; }
    const std::shared_ptr<platform::Button> &localBtn() const { return localBtn_; }
    const std::shared_ptr<CVMoreSegmentedControl> &channelTabbar() const { return channelTabbar_; }
    const std::shared_ptr<platform::View> &vBottomFrame() const { return vBottomFrame_; }
    const std::shared_ptr<platform::View> &container() const { return container_; }
    const std::shared_ptr<platform::Button> &localBadge() const { return localBadge_; }
    const std::shared_ptr<platform::Button> &shareBadge() const { return shareBadge_; }

private:
    static bool abroad();
    static void refuse();
    // A page of the class registered under name (tests may register a fake
    // under it), else a new T.
    template <class T> static std::shared_ptr<T> createPage(const char *name);
    void createChannelPages(const std::vector<Channel> &list, bool plainNavigation);
    void deselectButtons();
    void fadeBottomBar();

    std::shared_ptr<platform::Button> rcmmdBtn_, shareBtn_, nimboBtn_, localBtn_, localBadge_, shareBadge_;
    std::shared_ptr<CVMoreSegmentedControl> channelTabbar_;
    std::shared_ptr<platform::View> vBottomFrame_, container_;

    std::shared_ptr<platform::ViewController> selectedPageCtrl_;
    std::vector<std::shared_ptr<platform::NavigationController>> pages_;
    std::shared_ptr<LMRcmmdViewController> rcmmdCtrl_;
    std::vector<std::shared_ptr<ChannelViewController>> channelCtrls_;
    std::shared_ptr<ShareViewController> shareCtrl_;
    std::shared_ptr<NimboViewController> nimboCtrl_;
    std::shared_ptr<LocalDownloadViewController> localCtrl_;
    std::shared_ptr<MovieScrollViewController> movieScrollViewCtrl_;
    bool isFirstLaunch_ = false;
    bool bEnableSwitchAnimation_ = false;
    bool tabbarHidden_ = false;
    int32_t localBadgeNumber_ = 0, shareBadgeNumber_ = 0;
    std::shared_ptr<platform::PopoverController> popover_;
    std::shared_ptr<CVSegmentMoreViewController> segmentMoreViewController_;
    std::weak_ptr<platform::ScrollView> guide_;
};
