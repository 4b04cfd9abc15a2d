// Little-endian byte cursors: every binary message of the download engine is
// read and written through these. A cursor is a pair held by the caller: a
// position pointer into a buffer and the count of bytes remaining after it.
// Each operation checks the remaining count, moves the bytes, then advances
// the position and lowers the count by the size moved; on any error nothing
// moves and nothing changes.
//
// Errors: 1424 (MW_ERR_BUFFER_TOO_SHORT) when fewer bytes remain than the
// operation needs or the remaining count is negative; 1624
// (MW_ERR_INVALID_ARGUMENT) for null pointers and bad lengths.
#pragma once

#include <cstdint>

#include "common/common/errcode.h"

// Readers. The value is stored only on success; signed and unsigned outputs
// take the same bytes.
int32_t mw_get_int8(char **pos, int32_t *remaining, int8_t *value);
int32_t mw_get_int8(char **pos, int32_t *remaining, uint8_t *value);
int32_t mw_get_int8(char **pos, int32_t *remaining, char *value);
int32_t mw_get_int16_from_lt(char **pos, int32_t *remaining, int16_t *value);
int32_t mw_get_int16_from_lt(char **pos, int32_t *remaining, uint16_t *value);
int32_t mw_get_int32_from_lt(char **pos, int32_t *remaining, int32_t *value);
int32_t mw_get_int32_from_lt(char **pos, int32_t *remaining, uint32_t *value);
int32_t mw_get_int64_from_lt(char **pos, int32_t *remaining, int64_t *value);
int32_t mw_get_int64_from_lt(char **pos, int32_t *remaining, uint64_t *value);

// Writers.
int32_t mw_set_int8(char **pos, int32_t *remaining, int8_t value);
int32_t mw_set_int16_to_lt(char **pos, int32_t *remaining, int16_t value);
int32_t mw_set_int32_to_lt(char **pos, int32_t *remaining, int32_t value);
int32_t mw_set_int64_to_lt(char **pos, int32_t *remaining, int64_t value);

// Copies len bytes out of the buffer; len 0 moves nothing and succeeds; a
// negative len is refused with 1624.
int32_t mw_get_bytes(char **pos, int32_t *remaining, char *out, int32_t len);
// Copies len bytes into the buffer; len 0 or negative is refused with 1624.
int32_t mw_set_bytes(char **pos, int32_t *remaining, const char *data, int32_t len);

// No effect; returns its argument.
char *bytebuffer_init(char *buffer);

// ---- Field readers and writers ----
//
// A message is written or read as a plain sequence of fields through these
// cursors, and checked once at the end: the first error sticks, and every
// later operation then does nothing (a read yields 0). Sizes are those of
// the wire, little-endian. A buffer longer than INT32_MAX bytes, which the
// cursors cannot describe, is refused whole (1424).

