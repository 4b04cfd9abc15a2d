// A launch that opens an address while a video plays (the address's player
// is already on screen): the poster's end creates the root controller's
// pages but neither switches to it nor asks for the loading pictures.
#include <gtest/gtest.h>

#include "app/browse/LMRcmmdViewController.h"
#include "app/shell/PosterViewController.h"
#include "shell_recorders.h"
#include "test_support/app_launch.h"

using app_test::AppWorld;
using app_test::LaunchedSuite;
using app_test::LaunchScenario;

namespace {

class LaunchedWithAnAddressWhileAVideoPlays : public LaunchedSuite {
protected:
    static void SetUpTestSuite() {
        LaunchScenario s;
        s.options[platform::kApplicationLaunchOptionsURLKey] = platform::Value("lumo://detail?type=1&movieId=1002");
        launchWith(s);
        if (made_ && world().launched()) {
            auto player = std::make_shared<shell_test::RecordingPlayerLayer>();
            player->playing = true;
            world().delegate()->setObjPlayerLayer(player);
        }
    }
};

TEST_F(LaunchedWithAnAddressWhileAVideoPlays, ThePosterEndsWithoutTheSwitch) {
    ASSERT_TRUE(world().launched());
    EXPECT_TRUE(world().delegate()->bIsLaunchWithURL());
    auto ui = world().ui();
    ASSERT_TRUE(world().runUntil([&] { return PosterViewController::ended() && !ui->ctrlPoster(); }));
    EXPECT_TRUE(world().root()->rcmmdCtrl()) << "the pages were created";
    EXPECT_NE(ui->currentViewCtrl(), std::static_pointer_cast<platform::ViewController>(world().root()));
    EXPECT_FALSE(world().root()->isViewLoaded());
    // Some seconds later still no loading picture was asked for.
    world().runUntil([] { return false; }, 3);
    EXPECT_EQ(world().fake().hits("/image/loading"), 0);
}

} // namespace
