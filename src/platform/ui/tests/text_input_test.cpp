// Text input through the driver: typing with one should-change question per
// character, refusals, pastes, composition with marked text, Backspace,
// Return with end-on-exit, clearing, secure entry, text views, the search
// bar's field, endEditing and the keyboard notifications.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>

#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/gfx/text.h"
#include "platform/ui/button.h"
#include "platform/ui/driver.h"
#include "platform/ui/text_input.h"

using namespace platform;

namespace {

// Drives text fields, a text view and a search bar with simulated taps, keys and pastes, then
// checks what their delegate and control targets hear. FieldLog plays both parts and appends a
// string for each call to one list, so a single comparison covers the content of the calls and
// their order across both channels. TextInputFixture registers the log's selectors, puts two
// fields that share the log into a window, and records keyboard notifications in a second list.
// The tests act through the driver, compare a list, and clear the log between steps so that
// earlier events do not leak into the next comparison.
class FieldLog : public Object, public TextFieldDelegate, public TextViewDelegate {
    PLATFORM_DECLARE_CLASS(FieldLog)
public:
    std::vector<std::string> events;
    // Searched as a substring: "xy" would refuse "x", "y" and "xy". While it is empty, no typed
    // text is refused.
    std::string refuse;      // replacement strings refused
    // Read at the moment of each question, so a test can flip an answer halfway through.
    bool allowBegin = true, allowEnd = true, allowClear = true, allowReturn = true;
    bool textFieldShouldBeginEditing(TextField &) override {
        events.push_back("shouldBegin");
        return allowBegin;
    }
    void textFieldDidBeginEditing(TextField &) override { events.push_back("didBegin"); }
    // Logs the range before the edit is made: "change 1,0 'b'" is an insertion at 1, and "change
    // 5,1 ''" deletes the unit at 5.
    bool textField_shouldChangeCharactersInRange_replacementString(TextField &, Range r, const std::string &s) override {
        events.push_back("change " + std::to_string(r.location) + "," + std::to_string(r.length) + " '" + s + "'");
        // Deletions arrive as an empty replacement. They need their own test, because find("")
        // gives 0 rather than npos and would refuse each Backspace.
        return s.empty() || refuse.find(s) == std::string::npos;
    }
    bool textFieldShouldClear(TextField &) override {
        events.push_back("shouldClear");
        return allowClear;
    }
    bool textFieldShouldReturn(TextField &) override {
        events.push_back("shouldReturn");
        return allowReturn;
    }
    bool textFieldShouldEndEditing(TextField &) override {
        events.push_back("shouldEnd");
        return allowEnd;
    }
    void textFieldDidEndEditing(TextField &) override { events.push_back("didEnd"); }
    // The text view calls carry a "tv " prefix, which keeps them apart from field events in the
    // shared list. Their answers are fixed at yes.
    bool textViewShouldBeginEditing(TextView &) override {
        events.push_back("tv shouldBegin");
        return true;
    }
    void textViewDidBeginEditing(TextView &) override { events.push_back("tv didBegin"); }
    bool textView_shouldChangeTextInRange_replacementText(TextView &, Range r, const std::string &s) override {
        events.push_back("tv change " + std::to_string(r.location) + "," + std::to_string(r.length) + " '" + s + "'");
        return true;
    }
    // Logs the text as it stands inside the callback, which shows that the change has been applied
    // by the time the delegate hears of it.
    void textViewDidChange(TextView &tv) override { events.push_back("tv didChange " + tv.text()); }
    void textViewDidEndEditing(TextView &) override { events.push_back("tv didEnd"); }
    // Control events.
    void changedAction(const Value &) { events.push_back("EditingChanged"); }
    void exitAction(const Value &) { events.push_back("EndOnExit"); }
    void beginAction(const Value &) { events.push_back("EditingDidBegin"); }
    void endAction(const Value &) { events.push_back("EditingDidEnd"); }
};
PLATFORM_DEFINE_CLASS(FieldLog, Object)

void declareLog() {
    // Each fixture calls this function, but the class object is shared by the whole process, so
    // the names are registered only the first time.
    static bool done = false;
    if (done) return;
    done = true;
    // declare is given a selector name alone, while add below also binds a member function to the
    // name. The delegate methods themselves are ordinary virtual overrides.
    for (const char *s :
         {"textFieldShouldBeginEditing:", "textFieldDidBeginEditing:", "textField:shouldChangeCharactersInRange:replacementString:",
          "textFieldShouldClear:", "textFieldShouldReturn:", "textFieldShouldEndEditing:", "textFieldDidEndEditing:",
          "textViewShouldBeginEditing:", "textViewDidBeginEditing:", "textView:shouldChangeTextInRange:replacementText:",
          "textViewDidChange:", "textViewDidEndEditing:"})
        FieldLog::staticClass().declare(s);
    // These names must match the Selector strings that the tests pass to addTarget.
    FieldLog::staticClass().add("changedAction:", &FieldLog::changedAction);
    FieldLog::staticClass().add("exitAction:", &FieldLog::exitAction);
    FieldLog::staticClass().add("beginAction:", &FieldLog::beginAction);
    FieldLog::staticClass().add("endAction:", &FieldLog::endAction);
}

struct TextInputFixture {
    // Declared first and therefore destroyed last, after the fixture has dropped its own
    // references to the fields and the log.
    Driver driver;
    std::shared_ptr<FieldLog> log = std::make_shared<FieldLog>();
    std::shared_ptr<TextField> a, b;
    std::vector<std::string> keyboard;
    std::vector<int> tokens;

