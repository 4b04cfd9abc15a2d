// `lumo get` as a user meets it: one table of downloads that succeed and of
// downloads that cannot (final HTTP answers, redirect loops, answers the
// engine refuses, names that do not resolve, refused connections,
// certificates that do not verify, bad URLs) against nginx, vsftpd and a
// small scripted server on 127.0.0.1, each judged by its message, its exit
// status and the files left in its output folder; then many URLs at once,
// URL lists, re-runs, two runs of one download, damaged progress files of a
// real interrupted download, a folder that cannot be written, a full disk,
// the plain progress line, the help texts and the sockets lumo opens.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "download_engine/tests/test_ftp_servers.h"
#include "test_support/test_nginx.h"

namespace lumo_cli_e2e_tests {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string random_bytes(size_t n, uint64_t seed)
{
    std::string s(n, '\0');
    std::mt19937_64 gen(seed);
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(gen());
    return s;
}

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::set<std::string> names_in(const fs::path &dir)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec))
        names.insert(entry.path().filename().string());
    return names;
}

// ---- Running lumo ---------------------------------------------------------------

struct Result {
    int status = -1;  // the wait status, -1 when it did not end in time
    std::string out;
    std::string err;
    bool exited(int code) const { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }
    std::string describe() const
    {
        std::string what = status == -1           ? "did not end in time"
                           : WIFEXITED(status)   ? "exit " + std::to_string(WEXITSTATUS(status))
                           : WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                 : "status " + std::to_string(status);
        return what + "\nstdout: " + out + "\nstderr: " + err;
    }
};

struct RunOptions {
    std::string input;             // standard input
    uid_t uid = 0;                 // run as this user when not 0 (the test runs as root)
    std::string program;           // run in place of the built lumo when not empty
    std::string wrap;              // a shell line run in place of lumo; "$@" are lumo and its arguments
    std::chrono::seconds limit{120};
    std::function<void(pid_t)> while_running;  // called once, soon after the start
};

// lumo with its own cache and configuration folders (so the user's own
// settings never count) and the engine's leak report off (the engine's
// memory is checked by the engine's tests).
class Lumo {
public:
    explicit Lumo(fs::path home) : home_(std::move(home))
    {
        fs::create_directories(home_ / "cache");
        fs::create_directories(home_ / "config" / "lumo");
    }
    fs::path config_file() const { return home_ / "config" / "lumo" / "lumo.cfg"; }

