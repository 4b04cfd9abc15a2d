/*
 * Keeps the list of screens and the order of windows. The main screen reads its geometry from the
 * current device on every call, while external screens hold their own size, scale and modes and
 * stay in a mutex-guarded list until disconnected. Windows share a key-window pointer and a
 * history of earlier key windows; both are non-owning, so a dying window has to be taken out of
 * them. A window also keeps its popover and alert layers above its ordinary subviews.
 */
#include <algorithm>
#include <mutex>

#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/strings.h"
#include "platform/ui/screen.h"
#include "platform/ui/touch_internal.h"
#include "platform/ui/ui_models.h"
#include "platform/ui/window.h"

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(Screen, "UIScreen", Object)
PLATFORM_DEFINE_CLASS_NAMED(Window, "UIWindow", View)
PLATFORM_DEFINE_CLASS_NAMED(ScreenMode, "UIScreenMode", Object)

// ---- screens ----------------------------------------------------------------

namespace {
std::mutex g_screenMutex;
std::vector<std::shared_ptr<Screen>> g_external;
} // namespace

std::shared_ptr<Screen> Screen::mainScreen() {
    static std::shared_ptr<Screen> s = std::make_shared<Screen>(true, Size{}, 1);
    return s;
}

std::vector<std::shared_ptr<Screen>> Screen::screens() {
    std::vector<std::shared_ptr<Screen>> out{mainScreen()};
    std::lock_guard<std::mutex> lock(g_screenMutex);
    out.insert(out.end(), g_external.begin(), g_external.end());
    return out;
}

Rect Screen::bounds() const {
    if (!main_) return {0, 0, size_.width, size_.height};
    const ScreenFacts f = Device::current().screen();
    const CGFloat w = static_cast<CGFloat>(f.width), h = static_cast<CGFloat>(f.height);
    // Below 8.0 the shorter side becomes the width: a device reporting 1024 by 768 gives 768 by
    // 1024.
    if (floatValue(Device::current().systemVersion()) < 8.0f)
        return {0, 0, std::min(w, h), std::max(w, h)}; // portrait, as the older systems report it
    return {0, 0, w, h};
}

CGFloat Screen::scale() const {
    return main_ ? static_cast<CGFloat>(Device::current().screen().scale) : scale_;
}

Size Screen::currentModeSize() const {
    const Rect b = bounds();
    const CGFloat s = scale();
    return {b.width() * s, b.height() * s};
}

std::vector<std::shared_ptr<ScreenMode>> Screen::availableModes() const {
    if (main_) return {currentMode()};
    return modes_;
}

std::shared_ptr<ScreenMode> Screen::currentMode() const {
    // A new object per call, so two results for the main screen differ when compared as pointers.
    if (main_) return std::make_shared<ScreenMode>(currentModeSize());
    return current_;
}

void Screen::setCurrentMode(const std::shared_ptr<ScreenMode> &mode) {
    // Modes are matched by pointer: a mode of equal size made elsewhere is ignored.
    if (main_ || std::find(modes_.begin(), modes_.end(), mode) == modes_.end()) return;
    current_ = mode;
    // Modes are in pixels, size_ in points: 1920 by 1080 at scale 2 gives 960 by 540.
    size_ = {mode->size().width / scale_, mode->size().height / scale_};
}

std::shared_ptr<Screen> Screen::connectExternal(Size size, CGFloat scale, const std::vector<Size> &modes) {
    auto s = std::make_shared<Screen>(false, size, scale > 0 ? scale : 1);
    if (modes.empty()) s->modes_.push_back(std::make_shared<ScreenMode>(Size{size.width * s->scale_, size.height * s->scale_}));
    for (const Size &m : modes) s->modes_.push_back(std::make_shared<ScreenMode>(m));
    // This also recomputes size_, so when modes are given the first of them, not the size
    // argument, decides the bounds.
    s->setCurrentMode(s->modes_.front());
    {
        // The lock ends before the notification is posted: an observer that calls screens() takes
        // the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(g_screenMutex);
        g_external.push_back(s);
    }
    NotificationCenter::defaultCenter().post("UIScreenDidConnectNotification", ObjectPtr(s), Value(s));
    return s;
}

