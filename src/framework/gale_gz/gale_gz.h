// Gzip files of the data pump: a service file that arrived gzip-compressed
// is inflated into a second file before it is put in place. The gzip member
// header is read here; the deflate data goes through zlib's raw inflate.
#pragma once

#include <cstdint>

// Length of the gzip member header at the start of buffer (RFC 1952: the 10
// fixed bytes, then the extra field, name, comment and header CRC as its
// flags say), or -1 when the buffer ends inside it. The magic bytes, the
// method and the reserved flags are not examined.
int check_header(const unsigned char *buffer, int length);

// Inflates the first gzip member of the file at src into the file at dst
// (made anew). 0 on success; -1 when a file cannot be opened, the header
// does not fit the first 4096 bytes or the file cannot hold the header and
// the 8-byte trailer; -3 (zlib's data error) for damaged or truncated data,
// or a trailer whose CRC-32 or length disagrees with what was inflated; -4
// when zlib runs out of memory. On an error dst keeps what was written
// before it; the caller deletes it.
int mw_uncompress_file(const char *src, const char *dst);