    TextInputFixture() {
        declareLog();
        // The frames of the two fields do not overlap, so a tap on one cannot land on the other.
        a = std::make_shared<TextField>(Rect{100, 100, 300, 30});
        b = std::make_shared<TextField>(Rect{100, 200, 300, 30});
        for (auto &f : {a, b}) {
            f->setDelegate(log);
            f->setBorderStyle(TextBorderStyle::RoundedRect);
            driver.window()->addSubview(f);
        }
        // Each posted notification becomes one line in keyboard, such as "WillShow 416 1024x352":
        // the phase, the top of the end frame, then its width and height.
        for (const char *name : {kKeyboardWillShowNotification, kKeyboardDidShowNotification,
                                 kKeyboardWillHideNotification, kKeyboardDidHideNotification})
            tokens.push_back(NotificationCenter::defaultCenter().addObserver(
                name, [this](const std::string &n, const Value &info) {
                    // The end frame is an array in the order x, y, width, height. The x at index 0
                    // is left out of the line.
                    const auto &end = info.dictionaryValue().at(kKeyboardFrameEndUserInfoKey).arrayValue();
                    // Cuts 10 characters off the front of the name and 12 off its end. A name of
                    // 30 characters keeps 8, which is the length of "WillShow".
                    keyboard.push_back(n.substr(10, n.size() - 22) + " " + std::to_string(int(end[1].doubleValue())) + " " +
                                       std::to_string(int(end[2].doubleValue())) + "x" +
                                       std::to_string(int(end[3].doubleValue())));
                }));
    }
    // The observers capture this and write to keyboard, and the default center outlives the
    // fixture. They are removed in the destructor's body, while the members still exist; otherwise
    // the next test's keyboard would call into a destroyed fixture.
    ~TextInputFixture() {
        for (int t : tokens) NotificationCenter::defaultCenter().removeObserver(t);
    }
};

} // namespace

TEST(TextField, TypingAsksOncePerCharacterAndAPasteOnce) {
    TextInputFixture f;
    f.a->addTarget(f.log, Selector("changedAction:"), kControlEventEditingChanged);
    f.driver.tap(*f.a);
    EXPECT_TRUE(f.a->isFirstResponder());
    EXPECT_TRUE(f.a->isEditing());
    // Drops the should-begin and did-begin entries that the tap has just logged.
    f.log->events.clear();
    f.log->refuse = "x";
    f.driver.type("a中x😀");
    // The refused 'x' is asked about but sends no EditingChanged and does not move the caret, so
    // the emoji is asked about at 2 as well.
    EXPECT_EQ(f.log->events, (std::vector<std::string>{"change 0,0 'a'", "EditingChanged", "change 1,0 '中'",
                                                       "EditingChanged", "change 2,0 'x'", "change 2,0 '😀'",
                                                       "EditingChanged"}));
    EXPECT_EQ(f.a->text(), "a中😀");
    f.log->events.clear();
    // Ranges count UTF-16 units: 1 for 'a', 1 for '中' and 2 for the emoji, so the paste goes in at
    // 4. The text is then 7 units long, and the two deletions are asked at 6 and 5.
    f.driver.paste("bcd");
    f.driver.backspace();
    f.driver.backspace(); // 'c'
    EXPECT_EQ(f.log->events, (std::vector<std::string>{"change 4,0 'bcd'", "EditingChanged", "change 6,1 ''",
                                                       "EditingChanged", "change 5,1 ''", "EditingChanged"}));
    // Removes 'b', which leaves the caret right behind the emoji.
    f.driver.backspace();
    f.log->events.clear();
    f.driver.backspace(); // the emoji: two UTF-16 units
    // One question covers both units, so a Backspace cannot leave half of a surrogate pair behind.
    EXPECT_EQ(f.log->events, (std::vector<std::string>{"change 2,2 ''", "EditingChanged"}));
    EXPECT_EQ(f.a->text(), "a中");
}

