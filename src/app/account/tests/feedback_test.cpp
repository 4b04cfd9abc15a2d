// The More page's feedback form in the launched application against the
// demo service and the real feedback module: the first form of the run, the
// e-mail check, the reminders and where the cursor goes after them, the
// request the service receives, its answers (accepted, refused, broken) and
// the Return chain.
#include <gtest/gtest.h>

#include <cstring>

#include "account_world.h"
#include "common/common/base64.h"
#include "platform/foundation/notification_center.h"

using namespace platform;

namespace account_test {
namespace {

// The form text of a feedback POST: "c=" and the Base64 of the text and 100
// zero bytes, "+" sent as "%2B".
std::string feedbackFormText(const std::string &body) {
    if (body.rfind("c=", 0) != 0) return {};
    std::string b64 = body.substr(2);
    for (size_t at = b64.find("%2B"); at != std::string::npos; at = b64.find("%2B", at + 1)) b64.replace(at, 3, "+");
    std::vector<uint8_t> out(b64.size() + 4);
    uint32_t n = 0;
    if (mw_base64_decode(b64.c_str(), out.data(), static_cast<uint32_t>(out.size()), &n) != 0) return {};
    return std::string(reinterpret_cast<const char *>(out.data()), strnlen(reinterpret_cast<const char *>(out.data()), n));
}

class FeedbackForm : public AccountSuite {
protected:
    static void SetUpTestSuite() { launchDefault(); }
    // Every test starts as the run's first form does: nothing kept.
    void SetUp() override {
        AccountSuite::SetUp();
        FeedbackViewController::forgetLastContent();
    }
    void TearDown() override {
        dismissAllBoxes();
        if (more_ && world().root()->presentedViewController()) closeMore(more_);
        world().fake().reset();
    }

    // A More page with its feedback tab shown; the form.
    std::shared_ptr<FeedbackViewController> openForm() {
        more_ = openMore();
        if (!more_) return nullptr;
        more_->tabbar()->setSelectedSegmentIndex(MoreViewController::kFeedbackTab);
        return more_->feedback();
    }
    static void fill(FeedbackViewController &form, const std::string &describe, const std::string &qq,
                     const std::string &email) {
        form.txtfDescribe()->setText(describe);
        form.txtfQQ()->setText(qq);
        form.txtfEmail()->setText(email);
    }

