/*
 * Drives the UI layer without a display by feeding made-up touches, text and application events to
 * one window while time moves on a manual clock. Every gesture breaks down into touch batches that
 * go through send, which notes where the fingers are, hands the batch to the window and drains the
 * main loop. Between batches, advance steps the clock from one timer deadline to the next, so
 * timers, animations and recognizers see time pass as they would live. The constructor puts the
 * driver's own clock on the shared main loop and the destructor takes it off again, so the
 * driver's lifetime frames all of this.
 */
#include "platform/ui/driver.h"

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/foundation/perform.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/animation_internal.h"
#include "platform/ui/button.h"
#include "platform/ui/gesture.h"
#include "platform/ui/slider.h"
#include "platform/ui/touch_internal.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/progress_ring_view.h"
#include "platform/ui/progress_view.h"
#include "platform/ui/screen.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/text_input.h"
#include "platform/ui/web_view.h"
#include "platform/ui/toolbar.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/popover_controller.h"
#include "platform/ui/ui_models.h"

namespace platform {

// The once flag also makes a second caller wait until the first has finished, so no one goes on
// with a half-filled registry.
void registerUiClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerGfxClasses();
        Class::registerClass<Layer>();
        Class::registerClass<ShapeLayer>();
        Class::registerClass<View>();
        Class::registerClass<Window>();
        Class::registerClass<Label>();
        Class::registerClass<ImageView>();
        Class::registerClass<ActivityIndicatorView>();
        Class::registerClass<ProgressView>();
        Class::registerClass<Toolbar>();
        Class::registerClass<ProgressRingView>();
        Class::registerClass(Screen::staticClass());
        Class::registerClass<Responder>();
        Class::registerClass<Control>();
        Class::registerClass<Button>();
        Class::registerClass<Slider>();
        Class::registerClass<Switch>();
        Class::registerClass<TapGestureRecognizer>();
        Class::registerClass<PanGestureRecognizer>();
        Class::registerClass<PinchGestureRecognizer>();
        Class::registerClass<SwipeGestureRecognizer>();
        Class::registerClass<LongPressGestureRecognizer>();
        Class::registerClass<BasicAnimation>();
        Class::registerClass<KeyframeAnimation>();
        Class::registerClass<AnimationGroup>();
        Class::registerClass<Transition>();
        Class::registerClass(AlertView::staticClass());
        Class::registerClass(Application::staticClass());
        Class::registerClass(PopoverController::staticClass());
        Class::registerClass<PopoverContainerView>();
        Class::registerClass<BarButtonItem>();
        Class::registerClass<NavigationItem>();
        Class::registerClass<ViewController>();
        Class::registerClass(NavigationController::staticClass());
        Class::registerClass<ScrollView>();
        Class::registerClass<TableView>();
        Class::registerClass<TableViewCell>();
        Class::registerClass<TableViewController>();
        Class::registerClass<WebView>();
        Class::registerClass<TextField>();
        Class::registerClass<TextView>();
        // The search bar comes with its own factory, which builds it through make with a 320 x 44
        // frame and returns it as an Object pointer.
        Class::registerClass(SearchBar::staticClass(),
                             [] { return std::static_pointer_cast<Object>(SearchBar::make(Rect{0, 0, 320, 44})); });
        Class::registerClass<NavigationBar>();
        Class::registerClass<TabBarItem>();
        Class::registerClass<TabBarButton>();
        Class::registerClass<TabBar>();
        Class::registerClass<TabBarController>();
    });
}

namespace {
// The live driver, or null. The constructor sets it and the destructor clears it; it has no lock,
// because drivers are made on the main thread.
Driver *g_driver = nullptr;
}

// The order matters: the classes are registered before the application is reset and the window is
// built, and the virtual clock is in place before the window exists, so nothing the window
// schedules gets a real-time deadline.
Driver::Driver() {
    checkMainThread("Driver::Driver");
    // Two drivers would fight over the one main loop: the second would replace the first one's
    // clock, and whichever died first would put the system clock back under the other. The process
    // stops instead.
    if (g_driver) {
        std::fprintf(stderr, "platform::Driver: only one driver at a time\n");
        std::abort();
    }
    g_driver = this;
    registerUiClasses();
    // Every test starts from a freshly launched application.
    Application::sharedApplication()->reset();
    // The loop reads its time from this member, so the destructor has to put the system clock back
    // before the member goes away.
    RunLoop::main().setClock(clock_);
    // The landscape screen: the larger side is the width.
    const Rect sb = Screen::mainScreen()->bounds();
    // A screen reported as 768 x 1024 gives a 1024 x 768 window, and so does one already reported
    // in landscape.
    window_ = std::make_shared<Window>(Rect{0, 0, std::max(sb.width(), sb.height()), std::min(sb.width(), sb.height())});
    window_->makeKeyAndVisible();
}

