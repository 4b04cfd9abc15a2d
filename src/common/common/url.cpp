// URL objects: parsing, escaping, encoding variants and address tests.
//
// Parsing works on a private copy of the address (std::string) and only
// copies finished pieces into the fixed fields of URL_OBJECT after their
// lengths have been checked, so no field is ever written past its size.

#include "common/common/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/common/base64.h"
#include "common/common/blank.h"
#include "common/common/charset.h"
#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "common/interface/os_fs.h"
#include "common/interface/os_socket.h"

namespace {

constexpr size_t npos = std::string_view::npos;

// Addresses handed to the parser are 9 to 1023 characters long.
constexpr uint32_t kMinUrlLen = 9;
// Callers without a length measure with strnlen up to one more than this, so that an overlong text
// arrives as 1024 and is refused instead of being parsed cut short.
constexpr uint32_t kMaxUrlLen = 1023;

// Directory and file name lengths must stay below this.
constexpr size_t kMaxPartLen = 1016;

// Local file names are at most this many characters.
constexpr size_t kMaxFileNameLen = MW_URL_FILE_NAME_SIZE - 1;

// The text is also the prefix written back when an address is rebuilt. The port serves twice: it
// is assumed when the address names none, and it is left out of the rebuilt address when it
// matches.
struct Scheme {
    std::string_view text;
    uint32_t default_port;
};

// Rows are looked up by the numeric URL type, so their order must stay in step with the
// MW_URL_TYPE_ constants. A row inserted in the middle would shift the prefixes and ports of the
// types after it.
constexpr std::array<Scheme, 11> kSchemes = {{
    {"http://", 80},
    {"ftp://", 21},
    {"mms://", 1755},
    {"https://", 443},
    {"mmst://", 1755},
    {"peer://", 3077},
    {"rtsp://", 554},
    {"rtspt://", 554},
    {"ftps://", 21},
    {"sftp://", 80},
    {"UNKNOWN", 80},
}};

const Scheme &scheme_of(int32_t type)
{
    // The range test comes before the cast to size_t; a negative type would otherwise become a
    // huge index. Values outside the table share the unknown row.
    if (type < 0 || type >= static_cast<int32_t>(kSchemes.size()))
        return kSchemes[MW_URL_TYPE_UNKNOWN];
    return kSchemes[static_cast<size_t>(type)];
}

// Searched in this order; the first one found anywhere in the text wins.
constexpr std::array<std::string_view, 56> kBinarySuffixes = {
    ".jpg",  ".png", ".gif",  ".bmp",  ".tiff", ".raw", ".chm", ".doc", ".docx", ".pdf",     ".txt", ".xls",
    ".xlsx", ".ppt", ".pptx", ".aac",  ".ape",  ".amr", ".mp3", ".ogg", ".wav",  ".wma",     ".qv",  ".avi",
    ".asf",  ".mpeg", ".mpga", ".mpg", ".mp4",  ".m3u", ".mov", ".wmv", ".rmvb", ".rm",      ".3gp", ".dat",
    ".flv",  ".mkv", ".cvmv", ".swf",  ".exe",  ".msi", ".jar", ".ipa", ".apk",  ".img",     ".rar", ".zip",
    ".iso",  ".bz2", ".tar",  ".ra",   ".gz",   ".7z",  ".bin", ".torrent",
};

// Characters with a meaning inside an address: kept escaped by
// url_object_decode, escaped by url_object_encode_ex.
constexpr std::string_view kReserved = "$&+,/:;=?@";

// Names of dynamic pages whose query may carry the real file name.
constexpr std::array<std::string_view, 4> kDynamicPages = {".php", ".htm", ".html", ".shtml"};

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Precondition: c has passed is_hex. Another character would fall through to the last line and
// give a meaningless number. For 'F' the result is 70 - 65 + 10 = 15.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// Changes ASCII letters only, whatever the locale, and keeps the length. Offsets found in a
// lowered copy therefore fit the original text, which mw_find_url_head and the dynamic-page case
// of derive_path_parts depend on.
char to_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower_copy(std::string_view s)
{
    std::string r(s);
    for (char &c : r)
        c = to_lower(c);
    return r;
}

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (to_lower(a[i]) != to_lower(b[i]))
            return false;
    }
    return true;
}

bool iends_with(std::string_view s, std::string_view tail)
{
    // The size test must come first: with a tail longer than s the subtraction would wrap and
    // substr would throw.
    return s.size() >= tail.size() && iequals(s.substr(s.size() - tail.size()), tail);
}

void trim_trailing_blanks(std::string &s)
{
    while (!s.empty() && mw_is_blank(s.back()))
        s.pop_back();
}

// The first binary-file suffix (table order) found in lower-case text, or
// an empty view.
std::string_view find_binary_suffix(std::string_view lowered, size_t *where = nullptr)
{
    // The text must already be lower case, as the table is. The result views the table and not the
    // searched text, so it outlives a temporary copy passed in. For "a.zip?b.jpg" the answer is
    // ".jpg" at offset 7, because that row is tried before ".zip".
    for (std::string_view suffix : kBinarySuffixes) {
        size_t at = lowered.find(suffix);
        if (at != npos) {
            if (where != nullptr)
                *where = at;
            return suffix;
        }
    }
    return {};
}

// Copies text into a fixed field of field_size bytes with its terminator;
// false (field untouched) when it does not fit.
bool copy_field(char *field, size_t field_size, std::string_view text)
{
    if (text.size() + 1 > field_size)
        return false;
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
    return true;
}

// Writes a finished result into a caller's buffer: out is zeroed over size
// bytes and receives text and its terminator. false (out left empty) when
// they do not fit.
bool emit(std::string_view text, char *out, uint32_t size)
{
    if (size == 0)
        return false;
    // Zeroing comes first, so text must not be a view into out, or it would be wiped before the
    // copy. The zeroed rest also supplies the terminator, which is why just the characters are
    // copied below.
    std::memset(out, 0, size);
    if (text.size() + 1 > size)
        return false;
    std::memcpy(out, text.data(), text.size());
    return true;
}

// Percent-decoding. With keep_reserved, escapes that stand for a reserved
// character are copied as they are. The result is the number of escapes
// decoded.
int32_t decode_to(std::string_view text, bool keep_reserved, std::string &out)
{
    // Works in a single pass: decoded characters are not looked at again, so "%2541" becomes "%41"
    // and not "A". With keep_reserved, "a%20b%2Fc" becomes "a b%2Fc" and the count is 1, since the
    // kept escape is not counted. out is cleared first and must not be the string that text views.
    out.clear();
    out.reserve(text.size());
    int32_t count = 0;
    for (size_t i = 0; i < text.size();) {
        // The length test guards the two look-ahead reads. An incomplete or malformed escape, such
        // as "%4" at the end or "%zz", takes the else branch and is copied character by character.
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            const char c = static_cast<char>(hex_value(text[i + 1]) << 4 | hex_value(text[i + 2]));
            // Decoding "%2F" or "%3F" here would create a separator that the address did not have
            // and change how it splits into path and query.
            if (keep_reserved && kReserved.find(c) != npos) {
                out.append(text.substr(i, 3));
            } else {
                out.push_back(c);
                ++count;
            }
            i += 3;
        } else {
            out.push_back(text[i]);
            ++i;
        }
    }
    return count;
}

