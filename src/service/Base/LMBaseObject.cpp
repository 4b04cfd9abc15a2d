/*
 * Holds the one out-of-line definition that each class and shared-instance declaration needs.
 */
#include "service/Base/LMBaseObject.h"

PLATFORM_DEFINE_CLASS(LMDataBaseObject, platform::Object)
LM_DEFINE_SHARED_INSTANCE_SLOT(LMDataBaseObject)

PLATFORM_DEFINE_CLASS(LMLogicBaseObject, platform::Object)
LM_DEFINE_SHARED_INSTANCE_SLOT(LMLogicBaseObject)
