// The video view of the player screen and its neighbours.
//
// LumoVideoView is the view the video plays on: its layer is an OpenGL ES
// layer drawn by the ES2Renderer it owns. Player control reaches it as its
// render target (LumoVideoViewProtocol): frames on the engine's render
// thread, everything else on the main thread. It shows subtitles as a label
// (text) or an image view (pictures) placed just above itself in its
// superview, and moves itself onto an external screen when output there is
// switched on.
//
// Beside it: the screen's background panel with its centred picture, the
// three plain container classes of the screen's layout file, a view
// controller nothing creates, the player's resource bundle and copy_rect.
#pragma once

#include <atomic>
#include <memory>

#include "platform/foundation/environment.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "player/control/LumoVideoViewWrapper.h"
#include "player/screen/ES2Renderer.h"

namespace platform {
class EAGLLayer;
}

// Copies the four fields of src into dst.
void copy_rect(MW_RECT *dst, const MW_RECT *src);


// The process-wide switch of output to an external screen; every new video
// view resets it to 0.
extern std::atomic<int> is_tvout_enable;

class LumoVideoView : public platform::View, public LumoVideoViewProtocol {
    PLATFORM_DECLARE_CLASS(LumoVideoView)
public:
    // initWithFrame: and initWithSDFrame: (the frame left, top, right -
    // left, bottom - top): a view set up and observing the screens.
    static std::shared_ptr<LumoVideoView> initWithFrame(const platform::Rect &frame);
    static std::shared_ptr<LumoVideoView> initWithSDFrame(const MW_RECT *rect);
    // A view made by the layout file (initWithCoder does the set-up).
    LumoVideoView();
    ~LumoVideoView() override;
    void initWithCoder(const platform::LayoutNode &node) override;

    std::shared_ptr<platform::EAGLLayer> glLayer() const;
    void layoutSubviews() override;

    // ---- LumoVideoViewProtocol ----
    int set_video_rect(MW_RECT rect, int own_buffer) override;
    int clear_video_view() override;
    int render_video(const void *data, int len, int width, int height, int y_pitch, int u_pitch,
                     int v_pitch) override;
    int set_video_size_mode(int mode) override;
    int get_video_size_mode() override;
    int refresh_video() override;
    int detect_TVout() override;
    int setup_TVout(int on) override;
    int create_video_subtitle(int kind) override;
    int destory_video_subtitle() override;
    int set_video_subtitle_attribute(const MW_RECT *rect, int font_effect, unsigned font_size,
                                     unsigned font_color) override;
    int render_video_subtitle_image(const void *rgba, int width, int height, const MW_RECT *location) override;
    int render_video_subtitle_text(const char *text, const MW_RECT *location) override;
    void hide_video_subtitle_view() override;

    // ---- external screens ----
    // 1 when the view moved to an external screen, else 0.
    int update_TVout();
    void destory_TVout();
    void calc_zoom_scale();
    platform::Rect conv_frame_size(platform::Rect r) const;
    void screenDidConnect(const platform::Value &);
    void screenDidDisconnect(const platform::Value &);
    // Stops observing the screen notifications.
    void unRegisteVideoView();

    bool isMirror() const { return isMirror_; }
    void setIsMirror(bool m) { isMirror_ = m; }

    // ---- state, for the screen and tests ----
    ES2Renderer *render() const { return render_.get(); }
    const MW_RECT &videoSrcRect() const { return video_src_rect; }
    int isTvoutRunning() const { return is_tvout_running; }
    float wzoom() const { return wzoom_; }
    float hzoom() const { return hzoom_; }
    const std::shared_ptr<platform::Window> &tvWindow() const { return tv_window; }
    const std::shared_ptr<platform::Label> &subtitleLabel() const { return subtitle_lable; }
    const std::shared_ptr<platform::ImageView> &subtitleImageView() const { return subtitle_imageview; }
    // Frames passed on to the renderer so far.
    uint64_t framesPassed() const { return framesPassed_.load(); }

private:
    void _init();
    void observeScreens();
    void applyStoredSubtitleAttributes();
    // Puts a subtitle view into the superview just above this view.
    void insertAboveSelf(const std::shared_ptr<platform::View> &v);

    std::unique_ptr<ES2Renderer> render_;
    MW_RECT video_src_rect{0, 0, 0, 0};
    std::atomic<int> srcWidth_{0}; // right - left of video_src_rect, read by the render thread
    std::atomic<int> frameType_{0}; // the engine's frame type of the medium, read by the render thread
    int own_buffer = 0;
    int is_tvout_running = 0;
    std::shared_ptr<platform::Window> tv_window;
    std::shared_ptr<platform::View> org_SuperView;
    platform::Rect org_view_frame;
    std::shared_ptr<platform::Label> subtitle_lable;
    std::shared_ptr<platform::ImageView> subtitle_imageview;
    int subt_font_effect = 0;
    unsigned subt_font_size = 0;
    unsigned subt_font_color = 0;
    float wzoom_ = 1.0f, hzoom_ = 1.0f;
    bool isMirror_ = false;
    bool inited_ = false;
    int connectToken_ = -1, disconnectToken_ = -1;
    std::atomic<uint64_t> framesPassed_{0};
};

// The screen's background: a dark panel (tag 999, the bottom-most subview)
// with a picture shown at half its pixel size, 20 points above the centre.
class LumoVideoBackgroundView : public platform::View {
    PLATFORM_DECLARE_CLASS(LumoVideoBackgroundView)
public:
    LumoVideoBackgroundView();
    // initWithFrame: a view with its panel.
    static std::shared_ptr<LumoVideoBackgroundView> initWithFrame(const platform::Rect &frame);
    void initWithCoder(const platform::LayoutNode &node) override;
    // nil hides the panel.
    void setBackgroundImage(const platform::ImagePtr &image);
    void layoutSubviews() override;

    const std::shared_ptr<platform::View> &contentView() const { return _contentView; }
    const std::shared_ptr<platform::ImageView> &imageView() const { return _imageView; }

private:
    void makePanel();
    std::shared_ptr<platform::View> _contentView;
    std::shared_ptr<platform::ImageView> _imageView;
};

// The plain containers of the screen's layout file.
class LumoControlView : public platform::View {
    PLATFORM_DECLARE_CLASS(LumoControlView)
public:
    LumoControlView() = default;
    explicit LumoControlView(const platform::Rect &frame) : platform::View(frame) {}
};

class LumoHeaderView : public platform::View {
    PLATFORM_DECLARE_CLASS(LumoHeaderView)
public:
    LumoHeaderView() = default;
    explicit LumoHeaderView(const platform::Rect &frame) : platform::View(frame) {}
};

class LumoVolumeView : public platform::View {
    PLATFORM_DECLARE_CLASS(LumoVolumeView)
public:
    LumoVolumeView() = default;
    explicit LumoVolumeView(const platform::Rect &frame) : platform::View(frame) {}
};

// A controller nothing in the application creates: landscape only.
class LumoVideoViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(LumoVideoViewController)
public:
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override {
        return orientation == 3 || orientation == 4;
    }
};
