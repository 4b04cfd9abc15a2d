// Local task records: the node layouts byte for byte, the bounded readers,
// the one-time conversion of older nodes, and the task utilities against
// real task-manager tasks in every state.
#include <gtest/gtest.h>

#include <cstring>

#include "local_fixture.h"

namespace {

using namespace local_test;

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new local_test::Environment);

// Takes the record by value because the writer corrects taskCount in the record it is given, and
// the caller's copy should stay as it was. The writer gets a bare pointer with no length, so the
// buffer has to be sized from the same record first.
std::vector<uint8_t> nodeData(_LOCAL_DOWNLOAD_TASK_INFO info) {
    std::vector<uint8_t> data(static_cast<size_t>(CTaskUtil::CalcDownloadTaskInfoSize(info)), 0);
    CTaskUtil::TranslateDownloadTaskInfoToData(info, data.data());
    return data;
}

// Least significant byte first, whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void appendLe32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Appends the bare characters with no length and no terminator, so the caller has to write the
// length field before it.
void text(std::vector<uint8_t> &out, const std::string &s) { out.insert(out.end(), s.begin(), s.end()); }

// The byte offsets in the tests below depend on these exact values: a longer name or another id
// would move the fields behind it. nameLength and posterLength are left unset, so the lengths 5
// and 20 expected in the node have to come from the strings. The ids are made of differing bytes,
// which makes a wrong byte order show.
_LOCAL_DOWNLOAD_TASK_INFO goldenRecord() {
    _LOCAL_DOWNLOAD_TASK_INFO info;
    info.taskId = 0x01020304;
    info.name = "a.mkv";
    info.movieId = 77;
    info.episodeIndex = 3;
    info.status = 2;
    info.taskIds = {0x01020304, 0xA0B0C0D0};
    info.taskCount = 2;
    info.posterPath = "/tmp/poster_0001.jpg";
    return info;
}

TEST(LocalTaskNode, TheCurrentLayoutByteForByte) {
    _LOCAL_DOWNLOAD_TASK_INFO info = goldenRecord();
    ASSERT_EQ(info.posterPath.size(), 20u);
    // Eight 4-byte fields make 32, then 5 for the name, 0 for the empty episode title, 8 for two
    // ids and 20 for the poster path: 65.
    EXPECT_EQ(CTaskUtil::CalcDownloadTaskInfoSize(info), 65);
    const std::vector<uint8_t> golden = {
        0x04, 0x03, 0x02, 0x01,                   // 0: task id
        0x05, 0x00, 0x00, 0x00,                   // 4: N
        'a', '.', 'm', 'k', 'v',                  // 8: name
        0x00, 0x00, 0x00, 0x00,                   // 13: S (empty episode title)
        77, 0x00, 0x00, 0x00,                     // 17: movie id
        0x03, 0x00, 0x00, 0x00,                   // 21: episode index
        0x02, 0x00, 0x00, 0x00,                   // 25: status
        0x02, 0x00, 0x00, 0x00,                   // 29: C
        0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0, // 33: the task ids
        20, 0x00, 0x00, 0x00,                     // 41: P
        '/', 't', 'm', 'p', '/', 'p', 'o', 's', 't', 'e', 'r', '_', '0', '0', '0', '1', '.', 'j', 'p', 'g'};
    EXPECT_EQ(nodeData(info), golden);

    _LOCAL_DOWNLOAD_TASK_INFO read;
    // The reader returns 1 when the whole record was read and 0 when it had to stop. Unlike the
    // writer's input, the record it fills also has nameLength and posterLength set.
    ASSERT_EQ(CTaskUtil::TransferDataToDownloadTaskInfo(golden.data(), static_cast<uint32_t>(golden.size()), read), 1);
    EXPECT_EQ(read.taskId, info.taskId);
    EXPECT_EQ(read.name, "a.mkv");
    EXPECT_EQ(read.nameLength, 5u);
    EXPECT_EQ(read.subName, "");
    EXPECT_EQ(read.movieId, 77u);
    EXPECT_EQ(read.episodeIndex, 3u);
    EXPECT_EQ(read.status, 2);
    EXPECT_EQ(read.taskCount, 2u);
    EXPECT_EQ(read.taskIds, info.taskIds);
    EXPECT_EQ(read.posterPath, info.posterPath);
    EXPECT_EQ(read.posterLength, 20u);
}

