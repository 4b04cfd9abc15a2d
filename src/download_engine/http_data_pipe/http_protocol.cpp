// HTTP requests and response headers of the download engine.
//
// Requests are assembled block by block in the order servers have always
// seen them (request line, Host block, range block, referrer, User-Agent to
// Cookie, empty line), then copied into the caller's reusable buffer.
// Response headers are parsed in place: every scan is bounded by the held
// bytes of the buffer, never by a terminator, so a buffer that is full or
// holds zero bytes inside the header is parsed safely.
#include "download_engine/http_data_pipe/http_protocol.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "common/common/base64.h"
#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "common/common/settings.h"
#include "common/interface/device_info.h"
#include "common/interface/os_mem.h"

const char *const g_http_head_field_name[HTTP_HEAD_FIELD_COUNT] = {
    "Content-Type", "Transfer-Encoding", "Location", "location", "Content-Range", "Content-Length",
    "Accept-Ranges", "Content-Disposition", "Connection", "Last-Modified", "Set-Cookie", "Content-Encoding",
};

namespace {

// ---- Shared helpers ---------------------------------------------------------

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_control(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
}

bool has_control(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), is_control);
}

std::string_view view_of(const char *text)
{
    return text != nullptr ? std::string_view(text) : std::string_view();
}

bool starts_with_nocase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    return mw_strnicmp(text.data(), prefix.data(), static_cast<uint32_t>(prefix.size())) == 0;
}

std::string_view trim_front(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string_view trim_back(std::string_view s)
{
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view trim(std::string_view s)
{
    return trim_back(trim_front(s));
}

// First occurrence of pattern in [begin, end), or null.
const char *find_bytes(const char *begin, const char *end, std::string_view pattern)
{
    if (begin == nullptr || end <= begin || pattern.empty())
        return nullptr;
    const std::string_view hay(begin, static_cast<size_t>(end - begin));
    const size_t at = hay.find(pattern);
    return at == std::string_view::npos ? nullptr : begin + at;
}

// A length field (Content-Length, the total of Content-Range): a decimal
// number is taken; text that is not one leaves the field absent, as a
// malformed line is ignored; digits past 64 bits are refused
// (HTTP_ERR_BAD_HEADER_NUMBER): such a length comes only from a broken or
// hostile answer, and neither a wrapped nor a clipped value is the server's.
int32_t read_length(std::string_view text, uint64_t *length, int32_t *has_length)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return SUCCESS;
    uint64_t value = 0;
    if (mw_str_to_u64_checked(text.data(), static_cast<uint32_t>(text.size()), &value) != SUCCESS)
        return HTTP_ERR_BAD_HEADER_NUMBER;
    *length = value;
    *has_length = 1;
    return SUCCESS;
}

// ---- Requests -----------------------------------------------------------------

constexpr std::string_view kHttpProtocolCookiePrefix = "Cookie:";

// A cookie may carry the line end it was stored with ("\r\n" or "\n") and
// nothing else below 0x20.
bool cookie_is_safe(std::string_view cookie)
{
    if (!cookie.empty() && cookie.back() == '\n') {
        cookie.remove_suffix(1);
        if (!cookie.empty() && cookie.back() == '\r')
            cookie.remove_suffix(1);
    }
    return !has_control(cookie);
}

// "Cookie: TE=<os>,<w>x<h>&<ui version>&<device name>&<hardware>&peerid=<id>"
// without its line end.
int32_t device_cookie_line(std::string *line)
{
    char os[256] = {};
    int32_t ret = mw_get_os(os, sizeof os);
    if (ret != SUCCESS)
        return ret;
    int32_t width = 0;
    int32_t height = 0;
    ret = mw_get_screen_size(&width, &height);
    if (ret != SUCCESS)
        return ret;
    char ui_version[SETTINGS_TEXT_SIZE] = "0";
    settings_get_str_item("system.ui_version", ui_version);
    char device_name[256] = {};
    mw_get_device_name(device_name, sizeof device_name);
    char hardware[256] = {};
    mw_get_hardware_version(hardware, sizeof hardware);
    // The fallback id is still an id to send while the real one is not known.
    char peerid[MW_PEERID_LEN + 1] = {};
    get_peerid(peerid, sizeof peerid);

    line->append("Cookie: TE=").append(os).append(",");
    line->append(std::to_string(width)).append("x").append(std::to_string(height));
    line->append("&").append(ui_version);
    line->append("&").append(device_name);
    line->append("&").append(hardware);
    line->append("&peerid=").append(peerid);
    return SUCCESS;
}

// The form-encoded look: a "=" at or after the body's second byte, and a
// "&" somewhere after that "=".
bool looks_form_encoded(const char *body, uint32_t len)
{
    if (body == nullptr || len < 2)
        return false;
    const std::string_view text(body + 1, len - 1);
    const size_t eq = text.find('=');
    return eq != std::string_view::npos && text.find('&', eq + 1) != std::string_view::npos;
}

// RFC 9110 token characters.
bool is_token_char(char c)
{
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F)
        return false;
    return std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
}

