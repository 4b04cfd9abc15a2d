// The online pages' search tap and the release of their shared search
// screen: they make and look into the search screen, which stands above
// the online pages, so they are defined here on the top floor; the rest of
// the online pages' base is in browse/VideoOnlineController.cpp.
#include "app/browse/VideoOnlineController.h"

#include "app/search/SearchViewControllerList.h"
#include "logic/ReportManager.h"
#include "platform/ui/view.h"

using platform::Value;

void VideoOnlineController::onSearchBtnClick(const Value &) {
    auto &screen = searchScreen();
    if (!screen) screen = std::make_shared<SearchViewControllerList>();
    auto keep = screen; // the screen may release itself while it is called
    keep->loadHistoryWord();
    keep->setMyparentViewController(std::static_pointer_cast<platform::ViewController>(shared_from_this()));
    const std::string keyword = sharedSearchKeyword().value_or(std::string());
    keep->show(keyword.empty());
    keep->setSearchFiledText(keyword);
    ReportManager::sharedInstance()->reportClick(onlinePageNumber(), Value(), Value(), Value("search_button"));
}

void VideoOnlineController::releaseSearchScreenUnlessShown() {
    // A search screen on screen stays: releasing it would leave its view
    // lying over the root controller without a controller.
    auto &screen = searchScreen();
    if (screen && !(screen->isViewLoaded() && screen->view()->window())) screen.reset();
}
