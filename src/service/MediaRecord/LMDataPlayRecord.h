// The state of the play-record list (LMDataPlayRecord) and of the favourites
// list (CPDataFavoriteRecord). Neither defines a shared instance of its own:
// both use LMDataBaseObject's slot, and LMDataPlayRecord, asked first, owns it.
#pragma once

#include <cstdint>

#include "service/Base/LMBaseObject.h"
#include "service/Base/LMProperty.h"

class LMDataPlayRecord : public LMDataBaseObject {
    PLATFORM_DECLARE_CLASS(LMDataPlayRecord)
public:
    static std::shared_ptr<LMDataPlayRecord> sharedInstance() {
        return lmSharedInstance<LMDataPlayRecord>(LMDataBaseObject::sharedInstanceSlot());
    }

    // The title of the most recent play record of any kind (location 1,
    // latest play time, then highest play type), looked up in the master
    // context on every read and kept; "" when there is none.
    LMString lattestPlayRecordName();
    void setLattestPlayRecordName(const LMString &name) { lattestPlayRecordName_ = name; }

    LM_PROPERTY(int32_t, playRecordTotalNum, setPlayRecordTotalNum, 0)
    LM_PROPERTY(bool, playRecordRefreshing, setPlayRecordRefreshing, false)
    LM_PROPERTY(bool, playRecordFailed, setPlayRecordFailed, false)

public:
    // Some online record waits for upload: the user default
    // "PlayRecordUploadFailed" (no when unset), written to disk at once.
    bool uploadFailed() const;
    void setUploadFailed(bool failed);

private:
    LMString lattestPlayRecordName_;
};

class CPDataFavoriteRecord : public LMDataBaseObject {
    PLATFORM_DECLARE_CLASS(CPDataFavoriteRecord)
public:
    static std::shared_ptr<CPDataFavoriteRecord> sharedInstance() {
        return lmSharedInstance<CPDataFavoriteRecord>(LMDataBaseObject::sharedInstanceSlot());
    }

    LM_PROPERTY(int32_t, favoriteRecordTotalNum, setFavoriteRecordTotalNum, 0)
    LM_PROPERTY(bool, favoriteRecordRefreshing, setFavoriteRecordRefreshing, false)
    LM_PROPERTY(bool, favoriteRecordFailed, setFavoriteRecordFailed, false)

public:
    // The user default "FavoriteRecordUploadFailed".
    bool uploadFailed() const;
    void setUploadFailed(bool failed);
};
