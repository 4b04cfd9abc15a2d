/*
 * Keeps an in-memory list of files and folders in step with the disk, one search path at a time
 * and only when a caller asks. A scan compares the folder's listing with the entries held for it,
 * removes those that vanished and adds or refreshes the rest. m_entries owns the records while
 * m_byPath and m_byId hold plain pointers into it, so the three have to change together. Entering
 * or leaving a folder swaps one search path for another and drops the old one's entries; the new
 * folder's entries appear only with its next synchronization.
 */
#include "logic/TransferLocal.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "common/interface/os_fs.h"
#include "egm/build_em/egm_interface.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "framework/DataProxy/FolderStatus.h"
#include "logic/CHistory.h"

namespace {

// Marks an entry as a file, so that it cannot be mistaken for an empty folder, whose count is 0.
constexpr uint32_t kFileSubCount = 0xFFFFFFFFu;
// The same mode InitLocalTask gives the documents folder, so going back up to it by
// LeaveTransferFolder watches it as before.
constexpr int kEnteredFolderMode = 5;

// An empty path becomes "/", which SynchronizeFile later refuses because it lacks "/Documents/".
std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

bool BeginsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// The entries of a folder ("." and ".." left out), in the order the system
// gives them; false when the folder cannot be listed.
bool ListFolder(const std::string &folder, std::vector<FILE_ATTRIB> &out) {
    // The first call passes no buffer and only asks for the number of entries.
    uint32_t count = 0;
    if (mw_get_sub_files(folder.c_str(), nullptr, 0, &count) != 0) return false;
    // Entries may arrive between the count and the listing: a few tries.
    for (int attempt = 0; attempt < 4; ++attempt) {
        out.assign(count, FILE_ATTRIB{});
        if (count == 0) return true;
        uint32_t seen = 0;
        const int32_t rc = mw_get_sub_files(folder.c_str(), out.data(), count, &seen);
        if (rc == 0) {
            out.resize(seen);
            return true;
        }
        // A failure is worth another try only when more entries were seen than there was room for:
        // with room for 10 and 13 seen, the next round allocates 13. Any other failure is final.
        if (seen <= count) return false;
        count = seen;
    }
    return false;
}

CVWX::CFolderStatus *Monitor() { return CVWX::CFolderStatus::getInstance(); }

// The play record is removed only while the history module is present; RemoveTaskWithResult asks
// here first.
bool TransferLocalHistoryLoaded() { return CVWX::cv_getModule<CHistory>(7) != nullptr; }

} // namespace

// The paths must be filled in before they are handed to the monitor. Nothing is scanned yet, so
// the list stays empty until the first synchronization.
CTransferLocal::CTransferLocal(t_local_task_type kind) : m_kind(kind) {
    InitLocalTask();
    MonitorTheSearchingPath();
}

// Only the records are dropped; the files on disk stay.
CTransferLocal::~CTransferLocal() { UinitLocalTask(); }

void CTransferLocal::InitLocalTask() {
    const char *docs = cv_get_document_path();
    const char *homeText = cv_get_home_path();
    const std::string documents = WithSlash(docs ? docs : "");
    // The folder names below are appended to this text without a separator, so it has to end with
    // a slash itself.
    const std::string home = homeText ? homeText : "";
    switch (m_kind) {
    case LOCAL_TASK_TYPE_USB:
        m_searchPaths[documents] = 5;
        break;
    case LOCAL_TASK_TYPE_WIFI:
        m_searchPaths[WithSlash(home + "VERezu/")] = 3;
        break;
    case LOCAL_TASK_TYPE_SUBTITLE:
        m_searchPaths[documents] = 5;
        m_searchPaths[WithSlash(home + "VERezu/")] = 1;
        m_searchPaths[WithSlash(home + "GDDownload/")] = 1;
        m_searchPaths[WithSlash(home + "OnlineSubtitle/")] = 1;
        break;
    }
}

void CTransferLocal::MonitorTheSearchingPath() {
    for (const auto &[folder, mode] : m_searchPaths) Monitor()->inputNeedMonitorFilename(folder, mode);
}

void CTransferLocal::UinitLocalTask() { ClearTransferTasks(); }

// Only the text from the last dot counts, in any letter case: "Film.SRT" gives ".srt" and 0,
// "film.srt.txt" gives ".txt" and -1.
int CTransferLocal::IsTheSubtitleFile(const std::string &name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return -1;
    std::string ext = name.substr(dot);
    // The unsigned char parameter matters: tolower is undefined for the negative values that bytes
    // of a non-ASCII name can have as plain char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char *known : {".srt", ".ass", ".ssa", ".smi", ".psb", ".idx", ".sub"})
        if (ext == known) return 0;
    return -1;
}

