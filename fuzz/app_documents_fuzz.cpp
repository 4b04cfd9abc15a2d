// Feeds arbitrary bytes to the application module's document parsers (the
// application configuration, the main frame, the domain list and the
// version answer) and to the abroad-check verdict line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "logic/CApp.h"
#include "platform/foundation/environment.h"

namespace {

// Folders and the data pump are set up once; the module is made anew for
// every input, as its lists (the domain list, the tabs) grow with every
// document it reads.
void setUpOnce() {
    static const bool done = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumo_app_fuzz_XXXXXX").string();
        if (const char *root = mkdtemp(pattern.data())) platform::AppFolders::setRoot(root);
        cv_init_resource_path();
        CVWX::CDataProxy::getInstance(); // the pump keeps the store it opened here
        // Without folders the module requests nothing (no abroad check, no
        // local copies), so every input is parsed alone.
        cv_uninit_resource_path();
        return true;
    }();
    (void)done;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    setUpOnce();
    CApp app;
    app.onGotDomainSetting(); // the launch announcement is behind it
    auto *pump = CVWX::CDataProxy::getInstance();
    for (int kind : {APP_KIND_CONFIG, APP_KIND_MAINFRAME, APP_KIND_DOMAIN, APP_KIND_VERSION}) {
        std::vector<char> copy(data, data + size);
        CApp::MainFrameParse parse;
        CVWX::XMLParams xml;
        xml.kind = kind;
        xml.target = &app;
        xml.param = kind == APP_KIND_MAINFRAME ? &parse : nullptr;
        pump->parseXML(copy.data(), static_cast<unsigned>(copy.size()), xml);
    }
    (void)app.getAppSettings();
    (void)app.copyDomainList();
    (void)app.copyUpdateVersion();

    std::string line(reinterpret_cast<const char *>(data), size);
    line = line.substr(0, line.find('\0'));
    line = line.substr(0, line.find('\n'));
    int32_t verdict = 0;
    lm_abroad_verdict_of_line(line.c_str(), &verdict);
    (void)lm_fit_denial_text(line.c_str());
    return 0;
}
