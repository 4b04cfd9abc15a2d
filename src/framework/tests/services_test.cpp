// The framework object and its services: timers and the progress-box
// time-out on a virtual clock, message boxes, the object register and the
// modal control.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/CV/CVFramework.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/driver.h"
#include "platform/ui/window.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Exercises the framework object and the services it creates by type number, using a driver that
// supplies a virtual clock and a window. The fixture resets the shared framework object before and
// after each test, restarts the unique numbers and creates types 1, 2, 4 and 5; tests that need
// the object register or the modal control create types 0 and 3 themselves. Timers, box time-outs
// and alerts then play out as the test advances the clock and taps buttons. Hooks for alerts and
// modal pages last beyond a test, so those that install them put nullptr back at the end.
class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        fw = CVFramework::getObj();
        fw->resetForTesting();
        // Starts the numbers from 1 again; tests below expect exact values, which would otherwise
        // depend on the tests run before.
        cv_resetUniqueNumberForTesting();
        fw->setProtoCenter(std::make_shared<CVProtoCenter>());
        for (int t : {1, 2, 4, 5}) fw->initPropertyOfType(t); // as the application does at launch
    }
    void TearDown() override {
        // Work still queued on the main loop runs while the services exist, before the reset takes
        // them away.
        RunLoop::main().runUntilIdle();
        fw->resetForTesting();
    }
    void advance(double s) { driver.advance(s); }
    // The virtual clock, the key window where alerts show, and inspection.
    Driver driver;
    CVFramework *fw;
};

TEST_F(ServicesTest, FrameworkServicesByTypeNumber) {
    // Both are null because SetUp leaves out types 0 and 3.
    EXPECT_EQ(fw->objRegister(), nullptr);
    EXPECT_EQ(fw->modalViewControl(), nullptr);
    auto box = fw->procMsgBox();
    EXPECT_TRUE(fw->initPropertyOfType(1));
    EXPECT_EQ(fw->procMsgBox(), box); // created once
    EXPECT_TRUE(fw->initPropertyOfType(6));
    // Even -1 gives true, so the result does not tell whether a service was created.
    EXPECT_TRUE(fw->initPropertyOfType(-1));
    EXPECT_NE(fw->reporter(), nullptr);
    // Kit calls on a service that was never created do nothing.
    EXPECT_EQ(CVCommonKits::registerObject(std::make_shared<Object>()), 0u);
    EXPECT_EQ(CVCommonKits::presentModalViewController(std::make_shared<ViewController>(), Selector(), false, nullptr, true), nullptr);
}

class Shared : public Object {
    PLATFORM_DECLARE_CLASS(Shared)
};
PLATFORM_DEFINE_CLASS(Shared, Object)
class SharedChild : public Shared {
    PLATFORM_DECLARE_CLASS(SharedChild)
};
PLATFORM_DEFINE_CLASS(SharedChild, Shared)

TEST_F(ServicesTest, GlobalClassObjectsAreOnePerExactClass) {
    auto a = cv_globalClassObject<Shared>();
    // The first request created the object; later ones return the same one until it is released.
    EXPECT_EQ(cv_globalClassObject<Shared>(), a);
    // The class already has its object, so a second one is refused and the first stays in place.
    EXPECT_FALSE(fw->addGlobalClassObj(std::make_shared<Shared>()));
    EXPECT_FALSE(fw->addGlobalClassObj(nullptr));
    EXPECT_TRUE(fw->addGlobalClassObj(std::make_shared<SharedChild>())); // a subclass is another class
    EXPECT_EQ(fw->getGlobalClassObj(Shared::staticClass()), a);
    cv_releaseGlobalClassObject<Shared>();
    EXPECT_FALSE(fw->removeGlobalClassObj(Shared::staticClass()));
    // The release only drops the framework's reference. The old object is still held by a, so the
    // new one cannot have the same address and the comparison is meaningful.
    EXPECT_NE(cv_globalClassObject<Shared>(), a);
}

