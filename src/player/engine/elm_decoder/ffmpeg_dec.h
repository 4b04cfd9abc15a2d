// The software decoder: opens a medium through libavformat, splits its
// packets into the engine's queues, decodes video into the engine's picture
// buffers and audio into interleaved signed 16-bit PCM, repairs timestamps,
// drops late pictures, seeks, and answers questions about the medium.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/engine/elm_decoder/dec_proxy.h"
#include "player/engine/elm_decoder/flv_keyframes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

struct ffmpeg_inner_subtitle {
    int default_flag;
    int stream_index;
    char kind;
    std::vector<uint8_t> extradata;
};

// The engine's I/O behind a libavformat input of an "http://" locator.
struct ffmpeg_custom_io {
    void *handle = nullptr;  // from the I/O open hook
    int64_t position = 0;
    AVIOContext *avio = nullptr;
    // The medium's first bytes as delivered from offset 0 (the FLV head is
    // read from them, never downloaded twice).
    std::vector<uint8_t> head;
    bool head_open = true;
};

struct ffmpeg_dec_ctx {
    elm_obj *owner = nullptr;
    AVFormatContext *fmt = nullptr;
    AVStream *audio_stream = nullptr;
    AVStream *video_stream = nullptr;
    AVStream *subtitle_stream = nullptr;
    int video_index = -1;
    int audio_index = -1;
    int subtitle_index = -1;
    int subtitle_count = 0;
    int first_subtitle_index = 0;
    AVCodecContext *video_ctx = nullptr;
    AVCodecContext *audio_ctx = nullptr;
    AVCodecContext *subtitle_ctx = nullptr;
    const AVCodec *video_codec = nullptr;
    const AVCodec *audio_codec = nullptr;
    const AVCodec *subtitle_codec = nullptr;
    AVFrame *frame = nullptr;
    AVFrame *audio_frame = nullptr;
    AVFrame *held_picture = nullptr;  // scratch for a surplus picture
    AVPixelFormat src_pix_fmt = AV_PIX_FMT_NONE;
    int dst_picture_size = 0;
    std::vector<uint8_t> audio_buffer;  // decoded PCM of the last packet
    uint32_t audio_len = 0;
    uint32_t audio_capacity = 768000;
    std::string locator;
    SwrContext *swr = nullptr;
    int src_bytes_per_sample = 2;
    int width = 0;   // output width, a multiple of 8 after analysis
    int height = 0;
    AVCodecID video_codec_id = AV_CODEC_ID_NONE;
    AVCodecID audio_codec_id = AV_CODEC_ID_NONE;
    AVCodecID subtitle_codec_id = AV_CODEC_ID_NONE;
    ffmpeg_inner_subtitle *inner_subtitle = nullptr;
    int64_t bit_rate = 0;
    int64_t file_size = 0;
    int64_t last_seek_target = 0;
    int64_t duration = 0;     // ticks of the duration stream
    int64_t duration_us = 0;
    int got_picture = 0;
    int audio_result = 0;
    int sample_rate = 0;
    int channels = 0;
    int bytes_per_sec = 0;
    SwsContext *sws = nullptr;
    int width_shrunk = 0;
    int last_frame_type = 3;
    int dst_frame_type = 3;
    int reported_frame_type = 3;
    AVPixelFormat dst_pix_fmt = AV_PIX_FMT_YUV420P;
    int dst_size_factor = 2;
    int eof = 0;
    int64_t hw_last_video_ts = -1;
    int64_t last_video_ts = -1;
    int64_t last_audio_ts = -1;
    int analysed = 0;
    int read_retry = 40;
    flv_keyframe_table keyframes;
    int loop_decode = 0;
    int duration_stream = -1;
    int flv = 0;
    int audio_off = 0;
    ffmpeg_custom_io *custom_io = nullptr;
    AVPacket *read_packet = nullptr;
};

// The software implementation's table.
void ffmpeg_dec_fill_proxy(mif_dec_proxy *proxy);

int ffmpeg_dec_init(const elm_io_callbacks *io);
void *ffmpeg_dec_create(int kind, const char *url, elm_obj *owner);
void ffmpeg_dec_destroy(void *dec);
int ffmpeg_dec_analyze_info(void *dec, int, int, int *error);
void ffmpeg_dec_close(void *dec);
int64_t ffmpeg_dec_get_length_by_seconds(void *dec);
int64_t ffmpeg_dec_seek(void *dec, int64_t seconds);
int64_t ffmpeg_dec_get_keytimes_by_filepos(void *dec, uint32_t position);
int ffmpeg_dec_separate_packet(void *dec, elm_queue_new *video, elm_queue_new *audio, elm_queue_new *subtitle);
void ffmpeg_dec_free_packet(void *packet);
int ffmpeg_dec_get_packet_ts(void *dec, void *packet, int64_t *ts);
elm_video_frame *ffmpeg_dec_decode_next_video_frame(void *dec, void *packet, elm_frame_buffer_provider provider,
                                                    elm_obj *obj);
int ffmpeg_dec_get_video_frame(ffmpeg_dec_ctx *d, elm_video_frame *dst, int frame_type);
elm_audio_frame *ffmpeg_dec_decode_next_audio_frame(void *dec, void *packet);
int ffmpeg_dec_get_value(void *dec, int key, void *out);
int ffmpeg_dec_analyze_inner_subtitle_info(ffmpeg_dec_ctx *d);

// A packet's time in microseconds (the container's start time taken off
// when it is at least min_start), INT64_MIN when it carries none.
int64_t ffmpeg_dec_packet_time(const ffmpeg_dec_ctx *d, const AVPacket *pkt, int64_t min_start);

// The HTTP input hooks: the I/O functions that "http://" locators are
// read through (copied into the record when it is given).
void set_http_io_func(elm_io_callbacks *record, void *(*open)(const char *), void (*close)(void *),
                      int (*read)(void *, int, void *), int64_t (*size)(void *), int64_t (*seek)(int64_t, void *));

// Skip levels: the loop-filter, IDCT and frame discard values for a codec
// at a picture size on a device (processor count, screen long side).
struct ffmpeg_skip_levels {
    int loop_filter;
    int idct;
    int frame;
    bool changed;  // false: the codec context is left as it is
};
ffmpeg_skip_levels ffmpeg_skip_levels_for(AVCodecID codec, int width, int height, int cpu_count, int screen_width);
void init_codec_skip_frame_level(AVCodecID codec, int width, int height, AVCodecContext *ctx);

// The lateness budget after dropping a picture D microseconds late.
int ffmpeg_late_budget(int64_t lateness_us);
// Timestamp repair of a video packet time t against the last time L.
int64_t ffmpeg_repair_video_ts(int64_t last, int64_t t);
// Timestamp of an audio buffer of len bytes at t against the last time A.
int64_t ffmpeg_repair_audio_ts(int64_t last, int64_t t, uint32_t len, int bytes_per_sec);

// A locator as log lines print it: without its query.
std::string ffmpeg_loggable_locator(const std::string &locator);
