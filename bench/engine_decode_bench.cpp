// The engine's decode pipeline as its worker threads run it (packet
// separation, video decoded into the engine's picture buffers as frame type
// 3, audio decoded to 16-bit records) without real-time pacing, against
// `ffmpeg -threads 1 -benchmark -i F -f null -` on the same file in the same
// run, with the same discard settings (the engine's skip table's values
// passed to ffmpeg). ffmpeg's time is the transcode time its -benchmark
// reports (rtime), without the program's start. Also against ffmpeg with its
// default threading.
//
//   engine_decode_bench [seconds of media, default 20]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine_bench_common.h"
#include "player/engine/elm_base/elm_base.h"
#include "player/engine/elm_decoder/dec_proxy.h"
#include "player/engine/elm_decoder/ffmpeg_dec.h"
#include "player/engine/elm_player/elm_obj.h"

namespace {

using namespace engine_bench;

std::vector<elm_video_frame *> g_pool;

int provider(elm_obj *, elm_video_frame **out, int)
{
    if (g_pool.empty())
        return 1;
    *out = g_pool.back();
    g_pool.pop_back();
    return 0;
}

const char *discard_name(AVDiscard d)
{
    switch (d) {
    case AVDISCARD_NONE: return "none";
    case AVDISCARD_DEFAULT: return "default";
    case AVDISCARD_NONREF: return "noref";
    case AVDISCARD_BIDIR: return "bidir";
    case AVDISCARD_NONINTRA: return "nointra";
    case AVDISCARD_NONKEY: return "nokey";
    case AVDISCARD_ALL: return "all";
    }
    return "default";
}

struct Run {
    double seconds = -1;
    int pictures = 0;
    std::string discard;  // ffmpeg options for the same discard settings
};

// One pass of the engine's pipeline over the file.
Run engine_pass(const std::string &file)
{
    Run out;
    void *dec = ffmpeg_dec_create(0, file.c_str(), nullptr);
    auto *d = static_cast<ffmpeg_dec_ctx *>(dec);
    int error = 0;
    if (d == nullptr || ffmpeg_dec_analyze_info(dec, 0, 0, &error) == 0 || d->video_ctx == nullptr) {
        std::fprintf(stderr, "analysis failed (%d)\n", error);
        return out;
    }
    out.discard = std::string("-skip_loop_filter ") + discard_name(d->video_ctx->skip_loop_filter) + " -skip_idct " +
                  discard_name(d->video_ctx->skip_idct) + " -skip_frame " + discard_name(d->video_ctx->skip_frame);
    std::vector<elm_video_frame> buffers(4);
    for (auto &b : buffers) {
        b.capacity = static_cast<uint32_t>(d->width * d->height * 2);
        b.info.data = std::calloc(1, b.capacity);
    }
    elm_queue_new *vq = queue_create_new(200);
    elm_queue_new *aq = queue_create_new(3000);
    elm_queue_new *sq = queue_create_new(400);
    const auto start = Clock::now();
    for (;;) {
        const int rc = ffmpeg_dec_separate_packet(dec, vq, aq, sq);
        while (void *pkt = queue_pop_new(vq)) {
            g_pool.clear();
            for (auto &b : buffers)
                g_pool.push_back(&b);
            if (ffmpeg_dec_decode_next_video_frame(dec, pkt, provider, nullptr) != nullptr)
                ++out.pictures;
            ffmpeg_dec_free_packet(pkt);
        }
        while (void *pkt = queue_pop_new(aq)) {
            if (elm_audio_frame *a = ffmpeg_dec_decode_next_audio_frame(dec, pkt))
                elm_audio_frame_free(a);
            ffmpeg_dec_free_packet(pkt);
        }
        while (void *pkt = queue_pop_new(sq))
            ffmpeg_dec_free_packet(pkt);
        if (rc != 0)
            break;
    }
    out.seconds = seconds_since(start);
    for (elm_queue_new *q : {vq, aq, sq})
        queue_destory_new(q);
    ffmpeg_dec_close(dec);
    ffmpeg_dec_destroy(dec);
    for (auto &b : buffers)
        std::free(b.info.data);
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    decoder_proxy_init();
    std::printf("%-10s %9s %9s %12s %9s %12s %9s\n", "size", "pictures", "engine s", "ffmpeg -t1 s", "ratio",
                "ffmpeg s", "ratio");
    for (const auto &size : std::vector<std::pair<int, int>>{{854, 480}, {1280, 720}}) {
        const std::string file = clip(size.first, size.second, seconds);
        if (file.empty()) {
            std::fprintf(stderr, "ffmpeg could not make the clip\n");
            return 1;
        }
        Run best;
        for (int i = 0; i < 3; ++i) {
            const Run r = engine_pass(file);
            if (r.seconds < 0)
                return 1;
            if (best.seconds < 0 || r.seconds < best.seconds)
                best = r;
        }
        const std::string peer = "ffmpeg -hide_banner -nostats -benchmark " + best.discard + " -i '" + file + "' -f null -";
        const double one = best_ffmpeg_rtime(3, "ffmpeg -hide_banner -nostats -threads 1 -benchmark " + best.discard + " -i '" + file +
                                          "' -f null -");
        const double many = best_ffmpeg_rtime(3, peer);
        std::printf("%4dx%-5d %9d %9.3f %12.3f %9.2f %12.3f %9.2f\n", size.first, size.second, best.pictures,
                    best.seconds, one, one / best.seconds, many, many / best.seconds);
        std::printf("  discard settings: %s\n", best.discard.c_str());
    }
    return 0;
}
