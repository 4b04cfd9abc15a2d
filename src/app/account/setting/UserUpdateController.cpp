/*
 * Asks for the newest version's details when the view loads and shows one of two panels once the
 * answer arrives. The answer serves only as a signal: its handler ignores the argument and fetches
 * the record through the protocol centre, keeps the fields, and picks the panel by level. The
 * update button later opens the address kept from that record. Pages must come from create(),
 * since the constructor alone does not register for the answer.
 */
#include "app/account/setting/UserUpdateController.h"

#include "framework/CV/CVProtoCenter.h"
#include "platform/ui/application.h"

PLATFORM_DEFINE_CLASS(UserUpdateController, platform::ViewController)

using platform::Selector;
using platform::Value;

namespace {

void registerUserUpdateMethods() {
    // The static's initialiser runs on the first construction only, so later pages add no second
    // set of outlets and methods.
    static const bool once = [] {
        platform::Class &c = UserUpdateController::staticClass();
        UserUpdateController::registerOutlets(c);
        c.add<UserUpdateController>("rspGotUpdateVersionInUserCenter:",
                                    &UserUpdateController::rspGotUpdateVersionInUserCenter);
        c.add<UserUpdateController>("updateBtnClicked:", &UserUpdateController::updateBtnClicked);
        return true;
    }();
    (void)once;
}

} // namespace

UserUpdateController::UserUpdateController() { registerUserUpdateMethods(); }

std::shared_ptr<UserUpdateController> UserUpdateController::create() {
    auto page = std::make_shared<UserUpdateController>();
    // Registration takes the shared pointer, which does not exist until make_shared has returned,
    // so the constructor could not do this.
    cv_protoRegHandlerOf(page, Selector("rspGotUpdateVersionInUserCenter:"));
    return page;
}

UserUpdateController::~UserUpdateController() {
    // Takes the raw pointer because no shared owner is left during destruction.
    cv_protoUnregHandlerOf(this, Selector("rspGotUpdateVersionInUserCenter:"));
}

void UserUpdateController::registerOutlets(platform::Class &c) {
    c.outlet("contentView", &UserUpdateController::contentView_);
    c.outlet("versionLabel", &UserUpdateController::versionLabel_);
    c.outlet("introTextView", &UserUpdateController::introTextView_);
    c.outlet("introLabel", &UserUpdateController::introLabel_);
    c.outlet("noNewVersionView", &UserUpdateController::noNewVersionView_);
}

void UserUpdateController::viewDidLoad() {
    ViewController::viewDidLoad();
    cv_protoCallReq(Selector("requestUpdateVersionInfo:"), Value());
    // Both panels stay hidden while no answer has come.
    if (contentView_) contentView_->setHidden(true);
    if (noNewVersionView_) noNewVersionView_->setHidden(true);
}

bool UserUpdateController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

void UserUpdateController::rspGotUpdateVersionInUserCenter(const Value &) {
    // Without the application module the record is nil: every field empty,
    // level 0.
    const Value record = cv_protoCallGet(Selector("getUpdateVersionParams:"), Value());
    // Fields are read by position, so this order must match the record's.
    version_ = record.at(0).stringValue();
    level_ = static_cast<int32_t>(record.at(1).intValue());
    message_ = record.at(2).stringValue();
    url_ = record.at(3).stringValue();
    intro_ = record.at(4).stringValue();
    describe_ = record.at(5).stringValue();
    // Level 0 shows the no-newer-version panel; level 1 with version "9.9" gives the label "有更新版本
    // (9.9)".
    if (level_ < 1) {
        if (contentView_) contentView_->setHidden(true);
        if (noNewVersionView_) noNewVersionView_->setHidden(false);
        return;
    }
    if (contentView_) contentView_->setHidden(false);
    if (noNewVersionView_) noNewVersionView_->setHidden(true);
    if (versionLabel_) versionLabel_->setText("有更新版本 (" + version_ + ")");
    if (introTextView_) introTextView_->setText(intro_);
}

void UserUpdateController::updateBtnClicked(const Value &) {
    // Empty until an answer has supplied an address, so an early press does nothing.
    if (url_.empty()) return;
    platform::Application::sharedApplication()->openURL(url_);
}
