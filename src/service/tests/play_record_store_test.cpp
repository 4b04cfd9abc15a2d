// The play-record store: its stack and file, the record classes and the
// list state, on real SQLite files in the sandbox.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "platform/foundation/environment.h"
#include "platform/store/store_error.h"
#include "service/MediaRecord/LMCDataRecord.h"
#include "service/MediaRecord/LMCoreDataHelper.h"
#include "service/MediaRecord/LMDataPlayRecord.h"
#include "service_fixture.h"

using namespace platform;
using service_test::Sandbox;
using service_test::ScopedRoot;

namespace {

// Runs the store on real SQLite files and checks opening, saving, the replacing of unusable files,
// the rules by which records are found, copied and filled, and the list state. PlayRecordStoreTest
// works on the shared helper and empties it before each test, while the opening tests build their
// own LMCoreDataHelper under a separate root set by ScopedRoot. A second helper on the same path
// serves as an independent reader, since it sees only what has reached the file. This executable
// can also be started as a second process that keeps the store locked, which the environment
// variable named here turns on.
constexpr const char *kHolderEnv = "LUMO_SERVICE_STORE_HOLDER";

// A second program holding the store: started as this executable with the
// variable set, it opens the file in exclusive locking mode, writes (which
// takes the lock and keeps it), says "ready" and waits for its input to end.
const bool g_holder = [] {
    // The initialiser of this constant runs before main, so a process started as the holder never
    // gets as far as running a test. Without the variable it returns false and the tests run as
    // usual.
    const char *path = std::getenv(kHolderEnv);
    if (!path) return false;
    sqlite3 *db = nullptr;
    if (sqlite3_open(path, &db) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; UPDATE \"LMCDataBase\" SET location = location", nullptr,
                     nullptr, nullptr) != SQLITE_OK)
        _exit(2);
    // A plain write has no buffer, so the parent gets the six bytes at once, and only after the
    // lock is held. If a step fails before this, the process ends silently and the parent's read
    // gives 0 instead of 6.
    if (write(1, "ready\n", 6) != 6) _exit(3);
    char c;
    // read() returns 0 when the last writing end of the pipe is closed; that is the parent's
    // signal to let go of the file.
    while (read(0, &c, 1) > 0) {
    }
    sqlite3_close(db);
    // _exit leaves at once, without going on to main or running destructors of static objects.
    _exit(0);
}();

std::string storeFileUnder(const std::string &root) { return root + "/Documents/_lumo_db_/iLumoHD.sqlite"; }

void writeBytes(const std::string &path, const std::string &bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string randomBytes(size_t n) {
    // The seed is fixed, so each run writes the same bytes.
    std::mt19937 gen(7);
    std::string out(n, '\0');
    for (char &c : out) c = static_cast<char>(gen());
    return out;
}

// Online records with a movie id and a title, saved in a helper's master context.
void addRecords(LMCoreDataHelper &helper, std::initializer_list<int> movieIDs) {
    auto master = helper.masterManagedObjectContext();
    ASSERT_TRUE(master);
    master->performAndWait([&] {
        for (int id : movieIDs) {
            auto r = master->insertNewObject<LMCDataRecordOnline>("LMCDataRecordOnline");
            r->setMovieID(Value(id));
            r->setLocation(Value(1));
            r->setMovieTitle(Value("title " + std::to_string(id)));
        }
    });
    // The save comes after the block has finished, so all the records go into one save. A failure
    // does not show here: it is logged, and the changes stay in the context.
    helper.saveMasterContext();
}

// A missing master context also gives 0, so a test that must tell this from an empty store checks
// the context itself.
size_t onlineCount(LMCoreDataHelper &helper) {
    auto master = helper.masterManagedObjectContext();
    size_t n = 0;
    if (master) master->performAndWait([&] { n = master->executeFetch(FetchRequest("LMCDataRecordOnline")).size(); });
    return n;
}

// The shared stack, emptied before each test.
class PlayRecordStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        helper = LMCoreDataHelper::sharedInstance();
        master = helper->masterManagedObjectContext();
        ASSERT_TRUE(master);
        master->performAndWait([&] {
            // The rollback comes first: changes an earlier test left unsaved would otherwise be
            // written by the save at the end of this setup.
            master->rollback();
            helper->deleteObjectsInEntity("LMCDataBase", nullptr, master);
            helper->deleteObjectsInEntity("MediaRecord", nullptr, master);
        });
        helper->saveMasterContext();
    }
    std::shared_ptr<LMCoreDataHelper> helper;
    ManagedObjectContextPtr master;
};

} // namespace

