// Inside the cloud client: the module record, the actions (one per request
// in flight), the task cache, the request builders and the answer readers.
// nimbo.cpp holds the module, the task and file lists and the transport;
// nimbo_ext.cpp the screenshots, play addresses and the user-info request;
// nimbo_xml.cpp the request documents and the answer handlers.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "egm/nimbo/nimbo.h"

// Action kinds.
constexpr uint32_t NB_KIND_TASK_LIST = 1;
constexpr uint32_t NB_KIND_FILE_LIST = 2;
constexpr uint32_t NB_KIND_SCREENSHOT = 3;
constexpr uint32_t NB_KIND_PLAY_URL = 4;
constexpr uint32_t NB_KIND_PICTURE = 5;
constexpr uint32_t NB_KIND_USER_INFO = 13;

// Action states.
constexpr uint32_t NB_ACTION_RUNNING = 1;
constexpr uint32_t NB_ACTION_DONE = 3;
constexpr uint32_t NB_ACTION_FAILED = 4;

constexpr uint32_t NB_BUFFER_SIZE = 16384;  // request bodies
constexpr uint32_t NB_TIMEOUT_S = 15;
constexpr uint32_t NB_TEXT_SIZE = 64;
constexpr uint32_t NB_JUMPKEY_MAX = 512;
constexpr uint32_t NB_TYPE_BT = 5;
constexpr uint32_t NB_TYPE_BT_FILE = 6;
constexpr uint32_t NB_STATE_SUCCESS = 3;
constexpr const char *NB_ANSWER_FOLDER = "nimbo_list_xml_file";

// A cached cloud task and its BitTorrent files.
struct NB_TASK {
    t_egm_nimbo_task_info info{};
    std::string url;  // the task's own address, decoded
    uint32_t url_hash = 0;
    std::map<uint64_t, t_egm_nimbo_bt_file> files;
};
using NB_CACHE = std::map<uint64_t, std::unique_ptr<NB_TASK>>;

// A picture listed by a screenshot answer.
struct NB_PICTURE {
    int32_t ret = -1;
    int32_t slot = -1;  // the requested gcid it is for; -1: none
    int32_t section_type = 0;
    std::string url;
};

// What a screenshot request keeps until its last picture is in.
struct NB_SHOT {
    t_enb_screenshot_req req{};
    uint32_t action_id = 0;
    std::vector<uint8_t> gcids;  // 20 bytes each
    std::string folder;          // at most 511 bytes
    std::vector<int32_t> results;
    uint32_t to_fetch = 0;
    bool list_seen = false;      // a GcidInfoList that agreed with to_fetch
    std::vector<NB_PICTURE> pictures;
    uint32_t next = 0;           // the picture the next "Gcid" element fills
    uint32_t started = 0;
    uint32_t finished = 0;
};

struct NB_ACTION {
    uint64_t serial = 0;  // the engine's user data
    uint32_t kind = 0;
    uint32_t state = NB_ACTION_RUNNING;
    uint32_t request_id = 0;
    bool compress = false;
    bool is_get = false;
    int32_t transport = 0;      // the request's final result
    int32_t status = 0;         // the HTTP status, or the answer's "result"
    int32_t element_error = 0;  // the first error met while reading the answer
    std::vector<char> body;
    uint32_t body_len = 0;
    std::string path;  // the answer file
    int fd = -1;
    uint64_t written = 0;
    uint64_t content_length = 0;
    int32_t write_error = 0;

    // Parameters and answers of the kinds.
    t_enb_task_list_req list_req{};
    bool has_list_req = false;
    t_enb_file_list_req file_req{};
    t_enb_get_vod_req vod_req{};
    uint32_t video_type = 0;  // as sent
    std::shared_ptr<NB_SHOT> shot;  // kinds 3 and 5
    uint32_t picture = 0;           // kind 5: its index in shot->pictures
    uint64_t max_store = 0;
    uint64_t available_space = 0;
    bool list_seen = false;
    uint32_t list_num = 0;
    uint32_t total_num = 0;
    t_enb_get_vod_result vod{};
    std::vector<t_enb_vod_segment> segments;
};

