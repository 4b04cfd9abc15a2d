/*
 * Loads, caches, converts and draws pictures held as cairo surfaces. File or memory bytes are
 * decoded into a surface that an Image owns and releases in its destructor; resizable copies share
 * that surface through cairo's reference count. Drawing either stretches the whole picture into
 * the target or cuts it into nine pieces along the caps. Lookups by name go through one
 * process-wide cache guarded by a mutex. Code that touches pixel memory directly flushes the
 * surface first and marks it dirty after writing.
 */
#include "platform/gfx/image.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unordered_map>

#include "platform/foundation/environment.h"
#include "platform/gfx/context.h"
#include "platform/gfx/image_decode.h"

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(Image, "UIImage", Object)

void registerGfxClasses() {
    // Repeated or concurrent calls register once; a second caller waits until the first has
    // finished.
    static std::once_flag once;
    std::call_once(once, [] {
        registerFoundationClasses();
        Class::registerClass(Image::staticClass()); // pictures come from data, not by name
    });
}

namespace {
// The mutex guards the map alone; it is not held while a picture is read and decoded.
struct NamedCache {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<Image>> images;
};
NamedCache &namedCache() {
    // Allocated once and never deleted, so code that runs during program exit can still use it.
    static NamedCache *c = new NamedCache;
    return *c;
}

// Opening at the end makes tellg report the size. On failure out may already be resized, so its
// content counts only when this returns true.
bool readFile(const std::string &path, Bytes &out) {
    // Only a regular file: a folder opens as a stream whose size reads as
    // the largest offset.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    out.resize(static_cast<size_t>(size));
    in.seekg(0);
    return static_cast<bool>(in.read(reinterpret_cast<char *>(out.data()), size)) || size == 0;
}
} // namespace

// Takes over the caller's reference to the surface. A null surface is allowed and makes a picture
// that draws nothing; a scale that is zero, negative or NaN becomes 1.
Image::Image(cairo_surface_t *surface, CGFloat scale) : surface_(surface), scale_(scale > 0 ? scale : 1) {
    if (surface_) {
        pixelWidth_ = cairo_image_surface_get_width(surface_);
        pixelHeight_ = cairo_image_surface_get_height(surface_);
    }
}

Image::~Image() {
    if (surface_) cairo_surface_destroy(surface_);
}

// Tries the name as given, then with ".png". Names containing ".." anywhere are refused. Failures
// are not cached, so a file that appears later is found by the next call.
std::shared_ptr<Image> Image::named(const std::string &name) {
    if (name.empty() || name.find("..") != std::string::npos) return nullptr;
    NamedCache &c = namedCache();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        auto it = c.images.find(name);
        if (it != c.images.end()) return it->second;
    }
    const std::string base = Bundle::main().resourcePath() + "/" + name;
    std::shared_ptr<Image> img = withContentsOfFile(base);
    if (!img) img = withContentsOfFile(base + ".png");
    if (!img) return nullptr;
    std::lock_guard<std::mutex> lock(c.mutex);
    // Two threads may both have loaded the same name, since the lock was released meanwhile.
    // emplace keeps the first entry, and both callers get that one.
    return c.images.emplace(name, img).first->second;
}

// Drops only the cache's references; pictures still held elsewhere stay alive, and the next lookup
// loads a new object.
void Image::clearNamedCache() {
    NamedCache &c = namedCache();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.images.clear();
}

std::shared_ptr<Image> Image::withContentsOfFile(const std::string &path) {
    Bytes b;
    if (!readFile(path, b)) return nullptr;
    return withData(b);
}

std::shared_ptr<Image> Image::withData(const uint8_t *data, size_t size) {
    cairo_surface_t *s = decodeImage(data, size);
    return s ? std::make_shared<Image>(s) : nullptr;
}

