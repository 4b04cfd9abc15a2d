// The UI layer on its own (no logic launched): window switches with their
// transitions and timing, the modal pages over a playing or paused player,
// and the abroad road with the root controller's refusals.
#include <gtest/gtest.h>

#include "app/AppClasses.h"
#include "app/browse/ChannelViewController.h"
#include "app/local/LocalDownload/LocalDownloadViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/CVMoreSegmentedControl.h"
#include "app/shell/CVWebViewController.h"
#include "app/shell/NotBuiltPage.h"
#include "app/shell/PosterViewController.h"
#include "app/shell/UILayer.h"
#include "app/transfer/ShareViewController.h"
#include "framework/CV/CVFramework.h"
#include "logic/LMProtoCenter.h"
#include "platform/foundation/environment.h"
#include "platform/media/media_driver.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/driver.h"
#include "shell_recorders.h"
#include "unlaunched_shell.h"

using platform::Value;
using platform::ViewController;
using shell_test::RecordingPlayerLayer;

namespace {

// An application delegate that did not launch: the test gives it its layers.
class UILayerTest : public shell_test::UnlaunchedShell<RecordingPlayerLayer> {
protected:
    // Uses the plain protocol centre, as these tests script no task or member answers. The player
    // is a recorder, so its state is set by hand and its calls are read back.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startShell("lumo_uilayer_", std::make_shared<LMProtoCenter>()));
        player_ = std::make_shared<RecordingPlayerLayer>();
        delegate_->setObjPlayerLayer(player_);
        createUILayer();
        driver_->useWindow(ui_->window());
    }
    // A bare page with nothing but a title, enough to follow where its view goes.
    static std::shared_ptr<NotBuiltPageController> page(const std::string &title) {
        auto p = std::make_shared<NotBuiltPageController>();
        p->setTitle(title);
        return p;
    }
    // The loaded check comes first, so a page whose view was not yet made counts as outside the
    // window without the question making the view.
    bool inWindow(const std::shared_ptr<ViewController> &vc) const {
        return vc->isViewLoaded() && vc->view()->window() == ui_->window().get();
    }
};

class UILayerSwitches : public UILayerTest {};

// Follows one chain of switches: nothing, page A, the root controller, page B. The current and
// last controllers are checked along the way, because the result of a switch depends on where it
// starts.
TEST_F(UILayerSwitches, WithoutAnimationTheRootControllerIsInstalledAsRootAndNeverRemoved) {
    auto a = page("A"), b = page("B");
    auto app = std::static_pointer_cast<ViewController>(ui_->ctrlApp());
    // The arguments are the controller, whether to animate, the kind of transition, its seconds
    // and the direction. A null controller leaves the current one as it was.
    ui_->switchToViewCtrl(nullptr, false, 3, 0.5f, true); // nothing
    EXPECT_FALSE(ui_->currentViewCtrl());

    ui_->switchToViewCtrl(a, false, 3, 0.5f, true); // no current: installed
    EXPECT_TRUE(inWindow(a));
    EXPECT_EQ(ui_->currentViewCtrl(), std::static_pointer_cast<ViewController>(a));

    ui_->switchToViewCtrl(app, false, 3, 0.5f, true); // from a page: removed, root installed
    EXPECT_FALSE(inWindow(a));
    EXPECT_EQ(ui_->window()->rootViewController(), app);
    EXPECT_EQ(ui_->currentViewCtrl(), app);
    // The page just left becomes the last controller, although its view is out of the window.
    EXPECT_EQ(ui_->lastViewCtrl(), std::static_pointer_cast<ViewController>(a));

    ui_->switchToViewCtrl(b, false, 3, 0.5f, true); // away from the root: only recorded
    // B is now the current controller without being in the window, so currentViewCtrl() alone does
    // not tell what is on screen.
    EXPECT_FALSE(inWindow(b));
    EXPECT_TRUE(inWindow(app));
    EXPECT_EQ(ui_->currentViewCtrl(), std::static_pointer_cast<ViewController>(b));
    EXPECT_EQ(ui_->lastViewCtrl(), app);
}

