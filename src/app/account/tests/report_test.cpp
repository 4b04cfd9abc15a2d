// The user centre's report form, placed in the root page as the user centre
// places it, against the demo service: the body it posts (order, defaults,
// escaping), the reminder, the service's answers (2xx, an error status, a
// dropped connection) and how the page moves while its texts are edited.
#include <gtest/gtest.h>

#include "account_world.h"
#include "app/account/setting/UserReportController.h"
#include "platform/foundation/service_hosts.h"

using namespace platform;

namespace account_test {
namespace {

// Each test builds its own page, but the launched application and its service are shared by the
// whole suite. Whatever a test adds to the root view or sets on the service has to be undone in
// TearDown, or the next test starts with it.
class ReportForm : public AccountSuite {
protected:
    // The page posts through the platform's URL client, which resolves
    // names through the system: the feedback host is the service's loopback
    // address here, as under `--service`.
    static void SetUpTestSuite() {
        // The launch has to come first, because the service's port is read from the running world.
        // made_ guards that read, so a failed launch leaves the host setting alone.
        launchDefault();
        if (made_)
            setServiceHost(ServiceHostKind::Feedback, "127.0.0.1:" + std::to_string(world().fake().port()));
    }
    // The page's view is added straight to the root's view at y = 60. That is the resting height
    // from which the editing test measures the page's moves.
    void SetUp() override {
        AccountSuite::SetUp();
        page_ = std::make_shared<UserReportController>();
        page_->view()->setFrame({200, 60, 700, 600});
        world().root()->view()->addSubview(page_->view());
    }
    void TearDown() override {
        dismissAllBoxes();
        if (page_) page_->view()->removeFromSuperview();
        world().fake().reset();
    }

    // Submits and waits for the answer's box.
    void submit() {
        // Only 0.1 seconds of application time run here. A test that expects the service's answer
        // still calls waitForBox() afterwards, while the check for missing content finds its box
        // at once.
        driver().tap(*submitButton());
        driver().advance(0.1);
    }
    std::shared_ptr<Button> submitButton() const {
        // The button is found by its caption among the page's own buttons. With no match the
        // result is null and submit() has nothing to tap, so a changed caption must be changed
        // here too.
        for (const auto &v : driver().viewsOfClass("UIButton", page_->view()))
            if (auto b = std::dynamic_pointer_cast<Button>(v); b && b->titleForState(kControlStateNormal) == "提交")
                return b;
        return nullptr;
    }

