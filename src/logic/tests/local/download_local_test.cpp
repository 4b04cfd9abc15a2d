// The download lists and the global pause against the real task manager,
// its tree store and nginx.
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <map>

#include "local_fixture.h"
#include "logic/DownloadLocal.h"
#include "logic/GlobalTaskControl.h"

namespace {

using namespace local_test;

// Forty hex digits. request() swaps the first eight for a counter, and GlobalPauseTest uses the
// whole string as the content id of its LAN task.
const char *const kCid = "0123456789ABCDEF0123456789ABCDEF01234567";

class DownloadLocalTest : public LocalTest {
protected:
    // The pointer stays valid for the whole test, because the requests live in a std::list and
    // later additions never move an element. AddingCreatesTheTaskAndItsNode relies on this when it
    // reads shareRequest after the add.
    const _ADD_DOWNLOAD_TASK_INFO *request(const std::string &name, const std::string &address, uint64_t size = 0) {
        _ADD_DOWNLOAD_TASK_INFO &r = requests.emplace_back();
        r.fileName = name;
        r.url = address;
        r.fileSize = size;
        // A content id of its own per request: two LAN tasks of one id are one task.
        char cid[41];
        // The new element is already counted here, so the first request gets 00000002 and then the
        // last 32 digits of kCid. 8 + 32 digits and the terminator fill the 41 bytes exactly.
        snprintf(cid, sizeof cid, "%08X%s", static_cast<unsigned>(requests.size() + 1), kCid + 8);
        r.cid = cid;
        r.userData = "cloud-user-data";
        r.posterPath = "/posters/p.jpg";
        return &r;
    }
    // Passes no id buffer, so that each call reports just a number, and sums it over states 0 to
    // 4. A task left behind therefore shows up whether it waits, runs, is paused or has ended.
    static uint32_t taskCount() {
        uint32_t total = 0;
        for (uint32_t s = 0; s <= 4; ++s) {
            uint32_t n = 0;
            egm_get_task_id_by_state(s, nullptr, &n);
            total += n;
        }
        return total;
    }
    static uint32_t taskType(uint32_t id) {
        t_egm_task_info info{};
        EXPECT_EQ(egm_get_task_info(id, &info), 0);
        return info.type;
    }
    // The decoder reports success as 1, unlike the egm_ calls, which report it as 0.
    static _LOCAL_DOWNLOAD_TASK_INFO decoded(const std::vector<uint8_t> &data) {
        _LOCAL_DOWNLOAD_TASK_INFO r;
        EXPECT_EQ(CTaskUtil::TransferDataToDownloadTaskInfo(data.data(), static_cast<uint32_t>(data.size()), r), 1);
        return r;
    }
    std::list<_ADD_DOWNLOAD_TASK_INFO> requests;
    // Built with the fixture object, before SetUp() starts the task manager, and destroyed after
    // TearDown() stops it. The application root must therefore exist before the fixture does,
    // which the test environment sees to.
    CDownloadLocal keeper;
};

TEST_F(DownloadLocalTest, ListTypesSelectTheirListsAndCountsReadStoredStatuses) {
    struct Case {
        int32_t type;
        int32_t list; // the list that holds it
    };
    // Only 7 and 6 have lists of their own. The remaining types, -1 included, fall into list 9.
    const std::vector<Case> cases = {{7, 7}, {6, 6}, {9, 9}, {8, 9}, {0, 9}, {5, 9}, {-1, 9}};
    for (size_t i = 0; i < cases.size(); ++i) {
        _LOCAL_DOWNLOAD_TASK_INFO r;
        r.nodeId = static_cast<uint32_t>(100 + i);
        r.status = i % 2 == 0 ? 2 : 3; // no tasks: only the stored status counts
        EXPECT_EQ(keeper.AddDownloadTaskListItem(cases[i].type, r), 1);
    }
    std::map<int32_t, std::vector<uint32_t>> want;
    // Walking the cases in order also fixes the order within a list: list 9 has to answer 102,
    // 103, 104, 105, 106.
    for (size_t i = 0; i < cases.size(); ++i) want[cases[i].list].push_back(static_cast<uint32_t>(100 + i));
    for (const auto &[list, nodes] : want) {
        std::vector<uint32_t> got;
        for (const auto &r : keeper.GetDownloadTaskList(list)) got.push_back(r.nodeId);
        EXPECT_EQ(got, nodes) << "list " << list;
    }
    EXPECT_EQ(keeper.GetTotalTaskNumber(), 7);
    // The even indexes 0, 2, 4 and 6 were stored with status 2, which makes four paused records
    // out of seven.
    EXPECT_EQ(keeper.GetPausedTaskNumber(), 4);
    EXPECT_EQ(keeper.DownloadFolder(), home + "GDDownload/");
}

TEST_F(DownloadLocalTest, AddingCreatesTheTaskAndItsNode) {
    ASSERT_EQ(keeper.AddDownloadTask(7, request("cloud.bin", small(0))), 0);
    const _ADD_DOWNLOAD_TASK_INFO *shareRequest = request("share.bin", small(1));
    ASSERT_EQ(keeper.AddDownloadTask(6, shareRequest), 0);
    // A null request is refused with -1 and must leave no trace: the store is expected to hold two
    // nodes below.
    ASSERT_EQ(keeper.AddDownloadTask(9, nullptr), -1);

    const auto cloud = keeper.GetDownloadTaskList(7);
    const auto share = keeper.GetDownloadTaskList(6);
    ASSERT_EQ(cloud.size(), 1u);
    ASSERT_EQ(share.size(), 1u);
    EXPECT_EQ(taskType(cloud[0].taskId), EGM_TASK_URL);
    EXPECT_EQ(taskType(share[0].taskId), EGM_TASK_LAN);
    // The URL task's record carries the content id that the task manager reports, not the one in
    // the request. The LAN task's record keeps the id it was requested with.
    EXPECT_EQ(cloud[0].cid, egm_get_task_tcid(cloud[0].taskId));
    EXPECT_EQ(share[0].cid, shareRequest->cid);
    EXPECT_EQ(cloud[0].taskIds, std::vector<uint32_t>{cloud[0].taskId});

    // nodes() opens the tree store by itself, so this checks what was written and not what the
    // keeper has in memory.
    const auto stored = nodes();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].first, LOCAL_NODE_OFF_LINE);
    EXPECT_EQ(stored[1].first, LOCAL_NODE_VIDEO_LIB);
    const _LOCAL_DOWNLOAD_TASK_INFO node = decoded(stored[0].second);
    EXPECT_EQ(node.name, "cloud.bin");
    EXPECT_EQ(node.posterPath, "/posters/p.jpg");
    EXPECT_EQ(node.taskIds, cloud[0].taskIds);
    EXPECT_EQ(cloud[0].nodeId != 0, true);

    // Finished: the answer reads the task and rewrites the node's status.
    ASSERT_TRUE(reach(cloud[0].taskId, 3));
    _GET_TASK_INFO answer;
    // Set beforehand so that the EXPECT_FALSE below proves the answer overwrites the field and
    // does not merely leave it alone.
    answer.flag = true;
    ASSERT_TRUE(keeper.GetDownloadTaskListItemByNodeId(7, cloud[0].nodeId, &answer));
    EXPECT_EQ(answer.status, 3);
    EXPECT_EQ(answer.fileSize, kSmallSize);
    EXPECT_EQ(answer.downloadedSize, kSmallSize);
    EXPECT_EQ(answer.taskId, cloud[0].taskId);
    EXPECT_FALSE(answer.flag);
    EXPECT_FALSE(answer.isFolder);
    EXPECT_EQ(answer.name, "cloud.bin");
    EXPECT_EQ(answer.path, home + "GDDownload/cloud.bin");
    EXPECT_EQ(answer.posterPath, "/posters/p.jpg");
    // The download folder holds the file under the record's name (finished
    // downloads may keep their work file beside it).
    EXPECT_TRUE(egm_test::eventually([&] {
        for (const auto &e : fs::directory_iterator(home + "GDDownload/"))
            if (e.path().filename().string().rfind("cloud.bin", 0) == 0) return true;
        return false;
    }));
    EXPECT_EQ(decoded(nodes()[0].second).status, 3);
    // The lookup stays within the list it is given: the same node id is unknown to list 6.
    EXPECT_FALSE(keeper.GetDownloadTaskListItemByNodeId(6, cloud[0].nodeId, &answer));

    ASSERT_TRUE(reach(share[0].taskId, 3));
    // Type 7 counts just the cloud file, 65536 bytes. The total adds the share's file and comes to
    // 131072.
    EXPECT_EQ(keeper.GetTotalFilesSizeByType(7), kSmallSize);
    EXPECT_EQ(keeper.GetTotalFileSize(), 2 * kSmallSize);
}

