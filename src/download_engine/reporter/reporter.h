// The reporter: the engine's statistics reports to the service and the
// client's version identity.
//
// One report leaves the engine: the common stop report, built once per
// stopped task and once per ended VOD reading, little-endian, and sent to
// the statistics endpoint over a TCP connection of its own. Reports are
// queued and sent one at a time; a failed one is retried after 5 seconds
// until "reporter_setting.cmd_retry_times" attempts are used up, then
// dropped silently.
//
// Everything here runs on the engine thread (the version and install calls
// reach it through the engine interface's post-and-wait).
#pragma once

#include <cstdint>

#include "download_engine/vod_data_manager/vod_data_manager_seam.h"

struct P2SP_TASK;

// ---- Error codes (reporter block, 16384) ----

constexpr int32_t REPORTER_ERR_BASE = 16384;
// The task handed to the stop report is not a P2SP task.
constexpr int32_t REPORTER_ERR_NOT_P2SP_TASK = 16410;
// A null argument.
constexpr int32_t REPORTER_ERR_INVALID_ARGUMENT = 16411;
// The reporter module is not started.
constexpr int32_t REPORTER_ERR_NOT_STARTED = 16412;
// A report that cannot be built within the report buffer.
constexpr int32_t REPORTER_ERR_REPORT_TOO_LONG = 16413;
// No report endpoint is configured (its host setting is empty): the report
// is not sent.
constexpr int32_t REPORTER_ERR_NO_ENDPOINT = 16414;

// ---- Constants of the report ----

constexpr uint32_t REPORTER_BUFFER_SIZE = 4096;
constexpr uint16_t REPORTER_CMD_COMMON_STOP = 5101;
// Fixed value at offset 4 of every report.
constexpr uint32_t REPORTER_PROTOCOL_CONSTANT = 0x3C;
constexpr uint16_t REPORTER_REPORT_PORT = 18995;
constexpr const char *REPORTER_REPORT_HOST = "stat.lumo.example";
constexpr uint32_t REPORTER_RETRY_DELAY_MS = 5000;
// A task must have run longer than this (seconds) to be reported.
constexpr uint32_t REPORTER_MIN_DURATION = 2;

// Longest texts of the report.
constexpr uint32_t REPORTER_VERSION_MAX = 63;
constexpr uint32_t REPORTER_PARTNER_ID_MAX = 15;
constexpr uint32_t REPORTER_URL_MAX = 1023;
constexpr uint32_t REPORTER_REF_URL_MAX = 1024;
constexpr uint32_t REPORTER_FILE_NAME_MAX = 504;
constexpr uint32_t REPORTER_UI_VERSION_MAX = 63;

// Settings keys besides the ones of the service's hosts.
constexpr const char *REPORTER_KEY_RETRY_TIMES = "reporter_setting.cmd_retry_times";
// Where the common stop report goes (defaults: REPORTER_REPORT_HOST and
// REPORTER_REPORT_PORT).
constexpr const char *REPORTER_KEY_REPORT_HOST = "reporter_setting.report_host";
constexpr const char *REPORTER_KEY_REPORT_PORT = "reporter_setting.report_port";

// VOD_STOP_STAT, the statistics of an ended VOD reading, is the VOD data
// manager's record.
constexpr uint32_t VOD_STOP_STAT_WORDS = 18;

// Everything one common stop report says, gathered from the task.
constexpr uint32_t REPORTER_DM_COUNTERS = 17;
constexpr uint32_t REPORTER_CM_COUNTERS = 22;
constexpr uint32_t REPORTER_HUB_WORDS = 15;
struct REPORTER_STOP_FACTS {
    uint32_t build_time;                // seconds since the epoch
    char peer_id[16];
    const char *version;                // texts: null counts as empty
    const char *partner_id;
    const char *url;                    // already without user name and password
    const char *ref_url;
    const char *cid;                    // 40 hex digits or empty
    const char *gcid;
    const char *file_name;
    uint64_t file_size;
    uint64_t server_bytes;
    uint64_t peer_bytes;
    uint64_t cdn_bytes;
    uint64_t dm_counters[REPORTER_DM_COUNTERS];
    uint32_t create_type;               // as reported (CDN and VOD adjustments made)
    uint32_t block_size;
    uint32_t duration;                  // seconds, not 0
    uint32_t task_type;
    uint32_t task_status;
    uint32_t failed_code;
    uint32_t dl_percent;
    VOD_STOP_STAT vod;
    uint32_t cm_counters[REPORTER_CM_COUNTERS];
    uint32_t hub_words[REPORTER_HUB_WORDS];
    uint32_t network_info;
};

// ---- Module ----

// Reads the settings and prepares the connection slot.
int32_t init_reporter_module();
// Cancels the retry timer and the socket's operations (or closes a socket
// without any), frees every report.
int32_t uninit_reporter_module();
// After the engine thread has ended: forgets the socket without closing it.
int32_t force_close_report_module_res();

// ---- Identity ----

// Sets the partner id and the user-action partner value, and makes the
// client version "<product>_<version>@<os>" (at most 63 characters), which
// also becomes the engine version's suffix.
int32_t reporter_set_version_handle(const char *version, int32_t product, int32_t partner);
// The install and start records of the user-action file.
int32_t reporter_new_install(int32_t flag);
// The client version text (terminated, at most size - 1 characters).
int32_t reporter_get_ui_version(char *buffer, uint32_t size);

// ---- Reports ----

// Builds and queues the common stop report of a task; a null record stands
// for an all-zero one. 16410 for a task that is not a P2SP task; 0 without a
// report when the task ran 2 seconds or less or a counter record is missing;
// the lookups' errors; 0 once queued.
int32_t emb_reporter_common_stop_task(P2SP_TASK *task, const VOD_STOP_STAT *stat);
// Called when a task stops; they send nothing.
int32_t reporter_dw_stat(P2SP_TASK *task);
int32_t reporter_dw_fail(P2SP_TASK *task);
int32_t reporter_insertsres(P2SP_TASK *task);
int32_t emb_reporter_common_task_download_stat(P2SP_TASK *task);
int32_t emb_reporter_common_task_download_fail(P2SP_TASK *task);

// Encodes the common stop report into out (size bytes, at most 4096 used).
// Long texts (the referrer, then the URL, then the file name) are cut so
// that the report fits in REPORTER_BUFFER_SIZE bytes.
int32_t reporter_build_common_stop_report(const REPORTER_STOP_FACTS *facts, char *out, uint32_t size,
                                          uint32_t *length);
// Queues an encoded report (copied) for sending.
int32_t reporter_commit_report(const char *data, uint32_t length, uint16_t cmd);
// Reports queued or being sent.
uint32_t reporter_pending_report_num();
// Whether a failed report waits for the retry timer before the next attempt.
bool reporter_retry_waiting();
