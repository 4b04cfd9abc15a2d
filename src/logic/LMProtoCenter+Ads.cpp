// The advertising category: the player's advertising handle, a before-movie
// request of a detail page, and the two before-movie answers.
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CAds.h"
#include "logic/LMProtoCenter.h"

using platform::Array;
using platform::Value;

namespace {

// Looks module 17 up afresh on each call, and the callers test the result for null before using
// it.
CAds *pcAdsAdsModule() { return CVWX::cv_getModule<CAds>(17); }

// The const is cast away because both answers below delete the record they get from here. The cast
// is unchecked, so the parameter has to carry a BatchAdsRequest.
BatchAdsRequest *pcAdsRecordOf(const Value &param) {
    return static_cast<BatchAdsRequest *>(const_cast<void *>(cv_recordAddressOf(param)));
}

Value getAdsHandle(platform::Object &, const Value &) {
    // Loads module 17 before the lookup; the other selectors here only look it up. The load's own
    // result is not read, as the null test below decides.
    CVWX::cv_loadModule(17);
    CAds *m = pcAdsAdsModule();
    if (!m) return Value();
    // The cast to IMovieInfoHost comes first, so the number stands for that base of the module and
    // not for the CAds object itself.
    return Value(static_cast<unsigned long long>(MovieInfoHostHandle(static_cast<IMovieInfoHost *>(m))));
}

Value reqBeforeMovieAds(platform::Object &, const Value &param) {
    CAds *m = pcAdsAdsModule();
    if (!m || !param.isArray() || param.count() < 1 || !param.at(0).isNumber()) return Value();
    ReqBeforeBatchAdsParams request;
    request.PlayerControllerId = -1;
    request.MovieId = static_cast<uint32_t>(param.at(0).intValue());
    m->ReqDetailBatchAds(request);
    return Value();
}

Value rspGotBeforeBatchAds(platform::Object &, const Value &param) {
    BatchAdsRequest *req = pcAdsRecordOf(param);
    if (!req) return Value();
    ReqBeforeBatchAdsParams &p = req->params;
    // Brings the count into 0 to kMaxAds before the loop uses it to index Ads: kMaxAds + 1 becomes
    // kMaxAds, and -1 becomes 0.
    if (p.AdCount > ReqBeforeBatchAdsParams::kMaxAds) p.AdCount = ReqBeforeBatchAdsParams::kMaxAds;
    if (p.AdCount < 0) p.AdCount = 0;
    // The total is built anew from the counted ads, so lengths 15 and 30 give 45 whatever total
    // the record brought.
    p.TotalAdsTime = 0;
    for (int i = 0; i < p.AdCount; ++i) p.TotalAdsTime += static_cast<int>(p.Ads[i].AdLen);
    if (CAds *m = pcAdsAdsModule()) m->GotBeforeBatchAdsInMainThread(&p);
    // Runs with or without a module. The module was handed a pointer into this record, so the
    // delete has to come after that call.
    delete req;
    return Value();
}

Value rspGotBeforeBatchAdsInDetail(platform::Object &, const Value &param) {
    BatchAdsRequest *req = pcAdsRecordOf(param);
    if (!req) return Value();
    // Built before the delete because it reads the record's fields.
    Value out(Array{Value(req->params.Result), Value(req->params.Ads[0].AdSdkCompany), Value(req->params.MovieId)});
    delete req;
    return out;
}

} // namespace

void LMProtoCenter_registerAds(platform::Class &c) {
    const struct {
        const char *name;
        Value (*fn)(platform::Object &, const Value &);
    } methods[] = {
        {"getAdsHandle:", &getAdsHandle},
        {"reqBeforeMovieAds:", &reqBeforeMovieAds},
        {"rspGotBeforeBatchAds:", &rspGotBeforeBatchAds},
        {"rspGotBeforeBatchAdsInDetail:", &rspGotBeforeBatchAdsInDetail},
    };
    for (const auto &m : methods) c.addMethod(platform::Selector(m.name), {m.fn, true});
}
