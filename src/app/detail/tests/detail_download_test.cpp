// Downloads from the detail page against the demo catalogue service with
// its media: the download button's order of checks, the address chosen for
// a level, the free-space check, the definition panel and its mask, the
// episode chooser (opening, parts, pages, the month slider, select all, the
// definition bar, the disk-space display, the confirmation in the
// foreground and in the background, the poster's flight) and the month
// slider's touches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include <json/json.h>

#include "app/detail/EpisodeViewController.h"
#include "app/detail/MonthSlider.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/CVAlertViewManager.h"
#include "app/shell/LMPopPanalController.h"
#include "app/shell/LMPopPanalUtility.h"
#include "app/shell/PlayerLayer.h"
#include "app/shell/UIViewController+PopUp.h"
#include "common/interface/device_info.h"
#include "detail_world.h"
#include "framework/CV/CVCategories.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/notification_center.h"
#include "platform/gfx/context.h"
#include "platform/ui/animation.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "service/MediaRecord/LMLogicPlayRecord.h"
#include "widgets/CVProgressView.h"
#include "widgets/CVSegmentedControl.h"

using namespace detail_test;
using platform::Color;
using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

const Color kDiskGrey = Color::white(116 / 255.f);

std::vector<std::string> segmentTitles(const CVSegmentedControl &bar) {
    std::vector<std::string> titles;
    for (int i = 0; i < bar.numberOfSegments(); ++i) titles.push_back(bar.segmentAtIndex(i)->titleForState(0));
    return titles;
}

// The text of the pop panel (tag 7000) in a view, "" when none.
std::string popText(const std::shared_ptr<platform::View> &view) {
    auto panel = view ? view->viewWithTag(7000) : nullptr;
    if (!panel) return "";
    std::function<std::string(const platform::ViewPtr &)> find = [&](const platform::ViewPtr &v) -> std::string {
        if (auto l = std::dynamic_pointer_cast<platform::Label>(v); l && !l->text().empty()) return l->text();
        for (const auto &s : v->subviews())
            if (auto t = find(s); !t.empty()) return t;
        return "";
    };
    return find(panel);
}

void removePopPanel(const std::shared_ptr<platform::View> &view) {
    while (auto panel = view ? view->viewWithTag(7000) : nullptr) panel->removeFromSuperview();
}

uint64_t remainSpace() { return static_cast<uint64_t>(cv_protoCallGet(Selector("getRemainSpaceSize:")).intValue()); }

class DetailDownload : public DetailSuite {
protected:
    static void SetUpTestSuite() {
        app_test::LaunchScenario s;
        s.serviceArgs = {"--media", LUMO_DEMO_MEDIA_DIR};
        launchForChannels(s);
    }
    void SetUp() override {
        DetailSuite::SetUp();
        mw_get_device_facts(&saved_);
        setSystem("7.1");
        // No play records: the small player starts a title where an earlier
        // test's player left it, under load a few seconds before the end of
        // the demo's 20-second episode, which then ends within this test.
        settle();
        LMLogicPlayRecord::sharedInstance()->deleteAllPlayRecords();
        ASSERT_TRUE(LMLogicPlayRecord::sharedInstance()->lattestPlayRecordsWithCount(1).empty());
    }
    void TearDown() override {
        mw_set_device_facts(&saved_);
        setSystem("7.1");
        if (auto root = rootController()) {
            if (popupViewController(root)) removePopupViewControllerAnimated(root, false, nullptr);
        }
        removeDownloadTasks();
        // The pages' two-second notices ("已添加到下载队列!") end as on screen:
        // a notice holds its timer and the timer its notice until it fires,
        // and one still pending when the last test ends is a leak at exit.
        advance(2.1);
        DetailSuite::TearDown();
    }
    // The download tasks a test added go, as the local page's delete does:
    // a title with a task offers no levels but says the task exists.
    static void removeDownloadTasks() {
        using platform::Array;
        const Value folders = cv_protoCallGet(Selector("getLocalMovieList:"), Value(Array{Value(3), Value(0)}));
        for (size_t i = 0; folders.isArray() && i < folders.count(); ++i)
            cv_protoCallReq(Selector("removeLocalCVFolder:"), folders.at(i).at(0));
        const Value movies = cv_protoCallGet(Selector("getLocalMovieList:"), Value(Array{Value(5), Value(0)}));
        for (size_t i = 0; movies.isArray() && i < movies.count(); ++i)
            cv_protoCallReq(Selector("removeLocalMovie:"),
                            Value(Array{Value(5), movies.at(i).at(0), movies.at(i).at(1)}));
    }
    static void setSystem(const std::string &v) { app_test::AppWorld::get().media().setSystemVersion(v); }
    void setMachine(const char *machine) {
        MW_DEVICE_FACTS f = saved_;
        std::strncpy(f.machine, machine, sizeof f.machine - 1);
        mw_set_device_facts(&f);
    }
    static std::shared_ptr<AppViewController> rootController() { return app_test::AppWorld::get().root(); }
    static platform::Driver &driver() { return app_test::AppWorld::get().driver(); }
    // A view and its superviews, each with its tag and frame.
    static std::string chainOf(platform::ViewPtr v) {
        std::string out;
        for (; v; v = v->superview()) {
            const platform::Rect f = v->frame();
            out += v->description() + " tag " + std::to_string(v->tag()) + " at " + std::to_string(f.origin.x) + "," +
                   std::to_string(f.origin.y) + " " + std::to_string(f.size.width) + "x" +
                   std::to_string(f.size.height) + (v->superview() ? " in " : "");
        }
        return out.empty() ? "nothing" : out;
    }
    // Opens a title and lets its episode answer and poster settle.
    std::shared_ptr<DetailPlayerViewController> openTitle(int id, int type) {
        auto page = open(id, type);
        if (page) waitFor([&] { return !page->displayLevelArray().empty(); }, 20);
        return page;
    }
    // Opens the chooser of a title of several videos.
    std::shared_ptr<EpisodeViewController> openChooser(const std::shared_ptr<DetailPlayerViewController> &page) {
        page->downloadButtonClick(Value());
        advance(0.6);
        return page->downloadController();
    }
    static std::shared_ptr<CVGridView> pageGrid(EpisodeViewController &chooser, int part) {
        for (const auto &v : chooser._pageView->visibleCells())
            if (auto g = std::dynamic_pointer_cast<CVGridView>(v); g && g->tag() == part) return g;
        return nullptr;
    }
    MW_DEVICE_FACTS saved_{};
};

