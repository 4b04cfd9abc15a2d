// The loading indicator and the view helpers that show it: the box's size
// from its text, the label's and the middle view's places, one indicator per
// host, the scroll host's visible middle, the time-out, unfreezing on hide,
// touches, the box's drawing, and a show while the last one fades out.
#include <gtest/gtest.h>

#include <vector>

#include "platform/foundation/run_loop.h"
#include "platform/gfx/text.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/driver.h"
#include "platform/ui/scroll_view.h"
#include "widget_snapshots.h"
#include "widgets/UIView+CVUI.h"

using namespace platform;

namespace {

// Records the time-outs it is told of.
struct LoadingTimeoutRecorder : CVActivityIndicatorDelegate {
    std::vector<std::pair<CVActivityIndicatorView *, double>> calls;
    void activityIndicator_loadingTimeout(CVActivityIndicatorView &indicator, double timeout) override {
        calls.emplace_back(&indicator, timeout);
    }
};

// A view that counts the touches that reach it.
class LoadingTouchCounter : public View {
public:
    using View::View;
    int began = 0;
    void touchesBegan(const TouchSet &touches, Event *event) override {
        ++began;
        View::touchesBegan(touches, event);
    }
};

class LoadingIndicator : public ::testing::Test {
protected:
    // The framework's configuration as launched: 13-point text.
    void SetUp() override { widget_tests::configureLook(); }

    Driver driver;
    // 600 x 400 at (100, 100), white, over a window-wide touch counter.
    std::shared_ptr<LoadingTouchCounter> under = [this] {
        auto v = std::make_shared<LoadingTouchCounter>(Rect{0, 0, 1024, 768});
        driver.window()->addSubview(v);
        return v;
    }();
    std::shared_ptr<LoadingTouchCounter> host = [this] {
        auto v = std::make_shared<LoadingTouchCounter>(Rect{100, 100, 600, 400});
        v->setBackgroundColor(Color::whiteColor());
        under->addSubview(v);
        return v;
    }();

