// The local module against the real task manager and nginx: the start that
// restores the task tree (every node name, the order of resuming, the
// desktop-player pause that stops at a finished task, an unreadable node,
// the one-time conversion of an older tree), the operations routed by list
// type with the task-number answer, the player's questions, the global
// pause, and one episode downloaded end to end and restored by a restart.
#include <fstream>

#include "framework/CVLMCommon/CVLMLog.h"

#include "logic/tests/local/local_module_fixture.h"

PLATFORM_DEFINE_CLASS(local_test::AnswerLog, platform::Object)

using namespace local_test;

namespace {

class LocalModuleTest : public ModuleTest {};

void le(std::vector<uint8_t> &d, uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A node of the layout before 2.1: first task id, title, movie id,
// episode index, status and the part ids.
std::vector<uint8_t> oldNode(const std::string &title, const std::vector<uint32_t> &ids, uint32_t movieId) {
    std::vector<uint8_t> d;
    le(d, ids.empty() ? 0 : ids[0]);
    le(d, static_cast<uint32_t>(title.size()));
    d.insert(d.end(), title.begin(), title.end());
    le(d, movieId);
    le(d, 4);
    le(d, 3);
    le(d, static_cast<uint32_t>(ids.size()));
    for (uint32_t id : ids) le(d, id);
    return d;
}

// The application log, on for the module's mask only, in the home folder.
class TraceLog {
public:
    TraceLog() : path_(std::string(cv_get_home_path()) + "trace.log") {
        CVLM_enbleLog(1);
        CVLM_logInit(path_.c_str());
        CVLM_logSetFlags(CVLM_LOG_FILE | CVLM_LOG_TRACE);
        CVLM_logSetModule(CLocal::kLogMask);
    }
    ~TraceLog() {
        CVLM_logClose();
        CVLM_enbleLog(0);
    }
    std::string text() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string path_;
};

TEST_F(LocalModuleTest, AStartRestoresEveryNodeToItsListAndResumesRunningTasksFirst) {
    markConverted();
    // Two address tasks stored paused in the task manager: only one runs at
    // a time, so the one resumed first is the one that runs.
    const uint32_t waitingTask = task(big(0), 1);
    const uint32_t runningTask = task(big(1), 1);
    const uint32_t pausedTask = task(big(2), 1);
    const uint32_t offlineTask = task(small(0), 1);
    storeNode(LOCAL_NODE_VOD, record("Film", {waitingTask}, LOCAL_STATUS_WAITING, 70, 1));
    storeNode(LOCAL_NODE_VOD_IN_FOLDER, record("Film", {runningTask}, LOCAL_STATUS_DOWNLOADING, 70, 2));
    storeNode(LOCAL_NODE_VIDEO_LIB, record("share.bin", {pausedTask}, LOCAL_STATUS_PAUSED));
    storeNode(LOCAL_NODE_OFF_LINE, record("cloud.bin", {offlineTask}, LOCAL_STATUS_PAUSED));
    storeNode("some_other_node", record("x", {}, 0));
    storeRaw(LOCAL_NODE_VIDEO_LIB, {0x05, 0x00}); // cannot be read: skipped, kept
    std::ofstream(home + "VERezu/sent.mp4") << "received";

    TraceLog log;
    CLocal *local = load();
    ASSERT_NE(local, nullptr);
    ASSERT_EQ(local->GetLocalVodTaskFolderMovieList(70).size(), 2u);
    EXPECT_EQ(local->GetLocalVodTaskFolderList().size(), 1u);
    ASSERT_EQ(local->GetLocalDownloadTaskList(6).size(), 1u);
    EXPECT_EQ(local->GetLocalDownloadTaskList(6)[0].name, "share.bin");
    ASSERT_EQ(local->GetLocalDownloadTaskList(7).size(), 1u);
    EXPECT_TRUE(local->GetLocalDownloadTaskList(9).empty());
    // The stored-running episode got the engine; the waiting one waits.
    EXPECT_TRUE(reach(runningTask, 1));
    EXPECT_EQ(state(waitingTask), 0u);
    EXPECT_EQ(state(pausedTask), 2u);
    EXPECT_EQ(state(offlineTask), 2u);
    const auto names = nodeNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "some_other_node"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), LOCAL_NODE_VIDEO_LIB), 2);
    // The transfer folders were scanned.
    ASSERT_EQ(local->GetLocalWifiTransferTaskList().size(), 1u);
    EXPECT_EQ(local->GetLocalWifiTransferTaskList()[0].name, "sent.mp4");

    CVWX::cv_unloadModule(6);
    EXPECT_NE(log.text().find("init Local"), std::string::npos);
    EXPECT_NE(log.text().find("uninit local"), std::string::npos);
    EXPECT_NE(log.text().find("cannot be read"), std::string::npos);
}

