// The runtime's file layer over POSIX descriptors. Paths are normalised
// before every use; writes are flushed to the device before returning.
#include "common/interface/os_fs.h"

#include "common/common/errcode.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

using PathBuf = char[MW_MAX_PATH_LEN];

// errno as an error code; never 0, so a failure is never reported as success.
int32_t last_error()
{
    // Call it right after the failing call, since a later call may change errno.
    return errno != 0 ? errno : MW_ERR_INTERNAL;
}

// Normalises `path` into `out`: backslashes become slashes and runs of
// separators collapse to one. With `as_dir` a trailing slash is ensured.
int32_t normalize_path(const char *path, bool as_dir, char *out, uint32_t size, uint32_t *out_len)
{
    // On success out holds a terminated text and out_len its length without the terminator. On a
    // failure found while copying, out may already hold part of the path.
    if (path == nullptr || out == nullptr || out_len == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // The search is bounded, so an unterminated path is not read past the limit. A path must leave
    // room for its terminator within MW_MAX_PATH_LEN.
    const size_t in_len = strnlen(path, MW_MAX_PATH_LEN);
    if (in_len == 0 || in_len >= MW_MAX_PATH_LEN)
        return MW_ERR_INVALID_ARGUMENT;

    uint32_t n = 0;
    bool prev_sep = false;
    for (size_t i = 0; i < in_len; ++i) {
        // Backslashes are turned before the run test, so mixed runs collapse too: a\/b and a//b
        // both become a/b.
        char c = path[i] == '\\' ? '/' : path[i];
        if (c == '/') {
            if (prev_sep)
                continue;
            prev_sep = true;
        } else {
            prev_sep = false;
        }
        // Keeps one byte for the terminator: a size of 4 takes "abc" and refuses "abcd". A size of
        // 0 fails here on the first character.
        if (n + 1 >= size)
            return MW_ERR_BUFFER_TOO_SHORT;
        out[n++] = c;
    }
    if (size == 0)
        return MW_ERR_BUFFER_TOO_SHORT;
    out[n] = '\0';

    if (as_dir) {
        if (n == 0)
            return MW_ERR_INVALID_DIRPATH;
        // The added slash needs a byte of its own: "abc" becomes "abc/" and needs a size of 5.
        // When just this byte is lacking, the code is MW_ERR_INVALID_DIRPATH instead of
        // MW_ERR_BUFFER_TOO_SHORT.
        if (out[n - 1] != '/') {
            if (n + 1 >= size)
                return MW_ERR_INVALID_DIRPATH;
            out[n++] = '/';
            out[n] = '\0';
        }
    }
    *out_len = n;
    return SUCCESS;
}

// Normalises in a full-size work buffer and copies only a complete result, so on failure out is
// untouched. A small out is told apart from other errors by its own code.
int32_t normalize_conv(const char *path, bool as_dir, char *out, uint32_t size, uint32_t *out_len)
{
    if (out == nullptr || out_len == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    PathBuf work;
    uint32_t len = 0;
    int32_t rc = normalize_path(path, as_dir, work, sizeof work, &len);
    if (rc != SUCCESS)
        return rc;
    // The terminator counts: a path of 10 characters needs a size of 11.
    if (len + 1 > size)
        return MW_ERR_CONV_BUFFER_TOO_SHORT;
    std::memcpy(out, work, len + 1);
    *out_len = len;
    return SUCCESS;
}

// A trailing slash in the path is kept, reduced to one.
int32_t norm_file(const char *path, PathBuf &buf)
{
    uint32_t len = 0;
    return normalize_path(path, false, buf, sizeof buf, &len);
}

// On success the length is at least 1 and the last character is a slash; callers rely on both when
// they index len - 1.
int32_t norm_dir(const char *path, PathBuf &buf, uint32_t *len)
{
    return normalize_path(path, true, buf, sizeof buf, len);
}

// stat follows links, so a link to a directory counts. Any failure, such as a missing path or a
// denied one, reads as false.
bool is_directory(const char *path)
{
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A signal may interrupt the open before it has done anything, so it is repeated; other errors go
// back to the caller with errno intact.
int open_retry(const char *path, int flags, mode_t mode)
{
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes the whole range with repeated system writes (no flush): write(at,
// data, length) writes at `at` bytes from the start of the range.
template <typename Write>
int32_t write_whole(const char *data, size_t length, Write write)
{
    // Counts the bytes already out; it serves both as the index into data and as the position
    // handed to the callback.
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(done, data + done, length - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        // A write that takes nothing without an error would otherwise keep this loop running
        // forever.
        if (n == 0)
            return MW_ERR_INTERNAL;
        done += static_cast<size_t>(n);
    }
    return SUCCESS;
}

int32_t os_fs_write_fully(int fd, const char *data, size_t length)
{
    // The position is ignored because write advances the descriptor's own offset.
    return write_whole(data, length, [fd](size_t, const char *p, size_t n) { return ::write(fd, p, n); });
}

// Writes through mw_write until everything is written (each call flushed).
int32_t mw_write_fully(int32_t handle, const char *data, uint32_t length)
{
    while (length > 0) {
        uint32_t written = 0;
        int32_t rc = mw_write(handle, data, length, &written);
        if (rc != SUCCESS)
            return rc;
        // Guards against an endless loop, as in write_whole.
        if (written == 0)
            return MW_ERR_INTERNAL;
        data += written;
        length -= written;
    }
    return SUCCESS;
}

// Removes `path` (a directory, not followed if a link) and everything below it.
int32_t remove_tree(const std::string &path)
{
    // Works depth first: a directory's entries go before the directory itself, because rmdir takes
    // only an empty one. The first error stops the walk, and what was removed by then stays
    // removed. Each level keeps its directory open while its children are handled, so a deep tree
    // uses one descriptor per level.
    if (path.size() >= MW_MAX_PATH_LEN)
        return MW_ERR_CONV_BUFFER_TOO_SHORT;
    DIR *dir = ::opendir(path.c_str());
    if (dir == nullptr)
        return last_error();

    int32_t rc = SUCCESS;
    while (rc == SUCCESS) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        struct dirent *entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0)
                rc = last_error();
            break;
        }
        // Following these would lead back into the same directory or out to its parent.
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        std::string child = path;
        // The path ends with a slash already when it is the root.
        if (child.back() != '/')
            child += '/';
        child += entry->d_name;
        if (child.size() >= MW_MAX_PATH_LEN) {
            rc = MW_ERR_CONV_BUFFER_TOO_SHORT;
            break;
        }
        struct stat st;
        // lstat describes a link itself, so a link to a directory falls to unlink and its target
        // is left alone.
        if (::lstat(child.c_str(), &st) != 0) {
            rc = last_error();
            break;
        }
        if (S_ISDIR(st.st_mode))
            rc = remove_tree(child);
        else if (::unlink(child.c_str()) != 0)
            rc = last_error();
    }
    ::closedir(dir);
    // Checked only after closedir, so the descriptor is released on failure too.
    if (rc != SUCCESS)
        return rc;
    return ::rmdir(path.c_str()) == 0 ? SUCCESS : last_error();
}

} // namespace

// ---- Paths -------------------------------------------------------------------

int32_t mw_format_filepath(const char *path, char *out, uint32_t size, uint32_t *out_len)
{
    // Works directly in the caller's buffer, which may hold a partial path after an error; the
    // conv variants leave it untouched.
    return normalize_path(path, false, out, size, out_len);
}

int32_t mw_format_dirpath(const char *path, char *out, uint32_t size, uint32_t *out_len)
{
    return normalize_path(path, true, out, size, out_len);
}

int32_t mw_format_conv_filepath(const char *path, char *out, uint32_t size, uint32_t *out_len)
{
    return normalize_conv(path, false, out, size, out_len);
}

int32_t mw_format_conv_dirpath(const char *path, char *out, uint32_t size, uint32_t *out_len)
{
    return normalize_conv(path, true, out, size, out_len);
}

// ---- Files -------------------------------------------------------------------

int32_t mw_open_ex(const char *path, int32_t mode, int32_t *handle)
{
    if (handle == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    PathBuf buf;
    int32_t rc = norm_file(path, buf);
    if (rc != SUCCESS)
        return rc;

    // The mode is compared as a whole, so any value other than plain MW_FILE_RDONLY or
    // MW_FILE_WRONLY opens for both reading and writing.
    int flags;
    if (mode == MW_FILE_RDONLY)
        flags = O_RDONLY;
    else if (mode == MW_FILE_WRONLY)
        flags = O_WRONLY;
    else
        flags = O_RDWR;
    // An existing file is opened with its contents intact, as nothing here asks for truncation.
    if ((mode & MW_FILE_CREATE) != 0)
        flags |= O_CREAT;

    // The permissions apply only to a file created by this call, less the process's umask.
    int fd = open_retry(buf, flags, 0644);
    if (fd < 0)
        return last_error();
    if (fd == 0) {
        // Descriptor 0 is never handed out (callers treat 0 as "no file");
        // keep it taken and open again.
        fd = open_retry(buf, flags, 0644);
        if (fd < 0)
            return last_error();
        if (fd == 0)
            return MW_ERR_OPEN_GAVE_FD_ZERO;
    }
    *handle = fd;
    return SUCCESS;
}

int32_t mw_close_ex(int32_t handle)
{
    ::close(handle);
    return SUCCESS;
}

// Makes one successful read, which may return less than size; a length of 0 for a non-zero size
// means the end of the file. The file position moves on by what was read.
int32_t mw_read(int32_t handle, void *buffer, uint32_t size, uint32_t *read_len)
{
    if (read_len == nullptr || (buffer == nullptr && size != 0))
        return MW_ERR_INVALID_ARGUMENT;
    ssize_t n;
    do {
        n = ::read(handle, buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return last_error();
    *read_len = static_cast<uint32_t>(n);
    return SUCCESS;
}

// May write less than length; callers that need everything loop, as mw_write_fully does.
int32_t mw_write(int32_t handle, const void *data, uint32_t length, uint32_t *written)
{
    if (written == nullptr || (data == nullptr && length != 0))
        return MW_ERR_INVALID_ARGUMENT;
    ssize_t n;
    do {
        n = ::write(handle, data, length);
    } while (n < 0 && errno == EINTR);
    // The error is taken before the flush, because fsync may set errno itself.
    const int32_t rc = n < 0 ? last_error() : SUCCESS;
    ::fsync(handle);
    if (rc != SUCCESS)
        return rc;
    *written = static_cast<uint32_t>(n);
    return SUCCESS;
}

// Reads at the given offset and leaves the file position alone. read_len may be null only when
// size is 0.
int32_t mw_pread(int32_t handle, void *buffer, uint32_t size, uint64_t offset, uint32_t *read_len)
{
    if (size != 0 && (buffer == nullptr || read_len == nullptr))
        return MW_ERR_INVALID_ARGUMENT;
    // off_t is signed, so a larger offset would turn negative in the cast below.
    if (offset > static_cast<uint64_t>(INT64_MAX))
        return MW_ERR_INVALID_ARGUMENT;
    ssize_t n;
    do {
        n = ::pread(handle, buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return last_error();
    if (read_len != nullptr)
        *read_len = static_cast<uint32_t>(n);
    return SUCCESS;
}

namespace {

// Runs a positioned write (repeated while interrupted), then flushes the file
// to the device whether or not it succeeded.
template <typename Write>
int32_t flushed_pwrite(int32_t handle, uint64_t offset, uint32_t *written, Write write)
{
    if (offset > static_cast<uint64_t>(INT64_MAX))
        return MW_ERR_INVALID_ARGUMENT;
    ssize_t n;
    do {
        // The callback hides whether one block or several pieces are written, so both callers
        // share the retry, the flush and the error handling.
        n = write(static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    // Saved before fsync can change errno.
    const int32_t rc = n < 0 ? last_error() : SUCCESS;
    ::fsync(handle);
    if (rc != SUCCESS)
        return rc;
    if (written != nullptr)
        *written = static_cast<uint32_t>(n);
    return SUCCESS;
}

}  // namespace

// One positioned write, which may be short; written tells how far it got. mw_pwrite_all is the
// variant that goes on to the end.
int32_t mw_pwrite(int32_t handle, const void *data, uint32_t length, uint64_t offset, uint32_t *written)
{
    if (length != 0 && (data == nullptr || written == nullptr))
        return MW_ERR_INVALID_ARGUMENT;
    return flushed_pwrite(handle, offset, written, [&](off_t at) { return ::pwrite(handle, data, length, at); });
}

int32_t mw_pwritev(int32_t handle, const struct iovec *pieces, int32_t count, uint64_t offset, uint32_t *written)
{
    // The system refuses more than IOV_MAX pieces in a single call, so such a count is turned down
    // before anything is written.
    if (count < 0 || count > IOV_MAX || (count != 0 && (pieces == nullptr || written == nullptr)))
        return MW_ERR_INVALID_ARGUMENT;
    return flushed_pwrite(handle, offset, written, [&](off_t at) { return ::pwritev(handle, pieces, count, at); });
}

// Repeats until the whole range is written but makes no fsync, unlike mw_pwrite. After an error,
// part of the range may already be in the file.
int32_t mw_pwrite_all(int32_t handle, const void *data, uint32_t length, uint64_t offset)
{
    if (length != 0 && data == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Subtracting on the constant's side avoids the overflow that offset + length could have, and
    // keeps every later offset + at within off_t.
    if (offset > static_cast<uint64_t>(INT64_MAX) - length)
        return MW_ERR_INVALID_ARGUMENT;
    return write_whole(static_cast<const char *>(data), length, [handle, offset](size_t at, const char *p, size_t n) {
        return ::pwrite(handle, p, n, static_cast<off_t>(offset + at));
    });
}

// The offset may be negative from the current position or the end; a target before the start of
// the file is refused by lseek. The new position is not returned.
int32_t mw_setfilepos(int32_t handle, int64_t offset, int32_t origin)
{
    int whence;
    switch (origin) {
    case MW_FILE_POS_BEGIN: whence = SEEK_SET; break;
    case MW_FILE_POS_CURRENT: whence = SEEK_CUR; break;
    case MW_FILE_POS_END: whence = SEEK_END; break;
    default: return MW_ERR_INVALID_ARGUMENT;
    }
    return ::lseek(handle, static_cast<off_t>(offset), whence) < 0 ? last_error() : SUCCESS;
}

// Asks the descriptor, so the file position is not disturbed.
int32_t mw_filesize(int32_t handle, uint64_t *size)
{
    if (size == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    struct stat st;
    if (::fstat(handle, &st) != 0)
        return last_error();
    *size = static_cast<uint64_t>(st.st_size);
    return SUCCESS;
}

// size carries the current size in and the new size out. Each call grows the file by one step at
// most, so the caller repeats until size reaches wanted_size. From 0 to two and a half steps takes
// three calls: one step, two steps, then the wanted size.
int32_t mw_enlarge_file(int32_t handle, uint64_t wanted_size, uint64_t *size)
{
    if (size == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // A file already at (or beyond) the wanted size is left alone: writing the
    // marker byte at wanted - 1 would overwrite existing data.
    if (*size >= wanted_size)
        return SUCCESS;
    // The check above makes the difference positive, and comparing it rather than a sum avoids
    // overflow near the top of the range.
    const uint64_t new_size = wanted_size - *size > MW_ENLARGE_STEP ? *size + MW_ENLARGE_STEP : wanted_size;
    const char zero = 0;
    uint32_t written = 0;
    // Writing one zero as the last byte extends the file; the gap before it reads as zeros. The
    // new size is at least 1 here, so new_size - 1 cannot wrap.
    int32_t rc = mw_pwrite(handle, &zero, 1, new_size - 1, &written);
    if (rc != SUCCESS)
        return rc;
    if (written != 1)
        return MW_ERR_INTERNAL;
    *size = new_size;
    return SUCCESS;
}

// Either output may be null when it is not wanted. Every failure is reported as MW_ERR_INTERNAL,
// so errno's value is not passed on.
int32_t mw_get_file_size_and_modified_time(const char *path, uint64_t *size, uint32_t *mtime)
{
    PathBuf buf;
    if (norm_file(path, buf) != SUCCESS)
        return MW_ERR_INTERNAL;
    struct stat st;
    if (::stat(buf, &st) != 0)
        return MW_ERR_INTERNAL;
    if (size != nullptr)
        *size = static_cast<uint64_t>(st.st_size);
    if (mtime != nullptr)
        *mtime = static_cast<uint32_t>(st.st_mtime);
    return SUCCESS;
}

// Any kind of entry counts, directories included. An invalid path or a failing stat, as for a link
// whose target is gone, gives 0.
int32_t mw_file_exist(const char *path)
{
    PathBuf buf;
    if (norm_file(path, buf) != SUCCESS)
        return 0;
    struct stat st;
    return ::stat(buf, &st) == 0 ? 1 : 0;
}

int32_t mw_dir_exist(const char *path)
{
    PathBuf buf;
    if (norm_file(path, buf) != SUCCESS)
        return 0;
    return is_directory(buf) ? 1 : 0;
}

int32_t mw_rename_file(const char *from, const char *to)
{
    PathBuf src, dst;
    int32_t rc = norm_file(from, src);
    if (rc == SUCCESS)
        rc = norm_file(to, dst);
    if (rc != SUCCESS)
        return rc;
    // The destination is never replaced, in one step: a file that appears
    // there meanwhile is not lost.
    if (::renameat2(AT_FDCWD, src, AT_FDCWD, dst, RENAME_NOREPLACE) == 0)
        return SUCCESS;
    // An existing destination is reported with this code, not as EEXIST.
    if (errno == EEXIST)
        return MW_ERR_INTERNAL;
    // These two mean that the file system or the kernel does not offer the flag; any other error
    // concerns the rename itself and is final.
    if (errno != EINVAL && errno != ENOSYS)
        return last_error();
    // A file system without the no-replace rename.
    if (mw_file_exist(dst))
        return MW_ERR_INTERNAL;
    return ::rename(src, dst) == 0 ? SUCCESS : last_error();
}

// Replaces an existing destination file, unlike mw_rename_file. rename works only within one file
// system, so a move to another one fails with its error.
int32_t mw_move_file(const char *from, const char *to)
{
    PathBuf src, dst;
    int32_t rc = norm_file(from, src);
    if (rc == SUCCESS)
        rc = norm_file(to, dst);
    if (rc != SUCCESS)
        return rc;
    // Compares the normalised texts, so "a//b" and "a/b" count as the same path.
    if (std::strcmp(src, dst) == 0)
        return MW_ERR_INTERNAL;
    struct stat st;
    if (::stat(src, &st) != 0)
        return last_error();
    return ::rename(src, dst) == 0 ? SUCCESS : last_error();
}

int32_t mw_copy_file(const char *from, const char *to)
{
    PathBuf src, dst;
    int32_t rc = norm_file(from, src);
    if (rc == SUCCESS)
        rc = norm_file(to, dst);
    if (rc != SUCCESS)
        return rc;
    if (std::strcmp(src, dst) == 0)
        return MW_ERR_INTERNAL;
    struct stat src_st;
    if (::stat(src, &src_st) != 0)
        return last_error();
    // Two different texts may still name the same file (a link, "./"):
    // truncating the destination would then destroy the source.
    struct stat dst_st;
    // Device and inode number together identify a file whatever path led to it. A destination that
    // does not exist fails stat and goes on to be created.
    if (::stat(dst, &dst_st) == 0 && dst_st.st_dev == src_st.st_dev && dst_st.st_ino == src_st.st_ino)
        return MW_ERR_INTERNAL;

    int in = open_retry(src, O_RDONLY, 0);
    if (in < 0)
        return MW_ERR_INTERNAL;
    // The source's permission bits are used only when this call creates the destination, and the
    // umask still applies. From here on the old contents of an existing destination are gone.
    int out = open_retry(dst, O_WRONLY | O_CREAT | O_TRUNC, src_st.st_mode & 07777);
    if (out < 0) {
        ::close(in);
        return MW_ERR_INTERNAL;
    }
    rc = SUCCESS;
    char chunk[1024];
    for (;;) {
        ssize_t n = ::read(in, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            rc = MW_ERR_INTERNAL;
            break;
        }
        if (n == 0)
            break;
        // write may take part of a chunk, so the helper repeats it. After a failure the partly
        // written destination stays in place.
        if (os_fs_write_fully(out, chunk, static_cast<size_t>(n)) != SUCCESS) {
            rc = MW_ERR_INTERNAL;
            break;
        }
    }
    // EINVAL means that the destination is of a kind that cannot be flushed, which does not spoil
    // the copy.
    if (rc == SUCCESS && ::fsync(out) != 0 && errno != EINVAL)
        rc = MW_ERR_INTERNAL;
    ::close(in);
    ::close(out);
    return rc;
}

int32_t mw_delete_file(const char *path)
{
    PathBuf buf;
    int32_t rc = norm_file(path, buf);
    if (rc != SUCCESS)
        return rc;
    return ::unlink(buf) == 0 ? SUCCESS : last_error();
}

int32_t mw_write_save_to_buffer(int32_t handle, char *buffer, uint32_t capacity, uint32_t *fill,
                                const char *data, uint32_t length)
{
    // fill must not exceed capacity on entry; the sum below and the copy offset depend on it.
    if (buffer == nullptr || fill == nullptr || (data == nullptr && length != 0) || *fill > capacity)
        return MW_ERR_INVALID_ARGUMENT;
    // The sum is taken in 64 bits so that it cannot wrap. With a capacity of 10 and a fill of 8, 5
    // more bytes first send out the 8 and are then buffered, leaving a fill of 5. Data that fits
    // exactly stays buffered until the next call that adds to it.
    if (static_cast<uint64_t>(*fill) + length > capacity) {
        // The buffered bytes go out first so the file keeps the order of the
        // data; on failure the fill is kept so nothing buffered is lost.
        int32_t rc = mw_write_fully(handle, buffer, *fill);
        if (rc != SUCCESS)
            return rc;
        *fill = 0;
        // A block larger than the whole buffer goes straight to the file, and the fill stays 0.
        if (length > capacity)
            return mw_write_fully(handle, data, length);
    }
    // data may be null when length is 0, and memcpy must not be given a null pointer even then.
    if (length != 0)
        std::memcpy(buffer + *fill, data, length);
    *fill += length;
    return SUCCESS;
}

// ---- Directories ---------------------------------------------------------------

int32_t recursive_mkdir(const char *dir_path)
{
    if (dir_path == nullptr || dir_path[0] == '\0')
        return MW_ERR_INVALID_ARGUMENT;
    // Tested ahead of norm_dir, which would report an overlong path as an invalid argument.
    if (strnlen(dir_path, MW_MAX_PATH_LEN) >= MW_MAX_PATH_LEN)
        return MW_ERR_CONV_BUFFER_TOO_SHORT;
    PathBuf buf;
    uint32_t len = 0;
    // The trailing slash that norm_dir ensures lets the loop below handle the last component like
    // the others. A single name such as "abc" has no slash before that one and is refused.
    int32_t rc = norm_dir(dir_path, buf, &len);
    if (rc != SUCCESS)
        return rc;
    // The path without its trailing slash must name a parent.
    if (std::memchr(buf, '/', len - 1) == nullptr)
        return MW_ERR_PATH_WITHOUT_SLASH;

    // Create each ancestor from the top down, then the directory itself. A
    // relative path's first component is never created here: it has no
    // parent of its own to hang from.
    for (uint32_t i = 1; i < len; ++i) {
        if (buf[i] != '/')
            continue;
        // The path is cut at each slash in turn and mended afterwards: "/a/b/" is tried as "/a"
        // and then as "/a/b". Starting at index 1 keeps a leading slash from producing an empty
        // path.
        buf[i] = '\0';
        if (!is_directory(buf)) {
            // With "a/b" and no directory "a", the first cut leaves "a", which has no slash, and
            // the call ends here.
            if (std::strchr(buf, '/') == nullptr) {
                buf[i] = '/';
                return MW_ERR_PATH_WITHOUT_SLASH;
            }
            // EEXIST is let through because another process may create the directory between the
            // test and this call.
            if (::mkdir(buf, 0777) != 0 && errno != EEXIST) {
                rc = last_error();
                buf[i] = '/';
                return rc;
            }
        }
        buf[i] = '/';
    }
    return SUCCESS;
}

// Tries the plain mkdir first and builds the ancestors only when one is missing. After
// recursive_mkdir the second attempt normally meets the directory just made, and EEXIST on a
// directory counts as success.
int32_t mw_mkdir(const char *path)
{
    PathBuf buf;
    uint32_t len = 0;
    int32_t rc = norm_dir(path, buf, &len);
    if (rc != SUCCESS)
        return rc;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::mkdir(buf, 0777) == 0)
            return SUCCESS;
        // Kept aside because is_directory makes a system call that may change errno.
        const int err = errno;
        if (err == EEXIST)
            return is_directory(buf) ? SUCCESS : err;
        if (err != ENOENT || attempt == 1)
            return err;
        rc = recursive_mkdir(buf);
        if (rc != SUCCESS)
            return rc;
    }
    // The second attempt returns on each of its paths, so control does not get here.
    return MW_ERR_INTERNAL;
}

int32_t mw_ensure_path_exist(const char *path)
{
    PathBuf buf;
    uint32_t len = 0;
    int32_t rc = norm_dir(path, buf, &len);
    if (rc != SUCCESS)
        return rc;
    // An existing directory succeeds even under a name without a parent, such as "abc", which
    // recursive_mkdir would refuse.
    if (is_directory(buf))
        return SUCCESS;
    return recursive_mkdir(buf);
}

// With null entries or a capacity of 0 it only counts, so a caller can ask for the number first
// and then come back with an array. Entries come in the order readdir gives them, unsorted.
int32_t mw_get_sub_files(const char *dir, FILE_ATTRIB *entries, uint32_t capacity, uint32_t *count)
{
    if (count == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    PathBuf buf;
    uint32_t len = 0;
    int32_t rc = norm_dir(dir, buf, &len);
    if (rc != SUCCESS)
        return rc;
    DIR *d = ::opendir(buf);
    if (d == nullptr)
        return MW_ERR_INTERNAL;

    const bool fill = entries != nullptr && capacity != 0;
    // The zeroes also terminate the names, since strncpy below stops one byte short of the field
    // and may not add a terminator.
    if (fill)
        std::memset(entries, 0, sizeof(FILE_ATTRIB) * capacity);
    uint32_t n = 0;
    rc = SUCCESS;
    while (struct dirent *entry = ::readdir(d)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (fill) {
            // Reached only when one more entry exists, so a directory that fits exactly succeeds.
            // On overflow count equals the capacity, not the directory's total.
            if (n == capacity) {
                rc = MW_ERR_BUFFER_TOO_SHORT;
                break;
            }
            FILE_ATTRIB &a = entries[n];
            std::strncpy(a.name, entry->d_name, sizeof a.name - 1);
            struct stat st;
            // A link to a directory is reported as 0, in line with the removal functions, which do
            // not walk into links; so is an entry that cannot be examined.
            a.is_dir = (::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) ? 1 : 0;
        }
        ++n;
    }
    ::closedir(d);
    *count = n;
    return rc;
}

int32_t mw_recursive_rmdir(const char *dir)
{
    PathBuf buf;
    uint32_t len = 0;
    int32_t rc = norm_dir(dir, buf, &len);
    if (rc != SUCCESS)
        return rc;
    // Only a real directory is walked: a link to one is not followed, so the
    // removal never reaches outside the named tree.
    buf[len - 1] = len > 1 ? '\0' : '/';
    struct stat st;
    // The trailing slash had to go before this call: with it, lstat would resolve a link to its
    // directory.
    if (::lstat(buf, &st) != 0)
        return last_error();
    // A plain file or a link is refused here, while mw_delete_dir would unlink it.
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    return remove_tree(buf);
}

int32_t mw_delete_dir(const char *path)
{
    PathBuf buf;
    int32_t rc = norm_file(path, buf);
    if (rc != SUCCESS)
        return rc;
    size_t len = std::strlen(buf);
    // Normalising leaves at most one trailing slash, so dropping one byte is enough; the root
    // keeps its only one.
    if (len > 1 && buf[len - 1] == '/')
        buf[len - 1] = '\0';
    struct stat st;
    if (::lstat(buf, &st) != 0)
        return last_error();
    if (S_ISDIR(st.st_mode))
        return remove_tree(buf);
    // Whatever is not a real directory, links included, is removed as a single entry.
    return ::unlink(buf) == 0 ? SUCCESS : last_error();
}

// ---- Space and checks ----------------------------------------------------------

namespace {
// Atomic because it may be replaced while other threads ask for the free space. Null selects
// statvfs.
std::atomic<MW_FREE_DISK_FN> g_os_fs_free_disk_fn{nullptr};
}  // namespace

void mw_set_free_disk_fn(MW_FREE_DISK_FN fn) { g_os_fs_free_disk_fn.store(fn); }

int32_t mw_get_free_disk(const char *path, uint64_t *free_kb)
{
    if (free_kb == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Loaded once into a local, so a replacement between the test and the call cannot leave a null
    // pointer. The function receives the caller's path as it came, not normalised.
    if (MW_FREE_DISK_FN fn = g_os_fs_free_disk_fn.load())
        return fn(path, free_kb);
    PathBuf buf;
    int32_t rc = norm_file(path, buf);
    if (rc != SUCCESS)
        return rc;
    struct statvfs vfs;
    if (::statvfs(buf, &vfs) != 0)
        return last_error();
    // blocks * block size / 1024, split so the product cannot overflow.
    const uint64_t blocks = vfs.f_bavail;
    // f_bavail, the blocks open to unprivileged users, is counted in units of f_frsize; f_bsize
    // steps in where that is 0. For 2500 blocks of 4096 bytes the sum below is 8192 + 1808 = 10000
    // kB.
    const uint64_t bsize = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    *free_kb = blocks / 1024 * bsize + blocks % 1024 * bsize / 1024;
    return SUCCESS;
}

int32_t mw_check_enough_free_disk(const char *path, uint64_t needed_kb)
{
    uint64_t free_kb = 0;
    int32_t rc = mw_get_free_disk(path, &free_kb);
    if (rc != SUCCESS)
        return rc;
    // Testing the reserve first keeps the unsigned subtraction from wrapping. Free space equal to
    // the reserve plus needed_kb is enough.
    if (free_kb < MW_DISK_RESERVE_KB || free_kb - MW_DISK_RESERVE_KB < needed_kb)
        return MW_ERR_DISK_FULL;
    return SUCCESS;
}

// Finds out by really creating a file, so permissions, read-only mounts and a missing directory
// all show up as the error of the open.
int32_t mw_test_path_writable(const char *dir)
{
    if (dir == nullptr || dir[0] == '\0')
        return MW_ERR_INTERNAL;
    char probe[MW_MAX_PATH_LEN];
    // "/tmp" gives "/tmp/egm_test_0". A dir that ends with a slash yields a double one, which
    // mw_open_ex collapses.
    const int n = std::snprintf(probe, sizeof probe, "%s/egm_test_%u", dir, 0u);
    if (n < 0 || static_cast<size_t>(n) >= sizeof probe)
        return MW_ERR_INVALID_ARGUMENT;  // never probe a cut (different) path
    int32_t handle = -1;
    int32_t rc = mw_open_ex(probe, MW_FILE_CREATE, &handle);
    if (rc == SUCCESS) {
        mw_close_ex(handle);
        // The outcome of the removal is not looked at; the result is that of the open alone.
        mw_delete_file(probe);
    }
    return rc;
}

int32_t mw_is_file_name_valid(const char *name)
{
    if (name == nullptr || name[0] == '\0')
        return 0;
    // Both separators are in the set, so an accepted name is a single path component: "a.txt"
    // gives 1, "a/b" and "a:b" give 0.
    return std::strpbrk(name, "<>/\\|:\"*?\t\r\n") == nullptr ? 1 : 0;
}