// ---- the download button ----

TEST_F(DetailDownload, TheButtonChecksNetworkAbroadAndLevelsInOrder) {
    {
        SCOPED_TRACE("no network: only the platform alert");
        auto page = openTitle(3013, 1);
        ASSERT_TRUE(page);
        page->onNetworkChanged(Value(platform::Array{Value(0), Value("")}));
        page->downloadButtonClick(Value());
        auto box = driver().alertVisible();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->title, "提示");
        EXPECT_EQ(box->message, "网络未连接！");
        EXPECT_EQ(messageBoxButtons(), std::vector<std::string>{"确定"});
        EXPECT_FALSE(page->tabbar());
        dismissMessageBox(0);
        page->onNetworkChanged(Value(platform::Array{Value(1), Value("WiFi")}));
        close(presenter_);
    }
    {
        SCOPED_TRACE("system 8.0, levels 1-4: three segments");
        setSystem("8.0");
        auto page = openTitle(3013, 1);
        ASSERT_TRUE(page);
        page->downloadButtonClick(Value());
        ASSERT_TRUE(page->tabbar());
        EXPECT_EQ(segmentTitles(*page->tabbar()), (std::vector<std::string>{"流畅", "标清", "高清"}));
        EXPECT_EQ(page->displayLevelArray().size(), 3u);
        // The panel opens from a tenth of its width to the button's right edge.
        EXPECT_EQ(page->tabbarMaskView()->frame(), (Rect{0, 0, 1024, 1024}));
        advance(0.25);
        const Rect button = page->downloadButton->frame();
        const Rect bar = page->tabbar()->frame();
        EXPECT_FLOAT_EQ(bar.origin.x + bar.size.width, button.origin.x + button.size.width);
        EXPECT_FLOAT_EQ(page->tabbar()->alpha(), 1);
        page->removeTabbar(Value());
        advance(0.3);
        EXPECT_FALSE(page->tabbar());
        close(presenter_);
    }
    {
        SCOPED_TRACE("a first-generation tablet: two segments");
        setSystem("7.1");
        setMachine("iPad1,1");
        auto page = openTitle(3013, 1);
        ASSERT_TRUE(page);
        EXPECT_TRUE(page->onlySupportDownloadLevel2());
        page->downloadButtonClick(Value());
        ASSERT_TRUE(page->tabbar());
        EXPECT_EQ(segmentTitles(*page->tabbar()), (std::vector<std::string>{"流畅", "标清"}));
        page->removeTabbar(Value());
        advance(0.3);
        close(presenter_);
        mw_set_device_facts(&saved_);
    }
    {
        SCOPED_TRACE("only level 4 on 8.0: download failed");
        setSystem("8.0");
        auto page = openTitle(3014, 1);
        ASSERT_TRUE(page);
        page->downloadButtonClick(Value());
        EXPECT_EQ(popText(page->view()), "下载失败！");
        EXPECT_FALSE(page->tabbar());
        EXPECT_FALSE(page->isEpisodeDownloadTaskExist(0));
        close(presenter_);
    }
    {
        SCOPED_TRACE("one level: the task at once, no panel; then it exists");
        setSystem("7.1");
        auto page = openTitle(3014, 1);
        ASSERT_TRUE(page);
        page->downloadButtonClick(Value());
        EXPECT_FALSE(page->tabbar());
        EXPECT_EQ(popText(page->view()), "已添加到下载队列!");
        EXPECT_TRUE(page->isEpisodeDownloadTaskExist(0));
        removePopPanel(page->view());
        page->downloadButtonClick(Value());
        EXPECT_EQ(popText(page->view()), "下载任务已存在！");
        close(presenter_);
    }
}

