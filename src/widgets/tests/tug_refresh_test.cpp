// The pull-down header, the pull-up footer and the refresh table controller,
// driven through the scroll view's pan (the finger down, so that the scroll
// view is dragging) with offsets set exactly while the finger holds, and
// with real finger drags through the controller's table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "framework/CV/CVFramework.h"
#include "platform/foundation/environment.h"
#include "platform/ui/driver.h"
#include "widget_snapshots.h"
#include "widgets/CVGifImageView.h"
#include "widgets/TugTableViewController.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// A scroll view that records its inset changes with the duration of the
// view animation each was made in (0: none). An inset change has no picture
// of its own, so the probe changes its background colour along with it; the
// view animation then shows as a running animation of the probe's layer.
class TugInsetProbe : public ScrollView {
public:
    using ScrollView::ScrollView;
    struct Change {
        EdgeInsets inset;
        double duration;
    };
    std::vector<Change> changes;
    void setContentInset(EdgeInsets inset) override {
        ScrollView::setContentInset(inset);
        double duration = 0;
        if (insideAnimation()) {
            flip_ = !flip_;
            setBackgroundColor(Color::white(flip_ ? 0.5f : 0.6f));
            for (const auto &a : runningAnimations())
                if (a.layer.get() == &layer()) duration = a.animation->duration();
        }
        changes.push_back({inset, duration});
    }

private:
    bool flip_ = false;
};

// A delegate of the header and the footer that answers only the questions
// it is set to answer, and records what it is told.
class TugRecordingDelegate : public Object, public TugRefreshTableHeaderDelegate, public TugRefreshTableFooterDelegate {
public:
    std::set<std::string> answers = {"tugRefreshTableHeaderDidTriggerRefresh:",
                                     "tugRefreshTableHeaderDataSourceIsLoading:",
                                     "tugRefreshTableFooterDidTriggerRefresh:",
                                     "tugRefreshTableFooterDataSourceIsLoading:"};
    bool loading = false;
    Date lastUpdated;
    int triggers = 0;
    // The edge's state when the delegate heard the trigger.
    std::vector<int> statesAtTrigger;

    bool respondsTo(Selector sel) const override { return answers.count(sel.name()) > 0; }
    void tugRefreshTableHeaderDidTriggerRefresh(TugRefreshTableHeaderView &h) override {
        ++triggers;
        statesAtTrigger.push_back(h.state());
    }
    bool tugRefreshTableHeaderDataSourceIsLoading(TugRefreshTableHeaderView &) override { return loading; }
    Date tugRefreshTableHeaderDataSourceLastUpdated(TugRefreshTableHeaderView &) override { return lastUpdated; }
    void tugRefreshTableFooterDidTriggerRefresh(TugRefreshTableFooterView &f) override {
        ++triggers;
        statesAtTrigger.push_back(f.state());
    }
    bool tugRefreshTableFooterDataSourceIsLoading(TugRefreshTableFooterView &) override { return loading; }
    Date tugRefreshTableFooterDataSourceLastUpdated(TugRefreshTableFooterView &) override { return lastUpdated; }
};

// The owner of a strip: forwards the scroll view's scrolls and drag ends.
class TugForwarder : public Object, public ScrollViewDelegate {
public:
    std::function<void(ScrollView &)> onScroll, onEndDrag;
    bool respondsTo(Selector sel) const override {
        return sel.name() == "scrollViewDidScroll:" || sel.name() == "scrollViewDidEndDragging:willDecelerate:";
    }
    void scrollViewDidScroll(ScrollView &s) override {
        if (onScroll) onScroll(s);
    }
    void scrollViewDidEndDragging_willDecelerate(ScrollView &s, bool) override {
        if (onEndDrag) onEndDrag(s);
    }
};

Date tugLocalDate(int year, int month, int day, int hour, int minute) {
    DateComponents c;
    c.year = year, c.month = month, c.day = day, c.hour = hour, c.minute = minute;
    return Calendar::dateFromComponents(c);
}

