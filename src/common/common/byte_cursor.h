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
