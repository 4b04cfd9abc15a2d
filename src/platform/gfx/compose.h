// Pixel operations the compositor builds on: drawing a flattened layer
// through a projective (perspective) transform, and blurring a shadow mask.
#pragma once

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace platform {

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
