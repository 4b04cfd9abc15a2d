// File helpers of the task manager's stores (the tree files and the task
// store): whole reads and writes at an offset, the size of an open file,
// replacing a file with one rename of a synced temporary file, and keeping a
// damaged file aside instead of deleting it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads len bytes at off; false on a short read (*got, when given, says how
// many bytes came).
bool em_read_at(int32_t fd, void *buf, uint64_t len, uint64_t off, uint64_t *got = nullptr);
// Writes len bytes at off; false on a short write.
bool em_write_at(int32_t fd, const void *buf, uint64_t len, uint64_t off);
uint64_t em_file_size(int32_t fd);
bool em_path_exists(const std::string &path);
// Writes `bytes` to `tmp`, syncs it and renames it over `target`.
int32_t em_replace_file(const std::string &tmp, const std::string &target, const std::vector<uint8_t> &bytes);
// The ".old" companion of a path, or the first free ".old.N" when an
// earlier one is kept there.
std::string em_old_name_for(const std::string &path);
// Renames a damaged file to its ".old" companion and notes it in the
// runtime's trace file (`what` names the store).
void em_keep_damaged(const std::string &path, const char *what);
// Copies a damaged file to its ".old" companion (the file stays).
void em_copy_damaged(const std::string &path, const char *what);
