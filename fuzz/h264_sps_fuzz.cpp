// The reading of an H.264 configuration that qualifies a medium for the
// segment decoder, over any bytes: as extra data (avcC or start codes) and
// as one SPS unit.
#include <cstddef>
#include <cstdint>

#include "player/engine/elm_decoder/h264_sps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    h264_extradata_max_ref_frames(data, size);
    analyze_fix_sps_pps(data, size);
    h264_sps_max_ref_frames(data, size);
    return 0;
}
