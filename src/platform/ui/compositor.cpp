/*
 * Draws a layer tree by recursion and answers where a layer lands in that drawing. In the
 * Renderer, place moves into a layer's bounds space, body adds the shadow, content adds opacity,
 * mask and clip, and own draws the layer itself, then calls place for its sublayers. The cairo_t
 * and the GraphicsContext handed down together draw on the same target, so a state change on one
 * must be undone before the other is used. The free functions after the Renderer repeat its
 * placing as plain matrices, in the presentation state, without drawing.
 */
#include "platform/ui/compositor.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/gfx/compose.h"
#include "platform/ui/animation.h"
#include "platform/ui/animation_internal.h"
#include "platform/ui/layer.h"
#include "platform/ui/view.h"

namespace platform {

namespace {

// Caps each side of an offscreen surface in pixels, which bounds the memory one huge or strongly
// magnified layer can take.
constexpr int kMaxOffscreenSide = 4096;

class Renderer {
public:
    explicit Renderer(SnapshotState state) : state_(state) {}

    // L placed in its superlayer's space (cr's current space).
    void place(const Layer &L, cairo_t *cr, GraphicsContext &gc) {
        const LayerState &s = stateOf(L);
        if (s.hidden || s.opacity < 0.01f) return;
        const Rect &b = s.bounds;
        // The anchor is a fraction of the bounds, taken from their origin: bounds starting at x 10
        // and 100 wide with an anchor of 0.5 give a.x = 60.
        const Point a{b.minX() + s.anchorPoint.x * b.width(), b.minY() + s.anchorPoint.y * b.height()};
        if (s.transform.isAffine()) {
            const AffineTransform t = s.transform.affine();
            // Cairo puts a context into a lasting error state when given a matrix it can't invert,
            // and everything drawn later would be lost.
            if (t.a * t.d - t.b * t.c == 0) return; // flattened to nothing
            cairo_save(cr);
            // Cairo applies the latest call to a point first: the anchor goes to the origin, the
            // transform turns about it, and the result moves to the position. Any other order
            // would turn the layer about the wrong point.
            cairo_translate(cr, s.position.x, s.position.y);
            if (!t.isIdentity()) {
                cairo_matrix_t m;
                cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
                cairo_transform(cr, &m);
            }
            cairo_translate(cr, -a.x, -a.y);
            body(L, cr, gc);
            cairo_restore(cr);
            return;
        }
        projective(L, s, a, cr);
    }

    // L in its own bounds space (cr's current space).
    void body(const Layer &L, cairo_t *cr, GraphicsContext &gc) {
        const LayerState &s = stateOf(L);
        // Tested again because renderLayerTree and projective enter here without the test in
        // place.
        if (s.hidden || s.opacity < 0.01f) return;
        if (s.shadowOpacity <= 0) {
            content(L, s, cr, gc);
            return;
        }
        // The shadow follows the alpha of everything the layer draws.
        const bool clipped = clipToExtent(L, cr);
        // The finished layer, opacity and mask included, is kept as a pattern because it is used
        // twice: its alpha makes the shadow, then it is painted on top.
        cairo_push_group(cr);
        content(L, s, cr, gc);
        cairo_pattern_t *drawn = cairo_pop_group(cr);
        // The clip has to go before the shadow is painted, since blur and offset reach past the
        // layer's extent.
        if (clipped) cairo_restore(cr);
        shadow(L, s, drawn, cr);
        cairo_set_source(cr, drawn);
        cairo_paint(cr);
        cairo_pattern_destroy(drawn);
    }

