#include "app/search/SearchViewControllerList.h"

#include "app/browse/VideoOnlineController.h"
#include "app/shell/NotAvailable.h"
#include "framework/CVCommonKits/CVCommonKits.h"

PLATFORM_DEFINE_CLASS(SearchViewControllerList, platform::ViewController)

SearchViewControllerList::SearchViewControllerList()
    : platform::ViewController(std::optional<std::string>("SearchViewControllerList")) {}

void SearchViewControllerList::setMyparentViewController(const std::shared_ptr<platform::ViewController> &parent) {
    parent_ = parent;
}

void SearchViewControllerList::show(bool loadHotKeywords) {
    lastShow_ = loadHotKeywords;
    ++shows_;
    shellNotAvailable("The search screen");
    CVCommonKits::MessageBox(std::string("The search screen is not available yet."));
}

void SearchViewControllerList::setSearchFiledText(const std::string &text) {
    text_ = text;
    if (auto page = std::dynamic_pointer_cast<VideoOnlineController>(parent_.lock())) page->setSearchPageText(text);
}
