// One 1024 x 768 frame of the window backend under SDL's offscreen driver:
// the application's window (a recommendation-like page) composed, uploaded
// into the window's streaming texture, copied and presented. In the same
// loop, interleaved: the compose alone, and SDL's own SDL_UpdateTexture +
// SDL_RenderCopy + SDL_RenderPresent of the same pixels into a window made
// the same way (the peer). The backend's share of a frame is the frame less
// the compose; medians of thread CPU time over N rounds.
//
//   app_frame_bench [ROUNDS]
#include <SDL.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/app/sdl_window.h"
#include "platform/ui/driver.h"
#include "ui_bench_page.h"

using namespace platform;

namespace {

double cpuNow() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 400;
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    Driver driver;
    uibench::Page page;
    driver.window()->addSubview(page.root);
    std::string error;
    auto host = SdlWindowHost::open(1, "bench", error);
    if (!host) {
        std::fprintf(stderr, "app_frame_bench: %s\n", error.c_str());
        return 1;
    }
    host->attach(driver.window());
    host->presentIfChanged(true); // warm: text measured, posters decoded

    // The peer: a second window made as the backend makes its own.
    cairo_surface_t *pixels = composeWindow(*driver.window(), 1);
    SDL_Window *w = SDL_CreateWindow("peer", 0, 0, 1024, 768, SDL_WINDOW_SHOWN);
    SDL_Renderer *r = w ? SDL_CreateRenderer(w, -1, 0) : nullptr;
    SDL_Texture *t = r ? SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 1024, 768) : nullptr;
    // The same texture copied rather than blended (as the backend copies its
    // opaque picture): SDL's fastest path for these pixels.
    SDL_Texture *opaque =
        r ? SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 1024, 768) : nullptr;
    if (opaque) SDL_SetTextureBlendMode(opaque, SDL_BLENDMODE_NONE);
    if (!t || !opaque) {
        std::fprintf(stderr, "app_frame_bench: %s\n", SDL_GetError());
        return 1;
    }
    std::vector<double> frame, compose, peer, peerOpaque;
    for (int i = 0; i < rounds; ++i) {
        double a = cpuNow();
        cairo_surface_destroy(composeWindow(*driver.window(), 1));
        double b = cpuNow();
        host->presentIfChanged(true);
        double c = cpuNow();
        SDL_UpdateTexture(t, nullptr, cairo_image_surface_get_data(pixels), cairo_image_surface_get_stride(pixels));
        SDL_RenderCopy(r, t, nullptr, nullptr);
        SDL_RenderPresent(r);
        double d = cpuNow();
        SDL_UpdateTexture(opaque, nullptr, cairo_image_surface_get_data(pixels), cairo_image_surface_get_stride(pixels));
        SDL_RenderCopy(r, opaque, nullptr, nullptr);
        SDL_RenderPresent(r);
        double e = cpuNow();
        peerOpaque.push_back(e - d);
        compose.push_back(b - a);
        frame.push_back(c - b);
        peer.push_back(d - c);
    }
    const double f = median(frame) * 1e3, k = median(compose) * 1e3, p = median(peer) * 1e3,
                 q = median(peerOpaque) * 1e3;
    std::printf("rounds %d (medians of thread CPU time)\n", rounds);
    std::printf("backend frame (compose, upload, copy, present): %.3f ms\n", f);
    std::printf("compose alone:                                  %.3f ms\n", k);
    std::printf("backend share (frame less compose):             %.3f ms\n", f - k);
    std::printf("SDL's own update + copy + present:              %.3f ms\n", p);
    std::printf("the same with the texture copied, not blended:  %.3f ms\n", q);
    std::printf("ratio backend share / SDL's own:                %.2f (goal <= 1.2); against the copy: %.2f\n",
                (f - k) / p, (f - k) / q);
    SDL_DestroyTexture(opaque);
    SDL_DestroyTexture(t);
    SDL_DestroyRenderer(r);
    SDL_DestroyWindow(w);
    cairo_surface_destroy(pixels);
    return 0;
}
