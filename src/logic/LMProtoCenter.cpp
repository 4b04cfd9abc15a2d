/*
 * Sets up the request centre's class and reacts to network and app state changes. The first centre
 * constructed adds the methods of all categories to the shared class, after which requests can be
 * called by selector. A network change looks up the device's address in the background and returns
 * to the main thread, where an address that was found makes the app module update its domain. App
 * states drive the app and history modules directly, with one shared flag that marks the first
 * activation.
 */
#include "logic/LMProtoCenter.h"

#include <atomic>
#include <mutex>

#include "framework/CVAssist/CVReachability.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CApp.h"
#include "logic/CHistory.h"
#include "logic/LMShellHooks.h"
#include "platform/foundation/run_loop.h"

using platform::Value;

PLATFORM_DEFINE_CLASS(LMProtoCenter, CVProtoCenter)

namespace {
std::atomic<bool> bIsFirstRun{true};
}

void LMProtoCenter::registerCategories() {
    // The methods belong to the class and not to an instance, so further centres must not add them
    // again; call_once also makes a concurrent constructor wait until the table is complete.
    static std::once_flag once;
    std::call_once(once, [] {
        platform::Class &c = staticClass();
        LMProtoCenter_registerCore(c);
        LMProtoCenter_registerAppMisc(c);
        LMProtoCenter_registerPoster(c);
        LMProtoCenter_registerSetting(c);
        LMProtoCenter_registerReport(c);
        LMProtoCenter_registerChannel(c);
        LMProtoCenter_registerDetail(c);
        LMProtoCenter_registerHistory(c);
        LMProtoCenter_registerCollection(c);
        LMProtoCenter_registerSearch(c);
        LMProtoCenter_registerRecommend(c);
        LMProtoCenter_registerAds(c);
        LMProtoCenter_registerFeedback(c);
        LMProtoCenter_registerUser(c);
        LMProtoCenter_registerLocal(c);
        LMProtoCenter_registerWifiTrans(c);
        LMProtoCenter_registerODVTrans(c);
        LMProtoCenter_registerShare(c);
        LMProtoCenter_registerNimbo(c);
    });
}

LMProtoCenter::LMProtoCenter() { registerCategories(); }

void LMProtoCenter_registerCore(platform::Class &c) {
    c.add("cv_willShowAlertView:", &LMProtoCenter::cv_willShowAlertView);
    c.add("cv_willDismissClickedAlertView:", &LMProtoCenter::cv_willDismissClickedAlertView);
    c.add("onNetworkChanged:", &LMProtoCenter::onNetworkChanged);
    c.add("checkNewIPToUpdateDomain:", &LMProtoCenter::checkNewIPToUpdateDomain);
    c.add("onAppStateChanged:", &LMProtoCenter::onAppStateChanged);
}

void LMProtoCenter::resetFirstRunForTesting() { bIsFirstRun = true; }

Value LMProtoCenter::onNetworkChanged(const Value &status) {
    const int64_t s = status.isArray() && !status.arrayValue().empty() ? status.arrayValue()[0].intValue() : 0;
    // Only 1 (Wi-Fi address) and 2 (the other local address) start a look-up; a status that is no
    // array, or an empty one, counts as 0.
    if (s != 1 && s != 2) return status;
    // The look-ups can block for seconds (".local" names): they run on a
    // global queue, and the answer comes back to the main thread.
    std::weak_ptr<platform::Object> weak = weak_from_this();
    // The task holds only a weak reference, so a slow look-up does not keep the centre alive; if
    // it is gone by then, the address is dropped.
    platform::dispatchAsync(platform::DispatchPriority::Default, [weak, s] {
        auto address = s == 1 ? CVReachability::localWiFiIPAddress() : CVReachability::localIPAddress();
        platform::dispatchMain([weak, address] {
            auto self = std::static_pointer_cast<LMProtoCenter>(weak.lock());
            if (self) self->checkNewIPToUpdateDomain(address ? Value(*address) : Value());
        });
    });
    return status;
}

void LMProtoCenter::checkNewIPToUpdateDomain(const Value &address) {
    if (address.isNil()) return;
    if (CApp *app = CVWX::cv_getModule<CApp>(0)) {
        app->onNetworkChangeUpdateDomain();
        app->checkAbroadIp();
    }
}

Value LMProtoCenter::onAppStateChanged(const Value &state) {
    switch (state.intValue()) {
    case 0:
        // The first state 0 skips the domain update, as does one during playback.
        if (!bIsFirstRun && !lm_is_player_playing())
            if (CApp *app = CVWX::cv_getModule<CApp>(0)) app->onNetworkChangeUpdateDomain();
        // Cleared even while the player runs, so the next state 0 is no longer treated as the
        // first.
        bIsFirstRun = false;
        break;
    case 2:
        if (!lm_is_player_playing())
            if (CApp *app = CVWX::cv_getModule<CApp>(0)) app->requestAppSetting();
        // Runs during playback too, unlike the settings request above.
        if (CHistory *history = CVWX::cv_getModule<CHistory>(7)) history->ReqInvalidDeleteAdsRecord();
        break;
    case 3:
        if (CApp *app = CVWX::cv_getModule<CApp>(0)) app->backUpStartEndTime();
        break;
    default: break; // 1: nothing
    }
    return state;
}
