/*
 * Returns the shared member to its logged-out state in place, so code that already holds the
 * object sees the logout too.
 */
#include "service/UserManagement/LMDataUser.h"

PLATFORM_DEFINE_CLASS(LMDataUser, LMDataBaseObject)
LM_DEFINE_SHARED_INSTANCE_SLOT(LMDataUser)

void LMDataUser::clearData() {
    // Zeroing the id is what makes isLogined() false.
    userID_ = 0;
    userName_.reset();
    userNickName_.reset();
    userMilitaryName_.reset();
    userSessionID_.reset();
    type_ = -1;
    movieVIPLevel_ = 0;
    isYearlyVIP_ = false;
    isMobileVIP_ = false;
    isNewUser_ = false;
    isCVVIP_ = false;
    isCVVIPYearly_ = false;
    cvVIPLevel_ = 0;
    isCVPlatinumVIP_ = false;
    cvVIPExpireDate_.reset();
    userFacePath_.reset();
    userNimboTotalSpace_ = 0;
    userNimboUsedSpace_ = 0;
    didorType_ = -1;
}
