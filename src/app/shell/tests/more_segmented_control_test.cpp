// The channel bar alone in a window: how many buttons fit and where the More
// button goes, the layout, selection by taps and by code with the events it
// sends and the buttons it shows selected, the More popover (a pick, a
// dismissal, switching to a channel of the list), and the buttons' pictures,
// titles and fonts.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/AppClasses.h"
#include "app/shell/CVMoreSegmentedControl.h"
#include "app/shell/CVSegmentDetailMoreViewcontroller.h"
#include "platform/foundation/environment.h"
#include "platform/ui/driver.h"

using namespace platform;

namespace {

// What the bar's two events tell its target, in order: "V<index>" for value
// changed, "T<index>" for touch-up-inside, with the selected index read in
// the handler (events are synchronous).
class BarEventLog : public Object {
    PLATFORM_DECLARE_CLASS(BarEventLog)
public:
    void changed(const Value &sender) { log("V", sender); }
    void clicked(const Value &sender) { log("T", sender); }
    std::vector<std::string> events;

private:
    void log(const char *kind, const Value &sender) {
        auto bar = sender.objectAs<CVMoreSegmentedControl>();
        events.push_back(kind + std::to_string(bar ? bar->selectedSegmentIndex() : -2));
    }
};
PLATFORM_DEFINE_CLASS(BarEventLog, Object)

class SegmentedChannelBar : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Bundle::main().setBundlePath(LUMO_BUNDLE_DIR);
        lumo_app::registerClasses();
        BarEventLog::staticClass().add("changed:", &BarEventLog::changed);
        BarEventLog::staticClass().add("clicked:", &BarEventLog::clicked);
    }

    // A bar of the root controller's look in the window, width wide, with n
    // channels titled "C0", "C1", ... at their segments, each with a picture
    // pair, and laid out.
    std::shared_ptr<CVMoreSegmentedControl> makeBar(CGFloat width, int n, float segmentWidth = 92,
                                                    bool disableMore = false) {
        auto bar = std::make_shared<CVMoreSegmentedControl>(Rect{20, 600, width, 68});
        driver.window()->addSubview(bar);
        bar->setSegmentWidth(segmentWidth);
        bar->setTitleColor(Color::white(116.0f / 255.0f, 1));
        bar->setSelectedTitleColor(Color::whiteColor());
        bar->setFontSize(18);
        bar->setShowMoreArrow(false);
        bar->setArrowGap(22);
        bar->setBDisableMoreButton(disableMore);
        bar->setNumberOfSegments(n);
        bar->setClipsToBounds(true);
        bar->setAnimatedSlided(false);
        for (int c = 0; c < n; ++c)
            bar->setImage_selectedImage_withTitle_forSegmentAtIndex(normal_, selected_, "C" + std::to_string(c),
                                                                     segmentOf(*bar, c));
        bar->requestLayout();
        bar->addTarget(events_, Selector("changed:"), kControlEventValueChanged);
        bar->addTarget(events_, Selector("clicked:"), kControlEventTouchUpInside);
        driver.runUntilIdle();
        return bar;
    }
    // The segment of channel c.
    static int segmentOf(const CVMoreSegmentedControl &bar, int c) {
        return bar.hasMoreButton() && c >= bar.visibleButtonCounts() - 1 ? c + 1 : c;
    }
    static std::set<int> shownSelected(const CVMoreSegmentedControl &bar) {
        std::set<int> out;
        for (size_t i = 0; i < bar.segments().size(); ++i)
            if (bar.segments()[i]->isSelected()) out.insert(static_cast<int>(i));
        return out;
    }
    static bool popoverShowing(const CVMoreSegmentedControl &bar) {
        return bar.morePopoverController() && bar.morePopoverController()->isPopoverVisible();
    }
    void tapSegment(const CVMoreSegmentedControl &bar, int index) { driver.tap(*bar.segmentAtIndex(index)); }
    // A tap on entry r of the open More list.
    void tapEntry(const CVMoreSegmentedControl &bar, int r) {
        auto list = bar.moreList();
        ASSERT_TRUE(list && list->segmentedControl());
        driver.tap(*list->segmentedControl()->segmentAtIndex(r));
    }

    Driver driver;
    std::shared_ptr<BarEventLog> events_ = std::make_shared<BarEventLog>();
    ImagePtr normal_ = Image::named("app_bottom_movie");
    ImagePtr selected_ = Image::named("app_bottom_movie_clicked");
};

