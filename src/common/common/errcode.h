// Error codes shared across the common runtime. Every runtime function
// returns 0 on success or one of these (or a system error number where the
// platform reports one). Codes of a single module live in that module's
// header, in the module's block of 1024.
#pragma once

#include <cstdint>

constexpr int32_t SUCCESS = 0;

// Returned in place of the runtime's internal error value 0x0FFFFFFF.
constexpr int32_t MW_ERR_INTERNAL = -1;
constexpr int32_t MW_INTERNAL_ERROR_VALUE = 0x0FFFFFFF;

// Memory (block 1024).
constexpr int32_t MW_ERR_OUT_OF_MEMORY = 1025;
constexpr int32_t MW_ERR_POOL_CLASS_TOO_SMALL = 1027;
constexpr int32_t MW_ERR_POOL_TOO_FEW_PAGES = 1028;

// Containers.
constexpr int32_t MW_ERR_QUEUE_FULL = 1124;
constexpr int32_t MW_ERR_SHAREBRD_BUSY = 1174;
constexpr int32_t MW_ERR_ELEMENT_EXISTS = 1274;
constexpr int32_t MW_ERR_ELEMENT_NOT_FOUND = 1324;
constexpr int32_t MW_ERR_INVALID_POSITION = 1374;

// Strings, cursors and arguments.
constexpr int32_t MW_ERR_BUFFER_TOO_SHORT = 1424;
constexpr int32_t MW_ERR_INVALID_ARGUMENT = 1624;
constexpr int32_t MW_ERR_NOT_IPV4_ADDRESS = 1924;

// Settings store (block 14336).
constexpr int32_t MW_ERR_SETTINGS_NOT_INITIALIZED = 14338;
constexpr int32_t MW_ERR_SETTINGS_NULL_NAME = 14340;
constexpr int32_t MW_ERR_SETTINGS_NULL_VALUE = 14341;

// Files and disk space (shared with the file reactor).
constexpr int32_t MW_ERR_DISK_FULL = 3173;  // free space below the need plus the 100 MB reserve
constexpr int32_t MW_ERR_FILE_LOCKED = 3174;  // another process holds the file's lock
