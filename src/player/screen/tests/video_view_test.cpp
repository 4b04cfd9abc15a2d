// The video view and its OpenGL ES renderer, headless, with generated
// frames: the colours of NV12, planar and RGBA frames read back from the
// window by probes (BT.601, video range), row padding cut off by the quad,
// planar plane offsets, clearing, a medium of an unsupported frame type, a
// failing present, no context at all, frames too short for their format,
// frames whose size changes, and frames from another thread while the main
// thread sets rectangles and clears; in a window over software GL, frames
// that skip the renderer and show the same colours. Then the view's external-screen
// output, its subtitles and the background view.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/media/eagl.h"
#include "platform/media/media_driver.h"
#include "platform/ui/driver.h"
#include "platform/ui/screen.h"
#include "player/engine/elm_player/elm_obj.h"
#include "player/screen/ES2Renderer.h"
#include "player/screen/LumoVideoView.h"
#include "player/screen/NSBundle+Extension.h"
#include "player/screen/tests/screen_support.h"

using namespace platform;
using player_screen_test::LogCapture;

namespace {

enum FrameKind { kPlanar = 3, kNV12 = 7, kRGBA = 8 };

// The engine's frame type of the medium opened last, as opening one sets it.
void setFrameType(int type) { __atomic_store_n(&g_vft, type, __ATOMIC_SEQ_CST); }

struct Yuv {
    uint8_t y, u, v;
};

// The expected colour of a YUV sample: BT.601 in video range, clamped.
Image::Pixel bt601(Yuv s) {
    const float l = 1.164f * (s.y / 255.0f - 0.0625f);
    const float u = s.u / 255.0f - 0.5f, v = s.v / 255.0f - 0.5f;
    auto c = [](float x) { return static_cast<uint8_t>(std::lround(std::clamp(x, 0.0f, 1.0f) * 255)); };
    return {c(l + 1.596f * v), c(l - 0.391f * u - 0.813f * v), c(l + 2.018f * u), 255};
}

// A frame in four quadrants: the luma differs left and right, the chroma
// top and bottom (so a swapped or misplaced plane shows). Bytes beyond the
// width of a row (padding) are 255, which no quadrant uses.
struct GeneratedFrame {
    std::vector<uint8_t> bytes;
    int w, h, y, u, v;
    Yuv quadrant[2][2]; // [row][column]
};

const Yuv kQuadrants[2][2] = {{{60, 100, 200}, {180, 100, 200}}, {{60, 170, 80}, {180, 170, 80}}};

GeneratedFrame makeFrame(FrameKind kind, int w, int h, int ylinesize = 0, const Yuv (&q)[2][2] = kQuadrants) {
    GeneratedFrame f{{}, w, h, 0, 0, 0, {{q[0][0], q[0][1]}, {q[1][0], q[1][1]}}};
    auto at = [&](int x, int yy) { return q[yy >= h / 2][x >= w / 2]; };
    if (kind == kRGBA) {
        f.bytes.resize(size_t(w) * h * 4);
        for (int yy = 0; yy < h; ++yy)
            for (int x = 0; x < w; ++x) {
                const Image::Pixel p = bt601(at(x, yy));
                uint8_t *o = &f.bytes[(size_t(yy) * w + x) * 4];
                o[0] = p.r, o[1] = p.g, o[2] = p.b, o[3] = 255;
            }
        f.y = w;
        return f;
    }
    if (kind == kPlanar) {
        f.y = w, f.u = f.v = w / 2;
        f.bytes.resize(size_t(w) * h * 3 / 2);
        for (int yy = 0; yy < h; ++yy)
            for (int x = 0; x < w; ++x) f.bytes[size_t(yy) * w + x] = at(x, yy).y;
        uint8_t *u = f.bytes.data() + size_t(w) * h, *v = f.bytes.data() + size_t(w) * h * 5 / 4;
        for (int yy = 0; yy < h / 2; ++yy)
            for (int x = 0; x < w / 2; ++x) {
                u[size_t(yy) * (w / 2) + x] = at(2 * x, 2 * yy).u;
                v[size_t(yy) * (w / 2) + x] = at(2 * x, 2 * yy).v;
            }
        return f;
    }
    const int ls = ylinesize ? ylinesize : w;
    f.y = ls, f.u = ls, f.v = 0;
    f.bytes.assign(size_t(ls) * h + size_t(ls) * (h / 2), 255);
    for (int yy = 0; yy < h; ++yy)
        for (int x = 0; x < w; ++x) f.bytes[size_t(yy) * ls + x] = at(x, yy).y;
    uint8_t *uv = f.bytes.data() + size_t(ls) * h;
    for (int yy = 0; yy < h / 2; ++yy)
        for (int x = 0; x < w / 2; ++x) {
            uv[size_t(yy) * ls + 2 * x] = at(2 * x, 2 * yy).u;
            uv[size_t(yy) * ls + 2 * x + 1] = at(2 * x, 2 * yy).v;
        }
    return f;
}

constexpr Rect kViewFrame{0, 0, 640, 360};

struct VideoViewTest : ::testing::Test {
    void SetUp() override {
        player_screen_test::prepareProcess();
        EAGLContext::setCreationFails(false);
    }
    void TearDown() override { EAGLContext::setCreationFails(false); }
    Driver driver;
    MediaDriver media{driver};
    // Snapshots take the frames (a window does in WindowOverSoftwareGL).
    std::unique_ptr<FrameConsumer> consumer = std::make_unique<FrameConsumer>();