TEST_F(SegmentedChannelBar, CountsTheButtonsThatFitAndPlacesTheMoreButton) {
    struct Row {
        CGFloat width;
        float segmentWidth;
        int channels;
        bool disableMore;
        float widthAfter;
        int moreAt; // -1: none
        int visible;
        CGFloat popoverWidth; // 0: no list
    } rows[] = {
        {700, 92, 10, false, 100, 6, 7, 388},  // six channels and More; a list of four
        {700, 92, 7, false, 100, -1, 7, 0},    // they fit exactly
        {700, 92, 8, false, 100, 6, 7, 194},   // one too many: a list of two
        {700, 92, 12, false, 100, 6, 7, 388},  // a long list shows four at a time
        {700, 92, 10, true, 100, -1, 10, 0},   // the More button disabled
        {644, 92, 10, false, 92, 6, 7, 388},   // nothing left over
        {735, 92, 10, false, 105, 6, 7, 388},  // 91 left: 13 each
        {50, 92, 3, false, 92, 0, 1, 291},     // narrower than a segment: one slot
        {700, 0, 3, false, 0, 0, 1, 291},      // no segment width: one slot
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "/" + std::to_string(row.segmentWidth) + "/" +
                     std::to_string(row.channels) + (row.disableMore ? " disabled" : ""));
        auto bar = makeBar(row.width, row.channels, row.segmentWidth, row.disableMore);
        EXPECT_EQ(bar->segmentWidth(), row.widthAfter);
        EXPECT_EQ(bar->visibleButtonCounts(), row.visible);
        EXPECT_EQ(bar->numberOfSegments(), row.channels);
        EXPECT_EQ(bar->hasMoreButton(), row.moreAt >= 0);
        ASSERT_EQ(bar->segments().size(), static_cast<size_t>(row.channels + (row.moreAt >= 0 ? 1 : 0)));
        for (size_t i = 0; i < bar->segments().size(); ++i)
            EXPECT_EQ(bar->segments()[i]->bMoreButton(), static_cast<int>(i) == row.moreAt) << "segment " << i;
        // Each channel's button carries its title at the segment of the map.
        for (int c = 0; c < row.channels; ++c) {
            const int s = row.moreAt >= 0 && c >= row.moreAt ? c + 1 : c;
            EXPECT_EQ(bar->segmentAtIndex(s)->titleForState(kControlStateNormal), "C" + std::to_string(c));
            EXPECT_EQ(bar->indexOfSegmentForTitle("C" + std::to_string(c)), s < row.channels ? s : -1);
        }
        // The More list holds the channels from the More button's slot on.
        if (row.moreAt >= 0) {
            bar->setSelectedSegmentIndex(row.moreAt);
            ASSERT_TRUE(popoverShowing(*bar));
            EXPECT_EQ(bar->morePopoverController()->popoverContentSize(), (Size{row.popoverWidth, 84}));
            ASSERT_TRUE(bar->moreList());
            const auto &entries = bar->moreList()->subtitlesArray();
            ASSERT_EQ(entries.size(), static_cast<size_t>(row.channels - row.moreAt));
            for (size_t e = 0; e < entries.size(); ++e)
                EXPECT_EQ(entries[e]->titleForState(kControlStateNormal), "C" + std::to_string(row.moreAt + e));
            bar->showPopoverViewController(0);
        }
        bar->removeFromSuperview();
    }
}

TEST_F(SegmentedChannelBar, TheLastChannelThatFitsIsSwitchedToDirectly) {
    auto bar = makeBar(700, 7);
    bar->switchToSegmentIndex(6);
    EXPECT_EQ(bar->selectedSegmentIndex(), 6);
    EXPECT_EQ(shownSelected(*bar), (std::set<int>{6}));
    EXPECT_FALSE(bar->morePopoverController());
    EXPECT_EQ(events_->events, (std::vector<std::string>{"V6"}));
}