    Result run(const std::vector<std::string> &args, const RunOptions &options = {}) const
    {
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
            return {};
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
                close(fd);
            setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
            std::string asan = "detect_leaks=0";
            if (const char *old = getenv("ASAN_OPTIONS"); old != nullptr && old[0] != '\0')
                asan = std::string(old) + ":" + asan;
            setenv("ASAN_OPTIONS", asan.c_str(), 1);
            if (options.uid != 0 && (setgid(options.uid) != 0 || setuid(options.uid) != 0))
                _exit(126);
            std::vector<std::string> all;
            if (!options.wrap.empty())
                all = {"/bin/sh", "-c", options.wrap, "sh"};
            all.push_back(options.program.empty() ? std::string(LUMO_BINARY) : options.program);
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char *> argv;
            for (std::string &a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        if (!options.input.empty())
            (void)!write(in[1], options.input.data(), options.input.size());
        close(in[1]);
        Result r;
        const auto deadline = Clock::now() + options.limit;
        bool called = false;
        bool open_out = true, open_err = true;
        while (open_out || open_err) {
            if (!called && options.while_running) {
                called = true;
                options.while_running(pid);
            }
            pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
            if (poll(p, 2, 100) < 0 && errno != EINTR)
                break;
            char buffer[4096];
            if (open_out && (p[0].revents & (POLLIN | POLLHUP)) != 0) {
                const ssize_t n = read(out[0], buffer, sizeof buffer);
                if (n > 0)
                    r.out.append(buffer, size_t(n));
                else
                    open_out = false;
            }
            if (open_err && (p[1].revents & (POLLIN | POLLHUP)) != 0) {
                const ssize_t n = read(err[0], buffer, sizeof buffer);
                if (n > 0)
                    r.err.append(buffer, size_t(n));
                else
                    open_err = false;
            }
            if (Clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                close(out[0]);
                close(err[0]);
                return r;  // status -1
            }
        }
        close(out[0]);
        close(err[0]);
        waitpid(pid, &r.status, 0);
        return r;
    }

private:
    fs::path home_;
};

// ---- A scripted server: answers by path with fixed bytes, then closes ----------

class ScriptedServer {
public:
    explicit ScriptedServer(std::map<std::string, std::string> answers) : answers_(std::move(answers))
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        port_ = test_nginx::free_port();
        a.sin_port = htons(port_);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 64) != 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer()
    {
        stop_ = true;
        if (fd_ >= 0)
            shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    std::string url(const std::string &path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            std::string head;
            char buffer[2048];
            // Every request loop stops by itself: a head, a close, or 5 s.
            const auto deadline = Clock::now() + std::chrono::seconds(5);
            while (head.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline) {
                pollfd q{c, POLLIN, 0};
                if (poll(&q, 1, 100) <= 0)
                    continue;
                const ssize_t n = recv(c, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                head.append(buffer, size_t(n));
            }
            const size_t sp = head.find(' ');
            const std::string path = sp == std::string::npos ? "" : head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
            auto it = answers_.find(path);
            const std::string answer = it != answers_.end() ? it->second : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            (void)!send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            close(c);
        }
    }

    std::map<std::string, std::string> answers_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// ---- Servers shared by the suite ------------------------------------------------

constexpr size_t kFileSize = 1024 * 1024 + 4321;
const std::string &body()
{
    static const std::string b = random_bytes(kFileSize, 0x6c756d6f);
    return b;
}
constexpr size_t kSlowSize = 6 * 1024 * 1024;
const std::string &slow_body()
{
    static const std::string b = random_bytes(kSlowSize, 0x736c6f77);
    return b;
}

// The file of the same name after it changed on the server.
const std::string &changed_body()
{
    static const std::string b = random_bytes(kSlowSize - 1000000, 0x6368616e);
    return b;
}

// The same file after it shrank below what an interrupted download saved.
const std::string &shrunk_body()
{
    static const std::string b = random_bytes(30000, 0x73687231);
    return b;
}

const std::string &body_at(const std::string &path)
{
    if (path == "/changed/big.bin")
        return changed_body();
    if (path == "/shrunk/big.bin")
        return shrunk_body();
    return slow_body();
}

// A certificate authority and a server certificate for localhost, made with
// the openssl command at test time.
bool make_certificates(const fs::path &dir)
{
    const std::string d = dir.string();
    const std::string cmd =
        "cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj /CN=LumoTestCA >/dev/null 2>&1 && openssl req -newkey rsa:2048 -nodes -keyout server.key "
        "-out server.csr -subj /CN=localhost >/dev/null 2>&1 && printf 'subjectAltName=DNS:localhost\\n' "
        "> ext && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 && fs::exists(dir / "server.pem");
}

struct Servers {
    test_nginx::Server nginx;
    test_nginx::Server tls;
    std::unique_ptr<test_ftp::VsFtpd> ftp;
    std::unique_ptr<ScriptedServer> scripted;
    fs::path certs;
    std::string failure;

    bool start()
    {
        if (!nginx.prepare("lumo_cli_nginx_") || !tls.prepare("lumo_cli_tls_"))
            return fail("no folder for nginx");
        nginx.put("f.bin", body());
        nginx.put("slow/big.bin", slow_body());
        nginx.put("fast/big.bin", slow_body());
        nginx.put("changed/big.bin", changed_body());
        nginx.put("shrunk/big.bin", shrunk_body());
        nginx.put("page.bin", "<!DOCTYPE html><html><body>please log in</body></html>");
        for (int i = 1; i <= 16; ++i)
            nginx.put("m/f" + std::to_string(i) + ".bin", body().substr(0, 100000 + size_t(i) * 1000));
        const std::string locations = "  location = /page.bin { default_type text/html; types { } }\n"
                                      "  location = /r404.bin { return 404; }\n"
                                      "  location = /r403.bin { return 403; }\n"
                                      "  location = /r410.bin { return 410; }\n"
                                      "  location = /busy.bin { return 503; }\n"
                                      "  location = /loop.bin { return 302 /loop.bin; }\n"
                                      "  location /slow/ { limit_rate 1m; }\n";
        if (!nginx.start(locations))
            return fail("nginx could not be started");

        certs = fs::path(tls.www()).parent_path() / "certs";
        fs::create_directories(certs);
        if (!make_certificates(certs))
            return fail("openssl could not make the test certificates");
        tls.put("f.bin", body());
        const std::string ssl = "  listen 127.0.0.1:" + std::to_string(tls.port()) + " ssl;\n  ssl_certificate " +
                                (certs / "server.pem").string() + ";\n  ssl_certificate_key " +
                                (certs / "server.key").string() + ";\n";
        if (!tls.start(ssl, {}))
            return fail("nginx with TLS could not be started");

        const std::string ftp_root = fs::path(nginx.www()).parent_path() / "ftp";
        fs::create_directories(ftp_root);
        write_file(fs::path(ftp_root) / "f.bin", body());
        ftp = std::make_unique<test_ftp::VsFtpd>(ftp_root);
        if (!ftp->failure().empty())
            return fail("vsftpd: " + ftp->failure());

        std::string big_head = "HTTP/1.1 200 OK\r\n";
        for (int i = 0; i < 40; ++i)
            big_head += "X-Pad-" + std::to_string(i) + ": " + std::string(100, 'a') + "\r\n";
        scripted = std::make_unique<ScriptedServer>(std::map<std::string, std::string>{
            {"/bighead.bin", big_head + "Content-Length: 10\r\n\r\n0123456789"},
            {"/badloc.bin", std::string("HTTP/1.1 302 Found\r\nLocation: /x\x01y.bin\r\nContent-Length: 0\r\n\r\n")},
            // 2^64 + 10: wrapped, it would read as 10.
            {"/wrap.bin", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551626\r\n\r\n0123456789"},
        });
        if (!scripted->ok())
            return fail("the scripted server could not listen");
        return true;
    }
    bool fail(const std::string &why)
    {
        failure = why;
        return false;
    }
    std::string tls_url(const std::string &path, const char *host = "localhost") const
    {
        return "https://" + std::string(host) + ":" + std::to_string(tls.port()) + path;
    }
    std::string ftp_url(const std::string &path) const
    {
        return "ftp://127.0.0.1:" + std::to_string(ftp->port()) + path;
    }
};

Servers *g_servers = nullptr;

class LumoCliTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_servers = new Servers;
        g_servers->start();
    }
    static void TearDownTestSuite()
    {
        g_servers->nginx.stop();
        g_servers->tls.stop();
        delete g_servers;
        g_servers = nullptr;
    }
    void SetUp() override
    {
        // A test whose servers do not start fails: install-deps puts them all
        // on the machine.
        ASSERT_TRUE(g_servers->failure.empty()) << g_servers->failure;
        std::string tmpl = (fs::temp_directory_path() / "lumo_cli_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        fs::permissions(dir_, fs::perms::all);  // another user runs lumo in one case
        lumo_ = std::make_unique<Lumo>(dir_ / "home");
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string url(const std::string &path, const char *host = "127.0.0.1") const
    {
        return g_servers->nginx.url(path, host);
    }

    fs::path dir_;
    std::unique_ptr<Lumo> lumo_;
};

// What a download leaves on the disk: files met in the output folder, a
// folder that cannot be written, two runs of one download, a full disk and
// damaged progress files. A suite of its own: every run of lumo costs its
// start-up, seconds on a busy machine, and the suites run side by side.
class LumoCliDiskTest : public LumoCliTest {};

// ---- The table ---------------------------------------------------------------------

struct Case {
    std::string what;
    std::vector<std::string> args;  // after "get" and "-o DIR"
    int exit;
    std::string message;            // in stdout or stderr
    std::set<std::string> files;    // the output folder afterwards
    std::string body;               // the content of the one file, when any
};

TEST_F(LumoCliTest, EachDownloadEndsWithItsMessageStatusAndFiles)
{
    Servers &s = *g_servers;
    const std::string ca = (s.certs / "ca.pem").string();
    const std::vector<Case> cases = {
        {"a file", {url("/f.bin")}, 0, "done", {"f.bin"}, body()},
        {"a host name of the hosts file", {url("/f.bin", "localhost")}, 0, "done", {"f.bin"}, body()},
        {"over FTP", {s.ftp_url("/f.bin")}, 0, "done", {"f.bin"}, body()},
        {"https with the CA given", {"--cacert", ca, s.tls_url("/f.bin")}, 0, "done", {"f.bin"}, body()},
        {"404", {url("/r404.bin")}, 1, "HTTP 404 Not Found", {}, ""},
        {"403", {url("/r403.bin")}, 1, "HTTP 403 Forbidden", {}, ""},
        {"410", {url("/r410.bin")}, 1, "HTTP 410 Gone", {}, ""},
        {"a redirect loop", {url("/loop.bin")}, 1, "bad redirect", {}, ""},
        {"an HTML page for a file", {url("/page.bin")}, 1, "something other than the file", {}, ""},
        {"a head too large", {"--timeout", "3", s.scripted->url("/bighead.bin")}, 1, "head too large", {}, ""},
        {"a Location with a control byte", {s.scripted->url("/badloc.bin")}, 1, "bad redirect", {}, ""},
        {"a length past 64 bits", {s.scripted->url("/wrap.bin")}, 1,
         "bad answer from the server (a length past 64 bits)", {}, ""},
        {"a host that does not resolve", {"http://nosuchhost.invalid/f.bin"}, 1, "host name not found", {}, ""},
        // Never reached: given up after two tries, without waiting for the
        // time-out.
        {"a refused connection", {"http://127.0.0.1:" + std::to_string(test_nginx::free_port()) + "/f.bin"}, 1,
         "Connection refused", {}, ""},
        {"a busy server", {"--timeout", "3", url("/busy.bin")}, 1, "no data for 3 s", {}, ""},
        {"an untrusted certificate", {s.tls_url("/f.bin")}, 1, "certificate not trusted", {}, ""},
        {"a certificate for another name", {"--cacert", ca, s.tls_url("/f.bin", "127.0.0.1")}, 1,
         "certificate not issued for this host", {}, ""},
        {"a file missing on FTP", {"--timeout", "5", s.ftp_url("/none.bin")}, 1, "the FTP server refused the file",
         {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = dir_ / ("out_" + std::to_string(&c - cases.data()));
        std::vector<std::string> args = {"get", "-o", out.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto started = Clock::now();
        const Result r = lumo_->run(args);
        EXPECT_TRUE(r.exited(c.exit)) << r.describe();
        EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.describe();
        EXPECT_EQ(names_in(out), c.files) << r.describe();
        if (!c.body.empty()) {
            EXPECT_TRUE(read_file(out / *c.files.begin()) == c.body) << "content differs";
        }
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(40)) << "bounded time";
    }
}

// Bad URLs are refused at once, before the engine starts and before the
// output folder is made.
TEST_F(LumoCliTest, MalformedUrlsAreRefusedWithStatus2)
{
    const std::vector<std::pair<std::string, std::string>> urls = {
        {"notaurl", "not a URL this command downloads"},
        {"http//x", "not a URL this command downloads"},
        {"gopher://x", "not a URL this command downloads"},
        {"http://", "not a valid URL"},
        {"http://127.0.0.1:65536/f.bin", "not a valid URL"},
        {"http://a b/f.bin", "spaces or control characters"},
    };
    for (const auto &[bad, message] : urls) {
        SCOPED_TRACE(bad);
        const Result r = lumo_->run({"get", "-o", (dir_ / "never").string(), url("/f.bin"), bad});
        EXPECT_TRUE(r.exited(2)) << r.describe();
        EXPECT_NE(r.err.find(message), std::string::npos) << r.describe();
        EXPECT_FALSE(fs::exists(dir_ / "never"));
    }
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"get"}, {"get", "--timeout", "soon", url("/f.bin")},
                                               {"get", "--bogus", url("/f.bin")}, {"get", "-o"}}) {
        const Result r = lumo_->run(args);
        EXPECT_TRUE(r.exited(2)) << r.describe();
    }
}

// The share search's subnet for a run: a bad one is refused with status 2
// before the application starts; a good one is taken out of the options the
// application reads (its next option is judged on its own).
TEST_F(LumoCliTest, TheLanSubnetOptionTakesAPrivateRangeOrSaysWhy)
{
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--lan-subnet"},
             {"--lan-subnet", "127.0.0.0"},
             {"--lan-subnet", "127.0.0.0/8"},
             {"--lan-subnet", "127.0.0.0/31"},
             {"--lan-subnet", "300.0.0.0/24"},
             {"--lan-subnet", "127.0.0.7/29"},
             {"--lan-subnet", "127.0.0.0/2x"},
         }) {
        SCOPED_TRACE(args.size() > 1 ? args[1] : "(no value)");
        const Result r = lumo_->run(args);
        EXPECT_TRUE(r.exited(2)) << r.describe();
        EXPECT_NE(r.err.find("--lan-subnet takes A.B.C.D/N"), std::string::npos) << r.describe();
    }
    const Result r = lumo_->run({"--lan-subnet", "127.0.0.0/29", "--bogus"});
    EXPECT_TRUE(r.exited(2)) << r.describe();
    EXPECT_NE(r.err.find("unknown option '--bogus'"), std::string::npos) << r.describe();
    EXPECT_EQ(r.err.find("--lan-subnet"), std::string::npos) << r.describe();
}