    std::shared_ptr<LumoVideoView> makeView(FrameKind kind, int w, int h, Rect frame = kViewFrame) {
        auto view = LumoVideoView::initWithFrame(frame);
        driver.window()->addSubview(view);
        setFrameType(kind);
        view->set_video_rect(MW_RECT{0, 0, w, h}, 0);
        return view;
    }
    void draw(LumoVideoView &view, const GeneratedFrame &f) {
        view.render_video(f.bytes.data(), static_cast<int>(f.bytes.size()), f.w, f.h, f.y, f.u, f.v);
        driver.runUntilIdle();
    }
    // The four quadrants probed away from their edges (and the far right
    // column, where row padding would show).
    void expectQuadrants(const GeneratedFrame &f, Rect frame = kViewFrame) {
        auto shot = driver.snapshot();
        ASSERT_TRUE(shot);
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 3; ++col) {
                const float fx = col == 0 ? 0.25f : col == 1 ? 0.75f : 0.995f;
                const Point p{frame.origin.x + frame.size.width * fx, frame.origin.y + frame.size.height * (row ? 0.75f : 0.25f)};
                const Image::Pixel want = bt601(f.quadrant[row][col ? 1 : 0]);
                const Image::Pixel got = Driver::pixelAt(*shot, p);
                SCOPED_TRACE("probe " + std::to_string(p.x) + "," + std::to_string(p.y));
                EXPECT_NEAR(got.r, want.r, 3);
                EXPECT_NEAR(got.g, want.g, 3);
                EXPECT_NEAR(got.b, want.b, 3);
            }
    }
};

} // namespace

