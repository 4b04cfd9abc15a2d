#include "app/shell/LumoUserPreference.h"

#include "app/shell/NotAvailable.h"
#include "platform/foundation/environment.h"

PLATFORM_DEFINE_CLASS(LumoUserPreference, platform::Object)

bool LumoUserPreference::getSwitchPreferenceForKey(const std::string &key) {
    return platform::UserDefaults::standard().boolForKey(key);
}

void LumoUserPreference::setupByPreferences() {
    shellNotAvailable("LumoUserPreference setupByPreferences (the player switches reach neither logic nor player)");
}
