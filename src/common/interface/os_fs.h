// The runtime's file layer: path normalisation, files opened as plain system
// descriptors, reads and writes flushed to the device, file enlargement in
// steps, rename/copy/move/delete, directories, free disk space and the write
// buffer. Every function returns 0 or an error code (a system error number
// where the system reports one) unless its comment says otherwise.
#pragma once

#include <sys/uio.h>

#include <cstdint>

// Paths are zero-terminated texts shorter than this many bytes.
constexpr uint32_t MW_MAX_PATH_LEN = 2048;

// Free-disk reserve the engine keeps, in kilobytes (100 MB).
constexpr uint64_t MW_DISK_RESERVE_KB = 102400;

// Largest step of mw_enlarge_file.
constexpr uint64_t MW_ENLARGE_STEP = 1048576;

// Error codes of the file layer.
constexpr int32_t MW_ERR_CONV_BUFFER_TOO_SHORT = 1026; // caller's buffer too small / path too long
constexpr int32_t MW_ERR_OPEN_GAVE_FD_ZERO = 3081;     // the system handed out descriptor 0 twice
constexpr int32_t MW_ERR_PATH_WITHOUT_SLASH = 3082;    // recursive_mkdir of a path with no slash
constexpr int32_t MW_ERR_INVALID_DIRPATH = 6163;       // empty directory path or no room for the slash

// Open modes of mw_open_ex. Exactly the value 2 opens read-only and exactly
// 4 write-only; any other value opens read-write, and bit 0 additionally
// creates a missing file (0644). Opening never truncates.
constexpr int32_t MW_FILE_CREATE = 0x1;
constexpr int32_t MW_FILE_RDONLY = 0x2;
constexpr int32_t MW_FILE_WRONLY = 0x4;

// Origins of mw_setfilepos (the system's SEEK_SET / SEEK_CUR / SEEK_END).
constexpr int32_t MW_FILE_POS_BEGIN = 0;
constexpr int32_t MW_FILE_POS_CURRENT = 1;
constexpr int32_t MW_FILE_POS_END = 2;

// One entry of a directory listing.
struct FILE_ATTRIB {
    char name[1024];   // zero-terminated, at most 1023 characters
    int32_t is_dir;    // 1 for a directory
    int32_t reserved;  // left 0
};

// ---- Paths -----------------------------------------------------------------
// Backslashes become slashes, runs of separators collapse to one; the
// directory forms append a trailing slash when missing.
int32_t mw_format_filepath(const char *path, char *out, uint32_t size, uint32_t *out_len);
int32_t mw_format_dirpath(const char *path, char *out, uint32_t size, uint32_t *out_len);
int32_t mw_format_conv_filepath(const char *path, char *out, uint32_t size, uint32_t *out_len);
int32_t mw_format_conv_dirpath(const char *path, char *out, uint32_t size, uint32_t *out_len);

// ---- Files -----------------------------------------------------------------
int32_t mw_open_ex(const char *path, int32_t mode, int32_t *handle);
int32_t mw_close_ex(int32_t handle);
int32_t mw_read(int32_t handle, void *buffer, uint32_t size, uint32_t *read_len);
int32_t mw_write(int32_t handle, const void *data, uint32_t length, uint32_t *written);
int32_t mw_pread(int32_t handle, void *buffer, uint32_t size, uint64_t offset, uint32_t *read_len);
int32_t mw_pwrite(int32_t handle, const void *data, uint32_t length, uint64_t offset, uint32_t *written);
// mw_pwrite gathered from count pieces (at most IOV_MAX), flushed once.
int32_t mw_pwritev(int32_t handle, const struct iovec *pieces, int32_t count, uint64_t offset, uint32_t *written);
// All of length bytes at offset, short writes repeated; unlike mw_pwrite the
// file is not flushed to the device after each write, for data whose writer
// flushes once at its end or not at all (answers, files being fetched). 0,
// the system's error, or -1 when a write takes nothing.
int32_t mw_pwrite_all(int32_t handle, const void *data, uint32_t length, uint64_t offset);
int32_t mw_setfilepos(int32_t handle, int64_t offset, int32_t origin = MW_FILE_POS_BEGIN);
int32_t mw_filesize(int32_t handle, uint64_t *size);
int32_t mw_enlarge_file(int32_t handle, uint64_t wanted_size, uint64_t *size);
// size and mtime may each be null; -1 when the file cannot be examined.
int32_t mw_get_file_size_and_modified_time(const char *path, uint64_t *size, uint32_t *mtime);
int32_t mw_file_exist(const char *path);  // 1 for anything at the path, else 0
int32_t mw_dir_exist(const char *path);   // 1 only for a directory
int32_t mw_rename_file(const char *from, const char *to);
int32_t mw_move_file(const char *from, const char *to);
int32_t mw_copy_file(const char *from, const char *to);
int32_t mw_delete_file(const char *path);
int32_t mw_write_save_to_buffer(int32_t handle, char *buffer, uint32_t capacity, uint32_t *fill,
                                const char *data, uint32_t length);

// ---- Directories -----------------------------------------------------------
int32_t mw_mkdir(const char *path);
int32_t mw_ensure_path_exist(const char *path);
int32_t recursive_mkdir(const char *dir_path);
int32_t mw_get_sub_files(const char *dir, FILE_ATTRIB *entries, uint32_t capacity, uint32_t *count);
int32_t mw_recursive_rmdir(const char *dir);
int32_t mw_delete_dir(const char *path);

// ---- Space and checks ------------------------------------------------------
int32_t mw_get_free_disk(const char *path, uint64_t *free_kb);
// Test seam: replaces what mw_get_free_disk reports; null restores the
// volume's own figure.
using MW_FREE_DISK_FN = int32_t (*)(const char *path, uint64_t *free_kb);
void mw_set_free_disk_fn(MW_FREE_DISK_FN fn);
int32_t mw_check_enough_free_disk(const char *path, uint64_t needed_kb);
int32_t mw_test_path_writable(const char *dir);
int32_t mw_is_file_name_valid(const char *name);  // 1 valid, 0 invalid
