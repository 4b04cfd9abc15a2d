// The PC share tab's two form sheets, presented through the UI layer of the
// launched application: the address rule, the add page's error line, return
// key and cancel; the password page's empty-password rule and error line;
// the layout files and late keyboard of systems below 7.0.
#include "app/shell/AppDelegate.h"
#include "app/transfer/ShareAddComputerViewController.h"
#include "app/transfer/SharePasswordInputViewController.h"
#include "app/transfer/tests/share_world.h"
#include "platform/foundation/object.h"

using platform::Value;
using share_test::presented;

namespace {

// The host page's side of both forms.
class FormRecorder : public platform::Object,
                     public ShareAddComputerViewControllerDelegate,
                     public SharePasswordInputViewControllerDelegate {
public:
    // Entries keep the order of the calls, so comparing the whole vector also proves that no other
    // answer came.
    std::vector<std::string> calls;
    void addComputerByIpAddress(const std::string &address) override { calls.push_back("add " + address); }
    void shareAddComputerViewCancelButtonClicked() override { calls.push_back("add cancelled"); }
    // The form hands over an array: the password at 0, the host name string at 1. The brackets
    // keep a password of blanks visible in the recorded entry.
    void connectHostByPassword(const Value &v) override {
        calls.push_back("connect [" + v.at(0).stringValue() + "] " + v.at(1).stringValue());
    }
    void sharePasswordInputViewCancelButtonClicked() override { calls.push_back("password cancelled"); }
};

class ShareForms : public app_test::LaunchedSuite {
protected:
    static void SetUpTestSuite() { launchWith({}); }
    // A new recorder for each test keeps one test's calls out of the next. The root must show
    // first, because the sheets are presented over it.
    void SetUp() override {
        LaunchedSuite::SetUp();
        ASSERT_TRUE(world().runUntilRootShows());
        recorder_ = std::make_shared<FormRecorder>();
    }
    // The tests share one launch, so a sheet left up or a changed system version would reach the
    // next one. Resetting here also covers a test that an ASSERT ended early.
    void TearDown() override {
        if (world().root() && world().root()->presentedViewController()) world().ui()->dismissModalFormSheetAnimated(false);
        driver().runUntilIdle();
        world().media().setSystemVersion("7.1");
    }
    // The delegate is set before the page is presented, and the second that follows lets the
    // animated presentation finish before the test types or clicks.
    std::shared_ptr<ShareAddComputerViewController> presentAddPage() {
        auto page = std::make_shared<ShareAddComputerViewController>(shareInputPageNibName("ShareAddComputerViewController"));
        page->setDelegate(recorder_);
        world().ui()->presentModalFormSheetWith(page, true);
        driver().advance(1);
        return page;
    }
    // The host name and the error flag are set before presentation, so the page has both by the
    // time its view comes up.
    std::shared_ptr<SharePasswordInputViewController> presentPasswordPage(bool showError) {
        auto page =
            std::make_shared<SharePasswordInputViewController>(shareInputPageNibName("SharePasswordInputViewController"));
        page->setDelegate(recorder_);
        page->setHostNameString("连接到书房的电脑");
        page->setIsShowError(showError);
        world().ui()->presentModalFormSheetWith(page, true);
        driver().advance(1);
        return page;
    }
    std::shared_ptr<FormRecorder> recorder_;
};

TEST_F(ShareForms, TheAddressRule) {
    const struct {
        const char *text;
        int invalid;
    } cases[] = {
        {"192.168.1.10", 0}, {"0.0.0.1", 0},         {"255.255.255.255", 0}, {"127.0.0.2", 0},
        {"192.168.1.010", 1}, {"192.168.1", 1},      {"192.168.1.10.5", 1},  {"192.168.1.", 1},
        {" 192.168.1.10", 1}, {"192.168.1.256", 1},  {"-0.1.2.3", 1},        {"+1.2.3.4", 1},
        {"1..2.3", 1},        {"0.0.0.0", 1},        {"", 1},                {"1.2.3.4 ", 1},
        {"99999999999.1.1.1", 1}, {"1.2.3.a", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ShareAddComputerViewController::checkHostIpFormat(c.text), c.invalid) << '"' << c.text << '"';
}

TEST_F(ShareForms, TheAddPageRefusesABadAddressClearsItsErrorOnTypingAndAddsOnReturn) {
    auto page = presentAddPage();
    ASSERT_TRUE(page->isViewLoaded());
    auto field = page->ipInputTextField();
    auto error = page->errorLabel();
    ASSERT_TRUE(field && error);
    EXPECT_EQ(field->frame().size.height, 42);
    EXPECT_TRUE(field->isFirstResponder()) << "the keyboard comes up at once from 7.0";
    // Typing goes to the focused field. Three parts are one short of an address, so the add click
    // must end in the error line.
    ASSERT_TRUE(driver().type("192.168.1"));
    page->addButtonClicked(Value());
    driver().runUntilIdle();
    EXPECT_FALSE(error->isHidden());
    EXPECT_EQ(error->text(), "无效的ip地址");
    EXPECT_EQ(error->textColor(), platform::Color::redColor());
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_EQ(presented<ShareAddComputerViewController>(), page) << "the page stays";
    // Typing clears the text of the error line; its visibility stays.
    ASSERT_TRUE(driver().type(".1"));
    EXPECT_EQ(error->text(), "");
    EXPECT_FALSE(error->isHidden());
    // The return key adds 0.1 s later.
    ASSERT_TRUE(driver().pressReturn());
    // 0.05 s is still inside the 0.1 s wait, so nothing may be recorded yet; the next 0.06 s
    // brings the total to 0.11 s, just past it.
    driver().advance(0.05);
    EXPECT_TRUE(recorder_->calls.empty());
    driver().advance(0.06);
    // The extra second lets the dismissal finish before the test looks for a presented page.
    driver().advance(1);
    EXPECT_EQ(recorder_->calls, (std::vector<std::string>{"add 192.168.1.1"}));
    EXPECT_EQ(presented<ShareAddComputerViewController>(), nullptr) << "dismissed";
}

TEST_F(ShareForms, TheAddPageSaysAnEmptyAddressIsInvalidAndCancelTellsTheHostPage) {
    auto page = presentAddPage();
    // Nothing has been typed, and the empty text gets the same message as a malformed address.
    page->addButtonClicked(Value());
    driver().runUntilIdle();
    EXPECT_EQ(page->errorLabel()->text(), "无效的ip地址");
    EXPECT_TRUE(recorder_->calls.empty());
    page->cancelButtonClicked(Value());
    driver().advance(1);
    EXPECT_EQ(recorder_->calls, (std::vector<std::string>{"add cancelled"}));
    EXPECT_EQ(presented<ShareAddComputerViewController>(), nullptr);
}

TEST_F(ShareForms, ThePasswordPageRefusesOnlyAnEmptyPassword) {
    auto page = presentPasswordPage(false);
    EXPECT_EQ(page->hostNameLabel()->text(), "连接到书房的电脑");
    EXPECT_TRUE(page->errorLabel()->isHidden());
    page->connectButtonClicked(Value());
    driver().runUntilIdle();
    EXPECT_FALSE(page->errorLabel()->isHidden());
    EXPECT_EQ(page->errorLabel()->text(), "请输入密码");
    EXPECT_TRUE(recorder_->calls.empty());
    // Blanks are the host page's to refuse.
    ASSERT_TRUE(driver().type("   "));
    // Three spaces count as a password: they reach the host page untrimmed, as the bracketed entry
    // shows.
    page->connectButtonClicked(Value());
    driver().runUntilIdle();
    EXPECT_EQ(recorder_->calls, (std::vector<std::string>{"connect [   ] 连接到书房的电脑"}));
    EXPECT_EQ(presented<SharePasswordInputViewController>(), nullptr) << "dismissed without animation";
}

TEST_F(ShareForms, APasswordPageAskedToShowItsErrorShowsItFromTheStart) {
    auto page = presentPasswordPage(true);
    EXPECT_FALSE(page->errorLabel()->isHidden());
    // The error is already showing at this point, and cancelling must still reach the host page,
    // with no connect call before it.
    page->cancelButtonClicked(Value());
    driver().runUntilIdle();
    EXPECT_EQ(recorder_->calls, (std::vector<std::string>{"password cancelled"}));
}

TEST_F(ShareForms, BelowSevenTheOlderLayoutsAndTheKeyboardHalfASecondLate) {
    // The version is set before the names are built, because shareInputPageNibName picks the
    // layout from the version in force when it is called: below 7.0 the name gains a trailing 1.
    world().media().setSystemVersion("6.1");
    EXPECT_EQ(shareInputPageNibName("ShareAddComputerViewController"), "ShareAddComputerViewController1");
    EXPECT_EQ(shareInputPageNibName("SharePasswordInputViewController"), "SharePasswordInputViewController1");
    auto page =
        std::make_shared<SharePasswordInputViewController>(shareInputPageNibName("SharePasswordInputViewController"));
    page->setDelegate(recorder_);
    world().ui()->presentModalFormSheetWith(page, false);
    // After 0.4 s the half second is not over and the field has no focus; 0.2 s more makes 0.6 s,
    // and the keyboard must be up.
    driver().advance(0.4);
    EXPECT_FALSE(page->passwordInputTextField()->isFirstResponder());
    driver().advance(0.2);
    EXPECT_TRUE(page->passwordInputTextField()->isFirstResponder());
    // Going back to 7.1 within the same launch shows that the name follows the current version
    // instead of one remembered from the first call.
    world().media().setSystemVersion("7.1");
    EXPECT_EQ(shareInputPageNibName("ShareAddComputerViewController"), "ShareAddComputerViewController");
}

} // namespace
