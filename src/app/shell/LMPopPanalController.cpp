/*
 * Runs small panels of two sorts: form sheets with a check box and buttons, presented through the
 * UI layer, and a plain message placed in a host view that a timer removes. The factory methods
 * build a panel, wire its buttons by view tag and, in the show variants, set the delegate before
 * presenting it. A press on OK stores the check box state, tells the delegate and then dismisses
 * the sheet; cancel does the same without storing. Buttons and timer reach the methods by selector
 * name, so the names registered here and those used at the wiring must match.
 */
#include "app/shell/LMPopPanalController.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/LMPopPanalUtility.h"
#include "app/shell/UILayer.h"
#include "platform/gfx/image.h"
#include "platform/ui/button.h"
#include "widgets/CVCheckButton.h"

PLATFORM_DEFINE_CLASS(LMPopPanalController, platform::ViewController)

using platform::Value;

namespace {

// Both layouts use the same check box tag, while the OK tags differ; the OK handler relies on this
// to find the box and tell the panels apart.
constexpr int64_t kLMPopPanalCheckTag = 100;
constexpr int64_t kLMPopPanalAdviceOkTag = 101;
constexpr int64_t kLMPopPanalWifiCancelTag = 201;
constexpr int64_t kLMPopPanalWifiOkTag = 202;
constexpr int64_t kLMPopPanalMessageTag = 7000;

std::shared_ptr<UILayer> lmPopPanalUILayer() {
    auto delegate = AppDelegate::shared();
    return delegate ? delegate->objUILayer() : nullptr;
}

} // namespace

void LMPopPanalController::registerMethods() {
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.add("onOkButtonClicked:", &LMPopPanalController::onOkButtonClicked);
        c.add("onCancelBtnClick:", &LMPopPanalController::onCancelBtnClick);
        c.add("dismissIfTimeout:", &LMPopPanalController::dismissIfTimeout);
        c.outlet("messageLabel", &LMPopPanalController::messageLabel_);
        return true;
    }();
    (void)once;
}

LMPopPanalController::LMPopPanalController() { registerMethods(); }

LMPopPanalController::LMPopPanalController(const std::string &nibName) : ViewController(nibName) {
    registerMethods();
}

LMPopPanalController::~LMPopPanalController() { stopTimer(); }

// Needs a panel already owned by a shared pointer, so it is called from the factories and not from
// a constructor. A tag that is missing or belongs to no control is passed over silently.
void LMPopPanalController::connect(int64_t tag, const char *selector) {
    auto button = std::dynamic_pointer_cast<platform::Control>(view()->viewWithTag(tag));
    if (button) button->addTarget(shared_from_this(), platform::Selector(selector), platform::kControlEventTouchUpInside);
}

std::shared_ptr<LMPopPanalController> LMPopPanalController::initWithNetAdviceStyle() {
    auto panel = std::make_shared<LMPopPanalController>("LMPopPanalNetAdvice");
    if (auto check = std::dynamic_pointer_cast<CVCheckButton>(panel->view()->viewWithTag(kLMPopPanalCheckTag))) {
        check->titleLabel()->setText("不再提醒");
        check->setImgChecked(platform::Image::named("lm_popPanal_checked"));
        check->setImgUnchecked(platform::Image::named("lm_popPanal_unchecked"));
        // The box starts checked, so pressing OK straight away stores true for type 0.
        check->setChecked(true);
        check->titleLabel()->setTextColor(platform::Color::rgba(0.863f, 0.863f, 0.863f, 1));
    }
    panel->connect(kLMPopPanalAdviceOkTag, "onOkButtonClicked:");
    return panel;
}

std::shared_ptr<LMPopPanalController> LMPopPanalController::initWithWifiStyle() {
    auto panel = std::make_shared<LMPopPanalController>("LMPopPanalWifi");
    // The pictures and the first state are the layout file's.
    if (auto check = std::dynamic_pointer_cast<CVCheckButton>(panel->view()->viewWithTag(kLMPopPanalCheckTag))) {
        check->titleLabel()->setText("发送截图");
        check->titleLabel()->setTextColor(platform::Color::rgba(0.6f, 0.6f, 0.6f, 1));
    }
    panel->connect(kLMPopPanalWifiCancelTag, "onCancelBtnClick:");
    panel->connect(kLMPopPanalWifiOkTag, "onOkButtonClicked:");
    return panel;
}

std::shared_ptr<LMPopPanalController> LMPopPanalController::showNetAdvicePopPanalWithDelegate(
    const platform::ObjectPtr &delegate) {
    auto panel = initWithNetAdviceStyle();
    panel->setDelegate(delegate);
    panel->show();
    return panel;
}