TEST(TextField, CompositionIsMarkedTextUntilCommitted) {
    TextInputFixture f;
    f.a->addTarget(f.log, Selector("changedAction:"), kControlEventEditingChanged);
    f.driver.tap(*f.a);
    f.driver.type("A");
    f.log->events.clear();
    // A handler that skips work while composing (as a search box does).
    std::vector<std::string> seenWhileComposing;
    // Each compose call replaces the whole marked text instead of adding to it: "z" and then "zh"
    // give "Azh", not "Azzh".
    f.driver.compose("z");
    f.driver.compose("zh");
    EXPECT_EQ(f.a->markedTextRange(), (Range{1, 2}));
    EXPECT_EQ(f.a->text(), "Azh");
    // During composition Backspace shortens the marked text, here from 2 units to 1, and the
    // committed "A" is not touched.
    f.driver.backspace();
    EXPECT_EQ(f.a->markedTextRange(), (Range{1, 1}));
    f.driver.compose("zhong");
    // One entry for each of the four updates: "z", "zh", the Backspace and "zhong". None of them
    // asks the should-change question, so a delegate cannot filter text that is still being
    // composed.
    EXPECT_EQ(f.log->events, (std::vector<std::string>{"EditingChanged", "EditingChanged", "EditingChanged",
                                                       "EditingChanged"}));
    f.log->events.clear();
    f.driver.commitComposition("中");
    // The commit is the single question. Its range covers the five marked units of "zhong" after
    // the "A", and the replacement is the final character.
    EXPECT_EQ(f.log->events, (std::vector<std::string>{"change 1,5 '中'", "EditingChanged"}));
    EXPECT_EQ(f.a->text(), "A中");
    EXPECT_EQ(f.a->markedTextRange().length, 0u);
    // A refused commit drops the composition.
    f.log->refuse = "文";
    f.driver.compose("wen");
    // Neither the refused character nor the marked "wen" stays behind, so the text is back to what
    // it was before this composition.
    f.driver.commitComposition("文");
    EXPECT_EQ(f.a->text(), "A中");
    EXPECT_EQ(f.a->markedTextRange().length, 0u);
}

TEST(TextField, ReturnEndOnExitAndTheEditingEventsInOrder) {
    TextInputFixture f;
    f.a->addTarget(f.log, Selector("beginAction:"), kControlEventEditingDidBegin);
    f.a->addTarget(f.log, Selector("endAction:"), kControlEventEditingDidEnd);
    f.driver.tap(*f.a);
    f.driver.pressReturn(); // no end-on-exit target: the field keeps editing
    EXPECT_TRUE(f.a->isFirstResponder());
    // With this target in place the same key press sends the exit event and then takes the field
    // out of editing.
    f.a->addTarget(f.log, Selector("exitAction:"), kControlEventEditingDidEndOnExit);
    f.driver.pressReturn();
    EXPECT_FALSE(f.a->isFirstResponder());
    // The delegate hears of a begin or an end before the control event goes out. The first
    // shouldReturn comes from the press without an exit target, which is why nothing follows it.
    EXPECT_EQ(f.log->events, (std::vector<std::string>{"shouldBegin", "didBegin", "EditingDidBegin", "shouldReturn",
                                                       "shouldReturn", "EndOnExit", "shouldEnd", "didEnd",
                                                       "EditingDidEnd"}));
    // Refusals: should-return NO sends nothing; should-begin NO keeps it out;
    // should-end NO keeps it editing.
    f.log->events.clear();
    // The exit target is still attached, so it is the delegate's refusal alone that keeps Return
    // from ending the editing.
    f.log->allowReturn = false;
    f.driver.tap(*f.a);
    f.driver.pressReturn();
    EXPECT_TRUE(f.a->isFirstResponder());
    f.log->allowEnd = false;
    EXPECT_FALSE(f.a->resignFirstResponder());
    EXPECT_TRUE(f.a->isEditing());
    // endEditing without force asks; with force it does not.
    EXPECT_FALSE(f.driver.window()->endEditing(false));
    // allowEnd is still false here, so the field stops editing against the delegate's answer.
    EXPECT_TRUE(f.driver.window()->endEditing(true));
    EXPECT_FALSE(f.a->isEditing());
    f.log->allowBegin = false;
    f.driver.tap(*f.b);
    EXPECT_FALSE(f.b->isFirstResponder());
}

