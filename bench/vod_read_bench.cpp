// How long eg_vod_read_file blocks its caller while a title downloads: the
// play-while-downloading run of the end-to-end test (a 50 MiB MP4 from nginx
// on 127.0.0.1 under a per-connection rate limit, reads behind and well ahead
// of the download front, each retried until its data is there), timed read by
// read. The peer is the bound the engine promises: the capped time-out
// (50 ms) plus one period of the VOD data manager (30 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "download_engine/tests/vod_play_scenario.h"

namespace {

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t k = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
    return v[std::min(k, v.size() - 1)];
}

void BM_VodReadBlocking(benchmark::State &state)
{
    vod_play::Options options;
    options.rate_limit = std::to_string(state.range(0)) + "m";
    for (auto _ : state) {
        vod_play::Scenario scenario(options);
        const vod_play::Outcome out = scenario.run();
        if (!out.error.empty()) {
            state.SkipWithError(out.error.c_str());
            return;
        }
        std::vector<double> all, answered, waited;
        uint32_t wrong = 0;
        for (const vod_play::Read &r : out.reads) {
            all.push_back(r.blocked_ms);
            (r.result == 0 ? answered : waited).push_back(r.blocked_ms);
            wrong += r.result == 0 && !r.bytes_ok ? 1 : 0;
        }
        const double bound = VDM_TIMEOUT_CAP_MS + VDM_PERIOD_MS;
        state.SetIterationTime(out.download_seconds);
        state.counters["reads"] = static_cast<double>(all.size());
        state.counters["not_yet"] = static_cast<double>(waited.size());
        state.counters["wrong_bytes"] = wrong;
        state.counters["p50_ms"] = percentile(all, 0.50);
        state.counters["p99_ms"] = percentile(all, 0.99);
        state.counters["max_ms"] = percentile(all, 1.0);
        state.counters["not_yet_p99_ms"] = percentile(waited, 0.99);
        state.counters["answered_p99_ms"] = percentile(answered, 0.99);
        state.counters["max_to_bound"] = percentile(all, 1.0) / bound;
        state.counters["download_s"] = out.download_seconds;
    }
}

// Per-connection rate limits of nginx, in MB/s.
BENCHMARK(BM_VodReadBlocking)->Arg(6)->Arg(20)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
