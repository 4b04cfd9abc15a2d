/*
 * Makes OpenGL ES 2 contexts on a surfaceless EGL display and brings what they draw to a layer as
 * cairo images. A context must be current on the thread and a renderbuffer bound before
 * renderbufferStorage ties that renderbuffer to a layer; presentRenderbuffer then reads the pixels
 * back and gives them to acceptFrame. presentPicture is the other way in: it converts a decoded
 * picture without GL. Both write into one of two surfaces under the layer's frame mutex and queue
 * at most one hand-over, in which showNewestFrame sets the layer's contents on the main thread.
 */
#include "platform/media/eagl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <cairo.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/foundation/log.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/screen.h"

namespace platform {

PLATFORM_DEFINE_CLASS(EAGLContext, Object)
PLATFORM_DEFINE_CLASS_NAMED(EAGLLayer, "CAEAGLLayer", Layer)

namespace {

#ifndef GL_RGBA8_OES
#define GL_RGBA8_OES 0x8058
#endif

// The process's display: opened once, kept for the life of the process.
struct Display {
    // Stays EGL_NO_DISPLAY when any step of opening failed, which is how callers tell; error then
    // holds the reason.
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    // When set, contexts are made without a configuration and config stays null.
    bool noConfig = false;
    bool software = false; // the renderer draws on the CPU
    std::string error;
};

// Draws one triangle in a throw-away context on the thread that opens the
// display. The software renderer compiles its drawing code with a JIT whose
// one-time set-up, when it first ran on a player's render thread in the
// middle of the running application, was seen to free memory twice (an
// address-sanitizer report at the first video frame, most launches of the
// headless application); run here, inside the display's once-only start,
// it is done before any other context exists.
// Answers whether the renderer draws in software (by its name).
bool warmUpRenderer(EGLDisplay dpy, EGLConfig config, bool noConfig) {
    const EGLint attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext ctx = eglCreateContext(dpy, noConfig ? EGL_NO_CONFIG_KHR : config, EGL_NO_CONTEXT, attrs);
    // A failed trial context does not fail the display; the renderer just counts as not software.
    if (ctx == EGL_NO_CONTEXT) return false;
    bool software = false;
    if (eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx)) {
        const char *name = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
        const std::string renderer = name ? name : "";
        software = renderer.find("llvmpipe") != std::string::npos || renderer.find("softpipe") != std::string::npos ||
                   renderer.find("swrast") != std::string::npos || renderer.find("Software") != std::string::npos;
        // Without a surface there is no default framebuffer to draw into, so the triangle gets a
        // small one of its own.
        GLuint fbo = 0, rb = 0;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glGenRenderbuffers(1, &rb);
        glBindRenderbuffer(GL_RENDERBUFFER, rb);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, 4, 4);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
        // The fragment shader reads a texture, so the trial draw exercises sampling as well as
        // plain filling.
        const char *vs = "attribute vec2 p; void main() { gl_Position = vec4(p, 0.0, 1.0); }";
        const char *fs = "precision mediump float; uniform sampler2D t; "
                         "void main() { gl_FragColor = texture2D(t, vec2(0.5)); }";
        const GLuint program = glCreateProgram();
        for (const auto &[type, text] : {std::pair<GLenum, const char *>{GL_VERTEX_SHADER, vs}, {GL_FRAGMENT_SHADER, fs}}) {
            const GLuint shader = glCreateShader(type);
            glShaderSource(shader, 1, &text, nullptr);
            glCompileShader(shader);
            glAttachShader(program, shader);
            // GL only marks an attached shader for deletion; it goes when the program does.
            glDeleteShader(shader);
        }
        // Has to come before the link, since a binding takes effect only at the next one.
        glBindAttribLocation(program, 0, "p");
        glLinkProgram(program);
        glUseProgram(program);
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        const uint8_t pixel[4] = {255, 255, 255, 255};
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        // The corners (-1,-1), (3,-1) and (-1,3) enclose the whole square from -1 to 1, so one
        // triangle covers all 16 pixels.
        const GLfloat triangle[] = {-1, -1, 3, -1, -1, 3};
        glViewport(0, 0, 4, 4);
        glEnableVertexAttribArray(0);
        // No buffer is bound, so GL reads straight from the local array, which must live until the
        // draw call.
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, triangle);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        // Waits until the drawing has really been done; otherwise it might still be queued when
        // the context is taken down.
        glFinish();
        glDeleteTextures(1, &texture);
        glDeleteProgram(program);
        glDeleteRenderbuffers(1, &rb);
        glDeleteFramebuffers(1, &fbo);
        // Released first, because EGL puts off destroying a context that is still current.
        eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(dpy, ctx);
    return software;
}

