#include "player/engine/elm_decoder/flv_keyframes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

int g_bflv_ffmpeg_seek_mode = 1;

void set_flv_ffmpeg_seek_mode(int mode)
{
    __atomic_store_n(&g_bflv_ffmpeg_seek_mode, mode, __ATOMIC_RELEASE);
}

namespace {

// The largest head read from a local file: a metadata tag of a full table
// (2 × 32768 entries of 9 bytes) with room to spare.
constexpr size_t kHeadMax = 2 * 1024 * 1024;

enum : uint8_t {
    kNumber = 0,
    kBoolean = 1,
    kString = 2,
    kObject = 3,
    kMovieClip = 4,
    kEcmaArray = 8,
    kStrictArray = 10,
    kDate = 11,
    kLongString = 12,
};

uint32_t be16(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

uint32_t be24(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

uint32_t be32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

double be_double(const uint8_t *p)
{
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = bits << 8 | p[i];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

struct Walker {
    const uint8_t *p;
    size_t size;
    size_t pos = 0;
    flv_keyframe_table *table;

    bool at_end_marker() const { return pos + 3 <= size && p[pos] == 0 && p[pos + 1] == 0 && p[pos + 2] == 9; }

    // Moves past the value whose type byte is at pos, by the simple rules
    // (arrays, objects and unknown types: as the callers say).
    void skip_simple(uint8_t type)
    {
        switch (type) {
        case kNumber:
            pos += 9;
            break;
        case kBoolean:
            pos += 2;
            break;
        case kString:
        case kMovieClip:
            pos = pos + 3 <= size ? pos + 3 + be16(p + pos + 1) : size;
            break;
        case kStrictArray:
            pos = pos + 5 <= size ? pos + 5 + 9 * static_cast<size_t>(be32(p + pos + 1)) : size;
            break;
        case kDate:
            pos += 11;
            break;
        case kLongString:
            pos = pos + 5 <= size ? pos + 5 + be32(p + pos + 1) : size;
            break;
        default:
            pos += 1;
            break;
        }
    }

    // Reads a strict array at pos (its count is not 0) into one of the
    // table's arrays; elements beyond the capacity or the payload are not
    // taken, and the count is the number read.
    void read_array(std::vector<double> &out, uint32_t &count)
    {
        const uint32_t n = be32(p + pos + 1);
        pos += 5;
        out.clear();
        uint32_t read = 0;
        while (read < n && read < FLV_KEYFRAME_CAPACITY && pos + 9 <= size) {
            out.push_back(be_double(p + pos + 1));
            pos += 9;
            ++read;
        }
        count = read;
        // Elements past the capacity are passed over.
        if (read < n)
            pos = std::min(size, pos + 9 * static_cast<size_t>(n - read));
    }

    // A strict-array property: "filepositions" and "times" go to the
    // table, anything else is skipped. False when its count is 0.
    bool strict_array_property(const std::string &key)
    {
        if (pos + 5 > size) {
            pos = size;
            return true;
        }
        if (be32(p + pos + 1) == 0)
            return false;
        if (key == "filepositions")
            read_array(table->positions, table->positions_count);
        else if (key == "times")
            read_array(table->times, table->times_count);
        else
            skip_simple(kStrictArray);
        return true;
    }

    // Reads a key (16-bit length and characters) at pos; keys are cut to
    // max_len characters. False when it runs past the payload.
    bool read_key(std::string &key, size_t max_len)
    {
        if (pos + 2 > size)
            return false;
        const size_t len = be16(p + pos);
        if (pos + 2 + len > size)
            return false;
        key.assign(reinterpret_cast<const char *>(p + pos + 2), std::min(len, max_len));
        pos += 2 + len;
        return true;
    }

    // The "keyframes" object (pos at its type byte).
    void object()
    {
        pos += 1;
        std::string key;
        while (pos < size) {
            if (at_end_marker()) {
                pos += 3;
                return;
            }
            if (table->positions_count != 0 && table->times_count != 0)
                return;
            if (pos + 2 > size || be16(p + pos) > 253)
                return;
            if (!read_key(key, 253) || pos >= size)
                return;
            if (p[pos] == kStrictArray) {
                if (!strict_array_property(key)) {
                    pos += 5 + 3;
                    return;
                }
            } else {
                pos += 1;
            }
        }
    }

    // The ECMA array of the metadata properties (pos at its type byte).
    void ecma_array()
    {
        if (pos + 5 > size) {
            pos = size;
            return;
        }
        const uint32_t count = be32(p + pos + 1);
        pos += 5;
        std::string key;
        for (uint32_t i = 0; i < count && pos < size; ++i) {
            if (!read_key(key, 255) || pos >= size) {
                pos = size;
                return;
            }
            const uint8_t type = p[pos];
            if (type == kStrictArray) {
                if (!strict_array_property(key))
                    pos += 5;
            } else if (type == kObject) {
                object();
            } else {
                skip_simple(type);
            }
        }
    }

    void walk()
    {
        while (pos < size) {
            if (at_end_marker())
                break;
            const uint8_t type = p[pos];
            if (type == kEcmaArray)
                ecma_array();
            else
                skip_simple(type);
        }
    }
};

} // namespace

uint32_t flv_position_u32(double d)
{
    // Byte offsets are unsigned 32-bit; values that are not numbers or are
    // negative count as 0 (the table's doubles come from the medium).
    if (!(d >= 0) || d != d)
        return 0;
    if (d >= 4294967296.0)
        d = std::fmod(d, 4294967296.0);
    return static_cast<uint32_t>(d);
}

int64_t flv_time_ms(double seconds)
{
    const double ms = seconds * 1000;
    if (!(ms == ms))
        return 0;
    if (ms >= 9.0e18)
        return INT64_MAX;
    if (ms <= -9.0e18)
        return INT64_MIN;
    return static_cast<int64_t>(ms);
}

uint32_t flv_parse_metadata_keyframes(const uint8_t *payload, size_t size, flv_keyframe_table *table)
{
    *table = flv_keyframe_table{};
    if (payload == nullptr || size == 0)
        return 0;
    Walker w{payload, size, 0, table};
    w.walk();
    table->count = std::min(table->positions_count, table->times_count);
    if (table->count == 0) {
        table->times.clear();
        table->positions.clear();
    } else {
        table->times.resize(table->count);
        table->positions.resize(table->count);
    }
    return table->count;
}

int flv_find_metadata_tag(const uint8_t *head, size_t len, const uint8_t **payload, size_t *payload_len,
                          size_t *declared_len)
{
    if (len < 9 || head[0] != 'F' || head[1] != 'L' || head[2] != 'V')
        return 0;
    size_t pos = be32(head + 5);
    // Tags follow, each preceded by the size of the previous one.
    while (pos + 4 + 11 <= len) {
        const uint8_t *tag = head + pos + 4;
        const uint32_t type = tag[0] & 0x1f;
        const uint32_t size = be24(tag + 1);
        const uint32_t ts = be24(tag + 4) | static_cast<uint32_t>(tag[7]) << 24;
        if (type == 18) {
            if (ts != 0 || size < 19)
                return 0;
            const size_t start = pos + 4 + 11;
            *payload = head + start;
            *payload_len = std::min<size_t>(size, len - start);
            if (declared_len != nullptr)
                *declared_len = size;
            return 1;
        }
        pos += 4 + 11 + size;
    }
    return 0;
}

uint32_t flv_read_keyframes_from_head(const uint8_t *head, size_t len, flv_keyframe_table *table)
{
    const uint8_t *payload = nullptr;
    size_t payload_len = 0;
    *table = flv_keyframe_table{};
    if (flv_find_metadata_tag(head, len, &payload, &payload_len, nullptr) == 0)
        return 0;
    return flv_parse_metadata_keyframes(payload, payload_len, table);
}

uint32_t flv_read_keyframes_from_file(const char *path, flv_keyframe_table *table)
{
    *table = flv_keyframe_table{};
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr)
        return 0;
    // The file header and the first tags' heads tell how far the metadata
    // tag reaches; nothing beyond it is read.
    std::vector<uint8_t> head(64 * 1024);
    size_t have = std::fread(head.data(), 1, head.size(), f);
    head.resize(have);
    const uint8_t *payload = nullptr;
    size_t payload_len = 0;
    size_t declared = 0;
    if (flv_find_metadata_tag(head.data(), head.size(), &payload, &payload_len, &declared) != 0 &&
        payload_len < declared) {
        const size_t start = static_cast<size_t>(payload - head.data());
        const size_t want = std::min(start + declared, kHeadMax);
        head.resize(want);
        have += std::fread(head.data() + have, 1, want - have, f);
        head.resize(have);
    }
    std::fclose(f);
    return flv_read_keyframes_from_head(head.data(), head.size(), table);
}

int64_t flv_table_seek_position(const flv_keyframe_table *table, int64_t time_ms)
{
    if (time_ms < 0 || table == nullptr || table->count == 0)
        return -1;
    if (time_ms <= flv_time_ms(table->times[0]))
        return flv_position_u32(table->positions[0]);
    for (uint32_t i = 0; i < table->count; ++i) {
        if (flv_time_ms(table->times[i]) > time_ms)
            return flv_position_u32(table->positions[i]);
    }
    return flv_position_u32(table->positions[table->count - 1]);
}
