// The items of the local downloads page and of the folder page: a folder
// (LocalDownloadFolderData) or a single file, download or episode
// (LocalDownloadMovieData). A page makes a model with its identity only (item
// type and ids from the local logic's list answer); load fills the display
// fields from the local logic once. A model is a snapshot: load never runs
// twice, so a page that wants fresh values makes a new model with the same
// identity. The models keep no views and store nothing themselves.
//
// Item types are the local logic's list types: 0 USB files (and USB
// sub-folders), 1 Wi-Fi files, 2 subtitle files, 3 series folders, 4 episodes
// of a series folder, 5 single titles, 6 PC-share downloads, 7 cloud
// downloads, 8 a list that holds nothing, 9 desktop-player files. Status: 0
// waiting, 1 downloading, 2 paused, 3 finished, 4 failed, 6 a series folder
// none of whose episodes downloads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/object.h"

class LocalDownloadData : public platform::Object {
    PLATFORM_DECLARE_CLASS(LocalDownloadData)
public:
    // Marked for deletion; the pages neither set nor read it.
    bool bDeletedMark = false;
};

class LocalDownloadFolderData : public LocalDownloadData {
    PLATFORM_DECLARE_CLASS(LocalDownloadFolderData)
public:
    // The series' title id (type 3), a USB sub-folder's node id (type 0), or
    // -1 for a fixed folder (the USB, Wi-Fi or subtitle folder).
    int32_t folderId = 0;
    int32_t type = 0;
    int32_t movieNumber = 0;
    int32_t status = 0;
    bool loaded = false;
    std::string path;
    std::string name;
    uint64_t totalSize = 0;

    // A new, unloaded folder with its identity.
    static std::shared_ptr<LocalDownloadFolderData> getLocalFolderDataById(int32_t folderId, int32_t type);
    // Type 0 reads getLocalMovieInfo: [0, id, 0] (name 1, size 2, path 7,
    // count 9 unless fixed, status 3); other types getLocalCVFolderInfo:
    // (path 0, name 1, count 2 unless fixed, status 3). A fixed folder is
    // named by its type, has status 3 and keeps the count the page gave it;
    // the USB folder's size is its list's total.
    void load();
};

class LocalDownloadMovieData : public LocalDownloadData {
    PLATFORM_DECLARE_CLASS(LocalDownloadMovieData)
public:
    int32_t status = 0;
    bool seen = false;
    // The title id (types 4 and 5), else the node id.
    int32_t movieId = 0;
    // The episode index (types 4 and 5), else 0.
    int32_t episodeId = 0;
    bool loaded = false;
    uint32_t localTaskId = 0;
    uint64_t totalSize = 0;
    uint64_t downloadSize = 0;
    int32_t type = 0;
    std::string path;     // the stored poster path, may be empty
    std::string name;     // the file or title name
    std::string filePath; // the folder holding the file; the full path is filePath + name
    std::string fileCid;  // set by the pages from the list answer, not by load
    uint32_t downloadSpeed = 0; // nothing fills it

    static std::shared_ptr<LocalDownloadMovieData> getLocalMovieDataByMovieIdAndSubIndex(int32_t movieId,
                                                                                         int32_t subIndex, int32_t type);
    // getLocalMovieInfo: with [type, movieId, episodeId] for types 4 and 5,
    // else [type, movieId, 0]: poster 0, name 1, sizes 2 and 3, status 4,
    // seen 5 (never for type 2), task id 6, file location 7.
    void load();
    // The watched flag asked afresh ([type, movieId, episodeId] for type 4
    // only, episode 0 otherwise); the model stays as it is.
    bool isWatchedMovie() const;
};
