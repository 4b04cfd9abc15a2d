// The account road in the launched application against the demo service
// started with accounts of the test's own, its task manager's member
// endpoints naming the demo: logins through the real account logic, the
// member-centre button, the base page's panel slide, the user centre's
// menu, the login form on the guest page, the partner-login bar and page.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "account_world.h"
#include "app/account/WeiboCredentialStore.h"
#include "app/account/setting/CVLeftImageRightTextButton.h"
#include "app/account/setting/MyCenterCommonViewController.h"
#include "app/account/setting/UserCenterController.h"
#include "app/account/setting/UserInfoViewController.h"
#include "app/account/setting/UserLoginNormal.h"
#include "app/account/setting/UserSettingController.h"
#include "app/account/unionLogin/UnionLoginBarViewController.h"
#include "app/account/unionLogin/UnionLoginViewController.h"
#include "app/browse/LMRcmmdViewController.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/service_hosts.h"
#include "platform/gfx/text.h"
#include "platform/media/os_services.h"
#include "platform/net/http_cookie_storage.h"
#include "platform/ui/layer.h"

using namespace platform;

// Records every login answer the protocol centre hands out.
class LoginAnswerRecorder : public Object {
    PLATFORM_DECLARE_CLASS(LoginAnswerRecorder)
public:
    LoginAnswerRecorder() {
        static const bool once = [] {
            staticClass().add("rspLoginResult:", &LoginAnswerRecorder::rspLoginResult);
            return true;
        }();
        (void)once;
    }
    void rspLoginResult(const Value &answer) { answers.push_back(answer); }
    std::vector<Value> answers;
};
PLATFORM_DEFINE_CLASS(LoginAnswerRecorder, Object)

namespace account_test {
namespace {

std::string runTool(const std::string &name, const std::string &args) {
    return "/usr/bin/python3 " LUMO_SOURCE_DIR "/tools/demo_catalogue/" + name + " " + args;
}

class UserCentre : public AccountSuite {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/lumo_accounts_XXXXXX";
        if (!mkdtemp(pattern)) {
            why_ = "no scratch folder";
            return;
        }
        accountsDir() = pattern;
        const std::string file = accountsDir() + "/accounts.json";
        if (std::system(runTool("make_accounts.py", file).c_str()) != 0) return;
        std::ifstream in(file);
        std::string errors;
        Json::parseFromStream(Json::CharReaderBuilder(), in, &accounts(), &errors);
        app_test::LaunchScenario s;
        s.serviceArgs = {"--accounts", file, "--media", LUMO_DEMO_MEDIA_DIR};
        s.before = [] {
            const std::string port = std::to_string(world().fake().port());
            // The task manager's member servers and the account and login
            // sites: the demo (the web view's loads resolve names themselves).
            std::system(runTool("member_config.py", AppFolders::root() + " " + port).c_str());
            setServiceHost(ServiceHostKind::AccountWebSite, "127.0.0.1:" + port);
            setServiceHost(ServiceHostKind::LoginSite, "127.0.0.1:" + port);
        };
        launchWith(s);
        if (made_ && !world().runUntilRootShows(60)) made_ = false, why_ = "the root page never showed";
        if (made_) dismissAllBoxes();
        // The root controller comes in with the window's half-second
        // cross-fade from the poster, on the application's clock: run to its
        // end, or the first test's pictures show the fade's start.
        if (made_) driver().advance(1);
        recorder() = std::make_shared<LoginAnswerRecorder>();
        if (made_) cv_protoRegHandlerOf(recorder(), Selector("rspLoginResult:"));
    }
    static void TearDownTestSuite() {
        AccountSuite::TearDownTestSuite();
        std::error_code ec;
        std::filesystem::remove_all(accountsDir(), ec);
    }
    void SetUp() override {
        AccountSuite::SetUp();
        ASSERT_TRUE(accounts()["accounts"].isArray()) << "the accounts file was not made";
        recorder()->answers.clear();
    }
    void TearDown() override {
        dismissAllBoxes();
        if (cv_protoCallGet(Selector("isLogined:")).at(0).intValue() == 1) {
            logout();
            // The logic's logout tells no page (the user centre's notice
            // does, and it also puts up the cloud and channel pages' login
            // forms): the home page's button reads the state again itself.
            if (auto home = homePage()) home->setUserInfo(Value());
        }
        for (const auto &v : placed_) v->removeFromSuperview();
        placed_.clear();
        closePanel();
        world().fake().reset();
    }

    static std::string &accountsDir() {
        static std::string dir;
        return dir;
    }
    static Json::Value &accounts() {
        static Json::Value v;
        return v;
    }
    static std::shared_ptr<LoginAnswerRecorder> &recorder() {
        static std::shared_ptr<LoginAnswerRecorder> r;
        return r;
    }
    static std::string password(const std::string &name) {
        for (const auto &a : accounts()["accounts"])
            if (a["name"].asString() == name) return a["password"].asString();
        return "";
    }
    static void logout() {
        cv_protoCallGet(Selector("logout:"));
        driver().runUntilIdle();
    }
    // Waits for a login answer of code (the answers' codes so far).
    static bool waitForCode(int64_t code, double seconds = 30) {
        return world().runUntil(
            [code] {
                for (const auto &a : recorder()->answers)
                    if (a.at(1).intValue() == code) return true;
                return false;
            },
            seconds);
    }
    static std::vector<int64_t> codes() {
        std::vector<int64_t> out;
        for (const auto &a : recorder()->answers) out.push_back(a.at(1).intValue());
        return out;
    }
    static bool loginAs(const std::string &name) {
        recorder()->answers.clear();
        cv_protoCallReq(Selector("reqLogin:"), Value(Array{Value(name), Value(password(name))}));
        return waitForCode(0);
    }
    // Occurrences of text in the demo's report log once it holds at least
    // atLeast of them (or 10 s passed).
    static size_t reportsOf(const std::string &text, size_t atLeast) {
        size_t n = 0;
        world().runUntil(
            [&] {
                const std::string log = world().reportLog();
                n = 0;
                for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
                return n >= atLeast;
            },
            10);
        return n;
    }

