// The tree store's records in memory and its file layer, shared by the tree
// operations (tree_manager.cpp) and the file format and upkeep
// (tree_file.cpp). Everything here runs on the task-manager thread.
//
// Tree file, version 2 (little-endian): u16 0, u16 version (2 or more), u32 0,
// u32 node-id counter at 8, 64 reserved zero bytes, records from 76. A new
// file is 77 bytes long. Each record: u16 valid (1 in use, 0 deleted), u16
// 0xFFFF, u32 length of what follows (84 + data + name + extra), then the 84
// bytes of node fields (see encode_record), then data, name and extra bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

constexpr uint32_t TREE_FIRST_RECORD = 76;
constexpr uint32_t TREE_NEW_FILE_SIZE = 77;
constexpr uint32_t TREE_COUNTER_OFFSET = 8;
constexpr uint32_t TREE_RECORD_HEAD = 8;
constexpr uint32_t TREE_NODE_FIELDS = 84;
constexpr uint32_t TREE_RECORD_FIXED = TREE_RECORD_HEAD + TREE_NODE_FIELDS;  // 92
constexpr uint32_t TREE_NAME_MAX = 512;        // names are shorter
constexpr uint32_t TREE_ROOT_ID_MIN = 0x80000000u;  // ids above name the root
constexpr uint32_t TREE_V1_HEAD = 12;
constexpr uint32_t TREE_V1_RECORD = 44;
constexpr uint32_t TREE_BACKUP_EVERY = 11;
constexpr uint32_t TREE_IDLE_CLOSE_MS = 600000;
constexpr uint32_t TREE_COMPACT_IDLE_MS = 300000;
constexpr uint32_t TREE_COMPACT_DELETED = 50;

// Change flags of a node.
constexpr uint32_t TN_PARENT = 0x001;
constexpr uint32_t TN_PREV = 0x002;
constexpr uint32_t TN_NEXT = 0x004;
constexpr uint32_t TN_FIRST_CHILD = 0x008;
constexpr uint32_t TN_LAST_CHILD = 0x010;
constexpr uint32_t TN_CHILD_COUNT = 0x020;
constexpr uint32_t TN_DATA = 0x040;
constexpr uint32_t TN_NAME = 0x080;
constexpr uint32_t TN_EXTRA = 0x100;
constexpr uint32_t TN_LENGTH_CHANGED = 0x1000;

inline bool is_root_id(uint32_t id) { return id > TREE_ROOT_ID_MIN; }

struct TREE;

struct TREE_NODE {
    uint32_t id = 0;
    uint32_t change = 0;
    bool dirty = false;  // in the tree's list of nodes to save
    TREE_NODE *parent = nullptr;
    TREE_NODE *prev = nullptr;
    TREE_NODE *next = nullptr;
    TREE_NODE *first_child = nullptr;
    TREE_NODE *last_child = nullptr;
    uint32_t child_count = 0;
    uint32_t data_len = 0;
    uint32_t name_len = 0;
    uint32_t extra_len = 0;
    // Data, name and extra bytes, when `in_memory`; nodes loaded from the
    // file keep them there until asked for.
    std::vector<uint8_t> data;
    std::vector<char> name;
    std::vector<uint8_t> extra;
    bool in_memory = false;
    uint64_t offset = 0;  // of its record; 0 when it has none
    bool root = false;
    uint64_t data_hash = 0;
    uint64_t name_hash = 0;
    uint32_t create_time = 0;
    uint32_t save_time = 0;
    TREE *tree = nullptr;
    // Link ids as read from the file, until they are resolved.
    uint32_t parent_id = 0, prev_id = 0, next_id = 0, first_id = 0, last_id = 0;
};

// One record's fields as read from the file.
struct TREE_RECORD {
    uint64_t offset = 0;
    uint16_t valid = 0;
    uint32_t length = 0;
    uint32_t id = 0, parent = 0, prev = 0, next = 0, first = 0, last = 0;
    uint32_t child_count = 0, data_len = 0, name_len = 0, root = 0;
    uint64_t data_hash = 0, name_hash = 0;
    uint32_t create_time = 0, save_time = 0, extra_len = 0;
};

