/*
 * Polls folders for changes: a background thread goes over the registered folders about every half
 * second and raises a folder's changed flag when its entry count or total file size differs from
 * the values kept from the last look. Callers register a folder, read its flag and reset it
 * through the same map. The mutex waitMutex_ is separate from the map's lock and covers only
 * sleeping and stopping. A new entry starts out flagged, so it is first examined after a reset has
 * cleared it; that examination meets the starting values -1 and UINT64_MAX and so flags the folder
 * again.
 */
#include "framework/DataProxy/FolderStatus.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/interface/os_fs.h"

namespace CVWX {

CFolderStatus *CFolderStatus::m_pFolderStatusInstance = nullptr;

namespace {
std::string fileIn(const std::string &folder, const char *name) {
    // The separator is added only where it is missing: "/a" and "/a/" both give "/a/x" for the
    // name x, and an empty folder gives the bare name.
    if (!folder.empty() && folder.back() != '/') return folder + "/" + name;
    return folder + name;
}
} // namespace

int32_t filenumOfTheSpecifiedFolder(const std::string &folder) {
    uint32_t count = 0;
    if (mw_get_sub_files(folder.c_str(), nullptr, 0, &count) != 0) return 0;
    return static_cast<int32_t>(count);
}

uint64_t filesSizeWithoutSubFolderOfTheSpecifiedFolder(const std::string &folder, uint32_t capacity) {
    if (capacity == 0) capacity = static_cast<uint32_t>(filenumOfTheSpecifiedFolder(folder));
    if (capacity == 0) return 0;
    std::vector<FILE_ATTRIB> entries(capacity);
    uint32_t count = 0;
    if (mw_get_sub_files(folder.c_str(), entries.data(), capacity, &count) != 0) return 0;
    uint64_t total = 0;
    // The second bound keeps the loop inside entries even if count came back above capacity.
    for (uint32_t i = 0; i < count && i < capacity; ++i) {
        if (entries[i].is_dir) continue;
        int32_t handle = -1;
        // A file that cannot be opened adds nothing, and the sum goes on with the next one.
        if (mw_open_ex(fileIn(folder, entries[i].name).c_str(), MW_FILE_RDONLY, &handle) != 0) continue;
        uint64_t size = 0;
        if (mw_filesize(handle, &size) == 0) total += size;
        mw_close_ex(handle);
    }
    return total;
}

void MonitorTheSpecifiedFolder(const std::string &folder, FolderItemInfo &info) {
    if (info.bChanged) return;
    const int kind = info.nKind;
    if (kind == 1 || kind == 3 || kind == 5) {
        const int32_t count = filenumOfTheSpecifiedFolder(folder);
        // Returning early leaves nTotalSize as it was, so for kinds 3 and 5 the examination after
        // the next reset compares the new size with the one from before the count changed.
        if (count != info.nFileNum) {
            std::printf("%s\n", folder.c_str());
            std::fflush(stdout);
            info.nFileNum = count;
            info.bChanged = true;
            return;
        }
        info.nFileNum = count;
        if (kind == 1) return;
    }
    // Kind 3 reuses the count just taken as the room; an entry added in between exceeds it and
    // makes the total 0. The other kinds pass 0 and have the entries counted again.
    const uint32_t room = kind == 3 ? static_cast<uint32_t>(info.nFileNum.load()) : 0;
    const uint64_t total = filesSizeWithoutSubFolderOfTheSpecifiedFolder(folder, room);
    if (total != info.nTotalSize) info.bChanged = true;
    info.nTotalSize = total;
}

RHttpRequest::CLock &CFolderStatus::m_instanceAssister() {
    static RHttpRequest::CLock *lock = new RHttpRequest::CLock; // lives to the end of the process
    return *lock;
}

CFolderStatus *CFolderStatus::getInstance() {
    RHttpRequest::CLockGuard g(m_instanceAssister());
    // Tested and created under one lock, so two first callers cannot start two monitors.
    if (!m_pFolderStatusInstance) {
        m_pFolderStatusInstance = new CFolderStatus;
        if (!m_pFolderStatusInstance->initInstance()) std::exit(1);
    }
    return m_pFolderStatusInstance;
}

CFolderStatus::CFolderStatus(platform::Clock &clock) : clock_(clock) {
    if (clock_.isManual())
        clockToken_ = clock_.addListener([this] {
            // Holding waitMutex_ keeps this notification from falling between waitUntil's look at
            // the clock and its wait, where it would be lost.
            std::lock_guard<std::mutex> lock(waitMutex_);
            wake_.notify_all();
        });
}

CFolderStatus::~CFolderStatus() {
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        m_bRunning = false;
        wake_.notify_all();
    }
    // The thread uses the members, so it must have ended before they are destroyed; destroying a
    // joinable std::thread would also terminate the process.
    if (m_thread.joinable()) m_thread.join();
    if (clockToken_ >= 0) clock_.removeListener(clockToken_);
}