// A password in a URL is never shown.
TEST_F(LumoCliTest, PasswordsInUrlsAreNotShown)
{
    const std::string with_password =
        "http://user:s3cr3t@127.0.0.1:" + std::to_string(g_servers->nginx.port()) + "/r404.bin";
    const Result r = lumo_->run({"get", "-o", (dir_ / "out").string(), with_password});
    EXPECT_TRUE(r.exited(1)) << r.describe();
    EXPECT_EQ((r.out + r.err).find("s3cr3t"), std::string::npos) << r.describe();
    EXPECT_NE(r.err.find("user:***@127.0.0.1"), std::string::npos) << r.describe();
    const Result bad = lumo_->run({"get", "http://user:s3cr3t@127.0.0.1:99999/x"});
    EXPECT_TRUE(bad.exited(2)) << bad.describe();
    EXPECT_EQ((bad.out + bad.err).find("s3cr3t"), std::string::npos) << bad.describe();
}

// More URLs than the engine runs at once wait their turn; a list file and
// standard input give URLs too; the same command again finds every file
// complete.
TEST_F(LumoCliTest, ManyUrlsListsAndReRuns)
{
    std::vector<std::string> args = {"get", "-o", (dir_ / "many").string()};
    for (int i = 1; i <= 12; ++i)
        args.push_back(url("/m/f" + std::to_string(i) + ".bin"));
    const fs::path list = dir_ / "list.txt";
    write_file(list, "# two more\n" + url("/m/f13.bin") + "\n\n   " + url("/m/f14.bin") + "  \n");
    args.insert(args.end(), {"-i", list.string(), "-i", "-"});
    RunOptions options;
    options.input = url("/m/f15.bin") + "\n" + url("/m/f16.bin") + "\n";
    const Result r = lumo_->run(args, options);
    ASSERT_TRUE(r.exited(0)) << r.describe();
    std::set<std::string> expected;
    for (int i = 1; i <= 16; ++i)
        expected.insert("f" + std::to_string(i) + ".bin");
    EXPECT_EQ(names_in(dir_ / "many"), expected);
    for (int i = 1; i <= 16; ++i)
        EXPECT_TRUE(read_file(dir_ / "many" / ("f" + std::to_string(i) + ".bin")) ==
                    body().substr(0, 100000 + size_t(i) * 1000))
            << i;

    const Result again = lumo_->run(args, options);
    EXPECT_TRUE(again.exited(0)) << again.describe();
    size_t complete = 0;
    for (size_t at = again.out.find("already complete"); at != std::string::npos;
         at = again.out.find("already complete", at + 1))
        ++complete;
    EXPECT_EQ(complete, 16u) << again.describe();
    EXPECT_EQ(names_in(dir_ / "many"), expected);
}

