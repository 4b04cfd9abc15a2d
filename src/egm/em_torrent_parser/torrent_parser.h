// The torrent parser: a streaming bencode reader that parses a torrent file
// through a small buffer, hashes the info dictionary on the fly and hands
// each file dictionary to a handler as soon as it is complete (never keeping
// it), and the parse of a torrent into its title, info hash and files, with
// names converted to the encoding asked for. Task-manager thread only.
#pragma once

#include <cstdint>

// Encodings of a torrent's names.
constexpr uint32_t EM_TP_ENCODING_GBK = 0;
constexpr uint32_t EM_TP_ENCODING_UTF8 = 1;
constexpr uint32_t EM_TP_ENCODING_BIG5 = 2;

// Encoding modes: 0 the torrent's own encoding, 1 GBK, 2 UTF-8, 3 Big5, 4 only
// the UTF-8 names the torrent gives, 5 the default mode.
constexpr int32_t EM_TP_MODE_OWN = 0;
constexpr int32_t EM_TP_MODE_GBK = 1;
constexpr int32_t EM_TP_MODE_UTF8 = 2;
constexpr int32_t EM_TP_MODE_BIG5 = 3;
constexpr int32_t EM_TP_MODE_UTF8_ONLY = 4;
constexpr int32_t EM_TP_MODE_DEFAULT = 5;

constexpr uint32_t EM_TP_TITLE_BUFFER = 504;
constexpr uint32_t EM_TP_NAME_BUFFER = 504;
constexpr uint32_t EM_TP_DIR_MAX = 512;
constexpr uint32_t EM_TP_PARSE_BUFFER = 1024;
constexpr uint32_t EM_TP_BUFFER_MIN = 16;
constexpr uint32_t EM_TP_NESTING_MAX = 64;

// Error codes of the parser.
constexpr int32_t EM_TP_ERR_BUFFER_TOO_SHORT = 1424;   // a title or path longer than its buffer
constexpr int32_t EM_TP_ERR_NO_FILE = 15361;
constexpr int32_t EM_TP_ERR_MALFORMED = 15362;         // also a required key missing
constexpr int32_t EM_TP_ERR_FILE_TOO_LARGE = 15363;    // 4 GiB or more
constexpr int32_t EM_TP_ERR_NO_FILE_INDEX = 15364;     // an empty list of chosen files
constexpr int32_t EM_TP_ERR_READ = 15367;
constexpr int32_t EM_TP_ERR_BAD_MODE = 15368;
constexpr int32_t EM_TP_ERR_TO_UTF8 = 15369;
constexpr int32_t EM_TP_ERR_GBK_TO_BIG5 = 15370;
constexpr int32_t EM_TP_ERR_UTF8_TO_GBK = 15371;
constexpr int32_t EM_TP_ERR_UTF8_TO_BIG5 = 15372;
constexpr int32_t EM_TP_ERR_BIG5_TO_GBK = 15373;
constexpr int32_t EM_TP_ERR_BIG5_TO_UTF8 = 15374;
constexpr int32_t EM_TP_ERR_NO_UTF8_NAME = 15375;
constexpr int32_t EM_TP_ERR_SMALL_BUFFER = 15407;      // a parse buffer below 16 bytes

struct EM_TORRENT_FILE_INFO {
    uint32_t file_index;  // order in the torrent, from 0
    char *file_name;
    uint32_t file_name_len;
    char *file_path;  // title, "/", each folder and "/"; empty for a single file
    uint32_t file_path_len;
    uint64_t file_offset;  // in the torrent's data
    uint64_t file_size;
};

struct EM_TORRENT_SEED_INFO {
    char title_name[EM_TP_TITLE_BUFFER];
    uint32_t title_name_len;
    uint64_t file_total_size;
    uint32_t file_num;
    uint32_t encoding;  // the torrent's own: EM_TP_ENCODING_*
    uint8_t info_hash[20];
    EM_TORRENT_FILE_INFO *file_info_array;
};

int32_t em_init_tp_module();
int32_t em_uninit_tp_module();
// Parses the torrent at `path` in the given mode; the caller owns *seed_info
// and frees it with em_tp_release_seed_info.
int32_t em_tp_get_seed_info(const char *path, int32_t mode, EM_TORRENT_SEED_INFO **seed_info);
void em_tp_release_seed_info(EM_TORRENT_SEED_INFO *seed_info);
// 15368 above 5.
int32_t em_tp_set_default_switch_mode(int32_t mode);
// A text converted between encodings (EM_TP_ENCODING_*) into buffer (size
// bytes, zero-terminated); the same encoding copies, cut to size - 1.
int32_t em_tp_get_encoding_str(const char *text, uint32_t len, uint32_t from, uint32_t to, char *buffer,
                               uint32_t size);