TEST_F(ServicesTest, UniqueNumbersAreDistinctAcrossThreads) {
    EXPECT_EQ(cv_getUniqueNumber(), 1u);
    EXPECT_EQ(cv_getUniqueNumber_C(), 2u);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] {
            for (int k = 0; k < 10000; ++k) cv_getUniqueNumber_C();
        });
    for (auto &t : threads) t.join();
    // Two numbers were taken before the threads and 4 times 10000 by them, 40002 in all, so the
    // next is 40003. Two threads given the same number would leave this lower.
    EXPECT_EQ(cv_getUniqueNumber_C(), 40003u);
}

TEST_F(ServicesTest, LookConfigurationDefaultsAndCopies) {
    CVFrameworkConfig *c = CVFramework::getConfig();
    EXPECT_FALSE(c->imgAlertBK().has_value());
    EXPECT_FALSE(c->clrCVTableBK().has_value());
    _tagSCVValueConfig v = c->CVVC();
    EXPECT_EQ(v.fCVTableCellDefHeight, 44);
    EXPECT_EQ(v.fBarShadowHeight, 4);
    EXPECT_EQ(v.fCVActivityIndicatorViewFontSize, 13);
    EXPECT_EQ(v.sAlertInsets.top, 0);
    // Changes only the local struct. The setter takes the whole struct, so a caller reads it,
    // alters one field and writes it back; that is why the cell height is still 44 afterwards.
    v.sAlertInsets = {73, 30, 30, 30};
    EXPECT_EQ(c->CVVC().sAlertInsets.top, 0); // a copy until written back
    c->setCVVC(v);
    EXPECT_EQ(c->CVVC().sAlertInsets.top, 73);
    EXPECT_EQ(c->CVVC().fCVTableCellDefHeight, 44);
    std::string name = "msg_wnd_bg";
    c->setImgAlertBK(name);
    // The configuration keeps its own text, so changing the caller's string later has no effect on
    // it.
    name = "changed";
    EXPECT_EQ(c->imgAlertBK(), "msg_wnd_bg");
}

// ---- timers ----

struct TimerLog {
    // Each entry holds the timer id and the number of the callback that ran: 1 for recordTick, 2
    // for recordTick2, 3 for rearm. A replaced callback can thus be told from its replacement
    // under the same id.
    std::vector<std::pair<uint32_t, int>> calls;
};
// The data pointer is cast back without a check, so it has to be a TimerLog that lives as long as
// the timer does.
void recordTick(uint32_t id, void *data) {
    static_cast<TimerLog *>(data)->calls.emplace_back(id, 1);
}
void recordTick2(uint32_t id, void *data) {
    static_cast<TimerLog *>(data)->calls.emplace_back(id, 2);
}
// A one-shot callback that sets its own id again.
void rearm(uint32_t id, void *data) {
    static_cast<TimerLog *>(data)->calls.emplace_back(id, 3);
    // Runs while the service is still handling the old one-shot timer under this id. The clean-up
    // after the callback must therefore not take away the timer set here.
    cv_set_timer(id, 5, false, recordTick, data);
}

TEST_F(ServicesTest, TimersById) {
    TimerLog log;
    auto timers = fw->cTimer();
    cv_set_timer(7, 10, false, recordTick, &log);
    cv_set_timer(7, 3, false, recordTick2, &log); // replaces the first
    advance(3);
    EXPECT_EQ(log.calls, (std::vector<std::pair<uint32_t, int>>{{7, 2}}));
    EXPECT_FALSE(timers->hasTimer(7)); // a one-shot timer is removed after its callback
    // Goes past the 10 seconds of the replaced timer; the count staying at 1 shows that it is gone
    // and not merely hidden by the newer one.
    advance(10);
    EXPECT_EQ(log.calls.size(), 1u);

    cv_set_timer(8, 2, true, recordTick, &log);
    // The repeating timer fires once in each 2-second step. With the one earlier call that makes
    // the 3 checked below, and the kill stops it there.
    advance(2);
    advance(2);
    cv_kill_timer(8);
    cv_kill_timer(8);  // no timer: nothing happens
    cv_kill_timer(99);
    advance(10);
    EXPECT_EQ(log.calls.size(), 3u);
    // Looks at the run loop itself, since a timer could be missing from the service by id and
    // still be scheduled there.
    EXPECT_EQ(RunLoop::main().timerCount(), 0u);
}

