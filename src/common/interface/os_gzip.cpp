// Gzip members over zlib's raw deflate: the header and trailer are written
// and checked here, field by field.
#include "common/interface/os_gzip.h"

#include "common/common/errcode.h"
#include "common/interface/os_fs.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kHeaderLen = 10;
constexpr uint32_t kTrailerLen = 8;
constexpr size_t kBlock = 4096;

constexpr uint8_t kMagic1 = 0x1F;
constexpr uint8_t kMagic2 = 0x8B;
constexpr uint8_t kMethodDeflate = 8;
constexpr uint8_t kOsUnix = 3;

// Header flag bits.
constexpr uint8_t kFlagHcrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;

// Stores the low byte first whatever the machine's byte order: 0x01020304 becomes 04 03 02 01.
void os_gzip_put_le32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t get_le32(const uint8_t *p)
{
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Repeats short writes until the whole block is out. A signal before any byte was taken is
// retried, while a write that takes nothing is an error, since looping on it might not end.
int32_t os_gzip_write_fully(int fd, const uint8_t *data, size_t length)
{
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return MW_ERR_INTERNAL;
        }
        if (n == 0)
            return MW_ERR_INTERNAL;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return SUCCESS;
}

// Closes a descriptor of the file layer when it goes out of scope.
struct FileGuard {
    // -1 marks "not opened", so a guard whose open failed closes nothing.
    int32_t handle = -1;
    ~FileGuard()
    {
        if (handle >= 0)
            mw_close_ex(handle);
    }
};

} // namespace

// ---- Decoder -----------------------------------------------------------------

struct GzMemberDecoder::State {
    // The optional fields stand in the order they have in the header, because next_field compares
    // steps with <=. Reordering these values would break the parser.
    enum class Step { Fixed, ExtraLen, Extra, Name, Comment, HeaderCrc, Body, Trailer, Done, Failed };

    Sink sink;
    Step step = Step::Fixed;
    uint8_t header[kHeaderLen] = {};
    uint8_t trailer[kTrailerLen] = {};
    // Shared by the fixed header, the extra length, the header CRC and the trailer, so it must be
    // back at 0 before each of them starts.
    uint32_t got = 0;           // bytes collected of the current fixed-size field
    uint32_t extra_left = 0;    // bytes of the extra field still to skip
    uint8_t flags = 0;
    z_stream zs{};
    // Set only after inflateInit2 succeeds, so the destructor does not end a stream that was not
    // set up.
    bool zs_ready = false;
    uint32_t crc = 0;
    uint32_t total = 0;         // uncompressed length modulo 2^32, as the trailer holds it
    int32_t error = MW_ERR_INTERNAL;

    ~State()
    {
        if (zs_ready)
            inflateEnd(&zs);
    }

    // Failed is a final step: feed and finish keep returning the stored code, which may be the
    // sink's own.
    void fail(int32_t code = MW_ERR_INTERNAL)
    {
        step = Step::Failed;
        error = code;
    }

