// The folder-based screen over real files of the documents folder (the USB
// list) and its subtitle list: the root and sub-folder forms, the list's
// order, taps (play arrays, the music page, other applications, folders),
// sub-folder navigation and teardown, edit mode and deletions.
#include <algorithm>

#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/environment.h"
#include "platform/media/os_services.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/button.h"
#include "platform/ui/popover_controller.h"
#include "platform/ui/application.h"
#include "platform/foundation/strings.h"
#include "local_world.h"

namespace local_test {
namespace {

// The music page, entered under its class name for the test: it records the
// paths it is asked to play.
class RecordingMusicPage : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(RecordingMusicPage)
public:
    RecordingMusicPage() {
        static const bool once = [] {
            staticClass().add("startPlayMusicAtPath:", &RecordingMusicPage::startPlayMusicAtPath);
            return true;
        }();
        (void)once;
    }
    // The status bar's orientation is read as the page starts to play,
    // after its presentation.
    void startPlayMusicAtPath(const Value &path) {
        paths().push_back(path.stringValue());
        orientations().push_back(platform::Application::sharedApplication()->statusBarOrientation());
    }
    static std::vector<std::string> &paths() {
        static auto *p = new std::vector<std::string>;
        return *p;
    }
    static std::vector<int> &orientations() {
        static auto *o = new std::vector<int>;
        return *o;
    }
};
PLATFORM_DEFINE_CLASS_NAMED(RecordingMusicPage, "LocalMusicPlayerViewController", platform::ViewController)

class FolderScreenOverUsbFiles : public LocalSuite {
protected:
    // The documents folder every test starts from; a file a test deleted is
    // put back before the next one.
    static void placeDocuments() {
        const auto media = [](const char *from, const std::string &to) {
            if (!fs::exists(homePath(to))) placeMedia(from, to);
        };
        const auto file = [](const std::string &to, const char *bytes) {
            if (!fs::exists(homePath(to))) placeFile(to, bytes);
        };
        media("titles/1001_1.mp4", "Documents/演示一.mp4");
        file("Documents/大写.MKV", "not really a film");
        file("Documents/说明.pdf", "%PDF-1.4");
        file("Documents/歌.mp3", "ID3");
        media("titles/1001.srt", "Documents/演示一.srt");
        media("titles/1005_1.mp4", "Documents/剧集/第一集.mp4");
        file("Documents/剧集/更深/第二集.mp4", "deeper");
    }
    static void SetUpTestSuite() {
        launchLocal(&placeDocuments);
        platform::Class::registerClass<RecordingMusicPage>();
    }
    void SetUp() override {
        LocalSuite::SetUp();
        placeDocuments();
        played().clear();
        RecordingMusicPage::paths().clear();
        RecordingMusicPage::orientations().clear();
    }
};

TEST_F(FolderScreenOverUsbFiles, TheRootScreenListsTheSubtitleFolderFirstThenTheUsbItems) {
    auto s = openScreen();
    ASSERT_TRUE(s->isViewLoaded());
    EXPECT_EQ(s->detailTitleLabel->text(), "本地视频");
    EXPECT_TRUE(s->backButton->isHidden());
    EXPECT_FALSE(s->deviceSpaceView->isHidden());
    EXPECT_EQ(s->titleView->frame().x(), 14);
    const std::vector<std::string> n = names(*s);
    ASSERT_EQ(n.size(), 6u) << ::testing::PrintToString(n);
    EXPECT_EQ(n[0], "字幕文件夹");
    for (const char *name : {"演示一.mp4", "大写.MKV", "说明.pdf", "歌.mp3", "剧集"})
        EXPECT_NE(std::find(n.begin(), n.end(), name), n.end()) << name;
    // Six items fit on the grid without scrolling; the storage figures are filled.
    EXPECT_FALSE(s->localMovieGridView->isScrollEnabled());
    EXPECT_EQ(s->leftSpaceLabel->text().rfind("剩余空间: ", 0), 0u) << s->leftSpaceLabel->text();
    EXPECT_EQ(s->lumoAppSpaceLabel->text().rfind("本地影片: ", 0), 0u);
    // The legends in the colours of their layers of the bar: the other
    // programs' share is the first layer, the local videos reach on behind it.
    EXPECT_TRUE(legendColourOf(s->otherAppSpaceLabel->textColor(), s->twoProgressView->progressMiddleImage));
    EXPECT_TRUE(legendColourOf(s->lumoAppSpaceLabel->textColor(), s->twoProgressView->secondProgressMiddleImage));
    EXPECT_FALSE(s->editButton->isHidden());
    // The USB list had items: the action report.
    EXPECT_TRUE(world().runUntil([] { return world().reportLog().find("usb_transfer_used") != std::string::npos; }, 20))
        << world().reportLog();
    writeSnapshot("root-screen");
}

TEST_F(FolderScreenOverUsbFiles, AFinishedFileIsPlayedOfferedOrHandedToTheMusicPageByItsName) {
    auto s = openScreen();
    struct Case {
        const char *name;
        bool toPlayer;
        bool toMusic;
        bool openIn;
    } cases[] = {
        {"演示一.mp4", true, false, false},
        {"大写.MKV", true, false, false}, // extensions compared in lower case
        {"歌.mp3", false, true, false},
        {"说明.pdf", false, false, true},
    };
    const std::string docs = homePath("Documents/");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        played().clear();
        RecordingMusicPage::paths().clear();
        RecordingMusicPage::orientations().clear();
        platform::DocumentInteractionController::clearPresentations();
        const int64_t i = indexOf(*s, c.name);
        ASSERT_GE(i, 0);
        s->playingVideoFromLocal = false;
        // The device held the other way round: the music page turns the status bar.
        platform::Application::sharedApplication()->setStatusBarOrientation(4);
        tapItem(*s, i);
        if (c.toPlayer) {
            ASSERT_EQ(played().size(), 1u);
            const Value &p = played()[0].params;
            EXPECT_EQ(p.at(0).intValue(), 2);
            EXPECT_EQ(p.at(1).stringValue(), docs + c.name);
            EXPECT_EQ(p.at(2).stringValue(), c.name);
            EXPECT_EQ(p.count(), 4u);
            EXPECT_EQ(played()[0].target.get(), s.get());
            EXPECT_TRUE(s->playingVideoFromLocal);
            EXPECT_EQ(s->currentPlayingCellIndex, i);
        } else {
            EXPECT_TRUE(played().empty());
        }
        EXPECT_EQ(RecordingMusicPage::paths(), c.toMusic ? std::vector<std::string>{docs + c.name} : std::vector<std::string>{});
        EXPECT_EQ(RecordingMusicPage::orientations(), c.toMusic ? std::vector<int>{3} : std::vector<int>{});
        const auto shown = platform::DocumentInteractionController::presentations();
        if (c.openIn) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_NE(shown[0].url.find("file://localhost"), std::string::npos) << shown[0].url;
            EXPECT_NE(shown[0].url.find("%E8%AF%B4%E6%98%8E.pdf"), std::string::npos) << shown[0].url;
            auto alert = driver().alertVisible();
            ASSERT_TRUE(alert);
            EXPECT_EQ(alert->message, "没有相关程序打开这个文件.");
            driver().tapAlertButton(0);
            settle();
        } else {
            EXPECT_TRUE(shown.empty());
        }
        if (auto presented = world().root()->presentedViewController(); presented) {
            presented->dismissModalViewControllerAnimated(false);
            settle();
        }
    }
}

