// The engine task table on the real engine thread: ids, the task limit,
// states and their answers, the one-second refresh on the frame's virtual
// clock, the published table behind the share board, and the engine-wide
// setting handlers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/common/settings.h"
#include "common/interface/rw_sharebrd.h"
#include "download_engine/connect_manager/connect_manager.h"
#include "download_engine/data_manager/data_manager.h"
#include "download_engine/tests/eg_test_support.h"
#include "test_support/test_nginx.h"

namespace task_table_tests {

namespace {

using eg_test::advance_clock;
using eg_test::EngineTest;
using eg_test::wait_until;

using TaskTableTest = EngineTest;

// Passes the array's capacity in through count and gets the number of ids back through it. A
// failed call gives an empty vector, so a test that must tell an empty table from another error
// reads rc.
std::vector<uint32_t> all_ids(int32_t *rc = nullptr)
{
    uint32_t ids[EG_MAX_TASKS] = {};
    uint32_t count = EG_MAX_TASKS;
    const int32_t result = eg_get_all_task_id(&count, ids);
    if (rc != nullptr)
        *rc = result;
    return result == 0 ? std::vector<uint32_t>(ids, ids + count) : std::vector<uint32_t>{};
}

// Lets the refresh run a few times and reports whether the task showed up.
bool published_within_ticks(uint32_t id, int ticks)
{
    EG_TASK_INFO info{};
    for (int i = 0; i < ticks; ++i) {
        // The virtual clock moves by a whole refresh period, then a short real sleep gives the
        // engine thread time to act on it. Three ticks are three virtual seconds but only about 90
        // ms of real waiting when nothing appears.
        advance_clock(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (eg_get_task_info(id, &info) == 0)
            return true;
    }
    return false;
}

TEST_F(TaskTableTest, IdsStartAtOneAndAreNotReused)
{
    int32_t rc = 0;
    // An empty table is an error with its own code, not a success with zero ids. That code also
    // wins over the id check: starting task 1 here reports the empty table, while starting 99
    // below, with tasks present, reports a bad id.
    EXPECT_TRUE(all_ids(&rc).empty());
    EXPECT_EQ(rc, EG_ERR_TASK_TABLE_EMPTY);
    EXPECT_EQ(eg_start_task(1), EG_ERR_TASK_TABLE_EMPTY);

    EXPECT_EQ(create_lan_task("a"), 1u);
    EXPECT_EQ(create_lan_task("b"), 2u);
    EXPECT_EQ(create_lan_task("c"), 3u);
    EXPECT_EQ(all_ids(), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(eg_start_task(99), EG_ERR_INVALID_TASK_ID);

    // The sevens are sentinels. With room for two and three tasks in the table, the call fails,
    // writes the needed size 3 into count, zeroes the first two entries and leaves the third
    // alone.
    uint32_t ids[3] = {7, 7, 7};
    uint32_t count = 2;
    EXPECT_EQ(eg_get_all_task_id(&count, ids), EG_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(ids[0], 0u) << "the caller's array is zeroed";
    EXPECT_EQ(ids[2], 7u) << "only as many ids as the count says";

    // A successful delete answers EG_ERR_TASK_DELETED, not 0. The next task gets 4 although 2 is
    // free again, and the listing stays in ascending order.
    EXPECT_EQ(eg_delete_task(2), EG_ERR_TASK_DELETED);
    EXPECT_EQ(create_lan_task("d"), 4u);
    EXPECT_EQ(all_ids(), (std::vector<uint32_t>{1, 3, 4}));
}

TEST_F(TaskTableTest, MaximumCountsStoppedTasksUntilDeleted)
{
    // Five tasks fill the table under the limit in force here. Each is started and stopped, so the
    // refusal of the sixth shows that a stopped task keeps its place.
    std::vector<uint32_t> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(create_lan_task("t" + std::to_string(i)));
    for (uint32_t id : ids) {
        ASSERT_EQ(eg_start_task(id), 0);
        ASSERT_EQ(eg_stop_task(id), 0);
    }
    int32_t rc = 0;
    create_url_task("http://127.0.0.1:1/six", "six", &rc);
    EXPECT_EQ(rc, EG_ERR_TOO_MANY_TASKS);

    // The delete brings the count from five to four, so the same creation that was just refused
    // now succeeds and fills the table again.
    EXPECT_EQ(eg_delete_task(ids[0]), EG_ERR_TASK_DELETED);
    create_url_task("http://127.0.0.1:1/six", "six", &rc);
    EXPECT_EQ(rc, 0);

    // Raising the limit takes effect on the running engine and is also written to the settings.
    // Five tasks exist at this point, so "seven" is the sixth and just fits.
    ASSERT_EQ(eg_set_max_tasks(6), 0);
    int32_t stored = 0;
    settings_get_int_item("system.max_tasks", &stored);
    EXPECT_EQ(stored, 6);
    create_url_task("http://127.0.0.1:1/seven", "seven", &rc);
    EXPECT_EQ(rc, 0);
}

class TaskTableSettingsTest : public EngineTest {
protected:
    // Cleared in the constructor because gtest runs SetUp after it; the test then calls eg_init
    // itself once the setting is in place.
    TaskTableSettingsTest() { start_engine_ = false; }
};

TEST_F(TaskTableSettingsTest, StoredMaximumAbove16Becomes16)
{
    // The store exists before the engine starts, so the engine reads it.
    settings_initialize();
    // With 40 taken as it is, the seventeenth creation below would succeed; its refusal shows the
    // limit was cut to 16.
    settings_set_int_item("system.max_tasks", 40);
    ASSERT_EQ(eg_init(nullptr), 0);
    for (int i = 0; i < 16; ++i)
        create_lan_task("t" + std::to_string(i));
    int32_t rc = 0;
    create_url_task("http://127.0.0.1:1/x", "x", &rc);
    EXPECT_EQ(rc, EG_ERR_TOO_MANY_TASKS);
}

TEST_F(TaskTableTest, StateAnswers)
{
    // Walks one task through idle, running, stopped and deleted. The no-disk and check-data modes
    // are refused once it has started, and a delete is refused until it has stopped. As this is
    // the only task, the second delete finds an empty table and not merely an unknown id.
    const uint32_t id = create_lan_task("a.bin");
    EXPECT_EQ(eg_stop_task(id), EG_ERR_TASK_NOT_RUNNING) << "never started";
    ASSERT_EQ(eg_start_task(id), 0);
    EXPECT_EQ(eg_start_task(id), EG_ERR_TASK_STARTED);
    EXPECT_EQ(eg_delete_task(id), EG_ERR_TASK_NOT_STOPPED);
    EXPECT_EQ(eg_set_task_no_disk(id), EG_ERR_TASK_STARTED);
    EXPECT_EQ(eg_vod_set_task_check_data(id), EG_ERR_TASK_STARTED);
    ASSERT_EQ(eg_stop_task(id), 0);
    EXPECT_EQ(eg_stop_task(id), EG_ERR_TASK_NOT_RUNNING) << "already stopped";
    EXPECT_EQ(eg_start_task(id), EG_ERR_TASK_STARTED) << "a stopped task never starts again";
    EXPECT_EQ(eg_delete_task(id), EG_ERR_TASK_DELETED);
    EXPECT_EQ(eg_delete_task(id), EG_ERR_TASK_TABLE_EMPTY);
}

TEST_F(TaskTableTest, IdleTaskAnswers)
{
    // The task is never started, so nothing is fetched from this address. File name and tcid are
    // refused in this state, whereas the mode setters are accepted.
    const uint32_t id = create_url_task("http://example.com/a.bin", "a.bin");
    char name[64];
    uint32_t size = sizeof(name);
    uint8_t tcid[20];
    EXPECT_EQ(eg_get_task_file_name(id, name, &size), EG_ERR_TASK_NOT_RUNNING);
    EXPECT_EQ(eg_get_task_tcid(id, tcid), EG_ERR_TASK_NOT_RUNNING);
    // The modes of an idle task reach the data manager.
    EXPECT_EQ(eg_set_task_no_disk(id), 0);
    EXPECT_EQ(eg_vod_set_task_check_data(id), 0);
    EXPECT_EQ(eg_set_task_write_mode(id, 1), 0);
    EXPECT_EQ(eg_set_task_write_mode(99, 1), EG_ERR_INVALID_TASK_ID);
}

TEST_F(TaskTableTest, StartedTaskIsPublishedAtOnce)
{
    const uint32_t id = create_lan_task("a.bin");
    EG_TASK_INFO info{};
    // The id is valid in the engine's own table, but this call reads the published one, which
    // creation alone does not fill. The same error code therefore also means "not published yet".
    EXPECT_EQ(eg_get_task_info(id, &info), EG_ERR_INVALID_TASK_ID) << "not published before a refresh";
    ASSERT_EQ(eg_start_task(id), 0);
    ASSERT_EQ(eg_get_task_info(id, &info), 0) << "a start publishes at once";
    EXPECT_EQ(info.task_id, id);
    EXPECT_NE(info.start_time, 0u);
    EXPECT_EQ(info.state, EG_TASK_STATE_RUNNING);
}

// The table of an engine that downloads from servers.
class TaskTableDownloadTest : public EngineTest {
protected:
    void SetUp() override
    {
        // Must be cleared before the base SetUp runs, so that the engine is not started there. The
        // server download switch is then stored ahead of eg_init.
        start_engine_ = false;
        EngineTest::SetUp();
        settings_set_bool_item("connect_manager.enable_server_download", 1);
        ASSERT_EQ(eg_init(nullptr), 0);
    }
};

// A download that finished is published at once, not at the next refresh:
// the frame's clock moves here by less than the refresh's second in all, so
// no refresh runs (it moves at all for the pipe's own short timers).
TEST_F(TaskTableDownloadTest, AFinishedDownloadIsPublishedWithoutWaitingForTheRefresh)
{
    test_nginx::Server nginx;
    ASSERT_TRUE(nginx.prepare("task_table_nginx_"));
    nginx.put("small.bin", std::string(100000, 'x'));
    ASSERT_TRUE(nginx.start("")) << "nginx could not be started";
    const uint32_t id = create_url_task(nginx.url("/small.bin"), "small.bin");
    ASSERT_EQ(eg_start_task(id), 0);
    EG_TASK_INFO info{};
    bool finished = false;
    uint32_t moved = 0;
    // The deadline runs on real time, since the transfer from nginx does, and keeps a stuck
    // download from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        finished = eg_get_task_info(id, &info) == 0 && info.state == EG_TASK_STATE_SUCCESS;
        if (!finished) {
            // At 10 ms a step, the clock stops after 90 steps at 900 ms, short of the 1000 ms a
            // refresh needs. After that the loop only waits in real time. Raising this bound to
            // 1000 or more would let a refresh publish the result and the test would prove
            // nothing.
            if (moved < 900) {
                advance_clock(10);
                moved += 10;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_TRUE(finished) << "state " << info.state << ", " << info.downloaded_size << " bytes";
    EXPECT_EQ(info.file_size, 100000u);
    nginx.stop();
}

TEST_F(TaskTableTest, RefreshPublishesNewTasksOnTheVirtualClock)
{
    const uint32_t first = create_lan_task("a.bin");
    // No refresh runs before the first start.
    EXPECT_FALSE(published_within_ticks(first, 3));
    ASSERT_EQ(eg_start_task(first), 0);
    // Created after the refresh has begun and never started itself, so the refresh is what
    // publishes it. Its idle state shows that publishing is not limited to started tasks.
    const uint32_t second = create_lan_task("b.bin");
    EG_TASK_INFO info{};
    EXPECT_EQ(eg_get_task_info(second, &info), EG_ERR_INVALID_TASK_ID);
    ASSERT_TRUE(wait_published(second, &info));
    EXPECT_EQ(info.state, EG_TASK_STATE_IDLE);
    EXPECT_EQ(info.failure_code, 0u);
}

TEST_F(TaskTableTest, DeletingTheLastTaskClearsItsSlotAndStopsTheRefresh)
{
    const uint32_t id = create_lan_task("a.bin");
    ASSERT_EQ(eg_start_task(id), 0);
    ASSERT_EQ(eg_stop_task(id), 0);
    EG_TASK_INFO info{};
    // The slot has to be seen filled first; otherwise the invalid id after the delete could simply
    // mean it was never published.
    ASSERT_TRUE(wait_published(id, &info));
    ASSERT_EQ(eg_delete_task(id), EG_ERR_TASK_DELETED);
    EXPECT_EQ(eg_get_task_info(id, &info), EG_ERR_INVALID_TASK_ID);
    // This task is not started, because a start would publish it at once and hide whether the
    // refresh still runs.
    const uint32_t later = create_lan_task("b.bin");
    EXPECT_FALSE(published_within_ticks(later, 3)) << "the refresh stopped with the last task";
}

TEST_F(TaskTableTest, SlotOfTaskDeletedWhileReaderHoldsBoardIsStillCleared)
{
    const uint32_t id = create_lan_task("a.bin");
    ASSERT_EQ(eg_start_task(id), 0);
    ASSERT_EQ(eg_stop_task(id), 0);
    EG_TASK_INFO info{};
    ASSERT_TRUE(wait_published(id, &info));

    void *data = nullptr;
    // While this read is held the engine cannot write the board. The delete still succeeds in the
    // engine's table, so the two tables disagree until the read ends.
    ASSERT_EQ(begin_read_data_block(&data), 0);
    EXPECT_EQ(eg_delete_task(id), EG_ERR_TASK_DELETED);
    EXPECT_EQ(eg_get_task_info(id, &info), 0) << "the slot could not be written yet";
    end_read_data();
    // The clearing is left pending, so the clock is moved 100 ms per poll until the slot goes
    // away.
    EXPECT_TRUE(wait_until([&] {
        advance_clock(100);
        return eg_get_task_info(id, &info) == EG_ERR_INVALID_TASK_ID;
    }));
}

TEST_F(TaskTableTest, RefreshSkipsOnlyTheCopyWhileReaderHoldsBoard)
{
    // A started task is needed to get the refresh going. The later task stays unpublished through
    // three ticks, and its appearance after end_read_data shows that the blocked copies did not
    // stop the refresh.
    ASSERT_EQ(eg_start_task(create_lan_task("a.bin")), 0);
    void *data = nullptr;
    ASSERT_EQ(begin_read_data_block(&data), 0);
    const uint32_t later = create_lan_task("b.bin");
    EXPECT_FALSE(published_within_ticks(later, 3));
    end_read_data();
    EG_TASK_INFO info{};
    EXPECT_TRUE(wait_published(later, &info));
}

TEST_F(TaskTableTest, ReadersNeverSeeHalfWrittenSlots)
{
    std::vector<uint32_t> ids;
    for (int i = 0; i < 5; ++i) {
        ids.push_back(create_lan_task("t" + std::to_string(i)));
        ASSERT_EQ(eg_start_task(ids.back()), 0);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    // Every task here has been started, so a whole slot carries the requested id and a nonzero
    // start time; a successful read without both counts as torn. The thread captures locals by
    // reference, so it must be joined before they go out of scope, and ids must not change while
    // it runs.
    std::thread reader([&] {
        while (!stop.load()) {
            for (uint32_t id : ids) {
                EG_TASK_INFO info{};
                if (eg_get_task_info(id, &info) == 0 && (info.task_id != id || info.start_time == 0))
                    torn.fetch_add(1);
            }
        }
    });
    // Fifty refresh periods pass in roughly 100 ms of real time, making the writes overlap with
    // the reader's constant polling.
    for (int i = 0; i < 50; ++i) {
        advance_clock(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Set before the join, as the reader loops until it sees this flag.
    stop.store(true);
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(TaskTableTest, SpeedLimitFollowsItsSwitch)
{
    int32_t download = 0;
    settings_set_bool_item("system.enable_limit_speed", 0);
    ASSERT_EQ(eg_set_limit_speed(10, 20), 0);
    // A waiting call behind it: the non-waiting handler has run by then.
    all_ids();
    settings_get_int_item("system.download_limit_speed", &download);
    EXPECT_EQ(download, -1) << "switched off: nothing changes";

    settings_set_bool_item("system.enable_limit_speed", 1);
    ASSERT_EQ(eg_set_limit_speed(10, 20), 0);
    // The same wait as above: without it the settings could be read before the handler has stored
    // 10 and 20.
    all_ids();
    int32_t upload = 0;
    settings_get_int_item("system.download_limit_speed", &download);
    settings_get_int_item("system.upload_limit_speed", &upload);
    EXPECT_EQ(download, 10);
    EXPECT_EQ(upload, 20);
}

TEST_F(TaskTableTest, SystemPathIsStored)
{
    ASSERT_EQ(eg_set_system_path("/data/lumo"), 0);
    // The getter is given no length, so the buffer has to be of SETTINGS_TEXT_SIZE.
    char text[SETTINGS_TEXT_SIZE] = "";
    settings_get_str_item("system.system_path", text);
    EXPECT_STREQ(text, "/data/lumo");
}

TEST_F(TaskTableTest, AddTaskResourceChecksWhatGoesIntoRequests)
{
    int32_t rc = 0;
    EG_TASK_RESOURCE resource{};
    // Kind 0 is described by the server member, kind 1 by the peer member used at the end.
    resource.kind = 0;
    resource.file_index = -1;
    resource.server.url = "http://mirror.example.com/a.bin";
    resource.server.url_len = static_cast<uint32_t>(std::strlen(resource.server.url));
    // The checks come in order: an empty table first, then the id, and the resource's content for
    // a task that exists.
    EXPECT_EQ(eg_add_task_resource(1, &resource), EG_ERR_TASK_TABLE_EMPTY);
    const uint32_t id = create_url_task("http://example.com/a.bin", "a.bin", &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(eg_add_task_resource(id + 1, &resource), EG_ERR_INVALID_TASK_ID);
    // A sound address reaches the connect manager.
    EXPECT_EQ(eg_add_task_resource(id, &resource), 0);

    // Each bad case starts from a fresh copy of the accepted resource and spoils one thing, so the
    // error can only come from that. A line break inside the address would end the request line
    // early and turn the rest into a header.
    EG_TASK_RESOURCE bad = resource;
    bad.server.url = "http://mirror.example.com/a\r\nHost: x";
    bad.server.url_len = static_cast<uint32_t>(std::strlen(bad.server.url));
    EXPECT_EQ(eg_add_task_resource(id, &bad), EG_ERR_INVALID_URL);
    bad = resource;
    // The length decides, not the pointer: the text is still there, but a length of 0 makes the
    // address invalid.
    bad.server.url_len = 0;
    EXPECT_EQ(eg_add_task_resource(id, &bad), EG_ERR_INVALID_URL);
    bad = resource;
    bad.server.ref_url = "http://r/\n";
    // The length of 10 includes the trailing newline, so the check does see it; the 11 for the
    // cookie likewise covers its final CR and LF. A bad cookie is reported as an invalid argument,
    // not as an invalid address.
    bad.server.ref_len = 10;
    EXPECT_EQ(eg_add_task_resource(id, &bad), EG_ERR_INVALID_URL);
    bad = resource;
    bad.server.cookie = "Cookie: a\r\n";
    bad.server.cookie_len = 11;
    EXPECT_EQ(eg_add_task_resource(id, &bad), EG_ERR_INVALID_ARGUMENT);

    EG_TASK_RESOURCE peer{};
    peer.kind = 1;
    peer.file_index = -1;
    // Copies exactly 16 bytes, without the string's terminating zero.
    std::memcpy(peer.peer.peer_id, "0123456789ABCDEF", 16);
    EXPECT_EQ(eg_add_task_resource(id, &peer), 0);
}

}  // namespace

}  // namespace task_table_tests