// Kind 2 is the push. Both views must be in the window while it runs, so the old one is taken out
// when the duration has passed, not at the switch.
TEST_F(UILayerSwitches, APushKeepsTheOldViewForItsDurationAndSlidesFromTheTopOrTheBottom) {
    for (bool forward : {true, false}) {
        auto a = page("A"), b = page("B");
        // Without animation, to put A in place as the page the push starts from.
        ui_->switchToViewCtrl(a, false, 2, 0.5f, forward);
        ui_->switchToViewCtrl(b, true, 2, 0.5f, forward);
        EXPECT_EQ(ui_->currentViewCtrl(), std::static_pointer_cast<ViewController>(b));
        EXPECT_TRUE(inWindow(a));
        EXPECT_TRUE(inWindow(b));
        // The push sits on the layer of the incoming view, under its own key; the fade in the next
        // test sits on the window's layer.
        auto push = std::dynamic_pointer_cast<platform::Transition>(b->view()->layer().animationForKey("UI_PULL"));
        ASSERT_TRUE(push);
        EXPECT_EQ(push->type(), platform::kTransitionPush);
        EXPECT_EQ(push->subtype(), forward ? platform::kTransitionFromTop : platform::kTransitionFromBottom);
        EXPECT_DOUBLE_EQ(push->duration(), 0.5);
        // 0.45 seconds is just short of the 0.5 second push and the further 0.1 just past it, so
        // the removal must fall between the two.
        driver_->advance(0.45);
        EXPECT_TRUE(inWindow(a)) << "the old view stays while the new one slides in";
        driver_->advance(0.1);
        EXPECT_FALSE(inWindow(a));
        // Clears the window for the other direction. The UI layer still has B as its current
        // controller, so the next round starts by switching away from it.
        b->view()->removeFromSuperview();
    }
}

// Kind 3 is the fade. It runs on the whole window, so the old view need not stay: it is gone
// before any driver time has passed.
TEST_F(UILayerSwitches, AFadeRemovesTheOldViewAtOnceAndFadesTheWindow) {
    auto a = page("A"), b = page("B");
    ui_->switchToViewCtrl(a, false, 3, 0.5f, true);
    ui_->switchToViewCtrl(b, true, 3, 0.5f, true);
    EXPECT_FALSE(inWindow(a));
    EXPECT_TRUE(inWindow(b));
    auto fade = std::dynamic_pointer_cast<platform::Transition>(ui_->window()->layer().animationForKey("CVFade"));
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->type(), platform::kTransitionFade);
    EXPECT_DOUBLE_EQ(fade->duration(), 0.5);
}

// Kinds 0 and 1 animate the window, 4 and -1 do not. The switch itself takes place for all four,
// so an unknown kind costs the animation and not the page.
TEST_F(UILayerSwitches, CurlsAndFlipsAreViewTransitionsOfTheWindowOtherKindsNone) {
    struct Case {
        int type;
        bool transition;
    } cases[] = {{0, true}, {1, true}, {4, false}, {-1, false}};
    for (const Case &c : cases) {
        auto a = page("A"), b = page("B");
        ui_->switchToViewCtrl(a, false, c.type, 0.4f, true);
        // Drops whatever the first switch left on the window, so an animation found below comes
        // from the second.
        ui_->window()->layer().removeAllAnimations();
        ui_->switchToViewCtrl(b, true, c.type, 0.4f, true);
        EXPECT_FALSE(inWindow(a)) << c.type;
        EXPECT_TRUE(inWindow(b)) << c.type;
        EXPECT_EQ(ui_->currentViewCtrl(), std::static_pointer_cast<ViewController>(b)) << c.type;
        auto t = ui_->window()->layer().animationForKey("transition");
        EXPECT_EQ(static_cast<bool>(t), c.transition) << c.type;
        if (t) {
            // 0.4f widened to double is about 0.400000006, so a comparison with the double 0.4
            // would fail.
            EXPECT_DOUBLE_EQ(t->duration(), static_cast<double>(0.4f)); // the float seconds widened
            ASSERT_TRUE(t->timingFunction());
            // Ease-in: the first control point at (0.42, 0).
            EXPECT_FLOAT_EQ(t->timingFunction()->controlPoint(1).x, 0.42f);
            EXPECT_FLOAT_EQ(t->timingFunction()->controlPoint(1).y, 0.0f);
        }
        // Longer than the 0.4 second transition, which is therefore over before the next case
        // starts.
        driver_->advance(0.5);
        b->view()->removeFromSuperview();
    }
}

