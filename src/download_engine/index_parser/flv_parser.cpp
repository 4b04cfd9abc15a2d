// FLV index parser: the first tag (the metadata tag) and its AMF0 values.
// Every read is bounded by the tag's data; a value that runs past it ends
// the walk with what was found so far.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <strings.h>

#include "common/common/errcode.h"
#include "download_engine/index_parser/index_parser.h"

namespace {

// FLV file header: signature, version, flags, 32-bit big-endian data offset.
constexpr uint64_t FLV_DATA_OFFSET_POS = 5;
// A tag as read at the data offset: previous tag size (4), type (1), data
// size (3), timestamp with its extension (4), stream id (3).
constexpr uint64_t FLV_TAG_HEAD_LEN = 15;
// Nested ECMA arrays deeper than this end the walk.
constexpr int AMF_MAX_DEPTH = 16;

enum AmfType : uint8_t {
    AMF_NUMBER = 0,
    AMF_BOOLEAN = 1,
    AMF_STRING = 2,
    AMF_OBJECT = 3,
    AMF_MOVIECLIP = 4,
    AMF_NULL = 5,
    AMF_UNDEFINED = 6,
    AMF_REFERENCE = 7,
    AMF_ECMA_ARRAY = 8,
    AMF_STRICT_ARRAY = 10,
    AMF_DATE = 11,
    AMF_LONG_STRING = 12,
};

struct NumberField {
    const char *name;
    int64_t FLV_METADATA::*field;
};

struct FlagField {
    const char *name;
    uint8_t FLV_METADATA::*field;
};

constexpr NumberField kNumbers[] = {
    {"audiocodecid", &FLV_METADATA::audiocodecid},
    {"audiosamplerate", &FLV_METADATA::audiosamplerate},
    {"audiodatarate", &FLV_METADATA::audiodatarate},
    {"audiosamplesize", &FLV_METADATA::audiosamplesize},
    {"audiodelay", &FLV_METADATA::audiodelay},
    {"videocodecid", &FLV_METADATA::videocodecid},
    {"framerate", &FLV_METADATA::framerate},
    {"videodatarate", &FLV_METADATA::videodatarate},
    {"height", &FLV_METADATA::height},
    {"width", &FLV_METADATA::width},
    {"datasize", &FLV_METADATA::datasize},
    {"audiosize", &FLV_METADATA::audiosize},
    {"videosize", &FLV_METADATA::videosize},
    {"filesize", &FLV_METADATA::filesize},
    {"lasttimestamp", &FLV_METADATA::lasttimestamp},
    {"lastvideoframetimestamp", &FLV_METADATA::lastvideoframetimestamp},
    {"lastkeyframetimestamp", &FLV_METADATA::lastkeyframetimestamp},
    {"lastkeyframelocation", &FLV_METADATA::lastkeyframelocation},
    {"duration", &FLV_METADATA::duration},
};

constexpr FlagField kFlags[] = {
    {"hasKeyframes", &FLV_METADATA::hasKeyframes}, {"hasVideo", &FLV_METADATA::hasVideo},
    {"hasAudio", &FLV_METADATA::hasAudio},         {"hasMetadata", &FLV_METADATA::hasMetadata},
    {"hasCuePoints", &FLV_METADATA::hasCuePoints}, {"canSeekToEnd", &FLV_METADATA::canSeekToEnd},
    {"stereo", &FLV_METADATA::stereo},
};

// Case-insensitive match of a length-counted name against a known name.
bool name_is(const uint8_t *name, uint16_t len, const char *known)
{
    return std::strlen(known) == len && strncasecmp(reinterpret_cast<const char *>(name), known, len) == 0;
}

// Truncates a double towards zero into 64 bits; NaN gives 0 and values out
// of range saturate (a plain cast would be undefined for them).
int64_t double_to_int64(double v)
{
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= 9223372036854775808.0) {
        return INT64_MAX;
    }
    if (v <= -9223372036854775808.0) {
        return INT64_MIN;
    }
    return static_cast<int64_t>(v);
}

