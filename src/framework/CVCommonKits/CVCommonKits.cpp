/*
 * Gives screens one static front for the framework's services and for small questions about the
 * device, the application and table layout. Calls for timers, registered objects, the progress
 * box, modal screens and message boxes fetch their service from the framework at the time of the
 * call and forward to it. If the service is absent, commands do nothing and queries answer null,
 * false or 0, so callers need no check of their own. The remaining helpers work on their arguments
 * or on platform queries: they build image tips and table footers, measure tables, open web
 * addresses and check IP texts.
 */
#include "framework/CVCommonKits/CVCommonKits.h"

#include "framework/CV/CVFramework.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/service_hosts.h"
#include "platform/foundation/url_opener.h"
#include "platform/ui/screen.h"

using platform::CGFloat;
using platform::IndexPath;
using platform::ObjectPtr;
using platform::Point;
using platform::Rect;
using platform::Selector;
using platform::TableView;
using platform::TableViewDataSource;
using platform::TableViewDelegate;
using platform::View;

namespace {
const char *const kDefaultTitle = "提示";
const char *const kDefaultButton = "确定";
CVButtons defaultButtons() { return std::vector<std::string>{kDefaultButton}; }
CVFramework *fw() { return CVFramework::getObj(); }

// Resolves a configured name to a gif in the main bundle. If no name is configured or the bundle
// has no such gif, file stays empty and the image view is still requested, so
// cv_createGifImageView must cope with a missing file.
std::shared_ptr<platform::ImageView> loadingView(const std::optional<std::string> &name) {
    std::optional<std::string> file;
    if (name) {
        std::string path = platform::Bundle::main().pathForResource(*name, "gif");
        if (!path.empty()) file = path;
    }
    return cv_createGifImageView(file, 2.0f);
}

// The first character of the system version read as an integer (a text
// that does not begin with a digit reads as 0).
int versionFirstDigit() {
    const std::string v = platform::Device::current().systemVersion();
    return !v.empty() && v[0] >= '0' && v[0] <= '9' ? v[0] - '0' : 0;
}
} // namespace

std::shared_ptr<platform::ImageView> CVCommonKits::createGrayLoadingAniImageView() {
    // The image name is read from the configuration on each call, so a changed setting shows up in
    // the next view created.
    return loadingView(CVFramework::getConfig()->imgLoadingAnimateGray());
}
std::shared_ptr<platform::ImageView> CVCommonKits::createWhiteLoadingAniImageView() {
    return loadingView(CVFramework::getConfig()->imgLoadingAnimateWhite());
}

std::string CVCommonKits::getIOSVersion() { return platform::Device::current().systemVersion(); }
bool CVCommonKits::iosVersionBelow5() { return versionFirstDigit() < 5; }
bool CVCommonKits::deviceIsRetina() { return platform::Screen::mainScreen()->scale() > 1.0f; }
bool CVCommonKits::deviceIsLowPerformance() {
    // rfind with position 0 tests for a prefix only. A model that begins with "iPod" counts as
    // slow whatever its screen size.
    if (platform::Device::current().model().rfind("iPod", 0) == 0) return true;
    const platform::Size mode = platform::Screen::mainScreen()->currentModeSize();
    // Both sides must be strictly larger: a 320 x 480 mode is low performance, a 640 x 960 mode is
    // not.
    return !(mode.width > 320 && mode.height > 480);
}
std::string CVCommonKits::getAppVersion() {
    return platform::Bundle::main().infoValue("CFBundleVersion").stringValue();
}
std::string CVCommonKits::getPeerid() { return cv_get_peerid(); }

std::shared_ptr<platform::ViewController> CVCommonKits::getParentViewControllerOf(
    const std::shared_ptr<platform::ViewController> &vc) {
    if (!vc) return nullptr;
    // presentingViewController exists from iOS 5 on; earlier systems report the presenter as
    // parentViewController, so the version has to be tested before either is called.
    return iosVersionBelow5() ? vc->parentViewController() : vc->presentingViewController();
}

