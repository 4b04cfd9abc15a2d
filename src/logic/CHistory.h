// Logic module 7: the device's play history and favourites.
//
// The SQLite database "history_play.db" in the temporary folder holds five
// tables: play records of online titles, favourites, play records of
// downloaded episodes, play records of local files (received over Wi-Fi or
// played from other local sources) and the keywords of past searches. The
// module creates the tables on first write, adds the columns that older
// databases lack, takes over once the records that earlier versions kept in
// tree files, composes the progress texts of the history and favourites
// screens and clears every play bookmark on request.
//
// Towards the player it is a movie-info host (play positions, favourites,
// the player's configuration items and the advertising play records, the
// last two in record files), and on every return to the foreground it
// reports the stored advertisement ids to the advertising dispatch service.
//
// Every database operation runs under one lock of the module: the main
// thread, player control and the life-cycle broadcast (a global queue)
// share the one connection. Values are always bound, never spliced into a
// statement.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/CVDataPump/CVDataPumpDef.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CRecord.h"
#include "logic/IMovieInfoHost.h"

struct sqlite3;
struct sqlite3_stmt;

// Remove the stored play record of a downloaded episode (movie id, episode
// index) or of a local or received file (its full path, UTF-8). The
// local-media logic calls them when it deletes a task or a file; they hand
// the removal to the play-record store's door and return nothing.
void removeLocalVodPlayRecordWithMovieID(int32_t movieID, int32_t episodeIndex);
void removeLocalWifiPlayRecordWithMoviePath(const char *moviePath);

// 1: watched part of the way; 2: played to the end. 0 is refused by the
// writers of online titles and favourites.
enum _HISTORY_RECORD_PLAY_STATE : int {
    HISTORY_PLAY_STATE_NONE = 0,
    HISTORY_PLAY_STATE_PLAYING = 1,
    HISTORY_PLAY_STATE_FINISHED = 2,
};

// A row of "vod_history_table" (online titles).
struct _HISTORY_VOD_RECORD {
    bool remove_bookmark = false; // bit 0 of remove_bookmark: the position is not offered for resuming
    uint64_t id = 0;
    bool skip_header = false;
    uint32_t movie_id = 0;
    bool history_flag = false; // bit 1 of remove_bookmark, kept for the caller
    uint32_t episode_index = 0;
    uint32_t part_index = 0;
    uint32_t play_second = 0;
    uint32_t time = 0;
    int play_state = 0;
    uint32_t display_lever = 0;
    std::string title;
    std::string play_url;
    std::string short_intro;
    std::string poster_path; // absolute in memory, relative to the sandbox home in the table
};

// A row of "favorite_history_table".
struct _HISTORY_FAVORITE_RECORD {
    uint64_t id = 0;
    uint32_t movie_id = 0;
    uint32_t episode_index = 0;
    uint32_t part_index = 0;
    uint32_t play_second = 0;
    uint32_t episode_total = 0;
    uint32_t episode_count = 0;
    uint32_t display_type = 0;
    int play_state = 0;
    uint32_t display_lever = 0;
    bool skip_header = false;
    std::string title;
    std::string play_url;
    uint32_t time = 0;
    bool remove_bookmark = false;
    bool history_flag = false;
    std::string short_intro;
    std::string poster_path;
    double score = 0;
};

// A row of "local_history_table" (downloaded episodes).
struct _HISTORY_LOCAL_RECORD {
    uint64_t id = 0;
    uint32_t movie_id = 0;
    uint32_t episode_index = 0;
    uint32_t part_index = 0;
    uint32_t play_second = 0;
    int play_state = 0;
    std::string path_and_name;
    uint32_t time = 0;
    bool remove_bookmark = false;
};

// The key of a local file's record: its path (absolute in memory).
struct _HISTORY_WIFI_MOVIE_RECORD_KEY {
    std::string path;
};

// A row of "wifi_history_table".
struct _HISTORY_WIFI_MOVIE_RECORD {
    uint64_t id = 0;
    _HISTORY_WIFI_MOVIE_RECORD_KEY key;
    uint32_t play_second = 0;
    int play_state = 0;
    uint32_t time = 0;
    bool remove_bookmark = false;
    uint32_t subtitle_option = 0; // first half << 16 | second half's 16 bits
    std::string subtitle_path;
};

