// The alert queue in a launched application: the box's geometry and looks,
// the stack (a newer alert covers an older one, whose views are rebuilt
// when it comes back; an alert under the top leaves the screen alone; an
// alert asked for during a dismissal goes under the top), each block run
// once with the pressed index, the background taking every touch, and the
// manager made again after it was dropped.
#include <gtest/gtest.h>

#include "app/shell/CVAlertViewManager.h"
#include "platform/gfx/image.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/window.h"
#include "test_support/app_launch.h"

using app_test::LaunchedSuite;
using app_test::LaunchScenario;
using namespace platform;

namespace {

class AlertQueue : public LaunchedSuite {
protected:
    static void SetUpTestSuite() { launchWith(LaunchScenario{}); }
    void SetUp() override {
        LaunchedSuite::SetUp();
        ASSERT_TRUE(world().runUntilRootShows());
        driver().runUntilIdle();
        CVAlertViewManager::deleteAlertViewManager();
        heard.clear();
    }
    void TearDown() override { CVAlertViewManager::deleteAlertViewManager(); }

    static std::shared_ptr<CVAlertViewManager> manager() { return CVAlertViewManager::sharedAlertViewManager(); }
    static std::shared_ptr<View> host() { return world().root()->view(); }
    // The message of the box on screen ("" when none is).
    static std::string onScreen() {
        auto box = manager()->alertView();
        if (!box || box->superview() != host()) return "";
        auto label = std::dynamic_pointer_cast<Label>(box->subviews().at(0));
        return label ? label->text() : "?";
    }
    static std::vector<std::shared_ptr<Button>> buttonsOnScreen() {
        std::vector<std::shared_ptr<Button>> out;
        if (auto box = manager()->alertView())
            for (const auto &v : box->subviews())
                if (auto b = std::dynamic_pointer_cast<Button>(v)) out.push_back(b);
        return out;
    }
    static std::vector<std::string> queued() {
        std::vector<std::string> out;
        for (const auto &a : manager()->alertViewQueue()) out.push_back(a->message());
        return out;
    }
    // An alert whose block records "<message> <index>".
    std::shared_ptr<CVAlertView2> alert(const std::string &message, std::vector<std::string> buttons = {"确定"}) {
        return CVAlertView2::alertViewWithTitle("t", message, buttons, [this, message](int64_t index) {
            heard.push_back(message + " " + std::to_string(index));
        });
    }