// A file of the same name that did not come from the URL is not taken for
// it; the folder is made when missing.
TEST_F(LumoCliDiskTest, AForeignFileOfTheSameNameIsNotTakenForTheDownload)
{
    const fs::path out = dir_ / "a" / "b";
    fs::create_directories(out);
    write_file(out / "f.bin", "someone else's");
    const Result r = lumo_->run({"get", "-o", out.string(), url("/f.bin")});
    EXPECT_TRUE(r.exited(1)) << r.describe();
    EXPECT_NE(r.err.find("is not a finished download of this URL"), std::string::npos) << r.describe();
    EXPECT_EQ(read_file(out / "f.bin"), "someone else's");
    const Result made = lumo_->run({"get", "-o", (dir_ / "new" / "deeper").string(), url("/f.bin")});
    EXPECT_TRUE(made.exited(0)) << made.describe();
    EXPECT_TRUE(read_file(dir_ / "new" / "deeper" / "f.bin") == body());
}

// Runs of lumo as another user: the build folder may lie under a folder
// only its owner may enter (a clone in a private folder), so that user runs
// a copy of the program in the test's folder, which every folder above
// lets others pass.
RunOptions as_another_user(const fs::path &dir)
{
    RunOptions options;
    if (getuid() != 0)
        return options;  // the folder's mode alone stops this user
    options.uid = 65534;  // nobody: root would write anyway
    for (fs::path p = dir; p != p.root_path(); p = p.parent_path()) {
        struct stat st{};
        if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
            ADD_FAILURE() << p << " does not let other users pass: the test folder must lie where they can reach it";
            return options;
        }
    }
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    fs::permissions(bin, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    const fs::path program = bin / "lumo";
    std::error_code ec;
    fs::copy_file(LUMO_BINARY, program, fs::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << "copying " << LUMO_BINARY << ": " << ec.message();
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    options.program = program.string();
    return options;
}

// A folder that cannot be written gives the system's reason.
TEST_F(LumoCliDiskTest, AFolderThatCannotBeWrittenGivesTheSystemsReason)
{
    const fs::path locked = dir_ / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir_ / "home", fs::perms::all, fs::perm_options::add);
    for (const auto &entry : fs::recursive_directory_iterator(dir_ / "home"))
        fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
    const RunOptions options = as_another_user(dir_);
    ASSERT_FALSE(HasFailure());
    for (const fs::path &out : {locked, locked / "sub"}) {
        const Result r = lumo_->run({"get", "-o", out.string(), url("/f.bin")}, options);
        EXPECT_TRUE(r.exited(1)) << r.describe();
        EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.describe();
    }
    EXPECT_TRUE(names_in(locked).empty());
}

