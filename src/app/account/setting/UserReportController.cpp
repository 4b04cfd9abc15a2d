/*
 * Turns a short form into an HTTP POST and tells the user the outcome in an alert. The kind
 * buttons meet in choose(), which keeps the highlighted button and the code to be sent in step,
 * while the editing callbacks slide the page and swap the prompt texts in and out. submitClicked()
 * reads that state, builds the body with the static request helpers and starts a connection whose
 * delegate is this page. The connection callbacks share a map keyed by connection: the response
 * head stores a status, and the finish or failure callback takes it out again.
 */
#include "app/account/setting/UserReportController.h"

#include "framework/CVCommonKits/CVCommonKits.h"
#include "logic/ReportManager.h"
#include "platform/foundation/service_hosts.h"
#include "platform/foundation/strings.h"

PLATFORM_DEFINE_CLASS(UserReportController, platform::ViewController)

using platform::Value;

const char *const UserReportController::kContactPrompt = "请输入QQ号";
const char *const UserReportController::kContentPrompt = "请输入反馈内容";

namespace {

// The static local runs the lambda on the first construction only; later controllers find the
// class already filled in.
void registerUserReportMethods() {
    static const bool once = [] {
        platform::Class &c = UserReportController::staticClass();
        UserReportController::registerOutlets(c);
        c.add<UserReportController>("askBtnClicked:", &UserReportController::askBtnClicked);
        c.add<UserReportController>("suggestBtnClicked:", &UserReportController::suggestBtnClicked);
        c.add<UserReportController>("otherBtnClicked:", &UserReportController::otherBtnClicked);
        c.add<UserReportController>("backgroundClicked:", &UserReportController::backgroundClicked);
        c.add<UserReportController>("submitClicked:", &UserReportController::submitClicked);
        for (const char *sel : {"textFieldShouldBeginEditing:", "textViewShouldBeginEditing:", "textFieldShouldReturn:",
                                "textView:shouldChangeTextInRange:replacementText:", "textFieldDidBeginEditing:",
                                "textFieldDidEndEditing:", "textViewDidBeginEditing:", "textViewDidEndEditing:",
                                "connection:didReceiveResponse:", "connectionDidFinishLoading:",
                                "connection:didFailWithError:"})
            c.declare(sel);
        return true;
    }();
    (void)once;
}

} // namespace

UserReportController::UserReportController() { registerUserReportMethods(); }

UserReportController::~UserReportController() = default;

void UserReportController::registerOutlets(platform::Class &c) {
    c.outlet("connectTextField", &UserReportController::connectTextField_);
    c.outlet("contextView", &UserReportController::contextView_);
    c.outlet("askBtn", &UserReportController::askBtn_);
    c.outlet("suggestBtn", &UserReportController::suggestBtn_);
    c.outlet("otherBtn", &UserReportController::otherBtn_);
}

// ---- the request ----

std::string UserReportController::URLEncodedString(const std::string &text) {
    return platform::addingPercentEscapes(text, platform::kReservedUrlCharacters);
}

std::string UserReportController::URLEncodedWtihDictionary(const FormFields &params) {
    std::string out;
    for (const auto &[key, value] : params) {
        // The buffer is non-empty after the first pair, since even an empty pair adds "=", so the
        // separator lands only between pairs. An empty value keeps its key: type 6 with no contact
        // gives "type=6&qq=".
        if (!out.empty()) out += '&';
        out += URLEncodedString(key) + "=" + URLEncodedString(value);
    }
    return out;
}

platform::URLRequest UserReportController::postRequestWithURL_query(const std::string &url, const std::string &query) {
    platform::URLRequest request(url, platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData, 20);
    request.setHTTPMethod("POST");
    if (!query.empty()) request.setHTTPBody(query);
    return request;
}

platform::URLRequest UserReportController::postRequestWithURL_params(const std::string &url, const FormFields &params) {
    return postRequestWithURL_query(url, URLEncodedWtihDictionary(params));
}

std::shared_ptr<platform::URLConnection> UserReportController::sentHttpPost(const platform::URLRequest &request,
                                                                           const platform::ObjectPtr &delegate) {
    return platform::URLConnection::connectionWithRequest(request, delegate, true);
}

std::string UserReportController::reportAddress() {
    return platform::serviceBaseAddress(platform::ServiceHostKind::Feedback) + "/help/save.php";
}

// ---- life cycle ----

void UserReportController::viewDidLoad() {
    ViewController::viewDidLoad();
    // Needs a shared_ptr owner, so the controller has to be created as a shared object before its
    // view loads.
    auto self = shared_from_this();
    if (connectTextField_) connectTextField_->setDelegate(self);
    if (contextView_) contextView_->setDelegate(self);
    // Each load starts again at the "ask" kind; a choice made before an unload is not carried
    // over.
    choose(kTypeAsk);
}

void UserReportController::viewDidUnload() {
    ViewController::viewDidUnload();
    // After this the outlets are null until the next load, which is why the other methods test
    // them before use.
    connectTextField_.reset();
    contextView_.reset();
    askBtn_.reset();
    suggestBtn_.reset();
    otherBtn_.reset();
}

bool UserReportController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

// ---- kinds ----

void UserReportController::choose(int type) {
    // At most one button stays selected, because each is compared with the same type. The code is
    // stored even when the buttons are absent.
    if (suggestBtn_) suggestBtn_->setSelected(type == kTypeSuggest);
    if (askBtn_) askBtn_->setSelected(type == kTypeAsk);
    if (otherBtn_) otherBtn_->setSelected(type == kTypeOther);
    submitType_ = type;
}