    std::vector<std::string> heard;
};

TEST_F(AlertQueue, AMessageAlertIsAGreenButtonBoxCentredOverTheRootController) {
    auto a = manager()->showAlertView("网络未连接！");
    EXPECT_EQ(a->title(), "注意");
    EXPECT_EQ(a->buttons(), (std::vector<std::string>{"确定"}));
    EXPECT_EQ(a->buttonsStyle(), (std::vector<int64_t>{2}));
    EXPECT_FALSE(a->blockAfterDismiss());

    // The background, then the box, on top of the root controller's view.
    auto box = manager()->alertView();
    auto bg = manager()->blackBG();
    ASSERT_TRUE(box && bg);
    const auto &subviews = host()->subviews();
    ASSERT_GE(subviews.size(), 2u);
    EXPECT_EQ(subviews[subviews.size() - 2], bg);
    EXPECT_EQ(subviews.back(), box);
    EXPECT_EQ(bg->frame(), (Rect{0, 0, 1024, 768})); // the screen held landscape
    EXPECT_EQ(bg->backgroundColor(), Color::clearColor());
    EXPECT_TRUE(bg->isUserInteractionEnabled());
    // The box: its 840 x 340 picture at half size, centred.
    EXPECT_EQ(box->image(), Image::named("msg_wnd_bg2"));
    EXPECT_EQ(box->frame(), (Rect{302, 299, 420, 170}));
    EXPECT_TRUE(box->isUserInteractionEnabled());
    auto label = std::dynamic_pointer_cast<Label>(box->subviews().at(0));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->frame(), (Rect{34, 30, 352, 60}));
    EXPECT_EQ(label->text(), "网络未连接！");
    EXPECT_EQ(label->textAlignment(), TextAlignment::Center);
    EXPECT_EQ(label->textColor(), Color::rgba(219.0f / 255, 219.0f / 255, 219.0f / 255, 1));
    EXPECT_EQ(label->font(), Font::boldSystemFont(20));
    EXPECT_EQ(label->numberOfLines(), 2);
    EXPECT_EQ(label->lineBreakMode(), LineBreakMode::WordWrap);
    // One green button, half its 240 x 88 picture, centred in the box's width at y 107 + h / 2.
    auto buttons = buttonsOnScreen();
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0]->frame(), (Rect{150, 107, 120, 44}));
    EXPECT_EQ(buttons[0]->tag(), 0);
    EXPECT_EQ(buttons[0]->titleForState(kControlStateNormal), "确定");
    EXPECT_EQ(buttons[0]->titleColorForState(kControlStateNormal), Color::whiteColor());
    EXPECT_EQ(buttons[0]->backgroundImageForState(kControlStateNormal), Image::named("msg_wnd_green_nomarl"));
    EXPECT_EQ(buttons[0]->backgroundImageForState(kControlStateHighlighted), Image::named("msg_wnd_green_hover"));

    // The background takes every touch outside the box: the bottom bar's
    // buttons under it are out of reach.
    EXPECT_EQ(driver().window()->hitTest({60, 740}, nullptr), bg);

    // Its button takes the box and the background away; nothing else runs.
    driver().tap(*buttons[0]);
    EXPECT_EQ(box->superview(), nullptr);
    EXPECT_EQ(bg->superview(), nullptr);
    EXPECT_TRUE(manager()->alertViewQueue().empty());
    EXPECT_FALSE(manager()->isDismissing());

    // An alert that only the stack holds, dismissed by its button and by
    // the stack's own element, with a block to run after it has left.
    for (bool byButton : {true, false}) {
        manager()->show(alert(byButton ? "tapped" : "named"));
        if (byButton) driver().tap(*buttonsOnScreen().at(0));
        else manager()->dismiss(manager()->alertViewQueue().back(), 0);
        EXPECT_TRUE(manager()->alertViewQueue().empty());
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"tapped 0", "named 0"}));
}

TEST_F(AlertQueue, ButtonsShareTheBoxWidthAndTakeTheirStyles) {
    EXPECT_EQ(CVAlertViewManager::buttonImageByStyle(2, 0), Image::named("msg_wnd_green_nomarl"));
    EXPECT_EQ(CVAlertViewManager::buttonImageByStyle(2, 1), Image::named("msg_wnd_green_hover"));
    for (int64_t style : {0, 1, 3, -1}) {
        EXPECT_EQ(CVAlertViewManager::buttonImageByStyle(style, 0), Image::named("msg_wnd_gray_nomarl"));
        EXPECT_EQ(CVAlertViewManager::buttonImageByStyle(style, 1), Image::named("msg_wnd_gray_hover"));
    }
    auto a = alert("three", {"一", "二", "三"});
    a->setButtonStyle(0, 1);
    a->setButtonStyle(0, 3);  // past the end: ignored
    a->setButtonStyle(0, -1); // before the start: ignored
    EXPECT_EQ(a->buttonsStyle(), (std::vector<int64_t>{2, 0, 2}));
    a->show();
    auto buttons = buttonsOnScreen();
    ASSERT_EQ(buttons.size(), 3u);
    const float centres[] = {70, 210, 350}; // 1/6, 1/2 and 5/6 of 420
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(buttons[i]->center().x, centres[i]) << i;
        EXPECT_FLOAT_EQ(buttons[i]->center().y, 107 + 22) << i;
        EXPECT_EQ(buttons[i]->tag(), static_cast<int64_t>(i));
    }
    EXPECT_EQ(buttons[1]->backgroundImageForState(kControlStateNormal), Image::named("msg_wnd_gray_nomarl"));
    EXPECT_EQ(buttons[2]->backgroundImageForState(kControlStateNormal), Image::named("msg_wnd_green_nomarl"));
    // setButtons resets every style to green.
    a->setButtons({"x", "y"});
    EXPECT_EQ(a->buttonsStyle(), (std::vector<int64_t>{2, 2}));
    // The pressed button's tag is the index the block hears.
    driver().tap(*buttons[2]);
    EXPECT_EQ(heard, (std::vector<std::string>{"three 2"}));
}