// A row of "search_history_table".
struct _HISTORY_SEARCH_MOVIE_RECORD {
    uint64_t id = 0;
    std::string film_name;
    uint32_t time = 0;
};

// Keys by movie id and episode index; an episode index with all bits set
// means any episode where an operation allows it.
struct _HISTORY_VOD_RECORD_KEY {
    uint32_t movie_id = 0;
    uint32_t episode_index = 0;
};
using _HISTORY_FAVORITE_RECORD_KEY = _HISTORY_VOD_RECORD_KEY;
using _HISTORY_LOCAL_RECORD_KEY = _HISTORY_VOD_RECORD_KEY;
struct _HISTORY_SEARCH_MOVIE_RECORD_KEY {
    std::string film_name;
};

// An entry of the play-history list screen.
struct tagGetHistoryInfoReturn {
    std::string reserved; // left empty
    std::string title;    // without the episode text
    std::string progress; // the progress text
    uint32_t movie_id = 0;
    uint32_t episode_index = 0;
    bool finished = false;
    std::string play_url;
    std::string poster_path;
    uint32_t time = 0;
    bool history_flag = false;
};

// An entry of the favourites screen.
struct tagGetFavoriteInfoReturn {
    std::string reserved;
    std::string title;
    std::string progress;
    std::string play_url;
    uint32_t movie_id = 0;
    uint32_t episode_index = 0;
    bool finished = false;
    uint32_t episode_total = 0;
    uint32_t episode_count = 0;
    uint32_t display_type = 0;
    double score = 0;
    bool history_flag = false;
};

// The play records a screen hands to "setMovieInfoToHistory:" by address,
// by kind: 0 an online title, 1 a downloaded episode, 2 a local file.
struct HistoryMovieInfoVod {
    uint32_t movie_id = 0;
    uint32_t episode_index = 0;
    uint32_t part_index = 0;
    uint32_t play_second = 0;
    uint32_t play_state = 0;
    uint32_t display_lever = 0;
    uint32_t skip_header = 0; // nonzero: on
    std::string title;
};
struct HistoryMovieInfoLocal {
    uint32_t movie_id = 0;
    uint32_t episode_index = 0;
    uint32_t part_index = 0;
    uint32_t play_second = 0;
    uint32_t play_state = 0;
    std::string path_and_name;
};
struct HistoryMovieInfoWifi {
    std::string relative_path;
    uint32_t play_second = 0;
    uint32_t play_state = 0;
    uint32_t subtitle_option = 0;
    std::string subtitle_path;
};

// The answer record of "rspDeleteInvalidAds:": the advertisement ids whose
// records and media go (the answer method takes the list and the record).
struct DeleteInvalidAdsAnswer {
    int result = 0;
    std::vector<uint32_t> *ids = nullptr;
};

// Configuration items are the same item when their keys are equal.
inline bool operator==(const _PLayerConfigRecord &stored, const _PLayerConfigRecord &key) {
    return stored.ConfigKind == key.ConfigKind;
}

namespace CVWX {
// Key and value, 32 bits each.
template <> struct CRecordCodec<_PLayerConfigRecord> {
    static constexpr uint32_t size = 8;
    static void write(const _PLayerConfigRecord &r, uint8_t *out) {
        record_bytes::putU32(out, static_cast<uint32_t>(r.ConfigKind));
        record_bytes::putU32(out + 4, static_cast<uint32_t>(r.ConfigValue));
    }
    static void read(const uint8_t *in, _PLayerConfigRecord &r) {
        r.ConfigKind = static_cast<int>(record_bytes::getU32(in));
        r.ConfigValue = static_cast<int>(record_bytes::getU32(in + 4));
    }
};
// Advertisement id, type code, task id and two reserved words.
template <> struct CRecordCodec<_AdRecord> {
    static constexpr uint32_t size = 20;
    static void write(const _AdRecord &r, uint8_t *out) {
        record_bytes::putU32(out, r.AdId);
        record_bytes::putU32(out + 4, r.AdType);
        record_bytes::putU32(out + 8, r.TaskId);
        record_bytes::putU32(out + 12, r.Reserved1);
        record_bytes::putU32(out + 16, r.Reserved2);
    }
    static void read(const uint8_t *in, _AdRecord &r) {
        r.AdId = record_bytes::getU32(in);
        r.AdType = record_bytes::getU32(in + 4);
        r.TaskId = record_bytes::getU32(in + 8);
        r.Reserved1 = record_bytes::getU32(in + 12);
        r.Reserved2 = record_bytes::getU32(in + 16);
    }
};
} // namespace CVWX