TEST_F(DetailDownload, AnAddressAbroadGetsTheAlertManagersNoticeAndNothingElse) {
    auto &fake = app_test::AppWorld::get().fake();
    Json::Value knob;
    knob["file"] = "scenarios/ip_abroad.js";
    ASSERT_TRUE(fake.knob("/country/ip.js", knob));
    cv_protoCallReq(Selector("requestAboardIp:"));
    ASSERT_TRUE(waitFor([] { return cv_protoCallGet(Selector("getIsAboardIp:")).boolValue(); }));
    auto page = openTitle(3015, 1);
    ASSERT_TRUE(page);
    auto manager = CVAlertViewManager::sharedAlertViewManager();
    const size_t before = manager->alertViewQueue().size();
    page->downloadButtonClick(Value());
    ASSERT_EQ(manager->alertViewQueue().size(), before + 1);
    EXPECT_EQ(manager->alertViewQueue().back()->message(), "本视频仅限中国大陆范围下载");
    EXPECT_FALSE(page->tabbar());
    EXPECT_FALSE(page->isEpisodeDownloadTaskExist(0));
    manager->cleanupAllViews();
    fake.reset();
    cv_protoCallReq(Selector("requestAboardIp:"));
    EXPECT_TRUE(waitFor([] { return !cv_protoCallGet(Selector("getIsAboardIp:")).boolValue(); }));
}

TEST_F(DetailDownload, TheAddressOfEachPartFollowsTheAskedLevel) {
    // The asked level's address, else the next higher up to 4, else the
    // next lower; a part offering only level 5 gives none.
    struct Row {
        int title, level;
        std::vector<std::string> endings;
    } rows[] = {{3015, 4, {"/3015/0/2.mp4"}}, {3015, 1, {"/3015/0/1.mp4"}}, {3014, 1, {"/3014/0/4.mp4"}},
                {3014, 3, {"/3014/0/4.mp4"}}, {3016, 2, {"/3016/0/2.mp4"}}, {3016, 4, {"/3016/0/2.mp4"}}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.title) + " at " + std::to_string(r.level));
        auto page = openTitle(r.title, 1);
        ASSERT_TRUE(page);
        auto e = page->getEpisodeDataAtIndex(0);
        ASSERT_TRUE(e);
        const platform::Array sizes = page->getEpisodeDownloadSize_displayLevel(*e, r.level);
        ASSERT_TRUE(e->urlsArray());
        std::vector<std::string> endings;
        for (const Value &u : *e->urlsArray()) {
            const std::string url = u.stringValue();
            endings.push_back(url.substr(url.rfind("/media") + 6));
        }
        EXPECT_EQ(endings, r.endings);
        // The size the task manager reads from the service (the level's
        // medium; levels above 3 play level 3).
        EXPECT_GT(sizes.at(0).intValue(), 0);
        close(presenter_);
    }
}

TEST_F(DetailDownload, NotEnoughSpaceNamesBothSizesAndASuccessfulAddFoldsThePanel) {
    {
        auto page = openTitle(3017, 1);
        ASSERT_TRUE(page);
        // The box names the free space as the page reads it at the choice:
        // here a figure of the test's own, as the disk's own moves while
        // other processes write to it.
        const uint64_t freeSpace = (5ull << 30) + (123ull << 20);
        CentreOverlay overlay;
        overlay.set("getRemainSpaceSize:",
                    [](const Value &) { return Value(static_cast<unsigned long long>(freeSpace)); });
        page->downloadButtonClick(Value());
        ASSERT_TRUE(page->tabbar());
        ASSERT_EQ(page->tabbar()->numberOfSegments(), 3);
        page->tabbar()->setSelectedSegmentIndex(2);
        const std::string shown = messageBoxText();
        dismissMessageBox(0);
        EXPECT_FALSE(page->isEpisodeDownloadTaskExist(0));
        page->removeTabbar(Value());
        advance(0.3);
        EXPECT_FALSE(page->tabbar());
        overlay.restore();
        const std::string expected = "下载需要" + cv_stringWithFileSize(16ull << 40) + "空间，剩余空间只有" +
                                     cv_stringWithFileSize(freeSpace) + "，不能进行下载。";
        EXPECT_EQ(shown, expected);
        close(presenter_);
    }
    auto page = openTitle(3013, 1);
    ASSERT_TRUE(page);
    page->downloadButtonClick(Value());
    ASSERT_TRUE(page->tabbar());
    EXPECT_EQ(segmentTitles(*page->tabbar()), (std::vector<std::string>{"流畅", "标清", "高清", "全高清"}));
    advance(0.25);
    // While the panel is open every tap on the page reaches the mask.
    const platform::Point onPage{300, 600};
    auto hit = driver().window()->hitTest(onPage, nullptr);
    EXPECT_EQ(hit.get(), page->tabbarMaskView().get()) << "the tap met " << chainOf(hit) << "\n" << driver().dumpTree();
    page->tabbar()->setSelectedSegmentIndex(1);
    EXPECT_EQ(popText(page->view()), "已添加到下载队列!");
    EXPECT_TRUE(page->isEpisodeDownloadTaskExist(0));
    auto e = page->getEpisodeDataAtIndex(0);
    ASSERT_TRUE(e && e->urlsArray());
    EXPECT_NE(e->urlsArray()->at(0).stringValue().find("/3013/0/2.mp4"), std::string::npos);
    advance(0.3);
    EXPECT_FALSE(page->tabbar());
    EXPECT_FALSE(page->tabbarMaskView());
    // The next tap reaches the page.
    hit = driver().window()->hitTest(onPage, nullptr);
    bool onThePage = false;
    for (auto v = hit; v; v = v->superview()) onThePage = onThePage || v == page->view();
    EXPECT_TRUE(onThePage);
}

