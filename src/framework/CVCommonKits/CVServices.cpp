/*
 * Does the bookkeeping behind the framework's registered objects, progress box, message box, modal
 * screens and timers. Each service holds its own state; the progress box crosses over once, when
 * its time-out hides it and raises a message box through CVCommonKits. The object and timer maps
 * are guarded by a mutex, while the alert and modal services take no lock and so need their calls
 * kept to one thread. Modal screens and timers find their records by a number turned into text:
 * the back button's tag or the timer id.
 */
#include "framework/CVCommonKits/CVServices.h"

#include <cstdio>

#include "framework/CV/CVFramework.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/window.h"

using platform::ObjectPtr;
using platform::Selector;
using platform::Value;

PLATFORM_DEFINE_CLASS(CVObjRegister, platform::Object)
PLATFORM_DEFINE_CLASS(CVProcMsgBox, platform::Object)
PLATFORM_DEFINE_CLASS(CVMessageBox, platform::Object)
PLATFORM_DEFINE_CLASS(CVModalViewControl, platform::Object)
PLATFORM_DEFINE_CLASS(CVCTimer, platform::Object)

// ---- object register ----------------------------------------------------

uint64_t CVObjRegister::registerObject(const ObjectPtr &obj) {
    const uint64_t id = cv_getUniqueNumber_C();
    std::lock_guard<std::mutex> lock(mutex_);
    // The map shares ownership, so obj lives at least until it is unregistered or popped. A null
    // obj is stored too, and a lookup then answers null just as for an unknown id.
    _dictObjs[id] = obj;
    return id;
}

void CVObjRegister::unregisterObject(uint64_t regId) {
    // Declared before the lock so that it is destroyed after the unlock: if this was the last
    // reference, the object's destructor may call the register again without deadlocking on the
    // mutex.
    ObjectPtr gone;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = _dictObjs.find(regId);
    if (it == _dictObjs.end()) return;
    gone = std::move(it->second);
    _dictObjs.erase(it);
}

ObjectPtr CVObjRegister::getObjectByRegID(uint64_t regId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = _dictObjs.find(regId);
    return it == _dictObjs.end() ? nullptr : it->second;
}

ObjectPtr CVObjRegister::popObjectByRegID(uint64_t regId) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = _dictObjs.find(regId);
    if (it == _dictObjs.end()) return nullptr;
    // The reference moves out to the caller, so erasing the entry destroys no object while the
    // lock is held.
    ObjectPtr obj = std::move(it->second);
    _dictObjs.erase(it);
    return obj;
}

// ---- progress box -------------------------------------------------------

CVProcMsgBox::~CVProcMsgBox() { stopTimer(); }

void CVProcMsgBox::stopTimer() {
    // A timer id has meaning only on the loop that issued it, hence the remembered loop. Id 0
    // stands for no timer, which makes repeated calls harmless.
    if (_timerProcMsg && _timerLoop) _timerLoop->cancelTimer(_timerProcMsg);
    _timerProcMsg = 0;
    _timerLoop = nullptr;
}

void CVProcMsgBox::showProcMsgBox(const std::string &text) {
    // Each call restarts the time-out, so changing the text of a box already up grants it the full
    // period again.
    stopTimer();
    _timerLoop = &platform::RunLoop::current();
    // The timer holds a weak reference, so a pending time-out does not keep this service alive.
    std::weak_ptr<platform::Object> weak = shared_from_this();
    _timerProcMsg = _timerLoop->addTimer(platform::seconds(_timeoutTime), false, [weak] {
        auto self = std::static_pointer_cast<CVProcMsgBox>(weak.lock());
        if (!self) return;
        // This one-shot timer has already fired; forgetting it first keeps stopTimer, called by
        // hideProcMsgBox, from cancelling a spent id.
        self->_timerProcMsg = 0;
        self->_timerLoop = nullptr;
        self->hideProcMsgBox();
        CVCommonKits::MessageBox(std::string("请求超时！"));
    });

    const std::string title = "\n" + text;
    if (!_alertView) {
        _alertView = cv_createAlertView(title, std::string(), nullptr, nullptr, std::vector<std::string>{});
        _alertView->hasMessage = false;
        _alertView->show();
        auto indicator = std::make_shared<platform::ActivityIndicatorView>(platform::ActivityIndicatorStyle::WhiteLarge);
        const platform::Rect b = _alertView->bounds();
        // Centred across, 50 above the bottom edge: bounds of 280 by 150 put the indicator at
        // (140, 100).
        indicator->setCenter({b.width() / 2, b.height() - 50});
        _alertView->addSubview(indicator);
        indicator->startAnimating();
    } else {
        _alertView->title = title;
    }
}

