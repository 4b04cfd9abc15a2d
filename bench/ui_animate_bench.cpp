// Animation frames: 100 views animating their frames and alphas plus an
// 800 x 600 poster flying with a perspective turn (m34 = -1/450), stepped by
// 1/60 s on the driver's clock and composed, per frame. The perspective warp
// alone (the compositor's projective paint of the flattened layer) against
// pixman compositing the same surface through the same transform, in the
// same run; and the whole flying layer (flattening and warp).
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>
#include <memory>
#include <vector>

#include "platform/gfx/compose.h"
#include "platform/ui/animation.h"
#include "platform/ui/driver.h"
#include "platform/ui/image_view.h"
#include "ui_bench_page.h"

using namespace platform;

namespace {

constexpr float kPi = 3.14159265f;

Transform3D perspective() {
    Transform3D p;
    p.m34 = -1.0f / 450;
    return p;
}

// The flying poster: a turn about the y axis seen in perspective, and a
// move, repeating every 2 s.
std::shared_ptr<ImageView> flight(Driver &driver) {
    auto poster = std::make_shared<ImageView>(Rect{112, 84, 800, 600});
    poster->setImage(Image::withContentsOfFile(uibench::posters().jpegs[0]));
    driver.window()->addSubview(poster);
    auto turn = std::make_shared<BasicAnimation>("transform");
    turn->setFromValue(Transform3D::rotation(-0.2f, 0, 1, 0).concat(perspective()));
    turn->setToValue(Transform3D::rotation(-1.2f, 0, 1, 0).concat(perspective()));
    turn->setDuration(2);
    auto move = std::make_shared<BasicAnimation>("transform.translation");
    move->setFromValue(Point{-60, -20});
    move->setToValue(Point{60, 20});
    move->setDuration(2);
    auto group = std::make_shared<AnimationGroup>();
    group->setAnimations({turn, move});
    group->setDuration(2);
    group->setRepeatCount(1e6f);
    poster->layer().addAnimation(group, "move3D");
    return poster;
}

// 100 small views moving across the screen and fading, each for a minute.
std::vector<ViewPtr> crowd(Driver &driver) {
    std::vector<ViewPtr> views;
    for (int i = 0; i < 100; ++i) {
        auto v = std::make_shared<View>(Rect{static_cast<float>(i % 10) * 100, static_cast<float>(i / 10) * 74, 90, 60});
        v->setBackgroundColor(Color::rgba(0.2f + 0.008f * i, 0.4f, 0.8f - 0.006f * i, 1));
        driver.window()->addSubview(v);
        views.push_back(v);
    }
    for (int i = 0; i < 100; ++i) {
        View::animateWithDuration(60, 0, kViewAnimationOptionCurveLinear, [&] {
            views[i]->setFrame({static_cast<float>((i * 37) % 900), static_cast<float>((i * 53) % 700), 120, 80});
            views[i]->setAlpha(0.3f);
        }, nullptr);
    }
    return views;
}

void BM_AnimationFrame(benchmark::State &state) {
    Driver driver;
    auto views = crowd(driver);
    auto poster = flight(driver);
    driver.advance(0.5);
    for (auto _ : state) {
        driver.advance(1.0 / 60);
        benchmark::DoNotOptimize(driver.snapshot());
    }
    state.counters["running"] = static_cast<double>(driver.runningAnimations().size());
}
BENCHMARK(BM_AnimationFrame)->Unit(benchmark::kMillisecond);

// The flying layer alone at one moment: flattening plus the warp.
void BM_FlyingLayer(benchmark::State &state) {
    Driver driver;
    auto poster = flight(driver);
    driver.advance(0.7);
    for (auto _ : state) benchmark::DoNotOptimize(driver.snapshot());
}
BENCHMARK(BM_FlyingLayer)->Unit(benchmark::kMillisecond);

// The homography the compositor uses for the poster at 0.7 s (source pixel
// -> device pixel, the layer flattened at its own size).
struct Warp {
    cairo_surface_t *flat = nullptr;
    double h[9];
    Warp() {
        Driver driver;
        auto poster = flight(driver);
        driver.advance(0.7);
        const LayerState &s = poster->layer().presentationState();
        flat = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 800, 600);
        {
            GraphicsContext ctx(flat);
            poster->drawLayer(poster->layer(), ctx);
        }
        const Point a{s.bounds.width() * s.anchorPoint.x, s.bounds.height() * s.anchorPoint.y};
        const Transform3D n = Transform3D::translation(-a.x, -a.y, 0)
                                  .concat(s.transform)
                                  .concat(Transform3D::translation(s.position.x, s.position.y, 0));
        const double m[9] = {n.m11, n.m21, n.m41, n.m12, n.m22, n.m42, n.m14, n.m24, n.m44};
        std::copy(m, m + 9, h);
    }
    ~Warp() { cairo_surface_destroy(flat); }
};

