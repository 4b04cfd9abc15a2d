// Link and page utilities: the kinds of link the task manager accepts (plain
// HTTP and FTP URLs, "gale://" links wrapping a Base64 URL, ed2k and magnet
// links), the file name a link gives, the file category of an extension, and
// the sniffing of downloadable links out of a saved web page. Everything runs
// on the caller's thread; functions that return text return a buffer of the
// calling thread, valid until that thread's next call of the same function.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Link schemes, by index.
constexpr int32_t EM_SCHEME_HTTP = 0;
constexpr int32_t EM_SCHEME_FTP = 1;
constexpr int32_t EM_SCHEME_GALE = 2;
constexpr int32_t EM_SCHEME_ED2K = 3;
constexpr int32_t EM_SCHEME_MAGNET = 4;
constexpr int32_t EM_SCHEME_COUNT = 5;
extern const char *const EM_LINK_SCHEMES[EM_SCHEME_COUNT];

// Link types of em_get_url_type.
constexpr int32_t EM_URL_NOT_DOWNLOADABLE = -1;
constexpr int32_t EM_URL_HTTP = 0;
constexpr int32_t EM_URL_FTP = 1;
constexpr int32_t EM_URL_GALE = 2;
constexpr int32_t EM_URL_ED2K = 3;
constexpr int32_t EM_URL_MAGNET = 4;
constexpr int32_t EM_URL_HTTP_TORRENT = 5;
constexpr int32_t EM_URL_RELATIVE_FILE = 6;
constexpr int32_t EM_URL_RELATIVE_TORRENT = 7;

// File categories of em_get_file_type.
constexpr int32_t EM_FILE_OTHER = 0;
constexpr int32_t EM_FILE_VIDEO = 1;
constexpr int32_t EM_FILE_AUDIO = 3;
constexpr int32_t EM_FILE_ARCHIVE = 4;
constexpr int32_t EM_FILE_DOCUMENT = 5;
constexpr int32_t EM_FILE_PROGRAM = 6;

// The downloadable extensions, in their order (the last is the torrent).
constexpr uint32_t EM_EXTENSION_COUNT = 49;
extern const char *const EM_DOWNLOADABLE_EXTENSIONS[EM_EXTENSION_COUNT];

// Special sites (by a fixed address prefix contained in a page URL).
constexpr int32_t EM_SITE_NONE = -1;
constexpr int32_t EM_SITE_DOWNLOAD = 0;
constexpr int32_t EM_SITE_COLLECTION = 1;
constexpr int32_t EM_SITE_FTP_FILMS = 2;
constexpr int32_t EM_SITE_FILE_SHARING = 3;
constexpr int32_t EM_SITE_OUTSIDE_DOWNLOAD = 4;
constexpr uint32_t EM_SITE_COUNT = 5;
extern const char *const EM_SITE_PREFIXES[EM_SITE_COUNT];
// The service's file-sending service, and the folder of its downloader
// installer on the collection site.
extern const char *const EM_FILE_SENDING_PREFIX;
extern const char *const EM_INSTALLER_PREFIX;

constexpr uint32_t EM_NAME_BUFFER = 512;
constexpr uint32_t EM_LINK_BUFFER = 1024;

// A downloadable link found in a page (1560 bytes each in the array).
struct EM_DOWNLOADABLE_URL {
    uint32_t hash;       // of the link
    int32_t url_type;    // EM_URL_*
    int32_t file_type;   // EM_FILE_*
    uint64_t file_size;  // a magnet link's exact length, else 0
    char file_name[EM_NAME_BUFFER];  // UTF-8
    char url[EM_LINK_BUFFER];
};

// ---- Links -------------------------------------------------------------------------
// The file name a link gives; null for a null link, one shorter than 9 bytes,
// or one that gives no name.
const char *em_get_file_name_from_url(const char *url, uint32_t len);
// The name and, for the service's VOD addresses, the size of a link (on the
// caller's thread): 102444 without a name; 102411 with the name's length when
// no buffer is given or the buffer is too short; 102441 with size 0 when the
// address carries no size.
int32_t em_get_file_name_and_size_from_url(const char *url, uint32_t url_len, char *name, uint32_t *name_len,
                                           uint64_t *size);
// Info hash (20 bytes), name (512 bytes) and exact length (may be null) of a
// magnet link; 102439 for a link without a usable "btih:" hash.
int32_t em_parse_magnet_url(const char *link, uint8_t info_hash[20], char name[EM_NAME_BUFFER], uint64_t *size);
// Standard Base64 of len characters ("=" padding added when missing) into
// out (out_size bytes); -1 for text that is not Base64.
int32_t em_base64_decode(const char *text, uint32_t len, uint8_t *out, uint32_t out_size, uint32_t *out_len);
// The URL a "gale://" link wraps (without the scheme): the Base64 of the rest
// decoded, its first two and last two characters dropped. False when the link
// does not decode.
bool em_unwrap_gale_url(const char *link, uint32_t len, std::string *url);
int32_t em_get_url_type(const char *link);
// `link` is changed in place: its extension is lower-cased.
int32_t em_is_downloadable_url(char *link, int32_t scheme);
// A relative link joined with the page URL of the last page sniffed; null
// when the two make 1024 bytes or more.
const char *em_joint_url(const char *page_url, const char *link);
int32_t em_is_legal_url(const char *link, int32_t scheme);
// The length of the link at the start of `text` (page text); -1 when it has
// no end.
int32_t em_get_url_end_pos(const char *text, int32_t scheme);
// Compares two names character by character, numbers where both have digits
// at the first difference.
int32_t em_filename_cmp(const char *a, const char *b);
// Category of an extension given with its dot.
int32_t em_get_file_type(const char *extension);
// True for one plain path component: not empty, not "." or "..", without
// "/", "\" or a zero byte.
bool em_is_plain_component(const char *text, uint32_t len);
// The site index of a page URL (EM_SITE_*).
int32_t em_get_site_index(const char *page_url);

// ---- Detection rules kept for the cloud module ----------------------------------------
typedef std::vector<std::vector<std::string>> EM_DETECT_LIST;
void em_set_detect_regex(const EM_DETECT_LIST &list);
void em_set_detect_string(const EM_DETECT_LIST &list);
void em_free_detect_regex();
void em_free_detect_string();
const EM_DETECT_LIST &em_get_detect_regex();
const EM_DETECT_LIST &em_get_detect_string();

// ---- Page sniffing --------------------------------------------------------------------
// The downloadable links of a saved page (a gzip file is unpacked in place
// once): *array (count records, or null when none) is the caller's, freed
// with em_free_downloadable_urls. 102441 for an empty file, 102448 for a page
// without markup.
int32_t em_get_downloadable_url_from_webpage(const char *file, const char *page_url, uint32_t *count,
                                             EM_DOWNLOADABLE_URL **array);
void em_free_downloadable_urls(EM_DOWNLOADABLE_URL *array);
