// https sources: the HTTP pipe, the mini HTTP client and a whole task over
// TLS against nginx on loopback, with a CA and server certificates made at
// test time (valid for "localhost" and 127.0.0.1, one expired). Servers that
// cannot be verified (wrong name, unknown CA, expired) fail with their own
// codes and never see a request; nginx's access log (with the scheme) tells.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/tests/frame_test_support.h"
#include "common/asyn_frame/asyn_frame.h"
#include "common/asyn_frame/dns_reactor.h"
#include "common/common/critical_error.h"
#include "common/common/os_init.h"
#include "common/common/range.h"
#include "common/common/settings.h"
#include "common/interface/os_socket.h"
#include "download_engine/build/eg_interface.h"
#include "download_engine/http_data_pipe/http_data_pipe.h"
#include "download_engine/http_data_pipe/mini_http.h"
#include "download_engine/socket_proxy/socket_proxy.h"
#include "download_engine/socket_proxy/tls_channel.h"
#include "test_support/test_nginx.h"
#include "download_engine/tests/test_sockets.h"

namespace https_tests {

namespace {

// ---- Test certificates -----------------------------------------------------------

struct KeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509 *x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

bool add_ext(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for key, signed by issuer (self-signed without one), valid
// from now + from_s to now + to_s seconds.
Cert make_cert(EVP_PKEY *key, X509 *issuer, EVP_PKEY *issuer_key, const char *cn, const char *san, long from_s,
               long to_s)
{
    static long serial = 1;
    Cert cert(X509_new());
    X509 *x = cert.get();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    X509_gmtime_adj(X509_getm_notBefore(x), from_s);
    X509_gmtime_adj(X509_getm_notAfter(x), to_s);
    X509_set_pubkey(x, key);
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn), -1, -1, 0);
    X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509 *signer = issuer != nullptr ? issuer : x;
    bool ok = add_ext(x, signer, NID_subject_key_identifier, "hash");
    if (san == nullptr) {
        ok = ok && add_ext(x, signer, NID_basic_constraints, "critical,CA:TRUE") &&
             add_ext(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok && add_ext(x, signer, NID_basic_constraints, "CA:FALSE") &&
             add_ext(x, signer, NID_ext_key_usage, "serverAuth") && add_ext(x, signer, NID_subject_alt_name, san);
    }
    ok = ok && X509_sign(x, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0;
    return ok ? std::move(cert) : Cert();
}

bool write_pem(const std::string &path, X509 *cert, EVP_PKEY *key)
{
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr)
        return false;
    bool ok = cert != nullptr ? PEM_write_X509(f, cert) == 1
                              : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    ok = fclose(f) == 0 && ok;
    return ok;
}

// ca.pem; localhost.pem (localhost, files.lumo.test and 127.0.0.1, valid);
// expired.pem (the same names); server.key for both.
bool make_certificates(const std::string &dir)
{
    Key ca_key(EVP_EC_gen("P-256")), key(EVP_EC_gen("P-256"));
    if (!ca_key || !key)
        return false;
    Cert ca = make_cert(ca_key.get(), nullptr, nullptr, "Lumo Test CA", nullptr, -3600, 86400);
    if (!ca)
        return false;
    const char *names = "DNS:localhost,DNS:files.lumo.test,IP:127.0.0.1";
    Cert good = make_cert(key.get(), ca.get(), ca_key.get(), "localhost", names, -3600, 86400);
    Cert expired = make_cert(key.get(), ca.get(), ca_key.get(), "localhost", names, -7200, -3600);
    return good && expired && write_pem(dir + "/ca.pem", ca.get(), nullptr) &&
           write_pem(dir + "/localhost.pem", good.get(), nullptr) &&
           write_pem(dir + "/expired.pem", expired.get(), nullptr) &&
           write_pem(dir + "/server.key", nullptr, key.get());
}

// A pattern that does not repeat on any power-of-two block.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 0x9E3779B9u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

constexpr size_t kFileSize = 3 * 1024 * 1024 + 777;
const std::string &body()
{
    static const std::string b = pattern(kFileSize);
    return b;
}

// ---- nginx with TLS ----------------------------------------------------------------
// One server block listens with TLS on 127.0.0.1 and 127.0.0.2 (port())
// and in the clear on 127.0.0.1 (port plain_port), another with the expired
// certificate (port expired_port). Every request goes to access.log as
// "<scheme> <request line> <status> <SNI name or ->".

class TlsNginx : public test_nginx::Server {
public:
    bool start_all()
    {
        if (!prepare("https_nginx_"))
            return false;
        std::string tmpl = (std::filesystem::temp_directory_path() / "https_certs_XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            return false;
        certs = tmpl;
        if (!make_certificates(certs))
            return false;
        put("data.bin", body());
        put("small.txt", "hello over tls\n");
        put("slow.bin", body());
        plain_port = test_nginx::free_port();
        expired_port = test_nginx::free_port();
        const std::string tls = std::to_string(port()), plain = std::to_string(plain_port);
        const std::string server =
            "  listen 127.0.0.1:" + tls + " ssl;\n  listen 127.0.0.2:" + tls + " ssl;\n  listen 127.0.0.1:" +
            plain + ";\n  ssl_certificate " + certs + "/localhost.pem;\n  ssl_certificate_key " + certs +
            "/server.key;\n  access_log " + certs + "/access.log scheme_log;\n" +
            "  location = /to-tls.bin { return 302 https://127.0.0.1:" + tls + "/data.bin; }\n" +
            "  location = /to-plain.bin { return 302 http://127.0.0.1:" + plain + "/data.bin; }\n" +
            "  location = /slow.bin { limit_rate 1m; }\n";
        const std::string http = std::string(test_nginx::kBinaryTypes) +
                                 " log_format scheme_log '$scheme $request $status $ssl_server_name';\n"
                                 " server {\n  listen 127.0.0.1:" +
                                 std::to_string(expired_port) + " ssl;\n  ssl_certificate " + certs +
                                 "/expired.pem;\n  ssl_certificate_key " + certs + "/server.key;\n  access_log " +
                                 certs + "/access.log scheme_log;\n  location / { return 200 \"expired\"; }\n }\n";
        return start(server, {}, http) && test_nginx::can_connect(expired_port) &&
               test_nginx::can_connect(plain_port);
    }
    void stop_all()
    {
        stop();
        std::error_code ec;
        if (!certs.empty())
            std::filesystem::remove_all(certs, ec);
    }

    std::string https(const std::string &path, const char *host = "127.0.0.1", uint16_t p = 0) const
    {
        return "https://" + std::string(host) + ":" + std::to_string(p != 0 ? p : port()) + path;
    }
    std::string http(const std::string &path) const
    {
        return "http://127.0.0.1:" + std::to_string(plain_port) + path;
    }
    std::vector<std::string> log_lines(size_t at_least = 0) const
    {
        return test_nginx::log_lines(certs + "/access.log", at_least);
    }
    // The log once its last line is `last` (or after the wait, as it is).
    std::vector<std::string> log_lines_ending(const std::string &last) const
    {
        return test_nginx::log_lines(certs + "/access.log", [&](const std::vector<std::string> &lines) {
            return !lines.empty() && lines.back() == last;
        });
    }
    std::string ca_file() const { return certs + "/ca.pem"; }

    std::string certs;
    uint16_t plain_port = 0;
    uint16_t expired_port = 0;
};

TlsNginx *g_nginx = nullptr;
bool g_nginx_ok = false;

void start_nginx()
{
    if (g_nginx != nullptr)
        return;
    g_nginx = new TlsNginx;
    g_nginx_ok = g_nginx->start_all();
}

class NginxEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (g_nginx != nullptr)
            g_nginx->stop_all();
        delete g_nginx;
        g_nginx = nullptr;
    }
};
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new NginxEnvironment);