    std::shared_ptr<MoreViewController> more_;
};

// Nothing was kept yet in this run.
TEST_F(FeedbackForm, TheFirstFormOfTheRunIsEmptyWithTheFirstKind) {
    ASSERT_FALSE(FeedbackViewController::arLastContent());
    auto form = openForm();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->txtfDescribe()->text(), "");
    EXPECT_EQ(form->txtfQQ()->text(), "");
    EXPECT_EQ(form->txtfEmail()->text(), "");
    EXPECT_EQ(form->radioGroup()->value().intValue(), 1);
    EXPECT_EQ(form->radioGroup()->text(), "问题反馈");
    // The four kinds, left to right, as the form places them.
    const std::vector<std::pair<std::string, CGFloat>> kinds = {
        {"问题反馈", 139}, {"改善建议", 219}, {"新手咨询", 309}, {"其他", 399}};
    ASSERT_EQ(form->radioGroup()->children().size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const auto &b = form->radioGroup()->children()[i];
        EXPECT_EQ(b->label()->text(), kinds[i].first);
        EXPECT_EQ(b->value().intValue(), static_cast<int64_t>(i + 1));
        EXPECT_EQ(b->frame(), (Rect{kinds[i].second, 35, 90, 18}));
        EXPECT_EQ(b->style(), 2);
        EXPECT_EQ(b->superview(), form->view());
    }
    EXPECT_EQ(form->txtfQQ()->tag(), 1002);
    EXPECT_EQ(form->txtfEmail()->tag(), 1001);
    EXPECT_EQ(form->txtfDescribe()->tag(), 1003);
    driver().advance(1);
    writeShot("feedback-form");
}

TEST_F(FeedbackForm, TheEmailCheck) {
    const std::vector<std::pair<std::string, bool>> table = {
        {"a@b.c", true},   {"a@bcd", true},   {".a.b@xyz", true}, {"用户@例子.中国", true},
        {"@abc", false},   {"a@bc", false},   {"a@.bc", false},   {"a@b@cd", false},
        {"a b@cde", false}, {"abc", false},   {"", false},        {"a@b.c ", false},
    };
    for (const auto &[address, ok] : table)
        EXPECT_EQ(FeedbackViewController::email_address_check(address), ok) << "\"" << address << "\"";
}

TEST_F(FeedbackForm, RemindersSendNothingAndPutTheCursorWhereTheFaultIs) {
    auto form = openForm();
    ASSERT_TRUE(form);
    struct Row {
        std::string describe, qq, email, message;
        std::shared_ptr<Responder> focus;
    };
    const std::vector<Row> rows = {
        {"", "12345", "a@b.c", "您还没写意见哦，请填写完再提交！谢谢。", form->txtfDescribe()},
        {"", "", "", "您还没写意见哦，请填写完再提交！谢谢。", form->txtfDescribe()},
        {"很好", "", "a@bc", "输入邮箱有误！", form->txtfEmail()},
        {"很好", "not a number", "@abc", "输入邮箱有误！", form->txtfEmail()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.describe + "|" + row.email);
        fill(*form, row.describe, row.qq, row.email);
        driver().tap(*form->btnSubmit());
        ASSERT_TRUE(driver().alertVisible());
        EXPECT_EQ(boxMessage(), row.message);
        EXPECT_EQ(boxTitle(), "提示");
        closeBox();
        EXPECT_EQ(Responder::firstResponder(), row.focus);
        form->done(Value());
    }
    driver().advance(1);
    EXPECT_TRUE(posts("/accordServer").empty());
}

TEST_F(FeedbackForm, AnAcceptedFeedbackReachesTheServiceAndClosesThePageOnlyAfterTheBox) {
    auto form = openForm();
    ASSERT_TRUE(form);
    fill(*form, "播放时偶尔卡顿 & 有杂音", "12345", "");
    driver().tap(*form->radioGroup()->children()[2]); // 新手咨询
    driver().tap(*form->btnSubmit());
    ASSERT_TRUE(waitForBox());
    EXPECT_EQ(boxTitle(), "提交成功");
    EXPECT_EQ(boxMessage(), "感谢您的宝贵意见，我们将会根据您的意见来改进我们的程序，谢谢！");
    EXPECT_EQ(boxTag(), 520999);
    writeShot("feedback-accepted");

    const auto sent = posts("/accordServer");
    ASSERT_EQ(sent.size(), 1u);
    const std::string text = feedbackFormText(sent[0].body);
    EXPECT_EQ(text.rfind("request=userreport&qq=12345&&desc=播放时偶尔卡顿 & 有杂音&lumoversion=", 0), 0u) << text;
    EXPECT_NE(text.find("&type=3"), std::string::npos) << text;
    EXPECT_EQ(text.find("mail="), std::string::npos) << text; // an empty address is left out

    // The page stays until the box is closed; the content stays too.
    driver().advance(2);
    EXPECT_EQ(world().root()->presentedViewController(), more_);
    EXPECT_EQ(form->txtfDescribe()->text(), "播放时偶尔卡顿 & 有杂音");
    closeBox();
    driver().advance(1);
    EXPECT_FALSE(world().root()->presentedViewController());
    // Kept as the page went.
    ASSERT_TRUE(FeedbackViewController::arLastContent());
    EXPECT_EQ((*FeedbackViewController::arLastContent())[3].intValue(), 3);
}

TEST_F(FeedbackForm, ARefusedOrBrokenAnswerSaysSoAndKeepsTheForm) {
    struct Row {
        std::string what;
        Json::Value knob;
    };
    std::vector<Row> rows;
    Json::Value refused;
    refused["file"] = "scenarios/feedback_refused.xml";
    rows.push_back({"refused", refused});
    Json::Value error;
    error["status"] = 500;
    rows.push_back({"server error", error});
    Json::Value malformed;
    malformed["file"] = "scenarios/malformed.xml";
    rows.push_back({"malformed", malformed});
    Json::Value empty;
    empty["reply"] = "";
    rows.push_back({"empty", empty});
    Json::Value cut;
    cut["file"] = "feedback/accepted.xml";
    cut["cut"] = 20;
    rows.push_back({"cut", cut});

    auto form = openForm();
    ASSERT_TRUE(form);
    fill(*form, "字幕不同步", "", "me@example.org");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(world().fake().knob("/accordServer", row.knob));
        driver().tap(*form->btnSubmit());
        ASSERT_TRUE(waitForBox());
        EXPECT_EQ(boxMessage(), "抱歉，提交失败！！！");
        EXPECT_EQ(boxTitle(), "提示");
        if (row.what == "refused") writeShot("feedback-refused");
        closeBox();
        EXPECT_EQ(world().root()->presentedViewController(), more_);
        EXPECT_EQ(form->txtfDescribe()->text(), "字幕不同步");
        world().fake().reset();
    }
}

