/*
 * Keeps a tree of views in step with a tree of layers: geometry, colour and opacity live in the
 * layers, while the views hold the subview order, the window and the touch settings. Changes to
 * geometry, colour and alpha pass through changeAnimated(), which also records them for an open
 * animation. A new size only marks layout and display as stale; layoutIfNeeded() and drawLayer()
 * do the work later. A touch finds its view through hitTest(), front to back, and nextResponder()
 * leads on from there.
 */
#include "platform/ui/view.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/ui/gesture.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(View, "UIView", Responder)

View::View() : View(Rect{}) {}

View::View(const Rect &frame) : View(frame, std::make_shared<Layer>()) {}

// A null layer is replaced by a new one, so the rest of the class can use layer_ without a check.
View::View(const Rect &frame, std::shared_ptr<Layer> layer) : layer_(layer ? std::move(layer) : std::make_shared<Layer>()) {
    layer_->setDelegate(this);
    // Named with its class because a subclass's override cannot run during construction.
    View::setFrame(frame);
}

// The layer, the subviews and the recognisers are shared and may outlive the view, so each loses
// its link back; the layer was given a plain pointer.
View::~View() {
    layer_->setDelegate(nullptr);
    for (auto &s : subviews_) s->superview_.reset();
    for (auto &g : recognizers_) g->view_.reset();
}

// Outside an animation the change simply runs. Inside one, the model and presentation values of
// each key path are read first, because they can no longer be had after the change, and then
// handed to animateChange() in the same order.
void View::changeAnimated(std::initializer_list<const char *> keyPaths, const std::function<void()> &change) {
    if (!insideAnimation()) {
        change();
        return;
    }
    std::vector<std::pair<AnimValue, AnimValue>> from;
    for (const char *k : keyPaths)
        from.emplace_back(readKeyPath(layer_->modelState(), k), readKeyPath(layer_->presentationState(), k));
    change();
    size_t i = 0;
    for (const char *k : keyPaths) {
        animateChange(k, from[i].first, from[i].second);
        ++i;
    }
}

// ---- geometry -------------------------------------------------------------

Rect View::frame() const { return layer_->frame(); }

// A frame sets both position and bounds, hence the two key paths. The sizes before and after are
// compared, so moving a view without resizing it asks for no layout or redraw.
void View::setFrame(const Rect &frame) {
    checkMainThread("View::setFrame");
    const Size old = layer_->bounds().size;
    changeAnimated({"position", "bounds"}, [&] { layer_->setFrame(frame); });
    if (layer_->bounds().size != old) boundsSizeChanged(old);
}

Rect View::bounds() const { return layer_->bounds(); }

void View::setBounds(const Rect &b) {
    checkMainThread("View::setBounds");
    const Size old = layer_->bounds().size;
    // Moving only the origin of the bounds leaves the size equal, so the subviews are not resized.
    changeAnimated({"bounds"}, [&] { layer_->setBounds(b.standardized()); });
    if (layer_->bounds().size != old) boundsSizeChanged(old);
}

Point View::center() const { return layer_->position(); }
void View::setCenter(Point c) {
    checkMainThread("View::setCenter");
    changeAnimated({"position"}, [&] { layer_->setPosition(c); });
}

AffineTransform View::transform() const { return layer_->affineTransform(); }
void View::setTransform(const AffineTransform &t) {
    checkMainThread("View::setTransform");
    changeAnimated({"transform"}, [&] { layer_->setAffineTransform(t); });
}

// The old size is passed on because the subviews' frames still fit it.
void View::boundsSizeChanged(Size oldSize) {
    setNeedsLayout();
    setNeedsDisplay();
    if (autoresizesSubviews_) resizeSubviews(oldSize);
}

namespace {
// Shares delta among the flexible parts of (before, size, after) in
// proportion to their sizes (equally when they are all 0).
void share(CGFloat delta, bool flexBefore, bool flexSize, bool flexAfter, CGFloat before, CGFloat size, CGFloat after,
           CGFloat &outBefore, CGFloat &outSize) {
    // Set first, so that with nothing flexible the part stays put and the space after it takes up
    // the whole change.
    outBefore = before;
    outSize = size;
    const int n = int(flexBefore) + int(flexSize) + int(flexAfter);
    if (n == 0 || delta == 0) return;
    const CGFloat total = (flexBefore ? before : 0) + (flexSize ? size : 0) + (flexAfter ? after : 0);
    // With before 10, size 40, after 50 and a delta of 20 shared by before and size, the total is
    // 50: before grows by 4 to 14 and size by 16 to 56, which with the fixed 50 makes 120.
    auto part = [&](CGFloat v) { return total > 0 ? delta * v / total : delta / n; };
    if (flexBefore) outBefore = before + part(before);
    // Shrinking stops at 0, as a size must not turn negative.
    if (flexSize) outSize = std::max<CGFloat>(0, size + part(size));
}
} // namespace

