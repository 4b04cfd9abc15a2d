// The rules the table pass applies to what the engine reports and to the
// counts of running tasks, as tables of cases on their own functions: the
// downloaded size a slot keeps, the scheduling rule, the failure codes that
// allow a restart, the state a stored task comes back in, the URL
// eigenvalue, and the order list's drop when it is full.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/common/url.h"
#include "egm/download_manager/dt_internal.h"
#include "egm/em_common/em_errcode.h"

namespace {

// The kept size is a pure function of two numbers, what the slot holds and what the engine
// reports, so no engine or table is set up.
TEST(TaskRulesTest, TheDownloadedSizeASlotKeeps)
{
    struct Case {
        uint64_t slot, engine, kept;
    };
    // One MiB in 64 bits, so the rows work in bytes. From 10 MiB, a report of 8 MiB is a drop of
    // 2097152 bytes and the slot keeps 10 MiB; one byte less is a drop of 2097153 and the report
    // is taken.
    const uint64_t m = 1u << 20;
    const std::vector<Case> cases = {
        {0, 5 * m, 5 * m},           // growth is taken
        {10 * m, 11 * m, 11 * m},    //
        {10 * m, 9 * m, 10 * m},     // a drop of 1 MiB is ignored
        {10 * m, 8 * m, 10 * m},     // exactly 2 MiB is ignored too
        {10 * m, 8 * m - 1, 8 * m - 1},  // beyond 2 MiB it is taken
        {10 * m, 7 * m, 7 * m},      // 3 MiB
        {10 * m, 0, 10 * m},         // never back to 0
        {10 * m, 10 * m, 10 * m},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dt_downloaded_from_engine(c.slot, c.engine), c.kept) << c.slot << " -> " << c.engine;
}

// The rows agree with one rule for URL and TCID tasks: they may start when every running task is a
// LAN or VOD task, that is when running equals lan plus vod.
TEST(TaskRulesTest, WhatMayStartBesideTheRunningTasks)
{
    struct Case {
        const char *what;
        // The running count includes the LAN and VOD tasks. With 3, 1 and 2 no ordinary download
        // is left and the start is allowed; with 2, 0 and 1 one is left and it is refused. A
        // finished download being played counts in vod but not in running, so 0 against 1 is
        // refused too. A LAN task is held back by another LAN task, not by a download.
        uint32_t type, running, lan, vod;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"a download when nothing runs", EGM_TASK_URL, 0, 0, 0, true},
        {"a download beside a download", EGM_TASK_URL, 1, 0, 0, false},
        {"a download beside a VOD task", EGM_TASK_URL, 1, 0, 1, true},
        {"a download beside a LAN task", EGM_TASK_URL, 1, 1, 0, true},
        {"a download beside VOD and LAN tasks", EGM_TASK_TCID, 3, 1, 2, true},
        {"a download beside a download and a VOD task", EGM_TASK_URL, 2, 0, 1, false},
        {"a download while a finished download plays", EGM_TASK_URL, 0, 0, 1, false},
        {"a LAN task beside a download", EGM_TASK_LAN, 1, 0, 0, true},
        {"a second LAN task", EGM_TASK_LAN, 1, 1, 0, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dt_schedule_allows(c.type, c.running, c.lan, c.vod), c.allowed) << c.what;
}

TEST(TaskRulesTest, FailureCodesThatAllowARestart)
{
    // Besides 102 and 130, the two values here with the top bit set are accepted; as signed 32-bit
    // numbers they are negative.
    for (uint32_t code : {102u, 130u, 0xFFFFFFFFu, 0x80000000u})
        EXPECT_TRUE(dt_restart_code(code)) << code;
    // 131 lies just past the accepted 130, and 0x8000000 has one zero fewer than the accepted
    // 0x80000000, so its top bit is clear.
    for (uint32_t code : {0u, 112u, 131u, 2058u, 0x8000000u, 4112u})
        EXPECT_FALSE(dt_restart_code(code)) << code;
}

TEST(TaskRulesTest, TheStateAStoredTaskComesBackIn)
{
    struct Case {
        const char *what;
        uint32_t id, stored;
        bool listed_running, auto_start;
        uint32_t vod_mode;
        uint64_t size, downloaded;
        uint32_t state;
    };
    // An id above the VOD base makes the task a VOD task, which auto start leaves paused unless
    // its download mode is on.
    const uint32_t vod = EGM_VOD_ID_BASE + 3;
    // Sizes of 0 and 0 stay paused although they are equal, so an unknown size does not count as
    // complete. With 10 of 10 bytes the paused task becomes finished, with 9 of 10 it does not.
    const std::vector<Case> cases = {
        {"running, auto start off", 1, EGM_STATE_RUNNING, true, false, 0, 0, 0, EGM_STATE_PAUSED},
        {"waiting, auto start off", 1, EGM_STATE_WAITING, false, false, 0, 0, 0, EGM_STATE_PAUSED},
        {"running, auto start on", 1, EGM_STATE_RUNNING, true, true, 0, 0, 0, EGM_STATE_WAITING},
        {"waiting, auto start on", 1, EGM_STATE_WAITING, false, true, 0, 0, 0, EGM_STATE_WAITING},
        {"paused and running at the end, auto start on", 1, EGM_STATE_PAUSED, true, true, 0, 0, 0,
         EGM_STATE_WAITING},
        {"paused, auto start on", 1, EGM_STATE_PAUSED, false, true, 0, 0, 0, EGM_STATE_PAUSED},
        {"failed stays failed", 1, EGM_STATE_FAILED, true, true, 0, 0, 0, EGM_STATE_FAILED},
        {"finished stays finished", 1, EGM_STATE_SUCCESS, false, false, 0, 10, 10, EGM_STATE_SUCCESS},
        {"a VOD task, auto start on", vod, EGM_STATE_RUNNING, true, true, 0, 0, 0, EGM_STATE_PAUSED},
        {"a VOD task in download mode", vod, EGM_STATE_RUNNING, true, true, 1, 0, 0, EGM_STATE_WAITING},
        {"paused with all its data", 1, EGM_STATE_RUNNING, false, false, 0, 10, 10, EGM_STATE_SUCCESS},
        {"paused with most of its data", 1, EGM_STATE_RUNNING, false, false, 0, 10, 9, EGM_STATE_PAUSED},
    };
    for (const Case &c : cases) {
        TASK task;
        task.info.task_id = c.id;
        // The state sits above the low four bits of the flags, which stay 0 here.
        task.info.flags = static_cast<uint16_t>(c.stored << 4);
        task.info.file_size = c.size;
        task.info.downloaded_size = c.downloaded;
        task.vod_mode_on = c.vod_mode;
        // Unused entries are 0. The id goes to index 5, behind five empty entries, so a search
        // that stopped at the first 0 would miss it.
        uint32_t running[TS_RUNNING_IDS] = {};
        if (c.listed_running)
            running[5] = c.id;
        dt_adjust_loaded_state(&task, running, c.auto_start);
        EXPECT_EQ(task.info.state(), c.state) << c.what;
    }
}

TEST(TaskRulesTest, UrlEigenvalues)
{
    // A failed call comes back as an empty vector, which no successful call can return.
    auto eigen = [](const std::string &url) {
        std::vector<uint8_t> out(EIGENVALUE_SIZE);
        const int32_t rc = dt_get_url_eigenvalue(url.c_str(), static_cast<uint32_t>(url.size()), out.data());
        return rc == 0 ? out : std::vector<uint8_t>();
    };
    // Used length, the URL hash and the character sum over it, 8 zero bytes.
    const std::string url = "http://a.example/dir/file.bin";
    const std::vector<uint8_t> e = eigen(url);
    ASSERT_EQ(e.size(), EIGENVALUE_SIZE);
    uint32_t hash = 0;
    int32_t sum = 0;
    ASSERT_EQ(mw_get_url_hash_value(url.data(), static_cast<uint32_t>(url.size()), &hash), 0);
    ASSERT_EQ(mw_get_url_sum(url.data(), static_cast<uint32_t>(url.size()), &sum), 0);
    // Reads four bytes, lowest first. Each byte is widened to unsigned before the shift, since a
    // byte of 128 or more shifted by 24 would not fit a signed int.
    auto get32 = [&](size_t at) { return uint32_t(e[at]) | uint32_t(e[at + 1]) << 8 | uint32_t(e[at + 2]) << 16 |
                                         uint32_t(e[at + 3]) << 24; };
    // The address has 29 characters, so the first four bytes are 29, 0, 0, 0.
    EXPECT_EQ(get32(0), url.size());
    EXPECT_EQ(get32(4), hash);
    EXPECT_EQ(get32(8), static_cast<uint32_t>(sum));
    EXPECT_EQ(std::vector<uint8_t>(e.begin() + 12, e.end()), std::vector<uint8_t>(8, 0));

    struct Case {
        const char *a, *b;
        bool same;
    };
    // An escaped character equals its plain form. The second pair differs in length by one
    // character and still matches, so the stored length is not always that of the whole address.
    const std::vector<Case> cases = {
        {"http://a.example/x%7Cy.bin", "http://a.example/x|y.bin", true},
        {"http://c.example/download?fid=ABC&n=1", "http://c.example/download?fid=ABC&n=22", true},
        {"http://c.example/download?fid=ABC&n=123456", "http://c.example/download?fid=ABC&n=223456", false},
        {"http://c.example/download?fid=ABC", "http://c.example/download?fid=ABD", false},
        {"http://a.example/x.bin", "http://a.example/y.bin", false},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> a = eigen(c.a), b = eigen(c.b);
        // Two failures would compare equal, so both results must exist before they are compared.
        ASSERT_FALSE(a.empty()) << c.a;
        ASSERT_FALSE(b.empty()) << c.b;
        EXPECT_EQ(a == b, c.same) << c.a << " / " << c.b;
    }
    // The caller's text is left as it was.
    std::string caller = "http://a.example/x%7Cy.bin";
    // The lambda takes the string by reference and passes its own buffer on, so a change made in
    // place would show in the next check.
    eigen(caller);
    EXPECT_EQ(caller, "http://a.example/x%7Cy.bin");
    for (const char *bad : {"", "mailto:a@b.example/long/enough", "http://"})
        EXPECT_TRUE(eigen(bad).empty()) << bad;
}

// State outranks position: a failed task at 20 goes before a paused one at 9 and a waiting one at
// 3. Within one state the earliest goes, 9 before 30.
TEST(TaskRulesTest, AFullOrderListDropsItsFirstFailedThenPausedThenWaitingTask)
{
    struct Case {
        const char *what;
        std::vector<std::pair<size_t, uint32_t>> states;  // position -> state; the rest running
        int32_t rc;
        // Not read when the append is refused, so the last row's 0 names no task.
        size_t dropped;  // position
    };
    const std::vector<Case> cases = {
        {"a failed task first", {{9, EGM_STATE_PAUSED}, {20, EGM_STATE_FAILED}, {3, EGM_STATE_WAITING}}, 0, 20},
        {"then a paused one", {{9, EGM_STATE_PAUSED}, {30, EGM_STATE_PAUSED}, {3, EGM_STATE_WAITING}}, 0, 9},
        {"then a waiting one", {{7, EGM_STATE_WAITING}}, 0, 7},
        {"nothing to drop", {}, EGM_ERR_NO_ROOM, 0},
    };
    // The table is shared by the whole process, so each case empties the order list before and
    // after its use.
    DT_TABLE &t = dt_table();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<TASK>> tasks;
        t.order.clear();
        for (size_t i = 0; i < TS_ORDER_MAX; ++i) {
            auto task = std::make_unique<TASK>();
            task->info.task_id = static_cast<uint32_t>(i + 1);
            task->info.flags = static_cast<uint16_t>(EGM_STATE_RUNNING << 4);
            // The task records its own place and membership, and both must agree with the list
            // before the append may remove it.
            task->order_pos = t.order.insert(t.order.end(), task.get());
            task->in_order = true;
            tasks.push_back(std::move(task));
        }
        for (const auto &[at, state] : c.states)
            tasks[at]->info.flags = static_cast<uint16_t>(state << 4);
        TASK fresh;
        fresh.info.task_id = 70000;
        EXPECT_EQ(dt_order_append(&fresh), c.rc);
        if (c.rc == 0) {
            // The dropped task is marked deleted and unlinked but not freed; the test still owns
            // it and can read it.
            EXPECT_EQ(tasks[c.dropped]->info.state(), EGM_STATE_DELETED);
            EXPECT_FALSE(tasks[c.dropped]->in_order);
            EXPECT_EQ(t.order.size(), TS_ORDER_MAX);
            EXPECT_EQ(t.order.back(), &fresh);
        } else {
            EXPECT_FALSE(fresh.in_order);
        }
        // The list holds plain pointers to tasks that end with this pass of the loop, so it is
        // emptied first.
        t.order.clear();
    }
}

}  // namespace
