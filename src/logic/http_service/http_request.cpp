// What the web server does with a request: reads and parses the head, maps
// the URI to a file under the document root and sends that file for GET and
// HEAD (small files from shared read-only mappings, larger ones streamed
// through the output buffer). A POST is handed to the upload handling once
// its head has ended.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "logic/http_service/http_server.h"

namespace http_service {

namespace {

// An open-addressed table of mapped files, matched by device, inode and length. A use_count of 0
// marks a free slot. Nothing here locks it, so find_mmap and release_mmap have to run on one
// thread.
mmap_entry g_mmap_list[MMAP_SLOTS];
std::atomic<int> g_mmap_entries{0}; // read by tests while the loop runs

// The reply for a file that could not be opened or mapped.
void send_open_failure(http_request *req, int error)
{
    // Error 0, which find_mmap leaves when it has no slot to give, ends in the last branch as a
    // 400.
    if (error == ENOENT)
        send_r_not_found(req);
    else if (error == EACCES)
        send_r_forbidden(req);
    else
        send_r_bad_request(req);
}

int hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // No digit has a negative value, so callers need only test the sign.
    return -1;
}

// Reads "HTTP/" major "." minor and nothing after it.
bool parse_version(const char *text, unsigned *major, unsigned *minor)
{
    if (std::strncmp(text, "HTTP/", 5) != 0)
        return false;
    const char *p = text + 5;
    unsigned *parts[2] = {major, minor};
    for (int i = 0; i < 2; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
        unsigned value = 0;
        int digits = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            // Nine digits make at most 999,999,999, which fits in 32 bits; a tenth could overflow.
            if (++digits > 9)
                return false;
            value = value * 10 + static_cast<unsigned>(*p++ - '0');
        }
        *parts[i] = value;
        // Only the major number is followed by a dot. "HTTP/1.1" gives 1 and 1, while "HTTP/1"
        // fails here.
        if (i == 0) {
            if (*p != '.')
                return false;
            ++p;
        }
    }
    return *p == '\0';
}

// The extra header text "HTTP_" name "=" value; false when no more fit.
bool add_cgi_env(http_request *req, const char *name, const char *value)
{
    // The index starts at CGI_ENV_START, so one request can hold CGI_ENV_MAX - CGI_ENV_START of
    // these texts.
    if (req->cgi_env_index >= CGI_ENV_MAX) {
        log_line("Unable to add environment variable %s: no more environment variables fit (%d)",
                 log_escape(name).c_str(), CGI_ENV_MAX - CGI_ENV_START);
        return false;
    }
    // The name arrives in capitals with underscores: "User-Agent: x" is kept as
    // "HTTP_USER_AGENT=x".
    req->cgi_env.push_back(std::string("HTTP_") + name + "=" + value);
    ++req->cgi_env_index;
    return true;
}

// Opens the directory's index file; -1 after a reply.
int get_dir(http_request *req, struct stat *st)
{
    // The index name is simply appended, so pathname has to end in a slash. init_get sees to that
    // by redirecting folder addresses that lack one.
    const std::string index = req->pathname + settings().directory_index;
    const int fd = open(index.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd == -1) {
        const int error = errno;
        if (error == EACCES)
            send_r_forbidden(req);
        else if (error != ENOENT)
            send_r_not_found(req);
        else
            send_r_forbidden(req); // no index: folders are never listed
        return -1;
    }
    if (fstat(fd, st) != 0) {
        close(fd);
        send_r_forbidden(req);
        return -1;
    }
    // The URI becomes the index file's name, so that content_type_of judges the file sent and not
    // the folder.
    std::snprintf(req->request_uri, sizeof req->request_uri, "%s", settings().directory_index.c_str());
    req->pathname = index;
    return fd;
}

} // namespace

// ---- the head ----

