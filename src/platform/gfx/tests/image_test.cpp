// Pictures: the decoders by content, premultiplied bytes, the bundle's named
// pictures, stretchable forms and PNG encoding.
#include <gtest/gtest.h>

#include <cairo.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "image_fixtures.h"
#include "platform/foundation/environment.h"
#include "platform/gfx/context.h"
#include "platform/gfx/image.h"
#include "platform/gfx/image_decode.h"

using namespace platform;
using fixtures::Rgba;

namespace {
const Rgba kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kHalfGreen{0, 255, 0, 128};

// Top half red, bottom half blue, a half-transparent green column at x = 0.
std::vector<Rgba> poster(int w, int h) {
    // Integer division puts the middle row of an odd height in the blue half: with h = 12 rows 0
    // to 5 are red, with h = 3 only row 0 is.
    return fixtures::picture(w, h, [h](int x, int y) { return x == 0 ? kHalfGreen : (y < h / 2 ? kRed : kBlue); });
}

// The PNG chunk check value (CRC-32 of type and data).
uint32_t crc32(const uint8_t *p, size_t n) {
    // Works bit by bit with the lowest bit first. 0u - (c & 1) is all ones when the low bit is set
    // and zero otherwise, so the polynomial is mixed in without a branch. The register starts as
    // all ones and is inverted at the end, as PNG requires.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// tol is the largest difference allowed in each channel, alpha included; 0 asks for an exact
// match.
bool near(const Image::Pixel &p, const Rgba &want, int tol) {
    return std::abs(p.r - want.r) <= tol && std::abs(p.g - want.g) <= tol && std::abs(p.b - want.b) <= tol &&
           std::abs(p.a - want.a) <= tol;
}
} // namespace

TEST(ImageDecoding, FormatsByContent) {
    const int w = 16, h = 12;
    const auto px = poster(w, h);
    // RGB PNG and JPEG carry no alpha, so their cases use a picture without the half-transparent
    // column. Away from column 0 both pictures have the same colours, which lets all cases share
    // the two checks at x = 8.
    const auto opaque = fixtures::picture(w, h, [](int, int y) { return y < 6 ? kRed : kBlue; });
    struct Case {
        const char *name;
        fixtures::Bytes bytes;
        bool alpha; // whether the green column keeps its alpha
        int tol;
    } cases[] = {
        {"png rgba", fixtures::makePng(w, h, px), true, 1},
        {"png rgba interlaced", fixtures::makePng(w, h, px, fixtures::PngKind::Rgba, true), true, 1},
        {"png 16-bit", fixtures::makePng(w, h, px, fixtures::PngKind::Rgba16), true, 1},
        {"png palette with transparency", fixtures::makePng(w, h, px, fixtures::PngKind::Palette), true, 1},
        {"png rgb", fixtures::makePng(w, h, opaque, fixtures::PngKind::Rgb), false, 0},
        {"jpeg", fixtures::makeJpeg(w, h, opaque), false, 40},
        {"jpeg progressive", fixtures::makeJpeg(w, h, opaque, false, true), false, 40},
    };
    // The tolerance follows the format: JPEG is lossy and gets 40, the PNG cases 0 or 1. Rows 1
    // and 10 keep clear of the colour edge between rows 5 and 6, where JPEG blurs most.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImagePtr img = Image::withData(c.bytes);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->size(), (Size{16, 12})); // pixels at scale 1
        EXPECT_EQ(img->scale(), 1);
        EXPECT_TRUE(near(img->pixelAt(8, 1), kRed, c.tol));
        EXPECT_TRUE(near(img->pixelAt(8, 10), kBlue, c.tol));
        if (c.alpha) {
            // Green 255 at alpha 128 is held as 255 * 128 / 255 = 128 and must come back as 128 *
            // 255 / 128 = 255. Rounding on the way is why 2 is allowed.
            EXPECT_TRUE(near(img->pixelAt(0, 3), kHalfGreen, 2)); // premultiplied inside, given back as is
        }
    }
    // Grey: one channel read as grey.
    ImagePtr g = Image::withData(fixtures::makePng(4, 4, fixtures::picture(4, 4, [](int, int) { return Rgba{90, 0, 0, 255}; }),
                                                   fixtures::PngKind::Gray));
    ASSERT_NE(g, nullptr);
    // The fixture writes just the red value as the grey sample, so 90 in green and blue shows that
    // the decoder spread one channel over three.
    EXPECT_EQ(g->pixelAt(1, 1), (Image::Pixel{90, 90, 90, 255}));
    ImagePtr gj = Image::withData(fixtures::makeJpeg(8, 8, fixtures::picture(8, 8, [](int, int) { return Rgba{90, 0, 0, 255}; }), true));
    ASSERT_NE(gj, nullptr);
    // A flat picture loses little to JPEG, so 3 is enough here where the two-colour cases need 40.
    EXPECT_TRUE(near(gj->pixelAt(3, 3), {90, 90, 90, 255}, 3));
}

