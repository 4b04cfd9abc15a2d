// URL objects: parsing of HTTP, HTTPS and FTP addresses (also wrapped in a
// "gale://" Base64 link or given in the "?domain=" form) into a URL_OBJECT,
// the directory, file name, suffix and encoding of the path, the encoding
// variants the HTTP and FTP pipes try one after another, percent escaping,
// local file names derived from an address, and the small address tests of
// the engine (VOD and LAN address layouts, private hosts, hashes).
//
// Functions return 0 (or a documented count / flag) on success and -1 on
// failure unless stated otherwise. Every function that writes into a caller's
// buffer is given that buffer's size (or documents its fixed size) and never
// writes past it.
#pragma once

#include <cstdint>

// Scheme codes (URL_OBJECT::type). The parser produces HTTP, FTP and HTTPS.
constexpr int32_t MW_URL_TYPE_HTTP = 0;
constexpr int32_t MW_URL_TYPE_FTP = 1;
constexpr int32_t MW_URL_TYPE_MMS = 2;
constexpr int32_t MW_URL_TYPE_HTTPS = 3;
constexpr int32_t MW_URL_TYPE_MMST = 4;
constexpr int32_t MW_URL_TYPE_PEER = 5;
constexpr int32_t MW_URL_TYPE_RTSP = 6;
constexpr int32_t MW_URL_TYPE_RTSPT = 7;
constexpr int32_t MW_URL_TYPE_FTPS = 8;
constexpr int32_t MW_URL_TYPE_SFTP = 9;
constexpr int32_t MW_URL_TYPE_UNKNOWN = 10;

// Field sizes of URL_OBJECT (terminator included).
constexpr uint32_t MW_URL_USER_SIZE = 64;
constexpr uint32_t MW_URL_PASSWORD_SIZE = 64;
constexpr uint32_t MW_URL_HOST_SIZE = 128;
constexpr uint32_t MW_URL_PATH_SIZE = 1024;
constexpr uint32_t MW_URL_SUFFIX_SIZE = 16;

// Size of the buffer a local file name is built in (503 characters and the
// terminator).
constexpr uint32_t MW_URL_FILE_NAME_SIZE = 504;

// Encoding codes (url_get_encode_mode): bit 0 set when percent escapes were
// decoded; the rest is the guessed character set.
constexpr int32_t MW_URL_ENCODE_ESCAPED = 1;
constexpr int32_t MW_URL_ENCODE_ASCII = 0;
constexpr int32_t MW_URL_ENCODE_GBK = 2;
constexpr int32_t MW_URL_ENCODE_BIG5 = 4;
constexpr int32_t MW_URL_ENCODE_UTF8 = 6;

// Conversion steps of the encoding variants (url_convert_format).
constexpr int32_t MW_URL_STEP_AS_GIVEN = 0;
constexpr int32_t MW_URL_STEP_DECODED = 1;
constexpr int32_t MW_URL_STEP_ENCODED = 2;
constexpr int32_t MW_URL_STEP_GBK_TO_UTF8_ENCODED = 3;
constexpr int32_t MW_URL_STEP_GBK_TO_UTF8 = 4;
constexpr int32_t MW_URL_STEP_UTF8_TO_GBK_ENCODED = 5;
constexpr int32_t MW_URL_STEP_UTF8_TO_GBK = 6;
constexpr int32_t MW_URL_STEP_BIG5_TO_UTF8_ENCODED = 7;
constexpr int32_t MW_URL_STEP_BIG5_TO_UTF8 = 8;
constexpr int32_t MW_URL_STEP_NONE_LEFT = 9;