bool needs_escape(unsigned char c, bool reserved_too)
{
    // Covers control characters, DEL and the bytes from 0x80 up, so non-ASCII text in whatever
    // character set is escaped byte by byte.
    if (c < 0x20 || c >= 0x7F)
        return true;
    switch (c) {
    case ' ':
    case '"':
    case '`':
    case '#':
    case '<':
    case '>':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '{':
    case '|':
    case '}':
    case '~':
        return true;
    default:
        return reserved_too && kReserved.find(static_cast<char>(c)) != npos;
    }
}

// Percent-encoding; existing escapes are kept. The result is the number of
// escapes written.
int32_t encode_to(std::string_view text, bool reserved_too, std::string &out)
{
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    out.clear();
    // One input character grows to at most three, so this reservation covers the worst case. As an
    // example, "a b%20c%" becomes "a%20b%20c%25" with a count of 2: the space and the lone "%" are
    // escaped, the complete escape is kept and not counted.
    out.reserve(text.size() * 3);
    int32_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            if (i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
                out.append(text.substr(i, 3));
                // Together with the loop's own increment this steps over the whole escape, so its
                // two digits are not copied a second time.
                i += 2;
            } else {
                out.append("%25");
                ++count;
            }
        } else if (needs_escape(c, reserved_too)) {
            out.push_back('%');
            out.push_back(kHexDigits[c >> 4]);
            out.push_back(kHexDigits[c & 0x0F]);
            ++count;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return count;
}

// ---- Character-set conversions of the variants ------------------------------

using Converter = int32_t (*)(const char *, uint32_t, char *, uint32_t *);

// Runs one conversion of the character-set module; false when it fails or
// produces nothing.
bool convert_text(Converter fn, const std::string &in, std::string &out)
{
    out.clear();
    if (in.empty())
        return false;
    // Two calls of the same converter: the first, with a null buffer, asks for the size, the
    // second converts into a buffer of that size. A size of 0 counts as failure, so callers do not
    // get an empty variant.
    uint32_t needed = 0;
    if (fn(in.c_str(), static_cast<uint32_t>(in.size()), nullptr, &needed) != 0 || needed == 0)
        return false;
    std::vector<char> buf(needed);
    uint32_t size = needed;
    if (fn(in.c_str(), static_cast<uint32_t>(in.size()), buf.data(), &size) != 0)
        return false;
    // The size is reported back by the converter; the minimum keeps the read inside the buffer
    // should it name more than was allocated.
    out.assign(buf.data(), std::min<size_t>(size, buf.size()));
    return !out.empty();
}

// The variant of one conversion step (1 to 8) of an address; false when the
// step is unknown or its conversion produces nothing.
bool make_variant(const std::string &address, int32_t step, std::string &out)
{
    // Each step starts from the decoded form, with reserved characters still escaped. This way the
    // converters see raw text bytes instead of "%XX" sequences, and the separators of the address
    // stay what they were.
    std::string decoded;
    decode_to(address, true, decoded);
    std::string converted;
    switch (step) {
    case MW_URL_STEP_DECODED:
        out = decoded;
        return true;
    case MW_URL_STEP_ENCODED:
        encode_to(decoded, false, out);
        return true;
    case MW_URL_STEP_GBK_TO_UTF8_ENCODED:
    case MW_URL_STEP_GBK_TO_UTF8:
        if (!convert_text(mw_gbk_2_utf8, decoded, converted))
            return false;
        break;
    case MW_URL_STEP_UTF8_TO_GBK_ENCODED:
    case MW_URL_STEP_UTF8_TO_GBK:
        if (!convert_text(mw_utf8_2_gbk, decoded, converted))
            return false;
        break;
    case MW_URL_STEP_BIG5_TO_UTF8_ENCODED:
    case MW_URL_STEP_BIG5_TO_UTF8:
        if (!convert_text(mw_big5_2_utf8, decoded, converted))
            return false;
        break;
    default:
        return false;
    }
    // Odd steps above 2 are the encoded forms of the conversion.
    if (step % 2 == 1)
        encode_to(converted, false, out);
    else
        out = std::move(converted);
    return true;
}

// ---- Path parts ---------------------------------------------------------------

enum class DeriveMode { parse, set_path };