// ---- the month slider ----

class SliderRecorder : public platform::Object, public CVSliderDelegate {
    PLATFORM_DECLARE_CLASS(SliderRecorder)
public:
    SliderRecorder() {
        static const bool once = [] {
            for (const char *sel : {"cvSliderDecorateBackground:", "cvSliderBeginValueChange:value:",
                                    "cvSliderValueChanging:value:", "cvSliderFinishValueChanged:value:"})
                staticClass().declare(sel);
            return true;
        }();
        (void)once;
    }
    void cvSliderDecorateBackground(MonthSlider &) override { calls.push_back("decorate"); }
    void cvSliderBeginValueChange_value(MonthSlider &, float v) override { calls.push_back("begin " + num(v)); }
    void cvSliderValueChanging_value(MonthSlider &, float v) override { calls.push_back("moving " + num(v)); }
    void cvSliderFinishValueChanged_value(MonthSlider &, float v) override { calls.push_back("end " + num(v)); }
    static std::string num(float v) { return std::to_string(static_cast<int>(v)); }
    std::vector<std::string> calls;
};
PLATFORM_DEFINE_CLASS(SliderRecorder, platform::Object)

TEST_F(DetailDownload, TheMonthSliderReportsWholeSlotsOfTouchesThatBeganInside) {
    auto root = rootController()->view();
    auto slider = std::make_shared<MonthSlider>(Rect{0, 700, 660, 25});
    auto recorder = std::make_shared<SliderRecorder>();
    slider->setDelegate(recorder);
    slider->setMinimumValue(0);
    slider->setMaximumValue(12);
    slider->decorateViews();
    root->addSubview(slider);
    EXPECT_FLOAT_EQ(slider->fact(), 55);
    EXPECT_FLOAT_EQ(slider->subFact(), 27.5f);
    EXPECT_EQ(recorder->calls, std::vector<std::string>{"decorate"});
    recorder->calls.clear();

    driver().touchDown(1, {120, 710});
    driver().touchMove(1, {700, 710});
    driver().touchUp(1, {700, 710});
    settle();
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"begin 2", "moving 12", "end 12"}));
    EXPECT_FALSE(slider->validTouch());

    // A touch that began inside keeps reporting outside, clamped to the ends.
    recorder->calls.clear();
    driver().touchDown(1, {630, 710});
    driver().touchMove(1, {-50, 710});
    driver().touchUp(1, {-50, 710});
    settle();
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"begin 11", "moving 0", "end 0"}));

    // Not stepped: the raw x.
    float index = 0;
    slider->setBStep(false);
    EXPECT_FLOAT_EQ(slider->stepMarkerXCloseToX_xIndex(123.5f, &index), 123.5f);
    EXPECT_FLOAT_EQ(index, 123.5f);
    slider->setBStep(true);
    EXPECT_FLOAT_EQ(slider->stepMarkerXCloseToX_xIndex(-40, &index), 0);
    EXPECT_FLOAT_EQ(index, 0);
    slider->removeFromSuperview();
}

// ---- the chooser ----