    // The layer's own drawing and its sublayers, in its bounds space.
    void own(const Layer &L, const LayerState &s, cairo_t *cr, GraphicsContext &gc) {
        const Rect &b = s.bounds;
        if (s.backgroundColor && s.backgroundColor->alpha() > 0) {
            gc.saveGState();
            gc.beginPath();
            gc.addPath(outline(s));
            gc.setFillColor(*s.backgroundColor);
            gc.fillPath();
            gc.restoreGState();
        }
        // Turns the picture's pixels into points before gravity places it: 200 pixels at a
        // contentsScale of 2 take up 100 points.
        auto drawContents = [&](const ImagePtr &img, float alpha) {
            if (!img || !img->surface()) return;
            const Size size{img->pixelWidth() / L.contentsScale(), img->pixelHeight() / L.contentsScale()};
            img->drawInRect(gc, placeContent(L.contentsGravity(), size, b), alpha);
        };
        if (s.contentsProgress < 1) {
            // A picture turning into another: added, not laid over, so the
            // mix of two opaque pictures stays opaque.
            cairo_push_group(cr);
            // The weights add up to 1. At progress 0.25 two opaque pictures give 0.75 + 0.25 = 1,
            // while laying one over the other would give 0.25 + 0.75 * 0.75 = 0.8125 and let the
            // background through.
            drawContents(s.contentsBefore, 1 - s.contentsProgress);
            cairo_set_operator(cr, CAIRO_OPERATOR_ADD);
            drawContents(s.contents, s.contentsProgress);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            cairo_pop_group_to_source(cr);
            cairo_paint(cr);
        } else {
            drawContents(s.contents, 1);
        }
        gc.saveGState();
        // A delegate draws in place of the layer's own drawInContext, not in addition to it. The
        // saved state around the call keeps its colours, clip or transform from reaching the
        // border and the sublayers.
        if (LayerDelegate *d = L.delegate()) d->drawLayer(const_cast<Layer &>(L), gc);
        else const_cast<Layer &>(L).drawInContext(gc);
        gc.restoreGState();
        if (s.borderWidth > 0 && s.borderColor.alpha() > 0) {
            const CGFloat w = s.borderWidth;
            gc.saveGState();
            gc.beginPath();
            // A stroke lies half on each side of its path, so the path moves in by half the width
            // to keep the border within the bounds. With width 4 and corner radius 10 the path has
            // radius 8 and the outer edge 10. A border too thick for the inset runs along the
            // bounds themselves.
            gc.addPath(Path::roundedRect(b.insetBy(w / 2, w / 2).isNull() ? b : b.insetBy(w / 2, w / 2),
                                         std::max<CGFloat>(0, s.cornerRadius - w / 2)));
            gc.setLineWidth(w);
            gc.setStrokeColor(s.borderColor);
            gc.strokePath();
            gc.restoreGState();
        }
        // Loops over a copy that shares ownership, because drawing code run by a sublayer may
        // change the list or drop a layer in the middle of the loop.
        for (const auto &sub : std::vector<std::shared_ptr<Layer>>(L.sublayers())) place(*sub, cr, gc);
    }

private:
    // The change from the transition's starting picture to the live one:
    // a cross-fade, or the two pictures sliding by the subtype's side.
    void transition(const Layer &L, const LayerState &s, const Layer::TransitionFrame &tf, cairo_t *cr,
                    GraphicsContext &gc) {
        // The live picture, sublayers included, is drawn once into a pattern so that it can slide
        // or fade as one piece. This calls own and not content, since content already wraps the
        // transition in the layer's clip, mask and opacity.
        cairo_push_group(cr);
        own(L, s, cr, gc);
        cairo_pattern_t *live = cairo_pop_group(cr);
        const Rect &b = s.bounds;
        const double p = tf.progress;
        const std::string &type = tf.transition->type();
        auto paintBefore = [&](double dx, double dy, double alpha) {
            if (tf.before) tf.before->drawInRect(gc, b.offsetBy(static_cast<CGFloat>(dx), static_cast<CGFloat>(dy)),
                                                 static_cast<float>(alpha));
        };
        auto paintLive = [&](double dx, double dy, double alpha) {
            cairo_save(cr);
            // The move must come before cairo_set_source: a source is fixed to the space in force
            // when it is set, so moving later would leave the picture where it was.
            cairo_translate(cr, dx, dy);
            cairo_set_source(cr, live);
            cairo_paint_with_alpha(cr, alpha);
            cairo_restore(cr);
        };
        // A group of its own makes the ADD below sum the two pictures with each other and not with
        // what the target already holds.
        cairo_push_group(cr);
        if (type == kTransitionPush || type == kTransitionMoveIn || type == kTransitionReveal) {
            // The side the new picture comes from.
            const std::string &sub = tf.transition->subtype();
            // A unit vector towards the side the new picture enters from, with y growing
            // downwards. The left is the default and also serves an unknown subtype.
            double ux = -1, uy = 0;
            if (sub == kTransitionFromRight) ux = 1, uy = 0;
            else if (sub == kTransitionFromTop) ux = 0, uy = -1;
            else if (sub == kTransitionFromBottom) ux = 0, uy = 1;
            const double w = b.width(), h = b.height();
            // The new picture starts a full width or height away and ends at 0, while the old one
            // leaves towards the opposite side. From the right at width 320 and p = 0.25, inX is
            // 240 and outX is -80, so the old picture ends just where the new one begins.
            const double inX = ux * w * (1 - p), inY = uy * h * (1 - p), outX = -ux * w * p, outY = -uy * h * p;
            if (type == kTransitionPush) {
                paintBefore(outX, outY, 1);
                paintLive(inX, inY, 1);
            } else if (type == kTransitionMoveIn) {
                paintBefore(0, 0, 1);
                paintLive(inX, inY, 1);
            } else {
                // The new picture lies still underneath and the old one slides off it, so the
                // paint order is the reverse of the move-in.
                paintLive(0, 0, 1);
                paintBefore(outX, outY, 1);
            }
        } else {
            // Added, not laid over, so the mix of two opaque pictures stays opaque.
            paintBefore(0, 0, 1 - p);
            cairo_set_operator(cr, CAIRO_OPERATOR_ADD);
            paintLive(0, 0, p);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        }
        cairo_pop_group_to_source(cr);
        cairo_paint(cr);
        cairo_pattern_destroy(live);
    }

