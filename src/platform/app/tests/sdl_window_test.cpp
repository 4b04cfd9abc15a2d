// The SDL window backend under SDL's offscreen video driver (no display):
// synthetic SDL events pushed into its queue become touches, wheel drags,
// text and life-cycle events; the picture reaches the window's texture, and
// a frame where only a layer's picture changed composes just its area, to
// the very pixels a whole composition gives.
#include <SDL.h>
#include <cairo.h>

#include <cstdlib>
#include <cstring>

#include "platform/app/sdl_window.h"
#include "platform/media/eagl.h"
#include "platform/ui/application.h"
#include "platform/ui/driver.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/text_input.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

using Log = std::vector<std::string>;

// Logs each touch phase with the place of the first touch in the set. The cast to int drops
// fractions, so a test must send points that come out whole.
class TouchRecorder : public View {
public:
    using View::View;
    void touchesBegan(const TouchSet &t, Event *) override { add("began", t); }
    void touchesMoved(const TouchSet &t, Event *) override { add("moved", t); }
    void touchesEnded(const TouchSet &t, Event *) override { add("ended", t); }
    void touchesCancelled(const TouchSet &t, Event *) override { add("cancelled", t); }
    Log log;

private:
    void add(const char *what, const TouchSet &t) {
        // A null view gives window coordinates: a view placed at 100,100 logs a touch at 150,120
        // as "150,120", not "50,20".
        const Point p = t.front()->locationInView(nullptr);
        log.push_back(std::string(what) + " " + std::to_string(static_cast<int>(p.x)) + "," +
                      std::to_string(static_cast<int>(p.y)));
    }
};

// Records when a drag begins and ends. respondsTo says yes to each selector, so callbacks not
// overridden here run the base class's version.
class DragLog : public Object, public ScrollViewDelegate {
public:
    void scrollViewWillBeginDragging(ScrollView &) override { log.push_back("willBeginDragging"); }
    void scrollViewDidEndDragging_willDecelerate(ScrollView &, bool decelerate) override {
        log.push_back(decelerate ? "didEndDragging decelerate" : "didEndDragging");
    }
    bool respondsTo(Selector) const override { return true; }
    Log log;
};

// Writes each life-cycle call with the application state read during that call. Active is 0, so
// "resign 1" also shows that the state has already left active when the delegate hears of it.
class LifeLog : public Object, public ApplicationDelegate {
public:
    void applicationWillResignActive(Application &a) override { add("resign", a); }
    void applicationDidEnterBackground(Application &a) override { add("background", a); }
    void applicationWillEnterForeground(Application &a) override { add("foreground", a); }
    void applicationDidBecomeActive(Application &a) override { add("active", a); }
    void applicationWillTerminate(Application &a) override { add("terminate", a); }
    bool respondsTo(Selector) const override { return true; }
    void add(const char *what, Application &a) { log.push_back(std::string(what) + " " + std::to_string(a.applicationState())); }
    Log log;
};

class SdlWindowTest : public ::testing::Test {
protected:
    // SDL reads this variable when its video starts, so it has to be set before open(). The last
    // argument replaces a value already in the environment.
    void SetUp() override { setenv("SDL_VIDEODRIVER", "offscreen", 1); }
    // A host that fails to open comes back null after a recorded failure, so each test asserts the
    // result before using it. Otherwise the host is tied to the driver's window, which makes the
    // views a test adds the ones that are shown and touched.
    std::unique_ptr<SdlWindowHost> open(double scale) {
        std::string error;
        auto h = SdlWindowHost::open(scale, "test", error);
        EXPECT_TRUE(h) << error;
        if (h) h->attach(driver.window());
        return h;
    }
    // SDL copies the event into its queue, so the caller can reuse its own. SDL_PushEvent returns
    // 1 only when the event was queued; 0 means a filter dropped it. A failed ASSERT here leaves
    // this helper, not the calling test.
    void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
    // x and y are in the window's pixels, not in points: at scale 2 the point 150,120 is passed as
    // 300,240. SDL_Event is a union, so only the member that belongs to the type is filled.
    void mouse(Uint32 type, int x, int y, Uint8 button = SDL_BUTTON_LEFT) {
        SDL_Event e{};
        e.type = type;
        if (type == SDL_MOUSEMOTION) {
            e.motion.x = x;
            e.motion.y = y;
            e.motion.state = SDL_BUTTON_LMASK;
        } else {
            e.button.x = x;
            e.button.y = y;
            e.button.button = button;
        }
        push(e);
    }
    // Gives the amount both as a whole number and as a float, and places the pointer in the event
    // itself, so no motion has to come first. A negative dy turns the wheel towards the user.
    void wheelAt(int x, int y, int dy) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.y = dy;
        e.wheel.preciseY = static_cast<float>(dy);
        e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        e.wheel.mouseX = x;
        e.wheel.mouseY = y;
        push(e);
    }
    void windowEvent(Uint8 ev) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = ev;
        push(e);
    }
    // Takes the queued SDL events first, then lets the run loop finish what they caused, so a test
    // can check results at once. The host's return value is dropped here; a test of closing calls
    // the host's own pump.
    void pump(SdlWindowHost &h) {
        h.pump();
        driver.runUntilIdle();
    }
    Driver driver;
};