// Derives directory, file name, suffix and encodings of obj->path. qpos is
// the offset of the query's "?" in the path, or npos.
int32_t derive_path_parts(URL_OBJECT *obj, size_t qpos, DeriveMode mode)
{
    char *path = obj->path;
    // The view stops one short of the field size, so the last byte is left for the terminator even
    // if the field were full.
    const std::string_view p(path, strnlen(path, MW_URL_PATH_SIZE - 1));
    // Limiting the slash search to the part before the query keeps slashes inside it from
    // counting. In "/a/b?x=/c" qpos is 4, the last slash is at 2 and the name starts at 3.
    const size_t limit = qpos != npos ? qpos : p.size();

    // The file name starts after the last "/" before the query.
    const size_t last_slash = p.substr(0, limit).rfind('/');
    const size_t pos = last_slash == npos ? 0 : last_slash + 1;
    if (pos > 0) {
        if (pos >= kMaxPartLen)
            return -1;
        // The directory is a pointer into obj->path plus a length, without a terminator of its
        // own. It includes the final slash: "/a/b.zip" gives "/a/" with length 3. A path without a
        // slash leaves dir as the caller set it.
        obj->dir = path;
        obj->dir_len = static_cast<uint32_t>(pos);
        obj->dir_encode_mode = url_get_encode_mode(path, static_cast<uint32_t>(pos));
    }

    if (pos >= p.size()) {
        // No file name: the path is "/" or ends with "/".
        if (mode == DeriveMode::parse && obj->type == MW_URL_TYPE_FTP) {
            // For a parsed FTP address that ends in a slash, directory and file name both cover
            // the whole path, so file_name is not null here. Callers that take null to mean "no
            // file name" see that for the other types.
            obj->dir = path;
            obj->file_name = path;
            obj->dir_len = static_cast<uint32_t>(p.size());
            obj->file_name_len = static_cast<uint32_t>(p.size());
            obj->dir_encode_mode = url_get_encode_mode(path, static_cast<uint32_t>(p.size()));
            obj->file_name_encode_mode = obj->dir_encode_mode;
        } else {
            copy_field(obj->suffix, sizeof obj->suffix, ".html");
            obj->is_binary_file = 0;
            // A replaced path may follow one that had a file name; clearing the three fields keeps
            // a pointer to the former name from staying behind.
            if (mode == DeriveMode::set_path) {
                obj->file_name = nullptr;
                obj->file_name_len = 0;
                obj->file_name_encode_mode = 0;
            }
        }
        return 0;
    }

    size_t name_start = pos;
    size_t name_len = 0;
    if (qpos == npos) {
        name_len = p.size() - pos;
    } else if (qpos == pos) {
        // "/?...": the name comes from the query itself.
        const std::string_view q = p.substr(pos);  // starts with "?"
        const size_t last_q = q.rfind('?');
        const size_t last_eq = q.rfind('=');
        const size_t underscore = q.find('_');
        const size_t dot = q.find('.');
        // The value after the last "=" is the name, provided that no "?" follows that "=" and the
        // value is not empty. In "/?id=5&f=a.zip" pos is 1 and last_eq is 7, so the name starts at
        // 9 and has 13 - 7 - 1 = 5 characters: "a.zip".
        if (last_eq != npos && last_eq > last_q && last_eq + 1 < q.size()) {
            name_start = pos + last_eq + 1;
            name_len = q.size() - last_eq - 1;
        } else if (underscore != npos && dot != npos && dot < underscore && underscore != 1) {
            // Here a dot before the first underscore marks a file name with something attached.
            // "?a.zip_123" has the underscore at 6, so the name is the 5 characters after the "?":
            // "a.zip".
            name_start = pos + 1;
            name_len = underscore - 1;
        } else {
            // With neither pattern the whole query after its first "?" is the name, as in
            // "/?a.zip".
            name_start = pos + 1;
            name_len = q.size() - 1;
        }
    } else {
        name_len = qpos - pos;
        const std::string_view name = p.substr(pos, name_len);
        const bool dynamic = std::any_of(kDynamicPages.begin(), kDynamicPages.end(),
                                         [&](std::string_view page) { return iends_with(name, page); });
        if (mode == DeriveMode::parse && name_len < kMaxPartLen && dynamic) {
            // A dynamic page whose query names a media file: that file is
            // the name, e.g. /get.php?file=Movie.MP4&x=1 gives Movie.MP4.
            std::string query = lower_copy(p.substr(qpos + 1));
            // The search runs on a lowered copy, while the name is taken from the path at the same
            // offsets and so keeps its case. For the example above qpos is 8, the suffix is found
            // at 10 and the "=" is at 4. The name then starts at 8 + 1 + 4 + 1 = 14 and is 14 - 4
            // - 1 = 9 characters long.
            size_t found = 0;
            const std::string_view suffix = find_binary_suffix(query, &found);
            if (!suffix.empty()) {
                // Cutting right behind the suffix makes the "=" search below find the parameter
                // that holds the file, not a later one such as "&x=1".
                query.resize(found + suffix.size());
                const size_t eq = query.rfind('=');
                // An "=" at offset 0 has no parameter name before it and is not accepted; the
                // page's own name is then kept.
                if (eq != npos && eq != 0) {
                    name_start = qpos + 1 + eq + 1;
                    name_len = query.size() - eq - 1;
                }
            }
        }
    }
    if (name_len >= kMaxPartLen)
        return -1;

    // Like the directory, the name is a pointer into the path with a length. It can be followed by
    // the query, so it must be read by length and not as a terminated string.
    obj->file_name = path + name_start;
    obj->file_name_len = static_cast<uint32_t>(name_len);
    obj->file_name_encode_mode = url_get_encode_mode(obj->file_name, static_cast<uint32_t>(name_len));
    // Must come last: the suffix is worked out from has_query, file_name and file_name_len, which
    // have to be final by now.
    mw_get_file_suffix(obj);
    return 0;
}

// Parses an address that starts with its scheme (after unwrapping and
// skipping leading text). obj has been reset.
int32_t parse_address(const std::string &addr, URL_OBJECT *obj)
{
    // The type comes from the first nine characters of the address, which is why the caller has to
    // skip leading text first.
    obj->type = mw_get_url_type(addr.c_str(), static_cast<uint32_t>(addr.size()));
    if (obj->type == MW_URL_TYPE_UNKNOWN)
        return -1;
    const size_t sep = addr.find("://");
    if (sep == npos)
        return -1;
    const size_t a = sep + 3;  // authority start
    obj->port = scheme_of(obj->type).default_port;

    // Query and the "?domain=" form (HTTP and HTTPS only; for FTP "?" is an
    // ordinary character).
    bool domain_form = false;
    size_t query = npos;
    if (obj->type == MW_URL_TYPE_HTTP || obj->type == MW_URL_TYPE_HTTPS) {
        const size_t s = addr.find('/', a);
        const size_t q = addr.find('?', a);
        if (q != npos) {
            // A "?" behind the first slash starts an ordinary query. One in the host part, or in
            // an address without a slash, is accepted only as the "?domain=" form.
            if (s != npos && q > s) {
                query = q;
            } else {
                const size_t d = addr.find("?domain=", a);
                if (d == npos)
                    return -1;
                domain_form = true;
                const size_t s2 = addr.find('/', d + 8);
                const size_t q2 = addr.find('?', d + 8);
                if (q2 != npos) {
                    if (s2 == npos || q2 < s2)
                        return -1;
                    query = q2;
                }
            }
        }
    }
    obj->has_query = query != npos ? 1 : 0;

    // User information, looked for in the authority up to the first "/".
    const size_t first_slash = addr.find('/', a);
    const std::string_view authority =
        std::string_view(addr).substr(a, first_slash == npos ? npos : first_slash - a);
    size_t end = npos;           // end E of the user information, relative to a
    bool end_after_colon = false;
    // Taking the last "@" lets a password contain one: "user:p@ss@host" gives the user "user", the
    // password "p@ss" and the host "host".
    const size_t at = authority.rfind('@');
    if (at != npos) {
        end = at;
    } else {
        const size_t colon = authority.find(':');
        if (colon != npos) {
            // Without a "." the ":" can only start a port (a host name of one
            // label, such as "localhost"); the port check below refuses
            // anything else.
            const size_t last_dot = authority.rfind('.');
            if (last_dot != npos && colon < last_dot) {
                end = colon + 1;
                end_after_colon = true;
            }
        }
    }
    size_t host_start = a;
    if (end != npos) {
        const std::string_view info = authority.substr(0, end);
        const size_t colon = info.find(':');
        const std::string_view user = colon != npos ? info.substr(0, colon) : info;
        const std::string_view password = colon != npos ? info.substr(colon + 1) : std::string_view{};
        // Lengths are tested on the escaped text, which is stricter than the field needs, since
        // decoding does not lengthen it. The split at the colon was done before decoding, so an
        // escaped "%3A" inside a user name does not act as the separator.
        if (user.size() >= MW_URL_USER_SIZE || password.size() >= MW_URL_PASSWORD_SIZE)
            return -1;
        std::string decoded;
        decode_to(user, false, decoded);
        if (!copy_field(obj->user, sizeof obj->user, decoded))
            return -1;
        decode_to(password, false, decoded);
        if (!copy_field(obj->password, sizeof obj->password, decoded))
            return -1;
        // In the colon form end already points behind the separator; in the "@" form the "@"
        // itself still has to be skipped.
        host_start = a + (end_after_colon ? end : end + 1);
    }

    // The rest from the host on; an embedded "http://" ends it when there is
    // no query.
    std::string rest = addr.substr(host_start);
    // Offsets are converted to rest before it is shortened. Both cuts below remove text from the
    // end, so positions in front of the cut stay right.
    const size_t query_in_rest = query != npos ? query - host_start : npos;
    if (query == npos) {
        const size_t embedded = rest.find("http://");
        if (embedded != npos)
            rest.resize(embedded);
    }
    trim_trailing_blanks(rest);

    // Host.
    const size_t colon = rest.find(':');
    const size_t slash = rest.find('/');
    // A colon counts as the port separator only in front of the first slash; later ones belong to
    // the path.
    bool ended_at_colon = colon != npos && (slash == npos || colon < slash);
    const size_t host_end = ended_at_colon ? colon : (slash != npos ? slash : rest.size());
    size_t host_len = host_end;
    if (domain_form) {
        const size_t d = rest.find("?domain=");
        if (d == npos || d >= host_end)
            return -1;
        // The host is the part before "?domain="; the domain itself is checked for nothing and not
        // stored. Clearing the flag skips the port digits, so this form keeps the default port of
        // its scheme.
        host_len = d;
        ended_at_colon = false;
    }
    if (host_len < 3 || !copy_field(obj->host, sizeof obj->host, std::string_view(rest).substr(0, host_len)))
        return -1;
    if (mw_url_check_host(obj->host) != 0)
        return -1;

    // Port: digits only, within the range of a TCP port.
    if (ended_at_colon) {
        const size_t port_end = slash != npos ? slash : rest.size();
        uint32_t port = 0;
        for (size_t i = colon + 1; i < port_end; ++i) {
            if (rest[i] < '0' || rest[i] > '9')
                return -1;
            port = port * 10 + static_cast<uint32_t>(rest[i] - '0');
            // Testing inside the loop stops a long digit string before the 32-bit value can
            // overflow: the largest value reached is 65535 * 10 + 9.
            if (port > 65535)
                return -1;
        }
        if (port != 0)
            obj->port = port;
    }

    // Path.
    if (slash == npos) {
        // An address without a path is given "/" and the same results that derive_path_parts
        // yields for it, FTP again getting directory and file name on the one character.
        copy_field(obj->path, sizeof obj->path, "/");
        if (obj->type == MW_URL_TYPE_FTP) {
            obj->dir = obj->path;
            obj->file_name = obj->path;
            obj->dir_len = 1;
            obj->file_name_len = 1;
        } else {
            copy_field(obj->suffix, sizeof obj->suffix, ".html");
        }
        return 0;
    }
    if (!copy_field(obj->path, sizeof obj->path, std::string_view(rest).substr(slash)))
        return -1;
    // The path starts at the slash, so the query offset has to be made relative to it. It is npos
    // for FTP even when the path contains "?".
    const size_t qpos = query_in_rest != npos ? query_in_rest - slash : npos;
    return derive_path_parts(obj, qpos, DeriveMode::parse);
}