    // Moves to the first optional header field at or after `from`.
    void next_field(Step from)
    {
        // With flags 0x08, the call from ExtraLen selects Name; the call from Comment after the
        // name's zero byte finds no further flag and sets up the inflater.
        got = 0;
        if (from <= Step::ExtraLen && (flags & kFlagExtra)) {
            step = Step::ExtraLen;
        } else if (from <= Step::Name && (flags & kFlagName)) {
            step = Step::Name;
        } else if (from <= Step::Comment && (flags & kFlagComment)) {
            step = Step::Comment;
        } else if (from <= Step::HeaderCrc && (flags & kFlagHcrc)) {
            step = Step::HeaderCrc;
        } else {
            // Negative window bits select raw deflate: the gzip wrapper is parsed here, so zlib
            // must not look for one of its own.
            if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
                fail(MW_ERR_OUT_OF_MEMORY);
                return;
            }
            zs_ready = true;
            crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
            step = Step::Body;
        }
    }

    // Consumes one header byte.
    void header_byte(uint8_t b)
    {
        switch (step) {
        case Step::Fixed:
            header[got++] = b;
            if (got == kHeaderLen) {
                if (header[0] != kMagic1 || header[1] != kMagic2 || header[2] != kMethodDeflate) {
                    fail();
                    return;
                }
                flags = header[3];
                next_field(Step::ExtraLen);
            }
            break;
        case Step::ExtraLen:
            // The length arrives low byte first: bytes 05 01 give 5 | 1 << 8 = 261 bytes to skip.
            extra_left |= static_cast<uint32_t>(b) << (8 * got);
            if (++got == 2) {
                // An empty extra field has to bypass the Extra step, where the decrement would
                // wrap 0 to 4294967295 and swallow the rest of the input.
                if (extra_left == 0)
                    next_field(Step::Name);
                else
                    step = Step::Extra;
            }
            break;
        case Step::Extra:
            if (--extra_left == 0)
                next_field(Step::Name);
            break;
        case Step::Name:
            // The name has no length field; its bytes are dropped up to and including the
            // terminating zero.
            if (b == 0)
                next_field(Step::Comment);
            break;
        case Step::Comment:
            if (b == 0)
                next_field(Step::HeaderCrc);
            break;
        case Step::HeaderCrc:
            // Passing Body matches none of the flag tests, so next_field goes straight to the
            // inflater setup.
            if (++got == 2)
                next_field(Step::Body);
            break;
        default:
            break;
        }
    }

    // Inflates from `data`; returns the number of input bytes consumed.
    size_t body(const uint8_t *data, size_t length)
    {
        uint8_t out[kBlock];
        zs.next_in = const_cast<Bytef *>(data);
        // The narrowing cast relies on feed limiting each piece to 1 GB.
        zs.avail_in = static_cast<uInt>(length);
        for (;;) {
            zs.next_out = out;
            zs.avail_out = sizeof out;
            const int ret = inflate(&zs, Z_NO_FLUSH);
            const size_t produced = sizeof out - zs.avail_out;
            if (produced > 0) {
                crc = static_cast<uint32_t>(crc32(crc, out, static_cast<uInt>(produced)));
                total += static_cast<uint32_t>(produced);
                // The sink gets data before the trailer has been checked, so its output counts as
                // complete only once finish returns SUCCESS. A sink error stops decoding and
                // becomes the decoder's error.
                const int32_t rc = sink ? sink(out, produced) : SUCCESS;
                if (rc != SUCCESS) {
                    fail(rc);
                    break;
                }
            }
            // The deflate stream marks its own end. Input behind it stays in avail_in, and feed
            // hands those bytes to trailer_byte.
            if (ret == Z_STREAM_END) {
                step = Step::Trailer;
                got = 0;
                break;
            }
            // A completely filled output block may mean that more output is pending inside zlib,
            // so the loop runs again even with no input left.
            if (ret == Z_BUF_ERROR || (ret == Z_OK && zs.avail_in == 0 && zs.avail_out != 0))
                break;  // all input taken, nothing more to flush
            if (ret != Z_OK) {
                fail();
                break;
            }
        }
        // If 4096 bytes came in and 8 follow the end of the stream, this returns 4088 and feed
        // continues at the trailer.
        return length - zs.avail_in;
    }

    void trailer_byte(uint8_t b)
    {
        trailer[got++] = b;
        if (got == kTrailerLen) {
            // The first four bytes hold the CRC of the uncompressed data, the next four its length
            // modulo 2^32, which is why total may wrap.
            if (get_le32(trailer) != crc || get_le32(trailer + 4) != total)
                fail();
            else
                step = Step::Done;
        }
    }
};

GzMemberDecoder::GzMemberDecoder(Sink sink) : state_(std::make_unique<State>())
{
    state_->sink = std::move(sink);
}

// Defined here because unique_ptr needs the complete State type to delete it.
GzMemberDecoder::~GzMemberDecoder() = default;

// Input may be split anywhere, even inside a header field or the trailer, since all progress is
// kept in State. Bytes after the trailer are ignored.
int32_t GzMemberDecoder::feed(const uint8_t *data, size_t length)
{
    State &s = *state_;
    if (data == nullptr && length != 0)
        return MW_ERR_INVALID_ARGUMENT;
    size_t i = 0;
    while (i < length) {
        switch (s.step) {
        case State::Step::Failed:
            return s.error;
        case State::Step::Done:
            return SUCCESS;
        case State::Step::Body: {
            // zlib counts input in 32-bit units: feed at most 1 GB per call.
            const size_t piece = std::min<size_t>(length - i, size_t{1} << 30);
            i += s.body(data + i, piece);
            break;
        }
        case State::Step::Trailer:
            s.trailer_byte(data[i++]);
            break;
        default:
            s.header_byte(data[i++]);
            break;
        }
    }
    // A failure on the last byte ends the loop before the Failed case is reached, so it is
    // reported here.
    return s.step == State::Step::Failed ? s.error : SUCCESS;
}

