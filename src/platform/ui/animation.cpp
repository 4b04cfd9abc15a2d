#include "platform/ui/animation.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/ui/animation_internal.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(Animation, "CAAnimation", Object)
PLATFORM_DEFINE_CLASS_NAMED(PropertyAnimation, "CAPropertyAnimation", Animation)
PLATFORM_DEFINE_CLASS_NAMED(BasicAnimation, "CABasicAnimation", PropertyAnimation)
PLATFORM_DEFINE_CLASS_NAMED(KeyframeAnimation, "CAKeyframeAnimation", PropertyAnimation)
PLATFORM_DEFINE_CLASS_NAMED(AnimationGroup, "CAAnimationGroup", Animation)
PLATFORM_DEFINE_CLASS_NAMED(Transition, "CATransition", Animation)

namespace {
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Rises when every animation is dropped: notices posted before then are stale.
uint64_t g_generation = 0;
// Events closer than this to now are due (timer deadlines are whole nanoseconds).
constexpr double kEpsilon = 1e-6;
constexpr double kFrame = 1.0 / 60;
} // namespace

double currentMediaTime() {
    return std::chrono::duration<double>(RunLoop::main().clock().now().time_since_epoch()).count();
}

// ---- timing functions ---------------------------------------------------------

MediaTimingFunction MediaTimingFunction::named(std::string_view name) {
    if (name == "easeIn") return easeIn();
    if (name == "easeOut") return easeOut();
    if (name == "easeInEaseOut") return easeInEaseOut();
    if (name == "default") return defaultFunction();
    return linear();
}

Point MediaTimingFunction::controlPoint(int index) const {
    switch (index) {
    case 1: return {c1x_, c1y_};
    case 2: return {c2x_, c2y_};
    case 3: return {1, 1};
    default: return {0, 0};
    }
}

double MediaTimingFunction::evaluate(double t) const {
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    // x(u) and y(u) of the cubic through (0,0), c1, c2, (1,1).
    auto bez = [](double a, double b, double u) {
        const double v = 1 - u;
        return 3 * v * v * u * a + 3 * v * u * u * b + u * u * u;
    };
    auto dbez = [](double a, double b, double u) {
        const double v = 1 - u;
        return 3 * v * v * a + 6 * v * u * (b - a) + 3 * u * u * (1 - b);
    };
    // Newton's method from u = t, then bisection when it strays.
    double u = t;
    for (int i = 0; i < 8; ++i) {
        const double x = bez(c1x_, c2x_, u) - t;
        if (std::fabs(x) < 1e-7) return bez(c1y_, c2y_, u);
        const double d = dbez(c1x_, c2x_, u);
        if (std::fabs(d) < 1e-6) break;
        u -= x / d;
        if (u < 0 || u > 1) break;
    }
    double lo = 0, hi = 1;
    u = t;
    for (int i = 0; i < 60; ++i) {
        const double x = bez(c1x_, c2x_, u);
        if (std::fabs(x - t) < 1e-9) break;
        if (x < t) lo = u;
        else hi = u;
        u = (lo + hi) / 2;
    }
    return bez(c1y_, c2y_, u);
}

// ---- values along key paths ----------------------------------------------------