    std::shared_ptr<UserReportController> page_;
};

TEST_F(ReportForm, TheDefaultsPostTheFieldsInOrder) {
    EXPECT_EQ(page_->submitType(), 6);
    EXPECT_TRUE(page_->askBtn()->isSelected());
    EXPECT_FALSE(page_->suggestBtn()->isSelected());
    EXPECT_FALSE(page_->otherBtn()->isSelected());
    EXPECT_EQ(page_->connectTextField()->text(), "请输入QQ号");
    EXPECT_EQ(page_->contextView()->text(), "请输入反馈内容");
    writeShot("report-form");

    // The tap gives the content view the focus, so the typed text lands there. The contact field
    // is left untouched and keeps its prompt.
    driver().tap(*page_->contextView());
    EXPECT_EQ(page_->contextView()->text(), ""); // the prompt goes while editing
    driver().type("hello");
    submit();
    ASSERT_TRUE(waitForBox());
    EXPECT_EQ(boxTitle(), "提交成功");
    EXPECT_EQ(boxMessage(), "感谢您的宝贵意见，我们将会根据您的意见来改进我们的程序，谢谢！");
    EXPECT_EQ(boxTag(), 520999);
    writeShot("report-sent");
    const auto sent = posts("/help/save.php");
    ASSERT_EQ(sent.size(), 1u);
    // The contact field still shows its prompt, yet qq is empty: the prompt counts as no contact
    // and must not reach the body.
    EXPECT_EQ(sent[0].body, "type=6&qq=&content=hello&ext4=ipad");
    EXPECT_EQ(sent[0].url, UserReportController::reportAddress());
    closeBox();
    // The page keeps its texts and kind after a submission.
    EXPECT_EQ(page_->contextView()->text(), "hello");
    EXPECT_EQ(page_->connectTextField()->text(), "请输入QQ号");
}

TEST_F(ReportForm, KindsAndTheContactReachTheBody) {
    struct Row {
        std::string button, qq, content, body;
    };
    // The second row leaves the contact prompt in place and the third clears the field; both must
    // give an empty qq. In the first, two Chinese characters of three UTF-8 bytes each become six
    // %XX groups.
    const std::vector<Row> rows = {
        {"suggest", "10001", "建议", "type=2&qq=10001&content=%E5%BB%BA%E8%AE%AE&ext4=ipad"},
        {"other", "请输入QQ号", "x", "type=5&qq=&content=x&ext4=ipad"},
        {"ask", "", "y", "type=6&qq=&content=y&ext4=ipad"},
    };
    // The page starts with "ask" selected, so beginning with "suggest" and ending with "ask" makes
    // every tap change the kind.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.button);
        driver().tap(*(row.button == "suggest" ? page_->suggestBtn()
                       : row.button == "other" ? page_->otherBtn()
                                                : page_->askBtn()));
        // The three flags add up to 1 only when the tapped button is selected alone, so this also
        // catches an old selection that was not cleared.
        EXPECT_EQ(int(page_->suggestBtn()->isSelected()) + int(page_->askBtn()->isSelected()) +
                      int(page_->otherBtn()->isSelected()),
                  1);
        page_->connectTextField()->setText(row.qq);
        page_->contextView()->setText(row.content);
        submit();
        ASSERT_TRUE(waitForBox());
        closeBox();
        const auto sent = posts("/help/save.php");
        ASSERT_FALSE(sent.empty());
        // The rows share one page and the posts pile up across them, so the newest one belongs to
        // this row.
        EXPECT_EQ(sent.back().body, row.body);
    }
}

TEST_F(ReportForm, EveryReservedCharacterStaysInsideItsField) {
    // Escaping works on UTF-8 bytes, and a space becomes %20, not a plus sign. The last entry
    // holds characters that must pass unchanged.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"a b", "a%20b"}, {"100%", "100%25"}, {"中", "%E4%B8%AD"}, {"&", "%26"}, {"=", "%3D"},
        {"+", "%2B"},     {"/", "%2F"},       {"?", "%3F"},        {"#", "%23"}, {"-_.~az09", "-_.~az09"},
    };
    for (const auto &[text, escaped] : table) EXPECT_EQ(UserReportController::URLEncodedString(text), escaped) << text;
    // The pairs keep the order given, b before a, and are not sorted. Keys are escaped as well as
    // values, so the only bare = and & left are the separators.
    EXPECT_EQ(UserReportController::URLEncodedWtihDictionary({{"b", "2"}, {"a", "1&c=3"}, {"k=", "v"}}),
              "b=2&a=1%26c%3D3&k%3D=v");

    // Through the page to the service: the content arrives whole.
    page_->contextView()->setText("卡顿 & 花屏=常见? a+b/c 100%");
    page_->connectTextField()->setText("12&34");
    submit();
    ASSERT_TRUE(waitForBox());
    closeBox();
    const auto sent = posts("/help/save.php");
    ASSERT_EQ(sent.size(), 1u);
    // In the contact, 12%2634 reads as 12, then %26 for the ampersand, then 34.
    EXPECT_EQ(sent[0].body, "type=6&qq=12%2634&content=%E5%8D%A1%E9%A1%BF%20%26%20%E8%8A%B1%E5%B1%8F%3D%E5%B8%B8%E8%A7%81"
                            "%3F%20a%2Bb%2Fc%20100%25&ext4=ipad");
}

