// The object store against SQLite used directly, on the play-record work.
//
// Both sides start from a file of 10,000 online play records in the same
// folder (argument 1, default the temporary folder) and do the same work:
//   - FindOrCreateSave: find a record by movie id and location (or insert
//     it), set eight values, save;
//   - Fetch30Newest: the 30 newest records of location 1, playTime
//     descending then playType ascending, every value read;
//   - FindOrCreate150: 150 find-or-creates in one save;
//   - Insert10000: 10,000 new records in one save;
//   - Merge150: the play-record logic merging an answer file of 150 records
//     of the member's list (a property list) into a store of 10,000
//     records, against the same file read and its records found and
//     updated with prepared statements in one transaction;
//   - Import10000: the import of a 10,000-row "history_play.db" by the
//     play-record logic, against the rows read and found-or-created with
//     prepared statements in one transaction.
// The store side goes through a master context of the play-record model;
// the SQLite side uses prepared statements on a table with the same columns
// and the same three indexes, in WAL mode with synchronous=FULL.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/foundation/plist.h"
#include "platform/store/context.h"
#include "platform/store/coordinator.h"
#include "service/MediaRecord/LMCoreDataHelper.h"
#include "service/MediaRecord/LMLogicPlayRecord.h"

using namespace platform;

namespace {

// Seeded movie ids run from 1 to kRecords on every side, so an id taken as `n % kRecords + 1`
// names a seeded record.
constexpr int kRecords = 10000;

// Folder for every file the run makes. main sets it before the benchmarks run, since the sides
// build their paths from it on first use.
std::string gFolder;

// Loads the model once and shares it: StoreSide opens its coordinator with it and RawSide derives
// its table columns from it, so both follow one schema. A model that can't be loaded aborts the
// run, so callers never get null.
std::shared_ptr<const ManagedObjectModel> playRecordModel() {
    static auto model = [] {
        ErrorPtr error;
        auto m = ManagedObjectModel::withContentsOfFile(LUMO_PLAY_RECORD_MODEL, &error);
        if (!m) {
            fprintf(stderr, "model: %s\n", error ? error->description().c_str() : "?");
            abort();
        }
        return m;
    }();
    return model;
}

// Deletes the database with its WAL and shared-memory companions, as a leftover log must not be
// paired with a newly made file. The error_code overload keeps a missing file from throwing.
void removeStore(const std::string &path) {
    std::error_code ec;
    for (const char *suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ec);
}

// The eight values a play of a title changes.
struct Play {
    int64_t movieID, playTime, movieTiming, movieLength, episodeIndex, partIndex;
    std::string title, chapter;
};

// Builds the values from the counter alone, so equal arguments give equal rows on both sides. For
// n = 200: playTime 1700000200, movieTiming 7400 % 5400 = 2000, episodeIndex 0 and chapter "第1集"
// (the index counts from 0, the chapter text from 1). The remainder keeps movieTiming below
// movieLength, and a larger n is a later play.
Play playFor(int64_t movieID, int64_t n) {
    return Play{movieID,
                1700000000 + n,
                (n * 37) % 5400,
                5400,
                n % 40,
                0,
                "title " + std::to_string(movieID),
                "第" + std::to_string(n % 40 + 1) + "集"};
}

// ---- the object store ----

struct StoreSide {
    // Kept for the destructor, which deletes the files under this path.
    std::string path;
    PersistentStoreCoordinatorPtr coordinator;
    ManagedObjectContextPtr master;

