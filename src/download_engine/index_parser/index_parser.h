// Media index parsers. Given the first bytes of a media file (its head) they
// find where the file's header and index lie and the title's bitrate, so that
// the VOD data manager can fetch the index first and size its windows.
// Handled containers: RealMedia, ASF, FLV, and an unknown type that gets a
// fixed answer.
//
// The parsers keep no state and read only inside the head they are given:
// every read is checked against the head's length, and every walk over
// chunks, objects or metadata values advances by at least one byte per step,
// so malformed sizes end the walk instead of looping.
#pragma once

#include <cstdint>

struct RANGE_LIST;

// File types of ip_get_index_range_list_by_file_head; any other value is the
// unknown type.
constexpr int32_t IP_TYPE_RM = 1;
constexpr int32_t IP_TYPE_ASF = 2;
constexpr int32_t IP_TYPE_FLV = 4;
constexpr int32_t IP_TYPE_UNKNOWN = 5;

// Result codes. Parse failures are small negative numbers; the caller tries
// again later with a fresh head.
constexpr int32_t IP_ERR_RAW_READ = -1;        // raw read past the head; ASF: not an ASF header
constexpr int32_t IP_ERR_BAD_FORMAT = -2;      // RealMedia: unknown chunk or no "PROP" chunk
constexpr int32_t IP_ERR_READ_PAST_HEAD = -4;  // a read or skip would run past the head
// The head does not yet hold the whole FLV metadata tag: offer more of it.
constexpr int32_t IP_ERR_HEAD_TOO_SHORT = 18547;

// Bitrate answered for the unknown type (bits per second).
constexpr uint32_t IP_UNKNOWN_TYPE_BITRATE = 2097152;

// Parses the head of a file of the given type and size. On success one range
// (in data units) covering the header or index bytes, clipped to file_size,
// is added to index_ranges, and bitrate receives bits per second. On any
// failure neither output is touched. Null outputs, or a null head with a
// non-zero length, give 1624 (MW_ERR_INVALID_ARGUMENT).
int32_t ip_get_index_range_list_by_file_head(const char *head, uint32_t head_len, uint64_t file_size,
                                             int32_t type, RANGE_LIST *index_ranges, uint32_t *bitrate);

// ---- Byte cursor over the head ----------------------------------------------
// A read or skip that would run past the head fails with -4 (the raw read
// with -1) and leaves the position unchanged.
struct IP_BYTE_CURSOR;
using IP_READ_FUNC = int32_t (*)(IP_BYTE_CURSOR *cursor, void *out, uint64_t n);

struct IP_BYTE_CURSOR {
    const uint8_t *head;
    uint64_t length;
    uint64_t pos;
    IP_READ_FUNC read;  // raw copy of n bytes; ip_cursor_init sets ip_read_raw
};

void ip_cursor_init(IP_BYTE_CURSOR *cursor, const void *head, uint64_t length);
int32_t ip_read_raw(IP_BYTE_CURSOR *cursor, void *out, uint64_t n);
int32_t ip_read_u8(IP_BYTE_CURSOR *cursor, uint8_t *value);
int32_t ip_read_u16_be(IP_BYTE_CURSOR *cursor, uint16_t *value);
int32_t ip_read_u32_be(IP_BYTE_CURSOR *cursor, uint32_t *value);
int32_t ip_read_u16_le(IP_BYTE_CURSOR *cursor, uint16_t *value);
int32_t ip_read_u32_le(IP_BYTE_CURSOR *cursor, uint32_t *value);
int32_t ip_read_u64_le(IP_BYTE_CURSOR *cursor, uint64_t *value);
int32_t ip_read_bytes(IP_BYTE_CURSOR *cursor, void *out, uint64_t n);
int32_t ip_skip(IP_BYTE_CURSOR *cursor, uint64_t n);

// Big-endian values at a byte pointer (the caller guarantees the bytes).
uint16_t rmff_get_uint16_be(const void *pos);
uint32_t rmff_get_uint32_be(const void *pos);
void rmff_put_uint16_be(void *pos, uint16_t value);
void rmff_put_uint32_be(void *pos, uint32_t value);

// What a format parser found: the byte span of the header or index and the
// bitrate in bits per second.
struct IP_INDEX_INFO {
    uint64_t index_pos;
    uint64_t index_len;
    uint32_t bitrate;
};

// ---- RealMedia (all integers big-endian) ------------------------------------
struct RMFF_PROP {
    uint32_t max_bit_rate;
    uint32_t avg_bit_rate;
    uint32_t max_packet_size;
    uint32_t avg_packet_size;
    uint32_t num_packets;
    uint32_t duration;
    uint32_t preroll;
    uint32_t index_offset;
    uint32_t data_offset;
    uint16_t num_streams;
    uint16_t flags;
};

// Walks the file header and the chunks up to "DATA". Index span: from the
// PROP index offset to the end of the file (none when the offset is 0: the
// file has no index); bitrate: the PROP average rate.
int32_t rmff_read_headers(const char *head, uint32_t head_len, uint64_t file_size, IP_INDEX_INFO *info);

// ---- ASF (all integers little-endian) ---------------------------------------
extern const uint8_t asf_header[16];
extern const uint8_t file_header[16];
extern const uint8_t data_header[16];

// Walks the Header Object's objects up to the Data Object. Index span: from
// the end of the Data Object to the File Properties Object's file size;
// bitrate: its maximum bitrate.
int32_t asf_read_header(const char *head, uint32_t head_len, IP_INDEX_INFO *info);

// ---- FLV ---------------------------------------------------------------------
// The values kept from the metadata tag. Numbers are truncated to integers;
// flags are 0 or the stored byte.
struct FLV_METADATA {
    int64_t audiocodecid;
    int64_t audiosamplerate;
    int64_t audiodatarate;
    int64_t audiosamplesize;
    int64_t audiodelay;
    int64_t videocodecid;
    int64_t framerate;
    int64_t videodatarate;
    int64_t height;
    int64_t width;
    int64_t datasize;
    int64_t audiosize;
    int64_t videosize;
    int64_t filesize;
    int64_t lasttimestamp;
    int64_t lastvideoframetimestamp;
    int64_t lastkeyframetimestamp;
    int64_t lastkeyframelocation;
    int64_t duration;
    uint8_t hasKeyframes;
    uint8_t hasVideo;
    uint8_t hasAudio;
    uint8_t hasMetadata;
    uint8_t hasCuePoints;
    uint8_t canSeekToEnd;
    uint8_t stereo;
};

// Reads the first tag at the header's data offset and walks its data as AMF0
// values. 18547 while the head does not hold the whole tag. Index span: the
// tag's data; bitrate: (audiodatarate + videodatarate) x 1024.
int32_t flv_read_headers(const char *head, uint32_t head_len, IP_INDEX_INFO *info, FLV_METADATA *meta);

// Walks AMF0 values inside data[0, size) up to the end marker 0, 0, 9 (or the
// end of the data) and stores the named numbers and flags into meta.
// Returns 0; a value that runs past the data ends the walk.
int32_t read_flvscript_variables(const uint8_t *data, uint32_t size, FLV_METADATA *meta);