namespace {

// A 3D transform split into translation, scale, rotation (a unit quaternion
// w, x, y, z) and the perspective factor that the z column carries into w:
// rows 1-3 are scale x rotation, m_i4 = m_i3 x p, row 4 the translation.
struct Decomposed {
    double t[3] = {0, 0, 0};
    double s[3] = {1, 1, 1};
    double q[4] = {1, 0, 0, 0};
    double p = 0;
};

double row(const Transform3D &m, int r, int c) { return (&m.m11)[r * 4 + c]; }
CGFloat &at(Transform3D &m, int r, int c) { return (&m.m11)[r * 4 + c]; }

Decomposed decompose(const Transform3D &m) {
    Decomposed d;
    for (int i = 0; i < 3; ++i) d.t[i] = row(m, 3, i);
    double L[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) L[r][c] = row(m, r, c);
    const double col3 = L[0][2] * L[0][2] + L[1][2] * L[1][2] + L[2][2] * L[2][2];
    if (col3 > 0) d.p = (L[0][2] * row(m, 0, 3) + L[1][2] * row(m, 1, 3) + L[2][2] * row(m, 2, 3)) / col3;
    for (int r = 0; r < 3; ++r) {
        d.s[r] = std::sqrt(L[r][0] * L[r][0] + L[r][1] * L[r][1] + L[r][2] * L[r][2]);
        if (d.s[r] > 0) {
            for (int c = 0; c < 3; ++c) L[r][c] /= d.s[r];
        } else {
            for (int c = 0; c < 3; ++c) L[r][c] = r == c ? 1 : 0;
        }
    }
    const double det = L[0][0] * (L[1][1] * L[2][2] - L[1][2] * L[2][1]) -
                       L[0][1] * (L[1][0] * L[2][2] - L[1][2] * L[2][0]) +
                       L[0][2] * (L[1][0] * L[2][1] - L[1][1] * L[2][0]);
    if (det < 0) {
        d.s[0] = -d.s[0];
        for (int c = 0; c < 3; ++c) L[0][c] = -L[0][c];
    }
    // Rows map points (row vectors); C = L transposed acts on columns.
    auto C = [&](int r, int c) { return L[c][r]; };
    const double tr = C(0, 0) + C(1, 1) + C(2, 2);
    double w, x, y, z;
    if (tr > 0) {
        const double s = 0.5 / std::sqrt(tr + 1);
        w = 0.25 / s;
        x = (C(2, 1) - C(1, 2)) * s;
        y = (C(0, 2) - C(2, 0)) * s;
        z = (C(1, 0) - C(0, 1)) * s;
    } else if (C(0, 0) > C(1, 1) && C(0, 0) > C(2, 2)) {
        const double s = 2 * std::sqrt(std::max(0.0, 1 + C(0, 0) - C(1, 1) - C(2, 2)));
        w = (C(2, 1) - C(1, 2)) / s;
        x = 0.25 * s;
        y = (C(0, 1) + C(1, 0)) / s;
        z = (C(0, 2) + C(2, 0)) / s;
    } else if (C(1, 1) > C(2, 2)) {
        const double s = 2 * std::sqrt(std::max(0.0, 1 + C(1, 1) - C(0, 0) - C(2, 2)));
        w = (C(0, 2) - C(2, 0)) / s;
        x = (C(0, 1) + C(1, 0)) / s;
        y = 0.25 * s;
        z = (C(1, 2) + C(2, 1)) / s;
    } else {
        const double s = 2 * std::sqrt(std::max(0.0, 1 + C(2, 2) - C(0, 0) - C(1, 1)));
        w = (C(1, 0) - C(0, 1)) / s;
        x = (C(0, 2) + C(2, 0)) / s;
        y = (C(1, 2) + C(2, 1)) / s;
        z = 0.25 * s;
    }
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    if (n > 0) d.q[0] = w / n, d.q[1] = x / n, d.q[2] = y / n, d.q[3] = z / n;
    return d;
}

Transform3D compose(const Decomposed &d) {
    const double w = d.q[0], x = d.q[1], y = d.q[2], z = d.q[3];
    // Column form, then transposed into rows.
    const double C[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                            {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                            {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    Transform3D m;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) at(m, r, c) = static_cast<CGFloat>(d.s[r] * C[c][r]);
        at(m, r, 3) = static_cast<CGFloat>(row(m, r, 2) * d.p);
    }
    for (int i = 0; i < 3; ++i) at(m, 3, i) = static_cast<CGFloat>(d.t[i]);
    at(m, 3, 3) = 1;
    return m;
}

Transform3D interpolateTransform(const Transform3D &a, const Transform3D &b, double f) {
    if (f <= 0) return a;
    if (f >= 1) return b;
    const Decomposed A = decompose(a), B = decompose(b);
    Decomposed r;
    for (int i = 0; i < 3; ++i) {
        r.t[i] = A.t[i] + (B.t[i] - A.t[i]) * f;
        r.s[i] = A.s[i] + (B.s[i] - A.s[i]) * f;
    }
    r.p = A.p + (B.p - A.p) * f;
    // Spherical interpolation of the rotations, the short way round.
    double qb[4] = {B.q[0], B.q[1], B.q[2], B.q[3]};
    double dot = A.q[0] * qb[0] + A.q[1] * qb[1] + A.q[2] * qb[2] + A.q[3] * qb[3];
    if (dot < 0) {
        dot = -dot;
        for (double &v : qb) v = -v;
    }
    double ka = 1 - f, kb = f;
    if (dot < 0.9995) {
        const double om = std::acos(std::min(1.0, dot)), so = std::sin(om);
        ka = std::sin((1 - f) * om) / so;
        kb = std::sin(f * om) / so;
    }
    double n = 0;
    for (int i = 0; i < 4; ++i) {
        r.q[i] = ka * A.q[i] + kb * qb[i];
        n += r.q[i] * r.q[i];
    }
    n = std::sqrt(n);
    if (n > 0)
        for (double &v : r.q) v /= n;
    return compose(r);
}

// Replaces the rotation part of m by a rotation about one axis, keeping its
// scale, perspective and translation.
void setRotation(Transform3D &m, double angle, CGFloat x, CGFloat y, CGFloat z) {
    const Decomposed d = decompose(m);
    const Transform3D rot = Transform3D::rotation(static_cast<CGFloat>(angle), x, y, z);
    Transform3D out;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) at(out, r, c) = static_cast<CGFloat>(d.s[r] * row(rot, r, c));
        at(out, r, 3) = static_cast<CGFloat>(row(out, r, 2) * d.p);
    }
    for (int i = 0; i < 3; ++i) at(out, 3, i) = row(m, 3, i);
    at(out, 3, 3) = m.m44;
    m = out;
}

