// Media index parsers: the entry point, the byte cursor over the head, and
// the RealMedia and ASF readers. The FLV reader is in flv_parser.cpp.
#include "download_engine/index_parser/index_parser.h"

#include <cstring>

#include "common/common/errcode.h"
#include "common/common/range.h"

// ---------------------------------------------------------------- cursor

namespace {

// True when n more bytes lie inside the head after the current position.
bool fits(const IP_BYTE_CURSOR *cursor, uint64_t n)
{
    return cursor->pos <= cursor->length && n <= cursor->length - cursor->pos;
}

// Fixed-size reads share this: fetch n bytes or fail with -4.
int32_t take(IP_BYTE_CURSOR *cursor, uint8_t *out, uint64_t n)
{
    if (!fits(cursor, n)) {
        return IP_ERR_READ_PAST_HEAD;
    }
    std::memcpy(out, cursor->head + cursor->pos, static_cast<size_t>(n));
    cursor->pos += n;
    return SUCCESS;
}

} // namespace

void ip_cursor_init(IP_BYTE_CURSOR *cursor, const void *head, uint64_t length)
{
    cursor->head = static_cast<const uint8_t *>(head);
    cursor->length = head != nullptr ? length : 0;
    cursor->pos = 0;
    cursor->read = ip_read_raw;
}

int32_t ip_read_raw(IP_BYTE_CURSOR *cursor, void *out, uint64_t n)
{
    if (!fits(cursor, n)) {
        return IP_ERR_RAW_READ;
    }
    if (n != 0) {
        std::memcpy(out, cursor->head + cursor->pos, static_cast<size_t>(n));
    }
    cursor->pos += n;
    return SUCCESS;
}

int32_t ip_read_u8(IP_BYTE_CURSOR *cursor, uint8_t *value)
{
    return take(cursor, value, 1);
}

int32_t ip_read_u16_be(IP_BYTE_CURSOR *cursor, uint16_t *value)
{
    uint8_t b[2];
    int32_t ret = take(cursor, b, sizeof b);
    if (ret == SUCCESS) {
        *value = rmff_get_uint16_be(b);
    }
    return ret;
}

int32_t ip_read_u32_be(IP_BYTE_CURSOR *cursor, uint32_t *value)
{
    uint8_t b[4];
    int32_t ret = take(cursor, b, sizeof b);
    if (ret == SUCCESS) {
        *value = rmff_get_uint32_be(b);
    }
    return ret;
}

int32_t ip_read_u16_le(IP_BYTE_CURSOR *cursor, uint16_t *value)
{
    uint8_t b[2];
    int32_t ret = take(cursor, b, sizeof b);
    if (ret == SUCCESS) {
        *value = static_cast<uint16_t>(b[0] | (b[1] << 8));
    }
    return ret;
}

int32_t ip_read_u32_le(IP_BYTE_CURSOR *cursor, uint32_t *value)
{
    uint8_t b[4];
    int32_t ret = take(cursor, b, sizeof b);
    if (ret == SUCCESS) {
        *value = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                 static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    }
    return ret;
}

int32_t ip_read_u64_le(IP_BYTE_CURSOR *cursor, uint64_t *value)
{
    uint8_t b[8];
    int32_t ret = take(cursor, b, sizeof b);
    if (ret == SUCCESS) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) {
            v = v << 8 | b[i];
        }
        *value = v;
    }
    return ret;
}

int32_t ip_read_bytes(IP_BYTE_CURSOR *cursor, void *out, uint64_t n)
{
    if (!fits(cursor, n)) {
        return IP_ERR_READ_PAST_HEAD;
    }
    return cursor->read(cursor, out, n);
}

int32_t ip_skip(IP_BYTE_CURSOR *cursor, uint64_t n)
{
    if (!fits(cursor, n)) {
        return IP_ERR_READ_PAST_HEAD;
    }
    cursor->pos += n;
    return SUCCESS;
}

uint16_t rmff_get_uint16_be(const void *pos)
{
    const auto *b = static_cast<const uint8_t *>(pos);
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

uint32_t rmff_get_uint32_be(const void *pos)
{
    const auto *b = static_cast<const uint8_t *>(pos);
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
           static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[3]);
}

