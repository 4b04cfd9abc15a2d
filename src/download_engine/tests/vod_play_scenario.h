// Play while downloading, end to end: the real engine downloads a large MP4
// from nginx on 127.0.0.1 under a rate limit while a reader thread calls
// eg_vod_read_file behind the download front (short reads, as a player reads
// on) and well ahead of it (seeks to places the link cannot have brought
// yet), each read retried until its data is there. Every read is timed and
// its bytes compared with the source. Shared by the end-to-end test, which
// checks the outcome, and the benchmark, which reports the timings.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/common/os_init.h"
#include "common/interface/os_socket.h"
#include "download_engine/build/eg_interface.h"
#include "test_support/test_nginx.h"
#include "download_engine/vod_data_manager/vod_data_manager.h"

namespace vod_play {

constexpr uint64_t kMiB = 1024 * 1024;

struct Options {
    uint64_t file_size = 50 * kMiB;
    std::string rate_limit = "6m";         // nginx limit_rate per connection
    uint64_t behind_length = 64 * 1024;    // a player's read
    uint64_t ahead_length = 2 * kMiB;      // more than the link brings within one wait
    uint64_t ahead_gap = 12 * kMiB;        // an ahead read starts this far past the front
    uint32_t max_tries = 600;              // retries of one read until its data is there
    std::chrono::seconds limit{180};       // the whole run
};

struct Read {
    uint64_t pos = 0;
    uint64_t length = 0;
    uint32_t timeout_ms = 0;
    bool ahead = false;  // started past the download front
    int32_t result = -1;
    double blocked_ms = 0;  // time the call blocked its caller
    bool bytes_ok = false;  // the bytes equal the source (result 0 only)
};

struct Outcome {
    std::string error;  // empty when the run went through
    bool skipped = false;
    std::vector<Read> reads;
    uint32_t reads_unfinished = 0;   // reads whose data never came within max_tries
    uint32_t final_state = 0;
    bool final_file_equal = false;
    double download_seconds = 0;  // start to complete
    double spread_seconds = 0;    // the reads over the complete title
    double finish_seconds = 0;    // end of the VOD reading to the finished file
};

// A deterministic filler that does not repeat on power-of-two blocks.
inline void fill_pattern(std::string &s, size_t from, uint32_t seed)
{
    uint32_t x = seed;
    for (size_t i = from; i < s.size(); ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 24);
    }
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return std::string();
    std::string bytes(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return in ? bytes : std::string();
}

inline bool file_equals(const std::string &path, const std::string &expected)
{
    return read_file(path) == expected;
}

// A short MP4 made by ffmpeg, padded with filler bytes to `size` (only the
// name and the head matter to the engine). Without ffmpeg the filler alone.
inline std::string make_movie(const std::string &dir, uint64_t size)
{
    std::string head;
    const std::string out = dir + "/head.mp4";
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=duration=2:size=320x240:rate=25 "
                            "-c:v mpeg4 -q:v 2 " + out + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0)
        head = read_file(out);
    std::error_code ec;
    std::filesystem::remove(out, ec);
    std::string movie = head.substr(0, std::min<size_t>(head.size(), size));
    const size_t from = movie.size();
    movie.resize(size);
    fill_pattern(movie, from, 0x9E3779B9u);
    return movie;
}

inline std::string make_temp_dir(const char *prefix)
{
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    return mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
}

class Scenario {
public:
    explicit Scenario(Options options) : opt_(std::move(options)) {}

    Outcome run()
    {
        Outcome out;
        dir_ = make_temp_dir("vod_e2e_");
        if (dir_.empty()) {
            out.error = "no temporary folder";
            return out;
        }
        movie_ = make_movie(dir_, opt_.file_size);
        if (!nginx_.prepare("vod_nginx_")) {
            out.skipped = true;
            out.error = "nginx folder";
            cleanup();
            return out;
        }
        nginx_.put("movie.mp4", movie_);
        if (!nginx_.start(" limit_rate " + opt_.rate_limit + ";\n")) {
            out.skipped = true;
            out.error = "nginx could not be started";
            cleanup();
            return out;
        }
        std::ofstream(dir_ + "/log.conf") << "logger.default.level=0\n";
        if (eg_os_init((dir_ + "/log.conf").c_str()) != 0) {
            out.error = "eg_os_init";
            cleanup();
            return out;
        }
        mw_init_network(0, nullptr);
        mw_check_net_connection_result();
        if (eg_init(nullptr) != 0) {
            out.error = "eg_init";
            mw_uninit_network();
            eg_os_uninit();
            cleanup();
            return out;
        }
        drive(&out);
        eg_uninit();
        mw_uninit_network();
        eg_os_uninit();
        cleanup();
        return out;
    }

    const std::string &movie() const { return movie_; }

private:
    using Clock = std::chrono::steady_clock;

