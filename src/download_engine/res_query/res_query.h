// The hub query client: sends the engine's index-server and CDN-manager
// queries and turns their answers into calls back into the engine.
//
// One device per query kind keeps one connection and one first-in first-out
// command queue; one command per device is in flight at a time, commands of
// different kinds run in parallel. A failed command is retried (5 s later, at
// most "res_query_setting.cmd_retry_times" times, default 3); a command that
// has waited more than 50 s for its answer is cancelled by the watchdog
// (res_query_update_hub, once a second) and retried. Everything runs on the
// engine thread; every network operation goes through the socket proxy.
//
// Servers come from the settings "res_query_setting.<name>_addr" and
// "_port" (shub, phub, partner_cdn, tracker, bt_hub, cdn_manager,
// lumo_cdn_manager, lumo_p2s_cdn_manager); the service CDN URLs are signed
// with "res_query_setting.cdn_sign_salt".
//
// Results seen by answer callbacks: 0 answered, -1 failed (malformed answer,
// an answer that cannot be decrypted or is not of the command's kind, wrong
// sequence, or no answer after all retries). A cancelled command calls
// nothing.
#pragma once

#include <cstdint>

// ---- Error codes (block 8192) ----------------------------------------------------

constexpr int32_t RES_QUERY_ERR_MALFORMED_ANSWER = 8193;   // answer does not parse, or bad padding
constexpr int32_t RES_QUERY_ERR_CDN_INVALID_ARG = 8194;    // CDN query without callback or gcid
constexpr int32_t RES_QUERY_ERR_CDN_FAILED = 8195;         // CDN query failed after all retries
constexpr int32_t RES_QUERY_ERR_ANSWER_TOO_LARGE = 8196;   // answer over 1 MiB, or CDN answer without its parts
constexpr int32_t RES_QUERY_ERR_TIMEOUT = 8197;            // cancelled by the watchdog
// Beyond the protocol's own codes:
constexpr int32_t RES_QUERY_ERR_INVALID_ARG = 8198;        // null or ill-sized argument, unknown kind
constexpr int32_t RES_QUERY_ERR_NOT_INITIALIZED = 8199;    // module not started
// The peer module or the transfer layer cannot give the capability value or
// the local ports a peer-hub or tracker query carries (see p2p_transfer_layer_seam.h).
constexpr int32_t RES_QUERY_ERR_PEER_FACTS_NOT_AVAILABLE = 8200;
// A response head that does not fit the receive buffer.
constexpr int32_t RES_QUERY_ERR_HEAD_TOO_LARGE = 8201;
// The server of the query's kind is not configured (its host setting is
// empty, or too long to hold): nothing is asked.
constexpr int32_t RES_QUERY_ERR_NO_SERVER = 8202;
// A text too long to build a command (1024 bytes or more).
constexpr int32_t RES_QUERY_ERR_TEXT_TOO_LONG = -1;

// ---- Query kinds (one device each) ---------------------------------------------

constexpr int32_t RES_QUERY_KIND_SHUB = 0;                  // resource hub
constexpr int32_t RES_QUERY_KIND_PHUB = 1;                  // peer hub
constexpr int32_t RES_QUERY_KIND_PARTNER_CDN = 2;           // never queued
constexpr int32_t RES_QUERY_KIND_TRACKER = 3;
constexpr int32_t RES_QUERY_KIND_CDN_MANAGER = 9;
constexpr int32_t RES_QUERY_KIND_LUMO_CDN_MANAGER = 11;     // service CDN manager
constexpr int32_t RES_QUERY_KIND_LUMO_P2S_CDN_MANAGER = 12; // service P2S CDN manager

constexpr uint32_t RES_QUERY_CID_SIZE = 20;
constexpr uint32_t RES_QUERY_PEERID_SIZE = 16;
constexpr uint32_t RES_QUERY_MAX_TEXT_LEN = 1023;          // URLs and referrers
constexpr uint32_t RES_QUERY_SUFFIX_MAX_LEN = 15;
// The URL that stands for a task without a real origin (a task by content
// id) and is sent in place of a gcid, origin URL and referrer by tcid
// queries (16 bytes).
constexpr const char *RES_QUERY_PLACEHOLDER_URL = "http://127.0.0.1";
// The value peer-hub and tracker answers give their callbacks after the result.
constexpr uint32_t RES_QUERY_PEER_ANSWER_INTERVAL = 600;

// ---- Resource callbacks (registered once by the download task module) -----------

// One server resource of a resource-hub answer. url and ref_url are not
// zero-terminated; is_origin is always 0 here; resource_type 106 marks a CDN
// server.
typedef int32_t (*res_query_add_server_res_handler)(void *context, const char *url, uint32_t url_len,
                                                    const char *ref_url, uint32_t ref_len, uint32_t is_origin,
                                                    uint32_t resource_type);
// One peer of a peer-hub or tracker answer. peer_id: 16 characters (not
// terminated); gcid: 20 bytes, or null for tracker peers; file_size
// (uint64_t)-1 when unknown; capability: the low 8 bits of the peer's; ip in
// network order; source 1 peer hub, 0 tracker.
typedef int32_t (*res_query_add_peer_res_handler)(void *context, const char *peer_id, const uint8_t *gcid,
                                                  uint64_t file_size, uint8_t capability, uint32_t ip,
                                                  uint16_t tcp_port, uint16_t udp_port, uint8_t level,
                                                  uint32_t source);

// ---- Answer callbacks (one per query) ------------------------------------------------

