// The records that describe a persistent task: the fixed task record kept in
// memory for every task and stored in the task store (TASK_INFO, 72 bytes
// little-endian, written and read field by field), the full record with the
// task's strings, the BitTorrent sub-file record, the running-table slot, the
// task entry, and the user-data blob stored with a task.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "download_engine/build/eg_interface.h"
#include "egm/download_manager/download_manager.h"

struct EG_TASK_RESOURCE;

constexpr uint32_t TASK_INFO_SIZE = 72;
constexpr uint32_t BT_SUB_FILE_SIZE = 24;
constexpr uint32_t EIGENVALUE_SIZE = 20;
constexpr uint32_t DT_PURE_VOD_ID_MIN = 0xA0000000u;  // pure VOD ids lie above

// Flags word of TASK_INFO.
constexpr uint16_t TF_TYPE_MASK = 0x000F;
constexpr uint16_t TF_STATE_MASK = 0x00F0;
constexpr uint16_t TF_DELETED = 0x0100;
constexpr uint16_t TF_NAME_SETTLED = 0x0200;
constexpr uint16_t TF_NO_DISK = 0x0400;
constexpr uint16_t TF_HAS_TCID = 0x0800;
constexpr uint16_t TF_HAS_REF = 0x1000;
constexpr uint16_t TF_HAS_USER_DATA = 0x2000;
constexpr uint16_t TF_FULL = 0x4000;
constexpr uint16_t TF_NAME_FROM_ENGINE = 0x8000;

// Change flags of a TASK (what the next save writes back).
constexpr uint32_t TC_STATE = 0x01;
constexpr uint32_t TC_NAME = 0x02;
constexpr uint32_t TC_FILE_SIZE = 0x04;
constexpr uint32_t TC_DOWNLOADED = 0x08;
constexpr uint32_t TC_START_TIME = 0x10;
constexpr uint32_t TC_FINISH_TIME = 0x20;
constexpr uint32_t TC_FAILURE = 0x40;
constexpr uint32_t TC_DELETED = 0x80;

// Sub-file states of a BitTorrent task.
constexpr uint16_t BT_FILE_NEW = 0;
constexpr uint16_t BT_FILE_RUNNING = 1;
constexpr uint16_t BT_FILE_FINISHED = 2;
constexpr uint16_t BT_FILE_FAILED = 3;
constexpr uint16_t BT_FILE_SLOT_FREE = 0xFFFF;

// The fixed task record.
struct TASK_INFO {
    uint32_t task_id = 0;
    uint16_t flags = 0;
    uint8_t path_len = 0;
    uint8_t name_len = 0;
    uint16_t url_len = 0;  // URL and eMule tasks: URL length; BitTorrent: chosen files
    uint16_t ref_len = 0;  // URL tasks: referrer length; BitTorrent: seed path length
    uint32_t user_data_len = 0;
    uint8_t eigenvalue[EIGENVALUE_SIZE] = {};
    uint64_t file_size = 0;
    uint64_t downloaded_size = 0;
    uint32_t start_time = 0;
    uint32_t finish_time = 0;
    uint32_t failure_code = 0;
    uint32_t bt_file_count = 0;  // files in the torrent
    uint32_t name_eigenvalue = 0;

    uint32_t type() const { return flags & TF_TYPE_MASK; }
    // 5 when the deleted flag is set, else the stored state.
    uint32_t state() const { return (flags & TF_DELETED) != 0 ? EGM_STATE_DELETED : (flags & TF_STATE_MASK) >> 4; }
    uint32_t stored_state() const { return (flags & TF_STATE_MASK) >> 4; }
};

void encode_task_info(const TASK_INFO &info, uint8_t out[TASK_INFO_SIZE]);
void decode_task_info(const uint8_t in[TASK_INFO_SIZE], TASK_INFO *info);

struct BT_SUB_FILE {
    uint16_t file_index = BT_FILE_SLOT_FREE;
    uint16_t state = BT_FILE_NEW;
    uint64_t file_size = 0;
    uint64_t downloaded_size = 0;
    uint32_t failure_code = 0;
};

void encode_bt_sub_file(const BT_SUB_FILE &sub, uint8_t out[BT_SUB_FILE_SIZE]);
void decode_bt_sub_file(const uint8_t in[BT_SUB_FILE_SIZE], BT_SUB_FILE *sub);

// The strings of a task: of a P2SP task (every type but BitTorrent: path,
// name, URL, referrer, user data, content id) or of a BitTorrent task (path,
// name, seed path, user data, chosen file indexes, sub-files).
struct FULL_TASK_INFO {
    std::string path;
    std::string name;
    std::string url;
    std::string ref_url;
    std::string seed_path;
    std::vector<uint8_t> user_data;
    uint8_t tcid[EIGENVALUE_SIZE] = {};
    std::vector<uint16_t> file_indexes;
    std::vector<BT_SUB_FILE> sub_files;
};

// The variable parts of a stored record, in their order, for a task of the
// record's type; 102437 when the lengths do not match the record.
int32_t encode_task_parts(const TASK_INFO &info, const FULL_TASK_INFO &full, std::vector<uint8_t> *out);
int32_t decode_task_parts(const TASK_INFO &info, const uint8_t *data, uint32_t len, FULL_TASK_INFO *full);
// The length of the variable parts the fixed record announces.
uint64_t task_parts_length(const TASK_INFO &info);