TEST_F(VideoViewTest, FramesOfEachFormatShowTheirColours) {
    const struct {
        const char *name;
        FrameKind kind;
        int w, h, linesize;
    } rows[] = {
        {"planar 640x360", kPlanar, 640, 360, 0},   {"NV12 640x360", kNV12, 640, 360, 0},
        {"RGBA 640x360", kRGBA, 640, 360, 0},       {"NV12 1000x562 padded to 1024", kNV12, 1000, 562, 1024},
        {"planar 1920x1080", kPlanar, 1920, 1080, 0}, {"NV12 1920x1080", kNV12, 1920, 1080, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        auto view = makeView(r.kind, r.w, r.h);
        ASSERT_TRUE(view->render());
        EXPECT_EQ(view->render()->backingWidth(), 640);
        EXPECT_EQ(view->render()->backingHeight(), 360);
        const GeneratedFrame f = makeFrame(r.kind, r.w, r.h, r.linesize);
        const uint64_t before = view->glLayer()->framesRead();
        draw(*view, f);
        EXPECT_EQ(view->glLayer()->framesRead(), before + 1);
        expectQuadrants(f);
        // A second frame replaces the textures' contents.
        const Yuv swapped[2][2] = {{kQuadrants[1][1], kQuadrants[1][0]}, {kQuadrants[0][1], kQuadrants[0][0]}};
        const GeneratedFrame g = makeFrame(r.kind, r.w, r.h, r.linesize, swapped);
        draw(*view, g);
        expectQuadrants(g);
        view->removeFromSuperview();
    }
}

// A window over software GL: frames go to the layer without the renderer
// and without a read-back, at the size the view shows, in the colours the
// renderer gives; unsupported types and short frames stay dropped; a GPU
// takes the renderer's road.
TEST_F(VideoViewTest, InAWindowOverSoftwareGLFramesSkipTheRendererWithTheSameColours) {
    consumer = std::make_unique<FrameConsumer>(EAGLLayer::Consumer::Window);
    ASSERT_TRUE(EAGLLayer::picturesSkipGL());
    const struct {
        const char *name;
        FrameKind kind;
        int w, h, linesize;
    } rows[] = {
        {"planar 640x360", kPlanar, 640, 360, 0},   {"NV12 640x360", kNV12, 640, 360, 0},
        {"RGBA 640x360", kRGBA, 640, 360, 0},       {"NV12 1000x562 padded to 1024", kNV12, 1000, 562, 1024},
        {"planar 1920x1080", kPlanar, 1920, 1080, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        auto view = makeView(r.kind, r.w, r.h);
        const GeneratedFrame f = makeFrame(r.kind, r.w, r.h, r.linesize);
        draw(*view, f);
        EXPECT_EQ(view->glLayer()->framesRead(), 0u);
        EXPECT_EQ(view->glLayer()->picturesTaken(), 1u);
        expectQuadrants(f);
        const Yuv swapped[2][2] = {{kQuadrants[1][1], kQuadrants[1][0]}, {kQuadrants[0][1], kQuadrants[0][0]}};
        const GeneratedFrame g = makeFrame(r.kind, r.w, r.h, r.linesize, swapped);
        draw(*view, g);
        expectQuadrants(g);
        ASSERT_TRUE(view->layer().contents());
        EXPECT_EQ(view->layer().contents()->pixelWidth(), 640);
        EXPECT_EQ(view->layer().contents()->pixelHeight(), 360);
        view->removeFromSuperview();
    }

    // Short frames and an unsupported type are dropped as the renderer drops them.
    auto view = makeView(kPlanar, 640, 360);
    const GeneratedFrame f = makeFrame(kPlanar, 640, 360);
    std::vector<uint8_t> shorter(f.bytes.begin(), f.bytes.end() - 1);
    view->render_video(shorter.data(), int(shorter.size()), f.w, f.h, f.y, f.u, f.v);
    setFrameType(5);
    view->set_video_rect(MW_RECT{0, 0, 640, 360}, 0);
    draw(*view, f);
    EXPECT_EQ(view->glLayer()->picturesTaken(), 0u);

    // A GPU draws through the renderer.
    EAGLContext::setRendererTreatedAsHardware(true);
    setFrameType(kPlanar);
    view->set_video_rect(MW_RECT{0, 0, 640, 360}, 0);
    const uint64_t read = view->glLayer()->framesRead();
    draw(*view, f);
    EAGLContext::setRendererTreatedAsHardware(false);
    EXPECT_EQ(view->glLayer()->framesRead(), read + 1);
    EXPECT_EQ(view->glLayer()->picturesTaken(), 0u);
    expectQuadrants(f);
}

TEST_F(VideoViewTest, TheQuadHidesRowPaddingAndPlanesLieWhereTheFormatSays) {
    auto nv12 = makeView(kNV12, 1000, 562);
    draw(*nv12, makeFrame(kNV12, 1000, 562, 1024));
    auto *r = dynamic_cast<ELMRenderNV12 *>(nv12->render()->renderObject());
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->rightVertexX(), 1.0504f, 1e-5);
    draw(*nv12, makeFrame(kNV12, 1000, 562, 1000));
    EXPECT_FLOAT_EQ(r->rightVertexX(), 1.0f);

    auto planar = makeView(kPlanar, 640, 360);
    draw(*planar, makeFrame(kPlanar, 640, 360));
    auto *p = dynamic_cast<ELMRenderYUV420P *>(planar->render()->renderObject());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->uOffset(), 230400);
    EXPECT_EQ(p->vOffset(), 288000);
    EXPECT_FLOAT_EQ(p->rightVertexX(), 1.0f);
}