// A bounded reader over the tag's data.
class Amf {
public:
    Amf(const uint8_t *data, uint32_t size) : data_(data), size_(size) {}

    bool at_end_marker() const
    {
        return left() >= 3 && data_[pos_] == 0 && data_[pos_ + 1] == 0 && data_[pos_ + 2] == 9;
    }
    uint64_t left() const { return size_ - pos_; }

    bool skip(uint64_t n)
    {
        if (n > left()) {
            return false;
        }
        pos_ += n;
        return true;
    }
    bool u8(uint8_t *v)
    {
        if (left() < 1) {
            return false;
        }
        *v = data_[pos_++];
        return true;
    }
    bool u16(uint16_t *v)
    {
        if (left() < 2) {
            return false;
        }
        *v = rmff_get_uint16_be(data_ + pos_);
        pos_ += 2;
        return true;
    }
    bool u32(uint32_t *v)
    {
        if (left() < 4) {
            return false;
        }
        *v = rmff_get_uint32_be(data_ + pos_);
        pos_ += 4;
        return true;
    }
    bool number(double *v)
    {
        if (left() < 8) {
            return false;
        }
        uint64_t bits = static_cast<uint64_t>(rmff_get_uint32_be(data_ + pos_)) << 32 |
                        rmff_get_uint32_be(data_ + pos_ + 4);
        std::memcpy(v, &bits, sizeof bits);
        pos_ += 8;
        return true;
    }
    // A name: 16-bit length and bytes; the bytes stay in the data.
    bool name(const uint8_t **text, uint16_t *len)
    {
        if (!u16(len) || left() < *len) {
            return false;
        }
        *text = data_ + pos_;
        pos_ += *len;
        return true;
    }

    // Passes over the payload of a value of the given type where it is only
    // skipped. False for a truncated value or a type of unknown layout.
    bool skip_payload(uint8_t type)
    {
        switch (type) {
        case AMF_NUMBER: return skip(8);
        case AMF_BOOLEAN: return skip(1);
        case AMF_STRING:
        case AMF_MOVIECLIP: {
            uint16_t len = 0;
            return u16(&len) && skip(len);
        }
        case AMF_OBJECT:
        case AMF_NULL:
        case AMF_UNDEFINED:
        case AMF_REFERENCE: return true;  // only the type byte
        case AMF_STRICT_ARRAY: {
            uint32_t count = 0;
            return u32(&count) && skip(static_cast<uint64_t>(count) * 9);
        }
        case AMF_DATE: return skip(10);
        case AMF_LONG_STRING: {
            uint32_t len = 0;
            return u32(&len) && skip(len);
        }
        default: return false;
        }
    }

    // The keyframes object: names and values up to its end marker. Strict
    // arrays are read element by element; any other value is passed over by
    // its type byte only.
    bool keyframes()
    {
        while (left() > 0) {
            if (at_end_marker()) {
                pos_ += 3;
                return true;
            }
            const uint8_t *text = nullptr;
            uint16_t len = 0;
            uint8_t type = 0;
            if (!name(&text, &len) || !u8(&type)) {
                return false;
            }
            if (type != AMF_STRICT_ARRAY) {
                continue;
            }
            uint32_t count = 0;
            if (!u32(&count)) {
                return false;
            }
            if (name_is(text, len, "filepositions") || name_is(text, len, "times")) {
                for (uint32_t i = 0; i < count; ++i) {
                    uint8_t element_type = 0;
                    double value = 0;
                    if (!u8(&element_type) || !number(&value)) {
                        return false;
                    }
                }
            } else if (!skip(static_cast<uint64_t>(count) * 9)) {
                return false;
            }
        }
        return true;
    }