// A parsed address. dir and file_name point into this object's own path;
// copying the record (construction or assignment) re-points them into the
// copy's path, so a copy never refers to the original's storage.
struct URL_OBJECT {
    int32_t type = 0;                    // scheme code
    char user[MW_URL_USER_SIZE] = {};    // percent-decoded, terminated
    char password[MW_URL_PASSWORD_SIZE] = {};
    char host[MW_URL_HOST_SIZE] = {};    // 3 to 127 characters
    uint32_t port = 0;                   // the scheme's default when none or 0
    char path[MW_URL_PATH_SIZE] = {};    // from the first "/" after the host, query included
    char *dir = nullptr;                 // start of the directory part (path), or null
    char *file_name = nullptr;           // start of the file name within path, or null
    uint32_t dir_len = 0;                // up to and including the last "/" before the query
    uint32_t file_name_len = 0;
    char suffix[MW_URL_SUFFIX_SIZE] = {};  // with its dot, terminated
    int32_t dir_encode_mode = 0;
    int32_t file_name_encode_mode = 0;
    int32_t dir_convert_step = 0;        // set by the pipes: the variant step that worked (9: none)
    int32_t file_name_convert_step = 0;
    int32_t has_query = 0;               // 1 when a query follows the path
    int32_t is_binary_file = 0;          // 1 when the suffix is a binary-file suffix

    URL_OBJECT() = default;
    URL_OBJECT(const URL_OBJECT &other);
    URL_OBJECT &operator=(const URL_OBJECT &other);
};

// ---- Parsing ---------------------------------------------------------------

// Parses the first len characters (9 to 1023) of text into obj (every field
// reset first). 0, or -1 for any address that is refused (then obj holds no
// usable address).
int32_t mw_url_to_object(const char *text, uint32_t len, URL_OBJECT *obj);

// Scheme code of the first 9 characters, lower-cased: MW_URL_TYPE_HTTP when
// they contain "http://", else _FTP for "ftp://", else _HTTPS for "https://",
// else _UNKNOWN (also for a null text or len below 9).
int32_t mw_get_url_type(const char *text, uint32_t len);

// First "http://" (else "ftp://", else "https://", case-insensitive) within
// the first len characters (9 to 1023) that starts more than 9 characters
// before len; a pointer into text, or null.
const char *mw_find_url_head(const char *text, uint32_t len);

// -1 when the host has no ".", starts with "." or its first "." is its last
// character (also for a null host); else 0.
int32_t mw_url_check_host(const char *host);

// Lower-cases the letters A to Z in place; 1624 for a null string, else 0.
int32_t mw_string_to_low_case(char *s);

// Replaces the path of a parsed object (e.g. with a redirection's path) and
// derives directory, file name, suffix and encodings again. -1 for a null
// argument, len 0 or len of 1024 or more.
int32_t mw_url_object_set_path(URL_OBJECT *obj, const char *path, uint32_t len);

// Derives obj->suffix and obj->is_binary_file from the parsed path; 0, or -1
// for a null object.
int32_t mw_get_file_suffix(URL_OBJECT *obj);

// Lower-cases name in place. 1 when one of the binary-file suffixes occurs in
// it (the first in table order wins); that suffix is copied, without a
// terminator, into suffix_out (suffix_size bytes, at most that many copied)
// when suffix_out is given. Else (and for a null name) 0.
int32_t mw_is_binary_file(char *name, char *suffix_out, uint32_t suffix_size);

// 1 when the terminated text parses and has a non-empty user name, else 0.
int32_t mw_is_url_has_user_name(const char *text);

// ---- Escaping --------------------------------------------------------------

// Decodes every "%" followed by two hexadecimal digits; out (size bytes) is
// zeroed first and receives the terminated result. The number of escapes
// decoded; -1 for a null argument, and -1 with out zeroed when the result and
// its terminator do not fit.
int32_t url_object_decode_ex(const char *text, char *out, uint32_t size);

// As url_object_decode_ex, but escapes of the reserved characters
// $ & + , / : ; = ? @ stay escaped. -1 for a null argument, size below the
// text's length, or a result that leaves no room for its terminator (out is
// empty then).
int32_t url_object_decode(const char *text, char *out, uint32_t size);

// Percent-encodes control bytes, the space, " ` # < > [ \ ] ^ { | } ~, 0x7F
// and bytes of 0x80 and above as "%XX" (upper-case digits); existing escapes
// are kept, any other "%" becomes "%25". out (size bytes) is zeroed first.
// The number of escapes written; -1 for a null argument, size below the
// text's length, or when the result and its terminator do not fit (out is
// empty then).
int32_t url_object_encode(const char *text, char *out, uint32_t size);

// As url_object_encode, but the reserved characters $ & + , / : ; = ? @ are
// escaped too (for a value placed inside a query).
int32_t url_object_encode_ex(const char *text, char *out, uint32_t size);

