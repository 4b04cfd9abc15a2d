// The media player driven the way the player screen drives it, for the
// player benchmarks: a clip made by the ffmpeg CLI, openal-soft's null
// device, a view that copies every frame, and the main loop turned while
// the engine plays.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/foundation/run_loop.h"
#include "player/control/MediaPlayer.h"
#include "player/engine/elm_player/elm_obj.h"

namespace player_bench {

// Sets up and drives a player run for the benchmarks. setup has to come first, because it picks
// the audio driver and the home folder before a player exists. clip then hands over a test file
// cached by media, Control turns the player's callbacks into flags, and wait turns the main loop
// until such a flag is set. The cache goes by file name alone, so the name has to change whenever
// the ffmpeg arguments do.
inline std::string media(const std::string &name, const std::string &args)
{
    const std::string dir = std::filesystem::current_path().string() + "/player_bench_media";
    std::filesystem::create_directories(dir);
    const std::string out = dir + "/" + name;
    if (!std::filesystem::exists(out)) {
        // ffmpeg writes under a temporary name, so a failed run leaves no partial file that the
        // test above would accept. The name still ends in .mp4 because ffmpeg picks the container
        // from it.
        const std::string tmp = out + ".part.mp4";
        const std::string cmd = "ffmpeg -hide_banner -loglevel error -y " + args + " '" + tmp + "'";
        if (std::system(cmd.c_str()) != 0)
            return "";
        std::filesystem::rename(tmp, out);
    }
    return out;
}

// A test pattern with a tone, H.264/AAC.
inline std::string clip(int width, int height, int seconds)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string d = std::to_string(seconds);
    // clip(1280, 720, 60) is kept as clip_1280x720_60.mp4. Rate and codecs are not in the name, so
    // after a change to them an existing file would still be returned.
    return media("clip_" + size + "_" + d + ".mp4",
                 "-f lavfi -i testsrc=size=" + size + ":rate=25:duration=" + d +
                     " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + d +
                     " -ac 2 -c:v libx264 -pix_fmt yuv420p -preset veryfast -c:a aac -shortest");
}

// Copies each frame, as a renderer uploading it would.
class CopyingView : public LumoVideoViewProtocol {
public:
    std::vector<uint8_t> last;
    std::atomic<int> frames{0};
    int set_video_rect(MW_RECT, int) override { return 0; }
    int clear_video_view() override { return 0; }
    int render_video(const void *data, int len, int, int, int, int, int) override
    {
        last.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + len);
        ++frames;
        return 0;
    }
    int set_video_size_mode(int) override { return 0; }
    int get_video_size_mode() override { return 0; }
    int refresh_video() override { return 0; }
    int detect_TVout() override { return 0; }
    int setup_TVout(int) override { return 0; }
    int create_video_subtitle(int) override { return 0; }
    int destory_video_subtitle() override { return 0; }
    int set_video_subtitle_attribute(const MW_RECT *, int, unsigned, unsigned) override { return 0; }
    int render_video_subtitle_image(const void *, int, int, const MW_RECT *) override { return 0; }
    int render_video_subtitle_text(const char *, const MW_RECT *) override { return 0; }
    void hide_video_subtitle_view() override {}
};

class Control : public CPlayerControl {
public:
    // The counts are not reset, so a Control serves one load: on a second, wait would return at
    // once. open_result starts at -1 because 0 means success.
    std::atomic<int> opened{0}, eof{0}, closed{0}, open_result{-1};
    int PlayerPerformOpenCmdHandler(int, long v) override
    {
        // Stored before opened is raised, so whoever sees opened set reads the answer that goes
        // with it.
        open_result = static_cast<int>(v);
        return ++opened, 0;
    }
    int PlayerNotifyPlayFileEofCmdHandler(int, long) override { return ++eof, 0; }
    int PlayerPerformCloseCmdHandler(int, long) override { return ++closed, 0; }
};

// Turns the main loop until flag is non-zero or limit seconds have passed.
inline bool wait(const std::atomic<int> &flag, double limit)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while (flag.load() == 0 && std::chrono::steady_clock::now() < end)
        platform::RunLoop::main().runOnce(std::chrono::milliseconds(10));
    // Read again, so a flag set during the last pass counts even when the limit has run out.
    return flag.load() != 0;
}

inline void setup()
{
    setenv("ALSOFT_DRIVERS", "null", 1);
    setenv("ALSOFT_LOGLEVEL", "0", 1);
    const std::string home = std::filesystem::current_path().string() + "/player_bench_home";
    platform::AppFolders::setRoot(home);
    platform::AppFolders::create();
}

struct Usage {
    double cpu = 0;  // seconds
    long nvcsw = 0;
};

// The totals are cumulative, so callers subtract two readings. RUSAGE_SELF covers all threads of
// the process; RUSAGE_CHILDREN covers only children that have ended and been waited for.
inline Usage usage(int who)
{
    struct rusage ru {};
    getrusage(who, &ru);
    Usage u;
    u.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    u.nvcsw = ru.ru_nvcsw;
    return u;
}

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Rounds down: 5 values at 0.5 give index 2, the middle one, and 4 values also give 2, the
    // upper of the middle pair. With p = 1 the index equals the size, hence the clamp.
    size_t k = static_cast<size_t>(p * static_cast<double>(v.size()));
    if (k >= v.size())
        k = v.size() - 1;
    return v[k];
}

} // namespace player_bench