TEST_F(SegmentedChannelBar, LaysTheButtonsSideBySideInAStripThatDoesNotScroll) {
    auto bar = makeBar(700, 10);
    const auto &strip = bar->scrollView();
    ASSERT_EQ(bar->subviews().size(), 1u);
    EXPECT_EQ(bar->subviews()[0], strip);
    EXPECT_EQ(strip->frame(), (Rect{0, 0, 700, 68}));
    EXPECT_FALSE(strip->isScrollEnabled());
    EXPECT_FALSE(strip->showsHorizontalScrollIndicator());
    EXPECT_FALSE(strip->showsVerticalScrollIndicator());
    EXPECT_TRUE(strip->clipsToBounds());
    EXPECT_EQ(strip->delegate(), bar);
    EXPECT_EQ(strip->contentSize(), (Size{1000, 68}));
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(bar->segmentAtIndex(i)->frame(), (Rect{100.0f * i, 0, 100, 68})) << i;
        EXPECT_EQ(bar->segmentAtIndex(i)->superview(), strip);
    }
    // A new count replaces the buttons; the strip is emptied by the next layout.
    bar->setNumberOfSegments(3);
    EXPECT_EQ(bar->segments().size(), 3u);
    bar->requestLayout();
    EXPECT_EQ(strip->subviews().size(), 3u);
    // Arrows only with showMoreArrow and fewer visible than segments.
    bar->setLeftArrow(Image::named("app_bottom_movie"));
    bar->setRightArrow(Image::named("app_bottom_movie"));
    bar->requestLayout();
    EXPECT_FALSE(bar->leftArrowView()->superview());
    bar->setShowMoreArrow(true);
    bar->setMaxVisibleSegmnetNumber(2);
    bar->requestLayout();
    EXPECT_EQ(bar->leftArrowView()->superview(), bar);
    EXPECT_EQ(bar->frame().width(), 2 * bar->segmentWidth() + 2 * 22);
    EXPECT_EQ(strip->frame(), (Rect{22, 0, 2 * bar->segmentWidth(), 68}));
}

// ---- selection ----

struct SelectionCase {
    const char *name;
    std::function<void(SegmentedChannelBar &, CVMoreSegmentedControl &)> steps;
    int selected;
    std::set<int> shown;
    std::vector<std::string> events;
    bool popover;
};

class ChannelBarSelection : public SegmentedChannelBar {
public:
    void tapAt(CVMoreSegmentedControl &bar, int index) { tapSegment(bar, index); }
    void pick(CVMoreSegmentedControl &bar, int r) { tapEntry(bar, r); }
    void dismiss() { ASSERT_TRUE(driver.tapOutsidePopover()); }
};

