/*
 * Works out what a link points to and collects downloadable links from saved web pages. The link
 * functions classify a URL by scheme and extension, unwrap encoded links, read magnet links and
 * derive a UTF-8 file name. The page sniffer at the end builds on them: it loads the page into a
 * Page, scans its text by scheme and then its href attributes, turns each accepted link into a
 * record keyed by the link's hash, and hands back a sorted array. Names and joined URLs are
 * returned in per-thread buffers that the next call overwrites, so copy them first. Two
 * process-wide lists of detection rules are also kept here.
 */
#include "egm/em_common/link_utils.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <string_view>

#include "common/common/base64.h"
#include "common/common/charset.h"
#include "common/common/cid.h"
#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "common/common/url.h"
#include "common/interface/os_gzip.h"
#include "egm/eg_interface/ieg_interface.h"
#include "egm/em_common/em_errcode.h"

// Indexed by the EM_SCHEME_ values, so the order must follow them. The indexes of the FTP, gale,
// ed2k and magnet entries are also returned directly as URL types.
const char *const EM_LINK_SCHEMES[EM_SCHEME_COUNT] = {"http://", "ftp://", "gale://", "ed2k://", "magnet:?"};

// ".torrent" must stay last, because em_get_url_type recognises torrents by comparing the index
// with EM_EXTENSION_COUNT - 1. The order of the others does not matter, since a match must be
// followed by the end, "/" or "?".
const char *const EM_DOWNLOADABLE_EXTENSIONS[EM_EXTENSION_COUNT] = {
    ".chm", ".doc", ".docx", ".pdf", ".txt", ".xls",  ".xlsx", ".ppt", ".pptx", ".aac",    ".ape", ".amr", ".mp3pro",
    ".mp3", ".ogg", ".wav",  ".wma", ".qv",  ".avi",  ".asf",  ".mpeg", ".mpga", ".mpg",    ".mp4", ".m3u", ".mov",
    ".wmv", ".rmvb", ".rm",  ".3gp", ".dat", ".flv",  ".mkv",  ".exe",  ".msi",  ".jar",    ".ipa", ".apk", ".img",
    ".rar", ".zip", ".iso",  ".bz2", ".tar", ".ra",   ".gz",   ".7z",   ".bin",  ".torrent"};

// The service's sites are fixed hosts of its own; these stand in for them.
const char *const EM_SITE_PREFIXES[EM_SITE_COUNT] = {
    "http://down.lumo.example/", "http://collection.lumo.example/", "http://films.lumo.example/",
    "http://share.lumo.example/", "http://dl.lumo.example/"};
// Links under this prefix count as downloadable HTTP links even when they show no extension.
const char *const EM_FILE_SENDING_PREFIX = "http://send.lumo.example/";
// An ".exe" link under this prefix is left out of the page results by add_candidate.
const char *const EM_INSTALLER_PREFIX = "http://collection.lumo.example/download/";

