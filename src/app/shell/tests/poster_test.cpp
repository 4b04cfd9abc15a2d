// The launch poster without the logic: the advertisement's 15 positions,
// deletion times, showing and counting, taps by state and action, the report
// pairs (as the demo service logs their requests), and the poster's end
// pending while the advertisement's page is open. The hand-over happens once
// per process: this suite runs in a process of its own.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/AppClasses.h"
#include "app/browse/LMRcmmdViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/CVWebViewController.h"
#include "app/shell/NSDate+Extension.h"
#include "app/shell/PosterViewController.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVFramework.h"
#include "logic/LMProtoCenter.h"
#include "platform/foundation/date.h"
#include "platform/foundation/environment.h"
#include "platform/media/media_driver.h"
#include "platform/ui/application.h"
#include "platform/ui/driver.h"
#include "shell_recorders.h"
#include "test_support/catalogue_fake.h"

namespace fs = std::filesystem;
using platform::Array;
using platform::Value;
using platform::ViewController;

namespace {

class PosterOnItsOwn : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "lumo_poster_XXXXXX").string();
        if (mkdtemp(pattern.data())) root_ = pattern;
        platform::AppFolders::setRoot(root_);
        platform::AppFolders::create();
        platform::UserDefaults::standard().setPath("");
        platform::Bundle::main().setBundlePath(LUMO_BUNDLE_DIR);
        serviceUp_ = service_.start("", {});
    }
    static void TearDownTestSuite() {
        service_.stop();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void SetUp() override {
        ASSERT_FALSE(root_.empty());
        ASSERT_TRUE(serviceUp_) << "the demo catalogue service did not start";
        ASSERT_TRUE(service_.reset());
        driver_ = std::make_unique<platform::Driver>();
        media_ = std::make_unique<platform::MediaDriver>(*driver_);
        lumo_app::registerClasses();
        delegate_ = std::make_shared<AppDelegate>();
        delegate_->configCVFramework(); // the centre, the services, the loading animations' names
        platform::Application::sharedApplication()->setDelegate(delegate_);
        player_ = std::make_shared<shell_test::RecordingPlayerLayer>();
        delegate_->setObjPlayerLayer(player_);
        ui_ = UILayer::create();
        delegate_->setObjUILayer(ui_);
        driver_->useWindow(ui_->window());
    }
    void TearDown() override {
        driver_->runUntilIdle();
        platform::Application::sharedApplication()->setDelegate(nullptr);
        delegate_.reset();
        ui_.reset();
        media_.reset();
        driver_.reset();
        CVFramework::getObj()->resetForTesting();
    }

    // A picture file of its own for an advertisement.
    static std::string picture(const std::string &name) {
        const std::string path = root_ + "/" + name + ".png";
        fs::copy_file(std::string(LUMO_BUNDLE_DIR) + "/check_down.png", path, fs::copy_options::overwrite_existing);
        return path;
    }
    std::string address(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(service_.port()) + path; }
    // The logic's 15 positions; the report addresses name the case. Provider
    // 0 sends the measurement reports through the plain queue too, so both
    // of a pair arrive in order.
    Value ad(int action, const std::string &target, const std::string &path, const std::string &deletion,
             const std::string &tag = "t", int provider = 0) const {
        return Value(Array{Value(action), Value(target), Value("广告" + tag), Value(provider),
                           Value(address("/report/show_" + tag)), Value(address("/report/click_" + tag)),
                           Value(address("/report/other_show_" + tag)), Value(path), Value(address("/report/end_" + tag)),
                           Value(address("/report/end_link_" + tag)), Value(address("/report/monitor_" + tag)), Value(3),
                           Value(true), Value(1800), Value(deletion)});
    }
    // The report requests logged so far, in order, by their path's first part.
    std::vector<std::string> reports() {
        std::vector<std::string> out;
        // (A plain report carries the client's information after its address.)
        for (const auto &r : service_.requests("/report/")) out.push_back(r.path.substr(0, r.path.find_first_of("?&")));
        return out;
    }
    bool reportsArrive(size_t n) {
        return driver_->runUntilIdle(), [&] {
            for (int i = 0; i < 200 && reports().size() < n; ++i) {
                platform::RunLoop::main().runOnce(std::chrono::milliseconds(10));
                driver_->runUntilIdle();
            }
            return reports().size() >= n;
        }();
    }
    static std::string msFromNow(double seconds) {
        return std::to_string(static_cast<int64_t>((platform::Date::now().timeIntervalSince1970() + seconds) * 1000));
    }

    static inline std::string root_;
    static inline catalogue_test::CatalogueFake service_;
    static inline bool serviceUp_ = false;
    std::unique_ptr<platform::Driver> driver_;
    std::unique_ptr<platform::MediaDriver> media_;
    std::shared_ptr<AppDelegate> delegate_;
    std::shared_ptr<shell_test::RecordingPlayerLayer> player_;
    std::shared_ptr<UILayer> ui_;
};

