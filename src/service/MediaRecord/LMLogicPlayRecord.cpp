/*
 * Keeps the member's play records in the managed object store and brings them in line with the
 * cloud history. An add looks a record up by its key, updates or inserts it, stamps the fields the
 * queries rely on and saves; online records are also reported to the server when a member is
 * logged in. Reports that fail or cannot be sent leave the record with upload 0, and
 * uploadPlayRecordsCache sends those before it asks for the server's list, which then replaces the
 * records already uploaded. Results reach the user interface as notifications and as flags on the
 * shared LMDataPlayRecord. The rest imports rows of an older SQLite history file, play records and
 * favourites, into the same store.
 */
#include "service/MediaRecord/LMLogicPlayRecord.h"

#include <sqlite3.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "platform/foundation/date.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/strings.h"
#include "service/Basic/LMDebug.h"
#include "service/Basic/NSDictionary+Utilities.h"
#include "service/Basic/NSNotificationCenter+LM.h"
#include "service/Basic/NSString+Validator.h"
#include "service/MediaRecord/LMCDataRecord.h"
#include "service/MediaRecord/LMCoreDataHelper.h"
#include "service/MediaRecord/LMDataPlayRecord.h"
#include "service/MediaRecord/LMInterfacePlayRecord.h"
#include "service/UserManagement/LMDataUser.h"

using namespace platform;

PLATFORM_DEFINE_CLASS(LMLogicPlayRecord, Object)
LM_DEFINE_SHARED_INSTANCE_SLOT(LMLogicPlayRecord)
PLATFORM_DEFINE_CLASS(LMLogicFavoriteRecord, Object)
LM_DEFINE_SHARED_INSTANCE_SLOT(LMLogicFavoriteRecord)

namespace {

// The location value play records are stored and looked up with. A record saved without it would
// be found by none of the lookups, list controllers or deletes here. The favourites import writes
// 2 instead, into another entity.
constexpr int kLocation = 1;

bool isPad() { return Device::current().userInterfaceIdiom() == UserInterfaceIdiom::Pad; }
const char *deviceTypeByIdiom() { return isPad() ? "iPad" : "iPhone"; }

// Whole seconds since 1970; a fraction is dropped, so 1700000000.9 gives 1700000000.
int64_t nowSeconds() { return static_cast<int64_t>(std::floor(Date::now().timeIntervalSince1970())); }

PredicatePtr predicate(std::string_view format, std::initializer_list<Value> args) {
    return Predicate::withFormat(format, args);
}

// A value's number: a number as it is, a text read as a decimal number.
std::optional<double> numeric(const Value &v) {
    if (v.isNumber()) return v.doubleValue();
    // The text is checked before it is converted, so one that fails the check counts as no number
    // at all and cannot take part in a comparison.
    if (v.isString() && isPureFloat(v.stringValue())) return doubleValue(v.stringValue());
    return std::nullopt;
}

// 1 when the position and the length have the same numeric value.
int finishedOf(const Value &timing, const Value &length) {
    // Compares numbers, not representations: a position of 120 and a length of "120" give 1, while
    // 119 of 120 gives 0. When either side has no number the result is 0, so two missing values do
    // not pass for a finished film.
    const auto t = numeric(timing), l = numeric(length);
    return t && l && *t == *l ? 1 : 0;
}

// The record handed in when the lookup by key found nothing and it is itself
// a new object of the context (the adapters make it so): it becomes the
// stored record rather than staying behind as a second, keyless one.
template <class T>
std::shared_ptr<T> orInsert(std::shared_ptr<T> found, const std::shared_ptr<T> &given,
                            const ManagedObjectContextPtr &context, const char *entity) {
    if (found) return found;
    if (given && given->managedObjectContext() == context) return given;
    // A record that belongs to another context, or to none, gets a new and still empty object
    // here. The single adds notice that the stored object differs from the one given and then copy
    // the properties over.
    return context->template insertNewObject<T>(entity);
}

std::shared_ptr<LMDataPlayRecord> listState() { return LMDataPlayRecord::sharedInstance(); }

// The place of the error differs by notification: the single online add passes it as the object,
// while the batch add, the deletes, the clear and the list load pass it as the parameter, with the
// LMLogicPlayRecord itself as the object. An observer has to read the right one.
void post(const char *name, const Value &parameter, const ObjectPtr &object) {
    postNotificationName(name, parameter, object);
}

} // namespace

bool LMLogicPlayRecord::currentUserStateIsLogined() const {
    const auto user = LMDataUser::sharedInstance();
    // Without a user object the answer is "not logged in".
    return user && user->isLogined();
}

// An iPad, or a logged-in member on another device, works in the master context; without a member
// other devices use the background context. The choice is made anew at each call and can change
// with a login or logout, which is why methods that wait for an answer take the context once and
// hand it to their callback.
ManagedObjectContextPtr LMLogicPlayRecord::currentManagedObjectContext() const {
    const auto helper = LMCoreDataHelper::sharedInstance();
    if (isPad() || currentUserStateIsLogined()) return helper->masterManagedObjectContext();
    return helper->backgroundManagedObjectContext();
}

ManagedObjectContextPtr LMLogicPlayRecord::storeContext() const { return currentManagedObjectContext(); }