// The module record (g_nb_mgr).
struct NB_MGR {
    bool started = false;
    uint64_t user_id = 0;
    char newno[NB_TEXT_SIZE] = {};
    char name[NB_TEXT_SIZE] = {};
    std::string cookie_line;  // "Cookie: sessionid=<the whole session id>"
    uint32_t vip_level = 0;
    uint32_t net = 0;
    uint32_t ip = 0;
    uint32_t from = 0;
    int32_t section_type = 0;
    char jump_key[NB_JUMPKEY_MAX] = {};
    uint32_t jump_key_len = 0;
    uint32_t seq = 0;
    int32_t timer_id = 0;
    std::mutex lock;  // the action list, between the engine's thread and this one
    std::list<std::unique_ptr<NB_ACTION>> actions;
    uint64_t last_serial = 0;
    uint32_t file_counter = 0;
    uint64_t total_space = 0;
    uint64_t available_space = 0;
    NB_CACHE cache;
    bool task_list_running = false;
    bool user_info_running = false;
    std::string play_server;     // "http://host:port/", built on first use
    std::string service_server;
    std::string pubnet;
};

NB_MGR &nb_mgr();
bool nb_is_logined();

// ---- Transport (nimbo.cpp) ----------------------------------------------------------------
// Posts the action's body (or GETs url for a picture) and lists the action:
// 0 and the engine's request id, or the error (the action is freed).
int32_t nb_post_req(std::unique_ptr<NB_ACTION> action, const std::string &url, uint32_t *action_id);
const std::string &nb_play_server();
// Closes and deletes the action's answer file.
void nb_delete_answer(NB_ACTION &action);
// The result of a task list or play-address answer: the transport's, the
// reading error, then the answer's status and element error.
int32_t nb_list_result(const NB_ACTION &action, int32_t read_error);
const std::string &nb_service_server();

// ---- Requests and answers (nimbo_xml.cpp) ------------------------------------------------
// The XML request of a command: declaration, envelope, user line, the
// command's lines; -1 when it does not fit the action's body.
int32_t nb_build_xml_body(NB_ACTION *action, const char *command_id, const std::string &command_lines);
// gzip-compresses the body in place; -1 when that is not smaller.
int32_t nb_compress_body(NB_ACTION *action);
// Reads the action's answer file (gunzipped first when compressed) into the
// action (and, for task lists, into the cache): 0, or the reading error.
int32_t nb_parse_xml_file(NB_ACTION *action, NB_CACHE *cache);
// The same over a document in memory (tests and fuzzing).
int32_t nb_parse_xml_buffer(NB_ACTION *action, NB_CACHE *cache, const char *data, uint32_t len);
// The download address on the public-network redirect, rewritten to its
// own host (unchanged otherwise).
void nb_handle_pubnet_url(std::string &url, const std::string &pubnet);
// A task name from the answer: decoded, cut with its extension when too
// long, made a valid file name (empty when the answer gave none).
void nb_decode_task_name(const char *text, char *out);
std::string nb_xml_escape(const char *text);
// 40 upper-case hexadecimal digits of a 20-byte id.
std::string nb_hex_id(const uint8_t *id);

// ---- Screenshots, play addresses, user info (nimbo_ext.cpp) -------------------------------
void nb_complete_screenshot(std::unique_ptr<NB_ACTION> action);
void nb_complete_picture(std::unique_ptr<NB_ACTION> action);
void nb_complete_play_url(std::unique_ptr<NB_ACTION> action);
void nb_complete_user_info(std::unique_ptr<NB_ACTION> action);
// Sends the user-info request: -1 when not logged in, 107522 without a jump key.
int32_t nb_get_user_info_req();
// AES-128 of the packet from byte 12 on, block by block, under the MD5 of
// its first 8 bytes, always with one padding block of 16 - r bytes of value
// 16 - r; byte 8 gets the ciphertext's length. -1 when it does not fit.
int32_t nb_aes_encrypt(char *packet, uint32_t *len, uint32_t size);
// The reverse: -1 unless the length is 12 + 16k (k > 0) and the last byte,
// the only one checked, lies in 1..16.
int32_t nb_aes_decrypt(char *packet, uint32_t *len);
// Reads a decrypted user-info answer: its result (non-zero: the request
// failed), or 1424 when a field runs past the bytes.
int32_t nb_read_user_info_answer(const char *data, uint32_t len, uint64_t *total, uint64_t *available);