TEST_F(PosterOnItsOwn, AnAdvertisementIsReadByItsFifteenPositions) {
    const Value a = ad(2, "http://x/ad", "/p.png", "1893456000000", "m", 3);
    auto info = LaunchAdInfo::fromArray(a);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->action(), 2);
    EXPECT_EQ(info->actionUrl(), std::optional<std::string>("http://x/ad"));
    EXPECT_EQ(info->name(), std::optional<std::string>("广告m"));
    EXPECT_EQ(info->sdkProvider(), 3);
    EXPECT_EQ(info->adsReportUrl(), address("/report/show_m"));
    EXPECT_EQ(info->adsOtherClickReportUrl(), address("/report/click_m"));
    EXPECT_EQ(info->adsOtherReportUrl(), address("/report/other_show_m"));
    EXPECT_EQ(info->thumbnailPath(), std::optional<std::string>("/p.png"));
    EXPECT_EQ(info->adsEndPvUrl(), address("/report/end_m"));
    EXPECT_EQ(info->adsEndLinkUrl(), address("/report/end_link_m"));
    EXPECT_EQ(info->thirdClickMonitorUrl(), address("/report/monitor_m"));
    EXPECT_EQ(info->adsHoldSeconds(), 3);
    EXPECT_TRUE(info->bAdsShowAdsInterval());
    EXPECT_EQ(info->adsShowInternal(), 1800);
    EXPECT_EQ(info->adsMaterialDelTime(), std::optional<std::string>("1893456000000"));
    // Fourteen or sixteen positions are no advertisement.
    Array shorter = a.arrayValue(), longer = a.arrayValue();
    shorter.pop_back();
    longer.push_back(Value(1));
    EXPECT_FALSE(LaunchAdInfo::fromArray(Value(shorter)));
    EXPECT_FALSE(LaunchAdInfo::fromArray(Value(longer)));

    // A short answer keeps the record loaded before.
    auto poster = PosterViewController::create();
    const std::string path = picture("kept");
    poster->loadLaunchAds(ad(1, "http://x", path, msFromNow(3600)));
    auto before = poster->launchAdInfo();
    EXPECT_FALSE(poster->loadLaunchAds(Value(shorter)));
    EXPECT_EQ(poster->launchAdInfo(), before);
}

