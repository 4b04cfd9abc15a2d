/*
 * Runs managed object contexts against SQLite files in a scratch folder and checks value
 * conversion, fetching, saving, rollback, failed saves and fetched results controllers. Changes
 * climb one level per save: a child's save hands them to the master, and the master's save writes
 * them to the file. What the file really holds is checked by opening a second Stack on the same
 * path. The steps inside a test build on each other, so expected lists and counts depend on every
 * insert, change and delete before them.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/store/store_error.h"
#include "store_fixture.h"

using namespace platform;
using namespace store_test;

namespace {

// The new object stays pending until the context saves. Location is fixed at 1, so predicates on
// location == 1 take these objects in, and without a title the attribute stays nil, which
// ControllerSectionsByKey uses to get its unnamed section.
ManagedObjectPtr addOnline(const ManagedObjectContextPtr &ctx, int64_t movieID, int64_t playTime,
                           const char *title = nullptr) {
    ManagedObjectPtr o = ctx->insertNewObject("Online");
    o->setValue("movieID", Value(static_cast<long long>(movieID)));
    o->setValue("playTime", Value(static_cast<long long>(playTime)));
    o->setValue("playType", Value(0));
    o->setValue("location", Value(1));
    if (title) o->setValue("title", Value(title));
    return o;
}

class StoreTest : public ::testing::Test {
protected:
    // dir has to stand before path: members are initialized in declaration order and path is built
    // from dir.
    ScratchDir dir;
    std::string path = dir.file("store.sqlite");
};

} // namespace

TEST_F(StoreTest, ObjectsAreTypedAndKeepNilApart) {
    Stack s(path);
    ASSERT_TRUE(s.ok()) << s.error->description();
    ManagedObjectPtr o = s.master->insertNewObject("Online");
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->isInserted());
    EXPECT_TRUE(o->objectID()->isTemporaryID());
    // An attribute that was never set reads as nil, which is not the same as the empty text the
    // first case stores.
    EXPECT_TRUE(o->value("title").isNil());

    // Exact conversions are made, anything else refused without a change.
    struct Case {
        const char *key;
        Value given;
        bool accepted;
        Value stored;
    };
    // The cases run in order on one object, and a refused value has to leave the attribute as the
    // case before it did. Value(true) sets movieID to 1, so 3.5, "42a", " 42", the twenty-digit
    // text and the array all expect 1 afterwards. In the same way "4.5" leaves rating at the 5.0
    // that "5" stored: text is taken for this floating attribute only when it is a whole number.
    const Case cases[] = {
        {"title", Value(""), true, Value("")},
        {"title", Value(), true, Value()},
        {"title", Value(1234567), true, Value("1234567")},
        {"title", Value(0.5), true, Value("0.5")},
        {"title", Value(true), true, Value("1")},
        {"movieID", Value("42"), true, Value(42)},
        {"movieID", Value("-7"), true, Value(-7)},
        {"movieID", Value(3.0), true, Value(3)},
        {"movieID", Value(true), true, Value(1)},
        {"movieID", Value(3.5), false, Value(1)},
        {"movieID", Value("42a"), false, Value(1)},
        {"movieID", Value(" 42"), false, Value(1)},
        {"movieID", Value("99999999999999999999"), false, Value(1)},
        {"movieID", Value(Array{Value(1)}), false, Value(1)},
        {"movieID", Value(int64_t{1} << 40), true, Value(int64_t{1} << 40)},
        {"rating", Value(4), true, Value(4.0)},
        {"rating", Value("5"), true, Value(5.0)},
        {"rating", Value("4.5"), false, Value(5.0)},
        {"upload", Value(0), true, Value(false)},
        {"upload", Value("1"), true, Value(true)},
        {"upload", Value(2), false, Value(true)},
        {"nonexistent", Value(1), false, Value()},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(o->setValue(c.key, c.given), c.accepted) << c.key << " = " << c.given.description();
        const std::string log = testing::internal::GetCapturedStderr();
        // A refusal has to be logged on standard error and an accepted value has to stay silent,
        // so the log is empty exactly when the case is accepted.
        EXPECT_EQ(log.empty(), c.accepted) << log;
        // An unknown key has no attribute to read back; for it only the refusal and the log are
        // checked.
        if (std::string(c.key) != "nonexistent") {
            EXPECT_EQ(o->value(c.key), c.stored) << c.key << " after " << c.given.description();
        }
    }
}

TEST_F(StoreTest, FetchOfAParentEntityReturnsEverySubEntity) {
    Stack s(path);
    ASSERT_TRUE(s.ok());
    addOnline(s.master, 1, 10);
    addOnline(s.master, 2, 30);
    ManagedObjectPtr local = s.master->insertNewObject("Local");
    local->setValue("movieID", Value(3));
    local->setValue("playTime", Value(20));
    local->setValue("location", Value(1));
    ManagedObjectPtr batch = s.master->insertNewObject("Batch");
    // insertNewObject answers null both for an abstract entity and for a name the model does not
    // have.
    EXPECT_FALSE(s.master->insertNewObject("Record")); // abstract
    EXPECT_FALSE(s.master->insertNewObject("Nothing"));
    ASSERT_TRUE(s.master->save());
    EXPECT_FALSE(local->objectID()->isTemporaryID());

    // Saved and pending objects alike, sorted together.
    addOnline(s.master, 4, 40);
    auto all = s.master->executeFetch(request("Record", nullptr, {{"playTime", false}}));
    // The pending object with 40 comes before the saved ones with 30, 20 and 10, so unsaved
    // objects take part in the sort instead of being appended after the stored rows.
    EXPECT_EQ(column(all, "playTime"), (std::vector<int64_t>{40, 30, 20, 10}));
    EXPECT_EQ(all[2], local); // one object per row within a context
    // Base and Record both give three Online objects and one Local; the Batch object belongs to
    // neither.
    EXPECT_EQ(s.master->executeFetch(request("Base")).size(), 4u);
    EXPECT_EQ(s.master->executeFetch(request("Online")).size(), 3u);
    EXPECT_EQ(s.master->executeFetch(request("Local")).size(), 1u);
    EXPECT_EQ(s.master->executeFetch(request("Batch")).size(), 1u);

    ErrorPtr error;
    EXPECT_TRUE(s.master->executeFetch(request("Nothing"), &error).empty());
    // An empty result can also mean that nothing matched, so only the error tells a failed fetch
    // apart.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kStoreErrorInvalidRequest);
    // Cleared before each further fetch, so that the next assertion cannot pass on the error of
    // the previous one.
    error.reset();
    s.master->executeFetch(request("Record", where("path == %@", {Value("x")})), &error);
    ASSERT_TRUE(error); // a key of a sub-entity only
    error.reset();
    s.master->executeFetch(request("Online", nullptr, {{"colour", true}}), &error);
    ASSERT_TRUE(error);
}

TEST_F(StoreTest, MatchingIsTheSameForStoredAndPendingObjects) {
    // Each predicate runs against a saved object (SQL) and an unsaved one
    // (memory) with the same values: both match or neither does.
    struct Case {
        const char *format;
        Value arg;
        bool matches;
    };
    // The argument is converted to the attribute's kind before comparing: 42 matches the title
    // "42" as text, and true matches location 1 as a number. 42.5 and "042x" do not convert for
    // movieID and match nothing. The last case shows that a failed conversion is not treated as
    // nil: the empty text does not match the unset playType, while a nil argument does match the
    // unset playTime.
    const Case cases[] = {
        {"upload == %@", Value(false), true},
        {"upload == %@", Value(0), true},
        {"upload == %@", Value(true), false},
        {"movieID == %@", Value(42), true},
        {"movieID == %@", Value("42"), true},
        {"movieID == %@", Value(42.0), true},
        {"movieID == %@", Value(42.5), false},
        {"movieID == %@", Value("042x"), false},
        {"movieID == %d", Value(42), true},
        {"rating == %d", Value(3), true},
        {"rating == %@", Value(3.25), false},
        {"location == %d", Value(true), true},
        {"title == %@", Value("42"), true},
        {"title == %@", Value(42), true},
        {"title == %@", Value("4"), false},
        {"title == %@", Value(), false},
        {"playTime == %@", Value(), true},
        {"playType == %@", Value(""), false},
    };
    Stack s(path);
    ASSERT_TRUE(s.ok());
    // playTime and playType are left out on purpose, since the last two cases need attributes that
    // are nil in both the saved and the pending object.
    auto fill = [](const ManagedObjectPtr &o) {
        o->setValue("movieID", Value(42));
        o->setValue("upload", Value(false));
        o->setValue("rating", Value(3.0));
        o->setValue("location", Value(1));
        o->setValue("title", Value("42"));
    };
    fill(s.master->insertNewObject("Online"));
    ASSERT_TRUE(s.master->save());
    fill(s.master->insertNewObject("Online"));
    for (const Case &c : cases) {
        auto got = s.master->executeFetch(request("Online", where(c.format, {c.arg})));
        // One saved and one pending object hold the same values, so the count is 2 or 0; a count
        // of 1 would mean that the SQL and the in-memory comparison disagree.
        EXPECT_EQ(got.size(), c.matches ? 2u : 0u) << c.format << " " << c.arg.description();
    }
}

TEST_F(StoreTest, ChildSeesItsChangesInALimitedSortedFetch) {
    Stack s(path);
    ASSERT_TRUE(s.ok());
    // Gives movieID 101 to 106 with playTime 10 to 60, so a higher movieID starts out as the newer
    // object.
    for (int i = 1; i <= 6; ++i) addOnline(s.master, 100 + i, i * 10);
    ASSERT_TRUE(s.master->save());

    auto child = s.child();
    // Returns the movieIDs of the three objects with the highest playTime; movieID as second key
    // settles equal times, which keeps the order fixed.
    auto newest3 = [&](const ManagedObjectContextPtr &ctx) {
        return column(ctx->executeFetch(request("Online", where("location == %d", {Value(1)}),
                                                {{"playTime", false}, {"movieID", true}}, 3)),
                      "movieID");
    };
    EXPECT_EQ(newest3(child), (std::vector<int64_t>{106, 105, 104}));

    // An update moves the newest object out of the top three (a stored row
    // beyond the limit takes its place), another moves an old one in.
    auto objects = child->executeFetch(request("Online", nullptr, {{"movieID", true}}));
    // Sorted by movieID, objects[i] is movieID 101 + i; the indexes used below rely on all six
    // being there.
    ASSERT_EQ(objects.size(), 6u);
    objects[5]->setValue("playTime", Value(1)); // 106
    EXPECT_TRUE(objects[5]->isUpdated());
    // The file's own top three are still 106, 105 and 104. With 106 down to 1 in the child,
    // cutting the stored rows at the limit first would leave only two of them, so the fetch has to
    // reach on to 103 with its 30.
    EXPECT_EQ(newest3(child), (std::vector<int64_t>{105, 104, 103}));
    objects[0]->setValue("playTime", Value(1000)); // 101
    EXPECT_EQ(newest3(child), (std::vector<int64_t>{101, 105, 104}));

    // An insert comes in, a delete goes out; the master sees nothing yet.
    addOnline(child, 200, 500);
    child->deleteObject(objects[4]); // 105
    EXPECT_TRUE(objects[4]->isDeleted());
    // The playTimes are now 1000 for 101, 500 for 200 and 40 for 104; 105 with 50 would come third
    // had it not been deleted.
    EXPECT_EQ(newest3(child), (std::vector<int64_t>{101, 200, 104}));
    EXPECT_EQ(newest3(s.master), (std::vector<int64_t>{106, 105, 104}));

    // A second child of the master sees the master's pending changes once
    // the first child has saved into it.
    ASSERT_TRUE(child->save());
    // The child's save only moves its changes up: the child is left without any, the master now
    // has them pending, and the file is written later by the master's own save.
    EXPECT_FALSE(child->hasChanges());
    EXPECT_TRUE(s.master->hasChanges());
    EXPECT_EQ(newest3(s.master), (std::vector<int64_t>{101, 200, 104}));
    EXPECT_EQ(newest3(s.child()), (std::vector<int64_t>{101, 200, 104}));

    // Rows in the file are unchanged until the master saves.
    Stack other(path);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(newest3(other.master), (std::vector<int64_t>{106, 105, 104}));
    ASSERT_TRUE(s.master->save());
    EXPECT_FALSE(s.master->hasChanges());
    Stack reopened(path);
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ(newest3(reopened.master), (std::vector<int64_t>{101, 200, 104}));
    // Six rows at the start, one inserted and one deleted, make six again.
    EXPECT_EQ(reopened.master->executeFetch(request("Online")).size(), 6u);
}

TEST_F(StoreTest, IdsBecomePermanentAndObjectsAreFoundAgainById) {
    Stack s(path);
    ASSERT_TRUE(s.ok());
    auto child = s.child();
    ManagedObjectPtr o = addOnline(child, 7, 70, "seven");
    // The id is taken while it is still temporary; the same id object is used below to find the
    // object in the master and to see the id turn permanent.
    const ManagedObjectIDPtr id = o->objectID();
    ASSERT_TRUE(child->save());
    ManagedObjectPtr inMaster = s.master->objectWithID(id);
    ASSERT_TRUE(inMaster);
    EXPECT_TRUE(inMaster->isInserted());
    // Each context has its own instance of an object, so the two are compared by id and values,
    // not by pointer.
    EXPECT_NE(inMaster, o);
    EXPECT_EQ(inMaster->value("title"), Value("seven"));
    ASSERT_TRUE(s.master->save());
    EXPECT_FALSE(id->isTemporaryID()); // the child's object shares the id
    EXPECT_EQ(o->objectID()->primaryKey(), inMaster->objectID()->primaryKey());

    // A later change in the child updates the master's saved object.
    o->setValue("title", Value("SEVEN"));
    ASSERT_TRUE(child->save());
    // Updated, not inserted: the master has saved this object, so a change arriving from the child
    // now counts as a change to an existing row.
    EXPECT_TRUE(inMaster->isUpdated());
    EXPECT_EQ(inMaster->value("title"), Value("SEVEN"));
    ASSERT_TRUE(s.master->save());

    Stack other(path);
    auto found = other.master->executeFetch(request("Online", where("movieID == %@", {Value(7)})));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->value("title"), Value("SEVEN"));
    EXPECT_EQ(found[0]->objectID()->primaryKey(), id->primaryKey());
    // Looking up an id whose object the context already has gives that very instance, not a second
    // copy.
    EXPECT_EQ(other.master->objectWithID(found[0]->objectID()), found[0]);
}

TEST_F(StoreTest, RollbackRestoresSavedValuesAndDropsInserts) {
    Stack s(path);
    ASSERT_TRUE(s.ok());
    ManagedObjectPtr kept = addOnline(s.master, 1, 10, "kept");
    ManagedObjectPtr gone = addOnline(s.master, 2, 20, "gone");
    ASSERT_TRUE(s.master->save());

    kept->setValue("title", Value("changed"));
    s.master->deleteObject(gone);
    ManagedObjectPtr added = addOnline(s.master, 3, 30);
    // The two are kept and added: a pending delete already hides gone, and a pending insert
    // already counts.
    EXPECT_EQ(s.master->executeFetch(request("Online")).size(), 2u);
    s.master->rollback();
    EXPECT_FALSE(s.master->hasChanges());
    // The pointers held from before the rollback stay usable and show the saved values again;
    // nothing needs to be fetched anew.
    EXPECT_EQ(kept->value("title"), Value("kept"));
    EXPECT_FALSE(kept->isUpdated());
    EXPECT_FALSE(gone->isDeleted());
    EXPECT_EQ(gone->value("title"), Value("gone"));
    // An insert that was rolled back has no saved state to return to, so the object is detached
    // from its context.
    EXPECT_EQ(added->managedObjectContext(), nullptr);
    EXPECT_EQ(column(s.master->executeFetch(request("Online", nullptr, {{"movieID", true}})), "movieID"),
              (std::vector<int64_t>{1, 2}));

    // A deleted object leaves the file with the save and leaves its context.
    s.master->deleteObject(gone);
    ASSERT_TRUE(s.master->save());
    EXPECT_EQ(gone->managedObjectContext(), nullptr);
    EXPECT_EQ(Stack(path).master->executeFetch(request("Online")).size(), 1u);
}

TEST_F(StoreTest, ASaveThatFailsKeepsEveryChangeForTheNextSave) {
    // The short timeout lets the blocked save below give up quickly.
    Stack s(path, /*busyTimeoutMs=*/50);
    ASSERT_TRUE(s.ok());
    ManagedObjectPtr updated = addOnline(s.master, 1, 10, "old");
    ManagedObjectPtr deleted = addOnline(s.master, 2, 20);
    ASSERT_TRUE(s.master->save());
    // From here one update, one delete and one insert are pending together, so the failed save can
    // be checked for each kind of change.
    updated->setValue("title", Value("new"));
    s.master->deleteObject(deleted);
    ManagedObjectPtr inserted = addOnline(s.master, 3, 30);

    // Another connection holds the write lock.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without writing anything; other
    // connections can still read.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    ErrorPtr error;
    EXPECT_FALSE(s.master->save(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kStoreErrorBusy);
    EXPECT_FALSE(isStoreContentError(error));
    // The failed save must not have moved anything on: each object keeps its state, the insert
    // keeps its temporary id, and each set still holds its one object for the next try.
    EXPECT_TRUE(inserted->isInserted());
    EXPECT_TRUE(inserted->objectID()->isTemporaryID());
    EXPECT_TRUE(updated->isUpdated());
    EXPECT_TRUE(deleted->isDeleted());
    EXPECT_EQ(s.master->insertedObjects().size(), 1u);
    EXPECT_EQ(s.master->updatedObjects().size(), 1u);
    EXPECT_EQ(s.master->deletedObjects().size(), 1u);
    // Reading works while the lock is held and finds the rows as they were: 2 is still there and 3
    // has not arrived.
    EXPECT_EQ(column(Stack(path).master->executeFetch(request("Online", nullptr, {{"movieID", true}})), "movieID"),
              (std::vector<int64_t>{1, 2}));

    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    // With the lock released the same save is simply repeated; no change has to be made again.
    ASSERT_TRUE(s.master->save(&error)) << error->description();
    EXPECT_FALSE(inserted->objectID()->isTemporaryID());
    Stack reopened(path);
    auto rows = reopened.master->executeFetch(request("Online", nullptr, {{"movieID", true}}));
    // All three kinds of change arrived: 2 is deleted, 3 is inserted, and the next check finds the
    // new title on 1.
    EXPECT_EQ(column(rows, "movieID"), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(rows[0]->value("title"), Value("new"));
}

TEST_F(StoreTest, AContextWithoutAStoreFailsItsFetchesAndSaves) {
    // The coordinator has a model but no store. Inserting works, since it needs only the model;
    // fetching and saving fail with an error.
    auto coordinator = PersistentStoreCoordinator::create(testModel());
    auto master = ManagedObjectContext::create(ConcurrencyType::PrivateQueue);
    ASSERT_TRUE(master->setPersistentStoreCoordinator(coordinator));
    // A context takes its coordinator once; a second call is refused even with the same one.
    EXPECT_FALSE(master->setPersistentStoreCoordinator(coordinator));
    ManagedObjectPtr o = master->insertNewObject("Online");
    ASSERT_TRUE(o);
    ErrorPtr error;
    EXPECT_TRUE(master->executeFetch(request("Online"), &error).empty());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kStoreErrorNoStore);
    error.reset();
    EXPECT_FALSE(master->save(&error));
    ASSERT_TRUE(error);
    EXPECT_TRUE(o->isInserted());

    // A context cannot become its own ancestor.
    auto a = ManagedObjectContext::create(ConcurrencyType::MainQueue);
    auto b = ManagedObjectContext::create(ConcurrencyType::MainQueue);
    EXPECT_TRUE(b->setParentContext(a));
    EXPECT_FALSE(a->setParentContext(b));
}

