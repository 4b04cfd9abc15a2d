// The player screen driven as the player layer opens it, for the player
// screen's benchmarks: the entry object presented on a headless window
// whose frames are wanted, the application's bundle, openal-soft's null
// device, and the main loop turned on the real clock (the manual clock
// following it).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "framework/CVLogic/CVLogicKits.h"
#include "platform/media/eagl.h"
#include "platform/media/media_driver.h"
#include "platform/ui/driver.h"
#include "player/control/PlayerAdapter.h"
#include "player/screen/LumoPlayerClasses.h"
#include "player/screen/LumoPlayerController.h"
#include "player/screen/LumoPlayerViewController.h"
#include "player_bench_common.h"
#include "service/Player/LMDataPlayer.h"
#include "service/Player/LMLogicPlayer.h"

namespace player_screen_bench {

struct World {
    platform::Driver driver;
    platform::MediaDriver media{driver};
    std::shared_ptr<platform::ViewController> root = std::make_shared<platform::ViewController>();
    std::shared_ptr<LumoPlayerController> player;
    std::shared_ptr<LMLogicPlayer> logic = std::make_shared<LMLogicPlayer>();

    World() {
        player_bench::setup();
        cv_init_resource_path();
        platform::Bundle::main().setBundlePath(LUMO_BUNDLE_DIR);
        lumo_player_ui::registerClasses();
        // A home that has seen the player's first-launch guide.
        platform::UserDefaults::standard().setObject(LumoPlayerViewController::kGuideShownKey, platform::Value(true));
        media.setWantsFrames(true);
        driver.window()->setRootViewController(root);
        driver.window()->makeKeyAndVisible();
    }
    // Opens the array as the player layer does (modal, not animated).
    std::shared_ptr<LumoPlayerViewController> open(const platform::Array &params, int playType) {
        auto data = std::make_shared<LMDataPlayer>();
        data->setPlayType(static_cast<uint32_t>(playType));
        logic->setPlayerData(data);
        player = std::make_shared<LumoPlayerController>();
        player->initWithParams(platform::Value(params));
        player->setPlayerLogic(logic);
        player->loadPlugin(std::make_shared<LumoPlayerPlugin>());
        root->presentModalViewController(player->viewController(), false);
        return player->screen();
    }
    void close() {
        if (player && player->screen()) player->reqForceClose();
        turn([] { return false; }, 0.3);
        root->dismissModalViewControllerAnimated(false);
        player.reset();
        driver.runUntilIdle();
    }
    // Turns the main loop in real time until done or limit seconds.
    bool turn(const std::function<bool()> &done, double limit) {
        using clock = std::chrono::steady_clock;
        const auto end = clock::now() + std::chrono::duration<double>(limit);
        auto last = clock::now();
        while (clock::now() < end) {
            if (done()) return true;
            platform::RunLoop::main().runOnce(std::chrono::milliseconds(1));
            const auto now = clock::now();
            driver.advance(std::chrono::duration<double>(now - last).count());
            last = now;
        }
        return done();
    }
};

inline double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

} // namespace player_screen_bench
