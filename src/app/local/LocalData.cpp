/*
 * Fills folder and file models with display values fetched through the protocol centre. Both load
 * functions send one request chosen by the item's type and ids, then copy the answer's elements by
 * position into the fields, so the element numbers here must match the order in which the answer
 * is built. The watched check sends the same request but writes nothing back, which lets it be
 * const.
 */
#include "app/local/LocalData.h"

#include "framework/CV/CVProtoCenter.h"

PLATFORM_DEFINE_CLASS(LocalData, platform::Object)
PLATFORM_DEFINE_CLASS(LocalFolderData, LocalData)
PLATFORM_DEFINE_CLASS(LocalMovieData, LocalData)

using platform::Array;
using platform::Value;

namespace {

// An answer's element read by kind; a missing or malformed element reads as
// the empty text, 0 or NO.
std::string localDataText(const Value &answer, size_t i) { return answer.at(i).stringValue(); }
int32_t localDataInt(const Value &answer, size_t i) { return static_cast<int32_t>(answer.at(i).intValue()); }
uint64_t localDataSize(const Value &answer, size_t i) { return static_cast<uint64_t>(answer.at(i).intValue()); }

Value localMovieInfo(int32_t type, int32_t id, int32_t episode) {
    return cv_protoCallGet(platform::Selector("getLocalMovieInfo:"), Value(Array{Value(type), Value(id), Value(episode)}));
}

} // namespace

void LocalFolderData::load() {
    if (loaded) return;
    // Set before the request goes out, so an empty or failed answer also counts as loaded and is
    // not asked for again on the next call.
    loaded = true;
    if (type == 0) {
        const Value info = localMovieInfo(0, folderId, 0);
        name = localDataText(info, 1);
        totalSize = localDataSize(info, 2);
        path = localDataText(info, 7);
        if (folderId != -1) movieNumber = localDataInt(info, 9);
        status = 3;
    } else {
        const Value info = cv_protoCallGet(platform::Selector("getLocalCVFolderInfo:"), Value(folderId));
        path = localDataText(info, 0);
        name = localDataText(info, 1);
        if (folderId != -1) movieNumber = localDataInt(info, 2);
        status = localDataInt(info, 3);
    }
    // Runs after the answer has been copied because it overrides part of it: for folder -1 the
    // fetched name and status are replaced, and for type 0 the size too, while the fetched path
    // stays.
    if (folderId == -1) {
        if (type == 2) name = "字幕文件夹";
        else if (type == 1) name = "Wifi文件夹";
        else if (type == 0) name = "USB文件夹";
        status = 3;
        if (type == 0)
            totalSize = static_cast<uint64_t>(
                cv_protoCallGet(platform::Selector("getLocalTaskFilesTotalSize:"), Value(0)).intValue());
    }
}

void LocalMovieData::load() {
    if (loaded) return;
    loaded = true;
    const bool episodic = type == 4 || type == 5;
    const Value info = localMovieInfo(type, movieId, episodic ? episodeId : 0);
    path = localDataText(info, 0);
    name = localDataText(info, 1);
    totalSize = localDataSize(info, 2);
    downloadSize = localDataSize(info, 3);
    status = localDataInt(info, 4);
    seen = type == 2 ? false : info.at(5).boolValue();
    localTaskId = static_cast<uint32_t>(info.at(6).intValue());
    filePath = localDataText(info, 7);
}

bool LocalMovieData::isWatchedMovie() const {
    const Value info = localMovieInfo(type, movieId, type == 4 ? episodeId : 0);
    if (type == 2) return false;
    return info.at(5).boolValue();
}
