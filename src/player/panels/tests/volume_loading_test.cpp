// The volume sliders' geometry and pictures, the loading views' life (fade,
// time-out, frozen superview) and layout, and the side panel's models.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/gfx/text.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/driver.h"
#include "platform/ui/window.h"
#include "player/panels/LumoActivityIndicatorView.h"
#include "player/panels/LumoBundleImage.h"
#include "player/panels/LumoMovieData.h"
#include "player/panels/LumoVolumeSlider.h"
#include "player/screen/LumoPlayerClasses.h"

using namespace platform;

namespace volume_loading_test {

// The bundle path and the classes are set before the window is shown, and so before any slider or
// loading view of a test is built.
struct VolumeSliderTest : ::testing::Test {
    Driver driver;
    void SetUp() override {
        Bundle::main().setBundlePath(LUMO_BUNDLE_DIR);
        lumo_player_ui::registerClasses();
        driver.window()->makeKeyAndVisible();
    }
    // The thumb's centre in the window for a value.
    Point thumbCentre(Slider &s, float value) {
        // Asks the slider itself for the track and then for the thumb on it, so the point follows
        // the class's own geometry. Converting to the window takes in any turn of the view, which
        // coordinates within the bounds would hide.
        const Rect b = s.bounds();
        const Rect t = s.thumbRectForBounds(b, s.trackRectForBounds(b), value);
        return s.convertPointTo({t.origin.x + t.size.width / 2, t.origin.y + t.size.height / 2}, nullptr);
    }
};

// Notes when each time-out arrived and can run a test's own checks from inside the call, while the
// view is still in the state the delegate sees.
struct Recorder : LumoActivityIndicatorDelegate {
    std::vector<double> at;
    std::function<void(LumoActivityIndicatorView &)> check;
    // Set by advanceTo after each step, so a call during a step is noted with the time at which
    // that step began, up to 0.5 s early.
    double now = 0;
    void activityIndicator_loadingTimeout(LumoActivityIndicatorView &v, double timeout) override {
        at.push_back(now);
        EXPECT_DOUBLE_EQ(timeout, v.timeout());
        if (check) check(v);
    }
};

} // namespace volume_loading_test

using namespace volume_loading_test;

// ---- volume sliders ----

TEST_F(VolumeSliderTest, TheUprightSliderHasItsMinimumAtTheBottom) {
    // The frame is given lying, 200 x 40. The class stands it up, as the last check of the test
    // shows.
    auto s = std::make_shared<LumoVolumeSlider>(Rect{100, 300, 200, 40});
    driver.window()->addSubview(s);
    driver.runUntilIdle();
    const Point low = thumbCentre(*s, 0), high = thumbCentre(*s, 1);
    // Window y grows downwards, so the minimum has the larger y. The margin of 100 makes sure that
    // the thumb really travels along the long side.
    EXPECT_GT(low.y, high.y + 100); // the minimum end lies lower on screen
    EXPECT_NEAR(low.x, high.x, 1);  // on one vertical line
    const Rect f = s->frame();
    EXPECT_GT(f.size.height, f.size.width); // upright
}

