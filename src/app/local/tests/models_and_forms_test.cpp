// The item models over a local module played by the test, the screen's
// forms by system version, seen marks after playback, and the keep-alive
// player's timer rules.
#include <fstream>

#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/environment.h"
#include "scripted_logic.h"

namespace local_test {
namespace {

// Drives the local item models, the poster lookup and the keep-alive timer against answers the
// test controls. Every test gets a fresh ScriptedLogic in SetUp, fills its table or overrides one
// of its methods, then either loads a model straight from LocalViewController or opens the screen
// and reads its state back. TearDown closes the screen before the logic that answers it goes, then
// puts the system version back to 7.1 for the next test.
class OlderLocalModelsAndForms : public LocalSuite {
protected:
    static void SetUpTestSuite() { launchLocal([] {}); }
    void SetUp() override {
        LocalSuite::SetUp();
        logic = std::make_unique<ScriptedLogic>();
    }
    void TearDown() override {
        closeScreen();
        logic.reset();
        world().media().setSystemVersion("7.1");
    }
    std::unique_ptr<ScriptedLogic> logic;
};

// While loaded is set, a repeat load keeps the old fields, so done going from 10 to 200 still
// reads as downloadSize 10. Clearing loaded makes the next call ask the logic again.
TEST_F(OlderLocalModelsAndForms, ASecondLoadChangesNothingUntilLoadedIsCleared) {
    ScriptedItem i;
    i.type = 6;
    i.id = 5;
    i.name = "before";
    i.poster = "/p.jpg";
    i.path = "/files/";
    i.total = 100;
    i.done = 10;
    i.status = 1;
    i.seen = true;
    i.task = 77;
    logic->add(i);
    auto m = LocalViewController::p_getLocalMovieDataByMovieIdAndEpisodeIndex(5, 0, 6);
    m->load();
    EXPECT_EQ(m->name, "before");
    EXPECT_EQ(m->path, "/p.jpg");
    EXPECT_EQ(m->filePath, "/files/");
    EXPECT_EQ(m->localTaskId, 77u);
    EXPECT_TRUE(m->seen);
    // A pointer into the logic's table, good only as long as no item is added or removed.
    ScriptedItem *stored = logic->find(6, 5);
    stored->name = "after";
    stored->total = 200;
    stored->done = 200;
    stored->status = 3;
    stored->seen = false;
    stored->task = 78;
    stored->path = "/moved/";
    m->load();
    EXPECT_EQ(m->name, "before");
    EXPECT_EQ(m->downloadSize, 10u);
    m->loaded = false;
    m->load();
    EXPECT_EQ(m->name, "after");
    EXPECT_EQ(m->totalSize, 200u);
    EXPECT_EQ(m->downloadSize, 200u);
    EXPECT_EQ(m->status, 3);
    EXPECT_FALSE(m->seen);
    EXPECT_EQ(m->localTaskId, 78u);
    EXPECT_EQ(m->filePath, "/moved/");
}

// A subtitle reads as unseen though the logic answers seen. For movies, isWatchedMovie sends a
// request of its own after the one from load: type 4 repeats episode 7, type 5 sends 0 in its
// place.
TEST_F(OlderLocalModelsAndForms, SubtitlesAreNeverSeenAndOnlyEpisodesAskWithTheirIndexWhenWatched) {
    ScriptedItem sub;
    sub.type = 2;
    sub.id = 1;
    sub.seen = true;
    logic->add(sub);
    auto s = LocalViewController::p_getLocalMovieDataByMovieIdAndEpisodeIndex(1, 0, 2);
    s->load();
    EXPECT_FALSE(s->seen);
    EXPECT_FALSE(s->isWatchedMovie());

    for (int32_t type : {4, 5}) {
        // Drops what the subtitle and the previous type left in the log. No item 30 exists, but
        // requests are noted before the lookup, so both still show.
        logic->clearRequests();
        auto m = LocalViewController::p_getLocalMovieDataByMovieIdAndEpisodeIndex(30, 7, type);
        m->load();
        m->isWatchedMovie();
        const auto asked = logic->requestsOf("getLocalMovieInfo:");
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[0], "(" + std::to_string(type) + ", 30, 7)"); // load: with the episode
        EXPECT_EQ(asked[1], type == 4 ? "(4, 30, 7)" : "(5, 30, 0)");
    }
}

// Id -1 asks for the fixed folder of a type. The table holds only the series, so the fixed names
// and status 3 come from the model itself, and a count set beforehand survives load: 12 stays 12,
// while series folder 9 takes 4 from the logic.
TEST_F(OlderLocalModelsAndForms, FixedFoldersAreNamedByTypeFinishedAndKeepTheirCount) {
    ScriptedItem series;
    series.type = 3;
    series.id = 9;
    series.folder = true;
    series.name = "剧";
    series.count = 4;
    series.status = 1;
    logic->add(series);
    for (int32_t type : {0, 1, 2}) {
        SCOPED_TRACE(type);
        auto f = LocalViewController::p_getLocalFolderDataById(-1, type);
        f->movieNumber = 12;
        f->load();
        EXPECT_EQ(f->name, type == 0 ? "USB文件夹" : type == 1 ? "Wifi文件夹" : "字幕文件夹");
        EXPECT_EQ(f->status, 3);
        EXPECT_EQ(f->movieNumber, 12);
        EXPECT_EQ(f->totalSize, type == 0 ? 4096u : 0u); // the USB folder: its list's total
    }
    auto f = LocalViewController::p_getLocalFolderDataById(9, 3);
    f->load();
    EXPECT_EQ(f->name, "剧");
    EXPECT_EQ(f->movieNumber, 4);
    EXPECT_EQ(f->status, 1);
}

TEST_F(OlderLocalModelsAndForms, WithoutAnswersModelsStayEmptyAndAUsbFolderIsStillFinished) {
    // Registered after the fixture's method for the same selector, so the test relies on the later
    // one answering. It is gone again before TearDown drops the logic.
    CentreMethod none("getLocalMovieInfo:", [](const Value &) { return Value(); });
    auto f = LocalViewController::p_getLocalFolderDataById(3, 0);
    f->load();
    EXPECT_EQ(f->name, "");
    EXPECT_EQ(f->movieNumber, 0);
    EXPECT_EQ(f->status, 3);
    auto m = LocalViewController::p_getLocalMovieDataByMovieIdAndEpisodeIndex(3, 0, 6);
    m->load();
    EXPECT_EQ(m->name, "");
    EXPECT_EQ(m->status, 0);
    EXPECT_EQ(m->localTaskId, 0u);
}

TEST_F(OlderLocalModelsAndForms, PosterPathsAreFoundAgainUnderTheCurrentHomeFolder) {
    const std::string library = platform::AppFolders::library();
    const std::string home = library.substr(0, library.rfind('/'));
    const std::string pic = library + "/Caches/tmp/movie/5/pic";
    fs::create_directories(pic);
    // The lookup checks for files on disk, so they must exist. Each temporary stream is closed,
    // and its text written out, at the end of its statement.
    std::ofstream(pic + "/poster_detail.jpg") << "jpeg";
    std::ofstream(library + "/Caches/tmp/kept.png") << "png";
    auto s = openScreen();
    struct Row {
        std::string stored;
        int32_t movieId, type;
        std::string found;
    } rows[] = {
        // No stored path: the title's cache folder (a series or a download of the catalogue).
        {"", 5, 3, pic + "/poster_detail.jpg"},
        {"", 5, 5, pic + "/poster_detail.jpg"},
        // No stored path for a received file or a download from elsewhere: no poster.
        {"", 5, 0, ""},
        {"", 5, 6, ""},
        // A path that exists is taken as it is.
        {pic + "/poster_detail.jpg", 9, 5, pic + "/poster_detail.jpg"},
        // Stored under an earlier home folder: re-based on the current one.
        {"/old/home/Library/Caches/tmp/kept.png", 9, 5, home + "/Library/Caches/tmp/kept.png"},
        // Its own file gone: the title's cache folder by the path's extension.
        {"/old/home/Library/Caches/tmp/movie/5/pic/gone.jpg", 5, 4, home + "/Library/Caches/tmp/movie/5/pic/poster_detail.jpg"},
        // Neither there nor under the cache: none.
        {"/elsewhere/poster.jpg", 5, 5, ""},
    };
    // This test makes no cache folder for movie 9, so its rows rest on the stored path, while
    // those for movie 5 may fall back to poster_detail.jpg. With an empty path the type decides: 3
    // and 5 find that poster, 0 and 6 get nothing.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.stored + " " + std::to_string(r.type));
        EXPECT_EQ(s->p_getPosterPath(r.stored, r.movieId, r.type), r.found);
    }
}

