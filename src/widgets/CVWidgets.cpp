/*
 * Runs the whole registration behind one call_once: the UI platform's classes first, then the
 * kit's classes group by group, with the hook for animated images and the alert among them. A
 * caller that arrives while another thread is registering waits until that work is complete.
 */
#include "widgets/CVWidgets.h"

#include <mutex>

#include "framework/CVCommonKits/CVWidgetSeams.h"
#include "platform/ui/driver.h"
#include "widgets/CVAlertView.h"
#include "widgets/CVGifImageView.h"
#include "widgets/RefreshTableAndControlsRegistration.h"
#include "widgets/CVListWidgets.h"
#include "widgets/CVBarWidgets.h"
#include "widgets/LoadingAndBubbleRegistration.h"

namespace lumo_widgets {

void registerClasses() {
    static std::once_flag once;
    // If a step throws, call_once leaves the flag unset, and the next call starts the list again
    // from the top.
    std::call_once(once, [] {
        platform::registerUiClasses();
        platform::Class::registerClass<CVGifImageView>();
        platform::Class::registerClass<CVAnimatedGifFrame>();
        registerRefreshTableAndControlClasses();
        registerListWidgetClasses();
        // The loading animations: the GIF file at the rate asked (no view for
        // a missing file, as for an unreadable one).
        cv_setGifImageViewHook(
            [](const std::optional<std::string> &file, float speedRate) -> std::shared_ptr<platform::ImageView> {
                if (!file) return nullptr;
                auto view = CVGifImageView::initWithGIFFile(*file);
                if (view) view->setFSpeedRate(speedRate);
                return view;
            });
        CVAlertView::registerKitAlert();
        registerBarWidgets();
        registerLoadingAndBubbleClasses();
    });
}

} // namespace lumo_widgets
