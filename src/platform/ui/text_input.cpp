/*
 * Implements text fields, text views and the search bar, along with the on-screen keyboard they
 * share. Keyboard state lives in file-level variables: a control that becomes first responder
 * raises the keyboard, one that resigns lowers it, and each move posts a "will" notification at
 * once and a "did" one from a timer. Typed input reaches a control through its insert, delete,
 * mark and return methods, which work only while it is editing. There is no caret: edits go to the
 * end of the text or replace the marked range, the part still being composed. Text is stored as
 * UTF-8, while ranges count UTF-16 units, so edits convert between the two.
 */
#include "platform/ui/text_input.h"

#include <algorithm>
#include <mutex>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/gfx/context.h"
#include "platform/ui/button.h"
#include "platform/ui/screen.h"
#include "platform/ui/view_controller.h"

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(TextField, "UITextField", Control)
PLATFORM_DEFINE_CLASS_NAMED(TextView, "UITextView", ScrollView)
PLATFORM_DEFINE_CLASS_NAMED(SearchBar, "UISearchBar", View)

namespace {

// ---- the keyboard ----

bool gKeyboardUp = false;
// Set while a text control becomes the first responder: the one it takes
// over from resigns without putting the keyboard away.
bool gTakingOver = false;
// The "did" notification still owed for the last move: 0 means none is waiting, and the name and
// info below mean something only while the id is set.
TimerId gPendingDid = 0;
std::string gPendingName;
Value gPendingInfo;

// Observers get a rectangle as four numbers in the order x, y, width, height.
Value rectValue(const Rect &r) {
    return Value(Array{Value(r.origin.x), Value(r.origin.y), Value(r.size.width), Value(r.size.height)});
}

Rect shownFrame() {
    const Size s = Screen::mainScreen()->bounds().size;
    // The longer side is taken as the width whatever the bounds say, so the keyboard is placed for
    // landscape: bounds of 768 by 1024 give a width of 1024 and a bottom edge at 768.
    const CGFloat w = std::max(s.width, s.height), h = std::min(s.width, s.height);
    return {0, h - kKeyboardHeight, w, kKeyboardHeight};
}

Rect hiddenFrame() {
    Rect r = shownFrame();
    // One keyboard height lower, which puts it just below the screen's bottom edge.
    r.origin.y += kKeyboardHeight;
    return r;
}

void flushPendingDid() {
    if (!gPendingDid) return;
    // The timer is cancelled before posting, otherwise the same notification would go out a second
    // time when it fires.
    RunLoop::main().cancelTimer(gPendingDid);
    gPendingDid = 0;
    NotificationCenter::defaultCenter().post(gPendingName, gPendingInfo);
}

void moveKeyboard(bool show) {
    // An unfinished move is completed first, so observers get the "did" of a show before the
    // "will" of a hide. This runs ahead of the test below, so a repeated request for the same
    // state also delivers a waiting "did" early.
    flushPendingDid();
    if (gKeyboardUp == show) return;
    // Changed before anything is posted, so an observer that calls `keyboardVisible` or
    // `keyboardFrame` sees where the keyboard is going.
    gKeyboardUp = show;
    Dictionary info;
    info[kKeyboardFrameBeginUserInfoKey] = rectValue(show ? hiddenFrame() : shownFrame());
    info[kKeyboardFrameEndUserInfoKey] = rectValue(show ? shownFrame() : hiddenFrame());
    info[kKeyboardAnimationDurationUserInfoKey] = Value(kKeyboardAnimationDuration);
    const Value v(std::move(info));
    NotificationCenter::defaultCenter().post(show ? kKeyboardWillShowNotification : kKeyboardWillHideNotification, v);
    gPendingName = show ? kKeyboardDidShowNotification : kKeyboardDidHideNotification;
    gPendingInfo = v;
    // A one-shot timer as long as the animation; it reads the name and info from the variables
    // when it fires.
    gPendingDid = RunLoop::main().addTimer(seconds(kKeyboardAnimationDuration), false, [] {
        // Cleared before posting: an observer may move the keyboard again, and that must not flush
        // a notification already being delivered.
        gPendingDid = 0;
        NotificationCenter::defaultCenter().post(gPendingName, gPendingInfo);
    });
}

// Inside a presented form sheet, its controller decides whether the
// keyboard goes when the field resigns.
bool keyboardStaysFor(const View &view) {
    // Climbs the superviews and, from each view's controller, its chain of parents. The first
    // controller found that is presented as a form sheet decides; without one the answer is false
    // and the keyboard may go.
    for (const View *v = &view; v; v = v->superview().get()) {
        auto c = std::dynamic_pointer_cast<ViewController>(v->viewController());
        for (; c; c = c->parentViewController())
            if (c->presentingViewController() && c->modalPresentationStyle() == ModalPresentationFormSheet)
                return c->disablesAutomaticKeyboardDismissal();
    }
    return false;
}

void textControlResigned(const View &view) {
    // During a takeover the keyboard stays up without any notification, so moving from one field
    // to the next causes no hide and show.
    if (gTakingOver || keyboardStaysFor(view)) return;
    moveKeyboard(false);
}

// ---- text by UTF-16 ranges ----

size_t lastCharacterLength16(const std::string &s) {
    if (s.empty()) return 0;
    // Walks back over UTF-8 continuation bytes to the lead byte of the last code point. A lead
    // byte of 0xF0 or more means four bytes, which take two UTF-16 units: an emoji such as U+1F600
    // gives 2, while "中" gives 1. Deleting by this length never splits a surrogate pair.
    size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return static_cast<unsigned char>(s[i]) >= 0xF0 ? 2 : 1;
}

std::string replaced(const std::string &s, Range r, const std::string &with) {
    // For "a中b" and the range {1, 1}, the UTF-16 indices 1 and 2 fall on bytes 1 and 4, so the
    // replacement takes the place of the whole three-byte character.
    const size_t a = utf8OffsetOfUtf16Index(s, r.location), b = utf8OffsetOfUtf16Index(s, r.end());
    return s.substr(0, a) + with + s.substr(b);
}

std::string bullets(const std::string &s) {
    std::string out;
    // Continuation bytes are skipped, which gives one bullet per code point: "a中" has four bytes
    // and gives two bullets.
    for (size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) out += "\xe2\x80\xa2";
    return out;
}

// Each `ask` and `tell` below passes one of these beside the C++ call to name the delegate method
// meant. The group beginning with kTV belongs to `TextView`.
const Selector kShouldBegin("textFieldShouldBeginEditing:");
const Selector kDidBegin("textFieldDidBeginEditing:");
const Selector kShouldChange("textField:shouldChangeCharactersInRange:replacementString:");
const Selector kShouldClear("textFieldShouldClear:");
const Selector kShouldReturn("textFieldShouldReturn:");
const Selector kShouldEnd("textFieldShouldEndEditing:");
const Selector kDidEnd("textFieldDidEndEditing:");
const Selector kTVShouldBegin("textViewShouldBeginEditing:");
const Selector kTVDidBegin("textViewDidBeginEditing:");
const Selector kTVShouldChange("textView:shouldChangeTextInRange:replacementText:");
const Selector kTVDidChange("textViewDidChange:");
const Selector kTVShouldEnd("textViewShouldEndEditing:");
const Selector kTVDidEnd("textViewDidEndEditing:");

constexpr CGFloat kClearButtonSize = 19;

} // namespace

