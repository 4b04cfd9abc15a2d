// HTTP resources: the address of one HTTP source with what its answers taught
// the engine (redirect target, cookie, file name, size, range support).
#include <cstring>
#include <string>
#include <string_view>

#include "common/common/errcode.h"
#include "common/common/settings.h"
#include "common/interface/os_fs.h"
#include "common/interface/os_mem.h"
#include "download_engine/http_data_pipe/http_data_pipe.h"

namespace {

// The test covers tab, CR, LF, an embedded zero byte and 0x7F. Bytes from 0x80 up pass, so UTF-8
// text is accepted, and so is an empty text.
bool has_control_byte(std::string_view text)
{
    // The loop variable must stay unsigned: as a signed char, a byte such as 0xE4 would be
    // negative and count as below 0x20.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// Gives null both for a null pointer and for another resource type, so callers need a single test.
// The cast back relies on head lying at the very start of HTTP_RESOURCE, because
// http_resource_create hands out the address of head.
struct HTTP_RESOURCE *as_http(RESOURCE *resource)
{
    if (resource == nullptr || resource->type != HTTP_RESOURCE)
        return nullptr;
    return reinterpret_cast<struct HTTP_RESOURCE *>(resource);
}

bool is_http_type(int32_t type) { return type == MW_URL_TYPE_HTTP || type == MW_URL_TYPE_HTTPS; }

}  // namespace

int32_t init_http_resource_module() { return SUCCESS; }
int32_t uninit_http_resource_module() { return SUCCESS; }

// On success the caller owns the resource and ends it with http_resource_destroy; on an error
// *resource is left as it was. A bad address is an error, but a bad referrer is merely dropped.
int32_t http_resource_create(const char *url, uint32_t url_len, const char *ref_url, uint32_t ref_len,
                             int32_t is_origin, RESOURCE **resource)
{
    if (resource == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // The strnlen test refuses a zero byte inside the given length: with url_len 10 and a zero at
    // index 4 it yields 4, which is below 10. It reads at most url_len bytes, so the text needs no
    // terminator.
    if (url == nullptr || url_len == 0 || url_len >= HTTP_URL_MAX || strnlen(url, url_len) < url_len)
        return HTTP_PIPE_ERR_BAD_URL;
    URL_OBJECT parsed;
    if (mw_url_to_object(url, url_len, &parsed) != 0 || !is_http_type(parsed.type))
        return HTTP_PIPE_ERR_BAD_URL;
    auto *res = new (std::nothrow) struct HTTP_RESOURCE;
    if (res == nullptr)
        return MW_ERR_OUT_OF_MEMORY;
    init_resource_info(&res->head, HTTP_RESOURCE);
    res->url = parsed;
    if (ref_url != nullptr && ref_len > 0 && ref_len < HTTP_URL_MAX && strnlen(ref_url, ref_len) == ref_len) {
        URL_OBJECT ref;
        // The referrer goes into a request line: kept only when it is an
        // address and cannot split the line.
        if (mw_url_to_object(ref_url, ref_len, &ref) == 0 && !has_control_byte({ref_url, ref_len}))
            res->ref_url.assign(ref_url, ref_len);
    }
    // Range support and keep-alive are presumed at first, like the defaults of accept_ranges and
    // keep_alive in HTTP_RESPN_HEADER.
    res->is_support_range = 1;
    res->is_keep_alive = 1;
    if (is_origin != 0) {
        res->is_origin = 1;
        res->head.level = 255;
    }
    *resource = &res->head;
    return SUCCESS;
}

// Every pointer obtained from the getters (address objects, referrer, cookie) points into the
// resource and dangles after this call.
int32_t http_resource_destroy(RESOURCE *resource)
{
    struct HTTP_RESOURCE *res = as_http(resource);
    if (res == nullptr)
        return HTTP_PIPE_ERR_WRONG_RESOURCE;
    uninit_resource_info(&res->head);
    // Deleting through the full type runs the destructors of the strings and of the redirect
    // object.
    delete res;
    return SUCCESS;
}

URL_OBJECT *http_resource_get_url_object(RESOURCE *resource)
{
    struct HTTP_RESOURCE *res = as_http(resource);
    if (res == nullptr || res->url.host[0] == '\0')
        return nullptr;
    return &res->url;
}

// The object still belongs to the resource, and a later successful http_resource_set_redirect_url
// frees it, so the pointer must not be kept across that call.
URL_OBJECT *http_resource_get_redirect_url_object(RESOURCE *resource)
{
    struct HTTP_RESOURCE *res = as_http(resource);
    return res != nullptr ? res->redirect_url.get() : nullptr;
}

const char *http_resource_get_ref_url(RESOURCE *resource)
{
    struct HTTP_RESOURCE *res = as_http(resource);
    return res != nullptr && !res->ref_url.empty() ? res->ref_url.c_str() : nullptr;
}

// The text includes its line end, as stored by http_resource_set_cookies, and the pointer holds
// until the cookie is next set or the resource is destroyed.
const char *http_resource_get_cookies(RESOURCE *resource)
{
    struct HTTP_RESOURCE *res = as_http(resource);
    return res != nullptr && !res->cookie.empty() ? res->cookie.c_str() : nullptr;
}

int32_t http_resource_is_support_range(RESOURCE *resource)
{
    struct HTTP_RESOURCE *res = as_http(resource);
    return res != nullptr ? res->is_support_range : 0;
}

int32_t http_resource_get_gzip(RESOURCE *resource)
{
    struct HTTP_RESOURCE *res = as_http(resource);
    return res != nullptr ? res->accept_gzip : 0;
}

int32_t http_resource_get_send_gzip(RESOURCE *resource)
{
    struct HTTP_RESOURCE *res = as_http(resource);
    return res != nullptr ? res->send_gzip : 0;
}

// A result of 0 does not tell a body length of 0 from a resource of another type.
uint64_t http_resource_get_post_content_len(RESOURCE *resource)
{
    struct HTTP_RESOURCE *res = as_http(resource);
    return res != nullptr ? res->post_content_len : 0;
}

int32_t http_resource_is_nimbo(RESOURCE *resource)
{
    struct HTTP_RESOURCE *res = as_http(resource);
    return res != nullptr ? res->is_nimbo : 0;
}

// Replaces the whole cookie and stores it with a line end: "a=1" becomes "a=1" plus CR LF, while
// "a=1" plus LF is kept as given. A refused text leaves the previous cookie in place.
int32_t http_resource_set_cookies(RESOURCE *resource, const char *text, uint32_t len)
{
    struct HTTP_RESOURCE *res = as_http(resource);
    if (res == nullptr)
        return HTTP_PIPE_ERR_WRONG_RESOURCE;
    // No cookie is a valid input: the mini HTTP client passes its caller's pointer and length even
    // when they are null and 0.
    if (text == nullptr || len == 0 || text[0] == '\0') {
        res->cookie.clear();
        return SUCCESS;
    }
    std::string_view value(text, strnlen(text, len));
    const bool ends_with_lf = !value.empty() && value.back() == '\n';
    std::string_view body = value;
    if (ends_with_lf) {
        // One line end at most is taken off before the check, so a second one stays in body and
        // gets the text refused.
        body.remove_suffix(1);
        if (!body.empty() && body.back() == '\r')
            body.remove_suffix(1);
    }
    // A cookie from a server is sent back in every request: one with control
    // bytes could forge header lines, so it is not taken.
    if (has_control_byte(body))
        return HTTP_ERR_REQUEST_UNSAFE_TEXT;
    res->cookie.assign(value);
    if (!ends_with_lf)
        res->cookie += "\r\n";
    return SUCCESS;
}

// All len bytes go to the check and are stored, with no stop at a zero byte as in the cookie
// setter. A refused text leaves the earlier lines unchanged.
int32_t http_resource_set_extra_headers(RESOURCE *resource, const char *text, uint32_t len)
{
    struct HTTP_RESOURCE *res = as_http(resource);
    if (res == nullptr)
        return HTTP_PIPE_ERR_WRONG_RESOURCE;
    if (text == nullptr || len == 0) {
        res->extra_headers.clear();
        return SUCCESS;
    }
    if (!http_header_lines_are_safe(text, len))
        return HTTP_ERR_REQUEST_UNSAFE_TEXT;
    res->extra_headers.assign(text, len);
    // A last line without its line end would run together with whatever follows it in the request.
    // back() is valid here because len is above 0.
    if (res->extra_headers.back() != '\n')
        res->extra_headers += "\r\n";
    return SUCCESS;
}

// Marks the resource as a POST even when len is 0, so a POST with an empty body is possible.
int32_t http_resource_set_post_content_len(RESOURCE *resource, uint64_t len)
{
    struct HTTP_RESOURCE *res = as_http(resource);
    if (res == nullptr)
        return HTTP_PIPE_ERR_WRONG_RESOURCE;
    res->post_content_len = len;
    res->is_post = 1;
    return SUCCESS;
}

int32_t http_resource_set_gzip(RESOURCE *resource, int32_t flag)
{
    struct HTTP_RESOURCE *res = as_http(resource);
    if (res == nullptr)
        return HTTP_PIPE_ERR_WRONG_RESOURCE;
    res->accept_gzip = flag;
    return SUCCESS;
}

int32_t http_resource_set_send_gzip(RESOURCE *resource, int32_t flag)
{
    struct HTTP_RESOURCE *res = as_http(resource);
    if (res == nullptr)
        return HTTP_PIPE_ERR_WRONG_RESOURCE;
    res->send_gzip = flag;
    return SUCCESS;
}

int32_t http_resource_set_nimbo(RESOURCE *resource, int32_t flag)
{
    struct HTTP_RESOURCE *res = as_http(resource);
    if (res == nullptr)
        return HTTP_PIPE_ERR_WRONG_RESOURCE;
    res->is_nimbo = flag;
    return SUCCESS;
}

int32_t http_resource_set_server_return_file_name(RESOURCE *resource, const char *name, uint32_t len)
{
    struct HTTP_RESOURCE *res = as_http(resource);
    if (res == nullptr)
        return HTTP_PIPE_ERR_WRONG_RESOURCE;
    if (name == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    std::string_view value(name, strnlen(name, len));
    // An overlong name is cut, not refused, and the control byte check then sees just the part
    // that is kept.
    if (value.size() > HTTP_SERVER_FILE_NAME_MAX)
        value = value.substr(0, HTTP_SERVER_FILE_NAME_MAX);
    if (has_control_byte(value))
        return HTTP_ERR_REQUEST_UNSAFE_TEXT;
    res->server_file_name.assign(value);
    return SUCCESS;
}

// An address that parses on its own is taken whole; anything else is resolved to a path on the
// resource's own address. The stored redirect is replaced on success alone, so a bad location
// keeps the earlier one.
int32_t http_resource_set_redirect_url(RESOURCE *resource, const char *location, uint32_t len)
{
    struct HTTP_RESOURCE *res = as_http(resource);
    if (res == nullptr)
        return HTTP_PIPE_ERR_WRONG_RESOURCE;
    if (location == nullptr || len == 0)
        return HTTP_PIPE_ERR_BAD_LOCATION;
    const std::string_view loc(location, strnlen(location, len));
    // The target goes into the next request line and Host line.
    if (loc.empty() || loc.size() >= HTTP_URL_MAX || has_control_byte(loc))
        return HTTP_PIPE_ERR_BAD_LOCATION;
    auto target = std::make_unique<URL_OBJECT>();
    const std::string text(loc);
    if (mw_url_to_object(text.c_str(), static_cast<uint32_t>(text.size()), target.get()) == 0) {
        // An https target is fetched over TLS by the pipe.
        res->redirect_url = std::move(target);
        return SUCCESS;
    }
    // Text with a scheme that did not parse must stop here, or it would be treated as a relative
    // path on the own host.
    if (loc.find("://") != std::string_view::npos)
        return HTTP_PIPE_ERR_BAD_LOCATION;
    std::string path;
    const size_t slash = loc.find('/');
    const size_t colon = loc.find(':');
    if (loc.front() == '/') {
        path = text;
    } else if (colon != std::string_view::npos && slash != std::string_view::npos && colon < slash) {
        path = text.substr(slash);
    } else {
        // Relative: after the own directory when the own address has a
        // query, else after "/".
        if (res->url.has_query != 0 && res->url.dir != nullptr && res->url.dir_len > 0)
            path.assign(res->url.dir, res->url.dir_len);
        else
            path = "/";
        // Nothing is inserted between the two parts: after "/", "x.zip" gives "/x.zip", while a
        // directory has to bring its own closing slash.
        path += text;
    }
    if (path.empty() || path.front() != '/')
        return HTTP_PIPE_ERR_BAD_LOCATION;
    *target = res->url;
    if (mw_url_object_set_path(target.get(), path.c_str(), static_cast<uint32_t>(path.size())) != 0)
        return HTTP_PIPE_ERR_BAD_LOCATION;
    // These two values were copied along with the own address; the new path has to start from step
    // 0.
    target->dir_convert_step = 0;
    target->file_name_convert_step = 0;
    res->redirect_url = std::move(target);
    return SUCCESS;
}

namespace {

// Decodes and checks a candidate; 1 with the name in buffer.
int32_t take_name(const std::string &name, const char *suffix, char *buffer, uint32_t size)
{
    // The terminator needs room too: a name of 9 bytes requires a size of at least 10.
    if (name.empty() || name.size() + 1 > size)
        return 0;
    // Zeroing the whole buffer also terminates the name before the decoder works on it in place.
    memset(buffer, 0, size);
    memcpy(buffer, name.data(), name.size());
    if (mw_decode_file_name(buffer, size, suffix) != 1)
        return 0;
    if (mw_is_file_name_valid(buffer) != 1) {
        buffer[0] = '\0';
        return 0;
    }
    return 1;
}

// The name is taken by its length, not up to a terminator. An address without a name gives an
// empty string, which take_name turns down, so the search moves on.
std::string file_name_of(const URL_OBJECT &url)
{
    if (url.file_name == nullptr || url.file_name_len == 0)
        return {};
    return std::string(url.file_name, url.file_name_len);
}

}  // namespace

// Tries candidates in order and returns 1 at the first that take_name accepts: the server's name
// if it is a binary file, then names from the redirect and the own address. With fallback equal to
// 1, names that are not binary files are considered as well.
int32_t http_resource_get_file_name(RESOURCE *resource, char *buffer, uint32_t size, int32_t fallback)
{
    struct HTTP_RESOURCE *res = as_http(resource);
    if (res == nullptr || buffer == nullptr || size == 0)
        return 0;
    const URL_OBJECT *redirect = res->redirect_url.get();
    if (!res->server_file_name.empty()) {
        // mw_is_binary_file gets a writable copy, so server_file_name keeps its spelling for
        // take_name.
        std::string lowered = res->server_file_name;
        char suffix[MW_URL_SUFFIX_SIZE] = {};
        if (mw_is_binary_file(lowered.data(), suffix, sizeof suffix - 1) == 1 &&
            take_name(res->server_file_name, suffix, buffer, size) == 1)
            return 1;
    }
    // The redirect comes before the own address when just the own one has a query: for "/get?id=5"
    // redirected to "/f/setup.exe", the name is "setup.exe". Without a query in the own address,
    // its own binary name goes first.
    if (redirect != nullptr && redirect->is_binary_file != 0 && redirect->has_query == 0 && res->url.has_query != 0 &&
        take_name(file_name_of(*redirect), redirect->suffix, buffer, size) == 1)
        return 1;
    if (res->url.is_binary_file != 0 && take_name(file_name_of(res->url), res->url.suffix, buffer, size) == 1)
        return 1;
    if (redirect != nullptr && redirect->is_binary_file != 0 && redirect->has_query == 0 &&
        take_name(file_name_of(*redirect), redirect->suffix, buffer, size) == 1)
        return 1;
    if (fallback != 1)
        return 0;
    // From here the first name present decides: if take_name refuses it, the result is 0 and no
    // later candidate is tried.
    if (!res->server_file_name.empty())
        return take_name(res->server_file_name, "", buffer, size);
    const std::string own = file_name_of(res->url);
    if (!own.empty())
        return take_name(own, res->url.suffix, buffer, size);
    // With no name at all the host supplies one, so "example.com" gives "example.com.html".
    return take_name(std::string(res->url.host) + ".html", ".html", buffer, size);
}
