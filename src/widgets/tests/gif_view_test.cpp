// The animated GIF view: how a stream splits into single-image frame files
// (byte for byte), how the frames compose by their disposal methods against
// giflib's own reading, the animation's timing, still pictures, cut and
// malformed streams, the size limits, and the loading animations the widget
// kit's registration makes for the framework.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/CV/CVFramework.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "gif_fixtures.h"
#include "platform/foundation/environment.h"
#include "platform/ui/driver.h"
#include "widgets/CVGifImageView.h"
#include "widgets/CVWidgets.h"

using namespace platform;
using giftest::Extension;
using giftest::Frame;
using giftest::Gif;

namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// ---- a stream assembled by hand, record by record ----
// A 4 x 3 canvas with a global table of four colours; a loop count of 11264
// (its low byte 0, its high byte 0x2C), a comment holding 0xF9 0x04, and a
// plain-text extension whose header holds zeros and whose text holds "," and
// ";" come between three frames: a red full frame (disposal 0, 10), a 2 x 2
// frame with a local table and a transparent index (disposal 2, 20), and an
// interlaced 2 x 2 frame with a sorted local table of eight colours
// (disposal 3, 30). The image data are giflib's.
const Bytes kScreen = {0x04, 0x00, 0x03, 0x00, 0xF1, 0x00, 0x00};
const Bytes kGlobal = {0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes kLoop = cat({{0x21, 0xFF, 0x0B}, text("NETSCAPE2.0"), {0x03, 0x01, 0x00, 0x2C, 0x00}});
const Bytes kComment = {0x21, 0xFE, 0x07, 'x', 0xF9, 0x04, 0x01, 0x02, 0x03, 0x04, 0x00};
const Bytes kPlainText = cat({{0x21, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x03, 0x00, 0x01, 0x01, 0x00, 0x00},
                              {0x05}, text("a,b;c"), {0x00}});
const Bytes kGce1 = {0x21, 0xF9, 0x04, 0x00, 0x0A, 0x00, 0xFF, 0x00};
const Bytes kDesc1 = {0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x03, 0x00};
const Bytes kData1 = {0x02, 0x03, 0x84, 0x8F, 0x56, 0x00};
const Bytes kGce2 = {0x21, 0xF9, 0x04, 0x09, 0x14, 0x00, 0x03, 0x00};
const Bytes kDesc2 = {0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00};
const Bytes kLocal2 = {0x10, 0x10, 0x10, 0x20, 0x20, 0x20, 0x30, 0x30, 0x30, 0x40, 0x40, 0x40};
const Bytes kData2 = {0x02, 0x03, 0x8C, 0x14, 0x05, 0x00};
const Bytes kGce3 = {0x21, 0xF9, 0x04, 0x0C, 0x1E, 0x00, 0xFF, 0x00};
const Bytes kDesc3 = {0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00};
const Bytes kLocal3 = {0x00, 0x00, 0x00, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x33, 0x33, 0x33,
                       0x44, 0x44, 0x44, 0x55, 0x55, 0x55, 0x66, 0x66, 0x66, 0x77, 0x77, 0x77};
const Bytes kData3 = {0x03, 0x03, 0x58, 0x76, 0x95, 0x00};

Bytes handBuiltStream() {
    return cat({text("GIF89a"), kScreen, kGlobal, kLoop, kGce1, {0x2C}, kDesc1, {0x00}, kData1, kComment, kPlainText,
                kGce2, {0x2C}, kDesc2, {0x81}, kLocal2, kData2, kGce3, {0x2C}, kDesc3, {0xE2}, kLocal3, kData3, {0x3B}});
}

// The frame files the split must write.
std::vector<Bytes> handBuiltFrames() {
    const Bytes sig = text("GIF89a");
    return {
        cat({sig, kScreen, kGlobal, kGce1, {0x2C}, kDesc1, {0x00}, kData1, {0x3B}}),
        // Local table of 4: packed 0x80 | resolution 0x70 | size 1.
        cat({sig, {0x04, 0x00, 0x03, 0x00, 0xF1, 0x00, 0x00}, kLocal2, kGce2, {0x2C}, kDesc2, {0x00}, kData2, {0x3B}}),
        // Sorted local table of 8: 0x80 | 0x70 | sorted 0x08 | size 2; the
        // descriptor keeps only its interlace bit.
        cat({sig, {0x04, 0x00, 0x03, 0x00, 0xFA, 0x00, 0x00}, kLocal3, kGce3, {0x2C}, kDesc3, {0x40}, kData3, {0x3B}}),
    };
}

uint32_t rgbaOf(const Image &img, int x, int y) {
    const Image::Pixel p = img.pixelAt(x, y);
    return (uint32_t(p.r) << 24) | (uint32_t(p.g) << 16) | (uint32_t(p.b) << 8) | p.a;
}

// Every composed picture of the view against giflib's composition of the stream.
void expectSameAsReference(const CVGifImageView &view, const Bytes &stream) {
    const auto reference = giftest::referenceComposition(stream);
    ASSERT_TRUE(reference.has_value());
    const auto &pictures = view.animationImages();
    ASSERT_EQ(pictures.size(), reference->size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        const giftest::Picture &want = (*reference)[i];
        ASSERT_EQ(pictures[i]->pixelWidth(), want.width);
        ASSERT_EQ(pictures[i]->pixelHeight(), want.height);
        for (int y = 0; y < want.height; ++y)
            for (int x = 0; x < want.width; ++x)
                ASSERT_EQ(rgbaOf(*pictures[i], x, y), want.at(x, y)) << "picture " << i << " at " << x << "," << y;
    }
}

class GifView : public ::testing::Test {
protected:
    Driver driver;
};

// ---- splitting ----

TEST_F(GifView, EachFrameBecomesASingleImageFileByteForByte) {
    const Bytes stream = handBuiltStream();
    auto view = CVGifImageView::initWithGIFData(stream);
    ASSERT_NE(view, nullptr);
    const auto &frames = view->GIF_frames();
    const std::vector<Bytes> files = handBuiltFrames();
    // The loop count, the comment and the plain text made no frame.
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i]->data, files[i]);
        EXPECT_EQ(*view->getFrameAsDataAtIndex(static_cast<int64_t>(i)), files[i]);
    }
    EXPECT_EQ(frames[1]->header, kGce2);
    EXPECT_EQ(frames[0]->delay, 10);
    EXPECT_EQ(frames[1]->delay, 20);
    EXPECT_EQ(frames[2]->delay, 30);
    EXPECT_EQ(frames[0]->disposalMethod, 0);
    EXPECT_EQ(frames[1]->disposalMethod, 2);
    EXPECT_EQ(frames[2]->disposalMethod, 3);
    EXPECT_EQ(frames[1]->area, (Rect{1, 1, 2, 2}));
    EXPECT_EQ(frames[2]->area, (Rect{2, 0, 2, 2}));
    EXPECT_EQ(view->getFrameAsDataAtIndex(3), nullptr);
    EXPECT_EQ(view->getFrameAsImageAtIndex(3), nullptr);
    auto second = view->getFrameAsImageAtIndex(1); // one frame alone on the canvas
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->size(), (Size{4, 3}));
    EXPECT_EQ(rgbaOf(*second, 1, 1), 0x202020FFu);
    EXPECT_EQ(rgbaOf(*second, 0, 0), 0u);

    // Composed: the hole frame 2 leaves (disposal 2) shows in frame 3, the
    // interlaced frame lands in its rows.
    expectSameAsReference(*view, stream);
    const auto &pictures = view->animationImages();
    EXPECT_EQ(rgbaOf(*pictures[2], 1, 1), 0u);
    EXPECT_EQ(rgbaOf(*pictures[2], 0, 0), 0xFF0000FFu);
    EXPECT_EQ(rgbaOf(*pictures[2], 2, 0), 0x555555FFu);
    EXPECT_EQ(rgbaOf(*pictures[2], 3, 1), 0x555555FFu);
    EXPECT_EQ(view->image(), pictures[0]);

    auto frames2 = CVGifImageView::getGifFrames(stream);
    ASSERT_TRUE(frames2.has_value());
    EXPECT_EQ(frames2->size(), 3u);
    EXPECT_FALSE(CVGifImageView::getGifFrames(Bytes{'G', 'I', 'F'}).has_value());
}

