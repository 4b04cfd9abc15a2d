/*
 * Stores play positions, favourites and search keywords in five SQLite tables, and player settings
 * and advertising entries in two record files. An update checks its record and goes to writeRow,
 * which replaces the row of the same key in one transaction; a lookup goes to readRows with a
 * reader that fills the record by column position. Both take statements from prepare(), which
 * keeps them by their SQL text, and hold the recursive m_lock. initModule must open the database
 * first; until then prepare() yields null, and reads and writes fail. The player's host operations
 * translate between their parameter structs and these records.
 */
#include "logic/CHistory.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/common/base64.h"
#include "common/interface/os_fs.h"
#include "common/interface/os_time.h"
#include "egm/build_em/egm_interface.h"
#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "platform/foundation/service_hosts.h"
#include "platform/foundation/value.h"
#include "service/Player/LMAdapterPlayerToPlayRecord.h"

// ---- the local-media logic's removals --------------------------------------

void removeLocalVodPlayRecordWithMovieID(int32_t movieID, int32_t episodeIndex) {
    LMAdapterLocalToPlayRecord::removeLocalVodPlayRecordWithMovieID(movieID, episodeIndex);
}

void removeLocalWifiPlayRecordWithMoviePath(const char *moviePath) {
    // A null path is no text at all: the door ignores it like an empty one.
    platform::Value path = moviePath ? platform::Value(std::string(moviePath)) : platform::Value();
    LMAdapterLocalToPlayRecord::removeLocalWifiPlayRecordWithMoviePath(path);
}

// ---- statements -------------------------------------------------------------

namespace {

const char *const kVodTable = "vod_history_table";
const char *const kFavoriteTable = "favorite_history_table";
const char *const kLocalTable = "local_history_table";
const char *const kWifiTable = "wifi_history_table";
const char *const kSearchTable = "search_history_table";

// The readers use "select *" and take columns by number, so they depend on the order here: a new
// column belongs at the end, where "alter table" in addMissingColumns puts it in an existing table
// too.
const char *const kVodColumns =
    "(id integer primary key autoincrement, movie_id integer, episode_index integer, part_index integer, "
    "play_second integer, play_state integer, display_lever integer, skip_header integer, title text, "
    "play_url text, time integer,  remove_bookmark integer, short_intro text, poster_path text)";
// The first 14 columns are those of the online-title table, in the same order, as readPlayColumns
// reads both.
const char *const kFavoriteColumns =
    "(id integer primary key autoincrement, movie_id integer, episode_index integer, part_index integer, "
    "play_second integer, play_state integer, display_lever integer, skip_header integer, title text, "
    "play_url text, time integer,  remove_bookmark integer, short_intro text, poster_path text, "
    "episode_total integer, episode_count integer, display_type integer, score text)";
const char *const kLocalColumns =
    "(id integer primary key autoincrement, movie_id integer, episode_index integer, part_index integer, "
    "play_second integer, play_state integer, path_and_name text, time integer, remove_bookmark integer)";
const char *const kWifiColumns =
    "(id integer primary key autoincrement, relative_path text, play_second integer, play_state integer, "
    "time integer, remove_bookmark integer, subtitle_option integer, subtitle_path text)";
const char *const kSearchColumns = "(id integer primary key autoincrement, film_name text, time integer)";

// The ten oldest keywords beyond the newest hundred go, by row: keywords
// stored within one second share their time, and a trim by time would take
// every row of that second, newest ones included.
const char *const kSearchTrim = "DELETE FROM search_history_table where id in (SELECT id FROM "
                                "search_history_table order by time desc, id desc LIMIT 10 OFFSET 100)";

void say(const char *line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// The blob is asked for before its size, since the first call may convert the value and the size
// must be that of the converted form. SQL NULL and empty text both give an empty string.
std::string columnText(sqlite3_stmt *st, int col) {
    const void *blob = sqlite3_column_blob(st, col);
    const int n = sqlite3_column_bytes(st, col);
    if (!blob || n <= 0) return std::string();
    return std::string(static_cast<const char *>(blob), static_cast<size_t>(n));
}

// sqlite3_column_int keeps the low 32 bits, so an unsigned value stored as 4294967295 comes back
// as -1 and the cast restores it.
uint32_t columnU32(sqlite3_stmt *st, int col) { return static_cast<uint32_t>(sqlite3_column_int(st, col)); }

// A stored path relative to the sandbox home, returned absolute.
std::string absolute(const std::string &stored) { return cv_get_app_absolute_path() + stored; }
// Paths are stored this way because the sandbox's absolute location can change with a new
// installation of the app; the readers put the current home in front again.
std::string relative(const std::string &path) { return cv_get_relative_path_name(path.c_str()); }

// Accepts episodes 0 to 4096 and the any-episode value; movie id 0 is refused. A null key counts
// as bad, so callers need no test of their own.
bool badEpisodeKey(const _HISTORY_VOD_RECORD_KEY *key) {
    return !key || key->movie_id == 0 || (key->episode_index > 4096 && key->episode_index != CHistory::kAnyEpisode);
}

} // namespace

// One value for a "?" of a statement, with its SQLite type. The makers fill the member that
// bindAll reads for that kind; I() relies on kind starting as Int.
struct CHistory::Bind {
    enum Kind { Int, Real, Text } kind = Int;
    int64_t i = 0;
    double d = 0;
    std::string s;
    static Bind I(int64_t v) {
        Bind b;
        b.i = v;
        return b;
    }
    static Bind R(double v) {
        Bind b;
        b.kind = Real;
        b.d = v;
        return b;
    }
    static Bind T(std::string v) {
        Bind b;
        b.kind = Text;
        b.s = std::move(v);
        return b;
    }
};

namespace {
// The argument is a Table value used directly as an index: this list, the one in tableColumns and
// the enum must keep the same order.
const char *tableName(int t) {
    static const char *const names[] = {kVodTable, kFavoriteTable, kLocalTable, kWifiTable, kSearchTable};
    return names[t];
}
const char *tableColumns(int t) {
    static const char *const cols[] = {kVodColumns, kFavoriteColumns, kLocalColumns, kWifiColumns, kSearchColumns};
    return cols[t];
}
} // namespace

// ---- module -----------------------------------------------------------------

CHistory::CHistory() = default;

CHistory::~CHistory() {
    // A dispatch still on its way must not call back a module that is gone.
    if (CVWX::CDataProxy *pump = CVWX::CDataProxy::existingInstance()) pump->discardRequestsByCBTarget(this);
    std::lock_guard<std::recursive_mutex> g(m_lock);
    finalizeAll();
}

std::string CHistory::databasePath() { return std::string(cv_get_temporary_path()) + "history_play.db"; }

bool CHistory::openDatabase() {
    if (sqlite3_open(databasePath().c_str(), &m_db) != SQLITE_OK) {
        // sqlite3_open usually gives back a handle even when it fails, and that handle must be
        // closed too; the null m_db then tells prepare() that there is no database.
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    return true;
}

void CHistory::finalizeAll() {
    // Has to run before sqlite3_close, which refuses with SQLITE_BUSY while prepared statements
    // are left. The map owns the statements; pointers from prepare() are dead afterwards.
    for (auto &[sql, st] : m_statements) sqlite3_finalize(st);
    m_statements.clear();
}

void CHistory::closeDatabase() {
    finalizeAll();
    if (m_db && sqlite3_close(m_db) != SQLITE_OK) say("can not close the database");
    m_db = nullptr;
}

int32_t CHistory::initModule() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Failing to open is the one error that makes the start fail; the import, the columns and the
    // record files do not change the result.
    if (!openDatabase()) {
        say("can not open the database");
        return -1;
    }
    int32_t updated = 0;
    if (egm_settings_get_bool_item(kUpdateKey, &updated) != 0) updated = 0;
    if (!updated) _get_history_records_from_old_versions();
    addMissingColumns();

    m_configRecords.setRecordFile(std::string(cv_get_home_path()) + ".player_config.dat");
    const std::string tmp = cv_get_temporary_path();
    const std::string oldAds = tmp + "ads/" + "ad_list.dat";
    // The list under the other file name is discarded, not converted. The folder is made sure of
    // next, since the list in use is kept there.
    if (egm_tree_exist(oldAds.c_str())) egm_destroy_tree(oldAds.c_str());
    mw_ensure_path_exist((tmp + "ads/").c_str());
    m_adRecords.setRecordFile(tmp + "ads/" + "adNewList.dat");
    return 0;
}

int32_t CHistory::uninitModule() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    finalizeAll();
    int32_t rc = 0;
    if (m_db && sqlite3_close(m_db) != SQLITE_OK) {
        say("can not close the database");
        rc = -1;
    }
    // m_db is null afterwards in either case, so later calls fail in prepare() instead of using an
    // old handle.
    m_db = nullptr;
    return rc;
}

