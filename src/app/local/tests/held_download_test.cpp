// The local tab over real downloads of the demo's titles through the engine,
// as the detail page asks for them: a download the service holds before its
// size is known, the progress polling around it, its tap (never played
// while its file holds nothing: paused and resumed instead), the folder page
// of a series with its episodes, and the background rules.
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/CV/CVProtoCenter.h"
#include "platform/media/media_driver.h"
#include "local_download_world.h"

namespace local_test {
namespace {

class HeldDownloads : public LocalTabSuite {
protected:
    static void SetUpTestSuite() { launchLocal([] {}); }
    void SetUp() override {
        LocalTabSuite::SetUp();
        played().clear();
    }
    static std::string mediaUrl(const std::string &name) {
        return "http://127.0.0.1:" + std::to_string(world().fake().port()) + "/media/titles/" + name;
    }
    // The detail page's request for an episode of a title.
    static bool download(int movieId, int episode, const std::string &name, const std::string &file) {
        return cv_protoCallReq(platform::Selector("reqDownloadMovieEpisode:"),
                               Value(Array{Value(movieId), Value(episode), Value(name), Value("第" + std::to_string(episode) + "集"),
                                           Value(""), Value(Array{Value(mediaUrl(file))})}))
            .boolValue();
    }
    static Value info(int type, int id, int episode) {
        return cv_protoCallGet(platform::Selector("getLocalMovieInfo:"), Value(Array{Value(type), Value(id), Value(episode)}));
    }
    // The page's item whose identity is the title, folder or episode.
    static int64_t indexOfTitle(const LocalDownloadGridPage &p, int id) {
        for (size_t i = 0; i < p.movieListData.size(); ++i) {
            if (auto f = std::dynamic_pointer_cast<LocalDownloadFolderData>(p.movieListData[i]); f && f->folderId == id)
                return static_cast<int64_t>(i);
            if (auto m = std::dynamic_pointer_cast<LocalDownloadMovieData>(p.movieListData[i]); m && m->movieId == id)
                return static_cast<int64_t>(i);
        }
        return -1;
    }
};

TEST_F(HeldDownloads, AHeldTaskOfUnknownSizeIsPausedAndResumedByItsTapNeverPlayed) {
    Json::Value hold;
    hold["hold"] = true;
    ASSERT_TRUE(world().fake().knob("/media/titles/1002_1", hold));
    ASSERT_TRUE(download(1002, 1, "示例剧集", "1002_1.mp4"));
    auto page = openLocalTab();
    const int64_t at = indexOfTitle(*page, 1002);
    ASSERT_GE(at, 0) << ::testing::PrintToString(names(*page));
    // The polling timer runs while the task waits or downloads.
    EXPECT_TRUE(page->updateTimer);
    writeSnapshot("held-download");
    // Open the series folder when the title is one; the episode is a type-4 file.
    std::shared_ptr<LocalDownloadGridPage> where = page;
    int64_t index = at;
    if (std::dynamic_pointer_cast<LocalDownloadFolderData>(page->movieListData[static_cast<size_t>(at)])) {
        tapItem(*page, at);
        driver().advance(1);
        settle();
        auto folder = std::dynamic_pointer_cast<LocalFolderHDViewController>(tabNav()->topViewController());
        ASSERT_TRUE(folder);
        ASSERT_EQ(folder->movieListData.size(), 1u);
        auto episode = std::dynamic_pointer_cast<LocalDownloadMovieData>(folder->movieListData[0]);
        ASSERT_TRUE(episode);
        EXPECT_EQ(episode->type, 4);
        EXPECT_EQ(episode->movieId, 1002);
        EXPECT_EQ(episode->episodeId, 1);
        where = folder;
        index = 0;
    }
    auto item = std::dynamic_pointer_cast<LocalDownloadMovieData>(where->movieListData[static_cast<size_t>(index)]);
    ASSERT_TRUE(item);
    item->load();
    ASSERT_EQ(item->totalSize, 0u) << "held before its size is known";
    // Shown, and stored, as finished; yet a tap plays nothing: it takes the
    // road of an unfinished task with the state the logic holds (pause).
    auto cell = where->cellAtIndex(index);
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->progressView->isHidden());
    const int type = item->type, id = item->movieId, ep = item->episodeId;
    const int64_t before = info(type, id, ep).at(4).intValue();
    std::vector<Value> asked;
    {
        // The logic's answer is recorded on the way (a held connection's
        // task takes a pause only once its answer comes).
        CentreMethod change("changeLocalMovieStatus:", [&](const Value &arg) {
            asked.push_back(arg);
            return Value(Array{arg.at(0), arg.at(1), arg.at(2), Value(2)});
        });
        tapItem(*where, index);
    }
    EXPECT_TRUE(played().empty());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], Value(Array{Value(type), Value(id), Value(ep), Value(before)}));
    EXPECT_NE(before, 3);
    // The pass scheduled by the tap reconfigured the cell with the logic's
    // state: no longer the finished look.
    EXPECT_EQ(item->status, info(type, id, ep).at(4).intValue());
    EXPECT_TRUE(cell->progressView->isHidden()) << "still of unknown size: shown as finished";
    EXPECT_TRUE(where->updateTimer);
    world().fake().release("/media/titles/1002_1");
    if (where != page) {
        driver().tap(*std::static_pointer_cast<LocalFolderHDViewController>(where)->dirBackButton);
        driver().advance(1);
        settle();
    }
}

