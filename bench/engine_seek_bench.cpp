// From elm_obj_seek to the first picture presented after it, for a keyframe
// target and a target inside a group of pictures, on a local 720p file
// (keyframes every 2 s) while it plays, against the whole run of
// `ffmpeg -v error -noaccurate_seek -ss T -i F -frames:v 1 -f null -` and
// that run less the same command without -ss (the CLI's own start and
// open); then the same seeks through nginx and the task manager.
//
//   engine_seek_bench [runs, default 7]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine_bench_common.h"

namespace {

using namespace engine_bench;

// Seek times (seconds) to each target, one object playing the address.
std::vector<double> seeks(const std::string &address, const std::vector<int> &targets)
{
    std::vector<double> out;
    Player p;
    if (!p.create())
        return out;
    elm_obj_load(p.handle, address.c_str());
    elm_obj_play(p.handle);
    if (p.wait_for([&] { return p.pictures.size() > 5; })) {
        for (int target : targets) {
            size_t seen = 0;
            int done = 0;
            {
                std::lock_guard<std::mutex> g(p.lock);
                seen = p.pictures.size();
                done = p.count(6);
            }
            const int64_t at = static_cast<int64_t>(target) * 1000000 - 40000;
            const auto start = Clock::now();
            elm_obj_seek(p.handle, target);
            size_t index = 0;
            const bool ok = p.wait_for([&] {
                if (p.count(6) <= done)
                    return false;
                for (size_t i = seen; i < p.pictures.size(); ++i) {
                    if (p.pictures[i].first >= at && p.pictures[i].second > start) {
                        index = i;
                        return true;
                    }
                }
                return false;
            });
            if (!ok)
                break;
            std::lock_guard<std::mutex> g(p.lock);
            out.push_back(std::chrono::duration<double>(p.pictures[index].second - start).count());
        }
    }
    p.close();
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    const std::string file = clip(1280, 720, 30, 50);
    if (file.empty() || elm_obj_init(media_dir().c_str()) != 0)
        return 1;
    struct Target {
        const char *name;
        int second;
    } targets[] = {{"keyframe", 20}, {"mid-GOP", 15}};
    Network net;
    const bool network = net.start({{"clip.mp4", file}});
    for (const Target &t : targets) {
        std::vector<double> peer, start_open, local, remote;
        for (int i = 0; i < runs; ++i) {
            start_open.push_back(time_command("ffmpeg -v error -i '" + file + "' -frames:v 1 -f null -"));
            peer.push_back(time_command("ffmpeg -v error -noaccurate_seek -ss " + std::to_string(t.second) + " -i '" +
                                        file + "' -frames:v 1 -f null -"));
            const std::vector<double> l = seeks(file, {t.second, 2});
            if (!l.empty())
                local.push_back(l.front());
            if (network) {
                const std::vector<double> r = seeks(net.url("clip.mp4"), {t.second, 2});
                if (!r.empty())
                    remote.push_back(r.front());
            }
        }
        const double whole = median(peer);
        const double own = whole - median(start_open);
        std::printf("%-9s engine %6.1f ms  ffmpeg run %6.1f ms (ratio %.2f)  less its start and open %6.1f ms "
                    "(ratio %.2f)  network %6.1f ms (%zu of %d)\n",
                    t.name, median(local) * 1000, whole * 1000, whole / median(local), own * 1000,
                    own / median(local), median(remote) * 1000, remote.size(), runs);
    }
    return 0;
}
