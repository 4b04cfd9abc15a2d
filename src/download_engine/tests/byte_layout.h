// Commands laid out by hand for the peer and transfer-layer tests: fields
// are appended in the order and byte order (little-endian) the peers send
// them, independently of the engine's own builders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace byte_layout {

using Bytes = std::vector<uint8_t>;

// The little-endian 32-bit field at `at`; 0 when the bytes end before it.
inline uint32_t le32_at(const Bytes &b, size_t at)
{
    return b.size() < at + 4 ? 0 : b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

class Layout {
public:
    Layout &u8(uint8_t v)
    {
        b_.push_back(v);
        return *this;
    }
    Layout &u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Layout &u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Layout &u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    Layout &text(const std::string &s)
    {
        b_.insert(b_.end(), s.begin(), s.end());
        return *this;
    }
    Layout &raw(const Bytes &b)
    {
        b_.insert(b_.end(), b.begin(), b.end());
        return *this;
    }
    Layout &fill(size_t n, uint8_t v)
    {
        b_.insert(b_.end(), n, v);
        return *this;
    }
    Layout &zeros(size_t n) { return fill(n, 0); }
    // An IPv4 address as it travels: first octet first.
    Layout &ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return u8(a).u8(b).u8(c).u8(d); }
    Layout &loopback_ip() { return ip(127, 0, 0, 1); }

    // Transfer-layer commands: a peer id with its length, and the head
    // (version, type).
    Layout &id(const std::string &s, uint32_t len = 16) { return u32(len).text(s); }
    Layout &head(uint8_t type, uint32_t version = 59) { return u32(version).u8(type); }

    // Data-exchange commands: the head (version, length counted from the
    // type byte, type); fix_length patches the length to what was appended.
    Layout &p2p_head(uint32_t version, uint32_t length, uint8_t type) { return u32(version).u32(length).u8(type); }
    Layout &fix_length()
    {
        const uint32_t len = static_cast<uint32_t>(b_.size() - 8);
        for (int i = 0; i < 4; ++i)
            b_[4 + i] = static_cast<uint8_t>(len >> (8 * i));
        return *this;
    }
    // A whole data-exchange command with its body.
    static Bytes cmd(uint32_t version, uint8_t type, const Bytes &body)
    {
        return Layout().p2p_head(version, static_cast<uint32_t>(body.size() + 1), type).raw(body).bytes();
    }

    Bytes bytes() const { return b_; }
    const char *data() const { return reinterpret_cast<const char *>(b_.data()); }
    uint32_t size() const { return static_cast<uint32_t>(b_.size()); }

private:
    Bytes b_;
};

}  // namespace byte_layout
