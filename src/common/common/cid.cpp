// Content ids of local files. A file of 60 KiB or more is identified by
// three 20 KiB samples (start, one third in, end) so that large files get an
// id without being read whole; smaller files are digested whole.

#include "common/common/cid.h"

#include "common/common/errcode.h"
#include "common/common/sha1.h"
#include "common/interface/os_fs.h"
#include "common/interface/os_mem.h"

#include <cstring>

namespace {

constexpr uint32_t kCidBlockSize = 20480;
constexpr uint64_t kCidSampleThreshold = 3 * kCidBlockSize;  // 61440 bytes

// The runtime's internal error value is reported to callers as -1.
int32_t map_error(int32_t rc)
{
    return rc == MW_INTERNAL_ERROR_VALUE ? MW_ERR_INTERNAL : rc;
}

// Closes the file on every path out of mw_calc_file_cid.
class CidFileCloser {
public:
    explicit CidFileCloser(int32_t handle) : handle_(handle) {}
    ~CidFileCloser() { mw_close_ex(handle_); }
    CidFileCloser(const CidFileCloser &) = delete;
    CidFileCloser &operator=(const CidFileCloser &) = delete;

private:
    int32_t handle_;
};

// A block from the runtime's pool, freed on every path.
class PoolBlock {
public:
    PoolBlock() = default;
    ~PoolBlock() { mw_free(block_); }
    PoolBlock(const PoolBlock &) = delete;
    PoolBlock &operator=(const PoolBlock &) = delete;

    int32_t allocate(uint32_t size) { return mw_malloc(size, &block_); }
    uint8_t *data() const { return static_cast<uint8_t *>(block_); }

private:
    void *block_ = nullptr;
};

// Reads exactly size bytes at offset; a failed or short read is false.
bool read_exact(int32_t handle, uint8_t *buffer, uint32_t size, uint64_t offset)
{
    uint32_t got = 0;
    return mw_pread(handle, buffer, size, offset, &got) == SUCCESS && got == size;
}

} // namespace

int32_t mw_calc_file_cid(const char *path, uint8_t cid_out[CID_SIZE])
{
    if (path == nullptr || path[0] == '\0' || cid_out == nullptr)
        return -1;

    int32_t handle = -1;
    int32_t rc = mw_open_ex(path, MW_FILE_RDONLY, &handle);
    if (rc != SUCCESS)
        return map_error(rc);
    CidFileCloser closer(handle);

    uint64_t size = 0;
    rc = mw_filesize(handle, &size);
    if (rc != SUCCESS)
        return map_error(rc);
    if (size == 0)
        return -2;

    SHA1_STATE sha;
    sha1_initialize(&sha);
    PoolBlock buffer;

    if (size >= kCidSampleThreshold) {
        rc = buffer.allocate(kCidBlockSize);
        if (rc != SUCCESS)
            return map_error(rc);
        const uint64_t offsets[3] = {0, size / 3, size - kCidBlockSize};
        for (int i = 0; i < 3; ++i) {
            if (!read_exact(handle, buffer.data(), kCidBlockSize, offsets[i]))
                return -4 - i;
            sha1_update(&sha, buffer.data(), kCidBlockSize);
        }
    } else {
        uint32_t whole = static_cast<uint32_t>(size);
        rc = buffer.allocate(whole);
        if (rc != SUCCESS)
            return map_error(rc);
        if (!read_exact(handle, buffer.data(), whole, 0))
            return -3;
        sha1_update(&sha, buffer.data(), whole);
    }

    sha1_finish(&sha, cid_out);
    return SUCCESS;
}

int32_t mw_is_cid_equal(const uint8_t *a, const uint8_t *b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    return std::memcmp(a, b, CID_SIZE) == 0 ? 1 : 0;
}

int32_t mw_is_cid_valid(const uint8_t *cid)
{
    if (cid == nullptr)
        return 0;
    for (uint32_t i = 0; i < CID_SIZE; ++i) {
        if (cid[i] != 0)
            return 1;
    }
    return 0;
}
