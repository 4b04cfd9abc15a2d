// Drawing contexts and the platform's orientation rules, probed by pixels.
#include <gtest/gtest.h>

#include <cairo.h>

#include "platform/gfx/compose.h"
#include "platform/gfx/context.h"
#include "platform/gfx/core_text.h"
#include "platform/gfx/image.h"

using namespace platform;

namespace {

const Image::Pixel kRedPixel{255, 0, 0, 255}, kBluePixel{0, 0, 255, 255};

// A 20 x 20 picture: top half red, bottom half blue.
ImagePtr redOverBlue() {
    std::vector<uint8_t> px(20 * 20 * 4);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            uint8_t *p = &px[(y * 20 + x) * 4];
            p[0] = y < 10 ? 255 : 0;
            p[2] = y < 10 ? 0 : 255;
            p[3] = 255;
        }
    return Image::withPremultipliedRGBA(px.data(), 20, 20, 80);
}

// A y-down context like the one inside drawRect, and its picture.
struct Canvas {
    cairo_surface_t *surface;
    std::unique_ptr<GraphicsContext> ctx;
    explicit Canvas(int w = 20, int h = 20, CGFloat scale = 1) {
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w * scale),
                                             static_cast<int>(h * scale));
        ctx = std::make_unique<GraphicsContext>(surface, scale);
    }
    ~Canvas() {
        ctx.reset();
        cairo_surface_destroy(surface);
    }
    Image::Pixel at(int x, int y) {
        ImagePtr img = Image::withSurface(surface);
        return img->pixelAt(x, y);
    }
};

} // namespace

TEST(Orientation, DrawImageIsInImageSpaceAndDrawInRectIsUpright) {
    const ImagePtr pic = redOverBlue();
    {
        Canvas c; // drawImage unflipped: upside down
        c.ctx->drawImage({0, 0, 20, 20}, *pic);
        EXPECT_EQ(c.at(10, 2), kBluePixel);
        EXPECT_EQ(c.at(10, 17), kRedPixel);
    }
    {
        Canvas c; // flipped first (translate by the height, scale y by -1): upright
        c.ctx->translateCTM(0, 20);
        c.ctx->scaleCTM(1, -1);
        c.ctx->drawImage({0, 0, 20, 20}, *pic);
        EXPECT_EQ(c.at(10, 2), kRedPixel);
        EXPECT_EQ(c.at(10, 17), kBluePixel);
    }
    {
        Canvas c; // the picture's own drawing is upright
        pushContext(c.ctx.get());
        pic->drawInRect({0, 0, 20, 20});
        popContext();
        EXPECT_EQ(c.at(10, 2), kRedPixel);
        EXPECT_EQ(c.at(10, 17), kBluePixel);
    }
    {
        // A bitmap context is y-up: drawImage puts the first row on top.
        auto bmp = makeBitmapContext(20, 20);
        bmp->drawImage({0, 0, 20, 20}, *pic);
        ImagePtr out = imageFromBitmapContext(*bmp);
        EXPECT_EQ(out->pixelAt(10, 2), kRedPixel);
        EXPECT_EQ(out->pixelAt(10, 17), kBluePixel);
    }
}

namespace {
// Rows of dark ink in a picture, top to bottom.
std::vector<int> inkRows(Canvas &c, int w, int h) {
    std::vector<int> rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) rows[static_cast<size_t>(y)] += c.at(x, y).a > 128;
    return rows;
}
} // namespace

TEST(Orientation, TypesetterDrawsYUpSoAnUnflippedFrameComesOutMirrored) {
    // "T": its bar is the widest row of ink, at the top of the glyph when upright.
    AttributedString s("T");
    s.setFont({0, 1}, Font::boldSystemFont(40));
    const Frame frame = Framesetter(s).createFrame({0, 0}, {0, 0, 60, 60});
    auto barIsAbove = [](const std::vector<int> &rows, int &first, int &last) {
        int widest = 0, widestRow = -1;
        first = -1, last = -1;
        for (int y = 0; y < static_cast<int>(rows.size()); ++y) {
            if (rows[static_cast<size_t>(y)] == 0) continue;
            if (first < 0) first = y;
            last = y;
            if (rows[static_cast<size_t>(y)] > widest) widest = rows[static_cast<size_t>(y)], widestRow = y;
        }
        return widestRow - first < last - widestRow;
    };
    int first, last;
    {
        Canvas c(60, 60); // flipped as the screens do: upright, at the top
        c.ctx->setTextMatrix(AffineTransform::identity());
        c.ctx->translateCTM(0, 60);
        c.ctx->scaleCTM(1, -1);
        frame.draw(*c.ctx);
        EXPECT_TRUE(barIsAbove(inkRows(c, 60, 60), first, last));
        EXPECT_LT(first, 20);
    }
    {
        Canvas c(60, 60); // unflipped: upside down and at the bottom
        frame.draw(*c.ctx);
        EXPECT_FALSE(barIsAbove(inkRows(c, 60, 60), first, last));
        EXPECT_GT(last, 40);
    }
}

