/*
 * Registers the control classes once per process, under a once_flag, so repeated or simultaneous
 * calls are harmless to the registry. It has to run before a layout naming one of these classes is
 * loaded.
 */
#include "player/panels/LumoControlClasses.h"

#include <mutex>

#include "player/panels/LumoCoreTextLabel.h"
#include "player/panels/LumoMessageBox.h"
#include "player/panels/LumoPopoverView.h"
#include "player/panels/LumoProgressSlider.h"
#include "player/panels/LumoSlider.h"
#include "player/panels/LumoSubtileViewController.h"
#include "player/panels/LumoVideoTypeViewController.h"
#include "player/panels/LumoVolumeSlider.h"

namespace lumo_player_ui {

void registerControlClasses() {
    static std::once_flag once;
    // A call arriving during the first one waits until it has finished, so on return the classes
    // are registered.
    std::call_once(once, [] {
        using platform::Class;
        Class::registerClass<LumoSlider>();
        Class::registerClass<LumoProgressSlider>();
        Class::registerClass<LumoPopoverView>();
        Class::registerClass<LumoCoreTextLabel>();
        Class::registerClass<LumoVideoTypeViewController>();
        Class::registerClass<LumoSubtileViewController>();
        Class::registerClass<LumoMessageBox>();
        registerVolumeLoadingClasses();
    });
}

} // namespace lumo_player_ui