#define REQUIRE_NGINX()                                        \
    do {                                                       \
        start_nginx();                                         \
        if (!g_nginx_ok)                                       \
            FAIL() << "nginx with TLS could not be started"; \
    } while (0)

// Names under "lumo.test" are 127.0.0.1 (to test DNS names against the
// certificate); the rest goes to the system.
int32_t test_resolver(const char *host, uint32_t *addresses, uint32_t capacity, uint32_t *count)
{
    const std::string_view name(host);
    if (capacity > 0 && name.size() > 10 && name.substr(name.size() - 10) == ".lumo.test") {
        addresses[0] = htonl(INADDR_LOOPBACK);
        *count = 1;
        return 0;
    }
    return mw_system_resolve(host, addresses, capacity, count);
}

// ---- Running code on the frame thread ------------------------------------------------

// Runs body on the frame thread; a post that fails or a body that does not
// run in time fails the test, at the caller's line.
void on_frame(std::function<void()> body, int line = __builtin_LINE())
{
    const bool ran = frame_test::on_frame(std::move(body));
    EXPECT_TRUE(ran) << "frame call from line " << line << " did not run in time";
}

// Polls pred every 2 ms for at most `limit` of real time.
template <typename Pred>
bool wait_for(Pred pred, std::chrono::seconds limit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A TLS server of the test's own for what nginx cannot show: it takes one
// connection, reads one request (with its body, by Content-Length) and lets
// the test's answer function write the reply.
class TlsScriptServer {
public:
    using Answer = std::function<void(SSL *ssl, const std::string &request)>;

    bool start(const std::string &certs, Answer answer)
    {
        answer_ = std::move(answer);
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (ctx_ == nullptr ||
            SSL_CTX_use_certificate_file(ctx_, (certs + "/localhost.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, (certs + "/server.key").c_str(), SSL_FILETYPE_PEM) != 1)
            return false;
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return false;
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    ~TlsScriptServer()
    {
        // Wakes the server thread wherever it waits: in accept, or on a
        // client that sends nothing more.
        {
            std::lock_guard g(lock_);
            stopping_ = true;
            if (conn_ >= 0)
                shutdown(conn_, SHUT_RDWR);
        }
        if (fd_ >= 0)
            shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
        SSL_CTX_free(ctx_);
    }
    std::string url(const std::string &path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    std::string request()
    {
        std::lock_guard g(lock_);
        return request_;
    }

    static void write_all(SSL *ssl, const std::string &data)
    {
        for (size_t at = 0; at < data.size();) {
            const int n = SSL_write(ssl, data.data() + at, static_cast<int>(std::min<size_t>(data.size() - at, 4096)));
            if (n <= 0)
                return;
            at += static_cast<size_t>(n);
        }
    }

private:
    void serve()
    {
        const int conn = accept(fd_, nullptr, nullptr);
        if (conn < 0)
            return;
        // No receive time-out: the handshake of a client on a loaded machine
        // took over 10 s (a load of 100 on eight cores), and a time-out here
        // ended it as if the client had failed. The destructor wakes a wait
        // on a client that sends nothing.
        {
            std::lock_guard g(lock_);
            if (stopping_) {
                close(conn);
                return;
            }
            conn_ = conn;
        }
        SSL *ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, conn);
        if (SSL_accept(ssl) == 1) {
            std::string in;
            char buf[4096];
            size_t head_end = std::string::npos;
            size_t want = 0;
            for (;;) {
                const int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0)
                    break;
                in.append(buf, static_cast<size_t>(n));
                if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
                    const size_t at = in.find("Content-Length: ");
                    want = at != std::string::npos && at < head_end ? std::stoul(in.substr(at + 16)) : 0;
                }
                if (head_end != std::string::npos && in.size() >= head_end + 4 + want)
                    break;
            }
            {
                std::lock_guard g(lock_);
                request_ = in;
            }
            answer_(ssl, in);
        }
        SSL_free(ssl);
        std::lock_guard g(lock_);
        conn_ = -1;
        close(conn);
    }

    Answer answer_;
    SSL_CTX *ctx_ = nullptr;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::string request_;
    int conn_ = -1;          // the connection being served (under lock_)
    bool stopping_ = false;  // the destructor has begun (under lock_)
};

// ---- The pipe's owner: a sink playing the data manager ---------------------------------

struct Sink {
    std::string image;
    uint64_t file_size = 0;
    size_t puts = 0;
    int dispatch_asks = 0;
};
Sink *g_sink = nullptr;

uint64_t sink_get_file_size(DATA_PIPE *) { return g_sink->file_size; }
int32_t sink_set_file_size(DATA_PIPE *, uint64_t size)
{
    g_sink->file_size = size;
    return 0;
}
int32_t sink_get_buffer(DATA_PIPE *, char **buffer, uint32_t *length)
{
    *buffer = static_cast<char *>(malloc(*length));
    return *buffer != nullptr ? 0 : 1025;
}
int32_t sink_free_buffer(DATA_PIPE *, char **buffer, uint32_t)
{
    free(*buffer);
    *buffer = nullptr;
    return 0;
}
int32_t sink_put(DATA_PIPE *, const RANGE *range, char **buffer, uint32_t len, uint32_t, RESOURCE *)
{
    const size_t at = static_cast<size_t>(range->index) * get_data_unit_size();
    if (g_sink->image.size() < at + len)
        g_sink->image.resize(at + len);
    memcpy(g_sink->image.data() + at, *buffer, len);
    ++g_sink->puts;
    free(*buffer);
    *buffer = nullptr;
    return 0;
}
int32_t sink_dispatch(DATA_PIPE *)
{
    ++g_sink->dispatch_asks;
    return 0;
}
int32_t sink_file_type(DATA_PIPE *) { return 1; }

// The frame with the socket proxy and the HTTP pipe module; the test CA is
// trusted through the setting unless a test clears it.
class HttpsPipeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_NGINX();
        g_sink = &sink_;
        set_critical_error(0);
        settings_initialize();
        settings_set_str_item(TLS_EXTRA_CA_FILE_SETTING, g_nginx->ca_file().c_str());
        set_dns_resolver(test_resolver);
        ASSERT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
        started_ = true;
        int32_t rc = -1;
        on_frame([&] {
            rc = init_range_module();
            if (rc == 0)
                rc = init_socket_proxy_module();
            if (rc == 0)
                rc = init_http_pipe_module();
        });
        ASSERT_EQ(rc, 0);
        table_.get_file_size = sink_get_file_size;
        table_.set_file_size = sink_set_file_size;
        table_.get_data_buffer = sink_get_buffer;
        table_.free_data_buffer = sink_free_buffer;
        table_.put_data = sink_put;
        table_.notify_dispatch_data_finish = sink_dispatch;
        table_.get_file_type = sink_file_type;
        pi_init_pipe_interface(&interface_, 3, -1, 0, &table_);
    }

    void TearDown() override
    {
        if (!started_)
            return;
        close_pipe();
        on_frame([&] {
            uninit_http_pipe_module();
            uninit_socket_proxy_module();
            uninit_range_module();
        });
        stop_asyn_frame();
        set_dns_resolver(nullptr);
        settings_uninitialize();
        g_sink = nullptr;
    }

    // Closes the pipe and waits until its connection is gone (a TLS
    // connection in good order says close_notify first).
    void close_pipe()
    {
        if (pipe_ == nullptr)
            return;
        on_frame([&] { http_pipe_close(pipe_); });
        pipe_ = nullptr;
        // The pipe is destroyed once its operations have come back; give
        // them time before the resource and the modules go.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        on_frame([&] {
            http_resource_destroy(resource_);
            resource_ = nullptr;
        });
    }

    void make_pipe(const std::string &url)
    {
        int32_t rc = -1;
        on_frame([&] {
            rc = http_resource_create(url.c_str(), static_cast<uint32_t>(url.size()), nullptr, 0, 1, &resource_);
            if (rc == 0)
                rc = http_pipe_create(nullptr, resource_, &pipe_);
            if (rc == 0)
                dp_set_pipe_interface(pipe_, &interface_);
        });
        ASSERT_EQ(rc, 0) << url;
    }

    int32_t change_ranges(RANGE range)
    {
        int32_t rc = -1;
        on_frame([&] { rc = http_pipe_change_ranges(pipe_, &range); });
        return rc;
    }

    // Waits for the assigned ranges to be done (the dispatcher asked) or for
    // a failure; the HTTP state then.
    // The pipe's state once it has failed or, having asked for more, ended its
    // ranges. The limit is only against a hang: a loaded machine moves a
    // 3 MB body over TLS under the sanitizers at about 100 KB/s.
    int32_t wait_end()
    {
        int32_t state = -100;
        size_t received = 0;
        const bool ended = wait_for(
            [&] {
                int asks = 0;
                on_frame([&] {
                    state = http_pipe_get_http_state(pipe_);
                    asks = sink_.dispatch_asks;
                    received = sink_.image.size();
                });
                return state == HTTP_STATE_FAILED ||
                       (asks > 0 && (state == HTTP_STATE_RANGE_DONE || state == HTTP_STATE_IDLE));
            },
            std::chrono::seconds(180));
        if (!ended)
            ADD_FAILURE() << "the pipe did not end within 180 s: state " << state << ", " << received
                          << " bytes received";
        return state;
    }
    int32_t error()
    {
        int32_t e = 0;
        on_frame([&] { e = http_pipe_get_error_code(pipe_); });
        return e;
    }
    int32_t sock()
    {
        int32_t s = -1;
        on_frame([&] { s = reinterpret_cast<struct HTTP_PIPE *>(pipe_)->sock; });
        return s;
    }

    bool started_ = false;
    Sink sink_;
    PIPE_FUNCTION_TABLE table_{};
    PIPE_INTERFACE interface_{};
    RESOURCE *resource_ = nullptr;
    DATA_PIPE *pipe_ = nullptr;
};