TEST_F(SdlWindowTest, TheLeftButtonIsOneFingerAtThePointsOfEachScale) {
    for (double scale : {1.0, 2.0}) {
        auto rec = std::make_shared<TouchRecorder>(Rect{100, 100, 200, 100});
        driver.window()->addSubview(rec);
        auto h = open(scale);
        ASSERT_TRUE(h);
        // The loop's scales are whole numbers, so pixel places can be computed in int without
        // rounding: 161,131 becomes 322,262 at scale 2 and must be logged as 161,131 again.
        const int s = static_cast<int>(scale);
        mouse(SDL_MOUSEMOTION, 10 * s, 10 * s); // no button held: no touch
        mouse(SDL_MOUSEBUTTONDOWN, 150 * s, 120 * s, SDL_BUTTON_RIGHT);
        mouse(SDL_MOUSEBUTTONUP, 150 * s, 120 * s, SDL_BUTTON_RIGHT);
        mouse(SDL_MOUSEBUTTONDOWN, 150 * s, 120 * s);
        mouse(SDL_MOUSEMOTION, 161 * s, 131 * s);
        mouse(SDL_MOUSEBUTTONUP, 171 * s, 141 * s);
        pump(*h);
        // The exact list also proves that the right button's press and release left no entry.
        EXPECT_EQ(rec->log, (Log{"began 150,120", "moved 161,131", "ended 171,141"})) << "scale " << scale;
        // The window lives through both rounds, so the recorder is taken out or it would still lie
        // there in the next one.
        rec->removeFromSuperview();
    }
}

TEST_F(SdlWindowTest, TheWheelDragsOnlyTheScrollViewUnderThePointerAndNeverTouches) {
    auto a = std::make_shared<ScrollView>(Rect{0, 0, 400, 300});
    auto b = std::make_shared<ScrollView>(Rect{500, 0, 400, 300});
    for (auto &sv : {a, b}) {
        sv->setContentSize({400, 3000});
        driver.window()->addSubview(sv);
    }
    // Covers the whole content of the first view, so a touch made for the wheel's drag would land
    // here and be logged.
    auto rec = std::make_shared<TouchRecorder>(Rect{0, 0, 400, 3000});
    a->addSubview(rec);
    auto drags = std::make_shared<DragLog>();
    a->setDelegate(drags);
    auto h = open(1);
    ASSERT_TRUE(h);
    wheelAt(200, 150, -3); // down the wheel: the content moves up
    pump(*h);
    // Gives the deceleration time to come to rest. The offset stored below is later compared for
    // equality, which would fail if the view were still gliding.
    driver.advance(10);
    EXPECT_GT(a->contentOffset().y, 100);
    EXPECT_EQ(b->contentOffset().y, 0);
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty log.
    EXPECT_TRUE(rec->log.empty()) << rec->log.front();
    ASSERT_GE(drags->log.size(), 2u);
    EXPECT_EQ(drags->log[0], "willBeginDragging");
    EXPECT_EQ(drags->log[1], "didEndDragging decelerate");

    // Up the wheel over the other view moves that one only (it is at the top).
    const float aOffset = a->contentOffset().y;
    // The point lies in the second view, which spans x 500 to 900. A negative step raises the
    // offset, which has room to grow from 0.
    wheelAt(700, 150, -1);
    pump(*h);
    driver.advance(10);
    EXPECT_GT(b->contentOffset().y, 0);
    EXPECT_EQ(a->contentOffset().y, aOffset);
}