TEST_F(OlderLocalModelsAndForms, TheInteractivePopIsOffFromSystemSevenOn) {
    for (const char *version : {"7.1", "6.1"}) {
        SCOPED_TRACE(version);
        // Set before the screen opens, since the gesture is checked straight after opening. Each
        // pass closes its screen so the next version gets a new one.
        world().media().setSystemVersion(version);
        auto s = openScreen();
        EXPECT_EQ(nav_->interactivePopEnabled(), std::string(version) == "6.1");
        closeScreen();
    }
}

TEST_F(OlderLocalModelsAndForms, AfterPlaybackVisibleFilesTakeTheirSeenMarksFromTheLogic) {
    ScriptedItem a;
    a.type = 6;
    a.id = 1;
    a.name = "a.mp4";
    logic->add(a);
    ScriptedItem b = a;
    b.id = 2;
    b.name = "b.mp4";
    logic->add(b);
    auto s = openScreen();
    tapItem(*s, 0);
    ASSERT_TRUE(s->playingVideoFromLocal);
    EXPECT_EQ(s->currentPlayingCellIndex, 0);
    logic->find(6, 1)->seen = true;
    // Playback end is handed the parameters the player last got, or an empty value if there are
    // none, as back() on an empty list is undefined. Afterwards only item 1, marked seen in the
    // table while it played, shows view 110.
    s->onPlayVideoEnd(played().empty() ? Value() : played().back().params);
    settle();
    EXPECT_FALSE(s->playingVideoFromLocal);
    EXPECT_EQ(s->currentPlayingCellIndex, -1);
    EXPECT_FALSE(faceOf(cellAt(*s, 0))->viewWithTag(110)->isHidden());
    EXPECT_TRUE(faceOf(cellAt(*s, 1))->viewWithTag(110)->isHidden());
}

