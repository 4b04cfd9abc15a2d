// Logic module 7 (history and favourites): not available yet. The module cannot be
// loaded (initModule answers -1); the operations the logic's core calls on
// it are virtual, so that a module registered under the same id can take
// their calls.
#pragma once

#include <cstdint>

#include "framework/CVLogic/CVModuleManager.h"

// Remove the stored play record of a downloaded episode (movie id, episode
// index) or of a local or received file (its full path, UTF-8). The
// local-media logic calls them when it deletes a task or a file; they hand
// the removal to the play-record store's door and return nothing.
void removeLocalVodPlayRecordWithMovieID(int32_t movieID, int32_t episodeIndex);
void removeLocalWifiPlayRecordWithMoviePath(const char *moviePath);

class CHistory : public CVWX::ICVModule {
public:
    int32_t initModule() override { return -1; }
    int32_t uninitModule() override { return 0; }

    // Called by the logic's core.
    virtual void ReqInvalidDeleteAdsRecord() {}
    // Marks the play bookmarks of every history record as removed.
    virtual void removeAllHistoryBookmark() {}
};