int read_header(http_request *req)
{
    // Scanning resumes at parse_pos, so a line may arrive split over several reads and no byte is
    // parsed twice. Returns 1 when more was read and the call should be repeated, -1 when the
    // socket has nothing yet, 0 when the head cannot go on, and otherwise what process_header_end
    // returns.
    char *const buffer = req->client_stream;
    char *check = buffer + req->parse_pos;
    const char *const end = buffer + req->client_stream_pos;

    while (check < end) {
        const unsigned char uc = static_cast<unsigned char>(*check);
        // The status holds how much of the closing blank line has been seen. CR LF CR LF passes
        // through ONE_CR, ONE_LF and TWO_CR to BODY_READ; two bare LFs go from ONE_LF straight to
        // BODY_READ.
        switch (req->status) {
        case READ_HEADER:
            if (uc == '\r') {
                req->status = ONE_CR;
                // Marks the first byte of the line ending, so the terminator written there cuts
                // off the CR along with the LF.
                req->header_end = check;
            } else if (uc == '\n') {
                req->status = ONE_LF;
                req->header_end = check;
            }
            break;
        case ONE_CR:
            // A CR followed by other text belongs to the line. header_end is then set anew at the
            // next line ending.
            if (uc == '\n')
                req->status = ONE_LF;
            else if (uc != '\r')
                req->status = READ_HEADER;
            break;
        case ONE_LF:
            if (uc == '\r')
                req->status = TWO_CR;
            else if (uc == '\n')
                req->status = BODY_READ;
            else
                req->status = READ_HEADER;
            break;
        case TWO_CR:
            if (uc == '\n')
                req->status = BODY_READ;
            else if (uc != '\r')
                req->status = READ_HEADER;
            break;
        default:
            break;
        }
        // Both move on before the line is handled, so check already points to the start of the
        // next line when header_line takes it.
        ++req->parse_pos;
        ++check;

        if (req->status == ONE_LF) {
            *req->header_end = '\0';
            // logline is unset until process_logline has run, so the first line goes there and
            // each later one to process_option_line.
            if (req->logline) {
                if (!process_option_line(req))
                    return 0;
            } else {
                if (!process_logline(req))
                    return 0;
                if (req->simple) {
                    // No version, no headers: the head ends with the line.
                    req->header_line = check;
                    return process_header_end(req);
                }
            }
            req->header_line = check;
        } else if (req->status == BODY_READ) {
            // Now the first byte behind the blank line. Body bytes of a POST that came in together
            // with the head start here.
            req->header_line = check;
            return process_header_end(req);
        }
    }

    // Every byte read is scanned and the head goes on: read more.
    const int room = CLIENT_STREAM_SIZE - req->client_stream_pos;
    // The whole head has to fit, because logline and the stored header values are pointers into
    // client_stream and its bytes must stay where they are.
    if (room < 1) {
        log_line("buffer overrun - read_header - closing (head of more than %d bytes from %s)", CLIENT_STREAM_SIZE,
                 req->remote_ip_addr);
        req->status = DEAD;
        return 0;
    }
    ssize_t n;
    do {
        n = read(req->fd, buffer + req->client_stream_pos, static_cast<size_t>(room));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return -1;
        HTTP_LOG_PERROR("header read");
        req->status = DEAD;
        return 0;
    }
    if (n == 0) {
        req->status = DEAD; // the client closed
        return 0;
    }
    // The new bytes are scanned on the next call.
    req->client_stream_pos += static_cast<int>(n);
    return 1;
}

