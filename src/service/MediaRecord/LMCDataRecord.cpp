/*
 * Finds, creates and fills the play records of the store. The newEntityWith functions share one
 * lookup, which searches the master context through LMCoreDataHelper and inserts an empty object
 * when nothing matches. The caller then fills the record, from another record with
 * setPropertiesWith or from a dictionary with setValuesForKeysWithDictionary. Nothing here saves:
 * the changes stay in the context until the helper's save is called. LMRegisterRecordClasses must
 * run on a model before its objects are made, since the lookup casts what it finds to these
 * classes.
 */
#include "service/MediaRecord/LMCDataRecord.h"

#include "platform/foundation/strings.h"
#include "platform/store/predicate.h"
#include "service/MediaRecord/LMCoreDataHelper.h"

using namespace platform;

PLATFORM_DEFINE_CLASS(LMCDataBase, ManagedObject)
PLATFORM_DEFINE_CLASS(LMCDataRecord, LMCDataBase)
PLATFORM_DEFINE_CLASS(LMCDataRecordOnline, LMCDataRecord)
PLATFORM_DEFINE_CLASS(LMCDataRecordVodLocal, LMCDataRecord)
PLATFORM_DEFINE_CLASS(LMCDataRecordWifi, LMCDataRecord)

void LMRegisterRecordClasses(ManagedObjectModel &model) {
    // The names must match the model's entities and the names passed to findOrInsert. Without a
    // factory the stored objects would not be of the class that findOrInsert casts to, and no
    // lookup would succeed.
    model.setObjectFactory("LMCDataRecordOnline", [] { return std::make_shared<LMCDataRecordOnline>(); });
    model.setObjectFactory("LMCDataRecordVodLocal", [] { return std::make_shared<LMCDataRecordVodLocal>(); });
    model.setObjectFactory("LMCDataRecordWifi", [] { return std::make_shared<LMCDataRecordWifi>(); });
}

namespace {

// Find or create: the record of location 1 with the key, else a new object
// of the entity in the master context.
template <class T>
std::shared_ptr<T> findOrInsert(const char *entity, const char *format, std::initializer_list<Value> args) {
    auto helper = LMCoreDataHelper::sharedInstance();
    // A format that gives no predicate, or an object of another class, counts as not found and
    // leads to an insertion.
    if (PredicatePtr predicate = Predicate::withFormat(format, args))
        if (auto found = std::dynamic_pointer_cast<T>(helper->firstObjectInEntity(entity, predicate))) return found;
    auto master = helper->masterManagedObjectContext();
    if (!master) return nullptr;
    std::shared_ptr<T> inserted;
    // The insertion runs inside the context's own serialisation. The new object has no key yet:
    // the caller must set the key and location 1, or the next lookup will miss it and insert
    // another.
    master->performAndWait([&] { inserted = master->insertNewObject<T>(entity); });
    return inserted;
}

// Copies key from other: always, or only when other's value is not nil.
void copyAlways(ManagedObject &to, const ManagedObject &from, std::initializer_list<const char *> keys) {
    for (const char *k : keys) to.setValue(k, from.value(k));
}
void copyWhenSet(ManagedObject &to, const ManagedObject &from, std::initializer_list<const char *> keys) {
    for (const char *k : keys) {
        // Read once and tested before writing, so a value already in the target survives when the
        // source has none.
        Value v = from.value(k);
        if (!v.isNil()) to.setValue(k, v);
    }
}

// A text whose characters are the bytes of UTF-8 text, read back as UTF-8.
Value redecoded(const Value &v) {
    // Example: "é" is C3 A9 in UTF-8. Read byte by byte it became the two characters U+00C3 and
    // U+00A9; these give the bytes C3 A9 again, which are valid UTF-8 and become "é". A correct
    // "é" gives the single byte E9, which is not valid UTF-8, so it is left alone.
    if (!v.isString()) return v;
    std::optional<std::string> bytes = latin1Bytes(v.stringValue());
    if (!bytes || !isValidUtf8(*bytes)) return v;
    return Value(std::move(*bytes));
}

} // namespace

