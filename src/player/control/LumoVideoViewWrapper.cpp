/*
 * Turns plain function calls on an opaque view pointer into virtual calls on
 * LumoVideoViewProtocol. Each function checks for null, casts through as_view and passes its
 * arguments on unchanged, keeping no state of its own.
 */
#include "player/control/LumoVideoViewWrapper.h"

namespace {

// The cast does not adjust the address, so the pointer must have been made from a
// LumoVideoViewProtocol pointer. A class with several bases must be converted to that interface
// before it becomes void.
LumoVideoViewProtocol *as_view(void *view)
{
    return static_cast<LumoVideoViewProtocol *>(view);
}

} // namespace

int set_video_rect(void *view, MW_RECT rect, int own_buffer)
{
    // A 0 may come from a null view or from the view itself; a caller that must tell them apart
    // checks the pointer first.
    return view ? as_view(view)->set_video_rect(rect, own_buffer) : 0;
}

int clear_video_view(void *view)
{
    return view ? as_view(view)->clear_video_view() : 0;
}

int render_video(void *view, const void *data, int len, int width, int height, int y_pitch, int u_pitch,
                 int v_pitch)
{
    return view ? as_view(view)->render_video(data, len, width, height, y_pitch, u_pitch, v_pitch) : 0;
}

int set_video_size_mode(void *view, int mode)
{
    return view ? as_view(view)->set_video_size_mode(mode) : 0;
}

int get_video_size_mode(void *view)
{
    return view ? as_view(view)->get_video_size_mode() : 0;
}

int refresh_video(void *view)
{
    return view ? as_view(view)->refresh_video() : 0;
}

int detect_hdmi(void *view)
{
    return view ? as_view(view)->detect_TVout() : 0;
}

int setup_hdmi(void *view, int on)
{
    return view ? as_view(view)->setup_TVout(on) : 0;
}

int setup_mirror(void *view, int on)
{
    // The same message as setup_hdmi sends, so the view cannot tell mirroring from the other
    // output.
    return view ? as_view(view)->setup_TVout(on) : 0;
}

int create_video_subtitle(void *view, int kind)
{
    return view ? as_view(view)->create_video_subtitle(kind) : 0;
}

int destory_video_subtitle(void *view)
{
    return view ? as_view(view)->destory_video_subtitle() : 0;
}

int set_video_subtitle_attribute(void *view, const MW_RECT *rect, int font_effect, unsigned font_size,
                                 unsigned font_color)
{
    return view ? as_view(view)->set_video_subtitle_attribute(rect, font_effect, font_size, font_color) : 0;
}

int render_video_subtitle_image(void *view, const void *rgba, int width, int height, const MW_RECT *location)
{
    return view ? as_view(view)->render_video_subtitle_image(rgba, width, height, location) : 0;
}

int render_video_subtitle_text(void *view, const char *text, const MW_RECT *location)
{
    return view ? as_view(view)->render_video_subtitle_text(text, location) : 0;
}

void hide_video_subtitle_view(void *view)
{
    if (view)
        as_view(view)->hide_video_subtitle_view();
}