TEST_F(GifView, ExtensionsAreSkippedByTheirSubBlocks) {
    // The same frames written by giflib with a loop count of 11264, a comment
    // holding "\xF9\x04" and a plain text holding "," and ";" between them.
    Gif plain;
    plain.width = 6, plain.height = 4;
    plain.globalColors = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    plain.frames = {giftest::solid(0, 0, 6, 4, 1, 1, 7), giftest::solid(2, 1, 3, 2, 2, 0, 9)};
    Gif busy = plain;
    busy.head = {giftest::loopCount(11264)};
    busy.frames[1].before = {Extension{0xFE, {Bytes{'x', 0xF9, 0x04, 1, 2, 3, 4, 5}}},
                             Extension{0x01, {Bytes{0, 0, 0, 0, 6, 0, 4, 0, 1, 1, 0, 0}, text("a,b;c,;")}}};
    auto a = CVGifImageView::initWithGIFData(giftest::encode(plain));
    auto b = CVGifImageView::initWithGIFData(giftest::encode(busy));
    ASSERT_EQ(b->GIF_frames().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(b->GIF_frames()[i]->data, a->GIF_frames()[i]->data);
        EXPECT_EQ(b->GIF_frames()[i]->delay, a->GIF_frames()[i]->delay);
    }
    expectSameAsReference(*b, giftest::encode(busy));
}

