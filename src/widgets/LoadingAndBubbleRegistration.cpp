#include "widgets/LoadingAndBubbleRegistration.h"

#include "widgets/CVActivityIndicatorView.h"

namespace lumo_widgets {

void registerLoadingAndBubbleClasses() {
    platform::Class::registerClass<CVActivityIndicatorView>();
}

} // namespace lumo_widgets