bool keyboardVisible() { return gKeyboardUp; }

// Returns to the initial state silently: unlike a flush, a waiting "did" notification is dropped
// and not posted.
void resetKeyboard() {
    gKeyboardUp = false;
    gTakingOver = false;
    if (gPendingDid) RunLoop::main().cancelTimer(gPendingDid);
    gPendingDid = 0;
}
Rect keyboardFrame() { return gKeyboardUp ? shownFrame() : hiddenFrame(); }

// Null when there is no first responder or when it does not take text. The pointer does not keep
// the control alive, so it is for immediate use.
TextInput *currentTextInput() { return dynamic_cast<TextInput *>(Responder::firstResponder().get()); }

// ---- text fields ----------------------------------------------------------------------------------

TextField::TextField() : TextField(Rect{}) {}

TextField::TextField(const Rect &frame) : Control(frame) {
    static std::once_flag once;
    // Registration belongs to the class, not the instance, so it runs for the first field only. It
    // gives the selector "clearButtonTapped:" the method that the clear button's action names.
    std::call_once(once, [] {
        TextField::staticClass().declareConformance("UITextInputTraits");
        TextField::staticClass().add("clearButtonTapped:", &TextField::clearButtonTapped);
    });
}

void TextField::setText(const std::string &t) {
    // The marked range indexes the old text and would be wrong for the new one. Setting text from
    // code asks no delegate and sends no change event, in contrast to the edits that go through
    // `changed`.
    marked_ = {};
    text_ = t;
    updateAccessories();
    setNeedsDisplay();
}