TEST_F(LocalModuleTest, TheDesktopPlayerPauseAtStartStopsAtTheFirstFinishedTask) {
    markConverted();
    const uint32_t first = task(big(0), 1);
    const uint32_t done = finishedTask(0);
    const uint32_t after = task(big(1), 1);
    storeNode(LOCAL_NODE_ODV_TRANS, record("a.bin", {first}, LOCAL_STATUS_WAITING));
    storeNode(LOCAL_NODE_ODV_TRANS, record("small0.bin", {done}, LOCAL_STATUS_FINISHED));
    storeNode(LOCAL_NODE_ODV_TRANS, record("c.bin", {after}, LOCAL_STATUS_WAITING));
    ASSERT_NE(load(), nullptr);
    egm_test::tick();
    EXPECT_EQ(state(first), 2u);
    EXPECT_EQ(state(done), 3u);
    EXPECT_NE(state(after), 2u); // resumed as stored, and not paused
}

TEST_F(LocalModuleTest, DesktopPlayerDownloadsByFileName) {
    markConverted();
    const uint32_t running = task(big(0), 1);
    const uint32_t done = finishedTask(0);
    storeNode(LOCAL_NODE_ODV_TRANS, record("a.bin", {running}, LOCAL_STATUS_PAUSED));
    storeNode(LOCAL_NODE_ODV_TRANS, record("small0.bin", {done}, LOCAL_STATUS_FINISHED));
    CLocal *local = load();
    ASSERT_NE(local, nullptr);
    local->changeFileDownloadingStatusByFileName(9, "a.bin"); // paused: resumed
    EXPECT_TRUE(reach(running, 1));
    local->PauseTaskByFileName(9, "a.bin");
    EXPECT_TRUE(reach(running, 2));
    local->PauseTaskByFileName(9, "small0.bin"); // finished: nothing
    local->changeFileDownloadingStatusByFileName(6, "a.bin"); // another list: nothing
    egm_test::tick();
    EXPECT_EQ(state(done), 3u);
    EXPECT_EQ(state(running), 2u);
    EXPECT_FALSE(local->DeleteLocalMovieByFileName(6, "a.bin"));
    EXPECT_TRUE(local->DeleteLocalMovieByFileName(9, "none.bin"));
    EXPECT_EQ(local->GetLocalDownloadTaskList(9).size(), 2u);
    EXPECT_TRUE(local->DeleteLocalMovieByFileName(9, "a.bin"));
    ASSERT_EQ(local->GetLocalDownloadTaskList(9).size(), 1u);
    EXPECT_EQ(local->GetLocalDownloadTaskList(9)[0].name, "small0.bin");
    EXPECT_FALSE(exists(running));
}

TEST_F(LocalModuleTest, TheFirstStartConvertsAnOlderTreeOnce) {
    const uint32_t a = task(small(1), 1), b = task(small(2), 1);
    storeRaw(LOCAL_NODE_VOD, oldNode("Film ep 1", {a, b}, 80));
    storeRaw(LOCAL_NODE_OLD_WIFI, {1, 2, 3, 4});
    storeRaw(LOCAL_NODE_OLD_USB, {1, 2, 3, 4});
    storeRaw("kept_node", {9});
    std::ofstream(home + "VERezu/sent.mp4") << "received";

    TraceLog log;
    CLocal *local = load();
    ASSERT_NE(local, nullptr);
    int32_t converted = 0;
    egm_settings_get_bool_item(LOCAL_SETTING_STORE_UPDATED, &converted);
    EXPECT_EQ(converted, 1);
    const auto episodes = local->GetLocalVodTaskFolderMovieList(80);
    ASSERT_EQ(episodes.size(), 1u);
    EXPECT_EQ(episodes[0].name, "Film");
    EXPECT_EQ(episodes[0].taskIds, (std::vector<uint32_t>{a, b}));
    auto names = nodeNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kept_node", LOCAL_NODE_VOD}));
    EXPECT_TRUE(local->GetLocalWifiTransferTaskList().empty()); // no rescan in this start

    // The next start reads the current layout and scans.
    local = restart();
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->GetLocalVodTaskFolderMovieList(80).size(), 1u);
    EXPECT_EQ(local->GetLocalWifiTransferTaskList().size(), 1u);
    EXPECT_NE(log.text().find("兼容之前的版本"), std::string::npos);
}

