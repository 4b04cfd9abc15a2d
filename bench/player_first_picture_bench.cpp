// Time to the first picture of the player screen: from the entry object's
// initWithParams and the presentation to the first composed frame showing
// the picture (the video layer's first frame shown), for a 20 s 1280x720
// title played as a local file (type 2) and through the demo catalogue
// service (type 5), the engine's open (the load answer) reported apart.
// Peer: `ffmpeg -i FILE -frames:v 1 -f null -` on the same file, same run.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "player_screen_bench_common.h"

namespace {

// The demo service on a free loopback port serving dir as its media; its
// process id and port, or port 0 when it did not start.
struct Service {
    pid_t pid = -1;
    int port = 0;
    explicit Service(const std::string &mediaDir) {
        int out[2];
        if (pipe(out) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            const std::string serve = std::string(LUMO_SOURCE_DIR) + "/tools/demo_catalogue/serve.py";
            execl("/usr/bin/python3", "python3", serve.c_str(), "--port", "0", "--media", mediaDir.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        char line[64] = {};
        FILE *f = fdopen(out[0], "r");
        if (f && std::fgets(line, sizeof line, f)) port = std::atoi(line);
        if (f) fclose(f);
    }
    ~Service() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

struct Result {
    double open = -1, picture = -1;
};

Result firstPicture(player_screen_bench::World &w, const platform::Array &params, int type) {
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    auto screen = w.open(params, type);
    Result r;
    auto layer = screen->lumoVideoView ? screen->lumoVideoView->glLayer() : nullptr;
    const bool shown = w.turn(
        [&] {
            if (r.open < 0 && screen->isLoadFileSuccess()) r.open = player_screen_bench::seconds(t0, clock::now());
            return layer && layer->framesShown() > 0;
        },
        30);
    if (shown) r.picture = player_screen_bench::seconds(t0, clock::now());
    w.close();
    return r;
}

} // namespace

int main() {
    player_screen_bench::World w;
    const std::string file = player_bench::clip(1280, 720, 20);
    if (file.empty()) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    // The service serves the clip as a demo title.
    const std::string media = std::filesystem::current_path().string() + "/player_screen_bench_media";
    std::filesystem::create_directories(media + "/titles");
    const std::string served = media + "/titles/1001_3.mp4";
    std::error_code ec;
    std::filesystem::remove(served, ec);
    std::filesystem::create_symlink(file, served, ec);
    Service service(media);
    if (service.port == 0) {
        std::fprintf(stderr, "the demo service did not start\n");
        return 1;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(service.port) + "/media/titles/1001_3.mp4";

    const int runs = 5;
    std::vector<double> peer, local, localOpen, online, onlineOpen;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::string cmd = "ffmpeg -hide_banner -loglevel error -i '" + file + "' -frames:v 1 -f null -";
        if (std::system(cmd.c_str()) != 0) return 1;
        peer.push_back(player_screen_bench::seconds(t0, std::chrono::steady_clock::now()));
        const Result l = firstPicture(w, platform::Array{platform::Value(2), platform::Value(file),
                                                         platform::Value("1001_3.mp4"), platform::Value("")},
                                      2);
        const Result o = firstPicture(w, platform::Array{platform::Value(5), platform::Value(url),
                                                         platform::Value("1001_3.mp4")},
                                      5);
        if (l.picture < 0) {
            std::fprintf(stderr, "no picture of the local file\n");
            return 1;
        }
        local.push_back(l.picture);
        localOpen.push_back(l.open);
        // A carousel title plays through the task manager, which this
        // program does not start: then it has no picture.
        if (o.picture >= 0) {
            online.push_back(o.picture);
            onlineOpen.push_back(o.open);
        }
    }
    auto median = [](const std::vector<double> &v) { return player_bench::percentile(v, 0.5) * 1000; };
    std::printf("first picture, median of %d (ms):\n", runs);
    std::printf("  peer ffmpeg -frames:v 1         %8.1f\n", median(peer));
    std::printf("  local file (type 2)             %8.1f  (engine open %.1f)  ratio %.2f\n", median(local),
                median(localOpen), median(local) / median(peer));
    if (online.empty())
        std::printf("  demo service (type 5)           no picture (no task manager in this program)\n");
    else
        std::printf("  demo service (type 5)           %8.1f  (engine open %.1f)\n", median(online), median(onlineOpen));
    return 0;
}
