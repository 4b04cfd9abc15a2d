// The transfer-layer commands' own fields over the runtime's field readers
// and writers (common/common/byte_cursor.h): IPv4 addresses kept in network
// order and peer ids.
#pragma once

#include <cstdint>

#include "common/common/byte_cursor.h"

namespace ptl_codec {

class Writer : public ByteWriter {
public:
    Writer(char *buffer, uint32_t len) : ByteWriter(buffer, len) {}
    // An IPv4 address kept in network order: its bytes as they lie in memory.
    void ip(uint32_t network_order);
    // 32-bit length 16 and the 16 characters of id (zero-padded, cut at 16).
    void peerid(const char *id);
};

class Reader : public ByteReader {
public:
    Reader(const char *buffer, uint32_t len) : ByteReader(buffer, len)
    {
        if (buffer == nullptr)
            fail(MW_ERR_INVALID_ARGUMENT);
    }
    uint32_t ip();
    // 32-bit length that must be 16, then 16 characters into out[17]
    // (terminated). Any other length marks the read failed.
    void peerid(char *out);
};

}  // namespace ptl_codec