void CHistory::addMissingColumns() {
    static const std::pair<const char *, const char *> columns[] = {
        {kVodTable, "remove_bookmark"},  {kVodTable, "short_intro"},   {kVodTable, "poster_path"},
        {kLocalTable, "remove_bookmark"}, {kWifiTable, "remove_bookmark"}, {kWifiTable, "subtitle_option"},
        {kWifiTable, "subtitle_path"},
    };
    // SQLite has no "add column if not exists", so each start simply tries: on a table that has
    // the column, or is not created yet, the statement fails and the loop goes on. The list order
    // matters, as added columns are appended: short_intro must come before poster_path to match
    // columns 12 and 13.
    for (const auto &[table, column] : columns) {
        const std::string sql = std::string("alter table ") + table + " add column " + column;
        // Not kept: a schema statement runs once.
        if (!m_db || sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            say("can not add the column to table");
    }
}

// Returns a statement ready for binding, or null without a database or when SQLite rejects the
// text, as it does while the table does not exist. The map owns it, so callers reset it but must
// not finalize it. One text has one statement: preparing the same SQL again while its rows are
// still being stepped would restart the query.
sqlite3_stmt *CHistory::prepare(const std::string &sql) {
    if (!m_db) return nullptr;
    auto it = m_statements.find(sql);
    if (it != m_statements.end()) {
        // A reset alone keeps the old bindings; clearing them makes a forgotten value NULL instead
        // of the previous call's.
        sqlite3_reset(it->second);
        sqlite3_clear_bindings(it->second);
        return it->second;
    }
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return nullptr;
    }
    // Values are bound, not written into the text, so the map stays at a fixed small set of texts.
    m_statements.emplace(sql, st);
    return st;
}

namespace {
void bindAll(sqlite3_stmt *st, const std::vector<CHistory::Bind> &binds) {
    int i = 1;
    for (const auto &b : binds) {
        switch (b.kind) {
        case CHistory::Bind::Int: sqlite3_bind_int64(st, i, b.i); break;
        case CHistory::Bind::Real: sqlite3_bind_double(st, i, b.d); break;
        case CHistory::Bind::Text:
            // SQLITE_TRANSIENT makes SQLite copy the text: the statement stays in the cache after
            // the caller's binds are gone.
            sqlite3_bind_text(st, i, b.s.data(), static_cast<int>(b.s.size()), SQLITE_TRANSIENT);
            break;
        }
        ++i;
    }
}
} // namespace

int CHistory::exec(const std::string &sql, const Binds &binds) {
    sqlite3_stmt *st = prepare(sql);
    // prepare() returns null for two reasons; the SQLite error is passed on so that ensureTable
    // can recognise SQLITE_NOTADB, which can show up while preparing.
    if (!st) return m_db ? sqlite3_errcode(m_db) : SQLITE_CANTOPEN;
    bindAll(st, binds);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    // Ends the statement's use of the database, so that it does not hold a lock while it waits in
    // the cache.
    sqlite3_reset(st);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Closing comes before the rename so that SQLite does not go on with the file under its new name.
// A rename error is ignored: the same file is then opened again and the caller's second attempt
// fails. A ".damaged" file from before is replaced.
void CHistory::moveDamagedAside() {
    finalizeAll();
    if (m_db) sqlite3_close(m_db);
    m_db = nullptr;
    const std::string path = databasePath();
    std::error_code ec;
    std::filesystem::rename(path, path + ".damaged", ec);
    openDatabase();
}

bool CHistory::ensureTable(Table t) {
    const std::string sql =
        std::string("create table if not exists ") + tableName(static_cast<int>(t)) + tableColumns(static_cast<int>(t));
    // Runs with each write, since tables are created on first use; on an existing table it changes
    // nothing. sqlite3_open does not read the file's content, so a file that is no database is
    // noticed here rather than in openDatabase.
    int rc = exec(sql, {});
    if (rc == SQLITE_NOTADB) {
        // The file is not a database: keep it aside and start a new one.
        moveDamagedAside();
        rc = exec(sql, {});
    }
    if (rc != SQLITE_OK) {
        say("can not create the table");
        return false;
    }
    return true;
}

// Replaces the rows of a key by one new row: the delete and the insert run
// in one transaction, so a failing insert keeps the old row.
int CHistory::writeRow(Table t, const std::string &keyWhere, const Binds &keyBinds, const std::string &insert,
                       const Binds &values) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Comes before the transaction because it may close and reopen the database.
    if (!ensureTable(t)) return -1;
    // "immediate" takes the write lock now, so a busy database ends the call before a row is
    // deleted.
    if (exec("begin immediate", {}) != SQLITE_OK) return -1;
    const std::string del = std::string("delete from ") + tableName(static_cast<int>(t)) + " where " + keyWhere;
    if (exec(del, keyBinds) == SQLITE_OK) say("deleteReduplicateSql ok");
    // The keyword trim runs with a write to any table. It comes before the insert, so the keyword
    // table can hold 101 rows after one: of 101 rows the oldest goes, 100 stay and a new one makes
    // 101. While that table does not exist the trim fails to prepare and the transaction goes on.
    if (exec(kSearchTrim, {}) == SQLITE_OK) say("delete more than 100 records ok");
    // The inserts pass NULL as the id and the column is autoincrement, so the new row gets the
    // highest id; getHistoryList relies on that for its order.
    if (exec(insert, values) != SQLITE_OK) {
        exec("rollback", {});
        return -1;
    }
    say("insert ok");
    if (exec("commit", {}) != SQLITE_OK) {
        // A failed commit can leave the transaction open, and the next "begin" would then fail.
        exec("rollback", {});
        return -1;
    }
    return 0;
}

// Steps through the matching rows and lets reader fill the record from each, so with several rows
// the last one remains. A null record asks just whether a row exists. No row, a missing table and
// a failed statement all give -1.
template <typename R, typename Reader>
int CHistory::readRows(const std::string &sql, const Binds &binds, R *record, Reader reader) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    sqlite3_stmt *st = prepare(sql);
    if (!st) return -1;
    bindAll(st, binds);
    bool found = false;
    while (sqlite3_step(st) == SQLITE_ROW) {
        found = true;
        if (!record) break;
        reader(st, *record);
    }
    // Needed after the early break as well: a statement left in mid-row keeps its read lock on the
    // database.
    sqlite3_reset(st);
    return found ? 0 : -1;
}