void UserReportController::askBtnClicked(const Value &) { choose(kTypeAsk); }
void UserReportController::suggestBtnClicked(const Value &) { choose(kTypeSuggest); }
void UserReportController::otherBtnClicked(const Value &) { choose(kTypeOther); }

// ---- editing ----

void UserReportController::backgroundClicked(const Value &) { cancelEditStaues(); }

void UserReportController::cancelEditStaues() {
    // Ending the editing lets the DidEndEditing callbacks put back an empty field's prompt and
    // lower the page.
    if (connectTextField_) connectTextField_->resignFirstResponder();
    if (contextView_) contextView_->resignFirstResponder();
}

// Gives the lift of the control that began editing last, or 0 before the first edit. The old
// control must therefore end before the new one begins: content then contact moves the page -130,
// +130, -212 and finally +212, back to where it started.
platform::CGFloat UserReportController::liftOf(int keyShowType) const {
    return keyShowType == kEditingContact ? kContactLift : keyShowType == kEditingContent ? kContentLift : 0;
}

// The shift is relative to the current frame, so each move up needs an equal move down.
void UserReportController::moveBy(platform::CGFloat dy) {
    if (!isViewLoaded()) return;
    const auto &page = view();
    platform::Rect f = page->frame();
    f.origin.y += dy;
    page->setFrame(f);
}

void UserReportController::textFieldDidBeginEditing(platform::TextField &field) {
    // The prompt is real text in the field, not a placeholder, so it has to be removed before
    // typing and recognised again when the form is sent.
    if (field.text() == kContactPrompt) field.setText("");
    keyShowType_ = kEditingContact;
    moveBy(-kContactLift);
}

void UserReportController::textFieldDidEndEditing(platform::TextField &field) {
    if (field.text().empty()) field.setText(kContactPrompt);
    moveBy(liftOf(keyShowType_));
}

void UserReportController::textViewDidBeginEditing(platform::TextView &view) {
    if (view.text() == kContentPrompt) view.setText("");
    keyShowType_ = kEditingContent;
    moveBy(-kContentLift);
}

void UserReportController::textViewDidEndEditing(platform::TextView &view) {
    if (view.text().empty()) view.setText(kContentPrompt);
    moveBy(liftOf(keyShowType_));
}

bool UserReportController::textView_shouldChangeTextInRange_replacementText(platform::TextView &, platform::Range,
                                                                            const std::string &text) {
    // A lone Return moves on to the contact field instead of adding a line. Pasted text such as
    // "a\nb" is not equal to "\n" and goes in unchanged.
    if (text != "\n") return true;
    if (connectTextField_) connectTextField_->becomeFirstResponder();
    return false;
}

// ---- sending ----

void UserReportController::submitClicked(const Value &) {
    cancelEditStaues();
    const std::string content = contextView_ ? contextView_->text() : std::string();
    // Content left blank can show up either way: as the prompt once editing has ended, or as an
    // empty string when there is no view.
    if (content.empty() || content == kContentPrompt) {
        CVCommonKits::MessageBox(std::string("您还没写意见哦，请填写完再提交！谢谢。"), std::string("提示"),
                                 kTagNoContent, shared_from_this());
        return;
    }
    std::string qq = connectTextField_ ? connectTextField_->text() : std::string();
    // The contact is optional; an untouched field is sent as an empty value rather than as the
    // prompt.
    if (qq == kContactPrompt) qq.clear();
    // Kind "ask", no contact and content "hi" become "type=6&qq=&content=hi&ext4=ipad".
    const FormFields body = {
        {"type", std::to_string(submitType_)}, {"qq", qq}, {"content", content}, {"ext4", "ipad"}};
    sentHttpPost(postRequestWithURL_params(reportAddress(), body), shared_from_this());
    // The click is counted once the request has been started, whatever the server answers later.
    ReportManager::sharedInstance()->reportClick(10, Value(platform::Array{Value("user_report")}), Value(),
                                                 Value("submit_button"));
}

void UserReportController::connection_didReceiveResponse(platform::URLConnection &c, const platform::URLResponse &r) {
    // A further head on the same connection replaces the earlier status, so the last one decides.
    answerStatus_[&c] = r.statusCode();
}

void UserReportController::connectionDidFinishLoading(platform::URLConnection &c) {
    // An error page is an answer too: only a 2xx status says the report
    // was taken.
    const auto it = answerStatus_.find(&c);
    // Without a recorded head the status is 0, which falls into the failure branch below.
    const int status = it == answerStatus_.end() ? 0 : it->second;
    // The key is an address that a later connection may reuse, so the entry must not outlive this
    // one.
    if (it != answerStatus_.end()) answerStatus_.erase(it);
    if (status >= 200 && status < 300)
        CVCommonKits::MessageBox(std::string("感谢您的宝贵意见，我们将会根据您的意见来改进我们的程序，谢谢！"),
                                 std::string("提交成功"), kTagSubmitted, shared_from_this());
    else CVCommonKits::MessageBox(std::string("抱歉，提交失败！！！"));
}

void UserReportController::connection_didFailWithError(platform::URLConnection &c, const platform::Error &) {
    answerStatus_.erase(&c);
    CVCommonKits::MessageBox(std::string("抱歉，提交失败！！！"));
}