TEST_F(ReportForm, TheRequestIsAFreshPostWithoutHeaders) {
    // These calls only build requests and send nothing, so the host need not exist.
    const URLRequest r = UserReportController::postRequestWithURL_query("http://h/help/save.php", "a=1");
    EXPECT_EQ(r.HTTPMethod(), "POST");
    EXPECT_EQ(r.HTTPBody(), "a=1");
    EXPECT_EQ(r.cachePolicy(), URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    EXPECT_EQ(r.timeoutInterval(), 20);
    EXPECT_TRUE(r.allHTTPHeaderFields().empty());
    EXPECT_EQ(UserReportController::postRequestWithURL_query("http://h/", "").HTTPBody(), "");
    EXPECT_EQ(UserReportController::postRequestWithURL_params("http://h/", {{"k", "v w"}}).HTTPBody(), "k=v%20w");
}

TEST_F(ReportForm, WithoutContentNothingIsSent) {
    // An untouched prompt is refused just like an empty text, so the prompt can never be posted as
    // an opinion.
    for (const std::string content : {"", "请输入反馈内容"}) {
        SCOPED_TRACE(content);
        page_->contextView()->setText(content);
        submit();
        // No service answer is involved, so the box must already be up after submit(), without
        // waitForBox().
        ASSERT_TRUE(driver().alertVisible());
        EXPECT_EQ(boxMessage(), "您还没写意见哦，请填写完再提交！谢谢。");
        EXPECT_EQ(boxTag(), 1001);
        closeBox();
    }
    // The extra second gives a wrongly sent post time to arrive before the list is checked for
    // being empty.
    driver().advance(1);
    EXPECT_TRUE(posts("/help/save.php").empty());
    EXPECT_EQ(page_->contextView()->text(), "请输入反馈内容");
}

TEST_F(ReportForm, OnlyA2xxAnswerCountsAsReceived) {
    struct Row {
        std::string what;
        Json::Value knob;
        std::string title;
    };
    std::vector<Row> rows;
    // A null knob leaves the service at its normal answer, the one row that expects success.
    rows.push_back({"200", Json::Value(Json::nullValue), "提交成功"});
    Json::Value error;
    error["status"] = 500;
    error["reply"] = "<html>Internal Server Error</html>";
    rows.push_back({"500", error, "提示"});
    Json::Value missing;
    missing["status"] = 404;
    rows.push_back({"404", missing, "提示"});
    Json::Value cut;
    cut["file"] = "help/index.html";
    cut["cut"] = 10;
    rows.push_back({"dropped", cut, "提示"});
    // The text is set once, before the loop, so each later row also shows that it survived the
    // submission before it.
    page_->contextView()->setText("内容");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The knob has to be in place before submit(), since it shapes the answer to that very
        // request.
        if (!row.knob.isNull()) ASSERT_TRUE(world().fake().knob("/help/save.php", row.knob));
        submit();
        ASSERT_TRUE(waitForBox());
        EXPECT_EQ(boxTitle(), row.title);
        EXPECT_EQ(boxMessage(), row.title == "提交成功"
                                    ? "感谢您的宝贵意见，我们将会根据您的意见来改进我们的程序，谢谢！"
                                    : "抱歉，提交失败！！！");
        if (row.what == "500") writeShot("report-failed");
        closeBox();
        EXPECT_EQ(page_->contextView()->text(), "内容");
        // Clears this row's knob, so that a forced error does not outlive its row.
        world().fake().reset();
    }
}

TEST_F(ReportForm, ThePageRisesForTheControlEditedAndComesBack) {
    // The moves are checked against the height read here. With the fixture's 60, editing the
    // contact puts the page at -152 and editing the content at -70.
    const CGFloat rest = page_->view()->frame().origin.y;
    driver().tap(*page_->connectTextField());
    EXPECT_EQ(page_->keyShowType(), 101);
    EXPECT_EQ(page_->view()->frame().origin.y, rest - 212);
    EXPECT_EQ(page_->connectTextField()->text(), "");
    // From the contact field to the content: back, then up by the content's amount.
    page_->contextView()->becomeFirstResponder();
    EXPECT_EQ(page_->keyShowType(), 100);
    // The offset counts from the resting place, not from the raised one: adding both moves would
    // give rest - 342.
    EXPECT_EQ(page_->view()->frame().origin.y, rest - 130);
    // The field was emptied when editing began and left empty, so its prompt returns as soon as
    // the focus moves on.
    EXPECT_EQ(page_->connectTextField()->text(), "请输入QQ号");
    // Return in the content goes to the contact field, without a line break.
    driver().type("abc");
    driver().pressReturn();
    EXPECT_EQ(page_->contextView()->text(), "abc");
    EXPECT_TRUE(page_->connectTextField()->isFirstResponder());
    EXPECT_EQ(page_->view()->frame().origin.y, rest - 212);
    // A click on the background ends the editing: the focus is dropped, the page returns to its
    // resting place and the empty contact field shows its prompt again.
    page_->backgroundClicked(Value());
    EXPECT_EQ(page_->view()->frame().origin.y, rest);
    EXPECT_FALSE(Responder::firstResponder());
    EXPECT_EQ(page_->connectTextField()->text(), "请输入QQ号");
}

} // namespace
} // namespace account_test
