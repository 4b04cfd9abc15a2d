// Measuring 40-character CJK names: cached, uncached, and pango's own
// pango_layout_get_pixel_size on the same strings with the same font.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/foundation/strings.h"
#include "platform/gfx/text.h"
#include "platform/gfx/text_engine.h"

namespace {
// 200 distinct 40-character names mixing CJK and Latin, like catalogue titles.
const std::vector<std::string> &names() {
    static std::vector<std::string> out = [] {
        const char *parts[] = {"大话西游", "月光宝盒", "仙履奇缘", "高清", "国语", "中字", "第一部", "完整版",
                               "周星驰", "吴孟达", "朱茵", "莫文蔚", "经典", "喜剧", "爱情", "动作"};
        std::vector<std::string> v;
        for (int i = 0; i < 200; ++i) {
            std::string s;
            int chars = 0;
            for (int k = 0; chars < 36; ++k) {
                const char *p = parts[(i * 7 + k * 3) % 16];
                s += p;
                chars += static_cast<int>(platform::utf16Length(p));
            }
            s = platform::substringToIndex(s, 36) + std::to_string(1000 + i);
            v.push_back(s);
        }
        return v;
    }();
    return out;
}

const platform::Font kFont = platform::Font::systemFont(15);

// The peer's work for every name: a new pango layout, text and font set, the
// pixel size read. The engine's lock is held.
void pangoSizes(PangoFontDescription *d) {
    for (const auto &n : names()) {
        PangoLayout *l = pango_layout_new(platform::text_engine::context());
        pango_layout_set_font_description(l, d);
        pango_layout_set_text(l, n.data(), static_cast<int>(n.size()));
        int w, h;
        pango_layout_get_pixel_size(l, &w, &h);
        benchmark::DoNotOptimize(w + h);
        g_object_unref(l);
    }
}

void BM_MeasureUncached(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        platform::clearTextCache();
        state.ResumeTiming();
        for (const auto &n : names()) benchmark::DoNotOptimize(platform::measureText(n, kFont));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names().size()));
}
BENCHMARK(BM_MeasureUncached)->Unit(benchmark::kMicrosecond);

void BM_MeasureCached(benchmark::State &state) {
    for (const auto &n : names()) platform::measureText(n, kFont);
    for (auto _ : state)
        for (const auto &n : names()) benchmark::DoNotOptimize(platform::measureText(n, kFont));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names().size()));
}
BENCHMARK(BM_MeasureCached)->Unit(benchmark::kMicrosecond);

// Peer: a new pango layout per string, text and font set, pixel size read.
void BM_PangoPixelSize(benchmark::State &state) {
    std::lock_guard<std::mutex> lock(platform::text_engine::lock());
    PangoFontDescription *d = platform::text_engine::describe(kFont);
    for (auto _ : state) pangoSizes(d);
    pango_font_description_free(d);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names().size()));
}
BENCHMARK(BM_PangoPixelSize)->Unit(benchmark::kMicrosecond);
// The two in turn on the same strings within each iteration, so that the
// ratio holds while the machine's speed drifts: counter ratio = ours / pango.
void BM_UncachedAgainstPangoPaired(benchmark::State &state) {
    using clock = std::chrono::steady_clock;
    clock::duration ours{}, peer{};
    PangoFontDescription *d = nullptr;
    {
        std::lock_guard<std::mutex> lock(platform::text_engine::lock());
        d = platform::text_engine::describe(kFont);
    }
    for (auto _ : state) {
        platform::clearTextCache();
        const auto t0 = clock::now();
        for (const auto &n : names()) benchmark::DoNotOptimize(platform::measureText(n, kFont));
        const auto t1 = clock::now();
        {
            std::lock_guard<std::mutex> lock(platform::text_engine::lock());
            pangoSizes(d);
        }
        const auto t2 = clock::now();
        ours += t1 - t0;
        peer += t2 - t1;
    }
    pango_font_description_free(d);
    state.counters["ratio"] = std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(peer).count();
}
BENCHMARK(BM_UncachedAgainstPangoPaired)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
