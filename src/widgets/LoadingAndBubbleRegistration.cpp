/*
 * Enters four widget classes in the class registry in one plain sequence, without a once-guard of
 * its own: the single run comes from the call_once in registerClasses().
 */
#include "widgets/LoadingAndBubbleRegistration.h"

#include "widgets/CVActivityIndicatorView.h"
#include "widgets/CVBlurView.h"
#include "widgets/CVImageView.h"
#include "widgets/LongTextViewController.h"

namespace lumo_widgets {

void registerLoadingAndBubbleClasses() {
    platform::Class::registerClass<CVActivityIndicatorView>();
    platform::Class::registerClass<LongTextViewController>();
    platform::Class::registerClass<CVBlurView>();
    platform::Class::registerClass<CVImageView>();
}

} // namespace lumo_widgets
