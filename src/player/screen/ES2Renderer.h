// The video renderer: draws the engine's decoded frames into the OpenGL ES 2
// drawable of the video view. ES2Renderer owns the context, one framebuffer
// whose colour renderbuffer takes its storage from the view's layer, and the
// lock that serialises drawing and clearing. For every opened medium it makes
// one format renderer for the engine's frame type: NV12 (two textures),
// planar YUV 4:2:0 (three) or RGBA (one); the fragment shaders convert YUV to
// RGB (BT.601, video range). The frame is always stretched over the whole
// drawable; picture modes are made by sizing the view.
//
// Threads: frames arrive on the engine's render thread, set-up and clearing
// on the main thread. A context can be current on one thread only, so every
// locked section makes it current at its start and releases it at its end.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/ui/view.h"
#include "player/control/LumoVideoViewWrapper.h"

namespace platform {
class EAGLContext;
class EAGLLayer;
} // namespace platform

// A size in pixels.
struct MW_SIZE {
    int x;
    int y;
};

// What the video view may ask of its renderer; every operation is optional
// (its default answers 0 and does nothing).
class ESRendererDelegate {
public:
    virtual ~ESRendererDelegate() = default;
    virtual int set_video_rect(const MW_RECT *, const MW_RECT *) { return 0; }
    virtual int update_video_rect(const MW_RECT *, const MW_RECT *) { return 0; }
    virtual int render_video(const void *, int, int, int, int, int, int) { return 0; }
    virtual int render_subtitle_pic(const void *) { return 0; }
    virtual int refresh_video() { return 0; }
    virtual bool resizeFromLayer(const std::shared_ptr<platform::EAGLLayer> &) { return true; }
    virtual void set_video_rect(const MW_RECT *) {}
    virtual int set_video_logo(const MW_RECT *, const void *, const MW_SIZE *) { return 0; }
    virtual int set_video_subtitle(const MW_RECT *, const void *, const MW_SIZE *) { return 0; }
    virtual int set_video_logo() { return 0; }
    virtual int set_size_mode(int) { return 0; }
    virtual int get_size_mode() { return 0; }
};

// Shader compilation helpers (the context must be current).
class ShaderUtil {
public:
    // The shader's GL name, or 0 when it does not compile (or type is 0).
    static unsigned loadShader(unsigned type, const char *source);
    static bool LinkProgram(unsigned program);
    static bool ValidateProgram(unsigned program);
};

// One pixel format's program and textures.
class ELMRenderBase {
public:
    virtual ~ELMRenderBase();
    // Builds the program and the textures (the context is current).
    virtual void createGLContext();
    // Draws one frame into the bound framebuffer; 0.
    virtual int render_video(const void *buffer, int buffer_len, int w, int h, int y, int u, int v);
    // Whether a frame of this length and these sizes holds every byte the
    // format reads (positive sizes only).
    virtual bool frameFits(int64_t buffer_len, int w, int h, int y, int u, int v) const;
    // Logs the text of a GL error code.
    static void showError(unsigned error);

    unsigned programHandle() const { return _programHandle; }

protected:
    // Compiles both shaders and links them into _programHandle; true when
    // the program linked (then it is in use).
    bool buildProgram(const char *vertexSource, const char *fragmentSource);
    // The same, then the "position" and "texcoord" attributes looked up and
    // enabled.
    bool buildProgram(const char *vertexSource, const char *fragmentSource, int &positionSlot, int &texCoordSlot);
    unsigned _programHandle = 0;
    unsigned _vertShader = 0;
    unsigned _fragShader = 0;
};

class ELMRenderNV12 : public ELMRenderBase {
public:
    ~ELMRenderNV12() override;
    void createGLContext() override;
    int render_video(const void *buffer, int buffer_len, int w, int h, int y, int u, int v) override;
    bool frameFits(int64_t buffer_len, int w, int h, int y, int u, int v) const override;
    // The quad's x of the right-hand vertices (after the first frame).
    float rightVertexX() const { return _vertices[2]; }

private:
    unsigned _sample0Texture = 0, _sample1Texture = 0;
    int _sample0TextureSlot = -1, _sample1TextureSlot = -1;
    int _positionSlot = -1, _texCoordSlot = -1;
    bool _inited = false;
    bool _linked = false;
    int _sizes[5] = {0, 0, 0, 0, 0}; // w, h, y, u, v the textures were specified with
    float _vertices[8] = {};
};

