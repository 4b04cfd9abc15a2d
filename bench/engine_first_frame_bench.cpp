// From elm_obj_load (play queued right behind it) to the first video render
// callback with data, on a local 720p file, against the wall time of
// `ffmpeg -v error -i F -frames:v 1 -f null -` on the same file in the same
// run (that command also decodes the whole audio track, so the peer
// is given again with -an, which stops at the first picture); then the same through nginx on 127.0.0.1 and the task manager, where
// the open waits for the initial buffering (five seconds of media).
//
//   engine_first_frame_bench [runs, default 7]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine_bench_common.h"

namespace {

using namespace engine_bench;

struct Times {
    double open = -1;   // load to the open callback
    double first = -1;  // load to the first picture
};

Times first_frame(const std::string &address)
{
    Times t;
    Player p;
    if (!p.create())
        return t;
    const auto start = Clock::now();
    elm_obj_load(p.handle, address.c_str());
    elm_obj_play(p.handle);
    if (p.wait_for([&] { return p.count(2) > 0; }))
        t.open = seconds_since(start);
    if (p.wait_for([&] { return !p.pictures.empty() || p.count(12) > 0; }) && !p.pictures.empty())
        t.first = std::chrono::duration<double>(p.pictures.front().second - start).count();
    if (t.first < 0) {
        int state = -1;
        elm_obj_get_state(p.handle, &state);
        std::fprintf(stderr, "no picture: state %d, %zu commands, task failure callbacks %d\n", state,
                     p.commands.size(), p.count(12));
    }
    p.close();
    return t;
}

void report(const char *what, const std::vector<Times> &runs, double peer)
{
    std::vector<double> open, first;
    for (const Times &t : runs) {
        if (t.first < 0) {
            std::printf("%-8s no picture came\n", what);
            return;
        }
        open.push_back(t.open);
        first.push_back(t.first);
    }
    std::printf("%-8s open %7.1f ms  first picture %7.1f ms  ffmpeg %7.1f ms  ratio %.2f\n", what,
                median(open) * 1000, median(first) * 1000, peer * 1000, peer / median(first));
}

}  // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    const std::string file = clip(1280, 720, 20);
    if (file.empty() || elm_obj_init(media_dir().c_str()) != 0)
        return 1;
    std::vector<double> peer, peer_an;
    std::vector<Times> local;
    for (int i = 0; i < runs; ++i) {
        peer.push_back(time_command("ffmpeg -v error -i '" + file + "' -frames:v 1 -f null -"));
        peer_an.push_back(time_command("ffmpeg -v error -i '" + file + "' -an -frames:v 1 -f null -"));
        local.push_back(first_frame(file));
    }
    report("local", local, median(peer));
    report("local", local, median(peer_an));
    Network net;
    if (!net.start({{"clip.mp4", file}}))
        return 1;
    std::vector<Times> remote;
    for (int i = 0; i < runs; ++i)
        remote.push_back(first_frame(net.url("clip.mp4")));
    report("network", remote, median(peer));
    report("network", remote, median(peer_an));
    return 0;
}
