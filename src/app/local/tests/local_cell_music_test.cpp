// The local tab on an empty home (only the empty view, edit mode refused,
// polling stopping after one pass), the grid cell's looks over hand-made
// models, a series folder's representative episode, the poster look-up, and
// the local music page on the demo's music.
#include <filesystem>

#include "app/shell/UILayer.h"
#include "framework/CV/CVCategories.h"
#include "platform/foundation/strings.h"
#include "platform/media/audio_session.h"
#include "platform/media/media_driver.h"
#include "platform/ui/application.h"
#include "player/screen/NSBundle+Extension.h"
#include "widgets/UIView+x.h"
#include "local_download_world.h"

namespace local_test {
namespace {

using platform::Color;

// Turns components from 0 to 255 into the fractions a Color holds, with full opacity. The tests
// compare colours for equality.
Color rgb(int r, int g, int b) { return Color::rgba(r / 255.0f, g / 255.0f, b / 255.0f, 1); }

// A model filled by hand instead of from the local module. Each call uses the same id and sub
// index, so the cases differ only in type, status and sizes; the path is left for the caller to
// set.
std::shared_ptr<LocalDownloadMovieData> movie(int32_t type, int32_t status, uint64_t done, uint64_t total) {
    auto m = LocalDownloadMovieData::getLocalMovieDataByMovieIdAndSubIndex(9001, 0, type);
    m->loaded = true;
    m->name = "片名";
    m->status = status;
    m->downloadSize = done;
    m->totalSize = total;
    return m;
}

// Whether the picture is the player bundle's picture of that name.
bool isPlayerPicture(const std::shared_ptr<platform::Image> &image, const std::string &name) {
    // The reference is read from the bundle's file at each call. If either picture is missing the
    // answer is false, so a wrong name fails the test instead of matching nothing with nothing.
    auto want = platform::Image::withContentsOfFile(myResourcesBundle()->pathForResource(name, "png"));
    if (!image || !want) return false;
    const platform::Size a = image->size(), b = want->size();
    if (a.width != b.width || a.height != b.height) return false;
    // Compares sixteen points, the centres of a four by four grid, instead of each pixel. For a
    // width of 40 the columns are read at 5, 15, 25 and 35. The sizes were found equal first, so a
    // point means the same place in both pictures.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const platform::Point p{a.width * (i + 0.5f) / 4, a.height * (j + 0.5f) / 4};
            if (!(platform::Driver::pixelAt(*image, p) == platform::Driver::pixelAt(*want, p))) return false;
        }
    return true;
}

// The launch gets an empty preparation step, so no download exists. The tests that need models or
// answers make their own.
class LocalTabOnAnEmptyHome : public LocalTabSuite {
protected:
    static void SetUpTestSuite() { launchLocal([] {}); }
    // Loads the cell from its layout with no owner. The cast gives null if the layout's view is of
    // another class, which the first cell test asserts against.
    static std::shared_ptr<LocalDownloadGridCellView> newCell() {
        return std::dynamic_pointer_cast<LocalDownloadGridCellView>(viewWithNib("LocalDownloadGridCellView", nullptr));
    }
};

TEST_F(LocalTabOnAnEmptyHome, OnlyTheEmptyViewShowsEditDoesNothingAndPollingStopsAfterOnePass) {
    auto page = openLocalTab();
    ASSERT_TRUE(page && page->isViewLoaded());
    EXPECT_TRUE(page->movieListData.empty());
    EXPECT_EQ(page->noFileView->superview(), page->view());
    EXPECT_FLOAT_EQ(page->noFileView->frame().y(), 47.0f);
    // The tap goes through the real button, so it shows that the page itself declines edit mode
    // while its list is empty.
    driver().tap(*page->editButton);
    settle();
    EXPECT_FALSE(page->isEditing);
    // The rebuild starts the timer; its first pass finds nothing downloading
    // and stops it.
    EXPECT_TRUE(page->updateTimer);
    // Long enough for one polling pass to come due; settle then lets its effects finish before the
    // timer is looked at.
    driver().advance(1.6);
    settle();
    EXPECT_FALSE(page->updateTimer);
    writeSnapshot("empty-page");
}

TEST_F(LocalTabOnAnEmptyHome, TheCellShowsEachStateOfAFile) {
    auto cell = newCell();
    ASSERT_TRUE(cell && cell->progressView);
    // The ring lies over the state picture grown by one point, on top.
    const platform::Rect s = cell->imgViewTaskState->frame(), r = cell->progressView->frame();
    EXPECT_EQ(r, (platform::Rect{s.x() - 1, s.y() - 1, s.width() + 2, s.height() + 2}));
    EXPECT_EQ(cell->subviews().back(), cell->progressView);
    EXPECT_EQ(cell->progressView->fillColor(), rgb(52, 173, 254));
    EXPECT_TRUE(cell->labFileName->isUserInteractionEnabled());
    // One row of the table: the model as handed to the cell, then what the cell must show and what
    // it must leave in the model. The sizes are plain byte counts or multiples of kMB, and the
    // percentage depends only on their ratio.
    struct Case {
        const char *what;
        int32_t type, status;
        uint64_t done, total;
        // The status expected in the model after the configuration, which may rewrite it. Two rows
        // differ from their input: 0 of 0 bytes turns 0 into 3, and the file of type 0 turns 1
        // into 3 although it has 5 of 10 bytes. With 5 MB done and an unknown total, the status
        // stays 1.
        int32_t storedStatus;
        const char *picture; // state picture, nullptr: hidden
        const char *progress; // nullptr: hidden
        const char *stateText; // nullptr: hidden
        // The ring in percent, not capped: 150 MB of 100 MB gives 150. An unknown total gives 0,
        // so nothing is divided by zero. The value is not compared for finished rows.
        float ring;
    } cases[] = {
        {"downloading", 5, 1, 40 * kMB, 100 * kMB, 1, "local_pic_backgroud", "40%", nullptr, 40},
        {"past its total", 5, 1, 150 * kMB, 100 * kMB, 1, "local_pic_backgroud", "150%", nullptr, 150},
        {"total unknown", 5, 1, 5 * kMB, 0, 1, "local_pic_backgroud", "0%", nullptr, 0},
        {"waiting", 5, 0, 10, 100, 0, "local_pic_waitting", nullptr, "等待下载", 10},
        {"paused", 4, 2, 50, 100, 2, "local_pic_pause", nullptr, "下载暂停", 50},
        {"failed", 6, 4, 20, 100, 4, "local_pic_failed", nullptr, "下载失败", 20},
        {"finished", 5, 3, 100, 100, 3, nullptr, nullptr, nullptr, 0},
        {"nothing of nothing", 5, 0, 0, 0, 3, nullptr, nullptr, nullptr, 0},
        {"a transferred file", 0, 1, 5, 10, 3, nullptr, nullptr, nullptr, 0},
    };
    LocalPosterCache cache;
    // One cell serves every row, as a reused grid cell would. Each configuration must therefore
    // also undo what the row before it left: "finished" has to hide the picture, text and ring
    // shown for "failed".
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto m = movie(c.type, c.status, c.done, c.total);
        cell->modifyHDCell_withIndex_withPosterCache(m, 3, &cache);
        EXPECT_EQ(cell->cellIndex(), 3);
        EXPECT_EQ(m->status, c.storedStatus);
        // Taken from the stored status, not from the one passed in, so the two rows rewritten to 3
        // are held to the finished look as well.
        const bool finished = c.storedStatus == 3;
        EXPECT_EQ(cell->imgViewShadow->isHidden(), finished);
        // The two shadows are opposites: the full one lies over an unfinished file, the one behind
        // the size text belongs to a finished file.
        EXPECT_EQ(cell->imgViewFileSizeShadow->isHidden(), !finished);
        EXPECT_EQ(cell->progressView->isHidden(), finished);
        EXPECT_EQ(cell->imgViewTaskState->isHidden(), c.picture == nullptr);
        // The picture, percentage and text are compared only where the table names one. A hidden
        // view may still hold content from an earlier row, which is not a fault.
        if (c.picture) EXPECT_TRUE(isPicture(cell->imgViewTaskState->image(), c.picture));
        EXPECT_EQ(cell->labProgress->isHidden(), c.progress == nullptr);
        if (c.progress) EXPECT_EQ(cell->labProgress->text(), c.progress);
        EXPECT_EQ(cell->labTaskState->isHidden(), c.stateText == nullptr);
        if (c.stateText) {
            EXPECT_EQ(cell->labTaskState->text(), c.stateText);
            // Failure has its own red; waiting and paused share the near-white colour.
            EXPECT_EQ(cell->labTaskState->textColor(), c.status == 4 ? rgb(250, 54, 5) : rgb(249, 249, 249));
        }
        // The view keeps a fraction, so 0.4 is compared with the table's 40.
        if (!finished) EXPECT_FLOAT_EQ(cell->progressView->fraction() * 100, c.ring);
        EXPECT_TRUE(cell->labDownloadSpeed->isHidden());
        // The flag marks types up to 2. In this table that is the transferred file of type 0;
        // types 4, 5 and 6 hide it.
        EXPECT_EQ(cell->imgViewWifiFlag->isHidden(), c.type > 2);
        // A finished file shows its total alone and an unfinished one shows both sizes, done
        // before total. The transferred file counts as finished, so its text is made from 10 and
        // not from the 5 it has.
        EXPECT_EQ(cell->labFileSize->text(),
                  finished ? cv_stringWithFileSize(c.total)
                           : cv_stringWithFileSize(c.done) + "/" + cv_stringWithFileSize(c.total));
        if (c.type <= 2) EXPECT_TRUE(isPicture(cell->imgViewThumbnail->image(), "local_cell_default_poster"));
        EXPECT_TRUE(cell->labFolderNum->isHidden());
        EXPECT_TRUE(isPicture(cell->imgViewBackgroud->image(), "default_movie_background_image_136x186"));
    }
    // A status outside 0 to 4 leaves the state views of the earlier item.
    cell->modifyHDCell_withPosterCache(movie(5, 2, 50, 100), &cache);
    // The paused item before it gives known looks to look for: with status 7 the text still reads
    // as paused and the ring still shows, although the sizes are new.
    cell->modifyHDCell_withPosterCache(movie(5, 7, 60, 100), &cache);
    EXPECT_EQ(cell->labTaskState->text(), "下载暂停");
    EXPECT_FALSE(cell->progressView->isHidden());
    // A folder: its picture, count and the finished look without the size shadow.
    auto subtitles = LocalDownloadFolderData::getLocalFolderDataById(-1, 2);
    // This folder has the id -1 and type 2. The name, count and status are filled in by hand, as
    // for the files above.
    subtitles->loaded = true;
    subtitles->name = "字幕文件夹";
    subtitles->movieNumber = 4;
    subtitles->status = 3;
    // Set before the folder is configured; the delete button is then expected to be visible at the
    // end.
    cell->setBEditFlag(true);
    cell->modifyHDCell_withPosterCache(subtitles, &cache);
    EXPECT_TRUE(isPicture(cell->imgViewBackgroud->image(), "local_pic_subtitle"));
    EXPECT_EQ(cell->labFolderNum->text(), "4");
    EXPECT_TRUE(cell->imgViewThumbnail->isHidden() && cell->labFileSize->isHidden());
    EXPECT_TRUE(cell->imgViewFileSizeShadow->isHidden() && cell->progressView->isHidden());
    EXPECT_FALSE(cell->btnDelete->isHidden());
}