// A record whose count disagrees with its ids (read from a damaged node)
// keeps every id and its poster path when it is written again.
TEST(LocalTaskNode, TheWriterWritesEveryIdHeld) {
    _LOCAL_DOWNLOAD_TASK_INFO info = goldenRecord();
    // Two ids are held but the count claims seven. Size and layout have to follow the ids: a
    // written count of 7 would make the reader take the poster's bytes for further ids.
    info.taskCount = 7;
    std::vector<uint8_t> data(static_cast<size_t>(CTaskUtil::CalcDownloadTaskInfoSize(info)), 0);
    CTaskUtil::TranslateDownloadTaskInfoToData(info, data.data());
    // The writer puts the count right in the caller's record too, not just in the bytes.
    EXPECT_EQ(info.taskCount, 2u);
    _LOCAL_DOWNLOAD_TASK_INFO read;
    ASSERT_EQ(CTaskUtil::TransferDataToDownloadTaskInfo(data.data(), static_cast<uint32_t>(data.size()), read), 1);
    EXPECT_EQ(read.taskIds, info.taskIds);
    EXPECT_EQ(read.posterPath, info.posterPath);
}

// A failed read is not rolled back. Fields before the one that does not fit are already stored in
// the record, and those from there on keep what they held, so a caller that gets 0 may be holding
// a partly filled record.
TEST(LocalTaskNode, TheReaderStopsAtTheFirstFieldTheDataCannotHold) {
    const std::vector<uint8_t> golden = nodeData(goldenRecord());
    // Overwrites one 32-bit field in a copy of the golden node. The offsets passed in are those of
    // the golden layout: 4 for the name length, 29 for the task count, 41 for the poster length.
    auto patched = [&](size_t at, uint32_t v) {
        std::vector<uint8_t> d = golden;
        for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
        return d;
    };
    struct Case {
        const char *what;
        std::vector<uint8_t> data;
        const char *name;      // what the record holds after the read
        size_t ids;
        const char *poster;
    };
    // The large values are chosen to catch 32-bit overflow in a bounds check. 0x40000001 ids of 4
    // bytes are 0x100000004 bytes, which wraps to 4 and would seem to fit. A poster length of 21
    // is the smallest that fails, since 20 bytes remain. The cut at 13 is 8 bytes of id and length
    // plus the 5 of the name, so the name is kept and the next length is missing.
    const std::vector<Case> cases = {
        {"empty", {}, "keep", 0, "keep"},
        {"cut inside the first field", {0x04, 0x03}, "keep", 0, "keep"},
        {"cut after the name", std::vector<uint8_t>(golden.begin(), golden.begin() + 13), "a.mkv", 0, "keep"},
        {"a name length past the end", patched(4, 0xFFFFFFFF), "keep", 0, "keep"},
        {"a task count of 0x40000001", patched(29, 0x40000001), "a.mkv", 0, "keep"},
        {"a poster length past the end", patched(41, 21), "a.mkv", 2, "keep"},
        {"cut inside the poster path", std::vector<uint8_t>(golden.begin(), golden.end() - 1), "a.mkv", 2, "keep"},
    };
    for (const Case &c : cases) {
        _LOCAL_DOWNLOAD_TASK_INFO read;
        // The preset text tells a field the reader left alone from one it cleared.
        read.name = "keep";
        read.posterPath = "keep";
        // The empty case passes a null pointer with size 0, which the reader has to refuse without
        // touching the record.
        EXPECT_EQ(CTaskUtil::TransferDataToDownloadTaskInfo(c.data.empty() ? nullptr : c.data.data(),
                                                            static_cast<uint32_t>(c.data.size()), read),
                  0)
            << c.what;
        EXPECT_EQ(read.name, c.name) << c.what;
        EXPECT_EQ(read.subName, "") << c.what;
        EXPECT_EQ(read.taskIds.size(), c.ids) << c.what;
        EXPECT_EQ(read.posterPath, c.poster) << c.what;
    }
}