void rmff_put_uint16_be(void *pos, uint16_t value)
{
    auto *b = static_cast<uint8_t *>(pos);
    b[0] = static_cast<uint8_t>(value >> 8);
    b[1] = static_cast<uint8_t>(value);
}

void rmff_put_uint32_be(void *pos, uint32_t value)
{
    auto *b = static_cast<uint8_t *>(pos);
    b[0] = static_cast<uint8_t>(value >> 24);
    b[1] = static_cast<uint8_t>(value >> 16);
    b[2] = static_cast<uint8_t>(value >> 8);
    b[3] = static_cast<uint8_t>(value);
}

// ---------------------------------------------------------------- RealMedia

namespace {

constexpr uint32_t fourcc(const char (&id)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(id[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(id[3]));
}

constexpr uint32_t RM_PROP = fourcc("PROP");
constexpr uint32_t RM_MDPR = fourcc("MDPR");
constexpr uint32_t RM_CONT = fourcc("CONT");
constexpr uint32_t RM_DATA = fourcc("DATA");

// Size of a chunk head: id, size, version.
constexpr uint64_t RM_CHUNK_HEAD_LEN = 10;

int32_t rm_read_prop(IP_BYTE_CURSOR *c, RMFF_PROP *prop)
{
    uint32_t *words[] = {&prop->max_bit_rate, &prop->avg_bit_rate, &prop->max_packet_size, &prop->avg_packet_size,
                         &prop->num_packets,  &prop->duration,     &prop->preroll,         &prop->index_offset,
                         &prop->data_offset};
    for (uint32_t *w : words) {
        int32_t ret = ip_read_u32_be(c, w);
        if (ret != SUCCESS) {
            return ret;
        }
    }
    int32_t ret = ip_read_u16_be(c, &prop->num_streams);
    if (ret == SUCCESS) {
        ret = ip_read_u16_be(c, &prop->flags);
    }
    return ret;
}

int32_t rm_skip_mdpr(IP_BYTE_CURSOR *c)
{
    uint16_t stream_number = 0;
    int32_t ret = ip_read_u16_be(c, &stream_number);
    // Maximum and average bit rate, maximum and average packet size, start
    // time, preroll, duration.
    for (int i = 0; ret == SUCCESS && i < 7; ++i) {
        uint32_t value = 0;
        ret = ip_read_u32_be(c, &value);
    }
    // Stream name and MIME type: 8-bit length and bytes each.
    for (int i = 0; ret == SUCCESS && i < 2; ++i) {
        uint8_t len = 0;
        ret = ip_read_u8(c, &len);
        if (ret == SUCCESS) {
            ret = ip_skip(c, len);
        }
    }
    // Type-specific data: 32-bit length and bytes.
    if (ret == SUCCESS) {
        uint32_t len = 0;
        ret = ip_read_u32_be(c, &len);
        if (ret == SUCCESS) {
            ret = ip_skip(c, len);
        }
    }
    return ret;
}

int32_t rm_skip_cont(IP_BYTE_CURSOR *c)
{
    // Title, author, copyright, comment: 16-bit length and bytes each.
    int32_t ret = SUCCESS;
    for (int i = 0; ret == SUCCESS && i < 4; ++i) {
        uint16_t len = 0;
        ret = ip_read_u16_be(c, &len);
        if (ret == SUCCESS) {
            ret = ip_skip(c, len);
        }
    }
    return ret;
}

} // namespace

int32_t rmff_read_headers(const char *head, uint32_t head_len, uint64_t file_size, IP_INDEX_INFO *info)
{
    IP_BYTE_CURSOR c;
    ip_cursor_init(&c, head, head_len);

    // File header: id (not checked), size, version, file version, header count.
    uint32_t id = 0, size = 0, file_version = 0, header_count = 0;
    uint16_t version = 0;
    int32_t ret = ip_read_u32_be(&c, &id);
    if (ret == SUCCESS) ret = ip_read_u32_be(&c, &size);
    if (ret == SUCCESS) ret = ip_read_u16_be(&c, &version);
    if (ret == SUCCESS) ret = ip_read_u32_be(&c, &file_version);
    if (ret == SUCCESS) ret = ip_read_u32_be(&c, &header_count);
    if (ret != SUCCESS) {
        return ret;
    }

    RMFF_PROP prop{};
    bool have_prop = false;
    // Every chunk consumes at least its 10-byte head, so the walk ends within
    // the head whatever the chunk sizes say.
    for (;;) {
        if (!(c.pos <= c.length && c.length - c.pos >= RM_CHUNK_HEAD_LEN)) {
            break;  // the head ends inside a chunk head
        }
        uint32_t chunk_id = 0, chunk_size = 0;
        uint16_t chunk_version = 0;
        ip_read_u32_be(&c, &chunk_id);
        ip_read_u32_be(&c, &chunk_size);
        ip_read_u16_be(&c, &chunk_version);

        if (chunk_id == RM_PROP) {
            ret = rm_read_prop(&c, &prop);
            if (ret != SUCCESS) {
                return ret;
            }
            have_prop = true;
        } else if (chunk_id == RM_MDPR) {
            ret = rm_skip_mdpr(&c);
            if (ret != SUCCESS) {
                return ret;
            }
        } else if (chunk_id == RM_CONT) {
            ret = rm_skip_cont(&c);
            if (ret != SUCCESS) {
                return ret;
            }
        } else if (chunk_id == RM_DATA) {
            uint32_t packet_count = 0;
            ret = ip_read_u32_be(&c, &packet_count);
            if (ret != SUCCESS) {
                return ret;
            }
            break;
        } else {
            return IP_ERR_BAD_FORMAT;
        }
    }
    if (!have_prop) {
        return IP_ERR_BAD_FORMAT;
    }
    info->bitrate = prop.avg_bit_rate;
    info->index_pos = prop.index_offset;
    // An index offset of 0 means the file has no index (the file header sits
    // at byte 0); reading "from 0 to the end" would make the whole file the
    // index, so no span is given then.
    info->index_len =
        prop.index_offset != 0 && prop.index_offset < file_size ? file_size - prop.index_offset : 0;
    return SUCCESS;
}

// ---------------------------------------------------------------- ASF

const uint8_t asf_header[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t file_header[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t data_header[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

namespace {

// Size of an object head: GUID and 64-bit size.
constexpr uint64_t ASF_OBJECT_HEAD_LEN = 24;
// The Data Object's own head: object head, file id, packet count, reserved.
constexpr uint64_t ASF_DATA_OBJECT_HEAD_LEN = ASF_OBJECT_HEAD_LEN + 16 + 8 + 2;

struct AsfFileProperties {
    uint64_t file_size = 0;
    uint32_t max_bitrate = 0;
};

int32_t asf_read_file_properties(IP_BYTE_CURSOR *c, AsfFileProperties *props)
{
    uint8_t file_id[16];
    int32_t ret = ip_read_bytes(c, file_id, sizeof file_id);
    if (ret == SUCCESS) ret = ip_read_u64_le(c, &props->file_size);
    // Creation date, data packet count, play duration, send duration, preroll.
    for (int i = 0; ret == SUCCESS && i < 5; ++i) {
        uint64_t value = 0;
        ret = ip_read_u64_le(c, &value);
    }
    // Flags, minimum and maximum packet size.
    for (int i = 0; ret == SUCCESS && i < 3; ++i) {
        uint32_t value = 0;
        ret = ip_read_u32_le(c, &value);
    }
    if (ret == SUCCESS) ret = ip_read_u32_le(c, &props->max_bitrate);
    return ret;
}

} // namespace

int32_t asf_read_header(const char *head, uint32_t head_len, IP_INDEX_INFO *info)
{
    IP_BYTE_CURSOR c;
    ip_cursor_init(&c, head, head_len);

    uint8_t guid[16];
    int32_t ret = ip_read_bytes(&c, guid, sizeof guid);
    if (ret != SUCCESS) {
        return ret;
    }
    if (std::memcmp(guid, asf_header, sizeof guid) != 0) {
        return IP_ERR_RAW_READ;
    }
    uint64_t header_size = 0;
    uint32_t object_count = 0;
    ret = ip_read_u64_le(&c, &header_size);
    if (ret == SUCCESS) ret = ip_read_u32_le(&c, &object_count);
    if (ret == SUCCESS) ret = ip_skip(&c, 2);
    if (ret != SUCCESS) {
        return ret;
    }

    AsfFileProperties props;
    // Each object consumes at least its 24-byte head (a size below 24 makes
    // the skip fail), so the walk ends within the head.
    for (;;) {
        const uint64_t object_start = c.pos;
        uint64_t object_size = 0;
        ret = ip_read_bytes(&c, guid, sizeof guid);
        if (ret == SUCCESS) ret = ip_read_u64_le(&c, &object_size);
        if (ret != SUCCESS) {
            return ret;
        }

        if (std::memcmp(guid, file_header, sizeof guid) == 0) {
            ret = asf_read_file_properties(&c, &props);
            if (ret != SUCCESS) {
                return ret;
            }
        } else if (std::memcmp(guid, data_header, sizeof guid) == 0) {
            uint8_t file_id[16];
            uint64_t total_packets = 0;
            ret = ip_read_bytes(&c, file_id, sizeof file_id);
            if (ret == SUCCESS) ret = ip_read_u64_le(&c, &total_packets);
            if (ret == SUCCESS) ret = ip_skip(&c, 2);
            if (ret != SUCCESS) {
                return ret;
            }
            info->bitrate = props.max_bitrate;
            // A size that cannot hold the object's own head (0 is what
            // streams of unknown length write) says nothing of where the
            // data ends: no index is known.
            if (object_size < ASF_DATA_OBJECT_HEAD_LEN) {
                info->index_pos = 0;
                info->index_len = 0;
                return SUCCESS;
            }
            // The index follows the Data Object. A size that would pass 2^64
            // puts it beyond any file.
            const uint64_t data_end =
                object_size > UINT64_MAX - object_start ? UINT64_MAX : object_start + object_size;
            info->index_pos = data_end;
            info->index_len = data_end < props.file_size ? props.file_size - data_end : 0;
            return SUCCESS;
        } else {
            // A size below the head's 24 bytes wraps to a huge skip, which fails.
            ret = ip_skip(&c, object_size - ASF_OBJECT_HEAD_LEN);
            if (ret != SUCCESS) {
                return ret;
            }
        }
    }
}

// ---------------------------------------------------------------- entry

int32_t ip_get_index_range_list_by_file_head(const char *head, uint32_t head_len, uint64_t file_size,
                                             int32_t type, RANGE_LIST *index_ranges, uint32_t *bitrate)
{
    if (index_ranges == nullptr || bitrate == nullptr || (head == nullptr && head_len != 0)) {
        return MW_ERR_INVALID_ARGUMENT;
    }

    IP_INDEX_INFO info{};
    int32_t ret = SUCCESS;
    switch (type) {
    case IP_TYPE_RM:
        ret = rmff_read_headers(head, head_len, file_size, &info);
        break;
    case IP_TYPE_ASF:
        ret = asf_read_header(head, head_len, &info);
        break;
    case IP_TYPE_FLV: {
        FLV_METADATA meta{};
        ret = flv_read_headers(head, head_len, &info, &meta);
        break;
    }
    default: {
        // Unknown container: assume the header sits in the first unit and a
        // generous bitrate.
        const RANGE first{0, 1};
        ret = range_list_add_range(index_ranges, &first, nullptr, nullptr);
        if (ret == SUCCESS) {
            *bitrate = IP_UNKNOWN_TYPE_BITRATE;
        }
        return ret;
    }
    }
    if (ret != SUCCESS) {
        return ret;
    }

    // A span of no bytes (or one lying beyond the file) covers no unit.
    RANGE range{0, 0};
    if (info.index_len != 0) {
        ret = pos_length_to_range(&range, info.index_pos, info.index_len, file_size);
        if (ret != SUCCESS) {
            return ret;
        }
    }
    if (range.num != 0) {
        ret = range_list_add_range(index_ranges, &range, nullptr, nullptr);
        if (ret != SUCCESS) {
            return ret;
        }
    }
    *bitrate = info.bitrate;
    return SUCCESS;
}
