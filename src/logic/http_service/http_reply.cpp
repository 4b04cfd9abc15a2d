// Replies of the web server: the output buffer, status lines and pages, the
// common headers, URL and HTML escaping, dates, and the diagnostics on
// standard error.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "logic/http_service/http_server.h"

namespace http_service {

namespace {

// Indexed by tm_wday, where Sunday is 0. HTTP dates need the English names, while strftime would
// follow the locale.
const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by tm_mon, where January is 0.
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// All false until build_needs_escape has run; before that, escape_uri lets every byte through
// unchanged.
bool g_needs_escape[256];
// The flag guards no other data, so the relaxed load in write_stderr is enough.
std::atomic<bool> g_log_quiet{false};

void write_stderr(const std::string &line)
{
    if (g_log_quiet.load(std::memory_order_relaxed))
        return;
    // One write per line, so lines of two threads never interleave.
    const char *p = line.data();
    size_t left = line.size();
    // write may take only part of the line, and the loop then goes on with the rest. An
    // interrupted call is repeated; on any other error the rest of the line is dropped.
    while (left > 0) {
        const ssize_t n = write(2, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// The result points into path: "a/b.cpp" gives "b.cpp", and a path without a slash comes back
// whole.
const char *basename_of(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Ends with the blank line that closes the head, so it has to be the last header written.
const char kHtmlType[] = "Content-Type: text/html; charset=ISO-8859-1\r\n\r\n";

// Status line, common headers and, for pages, their type; nothing for a
// simple request. Every reply but 200 refuses keep-alive.
bool begin_reply(http_request *req, int status, const char *status_line)
{
    // Status and keep-alive are settled before the simple request returns, and before the
    // Connection line below, which depends on them.
    req->response_status = status;
    if (status != 200)
        req->keepalive = KA_STOPPED;
    if (req->simple)
        return false;
    req_write(req, status_line);
    // Date, Server, Connection.
    std::string headers = "Date: " + rfc822_time(current_time()) + "\r\nServer: Boa/0.94.13\r\n";
    // With kacount at 0 the reply says close even if the client asked to keep the connection.
    if (req->kacount > 0 && req->keepalive == KA_ACTIVE && req->response_status < 500) {
        headers += "Connection: Keep-Alive\r\nKeep-Alive: timeout=" + std::to_string(settings().ka_timeout) +
                   ", max=" + std::to_string(req->kacount) + "\r\n";
    } else {
        headers += "Connection: close\r\n";
    }
    req_write(req, headers.data(), headers.size());
    return true;
}

// The error pages: status line, headers, then the page unless it is a HEAD.
void send_page(http_request *req, int status, const char *status_line, const std::string &body)
{
    // The page goes out without a Content-Length. The client finds its end when the connection
    // closes, which works because begin_reply stops keep-alive for these statuses.
    if (begin_reply(req, status, status_line))
        req_write(req, kHtmlType);
    // A simple request gets the page alone, also for a HEAD.
    if (req->simple || req->method != M_HEAD)
        req_write(req, body.data(), body.size());
    // Only moves the status forward: one at or past DONE is left alone.
    if (req->status < DONE)
        req->status = DONE;
}

} // namespace

// ---- diagnostics ----

std::string clf_time(time_t t)
{
    // gmtime_r keeps the fixed "+0000" true and fills a local struct, so threads share no buffer.
    // Time 0 gives "[01/Jan/1970:00:00:00 +0000] ", with a blank at the end to part it from the
    // message.
    struct tm tm;
    gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "[%02d/%s/%04d:%02d:%02d:%02d +0000] ", tm.tm_mday, kMonths[tm.tm_mon],
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

std::string rfc822_time(time_t t)
{
    // Time 0 gives "Thu, 01 Jan 1970 00:00:00 GMT": tm_wday is 4, which picks "Thu".
    struct tm tm;
    gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

void set_log_quiet(bool quiet) { g_log_quiet.store(quiet); }

void log_line(const char *fmt, ...)
{
    // vsnprintf cuts a longer message to 2047 characters. The newline is added afterwards, so a
    // cut line still ends properly.
    char text[2048];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    std::string line = clf_time(update_current_time()) + text;
    // Callers pass messages with and without a newline; both come out with one at the end.
    if (line.empty() || line.back() != '\n')
        line += '\n';
    write_stderr(line);
}

void log_perror(const char *file, int line, const char *message)
{
    // Saved first, because the clock and the write below may change errno, and put back at the end
    // so the caller can still decide by it.
    const int error = errno;
    char text[64];
    std::snprintf(text, sizeof text, ":%d - ", line);
    write_stderr(clf_time(update_current_time()) + basename_of(file) + text + message + ": " +
                 std::strerror(error) + "\n");
    errno = error;
}

// For text from the client that goes into a log line. A newline in it comes out as \x0A and cannot
// start a line of its own. A backslash is not escaped.
std::string log_escape(const char *text)
{
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (*p < 0x20 || *p >= 0x7F) {
            // Exactly room for the backslash, the x, two digits and the terminator.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", *p);
            out += hex;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out;
}

// ---- escaping ----

void build_needs_escape()
{
    for (int c = 0; c < 256; ++c) {
        // strchr also finds the terminating zero of its string, so c == 0 is ruled out by hand and
        // NUL counts as needing an escape. The percent sign is missing from the list and is
        // therefore escaped too.
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           (c != 0 && std::strchr("-_.!~*'():@&=+$,/?", c) != nullptr);
        g_needs_escape[c] = !plain;
    }
}

bool needs_escape(unsigned char c) { return g_needs_escape[c]; }

std::string escape_uri(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned, so that bytes above 0x7F index the tables correctly. A blank, 0x20,
    // becomes "%20" from its halves 2 and 0. Text that is already escaped is escaped again: "%20"
    // gives "%2520".
    for (unsigned char c : text) {
        if (needs_escape(c)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Apostrophes pass unchanged, so an attribute that takes the result needs double quotes, as the
// link in send_r_moved_perm has.
std::string escape_html(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

const char *content_type_of(const char *uri)
{
    // The last dot counts, so "a.min.js" is judged by ".js". A name without a dot, or ending in
    // one, is taken for a page.
    const char *dot = std::strrchr(uri, '.');
    if (dot == nullptr || dot[1] == '\0')
        return "text/html";
    static const struct {
        const char *ending;
        const char *type;
    } kTypes[] = {
        {".js", "application/x-javascript"}, {".swf", "application/x-shockwave-flash"},
        {".css", "text/css"},                {".png", "image/png"},
        {".gif", "image/gif"},               {".xml", "text/xml"},
    };
    // The comparison minds the case: ".png" matches, but ".PNG" falls through to text/html.
    for (const auto &t : kTypes)
        if (std::strcmp(dot, t.ending) == 0)
            return t.type;
    return "text/html";
}

// ---- the output buffer ----

void req_write(http_request *req, const char *text) { req_write(req, text, std::strlen(text)); }

// Writes all of the text or none. Text that does not fit marks the request DEAD and later writes
// return at once, so a reply can be built from many calls without testing each one. Filling the
// buffer to its last byte is allowed.
void req_write(http_request *req, const char *text, size_t len)
{
    if (req->status == DEAD)
        return;
    if (static_cast<size_t>(req->buffer_end) + len > static_cast<size_t>(BUFFER_SIZE)) {
        log_line("Ran out of Buffer space!");
        req->status = DEAD;
        return;
    }
    std::memcpy(req->buffer + req->buffer_end, text, len);
    req->buffer_end += static_cast<int>(len);
}

void req_write_escape_http(http_request *req, const char *text)
{
    const std::string escaped = escape_uri(text);
    // Written byte by byte: what fits goes in, then the buffer is full.
    for (size_t i = 0; i < escaped.size() && req->status != DEAD;) {
        // A percent sign here always starts a three-byte escape, since a literal one has become
        // "%25". Writing the three together means that a full buffer never ends in half an escape.
        const size_t piece = escaped[i] == '%' ? 3 : 1;
        req_write(req, escaped.data() + i, piece);
        i += piece;
    }
}

void req_write_escape_html(http_request *req, const char *text)
{
    for (const char *p = text; *p && req->status != DEAD; ++p) {
        // Each character goes in as a whole entity or not at all.
        const std::string piece = escape_html(std::string(1, *p));
        req_write(req, piece.data(), piece.size());
    }
}

int req_flush(http_request *req)
{
    // Returns the bytes still pending, 0 when all are out, -1 when the socket takes no more for
    // now, and -2 when the connection is lost. With 1000 bytes pending and 600 taken, buffer_start
    // moves to 600 and 400 is returned; the next call goes on from there.
    int left = req->buffer_end - req->buffer_start;
    if (left > 0) {
        ssize_t n;
        do {
            // Without MSG_NOSIGNAL a client that hung up would raise SIGPIPE, which ends the
            // process by default. With it the call fails with EPIPE.
            n = send(req->fd, req->buffer + req->buffer_start, static_cast<size_t>(left), MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return -1;
            // A peer that went away is no news; anything else is logged.
            if (errno != EPIPE && errno != ECONNRESET)
                HTTP_LOG_PERROR("buffer flush");
            req->buffer_start = req->buffer_end = 0;
            req->status = DEAD;
            return -2;
        }
        req->buffer_start += static_cast<int>(n);
        left -= static_cast<int>(n);
    }
    // Only an emptied buffer starts again at 0. After a partial send buffer_end stays, so
    // req_write gains no room from the bytes already sent.
    if (left == 0)
        req->buffer_start = req->buffer_end = 0;
    return left;
}

// ---- replies ----

void send_r_request_ok(http_request *req)
{
    // A simple request gets no headers, so the file's bytes are the first thing in its reply.
    if (!begin_reply(req, 200, "HTTP/1.0 200 OK\r\n"))
        return;
    std::string headers = "Content-Length: ";
    // A HEAD gets the size of the file though no body follows. The reply to a POST announces an
    // empty body.
    headers += std::to_string(req->method == M_POST ? 0 : req->filesize);
    headers += "\r\nLast-Modified: ";
    // A request without a file date reports the current time.
    headers += rfc822_time(req->last_modified != 0 ? req->last_modified : current_time());
    headers += "\r\nContent-Type: ";
    headers += content_type_of(req->request_uri);
    headers += "\r\n";
    if (req->cookie) {
        headers += "Cookie: ";
        headers += req->cookie;
        headers += "\r\n";
    }
    headers += "\r\n";
    req_write(req, headers.data(), headers.size());
}

// The address is escaped in two ways: as a URI for the Location header and as HTML for the link in
// the page. Colons and slashes are plain to escape_uri, so a full address keeps its form.
void send_r_moved_perm(http_request *req, const std::string &url)
{
    if (begin_reply(req, 301, "HTTP/1.0 301 Moved Permanently\r\n")) {
        req_write(req, "Content-Type: text/html; charset=ISO-8859-1\r\nLocation: ");
        req_write_escape_http(req, url.c_str());
        req_write(req, "\r\n\r\n");
    }
    if (req->simple || req->method != M_HEAD) {
        req_write(req, "<HTML><HEAD><TITLE>301 Moved Permanently</TITLE></HEAD>\n<BODY>\n<H1>301 Moved</H1>"
                       "The document has moved\n<A HREF=\"");
        req_write_escape_html(req, url.c_str());
        req_write(req, "\">here</A>.\n</BODY></HTML>\n");
    }
    if (req->status < DONE)
        req->status = DONE;
}

void send_r_bad_request(http_request *req)
{
    send_page(req, 400, "HTTP/1.0 400 Bad Request\r\n",
              "<HTML><HEAD><TITLE>400 Bad Request</TITLE></HEAD>\n<BODY><H1>400 Bad Request</H1>\nYour client has "
              "issued a malformed or illegal request.\n</BODY></HTML>\n");
}

// The path comes from the client and is shown in the page, so it goes through escape_html first;
// otherwise markup in it would become part of the page.
void send_r_forbidden(http_request *req)
{
    send_page(req, 403, "HTTP/1.0 403 Forbidden\r\n",
              "<HTML><HEAD><TITLE>403 Forbidden</TITLE></HEAD>\n<BODY><H1>403 Forbidden</H1>\nYour client does not "
              "have permission to get URL " +
                  escape_html(req->request_uri) + " from this server.\n</BODY></HTML>\n");
}

void send_r_not_found(http_request *req)
{
    send_page(req, 404, "HTTP/1.0 404 Not Found\r\n",
              "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD>\n<BODY><H1>404 Not Found</H1>\nThe requested URL " +
                  escape_html(req->request_uri) + " was not found on this server.\n</BODY></HTML>\n");
}

void send_r_error(http_request *req)
{
    send_page(req, 500, "HTTP/1.0 500 Server Error\r\n",
              "<HTML><HEAD><TITLE>500 Server Error</TITLE></HEAD>\n<BODY><H1>500 Server Error</H1>\nThe server "
              "encountered an internal error and could not complete your request.\n</BODY></HTML>\n");
}

void send_r_not_implemented(http_request *req)
{
    send_page(req, 501, "HTTP/1.0 501 Not Implemented\r\n",
              "<HTML><HEAD><TITLE>501 Not Implemented</TITLE></HEAD>\n<BODY><H1>501 Not Implemented</H1>\nPOST to "
              "non-script is not supported in Boa.\n</BODY></HTML>\n");
}

void send_r_service_unavailable(http_request *req)
{
    // Built on the first use and kept, as it is the same for every request. Its size is the
    // Content-Length below.
    static const std::string body =
        "<HTML><HEAD><TITLE>503 Service Unavailable</TITLE></HEAD>\n<BODY><H1>503 Service Unavailable</H1>\nThere "
        "are too many connections in use right now.\r\nPlease try again later.\r\n</BODY></HTML>\n";
    if (begin_reply(req, 503, "HTTP/1.0 503 Service Unavailable\r\n")) {
        const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
        req_write(req, length.data(), length.size());
        req_write(req, kHtmlType);
    }
    if (req->method != M_HEAD)
        req_write(req, body.data(), body.size());
    if (req->status < DONE)
        req->status = DONE;
}

// The upload's code is the body. The status is 400 whatever the code says, so begin_reply also
// ends keep-alive.
void send_r_upload_code(http_request *req, const std::string &code)
{
    if (begin_reply(req, 400, "HTTP/1.0 400 Bad Request\r\n")) {
        const std::string headers =
            "Content-Length: " + std::to_string(code.size()) + "\r\nContent-Type: HTML \r\n\r\n";
        req_write(req, headers.data(), headers.size());
    }
    req_write(req, code.data(), code.size());
    req_write(req, "\n");
    if (req->status < DONE)
        req->status = DONE;
}

} // namespace http_service