size_t count_lines(const std::vector<std::string> &lines, const std::string &text)
{
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.find(text) != l.npos; }));
}

TEST_F(HttpsPipeTest, RangesComeByteIdenticalOverOneKeptAliveTlsConnection)
{
    const size_t log_before = g_nginx->log_lines().size();
    sink_.file_size = kFileSize;
    make_pipe(g_nginx->https("/data.bin"));
    const uint32_t units = compute_unit_num(kFileSize);
    // Four ranges asked one after the other, on the connection of the first.
    const uint32_t step = units / 4 + 1;
    int32_t first_sock = -1;
    for (uint32_t at = 0; at < units; at += step) {
        sink_.dispatch_asks = 0;
        ASSERT_EQ(change_ranges(RANGE{at, std::min(step, units - at)}), 0);
        ASSERT_EQ(wait_end(), HTTP_STATE_RANGE_DONE) << "range at " << at << ", error " << error();
        if (first_sock < 0)
            first_sock = sock();
        EXPECT_EQ(sock(), first_sock) << "a new connection for the range at " << at;
    }
    ASSERT_EQ(sink_.image.size(), kFileSize);
    EXPECT_TRUE(sink_.image == body()) << "content differs";
    // Every request went over TLS, as ranged requests.
    const std::vector<std::string> lines = g_nginx->log_lines(log_before + 4);
    const std::vector<std::string> ours(lines.begin() + static_cast<long>(log_before), lines.end());
    EXPECT_EQ(count_lines(ours, "https GET /data.bin HTTP/1.1 206 -"), 4u);
    EXPECT_EQ(ours.size(), 4u);
}

