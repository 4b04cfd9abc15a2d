/*
 * Runs the feedback form from loading to the answer. viewDidLoad wires the inputs, refills them
 * from the content kept for the run and builds the kind buttons; viewDidDisappear writes that
 * content back. A submit ends editing, checks the text and sends the request, whose answer arrives
 * in rspEndRequestResult. Message boxes carry a tag, and their dismissal decides the next step:
 * focus on the input to correct, or closing the sheet.
 */
#include "app/account/More/FeedbackViewController.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/foundation/notification_center.h"

PLATFORM_DEFINE_CLASS(FeedbackViewController, platform::ViewController)

using platform::Selector;
using platform::Value;

namespace {

constexpr int32_t kFeedbackModuleId = 11;

// One choice: the number sent with the request, the button's title and its left edge in the form's
// view.
struct FeedbackKind {
    int64_t value;
    const char *title;
    platform::CGFloat x;
};
constexpr FeedbackKind kFeedbackKinds[] = {
    {1, "问题反馈", 139},
    {2, "改善建议", 219},
    {3, "新手咨询", 309},
    {4, "其他", 399},
};

// One store shared by all forms of the run, empty until a form first disappears or after
// forgetLastContent.
std::optional<std::vector<Value>> &feedbackLastContent() {
    static std::optional<std::vector<Value>> content;
    return content;
}

void registerFeedbackMethods() {
    static const bool once = [] {
        platform::Class &c = FeedbackViewController::staticClass();
        FeedbackViewController::registerOutlets(c);
        c.add<FeedbackViewController>("rspEndRequestResult:", &FeedbackViewController::rspEndRequestResult);
        c.add<FeedbackViewController>("submitPressed:", &FeedbackViewController::submitPressed);
        c.add<FeedbackViewController>("backgroundPressed:", &FeedbackViewController::backgroundPressed);
        c.add<FeedbackViewController>("done:", &FeedbackViewController::done);
        c.add<FeedbackViewController>("moreKeyboardWillHide:", &FeedbackViewController::moreKeyboardWillHide);
        // The delegate methods are entered by name alone, whereas the actions above are bound to
        // their member functions.
        c.declare("alertView:didDismissWithButtonIndex:");
        c.declare("textView:shouldChangeTextInRange:replacementText:");
        c.declare("textFieldShouldReturn:");
        c.declare("textViewShouldBeginEditing:");
        c.declare("textFieldShouldBeginEditing:");
        return true;
    }();
    (void)once;
}

} // namespace

FeedbackViewController::FeedbackViewController() { registerFeedbackMethods(); }

void FeedbackViewController::registerOutlets(platform::Class &c) {
    c.outlet("txtfDescribe", &FeedbackViewController::txtfDescribe_);
    c.outlet("txtfQQ", &FeedbackViewController::txtfQQ_);
    c.outlet("txtfEmail", &FeedbackViewController::txtfEmail_);
    c.outlet("btnSubmit", &FeedbackViewController::btnSubmit_);
}

std::shared_ptr<FeedbackViewController> FeedbackViewController::create() {
    auto form = std::make_shared<FeedbackViewController>();
    // Registration takes the shared pointer, so it cannot happen in the constructor. A form built
    // without create is not registered for the answer.
    cv_protoRegHandlerOf(form, Selector("rspEndRequestResult:"));
    return form;
}

FeedbackViewController::~FeedbackViewController() {
    // Passes the raw pointer because shared_from_this no longer works during destruction.
    cv_protoUnregHandlerOf(this, Selector("rspEndRequestResult:"));
    if (keyboardToken_ >= 0) platform::NotificationCenter::defaultCenter().removeObserver(keyboardToken_);
}

const std::optional<std::vector<Value>> &FeedbackViewController::arLastContent() { return feedbackLastContent(); }

void FeedbackViewController::forgetLastContent() { feedbackLastContent().reset(); }

// ---- life cycle ----

