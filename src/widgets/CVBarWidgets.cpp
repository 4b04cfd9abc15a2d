#include "widgets/CVBarWidgets.h"

#include "platform/foundation/object.h"
#include "widgets/CVLabelBar.h"
#include "widgets/CVProgressView.h"
#include "widgets/CVSearchBar.h"
#include "widgets/CVSegmentedControl.h"
#include "widgets/CVToast.h"

namespace lumo_widgets {

void registerBarWidgets() {
    platform::Class::registerClass<SegmentedButton>();
    platform::Class::registerClass<CVSegmentedControl>();
    platform::Class::registerClass<CVToast>();
    platform::Class::registerClass<CVProgressView>();
    platform::Class::registerClass<CVLabelBar>();
    platform::Class::registerClass<CVLabelGroup>();
    platform::Class::registerClass<CVSearchBar>();
    // Layout files make the plain form of the two-layer bar.
    platform::Class::registerClass(CVTwoProgressView::staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(std::make_shared<CVTwoProgressView>(platform::Rect{}));
    });
}

} // namespace lumo_widgets
