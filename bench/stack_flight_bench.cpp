// A movie page's flip out of its poster thumbnail, composed at the
// presentation state: the real stacked page (layout file, decorations,
// inner scroll view) over a dimmed root view, its flying card turning in
// perspective (m34 = -1/450) while it grows towards 800 x 600 and moves, on
// the driver's manual clock.
//
// - BM_StackFlightFrame/T: the window composed at T ms into the flip (the
//   clock stands still; every iteration composes again), each frame in turn
//   with pixman's composite of the card at that moment (counters pixman_ms
//   and ratio, the frame over pixman's composite).
// - BM_StackFlightWalk: the whole flip frame by frame, 1/60 s a frame,
//   started again after each arrival; the counter max_frame_ms is the
//   slowest frame.
// - BM_StackFlightWarpPaired/T: the compositor's projective paint of the
//   flattened card at T ms against pixman compositing the same surface
//   through the same homography (bilinear), in turn inside each iteration;
//   the counter ratio is ours over pixman's.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include <time.h>

#include "app/AppClasses.h"
#include "app/detail/ScrollPageViewController.h"
#include "platform/app/sdl_window.h"
#include "platform/foundation/environment.h"
#include "platform/gfx/compose.h"
#include "platform/ui/driver.h"
#include "platform/ui/image_view.h"
#include "platform/ui/window.h"
#include "ui_bench_page.h"

using namespace platform;

namespace {

struct StackFlightWorld {
    Driver driver;
    std::shared_ptr<View> root = std::make_shared<View>(Rect{0, 0, 1024, 768});
    std::shared_ptr<View> dim = std::make_shared<View>(Rect{0, 0, 1024, 768});
    std::shared_ptr<ScrollPageViewController> page;
    std::shared_ptr<ImageView> card;
    ImagePtr poster;
    // The picture frames are composed into, kept as the window host keeps it.
    cairo_surface_t *frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1024, 768);

    StackFlightWorld() {
        Bundle::main().setBundlePath(LUMO_BENCH_BUNDLE);
        lumo_app::registerClasses();
        root->setBackgroundColor(Color::rgba(0.06f, 0.07f, 0.1f, 1));
        for (int i = 0; i < 24; ++i) {
            auto tile = std::make_shared<View>(Rect{16.0f + (i % 6) * 168, 60.0f + (i / 6) * 170, 150, 150});
            tile->setBackgroundColor(Color::rgba(0.2f + 0.02f * i, 0.3f, 0.6f, 1));
            root->addSubview(tile);
        }
        dim->setBackgroundColor(Color::rgba(0, 0, 0, 0.6f));
        driver.window()->addSubview(root);
        driver.window()->addSubview(dim);
        poster = Image::withContentsOfFile(uibench::posters().jpegs[0]);
        compose(); // the kept picture's pixels in place, as after the host's first frame
        start();
    }

    ~StackFlightWorld() { cairo_surface_destroy(frame); }
    // One frame as the application's window host composes it.
    void compose() { composeWindowInto(*driver.window(), 1, frame); }

    // A fresh page and card, the flip started at the clock's now.
    void start() {
        if (page && page->isViewLoaded()) page->view()->removeFromSuperview();
        page = ScrollPageViewController::initWithMovieData(nullptr);
        auto v = page->view();
        v->setFrame({106, 84, v->frame().size.width, v->frame().size.height});
        v->setBackgroundColor(Color::clearColor());
        v->setClipsToBounds(false);
        card = std::make_shared<ImageView>(Rect{79, 87, 100, 140});
        card->setImage(poster);
        card->setTag(ScrollPageViewController::kFlyingImageTag);
        auto info = page->zoomInLayerInfo();
        info->startX = 79;
        info->startY = 107;
        info->startSize = {100, 140};
        info->startCenter = card->center();
        info->destSize = {800, 600};
        info->originalImage = poster;
        v->addSubview(card);
        for (int i = 1; i <= 5; ++i) page->imageView(i)->setHidden(true);
        driver.window()->addSubview(v);
        page->start3DFlipAnimation();
    }
    // The grey card of the scroller's step at 0.23 s.
    void grey() {
        card->setBackgroundColor(Color::rgba(245 / 255.0f, 245 / 255.0f, 245 / 255.0f, 1));
        card->setImage(nullptr);
    }
    void advanceTo(double seconds) {
        if (seconds >= 0.23) {
            driver.advance(0.23);
            grey();
            driver.advance(seconds - 0.23);
        } else {
            driver.advance(seconds);
        }
    }
};

