// The advice and message panels and the download panel in a launched
// application: the panels' controls by tag, OK storing the check button's
// flag (read back as after a restart), cancel storing nothing, a delegate
// or none, the plain message's one-per-view rule and time-out on the manual
// clock; the download panel's layout by button count and content height,
// its disk shares and text, its buttons with and without a delegate, and
// its view unloaded and loaded again.
#include <gtest/gtest.h>

#include "app/shell/CVPopPanelController.h"
#include "app/shell/LMPopPanalController.h"
#include "app/shell/LMPopPanalUtility.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVCategories.h"
#include "framework/CV/CVProtoCenter.h"
#include "logic/LMProtoCenter.h"
#include "platform/foundation/environment.h"
#include "platform/gfx/image.h"
#include "platform/ui/window.h"
#include "test_support/app_launch.h"
#include "widgets/CVCheckButton.h"
#include "widgets/CVProgressView.h"

using app_test::LaunchedSuite;
using app_test::LaunchScenario;
using namespace platform;

namespace {

// A screen that hears both kinds of panel.
class PanelListener : public Object, public LMPopPanalDelegate, public CVPopPanelDelegate {
    PLATFORM_DECLARE_CLASS(PanelListener)
public:
    // Entries pile up over the whole test in call order. Both cancel callbacks write the same word
    // "cancel", so the list alone does not say which kind of panel was cancelled.
    std::vector<std::string> heard;
    // Runs after the entry is pushed, so a hook can read heard.back() and get the event that
    // triggered it.
    std::function<void()> onHeard;
    void lmPopPanalCtrl_clickedButtonAtIndex(LMPopPanalController &, int64_t index) override {
        heard.push_back("ok " + std::to_string(index));
        if (onHeard) onHeard();
    }
    void lmPopPanalcancelButtonClick(LMPopPanalController &) override {
        heard.push_back("cancel");
        if (onHeard) onHeard();
    }
    void cvPopPanelCtrl_clickedButtonAtIndex(CVPopPanelController &, int64_t index) override {
        heard.push_back("row " + std::to_string(index));
        if (onHeard) onHeard();
    }
    void cancelButtonClick(CVPopPanelController &) override {
        heard.push_back("cancel");
        if (onHeard) onHeard();
    }
};
PLATFORM_DEFINE_CLASS(PanelListener, Object)

// A download panel that says when its view starts to go.
class WatchedPopPanel : public CVPopPanelController {
public:
    // Points at a vector the test owns. Null means nothing is recorded.
    std::vector<std::string> *log = nullptr;
    // Logged at the start of the disappearance, not its end, so the entry can be ordered against a
    // delegate call made while the sheet is still animating away.
    void viewWillDisappear(bool) override {
        if (log) log->push_back("leaving");
    }
};

// The application is launched once for the suite, so the root screen and the standard defaults
// carry over from test to test. SetUp and TearDown therefore have to put back whatever a panel can
// leave behind: the two flags and an open sheet.
class Panels : public LaunchedSuite {
protected:
    static void SetUpTestSuite() { launchWith(LaunchScenario{}); }
    void SetUp() override {
        LaunchedSuite::SetUp();
        // A fatal failure here keeps the test body from running against a root screen that never
        // came up.
        ASSERT_TRUE(world().runUntilRootShows());
        driver().runUntilIdle();
        // Removing the keys, rather than storing NO, lets a test tell "never written" (nil) from
        // "written as false".
        UserDefaults::standard().removeObject("isShowDownLoadPanal");
        UserDefaults::standard().removeObject("isShowWifiPanal");
        // The removals must reach the file too, because storedAfterRestart reads the file and
        // would otherwise find the values of the test before.
        UserDefaults::standard().synchronize();
        // A new listener for each test, so heard starts empty and no hook is left from an earlier
        // test.
        listener = std::make_shared<PanelListener>();
    }
    void TearDown() override {
        // A test that stops half way can leave its sheet up. The next test would then find it as
        // the root's presented controller.
        if (sheet()) world().ui()->dismissModalFormSheetAnimated(false);
        // Moves the manual clock on so that a dismissal in progress is over before the next SetUp.
        driver().advance(1);
    }
    // Whatever the root controller presents, or null when nothing is up. The tests use it both to
    // identify the open panel and to see that it has gone.
    static std::shared_ptr<ViewController> sheet() { return world().root()->presentedViewController(); }
    // The flag as a restarted application reads it: a new defaults object on the same file.
    static Value storedAfterRestart(const std::string &key) {
        // This object has not seen the writes made through the standard one, so a value shows up
        // here only once it has been saved to the file.
        UserDefaults fresh;
        fresh.setPath(UserDefaults::standard().path());
        return fresh.objectForKey(key);
    }
    static std::shared_ptr<CVCheckButton> checkOf(const std::shared_ptr<ViewController> &panel) {
        // Both message panels keep their check button under tag 100. The result is null when the
        // tag is missing or belongs to another type, so callers assert before they use it.
        return std::dynamic_pointer_cast<CVCheckButton>(panel->view()->viewWithTag(100));
    }
    // Taps through the driver instead of calling the handler, so the wiring of the control is
    // tested as well. The tags used are 101 for OK on the advice panel, and 201 for cancel and 202
    // for OK on the Wi-Fi panel.
    static void press(const std::shared_ptr<ViewController> &panel, int64_t tag) {
        auto control = std::dynamic_pointer_cast<Control>(panel->view()->viewWithTag(tag));
        // An assertion in a helper returns only from the helper. The calling test goes on, and its
        // next expectation fails as well.
        ASSERT_TRUE(control) << tag;
        driver().tap(*control);
    }