int32_t GzMemberDecoder::finish()
{
    State &s = *state_;
    if (s.step == State::Step::Done)
        return SUCCESS;
    // Any step other than Done means the input stopped early; input of no bytes at all is an error
    // too.
    return s.step == State::Step::Failed ? s.error : MW_ERR_INTERNAL;
}

// ---- Buffers -------------------------------------------------------------------

int32_t mw_gz_encode_buffer(const void *data, uint32_t length, void *out, uint32_t out_capacity,
                            uint32_t *out_len)
{
    if (out == nullptr || out_len == nullptr || (data == nullptr && length != 0))
        return MW_ERR_INVALID_ARGUMENT;
    // The sum is taken in 64 bits, since a length near 2^32 would wrap and pass the check.
    if (static_cast<uint64_t>(out_capacity) < static_cast<uint64_t>(length) + MW_GZ_OVERHEAD)
        return MW_ERR_INTERNAL;

    uint8_t *dst = static_cast<uint8_t *>(out);
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return MW_ERR_INTERNAL;
    zs.next_in = const_cast<Bytef *>(static_cast<const Bytef *>(data));
    zs.avail_in = length;
    zs.next_out = dst + kHeaderLen;
    // Together with the check above, this leaves the body at least length bytes and keeps the rest
    // for header and trailer.
    zs.avail_out = out_capacity - MW_GZ_OVERHEAD;
    const int ret = deflate(&zs, Z_FINISH);
    const uint32_t body_len = static_cast<uint32_t>(zs.total_out);
    deflateEnd(&zs);
    // The whole input goes through one Z_FINISH call, so any other result means the body did not
    // fit.
    if (ret != Z_STREAM_END)
        return MW_ERR_INTERNAL;

    // The flag byte is 0, so no optional fields follow, and the zero time field makes equal input
    // give equal bytes.
    const uint8_t header[kHeaderLen] = {kMagic1, kMagic2, kMethodDeflate, 0, 0, 0, 0, 0, 0, kOsUnix};
    std::memcpy(dst, header, kHeaderLen);
    const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), static_cast<const Bytef *>(data), length));
    os_gzip_put_le32(dst + kHeaderLen + body_len, crc);
    os_gzip_put_le32(dst + kHeaderLen + body_len + 4, length);
    *out_len = kHeaderLen + body_len + kTrailerLen;
    return SUCCESS;
}

// On entry *out_len is the capacity of out, on success the compressed length. Once the arguments
// are accepted, a failure leaves it 0.
int32_t mw_zip_data(const void *data, uint32_t length, void *out, uint32_t *out_len)
{
    if (data == nullptr || out == nullptr || out_len == nullptr || length == 0 || *out_len == 0)
        return MW_ERR_INVALID_ARGUMENT;
    const uint32_t capacity = *out_len;
    *out_len = 0;
    const uint64_t work_size = static_cast<uint64_t>(length) + MW_GZ_OVERHEAD;
    if (work_size > UINT32_MAX)
        return MW_ERR_INTERNAL;
    // A separate work buffer lets callers compress a buffer in place.
    std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[work_size]);
    if (!work)
        return MW_ERR_OUT_OF_MEMORY;
    uint32_t zipped = 0;
    if (mw_gz_encode_buffer(data, length, work.get(), static_cast<uint32_t>(work_size), &zipped) != SUCCESS)
        return MW_ERR_INTERNAL;
    // The result must be smaller than both the input and the capacity: 1000 bytes that shrink to
    // 400 are refused with a capacity of 400. Nothing has been copied to out by then.
    if (zipped >= length || zipped >= capacity)
        return MW_ERR_INTERNAL;
    std::memcpy(out, work.get(), zipped);
    *out_len = zipped;
    return SUCCESS;
}