TEST(TextField, KeyboardNotificationsOnFocusChanges) {
    TextInputFixture f;
    f.driver.tap(*f.a);
    // The first notice is posted during the tap itself, and the matching "did" notice needs the
    // clock to advance. The frame ends at the bottom of the screen: 416 + 352 = 768.
    EXPECT_EQ(f.keyboard, (std::vector<std::string>{"WillShow 416 1024x352"}));
    f.driver.advance(0.3);
    EXPECT_EQ(f.keyboard.back(), "DidShow 416 1024x352");
    EXPECT_TRUE(keyboardVisible());
    // From one field to another: the keyboard stays.
    f.driver.tap(*f.b);
    EXPECT_TRUE(f.b->isFirstResponder());
    // Moving the focus posts neither a hide nor a second show, so the count stays at the two
    // earlier notices.
    EXPECT_EQ(f.keyboard.size(), 2u);
    f.b->resignFirstResponder();
    f.driver.advance(0.3);
    // The hidden frame keeps its size and starts at 768, one keyboard height below 416.
    EXPECT_EQ(f.keyboard, (std::vector<std::string>{"WillShow 416 1024x352", "DidShow 416 1024x352",
                                                    "WillHide 768 1024x352", "DidHide 768 1024x352"}));
    EXPECT_FALSE(keyboardVisible());
}

TEST(TextField, FormSheetsKeepTheKeyboardUnlessTheyDisableIt) {
    struct Page : ViewController {
        bool keep = true;
        bool disablesAutomaticKeyboardDismissal() const override { return keep; }
    };
    // keep serves both as the page's answer and as the expected visibility after the field has
    // resigned.
    for (bool keep : {true, false}) {
        TextInputFixture f;
        auto root = std::make_shared<ViewController>();
        f.driver.window()->setRootViewController(root);
        auto page = std::make_shared<Page>();
        page->keep = keep;
        page->setModalPresentationStyle(ModalPresentationFormSheet);
        // Presented without animation and run until idle, so the sheet is in place before the
        // field inside it is tapped.
        root->presentViewController(page, false);
        f.driver.runUntilIdle();
        auto field = std::make_shared<TextField>(Rect{10, 10, 200, 30});
        page->view()->addSubview(field);
        f.driver.tap(*field);
        // Must stop the test on failure: if the field never took the focus, the keyboard would be
        // hidden anyway and the round with keep false would pass for the wrong reason.
        ASSERT_TRUE(field->isFirstResponder());
        field->resignFirstResponder();
        f.driver.advance(0.3);
        EXPECT_EQ(keyboardVisible(), keep);
    }
}

namespace {
// Compares two snapshots byte by byte. Images that are null, have no surface or differ in size
// count as different.
bool samePixels(const ImagePtr &a, const ImagePtr &b) {
    if (!a || !b || !a->surface() || !b->surface() || a->pixelWidth() != b->pixelWidth() ||
        a->pixelHeight() != b->pixelHeight())
        return false;
    // Cairo may still hold pending drawing, so both surfaces are flushed before their memory is
    // read directly.
    cairo_surface_flush(a->surface());
    cairo_surface_flush(b->surface());
    return std::memcmp(cairo_image_surface_get_data(a->surface()), cairo_image_surface_get_data(b->surface()),
                       static_cast<size_t>(cairo_image_surface_get_stride(a->surface())) *
                           static_cast<size_t>(a->pixelHeight())) == 0;
}
} // namespace

// A text longer than the field: while it is typed the field shows its end,
// where the typing goes (two texts that differ only in their last character
// look different); once editing ends it shows the beginning again.
TEST(TextField, ALongTextShowsItsEndWhileTyped) {
    TextInputFixture f;
    const std::string head = "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz";
    // The test means something only if the text overflows the field; a text that fits would show
    // its last character without any scrolling.
    ASSERT_GT(measureText(head, f.a->font()).width, f.a->bounds().width());
    f.driver.tap(*f.a);
    f.driver.type(head + "1");
    const ImagePtr typedOne = f.driver.snapshot(*f.a);
    // Swaps the final '1' for 'W', so the two snapshots differ only at the very end of the text.
    f.driver.backspace();
    f.driver.type("W");
    const ImagePtr typedW = f.driver.snapshot(*f.a);
    EXPECT_FALSE(samePixels(typedOne, typedW)) << "the last character typed is not shown";
    // Focus moves to the other field, which ends the editing here.
    f.driver.tap(*f.b);
    ASSERT_FALSE(f.a->isEditing());
    const ImagePtr restingW = f.driver.snapshot(*f.a);
    // Changes the hidden last character back while the field rests. The picture must stay the
    // same, since only the beginning is drawn.
    f.a->setText(head + "1");
    EXPECT_TRUE(samePixels(restingW, f.driver.snapshot(*f.a))) << "a field not being edited shows the beginning";
}

