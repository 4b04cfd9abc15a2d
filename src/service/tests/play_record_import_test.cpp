// The import of the older history database (Caches/tmp/history_play.db),
// over fixture databases written with SQLite at test time.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "cloud_fixture.h"
#include "service/MediaRecord/LMLogicPlayRecord.h"

using namespace platform;
using namespace service_test;

namespace {

// Checks how rows of an older SQLite history file become records of the current store. Each test
// first writes a fixture file at the path the logic reads from, then runs
// processSqliteDataIntoCoreData, and last compares the resulting records, the upload flag and
// sometimes the log. The file, the store and the flag are shared between tests, so LegacyImport
// removes the file after each one and a test resets the flag when it needs to see it change. The
// favourites test reads a second table of the same file through another logic object.
struct HistoryRow {
    int64_t movieID;
    const char *playURL;
    int64_t playSecond;
    int64_t time;
    int32_t episodeIndex;
    int32_t playState;
    const char *title;
};

// With withTable false the result is a valid SQLite file that lacks the history table, so the
// import fails on its query and not on opening the file. The ASSERT checks return from this helper
// only; the calling test goes on.
void writeHistoryDatabase(const std::vector<HistoryRow> &rows, bool withTable = true) {
    const std::string path = LMLogicPlayRecord::historyDatabasePath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // A test may write two fixtures in a row. Without the removal the first vod_history_table
    // would still be there, and the case without a table would not be tested.
    std::filesystem::remove(path);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    if (withTable) {
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE vod_history_table (movie_id INTEGER, play_url TEXT, poster_path TEXT,"
                               " play_second INTEGER, time INTEGER, episode_index INTEGER, play_state INTEGER, title TEXT);"
                               "CREATE TABLE favorite_history_table (movie_id TEXT, episode_index TEXT,"
                               " play_second INTEGER, title TEXT, time INTEGER);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_stmt *stmt = nullptr;
        // The poster address is a constant inside the statement, so seven parameters fill eight
        // columns: 1 and 2 stand before it, 3 to 7 after it.
        sqlite3_prepare_v2(db, "INSERT INTO vod_history_table VALUES (?, ?, 'http://poster/p.jpg', ?, ?, ?, ?, ?)", -1,
                           &stmt, nullptr);
        for (const HistoryRow &r : rows) {
            sqlite3_bind_int64(stmt, 1, r.movieID);
            sqlite3_bind_text(stmt, 2, r.playURL, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(stmt, 3, r.playSecond);
            sqlite3_bind_int64(stmt, 4, r.time);
            sqlite3_bind_int(stmt, 5, r.episodeIndex);
            sqlite3_bind_int(stmt, 6, r.playState);
            sqlite3_bind_text(stmt, 7, r.title, -1, SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
            // The reset makes the prepared statement ready to run again. Old bindings survive it,
            // but the loop binds all seven parameters anew for the next row.
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        // These two rows go into each fixture that has the tables, even when rows is empty. The
        // NULL episode index of the second is there to test a nil subMovieID.
        ASSERT_EQ(sqlite3_exec(db,
                               "INSERT INTO favorite_history_table VALUES ('77', '3', 120, 'Fav', 1700000000);"
                               "INSERT INTO favorite_history_table VALUES ('78', NULL, 0, 'Fav 2', 1700000001);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    } else {
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE other (x INTEGER)", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    sqlite3_close(db);
}

class LegacyImport : public PlayRecordWorld {
protected:
    // The path is fixed, so a fixture left behind would be picked up by the next test that runs an
    // import.
    void TearDown() override {
        std::filesystem::remove(LMLogicPlayRecord::historyDatabasePath());
        PlayRecordWorld::TearDown();
    }
    std::shared_ptr<LMLogicPlayRecord> logic = LMLogicPlayRecord::sharedInstance();
};

} // namespace

TEST_F(LegacyImport, RowsBecomeWaitingOnlineRecords) {
    // Each row varies the address, the play state and the title together. States 1 and 3 are
    // expected to give isFinished 0, and state 2 gives 1.
    const std::vector<HistoryRow> rows = {
        {1, "http://m.example/a/detail/1.html", 100, 1700000001, 3, 1, "Name 12"},
        {2, "http://m.example/a/video_detail/2", 200, 1700000002, 0, 2, " Name"},
        {3, "http://m.example/a/other/3", 300, 1700000003, 0, 3, "Name 2013-05-01"},
        {4, "http://m.example", 400, 1700000004, 0, 2, "Name"},
        {5, "http://m.example/a/detail/5", 500, 1700000005, 0, 1, "A B C"},
    };
    writeHistoryDatabase(rows);
    // The bytes are taken before the import, so that the comparison at the end of the test can
    // show the file was not written to.
    const std::string before = [] {
        std::ifstream in(LMLogicPlayRecord::historyDatabasePath(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }();
    logic->processSqliteDataIntoCoreData();
    EXPECT_TRUE(state->uploadFailed());

    // The title is split at spaces: "Name 12" gives the chapter 第12集 with the date 1970-01-01,
    // "Name 2013-05-01" gives a date and no chapter, and "A B C" keeps A and B and drops C. With a
    // leading space, " Name" fills both the name and the chapter.
    struct Expect {
        const char *name;
        Value chapter;
        Value date;
        const char *viewType;
        int finished;
    } expected[] = {
        {"Name", Value("第12集"), Value("1970-01-01"), "long", 0},
        {"Name", Value("Name"), Value(), "short", 1},
        {"Name", Value(), Value("2013-05-01"), "music", 0},
        {"Name", Value(), Value(), "music", 1},
        {"A", Value("B"), Value(), "long", 0},
    };
    auto records = onlineRecords();
    ASSERT_EQ(records.size(), 5u);
    // Comparing by index relies on onlineRecords() returning the records by ascending movie id,
    // which is also the order of the rows.
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(rows[i].title);
        const auto &r = records[i];
        EXPECT_EQ(r->movieID(), Value(rows[i].movieID));
        EXPECT_EQ(r->movieTitle(), Value(expected[i].name));
        EXPECT_EQ(r->chapterName(), expected[i].chapter);
        EXPECT_EQ(r->dateOnShow(), expected[i].date);
        EXPECT_EQ(r->viewType(), Value(expected[i].viewType));
        EXPECT_EQ(r->isFinished(), Value(expected[i].finished));
        EXPECT_EQ(r->movieTiming(), Value(rows[i].playSecond));
        EXPECT_EQ(r->playTime(), Value(rows[i].time));
        EXPECT_EQ(r->playURL(), Value(rows[i].playURL));
        EXPECT_EQ(r->posterURL(), Value("http://poster/p.jpg"));
        EXPECT_EQ(r->deviceType(), Value("iPad"));
        EXPECT_EQ(r->location(), Value(1));
        EXPECT_EQ(r->playType(), Value(0));
        EXPECT_EQ(r->upload(), Value(false));
    }
    EXPECT_EQ(records[0]->episodeIndex(), Value(3));

    // A second import updates the same records with the old values.
    records[0]->setMovieTiming(Value(9999));
    // The changed position is saved first, so the second import meets a stored 9999 and has to
    // bring it back to the 100 of the old row.
    helper->saveMasterContext();
    logic->processSqliteDataIntoCoreData();
    records = onlineRecords();
    // Still five and not ten: the import looks for a record with the row's movie id before it
    // inserts one.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0]->movieTiming(), Value(100));

    std::ifstream in(LMLogicPlayRecord::historyDatabasePath(), std::ios::binary);
    std::stringstream after;
    after << in.rdbuf();
    EXPECT_EQ(after.str(), before) << "the database is only read";
}

TEST_F(LegacyImport, EmptyMissingAndBrokenDatabases) {
    writeHistoryDatabase({});
    logic->processSqliteDataIntoCoreData();
    EXPECT_TRUE(state->uploadFailed()) << "an empty table still marks the history for upload";
    EXPECT_EQ(count("LMCDataRecordOnline"), 0u);

    // The import of the empty table raised the flag, so it is lowered by hand; otherwise the two
    // checks below could not show that a failed import leaves it alone.
    state->setUploadFailed(false);
    writeHistoryDatabase({}, false);
    testing::internal::CaptureStderr();
    logic->processSqliteDataIntoCoreData();
    const std::string log = testing::internal::GetCapturedStderr();
    // Code 1 is SQLITE_ERROR, which SQLite gives for a statement that names a table the file does
    // not have.
    EXPECT_NE(log.find("the error code is 1"), std::string::npos) << log;
    EXPECT_FALSE(state->uploadFailed());
    EXPECT_EQ(count("LMCDataRecordOnline"), 0u);

    // sqlite3_open creates a file that does not exist, so an import that opened the path without
    // looking first would fail the last check here.
    std::filesystem::remove(LMLogicPlayRecord::historyDatabasePath());
    logic->processSqliteDataIntoCoreData();
    EXPECT_FALSE(state->uploadFailed());
    EXPECT_FALSE(std::filesystem::exists(LMLogicPlayRecord::historyDatabasePath())) << "nothing is created";
}

TEST_F(LegacyImport, DetailAddressKinds) {
    // "video_detail" also contains the word "detail", so the two kinds must be told apart by more
    // than a search for that word. Other segments, an address that is too short and an empty one
    // fall back to music.
    struct Case {
        const char *address;
        const char *kind;
    } cases[] = {
        {"http://h/a/detail/1", "long"},
        {"http://h/a/video_detail/1", "short"},
        {"http://h/a/news/1", "music"},
        {"http://h/a", "music"},
        {"", "music"},
    };
    for (const Case &c : cases) EXPECT_EQ(LMLogicPlayRecord::viewTypeByDetailURL(c.address), c.kind) << c.address;
}

// Unlike the history import, this one does not look for an earlier record: two rows imported twice
// make four objects.
TEST_F(LegacyImport, FavouritesAddMediaRecordsOnEveryRun) {
    writeHistoryDatabase({});
    auto favourites = LMLogicFavoriteRecord::sharedInstance();
    favourites->processSqliteDataIntoCoreData();
    favourites->processSqliteDataIntoCoreData();
    std::vector<ManagedObjectPtr> objects;
    master->performAndWait([&] {
        FetchRequest request("MediaRecord");
        // Sorting by movieid puts the two copies of 77 at 0 and 1 and those of 78 at 2 and 3, so
        // objects[2] comes from the row with the NULL episode index.
        request.sortDescriptors = {{"movieid", true}};
        objects = master->executeFetch(request);
    });
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[0]->value("movieid"), Value("77"));
    EXPECT_EQ(objects[0]->value("subMovieID"), Value("3"));
    EXPECT_EQ(objects[0]->value("lastplaypos"), Value(120));
    EXPECT_EQ(objects[0]->value("moviename"), Value("Fav"));
    EXPECT_EQ(objects[0]->value("lastoperatetime"), Value(1700000000));
    EXPECT_EQ(objects[0]->value("devicetype"), Value("pad"));
    EXPECT_EQ(objects[0]->value("location"), Value(2));
    EXPECT_TRUE(objects[2]->value("subMovieID").isNil());
}