TEST_F(LocalModuleTest, ATreeThatCannotBeOpenedFailsTheStartAndTheConversionIsNotTriedAgain) {
    blockTreeStore();
    EXPECT_EQ(load(), nullptr);
    int32_t converted = 0;
    egm_settings_get_bool_item(LOCAL_SETTING_STORE_UPDATED, &converted);
    EXPECT_EQ(converted, 1);
}

TEST_F(LocalModuleTest, AddsAndRemovalsAnswerTheTaskNumberWhateverTheirResult) {
    markConverted();
    std::ofstream(home + "VERezu/one.mp4") << "1";
    std::ofstream(home + "VERezu/two.mp4") << "22";
    CLocal *local = load();
    ASSERT_NE(local, nullptr);
    answers->clear();
    _ADD_VOD_DOWNLOAD_INFO vod;
    vod.movieId = 3;
    vod.name = "Film";
    vod.urls = {big(0)};
    vod.partCount = 1;
    struct Case {
        int32_t list;
        int32_t result;
    };
    for (const Case c : {Case{3, 0}, Case{4, 0}, Case{8, 0}, Case{10, 0}}) {
        EXPECT_EQ(local->AddLocalTask(c.list, &vod), c.result) << c.list;
        EXPECT_EQ(answers->of("rspUpdateLocalTaskNumber:"), (std::vector<std::string>{"2"})) << c.list;
        answers->clear();
    }
    EXPECT_EQ(local->GetLocalVodTaskFolderMovieList(3).size(), 0u);
    // A VOD episode is added, and the count (transfer entries and
    // download-list tasks) stays.
    EXPECT_EQ(local->AddLocalTask(5, &vod), 0);
    EXPECT_EQ(local->GetLocalVodTaskFolderMovieList(3).size(), 1u);
    EXPECT_EQ(answers->of("rspUpdateLocalTaskNumber:"), (std::vector<std::string>{"2"}));
    answers->clear();
    // A download-list add counts; a removal of nothing still answers.
    _ADD_DOWNLOAD_TASK_INFO file;
    file.fileName = "share.bin";
    file.url = small(0);
    file.cid = "0123456789ABCDEF0123456789ABCDEF01234567";
    EXPECT_EQ(local->AddLocalTask(6, &file), 0);
    EXPECT_EQ(local->RemoveLocalTask(6, 999, 0), -1);
    EXPECT_EQ(answers->of("rspUpdateLocalTaskNumber:"), (std::vector<std::string>{"3", "3"}));
    answers->clear();
    // The whole Wi-Fi list goes, whatever folder id is given.
    EXPECT_EQ(local->RemoveTransferFolderTask(1, 12345), 0);
    EXPECT_TRUE(local->GetLocalWifiTransferTaskList().empty());
    EXPECT_FALSE(fs::exists(home + "VERezu/one.mp4"));
    EXPECT_EQ(local->RemoveTransferFolderTask(5, 0), -1);
    EXPECT_EQ(answers->of("rspUpdateLocalTaskNumber:"), (std::vector<std::string>{"1"}));
}