// The calling thread's CPU time: on a loaded machine a frame's wall time
// also holds the time other processes had the core.
double stackFlightThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_StackFlightWalk(benchmark::State &state) {
    StackFlightWorld w;
    double t = 0, slowest = 0, slowestCpu = 0, slowestFirstCpu = 0;
    int flights = 0;
    std::vector<double> cpu;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = stackFlightThreadCpu();
        w.driver.advance(1.0 / 60);
        t += 1.0 / 60;
        if (t >= 0.23 && w.card->image()) w.grey();
        w.compose();
        slowest = std::max(slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        cpu.push_back((stackFlightThreadCpu() - c0) * 1000);
        double &worst = flights == 0 ? slowestFirstCpu : slowestCpu;
        worst = std::max(worst, cpu.back());
        if (t > 0.8) {
            state.PauseTiming();
            w.start();
            t = 0;
            ++flights;
            state.ResumeTiming();
        }
    }
    state.counters["max_frame_ms"] = slowest;
    // The process's first flight also loads what its first frames draw.
    state.counters["first_flight_max_cpu_ms"] = slowestFirstCpu;
    state.counters["max_frame_cpu_ms"] = slowestCpu; // the later flights
    std::sort(cpu.begin(), cpu.end());
    if (!cpu.empty()) state.counters["p95_frame_cpu_ms"] = cpu[cpu.size() * 95 / 100];
}
BENCHMARK(BM_StackFlightWalk)->Unit(benchmark::kMillisecond)->Iterations(480);

// The card flattened at its presentation size and the homography that puts
// it on the screen (source pixel -> device pixel).
struct StackFlightWarp {
    cairo_surface_t *flat = nullptr;
    int width = 0, height = 0;
    double h[9];
    explicit StackFlightWarp(double seconds) {
        StackFlightWorld w;
        w.advanceTo(seconds);
        const LayerState &s = w.card->layer().presentationState();
        width = static_cast<int>(std::ceil(s.bounds.width()));
        height = static_cast<int>(std::ceil(s.bounds.height()));
        flat = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        {
            cairo_t *cr = cairo_create(flat);
            cairo_set_source_rgb(cr, 245 / 255.0, 245 / 255.0, 245 / 255.0);
            cairo_paint(cr);
            cairo_destroy(cr);
        }
        // The card's place: its position in the page, the page's in the window.
        const Point origin{106, 84};
        const Point a{s.bounds.width() * s.anchorPoint.x, s.bounds.height() * s.anchorPoint.y};
        const Transform3D n = Transform3D::translation(-a.x, -a.y, 0)
                                  .concat(s.transform)
                                  .concat(Transform3D::translation(s.position.x + origin.x, s.position.y + origin.y, 0));
        const double m[9] = {n.m11, n.m21, n.m41, n.m12, n.m22, n.m42, n.m14, n.m24, n.m44};
        std::copy(m, m + 9, h);
    }
    ~StackFlightWarp() { cairo_surface_destroy(flat); }
};

