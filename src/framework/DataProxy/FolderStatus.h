// The folder monitor: a thread of its own that watches a set of folders and
// keeps, per folder, a changed flag that callers read and reset. A folder is
// watched by its number of entries (kind 1), by the total size of the files
// directly inside it (kinds other than 1, 3 and 5), or by both (3 and 5).
// A flagged folder is not examined until a reset clears its flag.
//
// The map is guarded by a read-write lock: the monitor's pass takes it
// shared (it writes only the flag, count and size of existing entries, which
// are atomic), getbChanged shared, and registration, erasure and reset
// exclusive. The half-second wait between passes reads the platform clock,
// so a manual clock drives the passes in tests.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "framework/DataProxy/DataProxy.h"
#include "platform/foundation/clock.h"

namespace CVWX {

class CRWLock {
public:
    CRWLock() { pthread_rwlock_init(&lock_, nullptr); }
    ~CRWLock() { pthread_rwlock_destroy(&lock_); }
    CRWLock(const CRWLock &) = delete;
    CRWLock &operator=(const CRWLock &) = delete;
    int RdLock() { return pthread_rwlock_rdlock(&lock_); }
    int WrLock() { return pthread_rwlock_wrlock(&lock_); }
    int Unlock() { return pthread_rwlock_unlock(&lock_); }

private:
    pthread_rwlock_t lock_;
};

struct FolderItemInfo {
    std::atomic<bool> bChanged{true};
    std::atomic<int32_t> nFileNum{-1};
    std::atomic<uint64_t> nTotalSize{UINT64_MAX};
    int32_t nKind = 1;
    int32_t nHoldCount = 0;  // erasing lowers it instead while above 0; nothing raises it
    int32_t nResetCount = 0; // raised by each repeated registration, lowered by each reset
};

// Number of entries of a folder ("." and ".." left out); 0 when it cannot be listed.
int32_t filenumOfTheSpecifiedFolder(const std::string &folder);
// Total size of the files directly inside a folder, with room for
// capacity entries (0: count them first); 0 when the listing fails or
// finds more entries than that.
uint64_t filesSizeWithoutSubFolderOfTheSpecifiedFolder(const std::string &folder, uint32_t capacity);
// One examination; prints the folder path and a line break on the
// standard output when the entry count changed.
void MonitorTheSpecifiedFolder(const std::string &folder, FolderItemInfo &info);

class CFolderStatus {
public:
    // The single monitor, created with its thread on first use (the process
    // ends with status 1 when the thread cannot be started).
    static CFolderStatus *getInstance();

    // A monitor reading clock for its waits; its thread starts with initInstance.
    explicit CFolderStatus(platform::Clock &clock = platform::Clock::system());
    virtual ~CFolderStatus();
    bool initInstance();

    void inputNeedMonitorFilename(const std::string &folder, int kind = 1);
    int eraseTheSpecifiedFolder(const std::string &folder);
    void reset(const std::string &folder); // the empty text resets every folder
    void ResetAll();
    int getbChanged(const std::string &folder, bool &changed);

    // One pass over every folder in path order.
    void doOnePass();
    // Counts of an entry, for tests: false for an unknown folder.
    bool countsOf(const std::string &folder, int32_t &resetCount, int32_t &fileNum) const;
    uint64_t passCount() const { return passes_; }

private:
    void doThread();
    bool waitUntil(platform::TimePoint deadline); // false once stopped

    std::map<std::string, FolderItemInfo> m_mapFolders;
    mutable CRWLock m_instanceRWLocal;
    std::thread m_thread;
    std::atomic<bool> m_bRunning{false};
    std::atomic<uint64_t> passes_{0};

    platform::Clock &clock_;
    int clockToken_ = -1;
    std::mutex waitMutex_;
    std::condition_variable wake_;

    static CFolderStatus *m_pFolderStatusInstance;
    static RHttpRequest::CLock &m_instanceAssister();
};

} // namespace CVWX
