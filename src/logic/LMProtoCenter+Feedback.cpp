// The feedback screen's category: "reqSubmitFeedback:" hands the form to
// module 11 (when it is loaded), "rspEndRequestResult:" gives the screen 0
// for an accepted submission and -1 otherwise.
#include <memory>

#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CFeedback.h"
#include "logic/LMProtoCenter.h"

using platform::Value;

namespace {

// [type number, description, QQ number, mail]
Value reqSubmitFeedback(platform::Object &, const Value &param) {
    if (!param.isArray() || param.count() < 4 || !param.at(0).isNumber()) return Value();
    for (size_t i = 1; i < 4; ++i)
        if (!param.at(i).isString()) return Value();
    auto *module = CVWX::cv_getModule<CFeedback>(11);
    if (!module) return Value();
    tagREQ_SUBMIT_FEEDBACK_INFO info;
    info.type = static_cast<int32_t>(param.at(0).intValue());
    info.description = param.at(1).stringValue();
    info.qq = param.at(2).stringValue();
    info.mail = param.at(3).stringValue();
    module->reqSubmitFeedback(&info);
    return Value();
}

Value rspEndRequestResult(platform::Object &, const Value &data) {
    std::unique_ptr<int32_t> result(static_cast<int32_t *>(const_cast<void *>(cv_recordAddressOf(data))));
    if (!result) return Value();
    return Value(*result);
}

} // namespace

void LMProtoCenter_registerFeedback(platform::Class &c) {
    c.addMethod(platform::Selector("reqSubmitFeedback:"), {&reqSubmitFeedback, false});
    c.addMethod(platform::Selector("rspEndRequestResult:"), {&rspEndRequestResult, true});
}
