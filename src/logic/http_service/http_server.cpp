// The web server's frame: the four calls, the built-in settings, the
// listening socket and its port search, the loop thread that serves every
// connection through one readiness wait per pass, accepting and ending
// connections, and stopping.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/common/mw_string.h"
#include "common/interface/os_socket.h"
#include "logic/http_service/http_server.h"

namespace http_service {

namespace {

// Start fills in paths, the server name and, if unset, the connection limit. The port search
// writes server_port. The loop thread reads the limits on each pass without a lock.
server_settings g_settings;

// The port search: the first port, the number of ports, and where the next
// search begins (the port the last successful start bound).
int g_first_port = DEFAULT_FIRST_PORT;
int g_port_count = DEFAULT_PORT_COUNT;
int g_search_from = DEFAULT_FIRST_PORT;

// Lists, counters and the loop's own state: touched by the loop thread while
// it runs, and by start and stop while it does not.
http_request *g_request_ready = nullptr;
http_request *g_request_block = nullptr;
// Ended connections are parked here and reused by get_request. Their memory is given back at stop.
http_request *g_request_free = nullptr;
int g_total_connections = 0;
// Set when select reports the listening socket readable. It stays set until accept4 finds the
// queue empty or a connection is turned away for its descriptor number, so one report can lead to
// several accepts.
bool g_pending_accept = false;
// Both sets carry state between passes: after select a remaining bit means "ready", and
// fdset_update reads it before adding waits for the next select.
fd_set g_block_read_fdset;
fd_set g_block_write_fdset;
// Grows as descriptors are watched and is not lowered when they close. A value that is too high
// just makes select scan further.
int g_max_fd = -1;
int g_sockbufsize = 0; // the system's send-buffer size, read at the first accept
time_t g_current_time = 0;

// Shared with the calling thread.
std::atomic<bool> g_stop{false};
std::atomic<int> g_server_s{-1};
std::atomic<int> g_wake_fd{-1};
pthread_t g_thread;
bool g_thread_running = false; // start and stop only, both on the caller's thread

// The test clock.
std::atomic<bool> g_test_clock{false};
std::atomic<time_t> g_test_now{0};

// Adds 1 to the eventfd counter so that a sleeping select returns. Several calls before the loop
// wakes merge into one wake-up, and with no server running the descriptor is -1 and nothing
// happens.
void wake_loop()
{
    const int fd = g_wake_fd.load();
    if (fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
    }
}

// A null prev is taken to mean that the request is the head, so req must really be on this list.
// Otherwise the head would be overwritten with an unrelated pointer.
void list_remove(http_request **head, http_request *req)
{
    if (req->prev)
        req->prev->next = req->next;
    else
        *head = req->next;
    if (req->next)
        req->next->prev = req->prev;
    req->next = req->prev = nullptr;
}

// Pushes at the front. A request added while process_requests walks the ready list therefore lands
// behind the walk and gets its first step on the next pass.
void list_push(http_request **head, http_request *req)
{
    req->prev = nullptr;
    req->next = *head;
    if (*head)
        (*head)->prev = req;
    *head = req;
}

http_request **list_of(req_list which)
{
    switch (which) {
    case req_list::ready: return &g_request_ready;
    case req_list::blocked: return &g_request_block;
    case req_list::free_list: return &g_request_free;
    case req_list::none: break;
    }
    return nullptr;
}

// A request on no list passes through unchanged, because list_of gives null for it. New requests
// can thus go straight to enqueue.
void dequeue(http_request *req)
{
    if (http_request **head = list_of(req->on_list))
        list_remove(head, req);
    req->on_list = req_list::none;
}

// Moves a request between lists and keeps on_list in step with its real place. The target must be
// a real list: for none, list_push would get a null head.
void enqueue(http_request *req, req_list which)
{
    dequeue(req);
    list_push(list_of(which), req);
    req->on_list = which;
}

void fd_watch(int fd, bool for_write)
{
    // FD_SET outside 0 to FD_SETSIZE - 1 would write beyond the set. The -1 that wait_descriptor
    // gives for a dead request ends here too.
    if (fd < 0 || fd >= FD_SETSIZE)
        return;
    FD_SET(fd, for_write ? &g_block_write_fdset : &g_block_read_fdset);
    if (fd > g_max_fd)
        g_max_fd = fd;
}

// What a blocked connection waits for: the descriptor and whether it waits
// to write; -1 for nothing (closing). Files are always ready, so a wait on
// the upload file or the data file is no wait.
int wait_descriptor(const http_request *req, bool *for_write, bool *file)
{
    *file = false;
    *for_write = false;
    // Unsent output comes before the status: a request still in READ_HEADER with 200 bytes
    // buffered waits to write, matching process_requests, which flushes before it takes the next
    // step.
    if (req->buffer_end && req->status < DEAD) {
        *for_write = true;
        return req->fd;
    }
    switch (req->status) {
    case BODY_WRITE:
        *for_write = true;
        *file = true;
        return req->post_data_fd;
    case PIPE_READ:
        *file = true;
        return req->data_fd;
    case WRITE:
    case PIPE_WRITE:
    case DONE:
        *for_write = true;
        return req->fd;
    case DEAD:
        return -1;
    // The remaining states need more input from the client, so they wait to read its socket.
    default:
        return req->fd;
    }
}

// A request waiting on a file is put on the blocked list without a watch. fdset_update moves it
// back to the ready list without asking select.
void block_request(http_request *req)
{
    enqueue(req, req_list::blocked);
    bool for_write, file;
    const int fd = wait_descriptor(req, &for_write, &file);
    if (!file)
        fd_watch(fd, for_write);
}

// Ends a connection at stop: no flush, no drain.
void end_at_stop(http_request *req)
{
    report_upload_failure(req);
    release_mmap(req->mmap_entry_var);
    req->mmap_entry_var = nullptr;
    if (req->data_fd >= 0)
        close(req->data_fd);
    if (req->post_data_fd >= 0)
        close(req->post_data_fd);
    if (req->fd >= 0)
        close(req->fd);
    dequeue(req);
    --g_total_connections;
    delete req;
}

// Each pass moves woken requests to the ready list, gives ready requests one step, then waits in
// select. The argument is the descriptor number itself cast to a pointer, so there is no memory
// behind it to free.
void *select_loop(void *arg)
{
    const int server_s = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    FD_ZERO(&g_block_read_fdset);
    FD_ZERO(&g_block_write_fdset);
    g_max_fd = -1;

    while (!g_stop.load()) {
        if (g_request_block)
            fdset_update();
        process_requests(server_s);

        // Near the limit the listening socket is left out of the wait, and new clients stay in the
        // kernel's queue. With a limit of 1024 it is watched up to 1013 connections and dropped at
        // 1014.
        if (g_total_connections < g_settings.max_connections - 10)
            fd_watch(server_s, false);
        else
            FD_CLR(server_s, &g_block_read_fdset);
        const int wake = g_wake_fd.load();
        fd_watch(wake, false);

        // With ready requests the zero timeout makes select a mere poll. With blocked ones alone
        // the wait is bounded, so that fdset_update gets to look for idle connections. With
        // neither, it sleeps until a client or wake_loop ends the wait.
        timeval tv{};
        timeval *wait = nullptr;
        if (g_request_ready) {
            wait = &tv;
        } else if (g_request_block) {
            tv.tv_sec = g_settings.ka_timeout ? g_settings.ka_timeout : 60;
            wait = &tv;
        }
        const int rc = select(g_max_fd + 1, &g_block_read_fdset, &g_block_write_fdset, nullptr, wait);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EBADF)
                HTTP_LOG_PERROR("select");
            // The sets are undefined now: the next pass builds them again.
            FD_ZERO(&g_block_read_fdset);
            FD_ZERO(&g_block_write_fdset);
            g_max_fd = -1;
            continue;
        }
        // The wait may have lasted a minute, so the clock is refreshed before the next pass
        // compares idle times.
        update_current_time();
        if (FD_ISSET(server_s, &g_block_read_fdset))
            g_pending_accept = true;
        FD_CLR(server_s, &g_block_read_fdset);
        if (wake >= 0 && FD_ISSET(wake, &g_block_read_fdset)) {
            // Reading resets the eventfd counter to zero. Left unread, it would stay readable and
            // each later select would return at once.
            uint64_t count;
            [[maybe_unused]] const ssize_t n = read(wake, &count, sizeof count);
        }
        if (wake >= 0)
            FD_CLR(wake, &g_block_read_fdset);
    }
    log_line("=====stoped");
    return nullptr;
}