    // The home page: the root's recommendation page.
    static std::shared_ptr<MyCenterCommonViewController> homePage() {
        std::shared_ptr<MyCenterCommonViewController> found;
        std::function<void(const ViewPtr &)> walk = [&](const ViewPtr &v) {
            if (found || !v) return;
            auto button = std::dynamic_pointer_cast<CVLeftImageRightTextButton>(v);
            if (button && button->window()) {
                for (auto r = std::static_pointer_cast<Responder>(button); r; r = r->nextResponder())
                    if (auto page = std::dynamic_pointer_cast<LMRcmmdViewController>(r)) {
                        found = page;
                        return;
                    }
            }
            for (const auto &s : v->subviews()) walk(s);
        };
        walk(world().root()->view());
        return found;
    }
    static void openPanel() {
        auto home = homePage();
        ASSERT_TRUE(home);
        if (home->bShowedView()) return;
        driver().tap(*home->myCenterButton());
        driver().advance(0.4);
        ASSERT_TRUE(home->myCenterViewController());
    }
    static std::shared_ptr<UserCenterController> panel() {
        auto home = homePage();
        return home ? home->myCenterViewController() : nullptr;
    }
    static void closePanel() {
        auto home = homePage();
        if (!home || !home->bShowedView()) return;
        home->onMemCenterBtnClick(Value());
        driver().advance(0.4);
        // The member-centre button back to its normal look.
        if (home->myCenterButton() && home->myCenterButton()->isSelected()) home->myCenterButton()->touchUpInside(Value());
    }
    void place(const std::shared_ptr<ViewController> &page, Point at) {
        Rect f = page->view()->frame();
        f.origin = at;
        page->view()->setFrame(f);
        world().root()->view()->addSubview(page->view());
        placed_.push_back(page->view());
    }
    // POSTs of member commands to the demo's "/" of command cmd.
    static size_t memberCommands(uint16_t cmd) {
        size_t n = 0;
        for (const auto &r : world().fake().requests("/"))
            if (r.method == "POST" && r.path == "/" && r.body == "member command " + std::to_string(cmd)) ++n;
        return n;
    }

