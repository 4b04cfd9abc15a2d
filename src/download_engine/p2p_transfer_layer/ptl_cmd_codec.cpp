/*
 * Converts addresses and peer ids between memory and wire form, on top of the base cursors' bounds
 * and failure tracking.
 */
#include "download_engine/p2p_transfer_layer/ptl_cmd_codec.h"

#include <cstring>

#include "download_engine/p2p_transfer_layer/ptl_cmd_define.h"

namespace ptl_codec {

void Writer::ip(uint32_t network_order)
{
    unsigned char b[4];
    std::memcpy(b, &network_order, 4);
    bytes(b, 4);
}

void Writer::peerid(const char *id)
{
    // Null sends 16 zero bytes; strnlen lets a full 16-character id come without a terminator.
    char text[PTL_PEERID_LEN] = {};
    if (id != nullptr)
        std::memcpy(text, id, strnlen(id, PTL_PEERID_LEN));
    u32(PTL_PEERID_LEN);
    bytes(text, PTL_PEERID_LEN);
}

uint32_t Reader::ip()
{
    uint32_t v = 0;
    bytes(&v, 4);
    return ok() ? v : 0;
}

void Reader::peerid(char *out)
{
    if (u32() != PTL_PEERID_LEN)
        fail(MW_ERR_BUFFER_TOO_SHORT);
    bytes(out, PTL_PEERID_LEN);
    // Terminated even after a failed read, so callers must check ok().
    out[PTL_PEERID_LEN] = '\0';
}

}  // namespace ptl_codec