TEST_F(VideoViewTest, FramesOfAnotherSizeSpecifyTheTexturesAnew) {
    const Yuv other[2][2] = {{{120, 60, 60}, {120, 60, 60}}, {{200, 200, 200}, {200, 200, 200}}};
    for (FrameKind kind : {kPlanar, kNV12}) {
        SCOPED_TRACE(kind);
        auto view = makeView(kind, 640, 360);
        draw(*view, makeFrame(kind, 640, 360));
        // A smaller frame on the same medium (the stream changed its size):
        // drawn whole, and read only within its own bytes.
        const GeneratedFrame small = makeFrame(kind, 320, 180, 0, other);
        draw(*view, small);
        expectQuadrants(small);
        const GeneratedFrame big = makeFrame(kind, 640, 360);
        draw(*view, big);
        expectQuadrants(big);
        view->removeFromSuperview();
    }
}

TEST_F(VideoViewTest, ClearingShowsOpaqueBlack) {
    auto view = makeView(kPlanar, 640, 360);
    draw(*view, makeFrame(kPlanar, 640, 360));
    EXPECT_EQ(view->clear_video_view(), 0);
    driver.runUntilIdle();
    auto shot = driver.snapshot();
    for (Point p : {Point{100, 100}, Point{500, 300}}) {
        const Image::Pixel px = Driver::pixelAt(*shot, p);
        EXPECT_EQ(px.r, 0);
        EXPECT_EQ(px.g, 0);
        EXPECT_EQ(px.b, 0);
        EXPECT_EQ(px.a, 255);
    }
}

TEST_F(VideoViewTest, AnUnsupportedFrameTypeDrawsNothingWhileFramesKeepComing) {
    LogCapture log;
    auto view = makeView(kPlanar, 640, 360);
    draw(*view, makeFrame(kPlanar, 640, 360));
    setFrameType(5);
    EXPECT_EQ(view->set_video_rect(MW_RECT{0, 0, 640, 360}, 0), 0);
    EXPECT_FALSE(view->render()->renderObject());
    driver.runUntilIdle();
    const uint64_t read = view->glLayer()->framesRead();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(view->render_video(makeFrame(kPlanar, 640, 360).bytes.data(), 345600, 640, 360, 640, 320, 320), 0);
    driver.runUntilIdle();
    EXPECT_EQ(view->glLayer()->framesRead(), read);
    // The last picture of the previous medium is gone: black.
    const Image::Pixel px = Driver::pixelAt(*driver.snapshot(), {160, 90});
    EXPECT_EQ(px.r + px.g + px.b, 0);
    // The next medium of a known type draws again.
    setFrameType(kPlanar);
    view->set_video_rect(MW_RECT{0, 0, 640, 360}, 0);
    const GeneratedFrame f = makeFrame(kPlanar, 640, 360);
    draw(*view, f);
    expectQuadrants(f);
}