    // Every read of a layer's state while drawing goes through here, so one render doesn't mix
    // model and animated values.
    const LayerState &stateOf(const Layer &L) const {
        return state_ == SnapshotState::Model ? L.modelState() : L.presentationState();
    }

    // Shared by the background fill and the masking clip, so both follow the same rounded corners.
    static Path outline(const LayerState &s) {
        return s.cornerRadius > 0 ? Path::roundedRect(s.bounds, s.cornerRadius) : Path::rect(s.bounds);
    }

    // Nests up to two groups, the outer for opacity and the inner for the mask, and closes them in
    // reverse order. The opacity group makes overlapping sublayers fade as one picture; fading
    // each alone would let them show through one another.
    void content(const Layer &L, const LayerState &s, cairo_t *cr, GraphicsContext &gc) {
        const bool group = s.opacity < 1;
        const Layer *mask = L.mask().get();
        const bool clipped = group && clipToExtent(L, cr);
        if (group) cairo_push_group(cr);
        if (mask) cairo_push_group(cr);
        cairo_save(cr);
        // The clip lasts until the restore after the drawing, so it cuts the layer and its
        // sublayers but not the mask drawn later.
        if (L.masksToBounds()) {
            cairo_new_path(cr);
            outline(s).replay(cr);
            cairo_clip(cr);
        }
        std::optional<Layer::TransitionFrame> tf;
        // A model render skips a running transition and draws the live content directly.
        if (state_ == SnapshotState::Presentation) tf = L.activeTransition();
        if (tf) transition(L, s, *tf, cr, gc);
        else own(L, s, cr, gc);
        cairo_restore(cr);
        if (mask) {
            cairo_pattern_t *drawn = cairo_pop_group(cr);
            cairo_push_group(cr);
            // The mask is placed like a sublayer, in this layer's bounds space. If it is hidden,
            // place draws nothing, the group stays empty and the whole layer disappears.
            place(*mask, cr, gc);
            cairo_pattern_t *alpha = cairo_pop_group(cr);
            cairo_set_source(cr, drawn);
            cairo_mask(cr, alpha);
            cairo_pattern_destroy(alpha);
            cairo_pattern_destroy(drawn);
        }
        if (group) {
            cairo_pop_group_to_source(cr);
            cairo_paint_with_alpha(cr, s.opacity);
        }
        if (clipped) cairo_restore(cr);
    }

