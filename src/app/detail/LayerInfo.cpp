/*
 * Registers the flight record as a platform class derived from Object.
 */
#include "app/detail/LayerInfo.h"

PLATFORM_DEFINE_CLASS(LayerInfo, platform::Object)