// Returns a listening socket, or -1 if the socket cannot be made, its number is too high for
// select, or no port in the range can be bound. It also records the bound port for
// http_get_server_port and for the next search.
int create_server_socket()
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s == -1) {
        HTTP_LOG_PERROR("unable to create socket");
        return -1;
    }
    if (s >= FD_SETSIZE) {
        log_line("Got fd >= FD_SETSIZE.");
        close(s);
        return -1;
    }
    // get_request calls accept4 until it reports an empty queue. On a blocking socket that last
    // call would halt the loop and with it each open connection.
    if (fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK) == -1)
        HTTP_LOG_PERROR("fcntl: unable to set server socket to nonblocking");
    if (fcntl(s, F_SETFD, FD_CLOEXEC) == -1)
        HTTP_LOG_PERROR("can't set close-on-exec on server socket!");
    const int one = 1;
    // Lets a restart bind its former port while old connections on it are still in TIME_WAIT.
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == -1)
        HTTP_LOG_PERROR("setsockopt");

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = g_settings.server_ip ? inet_addr(g_settings.server_ip) : htonl(INADDR_ANY);
    // From the port the last start bound to the end of the range, then from
    // the range's start up to that port.
    const int last = g_first_port + g_port_count - 1;
    // The remembered port may lie outside the range, in which case the search starts at the first
    // port.
    int from = g_search_from;
    if (from < g_first_port || from > last)
        from = g_first_port;
    bool bound = false;
    for (int i = 0; i < g_port_count && !bound; ++i) {
        // Wraps around so that each port is tried once. With first port 9000, count 5 and a start
        // at 9003, the order is 9003, 9004, 9000, 9001, 9002.
        int port = from + i;
        if (port > last)
            port -= g_port_count;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
            bound = true;
            g_settings.server_port = port;
            g_search_from = port;
        }
    }
    if (!bound) {
        // After a failed search the reported port is one past the range, 9005 for ports 9000 to
        // 9004, while the start of the next search stays as it was.
        g_settings.server_port = last + 1;
        HTTP_LOG_PERROR("unable to bind");
        close(s);
        return -1;
    }
    if (listen(s, g_settings.backlog) == -1)
        HTTP_LOG_PERROR("unable to listen");
    return s;
}

} // namespace

