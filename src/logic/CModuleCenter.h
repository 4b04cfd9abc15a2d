// The module centre: which logic module answers to which id. It registers
// one factory per id with the module manager at start-up and, as the
// manager's callback target, hands each module the part of the main frame
// it serves at the moment it is loaded.
#pragma once

#include <cstdint>

#include "framework/CVLogic/CVModuleManager.h"

class CModuleCenter : public CVWX::ICVModuleManagerCBTarget {
public:
    // 0, or -1 when a factory could not be made; 0 at once when the centre exists.
    static int32_t Create();
    // Removes every module and factory and the centre; 0.
    static int32_t Destroy();

    virtual ~CModuleCenter();
    int32_t CreateModules();
    void DestroyModules();
    void onModuleLoaded(int32_t id) override;
    void onModuleUnloaded(int32_t id) override;

    static CModuleCenter *m_pModuleCenter;
};