TEST_F(VideoViewTest, AFailedPresentIsLoggedAndTheNextFrameShows) {
    LogCapture log;
    auto view = makeView(kNV12, 640, 360);
    view->glLayer()->setPresentFails(true);
    draw(*view, makeFrame(kNV12, 640, 360));
    EXPECT_EQ(log.count("Post draw frame is error"), 1);
    view->glLayer()->setPresentFails(false);
    const GeneratedFrame f = makeFrame(kNV12, 640, 360);
    draw(*view, f);
    EXPECT_EQ(log.count("Post draw frame is error"), 1);
    expectQuadrants(f);
}

TEST_F(VideoViewTest, WithoutAContextTheViewHasNoRendererAndIgnoresFrames) {
    LogCapture log;
    EAGLContext::setCreationFails(true);
    auto view = LumoVideoView::initWithFrame(kViewFrame);
    driver.window()->addSubview(view);
    EXPECT_FALSE(view->render());
    EXPECT_EQ(log.count("cannot create current gl context"), 1);
    EXPECT_EQ(view->set_video_rect(MW_RECT{0, 0, 640, 360}, 0), 1);
    EXPECT_EQ(view->set_video_size_mode(2), 1);
    EXPECT_EQ(view->get_video_size_mode(), -1);
    const GeneratedFrame f = makeFrame(kPlanar, 640, 360);
    EXPECT_EQ(view->render_video(f.bytes.data(), int(f.bytes.size()), 640, 360, 640, 320, 320), 0);
    EXPECT_EQ(view->refresh_video(), 0);
    EXPECT_EQ(view->clear_video_view(), 0);
    driver.runUntilIdle();
    EXPECT_EQ(view->glLayer()->framesRead(), 0u);
}

TEST_F(VideoViewTest, FramesTooShortForTheirFormatAreDropped) {
    const struct {
        FrameKind kind;
        int w, h, linesize;
    } rows[] = {{kPlanar, 640, 360, 0}, {kNV12, 640, 360, 0}, {kNV12, 1000, 562, 1024}, {kRGBA, 640, 360, 0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.kind);
        auto view = makeView(r.kind, r.w, r.h);
        GeneratedFrame f = makeFrame(r.kind, r.w, r.h, r.linesize);
        const uint64_t before = view->glLayer()->framesRead();
        // One byte short (held in a buffer of exactly that length).
        std::vector<uint8_t> shorter(f.bytes.begin(), f.bytes.end() - 1);
        view->render_video(shorter.data(), int(shorter.size()), f.w, f.h, f.y, f.u, f.v);
        // No sizes, negative sizes, no data.
        view->render_video(f.bytes.data(), int(f.bytes.size()), 0, f.h, f.y, f.u, f.v);
        view->render_video(f.bytes.data(), int(f.bytes.size()), f.w, -2, f.y, f.u, f.v);
        view->render_video(nullptr, int(f.bytes.size()), f.w, f.h, f.y, f.u, f.v);
        driver.runUntilIdle();
        EXPECT_EQ(view->glLayer()->framesRead(), before);
        draw(*view, f);
        EXPECT_EQ(view->glLayer()->framesRead(), before + 1);
        view->removeFromSuperview();
    }
    // The view's own rule: under 4 bytes per pixel of a source row.
    auto view = makeView(kPlanar, 640, 360);
    std::vector<uint8_t> tiny(4 * 640 - 1, 16);
    EXPECT_EQ(view->render_video(tiny.data(), int(tiny.size()), 640, 360, 640, 320, 320), 0);
    EXPECT_EQ(view->framesPassed(), 0u);
}