    // Starts from an empty file and seeds it with one save: i = 0 gives movie id 1, i = 9999 gives
    // id 10000.
    explicit StoreSide(const std::string &file) : path(file) {
        removeStore(path);
        open();
        for (int i = 0; i < kRecords; ++i) apply(insert(), playFor(i + 1, i));
        save();
    }
    // The context goes before the coordinator it works through, and the files are deleted only
    // after both references are dropped.
    ~StoreSide() {
        master.reset();
        coordinator.reset();
        removeStore(path);
    }
    void open() {
        coordinator = PersistentStoreCoordinator::create(playRecordModel());
        ErrorPtr error;
        if (!coordinator->addSQLiteStore(path, &error)) {
            fprintf(stderr, "store: %s\n", error->description().c_str());
            abort();
        }
        master = ManagedObjectContext::create(ConcurrencyType::PrivateQueue);
        master->setPersistentStoreCoordinator(coordinator);
    }
    // Sets the two values that apply() leaves alone; location 1 is also what findOrCreate() and
    // newest30() look for. RawSide's INSERT writes the same two as constants. Callers follow with
    // apply() and, once per batch, save().
    ManagedObjectPtr insert() {
        ManagedObjectPtr o = master->insertNewObject("LMCDataRecordOnline");
        o->setValue("location", Value(1));
        o->setValue("playType", Value(0));
        return o;
    }
    // Static because it needs only the object: LogicSide seeds the logic's own store with it too.
    static void apply(const ManagedObjectPtr &o, const Play &p) {
        o->setValue("movieID", Value(p.movieID));
        o->setValue("playTime", Value(p.playTime));
        o->setValue("movieTiming", Value(p.movieTiming));
        o->setValue("movieLength", Value(p.movieLength));
        o->setValue("episodeIndex", Value(p.episodeIndex));
        o->setValue("partIndex", Value(p.partIndex));
        o->setValue("movieTitle", Value(p.title));
        o->setValue("chapterName", Value(p.chapter));
    }
    // Looks the record up by both keys, one result at most, and overwrites its eight values; with
    // no match, a new object takes them. Nothing is saved here: the caller chooses how many calls
    // share one save().
    void findOrCreate(int64_t movieID, int64_t n) {
        FetchRequest request("LMCDataRecordOnline");
        request.predicate = Predicate::withFormat("movieID == %@ AND location == %d", {Value(movieID), Value(1)});
        request.fetchLimit = 1;
        auto found = master->executeFetch(request);
        apply(found.empty() ? insert() : found.front(), playFor(movieID, n));
    }
    // A failed save aborts the process, so no timing is reported for work that was not stored.
    void save() {
        ErrorPtr error;
        if (!master->save(&error)) {
            fprintf(stderr, "save: %s\n", error->description().c_str());
            abort();
        }
    }
    // Fetches through the entity LMCDataRecord, not the online one that insert() names, and reads
    // every attribute so that the cost of getting the values out is part of the figure. The sum,
    // text by its size and anything else as 8, gives the caller a result that depends on each
    // value read.
    size_t newest30() {
        FetchRequest request("LMCDataRecord");
        request.predicate = Predicate::withFormat("location == %d", {Value(1)});
        request.sortDescriptors = {{"playTime", false}, {"playType", true}};
        request.fetchLimit = 30;
        size_t bytes = 0;
        for (const ManagedObjectPtr &o : master->executeFetch(request))
            for (const AttributeDescription *a : o->entity().attributes()) {
                Value v = o->value(a->name);
                bytes += v.isString() ? v.stringValue().size() : 8;
            }
        return bytes;
    }
};

// ---- SQLite directly ----

struct RawSide {
    // Kept for the destructor, which deletes the files under this path.
    std::string path;
    sqlite3 *db = nullptr;
    // Prepared once in the constructor and reused for the whole run, so the loops pay for binding
    // and stepping but not for parsing SQL. Each use must end with a reset before the next one
    // binds again.
    sqlite3_stmt *find = nullptr, *insertSt = nullptr, *update = nullptr, *newest = nullptr;
    std::vector<std::string> columns; // the same columns as the store's table