Display &display() {
    // The static's initialiser runs once, and threads arriving meanwhile wait for it. A failure is
    // kept too: there is no second try in the same process.
    static Display d = [] {
        Display out;
        // Asked without a display, this gives the client extensions, or null where EGL does not
        // support the query.
        const char *ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        if (!ext || !std::strstr(ext, "EGL_MESA_platform_surfaceless")) {
            out.error = "EGL has no surfaceless platform";
            return out;
        }
        EGLDisplay dpy = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0, minor = 0;
        if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, &major, &minor)) {
            out.error = "EGL could not open the surfaceless display";
            return out;
        }
        const char *dext = eglQueryString(dpy, EGL_EXTENSIONS);
        // Needed because every context here is made current with EGL_NO_SURFACE.
        if (!dext || !std::strstr(dext, "EGL_KHR_surfaceless_context")) {
            out.error = "EGL cannot make a context current without a surface";
            eglTerminate(dpy);
            return out;
        }
        // EGL keeps this binding per thread. Threads that later make contexts rely on EGL's
        // initial binding, which is OpenGL ES as well.
        if (!eglBindAPI(EGL_OPENGL_ES_API)) {
            out.error = "EGL offers no OpenGL ES";
            eglTerminate(dpy);
            return out;
        }
        const EGLint attrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
        EGLint n = 0;
        if (std::strstr(dext, "EGL_KHR_no_config_context")) {
            out.noConfig = true;
        } else if (!eglChooseConfig(dpy, attrs, &out.config, 1, &n) || n < 1) {
            out.error = "EGL has no configuration for OpenGL ES 2";
            eglTerminate(dpy);
            return out;
        }
        out.software = warmUpRenderer(dpy, out.config, out.noConfig);
        // Stored only after every step has succeeded, so the early returns above leave the display
        // marked as not opened.
        out.display = dpy;
        return out;
    }();
    return d;
}

// A strong reference: a context stays alive as long as it is some thread's current one, even if
// everybody else drops it.
thread_local std::shared_ptr<EAGLContext> t_current;
// The text of this thread's last failure; a later success does not clear it.
thread_local std::string t_error;

bool fail(const std::string &why) {
    t_error = why;
    return false;
}

// Counts consumers of both kinds; g_windowConsumers counts the window ones among them.
std::atomic<int> g_consumers{0};
std::atomic<int> g_windowConsumers{0};
std::atomic<bool> g_treatedAsHardware{false};

// Takes bytes in R, G, B, A order. Adding 127 before the division rounds to nearest: 201 at alpha
// 128 gives (25728 + 127) / 255 = 101, where plain division gives 100.
inline uint32_t premultiplied(const uint8_t *p) {
    const uint32_t a = p[3];
    if (a == 255) return 0xff000000u | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
    return (a << 24) | (mul(p[0]) << 16) | (mul(p[1]) << 8) | mul(p[2]);
}

inline uint32_t loadWord(const uint8_t *p) {
    uint32_t v;
    // Copying avoids the alignment and aliasing trouble of reading the bytes through a uint32_t
    // pointer.
    std::memcpy(&v, p, 4);
    return v;
}

