// Text input: text fields, text views, the search bar, and the keyboard.
//
// The keyboard is never drawn. When a text control becomes the first
// responder while no text control was, the default centre posts
// "UIKeyboardWillShowNotification" at once and "UIKeyboardDidShowNotification"
// 0.25 s later; when a text control stops being the first responder and no
// other takes over, "UIKeyboardWillHideNotification" and, 0.25 s later,
// "UIKeyboardDidHideNotification". The user information holds the frames
// ("UIKeyboardFrameBeginUserInfoKey", "UIKeyboardFrameEndUserInfoKey": [x, y,
// width, height], the keyboard 1024 x 352 at the bottom of the screen) and
// "UIKeyboardAnimationDurationUserInfoKey". Inside a form sheet whose
// controller answers disablesAutomaticKeyboardDismissal (the default for form
// sheets) the keyboard stays when its field resigns.
//
// Editing: the first responder takes typed text (one should-change question
// per character; a paste is one question), an input method's composition
// (marked text, part of the text, until committed or cancelled), Backspace
// and Return. Ranges are in UTF-16 units; the caret is at the end of the
// text. Main-thread objects.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/strings.h"
#include "platform/gfx/font.h"
#include "platform/gfx/text.h"
#include "platform/ui/control.h"
#include "platform/ui/scroll_view.h"

namespace platform {

class TextField;
class TextView;
class Button;

inline constexpr const char *kKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char *kKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char *kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char *kKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
inline constexpr const char *kKeyboardFrameBeginUserInfoKey = "UIKeyboardFrameBeginUserInfoKey";
inline constexpr const char *kKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
inline constexpr const char *kKeyboardAnimationDurationUserInfoKey = "UIKeyboardAnimationDurationUserInfoKey";
inline constexpr const char *kTextFieldTextDidChangeNotification = "UITextFieldTextDidChangeNotification";
inline constexpr const char *kTextViewTextDidChangeNotification = "UITextViewTextDidChangeNotification";
inline constexpr CGFloat kKeyboardHeight = 352;
inline constexpr double kKeyboardAnimationDuration = 0.25;

// Whether the keyboard is up, and its frame (window coordinates).
bool keyboardVisible();
Rect keyboardFrame();
// Down, without notifications (the test driver, when it goes).
void resetKeyboard();

// What every text control answers: the platform's text-input-traits
// protocol ("UITextInputTraits", declared by the text field and text view),
// and the editing calls the keyboard and the driver make.
class TextInput {
public:
    virtual ~TextInput() = default;
    // Typed or pasted text, replacing the marked text when composing.
    virtual void insertText(const std::string &text) = 0;
    virtual void deleteBackward() = 0;
    // Composing: the marked text replaces the earlier marked text (or sits
    // at the caret); commit puts final text in its place; unmark keeps it.
    virtual void setMarkedText(const std::string &text) = 0;
    virtual void unmarkText() = 0;
    virtual void pressReturn() = 0;
    // The marked range, empty when not composing.
    virtual Range markedTextRange() const = 0;
};

enum class TextBorderStyle { None = 0, Line = 1, Bezel = 2, RoundedRect = 3 };
enum class TextFieldViewMode { Never = 0, WhileEditing = 1, UnlessEditing = 2, Always = 3 };
enum class KeyboardType { Default = 0, ASCIICapable = 1, NumbersAndPunctuation = 2, URL = 3, NumberPad = 4,
                          PhonePad = 5, NamePhonePad = 6, EmailAddress = 7 };
enum class ReturnKeyType { Default = 0, Go = 1, Google = 2, Join = 3, Next = 4, Route = 5, Search = 6, Send = 7,
                           Yahoo = 8, Done = 9 };

// The text field delegate's methods, all optional, declared by the
// implementing class ("textFieldShouldBeginEditing:",
// "textFieldDidBeginEditing:", "textField:shouldChangeCharactersInRange:replacementString:",
// "textFieldShouldClear:", "textFieldShouldReturn:", "textFieldShouldEndEditing:",
// "textFieldDidEndEditing:").
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField &) { return true; }
    virtual void textFieldDidBeginEditing(TextField &) {}
    virtual bool textField_shouldChangeCharactersInRange_replacementString(TextField &, Range, const std::string &) {
        return true;
    }
    virtual bool textFieldShouldClear(TextField &) { return true; }
    virtual bool textFieldShouldReturn(TextField &) { return true; }
    virtual bool textFieldShouldEndEditing(TextField &) { return true; }
    virtual void textFieldDidEndEditing(TextField &) {}
};

class TextField : public Control, public TextInput {
    PLATFORM_DECLARE_CLASS(TextField)
public:
    TextField();
    explicit TextField(const Rect &frame);

