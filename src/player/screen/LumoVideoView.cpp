/*
 * Shows decoded video frames in a GL-backed view, overlays text or picture subtitles, and can move
 * the whole view into a window on a second screen. The player first calls set_video_rect, which
 * stores the source width and frame type, and then render_video, which checks each frame against
 * them and passes it to the layer or the renderer. Screen notifications and setup_TVout both lead
 * to update_TVout, which tears down the old external window before it decides on a new one. The
 * zoom factors computed from that window then scale subtitle frames and font sizes. A separate
 * background view draws a dark panel with a centred image and rebuilds it on layout.
 */
#include "player/screen/LumoVideoView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"
#include "platform/media/eagl.h"
#include "platform/ui/screen.h"
#include "player/engine/elm_player/elm_obj.h"

PLATFORM_DEFINE_CLASS(LumoVideoView, platform::View)
PLATFORM_DEFINE_CLASS(LumoVideoBackgroundView, platform::View)
PLATFORM_DEFINE_CLASS(LumoControlView, platform::View)
PLATFORM_DEFINE_CLASS(LumoHeaderView, platform::View)
PLATFORM_DEFINE_CLASS(LumoVolumeView, platform::View)
PLATFORM_DEFINE_CLASS(LumoVideoViewController, platform::ViewController)

using platform::Rect;
using platform::Value;

// One flag for the whole process, not one per view: setup_TVout writes it, update_TVout reads it,
// and _init of any new view sets it back to 0.
std::atomic<int> is_tvout_enable{0};

// If either pointer is null nothing is written, so dst keeps its old values.
void copy_rect(MW_RECT *dst, const MW_RECT *src) {
    if (!dst || !src) return;
    dst->left = src->left;
    dst->top = src->top;
    dst->right = src->right;
    dst->bottom = src->bottom;
}

namespace {

// Turns edges into origin and size: left 10, top 20, right 110, bottom 70 becomes origin (10, 20)
// and size 100 x 50. Edges in reverse order give a negative size, as nothing is clamped here.
Rect lumoVideoViewRectOf(const MW_RECT &r) {
    return Rect{static_cast<platform::CGFloat>(r.left), static_cast<platform::CGFloat>(r.top),
                static_cast<platform::CGFloat>(r.right - r.left), static_cast<platform::CGFloat>(r.bottom - r.top)};
}

// Adds the two selectors that the observers in observeScreens perform by name. The static
// initialiser runs once however many views are made.
void lumoVideoViewRegister() {
    static const bool once = [] {
        LumoVideoView::staticClass().add("screenDidConnect:", &LumoVideoView::screenDidConnect);
        LumoVideoView::staticClass().add("screenDidDisconnect:", &LumoVideoView::screenDidDisconnect);
        return true;
    }();
    (void)once;
}

} // namespace

// ---- creation ----

LumoVideoView::LumoVideoView() : platform::View(Rect{}, std::make_shared<platform::EAGLLayer>()) {
    lumoVideoViewRegister();
}

// The frame is set before _init because _init logs it and builds the renderer on the layer. This
// work can't sit in the constructor, where weak_from_this, needed by observeScreens, is still
// empty.
std::shared_ptr<LumoVideoView> LumoVideoView::initWithFrame(const Rect &frame) {
    auto view = std::make_shared<LumoVideoView>();
    view->setFrame(frame);
    view->_init();
    return view;
}

std::shared_ptr<LumoVideoView> LumoVideoView::initWithSDFrame(const MW_RECT *rect) {
    return initWithFrame(rect ? lumoVideoViewRectOf(*rect) : Rect{});
}

void LumoVideoView::initWithCoder(const platform::LayoutNode &node) {
    platform::View::initWithCoder(node);
    _init();
}

std::shared_ptr<platform::EAGLLayer> LumoVideoView::glLayer() const {
    return std::static_pointer_cast<platform::EAGLLayer>(layerPtr());
}