// Two runs of one download into one folder never share its work file: the
// second refuses, the first ends with the right file.
TEST_F(LumoCliDiskTest, ASecondRunOfARunningDownloadRefuses)
{
    const fs::path out = dir_ / "shared";
    Result second;
    RunOptions first_options;
    first_options.limit = 2 * first_options.limit;  // its own and the second's, which it waits out
    first_options.while_running = [&](pid_t pid) {
        // Once the first run holds its work file.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!fs::exists(out / "big.bin.gd.cfg") && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Held still (its hold on the folder with it) while the second runs,
        // so that it is still running however long the second takes to start.
        ASSERT_EQ(kill(pid, SIGSTOP), 0);
        second = lumo_->run({"get", "-o", out.string(), url("/slow/big.bin")});
        ASSERT_EQ(kill(pid, SIGCONT), 0);
    };
    const Result first = lumo_->run({"get", "-o", out.string(), url("/slow/big.bin")}, first_options);
    EXPECT_TRUE(second.exited(1)) << second.describe();
    EXPECT_NE(second.err.find("already being downloaded by another process"), std::string::npos)
        << second.describe();
    ASSERT_TRUE(first.exited(0)) << first.describe();
    EXPECT_EQ(names_in(out), std::set<std::string>{"big.bin"});
    EXPECT_TRUE(read_file(out / "big.bin") == slow_body());
}

