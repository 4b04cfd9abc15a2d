// The two launch answers of the poster category: "rspStartPosterLoading:"
// starts the configuration and main-frame requests, "rspEndPosterLoading:"
// only reaches the screens.
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CApp.h"
#include "logic/LMProtoCenter.h"
#include "platform/foundation/run_loop.h"

using platform::Value;

namespace {

Value rspStartPosterLoading(platform::Object &, const Value &) {
    if (platform::RunLoop::isMainThread())
        if (CApp *app = CVWX::cv_getModule<CApp>(0)) app->onMainThreadStartShowPoster();
    return Value();
}

Value rspEndPosterLoading(platform::Object &, const Value &) { return Value(); }

} // namespace

void LMProtoCenter_registerPoster(platform::Class &c) {
    c.addMethod(platform::Selector("rspStartPosterLoading:"), {&rspStartPosterLoading, true});
    c.addMethod(platform::Selector("rspEndPosterLoading:"), {&rspEndPosterLoading, true});
}
