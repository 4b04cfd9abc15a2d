/*
 * Forwards to the data pump's singleton. The owner is stored on the proxy right before the
 * two-argument call, so the two steps must stay together; discarding goes by owner text or by the
 * loaded module's address.
 */
#include "framework/CVDataPump/CVDataPumpProto.h"

#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLogic/CVModuleManager.h"

platform::Value cv_protoCallReq(platform::Selector sel, const platform::Value &param, const char *reqOwner) {
    CVWX::CDataProxy::getInstance()->setReqOwner(reqOwner ? reqOwner : "", true);
    return cv_protoCallReq(sel, param);
}

void cv_protoDiscardReqByOwner(const char *owner) {
    if (owner) CVWX::CDataProxy::getInstance()->discardRequestsByOwner(owner);
}

void cv_discardLogicModuleCurrentReqs(int32_t moduleId) {
    if (void *module = CVWX::CCVModuleManager::getOBJ()->GetModule(moduleId))
        CVWX::CDataProxy::getInstance()->discardRequestsByCBTarget(module);
}
