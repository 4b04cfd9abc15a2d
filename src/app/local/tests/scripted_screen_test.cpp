// The folder-based screen over items of every type and state, answered by a
// local module the test plays (scripted_logic.h): the root list's order, the
// two cell faces, the play arrays per type, taps on unfinished items,
// polling, deletions with the desktop player's subtitles, clearing, marks
// kept across the background, the application-state table, sub-folder
// teardown, and answers that are missing or malformed.
#include <algorithm>
#include <cmath>

#include "app/shell/AssistLayer.h"
#include "platform/foundation/perform.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/environment.h"
#include "platform/media/os_services.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/button.h"
#include "scripted_logic.h"

namespace local_test {
namespace {

// Opens the folder-based screen on a scripted table and checks what the user would see and what
// the logic and the player are asked. The usual path is to fill the table, open the screen so that
// it loads its list, act by tapping cells, calling the screen's handlers or moving the driver's
// clock, settle, then compare cells, the request log and the played entries. Items added after
// opening show up only once the screen refreshes. SetUp clears the played entries and document
// presentations so that nothing from an earlier test is counted.
class FolderScreenOverScriptedItems : public LocalSuite {
protected:
    static void SetUpTestSuite() {
        launchLocal([] {});
    }
    void SetUp() override {
        LocalSuite::SetUp();
        // The old logic goes first: a plain assignment would build the new one, with its methods
        // for the same selectors, while the old ones were still registered.
        logic.reset();
        logic = std::make_unique<ScriptedLogic>();
        played().clear();
        platform::DocumentInteractionController::clearPresentations();
    }
    void TearDown() override {
        closeScreen();
        logic.reset();
        player_->playing = false;
    }
    static ScriptedItem file(int32_t type, int32_t id, const std::string &name, int32_t status = 3, uint64_t total = 0,
                             uint64_t done = 0) {
        ScriptedItem i;
        i.type = type;
        i.id = id;
        i.name = name;
        i.status = status;
        i.total = total;
        i.done = done;
        // Task and cid follow from the id, 60 giving 7060 and "cid60", so a play array tells which
        // item it came from.
        i.task = 7000 + static_cast<uint32_t>(id);
        i.cid = "cid" + std::to_string(id);
        i.path = "/nowhere/";
        return i;
    }
    // Status 1 is what lights the running mark on a folder's cell; the default 6 leaves it off.
    static ScriptedItem folder(int32_t type, int32_t id, const std::string &name, int32_t count, int32_t status = 6) {
        ScriptedItem i;
        i.type = type;
        i.id = id;
        i.name = name;
        i.count = count;
        i.status = status;
        i.folder = true;
        return i;
    }
    std::unique_ptr<ScriptedLogic> logic;
};

// Items go in as 0, 1, 6, 7, 9, 5, 2 with ids of 10 + type, so the list's order cannot come from
// the order of adding. The type 2 file does not appear by name: it is counted in the subtitle
// folder, which shows 1. The type 9 file ending in .srt goes to odvTransSubtitleArray and adds
// nothing to that count.
TEST_F(FolderScreenOverScriptedItems, TheRootListTakesTheTypesInItsOrderAndKeepsDesktopSubtitlesOut) {
    for (int32_t type : {0, 1, 6, 7, 9, 5, 2})
        logic->add(file(type, 10 + type, "item" + std::to_string(type) + ".mp4"));
    logic->add(folder(3, 13, "series", 2));
    logic->add(file(9, 30, "desktop.srt"));
    auto s = openScreen();
    EXPECT_EQ(names(*s), (std::vector<std::string>{"字幕文件夹", "series", "item5.mp4", "item9.mp4", "item6.mp4",
                                                   "item7.mp4", "item1.mp4", "item0.mp4"}));
    ASSERT_EQ(s->odvTransSubtitleArray->size(), 1u);
    EXPECT_EQ((*s->odvTransSubtitleArray)[0]->movieId, 30);
    // The ids of the list answers: cids where the list gives them, the subtitle folder counts its files.
    auto sixth = std::dynamic_pointer_cast<LocalMovieData>(s->movieListData[4]);
    EXPECT_EQ(sixth->fileCid, "cid16");
    EXPECT_EQ(std::dynamic_pointer_cast<LocalFolderData>(s->movieListData[0])->movieNumber, 1);
}

TEST_F(FolderScreenOverScriptedItems, TwelveItemsDoNotScrollThirteenDo) {
    // Scrolling starts between these two counts. Each pass needs a new logic, as the table would
    // otherwise keep the first twelve items, and closes its screen before the next pass replaces
    // the logic behind it.
    for (int n : {12, 13}) {
        SCOPED_TRACE(n);
        logic.reset();
        logic = std::make_unique<ScriptedLogic>();
        for (int i = 0; i < n; ++i) logic->add(file(6, 100 + i, "f" + std::to_string(i) + ".mp4"));
        auto s = openScreen();
        ASSERT_EQ(s->movieListData.size(), static_cast<size_t>(n));
        EXPECT_EQ(s->localMovieGridView->isScrollEnabled(), n >= 13);
        closeScreen();
    }
}

// Counts above 99 are cut to "99+": 99 shows as itself, 100 does not. The type 0 folder has its
// count label at 83 instead of 88 and hides picture 1101. Its count reaches it through
// getLocalMovieInfo:, while those of series come from getLocalCVFolderInfo:.
TEST_F(FolderScreenOverScriptedItems, FolderCellsShowTheirNamesCountsPicturesAndRunningMark) {
    logic->add(folder(3, 21, "ninety-nine", 99, 1));
    logic->add(folder(3, 22, "a hundred", 100));
    ScriptedItem usb = folder(0, 23, "sub", 4);
    logic->add(usb);
    logic->add(file(2, 24, "a.srt"));
    auto s = openScreen();
    struct Row {
        std::string name, count;
        float countX;
        bool runningMark, seriesMark;
    } rows[] = {
        {"ninety-nine", "99", 88, true, false},
        {"a hundred", "99+", 88, false, false},
        {"sub", "4", 83, false, false},
        {"字幕文件夹", "1", 88, false, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const int64_t i = indexOf(*s, r.name);
        ASSERT_GE(i, 0);
        auto cell = cellAt(*s, i);
        ASSERT_TRUE(cell);
        // 10000 marks a folder cell, 10001 a file cell.
        EXPECT_EQ(cell->tag(), 10000);
        EXPECT_TRUE(cell->viewWithTag(999)->isHidden());
        auto face = faceOf(cell);
        EXPECT_EQ(tagged<platform::Label>(face, 1103)->text(), r.name);
        EXPECT_EQ(tagged<platform::Label>(face, 113)->text(), r.count);
        EXPECT_EQ(face->viewWithTag(113)->frame().x(), r.countX);
        EXPECT_EQ(!face->viewWithTag(1105)->isHidden(), r.runningMark);
        EXPECT_EQ(!face->viewWithTag(120)->isHidden(), r.seriesMark);
        EXPECT_EQ(tagged<platform::Label>(face, 1108)->text(), std::to_string(i));
    }
    // A series without a poster file shows the default folder poster; the
    // subtitle folder its own middle picture.
    EXPECT_TRUE(isPicture(tagged<platform::ImageView>(faceOf(cellAt(*s, indexOf(*s, "a hundred"))), 1101)->image(),
                          "local_cell_default_poster"));
    EXPECT_TRUE(isPicture(tagged<platform::ImageView>(faceOf(cellAt(*s, 0)), 1101)->image(),
                          "local_folder_middle_subtitle.png"));
    EXPECT_TRUE(faceOf(cellAt(*s, indexOf(*s, "sub")))->viewWithTag(1101)->isHidden());
}

// While an item runs, the mask covers the part still to come: 40 of 100 MB leaves 0.6, so it is
// 176 * 0.6 = 105.6 high. Waiting, paused and failed items keep the full 176 whatever has arrived,
// and a total of 0 gives height 0 and the size "0". The size reads done/total until the item is
// finished, then the total alone.
TEST_F(FolderScreenOverScriptedItems, FileCellsShowProgressMaskSizesAndStatusPictures) {
    struct Row {
        int32_t type, status;
        uint64_t total, done;
        const char *picture; // of 105, or of 116 for type 9
        bool maskShown;
        platform::Rect mask;
        const char *size;
    } rows[] = {
        {6, 1, 100 * kMB, 40 * kMB, "local_wnd_body_item_downloading", true, {13, 12, 126, 176 * 0.6f}, "40.00M/100.00M"},
        {6, 0, 100 * kMB, 40 * kMB, "local_wnd_body_item_waiting", true, {13, 12, 126, 176}, "40.00M/100.00M"},
        {7, 2, 100 * kMB, 40 * kMB, "local_wnd_body_item_pause", true, {13, 12, 126, 176}, "40.00M/100.00M"},
        {5, 4, 100 * kMB, 40 * kMB, "local_wnd_body_item_failed", true, {13, 12, 126, 176}, "40.00M/100.00M"},
        // Finished: the polling pass after the list load shows the mask at height 0.
        {5, 3, 100 * kMB, 100 * kMB, "local_wnd_body_item_finished", true, {13, 12, 126, 0}, "100.00M"},
        {6, 1, 0, 0, "local_wnd_body_item_downloading", true, {13, 12, 126, 0}, "0"},
        // A transferred file is always finished, whatever the logic says.
        {0, 1, 5 * kMB, 1 * kMB, "local_wnd_body_item_finished", false, {}, "5.00M"},
        {1, 4, 5 * kMB, 1 * kMB, "local_wnd_body_item_finished", false, {}, "5.00M"},
        // Desktop-player transfers: their own pictures on 116.
        {9, 1, 100 * kMB, 40 * kMB, "local_odv_transfering", true, {13, 12, 126, 176 * 0.6f}, "40.00M/100.00M"},
        {9, 2, 100 * kMB, 40 * kMB, "local_odv_transfer_waiting", true, {13, 12, 126, 176}, "40.00M/100.00M"},
        {9, 5, 100 * kMB, 40 * kMB, "local_odv_transfer_failed", true, {13, 12, 126, 176}, "40.00M/100.00M"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.type) + "/" + std::to_string(r.status) + "/" + r.size);
        logic.reset();
        logic = std::make_unique<ScriptedLogic>();
        logic->add(file(r.type, 40, "film.mp4", r.status, r.total, r.done));
        auto s = openScreen();
        auto cell = cellAt(*s, 0);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->tag(), 10001);
        auto face = faceOf(cell);
        // One of the two picture views is in use at a time: 116 for an unfinished type 9 item, 105
        // for everything else, and the other must be hidden.
        const bool odv = r.type == 9 && r.status != 3;
        EXPECT_TRUE(isPicture(tagged<platform::ImageView>(face, odv ? 116 : 105)->image(), r.picture));
        EXPECT_FALSE(face->viewWithTag(odv ? 116 : 105)->isHidden());
        EXPECT_TRUE(face->viewWithTag(odv ? 105 : 116)->isHidden());
        auto mask = face->viewWithTag(102);
        EXPECT_EQ(!mask->isHidden(), r.maskShown);
        // Rows without a mask carry an empty rectangle, so the frame is compared only where the
        // mask shows.
        if (r.maskShown) {
            EXPECT_NEAR(mask->frame().x(), r.mask.x(), 0.01);
            EXPECT_NEAR(mask->frame().y(), r.mask.y(), 0.01);
            EXPECT_NEAR(mask->frame().width(), r.mask.width(), 0.01);
            EXPECT_NEAR(mask->frame().height(), r.mask.height(), 0.01);
        }
        EXPECT_EQ(tagged<platform::Label>(face, 104)->text(), r.size);
        EXPECT_EQ(!face->viewWithTag(114)->isHidden(), r.type == 1);
        closeScreen();
    }
}

// The smaller of the two scale factors wins. For 100x200 that is min(1.26, 0.88), giving 88x176
// and x = (126 - 88) / 2 = 19; for 300x100 it is 0.42, giving 126x42 and y = (176 - 42) / 2 = 67.
TEST_F(FolderScreenOverScriptedItems, PostersFitTheirFrameInOneDimensionAndCentreInTheOther) {
    struct Row {
        int w, h;
        platform::Rect fitted;
    } rows[] = {{100, 200, {19, 0, 88, 176}}, {300, 100, {0, 67, 126, 42}}, {126, 176, {0, 0, 126, 176}}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
        std::vector<uint8_t> rgba(static_cast<size_t>(r.w * r.h * 4), 255);
        platform::ImageView poster(platform::Rect{0, 0, 126, 176});
        poster.setImage(platform::Image::withPremultipliedRGBA(rgba.data(), r.w, r.h, static_cast<size_t>(r.w * 4)));
        // The frame's own origin, 13 and 12, must not enter the result: the poster's position
        // counts from the frame's corner, so an exact fit sits at 0, 0.
        platform::View frame(platform::Rect{13, 12, 126, 176});
        LocalViewController::p_adjustImageViewSize(poster, frame);
        EXPECT_NEAR(poster.frame().x(), r.fitted.x(), 0.01);
        EXPECT_NEAR(poster.frame().y(), r.fitted.y(), 0.01);
        EXPECT_NEAR(poster.frame().width(), r.fitted.width(), 0.01);
        EXPECT_NEAR(poster.frame().height(), r.fitted.height(), 0.01);
    }
}

// The series folder and its episode are tied by id 50. The long name is used twice, but at the
// root it finds the type 6 file and on the series screen the episode, so the two treatments can be
// compared.
TEST_F(FolderScreenOverScriptedItems, ANameThatDoesNotFitIsCutInTheMiddleForEpisodesAndOffersTheBubbleForOthers) {
    const std::string longName = "一个非常非常非常非常非常长的剧集名字.mp4";
    logic->add(folder(3, 50, "series", 1));
    ScriptedItem episode = file(4, 50, longName);
    episode.episode = 3;
    logic->add(episode);
    logic->add(file(6, 51, longName));
    logic->add(file(6, 52, "短.mp4"));
    auto s = openScreen();
    {
        auto face = faceOf(cellAt(*s, indexOf(*s, longName)));
        EXPECT_FALSE(face->viewWithTag(109)->isHidden());
        EXPECT_TRUE(tagged<platform::Button>(face, 115)->isEnabled());
    }
    {
        auto face = faceOf(cellAt(*s, indexOf(*s, "短.mp4")));
        EXPECT_TRUE(face->viewWithTag(109)->isHidden());
        EXPECT_FALSE(tagged<platform::Button>(face, 115)->isEnabled());
    }
    // The series folder's episode on its own screen.
    tapItem(*s, indexOf(*s, "series"));
    driver().advance(1);
    settle();
    auto sub = s->subLocalViewController;
    ASSERT_TRUE(sub);
    ASSERT_EQ(names(*sub), std::vector<std::string>{longName});
    auto ep = std::dynamic_pointer_cast<LocalMovieData>(sub->movieListData[0]);
    EXPECT_EQ(ep->type, 4);
    EXPECT_EQ(ep->movieId, 50);
    EXPECT_EQ(ep->episodeId, 3);
    auto face = faceOf(cellAt(*sub, 0));
    auto label = tagged<platform::Label>(face, 103);
    // An episode gets no bubble however long its name: view 109 is hidden, button 115 is off, and
    // the label runs to 109's right edge, taking over its space, with the cut in the middle.
    EXPECT_TRUE(face->viewWithTag(109)->isHidden());
    EXPECT_FALSE(tagged<platform::Button>(face, 115)->isEnabled());
    EXPECT_EQ(label->lineBreakMode(), platform::LineBreakMode::TruncateMiddle);
    EXPECT_EQ(label->frame().x() + label->frame().width(), face->viewWithTag(109)->frame().x() + face->viewWithTag(109)->frame().width());
    // Leaving the series screen tells the logic.
    s->clearupSubLocalViewController();
    // The argument is the bare series id, not an array, hence no brackets.
    EXPECT_EQ(logic->requestsOf("returnFromLocalFolder:"), std::vector<std::string>{"50"});
    nav_->popToRootViewControllerAnimated(false);
    settle();
}

// The first number is the play type: 5 gives 1, 7 gives 10, 6 and 9 give 4. Then come the task,
// the name and, except for type 5, the cid. The title's episode 2 is not part of its array, but it
// has to match when the item's info is asked for, or the logic finds nothing.
TEST_F(FolderScreenOverScriptedItems, FinishedItemsReachThePlayerWithTheArrayOfTheirType) {
    ScriptedItem title = file(5, 60, "title.mp4");
    title.episode = 2;
    logic->add(title);
    logic->add(file(7, 61, "cloud.mkv"));
    logic->add(file(6, 62, "share.mp3"));
    logic->add(file(9, 63, "desktop.avi"));
    logic->add(file(8, 64, "nothing.mp4"));
    auto s = openScreen();
    struct Row {
        const char *name;
        std::string array; // "" when nothing reaches the player
    } rows[] = {
        {"title.mp4", "(1, 7060, \"title.mp4\")"},
        {"cloud.mkv", "(10, 7061, \"cloud.mkv\", \"cid61\")"},
        {"share.mp3", "(4, 7062, \"share.mp3\", \"cid62\")"}, // a PC-share mp3 plays in the player
        {"desktop.avi", "(4, 7063, \"desktop.avi\", \"cid63\")"},
        {"nothing.mp4", ""}, // no play type for a list-8 item: offered to other applications
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        played().clear();
        platform::DocumentInteractionController::clearPresentations();
        // Nothing reports the end of playback here, so the flag from the previous row is cleared
        // by hand.
        s->playingVideoFromLocal = false;
        tapItem(*s, indexOf(*s, r.name));
        if (r.array.empty()) {
            EXPECT_TRUE(played().empty());
            EXPECT_EQ(platform::DocumentInteractionController::presentations().size(), 1u);
            if (driver().alertVisible()) driver().tapAlertButton(0);
            settle();
        } else {
            ASSERT_EQ(played().size(), 1u);
            EXPECT_EQ(played()[0].params.description(), r.array);
            EXPECT_EQ(played()[0].target.get(), s.get());
        }
    }
}

// The type 9 item is tapped first, so an empty request log proves that its tap asked for nothing.
// The type 6 one sends its present status 2, and the 1 in the logic's answer becomes its new
// status.
TEST_F(FolderScreenOverScriptedItems, UnfinishedDownloadsToggleThroughTheLogicButDesktopTransfersDoNot) {
    logic->add(file(6, 70, "held.mp4", 2, 100 * kMB, 10 * kMB));
    logic->add(file(9, 71, "coming.mp4", 1, 100 * kMB, 10 * kMB));
    auto s = openScreen();
    tapItem(*s, indexOf(*s, "coming.mp4"));
    EXPECT_TRUE(logic->requestsOf("changeLocalMovieStatus:").empty());
    EXPECT_TRUE(played().empty());
    const int64_t held = indexOf(*s, "held.mp4");
    tapItem(*s, held);
    EXPECT_EQ(logic->requestsOf("changeLocalMovieStatus:"), std::vector<std::string>{"(6, 70, 0, 2)"});
    EXPECT_EQ(std::dynamic_pointer_cast<LocalMovieData>(s->movieListData[static_cast<size_t>(held)])->status, 1);
    // The cell was configured again: it shows the downloading picture, and
    // the polling pass after 0 found a running task and armed its timer.
    EXPECT_TRUE(isPicture(tagged<platform::ImageView>(faceOf(cellAt(*s, held)), 105)->image(),
                          "local_wnd_body_item_downloading"));
    EXPECT_TRUE(s->updateTimer && s->updateTimer->isValid());
    EXPECT_TRUE(played().empty());
}

TEST_F(FolderScreenOverScriptedItems, PollingRearmsOnlyWhileSomethingRunsAndScrollingHoldsItOff) {
    logic->add(file(6, 80, "running.mp4", 1, 100 * kMB, 10 * kMB));
    auto s = openScreen();
    ASSERT_TRUE(s->updateTimer);
    auto face = [&] { return faceOf(cellAt(*s, 0)); };
    // Progress moves on: the next pass (1.5 s) shows it and re-arms.
    logic->find(6, 80)->done = 60 * kMB;
    driver().advance(1.5);
    settle();
    EXPECT_EQ(tagged<platform::Label>(face(), 104)->text(), "60.00M/100.00M");
    // 60 of 100 MB are in, so 0.4 of 176 is left, or 70.4.
    EXPECT_NEAR(face()->viewWithTag(102)->frame().height(), 176 * 0.4, 0.01);
    ASSERT_TRUE(s->updateTimer && s->updateTimer->isValid());
    // A scroll cancels; the end of a drag without deceleration polls 0.3 s later.
    s->gridViewDidScroll(*s->localMovieGridView);
    EXPECT_FALSE(s->updateTimer);
    // With deceleration to follow, the end of the drag arms nothing, as half a second without a
    // timer shows.
    s->gridViewDidEndDragging_willDecelerate(*s->localMovieGridView, true);
    driver().advance(0.5);
    settle();
    EXPECT_FALSE(s->updateTimer);
    s->gridViewDidEndDragging_willDecelerate(*s->localMovieGridView, false);
    // 0.2 s is short of the 0.3 s delay and the further 0.15 s passes it, so the two checks
    // bracket the moment the poll starts.
    driver().advance(0.2);
    settle();
    EXPECT_FALSE(s->updateTimer);
    driver().advance(0.15);
    settle();
    EXPECT_TRUE(s->updateTimer);
    // Finished: the pass that sees it shows it and polls once more (the
    // item was still running before it); that pass arms nothing.
    logic->find(6, 80)->done = 100 * kMB;
    logic->find(6, 80)->status = 3;
    driver().advance(1.5);
    settle();
    EXPECT_TRUE(s->updateTimer);
    driver().advance(1.5);
    settle();
    EXPECT_FALSE(s->updateTimer);
    EXPECT_TRUE(isPicture(tagged<platform::ImageView>(face(), 105)->image(), "local_wnd_body_item_finished"));
    EXPECT_EQ(tagged<platform::Label>(face(), 104)->text(), "100.00M");
    EXPECT_NEAR(face()->viewWithTag(102)->frame().height(), 0, 0.01);
    // With no visible rows a pass changes nothing.
    s->movieListData.clear();
    s->localMovieGridView->reloadData();
    s->updateDownloadProgressRepeatly();
    EXPECT_FALSE(s->updateTimer);
}

// Going from the highest index down keeps the others valid: with 3, 1 and 0 marked, removing 0
// first would make index 1 mean f2.mp4 instead of f1.mp4. The ids are 90 + index, hence 93, 91,
// 90, although the taps came as 3, 0, 1.
TEST_F(FolderScreenOverScriptedItems, ThreeMarkedItemsAreRemovedHighestIndexFirstOneAtATime) {
    for (int i = 0; i < 5; ++i) logic->add(file(6, 90 + i, "f" + std::to_string(i) + ".mp4"));
    auto s = openScreen();
    s->editButtonAction(Value());
    ASSERT_TRUE(s->isEditing());
    EXPECT_EQ(s->deleteButton->titleForState(platform::kControlStateNormal), "删除(0)");
    for (int64_t i : {3, 0, 1}) tapItem(*s, i);
    EXPECT_EQ(s->deleteButton->titleForState(platform::kControlStateNormal), "删除(3)");
    EXPECT_EQ(s->deleteButton->titleForState(platform::kControlStateHighlighted), "删除(3)");
    // Must listen before the deletion starts. The strict alternation of adtban and adtean, one
    // pair per item, shows that each removal ends before the next one begins.
    NotificationLog notes({"adtban", "adtean"});
    s->deleteButtonAction(Value());
    settle();
    EXPECT_EQ(logic->requestsOf("removeLocalMovie:"), (std::vector<std::string>{"(6, 93, 0)", "(6, 91, 0)", "(6, 90, 0)"}));
    EXPECT_EQ(notes.names(), (std::vector<std::string>{"adtban", "adtean", "adtban", "adtean", "adtban", "adtean"}));
    EXPECT_EQ(names(*s), (std::vector<std::string>{"f2.mp4", "f4.mp4"}));
    EXPECT_EQ(s->editButton->titleForState(platform::kControlStateNormal), "编辑");
    EXPECT_TRUE(s->deleteButton->isHidden());
    EXPECT_TRUE(s->clearButton->isHidden());
    EXPECT_FALSE(s->isDeletingCellItem);
}

// Both type 9 files are subtitles by extension, .srt and .ass, and so do not appear in the root
// list. Deleting the folder sends (2, -1), with the id of the fixed folder, and then a separate
// removal for each of the two.
TEST_F(FolderScreenOverScriptedItems, DeletingTheSubtitleFolderAlsoRemovesTheDesktopPlayersSubtitles) {
    logic->add(file(2, 100, "a.srt"));
    logic->add(file(9, 101, "from-desktop.srt"));
    logic->add(file(9, 102, "from-desktop.ass"));
    auto s = openScreen();
    ASSERT_EQ(names(*s), std::vector<std::string>{"字幕文件夹"});
    s->setEditing(true, false);
    s->updateDeleteButtons(true);
    tapItem(*s, 0);
    s->deleteSelectedCells(Value());
    settle();
    EXPECT_EQ(logic->requestsOf("removeLocalTransferFolder:"), std::vector<std::string>{"(2, -1)"});
    EXPECT_EQ(logic->requestsOf("removeLocalMovie:"), (std::vector<std::string>{"(9, 101, 0)", "(9, 102, 0)"}));
}

// shared.srt exists as type 2 and as type 9, and the two are matched by name. The cell in the
// subtitle folder is the type 2 one, yet the removal goes to id 112 and the name to
// removeODVMovie:, with no request for id 110.
TEST_F(FolderScreenOverScriptedItems, ASubtitleReceivedFromTheDesktopPlayerIsRemovedThroughItsOwnList) {
    logic->add(file(2, 110, "shared.srt"));
    logic->add(file(2, 111, "own.srt"));
    logic->add(file(9, 112, "shared.srt"));
    auto s = openScreen();
    // Index 0 is the subtitle folder, the only entry at the root here, because the type 9 subtitle
    // is kept out of the list.
    tapItem(*s, 0);
    driver().advance(1);
    settle();
    auto sub = s->subLocalViewController;
    ASSERT_TRUE(sub);
    ASSERT_EQ(sub->odvTransSubtitleArray->size(), 1u);
    sub->setEditing(true, false);
    sub->updateDeleteButtons(true);
    tapItem(*sub, indexOf(*sub, "shared.srt"));
    tapItem(*sub, indexOf(*sub, "own.srt"));
    sub->deleteSelectedCells(Value());
    settle();
    // Highest index first: "own.srt" (index 1) as a plain subtitle, then
    // "shared.srt" through the desktop player's list.
    EXPECT_EQ(logic->requestsOf("removeODVMovie:"), std::vector<std::string>{"(\"shared.srt\")"});
    EXPECT_EQ(logic->requestsOf("removeLocalMovie:"), (std::vector<std::string>{"(2, 111, 0)", "(9, 112, 0)"}));
    nav_->popToRootViewControllerAnimated(false);
    settle();
}

// Clearing marks every item before the question is put, so the title counts 3 although one was
// tapped. Cancel unmarks all three, the tapped one included, and stays in edit mode, which the
// second clear needs to bring up its alert again.
TEST_F(FolderScreenOverScriptedItems, TheClearButtonAsksOnlyInEditModeAndCancelUnmarksEverything) {
    for (int i = 0; i < 3; ++i) logic->add(file(6, 120 + i, "c" + std::to_string(i) + ".mp4"));
    auto s = openScreen();
    s->clearButtonClicked(Value());
    EXPECT_FALSE(driver().alertVisible());
    // Outside edit mode the click brings no alert but a report entry, which may arrive later and
    // is therefore waited for.
    EXPECT_TRUE(world().runUntil([] { return world().reportLog().find("clear_button") != std::string::npos; }, 20));

    s->editButtonAction(Value());
    tapItem(*s, 1); // marked before: "取消" unmarks it too
    s->clearButtonClicked(Value());
    auto alert = driver().alertVisible();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, "清空后无法恢复，你确定要清空吗？");
    EXPECT_EQ(alert->tag(), 2013);
    for (const auto &item : s->movieListData) EXPECT_TRUE(item->bDeletedMark);
    EXPECT_EQ(s->deleteButton->titleForState(platform::kControlStateNormal), "删除(3)");
    driver().tapAlertButton(0); // "取消"
    settle();
    for (const auto &item : s->movieListData) EXPECT_FALSE(item->bDeletedMark);
    EXPECT_EQ(s->deleteButton->titleForState(platform::kControlStateNormal), "删除(0)");
    EXPECT_TRUE(logic->requestsOf("removeLocalMovie:").empty());

