// The round trip of a waiting egm_ operation (egm_get_network_status) from
// 1 and from 8 threads at once, against a bare ping-pong between two
// threads over the same wake-ups (a pipe notice one way, a simple event
// back), in the same run. Prints p50, p99 and calls per second of each.
//
//   egm_gate_bench [calls per thread, default 20000]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/asyn_frame/notice.h"
#include "common/common/os_init.h"
#include "common/interface/sevent.h"
#include "egm/build_em/egm_interface.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double p50_us;
    double p99_us;
    double calls_per_s;
};

// Sorts the caller's vector in place and picks percentiles by index: with 20000 times p50 is
// element 10000 and p99 element 19800 (20000 * 99 / 100). At least one time is needed, since index
// n / 2 exists only then. The rate divides the calls of all threads by the wall time of the run,
// so with 8 threads it isn't the inverse of a call's mean time.
Figures figures(std::vector<double> &times_us, double seconds)
{
    std::sort(times_us.begin(), times_us.end());
    const size_t n = times_us.size();
    return {times_us[n / 2], times_us[std::min(n - 1, n * 99 / 100)], double(n) / seconds};
}

Figures gate(int threads, int calls)
{
    // Sized before the threads start and not resized after, so each thread can append to its own
    // inner vector without a lock.
    std::vector<std::vector<double>> per(threads);
    // Starts before the threads are made, so their creation counts in calls per second but not in
    // p50 and p99.
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            per[t].reserve(calls);
            for (int i = 0; i < calls; ++i) {
                const auto a = Clock::now();
                egm_get_network_status();
                per[t].push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
            }
        });
    // Every worker must have ended before its times are merged below; the join also makes its
    // writes visible here.
    for (std::thread &w : workers)
        w.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto &v : per)
        all.insert(all.end(), v.begin(), v.end());
    return figures(all, seconds);
}

// The peer: the same wake-ups with nothing else around them.
Figures ping_pong(int calls)
{
    SELECTOR *container = nullptr;
    int32_t write_end = -1, read_end = -1;
    create_waitable_container(&container);
    create_notice_handle(&write_end, &read_end);
    add_notice_handle(container, read_end);
    SEVENT_HANDLE back;
    init_simple_event(&back);
    std::atomic<bool> stop{false};
    std::thread server([&] {
        while (!stop.load()) {
            int32_t ready[1];
            uint32_t count = 0;
            // The limit brings the loop back to the stop flag when no notice comes, as happens
            // after the last round trip.
            wait_for_notice(container, 1, ready, &count, 10);
            if (count == 0)
                continue;
            // Must come before the signal: the other side sends its next notice as soon as it is
            // woken, and a later reset could swallow that notice and leave both sides waiting.
            reset_notice(read_end);
            signal_sevent_handle(&back);
        }
    });
    std::vector<double> times;
    times.reserve(calls);
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        const auto a = Clock::now();
        notice_impl(write_end);
        wait_sevent_handle(&back);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    // The server thread uses the container, the pipe and the event by reference, so it has to end
    // before they are torn down.
    server.join();
    destory_notice_handle(write_end, read_end);
    destory_waitable_container(container);
    uninit_simple_event(&back);
    return figures(times, seconds);
}

void print(const char *what, const Figures &f)
{
    std::printf("%-28s p50 %7.1f us  p99 %7.1f us  %9.0f calls/s\n", what, f.p50_us, f.p99_us, f.calls_per_s);
}

}  // namespace

int main(int argc, char **argv)
{
    const int calls = argc > 1 ? std::atoi(argv[1]) : 20000;
    std::string dir = (std::filesystem::temp_directory_path() / "egm_gate_bench_XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr)
        return 1;
    std::ofstream(dir + "/log.conf") << "logger.default.level=0\n";
    if (egm_init(dir.c_str(), static_cast<uint32_t>(dir.size())) != 0) {
        std::fprintf(stderr, "egm_init failed\n");
        return 1;
    }
    const Figures pp = ping_pong(calls);
    const Figures one = gate(1, calls);
    // Eight threads at a quarter of the calls make twice the total: 8 * 5000 = 40000 by default,
    // against 20000 for one thread.
    const Figures eight = gate(8, calls / 4);
    print("ping-pong (peer)", pp);
    print("egm_get_network_status x1", one);
    print("egm_get_network_status x8", eight);
    std::printf("p50 ratio to the ping-pong: 1 thread %.2f, 8 threads %.2f\n", one.p50_us / pp.p50_us,
                eight.p50_us / pp.p50_us);
    // The engine is shut down before the folder it was started on is removed.
    egm_uninit();
    std::filesystem::remove_all(dir);
    return 0;
}
