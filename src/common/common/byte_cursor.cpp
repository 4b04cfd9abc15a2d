/*
 * Moves little-endian integers and raw byte runs between a buffer and the caller's variables. The
 * typed functions forward to two templates, which, like the byte-run functions, call check_cursor
 * first, then move the data, and call byte_cursor_advance last. That order is what leaves the
 * cursor unchanged when a call fails. Nothing is stored between calls; the caller's position and
 * count are the whole state.
 */
#include "common/common/byte_cursor.h"

#include <cstring>
#include <type_traits>

#include "common/common/errcode.h"

namespace {

// Checks a cursor for an operation of need bytes (need >= 0).
int32_t check_cursor(char **pos, int32_t *remaining, int32_t need)
{
    if (pos == nullptr || remaining == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    // The length is tested before the position, so a null position with 0 bytes remaining reports
    // a short buffer when bytes are needed.
    if (*remaining < 0 || *remaining < need) {
        return MW_ERR_BUFFER_TOO_SHORT;
    }
    // A null position is accepted when need is 0, which lets an empty buffer be described by null.
    if (*pos == nullptr && need > 0) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    return SUCCESS;
}

// Checks nothing itself: n must already have passed check_cursor for this cursor.
void byte_cursor_advance(char **pos, int32_t *remaining, int32_t n)
{
    *pos += n;
    *remaining -= n;
}

template <typename T>
int32_t get_le(char **pos, int32_t *remaining, T *value)
{
    using U = std::make_unsigned_t<T>;
    constexpr int32_t size = sizeof(T);
    if (value == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    if (const int32_t ret = check_cursor(pos, remaining, size); ret != SUCCESS) {
        return ret;
    }
    // Reading through unsigned char avoids sign extension, and going byte by byte works for any
    // alignment and host byte order.
    const auto *bytes = reinterpret_cast<const unsigned char *>(*pos);
    U v = 0;
    // Starts at the highest byte: 34 12 gives 0x12, then 0x1234.
    for (int32_t i = size - 1; i >= 0; --i) {
        v = static_cast<U>((static_cast<uint64_t>(v) << 8) | bytes[i]);
    }
    *value = static_cast<T>(v);
    byte_cursor_advance(pos, remaining, size);
    return SUCCESS;
}

template <typename T>
int32_t set_le(char **pos, int32_t *remaining, T value)
{
    using U = std::make_unsigned_t<T>;
    constexpr int32_t size = sizeof(T);
    if (const int32_t ret = check_cursor(pos, remaining, size); ret != SUCCESS) {
        return ret;
    }
    auto *bytes = reinterpret_cast<unsigned char *>(*pos);
    // A negative value is sent as its two's complement bits: int16_t -2 becomes 0xFFFE and is
    // written as FE FF.
    uint64_t v = static_cast<U>(value);
    for (int32_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(v & 0xFF);
        v >>= 8;
    }
    byte_cursor_advance(pos, remaining, size);
    return SUCCESS;
}

} // namespace

int32_t mw_get_int8(char **pos, int32_t *remaining, int8_t *value) { return get_le(pos, remaining, value); }
int32_t mw_get_int8(char **pos, int32_t *remaining, uint8_t *value) { return get_le(pos, remaining, value); }
// char is a distinct type from int8_t and uint8_t, so a char pointer needs its own overload.
int32_t mw_get_int8(char **pos, int32_t *remaining, char *value) { return get_le(pos, remaining, value); }
int32_t mw_get_int16_from_lt(char **pos, int32_t *remaining, int16_t *value) { return get_le(pos, remaining, value); }
int32_t mw_get_int16_from_lt(char **pos, int32_t *remaining, uint16_t *value) { return get_le(pos, remaining, value); }
int32_t mw_get_int32_from_lt(char **pos, int32_t *remaining, int32_t *value) { return get_le(pos, remaining, value); }
int32_t mw_get_int32_from_lt(char **pos, int32_t *remaining, uint32_t *value) { return get_le(pos, remaining, value); }
int32_t mw_get_int64_from_lt(char **pos, int32_t *remaining, int64_t *value) { return get_le(pos, remaining, value); }
int32_t mw_get_int64_from_lt(char **pos, int32_t *remaining, uint64_t *value) { return get_le(pos, remaining, value); }

// The writers take signed types only; unsigned values are cast by the caller, as ByteWriter does,
// with the same bytes written.
int32_t mw_set_int8(char **pos, int32_t *remaining, int8_t value) { return set_le(pos, remaining, value); }
int32_t mw_set_int16_to_lt(char **pos, int32_t *remaining, int16_t value) { return set_le(pos, remaining, value); }
int32_t mw_set_int32_to_lt(char **pos, int32_t *remaining, int32_t value) { return set_le(pos, remaining, value); }
int32_t mw_set_int64_to_lt(char **pos, int32_t *remaining, int64_t value) { return set_le(pos, remaining, value); }

int32_t mw_get_bytes(char **pos, int32_t *remaining, char *out, int32_t len)
{
    if (len < 0) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    if (const int32_t ret = check_cursor(pos, remaining, len); ret != SUCCESS) {
        return ret;
    }
    // Tested after the cursor but before out, so an empty read accepts a null out yet still fails
    // on a negative remaining count.
    if (len == 0) {
        return SUCCESS;
    }
    if (out == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    // memmove allows out to overlap the bytes being read.
    std::memmove(out, *pos, static_cast<size_t>(len));
    byte_cursor_advance(pos, remaining, len);
    return SUCCESS;
}

int32_t mw_set_bytes(char **pos, int32_t *remaining, const char *data, int32_t len)
{
    // Unlike mw_get_bytes, zero is an error here. ByteWriter::bytes returns early for an empty
    // run, so an empty text still writes its count.
    if (len <= 0) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    if (const int32_t ret = check_cursor(pos, remaining, len); ret != SUCCESS) {
        return ret;
    }
    if (data == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    std::memmove(*pos, data, static_cast<size_t>(len));
    byte_cursor_advance(pos, remaining, len);
    return SUCCESS;
}

char *bytebuffer_init(char *buffer)
{
    return buffer;
}
