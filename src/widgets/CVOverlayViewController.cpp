/*
 * Covers the surroundings of a rectangle with up to four mask views and reports taps on them.
 * Loading fills the pieces as outlets and gives them tap recognizers; showInWindowRect computes
 * their frames and puts them straight into the framework's window, and hide takes them out again.
 * A piece the layout does not provide is null and is skipped throughout.
 */
#include "widgets/CVOverlayViewController.h"

#include "framework/CV/CVCategories.h"
#include "framework/CV/CVFramework.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/log.h"
#include "platform/ui/window.h"
#include "widgets/UIView+x.h"

using namespace platform;

PLATFORM_DEFINE_CLASS(CVOverlayViewController, platform::ViewController)

namespace {

constexpr double kOverlayFadeDuration = 0.3;

// Run from the constructor, so the outlet names and the tap action are known before a layout is
// loaded.
void registerCVOverlayMethods() {
    static const bool once = [] {
        Class &cls = CVOverlayViewController::staticClass();
        cls.add<CVOverlayViewController>("onMaskSubViewTouched:", &CVOverlayViewController::onMaskSubViewTouched);
        cls.outlet("topView", &CVOverlayViewController::topView);
        cls.outlet("leftView", &CVOverlayViewController::leftView);
        cls.outlet("rightView", &CVOverlayViewController::rightView);
        cls.outlet("bottomView", &CVOverlayViewController::bottomView);
        return true;
    }();
    (void)once;
}

} // namespace

CVOverlayViewController::CVOverlayViewController(std::optional<std::string> nibName,
                                                 std::optional<std::string> bundlePath)
    : ViewController(std::move(nibName)), bundlePath_(std::move(bundlePath)),
      retainView_(std::make_shared<View>()) {
    registerCVOverlayMethods();
}

std::shared_ptr<CVOverlayViewController> CVOverlayViewController::createObjForMe() {
    // Shared ownership is required, since loading the view calls shared_from_this.
    return std::make_shared<CVOverlayViewController>("CVOverlayViewController", cv_getResBundle());
}

void CVOverlayViewController::loadView() {
    if (bundlePath_) {
        std::string error;
        // This controller is the owner of the layout, which connects the outlets to it. An error
        // is logged and not fatal: if no view came of it, the base class's loading takes over.
        Bundle(*bundlePath_).loadNibNamed(nibName(), shared_from_this(), {}, &error);
        if (!error.empty()) appLog("%s\n", error.c_str());
        if (isViewLoaded()) return;
    }
    ViewController::loadView();
}

void CVOverlayViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // The loaded view hangs in retainView_; the pieces are what goes into the window.
    retainView_->addSubview(view());
    auto self = shared_from_this();
    const Selector touched("onMaskSubViewTouched:");
    auto tapOn = [&](const std::shared_ptr<View> &piece) {
        return piece ? addTapGestureRecognizer(*piece, self, touched) : nullptr;
    };
    topTap = tapOn(topView);
    leftTap = tapOn(leftView);
    rightTap = tapOn(rightView);
    bottomTap = tapOn(bottomView);
}

void CVOverlayViewController::viewDidUnload() {
    ViewController::viewDidUnload();
    topView = leftView = rightView = bottomView = nullptr;
    topTap = leftTap = rightTap = bottomTap = nullptr;
}

// Moves a rectangle from coordinates inside the shown area to those of the window; the size stays.
void CVOverlayViewController::shiftRectToOrigin(Point p, Rect *r) {
    if (!r) return;
    r->origin.x += p.x;
    r->origin.y += p.y;
}

// w is the area in window coordinates, c the rectangle to leave open, relative to w. With w = (0,
// 20, 320, 460) and c = (10, 100, 300, 50), the pieces end up at top (0, 20, 320, 100), left (0,
// 120, 10, 50), right (310, 120, 10, 50) and bottom (0, 170, 320, 460).
void CVOverlayViewController::showInWindowRect(const Rect &w, const Rect &c, bool animated) {
    view()->setFrame(w);
    const Rect b = view()->bounds();
    Rect top{b.origin.x, b.origin.y, b.size.width, c.origin.y < 0 ? 0 : c.origin.y};
    Rect left{b.origin.x, c.origin.y, c.origin.x < 0 ? 0 : c.origin.x, c.size.height};
    Rect right{c.origin.x + c.size.width, c.origin.y, b.size.width - (c.origin.x + c.size.width), c.size.height};
    // The full height of the area is used, so this piece runs past the lower edge instead of
    // ending at it.
    Rect bottom{b.origin.x, c.origin.y + c.size.height, b.size.width, b.size.height};
    for (Rect *r : {&top, &left, &right, &bottom}) shiftRectToOrigin(w.origin, r);

    const std::pair<const std::shared_ptr<View> *, Rect> pieces[] = {
        {&leftView, left}, {&topView, top}, {&rightView, right}, {&bottomView, bottom}};
    // The pieces are made clear before they join the window, so the fade starts from nothing.
    for (const auto &[piece, frame] : pieces)
        if (*piece) {
            (*piece)->setFrame(frame);
            (*piece)->setAlpha(0);
        }
    if (auto window = CVFramework::getObj()->window())
        for (const auto &piece : pieces)
            if (*piece.first) window->addSubview(*piece.first);

    auto show = [this] {
        for (const auto &piece : {topView, leftView, rightView, bottomView})
            if (piece) piece->setAlpha(alpha);
    };
    if (animated) View::animateWithDuration(kOverlayFadeDuration, show);
    else show();
}

void CVOverlayViewController::hide(bool animated) {
    // Copies of the pointers: the fade and its completion work on these same views even if
    // viewDidUnload clears the members meanwhile.
    const std::shared_ptr<View> pieces[] = {topView, leftView, rightView, bottomView};
    if (!animated) {
        for (const auto &piece : pieces)
            if (piece) piece->removeFromSuperview();
        return;
    }
    auto self = std::static_pointer_cast<CVOverlayViewController>(shared_from_this());
    View::animateWithDuration(
        kOverlayFadeDuration,
        [pieces] {
            for (const auto &piece : pieces)
                if (piece) piece->setAlpha(0);
        },
        [self, pieces](bool) {
            for (const auto &piece : pieces)
                if (piece) {
                    piece->removeFromSuperview();
                    // Restored after the removal, so the pieces do not flash up; self keeps the
                    // controller alive until then.
                    piece->setAlpha(self->alpha);
                }
        });
}

void CVOverlayViewController::onMaskSubViewTouched(const Value &) {
    // Holds the controller through the delegate's handler, which may drop the last other
    // reference.
    auto keep = shared_from_this();
    // With a responder the masks are gone before the delegate hears of the tap; without one they
    // stay until someone calls hide.
    if (responder) {
        responder->resignFirstResponder();
        hide(false);
    }
    if (auto d = delegate.lock()) d->onOverlayViewTapped(*this);
}