inline void storeWord(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

// One row of R, G, B, A bytes as ARGB32 words (swapping red and blue of the
// little-endian words). True when every pixel of the row is opaque, so the
// words need no premultiplying.
bool toArgbRow(const uint8_t *__restrict src, uint8_t *__restrict out, int width) {
    // ANDing in each word keeps the top byte at ff only while every alpha is ff; the lower bits
    // start at zero and stay there.
    uint32_t alpha = 0xff000000u;
    for (int x = 0; x < width; ++x) {
        const uint32_t v = loadWord(src + x * 4);
        alpha &= v;
        // Green and alpha stay, red and blue change places: bytes 11 22 33 44 load as 0x44332211
        // and are stored as 0x44112233.
        storeWord(out + x * 4, (v & 0xff00ff00u) | ((v >> 16) & 0xffu) | ((v & 0xffu) << 16));
    }
    return alpha == 0xff000000u;
}

} // namespace

// ---- the context ------------------------------------------------------------

bool EAGLContext::available() { return display().display != EGL_NO_DISPLAY; }

namespace {
// The thread that starts the display ahead of the first context; joined
// when the process ends, so that the start is never cut off half-way.
struct DisplayPreparer {
    std::thread thread;
    ~DisplayPreparer() {
        if (thread.joinable()) thread.join();
    }
};
} // namespace

void EAGLContext::prepareInBackground() {
    static DisplayPreparer preparer;
    static std::once_flag once;
    // The thread may be assigned only once, as assigning over a joinable one ends the process. A
    // caller needing the display meanwhile waits inside display() for the same start.
    std::call_once(once, [] { preparer.thread = std::thread([] { (void)display(); }); });
}

namespace {
std::atomic<bool> g_eaglCreationFails{false};
} // namespace

// Unless the override is on, this opens the display if nothing has yet, and so may block.
bool EAGLContext::softwareRenderer() { return !g_treatedAsHardware.load() && display().software; }
void EAGLContext::setRendererTreatedAsHardware(bool hardware) { g_treatedAsHardware = hardware; }

void EAGLContext::setCreationFails(bool fails) { g_eaglCreationFails = fails; }
bool EAGLContext::creationFails() { return g_eaglCreationFails.load(); }

std::shared_ptr<EAGLContext> EAGLContext::initWithAPI(int api) {
    // Checked before display() is called, so a forced failure works without opening EGL.
    if (g_eaglCreationFails.load()) {
        fail("context creation is set to fail");
        return nullptr;
    }
    if (api != kEAGLRenderingAPIOpenGLES2) {
        fail("only OpenGL ES 2 contexts are offered");
        return nullptr;
    }
    Display &d = display();
    if (d.display == EGL_NO_DISPLAY) {
        fail(d.error);
        return nullptr;
    }
    const EGLint attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    // No share context is given, so textures and buffers of one context are not visible in
    // another.
    EGLContext egl = eglCreateContext(d.display, d.noConfig ? EGL_NO_CONFIG_KHR : d.config, EGL_NO_CONTEXT, attrs);
    if (egl == EGL_NO_CONTEXT) {
        fail("EGL could not make an OpenGL ES 2 context");
        return nullptr;
    }
    auto ctx = std::make_shared<EAGLContext>();
    // From here the object owns the EGL context, and its destructor destroys it.
    ctx->egl_ = egl;
    ctx->api_ = api;
    return ctx;
}

EAGLContext::~EAGLContext() {
    // The context's objects go with it. It is never destroyed while another
    // thread holds it current (that thread keeps it alive); at a thread's end
    // its current context is released here first.
    if (egl_) {
        EGLDisplay dpy = display().display;
        if (eglGetCurrentContext() == egl_) eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(dpy, egl_);
    }
}

