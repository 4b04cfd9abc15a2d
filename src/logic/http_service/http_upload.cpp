// Uploads: every POST the web server receives writes one file into the
// upload folder. The desktop transfer client sends the file as the whole
// body, names it in the request line and marks its requests with a "KEY="
// cookie (and may resume a shorter file with "Content-Range"); a browser
// sends a multipart form whose file field carries the file. Each step is
// reported to the Wi-Fi transfer module as an event.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <strings.h>

#include "common/common/mw_string.h"
#include "logic/http_service/http_server.h"

namespace http_service {

namespace {

int32_t g_upload_id = 0;         // never reset, also not by a stop
time_t g_last_progress_time = 0; // second of the last progress event of any upload
std::set<std::string> g_active_names; // names being uploaded now

// A refusal code and its reply; 0 (the connection ends after the reply).
int refuse(http_request *req, const char *code)
{
    send_r_upload_code(req, code);
    return 0;
}

int refuse_short_file(http_request *req, uint64_t existing)
{
    send_r_upload_code(req, "25607, received bytes=" + std::to_string(existing));
    return 0;
}

// Reads the upload folder's figures; -1 when they cannot be read, else
// whether an upload of `size` bytes leaves enough room.
int check_free_space(uint64_t size);

int open_upload_dir()
{
    return open(settings().tempdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void delete_upload_file(const char *name)
{
    const int dir = open_upload_dir();
    if (dir >= 0) {
        unlinkat(dir, name, 0);
        close(dir);
    }
}

// The sizes an event tells. A desktop-client upload's body is the file: the
// request's size and position. A form's body wraps the file in the form
// head and the closing part: its events tell the file's own sizes, so that
// a transfer record shows the file's figures: what it will hold (until the
// delimiter is seen, the body less the head and a bare closing delimiter;
// then the delimiter's start) and what it holds so far.
void report_event(http_request *req, int event)
{
    uint64_t total = req->filesize, received = req->filepos;
    if (req->upload_source == HTTP_SOURCE_BROWSER_FORM && req->form_head_len > 0) {
        const delimiter_scan &end = req->form_end;
        if (end.found) {
            total = end.found_offset;
        } else {
            const uint64_t closing = end.delimiter.empty() ? FORM_CLOSING_PART : end.delimiter.size() + 4; // "--\r\n"
            const uint64_t around = static_cast<uint64_t>(req->form_head_len) + closing;
            total = req->filesize > around ? req->filesize - around : 0;
        }
        received = std::min(req->file_base + req->file_written, total);
    }
    boa_file_callback(event, req->upload_id, req->upload_name, total, received, req->upload_source);
}

void announce(http_request *req, const std::string &name, int fd, int event)
{
    std::snprintf(req->upload_name, sizeof req->upload_name, "%s", name.c_str());
    req->post_data_fd = fd;
    req->upload_id = g_upload_id++;
    req->upload_announced = true;
    g_active_names.insert(name);
    report_event(req, event);
}

// The upload has ended (finished or failed): its name is free again.
void end_upload(http_request *req)
{
    if (!req->upload_announced)
        return;
    req->upload_announced = false;
    g_active_names.erase(req->upload_name);
}

// Creates the file, or takes up an existing one, for a name that came with
// the head (`with_head`) or with the first body bytes of a form.
int open_upload_file(http_request *req, std::string name, bool with_head)
{
    switch (prepare_upload_name(&name, req->upload_source == HTTP_SOURCE_BROWSER_FORM)) {
    case name_check::ok: break;
    case name_check::unusable:
    case name_check::too_long_without_dot: return refuse(req, "25605");
    }
    // One upload per name at a time.
    if (g_active_names.count(name) != 0)
        return refuse(req, "25604");

    const int dir = open_upload_dir();
    if (dir < 0)
        return refuse(req, "25605");
    int fd = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
        if (with_head && check_free_space(req->filesize) != 1) {
            close(fd);
            unlinkat(dir, name.c_str(), 0);
            close(dir);
            return refuse(req, "25603");
        }
        close(dir);
        req->file_base = 0;
        announce(req, name, fd, HTTP_EVENT_NEW);
        return 1;
    }
    if (errno != EEXIST || !with_head) {
        const bool exists = errno == EEXIST;
        close(dir);
        return refuse(req, exists ? "25604" : "25605");
    }

    // It exists: open it for appending and read its size.
    fd = openat(dir, name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        return refuse(req, "25605");
    }
    const uint64_t existing = static_cast<uint64_t>(st.st_size);
    if (!req->resume) {
        close(fd);
        if (existing < req->filesize) {
            req->filesize = existing;
            return refuse_short_file(req, existing);
        }
        return refuse(req, "25604");
    }
    if (check_free_space(req->filesize) != 1) {
        close(fd);
        return refuse(req, "25603");
    }
    req->filesize += existing;
    req->filepos = existing;
    req->file_base = existing;
    announce(req, name, fd, HTTP_EVENT_RESUMED);
    return 1;
}

// Looks for the form head in the buffered body bytes; 1 to go on (found and
// the file opened, or more bytes are needed), 0 after a reply.
int take_form_head(http_request *req, bool with_head)
{
    size_t name_offset = 0, name_len = 0, head_len = 0;
    const size_t buffered = static_cast<size_t>(req->header_end - req->header_line);
    switch (find_form_head(req->header_line, buffered, &name_offset, &name_len, &head_len)) {
    case form_head_result::incomplete:
        return 1; // read on; read_body refuses a full buffer
    case form_head_result::unusable:
        send_r_bad_request(req);
        return 0;
    case form_head_result::found:
        break;
    }
    req->form_name_known = true;
    req->form_head_len = static_cast<int>(head_len);
    if (name_len >= UPLOAD_NAME_LIMIT)
        return with_head ? refuse_short_file(req, 0) : refuse(req, "25604");
    return open_upload_file(req, std::string(req->header_line + name_offset, name_len), with_head);
}

// The upload is complete: a form upload's file is cut to its content.
int finish_upload(http_request *req)
{
    if (req->upload_source == HTTP_SOURCE_BROWSER_FORM && req->form_head_len > 0) {
        uint64_t length;
        if (!req->form_end.delimiter.empty()) {
            length = req->form_end.found ? req->form_end.found_offset : req->file_base + req->file_written;
        } else {
            const uint64_t cut = static_cast<uint64_t>(req->form_head_len) + FORM_CLOSING_PART;
            length = req->filesize > cut ? req->filesize - cut : 0;
        }
        if (ftruncate(req->post_data_fd, static_cast<off_t>(length)) != 0)
            HTTP_LOG_PERROR("ftruncate");
        // The file is complete: its length is both of its sizes.
        boa_file_callback(HTTP_EVENT_FINISHED, req->upload_id, req->upload_name, length, length, req->upload_source);
    } else {
        report_event(req, HTTP_EVENT_FINISHED);
    }
    end_upload(req);
    req->last_modified = 0;
    send_r_request_ok(req);
    if (req->status < DONE)
        req->status = DONE;
    return 0;
}

fs_figures_fn g_fs_figures = nullptr;

int check_free_space(uint64_t size)
{
    struct statvfs figures;
    const int rc = g_fs_figures ? g_fs_figures(settings().tempdir.c_str(), &figures)
                                : statvfs(settings().tempdir.c_str(), &figures);
    if (rc != 0)
        return -1;
    return free_space_allows(free_space_kb(figures.f_frsize, figures.f_bavail), size) ? 1 : 0;
}

} // namespace

void set_fs_figures(fs_figures_fn fn) { g_fs_figures = fn; }

int32_t next_upload_id() { return g_upload_id; }

// ---- pure rules ----

uint64_t free_space_kb(uint64_t block_size, uint64_t blocks_available)
{
    if (block_size < 1024) {
        if (blocks_available < 1024)
            return block_size * blocks_available / 1024;
        return block_size * (blocks_available / 1024);
    }
    return (block_size / 1024) * blocks_available;
}

bool free_space_allows(uint64_t free_kb, uint64_t size)
{
    return free_kb >= size / 1024 + FREE_SPACE_RESERVE_KB;
}

form_head_result find_form_head(const char *body, size_t len, size_t *name_offset, size_t *name_len,
                                size_t *head_len)
{
    const std::string_view text(body, len);
    // The boundary line.
    const size_t first_line_end = text.find("\r\n");
    if (first_line_end == std::string_view::npos)
        return form_head_result::incomplete;
    const size_t search_from = first_line_end + 2;
    static const std::string_view kFilename = "filename=\"";
    const size_t at = text.find(kFilename, search_from);
    if (at == std::string_view::npos) {
        // "filename" may still be arriving; only a blank line that ends the
        // heads without it makes the head unusable. A head without a file
        // field is taken as incomplete until the body ends.
        return form_head_result::incomplete;
    }
    const size_t name_start = at + kFilename.size();
    const size_t line_end = text.find("\r\n", name_start);
    if (line_end == std::string_view::npos)
        return form_head_result::incomplete;
    const size_t quote = text.find('"', name_start);
    if (quote == std::string_view::npos || quote > line_end)
        return form_head_result::unusable;
    const size_t blank = text.find("\r\n\r\n", line_end);
    if (blank == std::string_view::npos)
        return form_head_result::incomplete;
    *name_offset = name_start;
    *name_len = quote - name_start;
    *head_len = blank + 4;
    return form_head_result::found;
}

boundary_result form_boundary(const char *content_type, std::string *boundary)
{
    boundary->clear();
    if (content_type == nullptr)
        return boundary_result::none;
    const std::string text(content_type);
    // The parameter "boundary=" (any case) after a ";".
    for (size_t pos = text.find(';'); pos != std::string::npos; pos = text.find(';', pos + 1)) {
        size_t p = pos + 1;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t'))
            ++p;
        if (strncasecmp(text.c_str() + p, "boundary=", 9) != 0)
            continue;
        p += 9;
        std::string value;
        if (p < text.size() && text[p] == '"') {
            const size_t close = text.find('"', p + 1);
            if (close == std::string::npos)
                return boundary_result::none;
            value = text.substr(p + 1, close - p - 1);
        } else {
            size_t e = p;
            while (e < text.size() && text[e] != ';' && text[e] != ' ' && text[e] != '\t')
                ++e;
            value = text.substr(p, e - p);
        }
        if (value.empty())
            return boundary_result::none;
        if (value.size() > BOUNDARY_MAX)
            return boundary_result::too_long;
        *boundary = std::move(value);
        return boundary_result::found;
    }
    return boundary_result::none;
}

void scan_delimiter(delimiter_scan *scan, const char *data, size_t len, uint64_t offset)
{
    if (scan->found || scan->delimiter.empty() || len == 0)
        return;
    const std::string &d = scan->delimiter;
    const size_t keep = d.size() - 1;
    // A delimiter that began in earlier data ends in this one.
    if (!scan->tail.empty()) {
        std::string joined = scan->tail;
        joined.append(data, std::min(len, keep));
        const size_t at = joined.find(d);
        if (at != std::string::npos) {
            scan->found = true;
            scan->found_offset = scan->tail_offset + at;
            return;
        }
    }
    const std::string_view view(data, len);
    const size_t at = view.find(d);
    if (at != std::string_view::npos) {
        scan->found = true;
        scan->found_offset = offset + at;
        return;
    }
    // Keep the last bytes that could begin a delimiter.
    if (len >= keep) {
        scan->tail.assign(data + len - keep, keep);
        scan->tail_offset = offset + len - keep;
    } else {
        std::string joined = scan->tail + std::string(data, len);
        const uint64_t joined_offset = scan->tail.empty() ? offset : scan->tail_offset;
        const size_t drop = joined.size() > keep ? joined.size() - keep : 0;
        scan->tail = joined.substr(drop);
        scan->tail_offset = joined_offset + drop;
    }
}

size_t get_sub_utf8_str_len(const char *text, size_t len, size_t max)
{
    size_t pos = 0;
    while (pos < len) {
        // A character is as long as its first byte has leading 1 bits (a
        // byte without any is one character).
        const unsigned char lead = static_cast<unsigned char>(text[pos]);
        size_t step = 0;
        for (unsigned char bit = 0x80; bit != 0 && (lead & bit) != 0; bit >>= 1)
            ++step;
        if (step == 0)
            step = 1;
        if (pos + step > max || pos + step > len)
            break;
        pos += step;
    }
    return pos;
}

name_check prepare_upload_name(std::string *name, bool from_form)
{
    if (from_form) {
        // Older browsers send the whole client path.
        const size_t cut = name->find_last_of("/\\");
        if (cut != std::string::npos)
            name->erase(0, cut + 1);
    }
    if (name->empty() || *name == "." || *name == "..")
        return name_check::unusable;
    for (unsigned char c : *name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            return name_check::unusable;
    if (name->size() > UPLOAD_NAME_MAX) {
        const size_t dot = name->rfind('.');
        if (dot == std::string::npos)
            return name_check::too_long_without_dot;
        const std::string extension = name->substr(dot);
        if (extension.size() >= UPLOAD_NAME_MAX)
            return name_check::unusable;
        const size_t keep = get_sub_utf8_str_len(name->data(), dot, UPLOAD_NAME_MAX - extension.size());
        *name = name->substr(0, keep) + extension;
    }
    return name_check::ok;
}

// ---- the upload's steps ----

int init_upload(http_request *req)
{
    req->status = BODY_WRITE;
    // The bytes after the blank line are the first body bytes; they move to
    // the body buffer, where later reads join them.
    const size_t first = static_cast<size_t>(req->client_stream + req->client_stream_pos - req->header_line);
    std::memmove(req->buffer, req->header_line, first);
    req->header_line = req->buffer;
    req->header_end = req->buffer + first;

    if (req->content_length == nullptr) {
        log_line("Unknown Content-Length POST!\n");
        send_r_bad_request(req);
        return 0;
    }
    uint64_t size = 0;
    // A length past 64 bits is refused as a malformed one, never wrapped.
    if (mw_str_to_u64_checked(req->content_length, static_cast<uint32_t>(std::strlen(req->content_length)),
                              &size) != 0 ||
        size == 0) {
        log_line("Invalid Content-Length [%s] on POST!\n", log_escape(req->content_length).c_str());
        send_r_bad_request(req);
        return 0;
    }
    req->filesize = size;
    req->filepos = 0;
    req->upload_source = req->cookie ? HTTP_SOURCE_DESKTOP_CLIENT : HTTP_SOURCE_BROWSER_FORM;

    const int space = check_free_space(size);
    if (space < 0) {
        HTTP_LOG_PERROR("statvfs");
        send_r_bad_request(req);
        return 0;
    }
    if (space == 0)
        return refuse(req, "25603");

    // Body bytes beyond the expected size are dropped.
    if (static_cast<uint64_t>(req->header_end - req->header_line) > size)
        req->header_end = req->header_line + size;

    if (req->upload_source == HTTP_SOURCE_DESKTOP_CLIENT) {
        // The request line from just after "POST /" to its last blank, as sent.
        const char *start = req->logline + 6;
        const char *last_blank = std::strrchr(req->logline, ' ');
        const size_t len = last_blank && last_blank > start ? static_cast<size_t>(last_blank - start) : 0;
        if (len >= UPLOAD_NAME_LIMIT)
            return refuse_short_file(req, 0);
        return open_upload_file(req, std::string(start, len), true);
    }

    req->form_end.delimiter.clear();
    std::string boundary;
    switch (form_boundary(req->content_type, &boundary)) {
    case boundary_result::found:
        req->form_end.delimiter = "\r\n--" + boundary;
        break;
    case boundary_result::none:
        break;
    case boundary_result::too_long:
        // Taken as no boundary, the file would be cut at a guess and keep
        // part of the closing delimiter: refused before anything is stored.
        log_line("form boundary of more than %zu bytes from %s", BOUNDARY_MAX, req->remote_ip_addr);
        send_r_bad_request(req);
        return 0;
    }
    if (req->header_end > req->header_line)
        return take_form_head(req, true);
    return 1;
}

int read_body(http_request *req)
{
    const uint64_t buffered = static_cast<uint64_t>(req->header_end - req->header_line);
    const uint64_t want = req->filesize - req->filepos - buffered;
    if (want == 0) {
        if (req->upload_source == HTTP_SOURCE_BROWSER_FORM && !req->form_name_known) {
            // The whole body is here and holds no usable form head.
            send_r_bad_request(req);
            return 0;
        }
        req->status = BODY_WRITE;
        return 1;
    }
    // Bytes kept while a form head is read on stay at the buffer's start.
    if (buffered > 0 && req->header_line != req->buffer)
        std::memmove(req->buffer, req->header_line, static_cast<size_t>(buffered));
    req->header_line = req->buffer;
    req->header_end = req->buffer + buffered;
    const uint64_t room = static_cast<uint64_t>(BUFFER_SIZE) - buffered;
    if (room == 0) {
        log_line("form head of more than %d bytes from %s", BUFFER_SIZE, req->remote_ip_addr);
        send_r_bad_request(req);
        return 0;
    }
    const size_t count = static_cast<size_t>(std::min(room, want));
    ssize_t n;
    do {
        n = read(req->fd, req->header_end, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return -1;
        const int error = errno;
        report_upload_failure(req);
        errno = error;
        HTTP_LOG_PERROR("read body");
        send_r_error(req);
        return 0;
    }
    if (n == 0) {
        report_upload_failure(req);
        log_line("premature end of body from %s (%llu of %llu bytes)", req->remote_ip_addr,
                 static_cast<unsigned long long>(req->filepos + buffered),
                 static_cast<unsigned long long>(req->filesize));
        send_r_bad_request(req);
        return 0;
    }
    req->header_end += n;
    req->status = BODY_WRITE;
    return 1;
}

int write_body(http_request *req)
{
    uint64_t buffered = static_cast<uint64_t>(req->header_end - req->header_line);
    uint64_t avail = std::min(buffered, req->filesize - req->filepos);

    if (avail == 0) {
        if (req->filepos == req->filesize && (req->upload_source != HTTP_SOURCE_BROWSER_FORM || req->form_name_known))
            return finish_upload(req);
        req->header_line = req->header_end = req->buffer;
        req->status = BODY_READ;
        return 1;
    }

    if (req->upload_source == HTTP_SOURCE_BROWSER_FORM && !req->form_name_known) {
        const int rc = take_form_head(req, false);
        if (rc == 0)
            return 0;
        if (!req->form_name_known) {
            // Only part of the head is here: read on behind it.
            req->status = BODY_READ;
            return 1;
        }
    }

    if (req->upload_source == HTTP_SOURCE_BROWSER_FORM && req->filepos == 0 && req->form_head_len > 0) {
        req->filepos += static_cast<uint64_t>(req->form_head_len);
        req->header_line += req->form_head_len;
        if (req->header_line == req->header_end) {
            req->header_line = req->header_end = req->buffer;
            req->status = BODY_READ;
            return 1;
        }
        buffered = static_cast<uint64_t>(req->header_end - req->header_line);
        avail = std::min(buffered, req->filesize - req->filepos);
    }

    ssize_t n;
    do {
        n = write(req->post_data_fd, req->header_line, static_cast<size_t>(avail));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        const int error = errno;
        if (req->upload_source == HTTP_SOURCE_BROWSER_FORM)
            delete_upload_file(req->upload_name);
        report_event(req, HTTP_EVENT_WRITE_FAILED);
        end_upload(req);
        errno = error;
        HTTP_LOG_PERROR("write body");
        if (error == ENOSPC)
            send_r_bad_request(req);
        else
            send_r_error(req);
        return 0;
    }
    if (req->upload_source == HTTP_SOURCE_BROWSER_FORM)
        scan_delimiter(&req->form_end, req->header_line, static_cast<size_t>(n), req->file_base + req->file_written);
    req->file_written += static_cast<uint64_t>(n);
    req->filepos += static_cast<uint64_t>(n);
    req->header_line += n;

    const time_t now = current_time();
    if (now != g_last_progress_time || req->filepos > req->last_report_pos + PROGRESS_BYTES) {
        g_last_progress_time = now;
        req->last_report_pos = req->filepos;
        report_event(req, HTTP_EVENT_PROGRESS);
    }
    return 1;
}

void report_upload_failure(http_request *req)
{
    if (!req->upload_announced)
        return;
    if (req->upload_source == HTTP_SOURCE_BROWSER_FORM && req->filepos < req->filesize)
        delete_upload_file(req->upload_name);
    report_event(req, HTTP_EVENT_READ_FAILED);
    end_upload(req);
}

// ---- events ----

namespace {
std::mutex g_callback_lock;
http_file_callback g_callback = nullptr;
void *g_receiver = nullptr;
t_hnf g_hnf;
} // namespace

} // namespace http_service

int http_set_server_callback(http_file_callback callback, void *receiver)
{
    std::lock_guard<std::mutex> guard(http_service::g_callback_lock);
    http_service::g_callback = callback;
    http_service::g_receiver = receiver;
    return 0;
}

void boa_file_callback(int32_t event, int32_t file_id, const char *name, uint64_t total, uint64_t received,
                       int32_t source)
{
    using namespace http_service;
    t_hnf &r = g_hnf;
    r.event = event;
    r.file_id = file_id;
    if (name != nullptr && name[0] != '\0')
        std::snprintf(r.name, sizeof r.name, "%s", name);
    r.total = total;
    r.received = received;
    r.source = source;
    http_file_callback callback;
    {
        std::lock_guard<std::mutex> guard(g_callback_lock);
        callback = g_callback;
        r.receiver = g_receiver;
    }
    if (callback != nullptr)
        callback(&r);
}
