/*
 * Defines the class record that ties ShareFileData to platform::Object.
 */
#include "app/transfer/ShareFileData.h"

PLATFORM_DEFINE_CLASS(ShareFileData, platform::Object)