TEST_F(DetailDownload, TheChooserOfASeriesPausesThePlayerShowsItsPartsAndItsDisappearanceResumesIt) {
    auto page = openTitle(1007, 2);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->updateEpisodeCount(), 120);
    auto player = AppDelegate::shared()->objPlayerLayer();
    // The page's small player plays the first episode once its video has
    // opened; under load that can come after the episode answer, so the
    // chooser is opened over a player that surely plays.
    ASSERT_TRUE(waitFor([&] { return player->isPlaying(); }, 60)) << "the small player never played";
    auto chooser = openChooser(page);
    ASSERT_TRUE(chooser);
    EXPECT_EQ(popupViewController(rootController()), chooser);
    EXPECT_TRUE(chooser->canDownload());
    EXPECT_TRUE(chooser->isPlayerPlaying());
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(chooser->displayType(), 1);
    EXPECT_EQ(chooser->movieTitle(), "长河之歌");
    EXPECT_EQ(chooser->posterImage(), page->posterImage());
    EXPECT_EQ(chooser->movieTitleLabel->text(), "长河之歌");
    EXPECT_EQ(segmentTitles(*chooser->_tabbar), (std::vector<std::string>{"1-50", "51-100", "101-120"}));
    EXPECT_EQ(chooser->_tabbar->selectedSegmentIndex(), 0);
    EXPECT_EQ(chooser->_tabbar->maxVisibleSegmnetNumber(), 7);
    // Five rows of 48 points for numbered episodes.
    EXPECT_FLOAT_EQ(chooser->_pageView->frame().size.height, 240);
    auto grid = pageGrid(*chooser, 0);
    ASSERT_TRUE(grid);
    EXPECT_EQ(chooser->numberCellsInGridView(*grid), 50);
    EXPECT_EQ(chooser->cellSizeInGridView(*grid), (platform::Size{60, 33}));
    EXPECT_FLOAT_EQ(chooser->gapBetweenColsInGridView(*grid), 12);
    EXPECT_FLOAT_EQ(chooser->alignLeftInGridView(*grid), 5);
    auto cell = grid->cellForRow_columns(1, 3);
    ASSERT_TRUE(cell);
    EXPECT_EQ(std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(101))->text(), "第14集");
    EXPECT_FALSE(cell->viewWithTag(103)->isHidden());
    EXPECT_TRUE(cell->viewWithTag(102)->isHidden());

    // A tapped segment moves the page once; the last part holds 20 cells in
    // two rows of ten.
    chooser->_tabbar->setSelectedSegmentIndex(2);
    settle();
    EXPECT_EQ(chooser->_pageView->pageIndex(), 2);
    auto last = pageGrid(*chooser, 2);
    ASSERT_TRUE(last);
    EXPECT_EQ(chooser->numberCellsInGridView(*last), 20);
    EXPECT_EQ(last->numberOfRowsInSection(0), 2);
    // A swipe back to part 1 selects its segment without a second move.
    chooser->pageView_pageDidChanged(*chooser->_pageView, 1);
    EXPECT_EQ(chooser->_tabbar->selectedSegmentIndex(), 1);
    EXPECT_FALSE(chooser->pageChanged());
    EXPECT_EQ(chooser->_pageView->pageIndex(), 2) << "the page was not moved again by the strip";

    // Leaving: the dismissal resumes nothing; the chooser's disappearance
    // resumes the player, which played when the chooser came.
    chooser->returnButtonClick(Value());
    EXPECT_FALSE(page->downloadController());
    EXPECT_FALSE(player->isPlaying());
    advance(0.6);
    EXPECT_FALSE(popupViewController(rootController()));
    EXPECT_TRUE(player->isPlaying());
}

