// The kit's alert: timed dismissal, the caller's delegate behind the alert's
// own platform delegate, the announcements to the protocol centre, the
// stretched background, and the framework's message boxes made of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "framework/CV/CVFramework.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/foundation/environment.h"
#include "platform/ui/driver.h"
#include "widgets/CVAlertView.h"
#include "widgets/CVWidgets.h"
#include "widgets/UIImage+CVUI.h"

using namespace platform;

namespace {

// What the caller's delegate heard, in order, as "call:index".
class AlertListener : public Object, public CVAlertViewDelegate {
    PLATFORM_DECLARE_CLASS(AlertListener)
public:
    std::vector<std::string> heard;
    // The answers to the alert's two questions. Tests set them to false to refuse a dismissal or
    // to disable the first other button.
    bool allowDismiss = true;
    bool enableFirstOther = true;
    void alertView_clickedButtonAtIndex(AlertView &, int64_t i) override { heard.push_back("clicked:" + std::to_string(i)); }
    void willPresentAlertView(AlertView &) override { heard.push_back("willPresent"); }
    void alertView_willDismissWithButtonIndex(AlertView &, int64_t i) override { heard.push_back("willDismiss:" + std::to_string(i)); }
    void alertView_didDismissWithButtonIndex(AlertView &, int64_t i) override { heard.push_back("didDismiss:" + std::to_string(i)); }
    bool alertView_shouldDismissWithButtonIndex(AlertView &, int64_t) override { return allowDismiss; }
    bool alertViewShouldEnableFirstOtherButton(AlertView &) override { return enableFirstOther; }
};
PLATFORM_DEFINE_CLASS(AlertListener, Object)

// The centre and a receiver of the two announcements.
class AlertCentre : public CVProtoCenter {
    PLATFORM_DECLARE_CLASS(AlertCentre)
public:
    // Returns its argument unchanged. It stands behind both announcement selectors, so the centre
    // hands on exactly what the alert announced.
    Value pass(const Value &v) { return v; }
};
PLATFORM_DEFINE_CLASS(AlertCentre, CVProtoCenter)

class AnnouncementLog : public Object {
    PLATFORM_DECLARE_CLASS(AnnouncementLog)
public:
    std::vector<std::string> heard;
    // The question mark records a call whose value held no kit alert, so a wrong argument shows up
    // in the compared list and is not mistaken for a good one.
    void willShow(const Value &v) { heard.push_back(v.objectAs<CVAlertView>() ? "show" : "show?"); }
    void willDismiss(const Value &v) {
        // A dismissal arrives as a pair of the alert and the button's index: button 1 is recorded
        // as "dismiss:1". The size is tested before either element is read.
        const auto &a = v.arrayValue();
        heard.push_back(a.size() == 2 && a[0].objectAs<CVAlertView>() ? "dismiss:" + std::to_string(a[1].intValue())
                                                                       : "dismiss?");
    }
};
PLATFORM_DEFINE_CLASS(AnnouncementLog, Object)

class ImageViewSubclass : public ImageView {
    // Adds nothing to its base. It gives the background test an image view whose exact class is
    // not ImageView.
    PLATFORM_DECLARE_CLASS(ImageViewSubclass)
};
PLATFORM_DEFINE_CLASS(ImageViewSubclass, ImageView)

class KitAlert : public ::testing::Test {
protected:
    void SetUp() override {
        // The class tables outlast a single fixture, so the selectors are registered once per
        // process and not once per test.
        static std::once_flag once;
        std::call_once(once, [] {
            lumo_widgets::registerClasses();
            // The listener's methods are overrides of CVAlertViewDelegate, so its selectors are
            // just declared; the centre and the log below bind a method to each selector.
            AlertListener::staticClass().declare("alertView:clickedButtonAtIndex:");
            AlertListener::staticClass().declare("willPresentAlertView:");
            AlertListener::staticClass().declare("alertView:willDismissWithButtonIndex:");
            AlertListener::staticClass().declare("alertView:didDismissWithButtonIndex:");
            AlertListener::staticClass().declare("alertView:shouldDismissWithButtonIndex:");
            AlertListener::staticClass().declare("alertViewShouldEnableFirstOtherButton:");
            AlertCentre::staticClass().add<AlertCentre>("cv_willShowAlertView:", &AlertCentre::pass);
            AlertCentre::staticClass().add<AlertCentre>("cv_willDismissClickedAlertView:", &AlertCentre::pass);
            AnnouncementLog::staticClass().add<AnnouncementLog>("cv_willShowAlertView:", &AnnouncementLog::willShow);
            AnnouncementLog::staticClass().add<AnnouncementLog>("cv_willDismissClickedAlertView:",
                                                                &AnnouncementLog::willDismiss);
        });
        fw = CVFramework::getObj();
        // The reset comes first so that it cannot undo the centre, the properties and the handlers
        // that are set up after it.
        fw->resetForTesting();
        fw->setProtoCenter(std::make_shared<AlertCentre>());
        for (int t : {1, 2}) fw->initPropertyOfType(t);
        cv_protoRegHandlerOf(log, Selector("cv_willShowAlertView:"));
        cv_protoRegHandlerOf(log, Selector("cv_willDismissClickedAlertView:"));
    }
    void TearDown() override {
        // The background test configures a picture; clearing it keeps the next test from starting
        // with one.
        CVFramework::getConfig()->setImgAlertBK(std::nullopt);
        fw->resetForTesting();
    }
    // The cancel button has index 0 and the others follow from 1, so make({"ok"}) has "ok" at 1.
    // The cast is unchecked and relies on the framework creating kit alerts, which the first test
    // confirms.
    std::shared_ptr<CVAlertView> make(const std::vector<std::string> &others = {}) {
        const std::string cancel = "cancel";
        auto a = std::static_pointer_cast<CVAlertView>(cv_createAlertView("t", "m", listener, &cancel, others));
        return a;
    }

