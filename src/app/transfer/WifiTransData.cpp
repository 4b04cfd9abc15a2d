/*
 * Defines the class object behind the plain transfer record.
 */
#include "app/transfer/WifiTransData.h"

PLATFORM_DEFINE_CLASS(WifiTransData, platform::Object)
