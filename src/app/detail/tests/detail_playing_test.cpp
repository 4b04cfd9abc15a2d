// The one detail page case whose embedded player decodes the demo media
// (served by the demo service): the header's download and share buttons
// take no touches until the player has begun playing, and take them after.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>

#include "app/account/Weibo/WeiBoViewController.h"
#include "app/detail/EpisodeViewController.h"
#include "detail_world.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/button.h"

using namespace detail_test;
using platform::Value;

namespace {

class DetailPlaying : public DetailSuite {
protected:
    static void SetUpTestSuite() {
        setenv("ALSOFT_DRIVERS", "null", 1);
        app_test::LaunchScenario s;
        s.serviceArgs = {"--media", LUMO_DEMO_MEDIA_DIR};
        launchForChannels(s);
    }
    void SetUp() override {
        DetailSuite::SetUp();
        begun_ = 0;
        token_ = platform::NotificationCenter::defaultCenter().addObserver(
            "LMPlayerVideoDidBeginPlayingNotification", [this](const std::string &, const Value &) { ++begun_; });
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(token_);
        world().fake().release("/media/3001/");
        DetailSuite::TearDown();
        world().fake().reset();
    }
    int begun_ = 0;
    int token_ = -1;
};

TEST_F(DetailPlaying, TheHeaderButtonsTakeTouchesOnceTheEmbeddedPlayerPlays) {
    // The film's media is held at the service until the page has been
    // looked at, then served whole.
    Json::Value held(Json::objectValue);
    held["hold"] = true;
    held["rate"] = 100000000;
    ASSERT_TRUE(world().fake().knob("/media/3001/", held));
    auto page = open(3001, 1);
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([&] { return !page->displayLevelArray().empty(); }));
    ASSERT_TRUE(waitFor([] { return !world().fake().requests("/media/3001/").empty(); }));
    settle();
    auto &driver = world().driver();
    {
        SCOPED_TRACE("the player loading: both buttons inert");
        EXPECT_EQ(begun_, 0);
        EXPECT_FALSE(page->shareButton->isUserInteractionEnabled());
        EXPECT_FALSE(page->downloadButton->isUserInteractionEnabled());
        driver.tap(*page->shareButton);
        driver.tap(*page->downloadButton);
        settle();
        EXPECT_FALSE(page->weiboShareController());
        EXPECT_FALSE(page->downloadController());
        EXPECT_TRUE(reportsWith({"ipad_click", "share_button", "3001"}).empty());
    }
    ASSERT_TRUE(world().fake().release("/media/3001/"));
    ASSERT_TRUE(waitFor([&] { return begun_ > 0; }, 40)) << "the embedded player never began playing";
    settle();
    {
        SCOPED_TRACE("the player playing: a tap reaches each button's action");
        EXPECT_TRUE(page->shareButton->isUserInteractionEnabled());
        EXPECT_TRUE(page->downloadButton->isUserInteractionEnabled());
        driver.tap(*page->shareButton);
        settle();
        auto share = page->weiboShareController();
        ASSERT_TRUE(share);
        EXPECT_EQ(share->movieTitle(), "三段旅程");
        EXPECT_TRUE(waitForReport({"ipad_click", "share_button", "3001"}));
        share->cancelClicked(Value());
        settle();
        // Three videos: the download button flips to the episode chooser.
        driver.tap(*page->downloadButton);
        advance(0.6);
        auto chooser = page->downloadController();
        ASSERT_TRUE(chooser);
        chooser->returnButtonClick(Value());
        advance(0.6);
    }
}

} // namespace
