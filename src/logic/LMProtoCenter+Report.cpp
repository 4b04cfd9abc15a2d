// The report requests: the player's report handle, and the framework's
// report hooks, which do nothing.
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CReport.h"
#include "logic/LMProtoCenter.h"
#include "logic/LMProtoCenterValues.h"

using platform::Value;

namespace {

// Loads the report module (12) and answers the address of its IReportHost
// part as a full 64-bit number; nil when the module is not there.
Value getReportHandle(platform::Object &, const Value &)
{
    CVWX::cv_loadModule(12);
    CReport *report = CVWX::cv_getModule<CReport>(12);
    if (!report)
        return Value();
    return Value(static_cast<unsigned long long>(ReportHostHandle(report)));
}


} // namespace

void LMProtoCenter_registerReport(platform::Class &c)
{
    c.addMethod(platform::Selector("getReportHandle:"), {&getReportHandle, true});
    c.addMethod(platform::Selector("switchReportTypeFromUI:"), {&pcAnswerNil, true});
    c.addMethod(platform::Selector("cv_reportAction:"), {&pcAnswerNil, false});
    c.addMethod(platform::Selector("cv_reportActionOnAds:"), {&pcAnswerNil, false});
}
