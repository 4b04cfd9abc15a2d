// Shared pieces of the UI benchmarks: posters made here (a gradient, a
// frame and a CJK title, like the catalogue's), written as JPEG and PNG.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace uibench {

// Nothing random goes into the picture: the same i, w and h give the same drawing. The caller owns
// the returned surface and must destroy it.
inline cairo_surface_t *drawPoster(int i, int w = 250, int h = 350) {
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t *cr = cairo_create(s);
    cairo_pattern_t *g = cairo_pattern_create_linear(0, 0, w, h);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.1 + 0.02 * (i % 30), 0.2, 0.5);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.9, 0.4 + 0.01 * (i % 40), 0.1);
    cairo_set_source(cr, g);
    cairo_paint(cr);
    cairo_pattern_destroy(g);
    for (int k = 0; k < 40; ++k) {
        cairo_set_source_rgba(cr, (k * 37 % 100) / 100.0, (k * 17 % 100) / 100.0, (i * 7 % 100) / 100.0, 0.6);
        // Centres move by fixed strides and wrap at the edges: i = 1, k = 2 at 250 x 350 gives
        // centre (117, 199) and radius 8.
        cairo_arc(cr, (k * 53 + i * 11) % w, (k * 97 + i * 5) % h, 6 + k % 9, 0, 6.283);
        cairo_fill(cr);
    }
    PangoLayout *l = pango_cairo_create_layout(cr);
    pango_layout_set_text(l, ("海报 第" + std::to_string(i + 1) + "部").c_str(), -1);
    PangoFontDescription *d = pango_font_description_from_string("WenQuanYi Micro Hei 24");
    pango_layout_set_font_description(l, d);
    // The layout keeps its own copy of the description, so it can be freed here.
    pango_font_description_free(d);
    cairo_move_to(cr, 16, h - 60);
    cairo_set_source_rgb(cr, 1, 1, 1);
    pango_cairo_show_layout(cr, l);
    g_object_unref(l);
    cairo_destroy(cr);
    // writeJpeg reads the pixels straight from memory, so pending drawing must be finished first.
    cairo_surface_flush(s);
    return s;
}

inline bool writeJpeg(cairo_surface_t *s, const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The standard handler ends the process on a fatal error, so false comes back only when the
    // file cannot be opened.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(cairo_image_surface_get_width(s));
    c.image_height = static_cast<JDIMENSION>(cairo_image_surface_get_height(s));
    c.input_components = 4;
    // cairo's RGB24 keeps a pixel in 32 bits, which lie in memory as B, G, R and an unused byte on
    // a little-endian machine, so rows go in without conversion. This must be set before
    // jpeg_set_defaults, which chooses the file's colour space from it.
    c.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    const unsigned char *data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<unsigned char *>(data + static_cast<size_t>(c.next_scanline) * stride);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
    return true;
}

// 30 posters as poster_N.jpg and poster_N.png in a temporary folder.
struct Posters {
    std::string dir;
    std::vector<std::string> jpegs, pngs;
    Posters() {
        dir = (std::filesystem::temp_directory_path() / "lumo-ui-bench-posters").string();
        std::filesystem::create_directories(dir);
        for (int i = 0; i < 30; ++i) {
            const std::string base = dir + "/poster_" + std::to_string(i);
            jpegs.push_back(base + ".jpg");
            pngs.push_back(base + ".png");
            // The paths are stored before this check, so both lists hold 30 entries with matching
            // indexes even when files from an earlier run are reused. After a change to drawPoster
            // the folder must be emptied, or the old pictures stay in use.
            if (std::filesystem::exists(jpegs.back()) && std::filesystem::exists(pngs.back())) continue;
            cairo_surface_t *s = drawPoster(i);
            writeJpeg(s, jpegs.back());
            cairo_surface_write_to_png(s, pngs.back().c_str());
            cairo_surface_destroy(s);
        }
    }
};

} // namespace uibench
