#include "logic/CHistory.h"

#include <string>

#include "platform/foundation/value.h"
#include "service/Player/LMAdapterPlayerToPlayRecord.h"

void removeLocalVodPlayRecordWithMovieID(int32_t movieID, int32_t episodeIndex) {
    LMAdapterLocalToPlayRecord::removeLocalVodPlayRecordWithMovieID(movieID, episodeIndex);
}

void removeLocalWifiPlayRecordWithMoviePath(const char *moviePath) {
    // A null path is no text at all: the door ignores it like an empty one.
    platform::Value path = moviePath ? platform::Value(std::string(moviePath)) : platform::Value();
    LMAdapterLocalToPlayRecord::removeLocalWifiPlayRecordWithMoviePath(path);
}
