// The VOD data manager: byte rate, buffer percent, stall classes, the CDN
// decision and the emergency range and window rules; then on the real engine
// with a task whose data is put in through its data manager (the frame on a
// virtual clock, the play statistics on a clock of seconds of the test's
// own): reads answered from the cache, reads ahead of the data that give up
// after their (capped) time-out plus one period, reads at the end of the
// file, seek counting, the booking of seek and stall durations, CDN stops,
// the growth of an FLV head, the emergency range after a seek, the completed
// title read from its download file, the queries, the settings and stopping;
// without a disk, units the cache lets go are fetched again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/common/range.h"
#include "common/tests/frame_test_support.h"
#include "download_engine/connect_manager/resource.h"
#include "download_engine/data_manager/data_manager.h"
#include "download_engine/data_manager/file_info_data.h"
#include "download_engine/data_manager/file_manager.h"
#include "download_engine/index_parser/index_parser.h"
#include "download_engine/p2sp_download/p2sp_task.h"
#include "download_engine/task_manager/task_manager.h"
#include "download_engine/tests/eg_test_support.h"
#include "download_engine/vod_data_manager/vod_data_manager.h"

namespace vod_data_manager_tests {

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

TEST(VodMath, CdnDecision)
{
    constexpr uint32_t B = 65536;  // 1.5 B = 98,304; 70 B = 4,587,520
    constexpr uint64_t size = 100000000;
    struct Case {
        const char *what;
        uint32_t cdn_speed, speed;
        uint64_t downloaded, read_pos, received_end;
        uint32_t expected;
    } cases[] = {
        {"no speeds: CDN", 0, 0, 0, 0, 0, 1},
        {"faster than the CDN by more than 1.5 B", 100000, 198305, 0, 0, 0, 0},
        {"faster by exactly 1.5 B", 100000, 198304, 0, 0, 0, 1},
        {"slower than the CDN", 200000, 100000, 0, 0, 0, 1},
        {"70 B received ahead", 0, 0, 0, 1000, 1000 + 70ull * B, 1},
        {"more than 70 B received ahead", 0, 0, 0, 1000, 1001 + 70ull * B, 0},
        {"all downloaded, data ahead", 0, 0, size, 1000, 2000, 0},
        {"all downloaded, nothing continues past the read", 0, 0, size, 1000, 1000, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vdm_cdn_decision(c.cdn_speed, c.speed, B, size, c.downloaded, c.read_pos, c.received_end),
                  c.expected)
            << c.what;
}

TEST(VodMath, EmergencyLength)
{
    constexpr uint32_t B = 65536;
    constexpr uint64_t c = 100ull * B;
    struct Case {
        const char *what;
        uint64_t play_pos;
        uint32_t buffer_time;
        uint64_t window_end;
        uint64_t expected;
    } cases[] = {
        {"nothing buffered", c, 10, c + 1000, 35ull * B},
        {"35 B buffered", c - 35ull * B, 10, c + 1000, 35ull * B},
        {"more than 35 B: up to the window end", c - 35ull * B - 1, 10, c + 1000, 1000},
        {"more than 35 B: at most 35 B", c - 36ull * B, 10, c + 100ull * B, 35ull * B},
        {"window ends at the contiguous end", c - 36ull * B, 10, c, 0},
        {"less than the buffer time buffered", c - 40ull * B, 60, c + 1000, 35ull * B},
    };
    for (const auto &cs : cases)
        EXPECT_EQ(vdm_em_length(c, cs.play_pos, B, cs.buffer_time, cs.window_end), cs.expected) << cs.what;
}

// The emergency window {100, 50} with the default tenths (move at unit 125,
// keep while at least 10 units are missing).
TEST(VodMath, EmergencyWindowKeptOrMoved)
{
    struct Case {
        const char *what;
        RANGE e;
        std::vector<RANGE> in_memory;
        std::vector<RANGE> index;
        RANGE read;
        int32_t forced;
        int32_t kept;
    } cases[] = {
        {"inside, much missing", {110, 40}, {}, {}, {}, 0, 1},
        {"at the move point", {125, 40}, {}, {}, {}, 0, 0},
        {"less than two tenths missing", {110, 40}, {{110, 35}}, {}, {}, 0, 0},
        {"exactly two tenths missing", {110, 40}, {{110, 30}}, {}, {}, 0, 1},
        {"before the window", {90, 40}, {}, {}, {}, 0, 0},
        {"forced", {110, 40}, {}, {}, {}, 1, 0},
        {"index not in memory", {110, 40}, {}, {{0, 1}}, {}, 0, 0},
        {"index in memory", {110, 40}, {{0, 1}}, {{0, 1}}, {}, 0, 1},
        {"read range not in memory", {110, 40}, {}, {}, {105, 2}, 0, 0},
        {"read range in memory", {110, 40}, {{104, 4}}, {}, {105, 2}, 0, 1},
    };
    const RANGE window{100, 50};
    for (const auto &c : cases) {
        RANGE_LIST memory, index;
        range_list_init(&memory);
        range_list_init(&index);
        for (const RANGE &r : c.in_memory)
            range_list_add_range(&memory, &r, nullptr, nullptr);
        for (const RANGE &r : c.index)
            range_list_add_range(&index, &r, nullptr, nullptr);
        EXPECT_EQ(vdm_em_window_is_kept(&c.e, &window, &memory, &index, &c.read, c.forced, 5, 2), c.kept) << c.what;
        range_list_clear(&memory);
        range_list_clear(&index);
    }
}

// Index spans from a file's head are cut to what the cache gives them,
// keeping their start.
TEST(VodMath, IndexRangesAreCappedKeepingTheirStart)
{
    struct Case {
        std::vector<RANGE> index;
        uint32_t cap;
        std::vector<RANGE> kept;
    } cases[] = {
        {{{100, 2000}}, 635, {{100, 635}}},
        {{{0, 10}, {500, 1000}}, 300, {{0, 10}, {500, 290}}},
        {{{0, 10}, {500, 20}}, 300, {{0, 10}, {500, 20}}},
        {{{0, 10}, {500, 20}}, 10, {{0, 10}}},
        {{{0, 10}}, 0, {}},
    };
    for (const auto &c : cases) {
        RANGE_LIST index;
        range_list_init(&index);
        for (const RANGE &r : c.index)
            range_list_add_range(&index, &r, nullptr, nullptr);
        vdm_cap_index_ranges(&index, c.cap);
        std::vector<RANGE> got;
        for (const RANGE_NODE *n = index.head; n != nullptr; n = n->next)
            got.push_back(n->range);
        EXPECT_EQ(got.size(), c.kept.size()) << c.cap;
        for (size_t i = 0; i < std::min(got.size(), c.kept.size()); ++i) {
            EXPECT_EQ(got[i].index, c.kept[i].index) << c.cap;
            EXPECT_EQ(got[i].num, c.kept[i].num) << c.cap;
        }
        range_list_clear(&index);
    }
}

// The play statistics' seconds, moved by the tests.
std::atomic<uint32_t> g_seconds{5000};
int32_t seconds_clock(uint32_t *s)
{
    *s = g_seconds.load();
    return 0;
}

// A started engine with one task whose file size and data the test sets
// through the task's data manager on the engine thread.
class VodEngineTest : public eg_test::EngineTest {
protected:
    void SetUp() override
    {
        set_vdm_seconds_clock(seconds_clock);
        EngineTest::SetUp();
        init_resource_info(&resource_, FTP_RESOURCE);
    }

    void TearDown() override
    {
        EngineTest::TearDown();
        set_vdm_seconds_clock(nullptr);
    }

    P2SP_TASK *task_of(uint32_t id)
    {
        P2SP_TASK *task = nullptr;
        on_frame([&] { tm_get_task_by_id(id, &task); });
        return task;
    }

    // A task of `size` bytes with deterministic content (the content, when
    // given, starts with `head`).
    uint32_t make_task(const std::string &name, uint64_t size, uint32_t write_mode = 0,
                       const std::string &head = std::string())
    {
        const uint32_t id = create_lan_task(name);
        if (write_mode != 0) {
            EXPECT_EQ(eg_set_task_write_mode(id, write_mode), 0);
        }
        content_.resize(size);
        uint32_t x = 7;
        for (auto &c : content_) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 16);
        }
        std::memcpy(content_.data(), head.data(), std::min<size_t>(head.size(), size));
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
        // next, so the virtual time measured is the time the read took. The
        // clock stops as soon as the frame has answered the read: the reader
        // thread may take a while to wake on a busy machine, and time moved
        // meanwhile would count as a stall that never happened.
        for (int i = 0; i < 4000 && !done; ++i) {
            on_frame([] {});
            bool pending = false;
            on_frame([&] {
                VOD_DATA_MANAGER *m = vdm_find_manager_by_id(id);
                pending = m != nullptr && m->read_pending != 0;
            });
            if (!pending || done)
                break;
            eg_test::advance_clock(5);
        }
        reader.join();
        *elapsed = eg_test::g_virtual_ms.load() - start;
        return rc;
    }