void LMLogicPlayRecord::save(const ManagedObjectContextPtr &context) const {
    if (!context) return;
    // Waits until the save has run, so a notification posted after this call finds the save
    // already carried out.
    context->performAndWait([&] { context->save(); });
}

namespace {
// Builds the controller shared by the three list variants, which differ in limit and section key.
// Newest play time comes first, and records of the same second are ordered by play type. Without a
// context there is no controller, so callers must expect null.
std::shared_ptr<FetchedResultsController> onlineController(const ManagedObjectContextPtr &context, size_t limit,
                                                           std::optional<std::string> sectionKey) {
    if (!context) return nullptr;
    FetchRequest request("LMCDataRecordOnline");
    request.predicate = predicate("location == %d", {Value(kLocation)});
    request.sortDescriptors = {{"playTime", false}, {"playType", true}};
    request.fetchBatchSize = 20;
    request.fetchLimit = limit;
    return FetchedResultsController::create(request, context, std::move(sectionKey));
}
} // namespace

LMLogicPlayRecord::FRCPtr LMLogicPlayRecord::fetchResultsContollerForPlayRecord() const {
    return onlineController(storeContext(), 30, std::nullopt);
}

LMLogicPlayRecord::FRCPtr LMLogicPlayRecord::fetchResultsContollerForPlayRecordInSections() const {
    return onlineController(storeContext(), 0, std::string("sectionIdentifier"));
}

LMLogicPlayRecord::FRCPtr LMLogicPlayRecord::fetchResultsContollerForPlayMediaRecordInSections() const {
    return onlineController(storeContext(), 30, std::string("sectionIdentifier"));
}

std::vector<ManagedObjectPtr> LMLogicPlayRecord::lattestPlayRecordsWithCount(int32_t count) const {
    const auto context = storeContext();
    // The test for a count of 0 or less has to come before the cast below: a negative count turned
    // into size_t would become a huge limit.
    if (!context || count <= 0) return {};
    FetchRequest request("LMCDataRecordOnline");
    request.predicate = predicate("location == %d", {Value(kLocation)});
    request.sortDescriptors = {{"movieTiming", false}};
    request.fetchLimit = static_cast<size_t>(count);
    std::vector<ManagedObjectPtr> results;
    context->performAndWait([&] { results = context->executeFetch(request); });
    return results;
}

// Sorts a label into chapter name and show date. "12" gives the chapter "第12集" with the date
// "1970-01-01"; a date gives no chapter and itself as the date; other text becomes the chapter
// without a date; an empty or non-text label clears both. Both fields are written in each case, so
// a reused record keeps nothing of its former label. The integer test comes first, so "20140501"
// is episode 20140501 and not a day.
void LMLogicPlayRecord::applyEpisodeLabel(LMCDataRecordOnline &record, const Value &label) {
    const std::string text = label.isString() ? label.stringValue() : std::string();
    if (!text.empty() && isPureInt(text)) {
        record.setChapterName(Value(format("第%d集", {Value(intValue(text))})));
        record.setDateOnShow(Value("1970-01-01"));
    } else if (!text.empty() && isDate(text)) {
        record.setChapterName(Value());
        record.setDateOnShow(Value(text));
    } else if (!text.empty()) {
        record.setChapterName(Value(text));
        record.setDateOnShow(Value());
    } else {
        record.setChapterName(Value());
        record.setDateOnShow(Value());
    }
}

std::shared_ptr<LMCDataRecordOnline> LMLogicPlayRecord::queryOnlineMovieInfoByMovieID(const Value &movieID) const {
    return std::dynamic_pointer_cast<LMCDataRecordOnline>(LMCoreDataHelper::sharedInstance()->firstObjectInEntity(
        "LMCDataRecordOnline", predicate("location == %d AND movieID == %@", {Value(kLocation), movieID})));
}

// The episode index is part of the key, so two episodes under the same movie id are kept as two
// records.
std::shared_ptr<LMCDataRecordVodLocal> LMLogicPlayRecord::queryVodLocalMovieInfoByMovieID(
    const Value &movieID, const Value &episodeIndex) const {
    return std::dynamic_pointer_cast<LMCDataRecordVodLocal>(LMCoreDataHelper::sharedInstance()->firstObjectInEntity(
        "LMCDataRecordVodLocal", predicate("location == %d AND movieID == %@ AND episodeIndex == %@",
                                           {Value(kLocation), movieID, episodeIndex})));
}

std::shared_ptr<LMCDataRecordWifi> LMLogicPlayRecord::queryWifiMovieInfoByMoviePath(const Value &moviePath) const {
    return std::dynamic_pointer_cast<LMCDataRecordWifi>(LMCoreDataHelper::sharedInstance()->firstObjectInEntity(
        "LMCDataRecordWifi", predicate("location == %d AND moviePath == %@", {Value(kLocation), moviePath})));
}

// The meaning of the key depends on the play type: a movie id for 0 and 1, a file path for 2, 4
// and 10. The episode index matters for type 1 alone. An unlisted type finds nothing.
ManagedObjectPtr LMLogicPlayRecord::queryMovieInfoByPlayType(uint32_t playType, const Value &key,
                                                             const Value &episodeIndex) const {
    switch (playType) {
    case 0: return queryOnlineMovieInfoByMovieID(key);
    case 1: return queryVodLocalMovieInfoByMovieID(key, episodeIndex);
    case 2:
    case 4:
    case 10: return queryWifiMovieInfoByMoviePath(key);
    default: return nullptr;
    }
}

