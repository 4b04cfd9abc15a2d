// The local media requests: the local module's handle for the player, every
// local list as arrays of entries, one entry's information with its watched
// mark, removals, pauses and resumes, counts and sizes, the transfer folders,
// the episode downloads of the detail page, and the local module's answers.
// Each finds the local module (id 6) and does nothing without it (getters
// answer nil, the boolean ones NO); only getLocalHandle: loads it.
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "common/interface/os_fs.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CApp.h"
#include "logic/CHistory.h"
#include "logic/CLocal.h"
#include "logic/CODVTrans.h"
#include "logic/CWifiTrans.h"
#include "logic/LMProtoCenter.h"
#include "logic/LMProtoCenterValues.h"

using platform::Array;
using platform::Value;

namespace {

// May be null until getLocalHandle has loaded the module, so each caller tests it.
CLocal *pcLocalLocalModule() { return CVWX::cv_getModule<CLocal>(6); }

// A missing entry, or an argument that is no array, reads as 0. A short request thus behaves as if
// padded with zeros: [3] means list 3, id 0, episode 0.
int64_t numberAt(const Value &param, size_t i) {
    if (!param.isArray() || i >= param.count()) return 0;
    return pcNumberOf(param.at(i));
}
// Narrowing keeps the low 32 bits, so -1 becomes 4294967295. A handler that gives -1 a meaning of
// its own must test numberAt's result before narrowing.
uint32_t u32At(const Value &param, size_t i) { return static_cast<uint32_t>(numberAt(param, i)); }
int32_t i32At(const Value &param, size_t i) { return static_cast<int32_t>(numberAt(param, i)); }

// Looks up, loads if that failed, then looks up again, because the load call does not return the
// module itself.
Value getLocalHandle(platform::Object &, const Value &) {
    CLocal *m = pcLocalLocalModule();
    if (!m && CVWX::cv_loadModule(6)) m = pcLocalLocalModule();
    if (!m) return Value();
    // The number is the address of the IMovieInfoHost base, which may differ from that of the
    // whole object, so the cast must stay ahead of the conversion.
    return Value(static_cast<unsigned long long>(MovieInfoHostHandle(static_cast<IMovieInfoHost *>(m))));
}

// The Wi-Fi list shows only files received whole: an upload still recorded
// as unfinished is left out and its size kept at 0; a complete file whose
// size is not known yet has it read from the disk. The record file is read
// once for the whole listing.
Array wifiEntries(CLocal &m) {
    // The Wi-Fi module and the listing without it read the same record file.
    std::set<std::string> unfinished;
    // False means the record file could not be read. It is then unknown which files are whole, so
    // the loop leaves out every entry and the list comes back empty.
    const bool recordsRead = CWifiTrans::getUnfinishedNamesFromOuter(unfinished);
    Array out;
    for (const auto &entry : m.GetLocalWifiTransferTaskList()) {
        if (!recordsRead || unfinished.count(entry.name) != 0) {
            // The 0 also serves later: once the upload is complete, a size of 0 is what makes a
            // following listing read the true size from the disk.
            m.SetWifiFileSizeByNodeId(entry.id, 0);
            continue;
        }
        if (entry.size == 0) {
            // The entry's name is its name inside its folder, so the folder
            // leads the path (the module's Wi-Fi path is empty).
            uint64_t size = 0;
            // The parts are joined with no separator, so the folder must bring its own: "a/" and
            // "b.mp4" give "a/b.mp4".
            const std::string path = m.GetWifiTaskFilePath() + entry.folder + entry.name;
            // The size is stored only when it could be read. After a failure it stays 0, so the
            // next listing tries again, and the entry is listed all the same.
            if (mw_get_file_size_and_modified_time(path.c_str(), &size, nullptr) == 0)
                m.SetWifiFileSizeByNodeId(entry.id, size);
        }
        // The same [id, is folder, cid] shape as the USB list; the folder mark is fixed to false
        // here.
        out.push_back(Value(Array{Value(entry.id), Value(false), Value(entry.cid)}));
    }
    return out;
}

// Entry 0 of the argument picks the list, and the shape of the answered entries depends on it: two
// or three values, with the folder mark second except in the VOD movie list. Callers read them by
// position.
Value getLocalMovieList(platform::Object &, const Value &param) {
    CLocal *m = pcLocalLocalModule();
    if (!m) return Value();
    Array out;
    switch (i32At(param, 0)) {
    case LOCAL_LIST_USB:
        for (const auto &e : m->GetLocalUSBTransferTaskList())
            out.push_back(Value(Array{Value(e.id), Value(e.isFolder), Value(e.cid)}));
        break;
    case LOCAL_LIST_WIFI: out = wifiEntries(*m); break;
    case LOCAL_LIST_SUBTITLE:
        for (const auto &e : m->GetLocalSubtitleTransferTaskList()) out.push_back(Value(Array{Value(e.id), Value(false)}));
        break;
    case LOCAL_LIST_VOD_FOLDER:
        for (const auto &f : m->GetLocalVodTaskFolderList()) out.push_back(Value(Array{Value(f.movieId), Value(false)}));
        break;
    // The only list that needs a second argument, the movie whose episodes are wanted. Left out,
    // it reads as movie 0.
    case LOCAL_LIST_VOD_EPISODES:
        for (const auto &e : m->GetLocalVodTaskFolderMovieList(u32At(param, 1)))
            out.push_back(Value(Array{Value(e.episodeIndex), Value(false)}));
        break;
    case LOCAL_LIST_VOD_MOVIE:
        for (const auto &f : m->GetLocalVodTaskMovieList()) {
            // Each folder is shown by its first episode. One without episodes gives 0, which also
            // keeps front() from being called on an empty list.
            const uint32_t episode = f.episodes.empty() ? 0 : f.episodes.front().episodeIndex;
            out.push_back(Value(Array{Value(f.movieId), Value(episode), Value(false)}));
        }
        break;
    // These three kinds share one module call, which receives the list number to tell them apart.
    case LOCAL_LIST_VIDEO_LIB:
    case LOCAL_LIST_OFF_LINE:
    case LOCAL_LIST_ODV_TRANS:
        for (const auto &r : m->GetLocalDownloadTaskList(i32At(param, 0)))
            out.push_back(Value(Array{Value(r.nodeId), Value(false), Value(r.cid)}));
        break;
    // An unknown list number answers an empty array; nil is kept for the missing module.
    default: break;
    }
    return Value(std::move(out));
}

Value getLocalCVFolderInfo(platform::Object &, const Value &param) {
    CLocal *m = pcLocalLocalModule();
    if (!m) return Value();
    _GET_MOVIE_FOLDER_INFO folder;
    // An unknown folder still answers four values, empty or 0, so the caller can read the
    // positions without a test of its own.
    if (m->GetFolderInfoByMovieId(10, static_cast<uint32_t>(pcNumberOf(param)), &folder) != 0)
        return Value(Array{Value(""), Value(""), Value(0), Value(0)});
    return Value(Array{Value(folder.posterPath), Value(folder.name), Value(folder.episodeCount), Value(folder.status)});
}

Value getLocalTaskFilesTotalSize(platform::Object &, const Value &param) {
    CLocal *m = pcLocalLocalModule();
    if (!m) return Value();
    return pcU64(m->GetTotalFilesSizeByType(static_cast<int32_t>(pcNumberOf(param))));
}

Value removeLocalCVFolder(platform::Object &, const Value &param) {
    if (CLocal *m = pcLocalLocalModule()) m->RemoveLocalTask(LOCAL_LIST_VOD_FOLDER, static_cast<uint32_t>(pcNumberOf(param)), 0);
    return Value();
}

// An id of -1 selects the module's folder removal instead of the removal of one entry. The VOD
// folder list is the exception: there even -1 goes to RemoveLocalTask, narrowed to 4294967295. A
// missing id reads as 0 and so counts as an entry.
Value removeLocalTransferFolder(platform::Object &, const Value &param) {
    CLocal *m = pcLocalLocalModule();
    if (!m) return Value();
    const int32_t list = i32At(param, 0);
    // Kept at 64 bits so that -1 can still be recognised below; u32At would have turned it into
    // 4294967295.
    const int64_t id = numberAt(param, 1);
    if (list == LOCAL_LIST_VOD_FOLDER || id != -1)
        m->RemoveLocalTask(list, static_cast<uint32_t>(id), 0);
    else
        m->RemoveTransferFolderTask(list, static_cast<uint32_t>(-1));
    return Value();
}

Value returnFromLocalFolder(platform::Object &, const Value &param) {
    if (CLocal *m = pcLocalLocalModule()) m->returnFromLocalFolder(static_cast<uint32_t>(pcNumberOf(param)));
    return Value();
}

// Whether the entry was watched: its play record exists and keeps its
// bookmark. Files are keyed by their path (a cloud download by its task's
// address), downloaded episodes by movie id and episode index.
bool watchedMark(int32_t list, uint32_t id, uint32_t episodeIndex, const _GET_TASK_INFO &info) {
    auto *history = CVWX::cv_getModule<CHistory>(7);
    switch (list) {
    case LOCAL_LIST_USB:
    case LOCAL_LIST_WIFI:
    case LOCAL_LIST_VIDEO_LIB:
    case LOCAL_LIST_OFF_LINE:
    case LOCAL_LIST_ODV_TRANS: {
        _HISTORY_WIFI_MOVIE_RECORD_KEY key;
        if (list == LOCAL_LIST_OFF_LINE) {
            // The address may be null when the task is not known; the key's path then stays as it
            // was made, since a string cannot be set from a null pointer.
            if (const char *url = CTaskUtil::GetUrlByTaskId(info.taskId)) key.path = url;
        } else {
            // The path may be the folder alone or already include the name. "/d/" with "a.mp4"
            // becomes "/d/a.mp4", while "/d/a.mp4" is used as it is and does not get the name
            // twice.
            key.path = info.path.find(info.name) != std::string::npos ? info.path : info.path + info.name;
        }
        if (!history) return false;
        _HISTORY_WIFI_MOVIE_RECORD record;
        // The record is read only after a look-up that returned 0. One that exists but has its
        // bookmark removed counts as not watched.
        return history->history_get_wifi_record(&key, &record) == 0 && !record.remove_bookmark;
    }
    case LOCAL_LIST_VOD_EPISODES:
    case LOCAL_LIST_VOD_MOVIE: {
        if (!history) return false;
        _HISTORY_LOCAL_RECORD_KEY key;
        // Taken from the request, not from the entry's information, since these records are keyed
        // by movie and episode and not by file.
        key.movie_id = id;
        key.episode_index = episodeIndex;
        _HISTORY_LOCAL_RECORD record;
        return history->history_get_local_record(&key, &record) == 0 && !record.remove_bookmark;
    }
    // Subtitles and VOD folders end here: no play record is consulted, and the flag the module set
    // is passed on.
    default: return info.flag;
    }
}

Value getLocalMovieInfo(platform::Object &, const Value &param) {
    CLocal *m = pcLocalLocalModule();
    if (!m) return Value();
    const int32_t list = i32At(param, 0);
    const uint32_t id = u32At(param, 1), episode = u32At(param, 2);
    _GET_TASK_INFO info;
    // Leaving before watchedMark matters, as that function builds its key from the information
    // filled in here.
    if (!m->GetLocalMovieInfo(list, id, episode, &info)) return Value();
    // Ten values read by position. All but the sixth come from the local module; the sixth, the
    // watched mark, is worked out by watchedMark, mostly from the history module's records.
    return Value(Array{Value(info.posterPath), Value(info.name), pcU64(info.fileSize), pcU64(info.downloadedSize),
                       Value(info.status), Value(watchedMark(list, id, episode, info)), Value(info.taskId),
                       Value(info.path), Value(info.isFolder), Value(static_cast<int32_t>(info.subFileCount))});
}

Value removeLocalMovie(platform::Object &, const Value &param) {
    if (CLocal *m = pcLocalLocalModule()) m->RemoveLocalTask(i32At(param, 0), u32At(param, 1), u32At(param, 2));
    return Value();
}

// The desktop-player transfer module forgets the received file. The module
// centre registers no factory for it, so in the application the look-up
// finds nothing and nothing is removed.
Value removeODVMovie(platform::Object &, const Value &param) {
    if (!param.isArray() || param.count() == 0 || !param.at(0).isString()) return Value();
    if (CVWX::cv_getModule<CODVTrans>(CODVTrans::kModuleId)) CODVTrans::removeFile(param.at(0).stringValue());
    return Value();
}

// The answer repeats the list, id and episode ahead of the result, so the caller can tell which
// entry it belongs to. The wanted status is entry 3 of the argument and reads as 0 when left out.
Value changeLocalMovieStatus(platform::Object &, const Value &param) {
    CLocal *m = pcLocalLocalModule();
    if (!m) return Value();
    const int32_t list = i32At(param, 0);
    const uint32_t id = u32At(param, 1), episode = u32At(param, 2);
    const int32_t result = m->SetMovieStatus(list, id, episode, i32At(param, 3));
    return Value(Array{Value(list), Value(id), Value(episode), Value(result)});
}

Value isVodDownloadTaskExist(platform::Object &, const Value &param) {
    CLocal *m = pcLocalLocalModule();
    if (!m) return Value(false);
    const uint32_t movie = u32At(param, 0), episode = u32At(param, 1);
    // The null pointer asks only whether the entry exists. The second list is searched only when
    // the first does not have it.
    return Value(m->GetLocalMovieInfo(LOCAL_LIST_VOD_MOVIE, movie, episode, nullptr) ||
                 m->GetLocalMovieInfo(LOCAL_LIST_VOD_EPISODES, movie, episode, nullptr));
}

Value getVODMovieDownloadInfo(platform::Object &, const Value &param) {
    CLocal *m = pcLocalLocalModule();
    if (!m) return Value();
    _GET_TASK_INFO info;
    // Searches the VOD movie list alone, so an episode that isVodDownloadTaskExist finds only in
    // the episodes list is answered here as not found.
    const bool found = m->GetLocalMovieInfo(LOCAL_LIST_VOD_MOVIE, u32At(param, 0), u32At(param, 1), &info);
    // Resets the information, so a failed search cannot leave half-filled values in the answer:
    // the caller gets false along with the initial status and sizes.
    if (!found) info = _GET_TASK_INFO();
    return Value(Array{Value(found), Value(static_cast<uint32_t>(info.status)), pcU64(info.downloadedSize),
                       pcU64(info.fileSize)});
}

Value getFileSizeFromUrls(platform::Object &, const Value &param) {
    // The module is needed only as a sign that local media are available; the sizes come from
    // CTaskUtil.
    if (!pcLocalLocalModule()) return Value();
    std::vector<std::string> urls;
    // Entries that are not text are passed over, and an argument that is no array leaves the list
    // empty. Either way the request is still answered, with sums that start from 0.
    if (param.isArray())
        for (size_t i = 0; i < param.count(); ++i)
            if (param.at(i).isString()) urls.push_back(param.at(i).stringValue());
    uint64_t total = 0, existing = 0;
    CTaskUtil::GetFileSizeByUrls(urls, total, existing);
    return Value(Array{pcU64(total), pcU64(existing)});
}

Value synchronizeFile(platform::Object &, const Value &param) {
    if (CLocal *m = pcLocalLocalModule()) m->SynchronizeFile(static_cast<int32_t>(pcNumberOf(param)));
    return Value();
}

Value openTransferFolder(platform::Object &, const Value &param) {
    if (CLocal *m = pcLocalLocalModule()) m->OpenTransferFolder(i32At(param, 0), u32At(param, 1));
    return Value();
}

Value leaveTransferFolder(platform::Object &, const Value &param) {
    if (CLocal *m = pcLocalLocalModule()) m->LeaveTransferFolder(i32At(param, 0));
    return Value();
}

// The numbers come back unchanged and in the same order, with 0 for missing ones: [7, 3] gives [7,
// 3, 0]. Nothing is looked up in the module; it only has to be loaded.
Value getUIEpisodeIndexByRealEpisodeIndex(platform::Object &, const Value &param) {
    if (!pcLocalLocalModule()) return Value();
    return Value(Array{Value(numberAt(param, 0)), Value(numberAt(param, 1)), Value(numberAt(param, 2))});
}

Value getDownloadingTaskNumber(platform::Object &, const Value &) {
    // Nil means that the module is missing and 0 that nothing is downloading, so the two must not
    // be treated alike. The other number requests below keep the same distinction.
    CLocal *m = pcLocalLocalModule();
    return m ? Value(m->GetDownloadingTaskNumber()) : Value();
}

Value getWaitingRuningTaskNumber(platform::Object &, const Value &) {
    CLocal *m = pcLocalLocalModule();
    return m ? Value(m->GetRunningTaskNumber()) : Value();
}

Value getLocalTaskNumber(platform::Object &, const Value &) {
    CLocal *m = pcLocalLocalModule();
    return m ? Value(m->GetTaskNumber()) : Value();
}

Value getLocalTaskTotalSize(platform::Object &, const Value &) {
    CLocal *m = pcLocalLocalModule();
    return m ? pcU64(m->GetTotalFilesSize()) : Value();
}

Value isTheSeachingFilePathChanged(platform::Object &, const Value &) {
    CLocal *m = pcLocalLocalModule();
    // Without the module this is NO rather than nil, so the caller always receives a boolean.
    return Value(m != nullptr && m->IsTheSeachingFilePathChanged());
}

// Asks the application module (id 0), not the local one, so it also works before the local module
// is loaded.
Value reqIsBgDownloadEnabled(platform::Object &, const Value &) {
    auto *app = CVWX::cv_getModule<CApp>(0);
    // Only a setting of exactly 1 counts as enabled; another value, or no application module,
    // gives 0. The answer is a number, not a boolean.
    return Value(app != nullptr && app->bgDownloadEnabled() == 1 ? 1 : 0);
}

Value pauseAllTasks(platform::Object &, const Value &) {
    CLocal *m = pcLocalLocalModule();
    return m ? Value(static_cast<uint32_t>(m->PauseAllTasks())) : Value();
}

Value resumeAllTasks(platform::Object &, const Value &) {
    if (CLocal *m = pcLocalLocalModule()) m->ResumeAllTasks();
    return Value();
}

Value abandonToResumeAllTasks(platform::Object &, const Value &) {
    if (CLocal *m = pcLocalLocalModule()) m->AbandonResumeAllTasks();
    return Value();
}

// [movie id, episode index, movie name, episode title, poster path,
// [part addresses]]: YES when the episode's download was added. Without the
// local module nothing can be added: NO.
Value reqDownloadMovieEpisode(platform::Object &, const Value &param) {
    CLocal *m = pcLocalLocalModule();
    // All six entries must be present, even if some are of the wrong type. The count is tested
    // here because the later reads through param.at do not test it themselves.
    if (!m || !param.isArray() || param.count() < 6) return Value(false);
    // An entry that is not text becomes an empty string, so a missing title or poster does not
    // stop the download from being added.
    auto text = [&](size_t i) { return param.at(i).isString() ? param.at(i).stringValue() : std::string(); };
    _ADD_VOD_DOWNLOAD_INFO add;
    add.movieId = u32At(param, 0);
    add.episodeIndex = u32At(param, 1);
    add.name = text(2);
    add.subName = text(3);
    add.posterPath = text(4);
    const Value &urls = param.at(5);
    // Each entry keeps its place: one that is not text is added as an empty address, so ["a", 5,
    // "c"] gives three parts with the second empty. Dropping it, as getFileSizeFromUrls does,
    // would shift the parts after it.
    if (urls.isArray())
        for (size_t i = 0; i < urls.count(); ++i)
            add.urls.push_back(urls.at(i).isString() ? urls.at(i).stringValue() : std::string());
    // Must follow the loop, since the count is taken from the finished list; an argument without
    // an address array gives 0.
    add.partCount = static_cast<uint32_t>(add.urls.size());
    // The module reports success as 0, which the comparison turns into YES.
    return Value(m->AddLocalTask(LOCAL_LIST_VOD_MOVIE, &add) == 0);
}

// The count answers carry the address of an integer the module made.
Value rspUpdateLocalTaskNumber(platform::Object &, const Value &param) {
    // The pointer takes over the integer and frees it on return, so each answer may be handled
    // only once. The value is copied into the result before that happens. Two selectors share this
    // handler.
    std::unique_ptr<int32_t> count(static_cast<int32_t *>(const_cast<void *>(cv_recordAddressOf(param))));
    if (!count) return Value();
    return Value(static_cast<uint32_t>(*count));
}


// The local module's lists are not made for two threads at once, and the
// local screens' removals run on a global queue while the main thread reads
// the lists: one lock serialises every request of this category.
std::recursive_mutex &localCategoryLock() {
    // Made on the first call and shared by all threads; C++ guarantees that it is constructed once
    // even if two threads arrive together. It is recursive so that a handler which leads to
    // another request of this category on the same thread does not block itself.
    static std::recursive_mutex lock;
    return lock;
}

} // namespace

