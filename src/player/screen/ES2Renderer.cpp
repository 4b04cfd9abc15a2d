/*
 * Draws decoded video frames into a layer with OpenGL ES 2. ES2Renderer owns the context and the
 * framebuffer; set_video_rect picks a render object for the engine's frame type, and each later
 * render_video checks the frame's sizes, uploads it as textures, draws one quad and presents it.
 * The render objects share the shader building of their base class and differ in planes and colour
 * conversion. The lock keeps drawing, clearing, a change of format and the destructor apart, and
 * each of them makes the context current and releases it again. GL objects have to be deleted
 * while that context is current.
 */
#include "player/screen/ES2Renderer.h"

#include <GLES2/gl2.h>

#include <cstring>

#include "platform/foundation/log.h"
#include "platform/media/eagl.h"
#include "player/engine/elm_player/elm_obj.h"

namespace {

// Passes the quad through unchanged. The names position and texcoord are looked up by
// buildProgram, so a rename has to be made there too.
const char *const kES2RendererYUVVertexShader =
    "attribute vec4 position; attribute vec2 texcoord; varying highp vec2 v_texcoord; void main() { gl_Position = "
    "position; v_texcoord = texcoord; }";
// The varying has no precision here, but floats in a vertex shader default to highp, which agrees
// with the fragment shader's declaration.
const char *const kES2RendererRGBAVertexShader =
    "attribute vec4 position; attribute vec2 texcoord; varying vec2 v_texcoord; void main() { gl_Position = "
    "position; v_texcoord = texcoord; }";
// The texture already holds RGB, so no conversion is needed.
const char *const kES2RendererRGBAFragmentShader =
    "varying highp vec2 v_texcoord; uniform sampler2D s_texture; void main() { gl_FragColor = "
    "texture2D(s_texture, v_texcoord); }";
const char *const kES2RendererNV12FragmentShader =
    "varying highp vec2 v_texcoord; uniform sampler2D s_texture_y; uniform sampler2D s_texture_uv; highp vec3 "
    "tmp_yuv; highp vec3 tmp_rgb; const highp mat3 cvrt_mtx = mat3(vec3(1.164,1.164,1.164), "
    "vec3(0.0,-0.391,2.018), vec3(1.596,-0.813,0.0)); const highp vec3 diff = vec3(0.0625,0.5,0.5); void main() { "
    "tmp_yuv.x = texture2D(s_texture_y,v_texcoord).r; tmp_yuv.y = texture2D(s_texture_uv,v_texcoord).r; tmp_yuv.z "
    "= texture2D(s_texture_uv,v_texcoord).a; tmp_rgb = (cvrt_mtx * (tmp_yuv - diff)); gl_FragColor = "
    "vec4(tmp_rgb, 1.0); }";
// The same conversion as for NV12, with U and V each read from a texture of its own. A change to
// the matrix belongs in both.
const char *const kES2RendererYUV420PFragmentShader =
    "varying highp vec2 v_texcoord; uniform sampler2D s_texture_y; uniform sampler2D s_texture_u; uniform "
    "sampler2D s_texture_v; const highp mat3 cvrt_mtx = mat3(vec3(1.164,1.164,1.164), vec3(0.0,-0.391,2.018), "
    "vec3(1.596,-0.813,0.0)); const highp vec3 diff = vec3(0.0625,0.5,0.5); void main() { highp vec3 tmp_yuv; "
    "highp vec3 tmp_rgb; tmp_yuv.x = texture2D(s_texture_y,v_texcoord).r; tmp_yuv.y = "
    "texture2D(s_texture_u,v_texcoord).r; tmp_yuv.z = texture2D(s_texture_v,v_texcoord).r; tmp_rgb = (cvrt_mtx * "
    "(tmp_yuv - diff)); gl_FragColor = vec4(tmp_rgb, 1.0); }";

// The quad: a strip of four vertices over the whole viewport, the frame's
// first row at the top.
const float kES2RendererPositions[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
// Goes with the positions pair by pair: the bottom left corner (-1, -1) gets t = 1, the last
// uploaded row, and the top left (-1, 1) gets t = 0, the first.
const float kES2RendererTexCoords[8] = {0, 1, 1, 1, 0, 0, 1, 0};

// Linear filters and clamped edges on the bound texture.
void es2RendererTextureParameters() {
    // The default minifying filter needs mipmaps. None are uploaded, so with the default the
    // texture would be incomplete and sample as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // ES 2 requires clamped edges for sizes that aren't powers of two, as video sizes usually
    // aren't.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// The quad with its right-hand vertices pushed out by 2.1 x (linesize -
// width) / width, so that the padding at the end of each row falls outside.
void es2RendererQuadFor(float *vertices, int w, int linesize) {
    // Starts from the plain quad each time, so that the shift of an earlier size isn't added to.
    // The width divides below and must not be 0, which frameFits has checked.
    std::memcpy(vertices, kES2RendererPositions, sizeof kES2RendererPositions);
    // For w = 640 and linesize = 704 this is 2.1 x 64 / 640 = 0.21. The right edge moves to 1.21,
    // so the viewport's edge samples at 2 / 2.21 = 0.905 of the texture, just inside the 640 / 704
    // = 0.909 where the picture ends. Without padding it is 0.
    const float extra = 2.1f * static_cast<float>(linesize - w) / static_cast<float>(w);
    // Elements 2 and 6 are the x of the bottom right and the top right vertex.
    vertices[2] += extra;
    vertices[6] += extra;
}

// The render objects call this before they look at _linked, so a program that failed to build
// still leaves a cleared picture. Alignment 1 is needed because rows may have any byte length; the
// default of 4 would skip bytes between rows of, say, 427.
void es2RendererBeginDraw() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
}

// Two floats a vertex, tightly packed. The pointers go to client memory and are read only when
// drawing, so the vertices must live until glDrawArrays; the callers pass a member or a constant.
void es2RendererPointAttributes(int positionSlot, int texCoordSlot, const float *vertices) {
    glVertexAttribPointer(static_cast<GLuint>(positionSlot), 2, GL_FLOAT, GL_FALSE, 0, vertices);
    glEnableVertexAttribArray(static_cast<GLuint>(positionSlot));
    glVertexAttribPointer(static_cast<GLuint>(texCoordSlot), 2, GL_FLOAT, GL_FALSE, 0, kES2RendererTexCoords);
    glEnableVertexAttribArray(static_cast<GLuint>(texCoordSlot));
}

// Reads (and drops) the program's info log, then answers its status.
bool es2RendererProgramStatus(GLuint program, GLenum status) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    // The length counts the closing zero, so 0 means that there is no log.
    if (length > 0) {
        std::string log(static_cast<size_t>(length), '\0');
        glGetProgramInfoLog(program, length, nullptr, log.data());
    }
    GLint value = 0;
    glGetProgramiv(program, status, &value);
    return value != 0;
}

// Compares and remembers in one step: a second call with the same sizes answers false. The caller
// therefore has to act on a true at once, which the render objects do by clearing _inited.
bool es2RendererSizesChanged(int (&sizes)[5], int w, int h, int y, int u, int v) {
    const int now[5] = {w, h, y, u, v};
    if (std::memcmp(sizes, now, sizeof now) == 0) return false;
    std::memcpy(sizes, now, sizeof now);
    return true;
}

} // namespace