void TextField::setPlaceholder(const std::string &p) {
    placeholder_ = p;
    setNeedsDisplay();
}

void TextField::setFont(const Font &f) {
    font_ = f;
    setNeedsDisplay();
}

void TextField::setTextColor(const Color &c) {
    textColor_ = c;
    setNeedsDisplay();
}

void TextField::setTextAlignment(TextAlignment a) {
    alignment_ = a;
    setNeedsDisplay();
}

void TextField::setSecureTextEntry(bool s) {
    secure_ = s;
    setNeedsDisplay();
}

void TextField::setBorderStyle(TextBorderStyle b) {
    border_ = b;
    setNeedsDisplay();
}

void TextField::setClearButtonMode(TextFieldViewMode m) {
    clearMode_ = m;
    updateAccessories();
}

void TextField::setLeftView(const std::shared_ptr<View> &v) {
    // The old view is removed only while it still sits in this field; it may have been moved to
    // another parent since, and must then stay there.
    if (leftView_ && leftView_->superview().get() == this) leftView_->removeFromSuperview();
    leftView_ = v;
    if (v) addSubview(v);
    updateAccessories();
}

void TextField::setLeftViewMode(TextFieldViewMode m) {
    leftMode_ = m;
    updateAccessories();
}

// Same ownership rule as for the left view; whether the new view is visible follows from the mode
// and the clear button.
void TextField::setRightView(const std::shared_ptr<View> &v) {
    if (rightView_ && rightView_->superview().get() == this) rightView_->removeFromSuperview();
    rightView_ = v;
    if (v) addSubview(v);
    updateAccessories();
}

void TextField::setRightViewMode(TextFieldViewMode m) {
    rightMode_ = m;
    updateAccessories();
}

bool TextField::shows(TextFieldViewMode mode) const {
    switch (mode) {
    case TextFieldViewMode::Never: return false;
    case TextFieldViewMode::WhileEditing: return editing_;
    case TextFieldViewMode::UnlessEditing: return !editing_;
    case TextFieldViewMode::Always: return true;
    }
    return false;
}

// Gives the button only while it is showing. It is kept once created and merely hidden, so callers
// cannot take null to mean that it does not exist.
std::shared_ptr<Button> TextField::clearButton() const {
    return clearButton_ && !clearButton_->isHidden() ? clearButton_ : nullptr;
}

void TextField::updateAccessories() {
    // Depends on the mode, on `editing_` and on whether there is text, so this method has to run
    // after a change to any of the three.
    const bool clearShown = shows(clearMode_) && !text_.empty();
    if (clearShown && !clearButton_) {
        clearButton_ = Button::buttonWithType(ButtonType::Custom);
        clearButton_->setTitle(std::string("\xc3\x97"), kControlStateNormal);
        clearButton_->setTitleColor(Color::grayColor(), kControlStateNormal);
        // The button is created here on first need and not in the constructor, because
        // `shared_from_this` requires a field that a shared_ptr already owns.
        clearButton_->addTarget(shared_from_this(), Selector("clearButtonTapped:"), kControlEventTouchUpInside);
        addSubview(clearButton_);
    }
    if (clearButton_) clearButton_->setHidden(!clearShown);
    if (leftView_) leftView_->setHidden(!shows(leftMode_));
    // The clear button and the right view share the right-hand edge, so the right view gives way
    // while the button shows.
    if (rightView_) rightView_->setHidden(!shows(rightMode_) || clearShown);
    setNeedsLayout();
}

