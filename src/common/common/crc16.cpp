// CRC-16/X-25: the CCITT polynomial 0x1021 processed least significant bit
// first, i.e. the reflected polynomial 0x8408, one table lookup per byte.

#include "common/common/crc16.h"

#include <array>

namespace {

constexpr std::array<uint16_t, 256> make_crc16_table()
{
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> crc16_table = make_crc16_table();

} // namespace

uint16_t mw_add_crc16(uint16_t crc, const uint8_t *data, int32_t len)
{
    if (data == nullptr || len <= 0)
        return crc;
    for (int32_t i = 0; i < len; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ crc16_table[(crc ^ data[i]) & 0xFF]);
    return crc;
}

uint16_t mw_inv_crc16(uint16_t crc)
{
    return static_cast<uint16_t>(crc ^ 0xFFFF);
}