// ---- ShaderUtil ----

unsigned ShaderUtil::loadShader(unsigned type, const char *source) {
    // 0 stands for failure throughout, and buildProgram tests for it.
    if (type == 0 || source == nullptr) return 0;
    GLuint shader = glCreateShader(type);
    if (shader == 0) return 0;
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (!status) {
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        // A length of 1 would be the closing zero alone.
        if (length > 1) {
            std::string log(static_cast<size_t>(length), '\0');
            glGetShaderInfoLog(shader, length, nullptr, log.data());
        }
        // The failed shader's name isn't handed out, so it has to be deleted here.
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

bool ShaderUtil::LinkProgram(unsigned program) {
    glLinkProgram(program);
    return es2RendererProgramStatus(program, GL_LINK_STATUS);
}

// The answer holds for the GL state at the moment of the call, such as the textures bound then,
// and not for the program in general.
bool ShaderUtil::ValidateProgram(unsigned program) {
    glValidateProgram(program);
    return es2RendererProgramStatus(program, GL_VALIDATE_STATUS);
}

// ---- ELMRenderBase ----

ELMRenderBase::~ELMRenderBase() {
    // Needs the context current. A shader that is still attached is only marked by glDeleteShader,
    // so both are detached first. A build that failed halfway leaves some names at 0, which are
    // skipped.
    if (_programHandle) {
        if (_vertShader) glDetachShader(_programHandle, _vertShader);
        if (_fragShader) glDetachShader(_programHandle, _fragShader);
    }
    if (_vertShader) glDeleteShader(_vertShader);
    if (_fragShader) glDeleteShader(_fragShader);
    if (_programHandle) glDeleteProgram(_programHandle);
}

void ELMRenderBase::createGLContext() { platform::appLog("This fuction must be implements by subclass\n"); }

int ELMRenderBase::render_video(const void *, int, int, int, int, int, int) {
    platform::appLog("This fuction must be implements by subclass\n");
    return 0;
}

// No frame fits the base class, so ES2Renderer would return before drawing with it.
bool ELMRenderBase::frameFits(int64_t, int, int, int, int, int) const { return false; }

// Codes other than these four, GL_NO_ERROR among them, log nothing.
void ELMRenderBase::showError(unsigned error) {
    switch (error) {
    case GL_INVALID_ENUM: platform::appLog("The error is invalid enum\n"); break;
    case GL_INVALID_VALUE: platform::appLog("The error is invalid value\n"); break;
    case GL_INVALID_OPERATION: platform::appLog("The error is invlaid operation\n"); break;
    case GL_OUT_OF_MEMORY: platform::appLog("The error is out of memory\n"); break;
    default: break;
    }
}

bool ELMRenderBase::buildProgram(const char *vertexSource, const char *fragmentSource, int &positionSlot,
                                 int &texCoordSlot) {
    // On failure the two slots keep the values they had, and the caller must not draw.
    if (!buildProgram(vertexSource, fragmentSource)) return false;
    positionSlot = glGetAttribLocation(_programHandle, "position");
    texCoordSlot = glGetAttribLocation(_programHandle, "texcoord");
    glEnableVertexAttribArray(static_cast<GLuint>(positionSlot));
    glEnableVertexAttribArray(static_cast<GLuint>(texCoordSlot));
    return true;
}

bool ELMRenderBase::buildProgram(const char *vertexSource, const char *fragmentSource) {
    // Kept in members even when the build fails, so that the destructor can free whatever was
    // made.
    _vertShader = ShaderUtil::loadShader(GL_VERTEX_SHADER, vertexSource);
    _fragShader = ShaderUtil::loadShader(GL_FRAGMENT_SHADER, fragmentSource);
    _programHandle = glCreateProgram();
    if (_vertShader) glAttachShader(_programHandle, _vertShader);
    if (_fragShader) glAttachShader(_programHandle, _fragShader);
    // With a shader missing, linking isn't tried.
    if (!_vertShader || !_fragShader || !ShaderUtil::LinkProgram(_programHandle)) return false;
    // The program stays current for the uniform lookups and texture set-up that follow.
    glUseProgram(_programHandle);
    return true;
}

// ---- NV12 ----

ELMRenderNV12::~ELMRenderNV12() {
    if (_sample0Texture) glDeleteTextures(1, &_sample0Texture);
    if (_sample1Texture) glDeleteTextures(1, &_sample1Texture);
    platform::appLog("Render NV12 dealloced\n");
}

void ELMRenderNV12::createGLContext() {
    // _linked remembers the result for render_video, which without a program only clears. On
    // failure no textures are made, and their names are left for the destructor to test.
    _linked = buildProgram(kES2RendererYUVVertexShader, kES2RendererNV12FragmentShader, _positionSlot, _texCoordSlot);
    if (!_linked) return;
    _sample0TextureSlot = glGetUniformLocation(_programHandle, "s_texture_y");
    _sample1TextureSlot = glGetUniformLocation(_programHandle, "s_texture_uv");
    // Luma goes to unit 0 and chroma to unit 1, the numbers given to the samplers with the first
    // frame.
    glActiveTexture(GL_TEXTURE0);
    glGenTextures(1, &_sample0Texture);
    glBindTexture(GL_TEXTURE_2D, _sample0Texture);
    glActiveTexture(GL_TEXTURE1);
    glGenTextures(1, &_sample1Texture);
    glBindTexture(GL_TEXTURE_2D, _sample1Texture);
}

bool ELMRenderNV12::frameFits(int64_t len, int w, int h, int y, int u, int) const {
    // The sixth size isn't looked at, as NV12 has a single chroma plane.
    if (w <= 0 || h <= 0 || y <= 0 || u <= 0) return false;
    // Luma rows and half as many chroma rows must lie within the buffer. 640 x 360 with both line
    // sizes 640 needs 230400 + 115200 = 345600 bytes. The sums are in 64 bits, so large sizes
    // can't overflow an int.
    return int64_t(y) * h + int64_t(u) * (h / 2) <= len;
}

int ELMRenderNV12::render_video(const void *buffer, int, int w, int h, int y, int u, int v) {
    es2RendererBeginDraw();
    if (!_linked) return 0;
    glUseProgram(_programHandle);
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    // The chroma plane follows h full luma rows, padding included, which is the layout frameFits
    // has checked.
    const uint8_t *uv = bytes + int64_t(h) * y;
    // A frame of other sizes than the textures' specifies them anew.
    if (es2RendererSizesChanged(_sizes, w, h, y, u, v)) _inited = false;
    if (!_inited) {
        // The quad is worked out only when the sizes change and stays in _vertices for the frames
        // after.
        es2RendererQuadFor(_vertices, w, y);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, _sample0Texture);
        es2RendererTextureParameters();
        // The texture is a whole line size wide, padding included; the widened quad keeps the
        // padding out of view.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, y, h, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, bytes);
        // A sampler's unit belongs to the program's state and lasts from frame to frame, so it
        // isn't set again in the other branch.
        glUniform1i(_sample0TextureSlot, 0);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, _sample1Texture);
        es2RendererTextureParameters();
        // One texel takes a U and V pair, two bytes, so a line of u bytes is u / 2 texels wide.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE_ALPHA, u / 2, h / 2, 0, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, uv);
        glUniform1i(_sample1TextureSlot, 1);
        _inited = true;
    } else {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, _sample0Texture);
        // Writes into the storage that exists, which is possible because the sizes are the same as
        // at the last glTexImage2D.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, y, h, GL_LUMINANCE, GL_UNSIGNED_BYTE, bytes);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, _sample1Texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, u / 2, h / 2, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, uv);
    }
    es2RendererPointAttributes(_positionSlot, _texCoordSlot, _vertices);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    return 0;
}