int process_logline(http_request *req)
{
    // Also tells read_header that the first line has been seen.
    req->logline = req->client_stream;
    const char *line = req->logline;
    size_t method_len;
    // The blank is part of the match and the case counts, so "GETX /" and "get /" both end in the
    // last branch.
    if (std::strncmp(line, "GET ", 4) == 0) {
        req->method = M_GET;
        method_len = 4;
    } else if (std::strncmp(line, "HEAD ", 5) == 0) {
        req->method = M_HEAD;
        method_len = 5;
    } else if (std::strncmp(line, "POST ", 5) == 0) {
        req->method = M_POST;
        method_len = 5;
    } else {
        log_line("malformed request: \"%s\"\n", log_escape(line).c_str());
        send_r_not_implemented(req);
        return 0;
    }

    req->simple = 1; // "HTTP/0.9" until a version is found

    // The URI: from the first non-blank after the method to the last blank.
    const char *start = line + method_len;
    while (*start == ' ')
        ++start;
    // Splitting at the last blank keeps blanks inside the URI: "GET /a b HTTP/1.0" gives "/a b". A
    // line like "GET /a" has no blank behind the URI, so it has no version and stays simple.
    const char *last_blank = std::strrchr(start, ' ');
    const char *stop = last_blank ? last_blank : start + std::strlen(start);
    const size_t uri_len = static_cast<size_t>(stop - start);
    // Tested before the copy: request_uri has to hold this many bytes and the terminator.
    if (uri_len > static_cast<size_t>(MAX_HEADER_LENGTH)) {
        log_line("URI too long %d: \"%s\"\n", MAX_HEADER_LENGTH, log_escape(line).c_str());
        send_r_bad_request(req);
        return 0;
    }
    std::memcpy(req->request_uri, start, uri_len);
    req->request_uri[uri_len] = '\0';

    if (last_blank) {
        const char *version = last_blank + 1;
        while (*version == ' ')
            ++version;
        unsigned major = 0, minor = 0;
        // Versions 1.0 and 1.1 get a reply with headers, and a major number of 0 stays simple.
        // Anything else, such as "HTTP/2.0" or text that does not parse, is answered with 400.
        if (parse_version(version, &major, &minor) && major == 1 && (minor == 0 || minor == 1)) {
            req->simple = 0;
        } else if (!(parse_version(version, &major, &minor) && major == 0)) {
            log_line("bogus HTTP version: \"%s\"\n", log_escape(version).c_str());
            send_r_bad_request(req);
            return 0;
        }
    }

    // A simple reply has no headers and a HEAD wants nothing else, so there would be nothing to
    // send.
    if (req->simple && req->method == M_HEAD) {
        send_r_bad_request(req);
        return 0;
    }
    req->cgi_env_index = CGI_ENV_START;
    return 1;
}

int process_option_line(http_request *req)
{
    char *line = req->header_line;
    // The first colon splits the line, so the value may hold more of them, as in "Host:
    // name:8080". Name and value are cut apart in place, inside client_stream.
    char *value = std::strchr(line, ':');
    if (value == nullptr)
        return 0;
    *value++ = '\0';
    while (*value == ' ' || *value == '\t')
        ++value;
    // "content-length" and "Content-Length" both become CONTENT_LENGTH, which makes the
    // comparisons below independent of case.
    for (char *c = line; *c; ++c)
        *c = *c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));

    // The stored values point into client_stream and are not copied. For this header and the next
    // two the first occurrence wins; a repeated one falls through the chain and is kept as extra
    // header text.
    if (std::strcmp(line, "CONTENT_LENGTH") == 0 && req->content_length == nullptr) {
        req->content_length = value;
    } else if (std::strcmp(line, "CONTENT_TYPE") == 0 && req->content_type == nullptr) {
        req->content_type = value;
    } else if (std::strcmp(line, "IF_MODIFIED_SINCE") == 0 && req->if_modified_since == nullptr) {
        req->if_modified_since = value;
    } else if (std::strcmp(line, "CONNECTION") == 0) {
        // Ignored when ka_max is 0. Once stopped, keep-alive stays off: a later header cannot
        // revive it. Only the first ten characters are compared, in any case, so the value has to
        // begin with "Keep-Alive".
        if (settings().ka_max != 0 && req->keepalive != KA_STOPPED)
            req->keepalive = strncasecmp(value, "Keep-Alive", 10) == 0 ? KA_ACTIVE : KA_STOPPED;
    } else if (std::strcmp(line, "COOKIE") == 0) {
        // Only a value that begins with "KEY=" is kept, and the last such header wins.
        // send_r_request_ok sends it back.
        if (std::strncmp(value, "KEY=", 4) == 0)
            req->cookie = value;
    } else if (std::strcmp(line, "CONTENT_RANGE") == 0) {
        // The presence of the header alone sets this; its value is not read.
        req->resume = 1;
    } else if (std::strcmp(line, "ACCEPT") == 0) {
        // not used
    } else {
        return add_cgi_env(req, line, value) ? 1 : 0;
    }
    return 1;
}