TEST_F(FolderScreenOverUsbFiles, OneHandOverControllerServesEveryOpenInWithTheScreenAsDelegateAndPreviewHost) {
    auto s = openScreen();
    platform::DocumentInteractionController::registerApplication("pdf", "文档阅读器");
    platform::DocumentInteractionController::registerApplication("mp4", "影音播放器");
    platform::DocumentInteractionController::clearPresentations();
    const int64_t pdf = indexOf(*s, "说明.pdf");
    ASSERT_GE(pdf, 0);
    tapItem(*s, pdf);
    const auto first = s->documentInteractionController;
    ASSERT_TRUE(first);
    EXPECT_EQ(first->delegate(), s);
    EXPECT_EQ(first->URL(), "file://localhost" + platform::addingPercentEscapes(homePath("Documents/说明.pdf")));
    first->dismissMenuAnimated(false);
    // A second hand-over, of another file: the same controller, now for that file.
    const std::string other = homePath("Documents/剧集/更深/第二集.mp4");
    s->p_playWithOtherApplication(other, {0, 0, 10, 10}, s->view());
    EXPECT_EQ(s->documentInteractionController, first);
    EXPECT_EQ(first->URL(), "file://localhost" + platform::addingPercentEscapes(other));
    EXPECT_EQ(first->delegate(), s);
    const auto shown = platform::DocumentInteractionController::presentations();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[0].shown && shown[1].shown);
    EXPECT_FALSE(driver().alertVisible());
    first->dismissMenuAnimated(false);
    platform::DocumentInteractionController::clearRegistry();
    // The preview is hosted by the screen itself.
    EXPECT_TRUE(s->respondsTo(platform::Selector("documentInteractionControllerViewControllerForPreview:")));
    EXPECT_EQ(s->documentInteractionControllerViewControllerForPreview(), s);

    // A popover the screen holds is dropped when the user's tap outside closes it.
    EXPECT_TRUE(s->respondsTo(platform::Selector("popoverControllerDidDismissPopover:")));
    auto popover = std::make_shared<platform::PopoverController>(std::make_shared<platform::ViewController>());
    popover->setPopoverContentSize({200, 100});
    popover->setDelegate(s);
    s->longTextPopoverViewController = popover;
    popover->presentPopoverFromRect({400, 300, 10, 10}, *s->view(), platform::kPopoverArrowDirectionAny, false);
    settle();
    ASSERT_TRUE(driver().tapOutsidePopover());
    settle();
    EXPECT_FALSE(s->longTextPopoverViewController);
}

