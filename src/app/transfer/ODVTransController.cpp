/*
 * Turns protocol centre answers and application notifications into requests to the transfer module
 * and into a prompt laid over the root view. An announcement stores a PC name and a file count,
 * show() adds the view, and loadInfo() writes both values into the label. isShow_ records that the
 * prompt is up, and closing it by either route clears the flag so that a later announcement can
 * raise it again. Instances have to come from init(), since the constructor by itself registers no
 * answers and observes nothing.
 */
#include "app/transfer/ODVTransController.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "logic/ReportManager.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/perform.h"
#include "platform/foundation/strings.h"
#include "platform/ui/application.h"

PLATFORM_DEFINE_CLASS(ODVTransController, platform::ViewController)

using platform::Selector;
using platform::Value;

namespace {

constexpr int kODVPageType = 17;
// Marks the alert raised by cancelClicked(), which the alert callback checks before acting.
constexpr int64_t kODVCancelAlertTag = 100;
constexpr double kODVFadeTime = 0.5;
constexpr double kODVRefreshLocalDelay = 0.2;

// Null when the application delegate, its UI layer or the root controller is missing, so callers
// test the result before using it.
std::shared_ptr<AppViewController> odvRoot() {
    auto d = AppDelegate::shared();
    auto ui = d ? d->objUILayer() : nullptr;
    return ui ? ui->ctrlApp() : nullptr;
}

void odvCall(const char *selector) { cv_protoCallGet(Selector(selector), Value()); }

} // namespace

// The selectors init() registers with the protocol centre. Each one also has a method entry in the
// constructor's table, so a selector added here needs an entry there.
const std::vector<std::string> &ODVTransController::answerSelectors() {
    static const std::vector<std::string> answers = {
        "rspStartDownloadFileList:", "rspResponseToODV:", "rspGetDownloadStaues:", "rspStopDownloadTask:",
        "rspDeleteDownloadTask:",    "rspCloseSession:",  "rspRestartServer:",     "rspRefreshLocal:",
        "onNetworkChanged:"};
    return answers;
}

// The factory goes through init(), so an instance made from the class registry has its answers and
// observers too.
void ODVTransController::registerODVTransClasses() {
    platform::Class::registerClass(staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(ODVTransController::init());
    });
}

ODVTransController::ODVTransController() : ViewController(std::optional<std::string>("ODVTransController")) {
    // The method table belongs to the class, not to the instance, so the static initialiser fills
    // it once however many controllers are made.
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.add("rspStartDownloadFileList:", &ODVTransController::rspStartDownloadFileList);
        c.add("rspDeleteDownloadTask:", &ODVTransController::rspDeleteDownloadTask);
        c.add("rspRefreshLocal:", &ODVTransController::rspRefreshLocal);
        c.add("onNetworkChanged:", &ODVTransController::onNetworkChanged);
        for (const char *sel : {"rspResponseToODV:", "rspGetDownloadStaues:", "rspStopDownloadTask:", "rspCloseSession:",
                                "rspRestartServer:"})
            c.add(sel, &ODVTransController::ignoredAnswer);
        c.add("okClicked:", &ODVTransController::okClicked);
        c.add("cancelClicked:", &ODVTransController::cancelClicked);
        c.add("refreshLocal", &ODVTransController::refreshLocal);
        c.declare("alertView:didDismissWithButtonIndex:");
        c.outlet("ODVInfo", &ODVTransController::ODVInfo_);
        return true;
    }();
    (void)once;
}

// Registration happens here and not in the constructor because it needs the finished shared
// pointer, from which the weak one for the observers is also taken.
std::shared_ptr<ODVTransController> ODVTransController::init() {
    auto ctrl = std::make_shared<ODVTransController>();
    cv_loadLogicModule(18);
    for (const std::string &sel : answerSelectors()) cv_protoRegHandlerOf(ctrl, Selector(sel));
    std::weak_ptr<ODVTransController> weak = ctrl;
    auto &centre = platform::NotificationCenter::defaultCenter();
    // The observer blocks hold a weak pointer, so they don't keep the controller alive, and a
    // notification after its end does nothing.
    ctrl->observerTokens_.push_back(centre.addObserver(
        platform::kApplicationDidEnterBackgroundNotification, nullptr, [weak](const platform::Notification &) {
            if (auto c = weak.lock()) c->applicationDidEnterBackground();
        }));
    ctrl->observerTokens_.push_back(centre.addObserver(
        platform::kApplicationWillEnterForegroundNotification, nullptr, [weak](const platform::Notification &) {
            if (auto c = weak.lock()) c->applicationWillEnterForeground();
        }));
    return ctrl;
}