TEST_F(ServicesTest, OneShotTimerThatRearmsItselfKeepsTheNewTimer) {
    TimerLog log;
    cv_set_timer(9, 1, false, rearm, &log);
    // At 1 second rearm logs {9, 3} and sets id 9 again for 5 seconds, this time with recordTick,
    // which logs {9, 1} when it is due.
    advance(1);
    EXPECT_TRUE(fw->cTimer()->hasTimer(9));
    advance(5);
    EXPECT_EQ(log.calls, (std::vector<std::pair<uint32_t, int>>{{9, 3}, {9, 1}}));
    EXPECT_FALSE(fw->cTimer()->hasTimer(9));
}

TEST_F(ServicesTest, TimerRunsOnTheRunLoopOfTheSettingThread) {
    std::atomic<bool> fired{false};
    std::thread::id firedOn;
    // Carries pointers to both locals through the single data argument. The callback writes the
    // thread id first and the atomic flag last, so whoever sees the flag set also sees the id.
    struct Ctx { std::atomic<bool> *fired; std::thread::id *on; } ctx{&fired, &firedOn};
    std::thread worker([&] {
        RunLoop &loop = RunLoop::current();
        ManualClock workerClock;
        // The worker's loop gets a clock of its own, so the timer's 30 seconds pass without
        // waiting and without touching the main loop's virtual clock.
        loop.setClock(workerClock);
        cv_set_timer(11, 30, false, [](uint32_t, void *d) {
            auto *c = static_cast<Ctx *>(d);
            *c->on = std::this_thread::get_id();
            *c->fired = true;
        }, &ctx);
        // Makes the timer due; the callback runs only when this loop is turned on the next line.
        workerClock.advanceSeconds(30);
        loop.runUntil([&] { return fired.load(); }, 5s);
        // workerClock is a local of this lambda, so the loop must stop using it before it is
        // destroyed.
        loop.setClock(Clock::system());
    });
    // Read before the join, because a joined std::thread no longer has the id of its thread.
    const auto workerId = worker.get_id();
    worker.join();
    RunLoop::main().runUntilIdle(); // the main loop never runs it
    EXPECT_TRUE(fired);
    EXPECT_EQ(firedOn, workerId);
}

// A thread that set timers and ended takes its run loop with it: its timers
// are dead. Killing one, setting its id again on another thread and
// destroying the service touch nothing of the gone loop.
TEST_F(ServicesTest, TimersOfAnEndedThreadAreDead) {
    TimerLog log;
    std::thread worker([&] {
        // Three timers for three fates after the thread has ended: 21 is killed, 22 is set again
        // from the main thread, and 23 is left alone until the service is destroyed.
        cv_set_timer(21, 5, false, recordTick, &log);
        cv_set_timer(22, 5, true, recordTick, &log);
        cv_set_timer(23, 5, false, recordTick, &log);
        EXPECT_TRUE(fw->cTimer()->hasTimer(21));
    });
    // After the join the worker's run loop is gone, so hasTimer must answer false although the
    // service was never told to kill anything.
    worker.join();
    EXPECT_FALSE(fw->cTimer()->hasTimer(21));
    cv_kill_timer(21);
    EXPECT_FALSE(fw->cTimer()->hasTimer(21));
    cv_set_timer(22, 2, false, recordTick2, &log); // set again on the main thread
    EXPECT_TRUE(fw->cTimer()->hasTimer(22));
    // Long enough for the worker's 5-second timers too, had they survived. Only the new 22, due
    // after 2 seconds, writes to the log.
    advance(5);
    EXPECT_EQ(log.calls, (std::vector<std::pair<uint32_t, int>>{{22, 2}}));
    fw->resetForTesting(); // the service goes with timer 23 still recorded
    EXPECT_EQ(RunLoop::main().timerCount(), 0u);
}

// ---- message boxes ----

class Delegate : public Object {
    PLATFORM_DECLARE_CLASS(Delegate)
public:
    std::vector<int64_t> dismissed;
    // The value is a list whose element at index 1 is the number of the pressed button.
    void didDismiss(const Value &v) { dismissed.push_back(v.at(1).intValue()); }
};
PLATFORM_DEFINE_CLASS(Delegate, Object)