bool header_line_is_safe(std::string_view line)
{
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    const std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), is_token_char))
        return false;
    const std::string_view value = line.substr(colon + 1);
    return std::none_of(value.begin(), value.end(), [](char c) { return c != '\t' && is_control(c); });
}

}  // namespace

bool http_header_lines_are_safe(const char *text, uint32_t len)
{
    if (len == 0)
        return true;
    if (text == nullptr)
        return false;
    std::string_view rest(text, len);
    while (!rest.empty()) {
        const size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!header_line_is_safe(line))
            return false;
    }
    return true;
}

int32_t http_create_request(char **buffer, uint32_t *buffer_size, const char *path, const char *referrer,
                            const char *host, uint32_t port, const char *user, const char *password,
                            const char *cookie, uint64_t range_start, uint64_t range_end, int32_t is_browser,
                            int32_t is_post, const char *post_data, uint32_t post_data_len,
                            uint32_t *request_len, int32_t accept_gzip, int32_t send_gzip,
                            uint64_t post_content_len, const char *extra_headers)
{
    if (buffer == nullptr || buffer_size == nullptr || request_len == nullptr || path == nullptr ||
        host == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    const std::string_view path_text(path);
    const std::string_view host_text(host);
    const std::string_view referrer_text = view_of(referrer);
    const std::string_view user_text = view_of(user);
    const std::string_view password_text = view_of(password);
    const std::string_view cookie_text = view_of(cookie);
    const std::string_view extra_text = view_of(extra_headers);
    const uint32_t body_len = is_post ? post_data_len : 0;
    if (path_text.empty() || host_text.empty() || (body_len > 0 && post_data == nullptr))
        return MW_ERR_INVALID_ARGUMENT;

    // Texts from addresses, servers and callers must not be able to end a
    // header line: a decoded "%0D%0A" would otherwise forge headers.
    if (has_control(path_text) || has_control(host_text) || has_control(referrer_text) ||
        has_control(user_text) || has_control(password_text) || !cookie_is_safe(cookie_text) ||
        !http_header_lines_are_safe(extra_text.data(), static_cast<uint32_t>(extra_text.size())))
        return HTTP_ERR_REQUEST_UNSAFE_TEXT;
    if (path_text.size() > HTTP_REQUEST_PATH_MAX)
        return HTTP_ERR_REQUEST_PATH_TOO_LONG;
    if (referrer_text.size() > HTTP_REFERER_MAX)
        return HTTP_ERR_REQUEST_FIELD_TOO_LONG;
    const bool has_credentials = !user_text.empty() && !password_text.empty();
    if (has_credentials && user_text.size() + 1 + password_text.size() > HTTP_CREDENTIALS_MAX)
        return HTTP_ERR_REQUEST_FIELD_TOO_LONG;
    const bool open_end = range_end == 0 || range_end == HTTP_RANGE_NONE;
    if (!is_post && range_start != HTTP_RANGE_NONE && !open_end && range_end <= range_start)
        return MW_ERR_INVALID_ARGUMENT;

    std::string head;
    head.reserve(512);

    // Request line.
    head.append(is_post ? "POST " : "GET ").append(path_text).append(" HTTP/1.1\r\n");

    // Host block.
    const size_t host_block_start = head.size();
    head.append("Host: ").append(host_text);
    if (port != 80)
        head.append(":").append(std::to_string(port));
    head.append("\r\n");
    if (has_credentials) {
        std::string credentials;
        credentials.append(user_text).append(":").append(password_text);
        char encoded[256] = {};
        const int32_t ret = mw_base64_encode(reinterpret_cast<const uint8_t *>(credentials.data()),
                                             static_cast<int32_t>(credentials.size()), encoded, sizeof encoded);
        if (ret != SUCCESS)
            return ret;
        head.append("Authorization: Basic ").append(encoded).append("\r\n");
    }
    if (head.size() - host_block_start >= HTTP_HOST_BLOCK_SIZE)
        return HTTP_ERR_REQUEST_FIELD_TOO_LONG;

    // Range block.
    if (is_post) {
        head.append("Content-Length: ").append(std::to_string(post_content_len)).append("\r\n");
        head.append(looks_form_encoded(post_data, body_len) ? "Content-Type: application/x-www-form-urlencoded\r\n"
                                                             : "Content-Type: application/octet-stream\r\n");
    } else if (range_start != HTTP_RANGE_NONE) {
        head.append("Range: bytes=").append(std::to_string(range_start)).append("-");
        if (!open_end)
            head.append(std::to_string(range_end - 1));
        head.append("\r\n");
    }

    // Referrer block.
    if (!referrer_text.empty())
        head.append("Referer: ").append(referrer_text).append("\r\n");

    // User-Agent to Cookie.
    head.append("User-Agent: ").append(HTTP_USER_AGENT).append("\r\n");
    head.append("Connection: Keep-Alive\r\nAccept: */*\r\n");
    if (is_browser) {
        if (accept_gzip)
            head.append("Accept-Encoding: gzip,deflate\r\n");
        if (is_post && send_gzip)
            head.append("Content-Encoding: gzip\r\n");
    }
    const bool write_device_cookie = is_browser || !cookie_text.empty();
    if (write_device_cookie) {
        std::string line;
        const int32_t ret = device_cookie_line(&line);
        if (ret != SUCCESS)
            return ret;
        head.append(line);

        // The resource's cookie goes on the same line: its text after the
        // first "Cookie:", less one leading space.
        std::string_view rest = cookie_text;
        const size_t prefix = rest.find(kHttpProtocolCookiePrefix);
        if (prefix != std::string_view::npos)
            rest.remove_prefix(prefix + kHttpProtocolCookiePrefix.size());
        if (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        if (!rest.empty()) {
            head.append("&").append(rest);
            if (rest.back() != '\n')
                head.append("\r\n");
        } else {
            head.append("\r\n");
        }
    }
    if (!extra_text.empty()) {
        head.append(extra_text);
        if (extra_text.back() != '\n')
            head.append("\r\n");
    }

    head.append("\r\n");

    const uint64_t needed = uint64_t{head.size()} + body_len + 1;
    if (needed > UINT32_MAX)
        return MW_ERR_INVALID_ARGUMENT;
    const auto needed32 = static_cast<uint32_t>(needed);

    if (*buffer != nullptr && *buffer_size >= needed32) {
        std::memset(*buffer, 0, *buffer_size);
    } else {
        // A first buffer is kept for later requests, so it starts at a size
        // most requests fit in; a grown one is exactly as large as needed.
        const uint32_t size = *buffer != nullptr ? needed32 : std::max(needed32, HTTP_REQUEST_MIN_BUFFER);
        if (*buffer != nullptr) {
            mw_free(*buffer);
            *buffer = nullptr;
            *buffer_size = 0;
        }
        void *block = nullptr;
        const int32_t ret = mw_malloc(size, &block);
        if (ret != SUCCESS)
            return ret;
        if (block == nullptr)
            return MW_ERR_OUT_OF_MEMORY;
        std::memset(block, 0, size);
        *buffer = static_cast<char *>(block);
        *buffer_size = size;
    }
    std::memcpy(*buffer, head.data(), head.size());
    if (body_len > 0)
        std::memcpy(*buffer + head.size(), post_data, body_len);
    *request_len = static_cast<uint32_t>(head.size()) + body_len;
    return SUCCESS;
}

// ---- Response header ------------------------------------------------------------

namespace {

bool buffer_is_usable(const HTTP_RESPN_HEADER *header)
{
    return header != nullptr && header->buffer != nullptr && header->held <= header->buffer_size;
}

// The part of the buffer that holds the header: from the first "HTTP/" to
// the end of the header once it is known, else to the end of the held bytes.
// False when the record has no usable buffer.
bool header_region(const HTTP_RESPN_HEADER *header, const char **begin, const char **end)
{
    if (!buffer_is_usable(header))
        return false;
    const char *b = header->buffer;
    const char *e = b + header->held;
    if (header->body_start != nullptr && header->body_start >= b && header->body_start <= e)
        e = header->body_start;
    const char *http = find_bytes(b, e, "HTTP/");
    *begin = http != nullptr ? http : b;
    *end = e;
    return true;
}

// Locates a value in the header: the first non-blank byte after the first
// marker. Its recorded length is that of the parsed value, kept inside the
// header. False when the marker is not in the header.
bool locate_value(const HTTP_RESPN_HEADER *header, std::string_view marker, size_t value_len,
                  const char **marker_at, const char **value_at, uint32_t *len)
{
    const char *begin = nullptr;
    const char *end = nullptr;
    if (!header_region(header, &begin, &end))
        return false;
    const char *m = find_bytes(begin, end, marker);
    if (m == nullptr)
        return false;
    const char *v = m + marker.size();
    while (v < end && is_blank(*v))
        ++v;
    *marker_at = m;
    *value_at = v;
    *len = static_cast<uint32_t>(std::min(value_len, static_cast<size_t>(end - v)));
    return true;
}

void record_text(const HTTP_RESPN_HEADER *header, std::string_view marker, std::string_view value,
                 const char **field, uint32_t *field_len)
{
    if (value.empty())
        return;
    const char *m = nullptr;
    const char *v = nullptr;
    uint32_t len = 0;
    if (locate_value(header, marker, value.size(), &m, &v, &len)) {
        *field = v;
        *field_len = len;
    }
}

// The Content-Disposition file name: after "filename=" and its blanks, a
// quoted name to its closing quote (at most 504 characters), else the text
// up to ";".
void record_file_name(HTTP_RESPN_HEADER *header, std::string_view value)
{
    constexpr std::string_view kKey = "filename=";
    const size_t key = value.find(kKey);
    if (key == std::string_view::npos)
        return;
    std::string_view name = trim_front(value.substr(key + kKey.size()));
    const bool quoted = !name.empty() && name.front() == '"';
    if (quoted) {
        name.remove_prefix(1);
        name = name.substr(0, name.find('"'));
        name = name.substr(0, HTTP_FILE_NAME_MAX);
    } else {
        name = name.substr(0, name.find(';'));
    }
    if (name.empty())
        return;

    // The name is recorded where the first "filename=" of the header puts
    // it, its opening quote skipped, and kept inside the header.
    const char *m = nullptr;
    const char *v = nullptr;
    uint32_t len = 0;
    if (!locate_value(header, kKey, 0, &m, &v, &len))
        return;
    const char *begin = nullptr;
    const char *end = nullptr;
    header_region(header, &begin, &end);
    if (quoted && v < end && *v == '"')
        ++v;
    len = static_cast<uint32_t>(std::min(name.size(), static_cast<size_t>(end - v)));
    header->file_name = v;
    header->file_name_len = len;
}

// The cookie of the first Set-Cookie line, recorded from the "Cookie:" of
// its "Set-Cookie:" to the end of its value so that it can be sent back as
// a Cookie line. Later Set-Cookie lines are not taken: recording across
// them would send their names and line ends back inside the Cookie line.
void record_cookie(HTTP_RESPN_HEADER *header, std::string_view value)
{
    constexpr std::string_view kMarker = "\r\nSet-Cookie:";
    if (header->cookie != nullptr || value.empty())
        return;
    const char *m = nullptr;
    const char *v = nullptr;
    uint32_t len = 0;
    if (!locate_value(header, kMarker, value.size(), &m, &v, &len))
        return;
    const char *cookie = m + std::string_view("\r\nSet-").size();
    header->cookie = cookie;
    header->cookie_len = static_cast<uint32_t>(v - cookie) + len;
}

// Field values that are compared with a token ("text/html", "chunked",
// "bytes", "close") are compared without regard to case, as HTTP defines
// these tokens.
// 0, or HTTP_ERR_BAD_HEADER_NUMBER for a length past 64 bits.
int32_t apply_field(HTTP_RESPN_HEADER *header, int32_t index, std::string_view value)
{
    switch (index) {
    case HTTP_FIELD_CONTENT_TYPE:
        header->is_not_html = starts_with_nocase(trim_front(value), "text/html") ? 0 : 1;
        break;
    case HTTP_FIELD_TRANSFER_ENCODING:
        if (starts_with_nocase(trim_front(value), "chunked"))
            header->is_chunked = 1;
        break;
    case HTTP_FIELD_LOCATION:
        record_text(header, "\r\nLocation:", trim(value), &header->location, &header->location_len);
        break;
    case HTTP_FIELD_LOCATION_LOWER:
        record_text(header, "\r\nlocation:", trim(value), &header->location, &header->location_len);
        break;
    case HTTP_FIELD_CONTENT_RANGE: {
        const std::string_view v = trim_back(value);
        const size_t slash = v.rfind('/');
        if (slash == std::string_view::npos)
            break;
        return read_length(v.substr(slash + 1), &header->entity_length, &header->has_entity_length);
    }
    case HTTP_FIELD_CONTENT_LENGTH:
        return read_length(trim(value), &header->content_length, &header->has_content_length);
    case HTTP_FIELD_ACCEPT_RANGES:
        if (!starts_with_nocase(trim_front(value), "bytes"))
            header->accept_ranges = 0;
        break;
    case HTTP_FIELD_CONTENT_DISPOSITION:
        record_file_name(header, trim(value));
        break;
    case HTTP_FIELD_CONNECTION:
        if (starts_with_nocase(trim_front(value), "close"))
            header->keep_alive = 0;
        break;
    case HTTP_FIELD_LAST_MODIFIED:
        record_text(header, "\r\nLast-Modified:", trim(value), &header->last_modified,
                    &header->last_modified_len);
        break;
    case HTTP_FIELD_SET_COOKIE:
        record_cookie(header, trim(value));
        break;
    case HTTP_FIELD_CONTENT_ENCODING:
        record_text(header, "\r\nContent-Encoding:", trim(value), &header->content_encoding,
                    &header->content_encoding_len);
        break;
    default:
        break;
    }
    return SUCCESS;
}

// Index of a field name: an exact match first, so that "location" selects
// its own entry, then a match without regard to case; -1 for other names.
int32_t field_index_of(std::string_view name)
{
    for (int32_t i = 0; i < HTTP_HEAD_FIELD_COUNT; ++i) {
        if (name == g_http_head_field_name[i])
            return i;
    }
    for (int32_t i = 0; i < HTTP_HEAD_FIELD_COUNT; ++i) {
        const std::string_view known(g_http_head_field_name[i]);
        if (name.size() == known.size() && starts_with_nocase(name, known))
            return i;
    }
    return -1;
}

// End of the line starting at pos: a line feed not followed by a space or a
// tab (those continue the line), or the end of the header.
const char *line_end(const char *pos, const char *end)
{
    for (const char *p = pos; p < end; ++p) {
        if (*p == '\n' && (p + 1 == end || (p[1] != ' ' && p[1] != '\t')))
            return p;
    }
    return end;
}

// Puts every parsed field back to its reset value; the buffer fields stay.
void clear_fields(HTTP_RESPN_HEADER *header)
{
    HTTP_RESPN_HEADER cleared;
    cleared.buffer = header->buffer;
    cleared.buffer_size = header->buffer_size;
    cleared.held = header->held;
    cleared.release_buffer = header->release_buffer;
    *header = cleared;
}

int32_t shift_down(HTTP_RESPN_HEADER *header, uint32_t from, uint32_t count)
{
    char *b = header->buffer;
    const uint32_t old_held = header->held;
    std::memmove(b + from, b + from + count, old_held - from - count);
    header->held = old_held - count;
    std::memset(b + header->held, 0, count);
    return SUCCESS;
}

}  // namespace

int32_t http_parse_header(HTTP_RESPN_HEADER *header)
{
    if (!buffer_is_usable(header))
        return MW_ERR_INVALID_ARGUMENT;
    const char *b = header->buffer;
    const char *e = b + header->held;
    const char *http = find_bytes(b, e, "HTTP/");
    if (http == nullptr)
        return HTTP_ERR_HEADER_INCOMPLETE;

    // The first blank line ends the header, whether written with CR LF or
    // with bare line feeds.
    const char *crlf = find_bytes(http, e, "\r\n\r\n");
    const char *lf = find_bytes(http, e, "\n\n");
    const char *header_end = nullptr;
    if (crlf != nullptr)
        header_end = crlf + 4;
    if (lf != nullptr && (header_end == nullptr || lf + 2 < header_end))
        header_end = lf + 2;
    if (header_end == nullptr)
        return HTTP_ERR_HEADER_INCOMPLETE;

    clear_fields(header);
    header->body_start = header_end;
    header->body_held = static_cast<uint32_t>(e - header_end);

    const char *status_end = line_end(http, header_end);
    char status_line[HTTP_STATUS_LINE_MAX + 1] = {};
    std::memcpy(status_line, http, std::min<size_t>(static_cast<size_t>(status_end - http), HTTP_STATUS_LINE_MAX));
    int32_t code = 0;
    const int32_t ret = http_parse_header_get_status_code(status_line, &code);
    if (ret != SUCCESS)
        return ret;
    header->status_code = code;

    char line[HTTP_HEADER_LINE_MAX + 1];
    for (const char *pos = status_end + 1; pos < header_end;) {
        const char *end = line_end(pos, header_end);
        const size_t len = std::min<size_t>(static_cast<size_t>(end - pos), HTTP_HEADER_LINE_MAX);
        std::memcpy(line, pos, len);
        line[len] = '\0';
        // A zero byte inside the line ends it here, as for any text line.
        size_t text_len = std::strlen(line);
        if (text_len > 0 && line[text_len - 1] == '\r')
            line[--text_len] = '\0';
        // Malformed lines are skipped; a length past 64 bits refuses the
        // whole header.
        if (text_len > 0 && http_parse_header_one_line(header, line) == HTTP_ERR_BAD_HEADER_NUMBER) {
            clear_fields(header);
            return HTTP_ERR_BAD_HEADER_NUMBER;
        }
        pos = end + 1;
    }
    return SUCCESS;
}

int32_t http_parse_header_get_status_code(const char *status_line, int32_t *code)
{
    if (status_line == nullptr || code == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    const char *http = std::strstr(status_line, "HTTP");
    if (http == nullptr)
        return HTTP_ERR_BAD_STATUS_LINE;
    const char *space = std::strchr(http, ' ');
    if (space == nullptr)
        return HTTP_ERR_BAD_STATUS_LINE;
    const char *start = space + 1;
    const char *end = start;
    while (*end != '\0' && *end != ' ' && *end != '\r')
        ++end;
    if (end == start)
        return HTTP_ERR_BAD_STATUS_LINE;
    const auto len = std::min<size_t>(static_cast<size_t>(end - start), HTTP_STATUS_TEXT_MAX);
    uint64_t value = 0;
    if (mw_str_to_u64(start, static_cast<uint32_t>(len), &value) != SUCCESS || value == 0)
        return HTTP_ERR_BAD_STATUS_CODE;
    *code = static_cast<int32_t>(value);  // at most 9 digits
    return SUCCESS;
}

int32_t http_parse_header_one_line(HTTP_RESPN_HEADER *header, char *line)
{
    if (header == nullptr || line == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    const char *colon = std::strchr(line, ':');
    if (colon == nullptr || colon == line || colon[1] == '\0')
        return HTTP_ERR_BAD_HEADER_LINE;
    const int32_t index = field_index_of(std::string_view(line, static_cast<size_t>(colon - line)));
    if (index < 0)
        return SUCCESS;
    return http_parse_header_field_value(header, index, colon + 1);
}

int32_t http_parse_header_field_value(HTTP_RESPN_HEADER *header, int32_t field_index, const char *value)
{
    if (header == nullptr || value == nullptr || field_index < 0 || field_index >= HTTP_HEAD_FIELD_COUNT)
        return MW_ERR_INVALID_ARGUMENT;
    const std::string_view text(value, strnlen(value, HTTP_HEADER_LINE_MAX));
    return apply_field(header, field_index, text);
}

int32_t http_reset_respn_header(HTTP_RESPN_HEADER *header)
{
    if (header == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (header->buffer != nullptr && header->release_buffer != nullptr)
        header->release_buffer(header->buffer);
    *header = HTTP_RESPN_HEADER{};
    return SUCCESS;
}

int32_t http_header_discard_excrescent(HTTP_RESPN_HEADER *header)
{
    if (!buffer_is_usable(header))
        return MW_ERR_INVALID_ARGUMENT;
    constexpr std::string_view kHttp = "HTTP/";
    const char *b = header->buffer;
    const char *e = b + header->held;
    const char *http = find_bytes(b, e, kHttp);
    uint32_t keep_from = header->held;
    if (http != nullptr) {
        keep_from = static_cast<uint32_t>(http - b);
    } else {
        // A status line split by the receive may have its first bytes at
        // the end; those are kept so that the next bytes complete it.
        for (size_t n = std::min<size_t>(kHttp.size() - 1, header->held); n > 0; --n) {
            if (std::memcmp(e - n, kHttp.data(), n) == 0) {
                keep_from = header->held - static_cast<uint32_t>(n);
                break;
            }
        }
    }
    if (keep_from > 0)
        shift_down(header, 0, keep_from);
    return SUCCESS;
}

int32_t http_header_discard_cookies(HTTP_RESPN_HEADER *header)
{
    if (!buffer_is_usable(header))
        return MW_ERR_INVALID_ARGUMENT;
    constexpr std::string_view kSetCookie = "Set-Cookie:";
    uint32_t from = 0;
    for (;;) {
        const char *b = header->buffer;
        const char *e = b + header->held;
        // Only a line that starts with "Set-Cookie:" is removed.
        const char *start = nullptr;
        if (from == 0 && header->held >= kSetCookie.size() && std::memcmp(b, kSetCookie.data(), kSetCookie.size()) == 0)
            start = b;
        if (start == nullptr) {
            const char *m = find_bytes(b + from, e, "\nSet-Cookie:");
            if (m == nullptr)
                break;
            start = m + 1;
        }
        // A line whose end has not arrived yet stays until it is complete.
        const char *end = find_bytes(start, e, "\n");
        if (end == nullptr)
            break;
        const auto at = static_cast<uint32_t>(start - b);
        shift_down(header, at, static_cast<uint32_t>(end + 1 - start));
        from = at > 0 ? at - 1 : 0;
    }
    return SUCCESS;
}