// A fresh process for the background rules: one held download.
class HeldDownloadInTheBackground : public HeldDownloads {};

TEST_F(HeldDownloadInTheBackground, TheSilentLoopPlaysWhileATaskRunsAndCellularPausesEverything) {
    Json::Value hold;
    hold["hold"] = true;
    ASSERT_TRUE(world().fake().knob("/media/titles/1001_2", hold));
    ASSERT_TRUE(download(1001, 1, "示例电影", "1001_2.mp4"));
    auto page = openLocalTab();
    page->refresh();
    settle();
    ASSERT_TRUE(page->musicPlayer) << "the keep-alive loop is in the bundle";
    const int64_t at = indexOfTitle(*page, 1001);
    ASSERT_GE(at, 0);
    // Background downloading allowed (the demo's configuration): the silent
    // loop plays at volume 0 with its check while a task runs...
    ASSERT_TRUE(cv_protoCallReq(platform::Selector("reqIsBgDownloadEnabled")).boolValue());
    page->onAppStateChanged(Value(3));
    EXPECT_TRUE(page->musicPlayer->isPlaying());
    EXPECT_EQ(page->musicPlayer->volume(), 0.0f);
    EXPECT_TRUE(page->playerTimer);
    // ... and becoming active stops it.
    page->onAppStateChanged(Value(0));
    EXPECT_FALSE(page->musicPlayer->isPlaying());
    EXPECT_FALSE(page->playerTimer);
    // States 1 and 2 change nothing.
    page->onAppStateChanged(Value(1));
    page->onAppStateChanged(Value(2));
    EXPECT_FALSE(page->musicPlayer->isPlaying());
    // On cellular the background pauses every task and the check stops the loop.
    platform::MediaDriver &media = world().media();
    media.setNetwork("wwan0");
    ASSERT_TRUE(world().runUntil([] { return LocalDownloadGridPage::networkStatus() == 2; }, 20));
    page->onAppStateChanged(Value(3));
    EXPECT_TRUE(page->musicPlayer->isPlaying());
    EXPECT_TRUE(world().runUntil([&] { return !page->musicPlayer->isPlaying(); }, 20)) << "stopped at the next check";
    EXPECT_FALSE(page->playerTimer);
    media.setNetwork("eth0");
    settle();
    page->onAppStateChanged(Value(0));
    world().fake().release("/media/titles/1001_2");
}

// The configuration turns background downloading off: the background pauses
// every task, the return on Wi-Fi resumes them, and nothing loops.
class HeldDownloadsWithoutBackgroundDownloading : public HeldDownloads {
protected:
    static void SetUpTestSuite() {
        launchLocal([] {
            Json::Value config;
            config["file"] = "scenarios/app_config_no_bgdownload.xml";
            world().fake().knob("/xml3_7/app_config.xml", config);
        });
    }
};

TEST_F(HeldDownloadsWithoutBackgroundDownloading, TheBackgroundPausesEveryTaskAndTheReturnResumesThem) {
    Json::Value hold;
    hold["hold"] = true;
    ASSERT_TRUE(world().fake().knob("/media/titles/1001_2", hold));
    ASSERT_TRUE(download(1001, 1, "示例电影", "1001_2.mp4"));
    auto page = openLocalTab();
    ASSERT_FALSE(cv_protoCallReq(platform::Selector("reqIsBgDownloadEnabled")).boolValue());
    auto running = [] { return cv_protoCallGet(platform::Selector("getWaitingRuningTaskNumber:")).intValue(); };
    EXPECT_TRUE(world().runUntil([&] { return running() == 1; }, 20));
    page->onAppStateChanged(Value(3));
    // The task manager carries the pause out at its next pass; a polling
    // pass of the page before it reads the title's state and leaves the
    // pause standing.
    const int64_t at = indexOfTitle(*page, 1001);
    ASSERT_GE(at, 0);
    auto item = std::dynamic_pointer_cast<LocalDownloadMovieData>(page->movieListData[static_cast<size_t>(at)]);
    ASSERT_TRUE(item);
    item->load();
    info(item->type, item->movieId, item->episodeId);
    EXPECT_TRUE(world().runUntil([&] { return running() == 0; }, 20));
    EXPECT_FALSE(page->musicPlayer && page->musicPlayer->isPlaying());
    EXPECT_FALSE(page->playerTimer);
    page->onAppStateChanged(Value(0));
    EXPECT_TRUE(world().runUntil([&] { return running() == 1; }, 20));
    world().fake().release("/media/titles/1001_2");
}

