// The decoder proxy: the engine calls the dec_ functions, each of which
// forwards to one slot of the process-wide operation table mif_dec_proxy,
// filled from one decoder implementation at dec_init.
#pragma once

#include <cstdint>

#include "player/engine/elm_player/elm_types.h"

struct elm_obj;
struct elm_queue_new;

// The I/O functions handed to the decoder's init (the engine's io_ proxy).
struct elm_io_callbacks {
    void *(*open)(const char *url);
    void (*close)(void *handle);
    void *reserved;
    int (*read)(void *buffer, int length, void *handle);
    int64_t (*seek)(int64_t offset, void *handle);
    int64_t (*length)(void *handle);
};

// Hands out an empty picture buffer: 0 and the buffer, or non-zero.
typedef int (*elm_frame_buffer_provider)(elm_obj *obj, elm_video_frame **out, int flag);
// Buffering hooks: the source (I/O or decoder handle) and a block length.
typedef void (*elm_blocked_start_func)(void *source, int *block_seconds);
typedef void (*elm_blocked_end_func)(void *source);

struct mif_dec_proxy {
    int (*init)(const elm_io_callbacks *io);
    void *(*create)(int container_kind, const char *url, elm_obj *owner);
    void (*destroy)(void *dec);
    int (*get_decoder_format)(void *dec);
    void (*close)(void *dec);
    int (*get_video_frame_type)(void *dec);
    void (*set_dst_video_frame_type)(void *dec, int type);
    int (*analyze_info)(void *dec, int, int, int *error);
    void (*suspend_prepare_thread)(void *dec);
    void (*resume_prepare_thread)(void *dec);
    int (*get_width)(void *dec);
    int (*get_height)(void *dec);
    int (*get_sample_rate)(void *dec);
    int (*get_num_of_channels)(void *dec);
    int64_t (*get_length_by_seconds)(void *dec);
    void (*get_stream_info)(void *dec, int *video, int *audio, int *subtitle);
    int64_t (*seek)(void *dec, int64_t seconds);
    int64_t (*get_keytimes_by_filepos)(void *dec, uint32_t position);
    void (*set_blocked_start_func)(void *dec, elm_blocked_start_func func, void *word);
    void (*set_blocked_end_func)(void *dec, elm_blocked_end_func func, void *word);
    int (*get_buffered_percents)(void *dec);
    elm_video_frame *(*decode_next_video_frame)(void *dec, void *packet, elm_frame_buffer_provider provider,
                                                elm_obj *obj);
    elm_audio_frame *(*decode_next_audio_frame)(void *dec, void *packet);
    int (*separate_packet)(void *dec, elm_queue_new *video, elm_queue_new *audio, elm_queue_new *subtitle);
    void (*free_packet)(void *packet);
    int (*get_packet_ts)(void *dec, void *packet, int64_t *ts);
    int (*call_func)(void *dec, int code, int arg);
    int (*get_value)(void *dec, int key, void *out);
    int (*get_container_type)(void *dec);
};

extern mif_dec_proxy g_mif_dec_proxy;

// Decoder formats.
constexpr int DEC_FORMAT_SOFTWARE = 3;
constexpr int DEC_FORMAT_HW_UNUSED = 4;
constexpr int DEC_FORMAT_HW_ACTIVE = 5;

void decoder_proxy_init();
int dec_init(const elm_io_callbacks *io);
void *dec_create(int kind, const char *url, elm_obj *owner);
void dec_destroy(void *dec);
int dec_get_decoder_format(void *dec);
void dec_close(void *dec);
int dec_get_video_frame_type(void *dec);
void dec_set_dst_video_frame_type(void *dec, int type);
int dec_analyze_info(void *dec, int a, int b, int *error);
void suspend_prepare_thread(void *dec);
void resume_prepare_thread(void *dec);
int dec_get_width(void *dec);
int dec_get_height(void *dec);
int dec_get_sample_rate(void *dec);
int dec_get_num_of_channels(void *dec);
int64_t dec_get_length_by_seconds(void *dec);
void dec_get_stream_info(void *dec, int *video, int *audio, int *subtitle);
int64_t dec_seek(void *dec, int64_t seconds);
int64_t dec_get_keytimes_by_filepos(void *dec, uint32_t position);
void dec_set_blocked_start_func(void *dec, elm_blocked_start_func func, void *word);
void dec_set_blocked_end_func(void *dec, elm_blocked_end_func func, void *word);
int dec_get_buffered_percents(void *dec);
elm_video_frame *dec_decode_next_video_frame(void *dec, void *packet, elm_frame_buffer_provider provider,
                                             elm_obj *obj);
elm_audio_frame *dec_decode_next_audio_frame(void *dec, void *packet);
int dec_separate_packet(void *dec, elm_queue_new *video, elm_queue_new *audio, elm_queue_new *subtitle);
void dec_free_packet(void *packet);
int dec_get_packet_ts(void *dec, void *packet, int64_t *ts);
int dec_call_func(void *dec, int code, int arg);
int dec_get_value(void *dec, int key, void *out);
int dec_get_container_type(void *dec);

// Hardware decoding: the system-version rule and whether the platform
// offers its video asset reader; the broken mark.
int dec_version_allows_hardware(const char *os_version);
int dec_platform_has_video_asset_reader();
int dec_enable_hardware_decode();
void dec_set_hardware_broken(int flag);
int dec_get_hardware_broken();

struct ffmpeg_dec_ctx;
// The software decoder record behind an object's decoder handle, or null.
ffmpeg_dec_ctx *dec_get_duz_context(elm_obj *obj);