// ---- composing ----

TEST_F(GifView, DisposalsComposeAsGiflibReadsThem) {
    // A full first frame, then a frame with transparent pixels of the
    // disposal under test, then one overlapping it: the third picture shows
    // what the second frame's disposal left.
    for (int disposal = 0; disposal <= 3; ++disposal)
        for (bool local : {false, true}) {
            SCOPED_TRACE("disposal " + std::to_string(disposal) + (local ? " local table" : " global table"));
            Gif g;
            g.width = 8, g.height = 6;
            g.globalColors = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
            Frame base = giftest::solid(0, 0, 8, 6, 1, 1);
            Frame middle = giftest::solid(2, 1, 4, 3, 2, disposal);
            middle.transparent = 0;
            middle.indices[0] = 0; // one pixel lets the base show through
            if (local) middle.localColors = {0x000000, 0x111111, 0xABCDEF, 0x222222};
            Frame top = giftest::solid(4, 2, 3, 3, 3);
            g.frames = {base, middle, top};
            const Bytes stream = giftest::encode(g);
            auto view = CVGifImageView::initWithGIFData(stream);
            ASSERT_NE(view, nullptr);
            expectSameAsReference(*view, stream);
            const auto &third = view->animationImages()[2];
            const uint32_t middleColour = local ? 0xABCDEFFFu : 0x00FF00FFu;
            // (3, 2) lies in the middle frame's area, outside the top frame's.
            const uint32_t left = disposal == 2 ? 0u : disposal == 3 ? 0xFF0000FFu : middleColour;
            EXPECT_EQ(rgbaOf(*third, 3, 2), left);
            EXPECT_EQ(rgbaOf(*third, 0, 0), 0xFF0000FFu); // outside: the base
            EXPECT_EQ(rgbaOf(*third, 5, 3), 0x0000FFFFu); // the top frame
        }
}

// ---- timing ----

