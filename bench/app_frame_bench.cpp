// One 1024 x 768 frame of the window backend under SDL's offscreen driver:
// the composed picture of the application's window (a recommendation-like
// page) uploaded into the window's streaming texture, copied and presented
// (SdlWindowHost::present). Peer, interleaved in the same loop: SDL's own
// SDL_UpdateTexture + SDL_RenderCopy + SDL_RenderPresent of the same pixels
// into a window made the same way, with the texture blended (SDL's default)
// and copied. The compose of the page and a whole frame of the backend
// (compose and present) are reported beside them. Medians of thread CPU
// time over N rounds.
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

double medianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2] * 1e3;
}

void sdlFrame(SDL_Renderer *r, SDL_Texture *t, cairo_surface_t *pixels) {
    SDL_UpdateTexture(t, nullptr, cairo_image_surface_get_data(pixels), cairo_image_surface_get_stride(pixels));
    SDL_RenderCopy(r, t, nullptr, nullptr);
    SDL_RenderPresent(r);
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
    cairo_surface_t *pixels = composeWindow(*driver.window(), 1);

    // The peer: a second window made as the backend makes its own.
    SDL_Window *w = SDL_CreateWindow("peer", 0, 0, 1024, 768, SDL_WINDOW_SHOWN);
    SDL_Renderer *r = w ? SDL_CreateRenderer(w, -1, 0) : nullptr;
    SDL_Texture *blended =
        r ? SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 1024, 768) : nullptr;
    SDL_Texture *copied =
        r ? SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 1024, 768) : nullptr;
    if (!blended || !copied) {
        std::fprintf(stderr, "app_frame_bench: %s\n", SDL_GetError());
        return 1;
    }
    SDL_SetTextureBlendMode(copied, SDL_BLENDMODE_NONE);
    std::vector<double> backend, peerBlended, peerCopied, compose, frame;
    for (int i = 0; i < rounds; ++i) {
        const double a = cpuNow();
        host->present(pixels);
        const double b = cpuNow();
        sdlFrame(r, blended, pixels);
        const double c = cpuNow();
        sdlFrame(r, copied, pixels);
        const double d = cpuNow();
        cairo_surface_destroy(composeWindow(*driver.window(), 1));
        const double e = cpuNow();
        host->presentIfChanged(true);
        const double f = cpuNow();
        backend.push_back(b - a);
        peerBlended.push_back(c - b);
        peerCopied.push_back(d - c);
        compose.push_back(e - d);
        frame.push_back(f - e);
    }
    const double mb = medianMs(backend), pb = medianMs(peerBlended), pc = medianMs(peerCopied);
    std::printf("rounds %d (medians of thread CPU time)\n", rounds);
    std::printf("backend: upload, copy, present:           %.3f ms\n", mb);
    std::printf("SDL's own, texture blended (default):     %.3f ms   ratio %.2f (goal <= 1.2)\n", pb, mb / pb);
    std::printf("SDL's own, texture copied:                %.3f ms   ratio %.2f\n", pc, mb / pc);
    std::printf("compose of the page:                      %.3f ms\n", medianMs(compose));
    std::printf("backend frame (compose and present):      %.3f ms\n", medianMs(frame));
    SDL_DestroyTexture(copied);
    SDL_DestroyTexture(blended);
    SDL_DestroyRenderer(r);
    SDL_DestroyWindow(w);
    cairo_surface_destroy(pixels);
    return 0;
}