// Strict dotted-decimal IPv4 text to an address in network order.
bool parse_dotted(const char *host, uint32_t *addr)
{
    in_addr a{};
    // inet_pton accepts four decimal parts and nothing else. Host names and short forms such as
    // "127.1" give false, and nothing is resolved through DNS.
    if (host == nullptr || inet_pton(AF_INET, host, &a) != 1)
        return false;
    *addr = a.s_addr;
    return true;
}

}  // namespace

// ---- URL_OBJECT ------------------------------------------------------------

URL_OBJECT::URL_OBJECT(const URL_OBJECT &other)
{
    *this = other;
}

// A plain member-wise copy would leave dir and file_name pointing into the source's path, which
// dangles once that object is gone. This also matters for resets from a temporary object. A field
// added to URL_OBJECT has to be added here too, or copies will lack it.
URL_OBJECT &URL_OBJECT::operator=(const URL_OBJECT &other)
{
    if (this == &other)
        return *this;
    type = other.type;
    std::memcpy(user, other.user, sizeof user);
    std::memcpy(password, other.password, sizeof password);
    std::memcpy(host, other.host, sizeof host);
    port = other.port;
    std::memcpy(path, other.path, sizeof path);
    // dir and file_name point into the source's path: re-point them into ours.
    auto rebase = [&](const char *p) -> char * {
        // Null stays null, and a pointer outside the source's path becomes null, since it has no
        // counterpart in this object. Otherwise the offset is kept: a name at offset 3 there is at
        // offset 3 here.
        if (p == nullptr || p < other.path || p >= other.path + sizeof other.path)
            return nullptr;
        return path + (p - other.path);
    };
    dir = rebase(other.dir);
    file_name = rebase(other.file_name);
    dir_len = other.dir_len;
    file_name_len = other.file_name_len;
    std::memcpy(suffix, other.suffix, sizeof suffix);
    dir_encode_mode = other.dir_encode_mode;
    file_name_encode_mode = other.file_name_encode_mode;
    dir_convert_step = other.dir_convert_step;
    file_name_convert_step = other.file_name_convert_step;
    has_query = other.has_query;
    is_binary_file = other.is_binary_file;
    return *this;
}

// ---- Parsing ---------------------------------------------------------------

int32_t mw_url_to_object(const char *text, uint32_t len, URL_OBJECT *obj)
{
    if (text == nullptr || obj == nullptr || len < kMinUrlLen || len > kMaxUrlLen)
        return -1;
    *obj = URL_OBJECT{};
    // The text may end before len. The real length is used from here on, so bytes behind an early
    // terminator are not read.
    const size_t avail = strnlen(text, len);
    const std::string_view given(text, avail);

    std::string address;
    if (given.starts_with("gale://")) {
        // Base64 of two filler characters, the address and two more fillers.
        const std::string link(given.substr(7));
        uint8_t decoded[1024];
        uint32_t decoded_len = 0;
        if (mw_base64_decode(link.c_str(), decoded, sizeof decoded, &decoded_len) != 0)
            return -1;
        // Four bytes are filler; this guard keeps decoded_len - 4 from wrapping below zero.
        if (decoded_len < 4)
            return -1;
        const auto *chars = reinterpret_cast<const char *>(decoded);
        // With 30 decoded bytes the address is the 26 from offset 2 on, or fewer if a terminator
        // comes sooner. The decoded buffer is not taken to be terminated, hence the bounded
        // length.
        address.assign(chars + 2, strnlen(chars + 2, decoded_len - 4));
        if (address.starts_with("ed2k://"))
            return -1;
    } else {
        const char *head = mw_find_url_head(text, len);
        if (head == nullptr)
            return -1;
        address.assign(head, static_cast<size_t>(text + avail - head));
    }

    const int32_t rc = parse_address(address, obj);
    // parse_address fills fields as it goes and can fail halfway. Resetting the object keeps a
    // caller from seeing, say, a user name and host from a refused address.
    if (rc != 0)
        *obj = URL_OBJECT{};
    return rc;
}

