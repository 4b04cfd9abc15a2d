// Alerts: the structure and geometry, the calls of a tap in order, an
// overridden dismissal, the first other button, and alerts stacked above
// the pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/alert_view.h"
#include "platform/ui/driver.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {

using Log = std::vector<std::string>;

// Keeps each logged delegate call as a string in arrival order, so a test can check both which
// calls came and their sequence by comparing one vector.
class Listener : public Object, public AlertViewDelegate {
    PLATFORM_DECLARE_CLASS(Listener)
public:
    void alertView_clickedButtonAtIndex(AlertView &, int64_t i) override { add("clicked " + std::to_string(i)); }
    void willPresentAlertView(AlertView &) override { add("willPresent"); }
    void didPresentAlertView(AlertView &) override { add("didPresent"); }
    void alertView_willDismissWithButtonIndex(AlertView &, int64_t i) override { add("willDismiss " + std::to_string(i)); }
    void alertView_didDismissWithButtonIndex(AlertView &, int64_t i) override { add("didDismiss " + std::to_string(i)); }
    // Answers from the flag without logging, so the expected logs hold no entry for this question
    // however often it is asked.
    bool alertViewShouldEnableFirstOtherButton(AlertView &) override { return enableOther; }
    void add(const std::string &s) { log.push_back(s); }
    Log log;
    bool enableOther = true;
};
PLATFORM_DEFINE_CLASS(Listener, Object)

// Its dismissal override: refuses while told to, else dismisses.
class StubbornAlert : public AlertView {
public:
    using AlertView::AlertView;
    // Logs before looking at refuse, so a refused attempt leaves a trace too; only the base call
    // goes on to the will-dismiss and did-dismiss steps.
    void dismissWithClickedButtonIndex(int64_t index, bool animated) override {
        if (listener) listener->add("override " + std::to_string(index));
        if (!refuse) AlertView::dismissWithClickedButtonIndex(index, animated);
    }
    // Not owned: the test's shared_ptr must keep the listener alive while the alert can still be
    // dismissed. Null just skips the log entry.
    Listener *listener = nullptr;
    bool refuse = true;
};

class TouchedView : public View {
public:
    // Records the touch and passes it no further, so the flag tells whether a touch reached this
    // very view.
    void touchesBegan(const TouchSet &, Event *) override { touched = true; }
    bool touched = false;
};

// Each test that uses a Listener calls this first. The static local runs the lambda on the first
// call only, so the selectors are declared once per process whatever the order of the tests.
void declareListener() {
    static const bool once = [] {
        for (const char *sel : {"alertView:clickedButtonAtIndex:", "willPresentAlertView:", "didPresentAlertView:",
                                "alertView:willDismissWithButtonIndex:", "alertView:didDismissWithButtonIndex:",
                                "alertViewShouldEnableFirstOtherButton:"})
            Listener::staticClass().declare(sel);
        return true;
    }();
    (void)once;
}

TEST(AlertViewTest, StructureAndPlace) {
    Driver driver;
    declareListener();
    auto listener = std::make_shared<Listener>();
    const std::string cancel = "Cancel";
    auto alert = std::make_shared<AlertView>("Title", "A message", listener, &cancel, std::vector<std::string>{"OK"});
    alert->show();
    driver.runUntilIdle();

    // Background of the exact class, the two labels, then the buttons.
    const auto &subs = alert->subviews();
    // One background, two labels and two buttons. An ASSERT, since the indexing below would run
    // past the end of a shorter list.
    ASSERT_EQ(subs.size(), 5u);
    EXPECT_TRUE(subs[0]->isMemberOf(ImageView::staticClass()));
    EXPECT_EQ(subs[0]->frame(), alert->bounds());
    EXPECT_EQ(std::dynamic_pointer_cast<Label>(subs[1])->text(), "Title");
    EXPECT_EQ(std::dynamic_pointer_cast<Label>(subs[2])->text(), "A message");
    EXPECT_EQ(std::dynamic_pointer_cast<Button>(subs[3])->titleForState(kControlStateNormal), "Cancel");
    EXPECT_EQ(std::dynamic_pointer_cast<Button>(subs[4])->titleForState(kControlStateNormal), "OK");
    // Two buttons share the bottom row.
    EXPECT_EQ(subs[3]->frame().origin.y, subs[4]->frame().origin.y);
    // The button row ends flush with the alert's bottom edge.
    EXPECT_EQ(subs[3]->frame().maxY(), alert->bounds().size.height);
    EXPECT_GT(subs[3]->frame().origin.y, subs[2]->frame().maxY());

    // 284 wide, centred at whole points in the window.
    const Rect f = driver.frameInWindow(*alert);
    EXPECT_EQ(f.size.width, 284);
    // (1024 - 284) / 2 = 370.
    EXPECT_EQ(f.origin.x, 370);
    // The floor matters for an odd height: 201 would give 283.5, and the alert must sit at 283.
    EXPECT_EQ(f.origin.y, std::floor((768 - f.size.height) / 2));
    EXPECT_EQ(driver.alertVisible(), alert);

    // Three or more buttons: one a row; no title: no title label.
    auto stacked = std::make_shared<AlertView>("", "m", nullptr, nullptr, std::vector<std::string>{"a", "b", "c"});
    // Cleared before show(), so the views are the background, the message and three buttons, 1 + 1
    // + 3 = 5, and the message label moves up to index 1.
    stacked->hasTitle = false;
    stacked->show();
    // Forces the layout now, because the frames are read without running the driver first.
    stacked->layoutIfNeeded();
    ASSERT_EQ(stacked->subviews().size(), 5u);
    EXPECT_EQ(std::dynamic_pointer_cast<Label>(stacked->subviews()[1])->text(), "m");
    const auto &bs = stacked->buttons();
    EXPECT_EQ(bs[1]->frame().origin.y, bs[0]->frame().maxY());
    EXPECT_EQ(bs[2]->frame().maxY(), stacked->bounds().size.height);
    EXPECT_EQ(bs[0]->frame().size.width, 284);
}

