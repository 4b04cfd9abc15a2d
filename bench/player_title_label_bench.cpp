// The player's title label drawing a line that fits only 8 points below its
// font (30 points, fitting at 22: the size search lays the line out 17
// times), against its peer in the same run: one pango_layout_get_pixel_size
// of the same text, times the number of layouts. Goal: at most 1.5 x.
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/gfx/context.h"
#include "platform/gfx/core_text.h"
#include "platform/gfx/text_engine.h"
#include "player/panels/LumoCoreTextLabel.h"

namespace {

double titleLabelSeconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

} // namespace

int main() {
    const std::string title = "山间小路", subTitle = "第12集 夜色";
    const std::string line = title + " " + subTitle;
    // The width the line takes at 22 points: the search from 30 shrinks to it.
    platform::AttributedString s(line);
    s.setFont(platform::Range{0, s.length()}, platform::Font::boldSystemFont(22));
    const float width =
        static_cast<float>(platform::Line::withAttributedString(s).typographicBounds(nullptr, nullptr, nullptr)) + 0.05f;
    auto label = std::make_shared<LumoCoreTextLabel>(platform::Rect{0, 0, width, 40});
    label->setTitle(title, subTitle);
    label->setAdjustsFontSizeToFitWidth(true);
    label->setTextColor(platform::Color::whiteColor());
    label->setMinFontSize(10);
    const int rounds = 300;
    const int layouts = 17;
    platform::beginImageContext({width, 40});
    // Warm the font caches of both sides.
    label->setFont(platform::Font::boldSystemFont(30));
    label->drawRect(label->bounds());
    const float reached = label->font().pointSize();

    PangoFontMap *map = pango_cairo_font_map_get_default();
    PangoContext *pc = pango_font_map_create_context(map);
    PangoLayout *layout = pango_layout_new(pc);
    PangoFontDescription *desc = pango_font_description_from_string("Helvetica Bold 22");
    pango_font_description_set_absolute_size(desc, 22 * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_layout_set_text(layout, line.c_str(), -1);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    // The two sides take turns, round by round, and the medians are
    // compared: on a shared machine a block of one side after a block of
    // the other measures the load's changes as much as the work.
    // The same measurement in the label's own typeface and font options
    // (the text engine's context), reported beside it.
    PangoLayout *same = nullptr;
    {
        std::lock_guard<std::mutex> lock(platform::text_engine::lock());
        same = pango_layout_new(platform::text_engine::context());
        PangoFontDescription *d = platform::text_engine::describe(platform::Font::boldSystemFont(22));
        pango_layout_set_font_description(same, d);
        pango_font_description_free(d);
        pango_layout_set_text(same, line.c_str(), -1);
        pango_layout_get_pixel_size(same, &w, &h);
    }
    // And at the search's 17 sizes (30 down to 22 by half points), one
    // description each, as the search lays the line out.
    std::vector<PangoFontDescription *> sizes;
    for (int k = 0; k < layouts; ++k)
        sizes.push_back(platform::text_engine::describe(platform::Font::boldSystemFont(30.0f - 0.5f * k)));
    std::vector<double> ours(rounds), peer(rounds), sameFace(rounds), searchSizes(rounds);
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        label->setFont(platform::Font::boldSystemFont(30));
        label->drawRect(label->bounds());
        const auto t1 = std::chrono::steady_clock::now();
        for (int k = 0; k < layouts; ++k) {
            // Setting the text drops the layout: each call lays it out anew.
            pango_layout_set_text(layout, line.c_str(), -1);
            pango_layout_get_pixel_size(layout, &w, &h);
        }
        const auto t2 = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> lock(platform::text_engine::lock());
            for (int k = 0; k < layouts; ++k) {
                pango_layout_set_text(same, line.c_str(), -1);
                pango_layout_get_pixel_size(same, &w, &h);
            }
        }
        const auto t3 = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> lock(platform::text_engine::lock());
            for (int k = 0; k < layouts; ++k) {
                pango_layout_set_font_description(same, sizes[static_cast<size_t>(k)]);
                pango_layout_set_text(same, line.c_str(), -1);
                pango_layout_get_pixel_size(same, &w, &h);
            }
        }
        const auto t4 = std::chrono::steady_clock::now();
        searchSizes[static_cast<size_t>(i)] = titleLabelSeconds(t3, t4);
        ours[static_cast<size_t>(i)] = titleLabelSeconds(t0, t1);
        peer[static_cast<size_t>(i)] = titleLabelSeconds(t1, t2);
        sameFace[static_cast<size_t>(i)] = titleLabelSeconds(t2, t3);
    }
    platform::endImageContext();
    pango_font_description_free(desc);
    g_object_unref(layout);
    g_object_unref(pc);
    g_object_unref(same);
    for (PangoFontDescription *d : sizes) pango_font_description_free(d);
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double oursMedian = median(ours), peerMedian = median(peer);
    std::printf("search ended at %.1f points (from 30)\n", reached);
    std::printf("  title label draw          %8.3f ms (median of %d)\n", oursMedian * 1000, rounds);
    std::printf("  peer: %d pango layouts    %8.3f ms (median of %d)\n", layouts, peerMedian * 1000, rounds);
    std::printf("  ratio                     %8.2f x  (goal <= 1.5 x)\n", oursMedian / peerMedian);
    const double sameMedian = median(sameFace);
    std::printf("  the same %d layouts in the label's typeface %8.3f ms: ratio %.2f x\n", layouts, sameMedian * 1000,
                oursMedian / sameMedian);
    const double sizesMedian = median(searchSizes);
    std::printf("  the same at the search's %d sizes      %8.3f ms: ratio %.2f x\n", layouts, sizesMedian * 1000,
                oursMedian / sizesMedian);
    return 0;
}