int32_t mw_get_url_type(const char *text, uint32_t len)
{
    if (text == nullptr || len < kMinUrlLen)
        return MW_URL_TYPE_UNKNOWN;
    const std::string head = lower_copy(std::string_view(text, strnlen(text, kMinUrlLen)));
    if (head.find("http://") != npos)
        return MW_URL_TYPE_HTTP;
    if (head.find("ftp://") != npos)
        return MW_URL_TYPE_FTP;
    if (head.find("https://") != npos)
        return MW_URL_TYPE_HTTPS;
    return MW_URL_TYPE_UNKNOWN;
}

const char *mw_find_url_head(const char *text, uint32_t len)
{
    if (text == nullptr || len < kMinUrlLen || len > kMaxUrlLen)
        return nullptr;
    const size_t avail = strnlen(text, len);
    const std::string lowered = lower_copy(std::string_view(text, avail));
    for (std::string_view head : {std::string_view("http://"), std::string_view("ftp://"),
                                  std::string_view("https://")}) {
        // The position is found in the lowered copy but returned as a pointer into the caller's
        // text, so the result is valid as long as that text is.
        const size_t at = lowered.find(head);
        // At least ten characters from the head on.
        if (at != npos && at + kMinUrlLen < avail)
            return text + at;
    }
    return nullptr;
}

int32_t mw_url_check_host(const char *host)
{
    if (host == nullptr)
        return -1;
    const std::string_view h(host);
    const size_t dot = h.find('.');
    if (dot == npos) {
        // A name of one label (a host of the local network or of the hosts
        // file): letters, digits and inner hyphens.
        if (h.empty() || h.front() == '-' || h.back() == '-')
            return -1;
        for (const char c : h) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            if (!ok)
                return -1;
        }
        return 0;
    }
    // Here dot is the first dot. A host that starts with it, or has nothing behind it, is refused:
    // ".com" and "host." fail, "a.b" passes. The strict character test above applies to names of
    // one label.
    if (dot == 0 || dot + 1 == h.size())
        return -1;
    return 0;
}