// The modules stop while a closed TLS pipe is still sending close_notify (and
// waiting for its report): the pipe and its channel are released by the
// stop, and the reports that still come back find nothing.
TEST_F(HttpsPipeTest, ModuleStopReleasesAPipeStillSayingCloseNotify)
{
    sink_.file_size = kFileSize;
    make_pipe(g_nginx->https("/data.bin"));
    ASSERT_EQ(change_ranges(RANGE{0, 1}), 0);
    ASSERT_EQ(wait_end(), HTTP_STATE_RANGE_DONE) << "error " << error();
    int32_t state = -1;
    on_frame([&] {
        EXPECT_EQ(http_pipe_close(pipe_), 0);
        state = http_pipe_get_http_state(pipe_);
        uninit_http_pipe_module();
        uninit_socket_proxy_module();
    });
    pipe_ = nullptr;  // released by the stop
    EXPECT_EQ(state, HTTP_STATE_CLOSING);
    // The send of close_notify reports while the frame still runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int32_t rc = -1;
    on_frame([&] {
        rc = init_socket_proxy_module();
        if (rc == 0)
            rc = init_http_pipe_module();
        http_resource_destroy(resource_);
        resource_ = nullptr;
    });
    EXPECT_EQ(rc, 0);
}

// Redirects in both directions, and a host name: sent as SNI and checked
// against the certificate's DNS names.
TEST_F(HttpsPipeTest, RedirectsAndHostNamesReachTheFile)
{
    struct Case {
        std::string url;
        const char *last_request;
    };
    const Case cases[] = {
        {g_nginx->http("/to-tls.bin"), "https GET /data.bin HTTP/1.1 200 -"},
        {g_nginx->https("/to-plain.bin"), "http GET /data.bin HTTP/1.1 200 -"},
        {g_nginx->https("/data.bin", "files.lumo.test"), "https GET /data.bin HTTP/1.1 200 files.lumo.test"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        sink_ = Sink{};
        make_pipe(c.url);
        int32_t rc = -1;
        on_frame([&] { rc = http_pipe_open(pipe_); });
        ASSERT_EQ(rc, 0);
        ASSERT_NE(wait_end(), HTTP_STATE_FAILED) << error();
        EXPECT_EQ(sink_.file_size, kFileSize);
        EXPECT_TRUE(sink_.image == body()) << "content differs, " << sink_.image.size() << " bytes";
        const std::vector<std::string> lines = g_nginx->log_lines_ending(c.last_request);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.last_request);
        close_pipe();
    }
}