TEST_F(PosterOnItsOwn, APictureIsDeletedWhenItsTimeHasPassedOrItHasNoneAndStillShownThatOnce) {
    struct Case {
        std::string name, deletion;
        bool kept;
    } cases[] = {
        {"future", msFromNow(3600), true},
        // A time beyond 32 bits: 1 January 2030.
        {"far", "1893456000000", true},
        {"past", msFromNow(-1), false},
        {"none", "", false},
        {"garbled", "soon", false},
    };
    auto poster = PosterViewController::create();
    for (const Case &c : cases) {
        const std::string path = picture(c.name);
        auto image = poster->loadLaunchAds(ad(1, "http://x", path, c.deletion));
        EXPECT_TRUE(image) << c.name << ": returned the once it loads";
        EXPECT_TRUE(poster->hasGotRealAds());
        EXPECT_EQ(fs::exists(path), c.kept) << c.name;
        EXPECT_EQ(poster->adsDictionary().count(path), c.kept ? 1u : 0u) << c.name;
    }
    // A stored time stands when a later answer brings none.
    const std::string path = picture("future");
    EXPECT_TRUE(poster->loadLaunchAds(ad(1, "http://x", path, "")));
    EXPECT_TRUE(fs::exists(path));
    // The stored times outlive the controller.
    poster.reset();
    const Value stored = platform::UserDefaults::standard().objectForKey(kLaunchAdsIndexKey);
    EXPECT_EQ(stored["" + root_ + "/far.png"].stringValue(), "1893456000000");
    EXPECT_TRUE(stored[root_ + "/past.png"].isNil());
    auto again = PosterViewController::create();
    EXPECT_EQ(again->adsDictionary().count(root_ + "/future.png"), 1u);
}

TEST_F(PosterOnItsOwn, AnAdvertisementThatMayStayIsShownCountedPerDayAndReported) {
    platform::UserDefaults::standard().removeObject(kLaunchAdsShowCountsKey);
    auto poster = PosterViewController::create();
    const auto &view = poster->view();
    ASSERT_TRUE(view && poster->ivPoster());
    // No loading picture: "Default-Landscape" and the white animation in
    // place of the placeholder view.
    ASSERT_TRUE(poster->ivPoster()->image());
    EXPECT_EQ(poster->ivPoster()->image()->size(), (platform::Size{1024, 768}));
    ASSERT_TRUE(poster->loadingAnimation());
    EXPECT_EQ(poster->loadingAnimation()->frame(), poster->ivLoadingAni()->frame());
    EXPECT_EQ(poster->loadingAnimation()->superview(), view);
    EXPECT_FALSE(poster->ivLoadingAni()->superview());

    poster->rspGotLaunchPosterAds(ad(1, "http://x", picture("shown"), msFromNow(3600), "s", 0));
    ASSERT_TRUE(poster->ivPoster()->image());
    EXPECT_EQ(poster->ivPoster()->image()->size(), (platform::Size{24, 24}));
    EXPECT_EQ(poster->adsCurrentShowCounts(), 1);
    // The show pair: the plain report, then the measurement one.
    ASSERT_TRUE(reportsArrive(2));
    EXPECT_EQ(reports(), (std::vector<std::string>{"/report/show_s", "/report/other_show_s"}));

    // An expired one is not shown, counted or reported; nil changes nothing.
    auto shown = poster->ivPoster()->image();
    poster->rspGotLaunchPosterAds(ad(1, "http://x", picture("gone"), msFromNow(-5), "g"));
    poster->rspGotLaunchPosterAds(Value());
    EXPECT_EQ(poster->ivPoster()->image(), shown);
    EXPECT_EQ(poster->adsCurrentShowCounts(), 1);

    // Today's count is read back by the next poster, the same day only.
    poster.reset();
    EXPECT_EQ(PosterViewController::create()->adsCurrentShowCounts(), 1);
    driver_->setDate(platform::Date::now().addingTimeInterval(86400));
    auto tomorrow = PosterViewController::create();
    EXPECT_EQ(tomorrow->adsCurrentShowCounts(), 0);
    EXPECT_EQ(tomorrow->adsShowCountsDictionary().size(), 1u); // yesterday's entry stays
    driver_->setDate(platform::Date::now().addingTimeInterval(-86400));
}