void TextField::layoutSubviews() {
    const Rect b = bounds();
    if (leftView_) {
        // The side views keep their own size and are centred vertically at the edges. The clear
        // button sits 5 points in from the right: in a field of 200 by 31 its frame starts at x
        // 176 and y 6.
        const Size s = leftView_->frame().size;
        leftView_->setFrame({0, (b.size.height - s.height) / 2, s.width, s.height});
    }
    if (rightView_) {
        const Size s = rightView_->frame().size;
        rightView_->setFrame({b.size.width - s.width, (b.size.height - s.height) / 2, s.width, s.height});
    }
    if (clearButton_)
        clearButton_->setFrame({b.size.width - kClearButtonSize - 5, (b.size.height - kClearButtonSize) / 2,
                                kClearButtonSize, kClearButtonSize});
    Control::layoutSubviews();
}

std::string TextField::displayedText() const { return secure_ ? bullets(text_) : text_; }

void TextField::drawRect(const Rect &) {
    GraphicsContext *ctx = currentContext();
    if (!ctx) return;
    const Rect b = bounds();
    switch (border_) {
    case TextBorderStyle::None: break;
    case TextBorderStyle::Line:
        ctx->setStrokeColor(Color::blackColor());
        ctx->setLineWidth(1);
        // The half-point inset keeps a stroke of width 1 wholly inside the bounds, as the line
        // extends half its width to either side of the path.
        ctx->strokeRect(b.insetBy(0.5f, 0.5f));
        break;
    case TextBorderStyle::Bezel:
        ctx->setStrokeColor(Color::grayColor());
        ctx->setLineWidth(1);
        ctx->strokeRect(b.insetBy(0.5f, 0.5f));
        break;
    case TextBorderStyle::RoundedRect: {
        ctx->setFillColor(Color::whiteColor());
        ctx->addPath(Path::roundedRect(b.insetBy(0.5f, 0.5f), 5));
        ctx->fillPath();
        ctx->setStrokeColor(Color::lightGrayColor());
        ctx->setLineWidth(1);
        ctx->addPath(Path::roundedRect(b.insetBy(0.5f, 0.5f), 5));
        ctx->strokePath();
        break;
    }
    }
    // A field with a border keeps text 7 points away from both sides; without one the text starts
    // at the edge.
    CGFloat left = border_ == TextBorderStyle::None ? 0 : 7;
    CGFloat right = b.size.width - left;
    if (leftView_ && !leftView_->isHidden()) left = std::max(left, leftView_->frame().maxX());
    // Text ends where the visible accessory begins. In a bordered field 200 wide with the clear
    // button showing, it runs from 7 to 176, a width of 169.
    if (clearButton_ && !clearButton_->isHidden()) right = clearButton_->frame().minX();
    else if (rightView_ && !rightView_->isHidden()) right = rightView_->frame().minX();
    // Measured from fixed letters rather than the text itself, so the line stays at the same
    // height whatever is typed and also when the field is empty.
    const CGFloat lineHeight = measureText("Ag", font_).height;
    const Rect area{left, (b.size.height - lineHeight) / 2, std::max<CGFloat>(0, right - left), lineHeight};
    const bool empty = text_.empty();
    ctx->setFillColor(empty ? Color::white(0.7f) : textColor_);
    const std::string shown = empty ? placeholder_ : displayedText();
    // Typing goes to the end of the text: while a text wider than the field
    // is edited, the field shows its end and cuts the beginning.
    const bool showEnd = editing_ && !empty && measureText(shown, font_).width > area.size.width;
    // Cutting the head keeps the newest typing in view; otherwise the end of the text is cut.
    const Size drawn = drawText(*ctx, shown, area, font_, showEnd ? LineBreakMode::TruncateHead : LineBreakMode::TruncateTail,
                                alignment_);
    // Marked text is underlined.
    if (marked_.length > 0 && !empty && alignment_ == TextAlignment::Left) {
        const std::string before = substringToIndex(shown, marked_.location);
        const std::string mark = substringWithRange(shown, marked_);
        const CGFloat w = measureText(mark, font_).width;
        const std::string after = substringFromIndex(shown, marked_.location + marked_.length);
        // When the head is cut, the start of the text is not on screen, so the mark is placed by
        // measuring back from the drawn end. With an area at x 7, 169 drawn, nothing after the
        // mark and a mark 20 wide, the line starts at 156. Otherwise it starts after the text
        // before the mark.
        const CGFloat x0 = showEnd ? area.origin.x + drawn.width - measureText(after, font_).width - w
                                   : area.origin.x + measureText(before, font_).width;
        ctx->setFillColor(textColor_);
        ctx->fillRect({x0, area.maxY() - 1, w, 1});
    }
}