// Copies the pixels, so the caller keeps its buffer. A zero side gives a picture without a
// surface, while a negative side, a null buffer or a side over the limit gives nullptr. The stride
// is in bytes and may include padding: a width of 10 needs at least 40.
std::shared_ptr<Image> Image::withPremultipliedRGBA(const uint8_t *rgba, int width, int height, size_t stride,
                                                    CGFloat scale) {
    if (width < 0 || height < 0) return nullptr;
    if (width == 0 || height == 0) return std::make_shared<Image>(nullptr, scale);
    if (!rgba || stride < static_cast<size_t>(width) * 4 || width > kMaxImageSide || height > kMaxImageSide)
        return nullptr;
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // cairo reports failure through an error surface rather than null, so the status is what to
    // test.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_surface_flush(s);
    uint8_t *dst = cairo_image_surface_get_data(s);
    const int dstStride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < height; ++y) {
        const uint8_t *in = rgba + static_cast<size_t>(y) * stride;
        auto *out = reinterpret_cast<uint32_t *>(dst + static_cast<size_t>(y) * dstStride);
        for (int x = 0; x < width; ++x, in += 4) {
            // A colour above its alpha is no premultiplied colour: clamp it.
            const uint32_t a = in[3];
            const uint32_t r = std::min<uint32_t>(in[0], a), g = std::min<uint32_t>(in[1], a),
                           b = std::min<uint32_t>(in[2], a);
            // ARGB32 is a native-endian word with alpha on top, so shifts give the right layout on
            // any byte order. Red 200 with alpha 128 is clamped to 128 and stored as 0x80800000.
            out[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(s);
    return std::make_shared<Image>(s, scale);
}

std::shared_ptr<Image> Image::withSurface(cairo_surface_t *surface, CGFloat scale) {
    if (!surface) return nullptr;
    // Adds a reference for the new Image, so the caller still has to release its own.
    return std::make_shared<Image>(cairo_surface_reference(surface), scale);
}

std::shared_ptr<Image> Image::resizableImage(EdgeInsets caps) const {
    auto img = std::make_shared<Image>(surface_ ? cairo_surface_reference(surface_) : nullptr, scale_);
    const Size s = size();
    caps.left = std::clamp<CGFloat>(caps.left, 0, s.width);
    // The left cap is clamped first and the right one gets what remains: for a width of 20, caps
    // of 15 and 10 become 15 and 5. This also keeps the upper bound from going negative, which
    // std::clamp requires.
    caps.right = std::clamp<CGFloat>(caps.right, 0, s.width - caps.left);
    caps.top = std::clamp<CGFloat>(caps.top, 0, s.height);
    caps.bottom = std::clamp<CGFloat>(caps.bottom, 0, s.height - caps.top);
    img->caps_ = caps;
    img->resizable_ = true;
    return img;
}

std::shared_ptr<Image> Image::stretchableImage(int leftCapWidth, int topCapHeight) const {
    const Size s = size();
    EdgeInsets caps;
    if (leftCapWidth > 0) {
        caps.left = static_cast<CGFloat>(leftCapWidth);
        // Leaves a stretchable middle one point wide: width 20 with a left cap of 9 gives a right
        // cap of 10. A cap of 0 or less leaves that axis without caps, so all of it stretches.
        caps.right = std::max<CGFloat>(0, s.width - caps.left - 1);
    }
    if (topCapHeight > 0) {
        caps.top = static_cast<CGFloat>(topCapHeight);
        caps.bottom = std::max<CGFloat>(0, s.height - caps.top - 1);
    }
    return resizableImage(caps);
}

void Image::drawInRect(const Rect &rect) const {
    if (GraphicsContext *ctx = currentContext()) drawInRect(*ctx, rect, 1);
}

void Image::drawInRect(GraphicsContext &ctx, const Rect &rect, float alpha) const {
    if (!surface_ || rect.isEmpty()) return;
    cairo_t *cr = ctx.cairo();
    const Rect r = rect.standardized();
    // Multiplies with the context's own alpha: 0.5 drawn in a context at 0.5 paints at 0.25.
    alpha *= ctx.alpha();
    // One source piece (in points of the picture) drawn into one target piece.
    bool whole = false;
    auto piece = [&](CGFloat sx, CGFloat sy, CGFloat sw, CGFloat sh, CGFloat dx, CGFloat dy, CGFloat dw, CGFloat dh) {
        // Empty pieces are normal, for example where a cap is 0; a zero source size would also
        // divide by zero in the scale below.
        if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
        // The piece alone is the source, so stretching it never blends in
        // pixels of its neighbours.
        cairo_surface_t *part = whole ? cairo_surface_reference(surface_)
                                      : cairo_surface_create_for_rectangle(surface_, sx * scale_, sy * scale_,
                                                                           sw * scale_, sh * scale_);
        cairo_save(cr);
        // cairo_save does not cover the current path, and a leftover one would become part of the
        // clip.
        cairo_new_path(cr);
        cairo_rectangle(cr, dx, dy, dw, dh);
        cairo_clip(cr);
        cairo_translate(cr, dx, dy);
        // The source is measured in pixels: 10 points at scale 2 are 20 pixels, so a target of 40
        // points needs a factor of 2. This must precede setting the source, which is fixed to the
        // transform in force at that moment.
        cairo_scale(cr, dw / (sw * scale_), dh / (sh * scale_));
        cairo_set_source_surface(cr, part, 0, 0);
        cairo_pattern_t *p = cairo_get_source(cr);
        cairo_pattern_set_filter(p, CAIRO_FILTER_GOOD);
        // Repeats the edge pixels outward, so filtering at the border does not mix in transparency
        // and leave seams between pieces.
        cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
        if (alpha >= 1) cairo_paint(cr);
        else cairo_paint_with_alpha(cr, alpha);
        cairo_restore(cr);
        cairo_surface_destroy(part);
    };
    const Size s = size();
    if (!resizable_ || (caps_.left == 0 && caps_.right == 0 && caps_.top == 0 && caps_.bottom == 0)) {
        whole = true;
        piece(0, 0, s.width, s.height, r.minX(), r.minY(), r.width(), r.height());
        ctx.notePaint();
        return;
    }
    // Caps keep their size; when the target is smaller than both caps
    // together, they shrink in proportion.
    CGFloat l = caps_.left, rr = caps_.right, t = caps_.top, b = caps_.bottom;
    if (l + rr > r.width() && l + rr > 0) {
        // Caps of 10 and 30 in a target 20 wide give k = 0.5, so they become 5 and 15 and leave no
        // middle.
        const CGFloat k = r.width() / (l + rr);
        l *= k, rr *= k;
    }
    if (t + b > r.height() && t + b > 0) {
        const CGFloat k = r.height() / (t + b);
        t *= k, b *= k;
    }
    // The source columns and rows use the full caps, the target ones the possibly shrunk caps. A
    // picture 20 wide with caps 9 and 10, drawn 100 wide, maps 0..9, 9..10 and 10..20 to 0..9,
    // 9..90 and 90..100.
    const CGFloat sxs[3] = {0, caps_.left, s.width - caps_.right};
    const CGFloat sws[3] = {caps_.left, s.width - caps_.left - caps_.right, caps_.right};
    const CGFloat sys[3] = {0, caps_.top, s.height - caps_.bottom};
    const CGFloat shs[3] = {caps_.top, s.height - caps_.top - caps_.bottom, caps_.bottom};
    const CGFloat dxs[3] = {r.minX(), r.minX() + l, r.maxX() - rr};
    const CGFloat dws[3] = {l, r.width() - l - rr, rr};
    const CGFloat dys[3] = {r.minY(), r.minY() + t, r.maxY() - b};
    const CGFloat dhs[3] = {t, r.height() - t - b, b};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            piece(sxs[col], sys[row], sws[col], shs[row], dxs[col], dys[row], dws[col], dhs[row]);
    ctx.notePaint();
}

std::shared_ptr<Image> Image::imageInRect(const Rect &rect) const {
    if (!surface_ || rect.isNull()) return nullptr;
    // The rectangle is in pixels, not points. It grows to whole pixels before being cut to the
    // picture: 1.2..3.7 takes pixels 1 to 3. The result is a separate copy with scale 1.
    const Rect r = rect.standardized().integral().intersection(
        Rect{0, 0, static_cast<CGFloat>(pixelWidth_), static_cast<CGFloat>(pixelHeight_)});
    if (r.isEmpty()) return nullptr;
    const int x = static_cast<int>(r.minX()), y = static_cast<int>(r.minY());
    const int w = static_cast<int>(r.width()), h = static_cast<int>(r.height());
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_surface_flush(surface_);
    cairo_surface_flush(s);
    const uint8_t *src = cairo_image_surface_get_data(surface_);
    const int srcStride = cairo_image_surface_get_stride(surface_);
    uint8_t *dst = cairo_image_surface_get_data(s);
    const int dstStride = cairo_image_surface_get_stride(s);
    // In cairo's RGB24 format the top byte is undefined, so it has to be set to full alpha in the
    // ARGB32 copy.
    const bool opaque = cairo_image_surface_get_format(surface_) != CAIRO_FORMAT_ARGB32;
    for (int row = 0; row < h; ++row) {
        const auto *in = reinterpret_cast<const uint32_t *>(src + static_cast<size_t>(y + row) * srcStride) + x;
        auto *out = reinterpret_cast<uint32_t *>(dst + static_cast<size_t>(row) * dstStride);
        if (opaque)
            for (int col = 0; col < w; ++col) out[col] = in[col] | 0xFF000000u;
        else
            std::memcpy(out, in, static_cast<size_t>(w) * 4);
    }
    cairo_surface_mark_dirty(s);
    return std::make_shared<Image>(s, 1);
}

Bytes Image::pngRepresentation() const {
    Bytes out;
    if (!surface_) return out;
    cairo_surface_flush(surface_);
    // cairo hands over the PNG in chunks, which are appended in order. The callback must convert
    // to a plain function pointer and so cannot capture; the output travels through the closure
    // argument.
    cairo_surface_write_to_png_stream(
        surface_,
        [](void *closure, const unsigned char *data, unsigned int len) {
            auto *o = static_cast<Bytes *>(closure);
            o->insert(o->end(), data, data + len);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    return out;
}

Image::Pixel Image::pixelAt(int x, int y) const {
    if (!surface_ || x < 0 || y < 0 || x >= pixelWidth_ || y >= pixelHeight_) return {};
    cairo_surface_flush(surface_);
    const uint8_t *data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    const uint32_t v = reinterpret_cast<const uint32_t *>(data + static_cast<size_t>(y) * stride)[x];
    const bool hasAlpha = cairo_image_surface_get_format(surface_) == CAIRO_FORMAT_ARGB32;
    const uint32_t a = hasAlpha ? v >> 24 : 255;
    // Undoes the premultiplication with rounding: 64 at alpha 128 gives (64 * 255 + 64) / 128 =
    // 128. The cap at 255 covers a colour above its alpha, and alpha 0 gives 0 without dividing.
    auto un = [a](uint32_t c) -> uint8_t { return a == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (c * 255 + a / 2) / a)); };
    return {un((v >> 16) & 0xFF), un((v >> 8) & 0xFF), un(v & 0xFF), static_cast<uint8_t>(a)};
}

} // namespace platform
