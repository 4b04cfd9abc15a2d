// The AMF0 walker of the FLV keyframe table over any bytes, as a metadata
// payload and as the head of a medium.
#include <cstddef>
#include <cstdint>

#include "player/engine/elm_decoder/flv_keyframes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    flv_keyframe_table table;
    flv_parse_metadata_keyframes(data, size, &table);
    if (table.count != 0)
        flv_table_seek_position(&table, 1000);
    flv_read_keyframes_from_head(data, size, &table);
    return 0;
}