    std::shared_ptr<CVActivityIndicatorView> tagged() const {
        return std::dynamic_pointer_cast<CVActivityIndicatorView>(host->viewWithTag(kCVActivityIndicatorViewTag));
    }
    bool inHost(const std::shared_ptr<CVActivityIndicatorView> &v) const { return v && v->superview() == host; }
};

// With 13-point text, every character 10 points wide and a line 17 high.
class LoadingIndicatorText : public LoadingIndicator {
protected:
    void SetUp() override {
        LoadingIndicator::SetUp();
        useFixedAdvanceMetrics(10.0f / 13, 1.25f);
    }
    void TearDown() override { useTypefaceMetrics(); }
};

TEST_F(LoadingIndicatorText, TheBoxIsSizedByItsTextAndTheLabelAndSpinnerSitInIt) {
    // The main screen's shorter side is 768: the box is at most 728 wide.
    struct Case {
        const char *what;
        std::string text;
        CGFloat width;      // of the box
        Rect label;         // nothing when there is no text
        CGFloat spinnerY;   // the spinner's centre
    };
    const Case cases[] = {
        {"no text", "", 100, Rect{}, 50},
        {"60 pt", std::string(6, 'x'), 100, {0, 71, 100, 17}, 41.5f},
        {"80 pt", std::string(8, 'x'), 100, {0, 71, 100, 17}, 41.5f},
        {"90 pt", std::string(9, 'x'), 110, {0, 71, 110, 17}, 41.5f},
        {"700 pt", std::string(70, 'x'), 720, {0, 71, 720, 17}, 41.5f},
        {"710 pt: capped, label inset 5 and 15", std::string(71, 'x'), 728, {5, 71, 708, 17}, 41.5f},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        auto indicator = cv_showLoadingViewWithText(host.get(), k.text);
        ASSERT_TRUE(inHost(indicator));
        EXPECT_EQ(indicator->tag(), kCVActivityIndicatorViewTag);
        EXPECT_EQ(indicator->bounds().size, (Size{k.width, 100}));
        EXPECT_EQ(indicator->center(), (Point{300, 200})); // the host's middle
        EXPECT_FLOAT_EQ(indicator->backgroundAlpha(), 0.5f);
        EXPECT_EQ(indicator->style(), 1);

        auto spinner = std::dynamic_pointer_cast<ActivityIndicatorView>(indicator->loadingView());
        ASSERT_NE(spinner, nullptr);
        EXPECT_EQ(spinner->style(), ActivityIndicatorStyle::WhiteLarge);
        EXPECT_TRUE(spinner->isAnimating());
        EXPECT_EQ(spinner->center(), (Point{k.width / 2, k.spinnerY}));
        const auto &label = indicator->textLabel();
        if (k.text.empty()) {
            EXPECT_EQ(label->superview(), nullptr);
            EXPECT_EQ(indicator->subviews(), (std::vector<ViewPtr>{spinner}));
        } else {
            EXPECT_EQ(indicator->subviews(), (std::vector<ViewPtr>{label, spinner})); // the label below the spinner
            EXPECT_EQ(label->frame(), k.label);
            EXPECT_EQ(label->text(), k.text);
            EXPECT_EQ(label->font().pointSize(), 13);
            EXPECT_EQ(label->textColor(), Color::whiteColor());
            EXPECT_EQ(label->textAlignment(), TextAlignment::Center);
        }
        cv_hideLoadingView(host.get());
        driver.advance(0.3);
        EXPECT_EQ(indicator->superview(), nullptr);
    }
}

TEST_F(LoadingIndicatorText, TheLabelFollowsTheTextOnlyWhenANewMiddleViewIsSet) {
    auto indicator = cv_showLoadingViewWithText(host.get(), "loading");
    indicator->setText(std::string(71, 'x'));
    EXPECT_EQ(indicator->textLabel()->text(), "loading");
    auto middle = std::make_shared<View>(Rect{0, 0, 20, 20});
    indicator->setLoadingView(middle);
    EXPECT_EQ(indicator->textLabel()->text(), std::string(71, 'x'));
    EXPECT_EQ(indicator->textLabel()->frame(), (Rect{5, 71, 80, 17})); // wide: 5 in, 20 narrower than the box
    EXPECT_EQ(indicator->subviews().size(), 2u);                       // the old spinner is gone
    EXPECT_EQ(middle->center(), (Point{50, 41.5f}));

    indicator->setText("");
    indicator->setLoadingView(nullptr); // no middle view: no label either
    EXPECT_TRUE(indicator->subviews().empty());
    EXPECT_EQ(indicator->loadingView(), nullptr);
}

TEST_F(LoadingIndicator, ANewIndicatorHasItsDefaultsAndAStyleTwoSpinnerIsGrey) {
    auto indicator = std::make_shared<CVActivityIndicatorView>();
    EXPECT_EQ(indicator->frame(), Rect{});
    EXPECT_EQ(indicator->style(), 1);
    EXPECT_EQ(indicator->backgroundRadius(), 10);
    EXPECT_FLOAT_EQ(indicator->backgroundAlpha(), 0.5f);
    EXPECT_EQ(indicator->timeout(), 0);
    EXPECT_TRUE(indicator->transitionEnabled());
    EXPECT_FALSE(indicator->frozen());
    EXPECT_EQ(indicator->loadingView(), nullptr);
    EXPECT_EQ(indicator->backgroundColor(), Color::clearColor());
    EXPECT_EQ(indicator->textLabel()->superview(), nullptr);
    EXPECT_EQ(indicator->textLabel()->font().pointSize(), 13);
    EXPECT_EQ(indicator->tag(), 0);

    indicator->setStyle(2);
    indicator->setFrame({0, 0, 100, 100});
    host->addSubview(indicator);
    indicator->start();
    auto spinner = std::dynamic_pointer_cast<ActivityIndicatorView>(indicator->loadingView());
    ASSERT_NE(spinner, nullptr);
    EXPECT_EQ(spinner->style(), ActivityIndicatorStyle::Gray);
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_EQ(indicator->timer(), nullptr);
    EXPECT_TRUE(host->isUserInteractionEnabled()); // start alone freezes nothing

    // A middle view of the caller's is kept and not made a spinner.
    auto own = std::make_shared<View>(Rect{0, 0, 30, 30});
    auto other = std::make_shared<CVActivityIndicatorView>();
    other->setFrame({0, 0, 100, 100});
    other->setLoadingView(own);
    other->start();
    EXPECT_EQ(other->loadingView(), own);
}

TEST_F(LoadingIndicator, AHostShowsOneIndicatorAndASecondShowChangesNothing) {
    auto first = std::make_shared<LoadingTimeoutRecorder>();
    auto second = std::make_shared<LoadingTimeoutRecorder>();
    auto indicator = cv_showLoadingViewWithTarget(host.get(), first, 5);
    ASSERT_TRUE(inHost(indicator));

    // Every form finds it, also from a host's descendant that carries it.
    EXPECT_EQ(cv_showLoadingViewWithTarget(host.get(), second, 1, "text"), indicator);
    EXPECT_EQ(cv_showLoadingViewWithTarget(host.get(), second, 1), indicator);
    EXPECT_EQ(cv_showLoadingViewWithText(host.get(), "text"), indicator);
    EXPECT_EQ(cv_showLoadingView(host.get()), indicator);
    auto inner = std::make_shared<View>(Rect{0, 0, 10, 10});
    host->addSubview(inner);
    auto moved = indicator;
    inner->addSubview(moved); // the indicator inside a subview of the host
    EXPECT_EQ(cv_showLoadingView(host.get()), indicator);
    host->addSubview(moved);

    int count = 0;
    for (const auto &v : host->subviews()) count += v->isKindOf(CVActivityIndicatorView::staticClass());
    EXPECT_EQ(count, 1);
    EXPECT_EQ(indicator->timeout(), 5);
    EXPECT_TRUE(indicator->text().empty());
    EXPECT_EQ(indicator->bounds().size, (Size{100, 100}));

    driver.advance(5);
    ASSERT_EQ(first->calls.size(), 1u); // the first call's target and time-out hold
    EXPECT_EQ(first->calls[0].second, 5);
    EXPECT_TRUE(second->calls.empty());
}

TEST_F(LoadingIndicator, AScrollHostShowsItInTheMiddleOfWhatIsVisible) {
    auto scroll = std::make_shared<ScrollView>(Rect{0, 0, 600, 400});
    scroll->setContentSize({600, 2000});
    under->addSubview(scroll);
    scroll->setContentOffset({0, 500});
    auto indicator = cv_showLoadingView(scroll.get());
    EXPECT_EQ(indicator->frame(), (Rect{250, 650, 100, 100}));
    EXPECT_EQ(driver.frameInWindow(*indicator), (Rect{250, 150, 100, 100}));

    // A plain view with a moved bounds origin is not a scroll view: not moved.
    host->setBounds({0, 500, 600, 400});
    EXPECT_EQ(cv_showLoadingView(host.get())->frame(), (Rect{250, 150, 100, 100}));
}

TEST_F(LoadingIndicator, TheTimeOutStopsItAndThenTellsTheTarget) {
    struct Case {
        double timeout;
        bool fires;
    };
    for (const Case &k : {Case{0, false}, Case{-1, false}, Case{15, true}}) {
        SCOPED_TRACE(k.timeout);
        auto target = std::make_shared<LoadingTimeoutRecorder>();
        auto indicator = cv_showLoadingViewWithTarget(host.get(), target, k.timeout);
        EXPECT_EQ(indicator->timer() != nullptr, k.fires);
        driver.advance(14.9);
        EXPECT_TRUE(target->calls.empty());
        EXPECT_FALSE(host->isUserInteractionEnabled());
        driver.advance(0.2);
        if (!k.fires) {
            driver.advance(1000);
            EXPECT_TRUE(target->calls.empty());
            EXPECT_TRUE(inHost(indicator));
            cv_hideLoadingView(host.get());
            driver.advance(0.3);
            continue;
        }
        ASSERT_EQ(target->calls.size(), 1u);
        EXPECT_EQ(target->calls[0].first, indicator.get());
        EXPECT_EQ(target->calls[0].second, 15);
        EXPECT_TRUE(host->isUserInteractionEnabled()); // stopped before the target hears
        EXPECT_EQ(indicator->timer(), nullptr);
        driver.advance(0.2);
        EXPECT_EQ(indicator->superview(), nullptr);
    }

    // Hidden before its time: the target hears nothing.
    auto target = std::make_shared<LoadingTimeoutRecorder>();
    cv_showLoadingViewWithTarget(host.get(), target, 2);
    driver.advance(1);
    cv_hideLoadingView(host.get());
    driver.advance(5);
    EXPECT_TRUE(target->calls.empty());
    // A target that went away before the time-out is not called.
    auto gone = std::make_shared<LoadingTimeoutRecorder>();
    auto indicator = cv_showLoadingViewWithTarget(host.get(), gone, 2);
    gone.reset();
    driver.advance(2);
    EXPECT_TRUE(host->isUserInteractionEnabled());
    driver.advance(0.3);
    EXPECT_EQ(indicator->superview(), nullptr);
}

TEST_F(LoadingIndicator, AnArmedIndicatorGoesWithItsTimerOnceTheLoopLetsGoOfIt) {
    // A host that goes while its indicator's time-out is armed (a page
    // popped while it loads): the loop's timer holds the indicator until it
    // fires; when the loop lets go of the timer unfired, as at the process's
    // end, nothing may keep the two alive.
    std::weak_ptr<CVActivityIndicatorView> weak;
    {
        auto page = std::make_shared<LoadingTouchCounter>(Rect{0, 0, 300, 300});
        under->addSubview(page);
        auto indicator = cv_showLoadingViewWithTarget(page.get(), {}, 30);
        ASSERT_TRUE(indicator->timer());
        weak = indicator;
        page->removeFromSuperview();
    }
    EXPECT_FALSE(weak.expired());
    platform::RunLoop::current().cancelAllTimers();
    EXPECT_TRUE(weak.expired());
}

TEST_F(LoadingIndicator, HidingGivesTheHostItsTouchesAtOnceAndFadesOut) {
    auto indicator = cv_showLoadingView(host.get());
    EXPECT_FLOAT_EQ(indicator->layer().presentationState().opacity, 0);
    driver.advance(0.15);
    EXPECT_GT(indicator->layer().presentationState().opacity, 0.1f);
    driver.advance(0.15);
    EXPECT_EQ(indicator->alpha(), 1);
    EXPECT_FALSE(host->isUserInteractionEnabled());

    cv_hideLoadingView(host.get());
    EXPECT_TRUE(host->isUserInteractionEnabled());
    EXPECT_TRUE(inHost(indicator)); // still fading
    EXPECT_EQ(tagged(), nullptr);
    driver.advance(0.28);
    EXPECT_TRUE(inHost(indicator));
    driver.advance(0.02);
    EXPECT_EQ(indicator->superview(), nullptr);
    EXPECT_EQ(indicator->alpha(), 1);

    // Without transitions: no fades, removed at once.
    auto plain = cv_showLoadingView(host.get());
    plain->setTransitionEnabled(false);
    cv_hideLoadingView(host.get());
    EXPECT_EQ(plain->superview(), nullptr);
    EXPECT_TRUE(host->isUserInteractionEnabled());

    cv_hideLoadingView(host.get()); // none left: nothing happens
    cv_hideLoadingView(nullptr);
    EXPECT_EQ(cv_showLoadingView(nullptr), nullptr);
}

TEST_F(LoadingIndicator, FreezingActsOnTheCurrentSuperview) {
    auto indicator = std::make_shared<CVActivityIndicatorView>();
    indicator->setFrozen(true); // no superview yet: only stored
    EXPECT_TRUE(indicator->frozen());
    EXPECT_TRUE(host->isUserInteractionEnabled());
    host->setUserInteractionEnabled(false);
    host->addSubview(indicator);
    indicator->setFrozen(false); // takes touches although it did not before
    EXPECT_TRUE(host->isUserInteractionEnabled());
    indicator->setFrozen(true);
    EXPECT_FALSE(host->isUserInteractionEnabled());
}

TEST_F(LoadingIndicator, TouchesNeverDismissItAndNeverReachTheFrozenHost) {
    auto indicator = cv_showLoadingView(host.get());
    driver.advance(0.3);
    driver.tap(*indicator);
    driver.tap(Point{150, 150}); // the host beside the box
    driver.advance(1);
    EXPECT_TRUE(inHost(indicator));
    EXPECT_EQ(indicator->alpha(), 1);
    EXPECT_EQ(host->began, 0);
    EXPECT_EQ(under->began, 2); // the view under the host took both

    cv_hideLoadingView(host.get());
    driver.tap(Point{150, 150});
    EXPECT_EQ(host->began, 1);
}

TEST_F(LoadingIndicator, AShowWhileTheLastOneFadesOutFreezesTheHostAgain) {
    auto first = cv_showLoadingView(host.get());
    driver.advance(0.3);
    cv_hideLoadingView(host.get());
    driver.advance(0.1);
    auto second = cv_showLoadingView(host.get());
    EXPECT_NE(second, first);
    driver.advance(0.5);
    auto shown = tagged();
    ASSERT_TRUE(inHost(shown));
    EXPECT_EQ(shown, second);
    EXPECT_EQ(first->superview(), nullptr);
    EXPECT_FALSE(host->isUserInteractionEnabled());
    driver.tap(Point{150, 150});
    EXPECT_EQ(host->began, 0);
    // And the new one hides as usual.
    cv_hideLoadingView(host.get());
    EXPECT_TRUE(host->isUserInteractionEnabled());
}

TEST_F(LoadingIndicator, AStartDuringTheFadeOutKeepsTheIndicator) {
    auto indicator = std::make_shared<CVActivityIndicatorView>();
    indicator->setFrame({0, 0, 100, 100});
    host->addSubview(indicator);
    indicator->start();
    driver.advance(0.3);
    indicator->stop();
    driver.advance(0.1);
    indicator->start();
    driver.advance(0.5);
    EXPECT_TRUE(inHost(indicator));
    EXPECT_EQ(indicator->alpha(), 1);

    // Stopped, added again and started again: the same middle view.
    const auto middle = indicator->loadingView();
    indicator->stop();
    driver.advance(0.3);
    ASSERT_EQ(indicator->superview(), nullptr);
    host->addSubview(indicator);
    indicator->start();
    EXPECT_EQ(indicator->loadingView(), middle);
    EXPECT_TRUE(std::static_pointer_cast<ActivityIndicatorView>(middle)->isAnimating());
}

TEST_F(LoadingIndicator, TheBoxIsARoundedRectangleOfTheStylesColourAtItsAlpha) {
    // Over a red host: black at 0.5 for style 1, white at 0.5 for any other.
    struct Case {
        int style;
        uint8_t r, g;
    };
    host->setBackgroundColor(Color::redColor());
    for (const Case &k : {Case{1, 127, 0}, Case{2, 255, 127}, Case{0, 255, 127}}) {
        SCOPED_TRACE(k.style);
        auto indicator = std::make_shared<CVActivityIndicatorView>();
        indicator->setStyle(k.style);
        indicator->setFrame({100, 100, 200, 100});
        indicator->setBackgroundRadius(20);
        indicator->setLoadingView(std::make_shared<View>(Rect{})); // an empty middle
        host->addSubview(indicator);
        auto shot = driver.snapshot(*host, SnapshotState::Model);
        widget_tests::writeSnapshot("loading_indicator_style_" + std::to_string(k.style), shot);
        for (Point p : {Point{200, 150}, Point{100.5f, 150}, Point{200, 199.5f}}) { // middle and straight edges
            const auto px = Driver::pixelAt(*shot, p);
            EXPECT_NEAR(px.r, k.r, 2) << p.x << "," << p.y;
            EXPECT_NEAR(px.g, k.g, 2) << p.x << "," << p.y;
        }
        for (Point p : {Point{101, 101}, Point{298.5f, 198.5f}}) { // outside the 20-point arcs
            const auto px = Driver::pixelAt(*shot, p);
            EXPECT_EQ(px.r, 255) << p.x << "," << p.y;
            EXPECT_EQ(px.g, 0) << p.x << "," << p.y;
        }
        indicator->removeFromSuperview();
    }
}

} // namespace
