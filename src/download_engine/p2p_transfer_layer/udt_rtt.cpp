/*
 * Turns round-trip samples and retransmission counts into a time-out, and acknowledgements and
 * losses into a send window. The two halves share no state and work only on the record passed in.
 * Each record must be initialised before its other calls.
 */
#include "download_engine/p2p_transfer_layer/udt_rtt.h"

#include <algorithm>
#include <cstdlib>

void rtt_init(RTT_RECORD *rtt)
{
    *rtt = RTT_RECORD{0, RTT_INITIAL_VARIANCE, RTT_INITIAL_RTO, 0, RTT_INITIAL_BACKOFF, false};
}

void rtt_update(RTT_RECORD *rtt, int32_t sample_ms)
{
    // A sample can be no less than one millisecond; far-off values (a clock
    // step) are bounded so the arithmetic below stays in range.
    const int32_t s = std::clamp(sample_ms, 1, 0x00FFFFFF);
    if (!rtt->has_sample) {
        rtt->has_sample = true;
        rtt->rto = std::max(s, RTT_MIN_FIRST_RTO);
        rtt->rttvar = s;
        return;
    }
    const int32_t err = s - rtt->srtt;
    rtt->srtt += err / 8;
    rtt->rttvar += (std::abs(err) - rtt->rttvar) / 4;
    rtt->rto = std::min(rtt->srtt + 4 * rtt->rttvar, RTT_MAX_RTO);
}

void rtt_handle_retransmit(RTT_RECORD *rtt)
{
    ++rtt->retransmit_count;
    // The tenth in a row still leaves the backoff at 2; the eleventh makes it 4, the nineteenth
    // 1024.
    if (rtt->retransmit_count > RTT_BACKOFF_AFTER)
        rtt->backoff = std::min(rtt->backoff * 2, RTT_MAX_BACKOFF);
}

void rtt_reset_retransmit(RTT_RECORD *rtt)
{
    rtt->retransmit_count = 0;
    rtt->backoff = RTT_INITIAL_BACKOFF;
}

int32_t rtt_get(const RTT_RECORD *rtt) { return rtt->rto; }

// A fresh record gives 3000 x 2 = 6000 ms.
uint32_t rtt_get_retransmit_timeout(const RTT_RECORD *rtt)
{
    return static_cast<uint32_t>(std::max(rtt->rto, 0)) * rtt->backoff;
}

void udt_init_slow_start_cca(SLOW_START_CCA *cca, uint32_t segment_size)
{
    // At least 1, because udt_get_cur_congestion_window divides by it.
    const uint32_t m = std::max<uint32_t>(segment_size, 1);
    *cca = SLOW_START_CCA{m, m, UDT_CCA_MAX_SEGMENTS * m, UDT_CCA_MIN_THRESHOLD_SEGMENTS * m, m,
                          UDT_CCA_MAX_SEGMENTS * m};
}

void udt_handle_package_acked(SLOW_START_CCA *cca)
{
    const uint32_t m = cca->segment_size;
    // From the threshold on, growth slows to about one segment per window: M 1000 and cwnd 16000
    // add 62 bytes.
    if (cca->cwnd < cca->ssthresh)
        cca->cwnd += m;
    else
        cca->cwnd += m * m / cca->cwnd;
    cca->cwnd = std::min(cca->cwnd, cca->max_cwnd);
}

void udt_handle_package_lost(SLOW_START_CCA *cca, bool timeout)
{
    // Must precede the cut: cwnd 32000 with M 1000 gives 28000, and a time-out then leaves cwnd at
    // 24000.
    cca->ssthresh = std::max(cca->min_ssthresh, cca->cwnd * 7 / 8);
    if (timeout)
        cca->cwnd = std::max(cca->min_cwnd, cca->cwnd * 3 / 4);
    else
        cca->cwnd = cca->ssthresh;
}

uint32_t udt_get_cur_congestion_window(const SLOW_START_CCA *cca)
{
    return cca->cwnd / cca->segment_size * cca->segment_size;
}