    std::shared_ptr<PanelListener> listener;
};

// ---- advice and message panels ----

TEST_F(Panels, TheNetworkAdvicePanelStoresItsTickOnOk) {
    // The first pass leaves the tick and expects true in the file, the second removes it and
    // expects false. In this order the false has to overwrite the stored true, so it cannot be
    // mistaken for a flag nobody wrote.
    for (bool untick : {false, true}) {
        auto panel = LMPopPanalController::showNetAdvicePopPanalWithDelegate(listener);
        // Presenting is animated. A second on the manual clock completes it, so that the sheet is
        // in place and its controls can be tapped.
        driver().advance(1);
        EXPECT_EQ(sheet(), panel);
        auto check = checkOf(panel);
        ASSERT_TRUE(check);
        EXPECT_EQ(check->titleLabel()->text(), "不再提醒");
        EXPECT_EQ(check->titleLabel()->textColor(), Color::rgba(0.863f, 0.863f, 0.863f, 1));
        EXPECT_EQ(check->imgChecked(), Image::named("lm_popPanal_checked"));
        EXPECT_EQ(check->imgUnchecked(), Image::named("lm_popPanal_unchecked"));
        EXPECT_TRUE(check->checked()); // ticked at first
        EXPECT_EQ(panel->view()->viewWithTag(201), nullptr); // no cancel button
        if (untick) driver().tap(*check);
        press(panel, 101);
        // Only the last entry is compared, because on the second pass the list already holds the
        // "ok 0" of the first.
        EXPECT_EQ(listener->heard.back(), "ok 0");
        EXPECT_EQ(storedAfterRestart("isShowDownLoadPanal"), Value(!untick)) << untick;
        // The screens never ask for the panel again, ticked or not.
        EXPECT_FALSE(LMPopPanalUtility::isNeedToShowDownloadSuccessPopPanal());
        driver().advance(1);
        EXPECT_EQ(sheet(), nullptr); // dismissed
    }
    // SetUp removed this key and the advice panel must not write it, so it still reads as nil,
    // which counts as false.
    EXPECT_FALSE(storedAfterRestart("isShowWifiPanal"));
}

TEST_F(Panels, TheWifiPanelKeepsItsFileLookAndStoresOnlyOnOk) {
    EXPECT_TRUE(LMPopPanalUtility::isNeedToShowWifiTransferPopPanal()); // never written: NO, so show it
    auto panel = LMPopPanalController::showWifiPopPanalWithDelegate(listener);
    driver().advance(1);
    EXPECT_EQ(sheet(), panel);
    auto check = checkOf(panel);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->titleLabel()->text(), "发送截图");
    EXPECT_EQ(check->titleLabel()->textColor(), Color::rgba(0.6f, 0.6f, 0.6f, 1));
    // Pictures and first state from the layout file.
    EXPECT_EQ(check->imgChecked(), Image::named("lm_popPanal_checked"));
    EXPECT_FALSE(check->checked());
    // The picture actually shown is checked besides the flag. Unlike the advice panel, this one
    // starts without a tick.
    EXPECT_EQ(check->checkboxImageView()->image(), Image::named("lm_popPanal_unchecked"));