bool CFolderStatus::initInstance() {
    if (m_thread.joinable()) return true;
    // Set before the thread starts, or its first waitUntil could see false and end the loop after
    // one pass.
    m_bRunning = true;
    try {
        m_thread = std::thread([this] { doThread(); });
    } catch (...) {
        m_bRunning = false;
        return false;
    }
    return true;
}

bool CFolderStatus::waitUntil(platform::TimePoint deadline) {
    std::unique_lock<std::mutex> lock(waitMutex_);
    while (m_bRunning) {
        const platform::TimePoint now = clock_.now();
        if (now >= deadline) return true;
        // A manual clock does not follow real time, so no timeout is of use: the listener or the
        // destructor wakes this wait, and the loop then looks at the time again.
        if (clock_.isManual()) wake_.wait(lock);
        else wake_.wait_for(lock, deadline - now);
    }
    return false;
}

// A pass, then half a second from the pass's start.
void CFolderStatus::doThread() {
    for (;;) {
        // Taken before the pass, so a pass of 0.2 s leaves a wait of 0.3 s, and one longer than
        // half a second is followed by the next at once.
        const platform::TimePoint next = clock_.now() + platform::seconds(0.5);
        doOnePass();
        if (!waitUntil(next)) break;
    }
}

void CFolderStatus::doOnePass() {
    m_instanceRWLocal.RdLock();
    for (auto &[folder, info] : m_mapFolders) MonitorTheSpecifiedFolder(folder, info);
    m_instanceRWLocal.Unlock();
    ++passes_;
}

void CFolderStatus::inputNeedMonitorFilename(const std::string &folder, int kind) {
    m_instanceRWLocal.WrLock();
    auto it = m_mapFolders.find(folder);
    // A repeated registration keeps the kind given first. For a new folder, operator[] builds the
    // entry in place, which its atomic members require as they cannot be copied.
    if (it != m_mapFolders.end()) ++it->second.nResetCount;
    else m_mapFolders[folder].nKind = kind;
    m_instanceRWLocal.Unlock();
}

int CFolderStatus::eraseTheSpecifiedFolder(const std::string &folder) {
    m_instanceRWLocal.WrLock();
    auto it = m_mapFolders.find(folder);
    if (it != m_mapFolders.end()) {
        if (it->second.nHoldCount > 0) --it->second.nHoldCount;
        else m_mapFolders.erase(it);
    }
    m_instanceRWLocal.Unlock();
    return 0;
}

// Takes no lock itself: reset calls it with the write lock held, and locking again in the same
// thread would not work.
void CFolderStatus::ResetAll() {
    for (auto &[folder, info] : m_mapFolders) info.bChanged = false;
}

void CFolderStatus::reset(const std::string &folder) {
    m_instanceRWLocal.WrLock();
    if (folder.empty()) {
        ResetAll();
    } else if (auto it = m_mapFolders.find(folder); it != m_mapFolders.end()) {
        FolderItemInfo &info = it->second;
        // The flag is cleared only when the count is already below 0. From a fresh entry's 0, the
        // first reset lowers it to -1 and leaves the flag, and the second clears the flag and sets
        // the count to 1.
        if (info.nResetCount < 0) {
            info.bChanged = false;
            info.nResetCount = 1;
        } else {
            --info.nResetCount;
        }
    }
    m_instanceRWLocal.Unlock();
}

int CFolderStatus::getbChanged(const std::string &folder, bool &changed) {
    m_instanceRWLocal.RdLock();
    auto it = m_mapFolders.find(folder);
    const int rc = it == m_mapFolders.end() ? -1 : 0;
    // For an unknown folder the result is -1 and changed keeps the caller's value.
    if (rc == 0) changed = it->second.bChanged;
    m_instanceRWLocal.Unlock();
    return rc;
}

bool CFolderStatus::countsOf(const std::string &folder, int32_t &resetCount, int32_t &fileNum) const {
    m_instanceRWLocal.RdLock();
    auto it = m_mapFolders.find(folder);
    const bool found = it != m_mapFolders.end();
    if (found) {
        resetCount = it->second.nResetCount;
        fileNum = it->second.nFileNum;
    }
    m_instanceRWLocal.Unlock();
    return found;
}

} // namespace CVWX
