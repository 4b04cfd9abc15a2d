/*
 * Positioned reads and writes that run until the full length is moved, and helpers built on them
 * for replacing a whole file and setting a damaged one aside. Replacement goes through a temporary
 * file that is renamed over the target only once its data is synced. No state is kept between
 * calls.
 */
#include "egm/em_common/em_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/common/critical_error.h"
#include "common/common/errcode.h"
#include "common/interface/os_fs.h"
#include "egm/em_common/em_errcode.h"

bool em_read_at(int32_t fd, void *buf, uint64_t len, uint64_t off, uint64_t *got)
{
    uint64_t done = 0;
    // pread may return fewer bytes than asked, so the loop continues from `done`. Asking for 100
    // bytes at offset 40 of a 100-byte file yields 60, then 0 at end of file: the result is false
    // with *got = 60.
    while (done < len) {
        const ssize_t n = ::pread(fd, static_cast<uint8_t *>(buf) + done, len - done, static_cast<off_t>(off + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    if (got != nullptr)
        *got = done;
    return done == len;
}

bool em_write_at(int32_t fd, const void *buf, uint64_t len, uint64_t off)
{
    uint64_t done = 0;
    while (done < len) {
        const ssize_t n =
            ::pwrite(fd, static_cast<const uint8_t *>(buf) + done, len - done, static_cast<off_t>(off + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

uint64_t em_file_size(int32_t fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool em_path_exists(const std::string &path) { return mw_file_exist(path.c_str()) != 0; }

int32_t em_replace_file(const std::string &tmp, const std::string &target, const std::vector<uint8_t> &bytes)
{
    mw_delete_file(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return EGM_ERR_WRITE_FILE;
    // Syncing before the rename keeps the target's name from pointing at data not yet on disk.
    bool ok = em_write_at(fd, bytes.data(), bytes.size(), 0) && ::fdatasync(fd) == 0;
    ::close(fd);
    // rename swaps the name in one step, but only within one file system, so tmp must be on the
    // target's.
    if (ok)
        ok = ::rename(tmp.c_str(), target.c_str()) == 0;
    if (!ok) {
        mw_delete_file(tmp.c_str());
        return EGM_ERR_WRITE_FILE;
    }
    return SUCCESS;
}

std::string em_old_name_for(const std::string &path)
{
    std::string name = path + ".old";
    // Tries .old, then .old.2 to .old.99; if all are taken, .old.99 is returned although it
    // exists.
    for (int i = 2; em_path_exists(name) && i < 100; ++i)
        name = path + ".old." + std::to_string(i);
    return name;
}

void em_keep_damaged(const std::string &path, const char *what)
{
    if (!em_path_exists(path))
        return;
    const std::string old = em_old_name_for(path);
    mw_delete_file(old.c_str());
    ::rename(path.c_str(), old.c_str());
    write_urgent_to_file("%s: damaged file kept as %s", what, old.c_str());
}

void em_copy_damaged(const std::string &path, const char *what)
{
    const std::string old = em_old_name_for(path);
    mw_copy_file(path.c_str(), old.c_str());
    write_urgent_to_file("%s: damaged file copied to %s", what, old.c_str());
}