// Setting a subview's frame to a new size runs this for its own subviews in turn, so a resize
// spreads down the tree. The list is copied because setFrame() may be overridden and change it.
void View::resizeSubviews(Size oldSize) {
    const Size now = bounds().size;
    for (const auto &sub : std::vector<std::shared_ptr<View>>(subviews_)) {
        const unsigned m = sub->autoresizingMask_;
        if (m == kAutoresizingNone) continue;
        const Rect f = sub->frame();
        CGFloat x, w, y, h;
        // When the width goes from 100 to 120, a subview at 10 and 40 wide with only a flexible
        // width becomes 60 wide, and its right margin stays 50.
        share(now.width - oldSize.width, m & kAutoresizingFlexibleLeftMargin, m & kAutoresizingFlexibleWidth,
              m & kAutoresizingFlexibleRightMargin, f.minX(), f.width(), oldSize.width - f.maxX(), x, w);
        share(now.height - oldSize.height, m & kAutoresizingFlexibleTopMargin, m & kAutoresizingFlexibleHeight,
              m & kAutoresizingFlexibleBottomMargin, f.minY(), f.height(), oldSize.height - f.maxY(), y, h);
        sub->setFrame({x, y, w, h});
    }
}

// ---- the tree -------------------------------------------------------------

void View::addSubview(const std::shared_ptr<View> &view) { insertSubview(view, subviews_.size()); }

// The view leaves its old place, then layer, list, back link and window follow in that order, so
// the window callbacks find it fully in the tree. Null, the view itself and its superviews are
// refused, as they would make a loop.
void View::insertSubview(const std::shared_ptr<View> &view, size_t index) {
    checkMainThread("View::insertSubview");
    if (!view || isDescendantOf(view.get())) return; // itself or one of its superviews
    // The argument may refer to an element of subviews_ itself, which the erase below would
    // destroy; the copy also keeps the view alive between its two places.
    auto keep = view;
    if (keep->superview().get() == this) {
        auto it = std::find(subviews_.begin(), subviews_.end(), keep);
        const size_t at = static_cast<size_t>(it - subviews_.begin());
        subviews_.erase(it);
        // Taking the view out moves later places down by one. In [A, B, C], moving A to index 2
        // leaves [B, C] and index 1, giving [B, A, C], with A still before C.
        if (index > at) --index;
    } else {
        keep->removeFromSuperview();
    }
    index = std::min(index, subviews_.size());
    // The layer goes before the layer of the subview now at index, so free
    // sublayers keep their places among the subviews' layers.
    if (index < subviews_.size()) layer_->insertSublayerBelow(keep->layer_, subviews_[index]->layer_.get());
    else layer_->addSublayer(keep->layer_);
    subviews_.insert(subviews_.begin() + static_cast<long>(index), keep);
    // Needs a view already owned by a shared_ptr, so a constructor cannot add subviews this way.
    keep->superview_ = std::static_pointer_cast<View>(shared_from_this());
    // Reordering within one superview sends no window callbacks. Coming from another superview,
    // the view has first been moved to no window.
    if (keep->window_ != window_) keep->moveToWindow(window_);
}

void View::insertSubviewAbove(const std::shared_ptr<View> &view, const View *sibling) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto &v) { return v.get() == sibling; });
    // An unknown sibling puts the view in front of all. In [A, B, C], placing A above B asks for
    // index 2, which insertSubview() corrects to give [B, A, C].
    insertSubview(view, it == subviews_.end() ? subviews_.size() : static_cast<size_t>(it - subviews_.begin()) + 1);
}

void View::insertSubviewBelow(const std::shared_ptr<View> &view, const View *sibling) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto &v) { return v.get() == sibling; });
    // An unknown sibling puts the view at the very back.
    insertSubview(view, it == subviews_.end() ? 0 : static_cast<size_t>(it - subviews_.begin()));
}

