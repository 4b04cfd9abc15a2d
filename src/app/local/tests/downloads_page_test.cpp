// The local tab's downloads page over real files of the documents folder (the
// USB list), its subtitle list and a USB sub-folder: the list's order, the
// storage figures, taps (the player, the music page, other applications,
// folders), the folder page of a sub-folder and the ways back, the name
// bubble, edit mode, deletions and clearing.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/shell/UILayer.h"
#include "framework/CV/CVCategories.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/DataProxy/FolderStatus.h"
#include "platform/foundation/environment.h"
#include "platform/media/os_services.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "local_download_world.h"

namespace local_test {
namespace {

class DownloadsPageOverUsbFiles : public LocalTabSuite {
protected:
    // The files the USB transfer left in the documents folder.
    static void placeUsbFiles() {
        placeMedia("titles/1001_1.mp4", "Documents/演示一.mp4");
        placeMedia("files/manual.pdf", "Documents/说明 #1.pdf");
        placeMedia("music/tone_5s.mp3", "Documents/歌.mp3");
        placeMedia("titles/1001.srt", "Documents/演示一.srt");
        placeMedia("titles/1005_1.mp4", "Documents/剧集/第一集.mp4");
        placeFile("Documents/剧集/更深/第二集.mp4", "deeper");
        placeFile("Documents/很长的名字很长的名字很长的名字很长的名字很长的名字很长的名字.mp4", "long");
    }
    // The folder monitor looks at its folders on a thread of its own, every
    // half second of the application's clock. Returns once a whole look has
    // begun and ended after the call (one under way may have begun before
    // it): the monitor then knows the folders as they are now.
    static void letTheFolderMonitorLook() {
        auto *monitor = CVWX::CFolderStatus::getInstance();
        const uint64_t from = monitor->passCount();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (monitor->passCount() < from + 2 && std::chrono::steady_clock::now() < deadline) {
            const uint64_t seen = monitor->passCount();
            driver().advance(0.5);
            while (monitor->passCount() == seen && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        }
        ASSERT_GE(monitor->passCount(), from + 2) << "the folder monitor did not look";
    }
    static void SetUpTestSuite() { launchLocal(&placeUsbFiles); }
    void SetUp() override {
        LocalTabSuite::SetUp();
        // Every test finds them all, whatever an earlier one deleted. The
        // monitor looks at the folder as the earlier test left it, then with
        // the files back, as it would while a user copies them back: it
        // compares entry counts and sizes, which the same files give again.
        if (made_) {
            letTheFolderMonitorLook();
            placeUsbFiles();
            letTheFolderMonitorLook();
            // A tap on the tab's button while the tab shows (an earlier test
            // left it there) switches nothing and reads nothing: the page
            // reads its list again, as when it appears.
            if (auto page = AppWorld::get().root()->localCtrl(); page && page->isViewLoaded()) {
                page->refresh();
                settle();
            }
        }
        played().clear();
        platform::DocumentInteractionController::clearPresentations();
        platform::DocumentInteractionController::clearRegistry();
    }
};

TEST_F(DownloadsPageOverUsbFiles, TheTabListsTheSubtitleFolderFirstThenTheUsbItemsWithTheStorage) {
    auto page = openLocalTab();
    ASSERT_TRUE(page && page->isViewLoaded() && page->view()->window());
    EXPECT_EQ(page->titleLabel->text(), "本地视频");
    EXPECT_TRUE(page->dirBackButton->isHidden());
    const std::vector<std::string> n = names(*page);
    ASSERT_EQ(n.size(), 6u) << ::testing::PrintToString(n);
    EXPECT_EQ(n[0], "字幕文件夹");
    auto subtitles = std::dynamic_pointer_cast<LocalDownloadFolderData>(page->movieListData[0]);
    ASSERT_TRUE(subtitles);
    EXPECT_EQ(subtitles->type, 2);
    EXPECT_EQ(subtitles->folderId, -1);
    EXPECT_EQ(subtitles->movieNumber, 1);
    auto sub = std::dynamic_pointer_cast<LocalDownloadFolderData>(page->movieListData[static_cast<size_t>(indexOf(*page, "剧集"))]);
    ASSERT_TRUE(sub) << "a USB sub-folder is a folder item";
    EXPECT_EQ(sub->type, 0);
    EXPECT_EQ(sub->status, 3);
    for (const char *file : {"演示一.mp4", "说明 #1.pdf", "歌.mp3"}) {
        const int64_t i = indexOf(*page, file);
        ASSERT_GE(i, 0) << file;
        auto m = std::dynamic_pointer_cast<LocalDownloadMovieData>(page->movieListData[static_cast<size_t>(i)]);
        ASSERT_TRUE(m) << file;
        EXPECT_EQ(m->type, 0);
        EXPECT_EQ(m->filePath + m->name, homePath(std::string("Documents/") + file));
    }
    // Six columns spread over the grid; the cells show the transfer mark.
    auto c0 = page->cellAtIndex(0), c5 = page->cellAtIndex(5);
    ASSERT_TRUE(c0 && c5);
    EXPECT_LT(c0->convertRectTo(c0->bounds(), nullptr).x(), 100);
    EXPECT_GT(c5->convertRectTo(c5->bounds(), nullptr).x(), 800);
    auto fileCell = page->cellAtIndex(indexOf(*page, "歌.mp3"));
    EXPECT_FALSE(fileCell->imgViewWifiFlag->isHidden());
    EXPECT_EQ(fileCell->labFileSize->text(), cv_stringWithFileSize(std::filesystem::file_size(homePath("Documents/歌.mp3"))));
    EXPECT_FALSE(page->noFileView->superview());
    EXPECT_EQ(page->leftSpaceLabel->text().rfind("剩余空间: ", 0), 0u) << page->leftSpaceLabel->text();
    EXPECT_EQ(page->otherAppSpaceLabel->text().rfind("其他程序: ", 0), 0u);
    EXPECT_EQ(page->lumoAppSpaceLabel->text().rfind("本地影片: ", 0), 0u);
    EXPECT_FALSE(page->totalSpaceLabel->text().empty());
    writeSnapshot("downloads-page");
}

TEST_F(DownloadsPageOverUsbFiles, TheStorageLegendTakesTheBarsColoursAndCountsTheFilesTheListShows) {
    auto page = openLocalTab();
    // The bar's first layer (blue) is the other programs' share, the second
    // (yellow, behind it) reaches on by the local videos: so read the legends.
    auto bar = page->twoProgressView;
    ASSERT_TRUE(bar);
    EXPECT_TRUE(legendColourOf(page->otherAppSpaceLabel->textColor(), bar->progressMiddleImage));
    EXPECT_TRUE(legendColourOf(page->lumoAppSpaceLabel->textColor(), bar->secondProgressMiddleImage));
    // A file arrives while another tab shows (over USB, or from the Wi-Fi
    // page): back on the tab the list shows it, and the local videos' figure
    // counts it with the rest of what the list holds.
    driver().tap(*AppWorld::get().root()->rcmmdBtn());
    settle();
    placeMedia("titles/1001_3.mp4", "Documents/新来的.mp4");
    // The page reads the folder again when the monitor has flagged it: a
    // user is back on the tab after the monitor's next look.
    letTheFolderMonitorLook();
    openLocalTab();
    ASSERT_GE(indexOf(*page, "新来的.mp4"), 0);
    const auto local = static_cast<uint64_t>(cv_protoCallGet(platform::Selector("getLocalTaskTotalSize:")).intValue());
    EXPECT_GE(local, std::filesystem::file_size(homePath("Documents/新来的.mp4")));
    EXPECT_EQ(page->lumoAppSpaceLabel->text(), "本地影片: " + cv_stringWithFileSize(local));
    std::filesystem::remove(homePath("Documents/新来的.mp4"));
    // The refresh after the monitor's next look leaves the file out.
    letTheFolderMonitorLook();
    settle();
    page->refresh();
    settle();
    EXPECT_LT(indexOf(*page, "新来的.mp4"), 0);
}

TEST_F(DownloadsPageOverUsbFiles, AFinishedFileIsPlayedHandedToTheMusicPageOrOfferedByItsName) {
    auto page = openLocalTab();
    auto root = world().root();
    // The video: the player with a local file's request.
    tapItem(*page, indexOf(*page, "演示一.mp4"));
    ASSERT_EQ(played().size(), 1u);
    EXPECT_EQ(played()[0].params.at(0).intValue(), 2);
    // The MP3: the music page over the root controller, without animation,
    // the status bar turned to landscape right.
    platform::Application::sharedApplication()->setStatusBarOrientation(4);
    tapItem(*page, indexOf(*page, "歌.mp3"));
    auto music = std::dynamic_pointer_cast<LocalMusicPlayerViewController>(presented());
    ASSERT_TRUE(music);
    EXPECT_EQ(platform::Application::sharedApplication()->statusBarOrientation(), 3);
    EXPECT_EQ(music->titleLabel->text(), "歌.mp3");
    EXPECT_EQ(music->duration, 5);
    ASSERT_TRUE(music->musicPlayer && music->musicPlayer->isPlaying());
    EXPECT_EQ(played().size(), 1u);
    driver().tap(*music->backButton);
    driver().advance(1);
    settle();
    EXPECT_FALSE(presented());
    // The PDF: no application takes it, then one does (from the cell's frame).
    tapItem(*page, indexOf(*page, "说明 #1.pdf"));
    EXPECT_EQ(messageBoxText(), "没有相关程序打开这个文件.");
    closeMessageBox();
    settle();
    platform::DocumentInteractionController::registerApplication("pdf", "文档阅读器");
    const int64_t pdf = indexOf(*page, "说明 #1.pdf");
    tapItem(*page, pdf);
    const auto shown = platform::DocumentInteractionController::presentations();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[1].shown);
    // "#" escaped: the address names the whole file.
    EXPECT_EQ(shown[1].url.rfind("file://localhost/", 0), 0u);
    EXPECT_NE(shown[1].url.find("%231.pdf"), std::string::npos) << shown[1].url;
    auto cell = page->cellAtIndex(pdf);
    EXPECT_EQ(shown[1].rect, cell->frame());
    ASSERT_TRUE(page->documentInteractionController);
    EXPECT_EQ(page->documentInteractionController->delegate(), std::static_pointer_cast<platform::Object>(page));
    EXPECT_TRUE(played().size() == 1u);
}

TEST_F(DownloadsPageOverUsbFiles, AWifiFileInCapitalsPlaysAsALocalFileAndEditModeTakesNoTaps) {
    auto page = openLocalTab();
    // A finished Wi-Fi upload (the Wi-Fi list only lists uploads its module
    // recorded as finished): made by hand as the list would.
    auto wifi = LocalDownloadMovieData::getLocalMovieDataByMovieIdAndSubIndex(77, 0, 1);
    wifi->loaded = true;
    wifi->name = "a.MKV";
    wifi->filePath = homePath("VERezu/");
    wifi->totalSize = wifi->downloadSize = 10;
    wifi->fileCid = "CID77";
    page->movieListData.insert(page->movieListData.begin(), wifi);
    page->localGridView->reloadData();
    settle();
    tapItem(*page, 0);
    ASSERT_EQ(played().size(), 1u);
    const Value &p = played()[0].params;
    EXPECT_EQ(p.at(0).intValue(), 2);
    EXPECT_NE(p.description().find("VERezu"), std::string::npos) << p.description();
    EXPECT_NE(p.description().find("a.MKV"), std::string::npos) << p.description();
    // Edit mode: a tap does nothing.
    played().clear();
    driver().tap(*page->editButton);
    settle();
    ASSERT_TRUE(page->isEditing);
    EXPECT_EQ(page->editButton->titleForState(platform::kControlStateNormal), "完成");
    EXPECT_FALSE(page->clearButton->isHidden());
    tapItem(*page, 0);
    EXPECT_TRUE(played().empty());
    EXPECT_FALSE(page->cellAtIndex(0)->btnDelete->isHidden());
    driver().tap(*page->editButton);
    settle();
    page->refresh();
    settle();
}

TEST_F(DownloadsPageOverUsbFiles, AUsbSubFolderOpensItsPageAndEveryWayBackLeavesIt) {
    auto page = openLocalTab();
    auto nav = tabNav();
    ASSERT_TRUE(nav);
    struct Road {
        const char *name;
        std::function<void(LocalFolderHDViewController &)> back;
    } roads[] = {
        {"back button", [](LocalFolderHDViewController &f) { driver().tap(*f.dirBackButton); }},
        {"pop to the root", [](LocalFolderHDViewController &) { tabNav()->popToRootViewControllerAnimated(false); }},
    };
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        tapItem(*page, indexOf(*page, "剧集"));
        driver().advance(1);
        settle();
        auto folder = std::dynamic_pointer_cast<LocalFolderHDViewController>(nav->topViewController());
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->titleLabel->text(), "剧集");
        std::vector<std::string> n = names(*folder);
        std::sort(n.begin(), n.end());
        EXPECT_EQ(n, (std::vector<std::string>{"更深", "第一集.mp4"}));
        // A second level, and back from it.
        tapItem(*folder, indexOf(*folder, "更深"));
        driver().advance(1);
        settle();
        auto deeper = std::dynamic_pointer_cast<LocalFolderHDViewController>(nav->topViewController());
        ASSERT_TRUE(deeper && deeper != folder);
        EXPECT_EQ(names(*deeper), std::vector<std::string>{"第二集.mp4"});
        driver().tap(*deeper->dirBackButton);
        driver().advance(1);
        settle();
        ASSERT_EQ(nav->topViewController(), folder);
        EXPECT_EQ(names(*folder).size(), 2u) << "one level left";
        road.back(*folder);
        driver().advance(1);
        settle();
        ASSERT_EQ(nav->topViewController(), page);
        EXPECT_TRUE(folder->leftTransferFolder());
        EXPECT_EQ(names(*page).size(), 6u) << ::testing::PrintToString(names(*page));
        EXPECT_GE(indexOf(*page, "剧集"), 0);
    }
}