// Appends the ids, highest first, to whatever the list holds. As each write inserts a new row, the
// order by id is the order of last writing. An empty table gives 0 with nothing appended; a table
// not created yet gives -1.
int CHistory::getHistoryList(Table t, int limit, std::list<uint64_t> *list) {
    if (!list) return -1;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    sqlite3_stmt *st =
        prepare(std::string("select id from ") + tableName(static_cast<int>(t)) + " order by id desc limit ? offset ?");
    if (!st) return -1;
    sqlite3_bind_int(st, 1, limit);
    sqlite3_bind_int(st, 2, 0);
    while (sqlite3_step(st) == SQLITE_ROW) list->push_back(static_cast<uint64_t>(sqlite3_column_int64(st, 0)));
    sqlite3_reset(st);
    return 0;
}

// Deleting a key that has no row still succeeds; a failure returns SQLite's own code, not -1.
int CHistory::deleteWhere(Table t, const std::string &where, const Binds &binds) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    const int rc = exec(std::string("delete from ") + tableName(static_cast<int>(t)) + " where " + where, binds);
    if (rc != SQLITE_OK) say("can not delete the row");
    return rc;
}

int CHistory::deleteAll(Table t) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The rows go and the table stays, and with autoincrement their ids are not handed out again.
    if (exec(std::string("delete from ") + tableName(static_cast<int>(t)), {}) != SQLITE_OK) {
        say("can not drop the table");
        return -1;
    }
    return 0;
}

// ---- row readers ------------------------------------------------------------

namespace {
// Columns 0 to 13, which the online-title and favourite tables share.
template <typename R> void readPlayColumns(sqlite3_stmt *st, R &r) {
    r.id = static_cast<uint64_t>(static_cast<int64_t>(sqlite3_column_int(st, 0)));
    r.movie_id = columnU32(st, 1);
    r.episode_index = columnU32(st, 2);
    r.part_index = columnU32(st, 3);
    r.play_second = columnU32(st, 4);
    r.play_state = sqlite3_column_int(st, 5);
    r.display_lever = columnU32(st, 6);
    r.skip_header = sqlite3_column_int(st, 7) != 0;
    r.title = columnText(st, 8);
    r.play_url = columnText(st, 9);
    r.time = columnU32(st, 10);
    // One integer column carries two flags: bit 0 is the bookmark mark, bit 1 the history flag, so
    // 3 means both and 2 the history flag alone.
    const int flags = sqlite3_column_int(st, 11);
    r.remove_bookmark = (flags & 1) != 0;
    r.history_flag = (flags & 2) != 0;
    r.short_intro = columnText(st, 12);
    const std::string poster = columnText(st, 13);
    // An empty path stays empty; put behind the home path it would name the home folder itself.
    r.poster_path = poster.empty() ? poster : absolute(poster);
}

void readVod(sqlite3_stmt *st, _HISTORY_VOD_RECORD &r) { readPlayColumns(st, r); }

void readFavorite(sqlite3_stmt *st, _HISTORY_FAVORITE_RECORD &r) {
    readPlayColumns(st, r);
    r.episode_total = columnU32(st, 14);
    r.episode_count = columnU32(st, 15);
    r.display_type = columnU32(st, 16);
    // The column is of type text, so SQLite keeps a bound 8.5 as "8.5" and it is read as text
    // here.
    r.score = std::atof(columnText(st, 17).c_str());
}

void readLocal(sqlite3_stmt *st, _HISTORY_LOCAL_RECORD &r) {
    r.id = static_cast<uint64_t>(static_cast<int64_t>(sqlite3_column_int(st, 0)));
    r.movie_id = columnU32(st, 1);
    r.episode_index = columnU32(st, 2);
    r.part_index = columnU32(st, 3);
    r.play_second = columnU32(st, 4);
    r.play_state = sqlite3_column_int(st, 5);
    r.path_and_name = columnText(st, 6);
    r.time = columnU32(st, 7);
    r.remove_bookmark = (sqlite3_column_int(st, 8) & 1) != 0;
}

void readWifi(sqlite3_stmt *st, _HISTORY_WIFI_MOVIE_RECORD &r) {
    r.id = static_cast<uint64_t>(static_cast<int64_t>(sqlite3_column_int(st, 0)));
    r.key.path = absolute(columnText(st, 1));
    r.play_second = columnU32(st, 2);
    r.play_state = sqlite3_column_int(st, 3);
    r.time = columnU32(st, 4);
    r.remove_bookmark = (sqlite3_column_int(st, 5) & 1) != 0;
    r.subtitle_option = columnU32(st, 6);
    const std::string sub = columnText(st, 7);
    r.subtitle_path = sub.empty() ? sub : absolute(sub);
}

void readSearch(sqlite3_stmt *st, _HISTORY_SEARCH_MOVIE_RECORD &r) {
    r.id = static_cast<uint64_t>(static_cast<int64_t>(sqlite3_column_int(st, 0)));
    r.film_name = columnText(st, 1);
    r.time = columnU32(st, 2);
}

// The time stored by the updates: a row records when it was written, and the record's own time
// field is not used.
uint32_t now() {
    uint32_t t = 0;
    mw_time(&t);
    return t;
}
} // namespace

// ---- online titles ----------------------------------------------------------

int CHistory::history_update_vod_record(const _HISTORY_VOD_RECORD *r) {
    // The any-episode value is refused here, as it is above 4096: a stored row names one episode.
    // State 0 is refused too; the player's calls below use 1 for unfinished and 2 for finished.
    if (!r || r->movie_id == 0 || r->episode_index > 4096 || r->play_state == 0) return kInvalidArgument;
    const std::string insert =
        std::string("insert into ") + kVodTable +
        " (id, movie_id, episode_index, part_index, play_second, play_state, display_lever, skip_header, title, "
        "play_url, time, remove_bookmark, short_intro, poster_path) values (NULL, ?,?,?,?,?,?,?,?,?,?,?,?,?)";
    // Packed as readPlayColumns unpacks it: remove mark 1, history flag 2, both 3.
    const int flags = (r->remove_bookmark ? 1 : 0) + 2 * (r->history_flag ? 1 : 0);
    // The key is the title alone, so a title has one row: storing episode 5 replaces the row of
    // episode 4.
    return writeRow(Table::Vod, "movie_id = ?", {Bind::I(r->movie_id)}, insert,
                    {Bind::I(r->movie_id), Bind::I(r->episode_index), Bind::I(r->part_index), Bind::I(r->play_second),
                     Bind::I(r->play_state), Bind::I(static_cast<int32_t>(r->display_lever)),
                     Bind::I(r->skip_header ? 1 : 0), Bind::T(r->title), Bind::T(r->play_url), Bind::I(now()),
                     Bind::I(flags), Bind::T(r->short_intro), Bind::T(relative(r->poster_path))});
}

int CHistory::history_get_vod_record(const _HISTORY_VOD_RECORD_KEY *key, _HISTORY_VOD_RECORD *) {
    // No lookup follows: a valid key gives -1 and the record stays untouched, so asking for any
    // episode of a title finds nothing here.
    if (badEpisodeKey(key)) return kInvalidArgument;
    return -1;
}

int CHistory::history_get_vod_record_by_movieId_and_episodeId(const _HISTORY_VOD_RECORD_KEY *key,
                                                              _HISTORY_VOD_RECORD *record) {
    if (badEpisodeKey(key)) return kInvalidArgument;
    return readRows(std::string("select * from ") + kVodTable + " where movie_id = ? and episode_index = ?",
                    {Bind::I(key->movie_id), Bind::I(key->episode_index)}, record, readVod);
}

