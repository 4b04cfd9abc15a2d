// Field writers and readers shared by the transfer-layer command builders and
// readers: thin wrappers over the runtime's little-endian byte cursors that
// remember the first failure, so a command is written or read as a plain
// sequence of fields and checked once at the end.
#pragma once

#include <cstdint>

namespace ptl_codec {

class Writer {
public:
    Writer(char *buffer, uint32_t len) : pos_(buffer), remaining_(static_cast<int32_t>(len)) {}
    void u8(uint8_t v);
    void u16(uint16_t v);
    void u32(uint32_t v);
    // An IPv4 address kept in network order: its bytes as they lie in memory.
    void ip(uint32_t network_order);
    void bytes(const void *data, uint32_t len);
    // 32-bit length 16 and the 16 characters of id (zero-padded, cut at 16).
    void peerid(const char *id);
    bool ok() const { return ok_ && remaining_ == 0; }

private:
    char *pos_;
    int32_t remaining_;
    bool ok_ = true;
};

class Reader {
public:
    Reader(const char *buffer, uint32_t len);
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    uint32_t ip();
    void bytes(void *out, uint32_t len);
    // 32-bit length that must be 16, then 16 characters into out[17]
    // (terminated). Any other length marks the read failed.
    void peerid(char *out);
    uint32_t remaining() const { return ok_ ? static_cast<uint32_t>(remaining_) : 0; }
    bool ok() const { return ok_; }

private:
    char *pos_;
    int32_t remaining_;
    bool ok_ = true;
};

}  // namespace ptl_codec
