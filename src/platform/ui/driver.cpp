#include "platform/ui/driver.h"

#include <cairo.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/foundation/perform.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/progress_ring_view.h"
#include "platform/ui/progress_view.h"
#include "platform/ui/screen.h"
#include "platform/ui/toolbar.h"
#include "platform/ui/ui_models.h"

namespace platform {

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
        Class::registerClass<Button>();
        Class::registerClass(AlertView::staticClass());
        Class::registerClass<BarButtonItem>();
        Class::registerClass<NavigationItem>();
        Class::registerClass<ViewController>();
        Class::registerClass(NavigationController::staticClass());
    });
}

namespace {
Driver *g_driver = nullptr;
}

Driver::Driver() {
    checkMainThread("Driver::Driver");
    if (g_driver) {
        std::fprintf(stderr, "platform::Driver: only one driver at a time\n");
        std::abort();
    }
    g_driver = this;
    registerUiClasses();
    RunLoop::main().setClock(clock_);
    // The landscape screen: the larger side is the width.
    const Rect sb = Screen::mainScreen()->bounds();
    window_ = std::make_shared<Window>(Rect{0, 0, std::max(sb.width(), sb.height()), std::min(sb.width(), sb.height())});
    window_->makeKeyAndVisible();
}

Driver::~Driver() {
    window_.reset();
    // Work left on the virtual clock never runs: its deadlines mean nothing
    // on the real one.
    cancelAllPerformRequests();
    RunLoop::main().cancelAllTimers();
    RunLoop::main().setClock(Clock::system());
    g_driver = nullptr;
}

bool Driver::runUntilIdle(double limit) {
    RunLoop &loop = RunLoop::main();
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(limit));
    for (;;) {
        bool ran = false;
        while (loop.runOnce()) ran = true;
        if (!ran && dispatchPendingCount() == 0) {
            // Work may have been posted as the last block finished.
            if (!loop.runOnce()) break;
            continue;
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        // Global-queue blocks are running: sleep on the loop's wake-up for the
        // main-loop work they post.
        if (!ran) loop.runOnce(std::chrono::milliseconds(5));
    }
    if (window_) window_->layoutIfNeeded();
    return true;
}

void Driver::advance(double s) {
    const TimePoint target = clock_.now() + seconds(std::max(0.0, s));
    runUntilIdle();
    // Each timer fires at its own time, in deadline order.
    for (int guard = 0; guard < 1000000; ++guard) {
        TimePoint next;
        if (!RunLoop::main().nextTimerDeadline(next) || next > target) break;
        if (next > clock_.now()) clock_.advance(next - clock_.now());
        runUntilIdle();
    }
    if (target > clock_.now()) clock_.advance(target - clock_.now());
    runUntilIdle();
}

ViewPtr Driver::viewWithTagPath(std::initializer_list<int64_t> tags, const ViewPtr &from) const {
    ViewPtr v = from ? from : window_;
    for (int64_t t : tags) {
        if (!v) return nullptr;
        v = v->viewWithTag(t);
    }
    return v;
}

namespace {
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

Rect Driver::frameInWindow(const View &view) const { return view.convertRectTo(view.bounds(), nullptr); }

namespace {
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

std::string Driver::dumpTree(const View *from) const {
    std::ostringstream out;
    dump(from ? *from : *window_, 0, out);
    return out.str();
}

ImagePtr Driver::snapshot(SnapshotState state) {
    const CGFloat scale = Screen::mainScreen()->scale();
    window_->layoutIfNeeded();
    const Rect b = window_->bounds();
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(b.width() * scale)),
                                                    static_cast<int>(std::ceil(b.height() * scale)));
    {
        GraphicsContext ctx(s, scale);
        ctx.setFillColor(Color::blackColor());
        ctx.fillRect(b);
        ctx.translateCTM(-b.minX(), -b.minY());
        renderLayerTree(window_->layer(), ctx, state);
    }
    cairo_surface_flush(s);
    return std::make_shared<Image>(s, scale);
}

ImagePtr Driver::snapshot(View &view, SnapshotState state) {
    return snapshotView(view, state, Screen::mainScreen()->scale());
}

bool Driver::writePng(const Image &image, const std::string &path) {
    const Bytes png = image.pngRepresentation();
    if (png.empty()) return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(png.data()), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(out);
}

Image::Pixel Driver::pixelAt(const Image &image, Point p) {
    return image.pixelAt(static_cast<int>(std::floor(p.x * image.scale())),
                         static_cast<int>(std::floor(p.y * image.scale())));
}

} // namespace platform
