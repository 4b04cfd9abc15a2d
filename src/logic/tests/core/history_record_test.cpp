// Record files on the real tree store: the empty file, unique adds, the
// order of records, a damaged child, the predicate object, two threads
// adding the same record, and a reader beside a thread that stores a record
// again.
#include <atomic>
#include <thread>

#include "logic/tests/core/history_test_support.h"

using namespace history_test;

namespace {

class RecordFile : public HistoryTest {
protected:
    std::string path() const { return tmp + "records.dat"; }
    static _AdRecord ad(uint32_t id, uint32_t type = 3, uint32_t task = 0) {
        _AdRecord r;
        r.AdId = id;
        r.AdType = type;
        r.TaskId = task;
        return r;
    }
    std::vector<uint32_t> ids(CVWX::CRecord<_AdRecord> &f) {
        std::vector<uint32_t> out;
        f.forEachNodeAction([&](const _AdRecord &r, void *) { out.push_back(r.AdId); }, nullptr);
        return out;
    }
};

TEST_F(RecordFile, AnEmptyFileAnswersEachOperationItsOwnWayAndIsCreated) {
    CVWX::CRecord<_AdRecord> f(path());
    _AdRecord key = ad(1);
    int visited = 0;
    struct Case {
        const char *op;
        int got, want;
    } cases[] = {
        {"isExistInRecord", f.isExistInRecord(key), 0},
        {"getUniqueRecord", f.getUniqueRecord(key), -1},
        {"getRecordsCount", f.getRecordsCount(), 0},
        {"delFirstRecord", f.delFirstRecord(), -1},
        {"forEachNodeAction", f.forEachNodeAction([&](const _AdRecord &, void *) { ++visited; }, nullptr), -1},
        {"removeUniqueRecord", f.removeUniqueRecord(key), 0},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.op;
    EXPECT_EQ(visited, 0);
    EXPECT_TRUE(fs::exists(path()));
}

TEST_F(RecordFile, UniqueAddsKeepOneRecordPerIdentity) {
    CVWX::CRecord<_AdRecord> f(path());
    EXPECT_EQ(f.addUniqueRecord(ad(1, 3, 10)), 0);
    EXPECT_EQ(f.addUniqueRecord(ad(2, 3, 20)), 0);
    // Equal in id and type: refused, the file unchanged.
    EXPECT_EQ(f.addUniqueRecord(ad(1, 3, 99)), -1);
    EXPECT_EQ(ids(f), (std::vector<uint32_t>{1, 2}));
    _AdRecord got = ad(1);
    EXPECT_GT(f.getUniqueRecord(got), 1);
    EXPECT_EQ(got.TaskId, 10u);
    // Replacing: the stored one goes, the new one is last.
    EXPECT_EQ(f.addUniqueRecordLast(ad(1, 3, 99)), 0);
    EXPECT_EQ(ids(f), (std::vector<uint32_t>{2, 1}));
    got = ad(1);
    f.getUniqueRecord(got);
    EXPECT_EQ(got.TaskId, 99u);
    // A different type code is another record.
    EXPECT_EQ(f.addUniqueRecord(ad(1, 0)), 0);
    EXPECT_EQ(f.getRecordsCount(), 3);
}

TEST_F(RecordFile, DuplicatesAppendedBlindlyAreFoundAndRemovedLastFirst) {
    CVWX::CRecord<_AdRecord> f(path());
    ASSERT_EQ(f._addUniqueRecord(ad(5, 3, 1)), 0);
    ASSERT_EQ(f._addUniqueRecord(ad(5, 3, 2)), 0);
    _AdRecord got = ad(5);
    const int later = f.getUniqueRecord(got);
    EXPECT_EQ(got.TaskId, 2u);
    EXPECT_EQ(f.isExistInRecord(ad(5)), later);
    EXPECT_EQ(f.removeUniqueRecord(ad(5)), 0);
    got = ad(5);
    f.getUniqueRecord(got);
    EXPECT_EQ(got.TaskId, 1u);
    EXPECT_EQ(f.getRecordsCount(), 1);
}

TEST_F(RecordFile, DeletingTheFirstRecordKeepsTheOthersInOrder) {
    CVWX::CRecord<_AdRecord> f(path());
    for (uint32_t id : {7u, 8u, 9u}) ASSERT_EQ(f._addUniqueRecord(ad(id)), 0);
    EXPECT_EQ(f.delFirstRecord(), 0);
    EXPECT_EQ(ids(f), (std::vector<uint32_t>{8, 9}));
}

TEST_F(RecordFile, RecordsAreStoredAsLittleEndianWords) {
    CVWX::CRecord<_AdRecord> f(path());
    ASSERT_EQ(f._addUniqueRecord(ad(0x01020304, 3, 0x0A0B0C0D)), 0);
    uint32_t tree = 0;
    ASSERT_EQ(egm_open_tree(path().c_str(), 1, &tree), 0);
    const uint32_t child = egm_get_first_child(tree, tree);
    unsigned char bytes[32] = {0};
    uint32_t len = sizeof bytes;
    ASSERT_EQ(egm_get_node_data(tree, child, bytes, &len), 0);
    egm_close_tree(tree);
    ASSERT_EQ(len, 20u);
    const unsigned char want[20] = {4, 3, 2, 1, 3, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes, want, 20), 0);
}

TEST_F(RecordFile, AChildOfAnotherSizeMakesEveryLookupFail) {
    CVWX::CRecord<_AdRecord> f(path());
    ASSERT_EQ(f._addUniqueRecord(ad(1)), 0);
    writeTree(path(), {"sevenby"});
    int visited = 0;
    _AdRecord key = ad(1);
    EXPECT_EQ(f.isExistInRecord(key), -1);
    EXPECT_EQ(f.getUniqueRecord(key), -1);
    EXPECT_EQ(f.forEachNodeAction([&](const _AdRecord &, void *) { ++visited; }, nullptr), -1);
    EXPECT_EQ(visited, 1); // the record before the damaged child was visited
    EXPECT_EQ(f.addUniqueRecord(ad(2)), -1);
    EXPECT_EQ(f.removeUniqueRecord(ad(1)), 0);
    EXPECT_EQ(f.getRecordsCount(), 2); // still counted, nothing removed
    EXPECT_EQ(f.addUniqueRecordLast(ad(1)), 0);
    EXPECT_EQ(f.getRecordsCount(), 3);
}

TEST_F(RecordFile, ThePredicateRunsWithTheCallersKeyEvenWithoutAMatch) {
    CVWX::CRecord<_AdRecord> f(path());
    ASSERT_EQ(f._addUniqueRecord(ad(1)), 0);
    std::vector<uint32_t> seen;
    auto pred = [&](const _AdRecord &k, void *ctx) {
        seen.push_back(k.AdId);
        EXPECT_EQ(ctx, &seen);
    };
    EXPECT_EQ(f.removeUniqueRecord(ad(42), pred, &seen), 0);
    EXPECT_EQ(f.removeUniqueRecord(ad(1), pred, &seen), 0);
    EXPECT_EQ(seen, (std::vector<uint32_t>{42, 1}));
    EXPECT_EQ(f.getRecordsCount(), 0);
}

TEST_F(RecordFile, TwoThreadsAddingTheSameRecordStoreItOnce) {
    for (int round = 0; round < 20; ++round) {
        CVWX::CRecord<_AdRecord> a(path()), b(path());
        std::thread t1([&] { a.addUniqueRecord(ad(static_cast<uint32_t>(round))); });
        std::thread t2([&] { b.addUniqueRecord(ad(static_cast<uint32_t>(round))); });
        t1.join();
        t2.join();
    }
    CVWX::CRecord<_AdRecord> f(path());
    EXPECT_EQ(f.getRecordsCount(), 20);
}

// Storing a record again as the last (a saved password after each check of
// it) removes the old one and appends the new one. A reader on another
// thread must find the record before, during and after: between the two
// steps it is in neither place, and a lookup there would say none is kept.
TEST_F(RecordFile, AReaderBesideARecordStoredAgainAlwaysFindsIt) {
    CVWX::CRecord<_AdRecord> writer(path()), reader(path());
    ASSERT_EQ(writer.addUniqueRecord(ad(7, 3, 1)), 0);
    ASSERT_EQ(writer.addUniqueRecord(ad(8)), 0);
    std::atomic<bool> done{false};
    std::thread w([&] {
        for (uint32_t i = 0; i < 200; ++i) writer.addUniqueRecordLast(ad(7, 3, i));
        done = true;
    });
    int lookups = 0, missed = 0, unlisted = 0;
    while (!done) {
        _AdRecord key = ad(7);
        if (reader.getUniqueRecord(key) <= 0) ++missed;
        if (reader.isExistInRecord(ad(7)) <= 0) ++unlisted;
        ++lookups;
    }
    w.join();
    EXPECT_EQ(missed, 0) << "of " << lookups << " lookups";
    EXPECT_EQ(unlisted, 0) << "of " << lookups << " lookups";
    EXPECT_EQ(ids(reader), (std::vector<uint32_t>{8, 7}));
}

} // namespace
