// The transfer folder lists against real folders and the real folder
// monitor, whose passes the tests run themselves; synchronisation rounds go
// in the local module's order (kinds 1, 0 and 2 created; 0, 1, 2 synced).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>

#include "framework/DataProxy/FolderStatus.h"
#include "local_fixture.h"
#include "logic/TransferLocal.h"

namespace {

using namespace local_test;

// Checks how CTransferLocal turns folders on disk into lists of entries, and what its calls then
// do to the list and to the disk. The fixture builds a small tree with videos, subtitles, a hidden
// file and a link, and create() makes one list for each of kinds 0, 1 and 2. Changes on disk reach
// the lists through the shared CFolderStatus monitor: round() runs one pass and then synchronises
// the lists, and roundsUntil() repeats that until a condition holds. The monitor outlives the
// test, so the folders noted in watched are erased from it at the end.
TEST(TransferNames, SubtitleFiles) {
    struct Case {
        const char *name;
        int result;
    };
    // 0 means a subtitle file and -1 anything else. Only the last extension counts, in any case:
    // "x.mp4.srt" passes while "x.srt.mp4" does not, and a bare "srt" has no dot and fails.
    for (const Case &c : std::vector<Case>{{"a.srt", 0},   {"A.SRT", 0},    {"x.Ass", 0},     {"x.ssa", 0},
                                           {"x.smi", 0},   {"x.psb", 0},    {"x.idx", 0},     {"x.SUB", 0},
                                           {"x.srt.mp4", -1}, {"srt", -1}, {"x.srtx", -1}, {"x.mp4.srt", 0}, {"", -1}})
        EXPECT_EQ(CTransferLocal::IsTheSubtitleFile(c.name), c.result) << c.name;
}

class TransferLocalTest : public ::testing::Test {
protected:
    void SetUp() override {
        appRoot();
        docs = std::string(cv_get_document_path()) + "/";
        home = cv_get_home_path();
        wifi = home + "VERezu/";
        outside = appRoot() + "/outside/";
        std::error_code ec;
        // Only _lumo_db_ survives from one test to the next. A link left by an earlier test goes
        // as a link, since remove_all does not follow it.
        for (const auto &entry : fs::directory_iterator(docs, ec))
            if (entry.path().filename() != "_lumo_db_") fs::remove_all(entry.path(), ec);
        fs::remove_all(outside, ec);
        for (const std::string &dir : {docs + ".config/", wifi, home + "GDDownload/", home + "OnlineSubtitle/",
                                       docs + "_lumo_db_/", docs + "sub/", outside})
            fs::create_directories(dir);
        write(docs + ".hidden", "h");
        write(docs + "a.SRT", "1\n");
        // The byte counts matter: the size checks expect 5 for this file, 2 + 2 for the two files
        // under sub, and 10 for w.mkv.
        write(docs + "b.mp4", "video");
        write(docs + "sub/inner.srt", "1\n");
        write(docs + "sub/v.mp4", "vv");
        write(outside + "keep.mp4", "keep");
        // The link leads out of the documents folder, so that a later removal can show that
        // keep.mp4 behind it survives.
        ASSERT_EQ(symlink(outside.c_str(), (docs + "link").c_str()), 0);
        write(wifi + "w.mkv", "wifi video");
        write(wifi + "w.ASS", "sub");
        write(wifi + "x.mp4", "x");
        LMAdapterPlayerToPlayRecord::setDoor(nullptr);
        clearPlayRecords();
    }
    // The lists are destroyed before their folders are erased from the monitor. Folders searched
    // by two lists, docs and wifi, stand in watched twice and are erased twice.
    void TearDown() override {
        lists.clear();
        // The next test starts with a monitor that watches nothing of these.
        for (const std::string &dir : watched) CVWX::CFolderStatus::getInstance()->eraseTheSpecifiedFolder(dir);
    }
    static void write(const std::string &path, const std::string &content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    // The three lists as the local module makes them.
    void create() {
        for (int kind : {1, 0, 2}) lists[kind] = std::make_unique<CTransferLocal>(static_cast<t_local_task_type>(kind));
        // The search paths are there as soon as a list is constructed, before any round. A folder
        // added later by a test has to be put in watched by that test.
        for (const auto &[kind, list] : lists)
            for (const auto &[dir, mode] : list->SearchPaths()) watched.push_back(dir);
    }
    // One monitor pass, then one synchronisation of each list.
    void round() {
        // The pass comes first so that the synchronisations after it can act on what it has just
        // found.
        CVWX::CFolderStatus::getInstance()->doOnePass();
        for (int kind : {0, 1, 2}) lists[kind]->SynchronizeAllFile();
    }
    // Keeps the order of the list, which the tests compare as well as the names.
    std::vector<std::string> names(int kind) const {
        std::vector<std::string> out;
        for (const auto &e : lists.at(kind)->GetTransferTaskList()) out.push_back(e.name);
        return out;
    }
    // Returns a copy of the first match, so it stays valid after later rounds. An unknown name
    // gives a value-initialised entry, not a failure.
    const _tagLOCAL_TRANSFER_INFO entry(int kind, const std::string &name) const {
        for (const auto &e : lists.at(kind)->GetTransferTaskList())
            if (e.name == name) return e;
        return {};
    }
    // Rounds until pred holds (a bounded number).
    template <typename Pred> bool roundsUntil(Pred pred) {
        // The condition is tested before each of the at most 8 rounds and once more after the
        // last. One that already holds runs no round, and one with side effects can run up to nine
        // times.
        for (int i = 0; i < 8; ++i) {
            if (pred()) return true;
            round();
        }
        return pred();
    }

    // Each path ends in a slash: file names are appended directly, and the keys of SearchPaths()
    // are compared with the slash included.
    std::string docs, home, wifi, outside;
    // Keyed by kind. Use at() for reading: operator[] on a kind that was not created would insert
    // a null pointer.
    std::map<int, std::unique_ptr<CTransferLocal>> lists;
    std::vector<std::string> watched;
};

TEST_F(TransferLocalTest, TheThreeListsAndWhatEachShows) {
    create();
    EXPECT_EQ(lists[0]->SearchPaths(), (std::map<std::string, int>{{docs, 5}}));
    EXPECT_EQ(lists[1]->SearchPaths(), (std::map<std::string, int>{{wifi, 3}}));
    EXPECT_EQ(lists[2]->SearchPaths(), (std::map<std::string, int>{{docs, 5},
                                                                   {wifi, 1},
                                                                   {home + "GDDownload/", 1},
                                                                   {home + "OnlineSubtitle/", 1}}));
    round();
    // The first scan gives the entries in name order, and the link is listed like any other entry.
    EXPECT_EQ(names(0), (std::vector<std::string>{"b.mp4", "link", "sub"}))
        << "no hidden names, no _lumo_db_, no subtitle files at the top";
    EXPECT_EQ(names(1), (std::vector<std::string>{"w.mkv", "x.mp4"}));
    EXPECT_EQ(names(2), (std::vector<std::string>{"a.SRT", "w.ASS"}));

    const _tagLOCAL_TRANSFER_INFO b = entry(0, "b.mp4"), sub = entry(0, "sub");
    EXPECT_FALSE(b.isFolder);
    EXPECT_EQ(b.size, 5u);
    // A plain file carries 0xFFFFFFFF in place of a count, which tells it apart from an empty
    // folder.
    EXPECT_EQ(b.subFileCount, 0xFFFFFFFFu);
    EXPECT_EQ(b.folder, docs);
    EXPECT_TRUE(sub.isFolder);
    EXPECT_EQ(sub.subFileCount, 2u);
    // A folder's size is the sum of its files: 2 bytes of inner.srt and 2 of v.mp4.
    EXPECT_EQ(sub.size, 4u);
    _GET_TASK_INFO answer;
    ASSERT_TRUE(lists[0]->GetMovieInfoByNodeId(sub.id, &answer));
    EXPECT_EQ(answer.name, "sub");
    EXPECT_EQ(answer.path, docs);
    EXPECT_TRUE(answer.isFolder);
    EXPECT_EQ(answer.subFileCount, 2u);
    EXPECT_EQ(answer.fileSize, 4u);
    EXPECT_FALSE(lists[0]->GetMovieInfoByNodeId(9999, &answer));
    lists[1]->SetFileSizeByNodeId(entry(1, "x.mp4").id, 1000);
    // The total adds the sizes held in the entries, not those on disk: x.mp4 has 1 byte but counts
    // as 1000, and w.mkv adds its 10.
    EXPECT_EQ(lists[1]->GetTotalFilesSize(), 1000u + 10u);

    // Both lists that watch a folder see each change of it.
    write(docs + "c.srt", "2\n");
    write(wifi + "y.ssa", "3\n");
    write(docs + "d.mkv", "dd");
    // The two folders' changes reach the subtitle list in either order.
    EXPECT_TRUE(roundsUntil([&] {
        const std::vector<std::string> subs = names(2);
        // New entries go behind the old ones, so the first two places are fixed and only the last
        // two are compared as a set. In list 0 d.mkv likewise follows "sub" instead of being
        // sorted in.
        return subs.size() == 4 && std::vector<std::string>(subs.begin(), subs.begin() + 2) ==
                                       std::vector<std::string>{"a.SRT", "w.ASS"} &&
               std::set<std::string>(subs.begin() + 2, subs.end()) == std::set<std::string>{"c.srt", "y.ssa"} &&
               names(0) == std::vector<std::string>{"b.mp4", "link", "sub", "d.mkv"};
    })) << names(0).size() << " " << names(2).size();
    write(docs + "e.idx", "4\n");
    EXPECT_TRUE(roundsUntil([&] { return names(2).size() == 5; }));
    EXPECT_EQ(names(2).back(), "e.idx");
}

TEST_F(TransferLocalTest, ChangesOutsideTheProgram) {
    HistoryLoaded history;
    ASSERT_TRUE(history.loaded());
    create();
    round();
    addFilePlayRecord(wifi, "w.mkv");
    addFilePlayRecord(wifi, "x.mp4");
    ASSERT_EQ(playRecords("LMCDataRecordWifi"), 2u);
    const uint32_t xId = entry(1, "x.mp4").id;

    // A file deleted outside the program: its entry and its play record go,
    // the others keep their ids and order. New files come in name order.
    fs::remove(wifi + "w.mkv");
    // b.mp4 is written before a.mp4, so the expected order a, b can only come from sorting the new
    // names.
    write(wifi + "b.mp4", "b");
    write(wifi + "a.mp4", "a");
    ASSERT_TRUE(roundsUntil([&] { return names(1).size() == 3; }));
    EXPECT_EQ(names(1), (std::vector<std::string>{"x.mp4", "a.mp4", "b.mp4"}));
    EXPECT_EQ(entry(1, "x.mp4").id, xId);
    EXPECT_LT(entry(1, "a.mp4").id, entry(1, "b.mp4").id);
    EXPECT_GT(entry(1, "a.mp4").id, xId);
    EXPECT_EQ(playRecords("LMCDataRecordWifi"), 1u);

    // Removing entries deletes from the disk: a folder with everything under
    // it, never what a link points to.
    lists[0]->RemoveTask(entry(0, "sub").id);
    EXPECT_FALSE(fs::exists(docs + "sub"));
    EXPECT_EQ(lists[0]->RemoveAllTask(), 0);
    EXPECT_TRUE(lists[0]->GetTransferTaskList().empty());
    EXPECT_FALSE(fs::exists(docs + "b.mp4"));
    // is_symlink looks at the link itself, whereas exists() would follow it to the folder behind.
    EXPECT_FALSE(fs::is_symlink(docs + "link"));
    EXPECT_TRUE(fs::exists(outside + "keep.mp4"));
    EXPECT_TRUE(fs::exists(docs + "a.SRT")) << "not in the USB list";
    EXPECT_TRUE(fs::exists(docs + "_lumo_db_"));
}

TEST_F(TransferLocalTest, EnteringAndLeavingFolders) {
    create();
    round();
    // Leaving at the top fails and changes nothing: the documents folder is still the one
    // searched.
    EXPECT_EQ(lists[0]->LeaveTransferFolder(), -1) << "no folder entered";
    EXPECT_EQ(lists[0]->SearchPaths(), (std::map<std::string, int>{{docs, 5}}));
    EXPECT_EQ(lists[0]->OpenTransferFolder(9999), -1);

    const uint32_t before = entry(0, "b.mp4").id;
    ASSERT_EQ(lists[0]->OpenTransferFolder(entry(0, "sub").id), 0);
    // This folder was not known when create() filled watched, so it is added by hand for TearDown.
    watched.push_back(docs + "sub/");
    // Entering empties the list at once; the entries of the folder come with the next
    // synchronisation.
    EXPECT_TRUE(lists[0]->GetTransferTaskList().empty());
    EXPECT_EQ(lists[0]->Depth(), 1);
    EXPECT_EQ(lists[0]->CurrentFolder(), docs + "sub/");
    EXPECT_EQ(lists[0]->SearchPaths(), (std::map<std::string, int>{{docs + "sub/", 5}}));
    // No monitor pass is needed here: a folder just entered is scanned at its first
    // synchronisation.
    EXPECT_EQ(lists[0]->SynchronizeAllFile(), 0);
    EXPECT_EQ(names(0), (std::vector<std::string>{"inner.srt", "v.mp4"})) << "subtitle files shown inside";

    ASSERT_EQ(lists[0]->LeaveTransferFolder(), 0);
    EXPECT_EQ(lists[0]->Depth(), 0);
    EXPECT_EQ(lists[0]->SearchPaths(), (std::map<std::string, int>{{docs, 5}}));
    ASSERT_TRUE(roundsUntil([&] { return names(0).size() == 3; }));
    EXPECT_EQ(names(0), (std::vector<std::string>{"b.mp4", "link", "sub"}));
    // The list is rebuilt on return and ids are not reused, so an id kept from before entering no
    // longer finds its entry.
    EXPECT_GT(entry(0, "b.mp4").id, before) << "new ids";
}

TEST_F(TransferLocalTest, RefusedUnreadableAndUnchangedFolders) {
    create();
    round();
    // Outside the documents tree: refused and no longer watched.
    const std::string elsewhere = outside;
    // Inserting accepts the path; the refusal comes at the synchronisation, which also drops it
    // from the search paths. The two calls after that fail because the path is no longer there.
    EXPECT_EQ(lists[0]->InsertTheSpecifiedSearchingPath(elsewhere), 0);
    watched.push_back(elsewhere);
    EXPECT_EQ(lists[0]->SynchronizeFile(elsewhere), -1);
    EXPECT_EQ(lists[0]->SearchPaths().count(elsewhere), 0u);
    bool changed = false;
    EXPECT_EQ(lists[0]->IsTheSeachingFilePathChanged(elsewhere, changed), -1);
    EXPECT_EQ(lists[0]->EraseTheSpecifiedSearchingPath(elsewhere), -1);

    // A folder that cannot be listed keeps its entries.
    const size_t held = names(1).size();
    fs::rename(wifi, home + "VERezu.gone");
    // The condition does the synchronising itself: it returns -1 once the missing folder is
    // noticed, which may take some rounds.
    EXPECT_TRUE(roundsUntil([&] { return lists[1]->SynchronizeFile(wifi) == -1; }));
    EXPECT_EQ(names(1).size(), held);
    fs::rename(home + "VERezu.gone", wifi);

    // Settled folders are not scanned: an entry's size set by hand stays.
    ASSERT_TRUE(roundsUntil([&] {
        // Starts as true so that a call that writes nothing keeps the loop going instead of
        // passing as settled.
        bool any = true;
        lists[0]->IsAllTheSeachingFilePathChanged(any);
        return !any;
    }));
    const uint32_t b = entry(0, "b.mp4").id;
    lists[0]->SetFileSizeByNodeId(b, 12345);
    EXPECT_EQ(lists[0]->SynchronizeFile(docs), 0);
    // A rescan would have put back the real size of 5, so 12345 shows that the unchanged folder
    // was skipped.
    EXPECT_EQ(entry(0, "b.mp4").size, 12345u);

    // Unlike RemoveAllTask, this empties only the list and leaves the files on disk.
    EXPECT_EQ(lists[0]->ClearTransferTasks(), 0);
    EXPECT_TRUE(lists[0]->GetTransferTaskList().empty());
    EXPECT_TRUE(fs::exists(docs + "b.mp4"));
}

} // namespace