void CVProcMsgBox::hideProcMsgBox() {
    stopTimer();
    if (!_alertView) return;
    // The member is emptied before the dismissal, so code run by the dismissal sees no box showing
    // and may put up a new one.
    auto box = std::move(_alertView);
    _alertView.reset();
    box->dismissWithClickedButtonIndex(0, true);
}

void CVProcMsgBox::letProcMsgBoxResign() {
    if (_alertView) _alertView->resignFirstResponder();
}

// ---- message box --------------------------------------------------------

namespace {
// An absent text matches only an absent one; an empty string given against a box without that text
// counts as different.
bool sameText(const CVText &given, bool present, const std::string &actual) {
    if (!given) return !present;
    return present && *given == actual;
}
} // namespace

void CVMessageBox::MessageBox(const CVText &text, const CVText &title, int64_t tag, const ObjectPtr &delegate,
                              const CVButtons &buttons, platform::Point offset, double timeOut) {
    // An identical request while its box is still visible is dropped, so repeated errors do not
    // stack boxes. The offset and time-out are not compared: a repeat differing only in those is
    // dropped as well.
    if (_alertView && _alertView->bIsVisible && _alertView->delegate() == delegate && _alertView->tag() == tag &&
        sameText(text, _alertView->hasMessage, _alertView->message) &&
        sameText(title, _alertView->hasTitle, _alertView->title)) {
        bool sameButtons;
        if (!buttons) {
            sameButtons = _alertView->numberOfButtons() == 0;
        } else {
            sameButtons = static_cast<int64_t>(buttons->size()) == _alertView->numberOfButtons();
            for (size_t i = 0; sameButtons && i < buttons->size(); ++i)
                sameButtons = (*buttons)[i] == _alertView->buttonTitleAtIndex(static_cast<int64_t>(i));
        }
        if (sameButtons) return; // the box on screen stays, with its own time-out
    }

    // The first title becomes the cancel button and the rest follow in order: {"A", "B", "C"}
    // gives cancel "A", then "B" and "C". An absent or empty list gives a box with no buttons.
    const bool hasCancel = buttons && !buttons->empty();
    const std::string cancel = hasCancel ? buttons->front() : std::string();
    auto box = cv_createAlertView(title.value_or(""), text.value_or(""), delegate, hasCancel ? &cancel : nullptr,
                                  std::vector<std::string>{});
    // value_or has turned absent texts into empty ones; these flags keep the difference, and
    // sameText relies on them at the next request.
    box->hasTitle = title.has_value();
    box->hasMessage = text.has_value();
    if (hasCancel)
        for (size_t i = 1; i < buttons->size(); ++i) box->addButtonWithTitle((*buttons)[i]);
    _alertView = box; // an earlier box is not dismissed
    box->setTag(tag);
    if (offset.x != 0 || offset.y != 0)
        box->setTransform(box->transform().concat(platform::AffineTransform::translation(offset.x, offset.y)));
    box->showWithDismissTimeout(timeOut);
}

void CVMessageBox::MessageBox(const CVText &title, const std::shared_ptr<platform::View> &customView, int64_t tag,
                              const ObjectPtr &delegate, const CVButtons &buttons) {
    constexpr platform::CGFloat kGap = 2.0f;
    MessageBox(std::nullopt, title, tag, delegate, buttons, platform::Point{}, 0);
    if (!customView || !_alertView) return;
    const platform::CGFloat w = customView->frame().width(), h = customView->frame().height();
    platform::Rect frame{(_alertView->bounds().width() - w) / 2, 0, w, h};
    platform::Rect box = _alertView->frame();
    // Room for the view plus a gap above and below: a view 40 high makes the box 44 taller.
    box.size.height += h + 2 * kGap;
    _alertView->setFrame(box);
    // Labels stay and set where the view goes, the last one visited deciding; image views stay;
    // everything else moves down. With a label ending at 45 and a view 40 high, the view spans 47
    // to 87, and a button that began at 45 now begins at 89.
    for (const auto &sub : _alertView->subviews()) {
        if (sub->isKindOf(platform::Label::staticClass()))
            frame.origin.y = sub->frame().maxY() + kGap;
        else if (!sub->isKindOf(platform::ImageView::staticClass()))
            sub->setFrame(sub->frame().offsetBy(0, h + 2 * kGap));
    }
    customView->setFrame(frame);
    // Added after the loop, which would otherwise shift the view along with the buttons.
    _alertView->addSubview(customView);
}

