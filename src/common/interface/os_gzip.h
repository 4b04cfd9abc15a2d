// Gzip buffers and files over zlib. The buffer format written is one gzip
// member: a 10-byte header (1F 8B, method 8, flags 0, time 0, extra flags 0,
// system 3), raw deflate data, then the CRC-32 and the length of the
// uncompressed data, each 4 bytes little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// Header plus trailer of a gzip member as written by mw_gz_encode_buffer.
constexpr uint32_t MW_GZ_OVERHEAD = 18;

// Writes `data` as a gzip member into `out`; -1 when `out_capacity` is below
// length + 18 or the compressed member does not fit.
int32_t mw_gz_encode_buffer(const void *data, uint32_t length, void *out, uint32_t out_capacity,
                            uint32_t *out_len);

// Gzip-compresses `data` into `out` (which may be `data` itself). `*out_len`
// is the capacity on entry and the compressed length on success; the result
// is kept only when shorter than both the input and the capacity, else -1
// with *out_len 0. 1624 for null pointers, zero length or zero capacity.
int32_t mw_zip_data(const void *data, uint32_t length, void *out, uint32_t *out_len);

// Decompresses the gzip file `src` into `dst` (created or truncated). The
// magic bytes, the method, the end of the deflate stream, the CRC-32 and the
// length are all checked; -1 on any failure.
int32_t mw_gz_uncompress_file(const char *src, const char *dst);

// Decompresses the gzip file at `path` in place through "<path>.tmp". On any
// failure the file at `path` is left untouched and the temporary removed.
int32_t mw_unzip_file(const char *path);

// Incremental decoder of one gzip member, the parser behind
// mw_gz_uncompress_file. Input may arrive in pieces of any size; the output
// is handed to `sink` in blocks of at most 4096 bytes (a non-zero return of
// the sink stops decoding with that code).
class GzMemberDecoder {
public:
    using Sink = std::function<int32_t(const uint8_t *data, size_t length)>;

    explicit GzMemberDecoder(Sink sink);
    ~GzMemberDecoder();
    GzMemberDecoder(const GzMemberDecoder &) = delete;
    GzMemberDecoder &operator=(const GzMemberDecoder &) = delete;

    // Feeds more input; 0 while the member is sound so far, -1 once it is not
    // (or the sink's code). Bytes after a complete member are ignored.
    int32_t feed(const uint8_t *data, size_t length);
    // Ends the input: 0 only when a whole member with a matching trailer was
    // decoded, else -1.
    int32_t finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};
