/*
 * Looks pictures up in the bundle, makes blank ones and redraws a picture at a new size in nine
 * pieces. The redraw works out source and destination rectangles from the insets, scales each
 * piece with cairo into one new surface and wraps that surface as the result. Nothing is kept
 * between calls.
 */
#include "widgets/UIImage+CVUI.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/foundation/environment.h"
#include "platform/gfx/context.h"

using platform::CGFloat;
using platform::Image;
using platform::Rect;

std::shared_ptr<Image> cv_imageNamed(const std::string &name) {
    const std::string path = platform::Bundle::main().pathForResource(name, "png");
    // A path that is found settles the matter: if its file then fails to load, the cached lookup
    // is not tried.
    if (!path.empty()) return Image::withContentsOfFile(path);
    return Image::named(name);
}

std::shared_ptr<Image> cv_createEmptyImageOfSize(platform::Size size) {
    platform::beginImageContext(size, false, 1);
    // The picture has to be taken while the context is still current, so before the end call that
    // pairs with the begin.
    auto image = platform::imageFromCurrentImageContext();
    platform::endImageContext();
    return image;
}

std::shared_ptr<Image> cv_stretchToImageWithCapInsets(const std::shared_ptr<Image> &image, platform::EdgeInsets in,
                                                      platform::Size newSize) {
    if (!image) return nullptr;
    const CGFloat t = in.top, l = in.left, b = in.bottom, r = in.right;
    const CGFloat W = image->size().width, H = image->size().height;
    const CGFloat NW = newSize.width, NH = newSize.height;
    // The new picture's pixels (scale 1), drawn into directly and handed
    // over as they are; each piece is read in place from the picture (a
    // view of its pixels), not copied out first.
    cairo_surface_t *target = cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, std::max(1, static_cast<int>(std::ceil(NW))), std::max(1, static_cast<int>(std::ceil(NH))));
    // Fractions round up and each side has at least 1 pixel: a width of 10.2 gets 11 pixels, while
    // the pieces still lay out to 10.2.
    cairo_t *cr = cairo_create(target);
    cairo_surface_t *source = image->surface();
    const Rect pixels{0, 0, static_cast<CGFloat>(image->pixelWidth()), static_cast<CGFloat>(image->pixelHeight())};
    // The source rectangle made whole pixels outwards and cut to the
    // picture, scaled into the destination.
    auto piece = [&](const Rect &from, const Rect &to) {
        if (!source || from.isNull()) return;
        // A source from x = 2.5 to 7.5 becomes 2 to 8; the cut then keeps the view inside the
        // surface's pixels.
        const Rect s = from.standardized().integral().intersection(pixels);
        const Rect d = to.standardized();
        // Leaving on an empty source also keeps the scale below from dividing by zero.
        if (s.isEmpty() || to.isEmpty()) return;
        cairo_surface_t *part = cairo_surface_create_for_rectangle(source, s.minX(), s.minY(), s.width(), s.height());
        cairo_save(cr);
        cairo_new_path(cr);
        cairo_rectangle(cr, d.minX(), d.minY(), d.width(), d.height());
        cairo_clip(cr);
        // Translating before scaling keeps the offset in destination units. A part 10 pixels wide
        // going into 40 is scaled by 4 from d's left edge.
        cairo_translate(cr, d.minX(), d.minY());
        cairo_scale(cr, d.width() / s.width(), d.height() / s.height());
        cairo_set_source_surface(cr, part, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        // Samples beyond the part repeat its border pixels, so smoothing does not fade a piece's
        // edges to transparent and leave seams between pieces.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
        // Drops the clip, the transform and the source, so the next piece starts from the plain
        // target.
        cairo_restore(cr);
        cairo_surface_destroy(part);
    };
    // With a 40 by 40 picture, insets of 10 and a new size of 100 by 60, the corners stay 10 by
    // 10, the top edge goes from 20 to 80 wide and the centre from 20 by 20 to 80 by 40.
    if (l > 0 && t > 0) piece({0, 0, l, t}, {0, 0, l, t});
    if (r > 0 && t > 0) piece({W - r, 0, r, t}, {NW - r, 0, r, t});
    if (l > 0 && b > 0) piece({0, H - b, l, b}, {0, NH - b, l, b});
    if (r > 0 && b > 0) piece({W - r, H - b, r, b}, {NW - r, NH - b, r, b});
    if (t > 0) piece({l, 0, W - l - r, t}, {l, 0, NW - l - r, t});
    if (l > 0) piece({0, t, l, H - t - b}, {0, t, l, NH - t - b});
    if (r > 0) piece({W - r, t, r, H - t - b}, {NW - r, t, r, NH - t - b});
    if (b > 0) piece({l, H - b, W - l - r, b}, {l, NH - b, NW - l - r, b});
    piece({l, t, W - l - r, H - t - b}, {l, t, NW - l - r, NH - t - b});
    cairo_destroy(cr);
    // Pending drawing must reach the pixels before the image takes the surface over.
    cairo_surface_flush(target);
    return std::make_shared<Image>(target, 1); // takes the reference
}