    // Where L and its sublayers may paint, in L's bounds space (the null
    // rectangle when some part may paint anywhere).
    Rect extent(const Layer &L) const {
        const LayerState &s = stateOf(L);
        // The clip in content cuts everything at the bounds, so the sublayers needn't be visited.
        if (L.masksToBounds()) return s.bounds;
        Rect e = s.bounds;
        // Both pictures count because a fade draws both, and gravity may place either one beyond
        // the bounds.
        for (const ImagePtr *img : {&s.contents, &s.contentsBefore})
            if (*img && (*img)->surface())
                e = e.unionWith(placeContent(
                    L.contentsGravity(),
                    {(*img)->pixelWidth() / L.contentsScale(), (*img)->pixelHeight() / L.contentsScale()}, s.bounds));
        // Asks whichever of the two draws in own. A null answer means no known limit and is passed
        // straight up, so one such layer leaves all its superlayers without a limit, except those
        // that mask to their bounds.
        const Rect own = L.delegate() ? L.delegate()->drawingExtent(L) : L.drawingExtent();
        if (own.isNull()) return own;
        e = e.unionWith(own);
        for (const auto &sub : L.sublayers()) {
            const LayerState &ss = stateOf(*sub);
            if (ss.hidden || ss.opacity < 0.01f) continue;
            const Rect se = extent(*sub);
            if (se.isNull()) return se;
            // Through the sublayer's anchor, transform and position.
            const Rect &b = ss.bounds;
            const Point a{b.minX() + ss.anchorPoint.x * b.width(), b.minY() + ss.anchorPoint.y * b.height()};
            const Point corners[4] = {{se.minX(), se.minY()}, {se.maxX(), se.minY()}, {se.minX(), se.maxY()},
                                      {se.maxX(), se.maxY()}};
            CGFloat x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
            for (const Point &c : corners) {
                const Point local{c.x - a.x, c.y - a.y};
                const Transform3D &t = ss.transform;
                // The divisor of the projection, which is 1 for an affine transform. At zero or
                // below the corner lies at or behind the viewer, where its projection is no longer
                // finite or flips over, so no box can hold the sublayer.
                const CGFloat w = local.x * t.m14 + local.y * t.m24 + t.m44;
                if (w <= 1e-6f) return Rect::null();
                const Point q = t.project(local);
                // The position is added after the projection, matching the order used to draw the
                // layer.
                x0 = std::min(x0, q.x + ss.position.x), x1 = std::max(x1, q.x + ss.position.x);
                y0 = std::min(y0, q.y + ss.position.y), y1 = std::max(y1, q.y + ss.position.y);
            }
            e = e.unionWith({x0, y0, x1 - x0, y1 - y0});
        }
        return e;
    }

    // Clips to L's extent (in cr's current space, L's bounds space) before
    // an offscreen group, so the group is only as large as what it holds.
    // Returns whether it saved the state to clip.
    bool clipToExtent(const Layer &L, cairo_t *cr) const {
        const Rect e = extent(L);
        if (e.isNull()) return false;
        cairo_save(cr);
        cairo_new_path(cr);
        // Two spare units on each side keep soft edges from being cut: an extent of 100 by 50
        // clips to 104 by 54. A caller that gets true must pop its group first and then restore,
        // as cairo nests the two.
        cairo_rectangle(cr, e.minX() - 2, e.minY() - 2, e.width() + 4, e.height() + 4);
        cairo_clip(cr);
        return true;
    }