// Builds a node in the older layout: one title instead of name and episode title, and no poster
// path at the end. Episode index 4 and status 3 are fixed, and the tests check for them. Without
// ids the leading task id is 0.
std::vector<uint8_t> oldTaskNode(const std::string &title, std::vector<uint32_t> ids, uint32_t movieId = 5) {
    std::vector<uint8_t> d;
    appendLe32(d, ids.empty() ? 0 : ids[0]);
    appendLe32(d, static_cast<uint32_t>(title.size()));
    text(d, title);
    appendLe32(d, movieId);
    appendLe32(d, 4);
    appendLe32(d, 3);
    appendLe32(d, static_cast<uint32_t>(ids.size()));
    for (uint32_t id : ids) appendLe32(d, id);
    return d;
}

// The space stays at the front of subName, so name and subName joined give the title back: "Title
// ep 3" becomes "Title" and " ep 3". A title that starts with a space leaves the name empty.
// nameLength keeps the length of the whole title, here 10, not that of the shortened name.
TEST(LocalTaskNode, TheOlderLayoutSplitsTheTitleAtItsFirstSpace) {
    struct Case {
        std::string title, name, subName;
    };
    for (const Case &c : std::vector<Case>{{"Title ep 3", "Title", " ep 3"}, {"Title", "Title", ""},
                                           {"A  B", "A", "  B"}, {" lead", "", " lead"}}) {
        const std::vector<uint8_t> d = oldTaskNode(c.title, {9, 10});
        _LOCAL_DOWNLOAD_TASK_INFO read;
        ASSERT_EQ(CTaskUtil::TranslateOldVersionDataToDownloadToTaskInfo(d.data(), static_cast<uint32_t>(d.size()), read),
                  1)
            << c.title;
        EXPECT_EQ(read.name, c.name) << c.title;
        EXPECT_EQ(read.subName, c.subName) << c.title;
        EXPECT_EQ(read.nameLength, c.title.size());
        EXPECT_EQ(read.taskIds, (std::vector<uint32_t>{9, 10}));
        EXPECT_EQ(read.status, 3);
        EXPECT_EQ(read.episodeIndex, 4u);
    }
    std::vector<uint8_t> d = oldTaskNode("Title", {9, 10});
    // The node ends with the 4-byte count and two 4-byte ids, so the count starts 12 bytes before
    // the end and its highest byte is 9 before the end. Times 4, the count wraps to 4 in 32 bits,
    // as in the test of the current layout.
    d[d.size() - 12] = 0x01; // a count of 0x40000001
    d[d.size() - 9] = 0x40;
    _LOCAL_DOWNLOAD_TASK_INFO read;
    EXPECT_EQ(CTaskUtil::TranslateOldVersionDataToDownloadToTaskInfo(d.data(), static_cast<uint32_t>(d.size()), read), 0);
    EXPECT_TRUE(read.taskIds.empty());
    // Ten bytes hold the id and the title length but just two of the title's five characters.
    EXPECT_EQ(CTaskUtil::TranslateOldVersionDataToDownloadToTaskInfo(d.data(), 10, read), 0);
}

class TaskUtilTest : public LocalTest {};