// A file name from outside stays one plain name inside the download folder.
TEST_F(DownloadLocalTest, FileNamesStayInsideTheDownloadFolder) {
    struct Case {
        const char *given;
        const char *stored; // null: refused with 102444
    };
    // Both kinds of slash become underscores, which leaves leading dots harmless as part of a
    // longer name. An empty name and the two directory names have nothing usable left and are
    // refused.
    const std::vector<Case> cases = {
        {"../escape.bin", ".._escape.bin"}, {"a/b.bin", "a_b.bin"}, {"..\\x.bin", ".._x.bin"},
        {"", nullptr},                      {".", nullptr},         {"..", nullptr},
    };
    int address = 0;
    for (const Case &c : cases) {
        // The accepted cases come first and use addresses 0, 1 and 2, so no two of their tasks
        // share an address. The modulo keeps the later, refused cases within the four files nginx
        // serves.
        const int32_t rc = keeper.AddDownloadTask(9, request(c.given, small(address++ % 4)));
        if (c.stored == nullptr) {
            EXPECT_EQ(rc, 102444) << c.given;
            continue;
        }
        ASSERT_EQ(rc, 0) << c.given;
        EXPECT_EQ(keeper.GetDownloadTaskList(9).back().name, c.stored);
        egm_test::tick();
        // This goes to the task manager directly, past the keeper, so the record and its node
        // stay. That is why three of each are still expected after the loop.
        egm_destroy_task(keeper.GetDownloadTaskList(9).back().taskId, 1);
    }
    EXPECT_EQ(keeper.GetDownloadTaskList(9).size(), 3u);
    EXPECT_EQ(nodes().size(), 3u);
    // A name that had kept its "../" would have landed in home itself, so the walk starts there
    // and accepts "escape" in a file name only directly under the download folder.
    for (const auto &entry : fs::recursive_directory_iterator(home))
        EXPECT_FALSE(entry.path().filename().string().find("escape") != std::string::npos &&
                     entry.path().parent_path().string() + "/" != home + "GDDownload/")
            << entry.path();
}