TEST(ImageDecoding, GifFirstFrameOnItsLogicalScreen) {
    // A 6 x 4 frame at (3, 2) of a 12 x 8 screen; index 2 is transparent.
    const std::vector<Rgba> palette{{255, 0, 0, 255}, {0, 0, 255, 255}, {0, 255, 0, 255}};
    std::vector<uint8_t> idx;
    // Column 5 gets the transparent index 2. In the other columns rows 0 and 1 are red and rows 2
    // and 3 blue.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) idx.push_back(x == 5 ? 2 : (y < 2 ? 0 : 1));
    // The frame covers x 3 to 8 and y 2 to 5 of the screen. Screen points map to frame pixels by
    // subtracting (3, 2): (7, 5) is frame pixel (4, 3), which is blue, and (8, 3) is (5, 1), which
    // is transparent. Both row orders must give the same picture.
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "plain");
        ImagePtr img = Image::withData(fixtures::makeGif(12, 8, 3, 2, 6, 4, idx, palette, 2, interlaced));
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->size(), (Size{12, 8}));
        EXPECT_EQ(img->pixelAt(0, 0).a, 0);                              // outside the frame
        EXPECT_EQ(img->pixelAt(3, 2), (Image::Pixel{255, 0, 0, 255}));  // frame's top-left
        EXPECT_EQ(img->pixelAt(7, 5), (Image::Pixel{0, 0, 255, 255}));  // lower rows
        EXPECT_EQ(img->pixelAt(8, 3).a, 0);                              // the transparent index
        EXPECT_EQ(img->pixelAt(9, 3).a, 0);                              // right of the frame
    }
    // Without a transparency index every index paints.
    ImagePtr solid = Image::withData(fixtures::makeGif(6, 4, 0, 0, 6, 4, idx, palette, -1));
    ASSERT_NE(solid, nullptr);
    // Column 5 now shows the palette's third colour, opaque green, where the loop above found
    // alpha 0.
    EXPECT_EQ(solid->pixelAt(5, 0), (Image::Pixel{0, 255, 0, 255}));
}