TEST_F(GifView, DurationIsTheDelaysOverTheRateRepeatingForEver) {
    auto make = [](std::vector<int> delays) {
        Gif g;
        g.width = 2, g.height = 2;
        g.globalColors = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
        for (size_t i = 0; i < delays.size(); ++i)
            g.frames.push_back(giftest::solid(0, 0, 2, 2, static_cast<uint8_t>(1 + i % 3), 1, delays[i]));
        return giftest::encode(g);
    };
    auto view = CVGifImageView::initWithGIFData(make({10, 20, 30}));
    EXPECT_EQ(view->fSpeedRate(), 1);
    EXPECT_DOUBLE_EQ(view->animationDuration(), 0.6);
    view->setFSpeedRate(2);
    EXPECT_DOUBLE_EQ(view->animationDuration(), 0.3);
    EXPECT_EQ(view->animationRepeatCount(), 0);
    EXPECT_TRUE(view->isAnimating());
    // Each picture shows for a third of the duration, whatever its own delay.
    const auto &pictures = view->animationImages();
    const std::vector<size_t> expected = {0, 1, 2, 0, 1, 2, 0};
    for (size_t step = 0; step < expected.size(); ++step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(view->currentImage(), pictures[expected[step]]);
        driver.advance(0.1);
    }
    EXPECT_TRUE(view->isAnimating());

    for (float rate : {0.0f, -3.0f}) {
        view->setFSpeedRate(rate);
        EXPECT_EQ(view->fSpeedRate(), 1);
        EXPECT_DOUBLE_EQ(view->animationDuration(), 0.6);
    }

    // Delays of 0 count as 10, and the records keep the 10.
    auto zero = CVGifImageView::initWithGIFData(make({0, 0, 0, 0}));
    EXPECT_DOUBLE_EQ(zero->animationDuration(), 0.4);
    for (const auto &f : zero->GIF_frames()) EXPECT_EQ(f->delay, 10);
}

// ---- stills, nil and files ----

TEST_F(GifView, StillsAndNoView) {
    EXPECT_EQ(CVGifImageView::initWithGIFData(Bytes{}), nullptr);
    EXPECT_EQ(CVGifImageView::initWithGIFData(Bytes{'G', 'I', 'F'}), nullptr);
    EXPECT_TRUE(CVGifImageView::isGifImage(text("GIF87a")));
    EXPECT_TRUE(CVGifImageView::isGifImage(text("GIF8")));
    EXPECT_FALSE(CVGifImageView::isGifImage(text("GIF")));
    EXPECT_FALSE(CVGifImageView::isGifImage(text("GIFX9a")));

    // A PNG: the still picture, the view its size.
    std::vector<uint8_t> rgba(5 * 4 * 4, 0xFF);
    const Bytes png = Image::withPremultipliedRGBA(rgba.data(), 5, 4, 20)->pngRepresentation();
    auto still = CVGifImageView::initWithGIFData(png);
    ASSERT_NE(still, nullptr);
    EXPECT_FALSE(still->isAnimating());
    EXPECT_TRUE(still->animationImages().empty());
    EXPECT_TRUE(still->GIF_frames().empty());
    ASSERT_NE(still->image(), nullptr);
    EXPECT_EQ(still->frame(), (Rect{0, 0, 5, 4}));

    // A GIF without graphic control extensions: the decoder's picture of it.
    Gif bare;
    bare.width = 3, bare.height = 2;
    bare.globalColors = {0x000000, 0x00FF00};
    bare.frames = {giftest::solid(0, 0, 3, 2, 1)};
    bare.frames[0].gce = false;
    const Bytes bareStream = giftest::encode(bare);
    auto bareView = CVGifImageView::initWithGIFData(bareStream);
    EXPECT_TRUE(bareView->GIF_frames().empty());
    EXPECT_FALSE(bareView->isAnimating());
    EXPECT_EQ(rgbaOf(*bareView->image(), 2, 1), 0x00FF00FFu);

    // Bytes nobody decodes: a view without a picture.
    auto junk = CVGifImageView::initWithGIFData(text("not a picture"));
    ASSERT_NE(junk, nullptr);
    EXPECT_EQ(junk->image(), nullptr);

    // Files.
    const std::string dir = ::testing::TempDir() + "gif_files_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/a.gif", std::ios::binary).write(reinterpret_cast<const char *>(handBuiltStream().data()),
                                                          static_cast<std::streamsize>(handBuiltStream().size()));
    auto fromFile = CVGifImageView::initWithGIFFile(dir + "/a.gif");
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(fromFile->GIF_frames().size(), 3u);
    EXPECT_EQ(CVGifImageView::initWithGIFFile(dir + "/missing.gif"), nullptr);
    EXPECT_EQ(CVGifImageView::initWithGIFFile(dir), nullptr); // a folder
    std::filesystem::remove_all(dir);
}

// ---- cut and malformed streams ----

