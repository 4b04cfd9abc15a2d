// The help page, the stacked login page, the VIP channel's two gates and the
// registration page, in the application launched against the demo service:
// the help files of the bundle, the pages' frames and reports, their answers
// to the account logic's login and registration answers (the registration
// ones through the real logic and the demo's account service), and the VIP
// web site handed to the browser.
#include <gtest/gtest.h>

#include "account_world.h"
#include "app/account/ChannelLoginViewController.h"
#include "app/account/ChannelNoVipViewController.h"
#include "app/account/HelpViewController.h"
#include "app/account/setting/UserLoginViewController.h"
#include "app/account/setting/UserRegisterViewController.h"
#include "app/account/unionLogin/UnionLoginBarViewController.h"
#include "app/detail/MovieScrollViewController.h"
#include "app/detail/ScrollPageViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/UILayer.h"
#include "egm/member/member_encode.h"
#include "app/browse/ChannelViewController.h"
#include "app/shell/AppViewController.h"
#include "framework/CV/CVProtoCenter.h"
#include "logic/CUser.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/service_hosts.h"
#include "platform/ui/application.h"

using namespace platform;

namespace account_test {

// A stacked page as the scroller makes it: it answers both removal requests
// and writes each into the shared record.
class RecordingStackedPage : public Object, public ScrollPageViewDelegate {
    // The class hookup here pairs with PLATFORM_DEFINE_CLASS below, which has to stand outside the
    // namespace and so spells the full name account_test::RecordingStackedPage. The constructor
    // relies on the staticClass() this provides.
    PLATFORM_DECLARE_CLASS(RecordingStackedPage)
public:
    // Both method names are declared on the class object when the first instance is built; the
    // static initialiser makes later constructions skip that step. A null record is allowed, and
    // the page then accepts the requests without writing anything.
    explicit RecordingStackedPage(std::vector<std::string> *record = nullptr) : record_(record) {
        static const bool once = [] {
            staticClass().declare("removeLoginViewFromSuperView");
            staticClass().declare("removeRegisterViewFromSuperView");
            return true;
        }();
        (void)once;
    }
    void removeLoginViewFromSuperView() override {
        if (record_) record_->push_back("removeLogin");
    }
    void removeRegisterViewFromSuperView() override {
        if (record_) record_->push_back("removeRegister");
    }

private:
    // Not owned. The tests pass the address of the fixture's record_, so the vector has to outlive
    // this page.
    std::vector<std::string> *record_;
};

} // namespace account_test

PLATFORM_DEFINE_CLASS(account_test::RecordingStackedPage, platform::Object)

namespace account_test {
namespace {

// The hex MD5 of the hex MD5 of a password, as the registration sends it.
std::string doubleHash(const std::string &password) {
    // Each buffer holds 32 hex digits and a terminating zero. The second pass hashes the 32
    // characters of the first digest's text, not its 16 raw bytes, so the length 32 is passed
    // explicitly.
    char once[33] = {}, twice[33] = {};
    encode_password_by_md5(password.data(), static_cast<uint32_t>(password.size()), once);
    encode_password_by_md5(once, 32, twice);
    return std::string(twice, 32);
}

// Builds a login answer in the order the pages read it: the user's number, then the code, then the
// text. The code decides the outcome in the tests below: 0 is a success, 1 a failure whose text is
// shown, and 2 an avatar that is ready, with its path as the text.
Value loginAnswer(int64_t code, const std::string &text = "") {
    return Value(Array{Value(int64_t(1234)), Value(code), Value(text)});
}

// One application launch serves the whole suite, so what a test places, presents or registers
// stays in the running application until TearDown takes it out again. The helpers here keep track
// of those things for it.
class LoginPages : public AccountSuite {
protected:
    static void SetUpTestSuite() { launchDefault(); }
    void SetUp() override {
        AccountSuite::SetUp();
        // Web addresses are caught here instead of leaving the application, and returning true
        // reports them as opened. The closure holds this fixture, so it must be unset before the
        // fixture is destroyed.
        Application::sharedApplication()->setURLOpener(
            [this](const std::string &url) {
                opened_.push_back(url);
                return true;
            },
            nullptr);
        // The two notifications go into the same record that the stacked page writes its removal
        // requests to. That shared vector is what lets a test check the order between a removal
        // and a notification.
        for (const char *name : {UserLoginViewController::kLoginSuccessNotification, "union_login_get_result"})
            tokens_.push_back(NotificationCenter::defaultCenter().addObserver(
                name, [this](const std::string &n, const Value &) { record_.push_back(n); }));
    }
    // The observers and the opener hold a pointer to this fixture, so they go first, before the
    // clean-up of views and modal pages can trigger them. The last step resets the demo service,
    // so that a reply set by one test does not answer the next one.
    void TearDown() override {
        for (int t : tokens_) NotificationCenter::defaultCenter().removeObserver(t);
        Application::sharedApplication()->setURLOpener(nullptr, nullptr);
        for (const auto &v : placed_) v->removeFromSuperview();
        dismissPresented();
        dismissAllBoxes();
        world().fake().reset();
    }