void LumoVideoView::_init() {
    // Both creation routes end here; the flag stops a second call from making another renderer.
    if (inited_) return;
    inited_ = true;
    setOpaque(false);
    glLayer()->setDrawableProperties(platform::Dictionary{
        {platform::kEAGLDrawablePropertyRetainedBacking, Value(false)},
        {platform::kEAGLDrawablePropertyColorFormat, Value(std::string(platform::kEAGLColorFormatRGBA8))}});
    const Rect f = frame(), b = bounds();
    platform::appLog("The render view frame size is : {{%g, %g}, {%g, %g}} bound size is : {{%g, %g}, {%g, %g}}\n",
                     f.origin.x, f.origin.y, f.size.width, f.size.height, b.origin.x, b.origin.y, b.size.width,
                     b.size.height);
    render_ = ES2Renderer::initWithGLLayer(glLayer());
    // A plain pointer back to this view, which keeps nothing alive, so the renderer must not use
    // it after the view is gone.
    if (render_) render_->myParentView = this;
    wzoom_ = hzoom_ = 1.0f;
    tv_window.reset();
    org_SuperView.reset();
    is_tvout_running = 0;
    is_tvout_enable = 0;
    observeScreens();
    // Comes after the renderer is made, since without one this call changes nothing and returns 1.
    set_video_size_mode(1);
    isMirror_ = false;
}

// Observers go first, so no screen change is delivered while the rest is taken apart. Subtitle
// views are usually siblings held by the parent view and would stay on screen if they were not
// removed here.
LumoVideoView::~LumoVideoView() {
    unRegisteVideoView();
    destory_TVout();
    destory_video_subtitle();
    render_.reset();
}

void LumoVideoView::observeScreens() {
    // A token of 0 or more means the observers are already in place. They capture a weak pointer,
    // so the notification center does not keep the view alive and a late notification does
    // nothing.
    if (connectToken_ >= 0) return;
    std::weak_ptr<platform::Object> weak = weak_from_this();
    auto &center = platform::NotificationCenter::defaultCenter();
    connectToken_ = center.addObserver("UIScreenDidConnectNotification", [weak](const std::string &, const Value &v) {
        if (auto self = weak.lock()) self->perform(platform::Selector("screenDidConnect:"), v);
    });
    disconnectToken_ = center.addObserver("UIScreenDidDisconnectNotification", [weak](const std::string &, const Value &v) {
        if (auto self = weak.lock()) self->perform(platform::Selector("screenDidDisconnect:"), v);
    });
}

// Can be called twice: the tokens return to -1, which also lets observeScreens register again.
void LumoVideoView::unRegisteVideoView() {
    auto &center = platform::NotificationCenter::defaultCenter();
    if (connectToken_ >= 0) center.removeObserver(connectToken_);
    if (disconnectToken_ >= 0) center.removeObserver(disconnectToken_);
    connectToken_ = disconnectToken_ = -1;
}

void LumoVideoView::layoutSubviews() {
    platform::View::layoutSubviews();
    // The renderbuffer keeps its size; the layer scales the picture.
    if (render_) render_->resizeFromLayer(glLayer());
}

// ---- what player control calls ----

int LumoVideoView::set_video_rect(MW_RECT rect, int own) {
    copy_rect(&video_src_rect, &rect);
    // This width sets the smallest frame render_video accepts: left 0 and right 640 give 640, so
    // at least 2560 bytes are needed.
    srcWidth_ = rect.right - rect.left;
    own_buffer = own;
    int type = 0;
    elm_get_video_frame_type(&type);
    // The frame type is read here and cached, so a change of format reaches render_video only
    // through another call to this method. The rect, width and type are stored even when there is
    // no renderer and 1 is returned.
    frameType_ = type;
    if (!render_) return 1;
    render_->repeatUpdateCount = 0;
    return render_->set_video_rect(&rect, &video_src_rect);
}

