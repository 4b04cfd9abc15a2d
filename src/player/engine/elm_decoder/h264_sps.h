// Reading the H.264 decoder configuration that qualifies a medium for the
// segment decoder: the first sequence parameter set of the codec's extra
// data (an avcC record, or start-code NAL units) and its reference frame
// count, which the library reports only after decoding.
#pragma once

#include <cstddef>
#include <cstdint>

// max_num_ref_frames of the first SPS in the extra data, or -1 when there is
// none or it cannot be read.
int h264_extradata_max_ref_frames(const uint8_t *extradata, size_t size);
// The same from one SPS NAL unit (header byte first, emulation prevention
// bytes still in).
int h264_sps_max_ref_frames(const uint8_t *nal, size_t size);
// The extra data is in start-code form: scanning back from its end, the
// 4-byte start code 00 00 00 01 is found twice (the last two NAL units).
bool analyze_fix_sps_pps(const uint8_t *extradata, size_t size);
