// The settings requests: getters and setters of the user's switches, the
// clearing of the VOD cache and of the play bookmarks. Each finds its
// module first (settings 15, history 7); without it getters answer nil and
// the rest do nothing.
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CHistory.h"
#include "logic/CSetting.h"
#include "logic/LMProtoCenter.h"

using platform::Value;

namespace {

CSetting *settingModule()
{
    return CVWX::cv_getModule<CSetting>(15);
}

// A switch cached by the module.
template <const char *const *Key> Value getCached(platform::Object &, const Value &)
{
    CSetting *s = settingModule();
    if (!s)
        return Value();
    bool value = false;
    s->getValue(*Key, value);
    return Value(value);
}

// The setters store 1 for any true number and 0 for nil or a false one.
template <const char *const *Key> Value setSwitch(platform::Object &, const Value &param)
{
    if (CSetting *s = settingModule())
        s->setValue(*Key, param.boolValue() ? 1 : 0);
    return Value();
}

const char *const kGesture = CSetting::kGestureKey;
const char *const kSubtitle = CSetting::kSubtitleKey;
const char *const kSkipAd = CSetting::kSkipAdKey;
const char *const kSkipHeader = CSetting::kSkipHeaderKey;
const char *const kSequencePlay = CSetting::kSequencePlayKey;
const char *const kWifiQuit = CSetting::kWifiQuitNoPromptKey;
const char *const kOnlineSubtitle = CSetting::kOnlineSubtitleKey;
const char *const kAutoLogin = CSetting::kAutoLoginKey;

// The remember-login switch belongs to the user module too, which writes
// it in the store itself: it is read from the store at each request.
Value getUserAutoLogin(platform::Object &, const Value &)
{
    CSetting *s = settingModule();
    if (!s)
        return Value();
    return Value(s->getStoredValue(CSetting::kAutoLoginKey, false));
}

Value clearAppBuffers(platform::Object &, const Value &)
{
    if (CSetting *s = settingModule())
        s->clearAppBuffers();
    return Value();
}

// The history module keeps the play bookmarks.
Value clearMovieBookmark(platform::Object &, const Value &)
{
    if (CHistory *history = CVWX::cv_getModule<CHistory>(7))
        history->removeAllHistoryBookmark();
    return Value();
}

Value doNothing(platform::Object &, const Value &)
{
    return Value();
}

} // namespace

void LMProtoCenter_registerSetting(platform::Class &c)
{
    struct Entry {
        const char *sel;
        Value (*fn)(platform::Object &, const Value &);
        bool returnsValue;
    } entries[] = {
        {"getPlayerGesture:", &getCached<&kGesture>, true},
        {"setPlayerGesture:", &setSwitch<&kGesture>, false},
        {"getPlayerSubtitle:", &getCached<&kSubtitle>, true},
        {"setPlayerSubtitle:", &setSwitch<&kSubtitle>, false},
        {"getPlayerAD:", &getCached<&kSkipAd>, true},
        {"setPlayerAD:", &setSwitch<&kSkipAd>, false},
        {"getSkipMovieHeader:", &getCached<&kSkipHeader>, true},
        {"setSkipMovieHeader:", &setSwitch<&kSkipHeader>, false},
        {"getPlayerSequencePlay:", &getCached<&kSequencePlay>, true},
        {"setPlayerSequencePlay:", &setSwitch<&kSequencePlay>, false},
        {"getWifiQuitNoPrompt:", &getCached<&kWifiQuit>, true},
        {"setWifiQuitNoPrompt:", &setSwitch<&kWifiQuit>, false},
        {"getPlayerOnlineSubtitle:", &getCached<&kOnlineSubtitle>, true},
        {"setPlayerOnlineSubtitle:", &setSwitch<&kOnlineSubtitle>, false},
        {"getUserAutoLogin:", &getUserAutoLogin, true},
        {"setUserAutoLogin:", &setSwitch<&kAutoLogin>, false},
        {"clearAppBuffers:", &clearAppBuffers, false},
        {"clearMovieBookmark:", &clearMovieBookmark, false},
        {"logoutSinaTwitter:", &doNothing, false},
        {"logoutTencentTwitter:", &doNothing, false},
    };
    for (const Entry &e : entries)
        c.addMethod(platform::Selector(e.sel), {e.fn, e.returnsValue});
}