class Announcements : public Object {
    PLATFORM_DECLARE_CLASS(Announcements)
public:
    int shown = 0;
    // Counts only when the value really carries an alert, so an announcement that arrives as nil
    // does not raise the number.
    void willShow(const Value &v) { if (v.objectAs<AlertView>()) ++shown; }
};
PLATFORM_DEFINE_CLASS(Announcements, Object)

class CentreWithAlerts : public CVProtoCenter {
    PLATFORM_DECLARE_CLASS(CentreWithAlerts)
public:
    // Receivers get what the centre's method returns, so the alert has to be passed on. With a
    // void method they would get nil and Announcements would count nothing.
    Value willShow(const Value &v) { return v; }
};
PLATFORM_DEFINE_CLASS(CentreWithAlerts, CVProtoCenter)

TEST_F(ServicesTest, MessageBoxDefaultsDuplicatesAndTimeOut) {
    static std::once_flag once;
    std::call_once(once, [] {
        Delegate::staticClass().add("alertView:didDismissWithButtonIndex:", &Delegate::didDismiss);
        Announcements::staticClass().add("cv_willShowAlertView:", &Announcements::willShow);
        CentreWithAlerts::staticClass().add("cv_willShowAlertView:", &CentreWithAlerts::willShow);
    });
    // Replaces the fixture's centre, and does so before the registration below, because receiver
    // lists belong to the centre that is installed at the time.
    fw->setProtoCenter(std::make_shared<CentreWithAlerts>());
    auto ann = std::make_shared<Announcements>();
    cv_protoRegHandlerOf(ann, Selector("cv_willShowAlertView:"));

    // With only a text, the box gets a default title and a single default button, as checked
    // below.
    CVCommonKits::MessageBox(std::string("hello"));
    auto box = CVCommonKits::getCurrentMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title, "提示");
    EXPECT_EQ(box->numberOfButtons(), 1);
    EXPECT_EQ(box->buttonTitleAtIndex(0), "确定");
    EXPECT_TRUE(box->bIsVisible);
    EXPECT_EQ(driver.alertVisible(), box);
    EXPECT_EQ(ann->shown, 1);

    CVCommonKits::MessageBox(std::string("hello")); // duplicate of the visible box
    EXPECT_EQ(CVCommonKits::getCurrentMessageBox(), box);
    EXPECT_EQ(ann->shown, 1);

    auto d = std::make_shared<Delegate>();
    const CVButtons ab = std::vector<std::string>{"a", "b"}, ba = std::vector<std::string>{"b", "a"};
    CVCommonKits::MessageBox(std::string("m"), std::string("t"), 1, d, ab);
    auto first = CVCommonKits::getCurrentMessageBox();
    // Same text, title, tag, delegate and buttons as the visible box, so no new one is made. The
    // calls after it change one of these at a time, the tag and then the button order, and each
    // gets a new box.
    CVCommonKits::MessageBox(std::string("m"), std::string("t"), 1, d, ab);
    EXPECT_EQ(CVCommonKits::getCurrentMessageBox(), first);
    CVCommonKits::MessageBox(std::string("m"), std::string("t"), 2, d, ab); // other tag
    EXPECT_NE(CVCommonKits::getCurrentMessageBox(), first);
    auto second = CVCommonKits::getCurrentMessageBox();
    CVCommonKits::MessageBox(std::string("m"), std::string("t"), 2, d, ba); // other button order
    EXPECT_NE(CVCommonKits::getCurrentMessageBox(), second);
    EXPECT_TRUE(first->bIsVisible); // earlier boxes are not dismissed
    EXPECT_EQ(driver.alertVisible(), CVCommonKits::getCurrentMessageBox()); // the newest on top

    CVCommonKits::MessageBox(std::string("bye"), 3.0);
    auto timed = CVCommonKits::getCurrentMessageBox();
    // Stops just short of the 3 seconds; the next 0.1 completes them and closes the box.
    advance(2.9);
    EXPECT_TRUE(timed->bIsVisible);
    advance(0.1);
    EXPECT_FALSE(timed->bIsVisible);
    // Only a visible box counts as a duplicate, so the same text may be shown again after the
    // time-out.
    CVCommonKits::MessageBox(std::string("bye"), 3.0); // no longer visible: a new box
    EXPECT_NE(CVCommonKits::getCurrentMessageBox(), timed);

    CVCommonKits::MessageBox(std::string("k"), std::string("t"), 5, d, ab);
    auto killed = CVCommonKits::getCurrentMessageBox();
    CVCommonKits::killCurrentMessageBox();
    EXPECT_EQ(CVCommonKits::getCurrentMessageBox(), nullptr);
    EXPECT_FALSE(killed->bIsVisible);
    EXPECT_TRUE(d->dismissed.empty()); // the delegate hears nothing of a kill
    // With no current box left, a second kill does nothing.
    CVCommonKits::killCurrentMessageBox();
    // Long enough for the second "bye" box to time out, which leaves only boxes that wait for a
    // button.
    advance(100);
    EXPECT_TRUE(box->bIsVisible); // no time-out: stays until a button is pressed
    while (driver.alertVisible() != box) ASSERT_TRUE(driver.tapAlertButton(0)); // the boxes above go first
    EXPECT_TRUE(driver.tapAlertButton(0));
    EXPECT_FALSE(box->bIsVisible);
    // Three boxes with this delegate were still above the first one: tag 1, tag 2 with a and b,
    // and tag 2 with b and a. Each was closed with button 0. The "hello" box was made without the
    // delegate and adds nothing.
    EXPECT_EQ(d->dismissed, (std::vector<int64_t>{0, 0, 0}));
}

