/*
 * Fills a member page from one positional array and keeps its space figures current. loadUserInfo
 * fetches the array through the protocol centre, and showMemberInfo spreads it over the outlets in
 * one of three layouts. If the array has no space total yet, a timer calls updateNimboSpaceInfo,
 * which passes the first array it gets to rspNimboSpaceInfo and stops the timer; the centre can
 * also deliver the same figures to that method directly. Registration and the timer both use
 * shared_from_this, so a shared_ptr must own the page before either starts.
 */
#include "app/account/setting/UserInfoLoginedViewController.h"

#include "app/account/setting/MemberInfoParts.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/PlayerLayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "logic/ReportManager.h"
#include "platform/gfx/image.h"
#include "platform/gfx/text.h"

PLATFORM_DEFINE_CLASS(UserInfoLoginedViewController, platform::ViewController)

using platform::Selector;
using platform::Value;

namespace {
// The spare width the nick label must have beyond its text before the badge may sit right behind
// the text.
constexpr platform::CGFloat kUserInfoBadgeGap = 18;
// The setting number the player layer gets for the skip-ads switch; UserLoginNormal passes the
// same 4.
constexpr int kUserInfoSkipAdsSetting = 4;

// One list serves both registration and removal, so the two cannot drift apart. The constructor
// binds each name to its method.
const char *const kUserInfoAnswers[] = {"rspNimboSpaceInfo:", "rspLoginResult:"};

// The frame is read, changed and written back whole, so the origin and height stay as the layout
// file set them.
void userInfoSetWidth(platform::View &v, platform::CGFloat width) {
    platform::Rect f = v.frame();
    f.size.width = width;
    v.setFrame(f);
}
} // namespace

UserInfoLoginedViewController::UserInfoLoginedViewController()
    : platform::ViewController(std::optional<std::string>("UserInfoLoginedViewController")) {
    // A static local is initialised once, by the first page constructed, and later pages find the
    // class table already filled.
    static const bool once = [] {
        platform::Class &c = staticClass();
        using P = UserInfoLoginedViewController;
        c.outlet("avatarImageView", &P::avatarImageView);
        c.outlet("nameLabel", &P::nameLabel);
        c.outlet("nickLabel", &P::nickLabel);
        c.outlet("mailLabel", &P::mailLabel);
        c.outlet("dateLabel", &P::dateLabel);
        c.outlet("vipImageView", &P::vipImageView);
        c.outlet("spaceLabel", &P::spaceLabel);
        c.outlet("spaceProgressView", &P::spaceProgressView);
        c.outlet("nimboSpaceBlueView", &P::nimboSpaceBlueView);
        c.outlet("nimboView", &P::nimboView);
        c.outlet("nimboNVipImage", &P::nimboNVipImage);
        c.outlet("nimboLabel", &P::nimboLabel);
        c.outlet("removeAdSwitch", &P::removeAdSwitch);
        c.outlet("jumpAdsLabel", &P::jumpAdsLabel);
        c.outlet("removeAdPromptLabel", &P::removeAdPromptLabel);
        c.outlet("placeView", &P::placeView);
        c.outlet("jumpAdsImage", &P::jumpAdsImage);
        c.outlet("jumpAdsNoVipImage", &P::jumpAdsNoVipImage);
        c.add<P>("segmentedControlValueChanged:", &P::segmentedControlValueChanged);
        c.add<P>("logoutButton:", &P::logoutButton);
        c.add<P>("rspNimboSpaceInfo:", &P::rspNimboSpaceInfo);
        c.add<P>("rspLoginResult:", &P::rspLoginResult);
        // Bound without a colon, unlike the handlers above. The timer in showMemberInfo asks for
        // exactly this spelling, so the two must change together.
        c.add<P>("updateNimboSpaceInfo", &P::updateNimboSpaceInfo);
        return true;
    }();
    (void)once;
}

UserInfoLoginedViewController::~UserInfoLoginedViewController() {
    // Removal goes by the raw pointer, because shared_from_this no longer works once the
    // destructor runs.
    for (const char *answer : kUserInfoAnswers) cv_protoUnregHandlerOf(this, Selector(answer));
    if (updateTimer_) updateTimer_->invalidate();
}

std::shared_ptr<UserInfoLoginedViewController> UserInfoLoginedViewController::init() {
    auto page = std::make_shared<UserInfoLoginedViewController>();
    // Registering needs shared_from_this, which works only after make_shared has given the page an
    // owner, so it cannot move into the constructor.
    page->registerForAnswers();
    return page;
}