// Touches and animations are dropped while the window still exists, then the window, then the
// queued work, and only then the clock. The first responder is resigned through the base-class
// version by name, which skips a subclass's override, so a field cannot refuse or run its own
// end-of-editing code here.
Driver::~Driver() {
    TouchDispatcher::shared().reset();
    // Animations left running end untold (their completions may hold what
    // the test has already let go).
    dropAllAnimations();
    // Only the driver's reference goes; a window held elsewhere lives on. Work that is queued as
    // the views go down is still caught by the cancelling that follows.
    window_.reset();
    // Work left on the virtual clock never runs: its deadlines mean nothing
    // on the real one.
    cancelAllPerformRequests();
    RunLoop::main().cancelAllTimers();
    RunLoop::main().setClock(Clock::system());
    // The next test starts without a first responder or a keyboard.
    if (auto r = Responder::firstResponder()) r->Responder::resignFirstResponder();
    resetKeyboard();
    g_driver = nullptr;
}

// A null window is ignored, so there is still a window to send input to. Fingers already down stay
// recorded and their next events go to the new window.
void Driver::useWindow(std::shared_ptr<Window> w) {
    if (w) window_ = std::move(w);
}

bool Driver::runUntilIdle(double limit) {
    RunLoop &loop = RunLoop::main();
    // The limit counts real time, since the virtual clock stands still while the loop drains and
    // would never reach it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(limit));
    for (;;) {
        // Tells whether this pass ran main-loop work; only a pass that ran none can lead to the
        // idle check.
        bool ran = false;
        // Work that never lets up (a video's frames on a loaded machine, a
        // block that posts itself again) ends the run at the limit too.
        while (loop.runOnce()) {
            ran = true;
            if (std::chrono::steady_clock::now() >= end) return false;
        }
        // Idle means both that the main loop had nothing to run and that no global-queue block is
        // pending. A block can post to the main loop after the loop was found empty but before the
        // count was read, hence one more try.
        if (!ran && dispatchPendingCount() == 0) {
            // Work may have been posted as the last block finished.
            if (!loop.runOnce()) break;
            // That last try did run something, which may have posted more work, so the whole check
            // starts again.
            continue;
        }
        // The check inside the inner loop is not reached when the main loop is empty, so a long
        // global-queue block is held to the limit here.
        if (std::chrono::steady_clock::now() >= end) return false;
        // Global-queue blocks are running: sleep on the loop's wake-up for the
        // main-loop work they post.
        if (!ran) loop.runOnce(std::chrono::milliseconds(5));
    }
    // Layout happens only once all is idle, so after a false return frames may be out of date.
    // Work that layout itself posts stays queued until the next run.
    if (window_) window_->layoutIfNeeded();
    return true;
}

// For example, from time 5, advance(1) with timers due at 5.3 and 5.8 stops at 5.3, drains, stops
// at 5.8, drains, and ends at 6. A timer started at 5.3 with a delay of 0.3 fires at 5.6 within
// the same call.
void Driver::advance(double s) {
    // The target is fixed before anything runs, so the clock moves by s in total however many
    // timers fire. A negative s counts as zero.
    const TimePoint target = clock_.now() + seconds(std::max(0.0, s));
    runUntilIdle();
    // Each timer fires at its own time, in deadline order.
    for (int guard = 0; guard < 1000000; ++guard) {
        TimePoint next;
        // A timer due exactly at the target still fires. The loop's guard stops a timer that keeps
        // re-arming itself with no delay from holding the call forever.
        if (!RunLoop::main().nextTimerDeadline(next) || next > target) break;
        // An overdue deadline leaves the clock where it is, so time does not run backwards.
        if (next > clock_.now()) clock_.advance(next - clock_.now());
        runUntilIdle();
    }
    // Covers the stretch after the last timer, 0.2 s in the example above, or the whole way when
    // no timer was due.
    if (target > clock_.now()) clock_.advance(target - clock_.now());
    runUntilIdle();
}