    std::vector<ViewPtr> placed_;
};

// ---- logins through the logic, no screens ----

TEST_F(UserCentre, PasswordLoginsAnswerByTheDemosAccounts) {
    struct Case {
        const char *name;
        bool rightPassword;
        int64_t code;
        const char *text;
    } const cases[] = {
        {"demo@lumo.test", false, 1, "密码不正确"},
        {"nobody@lumo.test", false, 1, "账号不存在"},
        {"basic@lumo.test", true, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recorder()->answers.clear();
        cv_protoCallReq(Selector("reqLogin:"),
                        Value(Array{Value(c.name), Value(c.rightPassword ? password(c.name) : "wrong-one")}));
        ASSERT_TRUE(waitForCode(c.code)) << "no answer";
        const Value &a = recorder()->answers.front();
        EXPECT_EQ(a.at(1).intValue(), c.code);
        if (c.code == 1) EXPECT_EQ(a.at(2).stringValue(), c.text);
        logout();
    }
    // The right password: success, then the member's picture on its path.
    ASSERT_TRUE(loginAs("demo@lumo.test"));
    ASSERT_TRUE(waitForCode(2));
    EXPECT_EQ(codes(), (std::vector<int64_t>{0, 2}));
    const std::string picture = recorder()->answers.back().at(2).stringValue();
    EXPECT_TRUE(std::filesystem::is_regular_file(picture)) << picture;
    const Value member = cv_protoCallGet(Selector("getMemberInfo:"));
    EXPECT_EQ(member.at(1).stringValue(), "demo@lumo.test");
    EXPECT_EQ(member.at(2).stringValue(), "演示会员");
    EXPECT_EQ(member.at(3).intValue(), 3);
    EXPECT_EQ(member.at(7).intValue(), 1);
    EXPECT_EQ(member.at(11).intValue(), 10001);
}

TEST_F(UserCentre, SessionLoginsTakeIssuedSessionsWithTheUserIdAsText) {
    ASSERT_TRUE(world().fake().issueSession(10002, "SESSIONFORTEST42"));
    // A session the demo never issued is refused.
    cv_protoCallReq(Selector("reqSessionLogin:"), Value(Array{Value("NOTISSUED"), Value("10002")}));
    ASSERT_TRUE(waitForCode(1));
    recorder()->answers.clear();
    cv_protoCallReq(Selector("reqSessionLogin:"), Value(Array{Value("SESSIONFORTEST42"), Value("10002")}));
    ASSERT_TRUE(waitForCode(0));
    EXPECT_EQ(cv_protoCallGet(Selector("getMemberInfo:")).at(11).intValue(), 10002);
    // The logout forgets the session at the demo: it is refused afterwards.
    const size_t logouts = memberCommands(9);
    logout();
    ASSERT_TRUE(world().runUntil([&] { return memberCommands(9) > logouts; }, 20));
    recorder()->answers.clear();
    cv_protoCallReq(Selector("reqSessionLogin:"), Value(Array{Value("SESSIONFORTEST42"), Value("10002")}));
    EXPECT_TRUE(waitForCode(1));
}

// ---- the member-centre button ----

class FixedMetrics {
public:
    FixedMetrics() { useFixedAdvanceMetrics(); }
    ~FixedMetrics() { useTypefaceMetrics(); }
};

ImagePtr picture(int w, int h, uint8_t grey = 200) {
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 255);
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = rgba[i + 1] = rgba[i + 2] = grey;
    return Image::withPremultipliedRGBA(rgba.data(), w, h, static_cast<size_t>(w) * 4);
}

TEST_F(UserCentre, TheButtonSizesItselfToItsContent) {
    FixedMetrics fixed;
    struct Case {
        const char *what;
        std::string title;
        int badgeW, badgeH; // 0: no badge
        CGFloat titleW, badgeX, badgeY, width;
    } const cases[] = {
        // The default font of 17 points: 8.5 a character, rounded up.
        {"title and badge", "ABCD", 36, 28, 34, 74, 13, 100},
        {"no badge", "ABCD", 0, 0, 34, 0, 0, 82},
        {"a tall badge sits at the top", "AB", 100, 100, 17, 57, 0, 115},
        {"no title", "", 36, 28, 0, 40, 13, 66},
        // Measured within 999 points: the whole characters that fit.
        {"a long title is cut at 999", std::string(140, 'W'), 36, 28, 995, 1035, 13, 1061},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto b = CVLeftImageRightTextButton::initWithFrame({10, 0, 50, 40});
        b->setLeftImage(picture(64, 64));
        b->setTitle(c.title);
        b->setRightImage(c.badgeW ? picture(c.badgeW, c.badgeH) : nullptr);
        b->layoutIfNeeded();
        EXPECT_EQ(b->leftImageView()->frame(), (Rect{4, 4, 32, 32}));
        EXPECT_EQ(b->titleField()->frame(), (Rect{40, 0, c.titleW, 40}));
        if (c.badgeW) {
            ASSERT_TRUE(b->existingRightImageView());
            EXPECT_EQ(b->existingRightImageView()->frame(),
                      (Rect{c.badgeX, c.badgeY, c.badgeW / 2.0f, c.badgeH / 2.0f}));
        } else {
            EXPECT_FALSE(b->existingRightImageView());
        }
        EXPECT_EQ(b->frame(), (Rect{10, 0, c.width, 40}));
    }
    // Caps of 20 x 80 pixels: 10-point caps, the middle between them; a
    // content narrower than both caps gets an empty middle, not a negative one.
    auto b = CVLeftImageRightTextButton::initWithFrame({0, 0, 50, 40});
    b->setBackgroundImages(picture(20, 80), picture(4, 80), picture(20, 80));
    b->setTitle("ABCD");
    b->setRightImage(picture(36, 28));
    b->layoutIfNeeded();
    EXPECT_EQ(b->leftBackgroundImageView()->frame(), (Rect{0, 0, 10, 40}));
    EXPECT_EQ(b->middleBackgroundImageView()->frame(), (Rect{10, 0, 80, 40}));
    EXPECT_EQ(b->rightBackgroundImageView()->frame(), (Rect{90, 0, 10, 40}));
    auto narrow = CVLeftImageRightTextButton::initWithFrame({0, 0, 50, 4});
    narrow->setBackgroundImages(picture(20, 80), picture(4, 80), picture(20, 80));
    narrow->layoutIfNeeded();
    EXPECT_EQ(narrow->middleBackgroundImageView()->frame().size.width, 0);
    // Dropping the badge closes its gap at the next layout.
    b->setRightImage(nullptr);
    b->layoutIfNeeded();
    EXPECT_EQ(b->frame().size.width, 82);
}

TEST_F(UserCentre, EachTapSwitchesTheButtonsLookAndTheNormalLookHasNoBackground) {
    auto b = CVLeftImageRightTextButton::initWithFrame({0, 0, 50, 40});
    b->setBackgroundHighlightedImages(picture(20, 80, 40), picture(4, 80, 40), picture(20, 80, 40));
    b->setTitle("个人中心");
    b->layoutIfNeeded();
    // The control is its own first target: a tap through the window runs it.
    place(std::make_shared<ViewController>(), {0, 0});
    // An opaque page: the home page beneath (its posters may still be
    // arriving) does not show through the button's normal look.
    placed_.back()->setBackgroundColor(Color::whiteColor());
    placed_.back()->addSubview(b);
    b->setFrame({300, 300, b->frame().size.width, 40});
    b->layoutIfNeeded();
    const Point probe{302, 320}; // on the left cap, beside the picture
    const Image::Pixel before = Driver::pixelAt(*driver().snapshot(), probe);
    driver().tap(*b);
    EXPECT_TRUE(b->isSelected());
    EXPECT_EQ(b->titleField()->textColor(), Color::grayColor());
    const Image::Pixel selected = Driver::pixelAt(*driver().snapshot(), probe);
    EXPECT_EQ(selected.r, 40);
    EXPECT_NE(before.r, 40) << "the normal look showed the background";
    driver().tap(*b);
    EXPECT_FALSE(b->isSelected());
    EXPECT_EQ(b->titleField()->textColor(), Color::darkGrayColor());
    EXPECT_EQ(Driver::pixelAt(*driver().snapshot(), probe), before);
}

// The home page's button over the login states: logged out, a VIP member
// (nickname, level badge, then the picture with its border), a member
// without VIP (no badge).
TEST_F(UserCentre, TheMemberCentreButtonFollowsTheLoginState) {
    auto home = homePage();
    ASSERT_TRUE(home);
    auto button = home->myCenterButton();
    ASSERT_TRUE(button);
    EXPECT_EQ(button->titleField()->text(), "个人中心");
    EXPECT_FALSE(button->existingRightImageView());
    EXPECT_EQ(button->leftImageView()->image(), Image::named("mycenter_header_logo"));
    EXPECT_EQ(button->leftImageView()->layer().borderWidth(), 0);
    EXPECT_FALSE(home->centerButton()->isSelected());

    ASSERT_TRUE(loginAs("demo@lumo.test"));
    EXPECT_EQ(button->titleField()->text(), "演示会员");
    ASSERT_TRUE(button->existingRightImageView());
    EXPECT_EQ(button->existingRightImageView()->image(), Image::named("vip3"));
    EXPECT_TRUE(home->centerButton()->isSelected());
    ASSERT_TRUE(waitForCode(2));
    EXPECT_NE(button->leftImageView()->image(), Image::named("mycenter_header_logo"));
    EXPECT_EQ(button->leftImageView()->layer().borderWidth(), 1.0f);
    writeShot("member-centre-button-vip");

    logout();
    // The login-state notice re-reads the state (the user centre posts it).
    NotificationCenter::defaultCenter().post(kMyCenterLoginedNotification, nullptr,
                                             Value(Dictionary{{kMyCenterLoginedState, Value(1)}}));
    EXPECT_EQ(button->titleField()->text(), "个人中心");
    EXPECT_FALSE(button->existingRightImageView());
    EXPECT_EQ(button->leftImageView()->layer().borderWidth(), 0);

    ASSERT_TRUE(loginAs("basic@lumo.test"));
    EXPECT_EQ(button->titleField()->text(), "普通用户");
    EXPECT_FALSE(button->existingRightImageView());
}

// ---- the panel ----

// The left edge of a view as it shows now (mid-animation too).
CGFloat shownLeftEdge(const View &v) {
    const LayerState &s = v.layer().presentationState();
    return s.position.x - s.bounds.size.width * s.anchorPoint.x;
}

TEST_F(UserCentre, ThePanelSlidesInAndOutOnTheClock) {
    auto home = homePage();
    ASSERT_TRUE(home);
    const size_t clicks = reportsOf("u7=1&u11=mycenter_button", 0);
    driver().tap(*home->myCenterButton());
    auto first = home->myCenterViewController();
    ASSERT_TRUE(first);
    EXPECT_TRUE(home->bShowedView());
    EXPECT_EQ(first->view()->superview().get(), world().root()->view().get());
    EXPECT_EQ(first->view()->frame().origin.y, 20);
    // Mid-slide the panel is on its way in from the right.
    driver().advance(0.15);
    const CGFloat mid = shownLeftEdge(*first->view());
    EXPECT_GT(mid, 0);
    EXPECT_LT(mid, 1024);
    driver().advance(0.2);
    EXPECT_EQ(shownLeftEdge(*first->view()), 0);
    EXPECT_EQ(reportsOf("u7=1&u11=mycenter_button", clicks + 1), clicks + 1);
    // The guest page shows: nobody is logged in.
    EXPECT_TRUE(std::dynamic_pointer_cast<UserInfoViewController>(first->moduleOf(1000)));
    writeShot("user-centre-guest");

    // A tap on the dimmed background beside the panel slides it out; the
    // panel goes at the end.
    driver().tap(Point{60, 400});
    EXPECT_FALSE(home->myCenterButton()->isSelected());
    EXPECT_TRUE(home->bShowedView());
    driver().advance(0.4);
    EXPECT_FALSE(home->bShowedView());
    EXPECT_FALSE(home->myCenterViewController());
    EXPECT_FALSE(first->view()->superview());

    // Below system version 7.0 the panel sits under the 54-point header;
    // reopened, it is a new panel.
    world().media().setSystemVersion("6.1");
    home->onMemCenterBtnClick(Value());
    driver().advance(0.4);
    auto second = home->myCenterViewController();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->view()->frame().origin.y, 54);
    closePanel();
    world().media().setSystemVersion("7.1");
}

