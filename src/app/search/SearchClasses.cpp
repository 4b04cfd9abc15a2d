// The search screens' classes by name: the layout files name the slider,
// the count line and the result cell's view; the pages are found by name
// like the other screens.
#include "app/search/SearchClasses.h"
#include "app/account/HistoryData.h"
#include "app/search/CVCoreTextLabel.h"
#include "app/search/CVPopoverTableViewController.h"
#include "app/search/ChannelSlider.h"
#include "app/search/SearchResultsGridViewCell.h"
#include "app/search/SearchResultsViewController.h"
#include "app/search/SearchViewController.h"
#include "app/search/SearchViewControllerList.h"

namespace lumo_app {

void registerSearchClasses() {
    using platform::Class;
    Class::registerClass<SearchViewControllerList>();
    Class::registerClass<SearchViewController>();
    Class::registerClass<SearchResultsViewController>();
    Class::registerClass<ChannelSlider>();
    Class::registerClass<CVCoreTextLabel>();
    Class::registerClass<SearchResultsGridViewCell>();
    Class::registerClass<CVPopoverTableViewController>();
    Class::registerClass<SearchHistoryViewController>();
    Class::registerClass<DropListViewController>();
    Class::registerClass<HistoryData>();
}

} // namespace lumo_app