TEST_F(ServicesTest, CustomViewIsPlacedBelowTheLastLabel) {
    CVCommonKits::MessageBox(std::string("t"), std::string("x"), 0, nullptr); // something current
    auto view = std::make_shared<View>();
    view->setFrame({0, 0, 100, 40});
    CVCommonKits::MessageBox(CVText(std::string("title")), view, 3, nullptr, CVButtons(std::vector<std::string>{"ok"}));
    auto box = CVCommonKits::getCurrentMessageBox();
    // The custom view takes the place of a message text, so the title is the last label and the
    // view is placed under it.
    EXPECT_FALSE(box->hasMessage);
    EXPECT_EQ(view->superview(), box);
    // Centred across the box: the width left over after the view's 100 is split evenly between
    // both sides.
    EXPECT_EQ(view->frame().x(), (box->bounds().width() - 100) / 2);
    // The box grows by the view's height of 40 plus 4, and 2 of those 4 are the gap between the
    // title and the view checked below.
    EXPECT_EQ(box->frame().height(), box->preferredHeight() + 44);
    EXPECT_EQ(view->frame().y(), box->titleLabel()->frame().maxY() + 2);
}

TEST_F(ServicesTest, ProgressBoxTimesOutAfter61Seconds) {
    EXPECT_FALSE(CVCommonKits::isProcMsgBoxShowing());
    CVCommonKits::hideProcMsgBox(); // nothing showing: no change
    CVCommonKits::showProcMsgBox("loading");
    ASSERT_TRUE(CVCommonKits::isProcMsgBoxShowing());
    auto box = fw->procMsgBox()->currentBox();
    EXPECT_EQ(box->title, "\nloading");
    EXPECT_EQ(driver.alertVisible(), box);
    // The spinner is expected as the last subview of the box; the cast gives null if something
    // else is there.
    auto spinner = std::dynamic_pointer_cast<ActivityIndicatorView>(box->subviews().back());
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_EQ(spinner->frame().size, (platform::Size{37, 37}));

    // One second short of the time-out, so the box is still open when it is shown again with a new
    // text.
    advance(60);
    CVCommonKits::showProcMsgBox("still"); // restarts the time-out, same box
    EXPECT_EQ(fw->procMsgBox()->currentBox(), box);
    EXPECT_EQ(box->title, "\nstill");
    // By now 120 seconds have passed since the first show but only 60 since the second. If the
    // second call had not restarted the count, the box would have closed at 61.
    advance(60);
    EXPECT_TRUE(CVCommonKits::isProcMsgBoxShowing());
    // The progress box is an alert too but is not the current message box, so this stays null
    // until the time-out message appears.
    EXPECT_EQ(CVCommonKits::getCurrentMessageBox(), nullptr);
    // The 61st second after the second show: the progress box closes and an ordinary message box
    // reports the time-out.
    advance(1);
    EXPECT_FALSE(CVCommonKits::isProcMsgBoxShowing());
    EXPECT_FALSE(box->bIsVisible);
    auto msg = CVCommonKits::getCurrentMessageBox();
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->message, "请求超时！");
    EXPECT_EQ(msg->title, "提示");

    CVCommonKits::showProcMsgBox("again");
    CVCommonKits::hideProcMsgBox();
    // Well past 61 seconds. The current box is still the earlier message, so hiding also cancelled
    // the time-out.
    advance(100);
    EXPECT_EQ(CVCommonKits::getCurrentMessageBox(), msg); // no time-out message after a hide
}