// Output that is not a terminal gets a plain progress line every few
// seconds (no carriage returns); help and version answer.
TEST_F(LumoCliTest, PlainProgressHelpAndVersion)
{
    const Result r = lumo_->run({"get", "-o", (dir_ / "p").string(), url("/slow/big.bin")});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    EXPECT_NE(r.out.find("% "), std::string::npos) << r.describe();
    EXPECT_NE(r.out.find("[0/1 done]\n"), std::string::npos) << r.describe();

    const Result help = lumo_->run({"help", "get"});
    const Result get_help = lumo_->run({"get", "--help"});
    EXPECT_TRUE(help.exited(0) && get_help.exited(0));
    EXPECT_EQ(help.out, get_help.out);
    for (const char *part : {"--timeout", "--cacert", "-i, --input-file", "Exit status", "NAME.gd.cfg", "lumo.cfg"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    const Result version = lumo_->run({"--version"});
    EXPECT_TRUE(version.exited(0));
    EXPECT_EQ(version.out.rfind("lumo ", 0), 0u) << version.out;
}

// The sockets lumo listens on with no peer servers configured: none on all
// interfaces.
TEST_F(LumoCliTest, NoListenerOnAllInterfacesWithoutPeerServers)
{
    std::vector<std::string> wide;
    RunOptions options;
    options.while_running = [&](pid_t pid) {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        std::set<std::string> inodes;
        while (Clock::now() < deadline && inodes.size() < 3) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::error_code ec;
            for (const auto &fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
                const std::string target = fs::read_symlink(fd.path(), ec).string();
                if (target.rfind("socket:[", 0) == 0)
                    inodes.insert(target.substr(8, target.size() - 9));
            }
        }
        for (const char *table : {"tcp", "udp"}) {
            std::ifstream in(std::string("/proc/net/") + table);
            std::string line;
            while (std::getline(in, line)) {
                std::vector<std::string> fields;
                for (size_t at = 0; at < line.size();) {
                    const size_t start = line.find_first_not_of(' ', at);
                    if (start == std::string::npos)
                        break;
                    const size_t end = line.find(' ', start);
                    fields.push_back(line.substr(start, end - start));
                    at = end == std::string::npos ? line.size() : end;
                }
                if (fields.size() > 9 && inodes.count(fields[9]) != 0 && fields[1].rfind("00000000:", 0) == 0)
                    wide.push_back(std::string(table) + " " + fields[1]);
            }
        }
    };
    const Result r = lumo_->run({"get", "-o", (dir_ / "l").string(), url("/slow/big.bin")}, options);
    EXPECT_TRUE(r.exited(0)) << r.describe();
    EXPECT_TRUE(wide.empty()) << ::testing::PrintToString(wide);
}

// A full disk: a small file system of its own, mounted in a mount namespace
// of the run (where the system allows it).
TEST_F(LumoCliDiskTest, AFullDiskSaysSo)
{
    const fs::path small = dir_ / "small";
    fs::create_directories(small);
    if (std::system("unshare -m true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no mount namespace can be made here";
    // A file system of 100 MiB: the 6 MiB file and the engine's 100 MiB
    // reserve do not fit.
    RunOptions options;
    options.wrap = "exec unshare -m /bin/sh -c 'mount -t tmpfs -o size=100m tmpfs \"$0\" && exec \"$@\"' '" +
                   small.string() + "' \"$@\"";
    const Result full = lumo_->run({"get", "-o", small.string(), url("/slow/big.bin")}, options);
    EXPECT_TRUE(full.exited(1)) << full.describe();
    EXPECT_NE(full.err.find("no space left on the device ("), std::string::npos) << full.describe();
    EXPECT_NE(full.err.find("the engine keeps 100 MiB in reserve"), std::string::npos) << full.describe();
}

// ---- Damaged progress files of a real interrupted download ---------------------

// Byte offsets of the fields of a version 7 progress file.
struct CfgLayout {
    size_t unit = 0, size = 0, name = 0, ranges = 0, range_count = 0;
};

CfgLayout layout_of(const std::string &cfg)
{
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, cfg.data() + at, 4);
        return v;
    };
    CfgLayout l;
    size_t at = 4;
    at += 4 + u32(at);  // user data
    l.unit = at;
    at += 4;
    l.size = at;
    at += 8 + 1;
    l.name = at + 4;
    at += 4 + u32(at);  // name
    at += 4 + u32(at);  // origin URL
    at += 4 + u32(at);  // reference URL
    at += 4 + 4;        // block size, content id length
    at += 4 + (u32(at) == 1 ? 20 : 0);
    l.range_count = u32(at);
    l.ranges = at + 4;
    return l;
}

// The bytes from the start of the file that a progress file holds as
// received (its first range, when that begins at unit 0).
uint64_t saved_from_start(const std::string &cfg)
{
    if (cfg.size() <= 100)
        return 0;
    const CfgLayout l = layout_of(cfg);
    if (l.range_count == 0 || l.ranges + 8 > cfg.size())
        return 0;
    uint32_t unit = 0, first = 0, count = 0;
    std::memcpy(&unit, cfg.data() + l.unit, 4);
    std::memcpy(&first, cfg.data() + l.ranges, 4);
    std::memcpy(&count, cfg.data() + l.ranges + 4, 4);
    return first == 0 ? uint64_t{unit} * count : 0;
}

TEST_F(LumoCliDiskTest, DamagedProgressFilesNeverGiveAWrongFile)
{
    // A real interrupted download: stopped with Ctrl-C once it saved more
    // from the start than the shrunk file below holds, so that the first
    // range a resume asks of that file always lies past its end, however
    // fast the download ran.
    const fs::path original = dir_ / "interrupted";
    RunOptions options;
    options.while_running = [&](pid_t pid) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline) {
            std::error_code ec;
            if (fs::exists(original / "big.bin.gd.cfg") && fs::file_size(original / "big.bin.gd.cfg", ec) > 0 &&
                saved_from_start(read_file(original / "big.bin.gd.cfg")) >= 2 * shrunk_body().size())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(pid, SIGINT);
    };
    const Result stopped = lumo_->run({"get", "-o", original.string(), url("/slow/big.bin")}, options);
    ASSERT_TRUE(stopped.exited(130)) << stopped.describe();
    ASSERT_EQ(names_in(original), (std::set<std::string>{"big.bin.gd", "big.bin.gd.cfg"}));
    const std::string cfg = read_file(original / "big.bin.gd.cfg");
    const CfgLayout l = layout_of(cfg);
    ASSERT_GE(saved_from_start(cfg), 2 * shrunk_body().size());

    // Each damage either resumes to the right file or is refused with the
    // partial download kept; never a wrong file with status 0, never a hang.
    struct Damage {
        const char *what;
        std::function<void(std::string *cfg, const fs::path &work)> apply;
        bool refused;
        const char *told = "";  // a message of a resumed run
        std::string path = "/fast/big.bin";  // the same file without the rate limit
    };
    auto set32 = [](std::string *c, size_t at, uint32_t v) { std::memcpy(c->data() + at, &v, 4); };
    auto set64 = [](std::string *c, size_t at, uint64_t v) { std::memcpy(c->data() + at, &v, 8); };
    const std::vector<Damage> damages = {
        {"none", [](std::string *, const fs::path &) {}, false},
        // Not damage: the file on the server changed its size since the
        // interruption; the download starts over.
        {"the server's file changed", [](std::string *, const fs::path &) {}, false, "bytes: starting over",
         "/changed/big.bin"},
        // It shrank below the saved ranges: asked from where the download
        // stopped, the server refuses every range and names its new size.
        {"the server's file shrank", [](std::string *, const fs::path &) {}, false, "bytes: starting over",
         "/shrunk/big.bin"},
        {"range past the end", [&](std::string *c, const fs::path &) { set32(c, l.ranges + 4, 1000000); }, true},
        {"range moved", [&](std::string *c, const fs::path &) { (*c)[l.ranges] ^= 0x80; }, true},
        {"unit size", [&](std::string *c, const fs::path &) { set32(c, l.unit, 16384); }, true},
        {"file size larger", [&](std::string *c, const fs::path &) { set64(c, l.size, kSlowSize * 2); }, true},
        {"name byte", [&](std::string *c, const fs::path &) { (*c)[l.name] ^= 1; }, true},
        {"work file shorter than its ranges",
         [](std::string *, const fs::path &work) { fs::resize_file(work, 8192); }, true},
        {"truncated", [](std::string *c, const fs::path &) { c->resize(c->size() / 2); }, true},
        {"emptied", [](std::string *c, const fs::path &) { c->clear(); }, true},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.what);
        const fs::path out = dir_ / (std::string("damaged_") + std::to_string(&d - damages.data()));
        fs::create_directories(out);
        fs::copy_file(original / "big.bin.gd", out / "big.bin.gd");
        std::string damaged = cfg;
        d.apply(&damaged, out / "big.bin.gd");
        write_file(out / "big.bin.gd.cfg", damaged);
        const Result r = lumo_->run({"get", "--timeout", "20", "-o", out.string(), url(d.path)});
        ASSERT_TRUE(r.exited(0)) << r.describe();
        EXPECT_TRUE(read_file(out / "big.bin") == body_at(d.path))
            << "a wrong file";
        if (d.refused) {
            EXPECT_NE(r.out.find("the partial download is kept as big.bin.gd.old and big.bin.gd.cfg.old"),
                      std::string::npos)
                << r.describe();
            EXPECT_EQ(names_in(out), (std::set<std::string>{"big.bin", "big.bin.gd.old", "big.bin.gd.cfg.old"}));
            EXPECT_EQ(read_file(out / "big.bin.gd.cfg.old"), damaged);
        } else {
            EXPECT_NE(r.out.find("resuming big.bin"), std::string::npos) << r.describe();
            EXPECT_NE(r.out.find(d.told), std::string::npos) << r.describe();
            EXPECT_EQ(names_in(out), std::set<std::string>{"big.bin"});
        }
    }
}

}  // namespace

}  // namespace lumo_cli_e2e_tests