server_settings &settings() { return g_settings; }

// Gives the time stored by the last update_current_time, without a system call.
time_t current_time() { return g_current_time; }

// The one place that sets the loop's time, so switching to the test clock here changes idle checks
// and time stamps together.
time_t update_current_time()
{
    g_current_time = g_test_clock.load() ? g_test_now.load() : time(nullptr);
    return g_current_time;
}

// Takes effect at the next start and forgets the port bound before. Call it while the server is
// stopped, since server_port changes at once and would no longer name the bound port.
void set_port_range(int first_port, int count)
{
    g_first_port = first_port;
    g_port_count = count;
    g_search_from = first_port;
    g_settings.server_port = first_port;
}

void set_test_clock(bool enabled, time_t seconds)
{
    // The time is stored before the switch is turned on, so a loop that sees the test clock
    // enabled also sees the new seconds. The wake-up then makes it check idle connections against
    // them.
    g_test_now.store(seconds);
    g_test_clock.store(enabled);
    wake_loop();
}

void advance_test_clock(time_t seconds)
{
    g_test_now.fetch_add(seconds);
    wake_loop();
}

// Prepares both new and reused objects. It overwrites descriptors and the mapping pointer without
// releasing them, so their owner must have done that before. The list links and on_list are left
// alone.
void reset_request(http_request *req)
{
    req->fd = -1;
    req->status = READ_HEADER;
    req->time_last = 0;
    req->pathname.clear();
    req->simple = 0;
    req->keepalive = KA_INACTIVE;
    req->kacount = 0;
    req->upload_id = 0;
    req->upload_name[0] = '\0';
    req->last_report_pos = 0;
    req->form_head_len = 0;
    req->resume = 0;
    req->data_fd = -1;
    req->filesize = 0;
    req->filepos = 0;
    req->data_mem = nullptr;
    req->method = 0;
    req->logline = nullptr;
    // Points into this object's own buffer, where the header text is received.
    req->header_line = req->client_stream;
    req->header_end = nullptr;
    req->parse_pos = 0;
    req->client_stream_pos = 0;
    req->buffer_start = 0;
    req->buffer_end = 0;
    req->response_status = 0;
    req->last_modified = 0;
    req->remote_ip_addr[0] = '\0';
    req->remote_port = 0;
    req->cgi_env_index = 0;
    req->post_data_fd = -1;
    req->content_length = nullptr;
    req->cookie = nullptr;
    req->mmap_entry_var = nullptr;
    req->content_type = nullptr;
    req->if_modified_since = nullptr;
    req->pipe_eof = false;
    req->upload_source = 0;
    req->form_name_known = false;
    req->upload_announced = false;
    req->file_base = 0;
    req->file_written = 0;
    req->form_end = delimiter_scan{};
    req->cgi_env.clear();
    req->request_uri[0] = '\0';
}