bool CVCommonKits::stepInWebSite(const std::string &address) {
    const std::string prefix = "http://";
    // The prefix is added only when the text does not already start with it, so "host/page" gains
    // it and a full http address is left unchanged.
    const std::string url = address.rfind(prefix, 0) == 0 ? address : prefix + address;
    return platform::openURL(url);
}

std::string CVCommonKits::appstoreRatingAddress(const std::string &appId) {
    // Kept apart from gotoAppstoreForRating so that the address can be had without opening it.
    return "itms-apps://" + platform::serviceHost(platform::ServiceHostKind::AppStore) +
           "/WebObjects/MZStore.woa/wa/viewContentsUserReviews?type=Purple+Software&id=" + appId;
}
void CVCommonKits::gotoAppstoreForRating(const std::string &appId) { platform::openURL(appstoreRatingAddress(appId)); }

std::shared_ptr<View> CVCommonKits::appendImageTip(const std::shared_ptr<View> &tip, const std::shared_ptr<View> &onView) {
    if (!tip) return nullptr;
    // Takes the tip out of an earlier container first; otherwise repeated calls would leave empty
    // white containers behind on the screen.
    removeImageTip(tip);
    // Without onView the container has a zero frame and is attached to nothing; the returned
    // pointer is then what the caller has to place.
    Rect frame = onView ? onView->frame() : Rect{};
    // The container becomes a child of onView, so its origin must be in onView's own coordinates,
    // not those of onView's parent. A 320 x 400 view gets a container of 320 x 800 starting at its
    // top left corner.
    frame.origin = {0, 0};
    frame.size.height *= 2;
    auto container = std::make_shared<View>(frame);
    container->setBackgroundColor(platform::Color::whiteColor());
    container->addSubview(tip);
    if (onView) onView->addSubview(container);
    return container;
}

void CVCommonKits::removeImageTip(const std::shared_ptr<View> &tip) {
    if (!tip) return;
    // The tip's direct superview is taken to be the container made by appendImageTip. A tip placed
    // straight into some other view would take that whole view off the screen with it.
    if (auto container = tip->superview()) {
        container->removeFromSuperview();
        tip->removeFromSuperview();
    }
}

// Adds up header and row heights by putting the table's questions to source, which serves as both
// data source and delegate. Each question carries a fallback: one section, no header height, no
// rows, and the table's own row height. One section with a 20-point header and three rows of 44
// gives 20 + 3 * 44 = 152.
float CVCommonKits::calcTableCellTotalHeight(const ObjectPtr &source, TableView &tableView) {
    const platform::WeakObjectPtr weak = source;
    const int64_t sections = platform::ask<TableViewDataSource>(
        weak, Selector("numberOfSectionsInTableView:"), int64_t(1),
        [&](TableViewDataSource &s) { return s.numberOfSectionsInTableView(tableView); });
    float total = 0;
    for (int64_t section = 0; section < sections; ++section) {
        total += platform::ask<TableViewDelegate>(
            weak, Selector("tableView:heightForHeaderInSection:"), CGFloat(0),
            [&](TableViewDelegate &d) { return d.tableView_heightForHeaderInSection(tableView, section); });
        const int64_t rows = platform::ask<TableViewDataSource>(
            weak, Selector("tableView:numberOfRowsInSection:"), int64_t(0),
            [&](TableViewDataSource &s) { return s.tableView_numberOfRowsInSection(tableView, section); });
        // The height is asked for row by row because rows may differ, so the cost grows with the
        // number of rows in the table.
        for (int64_t row = 0; row < rows; ++row)
            total += platform::ask<TableViewDelegate>(
                weak, Selector("tableView:heightForRowAtIndexPath:"), tableView.rowHeight(),
                [&](TableViewDelegate &d) {
                    return d.tableView_heightForRowAtIndexPath(tableView, IndexPath::forRow(row, section));
                });
    }
    return total;
}

