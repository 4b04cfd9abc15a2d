/*
 * Computes rectangle, 2D affine and 4 x 4 transform results in single precision. Rectangle
 * operations work from the minX/maxX edges, so a negative size gives the same answer as its
 * standardized form, and they test for the null rectangle first because its infinite origin would
 * spoil the sums. Transforms treat points as row vectors, so concat multiplies with the receiver
 * on the left and the receiver acts first. The functions keep no state and leave their operands
 * unchanged.
 */
#include "platform/gfx/geometry.h"

#include <algorithm>
#include <cstdio>

namespace platform {

Rect Rect::insetBy(CGFloat dx, CGFloat dy) const {
    if (isNull()) return *this;
    Rect r = standardized();
    r.origin.x += dx;
    r.origin.y += dy;
    r.size.width -= 2 * dx;
    r.size.height -= 2 * dy;
    // Only a negative size becomes null: a width of 10 inset by 5 leaves an empty rectangle of
    // width 0, inset by 6 it gives null.
    if (r.size.width < 0 || r.size.height < 0) return null();
    return r;
}

Rect Rect::intersection(const Rect &o) const {
    if (isNull() || o.isNull()) return null();
    const CGFloat x0 = std::max(minX(), o.minX()), x1 = std::min(maxX(), o.maxX());
    const CGFloat y0 = std::max(minY(), o.minY()), y1 = std::min(maxY(), o.maxY());
    // Strict comparison, so rectangles that only touch do meet: 0..10 and 10..20 give width 0 at x
    // = 10, which is not null.
    if (x1 < x0 || y1 < y0) return null();
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::unionWith(const Rect &o) const {
    if (isNull()) return o.standardized();
    if (o.isNull()) return standardized();
    const CGFloat x0 = std::min(minX(), o.minX()), x1 = std::max(maxX(), o.maxX());
    const CGFloat y0 = std::min(minY(), o.minY()), y1 = std::max(maxY(), o.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::integral() const {
    if (isNull()) return *this;
    // Rounds the edges, not the size: x = 0.5 with width 1 spans 0.5..1.5 and becomes 0..2, width
    // 2.
    const CGFloat x0 = std::floor(minX()), y0 = std::floor(minY());
    const CGFloat x1 = std::ceil(maxX()), y1 = std::ceil(maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

bool Rect::contains(Point p) const {
    if (isNull()) return false;
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

AffineTransform AffineTransform::rotation(CGFloat angle) {
    const CGFloat c = std::cos(angle), s = std::sin(angle);
    return {c, s, -s, c, 0, 0};
}

AffineTransform AffineTransform::concat(const AffineTransform &t) const {
    // The receiver's translation passes through t's linear part: a move by 10 followed by a scale
    // of 2 gives tx = 20, the other order gives 10.
    return {a * t.a + b * t.c,         a * t.b + b * t.d,         c * t.a + d * t.c,
            c * t.b + d * t.d,         tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

AffineTransform AffineTransform::inverted() const {
    const CGFloat det = a * d - b * c;
    if (det == 0) return *this;
    // The translation is undone after the linear part: scale 2 with tx = 10 has det 4 and gives tx
    // = -20 / 4 = -5, since x = x' / 2 - 5.
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

Rect AffineTransform::apply(const Rect &r) const {
    if (r.isNull()) return r;
    const Rect s = r.standardized();
    // All four corners are needed, since after a rotation or skew any of them can be the extreme
    // one.
    const Point p[4] = {apply(Point{s.minX(), s.minY()}), apply(Point{s.maxX(), s.minY()}),
                        apply(Point{s.minX(), s.maxY()}), apply(Point{s.maxX(), s.maxY()})};
    CGFloat x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const Point &q : p) {
        x0 = std::min(x0, q.x);
        x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y);
        y1 = std::max(y1, q.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

Transform3D Transform3D::translation(CGFloat x, CGFloat y, CGFloat z) {
    Transform3D t;
    t.m41 = x;
    t.m42 = y;
    t.m43 = z;
    return t;
}

Transform3D Transform3D::scale(CGFloat x, CGFloat y, CGFloat z) {
    Transform3D t;
    t.m11 = x;
    t.m22 = y;
    t.m33 = z;
    return t;
}

Transform3D Transform3D::rotation(CGFloat angle, CGFloat x, CGFloat y, CGFloat z) {
    const CGFloat len = std::sqrt(x * x + y * y + z * z);
    // An axis of length 0 has no direction; the identity comes back instead of a division by zero.
    if (len == 0) return {};
    x /= len, y /= len, z /= len;
    const CGFloat c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    Transform3D r;
    // Axis-angle formula for row vectors; the axis (0, 0, 1) gives m12 = s and m21 = -s, matching
    // AffineTransform::rotation.
    r.m11 = t * x * x + c;
    r.m12 = t * x * y + z * s;
    r.m13 = t * x * z - y * s;
    r.m21 = t * x * y - z * s;
    r.m22 = t * y * y + c;
    r.m23 = t * y * z + x * s;
    r.m31 = t * x * z + y * s;
    r.m32 = t * y * z - x * s;
    r.m33 = t * z * z + c;
    return r;
}

Transform3D Transform3D::fromAffine(const AffineTransform &a) {
    Transform3D t;
    t.m11 = a.a;
    t.m12 = a.b;
    t.m21 = a.c;
    t.m22 = a.d;
    t.m41 = a.tx;
    t.m42 = a.ty;
    return t;
}

bool Transform3D::isAffine() const {
    // These are the ten entries that affine() drops, so that conversion loses nothing only when
    // this holds. The comparisons are exact.
    return m13 == 0 && m14 == 0 && m23 == 0 && m24 == 0 && m31 == 0 && m32 == 0 && m33 == 1 && m34 == 0 &&
           m43 == 0 && m44 == 1;
}

Transform3D Transform3D::concat(const Transform3D &b) const {
    // Walks the sixteen fields as one row-major array, so they must stay declared in the order m11
    // to m44 with nothing between them.
    const CGFloat *x = &m11;
    const CGFloat *y = &b.m11;
    Transform3D r;
    CGFloat *o = &r.m11;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            CGFloat s = 0;
            for (int k = 0; k < 4; ++k) s += x[i * 4 + k] * y[k * 4 + j];
            o[i * 4 + j] = s;
        }
    return r;
}

Point Transform3D::project(Point p) const {
    const CGFloat X = p.x * m11 + p.y * m21 + m41;
    const CGFloat Y = p.x * m12 + p.y * m22 + m42;
    // With z = 0 the third row drops out, so m34 alone changes nothing here; perspective shows
    // once concat has carried it into m14 or m24, as after a rotation about y.
    const CGFloat W = p.x * m14 + p.y * m24 + m44;
    if (W == 0) return {X, Y};
    return {X / W, Y / W};
}

bool Transform3D::operator==(const Transform3D &o) const {
    const CGFloat *x = &m11;
    const CGFloat *y = &o.m11;
    for (int i = 0; i < 16; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

std::string describe(const Rect &r) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "{{%g, %g}, {%g, %g}}", r.origin.x, r.origin.y, r.size.width, r.size.height);
    return buf;
}

} // namespace platform
