// What the search benchmarks share: the application launched against the
// demo service (app_demo_bench_common.h) with the "dyy" channel page shown
// and the search page opened from its search control, as a user does.
#pragma once

#include <cstdio>
#include <string>

#include "app/browse/ChannelViewController.h"
#include "app/browse/VideoOnlineController.h"
#include "app/search/SearchResultsViewController.h"
#include "app/search/SearchViewController.h"
#include "app/search/SearchViewControllerList.h"
#include "app_demo_bench_common.h"
#include "platform/ui/navigation_controller.h"

namespace search_bench {

// Launched, "dyy" shown, the search page open with its hot keywords; the
// shared search page, or nullptr (with the reason on the standard output).
inline std::shared_ptr<SearchViewControllerList> openSearchPage(app_bench::App &app, int port,
                                                                std::shared_ptr<ChannelViewController> &channel) {
    std::string why;
    if (!app.launch(port, why)) {
        app_bench::say("search bench: %s", why.c_str());
        return nullptr;
    }
    auto root = app.root();
    if (!root || root->channelCtrls().size() < 4) return nullptr;
    channel = root->channelCtrls()[3];
    root->swithToChannel(3);
    app.settle();
    if (!app.runUntil([&] { return channel->state() == 2; }, 30)) {
        app_bench::say("search bench: the channel page did not load");
        return nullptr;
    }
    channel->onSearchBtnClick(platform::Value());
    auto list = VideoOnlineController::sharedSearchController();
    if (!list || !app.runUntil([&] { return list->loadingState() == 2; }, 30)) {
        app_bench::say("search bench: the search page's hot keywords did not come");
        return nullptr;
    }
    app.settle();
    return list;
}

// The search box page pushed on the channel page's stack (as a launch from
// the search page does), the search page closed.
inline std::shared_ptr<SearchViewController> boxPage(app_bench::App &app,
                                                     const std::shared_ptr<SearchViewControllerList> &list,
                                                     const std::shared_ptr<ChannelViewController> &channel) {
    list->dismissOnTapOtherWhere();
    app.settle();
    auto box = SearchViewControllerList::sharedSearchViewControllerInstance();
    if (auto nav = channel->navigationController())
        if (nav->topViewController() != box) nav->pushViewController(box, false);
    app.settle();
    return box;
}

} // namespace search_bench
