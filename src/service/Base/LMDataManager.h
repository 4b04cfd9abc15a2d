// A registry of shared objects by exact class. Nothing in the application
// uses it yet.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/object.h"

class LMDataManager : public platform::Object {
    PLATFORM_DECLARE_CLASS(LMDataManager)
public:
    static std::shared_ptr<LMDataManager> sharedManager();

    // The first object whose class is exactly cls (a subclass does not
    // match); null when there is none.
    platform::ObjectPtr sharedObjectForClass(const platform::Class &cls) const;
    // Adds the object unless it is null or an object of exactly its class is
    // there already.
    void addSharedObject(const platform::ObjectPtr &object);
    void removeSharedObjectForClass(const platform::Class &cls);

    // The list, made on the first add.
    const std::optional<std::vector<platform::ObjectPtr>> &marSharedObjects() const { return marSharedObjects_; }

private:
    std::optional<std::vector<platform::ObjectPtr>> marSharedObjects_;
};
