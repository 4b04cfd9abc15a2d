// Records shared by the engine's modules: states, callbacks, the render
// record, frame records and the movie-info record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

enum ELM_PLAYER_STATE {
    ELM_STATE_NONE = 0,
    ELM_STATE_OPENED = 3,
    ELM_STATE_PLAYING = 4,
    ELM_STATE_PAUSED = 5,
    ELM_STATE_FLUSH = 6,  // worker message only
    ELM_STATE_OPENING = 11,
    ELM_STATE_BUFFERING = 12,
    ELM_STATE_STOPPED = 13,
    ELM_STATE_CLOSING = 14,
    ELM_STATE_SEEKING = 15,
    ELM_STATE_CLOSED = 16,
    ELM_MSG_EFFECT = 18,         // worker message: apply the effect values
    ELM_MSG_RESTART_AUDIO = 19,  // worker message: reopen the audio output
};

enum ELM_BUFFERRING_STATE {
    ELM_BUFFERRING_END = 0,
    ELM_BUFFERRING_START = 1,
};

// Command ids of the command queue.
enum {
    ELM_CMD_OPEN = 2,
    ELM_CMD_CLOSE = 3,
    ELM_CMD_PLAY = 4,
    ELM_CMD_PAUSE = 5,
    ELM_CMD_SEEK = 6,
    ELM_CMD_STOP = 7,
    ELM_CMD_EFFECT = 8,
    ELM_CMD_RESTART_AUDIO = 14,
    ELM_CMD_SUSPEND_ALL = 15,
    ELM_CMD_RESUME_ALL = 16,
};

// Command-result callback ids.
enum {
    ELM_CB_OPEN = 2,
    ELM_CB_CLOSE = 3,
    ELM_CB_PLAY = 4,
    ELM_CB_PAUSE = 5,
    ELM_CB_SEEK = 6,
    ELM_CB_STOP = 7,
    ELM_CB_EFFECT = 8,
    ELM_CB_WILL_CLOSE = 9,
    ELM_CB_EOF = 10,
    ELM_CB_FILE_ERROR = 11,
    ELM_CB_IO_TASK_FAILED = 12,
};
constexpr int ELM_CMD_CALLBACK_COUNT = 13;
constexpr int ELM_RENDER_CALLBACK_COUNT = 30;
constexpr int ELM_SUBTITLE_CALLBACK_COUNT = 3;

// Render callback ids.
enum {
    ELM_RDR_VIDEO = 4,
    ELM_RDR_VIDEO_ADJUST = 6,
    ELM_RDR_AUDIO_OPEN = 12,
    ELM_RDR_AUDIO_CLOSE = 13,
    ELM_RDR_AUDIO_PLAY = 14,
    ELM_RDR_AUDIO_FLUSH = 15,
    ELM_RDR_AUDIO_REPLAY = 16,
    ELM_RDR_AUDIO_PAUSE = 17,
    ELM_RDR_AUDIO_GET_TS = 18,
    ELM_RDR_AUDIO_GET_FRAME_COUNT = 19,
    ELM_RDR_AUDIO_GET_PLAY_STATE = 20,
    ELM_RDR_AUDIO_VOLUME = 21,
    ELM_RDR_REPORT = 22,
};

// The record handed to every render callback (ten words). For the audio
// open callback the callee writes 1 (opened) or 0 into the data word.
struct tag_elm_render_info {
    void *data;
    uint32_t len;
    int64_t ts;  // microseconds
    uint32_t frame_count;
    int32_t result;
    int32_t play_state;
    float adjust[3];
    float volume;
};

typedef void (*elm_cmd_callback_func)(void *context, int handle, int result);
typedef void (*elm_render_callback_func)(void *context, tag_elm_render_info *info);
typedef void (*elm_bufferring_callback_func)(void *context, int handle, int state);
typedef void (*elm_subtitle_callback_func)(void *context, int handle, void *data);

template <class F>
struct elm_callback_pair {
    F func;
    void *context;
};

// A picture buffer of the empty-picture queue: the render record the
// decoder fills, and the size of its data buffer.
struct elm_video_frame {
    tag_elm_render_info info;
    uint32_t capacity;
};

// A decoded audio buffer (owned by whoever holds it: data and record are
// freed together).
struct elm_audio_frame {
    uint8_t *data;
    uint32_t len;
    int64_t ts;            // microseconds of its first sample
    int32_t bytes_per_sec;
    int64_t duration;      // microseconds
};
void elm_audio_frame_free(elm_audio_frame *f);

// The video plane record: width, height, line sizes of the three planes.
struct elm_video_plane {
    int32_t width;
    int32_t height;
    int32_t linesize[3];
};

// The movie-info record handed by the player: its fields lie at fixed
// offsets (the whole record also travels to the task manager).
constexpr size_t ELM_MOVIE_INFO_SIZE = 4120;
constexpr size_t ELM_MI_URL = 4;
constexpr size_t ELM_MI_URL_LEN = 2048;
constexpr size_t ELM_MI_FILE_NAME = 2052;
constexpr size_t ELM_MI_FILE_NAME_LEN = 1024;
constexpr size_t ELM_MI_TASK_ID = 3076;
constexpr size_t ELM_MI_COOKIE = 3092;
constexpr size_t ELM_MI_COOKIE_LEN = 1024;
constexpr size_t ELM_MI_NO_DISK = 4116;

inline uint32_t elm_mi_u32(const uint8_t *record, size_t offset)
{
    return static_cast<uint32_t>(record[offset]) | static_cast<uint32_t>(record[offset + 1]) << 8 |
           static_cast<uint32_t>(record[offset + 2]) << 16 | static_cast<uint32_t>(record[offset + 3]) << 24;
}
inline void elm_mi_set_u32(uint8_t *record, size_t offset, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        record[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}
// A text field of the record, up to its first zero byte or its end.
inline size_t elm_mi_text_len(const uint8_t *record, size_t offset, size_t size)
{
    const void *z = std::memchr(record + offset, 0, size);
    return z == nullptr ? size : static_cast<size_t>(static_cast<const uint8_t *>(z) - (record + offset));
}

// Length of the engine's URL and path fields (room for the pseudo-URL of a
// full movie-info record).
constexpr size_t ELM_URL_MAX = 2200;

// The play statistics record: eighteen 32-bit words.
constexpr size_t ELM_PLAY_STAT_WORDS = 18;
constexpr size_t ELM_PLAY_STAT_SIZE = 72;

// The play-info report delivered through render callback 22 at close.
constexpr size_t ELM_REPORT_TEXT = 64;
struct elm_play_info_report {
    int32_t open_flag;
    char resolution[ELM_REPORT_TEXT];
    char codec[ELM_REPORT_TEXT];
    int32_t frame_figure;
    char container[ELM_REPORT_TEXT];
    int32_t watched_seconds;  // the open time until the close
    int32_t position;
    int32_t duration;
    int32_t result;
};

// The subtitle report delivered through render callback 22 after a load.
struct elm_subtitle_report {
    char source[ELM_REPORT_TEXT];
    char label[ELM_REPORT_TEXT];
};