void setScaleRow(Transform3D &m, int r, double s) {
    const double l = std::sqrt(row(m, r, 0) * row(m, r, 0) + row(m, r, 1) * row(m, r, 1) + row(m, r, 2) * row(m, r, 2));
    if (l > 0) {
        for (int c = 0; c < 4; ++c) at(m, r, c) = static_cast<CGFloat>(row(m, r, c) * s / l);
    } else {
        for (int c = 0; c < 4; ++c) at(m, r, c) = static_cast<CGFloat>(c == r ? s : 0);
    }
}

double scaleOfRow(const Transform3D &m, int r) {
    return std::sqrt(row(m, r, 0) * row(m, r, 0) + row(m, r, 1) * row(m, r, 1) + row(m, r, 2) * row(m, r, 2));
}

bool number(const AnimValue &v, double &out) {
    if (auto *d = std::get_if<double>(&v)) return out = *d, true;
    return false;
}

bool vec2(const AnimValue &v, Point &out) {
    if (auto *p = std::get_if<Point>(&v)) return out = *p, true;
    if (auto *s = std::get_if<Size>(&v)) return out = {s->width, s->height}, true;
    return false;
}

Color colorOf(const std::optional<Color> &c) { return c ? *c : Color::clearColor(); }

// The component index of ".x", ".y", ".z" (or -1 for none).
int axisOf(std::string_view rest) {
    if (rest == ".x") return 0;
    if (rest == ".y") return 1;
    if (rest == ".z" || rest.empty()) return 2;
    return -1;
}

} // namespace

AnimValue readKeyPath(const LayerState &s, std::string_view k) {
    if (k == "position") return s.position;
    if (k == "position.x") return double(s.position.x);
    if (k == "position.y") return double(s.position.y);
    if (k == "bounds") return s.bounds;
    if (k == "bounds.origin") return s.bounds.origin;
    if (k == "bounds.size") return s.bounds.size;
    if (k == "bounds.size.width") return double(s.bounds.width());
    if (k == "bounds.size.height") return double(s.bounds.height());
    if (k == "anchorPoint") return s.anchorPoint;
    if (k == "opacity") return double(s.opacity);
    if (k == "cornerRadius") return double(s.cornerRadius);
    if (k == "borderWidth") return double(s.borderWidth);
    if (k == "shadowOpacity") return double(s.shadowOpacity);
    if (k == "shadowRadius") return double(s.shadowRadius);
    if (k == "shadowOffset") return s.shadowOffset;
    if (k == "backgroundColor") return colorOf(s.backgroundColor);
    if (k == "borderColor") return s.borderColor;
    if (k == "shadowColor") return s.shadowColor;
    if (k == "transform") return s.transform;
    if (k == "contents") return s.contents;
    if (k.substr(0, 10) != "transform.") return {};
    const std::string_view sub = k.substr(10);
    const Transform3D &m = s.transform;
    if (sub == "translation") return Point{m.m41, m.m42};
    if (sub.substr(0, 11) == "translation") {
        const int a = axisOf(sub.substr(11));
        return a < 0 ? AnimValue{} : AnimValue(double(row(m, 3, a)));
    }
    if (sub == "scale") return (scaleOfRow(m, 0) + scaleOfRow(m, 1) + scaleOfRow(m, 2)) / 3;
    if (sub.substr(0, 5) == "scale") {
        const int a = axisOf(sub.substr(5));
        return a < 0 ? AnimValue{} : AnimValue(scaleOfRow(m, a));
    }
    if (sub.substr(0, 8) == "rotation") {
        switch (axisOf(sub.substr(8))) {
        case 0: return double(std::atan2(m.m23, m.m22));
        case 1: return double(std::atan2(-m.m13, m.m11));
        case 2: return double(std::atan2(m.m12, m.m11));
        default: return {};
        }
    }
    return {};
}

