/*
 * Keeps a page's two header buttons in step with the login state and slides the user-centre panel
 * over the application's root view. Login news arrives by two paths, the login-state notice and
 * the rspLoginResult: answer, and both end in setUserInfo, which asks for the current state
 * afresh. A button click reaches onMemCenterBtnClick, which creates the panel on first use and
 * then opens or closes it. The page owns the panel until a closing slide ends. initWithNibName
 * must run once a shared pointer holds the page, because it takes weak and shared references to
 * it.
 */
#include "app/account/setting/MyCenterCommonViewController.h"

#include <cstdlib>

#include "app/account/setting/UserCenterController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVAssist/CVReporter.h"
#include "logic/ReportManager.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/gfx/image.h"
#include "platform/ui/layer.h"

PLATFORM_DEFINE_CLASS(MyCenterCommonViewController, CVNetViewController)

using platform::Selector;
using platform::Value;

namespace {
// The x at which the panel waits before it slides in and to which it slides out; its resting x is
// 0.
constexpr platform::CGFloat kMyCenterSlideWidth = 1024;
constexpr double kMyCenterSlideSeconds = 0.3;
} // namespace

// The static local runs the registration once however many pages are built, and both constructors
// call this so that neither path misses it. The handlers are pointers to virtual methods, so a
// call by selector still reaches a subclass's override.
void MyCenterCommonViewController::registerMethods() {
    static const bool once = [] {
        platform::Class &c = MyCenterCommonViewController::staticClass();
        c.add("setUserInfo:", &MyCenterCommonViewController::setUserInfo);
        c.add("rspLoginResult:", &MyCenterCommonViewController::rspLoginResult);
        c.add("onMemCenterBtnClick:", &MyCenterCommonViewController::onMemCenterBtnClick);
        c.outlet("myCenterButton", &MyCenterCommonViewController::myCenterButton_);
        c.outlet("centerButton", &MyCenterCommonViewController::centerButton_);
        return true;
    }();
    (void)once;
}

MyCenterCommonViewController::MyCenterCommonViewController() { registerMethods(); }

MyCenterCommonViewController::MyCenterCommonViewController(std::optional<std::string> nibName)
    : CVNetViewController(std::move(nibName)) {
    registerMethods();
}

MyCenterCommonViewController::~MyCenterCommonViewController() {
    // A non-zero token means initWithNibName ran to its registrations, so a page that was only
    // constructed has nothing to undo. The handler is removed through the raw pointer because
    // shared_from_this no longer works during destruction.
    if (observerToken_) {
        platform::NotificationCenter::defaultCenter().removeObserver(observerToken_);
        cv_protoUnregHandlerOf(this, Selector("rspLoginResult:"));
    }
}

void MyCenterCommonViewController::initWithNibName(std::optional<std::string> nibName) {
    setNibName(std::move(nibName));
    // The token doubles as the "already initialised" mark. Without this return a second call would
    // register the observer and the handler twice, while the destructor removes just one token.
    if (observerToken_) return;
    // The observer holds the page weakly, so the notification centre doesn't keep it alive; a
    // notice that comes after the page has gone does nothing.
    std::weak_ptr<MyCenterCommonViewController> weak =
        std::static_pointer_cast<MyCenterCommonViewController>(shared_from_this());
    observerToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        kMyCenterLoginedNotification, nullptr, [weak](const platform::Notification &n) {
            if (auto self = weak.lock()) self->myCenterLoginedNotification(n);
        });
    cv_protoRegHandlerOf(shared_from_this(), Selector("rspLoginResult:"));
    userPreference_ = std::make_shared<LumoUserPreference>();
    bShowedView_ = false;
}

void MyCenterCommonViewController::viewDidLoad() {
    CVNetViewController::viewDidLoad();
    initMyCenterButton();
}

void MyCenterCommonViewController::viewDidUnload() {
    CVNetViewController::viewDidUnload();
    myCenterButton_.reset();
    centerButton_.reset();
}