TEST_F(LocalModuleTest, StatusChangesToggleWhatTheCallerSees) {
    markConverted();
    // A stored paused episode whose size the task manager knows, so that a
    // resume checks the free space for what it still needs.
    const uint32_t id = task(big(0), 1, kBigSize);
    storeNode(LOCAL_NODE_VOD, record("Film", {id}, LOCAL_STATUS_PAUSED, 9, 1));
    CLocal *local = load();
    ASSERT_NE(local, nullptr);
    // A pause takes effect at the task manager's next pass, so the answer of
    // a pause or resume is checked once the task got there; an answer that
    // needs no pass is checked as it comes.
    struct Case {
        int32_t seen;
        uint64_t freeKb;
        uint32_t taskState;
        int32_t status;    // the episode's status afterwards
        int32_t immediate; // the answer itself, or -1
    };
    const Case cases[] = {
        {2, 16, 2, LOCAL_STATUS_PAUSED, LOCAL_ERR_DISK_FULL},          // paused, no room: stays paused
        {2, kPlentyKb, 1, LOCAL_STATUS_DOWNLOADING, -1},               // paused: resumed
        {1, kPlentyKb, 2, LOCAL_STATUS_PAUSED, -1},                    // running: paused
        {3, kPlentyKb, 2, LOCAL_STATUS_PAUSED, LOCAL_STATUS_PAUSED},   // "finished": nothing changes
    };
    for (const Case &c : cases) {
        g_freeKb = c.freeKb;
        const int32_t answer = local->SetMovieStatus(5, 9, 1, c.seen);
        if (c.immediate >= 0) {
            EXPECT_EQ(answer, c.immediate) << c.seen;
        }
        EXPECT_TRUE(reach(id, c.taskState)) << c.seen;
        _GET_TASK_INFO info;
        ASSERT_TRUE(local->GetLocalMovieInfo(5, 9, 1, &info));
        EXPECT_EQ(info.status, c.status) << c.seen;
    }
    g_freeKb = kPlentyKb;
    EXPECT_EQ(local->SetMovieStatus(5, 9, 7, 1), LOCAL_STATUS_NONE);
    EXPECT_EQ(local->SetMovieStatus(6, 9, 0, 1), LOCAL_STATUS_NONE);
}

TEST_F(LocalModuleTest, ThePlayerLearnsWhetherAnEpisodeCanBeDownloaded) {
    markConverted();
    // The interface's own answer when no module overrides it.
    struct Bare : IMovieInfoHost {};
    Bare bare;
    EXPECT_EQ(bare.GetCanBeDownload(1, 1, nullptr), 1);

    const uint32_t finished = finishedTask(0);
    const uint32_t paused = task(big(1), 1);
    const uint32_t waiting = task(big(2), 1);
    storeNode(LOCAL_NODE_VOD, record("Film", {finished}, LOCAL_STATUS_FINISHED, 4, 1));
    storeNode(LOCAL_NODE_VOD, record("Film", {paused}, LOCAL_STATUS_PAUSED, 4, 2));
    storeNode(LOCAL_NODE_VOD, record("Film", {waiting}, LOCAL_STATUS_WAITING, 4, 3));
    CLocal *local = load();
    ASSERT_NE(local, nullptr);
    struct Case {
        int episode;
        int code;
        std::string url;
        int percent;
    };
    const Case cases[] = {
        {1, 3, small(0), 100},
        {2, 5, big(1), 0},
        {3, 2, big(2), -1}, // running or waiting: some share of the file
        {4, 0, "as before", 0},
    };
    for (const Case &c : cases) {
        std::string url = "as before";
        EXPECT_EQ(local->GetCanBeDownload(4, c.episode, &url), c.code) << c.episode;
        EXPECT_EQ(url, c.url) << c.episode;
        const int percent = local->GetDownloadedPercent(4, c.episode);
        if (c.percent >= 0)
            EXPECT_EQ(percent, c.percent) << c.episode;
        else
            EXPECT_TRUE(percent >= 0 && percent < 100) << percent;
    }
    EXPECT_EQ(local->GetLocalVodTaskFolderMovieListCountWhenSuccess(4), 1);
    int active = -1;
    std::unique_ptr<std::vector<_LUMO_LOCAL_DOWNLOAD_TASK_INFO>> done(
        local->GetLocalVodTaskFolderMovieListWhenSuccess(4, &active));
    ASSERT_NE(done, nullptr);
    ASSERT_EQ(done->size(), 1u);
    EXPECT_EQ((*done)[0].taskId, finished);
    EXPECT_EQ(active, 1);
    // The running episode fails when the disk fills up.
    g_freeKb = 16;
    ASSERT_TRUE(reach(waiting, 4));
    g_freeKb = kPlentyKb;
    EXPECT_EQ(local->GetCanBeDownload(4, 3, nullptr), 4);

    // A download task's play data: its folder and name.
    GetTaskLocalMovieInfoParams file;
    file.TaskId = finished;
    ASSERT_EQ(local->GetTaskLocalMovieInfo(&file), 0);
    EXPECT_EQ(file.FileName, "small0.bin");
    EXPECT_EQ(file.FilePath, home + "GDDownload/small0.bin");
    EXPECT_EQ(file.PlayUrls, (PlayUrlList{{2, file.FilePath}}));
    GetTaskLocalMovieInfoParams none;
    none.TaskId = 424242;
    EXPECT_NE(local->GetTaskLocalMovieInfo(&none), 0);
    EXPECT_TRUE(none.PlayUrls.empty());
}