// Nothing is left behind when the task or its node cannot be made.
TEST_F(DownloadLocalTest, AFailedAddLeavesNoTask) {
    // 50 << 10 KB is 50 MiB, while the request announces 200 MiB, so the add is refused for lack
    // of space before anything is downloaded.
    g_freeKb = 50 << 10;
    EXPECT_EQ(keeper.AddDownloadTask(7, request("big.bin", big(0), 200ull << 20)), 3173);
    // Space is plentiful again, so that the next failure can come only from the blocked store.
    g_freeKb = kPlentyKb;
    EXPECT_EQ(taskCount(), 0u);

    blockTreeStore();
    EXPECT_NE(keeper.AddDownloadTask(7, request("a.bin", small(0))), 0);
    EXPECT_EQ(taskCount(), 0u) << "the task went with its node";
    EXPECT_TRUE(keeper.GetDownloadTaskList(7).empty());
}

TEST_F(DownloadLocalTest, RemovalTakesTaskFileNodeAndPlayRecord) {
    // Play records are removed only while module 7 is loaded. The object keeps it loaded until the
    // end of the test and then removes it.
    HistoryLoaded history;
    ASSERT_TRUE(history.loaded());
    ASSERT_EQ(keeper.AddDownloadTask(9, request("one.bin", small(0))), 0);
    ASSERT_EQ(keeper.AddDownloadTask(9, request("two.bin", small(1))), 0);
    const auto list = keeper.GetDownloadTaskList(9);
    ASSERT_TRUE(reach(list[0].taskId, 3));
    // Counts by prefix, because a work file may lie beside the finished one, and removal has to
    // take both.
    auto leftovers = [&] {
        size_t n = 0;
        for (const auto &e : fs::directory_iterator(home + "GDDownload/"))
            n += e.path().filename().string().rfind("one.bin", 0) == 0;
        return n;
    };
    ASSERT_TRUE(egm_test::eventually([&] { return leftovers() != 0; }));
    addFilePlayRecord(home + "GDDownload/", "one.bin");
    addFilePlayRecord(home + "GDDownload/", "two.bin");
    ASSERT_EQ(playRecords("LMCDataRecordWifi"), 2u);

    // An unknown node id answers -1 and changes nothing; the removal after it still finds both
    // records.
    EXPECT_EQ(keeper.RemoveDownloadTask(9, 12345), -1);
    EXPECT_EQ(keeper.RemoveDownloadTask(9, list[0].nodeId), 0);
    EXPECT_FALSE(exists(list[0].taskId));
    EXPECT_TRUE(egm_test::eventually([&] { return leftovers() == 0; }));
    EXPECT_EQ(nodes().size(), 1u);
    EXPECT_EQ(keeper.GetDownloadTaskList(9).size(), 1u);
    EXPECT_EQ(playRecords("LMCDataRecordWifi"), 1u);

    // The store cannot be opened: the task goes, the record stays listed.
    blockTreeStore();
    EXPECT_NE(keeper.RemoveDownloadTask(9, list[1].nodeId), 0);
    EXPECT_FALSE(exists(list[1].taskId));
    EXPECT_EQ(keeper.GetDownloadTaskList(9).size(), 1u);
}