// The player's screen presents when the player is playing and either the page is full screen or
// the player is not in its small window; otherwise the root controller presents. Playing in a
// small window, a form sheet goes to the root and a full-screen page to the player.
TEST_F(UILayerSwitches, ModalPagesPauseAPlayingPlayerAndTheDismissalResumesIt) {
    auto playerScreen = page("player");
    // The player's screen is put in the same window as the root controller, so either of the two
    // can be the presenter.
    ui_->window()->addSubview(playerScreen->view());
    player_->screen = playerScreen;
    auto app = std::static_pointer_cast<ViewController>(ui_->ctrlApp());
    ui_->window()->setRootViewController(app);
    struct Case {
        bool playing, small, fullScreen;
        bool byPlayer; // else the root controller presents
    } cases[] = {
        {false, false, false, false}, {false, false, true, false}, {true, false, false, true},
        {true, false, true, true},    {true, true, false, false},  {true, true, true, true},
    };
    for (const Case &c : cases) {
        // The player may refuse to pause. The page is presented all the same, but there is then
        // nothing for the dismissal to resume.
        for (bool pauses : {true, false}) {
            SCOPED_TRACE(testing::Message() << "playing " << c.playing << " small " << c.small << " full "
                                            << c.fullScreen << " pause answers " << pauses);
            player_->playing = c.playing;
            player_->smallWindow = c.small;
            player_->pauseAnswer = pauses;
            player_->calls.clear();
            auto sheet = page("sheet");
            if (c.fullScreen) ui_->presentFullScreenModalViewWith(sheet, false);
            else ui_->presentModalFormSheetWith(sheet, false);
            const auto presenter = c.byPlayer ? playerScreen : app;
            EXPECT_EQ(sheet->presentingViewController(), presenter);
            EXPECT_EQ(sheet->modalPresentationStyle(),
                      c.fullScreen ? platform::ModalPresentationFullScreen : platform::ModalPresentationFormSheet);
            // A playing player is asked to pause in all cases, whichever controller presents and
            // whatever it answers.
            EXPECT_EQ(player_->calls, c.playing ? std::vector<std::string>{"pause"} : std::vector<std::string>{});
            // Remembers that the pause was granted, not merely asked for; the dismissal relies on
            // it to decide whether to resume.
            EXPECT_EQ(ui_->bIsPausedSuccess(), c.playing && pauses);
            // The dismissal resumes what the presentation paused, before dismissing.
            player_->calls.clear();
            ui_->dismissModalFormSheetAnimated(false);
            EXPECT_EQ(player_->calls, c.playing && pauses ? std::vector<std::string>{"resume"} : std::vector<std::string>{});
            // Cleared by the dismissal, so a pause of this page cannot lead to a resume after a
            // later one.
            EXPECT_FALSE(ui_->bIsPausedSuccess());
            // The full-screen page of a small-window player was presented by the
            // player's screen, which the dismissal does not ask.
            if (c.fullScreen && c.small) presenter->dismissModalViewControllerAnimated(false);
            // The presenter must be free again, as the cases that follow use the same two
            // controllers.
            EXPECT_FALSE(presenter->presentedViewController());
        }
    }
}

// The player has to be told to quit before anything else happens to it, so the test looks at the
// first recorded call.
TEST_F(UILayerSwitches, GoingToTheLocalPageClosesThePlayerAndThePageFirst) {
    player_->playing = true;
    auto app = ui_->ctrlApp();
    // The root controller is set up and installed first, since the test ends by asking it for its
    // selected page.
    app->appInit();
    ui_->window()->setRootViewController(app);
    ui_->gotoLocalUIAnimated(true);
    EXPECT_EQ(player_->calls.front(), "quit animated");
    EXPECT_EQ(app->selectedPageCtrl(), std::static_pointer_cast<ViewController>(app->localCtrl()));
}

// ---------------------------------------------------------------------------

// The abroad answer while the poster shows, in a process of its own (the
// poster hands over once per process).
class UILayerAbroad : public UILayerTest {};