    const std::string &text() const { return text_; }
    // Ends a composition; asks nothing, sends no event.
    virtual void setText(const std::string &text);
    const std::string &placeholder() const { return placeholder_; }
    void setPlaceholder(const std::string &p);
    const Font &font() const { return font_; }
    void setFont(const Font &f);
    const Color &textColor() const { return textColor_; }
    void setTextColor(const Color &c);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a);
    // Shown as bullets; may change at any time, also while editing.
    bool isSecureTextEntry() const { return secure_; }
    void setSecureTextEntry(bool s);
    TextBorderStyle borderStyle() const { return border_; }
    void setBorderStyle(TextBorderStyle b);
    TextFieldViewMode clearButtonMode() const { return clearMode_; }
    void setClearButtonMode(TextFieldViewMode m);
    const std::shared_ptr<View> &leftView() const { return leftView_; }
    void setLeftView(const std::shared_ptr<View> &v);
    TextFieldViewMode leftViewMode() const { return leftMode_; }
    void setLeftViewMode(TextFieldViewMode m);
    const std::shared_ptr<View> &rightView() const { return rightView_; }
    void setRightView(const std::shared_ptr<View> &v);
    TextFieldViewMode rightViewMode() const { return rightMode_; }
    void setRightViewMode(TextFieldViewMode m);
    KeyboardType keyboardType() const { return keyboardType_; }
    void setKeyboardType(KeyboardType t) { keyboardType_ = t; }
    ReturnKeyType returnKeyType() const { return returnKeyType_; }
    void setReturnKeyType(ReturnKeyType t) { returnKeyType_ = t; }
    bool isEditing() const { return editing_; }
    ObjectPtr delegate() const { return delegate_.lock(); }
    void setDelegate(const ObjectPtr &d) { delegate_ = d; }
    // The clear button while it shows (by the mode and a non-empty text).
    std::shared_ptr<Button> clearButton() const;
    // The clear button's action: should-clear, then the empty text.
    void clear();
    // What the field shows: the text, bullets when secure.
    std::string displayedText() const;

    bool canBecomeFirstResponder() const override;
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

    void insertText(const std::string &text) override;
    void deleteBackward() override;
    void setMarkedText(const std::string &text) override;
    void unmarkText() override;
    void pressReturn() override;
    Range markedTextRange() const override { return marked_; }

    void touchesEnded(const TouchSet &touches, Event *event) override;
    void layoutSubviews() override;
    void drawRect(const Rect &rect) override;
    void clearButtonTapped(const Value &);

private:
    bool askChange(Range range, const std::string &replacement);
    void replace(Range range, const std::string &replacement);
    void changed();
    void updateAccessories();
    bool shows(TextFieldViewMode mode) const;

    std::string text_, placeholder_;
    Font font_ = Font::systemFont(17);
    Color textColor_ = Color::blackColor();
    TextAlignment alignment_ = TextAlignment::Left;
    bool secure_ = false, editing_ = false;
    TextBorderStyle border_ = TextBorderStyle::None;
    TextFieldViewMode clearMode_ = TextFieldViewMode::Never, leftMode_ = TextFieldViewMode::Never,
                      rightMode_ = TextFieldViewMode::Never;
    std::shared_ptr<View> leftView_, rightView_;
    std::shared_ptr<Button> clearButton_;
    KeyboardType keyboardType_ = KeyboardType::Default;
    ReturnKeyType returnKeyType_ = ReturnKeyType::Default;
    Range marked_;
    WeakObjectPtr delegate_;
};

// The text view delegate's methods, all optional, declared by the
// implementing class ("textViewShouldBeginEditing:", "textViewDidBeginEditing:",
// "textView:shouldChangeTextInRange:replacementText:", "textViewDidChange:",
// "textViewShouldEndEditing:", "textViewDidEndEditing:"), and the scroll view's.
class TextViewDelegate : public ScrollViewDelegate {
public:
    virtual bool textViewShouldBeginEditing(TextView &) { return true; }
    virtual void textViewDidBeginEditing(TextView &) {}
    virtual bool textView_shouldChangeTextInRange_replacementText(TextView &, Range, const std::string &) {
        return true;
    }
    virtual void textViewDidChange(TextView &) {}
    virtual bool textViewShouldEndEditing(TextView &) { return true; }
    virtual void textViewDidEndEditing(TextView &) {}
};

// Several lines of wrapped text; Return types a line break.
class TextView : public ScrollView, public TextInput {
    PLATFORM_DECLARE_CLASS(TextView)
public:
    TextView();
    explicit TextView(const Rect &frame);

    const std::string &text() const { return text_; }
    virtual void setText(const std::string &text);
    const Font &font() const { return font_; }
    void setFont(const Font &f);
    const Color &textColor() const { return textColor_; }
    void setTextColor(const Color &c);
    bool isEditable() const { return editable_; }
    void setEditable(bool e) { editable_ = e; }
    KeyboardType keyboardType() const { return keyboardType_; }
    void setKeyboardType(KeyboardType t) { keyboardType_ = t; }
    bool isEditing() const { return editing_; }

    bool canBecomeFirstResponder() const override;
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

    void insertText(const std::string &text) override;
    void deleteBackward() override;
    void setMarkedText(const std::string &text) override;
    void unmarkText() override;
    void pressReturn() override;
    Range markedTextRange() const override { return marked_; }

    void touchesEnded(const TouchSet &touches, Event *event) override;
    void drawRect(const Rect &rect) override;

private:
    bool askChange(Range range, const std::string &replacement);
    void replace(Range range, const std::string &replacement);
    void changed();

    std::string text_;
    Font font_ = Font::systemFont(12);
    Color textColor_ = Color::blackColor();
    bool editable_ = true, editing_ = false;
    KeyboardType keyboardType_ = KeyboardType::Default;
    Range marked_;
};

// A bar holding a search field as a direct subview (made with the bar's
// first use: its text, its field, its layout or its entry into a window).
class SearchBar : public View {
    PLATFORM_DECLARE_CLASS(SearchBar)
public:
    SearchBar();
    explicit SearchBar(const Rect &frame);
    static std::shared_ptr<SearchBar> make(const Rect &frame);
    std::shared_ptr<TextField> textField();
    std::string text();
    void setText(const std::string &text);
    std::string placeholder();
    void setPlaceholder(const std::string &p);
    void layoutSubviews() override;
    void didMoveToWindow() override;

private:
    std::shared_ptr<TextField> field_;
};

// The calls the test driver and the window make on the first responder,
// when it takes text; false when nothing does.
TextInput *currentTextInput();

} // namespace platform