int32_t mw_string_to_low_case(char *s)
{
    if (s == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    for (; *s != '\0'; ++s)
        *s = to_lower(*s);
    return 0;
}

int32_t mw_url_object_set_path(URL_OBJECT *obj, const char *path, uint32_t len)
{
    if (obj == nullptr || path == nullptr || len == 0 || len >= MW_URL_PATH_SIZE)
        return -1;
    const std::string_view p(path, strnlen(path, len));
    if (p.empty())
        return -1;
    // The new path may come from the object's own fields: copy it first.
    const std::string copy(p);
    // The field is zeroed over its full size, so the new path is terminated and no tail of a
    // longer former path remains. len is below MW_URL_PATH_SIZE, which leaves room for at least
    // one zero byte.
    std::memset(obj->path, 0, sizeof obj->path);
    std::memcpy(obj->path, copy.data(), copy.size());
    // Everything derived from the former path is cleared, because derive_path_parts sets some
    // fields on certain branches only. Type, host, port and user information are left alone.
    obj->dir = nullptr;
    obj->file_name = nullptr;
    obj->dir_len = 0;
    obj->file_name_len = 0;
    std::memset(obj->suffix, 0, sizeof obj->suffix);
    obj->dir_encode_mode = 0;
    obj->file_name_encode_mode = 0;
    obj->is_binary_file = 0;
    const size_t qpos = copy.find('?');
    // Must be set before the call below, since mw_get_file_suffix reads it. Unlike parsing, this
    // treats "?" as the start of a query for every URL type, FTP included.
    obj->has_query = qpos != npos ? 1 : 0;
    return derive_path_parts(obj, qpos, DeriveMode::set_path);
}

int32_t mw_get_file_suffix(URL_OBJECT *obj)
{
    if (obj == nullptr)
        return -1;
    std::memset(obj->suffix, 0, sizeof obj->suffix);
    obj->is_binary_file = 0;
    const std::string_view path(obj->path, strnlen(obj->path, sizeof obj->path));
    std::string decoded;

    if (obj->has_query) {
        // With a query the whole path is searched, query included, so the file type can come from
        // a parameter: "/get?f=a%2Ezip" is decoded first and gives ".zip".
        decode_to(path, false, decoded);
        const std::string_view suffix = find_binary_suffix(lower_copy(decoded));
        if (!suffix.empty()) {
            copy_field(obj->suffix, sizeof obj->suffix, suffix);
            obj->is_binary_file = 1;
            return 0;
        }
        if (obj->file_name == nullptr)
            return 0;
        // The name's own extension as written.
        const std::string_view name(obj->file_name, obj->file_name_len);
        // Fallback for a suffix that is not in the table, such as ".php" in "/a.php?x=1". It needs
        // at least one character behind the dot and must fit the field with its terminator. The
        // binary flag stays 0.
        const size_t dot = name.rfind('.');
        if (dot != npos && name.size() - dot >= 2 && name.size() - dot < MW_URL_SUFFIX_SIZE)
            copy_field(obj->suffix, sizeof obj->suffix, name.substr(dot));
        return 0;
    }

    if (obj->file_name == nullptr)
        return 0;
    // file_name must point into this object's own path, as derive_path_parts leaves it. The rest
    // of the path from there on is decoded, not just file_name_len characters.
    const size_t offset = static_cast<size_t>(obj->file_name - obj->path);
    if (offset > path.size())
        return 0;
    decode_to(path.substr(offset), false, decoded);
    // An escaped "%00" decodes to a zero byte; the name ends there, as it would for readers of a C
    // string.
    decoded.resize(strnlen(decoded.c_str(), decoded.size()));
    const size_t dot = decoded.rfind('.');
    if (dot != npos && decoded.size() - dot >= 2 && decoded.size() - dot < MW_URL_SUFFIX_SIZE) {
        const std::string suffix = lower_copy(std::string_view(decoded).substr(dot));
        copy_field(obj->suffix, sizeof obj->suffix, suffix);
        obj->is_binary_file = find_binary_suffix(suffix).empty() ? 0 : 1;
    }
    return 0;
}

int32_t mw_is_binary_file(char *name, char *suffix_out, uint32_t suffix_size)
{
    if (name == nullptr)
        return 0;
    // Lowers the caller's buffer in place, so name must be writable and loses its original case
    // even when the answer is 0.
    mw_string_to_low_case(name);
    const std::string_view suffix = find_binary_suffix(name);
    if (suffix.empty())
        return 0;
    // Copies just the characters of the suffix, four for ".mp4", and writes no terminator. A
    // caller that reads the buffer as a string has to zero it beforehand.
    if (suffix_out != nullptr)
        std::memcpy(suffix_out, suffix.data(), std::min<size_t>(suffix.size(), suffix_size));
    return 1;
}

int32_t mw_is_url_has_user_name(const char *text)
{
    if (text == nullptr)
        return 0;
    URL_OBJECT obj;
    // Measuring up to 1024 makes an overlong text fail the parser's length test. A refused address
    // gives 0, the same answer as one without a user name.
    const auto len = static_cast<uint32_t>(strnlen(text, kMaxUrlLen + 1));
    if (mw_url_to_object(text, len, &obj) != 0)
        return 0;
    return obj.user[0] != '\0' ? 1 : 0;
}

// ---- Escaping --------------------------------------------------------------

int32_t url_object_decode_ex(const char *text, char *out, uint32_t size)
{
    if (text == nullptr || out == nullptr)
        return -1;
    // This variant decodes reserved characters too, so its result is text for display or names and
    // may no longer split like the address. Unlike the next function, it accepts a buffer shorter
    // than the escaped text if the decoded form fits.
    std::string decoded;
    const int32_t count = decode_to(text, false, decoded);
    return emit(decoded, out, size) ? count : -1;
}

int32_t url_object_decode(const char *text, char *out, uint32_t size)
{
    // The buffer has to be at least as long as the input, even though the decoded text may be
    // shorter. When this test fails out is left untouched; when emit fails later it has been
    // zeroed.
    if (text == nullptr || out == nullptr || size < std::strlen(text))
        return -1;
    std::string decoded;
    const int32_t count = decode_to(text, true, decoded);
    return emit(decoded, out, size) ? count : -1;
}

int32_t url_object_encode(const char *text, char *out, uint32_t size)
{
    if (text == nullptr || out == nullptr || size < std::strlen(text))
        return -1;
    // Separators such as "/" and "?" stay as they are, so a whole address can be passed in. Text
    // that may grow up to three times needs a buffer to match, or the result is -1.
    std::string encoded;
    const int32_t count = encode_to(text, false, encoded);
    return emit(encoded, out, size) ? count : -1;
}

int32_t url_object_encode_ex(const char *text, char *out, uint32_t size)
{
    if (text == nullptr || out == nullptr || size < std::strlen(text))
        return -1;
    // Escapes the separators as well, which suits a single parameter value rather than a whole
    // address: "a/b" becomes "a%2Fb".
    std::string encoded;
    const int32_t count = encode_to(text, true, encoded);
    return emit(encoded, out, size) ? count : -1;
}

int32_t url_get_encode_mode(const char *text, uint32_t len)
{
    if (text == nullptr)
        return MW_URL_ENCODE_ASCII;
    // Callers pass pointers into a path with a length, so a terminated copy is made before the
    // code page is judged.
    const std::string given(text, strnlen(text, std::min(len, kMaxUrlLen)));
    std::string decoded;
    const int32_t escapes = decode_to(given, true, decoded);
    const int32_t bit = escapes > 0 ? MW_URL_ENCODE_ESCAPED : 0;
    // The guess is made on decoded bytes, because escaped text looks like plain ASCII. The result
    // adds two facts: the base value names the character set, and the extra bit says that at least
    // one escape was decoded.
    switch (mw_conjecture_code_page(escapes > 0 ? decoded.c_str() : given.c_str())) {
    case MW_CODE_PAGE_GBK:
        return MW_URL_ENCODE_GBK + bit;
    case MW_CODE_PAGE_BIG5:
        return MW_URL_ENCODE_BIG5 + bit;
    case MW_CODE_PAGE_UTF8:
        return MW_URL_ENCODE_UTF8 + bit;
    default:
        return MW_URL_ENCODE_ASCII + bit;
    }
}

// ---- Variants --------------------------------------------------------------

int32_t url_convert_format(const char *text, uint32_t len, char *out, uint32_t size, int32_t *step)
{
    if (step == nullptr)
        return -1;
    // Calls form a walk: step holds the form tried last on entry and the one written to out on
    // success. The caller must pass the original address again each time, not the previous
    // variant, because each form is built from text.
    if (text == nullptr || out == nullptr || size == 0) {
        *step = MW_URL_STEP_NONE_LEFT;
        return -1;
    }
    std::memset(out, 0, size);
    const std::string address(text, strnlen(text, std::min(len, kMaxUrlLen)));
    std::string variant;

    // The steps to try, in order, after the one tried last.
    std::vector<int32_t> next;
    switch (*step) {
    case MW_URL_STEP_AS_GIVEN:
    case MW_URL_STEP_DECODED:
    case MW_URL_STEP_ENCODED: {
        // Decoded and encoded forms count only when they differ from the
        // address as given.
        bool too_long = false;
        for (int32_t s = *step + 1; s <= MW_URL_STEP_ENCODED && !too_long; ++s) {
            if (make_variant(address, s, variant) && variant != address) {
                if (!emit(variant, out, size)) {
                    too_long = true;
                    break;
                }
                *step = s;
                return 0;
            }
        }
        // Leaves next empty, so the walk ends through the common failure exit at the bottom.
        if (too_long)
            break;
        std::string decoded;
        decode_to(address, true, decoded);
        // The guessed character set picks the first conversion, and the cases below chain on from
        // it. For GBK the walk is GBK to UTF-8, Big5 to UTF-8, then UTF-8 to GBK, the encoded form
        // before the raw one in each pair. Plain ASCII has no conversions to offer.
        switch (mw_conjecture_code_page(decoded.c_str())) {
        case MW_CODE_PAGE_UTF8:
            next = {MW_URL_STEP_UTF8_TO_GBK_ENCODED};
            break;
        case MW_CODE_PAGE_GBK:
            next = {MW_URL_STEP_GBK_TO_UTF8_ENCODED, MW_URL_STEP_BIG5_TO_UTF8_ENCODED,
                    MW_URL_STEP_UTF8_TO_GBK_ENCODED};
            break;
        case MW_CODE_PAGE_BIG5:
            next = {MW_URL_STEP_BIG5_TO_UTF8_ENCODED, MW_URL_STEP_UTF8_TO_GBK_ENCODED};
            break;
        default:
            break;
        }
        break;
    }
    case MW_URL_STEP_GBK_TO_UTF8_ENCODED:
        next = {MW_URL_STEP_GBK_TO_UTF8};
        break;
    case MW_URL_STEP_GBK_TO_UTF8:
        next = {MW_URL_STEP_BIG5_TO_UTF8_ENCODED, MW_URL_STEP_UTF8_TO_GBK_ENCODED};
        break;
    case MW_URL_STEP_UTF8_TO_GBK_ENCODED:
        next = {MW_URL_STEP_UTF8_TO_GBK};
        break;
    case MW_URL_STEP_BIG5_TO_UTF8_ENCODED:
        next = {MW_URL_STEP_BIG5_TO_UTF8};
        break;
    case MW_URL_STEP_BIG5_TO_UTF8:
        next = {MW_URL_STEP_UTF8_TO_GBK_ENCODED};
        break;
    default:
        break;
    }

    for (int32_t s : next) {
        if (!make_variant(address, s, variant))
            continue;
        // A variant that does not fit is not handed out cut short.
        if (!emit(variant, out, size))
            break;
        *step = s;
        return 0;
    }
    // The shared exit for "nothing left" and "does not fit": the caller gets an empty buffer, and
    // the marker makes a further call end here too.
    std::memset(out, 0, size);
    *step = MW_URL_STEP_NONE_LEFT;
    return -1;
}

int32_t url_convert_format_to_step(const char *text, uint32_t len, char *out, uint32_t size, int32_t step)
{
    if (text == nullptr || out == nullptr || size == 0 || step < MW_URL_STEP_DECODED ||
        step > MW_URL_STEP_BIG5_TO_UTF8)
        return -1;
    const std::string address(text, strnlen(text, std::min(len, kMaxUrlLen)));
    std::string variant;
    // Builds the requested form directly and returns it even when it equals the address, unlike
    // the walk above, which skips equal decoded and encoded forms.
    if (!make_variant(address, step, variant)) {
        std::memset(out, 0, size);
        return -1;
    }
    return emit(variant, out, size) ? 0 : -1;
}

// ---- File names ------------------------------------------------------------

int32_t mw_decode_file_name(char *name, uint32_t name_size, const char *suffix)
{
    if (name == nullptr || name_size == 0 || name[0] == '\0')
        return 0;
    // cap counts characters without the terminator, so the result fits both the caller's buffer
    // and the limit for local file names.
    const size_t cap = std::min<size_t>(kMaxFileNameLen, name_size - 1);
    std::string decoded;
    decode_to(std::string_view(name, strnlen(name, name_size)), false, decoded);
    // An escaped terminator ends the name.
    decoded.resize(strnlen(decoded.c_str(), decoded.size()));
    if (decoded.empty())
        return 0;

    const size_t last_slash = decoded.rfind('/');
    std::string result = (last_slash != npos && decoded.size() - last_slash - 1 >= 2) ? decoded.substr(last_slash)
                                                                                      : decoded;
    if (result.size() > cap)
        result.resize(cap);
    // Drops parameters attached to the name, as in "a.asp;id=1", which becomes "a.asp".
    const size_t semicolon = result.find(';');
    if (semicolon != npos)
        result.resize(semicolon);

    // Cutting the suffix to cap keeps the later cap - sfx.size() from wrapping below zero.
    const std::string_view sfx = suffix != nullptr ? std::string_view(suffix, strnlen(suffix, cap)) : "";
    const size_t dot = result.rfind('.');
    // An extension needs a character before the dot and two or more behind it. "get.php" with the
    // suffix ".mp4" becomes "get.php.mp4", whereas "movie.MP4" is left alone, since the comparison
    // ignores case.
    const bool has_extension = dot != npos && dot != 0 && result.size() - dot - 1 >= 2;
    const bool done = has_extension && (sfx.empty() || iequals(std::string_view(result).substr(dot), sfx));
    if (!done && !sfx.empty()) {
        // Keep the suffix whole; the name gives way when both do not fit.
        if (result.size() + sfx.size() > cap)
            result.resize(cap - sfx.size());
        result.append(sfx);
    }
    // The buffer is rewritten in place, which works because result is a separate string. A return
    // of 1 means that this happened; 0 means that name was left as it was.
    emit(result, name, name_size);
    return 1;
}

int32_t mw_get_valid_name(char *name, uint32_t name_size, const char *suffix)
{
    if (name == nullptr || name_size == 0)
        return -1;
    const size_t cap = name_size - 1;
    auto sanitize = [](std::string &s) {
        for (char &c : s) {
            // strchr would also match a zero byte, but both strings were cut at their terminator
            // by strnlen. "a:b?.zip" becomes "a_b_.zip".
            if (std::strchr("<>/\\|:*?\"\t\r\n", c) != nullptr)
                c = '_';
        }
    };
    std::string result(name, strnlen(name, cap));
    sanitize(result);
    std::string sfx = suffix != nullptr ? std::string(suffix, strnlen(suffix, cap)) : std::string();
    sanitize(sfx);

    // The suffix was sanitised like the name, so the two still compare equal when they should. A
    // lone "." or an empty suffix adds nothing.
    if (sfx.size() >= 2) {
        const size_t dot = result.rfind('.');
        if (dot == npos || !iequals(std::string_view(result).substr(dot), sfx)) {
            if (result.size() + sfx.size() > cap)
                result.resize(cap - sfx.size());
            result.append(sfx);
        }
    }
    if (result.empty())
        result = std::string("UNKNOWN_FILE_NAME").substr(0, cap);
    emit(result, name, name_size);
    return 0;
}

int32_t mw_get_file_name_from_url(const char *text, uint32_t len, char *name_out, uint32_t name_size)
{
    if (text == nullptr || len == 0 || len > 1024 || name_out == nullptr || name_size == 0)
        return -1;
    // len must count real characters: a terminator inside the first len bytes is refused.
    if (strnlen(text, len) < len)
        return -1;
    URL_OBJECT obj;
    if (mw_url_to_object(text, len, &obj) != 0)
        return -1;

    const uint32_t size = std::min(name_size, MW_URL_FILE_NAME_SIZE);
    std::memset(name_out, 0, name_size);
    if (obj.file_name != nullptr) {
        // file_name points into the local object and is not terminated, so it is copied by length.
        // The zeroed buffer supplies the terminator that mw_decode_file_name needs.
        const size_t n = std::min<size_t>(obj.file_name_len, size - 1);
        std::memcpy(name_out, obj.file_name, n);
        // Decoding runs first and the result is then checked, since an escape can turn into a
        // character that is not valid in a file name. The replacement pass is used when decoding
        // had nothing to return or the check fails.
        if (mw_decode_file_name(name_out, size, obj.suffix) != 1 || mw_is_file_name_valid(name_out) != 1)
            mw_get_valid_name(name_out, size, obj.suffix);
    } else {
        std::string name = obj.host;
        name += ".html";
        if (name.size() > size - 1)
            name.resize(size - 1);
        emit(name, name_out, size);
    }
    return 0;
}

int32_t url_object_to_noauth_decode_string(const char *text, char *out, uint32_t size)
{
    if (text == nullptr || out == nullptr || size < 1024)
        return -1;
    const size_t len = strnlen(text, kMaxUrlLen + 1);
    URL_OBJECT obj;
    if (mw_url_to_object(text, static_cast<uint32_t>(len), &obj) != 0)
        return -1;

    const Scheme &scheme = scheme_of(obj.type);
    std::string result(scheme.text);
    result += obj.host;
    if (obj.port != scheme.default_port) {
        result += ':';
        result += std::to_string(obj.port);
    }
    const std::string_view path(obj.path, strnlen(obj.path, sizeof obj.path));
    // Keeps the rebuilt address within the 1023 characters that the parser accepts.
    if (path.size() > kMaxUrlLen - result.size())
        return -1;
    std::string decoded;
    const int32_t escapes = decode_to(path, true, decoded);
    result += decoded;
    trim_trailing_blanks(result);
    if (!emit(result, out, size))
        return -1;
    // 0 tells the caller that nothing changed. Otherwise the result is positive: the number of
    // escapes decoded, or 1 when the change lay elsewhere, such as removed user information.
    if (result == std::string_view(text, len))
        return 0;
    return escapes > 0 ? escapes : 1;
}

// ---- Special layouts and tests ---------------------------------------------

int32_t mw_parse_lumo_vod_url(const char *text, int32_t /*reserved*/, uint8_t *gcid_out, uint8_t *cid_out,
                              uint64_t *size_out, char *name_out, uint32_t name_size)
{
    if (text == nullptr || gcid_out == nullptr || cid_out == nullptr || size_out == nullptr ||
        name_out == nullptr || name_size == 0)
        return -1;
    const std::string_view t(text);
    if (!t.starts_with("http://"))
        return -1;

    size_t at = 7;
    // The next "/"-ended segment of at most max_len characters.
    auto segment = [&](size_t max_len, std::string_view *seg) {
        // at is advanced behind the slash only on success, so the calls below must stay in the
        // order of the layout: host, directory, two ids, size. A segment that is too long stops
        // the parse.
        const size_t end = t.find('/', at);
        if (end == npos || end - at > max_len)
            return false;
        *seg = t.substr(at, end - at);
        at = end + 1;
        return true;
    };
    std::string_view host, dir, gcid_text, cid_text, size_text;
    if (!segment(127, &host) || !segment(255, &dir) || !segment(MW_CID_TEXT_LEN, &gcid_text) ||
        !segment(MW_CID_TEXT_LEN, &cid_text) || !segment(40, &size_text))
        return -1;
    // At least one more slash has to follow the size segment; the name is then whatever stands
    // behind the last slash of the text.
    if (t.find('/', at) == npos)
        return -1;
    const std::string_view name = t.substr(t.rfind('/') + 1);
    if (name.empty() || name.size() > kMaxFileNameLen || name.size() + 1 > name_size)
        return -1;

    // Ids are decoded into local buffers first. The caller's outputs are written after the last
    // check, so a refused address leaves them as they were.
    uint8_t gcid[CID_SIZE];
    uint8_t cid[CID_SIZE];
    int32_t rc = mw_string_to_cid(std::string(gcid_text).c_str(), gcid);
    if (rc != 0)
        return rc;
    rc = mw_string_to_cid(std::string(cid_text).c_str(), cid);
    if (rc != 0)
        return rc;

    // The size's leading hexadecimal digits; more than 16 of them do not fit
    // 64 bits and the address is refused rather than given a wrapped size.
    size_t digits = 0;
    while (digits < size_text.size() && is_hex(size_text[digits]))
        ++digits;
    if (digits > 16)
        return -1;
    std::memcpy(gcid_out, gcid, CID_SIZE);
    std::memcpy(cid_out, cid, CID_SIZE);
    // "1F4" is read as 1, 31, 500. A size segment that does not start with a hexadecimal digit
    // still succeeds and leaves size_out unchanged, so callers should set it beforehand.
    if (digits > 0) {
        uint64_t value = 0;
        for (size_t i = 0; i < digits; ++i)
            value = value << 4 | static_cast<uint64_t>(hex_value(size_text[i]));
        *size_out = value;
    }
    emit(name, name_out, name_size);
    return 0;
}

int32_t mw_get_cid_filesize_from_lan_url(const char *text, uint8_t *cid_out, uint64_t *size_out)
{
    if (text == nullptr || cid_out == nullptr || size_out == nullptr)
        return -1;
    const std::string_view t(text);
    const size_t last_slash = t.rfind('/');
    if (last_slash == npos)
        return -1;
    const std::string_view tail = t.substr(last_slash + 1);
    // The last segment has the form id, "_", decimal size, extension. The length test comes first,
    // so indexing the underscore stays inside the text.
    if (tail.size() < MW_CID_TEXT_LEN + 2 || tail[MW_CID_TEXT_LEN] != '_')
        return -1;
    const std::string id_text(tail.substr(0, MW_CID_TEXT_LEN));
    uint8_t cid[CID_SIZE];
    if (mw_string_to_cid(id_text.c_str(), cid) != 0)
        return -1;

    // The search starts behind the underscore, so the digits lie between it and the first dot. An
    // address without an extension is refused.
    const size_t dot = tail.find('.', MW_CID_TEXT_LEN + 1);
    if (dot == npos)
        return -1;
    const std::string digits(tail.substr(MW_CID_TEXT_LEN + 1, dot - MW_CID_TEXT_LEN - 1));
    // A size beyond 64 bits is refused rather than wrapped.
    uint64_t size = 0;
    if (mw_str_to_u64_checked(digits.c_str(), static_cast<uint32_t>(digits.size()), &size) != 0)
        return -1;
    if (iequals(tail.substr(dot), ".png"))
        return -1;

    std::memcpy(cid_out, cid, CID_SIZE);
    *size_out = size;
    return 0;
}

int32_t mw_check_if_in_nat_url(const char *text)
{
    if (text == nullptr)
        return 0;
    URL_OBJECT obj;
    if (mw_url_to_object(text, static_cast<uint32_t>(strnlen(text, kMaxUrlLen + 1)), &obj) != 0)
        return 0;
    // The loopback address is tested by its text before the general test. Both work on the host as
    // written: a host name gives 0, since it is not resolved.
    if (std::strcmp(obj.host, "127.0.0.1") == 0)
        return 1;
    return mw_check_if_in_nat_host(obj.host);
}

int32_t mw_check_if_in_nat_host(const char *host)
{
    uint32_t addr = 0;
    if (!parse_dotted(host, &addr))
        return 0;
    return mw_is_in_nat(addr) == 1 ? 1 : 0;
}

int32_t mw_get_url_hash_value(const void *data, uint32_t len, uint32_t *hash_out)
{
    if (data == nullptr || len == 0 || hash_out == nullptr)
        return -1;
    const auto *bytes = static_cast<const int8_t *>(data);
    uint32_t h = 0;
    for (uint32_t i = 0; i < len; ++i) {
        // Bytes are added as signed values, so 0xE4 counts as -28; reading them as unsigned would
        // change the hash of non-ASCII text. For "ab" h is 97, then 97 * 16 + 98 = 1650.
        h = (h << 4) + static_cast<uint32_t>(static_cast<int32_t>(bytes[i]));
        const uint32_t high = h & 0xF0000000u;
        if (high != 0)
            h ^= high >> 24;
        // The top four bits were folded into the low part and are now cleared, so the next shift
        // by four loses nothing.
        h &= ~high;
    }
    *hash_out = h & 0x7FFFFFFFu;
    return 0;
}

int32_t mw_get_url_sum(const char *text, uint32_t len, int32_t *sum_out)
{
    if (text == nullptr || len == 0 || sum_out == nullptr || strnlen(text, len) < len)
        return -1;
    // The bytes are signed here as well: "ab" sums to 195, and a byte such as 0xE4 lowers the sum
    // by 28.
    int32_t sum = 0;
    for (uint32_t i = 0; i < len; ++i)
        sum += static_cast<int8_t>(text[i]);
    *sum_out = sum;
    return 0;
}
