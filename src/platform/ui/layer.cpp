/*
 * Keeps the layer tree and each layer's model values, and records changes for whoever composes the
 * picture. Most setters store a value and raise two counters through noteChange; on a layer
 * without a delegate, the animatable ones also add an animation when the transaction has a
 * duration. Contents of unchanged pixel size take a shorter path: one counter rises and the layer
 * is queued for takeContentsChanges. A layer owns its sublayers, which hold a weak link back.
 * Geometry passes through anchor point, transform and position.
 */
#include "platform/ui/layer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/foundation/run_loop.h"
#include "platform/ui/animation_internal.h"
#include "platform/ui/compositor.h"

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(Layer, "CALayer", Object)
PLATFORM_DEFINE_CLASS_NAMED(ShapeLayer, "CAShapeLayer", Layer)

void checkMainThread(const char *call) {
#ifdef PLATFORM_UI_THREAD_CHECKS
    // Built in only with PLATFORM_UI_THREAD_CHECKS. The layer tree and the queue of contents
    // changes have no lock, so a call from another thread aborts here instead of racing with the
    // main one.
    if (!RunLoop::isMainThread()) {
        std::fprintf(stderr, "%s called off the main thread\n", call);
        std::abort();
    }
#else
    (void)call;
#endif
}

namespace {
// Relaxed order is enough for counters that only say something changed; they do not publish other
// data between threads.
std::atomic<uint64_t> g_changeStamp{1};
std::atomic<uint64_t> g_structureStamp{1};
// The layers whose pictures changed since the window last took them (main
// thread); a few at most, so a run without a window keeps no more.
constexpr size_t kMaxContentsChanges = 8;
// Weak, so that waiting in the queue does not keep a removed layer alive.
std::vector<std::weak_ptr<Layer>> g_contentsChanges;
// Set when the queue ran full and was dropped; it stays set until takeContentsChanges reports it.
bool g_contentsChangesOverflowed = false;
} // namespace

uint64_t Layer::changeStamp() { return g_changeStamp.load(std::memory_order_relaxed); }
uint64_t Layer::structureStamp() { return g_structureStamp.load(std::memory_order_relaxed); }
void Layer::noteChange() {
    g_changeStamp.fetch_add(1, std::memory_order_relaxed);
    g_structureStamp.fetch_add(1, std::memory_order_relaxed);
}

// Hands over the queued layers and starts a new round. False means the queue overflowed: layers is
// then free of the dropped entries and cannot be taken as the full set of changes.
bool Layer::takeContentsChanges(std::vector<std::shared_ptr<Layer>> &layers) {
    layers.clear();
    for (const auto &w : g_contentsChanges)
        if (auto l = w.lock()) layers.push_back(std::move(l));
    g_contentsChanges.clear();
    const bool whole = !g_contentsChangesOverflowed;
    g_contentsChangesOverflowed = false;
    return whole;
}

Rect placeContent(ContentsGravity g, Size c, const Rect &b) {
    // Empty content gets an empty rectangle, which also keeps the divisions below from dividing by
    // zero.
    if (c.width <= 0 || c.height <= 0) return {b.origin, Size{}};
    switch (g) {
    case ContentsGravity::Resize: return b;
    case ContentsGravity::ResizeAspect:
    case ContentsGravity::ResizeAspectFill: {
        const CGFloat sx = b.width() / c.width, sy = b.height() / c.height;
        // Content of 200 x 100 in a 100 x 100 box has factors 0.5 and 1. Aspect takes 0.5 and
        // gives 100 x 50 at y 25; fill takes 1 and gives 200 x 100 at x -50, past the box on both
        // sides.
        const CGFloat k = g == ContentsGravity::ResizeAspect ? std::min(sx, sy) : std::max(sx, sy);
        const Size s{c.width * k, c.height * k};
        return {b.midX() - s.width / 2, b.midY() - s.height / 2, s.width, s.height};
    }
    default: break;
    }
    // Starts centred on both axes, and each case moves only the axes it names: Top stays centred
    // across, and Center keeps both values.
    CGFloat x = b.midX() - c.width / 2, y = b.midY() - c.height / 2;
    switch (g) {
    case ContentsGravity::Top: y = b.minY(); break;
    case ContentsGravity::Bottom: y = b.maxY() - c.height; break;
    case ContentsGravity::Left: x = b.minX(); break;
    case ContentsGravity::Right: x = b.maxX() - c.width; break;
    case ContentsGravity::TopLeft: x = b.minX(), y = b.minY(); break;
    case ContentsGravity::TopRight: x = b.maxX() - c.width, y = b.minY(); break;
    case ContentsGravity::BottomLeft: x = b.minX(), y = b.maxY() - c.height; break;
    case ContentsGravity::BottomRight: x = b.maxX() - c.width, y = b.maxY() - c.height; break;
    default: break;
    }
    return {x, y, c.width, c.height};
}

