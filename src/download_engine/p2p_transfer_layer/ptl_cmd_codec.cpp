#include "download_engine/p2p_transfer_layer/ptl_cmd_codec.h"

#include <climits>
#include <cstring>

#include "common/common/byte_cursor.h"
#include "download_engine/p2p_transfer_layer/ptl_cmd_define.h"

namespace ptl_codec {

void Writer::u8(uint8_t v)
{
    if (ok_ && mw_set_int8(&pos_, &remaining_, static_cast<int8_t>(v)) != 0)
        ok_ = false;
}

void Writer::u16(uint16_t v)
{
    if (ok_ && mw_set_int16_to_lt(&pos_, &remaining_, static_cast<int16_t>(v)) != 0)
        ok_ = false;
}

void Writer::u32(uint32_t v)
{
    if (ok_ && mw_set_int32_to_lt(&pos_, &remaining_, static_cast<int32_t>(v)) != 0)
        ok_ = false;
}

void Writer::ip(uint32_t network_order)
{
    unsigned char b[4];
    std::memcpy(b, &network_order, 4);
    bytes(b, 4);
}

void Writer::bytes(const void *data, uint32_t len)
{
    if (ok_ && mw_set_bytes(&pos_, &remaining_, static_cast<const char *>(data), static_cast<int32_t>(len)) != 0)
        ok_ = false;
}

void Writer::peerid(const char *id)
{
    char text[PTL_PEERID_LEN] = {};
    if (id != nullptr)
        std::memcpy(text, id, strnlen(id, PTL_PEERID_LEN));
    u32(PTL_PEERID_LEN);
    bytes(text, PTL_PEERID_LEN);
}

Reader::Reader(const char *buffer, uint32_t len)
    : pos_(const_cast<char *>(buffer)), remaining_(len > INT32_MAX ? INT32_MAX : static_cast<int32_t>(len))
{
    if (buffer == nullptr)
        ok_ = false;
}

uint8_t Reader::u8()
{
    uint8_t v = 0;
    if (ok_ && mw_get_int8(&pos_, &remaining_, &v) != 0)
        ok_ = false;
    return ok_ ? v : 0;
}

uint16_t Reader::u16()
{
    uint16_t v = 0;
    if (ok_ && mw_get_int16_from_lt(&pos_, &remaining_, &v) != 0)
        ok_ = false;
    return ok_ ? v : 0;
}

uint32_t Reader::u32()
{
    uint32_t v = 0;
    if (ok_ && mw_get_int32_from_lt(&pos_, &remaining_, &v) != 0)
        ok_ = false;
    return ok_ ? v : 0;
}

uint32_t Reader::ip()
{
    uint32_t v = 0;
    bytes(&v, 4);
    return ok_ ? v : 0;
}

void Reader::bytes(void *out, uint32_t len)
{
    if (ok_ && mw_get_bytes(&pos_, &remaining_, static_cast<char *>(out), static_cast<int32_t>(len)) != 0)
        ok_ = false;
}

void Reader::peerid(char *out)
{
    if (u32() != PTL_PEERID_LEN)
        ok_ = false;
    bytes(out, PTL_PEERID_LEN);
    out[PTL_PEERID_LEN] = '\0';
}

}  // namespace ptl_codec