TEST_F(PosterOnItsOwn, ATapActsOnlyWhenEndedAndByTheAdvertisementsAction) {
    auto poster = PosterViewController::create();
    ui_->window()->setRootViewController(poster);
    const std::string port = std::to_string(service_.port());
    struct Case {
        int action;
        std::string target;     // as the service gives it
        std::string opened;     // the address acted on
        bool clicked;
    } cases[] = {
        {1, "  127.0.0.1:" + port + "/ad/winter\n", "http://127.0.0.1:" + port + "/ad/winter", true},
        {2, "https://example.org/spring", "https://example.org/spring", true},
        {3, "http://example.org/x", "http://example.org/x", true},
        {4, "http://127.0.0.1:" + port + "/media/titles/1001_1.mp4", "http://127.0.0.1:" + port + "/media/titles/1001_1.mp4", true},
        {7, "http://example.org/other", "", false},
        {1, " \t\n", "", false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "action " << c.action << " '" << c.target << "'");
        const std::string tag = std::to_string(++n);
        ASSERT_TRUE(poster->loadLaunchAds(ad(c.action, c.target, picture("tap" + tag), msFromNow(3600), tag)));
        auto tap = poster->ivPoster()->gestureRecognizers().at(0);
        ASSERT_EQ(poster->ivPoster()->gestureRecognizers().size(), 1u) << "one recogniser however often loaded";
        EXPECT_TRUE(poster->ivPoster()->isUserInteractionEnabled());
        auto app = platform::Application::sharedApplication();
        const size_t opened = app->openedURLs().size();
        player_->calls.clear();
        // A tap still in progress does nothing.
        for (auto state : {platform::GestureState::Began, platform::GestureState::Changed, platform::GestureState::Cancelled})
            tap->simulate(state);
        EXPECT_FALSE(poster->presentedViewController());
        EXPECT_EQ(app->openedURLs().size(), opened);
        EXPECT_TRUE(player_->calls.empty());
        tap->simulate(platform::GestureState::Ended);
        auto page = std::dynamic_pointer_cast<CVWebViewController>(poster->presentedViewController());
        EXPECT_EQ(static_cast<bool>(page), c.action == 1 && c.clicked);
        if (page) {
            EXPECT_EQ(page->rootURL(), c.opened);
            EXPECT_EQ(page->title(), "广告" + tag);
            EXPECT_TRUE(page->needLoading());
            EXPECT_EQ(page->topBarStyle(), 2);
            EXPECT_FALSE(page->canGoBack());
            EXPECT_EQ(page->parentDelegate(), std::static_pointer_cast<ViewController>(poster));
            EXPECT_EQ(poster->launchAdCtrl(), page);
            EXPECT_TRUE(poster->launchAdShowing());
            page->exit(); // the page closes through its parent delegate
            EXPECT_FALSE(poster->presentedViewController());
            EXPECT_FALSE(poster->launchAdShowing());
        }
        const bool leaves = c.clicked && (c.action == 2 || c.action == 3);
        EXPECT_EQ(app->openedURLs().size(), opened + (leaves ? 1 : 0));
        if (leaves) EXPECT_EQ(app->openedURLs().back(), c.opened);
        if (c.clicked && c.action == 4) {
            ASSERT_EQ(player_->calls.size(), 1u);
            EXPECT_EQ(player_->calls[0], "play " + Value(Array{Value(5), Value(c.opened), Value("广告" + tag)}).description());
            EXPECT_TRUE(poster->launchAdShowing());
            poster->dismissModalViewControllerAnimated(true); // the player closes its video so
        } else {
            EXPECT_TRUE(player_->calls.empty());
        }
        // The click pair, once.
        if (c.clicked) {
            ASSERT_TRUE(reportsArrive(2));
            EXPECT_EQ(reports(), (std::vector<std::string>{"/report/click_" + tag, "/report/monitor_" + tag}));
        } else {
            driver_->runUntilIdle();
            EXPECT_TRUE(reports().empty());
        }
        ASSERT_TRUE(service_.reset());
    }
}