// ---- touches ---------------------------------------------------------------------------

void Driver::send(const std::vector<TouchInput> &inputs) {
    // Positions are noted before the window handles the batch, and lifted or cancelled fingers are
    // forgotten. The batch reaches the window in one call, so fingers that move together arrive
    // together.
    for (const TouchInput &in : inputs) {
        if (in.phase == TouchPhase::Ended || in.phase == TouchPhase::Cancelled) fingers_.erase(in.id);
        else fingers_[in.id] = in.location;
    }
    window_->handleTouches(inputs);
    runUntilIdle();
}

void Driver::touchDown(int id, Point p) { send({{id, TouchPhase::Began, p}}); }
void Driver::touchMove(int id, Point p) { send({{id, TouchPhase::Moved, p}}); }

// A finger last at (10, 10) and lifted at (50, 10) sends a move to (50, 10) and then the end. An
// unknown finger, or one already there, sends the end alone.
void Driver::touchUp(int id, Point p) {
    auto it = fingers_.find(id);
    if (it != fingers_.end() && it->second != p) touchMove(id, p);
    send({{id, TouchPhase::Ended, p}});
}

// The cancel carries the finger's last known position, or a default point when the id is not down.
void Driver::touchCancel(int id) {
    auto it = fingers_.find(id);
    send({{id, TouchPhase::Cancelled, it == fingers_.end() ? Point{} : it->second}});
}

// Ids made here count up from 1000 and are not reused, so they stay clear of small ids that a
// caller picks for touchDown.
void Driver::tap(Point p) {
    const int id = nextFinger_++;
    touchDown(id, p);
    advance(0.1);
    touchUp(id, p);
}

// The second touch-down comes 0.2 s after the first: 0.1 s of holding and 0.1 s between the taps.
void Driver::doubleTap(Point p) {
    tap(p);
    advance(0.1);
    tap(p);
}

// A release point away from p makes touchUp send one move before the lift, after the full holding
// time has passed.
void Driver::longPress(Point p, double seconds, std::optional<Point> release) {
    const int id = nextFinger_++;
    touchDown(id, p);
    advance(seconds);
    touchUp(id, release.value_or(p));
}