// Returns 0 on every path, so the caller can't tell a dropped frame from a drawn one;
// framesPassed_ counts those that got through. The size check is done in 64 bits so that four
// times the width can't overflow. On the direct path y, u and v are used as the row pitches of the
// three planes.
int LumoVideoView::render_video(const void *data, int len, int w, int h, int y, int u, int v) {
    // A frame shorter than 4 bytes per pixel of one source row is dropped.
    if (data == nullptr || int64_t(len) < 4 * int64_t(srcWidth_.load())) return 0;
    if (!render_) return 0;
    // In a window over software GL the picture goes to the layer directly;
    // a GPU, and a run without a window, draw it through the renderer.
    if (platform::EAGLLayer::picturesSkipGL()) {
        platform::DecodedPicture p;
        p.data = static_cast<const uint8_t *>(data);
        p.length = len;
        p.width = w;
        p.height = h;
        p.pitches[0] = y, p.pitches[1] = u, p.pitches[2] = v;
        bool known = true;
        switch (frameType_.load()) {
        case 3: p.format = platform::DecodedPicture::Format::YUV420P; break;
        case 7: p.format = platform::DecodedPicture::Format::NV12; break;
        case 8: p.format = platform::DecodedPicture::Format::RGBA; break;
        default: known = false; break; // the renderer has cleared the picture to black
        }
        // A frame of unknown type is not presented, yet it still counts as passed.
        if (known) glLayer()->presentPicture(p);
        framesPassed_.fetch_add(1);
        return 0;
    }
    render_->render_video(data, len, w, h, y, u, v);
    framesPassed_.fetch_add(1);
    return 0;
}

int LumoVideoView::refresh_video() { return render_ ? render_->refresh_video() : 0; }

int LumoVideoView::clear_video_view() {
    if (render_) render_->clear_video_view();
    return 0;
}

int LumoVideoView::set_video_size_mode(int mode) { return render_ ? render_->set_size_mode(mode) : 1; }

int LumoVideoView::get_video_size_mode() { return render_ ? render_->get_size_mode() : -1; }

// ---- external screens ----

int LumoVideoView::detect_TVout() { return platform::Screen::screens().size() >= 2 ? 1 : 0; }

// Switching off with no external window running only stores the flag. Switching off while one runs
// goes through update_TVout, which takes the window down and puts the view back.
int LumoVideoView::setup_TVout(int on) {
    is_tvout_enable = on;
    if (on || is_tvout_running) update_TVout();
    return 0;
}

// Without mirroring, a new screen is used only if output was already enabled; with mirroring, its
// arrival turns output on.
void LumoVideoView::screenDidConnect(const Value &) {
    if (!isMirror_) update_TVout();
    else setup_TVout(1);
}

void LumoVideoView::screenDidDisconnect(const Value &) { update_TVout(); }

// Makes v a sibling directly in front of the video. With no parent view, v stays where it was.
void LumoVideoView::insertAboveSelf(const std::shared_ptr<platform::View> &v) {
    auto parent = superview();
    if (!parent) return;
    v->removeFromSuperview();
    parent->insertSubviewAbove(v, this);
}

// Starts from a clean state every time, so it serves connect, disconnect and switching alike.
// Returns 1 only when the view now sits in an external window. The view must be owned by a
// shared_ptr, because shared_from_this throws otherwise.
int LumoVideoView::update_TVout() {
    destory_TVout();
    is_tvout_running = 0;
    const auto screens = platform::Screen::screens();
    auto self = std::static_pointer_cast<platform::View>(shared_from_this());
    if (is_tvout_enable && screens.size() > 1) {
        // The last screen in the list and its last mode are taken. If the screen offers no modes,
        // the size of its current mode is used.
        auto screen = screens.back();
        const auto modes = screen->availableModes();
        platform::Size size = screen->currentModeSize();
        if (!modes.empty()) {
            screen->setCurrentMode(modes.back());
            size = modes.back()->size();
        }
        tv_window = std::make_shared<platform::Window>(Rect{0, 0, size.width, size.height});
        tv_window->setScreen(screen);
        tv_window->makeKeyAndVisible();
        tv_window->setBounds(screen->bounds());
        tv_window->setFrame(screen->bounds());
        tv_window->setHidden(false);
        // Frame and parent are saved before the view is resized and moved, because destory_TVout
        // needs them to put it back.
        org_view_frame = frame();
        org_SuperView = superview();
        setBounds(tv_window->bounds());
        setFrame(tv_window->bounds());
        // Must be set before calc_zoom_scale, which gives a zoom of 1 unless both this flag and
        // the window are present.
        is_tvout_running = 1;
        calc_zoom_scale();
        // The subtitle becomes a child of this view, so it travels into the external window with
        // it. The text label takes precedence if both kinds exist.
        if (subtitle_lable) {
            subtitle_lable->removeFromSuperview();
            addSubview(subtitle_lable);
            applyStoredSubtitleAttributes();
        } else if (subtitle_imageview) {
            subtitle_imageview->removeFromSuperview();
            addSubview(subtitle_imageview);
            applyStoredSubtitleAttributes();
        }
        tv_window->addSubview(self);
        return 1;
    }
    // Back on a single screen, the subtitle leaves this view and becomes a sibling in front of it
    // again. destory_TVout has already restored the old parent, which insertAboveSelf looks up.
    if (is_tvout_enable && screens.size() == 1) {
        if (subtitle_lable) {
            insertAboveSelf(subtitle_lable);
            applyStoredSubtitleAttributes();
        } else if (subtitle_imageview) {
            insertAboveSelf(subtitle_imageview);
            applyStoredSubtitleAttributes();
        }
    }
    calc_zoom_scale();
    if (subtitle_lable) applyStoredSubtitleAttributes();
    return 0;
}