    // Paints the blurred alpha of drawn, offset, in the shadow colour.
    void shadow(const Layer &, const LayerState &s, cairo_pattern_t *drawn, cairo_t *cr) {
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        // The square root of the area factor gives one scale for any affine matrix. At a scale of
        // 2 a shadowRadius of 3 becomes a blur of 6 device pixels.
        const double scale = std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx));
        const double blur = s.shadowRadius * scale;
        // The device box of the bounds, grown by the blur.
        double xs[4] = {s.bounds.minX(), s.bounds.maxX(), s.bounds.minX(), s.bounds.maxX()};
        double ys[4] = {s.bounds.minY(), s.bounds.minY(), s.bounds.maxY(), s.bounds.maxY()};
        double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
        for (int i = 0; i < 4; ++i) {
            // All four corners are mapped because a rotation can make any of them the outermost.
            cairo_user_to_device(cr, &xs[i], &ys[i]);
            x0 = std::min(x0, xs[i]), x1 = std::max(x1, xs[i]);
            y0 = std::min(y0, ys[i]), y1 = std::max(y1, ys[i]);
        }
        // Leaves room for the blur to fade out: a blur of 6 gives a margin of 14 pixels on each
        // side.
        const double margin = std::ceil(blur * 2 + 2);
        const int rx = static_cast<int>(std::floor(x0 - margin)), ry = static_cast<int>(std::floor(y0 - margin));
        const int rw = std::min(kMaxOffscreenSide, static_cast<int>(std::ceil(x1 + margin)) - rx);
        const int rh = std::min(kMaxOffscreenSide, static_cast<int>(std::ceil(y1 + margin)) - ry);
        if (rw <= 0 || rh <= 0) return;
        cairo_surface_t *a8 = cairo_image_surface_create(CAIRO_FORMAT_A8, rw, rh);
        cairo_t *c2 = cairo_create(a8);
        // Shifts the box's corner to pixel 0 and then repeats cr's matrix, so the pattern lands on
        // the same device pixels as in the target. With x0 = 20 and a margin of 14, rx is 6 and
        // device column 20 becomes column 14.
        cairo_translate(c2, -rx, -ry);
        cairo_transform(c2, &m);
        cairo_set_source(c2, drawn);
        cairo_paint(c2);
        cairo_destroy(c2);
        blurAlpha(a8, blur);
        double dx = s.shadowOffset.width, dy = s.shadowOffset.height;
        // The offset is given in the layer's space, so it scales and turns with the layer: (0, 3)
        // at a scale of 2 becomes (0, 6).
        cairo_user_to_device_distance(cr, &dx, &dy);
        cairo_save(cr);
        // The blurred surface is already in device pixels; keeping the matrix would scale it a
        // second time.
        cairo_identity_matrix(cr);
        const Color &c = s.shadowColor;
        cairo_set_source_rgba(cr, c.red(), c.green(), c.blue(), c.alpha() * s.shadowOpacity);
        cairo_mask_surface(cr, a8, rx + dx, ry + dy);
        cairo_restore(cr);
        cairo_surface_destroy(a8);
    }

    // A layer whose transform is not affine: flattened offscreen, then
    // warped through the projective transform.
    void projective(const Layer &L, const LayerState &s, Point a, cairo_t *cr) {
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        const Rect &b = s.bounds;
        // Matches the target's resolution so the warped picture stays sharp, but doesn't go below
        // one pixel per unit.
        const double k = std::max(1.0, std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx)));
        const int w = std::min(kMaxOffscreenSide, static_cast<int>(std::ceil(b.width() * k)));
        const int h = std::min(kMaxOffscreenSide, static_cast<int>(std::ceil(b.height() * k)));
        // Empty bounds have nothing to warp and would make the divisions below divide by zero.
        if (w <= 0 || h <= 0) return;
        // Taken from the final pixel size and not from k, because rounding and the cap change it.
        // Bounds 5000 wide at k = 1 get 4096 pixels and sx = 0.8192, so the whole layer still
        // fits.
        const double sx = w / static_cast<double>(b.width()), sy = h / static_cast<double>(b.height());
        ScratchSurface scratch(w, h);
        cairo_surface_t *off = scratch.surface();
        if (!off) return;
        {
            cairo_t *c2 = cairo_create(off);
            cairo_scale(c2, sx, sy);
            cairo_translate(c2, -b.minX(), -b.minY());
            GraphicsContext g2(c2, static_cast<CGFloat>(k));
            cairo_destroy(c2); // the context holds its own reference
            // Calls body and not place, so the layer's transform is applied just once, by the
            // warp.
            body(L, g2.cairo(), g2);
        }
        // Bounds point -> superlayer: row-vector chain of the anchor shift,
        // the transform and the position.
        const Transform3D n = Transform3D::translation(-a.x, -a.y, 0)
                                  .concat(s.transform)
                                  .concat(Transform3D::translation(s.position.x, s.position.y, 0));
        // The layer is flat at z = 0 and the resulting depth isn't used, so the z row and column
        // drop out. The rest is transposed from row vectors to the column vectors that mul works
        // with; the rows give x, y and the divisor.
        const double hp[9] = {n.m11, n.m21, n.m41, n.m12, n.m22, n.m42, n.m14, n.m24, n.m44};
        const double c3[9] = {m.xx, m.xy, m.x0, m.yx, m.yy, m.y0, 0, 0, 1};
        // Takes a scratch pixel back to a bounds point by dividing by the scale and adding the
        // bounds origin.
        const double s3[9] = {1 / sx, 0, b.minX(), 0, 1 / sy, b.minY(), 0, 0, 1};
        auto mul = [](const double *x, const double *y, double *out) {
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) out[r * 3 + c] = x[r * 3] * y[c] + x[r * 3 + 1] * y[3 + c] + x[r * 3 + 2] * y[6 + c];
        };
        double t[9], hm[9];
        mul(hp, s3, t);
        // Read from right to left: scratch pixel to bounds, to the superlayer's space, to the
        // device. Swapping the factors would warp in the wrong space.
        mul(c3, t, hm);
        paintProjective(cr, off, hm, 1.0);
    }

    SnapshotState state_;
};

