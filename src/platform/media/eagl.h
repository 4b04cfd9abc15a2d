// EAGL over EGL: OpenGL ES 2 contexts and the layer whose renderbuffer they
// draw into.
//
// Every context lives on one EGL display per process, opened from Mesa's
// surfaceless platform (software rendering, no display and no window
// system); a context has no surface and draws only into framebuffer objects.
// When EGL or the surfaceless platform is missing, no context can be made
// and initWithAPI answers nil: callers take their no-renderer branch.
//
// EGL lets a context be current on one thread at a time: setCurrentContext
// fails on a second thread (lastError() says why) until the first one
// releases it with setCurrentContext(nullptr).
//
// The layer's drawable is a renderbuffer the context allocates at the
// layer's pixel size of that moment. Presenting reads it back, rows flipped
// to top-down, into the newer of the layer's two frames, and only while a
// consumer (a window, a snapshot taker) wants frames; the main loop then
// shows that frame as the layer's contents (one pending hand-over at a
// time), which the compositor scales to the layer's bounds.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/ui/layer.h"

typedef struct _cairo_surface cairo_surface_t;

namespace platform {

class EAGLLayer;

enum EAGLRenderingAPI : int { kEAGLRenderingAPIOpenGLES1 = 1, kEAGLRenderingAPIOpenGLES2 = 2 };

inline constexpr const char *kEAGLDrawablePropertyRetainedBacking = "kEAGLDrawablePropertyRetainedBacking";
inline constexpr const char *kEAGLDrawablePropertyColorFormat = "kEAGLDrawablePropertyColorFormat";
inline constexpr const char *kEAGLColorFormatRGBA8 = "EAGLColorFormatRGBA8";
inline constexpr const char *kEAGLColorFormatRGB565 = "EAGLColorFormatRGB565";

class EAGLContext : public Object {
    PLATFORM_DECLARE_CLASS(EAGLContext)
public:
    // A context of the API (only ES 2 is offered), or nil when EGL cannot
    // start or the API is another.
    static std::shared_ptr<EAGLContext> initWithAPI(int api);
    ~EAGLContext() override;

    int API() const { return api_; }

    // Makes ctx current on the calling thread (nil releases the thread's
    // context). False when ctx is current on another thread or EGL refuses;
    // the thread keeps its previous context then.
    static bool setCurrentContext(const std::shared_ptr<EAGLContext> &ctx);
    static std::shared_ptr<EAGLContext> currentContext();
    // Why the calling thread's last EAGL call failed.
    static std::string lastError();

    // Gives the renderbuffer bound to target storage of the drawable's
    // pixel size (bounds times contents scale, now) in GL_RGBA8_OES. The
    // context must be current. False when it is not, the drawable is nil
    // or GL refuses.
    bool renderbufferStorage(unsigned target, const std::shared_ptr<EAGLLayer> &drawable);
    // Presents the renderbuffer bound to target on its layer. False when the
    // context is not current, the renderbuffer has no layer, or the layer
    // is made to fail.
    bool presentRenderbuffer(unsigned target);

    // Whether a context can be made in this process (EGL and the
    // surfaceless platform started).
    static bool available();
    // Starts the display (the renderer loaded and warmed up) on a thread of
    // its own, so that the process's first context does not wait for it on
    // the thread that asks; a context asked for meanwhile waits for the
    // start to end. Once per process; the thread is joined at exit.
    static void prepareInBackground();

    // Test switch: while on, initWithAPI answers nil as if EGL could not
    // make a context.
    static void setCreationFails(bool fails);
    static bool creationFails();

    EAGLContext() = default; // use initWithAPI

private:
    struct Storage {
        std::weak_ptr<EAGLLayer> layer;
        int width = 0;
        int height = 0;
    };
    void *egl_ = nullptr; // EGLContext
    int api_ = kEAGLRenderingAPIOpenGLES2;
    std::mutex mutex_;
    std::map<unsigned, Storage> storage_; // by renderbuffer name
    unsigned readFbo_ = 0;
    std::vector<uint8_t> scratch_;
};

class EAGLLayer : public Layer {
    PLATFORM_DECLARE_CLASS(EAGLLayer)
public:
    EAGLLayer();
    ~EAGLLayer() override;

    const Dictionary &drawableProperties() const { return properties_; }
    void setDrawableProperties(Dictionary d) { properties_ = std::move(d); }

    // The size of the storage given to the drawable last (0 x 0 before).
    int storageWidth() const { return storageWidth_.load(); }
    int storageHeight() const { return storageHeight_.load(); }

    // Test switch: presents on this layer fail.
    void setPresentFails(bool fails) { presentFails_ = fails; }
    bool presentFails() const { return presentFails_.load(); }

    // Frames read back and frames shown as contents so far.
    uint64_t framesRead() const { return framesRead_.load(); }
    uint64_t framesShown() const { return framesShown_.load(); }

    // Consumers of frames (a window showing them, a test taking
    // snapshots); presents read back only while there is one.
    static void addFrameConsumer();
    static void removeFrameConsumer();
    static bool framesWanted();

    // For the context: one frame of width x height rows of R, G, B, A
    // bytes, bottom row first (as glReadPixels gives them).
    void acceptFrame(const uint8_t *rgba, int width, int height);
    void setStorageSize(int width, int height);

private:
    void showNewestFrame();

    Dictionary properties_;
    std::atomic<int> storageWidth_{0};
    std::atomic<int> storageHeight_{0};
    std::atomic<bool> presentFails_{false};
    std::atomic<uint64_t> framesRead_{0};
    std::atomic<uint64_t> framesShown_{0};

    std::mutex frameMutex_; // guards the fields below
    cairo_surface_t *frames_[2] = {nullptr, nullptr};
    int newest_ = -1;  // the frame read last
    int shown_ = -1;   // the frame the contents show
    bool handOverPending_ = false;
};

// A consumer of frames for the life of the object.
class FrameConsumer {
public:
    FrameConsumer() { EAGLLayer::addFrameConsumer(); }
    ~FrameConsumer() { EAGLLayer::removeFrameConsumer(); }
    FrameConsumer(const FrameConsumer &) = delete;
    FrameConsumer &operator=(const FrameConsumer &) = delete;
};

} // namespace platform
