/*
 * Defines the class entry of the plain play-history row object.
 */
#include "app/account/HistoryData.h"

PLATFORM_DEFINE_CLASS(HistoryData, platform::Object)