void writeKeyPath(LayerState &s, std::string_view k, const AnimValue &v) {
    double n = 0;
    Point p;
    if (k == "position") {
        if (vec2(v, p)) s.position = p;
    } else if (k == "position.x") {
        if (number(v, n)) s.position.x = static_cast<CGFloat>(n);
    } else if (k == "position.y") {
        if (number(v, n)) s.position.y = static_cast<CGFloat>(n);
    } else if (k == "bounds") {
        if (auto *r = std::get_if<Rect>(&v)) s.bounds = *r;
    } else if (k == "bounds.origin") {
        if (vec2(v, p)) s.bounds.origin = p;
    } else if (k == "bounds.size") {
        if (vec2(v, p)) s.bounds.size = {p.x, p.y};
    } else if (k == "bounds.size.width") {
        if (number(v, n)) s.bounds.size.width = static_cast<CGFloat>(n);
    } else if (k == "bounds.size.height") {
        if (number(v, n)) s.bounds.size.height = static_cast<CGFloat>(n);
    } else if (k == "anchorPoint") {
        if (vec2(v, p)) s.anchorPoint = p;
    } else if (k == "opacity") {
        if (number(v, n)) s.opacity = static_cast<CGFloat>(std::clamp(n, 0.0, 1.0));
    } else if (k == "cornerRadius") {
        if (number(v, n)) s.cornerRadius = static_cast<CGFloat>(std::max(0.0, n));
    } else if (k == "borderWidth") {
        if (number(v, n)) s.borderWidth = static_cast<CGFloat>(std::max(0.0, n));
    } else if (k == "shadowOpacity") {
        if (number(v, n)) s.shadowOpacity = static_cast<CGFloat>(std::clamp(n, 0.0, 1.0));
    } else if (k == "shadowRadius") {
        if (number(v, n)) s.shadowRadius = static_cast<CGFloat>(std::max(0.0, n));
    } else if (k == "shadowOffset") {
        if (vec2(v, p)) s.shadowOffset = {p.x, p.y};
    } else if (k == "backgroundColor" || k == "borderColor" || k == "shadowColor") {
        if (auto *c = std::get_if<Color>(&v)) {
            if (k == "backgroundColor") s.backgroundColor = *c;
            else if (k == "borderColor") s.borderColor = *c;
            else s.shadowColor = *c;
        }
    } else if (k == "transform") {
        if (auto *t = std::get_if<Transform3D>(&v)) s.transform = *t;
    } else if (k == "contents") {
        if (auto *img = std::get_if<ImagePtr>(&v)) {
            s.contents = *img;
            s.contentsBefore = nullptr;
            s.contentsProgress = 1;
        }
    } else if (k.substr(0, 10) == "transform.") {
        const std::string_view sub = k.substr(10);
        Transform3D &m = s.transform;
        if (sub == "translation") {
            if (vec2(v, p)) m.m41 = p.x, m.m42 = p.y;
        } else if (sub.substr(0, 11) == "translation") {
            const int a = axisOf(sub.substr(11));
            if (a >= 0 && number(v, n)) at(m, 3, a) = static_cast<CGFloat>(n);
        } else if (sub == "scale") {
            if (number(v, n))
                for (int r = 0; r < 3; ++r) setScaleRow(m, r, n);
        } else if (sub.substr(0, 5) == "scale") {
            const int a = axisOf(sub.substr(5));
            if (a >= 0 && number(v, n)) setScaleRow(m, a, n);
        } else if (sub.substr(0, 8) == "rotation") {
            const int a = axisOf(sub.substr(8));
            if (a >= 0 && number(v, n)) setRotation(m, n, a == 0, a == 1, a == 2);
        }
    }
}

AnimValue interpolate(const AnimValue &a, const AnimValue &b, double t) {
    auto mix = [t](double x, double y) { return x + (y - x) * t; };
    auto mixf = [&](CGFloat x, CGFloat y) { return static_cast<CGFloat>(mix(x, y)); };
    if (std::holds_alternative<std::monostate>(a)) return b;
    if (std::holds_alternative<std::monostate>(b)) return a;
    double x, y;
    if (number(a, x) && number(b, y)) return mix(x, y);
    Point pa, pb;
    if (vec2(a, pa) && vec2(b, pb)) {
        const Point r{mixf(pa.x, pb.x), mixf(pa.y, pb.y)};
        if (std::holds_alternative<Size>(b)) return Size{r.x, r.y};
        return r;
    }
    if (auto *ra = std::get_if<Rect>(&a))
        if (auto *rb = std::get_if<Rect>(&b))
            return Rect{mixf(ra->x(), rb->x()), mixf(ra->y(), rb->y()), mixf(ra->width(), rb->width()),
                        mixf(ra->height(), rb->height())};
    if (auto *ta = std::get_if<Transform3D>(&a))
        if (auto *tb = std::get_if<Transform3D>(&b)) return interpolateTransform(*ta, *tb, t);
    if (auto *ca = std::get_if<Color>(&a))
        if (auto *cb = std::get_if<Color>(&b))
            return Color::rgba(static_cast<float>(mix(ca->red(), cb->red())), static_cast<float>(mix(ca->green(), cb->green())),
                               static_cast<float>(mix(ca->blue(), cb->blue())),
                               static_cast<float>(mix(ca->alpha(), cb->alpha())));
    return t < 1 ? a : b;
}

