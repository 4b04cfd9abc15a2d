// The feedback form's check button and radio group in a window of their
// own: a tap reaches a delegate only when it answers, styles pick the
// pictures and show the current state, and the group keeps one choice.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/AppClasses.h"
#include "app/account/More/CheckButton.h"
#include "platform/foundation/environment.h"
#include "platform/gfx/image.h"
#include "platform/ui/driver.h"

using namespace platform;

namespace {

// A delegate that records the buttons it is told about; answers
// "checkButtonClicked:" only when declared so.
class TapListener : public Object, public CheckButtonDelegate {
    PLATFORM_DECLARE_CLASS(TapListener)
public:
    // Keeps the label's text, not the button, so the tests compare taps with plain strings such as
    // "heard" in the order they came.
    void checkButtonClicked(CheckButton &b) override { heard.push_back(b.label()->text()); }
    std::vector<std::string> heard;
};
PLATFORM_DEFINE_CLASS(TapListener, Object)

class AnsweringListener : public TapListener {
    // Adds no method of its own. What sets it apart from TapListener is the selector that
    // SetUpTestSuite declares for this class.
    PLATFORM_DECLARE_CLASS(AnsweringListener)
};
PLATFORM_DEFINE_CLASS(AnsweringListener, TapListener)

class CheckButtons : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Bundle::main().setBundlePath(LUMO_BUNDLE_DIR);
        lumo_app::registerClasses();
        // Declared for the subclass alone: TapListener has the same C++ override but stays a
        // delegate that does not answer, which is the "deaf" case below.
        AnsweringListener::staticClass().declare("checkButtonClicked:");
    }

    // Builds a button 90 wide and puts it in the driver's window so that it can be tapped. Tests
    // place neighbours 100 apart (10, 110, 210), so one ends at 100 before the next starts at 110
    // and a tap in the middle hits the intended one.
    std::shared_ptr<CheckButton> button(const std::string &text, CGFloat x, int64_t value = 0) {
        auto b = CheckButton::initWithFrame({x, 100, 90, 18});
        b->label()->setText(text);
        b->setValue(Value(value));
        driver.window()->addSubview(b);
        return b;
    }

    // The icon shows the picture of name (compared by its pixels), or none.
    static bool shows(const CheckButton &b, const std::string &name) {
        const ImagePtr shown = b.icon()->image();
        if (name.empty()) return shown == nullptr;
        const ImagePtr wanted = Image::named(name);
        // Both pictures must exist: without the null checks a misspelt name and an icon without a
        // picture would compare equal and pass.
        return shown && wanted && shown == wanted;
    }

    Driver driver;
};

TEST_F(CheckButtons, TheViewsSitWhereTheFormExpectsThem) {
    auto b = button("问题反馈", 139);
    EXPECT_EQ(b->icon()->frame(), (Rect{10, 2, 12, 12}));
    // The label takes what the icon column leaves of the width: 90 - 28 = 62. The icon ends at 10
    // + 12 = 22, six points before it.
    EXPECT_EQ(b->label()->frame(), (Rect{28, 0, 62, 18}));
    EXPECT_EQ(b->label()->font().fontName(), "Arial");
    EXPECT_EQ(b->label()->font().pointSize(), 12);
    EXPECT_EQ(b->label()->textAlignment(), TextAlignment::Left);
    EXPECT_EQ(b->style(), 0);
    EXPECT_FALSE(b->icon()->image());
}

TEST_F(CheckButtons, ATapReachesOnlyADelegateThatAnswersAndNeverTogglesTheButton) {
    auto alone = button("none", 10);
    driver.tap(*alone);
    EXPECT_FALSE(alone->checked());

    auto silent = std::make_shared<TapListener>();
    auto deaf = button("deaf", 110);
    deaf->setDelegate(silent);
    driver.tap(*deaf);
    // The listener does implement the method, so an empty list shows that the button asks whether
    // the selector is answered before it calls.
    EXPECT_TRUE(silent->heard.empty());
    EXPECT_FALSE(deaf->checked());

    auto listener = std::make_shared<AnsweringListener>();
    auto heard = button("heard", 210);
    heard->setDelegate(listener);
    driver.tap(*heard);
    EXPECT_EQ(listener->heard, std::vector<std::string>{"heard"});
    // Even an answered tap leaves the state alone. Changing it is the delegate's job, which
    // RadioGroup does in the tests below.
    EXPECT_FALSE(heard->checked());

    // A delegate that has gone hears nothing and breaks nothing.
    listener.reset();
    driver.tap(*heard);
    EXPECT_FALSE(heard->checked());
}

