// The play history's one door (LMLogicPlayRecord): adds or updates the
// record of a playback by its kind, finds records for the player, builds the
// history screen's result controllers, deletes records here and in the
// member's cloud history, keeps the store in step with the cloud list, and
// imports the older history database once. Each finished operation is
// announced with a notification of the LMLogicPlayRecordDidFinish family.
//
// Everything runs on the main thread; the cloud client answers there too.
// The login state is read at each decision and again when a cloud request
// ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/object.h"
#include "platform/store/context.h"
#include "platform/store/fetched_results_controller.h"
#include "service/Base/LMSharedInstance.h"

class LMCDataRecordOnline;
class LMCDataRecordVodLocal;
class LMCDataRecordWifi;

inline constexpr const char *kLMLogicPlayRecordDidFinishLoadRecordList = "LMLogicPlayRecordDidFinishLoadRecordList";
inline constexpr const char *kLMLogicPlayRecordDidFinishAddMediaRecord = "LMLogicPlayRecordDidFinishAddMediaRecord";
inline constexpr const char *kLMLogicPlayRecordDidFinishAddNimboRecord = "LMLogicPlayRecordDidFinishAddNimboRecord";
inline constexpr const char *kLMLogicPlayRecordDidFinishAddWifiRecord = "LMLogicPlayRecordDidFinishAddWifiRecord";
inline constexpr const char *kLMLogicPlayRecordDidFinishAddRecords = "LMLogicPlayRecordDidFinishAddRecords";
inline constexpr const char *kLMLogicPlayRecordDidFinishDeleteRecord = "LMLogicPlayRecordDidFinishDeleteRecord";
inline constexpr const char *kLMLogicPlayRecordDidFinishDeleteAllRecord = "LMLogicPlayRecordDidFinishDeleteAllRecord";

class LMLogicPlayRecord : public platform::Object {
    PLATFORM_DECLARE_CLASS(LMLogicPlayRecord)
    LM_DECLARE_SHARED_INSTANCE(LMLogicPlayRecord)
public:
    using ManagedObjectPtr = platform::ManagedObjectPtr;
    using FRCPtr = std::shared_ptr<platform::FetchedResultsController>;

    bool currentUserStateIsLogined() const;
    // Pad: the master context; otherwise the master context when a member is
    // logged in and the background context when not.
    platform::ManagedObjectContextPtr currentManagedObjectContext() const;

    // Online records of location 1, newest play first (then play type
    // ascending), batch 20: the first limited to 30; the two sectioned ones
    // name "sectionIdentifier", which no record has (one section "").
    FRCPtr fetchResultsContollerForPlayRecord() const;
    FRCPtr fetchResultsContollerForPlayRecordInSections() const;
    FRCPtr fetchResultsContollerForPlayMediaRecordInSections() const;
    // At most count online records, by position reached, highest first.
    std::vector<ManagedObjectPtr> lattestPlayRecordsWithCount(int32_t count) const;

    void addOnlineRecordToPlayRecord(const std::shared_ptr<LMCDataRecordOnline> &record, bool needNotification);
    void addLocalRecordToPlayRecord(const std::shared_ptr<LMCDataRecordVodLocal> &record, bool needNotification);
    void addWifiRecordToPlayRecord(const std::shared_ptr<LMCDataRecordWifi> &record, bool needNotification);
    // Records of the three kinds (anything else skipped); the online ones are
    // reported when a member is logged in.
    void addRecordsToPlayRecord(const std::vector<platform::ObjectPtr> &records);
    void deletePlayRecords(const std::vector<platform::ObjectPtr> &records);
    void deleteAllPlayRecords();
    // Removes the online records from the device (logout); nothing is sent.
    void clearPlayRecordsCache();

    // 0: online by movie id; 1: downloaded episode by movie id and episode
    // index; 2, 4, 10: Wi-Fi file by path; nil for any other play type.
    ManagedObjectPtr queryMovieInfoByPlayType(uint32_t playType, const platform::Value &key,
                                              const platform::Value &episodeIndex) const;
    std::shared_ptr<LMCDataRecordOnline> queryOnlineMovieInfoByMovieID(const platform::Value &movieID) const;
    std::shared_ptr<LMCDataRecordVodLocal> queryVodLocalMovieInfoByMovieID(const platform::Value &movieID,
                                                                           const platform::Value &episodeIndex) const;
    std::shared_ptr<LMCDataRecordWifi> queryWifiMovieInfoByMoviePath(const platform::Value &moviePath) const;
    void deleteVodLocalRecordByMovieID(const platform::Value &movieID, const platform::Value &episodeIndex);
    void deleteWifiRecordByMoviePath(const platform::Value &moviePath);
    // A "tv" record whose episode index lies from 0 to 9999.
    static bool episodeIndexIsLeagle(const LMCDataRecordOnline &record);

    // Cloud synchronisation.
    // Reports each record in order; the block runs once per record.
    void uploadRecords(const std::vector<std::shared_ptr<LMCDataRecordOnline>> &records,
                       const std::function<void(const platform::ErrorPtr &)> &block);
    // Reports every waiting online record, then refreshes the list.
    void uploadPlayRecordsCache();
    // Fetches at most size of the member's records and merges them.
    void requestPlayRecordList(int32_t size);
    // Merges the records of an answer file into the store and saves once.
    void processPlayRecordJSONDataRecordsIntoCoreData(const std::string &answerFile);

    // The older history database (Caches/tmp/history_play.db).
    void processSqliteDataIntoCoreData();
    // The video kind of a detail address: its fifth "/"-part "detail" gives
    // "long", "video_detail" "short", anything else (or none) "music".
    static std::string viewTypeByDetailURL(const std::string &detailURL);
    static std::string historyDatabasePath();

    // The kind's label rule: a whole number gives "第%d集" and the date
    // "1970-01-01", a date keeps the date, other text becomes the label,
    // nil or empty gives neither.
    static void applyEpisodeLabel(LMCDataRecordOnline &record, const platform::Value &label);

private:
    void save(const platform::ManagedObjectContextPtr &context) const;
    platform::ManagedObjectContextPtr storeContext() const;
};

// The favourites of the older history database, imported into "MediaRecord"
// objects of location 2 (each run adds new objects).
class LMLogicFavoriteRecord : public platform::Object {
    PLATFORM_DECLARE_CLASS(LMLogicFavoriteRecord)
    LM_DECLARE_SHARED_INSTANCE(LMLogicFavoriteRecord)
public:
    platform::ManagedObjectContextPtr currentManagedObjectContext() const;
    void processSqliteDataIntoCoreData();
};