TEST_F(DownloadsPageOverUsbFiles, ALongPressOnACaptionShowsTheWholeNameInABubble) {
    auto page = openLocalTab();
    const int64_t i = indexOf(*page, "很长的名字很长的名字很长的名字很长的名字很长的名字很长的名字.mp4");
    ASSERT_GE(i, 0);
    auto cell = page->cellAtIndex(i);
    driver().longPress(*cell->labFileName, 0.8);
    settle();
    ASSERT_TRUE(page->popView && page->popView->superview() == page->view());
    const auto &subs = page->popView->subviews();
    ASSERT_EQ(subs.size(), 2u);
    auto arrow = subs[0], box = subs[1];
    const platform::Rect r = cell->labFileName->convertRectTo(cell->labFileName->bounds(), page->view().get());
    EXPECT_GE(box->frame().x(), r.x() - 8);
    EXPECT_FLOAT_EQ(box->frame().maxY(), arrow->frame().y());
    EXPECT_FLOAT_EQ(arrow->frame().maxY(), r.y());
    ASSERT_EQ(box->subviews().size(), 1u);
    auto label = std::dynamic_pointer_cast<platform::Label>(box->subviews()[0]);
    ASSERT_TRUE(label);
    EXPECT_GT(label->frame().height(), 25) << "the long name wraps";
    writeSnapshot("name-bubble");
    // The press's later callbacks change nothing; a touch on the pop view
    // removes it.
    page->didLongPressedOnLabel_withLabel_atCell(static_cast<int32_t>(i), cell->labFileName, cell);
    EXPECT_EQ(page->popView->subviews().size(), 2u);
    driver().tap({500, 600});
    settle();
    EXPECT_FALSE(page->popView->superview());
    // Below system 7.0 the downloads page shows none.
    platform::Device::current().setSystemVersion("6.1");
    driver().longPress(*cell->labFileName, 0.8);
    settle();
    EXPECT_FALSE(page->popView->superview());
    platform::Device::current().setSystemVersion("7.1");
}