    void drive(Outcome *out)
    {
        const std::string url = nginx_.url("/movie.mp4");
        const std::string name = "movie.mp4";
        uint32_t id = 0;
        if (eg_create_new_task_by_url(url.c_str(), static_cast<uint32_t>(url.size()), nullptr, 0, nullptr, 0,
                                      dir_.c_str(), static_cast<uint32_t>(dir_.size()), name.c_str(),
                                      static_cast<uint32_t>(name.size()), &id) != 0 ||
            eg_start_task(id) != 0) {
            out->error = "task not started";
            return;
        }
        const auto start = Clock::now();
        const auto deadline = start + opt_.limit;
        // The front: bytes downloaded as the task table publishes them.
        std::atomic<uint64_t> front{0};
        std::atomic<bool> finished{false};
        std::atomic<bool> give_up{false};
        std::thread reader([&] { read_loop(id, front, finished, give_up, deadline, out); });
        EG_TASK_INFO info{};
        while (Clock::now() < deadline) {
            if (eg_get_task_info(id, &info) == 0) {
                front = info.downloaded_size;
                if (info.state == EG_TASK_STATE_VOD_COMPLETE || info.state == EG_TASK_STATE_SUCCESS ||
                    info.state == EG_TASK_STATE_FAILED)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        out->download_seconds = std::chrono::duration<double>(Clock::now() - start).count();
        finished = true;
        if (Clock::now() >= deadline)
            give_up = true;
        reader.join();
        out->final_state = info.state;
        if (info.state != EG_TASK_STATE_VOD_COMPLETE && info.state != EG_TASK_STATE_SUCCESS) {
            out->error = "download ended in state " + std::to_string(info.state) + " failure " +
                         std::to_string(info.failure_code) + ", " + std::to_string(info.downloaded_size) + " of " +
                         std::to_string(info.file_size) + " bytes";
            return;
        }
        // The title is complete: reads anywhere are answered from the file.
        auto t = Clock::now();
        read_spread(id, deadline, out);
        out->spread_seconds = std::chrono::duration<double>(Clock::now() - t).count();
        // Ending the VOD reading lets the finished download take its name.
        t = Clock::now();
        eg_stop_vod(id, 0);
        while (Clock::now() < deadline) {
            if (eg_get_task_info(id, &info) == 0 && info.state != EG_TASK_STATE_VOD_COMPLETE &&
                info.state != EG_TASK_STATE_RUNNING)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        out->final_state = info.state;
        out->finish_seconds = std::chrono::duration<double>(Clock::now() - t).count();
        out->final_file_equal = file_equals(dir_ + "/" + name, movie_);
    }

    // One read, retried until its data is there: every call is recorded.
    bool read_until_there(uint32_t id, uint64_t pos, uint64_t length, bool ahead, Clock::time_point deadline,
                          Outcome *out)
    {
        static constexpr uint32_t kTimeouts[] = {0, 50, 200};
        std::vector<char> buffer(length);
        for (uint32_t t = 0; t < opt_.max_tries && Clock::now() < deadline; ++t) {
            Read r;
            r.pos = pos;
            r.length = length;
            r.ahead = ahead && t == 0;
            r.timeout_ms = kTimeouts[count_++ % 3];
            const auto t0 = Clock::now();
            r.result = eg_vod_read_file(id, pos, length, buffer.data(), r.timeout_ms);
            r.blocked_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            if (r.result == 0)
                r.bytes_ok = std::memcmp(buffer.data(), movie_.data() + pos, length) == 0;
            out->reads.push_back(r);
            if (r.result != VDM_ERR_READ_TIMEOUT)
                return r.result == 0;
        }
        ++out->reads_unfinished;
        return false;
    }

    // Short reads behind the front with a seek well ahead of it now and then.
    void read_loop(uint32_t id, std::atomic<uint64_t> &front, std::atomic<bool> &finished,
                   std::atomic<bool> &give_up, Clock::time_point deadline, Outcome *out)
    {
        const uint64_t size = opt_.file_size;
        uint64_t x = 0x2545F4914F6CDD1Dull;
        auto next = [&x] {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            return x;
        };
        // Ahead reads go to fresh places from the end backwards, so that no
        // earlier seek has brought their data already.
        uint64_t ahead_limit = size;
        for (uint32_t i = 0; !finished && !give_up; ++i) {
            const uint64_t f = front.load();
            if (f == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            const uint64_t ahead_pos = ahead_limit > opt_.ahead_length ? ahead_limit - opt_.ahead_length : 0;
            if (i % 8 == 7 && ahead_pos >= f + opt_.ahead_gap) {
                read_until_there(id, ahead_pos, opt_.ahead_length, true, deadline, out);
                ahead_limit = ahead_pos > opt_.ahead_gap ? ahead_pos - opt_.ahead_gap : 0;
                continue;
            }
            const uint64_t pos = next() % f;
            const uint64_t length = std::min(opt_.behind_length, size - pos);
            read_until_there(id, pos, length, false, deadline, out);
        }
    }

    void read_spread(uint32_t id, Clock::time_point deadline, Outcome *out)
    {
        const uint64_t size = opt_.file_size;
        for (uint64_t k = 0; k < 16; ++k) {
            const uint64_t pos = (size / 16) * k + k * 4099 % (size / 16);
            read_until_there(id, pos, std::min(opt_.behind_length, size - pos), false, deadline, out);
        }
        // The last bytes of the file.
        read_until_there(id, size - 1000, 1000, false, deadline, out);
    }

    void cleanup()
    {
        nginx_.stop();
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }

    Options opt_;
    std::string dir_;
    std::string movie_;
    test_nginx::Server nginx_;
    uint32_t count_ = 0;
};

}  // namespace vod_play