TEST_F(PosterOnItsOwn, AnEndWhileThePageIsOpenWaitsForItsDismissalAndHandsOverOnce) {
    ui_->appUIBegin();
    auto poster = ui_->ctrlPoster();
    ASSERT_TRUE(poster);
    auto app = ui_->ctrlApp();
    ASSERT_TRUE(poster->loadLaunchAds(ad(1, "http://127.0.0.1:9/a", picture("end"), msFromNow(3600), "e")));
    poster->ivPoster()->gestureRecognizers().at(0)->simulate(platform::GestureState::Ended);
    auto page = std::dynamic_pointer_cast<CVWebViewController>(poster->presentedViewController());
    ASSERT_TRUE(page);
    ASSERT_TRUE(reportsArrive(2)); // the click pair
    ASSERT_TRUE(service_.reset());

    // The end signal changes nothing while the page is open; reports wait too.
    poster->endShowingPoster(Value(true));
    EXPECT_FALSE(PosterViewController::ended());
    EXPECT_FALSE(app->rcmmdCtrl());
    EXPECT_TRUE(poster->isEndShowingPoster());
    poster->reportLaunchAds(1);
    poster->reportLaunchAds(0);

    // The page's dismissal hands over: the root controller, faded in.
    page->exit();
    EXPECT_TRUE(PosterViewController::ended());
    auto pages = app->rcmmdCtrl();
    ASSERT_TRUE(pages);
    EXPECT_EQ(ui_->window()->rootViewController(), std::static_pointer_cast<ViewController>(app));
    EXPECT_EQ(ui_->currentViewCtrl(), std::static_pointer_cast<ViewController>(app));
    EXPECT_TRUE(ui_->window()->layer().animationForKey("CVFade"));
    EXPECT_FALSE(poster->ivPoster() && poster->ivPoster()->image());

    // A second end signal runs neither the pages' creation nor the switch.
    ui_->window()->layer().removeAllAnimations();
    poster->endShowingPoster(Value(true));
    EXPECT_EQ(app->rcmmdCtrl(), pages);
    EXPECT_FALSE(ui_->window()->layer().animationForKey("CVFade"));
    // No show or click report while the end was pending; the UI layer's
    // removal of the poster after the page's dismissal sends the end pair once.
    ASSERT_TRUE(reportsArrive(2));
    EXPECT_EQ(reports(), (std::vector<std::string>{"/report/end_e", "/report/end_link_e"}));
    EXPECT_FALSE(ui_->ctrlPoster());
    ASSERT_TRUE(service_.reset());

    // Another poster that showed an advertisement sends the end pair when it ends.
    auto other = PosterViewController::create();
    ASSERT_TRUE(other->loadLaunchAds(ad(1, "http://127.0.0.1:9/b", picture("other"), msFromNow(3600), "o")));
    other->endShowingPoster(Value(false));
    ASSERT_TRUE(reportsArrive(2));
    EXPECT_EQ(reports(), (std::vector<std::string>{"/report/end_o", "/report/end_link_o"}));
    EXPECT_EQ(app->rcmmdCtrl(), pages);
}

TEST_F(PosterOnItsOwn, TheReactivationChecksUseAFixedFiveSecondsAndHalfAnHour) {
    auto poster = PosterViewController::create();
    EXPECT_FALSE(poster->canShowBigPoster(true)); // no advertisement
    Array interval = ad(1, "http://x", picture("again"), msFromNow(3600)).arrayValue();
    interval[12] = Value(false);
    poster->loadLaunchAds(Value(interval));
    EXPECT_FALSE(poster->canShowBigPoster(true)); // may not show again
    poster->loadLaunchAds(ad(1, "http://x", picture("again"), msFromNow(3600)));
    EXPECT_TRUE(poster->canShowBigPoster(true));
    EXPECT_EQ(poster->holdSeconds(), 3);
    EXPECT_FALSE(poster->canShowBigPoster(true)); // within 5 s of the last showing
    driver_->advance(5.5);
    EXPECT_TRUE(poster->canShowBigPoster(true));

    const double now = platform::Date::now().timeIntervalSince1970();
    ui_->setLastEnterBackgroundTime(now - 1799);
    EXPECT_FALSE(poster->isBeyondLastLaunchAdsTime());
    ui_->setLastEnterBackgroundTime(now - 1800);
    EXPECT_TRUE(poster->isBeyondLastLaunchAdsTime());
    EXPECT_NEAR(PosterViewController::timeIntervalSinceReferenceDate(), now - 978307200.0, 1.0);
}

} // namespace