TEST_F(TaskUtilTest, ConversionRewritesOlderNodesOnce) {
    // The first call sets the stored flag and returns true; the second finds it set and returns
    // false. A second conversion would misread the nodes, because the older reader expects the
    // movie id where the current layout has the episode title's length.
    EXPECT_TRUE(CTaskUtil::BeginStoreConversion());
    int32_t updated = 0;
    ASSERT_EQ(egm_settings_get_bool_item(LOCAL_SETTING_STORE_UPDATED, &updated), 0);
    EXPECT_EQ(updated, 1) << "set before the conversion begins";
    EXPECT_FALSE(CTaskUtil::BeginStoreConversion());

    const std::string tmp = cv_get_temporary_path();
    fs::create_directories(tmp + "movie/5/pic");
    // Only movie 5 has a poster.jpg on disk. Its record gets that path, while movie 6 falls back
    // to poster_detail.jpg even though no such file was made.
    std::ofstream(tmp + "movie/5/pic/poster.jpg") << "jpg";
    uint32_t tree = 0;
    ASSERT_EQ(egm_open_tree(CTaskUtil::TreePath().c_str(), 1, &tree), 0);
    struct Old {
        uint32_t movieId;
        std::string poster;
    };
    for (const Old &o : {Old{5, tmp + "movie/5/pic/poster.jpg"}, Old{6, tmp + "movie/6/pic/poster_detail.jpg"}}) {
        const std::vector<uint8_t> d = oldTaskNode("Name ep", {21, 22}, o.movieId);
        uint32_t oldId = 0;
        ASSERT_EQ(egm_create_node(tree, tree, LOCAL_NODE_VOD, static_cast<uint32_t>(strlen(LOCAL_NODE_VOD)), d.data(),
                                  static_cast<uint32_t>(d.size()), &oldId),
                  0);
        _LOCAL_DOWNLOAD_TASK_INFO info;
        ASSERT_EQ(CTaskUtil::TranslateOldVersionDataToDownloadToTaskInfo(d.data(), static_cast<uint32_t>(d.size()), info),
                  1);
        // The node's bytes do not contain its own id, so the reader cannot supply it. The
        // conversion needs it to remove the old node, and replaces it with the new node's id.
        info.nodeId = oldId;
        ASSERT_TRUE(CTaskUtil::TranslateNodeDataOldVersionToNewVersion(LOCAL_NODE_VOD, info, tree));
        EXPECT_NE(info.nodeId, oldId);
        EXPECT_EQ(info.posterPath, o.poster);
        EXPECT_EQ(info.posterLength, o.poster.size());
    }
    egm_close_tree(tree);
    const auto stored = nodes();
    ASSERT_EQ(stored.size(), 2u) << "the old nodes are gone";
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(stored[i].first, LOCAL_NODE_VOD);
        _LOCAL_DOWNLOAD_TASK_INFO read;
        ASSERT_EQ(CTaskUtil::TransferDataToDownloadTaskInfo(stored[i].second.data(),
                                                            static_cast<uint32_t>(stored[i].second.size()), read),
                  1);
        EXPECT_EQ(read.name, "Name");
        EXPECT_EQ(read.subName, " ep");
        EXPECT_EQ(read.taskIds, (std::vector<uint32_t>{21, 22}));
        // Relies on nodes() giving the converted nodes in the order they were made, movie 5 first.
        EXPECT_EQ(read.movieId, i == 0 ? 5u : 6u);
    }
}

// The old node may go only once its replacement exists. When the new one cannot be made, the
// record keeps the old id and the stored bytes stay the same, so no download is lost from the
// list.
TEST_F(TaskUtilTest, AConversionWhoseNodeCannotBeMadeKeepsTheOldNode) {
    uint32_t tree = 0;
    ASSERT_EQ(egm_open_tree(CTaskUtil::TreePath().c_str(), 1, &tree), 0);
    const std::vector<uint8_t> d = oldTaskNode("Name ep", {21});
    uint32_t oldId = 0;
    ASSERT_EQ(egm_create_node(tree, tree, LOCAL_NODE_VOD, static_cast<uint32_t>(strlen(LOCAL_NODE_VOD)), d.data(),
                              static_cast<uint32_t>(d.size()), &oldId),
              0);
    _LOCAL_DOWNLOAD_TASK_INFO info;
    CTaskUtil::TranslateOldVersionDataToDownloadToTaskInfo(d.data(), static_cast<uint32_t>(d.size()), info);
    info.nodeId = oldId;
    const std::string tooLong(2000, 'n'); // a node name the store refuses
    EXPECT_FALSE(CTaskUtil::TranslateNodeDataOldVersionToNewVersion(tooLong.c_str(), info, tree));
    EXPECT_EQ(info.nodeId, oldId);
    egm_close_tree(tree);
    const auto stored = nodes();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].second, d);
}

