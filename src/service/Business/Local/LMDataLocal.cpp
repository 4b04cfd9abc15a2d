/*
 * Defines the classes declared in the header, each with its direct base, which must match the
 * header's.
 */
#include "service/Business/Local/LMDataLocal.h"

PLATFORM_DEFINE_CLASS(LMDataLocal, platform::Object)
PLATFORM_DEFINE_CLASS(LMDataLocalBasicTaskInfo, platform::Object)
PLATFORM_DEFINE_CLASS(LMDataLocalDownloadInfo, LMDataLocalBasicTaskInfo)
PLATFORM_DEFINE_CLASS(LMDataLocalFolderInfo, LMDataLocalBasicTaskInfo)
PLATFORM_DEFINE_CLASS(LMCreateDownloadTaskInfo, platform::Object)