TEST(Drawing, FillsStrokesClipsAndGradients) {
    Canvas c(40, 40);
    GraphicsContext &g = *c.ctx;
    g.setFillColor(Color::redColor());
    g.fillRect({0, 0, 20, 20});
    g.saveGState();
    g.clipToRect({20, 0, 10, 10});
    g.setFillColor(Color::greenColor());
    g.fillRect({0, 0, 40, 40}); // only the clip gets paint
    g.restoreGState();
    EXPECT_EQ(c.at(5, 5), kRedPixel);
    EXPECT_EQ(c.at(25, 5), (Image::Pixel{0, 255, 0, 255}));
    EXPECT_EQ(c.at(35, 5).a, 0);
    EXPECT_EQ(g.fillColor(), Color::redColor()); // restored with the state

    // A quarter pie from an arc: inside near the centre, not across.
    g.beginPath();
    g.moveToPoint(30, 30);
    g.addArc(30, 30, 9, 0, 3.14159265f / 2, false);
    g.closePath();
    g.setFillColor(Color::blueColor());
    g.fillPath();
    EXPECT_EQ(c.at(33, 33), kBluePixel); // +x +y quadrant (y down)
    EXPECT_EQ(c.at(27, 27).a, 0);

    // A rounded rectangle leaves its corners empty.
    Canvas r(20, 20);
    r.ctx->addPath(Path::roundedRect({0, 0, 20, 20}, 8));
    r.ctx->setFillColor(Color::blackColor());
    r.ctx->fillPath();
    EXPECT_EQ(r.at(0, 0).a, 0);
    EXPECT_EQ(r.at(10, 10).a, 255);

    // A quadratic curve bulges towards its control point.
    Canvas q(20, 20);
    q.ctx->moveToPoint(0, 19);
    q.ctx->addQuadCurveToPoint(10, -19, 20, 19);
    q.ctx->closePath();
    q.ctx->setFillColor(Color::blackColor());
    q.ctx->fillPath();
    EXPECT_GT(q.at(10, 2).a, 0);
    EXPECT_EQ(q.at(1, 2).a, 0);

    // A linear gradient from red to blue, only between its ends.
    Canvas gr(40, 4);
    Gradient grad{{Color::redColor(), Color::blueColor()}, {0, 1}};
    gr.ctx->drawLinearGradient(grad, {10, 0}, {30, 0}, 0);
    EXPECT_EQ(gr.at(5, 2).a, 0);
    EXPECT_GT(gr.at(11, 2).r, 200);
    EXPECT_GT(gr.at(29, 2).b, 200);
    EXPECT_EQ(gr.at(35, 2).a, 0);
    gr.ctx->drawLinearGradient(grad, {10, 0}, {30, 0}, kGradientDrawsBeforeStart | kGradientDrawsAfterEnd);
    EXPECT_EQ(gr.at(2, 2), kRedPixel);
    EXPECT_EQ(gr.at(38, 2), kBluePixel);
}

TEST(Drawing, ImageContextsNestAndKeepTheirScale) {
    EXPECT_EQ(currentContext(), nullptr);
    beginImageContext({10, 5}, false, 2);
    GraphicsContext *outer = currentContext();
    ASSERT_NE(outer, nullptr);
    outer->setFillColor(Color::redColor());
    outer->fillRect({0, 0, 5, 5});
    beginImageContext({2, 2});
    EXPECT_NE(currentContext(), outer);
    endImageContext();
    EXPECT_EQ(currentContext(), outer);
    ImagePtr img = imageFromCurrentImageContext();
    endImageContext();
    EXPECT_EQ(currentContext(), nullptr);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->size(), (Size{10, 5}));
    EXPECT_EQ(img->pixelWidth(), 20);
    EXPECT_EQ(img->pixelAt(9, 9), kRedPixel);
    EXPECT_EQ(img->pixelAt(11, 0).a, 0);
}

