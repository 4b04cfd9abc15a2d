#include "platform/gfx/compose.h"

#include <cairo.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace platform {

namespace {
bool invert3(const double m[9], double out[9]) {
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (std::fabs(det) < 1e-12) return false;
    const double k = 1 / det;
    out[0] = (m[4] * m[8] - m[5] * m[7]) * k;
    out[1] = (m[2] * m[7] - m[1] * m[8]) * k;
    out[2] = (m[1] * m[5] - m[2] * m[4]) * k;
    out[3] = (m[5] * m[6] - m[3] * m[8]) * k;
    out[4] = (m[0] * m[8] - m[2] * m[6]) * k;
    out[5] = (m[2] * m[3] - m[0] * m[5]) * k;
    out[6] = (m[3] * m[7] - m[4] * m[6]) * k;
    out[7] = (m[1] * m[6] - m[0] * m[7]) * k;
    out[8] = (m[0] * m[4] - m[1] * m[3]) * k;
    return true;
}
} // namespace

void paintProjective(cairo_t *cr, cairo_surface_t *src, const double h[9], double alpha) {
    const int sw = cairo_image_surface_get_width(src), sh = cairo_image_surface_get_height(src);
    if (sw <= 0 || sh <= 0 || alpha <= 0) return;
    // Where the corners land (device pixels).
    double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
    const double corners[4][2] = {{0, 0}, {double(sw), 0}, {0, double(sh)}, {double(sw), double(sh)}};
    for (const auto &c : corners) {
        const double X = h[0] * c[0] + h[1] * c[1] + h[2];
        const double Y = h[3] * c[0] + h[4] * c[1] + h[5];
        const double W = h[6] * c[0] + h[7] * c[1] + h[8];
        if (W <= 1e-9) return;
        x0 = std::min(x0, X / W), x1 = std::max(x1, X / W);
        y0 = std::min(y0, Y / W), y1 = std::max(y1, Y / W);
    }
    // Only the part inside the clip (in device space) is warped.
    double cx0, cy0, cx1, cy1;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    cairo_restore(cr);
    const int bx = static_cast<int>(std::floor(std::max(x0, cx0))), by = static_cast<int>(std::floor(std::max(y0, cy0)));
    const int ex = static_cast<int>(std::ceil(std::min(x1, cx1))), ey = static_cast<int>(std::ceil(std::min(y1, cy1)));
    if (ex <= bx || ey <= by) return;

    double inv[9];
    if (!invert3(h, inv)) return;
    // pixman's fixed-point matrix holds entries below 32768: scale the
    // homogeneous matrix (which leaves its meaning unchanged) to use that range.
    double biggest = 0;
    for (double v : inv) biggest = std::max(biggest, std::fabs(v));
    if (biggest == 0) return;
    const double k = 16384 / biggest;
    struct pixman_f_transform ft;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) ft.m[r][c] = inv[r * 3 + c] * k;
    pixman_transform_t t;
    if (!pixman_transform_from_pixman_f_transform(&t, &ft)) return;

    cairo_surface_flush(src);
    pixman_image_t *s = pixman_image_create_bits(PIXMAN_a8r8g8b8, sw, sh,
                                                 reinterpret_cast<uint32_t *>(cairo_image_surface_get_data(src)),
                                                 cairo_image_surface_get_stride(src));
    cairo_surface_t *tmp = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, ex - bx, ey - by);
    pixman_image_t *d = pixman_image_create_bits(PIXMAN_a8r8g8b8, ex - bx, ey - by,
                                                 reinterpret_cast<uint32_t *>(cairo_image_surface_get_data(tmp)),
                                                 cairo_image_surface_get_stride(tmp));
    pixman_image_set_transform(s, &t);
    pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(s, PIXMAN_REPEAT_NONE);
    // Destination pixel (i, j) is device pixel (bx + i, by + j); the source
    // is sampled at the inverse transform of that point.
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, bx, by, 0, 0, 0, 0, ex - bx, ey - by);
    pixman_image_unref(s);
    pixman_image_unref(d);
    cairo_surface_mark_dirty(tmp);

    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, tmp, bx, by);
    if (alpha >= 1) cairo_paint(cr);
    else cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
    cairo_surface_destroy(tmp);
}

void blurAlpha(cairo_surface_t *a8, double radius) {
    if (radius <= 0) return;
    cairo_surface_flush(a8);
    const int w = cairo_image_surface_get_width(a8), hgt = cairo_image_surface_get_height(a8);
    const int stride = cairo_image_surface_get_stride(a8);
    uint8_t *data = cairo_image_surface_get_data(a8);
    // Three box passes of width b approximate a Gaussian with sigma ~ radius / 2.
    const int b = std::max(1, static_cast<int>(std::lround(radius * 0.6)));
    std::vector<uint8_t> line(static_cast<size_t>(std::max(w, hgt)));
    auto pass = [&](uint8_t *p, int n, int step) {
        for (int i = 0; i < n; ++i) line[static_cast<size_t>(i)] = p[i * step];
        int sum = 0;
        for (int i = -b; i <= b; ++i) sum += (i >= 0 && i < n) ? line[static_cast<size_t>(i)] : 0;
        const int span = 2 * b + 1;
        for (int i = 0; i < n; ++i) {
            p[i * step] = static_cast<uint8_t>(sum / span);
            const int out = i - b, in = i + b + 1;
            if (out >= 0) sum -= line[static_cast<size_t>(out)];
            if (in < n) sum += line[static_cast<size_t>(in)];
        }
    };
    for (int k = 0; k < 3; ++k) {
        for (int y = 0; y < hgt; ++y) pass(data + static_cast<size_t>(y) * stride, w, 1);
        for (int x = 0; x < w; ++x) pass(data + x, hgt, stride);
    }
    cairo_surface_mark_dirty(a8);
}

} // namespace platform