namespace {
// Notes the order of the two callbacks and how many objects the controller shows at the time of
// the first, which tells whether it had already fetched again by then.
struct Recorder : FetchedResultsControllerDelegate {
    std::vector<std::string> events;
    std::vector<size_t> countsSeen;
    void controllerWillChangeContent(FetchedResultsController &c) override {
        events.push_back("will");
        countsSeen.push_back(c.fetchedObjects().size());
    }
    void controllerDidChangeContent(FetchedResultsController &) override { events.push_back("did"); }
};
} // namespace

TEST_F(StoreTest, ControllerRefetchesAfterSavesIntoItsContext) {
    Stack s(path);
    ASSERT_TRUE(s.ok());
    addOnline(s.master, 1, 10);
    ASSERT_TRUE(s.master->save());

    auto controller = FetchedResultsController::create(
        request("Online", where("location == %d", {Value(1)}), {{"playTime", false}}, 30), s.master);
    auto recorder = std::make_shared<Recorder>();
    controller->setDelegate(recorder);
    ASSERT_TRUE(controller->performFetch());
    // Without a section key all objects fall into one section with an empty name.
    ASSERT_EQ(controller->sections().size(), 1u);
    EXPECT_EQ(controller->sections()[0].name, "");
    EXPECT_EQ(controller->sections()[0].numberOfObjects(), 1u);

    // A child's save into the master: fetched again, then told.
    auto child = s.child();
    addOnline(child, 2, 20);
    ASSERT_TRUE(child->save());
    // The list holds this one pair only, so performFetch itself told the delegate nothing.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"will", "did"}));
    // Both objects are already visible in the "will" callback: the new fetch comes before the
    // delegate is told, so a delegate cannot read the old content there.
    EXPECT_EQ(recorder->countsSeen, (std::vector<size_t>{2}));
    EXPECT_EQ(column(controller->fetchedObjects(), "movieID"), (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(controller->objectAtIndexPath(IndexPath::forRow(0, 0))->value("movieID"), Value(2));
    // Two rows in one section: row 2 and section 1 lie just past the end and give null instead of
    // failing.
    EXPECT_EQ(controller->objectAtIndexPath(IndexPath::forRow(2, 0)), nullptr);
    EXPECT_EQ(controller->objectAtIndexPath(IndexPath::forRow(0, 1)), nullptr);

    // The master's own save tells it again; a save of another entity or a
    // save without changes does not.
    ASSERT_TRUE(s.master->save());
    EXPECT_EQ(recorder->events.size(), 4u);
    s.master->insertNewObject("Batch");
    ASSERT_TRUE(s.master->save());
    ASSERT_TRUE(s.master->save());
    EXPECT_EQ(recorder->events.size(), 4u);

    // A delete through a child.
    auto objects = child->executeFetch(request("Online", where("movieID == %@", {Value(1)})));
    ASSERT_EQ(objects.size(), 1u);
    child->deleteObject(objects[0]);
    ASSERT_TRUE(child->save());
    // Three saves that touched matching objects, with two events each, make 6; the Batch save and
    // the empty save added none.
    EXPECT_EQ(recorder->events.size(), 6u);
    EXPECT_EQ(column(controller->fetchedObjects(), "movieID"), (std::vector<int64_t>{2}));
}

TEST_F(StoreTest, ControllerSectionsByKey) {
    Stack s(path);
    ASSERT_TRUE(s.ok());
    addOnline(s.master, 1, 10, "a");
    addOnline(s.master, 2, 20, "a");
    addOnline(s.master, 3, 30, "b");
    addOnline(s.master, 4, 40);
    ASSERT_TRUE(s.master->save());
    // Sorting by the section key first keeps objects with the same title side by side, and movieID
    // orders them within a section.
    auto byTitle = FetchedResultsController::create(request("Online", nullptr, {{"title", true}, {"movieID", true}}),
                                                    s.master, std::string("title"));
    ASSERT_TRUE(byTitle->performFetch());
    auto sections = byTitle->sections();
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].name, ""); // nil sorts first
    EXPECT_EQ(sections[1].name, "a");
    EXPECT_EQ(sections[1].numberOfObjects(), 2u);
    EXPECT_EQ(sections[2].name, "b");
    // forRow takes the row first and then the section, so this is the second object titled "a".
    EXPECT_EQ(byTitle->objectAtIndexPath(IndexPath::forRow(1, 1))->value("movieID"), Value(2));

    // A section key that gives no names is not an error: the fetch succeeds and all four objects
    // land in one unnamed section.
    auto byMissingKey = FetchedResultsController::create(request("Online"), s.master, std::string("sectionIdentifier"));
    ASSERT_TRUE(byMissingKey->performFetch());
    ASSERT_EQ(byMissingKey->sections().size(), 1u);
    EXPECT_EQ(byMissingKey->sections()[0].name, "");
    EXPECT_EQ(byMissingKey->sections()[0].numberOfObjects(), 4u);
}