TEST_F(FeedbackForm, ReturnMovesFromTheDescriptionToQQToEmailAndThenSubmits) {
    auto form = openForm();
    ASSERT_TRUE(form);
    fill(*form, "", "", "");
    driver().tap(*form->txtfDescribe());
    driver().type("第一行");
    EXPECT_TRUE(driver().pressReturn());
    EXPECT_EQ(form->txtfDescribe()->text(), "第一行"); // no line break
    EXPECT_TRUE(form->txtfQQ()->isFirstResponder());
    driver().type("10001");
    driver().pressReturn();
    EXPECT_TRUE(form->txtfEmail()->isFirstResponder());
    driver().type("x@y.zz");
    driver().pressReturn();
    ASSERT_TRUE(waitForBox());
    EXPECT_EQ(boxTitle(), "提交成功");
    const auto sent = posts("/accordServer");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(feedbackFormText(sent[0].body).find("qq=10001&mail=x@y.zz&desc=第一行"), std::string::npos);
    closeBox();
}

// The form stays in place while the user types: the field under the
// pointer is the one clicked (the submit button never slides under it), and
// the tab strip and the cancel button stay reachable, also right after the
// e-mail reminder put the cursor back in the e-mail field.
TEST_F(FeedbackForm, TheFormStaysInPlaceWhileTheUserTypes) {
    auto form = openForm();
    ASSERT_TRUE(form);
    fill(*form, "", "", "");
    ASSERT_EQ(form->view()->frame().origin, (Point{0, 60}));
    const Point emailSpot = driver().centerOf(*form->txtfEmail());
    driver().tap(*form->txtfDescribe());
    driver().type("画面卡顿");
    EXPECT_EQ(form->view()->frame().origin, (Point{0, 60}));
    driver().tap(emailSpot);
    EXPECT_TRUE(form->txtfEmail()->isFirstResponder());
    driver().type("abc");
    EXPECT_EQ(form->txtfEmail()->text(), "abc");
    EXPECT_FALSE(driver().alertVisible()); // nothing was submitted

    // The wrong address's reminder; the cursor goes back to the e-mail
    // field, and a single tap on the cancel button closes the page.
    driver().tap(*form->btnSubmit());
    ASSERT_EQ(boxMessage(), "输入邮箱有误！");
    closeBox();
    ASSERT_TRUE(form->txtfEmail()->isFirstResponder());
    EXPECT_EQ(form->view()->frame().origin, (Point{0, 60}));
    std::shared_ptr<Button> cancel;
    for (const auto &v : driver().viewsOfClass("UIButton", more_->view()))
        if (auto b = std::dynamic_pointer_cast<Button>(v); b && b->titleForState(kControlStateNormal) == "取消") cancel = b;
    ASSERT_TRUE(cancel);
    driver().tap(*cancel);
    driver().advance(1);
    EXPECT_FALSE(world().root()->presentedViewController());
    more_.reset();
}

} // namespace
} // namespace account_test
