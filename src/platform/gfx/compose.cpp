/*
 * Warps a flattened picture through a projective matrix and blurs shadow masks, working directly
 * on the bytes of cairo image surfaces. The warp finds where the picture lands, cuts that to the
 * clip, fills a ScratchSurface by sampling the source backwards through the inverse matrix, then
 * paints the result. Scratch buffers move between a live ScratchSurface and the thread's pool, and
 * one owner at a time frees them. Since cairo does not see direct pixel access, surfaces are
 * flushed before it and marked dirty after writing.
 */
#include "platform/gfx/compose.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace platform {

// capacity is the allocated size, which can exceed what the current picture uses when a larger
// buffer is reused.
struct ScratchSurface::Pixels {
    std::unique_ptr<uint8_t[]> data;
    size_t capacity = 0;
};

namespace {

// The pixels a thread keeps for its scratch pictures between frames: a few
// buffers, a bounded amount of memory (a window's picture or two).
constexpr size_t kScratchKeptBytes = 16u << 20;
constexpr size_t kScratchKeptBuffers = 4;

// Owns the buffers in free and deletes them when the thread ends. keptBytes equals the sum of
// their capacities, so whoever adds or removes a buffer must adjust it too.
struct ScratchPool {
    std::vector<ScratchSurface::Pixels *> free;
    size_t keptBytes = 0;
    ~ScratchPool() {
        for (auto *p : free) delete p;
    }
};

// One pool for each thread, so no lock is needed.
ScratchPool &scratchPool() {
    thread_local ScratchPool pool;
    return pool;
}

// cairo identifies user data by the address of the key; its contents do not matter.
const cairo_user_data_key_t kScratchOwnedKey{};

void deleteScratchPixels(void *p) { delete static_cast<ScratchSurface::Pixels *>(p); }

} // namespace

// Takes the best fitting pooled buffer or allocates one, clears it and wraps it in a surface. An
// empty size, a width cairo has no stride for, or a failed allocation leaves surface() null, which
// callers must check.
ScratchSurface::ScratchSurface(int width, int height) {
    if (width <= 0 || height <= 0) return;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    if (stride <= 0) return;
    // Widened before multiplying, because a 30000 x 30000 picture needs 3.6e9 bytes, more than an
    // int holds.
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
    ScratchPool &pool = scratchPool();
    // The smallest kept buffer that holds the picture.
    auto best = pool.free.end();
    for (auto it = pool.free.begin(); it != pool.free.end(); ++it)
        if ((*it)->capacity >= bytes && (best == pool.free.end() || (*it)->capacity < (*best)->capacity)) best = it;
    if (best != pool.free.end()) {
        // Copied out before the erase, which invalidates the iterator.
        pixels_ = *best;
        pool.keptBytes -= pixels_->capacity;
        pool.free.erase(best);
    } else {
        pixels_ = new Pixels;
        pixels_->data.reset(new (std::nothrow) uint8_t[bytes]);
        if (!pixels_->data) {
            delete pixels_;
            pixels_ = nullptr;
            return;
        }
        pixels_->capacity = bytes;
    }
    // A reused buffer still holds an earlier picture. Only the bytes this one uses are cleared,
    // not the whole capacity.
    std::memset(pixels_->data.get(), 0, bytes);
    surface_ = cairo_image_surface_create_for_data(pixels_->data.get(), CAIRO_FORMAT_ARGB32, width, height, stride);
    // On failure pixels_ stays set, so the destructor still returns the buffer to the pool.
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
    }
}

// Sends the buffer one of three ways: with the surface if that is still referenced, back to the
// pool, or to delete when the pool is full.
ScratchSurface::~ScratchSurface() {
    if (!pixels_) return;
    if (surface_ && cairo_surface_get_reference_count(surface_) > 1) {
        // Someone still holds the picture: its pixels go with it.
        cairo_surface_set_user_data(surface_, &kScratchOwnedKey, pixels_, deleteScratchPixels);
        cairo_surface_destroy(surface_);
        return;
    }
    if (surface_) {
        // Finishing makes cairo let go of the pixels before another picture can reuse them.
        cairo_surface_finish(surface_);
        cairo_surface_destroy(surface_);
    }
    ScratchPool &pool = scratchPool();
    // Both limits must hold: with 12 MiB kept in two buffers, one of 5 MiB is deleted though a
    // place is free.
    if (pool.free.size() < kScratchKeptBuffers && pool.keptBytes + pixels_->capacity <= kScratchKeptBytes) {
        pool.keptBytes += pixels_->capacity;
        pool.free.push_back(pixels_);
    } else {
        delete pixels_;
    }
}

