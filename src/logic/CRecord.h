// A small typed record file: a list of fixed-size records of one type kept
// in a file of the task manager's tree store. The root of the tree has one
// child per record, oldest first; each child has no name and carries the
// record's S bytes, written and read field by field (CRecordCodec<T>).
//
// The object holds only the path. Every operation opens the file
// (egm_open_tree with the create flag, so every operation leaves a file
// behind), works with the node operations and closes it again on every
// path. Results: a node id (2 or more) of a found record, 0 for none, -1
// for a failure of the tree store or a damaged file (a child whose data is
// not S bytes long).
//
// Adds, removals and reads on one path are serialised by a lock per path,
// so that two threads adding equal records cannot both find none and both
// append, and a reader never sees a record stored again half-way.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "egm/build_em/egm_interface.h"

namespace CVWX {

// The byte image of a record type: a specialisation gives
//   static constexpr uint32_t size;
//   static void write(const T &, uint8_t *out);   // size bytes
//   static void read(const uint8_t *in, T &);      // size bytes
template <typename T> struct CRecordCodec;

namespace record_bytes {
inline void putU32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t getU32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
} // namespace record_bytes

// The lock of one record file's path, shared by every object of that path.
inline std::shared_ptr<std::recursive_mutex> recordFileLock(const std::string &path) {
    static std::mutex mapLock;
    static std::map<std::string, std::shared_ptr<std::recursive_mutex>> locks;
    std::lock_guard<std::mutex> g(mapLock);
    auto &slot = locks[path];
    if (!slot) slot = std::make_shared<std::recursive_mutex>();
    return slot;
}

template <typename T> class CRecord {
public:
    using Codec = CRecordCodec<T>;
    static constexpr uint32_t S = Codec::size;

    CRecord() = default;
    explicit CRecord(std::string path) : m_path(std::move(path)) {}
    virtual ~CRecord() = default;

    void setRecordFile(const std::string &path) { m_path = path; }
    const std::string &recordFile() const { return m_path; }

    // Node id of the last record equal to key; 0 when none (also for an
    // empty file); -1 on failure.
    int isExistInRecord(const T &key) const {
        uint32_t found = 0;
        const Read r = readAll([&](uint32_t id, const T &stored) {
            if (stored == key) found = id;
            return true;
        });
        if (r == Read::Failed) return -1;
        return static_cast<int>(found);
    }

    // Like isExistInRecord, and copies the last equal record over rec; -1
    // also for an empty file. rec stays unchanged when nothing is equal.
    int getUniqueRecord(T &rec) const {
        uint32_t found = 0;
        T copy{};
        const Read r = readAll([&](uint32_t id, const T &stored) {
            if (stored == rec) {
                found = id;
                copy = stored;
            }
            return true;
        });
        if (r != Read::Done) return -1;
        if (found != 0) rec = copy;
        return static_cast<int>(found);
    }

    // Appends the record unless an equal one is stored (or reading failed):
    // 0, or -1 without writing.
    int addUniqueRecord(const T &rec) {
        auto lock = recordFileLock(m_path);
        std::lock_guard<std::recursive_mutex> g(*lock);
        if (isExistInRecord(rec) != 0) return -1;
        return _addUniqueRecord(rec);
    }

    // Appends the record as the new last child without looking: 0 or -1.
    int _addUniqueRecord(const T &rec) {
        auto lock = recordFileLock(m_path);
        std::lock_guard<std::recursive_mutex> g(*lock);
        uint8_t bytes[S];
        std::memset(bytes, 0, S);
        Codec::write(rec, bytes);
        uint32_t tree = 0;
        if (egm_open_tree(m_path.c_str(), 1, &tree) != 0) return -1;
        uint32_t node = 0;
        const int32_t rc = egm_create_node(tree, tree, nullptr, 0, bytes, S, &node);
        egm_close_tree(tree);
        return rc == 0 ? 0 : -1;
    }

    // Replaces an equal record: the stored one is removed and the new one
    // becomes the last record. -1 when the removal failed.
    int addUniqueRecordLast(const T &rec) {
        auto lock = recordFileLock(m_path);
        std::lock_guard<std::recursive_mutex> g(*lock);
        if (removeUniqueRecord(rec) != 0) return -1;
        return _addUniqueRecord(rec);
    }

    // Removes the last record equal to key: the tree store's result of the
    // deletion (0 on success), or 0 when none was found or reading failed.
    int removeUniqueRecord(const T &key) {
        auto lock = recordFileLock(m_path);
        std::lock_guard<std::recursive_mutex> g(*lock);
        const int id = isExistInRecord(key);
        if (id == 0 || id == -1) return 0;
        uint32_t tree = 0;
        const int32_t orc = egm_open_tree(m_path.c_str(), 1, &tree);
        if (orc != 0) return orc;
        const int32_t rc = egm_delete_node(tree, static_cast<uint32_t>(id));
        egm_close_tree(tree);
        return rc;
    }

    // Removes as above; when that gives 0, calls pred(key, context) with the
    // caller's key, also when no record was found.
    template <typename F> int removeUniqueRecord(const T &key, const F &pred, void *context) {
        const int rc = removeUniqueRecord(key);
        if (rc == 0) pred(key, context);
        return rc;
    }

    // Number of children; -1 when the file cannot be opened.
    int getRecordsCount() const {
        auto lock = recordFileLock(m_path);
        std::lock_guard<std::recursive_mutex> g(*lock);
        uint32_t tree = 0;
        if (egm_open_tree(m_path.c_str(), 1, &tree) != 0) return -1;
        uint32_t count = 0;
        const int32_t rc = egm_get_node_children(tree, tree, nullptr, &count);
        egm_close_tree(tree);
        if (rc != 0 && count == 0) return -1;
        return static_cast<int>(count);
    }

    // Deletes the oldest record: 0, or -1 when the file is empty or cannot
    // be opened.
    int delFirstRecord() {
        auto lock = recordFileLock(m_path);
        std::lock_guard<std::recursive_mutex> g(*lock);
        uint32_t tree = 0;
        if (egm_open_tree(m_path.c_str(), 1, &tree) != 0) return -1;
        const uint32_t first = egm_get_first_child(tree, tree);
        int result = -1;
        if (first != 0 && egm_delete_node(tree, first) == 0) result = 0;
        egm_close_tree(tree);
        return result;
    }

    // Calls action(record, context) for each record in file order: 0 when
    // every record was visited; -1 when the file cannot be opened, is empty,
    // cannot be listed or holds a damaged child (the records before it have
    // been visited).
    template <typename F> int forEachNodeAction(const F &action, void *context) const {
        const Read r = readAll([&](uint32_t, const T &stored) {
            action(stored, context);
            return true;
        });
        return r == Read::Done ? 0 : -1;
    }

private:
    enum class Read { Failed, Empty, Done };

    // Reads the records in file order, then calls visit(nodeId, record) for
    // each. The reading holds the path's lock, so that it never falls between
    // the removal and the append of a record stored again as the last (where
    // the record would be in neither place); the visits run after it.
    template <typename V> Read readAll(V &&visit) const {
        std::vector<std::pair<uint32_t, T>> records;
        Read result = Read::Done;
        {
            auto lock = recordFileLock(m_path);
            std::lock_guard<std::recursive_mutex> g(*lock);
            uint32_t tree = 0;
            if (egm_open_tree(m_path.c_str(), 1, &tree) != 0) return Read::Failed;
            uint32_t count = 0;
            int32_t rc = egm_get_node_children(tree, tree, nullptr, &count);
            if (count == 0) {
                egm_close_tree(tree);
                return rc == 0 ? Read::Empty : Read::Failed;
            }
            std::vector<uint32_t> ids(count);
            rc = egm_get_node_children(tree, tree, ids.data(), &count);
            if (rc != 0) {
                egm_close_tree(tree);
                return Read::Failed;
            }
            ids.resize(count);
            for (uint32_t id : ids) {
                uint8_t bytes[S];
                uint32_t len = S;
                if (egm_get_node_data(tree, id, bytes, &len) != 0 || len != S) {
                    result = Read::Failed;
                    break;
                }
                T rec{};
                Codec::read(bytes, rec);
                records.emplace_back(id, rec);
            }
            egm_close_tree(tree);
        }
        for (const auto &[id, rec] : records) visit(id, rec);
        return result;
    }

    std::string m_path;
};

} // namespace CVWX