bool MyCenterCommonViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

void MyCenterCommonViewController::initMyCenterButton() {
    if (myCenterButton_) {
        // Only the highlighted slices: the header background shows while
        // the button is selected.
        myCenterButton_->setBackgroundHighlightedImages(platform::Image::named("mycenter_header_background_left"),
                                                        platform::Image::named("mycenter_header_background_middle"),
                                                        platform::Image::named("mycenter_header_background_right"));
        myCenterButton_->setTitle("个人中心");
        myCenterButton_->setLeftImage(platform::Image::named("mycenter_header_logo"));
    }
    // The nil argument is harmless to the result, as setUserInfo here reads the state itself. It
    // runs even without the member-centre button, since centerButton_ may still need its state.
    setUserInfo(Value());
}

void MyCenterCommonViewController::myCenterLoginedNotification(const platform::Notification &notification) {
    setUserInfo(notification.userInfo[kMyCenterLoginedState]);
}

// The argument is ignored here: the state comes from isLogined:, so the notice, the login answer
// and the first set-up all draw the same thing. An answer that is not an array leaves both buttons
// as they were. Either button may be null, before loading or after viewDidUnload, so each is
// checked before use.
void MyCenterCommonViewController::setUserInfo(const Value &) {
    const Value logined = cv_protoCallGet(Selector("isLogined:"));
    if (!logined.isArray()) return;
    if (logined.at(0).intValue() == 0) {
        if (centerButton_) centerButton_->setSelected(false);
        if (myCenterButton_) {
            myCenterButton_->setTitle("个人中心");
            myCenterButton_->setRightImage(nullptr);
            myCenterButton_->setLeftImage(platform::Image::named("mycenter_header_logo"));
            myCenterButton_->leftImageView()->layer().setBorderWidth(0);
        }
        return;
    }
    if (centerButton_) centerButton_->setSelected(true);
    const Value member = cv_protoCallGet(Selector("getMemberInfo:"));
    // centerButton_ is already selected by now; what follows concerns the member-centre button
    // alone.
    if (!member.isArray() || !myCenterButton_) return;
    myCenterButton_->setTitle(member.at(2).stringValue());
    if (member.at(7).boolValue()) {
        const int64_t level = member.at(3).intValue();
        // Badges exist for levels 0 to 6: level 3 loads "vip3", while 7 or -1 clears the right
        // image.
        myCenterButton_->setRightImage(level >= 0 && level <= 6 ? platform::Image::named("vip" + std::to_string(level))
                                                                : nullptr);
    }
    const std::string path = member.at(0).stringValue();
    // An empty path and a file that can't be read as a picture both leave this null, and so fall
    // back to the logo without a border.
    platform::ImagePtr picture = path.empty() ? nullptr : platform::Image::withContentsOfFile(path);
    if (picture) {
        myCenterButton_->setLeftImage(picture);
        myCenterButton_->leftImageView()->layer().setBorderWidth(1.0f);
    } else {
        myCenterButton_->setLeftImage(platform::Image::named("mycenter_header_logo"));
        myCenterButton_->leftImageView()->layer().setBorderWidth(0);
    }
}

// An answer of fewer than three items is dropped whole. The report is sent only by pages of the
// class looked up below, and not for code 2, but the buttons are refreshed for every code.
void MyCenterCommonViewController::rspLoginResult(const Value &answer) {
    if (!answer.isArray() || answer.count() < 3) return;
    const int64_t code = answer.at(1).intValue();
    if (const platform::Class *home = platform::Class::named("LMRcmmdViewController");
        home && isKindOf(*home) && code != 2) {
        platform::Array info{Value("个人中心"), Value("登录")};
        // Code 0 gives a third item for success and code 1 one for failure; another code, such as
        // 5, is reported with the first two items only.
        if (code == 0) info.push_back(Value("成功"));
        else if (code == 1) info.push_back(Value("失败"));
        cv_reportCVAction_paramInfo(shared_from_this(), 3, Value(std::move(info)));
    }
    setUserInfo(Value(code));
}

