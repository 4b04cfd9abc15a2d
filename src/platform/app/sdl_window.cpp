#include "platform/app/sdl_window.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/foundation/run_loop_wait.h"
#include "platform/gfx/context.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/compositor.h"
#include "platform/ui/layer.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/text_input.h"

// Last: with X it brings Xlib's macros (None, Status, ...).
#include <SDL_syswm.h>

namespace platform {

namespace {

constexpr double kFrameInterval = 1.0 / 60;
// With nothing to draw, SDL's queue is still looked at this often: some of
// its events (a focus change) come due later without a new event from the
// display.
constexpr double kRestLook = 0.25;
// One notch of the wheel moves the content this far.
constexpr float kWheelStep = 40;

} // namespace

void composeWindowInto(Window &window, double scale, cairo_surface_t *target) {
    window.layoutIfNeeded();
    const Rect b = window.bounds();
    {
        GraphicsContext ctx(target, static_cast<CGFloat>(scale));
        ctx.setFillColor(Color::blackColor());
        ctx.fillRect(b);
        ctx.translateCTM(-b.minX(), -b.minY());
        renderLayerTree(window.layer(), ctx, SnapshotState::Presentation);
    }
    cairo_surface_flush(target);
}

void composeWindowAreaInto(Window &window, double scale, cairo_surface_t *target, const Rect &area) {
    window.layoutIfNeeded();
    const Rect b = window.bounds();
    {
        GraphicsContext ctx(target, static_cast<CGFloat>(scale));
        cairo_t *cr = ctx.cairo();
        // A clip of whole pixels: each pixel inside is painted as the whole
        // composition paints it, none outside is touched.
        cairo_save(cr);
        cairo_identity_matrix(cr);
        cairo_rectangle(cr, area.minX(), area.minY(), area.width(), area.height());
        cairo_restore(cr);
        cairo_clip(cr);
        ctx.setFillColor(Color::blackColor());
        ctx.fillRect(b);
        ctx.translateCTM(-b.minX(), -b.minY());
        renderLayerTree(window.layer(), ctx, SnapshotState::Presentation);
    }
    cairo_surface_flush(target);
}

cairo_surface_t *composeWindow(Window &window, double scale) {
    window.layoutIfNeeded();
    const Rect b = window.bounds();
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(b.width() * scale)),
                                                    static_cast<int>(std::ceil(b.height() * scale)));
    composeWindowInto(window, scale, s);
    return s;
}

std::unique_ptr<SdlWindowHost> SdlWindowHost::open(double scale, const std::string &title, std::string &error) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = SDL_GetError();
        return nullptr;
    }
    // Without a display SDL may fall back to a driver that shows nothing;
    // such a driver is taken only when asked for by name.
    const char *driver = SDL_GetCurrentVideoDriver();
    const char *asked = std::getenv("SDL_VIDEODRIVER");
    const std::string name = driver ? driver : "";
    if ((name == "offscreen" || name == "dummy" || name == "evdev") && !(asked && name == asked)) {
        error = "no display: SDL found only its '" + name + "' video driver";
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    // The window shows the composed picture through SDL's software renderer,
    // without a GL context of SDL's own: one current on the main thread
    // would keep the video layers' EGL contexts from becoming current there
    // (a thread has one current context across GLX and EGL). Offscreen, the
    // software renderer also draws into memory without loading a GL driver.
    SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_DEFAULT);
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    std::unique_ptr<SdlWindowHost> h(new SdlWindowHost());
    h->scale_ = scale;
    h->pixelWidth_ = static_cast<int>(std::lround(1024 * scale));
    h->pixelHeight_ = static_cast<int>(std::lround(768 * scale));
    h->window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, h->pixelWidth_,
                                  h->pixelHeight_, SDL_WINDOW_SHOWN);
    if (!h->window_) {
        error = SDL_GetError();
        return nullptr;
    }
    h->renderer_ = SDL_CreateRenderer(h->window_, -1, 0);
    if (!h->renderer_) h->renderer_ = SDL_CreateRenderer(h->window_, -1, SDL_RENDERER_SOFTWARE);
    if (!h->renderer_) {
        error = SDL_GetError();
        return nullptr;
    }
    h->texture_ = SDL_CreateTexture(h->renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                    h->pixelWidth_, h->pixelHeight_);
    if (!h->texture_) {
        error = SDL_GetError();
        return nullptr;
    }
    // The composed picture is opaque and covers the whole window: copied, not
    // blended, and nothing to clear beneath it.
    SDL_SetTextureBlendMode(h->texture_, SDL_BLENDMODE_NONE);
    // The desktop's screen saver runs until the application turns its idle
    // timer off.
    SDL_EnableScreenSaver();
    SDL_StartTextInput();
    return h;
}

