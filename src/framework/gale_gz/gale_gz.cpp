/*
 * Inflates the first member of a gzip file into another file in 4096-byte steps, holding little of
 * it in memory at once. The header must fit the first step; check_header finds where the deflate
 * data begins, and zlib's raw inflate then runs on from there. Output passes through a 4 MB buffer
 * while its CRC-32 is kept up to date. Once the stream has ended, the trailer is compared with
 * that sum and the length, and what is left in the buffer is written last.
 */
#include "framework/gale_gz/gale_gz.h"

#include <zlib.h>

#include <cstring>
#include <memory>

#include "common/interface/os_fs.h"

namespace {

constexpr uint32_t kStep = 4096;              // input and output step of the inflate
constexpr uint32_t kWriteBuffer = 4 * 1024 * 1024; // output collected before one synced write
constexpr uint32_t kTrailer = 8;              // CRC-32 and length, little-endian

enum : unsigned char { kFlagHcrc = 2, kFlagExtra = 4, kFlagName = 8, kFlagComment = 16 };

uint32_t le32(const unsigned char *p) {
    // Each byte is widened before its shift, so a top byte of 0x80 or more does not reach the sign
    // bit of an int. The bytes 01 02 00 00 give 513.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Closes the handles and ends the inflate stream on every way out.
struct Job {
    int32_t in = -1;
    int32_t out = -1;
    z_stream zs{};
    // Set only after inflateInit2 succeeds, so the destructor never ends a stream that was not
    // begun.
    bool zsReady = false;
    ~Job() {
        if (zsReady) inflateEnd(&zs);
        if (in >= 0) mw_close_ex(in);
        if (out >= 0) mw_close_ex(out);
    }
};

} // namespace

int check_header(const unsigned char *buffer, int length) {
    if (!buffer || length < 10) return -1;
    const unsigned char flags = buffer[3];
    int pos = 10;
    if (flags & kFlagExtra) {
        if (length - pos < 2) return -1;
        const int extra = buffer[pos] | buffer[pos + 1] << 8; // unsigned
        pos += 2;
        if (length - pos < extra) return -1;
        pos += extra;
    }
    // The order matters, as the name comes before the comment. With only the name flag and the
    // name "a", the zero byte is at 11 and the result is 12.
    for (const unsigned char flag : {kFlagName, kFlagComment}) {
        if (!(flags & flag)) continue;
        const void *end = std::memchr(buffer + pos, 0, static_cast<size_t>(length - pos));
        if (!end) return -1;
        pos = static_cast<int>(static_cast<const unsigned char *>(end) - buffer) + 1;
    }
    if (flags & kFlagHcrc) {
        if (length - pos < 2) return -1;
        pos += 2;
    }
    return pos;
}

int mw_uncompress_file(const char *src, const char *dst) {
    if (!src || !dst) return -1;
    Job job;
    uint64_t size = 0;
    if (mw_open_ex(src, MW_FILE_RDONLY, &job.in) != 0) {
        job.in = -1;
        return -1;
    }
    if (mw_filesize(job.in, &size) != 0) return -1;
    // The destination is made anew: a longer old file must not keep its tail.
    mw_delete_file(dst);
    if (mw_open_ex(dst, MW_FILE_WRONLY | MW_FILE_CREATE, &job.out) != 0) {
        job.out = -1;
        return -1;
    }

    unsigned char in[kStep];
    uint32_t got = 0;
    if (mw_read(job.in, in, kStep, &got) != 0) return -1;
    // Negative window bits select raw deflate without a wrapper, so zlib checks no trailer and the
    // CRC has to be computed here.
    if (inflateInit2(&job.zs, -15) != Z_OK) return Z_MEM_ERROR;
    job.zsReady = true;
    const int header = check_header(in, static_cast<int>(got));
    // The size test also keeps the subtraction below from wrapping around.
    if (header < 0 || size < uint64_t(header) + kTrailer) return -1;

    // Everything before the last 8 bytes of the file may be deflate data.
    const uint64_t limit = size - kTrailer;
    uint64_t readSoFar = got;
    uint32_t start = static_cast<uint32_t>(header);
    // Cuts the trailer's bytes off the input. A file of 5000 bytes has limit 4992: the first step
    // ends at 4096, and the second reads 904 and ends at 896.
    uint32_t end = readSoFar > limit ? got - static_cast<uint32_t>(readSoFar - limit) : got;

    std::unique_ptr<char[]> writeBuffer(new char[kWriteBuffer]);
    uint32_t fill = 0;
    unsigned char out[kStep];
    uLong crc = crc32(0L, Z_NULL, 0);
    int rc = Z_OK;
    for (;;) {
        job.zs.next_in = in + start;
        job.zs.avail_in = end > start ? end - start : 0;
        // A full output step may mean that more is waiting, so inflate is called again on the same
        // input. If nothing was left, it produces 0 bytes and the loop ends.
        do {
            job.zs.next_out = out;
            job.zs.avail_out = kStep;
            rc = inflate(&job.zs, Z_SYNC_FLUSH);
            if (rc == Z_NEED_DICT || rc == Z_STREAM_ERROR) rc = Z_DATA_ERROR;
            if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR) return rc;
            const uint32_t produced = kStep - job.zs.avail_out;
            crc = crc32(crc, out, produced);
            if (mw_write_save_to_buffer(job.out, writeBuffer.get(), kWriteBuffer, &fill,
                                        reinterpret_cast<const char *>(out), produced) != 0)
                return -1;
        } while (job.zs.avail_out == 0 && rc != Z_STREAM_END);
        if (rc == Z_STREAM_END || readSoFar >= limit) break;
        if (mw_read(job.in, in, kStep, &got) != 0) return -1;
        if (got == 0) break;
        readSoFar += got;
        start = 0;
        end = readSoFar > limit ? got - static_cast<uint32_t>(readSoFar - limit) : got;
    }
    // Only a whole first member counts: its deflate data ended, and the
    // trailer right behind it matches what was inflated.
    if (rc != Z_STREAM_END) return Z_DATA_ERROR;
    unsigned char trailer[kTrailer];
    uint32_t trailerGot = 0;
    // Read by position, because the file has usually been read past this point. With a header of
    // 10 and 50 bytes of deflate data, the trailer is at 60. The length is compared modulo 2^32.
    if (mw_pread(job.in, trailer, kTrailer, uint64_t(header) + job.zs.total_in, &trailerGot) != 0 ||
        trailerGot != kTrailer || le32(trailer) != static_cast<uint32_t>(crc) ||
        le32(trailer + 4) != static_cast<uint32_t>(job.zs.total_out))
        return Z_DATA_ERROR;
    // A write may take only part of the data, so the rest is offered again; a write of 0 bytes
    // counts as failure, or the loop would not end.
    for (const char *p = writeBuffer.get(); fill > 0;) {
        uint32_t written = 0;
        if (mw_write(job.out, p, fill, &written) != 0 || written == 0) return -1;
        p += written;
        fill -= written;
    }
    return 0;
}
