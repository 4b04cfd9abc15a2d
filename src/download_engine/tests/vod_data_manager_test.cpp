// The VOD data manager: byte rate, buffer percent and stall classes; then on
// the real engine with a task whose data is put in through its data manager:
// reads answered from the cache, reads ahead of the data that give up after
// their (capped) time-out plus one period, reads at the end of the file,
// seek counting, the queries, the settings and stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/common/range.h"
#include "common/tests/frame_test_support.h"
#include "download_engine/connect_manager/resource.h"
#include "download_engine/data_manager/data_manager.h"
#include "download_engine/index_parser/index_parser.h"
#include "download_engine/p2sp_download/p2sp_task.h"
#include "download_engine/task_manager/task_manager.h"
#include "download_engine/tests/eg_test_support.h"
#include "download_engine/vod_data_manager/vod_data_manager.h"

namespace {

using frame_test::on_frame;

constexpr uint32_t U = 8192;

TEST(VodMath, ByteRate)
{
    struct Case {
        uint32_t bitrate;
        uint64_t size;
        uint32_t expected;
    } cases[] = {
        {8, 1000, 1},
        {9, 1000, 2},  // rounded up
        {2097152, 1000, 262144},
        {0, 209715200, 65536},
        {0, 209715201, 262144},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vdm_byte_rate(c.bitrate, c.size), c.expected) << c.bitrate << " " << c.size;
}

TEST(VodMath, BufferPercent)
{
    struct Case {
        uint64_t play, cont, download, size;
        uint32_t expected;
    } cases[] = {
        {0, 327680, 0, 10000000, 50},               // half of 10 s at 65,536 B/s
        {0, 327681, 0, 10000000, 50},               // integer division
        {0, 40960, 0, 40960, 100},                  // the end of the file counts as full
        {0, 1310720, 0, 10000000, 200},             // not capped at 100
        {0, 1310720, 1966080, 10000000, 300},       // beyond 100 the download position counts
        {0, 327680, 1966080, 10000000, 50},         // below 100 it does not
        {65536, 65536, 0, 10000000, 0},             // nothing ahead
    };
    for (const auto &c : cases)
        EXPECT_EQ(vdm_compute_percent(c.play, c.cont, c.download, c.size, 10, 65536), c.expected)
            << c.play << " " << c.cont << " " << c.download;
}

TEST(VodMath, StallDurationFallsIntoOneCounter)
{
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 0},   {59, 0},  {60, 1},  {119, 1}, {120, 2},
                                                   {359, 2}, {360, 3}, {599, 3}, {600, 4}, {899, 4},
                                                   {900, 5}, {100000, 5}};
    for (const auto &[seconds, index] : cases)
        EXPECT_EQ(vdm_stall_counter_index(seconds), index) << seconds;
}

