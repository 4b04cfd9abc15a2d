// The history module as the player's host: play records of every kind, the
// configuration items, the advertising records and their dispatch body, and
// the takeover of earlier versions' tree files.
#include "logic/tests/core/history_test_support.h"

using namespace history_test;

namespace {

class HistoryHost : public HistoryTest {};

// The return value is -1 even when a row was found, so a caller has to judge by the fields. Found
// here, they are filled from the row written before.
TEST_F(HistoryHost, TheOnlineLookupFillsTheRecordButReportsNone) {
    CHistory &h = history();
    VodHistoryParams in;
    in.MovieId = 5;
    in.EpisodeIndex = 3;
    in.PartIndex = 1;
    in.PlaySecond = 77;
    in.Finished = true;
    in.DisplayLevel = 2;
    in.SkipHeader = 9;
    in.Title = "T";
    ASSERT_EQ(h.UpdateVodHistoryMovieInfo(&in), 0);
    VodHistoryParams out;
    out.MovieId = 5;
    out.EpisodeIndex = 3;
    EXPECT_EQ(h.GetVodHistoryMovieInfo(&out), -1);
    EXPECT_EQ(out.PlaySecond, 77);
    EXPECT_EQ(out.PartIndex, 1);
    // Written as 9 and read back as 1: just whether the header is skipped survives.
    EXPECT_EQ(out.SkipHeader, 1);
    EXPECT_EQ(out.DisplayLevel, 2);
    EXPECT_TRUE(out.Finished);
    VodHistoryParams any;
    any.MovieId = 5;
    // An episode of -1 is no wildcard for online titles, unlike for favourites, so the fields keep
    // their initial values.
    any.EpisodeIndex = -1;
    EXPECT_EQ(h.GetVodHistoryMovieInfo(&any), -1);
    EXPECT_EQ(any.PlaySecond, 0);
}

TEST_F(HistoryHost, FavouritesAreFoundForAnyEpisodeAndDeletedByMovie) {
    CHistory &h = history();
    FavoriteHistoryParams in;
    in.MovieId = 11;
    in.EpisodeIndex = 4;
    in.PlaySecond = 300;
    in.DisplayLevel = 3;
    in.Time = 7.5;
    in.VipOrNoHistory = true;
    ASSERT_EQ(h.UpdateFavoriteHistoryMovieInfo(&in), 0);
    // Episode 4, state 1 for unfinished, 2 for the set flag, and Time in the score column.
    EXPECT_EQ(sql("select episode_index, play_state, remove_bookmark, score from favorite_history_table;"),
              "4|1|2|7.5\n");
    struct Case {
        int episode;
        // -1 asks for any episode and 4 is the stored one; 5 does not match.
        int want;
    } cases[] = {{-1, 0}, {4, 0}, {5, -1}};
    for (const Case &c : cases) {
        FavoriteHistoryParams q;
        q.MovieId = 11;
        q.EpisodeIndex = c.episode;
        EXPECT_EQ(h.GetFavoriteHistoryMovieInfo(&q), c.want) << c.episode;
        if (c.want == 0) {
            // The query's -1 is replaced by the episode that was found.
            EXPECT_EQ(q.EpisodeIndex, 4);
            EXPECT_EQ(q.PlaySecond, 300);
            EXPECT_EQ(q.DisplayLevel, 3);
        }
    }
    FavoriteHistoryParams bad;
    // Parameters without a movie id are refused with 1624, while a valid movie without a row gives
    // -1.
    EXPECT_EQ(h.GetFavoriteHistoryMovieInfo(&bad), 1624);
    EXPECT_EQ(h.DeleteFavoriteHistoryMovieInfo(&in), 0);
    FavoriteHistoryParams q;
    q.MovieId = 11;
    q.EpisodeIndex = -1;
    EXPECT_EQ(h.GetFavoriteHistoryMovieInfo(&q), -1);
}

TEST_F(HistoryHost, LocalRecordsOfEpisodesFilesTasksAndWebTasks) {
    CHistory &h = history();
    VodLocalHistoryParams ep;
    ep.MovieId = 3;
    ep.EpisodeIndex = 2;
    ep.PlaySecond = 40;
    ep.PartIndex = 1;
    ASSERT_EQ(h.UpdateVodLocalHistoryMovieInfo(&ep), 0);
    VodLocalHistoryParams epOut;
    epOut.MovieId = 3;
    epOut.EpisodeIndex = 2;
    ASSERT_EQ(h.GetVodLocalHistoryMovieInfo(&epOut), 0);
    EXPECT_EQ(epOut.PlaySecond, 40);
    EXPECT_EQ(epOut.PartIndex, 1);

    // A file inside the sandbox is kept relative and found again by the
    // absolute path, also as a task's file.
    const std::string file = platform::AppFolders::root() + "/Documents/movie.mkv";
    FileLocalHistoryParams f;
    f.FilePath = file;
    f.PlaySecond = 61;
    f.OnlineSubtitleOption = 1;
    f.SubtitleOption = 7;
    f.SubtitlePath = platform::AppFolders::root() + "/Documents/movie.srt";
    f.Finished = true;
    ASSERT_EQ(h.UpdateFileLocalHistoryMovieInfo(&f), 0);
    // The two options share one column, the online one in the upper 16 bits: 1 * 65536 + 7 =
    // 65543. Both paths are stored without the root.
    EXPECT_EQ(sql("select relative_path, subtitle_option, subtitle_path, play_state from wifi_history_table;"),
              "Documents/movie.mkv|65543|Documents/movie.srt|2\n");
    TaskLocalHistoryParams t;
    t.FilePath = file;
    // Files and tasks share the table and its path key, so the task lookup returns the record the
    // file wrote.
    ASSERT_EQ(h.GetTaskLocalHistoryMovieInfo(&t), 0);
    EXPECT_EQ(t.PlaySecond, 61);
    EXPECT_EQ(t.SubtitlePath, f.SubtitlePath);
    EXPECT_TRUE(t.Finished);

    // Halves 2 and -1: the lower half is stored as its 16 bits.
    t.OnlineSubtitleOption = 2;
    t.SubtitleOption = -1;
    ASSERT_EQ(h.UpdateTaskLocalHistoryMovieInfo(&t), 0);
    EXPECT_EQ(sql("select subtitle_option from wifi_history_table;"), std::to_string(0x0002FFFF) + "\n");
    TaskLocalHistoryParams back;
    back.FilePath = file;
    ASSERT_EQ(h.GetTaskLocalHistoryMovieInfo(&back), 0);
    EXPECT_EQ(back.OnlineSubtitleOption, 2);
    // The lower half 0xFFFF is read as a signed 16-bit number for a task, giving -1, but as
    // unsigned for a file, giving 65535. The same row therefore yields different options.
    EXPECT_EQ(back.SubtitleOption, -1);
    FileLocalHistoryParams unsignedBack;
    unsignedBack.FilePath = file;
    ASSERT_EQ(h.GetFileLocalHistoryMovieInfo(&unsignedBack), 0);
    EXPECT_EQ(unsignedBack.SubtitleOption, 0xFFFF);

    // A task the task manager does not have works on the empty key.
    WebLocalHistoryParams web;
    web.TaskId = 999;
    web.PlaySecond = 5;
    ASSERT_EQ(h.UpdateWebLocalHistoryMovieInfo(&web), 0);
    EXPECT_EQ(sql("select play_second from wifi_history_table where relative_path = '';"), "5\n");
    WebLocalHistoryParams webOut;
    // Another unknown task id, yet it finds what 999 stored: unknown tasks share the one row with
    // the empty path.
    webOut.TaskId = 998;
    EXPECT_EQ(h.GetWebLocalHistoryMovieInfo(&webOut), 0);
    EXPECT_EQ(webOut.PlaySecond, 5);
}

TEST_F(HistoryHost, ConfigurationItemsKeepOneRecordPerKey) {
    CHistory &h = history();
    _PLayerConfigRecord r;
    r.ConfigKind = 1;
    r.ConfigValue = 77;
    // With nothing stored yet the call gives -1 and leaves the caller's 77 untouched, so a default
    // set beforehand survives.
    EXPECT_EQ(h.GetPlayerConfigInfo(&r), -1); // a new installation
    EXPECT_EQ(r.ConfigValue, 77);
    r.ConfigValue = 3;
    EXPECT_EQ(h.UpdatePlayerConfigInfo(&r), 0);
    _PLayerConfigRecord q;
    q.ConfigKind = 1;
    EXPECT_EQ(h.GetPlayerConfigInfo(&q), 0);
    EXPECT_EQ(q.ConfigValue, 3);
    r.ConfigValue = 5;
    EXPECT_EQ(h.UpdatePlayerConfigInfo(&r), 0);
    EXPECT_EQ(h.GetPlayerConfigInfo(&q), 0);
    EXPECT_EQ(q.ConfigValue, 5);
    // The second update replaced the value for kind 1 and did not add a record.
    EXPECT_EQ(h.playerConfigRecords().getRecordsCount(), 1);
    EXPECT_EQ(h.playerConfigRecords().recordFile(), home + ".player_config.dat");
    _PLayerConfigRecord other;
    other.ConfigKind = 2;
    other.ConfigValue = 9;
    // Once there are records, an unknown kind returns 0 and sets the value to 0, overwriting the
    // 9. A default set beforehand is lost here.
    EXPECT_EQ(h.GetPlayerConfigInfo(&other), 0); // no record of that key
    EXPECT_EQ(other.ConfigValue, 0);
}

TEST_F(HistoryHost, AdvertisingRecordsKeepTheElevenNewestAndReportTheirIds) {
    // An older advertising file is destroyed at start.
    fs::create_directories(tmp + "ads");
    writeTree(tmp + "ads/ad_list.dat", {"old"});
    CHistory &h = history();
    EXPECT_FALSE(egm_tree_exist((tmp + "ads/ad_list.dat").c_str()));
    EXPECT_EQ(h.adRecords().recordFile(), tmp + "ads/adNewList.dat");
    EXPECT_EQ(h.adsDispatchBody(), "");
    // Twelve additions to a list that holds eleven: id 1, the oldest, drops out.
    for (uint32_t id = 1; id <= 12; ++id) {
        _AdRecord r;
        r.AdId = id;
        r.AdType = 3;
        EXPECT_EQ(h.AddAdsRecord(r), 0);
    }
    // An id already present neither appears twice nor pushes out id 2.
    _AdRecord again;
    again.AdId = 12;
    again.AdType = 3;
    EXPECT_EQ(h.AddAdsRecord(again), 0);
    std::vector<uint32_t> ids;
    // The records are visited oldest first, and the ids are collected in that order.
    h.adRecords().forEachNodeAction([&](const _AdRecord &r, void *) { ids.push_back(r.AdId); }, nullptr);
    EXPECT_EQ(ids, (std::vector<uint32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(h.adsDispatchBody(),
              "MiFAITMhQCE0IUAhNSFAITYhQCE3IUAhOCFAITkhQCExMCFAITExIUAhMTI=");
}

TEST_F(HistoryHost, TheDispatchBodyJoinsTheIds) {
    CHistory &h = history();
    for (uint32_t id : {17u, 205u}) {
        _AdRecord r;
        r.AdId = id;
        h.AddAdsRecord(r);
    }
    EXPECT_EQ(h.adsDispatchBody(), "MTchQCEyMDU=");
}

TEST_F(HistoryHost, DeletingInvalidAdsRemovesRecordAndMedia) {
    CHistory &h = history();
    _AdRecord r;
    r.AdId = 31;
    r.AdType = 0;
    h.AddAdsRecord(r);
    // The inner directory makes sure that the media are removed with all they contain.
    fs::create_directories(tmp + "ads/31/x");
    fs::create_directories(tmp + "ads/32");
    // The vector is handed over as a heap object and not touched again here, so the callee takes
    // charge of it.
    h.DeleteInvalidAdsRecord(new std::vector<uint32_t>{31, 32});
    EXPECT_EQ(h.adRecords().getRecordsCount(), 0);
    EXPECT_FALSE(fs::exists(tmp + "ads/31"));
    EXPECT_FALSE(fs::exists(tmp + "ads/32")); // also without a record
}

// ---- earlier versions' files ----

std::string oldVod(uint32_t movie, uint32_t episode, uint32_t state, const std::string &title) {
    // The old layout has 92 bytes: numbers up to byte 23, the skip flag at 24, and the title from
    // 25 to the end, which leaves 67 bytes for it.
    std::string r(92, '\0');
    put32(r, 0, movie);
    put32(r, 4, episode);
    put32(r, 12, 600);
    put32(r, 16, state);
    put32(r, 20, 2);
    r[24] = 1;
    r.replace(25, title.size(), title);
    return r;
}

// Both forms start with 1024 bytes of path, the seconds and the state, 1032 bytes in all. The
// 2100-byte form goes on with the subtitle options, here 0x00010002, which is 65538.
std::string oldWifi(const std::string &path, uint32_t second, size_t size) {
    std::string r(size, '\0');
    r.replace(0, path.size(), path);
    put32(r, 1024, second);
    put32(r, 1028, 1);
    if (size == 2100) put32(r, 1032, 0x00010002);
    return r;
}

class HistoryMigration : public HistoryTest {
protected:
    bool keySet() {
        // Starting from 0 lets a key that does not exist count as not set.
        int32_t v = 0;
        egm_settings_get_bool_item(CHistory::kUpdateKey, &v);
        return v != 0;
    }
    void SetUp() override {
        HistoryTest::SetUp();
        // These tests place old files before the module is started, so the directory has to exist
        // by then.
        fs::create_directories(tmp);
    }
};

TEST_F(HistoryMigration, WithoutOldFilesOnlyTheKeyIsSet) {
    ASSERT_FALSE(keySet());
    // Passing false starts the module with the key unset, so the takeover runs. It sets the key
    // even with nothing to take over, and creates no table.
    history(false);
    EXPECT_TRUE(keySet());
    EXPECT_EQ(sql("select count(*) from sqlite_master where type = 'table' and name like '%history_table';"), "0\n");
}

TEST_F(HistoryMigration, OldOnlineTitlesAreWrittenOldestFirst) {
    const std::string full(67, 'z'); // a title without terminator fills its field
    writeTree(CHistory::_history_get_old_recent_vod_record_path(),
              {oldVod(1, 1, 1, "A"), oldVod(0, 1, 1, "refused"), oldVod(2, 1, 2, "B"), oldVod(3, 5, 1, full)});
    history(false);
    // The record with movie id 0 is refused like any other invalid one and skipped; the rest
    // follow without a gap in the ids. File order is kept, so the last record ends up newest.
    EXPECT_EQ(sql("select id, movie_id, title, play_second, display_lever, skip_header, play_state from "
                  "vod_history_table order by id;"),
              "1|1|A|600|2|1|1\n2|2|B|600|2|1|2\n3|3|" + full + "|600|2|1|1\n");
    std::list<uint64_t> ids;
    history().getHistoryListFromVod(&ids);
    EXPECT_EQ(ids.front(), 3u);
    EXPECT_FALSE(egm_tree_exist(CHistory::_history_get_old_recent_vod_record_path().c_str()));
    EXPECT_TRUE(keySet());
}

TEST_F(HistoryMigration, OldDownloadedEpisodesAreWrittenNewestFirst) {
    std::string a(20, '\0'), b(20, '\0');
    put32(a, 0, 7);
    put32(a, 4, 1);
    put32(b, 0, 8);
    put32(b, 4, 2);
    writeTree(CHistory::_history_get_old_local_record_path(), {a, b});
    history(false);
    // The file holds 7 before 8 and the rows come out reversed. The path column is filled with a
    // single space.
    EXPECT_EQ(sql("select movie_id, path_and_name from local_history_table order by id;"), "8| \n7| \n");
    EXPECT_FALSE(egm_tree_exist(CHistory::_history_get_old_local_record_path().c_str()));
}

TEST_F(HistoryMigration, OldWifiRecordsOfTheCurrentFormKeepOnlyThisSandboxesFiles) {
    writeTree(CHistory::_history_get_old_wifi_record_path(),
              {oldWifi("/private/var/mobile/Applications/X/Documents/a.mp4", 10, 2100),
               oldWifi("/var/old/Documents/b.mp4", 20, 2100)});
    // The path below /private is dropped, while the other is cut down to the part from Documents
    // on.
    history(false);
    EXPECT_EQ(sql("select relative_path, play_second, subtitle_option from wifi_history_table;"),
              "Documents/b.mp4|20|65538\n");
    EXPECT_FALSE(egm_tree_exist(CHistory::_history_get_old_wifi_record_path().c_str()));
}

TEST_F(HistoryMigration, OldWifiRecordsOfTheOlderForm) {
    writeTree(CHistory::_history_get_old_wifi_record_path(),
              {oldWifi("/x/Documents/c.mp4", 30, 1032), oldWifi("d.mp4", 40, 1032)});
    history(false);
    // Rows are again in reverse file order. This form carries no subtitle options, so they become
    // 0, and a path without Documents is kept as it is.
    EXPECT_EQ(sql("select relative_path, play_second, subtitle_option from wifi_history_table order by id;"),
              "d.mp4|40|0\nDocuments/c.mp4|30|0\n");
}

TEST_F(HistoryMigration, AMixedWifiFileIsNotMigratedAndStays) {
    writeTree(CHistory::_history_get_old_wifi_record_path(),
              {oldWifi("Documents/e.mp4", 1, 2100), oldWifi("Documents/f.mp4", 2, 1032)});
    history(false);
    EXPECT_EQ(sql("select count(*) from sqlite_master where name = 'wifi_history_table';"), "0\n");
    EXPECT_TRUE(egm_tree_exist(CHistory::_history_get_old_wifi_record_path().c_str()));
    // The key is set although the file was left unconverted, so the next start will not try it
    // again.
    EXPECT_TRUE(keySet());
}

TEST_F(HistoryMigration, WithTheKeySetOldFilesAreLeftAlone) {
    writeTree(CHistory::_history_get_old_recent_vod_record_path(), {oldVod(1, 1, 1, "A")});
    // Passing true starts the module with the key already set: the old file is neither read into a
    // table nor destroyed.
    history(true);
    EXPECT_TRUE(egm_tree_exist(CHistory::_history_get_old_recent_vod_record_path().c_str()));
    EXPECT_EQ(sql("select count(*) from sqlite_master where name = 'vod_history_table';"), "0\n");
}

} // namespace