std::shared_ptr<LMPopPanalController> LMPopPanalController::showWifiPopPanalWithDelegate(
    const platform::ObjectPtr &delegate) {
    auto panel = initWithWifiStyle();
    panel->setDelegate(delegate);
    panel->show();
    return panel;
}

// Tag and timeout must be set before showInView: the tag lets the next message find and remove
// this one, and the timer is started there from the timeout.
std::shared_ptr<LMPopPanalController> LMPopPanalController::defautPopPanalWithMessage(
    const std::string &message, const std::shared_ptr<platform::View> &view) {
    auto panel = std::make_shared<LMPopPanalController>();
    panel->view()->setTag(kLMPopPanalMessageTag);
    panel->setMessage(message);
    panel->setTimeout(2.0);
    panel->showInView(view);
    return panel;
}

void LMPopPanalController::show() {
    if (auto ui = lmPopPanalUILayer())
        ui->presentModalFormSheetWith(std::static_pointer_cast<ViewController>(shared_from_this()), true);
}

// No panel is passed along, so which sheet ends is up to the UI layer.
void LMPopPanalController::dismiss() {
    if (auto ui = lmPopPanalUILayer()) ui->dismissModalFormSheetAnimated(true);
}

// The view is asked for first so that it is loaded and its label outlet connected; without a label
// the text is dropped.
void LMPopPanalController::setMessage(const std::string &message) {
    (void)view();
    if (messageLabel_) messageLabel_->setText(message);
}

// The search for older messages stops if it returns the host itself, which may carry the same tag
// and cannot be removed from itself. A panel shown again in the same host is taken out first and
// then added anew.
void LMPopPanalController::showInView(const std::shared_ptr<platform::View> &host) {
    if (!host) return;
    // One message per view: an older one goes at once.
    for (auto older = host->viewWithTag(kLMPopPanalMessageTag); older && older != host;
         older = host->viewWithTag(kLMPopPanalMessageTag))
        older->removeFromSuperview();
    const std::shared_ptr<platform::View> &own = view();
    host->addSubview(own);
    const platform::Rect b = host->frame();
    // The centre is in the host's own coordinates, so only the host's size counts: a host of 1024
    // by 768 gives 512, 384.
    own->setCenter({b.size.width / 2, b.size.height / 2});
    // Showing again restarts the full time. With a timeout of zero or less no timer is made and
    // the message stays until something else removes it.
    stopTimer();
    if (timeout_ > 0)
        timer_ = platform::Timer::scheduled(timeout_, shared_from_this(), platform::Selector("dismissIfTimeout:"),
                                            Value(), false);
}

void LMPopPanalController::dismissIfTimeout(const Value &) {
    stopTimer();
    // Checked first because asking for the view would load it just to remove it.
    if (isViewLoaded()) view()->removeFromSuperview();
}

void LMPopPanalController::stopTimer() {
    if (!timer_) return;
    timer_->invalidate();
    timer_.reset();
}

void LMPopPanalController::onOkButtonClicked(const Value &sender) {
    // Held for the call: the form sheet lets go of the panel when it ends.
    auto self = std::static_pointer_cast<LMPopPanalController>(shared_from_this());
    // The check box is looked up from the pressed button's parent view, so the two must share that
    // parent. Without a box the stored value is false.
    auto pressed = sender.objectAs<platform::View>();
    std::shared_ptr<CVCheckButton> check;
    if (pressed && pressed->superview())
        check = std::dynamic_pointer_cast<CVCheckButton>(pressed->superview()->viewWithTag(kLMPopPanalCheckTag));
    const int64_t tag = pressed ? pressed->tag() : 0;
    // Tag 101 gives type 0 and tag 202 gives type 1; another sender, or none, gives -1.
    const int type = tag == kLMPopPanalAdviceOkTag ? 0 : tag == kLMPopPanalWifiOkTag ? 1 : -1;
    LMPopPanalUtility::updatePanalShowDefaultsWithValue(check && check->checked(), type);
    if (auto d = std::dynamic_pointer_cast<LMPopPanalDelegate>(delegate_.lock())) d->lmPopPanalCtrl_clickedButtonAtIndex(*this, 0);
    dismiss();
}

void LMPopPanalController::onCancelBtnClick(const Value &) {
    auto self = std::static_pointer_cast<LMPopPanalController>(shared_from_this());
    // The delegate is held weakly: one that is gone or does not implement the protocol is skipped,
    // and the sheet is dismissed all the same.
    if (auto d = std::dynamic_pointer_cast<LMPopPanalDelegate>(delegate_.lock())) d->lmPopPanalcancelButtonClick(*this);
    dismiss();
}