    // The order matters: the journal mode can't be changed inside a transaction, the statements
    // compile only once their table exists, and put() needs them for seeding. The 10,000 rows go
    // in as one transaction, as the store side seeds with one save.
    explicit RawSide(const std::string &file) : path(file) {
        removeStore(path);
        check(sqlite3_open(path.c_str(), &db));
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        // Takes the columns from the model instead of a written list, so a changed model changes
        // this table as well. Kinds other than Text and Double become INTEGER.
        const EntityDescription *online = playRecordModel()->entity("LMCDataRecordOnline");
        std::string create = "CREATE TABLE record (pk INTEGER PRIMARY KEY AUTOINCREMENT, ent INTEGER NOT NULL";
        for (const AttributeDescription &c : online->treeColumns()) {
            // The names are quoted here and in the SELECT below so that one that is also an SQL
            // keyword still works.
            columns.push_back(c.name);
            create += ", \"" + c.name + "\" " +
                      (c.kind == AttributeKind::Text ? "TEXT" : c.kind == AttributeKind::Double ? "REAL" : "INTEGER");
        }
        exec(create + ")");
        // The indexes of the play-record model (one table holds the three
        // kinds of record there too).
        exec("CREATE INDEX record_online ON record (movieID, location)");
        exec("CREATE INDEX record_local ON record (movieID, episodeIndex, location)");
        exec("CREATE INDEX record_wifi ON record (moviePath, location)");
        prepare(find, "SELECT pk FROM record WHERE movieID = ? AND location = ? LIMIT 1");
        prepare(insertSt, "INSERT INTO record (ent, location, playType, movieID, playTime, movieTiming, movieLength, "
                          "episodeIndex, partIndex, movieTitle, chapterName) VALUES (1, 1, 0, ?, ?, ?, ?, ?, ?, ?, ?)");
        prepare(update, "UPDATE record SET movieID = ?, playTime = ?, movieTiming = ?, movieLength = ?, "
                        "episodeIndex = ?, partIndex = ?, movieTitle = ?, chapterName = ? WHERE pk = ?");
        std::string select = "SELECT pk, ent";
        for (const std::string &c : columns) select += ", \"" + c + "\"";
        // No index begins with location or playTime, so SQLite reads through the table and sorts
        // for the newest 30; the time grows with the number of rows.
        prepare(newest, select + " FROM record WHERE location = ? ORDER BY playTime DESC, playType ASC LIMIT 30");
        exec("BEGIN");
        for (int i = 0; i < kRecords; ++i) put(playFor(i + 1, i), 0);
        exec("COMMIT");
    }
    // The statements are finalized first because sqlite3_close refuses a connection that still has
    // some. Finalizing a null statement does nothing.
    ~RawSide() {
        for (sqlite3_stmt *st : {find, insertSt, update, newest}) sqlite3_finalize(st);
        sqlite3_close(db);
        removeStore(path);
    }
    // Takes ROW and DONE as success along with OK, so one check serves open, exec, prepare and
    // step. Without a connection the message comes from the code itself.
    void check(int rc) {
        if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
            fprintf(stderr, "sqlite: %s\n", db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
            abort();
        }
    }
    void exec(const std::string &sql) { check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr)); }
    void prepare(sqlite3_stmt *&st, const std::string &sql) { check(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr)); }
    // Updates the row pk with the play, or inserts it when pk is 0.
    void put(const Play &p, int64_t pk) {
        // Row keys start at 1 in an AUTOINCREMENT table, which leaves 0 free to mean "no row".
        // Both statements number the eight values alike, so the binds below serve either; only
        // UPDATE has a ninth parameter, the key.
        sqlite3_stmt *st = pk ? update : insertSt;
        sqlite3_bind_int64(st, 1, p.movieID);
        sqlite3_bind_int64(st, 2, p.playTime);
        sqlite3_bind_int64(st, 3, p.movieTiming);
        sqlite3_bind_int64(st, 4, p.movieLength);
        sqlite3_bind_int64(st, 5, p.episodeIndex);
        sqlite3_bind_int64(st, 6, p.partIndex);
        // SQLITE_TRANSIENT makes SQLite copy the text, so the statement, which keeps its bindings
        // after the reset, holds no pointer into a Play that is gone.
        sqlite3_bind_text(st, 7, p.title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 8, p.chapter.c_str(), -1, SQLITE_TRANSIENT);
        if (pk) sqlite3_bind_int64(st, 9, pk);
        check(sqlite3_step(st));
        sqlite3_reset(st);
    }
    // Must run inside the caller's BEGIN and COMMIT to be part of a batch; alone, its write would
    // be a transaction of its own.
    void findOrCreate(int64_t movieID, int64_t n) {
        sqlite3_bind_int64(find, 1, movieID);
        sqlite3_bind_int64(find, 2, 1);
        // The key is read before the reset, which ends the row, and the reset comes before put()
        // so that no read is left open while the table is written.
        int64_t pk = sqlite3_step(find) == SQLITE_ROW ? sqlite3_column_int64(find, 0) : 0;
        sqlite3_reset(find);
        put(playFor(movieID, n), pk);
    }
    size_t newest30() {
        sqlite3_bind_int64(newest, 1, 1);
        size_t bytes = 0;
        while (sqlite3_step(newest) == SQLITE_ROW)
            for (int i = 2; i < sqlite3_column_count(newest); ++i)
                bytes += sqlite3_column_type(newest, i) == SQLITE_TEXT ? sqlite3_column_bytes(newest, i) : 8;
        sqlite3_reset(newest);
        return bytes;
    }
};

// One file per side for the whole run (made on first use).
StoreSide &store() {
    // Seeding happens in the first call, which the benchmarks make ahead of their timed loop. The
    // model's static is complete before this one is, so it is destroyed later and outlives the
    // side that uses it.
    static StoreSide side(gFolder + "/object_store_bench.sqlite");
    return side;
}
RawSide &raw() {
    static RawSide side(gFolder + "/object_store_bench_raw.sqlite");
    return side;
}

