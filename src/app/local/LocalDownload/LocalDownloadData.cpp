/*
 * Builds the item models of the local download pages and fills them from the local logic. The
 * factory functions set the identity fields only; load then uses those fields to choose the
 * request and its arguments, so they must be set before it runs. Answers are read by element
 * position, and small helpers turn elements into text, 32-bit numbers or sizes. The watched check
 * repeats the movie request without touching the model.
 */
#include "app/local/LocalDownload/LocalDownloadData.h"

#include "framework/CV/CVProtoCenter.h"

PLATFORM_DEFINE_CLASS(LocalDownloadData, platform::Object)
PLATFORM_DEFINE_CLASS(LocalDownloadFolderData, LocalDownloadData)
PLATFORM_DEFINE_CLASS(LocalDownloadMovieData, LocalDownloadData)

using platform::Array;
using platform::Selector;
using platform::Value;

namespace {

// An answer's element by kind; a nil, short or malformed answer reads as
// the empty text, 0 or NO.
std::string downloadDataText(const Value &answer, size_t i) {
    // Text is taken only from an element that really is a string; a number in that place gives the
    // empty text, not its digits.
    const Value v = answer.at(i);
    return v.isString() ? v.stringValue() : std::string();
}
int32_t downloadDataInt(const Value &answer, size_t i) { return static_cast<int32_t>(answer.at(i).intValue()); }
uint64_t downloadDataSize(const Value &answer, size_t i) { return static_cast<uint64_t>(answer.at(i).intValue()); }

Value downloadDataMovieInfo(int32_t type, int32_t id, int32_t episode) {
    return cv_protoCallGet(Selector("getLocalMovieInfo:"), Value(Array{Value(type), Value(id), Value(episode)}));
}

} // namespace

std::shared_ptr<LocalDownloadFolderData> LocalDownloadFolderData::getLocalFolderDataById(int32_t folderId,
                                                                                         int32_t type) {
    auto folder = std::make_shared<LocalDownloadFolderData>();
    // Neither request is sent here, so making many models for a list costs no queries until load
    // is called on them.
    folder->folderId = folderId;
    folder->type = type;
    return folder;
}

void LocalDownloadFolderData::load() {
    if (loaded) return;
    // Marked before the request, so a failed answer leaves empty fields that later calls keep; a
    // fresh attempt needs a new model.
    loaded = true;
    if (type == 0) {
        const Value info = downloadDataMovieInfo(0, folderId, 0);
        name = downloadDataText(info, 1);
        totalSize = downloadDataSize(info, 2);
        path = downloadDataText(info, 7);
        // For id -1 the count is left alone, so a value assigned before load survives it.
        if (folderId != -1) movieNumber = downloadDataInt(info, 9);
        status = 3;
    } else {
        const Value info = cv_protoCallGet(Selector("getLocalCVFolderInfo:"), Value(folderId));
        path = downloadDataText(info, 0);
        name = downloadDataText(info, 1);
        if (folderId != -1) movieNumber = downloadDataInt(info, 2);
        status = downloadDataInt(info, 3);
    }
    // Must follow the copying above, since it overrides it. Folder -1 of type 1, for example,
    // takes its path from the answer, but its name and status 3 from here.
    if (folderId == -1) {
        if (type == 2) name = "字幕文件夹";
        else if (type == 1) name = "Wifi文件夹";
        else if (type == 0) name = "USB文件夹";
        status = 3;
        if (type == 0)
            totalSize = static_cast<uint64_t>(cv_protoCallGet(Selector("getLocalTaskFilesTotalSize:"), Value(0)).intValue());
    }
}

std::shared_ptr<LocalDownloadMovieData>
LocalDownloadMovieData::getLocalMovieDataByMovieIdAndSubIndex(int32_t movieId, int32_t subIndex, int32_t type) {
    auto movie = std::make_shared<LocalDownloadMovieData>();
    movie->movieId = movieId;
    movie->episodeId = subIndex;
    movie->type = type;
    return movie;
}

void LocalDownloadMovieData::load() {
    if (loaded) return;
    loaded = true;
    // The episode goes out only for types 4 and 5: type 4, movie 12, episode 3 sends [4, 12, 3],
    // while type 6 with the same fields sends [6, 12, 0].
    const Value info = downloadDataMovieInfo(type, movieId, type == 4 || type == 5 ? episodeId : 0);
    path = downloadDataText(info, 0);
    name = downloadDataText(info, 1);
    totalSize = downloadDataSize(info, 2);
    downloadSize = downloadDataSize(info, 3);
    status = downloadDataInt(info, 4);
    seen = type == 2 ? false : info.at(5).boolValue();
    localTaskId = static_cast<uint32_t>(info.at(6).intValue());
    filePath = downloadDataText(info, 7);
}

bool LocalDownloadMovieData::isWatchedMovie() const {
    const Value info = downloadDataMovieInfo(type, movieId, type == 4 ? episodeId : 0);
    if (type == 2) return false;
    return info.at(5).boolValue();
}
