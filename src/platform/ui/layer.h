// Layers: the tree the compositor draws. A layer holds geometry (position,
// bounds, anchor point, transform), appearance (background, corners, border,
// shadow, opacity, contents picture, mask) and sublayers. A view's layer has
// the view as its delegate, which draws the view's own content.
//
// Layer coordinates run y-down like views'. Layers are main-thread objects.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/object.h"
#include "platform/gfx/color.h"
#include "platform/gfx/context.h"
#include "platform/gfx/geometry.h"
#include "platform/gfx/image.h"

namespace platform {

class Layer;
class Animation;
class Transition;

// Where a contents picture sits in the bounds.
enum class ContentsGravity {
    Resize, ResizeAspect, ResizeAspectFill, Center, Top, Bottom, Left, Right, TopLeft, TopRight, BottomLeft, BottomRight
};

// Where content of size sits in bounds by gravity (a y-down rectangle).
Rect placeContent(ContentsGravity gravity, Size content, const Rect &bounds);

// The values the compositor draws. The model state is what was set; the
// presentation state is what shows at the clock's now (the same while no
// animation runs).
struct LayerState {
    Point position;
    Rect bounds;
    Point anchorPoint{0.5f, 0.5f};
    Transform3D transform;
    CGFloat opacity = 1;
    bool hidden = false;
    std::optional<Color> backgroundColor;
    CGFloat cornerRadius = 0;
    CGFloat borderWidth = 0;
    Color borderColor = Color::blackColor();
    Color shadowColor = Color::blackColor();
    CGFloat shadowOpacity = 0;
    Size shadowOffset{0, -3};
    CGFloat shadowRadius = 3;
    // The picture; while an animation of "contents" runs, also the picture
    // it turns from and how far the cross-fade has come (0 to 1).
    ImagePtr contents;
    ImagePtr contentsBefore;
    float contentsProgress = 1;
};

// Draws a layer's own content (a view, for its layer).
class LayerDelegate {
public:
    virtual ~LayerDelegate() = default;
    // ctx is in the layer's bounds coordinates.
    virtual void drawLayer(Layer &layer, GraphicsContext &ctx) = 0;
    // Where drawLayer may paint, in the layer's bounds coordinates (the
    // null rectangle: anywhere). The compositor keeps offscreen groups to it.
    virtual Rect drawingExtent(const Layer &) const { return Rect::null(); }
};

class Layer : public Object {
    PLATFORM_DECLARE_CLASS(Layer)
public:
    Layer();
    ~Layer() override;

    // ---- geometry ----
    Point position() const { return model_.position; }
    void setPosition(Point p);
    Rect bounds() const { return model_.bounds; }
    void setBounds(const Rect &b);
    Point anchorPoint() const { return model_.anchorPoint; }
    void setAnchorPoint(Point p);
    const Transform3D &transform() const { return model_.transform; }
    void setTransform(const Transform3D &t);
    AffineTransform affineTransform() const { return model_.transform.affine(); }
    void setAffineTransform(const AffineTransform &t) { setTransform(Transform3D::fromAffine(t)); }
    // The bounding box of the transformed bounds in the superlayer.
    Rect frame() const;
    void setFrame(const Rect &f);

    // ---- appearance ----
    CGFloat opacity() const { return model_.opacity; }
    void setOpacity(CGFloat o);
    bool isHidden() const { return model_.hidden; }
    void setHidden(bool h);
    const std::optional<Color> &backgroundColor() const { return model_.backgroundColor; }
    void setBackgroundColor(std::optional<Color> c);
    CGFloat cornerRadius() const { return model_.cornerRadius; }
    void setCornerRadius(CGFloat r);
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool m);
    CGFloat borderWidth() const { return model_.borderWidth; }
    void setBorderWidth(CGFloat w);
    const Color &borderColor() const { return model_.borderColor; }
    void setBorderColor(const Color &c);
    const Color &shadowColor() const { return model_.shadowColor; }
    void setShadowColor(const Color &c);
    CGFloat shadowOpacity() const { return model_.shadowOpacity; }
    void setShadowOpacity(CGFloat o);
    Size shadowOffset() const { return model_.shadowOffset; }
    void setShadowOffset(Size s);
    CGFloat shadowRadius() const { return model_.shadowRadius; }
    void setShadowRadius(CGFloat r);
    const std::optional<Path> &shadowPath() const { return shadowPath_; }
    void setShadowPath(std::optional<Path> p);

    const ImagePtr &contents() const { return model_.contents; }
    void setContents(ImagePtr image);
    ContentsGravity contentsGravity() const { return gravity_; }
    void setContentsGravity(ContentsGravity g);
    CGFloat contentsScale() const { return contentsScale_; }
    void setContentsScale(CGFloat s);

    // The mask: only where the mask layer (in this layer's coordinates) has
    // alpha does this layer show.
    const std::shared_ptr<Layer> &mask() const { return mask_; }
    void setMask(std::shared_ptr<Layer> m);

    // ---- the tree ----
    std::shared_ptr<Layer> superlayer() const { return superlayer_.lock(); }
    const std::vector<std::shared_ptr<Layer>> &sublayers() const { return sublayers_; }
    void addSublayer(const std::shared_ptr<Layer> &l);
    void insertSublayer(const std::shared_ptr<Layer> &l, size_t index);
    void insertSublayerAbove(const std::shared_ptr<Layer> &l, const Layer *sibling);
    void insertSublayerBelow(const std::shared_ptr<Layer> &l, const Layer *sibling);
    void removeFromSuperlayer();