void FeedbackViewController::viewDidLoad() {
    cv_loadLogicModule(kFeedbackModuleId);
    ViewController::viewDidLoad();
    setTitle("意见反馈");
    auto self = shared_from_this();
    if (txtfQQ_) {
        txtfQQ_->setDelegate(self);
        // textFieldShouldReturn tells the two fields apart by these tags.
        txtfQQ_->setTag(kTagQQField);
    }
    if (txtfEmail_) {
        txtfEmail_->setDelegate(self);
        txtfEmail_->setTag(kTagEmailField);
    }
    if (txtfDescribe_) {
        txtfDescribe_->setDelegate(self);
        txtfDescribe_->setTag(kTagDescription);
    }
    // The observer outlives viewDidUnload, so a second viewDidLoad must not add another; -1 means
    // none is registered.
    if (keyboardToken_ < 0) {
        // A weak pointer keeps the stored callback from holding the form alive, which would stop
        // the destructor from removing the observer.
        std::weak_ptr<FeedbackViewController> weak = std::static_pointer_cast<FeedbackViewController>(self);
        keyboardToken_ = platform::NotificationCenter::defaultCenter().addObserver(
            platform::kKeyboardWillHideNotification, [weak](const std::string &, const Value &info) {
                if (auto form = weak.lock()) form->moreKeyboardWillHide(info);
            });
    }
    int64_t kind = 1;
    // Entries are description, QQ, e-mail and kind, in the order viewDidDisappear writes them. A
    // kept kind of 3 checks the third button; a kept 0 matches no button and leaves all unchecked.
    if (const auto &last = feedbackLastContent(); last && last->size() >= 4) {
        if (txtfDescribe_) txtfDescribe_->setText((*last)[0].stringValue());
        if (txtfQQ_) txtfQQ_->setText((*last)[1].stringValue());
        if (txtfEmail_) txtfEmail_->setText((*last)[2].stringValue());
        kind = (*last)[3].intValue();
    }
    createRadioGroups(kind);
}

void FeedbackViewController::viewDidUnload() {
    ViewController::viewDidUnload();
    txtfDescribe_.reset();
    txtfQQ_.reset();
    txtfEmail_.reset();
    btnSubmit_.reset();
}

void FeedbackViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    auto &last = feedbackLastContent();
    if (!last) last.emplace();
    // The whole content is replaced each time, so an input the user emptied stays empty in the
    // next form.
    last->clear();
    last->push_back(Value(txtfDescribe_ ? txtfDescribe_->text() : std::string()));
    last->push_back(Value(txtfQQ_ ? txtfQQ_->text() : std::string()));
    last->push_back(Value(txtfEmail_ ? txtfEmail_->text() : std::string()));
    last->push_back(Value(radioGroup_ ? radioGroup_->value().intValue() : int64_t{0}));
}

bool FeedbackViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

void FeedbackViewController::createRadioGroups(int64_t kind) {
    radioGroup_ = std::make_shared<RadioGroup>();
    const auto &page = view();
    for (const FeedbackKind &k : kFeedbackKinds) {
        auto button = CheckButton::initWithFrame({k.x, 35, 90, 18});
        button->label()->setText(k.title);
        button->setValue(Value(k.value));
        button->setDelegate(radioGroup_);
        // Checked before add, so that the group takes this button's text and value. setStyle then
        // supplies the picture names and shows the checked state with them.
        if (k.value == kind) button->setChecked(true);
        button->setStyle(2);
        radioGroup_->add(button);
        page->addSubview(button);
    }
}

// ---- checking and sending ----

bool FeedbackViewController::email_address_check(const std::string &address) {
    // Characters, not bytes: a UTF-8 sequence counts once.
    std::vector<std::string> chars;
    // The lead byte gives the length of the sequence: 0xC3 starts one of two bytes, 0xE4 one of
    // three. At a cut-off end substr returns just the bytes left, and the loop still ends.
    for (size_t i = 0; i < address.size();) {
        size_t n = 1;
        const auto lead = static_cast<unsigned char>(address[i]);
        if (lead >= 0xF0) n = 4;
        else if (lead >= 0xE0) n = 3;
        else if (lead >= 0xC0) n = 2;
        chars.push_back(address.substr(i, n));
        i += n;
    }
    bool seenAt = false;
    for (size_t i = 0; i < chars.size(); ++i) {
        const std::string &c = chars[i];
        if (c == " ") return false;
        if (c == "@") {
            if (seenAt || i == 0 || chars.size() - i - 1 < 3) return false;
            seenAt = true;
        }
        if (c == "." && i > 0 && chars[i - 1] == "@") return false;
    }
    return seenAt;
}

