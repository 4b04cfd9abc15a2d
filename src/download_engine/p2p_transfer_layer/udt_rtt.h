// Round-trip time and retransmission time-out of a reliable-UDP connection,
// and its slow-start congestion window. All values are integers; times are
// in milliseconds, windows in bytes.
#pragma once

#include <cstdint>

constexpr int32_t RTT_INITIAL_RTO = 3000;
constexpr int32_t RTT_INITIAL_VARIANCE = 3000;
constexpr int32_t RTT_MIN_FIRST_RTO = 30;
constexpr int32_t RTT_MAX_RTO = 15000;
constexpr uint32_t RTT_INITIAL_BACKOFF = 2;
constexpr uint32_t RTT_MAX_BACKOFF = 1024;
// Retransmissions in a row after which each further one doubles the backoff.
constexpr uint32_t RTT_BACKOFF_AFTER = 10;

struct RTT_RECORD {
    int32_t srtt;       // smoothed round-trip time
    int32_t rttvar;     // variance
    int32_t rto;        // retransmission base
    uint32_t retransmit_count;  // retransmissions in a row
    uint32_t backoff;
    bool has_sample;
};

void rtt_init(RTT_RECORD *rtt);
// One round-trip sample (0 counts as 1).
void rtt_update(RTT_RECORD *rtt, int32_t sample_ms);
// A retransmission happened.
void rtt_handle_retransmit(RTT_RECORD *rtt);
// A packet that was never retransmitted was acknowledged.
void rtt_reset_retransmit(RTT_RECORD *rtt);
// The retransmission base (rto).
int32_t rtt_get(const RTT_RECORD *rtt);
// rto x backoff.
uint32_t rtt_get_retransmit_timeout(const RTT_RECORD *rtt);

// ---- Slow-start congestion control ----

constexpr uint32_t UDT_CCA_MAX_SEGMENTS = 320;
constexpr uint32_t UDT_CCA_MIN_THRESHOLD_SEGMENTS = 16;

struct SLOW_START_CCA {
    uint32_t segment_size;  // M
    uint32_t cwnd;
    uint32_t ssthresh;
    uint32_t min_ssthresh;
    uint32_t min_cwnd;
    uint32_t max_cwnd;
};

void udt_init_slow_start_cca(SLOW_START_CCA *cca, uint32_t segment_size);
// Growth for one acknowledged packet.
void udt_handle_package_acked(SLOW_START_CCA *cca);
// A loss: found by a time-out (timeout true) or by repeated acknowledgements.
void udt_handle_package_lost(SLOW_START_CCA *cca, bool timeout);
// The window cut down to whole segments.
uint32_t udt_get_cur_congestion_window(const SLOW_START_CCA *cca);