// Servers that cannot be verified get no request: the pipe fails with the
// verification's code and nginx logs nothing.
TEST_F(HttpsPipeTest, UnverifiedServersFailWithTheirCodeAndReceiveNothing)
{
    struct Case {
        const char *what;
        std::string url;
        bool trust_test_ca;
        int32_t error;
    };
    const Case cases[] = {
        {"address not in the certificate", g_nginx->https("/data.bin", "127.0.0.2"), true, TLS_ERR_CERT_NAME},
        {"name not in the certificate", g_nginx->https("/data.bin", "other.lumo.test"), true, TLS_ERR_CERT_NAME},
        {"unknown CA", g_nginx->https("/data.bin"), false, TLS_ERR_CERT_UNTRUSTED},
        {"expired certificate", g_nginx->https("/data.bin", "127.0.0.1", g_nginx->expired_port), true,
         TLS_ERR_CERT_EXPIRED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        settings_set_str_item(TLS_EXTRA_CA_FILE_SETTING, c.trust_test_ca ? g_nginx->ca_file().c_str() : "");
        const size_t log_before = g_nginx->log_lines().size();
        sink_ = Sink{};
        make_pipe(c.url);
        int32_t rc = -1;
        on_frame([&] { rc = http_pipe_open(pipe_); });
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(wait_end(), HTTP_STATE_FAILED);
        EXPECT_EQ(error(), c.error);
        EXPECT_EQ(sink_.puts, 0u);
        close_pipe();
        // nginx writes a request's line when it ends; the connection is closed.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(g_nginx->log_lines().size(), log_before) << "the server saw a request";
    }
}

TEST_F(HttpsPipeTest, UnreadableExtraCaFileFailsTheConnection)
{
    settings_set_str_item(TLS_EXTRA_CA_FILE_SETTING, (g_nginx->certs + "/missing.pem").c_str());
    make_pipe(g_nginx->https("/data.bin"));
    int32_t rc = -1;
    on_frame([&] { rc = http_pipe_open(pipe_); });
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(wait_end(), HTTP_STATE_FAILED);
    EXPECT_EQ(error(), TLS_ERR_CONTEXT);
}

// Closing during the handshake or in the middle of a body (cancels through
// the TLS channel) leaves nothing behind (the sanitizers watch). The
// handshake is held by a server that takes the ClientHello and never
// answers, and the body comes from a copy nginx sends at 1 MB/s, so each
// close lands where it is meant to however slowly the test thread runs.
TEST_F(HttpsPipeTest, CloseDuringHandshakeOrBodyEndsCleanly)
{
    {
        SCOPED_TRACE("handshake");
        uint16_t port = 0;
        const int listener = test_sockets::tcp_listener(&port);
        ASSERT_GE(listener, 0);
        sink_ = Sink{};
        make_pipe(g_nginx->https("/data.bin", "127.0.0.1", port));
        int32_t rc = -1;
        on_frame([&] { rc = http_pipe_open(pipe_); });
        ASSERT_EQ(rc, 0);
        pollfd ready{listener, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 30000), 1);
        const int conn = accept(listener, nullptr, nullptr);
        ASSERT_GE(conn, 0);
        ready = pollfd{conn, POLLIN, 0};
        char hello[512];
        const bool got_hello = poll(&ready, 1, 30000) == 1 && recv(conn, hello, sizeof(hello), 0) > 0;
        EXPECT_TRUE(got_hello) << "no ClientHello";
        close_pipe();
        EXPECT_EQ(sink_.puts, 0u);
        close(conn);
        close(listener);
    }
    {
        SCOPED_TRACE("body");
        sink_ = Sink{};
        make_pipe(g_nginx->https("/slow.bin"));
        int32_t rc = -1;
        on_frame([&] { rc = http_pipe_open(pipe_); });
        ASSERT_EQ(rc, 0);
        int32_t state = 0;
        ASSERT_TRUE(wait_for([&] {
            size_t puts = 0;
            on_frame([&] {
                puts = sink_.puts;
                state = http_pipe_get_http_state(pipe_);
            });
            return puts >= 20 || state == HTTP_STATE_FAILED;
        }));
        ASSERT_NE(state, HTTP_STATE_FAILED) << "error " << error();
        close_pipe();
        EXPECT_LT(sink_.puts, compute_unit_num(kFileSize));
    }
}