// Stores one online record and reports it if a member is logged in. The upload flag of the stored
// record tells whether the server has it, and decides both whether uploadPlayRecordsCache sends it
// again and whether the next list load may replace it.
void LMLogicPlayRecord::addOnlineRecordToPlayRecord(const std::shared_ptr<LMCDataRecordOnline> &record, bool) {
    const auto context = storeContext();
    if (!record || !context) return;
    auto stored = orInsert(queryOnlineMovieInfoByMovieID(record->movieID()), record, context, "LMCDataRecordOnline");
    if (!stored) return;

    // The time and the split label are set on the record handed in before its properties are
    // copied, so that the stored object receives them too. If both are the same object, no copy is
    // needed.
    record->setPlayTime(Value(nowSeconds()));
    // On entry dateOnShow carries the raw label, for instance "5"; afterwards it holds a date or
    // nil, and the chapter name holds the readable form.
    applyEpisodeLabel(*record, record->dateOnShow());
    const int finished = finishedOf(record->movieTiming(), record->movieLength());
    if (stored != record) stored->setPropertiesWith(*record);
    stored->setPlayType(Value(0));
    stored->setDeviceType(Value(deviceTypeByIdiom()));
    stored->setLocation(Value(kLocation));
    stored->setIsFinished(Value(finished));

    if (currentUserStateIsLogined()) {
        // The callback runs later on the run loop, so it holds this object, the stored record and
        // the context it was found with. A logout or login in the meantime therefore does not move
        // the save to another context.
        auto self = std::static_pointer_cast<LMLogicPlayRecord>(shared_from_this());
        uploadRecords({record}, [self, stored, context](const ErrorPtr &error) {
            // Whether the report succeeded is known only now, so the record is saved here and not
            // before the request. A failed report saves it as well, with upload 0, and nothing of
            // the add is lost.
            stored->setUpload(Value(!error));
            if (error) listState()->setUploadFailed(true);
            self->save(context);
            if (!error) listState()->setUploadFailed(false);
            post(kLMLogicPlayRecordDidFinishAddMediaRecord, Value(), error);
        });
        return;
    }
    // Without a member nothing can be reported. The record is saved as waiting, and a later
    // uploadPlayRecordsCache working in the same context picks it up.
    stored->setUpload(Value(false));
    listState()->setUploadFailed(true);
    save(context);
    post(kLMLogicPlayRecordDidFinishAddMediaRecord, Value(), nullptr);
}

// Same pattern as the online add, but keyed by movie id and episode index and kept on the device:
// nothing is reported, and the save and the notification follow at once.
void LMLogicPlayRecord::addLocalRecordToPlayRecord(const std::shared_ptr<LMCDataRecordVodLocal> &record, bool) {
    const auto context = storeContext();
    if (!record || !context) return;
    auto stored = orInsert(queryVodLocalMovieInfoByMovieID(record->movieID(), record->episodeIndex()), record, context,
                           "LMCDataRecordVodLocal");
    if (!stored) return;
    // Read once, so that the record handed in and the stored one carry the same second.
    const int64_t now = nowSeconds();
    record->setPlayTime(Value(now));
    const int finished = finishedOf(record->movieTiming(), record->movieLength());
    if (stored != record) stored->setPropertiesWith(*record);
    stored->setPlayType(Value(1));
    stored->setLocation(Value(kLocation));
    stored->setIsFinished(Value(finished));
    stored->setPlayTime(Value(now));
    save(context);
    post(kLMLogicPlayRecordDidFinishAddNimboRecord, Value(), nullptr);
}

// Keyed by the file path and, like the downloaded records, not reported to the server. The stored
// play type is 2 whatever type the record came with, although lookups for types 4 and 10 search
// the same entity.
void LMLogicPlayRecord::addWifiRecordToPlayRecord(const std::shared_ptr<LMCDataRecordWifi> &record, bool) {
    const auto context = storeContext();
    if (!record || !context) return;
    auto stored = orInsert(queryWifiMovieInfoByMoviePath(record->moviePath()), record, context, "LMCDataRecordWifi");
    if (!stored) return;
    const int64_t now = nowSeconds();
    record->setPlayTime(Value(now));
    const int finished = finishedOf(record->movieTiming(), record->movieLength());
    if (stored != record) stored->setPropertiesWith(*record);
    stored->setPlayType(Value(2));
    stored->setLocation(Value(kLocation));
    stored->setIsFinished(Value(finished));
    stored->setPlayTime(Value(now));
    save(context);
    post(kLMLogicPlayRecordDidFinishAddWifiRecord, Value(), nullptr);
}

