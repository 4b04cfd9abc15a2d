// Logic module 15, the settings module: the user's player and application
// switches, kept in the task manager's settings store with a cache of key to
// decimal text in memory. The screens reach it through the protocol
// centre's settings requests.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "framework/CVLogic/CVModuleManager.h"

class CSetting : public CVWX::ICVModule {
public:
    // The keys the module serves.
    static constexpr const char *kInstallKey = "setting.install.4.1";
    static constexpr const char *kGestureKey = "ui.player.enable_gesture";
    static constexpr const char *kSubtitleKey = "ui.player.enable_subtitle";
    static constexpr const char *kSkipAdKey = "ui.player.skip.ad";
    static constexpr const char *kSkipHeaderKey = "ui.player.skip.movie.header";
    static constexpr const char *kSequencePlayKey = "ui.player.sequence_play";
    static constexpr const char *kWifiQuitNoPromptKey = "ui.wifi.quit.no_prompt";
    static constexpr const char *kOnlineSubtitleKey = "ui.player.enable_online_subtilte";
    static constexpr const char *kAutoLoginKey = "cloud_20111219_save";

    // The first start of this version sets the install key and then the
    // skip-advertising key to 1; then the seven switches are loaded into the
    // cache with their defaults. Always 0.
    int32_t initModule() override;
    int32_t uninitModule() override { return 0; }

    // From the cache only: false for an empty or unknown key (value left as
    // it was); otherwise value becomes whether the cached number is nonzero.
    bool getValue(std::string key, bool &value);
    // The cache and then the store take the value; true whatever the store
    // answers (false only for an empty key).
    bool setValue(std::string key, int32_t value);
    // The stored value of a key that the module does not keep in its cache
    // (another module writes it too); defaultValue when the store lacks it.
    bool getStoredValue(const std::string &key, bool defaultValue);
    static bool intToStr(int32_t value, std::string &text);
    // Clears the task manager's VOD cache.
    void clearAppBuffers();

private:
    std::map<std::string, std::string> m_values;
};