    // Cancel: the delegate hears it, nothing is stored, the panel ends.
    driver().tap(*check);
    // The box has just been ticked, so there is a changed state that cancel could store. The
    // missing value below then shows that cancel drops it.
    press(panel, 201);
    EXPECT_EQ(listener->heard, (std::vector<std::string>{"cancel"}));
    // Nil is asked for, not just false: a stored NO would also read as false, but would mean that
    // cancel had written something.
    EXPECT_TRUE(storedAfterRestart("isShowWifiPanal").isNil());
    driver().advance(1);
    EXPECT_EQ(sheet(), nullptr);

    // OK with the box ticked: no more Wi-Fi panel, also after a restart.
    panel = LMPopPanalController::showWifiPopPanalWithDelegate(listener);
    driver().advance(1);
    // The second panel has its own check button, so it is looked up again; check still belongs to
    // the dismissed one. The new box starts unticked as well, so a single tap ticks it.
    driver().tap(*checkOf(panel));
    press(panel, 202);
    EXPECT_EQ(listener->heard, (std::vector<std::string>{"cancel", "ok 0"}));
    EXPECT_EQ(storedAfterRestart("isShowWifiPanal"), Value(true));
    EXPECT_FALSE(LMPopPanalUtility::isNeedToShowWifiTransferPopPanal());
    // The flags are separate: OK on the Wi-Fi panel leaves the download key unwritten.
    EXPECT_TRUE(storedAfterRestart("isShowDownLoadPanal").isNil());
    driver().advance(1);
    EXPECT_EQ(sheet(), nullptr);
}

TEST_F(Panels, APanelWithoutADelegateStillStoresAndCloses) {
    auto panel = LMPopPanalController::initWithNetAdviceStyle();
    EXPECT_EQ(sheet(), nullptr); // built, not presented
    panel->show();
    driver().advance(1);
    // Must be an assertion: the local handle is dropped next, and press goes through sheet(),
    // which would be null if the panel had not come up.
    ASSERT_EQ(sheet(), panel);
    panel = nullptr; // the form sheet holds it
    press(sheet(), 101);
    // Nobody touched the box. The value is true because the advice panel starts ticked.
    EXPECT_EQ(storedAfterRestart("isShowDownLoadPanal"), Value(true));
    driver().advance(1);
    EXPECT_EQ(sheet(), nullptr);
}

