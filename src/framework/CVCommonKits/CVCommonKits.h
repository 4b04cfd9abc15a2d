// CVCommonKits: class methods through which screens and logic kits reach the
// framework's services. Each fetches the service from the framework object
// and forwards; a service that was never created makes the call do nothing
// and answer nil, 0 or NO.
#pragma once

#include <string>

#include "framework/CVCommonKits/CVServices.h"
#include "framework/CVCommonKits/CVWidgetSeams.h"
#include "platform/ui/table_view.h"

class CVCommonKits {
public:
    // Loading animations: a new animated image view (the widget kit's GIF
    // view, through its creation hook) of the main bundle's "gif" resource
    // that the look configuration names, at speed rate 2.0. A missing
    // resource (or name) is handed to the hook as no file.
    static std::shared_ptr<platform::ImageView> createGrayLoadingAniImageView();
    static std::shared_ptr<platform::ImageView> createWhiteLoadingAniImageView();

    // Device and version facts. The version tests read only the first
    // character of the system version, as an integer ("7.1" reads as 7).
    static std::string getIOSVersion();
    static bool iosVersionBelow5();
    static bool deviceIsRetina();          // main screen scale above 1.0
    static bool deviceIsLowPerformance();  // see the definition
    static std::string getAppVersion();    // the bundle version entry
    static std::string getPeerid();

    // Navigation and links. The parent controller below system version 5,
    // the presenting controller from 5 on.
    static std::shared_ptr<platform::ViewController> getParentViewControllerOf(
        const std::shared_ptr<platform::ViewController> &vc);
    // Opens the address in the system's browser, "http://" put in front when
    // it does not begin with it (the text itself is kept verbatim); YES when
    // it could be opened.
    static bool stepInWebSite(const std::string &address);
    // Opens the application store's review page of the application.
    static void gotoAppstoreForRating(const std::string &appId);
    static std::string appstoreRatingAddress(const std::string &appId);

    // Table and view utilities (main thread).
    static std::shared_ptr<platform::View> appendImageTip(const std::shared_ptr<platform::View> &tip,
                                                          const std::shared_ptr<platform::View> &onView);
    static void removeImageTip(const std::shared_ptr<platform::View> &tip);
    // The header heights and row heights of every section, asked of source.
    static float calcTableCellTotalHeight(const platform::ObjectPtr &source, platform::TableView &tableView);
    // A zero-height footer with the bar shadow when the rows do not fill the
    // table; no footer otherwise.
    static void checkToAppendFooterView(const platform::ObjectPtr &source, platform::TableView &tableView,
                                        const std::shared_ptr<platform::View> &footerView);
    static std::shared_ptr<platform::View> createDoubleHeightFooterForTableView(platform::TableView &tableView);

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
    static std::shared_ptr<platform::AlertView> getCurrentMessageBox();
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