// ---- planar YUV 4:2:0 ----

ELMRenderYUV420P::~ELMRenderYUV420P() {
    if (_sample0Texture) glDeleteTextures(1, &_sample0Texture);
    if (_sample1Texture) glDeleteTextures(1, &_sample1Texture);
    if (_sample2Texture) glDeleteTextures(1, &_sample2Texture);
}

void ELMRenderYUV420P::createGLContext() {
    _linked = buildProgram(kES2RendererYUVVertexShader, kES2RendererYUV420PFragmentShader, _positionSlot, _texCoordSlot);
    if (!_linked) return;
    _sample0TextureSlot = glGetUniformLocation(_programHandle, "s_texture_y");
    _sample1TextureSlot = glGetUniformLocation(_programHandle, "s_texture_u");
    _sample2TextureSlot = glGetUniformLocation(_programHandle, "s_texture_v");
    unsigned *textures[3] = {&_sample0Texture, &_sample1Texture, &_sample2Texture};
    // Texture i stays with unit i, and render_video gives sampler i the same number.
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glGenTextures(1, textures[i]);
        glBindTexture(GL_TEXTURE_2D, *textures[i]);
    }
}

bool ELMRenderYUV420P::frameFits(int64_t len, int w, int h, int y, int u, int v) const {
    if (w <= 0 || h <= 0 || y <= 0 || u <= 0 || v <= 0) return false;
    // The tightly packed size: 640 x 360 needs 230400 x 3 / 2 = 345600 bytes.
    if (int64_t(w) * h * 3 / 2 > len) return false;
    // Every plane as the textures read it.
    const int64_t wh = int64_t(w) * h;
    // The starts of the planes, 0, w x h and w x h x 5 / 4, are the offsets render_video uses, so
    // both places must change together. For 640 x 360 with lines of 640, 320 and 320 the planes
    // end at 230400, 288000 and 345600.
    return int64_t(y) * h <= len && wh + int64_t(u) * (h / 2) <= len && wh * 5 / 4 + int64_t(v) * (h / 2) <= len;
}