    s->clearButtonClicked(Value());
    ASSERT_TRUE(driver().alertVisible());
    driver().tapAlertButton(1); // "确定"
    settle();
    EXPECT_EQ(logic->requestsOf("removeLocalMovie:").size(), 3u);
    EXPECT_TRUE(s->movieListData.empty());
    EXPECT_TRUE(s->editButton->isHidden());
    EXPECT_TRUE(s->noFileViewCache && s->noFileViewCache->superview());
    writeSnapshot("empty-view");
}

// Going to the background sets the list aside, and the next refresh puts its marks back on the
// items and then empties what was set aside. With new.mp4 added the list has four items instead of
// three, and no mark is carried over.
TEST_F(FolderScreenOverScriptedItems, MarksComeBackFromTheBackgroundOnlyWithAnUnchangedList) {
    for (int i = 0; i < 3; ++i) logic->add(file(6, 130 + i, "b" + std::to_string(i) + ".mp4"));
    auto s = openScreen();
    s->setEditing(true, false);
    s->movieListData[1]->bDeletedMark = true;
    s->applicationDidEnterBackground(platform::Notification{});
    s->refresh();
    settle();
    EXPECT_TRUE(s->movieListData[1]->bDeletedMark);
    EXPECT_FALSE(s->movieListData[0]->bDeletedMark);
    EXPECT_TRUE(s->movieListDataBeforeEnterBack.empty());
    // Another item meanwhile: the marks are dropped.
    s->movieListData[1]->bDeletedMark = true;
    s->applicationDidEnterBackground(platform::Notification{});
    logic->add(file(6, 139, "new.mp4"));
    s->refresh();
    settle();
    for (const auto &item : s->movieListData) EXPECT_FALSE(item->bDeletedMark);
}

