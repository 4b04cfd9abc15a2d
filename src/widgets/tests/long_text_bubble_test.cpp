// The long-text bubble: its views from the bundle's layout file, its place
// above or below the label inside the grid (and inside the grid's width),
// the text's alignment, the fade in / stay / fade out timeline with the
// cell's restore and the delegate, a new showing and the immediate
// dismissal, and the popover form.
#include <gtest/gtest.h>

#include "platform/gfx/text.h"
#include "platform/ui/driver.h"
#include "widget_snapshots.h"
#include "widgets/LongTextViewController.h"

using namespace platform;

namespace {

// A grid cell that counts the restores of its title picture.
class LongTextCell : public View {
    PLATFORM_DECLARE_CLASS(LongTextCell)
public:
    using View::View;
    int restores = 0;
    void titleImageRestore() { ++restores; }
};

// Declares the optional call, and counts it.
class LongTextDelegate : public Object, public LongTextViewControllerDelegate {
    PLATFORM_DECLARE_CLASS(LongTextDelegate)
public:
    int disappeared = 0;
    void longTextViewDisappear() override { ++disappeared; }
};

} // namespace

PLATFORM_DEFINE_CLASS(LongTextCell, platform::View)
PLATFORM_DEFINE_CLASS(LongTextDelegate, platform::Object)

namespace {

class LongTextBubble : public ::testing::Test {
protected:
    // 15-point text: 10 points a character (27 to a 271-point line), 18 a line.
    void SetUp() override {
        widget_tests::configureLook();
        useFixedAdvanceMetrics(10.0f / 15, 1.2f);
        static const bool once = [] {
            LongTextCell::staticClass().add<LongTextCell>("titleImageRestore", &LongTextCell::titleImageRestore);
            LongTextDelegate::staticClass().declare("longTextViewDisappear");
            return true;
        }();
        (void)once;
        grid->setContentSize({1000, 2000});
        driver.window()->addSubview(grid);
        grid->addSubview(cell);
        cell->addSubview(label);
    }
    void TearDown() override { useTypefaceMetrics(); }

    std::shared_ptr<LongTextViewController> make(const std::string &title) {
        auto c = std::make_shared<LongTextViewController>();
        c->setTitle(title);
        c->parentView = cell;
        c->m_delegate = delegate;
        return c;
    }
    bool shown(const std::shared_ptr<LongTextViewController> &c) const {
        return c->isViewLoaded() && c->view()->superview() == grid;
    }

    Driver driver;
    std::shared_ptr<ScrollView> grid = std::make_shared<ScrollView>(Rect{0, 0, 1000, 600});
    // The label sits inside its cell, away from the cell's corner.
    std::shared_ptr<LongTextCell> cell = std::make_shared<LongTextCell>(Rect{100, 300, 160, 160});
    std::shared_ptr<View> label = std::make_shared<View>(Rect{5, 130, 150, 20});
    std::shared_ptr<LongTextDelegate> delegate = std::make_shared<LongTextDelegate>();
};

TEST_F(LongTextBubble, PlainInitLoadsTheBubbleFromItsLayoutFile) {
    auto c = make("a title");
    const auto &view = c->view();
    ASSERT_NE(c->titleLabel, nullptr);
    ASSERT_NE(c->topImageView, nullptr);
    ASSERT_NE(c->middleImageView, nullptr);
    ASSERT_NE(c->bottomImageView, nullptr);
    for (const auto &piece : {c->topImageView, c->middleImageView, c->bottomImageView}) {
        EXPECT_EQ(piece->superview(), view);
        EXPECT_NE(piece->image(), nullptr);
    }
    EXPECT_EQ(c->titleLabel->text(), "a title");
    EXPECT_EQ(c->titleLabel->numberOfLines(), 0);
    EXPECT_FALSE(view->isUserInteractionEnabled()); // touches go to the grid
    EXPECT_FALSE(c->hasShowed());
    EXPECT_EQ(c->supportedInterfaceOrientations(), kInterfaceOrientationMaskLandscape);
}

TEST_F(LongTextBubble, TheBubbleSitsAboveTheLabelWhenThereIsRoomElseBelow) {
    // The label's top-left corner in the grid is (105, 430); the bubble starts
    // 10 to the right of it. One line of text is 18 high: 54 above is room.
    struct Case {
        const char *what;
        CGFloat offsetY, cellX;
        CGFloat x, y;
        CGFloat topH, middleY, bottomY, bottomH, textY;
    };
    const Case cases[] = {
        {"room above", 0, 100, 115, 376, 18, 18, 36, 23, 23},
        {"55 visible above", 375, 100, 115, 376, 18, 18, 36, 23, 23},
        {"54 visible above: below", 376, 100, 115, 450, 23, 23, 41, 18, 28},
        {"scrolled past the label", 500, 100, 115, 450, 23, 23, 41, 18, 28},
        {"near the right edge: kept inside", 0, 800, 689, 376, 18, 18, 36, 23, 23},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        grid->setContentOffset({0, k.offsetY});
        cell->setFrame({k.cellX, 300, 160, 160});
        auto c = make("short");
        c->showView_targetView(grid, label);
        ASSERT_TRUE(shown(c));
        EXPECT_TRUE(c->hasShowed());
        EXPECT_EQ(c->view()->frame(), (Rect{k.x, k.y, 311, 80})); // its size stays the file's
        EXPECT_EQ(c->topImageView->frame(), (Rect{0, 0, 311, k.topH}));
        EXPECT_EQ(c->middleImageView->frame(), (Rect{0, k.middleY, 311, 28}));
        EXPECT_EQ(c->bottomImageView->frame(), (Rect{0, k.bottomY, 311, k.bottomH}));
        EXPECT_EQ(c->titleLabel->frame(), (Rect{20, k.textY, 271, 18}));
        c->dismissLongTextViewController();
    }
}

TEST_F(LongTextBubble, OneLineIsCentredAndLongerTextWrapsLeftAligned) {
    struct Case {
        std::string title;
        CGFloat height;
        TextAlignment alignment;
    };
    const Case cases[] = {
        {std::string(27, 'x'), 18, TextAlignment::Center},
        {std::string(28, 'x'), 36, TextAlignment::Left},
        {"twelve chars twelve chars twelve", 36, TextAlignment::Left}, // wraps at a word
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.title);
        auto c = make(k.title);
        c->showView_targetView(grid, label);
        EXPECT_EQ(c->titleLabel->frame().height(), k.height);
        EXPECT_EQ(c->titleLabel->textAlignment(), k.alignment);
        EXPECT_EQ(c->titleLabel->text(), k.title);
        EXPECT_EQ(c->middleImageView->frame().height(), k.height + 10);
        EXPECT_EQ(c->view()->frame().y(), 430 - (k.height + 36));
        widget_tests::writeSnapshot("long_text_bubble_" + std::to_string(static_cast<int>(k.height)),
                                    driver.snapshot(*grid, SnapshotState::Model));
        c->dismissLongTextViewController();
    }
}