TEST(ImageDecoding, AnythingThatDoesNotDecodeIsNil) {
    const auto px = poster(16, 12);
    const auto png = fixtures::makePng(16, 12, px);
    const auto jpeg = fixtures::makeJpeg(64, 64, fixtures::picture(64, 64, [](int x, int y) {
        return Rgba{static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4), 0, 255};
    }));
    // One index for each of the 6 x 4 pixels. The two-colour palette makes a colour table of 2 * 3
    // = 6 bytes, a length the "gif without image" case relies on.
    std::vector<uint8_t> idx(24, 0);
    const auto gif = fixtures::makeGif(6, 4, 0, 0, 6, 4, idx, {{1, 2, 3, 255}, {4, 5, 6, 255}}, -1);
    // A well-formed PNG header claiming 30000 x 30000 pixels (a 3.6 GB surface).
    auto huge = png;
    // After the 8-byte signature come the header chunk's length and type, 4 bytes each, so the
    // width starts at byte 16 and the height at 20. Both are big-endian: 0x7530 is 30000.
    for (int i : {16, 20}) {
        huge[static_cast<size_t>(i)] = 0, huge[static_cast<size_t>(i) + 1] = 0;
        huge[static_cast<size_t>(i) + 2] = 0x75, huge[static_cast<size_t>(i) + 3] = 0x30;
    }
    // The check value covers the 4 type bytes and 13 data bytes from offset 12, and is stored at
    // offset 29 with the high byte first. Left stale, it could get the file refused for its
    // checksum, and the size would go untested.
    const uint32_t crc = crc32(&huge[12], 17);
    for (int k = 0; k < 4; ++k) huge[29 + static_cast<size_t>(k)] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    struct Case {
        const char *name;
        fixtures::Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"truncated png", fixtures::Bytes(png.begin(), png.begin() + static_cast<long>(png.size() / 2))},
        {"png signature only", fixtures::Bytes(png.begin(), png.begin() + 8)},
        {"truncated jpeg", fixtures::Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() * 2 / 3))},
        {"jpeg header only", fixtures::Bytes(jpeg.begin(), jpeg.begin() + 3)},
        {"gif screen only", fixtures::Bytes(gif.begin(), gif.begin() + 13)},
        {"gif without image", [&] {
             // Keeps the header and the whole 6-byte colour table, then adds the trailer byte
             // 0x3B. The result is complete as a GIF stream but has no frame to show.
             fixtures::Bytes b(gif.begin(), gif.begin() + 13 + 6);
             b.push_back(0x3B);
             return b;
         }()},
        {"png claiming a huge picture", huge},
    };
    for (const Case &c : cases) EXPECT_EQ(Image::withData(c.bytes), nullptr) << c.name;
    EXPECT_EQ(Image::withContentsOfFile("/no/such/file.png"), nullptr);
    // A folder is no picture (its stream would claim the largest size).
    EXPECT_EQ(Image::withContentsOfFile("/tmp"), nullptr);
    // Shows that the two cut JPEG cases fail because of the cut and not because of the picture.
    EXPECT_NE(Image::withData(jpeg), nullptr); // the whole file does decode
}

// A progressive JPEG keeps the coefficients of the whole picture, and the
// decoder allocates them when decompression starts: a frame header claiming
// a picture over the limit must be refused before that, not after. The
// decode runs in a child, whose peak memory is its own.
TEST(ImageDecoding, OversizedProgressiveJpegRefusedFromItsHeader) {
    auto jpeg = fixtures::makeJpeg(16, 16, poster(16, 16), false, true);
    size_t sof = 0;
    // Looks for FF C2, the frame header marker of a progressive JPEG, starting after the 2-byte
    // start marker. The bound i + 9 keeps the size fields, which end at sof + 8, inside the file.
    for (size_t i = 2; i + 9 < jpeg.size() && !sof; ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC2) sof = i;
    ASSERT_NE(sof, 0u);
    const int side = 8200; // 67.2 million pixels, just over the limit
    ASSERT_GT(int64_t(side) * side, kMaxImagePixels);
    // The marker, the segment length and the precision take 2 + 2 + 1 bytes, so the height is at
    // sof + 5 and the width at sof + 7. Both are big-endian: 8200 is 0x2008, written as 0x20,
    // 0x08.
    for (size_t at : {sof + 5, sof + 7}) jpeg[at] = side >> 8, jpeg[at + 1] = side & 0xFF;

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const long decoded = Image::withData(jpeg) != nullptr;
        getrusage(RUSAGE_SELF, &after);
        // ru_maxrss is a high-water mark, so the difference is how far the decode raised the peak.
        // Linux counts it in kilobytes.
        const long report[2] = {decoded, after.ru_maxrss - before.ru_maxrss};
        // _exit leaves without running exit handlers or flushing stdio, so the child neither
        // repeats output buffered before the fork nor goes on to the remaining tests.
        _exit(write(fds[1], report, sizeof report) == sizeof report ? 0 : 1);
    }
    // With the parent's write end closed, a child that dies before reporting gives end of file.
    // Were it left open, the read below would wait for ever.
    close(fds[1]);
    long report[2] = {-1, -1};
    // Two longs are far below the size that a pipe writes in one piece, so a single read gets the
    // whole report.
    const ssize_t got = read(fds[0], report, sizeof report);
    close(fds[0]);
    int status = 0;
    // The child is reaped before the report is checked, so a short report does not leave it behind
    // as a zombie.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof report));
    EXPECT_EQ(report[0], 0) << "the picture decoded";
    // The limit is 32 MB. At two bytes a coefficient, one full-size channel of 8200 x 8200 would
    // already take about 134 MB, so a decoder that allocates before it refuses stands out clearly.
    EXPECT_LT(report[1], 32 * 1024) << "kB more at the decoder's peak";
}