bool unescape_uri(char *uri)
{
    // Decodes in place, which works because the output never gets ahead of the input. The query
    // and fragment are cut off before decoding, so "/a%20b?x=1" becomes "/a b", while "%3F" leaves
    // a question mark in the path. The text is decoded once: "%2541" gives "%41".
    char *out = uri;
    for (const char *in = uri; *in; ++in) {
        if (*in == '?' || *in == '#')
            break;
        if (*in != '%') {
            *out++ = *in;
            continue;
        }
        const int high = in[1] ? hex_value(static_cast<unsigned char>(in[1])) : -1;
        // The second digit is read only when the first was valid, so an escape cut short by the
        // end of the string is never read past.
        const int low = high >= 0 && in[2] ? hex_value(static_cast<unsigned char>(in[2])) : -1;
        // "%00" is refused along with broken escapes, because a NUL would end the path early for
        // every C string function.
        if (high < 0 || low < 0 || (high == 0 && low == 0)) {
            *out = '\0';
            return false;
        }
        *out++ = static_cast<char>(high * 16 + low);
        in += 2;
    }
    *out = '\0';
    return true;
}

// Copies the path onto itself and drops whatever needs no place behind a slash: more slashes and
// the segments "." and "..". A ".." does not take the folder before it along, so "/a/../b" becomes
// "/a/b". Names such as "..." or "..a" stay.
void clean_pathname(char *path)
{
    const char *in = path;
    char *out = path;
    while (*in) {
        const char c = *in++;
        *out++ = c;
        if (c != '/')
            continue;
        // Repeats because one removal can uncover the next: in "/.././/a" three pieces go before
        // "/a" is left.
        for (;;) {
            if (in[0] == '/') {
                in += 1;
            } else if (in[0] == '.' && in[1] == '/') {
                in += 2;
            } else if (in[0] == '.' && in[1] == '.' && in[2] == '/') {
                in += 3;
            } else if (in[0] == '.' && in[1] == '\0') {
                in += 1; // a final "."
            } else if (in[0] == '.' && in[1] == '.' && in[2] == '\0') {
                in += 2; // a final ".."
            } else {
                break;
            }
        }
    }
    *out = '\0';
}

int translate_uri(http_request *req)
{
    const std::string &root = settings().document_root;
    // Measured before the two are joined. A root of "/www" and the URI "/a.png" give "/www/a.png".
    const size_t len = root.size() + std::strlen(req->request_uri);
    if (len > MAX_PATH_LENGTH) {
        log_line("uri too long!");
        send_r_bad_request(req);
        return 0;
    }
    req->pathname = root + req->request_uri;
    return 1;
}

int process_header_end(http_request *req)
{
    // The order matters. Decoding comes first, so that dots and slashes written as escapes are
    // also seen by clean_pathname, and the path is joined to the root only after that.
    if (!unescape_uri(req->request_uri)) {
        log_line("Problem unescaping uri");
        send_r_bad_request(req);
        return 0;
    }
    clean_pathname(req->request_uri);
    // clean_pathname drops dot segments only behind a slash, so "../x" comes through it unchanged
    // and is refused here.
    if (req->request_uri[0] != '/') {
        send_r_bad_request(req);
        return 0;
    }
    if (!translate_uri(req))
        return 0;
    // A POST leaves before init_get, so no file is opened for it here.
    if (req->method == M_POST)
        return init_upload(req);
    // Set ahead of init_get, which replaces it where the request is already done or the file is
    // streamed.
    req->status = WRITE;
    return init_get(req);
}