// Takes at most one connection from the queue and puts it on the ready list. process_requests
// ignores the result: what steers further accepts is g_pending_accept.
int get_request(int server_s)
{
    sockaddr_in remote{};
    socklen_t remote_len = sizeof remote;
    const int fd = accept4(server_s, reinterpret_cast<sockaddr *>(&remote), &remote_len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd == -1) {
        // An empty queue ends the accepting until select reports the listening socket again. Other
        // errors leave the flag set, so a later call tries once more.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            g_pending_accept = false;
        else
            HTTP_LOG_PERROR("accept");
        return -1;
    }
    // select cannot watch such a descriptor, so the connection is closed before a request is made
    // for it.
    if (fd >= FD_SETSIZE) {
        log_line("Got fd >= FD_SETSIZE.");
        close(fd);
        return -1;
    }
    sockaddr_in local{};
    socklen_t local_len = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &local_len) == -1) {
        HTTP_LOG_PERROR("getsockname");
        close(fd);
        return -1;
    }

    http_request *req = g_request_free;
    if (req) {
        dequeue(req);
    } else {
        // The nothrow form turns lack of memory into a null pointer, so this one connection is
        // dropped and the loop goes on.
        req = new (std::nothrow) http_request;
        if (req == nullptr) {
            log_line("malloc for new request");
            close(fd);
            return -1;
        }
    }
    reset_request(req);
    req->fd = fd;
    req->status = READ_HEADER;
    req->header_line = req->client_stream;
    req->time_last = g_current_time;
    req->kacount = g_settings.ka_max;
    mw_inet_ntoa(remote.sin_addr.s_addr, req->remote_ip_addr, sizeof req->remote_ip_addr);
    req->remote_port = ntohs(remote.sin_port);

    // Read once and then taken to hold for later connections. If the query fails, 1 marks the size
    // as known but tiny.
    if (g_sockbufsize == 0) {
        socklen_t len = sizeof g_sockbufsize;
        if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &g_sockbufsize, &len) == -1) {
            HTTP_LOG_PERROR("getsockopt(SNDBUF)");
            g_sockbufsize = 1;
        }
    }
    // g_sockbufsize keeps the system's value and not the enlarged one, so the larger buffer is
    // requested again for each connection.
    if (g_sockbufsize < SEND_BUFFER_MIN) {
        const int size = SEND_BUFFER_MIN;
        if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == -1)
            HTTP_LOG_PERROR("setsockopt: unable to set socket buffer size");
    }

    // Compares the descriptor number, not the count of connections. With a limit of 1000,
    // descriptor 1001 gets the refusal reply, and DONE makes process_requests flush it without
    // reading a header.
    if (fd > g_settings.max_connections) {
        send_r_service_unavailable(req);
        req->status = DONE;
        g_pending_accept = false;
    }
    ++g_total_connections;
    // Starting on the ready list gives the request a first read without waiting for select to
    // report its socket.
    enqueue(req, req_list::ready);
    return 0;
}