Warp &warp() {
    static Warp w;
    return w;
}

// The compositor's warp step: the flattened poster painted through the
// transform (bilinear) onto the screen.
void BM_PerspectiveWarp(benchmark::State &state) {
    Warp &w = warp();
    cairo_surface_t *screen = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1024, 768);
    for (auto _ : state) {
        cairo_t *cr = cairo_create(screen);
        paintProjective(cr, w.flat, w.h, 1.0);
        cairo_destroy(cr);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(screen));
    }
    cairo_surface_destroy(screen);
}
BENCHMARK(BM_PerspectiveWarp)->Unit(benchmark::kMillisecond);

// Peer: pixman compositing the same surface over the screen through the
// same transform, bilinear, in one call over the box the poster lands in.
struct PixmanPeer {
    pixman_image_t *src = nullptr, *dst = nullptr;
    std::vector<uint32_t> screen = std::vector<uint32_t>(1024 * 768);
    int bx = 0, by = 0, ex = 0, ey = 0;
    explicit PixmanPeer(Warp &w) {
        src = pixman_image_create_bits(PIXMAN_a8r8g8b8, 800, 600,
                                       reinterpret_cast<uint32_t *>(cairo_image_surface_get_data(w.flat)),
                                       cairo_image_surface_get_stride(w.flat));
        // pixman wants the inverse: device pixel -> source pixel, its entries
        // scaled into the fixed-point range (the same homography).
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
        for (const auto &c : {std::pair<double, double>{0, 0}, {800, 0}, {0, 600}, {800, 600}}) {
            const double X = w.h[0] * c.first + w.h[1] * c.second + w.h[2];
            const double Y = w.h[3] * c.first + w.h[4] * c.second + w.h[5];
            const double W = w.h[6] * c.first + w.h[7] * c.second + w.h[8];
            x0 = std::min(x0, X / W), x1 = std::max(x1, X / W), y0 = std::min(y0, Y / W), y1 = std::max(y1, Y / W);
        }
        bx = std::max(0, static_cast<int>(std::floor(x0))), by = std::max(0, static_cast<int>(std::floor(y0)));
        ex = std::min(1024, static_cast<int>(std::ceil(x1))), ey = std::min(768, static_cast<int>(std::ceil(y1)));
        dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1024, 768, screen.data(), 1024 * 4);
    }
    ~PixmanPeer() {
        pixman_image_unref(src);
        pixman_image_unref(dst);
    }
    void run() { pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, bx, by, 0, 0, bx, by, ex - bx, ey - by); }
};

void BM_PixmanProjective(benchmark::State &state) {
    PixmanPeer peer(warp());
    for (auto _ : state) {
        peer.run();
        benchmark::DoNotOptimize(peer.screen.data());
    }
}
BENCHMARK(BM_PixmanProjective)->Unit(benchmark::kMillisecond);

// The two in turn inside each iteration, their ratio as the counter
// "ratio" (steady on a busy machine).
void BM_WarpAgainstPixmanPaired(benchmark::State &state) {
    Warp &w = warp();
    PixmanPeer peer(w);
    cairo_surface_t *screen = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1024, 768);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        cairo_t *cr = cairo_create(screen);
        paintProjective(cr, w.flat, w.h, 1.0);
        cairo_destroy(cr);
        auto t1 = std::chrono::steady_clock::now();
        peer.run();
        auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = ours / theirs;
    cairo_surface_destroy(screen);
}
BENCHMARK(BM_WarpAgainstPixmanPaired)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