// Carries on across benchmarks and repeated runs, so each play is later than those before it.
int64_t gNext = 0;           // play counter, both sides
// Raised before use, so the first id is 10000001, far above the seeded ids and the imported ones
// (20000 to 29999).
int64_t gNewID = 10000000;   // movie ids never stored before

// The id always falls within 1 to 10000 (a counter of 10000 gives 1), so the lookup meets a seeded
// record and the loop measures find, update and save.
void BM_Store_FindOrCreateSave(benchmark::State &state) {
    StoreSide &s = store();
    for (auto _ : state) {
        ++gNext;
        s.findOrCreate(gNext % kRecords + 1, gNext);
        s.save();
    }
}

// BEGIN and COMMIT stand inside the loop so that every iteration pays for its own synced commit,
// the counterpart of a save per iteration.
void BM_SQLite_FindOrCreateSave(benchmark::State &state) {
    RawSide &r = raw();
    for (auto _ : state) {
        ++gNext;
        r.exec("BEGIN");
        r.findOrCreate(gNext % kRecords + 1, gNext);
        r.exec("COMMIT");
    }
}

void BM_Store_Fetch30Newest(benchmark::State &state) {
    StoreSide &s = store();
    for (auto _ : state) benchmark::DoNotOptimize(s.newest30());
}

void BM_SQLite_Fetch30Newest(benchmark::State &state) {
    RawSide &r = raw();
    for (auto _ : state) benchmark::DoNotOptimize(r.newest30());
}

// The single save after the inner loop spreads the cost of committing over 150 lookups; set
// against the one-record run, it shows what the save itself costs.
void BM_Store_FindOrCreate150(benchmark::State &state) {
    StoreSide &s = store();
    for (auto _ : state) {
        for (int i = 0; i < 150; ++i) {
            ++gNext;
            s.findOrCreate(gNext % kRecords + 1, gNext);
        }
        s.save();
    }
}

void BM_SQLite_FindOrCreate150(benchmark::State &state) {
    RawSide &r = raw();
    for (auto _ : state) {
        r.exec("BEGIN");
        for (int i = 0; i < 150; ++i) {
            ++gNext;
            r.findOrCreate(gNext % kRecords + 1, gNext);
        }
        r.exec("COMMIT");
    }
}

void BM_Store_Insert10000(benchmark::State &state) {
    StoreSide &s = store();
    for (auto _ : state) {
        // No lookup is made: the ids are new, so each iteration adds 10,000 records to the file
        // for good.
        for (int i = 0; i < kRecords; ++i) StoreSide::apply(s.insert(), playFor(++gNewID, i));
        s.save();
    }
}

void BM_SQLite_Insert10000(benchmark::State &state) {
    RawSide &r = raw();
    for (auto _ : state) {
        r.exec("BEGIN");
        // A key of 0 sends put() straight to its INSERT.
        for (int i = 0; i < kRecords; ++i) r.put(playFor(++gNewID, i), 0);
        r.exec("COMMIT");
    }
}

// ---- the play-record logic's merge and import ----

// The application's folders for the logic's shared store, with the model in
// its bundle and 10,000 online records of location 1 stored.
struct LogicSide {
    std::string root;
    std::shared_ptr<LMCoreDataHelper> helper;
    std::string answerFile;

