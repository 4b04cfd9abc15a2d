// A player whose screen goes while a pre-roll advertisement is on the
// engine: the advertisement's medium is held by a server (it is still
// loading) or fails, and the screen closes as a page does (force close,
// then the player is uninitialised and the adapter released). Every engine
// object the player made must be closed and gone, once, and nothing is
// loaded after the close.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <unistd.h>

#include "egm/build_em/egm_interface.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/run_loop.h"
#include "player/control/PlayerAdapter.h"
#include "player/control/PlayerUtil.h"
#include "player/engine/elm_player/elm_obj.h"
#include "player/engine/tests/engine_media.h"
#include "service/Player/LMAdapterPlayerToPlayRecord.h"
#include "service/Player/LMDataPlayer.h"
#include "test_support/hold_server.h"
#include "test_support/test_nginx.h"

namespace {

namespace fs = std::filesystem;
using platform::Value;

// The screen: counts what it is told.
class CountingScreen : public platform::Object, public Logic2UI {
    PLATFORM_DECLARE_CLASS(CountingScreen)
public:
    std::vector<std::pair<std::string, Value>> calls;
    void rspLoadResult(const Value &v) override { calls.emplace_back("rspLoadResult:", v); }
    void rspCloseResult(const Value &v) override { calls.emplace_back("rspCloseResult:", v); }
    void rspEOFResult(const Value &v) override { calls.emplace_back("rspEOFResult:", v); }
    void rspPlayType(const Value &v) override { calls.emplace_back("rspPlayType:", v); }
    size_t count(const std::string &name) const
    {
        size_t n = 0;
        for (const auto &c : calls)
            n += c.first == name ? 1 : 0;
        return n;
    }
};

PLATFORM_DEFINE_CLASS(CountingScreen, Object)

class NoRecords : public LMPlayRecordDoor {
public:
    void addNewOrUpdatePlayRecord(const std::shared_ptr<LMDataPlayer> &, uint32_t) override {}
    platform::ObjectPtr playRecordOnline(const std::shared_ptr<LMDataPlayer> &) override { return nullptr; }
    platform::ObjectPtr playRecordLocalVod(const std::shared_ptr<LMDataPlayer> &) override { return nullptr; }
    platform::ObjectPtr playRecordLocalWifi(const std::shared_ptr<LMDataPlayer> &) override { return nullptr; }
};

// The detail and ads modules as the player meets them: the movie's address,
// and a batch of advertisements, both answered on the main thread to the
// guest that is still registered (a discard drops the guest, as the ads
// module does).
class Modules : public IMovieInfoHost {
public:
    std::string movie;
    std::vector<std::string> ads;
    IMovieInfoGuest *guest = nullptr;

