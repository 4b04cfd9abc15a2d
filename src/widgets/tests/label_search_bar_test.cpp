// The label bar and group (tag geometry, skin, no touches; labels strung
// along a growing group) and the search bar (its field, icon, and the
// enlarged clear button).
#include <gtest/gtest.h>

#include "bar_fixtures.h"
#include "framework/CV/CVFramework.h"
#include "platform/gfx/text.h"
#include "platform/ui/driver.h"
#include "widgets/CVLabelBar.h"
#include "widgets/CVSearchBar.h"

using namespace platform;

namespace {

// The configuration and the text metrics are shared by the whole process, so every test here works
// on changed globals. SetUp copies the configuration before touching it, and TearDown must put
// both back, or later tests would measure and draw with these values.
class LabelBars : public ::testing::Test {
protected:
    void SetUp() override {
        useFixedAdvanceMetrics(); // 12-pt text: 6 pt a character
        saved = *CVFramework::getConfig();
        auto values = saved.CVVC();
        // This height comes back as the height of each tag's frame below.
        values.fLabelBtnHeight = 24;
        // Four different insets let a tag's width tell which one was used: ten characters give 60
        // + 10 = 70, while adding the 4 as well would give 74.
        values.sLabelBtnInsets = {2, 10, 3, 4};
        CVFramework::getConfig()->setCVVC(values);
        CVFramework::getConfig()->setClrLabelBarText(Color::redColor());
        CVFramework::getConfig()->setImgLabelBtnBK(std::string("check_normal")); // a picture of the bundle
    }
    void TearDown() override {
        *CVFramework::getConfig() = saved;
        useTypefaceMetrics();
    }
    CVFrameworkConfig saved;
    Driver driver;
};

// The steps share one bar and build on each other: where a tag starts depends on those added
// before it, so the table's order matters.
TEST_F(LabelBars, TagsAreTextWidthPlusTheLeftInsetAndFollowFourPointsApart) {
    auto bar = std::make_shared<CVLabelBar>(Rect{0, 0, 100, 30});
    EXPECT_TRUE(bar->alwaysBounceHorizontal());
    EXPECT_FALSE(bar->showsHorizontalScrollIndicator());
    struct Step {
        std::string text; // 6 pt a character
        Rect frame;
        Size content;
    };
    // The gap of 4 goes between tags and not after the last. The second tag ends at 74 + 250 =
    // 324, which is also the content width; the third starts at 324 + 4 = 328 and ends at 338.
    const Step steps[] = {
        {std::string(10, 'a'), {0, 0, 70, 24}, {70, 24}},    // 60 + 10
        {std::string(40, 'b') , {74, 0, 250, 24}, {324, 24}}, // 240 + 10 at 70 + 4
        {"", {328, 0, 10, 24}, {338, 24}},                    // no text: the inset alone
    };
    for (const Step &s : steps) {
        bar->addLabel(s.text);
        // Looked up again in each round, after addLabel, because the newest tag is the one at the
        // back.
        const auto &tag = bar->labelArray().back();
        EXPECT_EQ(tag->frame(), s.frame) << s.text;
        EXPECT_EQ(bar->contentSize(), s.content) << s.text;
        EXPECT_EQ(tag->superview(), bar);
    }
    const auto &tag = bar->labelArray().front();
    EXPECT_EQ(tag->titleForState(kControlStateNormal), std::string(10, 'a'));
    EXPECT_EQ(tag->titleColorForState(kControlStateNormal), Color::redColor());
    EXPECT_EQ(tag->titleLabel()->font().pointSize(), 12);
    EXPECT_FALSE(tag->isEnabled());
    ASSERT_NE(tag->backgroundImageForState(kControlStateNormal), nullptr);
    EXPECT_EQ(tag->backgroundImageForState(kControlStateNormal)->size(), (Size{70, 24})); // redrawn to the tag
    // The bar joins a window only now, for the picture; the frames and content sizes above hold
    // without one.
    driver.window()->addSubview(bar);
    barWriteSnapshot(driver, *bar, "label_bar");

    // Clearing keeps the content size until the next tag, which starts at 0.
    bar->clearLabels();
    EXPECT_TRUE(bar->labelArray().empty());
    // A scroll view may own subviews other than tags, so the check is that no button is left, not
    // that there are no subviews.
    for (const auto &v : bar->subviews()) EXPECT_EQ(std::dynamic_pointer_cast<Button>(v), nullptr);
    EXPECT_EQ(bar->contentSize(), (Size{338, 24}));
    bar->addLabel(std::string(5, 'c'));
    // Five characters give 30 + 10 = 40. Had the old position survived the clearing, the tag would
    // start at 338 + 4 = 342 instead of 0.
    EXPECT_EQ(bar->labelArray().back()->frame(), (Rect{0, 0, 40, 24}));
    EXPECT_EQ(bar->contentSize(), (Size{40, 24}));
    auto empty = std::make_shared<CVLabelBar>(Rect{0, 0, 100, 30});
    empty->clearLabels(); // nothing to clear
    EXPECT_EQ(empty->contentSize(), (Size{0, 0}));
}

TEST_F(LabelBars, ThreeTagsEndTheContentAtTheirWidthsAndGaps) {
    // Replaces the advance chosen in SetUp for this test: 10/12 of the font size, times 12 points,
    // is 10. TearDown undoes this one too.
    useFixedAdvanceMetrics(10.0f / 12); // 12-pt text: 10 pt a character
    auto bar = std::make_shared<CVLabelBar>(Rect{0, 0, 100, 30});
    bar->addLabel("xxxxxx"); // 60 + 10
    bar->addLabel("xxxx");   // 40 + 10
    bar->addLabel("xx");     // 20 + 10
    // The widths are 70, 50 and 30. The second tag runs from 74 to 124, so the third starts at 128
    // and ends the content at 158.
    EXPECT_EQ(bar->labelArray()[2]->frame(), (Rect{128, 0, 30, 24}));
    EXPECT_EQ(bar->contentSize(), (Size{158, 24}));
}

TEST_F(LabelBars, DisabledTagsTakeNoTouches) {
    auto host = std::make_shared<View>(Rect{0, 0, 300, 100});
    driver.window()->addSubview(host);
    auto bar = std::make_shared<CVLabelBar>(Rect{0, 0, 300, 30});
    host->addSubview(bar);
    bar->addLabel("tag");
    auto rec = std::make_shared<BarActionRecorder>();
    // Registered for every touch event, so even a touch-down without a completed tap would leave a
    // call in the recorder.
    bar->labelArray()[0]->addTarget(rec, Selector("a:"), kControlEventAllTouchEvents);
    driver.tap(*bar->labelArray()[0]);
    EXPECT_TRUE(rec->calls.empty());
}

// A group places each new label at its own current right edge and then widens by that label's
// width. Unlike the bar, it adds no gap and no inset.
TEST_F(LabelBars, AGroupGrowsByEachLabelItTakes) {
    struct Case {
        Rect group;
        std::vector<int> chars; // 10-pt font: 5 pt a character
        std::vector<Rect> labels;
        CGFloat width;
    };
    // In the first case 8 characters take 40 and 5 take 25, so the second label starts at 40 and
    // the group ends 65 wide. The second group is already 10 wide when its label comes: that label
    // starts at 10, and the width becomes 10 + 40 = 50.
    const Case cases[] = {
        {{3, 4, 0, 20}, {8, 5}, {{0, 0, 40, 20}, {40, 0, 25, 20}}, 65},
        {{0, 0, 10, 20}, {8}, {{10, 0, 40, 20}}, 50},
    };
    for (const Case &k : cases) {
        auto group = std::make_shared<CVLabelGroup>(k.group);
        for (int n : k.chars) group->addText(std::string(static_cast<size_t>(n), 'g'), Font::systemFont(10),
                                             Color::blueColor());
        ASSERT_EQ(group->subviews().size(), k.labels.size());
        for (size_t i = 0; i < k.labels.size(); ++i) EXPECT_EQ(group->subviews()[i]->frame(), k.labels[i]) << i;
        // Growing changes the width alone; the origin, (3, 4) in the first case, and the height
        // stay.
        EXPECT_EQ(group->frame(), (Rect{k.group.origin, {k.width, 20}}));
    }
    // A limit cuts the label's width.
    auto group = std::make_shared<CVLabelGroup>(Rect{0, 0, 0, 20});
    auto label = std::make_shared<Label>();
    label->setFont(Font::systemFont(10));
    label->setText(std::string(20, 'g')); // 100 wide
    // The text needs 20 x 5 = 100, but the limit of 30 wins, and the group grows by the cut width,
    // not by the text's.
    group->addLabel(label, 30);
    EXPECT_EQ(label->frame().width(), 30);
    EXPECT_EQ(group->frame().width(), 30);
    auto text = std::dynamic_pointer_cast<Label>(group->subviews()[0]);
    ASSERT_NE(text, nullptr);
}

// ---- the search bar ----

class SearchBars : public ::testing::Test {
protected:
    void SetUp() override {
        saved = *CVFramework::getConfig();
        // Set before a bar is initialised. The left view checked below is 12 x 12, half this
        // picture's size.
        CVFramework::getConfig()->setImgSearchIcon(std::string("check_down")); // 24 x 24 in the bundle
    }
    void TearDown() override { *CVFramework::getConfig() = saved; }
    CVFrameworkConfig saved;
    Driver driver;
};

// InitCVSearchBar reports a missing field by returning false and leaves myTF null, so a caller has
// to look at the result before using the field.
TEST_F(SearchBars, ABarWithoutAFieldIsRefused) {
    auto bar = std::make_shared<CVSearchBar>(Rect{0, 0, 316, 44});
    bar->addSubview(std::make_shared<View>(Rect{0, 0, 10, 10})); // no text input among its subviews
    EXPECT_FALSE(bar->InitCVSearchBar());
    EXPECT_EQ(bar->myTF(), nullptr);
    // Both handlers are called directly, with an empty value, to show that they cope without a
    // field and that beginning to edit makes no button then.
    bar->textFieldEditingDidBegin(Value());
    bar->onExtendedClearBtnPressed(Value());
    EXPECT_EQ(bar->extendedClearBtn(), nullptr);
}

// One bar is taken through its states in order: initialised, editing, cleared, not editing,
// editing again. Each step relies on the state the one before it left.
TEST_F(SearchBars, TheEnlargedClearButtonIsMadeOnceAndClearsOnlyWhileEditing) {
    auto bar = std::make_shared<CVSearchBar>(Rect{0, 0, 316, 44});
    driver.window()->addSubview(bar); // its field: (8, 7, 300, 30)
    // Lets pending work such as layout finish first, since InitCVSearchBar has to find the field
    // among the bar's subviews.
    driver.runUntilIdle();
    ASSERT_TRUE(bar->InitCVSearchBar());
    const auto &field = bar->myTF();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field, bar->textField());
    ASSERT_NE(field->leftView(), nullptr);
    EXPECT_EQ(field->leftView()->frame().size, (Size{12, 12}));
    EXPECT_EQ(field->clearButtonMode(), TextFieldViewMode::WhileEditing);
    // Initialising does not make the button; it appears when editing first begins.
    EXPECT_EQ(bar->extendedClearBtn(), nullptr);

