// Audio-video sync of the media player: a 60 s 640x360 25 fps H.264/AAC clip
// played at normal speed through CMediaPlayer with openal-soft's null device
// and a view that copies every frame. For each presented picture the driver
// records its timestamp and the audio clock the engine last read from the
// output (the timestamp answer of the audio callback), and reports the
// distribution of their difference against the frame interval (40 ms).
#include <algorithm>
#include <cmath>

#include "player_bench_common.h"

namespace {

struct Probe {
    elm_render_callback_func video_fn = nullptr, clock_fn = nullptr;
    void *video_ctx = nullptr, *clock_ctx = nullptr;
    std::atomic<int64_t> clock{-1};
    std::mutex lock;
    std::vector<double> diff_ms;  // picture timestamp minus audio clock
};
Probe g_probe;

void clock_wrapper(void *, tag_elm_render_info *info)
{
    g_probe.clock_fn(g_probe.clock_ctx, info);
    if (info != nullptr && info->ts != -1)
        g_probe.clock = info->ts;
}

void video_wrapper(void *, tag_elm_render_info *info)
{
    if (info != nullptr && info->data != nullptr && info->len != 0) {
        const int64_t clock = g_probe.clock.load();
        if (clock >= 0) {
            std::lock_guard<std::mutex> g(g_probe.lock);
            g_probe.diff_ms.push_back(static_cast<double>(info->ts - clock) / 1000.0);
        }
    }
    g_probe.video_fn(g_probe.video_ctx, info);
}

} // namespace

int main()
{
    player_bench::setup();
    const std::string file = player_bench::clip(640, 360, 60);
    if (file.empty()) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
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
    const int h = player.GetCurrentElmHandle();
    elm_obj_get_render_callback_function(h, ELM_RDR_VIDEO, &g_probe.video_fn, &g_probe.video_ctx);
    elm_obj_get_render_callback_function(h, ELM_RDR_AUDIO_GET_TS, &g_probe.clock_fn, &g_probe.clock_ctx);
    elm_obj_set_render_callback_function(h, ELM_RDR_VIDEO, video_wrapper, nullptr);
    elm_obj_set_render_callback_function(h, ELM_RDR_AUDIO_GET_TS, clock_wrapper, nullptr);
    player.Play();
    if (!player_bench::wait(control.eof, 120)) {
        std::fprintf(stderr, "the end was not reached\n");
        return 1;
    }
    player.Close();
    player_bench::wait(control.closed, 20);

    std::vector<double> d, a;
    {
        std::lock_guard<std::mutex> g(g_probe.lock);
        d = g_probe.diff_ms;
    }
    for (double x : d)
        a.push_back(std::fabs(x));
    // The engine's window: at most 20 ms early and 80 ms late, plus one
    // 40 ms audio piece (the clock is the start of the piece last finished).
    int early = 0, late = 0;
    for (double x : d) {
        early += x > 20.0 + 40.0;
        late += x < -80.0 - 40.0;
    }
    const int total = 60 * 25;
    const int presented = view.frames.load();
    const double p95 = player_bench::percentile(a, 0.95);
    std::printf("pictures presented %d of %d (dropped %d), with a clock %zu\n", presented, total,
                total - presented, d.size());
    std::printf("picture minus audio clock: median %.1f ms, p95 |d| %.1f ms, max |d| %.1f ms\n",
                player_bench::percentile(d, 0.5), p95, a.empty() ? 0.0 : *std::max_element(a.begin(), a.end()));
    std::printf("outside the window: %d early, %d late\n", early, late);
    std::printf("ratio p95 to the frame interval (40 ms): %.2f\n", p95 / 40.0);
    // The clock is the start of the piece that finished last, so a picture
    // in step with the sound leads it by about one piece: the spread around
    // that lead.
    std::vector<double> spread;
    for (double x : d)
        spread.push_back(std::fabs(x - 40.0));
    const double p95s = player_bench::percentile(spread, 0.95);
    std::printf("around a one-piece lead: p95 |d - 40 ms| %.1f ms, ratio %.2f\n", p95s, p95s / 40.0);
    return 0;
}