TEST_F(Panels, OnlyTheTwoPanelTypesHaveAFlag) {
    // The valid types are 0 for the download flag and 1 for the Wi-Fi flag, as the end of this
    // test shows. 2 and -1 lie just outside on either side and must write neither key.
    LMPopPanalUtility::updatePanalShowDefaultsWithValue(true, 2);
    LMPopPanalUtility::updatePanalShowDefaultsWithValue(true, -1);
    EXPECT_TRUE(storedAfterRestart("isShowDownLoadPanal").isNil());
    EXPECT_TRUE(storedAfterRestart("isShowWifiPanal").isNil());
    // OK from a button that is neither panel's (type -1) stores nothing either.
    auto panel = LMPopPanalController::initWithWifiStyle();
    auto stray = std::make_shared<Button>(Rect{0, 0, 10, 10});
    // Any tag will do that is not an OK tag of the two panels, which are 101 and 202.
    stray->setTag(7);
    panel->view()->addSubview(stray);
    // With the box ticked there is a value to store, so the nil below can only come from the
    // button's type being refused.
    checkOf(panel)->setChecked(true);
    // The handler is called directly with the sender wrapped in a Value. The panel is not
    // presented, so no tap could reach the stray button.
    panel->onOkButtonClicked(Value(stray));
    EXPECT_TRUE(storedAfterRestart("isShowWifiPanal").isNil());
    EXPECT_TRUE(storedAfterRestart("isShowDownLoadPanal").isNil());
    // The two types get opposite values, so keys that were swapped would show: type 1 must end as
    // true under the Wi-Fi key and type 0 as false under the download key.
    LMPopPanalUtility::updatePanalShowDefaultsWithValue(true, 1);
    LMPopPanalUtility::updatePanalShowDefaultsWithValue(false, 0);
    EXPECT_EQ(storedAfterRestart("isShowWifiPanal"), Value(true));
    EXPECT_EQ(storedAfterRestart("isShowDownLoadPanal"), Value(false));
}

TEST_F(Panels, AViewShowsOneMessageAtATimeForTwoSeconds) {
    // The host is placed away from the origin on purpose. Its middle in its own coordinates is
    // (300, 200), while a centre worked out from its frame in the parent would be (400, 250).
    auto host = std::make_shared<View>(Rect{100, 50, 600, 400});
    world().root()->view()->addSubview(host);
    // Reads the screen and not the controllers: it collects the label texts of the host's direct
    // subviews tagged 7000. A message left behind would appear as an extra entry.
    auto messages = [&] {
        std::vector<std::string> out;
        for (const auto &v : host->subviews())
            if (v->tag() == 7000)
                for (const auto &s : v->subviews())
                    if (auto l = std::dynamic_pointer_cast<Label>(s)) out.push_back(l->text());
        return out;
    };
    auto first = LMPopPanalController::defautPopPanalWithMessage("第一条", host);
    EXPECT_EQ(messages(), (std::vector<std::string>{"第一条"}));
    EXPECT_EQ(first->view()->center(), (Point{300, 200})); // the middle of the host
    EXPECT_EQ(first->timeout(), 2.0);
    // Time in this test counts from the first message at 0, which is due to go at 2. The second is
    // shown at 1 and so is due at 3.
    driver().advance(1.0);
    auto second = LMPopPanalController::defautPopPanalWithMessage("第二条", host);
    EXPECT_EQ(messages(), (std::vector<std::string>{"第二条"})); // the older one went at once
    first = second = nullptr; // the timers hold their panels
    driver().advance(1.0); // the first time-out: it removes only its own, gone view
    EXPECT_EQ(messages(), (std::vector<std::string>{"第二条"}));
    // The clock stands at 2.99, just short of the second message's two seconds.
    driver().advance(0.99);
    EXPECT_EQ(messages(), (std::vector<std::string>{"第二条"}));
    // Now 3.01, just past them.
    driver().advance(0.02);
    EXPECT_TRUE(messages().empty());
    // No time-out: the message stays.
    auto stays = std::make_shared<LMPopPanalController>();
    // Built without the factory function, so no time-out is set and showInView starts no timer.
    // Five seconds is well over the factory's two.
    stays->setMessage("stays");
    stays->showInView(host);
    EXPECT_FALSE(stays->timer());
    driver().advance(5);
    EXPECT_EQ(stays->view()->superview(), host);
    // The root view is shared by the suite, so the host has to be taken out again, and the lasting
    // message goes with it.
    host->removeFromSuperview();
}

// ---- the download panel ----

