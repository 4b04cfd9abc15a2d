/*
 * Opens SQLite-backed store files and checks what a new file receives, which error an unusable
 * file produces, and that a locked file is told apart from a damaged one. Every test works in its
 * own scratch folder and opens files through the fixture's Stack. Plain SQLite calls and direct
 * writes stand beside it, to prepare awkward files or to look at a result from outside. Stacks
 * that prepare a file live in an inner scope or a temporary, so they are gone before the next step
 * touches that file.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>

#include "platform/store/store_error.h"
#include "store_fixture.h"

using namespace platform;
using namespace store_test;

namespace {

// The generator's sequence is fixed by the standard, so one seed gives the same bytes on each run
// and a failing case can be repeated. The cast keeps the low eight bits of a 32-bit output.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char &c : out) c = static_cast<char>(gen());
    return out;
}

// The expectation does not stop the test, so after an unexpected success the returned pointer may
// be null. Callers assert on it before reading the code.
ErrorPtr openError(const std::string &path, int busyTimeoutMs = 1000) {
    Stack s(path, busyTimeoutMs);
    EXPECT_FALSE(s.ok()) << path;
    return s.error;
}

} // namespace

TEST(StoreOpen, NewFileGetsTheSchemaAndTheModelsMetadata) {
    ScratchDir dir;
    const std::string path = dir.file("new.sqlite");
    {
        Stack s(path);
        ASSERT_TRUE(s.ok()) << s.error->description();
        auto stores = s.coordinator->persistentStores();
        ASSERT_EQ(stores.size(), 1u);
        EXPECT_EQ(stores[0]->path(), path);
        EXPECT_EQ(stores[0]->metadata()["modelName"], Value("TestModel"));
        EXPECT_EQ(stores[0]->metadata()["modelVersion"], Value(testModel()->versionHash()));
        ErrorPtr error;
        // A coordinator that already has its store turns down another as an invalid request, which
        // is a different code from those for bad files.
        EXPECT_FALSE(s.coordinator->addSQLiteStore(dir.file("second.sqlite"), &error));
        EXPECT_EQ(error->code(), kStoreErrorInvalidRequest);
        s.master->insertNewObject("Batch");
        ASSERT_TRUE(s.master->save());
        EXPECT_TRUE(s.coordinator->removePersistentStore(stores[0]));
        EXPECT_TRUE(s.coordinator->persistentStores().empty());
    }
    // The file is in write-ahead-log mode with the model's indexes.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    // Write-ahead logging is recorded in the database file itself, so an unrelated connection that
    // merely asks for the mode sees it.
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), "wal");
    sqlite3_finalize(st);
    // Online is the entity that declares an index in the test model. The index's name in the file
    // is pinned here, so changing how names are built breaks this check.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'Z_Online_1'",
                                 -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 1);
    sqlite3_finalize(st);
    sqlite3_close(db);
    EXPECT_TRUE(Stack(path).ok()); // and opens again
}

TEST(StoreOpen, FailuresSayWhyAndTellContentFromAccess) {
    ScratchDir dir;
    struct Case {
        const char *name;
        // Null means nothing is prepared: the path then points into a folder that was not created.
        std::function<void(const std::string &path)> prepare;
        StoreErrorCode code;
        // True when the file's contents are at fault, false when the file could not be reached.
        bool content;
    };
    const Case cases[] = {
        {"random bytes", [](const std::string &p) { writeFile(p, randomBytes(4096, 1)); }, kStoreErrorNotADatabase, true},
        {"a text file", [](const std::string &p) { writeFile(p, std::string(5000, 'x')); }, kStoreErrorNotADatabase, true},
        {"another version of the model",
         [](const std::string &p) {
             // Keeps the name TestModel but changes the entities and the kind of batch, so a
             // matching name alone must not be enough to open the file.
             auto other = ManagedObjectModel::fromJSON(
                 R"({"name":"TestModel","entities":[{"name":"Batch","attributes":[{"name":"batch","kind":"text"}]}]})");
             ASSERT_TRUE(Stack(p, 1000, other).ok());
         },
         kStoreErrorIncompatibleModel, true},
        {"another model",
         [](const std::string &p) {
             auto other = ManagedObjectModel::fromJSON(R"({"name":"Other","entities":[{"name":"A"}]})");
             ASSERT_TRUE(Stack(p, 1000, other).ok());
         },
         kStoreErrorIncompatibleModel, true},
        {"another program's database",
         [](const std::string &p) { ASSERT_EQ(rawExec(p, "CREATE TABLE t (x); INSERT INTO t VALUES (1)"), SQLITE_OK); },
         kStoreErrorIncompatibleModel, true},
        {"damaged pages",
         [](const std::string &p) {
             {
                 Stack s(p);
                 ASSERT_TRUE(s.ok());
                 // Titles alone come to 2000 * 40 = 80,000 bytes, so the file reaches well past
                 // the region overwritten below, which ends at (3 + 8) * 4096 = 45,056.
                 for (int i = 0; i < 2000; ++i) {
                     auto o = s.master->insertNewObject("Online");
                     o->setValue("title", Value(std::string(40, 'a' + i % 26)));
                     o->setValue("movieID", Value(i));
                 }
                 ASSERT_TRUE(s.master->save());
             }
             // Keep the header page, overwrite pages further in.
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             // Starts at byte 12,288. With the header left intact the file still passes for a
             // database, which is why the expected code is corrupt and not "not a database".
             f.seekp(3 * 4096);
             const std::string junk = randomBytes(8 * 4096, 2);
             f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         },
         kStoreErrorCorrupt, true},
        {"a folder that does not exist", nullptr, kStoreErrorIO, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path =
            c.prepare ? dir.file(std::string(c.name) + ".sqlite") : dir.file("missing/folder/store.sqlite");
        if (c.prepare) c.prepare(path);
        ErrorPtr error = openError(path);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), kStoreErrorDomain);
        EXPECT_EQ(error->code(), c.code) << error->description();
        EXPECT_EQ(isStoreContentError(error), c.content);
        EXPECT_EQ(error->userInfo().at("path"), Value(path));
    }
}

TEST(StoreOpen, AFileLockedByAnotherConnectionIsBusyNotBroken) {
    ScratchDir dir;
    const std::string path = dir.file("held.sqlite");
    {
        Stack s(path);
        ASSERT_TRUE(s.ok());
        // Gives the holder's UPDATE a row to change, and is the row counted at the end.
        s.master->insertNewObject("Batch")->setValue("batch", Value(1));
        ASSERT_TRUE(s.master->save());
    }
    // Exclusive locking mode: the holder keeps the file locked after a write.
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; UPDATE \"Batch\" SET item = 1", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    // The lock is held for the whole attempt, so a longer wait would only slow the test down.
    ErrorPtr error = openError(path, 20);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kStoreErrorBusy) << error->description();
    EXPECT_FALSE(isStoreContentError(error));
    // Closing releases the lock. The same path must then open with its row still there, which
    // shows that the refused attempt left the contents alone.
    sqlite3_close(holder);
    Stack s(path);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.master->executeFetch(request("Batch")).size(), 1u);
}