// Composes onto m (mapping L's superlayer's space) the placing of L: its
// bounds space then maps to the same target. False for a perspective
// transform.
bool placeInto(const LayerState &s, cairo_matrix_t &m) {
    // Returns before touching m, so the caller's matrix is unchanged on false.
    if (!s.transform.isAffine()) return false;
    const Rect &b = s.bounds;
    const AffineTransform t = s.transform.affine();
    cairo_matrix_translate(&m, s.position.x, s.position.y);
    cairo_matrix_t tm;
    cairo_matrix_init(&tm, t.a, t.b, t.c, t.d, t.tx, t.ty);
    // cairo_matrix_multiply applies its first operand first, so the transform acts before what m
    // already held. The order has to stay the same as in Renderer::place, or the boxes would not
    // match the drawing.
    cairo_matrix_multiply(&m, &tm, &m);
    cairo_matrix_translate(&m, -(b.minX() + s.anchorPoint.x * b.width()), -(b.minY() + s.anchorPoint.y * b.height()));
    return true;
}

// The box of r through m, grown by margin and rounded out to whole pixels.
Rect boxThrough(const cairo_matrix_t &m, const Rect &r, double margin = 0) {
    double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
    const double xs[2] = {r.minX(), r.maxX()}, ys[2] = {r.minY(), r.maxY()};
    for (double x : xs)
        for (double y : ys) {
            double dx = x, dy = y;
            cairo_matrix_transform_point(&m, &dx, &dy);
            x0 = std::min(x0, dx), x1 = std::max(x1, dx), y0 = std::min(y0, dy), y1 = std::max(y1, dy);
        }
    // Rounds outwards so that partly covered pixels count: 10.2 to 20.5 becomes 10 to 21. The
    // margin is in target units, after the matrix.
    x0 = std::floor(x0 - margin), y0 = std::floor(y0 - margin);
    x1 = std::ceil(x1 + margin), y1 = std::ceil(y1 + margin);
    return {static_cast<CGFloat>(x0), static_cast<CGFloat>(y0), static_cast<CGFloat>(x1 - x0),
            static_cast<CGFloat>(y1 - y0)};
}

// The exact opposite of the Renderer's skip test: an opacity of 0.01 still counts as shown. Both
// must change together.
bool shown(const LayerState &s) { return !s.hidden && s.opacity >= 0.01f; }

// Whether a shadow of L's tree (m maps L's bounds space) may fall on box.
bool shadowIn(const Layer &L, const cairo_matrix_t &m, const Rect &box) {
    const LayerState &s = L.presentationState();
    if (s.shadowOpacity > 0) {
        // Adds both offsets to every side, so the shadow's direction and a rotation don't matter.
        // Radius 3 with offset (0, 2) gives 8 + 0 + 2 = 10.
        const double margin = std::ceil(s.shadowRadius * 2 + 2) + std::fabs(s.shadowOffset.width) +
                              std::fabs(s.shadowOffset.height);
        const double k = std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx));
        // The margin grows with magnification but doesn't shrink below a scale of 1, which can
        // report a shadow too many but not miss one for that reason.
        if (boxThrough(m, s.bounds, margin * std::max(1.0, k)).intersects(box)) return true;
    }
    for (const auto &sub : L.sublayers()) {
        const LayerState &ss = sub->presentationState();
        if (!shown(ss)) continue;
        // Each sublayer starts from a fresh copy, because placeInto changes the matrix it is
        // given.
        cairo_matrix_t sm = m;
        if (!placeInto(ss, sm)) return true; // a perspective warp: anywhere
        if (shadowIn(*sub, sm, box)) return true;
    }
    return false;
}

