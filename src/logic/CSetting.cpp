/*
 * Loads the switches from the settings store into a map of decimal text and answers getValue from
 * that map, while setValue writes the map and then the store. initModule has to run first, since
 * getValue does not ask the store itself.
 */
#include "logic/CSetting.h"

#include "egm/build_em/egm_interface.h"
#include "platform/foundation/strings.h"

int32_t CSetting::initModule()
{
    int32_t installed = 0;
    egm_settings_get_bool_item(kInstallKey, &installed);
    if (installed == 0) {
        egm_settings_set_bool_item(kInstallKey, 1);
        // Written before the loop below, so that a first start already loads 1 into the cache.
        egm_settings_set_bool_item(kSkipAdKey, 1);
    }
    // The online-subtitle switch is loaded like the others, so that its
    // getter answers what the store holds.
    static const struct {
        const char *key;
        int32_t defaultValue;
    } loaded[] = {
        {kGestureKey, 1},      {kSubtitleKey, 1},         {kSkipAdKey, 1},         {kSkipHeaderKey, 1},
        {kSequencePlayKey, 1}, {kWifiQuitNoPromptKey, 0}, {kOnlineSubtitleKey, 1},
    };
    for (const auto &k : loaded) {
        // The default stays in place when the store has no value for the key.
        int32_t value = k.defaultValue;
        egm_settings_get_bool_item(k.key, &value);
        std::string text;
        intToStr(value, text);
        m_values[k.key] = text;
    }
    return 0;
}

bool CSetting::getValue(std::string key, bool &value)
{
    if (key.empty())
        return false;
    auto it = m_values.find(key);
    if (it == m_values.end() || it->second.empty())
        return false;
    value = platform::intValue(it->second) != 0;
    return true;
}

bool CSetting::setValue(std::string key, int32_t value)
{
    if (key.empty())
        return false;
    // The subscript creates an entry for a key not loaded at start, so getValue finds it
    // afterwards.
    intToStr(value, m_values[key]);
    egm_settings_set_int_item(key.c_str(), value);
    return true;
}

bool CSetting::getStoredValue(const std::string &key, bool defaultValue)
{
    int32_t value = defaultValue ? 1 : 0;
    egm_settings_get_bool_item(key.c_str(), &value);
    return value != 0;
}

bool CSetting::intToStr(int32_t value, std::string &text)
{
    text = std::to_string(value);
    return true;
}

void CSetting::clearAppBuffers()
{
    egm_clear_vod_cache();
}
