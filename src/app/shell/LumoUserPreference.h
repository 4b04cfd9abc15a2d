// The switch preferences. Reading one switch is here now; pushing the
// player switches to the logic and the player (setupByPreferences) comes
// with the switch-preference work and says it is not available until then.
#pragma once

#include <string>

#include "platform/foundation/object.h"

class LumoUserPreference : public platform::Object {
    PLATFORM_DECLARE_CLASS(LumoUserPreference)
public:
    // The user default's boolean of key: NO when it holds no value and no
    // default was registered earlier in the run (this registers none).
    static bool getSwitchPreferenceForKey(const std::string &key);
    // Not available yet: logs so and pushes nothing.
    static void setupByPreferences();
};