int CTransferLocal::SynchronizeAllFile() {
    int sum = 0;
    // A refused folder leaves the map: walk a copy of the paths.
    std::vector<std::string> folders;
    for (const auto &entry : m_searchPaths) folders.push_back(entry.first);
    // Each folder gives 0 or -1, so a sum of 0 means that none failed, and -2 that two did.
    for (const std::string &folder : folders) sum += SynchronizeFile(folder);
    return sum;
}

int CTransferLocal::SynchronizeFile(const std::string &folder) {
    bool changed = false;
    // Only a successful answer of "unchanged" skips the scan; when the monitor gives an error, the
    // folder is scanned anyway.
    if (IsTheSeachingFilePathChanged(folder, changed) == 0) {
        if (!changed) return 0;
        // Done before the listing, so that a change made while the scan runs comes after the reset
        // and is not wiped out by it.
        ResetMonitorTheSearchingPath(folder);
    }
    // Such a folder is not just skipped: it leaves the search paths with its entries, so later
    // rounds of SynchronizeAllFile no longer reach it.
    if (folder.find("/Documents/") == std::string::npos) {
        EraseTheSpecifiedSearchingPath(folder);
        return -1;
    }
    std::vector<FILE_ATTRIB> listing;
    // The entries must stay when the listing fails. Going on with an empty selection would treat
    // every known entry of the folder as vanished and pass it to RemoveTask, which deletes from
    // disk.
    if (!ListFolder(folder, listing)) return -1;

    std::map<std::string, tagFileAttribute> selected;
    for (const FILE_ATTRIB &item : listing) {
        const std::string name = item.name;
        const bool isDir = item.is_dir != 0;
        if (BeginsWith(name, ".")) continue;
        if (m_kind == LOCAL_TASK_TYPE_USB && BeginsWith(name, "_lumo_db_")) continue;
        if (isDir && m_kind != LOCAL_TASK_TYPE_USB) continue;
        // The split between subtitles and other files applies at the top level only; inside an
        // entered folder every file that passed the checks above is listed.
        if (m_depth == 0 && !isDir) {
            const bool subtitle = IsTheSubtitleFile(name) == 0;
            if (m_kind == LOCAL_TASK_TYPE_SUBTITLE && !subtitle) continue;
            if (m_kind != LOCAL_TASK_TYPE_SUBTITLE && subtitle) continue;
        }
        tagFileAttribute attribute;
        attribute.isDirectory = isDir ? 1 : 0;
        selected[name] = attribute;
    }

    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // RemoveTask also deletes whatever still exists under that name, so a new filter above
        // must not reject names that may already be listed. For a file that is already gone, only
        // the play record and the entry go.
        if ((*it)->folder == folder && selected.count((*it)->name) == 0) it = RemoveTask((*it)->id);
        else ++it;
    }

    for (const auto &[name, attribute] : selected) {
        const std::string full = folder + name;
        _tagADD_TASK_TRANSFER_INFO add;
        add.name = name;
        add.folder = folder;
        add.isFolder = attribute.isDirectory != 0;
        if (!add.isFolder) {
            if (const char *cid = egm_get_file_tcid(full.c_str())) add.cid = cid;
            // A file whose size cannot be read is left out this time; an entry it already has
            // keeps its old values.
            if (!cv_getFileSize(full.c_str(), add.size)) continue;
            add.subFileCount = kFileSubCount;
        } else {
            // The result can be ignored: on failure the count stays at its initial 0.
            GetSubFolderFilesNum(full, add.subFileCount);
            add.size = cv_getDirSize(full.c_str());
        }
        auto known = m_byPath.find(full);
        if (known != m_byPath.end() && known->second->folder == folder) {
            // A known entry is updated in place and keeps its id, so ids handed out earlier stay
            // usable across scans.
            known->second->size = add.size;
            known->second->subFileCount = add.subFileCount;
        } else {
            AddTask(add);
        }
    }
    // Sent after each completed scan, even one that found nothing new, but not on the early
    // returns above.
    cv_protoCallRsp_C("rspLocalSynchronizeFile:", nullptr, 0);
    return 0;
}