TEST_F(Panels, TheButtonRowIsCentredUnderTheContent) {
    // The expected positions follow from buttons 120 wide with gaps of 50, centred in a panel 546
    // wide. One button: (546 - 120) / 2 = 213. Two take 290, so they start at 128 and the next is
    // at 128 + 170 = 298. Three take 460 and start at 43. No titles give no buttons.
    const struct {
        std::vector<std::string> titles;
        std::vector<float> lefts;
    } rows[] = {
        {{"确定"}, {213}},
        {{"确定", "取消"}, {128, 298}},
        {{"一", "二", "三"}, {43, 213, 383}},
        {{}, {}},
    };
    for (const auto &r : rows) {
        auto panel = std::make_shared<CVPopPanelController>();
        // Content and titles are set before the view exists, so the controller has to keep them
        // and build the row when the view loads.
        panel->setContentView(std::make_shared<View>(Rect{0, 0, 300, 100}));
        panel->setButtonTitles(r.titles);
        EXPECT_TRUE(panel->buttons().empty()); // nothing is built before the view loads
        (void)panel->view();
        // Asserted because the loop below indexes buttons() by the expected count.
        ASSERT_EQ(panel->buttons().size(), r.lefts.size());
        for (size_t i = 0; i < r.lefts.size(); ++i) {
            const auto &b = panel->buttons()[i];
            // The row starts 20 below the content: 67 for the top of the content, 100 for its
            // height and 20 for the gap make 187.
            EXPECT_EQ(b->frame(), (Rect{r.lefts[i], 67 + 100 + 20, 120, 40})) << r.titles.size() << " " << i;
            // Tags count up from 100, so a button's index is its tag less 100.
            EXPECT_EQ(b->tag(), 100 + static_cast<int64_t>(i));
            EXPECT_EQ(b->superview(), panel->view());
            EXPECT_EQ(b->titleForState(kControlStateNormal), r.titles[i]);
            EXPECT_EQ(b->titleColorForState(kControlStateNormal), Color::darkGrayColor());
            EXPECT_EQ(b->titleColorForState(kControlStateHighlighted), Color::darkGrayColor());
            EXPECT_EQ(b->titleLabel()->font(), Font::systemFont(17));
            EXPECT_EQ(b->backgroundImageForState(kControlStateNormal), Image::named("page_weibo_sent_btn_normal"));
            EXPECT_EQ(b->backgroundImageForState(kControlStateHighlighted), Image::named("page_weibo_sent_btn_down"));
        }
        // New titles replace the old row.
        panel->setButtonTitles({"只有一个"});
        ASSERT_EQ(panel->buttons().size(), 1u);
        // Counted in the view as well as in buttons(), since an old button could leave the list
        // and still be on the screen.
        size_t buttonsInView = 0;
        for (const auto &v : panel->view()->subviews())
            if (v->tag() >= 100 && v->tag() < 110) ++buttonsInView;
        EXPECT_EQ(buttonsInView, 1u);
    }
}

TEST_F(Panels, ThePanelGrowsWithItsContentFromAFloorOf140) {
    // Expected height is 147 plus the content height, with the content counted as at least 140. So
    // 100 and 140 both give 287, 141 gives 288 and 200 gives 347. The left edge centres the
    // content in 546: (546 - 300) / 2 = 123.
    const struct {
        Size content;
        float height;
        Point origin;
    } rows[] = {
        {{300, 100}, 287, {123, 67}},
        {{300, 200}, 347, {123, 67}},
        {{506, 140}, 287, {20, 67}},
        {{100, 141}, 288, {223, 67}},
    };
    for (const auto &r : rows) {
        auto panel = std::make_shared<CVPopPanelController>();
        (void)panel->view();
        EXPECT_FLOAT_EQ(panel->view()->layer().cornerRadius(), 5);
        auto content = std::make_shared<View>(Rect{0, 0, r.content.width, r.content.height});
        // The view is already loaded here, the reverse of the button row test, so the setter
        // itself must place the content and resize the panel.
        panel->setContentView(content);
        EXPECT_FLOAT_EQ(panel->view()->frame().size.height, r.height) << r.content.height;
        EXPECT_EQ(content->frame().origin, r.origin);
        EXPECT_EQ(content->superview(), panel->view());
        // Replaced: the old content leaves.
        auto other = std::make_shared<View>(Rect{0, 0, 10, 10});
        panel->setContentView(other);
        EXPECT_EQ(content->superview(), nullptr);
        // Content 10 high brings the panel back to the floor. In the second row that is a shrink
        // from 347 to 287, so the height does not only grow.
        EXPECT_FLOAT_EQ(panel->view()->frame().size.height, 287);
    }
}

