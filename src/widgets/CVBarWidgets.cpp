#include "widgets/CVBarWidgets.h"

#include "platform/foundation/object.h"
#include "widgets/CVSegmentedControl.h"

namespace lumo_widgets {

void registerBarWidgets() {
    platform::Class::registerClass<SegmentedButton>();
    platform::Class::registerClass<CVSegmentedControl>();
}

} // namespace lumo_widgets