    // An ECMA array after its type byte: a count, then name and value pairs.
    bool ecma_array(FLV_METADATA *meta, int depth)
    {
        if (depth > AMF_MAX_DEPTH) {
            return false;
        }
        uint32_t count = 0;
        if (!u32(&count)) {
            return false;
        }
        // Every pair takes at least three bytes, so a false count cannot keep
        // the loop going past the data.
        for (uint32_t i = 0; i < count; ++i) {
            if (at_end_marker()) {
                pos_ += 3;
                return true;
            }
            const uint8_t *text = nullptr;
            uint16_t len = 0;
            uint8_t type = 0;
            if (!name(&text, &len) || !u8(&type)) {
                return false;
            }
            bool ok = true;
            switch (type) {
            case AMF_NUMBER: {
                double value = 0;
                ok = number(&value);
                if (ok) {
                    for (const NumberField &f : kNumbers) {
                        if (name_is(text, len, f.name)) {
                            meta->*f.field = double_to_int64(value);
                        }
                    }
                }
                break;
            }
            case AMF_BOOLEAN: {
                uint8_t value = 0;
                ok = u8(&value);
                if (ok) {
                    for (const FlagField &f : kFlags) {
                        if (name_is(text, len, f.name)) {
                            meta->*f.field = value;
                        }
                    }
                }
                break;
            }
            case AMF_OBJECT: ok = keyframes(); break;
            case AMF_ECMA_ARRAY: ok = ecma_array(meta, depth + 1); break;
            default: ok = skip_payload(type); break;
            }
            if (!ok) {
                return false;
            }
        }
        return true;
    }

    // Top level: values up to the end marker or the end of the data.
    void walk(FLV_METADATA *meta)
    {
        while (left() > 0 && !at_end_marker()) {
            uint8_t type = 0;
            u8(&type);
            const bool ok = type == AMF_ECMA_ARRAY ? ecma_array(meta, 1) : skip_payload(type);
            if (!ok) {
                return;
            }
        }
    }

private:
    const uint8_t *data_;
    uint64_t size_;
    uint64_t pos_ = 0;
};

} // namespace

int32_t read_flvscript_variables(const uint8_t *data, uint32_t size, FLV_METADATA *meta)
{
    if (meta == nullptr || (data == nullptr && size != 0)) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    Amf amf(data, size);
    amf.walk(meta);
    return SUCCESS;
}

int32_t flv_read_headers(const char *head, uint32_t head_len, IP_INDEX_INFO *info, FLV_METADATA *meta)
{
    if (info == nullptr || meta == nullptr || (head == nullptr && head_len != 0)) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    const auto *h = reinterpret_cast<const uint8_t *>(head);
    if (head_len < FLV_DATA_OFFSET_POS + 4) {
        return IP_ERR_HEAD_TOO_SHORT;
    }
    const uint64_t data_offset = rmff_get_uint32_be(h + FLV_DATA_OFFSET_POS);
    // The tag's data follows its head at the data offset: byte 24 of a file
    // with the usual 9-byte header.
    const uint64_t tag_data = data_offset + FLV_TAG_HEAD_LEN;
    if (head_len < tag_data) {
        return IP_ERR_HEAD_TOO_SHORT;
    }
    const uint8_t *tag = h + data_offset;
    const uint32_t data_size = static_cast<uint32_t>(tag[5]) << 16 | static_cast<uint32_t>(tag[6]) << 8 | tag[7];
    if (head_len < tag_data + data_size) {
        return IP_ERR_HEAD_TOO_SHORT;
    }

    read_flvscript_variables(h + tag_data, data_size, meta);

    // Data rates are in kilobits per second; the sum is kept within 32 bits.
    const __int128 rate = (static_cast<__int128>(meta->audiodatarate) + meta->videodatarate) * 1024;
    info->bitrate = rate <= 0 ? 0 : rate >= static_cast<__int128>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(rate);
    info->index_pos = tag_data;
    info->index_len = data_size;
    return SUCCESS;
}
