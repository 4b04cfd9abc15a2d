// CVFramework: the one object through which every layer finds the
// framework's shared parts: the protocol centre, the main window, the look
// configuration, the six services by type number, and the per-class shared
// instances. It also keeps the process-wide unique-number counter.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/CV/CVFrameworkConfig.h"
#include "platform/ui/ui_models.h"

class CVProtoCenter;
class CVObjRegister;
class CVProcMsgBox;
class CVMessageBox;
class CVModalViewControl;
class CVCTimer;
class CVReporter;

class CVFramework {
public:
    static CVFramework *getObj();
    static CVFrameworkConfig *getConfig() { return &getObj()->config_; }

    std::shared_ptr<CVProtoCenter> protoCenter() const;
    void setProtoCenter(const std::shared_ptr<CVProtoCenter> &c);
    std::shared_ptr<platform::Window> window() const;
    void setWindow(const std::shared_ptr<platform::Window> &w); // not retained
    CVFrameworkConfig *config() { return &config_; }

    std::shared_ptr<CVObjRegister> objRegister() const;
    std::shared_ptr<CVProcMsgBox> procMsgBox() const;
    std::shared_ptr<CVMessageBox> messageBox() const;
    std::shared_ptr<CVModalViewControl> modalViewControl() const;
    std::shared_ptr<CVCTimer> cTimer() const;
    std::shared_ptr<CVReporter> reporter() const;

    // Creates the service of the type when missing (0 to 5); YES when it
    // exists afterwards; other types do nothing and answer YES.
    bool initPropertyOfType(int type);

    platform::ObjectPtr getGlobalClassObj(const platform::Class &cls) const;
    bool addGlobalClassObj(const platform::ObjectPtr &obj);
    bool removeGlobalClassObj(const platform::Class &cls);

    // Back to the state after creation: no centre, no window, no services,
    // no shared instances, a fresh configuration. For tests only.
    void resetForTesting();

    CVFramework() = default;

private:
    mutable std::mutex mutex_;
    std::vector<platform::ObjectPtr> arGlobalClassObjs;
    std::shared_ptr<CVProtoCenter> protoCenter_;
    std::weak_ptr<platform::Window> window_;
    CVFrameworkConfig config_;
    std::shared_ptr<CVObjRegister> objRegister_;
    std::shared_ptr<CVProcMsgBox> procMsgBox_;
    std::shared_ptr<CVMessageBox> messageBox_;
    std::shared_ptr<CVModalViewControl> modalViewControl_;
    std::shared_ptr<CVCTimer> cTimer_;
    std::shared_ptr<CVReporter> reporter_;
};

// Adds 1 to the process-wide counter and returns the new value (first 1).
uint64_t cv_getUniqueNumber_C();
void cv_resetUniqueNumberForTesting();

// The shared instance of class T: the one registered with the framework, or
// a new one registered now.
template <class T> std::shared_ptr<T> cv_globalClassObject() {
    CVFramework *fw = CVFramework::getObj();
    if (auto o = fw->getGlobalClassObj(T::staticClass())) return std::static_pointer_cast<T>(o);
    auto obj = std::make_shared<T>();
    if (!fw->addGlobalClassObj(obj)) // another thread registered one first
        return std::static_pointer_cast<T>(fw->getGlobalClassObj(T::staticClass()));
    return obj;
}
template <class T> void cv_releaseGlobalClassObject() { CVFramework::getObj()->removeGlobalClassObj(T::staticClass()); }