SdlWindowHost::~SdlWindowHost() {
    if (timer_) RunLoop::main().cancelTimer(timer_);
    if (frame_) cairo_surface_destroy(frame_);
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void SdlWindowHost::attach(std::shared_ptr<Window> window) {
    app_ = std::move(window);
    presentedOnce_ = false;
}

bool SdlWindowHost::pump() {
    SDL_Event e;
    while (!closed_ && SDL_PollEvent(&e)) handle(e);
    syncIdleTimer();
    return !closed_;
}

void SdlWindowHost::handle(const SDL_Event &e) {
    switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT && e.button.which != SDL_TOUCH_MOUSEID) {
            buttonDown_ = true;
            ++touchId_;
            touch(0, e.button.x, e.button.y);
        }
        break;
    case SDL_MOUSEMOTION:
        if (buttonDown_ && e.motion.which != SDL_TOUCH_MOUSEID) touch(1, e.motion.x, e.motion.y);
        break;
    case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT && buttonDown_) {
            buttonDown_ = false;
            touch(2, e.button.x, e.button.y);
        }
        break;
    case SDL_MOUSEWHEEL: {
        float dx = static_cast<float>(e.wheel.x), dy = static_cast<float>(e.wheel.y);
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
            dx = -dx;
            dy = -dy;
        }
        // Down the wheel (toward the user) = further down the content.
        wheel(dx * kWheelStep, -dy * kWheelStep, e.wheel.mouseX, e.wheel.mouseY);
        break;
    }
    case SDL_TEXTINPUT:
        if (TextInput *in = currentTextInput()) in->insertText(e.text.text);
        break;
    case SDL_TEXTEDITING:
        if (TextInput *in = currentTextInput()) in->setMarkedText(e.edit.text);
        break;
    case SDL_KEYDOWN:
        if (TextInput *in = currentTextInput()) {
            switch (e.key.keysym.sym) {
            case SDLK_RETURN:
            case SDLK_KP_ENTER: in->pressReturn(); break;
            case SDLK_BACKSPACE: in->deleteBackward(); break;
            case SDLK_TAB: in->insertText("\t"); break;
            default: break;
            }
        }
        break;
    case SDL_WINDOWEVENT: windowEvent(e.window.event); break;
    case SDL_QUIT: windowEvent(SDL_WINDOWEVENT_CLOSE); break;
    default: break;
    }
}

void SdlWindowHost::touch(int phase, int x, int y) {
    if (!app_) return;
    const Point p{static_cast<CGFloat>(x / scale_), static_cast<CGFloat>(y / scale_)};
    const TouchPhase ph = phase == 0 ? TouchPhase::Began : phase == 1 ? TouchPhase::Moved : TouchPhase::Ended;
    app_->handleTouches({{touchId_, ph, p}});
}

void SdlWindowHost::wheel(float dx, float dy, int x, int y) {
    if (!app_ || buttonDown_) return;
    const Point p{static_cast<CGFloat>(x / scale_), static_cast<CGFloat>(y / scale_)};
    // The nearest scroll view under the pointer that scrolls along the
    // wheel's axis takes it, through its drag events.
    for (ViewPtr v = app_->hitTest(p, nullptr); v; v = v->superview()) {
        auto sv = std::dynamic_pointer_cast<ScrollView>(v);
        if (!sv || !sv->isScrollEnabled()) continue;
        if ((dx != 0 && sv->scrollsHorizontally()) || (dy != 0 && sv->scrollsVertically())) {
            sv->wheel(sv->scrollsHorizontally() ? dx : 0, sv->scrollsVertically() ? dy : 0);
            return;
        }
    }
}

void SdlWindowHost::windowEvent(int event) {
    auto app = Application::sharedApplication();
    switch (event) {
    case SDL_WINDOWEVENT_FOCUS_LOST:
        if (!minimised_ && app->applicationState() == kApplicationStateActive) app->resignActive();
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        if (!minimised_ && app->applicationState() == kApplicationStateInactive) app->becomeActive();
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        if (minimised_) break;
        minimised_ = true;
        if (app->applicationState() == kApplicationStateActive) app->resignActive();
        if (app->applicationState() != kApplicationStateBackground) app->enterBackground();
        break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_SHOWN:
        if (!minimised_) break;
        minimised_ = false;
        if (app->applicationState() == kApplicationStateBackground) app->enterForeground();
        if (app->applicationState() != kApplicationStateActive) app->becomeActive();
        presentIfChanged(true);
        break;
    case SDL_WINDOWEVENT_EXPOSED: presentIfChanged(true); break;
    case SDL_WINDOWEVENT_CLOSE:
        if (closed_) break;
        closed_ = true;
        app->terminate();
        break;
    default: break;
    }
}

void SdlWindowHost::close() { windowEvent(SDL_WINDOWEVENT_CLOSE); }

void SdlWindowHost::hide() { SDL_HideWindow(window_); }

void SdlWindowHost::syncIdleTimer() {
    const bool want = Application::sharedApplication()->isIdleTimerDisabled();
    if (want == inhibited_) return;
    inhibited_ = want;
    if (want) SDL_DisableScreenSaver();
    else SDL_EnableScreenSaver();
}