int CHistory::getHistoryListFromVod(std::list<uint64_t> *list) { return getHistoryList(Table::Vod, 20, list); }

int CHistory::getHistoryVodRecordById(uint64_t id, tagGetHistoryInfoReturn *answer) {
    if (!answer) return kInvalidArgument;
    _HISTORY_VOD_RECORD r;
    if (readRows(std::string("select * from ") + kVodTable + " where id = ?", {Bind::I(static_cast<uint32_t>(id))},
                 &r, readVod) != 0)
        return -1;
    std::string episode;
    // Runs before the progress text, which needs the episode part split off the title here.
    getHistorySubtitle(r.title, answer->title, episode);
    answer->progress = getHistoryIndexAndTimeState(r.play_second, r.play_state, episode);
    answer->movie_id = r.movie_id;
    answer->episode_index = r.episode_index;
    answer->finished = r.play_state == 2;
    answer->play_url = r.play_url;
    answer->poster_path = r.poster_path;
    answer->time = r.time;
    answer->history_flag = r.history_flag;
    return 0;
}

int CHistory::history_remove_the_specified_vod_record(const _HISTORY_VOD_RECORD_KEY *key) {
    if (!key) return kInvalidArgument;
    // The episode in the key plays no part, as a title has a single row.
    return deleteWhere(Table::Vod, "movie_id = ?", {Bind::I(key->movie_id)});
}

int CHistory::history_remove_recent_vod_records() { return deleteAll(Table::Vod); }

// ---- favourites -------------------------------------------------------------

int CHistory::history_update_favorite_record(const _HISTORY_FAVORITE_RECORD *r) {
    if (!r || r->movie_id == 0 || r->episode_index > 4096 || r->play_state == 0) return kInvalidArgument;
    const std::string insert =
        std::string("insert into ") + kFavoriteTable +
        " (id, movie_id, episode_index, part_index, play_second, play_state, display_lever, skip_header, title, "
        "play_url, time, remove_bookmark, short_intro, poster_path, episode_total, episode_count, display_type, "
        "score) values (NULL, ?,?,?,?,?,?,?,?,?,?,?,?,?, ?, ?, ?, ?)";
    // The score goes in as the number its six-decimal text reads as.
    char score[64];
    // Going through text rounds the value: 8.4499998 prints as "8.450000" and is stored as 8.45.
    std::snprintf(score, sizeof score, "%f", r->score);
    const int flags = (r->remove_bookmark ? 1 : 0) + 2 * (r->history_flag ? 1 : 0);
    return writeRow(Table::Favorite, "movie_id = ?", {Bind::I(r->movie_id)}, insert,
                    {Bind::I(r->movie_id), Bind::I(r->episode_index), Bind::I(r->part_index), Bind::I(r->play_second),
                     Bind::I(r->play_state), Bind::I(static_cast<int32_t>(r->display_lever)),
                     Bind::I(r->skip_header ? 1 : 0), Bind::T(r->title), Bind::T(r->play_url), Bind::I(now()),
                     Bind::I(flags), Bind::T(r->short_intro), Bind::T(relative(r->poster_path)),
                     Bind::I(r->episode_total), Bind::I(r->episode_count), Bind::I(r->display_type),
                     Bind::R(std::atof(score))});
}

int CHistory::history_get_favorite_record_by_movieId(const _HISTORY_FAVORITE_RECORD_KEY *key,
                                                     _HISTORY_FAVORITE_RECORD *record) {
    if (!key || key->movie_id == 0) return kInvalidArgument;
    return readRows(std::string("select * from ") + kFavoriteTable + " where movie_id = ?", {Bind::I(key->movie_id)},
                    record, readFavorite);
}

int CHistory::history_get_favorite_record_by_movieId_and_episodeId(const _HISTORY_FAVORITE_RECORD_KEY *key,
                                                                   _HISTORY_FAVORITE_RECORD *record) {
    if (badEpisodeKey(key)) return kInvalidArgument;
    return readRows(std::string("select * from ") + kFavoriteTable + " where movie_id = ? and episode_index = ?",
                    {Bind::I(key->movie_id), Bind::I(key->episode_index)}, record, readFavorite);
}

int CHistory::getHistoryListFromFavorite(std::list<uint64_t> *list) {
    return getHistoryList(Table::Favorite, 100, list);
}

int CHistory::getHistoryFavoriteRecordById(uint64_t id, tagGetFavoriteInfoReturn *answer) {
    if (!answer) return kInvalidArgument;
    _HISTORY_FAVORITE_RECORD r;
    if (readRows(std::string("select * from ") + kFavoriteTable + " where id = ?",
                 {Bind::I(static_cast<uint32_t>(id))}, &r, readFavorite) != 0)
        return -1;
    answer->title = r.title;
    answer->progress = getHistoryTimeState(r.play_second, r.play_state);
    answer->play_url = r.play_url;
    answer->movie_id = r.movie_id;
    answer->episode_index = r.episode_index;
    answer->finished = r.play_state == 2;
    answer->episode_total = r.episode_total;
    answer->episode_count = r.episode_count;
    answer->display_type = r.display_type;
    answer->score = r.score;
    answer->history_flag = r.history_flag;
    return 0;
}

int CHistory::history_remove_the_specified_favorite_record(const _HISTORY_FAVORITE_RECORD_KEY *key) {
    if (!key) return kInvalidArgument;
    return deleteWhere(Table::Favorite, "movie_id = ?", {Bind::I(key->movie_id)});
}

int CHistory::history_remove_recent_favorite_records() { return deleteAll(Table::Favorite); }

// ---- downloaded episodes ----------------------------------------------------

int CHistory::history_update_local_record(const _HISTORY_LOCAL_RECORD *r) {
    // State 0 passes here, unlike in the online-title and favourite tables.
    if (!r || r->movie_id == 0 || r->episode_index > 4096) return kInvalidArgument;
    const std::string insert = std::string("insert into ") + kLocalTable +
                               "(id, movie_id, episode_index, part_index, play_second, play_state, path_and_name, "
                               "time, remove_bookmark) values (NULL, ?,?,?,?,?,?,?,?)";
    // Downloaded episodes are keyed by title and episode, so episodes 4 and 5 of one title keep
    // separate positions.
    return writeRow(Table::Local, "movie_id = ? and episode_index = ?",
                    {Bind::I(r->movie_id), Bind::I(r->episode_index)}, insert,
                    {Bind::I(r->movie_id), Bind::I(r->episode_index), Bind::I(r->part_index), Bind::I(r->play_second),
                     Bind::I(r->play_state), Bind::T(r->path_and_name), Bind::I(now()),
                     Bind::I(r->remove_bookmark ? 1 : 0)});
}

int CHistory::history_get_local_record(const _HISTORY_LOCAL_RECORD_KEY *key, _HISTORY_LOCAL_RECORD *record) {
    if (badEpisodeKey(key)) return kInvalidArgument;
    return readRows(std::string("select * from ") + kLocalTable + " where movie_id = ? and episode_index = ?",
                    {Bind::I(key->movie_id), Bind::I(key->episode_index)}, record, readLocal);
}

// ---- local files ------------------------------------------------------------