// ---- GET and HEAD ----

int init_get(http_request *req)
{
    // With O_NONBLOCK, opening a FIFO returns at once instead of waiting for a writer and holding
    // up the loop. The S_ISREG test below then refuses it.
    int data_fd = open(req->pathname.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (data_fd == -1) {
        const int error = errno;
        HTTP_LOG_PERROR("document open");
        send_open_failure(req, error);
        return 0;
    }
    struct stat st;
    if (fstat(data_fd, &st) != 0) {
        const int error = errno;
        close(data_fd);
        send_open_failure(req, error);
        return 0;
    }

    if (S_ISDIR(st.st_mode)) {
        close(data_fd);
        const size_t len = std::strlen(req->request_uri);
        // Without the final slash a browser would resolve the page's relative links against the
        // parent folder. So "/help" is redirected to the same address with "/help/", and the port
        // is named only when it is not 80.
        if (len == 0 || req->request_uri[len - 1] != '/') {
            std::string target = "http://" + settings().server_name;
            if (settings().server_port != 80)
                target += ":" + std::to_string(settings().server_port);
            target += req->request_uri;
            target += "/";
            send_r_moved_perm(req, target);
            return 0;
        }
        // st now describes the index file, so the test for a regular file and the size below apply
        // to that file.
        data_fd = get_dir(req, &st);
        if (data_fd == -1)
            return 0;
    }
    if (!S_ISREG(st.st_mode)) {
        close(data_fd);
        send_r_forbidden(req);
        return 0;
    }

    req->filesize = static_cast<uint64_t>(st.st_size);
    req->last_modified = st.st_mtime;

    // An empty file has to leave here too, because mmap fails for a length of zero.
    if (req->method == M_HEAD || req->filesize == 0) {
        send_r_request_ok(req);
        close(data_fd);
        if (req->status < DONE)
            req->status = DONE;
        return 0;
    }

    if (req->filesize > MMAP_MAX_FILE) {
        // The descriptor stays open and now belongs to the request, for read_from_pipe. The status
        // is set before the headers are written, so that a DEAD from a full buffer is not
        // overwritten.
        req->data_fd = data_fd;
        req->status = PIPE_READ;
        send_r_request_ok(req);
        return 1;
    }

    req->mmap_entry_var = find_mmap(data_fd, st);
    if (req->mmap_entry_var == nullptr) {
        // Read before close, which may change errno.
        const int error = errno;
        close(data_fd);
        send_open_failure(req, error);
        return 0;
    }
    // A mapping stays valid after its descriptor is closed.
    close(data_fd);
    req->data_mem = req->mmap_entry_var->mmap;

    send_r_request_ok(req);
    if (req->status == DEAD)
        return 0;
    // As much of the file as fits behind the headers goes out with them.
    const uint64_t room = static_cast<uint64_t>(BUFFER_SIZE - req->buffer_end);
    const uint64_t first = std::min(room, req->filesize);
    std::memcpy(req->buffer + req->buffer_end, req->data_mem, first);
    req->buffer_end += static_cast<int>(first);
    req->filepos = first;
    if (req->filepos == req->filesize) {
        req->status = DONE;
        return 0;
    }
    return 1;
}

int process_get(http_request *req)
{
    // Sends straight from the mapping, past the output buffer, so the buffered headers and first
    // bytes have to be out before this runs. Returns 1 while bytes remain, 0 at the end or on a
    // lost connection, and -1 when the socket is full.
    const uint64_t left = req->filesize - req->filepos;
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, BUFFER_SIZE));
    ssize_t n;
    do {
        n = send(req->fd, req->data_mem + req->filepos, piece, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return -1;
        if (errno != EPIPE && errno != ECONNRESET)
            HTTP_LOG_PERROR("write");
        req->status = DEAD;
        return 0;
    }
    req->filepos += static_cast<uint64_t>(n);
    return req->filepos == req->filesize ? 0 : 1;
}