TEST_F(SdlWindowTest, TypedAndComposedTextReachTheFocusedField) {
    auto field = std::make_shared<TextField>(Rect{100, 100, 300, 40});
    driver.window()->addSubview(field);
    // The field needs the focus before the events are pumped, because text events name no target
    // of their own.
    ASSERT_TRUE(field->becomeFirstResponder());
    auto h = open(1);
    ASSERT_TRUE(h);
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    std::strcpy(e.edit.text, "zhong");
    push(e);
    pump(*h);
    // The composed text is held as marked text: the five letters of "zhong", not yet committed.
    EXPECT_EQ(field->markedTextRange().length, 5u);
    // The event is cleared before each new type, because the members of the union share memory and
    // old bytes would show through.
    e = SDL_Event{};
    e.type = SDL_TEXTINPUT;
    std::strcpy(e.text.text, "中文");
    push(e);
    pump(*h);
    EXPECT_EQ(field->text(), "中文");
    // Committing replaces the marked letters instead of adding to them, so no marked range
    // remains.
    EXPECT_EQ(field->markedTextRange().length, 0u);
    e = SDL_Event{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_BACKSPACE;
    push(e);
    e.key.keysym.sym = SDLK_a; // a plain key comes as text, never as itself
    push(e);
    pump(*h);
    // Backspace removes one whole character, not one of its three UTF-8 bytes, and the plain key
    // adds no "a".
    EXPECT_EQ(field->text(), "中");
}

TEST_F(SdlWindowTest, WindowEventsAreTheLifeCycleInThePlatformsOrder) {
    auto app = Application::sharedApplication();
    auto life = std::make_shared<LifeLog>();
    app->setDelegate(life);
    auto h = open(1);
    ASSERT_TRUE(h);
    // Events and calls do not pair one to one. Minimizing gives both resign and background, the
    // focus loss that follows it gives nothing, restoring gives only foreground, and active waits
    // for the focus to return.
    for (Uint8 ev : {SDL_WINDOWEVENT_FOCUS_LOST, SDL_WINDOWEVENT_FOCUS_GAINED, SDL_WINDOWEVENT_MINIMIZED,
                     SDL_WINDOWEVENT_FOCUS_LOST, SDL_WINDOWEVENT_RESTORED, SDL_WINDOWEVENT_FOCUS_GAINED})
        windowEvent(ev);
    pump(*h);
    EXPECT_EQ(life->log, (Log{"resign 1", "active 0", "resign 1", "background 2", "foreground 1", "active 0"}));
    EXPECT_EQ(app->applicationState(), kApplicationStateActive);
    windowEvent(SDL_WINDOWEVENT_CLOSE);
    // Called on the host directly because the result matters: false tells the loop that the window
    // was closed.
    EXPECT_FALSE(h->pump());
    EXPECT_TRUE(h->closed());
    // The state is still 0, so closing an active window ends the application without a resign
    // first.
    EXPECT_EQ(life->log.back(), "terminate 0");
}

// The window keeps no GL context of SDL's own on the main thread, where the
// video layers' EGL contexts are made current: whatever SDL's video driver.
TEST_F(SdlWindowTest, TheWindowLeavesTheMainThreadFreeForTheVideosContexts) {
    for (const char *videoDriver : {"dummy", "offscreen"}) {
        SCOPED_TRACE(videoDriver);
        setenv("SDL_VIDEODRIVER", videoDriver, 1);
        // Drops hints set by an earlier host, so the checks below see only what this open() sets.
        SDL_ResetHints();
        auto h = open(1);
        ASSERT_TRUE(h);
        ASSERT_TRUE(SDL_GetHint(SDL_HINT_RENDER_DRIVER));
        EXPECT_STREQ(SDL_GetHint(SDL_HINT_RENDER_DRIVER), "software");
        ASSERT_TRUE(SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION));
        EXPECT_STREQ(SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION), "0");
        auto ctx = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
        ASSERT_TRUE(ctx) << EAGLContext::lastError();
        EXPECT_TRUE(EAGLContext::setCurrentContext(ctx)) << EAGLContext::lastError();
        // Leaves no context current on this thread, so the next round starts as the first did.
        EAGLContext::setCurrentContext(nullptr);
    }
}