namespace {
// Writes the value at fraction t between a and b along a key path; two
// pictures show as a cross-fade between them.
void writeBetween(LayerState &s, std::string_view k, const AnimValue &a, const AnimValue &b, double t) {
    const auto *from = std::get_if<ImagePtr>(&a);
    const auto *to = std::get_if<ImagePtr>(&b);
    if (k != "contents" || !from || !to || t <= 0 || t >= 1) {
        writeKeyPath(s, k, interpolate(a, b, t));
        return;
    }
    s.contents = *to;
    s.contentsBefore = *from;
    s.contentsProgress = static_cast<float>(t);
}

AnimValue addValues(const AnimValue &a, const AnimValue &b) {
    double x, y;
    if (number(a, x) && number(b, y)) return x + y;
    Point pa, pb;
    if (vec2(a, pa) && vec2(b, pb)) {
        const Point r{pa.x + pb.x, pa.y + pb.y};
        if (std::holds_alternative<Size>(a)) return Size{r.x, r.y};
        return r;
    }
    if (auto *ta = std::get_if<Transform3D>(&a))
        if (auto *tb = std::get_if<Transform3D>(&b)) return tb->concat(*ta);
    return a;
}
} // namespace

// ---- animations ---------------------------------------------------------------

void AnimationDelegate::animationDidStart(Animation &) {}
void AnimationDelegate::animationDidStop(Animation &, bool) {}

Animation::Animation() = default;
Animation::~Animation() = default;

void Animation::setValue(const std::string &key, const Value &value) {
    if (value.isNil()) values_.erase(key);
    else values_[key] = value;
}

Value Animation::valueForKey(const std::string &key) const {
    auto it = values_.find(key);
    return it == values_.end() ? Value() : it->second;
}

double Animation::activeDuration() const { return effectiveDuration() * (repeatCount_ > 0 ? repeatCount_ : 1); }

bool Animation::evaluate(double t, LayerState &state, const LayerState &model) const {
    const double dur = effectiveDuration(), active = activeDuration();
    // Times within a nanosecond of the begin or the end count as them (a
    // group's time minus a begin time is rarely exact).
    constexpr double kSlack = 1e-9;
    double local;
    if (t < -kSlack) {
        if (fillMode_ != FillMode::Backwards && fillMode_ != FillMode::Both) return false;
        local = 0;
    } else if (t > active + kSlack) {
        if (fillMode_ != FillMode::Forwards && fillMode_ != FillMode::Both) return false;
        local = active - dur * (std::ceil(active / dur) - 1);
    } else if (t >= active - kSlack) {
        local = active - dur * (std::ceil(active / dur) - 1);
    } else if (t <= 0) {
        local = 0;
    } else {
        local = std::fmod(t, dur);
    }
    const double f = std::clamp(local / dur, 0.0, 1.0);
    applyProgress(timing_ ? timing_->evaluate(f) : f, local, state, model);
    return true;
}

void Animation::applyProgress(double, double, LayerState &, const LayerState &) const {}

void BasicAnimation::applyProgress(double p, double, LayerState &state, const LayerState &model) const {
    const std::string &k = keyPath();
    const bool hasBy = !std::holds_alternative<std::monostate>(by_);
    AnimValue from = from_, to = to_;
    if (std::holds_alternative<std::monostate>(from)) {
        from = readKeyPath(model, k);
        if (std::holds_alternative<std::monostate>(to) && hasBy) to = addValues(from, by_);
        else if (std::holds_alternative<std::monostate>(to)) to = from;
    } else if (std::holds_alternative<std::monostate>(to)) {
        to = hasBy ? addValues(from, by_) : readKeyPath(model, k);
    }
    writeBetween(state, k, from, to, p);
}

void KeyframeAnimation::setPath(std::optional<Path> p) {
    path_ = std::move(p);
    segments_.clear();
    if (!path_) return;
    // The path's elements as cairo keeps them: quadratic curves and arcs come
    // back as cubic curves with the same shape and parameter.
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t *cr = cairo_create(s);
    path_->replay(cr);
    cairo_path_t *path = cairo_copy_path(cr);
    Point current, start;
    for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
        const cairo_path_data_t *d = &path->data[i];
        auto pt = [&](int k) {
            return Point{static_cast<CGFloat>(d[k].point.x), static_cast<CGFloat>(d[k].point.y)};
        };
        switch (d->header.type) {
        case CAIRO_PATH_MOVE_TO: current = start = pt(1); break;
        case CAIRO_PATH_LINE_TO: segments_.push_back({1, {current, pt(1), {}, {}}}), current = pt(1); break;
        case CAIRO_PATH_CURVE_TO: segments_.push_back({3, {current, pt(1), pt(2), pt(3)}}), current = pt(3); break;
        case CAIRO_PATH_CLOSE_PATH:
            if (current != start) segments_.push_back({1, {current, start, {}, {}}});
            current = start;
            break;
        }
    }
    cairo_path_destroy(path);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

