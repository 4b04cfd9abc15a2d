// Engine objects: the three-slot table, commands, callbacks, the error
// table and the elm_ interface. The control thread is elm_control.cpp, the
// worker threads elm_threads.cpp, the queries elm_status.cpp.
#pragma once

#include <cstdint>

#include "player/engine/elm_base/elm_base.h"
#include "player/engine/elm_player/elm_types.h"

struct io_handle;

// One engine object. Words that several threads touch are read and written
// whole through elm_ld / elm_st; the object is cleared field by field
// (elm_obj_clear) at creation and when its control thread ends.
struct elm_obj {
    int handle;
    int no_video;
    char url[ELM_URL_MAX];
    void *decoder;
    int hardware_path;
    io_handle *io;
    int state;
    int prev_state;
    int result;
    int audio_open;
    int close_requested;
    int64_t seek_target;
    int64_t req_play_pos;
    int seek_pending;
    int seek_req_count;
    int seek_done_count;
    int post_seek_sync;
    int64_t first_audio_ts_after_seek;
    int64_t first_video_ts_after_seek;
    int64_t last_decoded_video_ts;
    int buffered_mark1;

    elm_thread *control_thread;
    elm_thread *video_thread;
    elm_thread *render_video_thread;
    elm_thread *audio_thread;
    elm_thread *render_audio_thread;
    elm_thread *subtitle_thread;
    elm_thread *subtitle_search_thread;
    elm_mutex *mutex;

    // Worker words: current message, flush request, pending frame.
    int video_msg;
    int video_flush;
    int render_video_msg;
    int render_video_flush;
    elm_video_frame *pending_picture;
    elm_video_frame *last_picture;
    int show_after_seek;
    int audio_msg;
    int audio_flush;
    void *held_audio_packet;
    int render_audio_msg;
    int render_audio_flush;
    elm_audio_frame *pending_audio;
    int subtitle_msg;
    int subtitle_flush;
    int video_decode_started;

    int eof;
    int avg_frame_rate;
    int64_t cur_video_ts;
    int64_t cur_audio_ts;
    uint32_t audio_queued;
    int buffered_mark2;
    int64_t duration;
    int64_t downloaded_offset;
    int64_t downloaded_keytime;
    int callback_result;
    int initial_buffering;
    uint8_t movie_info[ELM_MOVIE_INFO_SIZE];
    // Token naming the movie-info copy in the pseudo-URL (0 = no copy).
    uint64_t movie_info_token;
    int buffering_allowed;
    int64_t clock_base;
    int reset_clock;
    int64_t buffering_start;
    int state_before_buffering;
    int prev_cmd;
    int cur_cmd;
    int64_t resume_time;
    int64_t pause_time;
    int state_before_seek;
    int notify_threads;
    float effect[4];

    elm_queue_new *cmd_queue;
    elm_queue_new *video_msg_queue;
    elm_queue_new *render_video_msg_queue;
    elm_queue_new *audio_msg_queue;
    elm_queue_new *render_audio_msg_queue;
    elm_queue_new *subtitle_msg_queue;
    elm_queue_new *video_packets;
    elm_queue_new *audio_packets;
    elm_queue_new *subtitle_packets;
    elm_queue_new *pictures;
    elm_queue_new *audio_frames;
    elm_queue_new *empty_pictures;
    elm_mutex *cmd_push_lock;

    int64_t paused_total;
    uint32_t stats[ELM_PLAY_STAT_WORDS];
    int64_t open_time;
    int64_t seek_start;
    int64_t stall_start;
    int64_t last_stall_end;

    elm_callback_pair<elm_cmd_callback_func> cmd_cb[ELM_CMD_CALLBACK_COUNT];
    elm_callback_pair<elm_render_callback_func> render_cb[ELM_RENDER_CALLBACK_COUNT];
    elm_callback_pair<elm_bufferring_callback_func> buffering_cb;
    elm_callback_pair<elm_subtitle_callback_func> subtitle_cb[ELM_SUBTITLE_CALLBACK_COUNT];

    int video_render_allowed;
    int refresh_switch_pending;
    int current_video_renderring;
    int state_saved_for_render;

    int skip_count;
    int skip_budget;
    // Wall time (µs) of the last picture shown, 0 before the first; owned
    // by the render video thread.
    int64_t last_shown_time;

    elm_mutex *subtitle_mutex;
    int subtitle_control_flush;
    int subtitle_module_flush;
    int subtitle_load_kind;
    int subtitle_load_pending;
    int subtitle_kind;
    int subtitle_from_file;
    int subtitle_inner_index;
    int subtitle_reload_mark;
    char subtitle_path[1024];

    int suspended;
    // The audio output could not be opened: the object runs on the wall
    // clock and tries the output again at most once a second.
    int audio_output_failed;
    int64_t audio_retry_time;
};

// ---- Process-wide words -----------------------------------------------------------
extern elm_obj g_dec_obj_info[3];
extern int g_dec_obj_handle;
extern int g_dec_task_is_running;
extern int g_close_dazhao;
extern int g_error_code;
extern int g_vft;
extern int g_elm_device_width;
extern float g_play_effect[4];
extern int g_video_refresh_enabled;
extern int g_decoder_subtitle;
extern elm_play_info_report g_report_movie_play_info;
extern elm_subtitle_report g_report_subtitle_info;

// ---- Interface ------------------------------------------------------------------------
int elm_obj_init(const char *path);
int elm_obj_creat(int *handle);
int elm_obj_load(int handle, const char *url);
int elm_obj_load_by_movie_info(int handle, const void *record);
int elm_obj_play(int handle);
int elm_obj_pause(int handle);
int elm_obj_seek(int handle, int second);
int elm_obj_close(int handle);
// Waits at most timeout_ms for the running objects (if any) to finish their
// closes and let their threads go: 0 when none runs any more, 1 otherwise.
int elm_wait_closed(int timeout_ms);
int elm_obj_restart_audio_service(int handle);
int elm_obj_suspend_all(int handle);
int elm_obj_resume_all(int handle);
int elm_obj_get_state(int handle, int *state);
int elm_set_video_frame_type(int type);
int elm_get_video_frame_type(int *type);
int elm_obj_set_perform_cmd_callback_function(int handle, int id, elm_cmd_callback_func func, void *context);
int elm_obj_set_render_callback_function(int handle, int id, elm_render_callback_func func, void *context);
int elm_obj_set_perform_subtitle_callback_function(int handle, int id, elm_subtitle_callback_func func,
                                                   void *context);
int elm_obj_set_notify_bufferring_state_callback_function(int handle, elm_bufferring_callback_func func,
                                                          void *context);
int elm_obj_get_render_callback_function(int handle, int id, elm_render_callback_func *func, void **context);
const char *elm_obj_error(int code);

// ---- Inside the engine -------------------------------------------------------------------
elm_obj *elm_find_obj(int handle);
void elm_obj_clear(elm_obj *obj);
int dec_ctrl_send_msg(elm_obj *obj, int id, const char *url, int64_t argument);
void io_di_cb(io_handle *io, void *word);
int process_io_interrupt(const char *url);
// Calls command callback id with result (storing it as the callback result).
void elm_call_cmd_cb(elm_obj *obj, int id, int result);
// Calls render callback id when registered; false when it is not.
bool elm_call_render_cb(elm_obj *obj, int id, tag_elm_render_info *info);
// The object whose movie-info copy the token names, or null.
elm_obj *elm_find_obj_by_movie_info_token(uint64_t token);