int ELMRenderYUV420P::render_video(const void *buffer, int, int w, int h, int y, int u, int v) {
    es2RendererBeginDraw();
    if (!_linked) return 0;
    glUseProgram(_programHandle);
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    // Widened before multiplying, as in frameFits. For 640 x 360 the offsets are 230400 and
    // 288000.
    _uOffset = int64_t(w) * h;
    _vOffset = int64_t(w) * h * 5 / 4;
    // These five arrays run in step: entry 0 is Y, 1 is U and 2 is V, and the index is also the
    // texture unit.
    const uint8_t *planes[3] = {bytes, bytes + _uOffset, bytes + _vOffset};
    const int widths[3] = {y, u, v};
    const int heights[3] = {h, h / 2, h / 2};
    const unsigned textures[3] = {_sample0Texture, _sample1Texture, _sample2Texture};
    const int slots[3] = {_sample0TextureSlot, _sample1TextureSlot, _sample2TextureSlot};
    if (es2RendererSizesChanged(_sizes, w, h, y, u, v)) _inited = false;
    // Only once per size, like the textures; it must come before _inited is set below.
    if (!_inited) es2RendererQuadFor(_vertices, w, y);
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        if (!_inited) {
            es2RendererTextureParameters();
            glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, widths[i], heights[i], 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                         planes[i]);
            glUniform1i(slots[i], i);
        } else {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, widths[i], heights[i], GL_LUMINANCE, GL_UNSIGNED_BYTE, planes[i]);
        }
    }
    // Set after the loop and not inside it, or only the first plane would get its storage.
    _inited = true;
    es2RendererPointAttributes(_positionSlot, _texCoordSlot, _vertices);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    return 0;
}