// Without background download, state 3 pauses and state 0 resumes, though not on wwan0; an empty
// network name still resumes. With it, state 3 pauses on wwan0 but not on eth0. States 1 and 2 ask
// for neither.
TEST_F(FolderScreenOverScriptedItems, TheApplicationStatePausesAndResumesTasksByTheBackgroundSetting) {
    auto s = openScreen();
    struct Row {
        bool bg;
        int state;
        const char *network;
        std::vector<std::string> requests;
    } rows[] = {
        {false, 3, "eth0", {"pauseAllTasks:"}},
        {false, 0, "eth0", {"resumeAllTasks:"}},
        {false, 0, "", {"resumeAllTasks:"}},
        {false, 0, "wwan0", {}},
        {true, 3, "wwan0", {"pauseAllTasks:"}},
        {true, 3, "eth0", {}},
        {true, 0, "eth0", {}},
        {false, 1, "eth0", {}},
        {false, 2, "eth0", {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.bg) + " " + std::to_string(r.state) + " " + r.network);
        world().media().setNetwork(r.network);
        settle();
        logic->bgDownload = r.bg;
        // Cleared after the network change has settled, so whatever the change itself brings about
        // is not counted as an answer to the state.
        logic->clearRequests();
        s->onAppStateChanged(Value(r.state));
        std::vector<std::string> got;
        // The log also takes other requests, so it is filtered by selector, and the arguments are
        // cut off at the first space.
        for (const std::string &q : logic->requests())
            if (q.rfind("pauseAllTasks:", 0) == 0 || q.rfind("resumeAllTasks:", 0) == 0) got.push_back(q.substr(0, q.find(' ')));
        EXPECT_EQ(got, r.requests);
        // The screen opened before the loop set the switch, so a matching value shows that the
        // state change reads it anew.
        EXPECT_EQ(s->isBgDownloadEnabled, r.bg);
        if (r.bg && r.state == 0) EXPECT_FALSE(s->playerTimer);
    }
    world().media().setNetwork("eth0");
    settle();
}