class ELMRenderYUV420P : public ELMRenderBase {
public:
    ~ELMRenderYUV420P() override;
    void createGLContext() override;
    int render_video(const void *buffer, int buffer_len, int w, int h, int y, int u, int v) override;
    bool frameFits(int64_t buffer_len, int w, int h, int y, int u, int v) const override;
    float rightVertexX() const { return _vertices[2]; }
    // Byte offsets of the U and V planes of the last frame.
    int64_t uOffset() const { return _uOffset; }
    int64_t vOffset() const { return _vOffset; }

private:
    unsigned _sample0Texture = 0, _sample1Texture = 0, _sample2Texture = 0;
    int _sample0TextureSlot = -1, _sample1TextureSlot = -1, _sample2TextureSlot = -1;
    int _positionSlot = -1, _texCoordSlot = -1;
    bool _inited = false;
    bool _linked = false;
    int _sizes[5] = {0, 0, 0, 0, 0};
    float _vertices[8] = {};
    int64_t _uOffset = 0, _vOffset = 0;
};

class ELMRenderRGBA : public ELMRenderBase {
public:
    ~ELMRenderRGBA() override;
    void createGLContext() override;
    int render_video(const void *buffer, int buffer_len, int w, int h, int y, int u, int v) override;
    bool frameFits(int64_t buffer_len, int w, int h, int y, int u, int v) const override;

private:
    unsigned _sampleTexture = 0;
    int _sampleTextureSlot = -1;
    int _positionSlot = -1, _texCoordSlot = -1;
    bool _inited = false;
    bool _linked = false;
};

class ES2Renderer : public ESRendererDelegate {
public:
    // A renderer drawing into layer's drawable, or nullptr when no context
    // can be made current ("cannot create current gl context" is logged).
    static std::unique_ptr<ES2Renderer> initWithGLLayer(const std::shared_ptr<platform::EAGLLayer> &layer);
    ~ES2Renderer() override;

    // Makes the format renderer of the engine's current frame type (both
    // rectangles are ignored); another type keeps none and the drawable is
    // cleared to black. 0.
    int set_video_rect(const MW_RECT *dst, const MW_RECT *src) override;
    // Draws and presents one frame (a frame too short for its format, or
    // without a format renderer, is dropped). 0.
    int render_video(const void *buffer, int buffer_len, int w, int h, int y, int u, int v) override;
    // Opaque black, presented. 0.
    int clear_video_view();
    int set_size_mode(int mode) override;
    int get_size_mode() override { return size_mode; }
    bool resizeFromLayer(const std::shared_ptr<platform::EAGLLayer> &) override { return true; }
    using ESRendererDelegate::set_video_rect;

    bool prepareOpenGLContext();
    bool postDrawVideoFrame();
    bool createFramebuffer(const std::shared_ptr<platform::EAGLLayer> &layer);
    void destroyFramebuffer();

    unsigned repeatUpdateCount = 0;
    platform::View *myParentView = nullptr; // not owned

    int backingWidth() const { return _backingWidth; }
    int backingHeight() const { return _backingHeight; }
    // The current format renderer (nullptr before a medium or for an
    // unsupported frame type). Main thread, for tests.
    ELMRenderBase *renderObject() const { return _renderObject.get(); }

private:
    ES2Renderer() = default;
    // Releases the context from the calling thread.
    void releaseContext();

    std::mutex render_lock;
    std::shared_ptr<platform::EAGLContext> _context;
    unsigned _defaultFramebuffer = 0;
    unsigned _colorRenderBuffer = 0;
    int _backingWidth = 0, _backingHeight = 0;
    std::unique_ptr<ELMRenderBase> _renderObject;
    int size_mode = 0;
};