TEST(Images, PremultipliedBytesZeroSizeAndPngRoundTrip) {
    const uint8_t px[8] = {128, 0, 0, 128, 0, 0, 255, 255}; // half-transparent red, blue
    // The arguments after the bytes are width, height and stride; 8 is 2 pixels of 4 bytes. Red
    // 128 at alpha 128 reads back as 128 * 255 / 128 = 255.
    ImagePtr img = Image::withPremultipliedRGBA(px, 2, 1, 8);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->pixelAt(0, 0), (Image::Pixel{255, 0, 0, 128}));
    EXPECT_EQ(img->pixelAt(1, 0), (Image::Pixel{0, 0, 255, 255}));
    // A zero size is a valid picture even with null data, unlike bytes that fail to decode. It has
    // no pixels to encode, so its PNG form is empty.
    ImagePtr zero = Image::withPremultipliedRGBA(nullptr, 0, 0, 0);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->size(), (Size{0, 0}));
    EXPECT_TRUE(zero->pngRepresentation().empty());
    // A row of 2 pixels needs 8 bytes, so a stride of 4 must be refused: rows would overlap.
    EXPECT_EQ(Image::withPremultipliedRGBA(px, 2, 1, 4), nullptr); // stride too short

    const Bytes png = img->pngRepresentation();
    ImagePtr back = Image::withData(png);
    ASSERT_NE(back, nullptr);
    // The comparison is exact, so encoding must undo the premultiplication and decoding must apply
    // it again without shifting the half-transparent red.
    EXPECT_EQ(back->pixelAt(0, 0), img->pixelAt(0, 0));
    EXPECT_EQ(back->pixelAt(1, 0), img->pixelAt(1, 0));
}

TEST(Images, NamedFromTheMainBundleAndCached) {
    // The process id keeps test runs that go on at the same time out of each other's folder.
    const std::string dir = std::filesystem::temp_directory_path() / ("lumo-bundle-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto png = fixtures::makePng(3, 2, poster(3, 2));
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before Image::named reads it.
    std::ofstream(dir + "/headbar_return_normal.png", std::ios::binary)
        .write(reinterpret_cast<const char *>(png.data()), static_cast<std::streamsize>(png.size()));
    const std::string old = Bundle::main().bundlePath();
    // The main bundle and the named cache are shared by the whole process. The cache is cleared
    // after the path changes so that no picture from the old bundle answers, and again after the
    // path is put back so that later tests do not find these.
    Bundle::main().setBundlePath(dir);
    Image::clearNamedCache();
    // The name works with and without its extension.
    ImagePtr a = Image::named("headbar_return_normal");
    ImagePtr b = Image::named("headbar_return_normal.png");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->size(), (Size{3, 2}));
    EXPECT_EQ(Image::named("headbar_return_normal"), a); // the same object from the cache
    EXPECT_EQ(Image::named("missing"), nullptr);
    EXPECT_EQ(Image::named("../headbar_return_normal.png"), nullptr);
    Bundle::main().setBundlePath(old);
    Image::clearNamedCache();
    std::filesystem::remove_all(dir);
}