void KeyframeAnimation::applyProgress(double p, double, LayerState &state, const LayerState &) const {
    const size_t n = path_ ? segments_.size() : (values_.empty() ? 0 : values_.size() - 1);
    if (!path_ && values_.size() == 1) {
        writeKeyPath(state, keyPath(), values_[0]);
        return;
    }
    if (n == 0) return;
    // The segment at p, and the fraction into it.
    size_t i = 0;
    double f;
    if (keyTimes_.size() == n + 1) {
        while (i + 1 < n && p >= keyTimes_[i + 1]) ++i;
        const double span = keyTimes_[i + 1] - keyTimes_[i];
        f = span > 0 ? (p - keyTimes_[i]) / span : 1;
    } else {
        const double x = p * static_cast<double>(n);
        i = std::min(n - 1, static_cast<size_t>(std::max(0.0, std::floor(x))));
        f = x - static_cast<double>(i);
    }
    f = std::clamp(f, 0.0, 1.0);
    if (i < timings_.size()) f = timings_[i].evaluate(f);
    if (path_) {
        const Segment &s = segments_[i];
        Point q;
        if (s.kind == 1) {
            q = {static_cast<CGFloat>(s.p[0].x + (s.p[1].x - s.p[0].x) * f),
                 static_cast<CGFloat>(s.p[0].y + (s.p[1].y - s.p[0].y) * f)};
        } else {
            const double u = 1 - f;
            const double a = u * u * u, b = 3 * u * u * f, c = 3 * u * f * f, d = f * f * f;
            q = {static_cast<CGFloat>(a * s.p[0].x + b * s.p[1].x + c * s.p[2].x + d * s.p[3].x),
                 static_cast<CGFloat>(a * s.p[0].y + b * s.p[1].y + c * s.p[2].y + d * s.p[3].y)};
        }
        writeKeyPath(state, keyPath(), q);
    } else if (mode_ == CalculationMode::Discrete) {
        writeKeyPath(state, keyPath(), values_[std::min(values_.size() - 1, static_cast<size_t>(p * values_.size()))]);
    } else {
        writeBetween(state, keyPath(), values_[i], values_[i + 1], f);
    }
}

void AnimationGroup::applyProgress(double p, double, LayerState &state, const LayerState &model) const {
    // The group's timing warps the time its animations see.
    const double t = p * effectiveDuration();
    for (const auto &a : animations_)
        if (a) a->evaluate(t - a->beginTime(), state, model);
}

// ---- transactions ---------------------------------------------------------------

namespace {
struct TransactionFrame {
    std::optional<double> duration;
    std::optional<bool> disableActions;
    std::optional<MediaTimingFunction> timing;
};
std::vector<TransactionFrame> &transactions() {
    static std::vector<TransactionFrame> stack;
    return stack;
}
} // namespace

void Transaction::begin() { transactions().emplace_back(); }
void Transaction::commit() {
    if (!transactions().empty()) transactions().pop_back();
}
void Transaction::setAnimationDuration(double s) {
    if (!transactions().empty()) transactions().back().duration = s;
}
void Transaction::setDisableActions(bool d) {
    if (!transactions().empty()) transactions().back().disableActions = d;
}
void Transaction::setAnimationTimingFunction(MediaTimingFunction f) {
    if (!transactions().empty()) transactions().back().timing = f;
}
bool Transaction::disableActions() {
    for (auto it = transactions().rbegin(); it != transactions().rend(); ++it)
        if (it->disableActions) return *it->disableActions;
    return false;
}
std::optional<double> Transaction::animationDuration() {
    for (auto it = transactions().rbegin(); it != transactions().rend(); ++it)
        if (it->duration) return it->duration;
    return std::nullopt;
}
std::optional<MediaTimingFunction> Transaction::animationTimingFunction() {
    for (auto it = transactions().rbegin(); it != transactions().rend(); ++it)
        if (it->timing) return it->timing;
    return std::nullopt;
}

// ---- view animation groups ----------------------------------------------------

void ViewAnimationGroup::recordStopped(bool finished) {
    --pending_;
    if (!finished) allFinished_ = false;
    if (committed_ && pending_ <= 0) finish();
}

void ViewAnimationGroup::commit() {
    committed_ = true;
    if (pending_ > 0) return;
    // Nothing was animated: the completion runs at the next turn.
    RunLoop::main().post([self = shared_from_this(), gen = g_generation] {
        if (gen == g_generation) self->finish();
    });
}

void ViewAnimationGroup::finish() {
    if (done_) return;
    done_ = true;
    const bool finished = allFinished_;
    if (auto done = std::move(completion)) done(finished);
    if (delegate && didStopSelector) {
        const auto keep = std::move(delegate);
        const std::string &sel = didStopSelector.name();
        const auto args = std::count(sel.begin(), sel.end(), ':');
        if (args == 0) keep->perform(didStopSelector);
        else if (args == 1) keep->perform(didStopSelector, Value(name));
        else if (args == 2) keep->perform(didStopSelector, Value(Array{Value(name), Value(finished)}));
        else keep->perform(didStopSelector, Value(Array{Value(name), Value(finished), context}));
    }
    delegate.reset();
}

// ---- the engine -----------------------------------------------------------------