// ---- RGBA ----

ELMRenderRGBA::~ELMRenderRGBA() {
    if (_sampleTexture) glDeleteTextures(1, &_sampleTexture);
}

void ELMRenderRGBA::createGLContext() {
    _linked = buildProgram(kES2RendererRGBAVertexShader, kES2RendererRGBAFragmentShader, _positionSlot, _texCoordSlot);
    if (!_linked) return;
    // One texture on unit 0 is enough, since a pixel's channels lie together.
    _sampleTextureSlot = glGetUniformLocation(_programHandle, "s_texture");
    glActiveTexture(GL_TEXTURE0);
    glGenTextures(1, &_sampleTexture);
    glBindTexture(GL_TEXTURE_2D, _sampleTexture);
}

bool ELMRenderRGBA::frameFits(int64_t len, int w, int h, int, int, int) const {
    // Four bytes a pixel and no line size: rows are taken as w pixels without padding. 640 x 360
    // needs 921600 bytes.
    return w > 0 && h > 0 && int64_t(w) * h * 4 <= len;
}

int ELMRenderRGBA::render_video(const void *buffer, int, int w, int h, int, int, int) {
    es2RendererBeginDraw();
    if (!_linked) return 0;
    glUseProgram(_programHandle);
    // Specified anew every frame.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, _sampleTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
    es2RendererTextureParameters();
    // With no padding to hide, the constant quad is used instead of _vertices.
    es2RendererPointAttributes(_positionSlot, _texCoordSlot, kES2RendererPositions);
    glUniform1i(_sampleTextureSlot, 0);
    _inited = true;
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    return 0;
}

// ---- ES2Renderer ----

std::unique_ptr<ES2Renderer> ES2Renderer::initWithGLLayer(const std::shared_ptr<platform::EAGLLayer> &layer) {
    auto context = platform::EAGLContext::initWithAPI(platform::kEAGLRenderingAPIOpenGLES2);
    platform::appLog("The alloced context address is : %p\n", static_cast<void *>(context.get()));
    // Callers must be ready for null: without a context that can be made current there is nothing
    // to draw with.
    if (!context || !platform::EAGLContext::setCurrentContext(context)) {
        platform::appLog("cannot create current gl context\n");
        platform::appLog("ES2Renderer: %s\n", platform::EAGLContext::lastError().c_str());
        return nullptr;
    }
    std::unique_ptr<ES2Renderer> r(new ES2Renderer);
    r->_context = context;
    // Needs the context current, as it is here. The size of the backing comes from the layer.
    r->createFramebuffer(layer);
    // A context can be current on only one thread at a time, so it is given up for whichever
    // thread draws the frames.
    r->releaseContext();
    return r;
}

ES2Renderer::~ES2Renderer() {
    // Waits for a frame being drawn on another thread.
    std::lock_guard<std::mutex> lock(render_lock);
    // Without the context current the GL calls do nothing: its objects go
    // with the context.
    const bool current = _context && platform::EAGLContext::setCurrentContext(_context);
    // Before the context goes, and while it is current, as the render object's destructor deletes
    // textures, shaders and the program.
    _renderObject.reset();
    if (current) {
        destroyFramebuffer();
        releaseContext();
    }
    _context.reset();
}

void ES2Renderer::releaseContext() {
    // Only this renderer's own context is given up; another one that is current on the thread
    // stays so.
    if (platform::EAGLContext::currentContext() == _context) platform::EAGLContext::setCurrentContext(nullptr);
}

