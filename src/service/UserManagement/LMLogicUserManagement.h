// The logic object of the member account; it has no operations of its own.
#pragma once

#include "service/Base/LMBaseObject.h"

class LMLogicUserManagement : public LMLogicBaseObject {
    PLATFORM_DECLARE_CLASS(LMLogicUserManagement)
    LM_DECLARE_SHARED_INSTANCE(LMLogicUserManagement)
};