TEST_F(VideoViewTest, FramesFromAnotherThreadWhileTheMainThreadSetsUpAndClears) {
    LogCapture log;
    auto view = makeView(kPlanar, 320, 180, {0, 0, 320, 180});
    const GeneratedFrame f = makeFrame(kPlanar, 320, 180);
    std::atomic<bool> stop{false};
    std::atomic<int> drawn{0};
    std::thread engine([&] {
        while (!stop.load()) {
            view->render_video(f.bytes.data(), int(f.bytes.size()), f.w, f.h, f.y, f.u, f.v);
            drawn.fetch_add(1);
        }
    });
    for (int i = 0; i < 40; ++i) {
        view->set_video_rect(MW_RECT{0, 0, 320, 180}, 0);
        view->clear_video_view();
        driver.runUntilIdle();
    }
    while (drawn.load() < 20) std::this_thread::yield();
    stop = true;
    engine.join();
    // Every locked section could make the context current: none failed.
    int failures = 0;
    for (const auto &line : log.lines()) failures += line == "error\n" || line.find("Post draw") != std::string::npos;
    EXPECT_EQ(failures, 0);
    EXPECT_GT(view->glLayer()->framesRead(), 40u);
    draw(*view, f);
    expectQuadrants(f, {0, 0, 320, 180});
}

// ---- the size mode and the set-up ----

TEST_F(VideoViewTest, TheSizeModeIsKeptByTheRendererFromOne) {
    auto view = LumoVideoView::initWithFrame(kViewFrame);
    EXPECT_EQ(view->get_video_size_mode(), 1);
    EXPECT_EQ(view->set_video_size_mode(2), 0);
    EXPECT_EQ(view->get_video_size_mode(), 2);
    EXPECT_EQ(myResourcesBundle(), myResourcesBundle());
    ASSERT_TRUE(myResourcesBundle());
    MW_RECT a{1, 2, 3, 4}, b{0, 0, 0, 0};
    copy_rect(&b, &a);
    EXPECT_EQ(b.left, 1);
    EXPECT_EQ(b.top, 2);
    EXPECT_EQ(b.right, 3);
    EXPECT_EQ(b.bottom, 4);
}

// ---- external screens ----

namespace {

struct ExternalScreenTest : VideoViewTest {
    std::shared_ptr<View> parent = std::make_shared<View>(Rect{0, 0, 1024, 768});
    std::shared_ptr<View> above = std::make_shared<View>(Rect{0, 0, 10, 10});
    std::shared_ptr<LumoVideoView> view;
    void SetUp() override {
        VideoViewTest::SetUp();
        driver.window()->makeKeyAndVisible();
        driver.window()->addSubview(parent);
        parent->addSubview(std::make_shared<View>(Rect{0, 0, 1024, 768})); // a background at index 0
        view = LumoVideoView::initWithFrame(Rect{0, 96, 1024, 576});
        parent->addSubview(view);
        parent->addSubview(above);
    }
    size_t indexInParent() const {
        const auto &s = parent->subviews();
        return size_t(std::find(s.begin(), s.end(), view) - s.begin());
    }
};

} // namespace

TEST_F(ExternalScreenTest, OutputMovesTheViewToTheLastScreenAndZoomsTheSubtitles) {
    // Off and no screen: nothing moves.
    EXPECT_EQ(view->setup_TVout(0), 0);
    EXPECT_EQ(view->superview(), parent);
    EXPECT_FALSE(view->tvWindow());
    EXPECT_EQ(view->detect_TVout(), 0);

    view->create_video_subtitle(0);
    MW_RECT band{0, 568, 1024, 768};
    view->set_video_subtitle_attribute(&band, 0, 32, 0xFFFFFFFF);
    EXPECT_EQ(view->subtitleLabel()->font().pointSize(), 32);

    auto tv = media.connectScreen({1920, 1080});
    EXPECT_EQ(view->detect_TVout(), 1);
    EXPECT_EQ(view->superview(), parent); // connecting alone changes nothing while output is off
    view->setup_TVout(1);
    ASSERT_TRUE(view->tvWindow());
    EXPECT_EQ(view->superview().get(), view->tvWindow().get());
    EXPECT_EQ(view->tvWindow()->screen(), tv);
    EXPECT_TRUE(view->tvWindow()->isKeyWindow());
    EXPECT_EQ(view->isTvoutRunning(), 1);
    EXPECT_FLOAT_EQ(view->wzoom(), 1.875f);
    EXPECT_FLOAT_EQ(view->hzoom(), 1.40625f);
    EXPECT_EQ(view->frame().size.width, 1920);
    // The label moved into the video view and its font grew by the smaller zoom.
    EXPECT_EQ(view->subtitleLabel()->superview(), view);
    EXPECT_FLOAT_EQ(view->subtitleLabel()->font().pointSize(), 45);

    // The screen goes: the view returns at index 1 with its old frame, and
    // the main window is key again.
    media.disconnectScreen(tv);
    EXPECT_EQ(view->superview(), parent);
    EXPECT_EQ(indexInParent(), 1u);
    EXPECT_EQ(view->frame().origin.y, 96);
    EXPECT_EQ(view->frame().size.height, 576);
    EXPECT_FALSE(view->tvWindow());
    EXPECT_TRUE(driver.window()->isKeyWindow());
    EXPECT_FLOAT_EQ(view->wzoom(), 1.0f);
}

