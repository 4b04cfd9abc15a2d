// The history module's advertising dispatch against the catalogue fake: the
// stored advertisement ids go to "/AdDispatch" at every return to the
// foreground (the broadcast of state 2 from a global queue), also with an
// empty body, and the records stay.
#include <atomic>

#include "logic/CHistory.h"
#include "test_support/catalogue_fixture.h"

using namespace catalogue_test;

namespace {

class HistoryDispatch : public CatalogueTest {
protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        ASSERT_TRUE(CVWX::cv_loadModule(7));
        history = CVWX::cv_getModule<CHistory>(7);
        ASSERT_NE(history, nullptr);
        std::vector<_AdRecord> stored;
        history->adRecords().forEachNodeAction([&](const _AdRecord &r, void *) { stored.push_back(r); }, nullptr);
        for (const _AdRecord &r : stored) history->adRecords().removeUniqueRecord(r);
    }
    void TearDown() override {
        CatalogueTest::TearDown();
        CVWX::cv_unloadModule(7); // the later tests' foreground returns send nothing of it
    }
    // Sends state 2 as the application delegate does, from a global queue.
    void enterForeground() {
        std::atomic<bool> sent{false};
        platform::dispatchAsync(platform::DispatchPriority::High, [&] {
            world().centre->onAppStateChanged(Value(2));
            sent = true;
        });
        ASSERT_TRUE(mainLoopUntil([&] { return sent.load(); }));
    }
    std::vector<LoggedRequest> dispatches(size_t n) {
        std::vector<LoggedRequest> got;
        mainLoopUntil([&] {
            got = fake().requests("/AdDispatch");
            return got.size() >= n;
        });
        return got;
    }
    CHistory *history = nullptr;
};

TEST_F(HistoryDispatch, TheStoredIdsAreReportedAtEveryReturnAndKept) {
    for (uint32_t id : {17u, 205u}) {
        _AdRecord r;
        r.AdId = id;
        r.AdType = 3;
        ASSERT_EQ(history->AddAdsRecord(r), 0);
    }
    enterForeground();
    auto got = dispatches(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].body, "MTchQCEyMDU=");
    EXPECT_EQ(history->adRecords().getRecordsCount(), 2);

    enterForeground();
    got = dispatches(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].body, "MTchQCEyMDU=");
}

TEST_F(HistoryDispatch, WithoutRecordsTheBodyIsEmpty) {
    enterForeground();
    const auto got = dispatches(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, "");
}

} // namespace