void View::bringSubviewToFront(const View *view) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto &v) { return v.get() == view; });
    if (it == subviews_.end()) return;
    auto keep = *it;
    subviews_.erase(it);
    subviews_.push_back(keep);
    // Added last, the layer also goes in front of sublayers that belong to no subview.
    layer_->addSublayer(keep->layer_);
}

void View::sendSubviewToBack(const View *view) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto &v) { return v.get() == view; });
    if (it == subviews_.end()) return;
    auto keep = *it;
    subviews_.erase(it);
    subviews_.insert(subviews_.begin(), keep);
    layer_->insertSublayer(keep->layer_, 0);
}

void View::exchangeSubviews(size_t a, size_t b) {
    checkMainThread("View::exchangeSubviews");
    if (a >= subviews_.size() || b >= subviews_.size() || a == b) return;
    if (a > b) std::swap(a, b);
    auto first = subviews_[a], second = subviews_[b];
    std::swap(subviews_[a], subviews_[b]);
    // Swap the layers' places too.
    const auto &subs = layer_->sublayers();
    // Both places are looked up before the first insertion, which would shift them.
    const size_t la = static_cast<size_t>(std::find(subs.begin(), subs.end(), first->layer_) - subs.begin());
    const size_t lb = static_cast<size_t>(std::find(subs.begin(), subs.end(), second->layer_) - subs.begin());
    layer_->insertSublayer(second->layer_, la);
    layer_->insertSublayer(first->layer_, lb);
}

// List, back link and layer are undone before the window, so the window callbacks find the view
// already out of the tree. Without a superview nothing happens.
void View::removeFromSuperview() {
    checkMainThread("View::removeFromSuperview");
    auto sup = superview_.lock();
    if (!sup) return;
    auto self = std::static_pointer_cast<View>(shared_from_this()); // the superview may hold the last reference
    auto &s = sup->subviews_;
    s.erase(std::remove(s.begin(), s.end(), self), s.end());
    superview_.reset();
    layer_->removeFromSuperlayer();
    if (window_) moveToWindow(nullptr);
}

// A view counts as its own descendant, which insertSubview() relies on to refuse adding a view to
// itself.
bool View::isDescendantOf(const View *view) const {
    if (!view) return false;
    for (const View *v = this; v; v = v->superview_.lock().get())
        if (v == view) return true;
    return false;
}

Window *View::window() const { return window_; }

void View::willMoveToWindow(Window *) {}
void View::didMoveToWindow() {}

// The subtree is collected first, with strong references, so callbacks may change the tree. Then
// come separate passes: all are told before any window changes, and all have the new window before
// any hears that the move is done. Superviews precede subviews: a root with A (holding a1) and B
// goes root, A, a1, B.
void View::moveToWindow(Window *w) {
    std::vector<std::shared_ptr<View>> tree;
    std::vector<std::shared_ptr<View>> stack{std::static_pointer_cast<View>(shared_from_this())};
    while (!stack.empty()) {
        auto v = stack.back();
        stack.pop_back();
        tree.push_back(v);
        for (auto it = v->subviews_.rbegin(); it != v->subviews_.rend(); ++it) stack.push_back(*it);
    }
    for (auto &v : tree) v->willMoveToWindow(w);
    for (auto &v : tree) {
        v->window_ = w;
        // A view without a window cannot be first responder; becomeFirstResponder() keeps the same
        // rule.
        if (!w && v->isFirstResponder()) v->resignFirstResponder();
    }
    for (auto &v : tree) v->didMoveToWindow();
}

// Looks at the view itself, then depth first from the back subview, so of several views with the
// same tag the first in that order is found.
std::shared_ptr<View> View::viewWithTag(int64_t tag) {
    if (tag_ == tag) return std::static_pointer_cast<View>(shared_from_this());
    for (const auto &s : subviews_)
        if (auto found = s->viewWithTag(tag)) return found;
    return nullptr;
}

// ---- coordinates ------------------------------------------------------------

namespace {
// The views from v up to (not including) its topmost one, whose bounds space
// is the common reference.
std::vector<const View *> chainUp(const View *v) {
    std::vector<const View *> out;
    for (; v && v->superview(); v = v->superview().get()) out.push_back(v);
    return out;
}
} // namespace