TEST(AlertViewTest, ATapInOrderAndTheDismissalAfterAFifthOfASecond) {
    Driver driver;
    declareListener();
    auto listener = std::make_shared<Listener>();
    const std::string cancel = "Cancel";
    auto alert = std::make_shared<AlertView>("T", "M", listener, &cancel, std::vector<std::string>{"OK"});
    alert->show();
    // Both calls have come by the time show() returns; the test advances no time in between.
    EXPECT_EQ(listener->log, (Log{"willPresent", "didPresent"}));
    listener->log.clear();

    // The cancel button has index 0, so OK is index 1.
    driver.tap(*alert->buttons()[1]);
    EXPECT_EQ(listener->log, (Log{"clicked 1", "willDismiss 1"}));
    // The flag drops as soon as the dismissal starts, while the view stays in the window until the
    // fade ends.
    EXPECT_FALSE(alert->bIsVisible);
    EXPECT_TRUE(alert->superview()); // still fading
    // 0.19 s is just short of the 0.2 s fade, so the log still has two entries; the next 0.01 s
    // completes it.
    driver.advance(0.19);
    EXPECT_EQ(listener->log.size(), 2u);
    driver.advance(0.01);
    EXPECT_EQ(listener->log, (Log{"clicked 1", "willDismiss 1", "didDismiss 1"}));
    EXPECT_FALSE(alert->superview());
    EXPECT_EQ(driver.alertVisible(), nullptr);
    // With its last alert gone, the whole level is hidden.
    EXPECT_TRUE(driver.window()->level(Window::Level::Alerts)->isHidden());

    // Not animated: did-dismiss at once.
    listener->log.clear();
    alert->show();
    alert->dismissWithClickedButtonIndex(0, false);
    EXPECT_EQ(listener->log, (Log{"willPresent", "didPresent", "willDismiss 0", "didDismiss 0"}));
    alert->dismissWithClickedButtonIndex(0, false); // no longer visible: nothing
    EXPECT_EQ(listener->log.size(), 4u);

    // The delegate decides whether the first other button is enabled.
    listener->enableOther = false;
    alert->show();
    alert->layoutIfNeeded();
    // Index 1 is the first other button because the cancel button takes index 0; the cancel button
    // stays enabled.
    EXPECT_FALSE(alert->buttons()[1]->isEnabled());
    EXPECT_TRUE(alert->buttons()[0]->isEnabled());
    alert->dismissWithClickedButtonIndex(0, false);
}

TEST(AlertViewTest, AnOverriddenDismissalAndStackedAlerts) {
    Driver driver;
    declareListener();
    auto listener = std::make_shared<Listener>();
    auto page = std::make_shared<TouchedView>();
    page->setFrame(Rect{0, 0, 1024, 768});
    driver.window()->addSubview(page);

    const std::string ok = "OK";
    auto older = std::make_shared<AlertView>("old", "", nullptr, &ok, std::vector<std::string>{});
    auto stubborn = std::make_shared<StubbornAlert>("new", "", listener, &ok, std::vector<std::string>{});
    // The alert's own pointer is separate from its delegate, but both lead to the same log, so the
    // override's entries and the delegate calls fall into one sequence.
    stubborn->listener = listener.get();
    older->show();
    stubborn->show();
    // A view added to the window later still goes below the alerts.
    auto later = std::make_shared<View>(Rect{0, 0, 10, 10});
    driver.window()->addSubview(later);
    const auto &level = driver.window()->level(Window::Level::Alerts);
    // The last subview is the topmost one, so the alert level has stayed above the view just
    // added.
    EXPECT_EQ(driver.window()->subviews().back(), level);
    ASSERT_EQ(level->subviews().size(), 2u);
    EXPECT_EQ(level->subviews()[1], stubborn); // the newer above
    EXPECT_EQ(driver.alertVisible(), stubborn);

    // The page under the alerts takes no touch.
    driver.tap(Point{20, 20});
    // The point lies outside the alerts, which start at x = 370, and outside the 10 by 10 view
    // added later, so it is the alert level that keeps the touch from the page.
    EXPECT_FALSE(page->touched);

    listener->log.clear();
    // True means that the button was there to tap, not that the alert went away: this one refuses
    // and stays.
    EXPECT_TRUE(driver.tapAlertButton(0));
    EXPECT_EQ(listener->log, (Log{"clicked 0", "override 0"}));
    EXPECT_TRUE(stubborn->bIsVisible);
    stubborn->refuse = false;
    EXPECT_TRUE(driver.tapAlertButton(0));
    // The log was not cleared, so the refused round comes first. The did-dismiss is already
    // present without advancing the clock, unlike after driver.tap.
    EXPECT_EQ(listener->log, (Log{"clicked 0", "override 0", "clicked 0", "override 0", "willDismiss 0", "didDismiss 0"}));
    EXPECT_EQ(driver.alertVisible(), older);
    // The older alert has a single button, so index 3 finds nothing to tap.
    EXPECT_FALSE(driver.tapAlertButton(3));
}

} // namespace
