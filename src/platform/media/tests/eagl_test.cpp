// EAGL contexts on the surfaceless display, headless: a shader draws an
// asymmetric pattern into the layer's renderbuffer, the present reads it
// back, and the window's snapshot shows it upright and scaled to the view,
// translucent pixels premultiplied;
// no read-back without a consumer; one thread at a time per context; the
// present-failure switch; the direct road of decoded pictures in a window
// over software GL.
#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "platform/media/eagl.h"
#include "platform/ui/driver.h"

using namespace platform;

namespace {

class GLView : public View {
public:
    explicit GLView(const Rect &frame) : View(frame, std::make_shared<EAGLLayer>()) {}
    std::shared_ptr<EAGLLayer> glLayer() const { return std::static_pointer_cast<EAGLLayer>(layerPtr()); }
};

GLuint compile(GLenum kind, const char *src) {
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    EXPECT_TRUE(ok);
    return s;
}

// A program of the fragment shader fs over a full-target quad.
GLuint program(const char *fs) {
    const char *vs = "attribute vec2 pos; void main() { gl_Position = vec4(pos, 0.0, 1.0); }";
    GLuint p = glCreateProgram();
    glAttachShader(p, compile(GL_VERTEX_SHADER, vs));
    glAttachShader(p, compile(GL_FRAGMENT_SHADER, fs));
    glBindAttribLocation(p, 0, "pos");
    glLinkProgram(p);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    EXPECT_TRUE(ok);
    return p;
}

// Draws fs over the whole w x h target (size: its uniform vec2, if it has one).
void drawWith(const char *fs, int w, int h) {
    static const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    GLuint p = program(fs);
    glUseProgram(p);
    glUniform2f(glGetUniformLocation(p, "size"), float(w), float(h));
    glViewport(0, 0, w, h);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
    glEnableVertexAttribArray(0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDeleteProgram(p);
}

// A framebuffer whose colour is a renderbuffer given storage by layer.
struct Target {
    GLuint fbo = 0, rb = 0;
    Target(EAGLContext &ctx, const std::shared_ptr<EAGLLayer> &layer) {
        glGenFramebuffers(1, &fbo);
        glGenRenderbuffers(1, &rb);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glBindRenderbuffer(GL_RENDERBUFFER, rb);
        EXPECT_TRUE(ctx.renderbufferStorage(GL_RENDERBUFFER, layer)) << EAGLContext::lastError();
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    }
};

// Upper half blue; lower half red on the left, green on the right (in GL's
// bottom-up coordinates of a w x h target).
void drawPattern(int w, int h) {
    drawWith("precision mediump float; uniform vec2 size;\n"
             "void main() {\n"
             "  if (gl_FragCoord.y > size.y * 0.5) gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0);\n"
             "  else if (gl_FragCoord.x < size.x * 0.5) gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0);\n"
             "  else gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0);\n"
             "}\n",
             w, h);
}

struct EAGLTest : ::testing::Test {
    Driver driver;
    std::shared_ptr<EAGLContext> ctx;
    void SetUp() override {
        ctx = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
        ASSERT_TRUE(ctx) << "no surfaceless EGL context: " << EAGLContext::lastError();
        ASSERT_TRUE(EAGLContext::setCurrentContext(ctx)) << EAGLContext::lastError();
    }
    void TearDown() override { EAGLContext::setCurrentContext(nullptr); }
};

} // namespace

TEST_F(EAGLTest, PresentedFrameIsUprightAndScaledToTheViewInTheSnapshot) {
    FrameConsumer consumer;
    auto view = std::make_shared<GLView>(Rect{100, 100, 200, 100});
    view->glLayer()->setContentsScale(2); // storage of 400 x 200 pixels, shown in 200 x 100 points
    driver.window()->addSubview(view);
    Target t(*ctx, view->glLayer());
    EXPECT_EQ(view->glLayer()->storageWidth(), 400);
    EXPECT_EQ(view->glLayer()->storageHeight(), 200);
    drawPattern(400, 200);
    ASSERT_TRUE(ctx->presentRenderbuffer(GL_RENDERBUFFER)) << EAGLContext::lastError();
    EXPECT_EQ(view->glLayer()->framesRead(), 1u);
    driver.runUntilIdle();
    EXPECT_EQ(view->glLayer()->framesShown(), 1u);

    ImagePtr shot = driver.snapshot();
    ASSERT_TRUE(shot);
    const struct {
        Point p;
        uint8_t r, g, b;
    } probes[] = {
        {{110, 110}, 0, 0, 255},   // top left: blue
        {{290, 110}, 0, 0, 255},   // top right: blue
        {{110, 190}, 255, 0, 0},   // bottom left: red
        {{290, 190}, 0, 255, 0},   // bottom right: green
        {{50, 50}, 0, 0, 0},       // outside the view: the window's black
    };
    for (const auto &pr : probes) {
        const Image::Pixel px = Driver::pixelAt(*shot, pr.p);
        EXPECT_EQ(px.r, pr.r) << pr.p.x << "," << pr.p.y;
        EXPECT_EQ(px.g, pr.g) << pr.p.x << "," << pr.p.y;
        EXPECT_EQ(px.b, pr.b) << pr.p.x << "," << pr.p.y;
    }
}

// GL keeps straight alpha; the layer's frame is premultiplied, row by row
// only where a row has a pixel that is not opaque.
TEST_F(EAGLTest, TranslucentPixelsArePremultipliedInTheFrame) {
    FrameConsumer consumer;
    auto view = std::make_shared<GLView>(Rect{0, 0, 8, 4});
    Target t(*ctx, view->glLayer());
    // Top row: one translucent orange pixel among opaque green ones; bottom
    // row: translucent blue throughout; the rows between opaque green.
    drawWith("precision mediump float;\n"
             "void main() {\n"
             "  if (gl_FragCoord.y > 3.0 && gl_FragCoord.x < 1.0) gl_FragColor = vec4(1.0, 0.5, 0.0, 0.5);\n"
             "  else if (gl_FragCoord.y < 1.0) gl_FragColor = vec4(0.0, 0.0, 1.0, 0.25);\n"
             "  else gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0);\n"
             "}\n",
             8, 4);
    ASSERT_TRUE(ctx->presentRenderbuffer(GL_RENDERBUFFER)) << EAGLContext::lastError();
    driver.runUntilIdle();
    ImagePtr frame = view->layer().contents();
    ASSERT_TRUE(frame);

    const struct {
        int x, y;
        Image::Pixel px;
    } probes[] = {
        {0, 0, {255, 128, 0, 128}}, {1, 0, {0, 255, 0, 255}}, {7, 0, {0, 255, 0, 255}},
        {0, 1, {0, 255, 0, 255}},   {7, 2, {0, 255, 0, 255}}, {0, 3, {0, 0, 255, 64}},
        {7, 3, {0, 0, 255, 64}},
    };
    for (const auto &pr : probes) {
        const Image::Pixel px = frame->pixelAt(pr.x, pr.y); // straight alpha again
        SCOPED_TRACE(std::to_string(pr.x) + "," + std::to_string(pr.y));
        EXPECT_NEAR(px.r, pr.px.r, 3);
        EXPECT_NEAR(px.g, pr.px.g, 3);
        EXPECT_NEAR(px.b, pr.px.b, 3);
        EXPECT_NEAR(px.a, pr.px.a, 1);
    }
}

TEST_F(EAGLTest, PresentsReadNothingWithoutAConsumerAndCoalesceTheHandOver) {
    auto view = std::make_shared<GLView>(Rect{0, 0, 64, 32});
    driver.window()->addSubview(view);
    Target t(*ctx, view->glLayer());
    drawPattern(64, 32);
    EXPECT_TRUE(ctx->presentRenderbuffer(GL_RENDERBUFFER));
    driver.runUntilIdle();
    EXPECT_EQ(view->glLayer()->framesRead(), 0u);
    EXPECT_FALSE(view->layer().contents());

    FrameConsumer consumer;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ctx->presentRenderbuffer(GL_RENDERBUFFER));
    driver.runUntilIdle();
    EXPECT_EQ(view->glLayer()->framesRead(), 3u);
    EXPECT_EQ(view->glLayer()->framesShown(), 1u); // three presents, one hand-over to the main loop
    ASSERT_TRUE(view->layer().contents());
    EXPECT_EQ(view->layer().contents()->pixelWidth(), 64);
}

