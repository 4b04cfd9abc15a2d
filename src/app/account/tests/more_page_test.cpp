// The More page opened by the root page's version button in the launched
// application: its tab strip, the five pages and their addresses, the
// keyboard of the feedback form closed by a web tab, the selected tab chosen
// again, the cancel button, and the form's content kept when another tab
// covers it or the page goes, and shown again by the next More page.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "account_world.h"
#include "app/local/LocalDownload/LocalDownloadViewController.h"
#include "app/shell/AppViewController.h"
#include "app/shell/CVWebViewController.h"
#include "app/account/setting/UserAboutController.h"
#include "app/account/setting/UserReportController.h"
#include "app/account/setting/UserUpdateController.h"
#include "platform/foundation/environment.h"
#include "platform/gfx/image.h"
#include "platform/gfx/text.h"
#include "platform/ui/button.h"

using namespace platform;

namespace account_test {
namespace {

class MorePage : public AccountSuite {
protected:
    static void SetUpTestSuite() { launchDefault(); }

    static std::shared_ptr<Button> cancelButton(const std::shared_ptr<MoreViewController> &more) {
        for (const auto &v : driver().viewsOfClass("UIButton", more->view()))
            if (auto b = std::dynamic_pointer_cast<Button>(v); b && b->titleForState(kControlStateNormal) == "取消")
                return b;
        return nullptr;
    }
    // The topmost subview of the page's view.
    static ViewPtr topPage(const std::shared_ptr<MoreViewController> &more) {
        return more->view()->subviews().empty() ? nullptr : more->view()->subviews().back();
    }
};

TEST_F(MorePage, TheStripHoldsFiveTabsAndEveryPageIsMadeWithThePage) {
    auto more = openMore();
    ASSERT_TRUE(more) << driver().dumpTree();
    EXPECT_EQ(more->modalPresentationStyle(), ModalPresentationFormSheet);
    world().runUntil([&] { return !more->ctrls().empty() && !std::dynamic_pointer_cast<CVWebViewController>(
                                                                  more->ctrls()[0])->webView()->isLoading(); },
                     5);
    driver().advance(1);
    writeShot("more-page-about");

    const auto &bar = more->tabbar();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->segmentWidth(), 80);
    EXPECT_EQ(bar->backgroundColor(), Color::clearColor());
    EXPECT_EQ(bar->selectedTitleColor(), Color::whiteColor());
    EXPECT_EQ(bar->divisionImage(), Image::named("tab_btn_split_line"));
    EXPECT_EQ(bar->maxVisibleSegmnetNumber(), 5);
    EXPECT_EQ(bar->numberOfSegments(), 5);
    EXPECT_FALSE(bar->showMoreArrow());
    EXPECT_EQ(bar->segmentMargin(), 6);
    EXPECT_FALSE(bar->segmentSizeIsEqual()); // a tab as wide as its title needs, at least 80
    EXPECT_EQ(bar->selectedSegmentIndex(), 0);
    const std::vector<std::string> titles = {"关于CorvaneLumo", "版本新特性", "使用帮助", "问题反馈", "免责声明"};
    for (int i = 0; i < 5; ++i) {
        auto segment = bar->segmentAtIndex(i);
        ASSERT_TRUE(segment);
        EXPECT_EQ(segment->titleForState(kControlStateNormal), titles[i]);
        EXPECT_EQ(segment->titleLabel()->font(), Font::systemFont(13));
        // The picture "tab_btn_down", stretched to the segment (twice its size in pixels).
        ASSERT_TRUE(segment->backgroundImageForState(kControlStateSelected));
        EXPECT_EQ(segment->backgroundImageForState(kControlStateSelected)->size(),
                  (Size{2 * segment->frame().width(), 2 * segment->frame().height()}));
        EXPECT_FALSE(segment->backgroundImageForState(kControlStateNormal));
        // The whole title shows, none cut.
        EXPECT_LE(measureText(titles[i], Font::systemFont(13)).width, segment->titleLabel()->bounds().width()) << titles[i];
        EXPECT_GE(segment->frame().width(), 80);
    }
    // The strip fits within the top 60 points, inside the page and left of
    // the cancel button.
    EXPECT_LE(bar->frame().maxY(), 60);
    EXPECT_GE(bar->frame().minX(), 0);
    for (const auto &v : driver().viewsOfClass("UIButton", more->view()))
        if (auto b = std::dynamic_pointer_cast<Button>(v); b && b->titleForState(kControlStateNormal) == "取消")
            EXPECT_LE(bar->frame().maxX(), b->frame().minX());