TEST_F(ServicesTest, ObjectRegisterKeysByUniqueNumbers) {
    // Type 0 is the object register, which SetUp does not create.
    fw->initPropertyOfType(0);
    auto a = std::make_shared<Object>(), b = std::make_shared<Object>();
    // The ids come from the unique numbers that SetUp restarted, hence 1 and 2. They are shared
    // with other users of those numbers, so ids are distinct but need not be consecutive.
    EXPECT_EQ(CVCommonKits::registerObject(a), 1u);
    EXPECT_EQ(CVCommonKits::registerObject(b), 2u);
    EXPECT_EQ(CVCommonKits::getObjectByRegID(1), a);
    // Pop returns the object and takes it out in one step, so the same id gives null afterwards,
    // whereas a plain get leaves it registered.
    EXPECT_EQ(CVCommonKits::popObjectByRegID(2), b);
    EXPECT_EQ(CVCommonKits::getObjectByRegID(2), nullptr);
    CVCommonKits::unregisterObject(1);
    CVCommonKits::unregisterObject(77);
    EXPECT_EQ(CVCommonKits::popObjectByRegID(1), nullptr);
}

class Screen : public ViewController {
    PLATFORM_DECLARE_CLASS(Screen)
public:
    int callbacks = 0;
    void onBack(const Value &) { ++callbacks; }
};
PLATFORM_DEFINE_CLASS(Screen, ViewController)

// A presenting page that records each full-screen presentation over it (its
// will-disappear) and each dismissal back to it (its will-appear), with the
// animation flag.
class Presenter : public ViewController {
public:
    explicit Presenter(std::vector<std::string> *events) : events_(events) {}
    // Takes the flag of the presentation, as the page is about to be covered.
    void viewWillDisappear(bool animated) override { events_->push_back(animated ? "present animated" : "present"); }
    void viewWillAppear(bool animated) override { events_->push_back(animated ? "dismiss animated" : "dismiss"); }

private:
    // Not owned: the list belongs to the test and is shared by all its presenters, so entries from
    // different pages stand in one order.
    std::vector<std::string> *events_;
};

