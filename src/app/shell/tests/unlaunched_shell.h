// The fixture of the suites that test the shell's layers without a launch:
// an application delegate that did not launch, in a scratch application
// root of its own, with the build's bundle, the platform's test driver, the
// application's classes and the protocol centre the suite gives; the suite
// gives the delegate its layers. Player is the kind of player layer the
// suite keeps.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/AppClasses.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVFramework.h"
#include "logic/LMProtoCenter.h"
#include "platform/foundation/environment.h"
#include "platform/media/media_driver.h"
#include "platform/ui/application.h"
#include "platform/ui/driver.h"

namespace shell_test {

template <class Player> class UnlaunchedShell : public ::testing::Test {
protected:
    // The scratch root (its name starts with prefix), the user defaults in
    // memory, the bundle, the driver, the classes, centre as the protocol
    // centre with the look values, and a delegate as the application's.
    // Call it through ASSERT_NO_FATAL_FAILURE.
    void startShell(const char *prefix, std::shared_ptr<LMProtoCenter> centre) {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        root_ = pattern;
        platform::AppFolders::setRoot(root_);
        platform::AppFolders::create();
        platform::UserDefaults::standard().setPath("");
        // A home whose player has shown its first-launch guide.
        platform::UserDefaults::standard().setObject("guide_shown_4.0_player", platform::Value(true));
        platform::Bundle::main().setBundlePath(LUMO_BUNDLE_DIR);
        driver_ = std::make_unique<platform::Driver>();
        media_ = std::make_unique<platform::MediaDriver>(*driver_);
        lumo_app::registerClasses();
        CVFramework::getObj()->setProtoCenter(std::move(centre));
        for (int type : {1, 2, 4, 5}) CVFramework::getObj()->initPropertyOfType(type);
        delegate_ = std::make_shared<AppDelegate>();
        platform::Application::sharedApplication()->setDelegate(delegate_);
    }
    // The UI layer, handed to the delegate.
    void createUILayer() {
        ui_ = UILayer::create();
        delegate_->setObjUILayer(ui_);
    }
    void TearDown() override {
        if (!driver_) return; // the shell was not started
        driver_->runUntilIdle();
        platform::Application::sharedApplication()->setDelegate(nullptr);
        delegate_.reset();
        ui_.reset();
        player_.reset();
        media_.reset();
        driver_.reset();
        CVFramework::getObj()->resetForTesting();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::string root_;
    std::unique_ptr<platform::Driver> driver_;
    std::unique_ptr<platform::MediaDriver> media_;
    std::shared_ptr<AppDelegate> delegate_;
    std::shared_ptr<Player> player_;
    std::shared_ptr<UILayer> ui_;
};

} // namespace shell_test