void FeedbackViewController::processSubmit() {
    // Ends editing before any message box appears; dismissing the box may then give the focus to
    // the input concerned.
    done(Value());
    const std::string description = txtfDescribe_ ? txtfDescribe_->text() : std::string();
    const std::string qq = txtfQQ_ ? txtfQQ_->text() : std::string();
    const std::string email = txtfEmail_ ? txtfEmail_->text() : std::string();
    if (description.empty()) {
        CVCommonKits::MessageBox(std::string("您还没写意见哦，请填写完再提交！谢谢。"), std::string("提示"),
                                 kTagNoDescription, shared_from_this());
        return;
    }
    // The e-mail is optional, so only a non-empty one is checked. The QQ text is sent unchecked.
    if (!email.empty() && !email_address_check(email)) {
        CVCommonKits::MessageBox(std::string("输入邮箱有误！"), std::string("提示"), kTagBadEmail, shared_from_this());
        return;
    }
    const int64_t kind = radioGroup_ ? radioGroup_->value().intValue() : 0;
    // The kind comes first here, unlike in the kept content, where it is last.
    cv_protoCallReq(Selector("reqSubmitFeedback:"),
                    Value(platform::Array{Value(kind), Value(description), Value(qq), Value(email)}));
}

void FeedbackViewController::submitPressed(const Value &) { processSubmit(); }

void FeedbackViewController::backgroundPressed(const Value &) { done(shared_from_this()); }

void FeedbackViewController::done(const Value &) {
    // The view returns to its resting place even when no input has the focus.
    placeView(kRestingTop);
    const bool editing = (txtfDescribe_ && txtfDescribe_->isFirstResponder()) ||
                         (txtfQQ_ && txtfQQ_->isFirstResponder()) || (txtfEmail_ && txtfEmail_->isFirstResponder());
    if (!editing) return;
    if (txtfQQ_) txtfQQ_->resignFirstResponder();
    if (txtfEmail_) txtfEmail_->resignFirstResponder();
    if (txtfDescribe_) txtfDescribe_->resignFirstResponder();
}

void FeedbackViewController::rspEndRequestResult(const Value &result) {
    // A nil result counts as failure even if its intValue reads 0. The failure box has no tag or
    // delegate, so the form stays open with its text for another try.
    if (result.intValue() == 0 && !result.isNil())
        CVCommonKits::MessageBox(std::string("感谢您的宝贵意见，我们将会根据您的意见来改进我们的程序，谢谢！"),
                                 std::string("提交成功"), kTagSubmitted, shared_from_this());
    else CVCommonKits::MessageBox(std::string("抱歉，提交失败！！！"));
}

void FeedbackViewController::alertView_didDismissWithButtonIndex(platform::AlertView &alert, int64_t) {
    // These are message-box tags. Their numbers overlap the view tags (1001 is also
    // kTagEmailField), so the two sets must not be mixed.
    switch (alert.tag()) {
    case kTagNoDescription:
        if (txtfDescribe_) txtfDescribe_->becomeFirstResponder();
        break;
    case kTagBadEmail:
        if (txtfEmail_) txtfEmail_->becomeFirstResponder();
        break;
    case kTagSubmitted:
        if (auto delegate = AppDelegate::shared(); delegate && delegate->objUILayer())
            delegate->objUILayer()->dismissModalFormSheetAnimated(true);
        break;
    default:
        break;
    }
}

// ---- keyboard and editing ----

void FeedbackViewController::placeView(platform::CGFloat top) {
    // The keyboard notification can arrive while no view is loaded, and then there is nothing to
    // move.
    if (!isViewLoaded()) return;
    const auto &page = view();
    platform::Rect f = page->frame();
    // Only the origin changes; the size set by the page holding the form is kept.
    f.origin = {0, top};
    page->setFrame(f);
}

void FeedbackViewController::moreKeyboardWillHide(const Value &) { placeView(kRestingTop); }

// The form stays where it is while the user types: no keyboard is drawn
// over it, and raising it would slide the submit button under the pointer
// where the e-mail field was and hide the tab strip and the cancel button.
bool FeedbackViewController::textFieldShouldBeginEditing(platform::TextField &) { return true; }

bool FeedbackViewController::textViewShouldBeginEditing(platform::TextView &) { return true; }

bool FeedbackViewController::textView_shouldChangeTextInRange_replacementText(platform::TextView &, platform::Range,
                                                                              const std::string &text) {
    // Return arrives as a replacement of exactly one newline; it moves on to the QQ field and is
    // kept out of the text. A longer insertion containing a newline, such as "a\nb", is accepted.
    if (text != "\n") return true;
    if (txtfQQ_) txtfQQ_->becomeFirstResponder();
    return false;
}

bool FeedbackViewController::textFieldShouldReturn(platform::TextField &field) {
    // Return in the QQ field leads to the e-mail field, and Return there submits, which completes
    // the path begun in the description.
    if (field.tag() == kTagQQField) {
        if (txtfEmail_) txtfEmail_->becomeFirstResponder();
    } else if (field.tag() == kTagEmailField) {
        processSubmit();
    }
    return true;
}
