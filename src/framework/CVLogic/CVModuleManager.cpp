/*
 * Maps ids to factories and runs loads and unloads through them. An operation takes the recursive
 * lock first and the map lock second, and the map lock is released before a factory builds or
 * destroys its module. Keep that order in new code, since the reverse could deadlock. The callback
 * target is told while the recursive lock is still held, so it may load or unload on the same
 * thread while other threads wait.
 */
#include "framework/CVLogic/CVModuleManager.h"

namespace CVWX {

CCVModuleManager *CCVModuleManager::getOBJ() {
    static CCVModuleManager *manager = new CCVModuleManager; // never destroyed
    return manager;
}

CCVModuleManager::~CCVModuleManager() {
    // The map does not own the factories.
    std::lock_guard<std::mutex> lock(mapMutex_);
    factories_.clear();
}

void CCVModuleManager::SetCallBackTarget(ICVModuleManagerCBTarget *target) { target_ = target; }

int32_t CCVModuleManager::AddModuleFactory(int32_t id, ICVModuleFactory *factory) {
    if (!factory) return -1;
    std::lock_guard<std::recursive_mutex> op(opMutex_);
    std::lock_guard<std::mutex> lock(mapMutex_);
    factories_[id] = factory; // a factory already there is replaced, not deleted
    return 0;
}

void CCVModuleManager::RemoveModuleFactory(int32_t id) {
    std::lock_guard<std::recursive_mutex> op(opMutex_);
    std::lock_guard<std::mutex> lock(mapMutex_);
    factories_.erase(id);
}

ICVModuleFactory *CCVModuleManager::GetModuleFactory(int32_t id) {
    std::lock_guard<std::mutex> lock(mapMutex_);
    auto it = factories_.find(id);
    return it == factories_.end() ? nullptr : it->second;
}

void *CCVModuleManager::GetModule(int32_t id) {
    ICVModuleFactory *f = GetModuleFactory(id);
    return f ? f->GetModule() : nullptr;
}

int32_t CCVModuleManager::LoadModule(int32_t id) {
    std::lock_guard<std::recursive_mutex> op(opMutex_);
    ICVModuleFactory *f = GetModuleFactory(id);
    if (!f) return -1;
    // Also ends a nested load of the same id from inside initModule: the factory already holds the
    // module, so 0 comes back without a second callback.
    if (f->GetModule()) return 0;
    if (!f->CreateModule()) return -1;
    if (auto *t = target_.load()) t->onModuleLoaded(id);
    return 0;
}

int32_t CCVModuleManager::UnloadModule(int32_t id) {
    std::lock_guard<std::recursive_mutex> op(opMutex_);
    ICVModuleFactory *f = GetModuleFactory(id);
    if (!f) return -1;
    if (f->DestroyModule() != 0) return -1;
    if (auto *t = target_.load()) t->onModuleUnloaded(id);
    return 0;
}

void CCVModuleManager::RemoveAndDeleteModule(int32_t id) {
    std::lock_guard<std::recursive_mutex> op(opMutex_);
    // The result is ignored because a module that was never loaded returns -1 here, yet its
    // factory must still go.
    UnloadModule(id);
    ICVModuleFactory *f = GetModuleFactory(id);
    if (!f) return;
    // Erased before the delete, so a look-up that starts later cannot find a freed factory.
    RemoveModuleFactory(id);
    delete f;
}

void cv_removeModule(int32_t id) { CCVModuleManager::getOBJ()->RemoveAndDeleteModule(id); }
bool cv_loadModule(int32_t id) { return CCVModuleManager::getOBJ()->LoadModule(id) == 0; }
bool cv_unloadModule(int32_t id) { return CCVModuleManager::getOBJ()->UnloadModule(id) == 0; }

} // namespace CVWX