namespace {

constexpr uint32_t URL_TEXT_MAX = 1023;
constexpr uint32_t MAGNET_HASH_HEX = 40;
constexpr uint32_t MAGNET_HASH_BASE32 = 32;
// Number of characters em_get_url_end_pos looks through for the end of a link before giving up.
constexpr uint32_t END_POS_SCAN = 2047;
// Must stay below NAMED_LINK_MIN_POS: site_name subtracts it from a position above 512, so at
// position 513 the window starts at 6 and the unsigned subtraction cannot wrap.
constexpr uint32_t NAME_WINDOW = 507;
constexpr uint32_t ATTRIBUTE_TEXT_MAX = 496;
constexpr uint32_t LINK_UTILS_EXTENSION_MAX = 14;
constexpr uint32_t TITLE_GAP_MAX = 9;
constexpr uint32_t NAMED_LINK_MIN_POS = 512;
// Contains no dot, so parse_link finds no extension in it and leaves the file type at its zeroed
// value.
constexpr const char *LINK_UTILS_UNKNOWN_NAME = "Unknown file name";
const char *const DEFINITION_LABELS[] = {"320p", "480p", "720p", "1080p"};

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes of multi-byte text would give where char is signed.
std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool starts_ci(const std::string &s, const char *prefix)
{
    const size_t n = std::strlen(prefix);
    return s.size() >= n && mw_strnicmp(s.c_str(), prefix, static_cast<uint32_t>(n)) == 0;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. `from` must not be empty, or the loop would never end.
void replace_all(std::string &s, const std::string &from, const std::string &to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// Text of a guessed encoding as UTF-8, cut on a character boundary to fit a
// name buffer; the bytes as they are when they do not convert.
std::string to_utf8_name(const std::string &name)
{
    const int32_t page = mw_conjecture_code_page(name.c_str());
    if (page != MW_CODE_PAGE_GBK && page != MW_CODE_PAGE_BIG5)
        return name;
    // Three output bytes for each input byte leave room for double-byte characters that take three
    // bytes in UTF-8; the extra 4 keep the buffer non-empty for an empty name.
    std::string out(name.size() * 3 + 4, '\0');
    uint32_t size = static_cast<uint32_t>(out.size());
    if (mw_any_format_to_utf8(name.c_str(), static_cast<uint32_t>(name.size()), out.data(), &size) != 0)
        return name;
    out.resize(size);
    out.resize(mw_get_sub_utf8_str_len(out.c_str(), std::min<uint32_t>(size, EM_NAME_BUFFER - 1)));
    return out;
}

// Percent-decodes a name, then makes it a valid file name.
std::string decoded_valid_name(std::string name)
{
    char buffer[EM_NAME_BUFFER] = {};
    // One byte less than the buffer is kept so that the zero-filled array still ends the string;
    // both calls below edit the buffer in place.
    name.resize(std::min<size_t>(name.size(), EM_NAME_BUFFER - 1));
    std::memcpy(buffer, name.data(), name.size());
    if (buffer[0] != '\0')
        mw_decode_file_name(buffer, sizeof buffer, nullptr);
    mw_get_valid_name(buffer, sizeof buffer, nullptr);
    return buffer;
}

// Copies a name into a per-thread buffer and returns it, or null for an empty name. The pointer
// holds only until the next call on the same thread, and longer names are cut to EM_NAME_BUFFER -
// 1 bytes.
const char *emit_name(const std::string &name)
{
    thread_local char buffer[EM_NAME_BUFFER];
    if (name.empty())
        return nullptr;
    const size_t n = std::min<size_t>(name.size(), EM_NAME_BUFFER - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
    return buffer[0] != '\0' ? buffer : nullptr;
}

// Only the first 1023 bytes of the URL are used. A failed extraction gives an empty string, which
// emit_name turns into null.
std::string plain_url_name(const std::string &url)
{
    char name[EM_NAME_BUFFER] = {};
    const uint32_t len = static_cast<uint32_t>(std::min<size_t>(url.size(), URL_TEXT_MAX));
    const std::string head = url.substr(0, len);
    if (mw_get_file_name_from_url(head.c_str(), len, name, sizeof name) != 0)
        return std::string();
    return to_utf8_name(name);
}

std::string ed2k_name(std::string link)
{
    // The bars may arrive percent-encoded; they are restored first because the field search below
    // looks for plain "|".
    if (link.compare(0, 9, "ed2k://%7") == 0) {
        replace_all(link, "%7C", "|");
        replace_all(link, "%7c", "|");
    }
    const size_t at = link.find("|file|");
    if (at == std::string::npos)
        return std::string();
    const size_t from = at + 6;
    const size_t end = link.find('|', from);
    if (end == std::string::npos)
        return std::string();
    return to_utf8_name(decoded_valid_name(link.substr(from, end - from)));
}

// The text from the last "." of a link matched against the extensions: the
// index of the first that is followed by the end, "/" or "?", else -1.
int32_t extension_index(const char *link)
{
    const char *dot = std::strrchr(link, '.');
    if (dot == nullptr)
        return -1;
    const std::string tail = lower(dot);
    for (uint32_t i = 0; i < EM_EXTENSION_COUNT; ++i) {
        const size_t n = std::strlen(EM_DOWNLOADABLE_EXTENSIONS[i]);
        // The character after the match decides. ".docx" begins with ".doc", but the "x" that
        // follows rejects that entry and the search goes on to ".docx"; ".mp4?k=1" matches ".mp4".
        if (tail.compare(0, n, EM_DOWNLOADABLE_EXTENSIONS[i]) == 0 &&
            (tail.size() == n || tail[n] == '/' || tail[n] == '?'))
            return static_cast<int32_t>(i);
    }
    return -1;
}

bool is_file_sending_link(const std::string &link) { return starts_ci(link, EM_FILE_SENDING_PREFIX); }

// The value of a magnet link's parameter ("dn=", "xl="): the text after the
// first one that follows "?" or "&".
const char *magnet_parameter(const char *link, const char *key)
{
    const size_t n = std::strlen(key);
    for (const char *p = std::strstr(link, key); p != nullptr; p = std::strstr(p + 1, key)) {
        // The check on the preceding character keeps "dn=" from matching inside a longer key such
        // as "xdn="; testing p > link first avoids reading before the start of the string.
        if (p > link && (p[-1] == '?' || p[-1] == '&'))
            return p + n;
    }
    return nullptr;
}

}  // namespace

// ---- Links -------------------------------------------------------------------------

int32_t em_base64_decode(const char *text, uint32_t len, uint8_t *out, uint32_t out_size, uint32_t *out_len)
{
    if (text == nullptr || out == nullptr)
        return MW_ERR_INTERNAL;
    // strnlen lets len be larger than the text. Links often drop the trailing padding, so "=" is
    // added up to a multiple of four: 10 characters get two.
    std::string padded(text, strnlen(text, len));
    while (padded.size() % 4 != 0)
        padded += '=';
    return mw_base64_decode(padded.c_str(), out, out_size, out_len) == 0 ? SUCCESS : MW_ERR_INTERNAL;
}

// Decodes the base64 text behind the scheme and strips two bytes from each end of the result,
// which is why fewer than 4 decoded bytes are refused. A result of 20 bytes leaves at most 16 for
// the URL, fewer if a zero byte comes earlier. An empty URL counts as failure.
bool em_unwrap_gale_url(const char *link, uint32_t len, std::string *url)
{
    const size_t scheme = std::strlen(EM_LINK_SCHEMES[EM_SCHEME_GALE]);
    if (link == nullptr || len <= scheme)
        return false;
    uint8_t bytes[EM_LINK_BUFFER];
    uint32_t n = 0;
    if (em_base64_decode(link + scheme, len - static_cast<uint32_t>(scheme), bytes, sizeof bytes, &n) != SUCCESS ||
        n < 4)
        return false;
    const char *text = reinterpret_cast<const char *>(bytes) + 2;
    url->assign(text, strnlen(text, n - 4));
    return !url->empty();
}

// Fills the 20-byte hash and a name that is never empty on success: the "dn=" value, or else the
// hash text itself. *size is written only when the link has an "xl=" parameter, so the caller must
// set it beforehand. The hash may already be written when the call fails.
int32_t em_parse_magnet_url(const char *link, uint8_t info_hash[20], char name[EM_NAME_BUFFER], uint64_t *size)
{
    if (link == nullptr || info_hash == nullptr || name == nullptr)
        return EGM_ERR_INVALID_URL;
    const char *btih = std::strstr(link, "btih:");
    if (btih == nullptr)
        return EGM_ERR_INVALID_URL;
    const char *hash = btih + 5;
    const size_t left = std::strlen(hash);
    if (left < MAGNET_HASH_BASE32)
        return EGM_ERR_INVALID_URL;
    std::string hash_text;
    // Forty hex digits and 32 base32 characters both encode 20 bytes. Hex is tried first when
    // enough text is left; if it does not parse, the same text is read as base32, since a base32
    // hash followed by parameters is also longer than 40 characters.
    if (left >= MAGNET_HASH_HEX && mw_string_to_cid(hash, info_hash) >= 0) {
        hash_text.assign(hash, MAGNET_HASH_HEX);
    } else {
        if (mw_decode_base32(hash, MAGNET_HASH_BASE32, info_hash, 20) != 0)
            return EGM_ERR_INVALID_URL;
        hash_text.assign(hash, MAGNET_HASH_BASE32);
    }
    if (size != nullptr) {
        const char *xl = magnet_parameter(link, "xl=");
        if (xl != nullptr) {
            // The digits that begin the value; none, or a length past 64
            // bits, leave the size unknown (0).
            uint32_t digits = 0;
            while (xl[digits] >= '0' && xl[digits] <= '9')
                ++digits;
            uint64_t value = 0;
            if (mw_str_to_u64_checked(xl, digits, &value) != SUCCESS)
                value = 0;
            *size = value;
        }
    }
    std::string out;
    const char *dn = magnet_parameter(link, "dn=");
    if (dn != nullptr) {
        std::string text(dn);
        // When there is no "&", find returns npos and the minimum picks the buffer limit, so the
        // value runs to the end of the link or to EM_NAME_BUFFER - 1 bytes.
        text = text.substr(0, std::min(text.find('&'), static_cast<size_t>(EM_NAME_BUFFER - 1)));
        char decoded[EM_NAME_BUFFER] = {};
        if (url_object_decode_ex(text.c_str(), decoded, sizeof decoded) >= 0)
            text = decoded;
        out = to_utf8_name(decoded_valid_name(text));
    }
    if (out.empty())
        out = hash_text;
    std::memset(name, 0, EM_NAME_BUFFER);
    std::memcpy(name, out.data(), std::min<size_t>(out.size(), EM_NAME_BUFFER - 1));
    return SUCCESS;
}

// Returns the name in emit_name's per-thread buffer, or null when none can be found. Each scheme
// has its own route: magnet links use their parameters, ed2k links their bar-separated fields, and
// gale links are unwrapped first and then handled like an ordinary URL.
const char *em_get_file_name_from_url(const char *url, uint32_t len)
{
    if (url == nullptr || len < 9)
        return nullptr;
    std::string link(url, strnlen(url, len));
    if (starts_ci(link, EM_LINK_SCHEMES[EM_SCHEME_MAGNET])) {
        if (link.size() >= EM_LINK_BUFFER) {
            link.resize(URL_TEXT_MAX);
            // The cut may fall in the middle of a parameter, so the link is shortened again to the
            // last "&" to drop the incomplete piece.
            const size_t amp = link.rfind('&');
            if (amp != std::string::npos)
                link.resize(amp);
        }
        uint8_t hash[20];
        char name[EM_NAME_BUFFER];
        if (em_parse_magnet_url(link.c_str(), hash, name, nullptr) != SUCCESS)
            return nullptr;
        return emit_name(name);
    }
    if (starts_ci(link, EM_LINK_SCHEMES[EM_SCHEME_ED2K]))
        return emit_name(ed2k_name(link));
    if (starts_ci(link, EM_LINK_SCHEMES[EM_SCHEME_GALE])) {
        std::string plain;
        if (!em_unwrap_gale_url(link.c_str(), static_cast<uint32_t>(link.size()), &plain))
            return nullptr;
        link = plain;
    }
    return emit_name(plain_url_name(link));
}

// Either half can be skipped by passing null for name_len or size. On entry *name_len is the
// capacity of name; on return it is the length without the terminator. A name of 10 bytes
// therefore needs a capacity of at least 11, and a smaller one gives EGM_ERR_BUFFER_TOO_SMALL with
// *name_len set to 10.
int32_t em_get_file_name_and_size_from_url(const char *url, uint32_t url_len, char *name, uint32_t *name_len,
                                           uint64_t *size)
{
    if (name_len != nullptr) {
        const char *found = em_get_file_name_from_url(url, url_len);
        if (found == nullptr || found[0] == '\0')
            return EGM_ERR_NO_FILE_NAME;
        const uint32_t n = static_cast<uint32_t>(std::strlen(found));
        if (name == nullptr || n >= *name_len) {
            *name_len = n;
            return EGM_ERR_BUFFER_TOO_SMALL;
        }
        std::memset(name, 0, *name_len);
        std::memcpy(name, found, n);
        *name_len = n;
    }
    if (size == nullptr)
        return SUCCESS;
    *size = 0;
    if (url == nullptr)
        return EGM_ERR_SIZE_UNKNOWN;
    const std::string text(url, strnlen(url, url_len));
    uint8_t gcid[CID_SIZE];
    uint8_t cid[CID_SIZE];
    uint64_t found_size = 0;
    char vod_name[EM_NAME_BUFFER];
    // Only links this parser accepts carry a size. For others the call ends with
    // EGM_ERR_SIZE_UNKNOWN although the name may already have been filled in, so that code does
    // not mean the name is missing.
    if (mw_parse_lumo_vod_url(text.c_str(), 0, gcid, cid, &found_size, vod_name, sizeof vod_name) != 0)
        return EGM_ERR_SIZE_UNKNOWN;
    *size = found_size;
    return SUCCESS;
}

// A non-HTTP scheme settles the type at once. HTTP links and text without a known scheme are
// judged by their extension, and the latter become relative types that em_get_url_from_html must
// join with the page's URL.
int32_t em_get_url_type(const char *link)
{
    if (link == nullptr)
        return EM_URL_NOT_DOWNLOADABLE;
    // Fifteen characters cover the longest scheme prefix, which has 8, and lowering them makes the
    // scheme test ignore case.
    const std::string head = lower(std::string(link, strnlen(link, 15)));
    for (int32_t scheme = EM_SCHEME_FTP; scheme < EM_SCHEME_COUNT; ++scheme) {
        if (head.compare(0, std::strlen(EM_LINK_SCHEMES[scheme]), EM_LINK_SCHEMES[scheme]) == 0)
            return scheme;  // FTP, gale, ed2k and magnet are types 1 to 4
    }
    const bool http = head.compare(0, 7, EM_LINK_SCHEMES[EM_SCHEME_HTTP]) == 0;
    if (http) {
        const std::string text(link);
        // These links are accepted before the extension test because they need not end in a file
        // name; the three parameters may come in any order but must all be present.
        if (is_file_sending_link(text) || (text.find("&fid=") != std::string::npos &&
                                           text.find("&threshold=") != std::string::npos &&
                                           text.find("&tid=") != std::string::npos))
            return EM_URL_HTTP;
    }
    const int32_t ext = extension_index(link);
    if (ext < 0)
        return EM_URL_NOT_DOWNLOADABLE;
    if (ext == static_cast<int32_t>(EM_EXTENSION_COUNT - 1))
        return http ? EM_URL_HTTP_TORRENT : EM_URL_RELATIVE_TORRENT;
    return http ? EM_URL_HTTP : EM_URL_RELATIVE_FILE;
}

// Changes its argument: for HTTP, the text from the last "." is lowered in place, so link must be
// writable and callers go on with the lowered form. Other schemes are accepted unchanged.
int32_t em_is_downloadable_url(char *link, int32_t scheme)
{
    if (link == nullptr)
        return 0;
    if (scheme != EM_SCHEME_HTTP)
        return 1;
    char *dot = std::strrchr(link, '.');
    if (dot == nullptr)
        return 0;
    for (char *p = dot; *p != '\0'; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    if (std::strstr(dot, "htm") != nullptr)
        return 0;
    const char *query = std::strchr(link, '?');
    if (query != nullptr && query - link > 5) {
        const std::string before(query - 5, 5);
        if (before.find("htm") != std::string::npos || before.find("HTM") != std::string::npos)
            return 0;
    }
    if (is_file_sending_link(link))
        return 1;
    return extension_index(link) >= 0 ? 1 : 0;
}

const char *em_joint_url(const char *page_url, const char *link)
{
    thread_local char joined[EM_LINK_BUFFER];
    if (page_url == nullptr || link == nullptr || std::strlen(page_url) + std::strlen(link) >= EM_LINK_BUFFER)
        return nullptr;
    const std::string page(page_url);
    std::string base;
    if (link[0] == '/') {
        const size_t scheme_end = page.find("://");
        const size_t host_end = scheme_end == std::string::npos ? std::string::npos : page.find('/', scheme_end + 3);
        base = host_end == std::string::npos ? page : page.substr(0, host_end);
    } else {
        const size_t slash = page.rfind('/');
        base = slash == std::string::npos ? std::string() : page.substr(0, slash + 1);
    }
    const std::string result = base + link;
    if (result.size() >= EM_LINK_BUFFER)
        return nullptr;
    std::memcpy(joined, result.c_str(), result.size() + 1);
    return joined;
}

// Refuses a link in which its own scheme appears a second time, as when two links run together.
// The minimum length of 9 exceeds the longest prefix, so skipping the prefix stays inside the
// string.
int32_t em_is_legal_url(const char *link, int32_t scheme)
{
    if (link == nullptr || scheme < 0 || scheme >= EM_SCHEME_COUNT || std::strlen(link) < 9)
        return 0;
    const char *text = EM_LINK_SCHEMES[scheme];
    return std::strstr(link + std::strlen(text), text) == nullptr ? 1 : 0;
}

// Returns the offset of the first character that no longer belongs to the link, which is also its
// length, or -1 when no end is found.
int32_t em_get_url_end_pos(const char *text, int32_t scheme)
{
    if (text == nullptr)
        return -1;
    bool open_paren = false;
    int32_t last_amp = -1;
    for (uint32_t i = 0; i < END_POS_SCAN && text[i] != '\0'; ++i) {
        const char c = text[i];
        // A ")" ends the link only while no "(" has been seen, so "a(1).zip" stays whole; after an
        // opening bracket, later closing ones are all taken as part of the link.
        if (c == '\'' || c == '"' || c == '<' || c == '>' || c == ' ' || (c == ')' && !open_paren))
            return static_cast<int32_t>(i);
        if (c == '(')
            open_paren = true;
        if (c == '&')
            last_amp = static_cast<int32_t>(i);
    }
    // A magnet link that reaches the scan limit or the end of the text is cut at its last "&",
    // which gives up the possibly incomplete last parameter but keeps the ones before it.
    return scheme == EM_SCHEME_MAGNET ? last_amp : -1;
}

// Orders names so that numbers count by value. "ep2.avi" and "ep10.avi" first differ at index 2,
// where 2 is compared with 10, so "ep2.avi" comes first although plain byte order says otherwise.
// Equal values, as in "01" and "1", fall through to the byte comparison.
int32_t em_filename_cmp(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return mw_strcmp(a, b);
    size_t i = 0;
    while (a[i] != '\0' && a[i] == b[i])
        ++i;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (digit(a[i]) && digit(b[i])) {
        auto number = [&](const char *p) {
            uint64_t v = 0;
            // Stopping after ten digits keeps the value well inside 64 bits.
            for (int n = 0; n < 10 && digit(*p); ++n, ++p)
                v = v * 10 + static_cast<uint64_t>(*p - '0');
            return v;
        };
        const uint64_t x = number(a + i);
        const uint64_t y = number(b + i);
        if (x != y)
            return x < y ? -1 : 1;
    }
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    return ca == cb ? 0 : (ca < cb ? -1 : 1);
}

// Accepts the extension with or without its leading dot and in any case. Downloadable extensions
// missing from the table, such as "iso" or "torrent", give EM_FILE_OTHER.
int32_t em_get_file_type(const char *extension)
{
    if (extension == nullptr)
        return EM_FILE_OTHER;
    const std::string ext = lower(extension[0] == '.' ? extension + 1 : extension);
    static const struct {
        // The video list fills all 16 places, so another entry there needs a larger array. Shorter
        // lists end in null pointers, which the loop below skips.
        const char *names[16];
        int32_t type;
    } kinds[] = {
        {{"txt", "pdf", "doc", "chm", "docx", "xls", "xlsx", "ppt", "pptx"}, EM_FILE_DOCUMENT},
        {{"mp3", "wav", "wma", "amr", "ogg", "ape", "aac"}, EM_FILE_AUDIO},
        {{"qv", "avi", "rmvb", "rm", "mpg", "mpeg", "flv", "3gp", "mp4", "mpga", "mkv", "mov", "asf", "m3u", "wmv",
          "dat"},
         EM_FILE_VIDEO},
        {{"exe", "msi", "jar", "ipa", "apk", "img"}, EM_FILE_PROGRAM},
        {{"rar", "zip", "bz2", "tar", "ra", "gz", "7z"}, EM_FILE_ARCHIVE},
    };
    for (const auto &kind : kinds) {
        for (const char *name : kind.names) {
            if (name != nullptr && ext == name)
                return kind.type;
        }
    }
    return EM_FILE_OTHER;
}

// Accepts a text only if it names one entry within a directory: empty text, ".", ".." and anything
// with a slash or backslash are refused, because they could lead to another directory.
bool em_is_plain_component(const char *text, uint32_t len)
{
    if (text == nullptr || len == 0)
        return false;
    const std::string_view name(text, len);
    if (name == "." || name == "..")
        return false;
    // The explicit length 3 makes the zero byte part of the searched set; without it the set would
    // end before that byte, and a name with an embedded zero would pass.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The prefix may appear anywhere in the URL, not just at its start, and the first match in table
// order wins.
int32_t em_get_site_index(const char *page_url)
{
    if (page_url == nullptr)
        return EM_SITE_NONE;
    for (uint32_t i = 0; i < EM_SITE_COUNT; ++i) {
        if (std::strstr(page_url, EM_SITE_PREFIXES[i]) != nullptr)
            return static_cast<int32_t>(i);
    }
    return EM_SITE_NONE;
}

// ---- Detection rules --------------------------------------------------------------------

namespace {

// A function-local static is built on first use, so the list is ready even if it is asked for
// during the start-up of other static objects.
EM_DETECT_LIST &detect_regex()
{
    static EM_DETECT_LIST list;
    return list;
}

EM_DETECT_LIST &detect_string()
{
    static EM_DETECT_LIST list;
    return list;
}

}  // namespace

void em_set_detect_regex(const EM_DETECT_LIST &list) { detect_regex() = list; }
void em_set_detect_string(const EM_DETECT_LIST &list) { detect_string() = list; }
// Swapping with an empty temporary passes the old contents to it, and they are destroyed at the
// end of the statement.
void em_free_detect_regex() { EM_DETECT_LIST().swap(detect_regex()); }
void em_free_detect_string() { EM_DETECT_LIST().swap(detect_string()); }
// Returns the live list, not a copy, so a later set or free changes what the holder of this
// reference sees.
const EM_DETECT_LIST &em_get_detect_regex() { return detect_regex(); }
const EM_DETECT_LIST &em_get_detect_string() { return detect_string(); }

// ---- Page sniffing -------------------------------------------------------------------------

namespace {

// State of one page scan, filled by the entry function and passed through the scanners.
struct Page {
    std::string text;
    std::string url;
    int32_t site = EM_SITE_NONE;
    // Keyed by the hash of the link text, so a link met several times on the page is kept once.
    std::map<uint32_t, EM_DOWNLOADABLE_URL> found;
};

// Replaces the old contents of *out, which the second read after unpacking relies on. Binary mode
// keeps compressed bytes and text offsets unchanged.
bool read_whole(const char *path, std::string *out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The link's extension (from its last "."), when it has one of at most 14
// characters.
std::string link_extension(const std::string &link)
{
    std::string path = link.substr(0, link.find('?'));
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || path.size() - dot > LINK_UTILS_EXTENSION_MAX)
        return std::string();
    return path.substr(dot);
}

bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The text of an attribute whose "attr=" starts at `at`: up to the closing
// quote (or the next blank or ">" for a bare value).
std::string attribute_value(const std::string &text, size_t at, size_t attr_len)
{
    size_t from = at + attr_len;
    if (from >= text.size())
        return std::string();
    const char quote = text[from];
    size_t end;
    if (quote == '"' || quote == '\'') {
        ++from;
        end = text.find(quote, from);
    } else {
        end = text.find_first_of(" >", from);
    }
    if (end == std::string::npos)
        return std::string();
    return text.substr(from, end - from);
}

std::string url_decoded(const std::string &text)
{
    char decoded[EM_NAME_BUFFER] = {};
    if (url_object_decode_ex(text.c_str(), decoded, sizeof decoded) < 0)
        return text;
    return decoded;
}

// A name the page gives a link on the service's sites, or "".
std::string site_name(const Page &page, const std::string &link, int32_t type, size_t pos)
{
    std::string name;
    if (page.site == EM_SITE_COLLECTION && pos > NAMED_LINK_MIN_POS) {
        const size_t end = pos + link.size();
        // The link is the value of a form element, so its name is looked for in the 507 characters
        // before it. With id="720p_1" name="Film" in the same tag, the result is "Film720p".
        if (page.text.compare(pos - 7, 7, "value=\"") == 0) {
            const size_t window = pos - NAME_WINDOW;
            const std::string before = page.text.substr(window, NAME_WINDOW);
            const size_t attr = before.rfind("name=");
            if (attr != std::string::npos) {
                name = url_decoded(attribute_value(before, attr, 5));
                const size_t tag = before.rfind('<');
                const size_t id = tag == std::string::npos ? std::string::npos : before.find("id=", tag);
                if (id != std::string::npos) {
                    const std::string id_value = attribute_value(before, id, 3);
                    for (const char *label : DEFINITION_LABELS) {
                        if (id_value.find(label) != std::string::npos) {
                            name += label;
                            break;
                        }
                    }
                }
            }
        } else if (page.text.compare(end, 4, "', '") == 0) {
            const size_t from = end + 4;
            const size_t quote = page.text.find('\'', from);
            if (quote != std::string::npos && quote - from < ATTRIBUTE_TEXT_MAX)
                name = page.text.substr(from, quote - from);
        }
    } else if (type == EM_URL_GALE && page.site == EM_SITE_OUTSIDE_DOWNLOAD) {
        const size_t h1 = page.text.find("<h1");
        const size_t open_end = h1 == std::string::npos ? std::string::npos : page.text.find('>', h1);
        const size_t close = open_end == std::string::npos ? std::string::npos : page.text.find("</h1>", open_end);
        if (close != std::string::npos)
            name = page.text.substr(open_end + 1, close - open_end - 1);
    } else if (type == EM_URL_GALE) {
        const size_t end = pos + link.size();
        const size_t title = page.text.find("title=", end);
        // The title attribute must begin within 9 characters behind the link; one further away
        // probably belongs to another element.
        if (title != std::string::npos && title - end <= TITLE_GAP_MAX) {
            const std::string value = attribute_value(page.text, title, 6);
            if (value.size() < ATTRIBUTE_TEXT_MAX)
                name = value;
        }
    }
    if (name.empty())
        return name;
    // A page name is used only when the link itself shows an extension, which is added if the name
    // lacks it: "Film720p" with ".mkv" becomes "Film720p.mkv". Otherwise the name parse_link found
    // stays.
    const std::string ext = link_extension(link);
    if (ext.empty())
        return std::string();
    if (!ends_with(name, ext))
        name += ext;
    return name;
}

// Fills a record for a link of the given type; false drops the link.
bool parse_link(const std::string &link, int32_t type, EM_DOWNLOADABLE_URL *rec)
{
    // Zeroing the record ends both strings, since the copies below fill at most the buffer size
    // less one, and leaves size and file type at 0 where nothing sets them.
    std::memset(rec, 0, sizeof *rec);
    std::string plain = link;
    if (type == EM_URL_GALE) {
        if (!em_unwrap_gale_url(link.c_str(), static_cast<uint32_t>(link.size()), &plain))
            return false;
        // The wrapped URL may itself be an ed2k link; the record then gets that type but still
        // stores the gale link as it was written.
        if (starts_ci(plain, EM_LINK_SCHEMES[EM_SCHEME_ED2K]))
            type = EM_URL_ED2K;
    }
    uint32_t hash = 0;
    // The hash covers the link as written on the page, so a wrapped link and its plain form count
    // as two results.
    mw_get_url_hash_value(link.data(), static_cast<uint32_t>(link.size()), &hash);
    rec->hash = hash;
    rec->url_type = type;
    std::memcpy(rec->url, link.data(), std::min<size_t>(link.size(), EM_LINK_BUFFER - 1));
    std::string name;
    switch (type) {
    case EM_URL_MAGNET: {
        uint8_t info_hash[20];
        char magnet_name[EM_NAME_BUFFER];
        if (em_parse_magnet_url(link.c_str(), info_hash, magnet_name, &rec->file_size) != SUCCESS)
            return false;
        name = magnet_name;
        break;
    }
    case EM_URL_ED2K:
        // The engine offers no ed2k parser.
        return ieg_extract_ed2k_url() == SUCCESS;
    case EM_URL_HTTP:
    case EM_URL_FTP:
    case EM_URL_GALE:
    case EM_URL_HTTP_TORRENT: {
        const char *found = em_get_file_name_from_url(plain.c_str(), static_cast<uint32_t>(plain.size()));
        name = found != nullptr ? found : LINK_UTILS_UNKNOWN_NAME;
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos) {
            rec->file_type = em_get_file_type(name.c_str() + dot);
            // Marks the link as a torrent by its name, which also catches gale links whose type
            // said nothing about the file.
            if (lower(name.substr(dot)) == ".torrent")
                rec->url_type = EM_URL_HTTP_TORRENT;
        }
        break;
    }
    default:
        return false;
    }
    std::memcpy(rec->file_name, name.data(), std::min<size_t>(name.size(), EM_NAME_BUFFER - 1));
    return true;
}

// Turns a link into a record and stores it. `pos` is the link's offset in the page text, needed by
// site_name to look at its surroundings. The link is taken by value because its encoded bars may
// be restored here.
void add_candidate(Page &page, std::string link, int32_t type, size_t pos)
{
    // A link that does not fit is dropped, because a shortened one would lead elsewhere.
    if (link.size() >= EM_LINK_BUFFER)
        return;
    if (starts_ci(link, EM_INSTALLER_PREFIX) && ends_with(lower(link), ".exe"))
        return;
    if (link.compare(0, 9, "ed2k://%7") == 0) {
        replace_all(link, "%7C", "|");
        replace_all(link, "%7c", "|");
    }
    EM_DOWNLOADABLE_URL rec;
    if (!parse_link(link, type, &rec))
        return;
    const std::string named = site_name(page, link, type, pos);
    if (!named.empty()) {
        std::memset(rec.file_name, 0, sizeof rec.file_name);
        std::memcpy(rec.file_name, named.data(), std::min<size_t>(named.size(), EM_NAME_BUFFER - 1));
    }
    // emplace keeps an existing entry, so for a repeated link the record of its first appearance
    // stays, including the name found there.
    page.found.emplace(rec.hash, rec);
}

int32_t type_of_scheme(int32_t scheme, const char *link)
{
    if (scheme == EM_SCHEME_HTTP)
        return em_get_url_type(link) == EM_URL_HTTP_TORRENT ? EM_URL_HTTP_TORRENT : EM_URL_HTTP;
    return scheme;  // FTP, gale, ed2k and magnet are types 1 to 4
}

// The links of one scheme written out in the page text.
void em_get_url_from_webpage(Page &page, int32_t scheme)
{
    const std::string prefix = EM_LINK_SCHEMES[scheme];
    // The search goes on one character later, not behind the link, so a link nested in a refused
    // one is still found.
    for (size_t at = page.text.find(prefix); at != std::string::npos; at = page.text.find(prefix, at + 1)) {
        const int32_t end = em_get_url_end_pos(page.text.c_str() + at, scheme);
        if (end <= 0 || static_cast<uint32_t>(end) >= EM_LINK_BUFFER)
            continue;
        std::string link = page.text.substr(at, static_cast<size_t>(end));
        // The second test may lower the end of the link in place, so the hash and the stored URL
        // below use the changed text.
        if (em_is_legal_url(link.c_str(), scheme) == 0 || em_is_downloadable_url(link.data(), scheme) == 0)
            continue;
        add_candidate(page, link, type_of_scheme(scheme, link.c_str()), at);
    }
}

// The links of every href attribute.
void em_get_url_from_html(Page &page)
{
    for (size_t at = page.text.find("href="); at != std::string::npos; at = page.text.find("href=", at + 1)) {
        const size_t from = at + 5;
        // Only quoted values are read; the opening quote also tells which character closes the
        // value.
        if (from >= page.text.size() || (page.text[from] != '"' && page.text[from] != '\''))
            continue;
        const size_t end = page.text.find(page.text[from], from + 1);
        if (end == std::string::npos || end - from - 1 >= EM_LINK_BUFFER)
            continue;
        std::string link = page.text.substr(from + 1, end - from - 1);
        int32_t type = em_get_url_type(link.c_str());
        if (type == EM_URL_NOT_DOWNLOADABLE)
            continue;
        // A relative link is useless away from its page, so it is joined with the page's URL and
        // its type changed to the matching absolute one; parse_link would drop the relative types.
        if (type == EM_URL_RELATIVE_FILE || type == EM_URL_RELATIVE_TORRENT) {
            const char *joined = em_joint_url(page.url.c_str(), link.c_str());
            if (joined == nullptr)
                continue;
            link = joined;
            type = type == EM_URL_RELATIVE_FILE ? EM_URL_HTTP : EM_URL_HTTP_TORRENT;
        }
        add_candidate(page, link, type, from + 1);
    }
}

// The outside film site writes its FTP links out in the page.
void em_get_url_of_ffdy(Page &page) { em_get_url_from_webpage(page, EM_SCHEME_FTP); }

// Gives the place of a record in the result, from 0 for video to 8 for the rest. The order of the
// tests matters: a video or audio file goes to its own group whatever the link's scheme. A new
// group also needs a larger array in em_copy_downloadable_url_to_array.
int32_t group_of(const EM_DOWNLOADABLE_URL &rec)
{
    if (rec.file_type == EM_FILE_VIDEO)
        return 0;
    if (rec.file_type == EM_FILE_AUDIO)
        return 1;
    if (rec.url_type == EM_URL_ED2K)
        return 2;
    if (rec.url_type == EM_URL_MAGNET)
        return 3;
    if (rec.url_type == EM_URL_HTTP_TORRENT || rec.url_type == EM_URL_RELATIVE_TORRENT)
        return 4;
    switch (rec.file_type) {
    case EM_FILE_DOCUMENT:
        return 5;
    case EM_FILE_ARCHIVE:
        return 6;
    case EM_FILE_PROGRAM:
        return 7;
    default:
        return 8;
    }
}

// Larger first: a longer name, then the larger by em_filename_cmp.
bool larger_name(const EM_DOWNLOADABLE_URL *a, const EM_DOWNLOADABLE_URL *b)
{
    const size_t la = std::strlen(a->file_name);
    const size_t lb = std::strlen(b->file_name);
    if (la != lb)
        return la > lb;
    return em_filename_cmp(a->file_name, b->file_name) > 0;
}

// `out` must have room for page.found.size() records. The groups hold pointers into the map, which
// stays unchanged here, so records are copied only once, into their final place.
void em_copy_downloadable_url_to_array(const Page &page, EM_DOWNLOADABLE_URL *out)
{
    std::vector<const EM_DOWNLOADABLE_URL *> groups[9];
    for (const auto &entry : page.found)
        groups[group_of(entry.second)].push_back(&entry.second);
    size_t n = 0;
    for (auto &group : groups) {
        // Puts "ep10.avi" before "ep9.avi" because it is longer; records with equal names keep the
        // order of their hashes in the map.
        std::stable_sort(group.begin(), group.end(), larger_name);
        for (const EM_DOWNLOADABLE_URL *rec : group)
            out[n++] = *rec;
    }
}

}  // namespace

// On success the caller owns *array and must release it with em_free_downloadable_urls. A page
// without links is also a success, with a count of 0 and a null array. Both outputs are reset
// before the page is read, so later failures leave them empty.
int32_t em_get_downloadable_url_from_webpage(const char *file, const char *page_url, uint32_t *count,
                                             EM_DOWNLOADABLE_URL **array)
{
    if (file == nullptr || page_url == nullptr || count == nullptr || array == nullptr)
        return EGM_ERR_INVALID_ARGUMENT;
    *count = 0;
    *array = nullptr;
    Page page;
    if (!read_whole(file, &page.text) || page.text.empty())
        return EGM_ERR_SIZE_UNKNOWN;
    // Text without any "<" is taken for a compressed page: the file is unpacked under the same
    // path and read again. A page that still has no tag is refused.
    if (page.text.find('<') == std::string::npos) {
        mw_unzip_file(file);
        if (!read_whole(file, &page.text) || page.text.find('<') == std::string::npos)
            return EGM_ERR_NO_EIGENVALUE;
    }
    page.url = page_url;
    page.site = em_get_site_index(page_url);
    // The film site is searched for written-out FTP links only, and pages of the file sharing site
    // are not searched at all, which gives an empty success.
    if (page.site == EM_SITE_FTP_FILMS) {
        em_get_url_of_ffdy(page);
    } else if (page.site != EM_SITE_FILE_SHARING) {
        for (int32_t scheme = 0; scheme < EM_SCHEME_COUNT; ++scheme)
            em_get_url_from_webpage(page, scheme);
        em_get_url_from_html(page);
    }
    if (page.found.empty())
        return SUCCESS;
    auto *out = new (std::nothrow) EM_DOWNLOADABLE_URL[page.found.size()];
    if (out == nullptr)
        return MW_ERR_OUT_OF_MEMORY;
    em_copy_downloadable_url_to_array(page, out);
    *count = static_cast<uint32_t>(page.found.size());
    *array = out;
    return SUCCESS;
}

// Must be used for arrays from em_get_downloadable_url_from_webpage, which allocates with new[]; a
// null array is accepted.
void em_free_downloadable_urls(EM_DOWNLOADABLE_URL *array) { delete[] array; }