ODVTransController::~ODVTransController() {
    for (int token : observerTokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    // Drops a refreshLocal perform that may still be waiting after a confirmed cancel.
    platform::cancelPreviousPerformRequests(this);
}

void ODVTransController::viewDidLoad() {
    ViewController::viewDidLoad();
    loadInfo();
}

// ---- services -------------------------------------------------------------------------------------

void ODVTransController::onNetworkChanged(const Value &) {
    // Both services are stopped before they are started again, so the restart also works when they
    // were already running.
    odvCall("stopMuticastClient");
    odvCall("startMuticastClient");
    odvCall("stopODVTransServer");
    odvCall("startODVTransServer");
}

// Stops the multicast client but sends no stop to the server; the return to the foreground
// restarts the server and starts the client again.
void ODVTransController::applicationDidEnterBackground() { odvCall("stopMuticastClient"); }

void ODVTransController::applicationWillEnterForeground() {
    odvCall("stopODVTransServer");
    odvCall("startODVTransServer");
    odvCall("startMuticastClient");
}

// ---- answers ----------------------------------------------------------------------------------------

void ODVTransController::rspStartDownloadFileList(const Value &answer) {
    if (!answer.isArray()) return;
    strPCName_ = answer.at(1).isString() ? answer.at(1).stringValue() : std::string();
    fileCount_ = static_cast<uint32_t>(answer.at(0).intValue());
    const bool showFlag = answer.at(2).boolValue();
    // A prompt already on screen just takes the new text, whatever the flag says. Otherwise the
    // flag decides: [3, "PC_cv", true] raises the prompt for three files, while the same answer
    // with false stores the values and shows nothing.
    if (isShow_) {
        loadInfo();
    } else if (showFlag) {
        show();
        // Needed although viewDidLoad() fills the label too: a view loaded for an earlier prompt
        // is not loaded again and would keep its old text.
        loadInfo();
    }
}

void ODVTransController::rspDeleteDownloadTask(const Value &) { refreshLocal(); }

void ODVTransController::rspRefreshLocal(const Value &) { refreshLocal(); }

void ODVTransController::ignoredAnswer(const Value &) {}

void ODVTransController::refreshLocal() {
    if (auto root = odvRoot()) root->refreshLocalPage();
}

// ---- the prompt --------------------------------------------------------------------------------------

std::string ODVTransController::infoText() const {
    return platform::format("%@%@%i%@", {Value(strPCName_), Value(" 向您传输 "), Value(static_cast<int64_t>(fileCount_)),
                                          Value(" 个视频, 请在本地影视中查看传输视频。")});
}

// Does nothing while the prompt is up, so the view is not added twice. Without a root controller
// isShow_ stays false, and a later announcement can try again.
void ODVTransController::show() {
    if (isShow_) return;
    auto root = odvRoot();
    if (!root) return;
    platform::ViewPtr prompt = view();
    root->view()->addSubview(prompt);
    // The fade needs a transparent start, as an earlier showing may have left another alpha.
    prompt->setAlpha(0);
    platform::View::animateWithDuration(kODVFadeTime, [prompt] { prompt->setAlpha(1.0f); });
    isShow_ = true;
}

void ODVTransController::loadInfo() {
    // The label outlet is empty until the layout is loaded.
    if (!ODVInfo_) return;
    ODVInfo_->setText_WithFont_AndColor(infoText(), platform::Font::systemFont(22.0f), platform::Color::rgba(0.8f, 0.8f, 0.8f, 1));
    const platform::Font highlight = platform::Font::named("HelveticaNeue", 22.0f);
    const platform::Color blue = platform::Color::rgba(43 / 255.0f, 185 / 255.0f, 249 / 255.0f, 1);
    // The whole text is set in grey first; then the name and the count are marked as keywords in
    // blue.
    ODVInfo_->setKeyWordTextArray_WithFont_AndColor({strPCName_}, highlight, blue);
    ODVInfo_->setKeyWordTextArray_WithFont_AndColor({platform::format("%i", {Value(static_cast<int64_t>(fileCount_))})},
                                                    highlight, blue);
}

void ODVTransController::okClicked(const Value &) {
    odvCall("clearODVFileList:");
    isShow_ = false;
    fileCount_ = 0;
    // view() would load the layout just to take it away again, so an unloaded view is left alone.
    if (isViewLoaded()) {
        platform::ViewPtr prompt = view();
        // Starts the fade-out from full opacity even when the fade-in has not ended.
        prompt->setAlpha(1.0f);
        platform::View::animateWithDuration(kODVFadeTime, [prompt] {
            prompt->setAlpha(0);
            prompt->removeFromSuperview();
        });
    }
    ReportManager::sharedInstance()->reportClick(kODVPageType, Value(), Value(0), Value("iKnow_ok_button"));
}

void ODVTransController::cancelClicked(const Value &) {
    ReportManager::sharedInstance()->reportClick(kODVPageType, Value(), Value(0), Value("cancel_button"));
    fileCount_ = 0;
    // The cancel request is not sent here; it waits for the alert's answer, which comes to
    // alertView_didDismissWithButtonIndex().
    CVCommonKits::MessageBox(std::string("取消所有正在传输的任务！"), std::string("提示"), kODVCancelAlertTag,
                             shared_from_this(), CVButtons(std::vector<std::string>{"取消", "确定"}));
}

// Index 1 is "确定" in the button list given by cancelClicked(); another index or another alert's
// tag is ignored.
void ODVTransController::alertView_didDismissWithButtonIndex(platform::AlertView &alert, int64_t index) {
    if (alert.tag() != kODVCancelAlertTag || index != 1) return;
    odvCall("cancelODVFileList:");
    isShow_ = false;
    fileCount_ = 0;
    if (isViewLoaded()) view()->removeFromSuperview();
    // The local page is refreshed a little later and not within this callback; the destructor
    // cancels the wait if the controller goes first.
    platform::performAfterDelay(shared_from_this(), Selector("refreshLocal"), Value(), kODVRefreshLocalDelay);
}