TEST_F(DetailDownload, SelectingEpisodesSumsTheirSizesAndTheBarRecomputesThem) {
    auto page = openTitle(1007, 2);
    ASSERT_TRUE(page);
    auto chooser = openChooser(page);
    ASSERT_TRUE(chooser);
    advance(0.3);
    // Levels 1-4 on 7.1: the button names the highest, the bar starts on
    // segment 2 and sets level 3.
    ASSERT_TRUE(chooser->displayLevelTabbar());
    EXPECT_EQ(chooser->displayLevelTabbar()->selectedSegmentIndex(), 2);
    EXPECT_EQ(chooser->selectedDisplayLevel(), 3);
    EXPECT_EQ(chooser->displayLevelButton->titleForState(0), "高清");
    // Nothing selected: the free space alone, the confirm button off.
    const uint64_t r = remainSpace();
    // (The free space moves while others write to the disk: the texts are
    // compared up to it.)
    EXPECT_EQ(chooser->_diskSpaceLabel->text().rfind("剩余空间:", 0), 0u);
    EXPECT_EQ(chooser->_diskSpaceLabel->textColor(), kDiskGrey);
    EXPECT_FALSE(chooser->_downloadConfrimBtn->isEnabled());
    const uint64_t t = chooser->totalLocalSize();
    ASSERT_GT(t, 0u);
    EXPECT_NEAR(chooser->_diskSpaceView->progress(), static_cast<double>(t - r) / t, 1e-3);

    auto grid = pageGrid(*chooser, 0);
    ASSERT_TRUE(grid);
    // Select all, twice.
    chooser->selectAllButtonClick(Value());
    EXPECT_EQ(chooser->downloadEpisodes().size(), 50u);
    EXPECT_TRUE(chooser->selectAllFlag(0));
    const uint64_t all3 = chooser->needDownloadSize();
    EXPECT_GT(all3, 0u);
    EXPECT_FALSE(grid->cellForRow_columns(4, 9)->viewWithTag(102)->isHidden());
    EXPECT_EQ(chooser->_diskSpaceLabel->text().rfind("当前下载需" + cv_stringWithFileSize(all3) + ",剩余空间:", 0), 0u);
    EXPECT_TRUE(chooser->_downloadConfrimBtn->isEnabled());
    chooser->selectAllButtonClick(Value());
    EXPECT_TRUE(chooser->downloadEpisodes().empty());
    EXPECT_EQ(chooser->needDownloadSize(), 0u);
    EXPECT_FALSE(chooser->selectAllFlag(0));

    // Unselecting one after select all clears that part's flag only.
    chooser->selectAllButtonClick(Value());
    chooser->gridView_didSelectCellAtRow_column(*grid, 0, 0);
    EXPECT_EQ(chooser->downloadEpisodes().size(), 49u);
    EXPECT_FALSE(chooser->selectAllFlag(0));
    EXPECT_TRUE(grid->cellForRow_columns(0, 0)->viewWithTag(102)->isHidden());
    chooser->retSetDownloadStatus();

    // Three episodes; a level change recomputes every size.
    for (int c = 0; c < 3; ++c) chooser->gridView_didSelectCellAtRow_column(*grid, 0, c);
    const uint64_t at3 = chooser->needDownloadSize();
    uint64_t sum = 0;
    for (const auto &e : chooser->downloadEpisodes()) sum += e->fileSize();
    EXPECT_EQ(at3, sum);
    chooser->displayLevelButtonClick(Value());
    chooser->displayLevelTabbar()->setSelectedSegmentIndex(0);
    EXPECT_EQ(chooser->selectedDisplayLevel(), 1);
    EXPECT_EQ(chooser->displayLevelButton->titleForState(0), "流畅");
    EXPECT_LT(chooser->needDownloadSize(), at3);
    sum = 0;
    for (const auto &e : chooser->downloadEpisodes()) sum += e->fileSize();
    EXPECT_EQ(chooser->needDownloadSize(), sum);

    // Three: one request at once, the poster flies to the corner.
    LMPopPanalUtility::updatePanalShowDefaultsWithValue(false, 0);
    chooser->onDownloadConfirmBtnClick(Value());
    for (int i : {0, 1, 2}) EXPECT_TRUE(page->isEpisodeDownloadTaskExist(i)) << i;
    EXPECT_TRUE(chooser->downloadEpisodes().empty());
    EXPECT_EQ(chooser->needDownloadSize(), 0u);
    auto root = rootController()->view();
    auto fly = std::dynamic_pointer_cast<platform::ImageView>(root->viewWithTag(1001));
    ASSERT_TRUE(fly);
    const Rect b = chooser->_downloadConfrimBtn->frame();
    EXPECT_EQ(fly->frame(), (Rect{b.origin.x + 180, b.origin.y + 600, 50, 70}));
    auto anim = std::dynamic_pointer_cast<platform::KeyframeAnimation>(fly->layer().animationForKey("startCurveAnimation"));
    ASSERT_TRUE(anim);
    EXPECT_EQ(anim->keyPath(), "position");
    EXPECT_DOUBLE_EQ(anim->duration(), 0.8);
    EXPECT_FALSE(anim->isRemovedOnCompletion());
    EXPECT_EQ(anim->fillMode(), platform::FillMode::Forwards);
    EXPECT_EQ(anim->valueForKey("id"), Value("startCurveAnimation"));
    ASSERT_TRUE(anim->path());
    const platform::Point c = fly->center();
    const Rect box = anim->path()->boundingBox();
    EXPECT_FLOAT_EQ(box.origin.x, c.x);
    EXPECT_FLOAT_EQ(box.origin.y + box.size.height, 768);
    EXPECT_FLOAT_EQ(box.origin.x + box.size.width, 1024);
    // The grid shows the new marks.
    EXPECT_TRUE(page->getSingleEpisodeDataAtIndex(0)->downloaded());
    driver().advance(0.64);
    EXPECT_TRUE(fly->isHidden());
    EXPECT_EQ(fly->superview(), root);
    driver().advance(0.2);
    settle();
    EXPECT_FALSE(root->viewWithTag(1001));
    // No network-advice panel follows, even with its tick cleared.
    EXPECT_FALSE(std::dynamic_pointer_cast<LMPopPanalController>(rootController()->presentedViewController()));
    chooser->returnButtonClick(Value());
    advance(0.6);
}