int CHistory::_history_set_recent_wifi_records(const _HISTORY_WIFI_MOVIE_RECORD *r, bool pathAsGiven) {
    // The player's calls give a path that still has to be made relative; the import from old files
    // passes true, as it has cut the path already. The subtitle path is made relative in both
    // cases.
    const std::string path = pathAsGiven ? r->key.path : relative(r->key.path);
    const std::string insert = std::string("insert into ") + kWifiTable +
                               " (id, relative_path, play_second, play_state, time, remove_bookmark, "
                               "subtitle_option, subtitle_path) values (NULL, ?,?,?,?,?,?,?)";
    return writeRow(Table::Wifi, "relative_path = ?", {Bind::T(path)}, insert,
                    {Bind::T(path), Bind::I(r->play_second), Bind::I(static_cast<uint32_t>(r->play_state)),
                     Bind::I(now()), Bind::I(r->remove_bookmark ? 1 : 0),
                     Bind::I(static_cast<int32_t>(r->subtitle_option)), Bind::T(relative(r->subtitle_path))});
}

int CHistory::history_update_wifi_record(const _HISTORY_WIFI_MOVIE_RECORD *r) {
    if (!r) return kInvalidArgument;
    _history_set_recent_wifi_records(r, false);
    // 0 tells only that there was a record; the result of the write is not passed on.
    return 0;
}

int CHistory::history_get_wifi_record(const _HISTORY_WIFI_MOVIE_RECORD_KEY *key, _HISTORY_WIFI_MOVIE_RECORD *record) {
    // A null record is an error here, while the title lookups take it as a question whether a row
    // exists.
    if (!key || !record) return kInvalidArgument;
    // The key is made relative just as on writing, so that it matches the stored text.
    return readRows(std::string("select * from ") + kWifiTable + " where relative_path = ?",
                    {Bind::T(relative(key->path))}, record, readWifi);
}

// ---- search keywords --------------------------------------------------------

int CHistory::history_update_search_record(const _HISTORY_SEARCH_MOVIE_RECORD *r) {
    if (!r) return kInvalidArgument;
    const std::string insert = std::string("insert into ") + kSearchTable + " (id, film_name, time) values (NULL, ?,?)";
    // Replacing the row moves a repeated keyword to the top: after a, b, c, searching for a again
    // lists a, c, b.
    writeRow(Table::Search, "film_name = ?", {Bind::T(r->film_name)}, insert,
             {Bind::T(r->film_name), Bind::I(now())});
    return 0;
}

int CHistory::getHistoryListFromSearch(std::list<uint64_t> *list) { return getHistoryList(Table::Search, 30, list); }

int CHistory::getHistorySearchRecordById(uint64_t id, tagGetHistoryInfoReturn *answer) {
    if (!answer) return kInvalidArgument;
    _HISTORY_SEARCH_MOVIE_RECORD r;
    if (readRows(std::string("select * from ") + kSearchTable + " where id = ?", {Bind::I(static_cast<uint32_t>(id))},
                 &r, readSearch) != 0)
        return -1;
    // The answer type is shared with the play history; a keyword fills the title alone, so texts
    // left from an earlier use are emptied.
    answer->reserved.clear();
    answer->title = r.film_name;
    answer->progress.clear();
    return 0;
}

int CHistory::history_remove_the_specified_search_record(const _HISTORY_SEARCH_MOVIE_RECORD_KEY *key) {
    if (!key) return kInvalidArgument;
    return deleteWhere(Table::Search, "film_name = ?", {Bind::T(key->film_name)});
}

int CHistory::history_remove_recent_search_records() { return deleteAll(Table::Search); }

// ---- bookmarks --------------------------------------------------------------

int CHistory::removeAllHistoryBookmark() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The result is 0 or minus the number of tables that could not be updated. A table not created
    // yet counts as one: with just the online-title and favourite tables there, it is -2. The
    // keyword table has no such column and is left out.
    int sum = 0;
    for (const char *table : {kVodTable, kFavoriteTable, kLocalTable, kWifiTable}) {
        const std::string sql = std::string("update ") + table + " set remove_bookmark = ?";
        if (exec(sql, {Bind::I(1)}) != SQLITE_OK) {
            say("can not update the table");
            sum += -1;
        }
    }
    return sum;
}

// ---- texts of the list screens ----------------------------------------------

void CHistory::getHistorySubtitle(const std::string &stored, std::string &title, std::string &episode) {
    title = stored;
    episode.clear();
    const size_t blank = stored.rfind(' ');
    if (blank == std::string::npos || blank == 0) return;
    const std::string tail = stored.substr(blank + 1);
    // Digits and "-" alone make an episode; "Name abc" keeps its last word in the title.
    if (tail.find_first_not_of("0123456789-") != std::string::npos) return;
    title = stored.substr(0, blank);
    // "Name 12" gives "Name" and "12"; "Name 20130415" has an eight-character tail and gives
    // "2013-04-15".
    episode = tail.size() == 8 ? tail.substr(0, 4) + "-" + tail.substr(4, 2) + "-" + tail.substr(6) : tail;
}

std::string CHistory::getHistoryIndexAndTimeState(uint32_t playSecond, int playState, const std::string &episode) {
    // 3725 seconds give h = 1 and m = 125 / 60 = 2; seconds are cut off, so 119 seconds count as 1
    // minute.
    const uint32_t h = playSecond / 3600;
    const uint32_t m = (playSecond % 3600) / 60;
    // An episode text of eight or more characters is a date: an issue, "期".
    const std::string unit = episode.size() >= 8 ? "期" : "集";
    // An episode "12" gives "第12集", a date "2013-04-15" gives "第2013-04-15期"; with no episode text
    // the phrase is left out of the sentences below.
    const std::string ep = episode.empty() ? std::string() : "第" + episode + unit;
    if (playState == 2) return episode.empty() ? std::string("已播完") : ep + "已播完";
    if (h > 0) return "播放至" + ep + std::to_string(h) + "小时" + std::to_string(m) + "分钟";
    if (m > 0) return "播放至" + ep + std::to_string(m) + "分钟";
    return episode.empty() ? std::string("播放少于1分钟") : "播放至" + ep + "少于1分钟";
}

std::string CHistory::getHistoryTimeState(uint32_t playSecond, int playState) {
    // Finished goes before the times, whatever second was stored. Otherwise 3600 seconds read
    // "观看至1小时0分钟" and 59 seconds "观看少于1分钟".
    if (playState == 2) return "已播完";
    const uint32_t h = playSecond / 3600;
    const uint32_t m = (playSecond % 3600) / 60;
    if (h > 0) return "观看至" + std::to_string(h) + "小时" + std::to_string(m) + "分钟";
    if (m > 0) return "观看至" + std::to_string(m) + "分钟";
    return "观看少于1分钟";
}

// ---- the player's host operations -------------------------------------------

int CHistory::GetVodHistoryMovieInfo(VodHistoryParams *p) {
    if (!p) return -1;
    _HISTORY_VOD_RECORD_KEY key{p->MovieId, static_cast<uint32_t>(p->EpisodeIndex)};
    _HISTORY_VOD_RECORD r;
    const int rc = key.episode_index == kAnyEpisode ? history_get_vod_record(&key, &r)
                                                     : history_get_vod_record_by_movieId_and_episodeId(&key, &r);
    // The fields are filled when a row matches, though the call still returns -1. A state other
    // than 1 or 2 leaves Finished as the caller set it.
    if (rc == 0) {
        p->EpisodeIndex = static_cast<int>(r.episode_index);
        p->PartIndex = static_cast<int>(r.part_index);
        p->PlaySecond = static_cast<int>(r.play_second);
        p->SkipHeader = r.skip_header ? 1 : 0;
        p->DisplayLevel = static_cast<int>(r.display_lever);
        if (r.play_state == 1) p->Finished = false;
        else if (r.play_state == 2) p->Finished = true;
    }
    // The player keeps its online play positions in the service layer: this
    // host never offers one.
    return -1;
}