// The end of the connection over TLS: close_notify ends a body of unknown
// length (its bytes are put and give the size, then the pipe ends with the
// peer's close, as in the clear); a body cut short of its Content-Length
// fails.
TEST_F(HttpsPipeTest, ServerClosingTheTlsConnectionEndsTheBody)
{
    const std::string data = pattern(20000);
    struct Case {
        const char *what;
        std::string head;
        size_t sent;
        uint64_t file_size;
        size_t puts;
    };
    const Case cases[] = {
        {"unknown length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", data.size(), data.size(), 3},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n", 10000, data.size(), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TlsScriptServer server;
        ASSERT_TRUE(server.start(g_nginx->certs, [&](SSL *ssl, const std::string &) {
            TlsScriptServer::write_all(ssl, c.head + data.substr(0, c.sent));
            SSL_shutdown(ssl);
        }));
        sink_ = Sink{};
        make_pipe(server.url("/file.bin"));
        int32_t rc = -1;
        on_frame([&] { rc = http_pipe_open(pipe_); });
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(wait_end(), HTTP_STATE_FAILED);
        EXPECT_EQ(error(), SOCKET_PROXY_RESULT_PEER_CLOSED);
        EXPECT_EQ(sink_.file_size, c.file_size);
        EXPECT_EQ(sink_.puts, c.puts);
        EXPECT_TRUE(sink_.image == data.substr(0, sink_.image.size())) << "content differs";
        EXPECT_EQ(server.request().rfind("GET /file.bin HTTP/1.1\r\n", 0), 0u);
        close_pipe();
    }
}