TEST_F(EAGLTest, PresentFailsWhenSwitchedOrWithoutALayer) {
    FrameConsumer consumer;
    auto view = std::make_shared<GLView>(Rect{0, 0, 16, 16});
    Target t(*ctx, view->glLayer());
    view->glLayer()->setPresentFails(true);
    EXPECT_FALSE(ctx->presentRenderbuffer(GL_RENDERBUFFER));
    EXPECT_EQ(view->glLayer()->framesRead(), 0u);
    view->glLayer()->setPresentFails(false);
    EXPECT_TRUE(ctx->presentRenderbuffer(GL_RENDERBUFFER));

    GLuint other = 0;
    glGenRenderbuffers(1, &other);
    glBindRenderbuffer(GL_RENDERBUFFER, other);
    EXPECT_FALSE(ctx->presentRenderbuffer(GL_RENDERBUFFER)); // storage not from a layer
    EXPECT_FALSE(ctx->renderbufferStorage(GL_RENDERBUFFER, nullptr));
}

TEST_F(EAGLTest, AContextIsCurrentOnOneThreadAtATime) {
    bool taken = true;
    std::string why;
    std::thread([&] {
        taken = EAGLContext::setCurrentContext(ctx);
        why = EAGLContext::lastError();
    }).join();
    EXPECT_FALSE(taken);
    EXPECT_NE(why.find("another thread"), std::string::npos) << why;

    ASSERT_TRUE(EAGLContext::setCurrentContext(nullptr));
    EXPECT_FALSE(EAGLContext::currentContext());
    std::thread([&] {
        taken = EAGLContext::setCurrentContext(ctx);
        EXPECT_EQ(EAGLContext::currentContext(), ctx);
        EXPECT_NE(glGetString(GL_RENDERER), nullptr); // GL answers on the thread that took it
        EAGLContext::setCurrentContext(nullptr);
    }).join();
    EXPECT_TRUE(taken);
    EXPECT_TRUE(EAGLContext::setCurrentContext(ctx));

    // Calls that need the context refuse on a thread where it is not current.
    EXPECT_TRUE(EAGLContext::setCurrentContext(nullptr));
    EXPECT_FALSE(ctx->presentRenderbuffer(GL_RENDERBUFFER));
    EXPECT_FALSE(EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES1));
}