bool TextField::canBecomeFirstResponder() const { return isEnabled(); }

bool TextField::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    // A field outside a window cannot start editing, and the delegate is not even asked.
    if (!canBecomeFirstResponder() || !window()) return false;
    // Delegate calls and actions run code that may release the last outside reference, so the
    // field keeps itself alive until it returns.
    auto keep = shared_from_this();
    if (!ask<TextFieldDelegate>(delegate_, kShouldBegin, true,
                                [&](TextFieldDelegate &d) { return d.textFieldShouldBeginEditing(*this); }))
        return false;
    // Covers just the call that makes the previous first responder resign. It must be cleared
    // straight after, or a later resign would leave the keyboard up.
    gTakingOver = true;
    const bool ok = Control::becomeFirstResponder();
    gTakingOver = false;
    if (!ok) return false;
    // Set before the delegate hears of it, so text the delegate inserts from its callback is
    // accepted.
    editing_ = true;
    updateAccessories();
    setNeedsDisplay();
    tell<TextFieldDelegate>(delegate_, kDidBegin, [&](TextFieldDelegate &d) { d.textFieldDidBeginEditing(*this); });
    sendActionsForControlEvents(kControlEventEditingDidBegin);
    // Comes after the delegate and the actions. If the keyboard is already up from another
    // control, this posts no new "will" notification.
    moveKeyboard(true);
    return true;
}

bool TextField::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    auto keep = shared_from_this();
    // A forced end of editing skips the question, so the delegate cannot hold on to the focus
    // then.
    if (!View::isForcingEndEditing() && !ask<TextFieldDelegate>(delegate_, kShouldEnd, true,
                                [&](TextFieldDelegate &d) { return d.textFieldShouldEndEditing(*this); }))
        return false;
    // The composed characters remain in the text; just their marking goes.
    marked_ = {};
    Control::resignFirstResponder();
    editing_ = false;
    updateAccessories();
    setNeedsDisplay();
    tell<TextFieldDelegate>(delegate_, kDidEnd, [&](TextFieldDelegate &d) { d.textFieldDidEndEditing(*this); });
    sendActionsForControlEvents(kControlEventEditingDidEnd);
    // Last, once the field is no longer editing. It leaves the keyboard alone during a takeover or
    // when a form sheet keeps it.
    textControlResigned(*this);
    return true;
}

// Only asks and changes nothing; the range refers to the text as it stands before the edit.
bool TextField::askChange(Range range, const std::string &replacement) {
    return ask<TextFieldDelegate>(delegate_, kShouldChange, true, [&](TextFieldDelegate &d) {
        return d.textField_shouldChangeCharactersInRange_replacementString(*this, range, replacement);
    });
}

void TextField::replace(Range range, const std::string &replacement) { text_ = replaced(text_, range, replacement); }

void TextField::changed() {
    // The clear button depends on whether there is text, so it is brought up to date before the
    // action and the notification let others look at the field.
    updateAccessories();
    setNeedsDisplay();
    auto keep = shared_from_this();
    sendActionsForControlEvents(kControlEventEditingChanged);
    NotificationCenter::defaultCenter().post(kTextFieldTextDidChangeNotification, keep);
}

void TextField::insertText(const std::string &t) {
    if (!editing_) return;
    auto keep = shared_from_this();
    // A composition is replaced by its final text, other input is appended. With "ab" followed by
    // the marked "ni", the range is {2, 2}, and inserting "你" leaves "ab你".
    const Range range = marked_.length > 0 ? marked_ : Range{utf16Length(text_), 0};
    const bool composing = marked_.length > 0;
    if (!askChange(range, t)) {
        // Refused plain typing leaves the text untouched and sends no change event.
        if (!composing) return;
        // A refused commit drops the composition.
        replace(marked_, "");
        marked_ = {};
        return changed();
    }
    replace(range, t);
    // Cleared after the replacement, which needs the old range, and before `changed`, so observers
    // see text with no composition left.
    marked_ = {};
    changed();
}