    // A read while the virtual clock stands still, so that no period runs
    // meanwhile: it is answered from what its own step finds (the data
    // manager's buffers, or the download file read back). Waits up to 30 s
    // of real time for the disk; a read still pending then is timed out by
    // moving the clock and fails.
    int32_t read_with_clock_stopped(uint32_t id, uint64_t pos, uint64_t len)
    {
        std::vector<char> buffer(len, 0);
        std::atomic<bool> done{false};
        int32_t rc = -1;
        std::thread reader([&] {
            rc = eg_vod_read_file(id, pos, len, buffer.data(), 50);
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        while (!done) {
            eg_test::advance_clock(VDM_PERIOD_MS);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        reader.join();
        return rc;
    }

    // Lets the 30 ms period run once more.
    void period()
    {
        eg_test::advance_clock(VDM_PERIOD_MS + 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        on_frame([] {});
    }

    // Starts a read on its own thread and returns once it is pending.
    std::thread pending_read(uint32_t id, uint64_t pos, uint64_t len, std::vector<char> *out, int32_t *rc)
    {
        out->assign(len, 0);
        std::thread reader([=] { *rc = eg_vod_read_file(id, pos, len, out->data(), 0); });
        const bool pending = eg_test::wait_until([&] {
            bool p = false;
            on_frame([&] {
                VOD_DATA_MANAGER *m = vdm_find_manager_by_id(id);
                p = m != nullptr && m->read_pending != 0;
            });
            return p;
        });
        EXPECT_TRUE(pending);
        return reader;
    }

    // Writes out what the task's data manager holds and waits (real time)
    // until the units [first, end) are on disk.
    bool wait_written(uint32_t id, uint32_t first, uint32_t end)
    {
        on_frame([&] {
            P2SP_TASK *task = nullptr;
            if (tm_get_task_by_id(id, &task) == 0)
                file_info_flush_data_to_file(&task->data_manager->file_info, 1);
        });
        // The disk may be slow on a loaded machine: up to 20 s.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto on_disk = [&] {
            int32_t written = 0;
            on_frame([&] {
                P2SP_TASK *task = nullptr;
                RANGE r{first, end - first};
                if (tm_get_task_by_id(id, &task) == 0)
                    written = dm_range_is_write(task->data_manager, &r);
            });
            return written == 1;
        };
        while (!on_disk()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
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
                copy.cdn_use = m->cdn_use;
                copy.waiting_flag = m->waiting_flag;
                copy.em_window = m->em_window;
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

// Seconds of a seek or a stall are booked when playing resumes (a pending
// read finds 10 B = 80 units ahead of its position in the cache while its
// own range is not all there yet), a stall into exactly one of the six
// duration counters; a stall is counted once however long the read waits.
TEST_F(VodEngineTest, SeekAndStallDurationsAreBookedOnResume)
{
    constexpr uint32_t kReadUnits = 120;
    const uint32_t id = make_task("book.bin", 700 * U);
    uint32_t elapsed = 0;
    bool found = false;
    auto read_at = [&](uint32_t unit) {
        return timed_read(id, static_cast<uint64_t>(unit) * U, kReadUnits * U, 50, &elapsed);
    };
    // Puts 90 units from `unit` and reads on until playing resumes.
    auto resume_at = [&](uint32_t unit) {
        put_units(id, unit, unit + 90);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (snapshot_stats(id, &found).state != VOD_STATE_PLAYING && std::chrono::steady_clock::now() < deadline)
            ASSERT_EQ(read_at(unit), VDM_ERR_READ_TIMEOUT);
        ASSERT_EQ(snapshot_stats(id, &found).state, VOD_STATE_PLAYING);
    };

    ASSERT_EQ(read_at(100), VDM_ERR_READ_TIMEOUT);
    VOD_DATA_MANAGER m = snapshot_stats(id, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(m.state, VOD_STATE_SEEK_BUFFERING);
    EXPECT_EQ(m.stats.seek_count, 1u);
    g_seconds += 7;
    resume_at(100);
    m = snapshot_stats(id, &found);
    EXPECT_EQ(m.stats.seek_total, 7u);
    EXPECT_EQ(m.stats.seek_longest, 7u);
    EXPECT_EQ(m.stats.seek_shortest, 7u);

    // Stalls of 59, 60 and 900 s at sequential positions.
    const struct {
        uint32_t unit, seconds, counter;
    } stalls[] = {{220, 59, 0}, {340, 60, 1}, {460, 900, 5}};
    uint32_t count = 0;
    for (const auto &c : stalls) {
        SCOPED_TRACE(c.seconds);
        ASSERT_EQ(read_at(c.unit), VDM_ERR_READ_TIMEOUT);
        // Each read waits its 50 ms and up to a period or two more.
        eg_test::advance_clock(VDM_STALL_MS - 1000);
        ASSERT_EQ(read_at(c.unit), VDM_ERR_READ_TIMEOUT);
        EXPECT_EQ(snapshot_stats(id, &found).stats.stall_count, count) << "not yet 30,001 ms at this position";
        eg_test::advance_clock(1000);
        ASSERT_EQ(read_at(c.unit), VDM_ERR_READ_TIMEOUT);
        m = snapshot_stats(id, &found);
        EXPECT_EQ(m.stats.stall_count, ++count);
        EXPECT_EQ(m.state, VOD_STATE_INTERRUPTED);
        eg_test::advance_clock(VDM_STALL_MS);
        ASSERT_EQ(read_at(c.unit), VDM_ERR_READ_TIMEOUT);
        EXPECT_EQ(snapshot_stats(id, &found).stats.stall_count, count) << "one stall however long it lasts";
        g_seconds += c.seconds;
        resume_at(c.unit);
        EXPECT_EQ(snapshot_stats(id, &found).stats.stall_counters[c.counter], 1u);
    }
    m = snapshot_stats(id, &found);
    EXPECT_EQ(m.stats.stall_total, 59u + 60u + 900u);
    EXPECT_EQ(m.stats.stall_longest, 900u);
    EXPECT_EQ(m.stats.stall_shortest, 59u);
    const uint32_t counters[6] = {1, 1, 0, 0, 0, 1};
    for (uint32_t k = 0; k < 6; ++k)
        EXPECT_EQ(m.stats.stall_counters[k], counters[k]) << "counter " << k;
    EXPECT_EQ(m.stats.seek_count, 1u) << "the stalls' reads were sequential";
}

// The first decision (CDN on) is no CDN stop; received data reaching more
// than 70 B past the read position turns CDN off, which counts one stop;
// an unchanged decision counts nothing.
TEST_F(VodEngineTest, CdnStopCountsOnlyChangesToNoCdn)
{
    const uint32_t id = make_task("cdn.bin", 1024 * U);
    uint32_t elapsed = 0;
    ASSERT_EQ(timed_read(id, 96 * U, U, 50, &elapsed), VDM_ERR_READ_TIMEOUT);
    bool found = false;
    VOD_DATA_MANAGER m = snapshot_stats(id, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(m.cdn_use, 1u);
    EXPECT_EQ(m.stats.cdn_stop_count, 0u);
    // 608 units = 4,980,736 bytes ahead; 70 B (no bitrate) = 4,587,520.
    // Whole blocks of 32 units, so that they go to disk as they come.
    for (uint32_t first = 96; first < 704; first += 32) {
        put_units(id, first, first + 32);
        ASSERT_TRUE(wait_written(id, first, first + 32));
    }
    period();
    m = snapshot_stats(id, &found);
    EXPECT_EQ(m.cdn_use, 0u);
    EXPECT_EQ(m.stats.cdn_stop_count, 1u);
    period();
    period();
    EXPECT_EQ(snapshot_stats(id, &found).stats.cdn_stop_count, 1u);
}

// An FLV head whose metadata tag declares `declared` data bytes (0: its real
// size), with audio 64 and video 448 kbit/s and a text that pads the tag.
std::string flv_head(uint32_t pad, uint32_t declared = 0)
{
    std::string meta;
    auto u16 = [&](uint32_t v) {
        meta.push_back(static_cast<char>(v >> 8));
        meta.push_back(static_cast<char>(v));
    };
    auto number = [&](const char *name, double v) {
        u16(static_cast<uint32_t>(std::strlen(name)));
        meta += name;
        meta.push_back(0);
        uint64_t bits = 0;
        std::memcpy(&bits, &v, 8);
        for (int i = 7; i >= 0; --i)
            meta.push_back(static_cast<char>(bits >> (8 * i)));
    };
    meta.push_back(2);
    u16(10);
    meta += "onMetaData";
    meta.push_back(8);
    meta += std::string("\0\0\0\3", 4);
    number("audiodatarate", 64);
    number("videodatarate", 448);
    u16(7);
    meta += "comment";
    meta.push_back(2);
    u16(pad);
    meta += std::string(pad, 'p');
    meta += std::string("\0\0\x09", 3);
    const uint32_t size = declared != 0 ? declared : static_cast<uint32_t>(meta.size());
    std::string head("FLV\x01\x05\0\0\0\x09", 9);
    head += std::string(4, '\0');  // previous tag size
    head.push_back(18);
    head.push_back(static_cast<char>(size >> 16));
    head.push_back(static_cast<char>(size >> 8));
    head.push_back(static_cast<char>(size));
    head += std::string(7, '\0');  // timestamp, its extension, stream id
    return head + meta;
}

// The head offered to the parser grows one unit per step while the metadata
// tag does not fit, up to 30 units, and goes back to one unit after.
TEST_F(VodEngineTest, FlvHeadGrowsUntilTheMetadataFits)
{
    struct Case {
        const char *name;
        std::string head;
        uint32_t widest;      // the most units the head reaches
        uint32_t bitrate;     // found at the end (0: never)
    } cases[] = {
        {"fits.flv", flv_head(20000), 3, 524288},
        {"never.flv", flv_head(100, 300000), VDM_MAX_HEAD_UNITS, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t id = make_task(c.name, 40 * U, 0, c.head);
        // The last unit stays missing, so the download never finishes: a
        // download finished before its first read has closed its file (only
        // a VOD manager keeps it open), and its title is then read as a
        // finished file with no manager and no head parsing, or, once the
        // first title settled the read mode, cannot be read back at all.
        put_units(id, 0, 39);
        ASSERT_TRUE(wait_written(id, 0, 32));
        // The first read creates the manager. The clock stands still until
        // it is answered, so the head has not grown before the steps below
        // watch it (retried reads that time out would each run periods).
        ASSERT_EQ(read_with_clock_stopped(id, 0, 100), 0);
        uint32_t widest = 0, bitrate = 0, head = 0;
        bool dropped = false;
        // Units still coming back from the disk leave a step without a parse,
        // so the loop allows many more steps than the head needs.
        const auto steps_end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (bitrate == 0 && !dropped && std::chrono::steady_clock::now() < steps_end) {
            on_frame([&] {
                head = vdm_get_head_units();
                VOD_DATA_MANAGER *m = vdm_find_manager_by_id(id);
                bitrate = m != nullptr ? m->bitrate : 0;
            });
            dropped = head < widest;
            widest = std::max(widest, head);
            if (bitrate == 0 && !dropped)
                period();
        }
        EXPECT_EQ(bitrate, c.bitrate);
        EXPECT_LE(widest, c.widest);
        EXPECT_GE(widest, c.widest - 1) << "a period may run two steps";
        if (c.bitrate == 0) {
            EXPECT_TRUE(dropped) << "back to one unit after " << VDM_MAX_HEAD_UNITS;
            EXPECT_EQ(head, 1u);
        } else {
            EXPECT_EQ(head, 1u) << "any answer but need-more-data sets one unit";
            uint32_t b = 0;
            EXPECT_EQ(eg_vod_get_bitrate(id, 0, &b), 0);
            EXPECT_EQ(b, c.bitrate);
        }
    }
}

// A seek hands the data manager an emergency range of 35 B from the read
// position (no bitrate yet: B = 65,536, 280 units); a seek back moves it.
TEST_F(VodEngineTest, SeekMovesTheEmergencyRange)
{
    const uint32_t id = make_task("em.bin", 2000 * U);
    uint32_t elapsed = 0;
    for (uint32_t unit : {1000u, 200u}) {
        SCOPED_TRACE(unit);
        ASSERT_EQ(timed_read(id, static_cast<uint64_t>(unit) * U, 100, 50, &elapsed), VDM_ERR_READ_TIMEOUT);
        RANGE window{}, first{};
        on_frame([&] {
            VOD_DATA_MANAGER *m = vdm_find_manager_by_id(id);
            P2SP_TASK *task = nullptr;
            if (m == nullptr || tm_get_task_by_id(id, &task) != 0)
                return;
            window = m->em_window;
            RANGE_LIST priority;
            range_list_init(&priority);
            dm_get_priority_range(task->data_manager, &priority);
            if (priority.head != nullptr)
                first = priority.head->range;
            range_list_clear(&priority);
        });
        EXPECT_EQ(window.index, unit);
        EXPECT_EQ(window.num, 280u);
        EXPECT_EQ(first.index, unit);
        EXPECT_EQ(first.num, 280u);
    }
}

// A title whose download is complete is read straight from the download
// file; in block-ordered mode the blocks arrive out of order, so the block
// index decides where each one lies. Blocks not on disk answer 6246.
TEST_F(VodEngineTest, CompletedTitleIsReadFromTheDownloadFile)
{
    constexpr uint64_t kBlock = 262144;  // 32 units
    constexpr uint64_t size = 3 * kBlock + 5000;  // 97 units, the last one short
    for (uint32_t mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        const uint32_t id = make_task("done" + std::to_string(mode) + ".bin", size, mode);
        // As while a title plays: its finished download keeps its file open.
        on_frame([&] {
            P2SP_TASK *task = nullptr;
            if (tm_get_task_by_id(id, &task) == 0)
                dm_set_vod_mode(task->data_manager, 1);
        });
        // The engine counts the download complete (the first read decides
        // the mode); no data has come, so there is no download file yet.
        on_frame([&] {
            P2SP_TASK *task = nullptr;
            if (tm_get_task_by_id(id, &task) == 0)
                task->downloaded_size = size;
        });
        char byte = 0;
        EXPECT_EQ(eg_vod_read_file(id, 0, 1, &byte, 50), VDM_ERR_READ_TIMEOUT) << "no open download file";
        put_units(id, 64, 97);
        put_units(id, 0, 32);
        ASSERT_TRUE(wait_written(id, 64, 97));
        ASSERT_TRUE(wait_written(id, 0, 32));
        struct Case {
            const char *what;
            uint64_t pos, len;
            int32_t rc;
        } cases[] = {
            {"inside the first block", 100, 1000, 0},
            {"into the missing block", kBlock - 10, 20, FM_ERR_BLOCK_NOT_STORED},
            {"to the end of a block", 2 * kBlock + 7, kBlock - 7, 0},
            {"across the last two blocks", 3 * kBlock - 100, 300, 0},
            {"past the end: shortened", size - 100, 10000, 0},
            {"at the end", size, 10, VDM_ERR_LENGTH_OR_SIZE},
        };
        for (const Case &c : cases) {
            std::vector<char> out(c.len, 0);
            EXPECT_EQ(eg_vod_read_file(id, c.pos, c.len, out.data(), 50), c.rc) << c.what;
            if (c.rc == 0) {
                const uint64_t n = std::min(c.len, size - c.pos);
                EXPECT_EQ(0, std::memcmp(out.data(), content_.data() + c.pos, n)) << c.what;
            }
        }
        put_units(id, 32, 64);
        ASSERT_TRUE(wait_written(id, 32, 64));
        std::vector<char> all(size, 0);
        ASSERT_EQ(eg_vod_read_file(id, 0, size, all.data(), 50), 0);
        EXPECT_EQ(0, std::memcmp(all.data(), content_.data(), size));
        // The queries answer the fixed values of a completed title.
        uint32_t percent = 0, bitrate = 0;
        EXPECT_EQ(eg_vod_get_buffer_percent(id, &percent), 0);
        EXPECT_EQ(percent, 100u);
        EXPECT_EQ(eg_vod_get_bitrate(id, 0, &bitrate), 0);
        EXPECT_EQ(bitrate, VDM_COMPLETED_BITRATE);
        EXPECT_EQ(eg_stop_vod(id, 0), 0);
    }
}

}  // namespace

// Without a disk the cache holds the only copy of what the data manager
// handed it. The data manager keeps whole check blocks around the window,
// the cache only the window: a unit the cache lets go must be forgotten by
// the data manager too, or it counts as received for ever and a read that
// reaches it waits without end (nothing fetches it again).
TEST_F(VodEngineTest, UnitsTheCacheLetsGoWithoutADiskAreFetchedAgain)
{
    constexpr uint32_t kPut = 608;  // 19 whole check blocks
    constexpr uint32_t kJump = 100;  // inside the fourth 32-unit check block
    ASSERT_EQ(eg_vod_set_vod_buffer_size(4194304), 0);  // a window of 501 units
    const uint32_t id = make_task("nodisk.bin", 2000ull * U);
    ASSERT_EQ(eg_set_task_no_disk(id), 0);
    on_frame([&] {
        P2SP_TASK *task = nullptr;
        ASSERT_EQ(tm_get_task_by_id(id, &task), 0);
        ASSERT_EQ(dm_vod_set_check_data_mode(task->data_manager), 0);
    });
    uint32_t elapsed = 0;
    ASSERT_EQ(timed_read(id, 0, 100, 50, &elapsed), VDM_ERR_READ_TIMEOUT);
    put_units(id, 0, kPut);
    // What a full buffer pool does: every buffered unit goes to the cache
    // (as far as it has room).
    auto pool_full = [&] {
        on_frame([&] {
            P2SP_TASK *task = nullptr;
            ASSERT_EQ(tm_get_task_by_id(id, &task), 0);
            ASSERT_EQ(dm_flush_data_to_vod_cache(task->data_manager), 0);
        });
    };
    pool_full();
    // The play position moves on: the window starts at its block and ends
    // inside a later one; the cache, with room again, takes the rest.
    std::vector<char> out;
    ASSERT_EQ(timed_read(id, kJump * U, U, 50, &elapsed, &out), 0);
    period();
    pool_full();
    period();
    period();

    // Every unit the data manager counts as received is still held, by the
    // cache or by the data manager itself.
    std::vector<uint32_t> lost, missing;
    RANGE window{};
    on_frame([&] {
        P2SP_TASK *task = nullptr;
        VOD_DATA_MANAGER *m = vdm_find_manager_by_id(id);
        ASSERT_EQ(tm_get_task_by_id(id, &task), 0);
        ASSERT_NE(m, nullptr);
        window = m->buffering_window;
        for (uint32_t u = 0; u < kPut; ++u) {
            RANGE one{u, 1};
            if (dm_range_is_recv(task->data_manager, &one) == 0) {
                missing.push_back(u);
                continue;
            }
            LIST nodes;
            list_init(&nodes);
            const bool held_by_dm =
                dm_get_range_data_buffer(task->data_manager, u, 1, &nodes) == 0 && list_size(&nodes) != 0;
            list_clear(&nodes);
            if (range_list_is_include(&m->in_memory, &one) == 0 && !held_by_dm)
                lost.push_back(u);
        }
    });
    const uint32_t end = window.index + window.num;
    ASSERT_LT(end, kPut) << "the window must end before the data does";
    ASSERT_NE(end % 32, 0u) << "the window must end inside a block";
    EXPECT_TRUE(lost.empty()) << lost.size() << " units counted as received but held nowhere, the first "
                              << (lost.empty() ? 0 : lost.front());

    // The forgotten units arrive again (as from the network) and a read
    // across the window's old end is answered.
    for (uint32_t u : missing)
        put_units(id, u, u + 1);
    const uint64_t at = (end - 1ull) * U;
    ASSERT_EQ(timed_read(id, at, 3 * U, 50, &elapsed, &out), 0);
    EXPECT_EQ(0, std::memcmp(out.data(), content_.data() + at, out.size()));
}

}  // namespace vod_data_manager_tests
