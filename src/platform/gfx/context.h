// Drawing: a graphics context over a cairo ARGB32 surface, paths and
// gradients, the current context of a thread, and image and bitmap contexts.
//
// Orientation is the platform's. A view's context inside drawRect and an
// image context have their origin at the top left with y growing downwards.
// A bitmap context has its origin at the bottom left with y growing upwards.
// drawImage draws a picture in image space (its first row at the rectangle's
// largest y), so in a y-down context it comes out upside down unless the
// caller flips; Image::drawInRect draws upright.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gfx/color.h"
#include "platform/gfx/geometry.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace platform {

class Image;

// A path of lines, curves and arcs.
class Path {
public:
    static Path rect(const Rect &r);
    static Path ellipse(const Rect &r);
    static Path roundedRect(const Rect &r, CGFloat radius);

    void moveTo(Point p);
    void lineTo(Point p);
    void quadCurveTo(Point control, Point end);
    void curveTo(Point c1, Point c2, Point end);
    // An arc around center from angle start to end (radians); clockwise in
    // the y-up sense of the platform's path functions (decreasing angles).
    void addArc(Point center, CGFloat radius, CGFloat start, CGFloat end, bool clockwise);
    void addRect(const Rect &r);
    void addEllipse(const Rect &r);
    void addRoundedRect(const Rect &r, CGFloat radius);
    void close();

    bool isEmpty() const { return ops_.empty(); }
    Rect boundingBox() const; // null for an empty path
    // Appends the path to cr's current path.
    void replay(cairo_t *cr) const;

private:
    enum class Op : uint8_t { Move, Line, Quad, Curve, ArcCW, ArcCCW, Close };
    struct Element {
        Op op;
        CGFloat v[6];
    };
    std::vector<Element> ops_;
    Point current_;
    Point start_;
};

struct Gradient {
    std::vector<Color> colors;
    std::vector<CGFloat> locations; // empty: evenly spread from 0 to 1
};

enum GradientDrawingOptions : unsigned { kGradientDrawsBeforeStart = 1, kGradientDrawsAfterEnd = 2 };
enum class PathDrawingMode { Fill = 0, EOFill = 1, Stroke = 2, FillStroke = 3, EOFillStroke = 4 };
enum class LineCap { Butt = 0, Round = 1, Square = 2 };
enum class LineJoin { Miter = 0, Round = 1, Bevel = 2 };

class GraphicsContext {
public:
    // Draws into target (an ARGB32 image surface, referenced while the
    // context lives); one point is scale pixels. yUp gives a bitmap
    // context's orientation.
    GraphicsContext(cairo_surface_t *target, CGFloat scale = 1, bool yUp = false);
    // Draws through an existing cairo context (the compositor's), at its
    // current transform; the context is referenced.
    explicit GraphicsContext(cairo_t *cr, CGFloat scale = 1);
    ~GraphicsContext();
    GraphicsContext(const GraphicsContext &) = delete;
    GraphicsContext &operator=(const GraphicsContext &) = delete;

    cairo_t *cairo() const { return cr_; }
    cairo_surface_t *target() const;
    CGFloat scale() const { return scale_; }

    // ---- state ----
    void saveGState();
    void restoreGState();
    void translateCTM(CGFloat x, CGFloat y);
    void scaleCTM(CGFloat sx, CGFloat sy);
    void rotateCTM(CGFloat angle);
    void concatCTM(const AffineTransform &t);
    void setAlpha(CGFloat alpha);
    void setFillColor(const Color &c);
    const Color &fillColor() const { return fill_; }
    void setStrokeColor(const Color &c);
    void setLineWidth(CGFloat w);
    void setLineCap(LineCap cap);
    void setLineJoin(LineJoin join);
    void setLineDash(CGFloat phase, const std::vector<CGFloat> &lengths);

    // ---- paths ----
    void beginPath();
    void moveToPoint(CGFloat x, CGFloat y);
    void addLineToPoint(CGFloat x, CGFloat y);
    void addQuadCurveToPoint(CGFloat cpx, CGFloat cpy, CGFloat x, CGFloat y);
    void addCurveToPoint(CGFloat c1x, CGFloat c1y, CGFloat c2x, CGFloat c2y, CGFloat x, CGFloat y);
    // clockwise as in Path::addArc.
    void addArc(CGFloat x, CGFloat y, CGFloat radius, CGFloat start, CGFloat end, bool clockwise);
    void addArcToPoint(CGFloat x1, CGFloat y1, CGFloat x2, CGFloat y2, CGFloat radius);
    void addRect(const Rect &r);
    void addEllipseInRect(const Rect &r);
    void addPath(const Path &p);
    void closePath();
    void fillPath();
    void eoFillPath();
    void strokePath();
    void drawPath(PathDrawingMode mode);

    void fillRect(const Rect &r);
    void strokeRect(const Rect &r);
    void clearRect(const Rect &r);
    void fillEllipseInRect(const Rect &r);
    void strokeEllipseInRect(const Rect &r);

    // ---- clipping ----
    void clipToRect(const Rect &r);
    void clip();   // to the current path (non-zero), which it consumes
    void eoClip();
    Rect clipBoundingBox() const;

    // ---- gradients and images ----
    void drawLinearGradient(const Gradient &g, Point start, Point end, unsigned options);
    void drawRadialGradient(const Gradient &g, Point startCenter, CGFloat startRadius, Point endCenter,
                            CGFloat endRadius, unsigned options);
    // The picture in image space: its first row at rect's largest y.
    void drawImage(const Rect &rect, const Image &image);

    // ---- text state (used by the text functions) ----
    void setTextMatrix(const AffineTransform &t) { textMatrix_ = t; }
    const AffineTransform &textMatrix() const { return textMatrix_; }
    void setTextPosition(CGFloat x, CGFloat y) { textPosition_ = {x, y}; }
    Point textPosition() const { return textPosition_; }

    CGFloat alpha() const { return alpha_; }

    // Operations that put paint on the surface so far (fills, strokes,
    // images, text); a view whose drawRect paints nothing keeps no surface.
    uint64_t paintCount() const { return paints_; }
    void notePaint() { ++paints_; }

private:
    void setSource(const Color &c);
    cairo_t *cr_;
    CGFloat scale_;
    Color fill_, stroke_;
    CGFloat alpha_ = 1;
    struct Saved {
        Color fill, stroke;
        AffineTransform textMatrix;
        CGFloat alpha;
    };
    std::vector<Saved> saved_;
    AffineTransform textMatrix_;
    Point textPosition_;
    uint64_t paints_ = 0;
};

// The thread's current context (inside drawRect, or an image context), or nullptr.
GraphicsContext *currentContext();
void pushContext(GraphicsContext *ctx);
void popContext();

// Image contexts: a transparent picture of size points at scale (opaque ones
// start black), made current until endImageContext. They nest.
void beginImageContext(Size size, bool opaque = false, CGFloat scale = 1);
std::shared_ptr<Image> imageFromCurrentImageContext();
void endImageContext();

// A bitmap context of width x height pixels (y up, transparent), and a copy
// of what it holds as a picture.
std::unique_ptr<GraphicsContext> makeBitmapContext(int width, int height);
std::shared_ptr<Image> imageFromBitmapContext(const GraphicsContext &ctx);

// A transparent ARGB32 image surface of width x height pixels. A large one
// takes its pixels straight from the system as pages that are zero until
// first touched, so a drawing that paints nothing or little touches (and
// costs) only what it paints; a small one is an ordinary image surface.
// Like cairo_image_surface_create, it answers an error surface on failure.
cairo_surface_t *createClearImageSurface(int width, int height);

} // namespace platform