TEST_F(SdlWindowTest, TheIdleTimerHoldsTheScreenSaverOff) {
    auto h = open(1);
    ASSERT_TRUE(h);
    auto app = Application::sharedApplication();
    // The host carries the application's flag over to SDL while pumping, so each change of the
    // flag needs a pump before SDL's state can be checked.
    h->pump();
    EXPECT_TRUE(SDL_IsScreenSaverEnabled());
    app->setIdleTimerDisabled(true);
    h->pump();
    EXPECT_FALSE(SDL_IsScreenSaverEnabled());
    EXPECT_TRUE(h->screenSaverInhibited());
    app->setIdleTimerDisabled(false);
    h->pump();
    EXPECT_TRUE(SDL_IsScreenSaverEnabled());
}

TEST_F(SdlWindowTest, ThePictureReachesTheWindowOnlyWhenItChangedAtMost60TimesASecond) {
    auto box = std::make_shared<View>(Rect{10, 20, 100, 50});
    box->setBackgroundColor(Color::rgba(0, 0, 1, 1));
    driver.window()->addSubview(box);
    auto h = open(2);
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->presentIfChanged());
    EXPECT_FALSE(h->presentIfChanged()) << "nothing changed";
    box->setBackgroundColor(Color::rgba(0, 1, 0, 1));
    // The change is held back, not lost: the call after the clock has moved on shows it without
    // another change.
    EXPECT_FALSE(h->presentIfChanged()) << "within 1/60 s of the last frame";
    driver.advance(1.0 / 60);
    EXPECT_TRUE(h->presentIfChanged());
    // Four calls, two frames: the first picture and the green one.
    EXPECT_EQ(h->framesPresented(), 2u);
    // The box at scale 2: green at (2 x 60, 2 x 45), black outside it.
    SDL_Renderer *r = SDL_GetRenderer(h->sdlWindow());
    ASSERT_NE(r, nullptr);
    Uint32 px[1];
    // In pixels the box spans 20 to 220 across and 40 to 140 down, so 120,90 lies inside and
    // 300,300 outside.
    SDL_Rect in{120, 90, 1, 1}, out{300, 300, 1, 1};
    ASSERT_EQ(SDL_RenderReadPixels(r, &in, SDL_PIXELFORMAT_ARGB8888, px, 4), 0) << SDL_GetError();
    EXPECT_EQ(px[0], 0xFF00FF00u);
    ASSERT_EQ(SDL_RenderReadPixels(r, &out, SDL_PIXELFORMAT_ARGB8888, px, 4), 0);
    // The alpha byte is masked away, since only the colour has to be black.
    EXPECT_EQ(px[0] & 0x00FFFFFFu, 0u);
}

TEST_F(SdlWindowTest, TheLoopsStepDrawsOnlyWhatChangedAndOtherwiseLetsTheLoopSleep) {
    auto box = std::make_shared<View>(Rect{10, 20, 100, 50});
    box->setBackgroundColor(Color::rgba(0, 0, 1, 1));
    driver.window()->addSubview(box);
    auto h = open(1);
    ASSERT_TRUE(h);
    RunLoop &loop = RunLoop::main();
    const TimePoint start = loop.clock().now();
    h->tend(loop);
    EXPECT_EQ(h->framesPresented(), 1u);
    // Repeated steps with an unchanged picture must not add to the frame count.
    for (int i = 0; i < 3; ++i) h->tend(loop);
    EXPECT_EQ(h->framesPresented(), 1u) << "composed with nothing changed";
    TimePoint next;
    ASSERT_TRUE(loop.nextTimerDeadline(next));
    // A deadline 0.2 s or more away is over ten frame times, so an idle window does not wake the
    // loop at the frame rate.
    EXPECT_GE(next - start, seconds(0.2)) << "nothing changed, yet the loop is woken within a frame's time";

    // A change within 1/60 s of the last frame: drawn when that has passed.
    box->setBackgroundColor(Color::rgba(0, 1, 0, 1));
    h->tend(loop);
    EXPECT_EQ(h->framesPresented(), 1u);
    ASSERT_TRUE(loop.nextTimerDeadline(next));
    // The pending change pulls the deadline in from at least 0.2 s to the end of the frame's 1/60
    // s, with 1 ms allowed for rounding.
    EXPECT_LE(next - start, seconds(1.0 / 60 + 0.001)) << "the change waits for the next look";
    driver.advance(1.0 / 60);
    h->tend(loop);
    EXPECT_EQ(h->framesPresented(), 2u);
    h->tend(loop);
    EXPECT_EQ(h->framesPresented(), 2u);
}