bool EAGLContext::setCurrentContext(const std::shared_ptr<EAGLContext> &ctx) {
    // Skips the EGL call when nothing changes, which includes asking for none when none is
    // current.
    if (ctx == t_current) return true;
    EGLDisplay dpy = display().display;
    if (!ctx) {
        // Released in EGL before the reference is dropped, as that reference may be the last and
        // destroy the context.
        if (dpy != EGL_NO_DISPLAY) eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        t_current.reset();
        return true;
    }
    if (!eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx->egl_)) {
        // Reading the error also clears it, so it is kept for both messages. t_current is
        // untouched and still names the former context.
        const EGLint err = eglGetError();
        if (err == EGL_BAD_ACCESS)
            return fail("the EAGL context is current on another thread; that thread must release it first");
        return fail("EGL could not make the context current (error " + std::to_string(err) + ")");
    }
    // Replaced only after EGL has switched, so if the former context dies here it is no longer
    // current.
    t_current = ctx;
    return true;
}

std::shared_ptr<EAGLContext> EAGLContext::currentContext() { return t_current; }

std::string EAGLContext::lastError() { return t_error; }

bool EAGLContext::renderbufferStorage(unsigned target, const std::shared_ptr<EAGLLayer> &drawable) {
    if (t_current.get() != this) return fail("renderbufferStorage: the context is not current on this thread");
    if (!drawable) return fail("renderbufferStorage: no drawable");
    if (target != GL_RENDERBUFFER) return fail("renderbufferStorage: the target is not GL_RENDERBUFFER");
    GLint bound = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &bound);
    if (bound == 0) return fail("renderbufferStorage: no renderbuffer is bound");
    // The layer's size in pixels at this moment.
    const Rect b = drawable->bounds();
    const CGFloat s = drawable->contentsScale();
    // Rounded to the nearest pixel: 100.5 points at scale 1.5 are 150.75, hence 151.
    const int w = static_cast<int>(std::lround(b.width() * s));
    const int h = static_cast<int>(std::lround(b.height() * s));
    // GL keeps error flags until they are read; emptying them first makes the check below speak of
    // the storage call alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, w, h);
    if (glGetError() != GL_NO_ERROR) return fail("renderbufferStorage: GL refused the storage");
    drawable->setStorageSize(w, h);
    std::lock_guard<std::mutex> lock(mutex_);
    // Keyed by the renderbuffer's name, so giving it storage again replaces the former layer and
    // size. The size kept here is the one presentRenderbuffer reads, even if the layer has been
    // resized since.
    storage_[static_cast<unsigned>(bound)] = Storage{drawable, w, h};
    return true;
}

bool EAGLContext::presentRenderbuffer(unsigned target) {
    if (t_current.get() != this) return fail("presentRenderbuffer: the context is not current on this thread");
    if (target != GL_RENDERBUFFER) return fail("presentRenderbuffer: the target is not GL_RENDERBUFFER");
    GLint bound = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &bound);
    // Copied out under the lock, so the mutex is not held during the slow read-back.
    Storage st;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = storage_.find(static_cast<unsigned>(bound));
        if (it == storage_.end()) return fail("presentRenderbuffer: the bound renderbuffer has no layer");
        st = it->second;
    }
    // The entry does not keep the layer alive; this reference does until the present is over.
    std::shared_ptr<EAGLLayer> layer = st.layer.lock();
    if (!layer) return fail("presentRenderbuffer: the layer has gone");
    if (layer->presentFails()) return fail("presentRenderbuffer: the layer is set to fail");
    // With nobody wanting frames, or an empty size, presenting succeeds without the costly read.
    // The checks above still run, so misuse is reported either way.
    if (!EAGLLayer::framesWanted() || st.width <= 0 || st.height <= 0) return true;

    while (glGetError() != GL_NO_ERROR) { // errors of earlier calls are not this read's
    }
    // Read through the bound framebuffer when the renderbuffer is its colour
    // (the usual case), else through one of our own.
    GLint previous = 0, type = 0, name = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    // With no framebuffer bound there is no attachment to ask about, and the read goes through
    // readFbo_.
    if (previous) {
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
        if (type == GL_RENDERBUFFER)
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                  GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    }
    const bool direct = previous && type == GL_RENDERBUFFER && name == bound;
    if (!direct) {
        // Made at first need and kept for later presents; the renderbuffer is attached anew each
        // time because another one may be bound.
        if (!readFbo_) glGenFramebuffers(1, &readFbo_);
        glBindFramebuffer(GL_FRAMEBUFFER, readFbo_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, static_cast<GLuint>(bound));
    }
    // Reused from frame to frame without a lock, since only the thread that has this context
    // current gets this far.
    scratch_.resize(static_cast<size_t>(st.width) * st.height * 4);
    // Guarantees rows without padding, as acceptFrame expects. Under an alignment of 8, a row of 3
    // pixels would take 16 bytes instead of 12.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // RGBA is the read every implementation offers and the one that copies
    // the renderbuffer as it is; the layer reorders the bytes while it turns
    // the rows top-down, in the same pass.
    glReadPixels(0, 0, st.width, st.height, GL_RGBA, GL_UNSIGNED_BYTE, scratch_.data());
    const GLenum err = glGetError();
    // The caller's framebuffer is bound again even when the read failed, hence before the error is
    // acted on.
    if (!direct) glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    if (err != GL_NO_ERROR) return fail("presentRenderbuffer: the renderbuffer could not be read");
    layer->acceptFrame(scratch_.data(), st.width, st.height);
    return true;
}