void LumoVideoView::destory_TVout() {
    if (!tv_window) return;
    // A view that is going (its destructor) is not put back anywhere.
    auto self = std::static_pointer_cast<platform::View>(weak_from_this().lock());
    // The view is put back only if it still sits in the external window; if it has been moved
    // elsewhere since, its place and frame are left alone.
    if (self && !tv_window->subviews().empty() && superview().get() == tv_window.get()) {
        setFrame(org_view_frame);
        if (org_SuperView) {
            // Index 1 puts the video just above the bottom view: a parent holding A and B ends up
            // with A, video, B. With fewer than two subviews it is simply added on top.
            if (org_SuperView->subviews().size() >= 2) org_SuperView->insertSubview(self, 1);
            else org_SuperView->addSubview(self);
        } else {
            removeFromSuperview();
        }
    }
    org_SuperView.reset();
    // The member is emptied before the window is released, so anything that runs during its
    // release already finds no external window.
    auto window = std::move(tv_window);
    tv_window.reset();
    window.reset(); // a key window that goes hands the key back
}

// Compares the external window with the main screen, long side against width and short side
// against height, so the device's orientation doesn't matter. A long side of 480 or 960 counts as
// 480 x 320. A 1280 x 720 window then gives a width zoom of about 2.67 and a height zoom of 2.25.
void LumoVideoView::calc_zoom_scale() {
    if (is_tvout_running && tv_window) {
        const Rect main = platform::Screen::mainScreen()->bounds();
        float L = std::max(main.size.width, main.size.height);
        float S = std::min(main.size.width, main.size.height);
        if (std::fabs(L - 480.0f) < 0.000001f || std::fabs(L - 960.0f) < 0.000001f) {
            L = 480;
            S = 320;
        }
        wzoom_ = tv_window->frame().size.width / L;
        hzoom_ = tv_window->frame().size.height / S;
    } else {
        wzoom_ = hzoom_ = 1.0f;
    }
}

// Horizontal values use the width zoom and vertical ones the height zoom. With the 1280 x 720
// window, a frame at (0, 240) of 480 x 80 becomes (0, 540) of 1280 x 180. Without an external
// window the rect comes back unchanged.
Rect LumoVideoView::conv_frame_size(Rect r) const {
    if (is_tvout_running && tv_window) {
        r.origin.x *= wzoom_;
        r.size.width *= wzoom_;
        r.origin.y *= hzoom_;
        r.size.height *= hzoom_;
    }
    return r;
}

// ---- subtitles ----