// Pictures skip GL only while a window alone consumes the frames and GL
// draws in software (as Mesa's llvmpipe does here).
TEST_F(EAGLTest, PicturesSkipGLOnlyInAWindowOverSoftwareGL) {
    ASSERT_TRUE(EAGLContext::softwareRenderer()) << "the tests run on Mesa's software renderer";
    const struct {
        const char *name;
        bool window, snapshots, hardware, skip;
    } rows[] = {
        {"no consumer", false, false, false, false},
        {"snapshots (headless)", false, true, false, false},
        {"a window over software GL", true, false, false, true},
        {"a window and snapshots", true, true, false, false},
        {"a window over a GPU", true, false, true, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        std::optional<FrameConsumer> window, snapshots;
        if (r.window) window.emplace(EAGLLayer::Consumer::Window);
        if (r.snapshots) snapshots.emplace();
        EAGLContext::setRendererTreatedAsHardware(r.hardware);
        EXPECT_EQ(EAGLLayer::picturesSkipGL(), r.skip);
        EAGLContext::setRendererTreatedAsHardware(false);
    }
    EXPECT_FALSE(EAGLLayer::picturesSkipGL());
}

// A picture taken directly becomes the layer's frame: first at the size of
// its drawable, then at the size the layer showed at the last hand-over of a
// frame to the screen, so that the compositor copies it unscaled.
TEST_F(EAGLTest, ADirectPictureBecomesTheFrameAtTheSizeTheLayerShows) {
    FrameConsumer window(EAGLLayer::Consumer::Window);
    auto view = std::make_shared<GLView>(Rect{0, 0, 64, 32});
    driver.window()->addSubview(view);
    Target t(*ctx, view->glLayer());
    // 16 x 8 planar: luma 60 / 180 left and right, one chroma on top and
    // another below, so that each quadrant has its own colour.
    const int w = 16, h = 8;
    std::vector<uint8_t> bytes(w * h * 3 / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bytes[y * w + x] = x < w / 2 ? 60 : 180;
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            bytes[w * h + y * (w / 2) + x] = y < h / 4 ? 110 : 150;         // U
            bytes[w * h * 5 / 4 + y * (w / 2) + x] = y < h / 4 ? 150 : 110; // V
        }
    DecodedPicture p;
    p.data = bytes.data();
    p.length = int64_t(bytes.size());
    p.width = w, p.height = h;
    p.pitches[0] = w, p.pitches[1] = p.pitches[2] = w / 2;
    ASSERT_TRUE(view->glLayer()->presentPicture(p));
    driver.runUntilIdle();
    EXPECT_EQ(view->glLayer()->framesRead(), 0u); // nothing read back from GL
    EXPECT_EQ(view->glLayer()->picturesTaken(), 1u);
    ASSERT_TRUE(view->layer().contents());
    EXPECT_EQ(view->layer().contents()->pixelWidth(), 64); // the drawable's size

    // Shown larger: the picture after the next hand-over takes the new size.
    view->setFrame(Rect{0, 0, 128, 64});
    ASSERT_TRUE(view->glLayer()->presentPicture(p));
    driver.runUntilIdle();
    EXPECT_EQ(view->layer().contents()->pixelWidth(), 64);
    ASSERT_TRUE(view->glLayer()->presentPicture(p));
    driver.runUntilIdle();
    ImagePtr frame = view->layer().contents();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->pixelWidth(), 128); // the size shown at the last hand-over
    EXPECT_EQ(frame->pixelHeight(), 64);
    const struct {
        int x, y;
        Image::Pixel px;
    } probes[] = {
        // BT.601 in video range, as the renderer's shaders convert.
        {16, 8, {87, 40, 16, 255}},   {112, 8, {227, 180, 156, 255}},
        {16, 56, {23, 57, 97, 255}},  {112, 56, {163, 196, 236, 255}},
    };
    for (const auto &pr : probes) {
        const Image::Pixel px = frame->pixelAt(pr.x, pr.y);
        SCOPED_TRACE(std::to_string(pr.x) + "," + std::to_string(pr.y));
        EXPECT_NEAR(px.r, pr.px.r, 4);
        EXPECT_NEAR(px.g, pr.px.g, 4);
        EXPECT_NEAR(px.b, pr.px.b, 4);
        EXPECT_EQ(px.a, 255);
    }
}

