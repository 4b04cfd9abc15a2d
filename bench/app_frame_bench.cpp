// One 1024 x 768 frame of the window backend under SDL's offscreen driver:
// the application's window (a recommendation-like page) composed, uploaded
// into the window's streaming texture, copied and presented. Peers in the
// same run: the compose alone, and SDL's own SDL_UpdateTexture +
// SDL_RenderCopy + SDL_RenderPresent of the same pixels into a window made
// the same way; the backend's share is the frame less the compose.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/app/sdl_window.h"
#include "platform/ui/driver.h"
#include "ui_bench_page.h"

using namespace platform;

namespace {

struct Setup {
    Setup() { setenv("SDL_VIDEODRIVER", "offscreen", 1); }
};
const Setup setup;

void BM_BackendFrame(benchmark::State &state) {
    Driver driver;
    uibench::Page page;
    driver.window()->addSubview(page.root);
    std::string error;
    auto host = SdlWindowHost::open(1, "bench", error);
    if (!host) {
        state.SkipWithError(error.c_str());
        return;
    }
    host->attach(driver.window());
    host->presentIfChanged(true); // warm: text measured, posters decoded
    for (auto _ : state) benchmark::DoNotOptimize(host->presentIfChanged(true));
}
BENCHMARK(BM_BackendFrame)->Unit(benchmark::kMillisecond);

void BM_ComposeOnly(benchmark::State &state) {
    Driver driver;
    uibench::Page page;
    driver.window()->addSubview(page.root);
    cairo_surface_destroy(composeWindow(*driver.window(), 1));
    for (auto _ : state) cairo_surface_destroy(composeWindow(*driver.window(), 1));
}
BENCHMARK(BM_ComposeOnly)->Unit(benchmark::kMillisecond);

// Peer: the same pixels through SDL alone (the software renderer the
// backend picks under this driver).
void BM_SdlOwnFrame(benchmark::State &state) {
    Driver driver;
    uibench::Page page;
    driver.window()->addSubview(page.root);
    cairo_surface_t *pixels = composeWindow(*driver.window(), 1);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_DEFAULT);
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    SDL_Window *w = SDL_CreateWindow("peer", 0, 0, 1024, 768, SDL_WINDOW_SHOWN);
    SDL_Renderer *r = w ? SDL_CreateRenderer(w, -1, 0) : nullptr;
    SDL_Texture *t = r ? SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 1024, 768) : nullptr;
    if (!t) {
        state.SkipWithError(SDL_GetError());
    } else {
        for (auto _ : state) {
            SDL_UpdateTexture(t, nullptr, cairo_image_surface_get_data(pixels), cairo_image_surface_get_stride(pixels));
            SDL_RenderCopy(r, t, nullptr, nullptr);
            SDL_RenderPresent(r);
        }
    }
    if (t) SDL_DestroyTexture(t);
    if (r) SDL_DestroyRenderer(r);
    if (w) SDL_DestroyWindow(w);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    cairo_surface_destroy(pixels);
}
BENCHMARK(BM_SdlOwnFrame)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
