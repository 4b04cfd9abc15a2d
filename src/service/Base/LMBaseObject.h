// The roots of the service layer's shared objects: LMDataBaseObject for data
// (the play-record list state and the user and application models derive
// from it) and LMLogicBaseObject for logic objects, each with its own
// shared-instance slot.
#pragma once

#include "platform/foundation/object.h"
#include "service/Base/LMSharedInstance.h"

class LMDataBaseObject : public platform::Object {
    PLATFORM_DECLARE_CLASS(LMDataBaseObject)
    LM_DECLARE_SHARED_INSTANCE(LMDataBaseObject)
public:
    // Resets the object's data; nothing to reset in the base.
    virtual void clearData() {}
};

class LMLogicBaseObject : public platform::Object {
    PLATFORM_DECLARE_CLASS(LMLogicBaseObject)
    LM_DECLARE_SHARED_INSTANCE(LMLogicBaseObject)
};
