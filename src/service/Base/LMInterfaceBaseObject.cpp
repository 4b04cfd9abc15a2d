/*
 * Defines the class and the slot holding its shared instance.
 */
#include "service/Base/LMInterfaceBaseObject.h"

PLATFORM_DEFINE_CLASS(LMInterfaceBaseObject, Object)
LM_DEFINE_SHARED_INSTANCE_SLOT(LMInterfaceBaseObject)