TEST(TextField, ClearButtonSecureEntryAndSideViews) {
    TextInputFixture f;
    f.a->setClearButtonMode(TextFieldViewMode::WhileEditing);
    auto left = std::make_shared<View>(Rect{0, 0, 20, 20});
    f.a->setLeftView(left);
    f.a->setLeftViewMode(TextFieldViewMode::UnlessEditing);
    f.a->setText("abc");
    f.driver.runUntilIdle();
    EXPECT_EQ(f.a->clearButton(), nullptr); // not editing
    EXPECT_FALSE(left->isHidden());
    // The side view is centred vertically: (30 - 20) / 2 = 5.
    EXPECT_EQ(left->frame(), (Rect{0, 5, 20, 20}));
    f.driver.tap(*f.a);
    EXPECT_TRUE(left->isHidden());
    ASSERT_NE(f.a->clearButton(), nullptr);
    f.log->events.clear();
    f.log->allowClear = false;
    // The call returns true although the delegate refuses and the text stays, so its result does
    // not tell whether anything was cleared.
    EXPECT_TRUE(f.driver.clearText());
    EXPECT_EQ(f.a->text(), "abc");
    f.log->allowClear = true;
    f.driver.clearText();
    EXPECT_EQ(f.a->text(), "");
    EXPECT_EQ(f.log->events, (std::vector<std::string>{"shouldClear", "shouldClear"}));
    EXPECT_EQ(f.a->clearButton(), nullptr); // nothing to clear
    // Secure entry switched on and off while editing.
    f.driver.type("pw");
    f.a->setSecureTextEntry(true);
    // One mark is shown for each character of "pw".
    EXPECT_EQ(f.a->displayedText(), "\xe2\x80\xa2\xe2\x80\xa2");
    // Typing after the switch adds to the existing text and does not replace it.
    f.driver.type("1");
    EXPECT_EQ(f.a->text(), "pw1");
    f.a->setSecureTextEntry(false);
    EXPECT_EQ(f.a->displayedText(), "pw1");
    EXPECT_TRUE(f.a->conformsTo("UITextInputTraits"));
}

TEST(TextView, TypingReturnAndItsDelegate) {
    TextInputFixture f;
    auto tv = std::make_shared<TextView>(Rect{100, 300, 400, 200});
    tv->setDelegate(f.log);
    f.driver.window()->addSubview(tv);
    f.driver.tap(*tv);
    f.driver.type("hi");
    f.driver.pressReturn();
    f.driver.paste("yo");
    tv->resignFirstResponder();
    // Return goes through the ordinary should-change question as a newline, not through a
    // should-return question as in a field. The newline takes one unit, so the paste lands at 3,
    // and its two characters make one change.
    EXPECT_EQ(f.log->events,
              (std::vector<std::string>{"tv shouldBegin", "tv didBegin", "tv change 0,0 'h'", "tv didChange h",
                                        "tv change 1,0 'i'", "tv didChange hi", "tv change 2,0 '\n'",
                                        "tv didChange hi\n", "tv change 3,0 'yo'", "tv didChange hi\nyo", "tv didEnd"}));
    EXPECT_TRUE(tv->conformsTo("UITextInputTraits"));
}

TEST(SearchBar, ItsFieldIsADirectSubviewAdoptingTheTraits) {
    TextInputFixture f;
    auto bar = SearchBar::make(Rect{0, 0, 400, 44});
    std::shared_ptr<View> found;
    // Looks at direct subviews only and does not descend, so a field nested any deeper would not
    // be found.
    for (const auto &v : bar->subviews())
        if (v->conformsTo("UITextInputTraits")) {
            found = v;
            break;
        }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, bar->textField());
    bar->setText("abc");
    EXPECT_EQ(bar->textField()->text(), "abc");
    // A bar created by its class name has its one subview as well, without the test calling make.
    auto fromRegistry = std::dynamic_pointer_cast<SearchBar>(Class::named("UISearchBar")->create());
    ASSERT_NE(fromRegistry, nullptr);
    EXPECT_EQ(fromRegistry->subviews().size(), 1u);
}