// A kept-alive connection that the pipe ends says so with close_notify, so
// the server can tell the end from a cut.
TEST_F(HttpsPipeTest, ClosingAKeptAliveConnectionSendsCloseNotify)
{
    const std::string data = pattern(5000);
    std::atomic<int> end_seen{-1};
    TlsScriptServer server;
    ASSERT_TRUE(server.start(g_nginx->certs, [&](SSL *ssl, const std::string &) {
        TlsScriptServer::write_all(ssl, "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + data);
        char byte = 0;
        const int n = SSL_read(ssl, &byte, 1);
        end_seen = SSL_get_error(ssl, n);
    }));
    make_pipe(server.url("/keep.bin"));
    int32_t rc = -1;
    on_frame([&] { rc = http_pipe_open(pipe_); });
    ASSERT_EQ(rc, 0);
    ASSERT_NE(wait_end(), HTTP_STATE_FAILED) << error();
    EXPECT_TRUE(sink_.image == data);
    close_pipe();
    ASSERT_TRUE(wait_for([&] { return end_seen.load() != -1; }, std::chrono::seconds(10)));
    EXPECT_EQ(end_seen.load(), SSL_ERROR_ZERO_RETURN);
}

// ---- Through the engine ---------------------------------------------------------------------

std::string make_temp_dir(const char *prefix)
{
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    return mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
}

// The mini HTTP caller: keeps the data and the final result.
struct Caller {
    std::mutex lock;
    std::string data;
    std::vector<std::unique_ptr<char[]>> buffers;
    std::vector<std::string> parts;
    size_t next_part = 0;
    int32_t status = 0;
    int32_t result = 12345;
    bool finished = false;

    static int32_t callback(MINI_HTTP_EVENT *e)
    {
        auto *self = static_cast<Caller *>(e->user_data);
        std::lock_guard g(self->lock);
        switch (e->type) {
        case MINI_HTTP_EVENT_HEADER:
            self->status = e->header->status;
            break;
        case MINI_HTTP_EVENT_BODY_WANTED:
            if (self->next_part >= self->parts.size())
                return 1;
            *e->next_body = self->parts[self->next_part].data();
            *e->next_body_len = static_cast<uint32_t>(self->parts[self->next_part].size());
            ++self->next_part;
            break;
        case MINI_HTTP_EVENT_BUFFER_WANTED:
            self->buffers.emplace_back(new char[8192]);
            *e->recv_buffer = self->buffers.back().get();
            *e->recv_buffer_len = 8192;
            break;
        case MINI_HTTP_EVENT_DATA:
            self->data.append(e->data, e->data_len);
            break;
        case MINI_HTTP_EVENT_FINISHED:
            self->result = e->result;
            self->finished = true;
            break;
        default:
            break;
        }
        return 0;
    }
    bool done()
    {
        std::lock_guard g(lock);
        return finished;
    }
};

class HttpsEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_NGINX();
        dir_ = make_temp_dir("https_work_");
        ASSERT_FALSE(dir_.empty());
        std::ofstream(dir_ + "/log.conf") << "logger.default.level=0\n";
        ASSERT_EQ(eg_os_init((dir_ + "/log.conf").c_str()), 0);
        mw_init_network(0, nullptr);
        mw_check_net_connection_result();
        settings_initialize();
        settings_set_str_item(TLS_EXTRA_CA_FILE_SETTING, g_nginx->ca_file().c_str());
        ASSERT_EQ(eg_init(nullptr), 0);
        started_ = true;
    }
    void TearDown() override
    {
        if (started_) {
            eg_uninit();
            settings_uninitialize();
            mw_uninit_network();
            eg_os_uninit();
        }
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }

    MINI_HTTP_REQUEST request(Caller &caller, const std::string &url)
    {
        url_ = url;
        MINI_HTTP_REQUEST r{};
        r.url = url_.c_str();
        r.url_len = static_cast<uint32_t>(url_.size());
        r.callback = &Caller::callback;
        r.user_data = &caller;
        r.pause = -1;
        return r;
    }

    std::string dir_;
    std::string url_;
    bool started_ = false;
};