// Tasks in every state the aggregate reads: finished (two), failed,
// running, paused, waiting.
class TaskStatesTest : public LocalTest {
protected:
    void SetUp() override {
        LocalTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so this one has to
        // check for itself before it uses the fixture.
        if (HasFatalFailure()) return;
        F = task(small(0));
        F2 = task(small(1));
        ASSERT_TRUE(reach(F, 3));
        ASSERT_TRUE(reach(F2, 3));
        // A running task fails when the disk fills up.
        X = task(big(3));
        ASSERT_TRUE(reach(X, 1));
        // Free space is counted in KiB, so this is 99 MiB. X has to fail, and the space has to be
        // restored, before R is made: address tasks run one at a time, and R needs both the
        // running slot and the room.
        g_freeKb = 99 << 10;
        ASSERT_TRUE(reach(X, 4));
        g_freeKb = kPlentyKb;
        R = task(big(0));
        ASSERT_TRUE(reach(R, 1));
        W = task(big(1)); // waits: one address task runs at a time
        // The second argument creates the task paused, so it does not compete with R and W for the
        // running slot.
        P = task(big(2), 1);
        egm_test::tick();
        ASSERT_EQ(state(W), 0u);
        ASSERT_EQ(state(P), 2u);
        ASSERT_EQ(state(R), 1u);
    }
    // Makes a record for the given tasks without storing it. taskId follows the first id, or is 0
    // when there are none; nodeId is not set, so a test that touches the store has to create the
    // node itself.
    _LOCAL_DOWNLOAD_TASK_INFO record(std::vector<uint32_t> ids, int32_t status = 0) {
        _LOCAL_DOWNLOAD_TASK_INFO info;
        info.taskIds = ids;
        info.taskCount = static_cast<uint32_t>(ids.size());
        info.taskId = ids.empty() ? 0 : ids[0];
        info.status = status;
        return info;
    }
    // State numbers as SetUp leaves them: F and F2 are 3 (finished), X is 4 (failed), R is 1
    // (running), W is 0 (waiting) and P is 2 (paused).
    uint32_t F = 0, F2 = 0, X = 0, R = 0, W = 0, P = 0;
};

// The cases fit one rule: the first task in list order that is not finished gives the status, and
// if there is none the record is finished. For P, R, F that is P, so 2; for F, X the finished F is
// passed over and X gives 4. Order therefore matters: R before P reads as running.
TEST_F(TaskStatesTest, TheAggregateStatus) {
    struct Case {
        const char *what;
        std::vector<uint32_t> ids;
        int32_t status;
    };
    const std::vector<Case> cases = {
        {"no tasks", {}, 3},
        {"paused, running, finished", {P, R, F}, 2},
        {"running, paused", {R, P}, 1},
        {"finished, failed", {F, X}, 4},
        {"finished, waiting", {F, W}, 0},
        {"finished, finished", {F, F2}, 3},
    };
    for (const Case &c : cases) {
        // Starts from 9, which is no task state, so the expected status must have been written by
        // the call.
        _LOCAL_DOWNLOAD_TASK_INFO info = record(c.ids, 9);
        EXPECT_EQ(CTaskUtil::GetDownloadTaskStatus(&info), 0) << c.what;
        EXPECT_EQ(info.status, c.status) << c.what;
    }
    EXPECT_EQ(CTaskUtil::GetDownloadTaskStatus(nullptr), -1);

    // A task that cannot be read: its error, and the stored status stays.
    const uint32_t gone = task(small(2), 1);
    ASSERT_EQ(egm_destroy_task(gone, 1), 0);
    // F comes first because it is finished: the aggregate has to go on to the destroyed task and
    // meet the error there.
    _LOCAL_DOWNLOAD_TASK_INFO info = record({F, gone}, 2);
    EXPECT_NE(CTaskUtil::GetDownloadTaskStatus(&info), 0);
    EXPECT_EQ(info.status, 2);
}