TEST_F(VolumeSliderTest, AfterLayoutImageViewsAreNineAndEightPointsHigh) {
    // Both classes must follow the same height rules; only the thumb's offset at the end differs.
    for (bool upright : {true, false}) {
        SCOPED_TRACE(upright ? "LumoVolumeSlider" : "LumoVolumeSliderH");
        std::shared_ptr<Slider> s;
        if (upright) s = std::make_shared<LumoVolumeSlider>(Rect{0, 0, 200, 40});
        else s = std::make_shared<LumoVolumeSliderH>(Rect{0, 0, 200, 40});
        driver.window()->addSubview(s);
        // Image views and plain views at two depths, under both kinds of parent. Heights change by
        // depth and kind: directly inside, image views become 9 and plain views keep theirs; one
        // level down, image views become 8 and plain views 9. Origins and widths stay, so a
        // picture of 30 x 25 ends as 30 x 9.
        auto picture = std::make_shared<ImageView>(Rect{5, 5, 30, 25});
        auto pictureInPicture = std::make_shared<ImageView>(Rect{1, 2, 10, 20});
        auto plainInPicture = std::make_shared<View>(Rect{1, 2, 10, 20});
        picture->addSubview(pictureInPicture);
        picture->addSubview(plainInPicture);
        auto plain = std::make_shared<View>(Rect{40, 3, 30, 30});
        auto pictureInPlain = std::make_shared<ImageView>(Rect{3, 4, 12, 20});
        auto plainInPlain = std::make_shared<View>(Rect{3, 4, 12, 20});
        plain->addSubview(pictureInPlain);
        plain->addSubview(plainInPlain);
        s->addSubview(picture);
        s->addSubview(plain);
        // The layout has to be marked as due, or layoutIfNeeded may find nothing to do.
        s->setNeedsLayout();
        s->layoutIfNeeded();
        const struct {
            const char *what;
            std::shared_ptr<View> view;
            Rect frame;
        } rows[] = {
            {"picture", picture, {5, 5, 30, 9}},
            {"picture in picture", pictureInPicture, {1, 2, 10, 8}},
            {"plain in picture", plainInPicture, {1, 2, 10, 9}},
            {"plain", plain, {40, 3, 30, 30}},
            {"picture in plain", pictureInPlain, {3, 4, 12, 8}},
            {"plain in plain", plainInPlain, {3, 4, 12, 9}},
        };
        for (const auto &r : rows) {
            SCOPED_TRACE(r.what);
            EXPECT_EQ(r.view->frame(), r.frame);
        }
        // The slider's own track pictures are image views directly inside.
        int tracks = 0;
        for (const auto &v : s->subviews())
            if (v->isKindOf(ImageView::staticClass()) && v != picture) {
                EXPECT_EQ(v->frame().size.height, 9);
                ++tracks;
            }
        // Without this the loop above could pass by finding no track picture at all.
        EXPECT_GE(tracks, 2);
        EXPECT_EQ(s->maximumValueImageRectForBounds(s->bounds()), (Rect{2, 0, 40, 8}));
        EXPECT_EQ(s->thumbRectForBounds(s->bounds(), s->trackRectForBounds(s->bounds()), 0.5f).origin.y,
                  upright ? 15 : 16);
        // The next round uses the same window, which should hold one slider at a time.
        s->removeFromSuperview();
    }
}

TEST_F(VolumeSliderTest, TheFlatSliderShowsTheHoverThumbWhilePressed) {
    auto s = std::make_shared<LumoVolumeSliderH>(Rect{100, 100, 200, 40});
    driver.window()->addSubview(s);
    driver.runUntilIdle();
    auto normal = s->thumbImageForState(kControlStateNormal), hover = s->thumbImageForState(kControlStateHighlighted);
    ASSERT_TRUE(normal && hover);
    // Two different pictures are needed, or the checks during the press couldn't tell them apart.
    EXPECT_NE(normal, hover);
    EXPECT_TRUE(s->minimumTrackImageForState(kControlStateNormal)->isResizable());
    EXPECT_EQ(s->minimumTrackImageForState(kControlStateNormal)->leftCapWidth(), 6);
    EXPECT_EQ(s->currentThumbImage(), normal);
    const Point thumb = thumbCentre(*s, s->value());
    // Pressed at the thumb's centre, since a touch elsewhere on the track need not take hold of
    // the thumb.
    driver.touchDown(1, thumb);
    EXPECT_EQ(s->currentThumbImage(), hover);
    driver.touchUp(1, thumb);
    EXPECT_EQ(s->currentThumbImage(), normal);
}

// ---- loading views ----

namespace volume_loading_test {

// The host is the superview that a frozen loading view blocks. Each test has its own clock, which
// starts at 0 together with the recorder's.
struct LoadingViewTest : VolumeSliderTest {
    std::shared_ptr<View> host = std::make_shared<View>(Rect{0, 0, 400, 300});
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    double clock = 0;
    void SetUp() override {
        VolumeSliderTest::SetUp();
        driver.window()->addSubview(host);
    }
    // Goes to an absolute time, in steps of at most 0.5 s so that the recorder's time stays that
    // close. The 1e-9 keeps a rounding remainder from causing one more tiny step.
    void advanceTo(double t) {
        while (clock < t - 1e-9) {
            const double step = std::min(0.5, t - clock);
            driver.advance(step);
            clock += step;
            recorder->now = clock;
        }
    }
    // Puts the view into the host without starting it, so a test can still set frozen, alpha or
    // transitions first.
    std::shared_ptr<LumoActivityIndicatorView> shown(double timeout) {
        auto v = std::make_shared<LumoActivityIndicatorView>(Rect{0, 0, 110, 111}, recorder, timeout, "unused");
        host->addSubview(v);
        return v;
    }
};

} // namespace volume_loading_test

