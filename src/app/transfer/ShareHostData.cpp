/*
 * Defines the platform class record that the header declares for ShareHostData.
 */
#include "app/transfer/ShareHostData.h"

PLATFORM_DEFINE_CLASS(ShareHostData, platform::Object)
