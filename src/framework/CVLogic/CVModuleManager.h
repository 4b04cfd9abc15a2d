// The module manager: maps a module id to its factory, creates a module on
// its first load, hands the loaded module to whoever asks by id, destroys it
// on unload and tells one callback target after each successful load and
// unload. A factory owns at most one instance of its module class.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

namespace CVWX {

// The interface every logic module implements.
class ICVModule {
public:
    virtual ~ICVModule() = default;
    virtual int32_t initModule() = 0;   // 0 when the module is ready
    virtual int32_t uninitModule() = 0; // releases what initModule set up
};

class ICVModuleFactory {
public:
    virtual ~ICVModuleFactory() = default;
    virtual void *CreateModule() = 0;
    virtual int32_t DestroyModule() = 0; // 0, or -1 when no module is held
    virtual void *GetModule() = 0;
};

// The factory of module class T. The held module is recorded before its
// initModule runs, so that a look-up of the id during initialisation finds it.
template <class T> class CCVModuleFactory : public ICVModuleFactory {
public:
    ~CCVModuleFactory() override { DestroyModule(); }

    void *CreateModule() override {
        if (T *m = module_.load()) return m;
        T *m = new T();
        module_.store(m);
        if (m->initModule() != 0) {
            module_.store(nullptr);
            delete m;
            return nullptr;
        }
        return m;
    }

    int32_t DestroyModule() override {
        T *m = module_.load();
        if (!m) return -1;
        m->uninitModule();
        module_.store(nullptr);
        delete m;
        return 0;
    }

    void *GetModule() override { return module_.load(); }

private:
    std::atomic<T *> module_{nullptr};
};

class ICVModuleManagerCBTarget {
public:
    virtual void onModuleLoaded(int32_t /*id*/) {}
    virtual void onModuleUnloaded(int32_t /*id*/) {}

protected:
    ~ICVModuleManagerCBTarget() = default;
};

// The one registry of the process. Loads, unloads and factory changes are
// serialised by a recursive lock (a module's constructor or initModule may
// load another module on the same thread); look-ups take only the map's
// lock, so they never wait for a module that is initialising.
class CCVModuleManager {
public:
    static CCVModuleManager *getOBJ();
    virtual ~CCVModuleManager();

    void SetCallBackTarget(ICVModuleManagerCBTarget *target);
    int32_t AddModuleFactory(int32_t id, ICVModuleFactory *factory);
    void RemoveModuleFactory(int32_t id);
    ICVModuleFactory *GetModuleFactory(int32_t id);
    void *GetModule(int32_t id);
    int32_t LoadModule(int32_t id);
    int32_t UnloadModule(int32_t id);

    // Unloads the id, then deletes its factory and erases the id (cv_removeModule).
    void RemoveAndDeleteModule(int32_t id);

    CCVModuleManager() = default; // one per process through getOBJ; tests may make their own

private:
    std::recursive_mutex opMutex_;
    std::mutex mapMutex_;
    std::map<int32_t, ICVModuleFactory *> factories_;
    std::atomic<ICVModuleManagerCBTarget *> target_{nullptr};
};

template <class T> bool cv_addModule(int32_t id) {
    auto *f = new CCVModuleFactory<T>();
    if (CCVModuleManager::getOBJ()->AddModuleFactory(id, f) != 0) delete f;
    return true;
}

// The loaded module of the id as a T, or null; the caller names the class
// registered under that id.
template <class T> T *cv_getModule(int32_t id) {
    return static_cast<T *>(CCVModuleManager::getOBJ()->GetModule(id));
}

void cv_removeModule(int32_t id);
bool cv_loadModule(int32_t id);
bool cv_unloadModule(int32_t id);

} // namespace CVWX