// Sorts a mixed list by class, stores the records in one pass and then reports the online ones.
// Objects of other classes are passed over. The online records are collected as stored objects, so
// the callbacks below change what is in the context rather than the caller's copy.
void LMLogicPlayRecord::addRecordsToPlayRecord(const std::vector<ObjectPtr> &records) {
    const auto context = storeContext();
    if (!context) return;
    auto helper = LMCoreDataHelper::sharedInstance();
    std::vector<std::shared_ptr<LMCDataRecordOnline>> online;
    for (const ObjectPtr &o : records) {
        if (auto r = std::dynamic_pointer_cast<LMCDataRecordOnline>(o)) {
            auto s = std::dynamic_pointer_cast<LMCDataRecordOnline>(helper->firstObjectInEntity(
                "LMCDataRecordOnline", predicate("location == %d AND movieID == %@ ", {Value(kLocation), r->movieID()})));
            s = orInsert(s, r, context, "LMCDataRecordOnline");
            if (!s) continue;
            s->setPlayType(Value(0));
            s->setDeviceType(Value(deviceTypeByIdiom()));
            s->setLocation(Value(kLocation));
            online.push_back(s);
        } else if (auto r = std::dynamic_pointer_cast<LMCDataRecordVodLocal>(o)) {
            auto s = orInsert(queryVodLocalMovieInfoByMovieID(r->movieID(), r->episodeIndex()), r, context,
                              "LMCDataRecordVodLocal");
            if (!s) continue;
            if (s != r) s->setPropertiesWith(*r);
            s->setPlayType(Value(1));
            s->setLocation(Value(kLocation));
        } else if (auto r = std::dynamic_pointer_cast<LMCDataRecordWifi>(o)) {
            auto s = std::dynamic_pointer_cast<LMCDataRecordWifi>(helper->firstObjectInEntity(
                "LMCDataRecordWifi", predicate("location == %d AND moviePath == %@ ", {Value(kLocation), r->moviePath()})));
            s = orInsert(s, r, context, "LMCDataRecordWifi");
            if (!s) continue;
            if (s != r) s->setPropertiesWith(*r);
            s->setLocation(Value(kLocation));
            s->setPlayType(Value(2));
        }
    }
    // Without a member the batch ends with one save; no report is sent and no notification is
    // posted.
    if (!currentUserStateIsLogined()) {
        save(context);
        return;
    }
    auto self = std::static_pointer_cast<LMLogicPlayRecord>(shared_from_this());
    // A record whose report failed stays waiting (saved with upload 0), as a
    // single add leaves it; the batch's other records are kept.
    for (const auto &record : online) {
        // One call per record, so the callback knows which record its answer belongs to. Observers
        // accordingly get one notification per online record, not one for the batch.
        uploadRecords({record}, [self, context, record](const ErrorPtr &error) {
            if (error) {
                record->setUpload(Value(false));
                listState()->setUploadFailed(true);
                self->save(context);
                post(kLMLogicPlayRecordDidFinishAddRecords, Value(error), self);
                return;
            }
            // The member may have logged out while the report was under way; the notification is
            // posted regardless.
            if (self->currentUserStateIsLogined()) self->save(context);
            post(kLMLogicPlayRecordDidFinishAddRecords, Value(), self);
        });
    }
    // With online records the saving is left to their callbacks. A batch of downloaded and Wi-Fi
    // records alone gets no callback, so without this line its changes would stay unsaved.
    if (online.empty()) save(context);
}

// For a logged-in member the server comes first: the local objects go only after it has confirmed,
// and an error leaves them in place, so the list does not hide records the cloud still has.
// Without a member the local delete is the whole job.
void LMLogicPlayRecord::deletePlayRecords(const std::vector<ObjectPtr> &records) {
    const auto context = storeContext();
    auto self = std::static_pointer_cast<LMLogicPlayRecord>(shared_from_this());
    // Captures the list and the context by value because it may run after this method has
    // returned. Entries that are not managed objects are skipped.
    auto deleteLocally = [context, records] {
        if (!context) return;
        context->performAndWait([&] {
            for (const ObjectPtr &o : records)
                if (auto m = std::dynamic_pointer_cast<ManagedObject>(o)) context->deleteObject(m);
        });
    };
    if (!currentUserStateIsLogined()) {
        deleteLocally();
        save(context);
        post(kLMLogicPlayRecordDidFinishDeleteRecord, Value(), self);
        return;
    }
    LMInterfacePlayRecord::sharedInstance()->deletePlayRecords(
        records, [self, context, records, deleteLocally](const ErrorPtr &error) {
            if (error) {
                post(kLMLogicPlayRecordDidFinishDeleteRecord, Value(error), self);
                return;
            }
            if (self->currentUserStateIsLogined()) {
                deleteLocally();
                const auto state = listState();
                // The known total is lowered by the number of records handed in, so a total of 40
                // and a list of 3 leave 37 without asking the server again.
                state->setPlayRecordTotalNum(state->playRecordTotalNum() - static_cast<int32_t>(records.size()));
                self->save(context);
            }
            post(kLMLogicPlayRecordDidFinishDeleteRecord, Value(), self);
        });
}

// Clears online records only; downloaded and Wi-Fi records stay. With a member the server's
// history is cleared first, and on an error, or after a logout in the meantime, the local records
// are left alone. The notification is posted in each of these cases.
void LMLogicPlayRecord::deleteAllPlayRecords() {
    const auto context = storeContext();
    auto self = std::static_pointer_cast<LMLogicPlayRecord>(shared_from_this());
    auto deleteAll = [self, context] {
        LMCoreDataHelper::sharedInstance()->deleteObjectsInEntity(
            "LMCDataRecordOnline", predicate("location == %d", {Value(kLocation)}), context);
        self->save(context);
    };
    if (!currentUserStateIsLogined()) {
        deleteAll();
        post(kLMLogicPlayRecordDidFinishDeleteAllRecord, Value(), self);
        return;
    }
    LMInterfacePlayRecord::sharedInstance()->deleteAllPlayRecords(Value(), [self, deleteAll](const ErrorPtr &error) {
        if (!error && self->currentUserStateIsLogined()) deleteAll();
        post(kLMLogicPlayRecordDidFinishDeleteAllRecord, error ? Value(error) : Value(), self);
    });
}