// Scratch pictures reuse their pixels frame after frame: each one starts
// transparent whatever the last user left, nested ones never share pixels,
// and a picture still held after its scratch object is gone keeps its own.
TEST(Drawing, ScratchPicturesStartClearAndNeverShareHeldPixels) {
    auto pixel = [](cairo_surface_t *s, int x, int y) {
        cairo_surface_flush(s);
        const uint8_t *row = cairo_image_surface_get_data(s) + static_cast<size_t>(y) * cairo_image_surface_get_stride(s);
        return reinterpret_cast<const uint32_t *>(row)[x];
    };
    auto paint = [](cairo_surface_t *s, double r, double g, double b) {
        cairo_t *cr = cairo_create(s);
        cairo_set_source_rgb(cr, r, g, b);
        cairo_paint(cr);
        cairo_destroy(cr);
    };
    {
        ScratchSurface big(300, 200);
        ASSERT_TRUE(big.surface());
        paint(big.surface(), 1, 0, 0);
        ScratchSurface nested(300, 200); // while the first is in use
        ASSERT_TRUE(nested.surface());
        EXPECT_EQ(pixel(nested.surface(), 299, 199), 0u);
        paint(nested.surface(), 0, 0, 1);
        EXPECT_EQ(pixel(big.surface(), 0, 0), 0xffff0000u);
    }
    // Smaller and equal sizes take the kept, dirtied buffers: cleared.
    for (const auto &size : {std::pair<int, int>{300, 200}, {120, 80}, {299, 201}}) {
        SCOPED_TRACE(size.first);
        ScratchSurface again(size.first, size.second);
        ASSERT_TRUE(again.surface());
        EXPECT_EQ(cairo_image_surface_get_width(again.surface()), size.first);
        EXPECT_EQ(pixel(again.surface(), 0, 0), 0u);
        EXPECT_EQ(pixel(again.surface(), size.first - 1, size.second - 1), 0u);
        paint(again.surface(), 0, 1, 0);
    }
    cairo_surface_t *held = nullptr;
    {
        ScratchSurface s(300, 200);
        paint(s.surface(), 1, 0, 0);
        held = cairo_surface_reference(s.surface());
    }
    {
        ScratchSurface next(300, 200);
        paint(next.surface(), 0, 0, 1);
        EXPECT_EQ(pixel(held, 10, 10), 0xffff0000u);
    }
    cairo_surface_destroy(held); // frees its pixels (the leak checker watches)
    EXPECT_FALSE(ScratchSurface(0, 10).surface());
}

TEST(Drawing, ClearSurfacesOfEverySizeStartTransparentAndOutliveTheirMaker) {
    // Small ones are ordinary image surfaces, large ones take zero pages.
    for (const Size size : {Size{16, 16}, Size{300, 300}, Size{1000, 700}}) {
        SCOPED_TRACE(size.width);
        const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
        cairo_surface_t *s = createClearImageSurface(w, h);
        ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(cairo_image_surface_get_width(s), w);
        EXPECT_EQ(cairo_image_surface_get_height(s), h);
        EXPECT_EQ(cairo_image_surface_get_format(s), CAIRO_FORMAT_ARGB32);
        {
            GraphicsContext ctx(s);
            ctx.setFillColor(Color::redColor());
            ctx.fillRect({size.width - 8, size.height - 8, 8, 8});
        }
        // The picture holds the surface after its maker let go of it.
        ImagePtr pic = Image::withSurface(s);
        cairo_surface_destroy(s);
        EXPECT_EQ(pic->pixelAt(w - 1, h - 1), kRedPixel);
        for (int y : {0, h / 2 - 1, h - 9}) // above the painted corner
            for (int x : {0, w / 2, w - 1}) EXPECT_EQ(pic->pixelAt(x, y).a, 0) << x << "," << y;
    }
    cairo_surface_t *bad = createClearImageSurface(-1, 10);
    EXPECT_NE(cairo_surface_status(bad), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(bad);
}
