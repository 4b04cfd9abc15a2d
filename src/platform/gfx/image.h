// Images: decoded pictures held as premultiplied ARGB32 pixel surfaces.
//
// Pictures come by name from the main bundle (cached), from files and from
// bytes; the format is found from the content: PNG, JPEG, or the first frame
// of a GIF on a transparent canvas of the GIF's logical-screen size. Anything
// that does not decode gives nil. Sizes are in points; decoded pictures have
// scale 1, so their size is their pixel size. Decoding is safe on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/object.h"
#include "platform/gfx/geometry.h"

typedef struct _cairo_surface cairo_surface_t;

namespace platform {

class GraphicsContext;

class Image : public Object {
    PLATFORM_DECLARE_CLASS(Image)
public:
    static std::shared_ptr<Image> named(const std::string &name);
    static std::shared_ptr<Image> withContentsOfFile(const std::string &path);
    static std::shared_ptr<Image> withData(const uint8_t *data, size_t size);
    static std::shared_ptr<Image> withData(const Bytes &data) { return withData(data.data(), data.size()); }
    // Premultiplied R, G, B, A bytes, row after row (stride bytes apart). A
    // picture of width or height 0 is an image of zero size.
    static std::shared_ptr<Image> withPremultipliedRGBA(const uint8_t *rgba, int width, int height, size_t stride,
                                                        CGFloat scale = 1);
    // Wraps an ARGB32 surface (adds a reference). Used by drawing contexts.
    static std::shared_ptr<Image> withSurface(cairo_surface_t *surface, CGFloat scale = 1);
    // Drops the cache of named pictures (tests that change the bundle).
    static void clearNamedCache();

    explicit Image(cairo_surface_t *surface, CGFloat scale = 1); // takes the reference
    ~Image() override;

    Size size() const { return {pixelWidth_ / scale_, pixelHeight_ / scale_}; }
    CGFloat scale() const { return scale_; }
    int pixelWidth() const { return pixelWidth_; }
    int pixelHeight() const { return pixelHeight_; }
    cairo_surface_t *surface() const { return surface_; } // nullptr for a zero-size image

    // The stretchable forms: the caps keep their size and the part between
    // them stretches. stretchableImage keeps the platform's rule of a
    // one-point middle (right cap = width - left - 1); a cap of 0 leaves
    // that direction scaled whole.
    std::shared_ptr<Image> stretchableImage(int leftCapWidth, int topCapHeight) const;
    std::shared_ptr<Image> resizableImage(EdgeInsets capInsets) const;
    int leftCapWidth() const { return static_cast<int>(caps_.left); }
    int topCapHeight() const { return static_cast<int>(caps_.top); }
    const EdgeInsets &capInsets() const { return caps_; }
    bool isResizable() const { return resizable_; }

    // Draws upright into rect of the current context (the platform's form).
    void drawInRect(const Rect &rect) const;
    void drawAtPoint(Point p) const { drawInRect({p, size()}); }
    // Draws upright into rect of ctx, stretching by the caps.
    void drawInRect(GraphicsContext &ctx, const Rect &rect, float alpha = 1) const;

    // The part of the picture inside rect, in pixels from the top-left
    // corner, as a new picture of scale 1 (the pixels are copied). The
    // rectangle is made whole pixels outwards and cut to the picture;
    // nullptr when nothing of it is left (or the rectangle is null).
    std::shared_ptr<Image> imageInRect(const Rect &rect) const;

    // PNG bytes of the picture; empty for a zero-size image.
    Bytes pngRepresentation() const;

    struct Pixel {
        uint8_t r = 0, g = 0, b = 0, a = 0;
        bool operator==(const Pixel &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    };
    // The pixel at (x, y) from the top-left, not premultiplied; transparent outside.
    Pixel pixelAt(int x, int y) const;

private:
    cairo_surface_t *surface_ = nullptr;
    int pixelWidth_ = 0, pixelHeight_ = 0;
    CGFloat scale_ = 1;
    EdgeInsets caps_;
    bool resizable_ = false;
};

using ImagePtr = std::shared_ptr<Image>;

// Enters the graphics classes ("UIImage") in the registry, with the
// foundation's (once).
void registerGfxClasses();

} // namespace platform
