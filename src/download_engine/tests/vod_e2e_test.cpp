// Play while downloading, end to end: a 50 MiB MP4 comes from nginx on
// 127.0.0.1 under a rate limit while a reader thread reads behind and well
// ahead of the download front through eg_vod_read_file. Every answered read
// holds the source's bytes; a read whose data is not there answers the
// time-out code and never blocks much longer than its capped time-out plus
// one period (the bound here is wide: it tells a capped wait from a hang, a
// loaded machine must not fail it; the figures are in bench/vod_read_bench).
// Once complete, the title is read anywhere and, after the VOD reading ends,
// the finished file equals the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "download_engine/tests/vod_play_scenario.h"

namespace vod_e2e_tests {

namespace {

TEST(VodE2eTest, ReadsBehindAndAheadOfTheFrontWhileDownloading)
{
    vod_play::Scenario scenario{vod_play::Options{}};
    const vod_play::Outcome out = scenario.run();
    // nginx is installed with the tests' dependencies: not starting it fails.
    ASSERT_TRUE(out.error.empty()) << out.error;

    // Wide: a loaded machine may hold a thread off the processor for a while.
    const double bound_ms = VDM_TIMEOUT_CAP_MS + VDM_PERIOD_MS + 2000.0;
    uint32_t answered = 0, not_yet = 0, ahead = 0, ahead_not_yet = 0;
    double worst = 0;
    for (const vod_play::Read &r : out.reads) {
        worst = std::max(worst, r.blocked_ms);
        EXPECT_LT(r.blocked_ms, bound_ms) << "read at " << r.pos << " time-out " << r.timeout_ms << " blocked";
        if (r.result == 0) {
            ++answered;
            EXPECT_TRUE(r.bytes_ok) << "bytes differ at " << r.pos << " length " << r.length;
        } else {
            EXPECT_EQ(r.result, VDM_ERR_READ_TIMEOUT) << "read at " << r.pos;
            ++not_yet;
        }
        if (r.ahead) {
            ++ahead;
            ahead_not_yet += r.result == VDM_ERR_READ_TIMEOUT ? 1 : 0;
        }
    }
    EXPECT_EQ(out.reads_unfinished, 0u) << "a read whose data never came";
    EXPECT_GT(answered, 20u);
    EXPECT_GE(ahead, 1u) << "no read went ahead of the front (download took " << out.download_seconds << " s)";
    EXPECT_GE(ahead_not_yet, 1u) << "no read ahead of the front had to wait";
    EXPECT_EQ(out.final_state, EG_TASK_STATE_SUCCESS);
    EXPECT_TRUE(out.final_file_equal);
    std::printf("reads %zu: answered %u, not yet %u, ahead %u (%u not yet); longest block %.1f ms; download %.1f s, "
                "reads of the complete title %.1f s, finish %.1f s\n",
                out.reads.size(), answered, not_yet, ahead, ahead_not_yet, worst, out.download_seconds,
                out.spread_seconds, out.finish_seconds);
}

}  // namespace

}  // namespace vod_e2e_tests