// ---- the layer --------------------------------------------------------------

EAGLLayer::EAGLLayer() = default;

EAGLLayer::~EAGLLayer() {
    // Drops the layer's own references; cairo frees a surface only when its last reference goes.
    for (cairo_surface_t *s : frames_)
        if (s) cairo_surface_destroy(s);
    sws_freeContext(converter_);
}

// Each call needs a matching removeFrameConsumer of the same kind, or the counts that framesWanted
// and picturesSkipGL compare stay wrong.
void EAGLLayer::addFrameConsumer(Consumer kind) {
    g_consumers.fetch_add(1);
    if (kind == Consumer::Window) g_windowConsumers.fetch_add(1);
}

void EAGLLayer::removeFrameConsumer(Consumer kind) {
    g_consumers.fetch_sub(1);
    if (kind == Consumer::Window) g_windowConsumers.fetch_sub(1);
}

bool EAGLLayer::framesWanted() { return g_consumers.load() > 0; }

bool EAGLLayer::picturesSkipGL() {
    const int windows = g_windowConsumers.load();
    // True only if there is at least one consumer, all are windows, and the renderer counts as
    // software. With two consumers of which one is a window, the answer is false.
    return windows > 0 && g_consumers.load() == windows && EAGLContext::softwareRenderer();
}

void EAGLLayer::setStorageSize(int width, int height) {
    storageWidth_ = width;
    storageHeight_ = height;
}

// Call with frameMutex_ held, and keep it until frameReady. With slot 0 shown, each new frame goes
// to slot 1, overwriting one there that was never shown. Before anything is shown, the slot that
// is not the newest is taken.
cairo_surface_t *EAGLLayer::nextFrameSurface(int width, int height, int &slot) {
    // Never the frame the contents show: the compositor may be reading it.
    slot = shown_ == 0 ? 1 : shown_ == 1 ? 0 : (newest_ == 0 ? 1 : 0);
    cairo_surface_t *&surf = frames_[slot];
    // A surface is replaced only when its size differs, so a steady stream of frames allocates
    // nothing here.
    if (!surf || cairo_image_surface_get_width(surf) != width || cairo_image_surface_get_height(surf) != height) {
        if (surf) cairo_surface_destroy(surf);
        surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    }
    // Cairo requires a flush before its pixels are written directly, and the mark as dirty in
    // frameReady afterwards.
    cairo_surface_flush(surf);
    return surf;
}

