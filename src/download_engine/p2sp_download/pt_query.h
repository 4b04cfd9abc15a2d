// Resource queries of one P2SP task: which index server is asked when (the
// resource hub, the peer hub, the tracker and the three CDN managers), what
// each answer adds to the task, the 120 s timers that ask again, the rewrite
// of a URL the resource hub does not know, the answer timing kept for the
// reports, and how all of it stops.
//
// Everything here runs on the engine thread. The query state lives in the
// task record (P2SP_TASK); the requests go to the hub query client through
// PT_RES_QUERY_CLIENT, whose answers come back through the pt_notify_
// functions below.
#pragma once

#include <cstdint>

#include "download_engine/res_query/res_query.h"

struct MSG_INFO;
struct P2SP_TASK;
struct PT_ANSWER_TIMING;

// What every resource-hub request carries besides its key.
constexpr uint8_t PT_SHUB_QUERY_FLAG = 1;
constexpr uint32_t PT_QUERY_WANTED_NUM = 20;
// Peer type sent with a peer-hub query.
constexpr uint8_t PT_PHUB_PEER_TYPE = 4;

// Settings read here, with their defaults.
constexpr const char *PT_BONUS_RES_NUM_KEY = "res_query._bonus_res_num";
constexpr int32_t PT_BONUS_RES_NUM_DEFAULT = 20;
constexpr const char *PT_SHUB_RETRY_KEY = "res_query.max_query_shub_retry_count";
constexpr int32_t PT_SHUB_RETRY_DEFAULT = 2;

// Period of the resource-hub and peer-query timers.
constexpr uint32_t PT_QUERY_TIMER_MS = 120000;
// Above this file size a resource-hub answer takes a task out of origin mode.
constexpr uint64_t PT_ORIGIN_MODE_SIZE_LIMIT = 10485760;
// The rewrite buffer and the step after the last rewrite.
constexpr uint32_t PT_URL_BUFFER_SIZE = 1024;
constexpr uint32_t PT_URL_STEP_DONE = 5;

// ---- Answer callbacks ---------------------------------------------------------------
// Registered with each query of the hub query client (res_query.h, whose
// handler types they have). Each receives the query context (the task's
// PT_QUERY_CONTEXT); a context without a task answers 4208.

// The resource hub's answer. result: 0 answered, -1 failed. tcid and gcid
// are 20 bytes or null; block hashes are bcid_len bytes (20 per block);
// suffix is a terminated text or null.
int32_t pt_notify_res_query_shub(void *context, int32_t result, int32_t no_result, uint64_t file_size,
                                 const uint8_t *tcid, const uint8_t *gcid, uint32_t hub_level, const uint8_t *bcids,
                                 uint32_t bcid_len, uint32_t block_size, const char *suffix);
// The peer hub's answer. result: 0 answered, -1 failed; answer_result: the
// answer's own result byte (not 0: failure).
int32_t pt_notify_res_query_phub(void *context, int32_t result, uint8_t answer_result, uint32_t interval);
// The tracker's answer; tracker_value is kept for the next tracker query.
int32_t pt_notify_res_query_tracker(void *context, int32_t result, uint8_t answer_result, uint32_t interval,
                                    uint32_t tracker_value);
// The CDN manager's answer, once per entry (end 0: a dotted IPv4 address and
// a port) and once more with end 1. error: 0, or the client's error with
// failed set.
int32_t pt_notify_res_query_cdn(int32_t error, void *context, uint8_t failed, int32_t end, const char *text,
                                uint32_t port);
// The service CDN managers' answers: as above, each entry a URL of url_len
// bytes.
int32_t pt_notify_res_query_lumo_cdn(int32_t error, void *context, uint8_t failed, int32_t end, const char *url,
                                     uint32_t url_len);
int32_t pt_notify_res_query_lumo_p2s_cdn(int32_t error, void *context, uint8_t failed, int32_t end,
                                         const char *url, uint32_t url_len);

// ---- The hub query client as the orchestration uses it ------------------------------

// The requests a task makes, with the signatures of the hub query client's
// functions. Each queues one request and answers 0, or an error when it
// could not be queued (then no answer comes).
struct PT_RES_QUERY_CLIENT {
    decltype(&res_query_shub_by_url) shub_by_url;
    decltype(&res_query_shub_by_cid) shub_by_cid;
    decltype(&res_query_phub) phub;
    decltype(&res_query_tracker) tracker;
    decltype(&res_query_cdn_manager) cdn_manager;
    decltype(&res_query_lumo_cdn_manager) lumo_cdn_manager;
    decltype(&res_query_lumo_p2s_cdn_manager) lumo_p2s_cdn_manager;
    decltype(&res_query_cancel) cancel;
};

// Replaces the client (tests script the servers' side); null restores the
// hub query client. Engine thread only.
void pt_set_res_query_client(const PT_RES_QUERY_CLIENT *client);

// ---- Starting and stopping -------------------------------------------------------------

// Starts the resource-hub query and, where the content ids allow, the peer
// queries. 0, or the error that fails the task's start.
int32_t pt_start_query(P2SP_TASK *task);
// Starts the CDN-manager, peer-hub and tracker queries that are not running.
int32_t pt_start_query_phub_tracker_cdn(P2SP_TASK *task, const uint8_t *tcid, const uint8_t *gcid,
                                        uint64_t file_size, uint8_t bonus);
// Cancels every running query and both timers.
int32_t pt_stop_query(P2SP_TASK *task);
// Whether a query is running or the resource-hub timer will ask again, so
// that more sources may still come.
bool pt_is_query_running(const P2SP_TASK *task);

// ---- Timers ------------------------------------------------------------------------------
// Only a normal tick of the task's own current timer counts. The resource-hub
// timer asks again at most "res_query.max_query_shub_retry_count" times and
// then ends; the peer-query timer runs until the task stops.

int32_t pt_handle_query_shub_timeout(const MSG_INFO *info, int32_t result, int16_t remaining, uint32_t elapsed_ms,
                                     int32_t msgid);
int32_t pt_handle_query_peer_timeout(const MSG_INFO *info, int32_t result, int16_t remaining, uint32_t elapsed_ms,
                                     int32_t msgid);

// ---- Rules on plain values -------------------------------------------------------------

// One rewrite of a URL the resource hub does not know. *step is the rewrite
// step (0 to 5). 0 with the rewritten URL in out (size bytes, at least
// PT_URL_BUFFER_SIZE) and the next step in *step; -1 with *step 5 when no
// rewrite is left; 4221 when the URL cannot be decoded.
int32_t pt_convert_url_format(uint32_t *step, const char *url, char *out, uint32_t size);

// Books one answer (or failure) of a hub that was asked at start_ms.
// The time taken is 0 when the clock went back; the average is kept over
// answers and failures together.
void pt_update_answer_timing(PT_ANSWER_TIMING *timing, uint32_t start_ms, uint32_t answer_ms, int32_t failed);
