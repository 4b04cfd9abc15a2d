#include "app/shell/UIViewController+PopUp.h"

#include <optional>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/strings.h"
#include "platform/ui/application.h"
#include "platform/ui/gesture.h"
#include "platform/ui/screen.h"

using platform::Point;
using platform::Rect;
using platform::Size;
using platform::View;
using platform::ViewController;

namespace {

constexpr double kPopUpDuration = 0.5;
constexpr platform::CGFloat kPopUpTop = 64;
constexpr platform::CGFloat kPopUpMaskAlpha = 0.6f;

// What a presenter keeps for its pop-up.
struct PopUpEntry {
    std::weak_ptr<ViewController> presenter;
    std::shared_ptr<ViewController> popup;
    std::shared_ptr<View> mask;
    bool useSystemBlur = false;
    Point offset{0, 0};
    std::optional<int> removalObservation; // the notice's observation while shown
    bool removing = false;                 // an animated removal of popup runs
};

std::vector<PopUpEntry> &popUpEntries() {
    static std::vector<PopUpEntry> entries;
    return entries;
}

// Drops the entries of presenters that have gone (their observation with them).
void popUpPruneEntries() {
    auto &entries = popUpEntries();
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->presenter.expired()) {
            if (it->removalObservation) platform::NotificationCenter::defaultCenter().removeObserver(*it->removalObservation);
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
}

PopUpEntry &popUpEntryFor(const PopupPresenter &presenter) {
    popUpPruneEntries();
    auto &entries = popUpEntries();
    const platform::WeakObjectPtr key = presenter;
    for (PopUpEntry &e : entries)
        if (platform::sameObject(platform::WeakObjectPtr(e.presenter), key)) return e;
    entries.push_back(PopUpEntry{});
    entries.back().presenter = presenter;
    return entries.back();
}

float popUpSystemVersion() { return platform::floatValue(platform::Device::current().systemVersion()); }

// The screen's width and height as the pop-up lays out: the bounds in
// portrait; in landscape swapped below system version 8.0, where the
// bounds are reported portrait.
Size popUpScreenSize() {
    const Rect b = platform::Screen::mainScreen()->bounds();
    const int orientation = platform::Application::sharedApplication()->statusBarOrientation();
    const bool portrait = orientation == platform::InterfaceOrientationPortrait ||
                          orientation == platform::InterfaceOrientationPortraitUpsideDown;
    if (portrait || popUpSystemVersion() >= 8.0f) return b.size;
    return {b.size.height, b.size.width};
}

// The main screen's bounds height as reported, without the orientation
// rule: the pop-up starts and ends its slide below it.
platform::CGFloat popUpBelowScreen() { return platform::Screen::mainScreen()->bounds().size.height; }

// A black mask over the presenter's view that removes the pop-up when tapped.
void popUpBuildMask(const PopupPresenter &presenter, const Rect &frame, platform::CGFloat alpha) {
    auto mask = std::make_shared<View>(frame);
    mask->setBackgroundColor(platform::Color::blackColor());
    mask->setUserInteractionEnabled(true);
    mask->addGestureRecognizer(
        std::make_shared<platform::TapGestureRecognizer>(presenter, platform::Selector("removePopup")));
    mask->setAlpha(alpha);
    presenter->view()->addSubview(mask);
    popUpEntryFor(presenter).mask = mask;
}

void popUpStopObserving(PopUpEntry &e) {
    if (!e.removalObservation) return;
    platform::NotificationCenter::defaultCenter().removeObserver(*e.removalObservation);
    e.removalObservation.reset();
}

} // namespace

void registerPopUpCategory() {
    static const bool once = [] {
        ViewController::staticClass().addMethod(
            platform::Selector("removePopup"),
            {[](platform::Object &o, const platform::Value &) {
                 removePopup(std::static_pointer_cast<ViewController>(o.shared_from_this()));
                 return platform::Value();
             },
             false});
        return true;
    }();
    (void)once;
}

bool useSystemBlur(const PopupPresenter &presenter) { return presenter && popUpEntryFor(presenter).useSystemBlur; }

void setUseSystemBlur(const PopupPresenter &presenter, bool use) {
    if (!presenter) return;
    if (use && popUpSystemVersion() < 7.0f) {
        platform::appLog("ERROR: Blur unavailable prior to iOS 7");
        use = false;
    }
    popUpEntryFor(presenter).useSystemBlur = use;
}

Point popupOffset(const PopupPresenter &presenter) { return presenter ? popUpEntryFor(presenter).offset : Point{0, 0}; }

void setPopupOffset(const PopupPresenter &presenter, Point offset) {
    if (presenter) popUpEntryFor(presenter).offset = offset;
}

std::shared_ptr<ViewController> popupViewController(const PopupPresenter &presenter) {
    return presenter ? popUpEntryFor(presenter).popup : nullptr;
}

void setPopupViewController(const PopupPresenter &presenter, const std::shared_ptr<ViewController> &popup) {
    if (presenter) popUpEntryFor(presenter).popup = popup;
}

std::shared_ptr<View> popupMaskView(const PopupPresenter &presenter) {
    return presenter ? popUpEntryFor(presenter).mask : nullptr;
}

