// Usage reports against nginx on 127.0.0.1: addresses that cannot be
// delivered while nginx is down are kept in "report.data", survive a
// restart of the task manager and are delivered once nginx runs, each
// exactly once; stored reports go out at most sixteen a tick.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/asyn_frame/asyn_frame.h"
#include "test_support/test_nginx.h"
#include "egm/tests/egm_test_support.h"

namespace {

using egm_test::TaskManagerTest;
using egm_test::tick;

// The engine's frame clock, moved by the test past request time-outs.
std::atomic<uint32_t> g_engine_ms{7000000};
int32_t engine_clock(uint32_t *ms)
{
    *ms = g_engine_ms.load();
    return 0;
}

class ReportTest : public TaskManagerTest {
protected:
    void SetUp() override
    {
        set_asyn_frame_clock(engine_clock);
        ASSERT_TRUE(nginx_.prepare("egm_report_"));
        nginx_.put("slow/big.bin", std::string(4 * 1048576, 'b'));
        for (const char *name : {"r", "s", "l"})
            nginx_.put(name, "ok");
        TaskManagerTest::SetUp();
        ASSERT_EQ(egm_init_network(0), 0);
        ASSERT_TRUE(egm_test::eventually([] {
            tick();
            return egm_get_network_status() == 2;
        }));
    }
    void TearDown() override
    {
        TaskManagerTest::TearDown();
        set_asyn_frame_clock(nullptr);
        nginx_.stop();
    }

    void start_nginx()
    {
        ASSERT_TRUE(nginx_.start("  access_log " + log_path() + " uri;\n  location /slow/ { limit_rate 1k; }\n",
                                 {"127.0.0.1"}, std::string(test_nginx::kBinaryTypes) + " log_format uri '$request_uri';\n"))
            << "nginx did not start";
    }
    std::string log_path() const { return dir_.file("access.log"); }
    std::string access_log() const { return egm_test::TempDir::read_file(log_path()); }
    size_t times_logged(const std::string &uri) const
    {
        std::istringstream in(access_log());
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            n += line == uri ? 1 : 0;
        return n;
    }

    int32_t report(const std::string &uri)
    {
        const std::string url = nginx_.url(uri);
        return egm_http_report_by_url(url.c_str(), static_cast<uint32_t>(url.size()));
    }

    // Stored reports, seen through the same tree the scheduler keeps them in.
    uint32_t stored()
    {
        uint32_t tree = 0;
        EXPECT_EQ(egm_open_tree("report.data", 1, &tree), 0);
        uint32_t count = 0;
        const int32_t rc = egm_get_node_children(tree, tree, nullptr, &count);
        EXPECT_TRUE(rc == 0 || rc == EGM_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(egm_close_tree(tree), 0);
        return count;
    }

    // Ticks with the engine's clock moving too, until pred holds.
    template <typename Pred>
    bool ticks_until(Pred pred)
    {
        for (int i = 0; i < 300; ++i) {
            if (pred())
                return true;
            g_engine_ms.fetch_add(1000);
            tick();
        }
        return pred();
    }

    test_nginx::Server nginx_;
};

TEST_F(ReportTest, ReportsKeptWhileTheServerIsDownAreDeliveredOnceItRuns)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(report("/r?n=" + std::to_string(i)), 0);
    // Their requests fail (nothing listens) and are retried at later ticks.
    for (int i = 0; i < 15; ++i) {
        g_engine_ms.fetch_add(1000);
        tick();
    }
    egm_uninit();
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(stored(), 3u) << "every report is kept in the tree across the restart";
    ASSERT_EQ(egm_init_network(0), 0);
    start_nginx();
    ASSERT_TRUE(ticks_until([&] { return stored() == 0 && times_logged("/r?n=2") == 1 &&
                                         times_logged("/r?n=0") == 1 && times_logged("/r?n=1") == 1; }));
    for (int i = 0; i < 5; ++i)
        tick();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(times_logged("/r?n=" + std::to_string(i)), 1u) << access_log();
    EXPECT_EQ(stored(), 0u);
}

TEST_F(ReportTest, SeventeenStoredReportsGoOutOverTwoTicks)
{
    start_nginx();
    uint32_t tree = 0;
    ASSERT_EQ(egm_open_tree("report.data", 1, &tree), 0);
    for (int i = 0; i < 17; ++i) {
        const std::string url = nginx_.url("/s?n=" + std::to_string(i));
        uint32_t node = 0;
        ASSERT_EQ(egm_create_node(tree, tree, nullptr, 0, url.data(), static_cast<uint32_t>(url.size()), &node), 0);
    }
    ASSERT_EQ(egm_close_tree(tree), 0);
    tick();
    EXPECT_EQ(stored(), 1u);
    tick();
    EXPECT_EQ(stored(), 0u);
    ASSERT_TRUE(ticks_until([&] {
        for (int i = 0; i < 17; ++i)
            if (times_logged("/s?n=" + std::to_string(i)) != 1)
                return false;
        return true;
    })) << access_log();
}

TEST_F(ReportTest, AddressLengthsAndAReportStillSendingAtStop)
{
    start_nginx();
    const std::string base = nginx_.url("/l?");
    const std::string url1023 = base + std::string(1023 - base.size(), 'x');
    const std::string url1024 = url1023 + "x";
    EXPECT_EQ(egm_http_report_by_url(url1024.c_str(), 1024), 1624);
    EXPECT_EQ(egm_http_report_by_url(url1023.c_str(), 1023), 0);
    const std::string uri1023 = url1023.substr(url1023.find("/l?"));
    ASSERT_TRUE(ticks_until([&] { return times_logged(uri1023) == 1; }));
    // A report whose answer is still coming in when the task manager stops
    // is kept for the next run.
    ASSERT_EQ(report("/slow/big.bin"), 0);
    tick();
    egm_uninit();
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(stored(), 1u);
}

}  // namespace