TEST(Images, StretchableImagesKeepTheirCapsAtEverySize) {
    // 9 x 9: a 4-pixel cap on each side in its own colour, the middle pixel white.
    const auto px = fixtures::picture(9, 9, [](int x, int y) {
        if (x == 4 && y == 4) return Rgba{255, 255, 255, 255};
        if (y < 4) return x < 4 ? Rgba{255, 0, 0, 255} : Rgba{0, 255, 0, 255};
        return x < 4 ? Rgba{0, 0, 255, 255} : Rgba{255, 255, 0, 255};
    });
    ImagePtr base = Image::withData(fixtures::makePng(9, 9, px));
    ASSERT_NE(base, nullptr);
    // The arguments are the left and top caps. One pixel after them stretches and the rest is the
    // far cap: 9 - 4 - 1 = 4, hence equal insets on all four sides.
    ImagePtr s = base->stretchableImage(4, 4);
    EXPECT_TRUE(s->isResizable());
    EXPECT_EQ(s->capInsets(), (EdgeInsets{4, 4, 4, 4}));
    // 9 x 9 is the natural size, where nothing stretches. At 40 x 20 the caps stay 4 pixels and
    // the middle grows to 32 x 12.
    for (Size target : {Size{9, 9}, Size{40, 20}, Size{100, 50}}) {
        SCOPED_TRACE(testing::Message() << target.width << "x" << target.height);
        // drawInRect is given no context and draws into the current one, so the picture has to be
        // taken before endImageContext.
        beginImageContext(target);
        s->drawInRect({0, 0, target.width, target.height});
        ImagePtr out = imageFromCurrentImageContext();
        endImageContext();
        const int w = static_cast<int>(target.width), h = static_cast<int>(target.height);
        EXPECT_EQ(out->pixelAt(3, 3), (Image::Pixel{255, 0, 0, 255}));         // top-left cap, unscaled
        EXPECT_EQ(out->pixelAt(w - 1, 0), (Image::Pixel{0, 255, 0, 255}));     // top-right cap
        EXPECT_EQ(out->pixelAt(0, h - 1), (Image::Pixel{0, 0, 255, 255}));     // bottom-left cap
        // At 40 x 20 this is (36, 16), the first pixel of the cap in both directions; a scaled cap
        // would put its edge elsewhere.
        EXPECT_EQ(out->pixelAt(w - 4, h - 4), (Image::Pixel{255, 255, 0, 255})); // bottom-right cap's inner corner
        EXPECT_EQ(out->pixelAt(w / 2, h / 2), (Image::Pixel{255, 255, 255, 255})); // the stretched middle
    }
    // A cap of 0 scales that direction whole.
    EXPECT_EQ(base->stretchableImage(0, 4)->capInsets(), (EdgeInsets{4, 0, 4, 0}));
    // Smaller than both caps: the caps shrink together.
    beginImageContext({4, 4});
    // Two caps of 4 need 8 pixels where there are 4. Opposite corners must still show their own
    // colours, red first and yellow last.
    s->drawInRect({0, 0, 4, 4});
    ImagePtr small = imageFromCurrentImageContext();
    endImageContext();
    EXPECT_EQ(small->pixelAt(0, 0), (Image::Pixel{255, 0, 0, 255}));
    EXPECT_EQ(small->pixelAt(3, 3), (Image::Pixel{255, 255, 0, 255}));
}