void TextField::deleteBackward() {
    if (!editing_) return;
    auto keep = shared_from_this();
    // Inside a composition the delegate is not asked, since it is asked once the text is
    // committed. With the mark {2, 2} and a last character of length 1, the range {3, 1} is
    // removed and the mark becomes {2, 1}.
    if (marked_.length > 0) {
        const std::string mark = substringWithRange(text_, marked_);
        const size_t n = lastCharacterLength16(mark);
        replace({marked_.end() - n, n}, "");
        marked_.length -= n;
        return changed();
    }
    const size_t n = lastCharacterLength16(text_);
    // Nothing to delete: the delegate is not asked and no change is sent.
    if (n == 0) return;
    const Range range{utf16Length(text_) - n, n};
    if (!askChange(range, "")) return;
    replace(range, "");
    changed();
}

void TextField::setMarkedText(const std::string &t) {
    if (!editing_) return;
    // Replaces the previous composition or starts one at the end, without asking the delegate. On
    // "ab", "n" gives the mark {2, 1}; a following "ni" replaces that range and gives {2, 2}. An
    // empty string removes the composition and ends it.
    const Range range = marked_.length > 0 ? marked_ : Range{utf16Length(text_), 0};
    replace(range, t);
    marked_ = {range.location, utf16Length(t)};
    changed();
}

void TextField::unmarkText() {
    // Without a composition there is nothing to redraw.
    if (marked_.length == 0) return;
    marked_ = {};
    setNeedsDisplay();
}

void TextField::pressReturn() {
    if (!editing_) return;
    auto keep = shared_from_this();
    // Return accepts what is being composed as it stands, before the delegate looks at the text.
    unmarkText();
    if (!ask<TextFieldDelegate>(delegate_, kShouldReturn, true,
                                [&](TextFieldDelegate &d) { return d.textFieldShouldReturn(*this); }))
        return;
    // End-on-exit: with a target for it, the field also gives up the keyboard.
    const bool endsOnExit = allControlEvents() & kControlEventEditingDidEndOnExit;
    // Whether a target exists was noted before this call, because the action itself may change the
    // targets. It may also have moved the focus, hence the check below before resigning.
    sendActionsForControlEvents(kControlEventEditingDidEndOnExit);
    if (endsOnExit && isFirstResponder()) resignFirstResponder();
}

void TextField::clear() {
    auto keep = shared_from_this();
    if (!ask<TextFieldDelegate>(delegate_, kShouldClear, true,
                                [&](TextFieldDelegate &d) { return d.textFieldShouldClear(*this); }))
        return;
    marked_ = {};
    text_.clear();
    // Clearing a field that is not being edited also starts editing. The result is not looked at:
    // the text stays cleared even if the field cannot become first responder.
    if (!editing_) becomeFirstResponder();
    changed();
}

void TextField::clearButtonTapped(const Value &) { clear(); }

void TextField::touchesEnded(const TouchSet &touches, Event *event) {
    auto keep = shared_from_this();
    // The base class goes first, and the actions it may send can change the field's state, so the
    // conditions are checked after it.
    Control::touchesEnded(touches, event);
    if (touches.empty() || !isEnabled() || editing_) return;
    // Editing starts when the finger lifts inside the field; sliding off before lifting leaves it
    // alone.
    if (bounds().contains(touches.front()->locationInView(this))) becomeFirstResponder();
}

// ---- text views -------------------------------------------------------------------------------------

TextView::TextView() : TextView(Rect{}) {}

TextView::TextView(const Rect &frame) : ScrollView(frame) {
    static std::once_flag once;
    std::call_once(once, [] { TextView::staticClass().declareConformance("UITextInputTraits"); });
    setBackgroundColor(Color::whiteColor());
}

void TextView::setText(const std::string &t) {
    // As in `TextField`, the mark would point into the old text, and setting text from code
    // notifies nobody.
    marked_ = {};
    text_ = t;
    setNeedsDisplay();
}