AnimationEngine &AnimationEngine::shared() {
    static AnimationEngine *engine = new AnimationEngine; // lives as long as the process
    return *engine;
}

namespace {
uint64_t g_turn = 1;
bool g_turnMarkPending = false;
} // namespace

uint64_t AnimationEngine::currentTurn() { return g_turn; }

void AnimationEngine::noteInsertion() {
    if (g_turnMarkPending) return;
    g_turnMarkPending = true;
    RunLoop::main().post([] {
        ++g_turn;
        g_turnMarkPending = false;
    });
}

void AnimationEngine::watch(Layer &layer) {
    if (layer.inEngine_) return;
    layer.inEngine_ = true;
    layers_.push_back(std::static_pointer_cast<Layer>(layer.shared_from_this()));
}

void AnimationEngine::wakeAt(double t) {
    RunLoop &loop = RunLoop::main();
    if (timer_ && loop.hasTimer(timer_)) {
        if (timerAt_ <= t) return;
        loop.cancelTimer(timer_);
    }
    timerAt_ = t;
    timer_ = loop.addTimer(seconds(std::max(0.0, t - currentMediaTime())), false, [this] {
        timer_ = 0;
        tick();
    });
}

void AnimationEngine::tellStart(const AnimationPtr &anim) {
    if (anim->viewGroup_) return;
    std::weak_ptr<Object> d = anim->delegate();
    tell<AnimationDelegate>(d, Selector("animationDidStart:"), [&](AnimationDelegate &x) { x.animationDidStart(*anim); });
}

void AnimationEngine::tellStop(const AnimationPtr &anim, bool finished) {
    if (auto g = anim->viewGroup_) {
        anim->viewGroup_.reset();
        g->recordStopped(finished);
        return;
    }
    std::weak_ptr<Object> d = anim->delegate();
    tell<AnimationDelegate>(d, Selector("animationDidStop:finished:"),
                            [&](AnimationDelegate &x) { x.animationDidStop(*anim, finished); });
}

void AnimationEngine::tellStopLater(const AnimationPtr &anim) {
    RunLoop::main().post([anim, gen = g_generation] {
        if (gen == g_generation) tellStop(anim, false);
    });
}

void AnimationEngine::tick() {
    const double now = currentMediaTime();
    struct Note {
        double time;
        size_t order;
        bool start;
        AnimationPtr anim;
    };
    std::vector<Note> notes;
    double next = kInfinity;
    bool active = false;
    std::vector<std::weak_ptr<Layer>> keep;
    for (const auto &weak : std::vector<std::weak_ptr<Layer>>(layers_)) {
        auto layer = weak.lock();
        if (!layer) continue;
        auto &recs = layer->animations_;
        for (size_t i = 0; i < recs.size();) {
            auto &r = recs[i];
            if (!r.started) {
                if (now + kEpsilon >= r.begin) {
                    r.started = true;
                    notes.push_back({r.begin, notes.size(), true, r.animation});
                } else {
                    next = std::min(next, r.begin);
                }
            }
            bool erase = false;
            if (r.started && !r.ended) {
                if (now + kEpsilon >= r.end) {
                    r.ended = true;
                    notes.push_back({r.end, notes.size(), false, r.animation});
                    erase = r.animation->isRemovedOnCompletion();
                } else {
                    active = true;
                    next = std::min(next, r.end);
                }
            }
            if (erase) recs.erase(recs.begin() + static_cast<long>(i));
            else ++i;
        }
        if (recs.empty()) layer->inEngine_ = false;
        else keep.push_back(layer);
        if (!notes.empty() || active) layer->presentationTime_ = -1;
    }
    layers_ = std::move(keep);
    if (active || !notes.empty()) Layer::noteChange();
    std::stable_sort(notes.begin(), notes.end(),
                     [](const Note &a, const Note &b) { return a.time != b.time ? a.time < b.time : a.order < b.order; });
    for (const Note &n : notes) {
        if (n.start) tellStart(n.anim);
        else tellStop(n.anim, true);
    }
    if (active) next = std::min(next, now + kFrame);
    if (next < kInfinity) wakeAt(next);
}

std::vector<RunningAnimation> AnimationEngine::running() const {
    std::vector<RunningAnimation> out;
    for (const auto &weak : layers_)
        if (auto l = weak.lock())
            for (const auto &r : l->animations_)
                if (!r.ended) out.push_back({l, r.key, r.animation});
    return out;
}

void AnimationEngine::dropAll() {
    ++g_generation;
    for (const auto &weak : layers_)
        if (auto l = weak.lock()) {
            l->animations_.clear();
            l->inEngine_ = false;
            l->presentationTime_ = -1;
        }
    layers_.clear();
    if (timer_) RunLoop::main().cancelTimer(timer_);
    timer_ = 0;
    transactions().clear();
}

std::vector<RunningAnimation> runningAnimations() { return AnimationEngine::shared().running(); }
void dropAllAnimations() { AnimationEngine::shared().dropAll(); }