TEST_F(TaskStatesTest, SizesAndAlignment) {
    uint64_t total = 0, downloaded = 0;
    CTaskUtil::GetTotalSizeDownloadedSize(record({F, F2}), &total, &downloaded);
    EXPECT_EQ(total, 2 * kSmallSize);
    EXPECT_EQ(downloaded, 2 * kSmallSize);
    // Either size may be left out by passing null. The result replaces the old value: downloaded
    // held two files' worth before this call and holds one after it.
    CTaskUtil::GetTotalSizeDownloadedSize(record({F}), nullptr, &downloaded);
    EXPECT_EQ(downloaded, kSmallSize);

    // Statuses 2, 3 and 4 leave the tasks alone; 0 resumes them.
    _LOCAL_DOWNLOAD_TASK_INFO paused = record({P}, 2);
    CTaskUtil::UpdateDownloadStatus(&paused, true);
    EXPECT_EQ(state(P), 2u);
    EXPECT_EQ(paused.status, 2);
    paused.status = 0;
    CTaskUtil::UpdateDownloadStatus(&paused, true);
    EXPECT_NE(state(P), 2u);
    // R still has the one running slot, so the resumed P can only wait, and the refreshed record
    // says 0.
    EXPECT_EQ(paused.status, 0) << "resumed behind the one running task";

    // A pause of a running task is carried out by the next pass; a refresh
    // of its record's status before that pass leaves the pause standing.
    ASSERT_EQ(egm_pause_task(R), 0);
    ASSERT_EQ(state(R), 1u);
    _LOCAL_DOWNLOAD_TASK_INFO running = record({R}, 1);
    CTaskUtil::UpdateDownloadStatus(&running, false);
    EXPECT_TRUE(reach(R, 2)) << "the refresh withdrew the pause";
}

// The manager carries out a pause while a refresh reads the record (its
// pass runs between the refresh's reading and its resuming): the pause stands.
TEST_F(TaskStatesTest, APauseCarriedOutDuringARefreshStands) {
    ASSERT_EQ(egm_pause_task(R), 0);
    ASSERT_EQ(state(R), 1u);
    // Runs a manager pass right after the refresh has read the status. It read R as running, but
    // by the time it would resume, R is paused; resuming on the earlier reading would undo the
    // user's pause.
    CTaskUtil::setAfterStatusReadForTesting([] { egm_test::tick(); });
    _LOCAL_DOWNLOAD_TASK_INFO running = record({R}, 1);
    CTaskUtil::UpdateDownloadStatus(&running, false);
    // The hook belongs to the class, not to this test, so left in place it would also run in later
    // refreshes.
    CTaskUtil::setAfterStatusReadForTesting(nullptr);
    EXPECT_TRUE(reach(R, 2)) << "the refresh withdrew the pause";
}

TEST_F(TaskStatesTest, PauseRewritesTheNode) {
    _LOCAL_DOWNLOAD_TASK_INFO info = record({R}, 1);
    uint32_t tree = 0;
    ASSERT_EQ(egm_open_tree(CTaskUtil::TreePath().c_str(), 1, &tree), 0);
    std::vector<uint8_t> data = nodeData(info);
    // Creating the node fills in info.nodeId, which the pause needs to find the node it rewrites.
    ASSERT_EQ(egm_create_node(tree, tree, LOCAL_NODE_ODV_TRANS, static_cast<uint32_t>(strlen(LOCAL_NODE_ODV_TRANS)),
                              data.data(), static_cast<uint32_t>(data.size()), &info.nodeId),
              0);
    egm_close_tree(tree);
    // A running task stops at the task manager's next pass: the node holds
    // what the pause saw, and the record reads paused once it stopped.
    EXPECT_EQ(CTaskUtil::PauseDownloadTask(&info), 0);
    EXPECT_EQ(nodes().at(0).second, nodeData(info));
    ASSERT_TRUE(reach(R, 2));
    EXPECT_EQ(CTaskUtil::GetDownloadTaskStatus(&info), 0);
    EXPECT_EQ(info.status, 2);

    // The store cannot be opened: its error, the record keeps its status.
    blockTreeStore();
    // Set to a value other than the paused 2, so that a status changed by the failing update would
    // show.
    info.status = 1;
    EXPECT_NE(CTaskUtil::UpdateNodeData(info), 0);
    EXPECT_EQ(info.status, 1);
}