// Ends a connection in up to two calls. With output still buffered it just sets DONE and leaves
// the request on the ready list to be flushed; once the buffer is empty or the request is DEAD, it
// releases everything and parks the object for reuse.
void free_request(http_request *req)
{
    if (req->buffer_end && req->status != DEAD) {
        req->status = DONE;
        return;
    }
    // An upload that never reported its end does so now.
    report_upload_failure(req);
    dequeue(req);
    if (req->data_fd >= 0) {
        close(req->data_fd);
        req->data_fd = -1;
    }
    if (req->post_data_fd >= 0) {
        close(req->post_data_fd);
        req->post_data_fd = -1;
    }
    req->cgi_env.clear();
    req->pathname.clear();
    req->upload_name[0] = '\0';
    req->upload_id = 0;
    if (req->method == M_POST) {
        // Read what the client still sends, so that the close does not reset
        // the connection before the reply is read.
        char sink[4096];
        uint64_t drained = 0;
        while (drained < POST_DRAIN_LIMIT) {
            // Caps the last read so that the total never passes the limit: with 1000 bytes left it
            // asks for 1000, not 4096. The socket is nonblocking, so the loop also ends as soon as
            // nothing is waiting.
            const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof sink, POST_DRAIN_LIMIT - drained));
            const ssize_t n = read(req->fd, sink, want);
            if (n <= 0)
                break;
            drained += static_cast<uint64_t>(n);
        }
    }
    close(req->fd);
    req->fd = -1;
    // The mapping goes after the socket: unmapping costs more than the
    // close, and the client sees the end of the reply at the close.
    release_mmap(req->mmap_entry_var);
    req->mmap_entry_var = nullptr;
    req->data_mem = nullptr;
    --g_total_connections;
    enqueue(req, req_list::free_list);
}

// Must run after select and before the next one, while the bits still say which descriptors became
// ready. Requests that are ready, dead or waiting on a file move to the ready list; the rest are
// watched again.
void fdset_update()
{
    http_request *next;
    for (http_request *req = g_request_block; req; req = next) {
        // enqueue rewrites the links, so the next blocked request is fetched first.
        next = req->next;
        // A connection idle for exactly IDLE_SECONDS is kept; one second more makes it DEAD. It
        // then goes to the ready list, where process_requests ends it.
        if (g_current_time - req->time_last > IDLE_SECONDS) {
            report_upload_failure(req);
            log_line("connection timed out");
            req->status = DEAD;
        }
        bool for_write, file;
        const int fd = wait_descriptor(req, &for_write, &file);
        fd_set *set = for_write ? &g_block_write_fdset : &g_block_read_fdset;
        const bool usable = fd >= 0 && fd < FD_SETSIZE;
        if (req->status == DEAD || file || !usable || FD_ISSET(fd, set)) {
            // The bit is consumed here. If it stayed, the next select would watch a descriptor
            // whose request is no longer blocked.
            if (usable)
                FD_CLR(fd, set);
            enqueue(req, req_list::ready);
        } else {
            fd_watch(fd, for_write);
        }
    }
}

