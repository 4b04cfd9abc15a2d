// The framework's services, created by CVFramework::initPropertyOfType with a
// type number: 0 the object register, 1 the progress box, 2 the message box,
// 3 the modal presentation control, 4 the timer service, 5 the reporter.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/CVCommonKits/CVWidgetSeams.h"
#include "platform/foundation/run_loop.h"

using CVText = std::optional<std::string>; // an absent text differs from an empty one
using CVButtons = std::optional<std::vector<std::string>>;

// Type 0: objects kept under process-wide unique numbers.
class CVObjRegister : public platform::Object {
    PLATFORM_DECLARE_CLASS(CVObjRegister)
public:
    uint64_t registerObject(const platform::ObjectPtr &obj);
    void unregisterObject(uint64_t regId);
    platform::ObjectPtr getObjectByRegID(uint64_t regId) const;
    platform::ObjectPtr popObjectByRegID(uint64_t regId);

private:
    mutable std::mutex mutex_;
    std::map<uint64_t, platform::ObjectPtr> _dictObjs;
};

// Type 1: the progress box, with its time-out (61 s after creation).
class CVProcMsgBox : public platform::Object {
    PLATFORM_DECLARE_CLASS(CVProcMsgBox)
public:
    ~CVProcMsgBox() override;
    void showProcMsgBox(const std::string &text);
    void hideProcMsgBox();
    bool isProcMsgBoxShowing() const { return _alertView != nullptr; }
    void letProcMsgBoxResign();
    double timeoutTime() const { return _timeoutTime; }
    void setTimeoutTime(double t) { _timeoutTime = t; }
    std::shared_ptr<platform::AlertView> currentBox() const { return _alertView; }

private:
    void stopTimer();
    platform::RunLoop *_timerLoop = nullptr;
    platform::TimerId _timerProcMsg = 0;
    std::shared_ptr<platform::AlertView> _alertView;
    double _timeoutTime = 61.0;
};

// Type 2: message boxes, at most one current box.
class CVMessageBox : public platform::Object {
    PLATFORM_DECLARE_CLASS(CVMessageBox)
public:
    void MessageBox(const CVText &text, const CVText &title, int64_t tag, const platform::ObjectPtr &delegate,
                    const CVButtons &buttons, platform::Point offset, double timeOut);
    void MessageBox(const CVText &text, const CVText &title, int64_t tag, const platform::ObjectPtr &delegate,
                    const CVButtons &buttons, double timeOut) {
        MessageBox(text, title, tag, delegate, buttons, platform::Point{}, timeOut);
    }
    // A box with the title, no message and no time-out, with view placed inside.
    void MessageBox(const CVText &title, const std::shared_ptr<platform::View> &customView, int64_t tag,
                    const platform::ObjectPtr &delegate, const CVButtons &buttons);
    std::shared_ptr<platform::AlertView> getCurrentMessageBox() const { return _alertView; }
    void killCurrentMessageBox();
    void letCurrentMessageBoxResign();

private:
    std::shared_ptr<platform::AlertView> _alertView;
};

// Type 3: modal presentation inside a navigation controller with a back button.
class CVModalViewControl : public platform::Object {
    PLATFORM_DECLARE_CLASS(CVModalViewControl)
public:
    CVModalViewControl();
    std::shared_ptr<platform::NavigationController> presentModalViewController(
        const std::shared_ptr<platform::ViewController> &vc, platform::Selector dismissCallBack, bool customDismiss,
        const std::shared_ptr<platform::ViewController> &parent, bool animateAtBegin, bool animateAtEnd);
    std::shared_ptr<platform::NavigationController> presentModalViewController(
        const std::shared_ptr<platform::ViewController> &vc, platform::Selector dismissCallBack, bool customDismiss,
        const std::shared_ptr<platform::ViewController> &parent, bool animated) {
        return presentModalViewController(vc, dismissCallBack, customDismiss, parent, animated, animated);
    }
    std::shared_ptr<platform::NavigationController> presentModalViewControllerNoAnimated(
        const std::shared_ptr<platform::ViewController> &vc, platform::Selector dismissCallBack, bool customDismiss,
        const std::shared_ptr<platform::ViewController> &parent, bool animateAtDismiss) {
        return presentModalViewController(vc, dismissCallBack, customDismiss, parent, false, animateAtDismiss);
    }
    void onModalNaviBackBtnPressed(const platform::Value &sender); // a view bearing the back button's tag
    void dismissModalViewController(const std::shared_ptr<platform::ViewController> &vc);
    void dismissModalViewControllerNoAnimated(const std::shared_ptr<platform::ViewController> &vc);
    void dismissAllModalViewControllerAnimated(bool animated);
    std::shared_ptr<platform::ViewController> getParentViewControllerOfCKModal(
        const std::shared_ptr<platform::ViewController> &vc) const;

private:
    struct Entry {
        std::shared_ptr<platform::ViewController> parent;
        bool customDismiss;
        bool animateAtEnd;
    };
    static std::shared_ptr<platform::View> backButtonOf(const std::shared_ptr<platform::ViewController> &vc);
    std::optional<std::map<std::string, Entry>> _dictNaviModal;
    std::shared_ptr<platform::ViewController> _ctrlParentLast;
    bool _bAnimatedLast = true;
};

// Type 4: timers by unsigned 32-bit id on the run loop of the thread that sets them.
using CVTimerProc = void (*)(uint32_t timerId, void *userData);

class CVCTimer : public platform::Object {
    PLATFORM_DECLARE_CLASS(CVCTimer)
public:
    ~CVCTimer() override;
    void setTimer(uint32_t timerId, double interval, bool repeats, CVTimerProc pCFunc, void *pUserData);
    void killTimer(uint32_t timerId);
    bool hasTimer(uint32_t timerId) const;

private:
    // A timer belongs to the run loop of the thread that set it. When that
    // thread has ended its loop is gone and the entry is dead: it never
    // fires, and killing or setting its id again touches nothing.
    struct Entry {
        std::weak_ptr<platform::RunLoop> loop;
        platform::TimerId timer;
        uint64_t generation; // tells a re-armed timer from the one that fired
        CVTimerProc func;
        bool repeats;
        void *userData;
    };
    void timerProc(uint32_t timerId, uint64_t generation);
    mutable std::mutex mutex_;
    std::map<std::string, Entry> _dictTimers; // keyed by "%u" of the id
    uint64_t nextGeneration_ = 1;
};
