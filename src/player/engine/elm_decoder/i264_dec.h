// The segment decoder: H.264 in 4:2:0 with an avcC configuration (in any
// container but AVI) is written by a prepare thread into short MP4 segments
// that alternate between two files, and each finished segment is decoded by
// the platform's video asset reader into NV12 pictures, handed out with the
// times the prepare thread recorded; audio and subtitles, and every medium
// that does not qualify, go through the wrapped software decoder.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "player/engine/elm_decoder/dec_proxy.h"
#include "player/engine/elm_decoder/ffmpeg_dec.h"
#include "player/engine/elm_decoder/mp4muxer.h"
#include "platform/media/asset_reader.h"

struct elm_thread;

constexpr int I264_SEGMENT_CAPACITY = 1000;

// The reader of one segment slot; the lock is held while the prepare thread
// replaces it and while the decode side takes a picture from it.
struct i264_reader_record {
    std::mutex lock;
    std::unique_ptr<platform::VideoAssetReader> reader;
    std::shared_ptr<platform::SampleBuffer> sample;  // the current picture's
    // The segment's first picture, taken by the prepare thread right after
    // the open, so that a slot switch costs no decoder start-up.
    std::shared_ptr<platform::SampleBuffer> ahead;
    platform::PixelBuffer *locked = nullptr;         // its locked pixel buffer
};

struct i264_slot {
    char path[1024];
    std::atomic<int> written{0};
    std::atomic<int> read{0};
    int64_t ts[I264_SEGMENT_CAPACITY];
    i264_reader_record *reader = nullptr;
    std::atomic<int> no_reader{1};
    std::atomic<int> last_segment{0};
};

struct i264_dec_ctx {
    ffmpeg_dec_ctx *sw = nullptr;  // first field: the engine reads it
    std::atomic<int> hardware{0};
    std::atomic<int> cur_slot{1};
    std::atomic<int> stop{0};
    elm_thread *prepare_thread = nullptr;
    std::vector<uint8_t> avcc;
    // The current picture.
    uint8_t *luma = nullptr;
    uint8_t *chroma = nullptr;
    uint8_t *chroma1 = nullptr;
    std::atomic<int> luma_stride{0};
    std::atomic<int> chroma_stride{0};
    int full_range = 0;
    int dst_frame_type = 7;
    int reported_frame_type = 7;
    i264_slot slots[2];
    int pending_packet = 0;
    std::atomic<int> switch_slot{0};
    std::atomic<int> segment_pending{0};
    std::atomic<int> rendering_off{0};
    std::atomic<int> prepare_requested{0};
    std::atomic<int> next_requested{0};
    std::atomic<int> first_open{0};
    std::atomic<int> percent{0};
    elm_blocked_start_func blocked_start = nullptr;
    void *blocked_start_word = nullptr;
    elm_blocked_end_func blocked_end = nullptr;
    void *blocked_end_word = nullptr;
    int decode_pool = 0;  // the decode thread's pool (nothing to release here)
    std::atomic<int> frames_per_segment{0};
    int max_frames_per_segment = 0;
    int initial_frames_per_segment = 0;
    int start_code = 0;
    int avi = 0;
    std::atomic<int> preview_pending{0};
    // After a segment ended at the writer's capacity: video packets are not
    // written until the next keyframe (a segment starts with one).
    int wait_for_keyframe = 0;
    elm_obj *owner = nullptr;
};

// The hardware implementation's table.
void i264_dec_fill_proxy(mif_dec_proxy *proxy);

int i264_dec_init(const elm_io_callbacks *io);
void *i264_dec_create(int kind, const char *url, elm_obj *owner);
void i264_dec_destroy(void *dec);
int i264_dec_analyze_info(void *dec, int a, int b, int *error);
void i264_dec_close(void *dec);
int64_t i264_dec_seek(void *dec, int64_t seconds);
elm_video_frame *i264_dec_decode_next_video_frame(void *dec, void *packet, elm_frame_buffer_provider provider,
                                                  elm_obj *obj);
int i264_dec_separate_packet(void *dec, elm_queue_new *video, elm_queue_new *audio, elm_queue_new *subtitle);
int i264_dec_call_func(void *dec, int code, int arg);
int i264_dec_get_value(void *dec, int key, void *out);
int i264_dec_get_decoder_format(void *dec);
int i264_dec_get_video_frame_type(void *dec);
int i264_dec_get_buffered_percents(void *dec);
void i264_dec_set_hardware_broken(int flag);
int i264_dec_get_hardware_broken();

// Whether an analysed medium qualifies (H.264, 4:2:0, avcC with fewer than
// 16 reference frames, not AVI); exposed for the tests.
bool i264_medium_qualifies(const ffmpeg_dec_ctx *sw);
// The segment folder under the home folder: created 0700 when missing; an
// existing one must be a directory of this user. "" when unusable.
std::string i264_segment_dir();
