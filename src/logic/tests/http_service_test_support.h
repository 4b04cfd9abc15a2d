// Helpers of the web server's tests: folders laid out as the server expects
// them, free port blocks, a raw loopback client, child programs with a time
// bound (curl, python, the host program) and the host program's event lines.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace http_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A temporary folder with the server's layout: <root>/res/www (the document
// root) and <root>/home/VERezu (the upload folder).
class Folders {
public:
    Folders()
    {
        std::string tmpl = (fs::temp_directory_path() / "http_service_XXXXXX").string();
        if (mkdtemp(tmpl.data()) != nullptr)
            root_ = tmpl;
        fs::create_directories(www());
        fs::create_directories(uploads());
    }
    ~Folders()
    {
        std::error_code ec;
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    Folders(const Folders &) = delete;
    Folders &operator=(const Folders &) = delete;

    std::string root() const { return root_; }
    std::string resources() const { return root_ + "/res/"; }
    std::string home() const { return root_ + "/home/"; }
    std::string www() const { return root_ + "/res/www"; }
    std::string uploads() const { return root_ + "/home/VERezu"; }

    void put(const std::string &relative, const std::string &content) const { write_file(www() + "/" + relative, content); }
    void put_upload(const std::string &name, const std::string &content) const
    {
        write_file(uploads() + "/" + name, content);
    }
    static void write_file(const std::string &path, const std::string &content)
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

private:
    std::string root_;
};

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string pattern(size_t size, uint32_t seed = 1)
{
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

// A listening socket on 0.0.0.0:port (so the server cannot bind it); -1
// when the port is taken.
inline int occupy_port(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The first port of `count` consecutive free ports, below the kernel's
// ephemeral range (so clients of parallel tests never take them) and below
// the block other test servers pick from (20000 and up).
inline int free_port_block(int count)
{
    static std::mutex lock;
    static std::set<int> given;
    std::lock_guard<std::mutex> guard(lock);
    std::mt19937 rng(std::random_device{}() ^ (static_cast<uint32_t>(getpid()) << 12));
    std::uniform_int_distribution<int> pick(10240, 19999 - count);
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int first = pick(rng);
        bool ok = true;
        for (int p = first; p < first + count && ok; ++p)
            ok = given.count(p) == 0;
        std::vector<int> held;
        for (int p = first; p < first + count && ok; ++p) {
            const int fd = occupy_port(p);
            ok = fd >= 0;
            if (ok)
                held.push_back(fd);
        }
        for (int fd : held)
            close(fd);
        if (ok) {
            for (int p = first; p < first + count; ++p)
                given.insert(p);
            return first;
        }
    }
    return 0;
}

// ---- a raw loopback client ----

class RawClient {
public:
    explicit RawClient(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    ~RawClient()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool connected() const { return connected_; }
    int fd() const { return fd_; }

    bool send_all(const std::string &data)
    {
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads until the server closes (true) or the bound passes (false).
    bool read_to_end(std::string *out, int timeout_ms = 30000)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        char buf[65536];
        for (;;) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
            if (left <= 0)
                return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                continue;
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n == 0)
                return true;
            if (n < 0) {
                reset_ = errno == ECONNRESET;
                return reset_;
            }
            out->append(buf, static_cast<size_t>(n));
        }
    }
    // The connection ended with a reset rather than an orderly close.
    bool reset() const { return reset_; }

    // No byte and no close within `ms`.
    bool quiet_for(int ms)
    {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, ms) == 0;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool reset_ = false;
};

// Sends a request and returns everything the server sends back until it
// closes ("" and a failed expectation when it does not).
inline std::string exchange(int port, const std::string &request, int timeout_ms = 30000)
{
    RawClient c(port);
    if (!c.connected() || !c.send_all(request))
        return "<no connection>";
    std::string reply;
    if (!c.read_to_end(&reply, timeout_ms))
        return reply + "<not closed>";
    return reply;
}

// ---- child programs ----

struct RunResult {
    int status = -1; // exit status; -1 when it did not end within the bound
    std::string out;
};

// Runs a program with a time bound; standard output (and error when
// `with_stderr`) is captured.
inline RunResult run(const std::vector<std::string> &args, int timeout_ms = 120000, bool with_stderr = false)
{
    RunResult result;
    char out_tmpl[] = "/tmp/http_service_run_XXXXXX";
    const int out_fd = mkstemp(out_tmpl);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    if (with_stderr)
        posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out_fd);
    if (rc == 0) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        int status = 0;
        for (;;) {
            const pid_t w = waitpid(pid, &status, WNOHANG);
            if (w == pid) {
                result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (Clock::now() > until) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    result.out = read_file(out_tmpl);
    unlink(out_tmpl);
    return result;
}

// A child whose standard input and output are pipes of this process.
class Child {
public:
    bool start(const std::vector<std::string> &args, const std::string &stderr_path = "/dev/null")
    {
        int in_pipe[2], out_pipe[2];
        if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // Only the three standard descriptors go to the child.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in_pipe[0]);
        close(out_pipe[1]);
        in_ = in_pipe[1];
        out_ = out_pipe[0];
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    ~Child() { finish(5000); }

    void write_line(const std::string &line)
    {
        const std::string text = line + "\n";
        if (in_ >= 0)
            [[maybe_unused]] const ssize_t n = write(in_, text.data(), text.size());
    }
    void close_input()
    {
        if (in_ >= 0)
            close(in_);
        in_ = -1;
    }

    // The next output line, or false when none comes within the bound.
    bool read_line(std::string *line, int timeout_ms = 30000)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                *line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return true;
            }
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
            if (left <= 0 || out_ < 0)
                return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) {
                close(out_);
                out_ = -1;
                continue;
            }
            pending_.append(buf, static_cast<size_t>(n));
        }
    }

    // Ends the input and waits for the exit (killed after the bound);
    // the exit status, or -1.
    int finish(int timeout_ms = 30000)
    {
        close_input();
        if (pid_ <= 0)
            return exit_status_;
        const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        int status = 0;
        for (;;) {
            const pid_t w = waitpid(pid_, &status, WNOHANG);
            if (w == pid_) {
                exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (Clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                exit_status_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
        if (out_ >= 0) {
            // Keep what is left to read for read_line.
            char buf[4096];
            ssize_t n;
            while ((n = read(out_, buf, sizeof buf)) > 0)
                pending_.append(buf, static_cast<size_t>(n));
            close(out_);
            out_ = -1;
        }
        return exit_status_;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int exit_status_ = -1;
    std::string pending_;
};

// One upload event as the host prints it.
struct Event {
    int event = -1;
    int id = -1;
    int source = 0;
    uint64_t total = 0;
    uint64_t received = 0;
    std::string name;
};

inline bool parse_event(const std::string &line, Event *e)
{
    unsigned long long total = 0, received = 0;
    if (std::sscanf(line.c_str(), "event %d id %d source %d total %llu received %llu", &e->event, &e->id, &e->source,
                    &total, &received) != 5)
        return false;
    e->total = total;
    e->received = received;
    const size_t at = line.find(" name ");
    e->name = at == std::string::npos ? "" : line.substr(at + 6);
    return true;
}

// The host program (HTTP_SERVICE_HOST) running the server on a folder set,
// with a test clock and a port block of its own.
class Host {
public:
    // Starts the host and waits for its start line; false when the server
    // did not start.
    bool start(const Folders &dir, const std::vector<std::string> &options = {},
               const std::vector<std::string> &wrapper = {})
    {
        const int first = free_port_block(4);
        if (first == 0)
            return false;
        stderr_path_ = dir.root() + "/host.log";
        std::vector<std::string> args = wrapper;
        args.insert(args.end(), {HTTP_SERVICE_HOST, "--resources", dir.resources(), "--home", dir.home(),
                                 "--first-port", std::to_string(first), "--ports", "4", "--clock", "784111777"});
        args.insert(args.end(), options.begin(), options.end());
        if (!child_.start(args, stderr_path_))
            return false;
        started_ = true;
        std::string line;
        if (!next_line(&line) || std::sscanf(line.c_str(), "started 0 port %d next-fd %d", &port_, &next_fd_) != 2)
            return false;
        return true;
    }

    int port() const { return port_; }
    // The descriptor number the first accepted connection gets.
    int next_fd() const { return next_fd_; }
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::string log() const { return read_file(stderr_path_); }

    // Waits until `count` events have come (or the bound passes).
    bool wait_events(size_t count, int timeout_ms = 60000)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (events_.size() < count) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
            std::string line;
            if (left <= 0 || !next_line(&line, left))
                return false;
        }
        return true;
    }
    const std::vector<Event> &events() const { return events_; }
    // The event kinds in arrival order, e.g. "0 2 2 3".
    std::string kinds() const
    {
        std::string s;
        for (const Event &e : events_)
            s += (s.empty() ? "" : " ") + std::to_string(e.event);
        return s;
    }
    // Reads whatever the host printed within `ms` (events that should not come).
    void settle(int ms)
    {
        std::string line;
        while (next_line(&line, ms)) {
        }
    }

    // A command; waits for its answer line ("advanced", "stopped RC", ...).
    std::string command(const std::string &text, int timeout_ms = 60000)
    {
        child_.write_line(text);
        const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
            std::string line;
            if (left <= 0 || !next_line(&line, left))
                return "<no answer>";
            if (line.rfind("event ", 0) != 0)
                return line;
        }
    }

    // Ends the input (the host stops the server and exits); its exit status.
    int finish()
    {
        if (!started_)
            return 0;
        const int status = child_.finish(60000);
        std::string line;
        while (child_.read_line(&line, 0))
            take(line);
        return status;
    }

private:
    bool next_line(std::string *line, int timeout_ms = 60000)
    {
        if (!child_.read_line(line, timeout_ms))
            return false;
        take(*line);
        return true;
    }
    void take(const std::string &line)
    {
        Event e;
        if (parse_event(line, &e))
            events_.push_back(e);
    }

    Child child_;
    bool started_ = false;
    int port_ = 0;
    int next_fd_ = -1;
    std::string stderr_path_;
    std::vector<Event> events_;
};

} // namespace http_test
