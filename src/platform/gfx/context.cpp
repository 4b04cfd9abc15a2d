/*
 * Records paths, draws through cairo with a state of its own beside cairo's, and makes the
 * surfaces and images that drawing ends in. A Path is a list of operations that replay() feeds to
 * a cairo context, while the path methods of GraphicsContext go to cairo directly. Transform, clip
 * and line settings live in cairo; colours, text matrix and global alpha live in the object and
 * are applied when painting. Current contexts form a stack for each thread, and image contexts add
 * a second, owning stack beside it.
 */
#include "platform/gfx/context.h"

#include <cairo.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>

#include "platform/gfx/image.h"

namespace platform {

// ---- Path ----------------------------------------------------------------

Path Path::rect(const Rect &r) {
    Path p;
    p.addRect(r);
    return p;
}

Path Path::ellipse(const Rect &r) {
    Path p;
    p.addEllipse(r);
    return p;
}

Path Path::roundedRect(const Rect &r, CGFloat radius) {
    Path p;
    p.addRoundedRect(r, radius);
    return p;
}

// Starts a subpath. start_ is remembered because close() returns the current point there.
void Path::moveTo(Point p) {
    ops_.push_back({Op::Move, {p.x, p.y}});
    current_ = start_ = p;
}

void Path::lineTo(Point p) {
    ops_.push_back({Op::Line, {p.x, p.y}});
    current_ = p;
}

void Path::quadCurveTo(Point c, Point e) {
    ops_.push_back({Op::Quad, {c.x, c.y, e.x, e.y}});
    current_ = e;
}

void Path::curveTo(Point c1, Point c2, Point e) {
    ops_.push_back({Op::Curve, {c1.x, c1.y, c2.x, c2.y, e.x, e.y}});
    current_ = e;
}

// Records the angles in radians and works out the end point itself, so that current_ is right
// without a cairo context. With c = (0, 0), r = 10 and a1 = pi / 2 it becomes (0, 10), up to
// rounding.
void Path::addArc(Point c, CGFloat r, CGFloat a0, CGFloat a1, bool clockwise) {
    ops_.push_back({clockwise ? Op::ArcCW : Op::ArcCCW, {c.x, c.y, r, a0, a1}});
    current_ = {c.x + r * std::cos(a1), c.y + r * std::sin(a1)};
}

void Path::addRect(const Rect &r) {
    moveTo({r.minX(), r.minY()});
    lineTo({r.maxX(), r.minY()});
    lineTo({r.maxX(), r.maxY()});
    lineTo({r.minX(), r.maxY()});
    close();
}

void Path::addEllipse(const Rect &r) {
    // Four cubic quarter arcs (kappa = 0.5523).
    const CGFloat k = 0.55228475f;
    // The radii are taken as absolute values, so a rectangle of negative size gives the same
    // curve.
    const CGFloat cx = r.midX(), cy = r.midY(), rx = std::fabs(r.width()) / 2, ry = std::fabs(r.height()) / 2;
    moveTo({cx + rx, cy});
    curveTo({cx + rx, cy + k * ry}, {cx + k * rx, cy + ry}, {cx, cy + ry});
    curveTo({cx - k * rx, cy + ry}, {cx - rx, cy + k * ry}, {cx - rx, cy});
    curveTo({cx - rx, cy - k * ry}, {cx - k * rx, cy - ry}, {cx, cy - ry});
    curveTo({cx + k * rx, cy - ry}, {cx + rx, cy - k * ry}, {cx + rx, cy});
    close();
}

// Limits the radius to half the shorter side, so that opposite corners do not overlap: a 100 x 20
// rectangle asked for 30 gets 10. A zero or negative radius gives a plain rectangle.
void Path::addRoundedRect(const Rect &rect, CGFloat radius) {
    // Standardized first, since a negative width or height would pull the radius limit below zero.
    const Rect r = rect.standardized();
    radius = std::max<CGFloat>(0, std::min({radius, r.width() / 2, r.height() / 2}));
    if (radius == 0) {
        addRect(r);
        return;
    }
    const CGFloat pi = static_cast<CGFloat>(M_PI);
    moveTo({r.minX() + radius, r.minY()});
    lineTo({r.maxX() - radius, r.minY()});
    // Angles grow towards positive y, so -pi/2 to 0 runs from the minY side to the maxX side. Each
    // following arc carries on where the line before it ends.
    addArc({r.maxX() - radius, r.minY() + radius}, radius, -pi / 2, 0, false);
    lineTo({r.maxX(), r.maxY() - radius});
    addArc({r.maxX() - radius, r.maxY() - radius}, radius, 0, pi / 2, false);
    lineTo({r.minX() + radius, r.maxY()});
    addArc({r.minX() + radius, r.maxY() - radius}, radius, pi / 2, pi, false);
    lineTo({r.minX(), r.minY() + radius});
    addArc({r.minX() + radius, r.minY() + radius}, radius, pi, 3 * pi / 2, false);
    close();
}

void Path::close() {
    ops_.push_back({Op::Close, {}});
    current_ = start_;
}

// Appends to whatever path cr already has, under cr's current transform; a caller wanting only
// this path must start a new one first.
void Path::replay(cairo_t *cr) const {
    for (const Element &e : ops_) {
        const CGFloat *v = e.v;
        switch (e.op) {
        case Op::Move: cairo_move_to(cr, v[0], v[1]); break;
        case Op::Line: cairo_line_to(cr, v[0], v[1]); break;
        case Op::Quad: {
            double x0, y0;
            // A curve with nothing before it takes its control point as its start. In the cubic
            // both control points lie two thirds of the way towards the quadratic one: start 0,
            // control 3, end 6 gives 2 and 4.
            if (cairo_has_current_point(cr)) cairo_get_current_point(cr, &x0, &y0);
            else x0 = v[0], y0 = v[1];
            // The quadratic curve as the cubic with the same shape.
            cairo_curve_to(cr, x0 + 2.0 / 3 * (v[0] - x0), y0 + 2.0 / 3 * (v[1] - y0), v[2] + 2.0 / 3 * (v[0] - v[2]),
                           v[3] + 2.0 / 3 * (v[1] - v[3]), v[2], v[3]);
            break;
        }
        case Op::Curve: cairo_curve_to(cr, v[0], v[1], v[2], v[3], v[4], v[5]); break;
        // Decreasing angles are clockwise in y-up space.
        case Op::ArcCW: cairo_arc_negative(cr, v[0], v[1], v[2], v[3], v[4]); break;
        case Op::ArcCCW: cairo_arc(cr, v[0], v[1], v[2], v[3], v[4]); break;
        case Op::Close: cairo_close_path(cr); break;
        }
    }
}

// Lets cairo measure the path on a throwaway context. The 1 x 1 surface does not limit the result,
// because path extents ignore surface size and clip.
Rect Path::boundingBox() const {
    if (ops_.empty()) return Rect::null();
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t *cr = cairo_create(s);
    replay(cr);
    double x0, y0, x1, y1;
    cairo_path_extents(cr, &x0, &y0, &x1, &y1);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return {static_cast<CGFloat>(x0), static_cast<CGFloat>(y0), static_cast<CGFloat>(x1 - x0),
            static_cast<CGFloat>(y1 - y0)};
}

// ---- GraphicsContext -----------------------------------------------------

GraphicsContext::GraphicsContext(cairo_surface_t *target, CGFloat scale, bool yUp)
    : cr_(cairo_create(target)), scale_(scale > 0 ? scale : 1) {
    // A later cairo transform acts on the coordinates first, so a point is scaled, then flipped,
    // then moved. With height 100 and scale 2, y = 10 becomes 20, then -20, then device row 80.
    // The target must be an image surface, as its height is read here.
    if (yUp) {
        cairo_translate(cr_, 0, cairo_image_surface_get_height(target));
        cairo_scale(cr_, 1, -1);
    }
    cairo_scale(cr_, scale_, scale_);
    stroke_ = Color::blackColor();
    // cairo's own default width is 2.
    cairo_set_line_width(cr_, 1);
}

// Wraps a context someone else made, keeping its transform and line settings. The added reference
// balances the cairo_destroy in the destructor, so the caller keeps its own.
GraphicsContext::GraphicsContext(cairo_t *cr, CGFloat scale) : cr_(cairo_reference(cr)), scale_(scale) {
    stroke_ = Color::blackColor();
}

GraphicsContext::~GraphicsContext() { cairo_destroy(cr_); }

cairo_surface_t *GraphicsContext::target() const { return cairo_get_target(cr_); }

// cairo's stack and saved_ must grow and shrink together, as each holds half of the state. The
// path under construction is in neither, so a restore does not bring it back.
void GraphicsContext::saveGState() {
    cairo_save(cr_);
    saved_.push_back({fill_, stroke_, textMatrix_, alpha_});
}

void GraphicsContext::restoreGState() {
    if (saved_.empty()) return; // unbalanced restore: ignored, as the platform does
    cairo_restore(cr_);
    fill_ = saved_.back().fill;
    stroke_ = saved_.back().stroke;
    textMatrix_ = saved_.back().textMatrix;
    alpha_ = saved_.back().alpha;
    saved_.pop_back();
}

void GraphicsContext::translateCTM(CGFloat x, CGFloat y) { cairo_translate(cr_, x, y); }
void GraphicsContext::scaleCTM(CGFloat sx, CGFloat sy) {
    if (sx == 0 || sy == 0) return; // a degenerate matrix would put cairo in an error state
    cairo_scale(cr_, sx, sy);
}
void GraphicsContext::rotateCTM(CGFloat angle) { cairo_rotate(cr_, angle); }

void GraphicsContext::concatCTM(const AffineTransform &t) {
    // A zero determinant cannot be inverted and is ignored, for the same reason as a zero factor
    // in scaleCTM.
    if (t.a * t.d - t.b * t.c == 0) return;
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    // t acts before the existing transform, so it is expressed in the current user space.
    cairo_transform(cr_, &m);
}

void GraphicsContext::setAlpha(CGFloat alpha) {
    // The global alpha applies to every later paint; cairo has none, so it is
    // folded into the colours, gradients and pictures as they are painted.
    alpha_ = std::clamp<CGFloat>(alpha, 0, 1);
}

void GraphicsContext::setFillColor(const Color &c) { fill_ = c; }
void GraphicsContext::setStrokeColor(const Color &c) { stroke_ = c; }
void GraphicsContext::setLineWidth(CGFloat w) { cairo_set_line_width(cr_, std::max<CGFloat>(w, 0)); }
void GraphicsContext::setLineCap(LineCap cap) {
    cairo_set_line_cap(cr_, cap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                            : cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                     : CAIRO_LINE_CAP_BUTT);
}
void GraphicsContext::setLineJoin(LineJoin join) {
    cairo_set_line_join(cr_, join == LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                             : join == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                       : CAIRO_LINE_JOIN_MITER);
}
// An empty list turns dashing off, since cairo reads a count of 0 as a solid line.
void GraphicsContext::setLineDash(CGFloat phase, const std::vector<CGFloat> &lengths) {
    std::vector<double> d(lengths.begin(), lengths.end());
    cairo_set_dash(cr_, d.data(), static_cast<int>(d.size()), phase);
}

// Called just before painting, so a change of colour or alpha takes effect without touching cairo
// earlier. A pattern without a surface falls through to the plain components.
void GraphicsContext::setSource(const Color &c) {
    if (const auto &img = c.pattern(); img && img->surface()) {
        cairo_pattern_t *p = cairo_pattern_create_for_surface(img->surface());
        cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
        cairo_matrix_t m;
        // A pattern matrix maps user space to image pixels, the reverse of a drawing transform: at
        // image scale 2, a 16 pixel tile covers 8 units.
        cairo_matrix_init_scale(&m, img->scale(), img->scale());
        cairo_pattern_set_matrix(p, &m);
        cairo_set_source(cr_, p);
        // cairo_set_source took its own reference, so this one can go.
        cairo_pattern_destroy(p);
        return;
    }
    // Both alphas multiply: a colour at 0.5 under a global 0.5 is painted at 0.25.
    cairo_set_source_rgba(cr_, c.red(), c.green(), c.blue(), c.alpha() * alpha_);
}

void GraphicsContext::beginPath() { cairo_new_path(cr_); }
void GraphicsContext::moveToPoint(CGFloat x, CGFloat y) { cairo_move_to(cr_, x, y); }
void GraphicsContext::addLineToPoint(CGFloat x, CGFloat y) { cairo_line_to(cr_, x, y); }

void GraphicsContext::addQuadCurveToPoint(CGFloat cpx, CGFloat cpy, CGFloat x, CGFloat y) {
    Path p;
    // Goes through a temporary Path to reuse the conversion to a cubic in replay(), which reads
    // the current point from cr_.
    p.quadCurveTo({cpx, cpy}, {x, y});
    p.replay(cr_);
}

void GraphicsContext::addCurveToPoint(CGFloat c1x, CGFloat c1y, CGFloat c2x, CGFloat c2y, CGFloat x, CGFloat y) {
    cairo_curve_to(cr_, c1x, c1y, c2x, c2y, x, y);
}

// With a current point, cairo first draws a straight line from it to the start of the arc.
void GraphicsContext::addArc(CGFloat x, CGFloat y, CGFloat r, CGFloat a0, CGFloat a1, bool clockwise) {
    if (clockwise) cairo_arc_negative(cr_, x, y, r, a0, a1);
    else cairo_arc(cr_, x, y, r, a0, a1);
}

// Rounds the corner at (x1, y1): a line to the first tangent point, then an arc to the second,
// where the current point ends up. For (0,0), (10,0), (10,10) and r = 5 the angle is 90 degrees,
// the tangent points are (5,0) and (10,5), and the centre is (5,5).
void GraphicsContext::addArcToPoint(CGFloat x1, CGFloat y1, CGFloat x2, CGFloat y2, CGFloat r) {
    double x0, y0;
    if (!cairo_has_current_point(cr_)) {
        cairo_move_to(cr_, x1, y1);
        return;
    }
    cairo_get_current_point(cr_, &x0, &y0);
    // The arc of radius r tangent to the lines (x0,y0)-(x1,y1) and (x1,y1)-(x2,y2).
    const double ax = x0 - x1, ay = y0 - y1, bx = x2 - x1, by = y2 - y1;
    const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
    const double cross = ax * by - ay * bx;
    // Coinciding points, no radius, or three points in line have no such arc, and the divisions
    // below would fail; a line to the corner takes its place.
    if (la == 0 || lb == 0 || r <= 0 || std::fabs(cross) < 1e-9) {
        cairo_line_to(cr_, x1, y1);
        return;
    }
    const double cosT = (ax * bx + ay * by) / (la * lb);
    // Rounding can push the cosine slightly past 1, where acos gives NaN.
    const double theta = std::acos(std::clamp(cosT, -1.0, 1.0));
    // How far the tangent points lie from the corner: r / tan(45 degrees) = 5 in the example.
    const double dist = r / std::tan(theta / 2);
    const double t1x = x1 + ax / la * dist, t1y = y1 + ay / la * dist;
    const double t2x = x1 + bx / lb * dist, t2y = y1 + by / lb * dist;
    // The centre lies along the bisector, r / sin(theta / 2) from the corner.
    const double bisx = ax / la + bx / lb, bisy = ay / la + by / lb, bl = std::hypot(bisx, bisy);
    const double cd = r / std::sin(theta / 2);
    const double cx = x1 + bisx / bl * cd, cy = y1 + bisy / bl * cd;
    const double a0 = std::atan2(t1y - cy, t1x - cx), a1 = std::atan2(t2y - cy, t2x - cx);
    cairo_line_to(cr_, t1x, t1y);
    // The sign of cross tells which way the corner turns, and so which direction gives the short
    // arc. The example has cross = -100 and takes the increasing one, from -90 degrees to 0.
    if (cross > 0) cairo_arc_negative(cr_, cx, cy, r, a0, a1);
    else cairo_arc(cr_, cx, cy, r, a0, a1);
}

void GraphicsContext::addRect(const Rect &r) { cairo_rectangle(cr_, r.x(), r.y(), r.width(), r.height()); }

void GraphicsContext::addEllipseInRect(const Rect &r) { addPath(Path::ellipse(r)); }
void GraphicsContext::addPath(const Path &p) { p.replay(cr_); }
void GraphicsContext::closePath() { cairo_close_path(cr_); }

// cairo_fill consumes the path, so filling and then stroking one path needs drawPath. paints_ goes
// up with each painting call.
void GraphicsContext::fillPath() {
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    setSource(fill_);
    cairo_fill(cr_);
    ++paints_;
}

void GraphicsContext::eoFillPath() {
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    setSource(fill_);
    cairo_fill(cr_);
    // Winding is put back so that the even-odd rule does not leak into later calls.
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    ++paints_;
}

void GraphicsContext::strokePath() {
    setSource(stroke_);
    cairo_stroke(cr_);
    ++paints_;
}

// Fills first and strokes on top, so the inner half of the line stays visible. The pair counts as
// one paint.
void GraphicsContext::drawPath(PathDrawingMode mode) {
    const bool eo = mode == PathDrawingMode::EOFill || mode == PathDrawingMode::EOFillStroke;
    const bool fill = mode != PathDrawingMode::Stroke;
    const bool stroke = mode == PathDrawingMode::Stroke || mode == PathDrawingMode::FillStroke ||
                        mode == PathDrawingMode::EOFillStroke;
    cairo_set_fill_rule(cr_, eo ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    if (fill) {
        setSource(fill_);
        // Filling would otherwise consume the path the stroke still needs.
        if (stroke) cairo_fill_preserve(cr_);
        else cairo_fill(cr_);
    }
    if (stroke) {
        setSource(stroke_);
        cairo_stroke(cr_);
    }
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    ++paints_;
}

void GraphicsContext::fillRect(const Rect &r) {
    // Drops an unfinished path, which would otherwise be filled along with the rectangle. The path
    // is empty afterwards.
    cairo_new_path(cr_);
    addRect(r);
    fillPath();
}

void GraphicsContext::strokeRect(const Rect &r) {
    cairo_new_path(cr_);
    addRect(r);
    strokePath();
}

// Sets the pixels to transparent whatever the fill colour or alpha. Saving around it brings back
// the normal operator.
void GraphicsContext::clearRect(const Rect &r) {
    cairo_save(cr_);
    cairo_new_path(cr_);
    addRect(r);
    cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
    cairo_fill(cr_);
    cairo_restore(cr_);
    ++paints_;
}

void GraphicsContext::fillEllipseInRect(const Rect &r) {
    cairo_new_path(cr_);
    addEllipseInRect(r);
    fillPath();
}

void GraphicsContext::strokeEllipseInRect(const Rect &r) {
    cairo_new_path(cr_);
    addEllipseInRect(r);
    strokePath();
}

// Intersects with the existing clip, so it can only shrink; a restoreGState to an earlier state
// widens it again.
void GraphicsContext::clipToRect(const Rect &r) {
    cairo_new_path(cr_);
    addRect(r);
    cairo_clip(cr_);
}

void GraphicsContext::clip() {
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr_);
}

void GraphicsContext::eoClip() {
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(cr_);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
}

// In user space under the current transform; when that is rotated, the box is larger than the clip
// itself.
Rect GraphicsContext::clipBoundingBox() const {
    double x0, y0, x1, y1;
    cairo_clip_extents(cr_, &x0, &y0, &x1, &y1);
    return {static_cast<CGFloat>(x0), static_cast<CGFloat>(y0), static_cast<CGFloat>(x1 - x0),
            static_cast<CGFloat>(y1 - y0)};
}

namespace {
void addStops(cairo_pattern_t *p, const Gradient &g, CGFloat alpha) {
    const size_t n = g.colors.size();
    for (size_t i = 0; i < n; ++i) {
        // Colours without a location are spaced evenly by index: three colours and no locations
        // give 0, 0.5 and 1, a single colour gives 0.
        const double at = i < g.locations.size() ? g.locations[i] : (n > 1 ? double(i) / double(n - 1) : 0.0);
        const Color &c = g.colors[i];
        cairo_pattern_add_color_stop_rgba(p, at, c.red(), c.green(), c.blue(), c.alpha() * alpha);
    }
}
} // namespace

// Paints over the whole current clip, so callers clip to a shape first. Without colours nothing is
// drawn or counted.
void GraphicsContext::drawLinearGradient(const Gradient &g, Point a, Point b, unsigned options) {
    if (g.colors.empty()) return;
    cairo_pattern_t *p = cairo_pattern_create_linear(a.x, a.y, b.x, b.y);
    addStops(p, g, alpha_);
    cairo_save(cr_);
    // Without the extension options nothing is painted beyond the ends.
    if ((options & (kGradientDrawsBeforeStart | kGradientDrawsAfterEnd)) ==
        (kGradientDrawsBeforeStart | kGradientDrawsAfterEnd)) {
        cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    } else {
        cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
        // Clip to the band between the perpendiculars at the ends that are not extended.
        const double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
        // The band is a quadrilateral reaching 1e5 units to either side of the axis. For a =
        // (0,0), b = (100,0) and no options, from is 0 and to is 100, so it covers x from 0 to
        // 100. With a and b equal there is no direction, so no band is cut.
        if (len > 0) {
            const double ux = dx / len, uy = dy / len, far = 1e5;
            const double from = (options & kGradientDrawsBeforeStart) ? -far : 0;
            const double to = (options & kGradientDrawsAfterEnd) ? len + far : len;
            cairo_new_path(cr_);
            cairo_move_to(cr_, a.x + ux * from - uy * far, a.y + uy * from + ux * far);
            cairo_line_to(cr_, a.x + ux * to - uy * far, a.y + uy * to + ux * far);
            cairo_line_to(cr_, a.x + ux * to + uy * far, a.y + uy * to - ux * far);
            cairo_line_to(cr_, a.x + ux * from + uy * far, a.y + uy * from - ux * far);
            cairo_close_path(cr_);
            cairo_clip(cr_);
        }
    }
    cairo_set_source(cr_, p);
    cairo_paint(cr_);
    // Removes the band clip and the gradient source together, leaving the caller's clip as it was.
    cairo_restore(cr_);
    cairo_pattern_destroy(p);
    ++paints_;
}

void GraphicsContext::drawRadialGradient(const Gradient &g, Point c0, CGFloat r0, Point c1, CGFloat r1,
                                         unsigned options) {
    if (g.colors.empty()) return;
    cairo_pattern_t *p = cairo_pattern_create_radial(c0.x, c0.y, r0, c1.x, c1.y, r1);
    addStops(p, g, alpha_);
    cairo_pattern_set_extend(p, (options & kGradientDrawsAfterEnd) ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
    cairo_save(cr_);
    cairo_set_source(cr_, p);
    cairo_paint(cr_);
    cairo_restore(cr_);
    cairo_pattern_destroy(p);
    ++paints_;
}

void GraphicsContext::drawImage(const Rect &rect, const Image &image) {
    cairo_surface_t *s = image.surface();
    if (!s || rect.isEmpty()) return;
    const Rect r = rect.standardized();
    cairo_save(cr_);
    // Image space: the first row lands at the rectangle's largest y.
    cairo_translate(cr_, r.minX(), r.maxY());
    // The negative y factor makes image rows run downwards from maxY, which shows the picture
    // upright where y points up. A 100 pixel wide image in a 50 unit wide rectangle gets an x
    // factor of 0.5.
    cairo_scale(cr_, r.width() / image.pixelWidth(), -r.height() / image.pixelHeight());
    cairo_set_source_surface(cr_, s, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
    // Keeps the filter from blending edge pixels with transparency when scaling. The clip below
    // then stops the repeated edge from showing outside the rectangle.
    cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, 0, 0, image.pixelWidth(), image.pixelHeight());
    cairo_clip(cr_);
    cairo_paint_with_alpha(cr_, alpha_);
    cairo_restore(cr_);
    ++paints_;
}

// ---- current context and image contexts --------------------------------

namespace {
// t_contexts only borrows its pointers, so a pushed context must live until it is popped.
// t_imageContexts owns the contexts made by beginImageContext.
thread_local std::vector<GraphicsContext *> t_contexts;
thread_local std::vector<std::unique_ptr<GraphicsContext>> t_imageContexts;
} // namespace

GraphicsContext *currentContext() { return t_contexts.empty() ? nullptr : t_contexts.back(); }
void pushContext(GraphicsContext *ctx) { t_contexts.push_back(ctx); }
void popContext() {
    if (!t_contexts.empty()) t_contexts.pop_back();
}

// Starts a y-down context and makes it current until the matching endImageContext. Sizes round up
// and are at least one pixel: 10.2 units at scale 2 make 21 pixels.
void beginImageContext(Size size, bool opaque, CGFloat scale) {
    if (scale <= 0) scale = 1;
    const int w = std::max(1, static_cast<int>(std::ceil(size.width * scale)));
    const int h = std::max(1, static_cast<int>(std::ceil(size.height * scale)));
    cairo_surface_t *s = cairo_image_surface_create(opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, w, h);
    auto ctx = std::make_unique<GraphicsContext>(s, scale, false);
    cairo_surface_destroy(s); // the context holds it
    // The raw pointer stays valid after the move below, which transfers ownership without moving
    // the context.
    pushContext(ctx.get());
    t_imageContexts.push_back(std::move(ctx));
}

std::shared_ptr<Image> imageFromCurrentImageContext() {
    // Answers only while the innermost image context is also the current one; with another context
    // pushed over it the result is null.
    if (t_imageContexts.empty() || currentContext() != t_imageContexts.back().get()) return nullptr;
    return imageFromBitmapContext(*t_imageContexts.back());
}

// Image contexts nest, the last one begun ending first. The borrowed pointer is popped before its
// context is destroyed.
void endImageContext() {
    if (t_imageContexts.empty()) return;
    if (currentContext() == t_imageContexts.back().get()) popContext();
    t_imageContexts.pop_back();
}

// Unlike an image context, this one has y pointing up at scale 1, belongs to the caller and is not
// made current.
std::unique_ptr<GraphicsContext> makeBitmapContext(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    auto ctx = std::make_unique<GraphicsContext>(s, 1, true);
    cairo_surface_destroy(s);
    return ctx;
}

// Takes a copy, so drawing into ctx later does not change the image.
std::shared_ptr<Image> imageFromBitmapContext(const GraphicsContext &ctx) {
    cairo_surface_t *src = ctx.target();
    cairo_surface_flush(src);
    const int w = cairo_image_surface_get_width(src), h = cairo_image_surface_get_height(src);
    cairo_surface_t *copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t *cr = cairo_create(copy);
    cairo_set_source_surface(cr, src, 0, 0);
    // SOURCE replaces the pixels, alpha included, instead of blending them.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    return std::make_shared<Image>(copy, ctx.scale());
}

namespace {
// Below this many bytes the system call costs more than clearing the pixels.
constexpr size_t kMappedSurfaceBytes = 128 * 1024;

// munmap needs the length as well as the address, so both travel with the surface.
struct Mapping {
    void *pixels;
    size_t bytes;
};
const cairo_user_data_key_t kMappingKey{};

// cairo runs this when the last reference to the surface goes, so the pixels live exactly as long
// as it does.
void unmapPixels(void *data) {
    auto *m = static_cast<Mapping *>(data);
    munmap(m->pixels, m->bytes);
    delete m;
}
} // namespace

// Large surfaces get anonymous memory, which the system hands out already zeroed and backs with
// pages only once they are touched. At 4 bytes a pixel, 181 x 181 needs 131044 bytes and stays
// below the limit of 131072, while 182 x 182 is mapped. Bad sizes and failures go to cairo's own
// allocation.
cairo_surface_t *createClearImageSurface(int width, int height) {
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    if (width <= 0 || height <= 0 || stride <= 0 ||
        static_cast<size_t>(stride) * static_cast<size_t>(height) < kMappedSurfaceBytes)
        return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
    void *pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pixels == MAP_FAILED) return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_t *s =
        cairo_image_surface_create_for_data(static_cast<unsigned char *>(pixels), CAIRO_FORMAT_ARGB32, width, height,
                                            stride);
    auto *m = new Mapping{pixels, bytes};
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(s, &kMappingKey, m, unmapPixels) != CAIRO_STATUS_SUCCESS) {
        // The surface goes before the pixels it points to. The callback was not attached in either
        // failing case, so unmapping by hand happens once.
        cairo_surface_destroy(s);
        unmapPixels(m);
        return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    }
    return s;
}

} // namespace platform
