// The video view as the player reaches it: the messages of the player
// screen's video view (LumoVideoViewProtocol, which the screen's view
// implements) and plain functions that take the view as an opaque pointer
// (the address of that interface), send exactly one message and return the
// view's answer; a null view gets nothing and the functions answer 0.
//
// Threads: render_video and refresh_video come on the engine's render video
// thread, every other message on the main thread. The view serialises its
// drawing, and must never wait for the main thread inside render_video or
// refresh_video: switching rendering off waits on the engine side for that
// callback to return, possibly from the main thread.
#pragma once

#include <cstdint>

// A rectangle in view points.
struct MW_RECT {
    int left;
    int top;
    int right;
    int bottom;
};

class LumoVideoViewProtocol {
public:
    virtual ~LumoVideoViewProtocol() = default;
    // Source rectangle of the frames (the player passes 0, 0, width,
    // height) and the own-buffer flag (0: frames come from the engine).
    virtual int set_video_rect(MW_RECT rect, int own_buffer) = 0;
    virtual int clear_video_view() = 0;
    // One decoded frame: data, length, size and the Y, U and V pitches.
    virtual int render_video(const void *data, int len, int width, int height, int y_pitch, int u_pitch,
                             int v_pitch) = 0;
    virtual int set_video_size_mode(int mode) = 0;
    virtual int get_video_size_mode() = 0;
    virtual int refresh_video() = 0;
    virtual int detect_TVout() = 0;
    virtual int setup_TVout(int on) = 0;
    // Kind 0 the text label, 1 the picture view.
    virtual int create_video_subtitle(int kind) = 0;
    virtual int destory_video_subtitle() = 0;
    virtual int set_video_subtitle_attribute(const MW_RECT *rect, int font_effect, unsigned font_size,
                                             unsigned font_color) = 0;
    virtual int render_video_subtitle_image(const void *rgba, int width, int height, const MW_RECT *location) = 0;
    virtual int render_video_subtitle_text(const char *text, const MW_RECT *location) = 0;
    virtual void hide_video_subtitle_view() = 0;
};

int set_video_rect(void *view, MW_RECT rect, int own_buffer);
int clear_video_view(void *view);
int render_video(void *view, const void *data, int len, int width, int height, int y_pitch, int u_pitch,
                 int v_pitch);
int set_video_size_mode(void *view, int mode);
int get_video_size_mode(void *view);
int refresh_video(void *view);
int detect_hdmi(void *view);
int setup_hdmi(void *view, int on);
int setup_mirror(void *view, int on);
int create_video_subtitle(void *view, int kind);
int destory_video_subtitle(void *view);
int set_video_subtitle_attribute(void *view, const MW_RECT *rect, int font_effect, unsigned font_size,
                                 unsigned font_color);
int render_video_subtitle_image(void *view, const void *rgba, int width, int height, const MW_RECT *location);
int render_video_subtitle_text(void *view, const char *text, const MW_RECT *location);
void hide_video_subtitle_view(void *view);
