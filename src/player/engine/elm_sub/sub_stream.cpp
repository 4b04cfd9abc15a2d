/*
 * Reads and writes byte streams through small drivers, parses the options and URLs that configure
 * them, and sets up libass. open_stream walks the driver table; open_stream_plugin builds an
 * option record, fills it from the URL and the caller's pairs, runs the driver's open and frees
 * the record again. Reads then share one buffer per stream: pos is the offset just past the
 * buffered bytes and buf_pos the next byte among them. Seeking relies on that relation, so code
 * that refills the buffer must keep pos, buf_pos and buf_len in step. free_stream ends a stream's
 * life.
 */
#include "player/engine/elm_sub/sub_stream.h"

#include <ass/ass.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// ---- option types ----

void *field_at(void *obj, const m_option_t *opt)
{
    // p carries a byte offset made with offsetof, not an address.
    return static_cast<char *>(obj) + reinterpret_cast<uintptr_t>(opt->p);
}

// Replaces the string with a copy that the record owns, freeing the former one. With a null dst it
// just checks that a parameter is present; a missing one gives -2.
int parse_str(const m_option_t *, const char *, const char *param, void *dst)
{
    if (param == nullptr)
        return -2;
    if (dst != nullptr) {
        char **field = static_cast<char **>(dst);
        std::free(*field);
        *field = strdup(param);
    }
    return 1;
}

// The caller owns the returned copy and releases it with free.
char *print_str(const m_option_t *, const void *val)
{
    const char *text = val != nullptr ? *static_cast<char *const *>(val) : nullptr;
    return text != nullptr ? strdup(text) : nullptr;
}

// Does not free what dst held: in m_struct_alloc that is still the pointer belonging to the
// defaults.
void copy_str(const m_option_t *, void *dst, const void *src)
{
    if (dst == nullptr || src == nullptr)
        return;
    const char *text = *static_cast<char *const *>(src);
    *static_cast<char **>(dst) = text != nullptr ? strdup(text) : nullptr;
}

// Clearing the pointer makes a second call on the same field harmless.
void free_str(void *dst)
{
    if (dst == nullptr)
        return;
    char **field = static_cast<char **>(dst);
    std::free(*field);
    *field = nullptr;
}

// Lets parse_custom_url offer each URL part to records of different shapes, since a field the
// record lacks counts as success.
int set_url_field(const m_struct_t *desc, void *dst, const char *field, const char *value)
{
    if (m_option_list_find(desc->fields, field) == nullptr)
        return 1;  // the record has no such field: nothing to set
    const int r = m_struct_set(desc, dst, field, value);
    return r < 0 ? r : 1;
}

// Gives -1 for other characters, including the terminating zero, which url_unescape_string relies
// on to stay inside its input.
int hex_value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// ---- drivers ----

int open_null(stream_t *st, int, void *, int *)
{
    // No fill_buffer is set, so the stream opens successfully but buffered reads from it return
    // nothing.
    st->type = -1;
    return STREAM_OK;
}

int open_mf(stream_t *st, int, void *, int *file_format)
{
    st->type = 18;
    if (file_format != nullptr)
        *file_format = 16;
    return STREAM_OK;
}

// open_f prefers filename and falls back to string. Both strings belong to the record and are
// released by m_struct_free.
struct file_opts {
    char *string;
    char *filename;
};

const file_opts file_defaults = {nullptr, nullptr};