// Empties the local online records alone: unlike deleteAllPlayRecords it sends no request and
// posts no notification, so the member's cloud history is untouched.
void LMLogicPlayRecord::clearPlayRecordsCache() {
    const auto context = storeContext();
    LMCoreDataHelper::sharedInstance()->deleteObjectsInEntity(
        "LMCDataRecordOnline", predicate("location == %d", {Value(kLocation)}), context);
    save(context);
}

void LMLogicPlayRecord::deleteVodLocalRecordByMovieID(const Value &movieID, const Value &episodeIndex) {
    // Looks first, so that a miss costs neither a delete nor a save. The delete below works by
    // predicate and thus covers every record with this key, not just the one found.
    if (!queryVodLocalMovieInfoByMovieID(movieID, episodeIndex)) return;
    const auto context = storeContext();
    LMCoreDataHelper::sharedInstance()->deleteObjectsInEntity(
        "LMCDataRecordVodLocal",
        predicate("location == %d AND movieID == %@ AND episodeIndex == %@", {Value(kLocation), movieID, episodeIndex}),
        context);
    save(context);
}

void LMLogicPlayRecord::deleteWifiRecordByMoviePath(const Value &moviePath) {
    if (!queryWifiMovieInfoByMoviePath(moviePath)) return;
    const auto context = storeContext();
    LMCoreDataHelper::sharedInstance()->deleteObjectsInEntity(
        "LMCDataRecordWifi", predicate("location == %d AND moviePath == %@", {Value(kLocation), moviePath}), context);
    save(context);
}

// True for a "tv" record whose episode index lies in 0 to 9999, both ends included. Index 12 of a
// "tv" record passes; -1, 10000 or another movie type does not.
bool LMLogicPlayRecord::episodeIndexIsLeagle(const LMCDataRecordOnline &record) {
    const Value type = record.movieType();
    if (!type.isString() || type.stringValue() != "tv") return false;
    const int32_t index = static_cast<int32_t>(record.episodeIndex().intValue());
    return index >= 0 && index <= 9999;
}

// ---- cloud synchronisation ----

void LMLogicPlayRecord::uploadRecords(const std::vector<std::shared_ptr<LMCDataRecordOnline>> &records,
                                      const std::function<void(const ErrorPtr &)> &block) {
    const auto client = LMInterfacePlayRecord::sharedInstance();
    // Sends one request per record with the same block, so the block runs once per record. A
    // caller that passes several must count the answers itself, as uploadPlayRecordsCache does.
    for (const auto &record : records) {
        // A null record is still passed on: the client answers it with its missing-record error,
        // which keeps the number of answers equal to the number of records.
        const Value viewType = record ? record->viewType() : Value();
        client->uploadRecords(record, "report", record ? static_cast<int32_t>(record->charge().intValue()) : 0,
                              viewType.isString() ? std::optional<std::string>(viewType.stringValue()) : std::nullopt,
                              block);
    }
}

// First step of a synchronisation: reports the waiting records, newest first, and then loads the
// list. The reports have to come first so that the list fetched afterwards can already contain
// them.
void LMLogicPlayRecord::uploadPlayRecordsCache() {
    const auto context = storeContext();
    std::vector<std::shared_ptr<LMCDataRecordOnline>> waiting;
    if (context) {
        FetchRequest request("LMCDataRecordOnline");
        request.predicate = predicate("location == %d AND upload == %@", {Value(kLocation), Value(false)});
        request.sortDescriptors = {{"playTime", false}};
        context->performAndWait([&] {
            for (const ManagedObjectPtr &o : context->executeFetch(request))
                if (auto r = std::dynamic_pointer_cast<LMCDataRecordOnline>(o)) waiting.push_back(r);
        });
    }
    // With nothing waiting there is no report whose answer could start the list load, so it is
    // started here.
    if (waiting.empty()) {
        listState()->setUploadFailed(false);
        requestPlayRecordList(150);
        return;
    }
    // When every report has ended and none succeeded, no list request
    // follows: the list observers are told so once, with the first error.
    struct Run {
        size_t left = 0;
        bool anySucceeded = false;
        ErrorPtr firstError;
    };
    auto run = std::make_shared<Run>();
    // The count is set before the first request goes out, since the answers count it down. The
    // struct is shared because the callbacks outlive this method.
    run->left = waiting.size();
    auto self = std::static_pointer_cast<LMLogicPlayRecord>(shared_from_this());
    uploadRecords(waiting, [self, run](const ErrorPtr &error) {
        if (error) {
            listState()->setUploadFailed(true);
            if (!run->firstError) run->firstError = error;
        } else {
            run->anySucceeded = true;
            listState()->setUploadFailed(false);
            // A list request follows each successful report, so the list keeps up with what the
            // server has accepted so far.
            self->requestPlayRecordList(150);
        }
        // With three reports left goes 3, 2, 1, 0 and the test holds at the last answer alone. If
        // one of them succeeded, the list request it started posts the notification instead.
        if (--run->left == 0 && !run->anySucceeded)
            post(kLMLogicPlayRecordDidFinishLoadRecordList, Value(run->firstError), self);
    });
}