    // ---- drawing ----
    LayerDelegate *delegate() const { return delegate_; }
    void setDelegate(LayerDelegate *d) { delegate_ = d; } // not owned
    void setNeedsDisplay();
    bool needsDisplay() const { return needsDisplay_; }
    void markDisplayed() { needsDisplay_ = false; }
    // The layer's own content for layers without a delegate (shape layers).
    virtual void drawInContext(GraphicsContext &ctx);
    // Where drawInContext may paint (the null rectangle: anywhere).
    virtual Rect drawingExtent() const;
    // Draws this layer and its sublayers into ctx with the layer's bounds
    // origin at ctx's current origin (the layer's own position and transform
    // are not applied).
    void renderInContext(GraphicsContext &ctx) const;

    // ---- coordinates ----
    // Maps a point of this layer's bounds space into the superlayer's space (and back).
    Point convertToSuperlayer(Point p) const;
    Point convertFromSuperlayer(Point p) const;

    // ---- animations ----
    // Adds anim under key (an empty key names none); an animation already
    // under the key is removed (its delegate hears finished NO).
    void addAnimation(const std::shared_ptr<Animation> &anim, const std::string &key = "");
    std::shared_ptr<Animation> animationForKey(const std::string &key) const;
    // The delegates of removed animations hear finished NO at the next turn
    // of the run loop.
    void removeAnimationForKey(const std::string &key);
    void removeAllAnimations();
    std::vector<std::string> animationKeys() const;
    bool hasAnimations() const { return !animations_.empty(); }
    // A transition showing now (for the compositor): the picture from when it
    // was added and the progress of the change (after timing).
    struct TransitionFrame {
        const Transition *transition = nullptr;
        ImagePtr before;
        double progress = 0;
    };
    std::optional<TransitionFrame> activeTransition() const;
    // Whether a view animation that does not allow interaction runs on this layer.
    bool blocksInteraction() const;

    // ---- states ----
    const LayerState &modelState() const { return model_; }
    // The values showing at the clock's now: the model's, changed by the
    // running animations.
    virtual const LayerState &presentationState() const;

    // Rises with every change of any layer (the compositor's cache stamp).
    static uint64_t changeStamp();
    // Rises with every change but a new contents picture of the size of the
    // one before (a video frame): while it stays, only the layers whose
    // pictures changed need drawing again.
    static uint64_t structureStamp();
    // The layers whose contents changed without the structure since the
    // last call (oldest first; gone ones omitted), and empties the list.
    // False, with the list, when it overflowed (take everything as changed).
    static bool takeContentsChanges(std::vector<std::shared_ptr<Layer>> &layers);

protected:
    static void noteChange();

private:
    friend class AnimationEngine;
    struct AnimationRecord {
        std::string key;
        std::shared_ptr<Animation> animation;
        double begin = 0;     // media time of the animation's begin
        double end = 0;       // media time of its end (begin + active duration)
        bool started = false; // the delegate heard the start
        bool ended = false;   // the delegate heard the stop
        ImagePtr before;      // a transition's picture from when it was added
    };
    // Runs a free layer's change as an implicit animation inside a
    // transaction with a duration.
    template <class F> void animatableChange(const char *keyPath, F &&set);
    void insertRecord(const std::shared_ptr<Animation> &anim, const std::string &key, ImagePtr before);
    void removeRecordAt(size_t index, bool tell);

    LayerState model_;
    bool masksToBounds_ = false;
    std::optional<Path> shadowPath_;
    ContentsGravity gravity_ = ContentsGravity::Resize;
    CGFloat contentsScale_ = 1;
    std::shared_ptr<Layer> mask_;
    std::weak_ptr<Layer> superlayer_;
    std::vector<std::shared_ptr<Layer>> sublayers_;
    LayerDelegate *delegate_ = nullptr;
    bool needsDisplay_ = false;
    std::vector<AnimationRecord> animations_;
    mutable LayerState presentation_;
    mutable double presentationTime_ = -1;
    mutable uint64_t presentationStamp_ = 0;
    // The turn of the main run loop in which the layer entered its
    // superlayer (a transition added in that turn starts from nothing).
    uint64_t insertedTurn_ = ~uint64_t(0);
    bool inEngine_ = false;
};

// A layer that fills and strokes a path (in its own coordinates).
class ShapeLayer : public Layer {
    PLATFORM_DECLARE_CLASS(ShapeLayer)
public:
    const Path &path() const { return path_; }
    void setPath(Path p);
    const std::optional<Color> &fillColor() const { return fill_; }
    void setFillColor(std::optional<Color> c);
    const std::optional<Color> &strokeColor() const { return stroke_; }
    void setStrokeColor(std::optional<Color> c);
    CGFloat lineWidth() const { return lineWidth_; }
    void setLineWidth(CGFloat w);
    void drawInContext(GraphicsContext &ctx) override;
    Rect drawingExtent() const override;

private:
    Path path_;
    std::optional<Color> fill_ = Color::blackColor();
    std::optional<Color> stroke_;
    CGFloat lineWidth_ = 1;
};

// In test builds a change to a view or layer off the main thread stops the
// process, naming the call.
void checkMainThread(const char *call);

} // namespace platform