// Answers whether the caller must post a hand-over. While one is pending only newest_ moves on:
// three frames finished before the main loop runs cause one hand-over, which shows the third.
bool EAGLLayer::frameReady(int slot) {
    cairo_surface_mark_dirty(frames_[slot]);
    newest_ = slot;
    if (handOverPending_) return false;
    handOverPending_ = true;
    return true;
}

void EAGLLayer::postHandOver() {
    // Held weakly, so a queued hand-over neither prolongs the layer's life nor touches it after
    // its end.
    std::weak_ptr<EAGLLayer> weak = std::static_pointer_cast<EAGLLayer>(shared_from_this());
    dispatchMain([weak] {
        if (auto layer = weak.lock()) layer->showNewestFrame();
    });
}

void EAGLLayer::acceptFrame(const uint8_t *rgba, int width, int height) {
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(frameMutex_);
        int slot = 0;
        cairo_surface_t *surf = nextFrameSurface(width, height, slot);
        uint8_t *dst = cairo_image_surface_get_data(surf);
        const int stride = cairo_image_surface_get_stride(surf);
        const size_t srcStride = static_cast<size_t>(width) * 4;
        for (int y = 0; y < height; ++y) {
            // GL delivers the bottom row first while cairo wants the top one first: at height 3,
            // output row 0 comes from source row 2.
            const uint8_t *src = rgba + static_cast<size_t>(height - 1 - y) * srcStride; // bottom row first
            uint8_t *out = dst + static_cast<size_t>(y) * stride;
            // The row is first converted as if opaque; if some pixel was not, the whole row is
            // written again with premultiplied colours.
            if (!toArgbRow(src, out, width))
                for (int x = 0; x < width; ++x) storeWord(out + x * 4, premultiplied(src + x * 4));
        }
        framesRead_.fetch_add(1);
        post = frameReady(slot);
    }
    // Posted after frameMutex_ is released, because showNewestFrame takes that mutex itself.
    if (post) postHandOver();
}

