// A player controller that records what the player layer hands it, entered
// in the class registry under "LumoPlayerController" in place of the
// player's own (install()). It keeps the play-parameter arrays, the
// delegate, the plug-in, the player logic and every call in order, answers
// pause and isPlaying as the test says, and has a screen of its own that
// the layer presents or embeds. A test plays the player's part through
// delegate() (the layer): end of video, download and share buttons.
//
// Header only: its users link lumo_player_ui.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/view_controller.h"
#include "player/control/PlayerAdapter.h"
#include "player/screen/LumoPlayerController.h"

namespace player_test {

class RecordingPlayerController : public LumoPlayerController {
public:
    // Every controller the layer made since the last install, oldest first.
    static std::vector<std::shared_ptr<RecordingPlayerController>> &made() {
        // Kept past the end of the process's statics (controllers outlive
        // nothing of the platform's when a test clears the list).
        static auto *m = new std::vector<std::shared_ptr<RecordingPlayerController>>;
        return *m;
    }
    static std::shared_ptr<RecordingPlayerController> last() { return made().empty() ? nullptr : made().back(); }
    // Enters the recorder under the player's class name (and forgets the
    // controllers made before).
    static void install() {
        made().clear();
        platform::Class::registerClass(LumoPlayerController::staticClass(), [] {
            auto c = std::make_shared<RecordingPlayerController>();
            made().push_back(c);
            return std::static_pointer_cast<platform::Object>(c);
        });
    }

    // What was asked, in order ("pause", "settings 1 YES", "close", ...).
    std::vector<std::string> calls;
    std::vector<platform::Value> initParams, playParams, downloadStarts;
    std::vector<std::pair<unsigned, bool>> settings;
    std::shared_ptr<LumoPlayerPlugin> plugin;
    std::shared_ptr<LMLogicPlayer> logicGiven;
    int logicCalls = 0;
    bool playing = true;
    bool pauseAnswer = true;
    int displayLevel = 2;
    std::shared_ptr<platform::ViewController> screen = std::make_shared<platform::ViewController>();

    void initWithParams(const platform::Value &params) override {
        initParams.push_back(params);
        calls.push_back("initWithParams");
        screen->view()->setFrame({0, 0, 320, 180});
    }
    void setDelegate(const std::weak_ptr<platform::Object> &d) override {
        delegate_ = d;
        calls.push_back("setDelegate");
    }
    void loadPlugin(const std::shared_ptr<LumoPlayerPlugin> &p) override {
        plugin = p;
        calls.push_back("loadPlugin");
    }
    void setPlayerLogic(const std::shared_ptr<LMLogicPlayer> &logic) override {
        logicGiven = logic;
        ++logicCalls;
        calls.push_back("setPlayerLogic");
    }
    void playWithParams(const platform::Value &params) override {
        playParams.push_back(params);
        calls.push_back("playWithParams");
    }
    void playVodEpisodeAtIndex(int index) override { calls.push_back("episode " + std::to_string(index)); }
    void playVodRelativeWihtMovieData(const platform::Value &) override { calls.push_back("relative"); }
    bool pause() override {
        calls.push_back("pause");
        if (!playing || !pauseAnswer) return false;
        playing = false;
        return true;
    }
    void play() override {
        calls.push_back("play");
        playing = true;
    }
    bool isPlaying() override { return playing; }
    void close() override { calls.push_back("close"); }
    void reqForceClose() override { calls.push_back("reqForceClose"); }
    void resumePlayerWhen3GNetwork(bool agreed) override {
        calls.push_back(agreed ? "resume3G YES" : "resume3G NO");
    }
    void configureSettings(unsigned type, bool enable) override {
        settings.emplace_back(type, enable);
        calls.push_back("settings " + std::to_string(type) + (enable ? " YES" : " NO"));
    }
    void showSmallWindowButton(bool show) override { calls.push_back(show ? "smallButton YES" : "smallButton NO"); }
    void startDownloadMovie(const platform::Value &start) override {
        downloadStarts.push_back(start);
        calls.push_back(start.boolValue() ? "startDownload YES" : "startDownload NO");
    }
    int getDisplayLevel() override { return displayLevel; }
    std::shared_ptr<platform::ViewController> viewController() override { return screen; }

    std::shared_ptr<platform::Object> layer() const { return delegate_.lock(); }
    // How often a call was made.
    int count(const std::string &call) const {
        int n = 0;
        for (const auto &c : calls) n += c == call;
        return n;
    }

private:
    std::weak_ptr<platform::Object> delegate_;
};

} // namespace player_test
