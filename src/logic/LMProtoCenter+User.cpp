// The user category's hand-over of member events: "rspMemberLoginEvent:"
// gives the event to the user module on the main thread and frees it.
#include <memory>

#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CUser.h"
#include "logic/LMProtoCenter.h"

using platform::Value;

namespace {

Value rspMemberLoginEvent(platform::Object &, const Value &data) {
    std::unique_ptr<tagMEMBER_EVENT_RECORD> event(
        static_cast<tagMEMBER_EVENT_RECORD *>(const_cast<void *>(cv_recordAddressOf(data))));
    if (event)
        if (CUser *user = CVWX::cv_getModule<CUser>(9)) user->member_login_result(event.get());
    return Value();
}

} // namespace

void LMProtoCenter_registerUser(platform::Class &c) {
    c.addMethod(platform::Selector("rspMemberLoginEvent:"), {&rspMemberLoginEvent, true});
}
