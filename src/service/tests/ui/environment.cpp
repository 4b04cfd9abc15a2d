// Every test of the executable runs with its folders and user defaults in a
// scratch root, removed at the end; the bundle is the one this build
// assembles (its pictures and string table).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/foundation/environment.h"

namespace {

class ScratchRoot : public ::testing::Environment {
public:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "lumo-service-ui-XXXXXX").string();
        root_ = mkdtemp(tmpl.data());
        platform::AppFolders::setRoot(root_);
        platform::AppFolders::create();
        platform::UserDefaults::standard().setPath(root_ + "/Library/Preferences/defaults.dat");
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

private:
    std::string root_;
};

::testing::Environment *const g_root = ::testing::AddGlobalTestEnvironment(new ScratchRoot);

} // namespace