// The type tells which page the panel was opened from: 2 or 4 for the two classes looked up by
// name and their subclasses, 1 for the rest. Looking classes up by name spares this base class
// from including its subclasses' headers.
void MyCenterCommonViewController::reportCentreOpened() {
    int type = 1;
    if (const platform::Class *c = platform::Class::named("ChannelViewController"); c && isKindOf(*c)) type = 2;
    else if (const platform::Class *n = platform::Class::named("NimboViewController"); n && isKindOf(*n)) type = 4;
    ReportManager::sharedInstance()->reportClick(type, Value(), Value(), Value("mycenter_button"));
}

// One handler both opens and closes, so the panel's own background click can reuse it. It does
// nothing until the application's root controller exists.
void MyCenterCommonViewController::onMemCenterBtnClick(const Value &) {
    auto delegate = AppDelegate::shared();
    auto ui = delegate ? delegate->objUILayer() : nullptr;
    auto root = ui ? ui->ctrlApp() : nullptr;
    if (!root) return;
    if (!myCenterViewController_) {
        myCenterViewController_ = UserCenterController::init();
        platform::Rect f = myCenterViewController_->view()->frame();
        // strtod stops at the second dot, so "6.1.3" reads as 6.1 and takes y 54, while "7.0.4"
        // reads as 7.0 and takes 20. The y is set once per panel; the slides below change x alone.
        const double version = std::strtod(platform::Device::current().systemVersion().c_str(), nullptr);
        f.origin.y = version >= 7.0 ? 20 : 54;
        myCenterViewController_->view()->setFrame(f);
        myCenterViewController_->setMyParentViewController(shared_from_this());
    }
    const auto panel = myCenterViewController_;
    const platform::ViewPtr panelView = panel->view();
    // The view tree decides, not bShowedView_, which outside callers can set.
    const bool onScreen = panelView->superview() == root->view();
    std::weak_ptr<MyCenterCommonViewController> weak =
        std::static_pointer_cast<MyCenterCommonViewController>(shared_from_this());
    if (!onScreen) {
        root->view()->addSubview(panelView);
        bShowedView_ = true;
        platform::Rect f = panelView->frame();
        // The panel must stand at the right-hand start before the animation begins, or there would
        // be no distance to slide.
        f.origin.x = kMyCenterSlideWidth;
        panelView->setFrame(f);
        platform::View::animateWithDuration(
            kMyCenterSlideSeconds, 0, platform::kViewAnimationOptionCurveEaseIn,
            [panelView] {
                platform::Rect to = panelView->frame();
                to.origin.x = 0;
                panelView->setFrame(to);
            },
            [weak](bool) {
                if (auto self = weak.lock()) self->reportCentreOpened();
            });
        return;
    }
    if (myCenterButton_) myCenterButton_->touchUpInside(Value());
    platform::Rect f = panelView->frame();
    f.origin.x = 0;
    panelView->setFrame(f);
    // The completion holds the panel strongly, so it outlives the slide even if the page goes
    // first, and holds the page weakly. The view is therefore taken off the screen in either case,
    // and the page's own state is touched only if it still lives.
    platform::View::animateWithDuration(
        kMyCenterSlideSeconds, 0, platform::kViewAnimationOptionCurveEaseIn,
        [panelView] {
            platform::Rect to = panelView->frame();
            to.origin.x = kMyCenterSlideWidth;
            panelView->setFrame(to);
        },
        [weak, panelView, panel](bool) {
            panelView->removeFromSuperview();
            auto self = weak.lock();
            if (!self) return;
            // A panel opened again meanwhile is a new one: only the closed
            // one is dropped.
            if (self->myCenterViewController_ == panel) self->myCenterViewController_.reset();
            self->bShowedView_ = false;
        });
}
