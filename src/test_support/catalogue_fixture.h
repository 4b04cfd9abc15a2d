// The catalogue tests' process: a scratch application root, the catalogue
// fake, and the application launched once against it (the real task
// manager, the real data pump and its SQLite store), so that the channel
// module holds the main frame's channels; the detail module is loaded as the
// shell loads it. A screen object records every answer it receives.
#pragma once

#include <cstdio>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "framework/CV/CVFramework.h"
#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CApp.h"
#include "logic/CChannel.h"
#include "logic/CDetail.h"
#include "logic/CModuleCenter.h"
#include "logic/LMProtoCenter.h"
#include "egm/tests/egm_fake_server.h"
#include "test_support/catalogue_fake.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/run_loop.h"

namespace catalogue_test {

namespace fs = std::filesystem;
using platform::Array;
using platform::Value;

// A screen: records every answer of the catalogue selectors, in order.
class Screen : public platform::Object {
    PLATFORM_DECLARE_CLASS(Screen)
public:
    static const std::vector<std::string> &selectors() {
        static const std::vector<std::string> s = {
            "rspRefreshChannel:",     "rspChannelMovieList:",    "rspChannelPoster:", "rspChannelTitlePoster:",
            "rspDetailInfos:",        "rspDetailComments:",      "rspDetailEpisodes:", "rspDetailRelatives:",
            "rspDetailPoster:",       "rspDetailEpisodePoster:", "rspDetailRelativePoster:",
            "rspEndPosterLoading:",   "rspGotAbroadURL:",
            "rspSearchHotKeywords:",  "rspSearchMovieResult:",   "rspSearchAssociationResult:",
            "rspSearchResultPoster:", "rspSearchRcmmds:",        "rspSearchPrompts:", "rspSearchMovies:",
            "rspSearchPoster:",       "rspGotBeforeBatchAdsInDetail:", "rspRefreshRcmmd:", "rspAddAdsToRcmmd:",
            "rspRcmmdGotAds:",        "rspRcmmdPoster:",         "rspRcmmdBigPoster:"};
        return s;
    }
    static void registerMethods() {
        static std::once_flag once;
        std::call_once(once, [] {
            for (const std::string &sel : selectors())
                staticClass().addMethod(platform::Selector(sel),
                                        {[sel](platform::Object &o, const Value &v) {
                                             static_cast<Screen &>(o).add(sel, v);
                                             return Value();
                                         },
                                         false});
        });
    }
    void add(const std::string &sel, const Value &v) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_answers.emplace_back(sel, v);
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_answers.clear();
    }
    std::vector<Value> of(const std::string &sel) const {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<Value> out;
        for (const auto &[s, v] : m_answers)
            if (s == sel) out.push_back(v);
        return out;
    }
    size_t count(const std::string &sel) const { return of(sel).size(); }
    std::vector<std::string> order() const {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<std::string> out;
        for (const auto &a : m_answers) out.push_back(a.first);
        return out;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<std::string, Value>> m_answers;
};

// Turns the main loop until pred holds (30 s at most).
template <typename Pred> bool mainLoopUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return platform::RunLoop::main().runUntil([&] { return pred(); }, limit);
}

// Lets the pump finish what it holds and the main loop run what it posted.
inline void settle() {
    auto *pump = CVWX::CDataProxy::getInstance();
    const uint64_t until = pump->turnCount() + 40;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pump->turnCount() < until && std::chrono::steady_clock::now() < end) {
        platform::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(20));
        // A resting worker has nothing queued or in flight; what the main
        // loop then runs may hand it more.
        if (pump->isResting()) {
            platform::RunLoop::main().runUntilIdle();
            if (pump->isResting()) break;
        }
    }
    platform::RunLoop::main().runUntilIdle();
}

inline std::string tmp() { return cv_get_temporary_path(); }

// The process's world: made once by the environment below.
struct World {
    std::string root;
    CatalogueFake fake;
    platform::ManualClock clock;
    std::shared_ptr<LMProtoCenter> centre;
    std::shared_ptr<Screen> screen;
    bool launched = false;
    egm_fake::Server member; // the member servers' fake: the task manager logs in there
    bool memberReady = false;
    std::vector<std::string> launchAnswers;
};

inline World &world() {
    static World w;
    return w;
}

class LaunchedEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        World &w = world();
        std::string pattern = (fs::temp_directory_path() / "lumo_catalogue_XXXXXX").string();
        const char *made = mkdtemp(pattern.data());
        w.root = made ? made : "";
        platform::AppFolders::setRoot(w.root);
        platform::Bundle::main().setBundlePath(w.root + "/Lumo.app");
        fs::create_directories(w.root + "/Lumo.app/Resource");
        cv_init_resource_path();
        if (!w.fake.start()) return;
        w.fake.pointServiceHosts();

        platform::RunLoop::main().setClock(w.clock);
        w.centre = std::make_shared<LMProtoCenter>();
        CVFramework::getObj()->setProtoCenter(w.centre);
        for (int type : {1, 2, 4, 5}) CVFramework::getObj()->initPropertyOfType(type);
        Screen::registerMethods();
        w.screen = std::make_shared<Screen>();
        for (const std::string &sel : Screen::selectors()) cv_protoRegHandlerOf(w.screen, platform::Selector(sel));
        startMemberServers(w);
        if (CModuleCenter::Create() != 0 || !CVWX::cv_loadModule(0)) return;
        // The main frame is taken at the end of the short wait.
        CApp *app = CVWX::cv_getModule<CApp>(0);
        if (!mainLoopUntil([&] { return app->IsGotMainFrameXml(); })) return;
        w.clock.advanceSeconds(3);
        if (!mainLoopUntil([&] { return w.screen->count("rspEndPosterLoading:") == 1; })) return;
        w.launched = CVWX::cv_loadModule(10) && CVWX::cv_getModule<CChannel>(3) != nullptr;
    }
    // The member fake on two ports, and the task manager's configuration
    // naming them, written before the application starts the task manager.
    static void startMemberServers(World &w) {
        if (!w.member.start("fake_member.py", R"({"ports": 2, "answers": {}, "vip": ["isvip=0"], "shop": ["{}"]})")) {
            std::fprintf(stderr, "the member servers' fake did not start: %s\n", w.member.why().c_str());
            return;
        }
        const auto ports = egm_fake::numbers(egm_fake::field(w.member.info(), "ports"));
        if (ports.size() < 2) return;
        const std::string p0 = std::to_string(ports[0]), p1 = std::to_string(ports[1]);
        std::ofstream(std::string(cv_get_home_path()) + "egm.cfg")
            << "member.main_server_host=127.0.0.1\nmember.main_server_port=" << p0
            << "\nmember.portal_server_host=127.0.0.1\nmember.portal_server_port=" << p1
            << "\nmember.vip_main_server_host=127.0.0.1\nmember.vip_main_server_port=" << p0
            << "\nmember.vip_portal_server_host=127.0.0.1\nmember.vip_portal_server_port=" << p1
            << "\nmember.vip_cache_endpoint=http://127.0.0.1\nmember.vip_cache_port=" << p0
            << "\nmember.shop_endpoint=http://127.0.0.1:" << p0
            << "\nmember.rsa_modulus=" << egm_fake::field(w.member.info(), "modulus")
            << "\nmember.rsa_exponent=" << egm_fake::field(w.member.info(), "exponent") << "\n";
        w.memberReady = true;
    }
    void TearDown() override {
        CModuleCenter::Destroy();
        platform::RunLoop::main().runUntilIdle();
        platform::RunLoop::main().setClock(platform::Clock::system());
        CVFramework::getObj()->resetForTesting();
        world().fake.stop();
        world().member.stop();
        std::error_code ec;
        fs::remove_all(world().root, ec);
    }
};

// Deletes a stored file together with its last-modified row, so that the
// next request for it downloads it again.
inline void forgetTree(const std::string &dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) return;
    std::vector<std::string> files;
    for (const auto &e : fs::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file()) files.push_back(e.path().string());
    for (const std::string &f : files) CVWX::CDataProxy::getInstance()->deleteBothFileAndRecord(f.c_str());
    fs::remove_all(dir, ec);
}

// Each test starts from a clean fake and clean document caches.
class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(world().launched) << "the application did not launch against the catalogue fake";
        ASSERT_TRUE(fake().reset());
        settle();
        forgetTree(tmp() + "channel");
        forgetTree(tmp() + "movie");
        CVWX::CDataProxy::getInstance()->deleteBothFileAndRecord((tmp() + "episode_play_url.xml").c_str());
        screen().clear();
    }
    void TearDown() override {
        fake().reset(); // releases held answers
        settle();
    }

    CatalogueFake &fake() { return world().fake; }
    Screen &screen() { return *world().screen; }
    CChannel *channels() { return CVWX::cv_getModule<CChannel>(3); }
    CDetail *detail() { return CVWX::cv_getModule<CDetail>(10); }

    static Value call(const char *sel, const Value &param) { return cv_protoCallReq(platform::Selector(sel), param); }
    static Value get(const char *sel, const Value &param) { return cv_protoCallGet(platform::Selector(sel), param); }
    bool waitFor(const std::string &sel, size_t n = 1) {
        return mainLoopUntil([&] { return screen().count(sel) >= n; });
    }
};

} // namespace catalogue_test
