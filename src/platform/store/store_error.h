// The errors of the object store: one domain, a code per kind of failure,
// and user information with the reason (kLocalizedDescriptionKey), the store
// file ("path") and SQLite's own result code and message when it gave one
// ("sqliteCode", "sqliteMessage").
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/error.h"

namespace platform {

inline constexpr const char *kStoreErrorDomain = "LumoStoreErrorDomain";

enum StoreErrorCode : int64_t {
    kStoreErrorInvalidModel = 1,      // the model description cannot be used
    kStoreErrorNotADatabase = 2,      // the file is not an SQLite database
    kStoreErrorCorrupt = 3,           // the database fails its integrity check
    kStoreErrorIncompatibleModel = 4, // the file holds another model, or another version of it
    kStoreErrorBusy = 5,              // another connection holds the lock the store needs
    kStoreErrorPermission = 6,        // the file or its folder may not be opened or written
    kStoreErrorIO = 7,                // reading or writing the file failed (also a full disk)
    kStoreErrorNoStore = 8,           // the coordinator holds no store
    kStoreErrorInvalidPredicate = 9,  // a predicate format outside the grammar
    kStoreErrorInvalidRequest = 10,   // an unknown entity or key, or a misused call
    kStoreErrorSQLite = 11,           // any other SQLite failure
};

// A store error with reason as its description and extra user information.
ErrorPtr makeStoreError(StoreErrorCode code, const std::string &reason, Dictionary info = {});

// True for the failures that come from the file's contents (not a database,
// corrupt, another model): the file cannot be used as it is. Busy, permission
// and I/O failures say nothing about the contents.
bool isStoreContentError(const ErrorPtr &error);

} // namespace platform