void TextView::setFont(const Font &f) {
    font_ = f;
    setNeedsDisplay();
}

void TextView::setTextColor(const Color &c) {
    textColor_ = c;
    setNeedsDisplay();
}

bool TextView::canBecomeFirstResponder() const { return editable_; }

bool TextView::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder() || !window()) return false;
    auto keep = shared_from_this();
    // The delegate is the one held by the scroll view, converted to a weak pointer for the calls
    // below.
    std::weak_ptr<Object> del = delegate();
    if (!ask<TextViewDelegate>(del, kTVShouldBegin, true,
                               [&](TextViewDelegate &d) { return d.textViewShouldBeginEditing(*this); }))
        return false;
    // The same takeover as in `TextField`: the flag spans the base call alone, so a control losing
    // the focus does not lower the keyboard.
    gTakingOver = true;
    const bool ok = ScrollView::becomeFirstResponder();
    gTakingOver = false;
    if (!ok) return false;
    editing_ = true;
    // A text view is no `Control`, so the delegate call stands alone here, without the control
    // event a field sends.
    tell<TextViewDelegate>(del, kTVDidBegin, [&](TextViewDelegate &d) { d.textViewDidBeginEditing(*this); });
    moveKeyboard(true);
    return true;
}

bool TextView::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    auto keep = shared_from_this();
    std::weak_ptr<Object> del = delegate();
    // The delegate may refuse, except when editing is being ended by force.
    if (!View::isForcingEndEditing() && !ask<TextViewDelegate>(del, kTVShouldEnd, true,
                               [&](TextViewDelegate &d) { return d.textViewShouldEndEditing(*this); }))
        return false;
    marked_ = {};
    ScrollView::resignFirstResponder();
    editing_ = false;
    tell<TextViewDelegate>(del, kTVDidEnd, [&](TextViewDelegate &d) { d.textViewDidEndEditing(*this); });
    textControlResigned(*this);
    return true;
}

bool TextView::askChange(Range range, const std::string &replacement) {
    return ask<TextViewDelegate>(std::weak_ptr<Object>(delegate()), kTVShouldChange, true, [&](TextViewDelegate &d) {
        return d.textView_shouldChangeTextInRange_replacementText(*this, range, replacement);
    });
}

void TextView::replace(Range range, const std::string &replacement) { text_ = replaced(text_, range, replacement); }

void TextView::changed() {
    setNeedsDisplay();
    auto keep = shared_from_this();
    // The delegate hears of the change before the general notification goes out.
    tell<TextViewDelegate>(std::weak_ptr<Object>(delegate()), kTVDidChange,
                           [&](TextViewDelegate &d) { d.textViewDidChange(*this); });
    NotificationCenter::defaultCenter().post(kTextViewTextDidChangeNotification, keep);
}

void TextView::insertText(const std::string &t) {
    if (!editing_) return;
    auto keep = shared_from_this();
    const bool composing = marked_.length > 0;
    // Follows the same rules as the field: the composition is replaced, other text goes to the
    // end, and a refused commit removes the composition.
    const Range range = composing ? marked_ : Range{utf16Length(text_), 0};
    if (!askChange(range, t)) {
        if (!composing) return;
        replace(marked_, "");
        marked_ = {};
        return changed();
    }
    replace(range, t);
    marked_ = {};
    changed();
}

void TextView::deleteBackward() {
    if (!editing_) return;
    auto keep = shared_from_this();
    // Shortens the composition without asking the delegate; outside one, the deletion is put to
    // the delegate first.
    if (marked_.length > 0) {
        const std::string mark = substringWithRange(text_, marked_);
        const size_t n = lastCharacterLength16(mark);
        replace({marked_.end() - n, n}, "");
        marked_.length -= n;
        return changed();
    }
    const size_t n = lastCharacterLength16(text_);
    if (n == 0) return;
    const Range range{utf16Length(text_) - n, n};
    if (!askChange(range, "")) return;
    replace(range, "");
    changed();
}

