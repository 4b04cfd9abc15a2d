// The item models of the folder-based local screen (LocalViewController):
// a folder (LocalFolderData) or a file, download or episode (LocalMovieData),
// both carrying the deletion mark of edit mode (LocalData). The screen makes
// a model with its identity only (item type and ids); load fills the display
// fields from the local module through the protocol centre the first time it
// runs. Clearing loaded makes the next load fetch again and overwrite every
// field it fills. The models hold no views and store nothing themselves.
//
// Item types are the local module's list types: 0 USB files (and sub-folders),
// 1 Wi-Fi files, 2 subtitle files, 3 series folders, 4 episodes of a series
// folder, 5 single titles, 6 PC-share downloads, 7 cloud downloads, 8 no
// items, 9 files received from the desktop player. Task status: 0 waiting,
// 1 downloading (transferring), 2 paused, 3 finished, 4 failed (5 is shown
// as failed); a folder: 3 for fixed folders and USB sub-folders, a series
// folder's 1 while an episode downloads, else 6.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/object.h"

class LocalData : public platform::Object {
    PLATFORM_DECLARE_CLASS(LocalData)
public:
    // The item is marked for deletion in edit mode.
    bool bDeletedMark = false;
};

class LocalFolderData : public LocalData {
    PLATFORM_DECLARE_CLASS(LocalFolderData)
public:
    // The series' title id (type 3), a USB sub-folder's node id (type 0), or
    // -1 for the three fixed folders (USB, Wi-Fi, subtitles).
    int32_t folderId = 0;
    int32_t type = 0;
    std::string path;
    std::string name;
    int32_t movieNumber = 0;
    int32_t status = 0;
    bool loaded = false;
    uint64_t totalSize = 0;

    // Type 0 asks getLocalMovieInfo: [0, id, 0] (name 1, size 2, path 7,
    // count 9 unless fixed, status 3); other types getLocalCVFolderInfo: with
    // the id (path 0, name 1, count 2 unless fixed, status 3). A fixed
    // folder is named by its type, has status 3 and keeps the count the
    // screen gave it; the USB folder's size is its list's total.
    void load();
};

class LocalMovieData : public LocalData {
    PLATFORM_DECLARE_CLASS(LocalMovieData)
public:
    int32_t type = 0;
    // The title id (types 4 and 5), else the node or task id.
    int32_t movieId = 0;
    // The episode index (types 4 and 5), else 0.
    int32_t episodeId = 0;
    std::string path; // the poster path
    std::string name;
    uint64_t totalSize = 0;
    uint64_t downloadSize = 0;
    int32_t status = 0;
    bool seen = false;
    uint32_t localTaskId = 0;
    std::string filePath;
    // Set by the screen from the list answer (not by load).
    std::string fileCid;
    bool loaded = false;

    // getLocalMovieInfo: with [type, movie id, episode id] for types 4 and
    // 5, else [type, movie id, 0]: poster 0, name 1, sizes 2 and 3, status 4,
    // seen 5 (never for type 2), task id 6, file path 7.
    void load();
    // Asks afresh (the episode only for type 4); NO for type 2. The model's
    // fields stay as they are.
    bool isWatchedMovie() const;
};