TEST(Images, CropTakesWholePixelsInsideThePicture) {
    // Four 10 x 10 quarters: red, blue on top; opaque and half-green below.
    const auto px = fixtures::picture(20, 20, [](int x, int y) {
        return y < 10 ? (x < 10 ? kRed : kBlue) : (x < 10 ? Rgba{0, 255, 0, 255} : kHalfGreen);
    });
    const ImagePtr src = Image::withData(fixtures::makePng(20, 20, px));
    ASSERT_NE(src, nullptr);
    struct Case {
        const char *what;
        Rect rect;
        Size size;        // zero: no picture
        Rgba topLeft;     // the crop's first pixel
        Rgba bottomRight; // its last
    };
    // The second case spans x 9.5 to 10.5 and y 9.2 to 10.7, which grows to 9 to 11 both ways: 2 x
    // 2 pixels, from red at (9, 9) to half-green at (10, 10). The third spans x 15 to 35 and y -5
    // to 5, and keeps x 15 to 20 and y 0 to 5. The fourth turns into {15, 15, 5, 5}.
    const Case cases[] = {
        {"a quarter", {10, 0, 10, 10}, {10, 10}, kBlue, kBlue},
        {"fractions grow outwards to whole pixels", {9.5f, 9.2f, 1, 1.5f}, {2, 2}, kRed, kHalfGreen},
        {"cut to the picture", {15, -5, 20, 10}, {5, 5}, kBlue, kBlue},
        {"negative sizes are turned round", {20, 20, -5, -5}, {5, 5}, kHalfGreen, kHalfGreen},
        {"outside", {25, 0, 5, 5}, {0, 0}, {}, {}},
        {"empty", {3, 3, 0, 4}, {0, 0}, {}, {}},
        {"null", Rect::null(), {0, 0}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ImagePtr crop = src->imageInRect(c.rect);
        // A zero width marks the cases where nothing of the rectangle lies in the picture, and
        // these must give null, not a zero-size picture.
        if (c.size.width == 0) {
            EXPECT_EQ(crop, nullptr);
            continue;
        }
        ASSERT_NE(crop, nullptr);
        EXPECT_EQ(crop->size(), c.size);
        EXPECT_EQ(crop->scale(), 1);
        EXPECT_TRUE(near(crop->pixelAt(0, 0), c.topLeft, 1));
        // Checking the first and last pixels pins both ends of the crop, so a shift by one pixel
        // shows in the case that straddles the quarters.
        EXPECT_TRUE(near(crop->pixelAt(crop->pixelWidth() - 1, crop->pixelHeight() - 1), c.bottomRight, 1));
    }
    EXPECT_EQ(Image(nullptr).imageInRect({0, 0, 1, 1}), nullptr); // a zero-size picture
}

TEST(Images, DecodingIsSafeOnManyThreads) {
    const auto jpeg = fixtures::makeJpeg(250, 350, poster(250, 350));
    const auto png = fixtures::makePng(250, 350, poster(250, 350));
    std::vector<std::thread> workers;
    // Counted by all workers at once, so it must be atomic. It is read only after the joins.
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                ImagePtr a = Image::withData(jpeg), b = Image::withData(png);
                // Row 300 is below the middle, 175, so the PNG must be blue there. The JPEG is
                // lossy and just its size is compared.
                if (a && b && a->size() == Size{250, 350} && b->pixelAt(100, 300) == Image::Pixel{0, 0, 255, 255}) ++good;
            }
        });
    for (auto &w : workers) w.join();
    // 4 threads of 5 rounds each; a single failed decode leaves the count short.
    EXPECT_EQ(good, 20);
}

// The seeds of the decoder fuzz target (fuzz/corpus/image_decode_fuzz) are
// these pictures; LUMO_WRITE_IMAGE_SEEDS=<folder> writes them there.
TEST(ImageDecoding, FuzzSeedsDecode) {
    const auto px = poster(12, 10);
    std::vector<uint8_t> idx(6 * 4);
    // Rows are 6 wide, so each one runs 0, 1, 2, 0, 1, 2 and uses the whole palette, the
    // transparent index of framed.gif included.
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<uint8_t>(i % 3);
    const std::vector<Rgba> palette{{255, 0, 0, 255}, {0, 0, 255, 255}, {0, 255, 0, 255}};
    const std::pair<const char *, fixtures::Bytes> seeds[] = {
        {"rgba.png", fixtures::makePng(12, 10, px)},
        {"interlaced.png", fixtures::makePng(12, 10, px, fixtures::PngKind::Rgba, true)},
        {"palette.png", fixtures::makePng(12, 10, px, fixtures::PngKind::Palette)},
        {"rgba16.png", fixtures::makePng(12, 10, px, fixtures::PngKind::Rgba16)},
        {"baseline.jpg", fixtures::makeJpeg(12, 10, px)},
        {"progressive.jpg", fixtures::makeJpeg(12, 10, px, false, true)},
        {"gray.jpg", fixtures::makeJpeg(12, 10, px, true)},
        {"framed.gif", fixtures::makeGif(10, 8, 2, 2, 6, 4, idx, palette, 2)},
        {"interlaced.gif", fixtures::makeGif(6, 4, 0, 0, 6, 4, idx, palette, -1, true)},
    };
    const char *dir = std::getenv("LUMO_WRITE_IMAGE_SEEDS");
    // Decoding is checked on every run, and files are written only when the variable is set. The
    // folder must exist already, since ofstream does not create it.
    for (const auto &[name, bytes] : seeds) {
        EXPECT_NE(Image::withData(bytes), nullptr) << name;
        if (dir)
            std::ofstream(std::string(dir) + "/" + name, std::ios::binary)
                .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}