Layer::Layer() = default;

Layer::~Layer() {
    // A sublayer that is also held elsewhere outlives this layer and becomes a root.
    for (auto &s : sublayers_) s->superlayer_.reset();
    // Animations that had not stopped end unfinished.
    for (auto &r : animations_)
        if (!r.ended) AnimationEngine::tellStopLater(r.animation);
}

// A free layer (one that draws for no view) animates a change implicitly
// inside a transaction with a duration, unless actions are disabled.
template <class F> void Layer::animatableChange(const char *keyPath, F &&set) {
    // Stays empty for a view's layer or with actions disabled, which leads to the plain store
    // below.
    std::optional<double> duration;
    if (!delegate_ && !Transaction::disableActions()) duration = Transaction::animationDuration();
    if (!duration || *duration <= 0) {
        set();
        noteChange();
        return;
    }
    // Read before the store, from the presentation state: if opacity is on its way from 0 to 1 and
    // shows 0.4, a new target of 0 starts at 0.4 without a jump.
    const AnimValue from = readKeyPath(presentationState(), keyPath);
    set();
    noteChange();
    auto anim = std::make_shared<BasicAnimation>(keyPath);
    anim->setFromValue(from);
    // Read back from the model after the store, so the animation ends on the value actually kept.
    anim->setToValue(readKeyPath(model_, keyPath));
    anim->setDuration(*duration);
    anim->setTimingFunction(Transaction::animationTimingFunction());
    addAnimation(anim, keyPath);
}

// For values that change at once, even inside a transaction with a duration.
#define LAYER_SET(field, value, call) \
    do {                              \
        checkMainThread(call);        \
        field = value;                \
        noteChange();                 \
    } while (0)

// The value expression is evaluated inside the lambda, which animatableChange runs exactly once on
// either path; arguments passed with std::move depend on that.
#define LAYER_ANIMATED_SET(field, value, key, call) \
    do {                                             \
        checkMainThread(call);                       \
        animatableChange(key, [&] { field = value; }); \
    } while (0)

void Layer::setPosition(Point p) { LAYER_ANIMATED_SET(model_.position, p, "position", "Layer::setPosition"); }

void Layer::setBounds(const Rect &b) {
    checkMainThread("Layer::setBounds");
    // Compared before the store. A change of origin alone does not ask for a redraw, only a change
    // of size.
    if (b.size != model_.bounds.size) needsDisplay_ = true;
    animatableChange("bounds", [&] { model_.bounds = b; });
}

// The position stays, so the frame moves: with a width of 100 and position x 50, going from anchor
// x 0.5 to 0 shifts the left edge from 0 to 50.
void Layer::setAnchorPoint(Point p) { LAYER_SET(model_.anchorPoint, p, "Layer::setAnchorPoint"); }
void Layer::setTransform(const Transform3D &t) {
    LAYER_ANIMATED_SET(model_.transform, t, "transform", "Layer::setTransform");
}