TEST_F(GifView, ACutStreamKeepsTheFramesCompletedBeforeTheCut) {
    const Bytes stream = handBuiltStream();
    const std::vector<Bytes> files = handBuiltFrames();
    size_t last = 0;
    for (size_t n = 0; n <= stream.size(); ++n) {
        SCOPED_TRACE(n);
        // A copy of exactly n bytes, so that a read beyond it is caught.
        auto view = CVGifImageView::initWithGIFData(Bytes(stream.begin(), stream.begin() + static_cast<long>(n)));
        if (n <= 3) {
            EXPECT_EQ(view, nullptr);
            continue;
        }
        ASSERT_NE(view, nullptr);
        const auto &frames = view->GIF_frames();
        ASSERT_LE(frames.size(), 3u);
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i]->data, files[i]);
        EXPECT_GE(frames.size(), last); // more data never loses a frame
        last = frames.size();
        EXPECT_EQ(view->animationImages().size(), frames.size());
    }
    EXPECT_EQ(last, 3u);
    // The first frame counts once its image data's terminator is there.
    const size_t endOfFirst = 6 + 7 + 12 + kLoop.size() + 8 + 1 + 9 + kData1.size();
    EXPECT_EQ(CVGifImageView::getGifFrames(Bytes(stream.begin(), stream.begin() + endOfFirst - 1))->size(), 0u);
    EXPECT_EQ(CVGifImageView::getGifFrames(Bytes(stream.begin(), stream.begin() + endOfFirst))->size(), 1u);
}

TEST_F(GifView, RecordsWithoutAReadableImageAreDropped) {
    const Bytes sig = text("GIF89a");
    const Bytes image1 = cat({{0x2C}, kDesc1, {0x00}, kData1});
    struct Case {
        const char *what;
        Bytes stream;
        size_t frames;
    };
    const Case cases[] = {
        {"a graphic control extension that no image follows", cat({sig, kScreen, kGlobal, kGce1, image1, kGce2, {0x3B}}), 1},
        {"two graphic control extensions in a row", cat({sig, kScreen, kGlobal, kGce2, kGce1, image1, {0x3B}}), 1},
        {"an image before any graphic control extension", cat({sig, kScreen, kGlobal, image1, kGce1, image1, {0x3B}}), 1},
        {"image data the decoder cannot read", cat({sig, kScreen, kGlobal, kGce2, {0x2C}, kDesc1, {0x00},
                                                    {0x02, 0x03, 0xFF, 0xFF, 0xFF, 0x00}, kGce1, image1, {0x3B}}), 1},
        {"neither a global nor a local colour table",
         cat({sig, {0x04, 0x00, 0x03, 0x00, 0x70, 0x00, 0x00}, kGce1, image1, {0x3B}}), 0},
        {"a graphic control extension of another size",
         cat({sig, kScreen, kGlobal, {0x21, 0xF9, 0x05, 0x00, 0x0A, 0x00, 0xFF, 0x04, 0x00}, image1, {0x3B}}), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto view = CVGifImageView::initWithGIFData(c.stream);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->GIF_frames().size(), c.frames);
        EXPECT_EQ(view->animationImages().size(), c.frames);
        if (c.frames == 0) EXPECT_FALSE(view->isAnimating());
        for (const auto &f : view->GIF_frames()) EXPECT_EQ(f->header, kGce1); // the frame that has its image
    }

    // Two images after one graphic control extension: the second is the frame.
    const Bytes image2 = cat({{0x2C}, kDesc2, {0x81}, kLocal2, kData2});
    auto replaced = CVGifImageView::initWithGIFData(cat({sig, kScreen, kGlobal, kGce1, image1, image2, {0x3B}}));
    ASSERT_EQ(replaced->GIF_frames().size(), 1u);
    EXPECT_EQ(replaced->GIF_frames()[0]->area, (Rect{1, 1, 2, 2}));

    // No frame left: the decoder's picture of the whole stream (its first image).
    auto none = CVGifImageView::initWithGIFData(cat({sig, kScreen, kGlobal, kGce1, {0x3B}}));
    EXPECT_TRUE(none->GIF_frames().empty());
    EXPECT_EQ(none->image(), nullptr); // the decoder finds no image either
}