int CHistory::UpdateVodHistoryMovieInfo(VodHistoryParams *p) {
    if (!p) return kInvalidArgument;
    _HISTORY_VOD_RECORD r;
    r.movie_id = p->MovieId;
    r.episode_index = static_cast<uint32_t>(p->EpisodeIndex);
    r.part_index = static_cast<uint32_t>(p->PartIndex);
    r.play_second = static_cast<uint32_t>(p->PlaySecond);
    r.display_lever = static_cast<uint32_t>(p->DisplayLevel);
    r.skip_header = p->SkipHeader != 0;
    r.title = p->Title;
    // Gives 1 or 2, so the update's refusal of state 0 does not apply to the player's calls.
    r.play_state = p->Finished ? 2 : 1;
    r.play_url = p->DetailUrl;
    r.short_intro = p->ShortIntro;
    r.poster_path = p->PosterPath;
    r.remove_bookmark = false;
    r.history_flag = p->HistoryFlag;
    return history_update_vod_record(&r);
}

int CHistory::GetFavoriteHistoryMovieInfo(FavoriteHistoryParams *p) {
    if (!p) return kInvalidArgument;
    _HISTORY_FAVORITE_RECORD_KEY key{p->MovieId, static_cast<uint32_t>(p->EpisodeIndex)};
    _HISTORY_FAVORITE_RECORD r;
    // With the any-episode value the title alone is looked up, and the stored episode is written
    // back to p below. Without a match p keeps its values.
    const int rc = key.episode_index == kAnyEpisode ? history_get_favorite_record_by_movieId(&key, &r)
                                                     : history_get_favorite_record_by_movieId_and_episodeId(&key, &r);
    if (rc == 0) {
        p->EpisodeIndex = static_cast<int>(r.episode_index);
        p->DisplayLevel = static_cast<int>(r.display_lever);
        p->PartIndex = static_cast<int>(r.part_index);
        p->PlaySecond = static_cast<int>(r.play_second);
        p->SkipHeader = r.skip_header ? 1 : 0;
        p->Finished = r.play_state == 2;
    }
    return rc;
}

int CHistory::UpdateFavoriteHistoryMovieInfo(FavoriteHistoryParams *p) {
    if (!p) return kInvalidArgument;
    _HISTORY_FAVORITE_RECORD r;
    r.movie_id = p->MovieId;
    r.episode_index = static_cast<uint32_t>(p->EpisodeIndex);
    r.episode_total = static_cast<uint32_t>(p->TotalEpisodeCount);
    r.episode_count = static_cast<uint32_t>(p->EpisodeCount);
    r.display_type = static_cast<uint32_t>(p->DisplayType);
    r.part_index = static_cast<uint32_t>(p->PartIndex);
    r.play_second = static_cast<uint32_t>(p->PlaySecond);
    r.play_state = p->Finished ? 2 : 1;
    r.display_lever = static_cast<uint32_t>(p->DisplayLevel);
    r.skip_header = p->SkipHeader != 0;
    r.title = p->Title;
    r.play_url = p->DetailUrl;
    r.short_intro = p->ShortIntro;
    r.poster_path = p->PosterPath;
    // The score travels in the parameter named Time; the row's time column is set by the update
    // itself.
    r.score = p->Time;
    r.remove_bookmark = false;
    r.history_flag = p->VipOrNoHistory;
    return history_update_favorite_record(&r);
}

int CHistory::DeleteFavoriteHistoryMovieInfo(FavoriteHistoryParams *p) {
    if (!p) return kInvalidArgument;
    _HISTORY_FAVORITE_RECORD_KEY key{p->MovieId, static_cast<uint32_t>(p->EpisodeIndex)};
    return history_remove_the_specified_favorite_record(&key);
}

int CHistory::GetVodLocalHistoryMovieInfo(VodLocalHistoryParams *p) {
    if (!p) return kInvalidArgument;
    _HISTORY_LOCAL_RECORD_KEY key{p->MovieId, static_cast<uint32_t>(p->EpisodeIndex)};
    _HISTORY_LOCAL_RECORD r;
    const int rc = history_get_local_record(&key, &r);
    if (rc == 0) {
        p->PartIndex = static_cast<int>(r.part_index);
        p->PlaySecond = static_cast<int>(r.play_second);
        p->Finished = r.play_state == 2;
    }
    return rc;
}

int CHistory::UpdateVodLocalHistoryMovieInfo(VodLocalHistoryParams *p) {
    if (!p) return kInvalidArgument;
    _HISTORY_LOCAL_RECORD r;
    r.movie_id = p->MovieId;
    r.episode_index = static_cast<uint32_t>(p->EpisodeIndex);
    r.part_index = static_cast<uint32_t>(p->PartIndex);
    r.play_second = static_cast<uint32_t>(p->PlaySecond);
    r.play_state = p->Finished ? 2 : 1;
    r.remove_bookmark = false;
    return history_update_local_record(&r);
}

// The local-file records share the Wi-Fi table: the subtitle option's first
// half is the upper 16 bits, the second half the lower 16 bits.
template <typename P> int CHistory::getFileLike(const std::string &path, P *p, bool) {
    _HISTORY_WIFI_MOVIE_RECORD_KEY key{path};
    _HISTORY_WIFI_MOVIE_RECORD r;
    const int rc = history_get_wifi_record(&key, &r);
    if (rc == 0) {
        p->PlaySecond = static_cast<int>(r.play_second);
        // An option of 0x00020001 gives OnlineSubtitleOption 2 and SubtitleOption 1;
        // updateFileLike joins them the same way.
        p->OnlineSubtitleOption = static_cast<uint16_t>(r.subtitle_option >> 16);
        p->SubtitleOption = static_cast<decltype(p->SubtitleOption)>(r.subtitle_option & 0xFFFFu);
        p->SubtitlePath = r.subtitle_path;
        p->Finished = r.play_state == 2;
    }
    return rc;
}

template <typename P> int CHistory::updateFileLike(const std::string &path, P *p) {
    _HISTORY_WIFI_MOVIE_RECORD r;
    r.key.path = path;
    r.play_second = static_cast<uint32_t>(p->PlaySecond);
    // The cast to uint16_t keeps a negative SubtitleOption out of the upper half: -1 becomes
    // 0xFFFF and does not overwrite the online option.
    r.subtitle_option = (static_cast<uint32_t>(p->OnlineSubtitleOption) << 16) |
                        static_cast<uint32_t>(static_cast<uint16_t>(p->SubtitleOption));
    r.subtitle_path = p->SubtitlePath;
    r.play_state = p->Finished ? 2 : 1;
    r.remove_bookmark = false;
    history_update_wifi_record(&r);
    return 0;
}

namespace {
std::string taskAddress(uint32_t taskId) {
    const char *url = egm_get_task_url(taskId);
    return url ? std::string(url) : std::string();
}
} // namespace

