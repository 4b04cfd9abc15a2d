#include "framework/CVCommonKits/CVCommonKits.h"

#include "framework/CV/CVFramework.h"

using platform::ObjectPtr;
using platform::Point;

namespace {
const char *const kDefaultTitle = "提示";
const char *const kDefaultButton = "确定";
CVButtons defaultButtons() { return std::vector<std::string>{kDefaultButton}; }
CVFramework *fw() { return CVFramework::getObj(); }
} // namespace

void CVCommonKits::setTimer(uint32_t timerId, double interval, bool repeats, CVTimerProc pCFunc, void *pUserData) {
    if (auto t = fw()->cTimer()) t->setTimer(timerId, interval, repeats, pCFunc, pUserData);
}
void CVCommonKits::killTimer(uint32_t timerId) {
    if (auto t = fw()->cTimer()) t->killTimer(timerId);
}

uint64_t CVCommonKits::registerObject(const ObjectPtr &obj) {
    auto r = fw()->objRegister();
    return r ? r->registerObject(obj) : 0;
}
void CVCommonKits::unregisterObject(uint64_t regId) {
    if (auto r = fw()->objRegister()) r->unregisterObject(regId);
}
ObjectPtr CVCommonKits::getObjectByRegID(uint64_t regId) {
    auto r = fw()->objRegister();
    return r ? r->getObjectByRegID(regId) : nullptr;
}
ObjectPtr CVCommonKits::popObjectByRegID(uint64_t regId) {
    auto r = fw()->objRegister();
    return r ? r->popObjectByRegID(regId) : nullptr;
}

void CVCommonKits::showProcMsgBox(const std::string &text) {
    if (auto p = fw()->procMsgBox()) p->showProcMsgBox(text);
}
bool CVCommonKits::isProcMsgBoxShowing() {
    auto p = fw()->procMsgBox();
    return p && p->isProcMsgBoxShowing();
}
void CVCommonKits::hideProcMsgBox() {
    if (auto p = fw()->procMsgBox()) p->hideProcMsgBox();
}
void CVCommonKits::letProcMsgBoxResign() {
    if (auto p = fw()->procMsgBox()) p->letProcMsgBoxResign();
}

std::shared_ptr<platform::NavigationController> CVCommonKits::presentModalViewController(
    const std::shared_ptr<platform::ViewController> &vc, platform::Selector dismissCallBack, bool customDismiss,
    const std::shared_ptr<platform::ViewController> &parent, bool animated) {
    auto m = fw()->modalViewControl();
    return m ? m->presentModalViewController(vc, dismissCallBack, customDismiss, parent, animated, animated) : nullptr;
}
std::shared_ptr<platform::NavigationController> CVCommonKits::presentModalViewControllerNoAnimated(
    const std::shared_ptr<platform::ViewController> &vc, platform::Selector dismissCallBack, bool customDismiss,
    const std::shared_ptr<platform::ViewController> &parent, bool animateAtDismiss) {
    auto m = fw()->modalViewControl();
    return m ? m->presentModalViewController(vc, dismissCallBack, customDismiss, parent, false, animateAtDismiss)
             : nullptr;
}
std::shared_ptr<platform::ViewController> CVCommonKits::getParentViewControllerOfCKModal(
    const std::shared_ptr<platform::ViewController> &vc) {
    auto m = fw()->modalViewControl();
    return m ? m->getParentViewControllerOfCKModal(vc) : nullptr;
}
void CVCommonKits::dismissAllModalViewControllerAnimated(bool animated) {
    if (auto m = fw()->modalViewControl()) m->dismissAllModalViewControllerAnimated(animated);
}
void CVCommonKits::dismissModalViewController(const std::shared_ptr<platform::ViewController> &vc) {
    if (auto m = fw()->modalViewControl()) m->dismissModalViewController(vc);
}
void CVCommonKits::dismissModalViewControllerNoAnimated(const std::shared_ptr<platform::ViewController> &vc) {
    if (auto m = fw()->modalViewControl()) m->dismissModalViewControllerNoAnimated(vc);
}