std::shared_ptr<LMCDataRecordOnline> LMCDataRecordOnline::newEntityWith(const Value &movieID) {
    return findOrInsert<LMCDataRecordOnline>("LMCDataRecordOnline", "movieID == %@ AND location == %d",
                                             {movieID, Value(1)});
}

std::shared_ptr<LMCDataRecordVodLocal> LMCDataRecordVodLocal::newEntityWith(const Value &movieID,
                                                                           const Value &episodeIndex) {
    // Both parts of the key are compared, so two episodes of one title have separate records.
    return findOrInsert<LMCDataRecordVodLocal>("LMCDataRecordVodLocal",
                                               "movieID == %@ AND episodeIndex == %@ AND location == %d",
                                               {movieID, episodeIndex, Value(1)});
}

std::shared_ptr<LMCDataRecordWifi> LMCDataRecordWifi::newEntityWith(const Value &moviePath) {
    return findOrInsert<LMCDataRecordWifi>("LMCDataRecordWifi", "moviePath == %@ AND location == %d",
                                           {moviePath, Value(1)});
}

void LMCDataRecordOnline::setPropertiesWith(const LMCDataRecordOnline &other) {
    // The play type, finished flag, device type, location and upload mark are not copied. A
    // freshly inserted target therefore still needs its location set.
    copyAlways(*this, other,
               {"movieTitle", "movieID", "movieLength", "movieTiming", "viewType", "charge", "playTime", "playURL",
                "posterURL", "partIndex"});
    copyWhenSet(*this, other,
                {"version", "episodeIndex", "movieType", "chapterName", "copyright", "subMovieID", "dateOnShow"});
}

void LMCDataRecordVodLocal::setPropertiesWith(const LMCDataRecordVodLocal &other) {
    // As with online records, the location, play type, device type and finished flag stay as they
    // are in the target. Here the part index is kept when the source has none, whereas an online
    // copy would clear it.
    copyAlways(*this, other, {"movieID", "movieTitle", "movieTiming", "playTime", "moviePath", "movieLength"});
    copyWhenSet(*this, other, {"episodeIndex", "partIndex"});
}

void LMCDataRecordWifi::setPropertiesWith(const LMCDataRecordWifi &other) {
    copyAlways(*this, other, {"movieTitle", "movieLength", "movieTiming", "playTime", "moviePath"});
    copyWhenSet(*this, other, {"subtitlePath", "subtitleOption"});
}

void LMCDataRecordOnline::setValuesForKeysWithDictionary(const Dictionary &values) {
    struct KeyRow {
        const char *key;
        const char *attribute;
        bool redecode;
    };
    // Keys are matched exactly, so "movieID" would be ignored. Location, upload mark, play type
    // and finished flag have no row and cannot be set through the dictionary.
    static const KeyRow rows[] = {
        {"movieid", "movieID", false},         {"movietitle", "movieTitle", true},
        {"posterurl", "posterURL", false},     {"submovieid", "subMovieID", false},
        {"playtime", "playTime", false},       {"movietiming", "movieTiming", false},
        {"movielength", "movieLength", false}, {"playurl", "playURL", false},
        {"devicetype", "deviceType", false},   {"copyright", "copyright", false},
        {"charge", "charge", false},           {"viewtype", "viewType", false},
        {"version", "version", true},          {"episodeindex", "episodeIndex", false},
        {"movietype", "movieType", false},     {"chaptername", "chapterName", true},
        {"dateonshow", "dateOnShow", false},   {"partindex", "partIndex", false},
    };
    for (const KeyRow &r : rows) {
        auto it = values.find(r.key);
        if (it == values.end()) continue;
        setValue(r.attribute, r.redecode ? redecoded(it->second) : it->second);
    }
}