// A picture of w x h pixels: a gradient whose phase moves with k, so that
// each frame differs from the one before at every pixel.
ImagePtr gradient(int w, int h, int k) {
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t *cr = cairo_create(s);
    cairo_pattern_t *p = cairo_pattern_create_linear(0, 0, w, h);
    // The remainders keep each colour part between 0 and 1. For k = 0 this stop is (0, 0.2, 1),
    // for k = 1 it is (1/7, 0.2, 0.8).
    cairo_pattern_add_color_stop_rgb(p, 0, (k % 7) / 7.0, 0.2, 1 - (k % 5) / 5.0);
    cairo_pattern_add_color_stop_rgb(p, 1, 1 - (k % 3) / 3.0, (k % 4) / 4.0, 0.5);
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_pattern_destroy(p);
    cairo_destroy(cr);
    // Ownership of the surface passes on here, so unlike the pattern and the context it is not
    // destroyed in this function.
    return std::make_shared<Image>(s, 1); // the image takes the surface
}

// Every pixel of the window as the host shows it, against a whole
// composition of the window now.
void expectWindowShowsAWholeComposition(SdlWindowHost &h, Window &window, double scale) {
    SDL_Renderer *r = SDL_GetRenderer(h.sdlWindow());
    ASSERT_NE(r, nullptr);
    // The caller owns this surface and destroys it after the comparison.
    cairo_surface_t *whole = composeWindow(window, scale);
    const int w = cairo_image_surface_get_width(whole), hh = cairo_image_surface_get_height(whole);
    std::vector<Uint32> shown(size_t(w) * hh);
    ASSERT_EQ(SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ARGB8888, shown.data(), w * 4), 0) << SDL_GetError();
    // Cairo may pad its rows, while the pixels read from SDL are packed at w * 4 bytes, so the two
    // are addressed with different row lengths.
    const int stride = cairo_image_surface_get_stride(whole);
    int differing = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < hh; ++y) {
        const auto *row = reinterpret_cast<const Uint32 *>(cairo_image_surface_get_data(whole) + size_t(y) * stride);
        // Alpha is set to full on both sides, so only colours are compared. The first differing
        // pixel is remembered for the message, the others are only counted.
        for (int x = 0; x < w; ++x)
            if ((row[x] | 0xFF000000u) != (shown[size_t(y) * w + x] | 0xFF000000u) && differing++ == 0) firstX = x, firstY = y;
    }
    cairo_surface_destroy(whole);
    EXPECT_EQ(differing, 0) << "first at " << firstX << "," << firstY;
}