TEST_F(LoadingViewTest, APlainViewIsTheDefaultSizeWithItsLabelCentred) {
    auto v = std::make_shared<LumoActivityIndicatorView>();
    EXPECT_EQ(v->frame(), (Rect{0, 0, 110, 111}));
    // Half of 110 and half of 111, the odd height giving the .5.
    EXPECT_EQ(v->progressLabel()->center(), (Point{55, 55.5f}));
    EXPECT_EQ(v->style(), 1);
    EXPECT_FLOAT_EQ(v->backgroundRadius(), 10);
    EXPECT_TRUE(v->transitionEnabled());
    // The spinner doesn't exist until start, which is why the style can still be chosen below.
    EXPECT_FALSE(v->loadingView());
    // start makes the style's spinner: 1 the large white one, else grey.
    const struct {
        int style;
        float side;
    } rows[] = {{1, 37}, {2, 20}, {0, 20}};
    for (const auto &r : rows) {
        auto w = std::make_shared<LumoActivityIndicatorView>();
        host->addSubview(w);
        w->setStyle(r.style);
        w->start();
        auto spinner = std::dynamic_pointer_cast<ActivityIndicatorView>(w->loadingView());
        ASSERT_TRUE(spinner);
        EXPECT_TRUE(spinner->isAnimating());
        EXPECT_EQ(spinner->frame().size.width, r.side);
        EXPECT_EQ(spinner->center(), (Point{55, 55.5f}));
        // The last subview is the topmost one.
        EXPECT_EQ(w->subviews().back(), spinner); // above the background and the label
    }
}

TEST_F(LoadingViewTest, TheTimeOutRunsAFullPeriodFromTheLastStart) {
    auto v = shown(30);
    v->start();
    advanceTo(20);
    // The second start replaces the first period instead of adding to it. The call is due at 20 +
    // 30 = 50 and must not come at 30.
    v->start();
    advanceTo(49.5);
    EXPECT_TRUE(recorder->at.empty());
    advanceTo(50.5);
    ASSERT_EQ(recorder->at.size(), 1u);
    // The recorder may note the beginning of the step in which the call came, hence the tolerance
    // of one step.
    EXPECT_NEAR(recorder->at[0], 50, 0.5);
    advanceTo(52);
    EXPECT_FALSE(v->superview()); // it stopped itself
    // Still one: the view's own stop doesn't set off another call.
    EXPECT_EQ(recorder->at.size(), 1u);
}

TEST_F(LoadingViewTest, NoTimeOutOrAStopBeforeItCallsNobody) {
    // A time-out of 0 means none, so this view is still there after 100 s.
    auto never = shown(0);
    never->start();
    auto stopped = shown(5);
    stopped->start();
    // Stopped 2 s before its time-out of 5 s, which must then not fire at all.
    advanceTo(3);
    stopped->stop();
    advanceTo(100);
    EXPECT_TRUE(recorder->at.empty());
    EXPECT_TRUE(never->superview());
    EXPECT_FALSE(stopped->superview());
}

TEST_F(LoadingViewTest, TheTimeOutCallsTheDelegateAfterTheFadeBeganWithTouchesBack) {
    auto v = shown(2);
    v->setFrozen(true);
    v->start();
    EXPECT_FALSE(host->isUserInteractionEnabled());
    // Shows that the checks in the lambda ran; if the delegate weren't called, they would be
    // skipped unnoticed.
    bool checked = false;
    recorder->check = [&](LumoActivityIndicatorView &seen) {
        checked = true;
        EXPECT_EQ(&seen, v.get());
        EXPECT_TRUE(host->isUserInteractionEnabled());
        EXPECT_TRUE(seen.superview()); // fading, removed when the fade ends
        // Already disarmed during the call, so the time-out can't come a second time for the same
        // start.
        EXPECT_FALSE(seen.timeoutArmed());
    };
    advanceTo(2.5);
    EXPECT_TRUE(checked);
    advanceTo(3);
    EXPECT_FALSE(v->superview());
    EXPECT_FLOAT_EQ(v->alpha(), 1); // back for the next start
}