// Derived on each call, not stored. Bounds of 100 x 50 with a centre anchor and position (80, 40)
// give a local rectangle at (-50, -25) and so a frame at (30, 15).
Rect Layer::frame() const {
    const Rect &b = model_.bounds;
    // The bounds, anchored at the position, through the transform.
    const Rect local{-model_.anchorPoint.x * b.width(), -model_.anchorPoint.y * b.height(), b.width(), b.height()};
    if (model_.transform.isIdentity()) return local.offsetBy(model_.position.x, model_.position.y);
    Rect box;
    if (model_.transform.isAffine()) {
        box = model_.transform.affine().apply(local);
    } else {
        // A perspective transform does not keep a rectangle's shape, so each corner is projected
        // and the box drawn around all four.
        const Point c[4] = {model_.transform.project({local.minX(), local.minY()}),
                            model_.transform.project({local.maxX(), local.minY()}),
                            model_.transform.project({local.minX(), local.maxY()}),
                            model_.transform.project({local.maxX(), local.maxY()})};
        CGFloat x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
        for (const Point &p : c) {
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
        box = {x0, y0, x1 - x0, y1 - y0};
    }
    return box.offsetBy(model_.position.x, model_.position.y);
}

void Layer::setFrame(const Rect &f) {
    checkMainThread("Layer::setFrame");
    // Turns a negative width or height into a positive one with the origin moved to match.
    const Rect s = f.standardized();
    if (model_.transform.isIdentity()) {
        if (model_.bounds.size != s.size) needsDisplay_ = true;
        // Copied whole to keep the bounds' origin; a frame says nothing about it.
        Rect b = model_.bounds;
        b.size = s.size;
        // The reverse of frame(): a frame of 100 x 50 at (30, 15) with a centre anchor gives
        // position (80, 40) again.
        const Point p{s.minX() + model_.anchorPoint.x * s.width(), s.minY() + model_.anchorPoint.y * s.height()};
        animatableChange("bounds", [&] { model_.bounds = b; });
        animatableChange("position", [&] { model_.position = p; });
    } else {
        // With a transform the platform leaves the result undefined: the
        // layer moves so that its bounding box starts at the frame's origin,
        // and its size stays.
        const Rect now = frame();
        // Shifts by the gap between the boxes: if the box starts at x 10 and the frame asks for
        // 25, the position moves by 15.
        const Point p{model_.position.x + s.minX() - now.minX(), model_.position.y + s.minY() - now.minY()};
        animatableChange("position", [&] { model_.position = p; });
    }
}

void Layer::setOpacity(CGFloat o) {
    // Clamped before it is stored, so an implicit animation also ends within 0 to 1.
    LAYER_ANIMATED_SET(model_.opacity, std::clamp<CGFloat>(o, 0, 1), "opacity", "Layer::setOpacity");
}
void Layer::setHidden(bool h) { LAYER_SET(model_.hidden, h, "Layer::setHidden"); }
void Layer::setBackgroundColor(std::optional<Color> c) {
    LAYER_ANIMATED_SET(model_.backgroundColor, std::move(c), "backgroundColor", "Layer::setBackgroundColor");
}
void Layer::setCornerRadius(CGFloat r) {
    LAYER_ANIMATED_SET(model_.cornerRadius, std::max<CGFloat>(0, r), "cornerRadius", "Layer::setCornerRadius");
}
void Layer::setMasksToBounds(bool m) { LAYER_SET(masksToBounds_, m, "Layer::setMasksToBounds"); }
void Layer::setBorderWidth(CGFloat w) { LAYER_SET(model_.borderWidth, std::max<CGFloat>(0, w), "Layer::setBorderWidth"); }
void Layer::setBorderColor(const Color &c) { LAYER_SET(model_.borderColor, c, "Layer::setBorderColor"); }
void Layer::setShadowColor(const Color &c) { LAYER_SET(model_.shadowColor, c, "Layer::setShadowColor"); }
void Layer::setShadowOpacity(CGFloat o) {
    LAYER_SET(model_.shadowOpacity, std::clamp<CGFloat>(o, 0, 1), "Layer::setShadowOpacity");
}
void Layer::setShadowOffset(Size s) { LAYER_SET(model_.shadowOffset, s, "Layer::setShadowOffset"); }
void Layer::setShadowRadius(CGFloat r) { LAYER_SET(model_.shadowRadius, std::max<CGFloat>(0, r), "Layer::setShadowRadius"); }
void Layer::setShadowPath(std::optional<Path> p) { LAYER_SET(shadowPath_, std::move(p), "Layer::setShadowPath"); }
void Layer::setContents(ImagePtr image) {
    checkMainThread("Layer::setContents");
    // A picture of the same pixel size replaces the old one in place: only
    // this layer's area changes.
    const ImagePtr &old = model_.contents;
    const bool inPlace = old && image && old->pixelWidth() == image->pixelWidth() &&
                         old->pixelHeight() == image->pixelHeight();
    model_.contents = std::move(image);
    // weak_from_this gives null for a layer no shared_ptr owns, where shared_from_this would
    // throw. Such a layer cannot be queued and is noted as a full change.
    auto self = std::static_pointer_cast<Layer>(weak_from_this().lock());
    if (!inPlace || !self) {
        noteChange();
        return;
    }
    // Only this counter rises. The structure stamp standing still is what tells a contents change
    // from one to the tree or to other properties.
    g_changeStamp.fetch_add(1, std::memory_order_relaxed);
    // Once the queue has overflowed, nothing more is recorded until it is taken.
    if (g_contentsChangesOverflowed) return;
    // A layer that changes its picture many times between two takes uses a single slot.
    for (const auto &w : g_contentsChanges)
        if (w.lock() == self) return;
    // The ninth entry drops the whole queue, since a partial list would leave out changed layers.
    if (g_contentsChanges.size() >= kMaxContentsChanges) {
        g_contentsChangesOverflowed = true;
        g_contentsChanges.clear();
        return;
    }
    g_contentsChanges.push_back(self);
}
void Layer::setContentsGravity(ContentsGravity g) { LAYER_SET(gravity_, g, "Layer::setContentsGravity"); }
// A scale of 0 or less becomes 1.
void Layer::setContentsScale(CGFloat s) { LAYER_SET(contentsScale_, s > 0 ? s : 1, "Layer::setContentsScale"); }
void Layer::setMask(std::shared_ptr<Layer> m) { LAYER_SET(mask_, std::move(m), "Layer::setMask"); }

void Layer::addSublayer(const std::shared_ptr<Layer> &l) { insertSublayer(l, sublayers_.size()); }

void Layer::insertSublayer(const std::shared_ptr<Layer> &l, size_t index) {
    checkMainThread("Layer::insertSublayer");
    // A null layer or the layer itself is ignored, as is a superlayer below: a cycle of owning
    // pointers would never be freed.
    if (!l || l.get() == this) return;
    // A layer cannot hold one of its own superlayers.
    for (auto p = superlayer(); p; p = p->superlayer())
        if (p == l) return;
    // The argument may refer to an element of sublayers_ itself, which the erase would overwrite
    // or destroy. The copy also keeps the layer alive while it has no parent.
    auto keep = l;
    if (keep->superlayer().get() == this) {
        auto it = std::find(sublayers_.begin(), sublayers_.end(), keep);
        const size_t at = static_cast<size_t>(it - sublayers_.begin());
        sublayers_.erase(it);
        // The index counts positions before the removal. Moving A in [A, B, C] to 2 leaves [B, C],
        // so index 1 gives [B, A, C], with A still just before C.
        if (index > at) --index;
    } else {
        keep->removeFromSuperlayer();
    }
    // Clamped after the removal, when the list has its final length; a large index means on top.
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + static_cast<long>(index), keep);
    keep->superlayer_ = std::static_pointer_cast<Layer>(shared_from_this());
    // Set on a reorder as well, since both branches end here.
    keep->insertedTurn_ = AnimationEngine::currentTurn();
    AnimationEngine::noteInsertion();
    noteChange();
}

