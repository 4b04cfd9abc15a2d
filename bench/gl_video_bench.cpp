// Video frames through EAGL against a minimal EGL/GLES program, in one run.
//
// Each iteration uploads one frame as the video renderer does (NV12: the
// luminance plane as a luminance texture and the chroma plane as a
// luminance-alpha texture; planar: three luminance textures), draws it over
// a 1024 x 768 drawable and presents it. BM_Eagl* present through an EAGL
// layer with a frame consumer (read-back into the layer's frame);
// BM_Plain* are the peer: the same uploads and draw into a renderbuffer of
// a raw EGL context, then glReadPixels. BM_EaglNoConsumer presents without
// a consumer (no read-back). BM_EaglAgainstPlainPaired* runs the two in turn
// and gives their ratio. BM_EaglPresentOnly and BM_PlainReadOnly read back a
// frame drawn once: the part of a present EAGL adds to.
#include <benchmark/benchmark.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "platform/media/eagl.h"

using namespace platform;

namespace {

// The layer bounds, the plain renderbuffer's storage, the viewport and the read-back buffers all
// take their size from these two, so both sides fill and read the same number of pixels: 1024 *
// 768 * 4 = 3,145,728 bytes a frame.
constexpr int kW = 1024, kH = 768;

GLuint compile(GLenum kind, const char *src) {
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    return s;
}

GLuint program(const char *fs) {
    // The v coordinate is flipped: pos.y = 1 gives 0.5 - 0.5 = 0, so the first uploaded row lands
    // at the top of the target.
    const char *vs = "attribute vec2 pos; varying vec2 uv;\n"
                     "void main() { uv = vec2(pos.x * 0.5 + 0.5, 0.5 - pos.y * 0.5); gl_Position = vec4(pos, 0.0, 1.0); }";
    GLuint p = glCreateProgram();
    glAttachShader(p, compile(GL_VERTEX_SHADER, vs));
    glAttachShader(p, compile(GL_FRAGMENT_SHADER, fs));
    // A bound location takes effect only at the next link, so this must come before glLinkProgram.
    // uploadAndDraw feeds the quad through index 0 without asking for the location.
    glBindAttribLocation(p, 0, "pos");
    glLinkProgram(p);
    return p;
}

// A luminance-alpha texel returns its first byte in r and its second in a, so .ra yields the
// interleaved pair with ch.x as Cb and ch.y as Cr. Luminance is video range: a byte of 235 gives
// (0.9216 - 0.0625) * 1.164, about 1.0, and a byte of 16 gives about 0.
const char *kNv12 = "precision mediump float; varying vec2 uv; uniform sampler2D y; uniform sampler2D c;\n"
                    "void main() { float l = texture2D(y, uv).r - 0.0625; vec2 ch = texture2D(c, uv).ra - 0.5;\n"
                    "  gl_FragColor = vec4(1.164 * l + 1.596 * ch.y, 1.164 * l - 0.392 * ch.x - 0.813 * ch.y,\n"
                    "                      1.164 * l + 2.017 * ch.x, 1.0); }";
const char *kPlanar = "precision mediump float; varying vec2 uv; uniform sampler2D y; uniform sampler2D u; uniform sampler2D v;\n"
                      "void main() { float l = texture2D(y, uv).r - 0.0625; float cb = texture2D(u, uv).r - 0.5;\n"
                      "  float cr = texture2D(v, uv).r - 0.5;\n"
                      "  gl_FragColor = vec4(1.164 * l + 1.596 * cr, 1.164 * l - 0.392 * cb - 0.813 * cr, 1.164 * l + 2.017 * cb, 1.0); }";

// Planes are tightly packed, with no row padding. In NV12, c1 holds the interleaved chroma pairs
// and c2 stays empty; in planar, c1 is Cb and c2 is Cr, each a quarter of the size of y.
struct Frame {
    int w, h;
    bool nv12;
    std::vector<uint8_t> y, c1, c2;
};

Frame makeFrame(int w, int h, bool nv12) {
    // The fixed seed gives the same noise in every run, so figures from different runs come from
    // identical input.
    std::mt19937 rng(7);
    Frame f{w, h, nv12, {}, {}, {}};
    f.y.resize(size_t(w) * h);
    for (auto &b : f.y) b = uint8_t(rng());
    if (nv12) {
        // Half width times half height times two bytes a pair: 1920 * 1080 / 2 = 1,036,800 = 960 *
        // 540 * 2.
        f.c1.resize(size_t(w) * h / 2);
        for (auto &b : f.c1) b = uint8_t(rng());
    } else {
        f.c1.resize(size_t(w / 2) * (h / 2));
        f.c2.resize(f.c1.size());
        for (auto &b : f.c1) b = uint8_t(rng());
        for (auto &b : f.c2) b = uint8_t(rng());
    }
    return f;
}

// The textures and program of one pixel format, in the current context.
struct Drawer {
    GLuint prog = 0, tex[3] = {};
    // Only a reference is kept, so the frame must outlive the drawer; frame1080 and frame360
    // return statics, which do.
    const Frame &f;
    explicit Drawer(const Frame &frame) : f(frame) {
        prog = program(f.nv12 ? kNv12 : kPlanar);
        // The program stays current from here on: glUniform1i below writes to the current program,
        // and uploadAndDraw never selects one. A second Drawer in the same context would therefore
        // take over the first one's draws.
        glUseProgram(prog);
        const int n = f.nv12 ? 2 : 3;
        glGenTextures(n, tex);
        const char *names[] = {"y", f.nv12 ? "c" : "u", "v"};
        for (int i = 0; i < n; ++i) {
            glActiveTexture(GL_TEXTURE0 + i);
            glBindTexture(GL_TEXTURE_2D, tex[i]);
            // The default minifying filter expects mipmaps, and ES 2 samples sizes that are not
            // powers of two, such as 1920 x 1080, only without mipmaps and with clamped edges.
            // Without these four settings the textures would be incomplete and read as black.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            const bool la = f.nv12 && i == 1;
            const int w = i == 0 ? f.w : f.w / 2, h = i == 0 ? f.h : f.h / 2;
            // Storage is allocated once with no data, so each frame's upload only replaces the
            // contents through glTexSubImage2D. Size and format here must match the ones computed
            // there.
            glTexImage2D(GL_TEXTURE_2D, 0, la ? GL_LUMINANCE_ALPHA : GL_LUMINANCE, w, h, 0,
                         la ? GL_LUMINANCE_ALPHA : GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
            glUniform1i(glGetUniformLocation(prog, names[i]), i);
        }
    }
    void uploadAndDraw() {
        // Rows follow each other without padding. The default alignment of 4 would work for the
        // present widths, but a plane 317 bytes wide would be read as if its rows were 320 bytes
        // apart.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        const int n = f.nv12 ? 2 : 3;
        for (int i = 0; i < n; ++i) {
            glActiveTexture(GL_TEXTURE0 + i);
            glBindTexture(GL_TEXTURE_2D, tex[i]);
            const bool la = f.nv12 && i == 1;
            const int w = i == 0 ? f.w : f.w / 2, h = i == 0 ? f.h : f.h / 2;
            const uint8_t *data = i == 0 ? f.y.data() : i == 1 ? f.c1.data() : f.c2.data();
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, la ? GL_LUMINANCE_ALPHA : GL_LUMINANCE, GL_UNSIGNED_BYTE, data);
        }
        static const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        // A context first made current without a surface starts with an empty viewport, so nothing
        // would be drawn until it is set.
        glViewport(0, 0, kW, kH);
        // With no array buffer bound, the last argument is a client memory address that
        // glDrawArrays reads from. The four corners form a strip of two triangles covering the
        // whole target.
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
        glEnableVertexAttribArray(0);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
};

const Frame &frame1080() {
    // Built on the first call and kept for the process. The call is an argument of the benchmark
    // body, so the random fill is over before the timed loop starts.
    static Frame f = makeFrame(1920, 1080, true);
    return f;
}
const Frame &frame360() {
    static Frame f = makeFrame(640, 360, false);
    return f;
}

void eagl(benchmark::State &state, const Frame &f, bool consumer, bool drawEachFrame = true) {
    auto ctx = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
    if (!ctx || !EAGLContext::setCurrentContext(ctx)) {
        state.SkipWithError("no EAGL context");
        return;
    }
    auto layer = std::make_shared<EAGLLayer>();
    // renderbufferStorage is given no size, only the layer, so the bounds must be set before it is
    // called.
    layer->setBounds({0, 0, kW, kH});
    std::unique_ptr<FrameConsumer> token;
    // Nothing refers to the token again; it is held to the end of the function so that a consumer
    // exists during every present.
    if (consumer) token = std::make_unique<FrameConsumer>();
    GLuint fbo, rb;
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(1, &rb);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    ctx->renderbufferStorage(GL_RENDERBUFFER, layer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    {
        Drawer d(f);
        if (!drawEachFrame) {
            d.uploadAndDraw();
            // Completes the single draw before timing, so that the first iteration does not pay
            // for it.
            glFinish();
        }
        for (auto _ : state) {
            if (drawEachFrame) d.uploadAndDraw();
            if (!ctx->presentRenderbuffer(GL_RENDERBUFFER)) state.SkipWithError("present failed");
            if (!consumer) glFinish(); // the draw itself is done, as a read-back would force
        }
    }
    state.counters["frames_read"] = double(layer->framesRead());
    EAGLContext::setCurrentContext(nullptr);
}

void plain(benchmark::State &state, const Frame &f, bool drawEachFrame = true) {
    EGLDisplay dpy = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    eglInitialize(dpy, nullptr, nullptr);
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    // No config is needed because the context never gets a window or pbuffer surface; all drawing
    // goes to the framebuffer object below.
    EGLContext ctx = eglCreateContext(dpy, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
    if (ctx == EGL_NO_CONTEXT || !eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx)) {
        state.SkipWithError("no EGL context");
        return;
    }
    GLuint fbo, rb;
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(1, &rb);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glRenderbufferStorage(GL_RENDERBUFFER, 0x8058 /* GL_RGBA8_OES */, kW, kH);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    std::vector<uint8_t> pixels(size_t(kW) * kH * 4);
    {
        Drawer d(f);
        if (!drawEachFrame) {
            d.uploadAndDraw();
            glFinish();
        }
        for (auto _ : state) {
            if (drawEachFrame) d.uploadAndDraw();
            // glReadPixels returns only once the pixels are in memory, which forces the pending
            // draw to complete, so this loop needs no glFinish.
            glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            benchmark::DoNotOptimize(pixels.data());
        }
    }
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(dpy, ctx);
}

// EAGL and the plain program in turn, blocks of 8 frames each, so that both
// see the same load: the counter ratio is EAGL's time over the plain one's.
void paired(benchmark::State &state, const Frame &f) {
    EGLDisplay dpy = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    eglInitialize(dpy, nullptr, nullptr);
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext raw = eglCreateContext(dpy, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
    auto ctx = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
    if (raw == EGL_NO_CONTEXT || !ctx) {
        state.SkipWithError("no EGL context");
        return;
    }
    // Creates and binds the objects in whichever context is current and leaves the storage to the
    // caller, as the two sides allocate it differently. The framebuffer's name is not returned:
    // its binding is context state and is back whenever that context is made current again.
    auto makeTarget = [] {
        GLuint fbo, rb;
        glGenFramebuffers(1, &fbo);
        glGenRenderbuffers(1, &rb);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glBindRenderbuffer(GL_RENDERBUFFER, rb);
        return rb;
    };
    // The plain side.
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, raw);
    GLuint rawRb = makeTarget();
    glRenderbufferStorage(GL_RENDERBUFFER, 0x8058 /* GL_RGBA8_OES */, kW, kH);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rawRb);
    std::vector<uint8_t> pixels(size_t(kW) * kH * 4);
    auto rawDrawer = std::make_unique<Drawer>(f);
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    // The EAGL side.
    EAGLContext::setCurrentContext(ctx);
    auto layer = std::make_shared<EAGLLayer>();
    layer->setBounds({0, 0, kW, kH});
    FrameConsumer token;
    GLuint rb = makeTarget();
    ctx->renderbufferStorage(GL_RENDERBUFFER, layer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    auto eaglDrawer = std::make_unique<Drawer>(f);
    EAGLContext::setCurrentContext(nullptr);

    using Clock = std::chrono::steady_clock;
    Clock::duration eaglTime{}, plainTime{};
    for (auto _ : state) {
        EAGLContext::setCurrentContext(ctx);
        // The clock starts after the context switch and stops before the next one, so neither side
        // is charged for switching.
        auto t0 = Clock::now();
        for (int i = 0; i < 8; ++i) {
            eaglDrawer->uploadAndDraw();
            if (!ctx->presentRenderbuffer(GL_RENDERBUFFER)) state.SkipWithError("present failed");
        }
        eaglTime += Clock::now() - t0;
        EAGLContext::setCurrentContext(nullptr);
        eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, raw);
        t0 = Clock::now();
        for (int i = 0; i < 8; ++i) {
            rawDrawer->uploadAndDraw();
            glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            benchmark::DoNotOptimize(pixels.data());
        }
        plainTime += Clock::now() - t0;
        eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    // One iteration is 8 frames on each side, so the time the library reports covers 16 frames and
    // the per-frame figures are these counters. With 10 iterations and 240 ms of EAGL time,
    // eagl_ms is 240 / 80 = 3.
    const double frames = 8.0 * double(state.iterations());
    state.counters["eagl_ms"] = std::chrono::duration<double, std::milli>(eaglTime).count() / frames;
    state.counters["plain_ms"] = std::chrono::duration<double, std::milli>(plainTime).count() / frames;
    // Both sides drew the same number of frames, so the totals divide directly: 240 ms against 200
    // ms gives 1.2.
    state.counters["ratio"] = double(eaglTime.count()) / double(plainTime.count());
    EAGLContext::setCurrentContext(ctx);
    eaglDrawer.reset();
    EAGLContext::setCurrentContext(nullptr);
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, raw);
    rawDrawer.reset();
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(dpy, raw);
}

void BM_Eagl1080pNV12(benchmark::State &s) { eagl(s, frame1080(), true); }
void BM_Plain1080pNV12(benchmark::State &s) { plain(s, frame1080()); }
void BM_Eagl360pPlanar(benchmark::State &s) { eagl(s, frame360(), true); }
void BM_Plain360pPlanar(benchmark::State &s) { plain(s, frame360()); }
void BM_EaglNoConsumer1080pNV12(benchmark::State &s) { eagl(s, frame1080(), false); }
void BM_EaglAgainstPlainPaired1080pNV12(benchmark::State &s) { paired(s, frame1080()); }
// The read-back alone, of a frame drawn once: what EAGL adds to a present.
void BM_EaglPresentOnly(benchmark::State &s) { eagl(s, frame1080(), true, false); }
void BM_PlainReadOnly(benchmark::State &s) { plain(s, frame1080(), false); }

// Wall time is used because CPU time of the benchmark's thread would leave out work done on other
// threads and time spent waiting.
BENCHMARK(BM_Eagl1080pNV12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Plain1080pNV12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Eagl360pPlanar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Plain360pPlanar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EaglNoConsumer1080pNV12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EaglAgainstPlainPaired1080pNV12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EaglPresentOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PlainReadOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

// The variable has to be set before a benchmark creates the first GL context, as the driver reads
// it when it starts. The last argument of setenv is 0, so a value already in the environment wins.
int main(int argc, char **argv) {
    // One core of llvmpipe, as the goal is stated.
    setenv("LP_NUM_THREADS", "0", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