std::shared_ptr<CVAlertView> CVCommonKits::getCurrentMessageBox() {
    auto m = fw()->messageBox();
    return m ? m->getCurrentMessageBox() : nullptr;
}
void CVCommonKits::killCurrentMessageBox() {
    if (auto m = fw()->messageBox()) m->killCurrentMessageBox();
}
void CVCommonKits::letCurrentMessageBoxResign() {
    if (auto m = fw()->messageBox()) m->letCurrentMessageBoxResign();
}

// Every showing variant ends in the full form.
void CVCommonKits::MessageBox(const CVText &text, const CVText &title, int64_t tag, const ObjectPtr &delegate,
                              const CVButtons &buttons, Point offset, double timeOut) {
    if (auto m = fw()->messageBox()) m->MessageBox(text, title, tag, delegate, buttons, offset, timeOut);
}
void CVCommonKits::MessageBox(const CVText &text) {
    MessageBox(text, std::string(kDefaultTitle), 0, nullptr, defaultButtons(), Point{}, 0);
}
void CVCommonKits::MessageBox(const CVText &text, const CVText &title) {
    MessageBox(text, title, 0, nullptr, defaultButtons(), Point{}, 0);
}
void CVCommonKits::MessageBox(const CVText &text, double timeOut) {
    MessageBox(text, std::string(kDefaultTitle), 0, nullptr, defaultButtons(), Point{}, timeOut);
}
void CVCommonKits::MessageBox(const CVText &text, Point offset) {
    MessageBox(text, std::string(kDefaultTitle), 0, nullptr, defaultButtons(), offset, 0);
}
void CVCommonKits::MessageBox(const CVText &text, const CVText &title, Point offset) {
    MessageBox(text, title, 0, nullptr, defaultButtons(), offset, 0);
}
void CVCommonKits::MessageBox(const CVText &text, Point offset, double timeOut) {
    MessageBox(text, std::string(kDefaultTitle), 0, nullptr, defaultButtons(), offset, timeOut);
}
void CVCommonKits::MessageBox(const CVText &text, const CVText &title, int64_t tag, const ObjectPtr &delegate) {
    MessageBox(text, title, tag, delegate, defaultButtons(), Point{}, 0);
}
void CVCommonKits::MessageBox(const CVText &text, const CVText &title, int64_t tag, const ObjectPtr &delegate,
                              Point offset) {
    MessageBox(text, title, tag, delegate, defaultButtons(), offset, 0);
}
void CVCommonKits::MessageBox(const CVText &text, const CVText &title, int64_t tag, const ObjectPtr &delegate,
                              const CVButtons &buttons) {
    MessageBox(text, title, tag, delegate, buttons, Point{}, 0);
}
void CVCommonKits::MessageBox(const CVText &text, const CVText &title, int64_t tag, const ObjectPtr &delegate,
                              const CVButtons &buttons, double timeOut) {
    MessageBox(text, title, tag, delegate, buttons, Point{}, timeOut);
}
void CVCommonKits::MessageBox(const CVText &text, const CVText &title, int64_t tag, const ObjectPtr &delegate,
                              const CVButtons &buttons, Point offset) {
    MessageBox(text, title, tag, delegate, buttons, offset, 0);
}
void CVCommonKits::MessageBox(const CVText &title, const std::shared_ptr<platform::View> &customView, int64_t tag,
                              const ObjectPtr &delegate, const CVButtons &buttons) {
    if (auto m = fw()->messageBox()) m->MessageBox(title, customView, tag, delegate, buttons);
}

bool CVCommonKits::isIpValid(const std::string &text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (parts.size() < 4) return false;
    for (const std::string &p : parts) {
        long value = 0;
        for (char c : p) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
            if (value > 255) return false; // long runs of digits stop here
        }
    }
    return true;
}