    const std::string bundle = Bundle::main().bundlePath() + "/Resource/app_help/";
    const std::string version = Bundle::main().infoValue("CFBundleVersion").stringValue();
    ASSERT_FALSE(version.empty());
    const std::vector<std::string> addresses = {
        "file://" + bundle + "about-lm.html?app_version=" + version,
        "file://" + bundle + "about-version.html?app_version=" + version, "file://" + bundle + "about-help.html", "",
        "file://" + bundle + "about-declare.html"};
    ASSERT_EQ(more->ctrls().size(), 5u);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        if (i == MoreViewController::kFeedbackTab) {
            auto form = std::dynamic_pointer_cast<FeedbackViewController>(more->ctrls()[i]);
            ASSERT_TRUE(form);
            EXPECT_TRUE(form->isViewLoaded());
            EXPECT_EQ(form->title(), "意见反馈");
            continue;
        }
        auto page = std::dynamic_pointer_cast<CVWebViewController>(more->ctrls()[i]);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->rootURL(), addresses[i]);
        EXPECT_TRUE(page->backBtnHidden());
        EXPECT_EQ(page->view()->backgroundColor(), Color::clearColor());
        EXPECT_FALSE(page->webView()->isOpaque());
        EXPECT_EQ(page->webView()->backgroundColor(), Color::clearColor());
    }
    // Every page is laid out for the content area, also those not shown
    // yet: no word runs past the sheet's width.
    for (int i : {0, 1, 2, 4}) {
        auto page = std::dynamic_pointer_cast<CVWebViewController>(more->ctrls()[i]);
        ASSERT_TRUE(world().runUntil([&] { return !page->webView()->isLoading(); }, 5)) << i;
        ASSERT_TRUE(page->webView()->pageView());
        ASSERT_FALSE(page->webView()->pageView()->words().empty()) << i;
        for (const auto &w : page->webView()->pageView()->words()) EXPECT_LE(w.frame.maxX(), 540) << i << " " << w.text;
    }
    // Page 0 on top of the content area, its own file shown, with a fade.
    auto first = std::dynamic_pointer_cast<CVWebViewController>(more->ctrls()[0]);
    EXPECT_EQ(topPage(more), first->view());
    EXPECT_EQ(first->view()->frame(), (Rect{0, 60, 540, 560}));
    EXPECT_EQ(first->webView()->document().title, "关于CorvaneLumo");
    closeMore(more);
}

TEST_F(MorePage, AWebTabClosesTheFormsKeyboardAndShowsOverTheForm) {
    auto more = openMore();
    ASSERT_TRUE(more);
    auto form = more->feedback();
    ASSERT_TRUE(form);
    more->tabbar()->setSelectedSegmentIndex(3);
    EXPECT_EQ(topPage(more), form->view());
    EXPECT_EQ(form->view()->frame(), (Rect{0, 60, 540, 560}));
    driver().tap(*form->txtfDescribe());
    ASSERT_TRUE(form->txtfDescribe()->isFirstResponder());
    EXPECT_EQ(form->view()->frame().origin.y, 60); // in place while editing
    writeShot("more-page-feedback-editing");

    // The strip stays reachable while the form is edited.
    driver().tap(*more->tabbar()->segmentAtIndex(2));
    EXPECT_FALSE(form->txtfDescribe()->isFirstResponder());
    EXPECT_FALSE(Responder::firstResponder());
    auto help = more->ctrls()[2];
    EXPECT_EQ(topPage(more), help->view());
    EXPECT_EQ(help->view()->frame(), (Rect{0, 60, 540, 560}));
    // The form has left the content area (the clear page would show it
    // through), back at its resting place and still loaded.
    EXPECT_FALSE(form->view()->superview());
    EXPECT_TRUE(form->isViewLoaded());
    EXPECT_EQ(form->view()->frame().origin.y, 60);
    // Only one page at a time: none shows through another.
    int pages = 0;
    for (const auto &c : more->ctrls()) pages += c->isViewLoaded() && c->view()->superview() == more->view();
    EXPECT_EQ(pages, 1);
    EXPECT_TRUE(help->view()->layer().animationForKey("CVFade"));
    closeMore(more);
}