TEST_F(ChannelBarSelection, EventSequencesMoveTheSelectionAndTheMarks) {
    // Ten channels: six on the strip, More at 6, the list's entries at 7 to 10.
    const SelectionCase cases[] = {
        {"strip tap", [](SegmentedChannelBar &t, CVMoreSegmentedControl &b) { static_cast<ChannelBarSelection &>(t).tapAt(b, 3); },
         3, {3}, {"V3"}, false},
        {"re-tap",
         [](SegmentedChannelBar &t, CVMoreSegmentedControl &b) {
             auto &s = static_cast<ChannelBarSelection &>(t);
             s.tapAt(b, 3);
             s.tapAt(b, 3);
         },
         3, {3}, {"V3", "T3"}, false},
        {"none again", [](SegmentedChannelBar &, CVMoreSegmentedControl &b) { b.setSelectedSegmentIndex(-1); }, -1, {}, {"T-1"},
         false},
        {"More opens the list",
         [](SegmentedChannelBar &t, CVMoreSegmentedControl &b) {
             auto &s = static_cast<ChannelBarSelection &>(t);
             s.tapAt(b, 3);
             s.tapAt(b, 6);
         },
         6, {3}, {"V3", "V6"}, true},
        {"More then pick",
         [](SegmentedChannelBar &t, CVMoreSegmentedControl &b) {
             auto &s = static_cast<ChannelBarSelection &>(t);
             s.tapAt(b, 3);
             s.tapAt(b, 6);
             s.pick(b, 1);
         },
         8, {6}, {"V3", "V6", "V8"}, false},
        {"More then dismissal",
         [](SegmentedChannelBar &t, CVMoreSegmentedControl &b) {
             auto &s = static_cast<ChannelBarSelection &>(t);
             s.tapAt(b, 3);
             s.tapAt(b, 6);
             s.dismiss();
         },
         3, {3}, {"V3", "V6"}, false},
        {"More from none then dismissal",
         [](SegmentedChannelBar &t, CVMoreSegmentedControl &b) {
             auto &s = static_cast<ChannelBarSelection &>(t);
             s.tapAt(b, 6);
             s.dismiss();
         },
         -1, {}, {"V6"}, false},
        {"a list channel, More again and a dismissal",
         [](SegmentedChannelBar &t, CVMoreSegmentedControl &b) {
             auto &s = static_cast<ChannelBarSelection &>(t);
             s.tapAt(b, 6);
             s.pick(b, 2);
             s.tapAt(b, 6);
             s.dismiss();
         },
         6, {6}, {"V6", "V9", "V6"}, false},
        {"strip tap after a list channel",
         [](SegmentedChannelBar &t, CVMoreSegmentedControl &b) {
             auto &s = static_cast<ChannelBarSelection &>(t);
             s.tapAt(b, 3);
             s.tapAt(b, 6);
             s.pick(b, 1);
             s.tapAt(b, 2);
         },
         2, {2}, {"V3", "V6", "V8", "V2"}, false},
        {"switch to a list channel from none",
         [](SegmentedChannelBar &, CVMoreSegmentedControl &b) { b.switchToSegmentIndex(8); }, 9, {6}, {"V9"}, false},
        {"switch to a list channel from strip channel 3",
         [](SegmentedChannelBar &t, CVMoreSegmentedControl &b) {
             static_cast<ChannelBarSelection &>(t).tapAt(b, 3);
             b.switchToSegmentIndex(8);
         },
         9, {6}, {"V3", "V9"}, false},
        {"switch to a strip channel", [](SegmentedChannelBar &, CVMoreSegmentedControl &b) { b.switchToSegmentIndex(4); }, 4,
         {4}, {"V4"}, false},
    };
    for (const SelectionCase &c : cases) {
        SCOPED_TRACE(c.name);
        events_->events.clear();
        auto bar = makeBar(700, 10);
        c.steps(*this, *bar);
        EXPECT_EQ(bar->selectedSegmentIndex(), c.selected);
        EXPECT_EQ(shownSelected(*bar), c.shown);
        EXPECT_EQ(events_->events, c.events);
        EXPECT_EQ(popoverShowing(*bar), c.popover);
        EXPECT_EQ(bar->bSelectedButtonInMoreView(), c.selected >= 7);
        EXPECT_EQ(bar->bMoreButton(), c.selected == 6);
        if (popoverShowing(*bar)) bar->showPopoverViewController(0);
        bar->removeFromSuperview();
    }
}