    LogicSide() {
        root = gFolder + "/object_store_bench_app";
        // A folder left by an earlier run has to go first: copy_file fails when its target already
        // exists, and old records would add to the seeded ones.
        std::filesystem::remove_all(root);
        AppFolders::setRoot(root);
        AppFolders::create();
        std::filesystem::create_directories(root + "/Lumo.app");
        std::filesystem::copy_file(LUMO_PLAY_RECORD_MODEL, root + "/Lumo.app/iLumoHD.momd");
        Bundle::main().setBundlePath(root + "/Lumo.app");
        UserDefaults::standard().setPath(root + "/defaults.dat");
        // Folders, bundle path and defaults are all set by this point, ahead of the first use of
        // the shared helper.
        helper = LMCoreDataHelper::sharedInstance();
        auto master = helper->masterManagedObjectContext();
        for (int i = 0; i < kRecords; ++i) {
            ManagedObjectPtr o = master->insertNewObject("LMCDataRecordOnline");
            o->setValue("location", Value(1));
            o->setValue("playType", Value(0));
            o->setValue("upload", Value(true));
            StoreSide::apply(o, playFor(i + 1, i));
        }
        helper->saveMasterContext();

        // 150 "long" records of the member's list, as the cloud client writes them.
        Array records;
        for (int i = 0; i < 150; ++i) {
            // Steps of 61 spread the records over the store: ids 1, 62, 123 and so on up to 1 +
            // 149 * 61 = 9090. The product stays below 10,000, so no id repeats and each one is a
            // seeded record.
            const int64_t id = 1 + (i * 61) % kRecords;
            records.push_back(Value(Dictionary{
                {"viewtype", Value("long")}, {"movieid", Value(id)}, {"subid", Value(id * 10)},
                {"episodeid", Value(3)}, {"partindex", Value(1)}, {"vodaddress", Value("http://v/" + std::to_string(id))},
                {"movielength", Value(5400)}, {"movietiming", Value(1200 + i)}, {"playtime", Value(1700000000 + i)},
                {"movietitle", Value("title " + std::to_string(id))}, {"devicetype", Value("iPad")},
                {"charge", Value(0)}, {"movietype", Value("tv")}, {"chaptername", Value("第3集")},
                {"bigposter", Value("http://p/" + std::to_string(id))}, {"index", Value(i)}}));
        }
        std::string xml;
        // The content is a property list in spite of the file's .json ending; BM_SQLite_Merge150
        // reads it back with parsePropertyList.
        serializePropertyList(Value(records), xml);
        answerFile = root + "/tmp.json";
        writeFileAtomically(answerFile, xml);

        // The older history database.
        const std::string db = LMLogicPlayRecord::historyDatabasePath();
        // SQLite creates a missing file but not a missing folder.
        std::filesystem::create_directories(std::filesystem::path(db).parent_path());
        sqlite3 *h = nullptr;
        sqlite3_open(db.c_str(), &h);
        // The script ends with BEGIN, so the 10,000 inserts below share one transaction until the
        // COMMIT; without it each would be committed by itself.
        sqlite3_exec(h,
                     "CREATE TABLE vod_history_table (movie_id INTEGER, play_url TEXT, poster_path TEXT,"
                     " play_second INTEGER, time INTEGER, episode_index INTEGER, play_state INTEGER, title TEXT);"
                     "BEGIN",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(h, "INSERT INTO vod_history_table VALUES (?, ?, 'http://p/x.jpg', ?, ?, 2, 1, ?)", -1, &st,
                           nullptr);
        for (int i = 0; i < kRecords; ++i) {
            const std::string url = "http://m.example/a/detail/" + std::to_string(i) + ".html";
            // The title and the episode number are parted by one blank, on which the import
            // splits: i = 41 gives "title41 2".
            const std::string title = "title" + std::to_string(i) + " " + std::to_string(i % 40 + 1);
            // Ids from 20000 up lie outside the seeded 1 to 10000, so the first import finds none
            // of them among the seeded records.
            sqlite3_bind_int64(st, 1, 20000 + i);
            sqlite3_bind_text(st, 2, url.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(st, 3, i % 5400);
            sqlite3_bind_int64(st, 4, 1600000000 + i);
            sqlite3_bind_text(st, 5, title.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(h);
    }
};

LogicSide &logicSide() {
    static LogicSide side;
    return side;
}

// Each iteration merges the same answer file again, so from the second one on the store has
// already been through this merge.
void BM_Store_Merge150(benchmark::State &state) {
    LogicSide &l = logicSide();
    auto logic = LMLogicPlayRecord::sharedInstance();
    for (auto _ : state) logic->processPlayRecordJSONDataRecordsIntoCoreData(l.answerFile);
}

void BM_SQLite_Merge150(benchmark::State &state) {
    LogicSide &l = logicSide();
    RawSide &r = raw();
    for (auto _ : state) {
        // Reading and parsing stay inside the loop, since the logic is likewise handed only the
        // path of the file.
        std::ifstream in(l.answerFile, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        Value list;
        parsePropertyList(text.str(), list);
        r.exec("BEGIN");
        int64_t n = 0;
        for (const Value &rec : list.arrayValue()) {
            // playFor only fills in a complete Play; the lines below replace everything but the
            // movie id, already the record's own, and partIndex, which stays 0.
            Play p = playFor(rec["movieid"].intValue(), ++n);
            p.movieTiming = rec["movietiming"].intValue();
            p.playTime = rec["playtime"].intValue();
            p.movieLength = rec["movielength"].intValue();
            // The file counts episodes from 1 and the column from 0: episodeid 3 is stored as 2.
            p.episodeIndex = rec["episodeid"].intValue() - 1;
            p.title = rec["movietitle"].stringValue();
            p.chapter = rec["chaptername"].stringValue();
            // The lookup is written out here because findOrCreate() would store playFor's values
            // instead of those of the record.
            sqlite3_bind_int64(r.find, 1, p.movieID);
            sqlite3_bind_int64(r.find, 2, 1);
            const int64_t pk = sqlite3_step(r.find) == SQLITE_ROW ? sqlite3_column_int64(r.find, 0) : 0;
            sqlite3_reset(r.find);
            r.put(p, pk);
        }
        r.exec("COMMIT");
    }
}

void BM_Store_Import10000(benchmark::State &state) {
    // Called for its effect: the first call builds the folders, the seeded store and the history
    // database. Each import benchmark calls it, as a filter may run either one alone.
    logicSide();
    auto logic = LMLogicPlayRecord::sharedInstance();
    for (auto _ : state) logic->processSqliteDataIntoCoreData();
}

void BM_SQLite_Import10000(benchmark::State &state) {
    logicSide();
    RawSide &r = raw();
    for (auto _ : state) {
        sqlite3 *h = nullptr;
        // The history file has a connection of its own, so its rows can be read while the
        // transaction writes to the other database. Opened read-only, it is neither changed nor
        // created.
        sqlite3_open_v2(LMLogicPlayRecord::historyDatabasePath().c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *rows = nullptr;
        sqlite3_prepare_v2(h, "SELECT * FROM vod_history_table", -1, &rows, nullptr);
        r.exec("BEGIN");
        while (sqlite3_step(rows) == SQLITE_ROW) {
            // The column numbers follow the order in CREATE TABLE, as the query is SELECT *: 0
            // movie_id, 3 play_second, 4 time, 5 episode_index, 7 title. Reordering that table
            // means changing them here.
            Play p;
            p.movieID = sqlite3_column_int64(rows, 0);
            p.movieTiming = sqlite3_column_int64(rows, 3);
            p.playTime = sqlite3_column_int64(rows, 4);
            p.movieLength = 0;
            p.episodeIndex = sqlite3_column_int(rows, 5);
            p.partIndex = 0;
            // Copied into a string at once, because SQLite's pointer is valid only until the next
            // step.
            const std::string title = reinterpret_cast<const char *>(sqlite3_column_text(rows, 7));
            const size_t blank = title.find(' ');
            // "title41 2" becomes the title "title41" and the chapter "第2集".
            p.title = title.substr(0, blank);
            p.chapter = "第" + title.substr(blank + 1) + "集";
            sqlite3_bind_int64(r.find, 1, p.movieID);
            sqlite3_bind_int64(r.find, 2, 1);
            // In this table the first iteration inserts all 10,000 rows and the later ones find
            // and update them, so the reported time is a mean of both cases.
            const int64_t pk = sqlite3_step(r.find) == SQLITE_ROW ? sqlite3_column_int64(r.find, 0) : 0;
            sqlite3_reset(r.find);
            r.put(p, pk);
        }
        r.exec("COMMIT");
        sqlite3_finalize(rows);
        sqlite3_close(h);
    }
}

// Benchmarks run in the order they are registered here, so moving a line changes what the files
// hold when a later one starts.
BENCHMARK(BM_Store_Merge150)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Merge150)->Unit(benchmark::kMillisecond);
// A fixed count keeps the library from repeating the long import until it has enough time
// measured.
BENCHMARK(BM_Store_Import10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SQLite_Import10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The 10,000-insert runs come last: they grow both files.
BENCHMARK(BM_Store_FindOrCreateSave)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLite_FindOrCreateSave)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Store_Fetch30Newest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLite_Fetch30Newest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Store_FindOrCreate150)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_FindOrCreate150)->Unit(benchmark::kMillisecond);
// Five iterations add 50,000 records to each side; a count chosen by the library would leave the
// final size open.
BENCHMARK(BM_Store_Insert10000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SQLite_Insert10000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv) {
    // Initialize takes the benchmark library's own flags out of argv, so it must run before
    // argv[1] is read as the folder.
    benchmark::Initialize(&argc, argv);
    gFolder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // LogicSide leaves its folder behind, so it is deleted here; if no run used it, there is
    // nothing to remove and no error. The other two sides delete their files when their statics
    // are destroyed after main returns.
    std::filesystem::remove_all(gFolder + "/object_store_bench_app");
    return 0;
}