TEST_F(DetailDownload, FourEpisodesOrMoreGoInOnePerPassBetweenTheTwoNoticesWithTheRefusedHandedBack) {
    auto page = openTitle(1007, 2);
    ASSERT_TRUE(page);
    auto chooser = openChooser(page);
    ASSERT_TRUE(chooser);
    chooser->_tabbar->setSelectedSegmentIndex(1);
    settle();
    auto grid = pageGrid(*chooser, 1);
    ASSERT_TRUE(grid);
    for (int c = 0; c < 6; ++c) chooser->gridView_didSelectCellAtRow_column(*grid, 0, c);
    ASSERT_EQ(chooser->downloadEpisodes().size(), 6u);
    // The fourth episode's task appears behind the chooser's back: the
    // local module refuses it when the batch comes.
    auto fourth = chooser->downloadEpisodes()[3];
    auto copy = std::make_shared<EpisodeData>();
    copy->setEpisodeIndex(fourth->episodeIndex());
    copy->setTitle(fourth->title());
    copy->setUrlsArray(fourth->urlsArray());
    ASSERT_TRUE(page->downloadMovieEpisodes({copy}).empty());

    std::vector<std::string> order;
    auto &center = platform::NotificationCenter::defaultCenter();
    const int a = center.addObserver("adtban", nullptr, [&](const platform::Notification &) {
        order.push_back("adtban");
    });
    const int b = center.addObserver("adtean", nullptr, [&](const platform::Notification &) {
        order.push_back("adtean " + std::to_string(page->asyncAddingDownloadTasks()));
    });
    chooser->onDownloadConfirmBtnClick(Value());
    EXPECT_EQ(order, std::vector<std::string>{"adtban"});
    EXPECT_TRUE(page->asyncAddingDownloadTasks());
    auto root = rootController()->view();
    EXPECT_TRUE(root->viewWithTag(1234321));
    EXPECT_FALSE(page->isEpisodeDownloadTaskExist(chooser->downloadEpisodes()[0]->episodeIndex()))
        << "nothing is added before the first pass";
    ASSERT_TRUE(waitFor([&] { return !page->asyncAddingDownloadTasks(); }));
    center.removeObserver(a);
    center.removeObserver(b);
    EXPECT_EQ(order, (std::vector<std::string>{"adtban", "adtean 1"}));
    EXPECT_FALSE(root->viewWithTag(1234321));
    // A partial refusal: the message box, and only the added are marked.
    EXPECT_EQ(messageBoxText(), "下载任务添加失败！");
    dismissMessageBox(0);
    EXPECT_FALSE(root->viewWithTag(1001));
    for (int k = 0; k < 6; ++k) {
        auto e = page->getSingleEpisodeDataAtIndex(50 + k);
        EXPECT_EQ(e->downloaded(), k != 3) << k;
        EXPECT_TRUE(page->isEpisodeDownloadTaskExist(e->episodeIndex())) << k;
    }
    EXPECT_TRUE(chooser->downloadEpisodes().empty());
    chooser->returnButtonClick(Value());
    advance(0.6);
}

TEST_F(DetailDownload, AVarietyShowPagesByYearAndMonthAndTheSliderMovesThePage) {
    auto page = openTitle(3018, 3);
    ASSERT_TRUE(page);
    auto chooser = openChooser(page);
    ASSERT_TRUE(chooser);
    ASSERT_EQ(chooser->episodeStructArray().size(), 2u);
    EXPECT_EQ(chooser->episodeStructArray()[0], (std::array<int, 3>{2013, 6, 6}));
    EXPECT_EQ(chooser->episodeStructArray()[1], (std::array<int, 3>{2012, 12, 12}));
    EXPECT_EQ(chooser->episodesPageCount(), 18);
    EXPECT_EQ(segmentTitles(*chooser->_tabbar), (std::vector<std::string>{"2013", "2012"}));
    struct Part {
        int part, year, month;
    } parts[] = {{0, 0, 5}, {5, 0, 0}, {6, 1, 11}, {17, 1, 0}};
    for (const Part &p : parts) {
        EXPECT_EQ(chooser->partOfYear_month(p.year, p.month), p.part);
        EXPECT_EQ(chooser->yearMonthOfPart(p.part), std::make_pair(p.year, p.month));
    }
    // Opened on the newest month; the slider of 2013 shows 6 down to 1.
    EXPECT_EQ(chooser->_tabbar->selectedSegmentIndex(), 0);
    EXPECT_EQ(chooser->_pageView->pageIndex(), 0);
    auto slider = chooser->monthSlider();
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->frame(), (Rect{4, 11, 660, 25}));
    std::vector<std::string> labels;
    for (const auto &v : slider->subviews())
        if (auto l = std::dynamic_pointer_cast<platform::Label>(v); l && l->tag() == 101) labels.push_back(l->text());
    EXPECT_EQ(labels, (std::vector<std::string>{"6", "5", "4", "3", "2", "1"}));
    // The busiest month holds 9 issues: five rows under the slider.
    EXPECT_EQ(page->maxRowCount(), 5u);
    EXPECT_FLOAT_EQ(chooser->_pageView->frame().origin.y, 55);
    EXPECT_FLOAT_EQ(chooser->_pageView->frame().size.height, 240);

    // Slot 3 (March) shows its nine issues; slots past the year's months
    // and slot 12 are ignored.
    chooser->cvSliderFinishValueChanged_value(*slider, 3);
    settle();
    EXPECT_EQ(chooser->getMonthSliderIndex(), 3);
    EXPECT_EQ(chooser->_pageView->pageIndex(), 3);
    auto march = pageGrid(*chooser, 3);
    ASSERT_TRUE(march);
    EXPECT_EQ(chooser->numberCellsInGridView(*march), 9);
    EXPECT_TRUE(march->viewWithTag(2013)->isHidden());
    chooser->doChangeSliderValue(8);
    chooser->doChangeSliderValue(12);
    EXPECT_EQ(chooser->getMonthSliderIndex(), 3);
    EXPECT_EQ(chooser->_pageView->pageIndex(), 3);
    // Select all takes the month under the thumb.
    chooser->selectAllButtonClick(Value());
    EXPECT_EQ(chooser->downloadEpisodes().size(), 9u);
    chooser->retSetDownloadStatus();
    // The 2012 tab shows December with the thumb on the first slot.
    chooser->_tabbar->setSelectedSegmentIndex(1);
    settle();
    EXPECT_EQ(chooser->_pageView->pageIndex(), 6);
    EXPECT_EQ(chooser->getMonthSliderIndex(), 0);
    chooser->returnButtonClick(Value());
    advance(0.6);
}

