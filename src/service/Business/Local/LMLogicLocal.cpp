/*
 * Joins the local-download logic to its interface object: initModule() reads the shared
 * interface's version answer, while both start operations ignore their arguments and return null.
 */
#include "service/Business/Local/LMLogicLocal.h"

#include <cstdio>

#include "service/Basic/LMDebug.h"

PLATFORM_DEFINE_CLASS(LMInterfaceLocal, platform::Object)
LM_DEFINE_SHARED_INSTANCE_SLOT(LMInterfaceLocal)
PLATFORM_DEFINE_CLASS(LMLogicLocal, platform::Object)
LM_DEFINE_SHARED_INSTANCE_SLOT(LMLogicLocal)

void LMLogicLocal::initModule() {
    // No version text is passed, because the answer does not depend on the argument.
    if (!LMInterfaceLocal::sharedInstance()->isLocalUpdateVersion(std::nullopt)) {
        LM_DEBUG_LINE();
        std::fprintf(stderr, "兼容之前的版本\n");
    }
}

platform::ObjectPtr LMLogicLocal::startDownloadTask(const std::shared_ptr<LMCreateDownloadTaskInfo> &) {
    return nullptr;
}

platform::ObjectPtr LMLogicLocal::startDownloadTasks(const std::vector<std::shared_ptr<LMCreateDownloadTaskInfo>> &) {
    return nullptr;
}