TEST_F(PlayRecordStoreTest, TheStackLivesInDocumentsAndSavesThroughTheMaster) {
    EXPECT_EQ(helper->storePath(), storeFileUnder(Sandbox::instance().root()));
    EXPECT_EQ(helper->masterManagedObjectContext(), master); // made once
    EXPECT_EQ(helper->applicationDocumentsDirectory(), Sandbox::instance().root() + "/Documents");
    EXPECT_EQ(helper->applicationLibraryDirectory(), Sandbox::instance().root() + "/Library");
    auto background = helper->backgroundManagedObjectContext();
    ASSERT_TRUE(background);
    EXPECT_EQ(background->parentContext(), master);
    EXPECT_EQ(background->concurrencyType(), ConcurrencyType::PrivateQueue);
    auto mainContext = helper->newManagedObjectContext();
    EXPECT_EQ(mainContext->parentContext(), master);
    EXPECT_EQ(mainContext->concurrencyType(), ConcurrencyType::MainQueue);
    // Each call makes a new context, unlike the master and its single shared instance.
    EXPECT_NE(helper->newManagedObjectContext(), mainContext);

    // The background context's save reaches the master, the master's the file.
    background->performAndWait([&] {
        auto r = background->insertNewObject<LMCDataRecordWifi>("LMCDataRecordWifi");
        r->setMoviePath(Value("/w/a.mkv"));
        r->setLocation(Value(1));
    });
    helper->saveBackgroundContext();
    // Saving a child context only hands its changes to the parent. The master now has changes of
    // its own, and the file has nothing yet.
    EXPECT_TRUE(master->hasChanges());
    auto wifi = helper->firstObjectInEntity("LMCDataRecordWifi",
                                            Predicate::withFormat("moviePath == %@ AND location == %d ",
                                                                  {Value("/w/a.mkv"), Value(1)}));
    ASSERT_TRUE(wifi);
    // The id stays temporary until the record is written to the store; the save of the master
    // below makes it permanent.
    EXPECT_TRUE(wifi->objectID()->isTemporaryID());
    helper->saveMasterContext();
    EXPECT_FALSE(wifi->objectID()->isTemporaryID());

    // This stack shares no context with the first, so finding the record here proves that it was
    // written to the file.
    LMCoreDataHelper other; // a second stack on the same file
    ASSERT_TRUE(other.firstObjectInEntity("LMCDataRecordWifi", nullptr));
    EXPECT_EQ(other.storePath(), helper->storePath());

    // Deleting by predicate leaves the changes to be saved.
    addRecords(*helper, {1, 2, 3});
    helper->deleteObjectsInEntity("LMCDataRecordOnline", Predicate::withFormat("movieID == %@", {Value(2)}), master);
    EXPECT_TRUE(master->hasChanges());
    // The deletion exists only in the master so far, so the second stack still counts 3; after the
    // save it counts 2.
    EXPECT_EQ(onlineCount(other), 3u);
    helper->saveMasterContext();
    EXPECT_EQ(onlineCount(other), 2u);
}

