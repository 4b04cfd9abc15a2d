// The logged-in member, one per process: filled by the account requests
// after a login and cleared at logout; read by the screens, the play-record
// logic and the cloud client. A new object has every number 0, every flag
// false and every text nil (so type and didorType read 0 until the first
// logout sets them to -1). No lock: written and read on the main thread.
#pragma once

#include <cstdint>

#include "service/Base/LMBaseObject.h"
#include "service/Base/LMProperty.h"

class LMDataUser : public LMDataBaseObject {
    PLATFORM_DECLARE_CLASS(LMDataUser)
    LM_DECLARE_SHARED_INSTANCE(LMDataUser)
public:
    // Logged in exactly when the user id is not 0 (all 64 bits count).
    bool isLogined() const { return userID_ != 0; }
    // Every field back to the logged-out state: type and didorType -1,
    // numbers and flags 0, texts nil.
    void clearData() override;

    LM_PROPERTY(uint64_t, userID, setUserID, 0)
    LM_TEXT_PROPERTY(userName, setUserName)
    LM_TEXT_PROPERTY(userNickName, setUserNickName)
    LM_TEXT_PROPERTY(userMilitaryName, setUserMilitaryName)
    LM_TEXT_PROPERTY(userSessionID, setUserSessionID)
    LM_PROPERTY(int32_t, type, setType, 0)
    LM_PROPERTY(int32_t, movieVIPLevel, setMovieVIPLevel, 0)
    LM_PROPERTY(bool, isYearlyVIP, setMovieVIPYearly, false)
    LM_PROPERTY(bool, isMobileVIP, setMobileVIP, false)
    LM_PROPERTY(bool, isNewUser, setNewUser, false)
    LM_PROPERTY(bool, isCVVIP, setCvVIP, false)
    LM_PROPERTY(bool, isCVVIPYearly, setCvVIPYearly, false)
    LM_PROPERTY(int32_t, cvVIPLevel, setCvVIPLevel, 0)
    LM_PROPERTY(bool, isCVPlatinumVIP, setCvPlatinumVIP, false)
    LM_TEXT_PROPERTY(cvVIPExpireDate, setCvVIPExpireDate)
    LM_TEXT_PROPERTY(userFacePath, setUserFacePath)
    LM_PROPERTY(uint64_t, userNimboTotalSpace, setUserNimboTotalSpace, 0)
    LM_PROPERTY(uint64_t, userNimboUsedSpace, setUserNimboUsedSpace, 0)
    LM_PROPERTY(int32_t, didorType, setDidorType, 0)
};