// Loads the server's list into the store. The refreshing flag is set before the request and
// cleared first thing in the answer, so it falls on success, on error and after a logout alike.
void LMLogicPlayRecord::requestPlayRecordList(int32_t size) {
    listState()->setPlayRecordRefreshing(true);
    auto self = std::static_pointer_cast<LMLogicPlayRecord>(shared_from_this());
    LMInterfacePlayRecord::sharedInstance()->getPlayRecords(
        size, [self](const ErrorPtr &error, uint32_t count, const std::optional<std::string> &file) {
            const auto state = listState();
            state->setPlayRecordRefreshing(false);
            // After a logout the answer belongs to a member who is gone: the store, the total and
            // the failed flag are left as they are, and observers are merely told that the load
            // has ended.
            if (!self->currentUserStateIsLogined()) {
                post(kLMLogicPlayRecordDidFinishLoadRecordList, error ? Value(error) : Value(), self);
                return;
            }
            if (!error) {
                const auto context = self->storeContext();
                // Only uploaded records make way for the new list; those still waiting exist
                // nowhere but here and must survive. The delete runs after a successful answer, so
                // a failed load keeps the old list, and before the import, which marks its records
                // as uploaded and would otherwise lose them again.
                LMCoreDataHelper::sharedInstance()->deleteObjectsInEntity(
                    "LMCDataRecordOnline",
                    predicate("location == %d AND upload == %@", {Value(kLocation), Value(true)}), context);
                self->processPlayRecordJSONDataRecordsIntoCoreData(file.value_or(std::string()));
                state->lattestPlayRecordName();
                state->setPlayRecordTotalNum(static_cast<int32_t>(count));
                state->setPlayRecordFailed(false);
            } else {
                state->setPlayRecordFailed(true);
            }
            post(kLMLogicPlayRecordDidFinishLoadRecordList, error ? Value(error) : Value(), self);
        });
}

namespace {

// The merge map of one record of the member's list by its "viewtype"; keys
// absent from the record stay absent.
Dictionary mergeMapOf(const Dictionary &r) {
    Dictionary m;
    // Copies a value under a new name. A nil value is treated like an absent key, so it cannot
    // overwrite what a stored record already has.
    auto copy = [&](const char *to, const char *from) {
        auto it = r.find(from);
        if (it != r.end() && !it->second.isNil()) m[to] = it->second;
    };
    // Turns a number counted from 1 into one counted from 0: 5 becomes 4 and 1 becomes 0. A value
    // of 0 or below stays as it is, so no index becomes -1 here. An absent key stays absent rather
    // than becoming 0.
    auto lessOne = [&](const char *to, const char *from) {
        if (r.find(from) == r.end()) return;
        int64_t v = integerForKey(r, from);
        m[to] = Value(static_cast<long long>(v > 0 ? v - 1 : v));
    };
    // The kind decides which field holds the id: "videoid" for short, "albumid" for music,
    // "movieid" for long. Another kind, or a missing one, gets just the common fields below and no
    // id, and the import then skips the record.
    const Value viewType = objectNotNullForKey(r, "viewtype");
    const std::string kind = viewType.isString() ? viewType.stringValue() : std::string();
    if (kind == "short") {
        copy("movieid", "videoid");
        copy("playurl", "vodurl");
        copy("movielength", "videolength");
        copy("posterurl", "imgshot");
    } else if (kind == "music") {
        copy("movieid", "albumid");
        copy("playurl", "vodurl");
        copy("movielength", "movielength");
        copy("posterurl", "imgshot");
    } else if (kind == "long") {
        copy("movieid", "movieid");
        copy("playurl", "vodaddress");
        lessOne("episodeindex", "episodeid");
        copy("submovieid", "subid");
        copy("movielength", "movielength");
        copy("version", "version");
        copy("movietype", "movietype");
        copy("chaptername", "chaptername");
        copy("dateonshow", "dateonshow");
        copy("posterurl", "bigposter");
        lessOne("partindex", "partindex");
    }
    for (const char *key : {"viewtype", "playtime", "movietiming", "movietitle", "devicetype", "charge"})
        copy(key, key);
    return m;
}

} // namespace

