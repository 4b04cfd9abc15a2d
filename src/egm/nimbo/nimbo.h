// The cloud (Nimbo) client: the member's identity for the cloud service,
// XML requests (gzip-compressed) and one binary request (AES-encrypted)
// posted through the engine's HTTP client, each answer stored in a file of
// "<system folder>/nimbo_list_xml_file" and read from there, the cloud task
// list cached in memory, and the caller's callbacks.
//
// The steps, completions and callbacks run on the task-manager thread (the
// callbacks must not call waiting egm_ operations); the HTTP events run on
// the engine's thread. A request step answers at once with an action id
// (the engine's request id); its callback follows later with a result
// record that is valid only during the call.
#pragma once

#include <cstdint>

constexpr uint32_t NB_NAME_SIZE = 512;
constexpr uint32_t NB_URL_SIZE = 1024;
constexpr uint32_t NB_ID_SIZE = 20;
// The action id of a file list answered from the cache at once.
constexpr uint32_t NB_CACHED_ACTION_ID = 2147483647u;

// A cloud task, or a file inside a cloud BitTorrent task.
struct t_egm_nimbo_task_info {
    uint64_t id;
    uint32_t type;   // the task's "restype" (5: BitTorrent); 6 for a BitTorrent sub-file
    uint32_t state;  // 0 waiting, 1 running, 2 paused, 3 success, 4 failed
    char name[NB_NAME_SIZE];
    uint64_t size;
    uint32_t progress;
    char suffix[16];
    uint8_t cid[NB_ID_SIZE];
    uint8_t gcid[NB_ID_SIZE];
    uint32_t playable;
    char download_url[NB_URL_SIZE];
    char cookie[NB_URL_SIZE];  // "Cookie: <the answer's cookie>"
    uint32_t total_files;
    uint32_t finished_files;
    uint32_t days_left;
};

// A file inside a cloud BitTorrent task.
struct t_egm_nimbo_bt_file {
    uint64_t id;
    uint32_t state;
    char name[NB_NAME_SIZE];
    uint64_t size;
    uint32_t progress;
    char suffix[16];
    uint8_t cid[NB_ID_SIZE];
    uint8_t gcid[NB_ID_SIZE];
    uint32_t playable;
    char download_url[NB_URL_SIZE];
    char cookie[NB_URL_SIZE];
};

// ---- Task list ----------------------------------------------------------------------
struct t_enb_task_list {
    uint32_t action_id;
    void *user_data;
    int32_t result;
    uint32_t total_num;
    uint32_t list_num;
    uint64_t total_space;
    uint64_t available_space;
    t_egm_nimbo_task_info *tasks;  // list_num records
};
struct t_enb_task_list_req {
    uint32_t fileattribute;
    uint32_t type;
    uint32_t offset;
    uint32_t num;
    void *user_data;
    void (*callback)(const t_enb_task_list *result);
};

// ---- Files of a BitTorrent task ---------------------------------------------------------
struct t_enb_file_list {
    uint32_t action_id;
    uint64_t task_id;
    void *user_data;
    int32_t result;
    uint32_t total_num;
    uint32_t list_num;
    t_egm_nimbo_bt_file *files;  // list_num records
};
struct t_enb_file_list_req {
    uint64_t task_id;
    uint32_t fileattribute;
    uint32_t type;
    uint32_t offset;
    uint32_t num;
    void *user_data;
    void (*callback)(const t_enb_file_list *result);
};

// ---- Screenshots ------------------------------------------------------------------------
struct t_enb_screenshot_result {
    uint32_t action_id;
    void *user_data;
    char folder[NB_NAME_SIZE];
    uint32_t picture_kind;
    uint32_t gcid_count;
    const uint8_t *gcids;    // 20 bytes each
    const int32_t *results;  // per gcid: 0 saved, else the error
};
// The pictures are saved in the folder as "<gcid in 40 upper-case
// hexadecimal digits>.jpg".
struct t_enb_screenshot_req {
    uint32_t gcid_count;
    const uint8_t *gcids;   // 20 bytes each
    uint32_t picture_kind;  // 0 small, else big
    const char *folder;
    uint32_t overwrite;     // 1: fetched even when the picture is there
    void *user_data;
    void (*callback)(const t_enb_screenshot_result *result);
};

// ---- Play addresses ---------------------------------------------------------------------
struct t_enb_vod_segment {
    uint64_t size;
    uint8_t cid[NB_ID_SIZE];
    uint8_t gcid[NB_ID_SIZE];
    uint32_t video_time;
    uint32_t bit_rate;
    char url[NB_URL_SIZE];
    char reserved[NB_URL_SIZE];
};
struct t_enb_get_vod_result {
    uint32_t action_id;
    void *user_data;
    int32_t result;
    uint8_t cid[NB_ID_SIZE];
    uint8_t gcid[NB_ID_SIZE];
    uint32_t video_time;
    uint32_t normal_bit_rate;
    uint64_t normal_file_size;
    char normal_url[NB_URL_SIZE];
    uint32_t high_bit_rate;
    uint64_t high_file_size;
    char high_url[NB_URL_SIZE];
    uint32_t segment_count;
    t_enb_vod_segment *segments;
};
struct t_enb_get_vod_req {
    uint32_t dev_width;
    uint32_t dev_hight;
    uint32_t video_type;  // 2 and 4 as given, any other as 1
    uint64_t file_size;
    uint8_t cid[NB_ID_SIZE];
    uint8_t gcid[NB_ID_SIZE];
    uint32_t max_fpfile_num;
    void *user_data;
    void (*callback)(const t_enb_get_vod_result *result);
};

// ---- Module steps (task manager's start and stop) ---------------------------------------
int32_t init_nimbo_module();
int32_t uninit_nimbo_module();

// ---- Handlers of the egm_nimbo_ operations (an EM_POST_PARA each) -------------------------
int32_t nimbo_set_user_info(void *para);          // user id, account number, account name, VIP level, session id
int32_t nimbo_get_task_list(void *para);          // request or null, out action id
int32_t nimbo_get_task_ids_by_state(void *para);  // selector, ids or null, in/out count
int32_t nimbo_get_task_info(void *para);          // task id, out record
int32_t nimbo_get_bt_task_file_list(void *para);  // request, out action id
int32_t nimbo_get_screenshot(void *para);         // request, out action id
int32_t nimbo_get_vod_url(void *para);            // request, out action id
int32_t nimbo_set_jumpkey(void *para);            // key, length
int32_t nimbo_get_space(void *para);              // out total, out available
int32_t nimbo_logout(void *para);