int CHistory::GetFileLocalHistoryMovieInfo(FileLocalHistoryParams *p) {
    return p ? getFileLike(p->FilePath, p, false) : kInvalidArgument;
}
int CHistory::UpdateFileLocalHistoryMovieInfo(FileLocalHistoryParams *p) {
    return p ? updateFileLike(p->FilePath, p) : kInvalidArgument;
}
int CHistory::GetTaskLocalHistoryMovieInfo(TaskLocalHistoryParams *p) {
    return p ? getFileLike(p->FilePath, p, true) : kInvalidArgument;
}
int CHistory::UpdateTaskLocalHistoryMovieInfo(TaskLocalHistoryParams *p) {
    return p ? updateFileLike(p->FilePath, p) : kInvalidArgument;
}
int CHistory::GetWebLocalHistoryMovieInfo(WebLocalHistoryParams *p) {
    // A web task is filed under its address instead of a file path, in the same table as local
    // files.
    return p ? getFileLike(taskAddress(p->TaskId), p, true) : kInvalidArgument;
}
int CHistory::UpdateWebLocalHistoryMovieInfo(WebLocalHistoryParams *p) {
    return p ? updateFileLike(taskAddress(p->TaskId), p) : kInvalidArgument;
}

// ---- configuration and advertising records ----------------------------------

int CHistory::GetPlayerConfigInfo(_PLayerConfigRecord *r) {
    if (!r) return -1;
    // The lookup works on a copy that carries the kind, so a failing read leaves the caller's
    // record as it was. A lookup result of 0 is no error: the value then reads as 0.
    _PLayerConfigRecord stored;
    stored.ConfigKind = r->ConfigKind;
    const int rc = m_configRecords.getUniqueRecord(stored);
    if (rc == -1) return -1;
    r->ConfigValue = rc > 0 ? stored.ConfigValue : 0;
    return 0;
}

int CHistory::UpdatePlayerConfigInfo(_PLayerConfigRecord *r) {
    if (!r) return 0;
    auto lock = CVWX::recordFileLock(m_configRecords.recordFile());
    std::lock_guard<std::recursive_mutex> g(*lock);
    // Removing first makes this a replacement. The file's lock is held over both steps, so that
    // another holder of it cannot find the kind missing in between.
    m_configRecords.removeUniqueRecord(*r);
    m_configRecords.addUniqueRecord(*r);
    return 0;
}

int CHistory::AddAdsRecord(const _AdRecord &r) {
    auto lock = CVWX::recordFileLock(m_adRecords.recordFile());
    std::lock_guard<std::recursive_mutex> g(*lock);
    // A record already present is left as it is and the list does not change.
    if (m_adRecords.isExistInRecord(r) != 0) return 0;
    // At most 11 records: a new one replaces the oldest.
    if (m_adRecords.getRecordsCount() > 10) m_adRecords.delFirstRecord();
    m_adRecords.addUniqueRecord(r);
    return 0;
}

// Adds the id and a separator to the text that context points at; adsDispatchBody cuts off the
// last separator.
void FunctionObject::operator()(const _AdRecord &r, void *context) const {
    if (!context) return;
    *static_cast<std::string *>(context) += std::to_string(r.AdId) + "!@!";
}

// context is the temporary path as a C string. The advertisement's folder is named after its id
// and goes together with the record.
void DeleteAdFunctionObject::operator()(const _AdRecord &r, void *context) const {
    if (!context) return;
    const std::string dir = std::string(static_cast<const char *>(context)) + "ads/" + std::to_string(r.AdId) + "/";
    if (mw_dir_exist(dir.c_str()) == 1) mw_delete_dir(dir.c_str());
}

std::string CHistory::adsDispatchBody() const {
    std::string ids;
    m_adRecords.forEachNodeAction(FunctionObject{}, &ids);
    // Ids 12 and 34 arrive as "12!@!34!@!"; dropping the last three characters gives "12!@!34".
    if (ids.size() >= 3) ids.resize(ids.size() - 3);
    else ids.clear();
    // Room enough for a full list: eleven ids of ten digits with their separators make 11 * 13 - 3
    // = 140 characters, 188 in Base64. A failed encoding leaves an empty text.
    char encoded[1024] = {0};
    if (!ids.empty() && mw_base64_encode(reinterpret_cast<const uint8_t *>(ids.data()), static_cast<int32_t>(ids.size()),
                                         encoded, sizeof encoded) != 0)
        encoded[0] = '\0';
    std::string body;
    for (const char *c = encoded; *c; ++c) {
        if (*c == '+') body += "%+";
        else body += *c;
    }
    return body;
}

void CHistory::ReqInvalidDeleteAdsRecord() {
    CVWX::RCParams p;
    p.url = platform::serviceBaseAddress(platform::ServiceHostKind::AdDispatch) + "/AdDispatch";
    p.body = adsDispatchBody();
    p.rcTarget = this;
    p.xmlParams.target = this;
    // The reply is not examined: the records stay and are reported again at
    // the next return to the foreground.
    CVWX::CDataProxy::getInstance()->requestCommitData(p);
}

// Takes over the vector: it is freed at the end, so the caller must have made it with new and must
// not use it afterwards.
void CHistory::DeleteInvalidAdsRecord(std::vector<uint32_t> *ids) {
    if (!ids) return;
    const std::string tmp = cv_get_temporary_path();
    for (uint32_t id : *ids) {
        _AdRecord key;
        key.AdId = id;
        key.AdType = 0;
        // Reads the stored record into key to learn its TaskId, so this and ending the task come
        // before the record is removed.
        m_adRecords.getUniqueRecord(key);
        egm_destroy_task(key.TaskId, 1);
        // The action deletes the advertisement's folder under tmp; the const_cast is there because
        // the context is a plain void pointer, and the action just reads it.
        m_adRecords.removeUniqueRecord(key, DeleteAdFunctionObject{}, const_cast<char *>(tmp.c_str()));
    }
    delete ids;
}

// ---- earlier versions' history files ----------------------------------------

namespace {

// Six 32-bit numbers (24 bytes), one flag byte and a title field of 67 bytes: 24 + 1 + 67 = 92.
const uint32_t kOldVodSize = 92;
const uint32_t kOldLocalSize = 20;
// A path of 1024 bytes, three 32-bit numbers and a subtitle path from 1036 to the end, 1064 bytes.
const uint32_t kOldWifiSize = 2100;
// The shorter layout: the 1024-byte path and two numbers, with no subtitle fields. The size of a
// record is what tells the two apart.
const uint32_t kOldWifi34Size = 1032;

using OldRecords = std::vector<std::vector<uint8_t>>;

// Reads the records of an old tree file, newest first: 0 (none when the file
// does not exist or is empty), -1 for a record of another size, or the task
// manager's error.
int readOldRecords(const std::string &path, uint32_t size, OldRecords &out) {
    out.clear();
    if (!egm_tree_exist(path.c_str())) return 0;
    uint32_t tree = 0;
    int32_t rc = egm_open_tree(path.c_str(), 1, &tree);
    if (rc != 0) return rc;
    uint32_t count = 0;
    // With a null buffer the call is used for the number of children; the second call fetches the
    // ids.
    rc = egm_get_node_children(tree, tree, nullptr, &count);
    if (count == 0) {
        egm_close_tree(tree);
        return rc == 0 ? 0 : rc;
    }
    std::vector<uint32_t> ids(count);
    rc = egm_get_node_children(tree, tree, ids.data(), &count);
    if (rc != 0) {
        egm_close_tree(tree);
        return rc;
    }
    ids.resize(count);
    int result = 0;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        std::vector<uint8_t> bytes(size);
        uint32_t len = size;
        // One record of another size spoils the file: out is emptied, so the caller gets all
        // records or none.
        if (egm_get_node_data(tree, *it, bytes.data(), &len) != 0 || len != size) {
            out.clear();
            result = -1;
            break;
        }
        out.push_back(std::move(bytes));
    }
    egm_close_tree(tree);
    return result;
}

