/*
 * Enters the recommendation rows, their normal and large cells and two small shared views in the
 * class registry in one call. The call has to come before a layout file that relies on these
 * entries is loaded.
 */
#include "app/browse/RcmmdClasses.h"

#include "app/browse/CartoonCellRcmmdViewController.h"
#include "app/browse/CartoonLargeCellRcmmdViewController.h"
#include "app/browse/CartoonRcmmdViewController.h"
#include "app/browse/MovieCellRcmmdViewController.h"
#include "app/browse/MovieLargeCellRcmmdViewController.h"
#include "app/browse/MovieRcmmdViewController.h"
#include "app/browse/VarietyCellRcmmdViewController.h"
#include "app/browse/VarietyLargeCellRcmmdViewController.h"
#include "app/browse/VarietyRcmmdViewController.h"
#include "app/shell/CVLMBgTouch.h"
#include "app/shell/CVSingleLineTwoLabel.h"

namespace lumo_app {

void registerRcmmdClasses() {
    using platform::Class;
    // The list is kept by hand: a further row or cell class is entered here only once it has its
    // own include and its own line.
    Class::registerClass<CVLMBgTouch>();
    Class::registerClass<CVSingleLineTwoLabel>();
    Class::registerClass<CartoonRcmmdViewController>();
    Class::registerClass<MovieRcmmdViewController>();
    Class::registerClass<VarietyRcmmdViewController>();
    Class::registerClass<MovieCellRcmmdViewController>();
    Class::registerClass<MovieLargeCellRcmmdViewController>();
    Class::registerClass<VarietyCellRcmmdViewController>();
    Class::registerClass<VarietyLargeCellRcmmdViewController>();
    Class::registerClass<CartoonCellRcmmdViewController>();
    Class::registerClass<CartoonLargeCellRcmmdViewController>();
}

} // namespace lumo_app