void Layer::insertSublayerAbove(const std::shared_ptr<Layer> &l, const Layer *sibling) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](const auto &s) { return s.get() == sibling; });
    // A sibling that is not found, or null, puts the layer on top. The index is taken before any
    // removal, and insertSublayer corrects for that.
    insertSublayer(l, it == sublayers_.end() ? sublayers_.size() : static_cast<size_t>(it - sublayers_.begin()) + 1);
}

void Layer::insertSublayerBelow(const std::shared_ptr<Layer> &l, const Layer *sibling) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](const auto &s) { return s.get() == sibling; });
    // Here an unknown sibling puts the layer at the bottom.
    insertSublayer(l, it == sublayers_.end() ? 0 : static_cast<size_t>(it - sublayers_.begin()));
}

void Layer::removeFromSuperlayer() {
    checkMainThread("Layer::removeFromSuperlayer");
    // Without a superlayer nothing on show changes, so the function returns before noteChange.
    auto sup = superlayer_.lock();
    superlayer_.reset();
    if (!sup) return;
    auto self = shared_from_this(); // the superlayer may hold the last reference
    auto &s = sup->sublayers_;
    s.erase(std::remove_if(s.begin(), s.end(), [this](const auto &l) { return l.get() == this; }), s.end());
    noteChange();
}