TEST_F(ExternalScreenTest, ASuperviewWithOneViewLeftTakesTheViewOnTop) {
    auto tv = media.connectScreen({1280, 720});
    view->setup_TVout(1);
    ASSERT_EQ(view->superview().get(), view->tvWindow().get());
    // Meanwhile the old superview lost all but one of its views.
    above->removeFromSuperview();
    parent->subviews()[0]->removeFromSuperview();
    parent->addSubview(above);
    ASSERT_EQ(parent->subviews().size(), 1u);
    view->setup_TVout(0);
    EXPECT_EQ(view->superview(), parent);
    EXPECT_EQ(parent->subviews().back(), view);
    media.disconnectScreen(tv);
}

TEST_F(ExternalScreenTest, MirroringSwitchesOutputOnWhenAScreenConnects) {
    view->setIsMirror(true);
    auto tv = media.connectScreen({1920, 1080});
    ASSERT_TRUE(view->tvWindow());
    EXPECT_EQ(is_tvout_enable.load(), 1);
    media.disconnectScreen(tv);
    EXPECT_FALSE(view->tvWindow());
    // Without mirroring a connection only re-evaluates the switch (now on).
    view->setIsMirror(false);
    view->setup_TVout(0);
    auto again = media.connectScreen({1920, 1080});
    EXPECT_FALSE(view->tvWindow());
    media.disconnectScreen(again);
}

TEST_F(ExternalScreenTest, ASmallMainScreenZoomsAgainstItsOldSize) {
    const ScreenFacts saved = Device::current().screen();
    Device::current().setScreen({640, 960, 2});
    auto tv = media.connectScreen({1920, 1080});
    view->setup_TVout(1);
    EXPECT_FLOAT_EQ(view->wzoom(), 1920.0f / 480);
    EXPECT_FLOAT_EQ(view->hzoom(), 1080.0f / 320);
    view->setup_TVout(0);
    media.disconnectScreen(tv);
    Device::current().setScreen(saved);
}

// ---- subtitles ----