TEST_F(LocalTabOnAnEmptyHome, ASeriesFolderShowsItsRepresentativeEpisode) {
    // The folder's episodes and their states, as the logic would answer.
    std::vector<int> states;
    // Both methods capture the states by reference, so assigning a new list changes their answers
    // without installing them again. They must not outlive that list, which is declared before
    // them.
    CentreMethod list("getLocalMovieList:", [&](const Value &arg) {
        Array out;
        // Answers for type 4, the episodes, and gives an empty list for other types. Each entry is
        // the episode's index and false.
        if (arg.at(0).intValue() == 4)
            for (size_t i = 0; i < states.size(); ++i) out.push_back(Value(Array{Value(static_cast<int>(i)), Value(false)}));
        return Value(out);
    });
    CentreMethod info("getLocalMovieInfo:", [&](const Value &arg) {
        const size_t i = static_cast<size_t>(arg.at(2).intValue());
        // The index is checked before it is used, since a folder with no episodes leaves the list
        // empty; such a request gets an empty value.
        if (arg.at(0).intValue() != 4 || i >= states.size()) return Value();
        // The order of the fields is the module's contract, with the state at index 4. For the
        // second episode the name is 第2集 and the numbers before its state are 100 and 20.
        return Value(Array{Value(""), Value("第" + std::to_string(i + 1) + "集"), Value(100), Value(10 * static_cast<int>(i + 1)),
                           Value(states[i]), Value(false), Value(7), Value("")});
    });
    // The rows fix the choice between states. In 2, 4, 3 the paused episode wins over the failed
    // and the finished one. In 3, 0, 0 the later of the two waiting ones is taken, but in 0, 1, 1
    // the earlier of the two downloading ones. No episodes means no choice.
    struct Case {
        std::vector<int> states;
        int chosen; // -1: none
    } cases[] = {{{2, 4, 3}, 0}, {{3, 0, 0}, 2}, {{0, 1, 1}, 1}, {{}, -1}};
    auto cell = newCell();
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.states));
        // Assigned before the choice is asked for, because the replaced methods read the list when
        // they are called.
        states = c.states;
        auto chosen = LocalDownloadGridCellView::representativeEpisode(1002);
        if (c.chosen < 0) {
            EXPECT_FALSE(chosen);
        } else {
            ASSERT_TRUE(chosen);
            EXPECT_EQ(chosen->episodeId, c.chosen);
            EXPECT_EQ(chosen->type, 4);
            EXPECT_EQ(chosen->movieId, 1002);
        }
        // The folder is of type 3 while its episodes are of type 4, with the folder's id as their
        // movie id.
        auto folder = LocalDownloadFolderData::getLocalFolderDataById(1002, 3);
        folder->loaded = true;
        folder->status = 6;
        // Configured without a poster cache, so the cell has to cope with a null one.
        cell->modifyHDCell_withPosterCache(folder, nullptr);
        // The ring follows the chosen episode, not the folder's own status of 6. The chosen states
        // here are 2, 0 and 1, so the ring is hidden just for the folder without episodes.
        EXPECT_EQ(cell->progressView->isHidden(), c.chosen < 0 || c.states[static_cast<size_t>(c.chosen)] == 3);
    }
    // The loop ended with the empty list, so the first row's states are put back to check the
    // text: it comes from the paused episode 0.
    states = {2, 4, 3};
    auto folder = LocalDownloadFolderData::getLocalFolderDataById(1002, 3);
    folder->loaded = true;
    cell->modifyHDCell_withPosterCache(folder, nullptr);
    EXPECT_EQ(cell->labTaskState->text(), "下载暂停");
}