TEST_F(GifView, ReplacingTheFramesComposesAgain) {
    auto view = CVGifImageView::initWithGIFData(handBuiltStream());
    std::vector<CVAnimatedGifFramePtr> frames = view->GIF_frames();
    view->setGIF_frames({frames[1], frames[0]});
    ASSERT_EQ(view->animationImages().size(), 2u);
    // The area frame 1 leaves transparent is drawn over by the full red frame.
    EXPECT_EQ(rgbaOf(*view->animationImages()[1], 1, 1), 0xFF0000FFu);
    EXPECT_EQ(rgbaOf(*view->animationImages()[0], 0, 0), 0u);
    EXPECT_DOUBLE_EQ(view->animationDuration(), 0.3);

    // Nothing left: the still picture of the stream.
    view->setGIF_frames({});
    EXPECT_FALSE(view->isAnimating());
    EXPECT_TRUE(view->animationImages().empty());
    ASSERT_NE(view->image(), nullptr);
    EXPECT_EQ(rgbaOf(*view->image(), 0, 0), 0xFF0000FFu);
}

// ---- size limits ----

TEST_F(GifView, LargeCanvasesAndLongAnimationsShowTheFirstFrameAsAStill) {
    auto animation = [](int w, int h, int frames) {
        Gif g;
        g.width = w, g.height = h;
        g.globalColors = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
        for (int i = 0; i < frames; ++i) g.frames.push_back(giftest::solid(0, 0, std::min(w, 16), 1, 1 + i % 3));
        return giftest::encode(g);
    };
    struct Case {
        const char *what;
        int w, h, frames;
        bool animates;
        bool still; // the first frame shows
    };
    const Case cases[] = {
        {"a 20000 x 20000 screen", 20000, 20000, 3, false, false}, // beyond what the decoder draws at all
        {"a canvas wider than 4096", 4097, 8, 3, false, true},
        {"a canvas 4096 wide", 4096, 8, 3, true, true},
        {"exactly 64 MiB of pictures", 256, 256, 256, true, true},
        {"one picture more", 256, 256, 257, false, true},
        {"2000 frames", 100, 100, 2000, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto view = CVGifImageView::initWithGIFData(animation(c.w, c.h, c.frames));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->isAnimating(), c.animates);
        EXPECT_EQ(view->animationImages().size(), c.animates ? static_cast<size_t>(c.frames) : 0u);
        if (!c.still) {
            EXPECT_EQ(view->image(), nullptr);
            continue;
        }
        ASSERT_NE(view->image(), nullptr);
        EXPECT_EQ(view->image()->size(), (Size{static_cast<CGFloat>(c.w), static_cast<CGFloat>(c.h)}));
        EXPECT_EQ(rgbaOf(*view->image(), 0, 0), 0xFF0000FFu);
    }
}

// ---- the widget kit's registration ----

TEST_F(GifView, RegistrationMakesTheLoadingAnimationsRealGifViews) {
    lumo_widgets::registerClasses();
    const Class *cls = Class::named("CVGifImageView");
    ASSERT_NE(cls, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<CVGifImageView>(cls->create()), nullptr);
    ASSERT_NE(Class::named("CVAnimatedGifFrame"), nullptr);

    Bundle::main().setBundlePath(""); // the bundle this build assembles
    CVFramework::getObj()->resetForTesting();
    CVFrameworkConfig *config = CVFramework::getConfig();
    config->setImgLoadingAnimateGray(std::string("loading_ani_gray"));
    config->setImgLoadingAnimateWhite(std::string("loading_ani_white"));
    for (const auto &view :
         {CVCommonKits::createGrayLoadingAniImageView(), CVCommonKits::createWhiteLoadingAniImageView()}) {
        auto gif = std::dynamic_pointer_cast<CVGifImageView>(view);
        ASSERT_NE(gif, nullptr);
        EXPECT_EQ(gif->fSpeedRate(), 2.0f);
        EXPECT_TRUE(gif->isAnimating());
        ASSERT_EQ(gif->animationImages().size(), 8u); // eight frames of 0.08 s
        EXPECT_DOUBLE_EQ(gif->animationDuration(), 8 * 8 / 2.0 / 100);
    }
    config->setImgLoadingAnimateGray(std::string("no_such_animation"));
    EXPECT_EQ(CVCommonKits::createGrayLoadingAniImageView(), nullptr); // no file, no view
    CVFramework::getObj()->resetForTesting();
}

} // namespace
