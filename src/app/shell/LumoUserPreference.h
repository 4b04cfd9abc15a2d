// The user's on/off switches (the player's online subtitles, touch gestures
// and subtitle loading, the log switch) kept in the user defaults under
// plain keys. A switch without a stored value takes the default of the
// settings bundle ("Settings.bundle/Root.plist", its "PreferenceSpecifiers").
// setupByPreferences hands the three player switches to the logic's
// settings and to the player layer; the UI layer runs it when the UI begins
// and on every return to the foreground, and every live instance runs it
// again after any write to the user defaults.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

class LumoUserPreference : public platform::Object {
    PLATFORM_DECLARE_CLASS(LumoUserPreference)
public:
    // An instance observes the user defaults' change notice (defaultsChanged:)
    // until it goes.
    LumoUserPreference();
    ~LumoUserPreference() override;

    // The key's stored object. Without one, the settings bundle's default of
    // the key (the last entry of "PreferenceSpecifiers" whose "Key" matches)
    // is registered for the run (an empty registration when none matches),
    // the defaults are synchronised, and the key's object is read again:
    // the registered default, or nil.
    static platform::Value getAndSetupPreference(const std::string &key);
    // Hands "enable_online_subtitle", "enable_finger" and
    // "enable_search_subtitle", in that order, to the logic
    // (setPlayerOnlineSubtitle:, setPlayerGesture:, setPlayerSubtitle: with
    // the value as it is) and to the player layer (types 1, 0 and 2; an
    // absent value counts as NO).
    static void setupByPreferences();
    // Stores the switch and synchronises at once.
    static void setSwitchPreference_forKey(bool value, const std::string &key);
    // The key's boolean: NO when it holds no value and no default was
    // registered earlier in the run (this registers none).
    static bool getSwitchPreferenceForKey(const std::string &key);

    // The change notice's handler: runs setupByPreferences. The notice
    // comes on the writing thread; one from another thread than the main
    // one is queued to the main thread first (the player layer is a
    // main-thread object).
    void defaultsChanged(const platform::Value &notification);

private:
    int token_ = 0;
    // Read by a push queued to the main thread: an instance gone by then
    // pushes nothing.
    std::shared_ptr<std::atomic<bool>> alive_;
};