TEST_F(LocalTabOnAnEmptyHome, PostersAreFoundByTheirCandidatesAndOnlyGoodOnesAreCached) {
    namespace fs = std::filesystem;
    const std::string library = platform::AppFolders::library();
    // The folder is named after the movie id, 42, which is the id passed to the look-up below. Its
    // missing parents are created with it.
    const std::string pic = library + "/Caches/tmp/movie/42/pic";
    fs::create_directories(pic);
    const std::string jpeg = std::string(LOCAL_DEMO_MEDIA_DIR) + "/posters/1001.jpg";
    // Type 5 without a stored path: poster.jpg before poster_detail.jpg.
    EXPECT_EQ(LocalDownloadGridCellView::posterPathFor("", 42, 5), "");
    // The second choice is put in place first, to see it found by itself; adding poster.jpg
    // afterwards must then change the answer.
    fs::copy_file(jpeg, pic + "/poster_detail.jpg");
    EXPECT_EQ(LocalDownloadGridCellView::posterPathFor("", 42, 5), pic + "/poster_detail.jpg");
    fs::copy_file(jpeg, pic + "/poster.jpg");
    EXPECT_EQ(LocalDownloadGridCellView::posterPathFor("", 42, 5), pic + "/poster.jpg");
    // Both pictures exist for id 42 by now, so an empty answer shows that these types do not look
    // in that folder without a stored path.
    for (int type : {0, 1, 2, 6, 7, 9}) EXPECT_EQ(LocalDownloadGridCellView::posterPathFor("", 42, type), "") << type;
    // A path stored under another home: re-based, then its folder's
    // poster_detail (the first two candidates are missing).
    const std::string other = "/no/such/home/Library/Caches/tmp/movie/43/pic/cover.jpg";
    // The home is the parent of the Library folder. The stored path keeps its part from Library on
    // and changes what stands before it: /no/such/home/Library/Caches gives this home's
    // /Library/Caches.
    const std::string home = platform::deletingLastPathComponent(library);
    fs::create_directories(home + "/Library/Caches/tmp/movie/43/pic");
    fs::copy_file(jpeg, home + "/Library/Caches/tmp/movie/43/pic/poster_detail.jpg");
    EXPECT_EQ(LocalDownloadGridCellView::posterPathFor(other, 43, 4), home + "/Library/Caches/tmp/movie/43/pic/poster_detail.jpg");
    // Once the file named in the stored path exists under this home it comes before
    // poster_detail.jpg beside it.
    fs::copy_file(jpeg, home + "/Library/Caches/tmp/movie/43/pic/cover.jpg");
    EXPECT_EQ(LocalDownloadGridCellView::posterPathFor(other, 43, 4), home + "/Library/Caches/tmp/movie/43/pic/cover.jpg");
    // A missing file whose path has no Library folder to re-base from gives no poster, even though
    // pictures for id 43 exist.
    EXPECT_EQ(LocalDownloadGridCellView::posterPathFor("/elsewhere/x.jpg", 43, 4), "");
    // An undecodable poster is shown as the default and read again next time.
    const std::string bad = home + "/bad.jpg";
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the cell reads the file.
    std::ofstream(bad) << "not a picture";
    auto cell = newCell();
    LocalPosterCache cache;
    // A finished file of type 5, given a stored path below, so the cell takes its poster from
    // there and not from the movie's folder.
    auto m = movie(5, 3, 1, 1);
    m->path = bad;
    cell->modifyHDCell_withPosterCache(m, &cache);
    EXPECT_TRUE(cache.empty());
    EXPECT_TRUE(isPicture(cell->imgViewThumbnail->image(), "local_cell_default_poster"));
    // Without this option copy_file reports an error when the target exists, and the bad file is
    // already there.
    fs::copy_file(jpeg, bad, fs::copy_options::overwrite_existing);
    cell->modifyHDCell_withPosterCache(m, &cache);
    ASSERT_EQ(cache.size(), 1u);
    auto decoded = cache.begin()->second;
    // Compares the pointers: the cell shows the very picture the cache holds, not a second
    // decoding of the same file.
    EXPECT_EQ(cell->imgViewThumbnail->image(), decoded);
    // Decoded once: the cached picture serves the next configuration.
    std::ofstream(bad) << "broken again";
    // The file is no longer a picture, so reading it again would bring back the default poster.
    cell->modifyHDCell_withPosterCache(m, &cache);
    EXPECT_EQ(cell->imgViewThumbnail->image(), decoded);
}