cairo_matrix_t rootMatrix(const Layer &root, CGFloat scale) {
    cairo_matrix_t m;
    cairo_matrix_init_scale(&m, scale, scale);
    const Rect &b = root.presentationState().bounds;
    // Puts the root's bounds origin at pixel 0: with an origin of 5 and a scale of 2, x = 15 lands
    // on 20.
    cairo_matrix_translate(&m, -b.minX(), -b.minY());
    return m;
}

} // namespace

LayerPlace placeOfLayer(const Layer &root, const Layer &layer, CGFloat scale, Rect &box) {
    std::vector<const Layer *> chain; // layer up to (not including) root
    const Layer *at = &layer;
    std::shared_ptr<Layer> hold;
    while (at != &root) {
        chain.push_back(at);
        // Keeps the superlayer alive while the raw pointer refers to it. Running out of
        // superlayers before root means the layer isn't in this tree.
        hold = at->superlayer();
        if (!hold) return LayerPlace::Hidden;
        at = hold.get();
    }
    if (!shown(root.presentationState())) return LayerPlace::Hidden;
    cairo_matrix_t m = rootMatrix(root, scale);
    // Goes from the root's side downwards, since each matrix builds on the one above. The first
    // obstacle decides: a perspective layer gives Unknown even when a layer further down is
    // hidden.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const LayerState &s = (*it)->presentationState();
        if (!shown(s)) return LayerPlace::Hidden;
        if (!placeInto(s, m)) return LayerPlace::Unknown;
    }
    const LayerState &s = layer.presentationState();
    // The box covers the layer's bounds and its contents pictures, not its sublayers. It is
    // written just when the result is Box.
    Rect r = s.bounds;
    if (!layer.masksToBounds())
        for (const ImagePtr *img : {&s.contents, &s.contentsBefore})
            if (*img && (*img)->surface())
                r = r.unionWith(placeContent(
                    layer.contentsGravity(),
                    {(*img)->pixelWidth() / layer.contentsScale(), (*img)->pixelHeight() / layer.contentsScale()},
                    s.bounds));
    box = boxThrough(m, r);
    return LayerPlace::Box;
}

bool shadowMeets(const Layer &root, CGFloat scale, const Rect &box) {
    return shadowIn(root, rootMatrix(root, scale), box);
}

void renderLayerTree(const Layer &root, GraphicsContext &ctx, SnapshotState state) {
    Renderer r(state);
    cairo_t *cr = ctx.cairo();
    cairo_save(cr);
    r.body(root, cr, ctx);
    cairo_restore(cr);
}

// Draws the same part of the layer as the live picture in a transition: its own opacity, mask,
// clip and shadow are left out, while its sublayers keep theirs.
ImagePtr renderLayerPicture(const Layer &layer, CGFloat scale) {
    if (scale <= 0) scale = 1;
    const LayerState &s = layer.presentationState();
    const Rect b = s.bounds;
    // Rounds up so a fraction of a pixel isn't cut off, and gives empty bounds one pixel: 10.1
    // points at a scale of 2 take 21 pixels.
    const int w = std::max(1, static_cast<int>(std::ceil(b.width() * scale)));
    const int h = std::max(1, static_cast<int>(std::ceil(b.height() * scale)));
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    {
        GraphicsContext ctx(surface, scale);
        ctx.translateCTM(-b.minX(), -b.minY());
        Renderer r(SnapshotState::Presentation);
        r.own(layer, s, ctx.cairo(), ctx);
    }
    cairo_surface_flush(surface);
    return std::make_shared<Image>(surface, scale);
}

ImagePtr snapshotView(View &view, SnapshotState state, CGFloat scale) {
    // Must run before the bounds are read and the layers drawn, as layout may move or resize them.
    view.layoutIfNeeded();
    if (scale <= 0) scale = 1;
    const Rect b = view.bounds();
    const int w = std::max(1, static_cast<int>(std::ceil(b.width() * scale)));
    const int h = std::max(1, static_cast<int>(std::ceil(b.height() * scale)));
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    {
        GraphicsContext ctx(s, scale);
        ctx.translateCTM(-b.minX(), -b.minY());
        renderLayerTree(view.layer(), ctx, state);
    }
    cairo_surface_flush(s);
    return std::make_shared<Image>(s, scale);
}

} // namespace platform
