// The segmented control's layout: requestLayout of 30 segments with unequal
// CJK titles (each measured on one line) and 40 x 40 backgrounds that the
// layout redraws at twice each segment's size by their 15-point caps, three
// states a segment. Cold: a new control, the text cache emptied. Warm: the
// same control again, its titles measured before, its backgrounds set back
// to the small originals (so the nine-slices are redrawn every time). The
// peer does the same work directly: pango measures the 30 titles (a new
// layout each), cairo draws the 90 nine-slices into new surfaces.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <malloc.h>

#include <chrono>
#include <ctime>
#include <cmath>
#include <string>
#include <vector>

#include "platform/gfx/image.h"
#include "platform/gfx/text.h"
#include "platform/gfx/text_engine.h"
#include "platform/ui/driver.h"
#include "widgets/CVSegmentedControl.h"

namespace {

// Freed memory stays in the process for both sides (as a long-running
// application's heap does), so that the times are the work and not the
// kernel handing out fresh pages after a trim.
const bool kHeapKept = [] {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
}();

constexpr int kSegments = 30;
constexpr float kTitleFont = 15, kPadding = 3, kMinimumWidth = 40, kHeight = 36, kCaps = 15;

const std::vector<std::string> &titles() {
    static const std::vector<std::string> out = [] {
        const char *parts[] = {"电影", "电视剧", "综艺", "动漫", "纪录片", "音乐", "体育", "新闻",
                               "最新", "最热", "好评", "高清", "国产", "欧美", "日韩", "其他"};
        std::vector<std::string> v;
        for (int i = 0; i < kSegments; ++i) {
            std::string s = parts[i % 16];
            if (i % 3) s += parts[(i * 5 + 3) % 16];
            if (i % 4 == 0) s += parts[(i * 7 + 1) % 16];
            v.push_back(s);
        }
        return v;
    }();
    return out;
}

// A 40 x 40 background with distinct corners, edges and centre.
platform::ImagePtr background(double shade) {
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 40);
    cairo_t *cr = cairo_create(s);
    cairo_set_source_rgb(cr, shade, 0.3, 0.6);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.9, shade, 0.2);
    cairo_rectangle(cr, 15, 15, 10, 10);
    cairo_fill(cr);
    cairo_destroy(cr);
    return std::make_shared<platform::Image>(s);
}

struct SegmentFixture {
    platform::ImagePtr normal = background(0.2), selected = background(0.7);
    std::shared_ptr<CVSegmentedControl> make() const {
        auto c = std::make_shared<CVSegmentedControl>(platform::Rect{0, 0, 1024, kHeight});
        c->setSegmentSizeIsEqual(false);
        c->setSegmentWidth(kMinimumWidth);
        c->setSegmentMargin(4);
        c->setNumberOfSegments(kSegments);
        give(*c);
        return c;
    }
    void give(CVSegmentedControl &c) const {
        for (int i = 0; i < kSegments; ++i)
            c.setImage(normal, selected, titles()[static_cast<size_t>(i)], static_cast<unsigned>(i));
    }
};