TEST_F(LongTextBubble, ItFadesInStaysTwoSecondsAndFadesOut) {
    auto c = make("short");
    c->showView_targetView(grid, label);
    EXPECT_EQ(c->view()->layer().presentationState().opacity, 0);
    driver.advance(0.5);
    EXPECT_EQ(c->view()->layer().presentationState().opacity, 1);
    driver.advance(1.9);
    EXPECT_EQ(cell->restores, 0);
    driver.advance(0.2); // 2.0 s after the fade-in
    EXPECT_EQ(cell->restores, 1);
    EXPECT_TRUE(shown(c));
    EXPECT_TRUE(c->hasShowed());
    EXPECT_EQ(delegate->disappeared, 0);
    driver.advance(0.5);
    EXPECT_FALSE(shown(c));
    EXPECT_FALSE(c->hasShowed());
    EXPECT_EQ(c->view()->alpha(), 1);
    EXPECT_EQ(delegate->disappeared, 1);
    driver.advance(10);
    EXPECT_EQ(cell->restores, 1);
    EXPECT_EQ(delegate->disappeared, 1);

    // Without a parent view or a delegate it fades out all the same.
    auto bare = std::make_shared<LongTextViewController>();
    bare->setTitle("short");
    bare->showView_targetView(grid, label);
    driver.advance(3.1);
    EXPECT_FALSE(shown(bare));
    EXPECT_FALSE(bare->hasShowed());
}

TEST_F(LongTextBubble, ANewShowingCancelsThePendingFadeOut) {
    auto c = make("short");
    c->showView_targetView(grid, label);
    driver.advance(1.5);
    c->showView_targetView(grid, label);
    driver.advance(1.5); // past the first showing's fade-out time
    EXPECT_EQ(cell->restores, 0);
    EXPECT_TRUE(shown(c));
    EXPECT_EQ(c->view()->alpha(), 1);
    driver.advance(1.1); // 2.5 s after the second showing
    EXPECT_EQ(cell->restores, 1);
    driver.advance(0.5);
    EXPECT_FALSE(shown(c));
    EXPECT_EQ(delegate->disappeared, 1);

    // A showing during the fade-in: one fade-out only, 2.5 s after the second.
    c->showView_targetView(grid, label);
    driver.advance(0.2);
    c->showView_targetView(grid, label);
    driver.advance(2.2); // the first fade-in, cut short, scheduled nothing
    EXPECT_EQ(cell->restores, 1);
    driver.advance(0.9);
    EXPECT_EQ(cell->restores, 2);
    EXPECT_EQ(delegate->disappeared, 2);
    driver.advance(10);
    EXPECT_EQ(cell->restores, 2);
    EXPECT_EQ(delegate->disappeared, 2);
}

TEST_F(LongTextBubble, DismissingRemovesItAtOnceWithoutTheDelegate) {
    // While fading in, while shown, while fading out.
    for (double after : {0.2, 1.0, 2.7}) {
        SCOPED_TRACE(after);
        auto c = make("short");
        delegate->disappeared = 0;
        c->showView_targetView(grid, label);
        driver.advance(after);
        c->dismissLongTextViewController();
        EXPECT_FALSE(shown(c));
        EXPECT_FALSE(c->hasShowed());
        EXPECT_EQ(c->view()->alpha(), 1);
        driver.advance(10);
        EXPECT_FALSE(shown(c));
        EXPECT_EQ(delegate->disappeared, 0);
    }
    EXPECT_EQ(cell->restores, 1); // only the one that had started to fade out
    make("never shown")->dismissLongTextViewController();
}

TEST_F(LongTextBubble, ThePopoverFormSizesItselfToTheTextInTheLabelsFont) {
    // 20-point text: 13.33 points a character, 20 to a line in character
    // wrap, 24 a line.
    auto c = make(std::string(30, 'x'));
    auto popover = std::make_shared<PopoverController>(std::make_shared<ViewController>());
    auto source = std::make_shared<Label>(Rect{40, 50, 100, 30});
    source->setFont(Font::systemFont(20));
    cell->addSubview(source);
    c->showView_view(popover, source);
    EXPECT_EQ(popover->popoverContentSize(), (Size{267, 48}));
    EXPECT_EQ(c->titleLabel->font().pointSize(), 20);
    EXPECT_TRUE(popover->isPopoverVisible());
    popover->dismissPopoverAnimated(false);
}

} // namespace
