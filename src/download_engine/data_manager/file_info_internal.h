// Shared by the parts of the file information; not part of the interface.
#pragma once

#include <cstddef>
#include <cstdint>

struct FILE_INFO;

namespace fi_detail {

// A name that stays inside the download folder: not empty, not "." or "..",
// without slash, backslash or zero byte.
bool is_plain_file_name(const char *name, size_t length);
// Sets block n's bit and adds its units to the checked list.
void mark_block_checked(FILE_INFO *fi, uint32_t block);

}  // namespace fi_detail
