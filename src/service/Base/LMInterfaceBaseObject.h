// The plain base of the service-interface objects: one shared instance.
#pragma once

#include "platform/foundation/object.h"
#include "service/Base/LMSharedInstance.h"

class LMInterfaceBaseObject : public platform::Object {
    PLATFORM_DECLARE_CLASS(LMInterfaceBaseObject)
    LM_DECLARE_SHARED_INSTANCE(LMInterfaceBaseObject)
};
