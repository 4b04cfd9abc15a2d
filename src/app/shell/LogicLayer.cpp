/*
 * Brings up the logic side in a fixed order: the centre, module 0, the peer id, then the other
 * modules. The centre and module calls go through replaceable function pointers. Only a failure of
 * the centre or of module 0 stops the launch.
 */
#include "app/shell/LogicLayer.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "egm/build_em/egm_interface.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CModuleCenter.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/log.h"
#include "platform/foundation/run_loop.h"
#include "platform/media/os_services.h"

PLATFORM_DEFINE_CLASS(LogicLayer, platform::Object)

namespace {
std::atomic<LogicLayer::CreateCentre> g_create{nullptr};
std::atomic<LogicLayer::LoadModule> g_load{nullptr};

int32_t createCentre() {
    auto fn = g_create.load();
    return fn ? fn() : CModuleCenter::Create();
}
bool loadModule(int32_t id) {
    auto fn = g_load.load();
    return fn ? fn(id) : CVWX::cv_loadModule(id);
}
} // namespace

void LogicLayer::setCentreCreatorForTesting(CreateCentre fn) { g_create = fn; }
void LogicLayer::setModuleLoaderForTesting(LoadModule fn) { g_load = fn; }

LogicLayer::~LogicLayer() {
    // A layer whose creation failed, or was never asked for, leaves the centre alone.
    if (created_ && destroysCentre_) CModuleCenter::Destroy();
}

bool LogicLayer::createLogicModules() {
    if (createCentre() != 0) return false;
    created_ = true;
    if (!loadModule(0)) return false;
    if (std::strtof(platform::Device::current().systemVersion().c_str(), nullptr) >= 7.0f) {
        const std::string uuid = platform::identifierForVendor();
        platform::appLog("myUUIDStr is %s\n", uuid.c_str());
        egm_set_peerid(uuid.c_str(), static_cast<int32_t>(uuid.size()));
    }
    // These results are dropped: the answer already depends only on the centre and module 0.
    for (int32_t id : {9, 7, 12, 15, 10}) loadModule(id);
    // Queued without waiting, so module 6 may still be loading when this returns.
    platform::dispatchAsync(platform::DispatchPriority::Default, [] { loadModule(6); });
    return true;
}