TEST_F(ChannelBarSelection, AStripChannelClearsTheListsOwnSelectionOnlyWhileItIsClosed) {
    auto bar = makeBar(700, 10);
    tapSegment(*bar, 6);
    tapEntry(*bar, 3);
    ASSERT_EQ(bar->selectedSegmentIndex(), 10);
    auto inner = bar->moreList()->segmentedControl();
    EXPECT_EQ(inner->selectedSegmentIndex(), 3);
    EXPECT_TRUE(bar->bSelectedMoreButton());
    EXPECT_EQ(bar->selectedIndexBeforeMoreButton(), -1);
    // The list's entry stays marked while it is open, also when a strip
    // channel is chosen meanwhile.
    tapSegment(*bar, 6);
    EXPECT_EQ(inner->selectedSegmentIndex(), 3);
    bar->setSelectedSegmentIndex(2);
    EXPECT_EQ(inner->selectedSegmentIndex(), 3);
    EXPECT_EQ(shownSelected(*bar), (std::set<int>{2}));
    bar->showPopoverViewController(0);
    // Closed, a change to none clears it.
    bar->setSelectedSegmentIndex(-1);
    EXPECT_EQ(inner->selectedSegmentIndex(), -1);
    EXPECT_FALSE(inner->segmentAtIndex(3)->isSelected());
    EXPECT_TRUE(shownSelected(*bar).empty());
    EXPECT_FALSE(bar->bSelectedMoreButton());
}

TEST_F(ChannelBarSelection, ThePopoverOpensAboveTheMoreButtonWithItsLook) {
    auto bar = makeBar(700, 10);
    tapSegment(*bar, 6);
    const auto &popover = bar->morePopoverController();
    ASSERT_TRUE(popover && popover->isPopoverVisible());
    EXPECT_EQ(popover->delegate().lock(), bar);
    const PopoverContainerLook &look = popover->containerLook();
    EXPECT_TRUE(look.backgroundImageName.empty());
    EXPECT_EQ(look.backgroundMargins, (EdgeInsets{13, 13, 13, 13}));
    EXPECT_EQ(look.leftBackgroundCapSize, 31);
    EXPECT_EQ(look.topBackgroundCapSize, 31);
    EXPECT_EQ(look.contentMargins, (EdgeInsets{-1, -1, -1, -2}));
    EXPECT_EQ(look.arrowMargin, 4);
    EXPECT_TRUE(look.upArrowImageName.empty() && look.downArrowImageName.empty() && look.leftArrowImageName.empty() &&
                look.rightArrowImageName.empty());
    // The bar sits at the window's bottom: the popover opens above it,
    // pointing at the More button.
    EXPECT_EQ(popover->popoverArrowDirection(), kPopoverArrowDirectionDown);
    const Rect more = driver.frameInWindow(*bar->segmentAtIndex(6));
    const Rect container = driver.frameInWindow(*popover->containerView());
    EXPECT_LE(container.maxY(), more.minY());
    EXPECT_EQ(popover->containerView()->arrowTip.x + container.minX(), more.midX());
    // The list is the popover's content, with the bar as its delegate.
    auto list = bar->moreList();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->myDelegate().lock(), bar);
    EXPECT_EQ(list->view()->superview(), popover->containerView());
    // Selecting More again closes it: touch-up-inside, no value changed.
    events_->events.clear();
    bar->setSelectedSegmentIndex(6);
    EXPECT_FALSE(popover->isPopoverVisible());
    EXPECT_EQ(events_->events, (std::vector<std::string>{"T6"}));
    // The list asking to be dismissed changes nothing.
    bar->tableViewControllerDidDismissPopover(*list);
    EXPECT_EQ(bar->selectedSegmentIndex(), 6);
    EXPECT_TRUE(bar->popoverControllerShouldDismissPopover(*popover));
}

// ---- buttons ----

TEST_F(SegmentedChannelBar, AButtonShowsItsTitleOnlyWithoutANormalPicture) {
    auto bar = makeBar(700, 10);
    auto withPicture = bar->segmentAtIndex(0);
    bar->setImage_selectedImage_withTitle_forSegmentAtIndex(nullptr, selected_, "无图", 1);
    auto withoutPicture = bar->segmentAtIndex(1);
    driver.runUntilIdle();
    EXPECT_TRUE(withPicture->titleLabel()->isHidden());
    EXPECT_FALSE(withoutPicture->titleLabel()->isHidden());
    EXPECT_EQ(withoutPicture->titleLabel()->text(), "无图");
    EXPECT_EQ(withoutPicture->titleLabel()->frame(), withoutPicture->bounds());
    EXPECT_EQ(withoutPicture->backgroundView()->frame(), withoutPicture->bounds());
    EXPECT_EQ(withoutPicture->titleLabel()->textColor(), Color::white(116.0f / 255.0f, 1));
    EXPECT_EQ(withoutPicture->highlightedTitleColor(), Color::whiteColor());

    // Selected, the title takes the font 4 points smaller.
    const Font normal = withoutPicture->normalFont();
    EXPECT_EQ(withoutPicture->selectedFont().pointSize(), normal.pointSize() - 4);
    tapSegment(*bar, 1);
    EXPECT_TRUE(withoutPicture->backgroundView()->isSelected());
    EXPECT_EQ(withoutPicture->titleLabel()->font(), withoutPicture->selectedFont());
    tapSegment(*bar, 2);
    EXPECT_FALSE(withoutPicture->backgroundView()->isSelected());
    EXPECT_EQ(withoutPicture->titleLabel()->font(), normal);
}