struct StackFlightPixman {
    pixman_image_t *src = nullptr, *dst = nullptr;
    std::vector<uint32_t> screen = std::vector<uint32_t>(1024 * 768);
    int bx = 0, by = 0, ex = 0, ey = 0;
    explicit StackFlightPixman(StackFlightWarp &w) {
        src = pixman_image_create_bits(PIXMAN_a8r8g8b8, w.width, w.height,
                                       reinterpret_cast<uint32_t *>(cairo_image_surface_get_data(w.flat)),
                                       cairo_image_surface_get_stride(w.flat));
        pixman_f_transform ft, inv;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) ft.m[r][c] = w.h[r * 3 + c];
        pixman_f_transform_invert(&inv, &ft);
        double biggest = 0;
        for (auto &row : inv.m)
            for (double v : row) biggest = std::max(biggest, std::fabs(v));
        for (auto &row : inv.m)
            for (double &v : row) v *= 16384 / biggest;
        pixman_transform_t t;
        pixman_transform_from_pixman_f_transform(&t, &inv);
        pixman_image_set_transform(src, &t);
        pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
        const double W0 = w.width, H0 = w.height;
        for (const auto &c : {std::pair<double, double>{0, 0}, {W0, 0}, {0, H0}, {W0, H0}}) {
            const double X = w.h[0] * c.first + w.h[1] * c.second + w.h[2];
            const double Y = w.h[3] * c.first + w.h[4] * c.second + w.h[5];
            const double Z = w.h[6] * c.first + w.h[7] * c.second + w.h[8];
            x0 = std::min(x0, X / Z), x1 = std::max(x1, X / Z), y0 = std::min(y0, Y / Z), y1 = std::max(y1, Y / Z);
        }
        bx = std::max(0, static_cast<int>(std::floor(x0))), by = std::max(0, static_cast<int>(std::floor(y0)));
        ex = std::min(1024, static_cast<int>(std::ceil(x1))), ey = std::min(768, static_cast<int>(std::ceil(y1)));
        dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1024, 768, screen.data(), 1024 * 4);
    }
    ~StackFlightPixman() {
        pixman_image_unref(src);
        pixman_image_unref(dst);
    }
    void run() { pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, bx, by, 0, 0, bx, by, ex - bx, ey - by); }
};

void BM_StackFlightFrame(benchmark::State &state) {
    const double at = state.range(0) / 1000.0;
    // The peer in the same run, in turn with each frame: pixman compositing
    // the card, flattened at the same moment, through the same homography
    // (prepared first: one driver at a time).
    StackFlightWarp card(at);
    StackFlightPixman peer(card);
    StackFlightWorld w;
    w.advanceTo(at);
    double frames = 0, theirs = 0, framesCpu = 0, theirsCpu = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = stackFlightThreadCpu();
        w.compose();
        const auto t1 = std::chrono::steady_clock::now();
        const double c1 = stackFlightThreadCpu();
        peer.run();
        benchmark::DoNotOptimize(peer.screen.data());
        const auto t2 = std::chrono::steady_clock::now();
        framesCpu += c1 - c0;
        theirsCpu += stackFlightThreadCpu() - c1;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        frames += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["pixman_ms"] = theirs * 1000 / static_cast<double>(state.iterations());
    state.counters["ratio"] = frames / theirs;
    state.counters["frame_cpu_ms"] = framesCpu * 1000 / static_cast<double>(state.iterations());
    state.counters["cpu_ratio"] = framesCpu / theirsCpu;
}
BENCHMARK(BM_StackFlightFrame)->Arg(200)->Arg(400)->Arg(600)->Arg(790)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StackFlightWarpPaired(benchmark::State &state) {
    StackFlightWarp w(state.range(0) / 1000.0);
    StackFlightPixman peer(w);
    cairo_surface_t *screen = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1024, 768);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        cairo_t *cr = cairo_create(screen);
        paintProjective(cr, w.flat, w.h, 1.0);
        cairo_destroy(cr);
        const auto t1 = std::chrono::steady_clock::now();
        peer.run();
        const auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
        benchmark::DoNotOptimize(peer.screen.data());
    }
    state.counters["ratio"] = ours / theirs;
    cairo_surface_destroy(screen);
}
BENCHMARK(BM_StackFlightWarpPaired)->Arg(400)->Arg(600)->Arg(790)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