// A text field from its offset to the end of the field: up to its
// terminator, or the whole field when it has none.
std::string oldText(const std::vector<uint8_t> &rec, size_t from, size_t to) {
    // The end offset must not exceed the record's size; the callers' offsets rest on
    // readOldRecords having checked it.
    const char *p = reinterpret_cast<const char *>(rec.data()) + from;
    size_t n = 0;
    while (from + n < to && p[n] != '\0') ++n;
    return std::string(p, n);
}

uint32_t oldU32(const std::vector<uint8_t> &rec, size_t at) { return CVWX::record_bytes::getU32(rec.data() + at); }

// The stored path of an old Wi-Fi record: empty when it is dropped (a path
// of an earlier installation's sandbox), else from its first "Documents/".
bool oldWifiPath(const std::string &path, std::string &stored) {
    if (path.find("/private/var/mobile/Applications/") != std::string::npos) return false;
    const size_t docs = path.find("Documents/");
    // "/x/Documents/a/b.mp4" is stored as "Documents/a/b.mp4"; a text without that folder is kept
    // whole.
    stored = docs == std::string::npos ? path : path.substr(docs);
    return true;
}

} // namespace

std::string CHistory::_history_get_old_recent_vod_record_path() {
    return std::string(cv_get_temporary_path()) + "history_vod_play.dat";
}
std::string CHistory::_history_get_old_local_record_path() {
    return std::string(cv_get_temporary_path()) + "history_local_play.dat";
}
// Both Wi-Fi layouts use this file name, hence the check of the record size before an import.
std::string CHistory::_history_get_old_wifi_record_path() {
    return std::string(cv_get_temporary_path()) + "history_wifi_play.dat";
}

int CHistory::_get_history_records_from_old_versions_vod() {
    OldRecords recs;
    // A missing file is no error: it gives no records and the method goes on. On -1 the file stays
    // where it is.
    if (readOldRecords(_history_get_old_recent_vod_record_path(), kOldVodSize, recs) != 0) return -1;
    // Oldest first, so that the newest gets the highest id.
    for (auto it = recs.rbegin(); it != recs.rend(); ++it) {
        const auto &o = *it;
        _HISTORY_VOD_RECORD r;
        r.movie_id = oldU32(o, 0);
        r.episode_index = oldU32(o, 4);
        r.part_index = oldU32(o, 8);
        r.play_second = oldU32(o, 12);
        r.play_state = static_cast<int>(oldU32(o, 16));
        r.display_lever = oldU32(o, 20);
        // Just bit 0 of this byte is used; the title starts right behind it.
        r.skip_header = (o[24] & 1) != 0;
        r.title = oldText(o, 25, kOldVodSize);
        const int rc = history_update_vod_record(&r);
        // A record the update refuses, such as one with movie id 0 or state 0, is passed over so
        // that it does not stop the rest. Another failure ends the import before the file is
        // destroyed.
        if (rc == kInvalidArgument) {
            say("skip an old play record the history does not accept");
            continue;
        }
        if (rc != 0) return -1;
    }
    egm_destroy_tree(_history_get_old_recent_vod_record_path().c_str());
    return 0;
}

int CHistory::_get_history_records_from_old_versions_local() {
    OldRecords recs;
    if (readOldRecords(_history_get_old_local_record_path(), kOldLocalSize, recs) != 0) return -1;
    for (const auto &o : recs) {
        _HISTORY_LOCAL_RECORD r;
        r.movie_id = oldU32(o, 0);
        r.episode_index = oldU32(o, 4);
        r.part_index = oldU32(o, 8);
        r.play_second = oldU32(o, 12);
        r.play_state = static_cast<int>(oldU32(o, 16));
        // The 20 bytes end with the play state and hold no path, so the row gets one blank.
        r.path_and_name = " ";
        const int rc = history_update_local_record(&r);
        if (rc == kInvalidArgument) {
            say("skip an old play record the history does not accept");
            continue;
        }
        if (rc != 0) return -1;
    }
    egm_destroy_tree(_history_get_old_local_record_path().c_str());
    return 0;
}

int CHistory::_get_history_records_from_old_versions_wifi() {
    OldRecords recs;
    if (readOldRecords(_history_get_old_wifi_record_path(), kOldWifiSize, recs) != 0) return -1;
    for (const auto &o : recs) {
        _HISTORY_WIFI_MOVIE_RECORD r;
        if (!oldWifiPath(oldText(o, 0, 1024), r.key.path)) continue;
        r.play_second = oldU32(o, 1024);
        r.play_state = static_cast<int>(oldU32(o, 1028));
        r.subtitle_option = oldU32(o, 1032);
        r.subtitle_path = oldText(o, 1036, kOldWifiSize);
        // Passes true because the key path is in its stored form already.
        if (_history_set_recent_wifi_records(&r, true) != 0) return -1;
    }
    egm_destroy_tree(_history_get_old_wifi_record_path().c_str());
    return 0;
}

int CHistory::_get_history_records_from_old_versions_wifi_34() {
    OldRecords recs;
    if (readOldRecords(_history_get_old_wifi_record_path(), kOldWifi34Size, recs) != 0) return -1;
    for (const auto &o : recs) {
        _HISTORY_WIFI_MOVIE_RECORD r;
        const std::string path = oldText(o, 0, 1024);
        const size_t docs = path.find("Documents/");
        // Paths in the sandbox folder are not dropped in this layout, just cut at "Documents/".
        r.key.path = docs == std::string::npos ? path : path.substr(docs);
        r.play_second = oldU32(o, 1024);
        r.play_state = static_cast<int>(oldU32(o, 1028));
        if (_history_set_recent_wifi_records(&r, true) != 0) return -1;
    }
    egm_destroy_tree(_history_get_old_wifi_record_path().c_str());
    return 0;
}

// Returns 0 with no file or no known record, 1 for the 1032-byte layout, 2 for the 2100-byte one,
// or the task manager's error if the file does not open.
int CHistory::is_history_get_old_wifi_records_34() {
    const std::string path = _history_get_old_wifi_record_path();
    if (!egm_tree_exist(path.c_str())) return 0;
    uint32_t tree = 0;
    int32_t rc = egm_open_tree(path.c_str(), 1, &tree);
    if (rc != 0) return rc;
    uint32_t count = 0;
    egm_get_node_children(tree, tree, nullptr, &count);
    std::vector<uint32_t> ids(count);
    int form = 0;
    if (count > 0 && egm_get_node_children(tree, tree, ids.data(), &count) == 0) {
        // Goes from the last child back and stops at the first size it knows; with three children
        // i is 2, 1, 0.
        for (uint32_t i = count; i-- > 0 && form == 0;) {
            uint32_t len = 0;
            egm_get_node_data(tree, ids[i], nullptr, &len);
            if (len == kOldWifi34Size) form = 1;
            else if (len == kOldWifiSize) form = 2;
        }
    }
    egm_close_tree(tree);
    return form;
}

int CHistory::_get_history_records_from_old_versions() {
    // The results are not looked at, so a failing import does not keep the others from running.
    _get_history_records_from_old_versions_vod();
    _get_history_records_from_old_versions_local();
    if (is_history_get_old_wifi_records_34() == 2) _get_history_records_from_old_versions_wifi();
    else if (is_history_get_old_wifi_records_34() == 1) _get_history_records_from_old_versions_wifi_34();
    // Set whatever the imports returned; once it is stored, initModule skips them at later starts.
    egm_settings_set_bool_item(kUpdateKey, 1);
    return 0;
}