// Counts one level only. Subtitle files are included, matching what the list shows once the folder
// is opened.
int CTransferLocal::GetSubFolderFilesNum(const std::string &folder, uint32_t &count) const {
    std::vector<FILE_ATTRIB> listing;
    if (!ListFolder(folder, listing)) return -1;
    std::set<std::string> names;
    for (const FILE_ATTRIB &item : listing) {
        const std::string name = item.name;
        if (BeginsWith(name, ".")) continue;
        if (item.is_dir != 0 && m_kind != LOCAL_TASK_TYPE_USB) continue;
        names.insert(name);
    }
    count = static_cast<uint32_t>(names.size());
    return 0;
}

int CTransferLocal::AddTask(const _tagADD_TASK_TRANSFER_INFO &add) {
    auto entry = std::make_unique<_tagLOCAL_TRANSFER_INFO>();
    // Ids start at 0, so 0 is a valid id. Clearing the list does not restart the counter, which
    // keeps a stale id from matching a newer entry until the 32-bit counter wraps.
    entry->id = m_nextId++;
    entry->size = add.size;
    entry->nameLength = static_cast<uint32_t>(add.name.size());
    entry->name = add.name;
    entry->subFileCount = add.subFileCount;
    entry->folder = add.folder;
    entry->cid = add.cid;
    entry->isFolder = add.isFolder;
    AddTransferTaskListItem(std::move(entry));
    return 0;
}

void CTransferLocal::AddTransferTaskListItem(std::unique_ptr<_tagLOCAL_TRANSFER_INFO> entry) {
    // The pointers are taken before the move. They stay good afterwards because the record itself
    // never moves, only its unique_ptr does.
    m_byPath[entry->folder + entry->name] = entry.get();
    m_byId[entry->id] = entry.get();
    m_entries.push_back(std::move(entry));
}

CTransferLocal::EntryList::iterator CTransferLocal::RemoveTask(uint32_t id) {
    return RemoveTaskWithResult(id, nullptr);
}

// Returns the position after the removed entry, or the end for an unknown id. The entry leaves the
// list even when the disk deletion fails; that failure shows only through the deletion argument.
CTransferLocal::EntryList::iterator CTransferLocal::RemoveTaskWithResult(uint32_t id, int *deletion) {
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [id](const auto &e) { return e->id == id; });
    if (it == m_entries.end()) return it;
    const _tagLOCAL_TRANSFER_INFO &entry = **it;
    const std::string full = entry.folder + entry.name;
    if (TransferLocalHistoryLoaded()) removeLocalWifiPlayRecordWithMoviePath(full.c_str());
    // Neither the removal nor the listing before it follows a symbolic
    // link, so nothing outside the listed tree is touched.
    int rc = 0;
    bool deleted = false;
    if (entry.isFolder) {
        rc = mw_recursive_rmdir(full.c_str());
        deleted = true;
    } else if (mw_file_exist(full.c_str())) {
        rc = mw_delete_file(full.c_str());
        deleted = true;
    }
    // Written only when a deletion was tried, so a file that was already gone leaves the caller's
    // earlier value in place.
    if (deleted && deletion) *deletion = rc;
    auto byPath = m_byPath.find(full);
    // The path may by now lead to another record added under the same name; only this entry's own
    // link is removed.
    if (byPath != m_byPath.end() && byPath->second == it->get()) m_byPath.erase(byPath);
    m_byId.erase(entry.id);
    // Has to come last: entry refers to the record that this line destroys.
    return m_entries.erase(it);
}

int CTransferLocal::RemoveAllTask() {
    int last = 0;
    // last ends up as the result of the latest deletion tried, or 0 when there was none.
    for (auto it = m_entries.begin(); it != m_entries.end();) it = RemoveTaskWithResult((*it)->id, &last);
    ClearTransferTasks();
    return last;
}

int CTransferLocal::ClearTransferTasks() {
    m_byPath.clear();
    m_byId.clear();
    m_entries.clear();
    return 0;
}

std::vector<_tagLOCAL_TRANSFER_INFO> CTransferLocal::GetTransferTaskList() const {
    std::vector<_tagLOCAL_TRANSFER_INFO> out;
    out.reserve(m_entries.size());
    for (const auto &entry : m_entries) out.push_back(*entry);
    return out;
}