// ---- the music page ----

class LocalMusicPage : public LocalTabSuite {
protected:
    // No output device: the players keep time by the run loop's clock.
    static void SetUpTestSuite() {
        // Set before the launch, so that it is in force for each player the tests create. The
        // tests then control playing time through driver().advance.
        platform::AudioPlayer::setOutputDeviceName("no such device");
        launchLocal([] {});
    }
    void TearDown() override {
        // Left the way a user leaves it, by its back button: that stops the
        // scrubber timer, which would otherwise keep the page (and its
        // music) alive into the next test.
        if (auto p = presented()) {
            // Watches the page without owning it, so the wait below can tell when it is really
            // gone.
            std::weak_ptr<platform::ViewController> weak = p;
            if (auto music = std::dynamic_pointer_cast<LocalMusicPlayerViewController>(p))
                music->backBtnClicked(Value(music->backButton));
            else
                p->dismissModalViewControllerAnimated(false);
            // This function's own reference has to go first, or the page could never expire. The
            // test's local variables were already destroyed when its body returned.
            p.reset();
            settle();
            EXPECT_TRUE(world().runUntil([&] { return weak.expired(); }, 20)) << "the page outlived its test";
        }
        settle();
        // Clears the failure one test sets, which would otherwise make the session refuse its
        // category in later tests.
        platform::AudioSessionRecorder::setFailure(platform::AudioSessionRecorder::Call::SetProperty, 0);
        LocalTabSuite::TearDown();
    }
    static std::string media(const std::string &name) { return std::string(LOCAL_DEMO_MEDIA_DIR) + "/" + name; }
    // Presents the page before starting the file and returns it still owned by the caller. A test
    // that wants to see the page destroyed must let go of this reference itself.
    static std::shared_ptr<LocalMusicPlayerViewController> open(const std::string &path) {
        auto music = std::make_shared<LocalMusicPlayerViewController>();
        AppWorld::get().root()->presentModalViewController(music, false);
        music->startPlayMusicAtPath(path);
        settle();
        return music;
    }
};