int read_from_pipe(http_request *req)
{
    // Fill the (empty) output buffer from the file until it is full or the
    // file ends.
    req->buffer_start = req->buffer_end = 0;
    while (req->buffer_end < BUFFER_SIZE) {
        const ssize_t n = read(req->data_fd, req->buffer + req->buffer_end,
                               static_cast<size_t>(BUFFER_SIZE - req->buffer_end));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // With nothing gathered yet the caller has to wait; with some bytes already in the
            // buffer those are sent first.
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && req->buffer_end == 0)
                return -1;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            HTTP_LOG_PERROR("pipe read");
            req->buffer_end = 0;
            req->status = DEAD;
            return 0;
        }
        // Noted for write_from_pipe, which then ends the request once the last piece is out
        // instead of reading again.
        if (n == 0) {
            req->pipe_eof = true;
            break;
        }
        req->buffer_end += static_cast<int>(n);
        req->filepos += static_cast<uint64_t>(n);
    }
    if (req->buffer_end == 0)
        return 0; // the file's end, and all of it is sent
    req->status = PIPE_WRITE;
    return 1;
}

int write_from_pipe(http_request *req)
{
    // The piece read from the file is pending output, which the loop sends
    // before this step runs; once it is all out, the next piece is read.
    if (req->buffer_end > req->buffer_start) {
        const int left = req_flush(req);
        if (left == -2)
            return 0;
        // A piece that has just gone out completely also returns 1; the next call finds the buffer
        // empty and decides below whether to read on.
        return left == -1 ? -1 : 1;
    }
    if (req->pipe_eof)
        return 0;
    req->status = PIPE_READ;
    return 1;
}

// ---- shared mappings ----

mmap_entry *find_mmap(int data_fd, const struct stat &st)
{
    const uint64_t dev = static_cast<uint64_t>(st.st_dev);
    const uint64_t ino = static_cast<uint64_t>(st.st_ino);
    const uint64_t len = static_cast<uint64_t>(st.st_size);
    // The low byte of the inode picks the first slot, so inode 1000 starts at 232. This needs at
    // least 256 slots.
    const int start = static_cast<int>(ino & 0xFF);
    int i = start;
    do {
        mmap_entry &e = g_mmap_list[i];
        if (e.use_count == 0) {
            // The first free slot ends the search.
            if (g_mmap_entries > MMAP_MAX_ENTRIES) {
                // Clears an old error, so that init_get does not answer with the reply for some
                // earlier failure.
                errno = 0;
                return nullptr;
            }
            void *m = mmap(nullptr, static_cast<size_t>(len), PROT_READ, MAP_PRIVATE, data_fd, 0);
            if (m == MAP_FAILED)
                return nullptr;
            e.dev = dev;
            e.ino = ino;
            e.len = len;
            e.mmap = static_cast<char *>(m);
            e.use_count = 1;
            ++g_mmap_entries;
            return &e;
        }
        // The length is part of the match, so a file that has grown gets a new mapping, not one
        // that ends too early.
        if (e.dev == dev && e.ino == ino && e.len == len && len < (uint64_t(1) << 32)) {
            ++e.use_count;
            return &e;
        }
        i = (i + 1) % MMAP_SLOTS;
    } while (i != start);
    errno = 0;
    return nullptr;
}

// Gives back one use taken by find_mmap. A null entry is accepted, so a request that never had a
// mapping can be released in the same way.
void release_mmap(mmap_entry *entry)
{
    if (entry == nullptr || entry->use_count <= 0)
        return;
    // Other requests may still be sending from the same memory, so only the last user unmaps it
    // and frees the slot.
    if (--entry->use_count == 0) {
        munmap(entry->mmap, static_cast<size_t>(entry->len));
        *entry = mmap_entry{};
        --g_mmap_entries;
    }
}

// Counts mappings, not users: two requests for the same shared file count once.
int mmap_entries_in_use() { return g_mmap_entries; }

} // namespace http_service