TEST_F(ServicesTest, ModalControlBackButtonAndCustomDismiss) {
    static std::once_flag once;
    std::call_once(once, [] { Screen::staticClass().add("onBack:", &Screen::onBack); });
    fw->initPropertyOfType(3);
    std::vector<std::string> events;
    const auto &window = driver.window();
    // The root page stands in as the presenter whenever the parent argument is nullptr, so its
    // events are recorded too.
    window->setRootViewController(std::make_shared<Presenter>(&events));
    fw->setWindow(window);

    // Without the kit's navigation controller no modal page is presented.
    EXPECT_EQ(CVCommonKits::presentModalViewController(std::make_shared<Screen>(), Selector(), false, nullptr, true),
              nullptr);
    EXPECT_EQ(window->rootViewController()->presentedViewController(), nullptr);
    EXPECT_TRUE(events.empty());
    // The kit's forms, as plain as possible: a navigation controller and a
    // titled button with the target-action pair.
    cv_setModalNavigationHook([](const std::shared_ptr<ViewController> &root) {
        return NavigationController::create(root);
    });
    // The target and action must be wired to the returned button, since a tap reaches the modal
    // control only through them.
    cv_setModalBackButtonHook([](const std::string &title, const ObjectPtr &target, Selector action) {
        auto button = std::make_shared<Button>();
        button->setTitle(title, kControlStateNormal);
        button->addTarget(target, action, kControlEventTouchUpInside);
        auto item = std::make_shared<BarButtonItem>();
        item->customView = button;
        return item;
    });

    // Plain presentation: the back button dismisses it.
    auto plain = std::make_shared<Screen>();
    auto nav = CVCommonKits::presentModalViewController(plain, Selector(), false, nullptr, true);
    ASSERT_NE(nav, nullptr);
    EXPECT_EQ(driver.presentationChain(), (std::vector<std::shared_ptr<ViewController>>{window->rootViewController(), nav}));
    // The lookup takes the page the caller passed in, although what the window presents is the
    // navigation controller around it.
    EXPECT_EQ(CVCommonKits::getParentViewControllerOfCKModal(plain), window->rootViewController());
    auto back = std::static_pointer_cast<Button>(plain->navigationItem->leftBarButtonItem->customView);
    EXPECT_EQ(back->titleForState(kControlStateNormal), "返回");
    back->sendActionsForControlEvents(kControlEventTouchUpInside);
    EXPECT_EQ(driver.presentationChain().size(), 1u);

    // Custom dismiss: the back button runs the callback and leaves the screen up.
    auto custom = std::make_shared<Screen>();
    auto parent = std::make_shared<Presenter>(&events);
    // The third argument selects the custom dismiss: the button then calls the given selector on
    // the page, which has to close itself later through dismissModalViewController.
    CVCommonKits::presentModalViewControllerNoAnimated(custom, Selector("onBack:"), true, parent, true);
    auto customBack = std::static_pointer_cast<Button>(custom->navigationItem->leftBarButtonItem->customView);
    // A later presentation gives its button a higher tag, so the buttons of two modal pages can be
    // told apart.
    EXPECT_GT(customBack->tag(), back->tag());
    customBack->sendActionsForControlEvents(kControlEventTouchUpInside);
    EXPECT_EQ(custom->callbacks, 1);
    EXPECT_NE(parent->presentedViewController(), nullptr);
    CVCommonKits::dismissModalViewController(custom); // with its presentation's dismiss animation
    EXPECT_EQ(parent->presentedViewController(), nullptr);

    // No-animation dismissal of a screen presented with animation at dismissal.
    auto third = std::make_shared<Screen>();
    auto p3 = std::make_shared<Presenter>(&events);
    CVCommonKits::presentModalViewController(third, Selector(), false, p3, true);
    CVCommonKits::dismissModalViewControllerNoAnimated(third);
    EXPECT_EQ(p3->presentedViewController(), nullptr);

    // Dismiss all: only the last one animates.
    auto p4 = std::make_shared<Presenter>(&events), p5 = std::make_shared<Presenter>(&events);
    // With false as the last argument these two are presented without animation, which gives the
    // two plain "present" entries in a row.
    CVCommonKits::presentModalViewController(std::make_shared<Screen>(), Selector(), false, p4, false);
    CVCommonKits::presentModalViewController(std::make_shared<Screen>(), Selector(), true, p5, false);
    // Closes both pages though they have different presenters and one of them uses the custom
    // dismiss.
    CVCommonKits::dismissAllModalViewControllerAnimated(true);
    EXPECT_EQ(p4->presentedViewController(), nullptr);
    EXPECT_EQ(p5->presentedViewController(), nullptr);

    // The first six entries are three pairs: plain, custom and third, each presented and then
    // dismissed. The last four belong to p4 and p5, both presented before either is dismissed,
    // with the animation only on the final dismissal.
    EXPECT_EQ(events,
              (std::vector<std::string>{"present animated", "dismiss animated", "present", "dismiss animated",
                                        "present animated", "dismiss", "present", "present", "dismiss",
                                        "dismiss animated"}));
    // The hooks are not part of the framework object that the fixture resets, so they have to be
    // taken out here or the next test would get them.
    cv_setModalNavigationHook(nullptr);
    cv_setModalBackButtonHook(nullptr);
}