TEST_F(LoadingViewTest, WithoutTransitionsItShowsAsItIsAndGoesAtOnce) {
    auto v = shown(0);
    v->setTransitionEnabled(false);
    // With transitions on, start would fade the view in; here the half-transparent value has to
    // survive it.
    v->setAlpha(0.5f);
    v->start();
    advanceTo(1);
    EXPECT_FLOAT_EQ(v->alpha(), 0.5f);
    v->stop();
    // Checked without advancing the clock, so there can't have been a fade in between.
    EXPECT_FALSE(v->superview());
}

TEST_F(LoadingViewTest, UnfreezingGivesTheTouchesBackAtOnce) {
    auto v = shown(0);
    v->setFrozen(true);
    v->start();
    EXPECT_FALSE(host->isUserInteractionEnabled());
    // The view is neither stopped nor removed here; clearing the flag alone must free the
    // superview.
    v->setFrozen(false);
    EXPECT_TRUE(host->isUserInteractionEnabled());
}

TEST_F(LoadingViewTest, TheSecondFormCentresSpinnerAndTextTogether) {
    // Fixed text widths make the sums below exact: at size 20 a character takes 0.5 x 20 = 10
    // points, so eight take 80.
    useFixedAdvanceMetrics(0.5f, 1.25f);
    auto v = std::make_shared<LumoActivityIndicatorView2>(Rect{0, 0, 200, 40},
                                                          std::weak_ptr<LumoActivityIndicatorDelegate>(), 0);
    host->addSubview(v);
    v->setFont(Font::systemFont(20)); // 10 points a character
    // Before the spinner exists it counts as 0 points wide.
    v->updateActivityViewText("abcdefgh");
    // With no spinner this is 60 + 3 = 63, the 3 being half of the gap of 6 between spinner and
    // text.
    EXPECT_FLOAT_EQ(v->progressLabel()->frame().origin.x, (200 - 80) / 2.0f + 3);
    v->start();
    ASSERT_EQ(v->loadingView()->frame().size.width, 37);
    EXPECT_EQ(v->progressLabel()->textAlignment(), TextAlignment::Left);
    v->updateActivityViewText("abcdefgh");
    // Spinner 37, gap 6 and text 80 make 123, so the group begins at (200 - 123) / 2 = 38.5 and
    // the text at 38.5 + 37 + 6 = 81.5.
    EXPECT_FLOAT_EQ(v->loadingView()->frame().origin.x, 38.5f);
    EXPECT_FLOAT_EQ(v->progressLabel()->frame().origin.x, 81.5f);
    EXPECT_EQ(v->getTitle(), "abcdefgh");
    EXPECT_FLOAT_EQ(v->loadingView()->center().y, 20);
    // The metrics are a global setting, put back so that later tests measure text with the
    // typeface again.
    useTypefaceMetrics();
}

// ---- models ----

TEST(PlayerModels, FreshTitleAndEpisodeAndTheActionAddress) {
    LumoMovieData m;
    // A fresh title has these texts present but empty, while the date is absent; code that tests
    // has_value sees the difference.
    for (const auto *text : {&m.name, &m.breif, &m.longBreif, &m.thumbnailPath}) {
        ASSERT_TRUE(text->has_value());
        EXPECT_EQ(**text, "");
    }
    EXPECT_FALSE(m.date.has_value());
    EXPECT_FALSE(m.actionUrl().has_value()); // no detail address either
    EXPECT_EQ(m.movieId, 0);
    EXPECT_FALSE(m.reqThumbnail);
    // An absent and an empty action address both fall back to the detail address, and any other
    // action address wins. Without a detail address the action stands alone.
    const struct {
        std::optional<std::string> action, detail, read;
    } rows[] = {
        {std::string(), std::string("/detail/1001"), std::string("/detail/1001")},
        {std::nullopt, std::string("/detail/1001"), std::string("/detail/1001")},
        {std::string("/play/7"), std::string("/detail/1001"), std::string("/play/7")},
        {std::string("/play/7"), std::nullopt, std::string("/play/7")},
    };
    for (const auto &r : rows) {
        m.setActionUrl(r.action);
        m.detailUrl = r.detail;
        EXPECT_EQ(m.actionUrl(), r.read);
        // The fallback is worked out at each read. Were it stored, the next detail address would
        // be hidden behind the old one.
        EXPECT_EQ(m.storedActionUrl(), r.action); // the read changes nothing
    }
    LumoEpisodeData e;
    // Absent, unlike the name of a fresh title, which is an empty text.
    EXPECT_FALSE(e.title.has_value());
    EXPECT_EQ(e.fileSize, 0u);
    EXPECT_FALSE(e.downloaded);
}