TEST_F(Panels, TheDiskBarShowsTheShareUsedNowAndAfterTheDownload) {
    // The panel's computation with the logic's two answers replaced.
    Class &centre = LMProtoCenter::staticClass();
    // The current methods are looked up before being replaced because the class serves the whole
    // application. They are put back after the rows.
    const auto remain = centre.findMethod(Selector("getRemainSpaceSize:"));
    const auto total = centre.findMethod(Selector("getTotalSpaceSize:"));
    ASSERT_TRUE(remain && total);
    struct Disk {
        uint64_t total, free, size;
        float first, second;
    };
    // First share is (total - free) / total, second adds the download to the used part. With 10
    // billion in all and 4 free, 6 are used, which gives 0.6, and a download of 1 billion makes it
    // 0.7. An empty disk of 8 units with a download of 1 gives 0 and 0.125.
    const Disk rows[] = {
        {10'000'000'000ull, 4'000'000'000ull, 1'000'000'000ull, 0.6f, 0.7f},
        {8ull << 30, 8ull << 30, 1ull << 30, 0.0f, 0.125f},
        {0, 0, 1'000'000'000ull, 0.0f, 0.0f}, // no total: no division by zero
    };
    auto panel = CVPopPanelController::initWithDownloadStyle();
    (void)panel->view();
    ASSERT_TRUE(panel->downloadDiskView());
    for (const Disk &d : rows) {
        centre.addMethod(Selector("getRemainSpaceSize:"),
                         {[d](Object &, const Value &) { return Value(d.free); }, true});
        centre.addMethod(Selector("getTotalSpaceSize:"),
                         {[d](Object &, const Value &) { return Value(d.total); }, true});
        // The setter asks the centre for both sizes, so the replacements have to be in place
        // before it is called. Setting a size again recalculates bar and text on the same panel.
        panel->setDownloadSize(d.size);
        EXPECT_FLOAT_EQ(panel->downloadDiskView()->progress(), d.first) << d.total;
        EXPECT_FLOAT_EQ(panel->downloadDiskView()->secondProgress(), d.second) << d.total;
        EXPECT_EQ(panel->downloadDiskLabel()->text(),
                  "下载该片需要" + cv_stringWithFileSize(d.size) + "空间(剩余" + cv_stringWithFileSize(d.free) + "可用)");
    }
    // Needed at this point and not only for later tests: the rest of this test compares the panel
    // with the real answers.
    centre.addMethod(Selector("getRemainSpaceSize:"), *remain);
    centre.addMethod(Selector("getTotalSpaceSize:"), *total);

    // The real answers of the logic. Other processes write to the disk
    // meanwhile, so the panel's own reading is near this one, not equal.
    const auto free = static_cast<uint64_t>(cv_protoCallGet(Selector("getRemainSpaceSize:")).intValue());
    const auto all = static_cast<uint64_t>(cv_protoCallGet(Selector("getTotalSpaceSize:")).intValue());
    // The total is the divisor of both expected shares below.
    ASSERT_GT(all, 0u);
    panel->setDownloadSize(700'000'000ull);
    // Subtracted as doubles, so the result is signed and cannot wrap round as unsigned numbers
    // would.
    const double used = static_cast<double>(all) - static_cast<double>(free);
    // The margin is one hundredth of the whole disk, room for what others write between the two
    // readings.
    EXPECT_NEAR(panel->downloadDiskView()->progress(), used / static_cast<double>(all), 0.01);
    EXPECT_NEAR(panel->downloadDiskView()->secondProgress(), (700'000'000.0 + used) / static_cast<double>(all), 0.01);
    const std::string label = panel->downloadDiskLabel()->text();
    const std::string head = "下载该片需要" + cv_stringWithFileSize(700'000'000ull) + "空间(剩余";
    // rfind with position 0 can match only at the very start, so this is a test for the prefix.
    EXPECT_EQ(label.rfind(head, 0), 0u) << label;
    // The closing text takes 7 bytes in UTF-8, three for each of the two characters and one for
    // the bracket. More than 9 bytes after the head therefore leaves at least 3 for the free size,
    // whose exact value is not known here.
    EXPECT_TRUE(label.size() > head.size() + 9 && label.ends_with("可用)")) << label;

    // The download style's other values, and its nine bar pictures in order.
    EXPECT_EQ(panel->buttonTitles(), (std::vector<std::string>{"确定"}));
    EXPECT_EQ(panel->titleLabel()->text(), "下载影片");
    EXPECT_EQ(panel->titleEnLabel()->text(), "Save Video");
    EXPECT_EQ(panel->downloadDiskView()->backgroundColor(), Color::clearColor());
    const auto &bar = *panel->downloadDiskView();
    // The order matters: three pieces for each colour, left to right. Index 5 is 5 / 3 = 1 for
    // yellow and 5 % 3 = 2 for right, which is secondProgressRightImage.
    const std::shared_ptr<ImageView> pieces[] = {bar.progressLeftImage,       bar.progressMiddleImage,
                                                 bar.progressRightImage,      bar.secondProgressLeftImage,
                                                 bar.secondProgressMiddleImage, bar.secondProgressRightImage,
                                                 bar.backgroundLeftImage,     bar.backgroundMiddleImage,
                                                 bar.backgroundRightImage};
    const char *colours[] = {"blue", "yellow", "black"};
    const char *parts[] = {"left", "mid", "right"};
    for (size_t i = 0; i < 9; ++i) {
        ASSERT_TRUE(pieces[i] && pieces[i]->image()) << i;
        const auto named = Image::named(std::string("local_wnd_disk_info_") + colours[i / 3] + "_" + parts[i % 3]);
        EXPECT_EQ(pieces[i]->image()->size(), named->size()) << i;
    }
    panel->setDownloadTitle("测试影片");
    EXPECT_EQ(panel->downloadTitleLabel()->text(), "测试影片");
}

TEST_F(Panels, ARowButtonGoesToTheDelegateOrEndsTheSheet) {
    // With a delegate: the index, and the panel stays until the delegate ends it.
    auto panel = CVPopPanelController::initWithDownloadStyle();
    // Replaces the single button that the download style brings along.
    panel->setButtonTitles({"下载", "取消下载"});
    panel->setDelegate(listener);
    panel->show();
    driver().advance(1);
    ASSERT_EQ(sheet(), panel);
    // Despite its title this is an ordinary row button, so the delegate hears "row 1" and not
    // "cancel".
    driver().tap(*panel->buttons().at(1));
    EXPECT_EQ(listener->heard, (std::vector<std::string>{"row 1"}));
    // Long enough for a dismissal to finish, so the panel still being up means that none was
    // started.
    driver().advance(1);
    EXPECT_EQ(sheet(), panel);
    panel->dismiss();
    driver().advance(1);
    EXPECT_EQ(sheet(), nullptr);

    // Without one: the form sheet ends.
    auto plain = CVPopPanelController::initWithPlainTextStyle();
    plain->show();
    driver().advance(1);
    ASSERT_EQ(sheet(), plain);
    // This style hides cancel, which leaves the row button as the way to close the panel.
    EXPECT_TRUE(plain->cancelBtn()->isHidden());
    driver().tap(*plain->buttons().at(0));
    driver().advance(1);
    EXPECT_EQ(sheet(), nullptr);
    // The listener was never the delegate of the plain panel, so its list still holds just the
    // entry from the first half.
    EXPECT_EQ(listener->heard.size(), 1u);
}

TEST_F(Panels, CancelEndsThePanelBeforeTheDelegateHears) {
    std::vector<std::string> log;
    auto panel = std::make_shared<WatchedPopPanel>();
    panel->log = &log;
    panel->setDelegate(listener);
    // Both sources write into one log, which is what makes their order comparable.
    listener->onHeard = [&] { log.push_back(listener->heard.back()); };
    panel->show();
    driver().advance(1);
    // Drops anything recorded while the panel was being presented, so the log holds only what the
    // tap causes.
    log.clear();
    ASSERT_TRUE(panel->cancelBtn());
    EXPECT_FALSE(panel->cancelBtn()->isHidden());
    driver().tap(*panel->cancelBtn());
    // The dismissal starts first, so a delegate that hears the cancel finds the panel already on
    // its way out.
    EXPECT_EQ(log, (std::vector<std::string>{"leaving", "cancel"}));
    driver().advance(1);
    EXPECT_EQ(sheet(), nullptr);
}

TEST_F(Panels, ThePlainTextStylesAndAnUnloadedViewComingBack) {
    // The alert functions present the panel themselves, with no call to show(). This one uses red
    // text; alertDownloadText, further down, uses dark grey.
    auto panel = CVPopPanelController::alertDownloadText2("空间不足");
    driver().advance(1);
    ASSERT_EQ(sheet(), panel);
    auto label = panel->plainLabel();
    ASSERT_TRUE(label);
    // The label is placed like other content: 20 from the left, 67 from the top, and as high as
    // the content floor of 140.
    EXPECT_EQ(label->frame(), (Rect{20, 67, 506, 140}));
    EXPECT_EQ(label->text(), "空间不足");
    EXPECT_EQ(label->numberOfLines(), 0);
    EXPECT_EQ(label->backgroundColor(), Color::clearColor());
    EXPECT_EQ(label->textColor(), Color::rgba(0.85f, 0.22f, 0.22f, 1));
    EXPECT_EQ(panel->titleLabel()->text(), "下载影片");
    EXPECT_EQ(panel->titleEnLabel()->text(), "Save Video");
    EXPECT_TRUE(panel->cancelBtn()->isHidden());
    panel->dismiss();
    // The first sheet must be gone before the next alert is presented from the same root.
    driver().advance(1);
    auto grey = CVPopPanelController::alertDownloadText("已加入下载");
    driver().advance(1);
    EXPECT_EQ(grey->plainLabel()->textColor(), Color::darkGrayColor());
    grey->dismiss();
    driver().advance(1);

    // Off the screen a memory warning unloads the view: the file's three
    // outlets go; the next load applies the stored values again.
    auto later = CVPopPanelController::initWithDownloadStyle();
    // Set before any view exists, so both values live in the controller. That is what lets them
    // survive the unloading below.
    later->setPanelTitle("新标题");
    later->setCancelBtnHidden(true);
    (void)later->view();
    driver().memoryWarning();
    EXPECT_FALSE(later->isViewLoaded());
    EXPECT_EQ(later->titleLabel(), nullptr);
    EXPECT_EQ(later->titleEnLabel(), nullptr);
    EXPECT_EQ(later->cancelBtn(), nullptr);
    (void)later->view();
    ASSERT_TRUE(later->titleLabel());
    EXPECT_EQ(later->titleLabel()->text(), "新标题");
    EXPECT_EQ(later->titleEnLabel()->text(), "Save Video");
    EXPECT_TRUE(later->cancelBtn()->isHidden());
    // The content view belongs to the controller, not to the layout file, and has to be moved into
    // the newly loaded view.
    EXPECT_EQ(later->contentView()->superview(), later->view());
    // One button and not two: loading again must not add a second row to the first.
    ASSERT_EQ(later->buttons().size(), 1u);
    EXPECT_EQ(later->buttons()[0]->superview(), later->view());
}

} // namespace
