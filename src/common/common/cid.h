// Content ids: the 20-byte SHA-1 based identity of a file's content. A file
// of 60 KiB or more is sampled (three 20 KiB blocks: head, one third, tail);
// a smaller one is digested whole. All zeros means "no id".
#pragma once

#include <cstdint>

constexpr uint32_t CID_SIZE = 20;

// Computes the content id of the file at path into cid_out (left untouched
// on failure). 0 on success; -1 for a null or empty path or a null output;
// the open or size error of the file; -2 for an empty file; -3 when a file
// under 60 KiB cannot be read whole; -4, -5, -6 when the first, middle or
// last block of a larger file cannot be read; an allocation error.
int32_t mw_calc_file_cid(const char *path, uint8_t cid_out[CID_SIZE]);

// 1 when both ids are given and equal, else 0.
int32_t mw_is_cid_equal(const uint8_t *a, const uint8_t *b);

// 1 when the id is given and not all zeros, else 0.
int32_t mw_is_cid_valid(const uint8_t *cid);
