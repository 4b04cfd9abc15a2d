// The user centre's about and update pages, placed in the root page as the
// user centre places them, in the launched application against the demo
// service: the about page's three pages, their addresses and click reports;
// the update page's answers (no newer version, the demo's newer version,
// none at all) and its update button.
#include <gtest/gtest.h>

#include "account_world.h"
#include "app/account/setting/UserAboutController.h"
#include "app/account/setting/UserUpdateController.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/environment.h"
#include "platform/ui/application.h"

using namespace platform;

namespace account_test {
namespace {

class UserCentrePages : public AccountSuite {
protected:
    static void SetUpTestSuite() { launchDefault(); }
    void TearDown() override {
        dismissAllBoxes();
        for (const auto &v : placed_) v->removeFromSuperview();
        placed_.clear();
        world().fake().reset();
        Application::sharedApplication()->setURLOpener(nullptr, nullptr);
    }
    void place(const std::shared_ptr<ViewController> &page) {
        page->view()->setFrame({200, 60, 700, 600});
        world().root()->view()->addSubview(page->view());
        placed_.push_back(page->view());
    }
    // Occurrences of text in the demo's report log, once the log holds at
    // least `atLeast` of them (or 10 s passed).
    static size_t reportsOf(const std::string &text, size_t atLeast) {
        size_t n = 0;
        world().runUntil([&] {
            const std::string log = world().reportLog();
            n = 0;
            for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
            return n >= atLeast;
        }, 10);
        return n;
    }
    std::vector<ViewPtr> placed_;
};

TEST_F(UserCentrePages, AboutShowsTheFeaturesPageAndReportsItOnceAtFirstDisplay) {
    const size_t before = reportsOf("u11=new_version_character_button", 0);
    auto about = std::make_shared<UserAboutController>();
    place(about);
    ASSERT_EQ(about->ctrls().size(), 3u);
    const std::string bundle = Bundle::main().bundlePath() + "/Resource/app_help/";
    const std::string version = Bundle::main().infoValue("CFBundleVersion").stringValue();
    EXPECT_EQ(about->ctrls()[0]->rootURL(), "file://" + bundle + "about-version.html?app_version=" + version);
    EXPECT_EQ(about->ctrls()[1]->rootURL(), "file://" + bundle + "about-help.html?app_version=" + version);
    EXPECT_EQ(about->ctrls()[2]->rootURL(), "file://" + bundle + "about-declare.html");
    for (const auto &page : about->ctrls()) {
        EXPECT_TRUE(page->backBtnHidden());
        EXPECT_FALSE(page->webView()->isOpaque());
    }
    EXPECT_TRUE(about->versionBtn()->isSelected());
    EXPECT_FALSE(about->lumoBtn()->isSelected());
    EXPECT_FALSE(about->lawBtn()->isSelected());
    EXPECT_EQ(about->ctrls()[0]->view()->superview(), about->view());
    EXPECT_EQ(about->ctrls()[0]->view()->frame(), (Rect{3, 85, 697, 510}));
    EXPECT_FALSE(about->ctrls()[1]->view()->superview());
    EXPECT_TRUE(about->view()->layer().animationForKey("CVFade"));
    world().runUntil([&] { return !about->ctrls()[0]->webView()->isLoading(); }, 5);
    EXPECT_EQ(about->ctrls()[0]->webView()->document().title, "版本新特性");
    driver().advance(1);
    writeShot("about-page");
    EXPECT_EQ(reportsOf("u7=10&u10=id1:about&u11=new_version_character_button", before + 1), before + 1);
    driver().advance(2);
    EXPECT_EQ(reportsOf("u11=new_version_character_button", before + 2), before + 1);
}

TEST_F(UserCentrePages, AboutButtonsSwitchPagesAndReportEveryPress) {
    auto about = std::make_shared<UserAboutController>();
    place(about);
    const size_t lumo = reportsOf("u11=about_lumo_button", 0), law = reportsOf("u11=declare_button", 0);
    struct Row {
        std::shared_ptr<Button> button;
        size_t page;
    };
    const std::vector<Row> rows = {{about->lumoBtn(), 1}, {about->lumoBtn(), 1}, {about->lawBtn(), 2},
                                   {about->versionBtn(), 0}};
    for (const Row &row : rows) {
        driver().advance(1); // the last fade is over
        driver().tap(*row.button);
        int shown = 0;
        for (size_t i = 0; i < 3; ++i) {
            const bool in = about->ctrls()[i]->view()->superview() == about->view();
            shown += in;
            EXPECT_EQ(in, i == row.page) << i;
        }
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(about->versionBtn()->isSelected(), row.page == 0);
        EXPECT_EQ(about->lumoBtn()->isSelected(), row.page == 1);
        EXPECT_EQ(about->lawBtn()->isSelected(), row.page == 2);
        // Placed again with a fade, also for the page already shown.
        EXPECT_TRUE(about->view()->layer().animationForKey("CVFade"));
        EXPECT_EQ(about->ctrls()[row.page]->view()->frame(), (Rect{3, 85, 697, 510}));
    }
    EXPECT_EQ(reportsOf("u11=about_lumo_button", lumo + 2), lumo + 2);
    EXPECT_EQ(reportsOf("u11=declare_button", law + 1), law + 1);
    // An index past the pages reports the disclaimer's id.
    EXPECT_EQ(UserAboutController::clickIdOf(7), "declare_button");
    EXPECT_EQ(UserAboutController::clickIdOf(-1), "declare_button");
}

TEST_F(UserCentrePages, UpdateSaysThereIsNoNewerVersionByDefault) {
    auto update = UserUpdateController::create();
    place(update);
    EXPECT_TRUE(update->contentView()->isHidden());
    EXPECT_TRUE(update->noNewVersionView()->isHidden());
    ASSERT_TRUE(world().runUntil([&] { return !update->noNewVersionView()->isHidden(); }, 20));
    EXPECT_TRUE(update->contentView()->isHidden());
    EXPECT_EQ(update->level(), 0);
    driver().advance(1);
    writeShot("update-no-newer-version");
}

TEST_F(UserCentrePages, UpdateShowsTheDemosNewerVersionAndItsButtonOpensTheAddress) {
    std::vector<std::string> opened;
    Application::sharedApplication()->setURLOpener(
        [&](const std::string &url) {
            opened.push_back(url);
            return true;
        },
        nullptr);
    Json::Value knob;
    knob["file"] = "scenarios/version_update_optional.xml";
    ASSERT_TRUE(world().fake().knob("/check_version/", knob));
    auto update = UserUpdateController::create();
    place(update);
    // Before the answer the button does nothing.
    update->updateBtnClicked(Value());
    EXPECT_TRUE(opened.empty());
    ASSERT_TRUE(world().runUntil([&] { return !update->contentView()->isHidden(); }, 20));
    EXPECT_TRUE(update->noNewVersionView()->isHidden());
    EXPECT_EQ(update->versionLabel()->text(), "有更新版本 (9.9)");
    EXPECT_EQ(update->introTextView()->text(), "演示目录的新版本9.9：更清晰的播放，更快的下载。");
    EXPECT_EQ(update->level(), 1);
    EXPECT_EQ(update->version(), "9.9");
    EXPECT_EQ(update->url(), world().fake().address("cat") + "/help/");
    EXPECT_EQ(update->describe(), "The demo catalogue's version 9.9: clearer playback, faster downloads.");
    driver().advance(1);
    writeShot("update-newer-version");
    std::shared_ptr<Button> button;
    for (const auto &v : driver().viewsOfClass("UIButton", update->view()))
        if (auto b = std::dynamic_pointer_cast<Button>(v); b && b->titleForState(kControlStateNormal) == "立即更新") button = b;
    ASSERT_TRUE(button);
    // The button's own action (a tap through the window can land on an
    // alert the launched application raises on a loaded machine).
    button->sendActionsForControlEvents(kControlEventTouchUpInside);
    EXPECT_EQ(opened, std::vector<std::string>{update->url()});
}

TEST_F(UserCentrePages, WithoutAnAnswerNeitherPanelShowsAndABrokenDocumentKeepsTheLastRecord) {
    for (const char *what : {"malformed", "status", "hold"}) {
        SCOPED_TRACE(what);
        Json::Value knob;
        if (std::string(what) == "status") knob["status"] = 500;
        else if (std::string(what) == "hold") knob["hold"] = true;
        else knob["file"] = "scenarios/malformed.xml";
        ASSERT_TRUE(world().fake().knob("/check_version/", knob));
        auto update = UserUpdateController::create();
        place(update);
        world().runUntil([] { return false; }, 3);
        if (std::string(what) == "malformed") {
            // A document that does not parse is still answered by the
            // logic, with the record it holds: the page shows that record.
            const Value record = cv_protoCallGet(Selector("getUpdateVersionParams:"));
            ASSERT_TRUE(record.isArray());
            EXPECT_EQ(update->level(), record.at(1).intValue());
            EXPECT_EQ(update->contentView()->isHidden(), update->level() < 1);
            EXPECT_EQ(update->noNewVersionView()->isHidden(), update->level() >= 1);
        } else {
            EXPECT_TRUE(update->contentView()->isHidden());
            EXPECT_TRUE(update->noNewVersionView()->isHidden());
        }
        update->updateBtnClicked(Value()); // nothing to open, nothing breaks
        world().fake().reset();
    }
}

} // namespace
} // namespace account_test
