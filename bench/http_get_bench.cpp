// The mini HTTP client (eg_http_get through a running engine) fetching a
// large file from nginx on loopback, against curl fetching the same file in
// the same run. Prints each run's throughput, the medians and the ratio.
//
//   http_get_bench [size in MiB, default 1024] [runs, default 3] [receive units, default the setting's 1]
//
// The client hands every body part to its caller and writes no file; curl is
// timed writing to /dev/null (the same work) and to a file (`curl -o FILE`).
// A third reference reads the same answer on one thread with blocking 8 KiB
// receives (the client's receive unit), and discards it: what the system
// calls alone cost at that unit, without any hand-over between threads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "common/common/os_init.h"
#include "common/common/settings.h"
#include "common/interface/os_socket.h"
#include "download_engine/build/eg_interface.h"
#include "download_engine/http_data_pipe/mini_http.h"
#include "test_support/test_nginx.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Fetch {
    std::atomic<uint64_t> bytes{0};
    std::atomic<bool> done{false};
    std::atomic<int32_t> result{0};
    std::mutex lock;
    std::vector<char *> free_buffers;  // buffers back from the client, reused
    std::vector<char *> all_buffers;
};

int32_t on_event(MINI_HTTP_EVENT *e)
{
    Fetch *f = static_cast<Fetch *>(e->user_data);
    switch (e->type) {
    case MINI_HTTP_EVENT_BUFFER_WANTED: {
        const uint32_t want = std::max<uint32_t>(*e->recv_buffer_len, 1);
        std::lock_guard<std::mutex> g(f->lock);
        char *b = nullptr;
        // Buffers are all the size of the largest ask so far.
        while (!f->free_buffers.empty() && b == nullptr) {
            b = f->free_buffers.back();
            f->free_buffers.pop_back();
        }
        static uint32_t size = 0;
        if (want > size) {
            size = want;
            b = nullptr;
        }
        if (b == nullptr) {
            b = static_cast<char *>(std::malloc(size));
            f->all_buffers.push_back(b);
        }
        *e->recv_buffer = b;
        *e->recv_buffer_len = size;
        return 0;
    }
    case MINI_HTTP_EVENT_DATA: {
        f->bytes += e->data_len;
        std::lock_guard<std::mutex> g(f->lock);
        f->free_buffers.push_back(e->data);
        return 0;
    }
    case MINI_HTTP_EVENT_FINISHED:
        f->result = e->result;
        f->done = true;
        return 0;
    default:
        return 0;
    }
}

// Seconds to fetch url with the mini HTTP client; -1 on failure.
double fetch_with_client(const std::string &url, uint64_t expected)
{
    Fetch f;
    MINI_HTTP_REQUEST r{};
    r.url = url.c_str();
    r.url_len = static_cast<uint32_t>(url.size());
    r.callback = on_event;
    r.user_data = &f;
    r.pause = -1;
    uint32_t id = 0;
    const auto t0 = Clock::now();
    if (eg_http_get(&r, &id) != 0)
        return -1;
    while (!f.done)
        usleep(1000);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    for (char *b : f.all_buffers)
        std::free(b);
    if (f.result != 0 || f.bytes != expected) {
        std::fprintf(stderr, "client: result %d, %llu of %llu bytes\n", f.result.load(),
                     static_cast<unsigned long long>(f.bytes.load()), static_cast<unsigned long long>(expected));
        return -1;
    }
    return s;
}

double fetch_with_curl(const std::string &url, const std::string &out)
{
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("curl", "curl", "-s", "-f", "-o", out.c_str(), url.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

// Seconds to read the whole answer with blocking receives of `unit` bytes
// on this thread; -1 on failure.
double fetch_with_blocking_reads(uint16_t port, const std::string &path, uint64_t expected, size_t unit)
{
    const auto t0 = Clock::now();
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return -1;
    }
    std::vector<char> buffer(unit);
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        total += static_cast<uint64_t>(n);
    }
    close(fd);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    // The head comes first: at least the body's bytes must have arrived.
    return total >= expected ? s : -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const int receive_units = argc > 3 ? std::atoi(argv[3]) : 0;
    const uint64_t size = mib << 20;

    test_nginx::Server nginx;
    if (!nginx.prepare("http_get_bench_")) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    {
        // Random content, so nothing along the way gains from zeros.
        std::string chunk(1 << 20, '\0');
        std::mt19937_64 rng(7);
        for (size_t i = 0; i < chunk.size(); i += 8) {
            const uint64_t v = rng();
            std::memcpy(&chunk[i], &v, 8);
        }
        std::ofstream big(nginx.www() + "/big.bin", std::ios::binary);
        for (uint64_t i = 0; i < mib; ++i) {
            chunk[0] = static_cast<char>(i);
            big.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
    }
    if (!nginx.start("", {"127.0.0.1"})) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    const std::string url = nginx.url("/big.bin");

    const std::string work = nginx.www() + "/../bench_work";
    std::filesystem::create_directories(work);
    std::ofstream(work + "/log.conf") << "logger.default.level=0\n";
    if (eg_os_init((work + "/log.conf").c_str()) != 0)
        return 1;
    mw_init_network(0, nullptr);
    mw_check_net_connection_result();
    if (receive_units > 0) {
        // Data units the pipe asks for per receive (and per caller buffer).
        settings_initialize();
        settings_set_int_item("http_data_pipe.receive_ranges_number", receive_units);
    }
    if (eg_init(nullptr) != 0) {
        std::fprintf(stderr, "engine did not start\n");
        return 1;
    }

    std::vector<double> client, curl_null, curl_file, blocking;
    for (int i = 0; i < runs; ++i) {
        const double c = fetch_with_client(url, size);
        const double n = fetch_with_curl(url, "/dev/null");
        const double f = fetch_with_curl(url, work + "/curl.out");
        const double b = fetch_with_blocking_reads(nginx.port(), "/big.bin", size, 8192);
        std::filesystem::remove(work + "/curl.out");
        if (c < 0 || n < 0 || f < 0 || b < 0) {
            std::fprintf(stderr, "run %d failed\n", i);
            return 1;
        }
        client.push_back(c);
        curl_null.push_back(n);
        curl_file.push_back(f);
        blocking.push_back(b);
        std::printf("run %d: client %.2f s, curl -o /dev/null %.2f s, curl -o FILE %.2f s, 8 KiB reads %.2f s\n", i,
                    c, n, f, b);
    }
    eg_uninit();
    mw_uninit_network();
    eg_os_uninit();

    const double mb = static_cast<double>(size) / (1 << 20);
    const double c = mb / median(client), n = mb / median(curl_null), f = mb / median(curl_file);
    std::printf("%llu MiB, median of %d\n", static_cast<unsigned long long>(mib), runs);
    std::printf("mini HTTP client   %8.0f MiB/s\n", c);
    std::printf("curl -o /dev/null  %8.0f MiB/s   ratio client/curl %.2f\n", n, c / n);
    std::printf("curl -o FILE       %8.0f MiB/s   ratio client/curl %.2f\n", f, c / f);
    const double b = mb / median(blocking);
    std::printf("8 KiB reads        %8.0f MiB/s   ratio client/8 KiB reads %.2f\n", b, c / b);
    return 0;
}