class ByteReader {
public:
    // Nothing to read (and no error) until a reader is assigned.
    ByteReader() : ByteReader(nullptr, 0) {}
    ByteReader(const void *data, uint32_t len)
        : start_(static_cast<char *>(const_cast<void *>(data))), pos_(start_),
          left_(len > static_cast<uint32_t>(INT32_MAX) ? -1 : static_cast<int32_t>(len))
    {
        if (left_ < 0 || (data == nullptr && len != 0))
            error_ = MW_ERR_BUFFER_TOO_SHORT;
    }
    uint8_t u8() { return get<uint8_t>(); }
    uint16_t u16() { return get<uint16_t>(); }
    uint32_t u32() { return get<uint32_t>(); }
    uint64_t u64() { return get<uint64_t>(); }
    // Copies len bytes out; len 0 reads nothing.
    void bytes(void *out, uint32_t len)
    {
        if (len != 0 && fits(len))
            keep(mw_get_bytes(&pos_, &left_, static_cast<char *>(out), static_cast<int32_t>(len)));
    }
    void skip(uint32_t len)
    {
        if (fits(len)) {
            pos_ += len;
            left_ -= static_cast<int32_t>(len);
        }
    }
    // A 32-bit length whose bytes must all follow; 0 after an error.
    uint32_t text_len()
    {
        const uint32_t len = u32();
        return fits(len) ? len : 0;
    }
    // Marks the read failed with the caller's code (unless it failed already).
    void fail(int32_t code) { keep(code != 0 ? code : MW_ERR_BUFFER_TOO_SHORT); }
    bool ok() const { return error_ == 0; }
    int32_t error() const { return error_; }
    const uint8_t *here() const { return reinterpret_cast<const uint8_t *>(pos_); }
    uint32_t remaining() const { return ok() ? static_cast<uint32_t>(left_) : 0; }
    uint32_t consumed() const { return static_cast<uint32_t>(pos_ - start_); }

private:
    template <typename T>
    T get()
    {
        T v{};
        if (!ok())
            return T{};
        if constexpr (sizeof(T) == 1)
            keep(mw_get_int8(&pos_, &left_, &v));
        else if constexpr (sizeof(T) == 2)
            keep(mw_get_int16_from_lt(&pos_, &left_, &v));
        else if constexpr (sizeof(T) == 4)
            keep(mw_get_int32_from_lt(&pos_, &left_, &v));
        else
            keep(mw_get_int64_from_lt(&pos_, &left_, &v));
        return ok() ? v : T{};
    }
    bool fits(uint32_t len)
    {
        if (ok() && len > static_cast<uint32_t>(left_))
            keep(MW_ERR_BUFFER_TOO_SHORT);
        return ok();
    }
    void keep(int32_t rc)
    {
        if (error_ == 0)
            error_ = rc;
    }
    char *start_;
    char *pos_;
    int32_t left_;
    int32_t error_ = 0;
};

class ByteWriter {
public:
    ByteWriter(void *buffer, uint32_t size)
        : start_(static_cast<char *>(buffer)), pos_(start_),
          left_(size > static_cast<uint32_t>(INT32_MAX) ? -1 : static_cast<int32_t>(size))
    {
        if (left_ < 0 || (buffer == nullptr && size != 0))
            error_ = MW_ERR_BUFFER_TOO_SHORT;
    }
    void u8(uint8_t v) { run(mw_set_int8, static_cast<int8_t>(v)); }
    void u16(uint16_t v) { run(mw_set_int16_to_lt, static_cast<int16_t>(v)); }
    void u32(uint32_t v) { run(mw_set_int32_to_lt, static_cast<int32_t>(v)); }
    void u64(uint64_t v) { run(mw_set_int64_to_lt, static_cast<int64_t>(v)); }
    // Copies len bytes in; len 0 writes nothing.
    void bytes(const void *data, uint32_t len)
    {
        if (len == 0 || !ok())
            return;
        if (len > static_cast<uint32_t>(left_))
            keep(MW_ERR_BUFFER_TOO_SHORT);
        else
            keep(mw_set_bytes(&pos_, &left_, static_cast<const char *>(data), static_cast<int32_t>(len)));
    }
    void zeros(uint32_t count)
    {
        for (uint32_t i = 0; i < count && ok(); ++i)
            u8(0);
    }
    // A text: its 32-bit byte count, then the bytes.
    void text(const void *data, uint32_t len)
    {
        u32(len);
        bytes(data, len);
    }
    // Marks the write failed with the caller's code (unless it failed already).
    void fail(int32_t code) { keep(code != 0 ? code : MW_ERR_BUFFER_TOO_SHORT); }
    bool ok() const { return error_ == 0; }
    int32_t error() const { return error_; }
    // Every field fitted and the buffer is exactly full.
    bool full() const { return ok() && left_ == 0; }
    uint32_t written() const { return static_cast<uint32_t>(pos_ - start_); }
    uint32_t remaining() const { return ok() ? static_cast<uint32_t>(left_) : 0; }

private:
    template <typename F, typename T>
    void run(F set, T v)
    {
        if (ok())
            keep(set(&pos_, &left_, v));
    }
    void keep(int32_t rc)
    {
        if (error_ == 0)
            error_ = rc;
    }
    char *start_;
    char *pos_;
    int32_t left_;
    int32_t error_ = 0;
};