TEST_F(LocalMusicPage, PlaysTheFileWithWholeSecondsAndSeeksByDrag) {
    auto music = open(media("music/tone_5s.mp3"));
    ASSERT_TRUE(music->musicPlayer);
    // The length is kept in whole seconds, and the slider's maximum is that same number, so slider
    // values are seconds.
    EXPECT_EQ(music->duration, 5);
    EXPECT_EQ(music->lumoProgressSlider->maximumValue(), 5);
    EXPECT_TRUE(world().ui()->bIsLocalMusicPlaying());
    EXPECT_TRUE(platform::Application::sharedApplication()->isIdleTimerDisabled());
    EXPECT_TRUE(music->playButton->isHidden());
    EXPECT_FALSE(music->pauseButton->isHidden());
    EXPECT_EQ(music->currentTimeLabel->text(), "00:00:00") << "the layout's text until the first tick";
    // One second of the run loop's clock brings the first tick, which fills in both time labels.
    driver().advance(1.0);
    settle();
    EXPECT_EQ(music->totalTimeLabel->text(), "00:00:05");
    EXPECT_EQ(music->currentTimeLabel->text(), "00:00:01");
    // A drag: the timer stops, 3 seeks, 6 is past the end, the end restarts it.
    music->lumoSliderTouchesBegan(*music->lumoProgressSlider);
    EXPECT_FALSE(music->mTimeObserver);
    music->lumoSliderValueChanged(*music->lumoProgressSlider, Value(3));
    EXPECT_EQ(music->availableDuration, 3);
    // The player's position is a fraction that may have moved a little since the seek, so it is
    // compared with a tolerance.
    EXPECT_NEAR(music->musicPlayer->currentTime(), 3.0, 0.05);
    music->lumoSliderValueChanged(*music->lumoProgressSlider, Value(6));
    // The value 6 exceeds the length of 5 and is ignored; the earlier 3 stands.
    EXPECT_EQ(music->availableDuration, 3);
    music->lumoSliderTouchesEnded(*music->lumoProgressSlider);
    EXPECT_TRUE(music->mTimeObserver);
    // Cancelled touches leave the timer stopped.
    music->lumoSliderTouchesBegan(*music->lumoProgressSlider);
    music->lumoSliderTouchesCancelled(*music->lumoProgressSlider);
    // Unlike the end of a drag, a cancelled one does not start the timer again.
    EXPECT_FALSE(music->mTimeObserver);
    // Previous and next restart the file.
    music->previousBtnClicked(Value());
    EXPECT_EQ(music->availableDuration, 0);
    EXPECT_NEAR(music->musicPlayer->currentTime(), 0.0, 0.05);
    // Ends a drag that had not begun, which starts the timer left stopped by the cancelled touches
    // above.
    music->lumoSliderTouchesEnded(*music->lumoProgressSlider);
    music->nextBtnClicked(Value());
    EXPECT_NEAR(music->musicPlayer->currentTime(), 0.0, 0.05);
    writeSnapshot("music-page");
    // The end of the file closes the page with the flag off.
    NotificationLog notes({"returnFromLocalMusicPlayer"});
    // The test gives up its own reference next, so that the page can be destroyed when it closes
    // itself.
    std::weak_ptr<LocalMusicPlayerViewController> weak = music;
    music.reset();
    // Six seconds carry the five-second file past its end. The further second gives the page time
    // to close.
    driver().advance(6.0);
    settle();
    driver().advance(1.0);
    settle();
    EXPECT_FALSE(presented());
    EXPECT_FALSE(world().ui()->bIsLocalMusicPlaying());
    EXPECT_TRUE(world().runUntil([&] { return weak.expired(); }, 20));
    // The whole list is compared, so the notice must be posted exactly once on the way out.
    EXPECT_EQ(notes.names(), std::vector<std::string>{"returnFromLocalMusicPlayer"});
    EXPECT_FALSE(platform::Application::sharedApplication()->isIdleTimerDisabled());
}