TEST_F(FolderScreenOverScriptedItems, TheShellsHookAndThePageNotificationsActOnlyForTheirOwnNavigationController) {
    logic->add(file(6, 140, "x.mp4"));
    auto s = openScreen();
    s->setEditing(true, false);
    s->updateDeleteButtons(true);
    // A second navigation controller sends the same notices first: if the screen ignored who
    // posted them, editing would already end here.
    auto other = ILMNavigationController::initWithRootViewController(std::make_shared<platform::ViewController>());
    platform::NotificationCenter::defaultCenter().post("ilmvwaian", other);
    EXPECT_TRUE(s->isEditing());
    platform::NotificationCenter::defaultCenter().post("ilmddfan", other);
    EXPECT_FALSE(s->viewDisappeared);
    platform::NotificationCenter::defaultCenter().post("ilmvwaian", nav_);
    settle();
    EXPECT_FALSE(s->isEditing());
    EXPECT_EQ(s->editButton->titleForState(platform::kControlStateNormal), "编辑");
    // The page is on show: a did-disappear notice for it leaves it shown.
    platform::NotificationCenter::defaultCenter().post("ilmddfan", nav_);
    EXPECT_FALSE(s->viewDisappeared);
    // Off the window: it counts as gone, and polling stops.
    takeScreenOff();
    platform::NotificationCenter::defaultCenter().post("ilmddfan", nav_);
    // The same notice from the same sender was ignored a moment ago. What differs is that the view
    // has left the window, so the notice alone does not decide.
    EXPECT_TRUE(s->viewDisappeared);
    EXPECT_FALSE(s->updateTimer);
}