bool ES2Renderer::createFramebuffer(const std::shared_ptr<platform::EAGLLayer> &layer) {
    glGenFramebuffers(1, &_defaultFramebuffer);
    glGenRenderbuffers(1, &_colorRenderBuffer);
    // Both must be bound before the calls below, which work on the bound objects and not on names.
    glBindFramebuffer(GL_FRAMEBUFFER, _defaultFramebuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, _colorRenderBuffer);
    // Takes the storage from the layer instead of a given size, which is why width and height are
    // asked for afterwards.
    _context->renderbufferStorage(GL_RENDERBUFFER, layer);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &_backingWidth);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &_backingHeight);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, _colorRenderBuffer);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &_backingWidth);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &_backingHeight);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glViewport(0, 0, _backingWidth, _backingHeight);
    return complete;
}

void ES2Renderer::destroyFramebuffer() {
    if (_defaultFramebuffer) glDeleteFramebuffers(1, &_defaultFramebuffer);
    if (_colorRenderBuffer) glDeleteRenderbuffers(1, &_colorRenderBuffer);
    // Zeroed so that a second call deletes nothing.
    _defaultFramebuffer = 0;
    _colorRenderBuffer = 0;
}

bool ES2Renderer::prepareOpenGLContext() {
    if (!platform::EAGLContext::setCurrentContext(_context)) {
        platform::appLog("error\n");
        return false;
    }
    // The framebuffer and viewport are set again at each use, so the drawing code needn't rely on
    // what was bound before.
    glBindFramebuffer(GL_FRAMEBUFFER, _defaultFramebuffer);
    glViewport(0, 0, _backingWidth, _backingHeight);
    return true;
}

bool ES2Renderer::postDrawVideoFrame() {
    // Presenting works on the bound renderbuffer, so the colour buffer has to be bound first.
    glBindRenderbuffer(GL_RENDERBUFFER, _colorRenderBuffer);
    const bool ok = _context->presentRenderbuffer(GL_RENDERBUFFER);
    if (!ok) platform::appLog("Post draw frame is error\n");
    return ok;
}

int ES2Renderer::set_video_rect(const MW_RECT *, const MW_RECT *) {
    // Stays 0 if the engine sets no type, and 0 ends in the default branch below.
    int type = 0;
    elm_get_video_frame_type(&type);
    platform::appLog("The video frame type is : %d\n", type);
    // Frames of the previous medium may still be drawing: the change waits
    // for them.
    std::lock_guard<std::mutex> lock(render_lock);
    prepareOpenGLContext();
    _renderObject.reset(); // the previous format's GL objects go with the context current
    switch (type) {
    case 7: _renderObject = std::make_unique<ELMRenderNV12>(); break;
    case 3: _renderObject = std::make_unique<ELMRenderYUV420P>(); break;
    case 8: _renderObject = std::make_unique<ELMRenderRGBA>(); break;
    default:
        platform::appLog("The frame type %d has no renderer\n", type);
        break;
    }
    if (_renderObject) {
        // Builds the program and textures under the context made current above. Frames can't come
        // in between, since render_video waits for the same lock.
        _renderObject->createGLContext();
    } else {
        // Nothing will be drawn for this medium: black rather than the last
        // picture of the one before.
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        postDrawVideoFrame();
    }
    releaseContext();
    return 0;
}

int ES2Renderer::render_video(const void *buffer, int buffer_len, int w, int h, int y, int u, int v) {
    std::lock_guard<std::mutex> lock(render_lock);
    // All tests come before any GL work: the upload reads the buffer by these sizes and the quad
    // divides by the width. A frame that fails is dropped and the last picture stays. The result
    // is 0 in that case too, so the caller can't tell the difference.
    if (!_renderObject || buffer == nullptr || !_renderObject->frameFits(buffer_len, w, h, y, u, v)) return 0;
    // The context is current only from here to releaseContext, so another thread can take it
    // between frames.
    prepareOpenGLContext();
    _renderObject->render_video(buffer, buffer_len, w, h, y, u, v);
    postDrawVideoFrame();
    releaseContext();
    return 0;
}

int ES2Renderer::clear_video_view() {
    std::lock_guard<std::mutex> lock(render_lock);
    prepareOpenGLContext();
    // The clear colour is part of the context's state, so the clear before each later frame uses
    // opaque black as well.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    postDrawVideoFrame();
    releaseContext();
    return 0;
}

int ES2Renderer::set_size_mode(int mode) {
    size_mode = mode;
    return 0;
}
