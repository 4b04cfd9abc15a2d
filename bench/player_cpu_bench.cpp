// CPU cost of the media player: 60 s of 720p H.264/AAC played at normal
// speed through CMediaPlayer (openal-soft's null device, a view that copies
// every frame), against `ffmpeg -re -threads 1 -i F -f null -` on the same
// file in the same run, and the cost of 10 s paused.
#include <sys/wait.h>

#include <thread>

#include "player_bench_common.h"

// Runs ffmpeg to its end first and the player after it, so the two do not compete for the
// processor. Each cost is the difference of two usage readings, from the children's total for
// ffmpeg and from the process's own for the player. The pause sits inside the playing span,
// between p0 and p1, and its cost is subtracted afterwards.
int main()
{
    player_bench::setup();
    const std::string file = player_bench::clip(1280, 720, 60);
    if (file.empty()) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }

    // The peer.
    const player_bench::Usage c0 = player_bench::usage(RUSAGE_CHILDREN);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -re -threads 1 -i '" + file + "' -f null -";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    const double peer_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // std::system has waited for the command, so its CPU time is in the children's total by now.
    // Subtracting c0 leaves out an ffmpeg run that made the clip.
    const player_bench::Usage c1 = player_bench::usage(RUSAGE_CHILDREN);

    // Control and view are declared before the player, so they outlive it on each return path.
    player_bench::Control control;
    player_bench::CopyingView view;
    CMediaPlayer player(&control);
    player.Init();
    player.SetVideoRenderObject(&view);
    if (player.Load(file, "clip.mp4", "", 0, 0) != 0 || !player_bench::wait(control.opened, 20) ||
        control.open_result != 0) {
        std::fprintf(stderr, "open failed\n");
        return 1;
    }
    const player_bench::Usage p0 = player_bench::usage(RUSAGE_SELF);
    const auto w0 = std::chrono::steady_clock::now();
    player.Play();
    // Stays zero, so wait turns the main loop for the whole time it is given.
    std::atomic<int> never{0};
    player_bench::wait(never, 5);
    player.Pause();
    // One second to settle, so that work still under way at the pause stays out of the paused
    // reading.
    player_bench::wait(never, 1);
    const player_bench::Usage q0 = player_bench::usage(RUSAGE_SELF);
    player_bench::wait(never, 10);
    const player_bench::Usage q1 = player_bench::usage(RUSAGE_SELF);
    player.Play();
    if (!player_bench::wait(control.eof, 120)) {
        std::fprintf(stderr, "the end was not reached\n");
        return 1;
    }
    const player_bench::Usage p1 = player_bench::usage(RUSAGE_SELF);
    // Takes off the settling second and the 10 s paused: 71 s since w0 would give 60 s of playing.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count() - 11.0;
    player.Close();
    player_bench::wait(control.closed, 20);

    // Only the 10 s between q0 and q1 are taken out; the CPU of the settling second stays in the
    // playing figure.
    const double play_cpu = (p1.cpu - p0.cpu) - (q1.cpu - q0.cpu);
    const long play_csw = (p1.nvcsw - p0.nvcsw) - (q1.nvcsw - q0.nvcsw);
    const double peer_cpu = c1.cpu - c0.cpu;
    std::printf("player: %.2f s CPU, %ld voluntary switches over %.1f s playing (%d pictures)\n", play_cpu, play_csw,
                wall, view.frames.load());
    std::printf("ffmpeg -re -threads 1: %.2f s CPU over %.1f s (children's switches are not split per child)\n",
                peer_cpu, peer_wall);
    std::printf("paused 10 s: %.3f s CPU, %ld voluntary switches\n", q1.cpu - q0.cpu, q1.nvcsw - q0.nvcsw);
    std::printf("ratio player CPU to ffmpeg CPU: %.2f\n", play_cpu / peer_cpu);
    return 0;
}