TEST_F(LocalMusicPage, TheMuteButtonAndTheVolumeFollowTheSystemVolume) {
    // Set before the page opens, because the slider's first value and the mute button's first
    // picture are taken from it. The slider runs to 100, so 0.8 becomes 80.
    platform::MusicPlayerController::applicationMusicPlayer()->setVolume(0.8f);
    auto music = open(media("music/tone_5s.mp3"));
    EXPECT_EQ(music->lumoVolumeSliderH->value(), 80);
    EXPECT_TRUE(isPlayerPicture(music->muteButton->imageForState(platform::kControlStateNormal), "volume_wnd_btn_2_normal"));
    // Muting sets the system volume itself to 0, not just the page's slider, and the page has to
    // remember 0.8 for the way back.
    music->muteBtnClicked(Value(music->muteButton));
    EXPECT_TRUE(music->isMuted);
    EXPECT_EQ(music->lumoVolumeSliderH->value(), 0);
    EXPECT_EQ(platform::MusicPlayerController::applicationMusicPlayer()->volume(), 0.0f);
    EXPECT_TRUE(isPlayerPicture(music->muteButton->imageForState(platform::kControlStateNormal), "volume_wnd_btn_0_normal"));
    // The slider after a mute leaves the page muted; the next tap restores 0.8.
    music->lumoSliderValueChanged(*music->lumoVolumeSliderH, Value(59));
    // The button has three pictures: number 0 at silence, number 1 at 59 here and at 30 below, and
    // number 2 at 80.
    EXPECT_TRUE(isPlayerPicture(music->muteButton->imageForState(platform::kControlStateNormal), "volume_wnd_btn_1_normal"));
    EXPECT_TRUE(music->isMuted);
    music->muteBtnClicked(Value(music->muteButton));
    EXPECT_FALSE(music->isMuted);
    // The volume from before the mute comes back, not the 0.59 the slider was moved to meanwhile.
    EXPECT_FLOAT_EQ(platform::MusicPlayerController::applicationMusicPlayer()->volume(), 0.8f);
    // A change from outside: the slider follows, the mute state does not.
    world().media().setSystemVolume(0.3f);
    // The outside change is delivered through the run loop, so it is let run before the slider is
    // read.
    settle();
    EXPECT_EQ(music->lumoVolumeSliderH->value(), 30);
    EXPECT_FALSE(music->isMuted);
    EXPECT_TRUE(isPlayerPicture(music->muteButton->imageForState(platform::kControlStateNormal), "volume_wnd_btn_1_normal"));
    // Another application hands over a file: the music pauses, the page stays.
    platform::NotificationCenter::defaultCenter().post("closeLocalMusicPlayer");
    // Checked without settling: the notification centre calls its observers inside post, so the
    // page has already paused when post returns.
    EXPECT_FALSE(music->mTimeObserver);
    EXPECT_FALSE(music->musicPlayer->isPlaying());
    EXPECT_FALSE(music->playButton->isHidden());
    EXPECT_EQ(presented(), music);
}