void Driver::drag(Point from, Point to, double seconds, int steps, bool release) {
    const int id = nextFinger_++;
    // At least one step, which also keeps the division by steps below from dividing by zero.
    steps = std::max(1, steps);
    touchDown(id, from);
    for (int i = 1; i <= steps; ++i) {
        // Time passes before each move. With the defaults, a drag of 100 pt makes ten moves of 10
        // pt, each 0.03 s after the one before.
        advance(seconds / steps);
        const float f = static_cast<float>(i) / steps;
        touchMove(id, {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
    }
    // The last step has f = 1, so the finger is already at the end point; touchUp adds a move only
    // if rounding left a difference. Without release the finger stays down.
    if (release) touchUp(id, to);
}

void Driver::swipe(Point p, unsigned direction, int fingers) {
    fingers = std::clamp(fingers, 1, 4);
    Point d{0, 0};
    // With several direction bits set, the first match in the order right, left, up, down wins.
    // With none of them the fingers go down and up without moving.
    if (direction & kSwipeDirectionRight) d = {100, 0};
    else if (direction & kSwipeDirectionLeft) d = {-100, 0};
    else if (direction & kSwipeDirectionUp) d = {0, -100};
    else if (direction & kSwipeDirectionDown) d = {0, 100};
    // The fingers sit side by side across the direction.
    const Point across = d.x != 0 ? Point{0, 20} : Point{20, 0};
    std::vector<int> ids;
    std::vector<Point> starts;
    for (int i = 0; i < fingers; ++i) {
        // Centres the row of fingers on p: two fingers get -0.5 and 0.5, so they sit 10 pt to
        // either side, and three get -1, 0 and 1, so they sit at -20, 0 and 20 pt.
        const float k = i - (fingers - 1) / 2.0f;
        ids.push_back(nextFinger_++);
        starts.push_back({p.x + across.x * k, p.y + across.y * k});
    }
    auto batch = [&](TouchPhase phase, float f) {
        std::vector<TouchInput> in;
        for (int i = 0; i < fingers; ++i) in.push_back({ids[i], phase, {starts[i].x + d.x * f, starts[i].y + d.y * f}});
        send(in);
    };
    batch(TouchPhase::Began, 0);
    // Five moves of 20 pt, 0.02 s apart, make about 1000 pt per second. The lift follows the last
    // move with no time between, so the fingers do not come to rest first.
    for (int step = 1; step <= 5; ++step) {
        advance(0.02);
        batch(TouchPhase::Moved, step / 5.0f);
    }
    batch(TouchPhase::Ended, 1);
}

// Each finger stays half the distance from the centre. Going from 100 to 200 around x = 500, they
// start at 450 and 550 and end at 400 and 600, in six moves 0.05 s apart.
void Driver::pinch(Point c, CGFloat from, CGFloat to) {
    const int a = nextFinger_++, b = nextFinger_++;
    auto batch = [&](TouchPhase phase, CGFloat dist) {
        send({{a, phase, {c.x - dist / 2, c.y}}, {b, phase, {c.x + dist / 2, c.y}}});
    };
    batch(TouchPhase::Began, from);
    for (int step = 1; step <= 6; ++step) {
        advance(0.05);
        batch(TouchPhase::Moved, from + (to - from) * step / 6);
    }
    batch(TouchPhase::Ended, to);
}

// Climbs from the view under the point, passing over scroll views that are disabled or do not
// scroll along the wheel's axis. A vertical wheel over a sideways strip in a vertical list
// therefore moves the list.
bool Driver::wheel(Point p, CGFloat dx, CGFloat dy) {
    for (ViewPtr v = window_->hitTest(p, nullptr); v; v = v->superview()) {
        auto sv = std::dynamic_pointer_cast<ScrollView>(v);
        if (!sv || !sv->isScrollEnabled()) continue;
        if ((dx != 0 && sv->scrollsHorizontally()) || (dy != 0 && sv->scrollsVertically())) {
            // The part along an axis this view does not scroll is dropped; it is not handed on to
            // an outer scroll view.
            sv->wheel(sv->scrollsHorizontally() ? dx : 0, sv->scrollsVertically() ? dy : 0);
            runUntilIdle();
            return true;
        }
    }
    return false;
}

namespace {

// The UTF-8 characters of a text, one string each.
std::vector<std::string> characters(const std::string &s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size();) {
        // The first byte gives the length, so the bytes C3 A9 become one string of two bytes. A
        // stray continuation byte counts as a character of its own, and a sequence cut off at the
        // end yields the bytes that are left.
        size_t n = 1;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0xF0) n = 4;
        else if (c >= 0xE0) n = 3;
        else if (c >= 0xC0) n = 2;
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

} // namespace

bool Driver::type(const std::string &text) {
    for (const std::string &c : characters(text)) {
        // Looked up again for each character, because handling the last one may have moved or
        // ended the editing. On a false return the characters before it have already been typed.
        TextInput *in = currentTextInput();
        if (!in) return false;
        in->insertText(c);
        runUntilIdle();
    }
    return true;
}

// The plain pointer is used only before the loop drains, since the work that then runs may end the
// editing.
bool Driver::paste(const std::string &text) {
    TextInput *in = currentTextInput();
    if (!in) return false;
    in->insertText(text);
    runUntilIdle();
    return true;
}

bool Driver::compose(const std::string &marked) {
    TextInput *in = currentTextInput();
    if (!in) return false;
    in->setMarkedText(marked);
    runUntilIdle();
    return true;
}

// Takes the same way as paste, so what becomes of the marked text is up to the input's insertText.
bool Driver::commitComposition(const std::string &text) { return paste(text); }

bool Driver::pressReturn() {
    TextInput *in = currentTextInput();
    if (!in) return false;
    in->pressReturn();
    runUntilIdle();
    return true;
}

bool Driver::backspace() {
    TextInput *in = currentTextInput();
    if (!in) return false;
    in->deleteBackward();
    runUntilIdle();
    return true;
}

// Works only for a text field that has a clear button. It taps the button's centre, so the touch
// takes the normal way through the window; true means the tap was sent.
bool Driver::clearText() {
    auto field = std::dynamic_pointer_cast<TextField>(Responder::firstResponder());
    if (!field || !field->clearButton()) return false;
    tap(*field->clearButton());
    return true;
}

Point Driver::centerOf(const View &view) const {
    const Rect r = frameInWindow(view);
    return {r.midX(), r.midY()};
}

// With tags 1 and 5, finds tag 1 from the start view and then tag 5 from that result. A missing
// step gives null, and an empty list gives the start view itself.
ViewPtr Driver::viewWithTagPath(std::initializer_list<int64_t> tags, const ViewPtr &from) const {
    ViewPtr v = from ? from : window_;
    for (int64_t t : tags) {
        if (!v) return nullptr;
        v = v->viewWithTag(t);
    }
    return v;
}

namespace {
// Tests the start view too, and puts a parent before its subviews.
template <class Pred> void collect(const ViewPtr &v, Pred pred, std::vector<ViewPtr> &out) {
    if (!v) return;
    if (pred(*v)) out.push_back(v);
    for (const auto &s : v->subviews()) collect(s, pred, out);
}
} // namespace

std::vector<ViewPtr> Driver::viewsOfClass(const std::string &name, const ViewPtr &from) const {
    std::vector<ViewPtr> out;
    collect(from ? from : std::static_pointer_cast<View>(window_),
            [&](const View &v) { return v.objClass().name() == name; }, out);
    return out;
}

std::vector<ViewPtr> Driver::viewsKindOf(const Class &cls, const ViewPtr &from) const {
    std::vector<ViewPtr> out;
    collect(from ? from : std::static_pointer_cast<View>(window_), [&](const View &v) { return v.isKindOf(cls); },
            out);
    return out;
}

// Starts from the bounds, which are in the view's own coordinates; the frame is in the superview's
// and would be shifted twice. The null target stands for the window.
Rect Driver::frameInWindow(const View &view) const { return view.convertRectTo(view.bounds(), nullptr); }

namespace {
// Label text is written as it is, so a text with line breaks spreads over several lines of the
// dump.
void dump(const View &v, int depth, std::ostringstream &out) {
    out << std::string(static_cast<size_t>(depth) * 2, ' ') << v.objClass().name() << ' ' << describe(v.frame());
    if (v.tag()) out << " tag=" << v.tag();
    if (v.isHidden()) out << " hidden";
    if (v.alpha() < 1) out << " alpha=" << v.alpha();
    if (auto *l = dynamic_cast<const Label *>(&v); l && !l->text().empty()) out << " text=\"" << l->text() << '"';
    out << '\n';
    for (const auto &s : v.subviews()) dump(*s, depth + 1, out);
}
} // namespace

std::vector<std::shared_ptr<ViewController>> Driver::presentationChain() const {
    std::vector<std::shared_ptr<ViewController>> chain;
    for (auto vc = window_->rootViewController(); vc; vc = vc->presentedViewController()) chain.push_back(vc);
    return chain;
}

std::shared_ptr<AlertView> Driver::alertVisible() const {
    auto alerts = visibleAlerts();
    return alerts.empty() ? nullptr : alerts.back();
}

bool Driver::tapOutsidePopover() {
    const auto &level = window_->level(Window::Level::Popovers);
    // Later subviews lie in front, so the last container found is the topmost popover.
    std::shared_ptr<View> top;
    for (const auto &v : level->subviews())
        if (v->isKindOf(PopoverContainerView::staticClass())) top = v;
    if (!top || level->isHidden()) return false;
    const Rect f = frameInWindow(*top), b = window_->bounds();
    // Tries points 2 pt in from each corner, top ones first, and taps the first one outside the
    // popover's frame. A popover that covers all four gets no tap and the result is false.
    for (Point p : {Point{2, 2}, Point{b.size.width - 2, 2}, Point{2, b.size.height - 2},
                    Point{b.size.width - 2, b.size.height - 2}})
        if (!f.contains(p)) {
            tap(p);
            return true;
        }
    return false;
}

bool Driver::tapAlertButton(int64_t index) {
    auto alert = alertVisible();
    if (!alert || index < 0 || index >= static_cast<int64_t>(alert->buttons().size())) return false;
    // The tap aims at the button's centre in the window, so the button needs its final frame
    // first.
    alert->layoutIfNeeded();
    tap(*alert->buttons()[static_cast<size_t>(index)]);
    // Lets the dismissal play out on the virtual clock before returning, so a following call does
    // not meet an alert that is still going away.
    advance(kAlertDismissDuration);
    return true;
}

namespace {
void collectStacks(const std::shared_ptr<ViewController> &vc,
                   std::vector<std::vector<std::shared_ptr<ViewController>>> &out) {
    if (!vc) return;
    if (auto nav = std::dynamic_pointer_cast<NavigationController>(vc)) {
        // The stack is recorded before going deeper, so an outer one comes ahead of those nested
        // in it. The list is a copy that later pushes and pops do not change.
        out.push_back(nav->viewControllers());
        collectStacks(nav->topViewController(), out);
    } else if (auto tabs = std::dynamic_pointer_cast<TabBarController>(vc)) {
        collectStacks(tabs->selectedViewController(), out);
    }
    for (const auto &child : vc->childViewControllers()) collectStacks(child, out);
}
} // namespace

std::vector<std::vector<std::shared_ptr<ViewController>>> Driver::navigationStacks() const {
    std::vector<std::vector<std::shared_ptr<ViewController>>> stacks;
    for (const auto &vc : presentationChain()) collectStacks(vc, stacks);
    return stacks;
}

// This and the system events below drain the loop without moving the clock: blocks that the
// handlers post have run on return, while timers they start with a delay wait for advance.
void Driver::memoryWarning() {
    Application::sharedApplication()->receiveMemoryWarning();
    runUntilIdle();
}
void Driver::resignActive() {
    Application::sharedApplication()->resignActive();
    runUntilIdle();
}
void Driver::enterBackground() {
    Application::sharedApplication()->enterBackground();
    runUntilIdle();
}
void Driver::enterForeground() {
    Application::sharedApplication()->enterForeground();
    runUntilIdle();
}
void Driver::becomeActive() {
    Application::sharedApplication()->becomeActive();
    runUntilIdle();
}
void Driver::terminate() {
    Application::sharedApplication()->terminate();
    runUntilIdle();
}
void Driver::expireBackgroundTasks() {
    Application::sharedApplication()->expireBackgroundTasks();
    runUntilIdle();
}

std::string Driver::dumpTree(const View *from) const {
    std::ostringstream out;
    dump(from ? *from : *window_, 0, out);
    return out.str();
}

ImagePtr Driver::snapshot(SnapshotState state) {
    const CGFloat scale = Screen::mainScreen()->scale();
    window_->layoutIfNeeded();
    const Rect b = window_->bounds();
    // Sizes are in pixels and rounded up, so a part pixel at the edge is kept: 1024 x 768 pt at
    // scale 2 gives 2048 x 1536.
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(b.width() * scale)),
                                                    static_cast<int>(std::ceil(b.height() * scale)));
    {
        // The inner scope ends the drawing context before the surface is flushed and handed to the
        // image.
        GraphicsContext ctx(s, scale);
        // A new surface is transparent; the black fill shows wherever the window's layers leave it
        // uncovered.
        ctx.setFillColor(Color::blackColor());
        ctx.fillRect(b);
        ctx.translateCTM(-b.minX(), -b.minY());
        renderLayerTree(window_->layer(), ctx, state);
    }
    // Cairo may hold back drawing, so it is flushed before the pixels are read directly.
    cairo_surface_flush(s);
    return std::make_shared<Image>(s, scale);
}

ImagePtr Driver::snapshot(View &view, SnapshotState state) {
    return snapshotView(view, state, Screen::mainScreen()->scale());
}

bool Driver::writePng(const Image &image, const std::string &path) {
    const Bytes png = image.pngRepresentation();
    // Checked before the file is opened, so a picture that cannot be encoded leaves an existing
    // file as it was.
    if (png.empty()) return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(png.data()), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(out);
}

// Turns points into pixels: at scale 2, (10.5, 3) is pixel (21, 6). Rounding down with floor keeps
// a point just left of the picture at -1, where a plain cast would pull it to 0.
Image::Pixel Driver::pixelAt(const Image &image, Point p) {
    return image.pixelAt(static_cast<int>(std::floor(p.x * image.scale())),
                         static_cast<int>(std::floor(p.y * image.scale())));
}

} // namespace platform