TEST_F(LocalTest, ResumeMeetingAFullDiskPausesTheEarlierPartsAgain) {
    _LOCAL_DOWNLOAD_TASK_INFO info;
    // The part that does not fit stands in the middle, so when it is refused the first has already
    // been resumed and has to be paused again. The third argument is the size in bytes, 300 MiB.
    info.taskIds = {task(big(0), 1), task(big(1), 1, 300ull << 20), task(big(2), 1)};
    info.taskId = info.taskIds[0];
    info.taskCount = 3;
    info.status = 2;
    uint32_t tree = 0;
    ASSERT_EQ(egm_open_tree(CTaskUtil::TreePath().c_str(), 1, &tree), 0);
    std::vector<uint8_t> data = nodeData(info);
    ASSERT_EQ(egm_create_node(tree, tree, LOCAL_NODE_VOD, static_cast<uint32_t>(strlen(LOCAL_NODE_VOD)), data.data(),
                              static_cast<uint32_t>(data.size()), &info.nodeId),
              0);
    egm_close_tree(tree);

    g_freeKb = 150 << 10; // 150 MiB: the second part's 300 MiB do not fit
    EXPECT_EQ(CTaskUtil::ResumeDownloadTask(&info), 3173);
    // Waits for the state instead of reading it at once, because a pause of a running task takes
    // effect at the manager's next pass.
    for (uint32_t id : info.taskIds) EXPECT_TRUE(reach(id, 2)) << id;
    EXPECT_EQ(nodes().at(0).second, data) << "the node is left as it was";

    g_freeKb = kPlentyKb;
    EXPECT_EQ(CTaskUtil::ResumeDownloadTask(&info), 0);
    // Checks only that no part is still paused: with one address task running at a time, the
    // others may be waiting.
    for (uint32_t id : info.taskIds) EXPECT_NE(state(id), 2u) << id;
    EXPECT_EQ(nodes().at(0).second, nodeData(info));
}

TEST_F(LocalTest, FileSizesOfAddresses) {
    // The service's VOD addresses carry the size (hexadecimal) in their path.
    const std::string path = "/v/0123456789ABCDEF0123456789ABCDEF01234567/89ABCDEF0123456789ABCDEF0123456789ABCDEF/10000/x/";
    nginx()->put(path.substr(1) + "a.bin", randomBytes(kSmallSize, 1));
    const std::string a = url(path + "a.bin"), b = url(path + "b.bin");
    task(a, 1);
    uint64_t total = 5, existing = 7;
    // Sizes are added to what the caller passes in, not assigned, so an empty list leaves 5 and 7
    // alone.
    CTaskUtil::GetFileSizeByUrls({}, total, existing);
    EXPECT_EQ(total, 5u);
    EXPECT_EQ(existing, 7u);
    CTaskUtil::GetFileSizeByUrls({a, b}, total, existing);
    // b.bin is not on the server and still counts, because its size comes from the path: 5 + 2 *
    // 65536 = 131077. Only a has a task, so the existing size grows by one file, to 65543,
    // although that task was created paused.
    EXPECT_EQ(total, 5u + 2 * 0x10000);
    EXPECT_EQ(existing, 7u + 0x10000);
    const uint32_t id = task(b, 1);
    EXPECT_STREQ(CTaskUtil::GetUrlByTaskId(id), b.c_str());

    // A plain address is asked for its length; one the server lacks, and
    // an address that is not the web's, count nothing.
    nginx()->put("plain/c.bin", randomBytes(kSmallSize, 2));
    total = existing = 0;
    CTaskUtil::GetFileSizeByUrls({url("/plain/c.bin"), url("/plain/missing.bin"), "ftp://127.0.0.1/x.bin"}, total,
                                 existing);
    EXPECT_EQ(total, static_cast<uint64_t>(kSmallSize));
    EXPECT_EQ(existing, 0u);
}

} // namespace
