// LMProtoCenter: the protocol centre the application installs in the
// framework. Its core holds the two alert hooks and the handlers of the
// application-wide broadcasts "onNetworkChanged:" and "onAppStateChanged:";
// the request, getter and answer methods of each feature come as categories,
// each added to the class's method table by its registration function.
#pragma once

#include <memory>

#include "framework/CV/CVProtoCenter.h"

class LMProtoCenter : public CVProtoCenter {
    PLATFORM_DECLARE_CLASS(LMProtoCenter)
public:
    // Adds the core and every category to the method table (once per process).
    LMProtoCenter();

    platform::Value cv_willShowAlertView(const platform::Value &alert) { return alert; }
    platform::Value cv_willDismissClickedAlertView(const platform::Value &alert) { return alert; }
    // [status number, status name]: 1 Wi-Fi, 2 cellular look the device's
    // address up off the main thread; returns its argument.
    platform::Value onNetworkChanged(const platform::Value &status);
    // Address text or nil: a new address refreshes the domain list and the
    // abroad verdict.
    void checkNewIPToUpdateDomain(const platform::Value &address);
    // 0 active, 1 will resign, 2 will enter foreground, 3 background;
    // returns its argument.
    platform::Value onAppStateChanged(const platform::Value &state);

    // The launch's first activation is still to come (tests start a new launch).
    static void resetFirstRunForTesting();

    static void registerCategories();
};

// Category registration functions; each adds its methods to the class.
void LMProtoCenter_registerCore(platform::Class &c);
void LMProtoCenter_registerAppMisc(platform::Class &c);
void LMProtoCenter_registerPoster(platform::Class &c);
void LMProtoCenter_registerSetting(platform::Class &c);
void LMProtoCenter_registerReport(platform::Class &c);
void LMProtoCenter_registerChannel(platform::Class &c);
void LMProtoCenter_registerDetail(platform::Class &c);
void LMProtoCenter_registerHistory(platform::Class &c);
void LMProtoCenter_registerCollection(platform::Class &c);
void LMProtoCenter_registerSearch(platform::Class &c);
void LMProtoCenter_registerRecommend(platform::Class &c);
void LMProtoCenter_registerAds(platform::Class &c);
void LMProtoCenter_registerFeedback(platform::Class &c);
void LMProtoCenter_registerUser(platform::Class &c);
void LMProtoCenter_registerLocal(platform::Class &c);
void LMProtoCenter_registerWifiTrans(platform::Class &c);
void LMProtoCenter_registerODVTrans(platform::Class &c);
void LMProtoCenter_registerShare(platform::Class &c);
void LMProtoCenter_registerNimbo(platform::Class &c);