// A null out turns the call into a plain check that the id exists. Otherwise the whole answer is
// replaced, so no field of an earlier one survives.
bool CTransferLocal::GetMovieInfoByNodeId(uint32_t id, _GET_TASK_INFO *out) const {
    auto it = m_byId.find(id);
    if (it == m_byId.end()) return false;
    if (out) {
        const _tagLOCAL_TRANSFER_INFO &entry = *it->second;
        _GET_TASK_INFO answer;
        answer.name = entry.name;
        answer.fileSize = entry.size;
        answer.downloadedSize = 0;
        answer.status = 0;
        answer.path = entry.folder;
        answer.isFolder = entry.isFolder;
        answer.subFileCount = entry.subFileCount;
        *out = std::move(answer);
    }
    return true;
}

void CTransferLocal::SetFileSizeByNodeId(uint32_t id, uint64_t size) {
    auto it = m_byId.find(id);
    if (it != m_byId.end()) it->second->size = size;
}

uint64_t CTransferLocal::GetTotalFilesSize() const {
    uint64_t sum = 0;
    for (const auto &entry : m_entries) sum += entry->size;
    return sum;
}

int CTransferLocal::IsTheSeachingFilePathChanged(const std::string &folder, bool &changed) {
    return Monitor()->getbChanged(folder, changed);
}

// Stops at the first changed folder, so the sum covers only the folders asked up to then.
int CTransferLocal::IsAllTheSeachingFilePathChanged(bool &changed) {
    int sum = 0;
    changed = false;
    for (const auto &entry : m_searchPaths) {
        sum += IsTheSeachingFilePathChanged(entry.first, changed);
        if (changed) break;
    }
    return sum;
}

int CTransferLocal::OpenTransferFolder(uint32_t id) {
    auto it = m_byId.find(id);
    if (it == m_byId.end()) return -1;
    // Both strings must be copies, because erasing the parent path destroys the entry they come
    // from.
    const std::string parent = it->second->folder;
    const std::string name = it->second->name;
    EraseTheSpecifiedSearchingPath(parent); // drops the parent's entries, the found one included
    const std::string entered = parent + name + "/";
    InsertTheSpecifiedSearchingPath(entered);
    m_currentFolder = entered;
    ++m_depth;
    return 0;
}

int CTransferLocal::LeaveTransferFolder() {
    // Without a folder entered there is no parent to go back to: taking one
    // would replace the documents folder by its own parent.
    if (m_depth <= 0 || m_currentFolder.empty()) return -1;
    // For ".../Documents/Movies/" the final slash is cut off first, then everything after the last
    // remaining slash, which leaves ".../Documents/". Without the first cut the search would find
    // the final slash and give back the same folder.
    const std::string current = WithSlash(m_currentFolder);
    EraseTheSpecifiedSearchingPath(current);
    std::string parent = current.substr(0, current.size() - 1);
    const size_t slash = parent.rfind('/');
    parent = slash == std::string::npos ? std::string() : parent.substr(0, slash + 1);
    InsertTheSpecifiedSearchingPath(parent);
    // Back at the top this holds the starting folder and is not empty, so it is the depth that
    // refuses a further call.
    m_currentFolder = parent;
    --m_depth;
    return 0;
}

int CTransferLocal::InsertTheSpecifiedSearchingPath(const std::string &folder) {
    m_searchPaths.emplace(folder, kEnteredFolderMode);
    Monitor()->inputNeedMonitorFilename(folder, kEnteredFolderMode);
    return 0;
}

// folder is still read after the map entry is gone, so callers must not pass the map's own key. An
// unknown path gives -1 and changes nothing.
int CTransferLocal::EraseTheSpecifiedSearchingPath(const std::string &folder) {
    auto it = m_searchPaths.find(folder);
    if (it == m_searchPaths.end()) return -1;
    m_searchPaths.erase(it);
    Monitor()->eraseTheSpecifiedFolder(folder);
    if (m_searchPaths.empty()) ClearTransferTasks();
    else RemoveTransferTaskInSpecifiedSearchingPath(folder);
    return 0;
}

// Only forgets the entries, unlike RemoveTask: files and play records stay, which is what lets
// folder navigation use it. folder must not refer to a string inside one of the entries being
// erased.
int CTransferLocal::RemoveTransferTaskInSpecifiedSearchingPath(const std::string &folder) {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if ((*it)->folder != folder) {
            ++it;
            continue;
        }
        m_byPath.erase((*it)->folder + (*it)->name);
        m_byId.erase((*it)->id);
        it = m_entries.erase(it);
    }
    return 0;
}

int CTransferLocal::ResetMonitorTheSearchingPath(const std::string &folder) {
    Monitor()->reset(folder);
    return 0;
}