// Merges the answer file into the store record by record: a known movie id updates its record, a
// new one is inserted. One save at the end covers the whole list.
void LMLogicPlayRecord::processPlayRecordJSONDataRecordsIntoCoreData(const std::string &answerFile) {
    const auto context = storeContext();
    if (!context) return;
    Value list;
    {
        std::ifstream in(answerFile, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // A file that cannot be opened or parsed, or that holds something other than an array,
        // counts as an empty list: the loop does nothing and the save below still runs.
        if (!in || !parsePropertyList(text.str(), list) || !list.isArray()) list = Value(Array());
    }
    for (const Value &entry : list.arrayValue()) {
        if (!entry.isDictionary()) continue;
        const Dictionary m = mergeMapOf(entry.dictionaryValue());
        // A record that yields no movie id (an unknown kind, or the id
        // missing) cannot be matched to a title: it is skipped.
        const auto id = m.find("movieid");
        if (id == m.end() || id->second.isNil()) continue;
        auto stored = queryOnlineMovieInfoByMovieID(id->second);
        if (!stored) stored = context->insertNewObject<LMCDataRecordOnline>("LMCDataRecordOnline");
        if (!stored) continue;
        const auto timing = m.find("movietiming"), length = m.find("movielength");
        const int finished = finishedOf(timing == m.end() ? Value() : timing->second,
                                        length == m.end() ? Value() : length->second);
        // Only the keys in the map are written, so fields the server did not send keep their
        // stored values. The fixed fields are set afterwards and therefore win over the list.
        stored->setValuesForKeysWithDictionary(m);
        stored->setLocation(Value(kLocation));
        stored->setPlayType(Value(0));
        stored->setIsFinished(Value(finished));
        // What comes from the server needs no report. This also lets the next list load remove the
        // record if the member has deleted it elsewhere.
        stored->setUpload(Value(true));
    }
    save(context);
}

// ---- the older history database ----

std::string LMLogicPlayRecord::historyDatabasePath() { return AppFolders::caches() + "/tmp/history_play.db"; }

std::string LMLogicPlayRecord::viewTypeByDetailURL(const std::string &detailURL) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t slash = detailURL.find('/', start);
        parts.push_back(detailURL.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    const std::string part = parts.size() > 4 ? parts[4] : std::string();
    LMLog("detailType:%@", {parts.size() > 4 ? Value(part) : Value()});
    if (part == "detail") return "long";
    if (part == "video_detail") return "short";
    return "music";
}

namespace {

// One row's columns by name (the names are looked up once per query).
class Row {
public:
    // The statement must already be prepared. Values are read from the statement's current row
    // when asked for, so one Row serves the whole query and its values change with each step.
    explicit Row(sqlite3_stmt *stmt) : stmt_(stmt) {
        for (int i = 0, n = sqlite3_column_count(stmt_); i < n; ++i) {
            const char *c = sqlite3_column_name(stmt_, i);
            names_.emplace_back(c ? c : "");
        }
    }
    int index(std::string_view name) const {
        for (size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == name) return static_cast<int>(i);
        return -1;
    }
    // Nil for an unknown column as well as for an SQL NULL, so a history file with fewer columns
    // can still be read.
    Value text(const char *name) const {
        const int i = index(name);
        if (i < 0) return Value();
        const unsigned char *t = sqlite3_column_text(stmt_, i);
        // The length is asked for after the text, as SQLite requires, because fetching the text
        // may convert the value and change its size.
        return t ? Value(std::string(reinterpret_cast<const char *>(t), sqlite3_column_bytes(stmt_, i))) : Value();
    }
    int64_t int64(const char *name) const {
        const int i = index(name);
        // An unknown column reads as 0, the same number SQLite gives for NULL, so a caller cannot
        // tell the two from a stored 0.
        return i < 0 ? 0 : sqlite3_column_int64(stmt_, i);
    }

private:
    // Borrowed: eachRow finalizes the statement, and a Row must not be used after that.
    sqlite3_stmt *stmt_;
    std::vector<std::string> names_;
};

// Opens the database read only and runs the query over each row; false
// (after "the error code is %d") when the query cannot run.
bool eachRow(const std::string &path, const char *sql, const std::function<void(const Row &)> &fn) {
    sqlite3 *db = nullptr;
    // Read only, so a missing file is not created and simply makes the import return false.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed all
        // the same; closing a null handle does nothing.
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        LMLog("the error code is %d", {Value(sqlite3_errcode(db))});
        sqlite3_close(db);
        return false;
    }
    int rc;
    const Row row(stmt);
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) fn(row);
    // An error in the middle is logged, but the result stays true: the rows already handed out
    // have been processed, and the caller goes on to save them.
    if (rc != SQLITE_DONE) LMLog("the error code is %d", {Value(sqlite3_errcode(db))});
    // The statement goes before the connection, since sqlite3_close refuses to close a database
    // that still has unfinalized statements.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return true;
}

} // namespace