int LumoVideoView::create_video_subtitle(int kind) {
    // Returns -1 both for a kind other than 0 or 1 and for one that already exists, so an existing
    // subtitle view is never replaced here.
    if (kind == 0 && !subtitle_lable) {
        subtitle_lable = std::make_shared<platform::Label>(Rect{0, 0, 200, 50});
        subtitle_lable->setBackgroundColor(platform::Color::clearColor());
        subtitle_lable->setOpaque(false);
        subtitle_lable->setTextAlignment(platform::TextAlignment::Center);
        // Zero means no limit on the number of lines, so long subtitles can wrap.
        subtitle_lable->setNumberOfLines(0);
        subtitle_lable->setFont(platform::Font::named("Academy Engraved LET", 32));
        subtitle_lable->setShadowColor(platform::Color::blackColor());
        subtitle_lable->setShadowOffset({2, 2});
        insertAboveSelf(subtitle_lable);
        return 0;
    }
    if (kind == 1 && !subtitle_imageview) {
        subtitle_imageview = std::make_shared<platform::ImageView>(Rect{0, 0, 0, 0});
        subtitle_imageview->setBackgroundColor(platform::Color::clearColor());
        subtitle_imageview->setOpaque(false);
        subtitle_imageview->setContentMode(platform::ContentMode::ScaleToFill);
        insertAboveSelf(subtitle_imageview);
        return 0;
    }
    return -1;
}

// Each view is taken out of its parent before the pointer is dropped, since the parent holds its
// own reference and would go on showing it.
int LumoVideoView::destory_video_subtitle() {
    if (subtitle_lable) subtitle_lable->removeFromSuperview();
    if (subtitle_imageview) subtitle_imageview->removeFromSuperview();
    subtitle_lable.reset();
    subtitle_imageview.reset();
    return 0;
}

// No rect is stored with the attributes, so null is passed and the views' present frames are the
// starting point.
void LumoVideoView::applyStoredSubtitleAttributes() {
    set_video_subtitle_attribute(nullptr, subt_font_effect, subt_font_size, subt_font_color);
}

// The attributes are stored even when no subtitle view exists, so update_TVout can apply them
// again after a screen change. They don't reach a label created later until this is called again.
int LumoVideoView::set_video_subtitle_attribute(const MW_RECT *rect, int effect, unsigned size, unsigned color) {
    subt_font_effect = effect;
    subt_font_size = size;
    subt_font_color = color;
    // Refreshed first, because both the frame conversion and the font size below depend on the
    // zoom.
    calc_zoom_scale();
    if (subtitle_lable) {
        subtitle_lable->setFrame(conv_frame_size(rect ? lumoVideoViewRectOf(*rect) : subtitle_lable->frame()));
        // The smaller zoom is used so the text doesn't outgrow the tighter direction: size 20 with
        // zooms 2.67 and 2.25 gives 45 points. Effect 0 is regular, 1 is bold and any other value
        // is italic.
        const float zoom = std::min(wzoom_, hzoom_);
        const float points = static_cast<float>(size) * zoom;
        subtitle_lable->setFont(effect == 0   ? platform::Font::systemFont(points)
                                : effect == 1 ? platform::Font::boldSystemFont(points)
                                              : platform::Font::italicSystemFont(points));
        // Colour is packed with red in the top byte and alpha in the lowest: 0xFF8000FF gives red
        // 1.0, green about 0.5, blue 0 and alpha 1.0.
        subtitle_lable->setTextColor(platform::Color::rgba(((color >> 24) & 0xFF) / 255.0f,
                                                           ((color >> 16) & 0xFF) / 255.0f,
                                                           ((color >> 8) & 0xFF) / 255.0f, (color & 0xFF) / 255.0f));
    }
    if (subtitle_imageview)
        subtitle_imageview->setFrame(
            conv_frame_size(rect ? lumoVideoViewRectOf(*rect) : subtitle_imageview->frame()));
    return 0;
}

// Creates the label on first use. Null text empties it, and a null location keeps the current
// frame. The picture subtitle is hidden so that the two kinds never show together.
int LumoVideoView::render_video_subtitle_text(const char *text, const MW_RECT *location) {
    if (!subtitle_lable) create_video_subtitle(0);
    subtitle_lable->setText(text ? std::string(text) : std::string());
    if (location) subtitle_lable->setFrame(conv_frame_size(lumoVideoViewRectOf(*location)));
    subtitle_lable->setHidden(false);
    if (subtitle_imageview) subtitle_imageview->setHidden(true);
    return 0;
}