// The counterpart of the test above: without module 7 the removal still succeeds, but the play
// record survives.
TEST_F(DownloadLocalTest, RemovalWithoutTheHistoryModuleKeepsPlayRecords) {
    ASSERT_EQ(keeper.AddDownloadTask(9, request("one.bin", small(0))), 0);
    addFilePlayRecord(home + "GDDownload/", "one.bin");
    EXPECT_EQ(keeper.RemoveDownloadTask(9, keeper.GetDownloadTaskList(9)[0].nodeId), 0);
    EXPECT_EQ(playRecords("LMCDataRecordWifi"), 1u);
}

TEST_F(DownloadLocalTest, TogglingPausesAndResumes) {
    ASSERT_EQ(keeper.AddDownloadTask(7, request("big.bin", big(0), kBigSize)), 0);
    const _LOCAL_DOWNLOAD_TASK_INFO r = keeper.GetDownloadTaskList(7)[0];
    ASSERT_TRUE(reach(r.taskId, 1));
    // 6 is the answer for a node the list does not hold, from both calls.
    EXPECT_EQ(keeper.SetMovieDownloadStatus(7, 999, 1), 6);
    EXPECT_EQ(keeper.PauseDownload(7, 999, 1), 6);
    // The task stops at the task manager's next pass; the answer of the
    // record then reads it paused and stores that.
    const int32_t pausing = keeper.SetMovieDownloadStatus(7, r.nodeId, 1);
    // Either answer is right, because the task may or may not have stopped by the time its state
    // is read.
    EXPECT_TRUE(pausing == 1 || pausing == 2) << pausing;
    ASSERT_TRUE(reach(r.taskId, 2));
    _GET_TASK_INFO answer;
    ASSERT_TRUE(keeper.GetDownloadTaskListItemByNodeId(7, r.nodeId, &answer));
    EXPECT_EQ(answer.status, 2);
    EXPECT_EQ(decoded(nodes()[0].second).status, 2);
    EXPECT_EQ(keeper.GetPausedTaskNumber(), 1);
    EXPECT_EQ(keeper.PauseDownload(7, r.nodeId, 2), 2) << "a paused record stays paused";

    // 16 KB against a file of 1 MiB that nginx hands out at 8 KB a second, so nearly all of it is
    // still to come. The refused resume must leave the task paused.
    g_freeKb = 16; // less than the file still needs
    EXPECT_EQ(keeper.SetMovieDownloadStatus(7, r.nodeId, 2), 3173);
    EXPECT_EQ(state(r.taskId), 2u);
    g_freeKb = kPlentyKb;

    // The third argument is the status the caller last saw: 1 asks for a pause, 2 for a resume. A
    // resumed task may be waiting (0) or already running (1).
    const int32_t resumed = keeper.SetMovieDownloadStatus(7, r.nodeId, 2);
    EXPECT_TRUE(resumed == 0 || resumed == 1) << resumed;
    EXPECT_NE(state(r.taskId), 2u);
    keeper.PauseDownload(7, r.nodeId, resumed);
    ASSERT_TRUE(reach(r.taskId, 2));

    // A record reported failed (4) is resumed as well.
    const int32_t again = keeper.SetMovieDownloadStatus(7, r.nodeId, 4);
    EXPECT_TRUE(again == 0 || again == 1) << again;
}

