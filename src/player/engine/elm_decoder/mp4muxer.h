// The MP4 segment writer: one H.264 video track written sample by sample
// into a file (ftyp, free, mdat header, samples) and indexed by a movie box
// appended when the file is finished. Used by the segment decoder to hand
// runs of video packets to the platform's asset reader.
#pragma once

#include <cstdint>
#include <cstdio>

#include "player/engine/elm_decoder/mp4_utility.h"

constexpr int MP4MUXER_OK = 0;
constexpr int MP4MUXER_NO_MEMORY = -2;
constexpr int MP4MUXER_CANNOT_CREATE = -3;
// The sample tables hold the capacity given at creation: a sample beyond it
// is refused and not written.
constexpr int MP4MUXER_FULL = -4;
constexpr uint32_t MP4MUXER_DEFAULT_CAPACITY = 1000;

struct mp4muxer {
    uint8_t ftyp[40];  // ftyp and free, as written at offset 0
    uint32_t ftyp_size;
    uint32_t mdat_pos;       // 40: the media data header
    uint64_t write_pos;      // 48 at the start
    uint32_t moov_size;
    uint64_t moov_pos;
    uint64_t end_pos;
    uint64_t mdat_size;
    uint64_t media_duration;  // milliseconds, the sum of the sample deltas
    moov_box *moov;
    FILE *file;
    uint64_t bytes_written;
    uint32_t prev_dts;  // 0: none
    uint32_t capacity;
};

// 0 and the writer in *out; -2 when memory runs out, -3 when the file
// cannot be created (made with mode 0600, never through a symbolic link,
// truncated). A capacity of 0 means 1000.
int mp4muxer_create_mp4_h264(mp4muxer **out, const char *path, uint32_t capacity, int width, int height,
                             const uint8_t *avcc, uint32_t avcc_length);
// Appends one sample (times in milliseconds); data in start-code form is
// rewritten in place into length-prefixed form. 0, or -4 when the tables
// are full (nothing written).
int mp4muxer_push_h264_sample(mp4muxer *m, uint8_t *data, uint32_t size, int keyframe, int64_t dts_ms,
                              int64_t pts_ms);
// Finishes the file (unless stopped: then it keeps its samples, a media data
// size of 0 and no movie box), closes it and frees the writer. 0, or the
// error of the seek that patches the media data size.
int mp4muxer_write2file(mp4muxer *m, int stopped);

// Rewrites 4-byte start codes into 32-bit big-endian NAL lengths in place
// when the data starts with one; other data is left alone.
void mp4muxer_startcode_to_length(uint8_t *data, uint32_t size);