void Layer::setNeedsDisplay() {
    checkMainThread("Layer::setNeedsDisplay");
    needsDisplay_ = true;
    noteChange();
}

void Layer::drawInContext(GraphicsContext &) {}

// A plain layer draws nothing of its own; a subclass that draws may paint anywhere.
Rect Layer::drawingExtent() const { return isMemberOf(Layer::staticClass()) ? model_.bounds : Rect::null(); }

// Uses the model values, so running animations do not show in the result.
void Layer::renderInContext(GraphicsContext &ctx) const { renderLayerTree(*this, ctx, SnapshotState::Model); }

Point Layer::convertToSuperlayer(Point p) const {
    const Rect &b = model_.bounds;
    // Makes the point relative to the anchor, which the transform turns about. With bounds (0, 0,
    // 100, 50), a centre anchor and position (80, 40), point (10, 10) becomes (-40, -15) and,
    // without a transform, ends at (40, 25).
    const Point local{p.x - b.minX() - model_.anchorPoint.x * b.width(),
                      p.y - b.minY() - model_.anchorPoint.y * b.height()};
    const Point t = model_.transform.isAffine() ? model_.transform.affine().apply(local) : model_.transform.project(local);
    return {t.x + model_.position.x, t.y + model_.position.y};
}

Point Layer::convertFromSuperlayer(Point p) const {
    const Rect &b = model_.bounds;
    // For an affine transform this undoes convertToSuperlayer in reverse order: (40, 25) becomes
    // (-40, -15) and then (10, 10) again.
    Point local{p.x - model_.position.x, p.y - model_.position.y};
    if (!model_.transform.isIdentity()) local = model_.transform.affine().inverted().apply(local);
    return {local.x + b.minX() + model_.anchorPoint.x * b.width(), local.y + b.minY() + model_.anchorPoint.y * b.height()};
}

void ShapeLayer::setPath(Path p) { LAYER_SET(path_, std::move(p), "ShapeLayer::setPath"); }
void ShapeLayer::setFillColor(std::optional<Color> c) { LAYER_SET(fill_, std::move(c), "ShapeLayer::setFillColor"); }
void ShapeLayer::setStrokeColor(std::optional<Color> c) { LAYER_SET(stroke_, std::move(c), "ShapeLayer::setStrokeColor"); }
void ShapeLayer::setLineWidth(CGFloat w) { LAYER_SET(lineWidth_, w, "ShapeLayer::setLineWidth"); }

Rect ShapeLayer::drawingExtent() const {
    if (path_.isEmpty()) return bounds();
    // Grows the path's box by the full line width on each side. A straight stroke reaches only
    // half of it, so a width of 4 leaves 2 spare for corners.
    const CGFloat w = stroke_ ? lineWidth_ : 0;
    return path_.boundingBox().insetBy(-w, -w).unionWith(bounds());
}

void ShapeLayer::drawInContext(GraphicsContext &ctx) {
    if (path_.isEmpty()) return;
    if (fill_) {
        ctx.beginPath();
        ctx.addPath(path_);
        ctx.setFillColor(*fill_);
        ctx.fillPath();
    }
    // Stroked after the fill, so the inner half of the line covers the fill's edge. A width of 0
    // or less draws no line.
    if (stroke_ && lineWidth_ > 0) {
        ctx.beginPath();
        ctx.addPath(path_);
        ctx.setStrokeColor(*stroke_);
        ctx.setLineWidth(lineWidth_);
        ctx.strokePath();
    }
}

} // namespace platform