TEST_F(UserCentre, TheMenuShowsEachModuleOnceWithItsReports) {
    openPanel();
    auto centre = panel();
    ASSERT_TRUE(centre);
    EXPECT_EQ(centre->typeIndex(), 1000);
    EXPECT_EQ(centre->btnBackImage()->frame().origin.y, 48);
    struct Case {
        int tag;
        const char *action, *className, *pageId, *clickId;
        CGFloat y;
    } const cases[] = {
        {1001, "collectionClicked:", "UserCollectionController", "user_collection", "collection_button", 112.5f},
        {1002, "settingClicked:", "UserSettingController", "user_setting", "setting_button", 177},
        {1003, "updateClicked:", "UserUpdateController", "user_update", "update_button", 241.5f},
        {1004, "reportClicked:", "UserReportController", "user_report", "report_button", 306},
        {1005, "aboutClicked:", "UserAboutController", "user_about", "about_button", 370.5f},
        {1000, "userInfoClicked:", "UserInfoViewController", "user_info", "userinfo_button", 48},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action);
        const std::string pv = std::string("u7=10&u8=id1:") + c.pageId;
        const std::string click = std::string("u7=10&u11=") + c.clickId;
        const size_t pvs = reportsOf(pv, 0), clicks = reportsOf(click, 0);
        centre->perform(Selector(c.action), Value());
        EXPECT_EQ(centre->typeIndex(), c.tag);
        EXPECT_EQ(centre->btnBackImage()->frame().origin.y, c.y);
        auto module = centre->moduleOf(c.tag);
        ASSERT_TRUE(module);
        EXPECT_EQ(module->objClass().name(), c.className);
        EXPECT_EQ(module->view()->superview().get(), centre->contentView().get());
        EXPECT_EQ(centre->contentView()->subviews().front(), centre->contentBgImage());
        auto entry = std::dynamic_pointer_cast<Control>(centre->view()->viewWithTag(c.tag));
        ASSERT_TRUE(entry);
        EXPECT_TRUE(entry->isSelected());
        EXPECT_EQ(reportsOf(pv, pvs + 1), pvs + 1);
        EXPECT_EQ(reportsOf(click, clicks + 1), clicks + 1);
        // The same entry again: nothing, no report.
        const auto same = centre->moduleOf(c.tag);
        centre->perform(Selector(c.action), Value());
        EXPECT_EQ(centre->moduleOf(c.tag), same);
        EXPECT_EQ(reportsOf(click, clicks + 2), clicks + 1);
    }
    // The play-settings page: its fixed table of three sections.
    auto settings = std::dynamic_pointer_cast<UserSettingController>(centre->moduleOf(1002));
    ASSERT_TRUE(settings);
    ASSERT_TRUE(settings->tableView());
    EXPECT_EQ(settings->tableView()->numberOfSections(), 3);
    // The page name goes to the analytics service as the panel appears and goes.
    clearServiceRecords();
    centre->viewWillAppear(false);
    centre->viewWillDisappear(false);
    std::vector<std::string> calls;
    for (const auto &r : serviceRecords())
        if (r.name == "PageUserCenter") calls.push_back(r.call);
    EXPECT_EQ(calls, (std::vector<std::string>{"beginPage", "endPage"}));
}