// Handlers take no lock of their own; they get it from the wrapper added here. A new request must
// therefore enter through this table, as a handler called directly would run without the lock.
void LMProtoCenter_registerLocal(platform::Class &c) {
    struct Entry {
        const char *sel;
        Value (*fn)(platform::Object &, const Value &);
        bool returnsValue;
    };
    static const Entry entries[] = {
        {"getLocalHandle:", &getLocalHandle, true},
        {"getLocalMovieList:", &getLocalMovieList, true},
        {"getLocalCVFolderInfo:", &getLocalCVFolderInfo, true},
        {"getLocalTaskFilesTotalSize:", &getLocalTaskFilesTotalSize, true},
        {"removeLocalCVFolder:", &removeLocalCVFolder, false},
        {"removeLocalTransferFolder:", &removeLocalTransferFolder, false},
        {"returnFromLocalFolder:", &returnFromLocalFolder, false},
        {"getLocalMovieInfo:", &getLocalMovieInfo, true},
        {"removeLocalMovie:", &removeLocalMovie, false},
        {"removeODVMovie:", &removeODVMovie, false},
        {"changeLocalMovieStatus:", &changeLocalMovieStatus, true},
        {"isVodDownloadTaskExist:", &isVodDownloadTaskExist, true},
        {"getVODMovieDownloadInfo:", &getVODMovieDownloadInfo, true},
        {"getFileSizeFromUrls:", &getFileSizeFromUrls, true},
        {"synchronize_file:", &synchronizeFile, false},
        {"openTransferFolder:", &openTransferFolder, false},
        {"leaveTransferFolder:", &leaveTransferFolder, false},
        {"getUIEpisodeIndexByRealEpisodeIndex:", &getUIEpisodeIndexByRealEpisodeIndex, true},
        {"getDownloadingTaskNumber:", &getDownloadingTaskNumber, true},
        {"getWaitingRuningTaskNumber:", &getWaitingRuningTaskNumber, true},
        {"getLocalTaskNumber:", &getLocalTaskNumber, true},
        {"getLocalTaskTotalSize:", &getLocalTaskTotalSize, true},
        {"isTheSeachingFilePathChanged:", &isTheSeachingFilePathChanged, true},
        {"reqIsBgDownloadEnabled", &reqIsBgDownloadEnabled, true},
        {"pauseAllTasks:", &pauseAllTasks, true},
        {"resumeAllTasks:", &resumeAllTasks, false},
        {"abandonToResumeAllTasks:", &abandonToResumeAllTasks, false},
        {"reqDownloadMovieEpisode:", &reqDownloadMovieEpisode, true},
        {"rspUpdateLocalTaskNumber:", &rspUpdateLocalTaskNumber, true},
        {"rspUpdateDownloadingMovieBadgeNumber:", &rspUpdateLocalTaskNumber, true},
        {"rspLocalSynchronizeFile:", &pcAnswerNil, true},
        {"rspLocalTaskDownloadResume:", &pcAnswerNil, true},
    };
    for (const Entry &e : entries) {
        // Copied out so that the lambda keeps the function pointer itself and does not depend on
        // the loop's variable after registration.
        auto *fn = e.fn;
        c.addMethod(platform::Selector(e.sel), {[fn](platform::Object &o, const Value &v) {
                                                    // Held until the handler returns, file reads
                                                    // included, so a long listing or removal makes
                                                    // requests from other threads wait.
                                                    std::lock_guard<std::recursive_mutex> lock(localCategoryLock());
                                                    return fn(o, v);
                                                },
                                                e.returnsValue});
    }
}