// A page taken off the screen without its back button lives on, held by its
// scrubber timer; the hand-over notice then stops that timer, which lets the
// page go while it is still pausing its music.
TEST_F(LocalMusicPage, AHandOverToAPageHeldOnlyByItsTimerPausesItAndLetsItGo) {
    auto music = open(media("music/tone_5s.mp3"));
    ASSERT_TRUE(music->mTimeObserver);
    // Going past the back button leaves the timer running, which is the state this test needs.
    music->dismissModalViewControllerAnimated(false);
    settle();
    ASSERT_FALSE(presented());
    std::weak_ptr<LocalMusicPlayerViewController> weak = music;
    // With this reference gone and the page off the screen, the timer is its remaining owner, as
    // the next assertion confirms.
    music.reset();
    ASSERT_FALSE(weak.expired()) << "the timer holds the page";
    // Installed after the dismissal, so the list holds what the hand-over posts and nothing from
    // before it.
    NotificationLog notes({"returnFromLocalMusicPlayer"});
    platform::NotificationCenter::defaultCenter().post("closeLocalMusicPlayer");
    settle();
    // Stopping the timer drops the last owner in the middle of the page's own handler. The handler
    // has to keep the page alive until it has paused the music and posted its notice, or it would
    // work on a destroyed object.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(notes.names(), std::vector<std::string>{"returnFromLocalMusicPlayer"});
}

