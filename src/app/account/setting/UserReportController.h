// The user centre's report form: three kind buttons, a contact (QQ) field
// and a content view, posted as an HTTP form body to "/help/save.php" of the
// feedback service by the page itself. Only a 2xx answer counts as
// received; every key and value of the body is escaped as a form field, so
// "&", "=", "+", "/" and "?" in a text stay inside their field. Its views
// come from the layout file "UserReportController". Main thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/url_connection.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/button.h"
#include "platform/ui/text_input.h"
#include "platform/ui/view_controller.h"

class UserReportController : public platform::ViewController,
                             public platform::TextFieldDelegate,
                             public platform::TextViewDelegate,
                             public platform::AlertViewDelegate,
                             public platform::URLConnectionDelegate {
    PLATFORM_DECLARE_CLASS(UserReportController)
public:
    // Kind codes of the three buttons.
    static constexpr int kTypeAsk = 6, kTypeSuggest = 2, kTypeOther = 5;
    // Which control is edited.
    static constexpr int kEditingContent = 100, kEditingContact = 101;
    // How far the page moves up while each is edited.
    static constexpr platform::CGFloat kContactLift = 212, kContentLift = 130;
    static constexpr int64_t kTagNoContent = 1001, kTagSubmitted = 520999;
    static const char *const kContactPrompt; // "请输入QQ号"
    static const char *const kContentPrompt; // "请输入反馈内容"

    // A form body: keys and values in the order they are sent.
    using FormFields = std::vector<std::pair<std::string, std::string>>;

    UserReportController();
    ~UserReportController() override;

    // ---- the request, usable by any caller ----
    // POST to url with the fields as a form body.
    static platform::URLRequest postRequestWithURL_params(const std::string &url, const FormFields &params);
    // POST to url, cache ignored, 20 s, no header; the query's bytes as the
    // body unless it is empty.
    static platform::URLRequest postRequestWithURL_query(const std::string &url, const std::string &query);
    // "key=value" pairs in order, joined by "&", each side escaped.
    static std::string URLEncodedWtihDictionary(const FormFields &params);
    // UTF-8 percent escapes for a form field: everything but letters,
    // digits and "-_.~" is escaped.
    static std::string URLEncodedString(const std::string &text);
    // Starts the connection at once.
    static std::shared_ptr<platform::URLConnection> sentHttpPost(const platform::URLRequest &request,
                                                                 const platform::ObjectPtr &delegate);
    // The address the form posts to.
    static std::string reportAddress();

    // ---- the layout file's views ----
    const std::shared_ptr<platform::TextField> &connectTextField() const { return connectTextField_; }
    const std::shared_ptr<platform::TextView> &contextView() const { return contextView_; }
    const std::shared_ptr<platform::Button> &askBtn() const { return askBtn_; }
    const std::shared_ptr<platform::Button> &suggestBtn() const { return suggestBtn_; }
    const std::shared_ptr<platform::Button> &otherBtn() const { return otherBtn_; }
    int submitType() const { return submitType_; }
    int keyShowType() const { return keyShowType_; }

    void viewDidLoad() override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;
    bool disablesAutomaticKeyboardDismissal() const override { return false; }

    // ---- actions ----
    void askBtnClicked(const platform::Value &sender);
    void suggestBtnClicked(const platform::Value &sender);
    void otherBtnClicked(const platform::Value &sender);
    void backgroundClicked(const platform::Value &sender);
    void cancelEditStaues();
    void submitClicked(const platform::Value &sender);

    // ---- delegates ----
    void textFieldDidBeginEditing(platform::TextField &field) override;
    void textFieldDidEndEditing(platform::TextField &field) override;
    void textViewDidBeginEditing(platform::TextView &view) override;
    void textViewDidEndEditing(platform::TextView &view) override;
    bool textView_shouldChangeTextInRange_replacementText(platform::TextView &view, platform::Range range,
                                                          const std::string &text) override;
    void connection_didReceiveResponse(platform::URLConnection &connection,
                                       const platform::URLResponse &response) override;
    void connectionDidFinishLoading(platform::URLConnection &connection) override;
    void connection_didFailWithError(platform::URLConnection &connection, const platform::Error &error) override;

    static void registerOutlets(platform::Class &c);

private:
    void choose(int type);
    void moveBy(platform::CGFloat dy);
    platform::CGFloat liftOf(int keyShowType) const;

    std::shared_ptr<platform::TextField> connectTextField_;
    std::shared_ptr<platform::TextView> contextView_;
    std::shared_ptr<platform::Button> askBtn_, suggestBtn_, otherBtn_;
    int submitType_ = kTypeAsk;
    int keyShowType_ = 0;
    // The status of each answer under way (absent until its head arrives):
    // presses in a row send several reports at once.
    std::map<const platform::URLConnection *, int> answerStatus_;
};