TEST_F(FolderScreenOverUsbFiles, EveryTapIsReportedFirstAndNothingMoreHappensWhileTheBubbleShows) {
    auto s = openScreen();
    const int64_t film = indexOf(*s, "演示一.mp4");
    ASSERT_GE(film, 0);
    // The long-title bubble on screen: the tap is only reported.
    auto cell = cellAt(*s, film);
    auto button = tagged<platform::Button>(faceOf(cell), 115);
    ASSERT_TRUE(button);
    s->showFullMovieTitle(Value(button));
    ASSERT_TRUE(s->longTextViewController && s->longTextViewController->hasShowed());
    EXPECT_TRUE(isPicture(tagged<platform::ImageView>(faceOf(cell), 109)->image(), "local_folder_wnd_title_select.png"));
    s->gridView_didSelectCellAtRow_column(*s->localMovieGridView, film / 6, film % 6);
    settle();
    EXPECT_TRUE(played().empty());
    EXPECT_TRUE(world().runUntil([] { return world().reportLog().find("cell_clicked") != std::string::npos; }, 20));
    // The bubble fades away and puts the plain hint back through the cell.
    driver().advance(3.5);
    settle();
    EXPECT_FALSE(s->longTextViewController->hasShowed());
    EXPECT_TRUE(isPicture(tagged<platform::ImageView>(faceOf(cellAt(*s, film)), 109)->image(), "local_folder_wnd_title.png"));
    // A bubble that has gone: dropped at the next tap, which then plays.
    s->gridView_didSelectCellAtRow_column(*s->localMovieGridView, film / 6, film % 6);
    settle();
    EXPECT_FALSE(s->longTextViewController);
    EXPECT_EQ(played().size(), 1u);
}

TEST_F(FolderScreenOverUsbFiles, FoldersOpenSubFolderScreensAndTeardownLeavesTheUsbFoldersDeepestFirst) {
    auto s = openScreen();
    const int64_t series = indexOf(*s, "剧集");
    ASSERT_GE(series, 0);
    tapItem(*s, series);
    driver().advance(1);
    settle();
    ASSERT_TRUE(s->subLocalViewController);
    auto sub = s->subLocalViewController;
    EXPECT_EQ(nav_->viewControllers().size(), 2u);
    EXPECT_EQ(sub->folderType, 0);
    EXPECT_EQ(sub->odvTransSubtitleArray, s->odvTransSubtitleArray); // one shared array
    EXPECT_TRUE(s->playingVideoFromLocal);
    EXPECT_FALSE(s->updateTimer);
    EXPECT_EQ(sub->detailTitleLabel->text(), "剧集");
    EXPECT_FALSE(sub->backButton->isHidden());
    EXPECT_TRUE(sub->deviceSpaceView->isHidden());
    EXPECT_EQ(sub->localMovieGridView->frame().height(), s->localMovieGridView->frame().height() + 64);
    std::vector<std::string> n = names(*sub);
    std::sort(n.begin(), n.end());
    EXPECT_EQ(n, (std::vector<std::string>{"更深", "第一集.mp4"}));
    writeSnapshot("usb-sub-folder");

    // A second level, then the teardown from the root: both USB levels left,
    // so the logic's USB list is the documents folder's again.
    const int64_t deeper = indexOf(*sub, "更深");
    ASSERT_GE(deeper, 0);
    tapItem(*sub, deeper);
    driver().advance(1);
    settle();
    ASSERT_TRUE(sub->subLocalViewController);
    EXPECT_EQ(names(*sub->subLocalViewController), std::vector<std::string>{"第二集.mp4"});
    s->clearupSubLocalViewController();
    EXPECT_FALSE(s->subLocalViewController);
    EXPECT_FALSE(sub->subLocalViewController);
    cv_protoCallGet(platform::Selector("synchronize_file:"), Value(0)); // as every list load does
    const Value top = cv_protoCallGet(platform::Selector("getLocalMovieList:"), Value(Array{Value(0), Value(0)}));
    EXPECT_EQ(top.count(), 5u) << top.description(); // the documents folder's five entries
    nav_->popToRootViewControllerAnimated(false);
    settle();
}

