// Shared by the playback engine's benchmarks: media made by the ffmpeg CLI
// into engine_bench_media/ of the working folder, wall-clock timing of a
// command, and a minimal player for one engine object (no audio output, so
// the object runs on the wall clock; pictures are counted with their
// timestamps and arrival times).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "egm/build_em/egm_interface.h"
#include "player/engine/elm_player/elm_obj.h"
#include "test_support/test_nginx.h"

namespace engine_bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline std::string media_dir()
{
    const std::string d = std::filesystem::current_path().string() + "/engine_bench_media";
    std::filesystem::create_directories(d);
    return d;
}

inline int run(const std::string &cmd)
{
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Wall time of a command (its output thrown away); negative when it failed.
inline double time_command(const std::string &cmd)
{
    const auto start = Clock::now();
    if (run(cmd + " >/dev/null 2>&1") != 0)
        return -1;
    return seconds_since(start);
}

// The least of n wall times of a command.
inline double best_of(int n, const std::string &cmd)
{
    double best = 1e9;
    for (int i = 0; i < n; ++i) {
        const double t = time_command(cmd);
        if (t < 0)
            return -1;
        best = std::min(best, t);
    }
    return best;
}

// The transcode time ffmpeg's -benchmark reports (its "rtime", without the
// program's start), the least of n runs; negative when it failed.
inline double best_ffmpeg_rtime(int n, const std::string &cmd)
{
    double best = 1e9;
    for (int i = 0; i < n; ++i) {
        FILE *p = popen((cmd + " 2>&1").c_str(), "r");
        if (p == nullptr)
            return -1;
        std::string out;
        char buf[4096];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, got);
        if (pclose(p) != 0)
            return -1;
        const size_t at = out.rfind("rtime=");
        if (at == std::string::npos)
            return -1;
        best = std::min(best, std::atof(out.c_str() + at + 6));
    }
    return best;
}

// An H.264/AAC clip of the size, length and keyframe interval (frames),
// made unless it is there; its path, or empty when ffmpeg failed.
inline std::string clip(int width, int height, int seconds, int gop = 50)
{
    const std::string name = media_dir() + "/clip_" + std::to_string(width) + "x" + std::to_string(height) + "_" +
                             std::to_string(seconds) + "_g" + std::to_string(gop) + ".mp4";
    if (std::filesystem::exists(name))
        return name;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string d = std::to_string(seconds);
    const std::string tmp = name + ".part.mp4";
    if (run("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + size + ":rate=25:duration=" + d +
            " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + d +
            " -ac 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g " + std::to_string(gop) +
            " -c:a aac -b:a 128k -shortest -movflags +faststart '" + tmp + "'") != 0)
        return "";
    std::filesystem::rename(tmp, name);
    return name;
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The player's side of one engine object.
struct Player {
    std::mutex lock;
    std::condition_variable cond;
    std::vector<std::pair<int64_t, Clock::time_point>> pictures;  // (timestamp, arrival)
    std::vector<int> commands;
    int handle = 0;

    template <typename Pred>
    bool wait_for(Pred pred, int seconds = 60)
    {
        std::unique_lock<std::mutex> g(lock);
        return cond.wait_for(g, std::chrono::seconds(seconds), pred);
    }
    int count(int id)
    {
        return static_cast<int>(std::count(commands.begin(), commands.end(), id));
    }

    static void on_cmd(void *ctx, int, int, int id)
    {
        auto *p = static_cast<Player *>(ctx);
        std::lock_guard<std::mutex> g(p->lock);
        p->commands.push_back(id);
        p->cond.notify_all();
    }
    template <int Id>
    static void cmd(void *ctx, int handle, int result)
    {
        on_cmd(ctx, handle, result, Id);
    }
    static void video(void *ctx, tag_elm_render_info *info)
    {
        if (info->data == nullptr || info->len == 0)
            return;
        auto *p = static_cast<Player *>(ctx);
        std::lock_guard<std::mutex> g(p->lock);
        p->pictures.emplace_back(info->ts, Clock::now());
        p->cond.notify_all();
    }
    // No audio output: the object runs on the wall clock.
    static void audio_open(void *, tag_elm_render_info *info) { info->data = nullptr; }

    // Makes the object with its callbacks; false when refused.
    bool create()
    {
        if (elm_obj_creat(&handle) != 0 || handle == 0)
            return false;
        elm_obj_set_perform_cmd_callback_function(handle, 2, cmd<2>, this);
        elm_obj_set_perform_cmd_callback_function(handle, 3, cmd<3>, this);
        elm_obj_set_perform_cmd_callback_function(handle, 6, cmd<6>, this);
        elm_obj_set_perform_cmd_callback_function(handle, 10, cmd<10>, this);
        elm_obj_set_perform_cmd_callback_function(handle, 12, cmd<12>, this);
        elm_obj_set_render_callback_function(handle, 4, video, this);
        elm_obj_set_render_callback_function(handle, 12, audio_open, this);
        return true;
    }
    // Closes and waits until the slot is free.
    void close()
    {
        elm_obj_close(handle);
        wait_for([&] { return count(3) > 0; });
        for (int i = 0; i < 5000 && elm_find_obj(handle) != nullptr; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// nginx on 127.0.0.1 serving files, and the task manager started on a
// temporary folder with a VOD cache, its network up: the network path of
// the engine's reader.
class Network {
public:
    ~Network()
    {
        if (started_)
            egm_uninit();
        nginx_.stop();
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }
    // Serves each (name, path of the file); false when something failed.
    bool start(const std::vector<std::pair<std::string, std::string>> &files, const std::string &server_lines = "")
    {
        if (!nginx_.prepare("engine_bench_"))
            return false;
        for (const auto &f : files) {
            std::filesystem::create_directories(nginx_.www());
            std::filesystem::copy_file(f.second, nginx_.www() + "/" + f.first,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        if (!nginx_.start(server_lines)) {
            std::fprintf(stderr, "nginx did not start\n");
            return false;
        }
        std::string tmpl = (std::filesystem::temp_directory_path() / "engine_bench_egm_XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            return false;
        dir_ = tmpl;
        FILE *conf = std::fopen((dir_ + "/log.conf").c_str(), "w");
        if (conf != nullptr) {
            std::fputs("logger.default.level=0\n", conf);
            std::fclose(conf);
        }
        if (egm_init(dir_.c_str(), static_cast<uint32_t>(dir_.size())) != 0)
            return false;
        started_ = true;
        const std::string cache = dir_ + "/vod_cache";
        std::filesystem::create_directories(cache);
        egm_set_vod_cache_path(cache.c_str(), static_cast<uint32_t>(cache.size()));
        // The running tasks' disk check looks at the download folder.
        const std::string downloads = dir_ + "/downloads";
        std::filesystem::create_directories(downloads);
        egm_set_download_path(downloads.c_str(), static_cast<uint32_t>(downloads.size()));
        egm_init_network(0);
        for (int i = 0; i < 600 && egm_get_network_status() != 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return egm_get_network_status() == 2;
    }
    // The address of a served file; each call names a new task (the query).
    std::string url(const std::string &name)
    {
        return nginx_.url("/" + name) + "?n=" + std::to_string(++count_);
    }

private:
    test_nginx::Server nginx_;
    std::string dir_;
    bool started_ = false;
    int count_ = 0;
};

} // namespace engine_bench
