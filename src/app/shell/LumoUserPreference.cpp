/*
 * Reads switches from the user defaults, with the settings bundle as the source for a key that
 * holds nothing. A change notice on the main thread pushes the three player switches to the logic
 * and the player layer at once; a notice from another thread posts that push to the main thread. A
 * shared flag ties both paths to the life of the observing instance.
 */
#include "app/shell/LumoUserPreference.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/PlayerLayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/run_loop.h"

PLATFORM_DEFINE_CLASS(LumoUserPreference, platform::Object)

using platform::UserDefaults;
using platform::Value;

namespace {

void registerLumoUserPreferenceMethods() {
    // A function-local static runs its initialiser once, also when several threads construct
    // instances together, so the handler is added a single time.
    static const bool once = [] {
        LumoUserPreference::staticClass().add("defaultsChanged:", &LumoUserPreference::defaultsChanged);
        return true;
    }();
    (void)once;
}

// The player switches in the order they are handed on: the key, the
// logic's request and the player layer's setting type.
struct PlayerSwitchOfPreference {
    const char *key;
    const char *request;
    unsigned playerSetting;
};
constexpr PlayerSwitchOfPreference kPlayerSwitchesOfPreference[] = {
    {"enable_online_subtitle", "setPlayerOnlineSubtitle:", 1},
    {"enable_finger", "setPlayerGesture:", 0},
    {"enable_search_subtitle", "setPlayerSubtitle:", 2},
};

} // namespace

LumoUserPreference::LumoUserPreference() : alive_(std::make_shared<std::atomic<bool>>(true)) {
    registerLumoUserPreferenceMethods();
    // The instance is not shared yet while it is made: the observer reaches
    // it through the flag, which the destructor lowers before it goes.
    std::shared_ptr<std::atomic<bool>> alive = alive_;
    LumoUserPreference *self = this;
    token_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::kUserDefaultsDidChangeNotification, [alive, self](const std::string &, const Value &info) {
            if (!platform::RunLoop::isMainThread()) {
                // The posted block holds the flag but no instance pointer, and calls the static
                // push, so it can run after the instance has gone.
                platform::RunLoop::main().post([alive] {
                    if (*alive) setupByPreferences();
                });
                return;
            }
            if (*alive) self->defaultsChanged(info);
        });
}

LumoUserPreference::~LumoUserPreference() {
    *alive_ = false;
    // The flag is already down here, so a block still waiting in the main queue does nothing when
    // its turn comes.
    platform::NotificationCenter::defaultCenter().removeObserver(token_);
}

void LumoUserPreference::defaultsChanged(const Value &) { setupByPreferences(); }

Value LumoUserPreference::getAndSetupPreference(const std::string &key) {
    UserDefaults &defaults = UserDefaults::standard();
    Value stored = defaults.objectForKey(key);
    // A stored value ends the search, so the settings file is read only for a key that has none.
    if (!stored.isNil()) return stored;

    const std::string path = platform::Bundle::main().bundlePath() + "/Settings.bundle/Root.plist";
    const platform::Dictionary root = platform::readPropertyListDictionary(path);
    Value found;
    auto specifiers = root.find("PreferenceSpecifiers");
    if (specifiers != root.end()) {
        // The whole list is read: a later entry of the key wins.
        for (const Value &entry : specifiers->second.arrayValue())
            if (entry.isDictionary() && entry["Key"].isString() && entry["Key"].stringValue() == key)
                found = entry["DefaultValue"];
    }
    platform::Dictionary registration;
    // With no matching entry, found stays nil and the registration stays empty.
    if (!found.isNil()) registration[key] = found;
    defaults.registerDefaults(registration);
    defaults.synchronize();
    return defaults.objectForKey(key);
}

void LumoUserPreference::setupByPreferences() {
    auto delegate = AppDelegate::shared();
    // Early in the launch there may be no delegate or no player layer; the logic still gets its
    // three values, and only the player's part is skipped.
    std::shared_ptr<PlayerLayer> player = delegate ? delegate->objPlayerLayer() : nullptr;
    for (const PlayerSwitchOfPreference &s : kPlayerSwitchesOfPreference) {
        const Value value = getAndSetupPreference(s.key);
        cv_protoCallReq(platform::Selector(s.request), value);
        if (player) player->onPlayerSettingsChanged(s.playerSetting, value.boolValue());
    }
}

void LumoUserPreference::setSwitchPreference_forKey(bool value, const std::string &key) {
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setObject(key, Value(value));
    defaults.synchronize();
}

bool LumoUserPreference::getSwitchPreferenceForKey(const std::string &key) {
    return UserDefaults::standard().boolForKey(key);
}
