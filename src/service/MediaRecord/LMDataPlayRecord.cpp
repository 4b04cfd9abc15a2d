/*
 * Supplies the latest title for the play-record list and keeps the two upload flags. The title is
 * fetched anew from the master context on each read, which overwrites whatever
 * setLattestPlayRecordName stored. The flags live in the user defaults under separate keys, so
 * they outlast the objects.
 */
#include "service/MediaRecord/LMDataPlayRecord.h"

#include "platform/foundation/environment.h"
#include "platform/store/predicate.h"
#include "service/MediaRecord/LMCoreDataHelper.h"

using namespace platform;

PLATFORM_DEFINE_CLASS(LMDataPlayRecord, LMDataBaseObject)
PLATFORM_DEFINE_CLASS(CPDataFavoriteRecord, LMDataBaseObject)

namespace {
void writeDefault(const char *key, bool value) {
    UserDefaults::standard().setObject(key, Value(value));
    UserDefaults::standard().synchronize();
}
} // namespace

LMString LMDataPlayRecord::lattestPlayRecordName() {
    ManagedObjectPtr latest;
    if (auto master = LMCoreDataHelper::sharedInstance()->masterManagedObjectContext()) {
        master->performAndWait([&] {
            // Fetches the parent entity, so online, downloaded and Wi-Fi records compete in one
            // sorted list.
            FetchRequest request("LMCDataRecord");
            request.predicate = Predicate::withFormat("location == %d", {Value(1)});
            // Both sorts are descending: of two records with play time 1000 and play types 1 and
            // 2, the second wins.
            request.sortDescriptors = {{"playTime", false}, {"playType", false}};
            request.fetchLimit = 1;
            auto results = master->executeFetch(request);
            if (!results.empty()) latest = results.front();
        });
    }
    if (!latest) {
        lattestPlayRecordName_ = "";
    } else {
        Value title = latest->value("movieTitle");
        // A record without a text title gives nil, which differs from the "" of an empty history.
        lattestPlayRecordName_ = title.isString() ? LMString(title.stringValue()) : std::nullopt;
    }
    return lattestPlayRecordName_;
}

bool LMDataPlayRecord::uploadFailed() const { return UserDefaults::standard().boolForKey("PlayRecordUploadFailed"); }
void LMDataPlayRecord::setUploadFailed(bool failed) { writeDefault("PlayRecordUploadFailed", failed); }

bool CPDataFavoriteRecord::uploadFailed() const {
    return UserDefaults::standard().boolForKey("FavoriteRecordUploadFailed");
}
void CPDataFavoriteRecord::setUploadFailed(bool failed) { writeDefault("FavoriteRecordUploadFailed", failed); }
