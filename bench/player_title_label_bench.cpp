// The player's title label drawing a line that fits only 8 points below its
// font (30 points, fitting at 22: the size search lays the line out 17
// times), against its peer in the same run: one pango_layout_get_pixel_size
// of the same text, times the number of layouts. Goal: at most 1.5 x.
#include <pango/pangocairo.h>

#include <chrono>
#include <cstdio>

#include "platform/gfx/context.h"
#include "platform/gfx/core_text.h"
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
    platform::GraphicsContext *ctx = platform::currentContext();
    // Warm the font caches of both sides.
    label->setFont(platform::Font::boldSystemFont(30));
    label->drawRect(label->bounds());
    const float reached = label->font().pointSize();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        label->setFont(platform::Font::boldSystemFont(30));
        label->drawRect(label->bounds());
    }
    const double ours = titleLabelSeconds(t0, std::chrono::steady_clock::now()) / rounds;
    (void)ctx;
    platform::endImageContext();

    PangoFontMap *map = pango_cairo_font_map_get_default();
    PangoContext *pc = pango_font_map_create_context(map);
    PangoLayout *layout = pango_layout_new(pc);
    PangoFontDescription *desc = pango_font_description_from_string("Helvetica Bold 22");
    pango_font_description_set_absolute_size(desc, 22 * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_layout_set_text(layout, line.c_str(), -1);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    const auto p0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds * layouts; ++i) {
        // Setting the text drops the layout: each call lays it out anew.
        pango_layout_set_text(layout, line.c_str(), -1);
        pango_layout_get_pixel_size(layout, &w, &h);
    }
    const double peer = titleLabelSeconds(p0, std::chrono::steady_clock::now()) / rounds;
    pango_font_description_free(desc);
    g_object_unref(layout);
    g_object_unref(pc);
    std::printf("search ended at %.1f points (from 30)\n", reached);
    std::printf("  title label draw          %8.3f ms\n", ours * 1000);
    std::printf("  peer: %d pango layouts    %8.3f ms\n", layouts, peer * 1000);
    std::printf("  ratio                     %8.2f x  (goal <= 1.5 x)\n", ours / peer);
    return 0;
}
