// Character-set detection (a thin wrapper over uchardet) and conversion of
// text subtitle files to UTF-8 through iconv.
#pragma once

#include <cstddef>

void *charcheck_new();
void charcheck_delete(void *handle);
// 0 on success, 1 when the detector failed.
int charcheck_handle_data(void *handle, const char *data, size_t len);
void charcheck_data_end(void *handle);
// The detected name, empty when nothing was detected.
const char *charcheck_get_charset(void *handle);
// 1 UTF-8, 2 Big5, 3 GB18030/HZ, 4 ISO-2022, 5 UTF-16, 6 EUC-JP, 7 EUC-KR,
// 8 EUC-TW, 9 windows-1255, 10 ISO-8859-8, 11 windows-1252, 12 Shift_JIS,
// 0 anything else.
int charcheck_get_charsettype(const char *name);

constexpr long SUB_FILE_MAX_SIZE = 5242880;

// Detects the file's character set; Big5, GB18030, ISO-2022 and UTF-16 files
// are converted to UTF-8 into the file named by out (1,024 bytes), other
// files are read as they are (their path is copied into out). 1 when out
// names the file to read, 0 on failure.
int file_any_format_to_utf8(const char *path, char *out);

// Converts in[0..n) from `from` to `to` into out; *len holds the capacity on
// entry and the bytes written on return. Invalid bytes are skipped one at a
// time. 0, or -1 with errno set.
int iconv_string(const char *from, const char *to, const char *in, size_t n, char *out, size_t *len);