// addLoginedView: swaps the account page only while its entry is shown, and
// always tells every page.
TEST_F(UserCentre, TheLoginStateSwapsTheAccountPageOnlyWhileItShows) {
    openPanel();
    auto centre = panel();
    ASSERT_TRUE(centre);
    std::vector<int64_t> states;
    const int token = NotificationCenter::defaultCenter().addObserver(
        kMyCenterLoginedNotification, nullptr,
        [&](const Notification &n) { states.push_back(n.userInfo[kMyCenterLoginedState].intValue()); });
    ASSERT_TRUE(loginAs("basic@lumo.test"));
    // The guest page told the centre: the member page replaced it, state 0.
    EXPECT_TRUE(std::dynamic_pointer_cast<UserLoginNormal>(centre->moduleOf(1000)));
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), 0);
    EXPECT_NE(centre->view()->layer().animationForKey("CVFade"), nullptr);
    // With another entry shown a logout keeps the account page.
    centre->aboutClicked(Value());
    const auto member = centre->moduleOf(1000);
    states.clear();
    logout();
    centre->addLoginedView(Value(1));
    EXPECT_EQ(centre->moduleOf(1000), member);
    EXPECT_EQ(states, (std::vector<int64_t>{1}));
    NotificationCenter::defaultCenter().removeObserver(token);
}

// ---- the login form on the guest page ----

TEST_F(UserCentre, TheGuestPageValidatesBeforeAnyRequest) {
    openPanel();
    auto guest = std::dynamic_pointer_cast<UserInfoViewController>(panel()->moduleOf(1000));
    ASSERT_TRUE(guest);
    EXPECT_TRUE(guest->registerBtn()->isHidden());
    ASSERT_TRUE(guest->unionLoginBarController());
    EXPECT_EQ(guest->unionLoginBarController()->view()->frame(), (Rect{-12, 390, 324, 90}));
    EXPECT_EQ(guest->autoCheckButton->titleLabel()->text(), "自动登录");
    EXPECT_EQ(guest->autoCheckButton->checkboxImageView()->frame(), (Rect{0, -2, 27, 27}));
    struct Case {
        const char *what, *name, *password, *error;
        TextField *focus;
    } const cases[] = {
        {"no account", "", "x", "请输入账号!", guest->nameTextField.get()},
        {"no password", "a@b", "", "请输入密码!", guest->passwordTextField.get()},
        {"white space", "   ", "x", "用户不存在", nullptr},
    };
    const size_t logins = memberCommands(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        guest->nameTextField->becomeFirstResponder(); // the user edits this form
        guest->nameTextField->setText(c.name);
        guest->passwordTextField->setText(c.password);
        driver().tap(*guest->loginBtn);
        EXPECT_EQ(guest->errorLabel->text(), c.error);
        EXPECT_FALSE(guest->errorLabel->isHidden());
        if (c.focus) EXPECT_TRUE(c.focus->isFirstResponder());
        EXPECT_TRUE(guest->loginBtn->isEnabled());
        // Any edit hides the error again.
        guest->textField_shouldChangeCharactersInRange_replacementString(*guest->nameTextField, Range{0, 0}, "a");
        EXPECT_TRUE(guest->errorLabel->isHidden());
    }
    driver().runUntilIdle();
    EXPECT_EQ(memberCommands(1), logins);
}

TEST_F(UserCentre, ReturnMovesTheFocusAndNeverLogsIn) {
    openPanel();
    auto guest = std::dynamic_pointer_cast<UserInfoViewController>(panel()->moduleOf(1000));
    ASSERT_TRUE(guest);
    guest->nameTextField->setText("demo@lumo.test");
    guest->passwordTextField->setText("");
    guest->nameTextField->becomeFirstResponder();
    EXPECT_FALSE(guest->textFieldShouldReturn(*guest->nameTextField));
    driver().advance(0.05);
    EXPECT_FALSE(guest->passwordTextField->isFirstResponder());
    driver().advance(0.1);
    EXPECT_TRUE(guest->passwordTextField->isFirstResponder());
    EXPECT_FALSE(guest->textFieldShouldReturn(*guest->passwordTextField));
    EXPECT_EQ(guest->errorLabel->text(), "请输入密码!");
    guest->nameTextField->setText("");
    EXPECT_FALSE(guest->textFieldShouldReturn(*guest->passwordTextField));
    EXPECT_EQ(guest->errorLabel->text(), "请输入账号!");
    driver().advance(0.2);
    EXPECT_TRUE(guest->nameTextField->isFirstResponder());
    const size_t logins = memberCommands(1);
    guest->nameTextField->setText("demo@lumo.test");
    guest->passwordTextField->setText("secret");
    EXPECT_TRUE(guest->textFieldShouldReturn(*guest->passwordTextField));
    driver().runUntilIdle();
    EXPECT_EQ(memberCommands(1), logins);
    EXPECT_TRUE(recorder()->answers.empty()) << "an answer came: " << recorder()->answers.front().at(1).intValue() << " "
                                             << recorder()->answers.front().at(2).stringValue();
}

// The login road from the user centre: a wrong password shows its text with
// the cursor in the password field; the right one turns the guest page into
// the member page and the home page's button into the member's.
TEST_F(UserCentre, AGuestLogsInThroughTheForm) {
    openPanel();
    auto guest = std::dynamic_pointer_cast<UserInfoViewController>(panel()->moduleOf(1000));
    ASSERT_TRUE(guest);
    const size_t clicks = reportsOf("u7=10&u10=id1:user_info,id2:user_login&u11=login_button", 0);
    const size_t failures = reportsOf("u7=user_login_failed", 0);
    const std::string loggedIn = "usercenter_logined_isvip_1_beryltype_0_username_demo@lumo.test";
    const size_t logins = reportsOf(loggedIn, 0);
    // The remembered account (an earlier login's) fills the field: typed over.
    guest->nameTextField->setText("");
    driver().tap(*guest->nameTextField);
    driver().type("demo@lumo.test");
    driver().tap(*guest->passwordTextField);
    driver().type("not-the-password");
    EXPECT_EQ(guest->nameTextField->text(), "demo@lumo.test");
    EXPECT_EQ(guest->passwordTextField->text(), "not-the-password");
    driver().tap(*guest->loginBtn);
    EXPECT_FALSE(guest->loginBtn->isEnabled());
    EXPECT_FALSE(guest->loadingView->isHidden());
    ASSERT_TRUE(waitForCode(1));
    EXPECT_EQ(guest->errorLabel->text(), "密码不正确");
    EXPECT_TRUE(guest->passwordTextField->isFirstResponder());
    EXPECT_TRUE(guest->loginBtn->isEnabled());
    EXPECT_EQ(reportsOf("u7=user_login_failed", failures + 1), failures + 1);
    writeShot("guest-wrong-password");

    guest->passwordTextField->setText(password("demo@lumo.test"));
    recorder()->answers.clear();
    driver().tap(*guest->loginBtn);
    ASSERT_TRUE(waitForCode(0));
    EXPECT_EQ(reportsOf("u7=10&u10=id1:user_info,id2:user_login&u11=login_button", clicks + 2), clicks + 2);
    auto member = std::dynamic_pointer_cast<UserLoginNormal>(panel()->moduleOf(1000));
    ASSERT_TRUE(member);
    EXPECT_EQ(member->view()->superview().get(), panel()->contentView().get());
    EXPECT_EQ(homePage()->myCenterButton()->titleField()->text(), "演示会员");
    EXPECT_EQ(reportsOf(loggedIn, logins + 1), logins + 1);
    ASSERT_TRUE(waitForCode(2));
    EXPECT_EQ(homePage()->myCenterButton()->leftImageView()->layer().borderWidth(), 1.0f);
    driver().advance(0.5);
    writeShot("user-centre-member");
}

