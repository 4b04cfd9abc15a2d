// The P2SP download task: creation variants through the real engine, the
// task's own answers on records created directly, and the refresh rules on
// plain values.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/common/base64.h"
#include "common/common/md5.h"
#include "download_engine/build/tm_post.h"
#include "download_engine/data_manager/data_manager.h"
#include "download_engine/p2sp_download/p2sp_task.h"
#include "download_engine/p2sp_download/pt_query.h"
#include "download_engine/p2sp_download/pt_query_client.h"
#include "download_engine/tests/eg_test_support.h"

namespace p2sp_task_tests {

namespace {

using eg_test::EngineTest;
using eg_test::TempDir;

// The hex texts and the byte arrays below spell the same two ids: 01 to 14 in hex is 1 to 20, and
// a1 to b4 is kTcid. They must be changed together, since CreationFixesTypeFlagsAndKey creates a
// task from the hex in an address and checks its key against a digest of the arrays.
constexpr const char *kGcidHex = "0102030405060708090a0b0c0d0e0f1011121314";
constexpr const char *kCidHex = "a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4";
const uint8_t kTcid[20] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa,
                           0xab, 0xac, 0xad, 0xae, 0xaf, 0xb0, 0xb1, 0xb2, 0xb3, 0xb4};
const uint8_t kGcid[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

// The name goes in as given, without escaping, so that a caller can place ".." or "%2E%2E" as the
// last part of the address.
std::string vod_url(const std::string &name)
{
    return std::string("http://vod.example.com/movies/") + kGcidHex + "/" + kCidHex + "/1f4/x/" + name;
}

// Encodes the text exactly as given, so the caller supplies the two wrapping characters at each
// end, as in "AA" + URL + "ZZ". The zero-filled buffer keeps the result terminated. Base64 turns 3
// bytes into 4 characters, so at most 1533 bytes fit beside the terminator.
std::string gale_link(const std::string &wrapped)
{
    char text[2048] = {};
    mw_base64_encode(reinterpret_cast<const uint8_t *>(wrapped.data()), static_cast<int32_t>(wrapped.size()), text,
                     sizeof(text));
    return std::string("gale://") + text + "/";
}

// ---- Creation through the engine ----

class P2spCreateTest : public EngineTest {
protected:
    // Hands back just the result code. The id is dropped because the callers test how a continue
    // is refused.
    int32_t continue_by_url(const std::string &url, const std::string &name)
    {
        uint32_t id = 0;
        return eg_create_continue_task_by_url(url.c_str(), static_cast<uint32_t>(url.size()), nullptr, 0, nullptr, 0,
                                              path(), path_len(), name.c_str(), static_cast<uint32_t>(name.size()),
                                              &id);
    }
    // Takes the tcid as an argument, unlike the two helpers after it, so that a test can also pass
    // one the engine must refuse.
    int32_t by_tcid(const uint8_t *tcid, const std::string &name, uint32_t *id)
    {
        return eg_create_new_task_by_tcid(tcid, 0, name.c_str(), static_cast<uint32_t>(name.size()), path(),
                                          path_len(), id);
    }
    int32_t continue_by_tcid(const std::string &name)
    {
        uint32_t id = 0;
        return eg_create_continue_task_by_tcid(kTcid, name.c_str(), static_cast<uint32_t>(name.size()), path(),
                                               path_len(), &id);
    }
    // The same call serves new and continued downloads. Which one it becomes depends on the work
    // files already in the folder under this name.
    int32_t by_gcid(const std::string &name, uint32_t *id)
    {
        return eg_create_task_by_tcid_file_size_gcid(kTcid, 500, kGcid, name.c_str(),
                                                     static_cast<uint32_t>(name.size()), path(), path_len(), id);
    }
    // count goes in as the room in ids and comes back as the number of ids. A failing call is
    // counted as 0 too, and more than 16 tasks would not fit.
    uint32_t task_count()
    {
        uint32_t ids[16];
        uint32_t count = 16;
        return eg_get_all_task_id(&count, ids) == 0 ? count : 0;
    }
};

// A finished target blocks a new task, while half of a work-file pair does not: a download can be
// taken up again only from ".gd" and ".gd.cfg" together, so the leftover is removed and the task
// starts afresh.
TEST_F(P2spCreateTest, ExistingTargetAndLoneWorkFiles)
{
    dir_.touch("done.bin");
    int32_t rc = 0;
    create_url_task("http://example.com/done.bin", "done.bin", &rc);
    EXPECT_EQ(rc, EG_ERR_FILE_EXISTS);

    dir_.touch("half.bin.gd.cfg");
    // rc still holds the refusal from the creation before, so the 0 expected next has to come from
    // this call.
    create_url_task("http://example.com/half.bin", "half.bin", &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(dir_.exists("half.bin.gd.cfg")) << "a lone progress file is deleted";

    dir_.touch("other.bin.gd");
    create_url_task("http://example.com/other.bin", "other.bin", &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(dir_.exists("other.bin.gd")) << "a lone work file is deleted";
}

// Tells two failures apart: work files that are missing, which has an error code of its own, and
// work files that are present but cannot be read.
TEST_F(P2spCreateTest, ContinueNeedsBothWorkFiles)
{
    EXPECT_EQ(continue_by_url("http://example.com/a.bin", "a.bin"), EG_ERR_NO_FILE_TO_CONTINUE);
    EXPECT_EQ(continue_by_tcid("a.bin"), EG_ERR_NO_FILE_TO_CONTINUE);
    // With both files the data manager opens the progress file; these are
    // no progress files, so the creation fails and leaves no task.
    for (bool by_url : {true, false}) {
        // Both files are made again on every pass, so the second creation does not depend on what
        // the first failed one left in the folder.
        dir_.touch("a.bin.gd");
        dir_.touch("a.bin.gd.cfg");
        const int32_t rc = by_url ? continue_by_url("http://example.com/a.bin", "a.bin") : continue_by_tcid("a.bin");
        EXPECT_NE(rc, 0) << by_url;
        // Ruling out this code as well shows that the files were found and that the failure came
        // later, when they were opened.
        EXPECT_NE(rc, EG_ERR_NO_FILE_TO_CONTINUE) << by_url;
    }
    EXPECT_EQ(task_count(), 0u);
}

// The kind of task is read off the result: with no work files the creation succeeds, and with two
// empty ones it fails in the way a continue does.
TEST_F(P2spCreateTest, NewTaskByTcidSizeGcidContinuesExistingWorkFiles)
{
    uint32_t id = 0;
    EXPECT_EQ(by_gcid("fresh.mp4", &id), 0);
    EXPECT_NE(id, 0u);
    dir_.touch("old.mp4.gd");
    dir_.touch("old.mp4.gd.cfg");
    // Continued: its (unreadable) progress file is opened, which fails.
    const int32_t rc = by_gcid("old.mp4", &id);
    EXPECT_NE(rc, 0) << "created as a continue task";
    EXPECT_NE(rc, EG_ERR_NO_FILE_TO_CONTINUE);
    const uint8_t zero[20] = {};
    EXPECT_EQ(by_tcid(zero, "z.bin", &id), EG_ERR_INVALID_TCID);
    EXPECT_EQ(by_tcid(kTcid, "t.bin", &id), 0);
}

// The first link is well formed and accepted, which shows that the refusals after it come from the
// content of the links and not from their scheme.
TEST_F(P2spCreateTest, UndecodableGaleLinksAreRefused)
{
    int32_t rc = 0;
    create_url_task(gale_link("AAhttp://127.0.0.1:1/movie.mp4ZZ"), "movie.mp4", &rc);
    EXPECT_EQ(rc, 0);
    create_url_task("gale://!!!not-base64", "x.bin", &rc);
    EXPECT_EQ(rc, EG_ERR_INVALID_URL);
    // Two characters are taken off at each end, so the four of "ABCD" leave an empty address.
    create_url_task(gale_link("ABCD"), "y.bin", &rc);
    EXPECT_EQ(rc, EG_ERR_INVALID_URL) << "nothing between the wrapping characters";
    // CR LF ends a header line in HTTP, so a URL holding it would not stay one address in a
    // request. The bytes show up only after decoding, which is why the decoded text has to be
    // checked and not the link.
    create_url_task(gale_link("AAhttp://e.com/a\r\nHost: evilZZ"), "z.bin", &rc);
    EXPECT_EQ(rc, EG_ERR_INVALID_URL) << "control bytes in the decoded link";
}

TEST_F(P2spCreateTest, HttpsAddressesMakeTasks)
{
    // https goes over TLS (tested in https_test): every spelling makes a task.
    for (const std::string &url : {std::string("https://127.0.0.1:1/a.bin"), std::string("HTTPS://127.0.0.1:1/b.bin"),
                                   gale_link("AAhttps://127.0.0.1:1/c.binZZ")}) {
        // Starts at -1 so that the 0 expected below must have been written by the call.
        int32_t rc = -1;
        // The name comes from the address's length: the first two are both 25 bytes long and share
        // "t25.bin", while the link is 48 bytes long and gives "t48.bin".
        EXPECT_NE(create_url_task(url, "t" + std::to_string(url.size()) + ".bin", &rc), 0u) << url;
        EXPECT_EQ(rc, 0) << url;
    }
}

// With an empty name the last part of the address names the file, so it has to pass the same check
// as a name from the caller.
TEST_F(P2spCreateTest, ServiceVodUrlCarriesItsIdsAndName)
{
    int32_t rc = 0;
    EXPECT_NE(create_url_task(vod_url("movie.mp4"), ""), 0u);
    // The name taken from the address must stay one file in the folder.
    create_url_task(vod_url(".."), "", &rc);
    EXPECT_EQ(rc, EG_ERR_INVALID_FILE_NAME);
    // "%2E%2E" is ".." in percent encoding. It is refused like the plain form, so the check has to
    // see the name after unescaping.
    create_url_task(vod_url("%2E%2E"), "", &rc);
    EXPECT_EQ(rc, EG_ERR_INVALID_FILE_NAME);
    // A name from the caller is used instead of the address's.
    create_url_task(vod_url(".."), "mine.mp4", &rc);
    EXPECT_EQ(rc, 0);
    // A continue by a VOD address becomes a continue by content id.
    EXPECT_EQ(continue_by_url(vod_url("movie.mp4"), "movie.mp4"), EG_ERR_NO_FILE_TO_CONTINUE);
    // Once both work files exist the error changes, which shows that the continue looked them up
    // under this name and got as far as opening them.
    dir_.touch("movie.mp4.gd");
    dir_.touch("movie.mp4.gd.cfg");
    rc = continue_by_url(vod_url("movie.mp4"), "movie.mp4");
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, EG_ERR_NO_FILE_TO_CONTINUE);
}

TEST_F(P2spCreateTest, FileNamesStayInsideTheFolder)
{
    // Covers the two folder names, both kinds of slash, the colon and a control character. Any of
    // them could make the name something other than one plain file in the task's folder.
    for (const char *name : {"..", ".", "a/b", "..\\x", "a:b", "a\tb"}) {
        // Reset for every name, so that one refusal cannot stand in for the next.
        int32_t rc = 0;
        create_url_task("http://example.com/f", name, &rc);
        EXPECT_EQ(rc, EG_ERR_INVALID_FILE_NAME) << name;
    }
    EXPECT_EQ(task_count(), 0u);
}

TEST_F(P2spCreateTest, LengthBoundaries)
{
    int32_t rc = 0;
    const std::string url = "http://example.com/" + std::string(1023 - 19, 'u');
    create_url_task(url, "u.bin", &rc);
    EXPECT_EQ(rc, 0) << "a URL of 1023 bytes";
    create_url_task("http://example.com/n", std::string(503, 'n'), &rc);
    EXPECT_EQ(rc, 0) << "a name of 503 bytes";

    // A 511-byte path is accepted when it already ends in "/"; without it
    // the "/" the task adds would make it 512 bytes long.
    const std::string base = dir_.path() + "/";
    // Both paths come out 511 bytes long. With a base of 30 bytes, the first is 30 + 480 + 1 for
    // the slash and the second is 30 + 481. The test makes neither folder, so the two differ just
    // in how the text ends.
    const std::string with_slash = base + std::string(511 - base.size() - 1, 'd') + "/";
    const std::string without_slash = base + std::string(511 - base.size(), 'd');
    uint32_t id = 0;
    EXPECT_EQ(eg_create_new_task_by_url("http://e.com/a", 14, nullptr, 0, nullptr, 0, with_slash.c_str(), 511, "a",
                                        1, &id),
              0);
    EXPECT_EQ(eg_create_new_task_by_url("http://e.com/b", 14, nullptr, 0, nullptr, 0, without_slash.c_str(), 511,
                                        "b", 1, &id),
              EG_ERR_INVALID_PATH);
}

// ---- The task's own answers, on records created directly ----

struct RunPara {
    // Must stay the first member: the engine is given the address of head, and run_on_engine casts
    // that same address back to RunPara.
    TM_PARA_BLOCK head;
    // Points at the caller's function without copying it, so the function has to outlive the run.
    const std::function<void()> *fn;
};

int32_t run_on_engine(void *block)
{
    auto *para = static_cast<RunPara *>(block);
    (*para->fn)();
    // Signalled last, because the block lives on the stack of the thread that waits in on_engine
    // and may be gone as soon as that thread goes on. Nothing may touch para after this.
    tm_signal_para_block(&para->head, 0);
    return 0;
}

// Task records made and driven directly, on the engine thread of a running
// engine (the task's parts need their modules), outside the task table.
class P2spTaskTest : public EngineTest {
protected:
    // Runs fn on the engine thread while the test thread waits, which is why para and fn can stay
    // on the stack. A failing ASSERT inside fn leaves just fn, and the test goes on after this
    // call.
    void on_engine(const std::function<void()> &fn)
    {
        RunPara para{};
        para.fn = &fn;
        ASSERT_EQ(tm_post_function(run_on_engine, &para.head), 0);
    }

    // The records are deleted on the engine thread and before the base class's teardown, while
    // on_engine still has a running engine to post to.
    void TearDown() override
    {
        on_engine([this] {
            for (P2SP_TASK *task : tasks_)
                pt_delete_task(task);
        });
        tasks_.clear();
        EngineTest::TearDown();
    }

    // Engine thread.
    P2SP_TASK *by_url(const std::string &url, const std::string &name, int32_t expected = 0)
    {
        TM_PARA_CREATE_BY_URL para{};
        // The copy is cut to the array's size and the zero-filled block keeps it terminated, but
        // url_len is the full length. The two agree only for a URL that fits in para.url.
        std::strncpy(para.url, url.c_str(), sizeof(para.url) - 1);
        para.url_len = static_cast<uint32_t>(url.size());
        // Path and name are passed as pointers into the fixture's and the caller's strings, which
        // stay valid for the length of this synchronous call.
        para.path = path();
        para.path_len = path_len();
        para.file_name = name.c_str();
        para.file_name_len = static_cast<uint32_t>(name.size());
        P2SP_TASK *task = nullptr;
        EXPECT_EQ(pt_create_new_task_by_url(&para, &task), expected) << url;
        // Any record that came back is kept for TearDown, whatever the result code was, so that a
        // failed expectation does not leak it.
        if (task != nullptr)
            tasks_.push_back(task);
        return task;
    }

    // Engine thread.
    P2SP_TASK *by_gcid(const std::string &name)
    {
        TM_PARA_CREATE_BY_TCID para{};
        para.tcid = kTcid;
        para.gcid = kGcid;
        para.file_size = 500;
        para.file_name = name.c_str();
        para.file_name_len = static_cast<uint32_t>(name.size());
        para.path = path();
        para.path_len = path_len();
        P2SP_TASK *task = nullptr;
        EXPECT_EQ(pt_create_task_by_tcid_file_size_gcid(&para, &task), 0);
        if (task != nullptr)
            tasks_.push_back(task);
        return task;
    }

    // Records that TearDown has to delete. The engine thread adds to the list and the test thread
    // clears it; no lock is needed because on_engine makes one wait for the other.
    std::vector<P2SP_TASK *> tasks_;
};

// Follows what creation settles from its input alone: the create type, the LAN and CDN flags, and
// the key. The key's first 16 bytes are an MD5 over what the caller gave, so the digests are
// worked out again here with the pieces in the same order.
TEST_F(P2spTaskTest, CreationFixesTypeFlagsAndKey)
{
    on_engine([this] {
        const std::string url = "http://127.0.0.1:1/a.bin";
        P2SP_TASK *lan = by_url(url, "a.bin");
        ASSERT_NE(lan, nullptr);
        EXPECT_EQ(lan->state, EG_TASK_STATE_IDLE);
        EXPECT_EQ(lan->create_type, PT_CREATE_NEW_BY_URL);
        EXPECT_EQ(lan->is_lan_task, 1u);
        EXPECT_EQ(lan->is_cdn_task, 0u);
        // The query callbacks are handed this context and not the task, as
        // ResourceCallbacksGuardTheirInput does, so it has to lead back to its own record.
        EXPECT_EQ(lan->query_context.task, lan);
        EXPECT_EQ(lan->query_context.file_index, -1);
        MD5_STATE md5;
        uint8_t digest[16];
        md5_initialize(&md5);
        md5_update(&md5, reinterpret_cast<const uint8_t *>(url.data()), static_cast<uint32_t>(url.size()));
        md5_finish(&md5, digest);
        EXPECT_EQ(std::memcmp(lan->task_key, digest, 16), 0);
        // The key has 20 bytes and MD5 fills 16 of them. The last four must be zero, or equal
        // input could give keys that differ.
        const uint8_t zero[4] = {};
        EXPECT_EQ(std::memcmp(lan->task_key + 16, zero, 4), 0);

        // Created through the by-URL call, yet the record ends up with the type of a creation by
        // content ids, because the address carries both of them.
        const std::string given = vod_url("m.mp4");
        P2SP_TASK *vod = by_url(given, "");
        ASSERT_NE(vod, nullptr);
        EXPECT_EQ(vod->create_type, PT_CREATE_BY_TCID_SIZE_GCID);
        EXPECT_EQ(vod->is_cdn_task, 1u);
        EXPECT_EQ(vod->is_lan_task, 0u);
        EXPECT_EQ(vod->tcid_known, 1u);
        EXPECT_EQ(vod->gcid_known, 1u);
        // The key covers the address as given and both content ids.
        md5_initialize(&md5);
        md5_update(&md5, reinterpret_cast<const uint8_t *>(given.data()), static_cast<uint32_t>(given.size()));
        md5_update(&md5, kTcid, 20);
        md5_update(&md5, kGcid, 20);
        md5_finish(&md5, digest);
        EXPECT_EQ(std::memcmp(vod->task_key, digest, 16), 0);

        // A "gale://" link is used as the URL it wraps (here a LAN address);
        // its key is that of the link as given.
        const std::string gale = gale_link("AAhttp://127.0.0.1:1/g.mp4ZZ");
        P2SP_TASK *wrapped = by_url(gale, "g.mp4");
        ASSERT_NE(wrapped, nullptr);
        EXPECT_EQ(wrapped->is_lan_task, 1u);
        md5_initialize(&md5);
        md5_update(&md5, reinterpret_cast<const uint8_t *>(gale.data()), static_cast<uint32_t>(gale.size()));
        md5_finish(&md5, digest);
        EXPECT_EQ(std::memcmp(wrapped->task_key, digest, 16), 0);
        // The same kind of link around a public host gives the opposite flag, so the LAN decision
        // is made on the wrapped URL and not on the link.
        P2SP_TASK *plain = by_url(gale_link("AAhttp://example.com/g.mp4ZZ"), "h.mp4");
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(plain->is_lan_task, 0u);

        P2SP_TASK *cdn = by_gcid("c.mp4");
        ASSERT_NE(cdn, nullptr);
        EXPECT_EQ(cdn->create_type, PT_CREATE_BY_TCID_SIZE_GCID);
        EXPECT_EQ(cdn->is_cdn_task, 1u);
        // No address was given, so the key covers the two ids alone and differs from that of the
        // VOD task with the same content.
        md5_initialize(&md5);
        md5_update(&md5, kTcid, 20);
        md5_update(&md5, kGcid, 20);
        md5_finish(&md5, digest);
        EXPECT_EQ(std::memcmp(cdn->task_key, digest, 16), 0);
    });
}

// Walks one record from idle through running to stopped and tries the calls that do not fit each
// state: a second start, a second stop, and a refresh before the start or after the stop. They
// answer with an error.
TEST_F(P2spTaskTest, StartStopAndRefreshAnswers)
{
    on_engine([this] {
        P2SP_TASK *task = by_url("http://127.0.0.1:1/a.bin", "a.bin");
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(pt_update_task_info(task), EG_ERR_TASK_STOPPED) << "no refresh before the start";
        ASSERT_EQ(pt_start_task(task), 0);
        EXPECT_EQ(task->state, EG_TASK_STATE_RUNNING);
        EXPECT_NE(task->start_time, 0u);
        EXPECT_EQ(task->shub_state, PT_QUERY_STOPPED) << "a LAN task queries nothing";
        EXPECT_EQ(pt_start_task(task), EG_ERR_TASK_ALREADY_STARTED);
        ASSERT_EQ(pt_update_task_info(task), 0);
        EXPECT_EQ(task->state, EG_TASK_STATE_RUNNING);
        EXPECT_NE(task->last_running_time, 0u);
        EXPECT_EQ(task->failure_code, 0u);
        EXPECT_EQ(pt_stop_task(task), 0);
        EXPECT_EQ(task->state, EG_TASK_STATE_STOPPED);
        EXPECT_EQ(pt_stop_task(task), EG_ERR_TASK_STOPPED);
        EXPECT_EQ(pt_update_task_info(task), EG_ERR_TASK_STOPPED);
    });
}

// A task outside the local network asks the resource hub when it starts
// (here a client that only counts, so nothing leaves the host); until the hub
// has answered, the origin's first partial unit waits for it. A stop cancels
// the query.
std::atomic<int> g_shub_asks{0};
// Atomic because the engine thread counts and the test thread reads. Neither counter is reset, so
// the exact counts checked below hold for a single use of these functions in a process.
std::atomic<int> g_cancels{0};

// Returns 0 as if the question had been sent and never calls the handler, which leaves the task's
// query in the running state for the test to look at.
int32_t count_shub_by_url(void *, res_query_shub_handler, const char *, uint32_t, const char *, uint32_t, uint8_t,
                          uint32_t, uint8_t, uint32_t)
{
    ++g_shub_asks;
    return 0;
}

int32_t count_cancel(void *, int32_t)
{
    ++g_cancels;
    return 0;
}

TEST_F(P2spTaskTest, TaskOutsideLanAsksTheResourceHub)
{
    // A copy of the real client with two entries replaced; the others stay as they were. It lives
    // outside the function run on the engine, so it outlasts the time it is installed.
    PT_RES_QUERY_CLIENT counting = pt_hub_query_client();
    counting.shub_by_url = count_shub_by_url;
    counting.cancel = count_cancel;
    on_engine([&] {
        pt_set_res_query_client(&counting);
        P2SP_TASK *task = by_url("http://example.com/a.bin", "a.bin");
        ASSERT_NE(task, nullptr);
        ASSERT_EQ(task->is_lan_task, 0u);
        ASSERT_EQ(pt_start_task(task), 0);
        EXPECT_EQ(task->state, EG_TASK_STATE_RUNNING);
        EXPECT_EQ(task->shub_state, PT_QUERY_RUNNING);
        // The query is still open, so the answer is no. A failed query would count as settled, as
        // NotificationsAndQueries shows.
        EXPECT_EQ(pt_is_shub_ok(task), 0);
        EXPECT_EQ(pt_stop_task(task), 0);
        EXPECT_EQ(task->shub_state, PT_QUERY_STOPPED);
        // Taken out again on the engine thread, before counting goes out of scope.
        pt_set_res_query_client(nullptr);
    });
    EXPECT_EQ(g_shub_asks.load(), 1);
    EXPECT_EQ(g_cancels.load(), 1);
}

TEST_F(P2spTaskTest, IdleFailureBecomesDetailedCode)
{
    on_engine([this] {
        P2SP_TASK *task = by_url("http://127.0.0.1:1/a.bin", "a.bin");
        ASSERT_NE(task, nullptr);
        // Set by hand in place of a real answer, to show that a bit collected while running
        // survives into the final code.
        task->diag_flags = PT_DIAG_PHUB_ANSWERED;
        dt_failure_exit(task, PT_IDLE_FAILURE_CODE);
        EXPECT_EQ(task->state, EG_TASK_STATE_FAILED);
        // Computing the code again must give what the failure stored, so the plain idle code
        // passed in was replaced by the detailed one.
        const uint32_t code = pt_get_detail_err_code(task);
        EXPECT_EQ(task->failure_code, code);
        EXPECT_EQ(code & PT_DIAG_DETAILED, PT_DIAG_DETAILED);
        EXPECT_EQ(code & PT_DIAG_PHUB_ANSWERED, PT_DIAG_PHUB_ANSWERED) << "the queries' bits stay";
        // Bits 16 to 19 hold the network kind. The Wi-Fi row of DetailedFailureCode expects the
        // same zero.
        EXPECT_EQ((code >> 16) & 0xFu, 0u) << "Wi-Fi has no network kind";
    });
}

TEST_F(P2spTaskTest, NotificationsAndQueries)
{
    on_engine([this] {
        P2SP_TASK *task = by_url("http://127.0.0.1:1/a.bin", "a.bin");
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(pt_notify_file_creating_result_event(task, 1), 0);
        EXPECT_EQ(task->file_created, EG_FILE_CREATED);
        EXPECT_EQ(pt_notify_file_creating_result_event(task, 0), 0);
        EXPECT_EQ(task->file_created, EG_FILE_CREATE_FAILED);
        EXPECT_EQ(pt_notify_file_creating_result_event(nullptr, 1), EG_ERR_INVALID_INTERNAL_ARG);
        // A close report for a record that is not closing is refused, not freed.
        EXPECT_EQ(pt_notify_file_closing_result_event(task, 0), EG_ERR_INVALID_INTERNAL_ARG);
        EXPECT_EQ(pt_notify_file_closing_result_event(nullptr, 0), EG_ERR_INVALID_INTERNAL_ARG);

        // Without a task there is nothing to wait for, so null answers yes, whereas the
        // notifications above refuse it with an error.
        EXPECT_EQ(pt_is_shub_ok(nullptr), 1);
        EXPECT_EQ(pt_is_shub_ok(task), 0);
        // A query that failed will bring no answer, so it counts as settled; otherwise the waiting
        // would have no end.
        task->shub_state = PT_QUERY_FAILED;
        EXPECT_EQ(pt_is_shub_ok(task), 1);
        EXPECT_EQ(pt_get_file_size_after_data(task), 0);
        EXPECT_EQ(task->size_after_data, 1u);

        uint8_t tcid[20];
        EXPECT_EQ(pt_get_task_tcid(task, tcid), EG_ERR_INVALID_TCID) << "a task by URL has no tcid yet";

        char name[64];
        // size goes in as the room in the buffer and, when that is too small, comes back as the
        // room needed.
        uint32_t size = sizeof(name);
        const int32_t rc = pt_get_task_file_name(task, name, &size);
        if (rc == 0) {
            const auto needed = static_cast<uint32_t>(std::strlen(name) + 1);
            // One byte short on purpose. A name of five characters needs 6 with its terminator, so
            // a room of 5 is refused and 6 is reported.
            uint32_t small = needed - 1;
            EXPECT_EQ(pt_get_task_file_name(task, name, &small), EG_ERR_NAME_BUFFER_TOO_SMALL);
            EXPECT_EQ(small, needed) << "the size needed, terminator included";
        } else {
            EXPECT_EQ(rc, EG_ERR_INVALID_FILE_NAME) << "no final name";
        }
        // Either outcome is accepted, but it has to be consistent: 1 comes with a usable name,
        // anything else with an empty string.
        if (pt_get_excellent_filename(task, name, sizeof(name)) == 1) {
            EXPECT_EQ(pt_is_valid_file_name(name), 1) << name;
        } else {
            EXPECT_STREQ(name, "");
        }
    });
}

TEST_F(P2spTaskTest, ResourceCallbacksGuardTheirInput)
{
    on_engine([this] {
        P2SP_TASK *lan = by_url("http://127.0.0.1:1/a.bin", "a.bin");
        P2SP_TASK *remote = by_url("http://example.com/b.bin", "b.bin");
        ASSERT_NE(lan, nullptr);
        ASSERT_NE(remote, nullptr);
        const char *url = "http://mirror.example.com/b.bin";
        const uint32_t len = static_cast<uint32_t>(std::strlen(url));
        EXPECT_EQ(dt_add_server_resource(nullptr, url, len, nullptr, 0, 0, 0), EG_ERR_INVALID_INTERNAL_ARG);
        EXPECT_EQ(dt_add_server_resource(&lan->query_context, url, len, nullptr, 0, 0, 0), 0) << "LAN: ignored";
        const char *split = "http://mirror.example.com/b\r\nX: y";
        EXPECT_EQ(dt_add_server_resource(&remote->query_context, split, static_cast<uint32_t>(std::strlen(split)),
                                          nullptr, 0, 1, 0),
                  EG_ERR_INVALID_URL);
        // The address itself is good here, so the refusal comes from the second one, whose tenth
        // byte is a line feed.
        EXPECT_EQ(dt_add_server_resource(&remote->query_context, url, len, "http://r/\n", 10, 0, 0),
                  EG_ERR_INVALID_URL);
        // Without a gcid a peer needs the task's known gcid.
        EXPECT_EQ(dt_add_peer_resource(&remote->query_context, "0123456789ABCDEF", nullptr, 0, 0, 0, 0, 0, 0, 0),
                  -1);
    });
}

// ---- Argument check ----

TEST(P2spCheckTest, RulesInOrder)
{
    // Sets up three situations on disk: "exists.bin" is a finished target, "part.bin" has both
    // work files and no target, and "new.bin" has nothing.
    TempDir dir;
    dir.touch("exists.bin");
    dir.touch("part.bin.gd");
    dir.touch("part.bin.gd.cfg");
    const std::string p = dir.path();
    const auto pl = static_cast<uint32_t>(p.size());
    const char *url = "http://e.com/a";
    // One call of the check. The create type is passed by pointer and may be changed, so a row
    // holds its value before and after.
    struct Row {
        const char *what;
        uint32_t type;
        const char *path;
        uint32_t path_len;
        const char *name;
        const uint8_t *tcid;
        int32_t expected;
        uint32_t type_after;
    };
    const uint8_t zero[20] = {};
    // Several rows break two rules at once to fix which is reported first: a zero path length
    // together with the name ".." gives the path error. Type 4 with both work files and a good
    // tcid passes and turns into type 3, the continue, while the refused type 4 row stays 4.
    const Row rows[] = {
        {"path missing", 0, nullptr, 3, "a", nullptr, EG_ERR_INVALID_PATH, 0},
        {"path len above text", 0, p.c_str(), pl + 1, "a", nullptr, EG_ERR_INVALID_PATH, 0},
        {"path before name", 0, p.c_str(), 0, "..", nullptr, EG_ERR_INVALID_PATH, 0},
        {"bad name", 0, p.c_str(), pl, "a/b", nullptr, EG_ERR_INVALID_FILE_NAME, 0},
        {"target exists", 2, p.c_str(), pl, "exists.bin", kTcid, EG_ERR_FILE_EXISTS, 2},
        {"unfinished, type 0: URL", 0, p.c_str(), pl, "part.bin", nullptr, 0, 0},
        {"unfinished, type 2: tcid", 2, p.c_str(), pl, "part.bin", zero, EG_ERR_INVALID_TCID, 2},
        {"unfinished, type 3 passes", 3, p.c_str(), pl, "part.bin", nullptr, 0, 3},
        {"unfinished, type 4 continues", 4, p.c_str(), pl, "part.bin", kTcid, 0, 3},
        {"nothing, type 1", 1, p.c_str(), pl, "new.bin", nullptr, EG_ERR_NO_FILE_TO_CONTINUE, 1},
        {"nothing, type 3", 3, p.c_str(), pl, "new.bin", kTcid, EG_ERR_NO_FILE_TO_CONTINUE, 3},
        {"nothing, type 4: tcid", 4, p.c_str(), pl, "new.bin", zero, EG_ERR_INVALID_TCID, 4},
        {"no name, type 0", 0, p.c_str(), pl, "", nullptr, 0, 0},
        {"no name, type 1", 1, p.c_str(), pl, "", nullptr, EG_ERR_INVALID_FILE_NAME, 1},
        {"no name, type 2: tcid first", 2, p.c_str(), pl, "", zero, EG_ERR_INVALID_TCID, 2},
        {"no name, type 2", 2, p.c_str(), pl, "", kTcid, EG_ERR_INVALID_FILE_NAME, 2},
        {"type 5", 5, p.c_str(), pl, "", nullptr, EG_ERR_INVALID_INTERNAL_ARG, 5},
    };
    for (const Row &row : rows) {
        // A fresh copy for every row, since the check may write to it.
        uint32_t type = row.type;
        const auto name_len = static_cast<uint32_t>(std::strlen(row.name));
        EXPECT_EQ(pt_check_if_para_vaild(&type, row.path, row.path_len, row.name, name_len, url, 14, 0, row.tcid),
                  row.expected)
            << row.what;
        EXPECT_EQ(type, row.type_after) << row.what;
    }
    uint32_t type = 0;
    // The text is 14 bytes long and 13 is claimed, so the length is compared with the text instead
    // of being believed.
    EXPECT_EQ(pt_check_if_para_vaild(&type, p.c_str(), pl, "", 0, url, 13, 0, nullptr), EG_ERR_INVALID_URL)
        << "URL length differs from its text";
    EXPECT_EQ(pt_check_if_para_vaild(&type, p.c_str(), pl, "", 0, url, 14, 1024, nullptr), EG_ERR_INVALID_URL)
        << "referrer too long";
}

TEST(P2spTextTest, CleanTextAndFileNames)
{
    EXPECT_EQ(pt_is_clean_text("http://a/b?c=d e", 16), 1);
    EXPECT_EQ(pt_is_clean_text("a\rb", 3), 0);
    EXPECT_EQ(pt_is_clean_text("a\nb", 3), 0);
    EXPECT_EQ(pt_is_clean_text("a\x7f", 2), 0);
    // The check goes by the length given and not by the terminator, so a zero byte inside the text
    // is found.
    EXPECT_EQ(pt_is_clean_text("a\0b", 3), 0);
    // Null is fine as an empty text, but not together with a length above 0.
    EXPECT_EQ(pt_is_clean_text(nullptr, 0), 1);
    EXPECT_EQ(pt_is_clean_text(nullptr, 2), 0);
    EXPECT_EQ(pt_is_clean_text("\xe4\xb8\xad", 3), 1) << "UTF-8 bytes are text";
    // Dots are refused only when the whole name is "." or "..", so "...x" and "a..b" pass.
    for (const char *good : {"movie.mp4", "...x", "a..b", "\xe7\x94\xb5\xe5\xbd\xb1.mkv"})
        EXPECT_EQ(pt_is_valid_file_name(good), 1) << good;
    for (const char *bad : {"", ".", "..", "a/b", "a\\b", "a:b", "a?b", "a\nb", "<x>"})
        EXPECT_EQ(pt_is_valid_file_name(bad), 0) << bad;
    EXPECT_EQ(pt_is_valid_file_name(nullptr), 0);
}

// ---- Refresh rules on plain values ----

TEST(P2spRulesTest, DataManagerStatusToTaskState)
{
    // Three status values have a state of their own and report code 0. The others in the table
    // become a failure that keeps the status as its code, including 99 and 105, which lie close to
    // them.
    struct Row {
        int32_t status;
        uint32_t state;
        uint32_t code;
    };
    for (const Row &row : {Row{100, EG_TASK_STATE_SUCCESS, 0}, Row{150, EG_TASK_STATE_VOD_COMPLETE, 0},
                           Row{101, EG_TASK_STATE_RUNNING, 0}, Row{99, EG_TASK_STATE_FAILED, 99},
                           Row{105, EG_TASK_STATE_FAILED, 105}, Row{6151, EG_TASK_STATE_FAILED, 6151}}) {
        // Starting at 77, which no row expects, makes an output that was left unwritten show up.
        uint32_t state = 77;
        uint32_t code = 77;
        pt_map_data_manager_status(row.status, &state, &code);
        EXPECT_EQ(state, row.state) << row.status;
        EXPECT_EQ(code, row.code) << row.status;
    }
}

TEST(P2spRulesTest, CdnSwitchingThresholds)
{
    // Expected is 1 to switch the CDN on, 0 to switch it off and -1 when neither rule applies.
    // With 10 and 20 KB/s the limits are 10240 and 20480 bytes, both exclusive: 10239 switches on,
    // 10240 to 20480 changes nothing and 20481 switches off. At 30000 with 9519 from the CDN,
    // 20481 remain, so it goes off. A CDN speed above the total must not wrap round in the
    // unsigned subtraction, or 5000 with 9000 would look fast and switch off.
    struct Row {
        uint32_t speed;
        uint32_t cdn_speed;
        int32_t enabled;
        int32_t expected;
    };
    // Defaults: on below 10 KB/s, off when the speed without CDN exceeds 20 KB/s.
    const Row rows[] = {
        {0, 0, 0, 0},           {10239, 0, 1, 1},       {10240, 0, 1, -1},     {20480, 0, 1, -1},
        {20481, 0, 1, 0},       {30000, 9520, 1, -1},   {30000, 9519, 1, 0},   {5000, 9000, 1, 1},
        {15000, 90000, 1, -1},
    };
    for (const Row &row : rows)
        EXPECT_EQ(pt_decide_cdn_mode(row.speed, row.cdn_speed, row.enabled, 10, 20), row.expected)
            << row.speed << " " << row.cdn_speed;
    // 100000 is below 200 * 1024 = 204800, which asks for on, and above 20 * 1024 = 20480, which
    // asks for off. Off wins.
    EXPECT_EQ(pt_decide_cdn_mode(100000, 0, 1, 200, 20), 0) << "the off rule is applied last";
}

// While a running task has all its bytes but is not confirmed, 1000 of 1000 is reported as 999, so
// nobody takes it for finished. For VOD_COMPLETE the bytes written decide: 1000 gives 1000, and
// 999 gives 999.
TEST(P2spRulesTest, OneByteLessUntilConfirmedComplete)
{
    struct Row {
        uint32_t state;
        uint64_t size;
        uint64_t downloaded;
        uint64_t written;
        int32_t complete;
        uint64_t expected;
    };
    // A size of 0 means there is no total to hold back from, so the 400 bytes are reported as they
    // are.
    const Row rows[] = {
        {EG_TASK_STATE_RUNNING, 1000, 1000, 1000, 0, 999},
        {EG_TASK_STATE_RUNNING, 1000, 1000, 1000, 1, 1000},
        {EG_TASK_STATE_VOD_COMPLETE, 1000, 1000, 1000, 0, 1000},
        {EG_TASK_STATE_VOD_COMPLETE, 1000, 1000, 999, 0, 999},
        {EG_TASK_STATE_RUNNING, 1000, 400, 400, 0, 400},
        {EG_TASK_STATE_RUNNING, 0, 400, 400, 0, 400},
        {EG_TASK_STATE_SUCCESS, 1000, 1000, 1000, 0, 1000},
    };
    for (const Row &row : rows)
        EXPECT_EQ(pt_reported_downloaded_size(row.state, row.size, row.downloaded, row.written, row.complete),
                  row.expected)
            << row.state << " " << row.downloaded << " " << row.written;
}

TEST(P2spRulesTest, DetailedFailureCode)
{
    // The facts are filled in by position, so a change to the order of the fields in
    // PT_DETAIL_FACTS changes the meaning of every row.
    struct Row {
        const char *what;
        PT_DETAIL_FACTS facts;
        uint32_t expected;
    };
    const uint32_t d = PT_DIAG_DETAILED;
    // The origin's error is cut to its low 16 bits, 0x12345 to 0x2345, to stay clear of the
    // network kind above it. The origin is itself one of the servers counted, so the server bit
    // needs 2 with an origin and 1 without. The network kind is a group plus a detail: 0x10001
    // gives 4 + 1 = 5, 0x20002 gives 8 + 2 = 10 and 0x40004 gives 12 + 3 = 15.
    const Row rows[] = {
        {"nothing known", {0, 0, 0, 0, 0, 0, 0, 0}, d},
        {"queries' bits kept", {PT_DIAG_SHUB_RESULT | PT_DIAG_TRACKER_ANSWERED, 0, 0, 0, 0, 0, 0, 0},
         d | PT_DIAG_SHUB_RESULT | PT_DIAG_TRACKER_ANSWERED},
        {"HTTP encapsulation", {0, 2, 0, 0, 0, 0, 0, 0}, d | PT_DIAG_HTTP_ENCAP},
        {"encapsulation state 1", {0, 1, 0, 0, 0, 0, 0, 0}, d},
        {"origin error low bits", {0, 0, 1, 0x12345, 1, 0, 0, 0}, d | 0x2345},
        {"origin and another server", {0, 0, 1, 404, 2, 0, 0, 0}, d | 404 | PT_DIAG_SERVER_RES},
        {"no origin, one server", {0, 0, 0, 0, 1, 0, 0, 0}, d | PT_DIAG_SERVER_RES},
        {"CDN servers", {0, 0, 0, 0, 0, 3, 0, 0}, d | PT_DIAG_SHUB_USED | PT_DIAG_SERVER_RES},
        {"peers", {0, 0, 0, 0, 0, 0, 5, 0}, d | PT_DIAG_PEER_RES},
        {"net 0x10001", {0, 0, 0, 0, 0, 0, 0, 0x10001}, d | 5u << 16},
        {"net 0x10002", {0, 0, 0, 0, 0, 0, 0, 0x10002}, d | 6u << 16},
        {"net 0x20001", {0, 0, 0, 0, 0, 0, 0, 0x20001}, d | 9u << 16},
        {"net 0x20002", {0, 0, 0, 0, 0, 0, 0, 0x20002}, d | 10u << 16},
        {"cellular bit 0", {0, 0, 0, 0, 0, 0, 0, 0x40001}, d | 13u << 16},
        {"cellular bit 1", {0, 0, 0, 0, 0, 0, 0, 0x40002}, d | 14u << 16},
        {"cellular bit 2", {0, 0, 0, 0, 0, 0, 0, 0x40004}, d | 15u << 16},
        {"cellular", {0, 0, 0, 0, 0, 0, 0, 0x40000}, d | 12u << 16},
        {"Wi-Fi", {0, 0, 0, 0, 0, 0, 0, 0x80000}, d},
    };
    for (const Row &row : rows)
        EXPECT_EQ(pt_make_detail_err_code(&row.facts), row.expected) << row.what;
}

}  // namespace

}  // namespace p2sp_task_tests