TEST_F(FolderScreenOverUsbFiles, TheBackButtonReportsLeavesTheUsbFolderAndPops) {
    auto s = openScreen();
    tapItem(*s, indexOf(*s, "剧集"));
    driver().advance(1);
    settle();
    auto sub = s->subLocalViewController;
    ASSERT_TRUE(sub);
    driver().tap(*sub->backButton);
    driver().advance(1);
    settle();
    EXPECT_EQ(nav_->viewControllers().size(), 1u);
    EXPECT_FALSE(s->subLocalViewController);
    cv_protoCallGet(platform::Selector("synchronize_file:"), Value(0)); // as every list load does
    const Value top = cv_protoCallGet(platform::Selector("getLocalMovieList:"), Value(Array{Value(0), Value(0)}));
    EXPECT_EQ(top.count(), 5u) << top.description();
    EXPECT_TRUE(world().runUntil([] { return world().reportLog().find("back_button") != std::string::npos; }, 20));
    // Back on the root screen: its list again, polling allowed.
    EXPECT_FALSE(s->playingVideoFromLocal);
    EXPECT_EQ(names(*s).size(), 6u);
}

TEST_F(FolderScreenOverUsbFiles, TheSubtitleFolderListsItsFilesWithTheirPictures) {
    auto s = openScreen();
    tapItem(*s, 0);
    driver().advance(1);
    settle();
    auto sub = s->subLocalViewController;
    ASSERT_TRUE(sub);
    ASSERT_EQ(names(*sub), std::vector<std::string>{"演示一.srt"});
    auto face = faceOf(cellAt(*sub, 0));
    EXPECT_TRUE(isPicture(tagged<platform::ImageView>(face, 101)->image(), "local_folder_wnd_srt"));
    EXPECT_TRUE(face->viewWithTag(105)->isHidden());
    EXPECT_TRUE(face->viewWithTag(111)->isHidden());
    writeSnapshot("subtitle-folder");
    nav_->popToRootViewControllerAnimated(false);
    settle();
}

TEST_F(FolderScreenOverUsbFiles, EditModeMarksItemsAndTheDeleteButtonRemovesThemHighestIndexFirst) {
    auto s = openScreen();
    const int64_t pdf = indexOf(*s, "说明.pdf"), mkv = indexOf(*s, "大写.MKV");
    ASSERT_GE(pdf, 0);
    ASSERT_GE(mkv, 0);
    // A long press enters edit mode.
    driver().longPress(*faceOf(cellAt(*s, pdf))->viewWithTag(501), 1.5);
    settle();
    ASSERT_TRUE(s->isEditing());
    EXPECT_EQ(s->editButton->titleForState(platform::kControlStateNormal), "完成");
    EXPECT_EQ(s->deleteButton->titleForState(platform::kControlStateNormal), "删除(0)");
    EXPECT_FALSE(s->clearButton->isHidden());
    // Taps only flip the marks.
    tapItem(*s, pdf);
    tapItem(*s, mkv);
    tapItem(*s, indexOf(*s, "剧集"));
    tapItem(*s, indexOf(*s, "剧集"));
    EXPECT_TRUE(played().empty());
    EXPECT_FALSE(s->subLocalViewController);
    EXPECT_EQ(s->deleteButton->titleForState(platform::kControlStateNormal), "删除(2)");
    EXPECT_EQ(tagged<platform::ImageView>(faceOf(cellAt(*s, pdf)), 206)->image(), s->deleteSelectedImage);
    writeSnapshot("edit-mode-marked");

    NotificationLog notes({"adtban", "adtean"});
    driver().tap(*s->deleteButton);
    settle();
    EXPECT_EQ(notes.names(), (std::vector<std::string>{"adtban", "adtean", "adtban", "adtean"}));
    EXPECT_FALSE(fs::exists(homePath("Documents/说明.pdf")));
    EXPECT_FALSE(fs::exists(homePath("Documents/大写.MKV")));
    EXPECT_TRUE(fs::exists(homePath("Documents/演示一.mp4")));
    EXPECT_TRUE(fs::exists(homePath("Documents/剧集/第一集.mp4")));
    EXPECT_FALSE(s->isEditing());
    EXPECT_EQ(s->editButton->titleForState(platform::kControlStateNormal), "编辑");
    EXPECT_TRUE(s->deleteButton->isHidden());
    EXPECT_TRUE(s->clearButton->isHidden());
    const std::vector<std::string> n = names(*s);
    EXPECT_EQ(n.size(), 4u) << ::testing::PrintToString(n);
    EXPECT_EQ(std::find(n.begin(), n.end(), "说明.pdf"), n.end());
    EXPECT_TRUE(world().runUntil([] { return world().reportLog().find("delete_button") != std::string::npos; }, 20));
}

} // namespace
} // namespace local_test
