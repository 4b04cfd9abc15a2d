#include "widgets/LoadingAndBubbleRegistration.h"

#include "widgets/CVActivityIndicatorView.h"
#include "widgets/LongTextViewController.h"

namespace lumo_widgets {

void registerLoadingAndBubbleClasses() {
    platform::Class::registerClass<CVActivityIndicatorView>();
    platform::Class::registerClass<LongTextViewController>();
}

} // namespace lumo_widgets