    int ReqVodMovieInfo(const ReqVodMovieInfoParams &r, IMovieInfoGuest *g) override
    {
        guest = g;
        ReqVodMovieInfoParams answer = r;
        answer.Title = "Film";
        answer.PlayUrls = {{2, movie}};
        platform::RunLoop::main().post([this, answer] {
            if (guest != nullptr && guest->IsValid(answer.PlayerControllerId))
                guest->RspVodMovieInfoFromDetail(answer, false);
        });
        return 0;
    }
    int GenerateDetailSessionId(int *id) override
    {
        *id = 41;
        return 0;
    }
    int ReqBeforeBatchAds(const ReqBeforeBatchAdsParams &r, IMovieInfoGuest *g) override
    {
        guest = g;
        ReqBeforeBatchAdsParams answer;
        answer.Result = 0;
        answer.PlayerControllerId = r.PlayerControllerId;
        answer.MovieId = r.MovieId;
        answer.AdCount = static_cast<int>(ads.size());
        for (size_t i = 0; i < ads.size(); ++i) {
            answer.Ads[i].AdId = static_cast<uint32_t>(501 + i);
            answer.Ads[i].AdLen = 5;
            answer.Ads[i].AdPlayUrl = ads[i];
            answer.TotalAdsTime += 5;
        }
        platform::RunLoop::main().post([this, answer] {
            if (guest != nullptr && guest->IsValid(answer.PlayerControllerId))
                guest->RspBeforeBatchAds(answer);
        });
        return 0;
    }
    void discardRequestBatchAds() override { guest = nullptr; }
};

class PrerollClose : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string home = fs::current_path().string() + "/preroll_close_home";
        platform::AppFolders::setRoot(home);
        platform::AppFolders::create();
        cv_init_resource_path();
        PlayerAdapter::Register();
    }
    void SetUp() override
    {
        LMAdapterPlayerToPlayRecord::setDoor(std::make_shared<NoRecords>());
        const std::string clip = engine_media::clip(3.0, "player_clip_3s.mp4");
        ASSERT_FALSE(clip.empty());
        ASSERT_TRUE(nginx.prepare("preroll_close_"));
        std::ifstream in(clip, std::ios::binary);
        nginx.put("vod/film.mp4", std::string(std::istreambuf_iterator<char>(in), {}));
        ASSERT_TRUE(nginx.start("")) << "nginx did not start";
        ASSERT_TRUE(held.start());
        system = fs::current_path().string() + "/preroll_close_egm_" + std::to_string(getpid());
        fs::create_directories(system + "/dl");
        std::ofstream(system + "/log.conf") << "logger.default.level=0\n";
        ASSERT_EQ(egm_init(system.c_str(), static_cast<uint32_t>(system.size())), 0);
        egmStarted = true;
        const std::string downloads = system + "/dl";
        ASSERT_EQ(egm_set_download_path(downloads.c_str(), static_cast<uint32_t>(downloads.size())), 0);
        ASSERT_EQ(egm_set_vod_cache_path(downloads.c_str(), static_cast<uint32_t>(downloads.size())), 0);
        ASSERT_EQ(egm_init_network(0), 0);
        for (int i = 0; i < 600 && egm_get_network_status() != 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(egm_get_network_status(), 2);
        modules.movie = nginx.url("/vod/film.mp4");
        screen = std::make_shared<CountingScreen>();
        adapter = std::make_shared<PlayerAdapter>();
        connectToPlayerAdapter(screen, adapter);
        call("InitPlayer:");
        adapter->setPlayerData(std::make_shared<LMDataPlayer>());
        auto plugin = std::make_shared<LumoPlayerPlugin>();
        plugin->detailHandle = Value(static_cast<long long>(MovieInfoHostHandle(&modules)));
        plugin->adsHandle = plugin->detailHandle;
        call("loadPlugin:", Value(plugin));
        call("skipAdvertisement:", Value(false));
    }
    void TearDown() override
    {
        if (adapter)
            releasePlayer();
        EXPECT_TRUE(CPlayerUtil::WaitForEngineClosed(20000)) << "an engine object was left open";
        if (egmStarted)
            egm_uninit();
        std::error_code ec;
        fs::remove_all(system, ec);
        LMAdapterPlayerToPlayRecord::setDoor(nullptr);
    }

    Value call(const char *selector, const Value &param = Value())
    {
        return playerAdapterCallFunc(selector, param, adapter);
    }
    void load()
    {
        call("reqPlayerLoad:", Value(platform::Array{Value(0), Value(900), Value(0), Value("movie/900"),
                                                     Value("Film"), Value(""), Value(""), Value(0), Value(0),
                                                     Value(1), Value(0)}));
    }
    template <typename Pred>
    bool waitFor(Pred done, int ms = 30000)
    {
        for (int i = 0; i < ms / 5; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            platform::RunLoop::main().runUntilIdle();
        }
        return done();
    }
    size_t requested(const std::string &line)
    {
        size_t n = 0;
        for (const std::string &r : held.requests())
            n += r == line ? 1 : 0;
        return n;
    }
    // What the player screen does when it goes: uninitialise the player and
    // let the adapter go.
    void releasePlayer()
    {
        call("UnInitPlayer:");
        disconnectFromPlayerAdapter(adapter);
        adapter.reset();
        platform::RunLoop::main().runUntilIdle();
    }

    test_nginx::Server nginx;
    test_hold::HoldServer held;
    std::string system;
    bool egmStarted = false;
    Modules modules;
    std::shared_ptr<CountingScreen> screen;
    std::shared_ptr<PlayerAdapter> adapter;
};

// The first advertisement's medium is held: the screen closes while the
// engine object still opens it. The close reaches the screen once, nothing
// else is loaded (neither the next advertisement nor the movie), and when
// the screen goes no engine object is left.
TEST_F(PrerollClose, TheScreenClosesWhileTheFirstAdvertisementLoads)
{
    modules.ads = {held.url("/hold/ad1.mp4"), held.url("/hold/ad2.mp4"), held.url("/hold/ad3.mp4")};
    load();
    ASSERT_TRUE(waitFor([&] { return requested("GET /hold/ad1.mp4") > 0; }));
    ASSERT_EQ(screen->count("rspPlayType:"), 1u);
    EXPECT_EQ(screen->calls.front().second.intValue(), 1) << "an advertisement is on the engine";
    call("reqForceClose");
    ASSERT_TRUE(waitFor([&] { return screen->count("rspCloseResult:") > 0; }));
    releasePlayer();
    EXPECT_TRUE(CPlayerUtil::WaitForEngineClosed(20000));
    held.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(screen->count("rspCloseResult:"), 1u);
    EXPECT_EQ(screen->count("rspLoadResult:"), 0u);
    EXPECT_EQ(screen->count("rspPlayType:"), 1u);
    for (const std::string &r : held.requests())
        EXPECT_EQ(r, "GET /hold/ad1.mp4") << "loaded after the close";
}

// The advertisements fail to open (their server hangs up): the movie takes
// their place, and the screen later goes. The failed advertisement's engine
// object must not be left open, or the player can never let go of its
// engine objects (and the next player of the process could open nothing).
TEST_F(PrerollClose, AFailedAdvertisementGivesWayToTheMovieAndTheScreenGoesLater)
{
    modules.ads = {held.url("/fail/ad1.mp4"), held.url("/fail/ad2.mp4"), held.url("/fail/ad3.mp4")};
    load();
    ASSERT_TRUE(waitFor([&] { return screen->count("rspLoadResult:") > 0; }, 60000));
    const Value loaded = screen->calls.back().second;
    EXPECT_EQ(loaded.at(0).intValue(), 0) << loaded.at(1).stringValue();
    EXPECT_EQ(requested("GET /fail/ad1.mp4") > 0, true);
    // The given-up advertisement's close is not an end of the movie.
    platform::RunLoop::main().runUntilIdle();
    std::string order;
    for (const auto &c : screen->calls)
        order += c.first + " ";
    EXPECT_EQ(screen->count("rspEOFResult:"), 0u) << order;
    call("reqForceClose");
    releasePlayer();
    EXPECT_TRUE(CPlayerUtil::WaitForEngineClosed(20000));
}

} // namespace