TEST_F(UserCentre, OnlyTheDealerShowsAFailureAndEveryFormSendsTheSessionLogin) {
    auto first = UserInfoViewController::create();
    auto second = UserInfoViewController::create();
    place(first, {0, 0});
    place(second, {400, 0});
    // The user edits the second form.
    second->textFieldShouldBeginEditing(*second->nameTextField);
    const Value failure(Array{Value(0), Value(1), Value("密码不正确")});
    first->rspLoginResult(failure);
    second->rspLoginResult(failure);
    EXPECT_TRUE(first->errorLabel->isHidden());
    EXPECT_FALSE(second->errorLabel->isHidden());
    // A form that goes is no longer the dealer.
    placed_.back()->removeFromSuperview();
    placed_.pop_back();
    second.reset();
    EXPECT_FALSE(LoginViewController::memorizeLoginDealer(Application::sharedApplication()));

    // The partner page's session reaches every live form.
    auto third = UserInfoViewController::create();
    place(third, {400, 0});
    const size_t sessions = memberCommands(49);
    ASSERT_TRUE(world().fake().issueSession(10002, "DEALERSESSION"));
    NotificationCenter::defaultCenter().post(LoginViewController::kSessionNotification,
                                             Value(Array{Value("DEALERSESSION"), Value("10002")}));
    EXPECT_FALSE(first->loginBtn->isEnabled());
    EXPECT_FALSE(third->loginBtn->isEnabled());
    // Both asked the logic; it logs in once on the session.
    EXPECT_TRUE(world().runUntil([&] { return memberCommands(49) > sessions; }, 20));
    ASSERT_TRUE(waitForCode(0));
    EXPECT_TRUE(first->loginBtn->isEnabled());

    // A sender tagged 303 logs in without the click report.
    logout();
    const size_t clicks = reportsOf("u11=login_button", 0);
    auto tagged = Button::buttonWithType(ButtonType::Custom);
    tagged->setTag(303);
    first->nameTextField->setText("basic@lumo.test");
    first->passwordTextField->setText(password("basic@lumo.test"));
    recorder()->answers.clear();
    first->loginButtonClicked(Value(std::static_pointer_cast<Object>(tagged)));
    ASSERT_TRUE(waitForCode(0));
    EXPECT_EQ(reportsOf("u11=login_button", clicks + 1), clicks);
    // The remembered account fills a fresh form (positions 0 and 3).
    auto fourth = UserInfoViewController::create();
    fourth->view();
    EXPECT_EQ(fourth->nameTextField->text(), "basic@lumo.test");
    EXPECT_TRUE(fourth->passwordTextField->text().empty());
}

// ---- the partner-login bar ----

class PartnerBar : public UserCentre {
protected:
    void SetUp() override {
        UserCentre::SetUp();
        UnionLoginGroupData::sharedUnionLoginGroupData()->resetForTesting();
    }
    std::shared_ptr<UnionLoginBarViewController> makeBar() {
        auto bar = UnionLoginBarViewController::initWithNibName("UnionLoginBarViewController");
        bar->view()->setFrame({300, 300, 324, 90});
        world().root()->view()->addSubview(bar->view());
        placed_.push_back(bar->view());
        return bar;
    }
    static bool waitForButtons(const std::shared_ptr<UnionLoginBarViewController> &bar, size_t n) {
        return world().runUntil([&] { return bar->buttons().size() >= n; }, 20);
    }
};

TEST_F(PartnerBar, ThreePartnersAreCentredWithTheirPlaceholdersUntilTheIconsCome) {
    // The icons wait: the placeholders show meanwhile.
    Json::Value hold;
    hold["hold"] = true;
    hold["rate"] = 100000000; // served as media once released
    ASSERT_TRUE(world().fake().knob("/media/union/", hold));
    auto bar = makeBar();
    ASSERT_TRUE(waitForButtons(bar, 3));
    const auto buttons = bar->buttons();
    ASSERT_EQ(buttons.size(), 3u);
    const CGFloat xs[] = {48, 136, 224};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(buttons[i]->frame(), (Rect{xs[i], 5, 40, 40}));
        EXPECT_EQ(buttons[i]->tag(), static_cast<int64_t>(i));
        EXPECT_EQ(buttons[i]->titleForState(kControlStateNormal), "");
    }
    EXPECT_EQ(buttons[0]->imageForState(kControlStateNormal), Image::named("weiboios.png"));
    EXPECT_EQ(buttons[1]->imageForState(kControlStateNormal), Image::named("renrenios.png"));
    EXPECT_FALSE(buttons[2]->imageForState(kControlStateNormal));
    // The partner without mobile support has no button; the shown ones keep their ids.
    ASSERT_EQ(bar->unionElements().size(), 3u);
    EXPECT_EQ(bar->unionElements()[2]->unionId, "5");
    EXPECT_EQ(UnionLoginGroupData::sharedUnionLoginGroupData()->count, 3);
    EXPECT_TRUE(std::filesystem::is_regular_file(UnionLoginBarViewController::cachePath()));
    // A second bar is built from the store: no second list request.
    const int lists = world().fake().hits("/cv_login.xml");
    auto second = makeBar();
    EXPECT_EQ(second->buttons().size(), 3u);
    EXPECT_EQ(world().fake().hits("/cv_login.xml"), lists);
    // The icons arrive once each and reach both bars' buttons by tag.
    ASSERT_TRUE(world().fake().release("/media/union/"));
    EXPECT_TRUE(world().runUntil(
        [&] {
            // The icons come back in any order.
            return bar->buttons()[2]->imageForState(kControlStateNormal) &&
                   second->buttons()[2]->imageForState(kControlStateNormal) &&
                   bar->buttons()[0]->imageForState(kControlStateNormal) != Image::named("weiboios.png");
        },
        20));
    EXPECT_NE(bar->buttons()[0]->imageForState(kControlStateNormal), Image::named("weiboios.png"));
    EXPECT_EQ(world().fake().hits("/media/union/5.png"), 1);
    writeShot("partner-bar");
}

