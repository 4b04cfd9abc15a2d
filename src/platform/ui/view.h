// Views: rectangles of the screen with a layer, a place in the view tree,
// appearance, layout and drawing. Geometry lives in the layer (center =
// position, bounds, anchor 0.5/0.5, transform); the frame is the bounding
// box of the transformed bounds. Views are main-thread objects; every method
// a subclass may override is virtual.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/object.h"
#include "platform/gfx/color.h"
#include "platform/gfx/geometry.h"
#include "platform/gfx/image.h"
#include "platform/ui/layer.h"

namespace platform {

class Window;

enum AutoresizingMask : unsigned {
    kAutoresizingNone = 0,
    kAutoresizingFlexibleLeftMargin = 1,
    kAutoresizingFlexibleWidth = 2,
    kAutoresizingFlexibleRightMargin = 4,
    kAutoresizingFlexibleTopMargin = 8,
    kAutoresizingFlexibleHeight = 16,
    kAutoresizingFlexibleBottomMargin = 32,
};

enum class ContentMode {
    ScaleToFill = 0, ScaleAspectFit = 1, ScaleAspectFill = 2, Redraw = 3, Center = 4, Top = 5, Bottom = 6,
    Left = 7, Right = 8, TopLeft = 9, TopRight = 10, BottomLeft = 11, BottomRight = 12
};

// A motion effect as added: tilting moves keyPath between the two values.
struct MotionEffect {
    std::string keyPath;  // "center.x", "center.y"
    int type = 0;         // 0 tilt along the horizontal axis, 1 along the vertical
    CGFloat minimumRelativeValue = 0, maximumRelativeValue = 0;
};

class View : public Object, public LayerDelegate {
    PLATFORM_DECLARE_CLASS(View)
public:
    View();
    explicit View(const Rect &frame);
    ~View() override;

    Layer &layer() const { return *layer_; }
    const std::shared_ptr<Layer> &layerPtr() const { return layer_; }
    // The class of the view's layer (a subclass passes its layer to the
    // protected constructor).
    const Class &layerClass() const { return layer_->objClass(); }

    // ---- geometry ----
    virtual Rect frame() const;
    virtual void setFrame(const Rect &frame);
    virtual Rect bounds() const;
    virtual void setBounds(const Rect &bounds);
    virtual Point center() const;
    virtual void setCenter(Point center);
    virtual AffineTransform transform() const;
    virtual void setTransform(const AffineTransform &t);

    // ---- the tree ----
    std::shared_ptr<View> superview() const { return superview_.lock(); }
    const std::vector<std::shared_ptr<View>> &subviews() const { return subviews_; }
    virtual void addSubview(const std::shared_ptr<View> &view);
    virtual void insertSubview(const std::shared_ptr<View> &view, size_t index);
    void insertSubviewAbove(const std::shared_ptr<View> &view, const View *sibling);
    void insertSubviewBelow(const std::shared_ptr<View> &view, const View *sibling);
    void bringSubviewToFront(const View *view);
    void sendSubviewToBack(const View *view);
    void exchangeSubviews(size_t a, size_t b);
    virtual void removeFromSuperview();
    bool isDescendantOf(const View *view) const; // true for the view itself
    Window *window() const;
    virtual void willMoveToWindow(Window *newWindow);
    virtual void didMoveToWindow();

    // ---- tags ----
    int64_t tag() const { return tag_; }
    void setTag(int64_t t) { tag_ = t; }
    // The receiver when it has the tag, else the first match depth-first.
    std::shared_ptr<View> viewWithTag(int64_t tag);

    // ---- coordinates (nullptr: the window's) ----
    Point convertPointTo(Point p, const View *to) const;
    Point convertPointFrom(Point p, const View *from) const;
    Rect convertRectTo(const Rect &r, const View *to) const;
    Rect convertRectFrom(const Rect &r, const View *from) const;

    // ---- appearance ----
    const std::optional<Color> &backgroundColor() const { return layer_->backgroundColor(); }
    virtual void setBackgroundColor(std::optional<Color> c);
    CGFloat alpha() const { return layer_->opacity(); }
    virtual void setAlpha(CGFloat a); // observable as "alpha"
    bool isHidden() const { return layer_->isHidden(); }
    virtual void setHidden(bool h);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool o) { opaque_ = o; }
    bool clipsToBounds() const { return layer_->masksToBounds(); }
    void setClipsToBounds(bool c) { layer_->setMasksToBounds(c); }
    bool isUserInteractionEnabled() const { return interaction_; }
    virtual void setUserInteractionEnabled(bool e) { interaction_ = e; }
    ContentMode contentMode() const { return contentMode_; }
    virtual void setContentMode(ContentMode m);

    // ---- autoresizing and layout ----
    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned m) { autoresizingMask_ = m; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool a) { autoresizesSubviews_ = a; }
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    // Lays out this view when it needs it, then its subviews.
    void layoutIfNeeded();
    virtual void layoutSubviews();
    virtual Size sizeThatFits(Size size) const;
    virtual void sizeToFit();

    // ---- display ----
    void setNeedsDisplay();
    void setNeedsDisplayInRect(const Rect &r);
    bool needsDisplay() const { return needsDisplay_; }
    // The view's own drawing, into the current context (y down, bounds
    // coordinates). Called only at composition, after setNeedsDisplay or a
    // size change; its picture is kept until then.
    virtual void drawRect(const Rect &rect);

    // ---- motion effects (recorded) ----
    void addMotionEffect(const MotionEffect &e);
    void removeMotionEffects() { motionEffects_.clear(); }
    const std::vector<MotionEffect> &motionEffects() const { return motionEffects_; }

    // ---- first responder (a flag until text input exists) ----
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();
    bool isFirstResponder() const { return firstResponder_; }

    // The layer's content: the kept drawRect picture. Views with content of
    // their class (images, spinners) override it.
    void drawLayer(Layer &layer, GraphicsContext &ctx) override;

protected:
    View(const Rect &frame, std::shared_ptr<Layer> layer);

private:
    friend class Window;
    void moveToWindow(Window *w);
    void resizeSubviews(Size oldSize);
    void boundsSizeChanged(Size oldSize);

    std::shared_ptr<Layer> layer_;
    std::weak_ptr<View> superview_;
    std::vector<std::shared_ptr<View>> subviews_;
    Window *window_ = nullptr;
    int64_t tag_ = 0;
    bool opaque_ = true;
    bool interaction_ = true;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    unsigned autoresizingMask_ = kAutoresizingNone;
    bool autoresizesSubviews_ = true;
    bool needsLayout_ = true;
    bool needsDisplay_ = true;
    bool firstResponder_ = false;
    // The kept picture of drawRect, and whether drawRect paints nothing.
    ImagePtr drawing_;
    Size drawnSize_;
    CGFloat drawnScale_ = 1;
    bool drawsNothing_ = false;
    std::vector<MotionEffect> motionEffects_;
};

using ViewPtr = std::shared_ptr<View>;

} // namespace platform