void TextView::setMarkedText(const std::string &t) {
    if (!editing_) return;
    // With "ab" in the view, marking "n" and then "ni" moves the mark from {2, 1} to {2, 2},
    // leaving the text at "abni".
    const Range range = marked_.length > 0 ? marked_ : Range{utf16Length(text_), 0};
    replace(range, t);
    marked_ = {range.location, utf16Length(t)};
    changed();
}

void TextView::unmarkText() {
    marked_ = {};
    setNeedsDisplay();
}

void TextView::pressReturn() {
    // The mark must go first, or the newline would replace the composed text instead of following
    // it. The newline then takes the usual path, so the delegate can refuse it.
    unmarkText();
    insertText("\n");
}

void TextView::touchesEnded(const TouchSet &touches, Event *event) {
    auto keep = shared_from_this();
    ScrollView::touchesEnded(touches, event);
    if (!editing_ && editable_) becomeFirstResponder();
}

void TextView::drawRect(const Rect &) {
    GraphicsContext *ctx = currentContext();
    if (!ctx) return;
    const Rect b = bounds();
    ctx->setFillColor(textColor_);
    // Drawn in content coordinates: the view's bounds origin is the offset.
    const Rect area{8, 8, std::max<CGFloat>(0, b.size.width - 16), 100000};
    // Subtracting the bounds origin scrolls the text: at an offset of 50 the top margin of 8 puts
    // the first line at -42. The very large area height leaves wrapping to depend on the width
    // alone.
    const Size drawn = drawText(*ctx, text_, {area.origin.x, area.origin.y - b.origin.y, area.size.width, area.size.height},
                                font_, LineBreakMode::WordWrap, TextAlignment::Left);
    // The height is known only once the text has been laid out, so drawing sets the content size.
    // The 16 is the margin above and below: text 84 high gives 100. Comparing first avoids setting
    // it again on each redraw.
    if (contentSize().height != drawn.height + 16) setContentSize({b.size.width, drawn.height + 16});
}

// ---- the search bar ------------------------------------------------------------------------------------

SearchBar::SearchBar() : SearchBar(Rect{0, 0, 320, 44}) {}

SearchBar::SearchBar(const Rect &frame) : View(frame) { setBackgroundColor(Color::white(0.8f)); }

std::shared_ptr<SearchBar> SearchBar::make(const Rect &frame) {
    // The field is added after construction, when a shared_ptr owns the bar; the constructor alone
    // leaves the bar without one until something asks for it.
    auto bar = std::make_shared<SearchBar>(frame);
    bar->textField();
    return bar;
}

std::shared_ptr<TextField> SearchBar::textField() {
    // Created on first use and then kept. `field_` has to be set before the layout call below,
    // because `layoutSubviews` calls this method again and would otherwise recurse without end.
    if (!field_) {
        field_ = std::make_shared<TextField>();
        field_->setBorderStyle(TextBorderStyle::RoundedRect);
        field_->setBackgroundColor(std::nullopt);
        field_->setFont(Font::systemFont(14));
        addSubview(field_);
        setNeedsLayout();
        // Laid out at once, so a caller gets a field that already has its frame and need not wait
        // for the next layout pass.
        layoutSubviews();
    }
    return field_;
}

// This and the three accessors below keep no copy of their own; the field holds the values and is
// created if it does not exist yet.
std::string SearchBar::text() { return textField()->text(); }
void SearchBar::setText(const std::string &t) { textField()->setText(t); }
std::string SearchBar::placeholder() { return textField()->placeholder(); }
void SearchBar::setPlaceholder(const std::string &p) { textField()->setPlaceholder(p); }

void SearchBar::layoutSubviews() {
    textField();
    const Rect b = bounds();
    // Margins of 8 at the sides and 7 above and below: the default bar of 320 by 44 holds a field
    // of 304 by 30. A bar smaller than its margins gives a size of zero, not a negative one.
    field_->setFrame({8, 7, std::max<CGFloat>(0, b.size.width - 16), std::max<CGFloat>(0, b.size.height - 14)});
    View::layoutSubviews();
}

void SearchBar::didMoveToWindow() {
    // A bar built through the constructor instead of `make` gets its field here at the latest,
    // when it enters a window.
    textField();
    View::didMoveToWindow();
}

} // namespace platform