TEST_F(ExternalScreenTest, SubtitleColoursEffectsAndTheirViews) {
    EXPECT_EQ(view->create_video_subtitle(0), 0);
    EXPECT_EQ(view->create_video_subtitle(0), -1);
    EXPECT_EQ(view->create_video_subtitle(7), -1);
    auto label = view->subtitleLabel();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->superview(), parent);
    EXPECT_EQ(indexInParent() + 1, size_t(std::find(parent->subviews().begin(), parent->subviews().end(), label) -
                                           parent->subviews().begin()));
    EXPECT_EQ(label->frame().size.width, 200);
    EXPECT_EQ(label->font().fontName(), "Academy Engraved LET");
    EXPECT_EQ(label->shadowOffset().width, 2);
    EXPECT_EQ(label->shadowOffset().height, 2);

    const struct {
        int effect;
        unsigned colour;
        const char *font;
        float r, g, b, a;
    } rows[] = {
        {0, 0xFFFFFFFF, "Helvetica", 1, 1, 1, 1},
        {1, 0x7F7F7FFF, "Helvetica-Bold", 127 / 255.f, 127 / 255.f, 127 / 255.f, 1},
        {2, 0xFFFF00FF, "Helvetica-Oblique", 1, 1, 0, 1},
        {5, 0x0000FF80, "Helvetica-Oblique", 0, 0, 1, 128 / 255.f},
    };
    MW_RECT band{0, 568, 1024, 768};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.colour);
        view->set_video_subtitle_attribute(&band, r.effect, 32, r.colour);
        EXPECT_EQ(label->font().fontName(), r.font);
        EXPECT_FLOAT_EQ(label->font().pointSize(), 32);
        const Color c = label->textColor();
        EXPECT_NEAR(c.red(), r.r, 1e-3);
        EXPECT_NEAR(c.green(), r.g, 1e-3);
        EXPECT_NEAR(c.blue(), r.b, 1e-3);
        EXPECT_NEAR(c.alpha(), r.a, 1e-3);
    }
    EXPECT_EQ(label->frame().origin.y, 568);
    EXPECT_EQ(label->frame().size.height, 200);

    // Text, then a null text: an empty label that still shows.
    view->render_video_subtitle_text("示例字幕：第一句", nullptr);
    EXPECT_EQ(label->text(), "示例字幕：第一句");
    EXPECT_FALSE(label->isHidden());
    // A bitmap hides the label; its picture is the view's own copy.
    std::vector<uint8_t> rgba(8 * 4 * 4, 200);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255; // opaque
    MW_RECT where{100, 600, 108, 604};
    view->render_video_subtitle_image(rgba.data(), 8, 4, &where);
    std::fill(rgba.begin(), rgba.end(), 0);
    auto image = view->subtitleImageView();
    ASSERT_TRUE(image && image->image());
    EXPECT_EQ(image->image()->pixelWidth(), 8);
    EXPECT_EQ(image->image()->pixelAt(1, 1).r, 200);
    EXPECT_TRUE(label->isHidden());
    EXPECT_EQ(image->frame().origin.x, 100);
    // No picture, or none of a size: nothing shows in it.
    view->render_video_subtitle_image(rgba.data(), 0, 4, nullptr);
    EXPECT_FALSE(image->image());
    view->render_video_subtitle_text(nullptr, nullptr);
    EXPECT_EQ(label->text(), "");
    EXPECT_FALSE(label->isHidden());
    EXPECT_TRUE(image->isHidden());
    view->hide_video_subtitle_view();
    EXPECT_TRUE(label->isHidden());
    EXPECT_EQ(view->destory_video_subtitle(), 0);
    EXPECT_FALSE(label->superview());
    EXPECT_FALSE(view->subtitleLabel());
}

// ---- the background ----

TEST_F(VideoViewTest, TheBackgroundShowsItsPictureAtHalfSizeAboveTheMiddle) {
    auto bg = LumoVideoBackgroundView::initWithFrame(Rect{0, 0, 1024, 768});
    ASSERT_TRUE(bg->contentView());
    EXPECT_EQ(bg->subviews().front(), bg->contentView());
    EXPECT_EQ(bg->contentView()->tag(), 999);
    const Color panel = *bg->contentView()->backgroundColor();
    EXPECT_NEAR(panel.red(), 28 / 255.f, 1e-4);
    EXPECT_NEAR(panel.blue(), 31 / 255.f, 1e-4);
    std::vector<uint8_t> rgba(400 * 300 * 4, 255);
    bg->setBackgroundImage(Image::withPremultipliedRGBA(rgba.data(), 400, 300, 1600));
    ASSERT_TRUE(bg->imageView());
    const Rect f = bg->imageView()->frame();
    EXPECT_EQ(f.size.width, 200);
    EXPECT_EQ(f.size.height, 150);
    EXPECT_EQ(f.midX(), 512);
    EXPECT_EQ(f.midY(), 384 - 20);
    bg->setBackgroundImage(nullptr);
    EXPECT_TRUE(bg->contentView()->isHidden());
}