namespace {
// Inverts by cofactors over the determinant. A matrix too close to singular returns false with out
// untouched. out must not be the same array as m, whose entries are still read after out[0] is
// written.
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
// Lerps two premultiplied pixels channel by channel, f in 0...256.
inline uint32_t mix(uint32_t a, uint32_t b, uint32_t f) {
    // Two channels share each 32-bit word, 16 bits apart. The weights add up to 256, so a channel
    // reaches at most 255 * 256 = 65280 and does not spill into its neighbour. For example 255
    // against 0 with f = 64 gives 255 * 192 >> 8 = 191.
    const uint32_t g = 256 - f;
    const uint32_t rb = (((a & 0x00ff00ffu) * g + (b & 0x00ff00ffu) * f) >> 8) & 0x00ff00ffu;
    const uint32_t ag = (((a >> 8) & 0x00ff00ffu) * g + ((b >> 8) & 0x00ff00ffu) * f) & 0xff00ff00u;
    return rb | ag;
}

// Writes device pixels from to to of the row whose centre is at yc: src
// sampled bilinearly at the inverse transform of each pixel centre,
// transparent beyond src's edges so the edges come out smooth. One
// division a pixel, no general projective fetch.
void sampleRow(const uint32_t *src, int sw, int sh, int stride, uint32_t *out, int from, int to, double yc,
               const double inv[9]) {
    // Homogeneous source coordinates, stepped along the row.
    double X = inv[0] * (from + 0.5) + inv[1] * yc + inv[2];
    double Y = inv[3] * (from + 0.5) + inv[4] * yc + inv[5];
    double W = inv[6] * (from + 0.5) + inv[7] * yc + inv[8];
    // Reads outside the picture count as transparent. stride is in pixels here, not bytes.
    auto at = [&](int x, int y) -> uint32_t {
        return x >= 0 && y >= 0 && x < sw && y < sh ? src[static_cast<size_t>(y) * stride + x] : 0u;
    };
    // The steps, out included, sit in the loop header so that a skipped pixel still advances them;
    // it keeps the transparent value of the cleared scratch.
    for (int x = from; x < to; ++x, X += inv[0], Y += inv[3], W += inv[6], ++out) {
        if (W <= 1e-12) continue;
        const float r = 1 / static_cast<float>(W);
        const float u = static_cast<float>(X) * r - 0.5f, v = static_cast<float>(Y) * r - 0.5f;
        // Written as a negated range test so that NaN is skipped as well.
        if (!(u > -1 && v > -1 && u < sw && v < sh)) continue;
        // Above -1, so truncation after adding 1 is the floor.
        const int x0 = static_cast<int>(u + 1) - 1, y0 = static_cast<int>(v + 1) - 1;
        // The fraction in 256ths: u = 2.75 gives x0 = 2 and fx = 192, so the right neighbour
        // weighs 192 of 256.
        const uint32_t fx = static_cast<uint32_t>((u - x0) * 256), fy = static_cast<uint32_t>((v - y0) * 256);
        uint32_t p00, p10, p01, p11;
        if (x0 >= 0 && y0 >= 0 && x0 + 1 < sw && y0 + 1 < sh) {
            const uint32_t *q = src + static_cast<size_t>(y0) * stride + x0;
            p00 = q[0], p10 = q[1], p01 = q[stride], p11 = q[stride + 1];
        } else {
            p00 = at(x0, y0), p10 = at(x0 + 1, y0), p01 = at(x0, y0 + 1), p11 = at(x0 + 1, y0 + 1);
        }
        *out = mix(mix(p00, p10, fx), mix(p01, p11, fx), fy);
    }
}

} // namespace