// The store keeps up to 128 prepared statements and empties its cache when it
// is full; a save that uses a statement of each entity many times must not
// keep one the cache has finalized meanwhile. Whatever the cache holds when
// the save starts, every object is written whole.
TEST_F(StoreTest, ASaveWritesEverythingWhateverTheStatementCacheHolds) {
    const std::vector<std::string> keys = {"title", "playTime", "playType", "location", "movieID", "upload", "rating"};
    // The counts run across the limit of 128, so from round to round the cache fills up before the
    // save, at different points within it, or not at all.
    for (int before = 118; before <= 130; ++before) {
        SCOPED_TRACE(before);
        const std::string file = dir.file("cache" + std::to_string(before) + ".sqlite");
        {
            Stack s(file);
            ASSERT_TRUE(s.ok());
            // Distinct fetch statements: two sort keys with their directions.
            int made = 0;
            // Seven keys twice with four direction pairs give 7 * 7 * 4 = 196 combinations, more
            // than the 130 needed at most, so made always reaches before. Bit 0 of dirs sets the
            // direction of the first key and bit 1 that of the second.
            for (size_t a = 0; a < keys.size() && made < before; ++a)
                for (size_t b = 0; b < keys.size() && made < before; ++b)
                    for (int dirs = 0; dirs < 4 && made < before; ++dirs, ++made) {
                        ErrorPtr error;
                        s.master->executeFetch(request("Online", nullptr, {{keys[a], (dirs & 1) != 0},
                                                                           {keys[b], (dirs & 2) != 0}}),
                                               &error);
                        ASSERT_FALSE(error);
                    }
            // Objects of two entities in turn, so their insert statements
            // alternate in one save.
            std::vector<ManagedObjectPtr> online;
            for (int i = 0; i < 6; ++i) {
                online.push_back(addOnline(s.master, 100 + i, i, "t"));
                ManagedObjectPtr local = s.master->insertNewObject("Local");
                local->setValue("movieID", Value(200 + i));
                local->setValue("path", Value("/p/" + std::to_string(i)));
            }
            ASSERT_TRUE(s.master->save());
            // The second save goes through updates instead of inserts, so both kinds of statement
            // meet the filled cache.
            for (const auto &o : online) o->setValue("title", Value("changed"));
            ASSERT_TRUE(s.master->save());
        }
        // The writing stack went out of scope with the block above, so everything checked from
        // here on is read from the file.
        Stack reopened(file);
        ASSERT_TRUE(reopened.ok());
        auto online = reopened.master->executeFetch(request("Online", nullptr, {{"movieID", true}}));
        EXPECT_EQ(column(online, "movieID"), (std::vector<int64_t>{100, 101, 102, 103, 104, 105}));
        for (const auto &o : online) EXPECT_EQ(o->value("title"), Value("changed"));
        auto local = reopened.master->executeFetch(request("Local", nullptr, {{"movieID", true}}));
        ASSERT_EQ(local.size(), 6u);
        EXPECT_EQ(local[5]->value("path"), Value("/p/5"));
    }
}