TEST_F(EAGLTest, APictureWhosePlanesDoNotFitItsLengthIsRefused) {
    FrameConsumer window(EAGLLayer::Consumer::Window);
    auto view = std::make_shared<GLView>(Rect{0, 0, 16, 8});
    std::vector<uint8_t> bytes(4096, 128);
    using F = DecodedPicture::Format;
    const struct {
        const char *name;
        F format;
        int64_t length;
        int w, h, y, u, v;
        bool nullData;
    } rows[] = {
        {"planar one byte short", F::YUV420P, 16 * 8 * 3 / 2 - 1, 16, 8, 16, 8, 8, false},
        {"planar V pitch beyond the end", F::YUV420P, 16 * 8 * 3 / 2, 16, 8, 16, 8, 9, false},
        {"planar U pitch below half the width", F::YUV420P, 4096, 16, 8, 16, 7, 8, false},
        {"NV12 chroma beyond the end", F::NV12, 32 * 8 + 32 * 4 - 1, 16, 8, 32, 32, 0, false},
        {"NV12 chroma pitch below the width", F::NV12, 4096, 16, 8, 16, 14, 0, false},
        {"RGBA one byte short", F::RGBA, 16 * 8 * 4 - 1, 16, 8, 16, 0, 0, false},
        {"luma pitch below the width", F::YUV420P, 4096, 16, 8, 15, 8, 8, false},
        {"no width", F::YUV420P, 4096, 0, 8, 16, 8, 8, false},
        {"negative height", F::NV12, 4096, 16, -2, 16, 16, 0, false},
        {"no data", F::RGBA, 4096, 16, 8, 64, 0, 0, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        DecodedPicture p;
        p.format = r.format;
        p.data = r.nullData ? nullptr : bytes.data();
        p.length = r.length;
        p.width = r.w, p.height = r.h;
        p.pitches[0] = r.y, p.pitches[1] = r.u, p.pitches[2] = r.v;
        EXPECT_FALSE(view->glLayer()->presentPicture(p));
    }
    EXPECT_EQ(view->glLayer()->picturesTaken(), 0u);
    driver.runUntilIdle();
    EXPECT_FALSE(view->layer().contents());
}

// First of its process: the display starts on the preparing thread while
// other threads already ask for contexts; each waits for the start and gets
// a context that can be made current.
TEST(EAGLCreation, ContextsAskedForWhileTheDisplayStartsInTheBackgroundWaitForIt) {
    EAGLContext::prepareInBackground();
    EAGLContext::prepareInBackground(); // once per process
    std::vector<std::thread> askers;
    std::atomic<int> made{0};
    for (int i = 0; i < 3; ++i)
        askers.emplace_back([&made] {
            auto ctx = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
            if (ctx && EAGLContext::setCurrentContext(ctx)) {
                ++made;
                EAGLContext::setCurrentContext(nullptr);
            }
        });
    auto mine = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
    for (auto &t : askers) t.join();
    ASSERT_TRUE(mine) << EAGLContext::lastError();
    EXPECT_TRUE(EAGLContext::setCurrentContext(mine));
    EAGLContext::setCurrentContext(nullptr);
    EXPECT_EQ(made.load(), 3);
    EXPECT_TRUE(EAGLContext::available());
}

TEST(EAGLCreation, TheTestSwitchMakesCreationFail) {
    EAGLContext::setCreationFails(true);
    EXPECT_FALSE(EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2));
    EXPECT_NE(EAGLContext::lastError().find("set to fail"), std::string::npos);
    EAGLContext::setCreationFails(false);
    EXPECT_TRUE(EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2)) << EAGLContext::lastError();
}
