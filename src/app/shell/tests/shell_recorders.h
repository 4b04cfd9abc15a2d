// Recorders the shell's suites share: module loads with their thread, the
// protocol answers a screen receives with their thread, notifications, and
// a player layer that plays as told and records what it is asked.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/LogicLayer.h"
#include "app/shell/PlayerLayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"

namespace shell_test {

// ---- module loads ----
struct ModuleLoad {
    int32_t id;
    // Sampled when the load is requested, on the requesting thread.
    bool mainThread;
};
// Guards g_loads, because modules may be loaded from more than one thread.
inline std::mutex g_loadsMutex;
// Kept in request order. It grows for the life of the process unless a suite empties it, which
// must be done under g_loadsMutex.
inline std::vector<ModuleLoad> g_loads;
// Ids whose load fails (module 0 failing stops the launch).
inline std::atomic<int32_t> g_failingModule{-1};

// Notes the attempt first, then either refuses it or passes it on to the real loader, so a refused
// load still shows up in loads().
inline bool recordingLoad(int32_t id) {
    {
        // The inner scope releases the lock before the real load. The mutex is not recursive, so a
        // load that starts another load through here would otherwise deadlock.
        std::lock_guard<std::mutex> lock(g_loadsMutex);
        g_loads.push_back({id, platform::RunLoop::isMainThread()});
    }
    // With g_failingModule at 0, loading module 0 is recorded and answers false without reaching
    // cv_loadModule, while module 1 loads normally.
    if (id == g_failingModule) return false;
    return CVWX::cv_loadModule(id);
}
// Returns a copy taken under the lock, so a test can walk it while loads go on.
inline std::vector<ModuleLoad> loads() {
    std::lock_guard<std::mutex> lock(g_loadsMutex);
    return g_loads;
}
// Must run before the loads a test wants to see; earlier ones are not recorded.
inline void recordModuleLoads() { LogicLayer::setModuleLoaderForTesting(&recordingLoad); }

// ---- answers ----
// A screen registered for answer selectors, recording each answer and
// whether it came on the main thread.
class Listener : public platform::Object {
    PLATFORM_DECLARE_CLASS(Listener)
public:
    struct Heard {
        std::string selector;
        platform::Value value;
        bool mainThread;
    };
    // Methods belong to the class and are shared by all listeners, while registration is done for
    // each instance.
    static std::shared_ptr<Listener> listenTo(const std::vector<std::string> &selectors) {
        auto l = std::make_shared<Listener>();
        for (const std::string &sel : selectors) {
            // A selector used by an earlier listener already has its method, so it is added only
            // once. The handler therefore captures just the selector and finds its listener
            // through the object it is called on.
            if (!staticClass().findMethod(platform::Selector(sel)))
                staticClass().addMethod(platform::Selector(sel), {[sel](platform::Object &o, const platform::Value &v) {
                                                                     static_cast<Listener &>(o).add(sel, v);
                                                                     return platform::Value();
                                                                 },
                                                                 false});
            cv_protoRegHandlerOf(l, platform::Selector(sel));
        }
        return l;
    }
    // Runs on the thread that delivers the answer, which is what the thread check records.
    void add(const std::string &sel, const platform::Value &v) {
        std::lock_guard<std::mutex> lock(mutex_);
        heard_.push_back({sel, v, platform::RunLoop::isMainThread()});
    }
    std::vector<Heard> heard() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return heard_;
    }
    std::vector<Heard> of(const std::string &sel) const {
        std::vector<Heard> out;
        // heard() locks and returns a copy. Taking mutex_ here as well would deadlock.
        for (const Heard &h : heard())
            if (h.selector == sel) out.push_back(h);
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        heard_.clear();
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<Heard> heard_;
};

// ---- notifications ----
// The notifications of the given names, with their objects, in order.
class NotificationLog {
public:
    explicit NotificationLog(const std::vector<std::string> &names) {
        for (const std::string &name : names)
            tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const platform::Notification &n) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    seen_.push_back(n);
                }));
    }
    ~NotificationLog() {
        for (int t : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(t);
    }
    std::vector<platform::Notification> seen() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    std::vector<platform::Notification> of(const std::string &name) const {
        std::vector<platform::Notification> out;
        for (const auto &n : seen())
            if (n.name == name) out.push_back(n);
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.clear();
    }

private:
    mutable std::mutex mutex_;
    // One token for each name passed in, needed to unregister.
    std::vector<int> tokens_;
    std::vector<platform::Notification> seen_;
};

// ---- a player layer ----
class RecordingPlayerLayer : public PlayerLayer {
public:
    bool playing = false;
    bool online = false;
    bool smallWindow = false;
    // What pausePlayer() answers; set it to false to play a layer that refuses to pause.
    bool pauseAnswer = true;
    std::shared_ptr<platform::ViewController> screen;
    // Requests in the order they came. No lock guards it, so drive the layer and read this from
    // one thread.
    std::vector<std::string> calls;

    bool isPlaying() override { return playing; }
    bool isSmallWindow() override { return smallWindow; }
    std::shared_ptr<platform::ViewController> ctrlPlayer() override { return screen; }
    // Records the request whatever the answer, and leaves playing as the test set it.
    bool pausePlayer() override {
        calls.push_back("pause");
        return pauseAnswer;
    }
    void resumePlayer() override { calls.push_back("resume"); }
    void quitPlayerAnimated(bool animated) override { calls.push_back(animated ? "quit animated" : "quit"); }
    bool isPlayingOnlineVideo() override { return online; }
    void resumePlayerWhen3G(bool agreed) override { calls.push_back(agreed ? "resume3G YES" : "resume3G NO"); }
    void playVideo(const platform::Value &params, const platform::ObjectPtr &, const std::shared_ptr<platform::ViewController> &,
                   bool, const platform::ObjectPtr &) override {
        // Only the parameters are kept, as their description after "play "; the other arguments
        // are ignored and no playback state changes.
        calls.push_back("play " + params.description());
    }
};

} // namespace shell_test