TEST_F(PartnerBar, FivePartnersScrollWithTitlesAndAnEmptyListLetsTheNextBarAskAgain) {
    Json::Value five;
    five["file"] = "scenarios/cv_login_five.xml";
    ASSERT_TRUE(world().fake().knob("/cv_login.xml", five));
    auto bar = makeBar();
    ASSERT_TRUE(waitForButtons(bar, 5));
    const auto buttons = bar->buttons();
    EXPECT_EQ(bar->iconScrollView()->contentSize().width, bar->iconScrollView()->frame().size.width + 140);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(buttons[i]->frame().origin.x, 70.0f * i + 30);
        EXPECT_EQ(buttons[i]->titleForState(kControlStateNormal), bar->unionElements()[i]->title);
    }
    EXPECT_EQ(buttons[4]->titleForState(kControlStateNormal), "伙伴七");

    UnionLoginGroupData::sharedUnionLoginGroupData()->resetForTesting();
    world().fake().reset();
    Json::Value empty;
    empty["reply"] = "<cvlogin></cvlogin>";
    ASSERT_TRUE(world().fake().knob("/cv_login.xml", empty));
    auto none = makeBar();
    EXPECT_TRUE(world().runUntil([] { return world().fake().hits("/cv_login.xml") >= 1; }, 20));
    driver().runUntilIdle();
    EXPECT_TRUE(none->buttons().empty());
    EXPECT_EQ(UnionLoginGroupData::sharedUnionLoginGroupData()->count, 0);
    makeBar();
    EXPECT_TRUE(world().runUntil([] { return world().fake().hits("/cv_login.xml") >= 2; }, 20));
}

TEST_F(PartnerBar, ATapReportsAndPresentsThePartnersLoginAddress) {
    UnionElement e;
    e.url = "http://h.test/union/login?partner=5";
    e.redirect_key = "redirect";
    e.redirectUrl = "http://h.test/union/done";
    e.mobile = "x";
    const std::string tail = "?t=7&v=" + CVCommonKits::getAppVersion() + "&p=" + CVCommonKits::getPeerid() + "&m=0&b=0";
    EXPECT_EQ(UnionLoginBarViewController::creatFinalUrlFromUnionElement(e),
              "http://h.test/union/login?partner=5&redirect=http://h.test/union/done" + tail);
    e.mobile = "3";
    e.redirectUrl = "http://h.test/a b";
    EXPECT_NE(UnionLoginBarViewController::creatFinalUrlFromUnionElement(e).find("/a%20b?t=7"), std::string::npos);
    EXPECT_NE(UnionLoginBarViewController::creatFinalUrlFromUnionElement(e).find("&m=3&b=0"), std::string::npos);

    auto bar = makeBar();
    ASSERT_TRUE(waitForButtons(bar, 3));
    const size_t clicks = reportsOf("u7=10&u10=id1:union_login,id2:unionid_2&u11=unionlogin_button", 0);
    bar->buttonClicked(Value(std::static_pointer_cast<Object>(bar->buttons()[1])));
    driver().advance(1);
    auto page = std::dynamic_pointer_cast<UnionLoginViewController>(world().root()->presentedViewController());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->currentUrl(), UnionLoginBarViewController::creatFinalUrlFromUnionElement(*bar->unionElements()[1]));
    EXPECT_EQ(page->view()->frame().origin, (Point{0, 0}));
    EXPECT_EQ(reportsOf("u7=10&u10=id1:union_login,id2:unionid_2&u11=unionlogin_button", clicks + 1), clicks + 1);
    page->cancelButtonClicked(Value());
    driver().advance(1);
    EXPECT_FALSE(world().root()->presentedViewController());
}

// ---- the partner-login page ----