// Projects the corners, fills the visible part of their box in a scratch picture and paints that
// in device space.
void paintProjective(cairo_t *cr, cairo_surface_t *src, const double h[9], double alpha) {
    const int sw = cairo_image_surface_get_width(src), sh = cairo_image_surface_get_height(src);
    if (sw <= 0 || sh <= 0 || alpha <= 0) return;
    // Where the corners land (device pixels).
    double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
    // The corners in order round the picture, so that they make the quad's edges.
    const double corners[4][2] = {{0, 0}, {double(sw), 0}, {double(sw), double(sh)}, {0, double(sh)}};
    double quad[4][2];
    for (int k = 0; k < 4; ++k) {
        const double *c = corners[k];
        const double X = h[0] * c[0] + h[1] * c[1] + h[2];
        const double Y = h[3] * c[0] + h[4] * c[1] + h[5];
        const double W = h[6] * c[0] + h[7] * c[1] + h[8];
        // W varies linearly over the picture, so four positive corners make it positive
        // throughout, and the quad stays convex.
        if (W <= 1e-9) return;
        quad[k][0] = X / W, quad[k][1] = Y / W;
        x0 = std::min(x0, X / W), x1 = std::max(x1, X / W);
        y0 = std::min(y0, Y / W), y1 = std::max(y1, Y / W);
    }
    // Only the part inside the clip (in device space) is warped.
    double cx0, cy0, cx1, cy1;
    cairo_save(cr);
    // The clip is asked for under the identity matrix because the corners are in device pixels.
    cairo_identity_matrix(cr);
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    cairo_restore(cr);
    const int bx = static_cast<int>(std::floor(std::max(x0, cx0))), by = static_cast<int>(std::floor(std::max(y0, cy0)));
    const int ex = static_cast<int>(std::ceil(std::min(x1, cx1))), ey = static_cast<int>(std::ceil(std::min(y1, cy1)));
    if (ex <= bx || ey <= by) return;

    double inv[9];
    if (!invert3(h, inv)) return;
    cairo_surface_flush(src);
    // Device pixel (x, y) is stored at (x - bx, y - by), hence the offsets below and when
    // painting.
    ScratchSurface scratch(ex - bx, ey - by);
    cairo_surface_t *tmp = scratch.surface();
    if (!tmp) return;
    cairo_surface_flush(tmp);
    const auto *in = reinterpret_cast<const uint32_t *>(cairo_image_surface_get_data(src));
    const int inStride = cairo_image_surface_get_stride(src) / 4;
    auto *out = reinterpret_cast<uint32_t *>(cairo_image_surface_get_data(tmp));
    const int outStride = cairo_image_surface_get_stride(tmp) / 4;
    // Row by row, only across the quad the picture lands in (a pixel more on
    // each side for the filter's edge): a turned picture leaves much of its
    // box empty.
    for (int y = by; y < ey; ++y) {
        const double yc = y + 0.5;
        double lo = 1e30, hi = -1e30;
        for (int k = 0; k < 4; ++k) {
            const double *a = quad[k], *b = quad[(k + 1) % 4];
            if ((yc < a[1] && yc < b[1]) || (yc > a[1] && yc > b[1])) continue;
            // An edge lying along the row centre would divide by zero below, so both its ends
            // count. Other edges are interpolated: from (10, 0) to (20, 10) at yc = 2.5 gives x =
            // 12.5.
            if (a[1] == b[1]) {
                lo = std::min({lo, a[0], b[0]}), hi = std::max({hi, a[0], b[0]});
                continue;
            }
            const double x = a[0] + (yc - a[1]) * (b[0] - a[0]) / (b[1] - a[1]);
            lo = std::min(lo, x), hi = std::max(hi, x);
        }
        if (lo > hi) continue;
        const int from = std::max(bx, static_cast<int>(std::floor(lo)) - 1);
        const int to = std::min(ex, static_cast<int>(std::ceil(hi)) + 1);
        if (to > from)
            sampleRow(in, sw, sh, inStride, out + static_cast<size_t>(y - by) * outStride + (from - bx), from, to, yc, inv);
    }
    cairo_surface_mark_dirty(tmp);

    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, tmp, bx, by);
    if (alpha >= 1) cairo_paint(cr);
    else cairo_paint_with_alpha(cr, alpha);
    // This also drops the context's reference to tmp as its source; otherwise scratch would find
    // the surface shared and not return its buffer to the pool.
    cairo_restore(cr);
}

// Blurs rows, then columns, three times over. Pixels beyond the surface count as 0, so the mask
// needs an empty margin for the blur to spread into, up to 3 * b on each side.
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