TEST_F(OlderLocalModelsAndForms, TheKeepAlivePlayersCheckStopsWithNothingRunningOrOnCellular) {
    auto s = openScreen();
    // Primed at creation: no check timer afterwards.
    EXPECT_FALSE(s->playerTimer);
    s->validatePlayerTimer();
    auto first = s->playerTimer;
    ASSERT_TRUE(first && first->isValid());
    s->validatePlayerTimer(); // replaces the timer
    EXPECT_FALSE(first->isValid());
    ASSERT_TRUE(s->playerTimer && s->playerTimer->isValid());
    struct Row {
        int64_t running;
        const char *network;
        bool keeps;
    } rows[] = {{0, "eth0", false}, {2, "wwan0", false}, {2, "eth0", true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.network);
        CentreMethod count("getWaitingRuningTaskNumber:", [r](const Value &) { return Value(r.running); });
        world().media().setNetwork(r.network);
        settle();
        s->validatePlayerTimer();
        // One second is enough for the check to run: with 0 tasks, or with 2 on wwan0, it drops
        // the timer; with 2 on eth0 the timer stays. Without this step the first two rows would
        // still see the timer just armed.
        driver().advance(1.0);
        settle();
        EXPECT_EQ(s->playerTimer != nullptr, r.keeps);
    }
    world().media().setNetwork("eth0");
    settle();
    s->invalidatePlayerTimer();
}

} // namespace
} // namespace local_test