// A fresh process serving the demo media: a finished download removed
// while a held one is polled.
class RemovalWhileAHeldDownloadIsPolled : public HeldDownloads {
protected:
    static void SetUpTestSuite() {
        LaunchScenario s;
        s.serviceArgs = {"--media", LOCAL_DEMO_MEDIA_DIR};
        launchLocal([] {}, s);
    }
};

// The removal's requests run on a global queue while the main thread turns
// its run loop, where the polling timer comes due and reads the same lists
// of the local module: both complete, the removed title is gone from the
// page and the module, and the held download is still listed and polled.
// (Also run under ThreadSanitizer: the local requests share one lock.)
TEST_F(RemovalWhileAHeldDownloadIsPolled, TheRemovalOnItsQueueAndThePollingPassOnTheMainThreadBothComplete) {
    // A single title downloaded to its end, then a series episode held.
    ASSERT_TRUE(download(1001, 1, "示例电影", "1001_1.mp4"));
    auto page = openLocalTab();
    int64_t at = indexOfTitle(*page, 1001);
    ASSERT_GE(at, 0) << ::testing::PrintToString(names(*page));
    auto film = std::dynamic_pointer_cast<LocalDownloadMovieData>(page->movieListData[static_cast<size_t>(at)]);
    ASSERT_TRUE(film);
    film->load();
    const int type = film->type, id = film->movieId, ep = film->episodeId;
    ASSERT_TRUE(world().runUntil([&] { return info(type, id, ep).at(4).intValue() == 3; }, 60));
    Json::Value hold;
    hold["hold"] = true;
    ASSERT_TRUE(world().fake().knob("/media/titles/1002_1", hold));
    ASSERT_TRUE(download(1002, 1, "示例剧集", "1002_1.mp4"));
    page->refresh();
    driver().advance(2);
    settle();
    ASSERT_GE(indexOfTitle(*page, 1002), 0) << ::testing::PrintToString(names(*page));
    ASSERT_TRUE(page->updateTimer) << "the held download keeps the polling timer";
    at = indexOfTitle(*page, 1001);
    ASSERT_GE(at, 0);
    // The removal's request on the worker lets the main loop's clock reach
    // the next polling pass while it runs; each pass reads the lists.
    platform::Class &centre = LMProtoCenter::staticClass();
    const auto removal = centre.findMethod(platform::Selector("removeLocalMovie:"));
    const auto reading = centre.findMethod(platform::Selector("getLocalMovieInfo:"));
    ASSERT_TRUE(removal && reading);
    std::atomic<int> reads{0}, removals{0};
    std::atomic<bool> polledDuringRemoval{false}, passBegins{false}, removed{false};
    {
        CentreMethod countReads("getLocalMovieInfo:", [&](const Value &arg) {
            ++reads;
            return reading->fn(*CVFramework::getObj()->protoCenter(), arg);
        });
        CentreMethod remove("removeLocalMovie:", [&](const Value &arg) {
            // The flags are relaxed, so that nothing but the requests' own
            // lock orders the two threads' work on the lists: the main
            // thread runs polling passes until the removal has ended, and
            // the removal starts once the first pass has begun.
            platform::dispatchMain([&] {
                passBegins.store(true, std::memory_order_relaxed);
                const int before = reads;
                for (int i = 0; i < 100 && !removed.load(std::memory_order_relaxed); ++i) driver().advance(1.6);
                if (reads > before) polledDuringRemoval = true;
            });
            for (int i = 0; i < 2000 && !passBegins.load(std::memory_order_relaxed); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ++removals;
            const Value answer = removal->fn(*CVFramework::getObj()->protoCenter(), arg);
            removed.store(true, std::memory_order_relaxed);
            return answer;
        });
        driver().tap(*page->editButton);
        settle();
        ASSERT_TRUE(page->isEditing);
        driver().tap(*page->cellAtIndex(at)->btnDelete);
        settle();
    }
    EXPECT_EQ(removals, 1);
    EXPECT_TRUE(polledDuringRemoval);
    EXPECT_EQ(indexOfTitle(*page, 1001), -1);
    EXPECT_NE(info(type, id, ep).at(4).intValue(), 3) << "the module no longer holds the finished title";
    driver().tap(*page->editButton);
    settle();
    page->refresh();
    settle();
    EXPECT_EQ(indexOfTitle(*page, 1001), -1);
    EXPECT_GE(indexOfTitle(*page, 1002), 0);
    EXPECT_TRUE(page->updateTimer);
    world().fake().release("/media/titles/1002_1");
}

} // namespace
} // namespace local_test
