// The local requests of the protocol centre: the entry arrays of every
// list type, the Wi-Fi list that leaves unfinished uploads out, the watched
// mark from the real history module, the folder and transfer-folder
// requests, the episode download request, the background-download switch
// and the task-number answer.
#include <fstream>

#include "logic/CApp.h"
#include "logic/tests/local/local_module_fixture.h"

using namespace local_test;
using platform::Array;
using platform::Value;

namespace {

class LocalAnswersTest : public ModuleTest {
protected:
    // Both helpers go through the protocol centre by selector name, as a caller outside the module
    // would, so the tests see the answer values and not the module's own types.
    static Value get(const char *sel, const Value &param = Value()) {
        return cv_protoCallGet(platform::Selector(sel), param);
    }
    static Value req(const char *sel, const Value &param = Value()) {
        return cv_protoCallReq(platform::Selector(sel), param);
    }
    // Whole answers are compared by their description, which checks nesting, order and values in
    // one step and prints readably on a mismatch.
    static std::string text(const Value &v) { return v.description(); }
    // home ends in a slash, so the first parent_path() only strips that and the second climbs:
    // "Documents/.config/" becomes "Documents/.config" and then "Documents".
    std::string documents() const { return fs::path(home).parent_path().parent_path().string() + "/"; }
    // A name in this record file marks an upload that is not complete yet. The ASSERT leaves only
    // this helper, not the calling test.
    static void addRecord(const std::string &name) {
        CVWX::CRecord<_WifiRecordType> records(CWifiTrans::recordFilePath());
        _WifiRecordType r;
        std::snprintf(r.name, sizeof r.name, "%s", name.c_str());
        ASSERT_EQ(records.addUniqueRecord(r), 0);
    }
    // Taking the name out again is what turns the file into a completely received one for the
    // Wi-Fi list.
    static void removeRecord(const std::string &name) {
        CVWX::CRecord<_WifiRecordType> records(CWifiTrans::recordFilePath());
        _WifiRecordType r;
        std::snprintf(r.name, sizeof r.name, "%s", name.c_str());
        records.removeUniqueRecord(r);
    }
};

// Loading this module skips the start-up and shutdown work of CApp, while getAppSetting() stays
// the real one.
class ConfigApp : public CApp {
public:
    int32_t initModule() override { return 0; }
    int32_t uninitModule() override { return 0; }
};

TEST_F(LocalAnswersTest, EveryListTypeAnswersItsEntryArrays) {
    EXPECT_TRUE(get("getLocalMovieList:", Value(Array{Value(1)})).isNil()) << "no module";
    EXPECT_TRUE(get("getLocalHandle:").isNil() == false) << "the handle loads the module";
    // Unloaded again so that the next getLocalHandle: loads the module over the files, tasks and
    // nodes prepared below.
    CVWX::cv_unloadModule(6);

    markConverted();
    std::ofstream(documents() + "usb.mp4") << "usb";
    fs::create_directories(documents() + "dir");
    std::ofstream(documents() + "dir/inner.mp4") << "inner";
    std::ofstream(home + "VERezu/a.srt") << "1";
    const uint32_t e1 = finishedTask(0), e2 = finishedTask(1), e3 = finishedTask(2);
    // Movie 10 gets two episodes and movie 11 a single one. The first then appears as a folder in
    // list 3, with its episodes in list 4, and the second as an entry of list 5.
    storeNode(LOCAL_NODE_VOD, record("Series", {e1}, LOCAL_STATUS_FINISHED, 10, 1));
    storeNode(LOCAL_NODE_VOD, record("Series", {e2}, LOCAL_STATUS_FINISHED, 10, 2));
    storeNode(LOCAL_NODE_VOD, record("Film", {e3}, LOCAL_STATUS_FINISHED, 11, 3));
    // Created paused, so neither task starts downloading while the lists are read.
    const uint32_t share = task(big(0), 1), cloud = task(big(1), 1);
    const uint32_t shareNode = storeNode(LOCAL_NODE_VIDEO_LIB, record("share.bin", {share}, LOCAL_STATUS_PAUSED));
    const uint32_t cloudNode = storeNode(LOCAL_NODE_OFF_LINE, record("cloud.bin", {cloud}, LOCAL_STATUS_PAUSED));
    const Value handle = get("getLocalHandle:");
    CLocal *local = CVWX::cv_getModule<CLocal>(6);
    ASSERT_NE(local, nullptr);
    // The handle carries a pointer as a number. The cast matters, because the address of the
    // IMovieInfoHost base may differ from that of the CLocal object.
    EXPECT_EQ(MovieInfoHostFromHandle(static_cast<uint64_t>(handle.intValue())),
              static_cast<IMovieInfoHost *>(local));

    // The second number matters for list 4, which needs to know the movie whose episodes are
    // wanted.
    auto list = [&](int type, int movie = 0) { return get("getLocalMovieList:", Value(Array{Value(type), Value(movie)})); };
    // USB: the file and the folder, with the folder flag; a file has its content id.
    const Value usb = list(0);
    ASSERT_EQ(usb.count(), 2u);
    // The entries are told apart by their folder flag, so the test does not depend on the order in
    // which the directory is read. A folder has an empty content id, a file one of 40 digits.
    for (size_t i = 0; i < 2; ++i) {
        const bool folder = usb.at(i).at(1).boolValue();
        EXPECT_EQ(usb.at(i).at(2).stringValue().size(), folder ? 0u : 40u) << text(usb);
    }
    EXPECT_EQ(list(2).count(), 1u);
    EXPECT_EQ(list(2).at(0).count(), 2u);
    EXPECT_EQ(text(list(3)), text(Value(Array{Value(Array{Value(10), Value(false)})})));
    EXPECT_EQ(text(list(4, 10)), text(Value(Array{Value(Array{Value(1), Value(false)}),
                                                   Value(Array{Value(2), Value(false)})})));
    EXPECT_EQ(text(list(5)), text(Value(Array{Value(Array{Value(11), Value(3), Value(false)})})));
    const Value shares = list(6);
    ASSERT_EQ(shares.count(), 1u);
    EXPECT_EQ(shares.at(0).at(0).intValue(), shareNode);
    EXPECT_FALSE(shares.at(0).at(1).boolValue());
    EXPECT_EQ(list(7).at(0).at(0).intValue(), cloudNode);
    EXPECT_EQ(list(9).count(), 0u);
    // Unknown types answer an empty array and not nil. Type 8 is among them here, although
    // CDownloadLocal would keep such a record in list 9.
    for (int other : {8, 10, 99, -1}) EXPECT_EQ(text(list(other)), text(Value(Array{}))) << other;

    // Sizes and counts of the module, as numbers.
    EXPECT_EQ(get("getLocalTaskNumber:").intValue(), local->GetTaskNumber());
    // Type 3 covers the folder's episodes and the single film together: 3 * 65536 = 196608 bytes.
    EXPECT_EQ(get("getLocalTaskFilesTotalSize:", Value(3)).intValue(), static_cast<int64_t>(3 * kSmallSize));
    EXPECT_EQ(text(get("getLocalCVFolderInfo:", Value(10))),
              text(Value(Array{Value(""), Value("Series"), Value(2), Value(6)})));
    // An unknown movie keeps the four-field shape with empty strings and zeros, so a receiver can
    // read it without a nil check.
    EXPECT_EQ(text(get("getLocalCVFolderInfo:", Value(12))), text(Value(Array{Value(""), Value(""), Value(0), Value(0)})));
    EXPECT_EQ(text(get("getUIEpisodeIndexByRealEpisodeIndex:", Value(Array{Value(4), Value(5), Value(6)}))),
              text(Value(Array{Value(4), Value(5), Value(6)})));
    // The detail page's questions of one episode.
    EXPECT_TRUE(get("isVodDownloadTaskExist:", Value(Array{Value(10), Value(2)})).boolValue());
    EXPECT_FALSE(get("isVodDownloadTaskExist:", Value(Array{Value(10), Value(5)})).boolValue());
    // The last two numbers are both the full 65536 bytes, since the episode is finished. For
    // episode 4, which is not stored, the flag is false and the numbers are zero.
    EXPECT_EQ(text(get("getVODMovieDownloadInfo:", Value(Array{Value(11), Value(3)}))),
              text(Value(Array{Value(true), Value(3u), Value(static_cast<unsigned long long>(kSmallSize)),
                               Value(static_cast<unsigned long long>(kSmallSize))})));
    EXPECT_EQ(text(get("getVODMovieDownloadInfo:", Value(Array{Value(11), Value(4)}))),
              text(Value(Array{Value(false), Value(0u), Value(0ull), Value(0ull)})));
    // The status change answers its four numbers.
    EXPECT_EQ(text(get("changeLocalMovieStatus:", Value(Array{Value(6), Value(999), Value(0), Value(2)}))),
              text(Value(Array{Value(6), Value(999u), Value(0u), Value(6)})));
}

TEST_F(LocalAnswersTest, TheWifiListShowsOnlyFilesReceivedWhole) {
    markConverted();
    const std::string content(1234, 'x');
    std::ofstream(home + "VERezu/up.mp4") << content;
    // Recorded before the module loads, so the file is in the folder at its full size and still
    // counts as unfinished.
    addRecord("up.mp4");
    CLocal *local = load();
    ASSERT_NE(local, nullptr);
    // A made-up size, so that the zero expected below proves the list request reset it and did not
    // simply find it unset.
    local->SetWifiFileSizeByNodeId(local->GetLocalWifiTransferTaskList().at(0).id, 777);
    const Value param(Array{Value(1)});
    EXPECT_EQ(get("getLocalMovieList:", param).count(), 0u);
    EXPECT_EQ(local->GetLocalWifiTransferTaskList().at(0).size, 0u);
    // Complete now (with and without the Wi-Fi module): listed, its size read.
    removeRecord("up.mp4");
    // The first pass runs without module 5 and the second loads it; the answer has to be the same.
    // It stays loaded for the removals that follow.
    for (bool wifiLoaded : {false, true}) {
        if (wifiLoaded) {
            ASSERT_TRUE(CVWX::cv_loadModule(5));
        }
        const Value listed = get("getLocalMovieList:", param);
        ASSERT_EQ(listed.count(), 1u) << wifiLoaded;
        EXPECT_FALSE(listed.at(0).at(1).boolValue());
        EXPECT_EQ(local->GetLocalWifiTransferTaskList().at(0).size, content.size()) << wifiLoaded;
    }

    // [1, an entry id] removes that entry; [1, -1] the whole list.
    std::ofstream(home + "VERezu/b.mp4") << "b";
    // Forgets the earlier answers, so that the counts below belong to the synchronising and the
    // two removals alone.
    answers->clear();
    // The new file is not known until the folder is read again; after that the list holds two
    // entries.
    req("synchronize_file:", Value(1));
    EXPECT_EQ(answers->of("rspLocalSynchronizeFile:").size(), 1u);
    ASSERT_EQ(local->GetLocalWifiTransferTaskList().size(), 2u);
    // Entry ids are given out by the module, so the test reads one instead of assuming a value.
    const uint32_t first = local->GetLocalWifiTransferTaskList().at(0).id;
    req("removeLocalTransferFolder:", Value(Array{Value(1), Value(first)}));
    ASSERT_EQ(local->GetLocalWifiTransferTaskList().size(), 1u);
    EXPECT_NE(local->GetLocalWifiTransferTaskList().at(0).id, first);
    req("removeLocalTransferFolder:", Value(Array{Value(1), Value(-1)}));
    EXPECT_TRUE(local->GetLocalWifiTransferTaskList().empty());
    // Removing the list also deletes the files behind it.
    EXPECT_FALSE(fs::exists(home + "VERezu/b.mp4"));
    // One answer per removal with the number left, 1 and then 0. The synchronising sent none of
    // these.
    EXPECT_EQ(answers->of("rspUpdateLocalTaskNumber:"), (std::vector<std::string>{"1", "0"}));
}

TEST_F(LocalAnswersTest, TheWatchedMarkComesFromThePlayRecords) {
    markConverted();
    egm_settings_set_bool_item(CHistory::kUpdateKey, 1);
    std::ofstream(home + "VERezu/seen.mp4") << "1";
    std::ofstream(home + "VERezu/kept.mp4") << "2";
    std::ofstream(home + "VERezu/removed.mp4") << "3";
    const uint32_t episode = finishedTask(0);
    storeNode(LOCAL_NODE_VOD, record("Film", {episode}, LOCAL_STATUS_FINISHED, 20, 1));
    storeNode(LOCAL_NODE_VOD, record("Film", {finishedTask(1)}, LOCAL_STATUS_FINISHED, 20, 2));
    const uint32_t cloud = finishedTask(2);
    const uint32_t cloudNode = storeNode(LOCAL_NODE_OFF_LINE, record("small2.bin", {cloud}, LOCAL_STATUS_FINISHED));
    CLocal *local = load();
    ASSERT_NE(local, nullptr);
    // Finds the id the module gave to a file name; 0 means the list has no such entry.
    auto entryId = [&](const std::string &name) {
        for (const auto &e : local->GetLocalWifiTransferTaskList())
            if (e.name == name) return e.id;
        return 0u;
    };
    // Field 5 of the answer is the mark. A missing entry is kept apart as "nil", so that it cannot
    // pass for an unwatched one.
    auto watched = [&](int list, uint32_t id, uint32_t ep) {
        const Value info = get("getLocalMovieInfo:", Value(Array{Value(list), Value(id), Value(ep)}));
        return info.isNil() ? std::string("nil") : (info.at(5).boolValue() ? "YES" : "NO");
    };
    EXPECT_EQ(watched(1, entryId("kept.mp4"), 0), "NO") << "without the history module";

    // Added after the local module was loaded: the mark is worked out at each request, so the
    // order of loading does not matter.
    CVWX::cv_addModule<CHistory>(7);
    ASSERT_TRUE(CVWX::cv_loadModule(7));
    CHistory *history = CVWX::cv_getModule<CHistory>(7);
    // A record counts as watched only while its bookmark is kept, so the flag decides between YES
    // and NO for the same path.
    auto wifiRecord = [&](const std::string &path, bool removed) {
        _HISTORY_WIFI_MOVIE_RECORD r;
        r.key.path = path;
        r.remove_bookmark = removed;
        ASSERT_EQ(history->history_update_wifi_record(&r), 0);
    };
    wifiRecord(home + "VERezu/kept.mp4", false);
    wifiRecord(home + "VERezu/removed.mp4", true);
    wifiRecord(small(2), false); // the cloud download, keyed by its task's address
    _HISTORY_LOCAL_RECORD l;
    l.movie_id = 20;
    l.episode_index = 1;
    ASSERT_EQ(history->history_update_local_record(&l), 0);
    // The same struct is used again, so the movie id 20 carries over and only the episode and the
    // bookmark change.
    l.episode_index = 2;
    l.remove_bookmark = true;
    ASSERT_EQ(history->history_update_local_record(&l), 0);

    struct Case {
        int list;
        uint32_t id, episode;
        const char *mark;
    };
    // Covers each way to the mark: Wi-Fi files by path, episodes by movie and index, and the cloud
    // download by its task's address.
    const Case cases[] = {
        {1, entryId("seen.mp4"), 0, "NO"},     // no play record
        {1, entryId("removed.mp4"), 0, "NO"},  // bookmark removed
        {1, entryId("kept.mp4"), 0, "YES"},    // kept
        {5, 20, 1, "YES"},
        {4, 20, 2, "NO"},
        {5, 20, 3, "nil"},                     // no such episode
        {7, cloudNode, 0, "YES"},
    };
    for (const Case &c : cases) EXPECT_EQ(watched(c.list, c.id, c.episode), c.mark) << c.list << " " << c.id;
    // The cloud download's own path has no record of its own.
    wifiRecord(small(2), true);
    wifiRecord(home + "GDDownload/small2.bin", false);
    EXPECT_EQ(watched(7, cloudNode, 0), "NO");

    const Value info = get("getLocalMovieInfo:", Value(Array{Value(5), Value(20), Value(1)}));
    EXPECT_EQ(info.count(), 10u);
    EXPECT_EQ(info.at(1).stringValue(), "Film");
    EXPECT_EQ(info.at(4).intValue(), LOCAL_STATUS_FINISHED);
    // Field 6 is the id of the task behind the episode.
    EXPECT_EQ(info.at(6).intValue(), episode);
}

TEST_F(LocalAnswersTest, EpisodeDownloadRequestsAndTheBackgroundSwitch) {
    // The last field, the list of addresses, is empty, so there is nothing to download. The
    // request has to be refused with the module loaded as well, leaving neither a list entry nor a
    // node.
    const Value noUrls(Array{Value(7), Value(1), Value("Film"), Value(""), Value(""), Value(Array{})});
    EXPECT_FALSE(req("reqDownloadMovieEpisode:", noUrls).boolValue()) << "no module";
    markConverted();
    CLocal *local = load();
    ASSERT_NE(local, nullptr);
    EXPECT_FALSE(req("reqDownloadMovieEpisode:", noUrls).boolValue());
    EXPECT_TRUE(local->GetLocalVodTaskFolderMovieList(7).empty());
    EXPECT_TRUE(nodes().empty());

    EXPECT_EQ(get("reqIsBgDownloadEnabled").intValue(), 0) << "no application module";
    // Id 0 is freed first so that the ConfigApp added next is the module found under it.
    CVWX::cv_removeModule(0);
    CVWX::cv_addModule<ConfigApp>(0);
    ASSERT_TRUE(CVWX::cv_loadModule(0));
    auto *app = CVWX::cv_getModule<ConfigApp>(0);
    struct Case {
        const char *value;
        int answer;
    };
    // Without the element the switch is off, and so it is with "2": only the value "1" turns it
    // on.
    for (const Case c : {Case{nullptr, 0}, Case{"2", 0}, Case{"1", 1}}) {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before getAppSetting() reads it. Opening it again empties it, so no setting
        // carries over from the previous pass.
        std::ofstream(home + "app_config.xml")
            << "<app_config><loading_max_timeout value=\"5\"/>"
            << (c.value ? std::string("<bgdownload value=\"") + c.value + "\"/>" : std::string()) << "</app_config>";
        app->getAppSetting();
        EXPECT_EQ(get("reqIsBgDownloadEnabled").intValue(), c.answer) << (c.value ? c.value : "none");
    }
    // Removed again so that this module does not stay registered for the tests that run later in
    // the same process.
    CVWX::cv_removeModule(0);

    // The global pause answers its count unsigned.
    EXPECT_EQ(get("pauseAllTasks:").intValue(), 0);
    EXPECT_FALSE(get("isTheSeachingFilePathChanged:").isNil());
}

TEST_F(LocalAnswersTest, TheTaskNumberAnswerIsReadOnce) {
    markConverted();
    ASSERT_NE(load(), nullptr);
    answers->clear();
    // Neither node 55 nor movie 77 exists, yet each removal still reports the current number, and
    // exactly once.
    req("removeLocalMovie:", Value(Array{Value(6), Value(55), Value(0)}));
    req("removeLocalCVFolder:", Value(77));
    EXPECT_EQ(answers->of("rspUpdateLocalTaskNumber:"), (std::vector<std::string>{"0", "0"}));
    // An answer without data reaches the receivers as nil.
    cv_protoCallRsp_C("rspUpdateLocalTaskNumber:", nullptr, 0);
    // Compared with the text of a default Value, which is what the receiver gets when the C call
    // passes no data.
    EXPECT_EQ(answers->of("rspUpdateLocalTaskNumber:").back(), text(Value()));
}

} // namespace