TEST_F(CheckButtons, AStyleChoosesThePicturesAndShowsTheStateAtOnce) {
    struct Row {
        int style;
        bool checked;
        std::string picture, checkname, uncheckname;
    };
    const std::vector<Row> rows = {
        {2, true, "checkbox_select", "checkbox_select", "checkbox_unselect"},
        {2, false, "checkbox_unselect", "checkbox_select", "checkbox_unselect"},
        {0, true, "", "", ""},
        {1, false, "", "", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE("style " + std::to_string(row.style) + (row.checked ? " checked" : " unchecked"));
        auto b = button("x", 10);
        // The state is set before the style, so the picture expected here must come from setStyle
        // reading the current state. The last part of the test takes the other order.
        b->setChecked(row.checked);
        b->setStyle(row.style);
        EXPECT_TRUE(shows(*b, row.picture));
        EXPECT_EQ(b->checkname(), row.checkname);
        EXPECT_EQ(b->uncheckname(), row.uncheckname);
    }
    // Another style keeps the names of the one before.
    auto b = button("x", 10);
    b->setStyle(2);
    b->setStyle(7);
    // Style 7 brings no names of its own, so checking the button still finds the picture name that
    // style 2 left.
    b->setChecked(true);
    EXPECT_TRUE(shows(*b, "checkbox_select"));
    // Style 1 takes the picture away although the button is still checked.
    b->setStyle(1);
    EXPECT_FALSE(b->icon()->image());
}

TEST_F(CheckButtons, AddingCheckedButtonsSetsTheChoiceAndLeavesBothCheckedUntilATap) {
    auto group = std::make_shared<RadioGroup>();
    auto first = button("一", 10, 1), second = button("二", 110, 2), third = button("三", 210, 3);
    first->setChecked(true);
    second->setChecked(true);
    group->add(first);
    EXPECT_EQ(group->text(), "一");
    EXPECT_EQ(group->value().intValue(), 1);
    // The second button is checked too, so adding it moves the choice from 1 to 2 without
    // unchecking the first. The third is unchecked, and adding it leaves the choice at 2.
    group->add(second);
    group->add(third);
    EXPECT_EQ(group->text(), "二");
    EXPECT_EQ(group->value().intValue(), 2);
    EXPECT_TRUE(first->checked());
    EXPECT_TRUE(second->checked());
    // Adding a button makes the group its delegate; this is the road by which the tap below
    // reaches the group.
    EXPECT_EQ(first->delegate(), group);
    EXPECT_EQ(third->delegate(), group);

    // The tap has to clear both checked buttons, not just the one whose value the group held.
    driver.tap(*third);
    EXPECT_FALSE(first->checked());
    EXPECT_FALSE(second->checked());
    EXPECT_TRUE(third->checked());
    EXPECT_EQ(group->text(), "三");
    EXPECT_EQ(group->value().intValue(), 3);
}

TEST_F(CheckButtons, TappingTheCheckedButtonKeepsTheChoice) {
    auto group = std::make_shared<RadioGroup>();
    auto a = button("甲", 10, 1), b = button("乙", 110, 2);
    a->setStyle(2);
    b->setStyle(2);
    b->setChecked(true);
    group->add(a);
    group->add(b);
    // A tap on the current choice must not work as a toggle, or the group would be left with
    // nothing checked.
    driver.tap(*b);
    EXPECT_TRUE(b->checked());
    EXPECT_FALSE(a->checked());
    EXPECT_EQ(group->value().intValue(), 2);
    driver.tap(*a);
    EXPECT_TRUE(a->checked());
    EXPECT_FALSE(b->checked());
    EXPECT_TRUE(shows(*a, "checkbox_select"));
    EXPECT_TRUE(shows(*b, "checkbox_unselect"));
    EXPECT_EQ(group->text(), "甲");
}

} // namespace