TEST_F(LocalModuleTest, AGlobalPauseAbandonedResumesNothing) {
    markConverted();
    CLocal *local = load();
    ASSERT_NE(local, nullptr);
    const uint32_t running = task(big(0));
    ASSERT_TRUE(reach(running, 1));
    const uint32_t waiting = task(big(1));
    EXPECT_EQ(local->GetRunningTaskNumber(), 1);
    EXPECT_EQ(local->GetDownloadingTaskNumber(), 2);
    EXPECT_EQ(local->PauseAllTasks(), 2);
    EXPECT_TRUE(reach(running, 2));
    EXPECT_EQ(state(waiting), 2u);
    local->AbandonResumeAllTasks();
    local->ResumeAllTasks();
    egm_test::tick();
    EXPECT_EQ(state(running), 2u) << "running";
    EXPECT_EQ(state(waiting), 2u) << "waiting";
    // Paused task-manager tasks that belong to no local list count nowhere.
    EXPECT_EQ(local->GetDownloadingTaskNumber(), 0);
}

TEST_F(LocalModuleTest, AnEpisodeRequestedByTheDetailPageDownloadsPlaysAndSurvivesARestart) {
    markConverted();
    ASSERT_NE(load(), nullptr);
    using platform::Array;
    using platform::Value;
    const Value request(Array{Value(501), Value(2), Value("Film"), Value("Part two"), Value(""),
                              Value(Array{Value(small(0)), Value(small(1))})});
    EXPECT_TRUE(cv_protoCallReq(platform::Selector("reqDownloadMovieEpisode:"), request).boolValue());
    CLocal *local = CVWX::cv_getModule<CLocal>(6);
    const auto episodes = local->GetLocalVodTaskFolderMovieList(501);
    ASSERT_EQ(episodes.size(), 1u);
    ASSERT_EQ(episodes[0].taskIds.size(), 2u);
    const auto names = nodeNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), LOCAL_NODE_VOD), 1);
    for (uint32_t id : episodes[0].taskIds) EXPECT_TRUE(reach(id, 3)) << id;
    EXPECT_EQ(local->GetDownloadedPercent(501, 2), 100);

    auto playData = [&](CLocal *m) {
        GetVodLocalMovieInfoParams p;
        p.TaskId = episodes[0].taskId;
        EXPECT_EQ(m->GetVodLocalMovieInfo(&p), 0);
        return p;
    };
    const GetVodLocalMovieInfoParams p = playData(local);
    EXPECT_EQ(p.MovieId, 501);
    EXPECT_EQ(p.EpisodeIndex, 2);
    EXPECT_EQ(p.PrevTaskId, 0);
    EXPECT_EQ(p.NextTaskId, 0);
    EXPECT_EQ(p.Title, "Film Part two");
    EXPECT_EQ(p.PlayUrls, (PlayUrlList{{2, small(0)}, {2, small(1)}}));
    GetVodLocalMovieInfoParams unknown;
    unknown.TaskId = 77777;
    unknown.Title = "kept";
    EXPECT_EQ(local->GetVodLocalMovieInfo(&unknown), -1);
    EXPECT_EQ(unknown.Title, "kept");

    local = restart();
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->GetCanBeDownload(501, 2, nullptr), 3);
    EXPECT_EQ(local->GetDownloadedPercent(501, 2), 100);
    EXPECT_EQ(playData(local).PlayUrls.size(), 2u);
}

TEST_F(LocalModuleTest, AnEpisodeWithoutAnEpisodeTitleStillGetsTheBlank) {
    markConverted();
    const uint32_t done = finishedTask(3);
    storeNode(LOCAL_NODE_VOD, record("Film", {done}, LOCAL_STATUS_FINISHED, 6, 1));
    CLocal *local = load();
    ASSERT_NE(local, nullptr);
    GetVodLocalMovieInfoParams p;
    p.TaskId = done;
    ASSERT_EQ(local->GetVodLocalMovieInfo(&p), 0);
    EXPECT_EQ(p.Title, "Film ");
}

} // namespace