// ---- layers' animations ---------------------------------------------------------

void Layer::addAnimation(const std::shared_ptr<Animation> &anim, const std::string &key) {
    checkMainThread("Layer::addAnimation");
    if (!anim) return;
    ImagePtr before;
    // A transition starts from the layer's picture, or from nothing on a
    // layer that entered the tree in this turn of the run loop or lies
    // outside every window (nothing of it was on screen: a page still being
    // made fades in as it is put in place).
    if (dynamic_cast<const Transition *>(anim.get()) && insertedTurn_ != AnimationEngine::currentTurn()) {
        const Layer *root = this;
        while (auto up = root->superlayer()) root = up.get();
        if (dynamic_cast<const Window *>(root->delegate()))
            before = renderLayerPicture(*this, Screen::mainScreen()->scale());
    }
    insertRecord(anim, key, std::move(before));
}

void AnimationEngine::addTransition(Layer &layer, const std::shared_ptr<Transition> &t, const std::string &key,
                                    ImagePtr before) {
    layer.insertRecord(t, key, std::move(before));
}

void Layer::insertRecord(const std::shared_ptr<Animation> &anim, const std::string &key, ImagePtr before) {
    // Whatever the key held goes first; a record of the same view animation
    // replaced by a later change counts for nothing.
    if (!key.empty())
        for (size_t i = 0; i < animations_.size(); ++i)
            if (animations_[i].key == key) {
                const auto &old = animations_[i].animation;
                const bool sameGroup = old->viewGroup_ && old->viewGroup_ == anim->viewGroup_;
                if (sameGroup) {
                    old->viewGroup_->recordDropped();
                    old->viewGroup_.reset();
                }
                removeRecordAt(i, !sameGroup);
                break;
            }
    const double now = currentMediaTime();
    AnimationRecord r;
    r.key = key;
    r.animation = anim;
    r.begin = anim->beginTime() > 0 ? anim->beginTime() : now;
    r.end = r.begin + anim->activeDuration();
    r.before = std::move(before);
    animations_.push_back(std::move(r));
    presentationTime_ = -1;
    noteChange();
    AnimationEngine &engine = AnimationEngine::shared();
    engine.watch(*this);
    engine.wakeAt(std::min(now, animations_.back().begin));
}

void Layer::removeRecordAt(size_t index, bool tell) {
    AnimationRecord r = std::move(animations_[index]);
    animations_.erase(animations_.begin() + static_cast<long>(index));
    presentationTime_ = -1;
    noteChange();
    if (tell && !r.ended) AnimationEngine::tellStopLater(r.animation);
}

std::shared_ptr<Animation> Layer::animationForKey(const std::string &key) const {
    if (key.empty()) return nullptr;
    for (const auto &r : animations_)
        if (r.key == key) return r.animation;
    return nullptr;
}

void Layer::removeAnimationForKey(const std::string &key) {
    checkMainThread("Layer::removeAnimationForKey");
    if (key.empty()) return;
    for (size_t i = 0; i < animations_.size(); ++i)
        if (animations_[i].key == key) return removeRecordAt(i, true);
}

void Layer::removeAllAnimations() {
    checkMainThread("Layer::removeAllAnimations");
    while (!animations_.empty()) removeRecordAt(0, true);
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> out;
    for (const auto &r : animations_)
        if (!r.key.empty()) out.push_back(r.key);
    return out;
}

const LayerState &Layer::presentationState() const {
    if (animations_.empty()) return model_;
    const double now = currentMediaTime();
    const uint64_t stamp = changeStamp();
    if (now == presentationTime_ && stamp == presentationStamp_) return presentation_;
    presentation_ = model_;
    for (const auto &r : animations_)
        if (!dynamic_cast<const Transition *>(r.animation.get())) r.animation->evaluate(now - r.begin, presentation_, model_);
    presentationTime_ = now;
    presentationStamp_ = stamp;
    return presentation_;
}

std::optional<Layer::TransitionFrame> Layer::activeTransition() const {
    if (animations_.empty()) return std::nullopt;
    const double now = currentMediaTime();
    for (auto it = animations_.rbegin(); it != animations_.rend(); ++it) {
        const auto *t = dynamic_cast<const Transition *>(it->animation.get());
        if (!t || now < it->begin || now > it->end) continue;
        const double f = std::clamp((now - it->begin) / t->effectiveDuration(), 0.0, 1.0);
        return TransitionFrame{t, it->before, t->timingFunction() ? t->timingFunction()->evaluate(f) : f};
    }
    return std::nullopt;
}

bool Layer::blocksInteraction() const {
    if (animations_.empty()) return false;
    const double now = currentMediaTime();
    for (const auto &r : animations_)
        if (r.animation->blocksInteraction_ && !r.ended && now < r.end) return true;
    return false;
}

} // namespace platform