TEST_F(LocalMusicPage, ShortOrUnreadableFilesGiveALengthOfZeroAndACategoryFailureIsLogged) {
    // The text is hours, minutes and seconds with two digits each: 3725 is 3600 + 2 * 60 + 5.
    EXPECT_EQ(LocalMusicPlayerViewController::timeText(3725), "01:02:05");
    struct Case {
        const char *what;
        std::string path;
    } cases[] = {{"half a second", media("music/short.mp3")}, {"not audio", media("files/manual.pdf")},
                 {"missing", media("music/none.mp3")}};
    // The three files reach a length of zero in different ways: half a second is cut to whole
    // seconds, the document holds no audio, and the last path names no file. The page must open
    // for each of them.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto music = open(c.path);
        EXPECT_EQ(music->duration, 0);
        driver().advance(1.0);
        settle();
        EXPECT_EQ(music->totalTimeLabel->text(), "00:00:00");
        EXPECT_EQ(music->currentTimeLabel->text(), "00:00:00");
        // A drag on a slider of no length: the value 0 and the end of the drag must be taken
        // without trouble even where no sound could be loaded.
        music->lumoSliderValueChanged(*music->lumoProgressSlider, Value(0));
        music->lumoSliderTouchesEnded(*music->lumoProgressSlider);
        // Uses the real button and waits for the page to go, so the next file opens with nothing
        // presented.
        driver().tap(*music->backButton);
        settle();
        driver().advance(1);
        settle();
        EXPECT_FALSE(presented());
    }
    // A category the session refuses: not activated, still played.
    platform::AudioSessionRecorder::reset();
    // The failure is set up after the reset and before the page opens, so the recorded calls
    // checked below belong to this one opening.
    platform::AudioSessionRecorder::setFailure(platform::AudioSessionRecorder::Call::SetProperty,
                                               platform::kAudioSessionIncompatibleCategory);
    auto music = open(media("music/tone_5s.mp3"));
    // The refusal has to end the session's set-up: no recorded call may be an activation. Playing
    // does not depend on it, as the last two checks show.
    for (const auto &call : platform::AudioSessionRecorder::calls())
        EXPECT_NE(call.call, platform::AudioSessionRecorder::Call::SetActive);
    ASSERT_TRUE(music->musicPlayer);
    EXPECT_TRUE(music->musicPlayer->isPlaying());
}

} // namespace
} // namespace local_test