// The help names only pages the user can find: every page it names
// ("“…”页") is a button of the root page's bottom bar, and every button it
// says to press on such a page is there.
TEST_F(MorePage, TheHelpNamesOnlyPagesAndButtonsThatExist) {
    std::ifstream in(Bundle::main().bundlePath() + "/Resource/app_help/about-help.html");
    std::stringstream text;
    text << in.rdbuf();
    const std::string help = text.str();
    ASSERT_FALSE(help.empty());
    auto root = world().root();
    std::set<std::string> pages;
    for (const auto &b : {root->rcmmdBtn(), root->shareBtn(), root->nimboBtn(), root->localBtn()})
        if (b) pages.insert(b->titleForState(kControlStateNormal));
    ASSERT_EQ(pages.size(), 4u);
    const std::regex named("“([^”]+)”页");
    int seen = 0;
    for (std::sregex_iterator m(help.begin(), help.end(), named), end; m != end; ++m, ++seen)
        EXPECT_TRUE(pages.count((*m)[1])) << "the help names a page \"" << (*m)[1] << "\" that does not exist";
    EXPECT_GT(seen, 0);
    // A button named on the local page is one of that page's.
    const std::regex pressed("在“本地”页点击“([^”]+)”");
    for (std::sregex_iterator m(help.begin(), help.end(), pressed), end; m != end; ++m) {
        bool found = false;
        auto local = root->localCtrl();
        ASSERT_TRUE(local);
        for (const auto &v : driver().viewsOfClass("UIButton", local->view()))
            if (auto b = std::dynamic_pointer_cast<Button>(v); b && b->titleForState(kControlStateNormal) == (*m)[1].str()) found = true;
        EXPECT_TRUE(found) << (*m)[1];
    }
}

TEST_F(MorePage, ChoosingTheSelectedTabAgainChangesNothing) {
    auto more = openMore();
    ASSERT_TRUE(more);
    driver().tap(*more->tabbar()->segmentAtIndex(1));
    driver().advance(1); // the fade is over
    const auto before = more->view()->subviews();
    auto page = more->ctrls()[1];
    ASSERT_EQ(before.back(), page->view());
    ASSERT_FALSE(page->view()->layer().animationForKey("CVFade"));
    driver().tap(*more->tabbar()->segmentAtIndex(1));
    more->tabbar()->setSelectedSegmentIndex(1);
    EXPECT_EQ(more->view()->subviews(), before);
    EXPECT_FALSE(page->view()->layer().animationForKey("CVFade"));
    EXPECT_EQ(more->tabbar()->selectedSegmentIndex(), 1);
    closeMore(more);
}

TEST_F(MorePage, TheCancelButtonClosesTheSheet) {
    auto more = openMore();
    ASSERT_TRUE(more);
    auto cancel = cancelButton(more);
    ASSERT_TRUE(cancel) << driver().dumpTree(more->view().get());
    EXPECT_LE(cancel->frame().maxY(), 60);
    driver().tap(*cancel);
    driver().advance(1);
    EXPECT_FALSE(world().root()->presentedViewController());
    EXPECT_FALSE(more->view()->window());
}