// Each row builds the same scene, shows one whole frame, then changes the picture three times.
// After each change the window must equal a whole composition, and the count of partial frames
// tells which way the host took.
TEST_F(SdlWindowTest, AFrameWhereOnlyAPictureChangedComposesItsAreaToTheWholeCompositionsPixels) {
    const struct {
        const char *name;
        double scale;
        bool shadowNear;     // a shadowed view whose blur reaches the picture
        bool resized;        // the new picture has another size
        bool hidden;         // the picture's view is hidden
        bool animating;      // a view animation runs elsewhere
        bool partial;        // only the picture's area is composed
        bool presented;      // a frame is shown at all
    } rows[] = {
        {"the picture alone changes", 1, false, false, false, false, true, true},
        {"the same at scale 2", 2, false, false, false, false, true, true},
        {"a shadow falls near the picture", 1, true, false, false, false, false, true},
        {"a picture of another size", 1, false, true, false, false, false, true},
        {"a hidden picture", 1, false, false, true, false, false, false},
        {"an animation runs", 1, false, false, false, true, false, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        auto window = driver.window();
        // Goes through a copy of the list, because removing a view changes the window's own list
        // during the loop.
        for (const auto &v : std::vector<ViewPtr>(window->subviews())) v->removeFromSuperview();
        window->setBackgroundColor(Color::rgba(0.1f, 0.1f, 0.12f, 1));
        // The picture at a fractional place, a translucent rounded bar with
        // a border over its lower edge, a label across its right edge.
        auto video = std::make_shared<View>(Rect{100.5f, 80.25f, 500, 281});
        window->addSubview(video);
        auto bar = std::make_shared<View>(Rect{60, 320, 700, 60});
        bar->setBackgroundColor(Color::rgba(0.2f, 0.2f, 0.2f, 1));
        bar->setAlpha(0.7f);
        bar->layer().setCornerRadius(9);
        bar->layer().setBorderWidth(1.5f);
        bar->layer().setBorderColor(Color::rgba(1, 1, 1, 0.8f));
        window->addSubview(bar);
        auto label = std::make_shared<Label>(Rect{520, 120, 200, 40});
        label->setText("示例 Demo 00:00:10");
        label->setTextColor(Color::rgba(1, 1, 1, 1));
        window->addSubview(label);
        // The near place starts at x 580, inside the picture's right edge at 600.5; the far one
        // lies well clear of the picture and its blur.
        auto shadowed = std::make_shared<View>(row.shadowNear ? Rect{580, 200, 80, 80} : Rect{800, 600, 80, 80});
        shadowed->setBackgroundColor(Color::rgba(0.9f, 0.3f, 0.1f, 1));
        shadowed->layer().setShadowOpacity(0.8f);
        shadowed->layer().setShadowRadius(6);
        window->addSubview(shadowed);
        auto spinner = std::make_shared<View>(Rect{900, 40, 40, 40});
        spinner->setBackgroundColor(Color::rgba(0, 0.6f, 1, 1));
        window->addSubview(spinner);
        // The picture has one pixel for each pixel of its view: 500 x 281 at scale 1, 1000 x 562
        // at scale 2.
        const int pw = int(500 * row.scale), ph = int(281 * row.scale);
        video->layer().setContents(gradient(pw, ph, 0));

        auto h = open(row.scale);
        ASSERT_TRUE(h);
        ASSERT_TRUE(h->presentIfChanged());
        if (row.hidden) video->setHidden(true);
        if (row.animating) View::animateWithDuration(1, [&] { spinner->setAlpha(0.2f); });
        driver.advance(1.0 / 60);
        // Hiding the view or starting the animation changes more than the picture, so that change
        // gets its own frame here. The loop below then sees only new pictures, with the 1 s
        // animation still running.
        if (row.hidden || row.animating) ASSERT_TRUE(h->presentIfChanged());

        for (int k = 1; k <= 3; ++k) {
            // Only the first picture is half size, 250 x 140. The second returns to full size, so
            // the size changes twice, and the third is the first to match the one before it.
            video->layer().setContents(row.resized && k == 1 ? gradient(pw / 2, ph / 2, k) : gradient(pw, ph, k));
            driver.advance(1.0 / 60);
            EXPECT_EQ(h->presentIfChanged(), row.presented);
            // Compared after each step, or a later whole frame could paint over what a partial one
            // got wrong. A hidden picture shows no new frame, and the old one must still be right.
            expectWindowShowsAWholeComposition(*h, *window, row.scale);
        }
        // The opening whole frame is not counted as partial, so three picture changes give exactly
        // 3.
        if (row.partial) EXPECT_EQ(h->partialFrames(), 3u);
        else if (row.resized) EXPECT_EQ(h->partialFrames(), 1u) << "only the third picture has the second's size";
        else EXPECT_EQ(h->partialFrames(), 0u);
    }
}

} // namespace