class TugRefresh : public ::testing::Test {
protected:
    void SetUp() override {
        widget_tests::configureLook();
        dir = fs::temp_directory_path() / ("widgets_tug_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        UserDefaults::standard().setPath((dir / "defaults.dat").string());
        driver = std::make_unique<Driver>();
        scroll = std::make_shared<TugInsetProbe>(Rect{0, 0, 400, 700});
        scroll->setContentSize({400, 1000});
        driver->window()->addSubview(scroll);
        forwarder = std::make_shared<TugForwarder>();
        scroll->setDelegate(forwarder);
        delegate = std::make_shared<TugRecordingDelegate>();
    }
    void TearDown() override {
        driver.reset();
        UserDefaults::standard().setPath("");
        CVFramework::getObj()->resetForTesting();
        fs::remove_all(dir);
    }

    // A strip in the scroll view, its owner forwarding the scroll events to it.
    template <class Strip> std::shared_ptr<Strip> addStrip(const Rect &frame, bool withDelegate) {
        auto strip = Strip::initWithFrame(frame);
        if (withDelegate) strip->setDelegate(delegate);
        scroll->addSubview(strip);
        std::weak_ptr<Strip> weak = strip;
        forwarder->onScroll = [weak](ScrollView &s) {
            if (auto held = weak.lock()) held->tugRefreshScrollViewDidScroll(s);
        };
        forwarder->onEndDrag = [weak](ScrollView &s) {
            if (auto held = weak.lock()) held->tugRefreshScrollViewDidEndDragging(s);
        };
        return strip;
    }
    std::shared_ptr<TugRefreshTableHeaderView> addHeader(bool withDelegate = true) {
        return addStrip<TugRefreshTableHeaderView>({0, -300, 400, 300}, withDelegate);
    }
    std::shared_ptr<TugRefreshTableFooterView> addFooter(bool withDelegate = true) {
        return addStrip<TugRefreshTableFooterView>({0, scroll->contentSize().height, 400, 300}, withDelegate);
    }

    // Puts a finger on the content and starts a drag (the pan begins), then
    // holds the content at offset y.
    void holdAt(CGFloat y) {
        if (!finger) {
            finger = 7;
            driver->touchDown(finger, {200, 100});
            driver->touchMove(finger, {200, 115});
            driver->touchMove(finger, {200, 120});
            ASSERT_TRUE(scroll->isDragging());
        }
        scroll->setContentOffset({0, y});
    }
    // Lifts the held finger without speed: the drag ends where it is held.
    void release() {
        driver->advance(0.2);
        driver->touchUp(finger, {200, 120});
        finger = 0;
        driver->advance(0.5); // the content springs back into its range
    }

    fs::path dir;
    std::unique_ptr<Driver> driver;
    std::shared_ptr<TugInsetProbe> scroll;
    std::shared_ptr<TugForwarder> forwarder;
    std::shared_ptr<TugRecordingDelegate> delegate;
    int finger = 0;
};

Rect tugLayerFrame(const Layer &l) { return l.frame(); }

// ---- construction ----

TEST_F(TugRefresh, StripsPlaceTheirPartsAtTheirEdge) {
    struct Case {
        const char *name;
        std::function<std::shared_ptr<TugRefreshTableEdgeView>()> make;
        Rect strip, lastUpdated, statusWithDate, statusWithoutDate, arrow, loading;
    };
    const Case cases[] = {
        {"header", [] { return TugRefreshTableHeaderView::initWithFrame(Rect{0, -300, 400, 300}); },
         {0, 215, 400, 85}, {0, 270, 400, 20}, {0, 252, 400, 20}, {0, 257, 400, 20}, {25, 244, 25, 45},
         {25, 257, 27, 27}},
        {"footer", [] { return TugRefreshTableFooterView::initWithFrame(Rect{0, 1000, 400, 300}); },
         {0, 0, 400, 85}, {0, 10, 400, 20}, {0, 28, 400, 20}, {0, 23, 400, 20}, {25, 5, 25, 45},
         {25, 13, 27, 27}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto strip = c.make();
        EXPECT_EQ(strip->autoresizingMask(), unsigned(kAutoresizingFlexibleWidth));
        EXPECT_EQ(strip->backgroundColor(), Color::rgba(192 / 255.0f, 192 / 255.0f, 192 / 255.0f, 1));
        EXPECT_EQ(strip->backgroundImageView()->frame(), c.strip);
        EXPECT_EQ(strip->lastUpdatedLabel()->frame(), c.lastUpdated);
        EXPECT_EQ(strip->statusLabel()->frame(), c.statusWithDate);
        EXPECT_EQ(tugLayerFrame(*strip->arrowImage()), c.arrow);
        ASSERT_NE(strip->loadingAni(), nullptr);
        EXPECT_NE(std::dynamic_pointer_cast<CVGifImageView>(strip->loadingAni()), nullptr);
        EXPECT_EQ(strip->loadingAni()->frame(), c.loading);
        EXPECT_TRUE(strip->loadingAni()->isHidden());
        EXPECT_TRUE(strip->loadingAni()->isAnimating());

        // The defaults and the labels' style.
        EXPECT_EQ(strip->state(), TugRefreshStateNormal);
        EXPECT_EQ(strip->statusLabel()->text(), "下拉可以刷新...");
        EXPECT_EQ(strip->strTipCanRefresh(), "松开即可刷新...");
        EXPECT_EQ(strip->strTipRefreshing(), "正在刷新...");
        EXPECT_EQ(strip->strTipUpdateHead(), "上次刷新: ");
        EXPECT_EQ(strip->fTriggerHeight(), 65);
        EXPECT_TRUE(strip->dateEnabled());
        EXPECT_EQ(strip->lastUpdatedLabel()->text(), ""); // no delegate
        EXPECT_FALSE(strip->lastUpdatedLabel()->isHidden());
        for (const auto &label : {strip->lastUpdatedLabel(), strip->statusLabel()}) {
            EXPECT_EQ(label->textColor(), Color::darkGrayColor());
            EXPECT_EQ(label->shadowColor(), Color::white(0.9f, 1));
            EXPECT_EQ(label->shadowOffset(), (Size{0, 1}));
            EXPECT_EQ(label->textAlignment(), TextAlignment::Center);
            EXPECT_EQ(label->backgroundColor(), Color::clearColor());
        }
        EXPECT_EQ(strip->lastUpdatedLabel()->font(), Font::systemFont(12));
        EXPECT_EQ(strip->statusLabel()->font(), Font::boldSystemFont(13));

        // The arrow: the configured picture, fitted by aspect.
        ASSERT_NE(strip->imgArrow(), nullptr);
        EXPECT_EQ(strip->arrowImage()->contents(), strip->imgArrow());
        EXPECT_EQ(strip->arrowImage()->contentsGravity(), ContentsGravity::ResizeAspect);
        EXPECT_EQ(strip->arrowImage()->superlayer().get(), &strip->layer());

        // Without the date line the tip moves and the line hides; a later
        // trigger height moves neither the arrow nor the gradient.
        strip->setDateEnabled(false);
        EXPECT_EQ(strip->statusLabel()->frame(), c.statusWithoutDate);
        EXPECT_TRUE(strip->lastUpdatedLabel()->isHidden());
        strip->setDateEnabled(true);
        EXPECT_EQ(strip->statusLabel()->frame(), c.statusWithDate);
        strip->setFTriggerHeight(100);
        EXPECT_EQ(tugLayerFrame(*strip->arrowImage()), c.arrow);
        EXPECT_EQ(strip->backgroundImageView()->frame(), c.strip);

        // Setters with effects.
        strip->setStrTipBeforeRefresh("pull");
        EXPECT_EQ(strip->statusLabel()->text(), "pull");
        strip->setTextColor(Color::redColor());
        EXPECT_EQ(strip->lastUpdatedLabel()->textColor(), Color::redColor());
        EXPECT_EQ(strip->statusLabel()->textColor(), Color::redColor());
        auto other = Image::named("check_down");
        strip->setImgArrow(other);
        EXPECT_EQ(strip->arrowImage()->contents(), other);
    }
}

TEST_F(TugRefresh, StripsShadeFromGreyToWhiteTowardsTheContent) {
    using Px = Image::Pixel;
    constexpr Px grey{192, 192, 192, 255}, white{255, 255, 255, 255};
    auto near = [](Px a, Px b) {
        return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2 && a.a == b.a;
    };
    // The pictures themselves: the header's is grey on top, the footer's white.
    auto headerPicture = TugRefreshTableHeaderView::createBackgroundImage({40, 85});
    auto footerPicture = TugRefreshTableFooterView::createBackgroundImage({40, 85});
    EXPECT_TRUE(near(headerPicture->pixelAt(20, 0), grey));
    EXPECT_TRUE(near(headerPicture->pixelAt(20, 84), white));
    EXPECT_TRUE(near(footerPicture->pixelAt(20, 0), white));
    EXPECT_TRUE(near(footerPicture->pixelAt(20, 84), grey));
    const Px middle = headerPicture->pixelAt(20, 42);
    EXPECT_GT(middle.r, 200);
    EXPECT_LT(middle.r, 245);

    // On screen: the header pulled into view shows its plain background above
    // the strip and white next to the content; the footer the other way.
    auto header = addHeader(false);
    header->setHidden(false);
    scroll->setContentOffset({0, -300});
    auto shot = driver->snapshot(*scroll);
    widget_tests::writeSnapshot("tug_header", driver->snapshot(*header));
    EXPECT_TRUE(near(Driver::pixelAt(*shot, {390, 100}), grey));   // above the strip
    EXPECT_TRUE(near(Driver::pixelAt(*shot, {390, 216}), grey));   // the strip's top
    EXPECT_TRUE(near(Driver::pixelAt(*shot, {390, 299}), white));  // next to the content
    header->removeFromSuperview();

    auto footer = addFooter(false);
    scroll->setContentOffset({0, 1000});
    shot = driver->snapshot(*scroll);
    widget_tests::writeSnapshot("tug_footer", driver->snapshot(*footer));
    EXPECT_TRUE(near(Driver::pixelAt(*shot, {390, 0}), white));
    EXPECT_TRUE(near(Driver::pixelAt(*shot, {390, 84}), grey));
    EXPECT_TRUE(near(Driver::pixelAt(*shot, {390, 200}), grey));
}

// ---- the header's pull ----

TEST_F(TugRefresh, HeaderWithoutDelegateArmsLoadsAndHoldsTheInset) {
    auto header = addHeader(false);
    holdAt(-66);
    EXPECT_EQ(header->state(), TugRefreshStateArmed);
    EXPECT_EQ(header->statusLabel()->text(), "松开即可刷新...");
    widget_tests::writeSnapshot("tug_header_armed", driver->snapshot());
    release();
    EXPECT_EQ(header->state(), TugRefreshStateLoading);
    EXPECT_EQ(header->statusLabel()->text(), "正在刷新...");
    EXPECT_FALSE(header->loadingAni()->isHidden());
    EXPECT_TRUE(header->arrowImage()->isHidden());
    EXPECT_EQ(scroll->contentInset().top, 60);
    EXPECT_EQ(header->lastUpdatedLabel()->text(), "");
    driver->advance(0.5);
    widget_tests::writeSnapshot("tug_header_loading", driver->snapshot());
    // The spring back rests inside the range the inset opened.
    EXPECT_EQ(scroll->contentOffset().y, -60);
}

TEST_F(TugRefresh, HeaderArmsStrictlyBeyondTheTriggerButLoadsAtIt) {
    auto header = addHeader();
    holdAt(-65);
    EXPECT_EQ(header->state(), TugRefreshStateNormal);
    scroll->changes.clear();
    release();
    EXPECT_EQ(header->state(), TugRefreshStateLoading);
    EXPECT_EQ(delegate->triggers, 1);
    // The state was loading when the delegate heard of it.
    EXPECT_EQ(delegate->statesAtTrigger, std::vector<int>{TugRefreshStateLoading});
    ASSERT_FALSE(scroll->changes.empty());
    EXPECT_EQ(scroll->changes.front().inset, (EdgeInsets{60, 0, 0, 0}));
    EXPECT_DOUBLE_EQ(scroll->changes.front().duration, 0.2);

    // A release short of the trigger starts nothing.
    auto second = std::make_shared<TugRecordingDelegate>();
    header->tugRefreshScrollViewDataSourceDidFinishedLoading(*scroll);
    driver->advance(0.5); // the probe's view animation takes no touches meanwhile
    header->setDelegate(second);
    holdAt(-64);
    release();
    EXPECT_EQ(header->state(), TugRefreshStateNormal);
    EXPECT_EQ(second->triggers, 0);
}

TEST_F(TugRefresh, ArmedAndNormalFollowTheDragOnly) {
    auto header = addHeader();
    struct Step {
        CGFloat y;
        int state;
    };
    // Armed below -65; back to normal strictly inside (-65, 0); at 0 and
    // beyond nothing turns it back.
    const Step steps[] = {{-30, TugRefreshStateNormal}, {-70, TugRefreshStateArmed}, {-65, TugRefreshStateArmed},
                          {0, TugRefreshStateArmed},    {20, TugRefreshStateArmed},  {-10, TugRefreshStateNormal},
                          {-90, TugRefreshStateArmed}};
    for (const Step &s : steps) {
        holdAt(s.y);
        EXPECT_EQ(header->state(), s.state) << "at " << s.y;
    }
    // Without the finger a scroll changes nothing.
    release();
    header->setState(TugRefreshStateNormal);
    scroll->setContentOffset({0, -100});
    EXPECT_EQ(header->state(), TugRefreshStateNormal);
    // Nor while the delegate is loading.
    delegate->loading = true;
    holdAt(-100);
    EXPECT_EQ(header->state(), TugRefreshStateNormal);
}

TEST_F(TugRefresh, ArrowTurnsInAFifthOfASecondEitherWay) {
    auto header = addHeader();
    auto &arrow = *header->arrowImage();
    const Transform3D turned = Transform3D::rotation(static_cast<CGFloat>(M_PI), 0, 0, 1);
    holdAt(-80);
    EXPECT_EQ(arrow.transform(), turned);
    driver->advance(0.09);
    const Transform3D mid = arrow.presentationState().transform;
    EXPECT_FALSE(mid.isIdentity());
    EXPECT_NE(mid, turned);
    driver->advance(0.1);
    EXPECT_EQ(arrow.presentationState().transform, turned);
    widget_tests::writeSnapshot("tug_header_arrow_turned", driver->snapshot());

    holdAt(-20); // back to normal: the arrow turns back, also in 0.18 s
    EXPECT_TRUE(arrow.transform().isIdentity());
    driver->advance(0.09);
    EXPECT_FALSE(arrow.presentationState().transform.isIdentity());
    driver->advance(0.1);
    EXPECT_TRUE(arrow.presentationState().transform.isIdentity());
    release();
}

TEST_F(TugRefresh, LoadingInsetFollowsTheOffsetUpToTheTriggerLessFive) {
    auto header = addHeader();
    holdAt(-70);
    release();
    ASSERT_EQ(header->state(), TugRefreshStateLoading);
    struct Step {
        CGFloat y, top;
    };
    // Scrolling on shrinks the inset down to 0, pulling again grows it up to 60.
    const Step steps[] = {{-40, 40}, {0, 0}, {120, 0}, {-30, 30}, {-61, 60}, {-200, 60}};
    for (const Step &s : steps) {
        scroll->setContentOffset({0, s.y});
        EXPECT_EQ(scroll->contentInset(), (EdgeInsets{s.top, 0, 0, 0})) << "at " << s.y;
        EXPECT_EQ(header->state(), TugRefreshStateLoading);
    }
}

TEST_F(TugRefresh, DragPastTheTriggerWhileLoadingLoadsAgainUnlessTheDelegateIs) {
    struct Case {
        const char *name;
        bool answersLoading;
        bool loading;
        int triggers;
    };
    const Case cases[] = {
        {"delegate idle", true, false, 2},
        {"delegate loading", true, true, 1},
        {"delegate cannot say", false, true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        delegate = std::make_shared<TugRecordingDelegate>();
        if (!c.answersLoading) delegate->answers.erase("tugRefreshTableHeaderDataSourceIsLoading:");
        auto header = addHeader();
        holdAt(-70);
        release();
        ASSERT_EQ(header->state(), TugRefreshStateLoading);
        delegate->loading = c.loading;
        scroll->changes.clear();
        holdAt(-90);
        release();
        EXPECT_EQ(delegate->triggers, c.triggers);
        EXPECT_EQ(header->state(), TugRefreshStateLoading);
        // While loading the held pull sets the inset at once; a new start
        // animates it to 60 in 0.2 s.
        const bool restarted = c.triggers == 2;
        const bool animated = std::any_of(scroll->changes.begin(), scroll->changes.end(), [](const auto &ch) {
            return ch.duration == 0.2 && ch.inset == EdgeInsets{60, 0, 0, 0};
        });
        EXPECT_EQ(animated, restarted);
        EXPECT_EQ(scroll->contentInset().top, 60);
        header->removeFromSuperview();
        scroll->setContentInset({});
        scroll->setContentOffset({0, 0});
    }
}

TEST_F(TugRefresh, ForeignTopInsetIsClearedOnlyByADrag) {
    auto header = addHeader();
    scroll->setContentInset({40, 0, 0, 0});
    scroll->setContentOffset({0, 10}); // not dragging: kept
    EXPECT_EQ(scroll->contentInset().top, 40);
    holdAt(-10);
    EXPECT_EQ(scroll->contentInset(), (EdgeInsets{}));
    release();
}

TEST_F(TugRefresh, FinishAndCodeTriggerMoveTheInsetInAThirdOfASecond) {
    auto header = addHeader();
    // From code: the delegate hears first (still normal), then loading, inset T.
    header->customTriggerLoading(*scroll);
    EXPECT_EQ(delegate->statesAtTrigger, std::vector<int>{TugRefreshStateNormal});
    EXPECT_EQ(header->state(), TugRefreshStateLoading);
    ASSERT_EQ(scroll->changes.size(), 1u);
    EXPECT_EQ(scroll->changes[0].inset, (EdgeInsets{65, 0, 0, 0}));
    EXPECT_DOUBLE_EQ(scroll->changes[0].duration, 0.3);

    // The end of the reload: the inset back to zero in 0.3 s, then normal.
    delegate->answers.insert("tugRefreshTableHeaderDataSourceLastUpdated:");
    delegate->lastUpdated = tugLocalDate(2014, 1, 9, 8, 5);
    header->tugRefreshScrollViewDataSourceDidFinishedLoading(*scroll);
    ASSERT_EQ(scroll->changes.size(), 2u);
    EXPECT_EQ(scroll->changes[1].inset, (EdgeInsets{}));
    EXPECT_DOUBLE_EQ(scroll->changes[1].duration, 0.3);
    EXPECT_EQ(header->state(), TugRefreshStateNormal);
    EXPECT_TRUE(header->loadingAni()->isHidden());
    EXPECT_FALSE(header->arrowImage()->isHidden());
    EXPECT_EQ(header->lastUpdatedLabel()->text(), "上次刷新: 2014-01-09 上午 08:05");

    // A delegate that is loading stops a trigger from code.
    delegate->loading = true;
    header->customTriggerLoading(*scroll);
    EXPECT_EQ(delegate->triggers, 1);
    EXPECT_EQ(header->state(), TugRefreshStateNormal);
}

TEST_F(TugRefresh, NormalAgainHidesTheLoadingViewAndRebuildsTheDate) {
    auto header = addHeader();
    delegate->answers.insert("tugRefreshTableHeaderDataSourceLastUpdated:");
    delegate->lastUpdated = tugLocalDate(2013, 5, 2, 15, 7);
    header->loadingAni()->setHidden(false);
    header->setState(TugRefreshStateNormal);
    EXPECT_TRUE(header->loadingAni()->isHidden());
    EXPECT_EQ(header->lastUpdatedLabel()->text(), "上次刷新: 2013-05-02 下午 03:07");
    // A value outside the three only changes the field.
    header->setState(7);
    EXPECT_EQ(header->state(), 7);
    EXPECT_EQ(header->statusLabel()->text(), "下拉可以刷新...");
}

TEST_F(TugRefresh, DateLineIsWrittenToTheDefaults) {
    auto header = addHeader();
    struct Case {
        Date date;
        const char *line;
    };
    const Case cases[] = {
        {tugLocalDate(2013, 5, 2, 15, 7), "上次刷新: 2013-05-02 下午 03:07"},
        {tugLocalDate(2013, 12, 31, 0, 30), "上次刷新: 2013-12-31 上午 12:30"},
        {tugLocalDate(2020, 2, 29, 12, 0), "上次刷新: 2020-02-29 下午 12:00"},
    };
    // Without the optional method the line is empty and nothing is stored.
    header->refreshLastUpdatedDate();
    EXPECT_EQ(header->lastUpdatedLabel()->text(), "");
    EXPECT_TRUE(UserDefaults::standard().objectForKey("TugRefreshTableView_LastRefresh").isNil());

    delegate->answers.insert("tugRefreshTableHeaderDataSourceLastUpdated:");
    for (const Case &c : cases) {
        delegate->lastUpdated = c.date;
        header->refreshLastUpdatedDate();
        EXPECT_EQ(header->lastUpdatedLabel()->text(), c.line);
        // Stored and written to the file.
        UserDefaults::standard().setObject("other", Value("x"));
        UserDefaults::standard().reload();
        EXPECT_EQ(UserDefaults::standard().stringForKey("TugRefreshTableView_LastRefresh"), c.line);
    }
    header->setStrTipUpdateHead("at ");
    header->refreshLastUpdatedDate();
    EXPECT_EQ(header->lastUpdatedLabel()->text(), "at 2020-02-29 下午 12:00");
}

// ---- the footer's pull ----

TEST_F(TugRefresh, FooterThresholdsAroundThePullingOffset) {
    auto footer = addFooter();
    ASSERT_EQ(footer->pullingOffset(*scroll), 365); // 1000 - 700 + 65
    struct Step {
        int from;
        CGFloat y;
        int to;
    };
    // Equality at P neither arms nor disarms; armed turns back only in (0, P).
    const Step steps[] = {
        {TugRefreshStateNormal, 365, TugRefreshStateNormal}, {TugRefreshStateArmed, 365, TugRefreshStateArmed},
        {TugRefreshStateNormal, 366, TugRefreshStateArmed},  {TugRefreshStateArmed, 364, TugRefreshStateNormal},
        {TugRefreshStateArmed, 0, TugRefreshStateArmed},     {TugRefreshStateArmed, -20, TugRefreshStateArmed},
    };
    for (const Step &s : steps) {
        holdAt(s.y + 1);
        footer->setState(s.from);
        holdAt(s.y);
        EXPECT_EQ(footer->state(), s.to) << "from " << s.from << " at " << s.y;
    }
    // A release exactly at P starts a refresh with the bottom inset.
    footer->setState(TugRefreshStateNormal);
    holdAt(365);
    scroll->changes.clear();
    release();
    EXPECT_EQ(footer->state(), TugRefreshStateLoading);
    EXPECT_EQ(delegate->triggers, 1);
    ASSERT_FALSE(scroll->changes.empty());
    EXPECT_EQ(scroll->changes.front().inset, (EdgeInsets{0, 0, 60, 0}));
    EXPECT_DOUBLE_EQ(scroll->changes.front().duration, 0.2);
    widget_tests::writeSnapshot("tug_footer_loading", driver->snapshot());
}

TEST_F(TugRefresh, FooterOnShortContentLoadsFromAShortPullDown) {
    scroll->setContentSize({400, 300});
    scroll->setAlwaysBounceVertical(true);
    auto footer = addFooter();
    EXPECT_EQ(footer->pullingOffset(*scroll), -335);
    holdAt(-20); // a pull downwards: still beyond P
    EXPECT_EQ(footer->state(), TugRefreshStateArmed);
    release();
    EXPECT_EQ(footer->state(), TugRefreshStateLoading);
    EXPECT_EQ(delegate->triggers, 1);
    // Every scroll while loading sets the bottom inset again.
    for (CGFloat y : {-10.0f, 30.0f, 0.0f}) {
        scroll->setContentInset({5, 0, 10, 0});
        scroll->setContentOffset({0, y});
        EXPECT_EQ(scroll->contentInset(), (EdgeInsets{0, 0, 60, 0})) << "at " << y;
    }
    // A drag ending above P starts nothing on long content.
    footer->tugRefreshScrollViewDataSourceDidFinishedLoading(*scroll);
    EXPECT_EQ(scroll->contentInset(), (EdgeInsets{}));
    driver->advance(0.5); // the probe's view animation takes no touches meanwhile
    scroll->setContentSize({400, 1000});
    holdAt(300);
    release();
    EXPECT_EQ(footer->state(), TugRefreshStateNormal);
    EXPECT_EQ(delegate->triggers, 1);
}

TEST_F(TugRefresh, FooterWithoutDelegateAndFromCode) {
    auto footer = addFooter(false);
    scroll->setContentInset({0, 0, 25, 0});
    holdAt(380);
    EXPECT_EQ(footer->state(), TugRefreshStateArmed);
    EXPECT_EQ(scroll->contentInset(), (EdgeInsets{})); // a foreign bottom inset cleared
    release();
    EXPECT_EQ(footer->state(), TugRefreshStateLoading);
    EXPECT_EQ(footer->lastUpdatedLabel()->text(), "");
    footer->tugRefreshScrollViewDataSourceDidFinishedLoading(*scroll);
    driver->advance(1);

    // From code: the delegate hears first, then the content scrolls, animated,
    // to where the loading footer shows.
    footer->setDelegate(delegate);
    scroll->setContentOffset({0, 100});
    footer->customTriggerLoading(*scroll);
    EXPECT_EQ(delegate->statesAtTrigger, std::vector<int>{TugRefreshStateNormal});
    EXPECT_EQ(footer->state(), TugRefreshStateLoading);
    EXPECT_EQ(scroll->contentOffset().y, 100);
    driver->advance(0.5);
    EXPECT_EQ(scroll->contentOffset().y, 360);

    // startAnimating plays the loading view again.
    footer->loadingAni()->stopAnimating();
    footer->startAnimating();
    EXPECT_TRUE(footer->loadingAni()->isAnimating());
}

// ---- the controller ----

class TugController : public TugRefresh {
protected:
    // A table of rows rows of 44 in the window.
    class Rows : public TugTableViewController {
    public:
        int rows = 2;
        int64_t tableView_numberOfRowsInSection(TableView &, int64_t) override { return rows; }
        std::shared_ptr<TableViewCell> tableView_cellForRowAtIndexPath(TableView &table, const IndexPath &) override {
            auto cell = table.dequeueReusableCellWithIdentifier("row");
            return cell ? cell : std::make_shared<TableViewCell>(TableViewCellStyle::Default, "row");
        }
    };
    void SetUp() override {
        TugRefresh::SetUp();
        controller = std::make_shared<Rows>();
        driver->window()->addSubview(controller->view());
        table = controller->tableView();
    }
    std::shared_ptr<Rows> controller;
    std::shared_ptr<TableView> table;
};

TEST_F(TugController, EdgesAreMadeOnceAndPlacedAroundTheRows) {
    EXPECT_FALSE(controller->isRefreshing());
    EXPECT_EQ(controller->updateHeaderView(), nullptr);
    controller->setRefreshFooterEnabled(false); // absent: nothing
    controller->setRefreshHeaderEnabled(true);
    controller->setRefreshHeaderEnabled(true);
    controller->setRefreshFooterEnabled(true);
    auto header = controller->updateHeaderView();
    auto footer = controller->updateFooterView();
    ASSERT_NE(header, nullptr);
    ASSERT_NE(footer, nullptr);
    EXPECT_EQ(driver->viewsKindOf(TugRefreshTableHeaderView::staticClass()).size(), 1u);
    EXPECT_EQ(header->frame(), (Rect{0, -768, 1024, 768}));
    EXPECT_EQ(footer->frame(), (Rect{0, 768, 1024, 768}));
    EXPECT_EQ(header->superview(), table);
    EXPECT_EQ(header->delegate(), controller);
    EXPECT_EQ(footer->delegate(), controller);
    // The controller answers "now": the date line is built at once.
    EXPECT_NE(header->lastUpdatedLabel()->text().find("上次刷新: "), std::string::npos);

    controller->rows = 10;
    controller->reloadTableView();
    EXPECT_EQ(footer->frame(), (Rect{0, 440, 1024, 768}));
    widget_tests::writeSnapshot("tug_controller", driver->snapshot());

    controller->setRefreshHeaderEnabled(false);
    EXPECT_EQ(controller->updateHeaderView(), nullptr);
    EXPECT_EQ(header->superview(), nullptr);
    EXPECT_EQ(header->delegate(), nullptr);
    EXPECT_TRUE(controller->shouldAutorotateToInterfaceOrientation(InterfaceOrientationLandscapeLeft));
    EXPECT_FALSE(controller->shouldAutorotateToInterfaceOrientation(InterfaceOrientationPortrait));
}

TEST_F(TugController, FingerDragPastBothThresholdsStartsOnlyTheHeader) {
    controller->setRefreshHeaderEnabled(true);
    controller->setRefreshFooterEnabled(true);
    controller->reloadTableView();
    auto header = controller->updateHeaderView();
    auto footer = controller->updateFooterView();
    ASSERT_LT(footer->pullingOffset(*table), -65); // 88 rows of content in 768
    // A real finger drag down by 200 pt, held still, then lifted.
    driver->drag({512, 200}, {512, 400}, 0.3, 10, false);
    ASSERT_LE(table->contentOffset().y, -65);
    EXPECT_EQ(header->state(), TugRefreshStateArmed);
    driver->advance(0.2);
    driver->touchUp(1000, {512, 400});
    EXPECT_TRUE(controller->isRefreshing());
    EXPECT_EQ(header->state(), TugRefreshStateLoading);
    // The footer armed too on the way (beyond its negative P), but found its
    // delegate loading when the drag ended.
    EXPECT_EQ(footer->state(), TugRefreshStateArmed);
    EXPECT_EQ(table->contentInset(), (EdgeInsets{60, 0, 0, 0}));
    driver->advance(1);
    widget_tests::writeSnapshot("tug_controller_loading", driver->snapshot());

    // Nothing is forwarded while refreshing: a drag up past the footer's
    // threshold starts nothing, and the header's inset stays.
    driver->drag({512, 600}, {512, 100}, 0.3, 10, true);
    driver->advance(2);
    EXPECT_EQ(footer->state(), TugRefreshStateArmed);
    EXPECT_EQ(table->contentInset(), (EdgeInsets{60, 0, 0, 0}));

    controller->notifyRefreshFinished();
    EXPECT_FALSE(controller->isRefreshing());
    EXPECT_EQ(header->state(), TugRefreshStateNormal);
    EXPECT_EQ(footer->state(), TugRefreshStateNormal);
    EXPECT_EQ(table->contentInset(), (EdgeInsets{}));
}

TEST_F(TugController, FinishWhileIdleStillResetsBothEdges) {
    controller->setRefreshHeaderEnabled(true);
    controller->setRefreshFooterEnabled(true);
    auto header = controller->updateHeaderView();
    auto footer = controller->updateFooterView();
    header->setState(TugRefreshStateArmed);
    footer->setState(TugRefreshStateLoading);
    table->setContentInset({20, 0, 30, 0});
    driver->setDate(tugLocalDate(2013, 5, 2, 15, 7));
    controller->notifyRefreshFinished();
    EXPECT_EQ(table->contentInset(), (EdgeInsets{}));
    EXPECT_EQ(header->state(), TugRefreshStateNormal);
    EXPECT_EQ(footer->state(), TugRefreshStateNormal);
    EXPECT_EQ(header->lastUpdatedLabel()->text(), "上次刷新: 2013-05-02 下午 03:07");
    EXPECT_EQ(footer->lastUpdatedLabel()->text(), "上次刷新: 2013-05-02 下午 03:07");

    // A hidden header hears no scroll: the footer still does.
    header->setHidden(true);
    table->setContentInset({0, 0, 0, 0});
    driver->drag({512, 200}, {512, 400}, 0.3, 10, false);
    EXPECT_EQ(header->state(), TugRefreshStateNormal);
    EXPECT_EQ(footer->state(), TugRefreshStateArmed); // short content: beyond P
    driver->advance(0.2);
    driver->touchUp(1000, {512, 400});
    EXPECT_EQ(footer->state(), TugRefreshStateLoading);
    EXPECT_TRUE(controller->isRefreshing());
}

} // namespace