// Gives each request on the ready list one step, so a long transfer cannot hold up the others. A
// step result of -1 blocks the request, 0 ends it, and other values keep it ready for the next
// pass.
void process_requests(int server_s)
{
    if (g_pending_accept)
        get_request(server_s);

    http_request *current = g_request_ready;
    while (current) {
        update_current_time();
        int retval;
        // Buffered output goes out before the state advances. Here a flush result of 0 becomes 1,
        // because an empty buffer does not mean that the request is finished; in DONE below, 0
        // stays 0 and ends it.
        if (current->buffer_end && current->status < DONE) {
            retval = req_flush(current);
            if (retval == -2) {
                current->status = DEAD;
                retval = 0;
            } else if (retval >= 0) {
                retval = 1;
            }
        } else {
            switch (current->status) {
            case READ_HEADER:
            case ONE_CR:
            case ONE_LF:
            case TWO_CR: retval = read_header(current); break;
            case BODY_READ: retval = read_body(current); break;
            case BODY_WRITE: retval = write_body(current); break;
            case WRITE: retval = process_get(current); break;
            case PIPE_READ: retval = read_from_pipe(current); break;
            case PIPE_WRITE: retval = write_from_pipe(current); break;
            case DONE:
                retval = req_flush(current);
                if (retval == -2) {
                    current->status = DEAD;
                    retval = 0;
                } else if (retval > 0) {
                    retval = 1;
                }
                break;
            case DEAD:
                // The unsent output is dropped, since there is no use in flushing to a dead
                // connection.
                current->buffer_start = current->buffer_end = 0;
                current->keepalive = KA_STOPPED;
                retval = 0;
                break;
            default:
                log_line("Unknown status (%d), closing!\n", current->status);
                current->status = DEAD;
                retval = 0;
                break;
            }
        }

        // Accepting between steps keeps new clients from waiting until the whole ready list has
        // been served.
        if (g_pending_accept)
            get_request(server_s);

        // Read after the step but before the switch: block_request and free_request move current
        // to another list, and its next pointer would then lead there.
        http_request *next = current->next;
        switch (retval) {
        // time_last is not touched here, so the idle time counts from the last step that did not
        // block.
        case -1: block_request(current); break;
        case 0:
            current->time_last = g_current_time;
            free_request(current);
            break;
        default: current->time_last = g_current_time; break;
        }
        current = next;
    }
}

// Runs the header parser, and the body writer if it is reached, on bytes from memory. The request
// is on no list and not counted. Input beyond CLIENT_STREAM_SIZE is cut off; the result is the
// final status, and reply receives the output still in the buffer.
int feed_request_without_socket(const char *data, size_t len, std::string *reply)
{
    http_request *req = new http_request;
    reset_request(req);
    req->fd = -1;
    req->kacount = g_settings.ka_max;
    const size_t n = len < static_cast<size_t>(CLIENT_STREAM_SIZE) ? len : static_cast<size_t>(CLIENT_STREAM_SIZE);
    std::memcpy(req->client_stream, data, n);
    req->client_stream_pos = static_cast<int>(n);
    // Steps until the connection would wait on its socket or ends; a read
    // from the missing socket fails and ends it.
    int rc = 1;
    // A step result other than 1 ends the run, as does a state that is not handled here. The cap
    // of 64 steps bounds a request that keeps reporting progress.
    for (int steps = 0; rc == 1 && steps < 64; ++steps) {
        switch (req->status) {
        case READ_HEADER:
        case ONE_CR:
        case ONE_LF:
        case TWO_CR: rc = read_header(req); break;
        case BODY_WRITE: rc = write_body(req); break;
        default: rc = 0; break;
        }
    }
    if (reply)
        reply->assign(req->buffer, static_cast<size_t>(req->buffer_end));
    // Cleans up by hand because free_request would also lower the connection count and put the
    // object on the loop's free list.
    report_upload_failure(req);
    release_mmap(req->mmap_entry_var);
    if (req->data_fd >= 0)
        close(req->data_fd);
    if (req->post_data_fd >= 0)
        close(req->post_data_fd);
    const int status = req->status;
    delete req;
    return status;
}

} // namespace http_service

using namespace http_service;