// A started engine with one task whose file size and data the test sets
// through the task's data manager on the engine thread.
class VodEngineTest : public eg_test::EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        init_resource_info(&resource_, FTP_RESOURCE);
    }

    P2SP_TASK *task_of(uint32_t id)
    {
        P2SP_TASK *task = nullptr;
        on_frame([&] { tm_get_task_by_id(id, &task); });
        return task;
    }

    // A task of `size` bytes with deterministic content.
    uint32_t make_task(const std::string &name, uint64_t size)
    {
        const uint32_t id = create_lan_task(name);
        content_.resize(size);
        uint32_t x = 7;
        for (auto &c : content_) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 16);
        }
        int32_t rc = -1;
        on_frame([&] {
            P2SP_TASK *task = nullptr;
            if (tm_get_task_by_id(id, &task) == 0 && task->data_manager != nullptr)
                rc = dm_set_file_size(task->data_manager, size);
        });
        EXPECT_EQ(rc, 0);
        return id;
    }

    // Puts the units [first, end) through the task's data manager.
    void put_units(uint32_t id, uint32_t first, uint32_t end)
    {
        on_frame([&] {
            P2SP_TASK *task = nullptr;
            ASSERT_EQ(tm_get_task_by_id(id, &task), 0);
            DATA_MANAGER *dm = task->data_manager;
            for (uint32_t i = first; i < end; ++i) {
                const uint64_t pos = static_cast<uint64_t>(i) * U;
                const uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(U, content_.size() - pos));
                uint32_t size = len;
                char *buffer = nullptr;
                ASSERT_EQ(dm_get_data_buffer(dm, &buffer, &size), 0);
                std::memcpy(buffer, content_.data() + pos, len);
                RANGE r{i, 1};
                ASSERT_EQ(dm_put_data(dm, &r, &buffer, len, size, &resource_), 0);
            }
        });
    }

    // A read on another thread while the virtual clock moves in 5 ms steps;
    // returns its result and the virtual milliseconds it took.
    int32_t timed_read(uint32_t id, uint64_t pos, uint64_t len, uint32_t timeout, uint32_t *elapsed,
                       std::vector<char> *out = nullptr)
    {
        std::vector<char> local;
        std::vector<char> &buffer = out != nullptr ? *out : local;
        buffer.assign(len, 0);
        std::atomic<bool> done{false};
        int32_t rc = -1;
        std::thread reader([&] {
            rc = eg_vod_read_file(id, pos, len, buffer.data(), timeout);
            done = true;
        });
        // The clock starts once the read is pending on the engine thread.
        for (int i = 0; i < 2000 && !done; ++i) {
            bool pending = false;
            on_frame([&] {
                VOD_DATA_MANAGER *m = vdm_find_manager_by_id(id);
                pending = m != nullptr && m->read_pending != 0;
            });
            if (pending)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const uint32_t start = eg_test::g_virtual_ms.load();
        // Each step lets the frame finish a pass on the new time before the
        // next, so the virtual time measured is the time the read took.
        for (int i = 0; i < 4000 && !done; ++i) {
            on_frame([] {});
            on_frame([] {});
            if (!done)
                eg_test::advance_clock(5);
        }
        reader.join();
        *elapsed = eg_test::g_virtual_ms.load() - start;
        return rc;
    }

    // Lets the 30 ms period run once more.
    void period()
    {
        eg_test::advance_clock(VDM_PERIOD_MS + 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        on_frame([] {});
    }

    VOD_DATA_MANAGER snapshot_stats(uint32_t id, bool *found)
    {
        VOD_DATA_MANAGER copy;
        *found = false;
        on_frame([&] {
            VOD_DATA_MANAGER *m = vdm_find_manager_by_id(id);
            if (m != nullptr) {
                *found = true;
                copy.stats = m->stats;
                copy.state = m->state;
                copy.play_pos = m->play_pos;
                copy.task = m->task;
                copy.task_id = m->task_id;
            }
        });
        return copy;
    }

    RESOURCE resource_{};
    std::string content_;
};

TEST_F(VodEngineTest, ReadErrorsAnswerAtOnce)
{
    char buffer[16];
    EXPECT_EQ(eg_vod_read_file(77, 0, 16, buffer, 0), VDM_ERR_TASK_NOT_EXIST) << "no task table";
    const uint32_t unsized = create_lan_task("unsized.bin");
    EXPECT_EQ(eg_vod_read_file(unsized, 0, 16, buffer, 0), VDM_ERR_LENGTH_OR_SIZE) << "size not known";

    const uint32_t id = make_task("sized.bin", 5 * U);
    // At or beyond the end a read covers no unit: it must not wait for ever,
    // even with a time-out of 0.
    EXPECT_EQ(eg_vod_read_file(id, 5 * U, 16, buffer, 0), VDM_ERR_LENGTH_OR_SIZE);
    EXPECT_EQ(eg_vod_read_file(id, 9 * U, 16, buffer, 0), VDM_ERR_LENGTH_OR_SIZE);
}

TEST_F(VodEngineTest, QueriesWithoutManager)
{
    uint32_t percent = 0, bitrate = 0;
    uint64_t position = 0;
    int32_t finished = 0;
    EXPECT_EQ(eg_vod_get_buffer_percent(77, &percent), VDM_ERR_TASK_NOT_EXIST);
    const uint32_t unsized = create_lan_task("unsized.bin");
    EXPECT_EQ(eg_vod_get_bitrate(unsized, 0, &bitrate), VDM_ERR_TASK_NOT_P2SP);
    const uint32_t id = make_task("sized.bin", 5 * U);
    EXPECT_EQ(eg_vod_get_buffer_percent(id, &percent), VDM_ERR_NO_MANAGER);
    EXPECT_EQ(percent, 0u);
    EXPECT_EQ(eg_vod_get_download_position(id, &position), VDM_ERR_NO_MANAGER);
    EXPECT_EQ(eg_vod_is_download_finished(id, &finished), VDM_ERR_NO_MANAGER);
    EXPECT_EQ(eg_vod_get_bitrate(id, 0, &bitrate), VDM_ERR_NO_MANAGER);
    EXPECT_EQ(vdm_get_vod_task_num(), 0u);
}

TEST_F(VodEngineTest, ReadAheadOfDataGivesUpAfterCappedTimeoutPlusOnePeriod)
{
    const uint32_t id = make_task("ahead.bin", 40 * U);
    put_units(id, 0, 2);
    // Time-out 0 is treated as the 50 ms cap, and 20 s is cut to it. The
    // upper bound only has to tell the cap from the asked time-out (or from
    // waiting for ever); a loaded machine may run late by far more than the
    // period.
    for (uint32_t timeout : {20000u, 0u}) {
        uint32_t elapsed = 0;
        EXPECT_EQ(timed_read(id, 20 * U, 100, timeout, &elapsed), VDM_ERR_READ_TIMEOUT) << timeout;
        EXPECT_GE(elapsed, VDM_TIMEOUT_CAP_MS) << timeout;
        EXPECT_LT(elapsed, 5000u) << timeout;
    }
}

TEST_F(VodEngineTest, CachedDataIsReadAndTheQueriesFollowIt)
{
    const uint32_t id = make_task("cached.bin", 40 * U + 1000);
    // The first read comes before the data and gives up; the data then
    // arrives through the data manager.
    uint32_t elapsed = 0;
    ASSERT_EQ(timed_read(id, 0, 100, 50, &elapsed), VDM_ERR_READ_TIMEOUT);
    put_units(id, 0, 5);
    // Reads inside one unit, across units, and ending on a unit boundary;
    // the last one brings the play position back to 0.
    struct Case {
        uint64_t pos, len;
    } cases[] = {{0, 100}, {100, 3 * U}, {U - 10, 20}, {4 * U, U}, {0, 16}};
    for (const auto &c : cases) {
        std::vector<char> out(c.len, 0);
        ASSERT_EQ(timed_read(id, c.pos, c.len, 50, &elapsed, &out), 0) << c.pos;
        EXPECT_EQ(0, std::memcmp(out.data(), content_.data() + c.pos, c.len)) << c.pos;
    }

    period();
    // The head is not FLV and the name names no container: the parser's
    // unknown type gives its fixed bitrate, so B is 262,144 bytes/s and the
    // five cached units are 1% of 10 s.
    uint32_t bitrate = 0, percent = 0;
    ASSERT_EQ(eg_vod_get_bitrate(id, 0, &bitrate), 0);
    EXPECT_EQ(bitrate, IP_UNKNOWN_TYPE_BITRATE);
    EXPECT_EQ(eg_vod_get_buffer_percent(id, &percent), 0);
    EXPECT_EQ(percent, 1u);
    int32_t finished = 1;
    EXPECT_EQ(eg_vod_is_download_finished(id, &finished), 0);
    EXPECT_EQ(finished, 0);
    uint64_t position = 0;
    EXPECT_EQ(vdm_get_vod_task_num(), 0u);
    ASSERT_EQ(eg_vod_get_download_position(id, &position), 0);
    EXPECT_EQ(position, 5ull * U) << "the end of the received run at the read position";
    EXPECT_EQ(vdm_get_vod_task_num(), 1u) << "the position query takes a slot";
}

TEST_F(VodEngineTest, SequentialReadsCountNoSeekAndAJumpCountsOne)
{
    const uint32_t id = make_task("seek.bin", 80 * U);
    uint32_t elapsed = 0;
    ASSERT_EQ(timed_read(id, 0, 100, 50, &elapsed), VDM_ERR_READ_TIMEOUT);
    put_units(id, 0, 40);
    ASSERT_EQ(timed_read(id, 0, U, 50, &elapsed), 0);
    ASSERT_EQ(timed_read(id, U, U, 50, &elapsed), 0);
    ASSERT_EQ(timed_read(id, 2 * U, U, 50, &elapsed), 0);
    bool found = false;
    VOD_DATA_MANAGER m = snapshot_stats(id, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(m.stats.seek_count, 0u);
    EXPECT_EQ(m.state, VOD_STATE_FIRST_BUFFERING) << "the read at 0 entered first buffering";

    ASSERT_EQ(timed_read(id, 30 * U, U, 50, &elapsed), 0);
    m = snapshot_stats(id, &found);
    EXPECT_EQ(m.stats.seek_count, 1u);
    EXPECT_EQ(m.play_pos, 30ull * U);
}

TEST_F(VodEngineTest, SettersTakeOnlyValidValuesAndTheSizeOnlyBeforeTheFirstRead)
{
    auto flush = [] {
        uint32_t b = 0;
        eg_vod_get_bitrate(99, 0, &b);  // a waiting call: the setters before it are handled
    };
    EXPECT_EQ(eg_vod_set_buffer_time(5), 0);
    EXPECT_EQ(eg_vod_set_buffer_time(61), 0);
    flush();
    EXPECT_EQ(vdm_get_buffer_time(), 10u);
    EXPECT_EQ(eg_vod_set_buffer_time(60), 0);
    flush();
    EXPECT_EQ(vdm_get_buffer_time(), 60u);

    EXPECT_EQ(eg_vod_set_vod_buffer_size(1048576), 0);
    flush();
    EXPECT_EQ(vdm_get_buffer_units(), VDM_DEFAULT_BUFFER_UNITS);
    EXPECT_EQ(eg_vod_set_vod_buffer_size(4194304), 0);
    flush();
    EXPECT_EQ(vdm_get_buffer_units(), 512u);

    const uint32_t id = make_task("size.bin", 40 * U);
    uint32_t elapsed = 0;
    ASSERT_EQ(timed_read(id, 0, 16, 50, &elapsed), VDM_ERR_READ_TIMEOUT);
    EXPECT_EQ(vdm_is_mem_allocated(), 1);
    EXPECT_EQ(eg_vod_set_vod_buffer_size(8388608), 0);
    flush();
    EXPECT_EQ(vdm_get_buffer_units(), 512u) << "the extent exists: no effect";
}

TEST_F(VodEngineTest, StopDetachesAndASecondTitleFreesTheFirst)
{
    const uint32_t first = make_task("one.bin", 40 * U);
    uint32_t elapsed = 0;
    ASSERT_EQ(timed_read(first, 0, 16, 50, &elapsed), VDM_ERR_READ_TIMEOUT);
    put_units(first, 0, 5);
    ASSERT_EQ(timed_read(first, 0, 16, 50, &elapsed), 0);
    EXPECT_EQ(eg_stop_vod(first, 0), 0);
    bool found = false;
    VOD_DATA_MANAGER m = snapshot_stats(first, &found);
    ASSERT_TRUE(found) << "a stopped manager keeps its task id";
    EXPECT_EQ(m.task, nullptr) << "and is detached";
    // A new read re-attaches it with its cache.
    ASSERT_EQ(timed_read(first, 16, 16, 50, &elapsed), 0) << "from the kept cache";
    m = snapshot_stats(first, &found);
    EXPECT_NE(m.task, nullptr);

    const uint32_t second = make_task("two.bin", 40 * U);
    ASSERT_EQ(timed_read(second, 0, 16, 50, &elapsed), VDM_ERR_READ_TIMEOUT);
    snapshot_stats(first, &found);
    EXPECT_FALSE(found) << "one title is read at a time";
    m = snapshot_stats(second, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(m.stats.seek_count, 0u) << "a reused manager starts with zero statistics";
}

}  // namespace