    // Places a page's view in the root page, as its stacked page or channel
    // page does.
    void place(const std::shared_ptr<ViewController> &page, Point at = {0, 54}) {
        // Just the origin changes; the size is the one the page's own view came with. The view is
        // remembered in placed_ because the root page would otherwise keep it after the test.
        auto v = page->view();
        v->setFrame({at.x, at.y, v->frame().size.width, v->frame().size.height});
        world().root()->view()->addSubview(v);
        placed_.push_back(v);
    }
    static void dismissPresented() {
        // The bound of three keeps a page that refuses to go from looping forever. Time is
        // advanced after each dismissal so that it can finish before the root page is asked again
        // what it presents.
        for (int i = 0; i < 3 && world().root()->presentedViewController(); ++i) {
            world().root()->dismissModalViewControllerAnimated(false);
            driver().advance(1);
        }
    }
    static std::shared_ptr<UILayer> uiLayer() { return AppDelegate::shared()->objUILayer(); }

    // The number of logged reports holding text, waited for until at least
    // atLeast of them arrived (the reports leave through the engine).
    static size_t reportsOf(const std::string &text, size_t atLeast) {
        // The count starts over with each poll, because the whole log is read again. With atLeast
        // 0 the first count already satisfies the wait, which is how tests take a starting number.
        // If a test starts at 2 and waits for 3, a missing report gives 2 after the time limit and
        // a doubled one may give 4, so comparing with exactly 3 catches both.
        size_t n = 0;
        world().runUntil([&] {
            const std::string log = world().reportLog();
            n = 0;
            for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
            return n >= atLeast;
        }, 10);
        return n;
    }

