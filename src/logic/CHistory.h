// Logic module 7 (history and favourites): not available yet. The module cannot be
// loaded (initModule answers -1); the operations the logic's core calls on
// it are virtual, so that a module registered under the same id can take
// their calls.
#pragma once

#include <cstdint>

#include "framework/CVLogic/CVModuleManager.h"

class CHistory : public CVWX::ICVModule {
public:
    int32_t initModule() override { return -1; }
    int32_t uninitModule() override { return 0; }

    // Called by the logic's core.
    virtual void ReqInvalidDeleteAdsRecord() {}
    // Marks the play bookmarks of every history record as removed.
    virtual void removeAllHistoryBookmark() {}
};
