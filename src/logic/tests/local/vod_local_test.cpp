// The VOD download folders: filing and lists, episode downloads of several
// parts against the real task manager, the player's finished episodes and
// neighbours, toggling and removal with play records.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "local_fixture.h"
#include "logic/VodLocal.h"

namespace {

using namespace local_test;

// Checks CVodLocal from the filing of single records up to episodes that download as real tasks.
// The first test files hand-made records in memory. The VodLocalTest cases build a request, let
// AddDownloadTask create a task for each address and one stored node for the episode, and read the
// result back with find(). An episode thus lives in three places, the lists of the object, the
// task manager and the tree store, and the tests compare them after success, failure and removal
// because they have to change together.
_LOCAL_DOWNLOAD_TASK_INFO episode(uint32_t movieId, uint32_t index, uint32_t nodeId) {
    _LOCAL_DOWNLOAD_TASK_INFO r;
    r.movieId = movieId;
    r.episodeIndex = index;
    r.nodeId = nodeId;
    r.name = "Title " + std::to_string(movieId);
    r.posterPath = "/p/" + std::to_string(movieId);
    r.status = 3;
    return r;
}

std::vector<uint32_t> indexes(const std::vector<_LOCAL_DOWNLOAD_TASK_INFO> &list) {
    std::vector<uint32_t> out;
    for (const auto &r : list) out.push_back(r.episodeIndex);
    return out;
}

std::vector<uint32_t> movies(const std::vector<_LOCAL_DOWNLOAD_FOLDER_INFO> &list) {
    std::vector<uint32_t> out;
    for (const auto &f : list) out.push_back(f.movieId);
    return out;
}

TEST(VodFolders, FilingByEpisodeIndexAndTheTwoLists) {
    CVodLocal vod;
    vod.AddDownloadTaskListItem(episode(10, 3, 1));
    // Read as a signed number this index would be -16 and sort before 7; the check on title 20
    // expects it after 7.
    vod.AddDownloadTaskListItem(episode(20, 0xFFFFFFF0u, 2));
    vod.AddDownloadTaskListItem(episode(10, 1, 3));
    vod.AddDownloadTaskListItem(episode(30, 5, 4));
    // A title with two or more episodes is in the folder list, one with a single episode in the
    // movie list. Here 10 has episodes 3 and 1, while 20 and 30 have one each.
    EXPECT_EQ(movies(vod.GetLocalVodTaskFolderList()), std::vector<uint32_t>{10});
    EXPECT_EQ(movies(vod.GetLocalVodTaskMovieList()), (std::vector<uint32_t>{20, 30}));
    vod.AddDownloadTaskListItem(episode(10, 2, 5));
    vod.AddDownloadTaskListItem(episode(20, 7, 6)); // a second episode moves the title to the folder list
    vod.AddDownloadTaskListItem(episode(10, 2, 7)); // an equal index goes before the older one
    EXPECT_EQ(movies(vod.GetLocalVodTaskFolderList()), (std::vector<uint32_t>{10, 20}));
    EXPECT_EQ(movies(vod.GetLocalVodTaskMovieList()), std::vector<uint32_t>{30});
    const auto ten = vod.GetLocalVodTaskFolderMovieList(10);
    // Title 10 grows from 1, 3 to 1, 2, 3 with node 5, and then node 7 goes in front of node 5 at
    // the equal index 2.
    EXPECT_EQ(indexes(ten), (std::vector<uint32_t>{1, 2, 2, 3}));
    EXPECT_EQ(ten[1].nodeId, 7u);
    EXPECT_EQ(ten[2].nodeId, 5u);
    EXPECT_EQ(indexes(vod.GetLocalVodTaskFolderMovieList(20)), (std::vector<uint32_t>{7, 0xFFFFFFF0u}))
        << "indexes compare as unsigned numbers";
    EXPECT_TRUE(vod.GetLocalVodTaskFolderMovieList(99).empty());
    const auto folder = vod.GetLocalVodTaskFolderList()[0];
    EXPECT_EQ(folder.name, "Title 10");
    EXPECT_EQ(folder.posterPath, "/p/10");
}

class VodLocalTest : public LocalTest {
protected:
    _ADD_VOD_DOWNLOAD_INFO request(uint32_t movieId, uint32_t index, std::vector<std::string> urls,
                                   const std::string &subName = "") {
        _ADD_VOD_DOWNLOAD_INFO r;
        r.movieId = movieId;
        r.episodeIndex = index;
        // The count is taken before the addresses are moved out of urls below; after the move it
        // could no longer be relied on.
        r.partCount = static_cast<uint32_t>(urls.size());
        r.name = "Show";
        r.subName = subName;
        r.urls = std::move(urls);
        r.posterPath = "/p/show.jpg";
        return r;
    }
    // The reference points into the member list, which the next call replaces. Copy the record if
    // it is needed after another find(). An episode that is not there gives the default record.
    const _LOCAL_DOWNLOAD_TASK_INFO &find(uint32_t movieId, uint32_t index) {
        static _LOCAL_DOWNLOAD_TASK_INFO none;
        for (const auto &r : (list = vod.GetLocalVodTaskFolderMovieList(movieId)))
            if (r.episodeIndex == index) return r;
        return none;
    }
    static uint32_t taskCount() {
        uint32_t total = 0;
        for (uint32_t s = 0; s <= 4; ++s) {
            uint32_t n = 0;
            // With no id buffer the call serves only for its count. n starts at 0 for each state,
            // so a call that writes nothing adds nothing.
            egm_get_task_id_by_state(s, nullptr, &n);
            total += n;
        }
        return total;
    }
    std::vector<_LOCAL_DOWNLOAD_TASK_INFO> list;
    CVodLocal vod;
};

TEST_F(VodLocalTest, AnEpisodeOfTwoPartsIsStoredAndAnswered) {
    // An episode without addresses is refused with -1 before the real one is tried.
    EXPECT_EQ(vod.AddDownloadTask(request(5, 1, {})), -1);
    ASSERT_EQ(vod.AddDownloadTask(request(5, 1, {small(0), small(1)}, "Ep 1")), 0);
    const _LOCAL_DOWNLOAD_TASK_INFO ep = find(5, 1);
    ASSERT_EQ(ep.taskIds.size(), 2u);
    // taskId repeats the first part's id; it is the one id that stands for the whole episode.
    EXPECT_EQ(ep.taskId, ep.taskIds[0]);
    EXPECT_EQ(std::string(egm_get_task_url(ep.taskIds[1])), small(1));
    const auto stored = nodes();
    // Two parts still make one node, which holds both task ids.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].first, LOCAL_NODE_VOD);
    _LOCAL_DOWNLOAD_TASK_INFO node;
    ASSERT_EQ(CTaskUtil::TransferDataToDownloadTaskInfo(stored[0].second.data(),
                                                        static_cast<uint32_t>(stored[0].second.size()), node),
              1);
    EXPECT_EQ(node.taskIds, ep.taskIds);
    EXPECT_EQ(node.subName, "Ep 1");
    EXPECT_EQ(node.movieId, 5u);

    for (uint32_t id : ep.taskIds) ASSERT_TRUE(reach(id, 3));
    _GET_TASK_INFO answer;
    ASSERT_TRUE(vod.GetVodMovieInfoByMovieIdAndEpisodeIndex(5, 1, &answer));
    EXPECT_EQ(answer.name, "Show Ep 1");
    EXPECT_EQ(answer.status, 3);
    // The size is summed over the parts, so two small files give twice kSmallSize.
    EXPECT_EQ(answer.fileSize, 2 * kSmallSize);
    EXPECT_EQ(answer.path, home + "GDDownload/Show");
    EXPECT_EQ(answer.posterPath, "/p/show.jpg");
    EXPECT_EQ(answer.taskId, ep.taskId);
    // The nodes are read again because stored was copied before the download ended. The query
    // above is what brings the new status into the node.
    ASSERT_TRUE(CTaskUtil::TransferDataToDownloadTaskInfo(nodes()[0].second.data(),
                                                          static_cast<uint32_t>(nodes()[0].second.size()), node));
    EXPECT_EQ(node.status, 3) << "the node follows the new status";
    EXPECT_FALSE(vod.GetVodMovieInfoByMovieIdAndEpisodeIndex(5, 2, &answer));
    // The answer may be null when only the existence of the episode matters.
    EXPECT_TRUE(vod.GetVodMovieInfoByMovieIdAndEpisodeIndex(5, 1, nullptr));
    EXPECT_EQ(vod.GetTotalFileSize(), 2 * kSmallSize);

    ASSERT_EQ(vod.AddDownloadTask(request(6, 1, {small(2)})), 0);
    ASSERT_TRUE(vod.GetVodMovieInfoByMovieIdAndEpisodeIndex(6, 1, &answer));
    EXPECT_EQ(answer.name, "Show") << "no episode title: the name alone";
}

TEST_F(VodLocalTest, APartAlreadyDownloadingRefusesTheEpisode) {
    // The second address already has a task of its own, so the refusal comes after the first
    // part's task was created. That one has to be taken back, which leaves the count at 1.
    const uint32_t existing = task(small(1), 1);
    EXPECT_EQ(vod.AddDownloadTask(request(5, 1, {small(0), small(1)})), -2);
    EXPECT_EQ(taskCount(), 1u) << "the first part's task went again";
    EXPECT_TRUE(exists(existing));
    EXPECT_TRUE(vod.GetLocalVodTaskFolderMovieList(5).empty());
    EXPECT_TRUE(nodes().empty());

    // A task that only caches playback lets the part go on and downloads.
    std::string address = small(2);
    // A named string, because the request holds only a pointer to its characters and they must
    // live through the call.
    t_egm_create_vod_task cache{};
    cache.source_type = 0;
    cache.url = address.data();
    cache.url_len = static_cast<uint32_t>(address.size());
    cache.pure_vod = 0;
    uint32_t cacheId = 0;
    ASSERT_EQ(egm_create_vod_task(&cache, &cacheId), 0);
    ASSERT_EQ(vod.AddDownloadTask(request(5, 1, {small(3), address})), 0);
    const _LOCAL_DOWNLOAD_TASK_INFO ep = find(5, 1);
    ASSERT_EQ(ep.taskIds.size(), 2u);
    // The existing task is taken over under its own id instead of a second one being made for the
    // same address.
    EXPECT_EQ(ep.taskIds[1], cacheId);
    uint32_t mode = 0, keep = 0;
    ASSERT_EQ(egm_vod_get_download_mode(cacheId, &mode, &keep), 0);
    // The mode is no longer 0: the cache task now downloads the file.
    EXPECT_NE(mode, 0u);
}

TEST_F(VodLocalTest, AFailedCreateOrStoreLeavesNoTask) {
    const std::string bad(1100, 'x'); // an address the task manager refuses
    // The good address comes first, so its task exists when the second one fails and has to be
    // removed again.
    EXPECT_EQ(vod.AddDownloadTask(request(5, 1, {small(0), "http://127.0.0.1/" + bad})), -1);
    EXPECT_EQ(taskCount(), 0u);
    // Now both tasks can be created and only storing the node fails, which is the later of the two
    // ways to end half done.
    blockTreeStore();
    EXPECT_NE(vod.AddDownloadTask(request(5, 1, {small(0), small(1)})), 0);
    EXPECT_EQ(taskCount(), 0u) << "the parts went with the node";
    EXPECT_TRUE(vod.GetLocalVodTaskFolderMovieList(5).empty());
}

TEST_F(VodLocalTest, TheFinishedEpisodesAndTheNeighboursForThePlayer) {
    // Episodes 1 and 3 finished, 2 downloading (one address task runs at a
    // time: the finished ones first).
    ASSERT_EQ(vod.AddDownloadTask(request(5, 1, {small(0)}, "1")), 0);
    // Episode 3 is added before 2, so the neighbours checked below must follow the episode index
    // and not the order of adding.
    ASSERT_EQ(vod.AddDownloadTask(request(5, 3, {small(1)}, "3")), 0);
    const uint32_t e1 = find(5, 1).taskId, e3 = find(5, 3).taskId;
    ASSERT_TRUE(reach(e1, 3));
    ASSERT_TRUE(reach(e3, 3));
    ASSERT_EQ(vod.AddDownloadTask(request(5, 2, {big(0)}, "2")), 0);
    const uint32_t e2 = find(5, 2).taskId;
    ASSERT_TRUE(reach(e2, 1));

    struct Case {
        uint32_t playing, prev, next;
    };
    // Neighbours are finished episodes only, and 0 means none: from episode 1 the next is 3, since
    // 2 is still downloading.
    for (const Case &c : {Case{e2, e1, e3}, Case{e1, 0, e3}, Case{e3, e1, 0}}) {
        _GET_EPISODE_PARAMS params;
        ASSERT_TRUE(vod.GetVodPlayerParamByTaskId(c.playing, &params)) << c.playing;
        EXPECT_EQ(params.prevTaskId, c.prev) << c.playing;
        EXPECT_EQ(params.nextTaskId, c.next) << c.playing;
        EXPECT_EQ(params.taskIds, std::vector<uint32_t>{c.playing});
        EXPECT_EQ(params.movieId, 5u);
        EXPECT_EQ(params.name, "Show");
    }
    EXPECT_FALSE(vod.GetVodPlayerParamByTaskId(99999, nullptr));

    int active = 0;
    // The caller owns the returned vector, hence the unique_ptr.
    std::unique_ptr<std::vector<_LUMO_LOCAL_DOWNLOAD_TASK_INFO>> done(
        vod.GetLocalVodTaskFolderMovieListWhenSuccess(5, &active));
    ASSERT_NE(done, nullptr);
    ASSERT_EQ(done->size(), 2u);
    EXPECT_EQ((*done)[0].taskId, e1);
    EXPECT_EQ((*done)[1].episodeIndex, 3u);
    EXPECT_EQ((*done)[1].subName, "3");
    EXPECT_EQ((*done)[1].partCount, 1u);
    // The list holds the finished episodes 1 and 3, while active tells that another one, here
    // episode 2, is still downloading.
    EXPECT_EQ(active, 1);
    EXPECT_EQ(vod.GetLocalVodTaskFolderMovieListCountWhenSuccess(5), 2);

    _LOCAL_DOWNLOAD_FOLDER_INFO folder;
    ASSERT_TRUE(vod.GetFolderInfoByMovieId(5, &folder));
    // One downloading episode is enough to give the title status 1, although the other two are
    // finished.
    EXPECT_EQ(folder.status, 1);
    EXPECT_FALSE(vod.GetFolderInfoByMovieId(6, &folder));

    // A title whose episodes all download: no list, and active.
    ASSERT_EQ(vod.AddDownloadTask(request(6, 1, {big(1)})), 0);
    active = 0;
    // Without a finished episode the result is null and not an empty vector, so callers have to
    // test it before use.
    EXPECT_EQ(vod.GetLocalVodTaskFolderMovieListWhenSuccess(6, &active), nullptr);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(vod.GetLocalVodTaskFolderMovieListWhenSuccess(7, &active), nullptr);
    // active was still 1 from the call before, so the 0 shows that the call writes it for an
    // unknown title too.
    EXPECT_EQ(active, 0);

    // Toggling pauses and resumes an episode.
    EXPECT_EQ(vod.SetVodMovieStatusByMovieIdAndEpisodeIndex(5, 9, 1), 6);
    vod.SetVodMovieStatusByMovieIdAndEpisodeIndex(5, 2, 1);
    ASSERT_TRUE(reach(e2, 2));
    // The calls pass the state the episode is in, not the one wanted: 1 pauses a running episode,
    // 2 resumes a paused one. The state after resuming is not pinned down, only that it is no
    // longer 2.
    EXPECT_NE(vod.SetVodMovieStatusByMovieIdAndEpisodeIndex(5, 2, 2), 2);
    EXPECT_NE(state(e2), 2u);
    vod.SetVodMovieStatusByMovieIdAndEpisodeIndex(5, 2, 1);
    ASSERT_TRUE(reach(e2, 2));
    ASSERT_TRUE(vod.GetFolderInfoByMovieId(5, &folder));
    // The title reports 6 here, while the paused task itself is in state 2: the two numbers must
    // not be mixed up.
    EXPECT_EQ(folder.status, 6) << "paused episodes are aligned, not resumed";
}

TEST_F(VodLocalTest, RemovingEpisodesAndTitles) {
    HistoryLoaded history;
    ASSERT_TRUE(history.loaded());
    ASSERT_EQ(vod.AddDownloadTask(request(5, 1, {small(0), small(1)})), 0);
    ASSERT_EQ(vod.AddDownloadTask(request(5, 2, {small(2)})), 0);
    ASSERT_EQ(vod.AddDownloadTask(request(6, 1, {small(3)})), 0);
    // A copy, since the next find() replaces the list and the task ids are needed after the
    // removal.
    const _LOCAL_DOWNLOAD_TASK_INFO first = find(5, 1);
    const uint32_t six = find(6, 1).taskId;
    addEpisodePlayRecord(5, 1);
    addEpisodePlayRecord(5, 2);
    addEpisodePlayRecord(6, 1);
    ASSERT_EQ(playRecords("LMCDataRecordVodLocal"), 3u);

    vod.RemoveVodMovie(5, 1);
    // Both parts' tasks must go, not only the one named by taskId.
    for (uint32_t id : first.taskIds) EXPECT_FALSE(exists(id));
    EXPECT_EQ(indexes(vod.GetLocalVodTaskFolderMovieList(5)), std::vector<uint32_t>{2});
    EXPECT_EQ(nodes().size(), 2u);
    EXPECT_EQ(playRecords("LMCDataRecordVodLocal"), 2u);
    vod.RemoveVodMovie(5, 9); // not there: nothing
    EXPECT_EQ(nodes().size(), 2u);

    vod.RemoveVodMovie(5, 2); // the last episode takes its folder
    // Title 5 has no episode left and is gone, so 6 stands alone in the movie list.
    EXPECT_TRUE(movies(vod.GetLocalVodTaskMovieList()) == std::vector<uint32_t>{6});
    EXPECT_EQ(playRecords("LMCDataRecordVodLocal"), 1u);

    // A store that cannot be opened removes nothing.
    blockTreeStore();
    vod.RemoveVodFolder(6);
    // With the store blocked, the list entry and the task both stay, so the three places still
    // agree and the removal can be tried again.
    EXPECT_EQ(vod.GetLocalVodTaskFolderMovieList(6).size(), 1u);
    EXPECT_TRUE(exists(six));
    // Deleting what stands at the store's path lifts the block, and the same call on the same
    // object now succeeds.
    fs::remove(CTaskUtil::TreePath());
    vod.RemoveVodFolder(6);
    EXPECT_TRUE(vod.GetLocalVodTaskMovieList().empty());
    EXPECT_FALSE(exists(six));
    EXPECT_EQ(playRecords("LMCDataRecordVodLocal"), 0u);
}

} // namespace
