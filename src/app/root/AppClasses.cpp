/*
 * Enters the application's classes in the platform's class table, so that code can make an object
 * from a class name alone. One function does it all: the widget and player screen classes go in
 * first, then the shell's own, then those of the separate screens. Some types are named directly,
 * some come with a factory function, and others arrive through helper functions that hold a group
 * of related classes. AppViewController::createPage is one reader of the table, which it reaches
 * through Class::named.
 */
#include "app/AppClasses.h"

#include <mutex>

#include "app/account/AccountClasses.h"
#include "app/account/Weibo/WeiBoViewController.h"
#include "app/browse/ChannelViewController.h"
#include "app/browse/LMRcmmdViewController.h"
#include "app/browse/MovieListViewController.h"
#include "app/browse/RcmmdClasses.h"
#include "app/detail/DetailClasses.h"
#include "app/detail/MovieScrollViewController.h"
#include "app/local/LocalClasses.h"
#include "app/local/LocalDownload/LocalDownloadViewController.h"
#include "app/root/EntryPointClasses.h"
#include "app/search/SearchClasses.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/AssistLayer.h"
#include "app/shell/CVMoreSegmentedControl.h"
#include "app/shell/CVWebViewController.h"
#include "app/shell/ILMNavigationController.h"
#include "app/shell/CVAlertViewManager.h"
#include "app/shell/LMPlayerLoginViewController.h"
#include "app/shell/LMPlayerNoCopyrightViewController.h"
#include "app/shell/LogicLayer.h"
#include "app/shell/LumoUserPreference.h"
#include "app/shell/NotBuiltPage.h"
#include "app/shell/PlayerLayer.h"
#include "app/shell/PosterViewController.h"
#include "app/shell/RemoteNotification.h"
#include "app/shell/ShellServices.h"
#include "app/shell/UILayer.h"
#include "app/transfer/NimboViewController.h"
#include "app/transfer/ODVTransController.h"
#include "app/transfer/ShareViewController.h"
#include "app/transfer/TransferClasses.h"
#include "player/screen/LumoPlayerClasses.h"
#include "player/screen/LumoPlayerController.h"
#include "widgets/CVWidgets.h"

namespace lumo_app {

// May be called repeatedly and from several threads: call_once runs the body one time, and a
// second caller arriving meanwhile waits until it has finished. If the body throws, the flag stays
// unset and the next call runs it again from the start.
void registerClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        lumo_widgets::registerClasses();
        lumo_player_ui::registerClasses();
        using platform::Class;
        Class::registerClass<AppDelegate>();
        // The factory form is used where instances come from a static create() instead of from the
        // type alone. The cast makes the lambda return a pointer to Object, which still shares
        // ownership with the created controller.
        Class::registerClass(AppViewController::staticClass(), [] {
            return std::static_pointer_cast<platform::Object>(AppViewController::create());
        });
        Class::registerClass(PosterViewController::staticClass(), [] {
            return std::static_pointer_cast<platform::Object>(PosterViewController::create());
        });
        Class::registerClass(UILayer::staticClass(), [] {
            return std::static_pointer_cast<platform::Object>(UILayer::create());
        });
        Class::registerClass(AssistLayer::staticClass(), [] {
            return std::static_pointer_cast<platform::Object>(AssistLayer::create());
        });
        Class::registerClass<LogicLayer>();
        Class::registerClass<PlayerLayer>();
        Class::registerClass<RemoteNotification>();
        Class::registerClass<LumoUserPreference>();
        Class::registerClass<LaunchAdInfo>();
        Class::registerClass<CVMoreSegmentedControl>();
        registerChannelBarClasses();
        Class::registerClass<CVWebViewController>();
        // A lookup by name has no root page to hand over, so this factory passes null.
        // AppViewController calls the same function with a real page when it wraps its tabs.
        Class::registerClass(ILMNavigationController::staticClass(), [] {
            return std::static_pointer_cast<platform::Object>(ILMNavigationController::initWithRootViewController(nullptr));
        });
        Class::registerClass<NotBuiltPageController>();
        // AppViewController::appInit asks for this class by its string name, as it does for the
        // channel, scroll, share and nimbo pages, so a renamed class needs its string changed
        // there too.
        Class::registerClass<LMRcmmdViewController>();
        Class::registerClass<ChannelViewController>();
        Class::registerClass<MovieScrollViewController>();
        registerLocalScreenClasses();
        Class::registerClass<ShareViewController>();
        Class::registerClass<NimboViewController>();
        Class::registerClass<ODVTransController>();
        // The play road: the player's entry object, its overlays, sharing.
        Class::registerClass<LumoPlayerController>();
        Class::registerClass<LMPlayerLoginViewController>();
        Class::registerClass<LMPlayerNoCopyrightViewController>();
        Class::registerClass<WeiBoViewController>();
        Class::registerClass<CVAlertViewManager>();
        // The browse screens' reusable movie list.
        MovieListViewController::registerMovieListClasses();
        registerChannelPageClasses();
        registerEntryPointClasses();
        registerShellServiceClasses();
        registerRcmmdClasses();
        registerSearchClasses();
        registerAccountMoreClasses();
        registerAccountMemberClasses();
        registerTransferClasses();
        registerDetailClasses();
        registerAccountLoginClasses();
        registerStackedPageClasses();
        registerAccountCentreClasses();
    });
}

} // namespace lumo_app
