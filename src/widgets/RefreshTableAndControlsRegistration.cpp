/*
 * Enters the strips, controllers, model objects and controls in the class registry in two ways.
 * Classes named only as a template argument leave their creation to the registry; the two strips
 * and the overlay controller also pass a lambda, so that an object asked for by name comes from
 * their own factory function.
 */
#include "widgets/RefreshTableAndControlsRegistration.h"

#include "widgets/CVCheckBox.h"
#include "widgets/CVCheckButton.h"
#include "widgets/CVOverlayViewController.h"
#include "widgets/CVRatingView.h"
#include "widgets/CVTableViewController.h"
#include "widgets/TugRefreshTableFooterView.h"
#include "widgets/TugRefreshTableHeaderView.h"
#include "widgets/TugTableViewController.h"

namespace lumo_widgets {

// Has no guard of its own against a second run; registerClasses() calls it inside its call_once.
void registerRefreshTableAndControlClasses() {
    // The strips by name are of zero size; owners give them their frame.
    platform::Class::registerClass(TugRefreshTableHeaderView::staticClass(),
                                   [] { return TugRefreshTableHeaderView::initWithFrame({}); });
    platform::Class::registerClass(TugRefreshTableFooterView::staticClass(),
                                   [] { return TugRefreshTableFooterView::initWithFrame({}); });
    platform::Class::registerClass<TugTableViewController>();
    platform::Class::registerClass<CVTableViewController>();
    platform::Class::registerClass<CVTableViewSectionInfo>();
    platform::Class::registerClass<CVTableViewCellInfo>();
    platform::Class::registerClass<CVCheckButton>();
    platform::Class::registerClass<CVCheckBox>();
    platform::Class::registerClass<CVRatingView>();
    // By name, the controller of the resource bundle's layout file.
    platform::Class::registerClass(CVOverlayViewController::staticClass(),
                                   [] { return CVOverlayViewController::createObjForMe(); });
}

} // namespace lumo_widgets