// Goes up to the topmost view's space, then down to the target, outermost first; both must share
// that topmost view. With plain offsets, (5, 5) in a view at (10, 10) is (15, 15) there, and (13,
// 12) in a view at (2, 3). A null target stops at the topmost space.
Point View::convertPointTo(Point p, const View *to) const {
    for (const View *v : chainUp(this)) p = v->layer().convertToSuperlayer(p);
    if (!to) return p;
    auto down = chainUp(to);
    for (auto it = down.rbegin(); it != down.rend(); ++it) p = (*it)->layer().convertFromSuperlayer(p);
    return p;
}

// With a source view this is the same walk started from its side; with null the point is already
// in the topmost space and only goes down.
Point View::convertPointFrom(Point p, const View *from) const {
    if (from) return from->convertPointTo(p, this);
    auto down = chainUp(this);
    for (auto it = down.rbegin(); it != down.rend(); ++it) p = (*it)->layer().convertFromSuperlayer(p);
    return p;
}

namespace {
// Maps all four corners and takes the box around them, because a rotation can make any corner the
// outermost. A square of side 10 turned by 45 degrees gives a box about 14.14 wide.
template <class F> Rect mapRect(const Rect &r, F f) {
    const Rect s = r.standardized();
    const Point c[4] = {f(Point{s.minX(), s.minY()}), f(Point{s.maxX(), s.minY()}), f(Point{s.minX(), s.maxY()}),
                        f(Point{s.maxX(), s.maxY()})};
    CGFloat x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
    for (const Point &p : c) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}
} // namespace

Rect View::convertRectTo(const Rect &r, const View *to) const {
    if (r.isNull()) return r;
    return mapRect(r, [&](Point p) { return convertPointTo(p, to); });
}

Rect View::convertRectFrom(const Rect &r, const View *from) const {
    if (r.isNull()) return r;
    return mapRect(r, [&](Point p) { return convertPointFrom(p, from); });
}

// ---- appearance ----------------------------------------------------------

void View::setBackgroundColor(std::optional<Color> c) {
    changeAnimated({"backgroundColor"}, [&] { layer_->setBackgroundColor(std::move(c)); });
}

void View::setAlpha(CGFloat a) {
    checkMainThread("View::setAlpha");
    changeAnimated({"opacity"}, [&] { layer_->setOpacity(a); });
    // The value is read back from the layer, so observers get what it holds and not what was asked
    // for.
    didChangeValueForKey("alpha", Value(static_cast<double>(layer_->opacity())));
}

void View::setHidden(bool h) { layer_->setHidden(h); }

void View::setContentMode(ContentMode m) {
    contentMode_ = m;
    setNeedsDisplay();
}

// ---- layout -----------------------------------------------------------------

void View::setNeedsLayout() { needsLayout_ = true; }

void View::layoutIfNeeded() {
    checkMainThread("View::layoutIfNeeded");
    auto self = shared_from_this(); // a layout may remove the view
    if (needsLayout_) {
        // Cleared before the layout runs, so a setNeedsLayout() made during it is kept for another
        // round.
        needsLayout_ = false;
        layoutSubviews();
        if (auto vc = std::dynamic_pointer_cast<ViewController>(viewController())) vc->viewDidLayoutSubviews();
    }
    // Subviews come after their superview, whose layout may have set their frames, and are visited
    // even when this view needed nothing.
    for (const auto &s : std::vector<std::shared_ptr<View>>(subviews_)) s->layoutIfNeeded();
}

void View::layoutSubviews() {}

Size View::sizeThatFits(Size) const { return bounds().size; }

void View::sizeToFit() {
    // By default sizeThatFits() returns the present size, so a subclass has to override it for
    // this to have an effect.
    const Size s = sizeThatFits(bounds().size);
    const Rect f = frame();
    setFrame({f.origin, s});
}

// ---- display ----------------------------------------------------------------

void View::setNeedsDisplay() {
    checkMainThread("View::setNeedsDisplay");
    needsDisplay_ = true;
    layer_->setNeedsDisplay();
}

void View::setNeedsDisplayInRect(const Rect &) { setNeedsDisplay(); }

void View::drawRect(const Rect &) {}