void CVMessageBox::killCurrentMessageBox() {
    if (!_alertView) return;
    auto box = std::move(_alertView);
    _alertView.reset();
    // Cleared before the dismissal so that the delegate is not called back for a box closed by the
    // program.
    box->setDelegate(nullptr);
    box->dismissWithClickedButtonIndex(0, false);
}

void CVMessageBox::letCurrentMessageBoxResign() {
    if (_alertView) _alertView->resignFirstResponder();
}

// ---- modal control --------------------------------------------------------

namespace {
int nCounter = 0; // process-wide; the first back button gets tag 1
std::string tagKey(int64_t tag) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(tag));
    return buf;
}
} // namespace

CVModalViewControl::CVModalViewControl() {
    // The selector table belongs to the class, not the instance, so the handler is registered once
    // however many controls are created.
    static std::once_flag once;
    std::call_once(once, [] {
        staticClass().add("onModalNaviBackBtnPressed:", &CVModalViewControl::onModalNaviBackBtnPressed);
    });
}

std::shared_ptr<platform::NavigationController> CVModalViewControl::presentModalViewController(
    const std::shared_ptr<platform::ViewController> &vc, Selector dismissCallBack, bool customDismiss,
    const std::shared_ptr<platform::ViewController> &parentIn, bool animateAtBegin, bool animateAtEnd) {
    if (!vc) return nullptr;
    if (!_dictNaviModal) _dictNaviModal.emplace();
    auto parent = parentIn;
    // Without a given parent the window's root controller presents. If there is none either, the
    // navigation controller is still returned but nothing is presented.
    if (!parent)
        if (auto w = CVFramework::getObj()->window()) parent = w->rootViewController();
    Entry entry{parent, customDismiss, animateAtEnd};
    auto nav = cv_createModalNavigationController(vc);
    if (!nav) return nullptr; // no navigation controller (the kit is not there): nothing presented
    auto item = cv_createModalBackButton("返回", shared_from_this(), Selector("onModalNaviBackBtnPressed:"));
    vc->navigationItem->leftBarButtonItem = item;
    std::shared_ptr<platform::View> button = item ? item->customView : nullptr;
    if (button) {
        // The fresh tag ties the button to its entry, which is how a later press finds the parent
        // to dismiss from.
        button->setTag(++nCounter);
        (*_dictNaviModal)[tagKey(button->tag())] = entry;
    }
    if (parent) parent->presentModalViewController(nav, animateAtBegin);
    if (auto control = std::dynamic_pointer_cast<platform::Control>(button); control && dismissCallBack)
        control->addTarget(vc, dismissCallBack, platform::kControlEventTouchUpInside);
    return nav;
}

// Closes a screen in one step or two. A plain entry is dismissed at once. With customDismiss the
// first press only remembers the parent, leaving the screen up; a second call with the same tag
// finds no entry and performs the dismissal.
void CVModalViewControl::onModalNaviBackBtnPressed(const Value &sender) {
    if (!_dictNaviModal) return;
    auto view = sender.objectAs<platform::View>();
    if (!view) return;
    auto it = _dictNaviModal->find(tagKey(view->tag()));
    if (it != _dictNaviModal->end()) {
        // Copied because the erase destroys the original; erasing before dismissing also means a
        // nested call cannot find the same entry twice.
        Entry e = it->second;
        _dictNaviModal->erase(it);
        if (e.customDismiss) {
            _ctrlParentLast = e.parent;
            _bAnimatedLast = e.animateAtEnd;
        } else if (e.parent) {
            e.parent->dismissModalViewControllerAnimated(e.animateAtEnd);
        }
    } else if (_ctrlParentLast) {
        _ctrlParentLast->dismissModalViewControllerAnimated(_bAnimatedLast);
        // The remembered parent serves one dismissal; a further call with an unknown tag does
        // nothing.
        _ctrlParentLast.reset();
        _bAnimatedLast = true;
    }
}

std::shared_ptr<platform::View> CVModalViewControl::backButtonOf(const std::shared_ptr<platform::ViewController> &vc) {
    if (!vc || !vc->navigationItem || !vc->navigationItem->leftBarButtonItem) return nullptr;
    return vc->navigationItem->leftBarButtonItem->customView;
}

void CVModalViewControl::dismissModalViewController(const std::shared_ptr<platform::ViewController> &vc) {
    if (!vc || !vc->navigationItem) return;
    // Follows the same path as a tap but calls the handler directly, so the dismissCallBack
    // attached to the button is not run.
    onModalNaviBackBtnPressed(Value(backButtonOf(vc)));
}