// The peer: the titles measured by pango, then three nine-slices a segment.
void peerLayout(PangoFontDescription *d, cairo_surface_t *normal, cairo_surface_t *selected) {
    for (const auto &t : titles()) {
        int w = 0, h = 0;
        {
            std::lock_guard<std::mutex> lock(platform::text_engine::lock());
            PangoLayout *l = pango_layout_new(platform::text_engine::context());
            pango_layout_set_font_description(l, d);
            pango_layout_set_text(l, t.data(), static_cast<int>(t.size()));
            pango_layout_get_pixel_size(l, &w, &h);
            g_object_unref(l);
        }
        const double segment = std::max<double>(kMinimumWidth, std::ceil(w) + 2 * kPadding);
        const double W = 2 * segment, H = 2 * kHeight, c = kCaps, S = 40;
        for (cairo_surface_t *src : {normal, selected, selected}) {
            cairo_surface_t *dst = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(W),
                                                              static_cast<int>(H));
            cairo_t *cr = cairo_create(dst);
            const double sx[3] = {0, c, S - c}, sw[3] = {c, S - 2 * c, c};
            const double dx[3] = {0, c, W - c}, dw[3] = {c, W - 2 * c, c};
            const double dy[3] = {0, c, H - c}, dh[3] = {c, H - 2 * c, c};
            for (int row = 0; row < 3; ++row)
                for (int col = 0; col < 3; ++col) {
                    cairo_surface_t *piece = cairo_surface_create_for_rectangle(src, sx[col], sx[row], sw[col], sw[row]);
                    cairo_save(cr);
                    cairo_rectangle(cr, dx[col], dy[row], dw[col], dh[row]);
                    cairo_clip(cr);
                    cairo_translate(cr, dx[col], dy[row]);
                    cairo_scale(cr, dw[col] / sw[col], dh[row] / sw[row]);
                    cairo_set_source_surface(cr, piece, 0, 0);
                    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
                    cairo_paint(cr);
                    cairo_restore(cr);
                    cairo_surface_destroy(piece);
                }
            cairo_destroy(cr);
            cairo_surface_flush(dst);
            benchmark::DoNotOptimize(cairo_image_surface_get_data(dst));
            cairo_surface_destroy(dst);
        }
    }
}

void BM_SegmentLayoutCold(benchmark::State &state) {
    platform::Driver driver;
    SegmentFixture f;
    for (auto _ : state) {
        state.PauseTiming();
        platform::clearTextCache();
        auto c = f.make();
        state.ResumeTiming();
        c->requestLayout();
        benchmark::DoNotOptimize(c->scrollView()->contentSize());
    }
    state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_SegmentLayoutCold)->Unit(benchmark::kMicrosecond);

void BM_SegmentLayoutWarm(benchmark::State &state) {
    platform::Driver driver;
    SegmentFixture f;
    auto c = f.make();
    c->requestLayout();
    for (auto _ : state) {
        state.PauseTiming();
        f.give(*c); // the small backgrounds again: redrawn by the layout
        state.ResumeTiming();
        c->requestLayout();
        benchmark::DoNotOptimize(c->scrollView()->contentSize());
    }
    state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_SegmentLayoutWarm)->Unit(benchmark::kMicrosecond);

void BM_PangoCairoPeer(benchmark::State &state) {
    SegmentFixture f;
    PangoFontDescription *d = nullptr;
    {
        std::lock_guard<std::mutex> lock(platform::text_engine::lock());
        d = platform::text_engine::describe(platform::Font::systemFont(kTitleFont));
    }
    for (auto _ : state) peerLayout(d, f.normal->surface(), f.selected->surface());
    pango_font_description_free(d);
    state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_PangoCairoPeer)->Unit(benchmark::kMicrosecond);

// This thread's CPU time: the machine is shared, so wall time mostly
// measures the other processes.
struct ThreadCpuClock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<ThreadCpuClock>;
    static time_point now() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return time_point(duration(static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec));
    }
};

// Warm layout and peer in turn in each iteration: counter ratio = ours /
// peer in CPU time.
void BM_WarmAgainstPeerPaired(benchmark::State &state) {
    using clock = ThreadCpuClock;
    platform::Driver driver;
    SegmentFixture f;
    auto c = f.make();
    c->requestLayout();
    PangoFontDescription *d = nullptr;
    {
        std::lock_guard<std::mutex> lock(platform::text_engine::lock());
        d = platform::text_engine::describe(platform::Font::systemFont(kTitleFont));
    }
    clock::duration ours{}, peer{};
    for (auto _ : state) {
        f.give(*c);
        const auto t0 = clock::now();
        c->requestLayout();
        const auto t1 = clock::now();
        peerLayout(d, f.normal->surface(), f.selected->surface());
        const auto t2 = clock::now();
        ours += t1 - t0;
        peer += t2 - t1;
    }
    pango_font_description_free(d);
    state.counters["ratio"] = std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(peer).count();
}
BENCHMARK(BM_WarmAgainstPeerPaired)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
