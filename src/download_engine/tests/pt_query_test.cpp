// Resource queries of a P2SP task: which server is asked when, what each
// answer changes in the task, the retries on the 120 s timers (on the
// frame's virtual clock), the URL rewrites and the answer timing. The hub
// query client is replaced by a scripted one that records every request;
// answers are delivered by calling the task's answer callbacks on the engine
// thread, as the client does.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/common/charset.h"
#include "common/tests/frame_test_support.h"
#include "common/common/settings.h"
#include "download_engine/build/tm_post.h"
#include "download_engine/connect_manager/connect_manager.h"
#include "download_engine/data_manager/data_manager.h"
#include "download_engine/p2sp_download/p2sp_task.h"
#include "download_engine/p2sp_download/pt_query.h"
#include "download_engine/tests/eg_test_support.h"

namespace pt_query_tests {

namespace {

using eg_test::EngineTest;

const uint8_t kTcid[20] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa,
                           0xab, 0xac, 0xad, 0xae, 0xaf, 0xb0, 0xb1, 0xb2, 0xb3, 0xb4};
const uint8_t kGcid[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

// ---- The scripted hub query client ----

struct Request {
    explicit Request(int32_t k, std::string u = {}) : kind(k), url(std::move(u)) {}
    int32_t kind;
    std::string url;  // resource hub by URL
    bool by_cid = false;
    bool with_gcid = false;
    uint32_t sequence = 0;
    uint32_t tracker_value = 0;
    void *context = nullptr;
};

struct Script {
    std::mutex lock;
    std::vector<Request> requests;
    std::vector<std::pair<void *, int32_t>> cancels;
    int32_t refuse_kind = -1;  // requests of this kind are refused
    int32_t refusal = 8199;

    int32_t add(Request r)
    {
        std::lock_guard guard(lock);
        if (r.kind == refuse_kind)
            return refusal;
        requests.push_back(std::move(r));
        return 0;
    }
    std::vector<Request> of_kind(int32_t kind)
    {
        std::lock_guard guard(lock);
        std::vector<Request> out;
        for (const Request &r : requests)
            if (r.kind == kind)
                out.push_back(r);
        return out;
    }
    size_t count(int32_t kind) { return of_kind(kind).size(); }
    std::vector<int32_t> kinds()
    {
        std::lock_guard guard(lock);
        std::vector<int32_t> out;
        for (const Request &r : requests)
            out.push_back(r.kind);
        return out;
    }
};

Script *g_script = nullptr;

int32_t shub_by_url(void *context, res_query_shub_handler, const char *url, uint32_t url_len, const char *, uint32_t,
                    uint8_t, uint32_t, uint8_t, uint32_t sequence)
{
    Request r(RES_QUERY_KIND_SHUB, std::string(url, url_len));
    r.sequence = sequence;
    r.context = context;
    return g_script->add(r);
}
int32_t shub_by_cid(void *context, res_query_shub_handler, const uint8_t *, uint64_t, int32_t has_gcid, const char *,
                    uint32_t, uint8_t, uint32_t, uint8_t, uint32_t sequence, uint32_t)
{
    Request r(RES_QUERY_KIND_SHUB);
    r.by_cid = true;
    r.with_gcid = has_gcid != 0;
    r.sequence = sequence;
    r.context = context;
    return g_script->add(r);
}
int32_t phub(void *context, res_query_phub_handler, const uint8_t *, const uint8_t *, uint64_t, uint8_t, uint8_t)
{
    Request r(RES_QUERY_KIND_PHUB);
    r.context = context;
    return g_script->add(r);
}
int32_t tracker(void *context, res_query_tracker_handler, uint32_t value, const uint8_t *, uint64_t, uint8_t, uint8_t,
                uint32_t, uint32_t)
{
    Request r(RES_QUERY_KIND_TRACKER);
    r.tracker_value = value;
    r.context = context;
    return g_script->add(r);
}
template <int32_t Kind>
int32_t cdn(int32_t, const uint8_t *, uint64_t, res_query_cdn_handler, void *context)
{
    Request r(Kind);
    r.context = context;
    return g_script->add(r);
}
int32_t cancel(void *context, int32_t kind)
{
    std::lock_guard guard(g_script->lock);
    g_script->cancels.emplace_back(context, kind);
    return 0;
}

const PT_RES_QUERY_CLIENT kScripted{shub_by_url,
                                    shub_by_cid,
                                    phub,
                                    tracker,
                                    cdn<RES_QUERY_KIND_CDN_MANAGER>,
                                    cdn<RES_QUERY_KIND_LUMO_CDN_MANAGER>,
                                    cdn<RES_QUERY_KIND_LUMO_P2S_CDN_MANAGER>,
                                    cancel};

// ---- Running on the engine thread ----

struct RunPara {
    TM_PARA_BLOCK head;
    const std::function<void()> *fn;
};

int32_t run_on_engine(void *block)
{
    auto *para = static_cast<RunPara *>(block);
    (*para->fn)();
    tm_signal_para_block(&para->head, 0);
    return 0;
}

// Tasks made and driven directly on the engine thread, their queries going
// to the scripted client.
class QueryTest : public EngineTest {
public:
    void SetUp() override
    {
        EngineTest::SetUp();
        g_script = &script_;
        on_engine([] { pt_set_res_query_client(&kScripted); });
    }

    void TearDown() override
    {
        on_engine([this] {
            for (P2SP_TASK *task : tasks_) {
                if (task->state != EG_TASK_STATE_IDLE && task->state != EG_TASK_STATE_STOPPED)
                    pt_stop_task(task);
                pt_delete_task(task);
            }
            pt_set_res_query_client(nullptr);
        });
        tasks_.clear();
        EngineTest::TearDown();
        g_script = nullptr;
    }

    // Runs fn on the engine thread; returns once what it posted (timers
    // included) has been armed, so that a later clock move counts for it.
    void on_engine(const std::function<void()> &fn)
    {
        RunPara para{};
        para.fn = &fn;
        ASSERT_EQ(tm_post_function(run_on_engine, &para.head), 0);
        ASSERT_TRUE(frame_test::sync_frame());
    }

    // Engine thread.
    P2SP_TASK *by_url(const std::string &url)
    {
        TM_PARA_CREATE_BY_URL para{};
        std::strncpy(para.url, url.c_str(), sizeof(para.url) - 1);
        para.url_len = static_cast<uint32_t>(url.size());
        para.path = path();
        para.path_len = path_len();
        const std::string name = "u" + std::to_string(tasks_.size()) + ".bin";
        para.file_name = name.c_str();
        para.file_name_len = static_cast<uint32_t>(name.size());
        return keep(pt_create_new_task_by_url(&para, &last_));
    }

    // Engine thread. gcid null: a new task by tcid; else by tcid, size and gcid.
    P2SP_TASK *by_tcid(uint64_t size, const uint8_t *gcid = nullptr)
    {
        TM_PARA_CREATE_BY_TCID para{};
        para.tcid = kTcid;
        para.gcid = gcid;
        para.file_size = size;
        const std::string name = "t" + std::to_string(tasks_.size()) + ".bin";
        para.file_name = name.c_str();
        para.file_name_len = static_cast<uint32_t>(name.size());
        para.path = path();
        para.path_len = path_len();
        return keep(gcid != nullptr ? pt_create_task_by_tcid_file_size_gcid(&para, &last_)
                                    : pt_create_new_task_by_tcid(&para, &last_));
    }

    P2SP_TASK *keep(int32_t rc)
    {
        EXPECT_EQ(rc, 0);
        if (rc != 0 || last_ == nullptr)
            return nullptr;
        tasks_.push_back(last_);
        return last_;
    }

    // Engine thread: the resource hub answers with a result.
    static int32_t shub_result(P2SP_TASK *task, uint64_t size, const uint8_t *gcid = kGcid,
                               const std::vector<uint8_t> &hashes = {}, uint32_t block_size = 0)
    {
        return pt_notify_res_query_shub(&task->query_context, 0, 0, size, kTcid, gcid, 7,
                                        hashes.empty() ? nullptr : hashes.data(),
                                        static_cast<uint32_t>(hashes.size()), block_size, "mp4");
    }
    static int32_t shub_no_result(P2SP_TASK *task)
    {
        return pt_notify_res_query_shub(&task->query_context, 0, 1, 0, nullptr, nullptr, 0, nullptr, 0, 0, "");
    }
    static int32_t shub_failed(P2SP_TASK *task)
    {
        return pt_notify_res_query_shub(&task->query_context, -1, 0, 0, nullptr, nullptr, 0, nullptr, 0, 0, "");
    }

    // Moves the virtual clock by one timer period and lets the frame handle
    // the timers now due; true when the script then holds `expected`
    // resource-hub requests.
    bool tick_until_shub_requests(size_t expected)
    {
        tick();
        return script_.count(RES_QUERY_KIND_SHUB) == expected;
    }

    void tick()
    {
        eg_test::advance_clock(PT_QUERY_TIMER_MS);
        EXPECT_TRUE(frame_test::sync_frame());
    }

protected:
    Script script_;
    std::vector<P2SP_TASK *> tasks_;
    P2SP_TASK *last_ = nullptr;
};

// ---- Starting ----

TEST_F(QueryTest, WhatEachKindOfTaskAsksFirst)
{
    struct Case {
        const char *name;
        std::function<P2SP_TASK *(QueryTest *)> make;
        std::vector<int32_t> kinds;  // requests, in order
        bool shub_by_cid;
        bool shub_with_gcid;
        uint32_t shub_state;
    };
    const std::vector<Case> cases = {
        {"by URL", [](QueryTest *t) { return t->by_url("http://example.com/a.bin"); }, {RES_QUERY_KIND_SHUB}, false,
         false, PT_QUERY_RUNNING},
        {"by tcid without gcid", [](QueryTest *t) { return t->by_tcid(0); }, {RES_QUERY_KIND_SHUB}, true, false,
         PT_QUERY_RUNNING},
        // A CDN task never asks the resource hub: with its gcid it asks the
        // three CDN managers, the peer hub and the tracker.
        {"CDN task with gcid",
         [](QueryTest *t) { return t->by_tcid(500000, kGcid); },
         {RES_QUERY_KIND_CDN_MANAGER, RES_QUERY_KIND_LUMO_CDN_MANAGER, RES_QUERY_KIND_LUMO_P2S_CDN_MANAGER,
          RES_QUERY_KIND_PHUB, RES_QUERY_KIND_TRACKER},
         false, false, PT_QUERY_NOT_STARTED},
        {"LAN task", [](QueryTest *t) { return t->by_url("http://127.0.0.1:1/a.bin"); }, {}, false, false,
         PT_QUERY_STOPPED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard guard(script_.lock);
            script_.requests.clear();
        }
        on_engine([&] {
            P2SP_TASK *task = c.make(this);
            ASSERT_NE(task, nullptr);
            ASSERT_EQ(pt_start_task(task), 0);
            EXPECT_EQ(task->shub_state, c.shub_state);
            // Asking again while the resource hub is being asked does nothing.
            EXPECT_EQ(pt_start_query(task), 0);
            if (task->is_lan_task != 0) {
                for (uint32_t slot : {task->phub_state, task->tracker_state, task->cdn_state, task->lumo_cdn_state,
                                      task->lumo_p2s_cdn_state, task->partner_cdn_state})
                    EXPECT_EQ(slot, PT_QUERY_STOPPED);
            }
            if (task->is_cdn_task != 0) {
                EXPECT_EQ(task->cdn_state, PT_QUERY_RUNNING);
                EXPECT_EQ(task->phub_state, PT_QUERY_RUNNING);
                EXPECT_EQ(task->tracker_state, PT_QUERY_RUNNING);
                EXPECT_EQ(task->partner_cdn_state, PT_QUERY_STOPPED);
            }
        });
        EXPECT_EQ(script_.kinds(), c.kinds);
        const auto shub = script_.of_kind(RES_QUERY_KIND_SHUB);
        if (!shub.empty()) {
            EXPECT_EQ(shub[0].by_cid, c.shub_by_cid);
            EXPECT_EQ(shub[0].with_gcid, c.shub_with_gcid);
            EXPECT_EQ(shub[0].sequence, 1u) << "the task's first resource-hub query";
            EXPECT_EQ(shub[0].context, &tasks_.back()->query_context);
        }
    }
}

TEST_F(QueryTest, RequestThatCannotBeQueuedFailsTheStart)
{
    script_.refuse_kind = RES_QUERY_KIND_SHUB;
    on_engine([this] {
        P2SP_TASK *task = by_url("http://example.com/a.bin");
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(pt_start_task(task), script_.refusal);
        EXPECT_EQ(task->state, EG_TASK_STATE_IDLE);
        EXPECT_EQ(task->shub_state, PT_QUERY_NOT_STARTED);
        // A refused peer query only leaves its slot unstarted.
        script_.refuse_kind = RES_QUERY_KIND_TRACKER;
        P2SP_TASK *cdn = by_tcid(500000, kGcid);
        ASSERT_NE(cdn, nullptr);
        EXPECT_EQ(pt_start_task(cdn), 0);
        EXPECT_EQ(cdn->tracker_state, PT_QUERY_NOT_STARTED);
        EXPECT_EQ(cdn->phub_state, PT_QUERY_RUNNING);
    });
}

// ---- Resource-hub answers ----

TEST_F(QueryTest, ResultGivesTheTaskItsContentFacts)
{
    on_engine([this] {
        P2SP_TASK *task = by_tcid(0);
        ASSERT_NE(task, nullptr);
        ASSERT_EQ(pt_start_task(task), 0);
        ASSERT_EQ(task->gcid_known, 0u);
        const uint32_t block = 2 * 1024 * 1024;
        const uint64_t size = 3ull * block + 100;
        std::vector<uint8_t> hashes(4 * 20, 0x5a);
        ASSERT_EQ(shub_result(task, size, kGcid, hashes, block), 0);
        EXPECT_EQ(task->state, EG_TASK_STATE_RUNNING);
        EXPECT_EQ(task->shub_state, PT_QUERY_ANSWERED);
        EXPECT_EQ(task->shub_answered, 1u);
        EXPECT_EQ(pt_is_shub_ok(task), 1);
        EXPECT_EQ(task->size_applied, 1u);
        EXPECT_EQ(task->file_size, size);
        EXPECT_EQ(task->hub_level, 7u);
        EXPECT_EQ(task->report_hub_level, 7u);
        EXPECT_EQ(task->diag_flags & (PT_DIAG_SHUB_RESULT | PT_DIAG_SHUB_USED), PT_DIAG_SHUB_RESULT | PT_DIAG_SHUB_USED);
        EXPECT_EQ(task->gcid_known, 1u);
        uint8_t gcid[20] = {};
        ASSERT_EQ(dm_get_shub_gcid(task->data_manager, gcid), 1);
        EXPECT_EQ(std::memcmp(gcid, kGcid, 20), 0);
        EXPECT_EQ(dm_get_file_size(task->data_manager), size);
        EXPECT_EQ(dm_bcid_is_valid(task->data_manager), 1) << "the hub's block hashes";
        EXPECT_STREQ(dm_get_file_suffix(task->data_manager), "mp4");
        EXPECT_NE(task->shub_timer_id, 0) << "the resource-hub timer runs from the first answer";
        // A second answer while nothing is asked is ignored.
        EXPECT_EQ(shub_result(task, size), -1);
    });
    // With its content ids known the task asks for peers.
    EXPECT_EQ(script_.count(RES_QUERY_KIND_PHUB), 1u);
    EXPECT_EQ(script_.count(RES_QUERY_KIND_TRACKER), 1u);
}

// When the client gives up on the resource hub, the data manager stops
// waiting for it: a file size below one data unit, held back until the hub
// has answered, is taken from then on (else a small file never finishes).
TEST_F(QueryTest, HubThatNeverAnswersReleasesSmallFileSizes)
{
    on_engine([this] {
        P2SP_TASK *task = by_url("http://example.com/small.bin");
        ASSERT_NE(task, nullptr);
        ASSERT_EQ(pt_start_task(task), 0);
        EXPECT_EQ(dm_set_file_size(task->data_manager, 5000), DM_ERR_FILE_SIZE_TOO_SMALL);
        ASSERT_EQ(shub_failed(task), 0);
        EXPECT_EQ(task->shub_state, PT_QUERY_FAILED);
        EXPECT_EQ(task->query_timing.shub.failures, 1u);
        EXPECT_EQ(pt_is_shub_ok(task), 1);
        EXPECT_EQ(dm_set_file_size(task->data_manager, 5000), 0);
        EXPECT_EQ(task->state, EG_TASK_STATE_RUNNING);
    });
}

TEST_F(QueryTest, SizeDecidesWhetherTheTaskLeavesOriginMode)
{
    const struct {
        uint64_t size;
        uint32_t origin_mode;
    } cases[] = {{10485760, 1}, {10485761, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        on_engine([&] {
            P2SP_TASK *task = by_url("http://example.com/a" + std::to_string(c.size) + ".bin");
            ASSERT_NE(task, nullptr);
            ASSERT_EQ(pt_start_task(task), 0);
            ASSERT_EQ(cm_get_origin_mode(task->connect_manager), 1u);
            const size_t before = script_.count(RES_QUERY_KIND_SHUB);
            ASSERT_EQ(shub_result(task, c.size), 0);
            EXPECT_EQ(cm_get_origin_mode(task->connect_manager), c.origin_mode);
            EXPECT_EQ(task->shub_state, PT_QUERY_ANSWERED);
            EXPECT_EQ(script_.count(RES_QUERY_KIND_SHUB), before) << "leaving origin mode asks no second time";
        });
    }
}

TEST_F(QueryTest, SizeDifferentFromTheKnownOneIsNoResult)
{
    on_engine([this] {
        P2SP_TASK *task = by_tcid(500000);
        ASSERT_NE(task, nullptr);
        ASSERT_EQ(pt_start_task(task), 0);
        ASSERT_EQ(dm_get_file_size(task->data_manager), 500000u);
        ASSERT_EQ(shub_result(task, 600000), 0);
        EXPECT_EQ(task->shub_state, PT_QUERY_FAILED);
        EXPECT_EQ(task->shub_answered, 0u);
        EXPECT_EQ(task->gcid_known, 0u) << "nothing of that answer is used";
        EXPECT_EQ(task->shub_timer_id, 0) << "no timer after a size mismatch";
        EXPECT_EQ(task->state, EG_TASK_STATE_RUNNING);
    });
}

TEST_F(QueryTest, UnknownUrlIsAskedAgainInRewrittenForms)
{
    // "中文" escaped as GBK: decoded (step 0), then GBK to UTF-8, and what
    // the rest of the chain yields; at most four rewrites in all.
    on_engine([this] {
        P2SP_TASK *task = by_url("http://example.com/%D6%D0%CE%C4.bin");
        ASSERT_NE(task, nullptr);
        ASSERT_EQ(pt_start_task(task), 0);
        uint32_t answers = 0;
        while (task->shub_state == PT_QUERY_RUNNING && answers < 10) {
            ASSERT_EQ(shub_no_result(task), 0);
            ++answers;
        }
        EXPECT_GE(answers, 3u);
        EXPECT_LE(answers, 5u) << "the first ask and at most four rewrites";
        EXPECT_EQ(task->shub_state, PT_QUERY_FAILED);
        EXPECT_EQ(task->url_rewrite_step, PT_URL_STEP_DONE);
        EXPECT_NE(task->shub_timer_id, 0);
        EXPECT_EQ(task->diag_flags & PT_DIAG_SHUB_RESULT, 0u);
    });
    const auto asked = script_.of_kind(RES_QUERY_KIND_SHUB);
    ASSERT_GE(asked.size(), 3u);
    EXPECT_EQ(asked[0].url, "http://example.com/%D6%D0%CE%C4.bin");
    EXPECT_EQ(asked[1].url, "http://example.com/\xD6\xD0\xCE\xC4.bin");
    EXPECT_EQ(asked[2].url, "http://example.com/中文.bin");
    for (size_t i = 1; i < asked.size(); ++i)
        EXPECT_EQ(asked[i].sequence, asked[i - 1].sequence + 1) << "each rewrite is a new query";

    // A task whose tcid is known is not rewritten; nor is an answer with a
    // result whose gcid is not a content id.
    on_engine([this] {
        P2SP_TASK *task = by_tcid(0);
        ASSERT_NE(task, nullptr);
        ASSERT_EQ(pt_start_task(task), 0);
        const uint8_t zero[20] = {};
        ASSERT_EQ(shub_result(task, 1000000, zero), 0);
        EXPECT_EQ(task->shub_state, PT_QUERY_FAILED);
        EXPECT_EQ(task->diag_flags & PT_DIAG_SHUB_RESULT, PT_DIAG_SHUB_RESULT) << "the answer had a result";
        EXPECT_EQ(task->diag_flags & PT_DIAG_SHUB_USED, 0u) << "but it was not used";
        EXPECT_EQ(task->gcid_known, 0u);
    });
}

// ---- The resource-hub timer ----

// Failing answers start the timer; it asks again every 120 s until the
// retries reach "res_query.max_query_shub_retry_count" and then stops. The
// retry by URL starts a fresh round of rewrites but keeps the retry count,
// so the hub is never asked without end.
TEST_F(QueryTest, TimerAsksAgainAtMostTheConfiguredNumberOfTimes)
{
    const struct {
        const char *name;
        bool by_url;
        bool no_result;  // answers without result instead of failures
        int32_t retry_max;
        size_t from_start;  // requests before the first retry (start, and leaving origin mode)
    } cases[] = {
        {"by tcid, failures", false, false, 2, 1},
        {"by URL, failures", true, false, 2, 2},
        {"by URL, no result", true, true, 2, 2},
        {"by URL, three retries", true, false, 3, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard guard(script_.lock);
            script_.requests.clear();
        }
        settings_set_int_item(PT_SHUB_RETRY_KEY, c.retry_max);
        P2SP_TASK *task = nullptr;
        auto answer = [&] {
            on_engine([&] {
                if (task->shub_state == PT_QUERY_RUNNING) {
                    EXPECT_EQ(c.no_result ? shub_no_result(task) : shub_failed(task), 0);
                }
            });
        };
        on_engine([&] {
            task = c.by_url ? by_url("http://example.com/r" + std::to_string(tasks_.size()) + ".bin") : by_tcid(0);
            ASSERT_NE(task, nullptr);
            ASSERT_EQ(pt_start_task(task), 0);
        });
        ASSERT_NE(task, nullptr);
        answer();
        for (size_t i = 1; i < c.from_start; ++i) {
            ASSERT_TRUE(tick_until_shub_requests(1 + i));
            answer();
        }
        for (int32_t retry = 1; retry <= c.retry_max; ++retry) {
            ASSERT_TRUE(tick_until_shub_requests(c.from_start + static_cast<size_t>(retry))) << retry;
            answer();
        }
        // Two more periods: nothing more is asked and the timer has ended.
        tick();
        tick();
        EXPECT_EQ(script_.count(RES_QUERY_KIND_SHUB), c.from_start + static_cast<size_t>(c.retry_max));
        on_engine([&] {
            EXPECT_EQ(task->shub_retry_count, static_cast<uint32_t>(c.retry_max));
            EXPECT_EQ(task->shub_timer_id, 0);
            EXPECT_EQ(task->state, EG_TASK_STATE_RUNNING);
        });
    }
}

// ---- Peer and CDN answers ----

TEST_F(QueryTest, PeerAnswersSetTheirFlagsAndStartThePeerTimer)
{
    on_engine([this] {
        P2SP_TASK *task = by_tcid(500000, kGcid);
        ASSERT_NE(task, nullptr);
        ASSERT_EQ(pt_start_task(task), 0);
        void *context = &task->query_context;

        EXPECT_EQ(pt_notify_res_query_phub(context, 0, 1, 600), 0) << "a non-zero answer byte is a failure";
        EXPECT_EQ(task->phub_state, PT_QUERY_FAILED);
        EXPECT_EQ(task->phub_answered, 0u);
        EXPECT_EQ(task->query_timing.phub.failures, 1u);
        EXPECT_NE(task->peer_timer_id, 0);
        const int32_t timer = task->peer_timer_id;

        task->tracker_value = 5;
        EXPECT_EQ(pt_notify_res_query_tracker(context, -1, 0, 600, 99), 0);
        EXPECT_EQ(task->tracker_state, PT_QUERY_FAILED);
        EXPECT_EQ(task->tracker_value, 5u) << "kept from the last successful answer";
        EXPECT_EQ(task->peer_timer_id, timer) << "one peer-query timer";
    });
    // The peer timer asks both again (tcid and gcid are known and held).
    tick();
    ASSERT_EQ(script_.count(RES_QUERY_KIND_TRACKER), 2u);
    on_engine([this] {
        P2SP_TASK *task = tasks_.back();
        void *context = &task->query_context;
        EXPECT_EQ(pt_notify_res_query_phub(context, 0, 0, 600), 0);
        EXPECT_EQ(task->phub_state, PT_QUERY_ANSWERED);
        EXPECT_EQ(task->phub_answered, 1u);
        EXPECT_EQ(task->diag_flags & PT_DIAG_PHUB_ANSWERED, PT_DIAG_PHUB_ANSWERED);
        EXPECT_EQ(task->query_timing.phub.answers, 1u);
        EXPECT_EQ(pt_notify_res_query_tracker(context, 0, 0, 600, 42), 0);
        EXPECT_EQ(task->tracker_state, PT_QUERY_ANSWERED);
        EXPECT_EQ(task->tracker_value, 42u);
        EXPECT_EQ(task->diag_flags & PT_DIAG_TRACKER_ANSWERED, PT_DIAG_TRACKER_ANSWERED);
    });
    EXPECT_EQ(script_.count(RES_QUERY_KIND_PHUB), 2u);
    const auto trackers = script_.of_kind(RES_QUERY_KIND_TRACKER);
    ASSERT_EQ(trackers.size(), 2u);
    EXPECT_EQ(trackers[1].tracker_value, 5u);
}

TEST_F(QueryTest, CdnAnswersAddResourcesAndRefuseBadEntries)
{
    on_engine([this] {
        P2SP_TASK *task = by_tcid(500000, kGcid);
        ASSERT_NE(task, nullptr);
        ASSERT_EQ(pt_start_task(task), 0);
        void *context = &task->query_context;
        EXPECT_NE(pt_notify_res_query_cdn(0, context, 0, 0, "not-an-address", 80), 0);
        EXPECT_EQ(pt_notify_res_query_cdn(0, context, 0, 0, "10.0.0.1", 8080), 0);
        EXPECT_EQ(pt_notify_res_query_cdn(0, context, 0, 1, nullptr, 0), 0);
        EXPECT_EQ(task->cdn_state, PT_QUERY_ANSWERED);
        EXPECT_NE(task->peer_timer_id, 0);

        // Out of CDN mode on Wi-Fi a CDN resource gets no pipe at once: the
        // test stays on this host.
        pt_set_cdn_mode(task, 0);
        const std::string signed_url = "http://cdn.example.com/v/a.flv?key=0123&key1=45&\n";
        const uint32_t before = cm_get_cdn_resource_num(task->connect_manager);
        EXPECT_EQ(pt_notify_res_query_lumo_cdn(0, context, 0, 0, signed_url.data(),
                                               static_cast<uint32_t>(signed_url.size())),
                  0)
            << "the closing line feed is not part of the address";
        EXPECT_EQ(cm_get_cdn_resource_num(task->connect_manager), before + 1);
        const std::string split = "http://cdn.example.com/v\r\nX: y";
        EXPECT_NE(pt_notify_res_query_lumo_cdn(0, context, 0, 0, split.data(), static_cast<uint32_t>(split.size())),
                  0);
        EXPECT_EQ(cm_get_cdn_resource_num(task->connect_manager), before + 1);
        EXPECT_EQ(pt_notify_res_query_lumo_p2s_cdn(8195, context, 255, 1, nullptr, 0), 0);
        EXPECT_EQ(task->lumo_p2s_cdn_state, PT_QUERY_FAILED);

        EXPECT_EQ(pt_notify_res_query_cdn(0, nullptr, 0, 1, nullptr, 0), EG_ERR_INVALID_INTERNAL_ARG);
        PT_QUERY_CONTEXT empty{nullptr, -1};
        EXPECT_EQ(pt_notify_res_query_phub(&empty, 0, 0, 600), EG_ERR_INVALID_INTERNAL_ARG);
        EXPECT_EQ(pt_notify_res_query_shub(&empty, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0, 0, ""),
                  EG_ERR_INVALID_INTERNAL_ARG);
    });
}

// ---- Stopping ----

TEST_F(QueryTest, StopCancelsRunningQueriesInOrderAndBothTimers)
{
    on_engine([this] {
        P2SP_TASK *task = by_tcid(500000, kGcid);
        ASSERT_NE(task, nullptr);
        ASSERT_EQ(pt_start_task(task), 0);
        // The CDN manager has answered; the peer timer runs.
        ASSERT_EQ(pt_notify_res_query_cdn(0, &task->query_context, 0, 1, nullptr, 0), 0);
        ASSERT_NE(task->peer_timer_id, 0);
        ASSERT_EQ(pt_stop_task(task), 0);
        EXPECT_EQ(task->peer_timer_id, 0);
        EXPECT_EQ(task->shub_timer_id, 0);
        EXPECT_EQ(task->cdn_state, PT_QUERY_ANSWERED) << "only running queries are cancelled";
        for (uint32_t slot : {task->phub_state, task->tracker_state, task->lumo_cdn_state, task->lumo_p2s_cdn_state})
            EXPECT_EQ(slot, PT_QUERY_STOPPED);
    });
    std::vector<int32_t> kinds;
    for (const auto &c : script_.cancels) {
        EXPECT_EQ(c.first, &tasks_.back()->query_context);
        kinds.push_back(c.second);
    }
    EXPECT_EQ(kinds, (std::vector<int32_t>{RES_QUERY_KIND_PHUB, RES_QUERY_KIND_TRACKER,
                                           RES_QUERY_KIND_LUMO_CDN_MANAGER, RES_QUERY_KIND_LUMO_P2S_CDN_MANAGER}));
    // The cancelled timer's last report does not touch the task.
    tick();
    tick();
    EXPECT_EQ(script_.count(RES_QUERY_KIND_PHUB), 1u);
}

// ---- Rules on plain values ----

TEST(QueryRulesTest, UrlRewriteSteps)
{
    char out[PT_URL_BUFFER_SIZE];
    struct Step {
        uint32_t step_in;
        int32_t rc;
        uint32_t step_out;
        const char *url_out;  // null: not checked
    };
    const struct {
        const char *url;
        std::vector<Step> steps;
    } cases[] = {
        // Nothing escaped and plain ASCII: no rewrite at all.
        {"http://example.com/a.bin", {{0, -1, 5, ""}}},
        // Escaped ASCII: the decoded form once, then nothing.
        {"http://example.com/a%20b.bin", {{0, 0, 1, "http://example.com/a b.bin"}, {1, -1, 5, ""}}},
        // UTF-8 escaped: decoded, then UTF-8 to GBK, then nothing.
        {"http://example.com/%E4%B8%AD.bin",
         {{0, 0, 1, "http://example.com/中.bin"}, {1, 0, 4, "http://example.com/\xD6\xD0.bin"}, {4, -1, 5, ""}}},
        // GBK escaped: decoded, then GBK to UTF-8.
        {"http://example.com/%D6%D0%CE%C4.bin",
         {{0, 0, 1, "http://example.com/\xD6\xD0\xCE\xC4.bin"}, {1, 0, 2, "http://example.com/中文.bin"}}},
        // Credentials are dropped from every rewrite.
        {"http://u:p@example.com/a%20b.bin", {{0, 0, 1, "http://example.com/a b.bin"}}},
        // Past the last step nothing is left.
        {"http://example.com/%E4%B8%AD.bin", {{5, -1, 5, nullptr}, {7, -1, 5, nullptr}}},
    };
    for (const auto &c : cases) {
        for (const Step &s : c.steps) {
            SCOPED_TRACE(std::string(c.url) + " step " + std::to_string(s.step_in));
            uint32_t step = s.step_in;
            EXPECT_EQ(pt_convert_url_format(&step, c.url, out, sizeof(out)), s.rc);
            EXPECT_EQ(step, s.step_out);
            if (s.url_out != nullptr) {
                EXPECT_STREQ(out, s.url_out);
            }
        }
    }
    uint32_t step = 0;
    EXPECT_EQ(pt_convert_url_format(&step, "not a url", out, sizeof(out)), EG_ERR_URL_NOT_REWRITABLE);
    EXPECT_EQ(pt_convert_url_format(&step, "http://example.com/a", out, 100), EG_ERR_INVALID_INTERNAL_ARG);

    // Whatever the URL, a whole round yields at most four rewrites.
    for (const char *url : {"http://example.com/%D6%D0%CE%C4.bin", "http://example.com/%A4%A4%A4%E5.bin",
                            "http://example.com/%E4%B8%AD%E6%96%87.bin"}) {
        SCOPED_TRACE(url);
        step = 0;
        int rewrites = 0;
        uint32_t last = 0;
        while (pt_convert_url_format(&step, url, out, sizeof(out)) == 0) {
            EXPECT_GT(step, last);
            last = step;
            ASSERT_LE(++rewrites, 4);
        }
        EXPECT_EQ(step, PT_URL_STEP_DONE);
    }
}

TEST(QueryRulesTest, AnswerTiming)
{
    PT_ANSWER_TIMING t{};
    const struct {
        uint32_t start;
        uint32_t now;
        int32_t failed;
        PT_ANSWER_TIMING after;
    } steps[] = {
        {1000, 1300, 0, {300, 300, 300, 1, 0}},
        {2000, 2100, 1, {300, 100, 200, 1, 1}},
        {3000, 3600, 0, {600, 100, 333, 2, 1}},
        // A clock that went backwards counts as 0, and 0 is no shortest time.
        {5000, 4000, 0, {600, 0, 249, 3, 1}},
        {6000, 6050, 0, {600, 50, 209, 4, 1}},
    };
    for (const auto &s : steps) {
        pt_update_answer_timing(&t, s.start, s.now, s.failed);
        EXPECT_EQ(t.longest, s.after.longest);
        EXPECT_EQ(t.shortest, s.after.shortest);
        EXPECT_EQ(t.average, s.after.average);
        EXPECT_EQ(t.answers, s.after.answers);
        EXPECT_EQ(t.failures, s.after.failures);
    }
    // The average does not overflow where average times count passes 2^32.
    PT_ANSWER_TIMING big{3000000, 1, 3000000, 1500, 500};
    pt_update_answer_timing(&big, 0, 3000000, 0);
    EXPECT_EQ(big.average, 3000000u);
}

}  // namespace

}  // namespace pt_query_tests