// Encoding code (MW_URL_ENCODE_*, plus MW_URL_ENCODE_ESCAPED) of len bytes
// (at most 1023 are looked at). 0 for a null text.
int32_t url_get_encode_mode(const char *text, uint32_t len);

// ---- Variants --------------------------------------------------------------

// Given in *step the step of the variant tried last, writes the next variant
// of the len-byte address into out (zeroed, terminated, size bytes) and sets
// *step to the step produced. -1 and *step = MW_URL_STEP_NONE_LEFT when no
// variant is left (also for bad arguments).
int32_t url_convert_format(const char *text, uint32_t len, char *out, uint32_t size, int32_t *step);

// Writes the variant of the given step (1 to 8) directly. 0, or -1 for any
// other step, bad arguments or a conversion that fails or does not fit.
int32_t url_convert_format_to_step(const char *text, uint32_t len, char *out, uint32_t size, int32_t step);

// ---- File names ------------------------------------------------------------

// Rewrites an escaped name (a terminated string in a buffer of name_size
// bytes) in place into a file name, appending suffix where the name's own
// extension differs. 1 when done; 0 for a null or empty name, name_size 0,
// or a name that cannot be decoded.
int32_t mw_decode_file_name(char *name, uint32_t name_size, const char *suffix);

// Makes the name (a terminated string in a buffer of name_size bytes) valid
// for the file system: invalid characters become "_", suffix is appended
// when the name lacks that extension, an empty name becomes
// "UNKNOWN_FILE_NAME". 0, or -1 for a null name or name_size 0.
int32_t mw_get_valid_name(char *name, uint32_t name_size, const char *suffix);

// The local file name for an address into name_out (name_size bytes, at
// most 503 characters are produced). -1 when the text is null, len is 0 or
// above 1024, the text is shorter than len, name_out is null or name_size 0,
// or the text does not parse; else 0.
int32_t mw_get_file_name_from_url(const char *text, uint32_t len, char *name_out, uint32_t name_size);

// The address rebuilt without user and password, with its path decoded
// (reserved characters stay escaped), into out (size bytes, at least 1024).
// -1 for a null argument, size below 1024 or a text that does not parse;
// 0 when the result equals the input; else the number of escapes decoded, or
// 1 when that number is 0.
int32_t url_object_to_noauth_decode_string(const char *text, char *out, uint32_t size);

// ---- Special layouts and tests ---------------------------------------------

// Parses a VOD address "http://host/dir/<gcid>/<cid>/<size>/.../<name>":
// gcid_out and cid_out get 20 bytes each, size_out the hexadecimal size,
// name_out (name_size bytes) the file name. reserved is not used. 0, -1
// (also for a size of more than 16 hexadecimal digits), or the error of
// mw_string_to_cid (1 for an all-zero id).
int32_t mw_parse_lumo_vod_url(const char *text, int32_t reserved, uint8_t *gcid_out, uint8_t *cid_out,
                              uint64_t *size_out, char *name_out, uint32_t name_size);

// Parses a LAN share address ending in "/<40 hex digits>_<decimal size>.<ext>"
// (ext not "png"): cid_out gets 20 bytes, size_out the size. 0 or -1.
int32_t mw_get_cid_filesize_from_lan_url(const char *text, uint8_t *cid_out, uint64_t *size_out);

// 1 when the terminated address parses and its host is 127.0.0.1 or a
// private dotted IPv4 address; 0 otherwise (also for host names).
int32_t mw_check_if_in_nat_url(const char *text);

// 1 when the dotted host is a private IPv4 address, 0 for anything else
// (loopback included).
int32_t mw_check_if_in_nat_host(const char *host);

// ELF hash of len bytes, each taken as a signed 8-bit value, started from 0,
// with bit 31 cleared. -1 for null data or output, or len 0.
int32_t mw_get_url_hash_value(const void *data, uint32_t len, uint32_t *hash_out);

// Sum of the first len characters taken as signed 8-bit values. -1 for a
// null text or output, len 0 or a text shorter than len.
int32_t mw_get_url_sum(const char *text, uint32_t len, int32_t *sum_out);