struct TREE {
    TREE_NODE root;
    int32_t mode = 1;
    uint32_t refs = 0;  // opens beyond the first
    std::map<uint32_t, std::unique_ptr<TREE_NODE>> nodes;  // every node but the root
    std::vector<TREE_NODE *> dirty;  // nodes with change flags
    uint32_t counter = 1;            // node-id counter
    std::string path;
    int32_t fd = -1;
    uint32_t last_access = 0;
    uint64_t append = TREE_FIRST_RECORD;
    uint64_t in_use = 0;  // records in use, kept as they are appended and deleted
    bool need_compact = false;
    bool changed = false;
    uint32_t saves = 0;          // passing saves, for the backup every eleventh
    uint32_t deleted_seen = 0;   // deleted records met while loading
    // The version 1 file that a conversion in this open replaced, kept until
    // the converted file has loaded: a load that fails keeps these bytes as
    // the damaged file.
    std::vector<uint8_t> converted_from;
    // Records written since the last check.
    std::vector<uint64_t> touched;
};

// ---- Little-endian fields --------------------------------------------------------

inline void put16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
inline void put64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
inline uint16_t get16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t get64(const uint8_t *p) { return uint64_t(get32(p)) | (uint64_t(get32(p + 4)) << 32); }

// ---- File layer (tree_file.cpp) ---------------------------------------------------

// The id a node's link field is written with.
uint32_t tf_link_id(const TREE_NODE *node);
// The 92 leading bytes of a node's record.
void tf_encode_record(const TREE_NODE &node, uint8_t out[TREE_RECORD_FIXED]);
void tf_decode_record(const uint8_t in[TREE_RECORD_FIXED], uint64_t offset, TREE_RECORD *rec);

// Opens or creates the file (converting a version 1 file, recovering an
// unreadable head from the backup). -1 when it cannot be opened or converted.
int32_t tf_open(TREE *tree);
// Makes sure the file is open (it closes when idle) and notes the access.
int32_t tf_touch(TREE *tree);
int32_t tf_read_counter(TREE *tree, uint32_t *counter);
int32_t tf_write_counter(TREE *tree, uint32_t counter);
// Next record in use from the append offset while loading; reads only. *end
// at the end of the records, with *torn when a record cut short by the end
// of the file ends them (at the append offset). 103437 for a damaged record.
int32_t tf_next_record(TREE *tree, TREE_RECORD *rec, bool *end, bool *torn);
// After a load: keeps the file as it was as ".old" and cuts it at the torn
// record that ends its records (the append offset).
int32_t tf_cut_torn(TREE *tree);
// Marks the record at `offset` deleted after a load (a duplicate, or one no
// chain reaches).
int32_t tf_drop_record(TREE *tree, uint64_t offset);
int32_t tf_append(TREE *tree, TREE_NODE *node);
int32_t tf_mark_deleted(TREE *tree, TREE_NODE *node);
int32_t tf_save_node(TREE *tree, TREE_NODE *node);
int32_t tf_read_data(TREE *tree, const TREE_NODE *node, uint8_t *out);
int32_t tf_read_name(TREE *tree, const TREE_NODE *node, char *out);
// Makes what was written reach the device (once per tree save).
int32_t tf_sync(TREE *tree);
// Checks what the last save wrote against the tree (and the records in use
// against its nodes). 103425 / 103435 / 102414 on a mismatch.
int32_t tf_check(TREE *tree);
// Every eleventh call: copies the file to its ".bak" companion, checking
// every record of the copy against the tree on the way.
int32_t tf_backup(TREE *tree);
// Keeps the damaged file as ".old" (byte for byte as the load found it, or
// the version 1 file it was converted from) and puts the backup in its
// place; true when a backup was there.
bool tf_recover(TREE *tree);
void tf_close(TREE *tree);
void tf_close_if_idle(TREE *tree, uint32_t now);
// Squeezes the deleted records out of a closed file.
int32_t tf_compact(TREE *tree);
// Writes a line to the runtime's trace file.
void tf_log(const char *what, const std::string &path);