int LumoVideoView::render_video_subtitle_image(const void *rgba, int width, int height, const MW_RECT *location) {
    if (!subtitle_imageview) create_video_subtitle(1);
    if (rgba == nullptr || width <= 0 || height <= 0) {
        // No picture, or one of no size: nothing shows.
        subtitle_imageview->setImage(nullptr);
    } else {
        // The picture is made over a copy of the engine's bytes, taken now.
        const size_t stride = size_t(width) * 4;
        // Reads width x 4 x height bytes with no padding between rows, so the caller must supply
        // that many: 1920 x 1080 takes 8,294,400. Widening to size_t before multiplying avoids int
        // overflow.
        std::vector<uint8_t> copy(static_cast<const uint8_t *>(rgba),
                                  static_cast<const uint8_t *>(rgba) + stride * size_t(height));
        subtitle_imageview->setImage(platform::Image::withPremultipliedRGBA(copy.data(), width, height, stride));
    }
    if (location) subtitle_imageview->setFrame(conv_frame_size(lumoVideoViewRectOf(*location)));
    subtitle_imageview->setHidden(false);
    if (subtitle_lable) subtitle_lable->setHidden(true);
    return 0;
}

// The views and their content are kept; the next text or image call shows the matching one again.
void LumoVideoView::hide_video_subtitle_view() {
    if (subtitle_lable) subtitle_lable->setHidden(true);
    if (subtitle_imageview) subtitle_imageview->setHidden(true);
}

// ---- the background view ----

LumoVideoBackgroundView::LumoVideoBackgroundView() = default;

// The frame is set first because makePanel sizes the panel from the bounds.
std::shared_ptr<LumoVideoBackgroundView> LumoVideoBackgroundView::initWithFrame(const Rect &frame) {
    auto view = std::make_shared<LumoVideoBackgroundView>();
    view->setFrame(frame);
    view->makePanel();
    return view;
}

void LumoVideoBackgroundView::initWithCoder(const platform::LayoutNode &node) {
    platform::View::initWithCoder(node);
    makePanel();
}

void LumoVideoBackgroundView::makePanel() {
    // Called from both creation routes and from setBackgroundImage, so an existing panel is kept.
    if (_contentView) return;
    _contentView = std::make_shared<platform::View>(bounds());
    _contentView->setBackgroundColor(platform::Color::rgba(28 / 255.0f, 28 / 255.0f, 31 / 255.0f, 1));
    _contentView->setTag(999);
    // Index 0 keeps the panel behind every other subview.
    insertSubview(_contentView, 0);
}

void LumoVideoBackgroundView::setBackgroundImage(const platform::ImagePtr &image) {
    makePanel();
    // Only the panel is hidden; the previous image view stays inside it, and layoutSubviews leaves
    // it alone while the panel is hidden.
    if (!image) {
        _contentView->setHidden(true);
        return;
    }
    _contentView->setHidden(false);
    _contentView->setFrame(bounds());
    if (_imageView) _imageView->removeFromSuperview();
    _imageView = std::make_shared<platform::ImageView>(image);
    // The image is drawn at half its size and centred 20 points above the middle: a 400 x 300
    // image in a 320 x 480 panel becomes 200 x 150, centred at (160, 220).
    const platform::Size half{image->size().width / 2, image->size().height / 2};
    _imageView->setFrame({0, 0, half.width, half.height});
    const Rect panel = _contentView->bounds();
    _imageView->setCenter({panel.midX(), panel.midY() - 20});
    _contentView->addSubview(_imageView);
}

void LumoVideoBackgroundView::layoutSubviews() {
    platform::View::layoutSubviews();
    // After a size change the image is set again, so that it is centred in the new bounds. Nothing
    // is done before an image has been set or while the panel is hidden, as setBackgroundImage
    // would show it again.
    if (_contentView && _imageView && !_contentView->isHidden()) {
        _contentView->setFrame(bounds());
        const platform::ImagePtr image = _imageView->image(); // the view it lives in is replaced
        setBackgroundImage(image);
    }
}