TEST_F(AlertQueue, TheStackShowsItsTopAndBringsTheAlertUnderneathBack) {
    auto a = alert("A", {"取消", "确定"}), b = alert("B"), c = alert("C");
    a->setButtonStyle(1, 0);

    // A newer alert covers the older one at once.
    a->show();
    auto firstBox = manager()->alertView();
    b->show();
    EXPECT_EQ(onScreen(), "B");
    EXPECT_EQ(firstBox->superview(), nullptr);
    EXPECT_EQ(queued(), (std::vector<std::string>{"A", "B"}));

    // B's button: its block, then A rebuilt with its message and buttons.
    driver().tap(*buttonsOnScreen().at(0));
    EXPECT_EQ(heard, (std::vector<std::string>{"B 0"}));
    EXPECT_EQ(onScreen(), "A");
    EXPECT_NE(manager()->alertView(), firstBox);
    auto buttons = buttonsOnScreen();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->titleForState(kControlStateNormal), "取消");
    EXPECT_EQ(buttons[0]->backgroundImageForState(kControlStateNormal), Image::named("msg_wnd_gray_nomarl"));
    EXPECT_EQ(buttons[1]->backgroundImageForState(kControlStateNormal), Image::named("msg_wnd_green_nomarl"));

    // An alert under the top: its block at once, the screen unchanged.
    b = alert("B");
    b->show();
    auto topBox = manager()->alertView();
    a->dismiss(1);
    EXPECT_EQ(heard, (std::vector<std::string>{"B 0", "A 1"}));
    EXPECT_EQ(manager()->alertView(), topBox);
    EXPECT_EQ(onScreen(), "B");
    EXPECT_EQ(queued(), (std::vector<std::string>{"B"}));
    // That dismissal has ended: the next alert comes on screen, not under B.
    EXPECT_FALSE(manager()->isDismissing());
    c->show();
    EXPECT_EQ(onScreen(), "C");
    EXPECT_EQ(queued(), (std::vector<std::string>{"B", "C"}));

    // A block is run once: the same alert dismissed again runs nothing.
    a->dismiss(0);
    EXPECT_EQ(heard.size(), 2u);
}

TEST_F(AlertQueue, AnAlertAskedForDuringADismissalGoesUnderTheTop) {
    auto top = alert("top"), lower = alert("lower"), late = alert("late");
    // The lower alert's block asks for another alert while its dismissal runs.
    lower->setBlockAfterDismiss([&](int64_t) { late->show(); });
    lower->show();
    top->show();
    lower->dismiss(0);
    EXPECT_EQ(onScreen(), "top");
    EXPECT_EQ(queued(), (std::vector<std::string>{"late", "top"}));
    top->dismiss(0);
    EXPECT_EQ(onScreen(), "late");
    // The top alert's block runs after its dismissal ended: an alert it asks
    // for comes on screen over the next one.
    auto last = alert("last");
    late->setBlockAfterDismiss([&](int64_t) { last->show(); });
    auto again = alert("again");
    again->show();
    again->dismiss(0);
    EXPECT_EQ(onScreen(), "late");
    late->dismiss(0);
    EXPECT_EQ(onScreen(), "last");
    EXPECT_EQ(queued(), (std::vector<std::string>{"last"}));
}

TEST_F(AlertQueue, DroppingTheManagerTakesItsBoxAwayAndTheNextOneStartsEmpty) {
    manager()->showAlertView("one");
    manager()->showAlertView("two");
    auto old = manager();
    auto box = old->alertView();
    auto bg = old->blackBG();
    CVAlertViewManager::deleteAlertViewManager();
    EXPECT_EQ(box->superview(), nullptr);
    EXPECT_EQ(bg->superview(), nullptr);
    auto fresh = manager();
    EXPECT_NE(fresh, old);
    EXPECT_TRUE(fresh->alertViewQueue().empty());
    EXPECT_EQ(manager(), fresh); // made once
    // cleanupAllViews empties the stack without running a block.
    alert("x")->show();
    alert("y")->show();
    manager()->cleanupAllViews();
    EXPECT_TRUE(manager()->alertViewQueue().empty());
    EXPECT_EQ(manager()->alertView()->superview(), nullptr);
    EXPECT_TRUE(heard.empty());
    // An empty stack: a dismissal does nothing.
    manager()->dismiss(alert("z"), 0);
    EXPECT_TRUE(heard.empty());
}

} // namespace