void UserInfoLoginedViewController::registerForAnswers() {
    // Called by init and again by viewDidLoad, so a page made without init is still registered by
    // the time its view loads.
    for (const char *answer : kUserInfoAnswers) cv_protoRegHandlerOf(shared_from_this(), Selector(answer));
}

void UserInfoLoginedViewController::viewDidLoad() {
    registerForAnswers();
    cv_loadLogicModule(9);
    platform::ViewController::viewDidLoad();
    loadUserInfo();
    ReportManager::sharedInstance()->reportPV(10, Value(platform::Array{Value("user_info"), Value("user_show")}),
                                              Value());
    // The blue bar stays out of sight until rspNimboSpaceInfo has figures to size it by.
    if (nimboSpaceBlueView) nimboSpaceBlueView->setHidden(true);
}

void UserInfoLoginedViewController::viewWillAppear(bool animated) {
    platform::ViewController::viewWillAppear(animated);
    // Read again at each appearance, so changes made while the page was covered are shown.
    loadUserInfo();
}

bool UserInfoLoginedViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

std::string UserInfoLoginedViewController::vipBadgeName(int64_t level) {
    // Levels 0 to 6 have their own picture: 3 gives "vip3.png", while 7 or -1 falls through to the
    // picture for no level.
    if (level >= 0 && level <= 6) return "vip" + std::to_string(level) + ".png";
    return "vip_not_yet.png";
}

void UserInfoLoginedViewController::loadUserInfo() { showMemberInfo(cv_protoCallGet(Selector("getMemberInfo:"))); }

// Position 7 chooses the member layout; failing that, a positive position 12 chooses the second,
// and everything else gets the invitation to join. The view is asked for first, only so that the
// outlets can be connected; those still null are skipped.
void UserInfoLoginedViewController::showMemberInfo(const Value &member) {
    (void)view();
    // Without the account module every position reads as empty or 0.
    const auto at = [&member](size_t i) { return member.isArray() && i < member.count() ? member.at(i) : Value(); };
    if (avatarImageView) member_info::addAvatarLayers(*avatarImageView, at(0).stringValue());
    if (nameLabel) nameLabel->setText(at(1).stringValue());
    if (nickLabel) nickLabel->setText(at(2).stringValue());
    if (dateLabel) dateLabel->setText(member_info::formatDate(at(4).isNil() ? Value("") : at(4)).value_or(""));
    if (at(7).boolValue()) {
        if (removeAdSwitch) removeAdSwitch->setEnabled(true);
        const uint64_t used = static_cast<uint64_t>(at(5).intValue());
        const uint64_t total = static_cast<uint64_t>(at(6).intValue());
        // A total of 0 means the figures have not come yet, and the test also keeps the division
        // from dividing by zero. With 512 used of 2048 the progress is 0.25.
        if (total != 0) {
            if (spaceProgressView) {
                spaceProgressView->setHidden(false);
                spaceProgressView->setProgress(static_cast<float>(static_cast<double>(used) / static_cast<double>(total)));
            }
            if (spaceLabel) spaceLabel->setText(member_info::spaceText(used, total));
        } else {
            if (spaceProgressView) spaceProgressView->setHidden(true);
            if (spaceLabel) spaceLabel->setText("加载中...");
            // This runs at each appearance, so a timer already waiting is kept. A second one would
            // overwrite the only pointer through which the first can be stopped.
            if (!updateTimer_) {
                updateTimer_ = member_info::startSpaceTimer(shared_from_this(), Selector("updateNimboSpaceInfo"));
            }
        }
        if (spaceLabel) {
            platform::Rect f = spaceLabel->frame();
            f.size.height = 21;
            spaceLabel->setFrame(f);
        }
        if (nickLabel && vipImageView) {
            // The badge follows the nick's text, not its label. For a label at x 100 and 200 wide,
            // a text of 60 puts the badge at 160; a text of 190 leaves less than the gap, so the
            // badge goes to the label's right edge at 300.
            const platform::CGFloat w =
                platform::measureText(nickLabel->text(), nickLabel->font(), {999, 21}, platform::LineBreakMode::WordWrap)
                    .width;
            const platform::Rect nick = nickLabel->frame();
            platform::Rect badge = vipImageView->frame();
            badge.origin.x = w + kUserInfoBadgeGap < nick.size.width ? nick.origin.x + w : nick.origin.x + nick.size.width;
            vipImageView->setFrame(badge);
        }
        if (vipImageView) vipImageView->setImage(platform::Image::named(vipBadgeName(at(3).intValue())));
        if (nimboNVipImage) nimboNVipImage->setHidden(true);
        if (nimboView) nimboView->setHidden(false);
    } else if (at(12).intValue() > 0) {
        if (nimboView) nimboView->setHidden(true);
        if (nimboLabel) {
            // This layout and the last one share the label, so each sets its own width; otherwise
            // the one left by an earlier pass would remain.
            userInfoSetWidth(*nimboLabel, 68);
            nimboLabel->setText("离线空间");
        }
        if (removeAdSwitch) {
            removeAdSwitch->setHidden(false);
            removeAdSwitch->setEnabled(true);
        }
        if (jumpAdsLabel) jumpAdsLabel->setText("跳过广告");
    } else {
        if (nimboView) nimboView->setHidden(true);
        if (nimboLabel) {
            userInfoSetWidth(*nimboLabel, 360);
            nimboLabel->setText("开通会员后享有离线空间特权");
        }
        if (removeAdSwitch) {
            removeAdSwitch->setHidden(true);
            removeAdSwitch->setEnabled(false);
        }
        if (jumpAdsLabel) jumpAdsLabel->setText("开通会员后开头可跳过广告");
    }
    if (mailLabel) mailLabel->setText(at(8).stringValue());
    // Comes after the layouts, so the switch shows the stored setting whichever one was chosen.
    if (removeAdSwitch) removeAdSwitch->setOn(cv_protoCallGet(Selector("getPlayerAD:")).boolValue());
}

