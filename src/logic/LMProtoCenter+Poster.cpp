// The launch screen's category: the poster module's settings, launch
// advertisement and loading pictures, and the start-up facts of the
// application module; its answers start the configuration requests
// ("rspStartPosterLoading:"), reach the screens ("rspEndPosterLoading:",
// "rspGotBigPosterAds:") and turn a launch-advertisement fetch into the
// launch array ("rspGotLaunchPosterAds:").
#include "common/interface/os_fs.h"
#include "framework/CVAssist/CVReachability.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CApp.h"
#include "logic/CPoster.h"
#include "logic/LMProtoCenter.h"
#include "logic/LMProtoCenterValues.h"
#include "platform/foundation/run_loop.h"

using platform::Array;
using platform::Value;

namespace {

// The modules are looked up again for each request, and a lookup may give null, so each method
// here tests its pointer before using it.
CApp *pcPosterApp() { return CVWX::cv_getModule<CApp>(0); }
CPoster *poster() { return CVWX::cv_getModule<CPoster>(1); }

// The 15 positions the launch screen reads.
Value launchArray(const _LaunchPosterAdsType &r) {
    // Callers read by position, so a field can't be moved or inserted without changing them too.
    // Position 7 is a local path derived from url_big_poster, not the address itself, and position
    // 12 is reduced to true or false.
    return Value(Array{Value(r.action), Value(r.ad_url), Value(r.title), Value(r.sdk_provider),
                       Value(r.ad_click_tj_url), Value(r.ad_other_tj_click_url), Value(r.ad_other_tj_url),
                       Value(CPoster::getLaunchPosterPath(r.url_big_poster)), Value(r.end_pv), Value(r.end_link),
                       Value(r.third_click_monitor_url), Value(r.hold_seconds),
                       Value(r.is_valid_show_ads_internal != 0), Value(r.show_ads_internal),
                       Value(r.material_del_time)});
}

Value rspStartPosterLoading(platform::Object &, const Value &) {
    // Off the main thread the start is skipped, not queued for later, and the answer is nil either
    // way.
    if (platform::RunLoop::isMainThread())
        if (CApp *a = pcPosterApp()) a->onMainThreadStartShowPoster();
    return Value();
}


Value isFirstLaunch(platform::Object &, const Value &) {
    CApp *a = pcPosterApp();
    if (!a) return Value();
    // Nil means there is no application module, which is different from false, a launch that is
    // not the first.
    return Value(a->isFirstLaunch());
}

Value getPosterInfo(platform::Object &, const Value &) {
    CPoster *p = poster();
    if (!p) return Value();
    const tagPosterSettings s = p->getPosterSettings();
    // Only the loading picture decides whether either path is shown.
    const bool present = !s.loading_path.empty() && mw_file_exist(s.loading_path.c_str()) != 0;
    // When loading_path names a missing file, positions 0 and 1 are both empty texts, but
    // positions 2 to 5 still carry the stored numbers and flag.
    return Value(Array{Value(present ? s.loading_path : std::string()), Value(present ? s.gif_path : std::string()),
                       Value(s.gif_left), Value(s.gif_top), Value(s.gif_visible != 0),
                       Value(s.loading_max_timeout)});
}

Value reqLaunchPosterAds(platform::Object &, const Value &) {
    if (CPoster *p = poster()) p->requestLaunchPosterAds();
    return Value();
}

Value getLocalLaunchPosterAdsInfo(platform::Object &, const Value &) {
    CPoster *p = poster();
    if (!p) return Value();
    // The shared pointer keeps the record alive while launchArray reads it. A stored advertisement
    // has the same layout as a fetched one, so one reader serves both; with nothing stored the
    // answer is nil.
    const std::shared_ptr<_LaunchPosterAdsType> r = p->getLocalLaunchPosterAdsInfo();
    return r ? launchArray(*r) : Value();
}

Value requestLoadingPics(platform::Object &, const Value &) {
    if (CPoster *p = poster()) p->requestLoadingPics();
    return Value();
}

Value requestLaunchAdsPoster(platform::Object &, const Value &) {
    if (CPoster *p = poster()) p->requestLaunchAdsPoster();
    return Value();
}

Value getAppInfo(platform::Object &, const Value &) {
    CApp *a = pcPosterApp();
    if (!a) return Value();
    const tagAppConfigSettings s = a->getAppSettings();
    return Value(Array{Value(s.ads_show_count), Value(s.ads_fetch_timeout)});
}

Value hasGotMainFrame(platform::Object &, const Value &) {
    CApp *a = pcPosterApp();
    if (!a) return Value();
    // This asks IsInitChannelsModule, whereas useDefaultMainFrame below tests IsGotMainFrameXml,
    // so the two selectors do not rest on the same condition.
    return Value(a->IsInitChannelsModule());
}

Value useDefaultMainFrame(platform::Object &, const Value &) {
    CApp *a = pcPosterApp();
    if (!a) return Value();
    // The default is applied only while no main frame has been received, so it does not replace
    // one that has. The true that follows says that the module exists, not that the default was
    // used.
    if (!a->IsGotMainFrameXml()) a->useDefaultMainFrame();
    return Value(true);
}

Value rspGotLaunchPosterAds(platform::Object &, const Value &) {
    CPoster *p = poster();
    if (!p) return Value();
    // The posted parameter is ignored: the outcome is read from the module, and nil is answered
    // when it holds none.
    const std::shared_ptr<_LaunchPosterAdsType> r = p->getLaunchPosterAds();
    if (!r) return Value();
    if (r->result != 0) {
        auto reach = CVReachability::reachabilityForInternetConnection();
        // A missing reachability object counts as no network, so the stored picture is kept when
        // the state can't be determined.
        const int status = reach ? reach->currentReachabilityStatus() : CVNotReachable;
        if (status != CVNotReachable) {
            // The fetch failed with the network up: the stored picture is
            // stale and is not shown again.
            p->cleanLocalLaunchPoster();
            return Value();
        }
    }
    // Two cases arrive here: result 0, and a non-zero result with no network. The array does not
    // carry the result, so the receiver sees the same 15 positions in both.
    return launchArray(*r);
}

} // namespace

void LMProtoCenter_registerPoster(platform::Class &c) {
    // A selector's colon is part of its name, so "getAppInfo" and "getPosterInfo:" must be called
    // exactly as spelled. The three entries with false are requests that have nothing to answer.
    const struct {
        const char *sel;
        Value (*fn)(platform::Object &, const Value &);
        bool returnsValue;
    } methods[] = {
        {"rspStartPosterLoading:", &rspStartPosterLoading, true},
        {"rspEndPosterLoading:", &pcAnswerNil, true},
        {"rspGotBigPosterAds:", &pcAnswerNil, true},
        {"rspGotLaunchPosterAds:", &rspGotLaunchPosterAds, true},
        {"isFirstLaunch:", &isFirstLaunch, true},
        {"getPosterInfo:", &getPosterInfo, true},
        {"reqLaunchPosterAds", &reqLaunchPosterAds, false},
        {"getLocalLaunchPosterAdsInfo", &getLocalLaunchPosterAdsInfo, true},
        {"requestLoadingPics", &requestLoadingPics, false},
        {"requestLaunchAdsPoster", &requestLaunchAdsPoster, false},
        {"getAppInfo", &getAppInfo, true},
        {"hasGotMainFrame:", &hasGotMainFrame, true},
        {"useDefaultMainFrame:", &useDefaultMainFrame, true},
    };
    for (const auto &m : methods) c.addMethod(platform::Selector(m.sel), {m.fn, m.returnsValue});
}
