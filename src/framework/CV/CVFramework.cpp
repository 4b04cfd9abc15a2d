/*
 * Holds the process's single framework object and hands out its shared parts under one mutex.
 * Getters return strong pointers copied under the lock, so a part stays alive for its user even if
 * it is replaced meanwhile. Services stay null until initPropertyOfType makes them, and the centre
 * and window until they are set. The unique-number counter is a separate atomic outside the mutex.
 */
#include "framework/CV/CVFramework.h"

#include "framework/CV/CVProtoCenter.h"
#include "framework/CVAssist/CVReporter.h"
#include "framework/CVCommonKits/CVServices.h"

namespace {
std::atomic<uint64_t> g_uniqueNumber{0};
}

// The increment and the read are one atomic step, so threads calling together get different
// numbers.
uint64_t cv_getUniqueNumber_C() { return ++g_uniqueNumber; }
void cv_resetUniqueNumberForTesting() { g_uniqueNumber = 0; }

CVFramework *CVFramework::getObj() {
    static CVFramework *fw = new CVFramework; // one-time, thread-safe; lives until exit
    return fw;
}

std::shared_ptr<CVProtoCenter> CVFramework::protoCenter() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return protoCenter_;
}

void CVFramework::setProtoCenter(const std::shared_ptr<CVProtoCenter> &c) {
    std::lock_guard<std::mutex> lock(mutex_);
    protoCenter_ = c;
}

std::shared_ptr<platform::Window> CVFramework::window() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Null once the window is gone, since only a weak reference is kept; callers must test the
    // result.
    return window_.lock();
}

void CVFramework::setWindow(const std::shared_ptr<platform::Window> &w) {
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = w;
}

#define CV_SERVICE_GETTER(Type, name)                      \
    std::shared_ptr<Type> CVFramework::name() const {      \
        std::lock_guard<std::mutex> lock(mutex_);          \
        return name##_;                                    \
    }
CV_SERVICE_GETTER(CVObjRegister, objRegister)
CV_SERVICE_GETTER(CVProcMsgBox, procMsgBox)
CV_SERVICE_GETTER(CVMessageBox, messageBox)
CV_SERVICE_GETTER(CVModalViewControl, modalViewControl)
CV_SERVICE_GETTER(CVCTimer, cTimer)
CV_SERVICE_GETTER(CVReporter, reporter)
#undef CV_SERVICE_GETTER

bool CVFramework::initPropertyOfType(int type) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto make = [](auto &field) {
        using T = typename std::decay_t<decltype(field)>::element_type;
        // An existing service is kept. The constructor runs with the mutex held, so it must not
        // call back into a locking method of this object, which would deadlock.
        if (!field) field = std::make_shared<T>();
        return field != nullptr;
    };
    switch (type) {
    case 0: return make(objRegister_);
    case 1: return make(procMsgBox_);
    case 2: return make(messageBox_);
    case 3: return make(modalViewControl_);
    case 4: return make(cTimer_);
    case 5: return make(reporter_);
    default: return true;
    }
}

platform::ObjectPtr CVFramework::getGlobalClassObj(const platform::Class &cls) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &o : arGlobalClassObjs)
        if (o->isMemberOf(cls)) return o;
    return nullptr;
}

bool CVFramework::addGlobalClassObj(const platform::ObjectPtr &obj) {
    if (!obj) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // Classes are compared by the address of their descriptor, which keeps at most one instance
    // per class. On false, cv_globalClassObject fetches the instance that came first.
    for (const auto &o : arGlobalClassObjs)
        if (&o->objClass() == &obj->objClass()) return false;
    arGlobalClassObjs.push_back(obj);
    return true;
}

bool CVFramework::removeGlobalClassObj(const platform::Class &cls) {
    // Locals are destroyed in reverse order, so this must be declared before the lock for the
    // object's destructor to run after unlocking.
    platform::ObjectPtr removed; // released outside the lock
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = arGlobalClassObjs.begin(); it != arGlobalClassObjs.end(); ++it) {
        if ((*it)->isMemberOf(cls)) {
            removed = *it;
            arGlobalClassObjs.erase(it);
            return true;
        }
    }
    return false;
}

void CVFramework::resetForTesting() {
    std::lock_guard<std::mutex> lock(mutex_);
    arGlobalClassObjs.clear();
    protoCenter_.reset();
    window_.reset();
    // Assigned in place, so pointers from getConfig stay valid and see the fresh values.
    config_ = CVFrameworkConfig();
    objRegister_.reset();
    procMsgBox_.reset();
    messageBox_.reset();
    modalViewControl_.reset();
    cTimer_.reset();
    reporter_.reset();
}