TEST_F(SegmentedChannelBar, TheMoreButtonHasItsOwnPicturesAndShowsNoTitle) {
    auto bar = makeBar(700, 10);
    auto more = bar->segmentAtIndex(6);
    ASSERT_TRUE(more->bMoreButton());
    EXPECT_EQ(more->backgroundImageForState(kControlStateNormal), Image::named("app_bottom_more"));
    EXPECT_EQ(more->backgroundImageForState(kControlStateSelected), Image::named("app_bottom_more_clicked"));
    EXPECT_EQ(more->titleForState(kControlStateNormal), "更多");
    EXPECT_TRUE(more->titleLabel()->isHidden());
    // Addressed itself, it keeps an empty title; without pictures it still
    // shows none.
    bar->setImage_selectedImage_withTitle_forSegmentAtIndex(nullptr, nullptr, "C6", 6);
    EXPECT_EQ(more->titleForState(kControlStateNormal), "");
    EXPECT_TRUE(more->titleLabel()->isHidden());
}

TEST_F(SegmentedChannelBar, PicturesArriveOneStateAtATime) {
    auto bar = makeBar(700, 10);
    auto b = bar->segmentAtIndex(2);
    auto fetched = Image::named("app_bottom_tv");
    auto fetchedSelected = Image::named("app_bottom_tv_clicked");
    // A new selected picture keeps the normal one, and the other way round.
    bar->setImage_selectedImage_forSegmentAtIndex(nullptr, fetchedSelected, 2);
    EXPECT_EQ(b->backgroundImageForState(kControlStateNormal), normal_);
    EXPECT_EQ(b->backgroundImageForState(kControlStateSelected), fetchedSelected);
    EXPECT_EQ(b->backgroundView()->backgroundImageForState(kControlStateHighlighted), fetchedSelected);
    bar->setImage_selectedImage_forSegmentAtIndex(fetched, nullptr, 2);
    EXPECT_EQ(b->backgroundImageForState(kControlStateNormal), fetched);
    EXPECT_EQ(b->backgroundImageForState(kControlStateSelected), fetchedSelected);
    // Outside the segments nothing changes (and nothing fails).
    for (int index : {-1, 11, 1000}) {
        bar->setImage_selectedImage_forSegmentAtIndex(fetched, fetched, index);
        bar->setImage_selectedImage_withTitle_forSegmentAtIndex(fetched, fetched, "x", index);
        EXPECT_EQ(bar->segmentAtIndex(index), nullptr);
    }
    // The button's own answers.
    EXPECT_EQ(b->titleColorForState(kControlStateNormal), std::nullopt);
    EXPECT_EQ(b->imageForState(kControlStateNormal), nullptr);
}

TEST_F(SegmentedChannelBar, ATouchOnTheBackgroundIsTheButtonsOwnTouch) {
    auto button = CVMoreSegmentedButton::create(Rect{100, 100, 92, 68});
    driver.window()->addSubview(button);
    button->addTarget(events_, Selector("clicked:"), kControlEventTouchUpInside);
    driver.tap(*button);
    // The receiver is not a bar: the log writes -2 for its index.
    EXPECT_EQ(events_->events, (std::vector<std::string>{"T-2"}));
}

} // namespace