bool SdlWindowHost::presentIfChanged(bool force) {
    if (!app_ || closed_) return false;
    const TimePoint now = RunLoop::main().clock().now();
    const uint64_t stamp = Layer::changeStamp();
    const bool animating = !runningAnimations().empty();
    const bool changed = force || !presentedOnce_ || stamp != lastStamp_ || animating;
    if (!changed) return false;
    if (presentedOnce_ && !force && now - lastFrame_ < seconds(kFrameInterval)) return false;
    app_->layoutIfNeeded();
    const Rect b = app_->bounds();
    const int w = static_cast<int>(std::ceil(b.width() * scale_)), h = static_cast<int>(std::ceil(b.height() * scale_));
    if (frame_ && (cairo_image_surface_get_width(frame_) != w || cairo_image_surface_get_height(frame_) != h)) {
        cairo_surface_destroy(frame_);
        frame_ = nullptr;
    }
    std::vector<std::shared_ptr<Layer>> pictures;
    const bool listed = Layer::takeContentsChanges(pictures);
    // Only pictures changed since the last frame (the rest of the window as
    // it was, nothing animating): their areas are composed again.
    std::optional<Rect> area;
    if (frame_ && presentedOnce_ && !force && !animating && listed && Layer::structureStamp() == lastStructure_) {
        Rect box = Rect::null();
        bool whole = false;
        for (const auto &l : pictures) {
            Rect r;
            const LayerPlace place = placeOfLayer(app_->layer(), *l, static_cast<CGFloat>(scale_), r);
            if (place == LayerPlace::Unknown) whole = true;
            else if (place == LayerPlace::Box) box = box.unionWith(r);
        }
        if (!whole) {
            box = box.intersection(Rect{0, 0, static_cast<CGFloat>(w), static_cast<CGFloat>(h)});
            if (box.isNull() || box.isEmpty()) { // no picture on screen changed
                lastStamp_ = stamp;
                return false;
            }
            if (!shadowMeets(app_->layer(), static_cast<CGFloat>(scale_), box)) area = box;
        }
    }
    if (!frame_) frame_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (area) composeWindowAreaInto(*app_, scale_, frame_, *area);
    else composeWindowInto(*app_, scale_, frame_);
    // The picture drawn, the stamps taken after drawing (drawing may lay out).
    lastStamp_ = Layer::changeStamp();
    lastStructure_ = Layer::structureStamp();
    present(frame_, area ? &*area : nullptr);
    lastFrame_ = now;
    presentedOnce_ = true;
    ++frames_;
    if (area) ++partialFrames_;
    return true;
}

void SdlWindowHost::present(cairo_surface_t *picture, const Rect *area) {
    if (area) {
        const SDL_Rect r{static_cast<int>(area->minX()), static_cast<int>(area->minY()), static_cast<int>(area->width()),
                         static_cast<int>(area->height())};
        const int stride = cairo_image_surface_get_stride(picture);
        SDL_UpdateTexture(texture_, &r, cairo_image_surface_get_data(picture) + r.y * stride + r.x * 4, stride);
    } else {
        SDL_UpdateTexture(texture_, nullptr, cairo_image_surface_get_data(picture), cairo_image_surface_get_stride(picture));
    }
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
}

int SdlWindowHost::eventFd() const {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11 && info.info.x11.display)
        return ConnectionNumber(info.info.x11.display);
#endif
    return -1;
}

void SdlWindowHost::tend(RunLoop &loop) {
    if (!pump()) {
        loop.stop();
        return;
    }
    // Presenting talks to the display, which may queue events inside SDL's
    // connection without waking the loop's wait: they are taken at once.
    if (presentIfChanged() && !pump()) {
        loop.stop();
        return;
    }
    const TimePoint now = loop.clock().now();
    const bool more = !runningAnimations().empty() || Layer::changeStamp() != lastStamp_;
    const TimePoint at = more ? std::max(now, lastFrame_ + seconds(kFrameInterval)) : now + seconds(kRestLook);
    if (timer_ && loop.hasTimer(timer_)) {
        if (timerAt_ <= at) return;
        loop.cancelTimer(timer_);
    }
    timerAt_ = at;
    // The pass the timer ends goes on to sleep again, and so comes here.
    timer_ = loop.addTimer(at - now, false, [this] { timer_ = 0; });
}

void SdlWindowHost::run() {
    RunLoop &loop = RunLoop::main();
    const int fd = eventFd();
    if (fd >= 0) {
        // The display's events end the loop's wait; tend() takes them.
        const WatchId watch = loop.watchFd(fd, kFdRead, [](unsigned) {});
        setBeforeWait(loop, [this, &loop] { tend(loop); });
        presentIfChanged(true);
        loop.run();
        setBeforeWait(loop, nullptr);
        loop.unwatchFd(watch);
        if (timer_) loop.cancelTimer(timer_);
        timer_ = 0;
        return;
    }
    timer_ = loop.addTimer(seconds(kFrameInterval), true, [this, &loop] {
        if (!pump()) {
            loop.stop();
            return;
        }
        presentIfChanged();
    });
    presentIfChanged(true);
    loop.run();
    loop.cancelTimer(timer_);
    timer_ = 0;
}

} // namespace platform
