// Protocol helpers of the data pump for the screens: call a request of the
// protocol centre with an owner text that tags the pump request it makes,
// drop every request of an owner, or every request of a logic module.
#pragma once

#include <cstdint>

#include "framework/CV/CVProtoCenter.h"

// Sets the owner (null: none) for the next pump request, one-shot, then
// runs the centre's request method as cv_protoCallReq does.
platform::Value cv_protoCallReq(platform::Selector sel, const platform::Value &param, const char *reqOwner);
// Drops the queued requests and undelivered answers tagged with the owner;
// nothing for a null owner.
void cv_protoDiscardReqByOwner(const char *owner);
// Drops the requests whose callback target is the loaded module of the id.
void cv_discardLogicModuleCurrentReqs(int32_t moduleId);