// ---- play mode, with a parent of its own ----

class FakeParent : public platform::Object, public EpisodeChooserParent {
public:
    std::shared_ptr<EpisodeData> getSingleEpisodeDataAtIndex(int p) override {
        if (p < 0 || p >= count) return nullptr;
        auto e = std::make_shared<EpisodeData>();
        e->setEpisodeIndex(p);
        e->setTitle("第" + std::to_string(p + 1) + "集");
        return e;
    }
    std::shared_ptr<EpisodeData> getAdvanceEpisodeDataAtIndex(int) override { return nullptr; }
    Value getEpisodePageCount() override { return Value(); }
    int getEpisodeCountAtYear_month(int, int) override { return 0; }
    int getEpisodeBeginIndexOfPartAtYear_month(int, int) override { return 0; }
    int updateEpisodeCount() const override { return count; }
    int episodeSeenIndex() override { return seen; }
    bool haveBookmark() override { return bookmark; }
    platform::Array &chooserDisplayLevelArray() override { return levels; }
    bool onlySupportDownloadLevel2() override { return false; }
    platform::Array getEpisodeDownloadSize_displayLevel(EpisodeData &, int) override { return {Value(0), Value(0)}; }
    EpisodeList downloadMovieEpisodes(const EpisodeList &) override { return {}; }
    void asyncDownloadMovieEpisodes(const EpisodeList &) override {}
    int count = 41, seen = 22;
    bool bookmark = true;
    platform::Array levels;
};

TEST_F(DetailDownload, PlayModePagesTwentyAndShowsTheSeenMarkAndCountsReleasesNearTheCell) {
    auto parent = std::make_shared<FakeParent>();
    auto chooser = std::make_shared<EpisodeViewController>();
    EXPECT_EQ(chooser->displayType(), 3);
    chooser->setParent(parent);
    chooser->setCanDownload(false);
    chooser->setDisplayType(1);
    chooser->setUpdateEpisodeCount(41);
    chooser->setMaxRowCount(2);
    // On top of the window (the embedded player's screen and the earlier
    // tests' sheets lie above the root view), clear of the player.
    Rect f = chooser->view()->frame();
    f.origin = {0, 450};
    chooser->view()->setFrame(f);
    driver().window()->addSubview(chooser->view());
    chooser->reloadCurrentEpisodes();
    chooser->showEpisodesAtIndex(25);
    settle();
    EXPECT_EQ(segmentTitles(*chooser->_tabbar), (std::vector<std::string>{"1-20", "21-40", "41"}));
    EXPECT_EQ(chooser->_tabbar->maxVisibleSegmnetNumber(), 8);
    EXPECT_EQ(chooser->_tabbar->selectedSegmentIndex(), 1);
    EXPECT_EQ(chooser->currentTabIndex(), -1);
    auto grid = pageGrid(*chooser, 1);
    ASSERT_TRUE(grid);
    EXPECT_EQ(chooser->cellSizeInGridView(*grid), (platform::Size{43, 33}));
    // Position 22 is row 0, column 2 of part 1: only it has the seen mark.
    for (int c = 0; c < 4; ++c) {
        auto cell = grid->cellForRow_columns(0, c);
        ASSERT_TRUE(cell);
        EXPECT_EQ(!cell->viewWithTag(104)->isHidden(), c == 2) << c;
    }
    parent->bookmark = false;
    chooser->reloadCurrentEpisodes();
    grid = pageGrid(*chooser, 1);
    EXPECT_TRUE(grid->cellForRow_columns(0, 2)->viewWithTag(104)->isHidden());
    // A long press counts when released up to 8 points outside the cell
    // (the choice is handed to nobody: the grid's tag becomes the page).
    auto cell = grid->cellForRow_columns(0, 1);
    ASSERT_TRUE(cell);
    const platform::Point o = cell->convertPointTo({0, 0}, nullptr);
    for (float outside : {8.f, 9.f}) {
        grid->setTag(99);
        driver().longPress({o.x + 10, o.y + 10}, 0.2, platform::Point{o.x - outside, o.y + 10});
        settle();
        EXPECT_EQ(grid->tag(), outside == 8.f ? 1 : 99) << outside;
    }
    grid->setTag(1);
    chooser->view()->removeFromSuperview();
}

} // namespace
