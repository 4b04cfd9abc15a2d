/*
 * Gets the reference frame count out of H.264 extra data without decoding a picture. The
 * extra-data function finds the first SPS in either form and passes it to the SPS function, which
 * drops the emulation prevention bytes and walks the fields in stream order. The fields have
 * variable length, so each one before the wanted count must be consumed even when its value is
 * unused. Missing, short or out-of-range input ends in -1. The start-code test at the end stands
 * apart from this path and parses no SPS.
 */
#include "player/engine/elm_decoder/h264_sps.h"

#include <vector>

namespace {

// Bits of an RBSP (emulation prevention bytes removed); reading past the
// end sets the failure flag and answers 0.
class bit_reader {
public:
    bit_reader(const uint8_t *nal, size_t size)
    {
        rbsp_.reserve(size);
        int zeros = 0;
        for (size_t i = 0; i < size; ++i) {
            // The 3 of 00 00 03 is dropped and the zero run starts again, so 00 00 03 01 becomes
            // 00 00 01.
            if (zeros >= 2 && nal[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = nal[i] == 0 ? zeros + 1 : 0;
            rbsp_.push_back(nal[i]);
        }
    }
    bool failed() const { return failed_; }
    uint32_t bit()
    {
        if (pos_ >= rbsp_.size() * 8) {
            failed_ = true;
            return 0;
        }
        // The most significant bit comes first: position 10 is byte 1 shifted right by 5.
        const uint32_t b = (rbsp_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return b;
    }
    uint32_t bits(int n)
    {
        uint32_t v = 0;
        while (n-- > 0)
            v = v << 1 | bit();
        return v;
    }
    // Unsigned Exp-Golomb: 00101 has two leading zeros, so the value is 3 plus the next two bits
    // (01), which is 4. The limit of 31 zeros keeps the shift inside 32 bits, and the failure flag
    // ends the loop at the end of the data.
    uint32_t ue()
    {
        int leading = 0;
        while (bit() == 0) {
            if (failed_ || ++leading > 31) {
                failed_ = true;
                return 0;
            }
        }
        return (uint32_t(1) << leading) - 1 + bits(leading);
    }
    // Odd codes are positive and even ones negative: 1, 2, 3, 4 give 1, -1, 2, -2.
    int32_t se()
    {
        const uint32_t v = ue();
        return (v & 1) ? int32_t((v + 1) / 2) : -int32_t(v / 2);
    }

private:
    std::vector<uint8_t> rbsp_;
    size_t pos_ = 0;
    bool failed_ = false;
};

// The values matter only because next decides whether another delta follows. A first delta of -8
// makes next 0, and the rest of the list then takes no bits.
bool skip_scaling_list(bit_reader &br, int size)
{
    int last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            const int32_t delta = br.se();
            if (br.failed() || delta < -128 || delta > 127)
                return false;
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return true;
}

// These profiles carry extra chroma, bit depth and scaling fields; a profile missing here would
// shift every later read.
bool high_profile(uint32_t p)
{
    switch (p) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
        return true;
    default:
        return false;
    }
}

}  // namespace

int h264_sps_max_ref_frames(const uint8_t *nal, size_t size)
{
    if (nal == nullptr || size < 4 || (nal[0] & 0x1F) != 7)
        return -1;
    bit_reader br(nal + 1, size - 1);
    const uint32_t profile = br.bits(8);
    br.bits(16);  // constraint flags, level
    if (br.ue() > 31)
        return -1;
    if (high_profile(profile)) {
        const uint32_t chroma_format = br.ue();
        if (chroma_format > 3)
            return -1;
        if (chroma_format == 3)
            br.bit();
        if (br.ue() > 6 || br.ue() > 6)  // bit depths
            return -1;
        br.bit();
        if (br.bit()) {
            // The first six lists have 16 entries and the others 64; chroma format 3 has twelve
            // lists instead of eight.
            for (int i = 0; i < (chroma_format != 3 ? 8 : 12); ++i)
                if (br.bit() && !skip_scaling_list(br, i < 6 ? 16 : 64))
                    return -1;
        }
    }
    if (br.ue() > 12)  // log2_max_frame_num - 4
        return -1;
    const uint32_t poc_type = br.ue();
    if (poc_type == 0) {
        if (br.ue() > 12)
            return -1;
    } else if (poc_type == 1) {
        br.bit();
        br.se();
        br.se();
        const uint32_t cycle = br.ue();
        if (cycle > 255)
            return -1;
        for (uint32_t i = 0; i < cycle && !br.failed(); ++i)
            br.se();
    } else if (poc_type != 2) {
        return -1;
    }
    const uint32_t refs = br.ue();
    // Reads past the end answer 0, which passes the range checks above, so a truncated SPS is
    // caught here.
    if (br.failed() || refs > 255)
        return -1;
    return int(refs);
}

int h264_extradata_max_ref_frames(const uint8_t *extradata, size_t size)
{
    if (extradata == nullptr || size < 7)
        return -1;
    if (extradata[0] == 1) {
        // avcC: version, profile, compatibility, level, length size,
        // SPS count, then 16-bit length and NAL unit per SPS.
        if (size < 8 || (extradata[5] & 0x1F) == 0)
            return -1;
        const size_t sps_len = size_t(extradata[6]) << 8 | extradata[7];
        // Length bytes 00 1A mean 26, so the record must hold at least 34 bytes.
        if (8 + sps_len > size)
            return -1;
        return h264_sps_max_ref_frames(extradata + 8, sps_len);
    }
    // Start-code NAL units: the first one of type 7.
    for (size_t i = 0; i + 3 < size; ++i) {
        if (extradata[i] != 0 || extradata[i + 1] != 0 || extradata[i + 2] != 1)
            continue;
        const size_t start = i + 3;
        size_t end = start;
        while (end + 2 < size && !(extradata[end] == 0 && extradata[end + 1] == 0 &&
                                   (extradata[end + 2] == 1 || extradata[end + 2] == 0)))
            ++end;
        // No further start code was found, so the unit runs to the end of the data.
        if (end + 2 >= size)
            end = size;
        if (start < size && (extradata[start] & 0x1F) == 7)
            return h264_sps_max_ref_frames(extradata + start, end - start);
        i = end - 1;
    }
    return -1;
}

bool analyze_fix_sps_pps(const uint8_t *extradata, size_t size)
{
    if (extradata == nullptr || size < 4)
        return false;
    int found = 0;
    // The first i tested is size - 4, which keeps i + 3 inside the data.
    for (size_t i = size - 4 + 1; i-- > 0;) {
        if (extradata[i] == 0 && extradata[i + 1] == 0 && extradata[i + 2] == 0 && extradata[i + 3] == 1 &&
            ++found == 2)
            return true;
    }
    return false;
}
