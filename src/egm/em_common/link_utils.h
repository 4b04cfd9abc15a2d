// Link and page utilities of the task manager, as far as the interface
// reaches them. Not part of this build: the file name and size of a URL
// answer EGM_ERR_NOT_AVAILABLE.
#pragma once

#include <cstdint>

int32_t em_get_file_name_and_size_from_url(const char *url, uint32_t url_len, char *name, uint32_t *name_len,
                                           uint64_t *size);
