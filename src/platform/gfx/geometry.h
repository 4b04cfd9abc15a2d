// Geometry in single precision, as on the 32-bit tablet: points, sizes,
// rectangles (with the null and zero rectangles), edge insets, affine
// transforms and 3D transforms with perspective (m34).
#pragma once

#include <cmath>
#include <limits>
#include <string>

namespace platform {

using CGFloat = float;

struct Point {
    CGFloat x = 0, y = 0;
    bool operator==(const Point &o) const { return x == o.x && y == o.y; }
    bool operator!=(const Point &o) const { return !(*this == o); }
};

struct Size {
    CGFloat width = 0, height = 0;
    bool operator==(const Size &o) const { return width == o.width && height == o.height; }
    bool operator!=(const Size &o) const { return !(*this == o); }
};

struct Rect {
    Point origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) : origin{x, y}, size{w, h} {}
    constexpr Rect(Point o, Size s) : origin(o), size(s) {}

    static Rect zero() { return {}; }
    // The null rectangle: the result of intersecting rectangles that do not meet.
    static Rect null() {
        const CGFloat inf = std::numeric_limits<CGFloat>::infinity();
        return {inf, inf, 0, 0};
    }
    bool isNull() const { return std::isinf(origin.x) || std::isinf(origin.y); }
    bool isEmpty() const { return isNull() || size.width == 0 || size.height == 0; }

    CGFloat x() const { return origin.x; }
    CGFloat y() const { return origin.y; }
    CGFloat width() const { return size.width; }
    CGFloat height() const { return size.height; }
    // Edges of the standardized rectangle (negative sizes flipped).
    CGFloat minX() const { return size.width < 0 ? origin.x + size.width : origin.x; }
    CGFloat maxX() const { return size.width < 0 ? origin.x : origin.x + size.width; }
    CGFloat minY() const { return size.height < 0 ? origin.y + size.height : origin.y; }
    CGFloat maxY() const { return size.height < 0 ? origin.y : origin.y + size.height; }
    CGFloat midX() const { return (minX() + maxX()) / 2; }
    CGFloat midY() const { return (minY() + maxY()) / 2; }

    Rect standardized() const { return {minX(), minY(), std::fabs(size.width), std::fabs(size.height)}; }
    Rect offsetBy(CGFloat dx, CGFloat dy) const { return {origin.x + dx, origin.y + dy, size.width, size.height}; }
    Rect insetBy(CGFloat dx, CGFloat dy) const;
    Rect intersection(const Rect &o) const;   // null when they do not meet
    Rect unionWith(const Rect &o) const;      // a null side is ignored
    Rect integral() const;                    // smallest integer rectangle containing it
    bool contains(Point p) const;             // left and top edges inside, right and bottom outside
    bool intersects(const Rect &o) const { return !intersection(o).isNull(); }

    bool operator==(const Rect &o) const { return origin == o.origin && size == o.size; }
    bool operator!=(const Rect &o) const { return !(*this == o); }
};

struct EdgeInsets {
    CGFloat top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const EdgeInsets &o) const {
        return top == o.top && left == o.left && bottom == o.bottom && right == o.right;
    }
    Rect inset(const Rect &r) const {
        return {r.origin.x + left, r.origin.y + top, r.size.width - left - right, r.size.height - top - bottom};
    }
};

// x' = a x + c y + tx, y' = b x + d y + ty.
struct AffineTransform {
    CGFloat a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(CGFloat x, CGFloat y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform scale(CGFloat sx, CGFloat sy) { return {sx, 0, 0, sy, 0, 0}; }
    static AffineTransform rotation(CGFloat angle); // radians, counter-clockwise in y-up space

    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
    // this then t (points go through this first).
    AffineTransform concat(const AffineTransform &t) const;
    // The platform's CGAffineTransformTranslate/Scale/Rotate: the operation is
    // applied before this transform.
    AffineTransform translated(CGFloat x, CGFloat y) const { return translation(x, y).concat(*this); }
    AffineTransform scaled(CGFloat sx, CGFloat sy) const { return scale(sx, sy).concat(*this); }
    AffineTransform rotated(CGFloat angle) const { return rotation(angle).concat(*this); }
    AffineTransform inverted() const; // itself when not invertible

    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    Size apply(Size s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }
    Rect apply(const Rect &r) const; // the bounding box of the transformed rectangle

    bool operator==(const AffineTransform &o) const {
        return a == o.a && b == o.b && c == o.c && d == o.d && tx == o.tx && ty == o.ty;
    }
    bool operator!=(const AffineTransform &o) const { return !(*this == o); }
};

// A 4 x 4 transform on row vectors, as the platform's layers use:
// [x y z 1] * M. m34 = -1/distance gives perspective.
struct Transform3D {
    CGFloat m11 = 1, m12 = 0, m13 = 0, m14 = 0;
    CGFloat m21 = 0, m22 = 1, m23 = 0, m24 = 0;
    CGFloat m31 = 0, m32 = 0, m33 = 1, m34 = 0;
    CGFloat m41 = 0, m42 = 0, m43 = 0, m44 = 1;

    static Transform3D identity() { return {}; }
    static Transform3D translation(CGFloat x, CGFloat y, CGFloat z);
    static Transform3D scale(CGFloat x, CGFloat y, CGFloat z);
    static Transform3D rotation(CGFloat angle, CGFloat x, CGFloat y, CGFloat z);
    static Transform3D fromAffine(const AffineTransform &t);

    bool isIdentity() const { return *this == Transform3D(); }
    // Whether it maps the z = 0 plane as an affine transform does.
    bool isAffine() const;
    AffineTransform affine() const { return {m11, m12, m21, m22, m41, m42}; }
    // this then t.
    Transform3D concat(const Transform3D &t) const;
    Transform3D translated(CGFloat x, CGFloat y, CGFloat z) const { return translation(x, y, z).concat(*this); }
    Transform3D scaled(CGFloat x, CGFloat y, CGFloat z) const { return scale(x, y, z).concat(*this); }
    Transform3D rotated(CGFloat angle, CGFloat x, CGFloat y, CGFloat z) const {
        return rotation(angle, x, y, z).concat(*this);
    }
    // Projects a point of the z = 0 plane (divides by w).
    Point project(Point p) const;

    bool operator==(const Transform3D &o) const;
    bool operator!=(const Transform3D &o) const { return !(*this == o); }
};

std::string describe(const Rect &r); // "{{x, y}, {w, h}}"

} // namespace platform