// The widget kit's classes come through the creation hooks: an installed hook
// makes the message box, the progress box and the modal page's navigation
// controller and back button; nullptr brings the framework's forms back
// (no modal page without a navigation controller).
class KitAlert : public AlertView {
    PLATFORM_DECLARE_CLASS(KitAlert)
public:
    using AlertView::AlertView;
};
PLATFORM_DEFINE_CLASS(KitAlert, AlertView)

class KitNavigation : public NavigationController {
    PLATFORM_DECLARE_CLASS(KitNavigation)
public:
    using NavigationController::NavigationController;
};
PLATFORM_DEFINE_CLASS(KitNavigation, NavigationController)

TEST_F(ServicesTest, CreationHooksReplaceTheFrameworkForms) {
    fw->initPropertyOfType(3);
    const auto &window = driver.window();
    window->setRootViewController(std::make_shared<ViewController>());
    fw->setWindow(window);

    std::vector<std::string> made;
    // Holds the list made by reference, so the hook must be removed before the test ends and the
    // list is gone.
    cv_setAlertViewHook([&made](const std::string &title, const std::string &message, const ObjectPtr &delegate,
                                const std::string *cancel, const std::vector<std::string> &others) {
        made.push_back("alert " + title);
        // Passes every argument on, so that the kit's box keeps the buttons and the delegate the
        // caller asked for.
        return std::make_shared<KitAlert>(title, message, delegate, cancel, others);
    });
    cv_setModalNavigationHook([&made](const std::shared_ptr<ViewController> &root) {
        made.push_back("navigation");
        auto nav = std::make_shared<KitNavigation>(root);
        // The controller is constructed directly here and not through
        // NavigationController::create, so the link from the page to it is set by hand.
        root->setParentViewController(nav);
        return std::static_pointer_cast<NavigationController>(nav);
    });
    // Created outside the hook so that the test holds the same button the page gets, and can both
    // compare it and tap it.
    auto kitBack = std::make_shared<Button>();
    cv_setModalBackButtonHook([&made, kitBack](const std::string &title, const ObjectPtr &target, Selector action) {
        made.push_back("back " + title);
        kitBack->addTarget(target, action, kControlEventTouchUpInside);
        auto item = std::make_shared<BarButtonItem>();
        item->customView = kitBack;
        return item;
    });

    CVCommonKits::MessageBox(std::string("text"), std::string("title"));
    EXPECT_TRUE(CVCommonKits::getCurrentMessageBox()->isMemberOf(KitAlert::staticClass()));
    CVCommonKits::showProcMsgBox("wait");
    // The progress box is made through the same alert hook as the message box.
    EXPECT_EQ(driver.alertVisible()->objClass().name(), "KitAlert");
    CVCommonKits::hideProcMsgBox();
    auto page = std::make_shared<ViewController>();
    auto nav = CVCommonKits::presentModalViewController(page, Selector(), false, nullptr, false);
    EXPECT_TRUE(nav->isMemberOf(KitNavigation::staticClass()));
    EXPECT_EQ(page->navigationItem->leftBarButtonItem->customView, kitBack);
    kitBack->sendActionsForControlEvents(kControlEventTouchUpInside); // the kit's button dismisses the page
    EXPECT_EQ(window->rootViewController()->presentedViewController(), nullptr);
    // One entry for each hook call in order. The progress box passes its text as the title with a
    // line break in front, and the navigation controller is made before the back button.
    EXPECT_EQ(made, (std::vector<std::string>{"alert title", "alert \nwait", "navigation", "back 返回"}));

    cv_setAlertViewHook(nullptr);
    cv_setModalNavigationHook(nullptr);
    cv_setModalBackButtonHook(nullptr);
    CVCommonKits::MessageBox(std::string("again"));
    EXPECT_EQ(CVCommonKits::getCurrentMessageBox()->objClass().name(), "CVFrameworkAlertView");
    auto plain = CVCommonKits::presentModalViewController(std::make_shared<ViewController>(), Selector(), false,
                                                          nullptr, false);
    EXPECT_EQ(plain, nullptr);
    EXPECT_EQ(window->rootViewController()->presentedViewController(), nullptr);
    // Still the four entries from before: neither the new message box nor the refused page went
    // through the removed hooks.
    EXPECT_EQ(made.size(), 4u);
    CVCommonKits::dismissAllModalViewControllerAnimated(false);
}

} // namespace