void UserInfoLoginedViewController::segmentedControlValueChanged(const Value &sender) {
    auto control = sender.objectAs<platform::Switch>();
    // A sender that is not a switch falls back to the outlet, and without either nothing is
    // stored.
    if (!control) control = removeAdSwitch;
    if (!control) return;
    const bool on = control->isOn();
    cv_protoCallGet(Selector("setPlayerAD:"), Value(on));
    auto delegate = AppDelegate::shared();
    // The setting has already gone to the protocol centre; a player layer, if there is one, is
    // told as well so that it learns of the change at once.
    if (auto player = delegate ? delegate->objPlayerLayer() : nullptr)
        player->onPlayerSettingsChanged(kUserInfoSkipAdsSetting, on);
}

void UserInfoLoginedViewController::logoutButton(const Value &) {
    // Keeps the page alive to the end of the call, since the parent may drop its last reference
    // while handling the logout.
    const auto keep = shared_from_this();
    member_info::logout(myParentViewController());
}

void UserInfoLoginedViewController::rspNimboSpaceInfo(const Value &answer) {
    if (!answer.isArray() || answer.count() < 2) return;
    // The total comes first here and the used space second, the reverse of positions 5 and 6 in
    // the member array.
    const uint64_t total = static_cast<uint64_t>(answer.at(0).intValue());
    const uint64_t used = static_cast<uint64_t>(answer.at(1).intValue());
    if (spaceLabel) spaceLabel->setText(member_info::spaceText(used, total));
    if (nimboSpaceBlueView) {
        nimboSpaceBlueView->setHidden(false);
        userInfoSetWidth(*nimboSpaceBlueView, member_info::spaceBarWidth(used, total));
    }
}

void UserInfoLoginedViewController::updateNimboSpaceInfo(const Value &) {
    const Value space = cv_protoCallGet(Selector("getNimboSpaceInfo:"));
    // Without an array the timer is left running for another try. Once figures arrive it is
    // stopped and forgotten, which lets showMemberInfo start a new one later.
    if (!space.isArray()) return;
    rspNimboSpaceInfo(space);
    if (updateTimer_) updateTimer_->invalidate();
    updateTimer_.reset();
}

void UserInfoLoginedViewController::rspLoginResult(const Value &answer) {
    if (!answer.isArray() || answer.count() < 3) return;
    // Only an answer with 2 at position 1 carries an avatar at position 2; the login page acts on
    // 0 in the same place.
    if (answer.at(1).intValue() != 2) return;
    if (avatarImageView) member_info::addAvatarLayers(*avatarImageView, answer.at(2).stringValue());
    member_info::postLoginedState(2);
}
