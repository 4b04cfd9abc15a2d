// What the engine object's threads share inside the engine: the control
// thread, the worker threads, the buffering functions, the command
// messages and the timing rules of the render threads.
#pragma once

#include <cstdint>
#include <vector>

#include "player/engine/elm_player/elm_obj.h"

// ---- Threads --------------------------------------------------------------------------
void *decoder_thread(void *obj);
void *elm_video_thread(void *obj);
void *elm_render_video_thread(void *obj);
void *elm_audio_thread(void *obj);
void *elm_render_audio_thread(void *obj);
void *elm_subtitle_thread(void *obj);
// Empties the subtitle packet queue and the text or picture on show.
void elm_flush_subtitles(elm_obj *obj);

// Frees the queues of an object with what is in them.
void elm_obj_release_queues(elm_obj *obj);
// Sends a state (or message 6, 18, 19) to the worker threads.
void elm_send_state(elm_obj *obj, int state);
void elm_send_to(elm_queue_new *queue, int msg);
// The control thread of obj has finished its close: it no longer holds up
// creation nor the objects made after it.
void elm_creation_admit(elm_obj *obj);
// Waits (on obj's control thread) until every object made before obj has
// finished its close.
void elm_wait_turn(elm_obj *obj);

// The empty-picture buffers: 0 and a buffer, or 1.
int get_video_frame_buffer(elm_obj *obj, elm_video_frame **out, int flag);
// Size of one picture buffer from the plane record and the frame type.
uint32_t elm_picture_buffer_size(const elm_video_plane &plane, int frame_type);

// Buffering: the source is the object's I/O handle, its decoder handle or
// the object itself.
void do_start_buffering(void *source, int *block_seconds);
// Whether a stall may begin: not while buffering already, nor while more
// than 30 packets are queued to play on: video packets, or for media
// without pictures audio packets (the demuxer moves what the reader holds
// into the packet queues, so an empty reader alone does not mean that
// nothing is left to play).
bool elm_stall_may_start(int state, uint32_t video_packets, bool no_video, uint32_t audio_packets);
void do_end_buffering(void *source);

// Command messages.
int elm_cmd_msg_id(void *msg);
int64_t elm_cmd_msg_argument(void *msg);
const char *elm_cmd_msg_url(void *msg);
void elm_cmd_msg_free(void *msg);

// Container kind of a URL for the decoder: 1 MP4, 2 FLV, 0 unknown.
int elm_container_kind(const char *url);

// The media clock stream's position in seconds, by the position rule.
int64_t elm_position_seconds(elm_obj *obj);
// The buffered percentage of a network medium before its high-water marks:
// the reader's percentage (initial buffering, media without pictures), else
// the queued video packets against 150; a finished download is 100.
int elm_network_buffered_percent(bool by_reader, int reader_percent, uint32_t video_packets, bool download_finished);
// The downloaded key time in seconds (stored in the object).
int64_t elm_compute_downloaded_keytime(elm_obj *obj);

// ---- Timing rules -------------------------------------------------------------------
enum elm_present_action { ELM_PRESENT, ELM_WAIT, ELM_DROP };
// A picture with timestamp ts against media time t (both µs). A picture
// that is catching up with the sound after a seek is shown at once. A late
// one is dropped when another is queued behind it, unless no picture was
// shown for kElmLateShowIntervalUs (since_shown, µs): a player that is
// behind still shows a picture that often until it has caught up.
constexpr int64_t kElmLateShowIntervalUs = 200000;
elm_present_action elm_video_present_decision(int64_t ts, int64_t t, bool catching_up, bool more_queued,
                                              int64_t since_shown);
// One pass of the render video thread while playing: the next decoded
// picture is shown, kept for its time or dropped by the rule above.
void elm_render_video_playing(elm_obj *obj);
// Whether a picture is catching up with the sound after a seek: the sound
// starts after it (the pictures start at a keyframe, which can lie before
// the first sound read after the seek). While the sound's start is not
// known, or lies before the picture, or there is no sound, the picture keeps
// its time.
bool elm_video_catching_up(bool post_seek_sync, int64_t first_audio_ts_after_seek, int64_t ts);

struct elm_audio_piece {
    uint32_t offset;
    uint32_t length;
    int64_t ts;
};
// The pieces an audio record is handed on in: records longer than 0.5 s
// are cut into 40 ms pieces, shorter ones go whole.
std::vector<elm_audio_piece> elm_audio_split(uint32_t length, int64_t ts, int32_t bytes_per_sec, int64_t duration);

// Whether an audio buffer waits: more than 10 buffers queued in the output
// and its timestamp more than 1 s beyond the clock, or more than 90 queued.
bool elm_audio_should_wait(uint32_t queued, int64_t ts, int64_t now, int64_t clock_base);

// One reopening of the audio output: the failure count afterwards, and
// whether the hardware decoder is now marked broken.
struct elm_restart_outcome {
    int failures;
    bool mark_hardware_broken;
};
elm_restart_outcome elm_audio_restart_step(int failures, bool opened, bool hardware_enabled);

// Average rendered frame rate of count pictures over dec_time µs.
int elm_average_frame_rate(int64_t count, int64_t dec_time_us);

extern int restart_audio_service_failed_count;