// A BitTorrent task's watch of its running files.
struct BT_RUNNING_FILE {
    uint32_t chosen = 0;
    uint32_t finished = 0;
    std::vector<uint16_t> file_indexes;
    BT_SUB_FILE watch[3];
    bool filled = false;
};

// One task of the table.
struct TASK {
    TASK_INFO info;
    std::unique_ptr<FULL_TASK_INFO> full;  // with TF_FULL; else strings are read from the store
    uint32_t engine_id = 0;
    int32_t file_fd = -1;  // a finished task's file, open while the player reads it
    uint64_t offset = 0;   // of its record in the store; 0 when it has none
    uint32_t change = 0;
    bool stop_requested = false;
    bool requeue_after_stop = false;
    uint8_t pause_after_stop = 0;
    std::unique_ptr<BT_RUNNING_FILE> bt_running;
    uint32_t vod_mode_on = 0;
    uint32_t vod_mode_time = 0;
    int32_t vod_keep_time = -1;
    uint32_t ad_flag = 0;
    // Places in the order list and the full-record cache.
    bool in_order = false;
    std::list<TASK *>::iterator order_pos;
    bool in_cache = false;
    std::list<TASK *>::iterator cache_pos;

    uint32_t id() const { return info.task_id; }
    uint32_t type() const { return info.type(); }
    bool is_vod_id() const { return info.task_id > EGM_VOD_ID_BASE; }
    // A download task: a download id, or a VOD task in download mode.
    bool is_download() const { return !is_vod_id() || vod_mode_on != 0; }
    bool no_disk() const { return (info.flags & TF_NO_DISK) != 0; }
    bool all_data_present() const
    {
        return info.file_size != 0 && info.downloaded_size >= info.file_size;
    }
};

// One slot of the running table (a task id of 0 marks a free slot).
struct RUNNING_TASK {
    t_egm_running_status status{};
    uint32_t task_id = 0;
    uint32_t engine_id = 0;
    uint32_t save_counter = 0;
    TASK *task = nullptr;
};

// ---- The user-data blob -------------------------------------------------------------------
// Head: u16 0, u16 0xFFFF, u16 0, u16 item count; then items of u16 type,
// u16 length and the bytes.
constexpr uint16_t UD_CALLER = 0;
constexpr uint16_t UD_SERVER_RESOURCE = 1;
constexpr uint16_t UD_SECOND_RESOURCE = 2;
constexpr uint16_t UD_VOD_MODE = 4;
constexpr uint16_t UD_NIMBO_TASK = 6;
constexpr uint16_t UD_ADVERTISEMENT = 7;
constexpr uint32_t UD_HEAD = 8;
constexpr uint32_t UD_RESOURCE_FIXED = 40;

// A blob holding the caller's bytes as item 0.
std::vector<uint8_t> user_data_make(const void *data, uint32_t len);
bool user_data_is_valid(const std::vector<uint8_t> &blob);
// The first item of a type; 102447 for an invalid blob or a missing item.
int32_t user_data_find(const std::vector<uint8_t> &blob, uint16_t type, const uint8_t **item, uint32_t *len);
// Replaces the first item of a type, or appends it (a new blob when the
// blob is not valid).
void user_data_set(std::vector<uint8_t> *blob, uint16_t type, const uint8_t *item, uint32_t len);
void user_data_append(std::vector<uint8_t> *blob, uint16_t type, const uint8_t *item, uint32_t len);
// Every item of a type, in order.
std::vector<std::vector<uint8_t>> user_data_items(const std::vector<uint8_t> &blob, uint16_t type);

// The caller's item 0 when it is a cookie text ("Cookie:" first, taken up to
// its first zero byte, holding no other byte below 0x20); empty otherwise.
std::string user_data_cookie(const std::vector<uint8_t> &blob);

// A server-resource item (kind, file index, the resource with its pointer
// words written as 0, then URL, referrer and cookie bytes); a cookie without
// "Cookie:" gets it in front.
std::vector<uint8_t> resource_item_make(const EG_TASK_RESOURCE &resource, int32_t file_index);
// The resource of an item, its pointers into the item's bytes; false when
// the item is too short for what it announces.
bool resource_item_read(const std::vector<uint8_t> &item, EG_TASK_RESOURCE *resource);
// A resource for the engine, which reads its URL, referrer and cookie as
// terminated texts: the item's texts copied with their terminators, the
// resource's pointers into the copies.
struct ENGINE_RESOURCE {
    EG_TASK_RESOURCE resource;
    std::string url;
    std::string ref_url;
    std::string cookie;
};
bool resource_item_read_for_engine(const std::vector<uint8_t> &item, ENGINE_RESOURCE *out);
// Same kind and file index, and the same URL for a server resource.
bool resource_item_equal(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);

// Item 4: on flag, set time, keep seconds.
std::vector<uint8_t> vod_mode_item(uint32_t on, uint32_t set_time, int32_t keep);

// ---- Little-endian fields ----------------------------------------------------------------------
inline void le_put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void le_put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void le_put64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t le_get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le_get32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t le_get64(const uint8_t *p) { return uint64_t(le_get32(p)) | (uint64_t(le_get32(p + 4)) << 32); }
