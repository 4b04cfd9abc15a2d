// The service tests' application: a scratch sandbox (its folders, a bundle
// holding the store model, the user defaults file) set up once for the test
// executable, since the play-record store's stack is made once per process.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/foundation/environment.h"

namespace service_test {

class Sandbox {
public:
    static Sandbox &instance() {
        static Sandbox s; // removed at exit, after the stacks made later have closed
        return s;
    }
    const std::string &root() const { return root_; }
    std::string bundle() const { return root_ + "/Lumo.app"; }

    // A further sandbox root for a test that opens a stack of its own;
    // the folders and the bundle's model are made there too.
    std::string makeRoot(const std::string &name) const {
        const std::string r = root_ + "/roots/" + name;
        std::filesystem::remove_all(r);
        std::filesystem::create_directories(r + "/Documents");
        return r;
    }

    ~Sandbox() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

private:
    Sandbox() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "lumo-service-XXXXXX").string();
        root_ = mkdtemp(tmpl.data());
        platform::AppFolders::setRoot(root_);
        platform::AppFolders::create();
        std::filesystem::create_directories(bundle());
        std::filesystem::copy_file(std::string(LUMO_SOURCE_DIR) + "/src/service/MediaRecord/iLumoHD.momd",
                                   bundle() + "/iLumoHD.momd");
        platform::Bundle::main().setBundlePath(bundle());
        platform::UserDefaults::standard().setPath(root_ + "/Library/Preferences/defaults.dat");
    }
    std::string root_;
};

// Every test of the executable runs in the sandbox.
class SandboxEnvironment : public ::testing::Environment {
public:
    void SetUp() override { Sandbox::instance(); }
};

// Runs with AppFolders' root moved to another folder, restoring it after.
class ScopedRoot {
public:
    explicit ScopedRoot(const std::string &root) { platform::AppFolders::setRoot(root); }
    ~ScopedRoot() { platform::AppFolders::setRoot(Sandbox::instance().root()); }
};

} // namespace service_test