Rect getFrameForViewController(const PopupPresenter &presenter, const std::shared_ptr<ViewController> &popup) {
    const Size screen = popUpScreenSize();
    const Size size = popup->view()->frame().size;
    const Point offset = popupOffset(presenter);
    return {(screen.width - size.width) / 2 + offset.x, kPopUpTop + offset.y, size.width, size.height};
}

void addMaskView(const PopupPresenter &presenter) {
    const Size screen = popUpScreenSize();
    popUpBuildMask(presenter, {0, kPopUpTop, screen.width, screen.height}, 0.3f);
}

void PopupViewController(const PopupPresenter &presenter, const std::shared_ptr<ViewController> &popup, bool animated,
                         std::function<void()> completion) {
    if (!presenter || !popup) return;
    registerPopUpCategory();
    // 1, 2. One pop-up at a time; the pop-up becomes a child.
    if (popUpEntryFor(presenter).popup) return;
    popUpEntryFor(presenter).popup = popup;
    const std::shared_ptr<View> view = popup->view();
    view->setAutoresizingMask(platform::kAutoresizingNone);
    view->setAutoresizesSubviews(false);
    presenter->addChildViewController(popup);
    // 3, 4. The final frame; the tilt on newer systems.
    const Rect target = getFrameForViewController(presenter, popup);
    if (popUpSystemVersion() >= 7.0f) {
        view->addMotionEffect({"center.x", 0, -10, 10});
        view->addMotionEffect({"center.y", 1, -10, 10});
    }
    // 5. The mask.
    if (useSystemBlur(presenter)) {
        addMaskView(presenter);
    } else {
        const Size screen = popUpScreenSize();
        popUpBuildMask(presenter, {0, 0, screen.width, screen.height}, 0.0f);
    }
    const std::shared_ptr<View> mask = popUpEntryFor(presenter).mask;
    // 6-8. In.
    popup->beginAppearanceTransition(true, animated);
    if (animated) {
        view->setFrame({target.origin.x, popUpBelowScreen() + target.size.height / 2, target.size.width, target.size.height});
        presenter->view()->addSubview(view);
        View::animateWithDuration(
            kPopUpDuration, 0, 0,
            [view, mask, target] {
                view->setFrame(target);
                mask->setAlpha(kPopUpMaskAlpha);
            },
            [presenter, popup, completion](bool) {
                popup->didMoveToParentViewController(presenter);
                popup->endAppearanceTransition();
                if (completion) completion();
            });
    } else {
        view->setFrame(target);
        presenter->view()->addSubview(view);
        // Shown at once, the mask takes the look the slide would end with,
        // so that it dims and, being visible, takes the tap that removes the
        // pop-up (a mask left at alpha 0 would take no touches).
        mask->setAlpha(kPopUpMaskAlpha);
        popup->didMoveToParentViewController(presenter);
        popup->endAppearanceTransition();
        if (completion) completion();
    }
    // 9. The removal notice, from any sender.
    PopUpEntry &entry = popUpEntryFor(presenter);
    popUpStopObserving(entry);
    std::weak_ptr<ViewController> weak = presenter;
    entry.removalObservation = platform::NotificationCenter::defaultCenter().addObserver(
        kRemovePopUpNotificationName, [weak](const std::string &, const platform::Value &) {
            if (auto p = weak.lock()) removePopup(p);
        });
}

void removePopupViewControllerAnimated(const PopupPresenter &presenter, bool animated,
                                       std::function<void()> completion) {
    if (!presenter) {
        if (completion) completion();
        return;
    }
    // The pop-up and mask of this removal: a pop-up presented after it
    // (when nothing was shown) is not taken away by its end.
    // A pop-up already on its way out is not sent its calls a second time.
    const std::shared_ptr<ViewController> popup =
        popUpEntryFor(presenter).removing ? nullptr : popUpEntryFor(presenter).popup;
    const std::shared_ptr<View> mask = popup ? popUpEntryFor(presenter).mask : nullptr;
    // 1.
    if (popup) {
        popup->willMoveToParentViewController(nullptr);
        popup->beginAppearanceTransition(false, animated);
    }
    // 3.
    auto finish = [presenter, popup, mask] {
        if (!popup) return;
        popup->removeFromParentViewController();
        popup->endAppearanceTransition();
        if (popup->isViewLoaded()) popup->view()->removeFromSuperview();
        if (mask) mask->removeFromSuperview();
        PopUpEntry &e = popUpEntryFor(presenter);
        if (e.popup == popup) {
            e.popup.reset();
            e.removing = false;
        }
    };
    // 5. No more removal notices, at once.
    popUpStopObserving(popUpEntryFor(presenter));
    if (animated) {
        // 2.
        if (popup) popUpEntryFor(presenter).removing = true;
        View::animateWithDuration(
            kPopUpDuration, 0, 0,
            [popup, mask] {
                if (popup) {
                    const Rect f = popup->view()->frame();
                    popup->view()->setFrame({f.origin.x, popUpBelowScreen() + f.size.height / 2, f.size.width, f.size.height});
                }
                if (mask) mask->setAlpha(0);
            },
            [finish, completion](bool) {
                finish();
                if (completion) completion();
            });
    } else {
        // 4.
        finish();
        if (completion) completion();
    }
}

void removePopup(const PopupPresenter &presenter) {
    if (presenter && popUpEntryFor(presenter).popup) removePopupViewControllerAnimated(presenter, true, nullptr);
}
