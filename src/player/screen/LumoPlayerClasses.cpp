/*
 * Fills the class registry in one guarded pass: the media driver's classes first, then the
 * screen's own, then those of the panels, some of them through two group functions. The order of
 * the calls is fixed by the code, and the once flag is the only state kept here.
 */
#include "player/screen/LumoPlayerClasses.h"

#include <mutex>

#include "platform/media/media_driver.h"
#include "player/panels/LumoAdsPromptView.h"
#include "player/panels/LumoCloseViewController.h"
#include "player/panels/LumoControlClasses.h"
#include "player/panels/LumoEpisodeCells.h"
#include "player/panels/LumoSegmentedControlV.h"
#include "player/panels/LumoToolbar.h"
#include "player/panels/LumoVideoAdsViewController.h"
#include "player/panels/PanPopupViewController.h"
#include "player/screen/LumoPlayerController.h"
#include "player/screen/LumoPlayerViewController.h"
#include "player/screen/LumoVideoView.h"

namespace lumo_player_ui {

void registerClasses() {
    // Callers on several threads are serialised: one runs the pass and the others wait until it
    // has ended. Nothing inside the pass may call registerClasses() again, since that would wait
    // on itself.
    static std::once_flag once;
    std::call_once(once, [] {
        using platform::Class;
        platform::registerMediaClasses();
        Class::registerClass<LumoPlayerController>();
        // This class is registered with its own factory, so a screen made by name goes through
        // make(), just as LumoPlayerController makes it; the cast gives the base pointer that the
        // factory returns.
        Class::registerClass(LumoPlayerViewController::staticClass(), [] {
            return std::static_pointer_cast<platform::Object>(LumoPlayerViewController::make());
        });
        Class::registerClass<LumoVideoView>();
        Class::registerClass<LumoVideoBackgroundView>();
        Class::registerClass<LumoControlView>();
        Class::registerClass<LumoHeaderView>();
        Class::registerClass<LumoVolumeView>();
        Class::registerClass<LumoVideoViewController>();
        Class::registerClass<LumoMovieView>();
        Class::registerClass<LumoToolbar>();
        Class::registerClass<LumoTouchView>();
        Class::registerClass<LumoCloseViewController>();
        registerControlClasses();
        registerSidePanelClasses();
        // The advertising views and the vertical segmented control.
        Class::registerClass<LumoAdsPromptView>();
        Class::registerClass<LumoVideoAdsViewController>();
        Class::registerClass<LumoAd_Small>();
        Class::registerClass<LumoPauseAdsViewController>();
        Class::registerClass<LumoSegmentedControlV>();
        Class::registerClass<SegmentedButtonV>();
        Class::registerClass<PanPopupViewController>();
    });
}

} // namespace lumo_player_ui