TEST_F(PlayRecordStoreTest, AFailedSaveIsLoggedAndKeptForTheNextSave) {
    addRecords(*helper, {1});
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(helper->storePath().c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without waiting for a first write, so the
    // save below cannot write while it is held.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    testing::internal::CaptureStderr();
    addRecords(*helper, {2});
    const std::string log = testing::internal::GetCapturedStderr();
    // Code 5 is SQLITE_BUSY: the file is locked, not damaged.
    EXPECT_NE(log.find("Could not save master context due to Error Domain=LumoStoreErrorDomain Code=5"),
              std::string::npos)
        << log;
    EXPECT_TRUE(master->hasChanges());
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // With the lock released, the same pending changes are saved; record 2 is not inserted again.
    helper->saveMasterContext();
    EXPECT_FALSE(master->hasChanges());
    LMCoreDataHelper reader;
    EXPECT_EQ(onlineCount(reader), 2u);
}

TEST(PlayRecordStoreOpening, UnusableFilesAreReplacedByAnEmptyStore) {
    struct Case {
        const char *name;
        std::function<void(const std::string &root, const std::string &file)> prepare;
        const char *logged;
    };
    const Case cases[] = {
        {"random bytes",
         [](const std::string &, const std::string &file) {
             writeBytes(file, randomBytes(4096));
             // Stale companions of an older file must not survive either.
             writeBytes(file + "-wal", randomBytes(8192));
             writeBytes(file + "-shm", randomBytes(32768));
         },
         "Code=2"},
        {"another version of the model",
         [](const std::string &, const std::string &file) {
             // The file is a sound SQLite store, but made with a model of one entity and one
             // attribute, so it is refused for its model and not for its content.
             auto older = ManagedObjectModel::fromJSON(
                 R"({"name":"iLumoHD","entities":[{"name":"LMCDataBase","attributes":[{"name":"movieTitle","kind":"text"}]}]})");
             auto coordinator = PersistentStoreCoordinator::create(older);
             std::filesystem::create_directories(std::filesystem::path(file).parent_path());
             ASSERT_TRUE(coordinator->addSQLiteStore(file));
         },
         "Code=4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Adding 5 skips the characters "Code=", so the two roots are named replace-2 and
        // replace-4 and the cases do not share files.
        const std::string root = Sandbox::instance().makeRoot(std::string("replace-") + (c.logged + 5));
        ScopedRoot scoped(root);
        const std::string file = storeFileUnder(root);
        c.prepare(root, file);
        // Read before the helper opens the store. It is empty when there is no such file, and then
        // the comparison further down is skipped.
        const std::string staleWal = readBytes(file + "-wal");

        LMCoreDataHelper helper;
        testing::internal::CaptureStderr();
        auto master = helper.masterManagedObjectContext();
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(master);
        EXPECT_NE(log.find("Unresolved error Error Domain=LumoStoreErrorDomain " + std::string(c.logged)),
                  std::string::npos)
            << log;
        EXPECT_EQ(onlineCount(helper), 0u);
        if (!staleWal.empty()) {
            // If the old -wal file stayed beside the new store, SQLite could try to use it with a
            // database it does not belong to.
            EXPECT_NE(readBytes(file + "-wal"), staleWal);
        }
        addRecords(helper, {5});
        // Counting through a second stack shows that record 5 reached the new file and is not only
        // in the first helper's memory.
        LMCoreDataHelper reopened;
        EXPECT_EQ(onlineCount(reopened), 1u); // a working store
    }
}

TEST(PlayRecordStoreOpening, AFileHeldByAnotherProgramIsKept) {
    const std::string root = Sandbox::instance().makeRoot("held");
    ScopedRoot scoped(root);
    const std::string file = storeFileUnder(root);
    {
        // The inner scope ends this stack before the holder starts, so that the two do not compete
        // for the file.
        LMCoreDataHelper first;
        addRecords(first, {1, 2});
    }
    // The holder takes the file.
    int in[2], out[2];
    // The first pipe becomes the holder's input, used to tell it to stop, and the second its
    // output, which carries the ready message.
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The holder must not keep the writing end of its own input. If it did, closing the parent's
    // end would never end its read loop, and waitpid would wait forever.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The environment list only points into this string, so it has to live until the process has
    // been started.
    const std::string env = std::string(kHolderEnv) + "=" + file;
    std::vector<char *> envp;
    // The holder gets the whole environment of this process plus one entry. The list must end with
    // a null pointer, which is added last.
    for (char **e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(const_cast<char *>(env.c_str()));
    envp.push_back(nullptr);
    // On Linux this path names the running program, so the holder is the same executable wherever
    // it was built.
    char exe[] = "/proc/self/exe";
    char *argv[] = {exe, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // Without closing its own copy of the writing end, the parent would block in the read below if
    // the holder ended early, instead of seeing the end of the pipe.
    close(out[1]);
    char ready[6] = {};
    // The message is sent only after the lock is taken, so from here on the file is surely held.
    ASSERT_EQ(read(out[0], ready, sizeof ready), 6) << "the holder did not start";

    {
        LMCoreDataHelper blocked;
        testing::internal::CaptureStderr();
        auto master = blocked.masterManagedObjectContext();
        const std::string log = testing::internal::GetCapturedStderr();
        // Code 5 means busy. The codes 2 and 4 of the test before lead to a new empty store, but
        // here the file is in order and replacing it would lose the history.
        EXPECT_NE(log.find("Unresolved error Error Domain=LumoStoreErrorDomain Code=5"), std::string::npos) << log;
        ASSERT_TRUE(master); // a stack without a store
        // A fetch on a stack without a store gives a null result, so callers must be ready for one
        // even though the master context exists.
        EXPECT_EQ(blocked.firstObjectInEntity("LMCDataRecordOnline", nullptr), nullptr);
        EXPECT_TRUE(std::filesystem::exists(file));
    }
    // This ends the holder's read loop; it then closes the database and exits.
    close(in[1]);
    close(out[0]);
    int status = 0;
    // Waiting for the process to end makes sure its lock is gone before the store is opened again.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    LMCoreDataHelper after;
    // Records 1 and 2 were written by the first stack, so the failed opening in between neither
    // replaced nor emptied the file.
    EXPECT_EQ(onlineCount(after), 2u); // the history is still there
}

TEST(PlayRecordStoreOpening, AFolderThatCannotBeMadeLeavesNoStore) {
    const std::string root = Sandbox::instance().makeRoot("nofolder");
    // The folder is replaced by a plain file of the same name, so no folder can be created below
    // it, whatever rights the test runs with.
    std::filesystem::remove_all(root + "/Documents");
    writeBytes(root + "/Documents", "a file where the folder should be");
    ScopedRoot scoped(root);
    LMCoreDataHelper helper;
    testing::internal::CaptureStderr();
    auto master = helper.masterManagedObjectContext();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Create _lumo_db_ directory failed!"), std::string::npos) << log;
    EXPECT_NE(log.find("Unresolved error"), std::string::npos) << log;
    ASSERT_TRUE(master);
    EXPECT_EQ(helper.firstObjectInEntity("LMCDataRecordOnline", nullptr), nullptr);
    // The replacing of unusable files must not reach up to this one; its content is compared to
    // show that it was left alone.
    EXPECT_EQ(readBytes(root + "/Documents"), "a file where the folder should be");
}

TEST_F(PlayRecordStoreTest, NewEntityFindsByKeyOrInsertsAnEmptyRecord) {
    auto created = LMCDataRecordOnline::newEntityWith(Value(10));
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->isInserted());
    EXPECT_EQ(created->managedObjectContext(), master);
    // Not even the key passed to newEntityWith is set on a new record, so the caller has to fill
    // in the key itself.
    for (const AttributeDescription *a : created->entity().attributes())
        EXPECT_TRUE(created->value(a->name).isNil()) << a->name;
    created->setMovieID(Value(10));
    // The location belongs to the search as well: without the 1, the record would not be found
    // again by its movie id.
    created->setLocation(Value(1));
    created->setMovieTitle(Value("ten"));
    helper->saveMasterContext();

    auto found = LMCDataRecordOnline::newEntityWith(Value(10));
    EXPECT_EQ(found, created);
    // A lookup that finds a record changes nothing in it, so it causes no needless save.
    EXPECT_FALSE(found->hasChanges());
    EXPECT_EQ(found->movieTitle(), Value("ten"));
    auto other = LMCDataRecordOnline::newEntityWith(Value(11));
    EXPECT_NE(other, created);
    EXPECT_TRUE(other->movieID().isNil()); // nothing set

    // A record of another location is not the key's record.
    created->setLocation(Value(2));
    // The movie id is still 10 but the location is now 2, so a new record is made. The change was
    // not saved, which shows that the search sees pending values.
    EXPECT_NE(LMCDataRecordOnline::newEntityWith(Value(10)), created);

    auto local = LMCDataRecordVodLocal::newEntityWith(Value(10), Value(3));
    local->setMovieID(Value(10));
    local->setEpisodeIndex(Value(3));
    local->setLocation(Value(1));
    // None of these records has been saved; they are found through their values in the context,
    // here by movie id and episode index together.
    EXPECT_EQ(LMCDataRecordVodLocal::newEntityWith(Value(10), Value(3)), local);
    EXPECT_NE(LMCDataRecordVodLocal::newEntityWith(Value(10), Value(4)), local);
    auto wifi = LMCDataRecordWifi::newEntityWith(Value("/v/a.mp4"));
    wifi->setMoviePath(Value("/v/a.mp4"));
    wifi->setLocation(Value(1));
    EXPECT_EQ(LMCDataRecordWifi::newEntityWith(Value("/v/a.mp4")), wifi);
    EXPECT_NE(LMCDataRecordWifi::newEntityWith(Value("/v/b.mp4")), wifi);
}

TEST_F(PlayRecordStoreTest, CopyingRecordsByTheAlwaysAndWhenSetTable) {
    struct Rule {
        const char *entity;
        // Fields in always are copied even when the source has nil, which clears them in the
        // target. Those in whenSet are copied only when the source has a value. A field in neither
        // set must never change.
        std::set<std::string> always, whenSet;
        std::function<void(ManagedObject &to, const ManagedObject &from)> copy;
    };
    const Rule rules[] = {
        {"LMCDataRecordOnline",
         {"movieTitle", "movieID", "movieLength", "movieTiming", "viewType", "charge", "playTime", "playURL",
          "posterURL", "partIndex"},
         {"version", "episodeIndex", "movieType", "chapterName", "copyright", "subMovieID", "dateOnShow"},
         [](ManagedObject &to, const ManagedObject &from) {
             static_cast<LMCDataRecordOnline &>(to).setPropertiesWith(static_cast<const LMCDataRecordOnline &>(from));
         }},
        {"LMCDataRecordVodLocal",
         {"movieID", "movieTitle", "movieTiming", "playTime", "moviePath", "movieLength"},
         {"episodeIndex", "partIndex"},
         [](ManagedObject &to, const ManagedObject &from) {
             static_cast<LMCDataRecordVodLocal &>(to).setPropertiesWith(
                 static_cast<const LMCDataRecordVodLocal &>(from));
         }},
        {"LMCDataRecordWifi",
         {"movieTitle", "movieLength", "movieTiming", "playTime", "moviePath"},
         {"subtitlePath", "subtitleOption"},
         [](ManagedObject &to, const ManagedObject &from) {
             static_cast<LMCDataRecordWifi &>(to).setPropertiesWith(static_cast<const LMCDataRecordWifi &>(from));
         }},
    };
    // The records live in a context of their own and are rolled back at the end, so neither the
    // master nor the file sees them.
    auto scratch = helper->newManagedObjectContext();
    // Each field gets a value that differs by field and by seed, so a wrong or missing copy shows.
    // For a number in column 3, seed 1 gives 31 and seed 2 gives 32; a boolean is true for 1 and
    // false for 2.
    auto fill = [](ManagedObject &o, int seed) {
        for (const AttributeDescription *a : o.entity().attributes()) {
            if (a->kind == AttributeKind::Text) o.setValue(a->name, Value(a->name + std::to_string(seed)));
            else if (a->kind == AttributeKind::Boolean) o.setValue(a->name, Value(seed % 2 == 1));
            else o.setValue(a->name, Value(static_cast<int>(a->column) * 10 + seed));
        }
    };
    for (const Rule &rule : rules) {
        SCOPED_TRACE(rule.entity);
        auto target = scratch->insertNewObject(rule.entity);
        auto empty = scratch->insertNewObject(rule.entity);
        auto full = scratch->insertNewObject(rule.entity);
        fill(*target, 1);
        fill(*full, 2);
        // The values are kept before the first copy, as both loops below compare the untouched
        // fields with them.
        std::map<std::string, Value> old;
        for (const AttributeDescription *a : target->entity().attributes()) old[a->name] = target->value(a->name);

        // From a record with nothing set: the always-copied fields are
        // cleared, the others kept.
        rule.copy(*target, *empty);
        for (const AttributeDescription *a : target->entity().attributes()) {
            if (rule.always.count(a->name)) {
                EXPECT_TRUE(target->value(a->name).isNil()) << a->name;
            } else {
                EXPECT_EQ(target->value(a->name), old[a->name]) << a->name;
            }
        }
        // From a full record: every copied field takes its value; the rest
        // (type, location, finished, device, upload ...) stays.
        rule.copy(*target, *full);
        // The target comes from the copy before, with its always fields cleared, so a value found
        // in them now can only come from the full record.
        for (const AttributeDescription *a : target->entity().attributes()) {
            if (rule.always.count(a->name) || rule.whenSet.count(a->name)) {
                EXPECT_EQ(target->value(a->name), full->value(a->name)) << a->name;
            } else {
                EXPECT_EQ(target->value(a->name), old[a->name]) << a->name;
            }
        }
    }
    scratch->rollback();
}

TEST_F(PlayRecordStoreTest, OnlineRecordFromACloudDictionary) {
    auto scratch = helper->newManagedObjectContext();
    auto record = scratch->insertNewObject<LMCDataRecordOnline>("LMCDataRecordOnline");
    // Every key of the table.
    const Dictionary full{
        {"movieid", Value(123)},          {"movietitle", Value("Title")},   {"posterurl", Value("http://p/1.jpg")},
        {"submovieid", Value("456")},     {"playtime", Value(1400000000)},  {"movietiming", Value(30)},
        {"movielength", Value(3600)},     {"playurl", Value("http://v/1")}, {"devicetype", Value("pc")},
        {"copyright", Value("c")},        {"charge", Value(1)},             {"viewtype", Value("long")},
        {"version", Value("v1")},         {"episodeindex", Value(4)},       {"movietype", Value("tv")},
        {"chaptername", Value("Finale")}, {"dateonshow", Value("2013-01-02")}, {"partindex", Value(1)},
        {"index", Value(0)}, // not a key of the table: ignored
    };
    record->setValuesForKeysWithDictionary(full);
    // Keys are all lower case in the dictionary and become the attribute names of the record. The
    // submovieid arrives as the text "456" and is stored as the number 456, as the field is
    // numeric.
    const std::pair<const char *, Value> expected[] = {
        {"movieID", Value(123)},         {"movieTitle", Value("Title")},    {"posterURL", Value("http://p/1.jpg")},
        {"subMovieID", Value(456)},      {"playTime", Value(1400000000)},   {"movieTiming", Value(30)},
        {"movieLength", Value(3600)},    {"playURL", Value("http://v/1")},  {"deviceType", Value("pc")},
        {"copyright", Value("c")},       {"charge", Value(1)},              {"viewType", Value("long")},
        {"version", Value("v1")},        {"episodeIndex", Value(4)},        {"movieType", Value("tv")},
        {"chapterName", Value("Finale")}, {"dateOnShow", Value("2013-01-02")}, {"partIndex", Value(1)},
    };
    for (const auto &[key, value] : expected) EXPECT_EQ(record->value(key), value) << key;

    // Only the keys present change.
    std::map<std::string, Value> before;
    // The fields are read again after the first fill, so the loop below can show that a short
    // dictionary leaves the other keys as they were.
    for (const AttributeDescription *a : record->entity().attributes()) before[a->name] = record->value(a->name);
    record->setValuesForKeysWithDictionary({{"movieid", Value(77)}, {"playtime", Value(1500000000)}});
    for (const AttributeDescription *a : record->entity().attributes()) {
        if (a->name == "movieID") {
            EXPECT_EQ(record->movieID(), Value(77));
        } else if (a->name == "playTime") {
            EXPECT_EQ(record->playTime(), Value(1500000000));
        } else {
            EXPECT_EQ(record->value(a->name), before[a->name]) << a->name;
        }
    }

    // Re-decoded texts: UTF-8 bytes that arrived as Latin-1 characters.
    auto asLatin1 = [](const std::string &utf8) {
        // Each byte from 0x80 up is treated as a character of its own and written as two bytes of
        // UTF-8. The first byte of 第, 0xE7, becomes 0xC3 0xA7: 0xE7 >> 6 is 3, and 0xE7 & 0x3F is
        // 0x27.
        std::string out;
        for (unsigned char b : utf8) {
            if (b < 0x80) out += static_cast<char>(b);
            else {
                out += static_cast<char>(0xC0 | (b >> 6));
                out += static_cast<char>(0x80 | (b & 0x3F));
            }
        }
        return out;
    };
    record->setValuesForKeysWithDictionary({{"chaptername", Value(asLatin1("第12集"))},
                                            {"movietitle", Value(asLatin1("名字 A"))},
                                            {"version", Value("\xC3\x84")}, // Ä alone is no UTF-8 once re-read
                                            {"copyright", Value(asLatin1("第"))}}); // not re-decoded
    EXPECT_EQ(record->chapterName(), Value("第12集"));
    EXPECT_EQ(record->movieTitle(), Value("名字 A"));
    EXPECT_EQ(record->version(), Value("\xC3\x84"));
    EXPECT_EQ(record->copyright(), Value(asLatin1("第")));
    record->setValuesForKeysWithDictionary({{"version", Value("第")}, {"chaptername", Value(12)}});
    EXPECT_EQ(record->version(), Value("第")); // characters above U+00FF: kept as they came
    // A number given for a text field is turned into text, here 12 into "12".
    EXPECT_EQ(record->chapterName(), Value("12"));

    // A null clears; a value of the wrong kind is refused and the field kept.
    testing::internal::CaptureStderr();
    record->setValuesForKeysWithDictionary({{"copyright", Value()}, {"movielength", Value("long")}});
    // The refusal is logged under the attribute name movieLength, not under the dictionary key
    // movielength.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("movieLength"), std::string::npos);
    EXPECT_TRUE(record->copyright().isNil());
    // The 3600 from the first dictionary is still there: a refused value neither clears the field
    // nor stops the null before it from taking effect.
    EXPECT_EQ(record->movieLength(), Value(3600));
    scratch->rollback();
}

TEST_F(PlayRecordStoreTest, LatestPlayRecordNameOverTheThreeKinds) {
    auto state = LMDataPlayRecord::sharedInstance();
    // An empty store gives an empty string, while a latest record without a title gives no value
    // at all, as checked further down.
    EXPECT_EQ(state->lattestPlayRecordName(), ""); // empty store
    master->performAndWait([&] {
        auto add = [&](const char *entity, const char *title, int playTime, int playType, int location) {
            auto r = master->insertNewObject<LMCDataRecord>(entity);
            r->setMovieTitle(Value(title));
            r->setPlayTime(Value(playTime));
            r->setPlayType(Value(playType));
            r->setLocation(Value(location));
        };
        add("LMCDataRecordOnline", "online", 100, 0, 1);
        add("LMCDataRecordVodLocal", "local", 100, 1, 1); // ties on play time, higher play type
        add("LMCDataRecordWifi", "wifi", 50, 2, 1);
        // It has by far the latest play time, but its location is 2, and only records with
        // location 1 are considered.
        add("LMCDataRecordOnline", "elsewhere", 999, 0, 2);
    });
    // Online and local share the play time 100, and the higher play type wins. This is the reverse
    // of the history controller, where the lower type comes first.
    EXPECT_EQ(state->lattestPlayRecordName(), "local"); // pending changes count
    helper->saveMasterContext();
    EXPECT_EQ(state->lattestPlayRecordName(), "local");
    auto wifi = helper->firstObjectInEntity("LMCDataRecordWifi", nullptr);
    ASSERT_TRUE(wifi);
    // One second later than the other two is enough to make this the latest record, and the change
    // counts before it is saved.
    wifi->setValue("playTime", Value(101));
    EXPECT_EQ(state->lattestPlayRecordName(), "wifi");
    wifi->setValue("movieTitle", Value());
    // The search does not go on to the next record that has a title.
    EXPECT_EQ(state->lattestPlayRecordName(), std::nullopt); // that record's title
    // The total is kept as given; a negative number is not raised to zero.
    state->setPlayRecordTotalNum(-1);
    EXPECT_EQ(state->playRecordTotalNum(), -1);
}

TEST(PlayRecordState, UploadFailedSurvivesARestart) {
    UserDefaults &defaults = UserDefaults::standard();
    // The defaults are kept in a file, so values from an earlier test or run have to be removed
    // before the starting state is checked.
    defaults.removeObject("PlayRecordUploadFailed");
    defaults.removeObject("FavoriteRecordUploadFailed");
    auto state = LMDataPlayRecord::sharedInstance();
    EXPECT_FALSE(state->uploadFailed());
    state->setUploadFailed(true);

    // A separate object stands in for the next start: it shares no memory with the standard one,
    // so what it reads must already have been written to the file.
    UserDefaults restarted; // the next start reads the same file
    restarted.setPath(defaults.path());
    EXPECT_TRUE(restarted.boolForKey("PlayRecordUploadFailed"));
    EXPECT_FALSE(restarted.boolForKey("FavoriteRecordUploadFailed"));

    CPDataFavoriteRecord favourites;
    // The two flags have separate keys; one is raised while the other is lowered, so that a mix-up
    // between them would show.
    favourites.setUploadFailed(true);
    state->setUploadFailed(false);
    // The second object still holds what it read before, so it has to load the file again to see
    // the new values.
    restarted.reload();
    EXPECT_FALSE(restarted.boolForKey("PlayRecordUploadFailed"));
    EXPECT_TRUE(restarted.boolForKey("FavoriteRecordUploadFailed"));
    // Now the standard object drops its own state for that of the file as well, and both flags
    // must still read the same.
    defaults.reload();
    EXPECT_FALSE(state->uploadFailed());
    EXPECT_TRUE(favourites.uploadFailed());
}