    Driver driver;
    CVFramework *fw = nullptr;
    // The fixture holds the listener and the log for the whole test, so what they heard can still
    // be read after an alert has gone.
    std::shared_ptr<AlertListener> listener = std::make_shared<AlertListener>();
    std::shared_ptr<AnnouncementLog> log = std::make_shared<AnnouncementLog>();
};

TEST_F(KitAlert, TheFrameworkMakesKitAlertsThatAreTheirOwnPlatformDelegate) {
    auto a = make();
    ASSERT_TRUE(a->isMemberOf(CVAlertView::staticClass()));
    // The plain call gives the caller's delegate, while the call qualified with the base class
    // gives the platform's, which is the alert itself.
    EXPECT_EQ(a->delegate(), listener);
    EXPECT_EQ(a->platform::AlertView::delegate(), a);
    // Clearing the caller's delegate must leave the alert in place as its own platform delegate.
    a->setDelegate(nullptr);
    EXPECT_EQ(a->delegate(), nullptr);
    EXPECT_EQ(a->platform::AlertView::delegate(), a);
    a->setDelegate(listener);
    EXPECT_EQ(a->delegate(), listener);

    // The message box's identical-box check compares the caller's delegate.
    CVCommonKits::MessageBox(std::string("m"), std::string("t"), 7, listener, CVButtons(std::vector<std::string>{"a"}));
    auto box = CVCommonKits::getCurrentMessageBox();
    ASSERT_TRUE(box && box->isMemberOf(CVAlertView::staticClass()));
    // The same text, title, number, delegate and button as before, so the box on screen stays and
    // the log holds a single "show".
    CVCommonKits::MessageBox(std::string("m"), std::string("t"), 7, listener, CVButtons(std::vector<std::string>{"a"}));
    EXPECT_EQ(CVCommonKits::getCurrentMessageBox(), box);
    EXPECT_EQ(log->heard, (std::vector<std::string>{"show"}));
    // The progress box is a kit alert as well.
    CVCommonKits::showProcMsgBox("wait");
    EXPECT_TRUE(driver.alertVisible()->isMemberOf(CVAlertView::staticClass()));
    CVCommonKits::hideProcMsgBox();
}

TEST_F(KitAlert, TimedDismissal) {
    // One case: the timeout to show with, whether button 1 is tapped before time passes, how far
    // the clock then moves, and what must be visible and heard afterwards.
    struct Row {
        double timeout;
        bool tapFirst;
        double advanceBy;
        bool visibleAfter;
        std::vector<std::string> heardAfter;
    };
    // Timeouts of 0 and -1 start no timer, so the alert is still up after 1000. 4.99 stops just
    // short of a timeout of 5, while 5.2 leaves 0.2 beyond it for the dismissal to finish, with
    // index 0 reported.
    const Row rows[] = {
        {0, false, 1000, true, {"willPresent"}},
        {-1, false, 1000, true, {"willPresent"}},
        {5, false, 4.99, true, {"willPresent"}},
        {5, false, 5.0 + 0.2, false, {"willPresent", "willDismiss:0", "didDismiss:0"}},
        // A tap first: the timer is gone and never fires later.
        {5, true, 10, false, {"willPresent", "clicked:1", "willDismiss:1", "didDismiss:1"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "timeout " << row.timeout << " tap " << row.tapFirst << " +" << row.advanceBy);
        // The listener and the log are shared by all rows and compared as whole lists, so each row
        // has to start with them empty.
        listener->heard.clear();
        log->heard.clear();
        auto a = make({"ok"});
        a->showWithDismissTimeout(row.timeout);
        EXPECT_EQ(a->bIsTimingDismiss, row.timeout > 0);
        if (row.tapFirst) {
            ASSERT_TRUE(driver.tapAlertButton(1));
            // The tap has already ended the timing, so firing the timer by hand must report that
            // it did nothing.
            EXPECT_FALSE(a->timerDismiss());
        }
        // In the tap row this moves 10 on, past the timeout of 5, where a timer left running would
        // add a second dismissal to the list.
        driver.advance(row.advanceBy);
        EXPECT_EQ(a->bIsVisible, row.visibleAfter);
        EXPECT_EQ(listener->heard, row.heardAfter);
        if (!row.visibleAfter) {
            EXPECT_FALSE(a->bIsTimingDismiss);
            EXPECT_FALSE(a->timerDismiss());
            EXPECT_EQ(log->heard.back(), row.tapFirst ? "dismiss:1" : "dismiss:0");
            // The last announcement must occur exactly once, which would fail if the tap and the
            // timer both announced the dismissal.
            EXPECT_EQ(std::count(log->heard.begin(), log->heard.end(), log->heard.back()), 1);
        } else {
            // Takes down an alert that is still up, so the next row does not start with this one
            // on screen.
            a->dismissWithClickedButtonIndex(0, false);
        }
    }
}

TEST_F(KitAlert, ARefusingDelegateKeepsTheAlertWithoutAnnouncement) {
    auto a = make({"ok"});
    a->showWithDismissTimeout(3);
    // Refusal is switched on after the alert is up, and the log is then emptied of its "show", so
    // anything found in it later would be a dismissal.
    listener->allowDismiss = false;
    log->heard.clear();
    // A click, a direct call and the timer are tried in turn, since each way of dismissing has to
    // respect the refusal.
    a->clickButton(1);
    a->dismissWithClickedButtonIndex(0, true);
    driver.advance(10); // the timer asks too, and is refused
    EXPECT_TRUE(a->bIsVisible);
    EXPECT_EQ(driver.alertVisible(), a);
    EXPECT_TRUE(log->heard.empty());
    listener->allowDismiss = true;
    // Once the delegate agrees, the same call goes through. The log then holds this one dismissal,
    // so the refused attempts left nothing behind to be announced late.
    a->dismissWithClickedButtonIndex(1, false);
    EXPECT_FALSE(a->bIsVisible);
    EXPECT_EQ(log->heard, (std::vector<std::string>{"dismiss:1"}));
}

TEST_F(KitAlert, OnlyDismissalsByAButtonOrThroughTheClassReachTheDelegate) {
    // Through the class, unanimated: will and did at once.
    auto a = make();
    a->show();
    // Without animation the clock need not move: the will and did calls are both in the list when
    // this returns.
    a->dismissWithClickedButtonIndex(0, false);
    EXPECT_EQ(listener->heard, (std::vector<std::string>{"willPresent", "willDismiss:0", "didDismiss:0"}));
    // The alert was dismissed by a call and not by a tap, so the flag stays false.
    EXPECT_FALSE(a->bDismissByButton());

    // By the platform alone: neither, and no announcement.
    listener->heard.clear();
    log->heard.clear();
    auto b = make();
    b->show();
    // Naming the base class skips the kit's override, which is what makes this a dismissal by the
    // platform alone.
    b->platform::AlertView::dismissWithClickedButtonIndex(0, true);
    // Lets the animated dismissal run its course, so that a late call to the delegate or the log
    // would be caught below.
    driver.advance(1);
    EXPECT_EQ(listener->heard, (std::vector<std::string>{"willPresent"}));
    EXPECT_EQ(log->heard, (std::vector<std::string>{"show"}));

    // The first other button asks the caller's delegate (which says NO here).
    listener->enableFirstOther = false;
    auto c = make({"ok"});
    c->show();
    EXPECT_FALSE(c->buttons()[1]->isEnabled());
    c->setDelegate(nullptr);
    // A changed delegate alone is not relied on to update the button: the layout is marked as
    // needed and run, so the question is put again.
    c->setNeedsLayout();
    c->layoutBox();
    EXPECT_TRUE(c->buttons()[1]->isEnabled()); // YES without a delegate that answers
    c->dismissWithClickedButtonIndex(0, false);
}

TEST_F(KitAlert, TheBackgroundIsRestyledOnExactImageViewsOnly) {
    auto a = make();
    auto sub = std::make_shared<ImageViewSubclass>();
    sub->setFrame({0, 0, 50, 20});
    // An otherwise blank picture that serves as a marker: if the same pointer is still there at
    // the end, the subclass view was not restyled.
    auto kept = cv_createEmptyImageOfSize({3, 3});
    sub->setImage(kept);
    a->addSubview(sub);
    // Starts without a picture, so any picture found on it later came from the restyling.
    auto plain = std::make_shared<ImageView>();
    plain->setFrame({0, 0, 60, 30});
    a->addSubview(plain);

    // Neither a set picture nor a configured one: nothing changes.
    CVFramework::getConfig()->setImgAlertBK(std::nullopt);
    a->layoutSubviews();
    EXPECT_FALSE(a->imgBK());
    EXPECT_FALSE(plain->image());

    // A picture set first stays, with its insets.
    auto mine = cv_createEmptyImageOfSize({40, 40});
    // Four different insets, so that two swapped sides would show in the comparison.
    a->setBKImage(mine, EdgeInsets{5, 6, 7, 8});
    // Configured after the alert has its own picture, to show that the configured one does not
    // replace it.
    CVFramework::getConfig()->setImgAlertBK(std::string("msg_wnd_bg"));
    a->layoutSubviews();
    EXPECT_EQ(a->imgBK(), mine);
    EXPECT_EQ(a->bkImgInsets(), (EdgeInsets{5, 6, 7, 8}));
    ASSERT_TRUE(plain->image());
    // The restyled picture is twice the view's width less 8, by twice its height: a 60 by 30 view
    // gets 112 by 60.
    EXPECT_EQ(plain->image()->size(), (Size{2 * 60 - 8, 2 * 30}));
    EXPECT_EQ(sub->image(), kept);

    // None set: the configured picture with the configured insets.
    Bundle::main().setBundlePath(""); // the bundle this build assembles
    // The settings are read into a local copy, so the changed insets take effect only when the
    // whole set is written back.
    _tagSCVValueConfig values = CVFramework::getConfig()->CVVC();
    values.sAlertInsets = CVInsets{73, 30, 30, 30};
    CVFramework::getConfig()->setCVVC(values);
    auto b = make();
    // Showing is enough here: the alert lays itself out and picks up the configured picture
    // without a direct call to layoutSubviews.
    b->show();
    ASSERT_TRUE(b->imgBK());
    EXPECT_EQ(b->bkImgInsets(), (EdgeInsets{73, 30, 30, 30}));
    const auto &bg = b->backgroundView();
    ASSERT_TRUE(bg->image());
    // The same rule as for the plain view above, worked out from whatever frame the shown alert
    // has given its background.
    EXPECT_EQ(bg->image()->size(), (Size{2 * bg->frame().width() - 8, 2 * bg->frame().height()}));
    // Rules out a background of no height, for which the size comparison above would say little.
    EXPECT_GT(bg->frame().height(), 0);
    b->dismissWithClickedButtonIndex(0, false);
    // Puts default values back, so that the insets changed here do not carry over into a later
    // test.
    CVFramework::getConfig()->setCVVC(_tagSCVValueConfig());
}

} // namespace
