// The logic layer: starts the logic side at launch. It creates the module
// centre, loads the application module (which starts the download library
// and the service requests), gives the task manager the vendor identifier
// as its peer id from system version 7.0 on, loads the modules every screen
// needs, and loads the local-media module on a global queue. Its end
// destroys the module centre.
#pragma once

#include <cstdint>

#include "platform/foundation/object.h"

class LogicLayer : public platform::Object {
    PLATFORM_DECLARE_CLASS(LogicLayer)
public:
    LogicLayer() = default;
    ~LogicLayer() override;

    // YES when the module centre was created and module 0 loaded.
    bool createLogicModules();

    // How the layer creates the centre and loads a module (the module
    // manager's load: YES on success). Tests put recorders or failures in
    // their place; nullptr restores the real ones.
    using CreateCentre = int32_t (*)();
    using LoadModule = bool (*)(int32_t id);
    static void setCentreCreatorForTesting(CreateCentre fn);
    static void setModuleLoaderForTesting(LoadModule fn);
    // Whether this layer destroys the centre when it goes (tests whose
    // process outlives the layer's launch keep it).
    void setDestroysCentre(bool d) { destroysCentre_ = d; }

private:
    bool created_ = false;
    bool destroysCentre_ = true;
};
