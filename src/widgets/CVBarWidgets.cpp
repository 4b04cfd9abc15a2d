#include "widgets/CVBarWidgets.h"

#include "platform/foundation/object.h"
#include "widgets/CVSegmentedControl.h"
#include "widgets/CVToast.h"

namespace lumo_widgets {

void registerBarWidgets() {
    platform::Class::registerClass<SegmentedButton>();
    platform::Class::registerClass<CVSegmentedControl>();
    platform::Class::registerClass<CVToast>();
}

} // namespace lumo_widgets