// ---- Files -----------------------------------------------------------------------

int32_t mw_gz_uncompress_file(const char *src, const char *dst)
{
    char src_norm[MW_MAX_PATH_LEN], dst_norm[MW_MAX_PATH_LEN];
    uint32_t len = 0;
    // Normalising first lets spellings such as a//b and a/b compare as equal.
    if (mw_format_filepath(src, src_norm, sizeof src_norm, &len) != SUCCESS ||
        mw_format_filepath(dst, dst_norm, sizeof dst_norm, &len) != SUCCESS ||
        std::strcmp(src_norm, dst_norm) == 0)
        return MW_ERR_INTERNAL;

    FileGuard in, out;
    // The source is opened before the destination, so a missing source does not create or empty
    // the destination.
    if (mw_open_ex(src_norm, MW_FILE_RDONLY, &in.handle) != SUCCESS)
        return MW_ERR_INTERNAL;
    // The destination is truncated below: make sure it is not the source
    // under another name.
    struct stat src_st, dst_st;
    if (::fstat(in.handle, &src_st) != 0)
        return MW_ERR_INTERNAL;
    // Device and inode together identify a file, which also catches hard and symbolic links. A
    // destination that does not exist makes stat fail and passes.
    if (::stat(dst_norm, &dst_st) == 0 && dst_st.st_dev == src_st.st_dev && dst_st.st_ino == src_st.st_ino)
        return MW_ERR_INTERNAL;
    if (mw_open_ex(dst_norm, MW_FILE_CREATE, &out.handle) != SUCCESS)
        return MW_ERR_INTERNAL;
    // Start empty: a longer old file must not leave a stale tail.
    if (::ftruncate(out.handle, 0) != 0)
        return MW_ERR_INTERNAL;

    const int fd = out.handle;
    // The decoder writes through the descriptor owned by the guard, which is declared earlier and
    // therefore outlives it.
    GzMemberDecoder decoder([fd](const uint8_t *data, size_t length) { return os_gzip_write_fully(fd, data, length); });
    uint8_t chunk[kBlock];
    for (;;) {
        uint32_t got = 0;
        if (mw_read(in.handle, chunk, sizeof chunk, &got) != SUCCESS)
            return MW_ERR_INTERNAL;
        if (got == 0)
            break;
        if (decoder.feed(chunk, got) != SUCCESS)
            return MW_ERR_INTERNAL;
    }
    // Reaching the end of the file is not enough: a file cut off inside the body or trailer is
    // detected only here.
    if (decoder.finish() != SUCCESS)
        return MW_ERR_INTERNAL;
    // The data must be on the device before success is reported, because mw_unzip_file then
    // replaces the compressed original.
    if (::fsync(out.handle) != 0)
        return MW_ERR_INTERNAL;
    return SUCCESS;
}

int32_t mw_unzip_file(const char *path)
{
    if (path == nullptr || path[0] == '\0')
        return MW_ERR_INVALID_ARGUMENT;
    // The temporary name must be the whole path plus ".tmp"; a cut name
    // could be another file's path.
    static constexpr char kTmpSuffix[] = ".tmp";
    const size_t path_len = strnlen(path, MW_MAX_PATH_LEN);
    // The suffix size includes its terminating zero, 5 bytes in all, so the longest accepted path
    // has 2043 characters. An overlong path is cut to 2048 by strnlen and fails here.
    if (path_len + sizeof kTmpSuffix > MW_MAX_PATH_LEN)
        return MW_ERR_INVALID_ARGUMENT;
    char tmp[MW_MAX_PATH_LEN];
    std::memcpy(tmp, path, path_len);
    std::memcpy(tmp + path_len, kTmpSuffix, sizeof kTmpSuffix);

    if (mw_gz_uncompress_file(path, tmp) != SUCCESS) {
        // Removes partial output; the compressed file has only been read and stays as it was.
        mw_delete_file(tmp);
        return MW_ERR_INTERNAL;
    }
    // One rename replaces the compressed file, so there is no moment at
    // which neither the compressed nor the decompressed file exists.
    if (mw_move_file(tmp, path) != SUCCESS) {
        mw_delete_file(tmp);
        return MW_ERR_INTERNAL;
    }
    return SUCCESS;
}
