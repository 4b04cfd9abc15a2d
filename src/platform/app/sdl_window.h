// The window backend: one SDL window showing the application's window. The
// composed picture goes into a streaming ARGB8888 texture at most 60 times a
// second and only when something changed. On X the main loop sleeps on the
// display's connection and draws what changed each time it is about to
// sleep; nothing changing, it looks at SDL's queue four times a second.
// Elsewhere SDL is polled from a run-loop timer. The left mouse button is one finger; the wheel drags the scroll
// view under the pointer (never touches); typed and composed text, Return,
// Backspace and Tab go to the first responder; focus, minimising, restoring
// and closing the window become the application's life-cycle events; while
// the application turns its idle timer off the screen saver is held off.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <cairo.h>

#include "platform/foundation/run_loop.h"
#include "platform/ui/window.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;

namespace platform {

// The window composed as the screen shows it (black behind), w x h points
// at scale; the caller destroys the surface.
cairo_surface_t *composeWindow(Window &window, double scale);
// The same into target, an ARGB32 surface of the window's size at scale,
// every pixel of it painted again: the host composes each frame into one
// kept picture, so no frame asks the system for fresh pixels (and faults
// them in).
void composeWindowInto(Window &window, double scale, cairo_surface_t *target);
// Only the pixels of area (whole pixels of target) composed again, the rest
// of target kept: they come out as a whole composition would paint them.
void composeWindowAreaInto(Window &window, double scale, cairo_surface_t *target, const Rect &area);

class SdlWindowHost {
public:
    // Opens SDL's video and a window of 1024 x 768 points at scale; nullptr
    // with error when there is no display (or SDL cannot start).
    static std::unique_ptr<SdlWindowHost> open(double scale, const std::string &title, std::string &error);
    ~SdlWindowHost();
    SdlWindowHost(const SdlWindowHost &) = delete;
    SdlWindowHost &operator=(const SdlWindowHost &) = delete;

    // The application's window, shown from now on.
    void attach(std::shared_ptr<Window> window);
    // One poll of SDL's queue: every pending event handled. False once the
    // window was closed.
    bool pump();
    void handle(const SDL_Event &e);
    // Uploads and presents the window when it changed since the last frame
    // (or when forced), at most once per 1/60 s of the run loop's clock.
    // When only pictures of layers changed (video frames) and nothing
    // animates, only their areas are composed and uploaded again.
    bool presentIfChanged(bool force = false);
    // Shows a composed picture of the window's pixel size: uploaded into the
    // texture (only area of it, when given), copied, presented.
    void present(cairo_surface_t *picture, const Rect *area = nullptr);
    // Frames of which only a part was composed again.
    uint64_t partialFrames() const { return partialFrames_; }
    // Polls and presents from a run-loop timer until the window is closed.
    void run();
    // What the loop of run() does each time it is about to sleep: takes
    // SDL's events, draws what changed (at most 60 times a second), and sets
    // the loop's timer for the next frame while something changed or
    // animates, else for the next look at SDL's queue.
    void tend(RunLoop &loop);
    bool closed() const { return closed_; }
    // As when the user closes the window: will-terminate, then run() ends.
    void close();
    // The window leaves the screen (a launch that was refused).
    void hide();

    double scale() const { return scale_; }
    uint64_t framesPresented() const { return frames_; }
    bool screenSaverInhibited() const { return inhibited_; }
    SDL_Window *sdlWindow() const { return window_; }

private:
    SdlWindowHost() = default;
    void touch(int phase, int x, int y);
    void wheel(float dx, float dy, int x, int y);
    void windowEvent(int event);
    void syncIdleTimer();
    // The display connection's descriptor, -1 when SDL does not give one.
    int eventFd() const;

    double scale_ = 1;
    SDL_Window *window_ = nullptr;
    SDL_Renderer *renderer_ = nullptr;
    SDL_Texture *texture_ = nullptr;
    cairo_surface_t *frame_ = nullptr; // the kept picture frames are composed into
    int pixelWidth_ = 0, pixelHeight_ = 0;
    std::shared_ptr<Window> app_;
    bool closed_ = false;
    bool buttonDown_ = false;
    int touchId_ = 0;
    uint64_t lastStamp_ = 0;
    uint64_t lastStructure_ = 0;
    uint64_t partialFrames_ = 0;
    TimePoint lastFrame_{};
    bool presentedOnce_ = false;
    uint64_t frames_ = 0;
    bool inhibited_ = false;
    bool minimised_ = false;
    TimerId timer_ = 0;
    TimePoint timerAt_{};
};

} // namespace platform