// Returns 0 on success, -1 if an argument or descriptor fails, or the error number from
// pthread_create. It expects a stopped server, since it replaces the shared descriptors and the
// thread handle.
int http_start_server(const char *log_folder, const char *resource_folder, const char *home_folder)
{
    if (log_folder == nullptr || resource_folder == nullptr || home_folder == nullptr)
        return -1;
    update_current_time();
    // The names are appended without a separator, so the folders must end in a slash: "/data/app/"
    // gives "/data/app/www".
    g_settings.document_root = std::string(resource_folder) + "www";
    g_settings.tempdir = std::string(home_folder) + "VERezu";

    // The host part of a folder's redirect: the address the transfer page shows.
    const uint32_t local_ip = mw_get_local_ip();
    char address[32] = {};
    if (local_ip == 0 || mw_inet_ntoa(local_ip, address, sizeof address) != 0)
        std::snprintf(address, sizeof address, "127.0.0.1");
    g_settings.server_name = address;

    const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // The loop waits on this descriptor with select, so a number of FD_SETSIZE or more is as
    // useless as a failure.
    if (wake == -1 || wake >= FD_SETSIZE) {
        HTTP_LOG_PERROR("eventfd");
        if (wake >= 0)
            close(wake);
        return -1;
    }
    const int s = create_server_socket();
    if (s == -1) {
        close(wake);
        return -1;
    }
    // Stored before the thread is created, so the loop's first wait already includes the wake-up
    // descriptor.
    g_wake_fd.store(wake);
    g_server_s.store(s);

    build_needs_escape();
    // Still true after an earlier stop; left so, the new loop would end before its first pass.
    g_stop.store(false);
    g_pending_accept = false;

    // A limit that is not positive is replaced by the process's limit on open files, 1024 for a
    // soft limit of 1024, and capped at INT_MAX. The result is kept for later starts.
    if (g_settings.max_connections <= 0) {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) == -1) {
            HTTP_LOG_PERROR("getrlimit");
        } else {
            g_settings.max_connections =
                limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(INT_MAX)
                    ? INT_MAX
                    : static_cast<long>(limit.rlim_cur);
        }
    }

    log_line("server version Boa/0.94.13");
    log_line("server built " __DATE__ " at " __TIME__ ".");
    log_line("starting server pid=%d, port %d", static_cast<int>(getpid()), g_settings.server_port);

    const int rc = pthread_create(&g_thread, nullptr, select_loop, reinterpret_cast<void *>(static_cast<intptr_t>(s)));
    // No loop exists to use the descriptors, so both are closed and the shared copies return to
    // -1, which makes wake_loop do nothing.
    if (rc != 0) {
        close(s);
        close(wake);
        g_server_s.store(-1);
        g_wake_fd.store(-1);
        return rc;
    }
    g_thread_running = true;
    return 0;
}

// Call it from a thread other than the loop's, because it joins that thread. It waits for the
// current pass, not for transfers to finish: open connections are cut off. Returns -1 if no server
// runs.
int http_stop_server()
{
    if (!g_thread_running)
        return -1;
    // The wake-up ends the loop's wait; the listening socket is closed only
    // once the loop has ended, so it is never closed under the wait.
    g_stop.store(true);
    wake_loop();
    // After the join no other thread touches the lists, so the code below can take them apart
    // without a lock.
    pthread_join(g_thread, nullptr);
    g_thread_running = false;
    close(g_server_s.exchange(-1));
    close(g_wake_fd.exchange(-1));

    // Parked requests had their descriptors and mapping released by free_request, so deleting them
    // is enough.
    while (g_request_free) {
        http_request *req = g_request_free;
        dequeue(req);
        delete req;
    }
    // end_at_stop takes the request off its list, which moves the head on and so ends these loops.
    while (g_request_ready)
        end_at_stop(g_request_ready);
    while (g_request_block)
        end_at_stop(g_request_block);
    g_total_connections = 0;
    g_pending_accept = false;

    // server_port and the search start are kept, so the next start tries the same port first.
    g_settings.document_root.clear();
    g_settings.tempdir.clear();
    return 0;
}

// The value outlives a stop. After a failed port search it is the number just past the range, so
// it does not show whether a server is running.
int http_get_server_port() { return g_settings.server_port; }
