// The animated GIF view's split, decode and composition of a whole GIF, against
// giflib's DGifSlurp followed by the same composition in plain C, on the same
// bytes in the same run: the grey loading animation of the bundle, and a
// 60-frame 1024 x 768 animation made here with giflib's encoder (full frames
// that keep, alternating with 512 x 384 frames that restore the canvas).
//
// Input 0 is the loading animation, 1 the large one. The peak memory of one
// decode (the most resident memory above what the process held before it,
// in a process of its own) is reported beside the time as the counter
// peak_MiB. The view's 64 MiB bound on composed
// pictures is raised for the large animation, whose 60 pictures take 180 MiB.
// The timed runs keep freed memory in the process (see main).
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gif_decode_peer.h"
#include "widgets/CVGifImageView.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes loadingAnimation() {
    std::ifstream in(std::string(LUMO_BENCH_BUNDLE) + "/loading_ani_gray.gif", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int writeBytes(GifFileType *gif, const GifByteType *data, int len) {
    auto *out = static_cast<Bytes *>(gif->UserData);
    out->insert(out->end(), data, data + len);
    return len;
}

// 60 frames of 1024 x 768 in 256 colours: even frames fill the canvas with a
// moving pattern of bands and noise (disposal 1), odd frames a 512 x 384
// block that moves across it (disposal 3).
Bytes largeAnimation() {
    constexpr int W = 1024, H = 768, kFrames = 60;
    Bytes out;
    int error = 0;
    GifFileType *gif = EGifOpen(&out, writeBytes, &error);
    EGifSetGifVersion(gif, true);
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>((i * 7) & 255),
                      static_cast<GifByteType>(255 - i)};
    ColorMapObject *map = GifMakeMapObject(256, colours);
    EGifPutScreenDesc(gif, W, H, 8, 0, map);
    GifFreeMapObject(map);
    uint32_t noise = 12345;
    std::vector<GifPixelType> line(W);
    for (int f = 0; f < kFrames; ++f) {
        const bool full = f % 2 == 0;
        const int w = full ? W : W / 2, h = full ? H : H / 2;
        const int left = full ? 0 : (f * 17) % (W - w), top = full ? 0 : (f * 11) % (H - h);
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = full ? DISPOSE_DO_NOT : DISPOSE_PREVIOUS;
        gcb.DelayTime = 4;
        gcb.TransparentColor = full ? NO_TRANSPARENT_COLOR : 0;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        EGifPutImageDesc(gif, left, top, w, h, false, nullptr);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                noise = noise * 1103515245u + 12345u;
                const int band = ((x + f * 8) / 16 + (y / 24)) & 255;
                line[static_cast<size_t>(x)] = static_cast<GifPixelType>((band + ((noise >> 16) & 3)) & 255);
            }
            EGifPutLine(gif, line.data(), w);
        }
    }
    EGifCloseFile(gif, &error);
    return out;
}

const Bytes &input(int which) {
    if (which == 0) {
        static const Bytes loading = loadingAnimation();
        return loading;
    }
    static const Bytes large = largeAnimation();
    return large;
}

// A value of /proc/self/status in kB ("VmRSS:", "VmHWM:").
long statusKb(const char *key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

// The most memory one decode held above what the process held before it
// (MiB): this program started again with "--peak KIND INPUT", so that the
// high-water mark is that process's own.
double peakMiB(const char *kind, int which) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        const std::string input = std::to_string(which);
        execl("/proc/self/exe", "gif_decode_bench", "--peak", kind, input.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buf[64] = {};
    const ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return n > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::atof(buf) : -1;
}

void viewDecode(const Bytes &bytes, benchmark::State *state) {
    auto view = CVGifImageView::initWithGIFData(bytes);
    if (state && (!view || view->animationImages().empty())) state->SkipWithError("the view made no animation");
    benchmark::DoNotOptimize(view);
}

void peerDecode(const Bytes &bytes, benchmark::State *state) {
    gif_peer_pictures pictures{};
    if (gif_peer_decode(bytes.data(), bytes.size(), &pictures) != 0 && state) state->SkipWithError("giflib failed");
    benchmark::DoNotOptimize(pictures.pictures);
    gif_peer_free(&pictures);
}

void BM_GifView(benchmark::State &state) {
    CVGifImageView::setComposedBytesLimit(uint64_t(1) << 30);
    const Bytes &bytes = input(static_cast<int>(state.range(0)));
    if (bytes.empty()) state.SkipWithError("no input (build the bundle first)");
    state.counters["peak_MiB"] = peakMiB("view", static_cast<int>(state.range(0)));
    for (auto _ : state) viewDecode(bytes, &state);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_GifView)->Arg(0)->Arg(1)->ArgName("input")->Unit(benchmark::kMillisecond);

void BM_GiflibSlurp(benchmark::State &state) {
    const Bytes &bytes = input(static_cast<int>(state.range(0)));
    if (bytes.empty()) state.SkipWithError("no input (build the bundle first)");
    state.counters["peak_MiB"] = peakMiB("giflib", static_cast<int>(state.range(0)));
    for (auto _ : state) peerDecode(bytes, &state);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_GiflibSlurp)->Arg(0)->Arg(1)->ArgName("input")->Unit(benchmark::kMillisecond);

// The two in turn inside each iteration, their time ratio as the counter
// ratio (view over giflib): steadier than two separate runs on a busy machine.
void BM_GifViewAgainstGiflibPaired(benchmark::State &state) {
    CVGifImageView::setComposedBytesLimit(uint64_t(1) << 30);
    const Bytes &bytes = input(static_cast<int>(state.range(0)));
    if (bytes.empty()) state.SkipWithError("no input (build the bundle first)");
    double view = 0, peer = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        viewDecode(bytes, &state);
        const auto t1 = std::chrono::steady_clock::now();
        peerDecode(bytes, &state);
        const auto t2 = std::chrono::steady_clock::now();
        view += std::chrono::duration<double>(t1 - t0).count();
        peer += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = peer > 0 ? view / peer : 0;
}
BENCHMARK(BM_GifViewAgainstGiflibPaired)->Arg(0)->Arg(1)->ArgName("input")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) {
        CVGifImageView::setComposedBytesLimit(uint64_t(1) << 30);
        const bool view = std::strcmp(argv[2], "view") == 0;
        const Bytes &bytes = input(std::atoi(argv[3]));
        std::ofstream("/proc/self/clear_refs") << "5"; // the high-water mark back to what is resident now
        const long before = statusKb("VmRSS:");
        if (view) viewDecode(bytes, nullptr);
        else peerDecode(bytes, nullptr);
        std::printf("%.2f\n", (statusKb("VmHWM:") - before) / 1024.0);
        return 0;
    }
    // Freed memory stays with the process between iterations (for both
    // sides), so that the times are the decoders' work rather than the
    // kernel's supply of new pages, which varies with the machine's free
    // memory by a factor of five.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