// Keeps the result of drawRect() as a picture and draws it again until it is stale: when display
// was asked for, or when a kept picture has another size or scale. Empty bounds return early and
// leave the marks set for later.
void View::drawLayer(Layer &layer, GraphicsContext &ctx) {
    const Rect b = bounds();
    if (b.isEmpty()) return;
    const CGFloat scale = ctx.scale();
    const bool stale = needsDisplay_ || layer.needsDisplay() ||
                       (drawing_ && (drawnSize_ != b.size || drawnScale_ != scale));
    if (stale) {
        // Cleared before drawRect(), so a request for display made while drawing leads to another
        // draw.
        needsDisplay_ = false;
        layer.markDisplayed();
        // Rounded up so a part pixel is covered, and at least 1: a width of 10.3 at scale 2 gives
        // 20.6 and so 21 pixels.
        const int w = std::max(1, static_cast<int>(std::ceil(b.width() * scale)));
        const int h = std::max(1, static_cast<int>(std::ceil(b.height() * scale)));
        // Most views draw nothing of their own: their picture costs nothing
        // until something is painted into it.
        cairo_surface_t *s = createClearImageSurface(w, h);
        uint64_t paints;
        {
            // The inner block ends this context before the surface is destroyed or handed to the
            // image.
            GraphicsContext c(s, scale);
            // Puts the origin of the bounds at the picture's corner, so drawRect() can work in
            // bounds coordinates.
            c.translateCTM(-b.minX(), -b.minY());
            pushContext(&c);
            drawRect(b);
            popContext();
            paints = c.paintCount();
        }
        drawsNothing_ = paints == 0;
        drawnSize_ = b.size;
        drawnScale_ = scale;
        if (drawsNothing_) {
            drawing_.reset();
            cairo_surface_destroy(s);
        } else {
            // The picture is kept at the size it was drawn for.
            drawing_ = std::make_shared<Image>(s, scale);
        }
    }
    if (drawing_) drawing_->drawInRect(ctx, {b.origin, drawing_->size()});
}

// ---- motion effects ------------------------------------------------------------

void View::addMotionEffect(const MotionEffect &e) { motionEffects_.push_back(e); }

// ---- touches and first responder ------------------------------------------------

std::shared_ptr<View> View::hitTest(Point point, Event *event) {
    // A view refused here takes its whole subtree with it, and so does a point outside its bounds,
    // even where a subview sticks out. The point is in this view's own coordinates.
    if (isHidden() || !interaction_ || alpha() < 0.01f || layer_->blocksInteraction()) return nullptr;
    if (!pointInside(point, event)) return nullptr;
    // From last to first, as later subviews lie in front; if none takes the point, the view itself
    // is the hit.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        const std::shared_ptr<View> sub = *it; // a hit test may change the tree
        if (auto hit = sub->hitTest(sub->layer().convertFromSuperlayer(point), event)) return hit;
    }
    return std::static_pointer_cast<View>(shared_from_this());
}

bool View::pointInside(Point point, Event *) const { return bounds().contains(point); }

std::shared_ptr<Responder> View::nextResponder() const {
    // The controller comes between the view and its superview in the responder chain.
    if (auto c = controller_.lock()) return c;
    return superview();
}

bool View::becomeFirstResponder() {
    if (!window()) return false;
    return Responder::becomeFirstResponder();
}

// A recogniser belongs to one view at a time: adding it here takes it from its old view, and
// adding it twice to the same view does nothing.
void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer> &g) {
    if (!g) return;
    if (auto old = g->view_.lock()) {
        if (old.get() == this) return;
        old->removeGestureRecognizer(g.get());
    }
    recognizers_.push_back(g);
    g->view_ = std::static_pointer_cast<View>(shared_from_this());
}

void View::removeGestureRecognizer(const GestureRecognizer *g) {
    auto it = std::find_if(recognizers_.begin(), recognizers_.end(), [&](const auto &r) { return r.get() == g; });
    if (it == recognizers_.end()) return;
    // The view may hold the last reference, and detached() is still to be called after the erase.
    auto keep = *it;
    recognizers_.erase(it);
    keep->view_.reset();
    keep->detached();
}

} // namespace platform

namespace platform {

namespace {
// Set only while a forced endEditing() runs, so that code asked to resign can tell.
bool gForcing = false;
}

bool View::isForcingEndEditing() { return gForcing; }

// True means that nothing within this view is being edited, which holds at once if the first
// responder is elsewhere or is no view. False means that the current one refused to resign.
bool View::endEditing(bool force) {
    auto current = std::dynamic_pointer_cast<View>(Responder::firstResponder());
    if (!current || !current->isDescendantOf(this)) return true;
    gForcing = force;
    current->resignFirstResponder();
    gForcing = false;
    return !current->isFirstResponder();
}

} // namespace platform