class GlobalPauseTest : public LocalTest {};

TEST_F(GlobalPauseTest, PauseAllRemembersWhatItPaused) {
    // Only one address task runs at a time, so the second running task has to be a LAN task with a
    // content id.
    const uint32_t r1 = task(big(0)), r2 = task(big(1), 0, 0, kCid);
    ASSERT_TRUE(reach(r1, 1));
    ASSERT_TRUE(reach(r2, 1));
    // A second address task has to wait behind r1. It gives the pause-all a task in state 0 beside
    // the two running ones.
    const uint32_t w = task(big(2));
    const uint32_t userPaused = task(big(3), 1);
    egm_test::tick();
    ASSERT_EQ(state(w), 0u);

    CGlobalTaskControl control;
    // Counts r1, r2 and the waiting w. The task created paused is neither counted nor remembered.
    EXPECT_EQ(control.PauseAllTasks(), 3);
    for (uint32_t id : {r1, r2, w, userPaused}) EXPECT_TRUE(reach(id, 2)) << id;
    EXPECT_EQ(control.ResumeAllTasks(), 0);
    for (uint32_t id : {r1, r2, w}) EXPECT_NE(state(id), 2u) << id;
    EXPECT_EQ(state(userPaused), 2u) << "not paused by the pause-all";
    EXPECT_EQ(control.ResumeAllTasks(), 0) << "nothing is remembered any more";

    // A second pause-all forgets the first set.
    ASSERT_TRUE(reach(r1, 1));
    EXPECT_EQ(control.PauseAllTasks(), 3);
    for (uint32_t id : {r1, r2, w}) ASSERT_TRUE(reach(id, 2)) << id;
    // Resumed past the control, so r1 is the only task the next pause-all can stop. Its count of 1
    // replaces the earlier set of three, and the resume after it leaves r2 and w paused.
    ASSERT_EQ(egm_resume_task(r1), 0);
    ASSERT_TRUE(reach(r1, 1));
    EXPECT_EQ(control.PauseAllTasks(), 1);
    ASSERT_TRUE(reach(r1, 2));
    EXPECT_EQ(control.ResumeAllTasks(), 0);
    EXPECT_NE(state(r1), 2u);
    EXPECT_EQ(state(r2), 2u);
    EXPECT_EQ(state(w), 2u);

    // Abandon leaves every task paused.
    ASSERT_TRUE(reach(r1, 1));
    EXPECT_EQ(control.PauseAllTasks(), 1);
    // Drops the remembered set without resuming anything, so the ResumeAllTasks() that follows
    // succeeds with nothing to do.
    EXPECT_EQ(control.AbandonResumeAllTasks(), 0);
    EXPECT_EQ(control.ResumeAllTasks(), 0);
    for (uint32_t id : {r1, r2, w}) EXPECT_TRUE(reach(id, 2)) << id;
}

} // namespace