// Imports the older play history. Rows whose movie id is already stored update that record, others
// are inserted, and a single save follows the last row. If the query cannot run, neither the store
// nor the upload flag is touched.
void LMLogicPlayRecord::processSqliteDataIntoCoreData() {
    const auto context = storeContext();
    if (!context) return;
    LMLogBatch lines; // several lines per row
    // The lookups by movie id (location 1, in the master context) are
    // answered from one fetch made up front, kept up to date with the
    // records this import adds: a fetch per row would lay every record
    // added so far over each result.
    const auto master = LMCoreDataHelper::sharedInstance()->masterManagedObjectContext();
    std::unordered_map<int64_t, std::shared_ptr<LMCDataRecordOnline>> byMovieID;
    // The index is built at the first row, so an empty table costs no fetch. The flag is set
    // before the master context is checked, so a missing context is not tried again for each row.
    bool indexed = false;
    auto lookup = [&](int64_t movieID) -> std::shared_ptr<LMCDataRecordOnline> {
        if (!indexed) {
            indexed = true;
            if (!master) return nullptr;
            FetchRequest request("LMCDataRecordOnline");
            request.predicate = predicate("location == %d", {Value(kLocation)});
            master->performAndWait([&] {
                for (const ManagedObjectPtr &o : master->executeFetch(request)) {
                    auto r = std::dynamic_pointer_cast<LMCDataRecordOnline>(o);
                    const Value id = r ? r->movieID() : Value();
                    if (id.isInt()) byMovieID.emplace(id.intValue(), r); // the first one, as a fetch of one finds
                }
            });
        }
        const auto it = byMovieID.find(movieID);
        return it == byMovieID.end() ? nullptr : it->second;
    };
    const bool ran = eachRow(historyDatabasePath(), "SELECT * FROM vod_history_table", [&](const Row &row) {
        Dictionary d;
        d["movieid"] = Value(static_cast<long long>(row.int64("movie_id")));
        // A column without a value leaves its key out of the dictionary, so an update does not
        // wipe the field of an existing record.
        if (Value v = row.text("play_url")) d["playurl"] = v;
        if (Value v = row.text("poster_path")) d["posterurl"] = v;
        d["movietiming"] = Value(static_cast<unsigned long long>(row.int64("play_second")));
        d["playtime"] = Value(static_cast<unsigned long long>(row.int64("time")));
        d["episodeindex"] = Value(static_cast<int32_t>(row.int64("episode_index")));
        d["devicetype"] = Value("iPad");
        // A play_state of 2 counts as finished; position and length are not compared here, unlike
        // in the adds.
        const int finished = static_cast<int32_t>(row.int64("play_state")) == 2 ? 1 : 0;

        const int64_t movieID = d["movieid"].intValue();
        auto stored = lookup(movieID);
        if (!stored) {
            stored = context->insertNewObject<LMCDataRecordOnline>("LMCDataRecordOnline");
            if (!stored) return;
            // The index stands for the master context, so a record inserted into the background
            // context is not entered.
            if (context == master) byMovieID.emplace(movieID, stored);
        }

        // The title is "<name> <label>"; a title without a blank is the
        // name alone, and one that starts with a blank names its first word
        // twice.
        const Value titleValue = row.text("title");
        const std::string title = titleValue.isString() ? titleValue.stringValue() : std::string();
        std::vector<std::string> parts;
        // Splits at each blank: "Name 12 x" gives "Name", "12" and "x". The first part becomes the
        // title, the second the label, here chapter "第12集"; further parts are dropped.
        for (size_t start = 0;;) {
            const size_t blank = title.find(' ', start);
            parts.push_back(title.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
            if (blank == std::string::npos) break;
            start = blank + 1;
        }
        Value name = titleValue, label;
        if (parts.size() >= 2) {
            name = Value(parts[0].empty() ? parts[1] : parts[0]);
            label = Value(parts[1]);
        }
        applyEpisodeLabel(*stored, label);
        stored->setValuesForKeysWithDictionary(d);
        // Read after the dictionary has been applied, because the view type is derived from the
        // play URL the row has just set. A record without a text URL ends up as "music".
        const Value playURL = stored->playURL();
        stored->setViewType(Value(viewTypeByDetailURL(playURL.isString() ? playURL.stringValue() : std::string())));
        stored->setMovieTitle(name);
        stored->setLocation(Value(kLocation));
        stored->setPlayType(Value(0));
        stored->setIsFinished(Value(finished));
        // The server has not seen these records, so they are left waiting for
        // uploadPlayRecordsCache, and the shared flag after the loop announces that.
        stored->setUpload(Value(false));
    });
    if (!ran) return;
    listState()->setUploadFailed(true);
    save(context);
}

// ---- favourites ----

ManagedObjectContextPtr LMLogicFavoriteRecord::currentManagedObjectContext() const {
    // Favourites live in the master context regardless of device and login, unlike play records.
    return LMCoreDataHelper::sharedInstance()->masterManagedObjectContext();
}

// Reads the favourites table of the same history file and inserts one MediaRecord object per row,
// without looking for an existing one. The rows share one save at the end, which is skipped when
// the query cannot run.
void LMLogicFavoriteRecord::processSqliteDataIntoCoreData() {
    const auto context = currentManagedObjectContext();
    if (!context) return;
    const bool ran =
        eachRow(LMLogicPlayRecord::historyDatabasePath(), "SELECT * FROM favorite_history_table;", [&](const Row &row) {
            Dictionary d;
            if (Value v = row.text("movie_id")) d["movieid"] = v;
            if (Value v = row.text("episode_index")) d["subMovieID"] = v;
            d["lastplaypos"] = Value(static_cast<int32_t>(row.int64("play_second")));
            if (Value v = row.text("title")) d["moviename"] = v;
            d["lastoperatetime"] = Value(static_cast<unsigned long long>(row.int64("time")));
            d["devicetype"] = Value("pad");
            // Inserting and filling happen together inside the context's own block, so nothing
            // else working through that context sees a half-filled object.
            context->performAndWait([&] {
                const ManagedObjectPtr object = context->insertNewObject("MediaRecord");
                if (!object) return;
                // The values are set by name, so each key of the dictionary has to match an
                // attribute of the MediaRecord entity.
                for (const auto &[key, value] : d) object->setValue(key, value);
                object->setValue("location", Value(2));
            });
        });
    if (!ran) return;
    context->performAndWait([&] { context->save(); });
}