    bar->setText("abc");
    driver.tap(*field); // editing begins: the button appears
    ASSERT_TRUE(field->isEditing());
    // A copy of the pointer, not a reference, so that the comparison near the end sets the first
    // button against whatever the bar holds by then.
    const auto button = bar->extendedClearBtn();
    ASSERT_NE(button, nullptr);
    // A square as high as the field at its right end: the field is 300 x 30, so x is 300 - 30 =
    // 270.
    EXPECT_EQ(button->frame(), (Rect{270, 0, 30, 30}));
    EXPECT_EQ(button->superview(), field);
    EXPECT_EQ(button->backgroundColor(), Color::clearColor());

    driver.tap(*button); // while editing: cleared
    EXPECT_EQ(bar->text(), "");
    EXPECT_TRUE(field->isEditing());

    // The field was just emptied, so it needs new text to show that the next tap leaves it alone.
    bar->setText("kept");
    field->resignFirstResponder();
    ASSERT_FALSE(field->isEditing());
    // Editing begins a second time here, which is the moment a second button could be made.
    driver.tap(*button); // not editing: typing starts, the text stays
    EXPECT_TRUE(field->isEditing());
    EXPECT_EQ(bar->text(), "kept");
    EXPECT_EQ(bar->extendedClearBtn(), button); // made once
    size_t buttons = 0;
    for (const auto &v : field->subviews()) buttons += v == button;
    EXPECT_EQ(buttons, 1u);
    barWriteSnapshot(driver, *bar, "search_bar");
}

} // namespace
