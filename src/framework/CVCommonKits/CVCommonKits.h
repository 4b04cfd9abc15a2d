// CVCommonKits: class methods through which screens and logic kits reach the
// framework's services. Each fetches the service from the framework object
// and forwards; a service that was never created makes the call do nothing
// and answer nil, 0 or NO.
#pragma once

#include <string>

#include "framework/CVCommonKits/CVServices.h"

class CVCommonKits {
public:
    // Timers.
    static void setTimer(uint32_t timerId, double interval, bool repeats, CVTimerProc pCFunc, void *pUserData);
    static void killTimer(uint32_t timerId);

    // Object register.
    static uint64_t registerObject(const platform::ObjectPtr &obj);
    static void unregisterObject(uint64_t regId);
    static platform::ObjectPtr getObjectByRegID(uint64_t regId);
    static platform::ObjectPtr popObjectByRegID(uint64_t regId);

    // Progress box.
    static void showProcMsgBox(const std::string &text);
    static bool isProcMsgBoxShowing();
    static void hideProcMsgBox();
    static void letProcMsgBoxResign();

    // Modal control.
    static std::shared_ptr<platform::NavigationController> presentModalViewController(
        const std::shared_ptr<platform::ViewController> &vc, platform::Selector dismissCallBack, bool customDismiss,
        const std::shared_ptr<platform::ViewController> &parent, bool animated);
    static std::shared_ptr<platform::NavigationController> presentModalViewControllerNoAnimated(
        const std::shared_ptr<platform::ViewController> &vc, platform::Selector dismissCallBack, bool customDismiss,
        const std::shared_ptr<platform::ViewController> &parent, bool animateAtDismiss);
    static std::shared_ptr<platform::ViewController> getParentViewControllerOfCKModal(
        const std::shared_ptr<platform::ViewController> &vc);
    static void dismissAllModalViewControllerAnimated(bool animated);
    static void dismissModalViewController(const std::shared_ptr<platform::ViewController> &vc);
    static void dismissModalViewControllerNoAnimated(const std::shared_ptr<platform::ViewController> &vc);

    // Message boxes: the title "提示" and the single button "确定" unless given.
    static std::shared_ptr<CVAlertView> getCurrentMessageBox();
    static void killCurrentMessageBox();
    static void letCurrentMessageBoxResign();
    static void MessageBox(const CVText &text);
    static void MessageBox(const CVText &text, const CVText &title);
    static void MessageBox(const CVText &text, double timeOut);
    static void MessageBox(const CVText &text, platform::Point offset);
    static void MessageBox(const CVText &text, const CVText &title, platform::Point offset);
    static void MessageBox(const CVText &text, platform::Point offset, double timeOut);
    static void MessageBox(const CVText &text, const CVText &title, int64_t tag, const platform::ObjectPtr &delegate);
    static void MessageBox(const CVText &text, const CVText &title, int64_t tag, const platform::ObjectPtr &delegate,
                           platform::Point offset);
    static void MessageBox(const CVText &text, const CVText &title, int64_t tag, const platform::ObjectPtr &delegate,
                           const CVButtons &buttons);
    static void MessageBox(const CVText &text, const CVText &title, int64_t tag, const platform::ObjectPtr &delegate,
                           const CVButtons &buttons, double timeOut);
    static void MessageBox(const CVText &text, const CVText &title, int64_t tag, const platform::ObjectPtr &delegate,
                           const CVButtons &buttons, platform::Point offset);
    static void MessageBox(const CVText &text, const CVText &title, int64_t tag, const platform::ObjectPtr &delegate,
                           const CVButtons &buttons, platform::Point offset, double timeOut);
    static void MessageBox(const CVText &title, const std::shared_ptr<platform::View> &customView, int64_t tag,
                           const platform::ObjectPtr &delegate, const CVButtons &buttons);

    // The address test: four or more parts split at ".", each only digits
    // (an empty part passes) with a value from 0 to 255.
    static bool isIpValid(const std::string &text);
};
