// The keyframe table of an FLV medium: the "times" and "filepositions"
// arrays of the header metadata tag, read from the medium's first bytes by
// the engine itself, and the seek mode that chooses between seeking by that
// table and the library's own seeking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// At most this many entries are taken from either array.
constexpr uint32_t FLV_KEYFRAME_CAPACITY = 32768;

struct flv_keyframe_table {
    std::vector<double> times;      // seconds
    std::vector<double> positions;  // byte offsets of the keyframe tags
    uint32_t times_count = 0;
    uint32_t positions_count = 0;
    // Usable entries: the smaller count; 0 = no table (both arrays empty).
    uint32_t count = 0;
};

// Walks the AMF0 values of a metadata payload and fills the table. Nothing
// is read past size. Returns the usable count.
uint32_t flv_parse_metadata_keyframes(const uint8_t *payload, size_t size, flv_keyframe_table *table);

// Finds the first script-data tag in the first len bytes of an FLV medium.
// It is scanned only when its timestamp is 0 and its payload holds at least
// 19 bytes; payload and payload_len then describe the part of the payload
// within the bytes given (which may be cut short). 1 when found.
int flv_find_metadata_tag(const uint8_t *head, size_t len, const uint8_t **payload, size_t *payload_len,
                          size_t *declared_len);

// The whole step: the table from a medium's first bytes (0 entries when
// there is none).
uint32_t flv_read_keyframes_from_head(const uint8_t *head, size_t len, flv_keyframe_table *table);

// Reads the head of a local FLV file (as far as its metadata tag reaches,
// bounded) and takes its table.
uint32_t flv_read_keyframes_from_file(const char *path, flv_keyframe_table *table);

// A table position as an unsigned 32-bit byte offset, and a table time in
// whole milliseconds (values that are not numbers count as 0).
uint32_t flv_position_u32(double position);
int64_t flv_time_ms(double seconds);

// Seek mode: 1 = the library's own seeking, 0 = by the keyframe table.
extern int g_bflv_ffmpeg_seek_mode;
void set_flv_ffmpeg_seek_mode(int mode);

// The byte offset a mode-0 seek to time_ms goes to, or -1 when the table
// cannot be used (negative time, no entries): before the first keyframe
// time the first position; between keyframes i and i + 1 position i + 1;
// at or after the last time the last position.
int64_t flv_table_seek_position(const flv_keyframe_table *table, int64_t time_ms);