TEST_F(MorePage, TheFormsContentIsKeptWhenCoveredAndWhenThePageGoesAndShownByTheNextPage) {
    FeedbackViewController::forgetLastContent();
    auto more = openMore();
    ASSERT_TRUE(more);
    auto form = more->feedback();
    more->tabbar()->setSelectedSegmentIndex(3);
    driver().tap(*form->txtfDescribe());
    driver().type("画面偏暗");
    driver().tap(*form->txtfQQ());
    driver().type("12345");
    driver().tap(*form->txtfEmail());
    driver().type("a@b.c");
    driver().tap(*form->radioGroup()->children()[1]); // 改善建议
    EXPECT_EQ(form->radioGroup()->value().intValue(), 2);

    // Covered by another tab: kept.
    more->tabbar()->setSelectedSegmentIndex(4);
    ASSERT_TRUE(FeedbackViewController::arLastContent());
    const std::vector<Value> kept = {Value("画面偏暗"), Value("12345"), Value("a@b.c"), Value(2)};
    EXPECT_EQ(*FeedbackViewController::arLastContent(), kept);

    // Changed and left with the page: kept again.
    more->tabbar()->setSelectedSegmentIndex(3);
    driver().tap(*form->txtfDescribe());
    driver().type("，尤其是夜间");
    driver().tap(*form->radioGroup()->children()[3]); // 其他
    form->backgroundPressed(Value()); // the risen form covers the cancel button
    auto cancel = cancelButton(more);
    ASSERT_TRUE(cancel);
    driver().tap(*cancel);
    driver().advance(1);
    ASSERT_FALSE(world().root()->presentedViewController());
    const std::vector<Value> left = {Value("画面偏暗，尤其是夜间"), Value("12345"), Value("a@b.c"), Value(4)};
    EXPECT_EQ(*FeedbackViewController::arLastContent(), left);

    // The next More page's form starts from it.
    auto next = openMore();
    ASSERT_TRUE(next);
    auto again = next->feedback();
    ASSERT_NE(again, form);
    EXPECT_EQ(again->txtfDescribe()->text(), "画面偏暗，尤其是夜间");
    EXPECT_EQ(again->txtfQQ()->text(), "12345");
    EXPECT_EQ(again->txtfEmail()->text(), "a@b.c");
    EXPECT_EQ(again->radioGroup()->value().intValue(), 4);
    EXPECT_EQ(again->radioGroup()->text(), "其他");
    int checked = 0;
    for (const auto &b : again->radioGroup()->children()) checked += b->checked();
    EXPECT_EQ(checked, 1);
    next->tabbar()->setSelectedSegmentIndex(3);
    driver().advance(1);
    writeShot("more-page-feedback-restored");
    closeMore(next);
}

} // namespace
} // namespace account_test

namespace account_test {
namespace {

// Every page of the More road and the user centre turns between the two
// landscape orientations only and lets the keyboard close when a field
// resigns, although the More page is a form sheet.
TEST(AccountPagesOrientation, LandscapeOnlyAndTheKeyboardClosesWithTheField) {
    const std::vector<std::shared_ptr<ViewController>> pages = {
        std::make_shared<MoreViewController>(), std::make_shared<FeedbackViewController>(),
        std::make_shared<UserReportController>(), std::make_shared<UserAboutController>(),
        std::make_shared<UserUpdateController>()};
    for (const auto &page : pages) {
        SCOPED_TRACE(page->objClass().name());
        EXPECT_FALSE(page->shouldAutorotateToInterfaceOrientation(InterfaceOrientationPortrait));
        EXPECT_FALSE(page->shouldAutorotateToInterfaceOrientation(InterfaceOrientationPortraitUpsideDown));
        EXPECT_TRUE(page->shouldAutorotateToInterfaceOrientation(InterfaceOrientationLandscapeLeft));
        EXPECT_TRUE(page->shouldAutorotateToInterfaceOrientation(InterfaceOrientationLandscapeRight));
        page->setModalPresentationStyle(ModalPresentationFormSheet);
        if (page->objClass().name() != "UserUpdateController") EXPECT_FALSE(page->disablesAutomaticKeyboardDismissal());
    }
}

} // namespace
} // namespace account_test
