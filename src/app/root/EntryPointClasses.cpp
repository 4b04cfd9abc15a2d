// The classes of the channel bar's extras and the entry points: the More
// page, the detail-page presenter and the channel bar's two list
// controllers, entered by name.
#include "app/root/EntryPointClasses.h"

#include "app/account/More/MoreViewController.h"
#include "app/detail/VideoDetail.h"
#include "app/shell/CVSegmentMoreViewController.h"
#include "app/shell/CVSegmentTableViewController.h"

namespace lumo_app {

void registerEntryPointClasses() {
    using platform::Class;
    Class::registerClass<MoreViewController>();
    Class::registerClass<VideoDetail>();
    Class::registerClass<CVSegmentTableViewController>();
    Class::registerClass<CVSegmentMoreViewController>();
}

} // namespace lumo_app
