// CRC-16/X-25 (reflected polynomial 0x8408, start 0xFFFF, final XOR 0xFFFF).
// Callers start from 0xFFFF, feed data with mw_add_crc16 and finish with
// mw_inv_crc16.
#pragma once

#include <cstdint>

// Continues the CRC over len bytes; len <= 0 or null data leaves crc as is.
uint16_t mw_add_crc16(uint16_t crc, const uint8_t *data, int32_t len);

// The final value of a running CRC: crc XOR 0xFFFF.
uint16_t mw_inv_crc16(uint16_t crc);