// Resource-hub answer. result 0 or -1; no_result 1 when the hub knew nothing.
// tcid and gcid: 20 bytes, or null when the answer carried none; block_hashes:
// hashes_len bytes (20 per block) or null; suffix: zero-terminated, at most
// 15 characters (empty when none). The pointers live for the call only.
typedef int32_t (*res_query_shub_handler)(void *context, int32_t result, int32_t no_result, uint64_t file_size,
                                          const uint8_t *tcid, const uint8_t *gcid, uint32_t hub_level,
                                          const uint8_t *block_hashes, uint32_t hashes_len, uint32_t block_size,
                                          const char *suffix);
// Peer-hub answer: result 0 or -1, the answer's own result byte, and 600.
typedef int32_t (*res_query_phub_handler)(void *context, int32_t result, uint8_t answer_result,
                                          uint32_t interval);
// Tracker answer: as the peer-hub answer, plus the tracker value to send with
// the task's next tracker query.
typedef int32_t (*res_query_tracker_handler)(void *context, int32_t result, uint8_t answer_result,
                                             uint32_t interval, uint32_t tracker_value);
// CDN answers, called once per entry (end 0) and once more at the end
// (end 1). errcode 0, or 8195 after all retries (failed 255, end 1, text null).
// Kind 9: text is a dotted address, number its port. Kinds 11 and 12: text is
// a signed URL (not zero-terminated), number its length.
typedef int32_t (*res_query_cdn_handler)(int32_t errcode, void *context, uint8_t failed, int32_t end,
                                         const char *text, uint32_t number);

// ---- Module ----------------------------------------------------------------------------

// Reads the settings "res_query_setting.*" and sets up the seven devices.
int32_t init_res_query_module();
// Cancels every device's socket operations, drops queued commands and
// cancels retry timers. No callback of a dropped command is called.
int32_t uninit_res_query_module();
// After the engine thread ended: forgets every device's socket without
// closing it.
int32_t force_close_res_query_module_res();
int32_t res_query_register_add_resource_handler(res_query_add_server_res_handler add_server,
                                                res_query_add_peer_res_handler add_peer);

// ---- Queries (engine thread) ---------------------------------------------------------------
// Each builds its command and queues it on its kind's device; 0 once queued.
// context identifies the asking task (its PT_QUERY_CONTEXT) and is what
// res_query_cancel matches.

// By URL: url and ref_url of fewer than 1024 bytes (ref_url may be empty).
// query_flag is 1 for every caller; wanted_count is 20.
int32_t res_query_shub_by_url(void *context, res_query_shub_handler callback, const char *url, uint32_t url_len,
                              const char *ref_url, uint32_t ref_len, uint8_t query_flag, uint32_t wanted_count,
                              uint8_t bonus_count, uint32_t query_sequence);
// By tcid (20 bytes) and size. has_gcid 1: gcid_or_url is the 20-byte gcid;
// 0: it is the placeholder URL (RES_QUERY_PLACEHOLDER_URL) of gcid_or_url_len bytes.
// reserved is 0.
int32_t res_query_shub_by_cid(void *context, res_query_shub_handler callback, const uint8_t *tcid,
                              uint64_t file_size, int32_t has_gcid, const char *gcid_or_url,
                              uint32_t gcid_or_url_len, uint8_t query_flag, uint32_t wanted_count,
                              uint8_t bonus_count, uint32_t query_sequence, uint32_t reserved);
// tcid and gcid: 20 bytes each; peer_type is 4.
int32_t res_query_phub(void *context, res_query_phub_handler callback, const uint8_t *tcid, const uint8_t *gcid,
                       uint64_t file_size, uint8_t bonus_count, uint8_t peer_type);
// tracker_value: from the task's last tracker answer (0 at first); gcid 20
// bytes; wanted_count is 20; the two reserved words are 0.
int32_t res_query_tracker(void *context, res_query_tracker_handler callback, uint32_t tracker_value,
                          const uint8_t *gcid, uint64_t file_size, uint8_t wanted_count, uint8_t bonus_count,
                          uint32_t reserved1, uint32_t reserved2);
// version is 1; gcid 20 bytes. 8194 without callback or gcid.
int32_t res_query_cdn_manager(int32_t version, const uint8_t *gcid, uint64_t file_size,
                              res_query_cdn_handler callback, void *context);
int32_t res_query_lumo_cdn_manager(int32_t version, const uint8_t *gcid, uint64_t file_size,
                                   res_query_cdn_handler callback, void *context);
int32_t res_query_lumo_p2s_cdn_manager(int32_t version, const uint8_t *gcid, uint64_t file_size,
                                       res_query_cdn_handler callback, void *context);

// Cancels the context's commands of one kind: the current one's answer is
// ignored (no callback, no retry), queued ones are dropped. 0 when something
// matched, -1 otherwise.
int32_t res_query_cancel(void *context, int32_t kind);

// The watchdog, once a second (task table refresh).
int32_t res_query_update_hub();

// ---- Test and diagnostics hooks ---------------------------------------------------------

// The seconds clock of the watchdog (tests drive a virtual one); null
// restores mw_time.
typedef int32_t (*RES_QUERY_SECONDS_FN)(uint32_t *seconds);
void res_query_set_seconds_clock(RES_QUERY_SECONDS_FN clock);

// The state of one kind's device (engine thread).
struct RES_QUERY_DEVICE_INFO {
    int32_t has_socket;        // a connection is open or being opened
    int32_t has_current;       // a command is being sent or answered
    uint32_t queued;           // commands waiting behind it
    int32_t retry_pending;     // the retry timer runs
    int32_t watchdog_fired;    // the watchdog cancelled the current command
};
int32_t res_query_get_device_info(int32_t kind, RES_QUERY_DEVICE_INFO *info);
