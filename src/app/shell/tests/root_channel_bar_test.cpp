// The real channel bar under the root controller with the demo's channels:
// a strip tap and a pick in the More list switch the main page (announced
// with that page's navigation controller), and a channel picture that
// arrives replaces the button's look.
#include <gtest/gtest.h>

#include "app/browse/ChannelViewController.h"
#include "app/shell/AppViewController.h"
#include "app/shell/CVMoreSegmentedControl.h"
#include "app/shell/CVSegmentDetailMoreViewcontroller.h"
#include "app/shell/ILMNavigationController.h"
#include "shell_recorders.h"
#include "test_support/app_launch.h"

using app_test::LaunchedSuite;
using app_test::LaunchScenario;
using platform::Value;
using platform::ViewController;

namespace {

class RootChannelBar : public LaunchedSuite {
protected:
    static void SetUpTestSuite() { launchWith(LaunchScenario{}); }
    void SetUp() override {
        LaunchedSuite::SetUp();
        ASSERT_TRUE(world().runUntilRootShows());
        root_ = world().root();
        bar_ = root_->channelTabbar();
        ASSERT_TRUE(bar_);
        driver().runUntilIdle();
        // The root controller set the bar up with the demo's channels.
        ASSERT_EQ(bar_->numberOfSegments(), 10);
        ASSERT_TRUE(bar_->hasMoreButton());
    }
    std::shared_ptr<ViewController> page(size_t channel) const {
        return std::static_pointer_cast<ViewController>(root_->channelCtrls().at(channel));
    }
    std::shared_ptr<AppViewController> root_;
    std::shared_ptr<CVMoreSegmentedControl> bar_;
};

TEST_F(RootChannelBar, TheDemosTenChannelsShowFiveButtonsAndMore) {
    ASSERT_EQ(root_->channelCtrls().size(), 10u);
    EXPECT_EQ(bar_->numberOfSegments(), 10);
    EXPECT_EQ(bar_->visibleButtonCounts(), 6);
    EXPECT_EQ(bar_->segmentWidth(), 92);
    ASSERT_TRUE(bar_->hasMoreButton());
    EXPECT_TRUE(bar_->segmentAtIndex(5)->bMoreButton());
    const auto channels = root_->channelList();
    for (int c = 0; c < 10; ++c) {
        const int s = c < 5 ? c : c + 1;
        EXPECT_EQ(bar_->segmentAtIndex(s)->titleForState(platform::kControlStateNormal), channels[c].title) << c;
    }
}

TEST_F(RootChannelBar, AStripTapAndAMorePickSwitchThePage) {
    shell_test::NotificationLog notes({"ilmvwaian"});
    world().driver().tap(*bar_->segmentAtIndex(2));
    EXPECT_EQ(root_->selectedPageCtrl(), page(2));
    ASSERT_EQ(notes.of("ilmvwaian").size(), 1u);
    EXPECT_EQ(notes.of("ilmvwaian")[0].object, std::static_pointer_cast<platform::Object>(page(2)->navigationController()));
    EXPECT_TRUE(std::dynamic_pointer_cast<ILMNavigationController>(page(2)->navigationController()));

    // More opens its list and switches nothing.
    notes.clear();
    world().driver().tap(*bar_->segmentAtIndex(5));
    ASSERT_TRUE(bar_->morePopoverController() && bar_->morePopoverController()->isPopoverVisible());
    EXPECT_EQ(root_->selectedPageCtrl(), page(2));
    EXPECT_TRUE(notes.seen().empty());
    // Entry 1 of the list is channel 6.
    auto inner = bar_->moreList()->segmentedControl();
    ASSERT_EQ(inner->numberOfSegments(), 5);
    world().driver().tap(*inner->segmentAtIndex(1));
    EXPECT_FALSE(bar_->morePopoverController()->isPopoverVisible());
    EXPECT_EQ(root_->selectedPageCtrl(), page(6));
    ASSERT_EQ(notes.of("ilmvwaian").size(), 1u);
    EXPECT_EQ(notes.of("ilmvwaian")[0].object, std::static_pointer_cast<platform::Object>(page(6)->navigationController()));
    EXPECT_TRUE(bar_->segmentAtIndex(5)->isSelected());
    EXPECT_FALSE(bar_->segmentAtIndex(2)->isSelected());

    // A tap outside after More brings the channel back, and the page stays.
    world().driver().tap(*bar_->segmentAtIndex(3));
    world().driver().tap(*bar_->segmentAtIndex(5));
    ASSERT_TRUE(world().driver().tapOutsidePopover());
    EXPECT_EQ(bar_->selectedSegmentIndex(), 3);
    EXPECT_EQ(root_->selectedPageCtrl(), page(3));

    // A channel of the list by index (a recommendation row's jump button).
    root_->swithToChannel(9);
    EXPECT_EQ(root_->selectedPageCtrl(), page(9));
    EXPECT_EQ(bar_->selectedSegmentIndex(), 10);
    EXPECT_FALSE(bar_->morePopoverController()->isPopoverVisible());
    EXPECT_FALSE(bar_->segmentAtIndex(3)->isSelected());
}

TEST_F(RootChannelBar, AChannelPictureThatArrivesReplacesTheTitle) {
    auto button = bar_->segmentAtIndex(1);
    // Without a picture the button shows its title.
    button->setBackgroundImage_forState(nullptr, platform::kControlStateNormal);
    EXPECT_FALSE(button->titleLabel()->isHidden());
    const std::string file = std::string(LUMO_BUNDLE_DIR) + "/app_bottom_tv.png";
    root_->rspChannelTitlePoster(Value(platform::Array{Value(1), Value(false), Value(0), Value(file)}));
    driver().runUntilIdle();
    ASSERT_TRUE(button->backgroundImageForState(platform::kControlStateNormal));
    EXPECT_EQ(button->backgroundImageForState(platform::kControlStateNormal)->size(), (platform::Size{92, 68}));
    EXPECT_TRUE(button->titleLabel()->isHidden());
}

} // namespace
