// Views: rectangles of the screen with a layer, a place in the view tree,
// appearance, layout and drawing. Geometry lives in the layer (center =
// position, bounds, anchor 0.5/0.5, transform); the frame is the bounding
// box of the transformed bounds. Views are main-thread objects; every method
// a subclass may override is virtual.
//
// Views are responders: hit-testing finds the deepest view under a touch
// (front to back; hidden views, views below 0.01 alpha and views with
// interaction off take none, nor do their subviews), and the touch methods
// pass touches on to the view's controller or superview. Gesture recognisers
// attached to a view see the touches on it and its subviews first.
//
// View animations: inside an animation block (or between beginAnimations
// and commitAnimations) a change of frame, bounds, center, transform, alpha
// or background colour takes effect at once in the model, and a record
// animates the presentation from the old value to the new one.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/object.h"
#include "platform/gfx/color.h"
#include "platform/gfx/geometry.h"
#include "platform/gfx/image.h"
#include "platform/ui/animation.h"
#include "platform/ui/layer.h"
#include "platform/ui/responder.h"

namespace platform {

class Window;
class GestureRecognizer;

// The platform's option bits of the block form.
enum ViewAnimationOptions : unsigned {
    kViewAnimationOptionAllowUserInteraction = 1 << 1,
    kViewAnimationOptionBeginFromCurrentState = 1 << 2,
    kViewAnimationOptionCurveEaseInOut = 0 << 16,
    kViewAnimationOptionCurveEaseIn = 1 << 16,
    kViewAnimationOptionCurveEaseOut = 2 << 16,
    kViewAnimationOptionCurveLinear = 3 << 16,
};
enum class ViewAnimationCurve { EaseInOut = 0, EaseIn = 1, EaseOut = 2, Linear = 3 };
// The begin/commit form's transitions, drawn as a cross-fade of the view's
// picture before and after the change.
enum class ViewAnimationTransition { None = 0, FlipFromLeft = 1, FlipFromRight = 2, CurlUp = 3, CurlDown = 4 };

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

class View : public Responder, public LayerDelegate {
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
    // While the view is touched, no other view of the window takes touches,
    // and it takes none while other views are touched.
    bool isExclusiveTouch() const { return exclusiveTouch_; }
    void setExclusiveTouch(bool e) { exclusiveTouch_ = e; }
    // Off: the touch methods get only the first of several touches.
    bool isMultipleTouchEnabled() const { return multipleTouch_; }
    void setMultipleTouchEnabled(bool e) { multipleTouch_ = e; }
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

    // ---- touches ----
    // The deepest view containing point (in this view's coordinates) that
    // takes touches, or nullptr. Subviews are asked front to back.
    virtual std::shared_ptr<View> hitTest(Point point, Event *event);
    virtual bool pointInside(Point point, Event *event) const;
    // The view's controller when it has one, else its superview.
    std::shared_ptr<Responder> nextResponder() const override;
    // The controller whose view this is (set by the controller).
    void setViewController(const std::shared_ptr<Responder> &controller) { controller_ = controller; }
    std::shared_ptr<Responder> viewController() const { return controller_.lock(); }

    // ---- gesture recognisers ----
    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer> &recognizer);
    void removeGestureRecognizer(const GestureRecognizer *recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>> &gestureRecognizers() const { return recognizers_; }

    // ---- first responder: only a view in a window becomes it ----
    bool becomeFirstResponder() override;
    // Makes the first responder resign when it is this view or inside it;
    // with force, also when it would rather not (its should-end is not
    // asked). True when no first responder is left inside.
    bool endEditing(bool force);
    // True inside a forced endEditing: text controls resign without asking.
    static bool isForcingEndEditing();

    // ---- view animations ----
    static void animateWithDuration(double duration, std::function<void()> animations,
                                    std::function<void(bool finished)> completion = nullptr);
    static void animateWithDuration(double duration, double delay, unsigned options, std::function<void()> animations,
                                    std::function<void(bool finished)> completion);
    // The old form: a named animation whose parameters apply to the changes
    // made after them, until commitAnimations. The delegate's did-stop
    // selector gets no argument, the name, [name, finished] or [name,
    // finished, context] by its number of arguments.
    static void beginAnimations(const std::string &animationID, const Value &context = Value());
    static void commitAnimations();
    static void setAnimationDuration(double seconds);
    static void setAnimationDelay(double seconds);
    static void setAnimationCurve(ViewAnimationCurve curve);
    static void setAnimationDelegate(const ObjectPtr &delegate);
    static void setAnimationDidStopSelector(Selector selector);
    static void setAnimationBeginsFromCurrentState(bool fromCurrent);
    static void setAnimationTransition(ViewAnimationTransition transition, View *view, bool cache);

    // The layer's content: the kept drawRect picture. Views with content of
    // their class (images, spinners) override it.
    void drawLayer(Layer &layer, GraphicsContext &ctx) override;
    // The kept picture covers the bounds.
    Rect drawingExtent(const Layer &) const override { return bounds(); }

protected:
    View(const Rect &frame, std::shared_ptr<Layer> layer);
    // Inside a view animation, animates keyPath of the layer from the value
    // it had before a change (from, read before the change: the model's and
    // the presentation's) to its model value now. Subclasses with animatable
    // properties of their own call it from their setters.
    void animateChange(const char *keyPath, const AnimValue &fromModel, const AnimValue &fromPresentation);
    static bool insideAnimation();

private:
    friend class Window;
    void moveToWindow(Window *w);
    // Runs change; inside a view animation, animates the key paths it changed.
    void changeAnimated(std::initializer_list<const char *> keyPaths, const std::function<void()> &change);
    void resizeSubviews(Size oldSize);
    void boundsSizeChanged(Size oldSize);

    std::shared_ptr<Layer> layer_;
    std::weak_ptr<View> superview_;
    std::vector<std::shared_ptr<View>> subviews_;
    Window *window_ = nullptr;
    int64_t tag_ = 0;
    bool opaque_ = true;
    bool interaction_ = true;
    bool exclusiveTouch_ = false;
    bool multipleTouch_ = false;
    std::weak_ptr<Responder> controller_;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    unsigned autoresizingMask_ = kAutoresizingNone;
    bool autoresizesSubviews_ = true;
    bool needsLayout_ = true;
    bool needsDisplay_ = true;
    // The kept picture of drawRect, and whether drawRect paints nothing.
    ImagePtr drawing_;
    Size drawnSize_;
    CGFloat drawnScale_ = 1;
    bool drawsNothing_ = false;
    std::vector<MotionEffect> motionEffects_;
};

using ViewPtr = std::shared_ptr<View>;

} // namespace platform