// Collects advertisement ids: each id in decimal followed by "!@!" is
// appended to the std::string the context points at.
struct FunctionObject {
    void operator()(const _AdRecord &r, void *context) const;
};
// Deletes the media folder of an advertisement: the context is the
// temporary folder's path (a C string); "ads/<id>/" below it goes.
struct DeleteAdFunctionObject {
    void operator()(const _AdRecord &r, void *context) const;
};

class CHistory : public CVWX::ICVModule,
                 public IMovieInfoHost,
                 public CVWX::IXmlCBTarget,
                 public CVWX::IRCCBTarget {
public:
    static constexpr int kInvalidArgument = 1624;
    static constexpr uint32_t kAnyEpisode = 0xFFFFFFFFu;
    static constexpr const char *kUpdateKey = "ui.history.is_update_to_2.1";

    CHistory();
    ~CHistory() override;

    int32_t initModule() override;
    int32_t uninitModule() override;

    // ---- online titles ----
    int history_update_vod_record(const _HISTORY_VOD_RECORD *record);
    // Looks up by movie id alone, which never finds a record: 1624 for a bad
    // key, else -1.
    int history_get_vod_record(const _HISTORY_VOD_RECORD_KEY *key, _HISTORY_VOD_RECORD *record);
    int history_get_vod_record_by_movieId_and_episodeId(const _HISTORY_VOD_RECORD_KEY *key,
                                                        _HISTORY_VOD_RECORD *record);
    int getHistoryListFromVod(std::list<uint64_t> *list);
    int getHistoryVodRecordById(uint64_t id, tagGetHistoryInfoReturn *answer);
    int history_remove_the_specified_vod_record(const _HISTORY_VOD_RECORD_KEY *key);
    int history_remove_recent_vod_records();

    // ---- favourites ----
    int history_update_favorite_record(const _HISTORY_FAVORITE_RECORD *record);
    int history_get_favorite_record_by_movieId(const _HISTORY_FAVORITE_RECORD_KEY *key,
                                               _HISTORY_FAVORITE_RECORD *record);
    int history_get_favorite_record_by_movieId_and_episodeId(const _HISTORY_FAVORITE_RECORD_KEY *key,
                                                             _HISTORY_FAVORITE_RECORD *record);
    int getHistoryListFromFavorite(std::list<uint64_t> *list);
    int getHistoryFavoriteRecordById(uint64_t id, tagGetFavoriteInfoReturn *answer);
    int history_remove_the_specified_favorite_record(const _HISTORY_FAVORITE_RECORD_KEY *key);
    int history_remove_recent_favorite_records();

    // ---- downloaded episodes ----
    int history_update_local_record(const _HISTORY_LOCAL_RECORD *record);
    int history_get_local_record(const _HISTORY_LOCAL_RECORD_KEY *key, _HISTORY_LOCAL_RECORD *record);

    // ---- local files ----
    int history_update_wifi_record(const _HISTORY_WIFI_MOVIE_RECORD *record);
    int history_get_wifi_record(const _HISTORY_WIFI_MOVIE_RECORD_KEY *key, _HISTORY_WIFI_MOVIE_RECORD *record);

    // ---- search keywords ----
    int history_update_search_record(const _HISTORY_SEARCH_MOVIE_RECORD *record);
    int getHistoryListFromSearch(std::list<uint64_t> *list);
    int getHistorySearchRecordById(uint64_t id, tagGetHistoryInfoReturn *answer);
    int history_remove_the_specified_search_record(const _HISTORY_SEARCH_MOVIE_RECORD_KEY *key);
    int history_remove_recent_search_records();

    // Sets bit 0 of remove_bookmark (and clears the second flag) in every
    // row of the four play tables: the sum of the four results, 0 to -4.
    virtual int removeAllHistoryBookmark();

    // The title split at its last blank when the tail is an episode number
    // or a date ("0123456789-" only); an 8-character tail gets dashes after
    // its 4th and 6th characters. Otherwise the episode text is empty.
    static void getHistorySubtitle(const std::string &stored, std::string &title, std::string &episode);
    // The progress texts of the history and favourites screens.
    static std::string getHistoryIndexAndTimeState(uint32_t playSecond, int playState, const std::string &episode);
    static std::string getHistoryTimeState(uint32_t playSecond, int playState);

    // ---- the player's host operations ----
    int GetVodHistoryMovieInfo(VodHistoryParams *p) override;
    int UpdateVodHistoryMovieInfo(VodHistoryParams *p) override;
    int GetFavoriteHistoryMovieInfo(FavoriteHistoryParams *p) override;
    int UpdateFavoriteHistoryMovieInfo(FavoriteHistoryParams *p) override;
    int DeleteFavoriteHistoryMovieInfo(FavoriteHistoryParams *p) override;
    int GetVodLocalHistoryMovieInfo(VodLocalHistoryParams *p) override;
    int UpdateVodLocalHistoryMovieInfo(VodLocalHistoryParams *p) override;
    int GetFileLocalHistoryMovieInfo(FileLocalHistoryParams *p) override;
    int UpdateFileLocalHistoryMovieInfo(FileLocalHistoryParams *p) override;
    int GetTaskLocalHistoryMovieInfo(TaskLocalHistoryParams *p) override;
    int UpdateTaskLocalHistoryMovieInfo(TaskLocalHistoryParams *p) override;
    int GetWebLocalHistoryMovieInfo(WebLocalHistoryParams *p) override;
    int UpdateWebLocalHistoryMovieInfo(WebLocalHistoryParams *p) override;
    int GetPlayerConfigInfo(_PLayerConfigRecord *r) override;
    int UpdatePlayerConfigInfo(_PLayerConfigRecord *r) override;
    int AddAdsRecord(const _AdRecord &r) override;

    // Reports the stored advertisement ids to the advertising dispatch
    // service (called at every return to the foreground).
    virtual void ReqInvalidDeleteAdsRecord();
    // Removes the records and media of the given advertisement ids; deletes
    // the list.
    void DeleteInvalidAdsRecord(std::vector<uint32_t> *ids);

    // The dispatch body for the stored records: ids joined by "!@!",
    // Base64, every "+" written "%+".
    std::string adsDispatchBody() const;

    // ---- earlier versions' history files ----
    int _get_history_records_from_old_versions();
    int _get_history_records_from_old_versions_vod();
    int _get_history_records_from_old_versions_local();
    int _get_history_records_from_old_versions_wifi();
    int _get_history_records_from_old_versions_wifi_34();
    // 1 older form, 2 current form, 0 none, or the task manager's error.
    int is_history_get_old_wifi_records_34();
    static std::string _history_get_old_recent_vod_record_path();
    static std::string _history_get_old_local_record_path();
    static std::string _history_get_old_wifi_record_path();

    // The database's full path.
    static std::string databasePath();
    // The record files (for their users' tests).
    CVWX::CRecord<_PLayerConfigRecord> &playerConfigRecords() { return m_configRecords; }
    CVWX::CRecord<_AdRecord> &adRecords() { return m_adRecords; }

    // A value bound to a statement's parameter.
    struct Bind;
    using Binds = std::vector<Bind>;

private:
    enum class Table { Vod, Favorite, Local, Wifi, Search };

    bool openDatabase();
    void closeDatabase();
    sqlite3_stmt *prepare(const std::string &sql);
    void finalizeAll();
    int exec(const std::string &sql, const Binds &binds);
    bool ensureTable(Table t);
    void moveDamagedAside();
    int writeRow(Table t, const std::string &keyWhere, const Binds &keyBinds, const std::string &insert,
                 const Binds &values);
    template <typename R, typename Reader>
    int readRows(const std::string &sql, const Binds &binds, R *record, Reader reader);
    int getHistoryList(Table t, int limit, std::list<uint64_t> *list);
    int deleteWhere(Table t, const std::string &where, const Binds &binds);
    int deleteAll(Table t);
    void addMissingColumns();
    int _history_set_recent_wifi_records(const _HISTORY_WIFI_MOVIE_RECORD *record, bool pathAsGiven);
    template <typename P> int getFileLike(const std::string &path, P *p, bool signedSecond);
    template <typename P> int updateFileLike(const std::string &path, P *p);

    sqlite3 *m_db = nullptr;
    std::recursive_mutex m_lock;
    std::map<std::string, sqlite3_stmt *> m_statements;
    CVWX::CRecord<_PLayerConfigRecord> m_configRecords;
    CVWX::CRecord<_AdRecord> m_adRecords;
};
