// The logic and interface objects of local downloads in the service layer.
// Their task operations start nothing and answer nil: the local-media logic
// module does the work.
#pragma once

#include <memory>
#include <vector>

#include "service/Base/LMSharedInstance.h"
#include "service/Base/LMProperty.h"
#include "service/Business/Local/LMDataLocal.h"

class LMInterfaceLocal : public platform::Object {
    PLATFORM_DECLARE_CLASS(LMInterfaceLocal)
    LM_DECLARE_SHARED_INSTANCE(LMInterfaceLocal)
public:
    // Whether the local data is of the current version: always true.
    bool isLocalUpdateVersion(const LMString &) const { return true; }
};

class LMLogicLocal : public platform::Object {
    PLATFORM_DECLARE_CLASS(LMLogicLocal)
    LM_DECLARE_SHARED_INSTANCE(LMLogicLocal)
public:
    // Asks the interface whether the local data is current; only when it
    // is not, writes the debug line "兼容之前的版本".
    void initModule();

    // LMLogicLocal(Download): nil, nothing started.
    platform::ObjectPtr startDownloadTask(const std::shared_ptr<LMCreateDownloadTaskInfo> &info);
    platform::ObjectPtr startDownloadTasks(const std::vector<std::shared_ptr<LMCreateDownloadTaskInfo>> &infos);
};