void Screen::disconnect(const std::shared_ptr<Screen> &screen) {
    {
        std::lock_guard<std::mutex> lock(g_screenMutex);
        auto it = std::find(g_external.begin(), g_external.end(), screen);
        // A screen that is not in the list, such as the main one or one already disconnected,
        // posts nothing.
        if (it == g_external.end()) return;
        g_external.erase(it);
    }
    NotificationCenter::defaultCenter().post("UIScreenDidDisconnectNotification", ObjectPtr(screen), Value(screen));
}

// ---- windows ----------------------------------------------------------------

std::shared_ptr<Screen> Window::screen() const { return screen_ ? screen_ : Screen::mainScreen(); }

namespace {
Window *g_keyWindow = nullptr;
// The windows that were key before the key one, oldest first: a key window
// that goes hands the key back to the last of them still alive.
std::vector<Window *> g_previousKeyWindows;

void forgetPreviousKeyWindow(Window *w) {
    g_previousKeyWindows.erase(std::remove(g_previousKeyWindows.begin(), g_previousKeyWindows.end(), w),
                               g_previousKeyWindows.end());
}
} // namespace

Window::Window() : Window(Rect{}) {}

Window::Window(const Rect &frame) : View(frame) { window_ = this; }

Window::~Window() {
    // The dying window leaves the history first, so the entry taken below is another window. With
    // A, B and C made key in turn, destroying C makes B key and leaves A in the history.
    forgetPreviousKeyWindow(this);
    if (g_keyWindow == this) {
        g_keyWindow = nullptr;
        if (!g_previousKeyWindows.empty()) {
            g_keyWindow = g_previousKeyWindows.back();
            g_previousKeyWindows.pop_back();
        }
    }
    // Views still in the tree outlive the window only when held elsewhere.
    for (const auto &s : subviews()) s->moveToWindow(nullptr);
}

void Window::setRootViewController(std::shared_ptr<ViewController> vc) {
    checkMainThread("Window::setRootViewController");
    // The old view is removed only if it still sits directly in this window and the new controller
    // does not bring the same view.
    if (root_ && root_->view() && root_->view()->superview().get() == this && (!vc || vc->view() != root_->view()))
        root_->view()->removeFromSuperview();
    root_ = std::move(vc);
    if (root_ && root_->view()) {
        root_->view()->setFrame(bounds());
        // Index 0 puts the root view beneath the other subviews.
        insertSubview(root_->view(), 0);
    }
}

namespace {
// Returns the number of subviews when child is absent, which leaves a minimum taken with a valid
// index unchanged.
size_t indexOf(const View &parent, const View *child) {
    const auto &subs = parent.subviews();
    for (size_t i = 0; i < subs.size(); ++i)
        if (subs[i].get() == child) return i;
    return subs.size();
}
} // namespace

// Creates the layer on first use, hidden; updateLevel shows it once it has subviews, so call that
// after adding or removing content.
const std::shared_ptr<View> &Window::level(Level l) {
    auto &v = levels_[static_cast<int>(l)];
    if (!v) {
        v = std::make_shared<View>(bounds());
        v->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
        v->setHidden(true);
        // Alerts above popovers, both above everything else.
        size_t at = subviews().size();
        if (l == Level::Popovers && levels_[1]) at = std::min(at, indexOf(*this, levels_[1].get()));
        View::insertSubview(v, at);
    }
    return v;
}

void Window::updateLevel(Level l) {
    if (auto &v = levels_[static_cast<int>(l)]) v->setHidden(v->subviews().empty());
}

void Window::insertSubview(const std::shared_ptr<View> &view, size_t index) {
    // Ordinary views are held below the layers: with two views under both layers, a request for
    // index 4 becomes 2. The layers themselves are exempt.
    if (view != levels_[0] && view != levels_[1])
        for (const auto &lv : levels_)
            if (lv && lv->superview().get() == this) index = std::min(index, indexOf(*this, lv.get()));
    View::insertSubview(view, index);
}

void Window::makeKeyAndVisible() {
    if (g_keyWindow != this) {
        // Removing this window first keeps it from being listed twice. Making A, B and then A key
        // leaves only B in the history.
        forgetPreviousKeyWindow(this);
        if (g_keyWindow) g_previousKeyWindows.push_back(g_keyWindow);
        g_keyWindow = this;
    }
    setHidden(false);
}

Window *Window::keyWindow() { return g_keyWindow; }

void Window::handleTouches(const std::vector<TouchInput> &inputs) {
    checkMainThread("Window::handleTouches");
    TouchDispatcher::shared().handle(*this, inputs);
}

} // namespace platform
