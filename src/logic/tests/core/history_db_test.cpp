// The history database on a real file: the stored schema, an older layout,
// the writers' checks, replacing rows, the list limits and the search trim,
// the progress texts, values holding quotes and statements, the bookmark
// clearing, a failing insert, and a file that is not a database.
#include "logic/tests/core/history_test_support.h"

using namespace history_test;

namespace {

// Adds nothing to the base fixture; the separate type gives these tests a suite name of their own.
class HistoryDb : public HistoryTest {};

// A table comes into being with the first write to it, so one record goes to each of the five
// before the schema is read. Column order counts as well as the names, because rows elsewhere in
// these tests are inserted by position.
TEST_F(HistoryDb, TablesAreCreatedWithTheirColumnListsAsStored) {
    CHistory &h = history();
    _HISTORY_VOD_RECORD v = vod(1, 1);
    _HISTORY_FAVORITE_RECORD f = favorite(1, 1);
    _HISTORY_LOCAL_RECORD l;
    l.movie_id = 1;
    _HISTORY_WIFI_MOVIE_RECORD w;
    w.key.path = "a.mp4";
    _HISTORY_SEARCH_MOVIE_RECORD s;
    s.film_name = "k";
    ASSERT_EQ(h.history_update_vod_record(&v), 0);
    ASSERT_EQ(h.history_update_favorite_record(&f), 0);
    ASSERT_EQ(h.history_update_local_record(&l), 0);
    ASSERT_EQ(h.history_update_wifi_record(&w), 0);
    ASSERT_EQ(h.history_update_search_record(&s), 0);
    const std::string schema = sql(".schema");
    // The comparison is byte for byte: the two spaces before remove_bookmark and the spelling
    // display_lever are part of the stored statement and have to stay.
    const char *want[] = {
        "CREATE TABLE vod_history_table(id integer primary key autoincrement, movie_id integer, episode_index "
        "integer, part_index integer, play_second integer, play_state integer, display_lever integer, skip_header "
        "integer, title text, play_url text, time integer,  remove_bookmark integer, short_intro text, poster_path "
        "text);",
        "CREATE TABLE favorite_history_table(id integer primary key autoincrement, movie_id integer, episode_index "
        "integer, part_index integer, play_second integer, play_state integer, display_lever integer, skip_header "
        "integer, title text, play_url text, time integer,  remove_bookmark integer, short_intro text, poster_path "
        "text, episode_total integer, episode_count integer, display_type integer, score text);",
        "CREATE TABLE local_history_table(id integer primary key autoincrement, movie_id integer, episode_index "
        "integer, part_index integer, play_second integer, play_state integer, path_and_name text, time integer, "
        "remove_bookmark integer);",
        "CREATE TABLE wifi_history_table(id integer primary key autoincrement, relative_path text, play_second "
        "integer, play_state integer, time integer, remove_bookmark integer, subtitle_option integer, subtitle_path "
        "text);",
        "CREATE TABLE search_history_table(id integer primary key autoincrement, film_name text, time integer);",
    };
    // A substring search, so further entries in the schema, such as the sqlite_sequence table that
    // SQLite adds for autoincrement, do not disturb the test.
    for (const char *w : want) EXPECT_NE(schema.find(w), std::string::npos) << w << "\nin\n" << schema;
}

TEST_F(HistoryDb, AnOlderDatabaseGainsTheMissingColumnsAndReadsEmptyIntroductions) {
    // SQLite creates a missing file but not a missing directory, and this file is written before
    // the history module has run.
    fs::create_directories(tmp);
    sql("create table vod_history_table (id integer primary key autoincrement, movie_id integer, episode_index "
        "integer, part_index integer, play_second integer, play_state integer, display_lever integer, skip_header "
        "integer, title text, play_url text, time integer);"
        "insert into vod_history_table values (NULL, 9, 2, 0, 100, 1, 2, 0, 'Old 3', 'u', 5);"
        "create table local_history_table (id integer primary key autoincrement, movie_id integer, episode_index "
        "integer, part_index integer, play_second integer, play_state integer, path_and_name text, time integer);"
        "create table wifi_history_table (id integer primary key autoincrement, relative_path text, play_second "
        "integer, play_state integer, time integer);");
    // The missing columns are added while the module is being obtained; the queries below find
    // them before any record has been written.
    CHistory &h = history();
    // Column numbers start at 0. The old vod table has 11 columns, 0 to 10, so 11 and above are
    // the added ones. The local table had 8 columns and the wifi table 5, which gives the other
    // two limits.
    EXPECT_EQ(sql("select name from pragma_table_info('vod_history_table') where cid >= 11;"),
              "remove_bookmark\nshort_intro\nposter_path\n");
    EXPECT_EQ(sql("select name from pragma_table_info('local_history_table') where cid >= 8;"), "remove_bookmark\n");
    EXPECT_EQ(sql("select name from pragma_table_info('wifi_history_table') where cid >= 5;"),
              "remove_bookmark\nsubtitle_option\nsubtitle_path\n");
    _HISTORY_VOD_RECORD_KEY key{9, 2};
    _HISTORY_VOD_RECORD r;
    // The stored row is older than this column and has no introduction. The read must overwrite
    // what the caller's record held, not leave it standing.
    r.short_intro = "stale";
    ASSERT_EQ(h.history_get_vod_record_by_movieId_and_episodeId(&key, &r), 0);
    EXPECT_EQ(r.title, "Old 3");
    EXPECT_EQ(r.short_intro, "");
    EXPECT_EQ(r.poster_path, "");
    EXPECT_EQ(r.play_second, 100u);
}

// A vod or favourite record needs a movie id other than 0, an episode of at most 4096 and a play
// state other than 0. A breach gives 1624, and the cases sit on both sides of the episode limit.
TEST_F(HistoryDb, WritersRefuseInvalidRecords) {
    CHistory &h = history();
    struct Case {
        const char *what;
        uint32_t movie, episode;
        int state;
        int want;
    } cases[] = {
        {"movie id 0", 0, 1, 1, 1624},     {"episode 4097", 5, 4097, 1, 1624}, {"play state 0", 5, 1, 0, 1624},
        {"episode 4096", 5, 4096, 1, 0},   {"finished", 6, 0, 2, 0},
    };
    for (const Case &c : cases) {
        _HISTORY_VOD_RECORD v = vod(c.movie, c.episode, "T", c.state);
        EXPECT_EQ(h.history_update_vod_record(&v), c.want) << c.what;
        _HISTORY_FAVORITE_RECORD f = favorite(c.movie, c.episode);
        f.play_state = c.state;
        EXPECT_EQ(h.history_update_favorite_record(&f), c.want) << c.what;
    }
    EXPECT_EQ(h.history_update_vod_record(nullptr), 1624);
    // Two of the five cases were accepted, and the refused ones left no row behind. Movie 5 was
    // turned down twice before its episode 4096 went in.
    EXPECT_EQ(sql("select movie_id, episode_index from vod_history_table order by id;"), "5|4096\n6|0\n");
    // The local table takes play state 0 but not a bad key.
    _HISTORY_LOCAL_RECORD l;
    l.movie_id = 3;
    l.episode_index = 4097;
    EXPECT_EQ(h.history_update_local_record(&l), 1624);
    // Just the episode changes between the two calls, so the bound alone decides the result.
    l.episode_index = 4;
    EXPECT_EQ(h.history_update_local_record(&l), 0);
}

// A title is replaced by movie id, whatever its episode. Movies 1, 2 and 3 get ids 1, 2 and 3;
// writing movie 1 again removes row 1 and inserts row 4, since autoincrement does not reuse an id.
// The list, newest first, is then 4, 3, 2.
TEST_F(HistoryDb, WritingATitleAgainReplacesItsRowWithANewestId) {
    CHistory &h = history();
    for (uint32_t m : {1u, 2u, 3u}) {
        _HISTORY_VOD_RECORD v = vod(m, 1);
        ASSERT_EQ(h.history_update_vod_record(&v), 0);
    }
    _HISTORY_VOD_RECORD again = vod(1, 7, "Later");
    ASSERT_EQ(h.history_update_vod_record(&again), 0);
    std::list<uint64_t> ids;
    ASSERT_EQ(h.getHistoryListFromVod(&ids), 0);
    EXPECT_EQ(std::vector<uint64_t>(ids.begin(), ids.end()), (std::vector<uint64_t>{4, 3, 2}));
    // One row is left for movie 1, and it holds the later episode 7.
    EXPECT_EQ(sql("select count(*), max(episode_index) from vod_history_table where movie_id = 1;"), "1|7\n");
    // The movie id alone never finds a record; movie id and episode do.
    _HISTORY_VOD_RECORD_KEY key{1, 7};
    _HISTORY_VOD_RECORD r;
    EXPECT_EQ(h.history_get_vod_record(&key, &r), -1);
    EXPECT_EQ(h.history_get_vod_record_by_movieId_and_episodeId(&key, &r), 0);
    EXPECT_EQ(r.title, "Later");
    EXPECT_EQ(r.id, 4u);
    key.movie_id = 0;
    // A movie id of 0 is an invalid key and gives 1624, distinct from the -1 for a record that is
    // not found.
    EXPECT_EQ(h.history_get_vod_record(&key, &r), 1624);
}

TEST_F(HistoryDb, ListsAreCappedNewestFirst) {
    CHistory &h = history();
    // Each movie is new, so in the vod and favourite tables the row id equals the movie number,
    // which the checks on front and back rely on.
    for (uint32_t m = 1; m <= 105; ++m) {
        _HISTORY_VOD_RECORD v = vod(m, 1);
        _HISTORY_FAVORITE_RECORD f = favorite(m, 1);
        _HISTORY_SEARCH_MOVIE_RECORD s;
        s.film_name = "k" + std::to_string(m);
        ASSERT_EQ(h.history_update_vod_record(&v), 0);
        ASSERT_EQ(h.history_update_favorite_record(&f), 0);
        ASSERT_EQ(h.history_update_search_record(&s), 0);
    }
    std::list<uint64_t> vodIds, favIds, searchIds;
    h.getHistoryListFromVod(&vodIds);
    h.getHistoryListFromFavorite(&favIds);
    h.getHistoryListFromSearch(&searchIds);
    EXPECT_EQ(vodIds.size(), 20u);
    EXPECT_EQ(favIds.size(), 100u);
    EXPECT_EQ(searchIds.size(), 30u);
    EXPECT_EQ(vodIds.front(), 105u);
    // The hundred newest of 105 are ids 105 down to 6.
    EXPECT_EQ(favIds.back(), 6u);
    tagGetHistoryInfoReturn k;
    // The search list is checked through the record its first id leads to, without assuming the
    // id's value.
    ASSERT_EQ(h.getHistorySearchRecordById(searchIds.front(), &k), 0);
    EXPECT_EQ(k.title, "k105");
    // A null list is answered with -1 here, not with the 1624 the writers use.
    EXPECT_EQ(h.getHistoryListFromVod(nullptr), -1);
}

// One write removes at most ten keywords, those ranked 101st to 110th. With 112 rows the first
// write leaves 102; the second finds just ranks 101 and 102 and leaves 100.
TEST_F(HistoryDb, TheSearchHistoryIsTrimmedTenAtATimeBeyondAHundred) {
    CHistory &h = history();
    _HISTORY_SEARCH_MOVIE_RECORD s;
    s.film_name = "first";
    // This write creates the table and takes the current time, which makes it newer than the rows
    // with times 1000 to 1110 that follow.
    ASSERT_EQ(h.history_update_search_record(&s), 0);
    // 111 older keywords, each with a time of its own.
    std::string rows = "begin;";
    for (int i = 0; i < 111; ++i)
        rows += "insert into search_history_table values (NULL, 'w" + std::to_string(i) + "', " +
                std::to_string(1000 + i) + ");";
    // These rows go straight into the database, past the module's writers, so no trimming happens
    // while the table is being filled.
    sql(rows + "commit;");
    ASSERT_EQ(sql("select count(*) from search_history_table;"), "112\n");
    _HISTORY_VOD_RECORD v = vod(1, 1); // a write to any table trims
    ASSERT_EQ(h.history_update_vod_record(&v), 0);
    EXPECT_EQ(sql("select count(*) from search_history_table;"), "102\n");
    // Ranked 101st to 110th by time, newest first: w11 down to w2.
    EXPECT_EQ(sql("select group_concat(time) from search_history_table where time < 1013;"), "1000,1001,1012\n");
    // Writing the same movie again is enough to trim; the record does not have to be new.
    ASSERT_EQ(h.history_update_vod_record(&v), 0);
    EXPECT_EQ(sql("select count(*) from search_history_table;"), "100\n");
}

// With equal times the row id decides the rank, the higher id counting as newer. The trim runs
// before the new keyword goes in: among 111 rows w110 ranks first, so rank 101 is w10 and rank 110
// is w1. Trimming after the insert would have removed w11 to w2 instead.
TEST_F(HistoryDb, KeywordsStoredWithinOneSecondAreTrimmedTenAtATime) {
    CHistory &h = history();
    // 111 keywords of the same second, then one more.
    std::string rows = "begin;";
    for (int i = 0; i < 111; ++i)
        rows += "insert into search_history_table values (NULL, 'w" + std::to_string(i) + "', 2000);";
    // The table is made by hand because no writer has run yet in this test; its columns have to
    // match the stored layout.
    sql("create table if not exists search_history_table(id integer primary key autoincrement, film_name text, "
        "time integer);" + rows + "commit;");
    _HISTORY_SEARCH_MOVIE_RECORD s;
    s.film_name = "newest";
    ASSERT_EQ(h.history_update_search_record(&s), 0);
    // 111 rows less the ten trimmed, plus the new one.
    EXPECT_EQ(sql("select count(*) from search_history_table;"), "102\n");
    // Ranked 101st to 110th, newest first: w10 down to w1 went.
    EXPECT_EQ(sql("select group_concat(film_name) from (select film_name from search_history_table where film_name "
                  "in ('w0', 'w1', 'w10', 'w11', 'w110', 'newest') order by id);"),
              "w0,w11,w110,newest\n");
}

// A stored title is split at a space followed by digits up to its end. Eight digits are shown as a
// date, 20120305 as 2012-03-05, and a short number as an episode. "Film 2a" does not end in
// digits, and " 12" has nothing before the space, so both stay whole.
TEST_F(HistoryDb, ProgressTextsOfTheHistoryList) {
    struct Case {
        const char *stored;
        // 3725 seconds are 1 hour, 2 minutes and 5 seconds; the odd seconds are dropped. Anything
        // below 60 becomes "less than a minute".
        uint32_t second;
        // State 2 means finished, and the seconds are then left out of the text.
        int state;
        const char *title, *progress;
    } cases[] = {
        {"X 12", 3725, 1, "X", "播放至第12集1小时2分钟"},
        {"X 12", 125, 1, "X", "播放至第12集2分钟"},
        {"X 12", 30, 1, "X", "播放至第12集少于1分钟"},
        {"X 12", 30, 2, "X", "第12集已播完"},
        {"Show 20120305", 3725, 1, "Show", "播放至第2012-03-05期1小时2分钟"},
        {"Show 20120305", 10, 2, "Show", "第2012-03-05期已播完"},
        {"Show 20120305", 10, 1, "Show", "播放至第2012-03-05期少于1分钟"},
        {"Film 2a", 3725, 1, "Film 2a", "播放至1小时2分钟"},
        {"Film", 125, 1, "Film", "播放至2分钟"},
        {"Film", 59, 1, "Film", "播放少于1分钟"},
        {"Film", 59, 2, "Film", "已播完"},
        {" 12", 59, 1, " 12", "播放少于1分钟"},
    };
    for (const Case &c : cases) {
        std::string title, episode;
        // The split has to come first, because the episode text it fills in is an input of the
        // progress text. Both strings are new for each case, so nothing carries over from the one
        // before.
        CHistory::getHistorySubtitle(c.stored, title, episode);
        EXPECT_EQ(title, c.title) << c.stored;
        EXPECT_EQ(CHistory::getHistoryIndexAndTimeState(c.second, c.state, episode), c.progress) << c.stored;
    }
    // Favourites are described without an episode and with a different verb, so the second
    // function takes just the seconds and the state.
    struct Fav {
        uint32_t second;
        int state;
        const char *progress;
    } favs[] = {{59, 1, "观看少于1分钟"}, {3725, 1, "观看至1小时2分钟"}, {125, 1, "观看至2分钟"}, {3725, 2, "已播完"}};
    for (const Fav &f : favs) EXPECT_EQ(CHistory::getHistoryTimeState(f.second, f.state), f.progress) << f.second;
    // A title ending in a long run of digits.
    std::string title, episode;
    CHistory::getHistorySubtitle("Y " + std::string(400, '7'), title, episode);
    // A run that is neither a short number nor eight digits is shown unchanged as an issue number,
    // and all 400 digits must arrive, with no cut at a fixed length.
    EXPECT_EQ(CHistory::getHistoryIndexAndTimeState(30, 1, episode), "播放至第" + std::string(400, '7') + "期少于1分钟");
}

TEST_F(HistoryDb, AHistoryEntryReadsBackItsStoredRow) {
    CHistory &h = history();
    // The title carries its episode at the end; reading the entry back splits it into "X" and the
    // 12 in the progress text.
    _HISTORY_VOD_RECORD v = vod(42, 12, "X 12");
    v.play_second = 3725;
    v.play_url = "http://u/p";
    // A path below the application's root is stored without that root and gets it back on reading,
    // so the row stays valid if the root changes.
    v.poster_path = platform::AppFolders::root() + "/Library/p.jpg";
    v.history_flag = true;
    ASSERT_EQ(h.history_update_vod_record(&v), 0);
    // The set flag is stored as 2 in remove_bookmark; 1 stands for a cleared one.
    EXPECT_EQ(sql("select poster_path, remove_bookmark from vod_history_table;"), "Library/p.jpg|2\n");
    tagGetHistoryInfoReturn a;
    ASSERT_EQ(h.getHistoryVodRecordById(1, &a), 0);
    EXPECT_EQ(a.title, "X");
    EXPECT_EQ(a.progress, "播放至第12集1小时2分钟");
    EXPECT_EQ(a.movie_id, 42u);
    EXPECT_EQ(a.episode_index, 12u);
    EXPECT_EQ(a.play_url, "http://u/p");
    EXPECT_EQ(a.poster_path, v.poster_path);
    EXPECT_TRUE(a.history_flag);
    EXPECT_FALSE(a.finished);
    // An id without a row gives -1, a null result pointer 1624.
    EXPECT_EQ(h.getHistoryVodRecordById(2, &a), -1);
    EXPECT_EQ(h.getHistoryVodRecordById(1, nullptr), 1624);
    // The favourite's score goes through its six-decimal text.
    _HISTORY_FAVORITE_RECORD f = favorite(42, 1);
    // The seventh decimal is there to be lost: 8.1234567 is rounded to 8.123457 on writing, and
    // that value comes back, not the original.
    f.score = 8.1234567;
    ASSERT_EQ(h.history_update_favorite_record(&f), 0);
    EXPECT_EQ(sql("select score from favorite_history_table;"), "8.123457\n");
    tagGetFavoriteInfoReturn fa;
    ASSERT_EQ(h.getHistoryFavoriteRecordById(1, &fa), 0);
    EXPECT_DOUBLE_EQ(fa.score, 8.123457);
}

TEST_F(HistoryDb, TextsWithQuotesAndStatementsAreStoredAsGiven) {
    CHistory &h = history();
    // Pasted into a statement, this text would end the value list and drop the table. It has to be
    // stored as plain data.
    const std::string evil = "x',0); DROP TABLE vod_history_table; --";
    // Long enough to show that neither writing nor reading cuts a title at a fixed length.
    const std::string longTitle(2000, 't');
    _HISTORY_VOD_RECORD v = vod(1, 1, "Tom's");
    v.short_intro = evil;
    _HISTORY_VOD_RECORD big = vod(2, 1, longTitle);
    _HISTORY_SEARCH_MOVIE_RECORD s;
    s.film_name = evil;
    _HISTORY_WIFI_MOVIE_RECORD w;
    w.key.path = "Documents/it's.mp4";
    ASSERT_EQ(h.history_update_vod_record(&v), 0);
    ASSERT_EQ(h.history_update_vod_record(&big), 0);
    ASSERT_EQ(h.history_update_search_record(&s), 0);
    ASSERT_EQ(h.history_update_search_record(&s), 0); // replaces its own row
    ASSERT_EQ(h.history_update_wifi_record(&w), 0);
    _HISTORY_VOD_RECORD_KEY key{1, 1};
    _HISTORY_VOD_RECORD r;
    ASSERT_EQ(h.history_get_vod_record_by_movieId_and_episodeId(&key, &r), 0);
    EXPECT_EQ(r.title, "Tom's");
    EXPECT_EQ(r.short_intro, evil);
    key.movie_id = 2;
    ASSERT_EQ(h.history_get_vod_record_by_movieId_and_episodeId(&key, &r), 0);
    EXPECT_EQ(r.title, longTitle);
    // A single line of output means the second write found its predecessor by the full keyword,
    // quote included.
    EXPECT_EQ(sql("select film_name from search_history_table;"), evil + "\n");
    _HISTORY_WIFI_MOVIE_RECORD got;
    ASSERT_EQ(h.history_get_wifi_record(&w.key, &got), 0);
    // The path was given relative and comes back with the application's root in front.
    EXPECT_EQ(got.key.path, platform::AppFolders::root() + "/Documents/it's.mp4");
    _HISTORY_SEARCH_MOVIE_RECORD_KEY sk{evil};
    // Removal compares the same text, so the quote must not break this statement either.
    EXPECT_EQ(h.history_remove_the_specified_search_record(&sk), 0);
    EXPECT_EQ(sql("select count(*) from search_history_table;"), "0\n");
    // The favourite and local tables are absent because nothing was written to them; the vod table
    // is still there, despite the stored text.
    EXPECT_EQ(sql("select name from sqlite_master where type = 'table' and name like '%history_table' order by name;"),
              "search_history_table\nvod_history_table\nwifi_history_table\n");
    EXPECT_EQ(sql("select count(*) from vod_history_table;"), "2\n");
}

// Each bookmark table that does not exist yet takes 1 off the result. Vod, local and wifi are
// missing at first, hence -3; the search table has no bookmark column and does not count.
TEST_F(HistoryDb, ClearingBookmarksCountsTheMissingTables) {
    CHistory &h = history();
    _HISTORY_FAVORITE_RECORD f = favorite(3, 1);
    f.history_flag = true;
    ASSERT_EQ(h.history_update_favorite_record(&f), 0);
    EXPECT_EQ(h.removeAllHistoryBookmark(), -3);
    // The favourite's flag goes from 2 to 1 although the call returned a negative number, so one
    // missing table does not stop the others.
    EXPECT_EQ(sql("select remove_bookmark from favorite_history_table;"), "1\n");
    _HISTORY_VOD_RECORD v = vod(3, 1);
    ASSERT_EQ(h.history_update_vod_record(&v), 0);
    _HISTORY_LOCAL_RECORD l;
    l.movie_id = 3;
    ASSERT_EQ(h.history_update_local_record(&l), 0);
    _HISTORY_WIFI_MOVIE_RECORD w;
    w.key.path = "a";
    ASSERT_EQ(h.history_update_wifi_record(&w), 0);
    // The three writes above created the missing tables, which brings the result to 0.
    EXPECT_EQ(h.removeAllHistoryBookmark(), 0);
    EXPECT_EQ(sql("select remove_bookmark from vod_history_table union all select remove_bookmark from "
                  "local_history_table union all select remove_bookmark from wifi_history_table;"),
              "1\n1\n1\n");
}

TEST_F(HistoryDb, AFailingInsertKeepsTheOldRow) {
    CHistory &h = history();
    _HISTORY_VOD_RECORD v = vod(8, 1, "Kept");
    ASSERT_EQ(h.history_update_vod_record(&v), 0);
    // The trigger makes the insert fail while the old row for movie 8 is due for replacement.
    // Removing and inserting must take effect together, or the failure would cost the user the old
    // record.
    sql("create trigger refuse before insert on vod_history_table begin select raise(abort, 'no'); end;");
    _HISTORY_VOD_RECORD again = vod(8, 2, "Lost");
    EXPECT_EQ(h.history_update_vod_record(&again), -1);
    EXPECT_EQ(sql("select title, episode_index from vod_history_table;"), "Kept|1\n");
    // The connection is usable afterwards.
    sql("drop trigger refuse;");
    EXPECT_EQ(h.history_update_vod_record(&again), 0);
    EXPECT_EQ(sql("select title from vod_history_table;"), "Lost\n");
}

// Damaged history must not block new records: the old file is moved aside under an added
// ".damaged" suffix and the first write goes into a new database.
TEST_F(HistoryDb, AFileThatIsNotADatabaseIsKeptAsideAndANewOneStarted) {
    fs::create_directories(tmp);
    // A SQLite file begins with a fixed header text, which a run of one letter does not contain.
    const std::string junk(4096, 'j');
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the module opens it.
    std::ofstream(db(), std::ios::binary) << junk;
    CHistory &h = history();
    _HISTORY_VOD_RECORD v = vod(1, 1);
    EXPECT_EQ(h.history_update_vod_record(&v), 0);
    EXPECT_EQ(sql("select count(*) from vod_history_table;"), "1\n");
    // The file set aside holds the same 4096 bytes, neither shortened nor changed.
    EXPECT_EQ(egm_test::TempDir::read_file(db() + ".damaged"), junk);
}

TEST_F(HistoryDb, RemovalsByKeyAndOfEveryRow) {
    CHistory &h = history();
    for (uint32_t m : {1u, 2u}) {
        _HISTORY_VOD_RECORD v = vod(m, 1);
        _HISTORY_FAVORITE_RECORD f = favorite(m, 3);
        h.history_update_vod_record(&v);
        h.history_update_favorite_record(&f);
    }
    // Episode 0 matches neither the vod row's 1 nor the favourite's 3, yet both are removed:
    // deletion goes by movie id.
    _HISTORY_VOD_RECORD_KEY key{1, 0};
    EXPECT_EQ(h.history_remove_the_specified_vod_record(&key), 0);
    EXPECT_EQ(h.history_remove_the_specified_favorite_record(&key), 0);
    // One remaining row from each table. Plain union would merge the two equal values and hide a
    // missing one.
    EXPECT_EQ(sql("select movie_id from vod_history_table union all select movie_id from favorite_history_table;"),
              "2\n2\n");
    EXPECT_EQ(h.history_remove_recent_vod_records(), 0);
    EXPECT_EQ(h.history_remove_recent_favorite_records(), 0);
    EXPECT_EQ(h.history_remove_recent_search_records(), -1); // no such table yet
    // Removing the rows keeps the table itself, otherwise this query would fail.
    EXPECT_EQ(sql("select count(*) from vod_history_table;"), "0\n");
}

} // namespace