TEST_F(FolderScreenOverScriptedItems, MissingAndMalformedAnswersLeaveEmptyItemsAndNothingBreaks) {
    // Lists whose entries are not arrays or carry texts where numbers go,
    // items the logic no longer knows, a status answer that is no array.
    CentreMethod list("getLocalMovieList:", [](const Value &a) {
        // Three entries, none of them well formed, still make three items. The text for type 0 and
        // the empty value for the other types make none, hence 3 in all.
        if (a.at(0).intValue() == 6) return Value(Array{Value("junk"), Value(Array{Value("12"), Value(3)}), Value(Array{})});
        if (a.at(0).intValue() == 0) return Value("not a list");
        return Value();
    });
    // Numbers where the poster and name belong, and nothing after them: the fields keep their
    // empty defaults.
    CentreMethod info("getLocalMovieInfo:", [](const Value &) { return Value(Array{Value(1), Value(2)}); });
    CentreMethod status("changeLocalMovieStatus:", [](const Value &) { return Value("?"); });
    auto s = openScreen();
    ASSERT_EQ(s->movieListData.size(), 3u);
    for (const auto &d : s->movieListData) {
        auto m = std::dynamic_pointer_cast<LocalMovieData>(d);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->name, "");
        EXPECT_EQ(m->totalSize, 0u);
    }
    // A tap on such an item: status 0 (unfinished) toggles, the missing answer reads as status 0.
    tapItem(*s, 0);
    EXPECT_EQ(std::dynamic_pointer_cast<LocalMovieData>(s->movieListData[0])->status, 0);
    EXPECT_TRUE(played().empty());
    s->updateDownloadProgressRepeatly();
    EXPECT_TRUE(s->updateTimer); // status 0 counts as waiting
}

} // namespace
} // namespace local_test
