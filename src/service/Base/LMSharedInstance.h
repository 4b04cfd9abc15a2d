// Shared instances: a class reaches its one process-wide object through its
// class method sharedInstance. Each class that defines sharedInstance has a
// slot of its own with its own once-only guard; the first call, from any
// thread, creates the object with the plain constructor of the class that
// asked, and every later call returns that object, which lives until the
// process ends. A subclass that defines no sharedInstance of its own uses the
// slot of the nearest class above it that does, and whichever class asks
// first fixes the class of the object in that slot. Asked through a class
// whose kind the slot's object is not, sharedInstance answers null (the slot
// holds an object of another branch of the tree).
#pragma once

#include <memory>
#include <mutex>

#include "platform/foundation/object.h"

struct LMSharedInstanceSlot {
    std::once_flag once;
    std::shared_ptr<platform::Object> object;
};

template <class T> std::shared_ptr<T> lmSharedInstance(LMSharedInstanceSlot &slot) {
    std::call_once(slot.once, [&slot] { slot.object = std::make_shared<T>(); });
    return std::dynamic_pointer_cast<T>(slot.object);
}

// Declares a class's own slot and its sharedInstance; pair with
// LM_DEFINE_SHARED_INSTANCE_SLOT in the class's source file.
#define LM_DECLARE_SHARED_INSTANCE(Name)                                                      \
public:                                                                                       \
    static LMSharedInstanceSlot &sharedInstanceSlot();                                        \
    static std::shared_ptr<Name> sharedInstance() { return lmSharedInstance<Name>(sharedInstanceSlot()); }

#define LM_DEFINE_SHARED_INSTANCE_SLOT(Name)      \
    LMSharedInstanceSlot &Name::sharedInstanceSlot() { \
        static LMSharedInstanceSlot slot;           \
        return slot;                                \
    }