TEST_F(HttpsEngineTest, TaskByHttpsAddressEndsByteIdentical)
{
    const size_t log_before = g_nginx->log_lines().size();
    const std::string url = g_nginx->https("/data.bin");
    const std::string name = "data.bin";
    uint32_t id = 0;
    ASSERT_EQ(eg_create_new_task_by_url(url.c_str(), static_cast<uint32_t>(url.size()), nullptr, 0, nullptr, 0,
                                        dir_.c_str(), static_cast<uint32_t>(dir_.size()), name.c_str(),
                                        static_cast<uint32_t>(name.size()), &id),
              0);
    ASSERT_EQ(eg_start_task(id), 0);
    EG_TASK_INFO info{};
    wait_for([&] {
        return eg_get_task_info(id, &info) == 0 &&
               (info.state == EG_TASK_STATE_SUCCESS || info.state == EG_TASK_STATE_FAILED);
    }, std::chrono::seconds(180));  // only against a hang, as in wait_end
    ASSERT_EQ(info.state, EG_TASK_STATE_SUCCESS) << "failure " << info.failure_code << ", downloaded "
                                                 << info.downloaded_size;
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(got.size(), kFileSize);
    EXPECT_TRUE(got == body()) << "content differs";
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + name + ".gd.cfg"));
    const std::vector<std::string> lines = g_nginx->log_lines(log_before + 1);
    ASSERT_GT(lines.size(), log_before);
    for (size_t i = log_before; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind("https GET /data.bin HTTP/1.1 20", 0), 0u) << lines[i];
    // The task's pipes end (saying close_notify) before the engine stops: a
    // pipe still closing when the modules stop is lost.
    EXPECT_EQ(eg_stop_task(id), 0);
    EXPECT_EQ(eg_delete_task(id), EG_ERR_TASK_DELETED);
}

// A GET and a POST whose body goes out in parts, both over TLS.
TEST_F(HttpsEngineTest, MiniHttpGetAndPostOverTls)
{
    {
        Caller caller;
        const MINI_HTTP_REQUEST r = request(caller, g_nginx->https("/small.txt"));
        uint32_t id = 0;
        ASSERT_EQ(eg_http_get(&r, &id), 0);
        ASSERT_TRUE(wait_for([&] { return caller.done(); }));
        EXPECT_EQ(caller.result, 0);
        EXPECT_EQ(caller.status, 200);
        EXPECT_EQ(caller.data, "hello over tls\n");
    }
    {
        TlsScriptServer server;
        ASSERT_TRUE(server.start(g_nginx->certs, [](SSL *ssl, const std::string &request) {
            const size_t head_end = request.find("\r\n\r\n");
            const std::string answer = "got " + std::to_string(request.size() - head_end - 4);
            TlsScriptServer::write_all(ssl, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.size()) +
                                                "\r\nConnection: close\r\n\r\n" + answer);
            SSL_shutdown(ssl);
        }));
        Caller caller;
        const std::string first = pattern(3000), second(2000, 'b'), third(1000, 'c');
        caller.parts = {second, third};
        MINI_HTTP_REQUEST r = request(caller, server.url("/upload"));
        r.content_len = 6000;
        r.body = first.data();
        r.body_len = static_cast<uint32_t>(first.size());
        uint32_t id = 0;
        ASSERT_EQ(eg_http_post(&r, &id), 0);
        ASSERT_TRUE(wait_for([&] { return caller.done(); }));
        EXPECT_EQ(caller.result, 0);
        EXPECT_EQ(caller.data, "got 6000");
        const std::string got = server.request();
        EXPECT_EQ(got.rfind("POST /upload HTTP/1.1\r\n", 0), 0u);
        const size_t head_end = got.find("\r\n\r\n");
        ASSERT_NE(head_end, std::string::npos);
        EXPECT_TRUE(got.substr(head_end + 4) == first + second + third) << "body differs";
    }
}

TEST_F(HttpsEngineTest, MiniHttpRefusesAnUnverifiedServer)
{
    Caller caller;
    const MINI_HTTP_REQUEST r = request(caller, g_nginx->https("/small.txt", "127.0.0.1", g_nginx->expired_port));
    const size_t log_before = g_nginx->log_lines().size();
    uint32_t id = 0;
    ASSERT_EQ(eg_http_get(&r, &id), 0);
    ASSERT_TRUE(wait_for([&] { return caller.done(); }));
    EXPECT_EQ(caller.result, TLS_ERR_CERT_EXPIRED);
    EXPECT_TRUE(caller.data.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(g_nginx->log_lines().size(), log_before);
}

}  // namespace

}  // namespace https_tests

#undef REQUIRE_NGINX
