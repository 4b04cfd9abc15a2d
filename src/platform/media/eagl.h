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
//
// When the GL of the process is software and a window shows the frames,
// drawing a decoded picture through GL and reading it back costs several
// times what turning it into the window's pixels at once does: the layer
// then also takes the picture's planes directly (presentPicture), converted
// on the calling thread to the size the layer shows on screen, so that the
// compositor copies it without scaling. A real GPU, and a run without a
// window (headless runs, snapshots), keep the GL path.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/ui/layer.h"

typedef struct _cairo_surface cairo_surface_t;
struct SwsContext;

namespace platform {

class EAGLLayer;

// A decoded picture as the engine hands it over: planar YUV 4:2:0 (the U
// and V planes at width x height and 5/4 of it), NV12 (the interleaved
// chroma after height rows of the luminance pitch) or RGBA; BT.601 video
// range for the YUV forms. Pitches are bytes per row of each plane; RGBA
// rows follow one another without padding.
struct DecodedPicture {
    enum class Format { YUV420P, NV12, RGBA };
    Format format = Format::YUV420P;
    const uint8_t *data = nullptr;
    int64_t length = 0;
    int width = 0;
    int height = 0;
    int pitches[3] = {0, 0, 0};
};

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

    // Whether the process's GL draws in software (Mesa's llvmpipe, softpipe
    // or swrast).
    static bool softwareRenderer();
    // Test switch: while on, the renderer counts as a GPU.
    static void setRendererTreatedAsHardware(bool hardware);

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
    enum class Consumer { Snapshots, Window };
    static void addFrameConsumer(Consumer kind = Consumer::Snapshots);
    static void removeFrameConsumer(Consumer kind = Consumer::Snapshots);
    static bool framesWanted();

    // Whether pictures take the direct road now: a window consumes the
    // frames, no snapshot taker does, and GL draws in software.
    static bool picturesSkipGL();
    // Turns one decoded picture into the layer's next frame (any thread;
    // the picture is read during the call only), at the size the layer
    // last showed on screen. False, and nothing shown, when the sizes are
    // not positive or the planes do not fit in the length.
    bool presentPicture(const DecodedPicture &picture);
    // Pictures taken directly so far.
    uint64_t picturesTaken() const { return picturesTaken_.load(); }

    // For the context: one frame of width x height rows of R, G, B, A
    // bytes, bottom row first (as glReadPixels gives them).
    void acceptFrame(const uint8_t *rgba, int width, int height);
    void setStorageSize(int width, int height);

private:
    void showNewestFrame();
    // The surface of the slot the next frame goes into, of width x height
    // (frameMutex_ held).
    cairo_surface_t *nextFrameSurface(int width, int height, int &slot);
    // Makes slot the newest frame and asks the main loop to show it
    // (frameMutex_ held); true when the caller must post the hand-over.
    bool frameReady(int slot);
    void postHandOver();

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

    // The direct road: the size the layer shows on screen in pixels (set on
    // the main thread at every hand-over), the converter and its count.
    std::atomic<int> screenWidth_{0};
    std::atomic<int> screenHeight_{0};
    std::atomic<uint64_t> picturesTaken_{0};
    std::mutex convertMutex_;
    SwsContext *converter_ = nullptr;
};

// A consumer of frames for the life of the object.
class FrameConsumer {
public:
    explicit FrameConsumer(EAGLLayer::Consumer kind = EAGLLayer::Consumer::Snapshots) : kind_(kind) {
        EAGLLayer::addFrameConsumer(kind_);
    }
    ~FrameConsumer() { EAGLLayer::removeFrameConsumer(kind_); }
    FrameConsumer(const FrameConsumer &) = delete;
    FrameConsumer &operator=(const FrameConsumer &) = delete;

private:
    EAGLLayer::Consumer kind_;
};

} // namespace platform
