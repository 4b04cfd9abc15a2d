// The VOD network reader: one per network I/O handle. It creates or
// resumes a VOD task of the task manager for the URL, pulls byte ranges of
// the task into a ring buffer ahead of the player on a thread of its own,
// serves the player's reads from the ring, moves on seek, measures what is
// buffered and waits ("blocks") until enough is buffered when asked.
#pragma once

#include <cstdint>
#include <string>

#include "egm/build_em/egm_interface.h"
#include "player/engine/elm_base/elm_base.h"
#include "player/engine/elm_io/loop_buf.h"

// The task-manager calls the reader makes, through one table (the real
// egm_ functions unless a test puts a thin layer in front of some).
struct nd_egm_ops {
    int32_t (*create_vod_task)(const t_egm_create_vod_task *task, uint32_t *task_id);
    int32_t (*vod_resume_task)(uint32_t task_id);
    int32_t (*stop_vod_task)(uint32_t task_id);
    int32_t (*read_vod_file)(uint32_t task_id, uint64_t start, uint64_t length, char *buffer, uint32_t wait);
    int32_t (*clear_vod_cache)();
    int32_t (*get_task_info)(uint32_t task_id, t_egm_task_info *info);
    int32_t (*get_task_running_status)(uint32_t task_id, t_egm_running_status *status);
    int32_t (*vod_get_buffer_percent)(uint32_t task_id, uint32_t *percent);
    int32_t (*vod_get_download_position)(uint32_t task_id, uint64_t *position);
    int32_t (*vod_get_bitrate)(uint32_t task_id, uint32_t selector, uint32_t *bitrate);
    int32_t (*vod_report)(uint32_t task_id, const VOD_PLAY_REPORT *report);
    int32_t (*set_vod_buffer_time)(uint32_t time);
    int32_t (*set_vod_buffer_size)(uint32_t size);
    // The id of an existing task by key: type 0 with a URL, type 6 with a
    // 40-character content id. 0 and the id (0 when none).
    int32_t (*find_task)(uint32_t type, const char *url, uint32_t url_len, const char *cid, uint32_t *task_id);
};
extern nd_egm_ops g_nd_egm;
// The table of the real egm_ functions.
nd_egm_ops nd_egm_real_ops();

// The desktop-share host of the share module's play addresses.
constexpr const char *ND_SHARE_PREFIX = "http://ipadlumo:";
constexpr const char *ND_SHARE_PORT = ":1562/";
constexpr uint32_t ND_READ_SIZE = 0x20000;        // 128 KiB
constexpr uint32_t ND_SEEK_READ_SIZE = 0x4000;    // 16 KiB
constexpr uint32_t ND_RING_AHEAD = 2 * 1024 * 1024;

struct net_reader;
typedef void (*nd_download_interrupted_func)(net_reader *reader, void *word);

struct net_reader {
    uint32_t task_id;
    elm_thread *thread;
    int64_t next_pos;
    int64_t file_size;
    t_egm_task_info task_info;  // the reader thread's copy
    std::string url;
    uint32_t buffer_percent;
    int interrupted;
    int rate;
    LOOP_BUF ring;
    uint64_t buffered_mark;   // bytes written when the mark was reset
    uint64_t written_total;   // bytes ever put into the ring
    t_egm_running_status status;
    int stop;
    int seek_requested;
    int64_t seek_target;
    int64_t download_pos;
    int block;
    int read_interrupted;
    uint32_t bitrate;
    int block_len;
    const uint8_t *movie_info;
    elm_mutex *mutex;
    int task_busy;
    int download_finished;
    int no_disk;
    int read_size;
    int vod_read_disabled;
    int vod_read_ack;
    int has_ring;
    int last_finished_flag;  // last word of the task record, for the finished rule
    int task_failed;         // the task failed: what the ring lacks never comes
    int starving;            // the last read of the task brought nothing (reader thread only)
};

// Process-wide words.
extern int g_need_interupt_get_filesize_loop;
extern int g_nd_network_ok;

int netdownload_init();
net_reader *netdownload_open(const char *url);
net_reader *netdownload_open_with_user_data(const char *url, const uint8_t *movie_info);
void netdownload_close(net_reader *r);
int netdownload_read(uint8_t *buffer, uint32_t *length, net_reader *r);
int64_t netdownload_seek(int64_t offset, net_reader *r);
int64_t netdownload_get_file_size(net_reader *r);
int netdownload_get_rate(net_reader *r);
int netdownload_get_buffered_percents(net_reader *r);
int netdownload_get_buffered_percents_intra(net_reader *r);
void netdownload_do_block(net_reader *r, int seconds);
int netdownload_is_download_finished(net_reader *r);
void netdownload_enable_vod_read(net_reader *r, int flag);
int64_t netdownload_havedownloaded_file_offset(net_reader *r);
int64_t netdownload_get_file_read_pos(net_reader *r);
uint32_t netdownload_get_movie_bitrate(net_reader *r);
int netdownload_set_real_read_size(net_reader *r, int size);
int netdownload_report_user_data(net_reader *r, const uint8_t *record, uint32_t length);
uint32_t netdownload_get_vod_task_id(net_reader *r);
void netdownload_io_interrupt_all(net_reader *r);
void netdownload_io_interrupt_read(net_reader *r);
void netdownload_io_resume_read(net_reader *r);
void netdownload_reset_buffered_buffer_pos(net_reader *r);
void netdownload_suspend_read_thread(net_reader *r);
void netdownload_resume_read_thread(net_reader *r);
void netdownload_set_download_interrupted_callback(nd_download_interrupted_func func, void *word);
// 1 once the reader found its task failed: what it has not read never comes.
int netdownload_task_failed(net_reader *r);

// The pure rules, exposed for their tests.
// Source type and content id of a URL (6 share file, 2 content id, 0 URL).
struct nd_source {
    uint32_t type;
    std::string cid;
    uint64_t file_size;
    bool share;  // a desktop-share URL with its content id and size
};
nd_source nd_classify_url(const std::string &url);
// The intra percentage of B buffered bytes at a bitrate (0 = unknown).
int nd_intra_percent(uint64_t buffered, uint32_t bitrate);
// The play statistics record as the task manager's report record.
void nd_report_from_bytes(const uint8_t *bytes, VOD_PLAY_REPORT *out);
