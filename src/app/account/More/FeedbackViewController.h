// The More page's feedback form: the user picks one of four kinds, writes a
// description and may give a QQ number and an e-mail address; the form
// checks the text, sends it through the feedback module
// (reqSubmitFeedback:) and shows the answer (rspEndRequestResult:). What
// the user typed outlives the form: whenever its view disappears, the form
// keeps its texts and kind for the run, and the next form starts from them.
// Its views come from the layout file "FeedbackViewController". Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/account/More/CheckButton.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/button.h"
#include "platform/ui/text_input.h"
#include "platform/ui/view_controller.h"

class FeedbackViewController : public platform::ViewController,
                               public platform::TextFieldDelegate,
                               public platform::TextViewDelegate,
                               public platform::AlertViewDelegate {
    PLATFORM_DECLARE_CLASS(FeedbackViewController)
public:
    // Message-box tags.
    static constexpr int64_t kTagNoDescription = 1001;
    static constexpr int64_t kTagBadEmail = 1003;
    static constexpr int64_t kTagSubmitted = 520999;
    // View tags of the three inputs.
    static constexpr int64_t kTagEmailField = 1001;
    static constexpr int64_t kTagQQField = 1002;
    static constexpr int64_t kTagDescription = 1003;
    // Where the More page keeps the form's view, and where it goes while a
    // text is edited.
    static constexpr platform::CGFloat kRestingTop = 60;

    FeedbackViewController();
    ~FeedbackViewController() override;
    // A form registered for the feedback module's answer.
    static std::shared_ptr<FeedbackViewController> create();

    // What the last form that disappeared held: description, QQ, e-mail and
    // kind; nothing before the first one disappeared in this run.
    static const std::optional<std::vector<platform::Value>> &arLastContent();
    // Forgets it, as a new run starts (tests).
    static void forgetLastContent();

    // ---- the layout file's views ----
    const std::shared_ptr<platform::TextView> &txtfDescribe() const { return txtfDescribe_; }
    const std::shared_ptr<platform::TextField> &txtfQQ() const { return txtfQQ_; }
    const std::shared_ptr<platform::TextField> &txtfEmail() const { return txtfEmail_; }
    const std::shared_ptr<platform::Button> &btnSubmit() const { return btnSubmit_; }
    const std::shared_ptr<RadioGroup> &radioGroup() const { return radioGroup_; }

    // ---- life cycle ----
    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewDidDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;
    bool disablesAutomaticKeyboardDismissal() const override { return false; }

    // The four kind buttons, the one of kind checked.
    void createRadioGroups(int64_t kind);

    // True for an address the service takes: no space, exactly one "@" that
    // is neither first nor followed by fewer than three characters, and no
    // "." right after it.
    static bool email_address_check(const std::string &address);

    // ---- actions ----
    void processSubmit();
    void submitPressed(const platform::Value &sender);
    void backgroundPressed(const platform::Value &sender);
    // The view back in place and every input resigned.
    void done(const platform::Value &sender);
    // The feedback module's answer: 0 accepted.
    void rspEndRequestResult(const platform::Value &result);
    void moreKeyboardWillHide(const platform::Value &info);

    // ---- delegates ----
    void alertView_didDismissWithButtonIndex(platform::AlertView &alert, int64_t index) override;
    bool textView_shouldChangeTextInRange_replacementText(platform::TextView &view, platform::Range range,
                                                          const std::string &text) override;
    bool textFieldShouldReturn(platform::TextField &field) override;
    bool textViewShouldBeginEditing(platform::TextView &view) override;
    bool textFieldShouldBeginEditing(platform::TextField &field) override;

    // The layout file's outlets, entered once.
    static void registerOutlets(platform::Class &c);

private:
    void placeView(platform::CGFloat top);

    std::shared_ptr<platform::TextView> txtfDescribe_;
    std::shared_ptr<platform::TextField> txtfQQ_, txtfEmail_;
    std::shared_ptr<platform::Button> btnSubmit_;
    std::shared_ptr<RadioGroup> radioGroup_;
    int keyboardToken_ = -1;
};