void CVCommonKits::checkToAppendFooterView(const ObjectPtr &source, TableView &tableView,
                                           const std::shared_ptr<View> &footerView) {
    const float total = calcTableCellTotalHeight(source, tableView);
    const Rect table = tableView.frame();
    // The footer is wanted only while the content leaves part of the table empty: 152 in a table
    // 480 high gets one, while content of exactly 480 already counts as full.
    if (total < table.height()) {
        cv_applyBarShadow(footerView.get());
        // The zero height keeps the footer from adding to the scrollable content; what is seen
        // comes from subviews reaching beyond its frame. The frame is set before the table
        // receives the footer, since a table view takes the footer's height when it is assigned.
        if (footerView) footerView->setFrame({table.origin.x, table.origin.y, table.width(), 0});
        tableView.setTableFooterView(footerView);
    } else {
        // Clears a footer left from an earlier call, when the table had fewer rows.
        tableView.setTableFooterView(nullptr);
    }
}

std::shared_ptr<View> CVCommonKits::createDoubleHeightFooterForTableView(TableView &tableView) {
    const Rect b = tableView.bounds();
    auto footer = std::make_shared<View>(b);
    // Clipping must stay off: the white child is twice as high as the footer, 800 for a table of
    // 400, and has to show below the footer's edge, also after checkToAppendFooterView has
    // flattened the footer to zero height.
    footer->setClipsToBounds(false);
    auto white = std::make_shared<View>(Rect{b.origin.x, b.origin.y, b.width(), b.height() * 2});
    white->setBackgroundColor(platform::Color::whiteColor());
    footer->addSubview(white);
    return footer;
}

void CVCommonKits::setTimer(uint32_t timerId, double interval, bool repeats, CVTimerProc pCFunc, void *pUserData) {
    // Without the timer service the request is dropped with no sign to the caller, and pCFunc will
    // not be called.
    if (auto t = fw()->cTimer()) t->setTimer(timerId, interval, repeats, pCFunc, pUserData);
}
void CVCommonKits::killTimer(uint32_t timerId) {
    if (auto t = fw()->cTimer()) t->killTimer(timerId);
}

uint64_t CVCommonKits::registerObject(const ObjectPtr &obj) {
    auto r = fw()->objRegister();
    // A result of 0 is what the caller gets when there is no register service, so it should not be
    // treated as a usable id.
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
    // The last two arguments are the animation at presentation and at dismissal; this form uses
    // one choice for both, while the NoAnimated form fixes the first to false and leaves the
    // second to the caller.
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

std::shared_ptr<platform::AlertView> CVCommonKits::getCurrentMessageBox() {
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
    // The text variants below reach the service through this call, so a change here affects them
    // all; the custom-view form goes to the service on its own.
    if (auto m = fw()->messageBox()) m->MessageBox(text, title, tag, delegate, buttons, offset, timeOut);
}
void CVCommonKits::MessageBox(const CVText &text) {
    // The shortest form shows the full set of defaults: standard title, tag 0, no delegate, the
    // single standard button, no offset and a time-out of 0. The other variants replace only what
    // their parameters name.
    MessageBox(text, std::string(kDefaultTitle), 0, nullptr, defaultButtons(), Point{}, 0);
}
void CVCommonKits::MessageBox(const CVText &text, const CVText &title) {
    // A title given by the caller is passed on as it stands; the standard title is not put in for
    // an empty one.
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
    // With the standard buttons there is a single choice, so tag is what lets a delegate serving
    // several boxes tell them apart.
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
    // The view takes the place of the text, and this form has no offset or time-out to pass on.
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
    // Too few parts are rejected before any digit is read, so "1.2.3" fails here.
    if (parts.size() < 4) return false;
    for (const std::string &p : parts) {
        long value = 0;
        for (char c : p) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
            // Testing after each digit also rules out overflow: value is at most 255 before a step
            // and so at most 2559 after it. For "300" it goes 3, 30, 300 and fails at the third
            // digit.
            if (value > 255) return false; // long runs of digits stop here
        }
    }
    return true;
}