void CVModalViewControl::dismissModalViewControllerNoAnimated(const std::shared_ptr<platform::ViewController> &vc) {
    if (!vc || !vc->navigationItem) return;
    auto button = backButtonOf(vc);
    if (button && _dictNaviModal) {
        auto it = _dictNaviModal->find(tagKey(button->tag()));
        // Must precede the handler, which copies the flag out of the entry.
        if (it != _dictNaviModal->end()) it->second.animateAtEnd = false;
    }
    onModalNaviBackBtnPressed(Value(button));
}

void CVModalViewControl::dismissAllModalViewControllerAnimated(bool animated) {
    if (!_dictNaviModal || _dictNaviModal->empty()) return;
    // The keys are copied first because each handler call erases from the map.
    std::vector<std::string> keys;
    for (auto &[k, e] : *_dictNaviModal) keys.push_back(k);
    auto button = std::make_shared<platform::Button>();
    for (size_t i = 0; i < keys.size(); ++i) {
        button->setTag(std::stoll(keys[i]));
        auto &e = (*_dictNaviModal)[keys[i]];
        // customDismiss is forced off so that each screen closes in a single step. Only the last
        // one may animate: three entries with animated set use false, false, true.
        e = Entry{e.parent, false, i + 1 == keys.size() ? animated : false};
        onModalNaviBackBtnPressed(Value(button));
    }
}

std::shared_ptr<platform::ViewController> CVModalViewControl::getParentViewControllerOfCKModal(
    const std::shared_ptr<platform::ViewController> &vc) const {
    auto button = backButtonOf(vc);
    if (!button || !_dictNaviModal) return nullptr;
    auto it = _dictNaviModal->find(tagKey(button->tag()));
    // The entry lasts until the first back press, so after that the answer is null even if a
    // customDismiss screen is still up.
    return it == _dictNaviModal->end() ? nullptr : it->second.parent;
}

// ---- timers ---------------------------------------------------------------

namespace {
std::string timerKey(uint32_t id) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u", id);
    return buf;
}
} // namespace

CVCTimer::~CVCTimer() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &[k, e] : _dictTimers)
        if (auto loop = e.loop.lock()) loop->cancelTimer(e.timer);
}

// pUserData is kept as a bare pointer and handed to pCFunc, so it must outlive the timer: until a
// one-shot has fired or the id is killed.
void CVCTimer::setTimer(uint32_t timerId, double interval, bool repeats, CVTimerProc pCFunc, void *pUserData) {
    // Called before taking the lock, since killTimer takes the same non-recursive mutex. It leaves
    // at most one timer per id.
    killTimer(timerId);
    const std::weak_ptr<platform::RunLoop> handle = platform::RunLoop::currentHandle();
    platform::RunLoop &loop = platform::RunLoop::current();
    std::weak_ptr<platform::Object> weak = shared_from_this();
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t generation = nextGeneration_++;
    const platform::TimerId t = loop.addTimer(platform::seconds(interval), repeats, [weak, timerId, generation] {
        if (auto self = std::static_pointer_cast<CVCTimer>(weak.lock())) self->timerProc(timerId, generation);
    });
    _dictTimers[timerKey(timerId)] = Entry{handle, t, generation, pCFunc, repeats, pUserData};
}

void CVCTimer::killTimer(uint32_t timerId) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = _dictTimers.find(timerKey(timerId));
    if (it == _dictTimers.end()) return;
    // A dead entry (its loop gone with its thread) is dropped untouched.
    if (auto loop = it->second.loop.lock()) loop->cancelTimer(it->second.timer);
    _dictTimers.erase(it);
}

bool CVCTimer::hasTimer(uint32_t timerId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = _dictTimers.find(timerKey(timerId));
    // An entry whose loop has ended is still in the map but counts as no timer.
    return it != _dictTimers.end() && !it->second.loop.expired();
}

void CVCTimer::timerProc(uint32_t timerId, uint64_t generation) {
    Entry e;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = _dictTimers.find(timerKey(timerId));
        // Ignores a firing whose id was killed or set again in the meantime.
        if (it == _dictTimers.end() || it->second.generation != generation) return;
        e = it->second;
    }
    // Runs on the copy with the mutex released, so the callback may itself set or kill timers. If
    // timer 5 of generation 1 sets id 5 again, the new entry has a later generation and survives
    // the removal below.
    if (e.func) e.func(timerId, e.userData);
    if (!e.repeats) {
        // Remove the entry only when it is still the timer that fired: a
        // callback that set the id again keeps its new timer.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = _dictTimers.find(timerKey(timerId));
        if (it != _dictTimers.end() && it->second.generation == generation) _dictTimers.erase(it);
    }
}
