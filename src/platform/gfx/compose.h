// Pixel operations the compositor builds on: drawing a flattened layer
// through a projective (perspective) transform, and blurring a shadow mask.
#pragma once

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace platform {

// A transparent ARGB32 picture of width x height pixels for offscreen work
// within one frame (a layer flattened before its warp, the warp's own
// picture). Its pixels come from a small pool kept by the calling thread, so
// frames that flatten or warp a large layer do not ask the system for fresh
// memory, and fault it in, every time. The surface is released with the
// object; one still referenced elsewhere then keeps its pixels to itself.
class ScratchSurface {
public:
    ScratchSurface(int width, int height);
    ~ScratchSurface();
    ScratchSurface(const ScratchSurface &) = delete;
    ScratchSurface &operator=(const ScratchSurface &) = delete;
    // nullptr when the size is empty or too large to allocate.
    cairo_surface_t *surface() const { return surface_; }
    struct Pixels; // the pool's buffers

private:
    cairo_surface_t *surface_ = nullptr;
    Pixels *pixels_ = nullptr;
};

// Paints src (a premultiplied ARGB32 surface, sampled bilinearly) onto cr's
// target with alpha, inside cr's clip, through h: the 3 x 3 matrix
// (row-major, acting on column vectors) that takes a source pixel position
// (x, y, 1) to homogeneous device coordinates. Nothing is drawn when a corner
// falls behind the eye (w <= 0).
void paintProjective(cairo_t *cr, cairo_surface_t *src, const double h[9], double alpha);

// Blurs the alpha of an A8 surface in place: three box passes, close to a
// Gaussian blur of the given radius in pixels.
void blurAlpha(cairo_surface_t *a8, double radius);

} // namespace platform