// Checks the plane sizes against the data's length before reading a pixel, then scales and
// converts in one pass into a frame surface. False means the picture was not taken, and the frames
// are left as they were.
bool EAGLLayer::presentPicture(const DecodedPicture &p) {
    using Format = DecodedPicture::Format;
    const int w = p.width, h = p.height;
    if (!p.data || w <= 0 || h <= 0) return false;
    // RGBA rows lie one after the other, as the renderer uploads them.
    if (p.format == Format::RGBA) {
        // Computed in 64 bits, so large dimensions cannot overflow the product.
        if (int64_t(w) * h * 4 > p.length) return false;
    } else if (p.pitches[0] < w) {
        return false;
    }
    // Where each plane starts and what it must hold, as the engine lays
    // them out.
    const int64_t wh = int64_t(w) * h, ch = (h + 1) / 2;
    const uint8_t *planes[3] = {p.data, nullptr, nullptr};
    int strides[3] = {p.format == Format::RGBA ? 4 * w : p.pitches[0], 0, 0};
    AVPixelFormat from = AV_PIX_FMT_RGBA;
    int64_t need = int64_t(strides[0]) * h;
    switch (p.format) {
    case Format::YUV420P:
        // Chroma has half the width, rounded up: a picture 5 wide needs 3 bytes a row in both
        // planes.
        if (p.pitches[1] < (w + 1) / 2 || p.pitches[2] < (w + 1) / 2) return false;
        from = AV_PIX_FMT_YUV420P;
        // The planes start at offsets taken from width times height, not from the pitches. For 4
        // by 4 that is 16 for the second plane and 20 for the third.
        planes[1] = p.data + wh;
        planes[2] = p.data + wh * 5 / 4;
        strides[1] = p.pitches[1];
        strides[2] = p.pitches[2];
        // The data must reach the furthest end of the three planes. With 4 by 4 and pitches 4, 2
        // and 2 the ends are 16, 20 and 24, so 24 bytes are needed.
        need = std::max({need, wh + int64_t(p.pitches[1]) * ch, wh * 5 / 4 + int64_t(p.pitches[2]) * ch});
        break;
    case Format::NV12:
        // The two chroma samples lie side by side, so a width of 5 needs 3 pairs, or 6 bytes.
        if (p.pitches[1] < 2 * ((w + 1) / 2)) return false;
        from = AV_PIX_FMT_NV12;
        // Here the chroma follows the padded luma rows: with pitch 8 and height 4 it starts at
        // byte 32, and two rows of pitch 8 bring the need to 48.
        planes[1] = p.data + int64_t(p.pitches[0]) * h;
        strides[1] = p.pitches[1];
        need += int64_t(p.pitches[1]) * ch;
        break;
    case Format::RGBA: break;
    }
    if (need > p.length) return false;

    // The size the layer shows on screen; before its first hand-over, the
    // size of its drawable.
    int tw = screenWidth_.load(), th = screenHeight_.load();
    if (tw <= 0 || th <= 0) tw = storageWidth_.load(), th = storageHeight_.load();
    if (tw <= 0 || th <= 0) tw = w, th = h;
    // Caps each side on its own, which bounds the surface's memory.
    tw = std::min(tw, 4096), th = std::min(th, 4096);

    // Guards converter_ and is taken before frameMutex_; other code needing both must keep that
    // order to avoid a deadlock.
    std::lock_guard<std::mutex> convert(convertMutex_);
    // Returns the same converter while sizes and format are unchanged, otherwise frees it and
    // makes another, so the result must replace the old pointer.
    converter_ = sws_getCachedContext(converter_, w, h, from, tw, th, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                      nullptr, nullptr);
    if (!converter_) return false;
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(frameMutex_);
        int slot = 0;
        cairo_surface_t *surf = nextFrameSurface(tw, th, slot);
        uint8_t *dst[4] = {cairo_image_surface_get_data(surf), nullptr, nullptr, nullptr};
        const int dstStride[4] = {cairo_image_surface_get_stride(surf), 0, 0, 0};
        // BGRA bytes are ARGB32 words on this little-endian machine.
        sws_scale(converter_, planes, strides, 0, h, dst, dstStride);
        if (p.format == Format::RGBA) {
            // Straight alpha in, premultiplied out, as a read-back gives it.
            for (int y = 0; y < th; ++y) {
                uint8_t *row = dst[0] + static_cast<size_t>(y) * dstStride[0];
                for (int x = 0; x < tw; ++x) {
                    uint8_t *px = row + x * 4;
                    // The converted bytes lie as B, G, R, A, so they are put back in the order
                    // premultiplied expects. The YUV formats carry no alpha and skip this pass.
                    const uint8_t rgba[4] = {px[2], px[1], px[0], px[3]};
                    storeWord(px, premultiplied(rgba));
                }
            }
        }
        picturesTaken_.fetch_add(1);
        post = frameReady(slot);
    }
    if (post) postHandOver();
    return true;
}

void EAGLLayer::showNewestFrame() {
    ImagePtr image;
    {
        std::lock_guard<std::mutex> lock(frameMutex_);
        // Cleared under the same lock that picks the frame, so a frame finished after this point
        // posts a hand-over of its own and is not lost.
        handOverPending_ = false;
        if (newest_ < 0 || !frames_[newest_]) return;
        // Set before the lock is released, so the next writer already avoids this surface.
        shown_ = newest_;
        image = Image::withSurface(frames_[shown_]);
    }
    // The size pictures taken directly are made at from now on.
    const Rect b = presentationState().bounds;
    const CGFloat scale = Screen::mainScreen()->scale();
    // Stored atomically for presentPicture to read without a lock; a size of zero makes it fall
    // back to the drawable's size.
    screenWidth_ = static_cast<int>(std::lround(b.width() * scale));
    screenHeight_ = static_cast<int>(std::lround(b.height() * scale));
    setContents(image);
    framesShown_.fetch_add(1);
}

} // namespace platform