// The entry with a null name closes the table; loops over the fields stop there.
const m_option_t file_fields[] = {
    {"string", reinterpret_cast<void *>(offsetof(file_opts, string)), &m_option_type_string, nullptr},
    {"filename", reinterpret_cast<void *>(offsetof(file_opts, filename)), &m_option_type_string, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

const m_struct_t file_opts_desc = {"file", sizeof(file_opts), &file_defaults, file_fields};

// End of file and a read error both come back as -1, so the callers treat them alike.
int fill_file(stream_t *s, char *buffer, int max_len)
{
    const ssize_t r = ::read(s->fd, buffer, static_cast<size_t>(max_len));
    return r <= 0 ? -1 : static_cast<int>(r);
}

// write may accept part of the data, so the rest is offered again until all len bytes are out. A
// failure gives -1 even if some bytes were written.
int write_file(stream_t *s, const char *buffer, int len)
{
    int done = 0;
    while (done < len) {
        const ssize_t r = ::write(s->fd, buffer + done, static_cast<size_t>(len - done));
        if (r <= 0)
            return -1;
        done += static_cast<int>(r);
    }
    return done;
}

// pos is updated together with the descriptor because later reads add to it. If lseek fails, eof
// is set and 0 returned.
int seek_file(stream_t *s, int64_t pos)
{
    s->pos = pos;
    if (::lseek(s->fd, static_cast<off_t>(pos), SEEK_SET) < 0) {
        s->eof = 1;
        return 0;
    }
    return 1;
}

// For input that cannot seek: reads and discards blocks until pos reaches newpos. Going back is
// refused with 0. Running out of data still returns 1, with eof set; the refill that follows in
// stream_seek_long then finds nothing and reports the failure.
int seek_forward(stream_t *s, int64_t newpos)
{
    if (newpos < s->pos)
        return 0;
    while (s->pos < newpos) {
        const int len = s->fill_buffer(s, reinterpret_cast<char *>(s->buffer), STREAM_BUFFER_SIZE);
        if (len <= 0) {
            s->eof = 1;
            s->buf_pos = s->buf_len = 0;
            break;
        }
        s->buf_len = static_cast<unsigned>(len);
        s->pos += len;
    }
    return 1;
}

int control_file(stream_t *s, int cmd, void *arg)
{
    if (cmd == STREAM_CTRL_GET_SIZE && arg != nullptr) {
        // Measuring moves the offset, so it is saved and put back; otherwise the next read would
        // start at the end. On a pipe lseek fails and the request counts as unsupported.
        const off_t here = ::lseek(s->fd, 0, SEEK_CUR);
        const off_t size = ::lseek(s->fd, 0, SEEK_END);
        ::lseek(s->fd, here, SEEK_SET);
        if (size != static_cast<off_t>(-1)) {
            *static_cast<int64_t *>(arg) = size;
            return 1;
        }
    }
    return STREAM_UNSUPPORTED;
}

// Empty because free_stream closes the descriptor itself when the stream owns it.
void close_file(stream_t *) {}

// Picks a descriptor, then sets stream type and seek callback by whether its size can be measured.
// STREAM_UNSUPPORTED makes open_stream_full go on to another driver, while STREAM_ERROR ends its
// search.
int open_f(stream_t *stream, int mode, void *opts, int *)
{
    auto *p = static_cast<file_opts *>(opts);
    if (mode != STREAM_READ && mode != STREAM_WRITE)
        return STREAM_UNSUPPORTED;
    const char *filename = p != nullptr ? (p->filename != nullptr ? p->filename : p->string) : nullptr;
    if (filename == nullptr)
        return STREAM_ERROR;
    int fd = -1;
    bool numbered = false;
    if (std::strcmp(filename, "-") == 0) {
        fd = mode == STREAM_READ ? 0 : 1;
        numbered = true;
    } else if (mode == STREAM_WRITE && (std::strncmp(filename, "fd=", 3) == 0 || std::strncmp(filename, "fd:", 3) == 0 ||
                                        std::strncmp(filename, "pipe:", 5) == 0)) {
        // Takes the number after the separator: fd=5 has '=' at index 2 and yields 5, pipe:3 is
        // split at ':' and yields 3.
        fd = std::atoi(std::strchr(filename, filename[0] == 'p' ? ':' : filename[2]) + 1);
        numbered = true;
    } else {
        fd = mode == STREAM_READ ? ::open(filename, O_RDONLY | O_CLOEXEC)
                                 : ::open(filename, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            return STREAM_ERROR;
    }
    stream->fd = fd;
    // Doubles as a test for seeking: lseek gives -1 on a pipe, which is then handled like a
    // numbered descriptor. For regular files the next call rewinds to the start.
    int64_t len = numbered ? -1 : ::lseek(fd, 0, SEEK_END);
    if (!numbered)
        ::lseek(fd, 0, SEEK_SET);
    if (len == -1) {
        // A writer of this kind keeps a null seek, so stream_seek on it fails.
        if (mode == STREAM_READ)
            stream->seek = seek_forward;
        stream->type = STREAM_TYPE_STREAM;
        stream->flags |= MP_STREAM_SEEK & 2;  // forward only
    } else if (len >= 0) {
        stream->seek = seek_file;
        stream->end_pos = len;
        stream->type = STREAM_TYPE_FILE;
    }
    stream->fill_buffer = fill_file;
    stream->write_buffer = write_file;
    stream->control = control_file;
    stream->close = close_file;
    if (numbered)
        stream->priv = reinterpret_cast<void *>(1);  // not ours to close
    return STREAM_OK;
}

const stream_info_t stream_info_bd = {"Blu-ray", "bd", open_null, {"bd", nullptr}, nullptr, 0};
const stream_info_t stream_info_null = {"Null stream", "null", open_null, {"null", nullptr}, nullptr, 0};
const stream_info_t stream_info_mf = {"Multiple files input", "mf", open_mf, {"mf", nullptr}, nullptr, 0};
// The empty protocol makes this driver take paths without "://", and the closing 1 has the URL
// parsed into its options.
const stream_info_t stream_info_file = {"File", "file", open_f, {"file", "", nullptr}, &file_opts_desc, 1};

// The CUE driver is never reached by subtitle paths; it refuses so that the
// file driver is not shadowed.
const stream_info_t *const auto_open_streams[] = {&stream_info_bd, &stream_info_null, &stream_info_mf, &stream_info_file,
                                                  nullptr};

// Opens a stream with one driver. Option pairs are applied after the URL and so override it; a
// trailing name without a value is dropped. On failure the result is null, and *ret tells
// open_stream_full whether to try another driver.
stream_t *open_stream_plugin(const stream_info_t *sinfo, const char *filename, int mode, char **options,
                             int *file_format, int *ret)
{
    void *arg = nullptr;
    if (sinfo->opts != nullptr) {
        arg = m_struct_alloc(sinfo->opts);
        if (arg == nullptr) {
            *ret = STREAM_UNSUPPORTED;
            return nullptr;
        }
        if (sinfo->opts_url) {
            m_option_t url_opt = {"stream url", nullptr, &m_option_type_custom_url,
                                  const_cast<m_struct_t *>(sinfo->opts)};
            if (parse_custom_url(&url_opt, "stream url", filename, arg) < 0) {
                m_struct_free(sinfo->opts, arg);
                *ret = STREAM_UNSUPPORTED;
                return nullptr;
            }
        }
        for (int i = 0; options != nullptr && options[i] != nullptr && options[i + 1] != nullptr; i += 2)
            m_struct_set(sinfo->opts, arg, options[i], options[i + 1]);
    }
    // Both values hold until the driver sets its own; free_stream does not close a negative
    // descriptor.
    stream_t *s = new_stream(-2, -2);
    if (s == nullptr) {
        if (arg != nullptr)
            m_struct_free(sinfo->opts, arg);
        *ret = STREAM_ERROR;
        return nullptr;
    }
    s->url = strdup(filename);
    s->flags |= mode;
    *ret = sinfo->open(s, mode, arg, file_format);
    // The record is gone as soon as open returns, so a driver has to copy whatever it wants to
    // keep.
    if (arg != nullptr)
        m_struct_free(sinfo->opts, arg);
    if (*ret != STREAM_OK) {
        // After a failed open the driver's close callback must not run, and a descriptor marked
        // through priv is detached first.
        s->close = nullptr;
        if (s->priv != nullptr)
            s->fd = -1;
        free_stream(s);
        return nullptr;
    }
    if (s->seek != nullptr && !(s->flags & MP_STREAM_SEEK))
        s->flags |= MP_STREAM_SEEK;
    return s;
}

} // namespace

const m_option_type_t m_option_type_string = {"String", sizeof(char *), parse_str, print_str, copy_str, free_str};
const m_option_type_t m_option_type_custom_url = {"Custom URL", sizeof(void *), parse_custom_url, nullptr, nullptr,
                                                  nullptr};

// Case is ignored and the first match wins. A null list is treated as empty.
const m_option_t *m_option_list_find(const m_option_t *list, const char *name)
{
    for (int i = 0; list != nullptr && list[i].name != nullptr; ++i)
        if (strcasecmp(list[i].name, name) == 0)
            return &list[i];
    return nullptr;
}

// Starts from a byte copy of the defaults, then lets each type with a copy function duplicate its
// value. Without that second step the strings would be shared with the defaults, and m_struct_free
// would release them.
void *m_struct_alloc(const m_struct_t *st)
{
    void *obj = std::calloc(1, st->size);
    if (obj == nullptr)
        return nullptr;
    std::memcpy(obj, st->defaults, st->size);
    for (int i = 0; st->fields[i].name != nullptr; ++i) {
        const m_option_t *f = &st->fields[i];
        if (f->type->copy != nullptr)
            f->type->copy(f, field_at(obj, f), static_cast<const char *>(st->defaults) +
                                                     reinterpret_cast<uintptr_t>(f->p));
    }
    return obj;
}

// Returns 1 when the value was set, and 0 for an unknown field or a value that its type rejects.
int m_struct_set(const m_struct_t *st, void *obj, const char *field, const char *param)
{
    const m_option_t *f = m_option_list_find(st->fields, field);
    if (f == nullptr)
        return 0;
    if (f->type->parse(f, field, param, field_at(obj, f)) < 0)
        return 0;
    return 1;
}

const m_option_t *m_struct_get_field(const m_struct_t *st, const char *field)
{
    return m_option_list_find(st->fields, field);
}

// Field values are released first because the pointers to them live inside the object.
void m_struct_free(const m_struct_t *st, void *obj)
{
    if (obj == nullptr)
        return;
    for (int i = 0; st->fields[i].name != nullptr; ++i)
        if (st->fields[i].type->free != nullptr)
            st->fields[i].type->free(field_at(obj, &st->fields[i]));
    std::free(obj);
}

// The result is no longer than the input, so out needs strlen(in) + 1 bytes. "a%20b" becomes "a
// b", while an incomplete escape such as the one in "100%" is copied as it stands.
void url_unescape_string(char *out, const char *in)
{
    size_t o = 0;
    for (size_t i = 0; in[i] != '\0'; ++i) {
        // The tests run left to right, so a zero right after the percent sign ends the check
        // before in[i + 2] is read.
        if (in[i] == '%' && hex_value(static_cast<unsigned char>(in[i + 1])) >= 0 &&
            hex_value(static_cast<unsigned char>(in[i + 2])) >= 0) {
            out[o++] = static_cast<char>(hex_value(static_cast<unsigned char>(in[i + 1])) * 16 +
                                         hex_value(static_cast<unsigned char>(in[i + 2])));
            i += 2;
        } else {
            out[o++] = in[i];
        }
    }
    out[o] = '\0';
}

// Splits a URL into fields of the record that opt->priv describes. After the scheme,
// u:p@h:80/a%20b sets username u, password p, hostname h, port 80 and filename "a b". Text without
// "://" goes into filename unchanged. A null dst stores nothing. Fields set before an error keep
// their new values.
int parse_custom_url(const m_option_t *opt, const char *, const char *url, void *dst)
{
    if (url == nullptr || opt == nullptr || opt->priv == nullptr)
        return -2;
    const auto *desc = static_cast<const m_struct_t *>(opt->priv);
    const char *sep = std::strstr(url, "://");
    if (sep == nullptr) {
        if (m_option_list_find(desc->fields, "filename") == nullptr)
            return -3;
        if (dst != nullptr)
            return set_url_field(desc, dst, "filename", url);
        return 1;
    }
    if (dst == nullptr)
        return 1;
    const std::string_view all(url);
    auto set_part = [&](const char *field, size_t from, size_t to) {
        std::string part(all.substr(from, to - from));
        return set_url_field(desc, dst, field, part.c_str());
    };
    int r = set_part("protocol", 0, static_cast<size_t>(sep - url));
    if (r < 0)
        return r;
    size_t p = static_cast<size_t>(sep - url) + 3;
    const size_t first_slash = all.find('/', p);
    const size_t at = all.find('@', p);
    // An @ behind the first slash belongs to the path, not to a login.
    if (at != std::string_view::npos && (first_slash == std::string_view::npos || at < first_slash)) {
        const size_t colon = all.find(':', p);
        if (colon != std::string_view::npos && colon < at) {
            if ((r = set_part("username", p, colon)) < 0 || (r = set_part("password", colon + 1, at)) < 0)
                return r;
        } else if ((r = set_part("username", p, at)) < 0) {
            return r;
        }
        p = at + 1;
    }
    size_t host_end;
    // Brackets enclose a host with colons of its own, such as an IPv6 address, so the port is
    // looked for after the closing bracket.
    if (p < all.size() && all[p] == '[') {
        const size_t close = all.find(']', p);
        if (close == std::string_view::npos)
            return -2;
        if ((r = set_part("hostname", p + 1, close)) < 0)
            return r;
        host_end = close + 1;
    } else {
        host_end = all.find_first_of(":/", p);
        if (host_end == std::string_view::npos)
            host_end = all.size();
        if ((r = set_part("hostname", p, host_end)) < 0)
            return r;
    }
    p = host_end;
    if (p < all.size() && all[p] == ':') {
        size_t port_end = all.find('/', p);
        if (port_end == std::string_view::npos)
            port_end = all.size();
        const std::string port(all.substr(p + 1, port_end - p - 1));
        // Normalised through atoi: 080 becomes 80, and text without leading digits becomes 0.
        const std::string number = std::to_string(std::atoi(port.c_str()));
        if ((r = set_url_field(desc, dst, "port", number.c_str())) < 0)
            return r;
        p = port_end;
    }
    // The slash that ends the host part is left out of filename. With nothing behind it, filename
    // keeps its former value.
    const size_t slash = all.find('/', static_cast<size_t>(sep - url) + 3);
    if (slash != std::string_view::npos && slash + 1 < all.size()) {
        const std::string raw(all.substr(slash + 1));
        std::string unescaped(raw.size() + 1, '\0');
        url_unescape_string(unescaped.data(), raw.c_str());
        if ((r = set_url_field(desc, dst, "filename", unescaped.c_str())) < 0)
            return r;
    }
    return 1;
}

// Zeroed memory leaves callbacks, url, priv and pos empty, which the null tests elsewhere depend
// on. The caller releases the stream with free_stream.
stream_t *new_stream(int fd, int type)
{
    auto *s = static_cast<stream_t *>(std::calloc(1, sizeof(stream_t)));
    if (s == nullptr)
        return nullptr;
    s->fd = fd;
    s->type = type;
    s->buf_pos = s->buf_len = 0;
    stream_reset(s);
    return s;
}

void free_stream(stream_t *s)
{
    if (s == nullptr)
        return;
    if (s->capture_file != nullptr)
        std::fclose(s->capture_file);
    // Runs before the descriptor is closed, so a driver can still use it here.
    if (s->close != nullptr)
        s->close(s);
    // Standard input, output and error stay open, and so does a descriptor that open_f marked as
    // borrowed through priv.
    if (s->fd > 2 && s->priv == nullptr)
        ::close(s->fd);
    std::free(s->url);
    std::free(s);
}

// Tries the drivers in table order. A plain path reaches the file driver through its empty
// protocol; a scheme that no driver lists ends in null.
stream_t *open_stream_full(const char *filename, int mode, char **options, int *file_format)
{
    if (filename == nullptr)
        return nullptr;
    const bool has_scheme = std::strstr(filename, "://") != nullptr;
    for (int i = 0; auto_open_streams[i] != nullptr; ++i) {
        const stream_info_t *sinfo = auto_open_streams[i];
        for (int j = 0; sinfo->protocols[j] != nullptr; ++j) {
            const char *proto = sinfo->protocols[j];
            const size_t l = std::strlen(proto);
            // A named protocol must be followed directly by "://" and its case is ignored. The
            // name is compared first, so filename + l lies inside the string when the second test
            // runs.
            const bool take = l == 0 ? !has_scheme
                                     : (strncasecmp(proto, filename, l) == 0 && std::strncmp("://", filename + l, 3) == 0);
            if (!take)
                continue;
            int ret = STREAM_ERROR;
            if (file_format != nullptr)
                *file_format = 0;
            stream_t *s = open_stream_plugin(sinfo, filename, mode, options, file_format, &ret);
            if (s != nullptr)
                return s;
            if (ret != STREAM_UNSUPPORTED)
                return nullptr;
            // The driver declined, so its remaining names are skipped and the next driver gets its
            // turn.
            break;
        }
    }
    return nullptr;
}

stream_t *open_stream(const char *filename, char **options, int *file_format)
{
    // Stands in for a missing file_format, so callers may ignore the format.
    int dummy = 0;
    if (file_format == nullptr)
        file_format = &dummy;
    if (*file_format != 0x20000)
        *file_format = 0;
    return open_stream_full(filename, STREAM_READ, options, file_format);
}

// Overwrites the buffer, so it is meant for when the buffered bytes are used up or dropped. At the
// end of the data it sets eof and returns 0; without a fill_buffer callback it returns 0 and
// leaves eof as it was.
int stream_fill_buffer(stream_t *s)
{
    if (s->fill_buffer == nullptr)
        return 0;
    int len = s->fill_buffer(s, reinterpret_cast<char *>(s->buffer), STREAM_BUFFER_SIZE);
    if (len <= 0) {
        s->eof = 1;
        s->buf_pos = s->buf_len = 0;
        return 0;
    }
    // A failed write ends the capture but not the reading.
    if (s->capture_file != nullptr &&
        std::fwrite(s->buffer, static_cast<size_t>(len), 1, s->capture_file) != 1) {
        std::fclose(s->capture_file);
        s->capture_file = nullptr;
    }
    s->buf_pos = 0;
    s->buf_len = static_cast<unsigned>(len);
    // From here the first buffered byte lies at offset pos - buf_len, the formula both seek
    // functions use.
    s->pos += len;
    return len;
}

// Reads straight into the caller's memory, bypassing the buffer and the capture file. It may
// return fewer than len bytes.
int stream_read_internal(stream_t *s, void *buf, int len)
{
    if (s->fill_buffer == nullptr)
        return 0;
    int r = s->fill_buffer(s, static_cast<char *>(buf), len);
    if (r <= 0 && s->seek != nullptr && s->type == STREAM_TYPE_FILE) {
        // One more try from the current position before calling it the end.
        const int64_t here = s->pos;
        if (s->seek(s, here))
            r = s->fill_buffer(s, static_cast<char *>(buf), len);
    }
    if (r <= 0) {
        s->eof = 1;
        return 0;
    }
    s->pos += r;
    return r;
}

int stream_read_char(stream_t *s)
{
    if (s->buf_pos < s->buf_len || stream_fill_buffer(s) > 0)
        return s->buffer[s->buf_pos++];
    // Lies outside 0 to 255, so a test for a negative value separates the end from data.
    return -256;
}

// Refills as often as needed, so a count below total means that the data ended or a read failed.
int stream_read(stream_t *s, char *mem, int total)
{
    int done = 0;
    while (done < total) {
        if (s->buf_pos >= s->buf_len && stream_fill_buffer(s) <= 0)
            break;
        const int x = std::min(static_cast<int>(s->buf_len - s->buf_pos), total - done);
        std::memcpy(mem + done, s->buffer + s->buf_pos, static_cast<size_t>(x));
        s->buf_pos += static_cast<unsigned>(x);
        done += x;
    }
    return done;
}

// Slow path of stream_seek. Reading starts at the sector boundary at or below pos. With 2048-byte
// sectors and pos 5000, newpos is 4096; a refill of 2048 bytes moves s->pos to 6144, and buf_pos
// becomes 5000 - 4096 = 904.
int stream_seek_long(stream_t *s, int64_t pos)
{
    s->buf_pos = s->buf_len = 0;
    // Writers go to the exact position, as they have no read buffer to align.
    if ((s->flags & 3) == STREAM_WRITE) {
        if (s->seek == nullptr || !s->seek(s, pos))
            return 0;
        return 1;
    }
    const int64_t sector = s->sector_size > 0 ? s->sector_size : STREAM_BUFFER_SIZE;
    const int64_t newpos = pos < 0 ? 0 : (pos / sector) * sector;
    if (s->seek == nullptr || !s->seek(s, newpos)) {
        // Forward only: read and drop up to the target.
        if (newpos < s->pos)
            return 0;
        while (s->pos < newpos)
            if (stream_fill_buffer(s) <= 0)
                return 0;
        s->buf_pos = s->buf_len = 0;
    }
    s->pos = newpos;
    s->eof = 0;
    // A short read may stop before pos, so refilling goes on until the buffer covers it. A pos at
    // or past the end of the data is not covered, which gives 0 with eof set.
    while (stream_fill_buffer(s) > 0) {
        if (pos < s->pos) {
            s->buf_pos = static_cast<unsigned>(pos - (s->pos - s->buf_len));
            return 1;
        }
    }
    s->eof = 1;
    return 0;
}

int stream_seek(stream_t *s, int64_t pos)
{
    if (pos < 0)
        return 0;
    // Inside the buffer: no file access.
    const int64_t buf_start = s->pos - s->buf_len;
    // pos equal to s->pos is the first byte behind the buffer and takes the slow path.
    if (pos >= buf_start && pos < s->pos) {
        s->buf_pos = static_cast<unsigned>(pos - buf_start);
        s->eof = 0;
        return 1;
    }
    return stream_seek_long(s, pos);
}

// A negative len moves back; stream_seek refuses a target below 0.
int stream_skip(stream_t *s, int64_t len)
{
    return stream_seek(s, stream_tell(s) + len);
}

void stream_reset(stream_t *s)
{
    // The file driver has nothing of its own to reset.
    s->eof = 0;
    s->buf_pos = s->buf_len = 0;
}

namespace {

int read_utf16_unit(stream_t *s, int big_endian)
{
    // A single byte left at the end counts as the end. Bytes 41 00 give 0x0041 little-endian and
    // 0x4100 big-endian.
    const int a = stream_read_char(s);
    if (a < 0)
        return -1;
    const int b = stream_read_char(s);
    if (b < 0)
        return -1;
    return big_endian ? (a << 8 | b) : (b << 8 | a);
}

// out needs room for 4 bytes, and the return value says how many were written. 0x20ac takes three:
// e2 82 ac.
int put_utf8(unsigned char *out, unsigned cp)
{
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

} // namespace

// Reads up to and including term, or until mem is full, and adds a zero. With utf16 nonzero the
// input is converted to UTF-8, 2 meaning big-endian and other values little-endian; max then
// counts converted bytes. Null means that nothing could be read, or that max leaves no room for a
// character.
unsigned char *stream_read_until(stream_t *s, unsigned char *mem, int max, unsigned char term, int utf16)
{
    if (max < 1)
        return nullptr;
    int len = 0;
    bool read_any = false;
    if (utf16 == 0) {
        while (len < max - 1) {
            if (s->buf_pos >= s->buf_len && stream_fill_buffer(s) <= 0)
                break;
            const unsigned char *start = s->buffer + s->buf_pos;
            // Limits the search to the space left, so a line longer than mem is split and its rest
            // stays in the stream for the next call.
            const unsigned avail = std::min<unsigned>(s->buf_len - s->buf_pos, static_cast<unsigned>(max - 1 - len));
            const void *hit = std::memchr(start, term, avail);
            // Without a hit the line goes on beyond this buffer: all of it is taken and the loop
            // refills.
            const unsigned take = hit != nullptr ? static_cast<unsigned>(static_cast<const unsigned char *>(hit) - start) + 1
                                                 : avail;
            std::memcpy(mem + len, start, take);
            s->buf_pos += take;
            len += static_cast<int>(take);
            read_any = true;
            if (hit != nullptr)
                break;
        }
    } else {
        const int be = utf16 == 2;
        while (len < max - 1) {
            int c = read_utf16_unit(s, be);
            if (c < 0)
                break;
            read_any = true;
            unsigned cp = static_cast<unsigned>(c);
            // Two units can form one character: d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 =
            // 0x1f600. A first half without its partner becomes the replacement character 0xfffd.
            if (c >= 0xD800 && c < 0xDC00) {
                const int lo = read_utf16_unit(s, be);
                if (lo >= 0xDC00 && lo < 0xE000)
                    cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<unsigned>(lo - 0xDC00);
                else
                    cp = 0xFFFD;
            }
            unsigned char enc[4];
            const int n = put_utf8(enc, cp);
            // A character is stored whole or not at all, so mem does not end in a cut sequence.
            if (len + n > max - 1)
                break;
            std::memcpy(mem + len, enc, static_cast<size_t>(n));
            len += n;
            if (cp == term)
                break;
        }
    }
    if (!read_any && len == 0)
        return nullptr;
    mem[len] = '\0';
    return mem;
}

namespace {

void ass_msg_discard(int, const char *fmt, va_list va, void *)
{
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, fmt, va);  // formatted and dropped
}

} // namespace

// The caller owns the returned library and releases it with ass_library_done. Null means that
// libass could not create one.
ASS_Library *ass_init()
{
    ASS_Library *priv = ass_library_init();
    if (priv == nullptr)
        return nullptr;
    // Installed before the other settings so that messages from them are dropped too. Without a
    // callback libass writes to standard error.
    ass_set_message_cb(priv, ass_msg_discard, nullptr);
    // The configuration path of this system is empty, so the fonts folder is
    // just "fonts".
    char path[260];
    // The path is relative, so it is looked up from the current directory of the process.
    std::snprintf(path, sizeof path, "%s%s", "", "fonts");
    ass_set_fonts_dir(priv, path);
    // Lets libass use fonts embedded in the subtitle data.
    ass_set_extract_fonts(priv, 1);
    ass_set_style_overrides(priv, nullptr);
    return priv;
}
