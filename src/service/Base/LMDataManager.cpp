/*
 * Keeps one shared object per exact class in a list searched from the front; adding and removing
 * both rely on that same lookup.
 */
#include "service/Base/LMDataManager.h"

PLATFORM_DEFINE_CLASS(LMDataManager, platform::Object)

std::shared_ptr<LMDataManager> LMDataManager::sharedManager() {
    static std::shared_ptr<LMDataManager> manager = std::make_shared<LMDataManager>();
    return manager;
}

platform::ObjectPtr LMDataManager::sharedObjectForClass(const platform::Class &cls) const {
    if (!marSharedObjects_) return nullptr;
    for (const platform::ObjectPtr &o : *marSharedObjects_)
        if (o->isMemberOf(cls)) return o;
    return nullptr;
}

void LMDataManager::addSharedObject(const platform::ObjectPtr &object) {
    // The lookup uses the object's runtime class, so a base object and a subclass object can both
    // be held; a second of the same class is dropped and the first stays.
    if (!object || sharedObjectForClass(object->objClass())) return;
    if (!marSharedObjects_) marSharedObjects_.emplace();
    marSharedObjects_->push_back(object);
}

void LMDataManager::removeSharedObjectForClass(const platform::Class &cls) {
    platform::ObjectPtr found = sharedObjectForClass(cls);
    if (!found) return;
    // A found object proves that the list exists.
    auto &list = *marSharedObjects_;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it == found) {
            list.erase(it);
            return;
        }
}