TEST_F(DownloadsPageOverUsbFiles, DeletionsRemoveFilesAndTheSubtitleFolderAndClearingEmptiesThePage) {
    auto page = openLocalTab();
    driver().tap(*page->editButton);
    settle();
    ASSERT_TRUE(page->isEditing);
    // A file.
    const int64_t pdf = indexOf(*page, "说明 #1.pdf");
    const size_t before = page->movieListData.size();
    driver().tap(*page->cellAtIndex(pdf)->btnDelete);
    settle();
    EXPECT_EQ(page->movieListData.size(), before - 1);
    EXPECT_FALSE(std::filesystem::exists(homePath("Documents/说明 #1.pdf")));
    EXPECT_TRUE(page->isEditing) << "a single deletion keeps edit mode";
    writeSnapshot("after-deletion");
    // The subtitle folder: every subtitle goes.
    driver().tap(*page->cellAtIndex(0)->btnDelete);
    settle();
    EXPECT_FALSE(std::filesystem::exists(homePath("Documents/演示一.srt")));
    EXPECT_EQ(indexOf(*page, "字幕文件夹"), -1);
    // Clearing: cancel changes nothing, confirm empties the page.
    driver().tap(*page->clearButton);
    settle();
    auto alert = driver().alertVisible();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, "清空后无法恢复，你确定要清空吗？");
    EXPECT_EQ(alert->tag(), 777);
    driver().tapAlertButton(0);
    settle();
    EXPECT_FALSE(page->movieListData.empty());
    driver().tap(*page->clearButton);
    settle();
    driver().tapAlertButton(1);
    driver().advance(1);
    settle();
    EXPECT_TRUE(page->movieListData.empty());
    EXPECT_FALSE(page->isEditing);
    EXPECT_EQ(page->editButton->titleForState(platform::kControlStateNormal), "编辑");
    EXPECT_TRUE(page->clearButton->isHidden());
    EXPECT_EQ(page->noFileView->superview(), page->view());
    EXPECT_FALSE(std::filesystem::exists(homePath("Documents/歌.mp3")));
    // The rebuild finds nothing either; the edit button does nothing now.
    page->refresh();
    settle();
    EXPECT_TRUE(page->movieListData.empty());
    driver().tap(*page->editButton);
    settle();
    EXPECT_FALSE(page->isEditing);
}

} // namespace
} // namespace local_test
