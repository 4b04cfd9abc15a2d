// The video advertisement page as the UI layer's form sheet, on the demo
// service's advertising page: its frame and buttons, the loading indicator
// of each load, the back button after following a link, closing during a
// load, and a load that fails.
#include "stack_world.h"

#include "app/detail/VideoAdsViewController.h"
#include "app/shell/UILayer.h"
#include "widgets/CVActivityIndicatorView.h"

namespace stack_test {

class StackAdPage : public StackSuite {
protected:
    static void SetUpTestSuite() { launchDefault(); }

    static std::string demo(const std::string &path) {
        return "http://127.0.0.1:" + std::to_string(world().fake().port()) + path;
    }
    // The page presented on url, its sheet come in.
    static std::shared_ptr<VideoAdsViewController> present(const std::string &url) {
        auto ads = std::make_shared<VideoAdsViewController>();
        ads->setUrl(url);
        world().ui()->presentModalFormSheetWith(ads, true);
        return ads;
    }
    static bool indicatorShown(const VideoAdsViewController &ads) {
        auto v = ads.browser() ? ads.browser()->viewWithTag(kCVActivityIndicatorViewTag) : nullptr;
        return v && v->superview() && !v->isHidden();
    }
    static bool waitForLoad(const VideoAdsViewController &ads) {
        return world().runUntil([&] { return !ads.browser()->isLoading(); }, 20);
    }
    static bool sheetShown() { return world().root()->presentedViewController() != nullptr; }
    static void closeSheet() {
        world().ui()->dismissModalFormSheetAnimated(false);
        driver().advance(0.5);
    }
};

TEST_F(StackAdPage, TheFramedPageLoadsWithTheIndicatorAndShowsBackOnlyAfterALinkIsFollowed) {
    auto ads = present(demo("/ad/winter"));
    ASSERT_TRUE(ads->isViewLoaded());
    EXPECT_TRUE(indicatorShown(*ads)) << "the first load starts with the view";
    ASSERT_TRUE(ads->browser() && ads->frameBKImageView() && ads->closeButton() && ads->backButton());
    EXPECT_EQ(ads->browser()->delegate(), std::static_pointer_cast<platform::Object>(ads));
    // The frame picture redrawn to the page's size; the pressed close picture.
    auto frame = ads->frameBKImageView()->image();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), ads->view()->frame().size);
    auto pressed = ads->closeButton()->imageForState(platform::kControlStateHighlighted);
    ASSERT_TRUE(pressed);
    const auto red = platform::Driver::pixelAt(*pressed, {2, 2});
    EXPECT_EQ(red.r, 0xe0);
    EXPECT_EQ(red.g, 0x48);
    EXPECT_NE(pressed, ads->closeButton()->imageForState(platform::kControlStateNormal));
    EXPECT_GT(ads->view()->layer().shadowOpacity(), 0) << "the bar shadow";
    // The first load: no back button after it. (The sheet comes in first:
    // it takes no touches while it moves.)
    EXPECT_TRUE(ads->backButton()->isHidden());
    driver().advance(0.5);
    ASSERT_TRUE(waitForLoad(*ads));
    EXPECT_FALSE(indicatorShown(*ads));
    EXPECT_TRUE(ads->backButton()->isHidden());
    EXPECT_NE(ads->browser()->document().title.find("演示广告"), std::string::npos);
    // A plain link of the page: a load that leaves a page to go back to.
    ads->browser()->followLink(demo("/help/"));
    EXPECT_TRUE(indicatorShown(*ads));
    ASSERT_TRUE(waitForLoad(*ads));
    EXPECT_FALSE(indicatorShown(*ads));
    EXPECT_FALSE(ads->backButton()->isHidden());
    writeShot("ad_page_after_link");
    // Back: the advertising page again, with nothing left to go back to.
    // (Sent without a finger's 0.1 s, so that the load has not ended yet.)
    ads->backButton()->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
    EXPECT_TRUE(indicatorShown(*ads));
    ASSERT_TRUE(waitForLoad(*ads));
    EXPECT_TRUE(ads->backButton()->isHidden());
    EXPECT_NE(ads->browser()->request().URL().find("/ad/winter"), std::string::npos);
    closeSheet();
}

TEST_F(StackAdPage, CloseDuringALoadDismissesTheFormSheet) {
    auto ads = present(demo("/ad/summer"));
    driver().advance(0.5);
    ASSERT_TRUE(sheetShown());
    ASSERT_TRUE(ads->browser()->isLoading() || waitForLoad(*ads));
    ads->browser()->followLink(demo("/help/"));
    ASSERT_TRUE(ads->browser()->isLoading());
    driver().tap(*ads->closeButton());
    driver().advance(0.5);
    EXPECT_FALSE(sheetShown());
}

TEST_F(StackAdPage, AFailedLoadHidesTheIndicatorAndShowsNoMessage) {
    // A port nobody listens on.
    auto ads = present("http://127.0.0.1:9/ad");
    ASSERT_TRUE(waitForLoad(*ads));
    EXPECT_FALSE(indicatorShown(*ads));
    EXPECT_TRUE(ads->backButton()->isHidden());
    EXPECT_FALSE(driver().alertVisible());
    closeSheet();
}

TEST_F(StackAdPage, OnlyTheLandscapeOrientationsAreAllowed) {
    VideoAdsViewController ads;
    EXPECT_FALSE(ads.shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientationPortrait));
    EXPECT_FALSE(ads.shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientationPortraitUpsideDown));
    EXPECT_TRUE(ads.shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientationLandscapeLeft));
    EXPECT_TRUE(ads.shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientationLandscapeRight));
}

} // namespace stack_test
