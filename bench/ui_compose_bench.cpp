// The full 1024 x 768 composite of a recommendation-like page built from the
// platform's views: a navigation bar, 4 rows of 6 to 9 cells (a 250 x 350
// poster scaled into the cell, three labels with CJK text, a corner badge)
// and a bottom bar; cold (fresh views, text cache cleared, posters decoded)
// and warm (the same page again). Peers in the same run: cairo and pango
// painting the same pictures and text directly, and a plain fill of the
// surface (the memory floor).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/gfx/text.h"
#include "platform/gfx/text_engine.h"
#include "platform/ui/driver.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/toolbar.h"
#include "ui_bench_page.h"

using namespace platform;

namespace {

using uibench::badge;
using uibench::CellText;
using uibench::cellRect;
using uibench::kCells;
using uibench::Page;
using uibench::textOf;

void BM_ComposeCold(benchmark::State &state) {
    Driver driver;
    for (auto _ : state) {
        state.PauseTiming();
        clearTextCache();
        state.ResumeTiming();
        Page page;
        driver.window()->addSubview(page.root);
        benchmark::DoNotOptimize(driver.snapshot());
        state.PauseTiming();
        page.root->removeFromSuperview();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ComposeCold)->Unit(benchmark::kMillisecond);

void BM_ComposeWarm(benchmark::State &state) {
    Driver driver;
    Page page;
    driver.window()->addSubview(page.root);
    ImagePtr first = driver.snapshot();
    // LUMO_UI_COMPOSE_PNG=<file> keeps a picture of the page.
    if (const char *png = std::getenv("LUMO_UI_COMPOSE_PNG")) Driver::writePng(*first, png);
    for (auto _ : state) benchmark::DoNotOptimize(driver.snapshot());
}
BENCHMARK(BM_ComposeWarm)->Unit(benchmark::kMillisecond);

// Peer: the same pictures and text painted with cairo and pango directly
// (the pictures decoded and the layouts made once, outside the loop).
void BM_CairoPangoDirect(benchmark::State &state) {
    Page page; // for the decoded pictures
    std::lock_guard<std::mutex> lock(text_engine::lock());
    struct Text {
        PangoLayout *layout;
        double x, y;
    };
    std::vector<Text> texts;
    auto layout = [&](const std::string &s, float size, double x, double y, double width) {
        PangoLayout *l = pango_layout_new(text_engine::context());
        PangoFontDescription *d = text_engine::describe(Font::systemFont(size));
        pango_layout_set_font_description(l, d);
        pango_font_description_free(d);
        pango_layout_set_text(l, s.data(), static_cast<int>(s.size()));
        pango_layout_set_width(l, static_cast<int>(width * PANGO_SCALE));
        pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);
        texts.push_back({l, x, y});
    };
    struct Pic {
        cairo_surface_t *s;
        Rect r;
    };
    std::vector<Pic> pics;
    int k = 0;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < kCells[row]; ++col, ++k) {
            const Rect r = cellRect(row, col);
            const float pw = std::min(r.width() - 10, 80.0f);
            pics.push_back({page.images[static_cast<size_t>(k) % page.images.size()]->surface(),
                            {r.x() + (r.width() - pw) / 2, r.y() + 4, pw, pw * 1.4f}});
            pics.push_back({badge()->surface(), {r.x() + (r.width() + pw) / 2 - 30, r.y() + 4, 30, 16}});
            const CellText t = textOf(row, col);
            const float y = r.y() + 8 + pw * 1.4f;
            layout(t.title, 13, r.x() + 4, y, r.width() - 8);
            layout(t.subtitle, 11, r.x() + 4, y + 14, r.width() - 8);
            layout(t.score, 11, r.x() + 4, y + 26, r.width() - 8);
        }
    layout("推荐", 20, 492, 10, 200);
    cairo_surface_t *target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1024, 768);
    for (auto _ : state) {
        cairo_t *cr = cairo_create(target);
        cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.12);
        cairo_rectangle(cr, 0, 0, 1024, 44);
        cairo_fill(cr);
        for (const Pic &p : pics) {
            cairo_save(cr);
            cairo_rectangle(cr, p.r.x(), p.r.y(), p.r.width(), p.r.height());
            cairo_clip(cr);
            cairo_translate(cr, p.r.x(), p.r.y());
            cairo_scale(cr, p.r.width() / cairo_image_surface_get_width(p.s),
                        p.r.height() / cairo_image_surface_get_height(p.s));
            cairo_set_source_surface(cr, p.s, 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
            cairo_paint(cr);
            cairo_restore(cr);
        }
        cairo_set_source_rgb(cr, 0, 0, 0);
        for (const Text &t : texts) {
            cairo_move_to(cr, t.x, t.y);
            pango_cairo_show_layout(cr, t.layout);
        }
        cairo_set_source_rgba(cr, 0.97, 0.97, 0.97, 0.85);
        cairo_rectangle(cr, 0, 724, 1024, 44);
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_flush(target);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(target));
    }
    for (const Text &t : texts) g_object_unref(t.layout);
    cairo_surface_destroy(target);
}
BENCHMARK(BM_CairoPangoDirect)->Unit(benchmark::kMillisecond);

// The memory floor: one fill of a new 1024 x 768 surface.
void BM_PlainFill(benchmark::State &state) {
    for (auto _ : state) {
        cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1024, 768);
        cairo_t *cr = cairo_create(s);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
        cairo_surface_destroy(s);
    }
}
BENCHMARK(BM_PlainFill)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