TEST_F(UserCentre, QueryValuesAreReadByExactKeysAndDecoded) {
    struct Case {
        const char *url, *key;
        std::optional<std::string> value;
    } const cases[] = {
        {"http://a/cv_login_callback?action=close", "action", "close"},
        {"http://a/x?transaction=x&action=session_login", "action", "session_login"},
        {"http://a/x?xthird_type=1", "third_type", std::nullopt},
        {"http://a/x?userid=&session_id=S", "userid", ""},
        {"http://a/x?third_token=a%2Bb%3D", "third_token", "a+b="},
        {"http://a/x", "action", std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(UnionLoginViewController::queryValue(c.url, c.key), c.value) << c.url;
}

TEST_F(UserCentre, ThePartnerPageCatchesTheCallbacksWithoutLoadingThem) {
    auto page = UnionLoginViewController::create();
    page->setCurrentUrl("about:blank");
    page->view();
    std::vector<Value> sessions;
    int starts = 0;
    auto &center = NotificationCenter::defaultCenter();
    const int a = center.addObserver("union_login_with_session_id",
                                      [&](const std::string &, const Value &v) { sessions.push_back(v); });
    const int b = center.addObserver("union_login_start", [&](const std::string &, const Value &) { ++starts; });
    // Nothing logs in on these sessions: no form is alive to send them.
    struct Case {
        const char *what;
        std::string url;
        bool loads, posts, box;
    } const cases[] = {
        {"both ids", UnionLoginViewController::callbackPrefix() + "action=session_login&session_id=S1&userid=42", false,
         true, false},
        {"an empty user id", UnionLoginViewController::callbackPrefix() + "action=session_login&session_id=S1&userid=",
         false, false, true},
        {"close", UnionLoginViewController::callbackPrefix() + "action=close", false, false, false},
        {"another key ending in action",
         UnionLoginViewController::callbackPrefix() + "transaction=x&action=session_login&session_id=S2&userid=7",
         false, true, false},
        {"another page", "http://127.0.0.1:1/other?action=session_login", true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sessions.clear();
        starts = 0;
        EXPECT_EQ(page->webView_shouldStartLoadWithRequest_navigationType(*page->webView(), URLRequest(c.url), 0), c.loads);
        EXPECT_EQ(!sessions.empty(), c.posts);
        EXPECT_EQ(starts, c.posts ? 1 : 0);
        EXPECT_EQ(boxMessage() == UnionLoginViewController::kFailureText, c.box);
        if (c.box) EXPECT_EQ(boxTag(), UnionLoginViewController::kFailureBoxTag);
        dismissAllBoxes();
    }
    // The user id stays text, as the account site sends it.
    sessions.clear();
    page->webView_shouldStartLoadWithRequest_navigationType(
        *page->webView(), URLRequest(UnionLoginViewController::callbackPrefix() + "action=session_login&session_id=S&userid=42"),
        0);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0], Value(Array{Value("S"), Value("42")}));
    // The microblog token: kept for type 1 only, in an owner-only file.
    WeiboCredentialStore::set("sina_login_key", "");
    EXPECT_TRUE(page->webView_shouldStartLoadWithRequest_navigationType(
        *page->webView(), URLRequest(UnionLoginViewController::tokenPrefix() + "third_type=2&third_token=T2"), 0));
    EXPECT_EQ(WeiboCredentialStore::get("sina_login_key"), "");
    EXPECT_TRUE(page->webView_shouldStartLoadWithRequest_navigationType(
        *page->webView(), URLRequest(UnionLoginViewController::tokenPrefix() + "third_type=1&third_token=T1"), 0));
    EXPECT_EQ(WeiboCredentialStore::get("sina_login_key"), "T1");
    struct stat st {};
    ASSERT_EQ(stat(WeiboCredentialStore::path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    center.removeObserver(a);
    center.removeObserver(b);
}

// Against the demo's partner pages: the page clears the cookies, a chosen
// account's redirects end at the callback, which is never fetched; every
// live form logs in on the session and the page closes.
TEST_F(UserCentre, APartnerLoginLogsInThroughTheDemosPagesAndCloses) {
    openPanel();
    auto guest = std::dynamic_pointer_cast<UserInfoViewController>(panel()->moduleOf(1000));
    ASSERT_TRUE(guest);
    HTTPCookieStorage::sharedHTTPCookieStorage().setCookieFromHeader("earlier=1; Path=/", "http://127.0.0.1/");
    auto bar = guest->unionLoginBarController();
    ASSERT_TRUE(world().runUntil([&] { return bar->buttons().size() >= 3; }, 20));
    // The microblog partner: through the login site's token hand-over.
    bar->buttonClicked(Value(std::static_pointer_cast<Object>(bar->buttons()[0])));
    driver().advance(1);
    auto page = std::dynamic_pointer_cast<UnionLoginViewController>(world().root()->presentedViewController());
    ASSERT_TRUE(page);
    for (const auto &c : HTTPCookieStorage::sharedHTTPCookieStorage().cookies()) EXPECT_NE(c.name, "earlier");
    ASSERT_TRUE(world().runUntil([&] { return page->netIndicator()->isHidden(); }, 20));
    EXPECT_FALSE(driver().alertVisible());
    driver().advance(0.5);
    writeShot("partner-page");
    const std::string choose = "http://127.0.0.1:" + std::to_string(world().fake().port()) +
                               "/union/choose?partner=1&userid=10001";
    page->webView()->loadRequest(URLRequest(choose));
    ASSERT_TRUE(waitForCode(0)) << "the session login was not answered";
    EXPECT_TRUE(world().runUntil([] { return !world().root()->presentedViewController(); }, 10));
    EXPECT_EQ(cv_protoCallGet(Selector("getMemberInfo:")).at(11).intValue(), 10001);
    EXPECT_FALSE(WeiboCredentialStore::get("sina_login_key").empty());
    EXPECT_EQ(world().fake().hits("/cv_login_callback"), 0);
    EXPECT_EQ(world().fake().hits("/thirdtokenlogin"), 1);
    EXPECT_FALSE(driver().alertVisible()) << "a box for the refused callback: " << boxMessage();
    // The user centre swapped in the member page.
    EXPECT_TRUE(std::dynamic_pointer_cast<UserLoginNormal>(panel()->moduleOf(1000)));
}

TEST_F(UserCentre, AFailedPartnerPageOffersToRetryOrCancel) {
    auto page = UnionLoginViewController::create();
    page->setCurrentUrl("http://127.0.0.1:" + std::to_string(world().fake().port()) + "/union/login?partner=2");
    Json::Value refused;
    refused["status"] = 503;
    ASSERT_TRUE(world().fake().knob("/union/login", refused));
    world().ui()->presentModalFormSheetWith(page, false);
    driver().runUntilIdle();
    // Any HTTP status finishes a load; a network error fails it.
    page->setCurrentUrl("http://127.0.0.1:1/union/login");
    page->reloadWebView();
    ASSERT_TRUE(waitForBox());
    EXPECT_EQ(boxMessage(), UnionLoginViewController::kFailureText);
    EXPECT_EQ(boxTitle(), "");
    EXPECT_EQ(boxTag(), UnionLoginViewController::kFailureBoxTag);
    // "确定" loads again (and fails again), "取消" closes the page.
    driver().tapAlertButton(1);
    driver().advance(0.5);
    ASSERT_TRUE(waitForBox());
    driver().tapAlertButton(0);
    driver().advance(1);
    EXPECT_FALSE(world().root()->presentedViewController());
}

} // namespace
} // namespace account_test