// The answer sets the abroad state and ends the poster at once, while the page follows after a
// delay during which the window takes no touches. The second half uses the same abroad state to
// try the root controller's buttons and channels.
TEST_F(UILayerAbroad, EndsThePosterBlocksTouchesThenShowsThePageAndTheRootRefusesOnlinePages) {
    ui_->appUIBegin();
    ASSERT_TRUE(ui_->ctrlPoster());
    const std::string address = "http://127.0.0.1:9/abroad.html";
    ui_->rspGotAbroadURL(Value(address));
    // True as soon as the answer is in, well before the page shows.
    EXPECT_TRUE(ui_->bIsInAbroad());
    EXPECT_FALSE(ui_->ctrlPoster());
    EXPECT_TRUE(PosterViewController::ended());
    auto app = ui_->ctrlApp();
    // Ended without animation: the root controller is the window's root at once.
    EXPECT_EQ(ui_->window()->rootViewController(), std::static_pointer_cast<ViewController>(app));
    // No fade on the window: the hand-over from the poster is immediate.
    EXPECT_FALSE(ui_->window()->layer().animationForKey("CVFade"));
    EXPECT_FALSE(ui_->window()->isUserInteractionEnabled());

    // Abroad without a channel list: the built-in six, without short titles;
    // the local page opened first.
    ASSERT_EQ(app->channelCtrls().size(), 6u);
    const char *titles[] = {"电影", "电视剧", "综艺", "动漫", "视频快报", "纪录片"};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(app->channelCtrls()[i]->title(), titles[i]);
        EXPECT_FALSE(app->channelCtrls()[i]->shortTitle());
    }
    EXPECT_EQ(app->selectedPageCtrl(), std::static_pointer_cast<ViewController>(app->localCtrl()));
    EXPECT_TRUE(app->localBtn()->isSelected());

    // Still blocked and without a page at 0.65 seconds; 0.1 later, at 0.75, both have changed. The
    // delay therefore ends between those two times.
    driver_->advance(0.65);
    EXPECT_FALSE(ui_->window()->isUserInteractionEnabled());
    EXPECT_FALSE(app->presentedViewController());
    driver_->advance(0.1);
    EXPECT_TRUE(ui_->window()->isUserInteractionEnabled());
    // The cast is a check too: it gives null if what is presented is not a web page controller,
    // and the next line stops the test.
    auto page = std::dynamic_pointer_cast<CVWebViewController>(app->presentedViewController());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->rootURL(), address);
    // With the back button hidden and no history, the page offers no way back.
    EXPECT_TRUE(page->backBtnHidden());
    EXPECT_FALSE(page->canGoBack());
    EXPECT_EQ(page->view()->frame(), (platform::Rect{0, 0, 1024, 768}));
    app->dismissModalViewControllerAnimated(false);

    // The online pages are refused with the message; share and local open.
    struct Case {
        std::shared_ptr<platform::Button> button;
        // The order matters: the local button comes last, so the local page is the selected one
        // when the channel is tried after the loop.
        bool refused;
    } cases[] = {{app->rcmmdBtn(), true}, {app->nimboBtn(), true}, {app->shareBtn(), false}, {app->localBtn(), false}};
    for (const Case &c : cases) {
        // Taken before the tap, to show that a refusal leaves the selected page as it was.
        const auto before = app->selectedPageCtrl();
        driver_->tap(*c.button);
        auto alert = driver_->alertVisible();
        EXPECT_EQ(static_cast<bool>(alert), c.refused);
        if (alert) {
            EXPECT_EQ(alert->message, kAbroadRefusal);
            EXPECT_EQ(app->selectedPageCtrl(), before);
            // Closes the refusal, so that the next case does not find it and take it for its own.
            driver_->tapAlertButton(0);
        } else {
            EXPECT_TRUE(c.button->isSelected());
        }
    }
    // A channel is refused and its selection reset.
    app->channelTabbar()->setSelectedSegmentIndex(2);
    // -1 means no segment is selected: the refusal undoes the choice of segment 2 before the
    // setter returns.
    EXPECT_EQ(app->channelTabbar()->selectedSegmentIndex(), -1);
    auto alert = driver_->alertVisible();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, kAbroadRefusal);
    driver_->tapAlertButton(0);
    // The refused channel did not replace the page opened by the last button of the loop.
    EXPECT_EQ(app->selectedPageCtrl(), std::static_pointer_cast<ViewController>(app->localCtrl()));

    // No page while a video plays, nor for an empty address.
    player_->playing = true;
    // Called directly, without the delay of the address answer, so the playing video alone keeps
    // the page away.
    ui_->showAbroadUI();
    EXPECT_FALSE(app->presentedViewController());
    // Stopped again, so that in the last step the empty address is the one reason for no page.
    player_->playing = false;
    ui_->rspGotAbroadURL(Value(""));
    // 0.8 seconds is past the point at which the page with an address had appeared, so its absence
    // is not a matter of waiting longer.
    driver_->advance(0.8);
    EXPECT_TRUE(ui_->window()->isUserInteractionEnabled());
    EXPECT_FALSE(app->presentedViewController());
}

} // namespace