    std::vector<std::string> opened_;
    // Removal requests and notification names in the order they happened. Tests clear it after
    // their set-up so that it holds just the effects of the step under test.
    std::vector<std::string> record_;
    std::vector<int> tokens_;
    std::vector<ViewPtr> placed_;
};

// ---- the help page ----

TEST_F(LoginPages, TheHelpPageLoadsItsBundleFileAndFadesItsHeaderOut) {
    // Presented this way the page keeps its default presentation type 1. The file name is set
    // before the page is shown, since the request is already expected right after the
    // presentation, without any time passing.
    auto help = HelpViewController::initWithNibName("HelpViewController");
    EXPECT_EQ(help->viewPresentationType(), 1u);
    help->setFileName("help_usb.html");
    uiLayer()->presentFullScreenModalViewWith(help, true);
    auto header = help->fakeHeader();
    ASSERT_TRUE(header && help->helpWebView());
    EXPECT_EQ(help->helpWebView()->request().URL(),
              "file://" + Bundle::main().bundlePath() + "/Resource/app_help/help_usb.html");
    ASSERT_TRUE(world().runUntil([&] { return !help->helpWebView()->isLoading(); }, 10));
    EXPECT_NE(help->helpWebView()->document().plainText().find("用数据线把平板连接到电脑"), std::string::npos)
        << help->helpWebView()->document().plainText();
    EXPECT_TRUE(header->superview()); // still fading
    // The end of the load and the end of the fade are separate moments: the header is still in the
    // view tree when the text is there. After 0.6 seconds it must be both transparent and removed,
    // not merely invisible.
    driver().advance(0.6);
    EXPECT_LT(header->alpha(), 0.01f);
    EXPECT_FALSE(header->superview());
    EXPECT_FALSE(help->helpWebView()->isOpaque());
    EXPECT_FALSE(Application::sharedApplication()->isStatusBarHidden());
    writeShot("help-usb");
    // A link leads to another help page.
    help->helpWebView()->followLink("help_wifi.html");
    ASSERT_TRUE(world().runUntil([&] { return !help->helpWebView()->isLoading(); }, 10));
    EXPECT_NE(help->helpWebView()->document().plainText().find("在电脑浏览器中输入页面上显示的地址"), std::string::npos);
}

TEST_F(LoginPages, TheHelpPageWithoutAFileNameKeepsItsHeaderAndLoadsNothing) {
    // An empty name and a name that was not set at all have to behave alike. The second of
    // simulated time gives a wrongly started fade the chance to show, which a check right after
    // placing would miss.
    for (const bool named : {true, false}) {
        auto help = HelpViewController::initWithNibName("HelpViewController");
        if (named) help->setFileName("");
        place(help, {0, 0});
        driver().advance(1);
        EXPECT_TRUE(help->fakeHeader()->superview());
        EXPECT_FLOAT_EQ(help->fakeHeader()->alpha(), 1.0f);
        EXPECT_EQ(help->helpWebView()->request().URL(), "");
        EXPECT_FALSE(help->helpWebView()->isLoading());
    }
}

TEST_F(LoginPages, TheHelpPagesBackButtonDismissesAPresentedPageAndRemovesAnAddedOne) {
    auto presented = HelpViewController::initWithNibName("HelpViewController");
    presented->setFileName("help_ip.html");
    uiLayer()->presentFullScreenModalViewWith(presented, true);
    driver().advance(1);
    ASSERT_TRUE(presented->presentingViewController());
    // The presentation type chooses how the page leaves: this one has type 1 and is dismissed from
    // the page that presented it, while the second page below is given type 0 and is taken out of
    // its superview. An empty sender is enough in both cases.
    presented->backButtonClicked(Value());
    driver().advance(1);
    EXPECT_FALSE(presented->presentingViewController());
    EXPECT_FALSE(presented->view()->window());

    auto added = HelpViewController::initWithNibName("HelpViewController");
    added->setViewPresentationType(0);
    place(added, {0, 0});
    added->backButtonClicked(Value());
    EXPECT_FALSE(added->view()->superview());
}

// ---- the stacked login page ----

TEST_F(LoginPages, TheStackedLoginPageLoadsWithItsBarAndHiddenRegisterButton) {
    // The starting number is taken before the page exists, because showing the page is itself what
    // sends this report. The log also holds the reports of earlier tests in the same launch, so
    // the check is for one more and not for a fixed number.
    const size_t pv = reportsOf("u7=4&u8=id1:nimbo_loginView", 0);
    auto page = UserLoginViewController::init();
    place(page, {115, 100});
    ASSERT_TRUE(page->unionLoginBarController());
    EXPECT_EQ(page->unionLoginBarController()->view()->frame(), (Rect{235, 356, 324, 90}));
    EXPECT_EQ(page->unionLoginBarController()->view()->superview(), page->view());
    ASSERT_TRUE(page->registBtn);
    EXPECT_TRUE(page->registBtn->isHidden());
    EXPECT_EQ(page->offsetWhileKeyboardShow, -80);
    EXPECT_FLOAT_EQ(page->loadingView->alpha(), 0.0f);
    EXPECT_EQ(page->autoCheckButton->titleLabel()->text(), "自动登录");
    EXPECT_TRUE(page->shouldAutorotateToInterfaceOrientation(InterfaceOrientationLandscapeRight));
    EXPECT_FALSE(page->shouldAutorotateToInterfaceOrientation(InterfaceOrientationPortrait));
    EXPECT_EQ(reportsOf("u7=4&u8=id1:nimbo_loginView", pv + 1), pv + 1);
    writeShot("stacked-login");
}

TEST_F(LoginPages, TheStackedLoginPageAnswersLoginAnswersByTheirCode) {
    // Each row pairs an answer with its full trace. Code 0 asks the stacked page to go and then
    // announces the success; codes 1 and 2 are left to the form, which posts its own notification,
    // and just code 1 puts its text on the error line. An answer of two elements is too short and
    // has no effect at all.
    struct Case {
        const char *what;
        Value answer;
        bool withDelegate;
        std::vector<std::string> record; // removal requests and notifications, in order
        bool errorShown;
    };
    const Case cases[] = {
        {"two elements", Value(Array{Value(int64_t(1)), Value(int64_t(0))}), true, {}, false},
        {"failure", loginAnswer(1, "密码不正确"), true, {"union_login_get_result"}, true},
        {"success", loginAnswer(0), true, {"removeLogin", "ilmLoginSuccess"}, false},
        {"success without a stacked page", loginAnswer(0), false, {"ilmLoginSuccess"}, false},
        {"avatar ready", loginAnswer(2, "/tmp/a.png"), true, {"union_login_get_result"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto page = UserLoginViewController::init();
        auto stacked = std::make_shared<RecordingStackedPage>(&record_);
        // Without a delegate there is nobody to ask for the removal, but the success still has to
        // be announced, as the fourth row expects.
        if (c.withDelegate) page->setScrollPageViewDelegate(stacked);
        place(page, {115, 100});
        page->startLoadingView();
        // The form the user is editing: failure texts show on it.
        LoginViewController::memorizeLoginDealer(page);
        // Drops the entries of the row before, so the comparison below sees what this one answer
        // causes.
        record_.clear();
        page->rspLoginResult(c.answer);
        EXPECT_EQ(record_, c.record);
        EXPECT_EQ(!page->errorLabel->isHidden(), c.errorShown);
        if (c.errorShown) EXPECT_EQ(page->errorLabel->text(), "密码不正确");
        // Only the form's own handling stops the loading cover.
        const bool formHandled = c.record.size() == 1 && c.record[0] == "union_login_get_result";
        EXPECT_EQ(page->loadingView->isHidden(), formHandled);
    }
}

TEST_F(LoginPages, TheStackedLoginPageReportsTheLoginTapBeforeTheFormValidates) {
    const size_t before = reportsOf("u7=4&u10=id1:nimbo_loginView&u11=login_button", 0);
    auto page = UserLoginViewController::init();
    place(page, {115, 100});
    // Sets the empty account explicitly, so the tap runs into the form's first check whatever the
    // field held after loading.
    page->nameTextField->setText("");
    driver().tap(*page->loginBtn);
    EXPECT_EQ(page->errorLabel->text(), "请输入账号!");
    EXPECT_FALSE(page->errorLabel->isHidden());
    // The form has turned the input down by now, yet exactly one more report is expected. This
    // fails if the report is moved behind the validation.
    EXPECT_EQ(reportsOf("u7=4&u10=id1:nimbo_loginView&u11=login_button", before + 1), before + 1);
}

TEST_F(LoginPages, TheStackedLoginPagesLearnMoreButtonShowsTheCloudHelpPage) {
    const size_t before = reportsOf("u11=learnmore_button", 0);
    auto page = UserLoginViewController::init();
    place(page, {115, 100});
    page->learnMoreButtonClicked(Value());
    driver().advance(1);
    // The cast gives null both when nothing is presented and when another kind of page is, so the
    // assertion after it covers the two cases and protects the calls that follow.
    auto help = std::dynamic_pointer_cast<HelpViewController>(world().root()->presentedViewController());
    ASSERT_TRUE(help);
    EXPECT_EQ(help->fileName(), "help_nimbo.html");
    EXPECT_EQ(help->viewPresentationType(), 1u);
    EXPECT_EQ(reportsOf("u7=4&u10=id1:nimbo_loginView&u11=learnmore_button", before + 1), before + 1);
    help->backButtonClicked(Value());
    driver().advance(1);
    EXPECT_FALSE(world().root()->presentedViewController());
}

// The road of a stacked login page: the scroller stacks it, its hidden
// register button stacks a registration page, a registration through the
// demo removes that page, and a successful login answer removes the login
// page before "ilmLoginSuccess".
TEST_F(LoginPages, TheScrollerStacksTheLoginPageWhichStacksARegistrationPage) {
    // The scroller belongs to the root page and is shared by the tests of this launch, so the test
    // has to dismiss it at the end. The page counts of 1 and 2 below hold only if it starts out
    // empty.
    auto scroller = world().root()->movieScrollViewCtrl();
    scroller->addPageInitWithLoginView();
    driver().advance(1);
    ASSERT_EQ(scroller->pageCtrlArray().size(), 1u);
    auto loginPage = scroller->pageCtrlArray().back();
    auto login = loginPage->userLoginViewCtrl();
    ASSERT_TRUE(login && login->isViewLoaded());
    EXPECT_TRUE(login->view()->window());
    EXPECT_TRUE(login->registBtn->isHidden());
    EXPECT_EQ(login->unionLoginBarController()->view()->frame(), (Rect{235, 356, 324, 90}));
    writeShot("stacked-login-in-scroller");

    // The event is sent to the button directly because a tap is not possible on a hidden one. The
    // second page is counted after two seconds, which leaves room for the scroller to stack it.
    login->registBtn->sendActionsForControlEvents(kControlEventTouchUpInside); // hidden, but still wired
    driver().advance(2);
    ASSERT_EQ(scroller->pageCtrlArray().size(), 2u);
    auto registration = scroller->pageCtrlArray().back()->userRegisterViewCtrl();
    ASSERT_TRUE(registration && registration->isViewLoaded());
    EXPECT_EQ(registration->showPath(), 0);
    registration->nameTextField->setText("stacked@lumo.test");
    registration->passwordTextField->setText("s3cret-Pass");
    writeShot("stacked-registration");
    driver().tap(*registration->registerBtn);
    // The register button is disabled while the request is out, so its being enabled again means
    // that the answer has arrived. The hidden error line then tells a success from a refusal.
    ASSERT_TRUE(world().runUntil([&] { return registration->registerBtn->isEnabled(); }, 20));
    EXPECT_TRUE(registration->errorLabel->isHidden()) << registration->errorLabel->text();
    driver().advance(2);
    ASSERT_EQ(scroller->pageCtrlArray().size(), 1u);
    // Comparing the page itself, and not just the number of pages, makes sure that the
    // registration page was the one removed.
    EXPECT_EQ(scroller->pageCtrlArray().front(), loginPage);

    // A success answer reaches every receiver: the page asks its stacked
    // page to go, then the notification follows.
    record_.clear();
    // The observer notes how many pages the scroller holds at the moment of the notification. The
    // expected {0} says two things: the login page was gone before the success was announced, and
    // the announcement came once.
    std::vector<size_t> pagesAtNotice;
    const int token = NotificationCenter::defaultCenter().addObserver(
        UserLoginViewController::kLoginSuccessNotification,
        [&](const std::string &, const Value &) { pagesAtNotice.push_back(scroller->pageCtrlArray().size()); });
    login->rspLoginResult(loginAnswer(0));
    // The closure refers to local variables, so it is taken off right after the answer and before
    // any check.
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(pagesAtNotice, std::vector<size_t>{0});
    // No "removeLogin" appears here, since the delegate is the scroller's own page and not the
    // recording one.
    EXPECT_EQ(record_, std::vector<std::string>{"ilmLoginSuccess"});
    driver().advance(2);
    scroller->dismiss();
    driver().advance(2);
}

// A login answer reaches every live login page through the protocol
// centre: a success made anywhere removes the VIP channel's login gate and
// the stacked login page at once. (The answer is posted as the account
// logic posts it.)
TEST_F(LoginPages, ASuccessfulLoginRemovesTheVipGateAndTheStackedLoginPage) {
    std::shared_ptr<ChannelViewController> vip;
    // Counts the channels passed over before the VIP one, so it is that channel's position when
    // the loop breaks. If the VIP channel is third, two are skipped and the index is 2. The
    // assertion after the loop stops the test when there is none.
    int32_t index = 0;
    for (const auto &c : world().root()->channelCtrls()) {
        if (c->isVipChannel()) {
            vip = c;
            break;
        }
        ++index;
    }
    ASSERT_TRUE(vip);
    world().root()->swithToChannel(index);
    // The gate appears some time after the channel is switched to, so the wait asks first whether
    // the controller exists and then whether its view is loaded.
    ASSERT_TRUE(world().runUntil([&] { return vip->loginViewCtrl() && vip->loginViewCtrl()->isViewLoaded(); }, 20));
    auto gate = vip->loginViewCtrl();
    EXPECT_EQ(gate->view()->superview(), vip->view());
    EXPECT_EQ(gate->view()->frame().origin.y, 54);
    writeShot("vip-channel-login-gate");

    auto scroller = world().root()->movieScrollViewCtrl();
    scroller->addPageInitWithLoginView();
    driver().advance(1);
    ASSERT_EQ(scroller->pageCtrlArray().size(), 1u);
    record_.clear();
    // Allocated on the heap and not deleted here, because the record is handed over with the call
    // and the effects are waited for afterwards. The braces zero the fields that are not set, and
    // result 0 stands for a success.
    auto *answer = new tagLOGIN_RESULT_RECORD{};
    answer->user_id = 42;
    answer->result = 0;
    ASSERT_EQ(cv_protoCallRspRecord_C("rspLoginResult:", answer), 1);
    // The channel letting go of its gate is the sign that the answer was delivered. The local
    // pointer keeps the controller alive past that moment, so its view can still be checked for
    // having left the channel page.
    ASSERT_TRUE(world().runUntil([&] { return !vip->loginViewCtrl(); }, 10));
    EXPECT_FALSE(gate->view()->superview());
    EXPECT_TRUE(scroller->pageCtrlArray().empty());
    // Two live login pages are removed by this answer, but the success must be announced once and
    // not once per page. A count is used because the record may hold other entries too.
    EXPECT_EQ(std::count(record_.begin(), record_.end(), "ilmLoginSuccess"), 1);
    driver().advance(2);
    scroller->dismiss();
    driver().advance(2);
}

// ---- the VIP channel's gates ----

TEST_F(LoginPages, TheLoginGatePlacesItsBarAndOpensTheVipSite) {
    // Both counts are taken before the gate exists and each is compared after its own tap, so a
    // report sent by the wrong button shows up as a missing one.
    const size_t login = reportsOf("u7=2&u10=id1:channel_vip_loginView&u11=login_button", 0);
    const size_t jump = reportsOf("u7=2&u10=id1:channel_vip_loginView&u11=jump_to_vip_button", 0);
    auto gate = std::make_shared<ChannelLoginViewController>();
    gate->loadUserInfo();
    place(gate);
    ASSERT_TRUE(gate->unionLoginBarController());
    EXPECT_EQ(gate->unionLoginBarController()->view()->frame(), (Rect{350, 356, 324, 90}));
    writeShot("vip-login-gate");
    driver().tap(*gate->websiteButton);
    ASSERT_EQ(opened_.size(), 1u);
    // The address is put together from the configured host and not written out, so the test holds
    // whichever host the service table gives.
    EXPECT_EQ(opened_[0], "http://" + serviceHost(ServiceHostKind::VipWebSite) + "/");
    EXPECT_EQ(reportsOf("u7=2&u10=id1:channel_vip_loginView&u11=jump_to_vip_button", jump + 1), jump + 1);
    // The login tap reports first, whatever the validation finds.
    driver().tap(*gate->loginBtn);
    EXPECT_EQ(gate->errorLabel->text(), "请输入账号!");
    EXPECT_EQ(reportsOf("u7=2&u10=id1:channel_vip_loginView&u11=login_button", login + 1), login + 1);
    // A failed login keeps the gate with the form's error.
    gate->rspLoginResult(loginAnswer(1, "账号不存在"));
    EXPECT_EQ(gate->errorLabel->text(), "账号不存在");
    // Unlike a success, a failure must leave the gate in the channel so that the user can try
    // again.
    EXPECT_TRUE(gate->view()->superview());
}

TEST_F(LoginPages, TheNoVipGatesLabelOpensTheVipSite) {
    const size_t before = reportsOf("u7=2&u10=id1:channel_no_vip_view&u11=jump_to_vip_button", 0);
    auto gate = std::make_shared<ChannelNoVipViewController>();
    place(gate, {212, 200});
    ASSERT_TRUE(gate->websiteLabel);
    driver().tap(*gate->websiteLabel);
    ASSERT_EQ(opened_.size(), 1u);
    // Both gates must lead to one place, so the address is taken from the login gate's own
    // function instead of being repeated here.
    EXPECT_EQ(opened_[0], ChannelLoginViewController::vipWebsiteAddress());
    EXPECT_EQ(reportsOf("u7=2&u10=id1:channel_no_vip_view&u11=jump_to_vip_button", before + 1), before + 1);
    // The gate's corner is at {212, 200}, so this point lies 20 points right of it and 20 below:
    // within the page, but off the label. The count staying at 1 shows that the rest of the page
    // does not react.
    driver().tap(Point{232, 220}); // beside the label
    EXPECT_EQ(opened_.size(), 1u); // only the label leads to the site
}

// ---- the registration page ----

class RegistrationPage : public LoginPages {
protected:
    // The base set-up runs first because it installs the observers and the opener. The stacked
    // page is kept in a member so that the delegate lives as long as the test, and the record is
    // cleared last so that tests begin with an empty one.
    void SetUp() override {
        LoginPages::SetUp();
        page_ = UserRegisterViewController::init();
        stacked_ = std::make_shared<RecordingStackedPage>(&record_);
        page_->setScrollPageViewDelegate(stacked_);
        place(page_, {115, 100});
        record_.clear();
    }
    void fill(const std::string &name, const std::string &password) {
        page_->nameTextField->setText(name);
        page_->passwordTextField->setText(password);
    }
    // Taps register and waits for the page to leave its waiting state.
    bool registerAndWait() {
        driver().tap(*page_->registerBtn);
        return world().runUntil([&] { return page_->registerBtn->isEnabled(); }, 20);
    }
    std::shared_ptr<UserRegisterViewController> page_;
    std::shared_ptr<RecordingStackedPage> stacked_;
};

TEST_F(RegistrationPage, LoadsWithTheBoxCheckedAndThePasswordHidden) {
    EXPECT_EQ(page_->secureFlag(), 1);
    EXPECT_TRUE(page_->autoCheckButton->checked());
    EXPECT_EQ(page_->autoCheckButton->titleLabel()->text(), "我已阅读并同意");
    EXPECT_EQ(page_->autoCheckButton->checkboxImageView()->frame(), (Rect{0, -2, 27, 27}));
    EXPECT_TRUE(page_->errorLabel->isHidden());
    EXPECT_TRUE(page_->passwordTextField->isSecureTextEntry());
    writeShot("registration");
}

TEST_F(RegistrationPage, TheRegisterButtonChecksTheFieldsBeforeAsking) {
    // The rows follow the order of the checks. An empty field is caught as typed; three blanks
    // pass that check but are empty once trimmed, which has a message of its own; the last name
    // survives the trimming and fails for want of an "@". The focus goes to the field at fault.
    const struct {
        const char *name, *password, *error;
        bool nameFocused;
    } cases[] = {
        {"", "pw", "请输入账号!", true},
        {"a@b", "", "请输入密码!", false},
        {"   ", "pw", "用户名不能为空", true},
        {" user.lumo.test ", "pw", "用户名不是有效的邮箱地址", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fill(c.name, c.password);
        driver().tap(*page_->registerBtn);
        EXPECT_EQ(page_->errorLabel->text(), c.error);
        EXPECT_FALSE(page_->errorLabel->isHidden());
        EXPECT_EQ(page_->nameTextField->isFirstResponder(), c.nameFocused);
        EXPECT_EQ(page_->passwordTextField->isFirstResponder(), !c.nameFocused);
        EXPECT_TRUE(page_->registerBtn->isEnabled());
        EXPECT_TRUE(page_->loadingView->isHidden());
    }
    // A request that was sent by mistake could still be under way. Running until idle gives it
    // time to reach the service, so that the empty list really means that nothing was asked.
    driver().runUntilIdle();
    EXPECT_TRUE(posts("/register").empty());
    // An edit of a field clears the line.
    driver().tap(*page_->nameTextField);
    // Typed through the driver, as a user would, because it is the edit that has to hide the line.
    driver().type("x");
    EXPECT_TRUE(page_->errorLabel->isHidden());
}

TEST_F(RegistrationPage, ReturnMovesTheFocusAndNeverRegisters) {
    // In the name field, Return moves on to the password without answering yes. In the password
    // field it answers yes only when both fields are filled; otherwise it shows the message for
    // the empty one. None of the rows may send a request.
    const struct {
        const char *name, *password;
        bool inName, answer;
        const char *error;      // nullptr: the line stays hidden
        const char *focusAfter; // "name", "password" or nullptr: unchanged
    } cases[] = {
        {"a@b", "", true, false, nullptr, "password"},
        {"", "pw", false, false, "请输入账号!", "name"},
        {"a@b", "", false, false, "请输入密码!", nullptr},
        {"a@b", "pw", false, true, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.password);
        fill(c.name, c.password);
        // A message left by the row before would look like one made by this Return, so the line is
        // hidden again first.
        page_->errorLabel->setHidden(true);
        auto field = c.inName ? page_->nameTextField : page_->passwordTextField;
        field->becomeFirstResponder();
        EXPECT_EQ(page_->textFieldShouldReturn(*field), c.answer);
        EXPECT_EQ(!page_->errorLabel->isHidden(), c.error != nullptr);
        if (c.error) EXPECT_EQ(page_->errorLabel->text(), c.error);
        EXPECT_TRUE(field->isFirstResponder()); // moves only after 0.1 s
        // Twice the delay of 0.1 seconds, so the move of the focus has certainly taken place when
        // it is checked.
        driver().advance(0.2);
        if (c.focusAfter)
            EXPECT_TRUE((std::string(c.focusAfter) == "name" ? page_->nameTextField : page_->passwordTextField)
                            ->isFirstResponder());
    }
    driver().runUntilIdle();
    EXPECT_TRUE(posts("/register").empty());
}

TEST_F(RegistrationPage, TheDemosAnswersShowTheirMessages) {
    // 6001 (a name without "@", which the form never sends) and 6002 come
    // from the demo through the logic; every live page hears every answer.
    cv_protoCallReq(Selector("reqRegister:"), Value(Array{Value("nobody.lumo.test"), Value("s3cret-Pass")}));
    ASSERT_TRUE(world().runUntil([&] { return !page_->errorLabel->isHidden(); }, 20));
    EXPECT_EQ(page_->errorLabel->text(), "邮箱地址或手机号码或旧账号不正确");
    EXPECT_TRUE(page_->nameTextField->isFirstResponder());

    // The form checks the password just for being empty, so this one goes out and it is the
    // service that refuses it.
    fill("simple@lumo.test", "123456");
    ASSERT_TRUE(registerAndWait());
    EXPECT_EQ(page_->errorLabel->text(), "密码为简单密码，不符合要求");
    EXPECT_TRUE(page_->nameTextField->isFirstResponder());

    // Codes for which the demo is told what to reply. The last row is a code without a message:
    // the line is still shown, but with empty text.
    const struct {
        const char *reply, *error;
    } knobbed[] = {
        {"{\"result\": 6004}", "密码长度不正确"},
        {"{\"result\": 6009}", "参数错误或数据为空"},
        {"{\"result\": 6011}", "注册ip异常"},
        {"{\"result\": 9999}", ""},
    };
    for (const auto &k : knobbed) {
        SCOPED_TRACE(k.reply);
        Json::Value knob;
        knob["reply"] = k.reply;
        ASSERT_TRUE(world().fake().knob("/register", knob));
        fill("knob@lumo.test", "s3cret-Pass");
        // Plants a text that must be replaced. Without it, the empty message of code 9999 could
        // not be told from a line that was left untouched.
        page_->errorLabel->setText("stale");
        ASSERT_TRUE(registerAndWait());
        EXPECT_FALSE(page_->errorLabel->isHidden());
        EXPECT_EQ(page_->errorLabel->text(), k.error);
        EXPECT_TRUE(page_->loadingView->isHidden());
        world().fake().reset();
    }
    // None of the refusals may ask the stacked page to go, or the user would lose the form along
    // with the message.
    EXPECT_TRUE(record_.empty());
}

TEST_F(RegistrationPage, ANewAccountIsRegisteredAndThePageRemoved) {
    // The answer is held while the page waits for it: the tap turns the
    // main loop, which on a loaded machine would hear a prompt answer.
    Json::Value held;
    held["hold"] = true;
    ASSERT_TRUE(world().fake().knob("/register", held));
    fill("  fresh@lumo.test\t", "s3cret-Pass ");
    driver().tap(*page_->registerBtn);
    // Waits until the service has received the request. From then until the release the page is
    // certain to be waiting, so the disabled button, the visible cover and the dropped focus can
    // be checked without a race.
    ASSERT_TRUE(world().runUntil([] { return world().fake().hits("/register") > 0; }, 20));
    EXPECT_FALSE(page_->registerBtn->isEnabled());
    EXPECT_FALSE(page_->loadingView->isHidden());
    EXPECT_FALSE(page_->nameTextField->isFirstResponder());
    EXPECT_FALSE(page_->passwordTextField->isFirstResponder());
    ASSERT_TRUE(world().fake().release("/register"));
    ASSERT_TRUE(world().runUntil([&] { return page_->registerBtn->isEnabled(); }, 20));
    EXPECT_EQ(record_, std::vector<std::string>{"removeRegister"});
    EXPECT_TRUE(page_->errorLabel->isHidden());
    const auto sent = posts("/register");
    ASSERT_EQ(sent.size(), 1u);
    // The trimmed name (escaped by the logic); the password as typed, as its
    // double hash.
    EXPECT_NE(sent[0].body.find("account=fresh%40lumo.test&psw=" + doubleHash("s3cret-Pass ") + "&"),
              std::string::npos)
        << sent[0].body;
    // The same name again is taken.
    ASSERT_TRUE(registerAndWait());
    EXPECT_EQ(page_->errorLabel->text(), "邮箱地址或手机号码或旧账号已被绑定");
    EXPECT_EQ(record_.size(), 1u);
}

TEST_F(RegistrationPage, UncheckingTheBoxDisablesTheButtonUntilAnAnswer) {
    driver().tap(*page_->autoCheckButton);
    EXPECT_FALSE(page_->autoCheckButton->checked());
    EXPECT_EQ(page_->agreeCheck(), 0);
    EXPECT_FALSE(page_->registerBtn->isEnabled());
    driver().tap(*page_->autoCheckButton);
    EXPECT_EQ(page_->agreeCheck(), 1);
    EXPECT_TRUE(page_->registerBtn->isEnabled());
    // Leaves the box unchecked on purpose, so that the answer below meets a button disabled by the
    // box and not by a running request.
    driver().tap(*page_->autoCheckButton);
    EXPECT_FALSE(page_->registerBtn->isEnabled());
    // An empty answer carries no code, so there is no message to show and no reason to remove the
    // page. It still ends the waiting state, and that alone enables the button.
    page_->rspRegisterResult(Value(Array{}));
    EXPECT_TRUE(page_->registerBtn->isEnabled()); // whatever the box shows
    EXPECT_TRUE(page_->errorLabel->isHidden());
    EXPECT_TRUE(record_.empty());
}

TEST_F(RegistrationPage, TheShowPasswordButtonSwitchesBackAndForth) {
    page_->passwordTextField->setText("pw");
    driver().tap(*page_->passwordOpenBtn);
    EXPECT_EQ(page_->secureFlag(), 0);
    EXPECT_FALSE(page_->passwordTextField->isSecureTextEntry());
    // The picture names what the next tap does: "close" while the password is readable and "open"
    // while it is hidden. It must change together with the secure flag, and the field keeps the
    // focus through both switches.
    EXPECT_EQ(page_->passwordOpenBtn->imageForState(kControlStateNormal), Image::named("register_password_close"));
    EXPECT_TRUE(page_->passwordTextField->isFirstResponder());
    driver().tap(*page_->passwordOpenBtn);
    EXPECT_EQ(page_->secureFlag(), 1);
    EXPECT_TRUE(page_->passwordTextField->isSecureTextEntry());
    EXPECT_TRUE(page_->passwordTextField->isEnabled());
    EXPECT_EQ(page_->passwordOpenBtn->imageForState(kControlStateNormal), Image::named("register_password_open"));
    EXPECT_TRUE(page_->passwordTextField->isFirstResponder());
}

TEST_F(RegistrationPage, TheAgreementButtonShowsTheProtocolPage) {
    page_->protocolButtonClicked(Value());
    driver().advance(1);
    auto help = std::dynamic_pointer_cast<HelpViewController>(world().root()->presentedViewController());
    ASSERT_TRUE(help);
    EXPECT_EQ(help->fileName(), "protocol.html");
    // The file name alone would also match a page that failed to load, so the test waits for the
    // load and looks for a sentence of the agreement in the text.
    ASSERT_TRUE(world().runUntil([&] { return !help->helpWebView()->isLoading(); }, 10));
    EXPECT_NE(help->helpWebView()->document().plainText().find("注册即表示您已阅读并同意本协议"), std::string::npos);
}

} // namespace
} // namespace account_test
